// The account, championship operator and installable portal pages in Debian's headless chromium, against
// the real public web with a submission server fake for the confirmation mail.
#include <chrono>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "http/client.h"
#include "page_support.h"
#include "smtp/smtp_fake.h"

namespace vyx::web::test
{
namespace
{

using Json = nlohmann::json;

// The same constant goes into the web's environment in SetUp and into the X-Admin-Token header
// that admin() sends, so a change here keeps both sides equal.
constexpr const char* ADMIN_TOKEN = "portal-pages-admin-token-of-thirty-two-characters";

// Gives each test its own temporary folder, a fake mail server and a freshly started public web
// that mails through it. Tests prepare data over HTTP with admin(), then drive the pages inside
// in_chromium, where a page action is a script and a check compares the script's result. Results
// come back as JSON text: a string is compared with js("..."), a boolean or number with plain text
// such as "false" or "2".
class PortalPages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The mail fake starts first because its port and CA file are written into the environment
        // that the web process is started with.
        smtp = std::make_unique<vyx::test::SmtpFake>(dir.path() / "smtp");
        vyx::test::EnvChanges env{{"VYX_ADMIN_TOKEN", ADMIN_TOKEN},
                                  {"VYX_SMTP_HOST", "127.0.0.1"},
                                  {"VYX_SMTP_PORT", std::to_string(smtp->port())},
                                  {"VYX_SMTP_USERNAME", "mailer"},
                                  {"VYX_SMTP_PASSWORD", "mail-secret"},
                                  {"VYX_MAIL_FROM", "kavro@vyx.test"},
                                  {"VYX_TLS_CA_FILE", smtp->ca_file().string()}};
        // These entries are applied last, so a derived fixture can add a variable or replace one
        // of those above. They have to be filled in before SetUp runs, since the process gets its
        // environment once, at start.
        for (const auto& [name, value] : extra_env)
            env[name] = value;
        web = std::make_unique<vyx::test::RealPublicWeb>(dir.path(), "sqlite", env);
        child = web->child.get();
        base = web->base;
        // A web that failed to start ends the test here with its own output, instead of failing
        // later as a refused connection or a page that never becomes ready.
        ASSERT_TRUE(child->running()) << "the public web did not start:\n" << child->output();
    }

    // Sends one JSON request with the operator's token and hands back whatever the web answered.
    // Callers check the status themselves and usually print the body when it is not the expected
    // one.
    http::ClientResponse admin(const std::string& method, const std::string& path, const Json& body)
    {
        http::ClientRequest request;
        request.method = method;
        request.url = base + path;
        // A null body is sent as the text "null", which is what the GET call for the tie-breaks
        // does.
        request.body = body.dump();
        request.headers.set("Content-Type", "application/json");
        request.headers.set("X-Admin-Token", ADMIN_TOKEN);
        // With this off, an error status comes back as an ordinary response that a test can
        // compare and print, not as an exception.
        request.throw_on_error_status = false;
        return client.send(request);
    }

    // Both sizes of one page state.
    static void shoot_both(ChromiumTab& tab, const std::string& name)
    {
        // Screenshots are taken only when VYX_PAGE_SHOTS names a folder; unset or empty, the call
        // does nothing, so no check may depend on it. A name such as "account-login" gives
        // account-login-desktop.png and account-login-phone.png.
        if (const char* folder = std::getenv("VYX_PAGE_SHOTS"); folder && *folder) {
            tab.full_screenshot(std::string(folder) + "/" + name + "-desktop.png", 1280, 800);
            tab.full_screenshot(std::string(folder) + "/" + name + "-phone.png", 390, 844);
        }
    }

    // Sets a field of the page's first form by name.
    static std::string fill(const std::string& selector, const std::string& name, const std::string& value)
    {
        // The pieces go through js() so that quotes and markup in a value stay inside a script
        // string. The statement ends with a semicolon, which lets callers join several fills into
        // one script. A selector that matches nothing makes the script throw, as there is no form
        // to read elements from.
        return "document.querySelector(" + js(selector) + ").elements[" + js(name) +
               "].value = " + js(value) + ";";
    }

    // Left empty here. A derived fixture fills it in its constructor, which runs before SetUp.
    vyx::test::EnvChanges extra_env;
    // Members are destroyed in reverse order, so the web process goes first, then the mail fake,
    // and the folder they both work in goes last. Keep this order when adding a member that uses
    // the folder.
    vyx::test::TempDir dir;
    std::unique_ptr<vyx::test::SmtpFake> smtp;
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    // Borrowed from web, which owns the process; valid only while web is alive.
    vyx::test::ChildProcess* child = nullptr;
    std::string base;
    http::HttpClient client;
};

