// The competition's named workbooks and the event-file synchronisation loop with the venue server.
#include <algorithm>
#include <future>
#include <memory>
#include <system_error>

#include <QCheckBox>
#include <QTimer>

#include "app/activity_log.h"
#include "app/paths.h"
#include "common/safe_names.h"
#include "excel/engine_result_rules.h"
#include "excel/result_workbook.h"
#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_jobs.h"
#include "gui/event_session/startlist_loading.h"
#include "net/client/central_file_sync.h"

namespace vyx::gui::main_window
{

namespace fs = std::filesystem;

namespace
{

// Result workbooks are written in the background one job at a time, and the event's files are
// exchanged with the server by a loop that keeps restarting its own timer. A save compares a
// signature of the riders and rules with the one remembered for the target file, and only a
// difference leads to a request holding copies of the data. That request is run by a worker,
// parked in a queue while another write runs, or written on the spot when the window closes. The
// outcome comes back through result_excel_export_ended, which remembers the signature or words the
// error, and result_excel_export_finished then takes the next waiting request.
bool is_permission_error(const std::exception& error)
{
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    return system && (system->code() == std::errc::permission_denied ||
                      system->code() == std::errc::operation_not_permitted);
}

// The worker's half of a result workbook write: the window words the status line from the outcome.
ResultExcelExportOutcome perform_result_excel_export(ResultExcelExportRequest& request,
                                                     const ResultWorkbookWriter& writer)
{
    ResultExcelExportOutcome outcome;
    // Failures derived from std::exception become part of the outcome, so they reach the caller as
    // a normal return and the permission case stays distinguishable from the rest.
    try {
        if (writer)
            writer(request.template_file, request.path, request.riders, &request.rule_engine,
                   request.jump_off_active);
        else
            excel::export_results(request.template_file, request.path, request.riders, &request.rule_engine,
                                  request.jump_off_active);
        outcome.written = true;
        // The stamp is read directly after the write, on the thread that wrote, so that it
        // describes this write and not the file as it stands when the outcome is handled later.
        outcome.stamp = persistence_file_stamp(request.path);
    } catch (const std::exception& error) {
        outcome.permission_denied = is_permission_error(error);
        outcome.error = error.what();
    }
    return outcome;
}

// Tells a window that waits for the write that it has ended, however the worker left it.
struct EndSignal
{
    // Shared with the job's closure. A promise may be set only once, and a second set_value would
    // throw out of the destructor and end the process, so a promise must have a single EndSignal.
    std::shared_ptr<std::promise<void>> promise;
    ~EndSignal() { promise->set_value(); }
};

} // namespace

// The file stem comes from the class name, else from the source file's name, else from a fixed
// word. With neither available the files are versenyszam_jegyzokonyv.xlsx and
// versenyszam_result.xlsx. The folders depend on the current event, so the paths need configuring
// again when the event or class changes.
void MainWindow::configure_named_excel_outputs(const fs::path& source_file)
{
    std::string stem;
    if (!session().current_class_name.trimmed().isEmpty())
        stem = competition_file_stem(session().current_class_name.toStdString(), {},
                                     session().round().state().current_competition_id.toStdString(),
                                     session().online_competitions);
    else if (!source_file.empty())
        stem = common::safe_competition_filename(source_file.stem().string());
    else
        stem = "versenyszam";
    const std::optional<std::string> key =
        session().current_event_id ? std::optional<std::string>(session().current_event_id->toStdString())
                                   : std::nullopt;
    const fs::path protocols = app::protocols_dir(key);
    const fs::path results = app::results_dir(key);
    // Throws when a folder cannot be made. Both path members are assigned after this, so they keep
    // their earlier values in that case.
    fs::create_directories(protocols);
    fs::create_directories(results);
    protocol_excel_file = protocols / (stem + "_jegyzokonyv.xlsx");
    named_result_excel_file = results / (stem + "_result.xlsx");
}

QString MainWindow::current_rule_display_text() const
{
    if (!competition.rule_code)
        return {};
    const QString code = QString::fromStdString(*competition.rule_code);
    if (!competition.rule_profile)
        return code;
    QString text = code + QStringLiteral(" - ") + QString::fromStdString(competition.rule_profile->name);
    // Trims the separator left over when one side is blank: code "A2" with an empty name gives "A2
    // - ", which ends as "A2". Spaces and dashes inside the text stay.
    while (!text.isEmpty() && (text.front() == u' ' || text.front() == u'-'))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'-'))
        text.chop(1);
    return text;
}

