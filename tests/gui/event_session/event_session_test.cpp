// The open event on its own, without a main window: a recording view stands where the window's header,
// selector and lists would be.
#include <mutex>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include "../../support/excel_fixtures.h"
#include "../../support/temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "common/clock.h"
#include "gui/event_session/event_session.h"
#include "gui/look/scripted_prompter.h"
#include "portal/event_catalog.h"
#include "session_parts.h"

namespace vyx::gui::event_session
{
namespace
{

namespace fs = std::filesystem;
using json = nlohmann::json;
using V = excel::test::FixtureValue;

// What the window would show, in the order the session asked.
class RecordingView final : public SessionView
{
public:
    // The calls append and nothing is overwritten, so a test can check how often the session asked
    // as well as what it asked. An empty vector means that part of the view was not touched.
    std::vector<QString> event_names;
    std::vector<std::pair<json, std::optional<QString>>> selector_fills;
    std::vector<std::optional<QString>> details_for;
    // Each load as the lists show it: the competition and how many riders it brought.
    struct Load
    {
        QString competition_id;
        std::size_t riders = 0;
    };
    std::vector<Load> loads;
    // Set by the fixture once the session exists. While it is null, a load is recorded with 0
    // riders.
    const EventSession* session = nullptr;
    int flushes = 0;

    void show_event_name(const QString& name) override { event_names.push_back(name); }
    // As the selector: the wanted competition when listed, else the first.
    std::optional<QString> show_competitions(const portal::PortalCompetitionList& competitions,
                                             const std::optional<QString>& wanted) override
    {
        // The wish is stored before the choice is made, so it can differ from the id returned:
        // wanting 703 from a list of 701 and 702 stores 703 and returns 701. An empty list returns
        // nullopt.
        selector_fills.emplace_back(competitions, wanted);
        std::optional<QString> first;
        for (const auto& entry : competitions) {
            const QString id = QString::fromStdString(entry.value("id", std::string()));
            if (wanted && id == *wanted)
                return id;
            if (!first)
                first = id;
        }
        return first;
    }
    void show_event_details(const portal::PortalCompetitionList&,
                            const std::optional<portal::PortalCompetition>& selected) override
    {
        // A nullopt entry means the details were asked for with no competition selected, which is
        // not the same as no call at all.
        details_for.push_back(
            selected ? std::optional<QString>(QString::fromStdString(selected->value("id", std::string())))
                     : std::nullopt);
    }
    void flush_pending_saves() override { ++flushes; }

    // The import's outcome, in order.
    std::vector<QString> log;
    // The answers the session gets when it asks what is selected and in which state. Tests set
    // them by hand; show_competitions does not change them.
    std::optional<QString> selected;
    int selected_state = 0;
    void show_status(const QString& text) override { log.push_back(QStringLiteral("status: ") + text); }
    void import_started(bool show_loading) override
    {
        // QString::arg prints a bool as 1 or 0, so the expected log lines end in a digit.
        log.push_back(QStringLiteral("started, loading shown: %1").arg(show_loading));
    }
    void import_ended() override { log.push_back(QStringLiteral("ended")); }
    void set_portal_reached(bool reached) override
    {
        log.push_back(QStringLiteral("portal reached: %1").arg(reached));
    }
    void show_imported_event_name(const QString& name) override
    {
        log.push_back(QStringLiteral("name: ") + name);
    }
    void show_event_id(const QString& event_id) override { log.push_back(QStringLiteral("id: ") + event_id); }
    std::optional<QString> selected_competition_id() override { return selected; }
    int selected_competition_state() override { return selected_state; }
    void run_automatic_refresh(bool running) override
    {
        log.push_back(QStringLiteral("automatic refresh: %1").arg(running));
    }
    void show_refresh_text(const QString& text) override
    {
        log.push_back(QStringLiteral("refresh: ") + text);
    }
    void import_applied() override { log.push_back(QStringLiteral("applied")); }
    void show_loaded_competition(const std::pair<QString, QString>& key) override
    {
        // The count is read from the round at the moment of the call, so an entry with 3 riders
        // also shows that the start list was in the round before the view was told. The event half
        // of the key is dropped.
        loads.push_back({key.second, session ? session->round().competition().startlist.size() : 0});
    }
};

// An event whose last import left two competitions in its folder, the second with its start list.
class SessionWithEventCache : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        session = std::make_unique<EventSession>(common::SystemClock::instance(), prompter, tasks, *settings);
        session->set_data_dir(data_dir());
        session->set_view(&view);
        view.session = session.get();
        parts = std::make_unique<test::SessionParts>(*session, prompter);
        // Only the first entry carries the event name and the event information, yet both are
        // expected on the session even when the second competition is the one opened.
        portal::save_cached_event_catalog(
            data_dir(), "4321",
            json::array({{{"id", "701"},
                          {"title", "5.) 120 cm Nyitott"},
                          {"event_name", "Tavaszi díjugrató verseny"},
                          {"venue", "Kavró lovaspálya"},
                          {"event_information", "Nevezési zárlat péntek"}},
                         {{"id", "702"}, {"title", "6.) 130 cm"}, {"venue", "Kavró lovaspálya"}}}));
        // Has to come before the call to cached_startlist_path below: the path contains the event
        // id, and this is where the session gets it.
        session->current_event_id = QStringLiteral("4321");
        excel::test::StartlistFixture fixture;
        fixture.class_name = "6.) 130 cm";
        // Gives three starters at 10:00, 10:01 and 10:02, with licences L-100 to L-102 and horses
        // H-200 to H-202. The tests look for this count of 3 in a recorded load.
        for (int i = 0; i < 3; ++i)
            fixture.rows.push_back({std::string("10:0") + std::to_string(i), double(i + 1),
                                    "L-" + std::to_string(100 + i), "Lovas " + std::to_string(i),
                                    "H-" + std::to_string(200 + i), "Ló " + std::to_string(i),
                                    std::string("Kavró LK"), std::string(""), 0.0});
        // The session itself names the file, so it is written exactly where a later load looks for
        // it. Competition 701 gets no file, and one test depends on that.
        startlist = *session->cached_startlist_path(QStringLiteral("702"));
        excel::test::write_startlist_fixture(startlist, fixture);
    }

