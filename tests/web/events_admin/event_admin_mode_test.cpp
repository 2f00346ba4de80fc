/*
 * Runs the event administration against real web processes, over HTTP, with SQLite and PostgreSQL
 * as storage. A test starts one or two hosts, sends requests as developer, organiser or desktop,
 * and checks the answers, partly against the database that it opens beside the running process.
 * Where the portal is involved, a loopback TLS fake is scripted and started first, because the
 * host gets its address and certificate at start. The cases inside a test share one host and its
 * data, so their order is part of what is tested.
 */
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/excel_fixtures.h"
#include "common/files.h"
#include "fake_portal.h"
#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "../web_database_fixture.h"
#include "web/platform/database.h"
#include "web/platform/record_store.h"

namespace vyx::web
{
namespace
{

using nlohmann::json;
using vyx::test::RealPublicWeb;

// The parameter is the database backend, handed on to each host that a test starts. The fixture
// itself starts nothing, because the tests need hosts with different settings.
class EventAdminMode : public testing::TestWithParam<std::string>
{
protected:
    // A skip raised in SetUp keeps the test body from running, so a machine without a PostgreSQL
    // URL still runs the SQLite half.
    void SetUp() override
    {
        if (GetParam() == "postgresql" && !test::postgres_url())
            GTEST_SKIP() << "VYX_TEST_POSTGRES_URL is not set";
    }

