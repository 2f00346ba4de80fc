#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/free_port.h"
#include "../../support/child_process.h"
#include "../../support/temp_dir.h"
#include "../web_database_fixture.h"
#include "fake_simplepay.h"
#include "fake_szamlazz_agent.h"
#include "net/http/client.h"
#include "web/database.h"
#include "web/payments/payment_configuration.h"
#include "web/payments/tower_accounting.h"
#include "web/receipts/receipt_configuration.h"
#include "web/record_store.h"
#include "web/secret_store.h"
#include "web/settings_store.h"

namespace vyx::web::rider
{
namespace
{

namespace http = vyx::net::http;
using namespace std::chrono_literals;
using nlohmann::json;
using vyx::test::SzamlazzAgentFake;

constexpr const char* MERCHANT = "PUBLICTESTHUF";
constexpr const char* SECRET = "FxDa5w314kLlNseq2sKuVwaqZshZT5d6";
constexpr const char* ENCRYPTION_KEY = "rider-road-encryption-key";
constexpr const char* ADMIN_TOKEN = "rider-road-admin-token";
constexpr const char* AGENT_KEY = "agent-key-of-the-organiser";

// The real program beside the SimplePay and Agent fakes, on SQLite or PostgreSQL; the venue server's
// part is its command pull and acknowledgement over HTTP.
class RiderRoad : public testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        database_url = "sqlite:///" + (dir.path() / "web" / "vyx_web.db").string();
        if (GetParam() == "postgresql") {
            const char* url = web::test::postgres_url();
            if (!url)
                GTEST_SKIP() << "VYX_TEST_POSTGRES_URL is not set";
            m_schema = "vyx_rider_" + std::to_string(::getpid());
            auto admin = Database::open(url);
            Session s = admin->session();
            s.execute("DROP SCHEMA IF EXISTS " + m_schema + " CASCADE");
            s.execute("CREATE SCHEMA " + m_schema);
            s.commit();
            const std::string base_url = url;
            database_url = base_url + (base_url.find('?') == std::string::npos ? "?" : "&") +
                           "options=-csearch_path%3D" + m_schema;
        }
        simplepay.start();
        agent.start();
        settings.secret_encryption_key = ENCRYPTION_KEY;
        const auto port = vyx::test::free_port();
        base = "http://127.0.0.1:" + std::to_string(port);
        child = std::make_unique<vyx::test::ChildProcess>(
            vyx::test::program_path(), std::vector<std::string>{"--public-web"},
            vyx::test::EnvChanges{{"VYX_ADMIN_TOKEN", ADMIN_TOKEN},
                                  {"VYX_PUBLIC_WEB_PORT", std::to_string(port)},
                                  {"VYX_DATABASE_URL", database_url},
                                  {"VYX_SECRET_ENCRYPTION_KEY", ENCRYPTION_KEY},
                                  {"VYX_SIMPLEPAY_SANDBOX_API", simplepay.api_url()},
                                  {"VYX_SIMPLEPAY_LIVE_API", simplepay.api_url()},
                                  {"VYX_SZAMLAZZ_AGENT_URL", agent.url()},
                                  {"VYX_TLS_CA_FILE", agent.ca_file()},
                                  {"VYX_APP_DATA_DIR", (dir.path() / "data").string()},
                                  {"VYX_OUTPUT_DIR", (dir.path() / "out").string()},
                                  {"VYX_LOCAL_WEB", std::nullopt}});
        for (int i = 0; i < 1500 && child->running(); ++i) {
            try {
                if (client.get(base + "/api/health").status == 200)
                    break;
            } catch (const http::HttpError&) {
            }
            // Polling the child's health: it gives no other sign that it listens.
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(child->running()) << child->output();
        db = Database::open(database_url);
        auto session = db->session();
        set_setting_text(session, "online_payments_enabled", "true");
        set_setting_text(session, "payment_provider", "simplepay");
        set_setting_text(session, "payment_merchant_id", MERCHANT);
        set_setting_text(session, "payment_api_secret_encrypted", encrypt_secret(settings, SECRET));
        for (const auto& key : payments::legal_required_keys())
            set_setting_text(session, key, "kitöltve");
        set_setting_text(session, receipts::PAYMENT_ENVIRONMENT_SETTING, "live");
        set_setting_text(session, receipts::RECEIPTS_ENABLED_SETTING, "true");
        set_setting_text(session, receipts::AGENT_KEY_SETTING, encrypt_secret(settings, AGENT_KEY));
        insert(session, Record("kavro_server_nodes").set("id", "venue-1"));
        insert(session,
               Record("events").set("id", "812").set("name", "Tavaszi Kupa").set("server_id", "venue-1"));
        insert(session,
               Record("events").set("id", "900").set("name", "Zárt Kupa").set("is_public", Value{false}));
        const auto competition = insert(session, Record("competitions")
                                                     .set("event_id", "812")
                                                     .set("external_id", "c1")
                                                     .set("name", "3. 110 cm")
                                                     .set("status", "finished"));
        insert(session, Record("entries")
                            .set("competition_id", competition.integer("id"))
                            .set("start_order", 1)
                            .set("rider_name", "Kovács Éva")
                            .set("horse_name", "Csillag")
                            .set("status", "finished")
                            .set("rank", 2)
                            .set("prize_huf", 15000));
        session.commit();
        // The office's row: the payer and a note naming an earlier document must never reach the public.
        invoice("812", "r1", "KOVACS  EVA", "Csillag", std::nullopt, 8000,
                R"([{"kind":"start","label":"Startdíj: 3. 110 cm","amount":5000,"vat_rate":"27",)"
                R"("desktop_item_id":"r1|start","billing_document":{"reference":"VYX-SECRETREF"}},)"
                R"({"kind":"box","amount":3000,"vat_rate":"27","desktop_item_id":"r1|box"},)"
                R"({"kind":"prize","label":"Nyeremény: 3. 110 cm","amount":-15000}])",
                "Fizető Ferenc", "bizonylatkép: /payments/document/VYX-SECRETREF");
        invoice(
            "812", "r2", "Nagy Bence", "Vihar", 2009, 2000,
            R"([{"kind":"start","label":"Startdíj: 5. Junior","amount":2000,"desktop_item_id":"r2|start"}])");
        invoice("900", "r3", "Kovács Éva", "Titok", std::nullopt, 4000,
                R"([{"kind":"box","amount":4000,"desktop_item_id":"r3|box"}])");
    }

