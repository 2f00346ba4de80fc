#pragma once

#include <optional>

#include <QString>

class QWidget;

namespace vyx::gui::look
{

// When VYX_SCREENSHOT_DIR is set, writes <dir>/<name>.png from QWidget::grab() so a reviewer can look
// at a window that a test built; returns the file written, nothing when unset or when writing failed.
std::optional<QString> save_screenshot(QWidget& widget, const QString& name);

} // namespace vyx::gui::look
