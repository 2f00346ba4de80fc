// The venue server's confirmation of a settlement at the desk, on a host whose services are fakes.
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "common/errors.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/settlement/settlement_manager_dialog.h"

namespace vyx::gui::settlement
{
namespace
{

using common::Json;
using look::PromptKind;

// Gives the dialog a fixed 1600 by 1000 screen, so its placement does not depend on the machine
// running the test.
look::ScreenInfo screen()
{
    const QRect area(0, 0, 1600, 1000);
    return look::ScreenInfo{QStringLiteral("main"), area, area, 1.0, true};
}

// The commit services as a test sets them: none, only the callback, or the task factory.
class CommitHost final : public SettlementHost
{
public:
    enum class Services
    {
        None,
        Callback,
        Factory
    };
    // Selects what the overrides below offer; a test may change it between calls, as they read it
    // each time.
    Services services = Services::Factory;
    // The server's reply, shared by the callback and the task. A test replaces it to refuse, to
    // throw or to wait.
    std::function<TowerCommitResult()> answer = [] {
        return TowerCommitResult{true, "venue-1", 3, Json::object()};
    };
    // When set, preparing the task throws, which differs from a task that throws while it runs.
    std::optional<std::string> factory_error;
    int callback_calls = 0;
    int saved_calls = 0;

    bool has_saved_callback() const override { return true; }
    // Counts the calls and ignores the rows, so tests can tell how often the desk reported a save.
    void apply_settlements_to_payment_rows(const std::vector<Json>&) override { ++saved_calls; }
    // True for the callback alone as well, so the desk still has to find out whether a task can be
    // prepared.
    bool has_authority_commit() const override { return services != Services::None; }
    TowerCommitResult commit_settlement_to_tower(const Json&) override
    {
        // Counts the direct route only; a prepared task calls answer without passing through here.
        ++callback_calls;
        return answer();
    }
    TowerCommitTask prepare_settlement_authority_commit(const Json&) override
    {
        // An empty task tells the desk that this host has no factory.
        if (services != Services::Factory)
            return {};
        if (factory_error)
            throw UserError(*factory_error);
        // Hands out a copy, so replacing answer later does not affect a task already prepared.
        return answer;
    }
};

class TowerCommit : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        SettlementManagerDeps deps;
        // The dialog gets plain pointers to members of the fixture, so these must outlive it.
        deps.settings = settings.get();
        deps.prompter = &prompter;
        deps.screens = &screens;
        deps.host = &host;
        SettlementManagerArgs args;
        args.state_file = file();
        desk = std::make_unique<SettlementManagerDialog>(std::move(deps), std::move(args));
    }
    void TearDown() override
    {
        // A task still waiting on the promise has to be let go first, or the wait below could not
        // see it finish. Tests that release it themselves also reset the pointer, because a second
        // set_value throws.
        if (release)
            release->set_value();
        desk->background_tasks->wait_for_all(10.0);
        // The dialog goes before the base class tears down the data directory that holds its
        // settings and state file.
        desk.reset();
        TempDataDirTest::TearDown();
    }

    std::filesystem::path file() const { return data_dir() / "555/payments/settlements.json"; }

    // An answer that comes only when the test releases it.
    std::function<TowerCommitResult()> held_answer()
    {
        release = std::make_unique<std::promise<void>>();
        // std::function needs a callable that can be copied; a shared_future can be, a plain
        // future cannot.
        std::shared_future<void> released = release->get_future().share();
        return [released] {
            released.wait();
            return TowerCommitResult{true, "venue-1", 9, Json::object()};
        };
    }

    std::unique_ptr<app::SettingsStore> settings;
    look::ScriptedPrompter prompter;
    look::FixedScreenProvider screens{{screen()}};
    CommitHost host;
    // Declared after the services it points to, so it is also destroyed before them.
    std::unique_ptr<SettlementManagerDialog> desk;
    std::unique_ptr<std::promise<void>> release;
};

