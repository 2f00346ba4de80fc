/*
 * Runs payments::perform_payment_state_sync through ClientPaymentSyncPeers against a running web
 * and venue server, then checks both the returned JSON and the row the venue server ends up
 * storing. The fixture keeps two configurations: office is the desk under test, venue a direct
 * reader used for the final check. Changes sent by way of the web arrive after a delay, so the
 * tests repeat a call or poll instead of asserting at once. The last test points the desks at the
 * reachable venue server and carries rows and state from one synchronisation to the next.
 */
#include "gui/payments_window/payment_sync_peers.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "../../support/free_port.h"
#include "../../support/temp_dir.h"
#include "../../support/web/venue_road.h"
#include "net/client/kavro_sync_client.h"
#include "payments/payment_sync.h"
#include "payments/payment_sync_state.h"

namespace vyx::gui::payments_window
{
namespace
{
using Json = nlohmann::json;

// A remote office: its venue server is out of reach on the local network (a closed port), so its
// changes travel as commands through the real public web to the real venue server.
class RemoteOfficeSync : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal assertion inside start() would return from start() alone; this wrapper stops
        // SetUp as well, before road.web is used.
        ASSERT_NO_FATAL_FAILURE(road.start(dir.path(), {}));
        // The token can be issued once the web is up, and its body is parsed after the status
        // check, so a refusal prints the server's answer.
        const auto issued = road.web->admin("POST", "/api/admin/organisers/org-1/desktop-credentials",
                                            R"({"label":"Távoli iroda"})");
        ASSERT_EQ(issued.status, 201) << issued.body;
        office.server_url = "http://127.0.0.1:" + std::to_string(vyx::test::free_port());
        office.client_id = "A";
        office.role = "office";
        office.public_url = road.web->base;
        office.public_admin_token = Json::parse(issued.body)["token"].get<std::string>();
        venue.server_url = road.venue;
        venue.client_id = "office-1";
        venue.role = "office";
        venue.venue_key = vyx::test::VenueRoad::VENUE_KEY;
    }

    // Fills in the office's client id; a caller acting for another desk has to overwrite it, as
    // the last test does.
    payments::PaymentSyncInputs inputs(const Json& changes, const Json& extras = Json::array())
    {
        payments::PaymentSyncInputs given;
        given.client_id = office.client_id;
        given.event_id = "812";
        given.changes = changes;
        given.extra_operations = extras;
        return given;
    }

    Json sync(const payments::PaymentSyncInputs& given)
    {
        // The peers are built anew for each call, so a repeated change cannot be recognised from
        // anything held in this object.
        ClientPaymentSyncPeers peers(office);
        return payments::perform_payment_state_sync(peers, given);
    }

