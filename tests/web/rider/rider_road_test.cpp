/*
 * Runs the public web program as a child process and drives it over HTTP as a rider, an account
 * holder, the office and the venue server would. The shared fixture starts fake payment, invoicing
 * and tax services, launches the program on the database named by the test parameter, and seeds
 * events, results and rider invoices through its own connection to that database. Tests therefore
 * check both the HTTP answers and the rows the program leaves behind. A payment intent takes two
 * rounds: the first call answers 202 and queues a reservation, the venue server has to acknowledge
 * it, and the repeated call starts the payment. Derived fixtures keep the same seed but give the
 * child tighter limits, and a last test runs the program's PDF text mode without a server.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "../nav/nav_fixture.h"
#include "../rider_shop.h"
#include "../web_database_fixture.h"
#include "common/crypto.h"
#include "common/files.h"
#include "fake_simplepay.h"
#include "fake_szamlazz_agent.h"
#include "tiny_pdf.h"
#include "http/client.h"
#include "raw_client.h"
#include "web/platform/database.h"
#include "web/payments/payment_configuration.h"
#include "web/payments/tower_accounting.h"
#include "web/receipts/receipt_configuration.h"
#include "web/platform/record_store.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/untrusted_pdf.h"

namespace vyx::web::rider
{
namespace
{

namespace http = vyx::http;
using namespace std::chrono_literals;
using nlohmann::json;
using vyx::test::FakeNav;
using vyx::test::SzamlazzAgentFake;

// The fake SimplePay is constructed with this merchant and the secret below, and the same pair
// goes into KEYS for the program's setup, so both ends of the payment exchange work from equal
// values.
constexpr const char* MERCHANT = "PUBLICTESTHUF";
constexpr const char* SECRET = "FxFa2x685sOpBsle2lUtHyldJayXR4y7";
// Used on both sides: the child gets it through KEYS, and the test process puts it into its own
// settings to encrypt values it writes straight into the database. If the two differed, the
// program could not decrypt what a test stored.
constexpr const char* ENCRYPTION_KEY = "rider-road-encryption-key";
// call() sends this as X-Admin-Token when its admin flag is set, which is how venue_applies()
// pulls and acknowledges commands.
constexpr const char* ADMIN_TOKEN = "rider-road-admin-token-of-thirty-two-characters";
constexpr const char* AGENT_KEY = "agent-key-of-the-organiser";
// The webhook test's XML names the same number as the buyer, so change the two together.
constexpr const char* ORGANISER_TAX_NUMBER = "99887766-2-42";
constexpr web::test::RiderShopKeys KEYS{ADMIN_TOKEN, ENCRYPTION_KEY, MERCHANT, SECRET, AGENT_KEY};
// A review answer is an opening sentence ending in "#", then the id of the review record, then
// this tail. The id depends on the rows already present, so tests match the two fixed parts
// separately and take the number out with review_id().
const char* const REVIEW_TAIL = " azonosítóval; kezelői ellenőrzés szükséges.";
const char* const UNREADABLE_CHECK = "A számla nem olvasható automatikusan. Rögzítettük #";
// Both the rider lookup and the prize check are expected to answer with exactly this text once
// their request limit is used up.
const char* const TOO_MANY = "Túl sok kérés érkezett erről a címről. Kérjük, próbáld újra néhány perc múlva.";

// The real program beside the SimplePay and Agent fakes, on SQLite or PostgreSQL; the venue server's
// part is its command pull and acknowledgement over HTTP.
class RiderRoad : public testing::TestWithParam<std::string>
{
protected:
    // The order matters. The fakes start first because the child's environment is built from them;
    // the child starts next because it supplies the database URL and the base address; only then
    // can the test open the database and seed it. Google Test does not run the test body after a
    // skip or a fatal failure in here.
    void SetUp() override
    {
        // Decided before anything is started, so a run without a PostgreSQL server costs no child
        // process.
        if (GetParam() == "postgresql" && !web::test::postgres_url())
            GTEST_SKIP() << "VYX_TEST_POSTGRES_URL is not set";
        simplepay.start();
        agent.start();
        nav.start();
        // These settings belong to the test process, not to the child. They need the key because
        // encrypt_secret() is called here, in the test, for a value the child reads later.
        settings.secret_encryption_key = ENCRYPTION_KEY;
        vyx::test::EnvChanges env = web::test::rider_shop_env(KEYS, dir.path(), simplepay, agent, nav);
        // The port is the one the child itself says it listens on, so no other test's server answers here.
        env["VYX_PUBLIC_WEB_PORT"] = "0";
        // Applied last, so a derived fixture can replace any value set above. The virtual call
        // reaches the override because SetUp runs after construction has finished; from a
        // constructor it would not.
        for (const auto& [name, value] : extra_env())
            env[name] = value;
        web = std::make_unique<vyx::test::RealPublicWeb>(dir.path(), GetParam(), env);
        // A borrowed pointer: the child belongs to web and the pointer is good only while web
        // lives.
        child = web->child.get();
        // Without this check a child that failed to start would show up later as a row of
        // unrelated connection errors. Its output is added to the failure, since that is where the
        // reason stands.
        ASSERT_TRUE(child->running()) << "the public web did not start:\n" << child->output();
        database_url = web->database_url;
        base = web->base;
        db = Database::open(database_url);
        auto session = db->session();
        web::test::open_rider_shop(session, settings, KEYS, nav, ORGANISER_TAX_NUMBER);
        // The id has to equal the server_id of the events below and the source_id that
        // venue_applies() pulls with; otherwise no command for those events would reach the venue
        // side of the tests.
        insert(session, Record("kavro_server_nodes").set("id", "venue-1"));
        insert(session,
               Record("events").set("id", "812").set("name", "Tavaszi Kupa").set("server_id", "venue-1"));
        // A hidden event. The lookup answers 404 for it as if it did not exist, while the payment
        // intent and the prize check answer 403 with the text about an inactive payment window.
        insert(session,
               Record("events").set("id", "900").set("name", "Zárt Kupa").set("is_public", Value{false}));
        // Public but with online payment switched off for this event alone. It is refused with a
        // text of its own, which lets the tests tell this case from the hidden event.
        insert(session, Record("events")
                            .set("id", "813")
                            .set("name", "Nyári Kupa")
                            .set("server_id", "venue-1")
                            .set("online_payments_enabled", Value{false}));
        // The name must match the text after "Startdíj: " and "Nyeremény: " in the invoice items
        // below. The lookup test relies on that match to see an invoiced start and a published
        // result as the same class.
        const auto competition = insert(session, Record("competitions")
                                                     .set("event_id", "812")
                                                     .set("external_id", "c1")
                                                     .set("name", "3. 110 cm")
                                                     .set("status", "finished"));
        // A prize of 15,000 against costs of 8,000 on row r1: the case in which the prize is
        // larger than what the rider owes.
        insert(session, Record("entries")
                            .set("competition_id", competition.integer("id"))
                            .set("start_order", 1)
                            .set("rider_name", "Kovács Éva")
                            .set("horse_name", "Csillag")
                            .set("status", "finished")
                            .set("rank", 2)
                            .set("prize_huf", 15000));
        // The opposite case: a prize of 2,000 against costs of 10,000 on row r4, so a set-off
        // leaves 8,000 to pay by card.
        insert(session, Record("entries")
                            .set("competition_id", competition.integer("id"))
                            .set("start_order", 2)
                            .set("rider_name", "Szabó Anna")
                            .set("horse_name", "Bogár")
                            .set("status", "finished")
                            .set("rank", 3)
                            .set("prize_huf", 2000));
        // Committed before the invoices go in, because invoice() works from the Database and not
        // from this session, and uncommitted events would not be visible to it.
        session.commit();
        // The office's row: the payer and a note naming an earlier document must never reach the public.
        invoice("812", "r1", "KOVACS  EVA", "Csillag", std::nullopt, 8000,
                R"([{"kind":"start","label":"Startdíj: 3. 110 cm","amount":5000,"vat_rate":"27",)"
                R"("desktop_item_id":"r1|start","billing_document":{"reference":"VYX-SECRETREF"}},)"
                R"({"kind":"box","amount":3000,"vat_rate":"27","desktop_item_id":"r1|box"},)"
                R"({"kind":"prize","label":"Nyeremény: 3. 110 cm","amount":-15000}])",
                "Fizető Ferenc", "bizonylatkép: /payments/document/VYX-SECRETREF");
        // The one seeded row with a birth year, so looking this rider up requires it. Its item
        // names a class without a published result, which the lookup turns into an entry with the
        // status "payment_start".
        invoice(
            "812", "r2", "Nagy Bence", "Vihar", 2009, 2000,
            R"([{"kind":"start","label":"Startdíj: 5. Junior","amount":2000,"desktop_item_id":"r2|start"}])");
        // Same rider name as r1 but in the hidden event. The horse's name serves as a marker: if
        // it appears in a lookup made without an event, hidden rows are being shown.
        invoice("900", "r3", "Kovács Éva", "Titok", std::nullopt, 4000,
                R"([{"kind":"box","amount":4000,"desktop_item_id":"r3|box"}])");
        // Costs of 10,000 beside a published prize of 2,000.
        invoice("812", "r4", "Szabó Anna", "Bogár", std::nullopt, 10000,
                R"([{"kind":"start","label":"Startdíj: 3. 110 cm","amount":6000,"vat_rate":"27",)"
                R"("desktop_item_id":"r4|start"},)"
                R"({"kind":"box","amount":4000,"vat_rate":"27","desktop_item_id":"r4|box"}])");
    }

    // Settings a derived fixture gives the child.
    virtual vyx::test::EnvChanges extra_env() const { return {}; }

    // Runs after the test body has returned, so sessions local to the test are already gone when
    // the database closes. It also runs when SetUp skipped or stopped early; resetting an empty
    // pointer does nothing.
    void TearDown() override { db.reset(); }

    // Adds one office row. In the items JSON costs are positive and prizes negative. The total is
    // passed separately and is not compared with the items here: r1 gives 8,000 beside items that
    // add up to -7,000, so the caller has to pick numbers that suit the test.
    void invoice(const std::string& event_id, const std::string& key, const std::string& rider,
                 const std::string& horse, std::optional<std::int64_t> birth_year, double total,
                 const std::string& items, const std::string& payer = "", const std::string& note = "",
                 const std::string& licence = "")
    {
        web::test::insert_rider_invoice(*db, event_id, key, rider, horse, birth_year, total, items, payer,
                                        note, licence);
    }

    // Sends one request through the fixture's client and returns whatever comes back. A null body
    // means no body and no Content-Type, which the GET calls and the office's settle call use.
    // Code running on a second thread builds its own client instead of calling this.
    http::ClientResponse call(const std::string& method, const std::string& path, const json& body = nullptr,
                              bool admin = false, const std::string& account_token = "")
    {
        http::ClientRequest request;
        request.method = method;
        request.url = base + path;
        if (!body.is_null()) {
            request.body = body.dump();
            request.headers.set("Content-Type", "application/json");
        }
        if (admin)
            request.headers.set("X-Admin-Token", ADMIN_TOKEN);
        // The cookie goes out together with an Origin equal to the program's own address, as a
        // browser sends it with a POST from one of the program's pages.
        if (!account_token.empty()) {
            request.headers.set("Cookie", "vyx_user_session=" + account_token);
            request.headers.set("Origin", base);
        }
        // Most tests expect refusals, so a 4xx has to come back as an ordinary answer to compare
        // and not as an exception.
        request.throw_on_error_status = false;
        return client.send(request);
    }

    // A multipart form as the pages send it; the document part only when given.
    http::ClientResponse form(const std::string& path,
                              const std::vector<std::pair<std::string, std::string>>& fields,
                              const std::optional<std::string>& document,
                              const std::string& account_token = "")
    {
        // Each part opens with "--" and this boundary, and the last line adds a closing "--". The
        // text must not occur inside a field or the document, or the form would be split there.
        // The body is a std::string, so the binary bytes of a PDF pass through unchanged.
        const std::string boundary = "----VyxRiderRoad7d3f";
        std::string body;
        for (const auto& [name, value] : fields)
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                    value + "\r\n";
        // Leaving the part out altogether, rather than sending an empty one, lets a test show that
        // a refusal does not depend on the document.
        if (document)
            body += "--" + boundary +
                    "\r\nContent-Disposition: form-data; name=\"document\"; filename=\"szamla.pdf\"\r\n"
                    "Content-Type: application/pdf\r\n\r\n" +
                    *document + "\r\n";
        body += "--" + boundary + "--\r\n";
        http::ClientRequest request;
        request.method = "POST";
        request.url = base + path;
        request.body = body;
        request.headers.set("Content-Type", "multipart/form-data; boundary=" + boundary);
        if (!account_token.empty()) {
            request.headers.set("Cookie", "vyx_user_session=" + account_token);
            request.headers.set("Origin", base);
        }
        request.throw_on_error_status = false;
        return client.send(request);
    }

    // The birth year travels as text and the field is sent even when empty. That way a test can
    // send a value such as "1800" and see it refused by the program itself.
    http::ClientResponse check(const std::string& rider, const std::optional<std::string>& document,
                               const std::string& event_id = "812", const std::string& birth_year = "")
    {
        return form("/api/rider/prize-invoice/verify",
                    {{"event_id", event_id}, {"rider_name", rider}, {"birth_year", birth_year}}, document);
    }

    // A signed-in portal account; gives its id and session token.
    std::pair<std::int64_t, std::string> account(const std::string& name, const std::string& role = "guest")
    {
        // Writes the account and its session straight into the database, bypassing sign-up and
        // login. The random address keeps several accounts within one test from sharing an email.
        auto session = db->session();
        const auto id = insert(session, Record("user_accounts")
                                            .set("email", common::random_hex(4) + "@lovas.test")
                                            .set("display_name", name)
                                            .set("role", role)
                                            .set("status", "active")
                                            .set("password_hash", ""))
                            .integer("id");
        // The row holds the SHA-256 of the token while the caller gets the token itself for the
        // cookie, so it cannot be read back from the database later.
        const auto token = common::random_token(24);
        // The expiry is counted from the session's own clock and lies a day ahead, far beyond the
        // length of a test.
        insert(session, Record("user_sessions")
                            .set("account_id", id)
                            .set("token_hash", common::sha256_hex(token))
                            .set("expires_at", Value{session.clock().now_utc() + std::chrono::hours(24)}));
        session.commit();
        return {id, token};
    }

    // Ties an account to a rider through the licence number. Tests pass it in the compact form
    // "HUN77" and expect invoice rows stored as "HUN 77" or "hun 77" to be found through it, so
    // the spelling differs on purpose between the two sides.
    void link(std::int64_t account_id, const std::string& rider, const std::string& licence)
    {
        auto session = db->session();
        insert(session, Record("account_rider_links")
                            .set("account_id", account_id)
                            .set("rider_key", licence)
                            .set("license_no", licence)
                            .set("rider_name", rider)
                            .set("normalized_name", rider)
                            .set("status", "active"));
        session.commit();
    }

    // Only the tax number and the default flag vary. The flag decides which profile a payment uses
    // when the request names none; a tax number such as "ATU12345678" makes the customer a foreign
    // company, for which an invoice also needs a language.
    std::int64_t profile(std::int64_t account_id, const std::string& tax_number, bool is_default)
    {
        auto session = db->session();
        const auto id = insert(session, Record("billing_profiles")
                                            .set("account_id", account_id)
                                            .set("label", "Számlázás")
                                            .set("billing_name", "Varga Dóra")
                                            .set("postal_code", "1111")
                                            .set("city", "Budapest")
                                            .set("address_line", "Fő utca 1.")
                                            .set("tax_number", tax_number)
                                            .set("is_default", Value{is_default}))
                            .integer("id");
        session.commit();
        return id;
    }

    // Reads through a new session on each call, so it sees what the program has committed up to
    // now. The id must exist: the result of find() is dereferenced without a check.
    Record prize_invoice(std::int64_t id)
    {
        auto session = db->session();
        return *find(session, "prize_invoices", Value{id});
    }

    // The number after "#" in a review answer's detail.
    static std::int64_t review_id(const std::string& detail)
    {
        // Takes the digits that follow "#" and stops at the first character that is no digit: "#17
        // azonosítóval" gives 17. Without a "#" the result is 0, which callers treat as no review
        // record; a "#" with no number behind it would make stoll throw.
        const auto at = detail.find('#');
        return at == std::string::npos ? 0 : std::stoll(detail.substr(at + 1));
    }

    // The venue server pulls its commands and applies every one of the kind.
    void venue_applies(const std::string& kind, const json& result = json::object())
    {
        // Pulls what was queued after the last command seen. Commands of another kind are passed
        // over without an acknowledgement, and as the mark moves past them too, a later call no
        // longer gets them. A test must therefore ask for the kinds in the order in which they are
        // queued.
        const auto pulled = call("GET",
                                 "/api/admin/sync/local-first/commands?source_id=venue-1&after_id=" +
                                     std::to_string(m_last_command),
                                 nullptr, true);
        // An ASSERT inside a helper ends only the helper. The test goes on after a failure here,
        // so the first reported failure is the one to read.
        ASSERT_EQ(pulled.status, 200) << pulled.body;
        bool applied = false;
        // The value has to be copied: indexing the parsed temporary gives a reference into it, and
        // that would dangle after this statement. Iterating straight over the expression in the
        // loop would have the same problem.
        const auto commands = json::parse(pulled.body)["commands"];
        for (const auto& command : commands) {
            m_last_command = std::max(m_last_command, command["id"].get<long long>());
            if (command["kind"] != kind)
                continue;
            const auto ack =
                call("POST",
                     "/api/admin/sync/local-first/commands/" +
                         std::to_string(command["id"].get<long long>()) + "/ack",
                     json{{"source_id", "venue-1"}, {"status", "applied"}, {"result", result}}, true);
            ASSERT_EQ(ack.status, 200) << ack.body;
            applied = true;
        }
        // A pull without the wanted kind counts as a failure, so a test cannot go on believing a
        // reservation was confirmed when none was queued.
        ASSERT_TRUE(applied) << pulled.body;
    }

    // A request that passes the checks as it stands, from which the refusal cases change one or a
    // few fields. A receipt needs no postal address, so none is given. The mixed-case email is
    // deliberate: the payment test expects it to be stored in lower case.
    json intent_body() const
    {
        return json{{"rider_name", "Kovács Éva"},         {"event_id", "812"},
                    {"customer_email", "Eva@Lovas.test"}, {"billing_name", "Kovács Éva"},
                    {"document_type", "receipt"},         {"consent", true}};
    }

    // Declared first and so destroyed last. The child keeps its files in this directory, so it has
    // to outlive the database connection, the child and the fakes.
    vyx::test::TempDir dir;
    std::string database_url;
    std::string base;
    Settings settings;
    vyx::test::FakeSimplePay simplepay{MERCHANT, SECRET};
    SzamlazzAgentFake agent;
    FakeNav nav;
    // Declared after the fakes, so the child is stopped before the services it may still be
    // calling go away.
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    vyx::test::ChildProcess* child = nullptr;
    std::unique_ptr<Database> db;
    http::HttpClient client;

private:
    // The highest command id pulled so far, sent as after_id. Google Test builds a new fixture for
    // each test, so it starts at 0 there and the first pull covers everything queued.
    long long m_last_command = 0;
};

// Goes through the answers of the name lookup. The rider of row r2 shows the birth year rule: no
// year gives 400, 2009 gives 200, and 2010 gives 404 with the same text as an unknown name.
TEST_P(RiderRoad, LookupFindsTheRiderByNameKeyAndAsksForTheRecordedBirthYear)
{
    struct Case
    {
        json body;
        int status;
        // Empty means that only the status is compared, as in the successful rows and the 422.
        std::string detail;
    };
    const std::vector<Case> cases{
        {{{"rider_name", "Kovács Éva"}, {"event_id", "812"}}, 200, ""},
        {{{"rider_name", "Senki Sem"}, {"event_id", "812"}},
         404,
         "Nem található egyező lovas. Ellenőrizd a versenyt, a nevet és – ha kértük – a születési évet."},
        {{{"rider_name", "Nagy Bence"}, {"event_id", "812"}},
         400,
         "Ennél a lovasnál a születési év megadása kötelező."},
        {{{"rider_name", "Nagy Bence"}, {"event_id", "812"}, {"birth_year", 2009}}, 200, ""},
        {{{"rider_name", "Nagy Bence"}, {"event_id", "812"}, {"birth_year", 2010}},
         404,
         "Nem található egyező lovas. Ellenőrizd a versenyt, a nevet és – ha kértük – a születési évet."},
        // Without an event a single recorded birth year refuses the lookup even when it is sent.
        {{{"rider_name", "Nagy Bence"}, {"birth_year", 2009}},
         400,
         "Ennél a lovasnál a születési év megadása kötelező."},
        {{{"rider_name", "Kovács Éva"}, {"event_id", "900"}}, 404, "A verseny nem található."},
        {{{"rider_name", "K"}, {"event_id", "812"}}, 422, ""},
    };
    for (const auto& c : cases) {
        const auto answer = call("POST", "/api/rider/lookup", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body.dump() << " " << answer.body;
        if (!c.detail.empty()) {
            EXPECT_EQ(json::parse(answer.body)["detail"], c.detail) << c.body.dump();
        }
    }
}

TEST_P(RiderRoad, LookupShowsStartsPrizesAndTheSettlementButNothingOfThePayer)
{
    // The second body has no event and writes the name in lower case without accents, so it checks
    // the matching by name key and the search across events in one go.
    for (const auto& body :
         {json{{"rider_name", "Kovács Éva"}, {"event_id", "812"}}, json{{"rider_name", "kovacs eva"}},
          json{{"rider_name", "Nagy Bence"}, {"event_id", "812"}, {"birth_year", 2009}}}) {
        const auto answer = call("POST", "/api/rider/lookup", body);
        ASSERT_EQ(answer.status, 200) << answer.body;
        // Searched in the raw text of the answer, so a value counts at whatever depth it stands.
        // The seeded row r1 does contain the payer, the note and the document reference; the last
        // word is the horse from the hidden event.
        for (const auto* secret : {"\"payer\"", "payment_note", "billing_document", "VYX-SECRETREF",
                                   "/payments/document/", "Fizető Ferenc", "Titok"})
            EXPECT_EQ(answer.body.find(secret), std::string::npos) << secret << " in " << answer.body;
    }
    const auto found = json::parse(
        call("POST", "/api/rider/lookup", {{"rider_name", "Kovács Éva"}, {"event_id", "812"}}).body);
    EXPECT_EQ(found["rider_name"], "Kovács Éva");
    // The finished start with its prize; the start fee of the same class adds no payment-start row.
    ASSERT_EQ(found["entries"].size(), 1U) << found.dump();
    EXPECT_EQ(found["entries"][0]["prize_huf"], 15000);
    const auto& horse = found["settlement"]["horses"][0];
    EXPECT_EQ(horse["horse_name"], "Csillag");
    // Collected in the order of the answer, so the comparison below fixes the order box, start,
    // prize as well as the amounts.
    std::vector<std::pair<std::string, std::int64_t>> items;
    for (const auto& item : horse["items"])
        items.emplace_back(item["kind"].get<std::string>(), item["amount"].get<std::int64_t>());
    // The stored prize item of the class gives way to the published result's item.
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::int64_t>>{
                         {"box", 3000}, {"start", 5000}, {"prize", -15000}}));
    // The stored item's label has no placing. The "2. hely" can only come from the published
    // result with rank 2, which proves which of the two prize items was kept.
    EXPECT_EQ(horse["items"][2]["label"], "Nyeremény: 3. 110 cm (2. hely)");
    // Costs are 5,000 for the start plus 3,000 for the box. The prize total below is reported as a
    // positive 15,000, although the item itself carries -15000.
    EXPECT_EQ(found["settlement"]["costs_huf"], 8000);
    EXPECT_EQ(found["settlement"]["prizes_huf"], 15000);
    EXPECT_EQ(found["settlement"]["compensation_required"], true);

    const auto bence =
        json::parse(call("POST", "/api/rider/lookup",
                         {{"rider_name", "Nagy Bence"}, {"event_id", "812"}, {"birth_year", 2009}})
                        .body);
    // No result is published for this rider, so the entry is made from the start fee on the
    // invoice: the label "Startdíj: 5. Junior" becomes the class "5. Junior".
    ASSERT_EQ(bence["entries"].size(), 1U);
    EXPECT_EQ(bence["entries"][0]["status"], "payment_start");
    EXPECT_EQ(bence["entries"][0]["competition"], "5. Junior");
}

// Follows a payment along its whole path: reservation by the venue server, start at SimplePay, the
// payment notice, the venue's commit and the receipt. Each step depends on the one before it, so
// none can be moved.
TEST_P(RiderRoad, AnIntentWaitsForTheVenueServerThenStartsOnceAndIsPaidWithItsReceipt)
{
    auto body = intent_body();
    const auto pending = call("POST", "/api/rider/payment-intent", body);
    // The first call cannot start a payment yet. It queues the reservation and tells the page when
    // to ask again.
    ASSERT_EQ(pending.status, 202) << pending.body;
    EXPECT_EQ(json::parse(pending.body)["retry_after_ms"], 1200);
    venue_applies(payments::RESERVE_KIND);

    // Two identical requests at once start one SimplePay payment.
    http::ClientResponse first;
    // Written by the other thread alone and read only after join(), so it needs no lock. The
    // request body is shared too, but both threads merely read it.
    http::ClientResponse second;
    std::thread other([&] {
        http::HttpClient own;
        http::ClientRequest request;
        request.method = "POST";
        request.url = base + "/api/rider/payment-intent";
        request.body = body.dump();
        request.headers.set("Content-Type", "application/json");
        request.throw_on_error_status = false;
        second = own.send(request);
    });
    first = call("POST", "/api/rider/payment-intent", body);
    other.join();
    ASSERT_EQ(first.status, 200) << first.body;
    ASSERT_EQ(second.status, 200) << second.body;
    const auto started = json::parse(first.body);
    // Equal references show that the later of the two requests was given the payment already
    // started. The single row checked further down confirms it from the database side.
    EXPECT_EQ(json::parse(second.body)["reference"], started["reference"]);
    EXPECT_EQ(started["amount_huf"], 8000);
    EXPECT_FALSE(started["checkout_url"].get<std::string>().empty());
    const auto again = call("POST", "/api/rider/payment-intent", body);
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(json::parse(again.body)["reference"], started["reference"]);

    // Declared outside the block so that it outlives the session. The session itself ends with the
    // block, which leaves the test holding none while the program records the payment notice.
    Record payment("simplepay_transactions");
    {
        auto session = db->session();
        const auto rows = select(session, "simplepay_transactions");
        ASSERT_EQ(rows.size(), 1U);
        payment = rows.front();
    }
    // Still only reserved: the commit is a second command, which the test applies after the
    // payment notice has been accepted.
    EXPECT_EQ(payment.text("tower_commit_status"), "reserved");
    EXPECT_EQ(payment.text("customer_email"), "eva@lovas.test");
    const auto ipn = simplepay.post_ipn(base + "/payments/simplepay/ipn", payment.text("reference"),
                                        "FINISHED", payment.text("provider_transaction_id"));
    ASSERT_EQ(ipn.status, 200) << ipn.body;
    venue_applies("payments.online.commit");
    json status;
    // The receipt is issued in the background, so the status is polled for at least 30 seconds
    // (3,000 rounds with a 10 ms pause). The loop leaves on any final state, failure included; the
    // check after it then reports what was reached along with the child's output.
    for (int i = 0; i < 3000; ++i) {
        status = json::parse(call("GET", "/api/payments/status?reference=" + payment.text("reference")).body);
        const auto state = status["document"]["status"].get<std::string>();
        if (!state.empty() && state != "pending")
            break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(status["document"]["status"], "issued") << status.dump() << child->output();
}

TEST_P(RiderRoad, IntentRefusalsComeInOrder)
{
    // A verified prize invoice of Éva's whose compensation covers all of her 8,000 of costs.
    std::int64_t covering = 0;
    {
        auto session = db->session();
        // The numbers that matter are a cost of 8,000 and a compensation of 8,000: nothing is left
        // for the card, so the last case has to be refused although the invoice is ready and
        // belongs to the rider.
        covering = insert(session, Record("prize_invoices")
                                       .set("source", "nav")
                                       .set("status", "ready")
                                       .set("event_id", "812")
                                       .set("invoice_number", "E-2026-3")
                                       .set("supplier_tax_number", "11223344")
                                       .set("rider_name", "Kovács Éva")
                                       .set("gross_huf", 15000)
                                       .set("expected_prize_huf", 15000)
                                       .set("cost_total_huf", 8000)
                                       .set("compensated_huf", 8000))
                       .integer("id");
        session.commit();
    }
    struct Case
    {
        json change;
        int status;
        std::string detail;
    };
    // Some rows break two rules at once, and the expected text shows which is checked first. The
    // row that merges two riders also lacks the compensation declaration but expects the text
    // about merged riders; the row for a rider without a prize lacks it as well and expects that
    // no compensation can be chosen.
    const std::vector<Case> cases{
        {{{"event_id", ""}}, 400, "A verseny megadása kötelező."},
        {{{"event_id", "900"}}, 403, "A verseny online fizetési időablaka jelenleg nem aktív."},
        {{{"consent", false}},
         400,
         "A fizetéshez el kell fogadnod az ÁSZF-et és az adattovábbítási nyilatkozatot."},
        {{{"document_type", "invoice"}}, 400, "Számlához a teljes számlázási cím megadása kötelező."},
        {{{"additional_riders", json::array({{{"rider_name", "Nagy Bence"}, {"event_id", "900"}}})}},
         400,
         "Az összevont lovasoknak ugyanahhoz a versenyhez kell tartozniuk."},
        {{{"use_compensation", true}}, 400, "A kompenzációs nyilatkozat elfogadása kötelező."},
        {{{"use_compensation", true}, {"compensation_declaration", true}},
         409,
         "A fizetés előtt töltsd fel és ellenőrizd a nyereményszámla PDF-jét."},
        // The same person named twice is one rider, so compensation stays open to him.
        {{{"use_compensation", true}, {"additional_riders", json::array({{{"rider_name", "KOVACS  EVA"}}})}},
         400,
         "A kompenzációs nyilatkozat elfogadása kötelező."},
        {{{"event_id", "813"}}, 403, "Ezen a versenyen, most nem lehetséges az online fizetés."},
        {{{"document_type", "invoice"},
          {"postal_code", "1010"},
          {"city", "Wien"},
          {"address_line", "Ring 1"},
          {"tax_number", "ATU12345678"}},
         400,
         "Külföldi céges számlához válaszd ki a számla nyelvét."},
        {{{"use_compensation", true},
          {"additional_riders", json::array({{{"rider_name", "Nagy Bence"}, {"birth_year", 2009}}})}},
         409,
         "Több lovas összevont fizetésénél a nyereménykompenzáció nem használható."},
        // Nothing to set off for a rider without a prize.
        {{{"rider_name", "Nagy Bence"}, {"birth_year", 2009}, {"use_compensation", true}},
         409,
         "Ehhez a fizetéshez nem választható kompenzáció."},
        {{{"use_compensation", true}, {"compensation_declaration", true}, {"prize_invoice_id", 999999}},
         409,
         "A nyereményszámla ellenőrzése lejárt vagy nem ehhez a lovashoz tartozik."},
        {{{"use_compensation", true}, {"compensation_declaration", true}, {"prize_invoice_id", covering}},
         409,
         "A NAV-ellenőrzött kompenzáció teljesen fedezi a költségeket; nincs bankkártyával fizetendő "
         "összeg."},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so changes do not add up. update() replaces the top-level
        // keys named in the case and adds the missing ones.
        auto body = intent_body();
        body.update(c.change);
        const auto answer = call("POST", "/api/rider/payment-intent", body);
        EXPECT_EQ(answer.status, c.status) << c.change.dump() << " " << answer.body;
        EXPECT_EQ(json::parse(answer.body)["detail"], c.detail) << c.change.dump();
    }
}

TEST_P(RiderRoad, MergedRidersPayEachOfTheirOwnRowsOnce)
{
    // Bence's rows: his year's, another year's (someone else) and one without year or licence (his by name).
    invoice("812", "r5", "Nagy Bence", "Vihar", 2010, 3000,
            R"([{"kind":"box","amount":3000,"vat_rate":"27","desktop_item_id":"r5|box"}])");
    invoice("812", "r6", "Nagy Bence", "Vihar", std::nullopt, 1000,
            R"([{"kind":"box","amount":1000,"vat_rate":"27","desktop_item_id":"r6|box"}])");
    auto body = intent_body();
    // The same person twice, the second time in lower case. Both spellings must come down to one
    // rider, or the rows would be charged again.
    body["additional_riders"] = json::array({{{"rider_name", "Nagy Bence"}, {"birth_year", 2009}},
                                             {{"rider_name", "nagy bence"}, {"birth_year", 2009}}});
    // A foreign company's tax number names the country even for a receipt.
    body["tax_number"] = "ATU12345678";
    const auto pending = call("POST", "/api/rider/payment-intent", body);
    ASSERT_EQ(pending.status, 202) << pending.body;
    venue_applies(payments::RESERVE_KIND);
    const auto started = call("POST", "/api/rider/payment-intent", body);
    ASSERT_EQ(started.status, 200) << started.body;
    // r1 with 8,000, r2 with 2,000 and r6 with 1,000 make 11,000. Taking in the row of the other
    // birth year would add 3,000, and counting the repeated rider again would add another 3,000.
    EXPECT_EQ(json::parse(started.body)["amount_huf"], 8000 + 2000 + 1000);
    auto session = db->session();
    const auto rows = select(session, "simplepay_transactions");
    ASSERT_EQ(rows.size(), 1U);
    std::vector<std::string> keys;
    // The payment stores the ids of the invoices it covers. They are turned back into row keys,
    // which the test knows, and sorted because their order is of no interest here; a row covered
    // twice would show up as a repeated key.
    for (const auto& id : json::parse(rows.front().text("invoice_ids_json")))
        keys.push_back(find(session, "rider_invoices", Value{id.get<std::int64_t>()})->text("row_key"));
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"r1", "r2", "r6"}));
    // The country comes from the prefix of the tax number, as the request carries no country of
    // its own.
    EXPECT_EQ(json::parse(rows.front().text("billing_data_json"))["country_code"], "AT");
}

// The webhook reports a refusal inside its XML while the HTTP status stays 200, so the tests have
// to look at the body. They also count the stored records, as a refusal must leave none behind.
TEST_P(RiderRoad, TheWebhookAnswersKeyErrorForEveryRefusal)
{
    const std::string callback = R"(<?xml version="1.0" encoding="UTF-8"?>
<szamla xmlns="http://www.szamlazz.hu/szamla"><alap><id>SZ-1</id><szamlaszam>E-2026-7</szamlaszam>
<kelt>2026-04-20</kelt><devizanem>HUF</devizanem></alap>
<szallito><nev>Lovas Kft.</nev><adoszam>11223344-2-13</adoszam><bank><bankszamla>11773016-11111018</bankszamla></bank></szallito>
<vevo><nev>Rendező Kft.</nev><adoszam>99887766-2-42</adoszam></vevo>
<osszegek><totalossz><brutto>2000</brutto></totalossz></osszegek></szamla>)";
    std::string without_supplier_tax = callback;
    // Cuts the whole supplier tax element out. The text must match the XML above exactly: if
    // find() came back empty, replace() would throw std::out_of_range.
    without_supplier_tax.replace(without_supplier_tax.find("<adoszam>11223344-2-13</adoszam>"),
                                 std::string("<adoszam>11223344-2-13</adoszam>").size(), "");
    // Every delivery, accepted or refused, is expected to answer 200, so that is checked once in
    // here and the callers judge only the body.
    const auto deliver = [&](const std::string& key, const std::string& body) {
        http::ClientRequest request;
        request.method = "POST";
        request.url = base + "/api/integrations/szamlazz/incoming-invoice";
        request.body = body;
        request.headers.set("X-Szamlazzhu-Key", key);
        request.throw_on_error_status = false;
        const auto answer = client.send(request);
        EXPECT_EQ(answer.status, 200);
        return answer.body;
    };
    const auto stored = [&] {
        auto session = db->session();
        return count(session, "prize_invoices");
    };
    // Without a stored key nothing gets in, whatever the header says.
    auto answer = deliver("webhook-kulcs", callback);
    EXPECT_NE(answer.find("<hibakod>KEY_ERR</hibakod>"), std::string::npos) << answer;
    // A refusal must not echo the invoice's header block, which an accepted delivery does answer
    // with.
    EXPECT_EQ(answer.find("<alap>"), std::string::npos);
    EXPECT_EQ(stored(), 0);
    {
        // Written while the child is running, in encrypted form. The deliveries that follow expect
        // it to count at once, without a restart.
        auto session = db->session();
        set_setting_text(session, "szamlazz_incoming_key_encrypted",
                         encrypt_secret(settings, "webhook-kulcs"));
        session.commit();
    }
    // A wrong key with a good invoice, then the right key with an invoice lacking the supplier's
    // tax number, then the right key with XML that breaks off. The same error code answers all
    // three.
    for (const auto& [key, body] :
         std::vector<std::pair<std::string, std::string>>{{"rossz-kulcs", callback},
                                                          {"webhook-kulcs", without_supplier_tax},
                                                          {"webhook-kulcs", "<szamla"}}) {
        answer = deliver(key, body);
        EXPECT_NE(answer.find("<hibakod>KEY_ERR</hibakod>"), std::string::npos) << key << " " << answer;
        EXPECT_EQ(stored(), 0) << key;
    }
    // Delivered twice, one record under one registry id.
    const auto first = deliver("webhook-kulcs", callback);
    const auto again = deliver("webhook-kulcs", callback);
    EXPECT_NE(first.find("<id>SZ-1</id>"), std::string::npos) << first;
    EXPECT_NE(first.find("<iktatoszam>VYX-NY-"), std::string::npos) << first;
    EXPECT_EQ(first.find("hibakod"), std::string::npos) << first;
    // Compared as a whole, so the registry number after "VYX-NY-" has to be the same too. A second
    // record with a new number would fail here as well as in the count below.
    EXPECT_EQ(again, first);
    EXPECT_EQ(stored(), 1);
}

// Covers the successful path: an uploaded invoice is matched with NAV, bound to the rider's prize,
// and then lowers the amount of the card payment.
TEST_P(RiderRoad, APrizeInvoiceFoundInNavIsBoundToTheRiderAndSetOffInTheCardPayment)
{
    web::test::NavInvoiceText text;
    text.number = "E-2026-7";
    text.gross = "2000.00";
    nav.set_pages({{web::test::nav_invoice(text, "TX-7")}});
    // The printed number is the same as that of the invoice the fake NAV serves; it has to be, for
    // the check to pair the two.
    const auto pdf = vyx::test::tiny_pdf({{"SZÁMLA", "Számlaszám: E-2026-7", "Eladó: Lovas Kft.",
                                           "Adószám: 11223344-2-13", "Bruttó végösszeg: 2 000 Ft"}});
    // Not yet known here: the check runs one NAV synchronisation, then confirms the invoice in NAV.
    const auto checked = check("Szabó Anna", pdf);
    ASSERT_EQ(checked.status, 200) << checked.body << child->output();
    const auto answer = json::parse(checked.body);
    EXPECT_EQ(answer["verified"], true);
    EXPECT_EQ(answer["invoice_number"], "E-2026-7");
    EXPECT_EQ(answer["compensated_huf"], 2000);
    // The rider owes 10,000 and the prize invoice covers 2,000 of it, which leaves 8,000.
    EXPECT_EQ(answer["payable_huf"], 8000);
    EXPECT_EQ(answer["message"], "A számla NAV-ellenőrzése sikeres. Folytathatod a fizetést.");
    // Lower bounds, not exact counts: a digest query for the synchronisation, then the invoice's
    // data once for storing it and once for confirming it. Further queries would do no harm.
    EXPECT_GE(nav.count("queryInvoiceDigest"), 1);
    EXPECT_GE(nav.count("queryInvoiceData"), 2);
    const auto id = answer["prize_invoice_id"].get<std::int64_t>();
    auto stored = prize_invoice(id);
    EXPECT_EQ(stored.text("status"), "ready");
    EXPECT_EQ(stored.text("event_id"), "812");
    EXPECT_EQ(stored.text("rider_name"), "Szabó Anna");
    EXPECT_EQ(stored.integer("expected_prize_huf"), 2000);
    EXPECT_EQ(stored.integer("cost_total_huf"), 10000);
    // The hash is taken over the uploaded bytes as they are, so the kept document can be compared
    // with what the rider sent.
    EXPECT_EQ(stored.text("document_sha256"), common::sha256_hex(pdf));
    EXPECT_TRUE(std::filesystem::exists(stored.text("document_path")));

    // A compensation of 3,000 is still capped by the prize of 2,000: 8,000 of the 10,000 go on the card.
    {
        // Raises the stored compensation above the prize to see which of the two limits the
        // set-off: 10,000 minus 2,000 gives the expected 8,000, while trusting the stored 3,000
        // would give 7,000.
        auto session = db->session();
        stored.set("compensated_huf", 3000);
        update(session, stored);
        session.commit();
    }
    const json body{{"rider_name", "Szabó Anna"},
                    {"event_id", "812"},
                    {"customer_email", "anna@lovas.test"},
                    {"billing_name", "Szabó Anna"},
                    {"document_type", "receipt"},
                    {"consent", true},
                    {"use_compensation", true},
                    {"compensation_declaration", true},
                    {"prize_invoice_id", id}};
    const auto pending = call("POST", "/api/rider/payment-intent", body);
    ASSERT_EQ(pending.status, 202) << pending.body;
    venue_applies(payments::RESERVE_KIND);
    const auto started = call("POST", "/api/rider/payment-intent", body);
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(json::parse(started.body)["amount_huf"], 8000);
    {
        auto session = db->session();
        const auto rows = select(session, "simplepay_transactions");
        ASSERT_EQ(rows.size(), 1U);
        EXPECT_EQ(rows.front().optional_integer("prize_invoice_id"), id);
        EXPECT_EQ(rows.front().integer("amount_huf"), 8000);
    }
    // The prize invoice now stands behind an open payment.
    const auto again = call("POST", "/api/rider/payment-intent", body);
    // Unlike a plain intent, which hands back the running payment when repeated, one using a prize
    // invoice is refused, so the same invoice cannot be set off twice.
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(json::parse(again.body)["detail"], "Ehhez a nyereményszámlához már tartozik fizetés.");
}

// Runs a table of failing prize checks. The early rows send no document, which shows that event,
// rider and prize are judged first; the later ones fail on the document and must each leave a
// record for the office to look at.
TEST_P(RiderRoad, PrizeChecksThatFailAreRefusedInOrderAndKeptForTheOffice)
{
    // Two invoices already known, and one bound to another rider that NAV confirms.
    web::test::NavInvoiceText other;
    other.number = "E-2026-5";
    other.gross = "2000.00";
    nav.set_pages({{web::test::nav_invoice(other, "TX-5")}});
    std::int64_t bound_id = 0;
    {
        auto session = db->session();
        // Two known invoices with different suppliers. A PDF that names both fits either of them,
        // and that is the ambiguous match one of the cases needs.
        for (const auto& [number, tax] : std::vector<std::pair<std::string, std::string>>{
                 {"E-2026-8", "11223344"}, {"E-2026-9", "55667788"}})
            insert(session, Record("prize_invoices")
                                .set("source", "nav")
                                .set("status", "needs_review")
                                .set("invoice_number", number)
                                .set("supplier_tax_number", tax));
        // Has the number the fake NAV serves, so the check can confirm the invoice and must then
        // refuse it because of the other rider's name.
        bound_id = insert(session, Record("prize_invoices")
                                       .set("source", "nav")
                                       .set("status", "needs_review")
                                       .set("event_id", "812")
                                       .set("invoice_number", "E-2026-5")
                                       .set("supplier_tax_number", "11223344")
                                       .set("rider_name", "Kiss Péter"))
                       .integer("id");
        session.commit();
    }
    // Begins with a PDF header and therefore gets past the upload check that turns the text "nem
    // PDF" away with 400. It fails later, in the reader, and so ends as a review and not as a
    // plain refusal.
    const std::string garbage = "%PDF-1.7\n\x01\xff\xfe garbage that no parser can open";
    struct Case
    {
        std::string rider;
        std::string event_id;
        std::string birth_year;
        std::optional<std::string> document;
        int status;
        std::string detail; // the whole text, or its beginning up to the review id
        // Tells whether the refusal must leave a review record. If it does, the detail contains an
        // id and can only be compared in parts.
        bool review;
    };
    const std::vector<Case> cases{
        {"Szabó Anna", "900", "", std::nullopt, 403,
         "A verseny online fizetési időablaka jelenleg nem aktív.", false},
        {"Szabó Anna", "813", "", std::nullopt, 403,
         "Ezen a versenyen, most nem lehetséges az online fizetés.", false},
        {"A", "812", "", std::nullopt, 400, "A lovas azonosító adatai hiányosak.", false},
        {"Szabó Anna", "812", "1800", std::nullopt, 400, "A lovas azonosító adatai hiányosak.", false},
        // The lookup's own refusals pass through.
        {"Nagy Bence", "812", "", std::nullopt, 400, "Ennél a lovasnál a születési év megadása kötelező.",
         false},
        // No prize: refused before the upload is even read.
        {"Nagy Bence", "812", "2009", std::nullopt, 409,
         "Ehhez a versenyhez nincs ellenőrizhető pénznyeremény.", false},
        {"Szabó Anna", "812", "", std::string("nem PDF"), 400,
         "Legfeljebb 1 MiB méretű, érvényes PDF-számla tölthető fel.", false},
        {"Szabó Anna", "812", "", garbage, 409, UNREADABLE_CHECK, true},
        {"Szabó Anna", "812", "", vyx::test::tiny_pdf({{}}), 409,
         "A PDF nem tartalmaz kiolvasható szöveget. Rögzítettük #", true},
        {"Szabó Anna", "812", "",
         vyx::test::tiny_pdf({{"Számlák: E-2026-8 és E-2026-9", "Adószámok: 11223344-2-13, 55667788-1-41"}}),
         409, "A NAV-ellenőrzés nem talált egyértelmű egyezést. Rögzítettük #", true},
        {"Szabó Anna", "812", "", vyx::test::tiny_pdf({{"Számlaszám: E-2026-5", "Adószám: 11223344-2-13"}}),
         409, "A számlát már másik lovashoz kapcsolták. A feltöltést rögzítettük #", true},
    };
    std::vector<std::int64_t> reviews;
    for (const auto& c : cases) {
        const auto answer = check(c.rider, c.document, c.event_id, c.birth_year);
        SCOPED_TRACE(c.detail);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        const auto detail = json::parse(answer.body)["detail"].get<std::string>();
        if (!c.review) {
            EXPECT_EQ(detail, c.detail);
            continue;
        }
        // rfind with position 0 can match only at the start, so this tests for a prefix without
        // searching the rest of the text.
        EXPECT_EQ(detail.rfind(c.detail, 0), 0U) << detail;
        EXPECT_NE(detail.find(REVIEW_TAIL), std::string::npos) << detail;
        const auto id = review_id(detail);
        ASSERT_GT(id, 0) << detail;
        // The record has to tell the office what the rider was owed and what he owed when he sent
        // the document, along with the document itself, because the rider saw nothing but the
        // number.
        const auto record = prize_invoice(id);
        EXPECT_EQ(record.text("status"), "needs_review");
        EXPECT_EQ(record.text("rider_name"), "Szabó Anna");
        EXPECT_EQ(record.integer("expected_prize_huf"), 2000);
        EXPECT_EQ(record.integer("cost_total_huf"), 10000);
        EXPECT_TRUE(std::filesystem::exists(record.text("document_path")));
        reviews.push_back(id);
    }
    // Has to be an ASSERT: the lines below index into the vector, the last of them at 3.
    ASSERT_EQ(reviews.size(), 4U);
    // The invoice bound to another rider is the one kept for review, now with this rider's identity.
    EXPECT_EQ(reviews[3], bound_id);
    EXPECT_EQ(prize_invoice(reviews[0]).text("source"), "rider_upload_review");
    EXPECT_GE(nav.count("queryInvoiceDigest"), 1);
    // The same unreadable PDF again reuses its review record.
    const auto repeated = check("Szabó Anna", garbage);
    EXPECT_EQ(repeated.status, 409);
    // The id is the same as for the first upload of these bytes, so repeating a refused check does
    // not fill the office's list.
    EXPECT_EQ(review_id(json::parse(repeated.body)["detail"].get<std::string>()), reviews[0]);

    {
        auto session = db->session();
        // With the feature off, even the document that has a review record is turned away with a
        // plain text, so the switch is looked at before the upload.
        set_setting_text(session, "payment_compensation_web_enabled", "false");
        session.commit();
    }
    const auto off = check("Szabó Anna", garbage);
    EXPECT_EQ(off.status, 409);
    EXPECT_EQ(json::parse(off.body)["detail"], "A webes nyereménykompenzáció nincs bekapcsolva.");
}

TEST_P(RiderRoad, ARefusedCheckSentAgainAndAgainKeepsOneCopyOfItsDocument)
{
    const std::string unreadable = "%PDF-1.7\n\x01\xff\xfe the same unreadable upload, sent three times";
    // The three uploads are byte for byte the same, the case in which a copy kept per request
    // would show up.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(check("Szabó Anna", unreadable).status, 409);
    int copies = 0;
    // Looks at the contents of every file, as the test does not rely on how stored documents are
    // named. The directory has to exist by now, or the iterator throws; the refused checks above
    // have created it.
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir.path() / "invoices")) {
        if (item.is_regular_file() && common::read_file(item.path()) == unreadable)
            ++copies;
    }
    EXPECT_EQ(copies, 1);
}

TEST_P(RiderRoad, OneAddressLeavesABoundedNumberOfBytesOfOpenChecksBehind)
{
    // Takes the port from behind the last colon of the base address. The raw connections below
    // need it as a number, since they do not go through the HTTP client.
    const auto port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
    // A distinct unreadable document of about 900 kB each time: every one is kept for the office.
    const auto document = [](int i) {
        // The number makes each document different, so none is taken for a repeat of an earlier
        // one. At about 900,000 bytes it stays below the upload limit of 1 MiB and is refused for
        // its contents, not its size.
        return "%PDF-1.7\n\x01\xff\xfe " + std::to_string(i) + " " +
               std::string(900'000, static_cast<char>('a' + i % 26));
    };
    const auto check_from = [&](const std::string& source, const std::string& pdf) {
        const std::string boundary = "----VyxRiderRoadBytes";
        std::string body;
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"event_id", "812"}, {"rider_name", "Szabó Anna"}, {"birth_year", ""}})
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                    value + "\r\n";
        body += "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"document\"; filename=\"szamla.pdf\"\r\n"
                "Content-Type: application/pdf\r\n\r\n" +
                pdf + "\r\n--" + boundary + "--\r\n";
        // A raw connection is used because it can be bound to a chosen loopback address. That
        // makes the program see separate clients although all requests come from one machine.
        vyx::test::RawConnection connection(port, 0, false, source);
        connection.send(
            "POST /api/rider/prize-invoice/verify HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            "Content-Type: multipart/form-data; boundary=" +
            boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        // If no answer arrives, an empty one takes its place, so the caller's status check fails
        // with a message instead of reading an empty optional.
        return connection.read_response().value_or(vyx::test::RawResponse{});
    };
    const auto stored_bytes = [&] {
        std::uintmax_t bytes = 0;
        for (const auto& item : std::filesystem::recursive_directory_iterator(dir.path() / "invoices"))
            if (item.is_regular_file())
                bytes += item.file_size();
        return bytes;
    };
    int kept = 0;
    vyx::test::RawResponse refused;
    // Thirty documents would come to about 27 MB, far above the 8 MiB allowed below, so the
    // refusal must arrive before the loop runs out. The first answer other than 409 ends it and is
    // kept for checking.
    for (int i = 0; i < 30; ++i) {
        const auto answer = check_from("127.0.0.1", document(i));
        if (answer.status != 409) {
            refused = answer;
            break;
        }
        ++kept;
    }
    EXPECT_EQ(refused.status, 429) << refused.body;
    EXPECT_EQ(json::parse(refused.body)["detail"],
              "Erről a címről túl sok feltöltött számla érkezett. Kérjük, próbáld újra egy óra múlva.");
    // The two bounds together leave some room: at least five uploads must get through, and 8 MiB
    // holds no more than nine documents of this size.
    EXPECT_GE(kept, 5);
    EXPECT_LE(stored_bytes(), 8u << 20);
    // Another address has a share of its own.
    EXPECT_EQ(check_from("127.0.0.2", document(99)).status, 409);
}

TEST_P(RiderRoad, AnOversizedCheckIsToldTheRealLimitBeforeItIsRead)
{
    // A connection of its own is needed, because an ordinary client would send the body it
    // announces.
    const auto port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
    vyx::test::RawConnection connection(port);
    // 2 MB announced and none of it sent: the answer comes from the head alone.
    ASSERT_TRUE(connection.send("POST /api/rider/prize-invoice/verify HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: multipart/form-data; boundary=x\r\n"
                                "Content-Length: 2000000\r\n\r\n"));
    // A program that read the body first would wait here for bytes that never come. The announced
    // 2,000,000 is above the 1,048,576 of the limit, so the length in the head is enough to
    // decide.
    const auto answer = connection.read_response();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 413);
    EXPECT_EQ(json::parse(answer->body)["detail"],
              "Legfeljebb 1 MiB méretű, érvényes PDF-számla tölthető fel.");
}

TEST_P(RiderRoad, AnAccountUploadIsGatedByThePrizeItsBillingShows)
{
    // The prize stands only on the office's payment row, not in a published result.
    invoice("812", "v1", "Varga Dóra", "Szellő", std::nullopt, 1000,
            R"([{"kind":"start","label":"Startdíj: 3. 110 cm","amount":5000,"vat_rate":"27"},)"
            R"({"kind":"prize","label":"Nyeremény: 3. 110 cm","amount":-4000}])",
            "", "", "HUN 77");
    // Three accounts for three outcomes: this one is linked to the rider and uploads first, the
    // second is linked to the same rider but comes too late, and the third has no link and so no
    // prize to show.
    const auto [dora, dora_token] = account("Varga Dóra");
    link(dora, "Varga Dóra", "HUN77");
    profile(dora, "12345678-1-42", true);
    const auto [other, other_token] = account("Másik Fiók");
    link(other, "Varga Dóra", "HUN77");
    profile(other, "12345678-1-42", true);
    const auto [nobody, nobody_token] = account("Díj Nélkül");
    // The account number printed here differs from the one typed into the form below, so the
    // stored value reveals which was used.
    const auto pdf =
        vyx::test::tiny_pdf({{"Számlaszám: VD-1", "Bankszámla: HU42 1177 3016 1111 1018 0000 0000"}});
    const std::vector<std::pair<std::string, std::string>> fields{{"event_id", "812"},
                                                                  {"invoice_number", "VD-1"},
                                                                  {"supplier_tax_number", "12345678-1-42"},
                                                                  {"gross_huf", "4000"},
                                                                  {"bank_account", "11773016-99999999"}};

    // Tried before the successful upload, with the same form and document. What decides is the
    // missing prize, not an invoice already on record.
    const auto no_prize = form("/api/app/prize-invoices", fields, pdf, nobody_token);
    EXPECT_EQ(no_prize.status, 409) << no_prize.body;
    EXPECT_EQ(json::parse(no_prize.body)["detail"],
              "Nyereményszámla csak rögzített pénznyereményhez tölthető fel.");

    const auto uploaded = form("/api/app/prize-invoices", fields, pdf, dora_token);
    ASSERT_EQ(uploaded.status, 201) << uploaded.body;
    const auto first = json::parse(uploaded.body);
    // The PDF's account wins over the typed one.
    EXPECT_EQ(first["bank_account_from_pdf"], true);
    EXPECT_EQ(first["message"], "Köszönjük a részvételt! A számlát feltöltöttük ellenőrzésre.");
    const auto stored = prize_invoice(first["id"].get<std::int64_t>());
    // The printed number with its spaces taken out.
    EXPECT_EQ(stored.text("bank_account"), "HU42117730161111101800000000");
    EXPECT_EQ(stored.text("status"), "waiting_external");

    const auto again = form("/api/app/prize-invoices", fields, pdf, dora_token);
    // A repeat by the same account gives 200 and the earlier id where the first upload gave 201,
    // so sending the form twice creates one record.
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(json::parse(again.body)["id"], first["id"]);
    // This account passes the prize check through its link to the same rider, so the refusal is
    // about who owns the invoice.
    const auto taken = form("/api/app/prize-invoices", fields, pdf, other_token);
    EXPECT_EQ(taken.status, 409) << taken.body;
    EXPECT_EQ(json::parse(taken.body)["detail"], "Ez a számla már másik fiókhoz tartozik.");
}

TEST_P(RiderRoad, AnAccountPaysItsLinkedRidersCostsAfterTheReservation)
{
    // The licence is written "hun 77" here and "HUN77" in the link, so the payment finds the row
    // only if case and spaces are ignored.
    invoice(
        "812", "v1", "Varga Dóra", "Szellő", std::nullopt, 5000,
        R"([{"kind":"start","label":"Startdíj: 3. 110 cm","amount":5000,"vat_rate":"27","desktop_item_id":"v1|start"}])",
        "", "", "hun 77");
    const auto [dora, token] = account("Varga Dóra");
    link(dora, "Varga Dóra", "HUN77");
    const auto [other, other_token] = account("Másik Fiók");
    const auto others_profile = profile(other, "", true);

    struct Case
    {
        json body;
        int status;
        std::string detail;
    };
    // These cases have to run while the account has no billing profile: the last one expects
    // exactly that to be the obstacle. The rows also show that document type and event are checked
    // before the profile.
    const std::vector<Case> before_profiles{
        {{{"event_id", "812"}, {"document_type", "nyugta"}},
         400,
         "Válaszd ki, hogy számlát vagy nyugtát kérsz a költségekről."},
        {{{"event_id", "nincs"}, {"document_type", "receipt"}}, 404, "A verseny nem található."},
        {{{"event_id", "813"}, {"document_type", "receipt"}},
         403,
         "Ezen a versenyen, most nem lehetséges az online fizetés."},
        {{{"event_id", "812"}, {"document_type", "receipt"}},
         400,
         "Válassz mentett számlázási adatot a fizetéshez."},
    };
    for (const auto& c : before_profiles) {
        const auto answer = call("POST", "/api/app/payment-intent", c.body, false, token);
        EXPECT_EQ(answer.status, c.status) << c.body.dump() << " " << answer.body;
        EXPECT_EQ(json::parse(answer.body)["detail"], c.detail) << c.body.dump();
    }
    // Created only now, after the cases that need the account to have none. This one is not the
    // default, so a request has to name it to use it.
    const auto foreign = profile(dora, "ATU12345678", false);
    const auto own = profile(dora, "", true);
    // Another account's profile is answered like a missing one. The hidden event gets as far as
    // the balance, since the default profile now satisfies the earlier check, and there the rider
    // has nothing to pay.
    const std::vector<Case> with_profiles{
        {{{"event_id", "812"}, {"document_type", "receipt"}, {"billing_profile_id", others_profile}},
         400,
         "Válassz mentett számlázási adatot a fizetéshez."},
        {{{"event_id", "812"}, {"document_type", "invoice"}, {"billing_profile_id", foreign}},
         400,
         "Külföldi céges számlához válaszd ki a számla nyelvét."},
        {{{"event_id", "900"}, {"document_type", "receipt"}}, 409, "Nincs online fizetendő egyenleg."},
    };
    for (const auto& c : with_profiles) {
        const auto answer = call("POST", "/api/app/payment-intent", c.body, false, token);
        EXPECT_EQ(answer.status, c.status) << c.body.dump() << " " << answer.body;
        EXPECT_EQ(json::parse(answer.body)["detail"], c.detail) << c.body.dump();
    }

    // Online payment switched off: the items are reserved all the same and the amount is told.
    {
        // Changed directly in the database while the child is running; the next request must
        // already follow it.
        auto session = db->session();
        set_setting_text(session, "online_payments_enabled", "false");
        session.commit();
    }
    const json body{{"event_id", "812"}, {"document_type", "receipt"}};
    const auto pending = call("POST", "/api/app/payment-intent", body, false, token);
    ASSERT_EQ(pending.status, 202) << pending.body;
    EXPECT_EQ(json::parse(pending.body)["retry_after_ms"], 1200);
    venue_applies(payments::RESERVE_KIND);
    const auto off = call("POST", "/api/app/payment-intent", body, false, token);
    ASSERT_EQ(off.status, 200) << off.body;
    const auto not_configured = json::parse(off.body);
    // The reservation is made although no payment can start, so the page can show the amount and
    // the profile, but it gets no checkout address.
    EXPECT_EQ(not_configured["status"], "not_configured");
    EXPECT_EQ(not_configured["amount_huf"], 5000);
    EXPECT_EQ(not_configured["billing_profile_id"], own);
    EXPECT_TRUE(not_configured["checkout_url"].is_null());

    {
        auto session = db->session();
        set_setting_text(session, "online_payments_enabled", "true");
        session.commit();
    }
    // No second round with the venue server is needed: the reservation made while payment was off
    // still stands, and the same request now starts the payment.
    const auto started = call("POST", "/api/app/payment-intent", body, false, token);
    ASSERT_EQ(started.status, 200) << started.body;
    const auto answer = json::parse(started.body);
    EXPECT_EQ(answer["amount_huf"], 5000);
    EXPECT_EQ(answer["billing_profile_id"], own);
    EXPECT_FALSE(answer["checkout_url"].get<std::string>().empty());
    auto session = db->session();
    const auto rows = select(session, "simplepay_transactions");
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows.front().optional_integer("account_id"), dora);
    EXPECT_EQ(rows.front().text("tower_commit_status"), "reserved");
    EXPECT_EQ(rows.front().text("reference"), answer["reference"]);
}

// Closing a prize invoice as settled is reserved for the office and allowed only when nothing is
// left to pay or transfer in either direction. The table covers each way to miss that, and the end
// shows what closing does to the rider's own invoice.
TEST_P(RiderRoad, TheOfficeClosesOnlyFullyCompensatedInvoicesOfALinkedRider)
{
    invoice("812", "v1", "Varga Dóra", "Szellő", std::nullopt, 5000,
            R"([{"kind":"start","label":"Startdíj: 3. 110 cm","amount":5000,"vat_rate":"27"}])", "", "",
            "HUN77");
    const auto [dora, dora_token] = account("Varga Dóra");
    link(dora, "Varga Dóra", "HUN77");
    const auto [office, office_token] = account("Iroda", "operator");
    // Stores a ready invoice over costs of 5,000 and returns its id as text for the URL. The
    // random number keeps the invoices of one test apart, and an empty owner leaves out the link
    // to an account.
    const auto prize = [&](std::optional<std::int64_t> owner, std::int64_t compensated,
                           std::int64_t transfer) {
        auto session = db->session();
        Record row("prize_invoices");
        row.set("source", "nav")
            .set("status", "ready")
            .set("event_id", "812")
            .set("invoice_number", "Z-" + common::random_hex(4))
            .set("supplier_tax_number", "11223344")
            .set("cost_total_huf", 5000)
            .set("compensated_huf", compensated)
            .set("transfer_huf", transfer);
        if (owner)
            row.set("account_id", *owner);
        const auto id = insert(session, row).integer("id");
        session.commit();
        return std::to_string(id);
    };
    const auto settle = [&](const std::string& id, const std::string& token) {
        return call("POST", "/api/app/operator/prize-invoices/" + id + "/settle-compensation", nullptr, false,
                    token);
    };
    struct Case
    {
        std::string id;
        std::string token;
        int status;
        std::string detail;
    };
    // The prize() calls run while the table is being built, so all these invoices are stored
    // before the first request goes out. 3,000 against 5,000 leaves costs open, and 5,000 with a
    // transfer of 1,000 leaves money to send; either one prevents closing.
    const std::vector<Case> cases{
        {prize(dora, 5000, 0), dora_token, 403, "Ehhez versenyirodai jogosultság szükséges."},
        {"999999", office_token, 404, "A számla nem található."},
        // The prize does not cover the costs.
        {prize(dora, 3000, 0), office_token, 409,
         "Csak teljes egészében kompenzálható, ellenőrzött számla zárható így."},
        {prize(dora, 5000, 1000), office_token, 409,
         "Csak teljes egészében kompenzálható, ellenőrzött számla zárható így."},
        {prize(std::nullopt, 5000, 0), office_token, 409, "A számla nincs lovashoz és versenyhez kapcsolva."},
    };
    for (const auto& c : cases) {
        const auto answer = settle(c.id, c.token);
        EXPECT_EQ(answer.status, c.status) << c.detail << " " << answer.body;
        EXPECT_EQ(json::parse(answer.body)["detail"], c.detail);
    }
    const auto full = prize(dora, 5000, 0);
    const auto closed = settle(full, office_token);
    ASSERT_EQ(closed.status, 200) << closed.body;
    EXPECT_EQ(json::parse(closed.body)["status"], "paid");
    auto session = db->session();
    // The rider's invoice must now be paid, with a note that names the prize invoice, so the
    // office can later see why no money came in for it.
    const auto rows = select(session, "rider_invoices", {{"row_key", Value{std::string("v1")}}});
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_TRUE(rows.front().boolean("paid"));
    EXPECT_EQ(rows.front().text("payment_note"),
              "Teljes kompenzáció a(z) " +
                  find(session, "prize_invoices", Value{std::stoll(full)})->text("invoice_number") +
                  " nyereményszámlával");
}

TEST_P(RiderRoad, TheOfficeRejectsAnInvoiceNotYetPaidOrExported)
{
    const auto [dora, dora_token] = account("Varga Dóra");
    const auto office_token = account("Iroda", "operator").second;
    // A plain copy for the lambda below, because a lambda cannot capture a structured binding
    // before C++20.
    const std::int64_t owner = dora;
    const auto prize = [&](const std::string& status) {
        auto session = db->session();
        Record row("prize_invoices");
        row.set("source", "nav")
            .set("status", status)
            .set("invoice_number", "Z-" + common::random_hex(4))
            .set("supplier_tax_number", "11223344")
            .set("account_id", owner);
        const auto id = insert(session, row).integer("id");
        session.commit();
        return std::to_string(id);
    };
    const auto reject = [&](const std::string& id, const std::string& token, const json& body) {
        return call("POST", "/api/app/operator/prize-invoices/" + id + "/reject", body, false, token);
    };
    const std::string refused = "Kifizetett vagy átutalásra exportált számla nem utasítható el.";
    // A null body sends none at all, so these rows also show that a note is not required for the
    // earlier checks to answer. The note in the last row is one character longer than the 2,000
    // allowed.
    const struct
    {
        std::string id;
        std::string token;
        json body;
        int status;
        std::string detail;
    } cases[] = {
        {prize("ready"), dora_token, nullptr, 403, "Ehhez versenyirodai jogosultság szükséges."},
        {"999999", office_token, nullptr, 404, "A számla nem található."},
        {prize("paid"), office_token, nullptr, 409, refused},
        {prize("exported"), office_token, nullptr, 409, refused},
        {prize("ready"),
         office_token,
         {{"note", std::string(2001, 'x')}},
         400,
         "Az elutasítás indoka legfeljebb 2000 karakter lehet."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        const auto answer = reject(c.id, c.token, c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(json::parse(answer.body)["detail"], c.detail);
    }
    // An invoice already rejected may be rejected again, so a repeated click in the office does no
    // harm; only paid and exported ones are closed to it.
    for (const char* status : {"needs_review", "ready", "rejected"}) {
        SCOPED_TRACE(status);
        const auto id = prize(status);
        // The spaces around the note are there to be trimmed, as the stored text is compared
        // without them.
        const auto answer = reject(id, office_token, {{"note", " Kétszer beküldött számla "}});
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(json::parse(answer.body)["status"], "rejected");
        auto session = db->session();
        EXPECT_EQ(find(session, "prize_invoices", Value{std::stoll(id)})->text("admin_note"),
                  "Kétszer beküldött számla");
    }
}

// Two copies of one upload race each other, and the pair of answers must look as if they had come
// in turn. Three rounds with new documents give the overlap several chances to happen.
TEST_P(RiderRoad, TwoIdenticalUploadsAtOnceAnswerAsTwoOneAfterTheOther)
{
    invoice("812", "v1", "Varga Dóra", "Szellő", std::nullopt, 1000,
            R"([{"kind":"start","label":"Startdíj: 3. 110 cm","amount":5000,"vat_rate":"27"},)"
            R"({"kind":"prize","label":"Nyeremény: 3. 110 cm","amount":-4000}])",
            "", "", "HUN 77");
    const auto [dora, dora_token] = account("Varga Dóra");
    link(dora, "Varga Dóra", "HUN77");
    profile(dora, "12345678-1-42", true);
    // Each at once from a browser of its own.
    const auto post_twice = [&](const std::string& path,
                                const std::vector<std::pair<std::string, std::string>>& fields,
                                const std::string& pdf, const std::string& token) {
        // Builds the form and the client inside the lambda, so the two threads share only values
        // that they read.
        const auto send = [&] {
            const std::string boundary = "----VyxRiderRoadTwin";
            std::string body;
            for (const auto& [name, value] : fields)
                body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                        "\"\r\n\r\n" + value + "\r\n";
            body += "--" + boundary +
                    "\r\nContent-Disposition: form-data; name=\"document\"; filename=\"szamla.pdf\"\r\n"
                    "Content-Type: application/pdf\r\n\r\n" +
                    pdf + "\r\n--" + boundary + "--\r\n";
            http::ClientRequest request;
            request.method = "POST";
            request.url = base + path;
            request.body = body;
            request.headers.set("Content-Type", "multipart/form-data; boundary=" + boundary);
            if (!token.empty()) {
                request.headers.set("Cookie", "vyx_user_session=" + token);
                request.headers.set("Origin", base);
            }
            request.throw_on_error_status = false;
            http::HttpClient browser;
            return browser.send(request);
        };
        // The launch policy is needed: without it the library may put the call off until get(),
        // and the two uploads would then run one after the other.
        auto first = std::async(std::launch::async, send);
        auto second = std::async(std::launch::async, send);
        // Waits for both before returning, which also keeps the references held by the lambda
        // valid for as long as the threads use them.
        return std::pair{first.get(), second.get()};
    };
    for (int pair = 0; pair < 3; ++pair) {
        SCOPED_TRACE(pair);
        const auto number = "VD-" + std::to_string(pair);
        const auto pdf = vyx::test::tiny_pdf(
            {{"Számlaszám: " + number, "Bankszámla: HU42 1177 3016 1111 1018 0000 0000"}});
        const auto [one, other] = post_twice("/api/app/prize-invoices",
                                             {{"event_id", "812"},
                                              {"invoice_number", number},
                                              {"supplier_tax_number", "12345678-1-42"},
                                              {"gross_huf", "4000"},
                                              {"bank_account", "11773016-99999999"}},
                                             pdf, dora_token);
        // Sorted because either request may win. One of them must create the record with 201 and
        // the other must find it with 200.
        std::vector<int> statuses{one.status, other.status};
        std::sort(statuses.begin(), statuses.end());
        EXPECT_EQ(statuses, (std::vector<int>{200, 201})) << one.body << "\n" << other.body;
        EXPECT_EQ(json::parse(one.body)["id"], json::parse(other.body)["id"]);
    }
    // The open check keeps one review record of a document it cannot read, sent twice at once.
    for (int pair = 0; pair < 3; ++pair) {
        SCOPED_TRACE(pair);
        // The round's number makes the bytes new each time, so a round cannot simply find the
        // review record of the one before.
        const std::string unreadable = "%PDF-1.7\n\x01\xff\xfe ikrek " + std::to_string(pair);
        const auto [one, other] = post_twice(
            "/api/rider/prize-invoice/verify",
            {{"event_id", "812"}, {"rider_name", "Szabó Anna"}, {"birth_year", ""}}, unreadable, "");
        ASSERT_EQ(one.status, 409) << one.body;
        ASSERT_EQ(other.status, 409) << other.body;
        EXPECT_EQ(review_id(json::parse(one.body)["detail"]), review_id(json::parse(other.body)["detail"]));
    }
}

// The parameter chooses the database in SetUp and also serves as the suffix of the test's name, so
// a new value may contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Databases, RiderRoad, testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// The same program with tight abuse limits: three open requests per address and day, and a PDF
// reader that gets too little memory to even start.
class RiderRoadLimits : public RiderRoad
{
protected:
    // A window of a day cannot run out while a test is running, so the counts stay predictable.
    // Trusting the loopback range as a proxy is what makes the program accept the X-Forwarded-For
    // header in the IPv6 test.
    vyx::test::EnvChanges extra_env() const override
    {
        return {{"VYX_PUBLIC_RATE_LIMIT", "3"},
                {"VYX_PUBLIC_RATE_WINDOW_SECONDS", "86400"},
                {"VYX_PDF_TEXT_MEMORY_MB", "16"},
                {"VYX_TRUSTED_PROXIES", "127.0.0.0/8"}};
    }
};

// With a limit of three, the three lookups and three checks sent in turn all get through, which
// shows the two are counted apart: a shared count would already refuse the check of the second
// round. The fourth of each is refused, even though it names a rider who exists.
TEST_P(RiderRoadLimits, OneAddressTryingNamesByTheDozenIsSlowedDown)
{
    for (int i = 0; i < 3; ++i) {
        // These names are unknown, so some other refusal is expected; what matters is that it is
        // not yet the limit. Failed attempts have to count as well, or guessing names would cost
        // nothing.
        EXPECT_NE(call("POST", "/api/rider/lookup", {{"rider_name", "Próba " + std::to_string(i)}}).status,
                  429);
        EXPECT_NE(check("Próba " + std::to_string(i), std::nullopt).status, 429);
    }
    const auto lookup =
        call("POST", "/api/rider/lookup", {{"rider_name", "Kovács Éva"}, {"event_id", "812"}});
    EXPECT_EQ(lookup.status, 429);
    EXPECT_EQ(json::parse(lookup.body)["detail"], TOO_MANY);
    const auto checked = check("Szabó Anna", vyx::test::tiny_pdf({{"Számlaszám: E-2026-7"}}));
    EXPECT_EQ(checked.status, 429);
    EXPECT_EQ(json::parse(checked.body)["detail"], TOO_MANY);
    // The intent is counted on its own.
    EXPECT_NE(call("POST", "/api/rider/payment-intent", intent_body()).status, 429);
}

TEST_P(RiderRoadLimits, LookupsFromOneIPv6NetworkThroughTheProxyCountAsOneClient)
{
    const auto port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
    // Connects from a loopback address that counts as a proxy and names the real client in the
    // header, with a port behind it. IPv6 clients are therefore written in brackets, so that the
    // port can be told from the address.
    const auto lookup_from = [&](const std::string& client) {
        const std::string body = R"({"rider_name":"Kovács Éva","event_id":"812"})";
        vyx::test::RawConnection connection(port, 0, false, "127.0.0.9");
        connection.send("POST /api/rider/lookup HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                        "Content-Type: application/json\r\nX-Forwarded-For: " +
                        client + ":5123\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                        body);
        return connection.read_response().value_or(vyx::test::RawResponse{}).status;
    };
    // Three different addresses that share their first four groups use up the limit of three
    // together. The next one differs only from the fifth group on and is refused; the one after
    // that differs in the fourth group and starts a count of its own, as does the IPv4 client.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lookup_from("[2001:db8:7:7::" + std::to_string(i + 1) + "]"), 200) << i;
    EXPECT_EQ(lookup_from("[2001:db8:7:7:ffff::1]"), 429);
    EXPECT_EQ(lookup_from("[2001:db8:7:8::1]"), 200);
    EXPECT_EQ(lookup_from("203.0.113.5"), 200);
}

// The document itself is readable. With 16 MB the reader cannot do its work, and the rider must
// get the answer for an unreadable invoice, with a review record, while the web process stays up.
TEST_P(RiderRoadLimits, APdfReaderThatHitsItsLimitAnswersTheFailureAndTheServerGoesOn)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitisers reserve very large address ranges, so the memory limit this test depends on
    // cannot be applied to such a build.
    GTEST_SKIP() << "a sanitised child runs without an address-space limit";
#endif
    const auto pdf = vyx::test::tiny_pdf({{"Számlaszám: E-2026-7", "Adószám: 11223344-2-13"}});
    const auto checked = check("Szabó Anna", pdf);
    EXPECT_EQ(checked.status, 409) << checked.body;
    const auto detail = json::parse(checked.body)["detail"].get<std::string>();
    EXPECT_EQ(detail.rfind(UNREADABLE_CHECK, 0), 0U) << detail;
    EXPECT_GT(review_id(detail), 0);
    // Checked in three steps: the process lives, it answers, and a route that uses the database
    // works.
    EXPECT_TRUE(child->running());
    EXPECT_EQ(call("GET", "/api/health").status, 200);
    EXPECT_EQ(call("POST", "/api/rider/lookup", {{"rider_name", "Kovács Éva"}, {"event_id", "812"}}).status,
              200);
}

INSTANTIATE_TEST_SUITE_P(Databases, RiderRoadLimits, testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// The PDF readers (children in --pdf-text mode) the process runs now.
std::size_t pdf_readers_of(pid_t pid)
{
    // Counts by reading /proc, so it works on Linux only and gives a snapshot that may be out of
    // date a moment later. The kernel lists children under the thread that created them, so every
    // thread of the process has to be visited, not just the main one.
    std::size_t readers = 0;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    // The error_code forms are used because threads may end during the walk. That then stops the
    // loop early with a lower count instead of throwing.
    for (std::filesystem::directory_iterator task(tasks, error), end; !error && task != end;
         task.increment(error)) {
        std::ifstream children(task->path() / "children");
        std::string child;
        while (children >> child) {
            // A child that has ended meanwhile gives an empty line and is not counted. The
            // arguments are separated by zero bytes, so the file is read whole into a string,
            // where find() looks past them.
            std::ifstream command("/proc/" + child + "/cmdline");
            const std::string line((std::istreambuf_iterator<char>(command)),
                                   std::istreambuf_iterator<char>());
            if (line.find("--pdf-text") != std::string::npos)
                ++readers;
        }
    }
    return readers;
}

// A PDF of about 3 kB whose page draws a form that draws the form below it sixteen times, eight levels
// deep, down to a leaf of "q Q": a reader walks it until its limits end it.
std::string stalling_pdf()
{
    // Position i in this list is PDF object i + 1, and the references are written by hand to fit.
    // The four objects here take numbers 1 to 4, the forms follow from 5, and the page's "13 0 R"
    // is the form of level 8. Adding an object here means renumbering.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /X 13 0 R >> >> "
        "/Contents 4 0 R >>",
        "<< /Length 6 >>\nstream\n/X Do\n\nendstream",
    };
    // Level 0 is the leaf and becomes object 5; level n becomes object 5 + n and draws object 4 +
    // n, the one below it. Sixteen draws on each of eight levels make 16^8, more than four billion
    // visits to the leaf, from a file of a few kilobytes.
    for (int level = 0; level <= 8; ++level) {
        std::string body = "q Q\n";
        std::string resources;
        if (level > 0) {
            body.clear();
            for (int i = 0; i < 16; ++i)
                body += "q /X Do Q\n";
            resources = "/Resources << /XObject << /X " + std::to_string(4 + level) + " 0 R >> >> ";
        }
        // The length counts the content alone; the newline before "endstream" is not part of it.
        objects.push_back("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] " + resources + "/Length " +
                          std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream");
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Noted before the object is appended, so it points at the object's first byte, which the
        // cross-reference table has to hold.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const auto xref = pdf.size();
    // The table has one line more than there are objects, because entry 0 is the fixed head of the
    // free list. The trailer's Size counts the same way.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const auto offset : offsets) {
        char line[32];
        // Each entry must be exactly 20 bytes long, including the space before the newline,
        // because readers reach an entry by multiplying. With the final zero that is 21 bytes,
        // well within the buffer.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Readers that a stalling PDF keeps busy for nine seconds: less than the old wait for a free reader,
// so a request that waited for one would still be waiting when they end.
class RiderRoadStalledReaders : public RiderRoad
{
protected:
    vyx::test::EnvChanges extra_env() const override
    {
        // The time limit and the CPU limit get the same value, so the readers are not ended sooner
        // by the other one's usual setting.
        return {{"VYX_PDF_TEXT_TIMEOUT_SECONDS", "9"}, {"VYX_PDF_TEXT_CPU_SECONDS", "9"}};
    }
};

// Keeps every reader busy and then shows that further checks are turned away at once and other
// routes are not held up. All of that has to happen within the nine seconds the readers last,
// which the end of the test verifies.
TEST_P(RiderRoadStalledReaders, ChecksWaitingForAReaderHoldNoWorker)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitised child runs under other limits";
#endif
    const auto port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
    const auto check_from = [port](const std::string& source, const std::string& pdf) {
        const std::string boundary = "----VyxStalled";
        std::string body;
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"event_id", "812"}, {"rider_name", "Szabó Anna"}, {"birth_year", ""}})
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                    value + "\r\n";
        body += "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"document\"; filename=\"szamla.pdf\"\r\n"
                "Content-Type: application/pdf\r\n\r\n" +
                pdf + "\r\n--" + boundary + "--\r\n";
        vyx::test::RawConnection connection(port, 0, false, source);
        connection.send(
            "POST /api/rider/prize-invoice/verify HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            "Content-Type: multipart/form-data; boundary=" +
            boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        return connection.read_response().value_or(vyx::test::RawResponse{});
    };
    const auto stalling = stalling_pdf();
    // Every reader taken, two for each of two addresses.
    std::vector<std::future<vyx::test::RawResponse>> running;
    // std::async copies its arguments, so each thread has its own document. If the ASSERT below
    // ends the test early, the futures still wait for their answers when they are destroyed, so no
    // thread outlives the test.
    for (const char* source : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"})
        running.push_back(std::async(std::launch::async, check_from, source, stalling));
    // Waits for at least ten seconds at most for the readers to appear, checking every 5 ms, since
    // the uploads have to arrive and the children to start first. Four checks were sent, so
    // MAX_PDF_READERS has to be four for this to be met.
    for (int i = 0; i < 2000 && pdf_readers_of(child->pid()) < MAX_PDF_READERS; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(pdf_readers_of(child->pid()), MAX_PDF_READERS);

    // More checks than the web has workers, and a plain PDF from another address, each answered at
    // once while the readers are still busy.
    std::vector<std::future<vyx::test::RawResponse>> refused;
    // Two of these come from an address that already holds two readers, the others from addresses
    // that hold none. Both kinds must be refused alike, because no reader is free for anyone.
    for (const char* source : {"127.0.0.2", "127.0.0.2", "127.0.0.4", "127.0.0.4", "127.0.0.5", "127.0.0.5",
                               "127.0.0.6", "127.0.0.6", "127.0.0.7", "127.0.0.7"})
        refused.push_back(std::async(std::launch::async, check_from, source, stalling));
    // A small, readable PDF gets the same answer: the refusal depends on the readers being taken
    // and not on the document.
    refused.push_back(std::async(std::launch::async, check_from, "127.0.0.8",
                                 vyx::test::tiny_pdf({{"Számlaszám: E-2026-7"}})));
    for (auto& answer : refused) {
        const auto response = answer.get();
        EXPECT_EQ(response.status, 503) << response.body;
        // An empty body is replaced by an empty object, so a missing answer fails the comparison
        // instead of making the parser throw.
        EXPECT_EQ(json::parse(response.body.empty() ? "{}" : response.body).value("detail", ""),
                  "A PDF-olvasó most foglalt. Kérjük, próbáld újra néhány perc múlva.");
    }
    // Every other route answers as on an idle web, more requests at once than there are workers.
    std::vector<std::future<int>> others;
    // Each request opens its own connection, so all sixteen can be waiting at the same time. If
    // refused checks still held workers, these would be stuck behind them.
    for (int i = 0; i < 16; ++i)
        others.push_back(std::async(std::launch::async, [&] {
            vyx::test::RawConnection connection(port, 0, false, "127.0.0.9");
            connection.send("GET /api/events/812 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
            return connection.read_response().value_or(vyx::test::RawResponse{}).status;
        }));
    for (auto& status : others)
        EXPECT_EQ(status.get(), 200);
    // All of that while the four readers ran: none of them has ended or answered yet.
    EXPECT_EQ(pdf_readers_of(child->pid()), MAX_PDF_READERS);
    // Waiting for zero seconds merely asks for the state, so it does not hold the test up.
    for (auto& answer : running)
        EXPECT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // Now the test does wait. Once the limits end the readers, each of the four uploads must be
    // answered as an unreadable document, not left open.
    for (auto& answer : running)
        EXPECT_EQ(answer.get().status, 409);
    EXPECT_EQ(call("GET", "/api/health").status, 200);
}

INSTANTIATE_TEST_SUITE_P(Databases, RiderRoadStalledReaders, testing::Values("sqlite"),
                         [](const auto& info) { return info.param; });

// Calls the program's PDF mode directly, as the web does in its child processes, and needs neither
// a server nor a database. Success is exit code 0 with the text on the output; a file that cannot
// be read gives exit code 3.
TEST(PdfTextMode, PrintsEachPageAndRefusesWhatItCannotRead)
{
    vyx::test::TempDir dir;
    const auto good = dir.path() / "szamla.pdf";
    // Three pages against a limit of two: the text of the first two must be printed and that of
    // the third must not.
    vyx::test::write_tiny_pdf(good, {{"Számlaszám: E-2026-7"}, {"Második oldal"}, {"Harmadik"}});
    const auto read = vyx::test::run_vyx({"--pdf-text", good.string(), "--max-pages", "2"});
    ASSERT_EQ(read.exit_code, 0) << read.output;
    EXPECT_NE(read.output.find("Számlaszám: E-2026-7"), std::string::npos) << read.output;
    EXPECT_NE(read.output.find("Második oldal"), std::string::npos) << read.output;
    EXPECT_EQ(read.output.find("Harmadik"), std::string::npos) << read.output;
    const auto bad = dir.path() / "rossz.pdf";
    // The stream is a temporary and closes at the end of the statement, so the file is complete on
    // disk before the program opens it.
    std::ofstream(bad, std::ios::binary) << "%PDF-1.7 nothing of a PDF";
    EXPECT_EQ(vyx::test::run_vyx({"--pdf-text", bad.string()}).exit_code, 3);
}

} // namespace
} // namespace vyx::web::rider
