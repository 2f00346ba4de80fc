/*
 * Feeds hand-made frames, receipts, outbox rows and live answers to live_version_faults,
 * receipt_faults and live_result_faults, and checks the fault texts that come back. Each case
 * table pairs an input with a fragment of the fault it should cause, an empty fragment meaning
 * that the input is sound. The tests walk their tables and hand the returned list to expect_fault,
 * which by default also wants that list to hold a single entry. All input is built in memory.
 */
#include "road_invariants.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vyx::test::e2e
{
namespace
{

using nlohmann::json;

// Puts each fault on a line of its own, so that a failed expectation shows the whole list; an
// empty list adds nothing to the message.
std::string listed(const std::vector<std::string>& faults)
{
    std::string text;
    for (const auto& fault : faults)
        text += "\n  " + fault;
    return text;
}

// No fault for an empty expectation; else the expected one, alone when `alone`.
void expect_fault(const std::vector<std::string>& faults, const std::string& expected, bool alone = true)
{
    // The empty expectation has to leave here: find("") matches every string, so the search below
    // would accept whatever fault it met.
    if (expected.empty()) {
        EXPECT_TRUE(faults.empty()) << listed(faults);
        return;
    }
    // A wrong count does not end the check, so a failing case still reports whether the expected
    // text was among the faults.
    if (alone) {
        EXPECT_EQ(faults.size(), 1u) << listed(faults);
    }
    // A fragment is enough, so a table row names only the telling part, such as "op-live-4", and
    // not the full sentence.
    EXPECT_TRUE(
        std::any_of(faults.begin(), faults.end(),
                    [&](const std::string& fault) { return fault.find(expected) != std::string::npos; }))
        << "expected \"" << expected << "\" among:" << listed(faults);
}

// A frame holds connection, competition and version, in that order. A version is compared with the
// one before it on the same connection and competition: 4 then 6 is a loss, 5 then 3 a step back.
// The first frame of a pair has nothing to follow, so connection 2 may begin at 9 after connection
// 1 ended at 5.
TEST(RoadInvariants, LiveVersionsRiseByOnePerMessageOnEachConnection)
{
    const struct
    {
        const char* name;
        std::vector<FrameVersion> frames;
        const char* fault; // empty: the frames are sound
    } cases[] = {
        {"one connection, one competition", {{1, 7, 4}, {1, 7, 5}, {1, 7, 6}}, ""},
        {"a reconnect begins where the web stands", {{1, 7, 4}, {1, 7, 5}, {2, 7, 9}, {2, 7, 10}}, ""},
        {"two competitions interleaved", {{1, 7, 4}, {1, 8, 1}, {1, 7, 5}, {1, 8, 2}}, ""},
        {"a version going back", {{1, 7, 4}, {1, 7, 5}, {1, 7, 3}}, "version 3 after 5 (back or repeated)"},
        {"a version repeated", {{1, 7, 4}, {1, 7, 4}}, "version 4 after 4 (back or repeated)"},
        {"a message lost", {{1, 7, 4}, {1, 7, 6}}, "version 6 after 4 (messages lost)"},
        {"back on the second connection only",
         {{1, 7, 4}, {2, 7, 9}, {1, 7, 5}, {2, 7, 8}},
         "connection 2, competition 7: version 8 after 9"},
    };
    for (const auto& c : cases) {
        // The rows share the same expectations, so without the trace a failure would not tell
        // which row it came from.
        SCOPED_TRACE(c.name);
        expect_fault(live_version_faults(c.frames), c.fault);
    }
}

TEST(RoadInvariants, ReceiptsMatchTheOutboxNoneTwiceNoneMissing)
{
    // Two versions of one entity, c1, and below them a file that is an entity of its own. As they
    // stand, with "accepted", they serve as receipts.
    const ReplicatedOperation live3{"op-live-3", "live_state", "c1", 3, "accepted"};
    const ReplicatedOperation live4{"op-live-4", "live_state", "c1", 4, "accepted"};
    const ReplicatedOperation file2{"op-file-2", "event_file", "protocol.json", 2, "accepted"};
    // Takes its operation by value, so the shared constants keep "accepted" while the outbox side
    // carries "sent".
    const auto queued = [](ReplicatedOperation operation) {
        operation.status = "sent";
        return operation;
    };
    // An "unchanged" outbox row needs no receipt of its own if an earlier version of its entity
    // arrived: v4 passes with a receipt of v3, and is a fault when c1 has no receipt at all.
    const auto unchanged = [](ReplicatedOperation operation) {
        operation.status = "unchanged";
        return operation;
    };
    // A receipt may be older than the outbox's row for its entity, never newer: v3 received with
    // v4 queued is sound, v4 received with only v3 queued is a fault.
    const struct
    {
        const char* name;
        std::vector<ReplicatedOperation> receipts;
        std::vector<ReplicatedOperation> outbox;
        const char* fault; // empty: the replication is sound
    } cases[] = {
        {"every newest operation received, an older one superseded",
         {live3, live4, file2},
         {queued(live4), queued(file2)},
         ""},
        {"an operation the web never received", {live3}, {queued(live4)}, "no receipt of op-live-4"},
        {"an operation received twice", {live4, live4}, {queued(live4)}, "received op-live-4"},
        {"one entity version under two operation ids",
         {live4, {"op-live-4-again", "live_state", "c1", 4, "accepted"}},
         {queued(live4)},
         "received live_state c1 v4 twice"},
        {"an operation the outbox holds twice",
         {live4},
         {queued(live4), queued(live4)},
         "outbox holds op-live-4"},
        {"a receipt the venue server never queued", {live4, file2}, {queued(live4)}, "neither holds nor"},
        {"a receipt newer than the outbox's operation", {live3, live4}, {queued(live3)}, "op-live-4"},
        {"an operation the web refused",
         {{"op-live-4", "live_state", "c1", 4, "conflict"}},
         {queued(live4)},
         "refused op-live-4 (live_state c1 v4): conflict"},
        {"an unchanged state standing aside after an earlier one was received",
         {live3},
         {unchanged(live4)},
         ""},
        {"an unchanged state of an entity the web never received",
         {file2},
         {unchanged(live4), queued(file2)},
         "no receipt of op-live-4 (live_state c1 v4) nor of an earlier state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both arguments have the same type, so swapped ones would still compile; the receipts
        // come first.
        expect_fault(receipt_faults(c.receipts, c.outbox), c.fault);
    }
}

TEST(RoadInvariants, TheWebsLiveResultIsTheVenueServers)
{
    // Start 2 has not ridden, so its rank and time are null; this lets the cases tell a missing
    // value from a differing one.
    const json venue = {{"version", 12},
                        {"payload",
                         {{"results",
                           {{{"start_order", 1},
                             {"rider", "Kiss Anna"},
                             {"horse", "Csillag"},
                             {"rank", 1},
                             {"faults", 0},
                             {"time", 71.234},
                             {"status", "FINISHED"}},
                            {{"start_order", 2},
                             {"rider", "Nagy Béla"},
                             {"horse", "Villám"},
                             {"rank", nullptr},
                             {"faults", 0},
                             {"time", nullptr},
                             {"status", "NOT_STARTED"}}}}}}};
    // Gives a web answer that agrees with the venue's but for one field of one row. It leaves out
    // the version and puts the statuses in lower case, neither of which may count as a fault.
    const auto web_with = [&](const char* field, const json& value, std::size_t row = 0) {
        json web = {{"event_id", "e1"}, {"payload", venue["payload"]}};
        for (auto& result : web["payload"]["results"])
            result["status"] =
                json(result["status"].get<std::string>() == "FINISHED" ? "finished" : "not_started");
        // Comes after the status loop, which would otherwise overwrite a status given as the
        // value, such as "el".
        web["payload"]["results"][row][field] = value;
        return web;
    };
    // Rank 1 is what row 0 already holds, so this is the unaltered answer, from which the row of
    // start 2 is then taken.
    json missing = web_with("rank", 1);
    missing["payload"]["results"].erase(1);
    json extra = web_with("rank", 1);
    extra["payload"]["results"].push_back({{"start_order", 3}, {"rider", "Szabó Éva"}});
    const struct
    {
        const char* name;
        json web;
        const char* fault; // empty: the same result
    } cases[] = {
        {"the same result, its statuses in lower case", web_with("rank", 1), ""},
        {"a time differing in its third decimal", web_with("time", 71.235),
         "start 1: time 71.235 on the web"},
        {"a different rank", web_with("rank", 2), "start 1: rank 2 on the web, 1 at the venue"},
        {"faults given where the venue has none", web_with("faults", 4), "start 1: faults 4"},
        {"a time where the venue has none", web_with("time", 60.0, 1), "start 2: time 60.0 on the web"},
        {"a status of its own", web_with("status", "el"), "start 1: status \"el\""},
        {"another rider", web_with("rider", "Kiss Éva"), "start 1: rider \"Kiss Éva\""},
        {"a row lost", missing, "start 2 is missing on the web"},
        {"a row of the web's own", extra, "start 3 is on the web only"},
        {"no result list", json{{"payload", json::object()}}, "the web's answer has no result list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Other faults may stand beside the expected one here, but a case with an empty
        // expectation still allows none.
        expect_fault(live_result_faults(c.web, venue), c.fault, false);
    }
}

} // namespace
} // namespace vyx::test::e2e