    void TearDown() override
    {
        // The parts were built on the session, so they go while it is still alive. The dispatcher
        // is closed next, before the base class tears down and while the session and the view
        // still exist.
        parts.reset();
        tasks.close();
        TempDataDirTest::TearDown();
    }

    // The order of these members matters. They are destroyed in reverse, so the parts and the
    // session go before the view, the settings, the dispatcher and the prompter they were given.
    look::ScriptedPrompter prompter;
    app::BackgroundTaskDispatcher tasks;
    std::unique_ptr<app::SettingsStore> settings;
    RecordingView view;
    std::unique_ptr<EventSession> session;
    std::unique_ptr<test::SessionParts> parts;
    fs::path startlist;
};

TEST_F(SessionWithEventCache, OpensTheRememberedCompetitionFromTheEventFolder)
{
    settings->set_value(QStringLiteral("event/4321/competition"), QStringLiteral("702"));

    // No competition is named, so the stored choice decides. 702 is the second entry of the
    // catalogue; falling back to the first would select 701.
    const auto [selected, loaded] = session->load_cached_event_context(std::nullopt);

    EXPECT_EQ(selected, QStringLiteral("702"));
    EXPECT_TRUE(loaded);
    EXPECT_EQ(session->current_event_name, QStringLiteral("Tavaszi díjugrató verseny"));
    EXPECT_EQ(session->current_event_location, QStringLiteral("Kavró lovaspálya"));
    EXPECT_EQ(session->current_event_information, QStringLiteral("Nevezési zárlat péntek"));
    EXPECT_EQ(view.event_names, std::vector<QString>{QStringLiteral("Tavaszi díjugrató verseny")});
    // The selector is filled once, with both catalogue entries and the remembered id as the wanted
    // one.
    ASSERT_EQ(view.selector_fills.size(), 1u);
    EXPECT_EQ(view.selector_fills[0].first.size(), 2u);
    EXPECT_EQ(view.selector_fills[0].second, QStringLiteral("702"));
    // Pending saves of the outgoing competition are written before its rows are replaced.
    EXPECT_EQ(view.flushes, 1);
    ASSERT_EQ(view.loads.size(), 1u);
    EXPECT_EQ(view.loads[0].competition_id, QStringLiteral("702"));
    EXPECT_EQ(view.loads[0].riders, 3u);
    EXPECT_EQ(session->current_class_name, QStringLiteral("6.) 130 cm"));
    // The snapshot is tied to the event and the competition together, and it holds the three
    // riders just loaded.
    EXPECT_EQ(session->online_startlist_snapshot_key,
              std::make_pair(QStringLiteral("4321"), QStringLiteral("702")));
    ASSERT_TRUE(session->online_startlist_snapshot);
    EXPECT_EQ(session->online_startlist_snapshot->size(), 3u);
}

