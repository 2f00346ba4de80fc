#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web
{
class App;
}

namespace vyx::web::portal
{

// One entry of an event's extra-item catalogue as the desktop published it.
struct CatalogEntry
{
    std::string label;
    std::int64_t unit_price_huf = 0;
    std::string vat_rate;
};

std::vector<CatalogEntry> event_extra_catalog(Session& session, const std::string& event_id);
bool operator_extras_enabled(Session& session, const std::string& event_id);
bool supported_vat_rate(const std::string& code);

nlohmann::ordered_json billing_profile_payload(const Record& profile);
// The account's profiles, the default first, then by label.
nlohmann::ordered_json billing_profiles_payload(Session& session, std::int64_t account_id);
nlohmann::ordered_json message_payload(const Record& message);

// The dashboard's office billing view as JSON text: every payment row, the catalogues and the newest
// extras.
std::string operator_billing_text(Session& session);

// PUT /api/app/profile, the billing profiles, POST /api/app/messages, POST /api/app/operator/extras.
void register_account_routes(App& app);

} // namespace vyx::web::portal
