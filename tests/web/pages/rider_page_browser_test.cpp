// The public rider page in Debian's headless chromium, against the real public web with the SimplePay and
// Agent fakes; the venue server's part is its command pull and acknowledgement over HTTP.
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/pdf/tiny_pdf.h"
#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "../nav/nav_fixture.h"
#include "fake_simplepay.h"
#include "fake_szamlazz_agent.h"
#include "http/client.h"
#include "page_support.h"
#include "../rider_shop.h"
#include "web/platform/database.h"
#include "web/payments/payment_configuration.h"
#include "web/payments/tower_accounting.h"
#include "web/receipts/receipt_configuration.h"
#include "web/platform/record_store.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"

namespace vyx::web::test
{
namespace
{

namespace http = vyx::http;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The fake provider is built with this merchant and secret, and KEYS hands the same pair to the
// shop, so both sides work with one account.
constexpr const char* MERCHANT = "PUBLICTESTHUF";
constexpr const char* SECRET = "FxFa2x685sOpBsle2lUtHyldJayXR4y7";
// Goes to the server through its environment and into settings here, so this process and the
// server hold the same key.
constexpr const char* ENCRYPTION_KEY = "rider-page-encryption-key";
constexpr const char* ADMIN_TOKEN = "rider-page-admin-token-of-thirty-two-characters";
constexpr const char* AGENT_KEY = "agent-key-of-the-organiser";
// Filled by position, so the order must follow the fields of RiderShopKeys.
constexpr RiderShopKeys KEYS{ADMIN_TOKEN, ENCRYPTION_KEY, MERCHANT, SECRET, AGENT_KEY};
// Every wait of these tests is on a condition; on a loaded machine it may take long, never forever.
constexpr auto PATIENCE = std::chrono::minutes(4);

// gtest builds a fresh fixture for each test, so each one starts its own server, fakes and
// database, and no test sees another's payments or command cursor.
class RiderPage : public ::testing::Test
{
protected:
    // Order matters: fakes first, then the server, then the database the server was given, and
    // last the rows the tests read. An ASSERT that fails here ends SetUp, and gtest then skips the
    // test body but still runs TearDown.
    void SetUp() override
    {
        // The fakes must be running before rider_shop_env is called, because the child's
        // environment is made from them and is fixed once the process starts.
        simplepay.start();
        agent.start();
        nav.start();
        settings.secret_encryption_key = ENCRYPTION_KEY;
        web = std::make_unique<vyx::test::RealPublicWeb>(
            dir.path(), "sqlite", rider_shop_env(KEYS, dir.path(), simplepay, agent, nav));
        child = web->child.get();
        ASSERT_TRUE(child->running()) << "the public web did not start:\n" << child->output();
        base = web->base;
        // Opens the server's own database, so rows written here are what the pages show, and rows
        // the server writes can be checked directly.
        db = Database::open(web->database_url);
        auto session = db->session();
        // The tax number given here is the one the prize test expects to find in the page's
        // guidance text.
        open_rider_shop(session, settings, KEYS, nav, "99887766-2-41");
        // This id has to match the event's server_id and the source_id that venue_applies sends
        // when it pulls and acknowledges commands.
        insert(session, Record("kavro_server_nodes").set("id", "venue-1"));
        insert(session,
               Record("events").set("id", "812").set("name", "Tavaszi Kupa").set("server_id", "venue-1"));
        // The database gives the competition its id; the returned record carries it for the entry
        // below.
        const auto competition = insert(session, Record("competitions")
                                                     .set("event_id", "812")
                                                     .set("external_id", "c1")
                                                     .set("name", "3. 110 cm")
                                                     .set("status", "finished"));
        // Rank 2 and the 15000 prize come back on the page as "Nyeremény: 3. 110 cm (2. hely)" and
        // as the prize total; the status finished becomes "Befejezte".
        insert(session, Record("entries")
                            .set("competition_id", competition.integer("id"))
                            .set("start_order", 1)
                            .set("rider_name", "Kovács Éva")
                            .set("horse_name", "Csillag")
                            .set("status", "finished")
                            .set("faults", 0)
                            .set("time_seconds", Value{61.25})
                            .set("rank", 2)
                            .set("prize_huf", 15000));
        // Commit before the invoices: invoice() goes through the database object and not this
        // session, and the server process cannot see uncommitted rows.
        session.commit();
        // The rider is spelled without accents, in capitals and with two spaces, while the entry
        // says "Kovács Éva". The tests look up the latter and expect both the entry and these
        // costs, so the two spellings must be matched as one rider. The items add up to the total:
        // 5000 + 3000 = 8000.
        invoice(
            "r1", "KOVACS  EVA", "Csillag", std::nullopt, 8000,
            R"([{"kind":"start","label":"Startdíj: 3. 110 cm","amount":5000,"vat_rate":"27",)"
            R"("desktop_item_id":"r1|start"},)"
            R"({"kind":"box","label":"Boksz","amount":3000,"vat_rate":"27","desktop_item_id":"r1|box"}])");
        // This rider has a birth year, which makes the lookup ask for it, and has no entries row,
        // so the start is known from this fee alone.
        invoice(
            "r2", "Nagy Bence", "Vihar", 2009, 2000,
            R"([{"kind":"start","label":"Startdíj: 5. Junior","amount":2000,"desktop_item_id":"r2|start"}])");
        // Rider, horse and item label all hold markup, so each place that prints them is tried by
        // the last part of the lookup test.
        invoice("r3", MARKUP, MARKUP, std::nullopt, 1500,
                R"([{"kind":"box","label":"<b>Boksz</b>","amount":1500,"desktop_item_id":"r3|box"}])");
    }

