/*
 * Draws a progress bar for a clock and keeps its repaints small. set_timing stores the times,
 * compares the layout before and after, and asks for a repaint of either the moving parts or the
 * whole widget. paintEvent lays down the cached base layer, then draws fill, marker and labels
 * over it. The base layer also holds what the ancestors paint beneath the rail, so an event filter
 * on them raises a counter in the layout when their look or place changes, which makes the cache
 * stale. While the clock runs, a timer moves the shimmer between clock updates.
 */
#include "gui/screens/timing_progress_rail.h"

#include <algorithm>
#include <utility>

#include <QEvent>
#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QPolygonF>
#include <QTimer>

namespace vyx::gui::screens
{

namespace
{

// These values belong together: the rail covers 17 to 29, its middle is 17 + 6 = 23, and the 12
// pixel labels from 35 end at 47, inside the widget's HEIGHT of 50.
constexpr int RAIL_TOP = 17;
constexpr int RAIL_HEIGHT = 12;
constexpr int CENTRE_LINE = 23;
constexpr int LABEL_TOP = 35;

// The alpha goes from 0 (clear) to 255 (solid).
QColor alpha_color(const char* hex, int alpha)
{
    QColor color{QLatin1String(hex)};
    color.setAlpha(alpha);
    return color;
}

// Zero, negative numbers and NaN come back empty, as none of them passes the comparison. A stored
// limit or ideal time is therefore above zero, which keeps scale() above zero for the division in
// position().
std::optional<double> positive(std::optional<double> value)
{
    if (value && *value > 0.0) {
        return value;
    }
    return std::nullopt;
}

// Six significant digits without trailing zeros: 60.0 gives "60" and 62.5 gives "62.5".
QString general_number(double value)
{
    return QString::number(value, 'g', 6);
}

} // namespace

TimingProgressRail::TimingProgressRail(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("TimerProgress"));
    setFixedHeight(HEIGHT);
    // Qt no longer clears the background before a paint, so paintEvent has to cover the whole
    // dirty region itself; the base layer does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_timer->setInterval(ANIMATION_INTERVAL_MS);
    connect(m_timer, &QTimer::timeout, this, &TimingProgressRail::advance_phase);
}

void TimingProgressRail::set_timing(double elapsed, std::optional<double> allowed,
                                    std::optional<double> ideal, bool running)
{
    const double new_elapsed = std::max(0.0, elapsed);
    const bool changed =
        new_elapsed != m_elapsed || allowed != m_allowed || ideal != m_ideal || running != m_running;
    // The old layout and the old places must be read before the members change, because both are
    // computed from the members.
    const Layout before = layout();
    const QRegion moved_from = changed ? moving_parts() : QRegion();
    m_elapsed = new_elapsed;
    m_allowed = positive(allowed);
    m_ideal = positive(ideal);
    // Reaching the limit exactly is not overtime: 60.0 of 60 is still within it, 60.1 is not.
    m_overtime = m_allowed && m_elapsed > *m_allowed;
    m_running = running;
    // Only a resting timer is started. start() on an active one begins its interval again, so
    // clock updates closer together than 80 ms would hold the shimmer still.
    if (m_running && !m_timer->isActive()) {
        m_timer->start();
    } else if (!m_running && m_timer->isActive()) {
        m_timer->stop();
    }
    if (!changed) {
        return;
    }
    // A clock tick moves only the fill, the marker and the labels that follow it.
    if (layout() == before) {
        // The old places are included so that the marker and the labels are wiped from where they
        // stood.
        update(moved_from.united(moving_parts()));
    } else {
        // Entering overtime or a growing scale changes the layout, and with it the zones and marks
        // outside the moving parts.
        update();
    }
}