TEST_F(SessionWithEventCache, ACompetitionWithoutItsStartListIsOnlySelected)
{
    // 701 is in the catalogue but has no start list file. It is selected and its details are
    // shown, while the second result stays false and no snapshot is taken.
    const auto [selected, loaded] = session->load_cached_event_context(QStringLiteral("701"));

    EXPECT_EQ(selected, QStringLiteral("701"));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(view.details_for, std::vector<std::optional<QString>>{QStringLiteral("701")});
    EXPECT_TRUE(view.loads.empty());
    EXPECT_FALSE(session->online_startlist_snapshot);
}

TEST_F(SessionWithEventCache, AnEventWithoutCacheShowsNothing)
{
    // The cached catalogue belongs to 4321. With 9999 open, the requested 702 must not be picked
    // up from the other event's folder, and the view is left alone.
    session->current_event_id = QStringLiteral("9999");

    const auto [selected, loaded] = session->load_cached_event_context(QStringLiteral("702"));

    EXPECT_FALSE(selected);
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(view.event_names.empty());
    EXPECT_TRUE(view.selector_fills.empty());
    EXPECT_TRUE(session->current_event_name.isEmpty());
}

TEST_F(SessionWithEventCache, TheCachedStartListIsNotLoadedAgainOrUnderAnOpenProtocol)
{
    struct Case
    {
        const char* name;
        // Brings a fresh session into the one state that has to stop the load.
        std::function<void(EventSession&)> arrange;
        QString competition_id;
    };
    const std::vector<Case> cases = {
        {"already the loaded competition",
         [](EventSession& s) {
             s.loaded_online_event_id = QStringLiteral("4321");
             s.loaded_online_competition_id = QStringLiteral("702");
         },
         QStringLiteral("702")},
        {"the protocol is open", [](EventSession& s) { s.round().session_active = true; },
         QStringLiteral("702")},
        {"not in the catalogue", [](EventSession&) {}, QStringLiteral("703")},
        {"no open event", [](EventSession& s) { s.current_event_id.reset(); }, QStringLiteral("702")},
    };
    // Every case starts from a filled catalogue, so a refusal comes from the arranged state and
    // not from an empty list of competitions.
    session->online_competitions = portal::load_cached_event_catalog(data_dir(), "4321");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case keeps an arrangement, such as the open protocol, from
        // carrying over into the next one.
        EventSession fresh(common::SystemClock::instance(), prompter, tasks, *settings);
        fresh.set_data_dir(data_dir());
        RecordingView silent;
        fresh.set_view(&silent);
        test::SessionParts fresh_parts(fresh, prompter);
        fresh.current_event_id = session->current_event_id;
        fresh.online_competitions = session->online_competitions;
        c.arrange(fresh);
        // The start list of 702 is on disk, so for the cases that ask for 702 a missing file
        // cannot be the reason for the false result.
        EXPECT_FALSE(fresh.load_cached_online_competition(c.competition_id));
        EXPECT_TRUE(silent.loads.empty());
    }
}

TEST_F(SessionWithEventCache, OnlyPlainCompetitionIdsBecomeCacheFileNames)
{
    // Letters, digits, a hyphen and an underscore go into the file name unchanged.
    EXPECT_EQ(session->cached_startlist_path(QStringLiteral("A-7_b")),
              data_dir() / "events" / "4321" / "startlists" / "competition-A-7_b.xlsx");
    // An id with a slash, a step to the parent folder or a space gets no path at all; it is not
    // turned into a similar valid name.
    for (const char* id : {"../702", "7/02", "", "7 02"})
        EXPECT_FALSE(session->cached_startlist_path(QString::fromUtf8(id))) << id;
}

