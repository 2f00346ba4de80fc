// The competition's named workbooks, the protocol document with its workbook written in the background, and
// the event-file synchronisation loop with the venue server.
#include "gui/event_session/event_files.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include <QTimer>

#include "app/activity_log.h"
#include "app/crash_reporter.h"
#include "app/paths.h"
#include "common/safe_names.h"
#include "common/text.h"
#include "competition/protocol_document.h"
#include "competition/result_conflicts.h"
#include "excel/engine_result_rules.h"
#include "excel/protocol_workbook.h"
#include "excel/result_workbook.h"
#include "gui/event_session/judge_round.h"

namespace vyx::gui::event_session
{

namespace fs = std::filesystem;

namespace
{

// Filesystem exceptions derive from std::system_error, so the cast reaches their code. Comparing
// with std::errc conditions maps the platform's own error numbers to the portable meaning.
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
    // Standard exceptions end here as data, so the same function serves the worker, the closing
    // window and the fallback without a worker, and result_excel_export_ended handles each outcome
    // alike.
    try {
        if (writer)
            writer(request.template_file, request.path, request.riders, &request.rule_engine,
                   request.jump_off_active);
        else
            excel::export_results(request.template_file, request.path, request.riders, &request.rule_engine,
                                  request.jump_off_active);
        outcome.written = true;
        // Taken right after the write and carried in the outcome, so the stamp remembered later
        // belongs to this write and not to the moment the callback runs.
        outcome.stamp = persistence_file_stamp(request.path);
    } catch (const std::exception& error) {
        outcome.permission_denied = is_permission_error(error);
        outcome.error = error.what();
    }
    return outcome;
}

// A terminal status, as the results view counts finished riders.
bool rider_has_result(const models::Rider& rider)
{
    const std::string status = common::to_upper(common::trim(rider.status));
    return std::find(competition::COMPLETED_STATUSES.begin(), competition::COMPLETED_STATUSES.end(),
                     status) != competition::COMPLETED_STATUSES.end();
}

// Tells a window that waits for the write that it has ended, however the worker left it.
struct EndSignal
{
    // Only one EndSignal may exist per promise: a copy would set it twice, and the exception
    // thrown from the destructor would terminate the process.
    std::shared_ptr<std::promise<void>> promise;
    ~EndSignal() { promise->set_value(); }
};

} // namespace

nlohmann::json perform_protocol_excel_export(const std::filesystem::path& path, models::RiderList riders,
                                             const std::string& class_name, const std::string& rule_text,
                                             const nlohmann::json& setup, const std::string& signature)
{
    // The path and signature come back as the worker's result because
    // protocol_excel_export_succeeded reads both from it to record the write.
    excel::export_protocol_excel(path, riders, class_name, rule_text, setup);
    return {{"path", path.string()}, {"signature", signature}};
}

net::client::FileSyncCounts perform_central_file_sync(const net::client::SyncConfig& config,
                                                      const std::string& event_id)
{
    if (event_id.empty())
        return {};
    return net::client::CentralFileSync(config).sync_event(event_id);
}

QString rule_display_text(const models::Competition& competition)
{
    if (!competition.rule_code)
        return {};
    const QString code = QString::fromStdString(*competition.rule_code);
    if (!competition.rule_profile)
        return code;
    QString text = code + QStringLiteral(" - ") + QString::fromStdString(competition.rule_profile->name);
    // Removes the separator when one side is empty: a code "238" with an empty name gives "238 - "
    // and ends as "238", and an empty code leaves just the name. Dashes at the outer ends of the
    // code or name go as well.
    while (!text.isEmpty() && (text.front() == u' ' || text.front() == u'-'))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'-'))
        text.chop(1);
    return text;
}

EventFiles::EventFiles(EventFilesView& view, JudgeRound& round, app::BackgroundTaskDispatcher& tasks,
                       const common::Clock& clock, fs::path data_dir, ResultWorkbookWriter result_writer,
                       ProtocolWorkbookWriter protocol_writer)
    : m_view(view), m_round(round), m_competition(round.competition()), m_rule_engine(round.rule_engine()),
      m_tasks(tasks), m_clock(clock), m_data_dir(std::move(data_dir)),
      m_result_writer(std::move(result_writer)), m_protocol_writer(std::move(protocol_writer))
{}

EventFiles::~EventFiles() = default;

