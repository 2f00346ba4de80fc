#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QDialog>

#include "../../support/venue_server.h"
#include "common/clock.h"
#include "competition/protocol_roster.h"
#include "gui/venue_link/live_mirroring.h"
#include "gui/main_window/main_window.h"
#include "gui/venue_link/protocol_lock_client.h"
#include "main_window_fixture.h"
#include "models/rider.h"
#include "net/client/kavro_sync_client.h"
#include "net/client/sync_config.h"
#include "timer/live_timer.h"

namespace vyx::test
{

// Desktops of one venue on the real venue server: each its own settings (client id, role), the real
// protocol lease client and mirroring, and the recorder for the rest of its outward half. The documents
// they publish are built the way the live state builds its protocol part: rows while unsent, on the
// server version this machine knows for the class.
class VenueMachinesFixture : public MainWindowFixture
{
protected:
    using json = nlohmann::json;
    using MainWindow = gui::main_window::MainWindow;

    static constexpr const char* EVENT = "77";
    static constexpr const char* CLASS_ID = "501";
    static constexpr const char* CLASS_NAME = "A1 100 cm";

    struct Machine
    {
        std::unique_ptr<app::SettingsStore> settings;
        std::shared_ptr<RecordingMainWindowServices> fake;
        std::shared_ptr<gui::venue_link::VenueProtocolLockClient> lock;
        std::shared_ptr<gui::venue_link::VenueLiveMirroring> mirroring;
        std::unique_ptr<MainWindow> window;
        // The base version of every document with rows it built.
        std::vector<long long> bases;
        // The final saves' results the publishing was told.
        std::vector<json> publish_results;
        std::function<int(QDialog&)> runner;
    };

    void SetUp() override
    {
        MainWindowFixture::SetUp();
        secrets.write(net::client::VENUE_KEY_SECRET, VENUE_KEY);
        venue = std::make_unique<VenueServer>(venue_folder.path());
    }
    void TearDown() override
    {
        machines.clear();
        MainWindowFixture::TearDown();
    }

    static models::RiderList riders(double first_time = 0.0)
    {
        models::RiderPtr first = models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Klub", "");
        models::RiderPtr second = models::make_rider(2, "L-2", "Szűcs Erzsébet", "H-2", "Főnix", "Klub", "");
        if (first_time > 0.0) {
            first->time = first_time;
            first->status = "FINISHED";
        }
        return {first, second};
    }
    static json rows_of(const models::RiderList& list) { return json(competition::make_protocol_rows(list)); }
    // Rows as compared after a mirroring: the ranks are the dashboard's own.
    static json unranked(json rows)
    {
        for (auto& row : rows)
            row["values"].erase("rank");
        return rows;
    }

    // A desktop with the event and class open and two riders; its timers are left to the test.
    Machine& machine(const std::string& client_id, const std::string& role,
                     const std::string& server_url = {})
    {
        auto made = std::make_unique<Machine>();
        Machine* m = made.get();
        m->settings = std::make_unique<app::SettingsStore>(data_dir() / ("settings-" + client_id + ".ini"));
        m->settings->set_value("network/server_url",
                               QString::fromStdString(server_url.empty() ? venue->url() : server_url));
        m->settings->set_value("network/client_id", QString::fromStdString(client_id));
        m->settings->set_value("network/role", QString::fromStdString(role));
        // A public web that refuses at once: nothing leaves the machine.
        m->settings->set_value("network/public_web_url", QStringLiteral("http://127.0.0.1:1"));
        m->fake = std::make_shared<RecordingMainWindowServices>();
        m->lock = std::make_shared<gui::venue_link::VenueProtocolLockClient>();
        m->lock->live_publish_succeeded = [m](const json& result) { m->publish_results.push_back(result); };
        m->mirroring = std::make_shared<gui::venue_link::VenueLiveMirroring>();
        MainWindowDeps d = deps();
        d.settings = m->settings.get();
        d.services = RecordingMainWindowServices::install(m->fake);
        d.services.protocol_lock = m->lock;
        d.services.mirroring = m->mirroring;
        d.dialog_runner = [m](QDialog& dialog) { return m->runner ? m->runner(dialog) : 0; };
        d.clock = &fake_clock;
        m->window = std::make_unique<MainWindow>(std::nullopt, std::move(d));
        MainWindow& w = *m->window;
        w.timers.server_observer_timer->stop();
        w.timers.live_publish_timer->stop();
        w.session().current_event_id = QString::fromLatin1(EVENT);
        w.session().current_class_name = QString::fromLatin1(CLASS_NAME);
        w.session().pending_event_competition_id = QString::fromLatin1(CLASS_ID);
        w.session().round().state().imported_file = QString::fromStdString(
            (data_dir() / "events" / EVENT / "startlists" / ("competition-501-" + client_id + ".xlsx"))
                .string());
        w.competition.load_startlist(riders());
        m->fake->live_payload_answer = [m] { return std::optional<json>(document_of(*m)); };
        machines.push_back(std::move(made));
        return *m;
    }

    static json document_of(Machine& m)
    {
        MainWindow& w = *m.window;
        const auto& state = w.session().round().state();
        const std::string id = w.session().current_protocol_competition_id().toStdString();
        json document = {{"competition_id", id},
                         {"competition", w.session().current_class_name.toStdString()},
                         {"protocol_session_active", w.session().round().session_active}};
        if (state.protocol_sync_dirty) {
            const long long base = state.protocol_snapshot_competition_id.toStdString() == id
                                       ? state.protocol_snapshot_version
                                       : 0;
            document["protocol_rows"] = rows_of(w.competition.startlist);
            document["protocol_edit_revision"] = state.protocol_edit_revision;
            document["protocol_base_version"] = base;
            m.bases.push_back(base);
        }
        return document;
    }

    net::client::SyncConfig config_of(const std::string& client_id, const std::string& role = "tower") const
    {
        net::client::SyncConfig config;
        config.server_url = venue->url();
        config.client_id = client_id;
        config.role = role;
        config.venue_key = VENUE_KEY;
        return config;
    }

    // Another machine's protocol session: the lease, `changes` versions of its rows after version `from`
    // (the first rider's time 60 plus the version), each on the version before, then the lease given back.
    // Answers the last write.
    json write_rows_as(const std::string& client_id, int changes, long long revision, long long from = 0)
    {
        net::client::KavroSyncClient client(config_of(client_id));
        EXPECT_EQ(client.acquire_protocol_lock(EVENT, CLASS_ID).value("granted", false), true);
        json answer;
        for (int change = 1; change <= changes; ++change) {
            const json document = {{"competition_id", CLASS_ID},
                                   {"competition", CLASS_NAME},
                                   {"protocol_rows", rows_of(riders(60.0 + from + change))},
                                   {"protocol_edit_revision", revision},
                                   {"protocol_base_version", from + change - 1}};
            answer = client.publish_live_state(EVENT, document);
        }
        client.release_protocol_lock(EVENT, CLASS_ID);
        return answer;
    }

    json stored_state() { return net::client::KavroSyncClient(config_of("figyelo")).live_state(EVENT); }

    std::vector<std::string> prompts(gui::look::PromptKind kind) const
    {
        std::vector<std::string> texts;
        for (const auto& call : prompter.calls_of(kind))
            texts.push_back(call.title.toStdString() + " / " + call.text.toStdString());
        return texts;
    }

    common::FakeClock fake_clock;
    TempDir venue_folder;
    std::unique_ptr<VenueServer> venue;
    std::vector<std::unique_ptr<Machine>> machines;
};

} // namespace vyx::test
