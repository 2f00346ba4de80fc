/*
 * Tests the portal's account pages and the office's booking of extras through HTTP calls, with a
 * look into the database where the answer alone proves too little. The fixture seeds three events
 * that differ in whether extras may be booked, starts the portal, then creates an operator and an
 * admin. Tests send JSON with an account's token and compare status, detail text and stored
 * totals. The whole suite runs once on SQLite and once on PostgreSQL.
 */
#include <thread>

#include "portal_fixture.h"

namespace vyx::web::test
{
namespace
{

class PortalAccount : public PortalBlackBox
{
protected:
    void SetUp() override
    {
        // The base class may skip the test. A skip there only leaves the base method, so this one
        // has to return by itself before it seeds anything.
        PortalBlackBox::SetUp();
        if (IsSkipped())
            return;
        event("E1", "Tavaszi Kupa");
        competition("E1", "11", "3. 110 cm", 2);
        // row-1 starts with a start fee of 5000, which is part of each total expected for it
        // below.
        invoice("E1", "row-1", "Szabó Luca", "12345", "Csillag",
                json::array({{{"label", "Startdíj: 3. 110 cm"}, {"amount", 5000}, {"kind", "start"}}}));
        // Each entry serves a different case: Széna is complete, Forgács has no VAT rate, and the
        // rate "27.0" of Rossz is not an accepted one, although "27" is.
        setting("extra_catalog:E1",
                json::array({{{"label", "Széna"}, {"unit_price_huf", 1500}, {"vat_rate", "27"}},
                             {{"label", "Forgács"}, {"unit_price_huf", 2000}},
                             {{"label", "Rossz"}, {"unit_price_huf", 100}, {"vat_rate", "27.0"}}})
                    .dump());
        // An event that ended: closed for extras unless the timing program still has it open.
        event("E0", "Őszi Kupa", true);
        // The class id is kept so that BookingRefusals can later show this ended event as open in
        // the timing program.
        old_class = competition("E0", "21", "1. 100 cm", -2);
        invoice("E0", "row-0", "Szabó Luca", "12345", "Csillag", json::array());
        event("E2", "Nyári Kupa");
        competition("E2", "31", "2. 90 cm", 5);
        invoice("E2", "row-2", "Kiss Péter", "777", "Bogár", json::array());
        // E2 has not ended, so a refusal there comes from this switch and not from the date.
        setting("operator_extras_enabled:E2", "off");
        ASSERT_NO_FATAL_FAILURE(start());
        // std::tie stores the id and the token in the fixture's members; operator_token and
        // admin_token then decide in whose name book() acts.
        std::tie(operator_id, operator_token) = account("Pult", "operator");
        std::tie(admin_id, admin_token) = account("Főnök", "admin");
    }

    Answer book(const std::string& token, json body)
    {
        return call("POST", "/api/app/operator/extras", token, body);
    }

