// An event import that arrives while the judging protocol is open: the official roster is merged into the
// protocol's rows without losing results, manual additions or manual deletions, never while a grid cell is
// being edited; and the protocol window's own roster edits.
#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QTimer>

#include "app/activity_log.h"
#include "competition/categories.h"
#include "competition/protocol_roster.h"
#include "competition/result_conflicts.h"
#include "gui/event_session/competition_list.h"
#include "gui/event_session/event_session.h"
#include "gui/event_session/schedule_status.h"
#include "gui/event_session/startlist_loading.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_widget.h"
#include "portal/published_results.h"

namespace vyx::gui::event_session
{

namespace fs = std::filesystem;

namespace
{

// A record that is no object, a missing key and a JSON null all give an empty string. Any other
// non-string value comes back as its JSON text, so a state stored as the number 4 or as the string
// "4" compares equal to "4" further down.
QString text_of(const nlohmann::json& record, const char* key)
{
    if (!record.is_object() || !record.contains(key) || record[key].is_null())
        return {};
    const auto& value = record[key];
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

// Keys of either snapshot whose values differ: a row added, removed or changed counts once.
int snapshot_change_count(const nlohmann::json& previous, const nlohmann::json& current)
{
    // The set joins the keys of both snapshots, so a key found in both is visited once. With {a:1,
    // b:2} against {b:3, c:4} the keys a, b and c all differ and the count is 3. A snapshot that
    // is not an object adds no keys and counts as empty.
    std::set<std::string> keys;
    for (const nlohmann::json* snapshot : {&previous, &current})
        if (snapshot->is_object())
            for (const auto& item : snapshot->items())
                keys.insert(item.key());
    int count = 0;
    for (const std::string& key : keys) {
        const bool in_previous = previous.is_object() && previous.contains(key);
        const bool in_current = current.is_object() && current.contains(key);
        // The values are compared only when the key is on both sides. The presence tests must stay
        // in front, because indexing a const JSON object with a missing key is undefined.
        if (in_previous != in_current || (in_previous && previous[key] != current[key]))
            ++count;
    }
    return count;
}

using ConflictMarks = std::vector<std::pair<bool, std::string>>;

// Gives one entry per row in row order, with a null rider as false and empty text. Two captures of
// the same unshuffled list therefore line up by position and can be compared as whole vectors.
ConflictMarks conflict_marks(const models::RiderList& riders, std::string_view mode)
{
    ConflictMarks marks;
    marks.reserve(riders.size());
    for (const models::RiderPtr& rider : riders)
        marks.emplace_back(rider && rider->protocol_result_mismatch,
                           rider ? competition::format_result_snapshot(rider->published_result_snapshot, mode)
                                 : std::string());
    return marks;
}

} // namespace

// Turns a finished event request into one PendingProtocolRefresh and leaves the merging to
// apply_pending_online_protocol_refresh, which may put it off. Each return after the event check
// first calls run_automatic_refresh.
void EventSession::event_request_succeeded_during_protocol(const std::string& event_id,
                                                           const portal::PortalCompetitionList& competitions,
                                                           const std::optional<std::string>& file_name)
{
    const QString id = QString::fromStdString(event_id);
    // An answer for another event than the open one is dropped before any state changes. With no
    // event open, the answer is taken.
    if (current_event_id && *current_event_id != id)
        return;
    view().set_portal_reached(true);
    // Anything but an array is stored as an empty array, so front() below is reached only when
    // there is an element.
    online_competitions = competitions.is_array() ? competitions : nlohmann::json::array();
    if (!online_competitions.empty())
        current_event_information = text_of(online_competitions.front(), "event_information");

    // The competition named for the refresh wins when it is set and not empty; otherwise the
    // competition of the open protocol is used.
    const QString competition_id = event_refresh_competition_id && !event_refresh_competition_id->isEmpty()
                                       ? *event_refresh_competition_id
                                       : current_protocol_competition_id();
    // With no file, or when the refresh was for another competition than the one in the open
    // protocol, only the competition list is taken over and the rows stay as they are.
    if (!file_name || competition_id != current_protocol_competition_id()) {
        view().run_automatic_refresh(true);
        return;
    }
    ParsedStartlist parsed;
    try {
        parsed = read_startlist_cached(*file_name);
    } catch (const std::exception& error) {
        // An unreadable start list leaves the protocol rows, the stored snapshot and any refresh
        // still waiting untouched.
        app::log_activity("Web", "Teljes napirend/startlista frissítési hiba",
                          event_id + " | " + error.what(), "warning");
        view().run_automatic_refresh(true);
        return;
    }
    // This is a reference into parsed, and the list is moved into the record below. Whatever reads
    // the riders, such as the PDF reader and startlist_snapshot, has to run before that move.
    models::RiderList& riders = parsed.first;
    competition::assign_online_roster_keys(riders);

    std::optional<portal::PortalCompetition> schedule =
        event_session::apply_official_competition_start_time(online_competitions, competition_id, riders);
    if (schedule) {
        view().relabel_competition(competition_id, *schedule);
        view().show_event_details(online_competitions, schedule);
    } else {
        schedule = find_competition(online_competitions, competition_id);
    }

    std::optional<models::RiderList> published;
    bool complete = false;
    fs::path result_pdf = *file_name;
    result_pdf.replace_extension(".results.pdf");
    std::error_code missing;
    // For a start list named 123.xlsx the official list is looked for as 123.results.pdf beside
    // it. The error_code overload keeps a file system error from throwing; it then counts as no
    // file.
    if (schedule && text_of(*schedule, "state") == QLatin1String("4") && fs::exists(result_pdf, missing)) {
        try {
            const portal::PublishedResult result = portal::read_published_result_pdf(
                result_pdf, riders, std::string(round().rule_engine().mode()));
            published = result.second;
            // The list counts as complete only when at least one result was found. If reading
            // throws, published stays empty and the roster merge still goes ahead without it.
            complete = result.first > 0;
        } catch (const std::exception& error) {
            app::log_activity("Excel", "Hivatalos eredménylista nem olvasható",
                              result_pdf.string() + " | " + error.what(), "warning");
        }
    }

    const std::pair<QString, QString> key{id, competition_id};
    PendingProtocolRefresh record;
    record.event_id = id;
    record.competition_id = competition_id;
    record.snapshot = startlist_snapshot(riders);
    // The earlier snapshot is a valid base only if it belongs to the same event and competition.
    // Otherwise previous stays empty and every key of the new snapshot counts as a change: 40 keys
    // give 40.
    record.previous = online_startlist_snapshot_key == key ? online_startlist_snapshot : std::nullopt;
    record.refreshed_at = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    record.incoming = std::move(riders);
    record.competition_info = std::move(parsed.second);
    record.published_riders = std::move(published);
    record.official_result_complete = complete;
    online_startlist_snapshot_key = key;
    online_startlist_snapshot = record.snapshot;
    // A newer import replaces one still waiting for the judge's cell editor.
    pending_online_protocol_refresh = std::move(record);
    apply_pending_online_protocol_refresh();
    view().run_automatic_refresh(true);
}

// Safe to call with nothing pending. A refresh is discarded when the session is no longer active
// or another competition is open, and kept only while a cell is being edited.
void EventSession::apply_pending_online_protocol_refresh()
{
    if (!pending_online_protocol_refresh || !round().session_active) {
        pending_online_protocol_refresh.reset();
        return;
    }
    if (pending_online_protocol_refresh->competition_id != current_protocol_competition_id()) {
        pending_online_protocol_refresh.reset();
        return;
    }
    protocol::ProtocolWidget* dialog = round().protocol;
    // The record stays in place and the view is asked to try again, since the merge would change
    // and reload the rows beneath the open editor.
    if (dialog && dialog->table() && dialog->table()->editing()) {
        view().retry_protocol_merge_later();
        return;
    }
    // Moving from the optional does not empty it, so it is reset explicitly. This happens before
    // the merge, so a call that comes back here through the view finds nothing pending.
    const PendingProtocolRefresh record = std::move(*pending_online_protocol_refresh);
    pending_online_protocol_refresh.reset();

    models::Competition& competition = round().competition();
    models::RiderList& riders = competition.startlist;
    // The current rider is remembered by pointer because the merge can shift row numbers; the row
    // number serves only as a fallback if the rider is gone.
    const models::RiderPtr current = competition.current_rider();
    const int remembered_row = static_cast<int>(competition.current_index);
    const int remembered_col = dialog && dialog->table() ? std::max(0, dialog->table()->currentColumn()) : 0;
    const std::set<std::string> deleted =
        competition::manual_deleted_roster_keys(round().state().protocol_setup_cache);
    const competition::MergeSummary summary =
        competition::merge_online_protocol_roster(riders, record.incoming, deleted, current);
    const std::string_view mode = round().rule_engine().mode();
    // Captured after the merge, so the snapshots cover the merged rows, and before the official
    // results are compared with them.
    const competition::CapturedSnapshots snapshots =
        competition::capture_protocol_result_snapshots(riders, mode);
    // The marks are taken before and after the comparison because a conflict can appear or vanish
    // without any roster change, and that alone must rebuild the screens.
    const ConflictMarks before = conflict_marks(riders, mode);
    // Only a complete official list replaces the stored one; an import without it leaves the
    // earlier published results standing.
    if (record.official_result_complete && record.published_riders) {
        published_result_riders = record.published_riders;
        published_result_complete = true;
        competition::apply_published_result_conflicts(riders, snapshots, mode, *record.published_riders);
    }
    const bool marks_changed = conflict_marks(riders, mode) != before;

    // Follows the current rider to the new row. If that rider is gone, the old row is clamped:
    // remembered row 7 with 5 rows left gives min(7, 4) = 4. An empty roster gives 0.
    std::size_t cursor = 0;
    if (const auto found = std::find(riders.begin(), riders.end(), current); current && found != riders.end())
        cursor = static_cast<std::size_t>(found - riders.begin());
    else if (!riders.empty())
        cursor = std::min(static_cast<std::size_t>(std::max(0, remembered_row)), riders.size() - 1);
    competition.current_index = cursor;

    record_event_changes(
        snapshot_change_count(record.previous.value_or(nlohmann::json::object()), record.snapshot));
    update_event_refresh_label(record.refreshed_at, std::nullopt);

    if (summary.changed || marks_changed) {
        if (dialog) {
            dialog->set_show_category(competition::has_multiple_categories(riders));
            dialog->load_riders();
            // Focus goes back after load_riders has refilled the table, on the same row as
            // current_index, so the grid and the competition agree on the current rider.
            if (!riders.empty())
                dialog->restore_table_focus(static_cast<int>(cursor), remembered_col);
            dialog->touch();
        }
        view().show_startlist_rows();
        view().show_rider_counts();
        view().refresh_results();
        view().update_current_rider();
        round().state().protocol_sync_dirty = true;
        view().schedule_protocol_save();
        view().queue_live_publish();
        if (summary.changed)
            app::log_activity("Jegyzőkönyv", "Online névsor eredményvesztés nélkül összefésülve",
                              "+" + std::to_string(summary.added) + " / -" + std::to_string(summary.removed) +
                                  " / módosítva: " + std::to_string(summary.updated) +
                                  " / eredménnyel megtartva: " + std::to_string(summary.protected_rows));
    }
    refresh_online_dependents_after_roster_change();
}

// If the payments window reloads itself, nothing more is done for payments. Otherwise the
// prefetched charges are dropped, and a prefetch already under way is not doubled: the flag
// records that another is due.
void EventSession::refresh_online_dependents_after_roster_change()
{
    // An open payments window downloads its charges again without a word.
    if (!view().reload_payments_window() && current_event_id) {
        view().drop_prefetched_payments();
        if (view().payment_prefetch_running())
            pending_payment_refresh = true;
        else
            view().prefetch_payments(current_event_id->toStdString());
    }
    view().publish_public_startlists(true);
}

// Stores the row's key in the protocol setup, from which apply_pending_online_protocol_refresh
// hands it to the merge as deleted. A row added by hand is not recorded.
void EventSession::record_manual_protocol_row_deletion(const models::RiderPtr& rider)
{
    if (!rider || rider->manual_roster_added)
        return;
    std::string key = rider->online_roster_key;
    key.erase(key.begin(),
              std::find_if(key.begin(), key.end(), [](unsigned char c) { return !std::isspace(c); }));
    // base() of the reverse search points just past the last non-space character, so the erase
    // cuts only the trailing blanks. The unsigned char parameter matters because isspace is
    // undefined for negative values.
    key.erase(std::find_if(key.rbegin(), key.rend(), [](unsigned char c) { return !std::isspace(c); }).base(),
              key.end());
    if (key.empty())
        return;
    // Works on a copy and starts from an empty object if the cache holds anything else, since
    // writing a named field into a JSON string or array would throw.
    nlohmann::json setup = round().state().protocol_setup_cache.is_object()
                               ? round().state().protocol_setup_cache
                               : nlohmann::json::object();
    // The set keeps a key once however often its row is deleted.
    std::set<std::string> keys = competition::manual_deleted_roster_keys(setup);
    keys.insert(key);
    setup["manual_deleted_roster_keys"] = std::vector<std::string>(keys.begin(), keys.end());
    round().state().protocol_setup_cache = std::move(setup);
}

void EventSession::notify_manual_protocol_roster_change()
{
    // The hand-edited roster is published at once, past the publication's throttle.
    view().lift_public_schedule_throttle();
    // Publishing waits for the next turn of the event loop, so the caller can finish its change
    // first. With this as the context object, the call is dropped if the session is destroyed
    // before then.
    QTimer::singleShot(0, this, [this] { view().publish_public_startlists(true); });
}

} // namespace vyx::gui::event_session
