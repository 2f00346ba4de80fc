/*
 * Drives the web program over HTTP while two fake portals stand in for the sites it fetches from,
 * and checks what reaches visitors and how often the portals are asked. The fixture starts the
 * fakes first, then hands their addresses and certificates to the program through its environment.
 * Tests write rows straight into the database, publish documents or pages on a fake, call a route
 * and compare both the answer and the fake's hit counts. Those counts add up over a whole test, so
 * the order of calls matters.
 */
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_portal.h"
#include "public_web_blackbox.h"
#include "tiny_pdf.h"

namespace vyx::web
{
namespace
{

namespace http = vyx::http;
using nlohmann::json;
using vyx::test::FakePortal;

// The public web with both portals (federation and youth) faked on loopback.
class OfficialDataBlackBox : public StartlistBlackBox
{
protected:
    // The order is fixed: the base SetUp calls extra_env and launches the program, so the fakes
    // must be running and the bundle complete before it.
    void SetUp() override
    {
        portal.start();
        youth.start();
        // One bundle trusts both fakes' test CAs.
        bundle = dir.path() / "portals-ca.pem";
        // The newline after each certificate file keeps the end marker of one PEM block and the
        // start marker of the next on separate lines, even if a file lacks a final line break.
        std::ofstream out(bundle, std::ios::binary);
        for (const auto* fake : {&portal, &youth})
            out << std::ifstream(fake->ca_file(), std::ios::binary).rdbuf() << "\n";
        // Closing flushes the bundle to disk. Without it the program could start and read a
        // partial file, because the stream would otherwise stay open until SetUp returns.
        out.close();
        StartlistBlackBox::SetUp();
    }

    // Overrides the hook that StartlistBlackBox::SetUp reads. Before this fixture's SetUp has
    // assigned the bundle, its path would be empty here.
    vyx::test::EnvChanges extra_env() override
    {
        return {{"VYX_OFFICIAL_BASE_URL", portal.base_url()},
                {"VYX_YOUTH_PORTAL_BASE_URL", youth.base_url()},
                {"VYX_TLS_CA_FILE", bundle.string()}};
    }

    void public_event(const std::string& id, const std::string& source = "dijugratas")
    {
        // make_event commits a hidden event in its own session. The row is then read back and
        // changed here, so the id must not exist yet.
        make_event(id);
        auto session = db();
        auto event = *find(session, "events", Value{id});
        event.set("is_public", Value{true}).set("event_source", source);
        update(session, event);
        session.commit();
    }

    // Returns the database id, which the routes take in their URL, not the external id that
    // appears in the portal's document path. An empty scheduled_at leaves the column unset; any
    // other text must be a time that parse_iso can read, since its result is dereferenced at once.
    std::int64_t add_competition(const std::string& event_id, const std::string& external_id,
                                 const std::string& scheduled_at)
    {
        auto session = db();
        Record competition("competitions");
        competition.set("event_id", event_id).set("external_id", external_id).set("name", "1.) 100 cm");
        if (!scheduled_at.empty())
            competition.set("scheduled_at", Value{*common::parse_iso(scheduled_at)});
        const auto id = insert(session, std::move(competition)).integer("id");
        session.commit();
        return id;
    }

