// Start-list loading: the start list, every earlier record of its competition, the competition's
// workbooks and prize lines, and the screens rebuilt from the merge.
#include <algorithm>
#include <chrono>

#include "app/activity_log.h"
#include "app/paths.h"
#include "competition/protocol_document.h"
#include "competition/protocol_roster.h"
#include "competition/result_conflicts.h"
#include "excel/protocol_workbook.h"
#include "excel/startlist_reader.h"
#include "gui/event_session/course_memory_keeper.h"
#include "gui/event_session/event_files.h"
#include "gui/event_session/event_session.h"
#include "gui/event_session/schedule_advisor.h"
#include "gui/event_session/startlist_loading.h"
#include "portal/prize_sync.h"
#include "portal/published_results.h"
#include "rules/rule_profiles.h"

namespace vyx::gui::event_session
{

namespace fs = std::filesystem;

namespace
{

std::string text_of(const nlohmann::json& record, const char* key)
{
    if (!record.is_object() || !record.contains(key) || record[key].is_null())
        return {};
    const auto& value = record[key];
    return value.is_string() ? value.get<std::string>() : value.dump();
}

QString qtext(const std::string& text)
{
    return QString::fromStdString(text);
}

// Decides whether the loaded setup already settles the course fields; if not, load_startlist_file
// restores them from the course memory. A set course_data_cleared flag counts as settled, so
// cleared fields are not filled again.
bool setup_has_course_data(const nlohmann::json& setup)
{
    if (!setup.is_object())
        return false;
    if (setup.value("course_data_cleared", false))
        return true;
    for (const char* key : {"course_speed", "course_length", "course_time_allowed"}) {
        if (!setup.contains(key) || setup[key].is_null())
            continue;
        // Only an empty string counts as blank here. A number counts as data whatever its value,
        // so a speed of 0 gives true.
        if (!setup[key].is_string() || !setup[key].get<std::string>().empty())
            return true;
    }
    return false;
}

} // namespace

// Gathers everything known about the competition into the local riders list, then writes the
// files, and hands the list to the competition only when it is complete. The order matters:
// earlier workbooks must be read before the result workbook is replaced by a fresh copy of the
// start list.
void EventSession::load_startlist_file(const fs::path& file_name, const portal::PortalCompetition& schedule,
                                       bool /*online*/, const std::optional<ParsedStartlist>& preloaded)
{
    auto& shared = round().state();
    models::Competition& competition = round().competition();
    rules::RuleEngine& rule_engine = round().rule_engine();
    const common::Clock& clock = m_clock;
    const auto started = clock.monotonic();

    // Preparation: the outgoing competition's course and scheduling state go.
    course_keeper().remember_previous_competition_course_data(file_name);
    schedule_advisor().clear_schedule_advisor();
    shared.jump_off_start_time_text.clear();
    shared.jump_off_schedule_prompted = false;
    shared.jump_off_start_confirmed = false;
    published_result_riders.reset();
    published_result_complete = false;
    course_keeper().remember_course_data_for_height();
    view().clear_course_data_fields();
    shared.protocol_setup_cache = nlohmann::json::object();
    view().enable_online_excel();

    // Reading and naming.
    ParsedStartlist parsed;
    try {
        // A preloaded list spares the read; otherwise it comes from read_startlist_cached.
        parsed = preloaded ? *preloaded : read_startlist_cached(file_name);
    } catch (const std::exception& error) {
        app::log_activity("Startlista", "Startlista nem tölthető be",
                          file_name.string() + " | " + error.what(), "error");
        // The caller gets the exception. At this point the results folder, the result workbook and
        // the shared competition ids have not been touched by this load.
        throw;
    }
    models::RiderList riders = parsed.first;
    const excel::StartlistInfo& info = parsed.second;
    competition::assign_online_roster_keys(riders);
    current_class_name = qtext(info.class_name.to_text()).trimmed();

    const std::string competition_id = text_of(schedule, "id");
    const std::optional<std::string> event_key =
        current_event_id ? std::optional<std::string>(current_event_id->toStdString()) : std::nullopt;
    const fs::path results_folder = app::results_dir(event_key);
    fs::create_directories(results_folder);
    const std::string stem = competition_file_stem(
        current_class_name.toStdString(), text_of(schedule, "title"), competition_id, online_competitions);
    const fs::path result_workbook = results_folder / (stem + "_result.xlsx");
    // The older name is built from the id alone: id 512 gives competition-512-eredmeny.xlsx. It is
    // consulted for results only when the result workbook does not exist.
    const fs::path older_workbook = results_folder / ("competition-" + competition_id + "-eredmeny.xlsx");
    // A result write of these files still under way ends first: the load reads what was saved, and the
    // fresh copy below is never overwritten by an older write.
    if (files().result_excel_export_writes(result_workbook) || files().result_excel_export_writes(file_name))
        files().finish_result_excel_exports();
    shared.imported_file = qtext(result_workbook.string());
    shared.current_competition_id = qtext(competition_id);
    shared.current_event_id = current_event_id.value_or(QString());

    if (info.speed && *info.speed != 0)
        view().show_course_speed(*info.speed);
    if (const QString name = qtext(info.competition_name.to_text()).trimmed(); !name.isEmpty()) {
        current_event_name = name;
        view().show_startlist_event_name(name);
    }
    // Values of the schedule outrank those of the start list, so its event name replaces the one
    // just taken from the file. Without a schedule the name stays, but location and information
    // are cleared so that nothing of the previous event remains.
    if (schedule.is_object() && !schedule.empty()) {
        if (const QString name = qtext(text_of(schedule, "event_name")); !name.isEmpty())
            current_event_name = name;
        if (!current_event_name.isEmpty())
            view().show_schedule_event_name(current_event_name);
        current_event_location = qtext(text_of(schedule, "venue"));
        if (const QString information = qtext(text_of(schedule, "event_information")); !information.isEmpty())
            current_event_information = information;
    } else {
        current_event_location.clear();
        current_event_information.clear();
    }

    QString rule_text = QStringLiteral("Ismeretlen elbírálás");
    // The rule is applied before any results are read, because the readers below are given the
    // rule engine or its mode. Judging text without a match applies no rule and shows the
    // "unknown" text.
    if (const auto match = rules::find_rule_profile(info.judging.to_text())) {
        view().apply_rule(qtext(match->code));
        rule_text = match->profile ? qtext(match->code + " - " + match->profile->name)
                                   : qtext(match->code) + QStringLiteral(" - Nincs még szabályprofil");
    }
    // Shown again after apply_rule, so the start list's speed is the last one written. Unlike the
    // first time, a speed of 0 is shown too.
    if (info.speed)
        view().show_course_speed(*info.speed);

    // Earlier results: the start list's own result sheet, then the result workbook (or its older name).
    std::error_code exists_error;
    // Tested now, because the copy step further down creates this file and would make the answer
    // meaningless.
    const bool result_exists = fs::exists(result_workbook, exists_error);
    bool older_exists = fs::exists(older_workbook, exists_error);
    int restored = excel::read_existing_results(file_name, riders, &rule_engine);
    if (result_exists) {
        const auto read = read_results_or_quarantine(result_workbook, riders, &rule_engine, clock);
        // The sources can hold results of the same riders, so the larger count is kept and not the
        // sum: 12 from the start list and 15 from the workbook give 15.
        restored = std::max(restored, read.restored);
        if (read.error)
            app::log_activity("Excel", "Sérült eredményfájl félretéve",
                              read.quarantined.value_or(result_workbook).string() + " | " + *read.error);
    } else if (older_exists) {
        const auto read = read_results_or_quarantine(older_workbook, riders, &rule_engine, clock);
        restored = std::max(restored, read.restored);
        if (read.error)
            app::log_activity("Excel", "Sérült régi eredményfájl félretéve",
                              read.quarantined.value_or(older_workbook).string() + " | " + *read.error);
        // From here on the flag means that the older workbook was really read, so the protocol
        // lookup below passes over one that could not be.
        older_exists = read.read;
    }

    // The protocol document: the result workbook's, else the older workbook's, else the start list's own.
    const competition::ProtocolStore store(data_dir(), clock);
    competition::ProtocolLoadResult document = store.load_protocol_state(result_workbook, riders);
    bool migration = false;
    // Each fallback is tried only while no rows have been restored. A document found under another
    // file sets migration, which makes it be saved again under the result workbook.
    if (document.restored == 0 && older_exists) {
        document = store.load_protocol_state(older_workbook, riders);
        migration = document.restored > 0 || document.setup.has_value();
    }
    if (document.restored == 0) {
        document = store.load_protocol_state(file_name, riders);
        migration = document.restored > 0 || document.setup.has_value();
    }
    // Taken once all saved results are back in the rows and before the official PDF is read with
    // the same list, so the comparison below works from what the protocol itself held.
    const auto snapshots = competition::capture_protocol_result_snapshots(riders, rule_engine.mode());
    if (document.setup) {
        shared.protocol_setup_cache = *document.setup;
        view().restore_course_data(*document.setup);
    }
    // A setup without restored rows is enough to bring the layout into line; rows without a setup
    // pass an empty object.
    if (document.restored > 0 || document.setup)
        gates().sync_protocol_layout(document.setup.value_or(nlohmann::json::object()), riders);
    if (document.restored > 0) {
        // A restored protocol counts as an unsent local edit without a server base.
        ++shared.protocol_edit_revision;
        shared.protocol_sync_dirty = true;
        shared.protocol_snapshot_version = 0;
        shared.protocol_snapshot_competition_id.clear();
    }

    // The official result list.
    fs::path result_pdf = file_name;
    result_pdf.replace_extension(".results.pdf");
    portal::PublishedResult published{0, std::nullopt};
    // A failed read leaves the count at 0 and no official riders, and the load continues with the
    // protocol's own results.
    try {
        published = portal::read_published_result_pdf(result_pdf, riders, std::string(rule_engine.mode()));
    } catch (const std::exception& error) {
        app::log_activity("Excel", "Hivatalos eredménylista nem olvasható",
                          result_pdf.string() + " | " + error.what(), "warning");
    }
    const int found = published.first;
    published_result_riders = published.second;
    const bool finished = text_of(schedule, "state") == "4";
    // Both conditions are needed: a finished competition whose list gave no rows is not complete,
    // nor is a filled list of one that is not finished.
    published_result_complete = finished && found > 0;
    bool rows_removed = false;
    if (published_result_complete && published_result_riders) {
        // Worked out before the removal below, which takes it as an argument and changes the very
        // list examined here.
        const bool protocol_empty =
            std::none_of(riders.begin(), riders.end(), [](const models::RiderPtr& rider) {
                return rider && portal::protocol_row_has_data(*rider);
            });
        rows_removed =
            !portal::remove_unlisted_empty_protocol_rows(riders, *published_result_riders, protocol_empty)
                 .empty();
    }
    // Conflicts are marked as soon as one official row is found, even if the competition is not
    // finished, whereas rows are removed only against a complete list.
    if (found > 0 && published_result_riders) {
        competition::apply_published_result_conflicts(riders, snapshots, rule_engine.mode(),
                                                      *published_result_riders);
        if (view().remember_result_entries(schedule, riders, published_result_complete))
            view().refresh_payments_after_results();
    }
    // Keeps two cases apart: no value means there is no PDF on disk, 0 means there is one but it
    // gave no results.
    last_online_result_count =
        fs::exists(result_pdf, exists_error) ? std::optional<int>(found) : std::nullopt;
    restored = std::max(restored, found);

    // Files: the result workbook starts again from the current start list.
    if (!same_workbook_path(file_name, result_workbook)) {
        fs::path temporary = result_workbook;
        temporary.replace_extension(".xlsx.tmp");
        // The copy is made under a .xlsx.tmp name and then renamed, so an interrupted copy does
        // not leave a half-written result workbook. It also takes over the start list's
        // modification time.
        fs::copy_file(file_name, temporary, fs::copy_options::overwrite_existing);
        fs::last_write_time(temporary, fs::last_write_time(file_name));
        fs::rename(temporary, result_workbook);
    }
    // Saved under the result workbook's name when the document came from another file or rows were
    // dropped, so that the next load finds the current state there first.
    if (migration || rows_removed)
        store.save_protocol_state(result_workbook, riders, shared.protocol_setup_cache);
    files().configure_named_excel_outputs(result_workbook);
    files().named_result_excel_file = result_workbook;

    // Screen.
    if (!setup_has_course_data(shared.protocol_setup_cache))
        course_keeper().restore_course_data_for_height();
    view().show_competition_info(rule_text);
    // Live statuses are switched off only when the competition is finished and results were
    // restored; a finished one with nothing restored keeps them on.
    view().enable_live_statuses(!(restored > 0 && finished));
    // Until this line the competition still holds the outgoing roster. The row, count and current
    // rider updates have to follow it, and the exports below read competition.startlist.
    competition.load_startlist(riders);
    view().show_startlist_rows();
    files().auto_excel_export_enabled = view().tick_online_excel();
    view().show_rider_counts();
    view().update_current_rider();
    view().select_current_startlist_row();
    view().show_loaded_competition({current_event_id.value_or(QString()), qtext(competition_id)});

    // Saving.
    view().stop_automatic_export();
    // Builds the setup for the export on a copy. Course values from the screen overwrite fields of
    // the same name, while the shared cache stays as it was.
    nlohmann::json protocol_setup =
        shared.protocol_setup_cache.is_object() ? shared.protocol_setup_cache : nlohmann::json::object();
    const nlohmann::json course = view().course_data_state().to_json();
    for (const auto& [field, value] : course.items())
        protocol_setup[field] = value;
    // A failed protocol export is logged and does not end the load; the result workbook and the
    // prizes are still saved.
    try {
        excel::export_protocol_excel(files().protocol_excel_file, competition.startlist,
                                     current_class_name.toStdString(),
                                     rule_display_text(competition).toStdString(), protocol_setup);
    } catch (const std::exception& error) {
        app::log_activity("Excel", "Jegyzőkönyv Excel mentési hiba",
                          files().protocol_excel_file.string() + " | " + error.what(), "error");
    }
    files().save_named_result_excel_now();
    files().schedule_central_file_sync();
    save_competition_prizes(schedule);

    // Markers and publication.
    loaded_online_event_id = current_event_id;
    // The markers are set after the reading and file work, so an exception on the way leaves those
    // of the previously loaded competition in place.
    loaded_online_competition_id = qtext(competition_id);
    loaded_online_result_signature = file_content_signature(result_pdf);
    loaded_competition_info_signature = competition_info_signature(info);
    if (restored > 0)
        view().show_status(QStringLiteral("Excel import: %1 korábbi eredmény visszatöltve").arg(restored));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - started).count();
    app::log_activity("Startlista", "Startlista betöltve",
                      current_class_name.toStdString() + " | " +
                          std::to_string(competition.startlist.size()) + " induló | " +
                          std::to_string(restored) + " visszatöltött eredmény | " + std::to_string(elapsed) +
                          " ms");
    // Needs a filled schedule as well as an open event. The lifecycle status is refreshed in
    // either case, but live state is published only when both are there.
    event_context_ready = schedule.is_object() && !schedule.empty() && current_event_id.has_value();
    schedule_advisor().refresh_schedule_lifecycle_status();
    if (event_context_ready)
        view().publish_live_state_anew();
}

