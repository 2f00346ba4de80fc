// Cell entry: the dispatch of a typed cell by its column, status words, Delete and the status
// markers, with the timing steps that entries use.
#include "gui/protocol/protocol_widget.h"

#include <algorithm>
#include <map>
#include <set>

#include <QTimer>

#include "gui/look/prompter.h"
#include "gui/protocol/cell_entry.h"
#include "gui/protocol/protocol_formats.h"
#include "gui/protocol/protocol_owner.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_values.h"
#include "gui/protocol/status_words.h"
#include "models/rider_status.h"
#include "models/rule_profile.h"
#include "rules/cell_markers.h"
#include "rules/rule_engine.h"

namespace vyx::gui::protocol
{
namespace
{

// Maps column keys to the text members of a rider. handle_identity_item writes through it and
// restore_cell_after_status_input reads through it, so a text column absent from this table is
// neither stored nor restored.
const std::pair<const char*, std::string models::Rider::*> IDENTITY_FIELDS[] = {
    {"license_no", &models::Rider::license_no},
    {"rider", &models::Rider::rider_name},
    {"horse_no", &models::Rider::horse_no},
    {"horse", &models::Rider::horse_name},
    {"club", &models::Rider::club},
    {"category", &models::Rider::category},
};

// An absent time and a time of 0.0 are the same here: neither counts as a result.
bool nonzero(const std::optional<double>& value)
{
    return value.has_value() && *value != 0.0;
}

} // namespace

// Follows the owner's clock when there is an owner, so times taken here agree with it; otherwise
// the system clock is used. The UTC instant is cut to whole milliseconds and comes back as a
// local-time QDateTime.
QDateTime ProtocolWidget::now() const
{
    if (m_owner == nullptr) {
        return QDateTime::currentDateTime();
    }
    const auto since_epoch = m_owner->clock().now_utc().time_since_epoch();
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

// Compares addresses, not contents, so two riders with equal data are never confused. Gives -1
// when the rider isn't in the list, which callers must check before indexing.
int ProtocolWidget::row_of(const models::Rider* rider) const
{
    for (std::size_t row = 0; row < m_riders->size(); ++row) {
        if ((*m_riders)[row].get() == rider) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

// When true, the jump-off total is the judge's own entry, and edits of the course or of jump-off
// cells must leave it alone.
bool ProtocolWidget::jump_off_style_points() const
{
    return m_championship_jump_off &&
           json_text(m_championship_context, "tie_break_kind") == QLatin1String("jump_off_style");
}

// ---- dispatch ----

bool ProtocolWidget::cell_edit_affects_ranking(const models::Rider& rider, int col) const
{
    // A fault cell matters to the ranking only once the same round is finished or has a nonzero
    // time. A fault typed before the base time exists gives false; with a time of 62.5 it gives
    // true. Columns outside the obstacles always count.
    if (is_jump_off_column(col)) {
        return rider.jump_off_status == models::STATUS_FINISHED || nonzero(rider.jump_off_time);
    }
    if (is_base_jump_column(col)) {
        return rider.status == models::STATUS_FINISHED || nonzero(rider.time);
    }
    return true;
}

// The entry is stored in the rider first, by the handler for its column, and only then does
// apply_protocol_result work from the rider. Status words leave by an early return and never reach
// the column handlers.
void ProtocolWidget::handle_item_changed(QTableWidgetItem* item)
{
    // Only the judge's typing is an entry; the window's own writes are fenced by `loading`.
    if (m_loading || item == nullptr) {
        return;
    }
    const int row = item->row();
    const int col = item->column();
    if (row < 0 || row >= static_cast<int>(m_riders->size())) {
        return;
    }
    maybe_confirm_competition_start(row, col);
    const models::RiderPtr rider = (*m_riders)[static_cast<std::size_t>(row)];
    const bool affects_ranking = cell_edit_affects_ranking(*rider, col);
    // Tried before the column is looked at, because a status word may be typed in any cell;
    // otherwise one typed in the rider column would be stored as the name.
    if (const std::optional<std::string_view> status = recognized_status_input(item->text().toStdString())) {
        apply_status_input(rider, item, *status);
        touch();
        apply_protocol_result(rider, row);
        return;
    }
    const bool obstacle = is_jump_column(col);
    const bool jump_off = is_jump_off_column(col);
    std::string label;
    if (obstacle) {
        // The label is found by the distance from the first obstacle column: with jump_start_col()
        // at 6, column 8 takes index 2, the third label.
        label = jump_off ? m_jump_off_labels[static_cast<std::size_t>(col - jump_off_start_col())]
                         : m_jump_labels[static_cast<std::size_t>(col - jump_start_col())];
        handle_jump_item(rider, item);
    } else if (is_result_column(col)) {
        handle_result_item(rider, item, false);
    } else {
        handle_identity_item(rider, item);
    }
    touch();
    apply_protocol_result(rider, row, affects_ranking, affects_ranking);
    // Reported last, when the value is stored and the result applied. Only obstacle cells report
    // progress.
    if (obstacle && m_progress_callback) {
        m_progress_callback(rider, label, jump_off ? "jump_off" : "base");
    }
}

// Puts back the earlier value of the flag instead of false, since handle_jump_item also runs
// inside delete_protocol_items with the flag already set. Plain false would make the remaining
// deletions look like typing.
void ProtocolWidget::replace_item_text(QTableWidgetItem* item, const QString& text)
{
    if (item == nullptr || item->text() == text) {
        return;
    }
    const bool was_loading = m_loading;
    m_loading = true;
    item->setText(text);
    m_loading = was_loading;
}

// Takes the typed status word off the cell and shows what the rider holds there. Nothing in the
// rider changes. A column that is neither an obstacle nor an identity field is left blank.
void ProtocolWidget::restore_cell_after_status_input(const models::RiderPtr& rider, QTableWidgetItem* item)
{
    if (item == nullptr) {
        return;
    }
    const int col = item->column();
    QString text;
    if (is_jump_column(col)) {
        const bool jump_off = is_jump_off_column(col);
        const std::string label =
            jump_off ? m_jump_off_labels[static_cast<std::size_t>(col - jump_off_start_col())]
                     : m_jump_labels[static_cast<std::size_t>(col - jump_start_col())];
        const models::ProtocolCells& cells =
            jump_off ? rider->protocol_jump_off_faults : rider->protocol_faults;
        if (const auto found = cells.find(label); found != cells.end()) {
            const std::string stored = models::cell_text(found->second);
            text = stored == "0" ? QString() : qtext(stored);
        }
    } else {
        const std::string key = m_columns.key_at(col);
        for (const auto& [identity_key, field] : IDENTITY_FIELDS) {
            if (key == identity_key) {
                text = qtext((*rider).*field);
            }
        }
    }
    replace_item_text(item, text);
}

// The column chooses the round: a word in a jump-off obstacle column sets the jump-off status, and
// anywhere else, or with no item, the base status.
void ProtocolWidget::apply_status_input(const models::RiderPtr& rider, QTableWidgetItem* item,
                                        std::string_view status)
{
    restore_cell_after_status_input(rider, item);
    if (item != nullptr && is_jump_off_column(item->column())) {
        rider->jump_off_status = std::string(status);
        return;
    }
    rider->status = std::string(status);
    // Written for every base status, so that a reason left from an earlier elimination disappears
    // when another status replaces it.
    rider->elimination_reason =
        status == models::STATUS_EL ? std::string(rules::CELL_ELIMINATED) : std::string();
}

void ProtocolWidget::handle_identity_item(const models::RiderPtr& rider, QTableWidgetItem* item)
{
    const std::string key = m_columns.key_at(item->column());
    // A key that isn't in the table matches nothing, and the rider stays as it was.
    for (const auto& [identity_key, field] : IDENTITY_FIELDS) {
        if (key == identity_key) {
            (*rider).*field = item->text().toStdString();
        }
    }
}

// Serves both typing and Delete, which arrives as empty text. Each path ends by writing the cell
// through replace_item_text, so the normalised text doesn't come back as a new entry.
void ProtocolWidget::handle_jump_item(const models::RiderPtr& rider, QTableWidgetItem* item)
{
    const int row = item->row();
    const int col = item->column();
    const bool jump_off = is_jump_off_column(col);
    const std::string label = jump_off
                                  ? m_jump_off_labels[static_cast<std::size_t>(col - jump_off_start_col())]
                                  : m_jump_labels[static_cast<std::size_t>(col - jump_start_col())];
    models::ProtocolCells& target = jump_off ? rider->protocol_jump_off_faults : rider->protocol_faults;
    if (jump_off) {
        // Style points of a championship tie-break are typed, not counted from the cells.
        if (!jump_off_style_points()) {
            rider->protocol_jump_off_total_faults_override.reset();
        }
    } else {
        // Typed totals give way to the cells: once an obstacle is edited, an older override would
        // hide the change.
        rider->protocol_total_faults_override.reset();
        rider->style_deduction_override.reset();
    }
    const std::string text = item->text().trimmed().toStdString();
    // Decides below what a zero means: a clear obstacle when the round has a result, or simply
    // nothing entered when it has none.
    const bool had_result = has_protocol_result(*rider, jump_off);

    const std::vector<std::string> alternatives = progressive_alternative_labels();
    // Only one of the two alternative obstacles may hold a value. If the other is already entered,
    // this entry is refused, and its cell is blanked and stored as empty. Membership is tested
    // first, so an empty list is never indexed.
    if (!jump_off && !text.empty() &&
        std::find(alternatives.begin(), alternatives.end(), label) != alternatives.end()) {
        const std::string& other = alternatives[0] == label ? alternatives[1] : alternatives[0];
        const auto found = target.find(other);
        if (found != target.end() && progressive_value_entered(&found->second)) {
            target[label] = std::string();
            replace_item_text(item, QString());
            sync_progressive_alternative_cells(row, *rider);
            return;
        }
    }

    clear_status_span(row, col);
    // With a result, "0" or "-" is stored as 0 and shown as "-". Without one, both are stored as
    // empty and shown blank. Empty text clears the cell in either case.
    if (text.empty() || text == "-" || text == "0") {
        if (!text.empty() && had_result) {
            target[label] = 0LL;
            replace_item_text(item, QStringLiteral("-"));
        } else {
            target[label] = std::string();
            replace_item_text(item, QString());
        }
    } else if (const std::optional<ObstacleEntry> entry = read_obstacle_entry(mode(), jump_off, text)) {
        // The stored value and the shown text are separate results of the reading and may differ,
        // so neither should be derived from the other.
        target[label] = entry->stored;
        replace_item_text(item, qtext(entry->shown));
    } else {
        // A rejected marker shows the stored value again, so the screen never hides what counts.
        const auto found = target.find(label);
        QString stored;
        if (found != target.end()) {
            const std::string value = models::cell_text(found->second);
            // A stored zero follows the same display rule as a typed one: "-" with a result, blank
            // without.
            stored = value == "0" ? (had_result ? QStringLiteral("-") : QString()) : qtext(value);
        }
        replace_item_text(item, stored);
    }
    if (mode() == models::MODE_PROGRESSIVE_SCORE) {
        sync_progressive_alternative_cells(row, *rider);
    }
}

// Empty and unreadable text both end as no value, so Delete needs no path of its own. Typing
// passes false for preserve_time_faults; the delete path passes on its caller's choice.
void ProtocolWidget::handle_result_item(const models::RiderPtr& rider, QTableWidgetItem* item,
                                        bool preserve_time_faults)
{
    const std::optional<std::string> field = field_for_result_col(item->column());
    if (!field.has_value()) {
        return;
    }
    const std::optional<common::CellNumber> number = parse_number(item->text());
    std::optional<double> value;
    if (number.has_value()) {
        value = common::cell_number_value(*number);
    }
    apply_result_entry(*rider, *field, value, preserve_time_faults, mode(), jump_off_style_points());
}

// ---- statuses ----

bool ProtocolWidget::clear_status_for_item(QTableWidgetItem* item, bool apply_change)
{
    if (item == nullptr) {
        return false;
    }
    const int row = item->row();
    if (row < 0 || row >= static_cast<int>(m_riders->size())) {
        return false;
    }
    const int col = item->column();
    // The jump-off scope covers its obstacle cells, total and time; every other column addresses
    // the base status. has_col is asked before col for columns that may be absent, and this->col
    // is needed because the local variable hides the method.
    const bool jump_off = !m_jump_off_labels.empty() &&
                          (is_jump_off_column(col) ||
                           (has_col("jump_off_total_faults") && col == this->col("jump_off_total_faults")) ||
                           (has_col("jump_off_time") && col == this->col("jump_off_time")));
    const models::RiderPtr rider = (*m_riders)[static_cast<std::size_t>(row)];
    // True is returned only if a status was really lifted, which lets delete_protocol_items tell a
    // lifted status from an ordinary cell.
    if (!clear_scope_status(*rider, jump_off)) {
        return false;
    }
    // Callers that handle many cells pass false and apply the rows themselves afterwards.
    if (apply_change) {
        touch();
        apply_protocol_result(rider, row);
    }
    return true;
}

int ProtocolWidget::rider_status_result_col() const
{
    return col("time");
}

// The span is tested first because Qt prints a warning when asked to set a single-cell span where
// none exists.
void ProtocolWidget::clear_status_span(int row, int col)
{
    if (m_table->rowSpan(row, col) > 1 || m_table->columnSpan(row, col) > 1) {
        m_table->setSpan(row, col, 1, 1);
    }
}

void ProtocolWidget::apply_rider_status(int row, const models::Rider& rider)
{
    if (!has_col("time")) {
        return;
    }
    const int col = rider_status_result_col();
    // Done even when no marker follows, so that a span left by an earlier status doesn't stay on
    // the time cell.
    clear_status_span(row, col);
    const std::string marker = rider_status_marker(rider);
    if (marker.empty()) {
        return;
    }
    // The tooltip of an eliminated rider gives the reason when there is one; in other cases it
    // repeats the marker.
    show_status_marker(row, col, marker,
                       rider.status == models::STATUS_EL && !rider.elimination_reason.empty()
                           ? rider.elimination_reason
                           : marker);
}

// Works like apply_rider_status, but on the jump-off time cell. There is no reason to show here,
// so the marker is its own tooltip.
void ProtocolWidget::apply_jump_off_status(int row, const models::Rider& rider)
{
    if (m_jump_off_labels.empty() || !has_col("jump_off_time")) {
        return;
    }
    const int col = this->col("jump_off_time");
    clear_status_span(row, col);
    const std::string marker = jump_off_status_marker(rider);
    if (marker.empty()) {
        return;
    }
    show_status_marker(row, col, marker, marker);
}

void ProtocolWidget::show_status_marker(int row, int col, const std::string& marker,
                                        const std::string& tooltip)
{
    // Must come before the item is fetched, so that the font and tooltip go on the item that now
    // holds the marker.
    set_readonly_item(row, col, qtext(marker));
    QTableWidgetItem* item = m_table->item(row, col);
    QFont bold = item->font();
    bold.setBold(true);
    item->setFont(bold);
    item->setToolTip(qtext(tooltip));
}

// ---- Delete ----

void ProtocolWidget::delete_protocol_items(const std::vector<QTableWidgetItem*>& items,
                                           bool preserve_time_faults)
{
    // Positions are kept instead of item pointers, and each item is fetched again when its turn
    // comes, as handling one cell may replace others. The set also removes duplicates and orders
    // the work by row, then column.
    std::set<std::pair<int, int>> cells;
    for (QTableWidgetItem* item : items) {
        if (item != nullptr && item->tableWidget() == m_table) {
            cells.insert({item->row(), item->column()});
        }
    }
    if (cells.empty()) {
        return;
    }
    // A row is collected once however many of its time cells are selected, and its tracking is
    // cancelled before any cell is emptied.
    std::set<int> timed_rows;
    for (const auto& [row, col] : cells) {
        if (is_time_column(col)) {
            timed_rows.insert(row);
        }
    }
    for (const int row : timed_rows) {
        cancel_time_tracking_for_row(row);
    }

    std::set<int> changed_rows;
    bool ranking_affected = false;
    const bool was_loading = m_loading;
    // Keeps setText below from entering handle_item_changed, which would apply and report every
    // cell separately.
    m_loading = true;
    for (const auto& [row, col] : cells) {
        if (row < 0 || row >= static_cast<int>(m_riders->size())) {
            continue;
        }
        QTableWidgetItem* item = m_table->item(row, col);
        if (item == nullptr) {
            continue;
        }
        const models::RiderPtr rider = (*m_riders)[static_cast<std::size_t>(row)];
        // Asked before anything is cleared, while the rider still has the status and time that the
        // answer depends on.
        const bool affects = cell_edit_affects_ranking(*rider, col);
        if (clear_status_for_item(item, false)) {
            // The first Delete lifts the status; the cell itself goes with a second one.
            changed_rows.insert(row);
            ranking_affected = true;
            continue;
        }
        // This test has to follow the status check: markers sit in read-only cells, and testing
        // first would make their status impossible to delete.
        if (!(item->flags() & Qt::ItemIsEditable) || item->text().isEmpty()) {
            continue;
        }
        // The handlers read the item's text, so it has to be empty before they are called.
        item->setText(QString());
        if (is_jump_column(col)) {
            handle_jump_item(rider, item);
        } else if (is_result_column(col)) {
            handle_result_item(rider, item, preserve_time_faults);
        } else {
            handle_identity_item(rider, item);
        }
        changed_rows.insert(row);
        ranking_affected = ranking_affected || affects;
    }
    m_loading = was_loading;
    if (changed_rows.empty()) {
        return;
    }
    touch();
    for (const int row : changed_rows) {
        // The rows are applied with all switches off, and ranking and notification follow once for
        // the whole deletion. Emptying cells in three rows gives at most one update_ranks and one
        // notification.
        apply_protocol_result((*m_riders)[static_cast<std::size_t>(row)], row, false, false, false, false,
                              false);
    }
    if (ranking_affected) {
        update_ranks();
    }
    refresh_current_rider_time_cell();
    // The set is sorted, so this is the topmost changed row, whatever the order of the selection.
    m_last_changed_rider = (*m_riders)[static_cast<std::size_t>(*changed_rows.begin())];
    notify_result_changed(ranking_affected);
    // Refreshes once more when control returns to the event loop, after the work already under
    // way. With this as context object, the call is dropped if the widget is destroyed first.
    QTimer::singleShot(0, this, [this] { refresh_current_rider_time_cell(); });
}

} // namespace vyx::gui::protocol