// Example with an ideal time of 50 and no limit: the scale stays at 54 until the elapsed time
// passes 50. From then on it grows with the clock, the ideal mark shifts, and each change repaints
// the whole rail.
TimingProgressRail::Layout TimingProgressRail::layout() const
{
    // The scale places only the time allowed and the ideal time; without them the fill and the marker
    // are the moving parts.
    return Layout{width(),          m_allowed,
                  m_ideal,          m_allowed || m_ideal ? scale() : 0.0,
                  m_overtime,       isWindow() ? QPoint() : mapTo(window(), QPoint(0, 0)),
                  window()->size(), m_backdrop};
}

bool TimingProgressRail::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
        // Another parent means another chain of ancestors, so the filters are placed anew before
        // the backdrop is marked stale.
        watch_ancestors();
        backdrop_changed();
        break;
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
        backdrop_changed();
        break;
    default:
        break;
    }
    // The base class handles the event first; the attribute must be set after it, or the polish
    // done in there would undo it.
    const bool handled = QWidget::event(event);
    // The style sheet's polish clears the attribute again.
    if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    return handled;
}

// Sees the events of the widgets that watch_ancestors() registered. It only takes note of them:
// the base class result is returned, so the ancestors still get their events.
bool TimingProgressRail::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
        // When an ancestor gets a new parent, the chain above it is a different one.
        watch_ancestors();
        backdrop_changed();
        break;
    // What changes an ancestor's look or where its background lies under the rail.
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::DynamicPropertyChange:
    case QEvent::EnabledChange:
    case QEvent::ActivationChange:
    case QEvent::WindowStateChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
        backdrop_changed();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Takes the filters off the old chain before it builds the new one, so widgets that are no longer
// above the rail stop marking the backdrop stale.
void TimingProgressRail::watch_ancestors()
{
    for (const QPointer<QWidget>& ancestor : m_ancestors) {
        // The QPointer is null once its ancestor has been destroyed.
        if (ancestor) {
            ancestor->removeEventFilter(this);
        }
    }
    m_ancestors.clear();
    // The walk includes the window and ends there. A rail that is itself a window watches nothing.
    for (QWidget* ancestor = isWindow() ? nullptr : parentWidget(); ancestor != nullptr;
         ancestor = ancestor->isWindow() ? nullptr : ancestor->parentWidget()) {
        ancestor->installEventFilter(this);
        m_ancestors.emplace_back(ancestor);
    }
}

void TimingProgressRail::backdrop_changed()
{
    // The counter is part of Layout, so the next base_layer() call redraws even though sizes and
    // times are the same.
    ++m_backdrop;
    update();
}