// The import's work as the portal would answer: the event's two competitions and, for an asked
// competition, its start list; or the portal's failure.
class SessionImport : public SessionWithEventCache
{
protected:
    void SetUp() override
    {
        // The base fixture comes first because the import below hands out its catalogue and its
        // start list file, and is set on its session.
        SessionWithEventCache::SetUp();
        session->set_import(
            [this](const fs::path&, const std::string& url, const std::optional<std::string>& id,
                   const std::optional<net::client::SyncConfig>&, bool) {
                {
                    // The import can run on another thread while a waiting test reads the list, so
                    // both sides take this mutex. It is released before the rest of the work.
                    const std::lock_guard lock(mutex);
                    asked.emplace_back(url, id);
                }
                // The request is recorded before this throw, so a failed import still counts in
                // asked. The message is read without the mutex, so a test has to set it before it
                // starts a request.
                if (failure)
                    throw std::runtime_error(*failure);
                EventImportResult result;
                result.event.event_id = "4321";
                // An import without a competition id brings the catalogue alone; the start list
                // path is added when one was asked for.
                result.event.competitions = portal::load_cached_event_catalog(data_dir(), "4321");
                if (id)
                    result.event.startlist_path = startlist.string();
                return result;
            },
            {});
        session->current_event_url = QStringLiteral("https://portal.example/event/4321");
    }

    void wait_for_imports()
    {
        // qWaitFor keeps the event loop turning, so work handed back to this thread can run during
        // the wait. Both conditions are needed: when the thread is gone, a competition may still
        // be waiting for its own import. After 30 s the ASSERT fails, but it returns from this
        // helper only and the calling test goes on.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !session->event_refresh_thread && !session->pending_event_competition_id; }, 30000));
    }

    std::mutex mutex;
    std::vector<std::pair<std::string, std::optional<std::string>>> asked;
    std::optional<std::string> failure;
};

TEST_F(SessionImport, AnImportedStartListReachesTheViewAndTheRefreshRunsForACompetitionNotStarted)
{
    // The state stays at its default of 0, which here has to leave the automatic refresh running.
    view.selected = QStringLiteral("702");

    session->start_event_request(QStringLiteral("702"));
    wait_for_imports();

    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].second, "702");
    EXPECT_EQ(session->current_event_name, QStringLiteral("Tavaszi díjugrató verseny"));
    ASSERT_EQ(view.loads.size(), 1u);
    EXPECT_EQ(view.loads[0].competition_id, QStringLiteral("702"));
    EXPECT_EQ(view.loads[0].riders, 3u);
    // The exact count makes an extra or a missing call fail, and it guards the indexes below. The
    // order is part of the check: the event's data comes before the refresh text, and the end of
    // the import is reported last.
    ASSERT_EQ(view.log.size(), 10u);
    EXPECT_EQ(view.log[0], QStringLiteral("started, loading shown: 1"));
    EXPECT_EQ(view.log[1], QStringLiteral("status: Online startlista frissítése a háttérben…"));
    EXPECT_EQ(view.log[2], QStringLiteral("portal reached: 1"));
    EXPECT_EQ(view.log[3], QStringLiteral("name: Tavaszi díjugrató verseny"));
    EXPECT_EQ(view.log[4], QStringLiteral("id: 4321"));
    // The text contains the time of the refresh, which differs from run to run, so just its
    // beginning and its end are compared.
    EXPECT_TRUE(view.log[5].startsWith(QStringLiteral("refresh: Utoljára frissítve: ")));
    EXPECT_TRUE(view.log[5].endsWith(QStringLiteral(" | az elmúlt 30 percben 0 módosítás")))
        << view.log[5].toStdString();
    EXPECT_EQ(view.log[6], QStringLiteral("automatic refresh: 1"));
    EXPECT_EQ(view.log[7],
              QStringLiteral("status: Online startlista betöltve | esemény: 4321 | frissítés: 60 mp"));
    EXPECT_EQ(view.log[8], QStringLiteral("applied"));
    EXPECT_EQ(view.log[9], QStringLiteral("ended"));
    EXPECT_TRUE(fs::exists(data_dir() / "events" / "4321" / "history" / "competition-702.json"));
}

