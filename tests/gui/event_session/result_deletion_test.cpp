// Result deletion and the event reset on their own, without a main window: the scripted prompter, a
// settings file of the machine's role, a recording view.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "common/clock.h"
#include "free_port.h"
#include "gui/event_session/event_files.h"
#include "gui/event_session/judge_round.h"
#include "gui/event_session/result_deletion.h"
#include "gui/look/scripted_prompter.h"
#include "temp_dir.h"

namespace vyx::gui::event_session
{
namespace
{

using look::PromptKind;
using nlohmann::json;

// The window as the deletion sees it: the selected competition among the event's, and what it was told.
class RecordingDeletionView final : public ResultDeletionView
{
public:
    // The getters return the public fields below, so a test changes the window's state by
    // assigning a field, even after the deletion has been built.
    std::optional<QString> event_id() const override { return event; }
    QString class_name() const override { return QStringLiteral("110 cm Nyitott"); }
    // Fixed at 501, so in these tests 501 is the competition whose results would go and 502 stands
    // for another one.
    QString selected_competition_id() const override { return QStringLiteral("501"); }
    portal::PortalCompetitionList online_competitions() const override { return competitions; }
    std::optional<int> online_result_count() const override { return result_count; }
    net::client::SyncConfig network_config() const override { return config; }
    bool event_refresh_running() const override { return refresh_running; }

    void show_deletion_allowed(bool allowed, const QString& tooltip) override
    {
        // Appended rather than overwritten, so a comparison of the whole list also catches a
        // second or a missing call.
        controls.emplace_back(allowed, tooltip);
    }
    void set_status(const QString& text) override { statuses.push_back(text); }
    // This override really changes the rider. Without that, result_kept() would stay true after a
    // confirmed deletion.
    void reset_rider_result(models::Rider& rider) override
    {
        rider.time.reset();
        rider.status = "NOT_STARTED";
    }
    void forget_competition_result_entries(const QString& competition_id) override
    {
        forgotten.push_back(competition_id);
    }
    void stop_pending_saves() override { ++saves_stopped; }

    std::optional<QString> event = QStringLiteral("77");
    // Neither default entry counts as published: state 0 and no results. A deletion is therefore
    // open to the server role unless a test replaces the list.
    json competitions = json::array({{{"id", "501"}, {"state", 0}}, {{"id", "502"}, {"state", 0}}});
    // Empty means that no official results are loaded for the selected competition, which differs
    // from a loaded count.
    std::optional<int> result_count;
    net::client::SyncConfig config;
    bool refresh_running = false;
    std::vector<std::pair<bool, QString>> controls;
    std::vector<QString> statuses;
    std::vector<QString> forgotten;
    int saves_stopped = 0;
};

// The settings and the deletion are held by pointer because they can only be built in SetUp, once
// the base class has run its own.
class ResultDeletionTest : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        // One finished rider with a time of 61.5 is the result that the tests watch; result_kept()
        // looks for exactly this value in the first row.
        auto rider = models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Tatai LK", "");
        rider->status = "FINISHED";
        rider->time = 61.5;
        round.competition().load_startlist({rider});
        // The last argument stands in for the local reset: it records the event id and returns a
        // default result. Nothing local is wiped here, so an empty local_resets proves that the
        // step was not reached.
        deletion = std::make_unique<ResultDeletion>(view, round, files, *settings, prompter,
                                                    [this](const std::string& event_id) {
                                                        local_resets.push_back(event_id);
                                                        return net::client::LocalResetResult{};
                                                    });
    }

    void TearDown() override
    {
        // The dispatcher is closed before the base class's teardown because the event files were
        // given both the dispatcher and the data directory.
        tasks.close();
        TempDataDirTest::TearDown();
    }

    // Writes to the same settings store the deletion was given. A new role counts from the next
    // call, without building the deletion again.
    void set_role(const char* role)
    {
        settings->set_value(QStringLiteral("network/role"), QString::fromLatin1(role));
    }

    // The exact comparison is sound because 61.5 has an exact binary form. After a reset the time
    // is empty, which compares unequal, so the answer turns false.
    bool result_kept() const { return round.competition().startlist[0]->time == 61.5; }

