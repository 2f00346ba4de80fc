/*
 * Drives the portal's entry change requests over HTTP and checks the answers together with the web
 * pushes they cause. The fixture seeds two events, links the guest account to one rider and hands
 * the ids to the tests, which post as guest, as office or without a session. A request is created
 * first, then decided through its id, while the fake push service records what was sent. Later
 * tests read those deliveries and the subscription rows directly, so the order of calls inside a
 * test matters.
 */
#include "fake_webpush.h"
#include "portal_fixture.h"

namespace vyx::web::test
{
namespace
{

// An event with a rider linked by the office, an event that ended, and a push service.
class PortalRequests : public PortalBlackBox
{
protected:
    // Seeds the data, starts the push service and the server, and then creates the accounts and
    // the link, which needs the guest's id.
    void SetUp() override
    {
        PortalBlackBox::SetUp();
        // A skip in the base set-up returns from that function alone, so without this check the
        // seeding would go on after it.
        if (IsSkipped())
            return;
        event("E1", "Tavaszi Kupa");
        class_a = competition("E1", "11", "3. 110 cm", 2);
        class_b = competition("E1", "12", "4. 120 cm", 3);
        // These two entries share rider, licence and class, which makes them a valid pair for
        // swapping. The third entry is in the same class but belongs to licence 444, so it stands
        // for somebody else's entry.
        first = entry(class_a, 1, "Szabó Luca", "12345", "Csillag");
        second = entry(class_a, 2, "Szabó Luca", "12345", "Villám");
        foreign = entry(class_a, 3, "Fekete Dóra", "444", "Bogár");
        event("E0", "Őszi Kupa");
        const auto past = competition("E0", "21", "1. 100 cm", -2);
        old_entry = entry(past, 1, "Szabó Luca", "12345", "Csillag");
        push.start();
        // A fatal failure inside a helper leaves just the helper. The wrapper stops the set-up
        // here instead of letting it carry on without a running server.
        ASSERT_NO_FATAL_FAILURE(start());
        std::tie(guest_id, guest) = account("Szabó Luca");
        std::tie(office_id, office) = account("Iroda", "operator");
        auto session = db->session();
        // The link is written straight to the table as active, so no claim has to be made and
        // approved first. Its key holds licence 12345, the one on the guest's entries.
        Record link("account_rider_links");
        link.set("account_id", guest_id).set("rider_key", "license:12345").set("license_no", "12345");
        link.set("rider_name", "Szabó Luca").set("normalized_name", "szabo luca").set("status", "active");
        link.set("source", "admin");
        link_id = insert(session, link).integer("id");
        // The row has to be committed before requests handled on another connection can see it.
        session.commit();
    }

    // Adds the guest's link to a request body. The body is taken by value, so the case tables and
    // literals passed in stay unchanged.
    json portal_request(json body)
    {
        body["rider_link_id"] = link_id;
        return body;
    }

