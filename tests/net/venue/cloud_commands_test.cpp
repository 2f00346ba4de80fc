/*
 * Feeds cloud commands to a database and checks both the returned outcome and what is left in its
 * tables. Each command kind is applied twice under the same command id, comparing text snapshots
 * of the tables to show that the repeat returns the recorded outcome and changes nothing. The
 * other tests cover a failure while recording, refusals, missing ids, the settlement built from an
 * online payment, and stale file versions. Rejected and conflicting commands come back as
 * outcomes, while a database error is thrown.
 */
#include <ostream>

#include <gtest/gtest.h>

#include "common/crypto.h"
#include "store_fixture.h"

namespace vyx::net::venue::test
{
namespace
{

constexpr const char* VENUE_KEY = "dGVzdC12ZW51ZS1rZXktZm9yLWNsb3VkLWNvbW1hbmRz";
constexpr const char* REMOTE_FILE_REFUSED =
    "Távolról csak irodai eseményfájl írható; időmérés és fizetési gyorsítótár nem.";

// The running number is the same in every command, so tests must pass different command ids for
// commands that are meant to be distinct.
Json command(const std::string& id, const std::string& kind, Json payload, const std::string& event = "812")
{
    return Json{{"id", 7},
                {"command_id", id},
                {"event_id", event},
                {"kind", kind},
                {"payload", std::move(payload)},
                {"created_at", "2026-05-01T09:59:00+00:00"}};
}

class CloudCommandTest : public StoreTest
{
protected:
    void SetUp() override
    {
        // The sealer is needed because one of the command kinds stores billing settings with a
        // secret in them.
        db = std::make_unique<KavroDatabase>(dir / "server" / "kavro.db", std::nullopt, clock,
                                             std::make_shared<SecretSealer>(VENUE_KEY));
    }

    // Everything a command could change, as one text.
    std::string state()
    {
        std::string text;
        // Versions are included so that a rewrite with identical content still changes the
        // snapshot, and the expiry time so that a renewed reservation does too.
        for (const char* sql :
             {"SELECT row_key || payload || version AS value FROM payment_rows",
              "SELECT settlement_id || payload || version AS value FROM accounting_settlements",
              "SELECT item_id || claim_id || status || expires_at AS value FROM payment_item_claims",
              "SELECT relative_path || sha256 || version AS value FROM event_files",
              "SELECT name || version AS value FROM shared_settings",
              "SELECT area || item_key || version AS value FROM audit_log",
              "SELECT operation_id AS value FROM cloud_outbox",
              "SELECT operation_id AS value FROM applied_extra_operations",
              "SELECT command_id || status AS value FROM applied_cloud_commands"}) {
            for (const std::string& value : column(sql))
                text += value + "\n";
            // Marks the end of each table, so that a row leaving one table and a similar one
            // appearing in the next cannot cancel out.
            text += "--\n";
        }
        return text;
    }