// Merges this competition's prizes into the event's prizes.json. The conditions are tested once to
// avoid taking the lock for nothing and again when it is held, since they are read from live
// state.
void EventSession::save_competition_prizes(const portal::PortalCompetition& schedule)
{
    const rules::RuleEngine& rule_engine = round().rule_engine();
    // There must be an open event, a prize schedule that is neither null nor an empty object, and
    // at least one finished rider whose result the rule engine finds complete.
    const auto worth_writing = [&] {
        if (!current_event_id || !schedule.is_object() || !schedule.contains("prize_schedule"))
            return false;
        const auto& prizes = schedule["prize_schedule"];
        if (prizes.is_null() || (prizes.is_object() && prizes.empty()))
            return false;
        const auto rows = view().result_riders();
        return std::any_of(rows.begin(), rows.end(), [&](const models::RiderPtr& rider) {
            return rider && rider->status == "FINISHED" && rule_engine.result_is_complete(*rider);
        });
    };
    if (!worth_writing())
        return;
    // The lock is held by this named variable until the method returns. If it cannot be had, the
    // update is skipped and logged, not queued.
    const auto lock = portal::prize_file_lock(data_dir(), false);
    if (!lock) {
        app::log_activity("Pénzdíj", "Helyi pénzdíjfrissítés kihagyva, a hivatalos háttérfrissítés fut",
                          text_of(schedule, "id"));
        return;
    }
    if (!worth_writing())
        return;
    const fs::path prize_file =
        portal::event_storage_dir(data_dir(), current_event_id->toStdString()) / "prizes.json";
    // Reading the cache, merging and writing it back must all happen under the lock, or an update
    // written by the background refresh in between would be lost.
    portal::write_prize_cache(prize_file,
                              with_competition_prizes(portal::read_prize_cache(prize_file), schedule,
                                                      view().result_riders(), rule_engine));
    files().schedule_central_file_sync();
}

} // namespace vyx::gui::event_session