    vyx::test::FakePushService push;
    std::int64_t class_a = 0, class_b = 0, first = 0, second = 0, foreign = 0, old_entry = 0;
    std::int64_t guest_id = 0, office_id = 0, link_id = 0;
    std::string guest, office;
};

TEST_P(PortalRequests, StructuredRequestIsSummarisedAndDecidedOnce)
{
    // The blanks around the note are there on purpose: both the summary line and the stored
    // payload must hold it trimmed.
    auto made = call("POST", "/api/app/change-requests", guest,
                     portal_request({{"action", "withdraw"}, {"entry_id", first}, {"note", " beteg a ló "}}));
    ASSERT_EQ(made.status, 201) << made.body;
    EXPECT_EQ(made.body["details"], "Nevezés kihúzása | Szabó Luca | 3. 110 cm | beteg a ló");
    EXPECT_EQ(made.body["action_label"], "Nevezés kihúzása");
    EXPECT_EQ(made.body["requester_name"], "Szabó Luca");
    const auto& payload = made.body["payload"];
    EXPECT_EQ(payload.begin().key(), "action");
    EXPECT_EQ(payload["note"], "beteg a ló");
    EXPECT_EQ(payload["current_horse_name"], "Csillag");
    // An unused field is present as null, not left out. Reading a missing key from a const json
    // object would be undefined.
    EXPECT_EQ(payload["target_competition_id"], nullptr);

    const auto path = "/api/app/change-requests/" + std::to_string(made.body["id"].get<std::int64_t>());
    // The requester may not decide his own request. The refusal must leave it open, or the
    // office's approval below would get 409 instead of 200.
    EXPECT_EQ(call("PATCH", path, guest, {{"status", "approved"}}).body["detail"],
              "Csak a versenyiroda dolgozhatja fel a kérelmeket.");
    auto decided = call("PATCH", path, office, {{"status", "approved"}, {"admin_note", "ok"}});
    ASSERT_EQ(decided.status, 200);
    EXPECT_EQ(decided.body["status"], "approved");
    auto twice = call("PATCH", path, office, {{"status", "rejected"}});
    EXPECT_EQ(twice.status, 409);
    EXPECT_EQ(twice.body["detail"], "Ezt a kérelmet már feldolgozták.");

    // The administrator route overwrites a decision.
    const auto admin_path =
        "/api/admin/change-requests/" + std::to_string(made.body["id"].get<std::int64_t>());
    const std::vector<std::pair<std::string, std::string>> admin{
        {"X-Admin-Token", "portal-admin-token-of-thirty-two-characters"}};
    // The session is empty here and the token header alone gives access. The request goes from
    // approved to rejected, a change that the office route has just refused.
    EXPECT_EQ(call("PATCH", admin_path, "", {{"status", "rejected"}}, admin).body["status"], "rejected");
    const auto listed =
        call("GET", "/api/admin/change-requests?status=rejected&event_id=E1", "", nullptr, admin);
    // This test makes one request, so both filters together must find exactly that one. The
    // assertion also guards the indexing that follows.
    ASSERT_EQ(listed.body.size(), 1u);
    EXPECT_EQ(listed.body[0]["action"], "withdraw");
    EXPECT_EQ(listed.body[0]["rider_link_id"], link_id);
    EXPECT_EQ(call("GET", "/api/admin/change-requests", "").status, 401);
}

TEST_P(PortalRequests, PortalRequestRefusals)
{
    // Each body is meant to fail for one reason, and the text shows which check refused it. For
    // example, "no order" has a note but no position, while "no reason" asks for position 3
    // without a note. A horse name of two spaces counts as missing.
    struct Case
    {
        const char* name;
        json body;
        int status;
        // Null means that the text is not compared, just the status.
        const char* detail;
    } cases[] = {
        {"foreign entry",
         {{"action", "other"}, {"entry_id", foreign}},
         400,
         "A kiválasztott nevezés nem tartozik a kapcsolt lovashoz."},
        {"swap with itself",
         {{"action", "swap_order"}, {"entry_id", first}, {"swap_entry_id", first}},
         400,
         "A két különböző nevezésnek ugyanabban a versenyszámban kell lennie."},
        {"swap with another rider",
         {{"action", "swap_order"}, {"entry_id", first}, {"swap_entry_id", foreign}},
         400,
         "A kiválasztott nevezés nem tartozik a kapcsolt lovashoz."},
        {"move to nowhere",
         {{"action", "move_class"}, {"entry_id", first}, {"target_competition_id", 99999}},
         400,
         "Az új versenyszámot ugyanebből a versenyből válaszd ki."},
        {"no horse",
         {{"action", "change_horse"}, {"entry_id", first}, {"horse_name", "  "}},
         400,
         "Add meg az új ló nevét."},
        {"no order",
         {{"action", "change_start_order"}, {"entry_id", first}, {"note", "munka"}},
         400,
         "Add meg, hanyadik helyen szeretnél indulni."},
        {"no reason",
         {{"action", "change_start_order"}, {"entry_id", first}, {"desired_start_order", 3}},
         400,
         "Írd le a startsorszám-módosítás okát."},
        {"closed event",
         {{"action", "other"}, {"entry_id", old_entry}},
         409,
         "A lezárt verseny nevezései már nem módosíthatók."},
        {"add_entry is display only", {{"action", "add_entry"}, {"entry_id", first}}, 422, nullptr},
    };
    // The checks do not abort, so one wrong case does not hide the rest, and the trace names the
    // case that failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = call("POST", "/api/app/change-requests", guest, portal_request(c.body));
        EXPECT_EQ(answer.status, c.status) << answer.body;
        if (c.detail) {
            EXPECT_EQ(answer.body["detail"], c.detail);
        }
    }
    // The link belongs to the guest, and even an operator cannot file a portal request through it.
    const auto strangers_link = call("POST", "/api/app/change-requests", office,
                                     portal_request({{"action", "other"}, {"entry_id", first}}));
    EXPECT_EQ(strangers_link.status, 403);
    EXPECT_EQ(strangers_link.body["detail"], "Ehhez a lovashoz nincs jogosultságod.");

