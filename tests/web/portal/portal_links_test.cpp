/*
 * Follows a rider link from suggestion or search, through the claim the office has to decide, to
 * the entries and billing it opens on the dashboard. PortalLinks seeds one competition whose
 * riders have similar names, differently spelled licences and, in one row, no licence, then starts
 * the program. The tests act as a guest and as an office account in turn, calling the link, claim
 * and dashboard endpoints. State builds up within a test, so the order of its calls matters.
 */
#include "portal_fixture.h"

namespace vyx::web::test
{
namespace
{

// Keeps the order of the list, so that a comparison also checks the sorting.
std::vector<std::string> keys_of(const json& list)
{
    std::vector<std::string> out;
    for (const auto& item : list)
        out.push_back(item["rider_key"].get<std::string>());
    return out;
}

// Riders spelled as the desktops and the payment rows spell them.
class PortalLinks : public PortalBlackBox
{
protected:
    void SetUp() override
    {
        PortalBlackBox::SetUp();
        if (IsSkipped())
            return;
        event("E1", "Tavaszi Kupa");
        competition_id = competition("E1", "11", "3. 110 cm", 2);
        // Case, missing accent and double space differ from the next row, and the licences "12345"
        // and "1234 5" have to count as one.
        entry(competition_id, 1, "SZABO  LUCA", "12345", "Csillag");
        entry(competition_id, 2, "Szabó Luca", "1234 5", "Csillag");
        // The same name under a neighbouring licence has to stay a rider of its own.
        entry(competition_id, 3, "Szabó Luca", "12346", "Villám");
        entry(competition_id, 4, "Luca Szabó", "222", "Szellő");
        entry(competition_id, 5, "Szabó Lucia", "333", "Pamacs");
        // With no licence there is no key to link, so this row may not appear as a suggestion.
        entry(competition_id, 6, "Szabó Luca", "", "Névtelen");
        entry(competition_id, 7, "Fekete Dóra", "444", "Bogár", 20000, 2);
        // The payment row counts as an appearance too: two entries and this invoice make three for
        // 12345.
        invoice("E1", "row-1", "SZABO LUCA", "12345", "Csillag",
                json::array({{{"label", "Startdíj: 3. 110 cm"}, {"amount", 5000}, {"kind", "start"}}}));
        ASSERT_NO_FATAL_FAILURE(start());
    }
    std::int64_t competition_id = 0;
};

TEST_P(PortalLinks, SuggestionsOfferPracticallyTheSameNameOncePerLicence)
{
    const auto [id, token] = account("Szabó Luca");
    const auto board = call("GET", "/api/app/dashboard", token);
    ASSERT_EQ(board.status, 200) << board.body;
    const auto keys = keys_of(board.body["rider_suggestions"]);
    // 12345 has three rows, so it leads, then by name; Szabó Lucia (95 %) and the row without licence are not
    // offered.
    EXPECT_EQ(keys, (std::vector<std::string>{"license:12345", "license:222", "license:12346"}));
    // Case, accents, spacing and word order cost nothing in the match, so the name with its words
    // swapped also reaches 100. It begins with L, which puts 222 before 12346 although its licence
    // is higher.
    for (const auto& suggestion : board.body["rider_suggestions"])
        EXPECT_EQ(suggestion["match_percent"], 100);
    EXPECT_EQ(board.body["rider_suggestions"][0]["appearances"], 3);
}

TEST_P(PortalLinks, ASuggestedLinkWaitsForTheOfficeAndCountsNowhereUntilApproved)
{
    const auto [guest_id, guest] = account("Szabó Luca");
    const auto [office_id, office] = account("Iroda", "operator");

    // One key twice: one link; both licences of the same name in one go.
    auto linked = call("POST", "/api/app/rider-links/group", guest,
                       {{"rider_keys", {"license:12345", "license:12346", "license:12345"}}});
    ASSERT_EQ(linked.status, 201) << linked.body;
    // Three keys were sent, but the repeated one makes no second link.
    ASSERT_EQ(linked.body["links"].size(), 2u);
    EXPECT_EQ(linked.body["links"][0]["rider_key"], "license:12345");
    EXPECT_EQ(linked.body["links"][0]["status"], "pending");
    EXPECT_EQ(linked.body["links"][1]["source"], "grouped_name_suggestion");

    // Pending: no starts, no money, no rider.
    auto board = call("GET", "/api/app/dashboard", guest);
    // The waiting links are left out of rider_links altogether and show up only as claims.
    EXPECT_TRUE(board.body["rider_links"].empty());
    EXPECT_TRUE(board.body["entries"].empty());
    EXPECT_TRUE(board.body["billing"]["events"].empty());
    EXPECT_EQ(board.body["account"]["profile_label"], "Regisztrált vendég");
    // The name 222 has is close enough to be suggested, but it was not in the group, so it is the
    // one key left.
    EXPECT_EQ(board.body["my_profile_claims"].size(), 2u);
    // Linked keys leave the suggestions but stay searchable.
    EXPECT_EQ(keys_of(board.body["rider_suggestions"]), std::vector<std::string>{"license:222"});
    // The query is the rider's name in percent-encoded UTF-8.
    EXPECT_FALSE(call("GET", "/api/app/rider-search?q=Szab%C3%B3%20Luca", guest).body["results"].empty());

    // Nor can a waiting link ask for changes to the rider's entries.
    auto session = db->session();
    // The stored spelling has no space, so this finds only the first of the licence's two entries.
    const auto entry_id =
        select(session, "entries", {{"license_no", Value{std::string("12345")}}}).front().integer("id");
    session.close();
    // The link id and the entry are both real and belong together, so only the pending status can
    // be the ground for the 403.
    const auto refused = call("POST", "/api/app/change-requests", guest,
                              {{"rider_link_id", linked.body["links"][0]["id"]},
                               {"action", "other"},
                               {"entry_id", entry_id},
                               {"note", "kérdés"}});
    EXPECT_EQ(refused.status, 403);

    // The office sees the claims and approves the first.
    auto queue = call("GET", "/api/app/dashboard", office);
    ASSERT_EQ(queue.body["pending_profile_claim_count"], 2);
    const auto& claims = queue.body["pending_profile_claims"];
    // The order of the claims is not relied on. If the key were missing, the id would stay 0 and
    // the status check after the PATCH would stop the test.
    std::int64_t claim_12345 = 0;
    for (const auto& claim : claims)
        if (claim["rider_key"] == "license:12345")
            claim_12345 = claim["id"].get<std::int64_t>();
    // The operator role is enough to decide a claim. The note is stored trimmed, and decided_by is
    // the display name of the office account.
    auto decided = call("PATCH", "/api/app/rider-profile-claims/" + std::to_string(claim_12345), office,
                        {{"status", "approved"}, {"admin_note", " rendben "}});
    ASSERT_EQ(decided.status, 200) << decided.body;
    EXPECT_EQ(decided.body["admin_note"], "rendben");
    EXPECT_EQ(decided.body["decided_by"], "Iroda");

    board = call("GET", "/api/app/dashboard", guest);
    // The group was asked for in one request but is decided claim by claim: 12346 is still pending
    // and stays out.
    ASSERT_EQ(board.body["rider_links"].size(), 1u);
    EXPECT_EQ(board.body["rider_links"][0]["status"], "active");
    // Approval also replaces the source, which was grouped_name_suggestion before.
    EXPECT_EQ(board.body["rider_links"][0]["source"], "approved_profile_claim");
    EXPECT_EQ(board.body["account"]["profile_label"], "Regisztrált lovas");
    EXPECT_EQ(board.body["entries"].size(), 2u); // both rows of licence 12345
    ASSERT_EQ(board.body["billing"]["events"].size(), 1u);
    // The 5000 comes from the payment row found by its licence, though its rider name is spelled
    // without the accent.
    EXPECT_EQ(board.body["billing"]["costs_huf"], 5000);
    EXPECT_EQ(board.body["billing"]["events"][0]["payable_huf"], 5000);
}

TEST_P(PortalLinks, LinkRefusals)
{
    const auto [id, token] = account("Szabó Luca");
    // The first case is a seeded rider whose name is only similar, the second a group with an
    // unknown licence. The third joins two valid suggestions whose names differ in word order:
    // enough to be offered, not to be grouped. The last key is malformed and is refused with 422
    // instead of 400.
    struct Case
    {
        const char* path;
        json body;
        int status;
        // Null means that only the status is checked.
        const char* detail;
    } cases[] = {
        {"/api/app/rider-links",
         {{"rider_key", "license:333"}},
         400,
         "Ez a lovas nem szerepel a profilodhoz tartozó javaslatok között."},
        {"/api/app/rider-links/group",
         {{"rider_keys", {"license:12346", "license:999"}}},
         400,
         "Az egyik igazolási szám már nem választható."},
        {"/api/app/rider-links/group",
         {{"rider_keys", {"license:12346", "license:222"}}},
         400,
         "Csak teljesen azonos nevű lovasok igazolási számai kapcsolhatók össze."},
        {"/api/app/rider-links", {{"rider_key", "x"}}, 422, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        const auto answer = call("POST", c.path, token, c.body);
        EXPECT_EQ(answer.status, c.status);
        if (c.detail) {
            EXPECT_EQ(answer.body["detail"], c.detail);
        }
    }
    // A failed group made no link.
    EXPECT_EQ(call("GET", "/api/app/dashboard", token).body["rider_suggestions"].size(), 3u);
    EXPECT_EQ(call("DELETE", "/api/app/rider-links/999", token).status, 404);
    EXPECT_EQ(call("GET", "/api/app/dashboard", "").status, 401);
}

TEST_P(PortalLinks, SearchFindsContainedNamesAndChecksTheLength)
{
    // The name resembles no seeded rider, which shows that the search does not depend on the
    // account's own name.
    const auto [id, token] = account("Valaki Más");
    auto found = call("GET", "/api/app/rider-search?q=Szab%C3%B3", token);
    ASSERT_EQ(found.status, 200);
    EXPECT_EQ(found.body["query"], "Szabó");
    // Results are counted by licence and not by row, so the two entries of 12345 give one.
    EXPECT_EQ(found.body["results"].size(), 4u); // 12345, 12346, 222 and Lucia; not Fekete Dóra
    // Two exclamation marks are long enough to pass the length check but match nothing, so the
    // answer is an empty list and no error.
    EXPECT_EQ(call("GET", "/api/app/rider-search?q=%21%21", token).body["results"], json::array());
    // The spaces are trimmed before counting, which leaves one character of the two needed.
    const auto short_query = call("GET", "/api/app/rider-search?q=%20a%20", token);
    EXPECT_EQ(short_query.status, 400);
    EXPECT_EQ(short_query.body["detail"], "A kereséshez legalább 2 karaktert írj be.");
}

TEST_P(PortalLinks, AClaimCanBeFiledAgainAfterARejectionNotWhilePending)
{
    const auto [guest_id, guest] = account("Kovács Anna");
    const auto [office_id, office] = account("Admin", "admin");
    // The requested rider need not resemble the account's name: a claim may name any seeded
    // licence, unlike a suggested link.
    const json claim{{"rider_key", "license:444"}, {"requested_name", "Fekete Dóra"}};
    auto first = call("POST", "/api/app/rider-profile-claims", guest, claim);
    ASSERT_EQ(first.status, 201) << first.body;
    EXPECT_EQ(first.body["rider_name"], "Fekete Dóra");
    auto again = call("POST", "/api/app/rider-profile-claims", guest, claim);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body["detail"], "Ehhez a lovashoz már van függő igénylésed.");
    const auto path = "/api/app/rider-profile-claims/" + std::to_string(first.body["id"].get<std::int64_t>());
    // The guest may not decide its own claim. The rejection that follows succeeds, so the refused
    // attempt has left the claim pending.
    EXPECT_EQ(call("PATCH", path, guest, {{"status", "approved"}}).status, 403);
    EXPECT_EQ(call("PATCH", path, office, {{"status", "rejected"}}).status, 200);
    // A decided claim is final and cannot be approved later; the way back is a new claim, which
    // the next call files with 201.
    EXPECT_EQ(call("PATCH", path, office, {{"status", "approved"}}).status, 409);
    EXPECT_EQ(call("POST", "/api/app/rider-profile-claims", guest, claim).status, 201);
    EXPECT_EQ(call("POST", "/api/app/rider-profile-claims", office, claim).body["detail"],
              "Versenyirodai fiókhoz nem igényelhető lovasprofil.");
    // A well-formed key that no seeded row has gives 404, not a claim waiting for the office.
    EXPECT_EQ(call("POST", "/api/app/rider-profile-claims", guest,
                   {{"rider_key", "license:000"}, {"requested_name", "Senki"}})
                  .status,
              404);
}

TEST_P(PortalLinks, ApprovedClaimShowsTheLinkedStartsByLicenceOnly)
{
    const auto [guest_id, guest] = account("Szabó Luca");
    const auto [office_id, office] = account("Admin", "admin");
    // The requested name is not the one the licence has in the entries, so a board filtered by
    // name would show other rows than the one expected below.
    auto claim = call("POST", "/api/app/rider-profile-claims", guest,
                      {{"rider_key", "license:444"}, {"requested_name", "Szabó Luca"}});
    ASSERT_EQ(claim.status, 201);
    // The answer is not checked here; without the approval the link would not be active and the
    // entry count below would fail.
    call("PATCH", "/api/app/rider-profile-claims/" + std::to_string(claim.body["id"].get<std::int64_t>()),
         office, {{"status", "approved"}});
    const auto board = call("GET", "/api/app/dashboard", guest);
    ASSERT_EQ(board.body["entries"].size(), 1u);
    EXPECT_EQ(board.body["entries"][0]["rider_name"], "Fekete Dóra");
    EXPECT_EQ(board.body["entries"][0]["prize_huf"], 20000);
    // No live state is seeded in this suite, so there is no position to count from and the value
    // is null, not 0.
    EXPECT_EQ(board.body["entries"][0]["starts_ahead"], nullptr);
    const auto& billing = board.body["billing"];
    ASSERT_EQ(billing["events"].size(), 1u);
    EXPECT_EQ(billing["prizes_huf"], 20000);
    EXPECT_EQ(billing["events"][0]["items"][0]["label"], "Pénznyeremény: 3. 110 cm (2. hely)");
    // Licence 444 has a prize but no payment row, so the event is listed for the prize alone and
    // the balance is 0 - 20000.
    EXPECT_EQ(billing["balance_huf"], -20000);
}

// Without the PostgreSQL address in the environment, the runs for that backend are reported as
// skipped and not as failed.
INSTANTIATE_TEST_SUITE_P(Backends, PortalLinks, testing::Values("sqlite", "postgresql"), backend_name);

} // namespace
} // namespace vyx::web::test
