// Start-list loading: the start list, every earlier record of its competition, the competition's
// workbooks and prize lines, and the screens rebuilt from the merge.
#include <algorithm>
#include <chrono>

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QTimer>

#include "app/activity_log.h"
#include "app/paths.h"
#include "competition/protocol_document.h"
#include "competition/protocol_roster.h"
#include "competition/result_conflicts.h"
#include "excel/protocol_workbook.h"
#include "excel/startlist_reader.h"
#include "gui/main_window/main_window.h"
#include "gui/event_session/startlist_loading.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/unit_line_edit.h"
#include "gui/screens/current_rider_widget.h"
#include "gui/screens/results_widget.h"
#include "gui/screens/startlist_widget.h"
#include "portal/prize_sync.h"
#include "portal/published_results.h"
#include "rules/rule_profiles.h"

namespace vyx::gui::main_window
{

namespace fs = std::filesystem;

namespace
{

// Reads a field as text whatever JSON type it arrived in: a string comes back without its quotes,
// anything else as its JSON text, so the number 4512 and the string "4512" both give 4512. A
// record that is no object, an absent key and a null value all give empty text.
std::string text_of(const nlohmann::json& record, const char* key)
{
    // The order of the tests matters: indexing a const nlohmann::json object with an absent key is
    // undefined, so contains has to answer before record[key] is touched.
    if (!record.is_object() || !record.contains(key) || record[key].is_null())
        return {};
    const auto& value = record[key];
    return value.is_string() ? value.get<std::string>() : value.dump();
}

QString qtext(const std::string& text)
{
    return QString::fromStdString(text);
}

// Tests that a speed is given, not that it differs from zero, so an optional holding 0 does write
// 0.0 to the card. An absent card or speed leaves the field as it was.
void set_speed(screens::CourseDataWidget* card, std::optional<int> speed)
{
    if (card && speed)
        screens::CourseDataWidget::set_value(card->speed_input(), static_cast<double>(*speed));
}

// Decides whether a loaded setup settles the course fields, in which case the values remembered by
// height are not brought back over it. A setup marked as cleared counts as settled, because the
// empty fields were recorded as such. {"course_speed": ""} gives false, {"course_speed": 350}
// gives true.
bool setup_has_course_data(const nlohmann::json& setup)
{
    if (!setup.is_object())
        return false;
    if (setup.value("course_data_cleared", false))
        return true;
    for (const char* key : {"course_speed", "course_length", "course_time_allowed"}) {
        if (!setup.contains(key) || setup[key].is_null())
            continue;
        // An empty string is the same as no value, while a value of another type counts whatever
        // it is, a numeric 0 included.
        if (!setup[key].is_string() || !setup[key].get<std::string>().empty())
            return true;
    }
    return false;
}

} // namespace

// Loads one competition in a fixed order: drop the outgoing state, parse, select the rule, merge
// earlier results and protocol rows into riders, apply the official list, replace the result
// workbook, then fill the screen and save. The merge must be finished before the workbook is
// replaced, since that workbook is one of its sources. A parse error is logged and rethrown, and
// the folder and copy steps can throw too, so a caller has to expect exceptions after the outgoing
// state has been cleared.
void MainWindow::load_startlist_file(const fs::path& file_name, const portal::PortalCompetition& schedule,
                                     bool /*online*/, const std::optional<ParsedStartlist>& preloaded)
{
    auto& shared = session().round().state();
    const auto started = clock.monotonic();

    // Preparation: the outgoing competition's course and scheduling state go.
    course_keeper().remember_previous_competition_course_data(file_name);
    schedule_advisor().clear_schedule_advisor();
    shared.jump_off_start_time_text.clear();
    shared.jump_off_schedule_prompted = false;
    shared.jump_off_start_confirmed = false;
    session().published_result_riders.reset();
    session().published_result_complete = false;
    // Has to run before the fields are cleared just below, while they still hold the outgoing
    // course.
    course_keeper().remember_course_data_for_height();
    clear_course_data_fields();
    // Stays an empty object unless a protocol document with a setup is found further down; the
    // course check and the export both read it.
    shared.protocol_setup_cache = nlohmann::json::object();
    if (online_excel_checkbox)
        online_excel_checkbox->setEnabled(true);

    // Reading and naming.
    ParsedStartlist parsed;
    try {
        // A caller that has already parsed the list passes it in, and the file is then not read
        // here.
        parsed = preloaded ? *preloaded : session().read_startlist_cached(file_name);
    } catch (const std::exception& error) {
        app::log_activity("Startlista", "Startlista nem tölthető be",
                          file_name.string() + " | " + error.what(), "error");
        throw;
    }
    // The working list of the merge: each reader below fills results or protocol rows into these
    // riders before the competition takes them over.
    models::RiderList riders = parsed.first;
    const excel::StartlistInfo& info = parsed.second;
    competition::assign_online_roster_keys(riders);
    session().current_class_name = qtext(info.class_name.to_text()).trimmed();

    const std::string competition_id = text_of(schedule, "id");
    const std::optional<std::string> event_key =
        session().current_event_id ? std::optional<std::string>(session().current_event_id->toStdString())
                                   : std::nullopt;
    const fs::path results_folder = app::results_dir(event_key);
    fs::create_directories(results_folder);
    const std::string stem =
        competition_file_stem(session().current_class_name.toStdString(), text_of(schedule, "title"),
                              competition_id, session().online_competitions);
    // Both names lie in the event's results folder. For competition 4512 the older one is
    // competition-4512-eredmeny.xlsx, while the current one is built from the class name, title
    // and id. The older file is only read from, as a fallback source.
    const fs::path result_workbook = results_folder / (stem + "_result.xlsx");
    const fs::path older_workbook = results_folder / ("competition-" + competition_id + "-eredmeny.xlsx");
    // A result write of these files still under way ends first: the load reads what was saved, and the
    // fresh copy below is never overwritten by an older write.
    if (event_files().result_excel_export_writes(result_workbook) ||
        event_files().result_excel_export_writes(file_name))
        event_files().finish_result_excel_exports();
    // From here on the imported file is the result workbook, not the start list that was passed
    // in.
    shared.imported_file = qtext(result_workbook.string());
    shared.current_competition_id = qtext(competition_id);
    shared.current_event_id = session().current_event_id.value_or(QString());

    if (info.speed && *info.speed != 0)
        set_speed(course_data_widget, info.speed);
    if (const QString name = qtext(info.competition_name.to_text()).trimmed(); !name.isEmpty()) {
        session().current_event_name = name;
        for (QLabel* label : {event_name_label, header_event_name_label}) {
            if (label) {
                label->setText(name);
                label->setToolTip(name);
            }
        }
        // Runs once control is back in the event loop, after the labels have taken their new text.
        // With the window as context object, the call is dropped if the window is destroyed first.
        QTimer::singleShot(0, this, [this] { fit_event_name_font(); });
    }
    // The schedule record takes precedence over the workbook's event name. Only a non-empty name
    // or information text replaces the one held, whereas the venue is replaced even by an empty
    // one.
    if (schedule.is_object() && !schedule.empty()) {
        if (const QString name = qtext(text_of(schedule, "event_name")); !name.isEmpty())
            session().current_event_name = name;
        if (!session().current_event_name.isEmpty() && header_event_name_label) {
            header_event_name_label->setText(session().current_event_name);
            header_event_name_label->setToolTip(session().current_event_name);
        }
        session().current_event_location = qtext(text_of(schedule, "venue"));
        if (const QString information = qtext(text_of(schedule, "event_information")); !information.isEmpty())
            session().current_event_information = information;
    } else {
        // Without a schedule record the previous event's venue and information would otherwise
        // stay on.
        session().current_event_location.clear();
        session().current_event_information.clear();
    }

    QString rule_text = QStringLiteral("Ismeretlen elbírálás");
    // The rule has to be set before any results are read, because the readers below work with
    // rule_engine and its mode. When the judging text matches no profile, the active rule is left
    // as it is and only the label says so.
    if (const auto match = rules::find_rule_profile(info.judging.to_text())) {
        set_active_rule(qtext(match->code), true);
        rule_text = match->profile ? qtext(match->code + " - " + match->profile->name)
                                   : qtext(match->code) + QStringLiteral(" - Nincs még szabályprofil");
    }
    set_speed(course_data_widget, info.speed);

    // Earlier results: the start list's own result sheet, then the result workbook (or its older name).
    std::error_code exists_error;
    const bool result_exists = fs::exists(result_workbook, exists_error);
    bool older_exists = fs::exists(older_workbook, exists_error);
    // The start list's own results go in first and the result workbook's after them. The count is
    // kept as a maximum, not a sum, since the same rider may appear in several sources: 5 from the
    // start list and 8 from the workbook report 8, not 13.
    int restored = excel::read_existing_results(file_name, riders, &rule_engine);
    if (result_exists) {
        const auto read = read_results_or_quarantine(result_workbook, riders, &rule_engine, clock);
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
        // An older workbook that could not be read is also left out of the search for a protocol
        // document below.
        older_exists = read.read;
    }

    // The protocol document: the result workbook's, else the older workbook's, else the start list's own.
    const competition::ProtocolStore store(data_dir(), clock);
    competition::ProtocolLoadResult document = store.load_protocol_state(result_workbook, riders);
    bool migration = false;
    // A document ends the search only if it restored at least one row; one that holds just a setup
    // does not. Finding anything in a fallback sets migration, so that it is stored again under
    // the result workbook's name.
    if (document.restored == 0 && older_exists) {
        document = store.load_protocol_state(older_workbook, riders);
        migration = document.restored > 0 || document.setup.has_value();
    }
    if (document.restored == 0) {
        document = store.load_protocol_state(file_name, riders);
        migration = document.restored > 0 || document.setup.has_value();
    }
    // Taken before the official list is read into the same riders; afterwards the protocol's own
    // values could no longer be told apart for the conflict check.
    const auto snapshots = competition::capture_protocol_result_snapshots(riders, rule_engine.mode());
    if (document.setup) {
        shared.protocol_setup_cache = *document.setup;
        restore_course_data(*document.setup);
    }
    if (document.restored > 0 || document.setup)
        session().gates().sync_protocol_layout(document.setup.value_or(nlohmann::json::object()), riders);
    if (document.restored > 0) {
        // A restored protocol counts as an unsent local edit without a server base.
        ++shared.protocol_edit_revision;
        shared.protocol_sync_dirty = true;
        shared.protocol_snapshot_version = 0;
        shared.protocol_snapshot_competition_id.clear();
    }

    // The official result list.
    fs::path result_pdf = file_name;
    // The official list lies beside the start list: day1.xlsx is paired with day1.results.pdf.
    result_pdf.replace_extension(".results.pdf");
    portal::PublishedResult published{0, std::nullopt};
    try {
        // An unreadable list is only a warning: published keeps its zero count and empty rider
        // set, and the load goes on.
        published = portal::read_published_result_pdf(result_pdf, riders, std::string(rule_engine.mode()));
    } catch (const std::exception& error) {
        app::log_activity("Excel", "Hivatalos eredménylista nem olvasható",
                          result_pdf.string() + " | " + error.what(), "warning");
    }
    const int found = published.first;
    session().published_result_riders = published.second;
    // Comparing as text accepts the state both as a number and as a string.
    const bool finished = text_of(schedule, "state") == "4";
    session().published_result_complete = finished && found > 0;
    bool rows_removed = false;
    if (session().published_result_complete && session().published_result_riders) {
        // Worked out before any row is removed. An empty rider list also counts as an empty
        // protocol.
        const bool protocol_empty =
            std::none_of(riders.begin(), riders.end(), [](const models::RiderPtr& rider) {
                return rider && portal::protocol_row_has_data(*rider);
            });
        rows_removed = !portal::remove_unlisted_empty_protocol_rows(
                            riders, *session().published_result_riders, protocol_empty)
                            .empty();
    }
    if (found > 0 && session().published_result_riders) {
        competition::apply_published_result_conflicts(riders, snapshots, rule_engine.mode(),
                                                      *session().published_result_riders);
        // Payments are refreshed only when the call reports true for these results.
        if (services.publishing->remember_result_entries(schedule, riders,
                                                         session().published_result_complete))
            services.publishing->refresh_payments_after_results();
    }
    // No value means there is no official file, which is different from 0, a file in which no
    // result was found.
    session().last_online_result_count =
        fs::exists(result_pdf, exists_error) ? std::optional<int>(found) : std::nullopt;
    restored = std::max(restored, found);

    // Files: the result workbook starts again from the current start list.
    if (!same_workbook_path(file_name, result_workbook)) {
        // The copy is made beside the target and renamed over it, so the result workbook is not
        // seen half written. The start list's modification time is put on the copy before the
        // rename, so the file appears with it. When the start list is itself the result workbook,
        // nothing is copied.
        fs::path temporary = result_workbook;
        temporary.replace_extension(".xlsx.tmp");
        fs::copy_file(file_name, temporary, fs::copy_options::overwrite_existing);
        fs::last_write_time(temporary, fs::last_write_time(file_name));
        fs::rename(temporary, result_workbook);
    }
    // Needed when the protocol came from a fallback source or lost rows; otherwise the stored one
    // still fits the riders.
    if (migration || rows_removed)
        store.save_protocol_state(result_workbook, riders, shared.protocol_setup_cache);
    event_files().configure_named_excel_outputs(result_workbook);
    event_files().named_result_excel_file = result_workbook;

    // Screen.
    if (!setup_has_course_data(shared.protocol_setup_cache))
        course_keeper().restore_course_data_for_height();
    update_competition_info_label(rule_text);
    if (startlist_box)
        startlist_box->set_live_statuses_enabled(!(restored > 0 && finished));
    competition.load_startlist(riders);
    if (startlist_box)
        startlist_box->load_riders(main_startlist_riders(), std::string(rule_engine.mode()));
    if (online_excel_checkbox) {
        // Keeps the checkbox from signalling a user's choice while the load ticks it.
        const QSignalBlocker blocker(online_excel_checkbox);
        online_excel_checkbox->setChecked(true);
    }
    event_files().auto_excel_export_enabled = !online_excel_checkbox || online_excel_checkbox->isChecked();
    if (current_box)
        current_box->set_rider_counts(competition.startlist);
    update_current_rider();
    select_current_startlist_row();
    // Event and competition together identify the layout, so reloading the same competition keeps
    // its result tracking and list sizes, and only a change resets them. The reset has to come
    // before the results are refreshed.
    const std::pair<QString, QString> key{session().current_event_id.value_or(QString()),
                                          qtext(competition_id)};
    const bool new_competition = list_layout_competition_key != key;
    if (new_competition && results_box)
        results_box->reset_result_tracking();
    refresh_results();
    if (new_competition) {
        list_layout_competition_key = key;
        QTimer::singleShot(0, this, [this] { auto_fit_loaded_lists(); });
    }

    // Saving.
    if (auto_excel_export_timer)
        auto_excel_export_timer->stop();
    // Works on a copy: the course values now on the cards go over the cached setup for the export,
    // and the shared cache keeps what was loaded.
    nlohmann::json protocol_setup =
        shared.protocol_setup_cache.is_object() ? shared.protocol_setup_cache : nlohmann::json::object();
    const nlohmann::json course = course_data_state().to_json();
    for (const auto& [field, value] : course.items())
        protocol_setup[field] = value;
    try {
        excel::export_protocol_excel(event_files().protocol_excel_file, competition.startlist,
                                     session().current_class_name.toStdString(),
                                     current_rule_display_text().toStdString(), protocol_setup);
    } catch (const std::exception& error) {
        app::log_activity("Excel", "Jegyzőkönyv Excel mentési hiba",
                          event_files().protocol_excel_file.string() + " | " + error.what(), "error");
    }
    event_files().save_named_result_excel_now();
    event_files().schedule_central_file_sync();
    save_competition_prizes(schedule);

    // Markers and publication.
    session().loaded_online_event_id = session().current_event_id;
    // The markers are set this late so that a load that threw earlier is not recorded as loaded.
    session().loaded_online_competition_id = qtext(competition_id);
    session().loaded_online_result_signature = file_content_signature(result_pdf);
    session().loaded_competition_info_signature = competition_info_signature(info);
    if (restored > 0)
        set_status(QStringLiteral("Excel import: %1 korábbi eredmény visszatöltve").arg(restored));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - started).count();
    app::log_activity("Startlista", "Startlista betöltve",
                      session().current_class_name.toStdString() + " | " +
                          std::to_string(competition.startlist.size()) + " induló | " +
                          std::to_string(restored) + " visszatöltött eredmény | " + std::to_string(elapsed) +
                          " ms");
    session().event_context_ready =
        schedule.is_object() && !schedule.empty() && session().current_event_id.has_value();
    schedule_advisor().refresh_schedule_lifecycle_status();
    if (session().event_context_ready) {
        // Emptied before queueing, so no signature from an earlier publish is left to compare
        // with.
        last_live_publish_signature.clear();
        queue_live_publish();
    }
}

