#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "../web_database_fixture.h"
#include "common/crypto.h"
#include "web/platform/database.h"
#include "web/platform/record_store.h"

namespace vyx::web
{
namespace
{

namespace http = vyx::http;
using nlohmann::json;

constexpr const char* NO_OWNER_YET =
    "Ennek a versenynek még nincs szervezője: az iroda első fizetési vagy pénzügyi szinkronizálása "
    "rendeli a szervezőhöz.";
constexpr const char* OTHER_ORGANISER = "Ez a verseny egy másik szervezőhöz tartozik.";

std::string venue_source_of(const std::string& machine_code)
{
    return common::sha256_hex("vyx-local-first:" + machine_code);
}

// The real program in --public-web mode with the desktops of two organisers, A and B, and events the
// administrator makes without owner.
class EventOwner : public testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        if (GetParam() == "postgresql" && !test::postgres_url())
            GTEST_SKIP() << "VYX_TEST_POSTGRES_URL is not set";
        web = std::make_unique<vyx::test::RealPublicWeb>(dir.path(), GetParam());
        ASSERT_TRUE(web->child->running()) << web->child->output();
        db = Database::open(web->database_url);
        a = web->organiser_desktop("A");
        b = web->organiser_desktop("B");
    }

    void TearDown() override
    {
        db.reset();
        web.reset();
    }

    // An event the administrator's editor makes with no owner, with one competition.
    std::int64_t add_unowned_event(const std::string& id)
    {
        const auto saved = web->admin("PUT", "/api/admin/live-events/" + id,
                                      json{{"name", "Közös kupa " + id}, {"live_enabled", true}}.dump());
        EXPECT_EQ(saved.status, 200) << saved.body;
        const auto competition = web->admin("POST", "/api/admin/events/" + id + "/competitions",
                                            json{{"external_id", "c-1"}, {"name", "120 cm"}}.dump());
        EXPECT_EQ(competition.status, 200) << competition.body;
        return json::parse(competition.body).value("id", std::int64_t{0});
    }

    // The stored owner: nothing for NULL, so that an empty text never passes for it.
    std::optional<std::string> owner_of(const std::string& id)
    {
        auto session = db->session();
        const auto rows = session.query("SELECT owner_license_id FROM events WHERE id = :p0", {Value{id}},
                                        {ColumnKind::text});
        if (rows.empty() || is_null(rows.front()[0]))
            return std::nullopt;
        return std::get<std::string>(rows.front()[0]);
    }

    void add_change_request(const std::string& event_id)
    {
        auto session = db->session();
        Record request("entry_change_requests");
        request.set("event_id", event_id)
            .set("requester_name", "Kiss Anna")
            .set("requester_email", "anna@pelda.test")
            .set("request_type", "horse_change")
            .set("details", "Másik ló");
        insert(session, request);
        session.commit();
    }

    vyx::test::TempDir dir;
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    std::unique_ptr<Database> db;
    http::Headers a;
    http::Headers b;
};

enum class Rule
{
    claim,
    refuse,
    pass
};