std::string MainWindow::persistence_signature(std::string_view purpose,
                                              const std::optional<nlohmann::json>& setup) const
{
    // The two result purposes sign the riders as the result export sees them, any other purpose
    // signs the start list. The purpose is part of the signature call too, so a new result purpose
    // has to be added here to be compared on the right riders.
    const bool result_rows = purpose == "results" || purpose == "loaded-results";
    return main_window::persistence_signature(purpose, rule_engine.mode(), competition.jump_off_active,
                                              session().current_class_name.toStdString(), setup,
                                              result_rows ? result_riders() : competition.startlist);
}

std::optional<FileStamp> MainWindow::persistence_file_stamp(const fs::path& file)
{
    return main_window::persistence_file_stamp(file);
}

bool MainWindow::persistence_is_current(const fs::path& file, const std::string& signature) const
{
    return persistence_signatures.is_current(file, signature);
}

void MainWindow::remember_persistence(const fs::path& file, const std::string& signature)
{
    persistence_signatures.remember(file, signature);
}

// Needs a configured target, a loaded workbook and at least one rider. The loaded workbook serves
// as the template and the named file is the target, so the loaded one is not changed here.
void MainWindow::save_named_result_excel_now()
{
    const QString& loaded = session().round().state().imported_file;
    if (named_result_excel_file.empty() || loaded.isEmpty() || competition.startlist.empty())
        return;
    if (persistence_is_current(named_result_excel_file, persistence_signature("results")))
        return;
    schedule_result_excel_export("results", fs::path(loaded.toStdString()), named_result_excel_file);
}

// The protocol, the named result and the file sync are handled whatever the checkbox says; only
// writing back into the loaded workbook depends on it.
void MainWindow::save_online_excel_now()
{
    save_protocol_state_now();
    save_named_result_excel_now();
    schedule_central_file_sync();
    auto_excel_export_enabled = online_excel_checkbox && online_excel_checkbox->isChecked();
    const QString& loaded = session().round().state().imported_file;
    if (!auto_excel_export_enabled || loaded.isEmpty() || competition.startlist.empty())
        return;
    // This save does now what the delayed export was waiting to do, so the timer is not left to
    // repeat it.
    if (auto_excel_export_timer)
        auto_excel_export_timer->stop();
    // After an online load the named workbook is the loaded one and is already written.
    if (!same_workbook_path(named_result_excel_file, fs::path(loaded.toStdString())))
        auto_export_results_to_loaded_excel();
}

void MainWindow::auto_export_results_to_loaded_excel()
{
    const fs::path loaded = session().round().state().imported_file.toStdString();
    // The error_code overload keeps an unreachable drive or folder from throwing; the file then
    // counts as absent and nothing is written.
    std::error_code exists_error;
    if (loaded.empty() || !auto_excel_export_enabled || !fs::exists(loaded, exists_error))
        return;
    if (persistence_is_current(loaded, persistence_signature("loaded-results")))
        return;
    // Template and target are the same file: the results go back into the workbook they were
    // loaded from.
    schedule_result_excel_export("loaded-results", loaded, loaded);
}

void MainWindow::schedule_result_excel_export(const std::string& purpose, const fs::path& template_file,
                                              const fs::path& path)
{
    // The export places the riders. Placing the live ones here, as the copies will be placed, keeps the
    // results view, the record and the file on the same ranks.
    const models::RiderList riders = result_riders();
    // The returned rows are dropped; the call is made for the places it sets on the riders.
    excel::get_result_rows(riders, excel::EngineResultRules(&rule_engine), competition.jump_off_active);
    // The worker gets its own riders and rule engine, so editing can go on during the write. The
    // signature is taken at the same moment as the copies and stands for exactly that content; a
    // change made meanwhile gives a different signature and so another write at the next save.
    start_result_excel_export({purpose, template_file, path, models::deep_copy_riders(riders), rule_engine,
                               competition.jump_off_active, persistence_signature(purpose)});
}