    // Closes this process's connection while the server and the temporary directory still exist.
    // The pointer is null if SetUp stopped early, and reset() accepts that.
    void TearDown() override { db.reset(); }

    // Total and items are passed on separately and not compared here, so the caller keeps the
    // total equal to the sum of the item amounts.
    void invoice(const std::string& key, const std::string& rider, const std::string& horse,
                 std::optional<std::int64_t> birth_year, double total, const std::string& items)
    {
        insert_rider_invoice(*db, "812", key, rider, horse, birth_year, total, items);
    }

    // The path must begin with a slash, as it is appended to base unchanged. A null body sends no
    // content at all, while an empty JSON object would still be sent as a body.
    http::ClientResponse call(const std::string& method, const std::string& path, const json& body = nullptr)
    {
        http::ClientRequest request;
        request.method = method;
        request.url = base + path;
        if (!body.is_null()) {
            request.body = body.dump();
            request.headers.set("Content-Type", "application/json");
        }
        request.headers.set("X-Admin-Token", ADMIN_TOKEN);
        // An error status has to come back as a response, so that callers can assert on it and
        // print the server's answer.
        request.throw_on_error_status = false;
        return client.send(request);
    }

    // The venue server pulls its commands and applies every one of the kind.
    void venue_applies(const std::string& kind)
    {
        // The cursor limits the pull to commands after the last one read, so a second call in the
        // same test does not handle the first call's commands again.
        const auto pulled = call("GET", "/api/admin/sync/local-first/commands?source_id=venue-1&after_id=" +
                                            std::to_string(m_last_command));
        // A failing ASSERT returns from this helper only; the test is marked failed but its body
        // goes on with the next statement.
        ASSERT_EQ(pulled.status, 200) << pulled.body;
        bool applied = false;
        // The array is copied out because the parsed document is a temporary. Looping over its
        // element directly would leave a reference into a destroyed object.
        const auto commands = json::parse(pulled.body)["commands"];
        for (const auto& command : commands) {
            // The cursor moves before the kind is compared, so commands of other kinds are passed
            // over for good: with ids 4 (other) and 5 (wanted) it ends at 5, and 4 is neither
            // acknowledged nor pulled again.
            m_last_command = std::max(m_last_command, command["id"].get<long long>());
            if (command["kind"] != kind)
                continue;
            const auto ack =
                call("POST",
                     "/api/admin/sync/local-first/commands/" +
                         std::to_string(command["id"].get<long long>()) + "/ack",
                     json{{"source_id", "venue-1"}, {"status", "applied"}, {"result", json::object()}});
            ASSERT_EQ(ack.status, 200) << ack.body;
            applied = true;
        }
        // The pull happens once, without waiting, so the command must already be queued when this
        // helper is called. Callers first wait for a sign of that, such as the page's pending
        // count or the answer to the payment notice.
        ASSERT_TRUE(applied) << kind << " not among " << pulled.body;
    }

