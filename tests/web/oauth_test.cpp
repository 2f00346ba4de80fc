/*
 * Plays whole Google and Facebook sign-ins through the web service's own routes, with two provider
 * fakes at the other end. The fixture points the settings at the fakes and acts as the browser:
 * start() fetches the redirect to the provider, consent() follows it and gives back the callback
 * target, and sending that target finishes the sign-in. The state cookie is kept in the fixture
 * between these steps, so the order of starts and callbacks matters. Results are read from the
 * Location of the last redirect and then checked against the account and identity rows.
 */
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "access_fixture.h"
#include "http/client.h"
#include "oauth/oauth_fakes.h"
#include "web/accounts/oauth.h"
#include "web/accounts/user_accounts.h"
#include "web/platform/password_hash.h"
#include "web/platform/record_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/tables.h"

namespace vyx::web
{
namespace
{

namespace http = vyx::http;
using namespace std::chrono_literals;
using nlohmann::json;
using Provider = vyx::test::OAuthProviderFake;

// The origin in front of the callback path in redirect_uri. consent() cuts it off by length, so it
// carries no slash at its end.
constexpr const char* BASE = "https://kavro.example.hu";

// Requests to the service go through AccessTest, requests to a provider through the browser
// client; the settings prepared here tie the two sides together.
class SocialSignIn : public test::AccessTest
{
protected:
    void SetUp() override
    {
        AccessTest::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check the rest
        // would still run.
        if (IsSkipped())
            return;
        // The same id and secret pairs go into the settings below; fake and service have to agree
        // on them.
        google = std::make_unique<Provider>(Provider::Kind::google, "google-client", "google-secret");
        facebook = std::make_unique<Provider>(Provider::Kind::facebook, "fb-client", "fb-secret");
        // Each fake has its own test CA; the web trusts both through one bundle.
        bundle = dir.path() / "providers-ca.pem";
        std::ofstream out(bundle);
        for (const auto* fake : {google.get(), facebook.get()}) {
            std::ifstream in(fake->ca_file());
            // The newline keeps the END line of one certificate and the BEGIN line of the next
            // apart, even if a CA file does not end in one.
            out << in.rdbuf() << "\n";
        }
        // Closed by hand so that the whole bundle is on disk before the client is built from it.
        // The destructor would flush it only at the end of SetUp.
        out.close();
        settings.tls_ca_file = bundle.string();
        settings.google_oauth_client_id = "google-client";
        settings.google_oauth_client_secret = "google-secret";
        settings.facebook_oauth_client_id = "fb-client";
        settings.facebook_oauth_client_secret = "fb-secret";
        settings.google_oauth_authorize_url = google->authorize_url();
        settings.google_oauth_token_url = google->token_url();
        settings.google_oauth_userinfo_url = google->profile_url();
        settings.facebook_oauth_authorize_url = facebook->authorize_url();
        settings.facebook_oauth_token_url = facebook->token_url();
        settings.facebook_oauth_profile_url = facebook->profile_url();
        http::ClientOptions options;
        // The browser opens the authorize pages of both fakes over TLS, so it needs the same
        // bundle as the service.
        options.ca_file = bundle;
        browser = std::make_unique<http::HttpClient>(options);
    }

    // The one browser of the test: it keeps the sign-in state cookie and sends it to the callbacks.
    http::Response send(const Call& call)
    {
        auto sent = call;
        // Only callbacks get the cookie, added to whatever headers the call already has. An empty
        // state_cookie means no Cookie header, which is how a test plays a browser that never
        // started a sign-in.
        if (!state_cookie.empty() && call.target.find("/callback") != std::string::npos)
            sent.headers.emplace_back("Cookie", state_cookie);
        auto response = AccessTest::send(sent);
        // The last start wins: its pair replaces the kept one, and a callback from an earlier
        // start would then travel with the wrong cookie. A response without a pair leaves the kept
        // one alone.
        if (const auto pair = cookie_pair(response, OAUTH_STATE_COOKIE); !pair.empty())
            state_cookie = pair;
        return response;
    }

    // The start redirect of our service.
    std::string start(const std::string& provider)
    {
        const auto response = send({"GET", "/oauth/" + provider + "/start?remember=true"});
        EXPECT_EQ(response.status(), 303);
        return response.headers().value("Location");
    }

