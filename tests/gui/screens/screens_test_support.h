#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include "models/rider.h"

namespace vyx::gui::screens::test
{

inline models::RiderPtr rider(int order, const char* name, const char* horse = "Ló", const char* club = "SE",
                              const char* category = "")
{
    return models::make_rider(order, "L" + std::to_string(order), name, "H" + std::to_string(order), horse,
                              club, category);
}

// A stand-in for the theme's dark background, so screenshots read as on the competition screen.
inline void dark_background(QWidget& widget)
{
    widget.setStyleSheet(QStringLiteral("QTableWidget, QFrame { background: #061526; color: #e8f7ff; }"
                                        "QHeaderView::section { background: #0a2238; color: #8db8cc; }"));
}

// A mouse event on the widget with the buttons held, as a pointer drag delivers it.
inline void send_mouse(QWidget* target, QEvent::Type type, QPoint position, Qt::MouseButton button,
                       Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(position), target->mapToGlobal(QPointF(position)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace vyx::gui::screens::test
