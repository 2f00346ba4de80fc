// The session comes to its event without a main window: a recording view stands where the window's status
// line, role badge and load button would be.
#include <algorithm>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include "../../support/temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "common/clock.h"
#include "common/errors.h"
#include "gui/event_session/event_session.h"
#include "gui/look/scripted_prompter.h"

namespace vyx::gui::event_session
{
namespace
{

using json = nlohmann::json;

// What the window would show, in the order the session asked.
class OpeningView final : public SessionView
{
public:
    // All callbacks write to this one list, so a test can compare the order of different kinds of
    // call. The prefixes are part of what the tests compare.
    std::vector<QString> log;
    // Given back by network_config(). A test that needs a role or a server address has to fill it
    // before the session asks.
    net::client::SyncConfig config;

    void show_status(const QString& text) override { log.push_back(QStringLiteral("status: ") + text); }
    net::client::SyncConfig network_config() override { return config; }
    void show_event_id(const QString& event_id) override { log.push_back(QStringLiteral("id: ") + event_id); }
    void enable_event_choice(bool enabled) override
    {
        // The bool goes through arg() as a number, so the log holds 0 or 1, and the tests look for
        // "choice enabled: 0".
        log.push_back(QStringLiteral("choice enabled: %1").arg(enabled));
    }
    void network_role_applied(const std::string& role, const std::string& address) override
    {
        log.push_back(
            QStringLiteral("role: %1 %2").arg(QString::fromStdString(role), QString::fromStdString(address)));
    }
    void event_connection_reset() override { log.push_back(QStringLiteral("connection reset")); }
    void prefetch_payments(const std::string& event_id) override
    {
        log.push_back(QStringLiteral("prefetch: ") + QString::fromStdString(event_id));
    }
};

// Stands for a machine on which the local server cannot start. The text thrown here comes back as
// the second line of the warning, so the two have to match.
class FailingLocalServices final : public LocalServices
{
public:
    void ensure_local_services() override { throw UserError("A helyi szerver nem indítható."); }
};

// Builds a session over real settings in a temporary data directory, with an import that throws.
// The members handed to the session are declared before it and so outlive it, even if TearDown()
// were to stop early.
class EventOpeningTest : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        // Goes first, since the settings file and the session's data directory are both taken from
        // data_dir() below.
        TempDataDirTest::SetUp();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        session = std::make_unique<EventSession>(common::SystemClock::instance(), prompter, tasks, *settings);
        session->set_data_dir(data_dir());
        session->set_view(&view);
        // No portal: every import fails at once.
        session->set_import([](const std::filesystem::path&, const std::string&,
                               const std::optional<std::string>&,
                               const std::optional<net::client::SyncConfig>&,
                               bool) -> EventImportResult { throw UserError("A portál nem érhető el."); },
                            {});
    }
    void TearDown() override
    {
        // Opening an event may start a refresh on a thread, and the session must not be destroyed
        // while that runs. qWaitFor() keeps the event loop turning, so the end of the thread can
        // be noticed. EXPECT rather than ASSERT lets the two steps below run even after a timeout
        // of 30 s.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !session->event_refresh_thread; }, 30000));
        // Destroyed before the base class tears down, because the session was given the data
        // directory.
        session.reset();
        TempDataDirTest::TearDown();
    }
    QString setting(const char* key) const { return settings->text(QString::fromLatin1(key)); }

    look::ScriptedPrompter prompter;
    app::BackgroundTaskDispatcher tasks;
    std::unique_ptr<app::SettingsStore> settings;
    OpeningView view;
    std::unique_ptr<EventSession> session;
};

