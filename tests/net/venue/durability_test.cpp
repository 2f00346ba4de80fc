/*
 * Runs a writer process against one database file, kills it with SIGKILL at a random moment and
 * reopens the file to check that what the writer had reported is still there. The writer's output
 * is the record of what was acknowledged: the parsers turn its lines into structs, and the tests
 * look up each entry in the audit log and the live records. In each test the same file is kept
 * through all runs, so every run also starts from what earlier kills left behind. The child must
 * be stopped and its output read before the database is opened for checking.
 */
#include <algorithm>
#include <map>
#include <csignal>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "../../support/child_process.h"
#include "../../support/temp_dir.h"
#include "common/json.h"
#include "net/venue/kavro_database.h"

namespace vyx::net::venue::test
{
namespace
{

using namespace std::chrono_literals;

// What one run of the writer reported. The live fields keep just the latest report, while payments
// and extras collect every one, because each of those is looked up on its own afterwards.
struct Acknowledged
{
    long long live_version = 0;
    long long live_seq = 0;
    std::vector<std::tuple<std::string, long long, long long>> payments; // row, version, seq
    std::vector<std::pair<std::string, std::string>> extras;             // operation id, row
    // Counts recognised lines of the three kinds; zero means the writer has not acknowledged
    // anything yet.
    std::size_t lines = 0;
};

// Only complete lines count: a line cut by the kill was never acknowledged.
Acknowledged parse_acknowledged(const std::string& output)
{
    Acknowledged result;
    std::size_t start = 0;
    while (true) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos)
            break;
        std::istringstream line(output.substr(start, end - start));
        // Moved on before the kind is examined, so the continue below for unknown kinds cannot
        // read the same line again.
        start = end + 1;
        std::string kind;
        line >> kind;
        if (kind == "live") {
            line >> result.live_version >> result.live_seq;
        } else if (kind == "pay") {
            std::string row;
            long long version = 0;
            long long seq = 0;
            line >> row >> version >> seq;
            result.payments.emplace_back(row, version, seq);
        } else if (kind == "extra") {
            std::string id;
            std::string row;
            line >> id >> row;
            result.extras.emplace_back(id, row);
        } else {
            continue;
        }
        ++result.lines;
    }
    return result;
}