    std::int64_t old_class = 0, operator_id = 0, admin_id = 0;
    std::string operator_token, admin_token;
};

// The cases run in order on one account, so an accepted number replaces the one before it.
TEST_P(PortalAccount, PhoneRules)
{
    const auto [id, token] = account("Kiss Anna");
    struct Case
    {
        const char* phone;
        int status;
        // Null where the number is refused and there is no stored value to compare.
        const char* stored;
    } cases[] = {
        {"+3630", 422, nullptr},   // shorter than 7 characters
        {"+36 301", 400, nullptr}, // 5 digits
        {"+36  30 123 4567", 200, "+36 30 123 4567"},
        {"06-30-1234567", 200, "06-30-1234567"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phone);
        const auto answer =
            call("PUT", "/api/app/profile", token, {{"phone", c.phone}, {"birth_date", "2009-04-01"}});
        EXPECT_EQ(answer.status, c.status) << answer.body;
        // Only the 400 comes with the portal's own text; a number that is too short is turned away
        // earlier with 422.
        if (c.status == 400) {
            EXPECT_EQ(answer.body["detail"], "Adj meg érvényes telefonszámot.");
        }
        if (c.stored) {
            EXPECT_EQ(answer.body["phone"], c.stored);
            EXPECT_EQ(answer.body["birth_date"], "2009-04-01");
        }
    }
    // The last accepted case is what remains stored.
    const auto board = call("GET", "/api/app/dashboard", token);
    EXPECT_EQ(board.body["account"]["phone"], "06-30-1234567");
    // An explicit null clears the birth date that the loop saved.
    EXPECT_EQ(call("PUT", "/api/app/profile", token, {{"phone", "06301234567"}, {"birth_date", nullptr}})
                  .body["birth_date"],
              nullptr);
}

// Walks through the rule that one billing profile is the default: on the first creation, when
// another asks for it, and when the default is deleted.
TEST_P(PortalAccount, BillingProfilesKeepOneDefault)
{
    const auto [id, token] = account("Kiss Anna");
    // Sends no is_default, a label with blanks around it and a lower-case country code, to show
    // what the portal fills in and tidies.
    const json profile{{"label", " Otthon "},  {"billing_name", "Kiss Anna"},
                       {"country_code", "hu"}, {"postal_code", "1111"},
                       {"city", "Budapest"},   {"address_line", "Fő utca 1."}};
    auto first = call("POST", "/api/app/billing-profiles", token, profile);
    ASSERT_EQ(first.status, 201) << first.body;
    EXPECT_EQ(first.body["is_default"], true); // the first one, though not asked
    EXPECT_EQ(first.body["label"], "Otthon");
    EXPECT_EQ(first.body["country_code"], "HU");
    // A copy, so profile itself stays unchanged for the request by the other account at the end.
    auto firm = profile;
    firm["label"] = "Cég";
    firm["tax_number"] = "12345678-2-41";
    auto second = call("POST", "/api/app/billing-profiles", token, firm);
    EXPECT_EQ(second.body["is_default"], false);
    // The same data is sent again with a new label, this time asking to be the default.
    firm["label"] = "Bt";
    firm["is_default"] = true;
    auto third = call("POST", "/api/app/billing-profiles", token, firm);
    EXPECT_EQ(third.body["is_default"], true);
    auto profiles = call("GET", "/api/app/dashboard", token).body["billing_profiles"];
    ASSERT_EQ(profiles.size(), 3u);
    // The default is listed first although it was created last, and the earlier default has lost
    // its mark.
    EXPECT_EQ(profiles[0]["label"], "Bt");
    EXPECT_EQ(profiles[1]["is_default"], false);

    const auto third_path =
        "/api/app/billing-profiles/" + std::to_string(third.body["id"].get<std::int64_t>());
    // Deletes the current default, so the portal has to choose a new one from the two that remain.
    EXPECT_EQ(call("DELETE", third_path, token).status, 204);
    profiles = call("GET", "/api/app/dashboard", token).body["billing_profiles"];
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0]["id"], first.body["id"]); // the oldest remaining became the default
    EXPECT_EQ(profiles[0]["is_default"], true);

    const auto [other_id, other] = account("Más Valaki");
    // Deleting the same profile again gives 404, and so does changing a profile that belongs to
    // another account: the second answer is the same as for one that does not exist.
    EXPECT_EQ(call("DELETE", third_path, token).status, 404);
    const auto foreign =
        call("PUT", "/api/app/billing-profiles/" + std::to_string(first.body["id"].get<std::int64_t>()),
             other, profile);
    EXPECT_EQ(foreign.status, 404);
    EXPECT_EQ(foreign.body["detail"], "A számlázási adat nem található.");
}