    // Waits until the expression holds in the page, for minutes at most; false when it never did.
    static bool wait_until(ChromiumTab& tab, const std::string& condition)
    {
        // The deadline is compared with Date.now() inside the page, so it must be wall-clock
        // milliseconds since the Unix epoch; a steady_clock value would mean nothing there.
        const auto deadline = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch() + PATIENCE)
                                  .count();
        // The wait ends on the condition or on the deadline, and the second evaluation tells
        // which. The condition therefore runs repeatedly and must have no side effects; the
        // brackets keep an "||" or "&&" inside it intact.
        tab.wait_for("(" + condition + ") || Date.now() > " + std::to_string(deadline));
        return tab.evaluate("!!(" + condition + ")") == "true";
    }

    // Gives a JavaScript expression, not the text itself, so it can be extended with
    // ".indexOf(...)" or a comparison before it is evaluated.
    static std::string text_of(const std::string& id)
    {
        return "document.getElementById(" + js(id) + ").textContent";
    }

    // Reads the hidden property of the element itself; a hidden parent or a style rule does not
    // show up here.
    static std::string shown(const std::string& id)
    {
        return "!document.getElementById(" + js(id) + ").hidden";
    }

    // Types the name (without the input event: the server alone decides on the birth year) and looks up.
    static void look_up(ChromiumTab& tab, const std::string& name, const std::string& year = "")
    {
        // The count is read before submitting so that the wait belongs to this lookup and not an
        // earlier one: from 0 it waits for more than 0, from 3 for more than 3. Refused lookups
        // must raise it too, as the birth year test relies on that.
        const auto before = tab.evaluate("Number(document.body.dataset.lookups || 0)");
        // The year is written even when empty, which clears one left by an earlier lookup.
        // requestSubmit() fires the submit event that the page's script handles; submit() would
        // skip it.
        tab.evaluate("document.getElementById('lk-name').value = " + js(name) +
                     "; document.getElementById('lk-year').value = " + js(year) +
                     "; document.getElementById('lookup-form').requestSubmit()");
        ASSERT_TRUE(wait_until(tab, "Number(document.body.dataset.lookups || 0) > " + before));
    }

    // Both sizes of one page state, into docs/screenshots when a reviewer sets VYX_PAGE_SHOTS.
    static void shoot_both(ChromiumTab& tab, const std::string& name)
    {
        // An unset or empty variable means no pictures, so ordinary runs write nothing here.
        if (const char* folder = std::getenv("VYX_PAGE_SHOTS"); folder && *folder) {
            tab.full_screenshot(std::string(folder) + "/" + name + "-desktop.png", 1280, 800);
            tab.full_screenshot(std::string(folder) + "/" + name + "-phone.png", 390, 844);
        }
    }