    // GoogleTest builds a new fixture for each test, so both fakes start with no hits and the
    // exact counts below hold whatever ran before.
    FakePortal portal;
    FakePortal youth;
    std::filesystem::path bundle;
};

// The cache's 300 s time bucket now; a look that spans two buckets may fetch again.
std::int64_t bucket()
{
    // Whole-number division gives the bucket: second 599 falls in bucket 1 and second 600 in
    // bucket 2, so two looks one second apart can still land in different buckets.
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() /
           300;
}

std::string dated_map(const std::string& line)
{
    // Only the last text varies, so a case's outcome depends on how its date is written and not on
    // the rest of the sheet.
    return vyx::test::tiny_pdf({{"Pályarajz", "1.) 100 cm", line}});
}

// Each case publishes one document, asks whether the map is available, then asks to open it. The
// two answers must agree, and the fake's hit count shows whether the second came from the cache.
TEST_P(OfficialDataBlackBox, CourseMapsAreOfferedOnlyForTheEventsDate)
{
    public_event("880");
    public_event("881", "utanpotlas");
    const std::string path = "ShowJumping/Report/2025/0/880/reportp_880_";
    // The limit is 5 * 1024 * 1024 = 5242880 bytes. Padding a map that carries the right date to
    // 5242881 leaves size as the only ground for turning it down.
    std::string oversize = dated_map("2025. május 17.");
    oversize.resize(5242881, ' ');
    struct Case
    {
        const char* name;
        std::string event_id;
        std::string external_id;
        std::string scheduled_at;
        FakePortal* serving; // the portal that publishes the document, if any
        std::string document_path;
        std::string bytes;
        std::string content_type;
        bool available;
    };
    // Every case has its own external id and so its own document path. Reusing one would add to an
    // earlier case's hits and break the count of one. Unavailable cases mostly spoil a single
    // thing: \"171.\" must not be read as day 17, and the HTML case sends a good PDF under the
    // wrong content type. A PDF without any text is still offered, as it has no date to contradict
    // the event.
    const std::vector<Case> cases = {
        {"named month", "880", "11", "2025-05-17T08:00:00Z", &portal, path + "11_.pdf",
         dated_map("Budapest, 2025. május 17."), "application/pdf", true},
        {"dotted numbers", "880", "12", "2025-05-17T08:00:00Z", &portal, path + "12_.pdf",
         dated_map("Dátum: 2025.05.17"), "application/PDF", true},
        {"slashes", "880", "13", "2025-05-17T08:00:00Z", &portal, path + "13_.pdf", dated_map("2025/5/17"),
         "application/pdf", true},
        {"another year", "880", "14", "2025-05-17T08:00:00Z", &portal, path + "14_.pdf",
         dated_map("2024. május 17."), "application/pdf", false},
        {"another day", "880", "15", "2025-05-17T08:00:00Z", &portal, path + "15_.pdf",
         dated_map("2025. május 171."), "application/pdf", false},
        {"a drawing without text", "880", "16", "2025-05-17T08:00:00Z", &portal, path + "16_.pdf",
         vyx::test::tiny_pdf({{}}), "application/pdf", true},
        {"five MiB and one byte", "880", "17", "2025-05-17T08:00:00Z", &portal, path + "17_.pdf", oversize,
         "application/pdf", false},
        {"an HTML answer", "880", "18", "2025-05-17T08:00:00Z", &portal, path + "18_.pdf",
         dated_map("2025. május 17."), "text/html", false},
        {"not a PDF", "880", "19", "2025-05-17T08:00:00Z", &portal, path + "19_.pdf", "2025. május 17.",
         "application/pdf", false},
        {"nothing published", "880", "20", "2025-05-17T08:00:00Z", nullptr, path + "20_.pdf", "", "", false},
        {"youth portal", "881", "21", "2025-06-01T08:00:00Z", &youth,
         "Szlv/Report/2025/11/881/reportp_881_21_.pdf", dated_map("2025. június 1."), "application/pdf",
         true},
        {"external id not numeric", "880", "A22", "2025-05-17T08:00:00Z", &portal, path + "A22_.pdf",
         dated_map("2025. május 17."), "application/pdf", false},
        {"no date", "880", "23", "", &portal, "ShowJumping/Report/2026/0/880/reportp_880_23_.pdf",
         dated_map("2025. május 17."), "application/pdf", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The unpublished case has no serving portal, yet its path is still requested, so a
        // missing document counts as a fetch too.
        if (c.serving)
            c.serving->set_public_content(c.document_path, c.bytes, c.content_type);
        const auto id = std::to_string(add_competition(c.event_id, c.external_id, c.scheduled_at));
        // Taken before the first look, so that a bucket change at any moment during the two calls
        // shows up in the later comparison.
        const auto bucket_before = bucket();
        const auto answer = call("GET", "/api/competitions/" + id + "/course-map");
        ASSERT_EQ(answer.status, 200) << answer.body;
        // base_url has to end in a slash, because the path is appended without one.
        const auto expected_url = (c.serving ? c.serving->base_url() : portal.base_url()) +
                                  "Content/PublicContent/" + c.document_path;
        EXPECT_EQ(json::parse(answer.body), c.available ? json({{"available", true}, {"url", expected_url}})
                                                        : json({{"available", false}, {"url", nullptr}}));
        // For an unavailable map this route answers with an HTML page that leads back to the
        // programme, while an unknown or hidden competition gets JSON with a detail text, as
        // checked after the loop.
        const auto open = call("GET", "/api/competitions/" + id + "/course-map/open");
        if (c.available) {
            EXPECT_EQ(open.status, 302);
            EXPECT_EQ(open.headers.value("Location"), expected_url);
        } else {
            EXPECT_EQ(open.status, 404);
            EXPECT_NE(open.headers.value("Content-Type").find("text/html"), std::string::npos);
            EXPECT_NE(open.body.find("<title>Pályarajz nem érhető el</title>"), std::string::npos);
            EXPECT_NE(open.body.find("Vissza a versenyprogramhoz"), std::string::npos);
        }
        // The second look within the time bucket is answered from the cache; ids that are not
        // numeric and competitions without a date never reach the portal.
        const bool fetched = c.external_id.front() != 'A' && !c.scheduled_at.empty();
        // Adding the hits of both fakes spares the check from knowing which portal a case uses.
        // One hit means the second look was cached; two are accepted only when the bucket changed
        // in between.
        EXPECT_EQ(portal.hits("Content/PublicContent/" + c.document_path) +
                      youth.hits("Content/PublicContent/" + c.document_path),
                  fetched ? (bucket() == bucket_before ? 1 : 2) : 0);
        if (c.serving && fetched) {
            EXPECT_EQ(c.serving->last_header("Content/PublicContent/" + c.document_path, "User-Agent"),
                      "VYX-Kavro-Manager/0.17");
        }
    }
    EXPECT_TRUE(portal.refusals().empty());
    EXPECT_TRUE(youth.refusals().empty());

    make_event("882");
    // Event 882 stays hidden because make_event sets is_public to false. Its competition exists,
    // so the answer names the event as not found, whereas id 999999 names the competition.
    const auto hidden = std::to_string(add_competition("882", "30", "2025-05-17T08:00:00Z"));
    for (const auto* suffix : {"/course-map", "/course-map/open"}) {
        const auto missing = call("GET", std::string("/api/competitions/999999") + suffix);
        EXPECT_EQ(missing.status, 404);
        EXPECT_EQ(json::parse(missing.body)["detail"], "A versenyszám nem található");
        const auto not_public = call("GET", "/api/competitions/" + hidden + suffix);
        EXPECT_EQ(not_public.status, 404);
        EXPECT_EQ(json::parse(not_public.body)["detail"], "A verseny nem található");
    }
}

// The page mixes the forms the reader has to cope with: list items and table rows, decimal,
// hexadecimal and named entities, labels in capitals or with a colon, nested tags, and runs of
// blanks and line breaks. \"Sz&#xFC;let&#233;si  &#233;v\" has to be recognised as \"Születési
// év\", for example.
const char* const HORSE_PAGE = R"(<div class="modal-body"><ul>
<li><span class="lbl">Azonos&#237;t&#243;</span> HUN 123 </li>
<li><span> Sz&#xFC;let&#233;si  &#233;v </span><b>2015</b></li>
<li><span>M&#xe9;ret</span>168&nbsp;cm</li>
<li><span>SZIN/NEM</span>pej &amp; <i>kanca</i></li>
<li><span>Tenyésztő</span>Minta&#32;Kft.</li>
<li><span>Tulajdonos</span>
    Kiss   Anna </li>
</ul><table>
<tr><td>Apa:</td><td><a href="#">Cornet</a></td></tr>
<tr><td> ANYA </td><td>Lady &quot;L&quot;</td></tr>
<tr><td>Nagyapa</td><td>Quidam &#8211; de</td></tr>
</table></div>)";

TEST_P(OfficialDataBlackBox, AHorseProfileShowsThePortalsHorsePageOnce)
{
    // The horse number is stored with a leading blank, while the page is published under HU-123.
    // The profile and the portal request both depend on that blank being trimmed.
    public_event("890");
    portal.set_horse_page("HU-123", HORSE_PAGE);
    portal.set_mode("Competitors/HorseModal", FakePortal::Mode::normal);
    ASSERT_EQ(
        applied("890", json::array({package(
                           "41", json::array({row(1, "Kiss Anna", "Csillag", {{"horse_no", " HU-123"}}),
                                              row(2, "Nagy Béla", "Barna", {{"horse_no", "AB 12"}}),
                                              row(3, "Tóth Csilla", "Villám", {{"horse_no", "AB/12"}}),
                                              row(4, "Varga Dóra", "Délibáb", {{"horse_no", "X-9"}})}))})),
        1);
    // Names hold accented letters, so they are percent-encoded for the query. The status check is
    // an EXPECT because GoogleTest's ASSERT macros cannot be used in a function that returns a
    // value.
    const auto horse = [&](const std::string& name) {
        const auto answer = call("GET", "/api/events/890/entity-profile?entity_type=horse&value=" +
                                            http::percent_encode(name));
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parse(answer.body)["profile_details"];
    };
    // The chip is expected empty because the page has no such row: a missing field is an empty
    // string, not an absent key. These keys are used again below for horses without portal data.
    const json expected = {{"official_id", "HUN 123"},   {"chip", ""},
                           {"birth_year", "2015"},       {"size", "168 cm"},
                           {"color_sex", "pej & kanca"}, {"sire", "Cornet"},
                           {"dam", "Lady \"L\""},        {"damsire", "Quidam – de"},
                           {"breeder", "Minta Kft."},    {"owner", "Kiss Anna"}};
    // The count stays at 1 in both rounds: round 0 makes the request and round 1 must not add
    // another.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto details = horse("Csillag");
        EXPECT_EQ(details["horse_numbers"], json::array({"HU-123"}));
        for (const auto& [key, value] : expected.items())
            EXPECT_EQ(details[key], value) << key;
        // A second profile of the same horse makes no portal request.
        EXPECT_EQ(portal.hits("Competitors/HorseModal"), 1);
        EXPECT_EQ(portal.hits(""), 1);
    }
    EXPECT_EQ(portal.last_header("Competitors/HorseModal", "X-Requested-With"), "XMLHttpRequest");

