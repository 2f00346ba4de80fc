#pragma once

#include <nlohmann/json.hpp>

#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web
{
class App;
}

namespace vyx::web::portal
{

// The label of a portal action ("" for an unknown one).
std::string action_label(const std::string& action);

// A change request as the portal presents it; event_name is looked up.
nlohmann::ordered_json request_payload(Session& session, const Record& request);
// A profile claim as the portal presents it.
nlohmann::ordered_json profile_claim_payload(Session& session, const Record& claim);

// Files a pending profile claim for a candidate (copying its name, licence and club); gives the claim.
Record file_profile_claim(Session& session, const Record& account, const std::string& rider_key,
                          const std::string& requested_name, const std::string& rider_name,
                          const std::string& license_no, const std::string& club);

// The public form, the administrator's list and decision, the portal's structured requests, the
// competitions of an event, and profile claims with their decisions.
void register_change_request_routes(App& app);

} // namespace vyx::web::portal
