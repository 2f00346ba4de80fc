// The protocol document of the loaded start list and the protocol workbook written in the background.
#include <QTimer>

#include "app/activity_log.h"
#include "app/crash_reporter.h"
#include "competition/protocol_document.h"
#include "gui/main_window/dashboard_rows.h"
#include "gui/main_window/main_window.h"

namespace vyx::gui::main_window
{

namespace fs = std::filesystem;

// Merges the cached setup with the course fields, stores it with the start list, then queues the
// workbook if its signature is not yet remembered for that file. Without an imported file or any
// riders it does nothing, as the stored state is tied to that file's path.
void MainWindow::save_protocol_state_now()
{
    auto& shared = session().round().state();
    if (shared.imported_file.isEmpty() || competition.startlist.empty())
        return;
    // A cache that holds an array, text or number would throw at the keyed writes below, so an
    // empty object stands in. This is a copy: the course fields do not enter the cache.
    nlohmann::json setup =
        shared.protocol_setup_cache.is_object() ? shared.protocol_setup_cache : nlohmann::json::object();
    // The loop needs this named object, since items() only refers to the JSON and a temporary
    // would be gone while it runs. Course values replace setup values of the same key.
    const nlohmann::json course = course_data_state().to_json();
    for (const auto& [key, value] : course.items())
        setup[key] = value;
    try {
        const competition::ProtocolStore store(data_dir(), clock);
        store.save_protocol_state(fs::path(shared.imported_file.toStdString()), competition.startlist, setup);
        const auto finished =
            std::count_if(competition.startlist.begin(), competition.startlist.end(),
                          [](const models::RiderPtr& rider) { return rider && rider_has_result(*rider); });
        app::update_diagnostic_context(
            "protocol", {{"state", "saved"},
                         {"event_id", session().current_event_id.value_or(QString()).toStdString()},
                         {"competition_id", shared.current_competition_id.toStdString()},
                         {"class_name", session().current_class_name.toStdString()},
                         {"rider_count", competition.startlist.size()},
                         {"finished_count", finished},
                         {"result_mode", std::string(rule_engine.mode())}});
        // The workbook is optional; the state has already been stored at this point.
        if (protocol_excel_file.empty())
            return;
        const std::string signature = persistence_signature("protocol", setup);
        if (persistence_is_current(protocol_excel_file, signature))
            return;
        schedule_protocol_excel_export(protocol_excel_file, competition.startlist,
                                       session().current_class_name.toStdString(),
                                       current_rule_display_text().toStdString(), setup, signature);
    } catch (const fs::filesystem_error& error) {
        set_status(QStringLiteral("Jegyzőkönyv mentési hiba: %1").arg(QString::fromUtf8(error.what())));
    }
}

// Returns true when the export has started or waits behind a running one, and false when the
// window is closing, the file is current or the dispatcher takes no task.
bool MainWindow::schedule_protocol_excel_export(const fs::path& path, const models::RiderList& riders,
                                                const std::string& class_name, const std::string& rule_text,
                                                const nlohmann::json& setup, const std::string& signature)
{
    if (_closing)
        return false;
    // The worker reads the riders while the window goes on editing them, so it gets its own deep
    // copies.
    ProtocolExcelExportRequest request{
        path, models::deep_copy_riders(riders), class_name, rule_text, setup, signature};
    // The slot holds one request and a newer one replaces it. Three saves during a running export
    // therefore lead to one further workbook, that of the third.
    if (background_tasks->is_running("protocol_excel_save")) {
        protocol_excel_export_pending = std::move(request);
        return true;
    }
    // Asked again here because a request that waited may match what the export before it has just
    // written.
    if (persistence_is_current(path, signature))
        return false;
    // A request left from earlier is older than this one and must not overwrite its workbook
    // later.
    protocol_excel_export_pending.reset();
    const ProtocolWorkbookWriter writer = m_deps.protocol_workbook_writer;
    const auto handle = background_tasks->submit(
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
    // The task captured a copy of the request, so the original is still whole and can be kept in
    // the slot.
    if (!handle) {
        protocol_excel_export_pending = std::move(request);
        return false;
    }
    return true;
}

void MainWindow::protocol_excel_export_succeeded(const nlohmann::json& result)
{
    // Remembered on success alone, so a failed export is tried again at the next save. Path and
    // signature come from the task, because the window's own file may have changed meanwhile.
    remember_persistence(fs::path(result.value("path", std::string())),
                         result.value("signature", std::string()));
}

void MainWindow::protocol_excel_export_failed(const QString& error)
{
    set_status(QStringLiteral("Jegyzőkönyv Excel-mentési hiba: %1").arg(error));
    app::log_activity("Excel", "Jegyzőkönyv háttérmentési hiba", error.toStdString(), "error");
}

void MainWindow::protocol_excel_export_finished()
{
    if (!protocol_excel_export_pending)
        return;
    // Moving out of an optional leaves it engaged, hence the reset that follows.
    ProtocolExcelExportRequest request = std::move(*protocol_excel_export_pending);
    protocol_excel_export_pending.reset();
    // The zero delay lets this callback return before the next export is submitted, and with the
    // window as context the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this, request = std::move(request)] {
        schedule_protocol_excel_export(request.path, request.riders, request.class_name, request.rule_text,
                                       request.setup, request.signature);
    });
}

} // namespace vyx::gui::main_window
