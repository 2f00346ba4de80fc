/*
 * Checks what GET /api/app/dashboard gives an account, with its rider links deciding which entries
 * and costs it sees. PortalDashboard seeds one event with a competition, three entries, a live
 * position and two invoices, and only then starts the program. The tests add links through the
 * admin endpoint or the account's own request and compare the JSON with amounts worked out from
 * the seeds. Prize invoices are written straight to the database while the program runs, so they
 * have to be committed before the next call.
 */
#include "portal_fixture.h"

namespace vyx::web::test
{
namespace
{

class PortalDashboard : public PortalBlackBox
{
protected:
    void SetUp() override
    {
        PortalBlackBox::SetUp();
        // GTEST_SKIP in the base SetUp only returns from that function and leaves db null, so the
        // seeding has to stop here as well.
        if (IsSkipped())
            return;
        event("E1", "Tavaszi Kupa");
        first = competition("E1", "11", "3. 110 cm", 1);
        // The stored text has outer spaces and a label; the dashboard is expected to show just
        // "A/2".
        setting("competition:" + std::to_string(first) + ":adjudication", " Elbírálás: A/2 ");
        // This entry is on course, so later starts are counted from its order 3. Its rank 2 and
        // prize of 20000 are the result the billing uses.
        const auto on_course = entry(first, 3, "Fekete Dóra", "12345", "Bogár", 20000, 2);
        // The licence written with a space has to count as 12345; the next entry has another
        // licence and must stay off the linked account's board.
        entry(first, 7, "Fekete Dóra", "12 345", "Csillag");
        entry(first, 8, "Kiss Péter", "777", "Szellő");
        live_state(first, on_course);
        invoice("E1", "row-1", "Fekete Dóra", "12345", "Bogár",
                json::array({{{"label", "Startdíj: 3. 110 cm"}, {"amount", 5000}, {"kind", "start"}},
                             {{"label", "Boksz"}, {"amount", 2.5}, {"kind", "box"}},
                             {{"label", "Nyeremény: 3. 110 cm"}, {"amount", -20000}, {"kind", "prize"}}}));
        // This row is paid, so its 3000 belongs to the costs but not to the payable amount.
        invoice("E1", "row-2", "Fekete Dóra", "12345", "Csillag",
                json::array({{{"label", "Startdíj: 3. 110 cm"}, {"amount", 3000}, {"kind", "start"}}}), true);
        // An ASSERT inside start() only leaves start(), so its failure has to be passed on to end
        // this SetUp too.
        ASSERT_NO_FATAL_FAILURE(start());
    }

    std::int64_t first = 0;

