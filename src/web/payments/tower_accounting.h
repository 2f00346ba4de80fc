#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web::payments
{

inline constexpr const char* RESERVE_KIND = "payments.items.reserve";
inline constexpr const char* ONLINE_COMMIT_KIND = "payments.online.commit";
// How long the venue server holds reserved items.
inline constexpr std::chrono::minutes RESERVATION_LIFETIME{20};

// The venue server's ids of the rows' cost items (positive whole forints, not prizes, with a
// desktop_item_id), rows and items in order, without repeats.
std::vector<std::string> invoice_item_ids(const std::vector<Record>& invoices);

// The state of the reservation command of a payer's items.
struct ItemReservationState
{
    std::string status; // "unavailable", or the command's status
    std::string error;  // with "unavailable"
    std::string command_id;
    std::string reservation_id;
    std::vector<std::string> item_ids;
    nlohmann::json result = nlohmann::json::object();
    // When the venue server's claim lapses: its answer's expires_at once applied, else the command's.
    std::optional<common::UtcTime> expires_at;

    // {status, error} or {status, command_id, reservation_id, item_ids, result}.
    nlohmann::json to_json() const;
};

// Finds or creates the reservation command for the payer (actor key) and the event's rows, and
// commits a new one. A reservation whose claim has lapsed is renewed under a new id.
ItemReservationState ensure_item_reservation(Session& session, const Record& event,
                                             const std::vector<Record>& invoices,
                                             const std::string& actor_key);

// Creates the venue-server commit of a finished payment once per reference and copies the command's
// state into the payment; commits. Nothing (and tower_commit_status "error") without a venue server
// or reservation.
std::optional<Record> queue_online_commit(Session& session, Record& transaction);

// Applies the venue server's acknowledgement of an online commit to its payment; the caller commits.
// Nothing when no payment has the command's reference.
std::optional<Record> finalize_online_commit(Session& session, const Record& command);

} // namespace vyx::web::payments
