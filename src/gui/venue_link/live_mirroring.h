#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/venue_link/venue_link_services.h"
#include "net/client/sync_config.h"

namespace vyx::gui::venue_link
{

// One look at the venue server's live state: the event asked for, this machine's saved role and the
// envelope the server answered with its tag; unchanged (no envelope) when the state was still the held one.
struct ServerObservation
{
    std::string event_id;
    std::string role;
    nlohmann::json envelope = nlohmann::json::object();
    std::string tag{};
    bool unchanged = false;
};

// The poll's body (a pool thread): reads the event's live state with a short time-out, naming the tag of
// the state held (none: always the whole state); raises on failure.
ServerObservation perform_server_observer_poll(const net::client::SyncConfig& config,
                                               const std::string& event_id, const std::string& held_tag = {});

// Reads the event's live state from the venue server three times a second. The server machine without
// its own protocol mirrors the whole state (rows, current row, course, clock) into its dashboard; every
// other machine takes over only a newer course snapshot of its class. A mirrored document is remembered
// as if published here, so that it is not sent straight back.
class VenueLiveMirroring final : public LiveMirroring
{
public:
    static constexpr double POLL_TIMEOUT = 0.25;
    // The most an envelope's age moves a running clock on.
    static constexpr double MAX_AGE_CORRECTION = 15.0;

    void attach(VenueLinkHost& host) override { m_host = &host; }

    void poll_server_observer_live_state() override;
    void server_observer_live_state_received(const ServerObservation& observation);
    bool apply_server_observer_live_state(const nlohmann::json& envelope) override;
    bool apply_remote_course_data(const nlohmann::json& envelope) override;
    void remember_remote_live_state(const nlohmann::json& payload) override;

    // The highest versions seen for one event; they only grow. Kept per event, so that an event opened
    // later in the same window mirrors from its own first version.
    struct ObserverVersions
    {
        long long live = 0;
        long long protocol = 0;
        long long course = 0;
    };
    ObserverVersions observer_versions(const std::string& event_id) const;

private:
    ObserverVersions& versions();
    // What decides how much of a state this window takes in; a state taken in under another one is
    // asked for whole again.
    std::string observation_context(const std::string& role) const;

    VenueLinkHost* m_host = nullptr;
    std::map<std::string, ObserverVersions> m_versions;
    // The tag of the last state taken in, with the context it was taken in under.
    struct HeldState
    {
        std::string event_id;
        std::string context;
        std::string tag;
    };
    HeldState m_held;
};

} // namespace vyx::gui::venue_link