    // The accepted swap shows the order of the summary parts: label, rider, current class, then
    // the target class, the other horse and the wanted position. Without a note no part is added
    // for it.
    auto swap = call("POST", "/api/app/change-requests", guest,
                     portal_request({{"action", "swap_order"},
                                     {"entry_id", first},
                                     {"swap_entry_id", second},
                                     {"target_competition_id", class_b},
                                     {"desired_start_order", 4}}));
    ASSERT_EQ(swap.status, 201) << swap.body;
    EXPECT_EQ(swap.body["details"],
              "Két ló indulási sorrendjének felcserélése | Szabó Luca | 3. 110 cm | → 4. 120 cm | ↔ Villám | "
              "kért startsorszám: 4");
}

TEST_P(PortalRequests, PublicFormFollowsTheSwitchAndNotifiesTheOffice)
{
    // The office account must be subscribed before the form is posted, because the first delivery
    // is expected from that request.
    const auto endpoint = push.subscribe("office-browser");
    ASSERT_EQ(call("POST", "/api/app/push/subscribe", office,
                   {{"endpoint", endpoint.endpoint}, {"p256dh", endpoint.p256dh}, {"auth", endpoint.auth}},
                   {{"User-Agent", "TesztBöngésző/1"}})
                  .status,
              200);
    const json form{{"entry_id", foreign},
                    {"requester_name", "Fekete Dóra"},
                    {"requester_email", "dora@kavro.test"},
                    {"request_type", "withdrawal"},
                    {"details", "Kérem a nevezés törlését."}};
    auto made = call("POST", "/api/events/E0/change-requests", "", form); // an entry of another event
    ASSERT_EQ(made.status, 201) << made.body;
    // The delivery is awaited before the list is read, since front() on an empty list is
    // undefined.
    push.wait_for(1);
    const auto delivery = push.deliveries().front();
    EXPECT_TRUE(delivery.vapid_valid) << delivery.vapid_error;
    EXPECT_EQ(delivery.subject, "mailto:iroda@kavro.test");
    EXPECT_EQ(delivery.ttl, "3600");
    // Stops here if decryption failed, because the parsing below needs the clear text.
    ASSERT_TRUE(delivery.decrypted) << delivery.plaintext;
    const auto id = std::to_string(made.body["id"].get<std::int64_t>());
    // The message names the event in the path, Őszi Kupa, although the entry belongs to E1. The id
    // of the new request goes into both the link and the tag.
    EXPECT_EQ(json::parse(delivery.plaintext), json({{"title", "Új nevezésmódosítási kérelem"},
                                                     {"body", "Fekete Dóra – Őszi Kupa"},
                                                     {"url", "/kezelo?request=" + id},
                                                     {"tag", "change-request-" + id}}));
    // Browsers subscribe with the key from this route, so pushes have to be signed with its
    // private half.
    EXPECT_EQ(delivery.vapid_public_key, call("GET", "/api/app/push/public-key", guest).body["public_key"]);

    EXPECT_EQ(call("POST", "/api/events/NINCS/change-requests", "", form).body["detail"],
              "A verseny nem található");
    // Changes a copy, so that the form itself stays valid for the refusal checked next.
    auto missing_entry = form;
    missing_entry["entry_id"] = 999999;
    EXPECT_EQ(call("POST", "/api/events/E1/change-requests", "", missing_entry).status, 400);

    setting("change_requests_enabled", "off");
    // Event and entry match this time, so the switch is the reason for the 403. The signed-in
    // route below still answers 201 with the switch off.
    const auto refused = call("POST", "/api/events/E1/change-requests", "", form);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body["detail"], "A nevezésmódosítási kérelmek jelenleg ki vannak kapcsolva.");
    EXPECT_EQ(call("POST", "/api/app/change-requests", guest,
                   portal_request({{"action", "other"}, {"entry_id", first}, {"note", "kérdés"}}))
                  .status,
              201);
    // The count runs from the start of the test: one push from the public form and one from the
    // portal request.
    push.wait_for(2);
}

