#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <QObject>
#include <QString>

#include "app/background_task_dispatcher.h"
#include "common/clock.h"
#include "gui/event_session/course_data.h"
#include "gui/event_session/persistence.h"
#include "models/competition.h"
#include "models/rider.h"
#include "net/client/central_file_sync.h"
#include "net/client/sync_config.h"
#include "rules/rule_engine.h"

namespace vyx::gui::event_session
{

class JudgeRound;

// A protocol workbook export on its own copies, so the worker never touches the live riders.
struct ProtocolExcelExportRequest
{
    std::filesystem::path path;
    models::RiderList riders;
    std::string class_name;
    std::string rule_text;
    nlohmann::json setup;
    std::string signature;
};

// Writes the protocol workbook and gives {path, signature} to record.
nlohmann::json perform_protocol_excel_export(const std::filesystem::path& path, models::RiderList riders,
                                             const std::string& class_name, const std::string& rule_text,
                                             const nlohmann::json& setup, const std::string& signature);

// One pass of the event's file synchronisation with the venue server; an empty event id does nothing.
net::client::FileSyncCounts perform_central_file_sync(const net::client::SyncConfig& config,
                                                      const std::string& event_id);

// The key of the result workbook writes: one runs at a time.
inline constexpr const char* RESULT_EXCEL_JOB = "result_excel_save";

// A result workbook export on its own copies, taken when the save was asked for: a competition loaded
// meanwhile never reaches the file, and the worker never touches the live riders or rules.
struct ResultExcelExportRequest
{
    std::string purpose; // "results" (the named workbook) or "loaded-results" (the write-back)
    std::filesystem::path template_file;
    std::filesystem::path path;
    models::RiderList riders; // ranked already, as the file will show them
    rules::RuleEngine rule_engine;
    bool jump_off_active = false;
    std::string signature; // of the content above
};

// How a result workbook export ended. A written file's stamp is taken right after the write.
struct ResultExcelExportOutcome
{
    bool written = false;
    bool permission_denied = false;
    std::string error;
    std::optional<FileStamp> stamp;
};

// Writes a result workbook from a template (the loaded workbook) with the rows, the rule and the jump-off
// state.
using ResultWorkbookWriter = std::function<void(
    const std::filesystem::path& template_file, const std::filesystem::path& target,
    const models::RiderList& riders, const rules::RuleEngine* engine, bool jump_off_active)>;

// Writes the protocol workbook of a request (a worker thread).
using ProtocolWorkbookWriter = std::function<void(const ProtocolExcelExportRequest& request)>;

// The competition's rule as its code and profile name, without leading or trailing dashes and blanks.
QString rule_display_text(const models::Competition& competition);

// What the event's files read of the open event and show on the window. Every member has a silent
// default, so the files are saved in a test without any of them.
class EventFilesView
{
public:
    virtual ~EventFilesView() = default;

    // The open event and competition.
    virtual std::optional<QString> event_id() const { return std::nullopt; }
    virtual QString class_name() const { return {}; }
    // The file stem of the open competition's outputs: its class name, with its id when another
    // competition of the event has the same name.
    virtual std::string competition_file_stem() const { return class_name().toStdString(); }
    // The rows the results view ranks.
    virtual models::RiderList result_riders() const { return {}; }
    // Both course cards, saved with the protocol document.
    virtual CourseDataState course_data_state() const { return {}; }
    // The machine's network settings for the file synchronisation.
    virtual net::client::SyncConfig network_config() const { return {}; }
    // The window is closing: nothing new is started on a worker.
    virtual bool closing() const { return false; }

    // The "Online Excel" box: the results are written back into the loaded workbook.
    virtual bool online_excel_checked() const { return false; }
    virtual void set_status(const QString& text) { (void)text; }
    // The single-shot timers of the write-back and of the file synchronisation; nothing without them.
    virtual void start_auto_export_timer(int delay_ms) { (void)delay_ms; }
    virtual void stop_auto_export_timer() {}
    virtual void start_file_sync_timer(int delay_ms) { (void)delay_ms; }
};

// The open competition's files: the named result workbook and the write-back into the loaded one, the
// protocol document with its workbook, each written only when its content or its file changed since the
// last write, and the event's file synchronisation loop with the venue server.
class EventFiles : public QObject
{
public:
    EventFiles(EventFilesView& view, JudgeRound& round, app::BackgroundTaskDispatcher& tasks,
               const common::Clock& clock, std::filesystem::path data_dir,
               ResultWorkbookWriter result_writer = {}, ProtocolWorkbookWriter protocol_writer = {});
    ~EventFiles() override;