// Writes locally calculated prizes into the event's prize cache. The condition is tested without
// the lock to avoid taking it for nothing, then again with the lock held. If the lock is not
// obtained, the update is skipped and logged.
void MainWindow::save_competition_prizes(const portal::PortalCompetition& schedule)
{
    // Holds only with a current event, a non-empty prize schedule and at least one finished rider
    // whose result is complete under the active rule.
    const auto worth_writing = [&] {
        if (!session().current_event_id || !schedule.is_object() || !schedule.contains("prize_schedule"))
            return false;
        const auto& prizes = schedule["prize_schedule"];
        if (prizes.is_null() || (prizes.is_object() && prizes.empty()))
            return false;
        const auto rows = result_riders();
        return std::any_of(rows.begin(), rows.end(), [&](const models::RiderPtr& rider) {
            return rider && rider->status == "FINISHED" && rule_engine.result_is_complete(*rider);
        });
    };
    if (!worth_writing())
        return;
    const auto lock = portal::prize_file_lock(data_dir(), false);
    if (!lock) {
        app::log_activity("Pénzdíj", "Helyi pénzdíjfrissítés kihagyva, a hivatalos háttérfrissítés fut",
                          text_of(schedule, "id"));
        return;
    }
    if (!worth_writing())
        return;
    // The current event is known to be set here, because worth_writing has just checked it.
    const fs::path prize_file =
        portal::event_storage_dir(data_dir(), session().current_event_id->toStdString()) / "prizes.json";
    // Reading, merging and writing all happen while the lock object lives, so another holder's
    // prizes cannot be lost in between.
    portal::write_prize_cache(prize_file, with_competition_prizes(portal::read_prize_cache(prize_file),
                                                                  schedule, result_riders(), rule_engine));
    event_files().schedule_central_file_sync();
}

} // namespace vyx::gui::main_window