TEST(VenueStoreDurability, EveryAcknowledgedChangeSurvivesAKill)
{
    vyx::test::TempDir dir;
    vyx::test::ScopedEnv source("VYX_CLOUD_SOURCE_ID", "s1");
    const std::string path = (dir / "kavro.db").string();
    std::random_device device;
    // The seed goes into the failure trace so that the same pauses can be drawn again. The exact
    // point of the kill still depends on scheduling.
    const unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause_us(0, 150000);

    // Lives outside the loop because the file does: the live version must not fall from one run to
    // the next, even after a kill.
    long long last_live_version = 0;
    for (int run = 1; run <= 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Acknowledged acked;
        {
            vyx::test::ChildProcess child(VYX_VENUE_STORE_WRITER, {path, std::to_string(run)});
            // Let it get going, then kill it at a random moment of its write loop.
            while (parse_acknowledged(child.output()).lines == 0) {
                // Without this check, a writer that exits before its first line would leave the
                // loop waiting forever.
                ASSERT_TRUE(child.running()) << child.output();
                std::this_thread::sleep_for(1ms);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
            // 128 + 9 = 137 shows that the signal ended the writer. Any other value means it had
            // ended in a different way, so the run did not test a kill.
            EXPECT_EQ(child.stop(SIGKILL), 128 + SIGKILL);
            // Read again after the stop, since lines printed during the pause are acknowledged
            // too.
            acked = parse_acknowledged(child.output());
        }
        ASSERT_GT(acked.lines, 0u);

        KavroDatabase db(path);
        auto& connection = db.connection();
        {
            auto check = connection.prepare("PRAGMA integrity_check");
            ASSERT_TRUE(check.step());
            EXPECT_EQ(check.text("integrity_check"), "ok");
        }

        const auto live = db.get_live("812");
        // At least, not equal: a commit may have finished just before the kill with its line still
        // unprinted. If version 41 was acknowledged, finding 42 is fine, but 40 means a lost
        // write.
        EXPECT_GE(live.version, acked.live_version);
        EXPECT_GE(live.payload.value("seq", 0LL), acked.live_seq);
        EXPECT_GE(live.version, last_live_version);
        last_live_version = live.version;

        auto audit = connection.prepare(
            "SELECT payload FROM audit_log WHERE event_id = '812' AND area = 'payments' AND item_key = ? "
            "AND version = ?");
        for (const auto& [row, version, seq] : acked.payments) {
            // The statement is prepared once and reused, so it has to be reset before new values
            // are bound.
            audit.reset();
            audit.bind_all(row, version);
            ASSERT_TRUE(audit.step()) << row << " v" << version;
            // A payload that does not parse becomes a null Json, which has no matching seq, so the
            // expectation fails.
            EXPECT_EQ(common::parse_json(audit.text("payload")).value_or(Json())["seq"], seq);
        }
        auto applied = connection.prepare(
            "SELECT COUNT(*) AS n FROM applied_extra_operations WHERE event_id = '812' AND operation_id = ?");
        for (const auto& [id, row] : acked.extras) {
            applied.reset();
            applied.bind_all(id);
            ASSERT_TRUE(applied.step());
            // Zero would be a lost operation, two the same operation recorded twice.
            EXPECT_EQ(applied.integer("n"), 1) << id;
        }

        // No half transaction: every row's amount is exactly the number of operations applied to it.
        for (const auto& [key, record] : db.payment_rows("812")) {
            auto extras = connection.prepare(
                "SELECT COUNT(*) AS n FROM audit_log WHERE event_id = '812' AND area = 'extra_items' "
                "AND item_key = ?");
            extras.bind_all(key);
            ASSERT_TRUE(extras.step());
            // A row without extras or without "Box" counts as 0, which must then match zero audit
            // entries.
            const Json amount = record.payload.value("extras", Json::object()).value("Box", Json(0));
            // Covers unacknowledged operations as well. An amount of 5 beside 4 audit entries
            // would mean the row was stored without its log entry.
            EXPECT_EQ(amount.get<double>(), static_cast<double>(extras.integer("n"))) << key;
        }
    }
}

// One answered write: the writer and its own counter n identify the content, and protocol_version
// tells which audit entry must hold it.
struct ProtocolWrite
{
    std::string writer;
    long long n = 0;
    long long protocol_version = 0;
};

std::vector<ProtocolWrite> acknowledged_protocol_writes(const std::string& output)
{
    std::vector<ProtocolWrite> writes;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        std::istringstream line(output.substr(start, end - start));
        std::string kind;
        ProtocolWrite write;
        // Every field must be read before the line counts, so "proto a 3 17" gives writer a, n 3,
        // version 17, while "proto a 3" is dropped.
        if (line >> kind >> write.writer >> write.n >> write.protocol_version && kind == "proto")
            writes.push_back(write);
    }
    return writes;
}