    // The protocol and result workbook names of the loaded competition, their folders made.
    void configure_named_excel_outputs(const std::filesystem::path& source_file);
    void save_named_result_excel_now();
    // The digest of what a workbook of the purpose would hold now ("results" and "loaded-results" from
    // the rows the results view ranks, "protocol" from the start list).
    std::string persistence_signature(std::string_view purpose,
                                      const std::optional<nlohmann::json>& setup = std::nullopt) const;
    bool persistence_is_current(const std::filesystem::path& file, const std::string& signature) const;
    void remember_persistence(const std::filesystem::path& file, const std::string& signature);
    void schedule_auto_excel_export(int delay_ms = 0);
    void schedule_central_file_sync(int delay_ms = 1200);
    void start_central_file_sync();
    void central_file_sync_failed(const QString& error);
    void central_file_sync_finished();

    // The common save every result change reaches: the protocol document, the named result workbook, the
    // file synchronisation and, with "Online Excel", the write-back into the loaded workbook.
    void save_online_excel_now();
    // Writes the results back into the loaded workbook when they changed since its last write.
    void auto_export_results_to_loaded_excel();
    void online_excel_changed(int state);
    // The start list's protocol document with the setup and course, then its workbook in the background
    // when that would change.
    void save_protocol_state_now();
    // One export runs at a time; of the requests made meanwhile only the newest waits. False when nothing
    // was started or queued.
    bool schedule_protocol_excel_export(const std::filesystem::path& path, const models::RiderList& riders,
                                        const std::string& class_name, const std::string& rule_text,
                                        const nlohmann::json& setup, const std::string& signature);
    void protocol_excel_export_succeeded(const nlohmann::json& result);
    void protocol_excel_export_failed(const QString& error);
    void protocol_excel_export_finished();
    // Ranks the result rows as the workbook will show them and writes the workbook of the purpose in the
    // background on copies taken now. One write runs at a time; meanwhile each workbook keeps only its
    // newest request, in the order they were asked for.
    void schedule_result_excel_export(const std::string& purpose, const std::filesystem::path& template_file,
                                      const std::filesystem::path& path);
    void start_result_excel_export(ResultExcelExportRequest request);
    void result_excel_export_ended(const std::string& purpose, const std::filesystem::path& path,
                                   const std::string& signature, const ResultExcelExportOutcome& outcome);
    void result_excel_export_finished();
    // Waits for the running write and writes the waiting ones here: before the window closes, or before a
    // file they write is replaced or removed.
    void finish_result_excel_exports();
    // A result workbook write of the file is running or waiting.
    bool result_excel_export_writes(const std::filesystem::path& path) const;

    // The two named outputs of the loaded competition.
    std::filesystem::path protocol_excel_file;
    std::filesystem::path named_result_excel_file;
    bool auto_excel_export_enabled = false;
    // The newest protocol workbook export waiting for the running one.
    std::optional<ProtocolExcelExportRequest> protocol_excel_export_pending;
    // Result workbook writes asked for while one runs: the newest of each workbook, in asking order.
    std::vector<ResultExcelExportRequest> result_excel_export_pending;
    // The running result workbook write: its file, and ready once it has ended, whether or not its
    // callbacks have run.
    std::optional<std::filesystem::path> result_excel_export_running;
    std::shared_future<void> result_excel_export_done;
    // Content signatures and file stamps of the last successful writes, by resolved workbook path.
    PersistenceRecords persistence_signatures;
    // The event-file synchronisation with the venue server: the running job and one pending run.
    std::optional<app::BackgroundTaskHandle> central_file_sync_thread;
    bool central_file_sync_pending = false;

private:
    EventFilesView& m_view;
    JudgeRound& m_round;
    models::Competition& m_competition;
    rules::RuleEngine& m_rule_engine;
    app::BackgroundTaskDispatcher& m_tasks;
    const common::Clock& m_clock;
    std::filesystem::path m_data_dir;
    ResultWorkbookWriter m_result_writer;
    ProtocolWorkbookWriter m_protocol_writer;
};

} // namespace vyx::gui::event_session
