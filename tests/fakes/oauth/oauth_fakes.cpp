/*
 * Plays the provider's side of an OAuth authorization-code login, with paths and PKCE checks
 * chosen by kind. The authorize route redirects back with a fresh code, the token route trades
 * that code for a token, and the profile route trades the token for a profile. Each step leaves
 * its result in a map that the next step looks up, all under one mutex.
 */
#include "oauth_fakes.h"

#include "common/crypto.h"
#include "http/multipart.h"
#include "http/response.h"

namespace vyx::test
{

namespace http = vyx::http;

namespace
{
// For a repeated key the first value stays, because emplace doesn't overwrite.
std::map<std::string, std::string> to_map(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : pairs)
        out.emplace(key, value);
    return out;
}

std::string query_encode(const std::string& text)
{
    std::string out;
    static const char* hex = "0123456789ABCDEF";
    // Goes byte by byte as unsigned, which keeps c >> 4 within the 16 hex digits: "/" becomes %2F,
    // and a two-byte UTF-8 letter becomes two escapes.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
} // namespace

OAuthProviderFake::OAuthProviderFake(Kind kind, std::string client_id, std::string client_secret)
    : m_kind(kind), m_client_id(std::move(client_id)), m_client_secret(std::move(client_secret))
{
    const bool google = m_kind == Kind::google;
    router().add(
        "GET", google ? "/o/oauth2/v2/auth" : "/dialog/oauth", [this, google](const http::Request& request) {
            auto query = to_map(request.query());
            std::lock_guard lock(m_mutex);
            // Saved before the checks below, whose operator[] adds an empty entry for each missing
            // key; the test thus sees only what was sent.
            m_last_query = query;
            if (query["client_id"] != m_client_id || query["response_type"] != "code" ||
                query["redirect_uri"].empty())
                return http::json_response({{"error", "invalid_request"}}, 400);
            if (google && query["code_challenge_method"] != "S256")
                return http::json_response({{"error", "invalid_request"}}, 400);
            const auto code = common::random_token(16);
            // Ties the code to this redirect address, challenge and current profile. A later
            // set_profile() affects only codes issued after it.
            m_codes[code] =
                Grant{query["redirect_uri"], google ? query["code_challenge"] : "", m_profile, false};
            http::Response response(302);
            // Encoding keeps characters such as & in `state` from splitting the query.
            response.header("Location", query["redirect_uri"] + "?code=" + query_encode(code) +
                                            "&state=" + query_encode(query["state"]));
            return response;
        });
    router().add(
        "POST", google ? "/token" : "/oauth/access_token", [this, google](const http::Request& request) {
            auto form = to_map(http::parse_form_urlencoded(request.body()));
            std::lock_guard lock(m_mutex);
            // Counts refused attempts too.
            ++m_token_requests;
            auto it = m_codes.find(form["code"]);
            // The end() test must come before it->second is read. A code works once, and only with
            // the redirect address it was issued for.
            if (form["client_id"] != m_client_id || form["client_secret"] != m_client_secret ||
                form["grant_type"] != "authorization_code" || it == m_codes.end() || it->second.used ||
                it->second.redirect_uri != form["redirect_uri"])
                return http::json_response({{"error", "invalid_grant"}}, 400);
            // Hashes the verifier and compares it with the challenge from the authorize step. A
            // mismatch returns before the code is marked used, so the code can be tried again.
            if (google && common::base64url_encode(common::sha256(form["code_verifier"]), false) !=
                              it->second.challenge)
                return http::json_response({{"error", "invalid_grant", "error_description", "PKCE"}}, 400);
            // Set before the withheld-token reply, so that reply spends the code as well.
            it->second.used = true;
            if (m_withhold_token)
                return http::json_response({{"token_type", "bearer"}});
            const auto token = common::random_token(24);
            m_tokens[token] = it->second.profile;
            return http::json_response(
                {{"access_token", token}, {"token_type", "bearer"}, {"expires_in", 3600}});
        });
    router().add("GET", google ? "/v1/userinfo" : "/me", [this](const http::Request& request) {
        const auto header = request.header("Authorization").value_or("");
        std::lock_guard lock(m_mutex);
        // The rfind from position 0 is a prefix test, and 7 is the length of "Bearer ". A missing
        // header, another scheme or an unknown token all end in the 401.
        const auto it = header.rfind("Bearer ", 0) == 0 ? m_tokens.find(header.substr(7)) : m_tokens.end();
        if (it == m_tokens.end())
            return http::json_response({{"error", "invalid_token"}}, 401);
        return http::json_response(it->second);
    });
    // Starts only once all routes are in place.
    start();
}

std::string OAuthProviderFake::authorize_url() const
{
    return url(m_kind == Kind::google ? "/o/oauth2/v2/auth" : "/dialog/oauth");
}

std::string OAuthProviderFake::token_url() const
{
    return url(m_kind == Kind::google ? "/token" : "/oauth/access_token");
}

std::string OAuthProviderFake::profile_url() const
{
    // The `fields` list has no effect on the reply: the handler returns the whole profile stored
    // with the token.
    return url(m_kind == Kind::google ? "/v1/userinfo" : "/me?fields=id,name,email");
}

void OAuthProviderFake::set_profile(nlohmann::json profile)
{
    std::lock_guard lock(m_mutex);
    m_profile = std::move(profile);
}

void OAuthProviderFake::set_withhold_token(bool value)
{
    std::lock_guard lock(m_mutex);
    m_withhold_token = value;
}

int OAuthProviderFake::token_requests() const
{
    std::lock_guard lock(m_mutex);
    return m_token_requests;
}

std::map<std::string, std::string> OAuthProviderFake::last_authorize_query() const
{
    std::lock_guard lock(m_mutex);
    return m_last_query;
}

} // namespace vyx::test