    // A number with a blank or a slash is never sent; a failing portal leaves the keys empty and is
    // not asked again for the same number.
    portal.set_mode("Competitors/HorseModal", FakePortal::Mode::error_html);
    // Délibáb appears twice on purpose, since the repeat shows that a failed request is remembered
    // as well.
    for (const char* name : {"Barna", "Villám", "Délibáb", "Délibáb"}) {
        SCOPED_TRACE(name);
        const auto details = horse(name);
        for (const auto& [key, value] : expected.items())
            EXPECT_EQ(details[key], "") << key;
    }
    // Hits run on from the first part: one for HU-123 plus one for X-9 makes 2. \"AB 12\" and
    // \"AB/12\" add none.
    EXPECT_EQ(portal.hits("Competitors/HorseModal"), 2);
    // GoogleTest evaluates the streamed text only when the check fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(portal.refusals().empty()) << portal.refusals().front();
}

TEST_P(OfficialDataBlackBox, ARidersProfileShowsItsChampionshipRows)
{
    public_event("895");
    ASSERT_EQ(
        applied(
            "895",
            json::array({package(
                "51", json::array({row(1, "Kiss Anna", "Csillag",
                                       {{"license_no", "L-7"}, {"status", "finished"}, {"rank", 1}})}))})),
        1);
    {
        // The inner block ends this session after its commit and before the first profile request,
        // so the program sees the championship.
        auto session = db();
        // The entrants cover three situations: \" l-7 \" matches licence L-7 despite blanks and
        // case, the second has no licence and can be found by name alone, and the third belongs to
        // somebody else and must not show up in either profile.
        const json config = json::parse(R"({
            "rounds": [{"id": "main", "name": "Bajnokság",
                        "days": [{"id": "d1", "label": "Nap 1", "date": "2025-05-17", "event_id": "E9",
                                  "competitions": ["900"]}]}],
            "categories": [{"name": "Junior"}, {"name": "Felnőtt"}],
            "entrants": [
                {"id": "a", "license_no": " l-7 ", "rider_name": "Kiss Anna Mária", "horse_name": "Csillag",
                 "category": "Junior", "club": "Lovas SE"},
                {"id": "b", "license_no": "", "rider_name": "Csak Bajnok", "horse_name": "Hold",
                 "category": "Felnőtt", "club": "Bajnok Klub"},
                {"id": "c", "license_no": "L-8", "rider_name": "Más Valaki", "horse_name": "Szél",
                 "category": "Felnőtt"}]})");
        Record championship("championships");
        championship.set("id", "ob2025")
            .set("name", "Országos bajnokság")
            .set("status", "live")
            .set("is_public", Value{true})
            .set("config_json", config.dump())
            .set("display_json", "{}");
        insert(session, std::move(championship));
        session.commit();
    }
    const auto profile = [&](const std::string& name) {
        return call("GET",
                    "/api/events/895/entity-profile?entity_type=rider&value=" + http::percent_encode(name));
    };