    // GoogleTest builds a new fixture object for each test, so directories are not shared between
    // tests. Hosts are locals of the test body and are therefore destroyed before this directory
    // is.
    vyx::test::TempDir dir;
};

// The owner is the organiser's licence id. A desktop of another licence is refused on an owned
// event, while an event without owner can be claimed by a desktop's upsert but not through its
// payment switch.
TEST_P(EventAdminMode, OrganiserDesktopsActOnlyOnTheirOwnEvents)
{
    RealPublicWeb web(dir.path() / "host", GetParam());
    const auto org1 = web.organiser_desktop("org-1");
    const auto org2 = web.organiser_desktop("org-2");
    // Two starting states: 555 belongs to org-1, while 556 is saved without an owner.
    ASSERT_EQ(web.admin("PUT", "/api/admin/live-events/555",
                        R"({"name":"Tavaszi Kupa","owner_license_id":"org-1"})")
                  .status,
              200);
    ASSERT_EQ(web.admin("PUT", "/api/admin/live-events/556", R"({"name":"Gazdátlan"})").status, 200);

    // The name differs from the one the developer saved, so the check at the end can tell that an
    // upsert really reached the stored event.
    const auto upsert = [](const std::string& id) {
        return json{{"id", id}, {"name", "Asztali " + id}, {"venue", "Kincsem"}}.dump();
    };
    // The rows run in order and depend on each other. For org-2 the switch of 556 answers 403 at
    // first, then its upsert takes the event over, after which org-1 gets 403 and the same switch
    // request answers 200.
    const struct
    {
        const char* name;
        // A reference, so the two header sets above must outlive the table.
        const http::Headers& desktop;
        std::string method;
        std::string path;
        std::string body;
        int status;
    } cases[] = {
        {"another organiser's upsert", org2, "PUT", "/api/admin/events/555", upsert("555"), 403},
        {"another organiser reads the switch", org2, "GET", "/api/admin/events/555/online-payments", "", 403},
        {"another organiser sets the switch", org2, "PUT", "/api/admin/events/555/online-payments",
         R"({"enabled":false})", 403},
        {"the owner's upsert", org1, "PUT", "/api/admin/events/555", upsert("555"), 200},
        {"the owner reads the switch", org1, "GET", "/api/admin/events/555/online-payments", "", 200},
        {"the owner sets the switch", org1, "PUT", "/api/admin/events/555/online-payments",
         R"({"enabled":false})", 200},
        {"the money switch of an event without owner", org2, "GET", "/api/admin/events/556/online-payments",
         "", 403},
        {"an upsert claims an event without owner", org2, "PUT", "/api/admin/events/556", upsert("556"), 200},
        {"which is then the claimer's", org1, "PUT", "/api/admin/events/556", upsert("556"), 403},
        {"with its money switch", org2, "GET", "/api/admin/events/556/online-payments", "", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = web.call(c.method, c.path, c.body, c.desktop);
        EXPECT_EQ(response.status, c.status) << response.body;
    }
    const auto events = json::parse(web.admin("GET", "/api/admin/live-events").body);
    ASSERT_EQ(events.size(), 2u);
    for (const auto& event : events) {
        // Both events end with an upserted name: 555 through org-1 and 556 through org-2. For 555
        // this gives "Asztali 555" in place of "Tavaszi Kupa".
        EXPECT_EQ(event["name"], "Asztali " + event["id"].get<std::string>());
        if (event["id"] == "555") {
            EXPECT_FALSE(event["online_payments_enabled"]);
            // The desktop's upsert carries no owner, and the event still belongs to org-1
            // afterwards.
            EXPECT_EQ(event["owner_customer"], "Klub org-1");
        }
    }
}

// A server desktop's local web imports from the TLS fake portal with the desktop program's importer
// and pushes the event to a public host, both real programs.
TEST_P(EventAdminMode, ChampionshipImportThroughTheDesktopImporter)
{
    // The fake has to run before either host is built, since both take its base URL and CA file as
    // settings.
    vyx::test::FakePortal portal;
    portal.start();
    // The tree nests event, day and competition. Competition 7 has two entries and 8 has none,
    // which is why the import below reports two competitions but one start list.
    portal.set_competition_tree(
        R"([{"data": "Tavaszi Kupa", "children": [{"data": "2026.05.09. Szombat", "attr": {"id": "day1"},
        "children": [{"data": "5.) 120 cm", "metadata": {"competitionId": 7, "entries": 2}},
                     {"data": "6.) 130 cm", "metadata": {"competitionId": 8, "entries": 0}}]}]}])");
    portal.set_event_info("<ul><li style=\"font-weight:bold;\">Kincsem Park</li></ul>");
    // The agenda request is made to fail on purpose: the import must still answer 200 without it.
    portal.set_mode("Event/AgendaPdf", vyx::test::FakePortal::Mode::error_empty);
    // Two riders with accented names, so the text is also checked on its way through workbook,
    // importer and database.
    excel::test::StartlistFixture fixture;
    using V = std::vector<excel::test::FixtureValue>;
    fixture.rows = {
        V{std::string("10:00"), 1.0, std::string("L-1001"), std::string("Kovács Ödön"), std::string("H-77"),
          std::string("Szellő"), std::string("Győri LK"), std::string(""), 0.0},
        V{std::string("10:02"), 2.0, std::string("L-2002"), std::string("Szűcs Erzsébet"),
          std::string("H-88"), std::string("Főnix"), std::string("Tatai LK"), std::string(""), 0.0}};
    excel::test::write_startlist_fixture(dir.path() / "fixture.xlsx", fixture);
    portal.set_file("EntryXls", common::read_file(dir.path() / "fixture.xlsx").value_or(""));

    // The host's own web import reads the same fake portal, never the real one.
    RealPublicWeb host(
        dir.path() / "host", GetParam(),
        {{"VYX_OFFICIAL_BASE_URL", portal.base_url()}, {"VYX_TLS_CA_FILE", portal.ca_file().string()}});
    // The desktop is registered on the public host first, because the local web needs its token to
    // push there.
    const auto desktop = host.organiser_desktop("org-1");
    // The second process plays the server desktop. It has its own directory and database, reads
    // the same fake portal, and pushes to the first host with org-1's desktop token.
    RealPublicWeb local(dir.path() / "local", GetParam(),
                        {{"VYX_LOCAL_WEB", "1"},
                         {"VYX_OFFICIAL_BASE_URL", portal.base_url()},
                         {"VYX_TLS_CA_FILE", portal.ca_file().string()},
                         {"VYX_CLOUD_SYNC_URL", host.base},
                         {"VYX_CLOUD_SYNC_TOKEN", host.token_of(desktop)}});

    // The local web's championship administration needs no sign-in from the desktop's own machine.
    const auto imported = local.call("POST", "/api/admin/championships/import-event/555");
    ASSERT_EQ(imported.status, 200) << imported.body << local.child->output();
    const auto result = json::parse(imported.body);
    EXPECT_EQ(result["source"], "federation-portal");
    // Counts the downloaded lists: competition 7 has entries and brings one, competition 8 brings
    // none.
    EXPECT_EQ(result["startlists"], 1);
    EXPECT_EQ(result["competitions"], 2);
    EXPECT_EQ(result["event"]["name"], "Tavaszi Kupa");
    EXPECT_EQ(result["event"]["venue"], "Kincsem Park");
    // The push stands or warns; it never undoes the import.
    EXPECT_EQ(result["public_sync"].get<bool>(), result["public_sync_warning"].get<std::string>().empty());
    // The fake collects the requests it refused; an empty list means that the importer's requests
    // were accepted as sent.
    EXPECT_EQ(portal.refusals(), std::vector<std::string>{});

    {
        // Both rows of the downloaded workbook, and the planning list of the class without entries.
        auto database = Database::open(local.database_url);
        // The enclosing block ends this session before the next request reaches the local web,
        // which works on the same database.
        auto session = database->session();
        const auto competitions = event_competitions(session, "555");
        ASSERT_EQ(competitions.size(), 2u);
        const auto entries = competition_entries(session, competitions[0].integer("id"));
        ASSERT_EQ(entries.size(), 2u);
        // The second entry is the second workbook row, start number 2, so the start order survived
        // the import.
        EXPECT_EQ(entries[1].text("rider_name"), "Szűcs Erzsébet");
        EXPECT_EQ(competitions[1].text("name"), "6.) 130 cm");
        EXPECT_TRUE(competition_entries(session, competitions[1].integer("id")).empty());
    }
    const auto local_events = json::parse(local.admin("GET", "/api/admin/live-events").body);
    ASSERT_EQ(local_events.size(), 1u);
    // The import leaves the local event hidden online, although its copy was pushed to the public
    // host.
    EXPECT_FALSE(local_events[0]["visible_online"]);
    const auto pushed = json::parse(host.admin("GET", "/api/admin/live-events").body);
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0]["name"], "Tavaszi Kupa");

    // The portal failing and nothing of 556 saved: both errors are named.
    portal.set_mode("", vyx::test::FakePortal::Mode::error_html);
    // Event 556 was not imported before, so the desktop has no saved data to fall back on when the
    // portal fails.
    const auto failed = local.call("POST", "/api/admin/championships/import-event/556");
    EXPECT_EQ(failed.status, 502);
    const auto detail = json::parse(failed.body)["detail"].get<std::string>();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The desktop importer's own error follows the prefix and is left open here.
    EXPECT_EQ(detail.rfind(
                  "A verseny sem a szövetségi portálról, sem a program helyi adataiból nem tölthető be: ", 0),
              0u)
        << detail;
    // The second half of the message comes from the web's own import, tried after the desktop's.
    // It names the portal by its host, without the port.
    EXPECT_NE(detail.find("; webes import: A 127.0.0.1 hibával válaszolt (HTTP 500)."), std::string::npos)
        << detail;

    // 555 was saved by the first import: the desktop's cached catalogue and workbooks stand in.
    const auto cached = local.call("POST", "/api/admin/championships/import-event/555");
    ASSERT_EQ(cached.status, 200) << cached.body;
    // The portal is still failing, so this 200 rests on saved data, and the source label tells the
    // caller so.
    EXPECT_EQ(json::parse(cached.body)["source"], "helyi programadatok");
    EXPECT_EQ(json::parse(cached.body)["startlists"], 1);

    // On a stand-alone host there is no desktop importer at all.
    const auto standalone = host.admin("POST", "/api/admin/championships/import-event/557");
    // The web's own import is no help either, since this host reads the same failing portal; hence
    // 502 and not 200.
    EXPECT_EQ(standalone.status, 502);
    EXPECT_NE(standalone.body.find("asztali portálimportja ezen a kiszolgálón nem érhető el"),
              std::string::npos);
}