// A script expression, not an element: tests append a property such as .textContent or .hidden and
// the page looks the element up again on each evaluation.
constexpr const char* MESSAGE = "document.getElementById('message')";

// Follows one account from a refused registration through the mailed link to a login. The display
// name is markup all the way, and the mail address is typed with outer spaces and capitals, so
// later steps also show how both were stored.
TEST_F(PortalPages, RegistrationConfirmationAndLogin)
{
    in_chromium(dir, [&](ChromiumTab& tab) {
        tab.open(base + "/regisztracio", 1280, 800);
        shoot_both(tab, "account-register");
        const auto register_as = [&](const std::string& confirm) {
            tab.evaluate(
                fill("form", "display_name", MARKUP) + fill("form", "email", "  Kiss.Anna@Example.TEST ") +
                fill("form", "phone", "+36 30 123 4567") + fill("form", "password", "jelszo-hosszu") +
                fill("form", "password_confirm", confirm));
            // form.submit() skips the browser's own field validation and the page's submit
            // handlers, so the server has to judge the values. The wait is needed because the
            // checks that follow read the document the server answers with, not the form just
            // left.
            tab.evaluate_and_wait_load("document.querySelector('form').submit()");
        };
        // Each refusal comes back as a code that the page explains.
        register_as("masik-jelszo");
        EXPECT_EQ(tab.evaluate("location.search"), js("?error=confirm"));
        EXPECT_EQ(tab.evaluate(std::string(MESSAGE) + ".textContent"), js("A két jelszó nem egyezik."));
        EXPECT_EQ(tab.evaluate(std::string(MESSAGE) + ".hidden"), "false");
        shoot_both(tab, "account-register-error");

        register_as("jelszo-hosszu");
        EXPECT_EQ(tab.evaluate("location.pathname"), js("/regisztracio-elkuldve"));
        EXPECT_EQ(tab.evaluate("document.querySelector('h1').textContent"), js("Nézd meg a postafiókodat"));
        shoot_both(tab, "account-registration-sent");
        // The mail arrives on its own schedule after the page has answered. This must be an
        // ASSERT, since front() below needs at least one message.
        ASSERT_TRUE(smtp->wait_for(1));
        std::string link;
        // Only the plain text part is searched: the pattern takes everything up to the next white
        // space, which ends a link in plain text but would run on through a closing quote in HTML.
        for (const auto& part : vyx::test::mail_parts(smtp->messages().front().data))
            if (part.content_type().find("text/plain") != std::string::npos) {
                // The match refers into part.body, so the link is copied out of it while the part
                // is still there.
                std::smatch found;
                if (std::regex_search(part.body, found,
                                      std::regex("http://\\S+/fiok-megerosites\\?token=\\S+")))
                    link = found.str();
            }
        // Without a link the remaining steps would open an empty address and fail for an unrelated
        // reason.
        ASSERT_FALSE(link.empty());

        // Not confirmed yet: the login is refused without saying why.
        const auto login = [&](const std::string& email) {
            // Opening the page anew drops the query string of the previous attempt, so a later
            // check of location.search sees this attempt's result only.
            tab.open(base + "/belepes", 1280, 800);
            tab.evaluate(fill("form", "email", email) + fill("form", "password", "jelszo-hosszu"));
            tab.evaluate_and_wait_load("document.querySelector('form').submit()");
        };
        // The password is the right one, and the missing confirmation is the reason for the
        // refusal. The page's single message covers a wrong address, a wrong password and an
        // unconfirmed account alike, so it does not reveal that the account exists.
        login("kiss.anna@example.test");
        EXPECT_EQ(tab.evaluate("location.search"), js("?error=1"));
        EXPECT_EQ(tab.evaluate(std::string(MESSAGE) + ".className"), js("msg error"));
        EXPECT_EQ(tab.evaluate(std::string(MESSAGE) + ".textContent"),
                  js("Hibás e-mail-cím vagy jelszó, vagy a fiók még nincs megerősítve."));
        shoot_both(tab, "account-login-error");

        tab.open(link, 1280, 800);
        // The link ends on a page that carries the outcome in its query string. The message box
        // shows it with the "msg ok" class instead of the "msg error" seen above.
        EXPECT_EQ(tab.evaluate("location.search"), js("?verification=success"));
        EXPECT_EQ(tab.evaluate(std::string(MESSAGE) + ".className"), js("msg ok"));
        shoot_both(tab, "account-login-verified");
        // The link works once: the same address opened a second time reports an invalid
        // confirmation.
        tab.open(link, 1280, 800);
        EXPECT_EQ(tab.evaluate("location.search"), js("?verification=invalid"));

        // Another capitalisation signs in and lands in the rider portal; the name stays text.
        login("KISS.ANNA@example.test");
        EXPECT_EQ(tab.evaluate("location.pathname"), js("/fiokom"));
        // The request is made from inside the page, so it carries the session cookie the login has
        // just set. The address comes back in the normalised form although the login used
        // capitals, and the name comes back with its markup characters unchanged.
        EXPECT_EQ(tab.evaluate("fetch('/api/account/session').then(function (r) { return r.json(); })"
                               ".then(function (a) { return a.email + ' ' + a.display_name; })"),
                  js(std::string("kiss.anna@example.test ") + MARKUP));
        // No image but the site header's logo: the name was not taken as markup.
        EXPECT_EQ(tab.evaluate("Array.prototype.filter.call(document.images, function (i) {"
                               " return !i.closest('header.site'); }).length"),
                  "0");
        // Checked last so that it covers the script errors of every page opened in this test.
        EXPECT_EQ(tab.errors(), std::vector<std::string>{});
    });
}

