/*
 * Keeps a copy of a bitmap and paints it as dots, scaled to the widget and centred, with the panel
 * grid on top.
 */
#include "gui/led/led_preview.h"

#include <algorithm>

#include <QPainter>

namespace vyx::gui::led
{

LedPreview::LedPreview(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(500, 180);
}

void LedPreview::set_bitmap(const vyx::led::MonoBitmap& bitmap, int panels_x, int panels_y)
{
    m_bitmap = bitmap;
    // At least one panel each way, because paintEvent() divides by these counts.
    m_panels_x = std::max(1, panels_x);
    m_panels_y = std::max(1, panels_y);
    update();
}

void LedPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x12, 0x12, 0x12));
    const int bw = m_bitmap.width();
    const int bh = m_bitmap.height();
    if (bw <= 0 || bh <= 0)
        return;
    constexpr int MARGIN = 14;
    // The smaller ratio wins, so the whole board fits and pixels stay square. In a 500 by 180
    // widget, 64 by 16 pixels give min(472 / 64, 152 / 16) = 7.375, with left at 14 and top at 31.
    // The floor of 1 keeps the scale positive in a tiny widget.
    const double scale = std::min(std::max(1, width() - 2 * MARGIN) / double(bw),
                                  std::max(1, height() - 2 * MARGIN) / double(bh));
    const double left = (width() - bw * scale) / 2.0;
    const double top = (height() - bh * scale) / 2.0;

    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xff, 0x2b, 0x24));
    const double diameter = std::max(1.0, scale * 0.72);
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x)
            if (m_bitmap.pixel(x, y)) {
                const QPointF centre(left + (x + 0.5) * scale, top + (y + 0.5) * scale);
                painter.drawEllipse(centre, diameter / 2.0, diameter / 2.0);
            }

    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0x5d, 0x63, 0x6b), 1));
    const int board_top = static_cast<int>(top);
    const int board_bottom = static_cast<int>(top + bh * scale);
    const int board_left = static_cast<int>(left);
    const int board_right = static_cast<int>(left + bw * scale);
    // One line more than there are panels, to close the right edge: two panels in that example
    // give lines at 14, 250 and 486.
    for (int i = 0; i <= m_panels_x; ++i) {
        const int x = static_cast<int>(left + i * (double(bw) / m_panels_x) * scale);
        painter.drawLine(x, board_top, x, board_bottom);
    }
    for (int i = 0; i <= m_panels_y; ++i) {
        const int y = static_cast<int>(top + i * (double(bh) / m_panels_y) * scale);
        painter.drawLine(board_left, y, board_right, y);
    }
}

} // namespace vyx::gui::led
