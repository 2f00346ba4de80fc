#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "web/platform/admin_models.h"
#include "web/platform/session.h"
#include "web/platform/settings.h"

namespace vyx::web::rider
{

// What a rider owes and has won: his starts, his payment rows and a settlement per horse. Reads only.
// Throws HttpError 404 / 400 with the Hungarian texts. In-process callers get the full rows.
nlohmann::ordered_json rider_lookup(Session& session, const Settings& settings, const RiderLookup& body);

// The answer of the public route: without the payer, the payment note and the document markers, which
// carry the order reference that opens the payer's own invoice.
nlohmann::ordered_json public_lookup_answer(nlohmann::ordered_json result);

// (costs, prizes) of a looked-up rider's settlement, in whole forints.
std::pair<std::int64_t, std::int64_t> public_settlement_amounts(const nlohmann::ordered_json& settlement);

// The title's competition identity: "number:<n>" by its class number, else "name:<name key>".
std::string competition_identity(const std::string& title);
// Every class number written as "<n>." or "<n>)" in the title; the identity when there is none.
std::set<std::string> competition_identities(const std::string& title);
// The competition a start fee item names, or "" when it names none.
std::string start_competition(const nlohmann::json& item);
// The competition a prize item names, or "" when it names none.
std::string prize_competition(const nlohmann::json& item);

} // namespace vyx::web::rider