// Goes from an installable page to a shown notification: wait for the worker, check the manifest,
// learn the worker's registration id from the browser, then deliver pushes to that id. Each step
// needs the one before it.
TEST_F(PortalPages, PortalInstallsAndTheWorkerShowsAPush)
{
    in_chromium(dir, [&](ChromiumTab& tab) {
        tab.open(base + "/belepes", 1280, 800);
        shoot_both(tab, "account-login");
        // ready resolves once the page has an active worker. Asking about installability earlier
        // could report a worker that is merely still starting.
        tab.wait_for("navigator.serviceWorker.ready.then(function (r) { return !!r.active; })");
        // The manifest, its icons and the worker make the page installable.
        const auto manifest = Json::parse(tab.command("Page.getAppManifest", "{}"));
        EXPECT_TRUE(manifest["errors"].empty()) << manifest.dump();
        const auto installable = Json::parse(tab.command("Page.getInstallabilityErrors", "{}"));
        EXPECT_TRUE(installable["installabilityErrors"].empty()) << installable.dump();

        // A worker may show a notification only with this permission, and a headless browser has
        // nobody to answer the prompt, so it is granted for the web's origin beforehand.
        tab.command("Browser.grantPermissions",
                    Json{{"permissions", {"notifications"}}, {"origin", base}}.dump(), true);
        // Enabling the domain starts the registration events that the loop below reads; the id in
        // them is the only handle a push can be addressed with.
        tab.command("ServiceWorker.enable", "{}");
        std::string registration;
        // Up to 1500 rounds with a pause of 20 ms each give the browser at least 30 seconds to
        // report the registration. The loop ends as soon as an id is known.
        for (int poll = 0; poll < 1500 && registration.empty(); ++poll) {
            for (const auto& text : tab.events("ServiceWorker.workerRegistrationUpdated")) {
                const auto update = Json::parse(text);
                // Only a live registration covering the whole site counts: its scope must be the
                // origin followed by a slash, and one marked as deleted is passed over. Missing
                // fields fall back to values that fail the scope test or pass the deletion test.
                for (const auto& item : update["registrations"])
                    if (item.value("scopeURL", "") == base + "/" && !item.value("isDeleted", false))
                        registration = item["registrationId"].get<std::string>();
            }
            // The pause runs in the page as a promise resolved by a timer; the third argument of
            // setTimeout is handed to done as its value.
            if (registration.empty())
                tab.evaluate("new Promise(function (done) { setTimeout(done, 20, 1); })");
        }
        // The title carries markup to show that a notification presents it as text. The tag names
        // the subject, and a later push with the same tag takes this one's place.
        const Json push = {{"title", std::string("Új módosítási kérelem – ") + MARKUP},
                           {"body", "Kiss Anna kérte a ló cseréjét."},
                           {"url", "/kezelo#change-requests"},
                           {"tag", "change-request-17"}};
        ASSERT_FALSE(registration.empty()) << "the worker's registration was never reported";
        // Chromium can drop a push delivered while it is still waking the worker; the same push again (same
        // tag) only replaces the notification, so it is sent again until one is shown.
        const auto deliver_until = [&](const Json& message, const std::string& condition) {
            for (int attempt = 0; attempt < 20; ++attempt) {
                // The message is JSON inside JSON: message.dump() turns it into text, and the
                // outer dump() escapes that text as the value of "data".
                tab.command("ServiceWorker.deliverPushMessage",
                            Json{{"origin", base}, {"registrationId", registration}, {"data", message.dump()}}
                                .dump());
                for (int poll = 0; poll < 50; ++poll) {
                    if (tab.evaluate(condition) == "true")
                        return true;
                    tab.evaluate("new Promise(function (done) { setTimeout(done, 20, 1); })");
                }
            }
            return false;
        };
        // An expression that yields the list of notifications now shown; each caller appends its
        // own .then to it.
        const std::string shown =
            "navigator.serviceWorker.ready.then(function (r) { return r.getNotifications(); })";
        ASSERT_TRUE(deliver_until(push, shown + ".then(function (list) { return list.length === 1; })"));
        // The script returns an array, so the expected value is built as an array and dumped to
        // the same compact text. Reading n.data.url shows that the worker keeps the target address
        // with the notification.
        EXPECT_EQ(tab.evaluate(shown +
                               ".then(function (list) { var n = list[0]; return [n.title, n.body, n.tag, "
                               "n.data.url]; })"),
                  Json::array({push["title"], push["body"], push["tag"], push["url"]}).dump());

        // A second push of the same subject replaces the first one.
        ASSERT_TRUE(deliver_until(
            Json{{"title", "Frissítve"}, {"body", "b"}, {"tag", "change-request-17"}},
            shown + ".then(function (list) { return list.length === 1 && list[0].title === 'Frissítve'; })"));

        // Account answers read through the worker never land in its cache.
        tab.evaluate("fetch('/api/account/session').then(function (r) { return r.status; })");
        // Both requests are awaited before the caches are read. One is for account data and one
        // for a public file, so the worker has handled each kind by then.
        tab.evaluate("fetch('/manifest.webmanifest').then(function (r) { return r.status; })");
        // Lists the requests stored in each cache, flattens the lists into one and counts the
        // addresses under /api/. Two caches holding [a, b] and [c] become [a, b, c] before the
        // filter is applied.
        EXPECT_EQ(
            tab.evaluate("caches.keys().then(function (names) { return Promise.all(names.map(function (n) {"
                         " return caches.open(n).then(function (c) { return c.keys(); }); })); })"
                         ".then(function (lists) { return [].concat.apply([], lists).filter(function (q) {"
                         " return q.url.indexOf('/api/') >= 0; }).length; })"),
            "0");
        EXPECT_EQ(tab.errors(), std::vector<std::string>{});
    });
}