    void TearDown() override
    {
        db.reset();
        if (child)
            child->stop();
        if (!m_schema.empty()) {
            auto admin_db = Database::open(web::test::postgres_url());
            Session s = admin_db->session();
            s.execute("DROP SCHEMA IF EXISTS " + m_schema + " CASCADE");
            s.commit();
        }
    }

    void invoice(const std::string& event_id, const std::string& key, const std::string& rider,
                 const std::string& horse, std::optional<std::int64_t> birth_year, double total,
                 const std::string& items, const std::string& payer = "", const std::string& note = "")
    {
        auto session = db->session();
        Record row("rider_invoices");
        row.set("event_id", event_id)
            .set("row_key", key)
            .set("license_no", "")
            .set("rider_name", rider)
            .set("horse_name", horse)
            .set("payer", payer)
            .set("payment_note", note)
            .set("total_huf", Value{total})
            .set("items_json", items);
        if (birth_year)
            row.set("birth_year", *birth_year);
        insert(session, row);
        session.commit();
    }

    http::ClientResponse call(const std::string& method, const std::string& path, const json& body = nullptr,
                              bool admin = false)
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
        request.throw_on_error_status = false;
        return client.send(request);
    }

    // The venue server pulls its commands and applies every one of the kind.
    void venue_applies(const std::string& kind, const json& result = json::object())
    {
        const auto pulled = call("GET",
                                 "/api/admin/sync/local-first/commands?source_id=venue-1&after_id=" +
                                     std::to_string(m_last_command),
                                 nullptr, true);
        ASSERT_EQ(pulled.status, 200) << pulled.body;
        bool applied = false;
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
        ASSERT_TRUE(applied) << pulled.body;
    }

    json intent_body() const
    {
        return json{{"rider_name", "Kovács Éva"},         {"event_id", "812"},
                    {"customer_email", "Eva@Lovas.test"}, {"billing_name", "Kovács Éva"},
                    {"document_type", "receipt"},         {"consent", true}};
    }

    vyx::test::TempDir dir;
    std::string database_url;
    std::string base;
    Settings settings;
    vyx::test::FakeSimplePay simplepay{MERCHANT, SECRET};
    SzamlazzAgentFake agent;
    std::unique_ptr<vyx::test::ChildProcess> child;
    std::unique_ptr<Database> db;
    http::HttpClient client;

private:
    std::string m_schema;
    long long m_last_command = 0;
};