// An id has to be digits once the blanks around it are gone: " 4321 " opens as 4321, while
// "../4321" is refused. The id names a folder under the event storage, so a path in its place
// would lead elsewhere.
TEST_F(EventOpeningTest, OpensADigitIdAndRemembersItButNeverAPath)
{
    ASSERT_TRUE(session->open_event(QStringLiteral(" 4321 "), QStringLiteral("702"), std::nullopt));
    EXPECT_EQ(session->current_event_id, QStringLiteral("4321"));
    // The call names no discipline, so this is the value the session falls back to.
    EXPECT_EQ(session->current_event_source, QStringLiteral("dijugratas"));
    EXPECT_FALSE(session->current_event_url.isEmpty());
    EXPECT_EQ(setting("event/id"), QStringLiteral("4321"));
    // The competition is kept under the id of its event, so the choice made for one event does not
    // overwrite that of another.
    EXPECT_EQ(setting("event/4321/competition"), QStringLiteral("702"));
    // Without a cache the competition asked for goes to the portal.
    EXPECT_EQ(session->event_refresh_competition_id, QStringLiteral("702"));
    const std::vector<QString> opened = {QStringLiteral("connection reset"), QStringLiteral("id: 4321"),
                                         QStringLiteral("prefetch: 4321")};
    // Only the first three entries are compared, as these are the ones that belong to the opening.
    // Whatever the failing import adds later is left out.
    const std::vector<QString> first(view.log.begin(), view.log.begin() + 3);
    EXPECT_EQ(first, opened);

    // Emptied so that the comparison below sees nothing but the refusal.
    view.log.clear();
    EXPECT_FALSE(session->open_event(QStringLiteral("../4321")));
    EXPECT_EQ(view.log,
              std::vector<QString>{QStringLiteral("status: Érvénytelen versenyazonosító: ../4321")});
    // A refusal must change nothing: both the open event and the remembered id are still those of
    // the first call.
    EXPECT_EQ(session->current_event_id, QStringLiteral("4321"));
    EXPECT_EQ(setting("event/id"), QStringLiteral("4321"));
}

// While startup_event_selection_required is set, an id given directly is refused. The refused call
// itself sets off the choice: the catalogue is fetched, the chooser runs, and the chosen event is
// opened with its role.
TEST_F(EventOpeningTest, AServerFirstStartOpensOnlyTheOperatorsChoice)
{
    settings->set_value(QStringLiteral("network/role"), QStringLiteral("server"));
    session->startup_event_selection_required = true;
    int chooser_calls = 0;
    EventOpening opening;
    // One event is enough for the catalogue. Its source differs from the "dijugratas" of the test
    // above, so the check at the end shows that the source came from the chosen item.
    opening.fetch_events = [] {
        portal::EventCatalogItem item;
        item.id = "4321";
        item.source = "utanpotlas";
        return std::vector<portal::EventCatalogItem>{item};
    };
    // The lambda holds references to the test's locals. It runs inside the wait below, while they
    // still exist.
    opening.event_chooser = [&](QWidget*, const std::vector<portal::EventCatalogItem>& events, const QString&,
                                const QString& error) -> std::optional<EventChoice> {
        ++chooser_calls;
        EXPECT_TRUE(error.isEmpty());
        // The load button stays off while the dialog runs.
        EXPECT_EQ(view.log.back(), QStringLiteral("choice enabled: 0"));
        // The operator's answer: the event, the role "server" and an empty address, as a server
        // has no other machine to name.
        return EventChoice{events.at(0), "server", ""};
    };
    opening.local_services = std::make_shared<LocalServices>();
    session->set_opening(std::move(opening));

    // Nothing else is called between this line and the wait, so the choice that follows has to
    // come from here.
    EXPECT_FALSE(session->open_event(QStringLiteral("555")));
    EXPECT_EQ(view.log.front(),
              QStringLiteral("status: A központi szerverhez előbb válassza ki a versenyt."));
    // Checked before the event loop runs again: 555 was not taken, and the choice has not been
    // made yet.
    EXPECT_FALSE(session->current_event_id);

    // The wait ends as soon as an event is open. The ASSERT stops the test on a timeout, since the
    // checks below would say nothing without an event.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->current_event_id.has_value(); }, 30000));
    EXPECT_EQ(chooser_calls, 1);
    EXPECT_EQ(session->current_event_id, QStringLiteral("4321"));
    EXPECT_EQ(session->current_event_source, QStringLiteral("utanpotlas"));
    EXPECT_FALSE(session->startup_event_selection_required);
    // Looked for anywhere in the log, as its place among the other lines is not what matters here.
    // The address after the role is left open too.
    EXPECT_TRUE(std::any_of(view.log.begin(), view.log.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("role: server"));
    }));
}