// Every desktop route that names an event, on an event without owner: the writes that claim make
// the first organiser the owner and refuse the second; the refusing routes say why; the passing ones
// leave the event without owner, and so does every read.
TEST_P(EventOwner, EveryDesktopRouteThatNamesAnEventClaimsRefusesOrPassesAnEventWithoutOwner)
{
    struct Case
    {
        const char* what;
        Rule rule;
        std::string method;
        std::string path;        // {id} and {competition} are filled in
        std::string body;        // {id} is filled in
        int status;              // the first organiser's answer
        const char* detail = ""; // of a refusal
    };
    const std::string live_body = json{
        {"event_name", "Közös kupa"},
        {"competition", "120 cm"},
        {"competition_external_id", "c-1"},
        {"payload", {{"current_rider", "Kiss Anna"}}},
        {"startlist", json::array()}}.dump();
    const std::string push_body = json{{"source_id", "{source}"},
                                       {"operations",
                                        {{{"operation_id", "op-{id}-{who}-000000000000000000000000000000"},
                                          {"event_id", "{id}"},
                                          {"entity_type", "event_file"},
                                          {"entity_key", "payments/settlements.json"},
                                          {"entity_version", 1},
                                          {"payload", {{"updated_at", "2026-05-17T09:00:00Z"}}}}}}}
                                      .dump();
    const Case cases[] = {
        {"finance sync", Rule::claim, "POST", "/api/admin/sync/events/{id}/finance",
         R"({"client_id":"iroda-a"})", 200},
        {"start lists", Rule::claim, "PUT", "/api/admin/events/{id}/startlists", "[]", 200},
        {"rider demographics", Rule::claim, "PUT", "/api/admin/events/{id}/rider-demographics", "[]", 200},
        {"payment factory reset", Rule::claim, "POST", "/api/admin/events/{id}/factory-reset-payments", "",
         200},
        {"invoice publication", Rule::claim, "PUT", "/api/admin/events/{id}/invoices", R"({"invoices":[]})",
         200},
        {"operator extras acknowledged", Rule::claim, "POST", "/api/admin/events/{id}/extra-operations/ack",
         R"({"operation_ids":["op-1"]})", 200},
        {"replication push", Rule::claim, "POST", "/api/admin/sync/local-first/operations", push_body, 200},
        {"desktop event upsert", Rule::claim, "PUT", "/api/admin/events/{id}",
         R"({"id":"{id}","name":"Közös kupa"})", 200},
        {"competition added", Rule::claim, "POST", "/api/admin/events/{id}/competitions",
         R"({"external_id":"c-2","name":"130 cm"})", 200},
        {"competition start list", Rule::claim, "PUT", "/api/admin/competitions/{competition}/startlist",
         "[]", 200},
        {"operator extras listed", Rule::pass, "GET", "/api/admin/events/{id}/extra-operations", "", 200},
        {"live intake", Rule::refuse, "PUT", "/api/admin/sync/events/{id}/live", live_body, 403,
         NO_OWNER_YET},
        {"competition live", Rule::refuse, "PUT", "/api/admin/competitions/{competition}/live", "{}", 403,
         NO_OWNER_YET},
        {"online payments read", Rule::refuse, "GET", "/api/admin/events/{id}/online-payments", "", 403,
         NO_OWNER_YET},
        {"online payments switched", Rule::refuse, "PUT", "/api/admin/events/{id}/online-payments",
         R"({"enabled":false})", 403, NO_OWNER_YET},
        // Past the owner rule, the mail settings are found incomplete.
        {"rider e-mail", Rule::pass, "POST", "/api/admin/rider-emails/send",
         R"({"recipient":"anna@pelda.test","subject":"Rajtlista","text":"Szia","html":"<p>Szia</p>",)"
         R"("event_id":"{id}","rider_name":"Kiss Anna","message_type":"general"})",
         400, "Az SMTP-beállítás még nem teljes."},
        {"change requests", Rule::pass, "GET", "/api/admin/change-requests?event_id={id}", "", 200},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "E" + std::to_string(++n);
        const auto competition = add_unowned_event(id);
        add_change_request(id);
        ASSERT_EQ(owner_of(id), std::nullopt);
        // What one organiser's desktop sends; a push comes from its own venue server.
        auto send = [&](const http::Headers& desktop, const std::string& who) {
            auto fill = [&](std::string text) {
                const std::pair<std::string, std::string> marks[] = {
                    {"{id}", id},
                    {"{competition}", std::to_string(competition)},
                    {"{who}", who},
                    {"{source}", venue_source_of("GEP-" + who)}};
                for (const auto& [mark, value] : marks)
                    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
                        text.replace(at, mark.size(), value);
                return text;
            };
            return web->call(c.method, fill(c.path), fill(c.body), desktop);
        };

        const auto first = send(a, "A");
        EXPECT_EQ(first.status, c.status) << first.body;
        if (*c.detail) {
            EXPECT_EQ(json::parse(first.body).value("detail", ""), c.detail);
        }
        if (c.rule != Rule::claim) {
            EXPECT_EQ(owner_of(id), std::nullopt);
            // The other organiser meets the same answer.
            EXPECT_EQ(send(b, "B").status, c.status);
            if (c.rule == Rule::pass && c.path.rfind("/api/admin/change-requests", 0) == 0) {
                EXPECT_EQ(json::parse(first.body).size(), 1u) << first.body;
            }
            continue;
        }
        EXPECT_EQ(owner_of(id), "A");
        // Claimed once, then owned: the other organiser is refused and the owner stays.
        const auto second = send(b, "B");
        if (c.path == "/api/admin/sync/local-first/operations") {
            // A push answers its refused operations as conflicts.
            const auto conflicts = json::parse(second.body)["conflicts"];
            EXPECT_EQ(conflicts.size(), 1u) << second.body;
        } else {
            EXPECT_EQ(second.status, 403) << second.body;
            EXPECT_EQ(json::parse(second.body).value("detail", ""), OTHER_ORGANISER);
        }
        EXPECT_EQ(owner_of(id), "A");
        // The owner goes on writing to it (a second competition of the same id is another matter).
        EXPECT_NE(send(a, "A").status, 403);
    }
}