// Adds a championship event to the portal fixture. The extra variable is set in the constructor
// because SetUp has already started the web by the time a test body runs. Tests call seed()
// themselves, before they open a page.
class ChampionshipPages : public PortalPages
{
protected:
    // The operator pages run on the venue's own local web, where a loopback caller is the operator.
    ChampionshipPages() { extra_env["VYX_LOCAL_WEB"] = "true"; }

    // Event 950: Saturday's class with two pairs tied for first place, and Sunday's two-round final.
    // "ob" counts Saturday alone (its podium tie needs a jump-off); "vob" also waits for Sunday.
    void seed()
    {
        // The event must exist before start lists are uploaded to it, and the start lists before
        // the championships that refer to their competitions.
        ASSERT_EQ(admin("PUT", "/api/admin/live-events/950", {{"name", "Junior OB"}, {"live_enabled", true}})
                      .status,
                  200);
        // Faults of 0, 0 and 4 with the same 60 seconds for each pair leave the first two level on
        // both counts, so only a jump-off can separate them.
        const std::vector<std::tuple<std::string, std::string, double>> pairs = {
            {"Kiss Anna", "Aranyló", 0.0}, {MARKUP, "Barna", 0.0}, {"Tóth Csilla", "Csillag", 4.0}};
        Json day1 = Json::array(), waiting = Json::array(), entrants = Json::array();
        // Builds the three lists from the same pairs so that names and categories agree
        // everywhere; riders and horses are matched by these values.
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const auto& [rider, horse, faults] = pairs[i];
            const Json row = {
                {"start_order", i + 1}, {"rider_name", rider}, {"horse_name", horse}, {"category", "Junior"}};
            // A copy gets the result, while the plain row goes into Sunday's list without status
            // or faults. Sunday therefore starts with no results at all.
            Json finished = row;
            finished.update({{"status", "finished"}, {"faults", faults}, {"time_seconds", 60}});
            day1.push_back(finished);
            waiting.push_back(row);
            // The entrant ids follow the index: "a", "b" and "c".
            entrants.push_back({{"id", std::string(1, static_cast<char>('a' + i))},
                                {"rider_name", rider},
                                {"horse_name", horse},
                                {"category", "Junior"}});
        }
        // Saturday is uploaded as complete. Sunday carries no such flag, and its two_round mode
        // makes it a competition with a second round.
        const auto uploaded = admin("PUT", "/api/admin/events/950/startlists",
                                    Json::array({{{"competition_external_id", "1"},
                                                  {"competition", "1.) Szombat"},
                                                  {"day", "2026-05-02"},
                                                  {"results_complete", true},
                                                  {"startlist", day1}},
                                                 {{"competition_external_id", "2"},
                                                  {"competition", "2.) Junior OB döntő"},
                                                  {"day", "2026-05-03"},
                                                  {"result_mode", "two_round"},
                                                  {"startlist", waiting}}}));
        ASSERT_EQ(uploaded.status, 200) << uploaded.body;
        const Json saturday = {{"id", "d1"},
                               {"label", "Szombat"},
                               {"date", "2026-05-02"},
                               {"event_id", "950"},
                               {"competitions", {"1"}}};
        const Json sunday = {{"id", "d2"},        {"label", "Vasárnap"}, {"date", "2026-05-03"},
                             {"event_id", "950"}, {"final", true},       {"competitions", {"2"}}};
        const auto save = [&](const std::string& id, const std::string& name, const Json& days) {
            // Json::array is spelled out because a bare brace list of pairs led by a string would
            // be read as an object; here each list holds one object and has to stay a list.
            const Json config = {
                {"rounds", Json::array({{{"id", "main"}, {"name", "Bajnokság"}, {"days", days}}})},
                {"categories", Json::array({{{"name", "Junior"}, {"tie_break", "jump_off_podium"}}})},
                {"entrants", entrants}};
            const auto saved =
                admin("PUT", "/api/admin/championships/" + id,
                      {{"name", name}, {"status", "live"}, {"is_public", true}, {"config", config}});
            ASSERT_EQ(saved.status, 200) << saved.body;
        };
        save("ob", "Junior OB", Json::array({saturday}));
        save("vob", "Vasárnapi OB", Json::array({saturday, sunday}));
        // Pages and routes address a competition by the web's own number, not by the uploaded id
        // "2", so that number is looked up once the upload is stored.
        for (const auto& competition : Json::parse(client.get(base + "/api/events/950/competitions").body))
            if (competition["external_id"] == "2")
                final_id = std::to_string(competition["id"].get<std::int64_t>());
        ASSERT_FALSE(final_id.empty());
    }

    // Empty until seed() has run; then the web's number of Sunday's competition, as text for use
    // in addresses.
    std::string final_id;
};

