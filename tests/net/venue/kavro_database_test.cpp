/*
 * Checks the ground the store stands on: table layout, connection settings, one connection per
 * thread, reopening, default paths, the source id and the rule for when a claim holds its item.
 * Temporary tables serve as markers, since SQLite keeps them per connection and a missing marker
 * proves that a new connection was opened. The claim rule is a static function, so its cases run
 * without a database, against a fixed time.
 */
#include "net/venue/kavro_database.h"

#include <thread>

#include <gtest/gtest.h>

#include "common/crypto.h"
#include "store_fixture.h"

namespace vyx::net::venue::test
{
namespace
{

using namespace std::chrono_literals;

// Looks in the connection's own temp schema, so the answer differs between two connections to the
// same file.
bool has_marker_table(SqliteConnection& connection)
{
    auto statement = connection.prepare("SELECT COUNT(*) AS n FROM temp.sqlite_master WHERE name = 'marker'");
    return statement.step() && statement.integer("n") == 1;
}

using KavroDatabaseTest = StoreTest;

TEST_F(KavroDatabaseTest, TablesKeepTheirColumnOrder)
{
    // The order of the names counts as well as their presence; a column added in the middle or
    // moved makes the comparison fail.
    const std::vector<std::pair<std::string, std::vector<std::string>>> tables = {
        {"payment_rows", {"event_id", "row_key", "payload", "version", "updated_at", "updated_by"}},
        {"live_state", {"event_id", "payload", "version", "updated_at", "updated_by"}},
        {"event_files",
         {"event_id", "area", "relative_path", "sha256", "size", "version", "updated_at", "updated_by"}},
        {"led_wall_state", {"id", "payload", "version", "updated_at", "updated_by"}},
        {"audit_log",
         {"id", "event_id", "area", "item_key", "version", "payload", "changed_at", "changed_by"}},
        {"operator_profiles", {"name", "created_at", "updated_at", "updated_by"}},
        {"applied_extra_operations", {"event_id", "operation_id", "applied_at"}},
        {"shared_settings", {"name", "payload", "version", "updated_at", "updated_by"}},
        {"accounting_settlements",
         {"event_id", "settlement_id", "payload", "version", "updated_at", "updated_by"}},
        {"payment_item_claims",
         {"event_id", "item_id", "claim_id", "claim_kind", "status", "expires_at", "payload", "updated_at"}},
        {"cloud_outbox",
         {"operation_id", "source_id", "event_id", "entity_type", "entity_key", "entity_version", "payload",
          "content", "state", "attempts", "next_attempt_at", "last_error", "created_at", "updated_at",
          "written_at"}},
        {"cloud_conflicts",
         {"id", "operation_id", "event_id", "entity_type", "entity_key", "local_version", "remote_version",
          "detail", "detected_at", "resolved_at"}},
        {"cloud_sync_meta", {"name", "value", "updated_at"}},
        {"applied_cloud_commands", {"command_id", "status", "result", "applied_at"}},
    };
    for (const auto& [table, expected] : tables) {
        auto statement = db->connection().prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid");
        statement.bind_all(table);
        std::vector<std::string> names;
        while (statement.step())
            names.push_back(statement.text("name"));
        EXPECT_EQ(names, expected) << table;
    }
    // The pattern leaves out the indexes SQLite makes by itself for keys, whose names begin with
    // "sqlite_".
    EXPECT_EQ(column("SELECT name AS value FROM sqlite_master WHERE type = 'index' AND name LIKE 'ix_%' "
                     "ORDER BY name"),
              (std::vector<std::string>{"ix_audit_log_event_area_item", "ix_cloud_outbox_entity",
                                        "ix_cloud_outbox_files", "ix_cloud_outbox_live",
                                        "ix_cloud_outbox_live_written", "ix_cloud_outbox_order",
                                        "ix_cloud_outbox_ready", "ix_payment_item_claims_claim"}));
}

TEST_F(KavroDatabaseTest, ConnectionsRunInWalModeWithFullSyncAndABusyWait)
{
    auto& connection = db->connection();
    auto mode = connection.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text("journal_mode"), "wal");
    auto sync = connection.prepare("PRAGMA synchronous");
    ASSERT_TRUE(sync.step());
    // SQLite reports the FULL setting as 2.
    EXPECT_EQ(sync.integer("synchronous"), 2);
    auto busy = connection.prepare("PRAGMA busy_timeout");
    ASSERT_TRUE(busy.step());
    EXPECT_EQ(busy.integer("timeout"), 10000);
}

TEST_F(KavroDatabaseTest, EachThreadKeepsItsOwnConnectionUntilItIsClosed)
{
    // A temporary table exists only on the connection that made it.
    db->connection().exec("CREATE TEMP TABLE marker (x)");
    EXPECT_TRUE(has_marker_table(db->connection()));

    // Starts as true, so the expectation fails if the thread never gets to set it.
    bool other_thread_sees_marker = true;
    std::thread other([&] {
        other_thread_sees_marker = has_marker_table(db->connection());
        // The thread closes its own connection before it ends, as the call acts on the calling
        // thread's connection.
        db->close_thread_connection();
    });
    // The join has to come before the flag is read, or the two threads would race on it.
    other.join();
    EXPECT_FALSE(other_thread_sees_marker);

    // The next connection() opens a new one, and the marker went with the old one.
    db->close_thread_connection();
    EXPECT_FALSE(has_marker_table(db->connection()));

    db->connection().exec("CREATE TEMP TABLE marker (x)");
    // Closing all connections includes that of the calling thread, and the store can still be used
    // afterwards.
    db->close_all();
    EXPECT_FALSE(has_marker_table(db->connection()));
}

TEST_F(KavroDatabaseTest, ReopeningAnExistingDatabaseKeepsItsRows)
{
    db->put_live("812", Json{{"competition_id", "c1"}}, "tower");
    db->sync_payments("812",
                      Json::array({{{"row_key", "r1"}, {"payload", {{"paid", false}}}, {"base_version", 0}}}),
                      "office");

    // Opened while the first store is still open on the same file, so opening must neither fail on
    // that nor set up the tables anew over existing rows.
    KavroDatabase second(dir / "server" / "kavro.db", std::nullopt, clock);
    EXPECT_EQ(second.get_live("812").version, 1);
    EXPECT_EQ(second.payment_rows("812").at("r1").version, 1);
    // Ends the first store, then a third one opens the file and must still find what the first
    // wrote.
    db.reset();
    KavroDatabase third(dir / "server" / "kavro.db", std::nullopt, clock);
    EXPECT_EQ(third.get_live("812").payload.value("competition_id", ""), "c1");
}

TEST_F(KavroDatabaseTest, FilesRootDefaultsToTheFolderBesideTheDatabase)
{
    EXPECT_EQ(db->files_root(), dir / "server" / "files");
    // The folder "other" does not exist yet; opening the store creates it along with the database
    // file.
    KavroDatabase explicit_root(dir / "other" / "kavro.db", dir / "store", clock);
    EXPECT_EQ(explicit_root.files_root(), dir / "store");
    EXPECT_TRUE(std::filesystem::exists(dir / "other" / "kavro.db"));
}

TEST_F(KavroDatabaseTest, SourceIdComesFromTheEnvironmentWithoutBlanks)
{
    {
        // The blanks and the tab around the value are dropped before it is used.
        vyx::test::ScopedEnv env("VYX_CLOUD_SOURCE_ID", "  venue-7 \t");
        EXPECT_EQ(KavroDatabase(dir / "a.db", std::nullopt, clock).source_id(), "venue-7");
    }
    {
        // A value of nothing but blanks counts as not set, so the id is derived from the machine
        // code: a SHA-256 in hex, which makes 64 characters.
        vyx::test::ScopedEnv env("VYX_CLOUD_SOURCE_ID", "   ");
        const std::string id = KavroDatabase(dir / "b.db", std::nullopt, clock).source_id();
        EXPECT_EQ(id, local_server_id());
        EXPECT_EQ(id, common::sha256_hex("vyx-local-first:" + machine_code()));
        EXPECT_EQ(id.size(), 64u);
    }
    EXPECT_EQ(db->cloud_sync_status().server_id, "s1");
}

// One claim and whether it should hold its item. With has_row false the other claim fields are not
// used, because a null pointer is passed.
struct ClaimCase
{
    std::string name;
    bool has_row;
    std::string status;
    std::string expires_at;
    bool active;
};

// GoogleTest finds this by its name and signature and prints the case's name in messages instead
// of its raw bytes.
void PrintTo(const ClaimCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClaimActiveTest : public testing::TestWithParam<ClaimCase>
{};

TEST_P(ClaimActiveTest, HoldsItsItemAsTheStatusAndExpiryTell)
{
    const auto& c = GetParam();
    // The reference time that the case names speak of, so "one second ago" is 09:59:59 UTC.
    const auto now = *common::parse_iso("2026-05-01T10:00:00+00:00");
    PaymentItemClaim claim;
    claim.status = c.status;
    claim.expires_at = c.expires_at;
    EXPECT_EQ(KavroDatabase::claim_active(c.has_row ? &claim : nullptr, now), c.active);
}

// A committed claim holds whatever its expiry says, while a reserved one needs a readable expiry
// that lies ahead. An offset is taken into account: 11:59:59+02:00 is 09:59:59 UTC, one second
// before the reference time, so that claim has lapsed. Without an offset the time is read as UTC.
INSTANTIATE_TEST_SUITE_P(
    KavroDatabase, ClaimActiveTest,
    testing::Values(ClaimCase{"NoRow", false, "", "", false},
                    ClaimCase{"CommittedInThePast", true, "committed", "2020-01-01T00:00:00+00:00", true},
                    ClaimCase{"CommittedWithoutExpiry", true, "committed", "", true},
                    ClaimCase{"ReservedOneSecondAgo", true, "reserved", "2026-05-01T09:59:59+00:00", false},
                    ClaimCase{"ReservedOneSecondAhead", true, "reserved", "2026-05-01T10:00:01+00:00", true},
                    ClaimCase{"ReservedWithoutOffsetIsUtc", true, "reserved", "2026-05-01T10:00:01", true},
                    ClaimCase{"ReservedInAnotherZone", true, "reserved", "2026-05-01T11:59:59+02:00", false},
                    ClaimCase{"EmptyExpiry", true, "reserved", "", false},
                    ClaimCase{"UnreadableExpiry", true, "reserved", "holnap", false}),
    [](const testing::TestParamInfo<ClaimCase>& info) { return info.param.name; });

class DefaultPathsTest : public vyx::test::TempDataDirTest
{};

TEST_F(DefaultPathsTest, DatabaseLiesInTheServerFolderAndFilesInTheOutputFolder)
{
    // The database and the files have separate default roots here, unlike a store opened with a
    // database path alone, whose files lie beside the database.
    EXPECT_EQ(default_database_path(), data_dir() / "server" / "kavro.db");
    EXPECT_EQ(default_files_root(), output_dir() / "kozponti-adattar");
}

} // namespace
} // namespace vyx::net::venue::test