// The administrator's deletion, in the web as it starts: nothing of the event is live afterwards, and
// an event made again under the same id starts with nothing live either.
TEST_P(EventOwner, ADeletedEventLeavesNothingLive)
{
    const auto owned_live_event = [&] {
        const auto saved = web->admin(
            "PUT", "/api/admin/live-events/G1",
            json{{"name", "Szellem Kupa"}, {"owner_license_id", "A"}, {"live_enabled", true}}.dump());
        ASSERT_EQ(saved.status, 200) << saved.body;
    };
    owned_live_event();
    const auto published = web->call(
        "PUT", "/api/admin/sync/events/G1/live",
        json{{"event_name", "Szellem Kupa"},
             {"competition", "5.) 120 cm"},
             {"competition_external_id", "c-1"},
             {"payload",
              {{"protocol_session_active", true},
               {"current_order", "1"},
               {"current_rider", "Kiss Anna"},
               {"results", json::array()}}},
             {"startlist",
              json::array({{{"start_order", 1}, {"rider_name", "Kiss Anna"}, {"horse_name", "Csillag"}}})}}
            .dump(),
        a);
    ASSERT_EQ(published.status, 200) << published.body;
    const auto before = web->call("GET", "/api/live?event_id=G1");
    ASSERT_EQ(before.status, 200) << before.body;
    ASSERT_NE(before.body.find("Kiss Anna"), std::string::npos);

    ASSERT_EQ(web->admin("DELETE", "/api/admin/live-events/G1").status, 200);
    for (const auto* path : {"/api/live", "/api/live?event_id=G1"}) {
        SCOPED_TRACE(path);
        const auto after = web->call("GET", path);
        EXPECT_NE(after.status, 200) << after.body;
        EXPECT_EQ(after.body.find("Szellem Kupa"), std::string::npos) << after.body;
        EXPECT_EQ(after.body.find("Kiss Anna"), std::string::npos) << after.body;
    }
    owned_live_event();
    const auto again = web->call("GET", "/api/live?event_id=G1");
    EXPECT_EQ(again.body.find("Kiss Anna"), std::string::npos) << again.body;
    EXPECT_EQ(again.body.find("120 cm"), std::string::npos) << again.body;
}