TEST_F(SessionImport, TheSameStartListAgainIsNotReloadedAndAFinishedCompetitionStopsTheRefresh)
{
    view.selected = QStringLiteral("702");
    session->start_event_request(QStringLiteral("702"));
    wait_for_imports();
    // These four values mark 702 as loaded, with its info signature taken from the same file the
    // import returns. The second import then finds nothing new to load.
    session->loaded_online_event_id = QStringLiteral("4321");
    session->loaded_online_competition_id = QStringLiteral("702");
    session->loaded_online_result_signature = std::nullopt;
    session->loaded_competition_info_signature =
        competition_info_signature(session->read_startlist_cached(startlist).second);
    // State 4 replaces the 0 of the first import and has to switch the automatic refresh off.
    // Clearing the log makes its front the start of the second import; the loads are kept, so a
    // count of 1 below means there was no reload.
    view.selected_state = 4;
    view.log.clear();

    session->start_event_request(QStringLiteral("702"), true, false);
    wait_for_imports();

    EXPECT_EQ(view.loads.size(), 1u);
    EXPECT_EQ(view.log.front(), QStringLiteral("started, loading shown: 0"));
    EXPECT_TRUE(std::find(view.log.begin(), view.log.end(), QStringLiteral("automatic refresh: 0")) !=
                view.log.end());
    // Three entries follow the refresh text in this run, so it is found by counting from the end.
    EXPECT_TRUE(view.log[view.log.size() - 4].endsWith(QStringLiteral(" 0 módosítás")))
        << view.log[view.log.size() - 4].toStdString();
}

TEST_F(SessionImport, ACompetitionAskedForWhileAnImportRunsIsImportedAfterIt)
{
    session->start_event_request(std::nullopt);
    // Asked for with no turn of the event loop after the first request, so it has to be remembered
    // until the running import is over. It must neither be lost nor replace the first.
    session->start_event_request(QStringLiteral("702"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Waits for two recorded requests as well as for an idle session; an idle session
            // alone would not show that the second import ran.
            const std::lock_guard lock(mutex);
            return asked.size() == 2 && !session->event_refresh_thread;
        },
        30000));

    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].second, std::nullopt);
    EXPECT_EQ(asked[1].second, "702");
    EXPECT_EQ(asked[1].first, "https://portal.example/event/4321");
}

TEST_F(SessionImport, WithoutThePortalTheEventOpensFromItsFolderInOfflineMode)
{
    failure = "A portál nem érhető el";
    settings->set_value(QStringLiteral("event/4321/competition"), QStringLiteral("702"));

    session->start_event_request(QStringLiteral("702"));
    wait_for_imports();

    // The import threw before it returned a catalogue and the test put none into the session, so
    // these two entries come from the event folder.
    EXPECT_EQ(session->online_competitions.size(), 2u);
    ASSERT_EQ(view.loads.size(), 1u);
    EXPECT_EQ(view.loads[0].competition_id, QStringLiteral("702"));
    ASSERT_GE(view.log.size(), 3u);
    // The last entries are read from the end, whatever the fallback logged before them.
    EXPECT_EQ(view.log[view.log.size() - 3], QStringLiteral("portal reached: 0"));
    EXPECT_EQ(
        view.log[view.log.size() - 2],
        QStringLiteral("status: A hivatalos versenyforrás nem érhető el – offline mód, a helyi startlista "
                       "betöltve. A jegyzőkönyv és a fizetés használható."));
    EXPECT_EQ(view.log.back(), QStringLiteral("ended"));
}

TEST_F(SessionImport, AFailureWithNothingLoadedSaysSo)
{
    failure = "A portál nem érhető el";
    // There is no folder for 9999 to fall back on, so the status carries the text of the exception
    // instead of announcing the offline mode.
    session->current_event_id = QStringLiteral("9999");

    session->start_event_request(std::nullopt);
    wait_for_imports();

    ASSERT_GE(view.log.size(), 2u);
    EXPECT_EQ(
        view.log[view.log.size() - 2],
        QStringLiteral("status: Online startlista frissítési hiba, helyi startlista még nincs: A portál nem "
                       "érhető el"));
}

TEST_F(SessionImport, TheStartUpConnectionIsAnnouncedOnceTheEventArrived)
{
    // The event id equals the one the import returns. The request names no competition, and the
    // name given here is the one expected in the message.
    session->startup_connection_notice = json{{"event_id", "4321"}, {"competition", "6.) 130 cm"}};

    session->start_event_request(std::nullopt);
    wait_for_imports();

    ASSERT_EQ(prompter.calls().size(), 1u);
    EXPECT_EQ(prompter.calls()[0].title, QStringLiteral("Kapcsolódva a központi szerverhez"));
    EXPECT_EQ(
        prompter.calls()[0].text,
        QStringLiteral("A kapcsolat létrejött a központi szerverrel.\n\nBetöltött verseny: Tavaszi díjugrató "
                       "verseny\nVersenyszám: 6.) 130 cm"));
    // Cleared once it has been shown, so a later import has nothing left to announce.
    EXPECT_FALSE(session->startup_connection_notice);
}

} // namespace
} // namespace vyx::gui::event_session