TEST_P(RiderRoad, LookupFindsTheRiderByNameKeyAndAsksForTheRecordedBirthYear)
{
    struct Case
    {
        json body;
        int status;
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
    for (const auto& body :
         {json{{"rider_name", "Kovács Éva"}, {"event_id", "812"}}, json{{"rider_name", "kovacs eva"}},
          json{{"rider_name", "Nagy Bence"}, {"event_id", "812"}, {"birth_year", 2009}}}) {
        const auto answer = call("POST", "/api/rider/lookup", body);
        ASSERT_EQ(answer.status, 200) << answer.body;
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
    std::vector<std::pair<std::string, std::int64_t>> items;
    for (const auto& item : horse["items"])
        items.emplace_back(item["kind"].get<std::string>(), item["amount"].get<std::int64_t>());
    // The stored prize item of the class gives way to the published result's item.
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::int64_t>>{
                         {"box", 3000}, {"start", 5000}, {"prize", -15000}}));
    EXPECT_EQ(horse["items"][2]["label"], "Nyeremény: 3. 110 cm (2. hely)");
    EXPECT_EQ(found["settlement"]["costs_huf"], 8000);
    EXPECT_EQ(found["settlement"]["prizes_huf"], 15000);
    EXPECT_EQ(found["settlement"]["compensation_required"], true);

    const auto bence =
        json::parse(call("POST", "/api/rider/lookup",
                         {{"rider_name", "Nagy Bence"}, {"event_id", "812"}, {"birth_year", 2009}})
                        .body);
    ASSERT_EQ(bence["entries"].size(), 1U);
    EXPECT_EQ(bence["entries"][0]["status"], "payment_start");
    EXPECT_EQ(bence["entries"][0]["competition"], "5. Junior");
}

TEST_P(RiderRoad, AnIntentWaitsForTheVenueServerThenStartsOnceAndIsPaidWithItsReceipt)
{
    auto body = intent_body();
    const auto pending = call("POST", "/api/rider/payment-intent", body);
    ASSERT_EQ(pending.status, 202) << pending.body;
    EXPECT_EQ(json::parse(pending.body)["retry_after_ms"], 1200);
    venue_applies(payments::RESERVE_KIND);

    // Two identical requests at once start one SimplePay payment.
    http::ClientResponse first;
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
    EXPECT_EQ(json::parse(second.body)["reference"], started["reference"]);
    EXPECT_EQ(started["amount_huf"], 8000);
    EXPECT_FALSE(started["checkout_url"].get<std::string>().empty());
    const auto again = call("POST", "/api/rider/payment-intent", body);
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(json::parse(again.body)["reference"], started["reference"]);

    Record payment("simplepay_transactions");
    {
        auto session = db->session();
        const auto rows = select(session, "simplepay_transactions");
        ASSERT_EQ(rows.size(), 1U);
        payment = rows.front();
    }
    EXPECT_EQ(payment.text("tower_commit_status"), "reserved");
    EXPECT_EQ(payment.text("customer_email"), "eva@lovas.test");
    const auto ipn = simplepay.post_ipn(base + "/payments/simplepay/ipn", payment.text("reference"),
                                        "FINISHED", payment.text("provider_transaction_id"));
    ASSERT_EQ(ipn.status, 200) << ipn.body;
    venue_applies("payments.online.commit");
    json status;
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
    struct Case
    {
        json change;
        int status;
        std::string detail;
    };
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
    };
    for (const auto& c : cases) {
        auto body = intent_body();
        body.update(c.change);
        const auto answer = call("POST", "/api/rider/payment-intent", body);
        EXPECT_EQ(answer.status, c.status) << c.change.dump() << " " << answer.body;
        EXPECT_EQ(json::parse(answer.body)["detail"], c.detail) << c.change.dump();
    }
}

TEST_P(RiderRoad, TheWebhookAnswersKeyErrorForEveryRefusal)
{
    http::ClientRequest request;
    request.method = "POST";
    request.url = base + "/api/integrations/szamlazz/incoming-invoice";
    request.body = "<szamla/>";
    request.headers.set("X-Szamlazzhu-Key", "whatever");
    request.throw_on_error_status = false;
    const auto answer = client.send(request);
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("<hibakod>KEY_ERR</hibakod>"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find("<alap>"), std::string::npos);
    auto session = db->session();
    EXPECT_EQ(count(session, "prize_invoices"), 0);
}

TEST_P(RiderRoad, OneAddressTryingNamesByTheDozenIsSlowedDown)
{
    int last = 0;
    for (int i = 0; i < 61; ++i)
        last = call("POST", "/api/rider/lookup", {{"rider_name", "Próba " + std::to_string(i)}}).status;
    const auto answer =
        call("POST", "/api/rider/lookup", {{"rider_name", "Kovács Éva"}, {"event_id", "812"}});
    EXPECT_EQ(last, 429);
    EXPECT_EQ(answer.status, 429);
    EXPECT_EQ(json::parse(answer.body)["detail"],
              "Túl sok kérés érkezett erről a címről. Kérjük, próbáld újra néhány perc múlva.");
}

INSTANTIATE_TEST_SUITE_P(Databases, RiderRoad, testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace vyx::web::rider