    // Found by the licence under another written form of the name.
    const auto kiss = profile("Kiss Anna");
    ASSERT_EQ(kiss.status, 200) << kiss.body;
    const auto k = json::parse(kiss.body);
    // Exactly one row shows that L-8 was not mixed in. The size is asserted because the next line
    // takes element 0.
    ASSERT_EQ(k["championships"].size(), 1u);
    const auto& row_k = k["championships"][0];
    EXPECT_EQ(row_k["id"], "ob2025");
    EXPECT_EQ(row_k["name"], "Országos bajnokság");
    EXPECT_EQ(row_k["category"], "Junior");
    EXPECT_EQ(row_k["horse"], "Csillag");
    EXPECT_EQ(row_k["club"], "Lovas SE");
    // The configuration names no scoring, so this is the value used when none is given.
    EXPECT_EQ(row_k["scoring"], "faults_sum");
    for (const char* flag : {"complete", "category_complete", "eligible", "tie"})
        EXPECT_TRUE(row_k[flag].is_boolean()) << flag;
    EXPECT_EQ(k["entries"].size(), 1u);

    // A name known only from the standings: no entries, its rows, its club among the related ones.
    const auto only = profile("csak bajnok");
    ASSERT_EQ(only.status, 200) << only.body;
    const auto o = json::parse(only.body);
    EXPECT_EQ(o["entity"]["name"], "Csak Bajnok");
    EXPECT_TRUE(o["entries"].empty());
    ASSERT_EQ(o["championships"].size(), 1u);
    EXPECT_EQ(o["championships"][0]["category"], "Felnőtt");
    // The count of 1 comes from the championship row, as this rider has no entries that could
    // supply a club.
    EXPECT_EQ(o["related"]["clubs"], json::array({{{"name", "Bajnok Klub"}, {"count", 1}}}));
    EXPECT_EQ(o["summary"]["entries"], 0);

    EXPECT_EQ(profile("Senki Sem").status, 404);
}

// Runs each test of the fixture once per database. The backend name becomes the end of the test
// name, so it must stay free of characters GoogleTest does not allow there.
INSTANTIATE_TEST_SUITE_P(Backends, OfficialDataBlackBox, testing::Values("sqlite", "postgresql"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace vyx::web
