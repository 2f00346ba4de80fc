#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "web/request_model.h"

namespace vyx::web::portal
{

// The portal's request bodies; bounds outside these are refused with 422 before a route runs.

struct RiderLinkIn : RequestModel
{
    std::string rider_key;
    static const Model<RiderLinkIn>& model();
};

struct RiderLinkGroupIn : RequestModel
{
    std::vector<std::string> rider_keys;
    static const Model<RiderLinkGroupIn>& model();
};

struct ChangeRequestIn : RequestModel
{
    std::optional<std::int64_t> entry_id;
    std::string requester_name;
    std::string requester_email;
    std::string request_type;
    std::string details;
    static const Model<ChangeRequestIn>& model();
};

struct ChangeDecision : RequestModel
{
    std::string status;
    std::string admin_note;
    static const Model<ChangeDecision>& model();
};

struct PortalChangeRequestIn : RequestModel
{
    std::optional<std::int64_t> rider_link_id;
    std::string action;
    std::optional<std::int64_t> entry_id;
    std::optional<std::int64_t> target_competition_id;
    std::optional<std::int64_t> swap_entry_id;
    std::string horse_no;
    std::string horse_name;
    std::optional<std::int64_t> desired_start_order;
    std::string note;
    static const Model<PortalChangeRequestIn>& model();
};

struct RiderProfileClaimIn : RequestModel
{
    std::string rider_key;
    std::string requested_name;
    static const Model<RiderProfileClaimIn>& model();
};

struct RiderProfileClaimDecision : RequestModel
{
    std::string status;
    std::string admin_note;
    static const Model<RiderProfileClaimDecision>& model();
};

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

struct PushSubscriptionIn : RequestModel
{
    std::string endpoint;
    std::string p256dh;
    std::string auth;
    static const Model<PushSubscriptionIn>& model();
};

} // namespace vyx::web::portal