void MainWindow::start_result_excel_export(ResultExcelExportRequest request)
{
    if (_closing) {
        // The process may end before a worker would: written here, after the ones asked for earlier.
        finish_result_excel_exports();
        const ResultExcelExportOutcome outcome =
            perform_result_excel_export(request, m_deps.result_workbook_writer);
        result_excel_export_ended(request.purpose, request.path, request.signature, outcome);
        return;
    }
    // One write runs at a time, and the queue holds at most one request per target. A newer
    // request replaces the waiting one in its place: with B and C waiting, a new B gives new B,
    // then C. A request for the file being written now also waits, since the running job works on
    // older copies.
    if (background_tasks->is_running(RESULT_EXCEL_JOB)) {
        auto waiting = std::find_if(result_excel_export_pending.begin(), result_excel_export_pending.end(),
                                    [&](const ResultExcelExportRequest& other) {
                                        return same_workbook_path(other.path, request.path);
                                    });
        if (waiting != result_excel_export_pending.end())
            *waiting = std::move(request);
        else
            result_excel_export_pending.push_back(std::move(request));
        return;
    }
    // Copied out first, because the request is moved away below while the callbacks still need
    // these three.
    const std::string purpose = request.purpose;
    const fs::path path = request.path;
    const std::string signature = request.signature;
    // Shared ownership lets the closure be copied and keeps the request reachable for the direct
    // write at the end, should the job be refused.
    auto job_request = std::make_shared<ResultExcelExportRequest>(std::move(request));
    auto ended = std::make_shared<std::promise<void>>();
    std::shared_future<void> done = ended->get_future().share();
    const ResultWorkbookWriter writer = m_deps.result_workbook_writer;
    const auto handle = background_tasks->submit(
        RESULT_EXCEL_JOB,
        [job_request, writer, ended] {
            // Declared before the export runs, so it is destroyed after the outcome exists and
            // also when an exception leaves the job.
            const EndSignal signal{ended};
            return perform_result_excel_export(*job_request, writer);
        },
        false,
        app::SuccessCallback<ResultExcelExportOutcome>(
            [this, purpose, path, signature](ResultExcelExportOutcome outcome) {
                result_excel_export_ended(purpose, path, signature, outcome);
            }),
        [this, purpose, path, signature](const std::string& error) {
            // Ordinary write errors arrive as an outcome in the success callback; this one covers
            // what escaped the export function. It leaves written and permission_denied unset, so
            // the general error text is chosen.
            ResultExcelExportOutcome failed;
            failed.error = error;
            result_excel_export_ended(purpose, path, signature, failed);
        },
        [this] { result_excel_export_finished(); }, false);
    // The running path and the future are kept only for an accepted job; they are what
    // result_excel_export_writes and finish_result_excel_exports look at.
    if (handle) {
        result_excel_export_running = path;
        result_excel_export_done = std::move(done);
        return;
    }
    // No worker takes it (the pools are shut down): the save still happens.
    result_excel_export_ended(purpose, path, signature,
                              perform_result_excel_export(*job_request, m_deps.result_workbook_writer));
}

void MainWindow::result_excel_export_ended(const std::string& purpose, const fs::path& path,
                                           const std::string& signature,
                                           const ResultExcelExportOutcome& outcome)
{
    const bool named = purpose == "results";
    if (outcome.written) {
        // Stores the signature of the request, not one computed now, since the riders may have
        // changed while the file was being written.
        persistence_signatures.remember(path, signature, outcome.stamp);
        // A named result is saved silently. Writing the loaded workbook is reported in the status
        // line and also brings the file sync forward.
        if (!named) {
            set_status(
                QStringLiteral("Online Excel: mentve   ESP32: --   LoRa: --   LED fal: --   Mobil: --"));
            schedule_central_file_sync();
        }
        return;
    }
    // Nothing is remembered: the next save tries again.
    const QString error = QString::fromUtf8(outcome.error);
    if (named && outcome.permission_denied)
        set_status(QStringLiteral("Eredmény Excel nem menthető, valószínűleg meg van nyitva: %1")
                       .arg(QString::fromStdString(path.filename().string())));
    else if (named)
        set_status(QStringLiteral("Eredmény Excel mentési hiba: %1").arg(error));
    else if (outcome.permission_denied)
        set_status(
            QStringLiteral("Online Excel: nem menthető, a fájl valószínűleg meg van nyitva vagy zárolt"));
    else
        set_status(QStringLiteral("Online Excel: mentési hiba - %1").arg(error));
}

void MainWindow::result_excel_export_finished()
{
    result_excel_export_running.reset();
    result_excel_export_done = {};
    while (!result_excel_export_pending.empty()) {
        // Taken out of the queue before it is started, because starting may itself add to or
        // replace entries in the same vector.
        ResultExcelExportRequest next = std::move(result_excel_export_pending.front());
        result_excel_export_pending.erase(result_excel_export_pending.begin());
        // The write that just ended may already have put this content into the file.
        if (persistence_is_current(next.path, next.signature))
            continue;
        // One start is enough: that job's own finish callback comes back here for the next.
        start_result_excel_export(std::move(next));
        return;
    }
}

