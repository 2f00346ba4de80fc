/*
 * Tests the finance queue end to end: a snapshot of rows and settlements becomes operations in a
 * state kept under the event directory, these go to a running web server, and accepted ones leave
 * the queue. The fixture wraps the real client in a sender that records what it forwards, so a
 * test can compare what went out with what is still pending. Calling enqueue_snapshot queues
 * without a request, while sync queues and sends. The state carries over from call to call within
 * a test, so their order matters.
 */
#include "billing/finance_cloud_sync.h"

#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "common/crypto.h"
#include "net/client/public_web_client.h"
#include "http/client.h"
#include "http/sync_credentials.h"

namespace vyx::billing
{
namespace
{

namespace http = vyx::http;
using common::Json;
using namespace std::chrono_literals;

Json settlements(Json list)
{
    return Json{{"version", 1},
                {"settlements", std::move(list)},
                {"item_transfers", Json::object()},
                {"item_notes", Json::object()}};
}

Json ledger(Json entries = Json::array())
{
    return Json{{"version", 1}, {"entries", std::move(entries)}};
}

// The real program as public web, an organiser with a desktop credential, and event 60.
class FinanceQueueAgainstWeb : public testing::Test
{
protected:
    // The order is fixed: the token needs a running server, the event needs the token, and the
    // client needs both the address and the token. The ASSERT checks stop the setup early, so a
    // failed start shows the child's output instead of a later null web pointer.
    void SetUp() override
    {
        server.start();
        ASSERT_TRUE(server.child->running()) << server.child->output();
        const std::string token = server.token_of(server.organiser_desktop("org-1"));
        // The organiser's own desktop makes the event, so the event is its own.
        http::Headers desktop;
        http::set_sync_credentials(desktop, token);
        const auto made = server.call("PUT", "/api/admin/events/60",
                                      Json{{"id", "60"}, {"name", "Tavaszi Kupa"}}.dump(), desktop);
        ASSERT_EQ(made.status / 100, 2) << made.body;
        base = server.url();
        web = std::make_unique<net::client::PublicWebClient>(base, token, 8.0);
        // The batch is recorded before it is forwarded, so sent also holds one whose request then
        // throws. The lambda reads web through this at call time, which lets a test replace the
        // client afterwards without building a new sender.
        sender = [this](const std::string& event_id, const std::string& client_id, const Json& cursor,
                        const Json& operations) {
            sent.push_back(operations);
            return web->sync_finance(event_id, client_id, cursor, operations);
        };
        event_dir = dir.path() / "events" / "60";
    }

    // Passes the sender member as it is at the time of the call, so a test can swap in its own
    // wrapper between two passes.
    Json sync(const Json& rows, const Json& settlement_state, const Json& cash = ledger())
    {
        return sync_snapshot(sender, event_dir, "60", "iroda-1", rows, settlement_state, cash, journal);
    }

    Json pending() const { return read_finance_state(event_dir)["pending"]; }