TEST_P(PortalAccount, MessagesAreTrimmedAndBounded)
{
    const auto [id, token] = account("Kiss Anna");
    auto sent = call("POST", "/api/app/messages", token, {{"message", "  Jó napot!  "}});
    ASSERT_EQ(sent.status, 201);
    EXPECT_EQ(sent.body["message"], "Jó napot!");
    EXPECT_EQ(sent.body["sender"], "user");
    // The two sides of the limit: blanks that trim to nothing, and 4001 characters, one too many.
    for (const auto& text : {std::string("   "), std::string(4001, 'x')})
        EXPECT_EQ(call("POST", "/api/app/messages", token, {{"message", text}}).body["detail"],
                  "Az üzenet 1–4000 karakter lehet.");
    // The refused messages were not stored, so the first one is alone.
    EXPECT_EQ(call("GET", "/api/app/dashboard", token).body["messages"].size(), 1u);
}

// Shows that repeated bookings of a catalogue item grow a single invoice line, and that an
// operation id sent twice is booked once.
TEST_P(PortalAccount, CatalogueBookingsAddUpOnOneItem)
{
    // The label matches Széna despite its blanks and lower case. The rate of 5 and the price of 9
    // are sent to prove that the catalogue's own values win.
    const json hay{{"event_id", "E1"}, {"row_key", "row-1"}, {"label", " széna "},
                   {"vat_rate", "5"},  {"quantity", 2},      {"unit_price_huf", 9}};
    auto once = book(operator_token, hay);
    ASSERT_EQ(once.status, 200) << once.body;
    EXPECT_EQ(once.body["custom"], false);
    EXPECT_EQ(once.body["unit_price_huf"], 1500); // the catalogue's price, not the one sent
    EXPECT_EQ(once.body["vat_rate"], "27");
    auto again = hay;
    again["operation_id"] = "op-fixed";
    auto twice = book(operator_token, again);
    // 5000 start fee plus two bookings of 2 x 1500 makes 11000.
    EXPECT_EQ(twice.body["total_huf"], 11000);
    // The id op-fixed is already recorded, so the answer is a short duplicate notice without
    // amounts, and nothing is added.
    auto repeat = book(operator_token, again);
    EXPECT_EQ(repeat.body, json({{"operation_id", "op-fixed"}, {"duplicate", true}}));

    auto session = db->session();
    const auto row = select(session, "rider_invoices", {{"row_key", Value{std::string("row-1")}}}).front();
    const auto items = json::parse(row.text("items_json"));
    // The start fee and one merged extra of 4 x 1500 = 6000, under the catalogue's spelling of the
    // label.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1], json({{"label", "Széna"}, {"kind", "extra"}, {"amount", 6000}, {"vat_rate", "27"}}));
    EXPECT_EQ(row.real("total_huf"), 11000.0);
    // Two operations for three requests: the first was recorded although it sent no id, the repeat
    // was not.
    EXPECT_EQ(count(session, "operator_extra_operations", {}), 2);
    session.close();

    const auto view = call("GET", "/api/app/dashboard", admin_token).body;
    EXPECT_EQ(view["mode"], "office");
    // The admin, too, is labelled Staff here.
    EXPECT_EQ(view["account"]["profile_label"], "Staff");
    EXPECT_EQ(view["pending_request_count"], 0);
    const auto& billing = view["operator_billing"];
    EXPECT_EQ(billing["audit"].size(), 2u);
    // The catalogue is shown whole, including the two entries whose VAT rate is missing or wrong.
    EXPECT_EQ(billing["extra_catalog_by_event"]["E1"].size(), 3u);
    std::map<std::string, bool> allowed;
    for (const auto& r : billing["rows"])
        allowed[r["row_key"].get<std::string>()] = r["extra_allowed"].get<bool>();
    // row-0 belongs to the ended event and row-2 to the one with extras switched off, so only
    // row-1 may take extras.
    EXPECT_EQ(allowed, (std::map<std::string, bool>{{"row-0", false}, {"row-1", true}, {"row-2", false}}));
}

