#include "gui/look/screenshot.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QWidget>

namespace vyx::gui::look
{

std::optional<QString> save_screenshot(QWidget& widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("VYX_SCREENSHOT_DIR");
    if (folder.isEmpty() || name.isEmpty())
        return std::nullopt;
    if (!QDir().mkpath(folder))
        return std::nullopt;
    // Let pending layout and paint events settle first, and a fade-in end, so the picture is not blank.
    QApplication::processEvents();
    for (auto* animation : widget.findChildren<QPropertyAnimation*>()) {
        if (animation->state() == QAbstractAnimation::Running && animation->totalDuration() > 0)
            animation->setCurrentTime(animation->totalDuration());
    }
    QApplication::processEvents();
    const QString file = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (!widget.grab().save(file, "PNG"))
        return std::nullopt;
    return file;
}

} // namespace vyx::gui::look
