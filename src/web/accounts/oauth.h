#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "web/platform/session.h"
#include "web/platform/settings.h"

namespace vyx::web
{

inline constexpr std::chrono::minutes OAUTH_STATE_LIFETIME{10};
// Holds the state in the browser that started the sign-in; the callback takes only that browser's state.
inline constexpr const char* OAUTH_STATE_COOKIE = "vyx_oauth_state";

struct OAuthConfiguration
{
    std::string provider;
    std::string client_id;
    std::string client_secret;
    bool secret_configured = false;
    bool enabled = false;
    bool ready = false;
};

// The settings store over the process settings. Throws std::invalid_argument
// "Ismeretlen közösségi belépési szolgáltató." for another provider and the secret store's error.
OAuthConfiguration oauth_configuration(const Settings& settings, Session& session,
                                       const std::string& provider);
// {"facebook": ready, "google": ready}; a provider whose configuration fails is not ready.
nlohmann::json oauth_public_status(const Settings& settings, Session& session);

// RFC 7636 S256: unpadded base64url of SHA-256 of the verifier.
std::string pkce_challenge(const std::string& verifier);

} // namespace vyx::web