void TimingProgressRail::paint_backdrop(QPainter& painter) const
{
    if (isWindow()) {
        painter.fillRect(rect(), palette().brush(QPalette::Window));
        return;
    }
    // Each ancestor from the window down paints its own part (no children) under the rail, as a
    // repaint of that place would.
    std::vector<QWidget*> chain;
    // Collected from the parent upwards and walked backwards below, so that a nearer ancestor
    // paints over a farther one.
    for (QWidget* ancestor = parentWidget(); ancestor != nullptr;
         ancestor = ancestor->isWindow() ? nullptr : ancestor->parentWidget()) {
        chain.push_back(ancestor);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        QWidget* ancestor = *it;
        // The rail's rectangle in the ancestor's coordinates; render() places its top left corner
        // at the painter's origin.
        const QRect under(mapTo(ancestor, QPoint(0, 0)), size());
        // Without DrawChildren the rail is not rendered into its own backdrop.
        ancestor->render(&painter, QPoint(0, 0), QRegion(under),
                         ancestor->isWindow() ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
    }
}

const QFont& TimingProgressRail::label_font()
{
    static const QFont font = [] {
        QFont made(QStringLiteral("Segoe UI"));
        made.setPointSize(7);
        made.setWeight(QFont::DemiBold);
        return made;
    }();
    return font;
}

const QPixmap& TimingProgressRail::base_layer() const
{
    const Layout now = layout();
    const qreal ratio = devicePixelRatioF();
    // The pixel ratio is checked besides the layout, since it can change when the window goes to
    // another screen.
    if (m_base_layout == now && m_base.size() == size() * ratio && m_base.devicePixelRatio() == ratio) {
        return m_base;
    }
    // The pixmap is made in device pixels: 300 by 50 at a ratio of 1.5 becomes 450 by 75. With the
    // ratio set on it, the painting below still counts in widget pixels.
    m_base = QPixmap(size() * ratio);
    m_base.setDevicePixelRatio(ratio);
    m_base.fill(Qt::transparent);
    m_base_layout = now;
    QPainter painter(&m_base);
    paint_backdrop(painter);
    painter.setRenderHint(QPainter::Antialiasing);
    const double left = RAIL_LEFT;
    const double right = rail_right();
    const double rail_width = right - left;
    const auto x_of = [&](double seconds) { return left + rail_width * position(seconds); };

    // Rail.
    painter.setPen(QPen(alpha_color("#2e8bb7", 175), 1.0));
    painter.setBrush(alpha_color("#061f32", 230));
    painter.drawRoundedRect(QRectF(left, RAIL_TOP, rail_width, RAIL_HEIGHT), 6, 6);

    // Ideal zone.
    if (m_ideal) {
        // With a limit of 100 and an ideal time of 90 the scale is 112, the centre 0.804 and the
        // half-width 0.04, so the zone runs from 0.764 to 0.844. The clamping keeps it within the
        // rail.
        const double half = ideal_zone_half_width();
        const double from = std::max(0.0, position(*m_ideal) - half);
        const double to = std::min(1.0, position(*m_ideal) + half);
        painter.setPen(Qt::NoPen);
        painter.setBrush(alpha_color("#eeae2a", 75));
        painter.drawRect(QRectF(left + rail_width * from, RAIL_TOP + 1, rail_width * (to - from), 10));
    }

    // Overtime zone.
    if (m_allowed) {
        // While the scale is 1.12 times the limit, this lies at 1 / 1.12, about 0.893 of the rail;
        // further overtime pushes it to the left.
        const double allowed_x = x_of(*m_allowed);
        painter.setPen(Qt::NoPen);
        painter.setBrush(alpha_color("#cc293b", 105));
        painter.drawRoundedRect(QRectF(allowed_x, RAIL_TOP + 1, right - allowed_x, 10), 5, 5);
    }
    return m_base;
}

QRectF TimingProgressRail::overtime_label_rect() const
{
    const double left = RAIL_LEFT;
    // Ends at the rail's right end where there is room: at a width of 300 it runs from 189 to 293.
    // On a narrow rail the lower bound of left + 78 wins.
    return QRectF(std::max(left + 78, double(rail_right()) - 104), LABEL_TOP, 104, 12);
}

// Centres the label under the marker, then holds it between the "0 mp" label and the rail's right
// end, and in overtime moves it clear of the overtime label. Both paintEvent and moving_parts()
// use the result, so the repainted place matches the painted one.
QRectF TimingProgressRail::elapsed_label_rect() const
{
    const double left = RAIL_LEFT;
    const double right = rail_right();
    const double elapsed_x = left + (right - left) * position(m_elapsed);
    // The elapsed label never covers the fixed "0 mp" label at the rail's start.
    static const QFontMetricsF metrics(label_font());
    static const double zero_room = metrics.horizontalAdvance(QStringLiteral("0 mp")) + 6;
    if (QString text = elapsed_text(); text != m_label_text) {
        m_label_width = metrics.horizontalAdvance(text);
        m_label_text = std::move(text);
    }
    const double elapsed_width = std::max(70.0, m_label_width + 4);
    const double elapsed_left = std::max(left + zero_room, elapsed_x - elapsed_width / 2);
    // The inner maximum decides on a rail too narrow for both bounds: the label then runs past the
    // right end and stays off "0 mp".
    QRectF rect(std::min(elapsed_left, std::max(left + zero_room, right - elapsed_width)), LABEL_TOP,
                elapsed_width, 12);
    if (m_overtime) {
        const QRectF overtime = overtime_label_rect();
        if (rect.adjusted(-3, 0, 3, 0).intersects(overtime)) {
            // 74 is the label's least width of 70 and a gap of 4. At a width of 300 the overtime
            // label starts at 189, so this one goes to 115 and ends at 185.
            rect.moveLeft(std::max(left + 56, overtime.left() - 74));
        }
    }
    return rect;
}

QRegion TimingProgressRail::moving_parts() const
{
    const double left = RAIL_LEFT;
    const double elapsed_x = left + (rail_right() - left) * position(m_elapsed);
    // Antialiased edges and pens reach a little beyond the shapes.
    const auto grown = [](const QRectF& rect) { return rect.toAlignedRect().adjusted(-2, -2, 2, 2); };
    QRegion region;
    // The fill's gradient stretches over its whole length; the shimmer runs inside it.
    region += grown(QRectF(left, RAIL_TOP, std::max(0.0, elapsed_x + 7 - left), RAIL_HEIGHT));
    region += grown(QRectF(elapsed_x - 11, CENTRE_LINE - 11, 22, 22));
    region += grown(elapsed_label_rect());
    if (m_overtime) {
        region += grown(overtime_label_rect());
    }
    return region;
}

// The limit and the ideal time are kept. The whole widget is repainted, as leaving overtime also
// changes the scale and the label colours.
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
    // Runs from 0 to 17 and starts over; at 80 ms a step one pass takes 1.44 seconds.
    m_phase = (m_phase + 1) % PHASE_COUNT;
    // Only the shimmer inside the fill moves.
    const double left = RAIL_LEFT;
    const double elapsed_x = left + (rail_right() - left) * position(m_elapsed);
    update(QRectF(left, RAIL_TOP, std::max(0.0, elapsed_x + 7 - left), RAIL_HEIGHT)
               .toAlignedRect()
               .adjusted(-2, -2, 2, 2));
}