// Plays two operators against one record. The version held by the page decides whether its save is
// accepted, and it goes from 1 to 2 through the other client and to 3 through the page.
TEST_F(ChampionshipPages, AdministrationCreatesAJumpOffAndAStaleSaveReloadsTheRecord)
{
    seed();
    in_chromium(dir, [&](ChromiumTab& tab) {
        tab.open(base + "/championship-admin?id=ob", 1280, 800);
        // The page fills itself by script after it has loaded, so the test waits for the page's
        // own mark before counting rows.
        tab.wait_for("document.body.dataset.ready === '1'");
        EXPECT_EQ(tab.evaluate("document.querySelectorAll('#championship-list tbody tr').length"), "2");
        EXPECT_EQ(
            tab.evaluate("document.getElementById('standings').textContent.indexOf(" + js(MARKUP) + ") >= 0"),
            "true");
        // This page is expected to have no image at all, not even a logo, so the rider name
        // inserted as HTML would show up here.
        EXPECT_EQ(tab.evaluate("document.images.length"), "0");
        shoot_both(tab, "championship-admin");

        // The page's create form makes the jump-off of the two tied pairs.
        tab.evaluate(fill("#tie-break-create", "category", "Junior") +
                     "document.querySelector('#tie-break-create').requestSubmit()");
        // The form is sent with requestSubmit(), which does run the page's submit handler, so the
        // new record appears in the same document and is waited for instead of a page load.
        tab.wait_for("document.querySelectorAll('.tie-break').length === 1");
        EXPECT_EQ(tab.evaluate("document.querySelectorAll('.tie-break tbody tr').length"), "2");
        EXPECT_EQ(tab.evaluate("document.querySelector('.tie-break').dataset.version"), js("1"));
        // The result is JSON text with quotes around it; parsing gives the bare id that goes into
        // the address below.
        const auto id =
            Json::parse(tab.evaluate("document.querySelector('.tie-break').dataset.id")).get<std::string>();

        // Another client saves first; the page's save from version 1 is refused and the record reloaded.
        auto record = Json::parse(admin("GET", "/api/admin/championships/ob/tie-breaks", nullptr).body)[0];
        // The entries are rebuilt from the key, the start order and the names only, with no
        // results. The changed rider name and the new title tell this save apart from the page's.
        Json entries = Json::array();
        for (const auto& entry : record["entries"])
            entries.push_back({{"entrant_key", entry["entrant_key"]},
                               {"start_order", entry["start_order"]},
                               {"rider_name", entry["rider_name"].get<std::string>() + " (másik gép)"},
                               {"horse_name", entry["horse_name"]}});
        const auto other =
            admin("PUT", "/api/admin/championships/ob/tie-breaks/" + id,
                  {{"version", 1}, {"title", "Másik gép címe"}, {"status", "ready"}, {"entries", entries}});
        ASSERT_EQ(other.status, 200) << other.body;
        tab.evaluate("document.querySelector('.tie-break [data-field=faults]').value = '4';"
                     "document.querySelector('.tie-break .save-tie-break').click()");
        // Version 2 can only reach the page through a reload, so this also waits until the refused
        // save has been dealt with.
        tab.wait_for("document.querySelector('.tie-break').dataset.version === '2'");
        const std::string box = "document.querySelector('.tie-break .msg')";
        // Only the first line is compared; it names the version that the server holds now.
        EXPECT_EQ(tab.evaluate(box + ".textContent.split('\\n')[0]"),
                  js("Az összevetés közben megváltozott (aktuális verzió: 2)"));
        EXPECT_EQ(tab.evaluate(box + ".className"), js("msg error"));
        EXPECT_EQ(tab.evaluate("document.querySelector('.tie-break [data-field=title]').value"),
                  js("Másik gép címe"));
        // The 4 typed before the refused save is gone: the reload shows the stored record, which
        // has no faults yet.
        EXPECT_EQ(tab.evaluate("document.querySelector('.tie-break [data-field=faults]').value"), js(""));
        shoot_both(tab, "championship-admin-stale-jump-off");

        // Saved again from the reloaded record, the results go through and are ranked.
        tab.evaluate("(function () { var rows = document.querySelectorAll('.tie-break tbody tr');"
                     " [[0, 35.5], [4, 33.1]].forEach(function (r, i) {"
                     " rows[i].querySelector('[data-field=status]').value = 'finished';"
                     " rows[i].querySelector('[data-field=faults]').value = String(r[0]);"
                     " rows[i].querySelector('[data-field=time_seconds]').value = String(r[1]); });"
                     " document.querySelector('.tie-break [data-field=status]').value = 'finished';"
                     " document.querySelector('.tie-break .save-tie-break').click(); })()");
        tab.wait_for("document.querySelector('.tie-break').dataset.version === '3'");
        EXPECT_EQ(tab.evaluate(box + ".textContent"), js("Mentve."));
        // The last cell of each row is the rank. The first pair has 0 faults in 35.5 seconds and
        // the second 4 faults in 33.1, so the slower round without faults wins.
        EXPECT_EQ(tab.evaluate("Array.prototype.map.call(document.querySelectorAll('.tie-break tbody tr'),"
                               " function (r) { return r.lastChild.textContent; })"),
                  R"(["1","2"])");
        shoot_both(tab, "championship-admin-jump-off-saved");
        EXPECT_EQ(tab.errors(), std::vector<std::string>{});
    });
}

