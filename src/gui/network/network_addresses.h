#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vyx::net::client
{
struct SyncConfig;
}

namespace vyx::gui::network
{

// Where the unsent datagram of the LAN address lookup points: any stable public address will do.
inline constexpr const char* LAN_PROBE_TARGET = "192.0.2.1";
inline constexpr const char* LAN_ADDRESS_PLACEHOLDER = "SZERVER_IP_CIME";
inline constexpr int DEFAULT_ACCESS_PORT = 8765;

inline constexpr const char* SERVER_LAN_HOST_LABEL = "Szervergép hálózati IP-címe:";
inline constexpr const char* SERVER_ADDRESS_ACCESS_LABEL = "Másik asztali program szervercíme:";
inline constexpr const char* JUDGE_DISPLAY_ACCESS_LABEL = "Bírói / eredményjelző kijelző:";

// The labels of the access rows that have an open button, with the settings key of their override.
struct AccessSetting
{
    const char* label;
    const char* key;
};
inline constexpr AccessSetting ACCESS_URL_SETTING_KEYS[] = {
    {JUDGE_DISPLAY_ACCESS_LABEL, "network/access_url/judge_display"},
    {"Internetes eredményjelző kijelző:", "network/access_url/online_display"},
    {"Élő online oldal:", "network/access_url/live"},
    {"Lovas felület:", "network/access_url/rider"},
    {"Módosítási kérelmek:", "network/access_url/info"},
    {"Adminisztráció:", "network/access_url/admin"},
};
bool is_openable_access_label(const std::string& label);

// An address as the operator may be typing it: "http://" is assumed without "://"; nothing fails.
struct ParsedAddress
{
    std::string scheme; // "http" when none
    std::string host;   // without brackets; empty when none
    std::string port;   // the text after the host's colon, as typed
};
ParsedAddress parse_address(const std::string& text);

// The port of a parsed address, or `fallback` when it has none or an invalid one.
int parsed_port(const ParsedAddress& parsed, int fallback = DEFAULT_ACCESS_PORT);

// This machine's most useful IPv4 address for other LAN devices: the local side of a UDP socket connected
// (nothing sent) to `target`, else the first usable address of the host name, else LAN_ADDRESS_PLACEHOLDER.
std::string local_ipv4_address(const std::string& target = LAN_PROBE_TARGET);

// The venue server's host as other devices reach it; local_ip stands for this machine's LAN address
// (looked up when not given).
std::string server_lan_ipv4(const std::string& server_url, const std::optional<std::string>& local_ip = {});

// The access table's rows in order: label, address.
std::vector<std::pair<std::string, std::string>>
online_access_urls(const std::string& server_url, const std::optional<std::string>& local_ip = {},
                   const std::string& configured_public_url = {});

// The judge display address, with "?event_id=" when an event is given.
std::string browser_display_url(const std::string& server_url, const std::string& event_id = {},
                                const std::optional<std::string>& local_ip = {});

// Which of the configured venue server and public web answer; never fails.
struct ServicesState
{
    bool kavro = false;
    bool web = false;
};
ServicesState central_services_state(const net::client::SyncConfig& config);

} // namespace vyx::gui::network