    // Titles come in the order of the calls and pile up over the whole test, since the prompter is
    // not cleared between steps.
    std::vector<QString> titles_of(PromptKind kind) const
    {
        std::vector<QString> titles;
        for (const auto& call : prompter.calls_of(kind))
            titles.push_back(call.title);
        return titles;
    }

    common::FakeClock clock;
    look::ScriptedPrompter prompter;
    // Members are built in the order they are declared: the round needs the clock and the
    // prompter, and the event files need the round and the dispatcher. Moving one above what it
    // uses would hand over an object not yet constructed.
    JudgeRound round{clock, prompter};
    app::BackgroundTaskDispatcher tasks;
    EventFilesView silent_files_view;
    EventFiles files{silent_files_view, round, tasks, clock, data_dir()};
    RecordingDeletionView view;
    std::unique_ptr<app::SettingsStore> settings;
    std::unique_ptr<ResultDeletion> deletion;
    std::vector<std::string> local_resets;
};

TEST_F(ResultDeletionTest, OnlyTheServerMachineDeletesAndTheOthersAreToldWhy)
{
    const QString denied = QStringLiteral(
        "Csak a Központi szerver szerepkörű gép törölhet versenyszám- vagy teljes versenyadatokat.");
    for (const char* role : {"tower", "office", "display", "server"}) {
        SCOPED_TRACE(role);
        set_role(role);
        const bool allowed = std::string(role) == "server";
        // Cleared for each role so that the expected list holds exactly the one call this role
        // causes.
        view.controls.clear();
        EXPECT_EQ(deletion->can_delete_event_results(), allowed);
        deletion->update_result_deletion_permissions();
        // The allowed role gets an empty tooltip; the three others get the reason for the refusal.
        EXPECT_EQ(view.controls,
                  (std::vector<std::pair<bool, QString>>{{allowed, allowed ? QString() : denied}}));
    }

    // The loop ends on "server", so a denied role has to be set again before the refusals are
    // tried.
    set_role("office");
    deletion->clear_current_competition_results();
    deletion->clear_entire_event_results();
    EXPECT_EQ(titles_of(PromptKind::Information),
              (std::vector<QString>{QStringLiteral("A törlés nem engedélyezett"),
                                    QStringLiteral("A törlés nem engedélyezett")}));
    // Counts prompts of every kind: the two information boxes account for both, which leaves no
    // room for a question.
    EXPECT_EQ(prompter.calls().size(), 2u) << "nothing is asked";
    EXPECT_TRUE(result_kept());
    EXPECT_TRUE(local_resets.empty());
}

