#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "web/platform/admin_models.h"
#include "web/platform/event_models.h"
#include "web/platform/request_model.h"

namespace vyx::web::portal
{

// The portal's request bodies; bounds outside these are refused with 422 before a route runs. The bodies
// other routes share live with the web's other request models.
using RiderLinkIn = web::RiderLinkClaimIn;
using RiderLinkGroupIn = web::RiderLinkGroupClaimIn;
using web::ChangeDecision;
using web::ChangeRequestIn;
using web::PortalChangeRequestIn;
using web::PushSubscriptionIn;
using web::RiderProfileClaimDecision;
using web::RiderProfileClaimIn;

struct AccountProfileIn : RequestModel
{
    std::string phone;
    std::optional<std::string> birth_date;
    static const Model<AccountProfileIn>& model();
};

struct BillingProfileIn : RequestModel
{
    std::string label;
    std::string billing_name;
    std::string country_code;
    std::string postal_code;
    std::string city;
    std::string address_line;
    std::string tax_number;
    bool is_default = false;
    static const Model<BillingProfileIn>& model();
};

struct OperatorExtraIn : RequestModel
{
    std::string event_id;
    std::string row_key;
    std::string label;
    std::optional<std::int64_t> unit_price_huf;
    std::string vat_rate;
    std::int64_t quantity = 1;
    std::string note;
    std::optional<std::string> operation_id;
    static const Model<OperatorExtraIn>& model();
};

} // namespace vyx::web::portal
