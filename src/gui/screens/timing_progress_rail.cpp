#include "gui/screens/timing_progress_rail.h"

#include <algorithm>

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTimer>

namespace vyx::gui::screens
{

namespace
{

constexpr int RAIL_TOP = 17;
constexpr int RAIL_HEIGHT = 12;
constexpr int CENTRE_LINE = 23;
constexpr int LABEL_TOP = 35;

QColor alpha_color(const char* hex, int alpha)
{
    QColor color{QLatin1String(hex)};
    color.setAlpha(alpha);
    return color;
}

std::optional<double> positive(std::optional<double> value)
{
    if (value && *value > 0.0) {
        return value;
    }
    return std::nullopt;
}

QString general_number(double value)
{
    return QString::number(value, 'g', 6);
}

} // namespace

TimingProgressRail::TimingProgressRail(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("TimerProgress"));
    setFixedHeight(HEIGHT);
    m_timer->setInterval(ANIMATION_INTERVAL_MS);
    connect(m_timer, &QTimer::timeout, this, &TimingProgressRail::advance_phase);
}

void TimingProgressRail::set_timing(double elapsed, std::optional<double> allowed,
                                    std::optional<double> ideal, bool running)
{
    const double new_elapsed = std::max(0.0, elapsed);
    const bool changed =
        new_elapsed != m_elapsed || allowed != m_allowed || ideal != m_ideal || running != m_running;
    m_elapsed = new_elapsed;
    m_allowed = positive(allowed);
    m_ideal = positive(ideal);
    m_overtime = m_allowed && m_elapsed > *m_allowed;
    m_running = running;
    if (m_running && !m_timer->isActive()) {
        m_timer->start();
    } else if (!m_running && m_timer->isActive()) {
        m_timer->stop();
    }
    if (changed) {
        update();
    }
}

void TimingProgressRail::setValue(int value)
{
    if (value != 0) {
        return;
    }
    m_elapsed = 0.0;
    m_overtime = false;
    m_running = false;
    m_timer->stop();
    update();
}

void TimingProgressRail::advance_phase()
{
    m_phase = (m_phase + 1) % PHASE_COUNT;
    update();
}

double TimingProgressRail::scale() const
{
    if (m_allowed) {
        return std::max(1.12 * *m_allowed, m_overtime ? 1.04 * m_elapsed : 0.0);
    }
    return 1.08 * std::max({m_elapsed, m_ideal.value_or(0.0), 1.0});
}

double TimingProgressRail::position(double seconds) const
{
    return std::clamp(seconds / scale(), 0.0, 1.0);
}

int TimingProgressRail::rail_right() const
{
    return std::max(RAIL_LEFT + 40, width() - 7);
}

QString TimingProgressRail::elapsed_text() const
{
    return QString::number(m_elapsed, 'f', m_running ? 1 : 2) + QStringLiteral(" mp");
}

QString TimingProgressRail::overtime_text() const
{
    if (!m_overtime) {
        return {};
    }
    return QStringLiteral("Túllépés +") + QString::number(m_elapsed - *m_allowed, 'f', m_running ? 1 : 2) +
           QStringLiteral(" mp");
}

QString TimingProgressRail::allowed_text() const
{
    return m_allowed ? QStringLiteral("Alapidő ") + general_number(*m_allowed) + QStringLiteral(" mp")
                     : QString();
}

QString TimingProgressRail::ideal_text() const
{
    return m_ideal ? QStringLiteral("Ideális ") + general_number(*m_ideal) + QStringLiteral(" mp")
                   : QString();
}

double TimingProgressRail::ideal_zone_half_width() const
{
    const double reference = m_allowed ? *m_allowed : m_ideal.value_or(0.0);
    return std::min(0.055, 4.0 / std::max(1.0, reference));
}