TEST_P(PortalRequests, GoneSubscriptionsAreDroppedFailingOnesKept)
{
    // The number is the status the fake service answers with: 410 says the subscription no longer
    // exists, 500 is a failure that may pass.
    const auto gone = push.subscribe("gone", 410);
    const auto broken = push.subscribe("broken", 500);
    for (const auto& subscription : {gone, broken})
        ASSERT_EQ(call("POST", "/api/app/push/subscribe", office,
                       {{"endpoint", subscription.endpoint},
                        {"p256dh", subscription.p256dh},
                        {"auth", subscription.auth}})
                      .status,
                  200);
    const auto key = call("GET", "/api/app/push/public-key", office).body["public_key"].get<std::string>();
    // An uncompressed P-256 point has 65 bytes, which gives 87 characters in base64url without
    // padding.
    EXPECT_EQ(key.size(), 87u);
    EXPECT_EQ(call("GET", "/api/app/push/public-key", guest).body["public_key"], key);

    auto claim = call("POST", "/api/app/rider-profile-claims", guest,
                      {{"rider_key", "license:444"}, {"requested_name", "Fekete Dóra"}});
    ASSERT_EQ(claim.status, 201);
    // Both office subscriptions are tried for the one claim, which makes two deliveries.
    push.wait_for(2);
    // The claim's decision goes to the claimant, who moved the broken endpoint to his own account.
    const auto moved =
        call("POST", "/api/app/push/subscribe", guest,
             {{"endpoint", broken.endpoint}, {"p256dh", broken.p256dh}, {"auth", broken.auth}});
    ASSERT_EQ(moved.status, 200) << moved.body << child->output();
    call("PATCH", "/api/app/rider-profile-claims/" + std::to_string(claim.body["id"].get<std::int64_t>()),
         office, {{"status", "rejected"}});
    // The third push is the decision. It goes to the endpoint that answered 500 before, which
    // shows that the failure did not remove it.
    push.wait_for(3);
    const auto deliveries = push.deliveries();
    // Exactly three: a fourth would mean that the 410 endpoint was tried again.
    ASSERT_EQ(deliveries.size(), 3u);
    EXPECT_EQ(json::parse(deliveries[0].plaintext)["body"], "Szabó Luca: Fekete Dóra · 444");
    EXPECT_EQ(deliveries[2].subscription, "broken");
    EXPECT_EQ(json::parse(deliveries[2].plaintext)["title"], "Lovasprofil-igénylés elutasítva");
    auto session = db->session();
    const auto left = select(session, "web_push_subscriptions", {}, {{"id"}});
    // One row is left, now under the guest's account: subscribing a known endpoint again moves the
    // row and adds no second one.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].text("endpoint"), broken.endpoint);
    EXPECT_EQ(left[0].integer("account_id"), guest_id);
    EXPECT_EQ(call("DELETE", "/api/app/push/subscribe?endpoint=" + broken.endpoint, guest).body["subscribed"],
              false);
}

// Runs every TEST_P above once per backend. Without an instantiation their bodies would not run.
INSTANTIATE_TEST_SUITE_P(Backends, PortalRequests, testing::Values("sqlite", "postgresql"), backend_name);

} // namespace
} // namespace vyx::web::test