    // The venue server's stored row, once its replication has applied what the web holds.
    Json venue_row_when(const std::function<bool(const Json&)>& done)
    {
        // Up to 400 tries with 50 ms pauses, about 20 seconds plus the requests. A null value
        // comes back when the row never satisfies done. The key is checked before rows["r1"]
        // because a const Json must not be indexed with a key it lacks.
        net::client::KavroSyncClient client(venue);
        for (int attempt = 0; attempt < 400; ++attempt) {
            const Json rows = client.payment_rows("812")["rows"];
            if (rows.contains("r1") && done(rows["r1"]))
                return rows["r1"];
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return Json();
    }

    vyx::test::TempDir dir;
    vyx::test::VenueRoad road;
    net::client::SyncConfig office;
    net::client::SyncConfig venue;
};

TEST_F(RemoteOfficeSync, AChangedRowLeavesAsOneCommandThatTheSameContentFindsAgain)
{
    const Json change =
        Json::array({Json{{"row_key", "r1"},
                          {"base_version", 1},
                          {"payload", Json{{"paid", false}, {"amount", 1500}, {"payer", "Távoli"}}}}});
    // The closed port has to surface as lan_error in the result while the web route still runs, so
    // both keys are expected together.
    const Json first = sync(inputs(change));
    ASSERT_TRUE(first.contains("lan_error"));
    ASSERT_TRUE(first.contains("cloud_finance")) << first.dump();
    const Json& commands = first["cloud_finance"]["remote_commands"];
    ASSERT_EQ(commands.size(), 1u) << first.dump();
    // The same content is sent a second time, as a desk does that has not yet seen its change
    // applied; it must get the first command's id and not a second command.
    const Json second = sync(inputs(change));
    ASSERT_EQ(second["cloud_finance"]["remote_commands"].size(), 1u);
    EXPECT_EQ(second["cloud_finance"]["remote_commands"][0].value("command_id", Json()),
              commands[0].value("command_id", Json()));

    const Json stored =
        venue_row_when([](const Json& row) { return row["payload"].value("payer", "") == "Távoli"; });
    EXPECT_EQ(stored["payload"].value("payer", ""), "Távoli") << stored.dump();
    // While the command waited, the window's row was not taken from the older replica.
    if (first["cloud_finance"]["pending_row_keys"] == Json::array({"r1"})) {
        // Checked under the condition that r1 is still reported as pending; once the command has
        // been applied, the row may rightly be in the answer.
        EXPECT_FALSE(first["rows"].contains("r1"));
    }
}

TEST_F(RemoteOfficeSync, AQueuedExtraLeavesTheQueueOnceApplied)
{
    const Json extras = Json::array({Json{{"operation_id", "op-1"},
                                          {"row_key", "r1"},
                                          {"label", "Széna"},
                                          {"delta", 2000},
                                          {"operator", "Anna"}}});
    Json result;
    // Sends op-1 again until the answer lists it as applied, for at most about 10 seconds of
    // pauses. Repeats must count once: three sends of 2000 still have to leave 2000, not 6000,
    // which the stored sum below confirms.
    for (int attempt = 0; attempt < 200; ++attempt) {
        result = sync(inputs(Json::array(), extras));
        if (result.contains("extra_operation_ids"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(result.value("extra_operation_ids", Json()), Json::array({"op-1"})) << result.dump();
    const Json stored = venue_row_when([](const Json& row) { return row["payload"].contains("extras"); });
    EXPECT_EQ(stored["payload"]["extras"].value("Széna", 0.0), 2000.0) << stored.dump();
}

TEST_F(RemoteOfficeSync, AnEditAfterASynchronisationThatReachedTheFinanceStoreIsAccepted)
{
    // Two offices on the local network: the venue server answers, and so does the web's finance store,
    // which counts revisions of its own.
    struct Desk
    {
        net::client::SyncConfig config;
        // Starts with one empty row, so desk() can fill rows[0] directly.
        std::vector<payments::PaymentRow> rows = std::vector<payments::PaymentRow>(1);
        payments::PaymentNetworkState state;
    };
    const auto desk = [&](const std::string& id) {
        Desk made;
        made.config = office;
        made.config.client_id = id;
        made.config.server_url = road.venue;
        made.config.venue_key = vyx::test::VenueRoad::VENUE_KEY;
        made.rows[0].license_no = "L-1";
        made.rows[0].rider_name = "Kovács Éva";
        made.rows[0].horse_name = "Csillag";
        made.rows[0].payment_key = "r1";
        return made;
    };
    // One complete round: changes are worked out from the rows against the state, sent, and the
    // answer is applied to both. Skipping the last step would make the next round compare with an
    // outdated state.
    const auto full = [&](Desk& at) {
        ClientPaymentSyncPeers peers(at.config);
        payments::PaymentSyncInputs given = inputs(payments::payment_row_changes(at.rows, at.state));
        given.client_id = at.config.client_id;
        given.payment_rows =
            Json::array({Json{{"row_key", "r1"}, {"payload", payments::payment_payload_value(at.rows[0])}}});
        const Json result = payments::perform_payment_state_sync(peers, given);
        payments::apply_payment_sync_result(at.rows, at.state, result);
        return result;
    };
    Desk a = desk("A");
    Desk b = desk("B");
    full(a);
    full(a);
    full(b);
    // B edits after a round of its own and A then fetches the result, so A's later edit starts
    // from B's version.
    b.rows[0].payer = "Kovács Béla";
    full(b);
    const Json reached = full(a);
    ASSERT_TRUE(reached.contains("cloud_finance")) << reached.dump();
    // Without this the finance store might not have been reached, and the accepted edit below
    // would prove nothing about its separate revision count.
    EXPECT_FALSE(reached.contains("cloud_finance_error")) << reached.dump();
    EXPECT_EQ(a.rows[0].payer, "Kovács Béla");

    a.rows[0].payer = "Kovács Péter";
    const Json edited = full(a);
    EXPECT_TRUE(edited["conflicts"].empty()) << edited.dump();
    EXPECT_EQ(edited["accepted"].size(), 1u);
    // The predicate takes the row as first read: this edit was accepted by the venue server
    // directly, so there is no replication to wait for.
    EXPECT_EQ(venue_row_when([](const Json&) { return true; })["payload"].value("payer", ""), "Kovács Péter");
}

} // namespace
} // namespace vyx::gui::payments_window