TEST_F(TowerCommit, TheOutcomeIsWrittenIntoTheRecord)
{
    using Services = CommitHost::Services;
    const TowerCommitResult bare{true, "", std::nullopt, Json::object()};
    const TowerCommitResult refused{false, "venue-1", 5, Json::object()};
    // One row for each way a commit can end. A row without an answer or an exception uses the
    // default reply of venue-1 with version 3.
    const struct
    {
        const char* name;
        Services services;
        std::optional<TowerCommitResult> answer;
        std::optional<std::string> thrown;
        bool committed;
        Json status; // null: no tower keys at all
        Json server_id;
        Json version;
        const char* error; // the warning of a required commit, "" for none
    } cases[] = {
        {"no services", Services::None, std::nullopt, std::nullopt, true, nullptr, nullptr, nullptr, ""},
        {"callback", Services::Callback, std::nullopt, std::nullopt, true, "committed", "venue-1", 3, ""},
        {"no version or server", Services::Factory, bare, std::nullopt, true, "committed", "", 0, ""},
        {"committed false", Services::Factory, refused, std::nullopt, false, "pending", nullptr, nullptr,
         "A torony nem fogadta el az elszámolást."},
        {"task raises", Services::Factory, std::nullopt, "A torony nem érhető el.", false, "pending", nullptr,
         nullptr, "A torony nem érhető el."},
    };
    for (const auto& sample : cases) {
        // Each row runs twice, because the record must come out the same whether or not the commit
        // is required; the difference lies in the warning.
        for (const bool required : {false, true}) {
            SCOPED_TRACE(std::string(sample.name) + (required ? " required" : ""));
            host.services = sample.services;
            host.answer = [&sample] {
                if (sample.thrown)
                    throw UserError(*sample.thrown);
                return sample.answer.value_or(TowerCommitResult{true, "venue-1", 3, Json::object()});
            };
            // The prompter keeps the calls of earlier rows, so a row is judged by how many
            // warnings it adds.
            const std::size_t warnings = prompter.calls_of(PromptKind::Warning).size();
            // Starts with an old error to show that a successful commit removes it and a failed
            // one replaces it.
            Json record = {{"id", "s1"}, {"paid", true}, {"tower_error", "régi"}};
            EXPECT_EQ(desk->commit_authority_update(record, required), sample.committed);
            // Without commit services the update counts as done and the record stays untouched,
            // old error included.
            if (sample.status.is_null()) {
                EXPECT_EQ(record, (Json{{"id", "s1"}, {"paid", true}, {"tower_error", "régi"}}));
                continue;
            }
            EXPECT_EQ(record["tower_status"], sample.status);
            if (sample.committed) {
                EXPECT_EQ(record["tower_server_id"], sample.server_id);
                EXPECT_EQ(record["tower_version"], sample.version);
                EXPECT_FALSE(record.contains("tower_error"));
            } else {
                EXPECT_EQ(record["tower_error"], sample.error);
            }
            const auto shown = prompter.calls_of(PromptKind::Warning);
            // A failure is shown to the operator only if the commit was required; otherwise it is
            // just stored in the record.
            ASSERT_EQ(shown.size(), warnings + (required && !sample.committed ? 1 : 0));
            if (required && !sample.committed) {
                EXPECT_EQ(shown.back().title, QStringLiteral("A torony nem igazolta vissza"));
                EXPECT_EQ(shown.back().text,
                          QString::fromUtf8(sample.error) +
                              QStringLiteral("\n\nA végleges bizonylat kiállítása nem indult el."));
            }
        }
    }
    // Two calls come from the callback row, run once as optional and once as required; the factory
    // rows add none.
    EXPECT_EQ(host.callback_calls, 2) << "the factory, when there is one, is used instead";
}

TEST_F(TowerCommit, AFactoryThatRaisesFailsTheCommit)
{
    // The exception comes while the task is being prepared, so no task ever runs, yet the record
    // ends like any failed commit.
    host.factory_error = "Nincs beállított torony.";
    Json record = {{"id", "s1"}};
    EXPECT_FALSE(desk->commit_authority_update(record, false));
    EXPECT_EQ(record["tower_status"], "pending");
    EXPECT_EQ(record["tower_error"], "Nincs beállított torony.");
    EXPECT_TRUE(prompter.calls().empty()) << "a commit that is not required says nothing";
}