// With a limit of 60 the scale is 67.2. It stays there until 1.04 times the elapsed time exceeds
// it, a little after 64.6 seconds; at 70 it is 72.8 and the marker stands at 0.96, just short of
// the end.
double TimingProgressRail::scale() const
{
    if (m_allowed) {
        return std::max(1.12 * *m_allowed, m_overtime ? 1.04 * m_elapsed : 0.0);
    }
    // The 1.0 keeps the scale above zero when nothing is set. With neither limit nor ideal time
    // the marker rests at 1 / 1.08, about 0.93, once a second has passed.
    return 1.08 * std::max({m_elapsed, m_ideal.value_or(0.0), 1.0});
}

double TimingProgressRail::position(double seconds) const
{
    return std::clamp(seconds / scale(), 0.0, 1.0);
}

int TimingProgressRail::rail_right() const
{
    // The rail stays at least 40 pixels long, so a very narrow widget does not give it a zero or
    // negative length.
    return std::max(RAIL_LEFT + 40, width() - 7);
}

QString TimingProgressRail::elapsed_text() const
{
    // One decimal while the clock runs and two when it stands: 12.34 reads "12.3 mp" and then
    // "12.34 mp".
    return QString::number(m_elapsed, 'f', m_running ? 1 : 2) + QStringLiteral(" mp");
}

QString TimingProgressRail::overtime_text() const
{
    if (!m_overtime) {
        return {};
    }
    // Reading the limit is allowed here because m_overtime is true only when a limit is set.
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
    // Four seconds to either side, measured against the limit and capped at 0.055: a limit of 100
    // gives 0.04, a limit of 60 would give 0.067 and is cut to 0.055.
    return std::min(0.055, 4.0 / std::max(1.0, reference));
}