    // Declared before the server because the server's directory lies inside it: members are built
    // in this order and destroyed in reverse, so the server goes first and the directory last.
    vyx::test::TempDir dir;
    vyx::test::RealPublicWeb server{
        dir.path() / "web-host", "sqlite", {}, vyx::test::RealPublicWeb::Start::later};
    std::string base;
    std::unique_ptr<net::client::PublicWebClient> web;
    FinanceSyncSender sender;
    std::vector<Json> sent;
    std::vector<std::string> journalled;
    FinanceJournal journal = [this](const std::string& message) { journalled.push_back(message); };
    std::filesystem::path event_dir;
};

TEST_F(FinanceQueueAgainstWeb, ChangedThenRestoredQueuesNothingAndEchoedNumbersDoNotRequeue)
{
    // A whole amount written as a floating value hashes as the web's integer echo.
    const Json known_state = settlements(Json::array({{{"id", "S1"}, {"amount", 5000.0}, {"paid", false}}}));
    const Json first = sync(Json::array(), known_state);
    EXPECT_EQ(first["pending_count"], 0);
    EXPECT_EQ(sent.back().size(), 2u); // the settlement and the meta record
    // The accepted content is now known, so the same snapshot queues nothing, although 5000.0 went
    // out as a floating value.
    EXPECT_TRUE(enqueue_snapshot(event_dir, Json::array(), known_state, ledger())["pending"].empty());

    // Changed while the web is unreachable, then changed back before the queue is sent.
    const Json changed = settlements(Json::array({{{"id", "S1"}, {"amount", 6000}, {"paid", false}}}));
    EXPECT_EQ(enqueue_snapshot(event_dir, Json::array(), changed, ledger())["pending"].size(), 1u);
    // Still one entry: while the change to 6000 is pending, the restored 5000 is not queued beside
    // it.
    EXPECT_EQ(enqueue_snapshot(event_dir, Json::array(), known_state, ledger())["pending"].size(), 1u);

    // The web applies the queued change and answers with it; the restored content goes next pass.
    EXPECT_EQ(sync(Json::array(), changed)["pending_count"], 0);
    EXPECT_EQ(sync(Json::array(), known_state)["pending_count"], 0);
    // One operation only, the return from 6000 to 5000; the unchanged meta record is not sent
    // again.
    EXPECT_EQ(sent.back().size(), 1u);
    EXPECT_EQ(sent.back()[0]["payload"]["amount"], 5000.0);
    EXPECT_FALSE(sent.back()[0].contains("hash"));
    EXPECT_EQ(sync(Json::array(), known_state)["pending_count"], 0);
    // An empty last batch, not a missing one: a pass with nothing queued still makes its request.
    EXPECT_TRUE(sent.back().empty());
}

TEST_F(FinanceQueueAgainstWeb, PartialAcceptKeepsTheOthersWithTheirIds)
{
    // The blank key in the middle gives no operation. R1, R2 and the meta record make three, so
    // accepting one leaves two.
    const Json rows = Json::array({{{"row_key", "R1"}, {"payload", {{"paid", true}}}},
                                   {{"row_key", " "}, {"payload", {{"paid", true}}}},
                                   {{"row_key", "R2"}, {"payload", {{"paid", false}}}}});
    // This web takes only the first operation of a request.
    FinanceSyncSender real = sender;
    sender = [&](const std::string& event, const std::string& client, const Json& cursor, const Json& ops) {
        return real(event, client, cursor, Json::array({ops[0]}));
    };
    const Json answer = sync(rows, settlements(Json::array()));
    EXPECT_EQ(answer["pending_count"], 2);
    // The ids are read from the stored state before the retry, to prove below that the second pass
    // reuses them rather than making new ones for the same content.
    std::vector<std::string> ids;
    for (const auto& op : pending())
        ids.push_back(op["operation_id"]);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0].size(), 32u);

    sender = real;
    EXPECT_EQ(sync(rows, settlements(Json::array()))["pending_count"], 0);
    // Only the two left over go out, in their old order and under their old ids; R1 is not
    // repeated.
    ASSERT_EQ(sent.back().size(), 2u);
    EXPECT_EQ(sent.back()[0]["operation_id"], ids[0]);
    EXPECT_EQ(sent.back()[1]["operation_id"], ids[1]);
}

TEST_F(FinanceQueueAgainstWeb, OneDeletionOnlyAndNoneForPaid)
{
    sync(Json::array(),
         settlements(Json::array({{{"id", "S1"}, {"paid", false}}, {{"id", "S2"}, {"paid", true}}})));
    const Json empty = settlements(Json::array());
    // Both settlements vanish from the snapshot, but only the unpaid S1 yields a deletion; the
    // paid S2 is left alone.
    const Json queued = enqueue_snapshot(event_dir, Json::array(), empty, ledger());
    ASSERT_EQ(queued["pending"].size(), 1u);
    EXPECT_EQ(queued["pending"][0]["record_id"], "S1");
    EXPECT_EQ(queued["pending"][0]["deleted"], true);
    EXPECT_EQ(queued["pending"][0]["payload"], Json::object());
    // The web accepted S1 in the first pass, so its deletion builds on a real revision and not on
    // zero.
    EXPECT_GT(queued["pending"][0]["base_revision"].get<long long>(), 0);
    EXPECT_EQ(enqueue_snapshot(event_dir, Json::array(), empty, ledger())["pending"].size(), 1u);

    EXPECT_EQ(sync(Json::array(), empty)["pending_count"], 0);
    EXPECT_EQ(sync(Json::array(), empty)["pending_count"], 0);
    // The deletion went out in the pass before; S1 is still absent from the snapshot, yet no
    // second deletion follows.
    EXPECT_TRUE(sent.back().empty());
}

