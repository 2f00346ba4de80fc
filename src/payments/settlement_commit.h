#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"

namespace vyx::payments
{

inline constexpr std::string_view SETTLEMENT_COMMIT_KIND = "payments.settlement.commit";
inline constexpr double COMMIT_WAIT_SECONDS = 25.0;
inline constexpr double COMMIT_POLL_SECONDS = 0.6;
inline constexpr const char* COMMIT_PENDING_TEXT =
    "A kérés sorba került, de a torony 25 másodpercen belül nem igazolta vissza.";

// The id of a command queued for the venue server: the version 5 UUID (URL namespace, 32 hex digits)
// of the canonical [source id, event id, kind, payload], so the same content finds the same command.
std::string remote_command_request_id(const std::string& source_id, const std::string& event_id,
                                      std::string_view kind, const common::Json& payload);

// The venue server of the event in the public web's registry: the first available one listing the
// event, else the available one with the saved id, else the only available one; its id, else the
// registry's own id or name. Empty when none can be told.
std::string choose_authority_source(const common::Json& registry, const std::string& event_id,
                                    const std::string& saved_source_id);

// How one commit reaches the finance authority; each call throws on a failure of its request.
struct AuthorityCommitRoads
{
    std::function<common::Json()> lan_commit; // the venue server's answer, committed or not
    std::function<common::Json()> registry;
    std::function<common::Json(const std::string& source_id, const std::string& event_id,
                               std::string_view kind, const common::Json& payload,
                               const std::string& request_id)>
        queue;
    std::function<common::Json(const std::string& command_id)> status;
    std::function<void(double seconds)> sleep;
    std::function<void(const std::string& source_id)> source_chosen; // optional
};

struct AuthorityCommitContext
{
    std::string event_id;
    std::string saved_source_id;
    std::string pending_text = COMMIT_PENDING_TEXT;
};

// Commits one settlement: over the local network first, and on any failure there as a command
// through the public web, waiting for it up to 25 s of the clock. Answers the commit result with
// server_id; throws UserError with the operator's text when the web road fails.
common::Json commit_settlement_to_authority(const common::Json& settlement,
                                            const AuthorityCommitContext& context,
                                            const AuthorityCommitRoads& roads, const common::Clock& clock);

} // namespace vyx::payments
