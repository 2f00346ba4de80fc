#pragma once

#include <QString>
#include <QVariant>

class QDialog;
class QPropertyAnimation;
class QWidget;

namespace vyx::gui::look
{

// The main window's sheet, built once at load with the dashboard's background picture put into the
// DashboardContent rule. Windows parented to the main window inherit it.
extern const QString MAIN_WINDOW_STYLESHEET;

// The sheet that themed dialogs append to their own (apply_modern_dialog_style).
extern const QString MODERN_DIALOG_STYLESHEET;

// Look variants of buttons, selected by the "variant" property.
inline constexpr const char* VARIANT_PRIMARY = "primary";
inline constexpr const char* VARIANT_GHOST = "ghost";
inline constexpr const char* VARIANT_SUCCESS = "success";
inline constexpr const char* VARIANT_STOP = "stop";
inline constexpr const char* VARIANT_DANGER = "danger";

// Sets the "variant" property; the style is not re-evaluated, so call it before the widget is shown.
void set_variant(QWidget* widget, const QString& variant);

// Sets a property the sheets select on (scheduleState, syncState, overtime, status, emphasis) and
// re-polishes the widget and its children at once; does nothing when the value is unchanged.
// Returns whether the value changed.
bool set_style_property(QWidget* widget, const char* name, const QVariant& value);

// Unpolishes and polishes the widget and every widget inside it, so that rules that select on a
// property of the widget take effect on it and on its children.
void repolish(QWidget* widget);

// Fades the widget in over duration ms (out-cubic) through an opacity effect that replaces any earlier
// effect; when done it removes the effect, but only if it is still its own. The widget owns the
// returned animation.
QPropertyAnimation* animate_fade_in(QWidget* widget, int duration = 260);

// Appends MODERN_DIALOG_STYLESHEET to the dialog's own sheet and, with animate, fades the dialog in
// over 220 ms on the next turn of the event loop. Returns the dialog.
QDialog* apply_modern_dialog_style(QDialog* dialog, bool animate = true);

} // namespace vyx::gui::look