// The deletion takes the event's live states, entries, competitions, change requests and rider invoices;
// its money stays and keeps naming it. An event made again under the same id is the same federation
// event: the desktop's syncs find the money that stayed.
TEST_P(EventOwner, ADeletedEventKeepsItsMoneyForTheEventMadeAgainUnderItsId)
{
    const auto upsert = json{{"id", "M1"}, {"name", "Pénzes Kupa"}}.dump();
    ASSERT_EQ(web->call("PUT", "/api/admin/events/M1", upsert, a).status, 200);
    const auto finance_operation = json{{"client_id", "iroda-a"},
                                        {"operations",
                                         {{{"operation_id", "fin-00000000-0000-4000-8000-000000000001"},
                                           {"collection", "settlements"},
                                           {"record_id", "s-1"},
                                           {"payload", {{"amount", 12000}}}}}}};
    const auto synced = web->call("POST", "/api/admin/sync/events/M1/finance", finance_operation.dump(), a);
    ASSERT_EQ(synced.status, 200) << synced.body;
    const common::Bytes pdf{'%', 'P', 'D', 'F'};
    {
        auto session = db->session();
        Record payment("simplepay_transactions");
        payment.set("reference", "ref-1").set("provider_transaction_id", "sp-1").set("event_id", "M1");
        payment.set("amount_huf", 12000).set("status", "SUCCESS");
        payment.set("receipt_pdf", Value{pdf}).set("billing_document_pdf", Value{pdf});
        insert(session, payment);
        Record extra("operator_extra_operations");
        extra.set("operation_id", "x-1").set("event_id", "M1").set("row_key", "r-1").set("label", "Boksz");
        extra.set("delta_huf", 5000.0).set("operator_name", "Pénztár");
        insert(session, extra);
        Record prize("prize_invoices");
        prize.set("event_id", "M1").set("invoice_number", "D-1").set("supplier_tax_number", "12345678");
        insert(session, prize);
        Record invoice("rider_invoices");
        invoice.set("event_id", "M1").set("row_key", "r-1").set("rider_name", "Kiss Anna");
        invoice.set("license_no", "L-1").set("payer", "").set("horse_name", "");
        insert(session, invoice);
        session.commit();
    }
    add_change_request("M1");

    ASSERT_EQ(web->admin("DELETE", "/api/admin/live-events/M1").status, 200);
    {
        auto session = db->session();
        for (const char* gone : {"events", "rider_invoices", "entry_change_requests"}) {
            SCOPED_TRACE(gone);
            EXPECT_EQ(count(session, gone), 0);
        }
        for (const char* kept : {"simplepay_transactions", "operator_extra_operations", "prize_invoices",
                                 "finance_records", "finance_operations"}) {
            SCOPED_TRACE(kept);
            const auto rows = select(session, kept);
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows.front().optional_text("event_id"), "M1");
        }
        const auto payment = select(session, "simplepay_transactions").front();
        EXPECT_EQ(payment.value("receipt_pdf"), Value{pdf});
        EXPECT_EQ(payment.value("billing_document_pdf"), Value{pdf});
    }

    // Made again by the same organiser's desktop, it is the same event to its syncs.
    ASSERT_EQ(web->call("PUT", "/api/admin/events/M1", upsert, a).status, 200);
    const auto finance =
        web->call("POST", "/api/admin/sync/events/M1/finance", R"({"client_id":"iroda-a"})", a);
    ASSERT_EQ(finance.status, 200) << finance.body;
    const auto records = json::parse(finance.body)["records"];
    ASSERT_EQ(records.size(), 1u) << finance.body;
    EXPECT_EQ(records[0]["record_id"], "s-1");
    const auto invoices = web->call("PUT", "/api/admin/events/M1/invoices",
                                    json{{"invoices",
                                          {{{"row_key", "r-1"},
                                            {"rider_name", "Kiss Anna"},
                                            {"items", {{{"label", "Nevezés"}, {"amount", 8000}}}}}}}}
                                        .dump(),
                                    a);
    ASSERT_EQ(invoices.status, 200) << invoices.body;
    const auto answer = json::parse(invoices.body);
    ASSERT_EQ(answer["pending_extra_operations"].size(), 1u) << invoices.body;
    EXPECT_EQ(answer["pending_extra_operations"][0]["operation_id"], "x-1");
    auto session = db->session();
    const auto row = select(session, "rider_invoices", {{"event_id", Value{std::string("M1")}}});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row.front().real("total_huf"), 13000.0);
}

// Two organisers writing to an event without owner at the same moment: one claims it, the other is
// refused, and the owner is the one that was answered.
TEST_P(EventOwner, TwoOrganisersAtOnceLeaveOneOwner)
{
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const std::string id = "R" + std::to_string(round);
        add_unowned_event(id);
        auto send = [&](const http::Headers& desktop) {
            http::HttpClient client;
            http::ClientRequest request;
            request.method = "PUT";
            request.url = web->base + "/api/admin/events/" + id + "/startlists";
            request.body = "[]";
            request.headers = desktop;
            request.headers.set("Content-Type", "application/json");
            request.throw_on_error_status = false;
            return client.send(request).status;
        };
        auto by_a = std::async(std::launch::async, send, a);
        auto by_b = std::async(std::launch::async, send, b);
        const int status_a = by_a.get();
        const int status_b = by_b.get();
        EXPECT_EQ(std::multiset<int>({status_a, status_b}), std::multiset<int>({200, 403}));
        EXPECT_EQ(owner_of(id), status_a == 200 ? "A" : "B");
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, EventOwner, testing::Values("sqlite", "postgresql"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace vyx::web
