#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyx::portal
{

// One federation portal the desktop reads events from.
struct EventSource
{
    std::string key;
    std::string label;                    // shown in lists and inside error messages
    std::string short_label;              // heads the source's group in the event list
    std::string base_url;                 // https, ends with "/"; request paths are appended to it
    int discipline_mask = 0;              // sent in the catalogue requests
    std::vector<std::string> disciplines; // accepted by the catalogue parser
};

inline constexpr const char* DEFAULT_SOURCE = "dijugratas";

// Settings that move the portals (the desktop reads them from its settings store).
inline constexpr const char* SETTING_DIJUGRATAS_BASE_URL = "portal/dijugratas_base_url";
inline constexpr const char* SETTING_UTANPOTLAS_BASE_URL = "portal/utanpotlas_base_url";
inline constexpr const char* SETTING_CHARGES_EXPORT_ORIGIN = "portal/charges_export_origin";
// Name of the charges-export program key in the protected store; never a plain setting.
inline constexpr const char* SECRET_CHARGES_PROGRAM_KEY = "portal/charges_progkey";

struct PortalEndpoints
{
    std::string dijugratas_base_url;
    std::string utanpotlas_base_url;
    // Scheme and host of the charges export, without a path.
    std::string charges_export_origin;
};

PortalEndpoints default_portal_endpoints();

// Sets the process's portal addresses (at start and in tests); empty fields keep the defaults. Base
// URLs get their closing "/" when it is missing.
void configure_portal_endpoints(const PortalEndpoints& endpoints);
PortalEndpoints portal_endpoints();

// EVENT_SOURCES: the sources in fetching and listing order (show jumping first).
std::vector<EventSource> event_sources();

// The source of a key or an event URL; dijugratas for anything else. Never fails.
EventSource event_source(std::string_view source);

// The digits of the event id in an event page URL, a charges URL or a file name, or nothing.
std::optional<std::string> event_id_from_url(std::string_view url);

// "<base_url>#/Event/Info?eventId=<id>" of the resolved source; the id is trimmed.
std::string event_url_for_source(std::string_view source, std::string_view event_id);

// The URL with its eventId query parameter set; empty when the URL is empty or the id not all digits.
std::string url_with_event_id(std::string_view url, std::string_view event_id);

// The charges-export URL of the event; empty when the id is not all digits. With a source, scheme and
// host become those of the source's base URL. The program key comes from the protected store.
std::string payment_url_for_event(std::string_view event_id, std::optional<std::string_view> source,
                                  std::string_view program_key);

// Python-style URL pieces (scheme, netloc, path, query, fragment) and form encoding, lenient on
// whatever the operator pastes.
struct UrlParts
{
    std::string scheme;
    std::string netloc;
    std::string path;
    std::string query;
    std::string fragment;
    bool has_netloc = false;
    bool has_query = false;
    bool has_fragment = false;
};
UrlParts split_url(std::string_view url);
std::string join_url(const UrlParts& parts);
// The host of a netloc, without user, port and brackets, in ASCII lower case.
std::string host_of(const UrlParts& parts);
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query, bool keep_blank);
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);
std::string quote_plus(std::string_view text);

} // namespace vyx::portal
