#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QPoint>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include "models/rider.h"

namespace vyx::gui::screens
{

// Data roles of the start list cells: the marker, then the further values.
inline constexpr int STARTLIST_MARKER_ROLE = Qt::UserRole;

// Paints every start list cell: planned time, number circle, identity, club, state or live pill.
class StartlistDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// The left-hand start list of the competition screen: one row per start, live pills on the current
// row and the two after it, drag reorder through the owner and column boundaries draggable anywhere.
class StartlistWidget : public QTableWidget
{
public:
    // Called with (from row, to row) while a row is dragged.
    using ReorderCallback = std::function<void(int, int)>;

    explicit StartlistWidget(QWidget* parent = nullptr);

    void set_reorder_callback(ReorderCallback callback);
    // Shows the riders as a rebuild of every row would, writing only the rows whose shown values
    // changed; a given mode becomes the result mode. The selection stays when its row shows the same
    // rider record.
    void load_riders(const models::RiderList& riders, std::optional<std::string> mode = std::nullopt);
    void set_live_statuses_enabled(bool enabled);
    // Live pills for the present current row.
    void refresh_selection_statuses();
    void fit_columns_to_viewport();
    void apply_column_widths();
    // The column whose right boundary lies within the tolerance of a viewport x, all but the last.
    std::optional<int> boundary_column_at(int x, int tolerance = 5) const;

    bool live_statuses_enabled() const { return m_live_statuses_enabled; }
    const std::string& result_mode() const { return m_result_mode; }

    // The planned start time text: only while the rider waits without a time.
    static QString short_time(const QString& value);
    static QString visible_planned_start_time(const models::Rider& rider);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // What one row shows, from the rider's fields.
    struct ShownRow
    {
        QString planned;
        int number = 0;
        std::string order_text;
        std::string rider_name;
        std::string horse_name;
        std::string club;
        std::string category;
        std::string status;
        std::optional<double> figure;
        std::optional<double> time;
        std::string folded_name;
        std::optional<QColor> color;
        bool operator==(const ShownRow&) const = default;
    };
    static ShownRow shown_row(const models::Rider& rider, int row, bool points, const ShownRow* before);
    void write_row(int row, const ShownRow& shown, bool show_categories);
    // The live pills of the current row and the two after it; whether one changed.
    bool update_pills();
    void schedule_fit();

    ReorderCallback m_reorder_callback;
    std::optional<int> m_drag_row;
    std::optional<QPoint> m_drag_start_pos;
    std::optional<int> m_resizing_column;
    int m_resize_start_x = 0;
    int m_resize_start_width = 0;
    bool m_live_statuses_enabled = true;
    // The current row the pills were last placed for; reset when rows are written.
    std::optional<int> m_pills_row;
    std::string m_result_mode{"faults_time"};
    // What the rows show now, and which rider record each row shows (for identity only).
    std::vector<ShownRow> m_shown;
    std::vector<const models::Rider*> m_shown_riders;
    bool m_shown_categories = false;
    std::string m_shown_mode;
};

} // namespace vyx::gui::screens