TEST_F(TowerCommit, ASecondRequiredCommitWhileTheFirstRunsIsRefusedAtOnce)
{
    // Keeping the promise in the fixture lets TearDown free the blocked task, even if an assertion
    // ends the test early.
    std::shared_future<void> released = [this] {
        release = std::make_unique<std::promise<void>>();
        return release->get_future().share();
    }();
    // Takes the key that a required commit of s1 uses, so the dispatcher turns down the commit
    // that follows.
    ASSERT_TRUE(desk->background_tasks->submit(
        "authority_commit_required:s1", [released] { released.wait(); }, true));
    Json record = {{"id", "s1"}, {"paid", true}};
    // The call returns instead of waiting for the blocked task, and the refusal is stored and
    // shown like any other failure.
    EXPECT_FALSE(desk->commit_authority_update(record, true));
    EXPECT_EQ(record["tower_error"], "A torony-ellenőrzés háttérfeladata nem indítható el.");
    ASSERT_EQ(prompter.calls_of(PromptKind::Warning).size(), 1u);
    EXPECT_EQ(prompter.calls_of(PromptKind::Warning)[0].text,
              QStringLiteral("A torony-ellenőrzés háttérfeladata nem indítható el.\n\nA végleges bizonylat "
                             "kiállítása nem indult el."));

    // The key contains the settlement's id, so s2 can run while the task of s1 is still blocked.
    Json other = {{"id", "s2"}, {"paid", true}};
    EXPECT_TRUE(desk->commit_authority_update(other, true)) << "another settlement's commit is free to run";
}

TEST_F(TowerCommit, AQueuedFailureWithoutTextIsStoredAsUnknown)
{
    desk->settlements = {Json{{"id", "s1"}, {"paid", true}, {"tower_status", "pending"}}};
    // The explicit return type is needed, as a body that only throws would otherwise make the
    // lambda return void.
    host.answer = []() -> TowerCommitResult { throw std::runtime_error(""); };
    ASSERT_TRUE(desk->queue_authority_update(desk->settlements[0]));
    // The outcome is expected in the record straight after this wait, so the wait also covers
    // applying the result and not just the task.
    ASSERT_TRUE(desk->background_tasks->wait_for_all(10.0));
    EXPECT_EQ(desk->settlements[0]["tower_status"], "pending");
    EXPECT_EQ(desk->settlements[0]["tower_error"], "Ismeretlen toronyhiba");
    // The failure must reach the state file too, or it would be gone after a restart.
    const Json stored = common::parse_json(vyx::test::read_text_file(file())).value();
    EXPECT_EQ(stored["settlements"][0]["tower_error"], "Ismeretlen toronyhiba");
    EXPECT_EQ(host.saved_calls, 1);
    EXPECT_TRUE(prompter.calls().empty());
}

// The first request stays open while a second one is refused and the record is removed; only then
// does the answer arrive.
TEST_F(TowerCommit, AQueuedAnswerForARemovedRecordIsDropped)
{
    desk->settlements = {Json{{"id", "s1"}, {"paid", true}}, Json{{"id", "s2"}, {"paid", true}}};
    host.answer = held_answer();
    ASSERT_TRUE(desk->queue_authority_update(desk->settlements[0]));
    EXPECT_FALSE(desk->queue_authority_update(desk->settlements[0])) << "one acknowledgement per settlement";
    EXPECT_EQ(desk->settlements[0]["tower_error"],
              "A torony-visszaigazolás háttérfeladata nem indítható el.");
    // s2 moves to index 0, so an answer applied by position instead of by id would land in the
    // wrong record.
    desk->settlements.erase(desk->settlements.begin());
    release->set_value();
    // Cleared so that TearDown does not fulfil the promise a second time.
    release.reset();
    ASSERT_TRUE(desk->background_tasks->wait_for_all(10.0));
    ASSERT_EQ(desk->settlements.size(), 1u);
    EXPECT_FALSE(desk->settlements[0].contains("tower_status"));
    // Only the refused second start wrote the file; the late answer changed nothing.
    EXPECT_EQ(host.saved_calls, 1);
}

// Unlike a required commit, the queued one does not fall back to the callback, and it needs an id
// to find its record again.
TEST_F(TowerCommit, AQueuedAcknowledgementNeedsAnIdAndAFactory)
{
    host.services = CommitHost::Services::Callback;
    EXPECT_FALSE(desk->queue_authority_update(Json{{"id", "s1"}}));
    host.services = CommitHost::Services::Factory;
    EXPECT_FALSE(desk->queue_authority_update(Json{{"paid", true}}));
    // Both requests are turned down before a task starts or the file is written, unlike a refused
    // duplicate, which is saved.
    EXPECT_EQ(desk->background_tasks->active_count(), 0);
    EXPECT_FALSE(std::filesystem::exists(file()));
}

} // namespace
} // namespace vyx::gui::settlement
