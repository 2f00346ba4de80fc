#pragma once

#include <optional>
#include <vector>

#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QString>
#include <QWidget>

class QTimer;

namespace vyx::gui::screens
{

// The animated bar under the clock: the elapsed time as a glowing fill and marker, the time allowed as
// a red line with the overtime zone beyond it, the ideal time as a golden diamond with its zone.
class TimingProgressRail : public QWidget
{
    Q_OBJECT

public:
    static constexpr int HEIGHT = 50;
    static constexpr int ANIMATION_INTERVAL_MS = 80;
    static constexpr int PHASE_COUNT = 18;

    explicit TimingProgressRail(QWidget* parent = nullptr);

    // Called on every clock update; repaints only when something changed.
    void set_timing(double elapsed, std::optional<double> allowed = std::nullopt,
                    std::optional<double> ideal = std::nullopt, bool running = false);
    // 0 clears the elapsed time and stops the shimmer; any other value is ignored.
    void setValue(int value);

    double elapsed() const { return m_elapsed; }
    std::optional<double> allowed() const { return m_allowed; }
    std::optional<double> ideal() const { return m_ideal; }
    bool overtime() const { return m_overtime; }
    bool running() const { return m_running; }
    int phase() const { return m_phase; }
    const QTimer* animation_timer() const { return m_timer; }

    // Seconds at the right end of the rail.
    double scale() const;
    // A time's share of the rail, 0 to 1.
    double position(double seconds) const;
    // The rail's left and right ends in the current width.
    int rail_left() const { return RAIL_LEFT; }
    int rail_right() const;
    // Whether the fill is drawn in the overtime colours.
    bool paints_overtime() const { return m_overtime; }

    // The label texts as painted; empty when the label is not shown.
    QString elapsed_text() const;
    QString overtime_text() const;
    QString allowed_text() const;
    QString ideal_text() const;
    // Half-width of the ideal zone as a share of the rail.
    double ideal_zone_half_width() const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int RAIL_LEFT = 7;
    void advance_phase();
    // What every part but the moving ones is drawn from: while it stays, a change repaints only the
    // moving parts' old and new places.
    struct Layout
    {
        int width = 0;
        std::optional<double> allowed;
        std::optional<double> ideal;
        double scale = 0.0;
        bool overtime = false;
        // Where the rail sits in its window and what its ancestors look like: what shows beneath it.
        QPoint origin;
        QSize window_size;
        int backdrop = 0;
        bool operator==(const Layout&) const = default;
    };
    Layout layout() const;
    // The fill with its shimmer, the marker, the elapsed label and the overtime label.
    QRegion moving_parts() const;
    QRectF elapsed_label_rect() const;
    QRectF overtime_label_rect() const;
    static const QFont& label_font();
    // The rail paints every pixel itself (an opaque widget), so a tick does not repaint the cards
    // beneath it: what they paint under the rail is kept in the base layer, drawn again when one of
    // them changes its geometry or its look.
    void paint_backdrop(QPainter& painter) const;
    void watch_ancestors();
    void backdrop_changed();
    // The backdrop, the rail with its ideal and overtime zones, drawn once per layout.
    const QPixmap& base_layer() const;
    mutable QPixmap m_base;
    mutable std::optional<Layout> m_base_layout;
    std::vector<QPointer<QWidget>> m_ancestors;
    int m_backdrop = 0;
    // The elapsed label's text and width: the width is measured again only when the text changes.
    mutable QString m_label_text;
    mutable double m_label_width = 0.0;

    double m_elapsed = 0.0;
    std::optional<double> m_allowed;
    std::optional<double> m_ideal;
    bool m_overtime = false;
    bool m_running = false;
    int m_phase = 0;
    QTimer* m_timer = nullptr;
};

} // namespace vyx::gui::screens