TEST_F(FinanceQueueAgainstWeb, LongQueueGoesInRequestsOf500InQueueOrder)
{
    Json rows = Json::array();
    // 1199 rows and one meta record make 1200 operations, which split into 500, 500 and 200. The
    // third request starts at R1000, so its index 198 is R1198 and the meta record comes last, at
    // 199.
    for (int i = 0; i < 1199; ++i)
        rows.push_back({{"row_key", "R" + std::to_string(i)}, {"payload", {{"amount", i}}}});
    const Json answer = sync(rows, settlements(Json::array()));
    EXPECT_EQ(answer["pending_count"], 0);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].size(), 500u);
    EXPECT_EQ(sent[1].size(), 500u);
    EXPECT_EQ(sent[2].size(), 200u);
    EXPECT_EQ(sent[0][0]["record_id"], "R0");
    EXPECT_EQ(sent[1][0]["record_id"], "R500");
    EXPECT_EQ(sent[2][198]["record_id"], "R1198");
    EXPECT_EQ(sent[2][199]["collection"], "settlement_meta");
    EXPECT_EQ(read_finance_state(event_dir)["known"].size(), 1200u);
}

TEST_F(FinanceQueueAgainstWeb, OversizedRecordStaysQueuedAndDoesNotBlockTheRest)
{
    // The note alone has 520000 characters. BIG comes first on purpose: a queue that stopped at
    // its first unsendable record would hold back S1 and the meta record too.
    const Json state = settlements(
        Json::array({{{"id", "BIG"}, {"note", std::string(520000, 'x')}}, {{"id", "S1"}, {"paid", false}}}));
    const Json answer = sync(Json::array(), state);
    EXPECT_EQ(answer["pending_count"], 1);
    ASSERT_EQ(answer["unsent_operation_ids"].size(), 1u);
    EXPECT_EQ(pending()[0]["record_id"], "BIG");
    EXPECT_EQ(sent.back().size(), 2u);
    // The skipped record is reported once, under its collection and id, so the user can find which
    // one is stuck.
    ASSERT_EQ(journalled.size(), 1u);
    EXPECT_NE(journalled[0].find("settlements/BIG"), std::string::npos);
    EXPECT_TRUE(read_finance_state(event_dir)["known"].contains("settlements/S1"));
}

TEST_F(FinanceQueueAgainstWeb, LockIsFreeDuringTheRequestAndChangesQueuedMeanwhileStay)
{
    FinanceSyncSender real = sender;
    bool lock_was_free = false;
    sender = [&](const std::string& event, const std::string& client, const Json& cursor, const Json& ops) {
        // The lock is tried from a second thread because a try from the thread that might hold it
        // would prove nothing. The join makes sure that NEW is queued, and the flag written,
        // before the request goes out.
        std::thread other([&] {
            lock_was_free = finance_queue_lock().try_lock();
            if (lock_was_free) {
                enqueue_snapshot(event_dir,
                                 Json::array({{{"row_key", "NEW"}, {"payload", {{"paid", true}}}}}),
                                 settlements(Json::array()), ledger());
                finance_queue_lock().unlock();
            }
        });
        other.join();
        return real(event, client, cursor, ops);
    };
    const Json answer = sync(Json::array(), settlements(Json::array()));
    EXPECT_TRUE(lock_was_free);
    // The batch was fixed before NEW arrived, so the answer clears the meta record and must leave
    // NEW in the queue.
    EXPECT_EQ(answer["pending_count"], 1);
    EXPECT_EQ(pending()[0]["record_id"], "NEW");
}

TEST_F(FinanceQueueAgainstWeb, FailedRequestKeepsTheQueueAndRaises)
{
    // With the server stopped the request cannot succeed. S1 and the meta record must both survive
    // the exception, so they have to be stored before the request is made.
    server.child->stop();
    web = std::make_unique<net::client::PublicWebClient>(base, "", 2.0);
    EXPECT_THROW(sync(Json::array(), settlements(Json::array({{{"id", "S1"}}}))),
                 net::client::PublicWebError);
    EXPECT_EQ(pending().size(), 2u);
}

} // namespace
} // namespace vyx::billing