// Writers that share commits: each answer still comes only after the commit that holds its write.
TEST(VenueStoreDurability, EveryAcknowledgedConcurrentLiveWriteSurvivesAKill)
{
    vyx::test::TempDir dir;
    vyx::test::ScopedEnv source("VYX_CLOUD_SOURCE_ID", "s1");
    const std::string path = (dir / "kavro.db").string();
    std::random_device device;
    const unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause_us(0, 150000);

    for (int run = 1; run <= 10; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::vector<ProtocolWrite> acked;
        {
            vyx::test::ChildProcess child(VYX_VENUE_STORE_WRITER, {path, std::to_string(run), "concurrent"});
            while (acknowledged_protocol_writes(child.output()).empty()) {
                ASSERT_TRUE(child.running()) << child.output();
                std::this_thread::sleep_for(1ms);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
            EXPECT_EQ(child.stop(SIGKILL), 128 + SIGKILL);
            acked = acknowledged_protocol_writes(child.output());
        }
        ASSERT_FALSE(acked.empty());

        KavroDatabase db(path);
        auto& connection = db.connection();
        auto audit = connection.prepare("SELECT payload FROM audit_log WHERE event_id = '813' AND "
                                        "area = 'protocol' AND version = ?");
        long long newest = 0;
        for (const auto& write : acked) {
            audit.reset();
            audit.bind_all(write.protocol_version);
            ASSERT_TRUE(audit.step()) << write.writer << " " << write.n << " v" << write.protocol_version;
            // The entry must hold exactly this one write, so writes that share a commit still need
            // separate versions and separate audit entries.
            EXPECT_EQ(common::parse_json(audit.text("payload")).value_or(Json())["protocol_rows"],
                      (Json::array({{{"by", write.writer}, {"n", write.n}}})))
                << "v" << write.protocol_version;
            newest = std::max(newest, write.protocol_version);
        }
        // Each accepted change raised the protocol by exactly one: no version lost or given twice.
        auto versions = connection.prepare("SELECT COUNT(*) AS n, COUNT(DISTINCT version) AS d, "
                                           "MAX(version) AS top FROM audit_log WHERE event_id = '813'");
        ASSERT_TRUE(versions.step());
        // Versions 1, 2, 2, 3 fail here with 4 entries but 3 distinct values; 1, 2, 3, 5 pass here
        // but fail the next check, with 4 entries and a top of 5.
        EXPECT_EQ(versions.integer("n"), versions.integer("d"));
        EXPECT_EQ(versions.integer("n"), versions.integer("top"));
        // The top may be above the newest acknowledged version when a commit finished but its
        // answer was never printed.
        EXPECT_GE(versions.integer("top"), newest);
        // The live record and the audit log must agree on the last version, which fails if one was
        // stored without the other.
        EXPECT_EQ(db.get_live("813").payload.value("protocol_snapshot_version", 0LL),
                  versions.integer("top"));
    }
}

// Carries two versions: protocol_version finds the audit entry, and version is compared with the
// event's live record.
struct EventWrite
{
    std::string event;
    long long n = 0;
    long long version = 0;
    long long protocol_version = 0;
};

std::vector<EventWrite> acknowledged_event_writes(const std::string& output)
{
    std::vector<EventWrite> writes;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        std::istringstream line(output.substr(start, end - start));
        std::string kind;
        EventWrite write;
        if (line >> kind >> write.event >> write.n >> write.version >> write.protocol_version &&
            kind == "event")
            writes.push_back(write);
    }
    return writes;
}

// Writers of different events share commits too: an answered write of any of them is on disk.
TEST(VenueStoreDurability, EveryAcknowledgedLiveWriteOfManyEventsSurvivesAKill)
{
    vyx::test::TempDir dir;
    vyx::test::ScopedEnv source("VYX_CLOUD_SOURCE_ID", "s1");
    const std::string path = (dir / "kavro.db").string();
    std::random_device device;
    const unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause_us(0, 150000);

    for (int run = 1; run <= 6; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::vector<EventWrite> acked;
        {
            vyx::test::ChildProcess child(VYX_VENUE_STORE_WRITER, {path, std::to_string(run), "events"});
            while (acknowledged_event_writes(child.output()).empty()) {
                ASSERT_TRUE(child.running()) << child.output();
                std::this_thread::sleep_for(1ms);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
            EXPECT_EQ(child.stop(SIGKILL), 128 + SIGKILL);
            acked = acknowledged_event_writes(child.output());
        }
        ASSERT_FALSE(acked.empty());

        KavroDatabase db(path);
        // The event is bound along with the version, because the acknowledged writes belong to
        // different events.
        auto audit = db.connection().prepare(
            "SELECT payload FROM audit_log WHERE event_id = ? AND area = 'protocol' AND version = ?");
        std::map<std::string, long long> newest;
        for (const auto& write : acked) {
            audit.reset();
            audit.bind_all(write.event, write.protocol_version);
            ASSERT_TRUE(audit.step()) << write.event << " v" << write.protocol_version;
            EXPECT_EQ(common::parse_json(audit.text("payload")).value_or(Json())["protocol_rows"],
                      (Json::array({{{"by", write.event}, {"n", write.n}}})))
                << write.event << " v" << write.protocol_version;
            // A new event starts at 0 in the map. Taking the maximum makes the result independent
            // of the order of the printed lines.
            newest[write.event] = std::max(newest[write.event], write.version);
        }
        // Checked per event, so a lost write in one event cannot be hidden by a higher version in
        // another.
        for (const auto& [event, version] : newest)
            EXPECT_GE(db.get_live(event).version, version) << event;
    }
}

} // namespace
} // namespace vyx::net::venue::test
