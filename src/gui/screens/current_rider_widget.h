#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include <QFrame>
#include <QPointer>

#include "gui/screens/rider_colors.h"
#include "models/rider.h"
#include "rules/live_metrics.h"
#include "rules/rule_engine.h"

class QHBoxLayout;
class QLabel;
class QPropertyAnimation;

namespace vyx::gui::screens
{

// Durations of the result cells' animations.
inline constexpr int METRIC_FADE_MS = 230;
inline constexpr int METRIC_PULSE_MS = 320;

// The figures a card shows, each from the live metrics when they have it, else from the rider.
struct CardFigures
{
    std::optional<double> elapsed;
    std::optional<double> ideal_delta;
    double jumping_faults = 0.0;
    // The total faults, or the progressive points in that mode.
    std::optional<double> total;
    std::optional<double> adjusted_time;
};

// The card of the rider the timing is on: order badge, state, rider, horse, club and category, and
// a separate panel of result cells that fill in as the result develops.
class CurrentRiderWidget : public QFrame
{
public:
    explicit CurrentRiderWidget(QWidget* parent = nullptr);
    ~CurrentRiderWidget() override;

    // The result cell panel (not inside the card: the owner places it) and the status row.
    QFrame* metrics_panel() const { return m_metrics_panel; }
    QHBoxLayout* status_row() const { return m_status_row; }

    void set_rider_counts(const models::RiderList& riders);
    void show_rider(const models::Rider& rider,
                    const std::optional<rules::LiveMetrics>& metrics = std::nullopt,
                    const rules::RuleEngine* rule_engine = nullptr);

    void apply_mode(const std::string& mode);
    void update_metric_visibility(const std::string& mode, const models::Rider& rider,
                                  const CardFigures& values, bool secondary_started);
    void reveal_metric(const std::string& key, bool visible);
    void pulse_metric(const std::string& key);
    void apply_rider_color(const models::Rider& rider);
    static void set_label_text(QLabel* label, const QString& text);
    static void set_widget_visible(QWidget* widget, bool visible);

    static QString format_seconds(std::optional<double> value, int decimal_digits = 2);
    static QString format_style_score(std::optional<double> value);
    static QString format_number(std::optional<double> value);

    // The cell of a key and its labels; the running animations of a cell (none once replaced).
    QFrame* metric_cell(const std::string& key) const;
    QLabel* metric_caption(const std::string& key) const;
    QLabel* metric_value(const std::string& key) const;
    QPropertyAnimation* fade_animation(const std::string& key) const;
    QPropertyAnimation* pulse_animation(const std::string& key) const;

    QLabel* avatar() const { return m_avatar; }
    QLabel* meta() const { return m_meta; }
    QLabel* name() const { return m_name; }
    QLabel* horse() const { return m_horse; }
    QLabel* club() const { return m_club; }
    QLabel* category() const { return m_category; }

private:
    struct Cell
    {
        QFrame* frame = nullptr;
        QLabel* caption = nullptr;
        QLabel* value = nullptr;
        QPointer<QPropertyAnimation> fade;
        QPointer<QPropertyAnimation> pulse;
    };

    void write_value(const std::string& key, const QString& text, bool may_pulse);

    QLabel* m_avatar = nullptr;
    QLabel* m_meta = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_horse = nullptr;
    QLabel* m_club = nullptr;
    QLabel* m_club_separator = nullptr;
    QLabel* m_category = nullptr;
    QLabel* m_category_separator = nullptr;
    QHBoxLayout* m_status_row = nullptr;
    QPointer<QFrame> m_metrics_panel;
    std::map<std::string, Cell> m_cells;
    RiderCounts m_rider_counts;
    bool m_show_category = false;
    std::optional<std::string> m_applied_mode;
    std::optional<std::string> m_styled_status;
    std::set<std::string> m_allowed;
    // Cells that only become visible in this call fade in rather than pulse.
    std::set<std::string> m_pulse_pending;
};

} // namespace vyx::gui::screens
