#pragma once

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "loopback_server.h"

namespace vyx::test
{

// A sign-in provider over TLS on loopback, speaking the OAuth 2.0 authorisation-code flow as Google
// (OpenID Connect with PKCE S256: /o/oauth2/v2/auth, /token, /v1/userinfo) or Facebook (/dialog/oauth,
// /oauth/access_token, /me) do. The authorisation endpoint plays a user who consents at once: it
// answers 302 to the redirect URI with a fresh code and the state.
class OAuthProviderFake : public TlsLoopbackServer
{
public:
    enum class Kind
    {
        google,
        facebook
    };

    OAuthProviderFake(Kind kind, std::string client_id, std::string client_secret);

    std::string authorize_url() const;
    std::string token_url() const;
    std::string profile_url() const;

    // What the profile endpoint answers for the next codes issued.
    void set_profile(nlohmann::json profile);
    // Makes the token endpoint answer without an access token.
    void set_withhold_token(bool value);
    int token_requests() const;
    // The query of the last authorisation request.
    std::map<std::string, std::string> last_authorize_query() const;

private:
    struct Grant
    {
        std::string redirect_uri;
        std::string challenge;
        nlohmann::json profile;
        bool used = false;
    };

    Kind m_kind;
    std::string m_client_id;
    std::string m_client_secret;
    mutable std::mutex m_mutex;
    nlohmann::json m_profile;
    bool m_withhold_token = false;
    int m_token_requests = 0;
    std::map<std::string, Grant> m_codes;
    std::map<std::string, nlohmann::json> m_tokens;
    std::map<std::string, std::string> m_last_query;
};

} // namespace vyx::test