    // Gives an empty text when the result holds no error, so it can be used on any outcome that is
    // a JSON object.
    std::string error_of(const CloudCommandOutcome& outcome) { return outcome.result.value("error", ""); }
};

struct KindCase
{
    std::string name;
    std::string kind;
    Json payload;
    std::string status;
};

void PrintTo(const KindCase& c, std::ostream* out)
{
    *out << c.kind;
}

// The base fixture is already a test class, so the parameter is added through the interface;
// TestWithParam would bring in a second test base.
class CommandKindTest : public CloudCommandTest, public testing::WithParamInterface<KindCase>
{};

TEST_P(CommandKindTest, AppliedTwiceChangesTheStateOnce)
{
    const KindCase& c = GetParam();
    const std::string before = state();
    const CloudCommandOutcome first = db->apply_cloud_command(command("cmd-1", c.kind, c.payload));
    EXPECT_EQ(first.status, c.status) << first.result.dump();
    const std::string after = state();
    // This holds for the rejected kind as well, because the rejection itself is recorded.
    EXPECT_NE(after, before);

    // Time moves on before the repeat, so work done again could show up as a different expiry time
    // instead of passing unnoticed.
    clock.advance(std::chrono::seconds(30));
    const CloudCommandOutcome second = db->apply_cloud_command(command("cmd-1", c.kind, c.payload));
    EXPECT_EQ(second.status, first.status);
    EXPECT_EQ(second.result, first.result);
    EXPECT_EQ(state(), after);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM applied_cloud_commands"), 1);
}

const Json SETTLEMENT = {{"id", "s1"}, {"item_ids", {"i1", "i2"}}, {"paid", true}, {"invoice_number", "E-1"}};

std::vector<KindCase> kind_cases()
{
    const Json change = {{"row_key", "r1"}, {"payload", {{"paid", false}}}, {"base_version", 0}};
    const Json operation = {{"operation_id", "op1"}, {"row_key", "r1"}, {"label", "Boksz"}, {"delta", 5000}};
    // Each payload is a small valid one for its kind. The file path uses a backslash, which is
    // accepted as a separator. The last kind is unknown and must end as a rejection, not as an
    // exception.
    return {
        {"PaymentsSync", "payments.sync", Json{{"changes", Json::array({change})}}, "applied"},
        {"PaymentsExtras", "payments.extras", Json{{"operations", Json::array({operation})}}, "applied"},
        {"ItemsReserve", "payments.items.reserve", Json{{"item_ids", {"i1"}}}, "applied"},
        {"SettlementCommit", "payments.settlement.commit", Json{{"settlement", SETTLEMENT}}, "applied"},
        {"OnlineCommit", "payments.online.commit",
         Json{{"reference", "SP-1"}, {"item_ids", {"i1"}}, {"transaction_id", 99}, {"amount_huf", 12000}},
         "applied"},
        {"EventFilePut", "event-file.put",
         Json{{"area", "event-data"}, {"path", "office\\notes.json"}, {"content_base64", "e30="}}, "applied"},
        {"SettingsBilling", "settings.billing",
         Json{{"settings", {{"szamlazz_hu/agent_key", "AGENT-1"}}}, {"base_version", 0}}, "applied"},
        {"UnknownKind", "live.put", Json::object(), "rejected"},
    };
}

INSTANTIATE_TEST_SUITE_P(EveryKind, CommandKindTest, testing::ValuesIn(kind_cases()),
                         [](const testing::TestParamInfo<KindCase>& info) { return info.param.name; });

TEST_F(CloudCommandTest, TheOutcomeIsRecordedWithItsEffect)
{
    // A failure while recording undoes the effect too, so the next pass applies the command once.
    db->connection().exec("CREATE TEMP TRIGGER refuse_record BEFORE INSERT ON applied_cloud_commands "
                          "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    const Json billing =
        command("cmd-9", "settings.billing", {{"settings", Json::object()}, {"base_version", 0}});
    // The database error reaches the caller instead of becoming a rejected outcome. A recorded
    // rejection would be returned on every repeat, and the command could never be applied.
    EXPECT_THROW(db->apply_cloud_command(billing), SqliteError);
    EXPECT_FALSE(db->billing_settings().configured);
    EXPECT_TRUE(outbox().empty());

    db->connection().exec("DROP TRIGGER refuse_record");
    EXPECT_EQ(db->apply_cloud_command(billing).status, "applied");
    // The same command again: it reports success from the record, and version 1 below shows that
    // it did not write a second time.
    EXPECT_EQ(db->apply_cloud_command(billing).status, "applied");
    EXPECT_EQ(db->billing_settings().version, 1);
}

TEST_F(CloudCommandTest, RefusalsAreRecordedAsRejected)
{
    struct Case
    {
        Json command;
        std::string error;
    };
    // The file cases fail for different reasons: an area that may not be written remotely, a
    // payment file spelled in mixed case, a path that climbs out of its folder, an empty path, an
    // event id containing a slash, and content that is not Base64. Each case has its own command
    // id; with a shared one, later cases would get the first outcome back.
    const std::vector<Case> cases = {
        {command("f1", "event-file.put", {{"area", "results"}, {"path", "a.json"}, {"content_base64", ""}}),
         REMOTE_FILE_REFUSED},
        {command(
             "f2", "event-file.put",
             {{"area", "event-data"}, {"path", "PAYMENTS/Charges.XLSX.json"}, {"content_base64", "e30="}}),
         REMOTE_FILE_REFUSED},
        {command("f3", "event-file.put",
                 {{"area", "event-data"}, {"path", "office/../../x"}, {"content_base64", "e30="}}),
         REMOTE_FILE_REFUSED},
        {command("f4", "event-file.put", {{"area", "event-data"}, {"path", ""}, {"content_base64", "e30="}}),
         REMOTE_FILE_REFUSED},
        {command("f5", "event-file.put",
                 {{"area", "event-data"}, {"path", "a.json"}, {"content_base64", "e30="}}, "81/2"),
         REMOTE_FILE_REFUSED},
        {command("f6", "event-file.put",
                 {{"area", "event-data"}, {"path", "a.json"}, {"content_base64", "!!"}}),
         "A távoli fájl tartalma nem olvasható (Base64)."},
        {command("k1", "protocol.put", Json::object()),
         "A távoli iroda nem módosíthat időmérést vagy jegyzőkönyvet."},
        {command("s1", "payments.settlement.commit", {{"settlement", {{"id", "x"}}}}),
         "Az elszámolás azonosítója vagy tétellistája hiányzik."},
        {command("b1", "settings.billing", {{"settings", {{"nav_online/environment", "prod"}}}}),
         "A NAV-környezet csak live vagy test lehet."},
    };
    for (const Case& c : cases) {
        const CloudCommandOutcome outcome = db->apply_cloud_command(c.command);
        EXPECT_EQ(outcome.status, "rejected") << c.command.dump();
        EXPECT_EQ(error_of(outcome), c.error) << c.command.dump();
    }
    // One rejected row for each case, so a refused command is also answered from the record if it
    // is sent again.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM applied_cloud_commands WHERE status = 'rejected'"),
              static_cast<long long>(cases.size()));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM event_files"), 0);
    // Not even the folder of the event may appear, so the checks must come before the file system
    // is touched.
    EXPECT_FALSE(std::filesystem::exists(dir / "server" / "files" / "812"));
    EXPECT_TRUE(outbox().empty());
}

TEST_F(CloudCommandTest, ACommandWithoutIdIsRejectedAndNotRecorded)
{
    // The command id is empty and the running number is removed, which leaves nothing to record
    // the outcome under.
    Json anonymous = command("", "payments.sync", Json::object());
    anonymous.erase("id");
    const CloudCommandOutcome outcome = db->apply_cloud_command(anonymous);
    EXPECT_EQ(outcome.status, "rejected");
    EXPECT_EQ(error_of(outcome), "A felhőparancs azonosítója hiányzik.");
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM applied_cloud_commands"), 0);

    anonymous["id"] = 41; // the running number serves when command_id is missing
    // An empty sync has no changes to make but still counts as applied, and it is recorded under
    // the number 41 turned into text.
    EXPECT_EQ(db->apply_cloud_command(anonymous).status, "applied");
    EXPECT_EQ(column("SELECT command_id AS value FROM applied_cloud_commands"),
              std::vector<std::string>{"41"});
}

TEST_F(CloudCommandTest, AnOnlineCommitBuildsAPaidSettlementFromThePayment)
{
    // Reserves both items under R1 first. The payment below names the same reservation, so it
    // takes over these claims instead of colliding with them.
    ASSERT_EQ(db->apply_cloud_command(command("res-1", "payments.items.reserve",
                                              {{"reservation_id", "R1"}, {"item_ids", {"i1", "i2"}}}))
                  .status,
              "applied");
    const CloudCommandOutcome outcome =
        db->apply_cloud_command(command("pay-1", "payments.online.commit",
                                        {{"reference", "SP-77"},
                                         {"item_ids", {"i1", "i2"}},
                                         {"transaction_id", 5150},
                                         {"amount_huf", 24000.0},
                                         {"paid_at", "2026-05-01T09:58:00+00:00"},
                                         {"reservation_id", "R1"}}));
    ASSERT_EQ(outcome.status, "applied") << outcome.result.dump();
    const Json settlement = outcome.result["settlement"];
    // The payment reference becomes the settlement id, the numeric transaction id becomes text,
    // and the time of payment is used as the saving time rather than the current clock.
    EXPECT_EQ(settlement, (Json{{"id", "SP-77"},
                                {"item_ids", {"i1", "i2"}},
                                {"paid", true},
                                {"payment_method", "SimplePay online"},
                                {"card_transaction_id", "5150"},
                                {"card_payment_status", "successful"},
                                {"card_payment_amount", 24000},
                                {"saved_at", "2026-05-01T09:58:00+00:00"}}));
    // DISTINCT folds both items into one row, so a single result shows that each claim moved from
    // R1 to the settlement and was committed. An item left behind would add a second row.
    EXPECT_EQ(column("SELECT DISTINCT claim_id || '/' || status AS value FROM payment_item_claims"),
              std::vector<std::string>{"SP-77/committed"});
    // The command names no author, so the settlement is attributed to a fixed one.
    EXPECT_EQ(column("SELECT updated_by AS value FROM accounting_settlements"),
              std::vector<std::string>{"cloud-office"});
}

TEST_F(CloudCommandTest, AFileCommandConflictsOnAStaleBase)
{
    // No base version is given. That suits a file that does not exist yet, but the same command
    // counts as stale once version 1 is stored. Billing settings differ here, since base 0 always
    // writes there.
    const Json put = {
        {"area", "event-data"}, {"path", "a.json"}, {"content_base64", common::base64_encode("one")}};
    ASSERT_EQ(db->apply_cloud_command(command("p1", "event-file.put", put)).status, "applied");
    Json stale = put;
    stale["content_base64"] = common::base64_encode("two");
    const CloudCommandOutcome outcome = db->apply_cloud_command(command("p2", "event-file.put", stale));
    EXPECT_EQ(outcome.status, "conflict");
    EXPECT_EQ(outcome.result["conflict"], true);
    // The result carries the stored file, still at version 1, so the second content has not
    // replaced the first.
    EXPECT_EQ(outcome.result["file"]["version"], 1);
}

} // namespace
} // namespace vyx::net::venue::test