    // Members are destroyed in reverse order, so the directory goes last, after the server that
    // keeps its files in it.
    vyx::test::TempDir dir;
    std::string base;
    Settings settings;
    // The fakes are declared before web and so outlive the server process that calls them.
    vyx::test::FakeSimplePay simplepay{MERCHANT, SECRET};
    vyx::test::SzamlazzAgentFake agent;
    vyx::test::FakeNav nav;
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    // Borrowed from web, which owns the process; not valid once web is gone.
    vyx::test::ChildProcess* child = nullptr;
    std::unique_ptr<Database> db;
    http::HttpClient client;

private:
    // Highest command id read so far by venue_applies; 0 asks for everything from the start.
    long long m_last_command = 0;
};

TEST_F(RiderPage, ARiderLooksUpPaysAfterTheReservationAndReturnsToTheReceipt)
{
    in_chromium(dir, [&](ChromiumTab& tab) {
        tab.open(base + "/rider?event_id=812", 1280, 800);
        // The page's script sets this mark when it is set up; acting on the form earlier could
        // miss its handlers.
        ASSERT_TRUE(wait_until(tab, "document.body.dataset.ready === '1'"));
        EXPECT_EQ(tab.evaluate("document.getElementById('lk-event').value"), js("812"));
        shoot_both(tab, "page-rider-lookup");

        // The settlement per horse: the published prize stands beside the open costs.
        look_up(tab, "Kovács Éva");
        ASSERT_EQ(tab.evaluate(shown("result")), "true") << tab.evaluate(text_of("message"));
        EXPECT_EQ(tab.evaluate(text_of("rider-title")), js("Kovács Éva"));
        // Amounts are compared as the page formats them: four digits stand together, while five
        // digits are split by a no-break space, which an ordinary space would not match.
        for (const auto* wanted :
             {"Csillag", "Boksz", "Startdíj: 3. 110 cm", "Nyeremény: 3. 110 cm (2. hely)",
              "Költségek: 8000 Ft", "Nyeremények: 15\u00a0000 Ft"})
            EXPECT_EQ(tab.evaluate(text_of("settlement") + ".indexOf(" + js(wanted) + ") >= 0"), "true")
                << wanted << " in " << tab.evaluate(text_of("settlement"));
        EXPECT_EQ(tab.evaluate(text_of("entry-list") + ".indexOf('Befejezte') >= 0"), "true");
        // The prize is not deducted by itself: the amount stays at the full 8000 until a prize
        // invoice has been verified.
        EXPECT_EQ(tab.evaluate(text_of("pf-amount")), js("8000 Ft"));
        EXPECT_EQ(tab.evaluate(shown("prize-check")), "true");
        shoot_both(tab, "page-rider-settlement");

        // A prize invoice that names no known invoice is kept for the office; the page says so as told.
        const auto pdf = dir.path() / "nyeremeny.pdf";
        vyx::test::write_tiny_pdf(pdf, {{"Számla", "Számlaszám: ISMERETLEN-1", "Adószám: 99999999-2-41"}});
        tab.set_file("#pc-document", pdf);
        tab.evaluate("document.getElementById('prize-form').requestSubmit()");
        ASSERT_TRUE(wait_until(tab, "document.body.dataset.checks === '1'"));
        // Greater than 0, not "at least 0": the phrase must be there and must have other text
        // before it.
        EXPECT_EQ(tab.evaluate(text_of("prize-message") + ".indexOf('kezelői ellenőrzés szükséges') > 0"),
                  "true")
            << tab.evaluate(text_of("prize-message"));
        // An invoice that still needs the office gives no right to a set-off, so the compensation
        // choice stays hidden.
        EXPECT_EQ(tab.evaluate(shown("pf-compensation-box")), "false");
        shoot_both(tab, "page-rider-prize-check");

        // A refusal of the payment comes back in the server's words; nothing is reserved for it.
        tab.evaluate("document.getElementById('pf-email').value = 'Eva@Lovas.test';"
                     "document.getElementById('pf-consent').checked = true;"
                     "var d = document.getElementById('pf-document'); d.value = 'invoice';"
                     "d.dispatchEvent(new Event('change'));"
                     "document.getElementById('pay-form').requestSubmit()");
        ASSERT_TRUE(wait_until(tab, text_of("pay-message") + " !== ''"));
        EXPECT_EQ(tab.evaluate(text_of("pay-message")),
                  js("Számlához a teljes számlázási cím megadása kötelező."));
        // The button must be usable again after a refusal, since the same form is corrected and
        // sent a second time below.
        EXPECT_EQ(tab.evaluate("document.getElementById('pf-submit').disabled"), "false");
        shoot_both(tab, "page-rider-refusal");

        // With a receipt the request waits for the venue server, and the page repeats it meanwhile.
        tab.evaluate("var d = document.getElementById('pf-document'); d.value = 'receipt';"
                     "d.dispatchEvent(new Event('change'));"
                     "document.getElementById('pay-form').requestSubmit()");
        // At least one pending answer shows that the server has received the request, which
        // venue_applies needs, as it pulls only once.
        ASSERT_TRUE(wait_until(tab, "Number(document.body.dataset.pending || 0) >= 1"))
            << tab.evaluate(text_of("pay-message"));
        EXPECT_EQ(tab.evaluate(text_of("pending-text")),
                  js("A bírói torony ellenőrzi és lefoglalja a tételeket…"));
        // The refusal from the first attempt must be gone once the second one is under way.
        EXPECT_EQ(tab.evaluate(text_of("pay-message")), js(""));
        shoot_both(tab, "page-rider-pending");

        // Once the venue server holds the items, the next repeat starts the payment and the page leaves
        // for SimplePay's checkout.
        venue_applies(payments::RESERVE_KIND);
        // Both parts are needed: the address can change before the button exists, and the button
        // is clicked later.
        ASSERT_TRUE(
            wait_until(tab, "location.pathname.indexOf('/pay/') === 0 && !!document.getElementById('pay')"))
            << tab.evaluate("location.href");
        EXPECT_EQ(tab.evaluate("location.origin"),
                  js(simplepay.api_url().substr(0, simplepay.api_url().find("/payment"))));

        // Declared outside the block so that the record outlives the session, which closes before
        // the notice makes the server write again.
        Record payment("simplepay_transactions");
        {
            auto session = db->session();
            const auto rows = select(session, "simplepay_transactions");
            // The refused attempt and the page's repeats must not have made transactions of their
            // own.
            ASSERT_EQ(rows.size(), 1U);
            payment = rows.front();
        }
        EXPECT_EQ(payment.integer("amount_huf"), 8000);
        EXPECT_EQ(tab.evaluate(text_of("order")), js(payment.text("reference")));

        // SimplePay reports the card accepted, the venue server commits, the receipt is issued: all of it
        // before the customer's browser comes back, so the return page finds the receipt at once.
        const auto ipn = simplepay.post_ipn(base + "/payments/simplepay/ipn", payment.text("reference"),
                                            "FINISHED", payment.text("provider_transaction_id"));
        // The commit command has to be queued by the time this answer arrives, because the next
        // line pulls once without waiting.
        ASSERT_EQ(ipn.status, 200) << ipn.body;
        venue_applies("payments.online.commit");
        json status;
        for (const auto until = Clock::now() + PATIENCE; Clock::now() < until;) {
            status =
                json::parse(call("GET", "/api/payments/status?reference=" + payment.text("reference")).body);
            // The field must be a string from the first poll on, empty until the receipt exists; a
            // missing or null value makes get throw. When time runs out the loop just ends, and
            // the ASSERT after it reports the last status.
            if (!status["document"]["download_url"].get<std::string>().empty())
                break;
            // Polling the status route: the receipt is issued by a background task with no other sign.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_FALSE(status["document"]["download_url"].get<std::string>().empty()) << status.dump();

        // The click leaves the page, so the call has to wait for the new document before the next
        // lines read from it.
        tab.evaluate_and_wait_load("document.getElementById('pay').click()");
        EXPECT_EQ(tab.evaluate("location.pathname"), js("/payments/simplepay/back"));
        EXPECT_EQ(tab.evaluate("document.querySelector('h1').textContent"),
                  js("A bankkártyás engedélyezés sikeres"));
        ASSERT_TRUE(wait_until(tab, "!document.getElementById('document-link').hidden"));
        // evaluate returns JSON text, so the expected value is dumped with its quotes.
        // getAttribute gives the link as written, where the href property would turn it into an
        // absolute address.
        EXPECT_EQ(tab.evaluate("document.getElementById('document-link').getAttribute('href')"),
                  status["document"]["download_url"].dump());
        EXPECT_EQ(tab.evaluate("document.getElementById('document-link').textContent"),
                  js("Nyugta megnyitása"));
        shoot_both(tab, "page-rider-return");
        EXPECT_EQ(tab.errors(), std::vector<std::string>{});
    });
}

TEST_F(RiderPage, AVerifiedPrizeInvoiceIsSetOffAgainstTheCostsOfThePayment)
{
    // The rider's invoice of his 15,000 Ft prize, as the supplier's program reported it to NAV.
    NavInvoiceText made_out;
    // The same number goes into the NAV answer and the PDF, which is how the uploaded document
    // finds its reported invoice. The gross equals the prize entered in SetUp.
    made_out.number = "NY-2026-15";
    made_out.gross = "15000.00";
    // The answer must be in place before the form is submitted, since the check asks the fake at
    // that moment.
    nav.set_pages({{nav_invoice(made_out)}});
    const auto pdf = dir.path() / "nyeremeny.pdf";
    vyx::test::write_tiny_pdf(pdf, {{"Számla " + made_out.number, "Kiállító adószáma: 11223344-2-13",
                                     "Bankszámla: " + made_out.bank_account}});
    in_chromium(dir, [&](ChromiumTab& tab) {
        tab.open(base + "/rider?event_id=812", 1280, 800);
        ASSERT_TRUE(wait_until(tab, "document.body.dataset.ready === '1'"));
        look_up(tab, "Kovács Éva");
        ASSERT_EQ(tab.evaluate(shown("prize-check")), "true") << tab.evaluate(text_of("message"));
        EXPECT_EQ(tab.evaluate(text_of("guidance") + ".indexOf('99887766-2-41') >= 0"), "true");
        tab.set_file("#pc-document", pdf);
        tab.evaluate("document.getElementById('prize-form').requestSubmit()");
        ASSERT_TRUE(wait_until(tab, "document.body.dataset.checks === '1'"));
        ASSERT_EQ(tab.evaluate(text_of("prize-message")), js("")) << tab.evaluate(text_of("prize-message"));
        // Only the first line is compared; what follows it is left open.
        EXPECT_EQ(tab.evaluate(text_of("prize-done") + ".split('\\n')[0]"),
                  js("A számla NAV-ellenőrzése sikeres. Folytathatod a fizetést."));
        // The prize covers the 8,000 Ft of costs: nothing is left for the card.
        EXPECT_EQ(tab.evaluate(shown("pf-compensation-box")), "true");
        // The set-off is already chosen after a successful check, without a click by the rider.
        EXPECT_EQ(tab.evaluate("document.getElementById('pf-compensation').checked"), "true");
        // The set-off stops at the costs: 15000 against 8000 leaves 0, not a negative amount.
        EXPECT_EQ(tab.evaluate(text_of("pf-amount")), js("0 Ft"));
        shoot_both(tab, "page-rider-prize-verified");

        // The payment carries the verified invoice: the server answers about it, not about a missing one.
        const auto pay = [&](bool declared) {
            // The message is emptied first, so the wait below sees the new answer. Otherwise the
            // second call would return the first call's text at once.
            tab.evaluate("document.getElementById('pay-message').textContent = '';"
                         "document.getElementById('pf-email').value = 'eva@lovas.test';"
                         "document.getElementById('pf-consent').checked = true;"
                         "document.getElementById('pf-declaration').checked = " +
                         std::string(declared ? "true" : "false") +
                         "; document.getElementById('pay-form').requestSubmit()");
            // EXPECT and not ASSERT, because ASSERT returns without a value and would not compile
            // in a lambda that returns a string.
            EXPECT_TRUE(wait_until(tab, text_of("pay-message") + " !== ''"));
            return tab.evaluate(text_of("pay-message"));
        };
        // Without the declaration the server stops there; with it, the request gets as far as the
        // amount, and 0 Ft starts no card payment.
        EXPECT_EQ(pay(false), js("A kompenzációs nyilatkozat elfogadása kötelező."));
        EXPECT_EQ(pay(true), js("A NAV-ellenőrzött kompenzáció teljesen fedezi a költségeket; nincs "
                                "bankkártyával fizetendő összeg."));
        EXPECT_EQ(tab.errors(), std::vector<std::string>{});
    });
}

TEST_F(RiderPage, TheLookupAsksForTheBirthYearWhenToldAndShowsEveryRefusalAsGiven)
{
    in_chromium(dir, [&](ChromiumTab& tab) {
        tab.open(base + "/rider?event_id=812", 390, 844);
        ASSERT_TRUE(wait_until(tab, "document.body.dataset.ready === '1'"));
        EXPECT_EQ(tab.evaluate(shown("lk-year-label")), "false");

        // One lookup and the page state expected right after it.
        struct Case
        {
            std::string name;
            std::string year;
            std::string message; // empty: found
            bool asks_year;
        };
        // The rows run on one page without reloading, so their order counts. The year field is
        // still hidden in the first row, appears in the second and stays through the refusal in
        // the third. A wrong year gets the same text as an unknown name.
        const std::vector<Case> cases{
            {"Senki Sem", "",
             "Nem található egyező lovas. Ellenőrizd a versenyt, a nevet és – ha kértük – a születési évet.",
             false},
            {"Nagy Bence", "", "Ennél a lovasnál a születési év megadása kötelező.", true},
            {"Nagy Bence", "2010",
             "Nem található egyező lovas. Ellenőrizd a versenyt, a nevet és – ha kértük – a születési évet.",
             true},
            {"Nagy Bence", "2009", "", true},
        };
        for (const auto& c : cases) {
            look_up(tab, c.name, c.year);
            EXPECT_EQ(tab.evaluate(text_of("message")), js(c.message)) << c.name << " " << c.year;
            EXPECT_EQ(tab.evaluate(shown("result")), c.message.empty() ? "true" : "false") << c.name;
            EXPECT_EQ(tab.evaluate(shown("lk-year-label")), c.asks_year ? "true" : "false") << c.name;
            // True for the second row alone, so the picture is taken once. The last row is the
            // successful one, and the checks after the loop read the result it leaves on the page.
            if (c.year.empty() && c.asks_year)
                shoot_both(tab, "page-rider-birth-year");
        }
        // The start known only from its fee shows as such; Bence has no prize, so no invoice check.
        EXPECT_EQ(tab.evaluate(text_of("entry-list") + ".indexOf('5. Junior') >= 0"), "true");
        EXPECT_EQ(tab.evaluate(text_of("entry-list") + ".indexOf('Nevezve (díj alapján)') >= 0"), "true");
        EXPECT_EQ(tab.evaluate(shown("prize-check")), "false");
        EXPECT_EQ(tab.evaluate(text_of("pf-amount")), js("2000 Ft"));

        // A name in the event's rider list that needs a birth year asks for it while it is typed.
        tab.open(base + "/rider?event_id=812", 390, 844);
        // The reload brings back a page that has not asked for a year, so the input event alone
        // must make the field appear.
        ASSERT_TRUE(wait_until(tab, "document.body.dataset.ready === '1'"));
        tab.evaluate("var n = document.getElementById('lk-name'); n.value = 'Nagy Bence';"
                     "n.dispatchEvent(new Event('input'))");
        // Read without waiting, so the page must decide within the input event itself, from the
        // list it already has.
        EXPECT_EQ(tab.evaluate(shown("lk-year-label")), "true");

        // Names and items are text, whatever they hold.
        look_up(tab, MARKUP);
        ASSERT_EQ(tab.evaluate(shown("result")), "true") << tab.evaluate(text_of("message"));
        // The heading's text equals the stored name character for character, which holds only if
        // it was put in as text and not parsed.
        EXPECT_EQ(tab.evaluate(text_of("rider-title")), js(MARKUP));
        EXPECT_EQ(tab.evaluate(text_of("horse-list") + ".indexOf('<b>Boksz</b>') >= 0"), "true");
        // The site header's own pictures are left out of the count; anywhere else an image would
        // have to come from the data.
        EXPECT_EQ(tab.evaluate("Array.prototype.filter.call(document.images, function (i) {"
                               " return !i.closest('header.site'); }).length"),
                  "0");
        // The label "<b>Boksz</b>" would leave a b element here if it were parsed; as text it
        // leaves none.
        EXPECT_EQ(tab.evaluate("document.querySelectorAll('main b').length"), "0");
        EXPECT_EQ(tab.errors(), std::vector<std::string>{});
    });
}

} // namespace
} // namespace vyx::web::test
