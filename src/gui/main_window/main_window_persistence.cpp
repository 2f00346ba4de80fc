// The competition's named workbooks and the event-file synchronisation loop with the venue server.
#include <system_error>

#include <QCheckBox>
#include <QTimer>

#include "app/activity_log.h"
#include "app/paths.h"
#include "common/safe_names.h"
#include "excel/result_workbook.h"
#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_jobs.h"
#include "gui/main_window/startlist_loading.h"
#include "net/client/central_file_sync.h"

namespace vyx::gui::main_window
{

namespace fs = std::filesystem;

namespace
{

bool is_permission_error(const std::exception& error)
{
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    return system && (system->code() == std::errc::permission_denied ||
                      system->code() == std::errc::operation_not_permitted);
}

} // namespace

void MainWindow::configure_named_excel_outputs(const fs::path& source_file)
{
    std::string stem;
    if (!current_class_name.trimmed().isEmpty())
        stem =
            competition_file_stem(current_class_name.toStdString(), {},
                                  round().state().current_competition_id.toStdString(), online_competitions);
    else if (!source_file.empty())
        stem = common::safe_competition_filename(source_file.stem().string());
    else
        stem = "versenyszam";
    const std::optional<std::string> key =
        current_event_id ? std::optional<std::string>(current_event_id->toStdString()) : std::nullopt;
    const fs::path protocols = app::protocols_dir(key);
    const fs::path results = app::results_dir(key);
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
    while (!text.isEmpty() && (text.front() == u' ' || text.front() == u'-'))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'-'))
        text.chop(1);
    return text;
}

std::string MainWindow::persistence_signature(std::string_view purpose,
                                              const std::optional<nlohmann::json>& setup) const
{
    const bool result_rows = purpose == "results" || purpose == "loaded-results";
    return main_window::persistence_signature(purpose, rule_engine.mode(), competition.jump_off_active,
                                              current_class_name.toStdString(), setup,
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

void MainWindow::save_named_result_excel_now()
{
    const QString& loaded = round().state().imported_file;
    if (named_result_excel_file.empty() || loaded.isEmpty() || competition.startlist.empty())
        return;
    const std::string signature = persistence_signature("results");
    if (persistence_is_current(named_result_excel_file, signature))
        return;
    try {
        if (m_deps.result_workbook_writer)
            m_deps.result_workbook_writer(loaded.toStdString(), named_result_excel_file, result_riders(),
                                          &rule_engine, competition.jump_off_active);
        else
            excel::export_results(loaded.toStdString(), named_result_excel_file, result_riders(),
                                  &rule_engine, competition.jump_off_active);
        // The export places the riders: the record holds the ranks the file now shows.
        remember_persistence(named_result_excel_file, persistence_signature("results"));
    } catch (const std::exception& error) {
        if (is_permission_error(error))
            set_status(QStringLiteral("Eredmény Excel nem menthető, valószínűleg meg van nyitva: %1")
                           .arg(QString::fromStdString(named_result_excel_file.filename().string())));
        else
            set_status(
                QStringLiteral("Eredmény Excel mentési hiba: %1").arg(QString::fromUtf8(error.what())));
    }
}

void MainWindow::save_online_excel_now()
{
    save_protocol_state_now();
    save_named_result_excel_now();
    schedule_central_file_sync();
    auto_excel_export_enabled = online_excel_checkbox && online_excel_checkbox->isChecked();
    const QString& loaded = round().state().imported_file;
    if (!auto_excel_export_enabled || loaded.isEmpty() || competition.startlist.empty())
        return;
    if (auto_excel_export_timer)
        auto_excel_export_timer->stop();
    // After an online load the named workbook is the loaded one and is already written.
    if (!same_workbook_path(named_result_excel_file, fs::path(loaded.toStdString())))
        auto_export_results_to_loaded_excel();
}

void MainWindow::auto_export_results_to_loaded_excel()
{
    const fs::path loaded = round().state().imported_file.toStdString();
    std::error_code exists_error;
    if (loaded.empty() || !auto_excel_export_enabled || !fs::exists(loaded, exists_error))
        return;
    if (persistence_is_current(loaded, persistence_signature("loaded-results")))
        return;
    try {
        if (m_deps.result_workbook_writer)
            m_deps.result_workbook_writer(loaded, loaded, result_riders(), &rule_engine,
                                          competition.jump_off_active);
        else
            excel::export_results(loaded, loaded, result_riders(), &rule_engine, competition.jump_off_active);
        remember_persistence(loaded, persistence_signature("loaded-results"));
        set_status(QStringLiteral("Online Excel: mentve   ESP32: --   LoRa: --   LED fal: --   Mobil: --"));
        schedule_central_file_sync();
    } catch (const std::exception& error) {
        if (is_permission_error(error))
            set_status(
                QStringLiteral("Online Excel: nem menthető, a fájl valószínűleg meg van nyitva vagy zárolt"));
        else
            set_status(
                QStringLiteral("Online Excel: mentési hiba - %1").arg(QString::fromUtf8(error.what())));
    }
}

void MainWindow::online_excel_changed(int state)
{
    auto_excel_export_enabled = state != Qt::Unchecked;
    if (auto_excel_export_enabled)
        save_online_excel_now();
    else if (auto_excel_export_timer)
        auto_excel_export_timer->stop();
}

void MainWindow::schedule_auto_excel_export(int delay_ms)
{
    auto_excel_export_enabled = online_excel_checkbox && online_excel_checkbox->isChecked();
    if (auto_excel_export_enabled && !round().state().imported_file.isEmpty() &&
        !competition.startlist.empty() && auto_excel_export_timer)
        auto_excel_export_timer->start(std::max(0, delay_ms));
}

void MainWindow::schedule_central_file_sync(int delay_ms)
{
    if (!current_event_id || !central_file_sync_timer)
        return;
    central_file_sync_timer->start(std::max(0, delay_ms));
}

void MainWindow::start_central_file_sync()
{
    if (!current_event_id || _closing)
        return;
    if (central_file_sync_thread) {
        central_file_sync_pending = true;
        return;
    }
    central_file_sync_pending = false;
    const net::client::SyncConfig config = network_config();
    const std::string event_id = current_event_id->toStdString();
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
    app::log_activity("Hálózat", message.toStdString(), current_event_id.value_or(QString()).toStdString());
    schedule_central_file_sync(10000);
}

void MainWindow::central_file_sync_finished()
{
    central_file_sync_thread.reset();
    if (central_file_sync_pending) {
        central_file_sync_pending = false;
        QTimer::singleShot(0, this, [this] { start_central_file_sync(); });
        return;
    }
    schedule_central_file_sync(5000);
}

} // namespace vyx::gui::main_window