void TimingProgressRail::paintEvent(QPaintEvent* event)
{
    // A tick repaints only the moving parts: what lies outside the region is not drawn at all.
    const QRegion& dirty = event->region();
    // Tells whether a part touches the dirty region, with the same 2 pixel margin as
    // moving_parts(). It only saves work: Qt clips the painting to the region, so parts drawn
    // without this test do no harm.
    const auto wanted = [&dirty](const QRectF& rect) {
        return dirty.intersects(rect.toAlignedRect().adjusted(-2, -2, 2, 2));
    };
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double left = RAIL_LEFT;
    const double right = rail_right();
    const double rail_width = right - left;
    const auto x_of = [&](double seconds) { return left + rail_width * position(seconds); };
    const double elapsed_x = x_of(m_elapsed);

    // The rail and its zones.
    painter.drawPixmap(0, 0, base_layer());

    // Progress fill with its highlight.
    if (elapsed_x > left) {
        const QRectF fill(left + 1, RAIL_TOP + 1, elapsed_x - (left + 1), 10);
        // The gradient is tied to the fill's own ends, so its colours shift along the whole length
        // when the marker moves.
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
        // Phase 0 is at the rail's start and phase 17 at the marker: a fill of 170 pixels gives
        // steps of 10.
        const double s = left + (elapsed_x - left) * m_phase / 17.0;
        painter.setPen(QPen(alpha_color("#d0faff", 105), 1.2));
        painter.drawLine(QPointF(s, RAIL_TOP + 2), QPointF(s + 5, RAIL_TOP + RAIL_HEIGHT - 2));
    }

    // Marker.
    painter.setPen(Qt::NoPen);
    // The soft halo of radius 10 comes first and the solid dot over it. At zero elapsed time the
    // marker still shows, at the rail's start.
    painter.setBrush(alpha_color("#23c4ff", 55));
    painter.drawEllipse(QPointF(elapsed_x, CENTRE_LINE), 10, 10);
    painter.setPen(QPen(QColor(QStringLiteral("#f5fdff")), 2.4));
    painter.setBrush(QColor(QStringLiteral("#16bff3")));
    painter.drawEllipse(QPointF(elapsed_x, CENTRE_LINE), 6.5, 6.5);

    // Ideal diamond.
    if (m_ideal && wanted(QRectF(x_of(*m_ideal) - 8, CENTRE_LINE - 10, 16, 20))) {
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
    const QFont font = label_font();
    painter.setFont(font);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QColor(QStringLiteral("#7da8bf")));
    if (wanted(QRectF(left, LABEL_TOP, 54, 12))) {
        painter.drawText(QRectF(left, LABEL_TOP, 54, 12), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("0 mp"));
    }

    const QRectF elapsed_rect = elapsed_label_rect();
    const QRectF overtime_rect = m_overtime ? overtime_label_rect() : QRectF();
    if (wanted(elapsed_rect)) {
        painter.setPen(QColor(QLatin1String(m_overtime ? "#ff7884" : "#62c8f5")));
        painter.drawText(elapsed_rect, Qt::AlignCenter, elapsed_text());
    }

    if (m_ideal && wanted(QRectF(std::max(left, x_of(*m_ideal) - 52), 0, 104, 13))) {
        painter.setPen(QColor(QStringLiteral("#e6bd62")));
        painter.drawText(QRectF(std::max(left, x_of(*m_ideal) - 52), 0, 104, 13), Qt::AlignCenter,
                         ideal_text());
    }
    if (m_allowed) {
        if (m_overtime) {
            painter.setPen(QColor(QStringLiteral("#ff6674")));
            painter.drawText(overtime_rect, Qt::AlignRight | Qt::AlignVCenter, overtime_text());
        }
        if (wanted(QRectF(right - 100, 0, 100, 13))) {
            painter.setPen(QColor(QLatin1String(m_overtime ? "#ff7884" : "#8ecce9")));
            painter.drawText(QRectF(right - 100, 0, 100, 13), Qt::AlignRight | Qt::AlignVCenter,
                             allowed_text());
        }
    }
}

} // namespace vyx::gui::screens
