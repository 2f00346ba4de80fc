// Results and ranks of the grid, the result cells, the second-course entry locks and the row marks.
#include "gui/protocol/protocol_widget.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QBrush>
#include <QColor>
#include <QTimer>

#include "competition/ranking.h"
#include "competition/result_conflicts.h"
#include "gui/protocol/championship_ranks.h"
#include "gui/protocol/protocol_formats.h"
#include "gui/protocol/protocol_owner.h"
#include "gui/protocol/protocol_style.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_values.h"
#include "gui/protocol/status_words.h"
#include "models/rider_status.h"
#include "models/rule_profile.h"
#include "rules/cell_markers.h"

namespace vyx::gui::protocol
{
namespace
{

// Result columns whose tooltip carries both results of a conflict.
constexpr std::string_view CONFLICT_RESULT_KEYS[] = {"rank",
                                                     "time",
                                                     "ideal_delta",
                                                     "style_score",
                                                     "time_faults",
                                                     "total_faults",
                                                     "adjusted_time",
                                                     "jump_off_time",
                                                     "style_deduction",
                                                     "table_c_penalty",
                                                     "style_total_score",
                                                     "combined_total_faults",
                                                     "jump_off_total_faults"};

// The colour is built on the first call and shared afterwards, so callers may hold the reference.
const QColor& conflict_color()
{
    static const QColor color(QString::fromLatin1(RESULT_CONFLICT_BACKGROUND));
    return color;
}

const QColor& candidate_color()
{
    static const QColor color(QString::fromLatin1(JUMP_OFF_CANDIDATE_BACKGROUND));
    return color;
}

// An item with no background set gives false. Callers use this to skip needless writes and to
// remove just the colour they put there themselves.
bool has_background(const QTableWidgetItem* item, const QColor& color)
{
    const QVariant value = item->data(Qt::BackgroundRole);
    return value.isValid() && value.value<QBrush>().color() == color;
}

// Riders are matched by object identity, so two separate objects with equal data count as
// different riders.
bool contains_rider(const models::RiderList& riders, const models::Rider* rider)
{
    return std::any_of(riders.begin(), riders.end(),
                       [rider](const models::RiderPtr& candidate) { return candidate.get() == rider; });
}

// Tells whether anything was entered for a style round, which decides if the deduction cell shows
// a number or stays blank. Fault cells holding "0" and "-" alone give false; a single "4" among
// them gives true.
bool style_input(const models::Rider& rider)
{
    if (rider.time.has_value() || rider.style_score.has_value()) {
        return true;
    }
    for (const auto& [label, value] : rider.protocol_faults) {
        const std::string text = models::cell_text(value);
        if (!text.empty() && text != "0" && text != "-") {
            return true;
        }
    }
    return false;
}

} // namespace

ProtocolResultContext ProtocolWidget::result_context()
{
    // The context points into this widget and its callback captures it, so it must not outlive the
    // widget. It is built afresh for each recomputation.
    ProtocolResultContext context;
    context.engine = &m_rule_engine;
    context.jump_labels = &m_jump_labels;
    context.time_allowed = m_time_allowed_getter;
    context.ideal_time = m_ideal_time_getter;
    context.time_limit = m_time_limit_getter;
    context.jump_off_time_allowed = m_jump_off_time_allowed_getter;
    context.jump_off_time_limit = m_jump_off_time_limit_getter;
    context.ask_time_limit = [this](models::Rider& rider, bool jump_off) {
        return ask_time_limit_exclusion(rider, jump_off);
    };
    return context;
}

// ---- one rider ----

void ProtocolWidget::apply_protocol_result(const models::RiderPtr& rider, int row, bool update_ranking,
                                           bool full_refresh, bool notify, bool refresh_live,
                                           bool promote_status_change)
{
    if (rider == nullptr) {
        return;
    }
    const bool status_changed = recompute_protocol_result(*rider, result_context());
    // A changed status can move other riders too, so the caller's request for a small update is
    // raised to a ranking pass and a full refresh.
    if (status_changed && promote_status_change) {
        update_ranking = true;
        full_refresh = true;
    }
    // Ranks come before the cells, because in ideal-time mode the cell refresh writes the rider's
    // rank.
    if (update_ranking) {
        update_ranks();
    }
    // A row outside the table, such as -1, skips just the cell refresh; ranking, the LED result
    // and the notification still take place.
    if (row >= 0 && row < m_table->rowCount()) {
        refresh_result_cells(row, *rider);
    }
    if (refresh_live) {
        refresh_current_rider_time_cell();
    }
    m_last_changed_rider = rider;
    // The LED gets a style result once the rider has finished with both a total score and a time.
    // While a style jump-off is active this is held back, since these fields belong to the base
    // round.
    if (is_style_mode(mode()) && rider->status == models::STATUS_FINISHED &&
        rider->style_total_score.has_value() && rider->time.has_value() && m_owner != nullptr &&
        !(mode() == models::MODE_STYLE_JUMP_OFF && m_owner->competition().jump_off_active)) {
        m_owner->finish_led_result(rider, rider->time);
    }
    if (notify) {
        notify_result_changed(full_refresh);
    }
    if (refresh_live) {
        // The zero timer repeats the refresh once control is back in the event loop, after the
        // callbacks above have run. With the widget as context object, the call is dropped if the
        // widget is destroyed first.
        QTimer::singleShot(0, this, [this] { refresh_current_rider_time_cell(); });
    }
}

void ProtocolWidget::notify_result_changed(bool full_refresh)
{
    // The live callback is used for a partial refresh when it is set; otherwise the request falls
    // back to the full one. Either callback may be unset.
    if (full_refresh || !m_live_result_callback) {
        if (m_result_callback) {
            m_result_callback();
        }
    } else {
        m_live_result_callback();
    }
}

void ProtocolWidget::notify_live_tick()
{
    // Without a tick callback, a tick is treated as a partial result change.
    if (m_live_tick_callback) {
        m_live_tick_callback();
    } else {
        notify_result_changed(false);
    }
}

// ---- ranks ----

void ProtocolWidget::update_ranks()
{
    // Keeps the ranks from before the reset below, so that the rank column can tell which riders
    // moved.
    std::map<const models::Rider*, std::optional<int>> before;
    models::RiderList finished;
    for (const models::RiderPtr& rider : *m_riders) {
        before[rider.get()] = rider->rank;
        if (rider->status == models::STATUS_FINISHED) {
            finished.push_back(rider);
        }
    }
    finished = competition::sort_by_result(finished, m_rule_engine);
    // Ranks are cleared for the whole list, so riders who are not finished or whose result is
    // incomplete end up with none.
    for (const models::RiderPtr& rider : *m_riders) {
        rider->rank.reset();
    }
    // Filtering after the sort keeps the sorted order that is handed to the ranking.
    models::RiderList complete;
    for (const models::RiderPtr& rider : finished) {
        if (m_rule_engine.result_is_complete(*rider)) {
            complete.push_back(rider);
        }
    }
    competition::assign_category_ranks(complete, competition::tie_key_of(m_rule_engine),
                                       competition::sort_key_of(m_rule_engine));

    // The old value is saved and put back instead of being cleared, so a caller that had already
    // raised the flag keeps it raised.
    const bool was_loading = m_loading;
    m_loading = true;
    // Table row i stands for rider i. The smaller of the two counts guards against a table and a
    // list of different length.
    const int rows = std::min(m_table->rowCount(), static_cast<int>(m_riders->size()));
    if (m_championship_jump_off) {
        for (int row = 0; row < rows; ++row) {
            const models::Rider& rider = *(*m_riders)[static_cast<std::size_t>(row)];
            // In a championship jump-off the rank from this competition and the final championship
            // rank have separate columns, and both go blank when there is no value.
            set_readonly_item(row, col("base_rank"),
                              rider.rank.has_value() ? QString::number(*rider.rank) : QString());
            const std::optional<int> final_rank = championship_final_rank_for(rider);
            set_readonly_item(row, col("championship_rank"),
                              final_rank.has_value() ? QString::number(*final_rank) : QString());
        }
    }
    if (has_col("rank")) {
        const int rank_col = col("rank");
        // The style jump-off's displayed rank looks at the candidates: find them once.
        const bool style_jump_off = mode() == models::MODE_STYLE_JUMP_OFF;
        const models::RiderList candidates =
            style_jump_off ? jump_off_navigation_riders() : models::RiderList();
        const bool complete_round = style_jump_off && base_round_complete_for_jump_off_highlight();
        for (int row = 0; row < rows; ++row) {
            const models::Rider& rider = *(*m_riders)[static_cast<std::size_t>(row)];
            const std::optional<int> shown =
                style_jump_off
                    ? protocol::protocol_display_rank(rider, mode(), style_jump_off_qualification_percent(),
                                                      complete_round, candidates)
                    : rider.rank;
            const QTableWidgetItem* item = m_table->item(row, rank_col);
            const QString text = shown.has_value() ? QString::number(*shown) : QString();
            // The text is compared as well as the rank, because in a style jump-off the shown rank
            // also depends on the candidates and can change while the rider's own rank stays the
            // same.
            if (before[&rider] != rider.rank || item == nullptr || item->text() != text) {
                set_rank_item(row, shown);
            }
        }
    }
    if (mode() == models::MODE_IDEAL_TIME && has_col("ideal_delta")) {
        const int delta_col = col("ideal_delta");
        for (int row = 0; row < rows; ++row) {
            const models::Rider& rider = *(*m_riders)[static_cast<std::size_t>(row)];
            const QString text = format_seconds(rider.ideal_time_delta);
            QTableWidgetItem* item = m_table->item(row, delta_col);
            if (item == nullptr || item->text() != text) {
                set_readonly_item(row, delta_col, text);
            }
        }
    }
    m_loading = was_loading;
    // Both passes depend on the results just ranked, and they cover all rows because one result
    // can change who qualifies for the others.
    sync_jump_off_entry_cells();
    apply_jump_off_candidate_highlights();
}

// ---- result cells ----

QString ProtocolWidget::protocol_time_cell_text(const models::Rider& rider, bool secondary) const
{
    const std::optional<double>& official = secondary ? rider.jump_off_time : rider.time;
    if (m_owner == nullptr) {
        return format_seconds(official);
    }
    models::Competition& competition = m_owner->competition();
    const models::RiderPtr current = competition.current_rider();
    // The live clock belongs to one cell: the current rider's, in the course now being ridden.
    // Everyone else, and the current rider's other course, shows the stored time.
    if (competition.jump_off_active != secondary || current.get() != &rider) {
        return format_seconds(official);
    }
    const ProtocolOwnerState& state = m_owner->protocol_state();
    // The countdown is tested before the running clock, so it wins when both apply. A remaining 12
    // seconds appears as the formatted 12 with a minus sign in front.
    if (state.countdown_active || state.countdown_stopped) {
        return QStringLiteral("-") + format_seconds(state.countdown_remaining);
    }
    const std::string& status = secondary ? rider.jump_off_status : rider.status;
    // A paused clock still shows the elapsed time; the stored time returns once the clock neither
    // runs nor is paused and the status is no longer running.
    if (status == models::STATUS_RUNNING || m_owner->live_timer().running || state.timer_paused) {
        return format_seconds(m_owner->metric_elapsed_seconds(rider, m_owner->live_timer().elapsed()));
    }
    return format_seconds(official);
}

void ProtocolWidget::write_result_cells(int row, const models::Rider& rider)
{
    const bool base = has_protocol_result(rider, false);
    const bool second = has_protocol_result(rider, true);
    // Blanks the cell while the course has no result, so that a default value such as 0 does not
    // look like a real score.
    const auto number = [](bool shown, std::optional<double> value) {
        return shown ? format_number(value) : QString();
    };
    // Both helpers skip columns that the current layout lacks, so the branches below can name any
    // column of their mode.
    const auto editable = [&](const char* key, const QString& text) {
        if (has_col(key)) {
            set_editable_item(row, col(key), text);
        }
    };
    const auto readonly = [&](const char* key, const QString& text) {
        if (has_col(key)) {
            set_readonly_item(row, col(key), text);
        }
    };
    const std::string_view current = mode();
    // The order of the branches matters: a mode goes to the first one that matches, and the last
    // one serves the remaining modes. What is editable differs by mode; total faults, for
    // instance, are read-only in progressive scoring but can be typed in Table C.
    if (is_style_mode(current)) {
        editable("time", protocol_time_cell_text(rider, false));
        editable("style_score", format_style_score(rider.style_score));
        readonly("style_deduction", style_input(rider) ? format_number(rider.style_deduction) : QString());
        readonly("style_total_score", format_number(rider.style_total_score));
    } else if (current == models::MODE_TABLE_C) {
        editable("total_faults", number(base, rider.total_faults));
        editable("time", protocol_time_cell_text(rider, false));
        readonly("table_c_penalty", number(base, rider.table_c_penalty_seconds));
        readonly("adjusted_time", format_seconds(rider.adjusted_time));
    } else if (current == models::MODE_PROGRESSIVE_SCORE) {
        editable("time_faults", number(base, rider.time_faults));
        readonly("total_faults", number(base, rider.total_faults));
        readonly("progressive_score", number(base, rider.progressive_score));
        editable("time", protocol_time_cell_text(rider, false));
    } else if (current == models::MODE_FAULTS_TIME_JUMP_OFF || is_two_phase()) {
        editable("total_faults", number(base, rider.total_faults));
        editable("time", protocol_time_cell_text(rider, false));
    } else {
        editable("time_faults", number(base, rider.time_faults));
        editable("total_faults", number(base, rider.total_faults));
        editable("time", protocol_time_cell_text(rider, false));
        if (current == models::MODE_IDEAL_TIME) {
            readonly("ideal_delta", format_seconds(rider.ideal_time_delta));
            set_rank_item(row, rider.rank);
        }
    }
    // The second-course cells are written in addition to the branch above, whichever mode it was.
    if (!m_jump_off_labels.empty()) {
        editable("jump_off_total_faults", number(second, rider.jump_off_total_faults));
        editable("jump_off_time", protocol_time_cell_text(rider, true));
        if (is_two_phase()) {
            readonly("combined_total_faults",
                     second ? format_number(rider.total_faults + rider.jump_off_total_faults) : QString());
        }
    }
}

void ProtocolWidget::refresh_result_cells(int row, const models::Rider& rider)
{
    const bool was_loading = m_loading;
    m_loading = true;
    // The cells are written first, since the status, highlight and conflict steps work on them.
    // The conflict mark follows the highlights, so its colour is what stays on a row with a
    // mismatch.
    write_result_cells(row, rider);
    apply_rider_status(row, rider);
    apply_jump_off_status(row, rider);
    apply_jump_off_candidate_highlights();
    apply_result_conflict(row, rider);
    m_loading = was_loading;
    // The entry locks come last, so that they have the final say over the flags set while the
    // cells were written.
    sync_jump_off_entry_cells(row);
}

// ---- second-course entry ----

bool ProtocolWidget::jump_off_entry_allowed(const models::RiderPtr& rider) const
{
    // This test stands ahead of the null check, so in two-phase mode the answer is true for any
    // argument.
    if (is_two_phase()) {
        return true;
    }
    if (m_jump_off_labels.empty() || rider == nullptr) {
        return false;
    }
    const models::Competition* competition = m_owner != nullptr ? &m_owner->competition() : nullptr;
    // In a two-round class the second round opens just for riders on the start list, and not
    // before that round is active.
    if (mode() == models::MODE_TWO_ROUND) {
        return competition != nullptr && competition->jump_off_active &&
               contains_rider(competition->jump_off_startlist, rider.get());
    }
    const bool jump_off_mode =
        mode() == models::MODE_FAULTS_TIME_JUMP_OFF || mode() == models::MODE_STYLE_JUMP_OFF;
    // Other modes that have second-course columns place no limit on who may be entered.
    if (!jump_off_mode && !m_championship_jump_off) {
        return true;
    }
    if (!m_championship_jump_off) {
        // Once a start list exists or the jump-off is active, the list alone decides. An active
        // jump-off with an empty list therefore admits nobody.
        if (competition != nullptr &&
            (!competition->jump_off_startlist.empty() || competition->jump_off_active)) {
            return contains_rider(competition->jump_off_startlist, rider.get());
        }
        // A rider who already has a second-course result stays editable, so the entry can still be
        // corrected while base-round riders are unfinished.
        if (has_protocol_result(*rider, true)) {
            return true;
        }
        const bool all_done =
            std::all_of(m_riders->begin(), m_riders->end(),
                        [](const models::RiderPtr& other) { return is_done_status(other->status); });
        if (!all_done) {
            return false;
        }
    }
    // Reached by championship jump-offs directly, and by the other two modes once the whole base
    // round is done. The candidates then decide.
    return contains_rider(jump_off_navigation_riders(), rider.get());
}

void ProtocolWidget::set_cell_flags(QTableWidgetItem* item, Qt::ItemFlags flags)
{
    // Setting flags on an item of a table signals an item change even when they are the same, so
    // equal flags are left alone.
    if (item->flags() != flags) {
        item->setFlags(flags);
    }
}

void ProtocolWidget::set_cell_tooltip(QTableWidgetItem* item, const QString& tooltip)
{
    if (item->toolTip() != tooltip) {
        item->setToolTip(tooltip);
    }
}

// Locks or opens the second-course cells. A negative row means the whole table; row 3 handles just
// that row, and a row past the end does nothing.
void ProtocolWidget::sync_jump_off_entry_cells(int row)
{
    if (m_jump_off_labels.empty()) {
        return;
    }
    std::vector<int> cols;
    for (std::size_t i = 0; i < m_jump_off_labels.size(); ++i) {
        cols.push_back(jump_off_start_col() + static_cast<int>(i));
    }
    if (has_col("jump_off_total_faults")) {
        cols.push_back(col("jump_off_total_faults"));
    }
    // The time column is kept apart, with -1 for a missing one, because it has its own rule for
    // status markers.
    const int time_col = has_col("jump_off_time") ? col("jump_off_time") : -1;
    if (time_col >= 0) {
        cols.push_back(time_col);
    }
    const QString locked_tooltip = mode() == models::MODE_TWO_ROUND
                                       ? QStringLiteral("Ez a páros nem indul a 2. fordulóban.")
                                       : QStringLiteral("Ez a lovas nem indul az összevetésben.");
    const int rows = std::min(m_table->rowCount(), static_cast<int>(m_riders->size()));
    const int first = row >= 0 ? row : 0;
    const int last = row >= 0 ? std::min(row + 1, rows) : rows;
    const bool was_loading = m_loading;
    m_loading = true;
    for (int target = first; target < last; ++target) {
        const models::RiderPtr& rider = (*m_riders)[static_cast<std::size_t>(target)];
        const bool allowed = jump_off_entry_allowed(rider);
        const bool marker = !jump_off_status_marker(*rider).empty();
        for (const int cell_col : cols) {
            QTableWidgetItem* item = m_table->item(target, cell_col);
            if (item == nullptr) {
                continue;
            }
            Qt::ItemFlags flags = item->flags();
            if (allowed) {
                flags |= Qt::ItemIsSelectable | Qt::ItemIsEnabled;
                // A time cell that shows a status marker instead of a time cannot be typed over.
                // Its tooltip is left as it is, unlike those of the cells that are opened.
                if (cell_col == time_col && marker) {
                    flags &= ~Qt::ItemIsEditable;
                } else {
                    flags |= Qt::ItemIsEditable;
                    set_cell_tooltip(item, QString());
                }
            } else {
                // The enabled flag is not removed from locked cells; they just cannot be selected
                // or edited, and the tooltip gives the reason.
                flags &= ~(Qt::ItemIsSelectable | Qt::ItemIsEditable);
                set_cell_tooltip(item, locked_tooltip);
            }
            set_cell_flags(item, flags);
        }
    }
    m_loading = was_loading;
}

// ---- jump-off candidates ----

bool ProtocolWidget::base_round_complete_for_jump_off_highlight() const
{
    if (!m_championship_jump_off && mode() != models::MODE_STYLE_JUMP_OFF &&
        mode() != models::MODE_FAULTS_TIME_JUMP_OFF) {
        return false;
    }
    if (m_riders->empty()) {
        return false;
    }
    if (m_owner != nullptr) {
        const models::Competition& competition = m_owner->competition();
        const ProtocolOwnerState& state = m_owner->protocol_state();
        // Any sign that the jump-off has been prepared or started counts as a complete base round,
        // even if a rider is not done.
        if (competition.jump_off_active || !competition.jump_off_startlist.empty() ||
            state.jump_off_schedule_prompted || !state.jump_off_start_time_text.isEmpty()) {
            return true;
        }
    }
    for (const models::RiderPtr& rider : *m_riders) {
        if (!is_done_status(rider->status)) {
            return false;
        }
        // In style mode a finished rider also needs both scores, as the qualifiers are picked by
        // total score. Riders who are done with another status do not hold up the round.
        if (mode() == models::MODE_STYLE_JUMP_OFF && rider->status == models::STATUS_FINISHED &&
            (!rider->style_score.has_value() || !rider->style_total_score.has_value())) {
            return false;
        }
    }
    return true;
}

void ProtocolWidget::apply_jump_off_candidate_highlights()
{
    if (!m_championship_jump_off && mode() != models::MODE_STYLE_JUMP_OFF &&
        mode() != models::MODE_FAULTS_TIME_JUMP_OFF) {
        return;
    }
    // Until the base round is complete the list is empty, and the loop below then removes earlier
    // highlights instead of leaving them.
    const models::RiderList candidates =
        base_round_complete_for_jump_off_highlight() ? jump_off_navigation_riders() : models::RiderList();
    const bool was_loading = m_loading;
    m_loading = true;
    const int rows = std::min(m_table->rowCount(), static_cast<int>(m_riders->size()));
    for (int row = 0; row < rows; ++row) {
        const models::Rider& rider = *(*m_riders)[static_cast<std::size_t>(row)];
        const bool conflict = rider.protocol_result_mismatch;
        // A result conflict outranks candidacy: such a row gets no candidate mark, and its
        // background is not touched here.
        const bool candidate = !conflict && contains_rider(candidates, &rider);
        for (int col = 0; col < m_table->columnCount(); ++col) {
            QTableWidgetItem* item = m_table->item(row, col);
            if (item == nullptr) {
                continue;
            }
            // An unset role also reads as false, so the validity test makes sure that
            // non-candidates get an explicit false stored.
            if (item->data(JUMP_OFF_CANDIDATE_ROLE).toBool() != candidate ||
                !item->data(JUMP_OFF_CANDIDATE_ROLE).isValid()) {
                item->setData(JUMP_OFF_CANDIDATE_ROLE, candidate);
            }
            if (candidate) {
                if (!has_background(item, candidate_color())) {
                    item->setBackground(candidate_color());
                }
            } else if (!conflict && item->data(Qt::BackgroundRole).isValid()) {
                // On rows that are neither candidate nor conflict, any background is dropped, not
                // just the candidate colour.
                item->setData(Qt::BackgroundRole, QVariant());
            }
        }
    }
    m_loading = was_loading;
}

// Gives the riders who take part in the second course, by the rules of the mode, or an empty list
// when there are none. The highlights, the entry locks and the displayed style rank depend on it,
// so a change here affects them all.
models::RiderList ProtocolWidget::jump_off_navigation_riders() const
{
    models::RiderList out;
    if (m_championship_jump_off) {
        // Counts how many riders share each championship rank; riders with no standing are left
        // out of the count.
        std::map<int, int> counts;
        std::vector<std::optional<int>> ranks;
        for (const models::RiderPtr& rider : *m_riders) {
            const nlohmann::json* standing = championship_row_for(*rider);
            const std::optional<int> rank = standing != nullptr ? standing_rank(*standing) : std::nullopt;
            ranks.push_back(rank);
            if (rank.has_value()) {
                ++counts[*rank];
            }
        }
        for (std::size_t i = 0; i < m_riders->size(); ++i) {
            // Only ties on ranks 1 to 3 need a jump-off. With ranks 1, 2, 2, 4, 4 the two riders
            // on 2 are returned; the pair on 4 is tied too, but outside the range.
            if (ranks[i].has_value() && *ranks[i] >= 1 && *ranks[i] <= 3 && counts[*ranks[i]] >= 2) {
                out.push_back((*m_riders)[i]);
            }
        }
        return out;
    }
    if (is_two_phase()) {
        return *m_riders;
    }
    const models::Competition* competition = m_owner != nullptr ? &m_owner->competition() : nullptr;
    // Keeps the order of the start list and drops riders who are not in this widget's list.
    const auto restricted = [this](const models::RiderList& list) {
        models::RiderList kept;
        for (const models::RiderPtr& rider : list) {
            if (contains_rider(*m_riders, rider.get())) {
                kept.push_back(rider);
            }
        }
        return kept;
    };
    if (mode() == models::MODE_TWO_ROUND) {
        return competition != nullptr ? restricted(competition->jump_off_startlist) : out;
    }
    // An active jump-off uses its fixed start list, so later changes to base results do not change
    // who rides. Without one, the candidates are worked out from the results below.
    if (competition != nullptr && competition->jump_off_active && !competition->jump_off_startlist.empty()) {
        return restricted(competition->jump_off_startlist);
    }
    if (mode() == models::MODE_FAULTS_TIME_JUMP_OFF) {
        // Finds the lowest total among finished riders. It stays empty if nobody has finished, and
        // then the second loop matches nobody.
        std::optional<double> best;
        for (const models::RiderPtr& rider : *m_riders) {
            if (rider->status == models::STATUS_FINISHED &&
                (!best.has_value() || rider->total_faults < *best)) {
                best = rider->total_faults;
            }
        }
        for (const models::RiderPtr& rider : *m_riders) {
            if (rider->status == models::STATUS_FINISHED && rider->total_faults == best) {
                out.push_back(rider);
            }
        }
        // A single leader has nobody to ride against. Totals 0, 0, 4 give two riders, while 0, 4,
        // 8 give an empty list.
        return out.size() >= 2 ? out : models::RiderList();
    }
    if (mode() == models::MODE_STYLE_JUMP_OFF) {
        models::RiderList scored;
        for (const models::RiderPtr& rider : *m_riders) {
            if (rider->status == models::STATUS_FINISHED && rider->style_total_score.has_value()) {
                scored.push_back(rider);
            }
        }
        scored = competition::sort_by_result(scored, m_rule_engine);
        const std::size_t n = scored.size();
        if (n == 0) {
            return out;
        }
        const double percent = style_jump_off_qualification_percent();
        // The share is rounded up and is at least one rider: 3 riders at 50 percent make 1.5, so 2
        // qualify. The small subtraction keeps a floating-point result just above a whole number
        // from adding another rider.
        const std::size_t k = std::max<std::size_t>(
            1, static_cast<std::size_t>(std::ceil(static_cast<double>(n) * percent / 100.0 - 1e-9)));
        // Caps the count at the list size, so a percentage above 100 cannot read past the end.
        const std::size_t take = std::min(k, n);
        out.assign(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(take));
        // Riders level with the last qualifier come in too. With totals 80, 75, 75 and two places,
        // the third rider is added because 75 equals the second rider's score.
        for (std::size_t i = take; i < n; ++i) {
            if (scored[i]->style_total_score == scored[take - 1]->style_total_score) {
                out.push_back(scored[i]);
            }
        }
        return out;
    }
    return out;
}

// ---- conflicts ----

void ProtocolWidget::apply_result_conflict(int row, const models::Rider& rider)
{
    // Both tooltip forms begin with this sentence, which is how the cleanup below recognises its
    // own tooltips. Keep it as the prefix if the wording changes.
    const QString warning = QStringLiteral("Eltérés van a jegyzőkönyv és a ") + m_federation_portal_name +
                            QStringLiteral(" eredménye között.");
    const bool was_loading = m_loading;
    m_loading = true;
    if (!rider.protocol_result_mismatch) {
        // The mark goes as soon as the results agree again, not only at the next rebuild.
        for (int col = 0; col < m_table->columnCount(); ++col) {
            QTableWidgetItem* item = m_table->item(row, col);
            if (item == nullptr) {
                continue;
            }
            // Just the conflict colour is cleared, so a candidate highlight set a moment earlier
            // by the refresh survives.
            if (has_background(item, conflict_color())) {
                item->setData(Qt::BackgroundRole, QVariant());
            }
            if (item->toolTip().startsWith(warning)) {
                item->setToolTip(QString());
            }
        }
        m_loading = was_loading;
        return;
    }
    const std::string result_mode(mode());
    const QString local =
        qtext(competition::format_result_snapshot(rider.protocol_original_result, result_mode));
    const QString published =
        qtext(competition::format_result_snapshot(rider.published_result_snapshot, result_mode));
    const QString detailed = warning + QStringLiteral("\nJegyzőkönyvi eredmény: ") + local +
                             QStringLiteral("\nInternetes eredmény: ") + published;
    // Looked up on each call, because which of these columns exist depends on the layout.
    std::vector<int> result_cols;
    for (const std::string_view key : CONFLICT_RESULT_KEYS) {
        if (has_col(key)) {
            result_cols.push_back(col(key));
        }
    }
    for (int col = 0; col < m_table->columnCount(); ++col) {
        QTableWidgetItem* item = m_table->item(row, col);
        if (item == nullptr) {
            continue;
        }
        // The whole row is coloured so that the conflict is seen from any column, but only result
        // cells spell out both results in the tooltip.
        item->setBackground(conflict_color());
        const bool result_cell = std::find(result_cols.begin(), result_cols.end(), col) != result_cols.end();
        item->setToolTip(result_cell ? detailed : warning);
    }
    m_loading = was_loading;
}

// ---- final alternatives of a progressive course ----

std::vector<std::string> ProtocolWidget::progressive_alternative_labels() const
{
    // An empty result means that the course has no choice of final obstacle, and the cell sync
    // then does nothing.
    if (mode() != models::MODE_PROGRESSIVE_SCORE || m_jump_labels.empty()) {
        return {};
    }
    // The last obstacle is the highest number found, not the last label in the list, so the order
    // of the labels does not matter.
    long long final_number = 0;
    for (const std::string& label : m_jump_labels) {
        final_number = std::max(final_number, rules::progressive_obstacle_number(label));
    }
    std::vector<std::string> alternatives;
    for (const std::string& label : m_jump_labels) {
        if (rules::progressive_obstacle_number(label) == final_number) {
            alternatives.push_back(label);
        }
    }
    // A choice exists when exactly two labels share the highest number and at least one of them is
    // a joker. One label, three labels or two ordinary ones give no alternatives.
    if (alternatives.size() != 2 ||
        (!rules::is_progressive_joker(alternatives[0]) && !rules::is_progressive_joker(alternatives[1]))) {
        return {};
    }
    return alternatives;
}

bool ProtocolWidget::progressive_value_entered(const models::CellValue* value)
{
    // A missing entry and an empty text both count as not entered, while a typed 0 does count.
    return value != nullptr && !models::cell_is_empty_text(*value);
}

void ProtocolWidget::sync_progressive_alternative_cells(int row, const models::Rider& rider)
{
    const std::vector<std::string> alternatives = progressive_alternative_labels();
    if (alternatives.empty()) {
        return;
    }
    std::vector<bool> entered;
    for (const std::string& label : alternatives) {
        const auto found = rider.protocol_faults.find(label);
        entered.push_back(found != rider.protocol_faults.end() && progressive_value_entered(&found->second));
    }
    // Locks the other alternative when exactly one is filled: an entry in the first gives index 1,
    // one in the second gives 0. With none or both filled it stays -1 and both cells remain
    // editable, so the user can clear either.
    int locked = -1;
    if (entered[0] != entered[1]) {
        locked = entered[0] ? 1 : 0;
    }
    const bool was_loading = m_loading;
    m_loading = true;
    for (int i = 0; i < 2; ++i) {
        // The search finds its label for certain, as the alternatives were taken from this same
        // list; the position gives the column offset.
        const auto position =
            std::find(m_jump_labels.begin(), m_jump_labels.end(), alternatives[static_cast<std::size_t>(i)]);
        QTableWidgetItem* item =
            m_table->item(row, jump_start_col() + static_cast<int>(position - m_jump_labels.begin()));
        if (item == nullptr) {
            continue;
        }
        if (i == locked) {
            set_cell_flags(item, item->flags() & ~Qt::ItemIsEditable);
            set_cell_tooltip(item, QStringLiteral("A másik utolsó ugrás lett kitöltve; előbb azt törölje."));
        } else {
            // Emptying the filled cell brings the other one back here on the next sync, with its
            // tooltip removed.
            set_cell_flags(item, item->flags() | Qt::ItemIsEditable);
            set_cell_tooltip(item, QString());
        }
    }
    m_loading = was_loading;
}

} // namespace vyx::gui::protocol