    // Links as the office's account administration makes them (any name, the licence decides).
    std::int64_t office_link(std::int64_t account_id, const std::string& name, const std::string& license_no)
    {
        // The empty session token means no cookie is sent; the admin header, which has the value
        // the fixture puts in VYX_ADMIN_TOKEN, gives access instead.
        const auto answer = call("POST", "/api/admin/users/" + std::to_string(account_id) + "/links", "",
                                 {{"rider_name", name}, {"license_no", license_no}},
                                 {{"X-Admin-Token", "portal-admin-token-of-thirty-two-characters"}});
        // An ASSERT cannot be used in a function that returns a value, so a failure is only
        // recorded and the caller goes on.
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.body.value("id", std::int64_t{0});
    }
};

TEST_P(PortalDashboard, StartsAndBillingFollowTheLicenceAndTheFirstLinkByName)
{
    const auto [id, token] = account("Szülő Anna");
    // Both links hold one licence in two spellings, so each matches both entries. The link made
    // first sorts last by name, which tells ordering by name from ordering by id.
    const auto late = office_link(id, "Szabó Luca", "12345");
    const auto early = office_link(id, "Aladár", "12 345");
    const auto board = call("GET", "/api/app/dashboard", token).body;
    EXPECT_EQ(board["rider_links"].size(), 2u);
    EXPECT_EQ(board["linked_rider_count"], 2);
    ASSERT_EQ(board["entries"].size(), 2u);
    for (const auto& row : board["entries"])
        EXPECT_EQ(row["rider_link_id"], early) << "not " << late; // Aladár comes first by name
    // Order 3 is on course with nothing ahead. For order 7 the value is 7 - 3 = 4, though no
    // orders 4 to 6 are seeded, and 8 minutes for 4 starts makes 2 minutes a start.
    EXPECT_EQ(board["entries"][0]["starts_ahead"], 0);
    EXPECT_EQ(board["entries"][1]["starts_ahead"], 4);
    EXPECT_EQ(board["entries"][1]["estimated_minutes"], 8);
    EXPECT_EQ(board["entries"][0]["event_closed"], false);
    EXPECT_EQ(board["entries"][0]["adjudication"], "A/2");
    EXPECT_EQ(board["current_event_id"], nullptr); // the event is not live-enabled

    const auto& billing = board["billing"];
    ASSERT_EQ(billing["events"].size(), 1u);
    const auto& event = billing["events"][0];
    // The result prize stands for the row's prize item; 2.5 counts as 2.
    EXPECT_EQ(event["prizes_huf"], 20000);
    // Costs take paid and unpaid rows: 5000 + 2 + 3000 = 8002. The balance is costs less prizes,
    // 8002 - 20000 = -11998. The payable amount leaves out the paid row, 5000 + 2 = 5002, and no
    // prize is set against it.
    EXPECT_EQ(event["costs_huf"], 8002);
    EXPECT_EQ(event["balance_huf"], -11998);
    EXPECT_EQ(event["payable_huf"], 5002);
    EXPECT_EQ(event["paid"], false);
    // The cost items of both rows come first; the prize item of row-1 gives way to one whose label
    // names the competition and the rank.
    std::vector<std::string> labels;
    for (const auto& item : event["items"])
        labels.push_back(item["label"].get<std::string>());
    EXPECT_EQ(labels, (std::vector<std::string>{"Startdíj: 3. 110 cm", "Boksz", "Startdíj: 3. 110 cm",
                                                "Pénznyeremény: 3. 110 cm (2. hely)"}));
    EXPECT_EQ(billing["payment"]["enabled"], false);
    EXPECT_EQ(billing["payment"]["compensation_enabled"], true);
}

TEST_P(PortalDashboard, UnlinkingKeepsTheRequestTextAndDropsTheReference)
{
    const auto [id, token] = account("Szülő Anna");
    const auto link = office_link(id, "Fekete Dóra", "12345");
    auto session = db->session();
    // SetUp does not keep the entry's id, so the unique start order finds it.
    const auto entry_id =
        select(session, "entries", {{"start_order", Value{std::int64_t{3}}}}).front().integer("id");
    session.close();
    auto made =
        call("POST", "/api/app/change-requests", token,
             {{"rider_link_id", link}, {"action", "other"}, {"entry_id", entry_id}, {"note", "kérdés"}});
    ASSERT_EQ(made.status, 201) << made.body;
    EXPECT_EQ(call("DELETE", "/api/app/rider-links/" + std::to_string(link), token).body["deleted"], true);
    const auto board = call("GET", "/api/app/dashboard", token).body;
    EXPECT_TRUE(board["entries"].empty());
    ASSERT_EQ(board["my_requests"].size(), 1u);
    EXPECT_EQ(board["my_requests"][0]["details"], "Egyéb módosítás | Fekete Dóra | 3. 110 cm | kérdés");
    // The request row has to survive the deletion of its link, with only the reference set to
    // null.
    auto check = db->session();
    EXPECT_FALSE(find(check, "entry_change_requests", Value{made.body["id"].get<std::int64_t>()})
                     ->optional_integer("rider_link_id"));
}

TEST_P(PortalDashboard, TheAccountAdministrationApprovalAlsoActivatesAWaitingLink)
{
    const auto [id, token] = account("Fekete Dóra");
    // The account bears the seeded rider's name, so the licence is among its suggestions and it
    // may ask for the link itself.
    auto linked = call("POST", "/api/app/rider-links", token, {{"rider_key", "license:12345"}});
    ASSERT_EQ(linked.status, 201) << linked.body;
    EXPECT_EQ(linked.body["status"], "pending");
    auto session = db->session();
    // Asking for the link also made a claim; the admin endpoint decides that claim, not the link,
    // so its id is needed.
    const auto claim = select(session, "rider_profile_claims", {{"account_id", Value{id}}}).front();
    session.close();
    const auto decided = call(
        "PATCH", "/api/admin/users/" + std::to_string(id) + "/claims/" + std::to_string(claim.integer("id")),
        "", {{"status", "approved"}}, {{"X-Admin-Token", "portal-admin-token-of-thirty-two-characters"}});
    ASSERT_EQ(decided.status, 200) << decided.body;
    const auto board = call("GET", "/api/app/dashboard", token).body;
    ASSERT_EQ(board["rider_links"].size(), 1u);
    EXPECT_EQ(board["rider_links"][0]["status"], "active");
    EXPECT_EQ(board["entries"].size(), 2u);
}

// The account's prize invoices of an event with unpaid costs of 5000: the newest verified one sets off
// the smaller of its compensated and gross amounts, while compensation is on.
TEST_P(PortalDashboard, VerifiedPrizeInvoicesSetOffTheUnpaidCosts)
{
    const auto [id, token] = account("Szülő Anna");
    const auto [other, other_token] = account("Más Béla");
    const auto [office, office_token] = account("Iroda", "admin");
    office_link(id, "Fekete Dóra", "12345");
    event("E2", "Őszi Kupa");
    // E2 has this one unpaid cost and no entries, so its payable amount depends only on the prize
    // invoice of each case.
    invoice("E2", "row-9", "Fekete Dóra", "12345", "Bogár",
            json::array({{{"label", "Startdíj"}, {"amount", 5000}, {"kind", "start"}}}));

    struct Stored
    {
        std::int64_t account;
        const char* status;
        std::int64_t compensated, gross;
    };
    struct Case
    {
        const char* name;
        std::vector<Stored> invoices; // oldest first
        // Empty means that no settings row is written.
        const char* compensation_setting;
        // Payable is 5000 less the granted sum, but not below 0: 8000 granted gives 0, 1500 gives
        // 3500. Two verified invoices are not added up: 1000 and then 4000 grant 4000.
        std::int64_t granted, payable;
    } cases[] = {
        {"8000 granted against 5000", {{id, "ready", 8000, 20000}}, "", 8000, 0},
        {"part of the costs", {{id, "exported", 3000, 20000}}, "", 3000, 2000},
        {"gross below compensated", {{id, "paid", 8000, 1500}}, "", 1500, 3500},
        {"not verified yet", {{id, "needs_review", 8000, 20000}}, "", 0, 5000},
        {"rejected", {{id, "rejected", 8000, 20000}}, "", 0, 5000},
        {"newest verified one", {{id, "ready", 1000, 20000}, {id, "paid", 4000, 20000}}, "", 4000, 1000},
        {"newer unverified skipped",
         {{id, "ready", 1000, 20000}, {id, "unmatched", 4000, 20000}},
         "",
         1000,
         4000},
        {"another account's", {{other, "ready", 8000, 20000}}, "", 0, 5000},
        {"compensation off", {{id, "ready", 8000, 20000}}, " Off ", 0, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = db->session();
        // The cases share one database and one running program, so the rows of the case before
        // have to go first.
        session.execute("DELETE FROM prize_invoices");
        session.execute("DELETE FROM system_settings WHERE key = 'payment_compensation_web_enabled'");
        if (*c.compensation_setting) {
            Record row("system_settings");
            row.set("key", "payment_compensation_web_enabled").set("value", c.compensation_setting);
            insert(session, row);
        }
        // Each new id goes to the front, so invoices inserted as 1, 2 are expected as 2, 1.
        std::vector<std::int64_t> mine;
        int number = 0;
        for (const auto& stored : c.invoices) {
            Record row("prize_invoices");
            row.set("account_id", stored.account).set("event_id", "E2").set("status", stored.status);
            row.set("invoice_number", "NY-" + std::to_string(++number))
                .set("supplier_tax_number", "11223344");
            row.set("gross_huf", stored.gross).set("compensated_huf", stored.compensated);
            row.set("cost_total_huf", 5000).set("rider_name", "Fekete Dóra");
            const auto made = insert(session, row).integer("id");
            if (stored.account == id)
                mine.insert(mine.begin(), made);
        }
        session.commit();
        session.close();

        const auto board = call("GET", "/api/app/dashboard", token);
        ASSERT_EQ(board.status, 200) << board.body;
        // The licence has costs in E1 too, so E2 is picked by its id. The pointer leads into
        // board, which has to outlive its use.
        const json* event = nullptr;
        for (const auto& item : board.body["billing"]["events"])
            if (item["event_id"] == "E2")
                event = &item;
        ASSERT_NE(event, nullptr) << board.body["billing"];
        EXPECT_EQ((*event)["verified_compensation_huf"], c.granted);
        EXPECT_EQ((*event)["payable_huf"], c.payable);
        // Compensation is on without a settings row; " Off " has to turn it off despite the spaces
        // and the capital.
        EXPECT_EQ(board.body["billing"]["payment"]["compensation_enabled"], !*c.compensation_setting);

        std::vector<std::int64_t> listed;
        for (const auto& item : board.body["prize_invoices"])
            listed.push_back(item["id"].get<std::int64_t>());
        EXPECT_EQ(listed, mine); // newest first, only the account's own
        EXPECT_FALSE(board.body.contains("operator_prize_invoices"));
        // The admin owns no prize invoice, so its own list is empty, while the operator list holds
        // those of both other accounts.
        const auto staff = call("GET", "/api/app/dashboard", office_token).body;
        EXPECT_EQ(staff["prize_invoices"], json::array());
        EXPECT_EQ(staff["operator_prize_invoices"].size(), c.invoices.size());
    }
}

// The invoices as the prize-invoice pages show them, and the office's list of the newest 250.
TEST_P(PortalDashboard, PrizeInvoicesListedInTheirApiForm)
{
    const auto [id, token] = account("Szülő Anna");
    const auto [office, office_token] = account("Iroda", "admin");
    auto session = db->session();
    // One invoice more than the office list holds: the first 250 belong to the admin and only the
    // last to the guest.
    for (int i = 1; i <= 251; ++i) {
        Record row("prize_invoices");
        row.set("account_id", i == 251 ? Value{id} : Value{office}).set("event_id", "E1");
        row.set("status", "ready").set("source", "upload").set("invoice_number", "NY-" + std::to_string(i));
        row.set("supplier_tax_number", "11223344-2-13").set("supplier_name", "Fekete Dóra EV");
        row.set("gross_huf", 20000).set("cost_total_huf", 25000).set("compensated_huf", 20000);
        // These columns hold JSON text, which has to come back as a real array and object.
        row.set("rider_invoice_ids_json", "[4, 7]").set("verification_json", R"({"errors":[]})");
        insert(session, row);
    }
    session.commit();
    session.close();

    const auto mine = call("GET", "/api/app/dashboard", token).body["prize_invoices"];
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]["invoice_number"], "NY-251");
    EXPECT_EQ(mine[0]["event_id"], "E1");
    EXPECT_EQ(mine[0]["supplier_name"], "Fekete Dóra EV");
    EXPECT_EQ(mine[0]["rider_invoice_ids"], json::array({4, 7}));
    EXPECT_EQ(mine[0]["verification"], json({{"errors", json::array()}}));
    // Costs of 25000 less the 20000 compensated.
    EXPECT_EQ(mine[0]["rider_payable_huf"], 5000);
    EXPECT_EQ(mine[0]["has_document"], false);

    const auto all = call("GET", "/api/app/dashboard", office_token).body["operator_prize_invoices"];
    ASSERT_EQ(all.size(), 250u);
    EXPECT_EQ(all.front()["invoice_number"], "NY-251");
    EXPECT_EQ(all.back()["invoice_number"], "NY-2"); // the oldest falls out
}

// The value reaches SetUp through GetParam(), so every test above runs once on each backend.
INSTANTIATE_TEST_SUITE_P(Backends, PortalDashboard, testing::Values("sqlite", "postgresql"), backend_name);

} // namespace
} // namespace vyx::web::test