// Sets the two output paths that the save methods depend on; while a path is empty, the matching
// workbook is not written. The stem comes from the class name, else from the source file's name,
// else from a fixed word. With the stem "A1" the files become "A1_jegyzokonyv.xlsx" and
// "A1_result.xlsx".
void EventFiles::configure_named_excel_outputs(const fs::path& source_file)
{
    std::string stem;
    if (!m_view.class_name().trimmed().isEmpty())
        stem = m_view.competition_file_stem();
    else if (!source_file.empty())
        stem = common::safe_competition_filename(source_file.stem().string());
    else
        stem = "versenyszam";
    const std::optional<QString> event_id = m_view.event_id();
    const std::optional<std::string> key =
        event_id ? std::optional<std::string>(event_id->toStdString()) : std::nullopt;
    const fs::path protocols = app::protocols_dir(key);
    const fs::path results = app::results_dir(key);
    // Throws if a folder can't be created, and since this runs before the assignments, both paths
    // then keep their former values.
    fs::create_directories(protocols);
    fs::create_directories(results);
    protocol_excel_file = protocols / (stem + "_jegyzokonyv.xlsx");
    named_result_excel_file = results / (stem + "_result.xlsx");
}

std::string EventFiles::persistence_signature(std::string_view purpose,
                                              const std::optional<nlohmann::json>& setup) const
{
    // The signature has to cover the rows that get written: both result workbooks are filled from
    // result_riders(), the protocol from the start list.
    const bool result_rows = purpose == "results" || purpose == "loaded-results";
    return event_session::persistence_signature(
        purpose, m_rule_engine.mode(), m_competition.jump_off_active, m_view.class_name().toStdString(),
        setup, result_rows ? m_view.result_riders() : m_competition.startlist);
}

bool EventFiles::persistence_is_current(const fs::path& file, const std::string& signature) const
{
    return persistence_signatures.is_current(file, signature);
}

void EventFiles::remember_persistence(const fs::path& file, const std::string& signature)
{
    persistence_signatures.remember(file, signature);
}

void EventFiles::save_named_result_excel_now()
{
    const QString& loaded = m_round.state().imported_file;
    if (named_result_excel_file.empty() || loaded.isEmpty() || m_competition.startlist.empty())
        return;
    if (persistence_is_current(named_result_excel_file, persistence_signature("results")))
        return;
    schedule_result_excel_export("results", fs::path(loaded.toStdString()), named_result_excel_file);
}

// Runs the whole save chain: protocol state, named result workbook, a request for file sync, then
// the loaded workbook. The first three do not depend on the online Excel box; it governs just the
// last step.
void EventFiles::save_online_excel_now()
{
    save_protocol_state_now();
    save_named_result_excel_now();
    schedule_central_file_sync();
    auto_excel_export_enabled = m_view.online_excel_checked();
    const QString& loaded = m_round.state().imported_file;
    if (!auto_excel_export_enabled || loaded.isEmpty() || m_competition.startlist.empty())
        return;
    m_view.stop_auto_export_timer();
    // After an online load the named workbook is the loaded one and is already written.
    if (!same_workbook_path(named_result_excel_file, fs::path(loaded.toStdString())))
        auto_export_results_to_loaded_excel();
}

void EventFiles::auto_export_results_to_loaded_excel()
{
    const fs::path loaded = m_round.state().imported_file.toStdString();
    std::error_code exists_error;
    // The target must already exist because it is also the template. The error_code overload
    // reports an unreachable path as not existing instead of throwing.
    if (loaded.empty() || !auto_excel_export_enabled || !fs::exists(loaded, exists_error))
        return;
    if (persistence_is_current(loaded, persistence_signature("loaded-results")))
        return;
    schedule_result_excel_export("loaded-results", loaded, loaded);
}

void EventFiles::schedule_result_excel_export(const std::string& purpose, const fs::path& template_file,
                                              const fs::path& path)
{
    // The export places the riders. Placing the live ones here, as the copies will be placed, keeps the
    // results view, the record and the file on the same ranks.
    const models::RiderList riders = m_view.result_riders();
    excel::get_result_rows(riders, excel::EngineResultRules(&m_rule_engine), m_competition.jump_off_active);
    // The signature is computed after the ranks were set, from the same rider state as the deep
    // copies. Those copies, and the request's own rule engine, let the worker write while the live
    // riders go on changing.
    start_result_excel_export({purpose, template_file, path, models::deep_copy_riders(riders), m_rule_engine,
                               m_competition.jump_off_active, persistence_signature(purpose)});
}

