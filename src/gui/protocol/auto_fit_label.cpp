#include "gui/protocol/auto_fit_label.h"

#include <algorithm>

#include <QFontMetrics>
#include <QResizeEvent>

namespace vyx::gui::protocol
{

AutoFitLabel::AutoFitLabel(const QString& text, int maximum_pixel_size, int minimum_pixel_size,
                           QWidget* parent)
    : QLabel(text, parent), m_maximum_pixel_size(maximum_pixel_size), m_minimum_pixel_size(minimum_pixel_size)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    fit_text();
}

void AutoFitLabel::fit_text()
{
    const int available = std::max(1, contentsRect().width() - 4);
    QFont candidate = font();
    candidate.setBold(true);
    int chosen = m_minimum_pixel_size;
    for (int size = m_maximum_pixel_size; size >= m_minimum_pixel_size; --size) {
        candidate.setPixelSize(size);
        if (QFontMetrics(candidate).horizontalAdvance(text()) <= available) {
            chosen = size;
            break;
        }
    }
    candidate.setPixelSize(chosen);
    setFont(candidate);
}

void AutoFitLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit_text();
}

} // namespace vyx::gui::protocol
