/*
 * Paints a caption and a unit over a line edit and reserves text margins for them, so that typed
 * text does not run beneath. The margins depend on the font and the caption, so they are measured
 * again when the field is shown and when the caption changes.
 */
#include "gui/screens/unit_line_edit.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace vyx::gui::screens
{

UnitLineEdit::UnitLineEdit(const QString& unit, const QString& prefix, QWidget* parent)
    : QLineEdit(parent), m_unit(unit), m_prefix(prefix)
{
    QFont small = font();
    small.setPixelSize(9);
    setFont(small);
    setStyleSheet(QStringLiteral("font-size: 9px;"));
    // Comes last, because the margins are measured with the font set above.
    update_text_margins();
}

int UnitLineEdit::text_gap() const
{
    // A property that is missing or not a number converts to 0, so 0 means the default gap of 5.
    const int gap = property("textGap").toInt();
    return gap != 0 ? gap : 5;
}

void UnitLineEdit::update_text_margins()
{
    const QFontMetrics metrics(font());
    const int gap = text_gap();
    setTextMargins(metrics.horizontalAdvance(m_prefix) + gap, 0, metrics.horizontalAdvance(m_unit) + gap, 0);
}

void UnitLineEdit::set_prefix(const QString& prefix)
{
    m_prefix = prefix;
    update_text_margins();
    update();
}

void UnitLineEdit::fit_numeric_characters(int count)
{
    const QFontMetrics metrics(font());
    // The digits are measured as a run of eights, standing in for whatever number is typed.
    setFixedWidth(metrics.horizontalAdvance(m_prefix) +
                  metrics.horizontalAdvance(QString(count, QLatin1Char('8'))) +
                  metrics.horizontalAdvance(m_unit) + 10);
}

void UnitLineEdit::showEvent(QShowEvent* event)
{
    QLineEdit::showEvent(event);
    // The margins go first, since the placeholder check subtracts them from the room.
    update_text_margins();
    keep_placeholder_whole();
}

void UnitLineEdit::keep_placeholder_whole()
{
    if (!m_grows_for_placeholder || placeholderText().isEmpty())
        return;
    // The room the line edit gives its text: its contents less the caption, the unit and the two pixels
    // it keeps free on either side; the host's sheet (border, padding) is known only once shown.
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QMargins margins = textMargins();
    const QFontMetrics metrics(font());
    const int room = style()->subElementRect(QStyle::SE_LineEditContents, &option, this).width() -
                     margins.left() - margins.right() - 4 - std::max(0, -metrics.minLeftBearing());
    const int needed = metrics.horizontalAdvance(placeholderText());
    // The field only grows: with 90 needed, 70 free and a width of 120 it becomes 140. The room
    // then fits, so showing it again adds nothing.
    if (needed > room)
        setFixedWidth(width() + needed - room);
}

void UnitLineEdit::paintEvent(QPaintEvent* event)
{
    // The base class paints first; its background would otherwise cover the caption and the unit.
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    const QVariant configured = property("unitColor");
    QColor color = configured.isValid() ? configured.value<QColor>() : QColor();
    // Grey stands in when the property is missing or does not hold a valid colour.
    if (!color.isValid()) {
        color = QColor(QStringLiteral("#6b7280"));
    }
    painter.setPen(color);
    painter.setFont(font());
    const QRect inner = rect().adjusted(3, 0, -4, 0);
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, m_prefix);
    painter.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, m_unit);
}

} // namespace vyx::gui::screens
