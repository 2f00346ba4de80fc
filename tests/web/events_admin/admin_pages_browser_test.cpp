#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/crypto.h"
#include "../../support/chromium/headless_chromium.h"
#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "web/platform/database.h"
#include "web/platform/settings_store.h"

namespace vyx::web
{
namespace
{

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* DEVELOPER_EMAIL = "fejleszto@vyx.test";
constexpr const char* DEVELOPER_PASSWORD = "fejlesztoi-jelszo-1";

std::string quoted(const std::string& text)
{
    return json(text).dump();
}

json value_of(vyx::test::ChromiumTab& tab, const std::string& expression)
{
    return json::parse(tab.evaluate(expression));
}

// A fresh public web and browser; chromium itself crashing is retried once (named), a wrong result never.
void with_browser(
    const std::function<void(vyx::test::RealPublicWeb&, vyx::test::ChromiumTab&, const fs::path&)>& body,
    const vyx::test::EnvChanges& env = {})
{
    for (int attempt = 0;; ++attempt) {
        vyx::test::TempDir dir;
        vyx::test::RealPublicWeb web(dir.path() / "host", "sqlite", env);
        try {
            vyx::test::ChromiumTab tab((dir.path() / "chromium").string());
            body(web, tab, dir.path());
            EXPECT_EQ(tab.errors(), std::vector<std::string>{});
            return;
        } catch (const vyx::test::ChromiumCrashed& crash) {
            if (attempt > 0)
                throw std::runtime_error("chromium crashed twice: " + crash.what);
            std::fprintf(stderr, "chromium crashed (%s); trying once more\n", crash.what.c_str());
        }
    }
}

// Screenshots for a reviewer, written only when a folder is named.
void shots(vyx::test::ChromiumTab& tab, const std::string& name)
{
    const char* folder = std::getenv("VYX_PAGE_SHOTS_DIR");
    if (!folder || !*folder)
        return;
    tab.full_screenshot((fs::path(folder) / (name + "-desktop.png")).string(), 1280, 900);
    tab.full_screenshot((fs::path(folder) / (name + "-phone.png")).string(), 390, 844);
}

void place_setup_token(const vyx::test::RealPublicWeb& web, const std::string& token)
{
    auto db = Database::open(web.database_url);
    Session s = db->session();
    set_setting_text(s, "developer_setup_token_hash", common::sha256_hex(token));
    set_setting_text(s, "developer_setup_token_expires_at", "2099-01-01T00:00:00Z");
    s.commit();
}

void fill(vyx::test::ChromiumTab& tab, const std::string& selector, const std::string& value)
{
    value_of(tab, "document.querySelector(" + quoted(selector) + ").value = " + quoted(value));
}

std::string text_of(vyx::test::ChromiumTab& tab, const std::string& selector)
{
    return value_of(tab, "document.querySelector(" + quoted(selector) + ").textContent").get<std::string>();
}

std::string path_of(vyx::test::ChromiumTab& tab)
{
    return value_of(tab, "location.pathname + location.search").get<std::string>();
}

void setup_developer(vyx::test::RealPublicWeb& web, vyx::test::ChromiumTab& tab)
{
    place_setup_token(web, "egyszer-hasznalhato-token");
    tab.open(web.base + "/developer-account-setup?token=egyszer-hasznalhato-token");
    EXPECT_EQ(path_of(tab), "/developer-account-setup") << "the token leaves the address";
    fill(tab, "[name=email]", DEVELOPER_EMAIL);
    fill(tab, "[name=password]", DEVELOPER_PASSWORD);
    fill(tab, "[name=password_confirm]", DEVELOPER_PASSWORD);
    tab.evaluate_and_wait_load("document.querySelector('#setup-form button').click()");
    tab.wait_for("document.body.dataset.ready === '1'");
    EXPECT_EQ(path_of(tab), "/admin");
}

void sign_in(vyx::test::RealPublicWeb& web, vyx::test::ChromiumTab& tab, const std::string& email,
             const std::string& password)
{
    tab.open(web.base + "/admin-login");
    fill(tab, "#login-form [name=email]", email);
    fill(tab, "#login-form [name=password]", password);
    tab.evaluate_and_wait_load("document.querySelector('#login-form button').click()");
}

void no_storage_holds(vyx::test::ChromiumTab& tab, const std::string& secret)
{
    const auto stored =
        value_of(tab, "JSON.stringify([Object.entries(localStorage), Object.entries(sessionStorage), "
                      "location.href, document.cookie])")
            .get<std::string>();
    EXPECT_EQ(stored.find(secret), std::string::npos) << stored;
}

TEST(AdminPagesInChromium, DeveloperSetupAndSignInRoadsEndOnTheAdministration)
{
    with_browser([](vyx::test::RealPublicWeb& web, vyx::test::ChromiumTab& tab, const fs::path&) {
        tab.open(web.base + "/developer-account-setup");
        shots(tab, "developer-account-setup");
        setup_developer(web, tab);
        EXPECT_NE(text_of(tab, "#who").find(DEVELOPER_EMAIL), std::string::npos);
        no_storage_holds(tab, "egyszer-hasznalhato-token");

        // The same link again: the page says plainly that it was used.
        tab.open(web.base + "/developer-account-setup?token=egyszer-hasznalhato-token");
        fill(tab, "[name=email]", DEVELOPER_EMAIL);
        fill(tab, "[name=password]", DEVELOPER_PASSWORD);
        fill(tab, "[name=password_confirm]", DEVELOPER_PASSWORD);
        tab.evaluate_and_wait_load("document.querySelector('#setup-form button').click()");
        EXPECT_EQ(path_of(tab), "/developer-account-setup?error=token");
        EXPECT_NE(text_of(tab, "#message").find("már fel lett használva"), std::string::npos);

        const struct
        {
            std::string email;
            std::string password;
            std::string lands_on;
            std::string message;
        } cases[] = {
            {"  FEJLESZTO@vyx.test ", DEVELOPER_PASSWORD, "/admin", ""},
            {DEVELOPER_EMAIL, "rossz-jelszo-123", "/admin-login?error=1", "Hibás e-mail cím vagy jelszó"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.email + " / " + c.password);
            value_of(tab, "fetch('/admin-logout', {method: 'POST'}).then(() => true)");
            sign_in(web, tab, c.email, c.password);
            EXPECT_EQ(path_of(tab), c.lands_on);
            if (!c.message.empty()) {
                EXPECT_NE(text_of(tab, "#message").find(c.message), std::string::npos);
            }
        }
        shots(tab, "admin-login");

        // The access code road, wrong and right.
        for (const auto& [code, lands_on] :
             {std::pair<std::string, std::string>{"nem-ez", "/admin-login?developer-error=1"},
              {vyx::test::RealPublicWeb::ADMIN_TOKEN, "/admin"}}) {
            tab.open(web.base + "/admin-login");
            fill(tab, "[name=access_code]", code);
            tab.evaluate_and_wait_load("document.querySelector('#developer-form button').click()");
            EXPECT_EQ(path_of(tab), lands_on);
        }
        EXPECT_NE(value_of(tab, "document.body.innerText").get<std::string>().find("Fejlesztői"),
                  std::string::npos);
    });
}

TEST(AdminPagesInChromium, SettingsRefusalStaysBesideTheFieldsAndSecretsNeverComeBack)
{
    with_browser([](vyx::test::RealPublicWeb& web, vyx::test::ChromiumTab& tab, const fs::path&) {
        setup_developer(web, tab);
        // SSL and STARTTLS together: the route's text beside both fields, and nothing stored.
        value_of(tab, "document.querySelector('[name=smtp_host]').value = 'smtp.elutasitott.test';"
                      "document.querySelector('[name=smtp_ssl]').checked = true;"
                      "document.querySelector('[name=smtp_starttls]').checked = true;"
                      "document.getElementById('settings-save').click()");
        tab.wait_for("document.querySelector('[data-issue-for=smtp_ssl]').textContent !== ''");
        const std::string refusal = "Az SMTP SSL és STARTTLS egyszerre nem kapcsolható be.";
        EXPECT_EQ(text_of(tab, "[data-issue-for=smtp_ssl]"), refusal);
        EXPECT_EQ(text_of(tab, "[data-issue-for=smtp_starttls]"), refusal);
        shots(tab, "admin-settings-refused");
        auto stored = json::parse(web.admin("GET", "/api/admin/settings").body);
        EXPECT_NE(stored["smtp_host"], "smtp.elutasitott.test");

        const std::string secret = "nagyon-titkos-smtp-jelszo";
        value_of(tab, "document.querySelector('[name=smtp_starttls]').checked = false;"
                      "document.querySelector('[name=smtp_password]').value = " +
                          quoted(secret) + "; document.getElementById('settings-save').click()");
        tab.wait_for("document.getElementById('settings-message').classList.contains('ok')");
        stored = json::parse(web.admin("GET", "/api/admin/settings").body);
        EXPECT_EQ(stored["smtp_password_configured"], true);
        EXPECT_EQ(stored["smtp_host"], "smtp.elutasitott.test");

        tab.open(web.base + "/admin");
        tab.wait_for("document.body.dataset.ready === '1'");
        EXPECT_EQ(text_of(tab, "[data-secret-state=smtp_password]"), "(beállítva)");
        const auto page =
            value_of(tab, "document.documentElement.outerHTML + JSON.stringify([...document.querySelectorAll("
                          "'input,textarea')].map((i) => i.value))")
                .get<std::string>();
        EXPECT_EQ(page.find(secret), std::string::npos);
        for (const auto& body : tab.response_bodies())
            EXPECT_EQ(body.find(secret), std::string::npos) << body.substr(0, 200);
        no_storage_holds(tab, secret);
        shots(tab, "admin");
    });
}

TEST(AdminPagesInChromium, OrganiserSeesOnlyItsOwnEventsAndLogoLimitIsTold)
{
    with_browser([](vyx::test::RealPublicWeb& web, vyx::test::ChromiumTab& tab, const fs::path& dir) {
        web.organiser_desktop("klub-a");
        web.organiser_desktop("klub-b");
        for (const auto& [id, owner] :
             {std::pair<std::string, std::string>{"1001", "klub-a"}, {"1002", "klub-b"}}) {
            const auto saved =
                web.admin("PUT", "/api/admin/live-events/" + id,
                          json{{"name", "Verseny " + owner}, {"owner_license_id", owner}}.dump());
            ASSERT_EQ(saved.status, 200) << saved.body;
        }
        sign_in(web, tab, "klub-a@klub.test", "szervezo-jelszo");
        EXPECT_EQ(path_of(tab), "/admin-portal");
        tab.wait_for("document.body.dataset.ready === '1'");
        const auto listed = text_of(tab, "#event-list");
        EXPECT_NE(listed.find("Verseny klub-a"), std::string::npos);
        EXPECT_EQ(listed.find("Verseny klub-b"), std::string::npos);
        shots(tab, "admin-portal");

        // A logo over the limit is refused with the limit's own text (the logo is the developer's).
        setup_developer(web, tab);
        tab.open(web.base + "/admin-portal");
        tab.wait_for("document.body.dataset.ready === '1'");
        value_of(tab, "document.querySelector('#event-list button').click()");
        const auto big = dir / "nagy-logo.png";
        {
            std::ofstream out(big, std::ios::binary);
            out << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(5 * 1024 * 1024 + 10, 'x');
        }
        tab.set_file("#logo-file", big);
        value_of(tab, "document.getElementById('logo-upload').click()");
        tab.wait_for("document.getElementById('logo-message').textContent !== ''");
        EXPECT_EQ(text_of(tab, "#logo-message"), "A versenylogó legfeljebb 5 MB lehet.");
        shots(tab, "admin-portal-editor");
    });
}

// An organiser's session is offered only what its routes let it do: every control the portal shows
// works for it, and a refusal it can still meet (an import the portal cannot serve) is a sentence.
TEST(AdminPagesInChromium, OrganiserUsesEveryControlThePortalShowsIt)
{
    with_browser(
        [](vyx::test::RealPublicWeb& web, vyx::test::ChromiumTab& tab, const fs::path&) {
            web.organiser_desktop("klub-a");
            const auto saved =
                web.admin("PUT", "/api/admin/live-events/1001",
                          json{{"name", "Verseny klub-a"}, {"owner_license_id", "klub-a"}}.dump());
            ASSERT_EQ(saved.status, 200) << saved.body;
            sign_in(web, tab, "klub-a@klub.test", "szervezo-jelszo");
            tab.wait_for("document.body.dataset.ready === '1'");
            value_of(tab, "document.querySelector('#event-list button').click()");
            tab.wait_for("!document.getElementById('editor').hidden");
            const std::string offered =
                "[...document.querySelectorAll('button, input, select, a')].filter((c) => c.offsetParent "
                "!== null && !c.disabled).map((c) => c.id || c.textContent.trim())";
            EXPECT_EQ(value_of(tab, offered),
                      json::array({"Kilépés", "Szerkesztés", "editor-close", "import-run"}));
            EXPECT_NE(text_of(tab, "#payment-state").find("be van kapcsolva"), std::string::npos);
            shots(tab, "admin-portal-organiser");

            value_of(tab, "document.getElementById('import-run').click()");
            tab.wait_for("document.getElementById('import-message').textContent !== ''");
            EXPECT_EQ(text_of(tab, "#import-message").rfind("A verseny sem a szövetségi portálról", 0), 0u)
                << text_of(tab, "#import-message");
            value_of(tab, "document.getElementById('editor-close').click()");
            EXPECT_TRUE(value_of(tab, "document.getElementById('editor').hidden").get<bool>());
            for (const auto& body : tab.response_bodies()) {
                EXPECT_EQ(body.find("Érvénytelen fejlesztői admin jogosultság"), std::string::npos) << body;
                EXPECT_EQ(body.find("A webes szinkronizáláshoz"), std::string::npos) << body;
            }
            tab.evaluate_and_wait_load(
                "document.querySelector('form[action=\"/admin-logout\"] button').click()");
            EXPECT_EQ(path_of(tab), "/admin-login");
        },
        // The federation portal is a closed loopback port: the import fails, and says so.
        {{"VYX_OFFICIAL_BASE_URL", "https://127.0.0.1:9/"}});
}

TEST(AdminPagesInChromium, MarkupInReportsAndMessagesIsShownAsText)
{
    with_browser([](vyx::test::RealPublicWeb& web, vyx::test::ChromiumTab& tab, const fs::path&) {
        const auto desktop = web.organiser_desktop("klub-c");
        const std::string markup = "<img src=x onerror=\"document.title='betort'\"><b>vastag</b>";
        auto headers = desktop;
        headers.set("Content-Type", "application/json");
        const auto report = web.call("POST", "/api/admin/sync/crash-reports",
                                     json{{"report_id", "jelentes-0001"},
                                          {"occurred_at", "2026-12-01T10:00:00Z"},
                                          {"kind", "crash"},
                                          {"summary", markup},
                                          {"details", markup}}
                                         .dump(),
                                     headers);
        ASSERT_EQ(report.status, 200) << report.body;
        const auto message =
            web.call("POST", "/api/support/messages", json{{"message", markup}}.dump(), headers);
        ASSERT_EQ(message.status, 200) << message.body;

        setup_developer(web, tab);
        EXPECT_NE(text_of(tab, "#support-list").find(markup), std::string::npos);
        value_of(tab, "document.querySelector('#crash-list button').click()");
        tab.wait_for("document.querySelector('[data-crash-summary]') !== null");
        EXPECT_EQ(text_of(tab, "[data-crash-summary]"), markup);
        shots(tab, "admin-crash-and-support");
        EXPECT_EQ(value_of(tab, "document.querySelectorAll('main img, main b').length"), 0);
        EXPECT_NE(value_of(tab, "document.title"), "betort");
    });
}

TEST(AdminPagesInChromium, UploadedReleaseIsShownOnTheDownloadPage)
{
    with_browser([](vyx::test::RealPublicWeb& web, vyx::test::ChromiumTab& tab, const fs::path& dir) {
        tab.open(web.base + "/letoltes");
        tab.wait_for("document.body.dataset.ready === '1'");
        EXPECT_EQ(value_of(tab, "document.getElementById('none').hidden"), false);

        setup_developer(web, tab);
        const auto package = dir / "telepito.exe";
        // The channel refuses packages under 1 KB as broken.
        const std::string content = "MZ" + std::string(2048, 't');
        std::ofstream(package, std::ios::binary) << content;
        fill(tab, "#release-form [name=version]", "3.4.5");
        tab.set_file("#release-form [name=package]", package);
        value_of(tab, "document.querySelector('#release-form button').click()");
        tab.wait_for("document.getElementById('release-message').textContent !== ''");
        EXPECT_EQ(value_of(tab, "document.getElementById('release-message').className"), "msg ok")
            << text_of(tab, "#release-message");

        tab.open(web.base + "/letoltes");
        tab.wait_for("document.body.dataset.ready === '1'");
        EXPECT_EQ(text_of(tab, "#version"), "3.4.5");
        EXPECT_EQ(text_of(tab, "#sha256"), common::sha256_hex(content));
        shots(tab, "download");
    });
}

// Every remaining page loads without a console error and can be looked at.
TEST(AdminPagesInChromium, OtherPagesLoadCleanly)
{
    with_browser([](vyx::test::RealPublicWeb& web, vyx::test::ChromiumTab& tab, const fs::path&) {
        for (const char* page : {"info", "legal", "versenyiroda-fajlok"}) {
            SCOPED_TRACE(page);
            tab.open(web.base + "/" + page);
            tab.wait_for("document.readyState === 'complete'");
            EXPECT_FALSE(value_of(tab, "document.title").get<std::string>().empty());
            shots(tab, page);
        }
        setup_developer(web, tab);
        tab.open(web.base + "/admin-traffic");
        tab.wait_for("document.body.dataset.ready === '1'");
        EXPECT_NE(text_of(tab, "#summary").find("30 nap"), std::string::npos);
        shots(tab, "admin-traffic");
    });
}

} // namespace
} // namespace vyx::web
