#pragma once

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <QColor>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include "gui/screens/screen_formats.h"
#include "models/rider.h"
#include "rules/rule_engine.h"

class QTimer;

namespace vyx::gui::screens
{

// The marker of the identity cells (place, competitor, club) in the item's user role.
inline constexpr int RESULTS_MARKER_ROLE = Qt::UserRole;

// Paints the place circle, the competitor line and the club of the results table; other cells
// are painted the ordinary way.
class ResultsIdentityDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// The results table of the competition screen: every rider with a result, by category and the
// judging mode's order, with places. Loading it writes the places of the main screen.
class ResultsWidget : public QTableWidget
{
public:
    // (rider, field name, the typed number or none to clear a time).
    using ResultCallback =
        std::function<void(models::Rider&, const std::string& field, std::optional<CellNumber> value)>;
    // (licence number, horse number, start order, rider name, horse name).
    using ResultKey = std::array<std::string, 5>;
    // (mode, jump-off flag, category column shown, REV-only).
    using LayoutKey = std::tuple<std::string, bool, bool, bool>;

    explicit ResultsWidget(QWidget* parent = nullptr);

    void set_result_changed_callback(ResultCallback callback);
    void load_results(const models::RiderList& riders, const rules::RuleEngine& rule_engine,
                      bool jump_off_active = false,
                      std::optional<models::RiderList> count_riders = std::nullopt);
    void reset_result_tracking();
    bool focus_ranked_rider(const models::Rider* rider);
    void focus_new_result(const std::set<ResultKey>& new_keys);
    void return_to_top();
    void request_auto_fit();
    void fit_columns_to_viewport();
    void configure_columns(const std::string& mode, bool jump_off_active = false, bool rev_exam_only = false);
    void apply_column_widths(const std::string& mode);
    static QTableWidgetItem* make_item(const QString& text, bool editable = false);
    // The rider field a column edits, by the mode of the last load.
    std::optional<std::string> field_for_column(int column) const;
    void handle_item_changed(QTableWidgetItem* item);

    static QString format_result_time(const models::Rider& rider);
    static QString format_seconds(std::optional<double> value) { return screens::format_seconds(value, 2); }
    static QString format_number(std::optional<double> value) { return screens::format_number(value); }
    static QString format_style_score(std::optional<double> value)
    {
        return screens::format_style_score(value);
    }
    static std::optional<CellNumber> parse_number(const QString& text) { return screens::parse_number(text); }
    static ResultKey rider_result_key(const models::Rider& rider);

    const models::RiderList& row_riders() const { return m_row_riders; }
    bool show_category() const { return m_show_category; }
    int first_result_column() const { return m_show_category ? 4 : 3; }
    QTimer* return_to_top_timer() const { return m_return_to_top_timer; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Columns configured before the view had its width, and never fitted since, are fitted once shown.
    void showEvent(QShowEvent* event) override;
    // A fit made before the window had its size (a first start sizes it after the rows came) is made
    // again when the view is resized, until a column is resized by hand.
    void resizeEvent(QResizeEvent* event) override;

private:
    // What one cell shows; a cell whose description is unchanged is left as it is on a reload.
    struct ShownCell
    {
        QString text{};
        QString marker{};
        bool editable = false;
        bool centered = false;
        std::optional<QColor> foreground{};
        bool conflict = false;
        QString tooltip{};
        bool operator==(const ShownCell&) const = default;
    };
    struct ShownRow
    {
        ResultKey key{};
        std::vector<ShownCell> cells{};
    };
    static QTableWidgetItem* make_cell(const ShownCell& cell);
    // Writes the cells of a row that differ from `before` (every cell without one).
    void write_row(int row, const ShownRow& shown, const ShownRow* before);
    // Lines the rows up with the new ones by rider (a finish inserts one, an edit moves one) and
    // rewrites only the cells that differ.
    void update_rows(std::vector<ShownRow>& shown);
    void reload();
    void report_edit(models::Rider& rider, const std::string& field, const QString& text);
    std::string loaded_mode() const;

    models::RiderList m_row_riders;
    models::RiderList m_current_riders;
    models::RiderList m_current_count_riders;
    std::optional<rules::RuleEngine> m_current_rule_engine;
    bool m_current_jump_off_active = false;
    ResultCallback m_result_changed_callback;
    bool m_show_category = false;
    std::optional<LayoutKey> m_configured_layout;
    std::optional<LayoutKey> m_column_fit_layout;
    // The layout the rows were written for and what they show; none while the spacer row shows.
    std::optional<LayoutKey> m_shown_layout;
    std::vector<ShownRow> m_shown;
    std::optional<std::set<ResultKey>> m_known_finished_keys;
    QTimer* m_return_to_top_timer = nullptr;
    bool m_loading = false;
    bool m_fitting = false;
    bool m_sized_by_hand = false;
};

} // namespace vyx::gui::screens
