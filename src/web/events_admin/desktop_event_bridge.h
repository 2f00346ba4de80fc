#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyx::web
{

// What the championship import needs of the desktop program when the web runs as the server
// desktop's local web: its portal importer, its cached event data and its public web client. The
// packaged program's local-web start provides one; a stand-alone public host has none.
class DesktopEventBridge
{
public:
    virtual ~DesktopEventBridge() = default;

    struct FetchedEvent
    {
        std::string event_id;
        // PortalCompetition records: id, title, day, starts, entries, event_name, venue, ...
        nlohmann::json competitions = nlohmann::json::array();
    };

    // Downloads the event from the portal address into the event folder.
    virtual FetchedEvent fetch_event(const std::string& event_url) = 0;
    // Refreshes the event's prize cache (max_age_seconds 0 forces it).
    virtual void sync_event_prizes(const std::string& event_url, int max_age_seconds) = 0;
    // The competitions of the event's cached catalogue, or rebuilt from its saved start lists.
    virtual nlohmann::json load_cached_event_catalog(const std::string& event_id) = 0;
    // One StartlistPackage per given competition whose start-list workbook is saved in the event folder.
    virtual nlohmann::json build_cached_public_startlists(const std::string& event_id,
                                                          const nlohmann::json& competitions) = 0;
    // The portal address of an event ("{portal base}#/Event/Info?eventId={id}").
    virtual std::string event_url(const std::string& event_id) = 0;

    // Pushes the event to the public web: PUT /api/admin/events/{id}, then the start lists. Throws
    // with the failure's text.
    virtual void push_event(const std::string& event_id, const nlohmann::json& event,
                            const nlohmann::json& startlists) = 0;
};

} // namespace vyx::web
