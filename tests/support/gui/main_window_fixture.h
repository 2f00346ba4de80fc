#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QTest>

#include "app/activity_log.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "app/tls_context.h"
#include "common/errors.h"
#include "common/files.h"
#include "gui/look/scripted_prompter.h"
#include "gui/main_window/main_window.h"
#include "http/response.h"
#include "loopback_server.h"
#include "portal/event_catalog.h"
#include "portal/event_sources.h"
#include "../pty_receiver.h"
#include "recording_main_window_services.h"
#include "temp_dir.h"

namespace vyx::test
{

// A stand-in for the portal import: the event's saved competition list, no start list, no traffic.
inline gui::main_window::EventImportResult
offline_portal_import(const std::filesystem::path& data_dir, const std::string& event_url,
                      const std::optional<std::string>&, const std::optional<net::client::SyncConfig>&, bool)
{
    gui::main_window::EventImportResult result;
    const auto event_id = portal::event_id_from_url(event_url);
    if (!event_id)
        throw UserError("A linkből nem olvasható ki az eventId.");
    result.event.event_id = *event_id;
    result.event.competitions = portal::load_cached_event_catalog(data_dir, *event_id);
    return result;
}

// A main window in a temporary data folder: a recording outward half, a scripted prompter, one screen of
// 1920 x 1080, an in-memory secret store and a local release service, so that nothing reaches the
// network or a real dialog.
class MainWindowFixture : public TempDataDirTest
{
protected:
    using json = nlohmann::json;
    using MainWindow = gui::main_window::MainWindow;
    using MainWindowDeps = gui::main_window::MainWindowDeps;
    using StartupContext = gui::main_window::StartupContext;

protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        std::filesystem::create_directories(data_dir() / "logs");
        app::set_activity_log_paths(app::ActivityLogPaths{data_dir() / "logs" / "activity-log.jsonl",
                                                          data_dir() / "fallback-activity-log.jsonl"});
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        fake = std::make_shared<RecordingMainWindowServices>();
        // The window's own update check asks this release service, never the internet.
        releases.router().get("/api/updates/latest", [](const http::Request&) {
            return http::json_response(json{{"available", false}, {"latest_version", nullptr}});
        });
        const auto pem = common::read_file(releases.ca_file());
        ASSERT_TRUE(pem && app::add_test_certificate_authority(*pem));
        releases.start();
    }
    void TearDown() override
    {
        window.reset();
        app::set_activity_log_paths(std::nullopt);
        TempDataDirTest::TearDown();
    }

    MainWindowDeps deps()
    {
        MainWindowDeps d;
        d.settings = settings.get();
        d.secrets = &secrets;
        d.prompter = &prompter;
        d.screens = &screens;
        d.gateway_parts.list_ports = [this] {
            std::vector<hardware::SerialPortInfo> ports;
            if (receiver)
                ports.push_back(receiver->port());
            return ports;
        };
        d.dialog_runner = [](QDialog&) { return 0; };
        // The federation portal is never reached: the import answers with the event's saved competitions.
        d.event_import = offline_portal_import;
        // No test searches the real network for a venue server (broadcasts, the rendezvous on the internet).
        d.startup_context_job = [](net::client::SyncConfig) -> StartupContext {
            throw UserError("A központi szerver nem érhető el.");
        };
        d.services = RecordingMainWindowServices::install(fake);
        d.data_dir = data_dir();
        d.update_service_url = releases.url("");
        return d;
    }

    MainWindow& build(std::optional<portal::EventCatalogItem> event = std::nullopt,
                      std::optional<MainWindowDeps> custom = std::nullopt)
    {
        window = std::make_unique<MainWindow>(std::move(event), custom ? std::move(*custom) : deps());
        return *window;
    }

    static portal::EventCatalogItem event_item(const std::string& id)
    {
        portal::EventCatalogItem item;
        item.id = id;
        item.source = "dijugratas";
        item.name = "Tavaszi díjugrató verseny";
        return item;
    }

    void write_catalog(const std::string& event_id)
    {
        const json competitions = json::array({
            {{"id", "501"},
             {"title", "A1 100 cm Hiba-idő"},
             {"day", "Péntek"},
             {"start_time", "09:00:00"},
             {"end_time", "11:00"},
             {"starts", 40},
             {"event_name", "Tavaszi díjugrató verseny"},
             {"venue", "Kavró lovaspálya"}},
            {{"id", "502"},
             {"title", "A2 110 cm"},
             {"day", "Péntek"},
             {"start_time", "9:30"},
             {"starts", 25}},
            {{"id", "503"},
             {"title", "Nagydíj 130 cm"},
             {"day", "Szombat"},
             {"start_time", "14:00"},
             {"state", 4}},
        });
        portal::save_cached_event_catalog(data_dir(), event_id, competitions);
    }

    // Runs the event loop until the window's result workbook writes, the running one and those waiting
    // for it, have ended and told the window.
    static bool wait_for_result_workbooks(MainWindow& w)
    {
        return QTest::qWaitFor(
            [&] {
                return !w.background_tasks->is_running(gui::event_session::RESULT_EXCEL_JOB) &&
                       w.session().files().result_excel_export_pending.empty();
            },
            30000);
    }

    std::vector<app::ActivityEntry> journal() const { return app::read_activities(); }
    bool journalled(const std::string& action) const
    {
        for (const auto& entry : journal()) {
            if (entry.action == action)
                return true;
        }
        return false;
    }

    app::MemorySecretStore secrets;
    gui::look::ScriptedPrompter prompter;
    gui::look::FixedScreenProvider screens{
        {gui::look::ScreenInfo{"screen-0", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true}}};
    std::unique_ptr<app::SettingsStore> settings;
    std::shared_ptr<RecordingMainWindowServices> fake;
    // The LoRa receiver the window's port search finds; none when null.
    const PtyReceiver* receiver = nullptr;
    std::unique_ptr<MainWindow> window;
    TlsLoopbackServer releases;
};

} // namespace vyx::test