// Decides where a write runs: in this thread while closing or when no worker accepts it, in the
// queue while another one runs, otherwise on a worker. Using the single job name RESULT_EXCEL_JOB
// for both workbooks makes their background writes follow one another.
void EventFiles::start_result_excel_export(ResultExcelExportRequest request)
{
    if (m_view.closing()) {
        // The process may end before a worker would: written here, after the ones asked for earlier.
        finish_result_excel_exports();
        const ResultExcelExportOutcome outcome = perform_result_excel_export(request, m_result_writer);
        result_excel_export_ended(request.purpose, request.path, request.signature, outcome);
        return;
    }
    if (m_tasks.is_running(RESULT_EXCEL_JOB)) {
        // One waiting request per file is enough, the newest holding the latest state. If three
        // saves for the same workbook arrive during a running write, the queue ends up with one
        // entry, holding the third save's riders at the first one's place.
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
    // Copied out first because the request is moved into the job, while the callbacks and the
    // fallback still need these three.
    const std::string purpose = request.purpose;
    const fs::path path = request.path;
    const std::string signature = request.signature;
    auto job_request = std::make_shared<ResultExcelExportRequest>(std::move(request));
    auto ended = std::make_shared<std::promise<void>>();
    // The future is obtained before submitting, because the worker may be finished by the time
    // submit returns.
    std::shared_future<void> done = ended->get_future().share();
    const ResultWorkbookWriter writer = m_result_writer;
    const auto handle = m_tasks.submit(
        RESULT_EXCEL_JOB,
        [job_request, writer, ended] {
            // Declared first so that it is destroyed only after the outcome is complete: whoever
            // waits on the future then finds the write over.
            const EndSignal signal{ended};
            return perform_result_excel_export(*job_request, writer);
        },
        false,
        app::SuccessCallback<ResultExcelExportOutcome>(
            [this, purpose, path, signature](ResultExcelExportOutcome outcome) {
                result_excel_export_ended(purpose, path, signature, outcome);
            }),
        [this, purpose, path, signature](const std::string& error) {
            ResultExcelExportOutcome failed;
            failed.error = error;
            result_excel_export_ended(purpose, path, signature, failed);
        },
        [this] { result_excel_export_finished(); }, false);
    if (handle) {
        result_excel_export_running = path;
        result_excel_export_done = std::move(done);
        return;
    }
    // No worker takes it (the pools are shut down): the save still happens.
    result_excel_export_ended(purpose, path, signature,
                              perform_result_excel_export(*job_request, m_result_writer));
}

// Common end point for result writes, whether they ran on a worker or in this thread. The
// signature belongs to the request and not to the present state, so changes made during the write
// still count as unsaved.
void EventFiles::result_excel_export_ended(const std::string& purpose, const fs::path& path,
                                           const std::string& signature,
                                           const ResultExcelExportOutcome& outcome)
{
    const bool named = purpose == "results";
    if (outcome.written) {
        persistence_signatures.remember(path, signature, outcome.stamp);
        // The named save stays silent on success, while the loaded workbook updates the status
        // line and asks for a sync so that the new file gets passed on.
        if (!named) {
            m_view.set_status(
                QStringLiteral("Online Excel: mentve   ESP32: --   LoRa: --   LED fal: --   Mobil: --"));
            schedule_central_file_sync();
        }
        return;
    }
    // Nothing is remembered: the next save tries again.
    const QString error = QString::fromUtf8(outcome.error);
    if (named && outcome.permission_denied)
        m_view.set_status(QStringLiteral("Eredmény Excel nem menthető, valószínűleg meg van nyitva: %1")
                              .arg(QString::fromStdString(path.filename().string())));
    else if (named)
        m_view.set_status(QStringLiteral("Eredmény Excel mentési hiba: %1").arg(error));
    else if (outcome.permission_denied)
        m_view.set_status(
            QStringLiteral("Online Excel: nem menthető, a fájl valószínűleg meg van nyitva vagy zárolt"));
    else
        m_view.set_status(QStringLiteral("Online Excel: mentési hiba - %1").arg(error));
}

// Hands on one waiting request per call and leaves the others queued, as a single background write
// runs at a time. The running path and future are cleared first, so result_excel_export_writes no
// longer answers for the write that ended.
void EventFiles::result_excel_export_finished()
{
    result_excel_export_running.reset();
    result_excel_export_done = {};
    while (!result_excel_export_pending.empty()) {
        // Removed from the queue before it starts, because start_result_excel_export itself
        // searches and changes that queue.
        ResultExcelExportRequest next = std::move(result_excel_export_pending.front());
        result_excel_export_pending.erase(result_excel_export_pending.begin());
        // The write that just ended may already have put this content into the file.
        if (persistence_is_current(next.path, next.signature))
            continue;
        start_result_excel_export(std::move(next));
        return;
    }
}

bool EventFiles::result_excel_export_writes(const fs::path& path) const
{
    if (result_excel_export_running && same_workbook_path(*result_excel_export_running, path))
        return true;
    return std::any_of(
        result_excel_export_pending.begin(), result_excel_export_pending.end(),
        [&](const ResultExcelExportRequest& waiting) { return same_workbook_path(waiting.path, path); });
}

void EventFiles::finish_result_excel_exports()
{
    // The desktop ends its process without joining the workers, and a replaced file must not get an
    // older write afterwards: the running write is waited for and the waiting ones are written here.
    if (result_excel_export_done.valid())
        result_excel_export_done.wait();
    result_excel_export_running.reset();
    result_excel_export_done = {};
    std::vector<ResultExcelExportRequest> waiting = std::move(result_excel_export_pending);
    result_excel_export_pending.clear();
    for (ResultExcelExportRequest& request : waiting) {
        const ResultExcelExportOutcome outcome = perform_result_excel_export(request, m_result_writer);
        result_excel_export_ended(request.purpose, request.path, request.signature, outcome);
    }
}

void EventFiles::online_excel_changed(int state)
{
    // Any state but unchecked switches the export on, a partially checked box too.
    // save_online_excel_now then reads the flag again from the view.
    auto_excel_export_enabled = state != Qt::Unchecked;
    if (auto_excel_export_enabled)
        save_online_excel_now();
    else
        m_view.stop_auto_export_timer();
}

void EventFiles::schedule_auto_excel_export(int delay_ms)
{
    auto_excel_export_enabled = m_view.online_excel_checked();
    if (auto_excel_export_enabled && !m_round.state().imported_file.isEmpty() &&
        !m_competition.startlist.empty())
        m_view.start_auto_export_timer(std::max(0, delay_ms));
}

void EventFiles::schedule_central_file_sync(int delay_ms)
{
    if (!m_view.event_id())
        return;
    m_view.start_file_sync_timer(std::max(0, delay_ms));
}

// The handle marks a sync in progress. Requests arriving meanwhile collapse into one flag: five
// calls during a run lead to one further round, started by central_file_sync_finished.
void EventFiles::start_central_file_sync()
{
    const std::optional<QString> event_id = m_view.event_id();
    if (!event_id || m_view.closing())
        return;
    if (central_file_sync_thread) {
        central_file_sync_pending = true;
        return;
    }
    central_file_sync_pending = false;
    // Read here and captured by value, so the worker does not touch the view.
    const net::client::SyncConfig config = m_view.network_config();
    const std::string event_key = event_id->toStdString();
    central_file_sync_thread = m_tasks.submit(
        "central_file_sync", [config, event_key] { return perform_central_file_sync(config, event_key); },
        false, app::SuccessCallback<net::client::FileSyncCounts>([](net::client::FileSyncCounts) {}),
        [this](const std::string& error) { central_file_sync_failed(QString::fromStdString(error)); },
        [this] { central_file_sync_finished(); }, false);
}

void EventFiles::central_file_sync_failed(const QString& error)
{
    const QString message = QStringLiteral("Központi fájlszinkron hiba: %1").arg(error);
    m_view.set_status(message);
    app::log_activity("Hálózat", message.toStdString(), m_view.event_id().value_or(QString()).toStdString());
    schedule_central_file_sync(10000);
}

void EventFiles::central_file_sync_finished()
{
    // The handle has to go first: start_central_file_sync takes a held handle for a running sync
    // and would only set the flag again. With no request waiting, the next round is put on the
    // timer, which keeps the loop going.
    central_file_sync_thread.reset();
    if (central_file_sync_pending) {
        central_file_sync_pending = false;
        // Starts from the event loop once this callback has returned; with `this` as context, Qt
        // drops the call if the object is destroyed before.
        QTimer::singleShot(0, this, [this] { start_central_file_sync(); });
        return;
    }
    schedule_central_file_sync(5000);
}

// Saves the protocol state directly in this thread on each call, then requests the workbook only
// if its signature has changed. Nothing happens without an imported file or with an empty start
// list.
void EventFiles::save_protocol_state_now()
{
    auto& shared = m_round.state();
    if (shared.imported_file.isEmpty() || m_competition.startlist.empty())
        return;
    nlohmann::json setup =
        shared.protocol_setup_cache.is_object() ? shared.protocol_setup_cache : nlohmann::json::object();
    // Course data overrides cached values of the same key: a cache of {"a":1,"b":2} and course
    // data {"b":3} give {"a":1,"b":3}. It is held in a named variable because items() refers to
    // the object it iterates.
    const nlohmann::json course = m_view.course_data_state().to_json();
    for (const auto& [key, value] : course.items())
        setup[key] = value;
    try {
        const competition::ProtocolStore store(m_data_dir, m_clock);
        store.save_protocol_state(fs::path(shared.imported_file.toStdString()), m_competition.startlist,
                                  setup);
        const auto finished =
            std::count_if(m_competition.startlist.begin(), m_competition.startlist.end(),
                          [](const models::RiderPtr& rider) { return rider && rider_has_result(*rider); });
        app::update_diagnostic_context("protocol",
                                       {{"state", "saved"},
                                        {"event_id", m_view.event_id().value_or(QString()).toStdString()},
                                        {"competition_id", shared.current_competition_id.toStdString()},
                                        {"class_name", m_view.class_name().toStdString()},
                                        {"rider_count", m_competition.startlist.size()},
                                        {"finished_count", finished},
                                        {"result_mode", std::string(m_rule_engine.mode())}});
        if (protocol_excel_file.empty())
            return;
        const std::string signature = persistence_signature("protocol", setup);
        if (persistence_is_current(protocol_excel_file, signature))
            return;
        schedule_protocol_excel_export(protocol_excel_file, m_competition.startlist,
                                       m_view.class_name().toStdString(),
                                       rule_display_text(m_competition).toStdString(), setup, signature);
    } catch (const fs::filesystem_error& error) {
        m_view.set_status(
            QStringLiteral("Jegyzőkönyv mentési hiba: %1").arg(QString::fromUtf8(error.what())));
    }
}

// Keeps at most one protocol job running and one request waiting, the newest replacing an older
// one. True means the write was submitted or waits behind the running one. While closing, no
// protocol workbook is written, unlike the result workbooks.
bool EventFiles::schedule_protocol_excel_export(const fs::path& path, const models::RiderList& riders,
                                                const std::string& class_name, const std::string& rule_text,
                                                const nlohmann::json& setup, const std::string& signature)
{
    if (m_view.closing())
        return false;
    ProtocolExcelExportRequest request{
        path, models::deep_copy_riders(riders), class_name, rule_text, setup, signature};
    // Tested before the signature, because a running write can still replace the file's content:
    // if state A is on record, B is being written and the data returns to A, then A has to be
    // written again after B.
    if (m_tasks.is_running("protocol_excel_save")) {
        protocol_excel_export_pending = std::move(request);
        return true;
    }
    if (persistence_is_current(path, signature))
        return false;
    // This request is newer than one left waiting, which would otherwise be written after it.
    protocol_excel_export_pending.reset();
    const ProtocolWorkbookWriter writer = m_protocol_writer;
    const auto handle = m_tasks.submit(
        "protocol_excel_save",
        [request, writer] {
            if (writer) {
                writer(request);
                return nlohmann::json{{"path", request.path.string()}, {"signature", request.signature}};
            }
            return perform_protocol_excel_export(request.path, request.riders, request.class_name,
                                                 request.rule_text, request.setup, request.signature);
        },
        false, app::SuccessCallback<nlohmann::json>([this](nlohmann::json result) {
            protocol_excel_export_succeeded(result);
        }),
        [this](const std::string& error) { protocol_excel_export_failed(QString::fromStdString(error)); },
        [this] { protocol_excel_export_finished(); }, false);
    if (!handle) {
        protocol_excel_export_pending = std::move(request);
        return false;
    }
    return true;
}

void EventFiles::protocol_excel_export_succeeded(const nlohmann::json& result)
{
    remember_persistence(fs::path(result.value("path", std::string())),
                         result.value("signature", std::string()));
}

void EventFiles::protocol_excel_export_failed(const QString& error)
{
    m_view.set_status(QStringLiteral("Jegyzőkönyv Excel-mentési hiba: %1").arg(error));
    app::log_activity("Excel", "Jegyzőkönyv háttérmentési hiba", error.toStdString(), "error");
}

void EventFiles::protocol_excel_export_finished()
{
    if (!protocol_excel_export_pending)
        return;
    ProtocolExcelExportRequest request = std::move(*protocol_excel_export_pending);
    protocol_excel_export_pending.reset();
    // Deferred to the event loop so that this callback ends first. schedule_protocol_excel_export
    // checks closing and the signature again, so a request that has become redundant is dropped.
    QTimer::singleShot(0, this, [this, request = std::move(request)] {
        schedule_protocol_excel_export(request.path, request.riders, request.class_name, request.rule_text,
                                       request.setup, request.signature);
    });
}

} // namespace vyx::gui::event_session
