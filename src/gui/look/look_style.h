#pragma once

#include <QProxyStyle>

class QWidget;

namespace vyx::gui::look
{

// Keeps the wheel from changing a combo box or spin box that the user has not clicked or tabbed into:
// such a box takes focus only by click or Tab, and while unfocused it leaves the wheel to the page
// around it. Any other widget is left alone; applying it twice does no harm.
void guard_wheel(QWidget* widget);

// The program's style: the platform style, with guard_wheel applied to every widget it polishes, so
// that every window gets it without asking; pictographs the fonts lack (has_painted_glyph) are painted
// as the program's own icons wherever a label or button writes a single line of text; spin box and
// drop-down arrows are painted light, so that they show on the dark fields; a dialog gets the desktop
// palette (desktop_look.h), so what its sheet leaves open stands on the dialog base.
class LookStyle : public QProxyStyle
{
public:
    using QProxyStyle::polish;
    using QProxyStyle::QProxyStyle;
    void polish(QWidget* widget) override;
    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                      const QString& text, QPalette::ColorRole role = QPalette::NoRole) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

} // namespace vyx::gui::look