// True for the write in progress and for waiting ones, so a caller can tell that a file is still
// going to be replaced.
bool MainWindow::result_excel_export_writes(const fs::path& path) const
{
    if (result_excel_export_running && same_workbook_path(*result_excel_export_running, path))
        return true;
    return std::any_of(
        result_excel_export_pending.begin(), result_excel_export_pending.end(),
        [&](const ResultExcelExportRequest& waiting) { return same_workbook_path(waiting.path, path); });
}

void MainWindow::finish_result_excel_exports()
{
    // The desktop ends its process without joining the workers, and a replaced file must not get an
    // older write afterwards: the running write is waited for and the waiting ones are written here.
    if (result_excel_export_done.valid())
        result_excel_export_done.wait();
    // Cleared by hand, as the wait rests on the promise set by the worker and not on the job's
    // callbacks having run.
    result_excel_export_running.reset();
    result_excel_export_done = {};
    // The queue is moved to a local and emptied before the writes, so nothing done while an
    // outcome is handled can disturb the loop or write an entry twice.
    std::vector<ResultExcelExportRequest> waiting = std::move(result_excel_export_pending);
    result_excel_export_pending.clear();
    for (ResultExcelExportRequest& request : waiting) {
        const ResultExcelExportOutcome outcome =
            perform_result_excel_export(request, m_deps.result_workbook_writer);
        result_excel_export_ended(request.purpose, request.path, request.signature, outcome);
    }
}

void MainWindow::online_excel_changed(int state)
{
    // A partially checked box counts as on. Switching on saves at once; switching off cancels the
    // delayed export but does not stop a write already handed to a worker.
    auto_excel_export_enabled = state != Qt::Unchecked;
    if (auto_excel_export_enabled)
        save_online_excel_now();
    else if (auto_excel_export_timer)
        auto_excel_export_timer->stop();
}

void MainWindow::schedule_auto_excel_export(int delay_ms)
{
    auto_excel_export_enabled = online_excel_checkbox && online_excel_checkbox->isChecked();
    // Starting a running timer begins its delay again, so changes in quick succession push the
    // export back: with 500 ms, calls at 0 and 300 lead to a timeout at 800. Negative delays
    // become 0.
    if (auto_excel_export_enabled && !session().round().state().imported_file.isEmpty() &&
        !competition.startlist.empty() && auto_excel_export_timer)
        auto_excel_export_timer->start(std::max(0, delay_ms));
}

void MainWindow::schedule_central_file_sync(int delay_ms)
{
    // Without a current event the timer is not started again, which is how the sync loop comes to
    // rest.
    if (!session().current_event_id || !central_file_sync_timer)
        return;
    central_file_sync_timer->start(std::max(0, delay_ms));
}

void MainWindow::start_central_file_sync()
{
    if (!session().current_event_id || _closing)
        return;
    // Requests made during a sync collapse into one flag, so ten of them lead to a single further
    // run.
    if (central_file_sync_thread) {
        central_file_sync_pending = true;
        return;
    }
    central_file_sync_pending = false;
    // Settings and event id are copied for the worker, so opening another event during the sync
    // does not redirect it.
    const net::client::SyncConfig config = network_config();
    const std::string event_id = session().current_event_id->toStdString();
    central_file_sync_thread = background_tasks->submit(
        "central_file_sync", [config, event_id] { return perform_central_file_sync(config, event_id); },
        false, app::SuccessCallback<net::client::FileSyncCounts>([](net::client::FileSyncCounts) {}),
        [this](const std::string& error) { central_file_sync_failed(QString::fromStdString(error)); },
        [this] { central_file_sync_finished(); }, false);
}

void MainWindow::central_file_sync_failed(const QString& error)
{
    const QString message = QStringLiteral("Központi fájlszinkron hiba: %1").arg(error);
    set_status(message);
    // The event may have been closed while the sync ran, so the entry falls back to an empty id.
    app::log_activity("Hálózat", message.toStdString(),
                      session().current_event_id.value_or(QString()).toStdString());
    schedule_central_file_sync(10000);
}

void MainWindow::central_file_sync_finished()
{
    // Must come first: start_central_file_sync takes a kept handle as a running sync and would
    // only set the flag again.
    central_file_sync_thread.reset();
    if (central_file_sync_pending) {
        central_file_sync_pending = false;
        // Started from the event loop once this callback has returned. With the window as context
        // object the call is dropped if the window is gone by then.
        QTimer::singleShot(0, this, [this] { start_central_file_sync(); });
        return;
    }
    schedule_central_file_sync(5000);
}

} // namespace vyx::gui::main_window