// Saving a live WarmApp event fetches its official start lists after the answer, so that WarmApp's
// competitions can be matched before the worker's first cycle; other saves fetch nothing.
TEST_P(EventAdminMode, SavingALiveWarmAppEventFetchesItsOfficialStartLists)
{
    vyx::test::FakePortal portal;
    portal.start();
    // One competition with two entries is enough: its arrival in the database is the signal the
    // test waits for.
    portal.set_competition_tree(
        R"([{"data": "Tavaszi Kupa", "children": [{"data": "2026.05.09. Szombat", "attr": {"id": "day1"},
        "children": [{"data": "5.) 120 cm", "metadata": {"competitionId": 7, "entries": 2}}]}]}])");
    excel::test::StartlistFixture fixture;
    using V = std::vector<excel::test::FixtureValue>;
    fixture.rows = {
        V{std::string("10:00"), 1.0, std::string("L-1001"), std::string("Kovács Ödön"), std::string("H-77"),
          std::string("Szellő"), std::string("Győri LK"), std::string(""), 0.0},
        V{std::string("10:02"), 2.0, std::string("L-2002"), std::string("Szűcs Erzsébet"),
          std::string("H-88"), std::string("Főnix"), std::string("Tatai LK"), std::string(""), 0.0}};
    excel::test::write_startlist_fixture(dir.path() / "fixture.xlsx", fixture);
    portal.set_file("EntryXls", common::read_file(dir.path() / "fixture.xlsx").value_or(""));

    // The worker is off, so only the saves fetch; WarmApp itself is a closed loopback port.
    RealPublicWeb web(dir.path() / "web", GetParam(),
                      {{"VYX_OFFICIAL_BASE_URL", portal.base_url()},
                       {"VYX_TLS_CA_FILE", portal.ca_file().string()},
                       {"VYX_OFFICIAL_STARTLIST_FALLBACK", "0"},
                       {"VYX_WARMAPP_FIREBASE_URL", "http://127.0.0.1:9"}});
    // Varies the two conditions for a fetch, the live source and the live switch. The answer is
    // checked at once, while the fetch itself happens later.
    const auto save = [&](const std::string& id, const std::string& source, bool enabled) {
        const auto saved = web.admin(
            "PUT", "/api/admin/live-events/" + id,
            json{{"name", "Verseny " + id}, {"live_source", source}, {"live_enabled", enabled}}.dump());
        EXPECT_EQ(saved.status, 200) << saved.body;
    };
    // 555 has the right source but is switched off, and 556 is switched on but has the wrong
    // source. 557 meets both conditions and must be saved last, because the wait below takes its
    // lists as proof that the earlier saves are finished.
    save("555", "warmapp", false);
    save("556", "desktop", true);
    save("557", "warmapp", true);

    auto database = Database::open(web.database_url);
    std::vector<Record> competitions;
    // The work after the answer runs in order: once 557 has its lists, the saves before it are done.
    for (int i = 0; i < 1500 && competitions.empty() && web.child->running(); ++i) {
        // A new session in each round sees what the web process has committed since the last one.
        auto session = database->session();
        competitions = event_competitions(session, "557");
        if (competitions.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The wait is bounded by 1500 rounds of 20 ms, about 30 seconds plus query time, and ends
    // early if the process stops. In both cases the list is still empty here and the process
    // output is shown.
    ASSERT_EQ(competitions.size(), 1u) << web.child->output();
    auto session = database->session();
    // The portal's competitionId is kept as text in external_id.
    EXPECT_EQ(competitions[0].text("external_id"), "7");
    EXPECT_EQ(competition_entries(session, competitions[0].integer("id")).size(), 2u);
    EXPECT_TRUE(event_competitions(session, "555").empty());
    EXPECT_TRUE(event_competitions(session, "556").empty());
    // A single tree request, made for 557. The empty lists above would not show a fetch that was
    // tried for 555 or 556 and failed; this count does.
    EXPECT_EQ(portal.hits("Event/CompetitionTree"), 1);
    EXPECT_EQ(portal.refusals(), std::vector<std::string>{});
}

// An organiser signed in on the administration pages imports as its organiser: another organiser's
// event is refused before anything is fetched, an event without owner becomes its own, and so does a
// new one. The developer's import is bound by no owner.
TEST_P(EventAdminMode, AnOrganisersImportTakesItsOwnEventsOnly)
{
    vyx::test::FakePortal portal;
    portal.start();
    portal.set_competition_tree(
        R"([{"data": "Tavaszi Kupa", "children": [{"data": "2026.05.09. Szombat", "attr": {"id": "day1"},
        "children": [{"data": "5.) 120 cm", "metadata": {"competitionId": 7, "entries": 1}}]}]}])");
    excel::test::StartlistFixture fixture;
    using V = std::vector<excel::test::FixtureValue>;
    fixture.rows = {V{std::string("10:00"), 1.0, std::string("L-1001"), std::string("Kovács Ödön"),
                      std::string("H-77"), std::string("Szellő"), std::string("Győri LK"), std::string(""),
                      0.0}};
    excel::test::write_startlist_fixture(dir.path() / "fixture.xlsx", fixture);
    portal.set_file("EntryXls", common::read_file(dir.path() / "fixture.xlsx").value_or(""));
    RealPublicWeb web(dir.path() / "web", GetParam(),
                      {{"VYX_OFFICIAL_BASE_URL", portal.base_url()},
                       {"VYX_TLS_CA_FILE", portal.ca_file().string()},
                       {"VYX_OFFICIAL_STARTLIST_FALLBACK", "0"}});
    // The returned desktop headers are not needed here. The calls register the two organisers, one
    // of whom signs in on the pages below.
    web.organiser_desktop("A");
    web.organiser_desktop("B");
    // 555 belongs to B and 556 to nobody; 557 is left out, so the import has to create it.
    ASSERT_EQ(
        web.admin("PUT", "/api/admin/live-events/555", R"({"name":"B kupa","owner_license_id":"B"})").status,
        200);
    ASSERT_EQ(web.admin("PUT", "/api/admin/live-events/556", R"({"name":"Gazdátlan"})").status, 200);

    // The sign-in is sent as the browser form would send it, with the @ percent-encoded. Error
    // statuses must not throw, so that a failed sign-in reaches the assertion below.
    http::ClientRequest login;
    login.method = "POST";
    login.url = web.base + "/admin-login";
    login.body = "email=A%40klub.test&password=szervezo-jelszo";
    login.headers.set("Content-Type", "application/x-www-form-urlencoded");
    login.throw_on_error_status = false;
    const auto signed_in = web.client.send(login);
    ASSERT_EQ(signed_in.status, 303);
    http::Headers organiser;
    const auto cookie = signed_in.headers.value("Set-Cookie");
    // A Cookie header takes just the name and value: "a=b; Path=/" becomes "a=b". Without a
    // semicolon find gives npos and the whole value is kept.
    organiser.set("Cookie", cookie.substr(0, cookie.find(';')));

    auto database = Database::open(web.database_url);
    // Opens a session for each lookup and closes it on return, so it reads what the web process
    // has committed by then.
    const auto stored = [&](const std::string& id) {
        auto session = database->session();
        return find(session, "events", Value{id});
    };
    const struct
    {
        const char* what;
        std::string id;
        int status;
        std::string owner;
    } cases[] = {
        {"another organiser's event", "555", 403, "B"},
        {"an event without owner", "556", 200, "A"},
        {"a new event", "557", 200, "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto imported =
            web.call("POST", "/api/admin/championships/import-event/" + c.id, "", organiser);
        EXPECT_EQ(imported.status, c.status) << imported.body;
        const auto event = stored(c.id);
        // The event must exist in the refused case too, as B's untouched 555.
        ASSERT_TRUE(event);
        EXPECT_EQ(event->optional_text("owner_license_id").value_or(""), c.owner);
        auto session = database->session();
        // A successful import stores the tree's one competition; the refused one must leave none
        // behind.
        EXPECT_EQ(event_competitions(session, c.id).size(), c.status == 200 ? 1u : 0u);
    }
    EXPECT_EQ(stored("555")->text("name"), "B kupa");
    // Three imports but two tree requests, for 556 and 557: the refusal of 555 came before the
    // portal was asked.
    EXPECT_EQ(portal.hits("Event/CompetitionTree"), 2);

    const auto developer = web.admin("POST", "/api/admin/championships/import-event/555");
    EXPECT_EQ(developer.status, 200) << developer.body;
    // The developer's import goes through and still leaves B as the owner.
    EXPECT_EQ(stored("555")->optional_text("owner_license_id").value_or(""), "B");
}

// The parameter becomes part of the test name, where GoogleTest accepts letters, digits and
// underscores. SetUp compares it with "postgresql", so the spelling must match there.
INSTANTIATE_TEST_SUITE_P(Backends, EventAdminMode, testing::Values("sqlite", "postgresql"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace vyx::web
