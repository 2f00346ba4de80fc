/*
 * Checks how a settlement reaches the server responsible for an event: which server is chosen, how
 * a queued command gets its id, and how a commit goes over the LAN first and through the queue
 * when the LAN fails. The fixture replaces the roads to the outside with lambdas over its own
 * fields. A test sets those fields, calls commit() or failure(), and then looks at the answer and
 * at what the lambdas recorded. Time is a fake clock, so waiting costs nothing.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/errors.h"
#include "payments/settlement_commit.h"

namespace vyx::payments
{
namespace
{

using Json = common::Json;

// The name differs from the id, so a test would notice if the name were returned where the id is
// expected.
Json server(std::string id, bool available, std::vector<std::string> events = {})
{
    return {{"server_id", id}, {"server_name", id + "-név"}, {"available", available}, {"event_ids", events}};
}

// Each case removes the reason that decided the one before. An available server listing the event
// wins even over the saved id; a listing server that is unavailable is passed over for the one
// remaining. With two candidates and nothing saved the answer is empty, not a guess. Without
// servers the registry's own id, trimmed, or its name is used.
TEST(AuthoritySource, TheEventsServerThenTheSavedOneThenTheOnlyOne)
{
    const struct
    {
        const char* name;
        Json registry;
        std::string saved;
        std::string source;
    } cases[] = {
        {"lists the event",
         {{"servers", {server("torony-a", true, {"554"}), server("torony-b", true, {"555"})}}},
         "torony-a",
         "torony-b"},
        {"listed but gone",
         {{"servers", {server("torony-a", false, {"555"}), server("torony-b", true)}}},
         "",
         "torony-b"},
        {"the saved one",
         {{"servers", {server("torony-a", true), server("torony-b", true)}}},
         "torony-b",
         "torony-b"},
        {"two and none saved", {{"servers", {server("torony-a", true), server("torony-b", true)}}}, "", ""},
        {"the registry's own id", {{"servers", Json::array()}, {"server_id", " torony-c "}}, "", "torony-c"},
        {"the registry's name", {{"server_name", "torony-d"}}, "", "torony-d"},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(choose_authority_source(entry.registry, "555", entry.saved), entry.source) << entry.name;
}

// The id is derived from the content, so a repeated request can be recognised as the same command.
// Parsing the dumped payload gives a separate but equal object and must give the same id, while
// another event must change it.
TEST(AuthoritySource, TheSameContentGetsTheSameCommand)
{
    const Json payload = {{"settlement", {{"id", "s1"}, {"item_ids", {"a|box"}}}}};
    const std::string id = remote_command_request_id("torony-a", "555", SETTLEMENT_COMMIT_KIND, payload);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find('-'), std::string::npos);
    EXPECT_EQ(
        remote_command_request_id("torony-a", "555", SETTLEMENT_COMMIT_KIND, Json::parse(payload.dump())),
        id);
    EXPECT_NE(remote_command_request_id("torony-a", "556", SETTLEMENT_COMMIT_KIND, payload), id);
}

// The roads as fakes: a dead or answering LAN, a registry, and a queue whose status answers are
// scripted; sleeping moves the fake clock.
class AuthorityCommit : public testing::Test
{
protected:
    // The lambdas hold the fixture's address and not copies, so a test may change the fields
    // between two commits and the next call sees the new values.
    AuthorityCommitRoads roads()
    {
        AuthorityCommitRoads r;
        // A null answer, which is the field's initial value, stands for an unreachable LAN. Tests
        // of the queue therefore need no setup for it.
        r.lan_commit = [this]() -> Json {
            if (lan_answer.is_null())
                throw UserError("a torony nem érhető el");
            return lan_answer;
        };
        r.registry = [this] { return registry; };
        // The queue itself answers "pending" each time, so an outcome can come through the status
        // road alone.
        r.queue = [this](const std::string& source, const std::string&, std::string_view, const Json&,
                         const std::string& request_id) {
            queued_source = source;
            request_ids.push_back(request_id);
            return Json{{"command_id", "c-" + request_id.substr(0, 6)}, {"status", "pending"}};
        };
        r.status = [this](const std::string&) {
            ++status_reads;
            // Once the script is used up the command stays pending, which is how the timeout is
            // reached.
            if (statuses.empty())
                return Json{{"status", "pending"}};
            Json next = statuses.front();
            statuses.erase(statuses.begin());
            return next;
        };
        // Converts to whole milliseconds and moves the clock the commit measures by. If the clock
        // stood still, waiting for a pending command would not reach its limit.
        r.sleep = [this](double seconds) {
            clock.advance(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
        };
        return r;
    }

    Json commit()
    {
        // The saved source is "torony-a" while the default registry lists event 555 at "torony-b",
        // so the "server_id" of an answer tells which road was taken.
        return commit_settlement_to_authority({{"id", "s1"}}, {"555", "torony-a"}, roads(), clock);
    }

    // Returns the text of a UserError, or an empty string when the commit went through. Other
    // exceptions are not caught and fail the test.
    std::string failure()
    {
        try {
            commit();
        } catch (const UserError& error) {
            return error.what();
        }
        return {};
    }

    common::FakeClock clock;
    Json lan_answer;
    Json registry = {{"servers", {server("torony-b", true, {"555"})}}};
    std::vector<Json> statuses;
    std::string queued_source;
    std::vector<std::string> request_ids;
    int status_reads = 0;
};

// A refusal over the LAN is an answer, not a failure: it is returned without an exception and does
// not start the queue. The scripted answer has no "server_id", so it has to be filled in.
TEST_F(AuthorityCommit, TheLocalAnswerIsReturnedCommittedOrNot)
{
    lan_answer = {{"committed", false}, {"conflicts", {{{"item_id", "a|box"}}}}};
    const Json refused = commit();
    EXPECT_EQ(refused["committed"], false);
    EXPECT_EQ(refused["server_id"], "torony-a") << "the saved source id";
    EXPECT_TRUE(request_ids.empty()) << "no command queued";
}

// The first status read says pending and the second applied, hence two reads. The fields of
// "result" are carried into the answer.
TEST_F(AuthorityCommit, WithoutTheLanTheQueuedCommandIsAwaited)
{
    statuses = {{{"status", "pending"}}, {{"status", "applied"}, {"result", {{"version", 3}}}}};
    const Json done = commit();
    EXPECT_EQ(done["committed"], true);
    EXPECT_EQ(done["server_id"], "torony-b");
    EXPECT_EQ(done["version"], 3);
    EXPECT_EQ(queued_source, "torony-b");
    EXPECT_EQ(status_reads, 2);
}

TEST_F(AuthorityCommit, AStillPendingCommandFailsAfterTwentyFiveSecondsAndARetryFindsIt)
{
    const auto start = clock.monotonic();
    EXPECT_EQ(failure(), COMMIT_PENDING_TEXT);
    // The wait must last the full 25 seconds and overrun them by less than 600 ms, which also
    // bounds the pause between two status reads.
    EXPECT_GE(clock.monotonic() - start, std::chrono::seconds(25));
    EXPECT_LT(clock.monotonic() - start, std::chrono::milliseconds(25600));

    // The same settlement is sent again, now with an applied status. Both attempts reach the
    // queue, but with equal request ids.
    statuses = {{{"status", "applied"}, {"result", Json::object()}}};
    EXPECT_EQ(commit()["committed"], true);
    ASSERT_EQ(request_ids.size(), 2u);
    EXPECT_EQ(request_ids[0], request_ids[1]) << "the retry asks for the same command";
}

TEST_F(AuthorityCommit, RefusalsCarryTheirTexts)
{
    statuses = {{{"status", "conflict"},
                 {"result", {{"conflicts", {{{"item_id", "a|box"}}, {{"item_id", "b|box"}}}}}}}};
    EXPECT_EQ(failure(), "A torony tételütközést jelzett: a|box, b|box");
    statuses = {
        {{"status", "rejected"}, {"result", {{"error", "A verseny fizetései alaphelyzetbe kerültek."}}}}};
    EXPECT_EQ(failure(), "A verseny fizetései alaphelyzetbe kerültek.");
    // Neither server lists the event and the saved "torony-a" is not among them, so no source can
    // be chosen. The message then adds the LAN error, since that road was tried first.
    registry = {{"servers", {server("torony-x", true), server("torony-y", true)}}};
    EXPECT_EQ(failure(),
              "Nem állapítható meg, melyik toronyszerverhez tartozik a verseny. Helyi kapcsolati hiba: a "
              "torony nem érhető el");
}

} // namespace
} // namespace vyx::payments