void TimingProgressRail::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double left = RAIL_LEFT;
    const double right = rail_right();
    const double rail_width = right - left;
    const auto x_of = [&](double seconds) { return left + rail_width * position(seconds); };
    const double elapsed_x = x_of(m_elapsed);

    // Rail.
    painter.setPen(QPen(alpha_color("#2e8bb7", 175), 1.0));
    painter.setBrush(alpha_color("#061f32", 230));
    painter.drawRoundedRect(QRectF(left, RAIL_TOP, rail_width, RAIL_HEIGHT), 6, 6);

    // Ideal zone.
    if (m_ideal) {
        const double half = ideal_zone_half_width();
        const double from = std::max(0.0, position(*m_ideal) - half);
        const double to = std::min(1.0, position(*m_ideal) + half);
        painter.setPen(Qt::NoPen);
        painter.setBrush(alpha_color("#eeae2a", 75));
        painter.drawRect(QRectF(left + rail_width * from, RAIL_TOP + 1, rail_width * (to - from), 10));
    }

    // Overtime zone.
    if (m_allowed) {
        const double allowed_x = x_of(*m_allowed);
        painter.setPen(Qt::NoPen);
        painter.setBrush(alpha_color("#cc293b", 105));
        painter.drawRoundedRect(QRectF(allowed_x, RAIL_TOP + 1, right - allowed_x, 10), 5, 5);
    }

    // Progress fill with its highlight.
    if (elapsed_x > left) {
        const QRectF fill(left + 1, RAIL_TOP + 1, elapsed_x - (left + 1), 10);
        QLinearGradient gradient(fill.topLeft(), fill.topRight());
        if (m_overtime) {
            gradient.setColorAt(0.0, QColor(QStringLiteral("#d93149")));
            gradient.setColorAt(1.0, QColor(QStringLiteral("#ff6a79")));
        } else {
            gradient.setColorAt(0.0, QColor(QStringLiteral("#087dbb")));
            gradient.setColorAt(0.62, QColor(QStringLiteral("#16b9ed")));
            gradient.setColorAt(1.0, QColor(QStringLiteral("#4ce0ff")));
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawRoundedRect(fill, 5, 5);
        painter.setPen(QPen(alpha_color("#99ebff", 135), 1.0));
        painter.drawLine(QPointF(fill.left() + 4, fill.top() + 2), QPointF(fill.right() - 2, fill.top() + 2));
    }

    // Shimmer.
    if (m_running && elapsed_x > left + 6) {
        const double s = left + (elapsed_x - left) * m_phase / 17.0;
        painter.setPen(QPen(alpha_color("#d0faff", 105), 1.2));
        painter.drawLine(QPointF(s, RAIL_TOP + 2), QPointF(s + 5, RAIL_TOP + RAIL_HEIGHT - 2));
    }

    // Marker.
    painter.setPen(Qt::NoPen);
    painter.setBrush(alpha_color("#23c4ff", 55));
    painter.drawEllipse(QPointF(elapsed_x, CENTRE_LINE), 10, 10);
    painter.setPen(QPen(QColor(QStringLiteral("#f5fdff")), 2.4));
    painter.setBrush(QColor(QStringLiteral("#16bff3")));
    painter.drawEllipse(QPointF(elapsed_x, CENTRE_LINE), 6.5, 6.5);

    // Ideal diamond.
    if (m_ideal) {
        const double ideal_x = x_of(*m_ideal);
        const QPolygonF diamond{{QPointF(ideal_x, CENTRE_LINE - 9), QPointF(ideal_x + 7, CENTRE_LINE),
                                 QPointF(ideal_x, CENTRE_LINE + 9), QPointF(ideal_x - 7, CENTRE_LINE)}};
        painter.setPen(QPen(QColor(QStringLiteral("#fff4cb")), 1.5));
        painter.setBrush(QColor(QStringLiteral("#f6c85f")));
        painter.drawPolygon(diamond);
    }

    // Allowed line.
    if (m_allowed) {
        const double allowed_x = x_of(*m_allowed);
        painter.setPen(QPen(QColor(QStringLiteral("#ff6674")), 1.5));
        painter.drawLine(QPointF(allowed_x, RAIL_TOP - 2), QPointF(allowed_x, RAIL_TOP + RAIL_HEIGHT + 2));
    }

    // Labels.
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(7);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QColor(QStringLiteral("#7da8bf")));
    painter.drawText(QRectF(left, LABEL_TOP, 54, 12), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("0 mp"));

    // The elapsed label never covers the fixed "0 mp" label at the rail's start.
    const double zero_room = QFontMetricsF(font).horizontalAdvance(QStringLiteral("0 mp")) + 6;
    const double elapsed_width = std::max(70.0, QFontMetricsF(font).horizontalAdvance(elapsed_text()) + 4);
    const double elapsed_left = std::max(left + zero_room, elapsed_x - elapsed_width / 2);
    QRectF elapsed_rect(std::min(elapsed_left, std::max(left + zero_room, right - elapsed_width)), LABEL_TOP,
                        elapsed_width, 12);
    QRectF overtime_rect;
    if (m_overtime) {
        overtime_rect = QRectF(std::max(left + 78, right - 104), LABEL_TOP, 104, 12);
        if (elapsed_rect.adjusted(-3, 0, 3, 0).intersects(overtime_rect)) {
            elapsed_rect.moveLeft(std::max(left + 56, overtime_rect.left() - 74));
        }
    }
    painter.setPen(QColor(QLatin1String(m_overtime ? "#ff7884" : "#62c8f5")));
    painter.drawText(elapsed_rect, Qt::AlignCenter, elapsed_text());

    if (m_ideal) {
        painter.setPen(QColor(QStringLiteral("#e6bd62")));
        painter.drawText(QRectF(std::max(left, x_of(*m_ideal) - 52), 0, 104, 13), Qt::AlignCenter,
                         ideal_text());
    }
    if (m_allowed) {
        if (m_overtime) {
            painter.setPen(QColor(QStringLiteral("#ff6674")));
            painter.drawText(overtime_rect, Qt::AlignRight | Qt::AlignVCenter, overtime_text());
        }
        painter.setPen(QColor(QLatin1String(m_overtime ? "#ff7884" : "#8ecce9")));
        painter.drawText(QRectF(right - 100, 0, 100, 13), Qt::AlignRight | Qt::AlignVCenter, allowed_text());
    }
}

} // namespace vyx::gui::screens