    // The browser at the provider: the user consents, the provider sends it back to our callback.
    std::string consent(const std::string& authorize_location)
    {
        http::ClientRequest request;
        request.url = authorize_location;
        // The status is checked below with the body in the message, so an error answer has to come
        // back instead of being thrown.
        request.throw_on_error_status = false;
        const auto answer = browser->send(request);
        EXPECT_EQ(answer.status, 302) << answer.body;
        auto location = answer.headers.value("Location");
        EXPECT_EQ(location.rfind(BASE, 0), 0u) << location;
        return location.substr(std::string(BASE).size());
    }

    // Runs from the inside out: start, consent, then the callback, whose response is returned.
    // Each call begins a new sign-in and so replaces the kept state cookie.
    http::Response sign_in(const std::string& provider) { return send({"GET", consent(start(provider))}); }

    // Gives the whole Location: "/fiokom" after a success, "/belepes?oauth=" with a reason after a
    // failure, "/rider" when public accounts are switched off.
    static std::string oauth_code(const http::Response& response)
    {
        return response.headers().value("Location");
    }

    // Opens a session of its own for each call, so it reads the row as it is after the latest
    // request.
    std::optional<Record> account(const std::string& email)
    {
        Session s = db->session();
        auto rows = select(s, tables::USER_ACCOUNTS, {{"email", Value{email}}});
        if (rows.empty())
            return std::nullopt;
        return rows.front();
    }

    // Counts the links of both providers together, whichever account they belong to.
    std::int64_t identities()
    {
        Session s = db->session();
        return count(s, tables::OAUTH_IDENTITIES);
    }

    std::unique_ptr<Provider> google;
    std::unique_ptr<Provider> facebook;
    std::filesystem::path bundle;
    std::unique_ptr<http::HttpClient> browser;
    // A name=value pair, ready to be the value of a Cookie header. Tests overwrite it to change
    // browsers.
    std::string state_cookie;
};

// Takes the steps one by one instead of calling sign_in(), because the authorize query is checked
// on the way and the callback target is needed again for the replay.
TEST_P(SocialSignIn, GoogleSignInCreatesAVerifiedAccountWithPkce)
{
    // The name is a single character once trimmed and is not used; the display name comes from the
    // part before the @ of the address in lower case, "uj.lovas".
    google->set_profile(
        {{"sub", "g-1"}, {"email", "Uj.Lovas@Gmail.com"}, {"email_verified", true}, {"name", " X "}});
    const auto location = start("google");
    EXPECT_EQ(location.rfind(google->authorize_url() + "?client_id=google-client&redirect_uri=", 0), 0u);
    const auto callback = consent(location);
    const auto query = google->last_authorize_query();
    EXPECT_EQ(query.at("redirect_uri"), std::string(BASE) + "/oauth/google/callback");
    EXPECT_EQ(query.at("scope"), "openid email profile");
    EXPECT_EQ(query.at("prompt"), "select_account");
    EXPECT_EQ(query.at("code_challenge_method"), "S256");
    EXPECT_EQ(query.at("state").size(), 43u);

    const auto response = send({"GET", callback});
    EXPECT_EQ(oauth_code(response), "/fiokom");
    const auto cookie = cookie_pair(response, USER_SESSION_COOKIE);
    ASSERT_FALSE(cookie.empty());
    const auto created = account("uj.lovas@gmail.com");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->text("display_name"), "uj.lovas");
    EXPECT_EQ(created->text("status"), "active");
    EXPECT_EQ(created->text("password_hash"), "");
    EXPECT_TRUE(created->optional_time("email_verified_at"));
    EXPECT_EQ(send({"GET", "/api/account/session", {{"Cookie", cookie}}}).status(), 200);

