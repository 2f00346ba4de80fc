#include "gui/look/look_style.h"

#include <algorithm>

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QWidget>

#include "gui/look/desktop_look.h"
#include "gui/look/painted_icons.h"

namespace vyx::gui::look
{
namespace
{

constexpr const char* GUARDED = "_vyx_wheel_guarded";
// Marks a dialog that got the desktop palette from the style (not one of its own).
constexpr const char* DIALOG_PALETTE = "_vyx_dialog_palette";

class WheelGuard : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->hasFocus())
            return false;
        // Ignored and swallowed: the box keeps its value and the parents (a scroll area) get the wheel.
        event->ignore();
        return true;
    }
};

WheelGuard& wheel_guard()
{
    static WheelGuard guard;
    return guard;
}

// One run of a line: text, or a pictograph painted as an icon.
struct Run
{
    QString text;
    char32_t glyph = 0;
};

std::vector<Run> runs_of(const QString& text)
{
    std::vector<Run> runs;
    const QList<uint> codes = text.toUcs4();
    for (qsizetype i = 0; i < codes.size(); ++i) {
        const char32_t code = codes[i];
        if (has_painted_glyph(code)) {
            runs.push_back({QString(), code});
            // A following emoji presentation selector belongs to the pictograph.
            if (i + 1 < codes.size() && codes[i + 1] == 0xFE0F)
                ++i;
            continue;
        }
        if (runs.empty() || runs.back().glyph != 0)
            runs.push_back({});
        runs.back().text += QString::fromUcs4(&code, 1);
    }
    return runs;
}

bool has_glyph(const QString& text)
{
    for (const uint code : text.toUcs4())
        if (has_painted_glyph(code))
            return true;
    return false;
}

} // namespace

void LookStyle::drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette,
                             bool enabled, const QString& text, QPalette::ColorRole role) const
{
    if (!has_glyph(text) || text.contains(QLatin1Char('\n')) || (flags & Qt::TextWordWrap)) {
        QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, role);
        return;
    }
    painter->save();
    if (role != QPalette::NoRole)
        painter->setPen(QPen(palette.brush(enabled ? QPalette::Active : QPalette::Disabled, role), 1));
    const QColor color = painter->pen().color();
    const QFontMetrics metrics(painter->font());
    const auto runs = runs_of(text);
    // A pictograph takes the room its missing glyph would have taken, so sizes computed from the
    // text still fit; a pictograph no installed font has (its box is narrow) still gets a square of
    // the font's ascent, so that it reads as large as the others.
    const auto width_of = [&](const Run& run) {
        return run.glyph
                   ? std::max(metrics.horizontalAdvance(QString::fromUcs4(&run.glyph, 1)), metrics.ascent())
                   : metrics.horizontalAdvance(run.text);
    };
    int total = 0;
    for (const auto& run : runs)
        total += width_of(run);
    const QRect line = QStyle::alignedRect(
        Qt::LeftToRight, Qt::Alignment(flags) & (Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask),
        QSize(total, metrics.height()), rect);
    painter->setClipRect(rect, Qt::IntersectClip);
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    int x = line.left();
    for (const auto& run : runs) {
        const int width = width_of(run);
        if (run.glyph) {
            const int side = std::min({width, metrics.height(), metrics.ascent() + metrics.descent()});
            const QRect box(x + (width - side) / 2, line.top() + (line.height() - side) / 2, side, side);
            painter->drawPixmap(box, glyph_pixmap(run.glyph, side, color, ratio));
        } else {
            painter->drawText(QRect(x, line.top(), width, line.height()),
                              Qt::AlignLeft | Qt::AlignVCenter |
                                  (flags & (Qt::TextShowMnemonic | Qt::TextHideMnemonic)),
                              run.text);
        }
        x += width;
    }
    painter->restore();
}

void LookStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const
{
    const bool up =
        element == PE_IndicatorSpinUp || element == PE_IndicatorSpinPlus || element == PE_IndicatorArrowUp;
    const bool down = element == PE_IndicatorSpinDown || element == PE_IndicatorSpinMinus ||
                      element == PE_IndicatorArrowDown;
    if (!up && !down) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // A small chevron in the field's light text colour, dimmed when the step is not possible.
    const QRectF box = option->rect;
    const qreal half = std::max<qreal>(2.5, std::min(box.width(), box.height()) * 0.22);
    const QPointF centre = box.center();
    const qreal rise = up ? -half / 2 : half / 2;
    QPainterPath chevron;
    chevron.moveTo(centre.x() - half, centre.y() - rise);
    chevron.lineTo(centre.x(), centre.y() + rise);
    chevron.lineTo(centre.x() + half, centre.y() - rise);
    const bool enabled = option->state & State_Enabled;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(QColor(QLatin1String(enabled ? "#8fd8f7" : "#4b6a7f")), 1.6, Qt::SolidLine,
                         Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(chevron);
    painter->restore();
}

void guard_wheel(QWidget* widget)
{
    if (!qobject_cast<QComboBox*>(widget) && !qobject_cast<QAbstractSpinBox*>(widget))
        return;
    if (widget->property(GUARDED).toBool())
        return;
    widget->setProperty(GUARDED, true);
    widget->setFocusPolicy(Qt::StrongFocus);
    widget->installEventFilter(&wheel_guard());
}

void LookStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    guard_wheel(widget);
    // A dialog stands on the dialog base whatever its sheet leaves open, so message boxes, file and
    // print dialogs look like the rest; a dialog that chose its own palette keeps it. A widget under a
    // sheet does not take a palette from its window, so each widget of such a dialog gets it too.
    QWidget* window = widget->window();
    if (!qobject_cast<QDialog*>(window))
        return;
    if (!window->testAttribute(Qt::WA_SetPalette)) {
        window->setProperty(DIALOG_PALETTE, true);
        window->setPalette(desktop_palette());
    }
    if (widget != window && window->property(DIALOG_PALETTE).toBool() &&
        !widget->testAttribute(Qt::WA_SetPalette))
        widget->setPalette(window->palette());
}

} // namespace vyx::gui::look