// The exception from the local services has to end in four things: a false result, untouched
// network keys, one warning with the reason and one status line.
TEST_F(EventOpeningTest, AFailedRoleChangeLeavesTheNetworkKeysAndTellsWhy)
{
    settings->set_value(QStringLiteral("network/role"), QStringLiteral("tower"));
    settings->set_value(QStringLiteral("network/server_url"), QStringLiteral("http://192.168.50.7:8765"));
    EventOpening opening;
    opening.local_services = std::make_shared<FailingLocalServices>();
    session->set_opening(std::move(opening));
    // Takes the whole network group, so a key added, removed or changed by the failed call shows
    // up. The map makes the order in which the settings list their keys irrelevant. The listed
    // names lack the group, which is put back for the lookup.
    const auto keys = [&] {
        std::map<QString, QString> values;
        for (const QString& key : settings->keys(QStringLiteral("network")))
            values[key] = settings->text(QStringLiteral("network/") + key);
        return values;
    };
    const auto before = keys();

    // The server role is the one that calls for local services, so this reaches the throwing one.
    EXPECT_FALSE(session->apply_event_network_selection("server", ""));

    EXPECT_EQ(keys(), before);
    const auto warnings = prompter.calls_of(look::PromptKind::Warning);
    // An ASSERT, because the first warning is indexed right after it.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(
        warnings[0].text,
        QStringLiteral("A kiválasztott kapcsolati mód nem állítható be:\nA helyi szerver nem indítható."));
    // The whole log is compared, so a "role:" line would fail the test: the window must not hear
    // of a role that was not set.
    EXPECT_EQ(view.log,
              std::vector<QString>{QStringLiteral("status: A szerver / kliens beállítás sikertelen.")});

    // A client role needs no local services stopped here, and the window hears of it.
    session->set_opening({});
    EXPECT_TRUE(session->apply_event_network_selection("tower", "192.168.1.5"));
    EXPECT_EQ(view.log.back(), QStringLiteral("role: tower http://192.168.1.5:8765"));
}

// A client does not choose the event itself but takes the one active on the server. The job is
// asked, answers without a competition, and is asked again until the answer is complete.
TEST_F(EventOpeningTest, AClientWaitsForTheVenueServersActiveCompetition)
{
    view.config.role = "tower";
    view.config.server_url = "http://192.168.50.7:8765";
    int asked = 0;
    EventOpening opening;
    // The address checked here is the one in view.config, so the session hands the window's
    // network settings on to the job.
    opening.startup_context_job = [&asked](net::client::SyncConfig config) {
        EXPECT_EQ(config.server_url, "http://192.168.50.7:8765");
        StartupContext context;
        // The first answer names no competition: the client waits and asks again.
        if (++asked == 1) {
            // The event id is already known at this point, but with an empty payload it is not
            // enough to open the event.
            context.active = json{{"event_id", "4321"}, {"payload", json::object()}};
            return context;
        }
        // The two payload fields go different ways: competition_id is stored as the event's
        // competition, and the title ends up in the connection notice.
        context.active = json{{"event_id", "4321"},
                              {"payload", {{"competition_id", "702"}, {"competition", "6.) 130 cm"}}}};
        // Differs from the configured address on purpose, so that the stored value shows which of
        // the two was kept.
        context.resolved_server_url = "http://127.0.0.1:8765";
        context.resolved_verified = true;
        return context;
    };
    session->set_opening(std::move(opening));

    // Called once. The second question comes from the session while the wait below keeps the event
    // loop running.
    session->load_startup_context();

    ASSERT_TRUE(QTest::qWaitFor([&] { return session->current_event_id.has_value(); }, 30000));
    // One answer without a competition and one with it. A third question would mean that the
    // session went on asking after a complete answer.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(view.log.front(),
              QStringLiteral("status: Várakozás arra, hogy a központi szerveren aktív legyen a verseny..."));
    EXPECT_EQ(session->current_event_id, QStringLiteral("4321"));
    EXPECT_EQ(setting("event/4321/competition"), QStringLiteral("702"));
    EXPECT_EQ(session->startup_connection_notice,
              (json{{"event_id", "4321"}, {"competition", "6.) 130 cm"}}));
    // The found server proved the key, so its address is kept.
    EXPECT_EQ(setting("network/server_url"), QStringLiteral("http://127.0.0.1:8765"));
    EXPECT_EQ(setting("network/server_url_mode"), QStringLiteral("auto"));
    // The job refers to a local of this test, so the test must not end before its thread has.
    // TearDown() waits for the refresh thread and not for this one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->startup_context_thread; }, 30000));
}

} // namespace
} // namespace vyx::gui::event_session