    // The same state a second time.
    EXPECT_EQ(oauth_code(send({"GET", callback})), "/belepes?oauth=state");
    // The linked subject signs in again even when the provider now sends another e-mail.
    google->set_profile({{"sub", "g-1"}, {"email", "mas@gmail.com"}, {"email_verified", true}});
    EXPECT_EQ(oauth_code(sign_in("google")), "/fiokom");
    // Still the one link from the first sign-in: the subject g-1 decides, so the changed address
    // adds no second identity.
    EXPECT_EQ(identities(), 1);
}

TEST_P(SocialSignIn, StatesAreSingleUseShortLivedAndBoundToTheirProvider)
{
    // The address is verified, so the refusals below can only come from the state.
    google->set_profile({{"sub", "g-2"}, {"email", "a@gmail.com"}, {"email_verified", true}});
    // Issued for Google, presented to Facebook's callback.
    auto callback = consent(start("google"));
    EXPECT_EQ(oauth_code(send(
                  {"GET", std::regex_replace(callback, std::regex("/oauth/google/"), "/oauth/facebook/")})),
              "/belepes?oauth=state");
    // Ten minutes after the start.
    callback = consent(start("google"));
    // The clock stands at exactly ten minutes after the start and the state is already refused, so
    // the limit itself is outside its lifetime.
    clock.advance(10min);
    EXPECT_EQ(oauth_code(send({"GET", callback})), "/belepes?oauth=state");
    // No state at all, then one that was never issued. Both calls still carry the cookie of the
    // last start, so that cookie alone is not enough.
    EXPECT_EQ(oauth_code(send({"GET", "/oauth/google/callback?code=x"})), "/belepes?oauth=state");
    EXPECT_EQ(oauth_code(send({"GET", "/oauth/google/callback?state=unknown&code=x"})),
              "/belepes?oauth=state");
    // The user cancels at the provider.
    const auto location = start("google");
    // The 6 is the length of "state=", which puts state_start on the first character of the value.
    // The value ends before the next &; if there is none, substr runs to the end of the string.
    const auto state_start = location.find("state=") + 6;
    const auto raw_state = location.substr(state_start, location.find('&', state_start) - state_start);
    EXPECT_EQ(oauth_code(send({"GET", "/oauth/google/callback?state=" + raw_state + "&error=access_denied"})),
              "/belepes?oauth=cancelled");
    EXPECT_EQ(identities(), 0);
    // Expired rows are swept at the next start.
    Session s = db->session();
    // The last start came ten minutes after the earlier ones and could sweep them. Its own row may
    // or may not be left, hence at most 1.
    EXPECT_LE(count(s, tables::OAUTH_LOGIN_STATES), 1);
}

TEST_P(SocialSignIn, ACallbackStartedInAnotherBrowserSignsNobodyIn)
{
    google->set_profile({{"sub", "g-attacker"}, {"email", "tamado@gmail.com"}, {"email_verified", true}});
    // The attacker starts a sign-in of its own and hands the callback link to a victim.
    const auto callback = consent(start("google"));
    // Kept aside because the loop overwrites state_cookie.
    const auto attacker_cookie = state_cookie;
    // The second cookie value has 43 characters, the length the first test expects of a state, so
    // its length cannot be the cause of the refusal.
    const struct
    {
        const char* name;
        std::string cookie;
    } victims[] = {
        {"no state cookie", ""},
        {"a state of its own", "vyx_oauth_state=" + std::string(43, 'v')},
    };
    for (const auto& victim : victims) {
        SCOPED_TRACE(victim.name);
        state_cookie = victim.cookie;
        const auto response = send({"GET", callback});
        EXPECT_EQ(oauth_code(response), "/belepes?oauth=state");
        EXPECT_EQ(set_cookie(response, USER_SESSION_COOKIE), "");
    }
    EXPECT_EQ(identities(), 0);
    // The browser that started it still finishes it.
    state_cookie = attacker_cookie;
    // Succeeds only if the two refused callbacks did not use up the state.
    EXPECT_EQ(oauth_code(send({"GET", callback})), "/fiokom");
}

TEST_P(SocialSignIn, OnlyAProviderVerifiedAddressLinksAnExistingAccount)
{
    {
        // The rows are committed and this session is closed before the first sign-in, so that the
        // requests find the accounts in place.
        Session s = db->session();
        Record pending(tables::USER_ACCOUNTS);
        pending.set("email", "pending@example.hu")
            .set("display_name", "Várakozó Vera")
            .set("password_hash", password_hash("regi-jelszo-1"))
            .set("status", "pending");
        insert(s, std::move(pending));
        Record active(tables::USER_ACCOUNTS);
        active.set("email", "active@example.hu")
            .set("display_name", "Aktív Ádám")
            .set("password_hash", password_hash("aktiv-jelszo"))
            .set("status", "active")
            .set("email_verified_at", clock.now_utc());
        insert(s, std::move(active));
        Record off(tables::USER_ACCOUNTS);
        off.set("email", "off@example.hu")
            .set("display_name", "Ki")
            .set("password_hash", "")
            .set("status", "disabled");
        insert(s, std::move(off));
        s.commit();
    }
    struct Case
    {
        const char* name;
        Provider* provider;
        // nlohmann::json turns a list of pairs that begin with strings into an object, so the
        // cases can be written as plain braces.
        json profile;
        const char* location;
    };
    // The first four aim at the active account and differ in the proof of the address: flag false,
    // flag absent, flag as text instead of a boolean, and Facebook, which sends none. The fifth
    // has no address to work with. The last one has its proof but meets a disabled account, which
    // has a reason of its own.
    const Case cases[] = {
        {"unverified google",
         google.get(),
         {{"sub", "g-a"}, {"email", "active@example.hu"}, {"email_verified", false}},
         "/belepes?oauth=failed"},
        {"google without the flag",
         google.get(),
         {{"sub", "g-b"}, {"email", "active@example.hu"}},
         "/belepes?oauth=failed"},
        {"google flag as text",
         google.get(),
         {{"sub", "g-c"}, {"email", "active@example.hu"}, {"email_verified", "true"}},
         "/belepes?oauth=failed"},
        {"facebook e-mail of an account",
         facebook.get(),
         {{"id", "f-a"}, {"email", "active@example.hu"}},
         "/belepes?oauth=failed"},
        {"facebook without e-mail",
         facebook.get(),
         {{"id", "f-b"}, {"name", "Névtelen"}},
         "/belepes?oauth=failed"},
        {"disabled account",
         google.get(),
         {{"sub", "g-d"}, {"email", "off@example.hu"}, {"email_verified", true}},
         "/belepes?oauth=disabled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.provider->set_profile(c.profile);
        EXPECT_EQ(oauth_code(sign_in(c.provider == google.get() ? "google" : "facebook")), c.location);
    }
    EXPECT_EQ(identities(), 0);

    // A verified Google address takes over the pending registration; the password its registrant set,
    // never proven to own the address, goes.
    google->set_profile({{"sub", "g-p"}, {"email", "Pending@example.hu"}, {"email_verified", true}});
    EXPECT_EQ(oauth_code(sign_in("google")), "/fiokom");
    const auto taken = account("pending@example.hu");
    EXPECT_EQ(taken->text("status"), "active");
    EXPECT_TRUE(taken->optional_time("email_verified_at"));
    EXPECT_EQ(taken->text("password_hash"), "");
    // The profile brings no name, and the one in the row stays.
    EXPECT_EQ(taken->text("display_name"), "Várakozó Vera");
    // A verified account keeps its password after linking.
    google->set_profile({{"sub", "g-q"}, {"email", "active@example.hu"}, {"email_verified", true}});
    EXPECT_EQ(oauth_code(sign_in("google")), "/fiokom");
    // Signs in with the password from the setup; %40 is the @ of the address.
    EXPECT_EQ(form("/belepes", "email=active%40example.hu&password=aktiv-jelszo").headers().value("Location"),
              "/fiokom");

    // A new Facebook account with an address nobody has.
    facebook->set_profile({{"id", "f-new"}, {"email", "fb@example.hu"}, {"name", "  Fekete   Bence "}});
    EXPECT_EQ(oauth_code(sign_in("facebook")), "/fiokom");
    // Spaces at both ends are dropped and the three in the middle become one.
    EXPECT_EQ(account("fb@example.hu")->text("display_name"), "Fekete Bence");
    // Linked, it signs in without an e-mail.
    facebook->set_profile({{"id", "f-new"}});
    // The case "facebook without e-mail" failed with the same kind of profile; here the link of
    // f-new already exists and names the account.
    EXPECT_EQ(oauth_code(sign_in("facebook")), "/fiokom");
    // The three links are g-p, g-q and f-new.
    EXPECT_EQ(identities(), 3);
}

TEST_P(SocialSignIn, TheOwnersTakeoverEndsTheSessionsOfWhoeverMadeTheAccount)
{
    // A stranger signs in with Facebook under the owner's address: Facebook does not vouch for it.
    facebook->set_profile({{"id", "f-stranger"}, {"email", "owner@example.hu"}, {"name", "Idegen"}});
    const auto stranger = cookie_pair(sign_in("facebook"), USER_SESSION_COOKIE);
    ASSERT_FALSE(stranger.empty());
    // Shows that the session works beforehand, so the 401 further down is an effect of the owner's
    // sign-in.
    ASSERT_EQ(send({"GET", "/api/account/session", {{"Cookie", stranger}}}).status(), 200);

    google->set_profile({{"sub", "g-owner"}, {"email", "owner@example.hu"}, {"email_verified", true}});
    // Same address, now verified by Google: the sign-in lands on the account the stranger made and
    // proves it for the first time.
    const auto owner = cookie_pair(sign_in("google"), USER_SESSION_COOKIE);
    ASSERT_FALSE(owner.empty());
    EXPECT_EQ(send({"GET", "/api/account/session", {{"Cookie", stranger}}}).status(), 401);
    EXPECT_EQ(send({"GET", "/api/account/session", {{"Cookie", owner}}}).status(), 200);

    // A sign-in to an account already proven keeps its other sessions.
    google->set_profile({{"sub", "g-owner"}, {"email", "owner@example.hu"}, {"email_verified", true}});
    const auto second = cookie_pair(sign_in("google"), USER_SESSION_COOKIE);
    EXPECT_EQ(send({"GET", "/api/account/session", {{"Cookie", owner}}}).status(), 200);
    EXPECT_EQ(send({"GET", "/api/account/session", {{"Cookie", second}}}).status(), 200);
}

TEST_P(SocialSignIn, ProvidersReportReadinessAndUnreadyOnesAreNotStarted)
{
    const auto listed = send({"GET", "/api/account/oauth/providers"});
    // Compared as text, so the order of the keys and the missing spaces count too.
    EXPECT_EQ(listed.body(), R"({"facebook":true,"google":true})");
    {
        Session s = db->session();
        // Stored values win over the ones SetUp put into settings: Facebook goes by its own
        // switch, Google by its client id.
        set_setting_text(s, "facebook_oauth_enabled", "false");
        set_setting_text(s, "google_oauth_client_id", "");
        s.commit();
    }
    EXPECT_EQ(send({"GET", "/api/account/oauth/providers"}).body(), R"({"facebook":false,"google":false})");
    EXPECT_EQ(oauth_code(send({"GET", "/oauth/facebook/start"})), "/belepes?oauth=unavailable");
    // A provider the service does not know is a 404, unlike a known one that is not ready, which
    // redirects with a reason.
    EXPECT_EQ(send({"GET", "/oauth/twitter/start"}).status(), 404);
    {
        Session s = db->session();
        // The switches are read without regard to case or outer spaces: " On " counts as on and
        // "no" as off.
        set_setting_text(s, "facebook_oauth_enabled", " On ");
        set_setting_text(s, "public_accounts_enabled", "no");
        s.commit();
    }
    EXPECT_EQ(send({"GET", "/api/account/oauth/providers"}).body(), R"({"facebook":false,"google":false})");
    EXPECT_EQ(oauth_code(send({"GET", "/oauth/facebook/start"})), "/rider");
    // The state x was never issued, yet the answer is not oauth=state: the switch for public
    // accounts is looked at first.
    EXPECT_EQ(oauth_code(send({"GET", "/oauth/facebook/callback?state=x"})), "/rider");
    Session s = db->session();
    // Facebook is ready when asked for directly, so its false in the list above comes from the
    // public accounts switch alone.
    EXPECT_TRUE(oauth_configuration(settings, s, "facebook").ready);
    EXPECT_THROW(oauth_configuration(settings, s, "twitter"), std::invalid_argument);
}

TEST_P(SocialSignIn, AProviderWithoutATokenFailsTheSignIn)
{
    google->set_profile({{"sub", "g-t"}, {"email", "t@gmail.com"}, {"email_verified", true}});
    google->set_withhold_token(true);
    EXPECT_EQ(oauth_code(sign_in("google")), "/belepes?oauth=failed");
    // One request means that a token answer without a token is not tried again.
    EXPECT_EQ(google->token_requests(), 1);
    EXPECT_FALSE(account("t@gmail.com"));
}

// Runs each TEST_P above once for every backend in the list, with the backend in the test's name.
INSTANTIATE_TEST_SUITE_P(Backends, SocialSignIn, testing::ValuesIn(test::backends()), test::backend_name);

} // namespace
} // namespace vyx::web
