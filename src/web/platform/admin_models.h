/*
 * Declares the typed form of the bodies that the administration, account, portal and desktop
 * synchronisation endpoints read. Each struct pairs plain data members with a static model(),
 * which gives the Model object for that struct, and the lookup functions at the end reach the
 * models through their common ModelSchema type. Member initialisers give the value a field holds
 * while nothing has been written to it. Where a missing value must differ from an empty or false
 * one, the member is a std::optional.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "web/platform/request_model.h"

namespace vyx::web
{

// Bodies of administration, accounts, the portal and the desktops' synchronisation.

struct AdminPasswordChangeIn : RequestModel
{
    std::string current_password;
    std::string new_password;
    std::string new_password_confirm;
    static const Model<AdminPasswordChangeIn>& model();
};

struct DeveloperAccountUpdateIn : AdminPasswordChangeIn
{
    std::string email;
    // Hides the inherited model() and does not override it: static functions are resolved by the
    // type named in the call. Asking AdminPasswordChangeIn::model() for this body would give the
    // base's model, which knows nothing of email.
    static const Model<DeveloperAccountUpdateIn>& model();
};

struct AdminSettingsUpdate : RequestModel
{
    bool change_requests_enabled = false;
    bool online_payments_enabled = false;
    // Payments start out disabled and in "sandbox", whereas nav_environment below starts at
    // "live". The two groups do not share a default.
    std::string payment_provider = "disabled";
    std::string payment_environment = "sandbox";
    std::string payment_merchant_id;
    std::string payment_api_secret;
    bool google_oauth_enabled = false;
    std::string google_oauth_client_id;
    std::string google_oauth_client_secret;
    bool facebook_oauth_enabled = false;
    std::string facebook_oauth_client_id;
    std::string facebook_oauth_client_secret;
    std::string legal_business_name;
    std::string legal_registered_office;
    std::string legal_tax_number;
    std::string legal_registration_number;
    std::string legal_contact_email;
    std::string legal_contact_phone;
    std::string legal_service_description;
    std::string legal_fulfillment;
    std::string legal_payment_information;
    std::string legal_invoice_information;
    std::string legal_terms;
    std::string legal_privacy;
    std::string legal_refunds;
    // From here to mail_reply_to an empty optional means that no value was supplied, which is
    // distinct from an empty text, a false or a zero. Test for presence before reading; collapsing
    // these with value_or would lose the difference.
    std::optional<std::string> smtp_host;
    std::optional<std::int64_t> smtp_port;
    std::optional<std::string> smtp_username;
    std::optional<std::string> smtp_password;
    std::optional<bool> smtp_starttls;
    std::optional<bool> smtp_ssl;
    std::optional<std::string> mail_from;
    std::optional<std::string> mail_reply_to;
    std::string szamlazz_incoming_key;
    std::string mbh_debtor_name;
    std::string mbh_debtor_account;
    // These are plain values, so an omitted group looks just like one sent with synchronisation
    // off and the environment "live". Ask nav_group_sent() before using them, or a body about
    // something else could overwrite stored values with these defaults.
    bool nav_invoice_sync_enabled = false;
    std::string nav_environment = "live";
    std::string nav_technical_login;
    std::string nav_technical_password;
    std::string nav_signing_key;
    std::string nav_tax_number;

    // The NAV group is applied only when the body named at least one of its fields.
    bool nav_group_sent() const;
    static const std::vector<std::string>& nav_fields();
    static const Model<AdminSettingsUpdate>& model();
};

struct SmtpTestIn : RequestModel
{
    std::string recipient;
    static const Model<SmtpTestIn>& model();
};

struct RiderEmailSendIn : RequestModel
{
    std::string recipient;
    std::string subject;
    std::string text;
    std::string html;
    std::string event_id;
    std::string rider_name;
    std::string message_type;
    static const Model<RiderEmailSendIn>& model();
};

// Holds only the role and the status; no field says which user is meant, so the target has to be
// supplied apart from these members.
struct UserAdminUpdate : RequestModel
{
    std::string role;
    std::string status;
    static const Model<UserAdminUpdate>& model();
};

struct CrashReportIn : RequestModel
{
    std::string report_id;
    TimeStamp occurred_at;
    std::string kind;
    std::string severity = "error";
    std::string app_version;
    std::string summary;
    std::string details;
    // The three JSON members start as empty objects, so code that reads them meets an object even
    // when nothing was written.
    Json session = Json::object();
    Json environment = Json::object();
    Json context = Json::object();
    // Entries are raw JSON without a model of their own, so their shape must be checked by whoever
    // reads them.
    std::vector<Json> activity_tail;
    std::string application_log_tail;
    std::string supervisor_log_tail;
    std::vector<Json> protocol_snapshots;
    bool report_truncated = false;
    static const Model<CrashReportIn>& model();
};

struct DeveloperMessageIn : RequestModel
{
    std::string message;
    static const Model<DeveloperMessageIn>& model();
};

struct DeveloperReplyIn : DeveloperMessageIn
{
    std::string license_id;
    static const Model<DeveloperReplyIn>& model();
};

struct AppReleaseIn : RequestModel
{
    std::string download_url;
    std::string sha256;
    std::string notes;
    bool mandatory = false;
    bool active = true;
    static const Model<AppReleaseIn>& model();
};

struct AppReleaseStatusUpdate : RequestModel
{
    // Starts at false, unlike active in AppReleaseIn, which starts at true: a new release is
    // active unless told otherwise, while a status update has to state it.
    bool active = false;
    bool mandatory = false;
    static const Model<AppReleaseStatusUpdate>& model();
};

struct RiderLinkClaimIn : RequestModel
{
    std::string rider_key;
    static const Model<RiderLinkClaimIn>& model();
};

struct RiderLinkGroupClaimIn : RequestModel
{
    std::vector<std::string> rider_keys;
    static const Model<RiderLinkGroupClaimIn>& model();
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

struct PortalChangeRequestIn : RequestModel
{
    std::int64_t rider_link_id = 0;
    std::string action;
    // The ids that only some requests need are optional, so "no entry" is not confused with an id
    // of 0. The struct does not tie them to action; the code handling an action must check that
    // the ids it needs are present.
    std::optional<std::int64_t> entry_id;
    std::optional<std::int64_t> target_competition_id;
    std::optional<std::int64_t> swap_entry_id;
    std::string horse_no;
    std::string horse_name;
    std::optional<std::int64_t> desired_start_order;
    std::string note;
    static const Model<PortalChangeRequestIn>& model();
};

struct PushSubscriptionIn : RequestModel
{
    std::string endpoint;
    std::string p256dh;
    std::string auth;
    static const Model<PushSubscriptionIn>& model();
};

struct RiderLookup : RequestModel
{
    std::string rider_name;
    std::string event_id;
    std::optional<std::int64_t> birth_year;
    std::string license_no;
    static const Model<RiderLookup>& model();
};

// The first rider sits in the inherited RiderLookup fields and the others in additional_riders. A
// payment for three riders therefore has two elements in the list, and a loop over the list alone
// would miss the first one.
struct RiderPaymentIntentIn : RiderLookup
{
    std::vector<RiderLookup> additional_riders;
    std::string customer_email;
    std::string billing_name;
    std::string country_code = "HU";
    std::string postal_code;
    std::string city;
    std::string address_line;
    std::string tax_number;
    std::string invoice_language;
    std::string document_type = "invoice";
    bool receipt_requested = false;
    bool use_compensation = false;
    std::optional<std::int64_t> prize_invoice_id;
    // Both declarations start at false, so neither counts as given until it is set explicitly.
    bool compensation_declaration = false;
    bool consent = false;
    static const Model<RiderPaymentIntentIn>& model();
};

struct InvoiceSync : RequestModel
{
    std::string server_id;
    std::vector<Json> invoices;
    std::vector<Json> startlists;
    // Three states are possible: no catalogue supplied, an empty catalogue, and a filled one. The
    // invoices and startlists lists above cannot make the first distinction. The two optional
    // switches below likewise keep "not mentioned" apart from "switched off".
    std::optional<std::vector<Json>> extra_catalog;
    std::optional<bool> web_compensation_enabled;
    std::optional<bool> operator_extras_enabled;
    static const Model<InvoiceSync>& model();
};

// Carries the same six values as the nav_ group of AdminSettingsUpdate under shorter names, but as
// a body of its own, so it has no counterpart to nav_group_sent().
struct NavSettingsSync : RequestModel
{
    bool enabled = false;
    std::string environment = "live";
    std::string technical_login;
    std::string technical_password;
    std::string signing_key;
    std::string tax_number;
    static const Model<NavSettingsSync>& model();
};

struct BillingSettingsSync : RequestModel
{
    Json settings = Json::object();
    static const Model<BillingSettingsSync>& model();
};

// One change to one record, located by collection and record_id. The revision it was based on
// travels with each operation, so operations in one batch can rest on different revisions.
struct FinanceOperationIn : RequestModel
{
    std::string operation_id;
    std::string collection;
    std::string record_id;
    Json payload = Json::object();
    std::int64_t base_revision = 0;
    bool deleted = false;
    static const Model<FinanceOperationIn>& model();
};

// The cursor belongs to the request as a whole, while revisions belong to the single operations;
// the two numbers are not interchangeable.
struct FinanceSyncIn : RequestModel
{
    std::string client_id;
    std::int64_t cursor = 0;
    std::vector<FinanceOperationIn> operations;
    static const Model<FinanceSyncIn>& model();
};

struct ServerRendezvousIn : RequestModel
{
    std::string server_id;
    std::string server_name;
    std::string display_name;
    std::vector<std::string> lan_urls;
    std::string app_version;
    static const Model<ServerRendezvousIn>& model();
};

// Has no source of its own: source_id stands once in the enclosing LocalFirstOperationsIn, so an
// operation handled apart from its batch must have that value passed along.
struct LocalFirstOperationIn : RequestModel
{
    std::string operation_id;
    std::string event_id;
    std::string entity_type;
    std::string entity_key;
    std::int64_t entity_version = 0;
    Json payload = Json::object();
    // JSON has no type for raw bytes, so binary content travels as base64 text beside the
    // structured payload.
    std::string content_base64;
    static const Model<LocalFirstOperationIn>& model();
};

struct LocalFirstOperationsIn : RequestModel
{
    std::string source_id;
    std::vector<LocalFirstOperationIn> operations;
    static const Model<LocalFirstOperationsIn>& model();
};

struct LocalFirstCommandIn : RequestModel
{
    std::string request_id;
    std::string source_id;
    std::string event_id;
    std::string kind;
    Json payload = Json::object();
    static const Model<LocalFirstCommandIn>& model();
};

// No field here names the command being acknowledged; its identity has to reach the handler
// separately from source_id, status and result.
struct LocalFirstCommandAckIn : RequestModel
{
    std::string source_id;
    std::string status;
    Json result = Json::object();
    static const Model<LocalFirstCommandAckIn>& model();
};

// Every request model by name (both groups), for the interface description and the tests.
const std::vector<const ModelSchema*>& all_request_models();
const ModelSchema* find_request_model(std::string_view name);

} // namespace vyx::web
