#pragma once

#include <string>

namespace vyx::app
{
class SecretStore;
}

namespace vyx::net::client
{

inline constexpr const char* DEFAULT_SERVER_URL = "http://127.0.0.1:8765";
// The public web's built-in base address; the setting network/public_web_url replaces it.
inline constexpr const char* DEFAULT_PUBLIC_WEB_URL = "https://kavro.vyx.hu";
// Where the desktop keeps the venue key in its protected store.
inline constexpr const char* VENUE_KEY_SECRET = "network/venue_key";

// This computer's host name (the default client id).
std::string host_name();

// The network settings of one machine, filled by the caller from network/server_url, network/client_id,
// network/role and network/public_web_url, and the credentials from the protected store.
struct SyncConfig
{
    std::string server_url = DEFAULT_SERVER_URL;
    std::string client_id = host_name();
    std::string role = "office";
    std::string public_url;
    // The public web credential handed to the public web client; never a plain settings value.
    std::string public_admin_token;
    // Sent in X-Kavro-Key on every request to the venue server; never a plain settings value.
    std::string venue_key;

    // server_url without surrounding blanks and trailing "/" (no scheme added).
    std::string normalized_url() const;
    std::string normalized_public_url() const;
};

// The public web base address: only configured_url decides (trimmed of blanks and trailing "/"; empty gives
// DEFAULT_PUBLIC_WEB_URL; without "://" it gets "https://").
std::string public_web_url(const std::string& server_url, const std::string& configured_url);

// The venue key from the protected store, empty when none is kept.
std::string venue_key_from(app::SecretStore& secrets);

} // namespace vyx::net::client