TEST_P(PortalAccount, ExtrasPastTheMoneyRangeAreRefusedNamingTheRow)
{
    // One booking is 999 x 100,000,000 = 99,900,000,000 Ft. An eleventh would bring the row to
    // 1,098,900,005,000 Ft, past the limit.
    const json shoeing{{"event_id", "E1"}, {"row_key", "row-1"}, {"label", "Patkolás"},
                       {"vat_rate", "27"}, {"quantity", 999},    {"unit_price_huf", 100000000}};
    // Ten bookings of 99,900,000,000 stay within 1,000,000,000,000 Ft beside the start fee.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(book(admin_token, shoeing).status, 200) << i;
    const auto refused = book(admin_token, shoeing);
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.body["detail"],
              "Az extra tétellel Szabó Luca sorának összege túllépné az 1 000 000 000 000 "
              "Ft-ot, ezért nem vettük fel.");
    auto session = db->session();
    const auto row = select(session, "rider_invoices", {{"row_key", Value{std::string("row-1")}}}).front();
    // Ten bookings and the start fee: the refused one changed neither the total nor the list of
    // operations.
    EXPECT_EQ(row.real("total_huf"), 999'000'005'000.0);
    EXPECT_EQ(count(session, "operator_extra_operations", {}), 10);
}