TEST_F(ResultDeletionTest, APublishedResultIsNeverDeleted)
{
    set_role("server");
    struct Case
    {
        const char* name;
        json competitions;
        std::optional<int> selected_results;
    };
    // Each row publishes 501 by a different route. The second has a numeric id, a textual count
    // and state 0, so 501 must match "501" and "3" must count as results. The third has an empty
    // portal list, so only the loaded count of 2 can decide.
    const Case cases[] = {
        {"finished on the portal", json::array({{{"id", "501"}, {"state", 4}}}), std::nullopt},
        {"results counted on the portal", json::array({{{"id", 501}, {"state", 0}, {"results", "3"}}}),
         std::nullopt},
        {"official results loaded for the selected competition", json::array(), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.competitions = c.competitions;
        view.result_count = c.selected_results;
        // The spaces around the id are deliberate: it has to match after trimming.
        EXPECT_TRUE(deletion->competition_has_published_result(QStringLiteral(" 501 ")));
        // In the third case this also shows that the loaded count belongs to the selected 501 and
        // does not spread to other competitions.
        EXPECT_FALSE(deletion->competition_has_published_result(QStringLiteral("502")));
        // The cases share one rider. That works because each deletion must be refused, leaving the
        // result in place for the next case.
        deletion->clear_current_competition_results();
        EXPECT_TRUE(result_kept());
    }
    // One refusal box for each of the three cases, collected over the whole loop.
    EXPECT_EQ(titles_of(PromptKind::Information),
              std::vector<QString>(3, QStringLiteral("Az eredmény már közzé van téve")));
    EXPECT_TRUE(titles_of(PromptKind::Question).empty());
}

TEST_F(ResultDeletionTest, TheCompetitionsResultsGoOnlyAfterTwoYes)
{
    set_role("server");
    // Answers are queued before the call and used in order: the first question gets Yes, the
    // second No.
    prompter.answer_question(true);
    prompter.answer_question(false);
    deletion->clear_current_competition_results();
    EXPECT_TRUE(result_kept()) << "the second question was answered No";

    // The earlier Yes is not remembered. A new attempt asks both questions again and so needs two
    // more answers.
    prompter.answer_question(true);
    prompter.answer_question(true);
    deletion->clear_current_competition_results();
    EXPECT_FALSE(result_kept());
    EXPECT_EQ(round.competition().startlist[0]->status, "NOT_STARTED");
    // A single entry, although the deletion was started twice: the declined attempt must not have
    // forgotten anything.
    EXPECT_EQ(view.forgotten, std::vector<QString>{QStringLiteral("501")});
    const auto questions = prompter.calls_of(PromptKind::Question);
    // Two attempts with two questions each make four. The assertion stops the test here because
    // the next lines index into the list.
    ASSERT_EQ(questions.size(), 4u);
    EXPECT_EQ(questions[0].title, QStringLiteral("Adott versenyszám eredményeinek törlése"));
    EXPECT_EQ(questions[1].title,
              QStringLiteral("Adott versenyszám eredményeinek törlése – végső megerősítés"));
    EXPECT_TRUE(questions[0].text.contains(QStringLiteral("„110 cm Nyitott”")));
    EXPECT_TRUE(prompter.failures().isEmpty());
}

TEST_F(ResultDeletionTest, AnEventResetWhoseRemoteCopiesFailLeavesEverythingLocal)
{
    set_role("server");
    // Nothing listens on the public web's address: the reset stops before the venue server.
    view.config.public_url = "http://127.0.0.1:" + std::to_string(vyx::test::free_port(SOCK_STREAM));
    // Both addresses lead to the same unused port, so neither request can succeed, whichever is
    // sent.
    view.config.server_url = view.config.public_url;
    // A marker value in the round's state; finding it unchanged at the end shows that the failed
    // reset did not clear the cache.
    round.state().protocol_setup_cache = json{{"course_speed", "350"}};
    prompter.answer_question(true);
    prompter.answer_question(true);
    deletion->clear_entire_event_results();

    // Pending saves are stopped even though this reset goes on to fail.
    EXPECT_EQ(view.saves_stopped, 1);
    EXPECT_EQ(view.statuses,
              std::vector<QString>{QStringLiteral(
                  "A gyári visszaállítás megszakadt; a központi vagy webes adatok nem törlődtek.")});
    EXPECT_EQ(titles_of(PromptKind::Critical),
              std::vector<QString>{QStringLiteral("A gyári visszaállítás nem hajtható végre")});
    // The local reset callback was never called: local data may go only once the remote copies are
    // gone.
    EXPECT_TRUE(local_resets.empty());
    EXPECT_TRUE(result_kept());
    EXPECT_EQ(round.state().protocol_setup_cache, (json{{"course_speed", "350"}}));

    // Without an event, or while the start list is refreshed, nothing is asked.
    view.refresh_running = true;
    // The event is still set here, so the refresh alone causes the refusal.
    deletion->clear_entire_event_results();
    view.event.reset();
    // The refresh flag is still on, yet the expected title is the one for a missing event. The
    // event is therefore checked before the refresh.
    deletion->clear_entire_event_results();
    EXPECT_EQ(titles_of(PromptKind::Information),
              (std::vector<QString>{QStringLiteral("Online frissítés folyamatban"),
                                    QStringLiteral("Egész verseny gyári visszaállítása")}));
    // Still the two questions of the first reset; the two refused calls added none.
    EXPECT_EQ(prompter.calls_of(PromptKind::Question).size(), 2u);
}

} // namespace
} // namespace vyx::gui::event_session
