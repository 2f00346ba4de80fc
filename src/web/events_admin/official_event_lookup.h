#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace vyx::web
{

struct Settings;

// A malformed portal event id.
class InvalidEventId : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// An event's name, venue and dates as the federation portal gives them.
struct OfficialEventMetadata
{
    std::string id;
    std::string name;
    std::string venue;
    std::string start_date;
    std::string end_date;
    std::string source = "federation-portal";

    nlohmann::ordered_json to_json() const;
};

// Reads the portal at settings.official_base_url, every request within 8 s and one cookie store
// for the whole lookup. Throws InvalidEventId for an id that is not 1 to 12 digits and
// std::runtime_error when the portal yields no event name.
OfficialEventMetadata official_event_metadata(const Settings& settings, const std::string& event_id);

} // namespace vyx::web