// Each case breaks one condition of a booking and must get its own status and text; afterwards
// come bookings that succeed close to those limits.
TEST_P(PortalAccount, BookingRefusals)
{
    struct Case
    {
        const char* name;
        bool admin;
        json body;
        int status;
        const char* detail;
    } cases[] = {
        {"custom by operator",
         false,
         {{"label", "Patkolás"}, {"unit_price_huf", 8000}, {"vat_rate", "27"}},
         403,
         "Staff felhasználó csak a szervergépen előre beállított extra tételek közül választhat."},
        {"custom vat with percent",
         true,
         {{"label", "Patkolás"}, {"unit_price_huf", 8000}, {"vat_rate", "27%"}},
         400,
         "Válassz érvényes áfakulcsot az extra tételhez."},
        {"custom without price",
         true,
         {{"label", "Patkolás"}, {"vat_rate", "27"}},
         409,
         "Az új tételhez add meg az egységárat is."},
        {"catalogue item without vat by operator",
         false,
         {{"label", "forgács"}, {"vat_rate", "27"}},
         409,
         "A kiválasztott extra tételhez nincs áfakulcs beállítva a szervergépen."},
        {"catalogue vat unsupported",
         true,
         {{"label", "Rossz"}, {"vat_rate", "27"}},
         409,
         "A kiválasztott extra tétel áfakulcsa hibásan van beállítva a szervergépen."},
        {"blank label", true, {{"label", "   "}, {"vat_rate", "27"}}, 400, "Add meg az extra tétel nevét."},
        {"no such row",
         true,
         {{"row_key", "nincs"}, {"label", "Széna"}, {"vat_rate", "27"}},
         404,
         "A kiválasztott lovas vagy ló nem található."},
        {"switched off",
         true,
         {{"event_id", "E2"}, {"row_key", "row-2"}, {"label", "Széna"}, {"vat_rate", "27"}},
         403,
         "A versenyiroda letiltotta a külső webes extra tételek felvitelét."},
        {"closed event",
         true,
         {{"event_id", "E0"}, {"row_key", "row-0"}, {"label", "Széna"}, {"vat_rate", "27"}},
         409,
         "Lezajlott versenyhez már nem vihető fel új extra tétel. Csak az aktuális vagy jövőbeli verseny "
         "választható."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a valid event and row, and update() lets a case replace them, as the last
        // three do. Cases that name neither stay on row-1.
        json body{{"event_id", "E1"}, {"row_key", "row-1"}};
        body.update(c.body);
        const auto answer = book(c.admin ? admin_token : operator_token, body);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(answer.body["detail"], c.detail);
    }
    // A guest is refused even for a complete catalogue item on an open event, so the account type
    // alone decides.
    const auto [guest_id, guest] = account("Vendég");
    EXPECT_EQ(book(guest, {{"event_id", "E1"}, {"row_key", "row-1"}, {"label", "Széna"}, {"vat_rate", "27"}})
                  .status,
              403);

    // An admin may book an item that is not in the catalogue if price and rate are given. With no
    // quantity sent, one is booked: 5000 + 8000 = 13000, which also shows that the refused cases
    // added nothing.
    auto custom = book(admin_token, {{"event_id", "E1"},
                                     {"row_key", "row-1"},
                                     {"label", "Patkolás"},
                                     {"unit_price_huf", 8000},
                                     {"vat_rate", " 27 "}});
    EXPECT_EQ(custom.body["custom"], true);
    EXPECT_EQ(custom.body["total_huf"], 13000);
    // The catalogue has no rate for Forgács, so the admin's is used, in upper case. An operator
    // sending a rate for it got 409 above.
    auto forage = book(admin_token,
                       {{"event_id", "E1"}, {"row_key", "row-1"}, {"label", "Forgács"}, {"vat_rate", "aam"}});
    EXPECT_EQ(forage.body["vat_rate"], "AAM");

    // The ended event is still open for extras while the timing program has it open.
    live_state(old_class);
    // E0 has no catalogue of its own, so this is a custom item and needs the admin, a price and a
    // rate.
    const auto current = book(admin_token, {{"event_id", "E0"},
                                            {"row_key", "row-0"},
                                            {"label", "Széna"},
                                            {"unit_price_huf", 1500},
                                            {"vat_rate", "27"}});
    EXPECT_EQ(current.status, 200) << current.body;
}

// Two requests change the same row at once. If both read the old total before writing, one booking
// would be lost although both were answered with 200.
TEST_P(PortalAccount, ConcurrentBookingsOnOneRowAreBothKept)
{
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes its own element, so no lock is
    // needed. The values are read after both have been joined.
    std::vector<int> statuses(2);
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            statuses[static_cast<std::size_t>(i)] =
                book(operator_token,
                     {{"event_id", "E1"}, {"row_key", "row-1"}, {"label", "Széna"}, {"vat_rate", "27"}})
                    .status;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(statuses, (std::vector<int>{200, 200}));
    auto session = db->session();
    const auto row = select(session, "rider_invoices", {{"row_key", Value{std::string("row-1")}}}).front();
    // 2 x 1500 = 3000 beside the 5000 start fee. A lost booking would leave 1500 here and 6500 as
    // the total.
    EXPECT_EQ(json::parse(row.text("items_json"))[1]["amount"], 3000);
    EXPECT_EQ(row.real("total_huf"), 8000.0);
}

// An account with no rider linked gets empty lists and zero sums rather than missing keys, while
// the office sections are left out altogether.
TEST_P(PortalAccount, GuestWithoutLinksHasAnEmptyDashboard)
{
    const auto [id, token] = account("Új Vendég");
    const auto board = call("GET", "/api/app/dashboard", token).body;
    EXPECT_EQ(board["mode"], "guest");
    EXPECT_EQ(board["account"]["profile_label"], "Regisztrált vendég");
    EXPECT_EQ(board["entries"], json::array());
    EXPECT_EQ(board["billing"]["events"], json::array());
    EXPECT_EQ(board["billing"]["costs_huf"], 0);
    EXPECT_EQ(board["billing"]["balance_huf"], 0);
    EXPECT_EQ(board["current_event_id"], nullptr);
    EXPECT_FALSE(board.contains("operator_billing"));
    EXPECT_FALSE(board.contains("pending_requests"));
    // One competition from each seeded event, the ended one included; event_closed tells them
    // apart, and here just its type is checked.
    EXPECT_EQ(board["available_competitions"].size(), 3u);
    EXPECT_EQ(board["available_competitions"][0]["event_closed"].is_boolean(), true);
}

// Runs every TEST_P above once per database, with backend_name supplying the name of each variant.
INSTANTIATE_TEST_SUITE_P(Backends, PortalAccount, testing::Values("sqlite", "postgresql"), backend_name);

} // namespace
} // namespace vyx::web::test