// Uses both championships at once: one still open on Sunday accepts a withdrawal, the other
// already has its results and refuses. The start list page is then compared with what its route
// answers.
TEST_F(ChampionshipPages, FinalDayControlWithdrawsAndTheStartListShowsTheRound)
{
    seed();
    in_chromium(dir, [&](ChromiumTab& tab) {
        tab.open(base + "/vasarnapi-bajnoksag-kezeles-2026", 1280, 800);
        // The page counts its loads in this value, so 1 means the first data is in place and a
        // later 2 means it has read the data again after a change.
        tab.wait_for("document.body.dataset.loads === '1'");
        EXPECT_EQ(tab.evaluate("document.getElementById('page-message').textContent"), js(""));
        // Each of the two championships has the single category Junior, which makes two cards.
        EXPECT_EQ(tab.evaluate("document.querySelectorAll('.final-category').length"), "2");
        EXPECT_EQ(tab.evaluate("document.querySelectorAll('.second-round').length >= 1"), "true");
        shoot_both(tab, "championship-sunday-control");

        // Returns an expression, not a found element, because the cards may be drawn again after a
        // reload. The heading must begin with the championship's name; a match further inside does
        // not count.
        const auto card = [](const std::string& championship) {
            return "Array.prototype.filter.call(document.querySelectorAll('.final-category'), function (c) {"
                   " return c.querySelector('h3').textContent.indexOf(" +
                   js(championship) + ") === 0; })[0]";
        };
        // Sunday has no result yet: the withdrawal is stored and shown.
        tab.evaluate(card("Vasárnapi OB") + ".querySelector('tbody tr button').click()");
        // Waits for either outcome. If the withdrawal is refused, the next check fails at once and
        // prints the message, where waiting for the reload alone would run into the time limit.
        tab.wait_for("document.body.dataset.loads === '2' || " + card("Vasárnapi OB") +
                     ".querySelector('.msg').textContent !== ''");
        ASSERT_EQ(tab.evaluate(card("Vasárnapi OB") + ".querySelector('.msg').textContent"), js(""));
        EXPECT_EQ(tab.evaluate(card("Vasárnapi OB") + ".querySelector('.withdrawn').textContent"),
                  js("visszalépett"));
        shoot_both(tab, "championship-sunday-control-withdrawn");
        // Where the final result exists already, the server's refusal is shown in that card.
        tab.evaluate(card("Junior OB") + ".querySelector('tbody tr button').click()");
        // "Junior OB" counts Saturday alone, and each pair has finished there, so the refusal is
        // certain and no second load is waited for.
        tab.wait_for(card("Junior OB") + ".querySelector('.msg').textContent !== ''");
        EXPECT_EQ(tab.evaluate(card("Junior OB") + ".querySelector('.msg').textContent"),
                  js("Visszalépés csak nem létező eredménynél adható meg"));
        shoot_both(tab, "championship-sunday-control-refused");

        // The route is read after the withdrawal, so the expected rows already reflect it.
        const auto view =
            Json::parse(client.get(base + "/api/competitions/" + final_id + "/second-round-startlist").body);
        tab.open(base + "/vasarnapi-bajnoksag-startlista-2026?competition_id=" + final_id, 1280, 800);
        tab.wait_for("document.body.dataset.ready === '1'");
        EXPECT_EQ(tab.evaluate("document.querySelectorAll('#categories tbody tr').length"),
                  std::to_string(view["rows"].size()));
        for (const auto& row : view["rows"])
            EXPECT_EQ(tab.evaluate("document.getElementById('categories').textContent.indexOf(" +
                                   js(row["rider_name"].get<std::string>()) + ") >= 0"),
                      "true");
        // One image is expected here, against none on the administration page; a name taken as
        // markup would add another.
        EXPECT_EQ(tab.evaluate("document.images.length"), "1");
        shoot_both(tab, "championship-sunday-startlist");
        // No competition has this number. The page must still reach its ready state and explain
        // the miss in its message, not stay on loading.
        tab.open(base + "/vasarnapi-bajnoksag-startlista-2026?competition_id=987654", 1280, 800);
        tab.wait_for("document.body.dataset.ready === '1'");
        EXPECT_EQ(tab.evaluate("document.getElementById('message').textContent"),
                  js("A versenyszám nem található"));
        shoot_both(tab, "championship-sunday-startlist-missing");
        EXPECT_EQ(tab.errors(), std::vector<std::string>{});
    });
}

} // namespace
} // namespace vyx::web::test
