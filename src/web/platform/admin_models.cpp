/*
 * Declares the request bodies of the admin, rider, payment, finance and sync calls as Model
 * objects that tie a JSON field name to a struct member and its limits. Each model() builds its
 * schema once in a function-local static and hands out a reference to it, so addresses stay valid
 * for the registry at the end. In a chain, a modifier such as def, at_most or secret belongs to
 * the field named just before it, so the order of calls carries meaning. all_request_models
 * gathers these schemas with those of event_models.h, and find_request_model searches that list by
 * name.
 */
#include "web/platform/admin_models.h"

#include <algorithm>

#include "web/platform/event_models.h"

namespace vyx::web
{

// Bounds the three password fields one by one. The current password has no lower bound, so an old
// one of 6 characters can still be given, while a new one of 6 is below the minimum of 10.
const Model<AdminPasswordChangeIn>& AdminPasswordChangeIn::model()
{
    using M = AdminPasswordChangeIn;
    // The local static is initialised once, on the first call, and C++ makes concurrent first
    // calls wait for it. std::move lets the static take over the contents of the temporary that
    // the chain was built on; the other models here follow the same form.
    static const Model<M> model = std::move(Model<M>("AdminPasswordChangeIn")
                                                .text("current_password", &M::current_password)
                                                .def("")
                                                .at_most(200)
                                                .text("new_password", &M::new_password)
                                                .length(10, 200)
                                                .text("new_password_confirm", &M::new_password_confirm)
                                                .length(10, 200));
    return model;
}

// Builds on the password model, so a change of the account's email travels in the same body as the
// password fields and under the same limits. A new limit in AdminPasswordChangeIn applies here
// too.
const Model<DeveloperAccountUpdateIn>& DeveloperAccountUpdateIn::model()
{
    using M = DeveloperAccountUpdateIn;
    // Calling AdminPasswordChangeIn::model() inside the initialiser builds the base schema first
    // if nobody has asked for it yet, so the order in which the models are first used does not
    // matter.
    static const Model<M> model = std::move(Model<M>("DeveloperAccountUpdateIn")
                                                .extend(AdminPasswordChangeIn::model())
                                                .email("email", &M::email));
    return model;
}

// One flat body for the whole settings page: payments, sign-in providers, legal texts, mail, bank
// debtor and NAV invoice sync. Fields with a default look the same when left out as when sent with
// that value, so code that must tell the two apart has to ask was_set, as nav_group_sent does.
const Model<AdminSettingsUpdate>& AdminSettingsUpdate::model()
{
    using M = AdminSettingsUpdate;
    // The change request switch and the mail fields from smtp_host to mail_reply_to declare no
    // default, unlike the rest, so no empty host or false flag is declared for them when they are
    // left out. secret() follows each of the seven passwords, keys and client secrets; a new
    // credential needs it directly after its own limits, or the mark lands on another field. The
    // port range 1 to 65535 is that of usable TCP ports, with 0 left out.
    static const Model<M> model =
        std::move(Model<M>("AdminSettingsUpdate")
                      .boolean("change_requests_enabled", &M::change_requests_enabled)
                      .boolean("online_payments_enabled", &M::online_payments_enabled)
                      .def(false)
                      .choice("payment_provider", &M::payment_provider, {"disabled", "simplepay"})
                      .def("disabled")
                      .choice("payment_environment", &M::payment_environment, {"sandbox", "live"})
                      .def("sandbox")
                      .text("payment_merchant_id", &M::payment_merchant_id)
                      .def("")
                      .at_most(240)
                      .text("payment_api_secret", &M::payment_api_secret)
                      .def("")
                      .at_most(1000)
                      .secret()
                      .boolean("google_oauth_enabled", &M::google_oauth_enabled)
                      .def(false)
                      .text("google_oauth_client_id", &M::google_oauth_client_id)
                      .def("")
                      .at_most(500)
                      .text("google_oauth_client_secret", &M::google_oauth_client_secret)
                      .def("")
                      .at_most(1000)
                      .secret()
                      .boolean("facebook_oauth_enabled", &M::facebook_oauth_enabled)
                      .def(false)
                      .text("facebook_oauth_client_id", &M::facebook_oauth_client_id)
                      .def("")
                      .at_most(500)
                      .text("facebook_oauth_client_secret", &M::facebook_oauth_client_secret)
                      .def("")
                      .at_most(1000)
                      .secret()
                      .text("legal_business_name", &M::legal_business_name)
                      .def("")
                      .at_most(240)
                      .text("legal_registered_office", &M::legal_registered_office)
                      .def("")
                      .at_most(500)
                      .text("legal_tax_number", &M::legal_tax_number)
                      .def("")
                      .at_most(80)
                      .text("legal_registration_number", &M::legal_registration_number)
                      .def("")
                      .at_most(80)
                      .text("legal_contact_email", &M::legal_contact_email)
                      .def("")
                      .at_most(254)
                      .text("legal_contact_phone", &M::legal_contact_phone)
                      .def("")
                      .at_most(80)
                      .text("legal_service_description", &M::legal_service_description)
                      .def("")
                      .at_most(50000)
                      .text("legal_fulfillment", &M::legal_fulfillment)
                      .def("")
                      .at_most(50000)
                      .text("legal_payment_information", &M::legal_payment_information)
                      .def("")
                      .at_most(50000)
                      .text("legal_invoice_information", &M::legal_invoice_information)
                      .def("")
                      .at_most(50000)
                      .text("legal_terms", &M::legal_terms)
                      .def("")
                      .at_most(50000)
                      .text("legal_privacy", &M::legal_privacy)
                      .def("")
                      .at_most(50000)
                      .text("legal_refunds", &M::legal_refunds)
                      .def("")
                      .at_most(50000)
                      .text("smtp_host", &M::smtp_host)
                      .at_most(240)
                      .integer("smtp_port", &M::smtp_port)
                      .range(1, 65535)
                      .text("smtp_username", &M::smtp_username)
                      .at_most(320)
                      .text("smtp_password", &M::smtp_password)
                      .at_most(1000)
                      .secret()
                      .boolean("smtp_starttls", &M::smtp_starttls)
                      .boolean("smtp_ssl", &M::smtp_ssl)
                      .text("mail_from", &M::mail_from)
                      .at_most(500)
                      .text("mail_reply_to", &M::mail_reply_to)
                      .at_most(320)
                      .text("szamlazz_incoming_key", &M::szamlazz_incoming_key)
                      .def("")
                      .at_most(1000)
                      .secret()
                      .text("mbh_debtor_name", &M::mbh_debtor_name)
                      .def("")
                      .at_most(240)
                      .text("mbh_debtor_account", &M::mbh_debtor_account)
                      .def("")
                      .at_most(64)
                      .boolean("nav_invoice_sync_enabled", &M::nav_invoice_sync_enabled)
                      .def(false)
                      .choice("nav_environment", &M::nav_environment, {"test", "live"})
                      .def("live")
                      .text("nav_technical_login", &M::nav_technical_login)
                      .def("")
                      .at_most(15)
                      .text("nav_technical_password", &M::nav_technical_password)
                      .def("")
                      .at_most(1000)
                      .secret()
                      .text("nav_signing_key", &M::nav_signing_key)
                      .def("")
                      .at_most(1000)
                      .secret()
                      .text("nav_tax_number", &M::nav_tax_number)
                      .def("")
                      .at_most(40));
    return model;
}

// Takes just the address that the test message goes to; the mail server settings are fields of
// AdminSettingsUpdate and are not repeated in this body.
const Model<SmtpTestIn>& SmtpTestIn::model()
{
    using M = SmtpTestIn;
    static const Model<M> model = std::move(Model<M>("SmtpTestIn").email("recipient", &M::recipient));
    return model;
}

// The plain text must hold at least one character, while html defaults to empty, so a message can
// be sent as text alone but not as HTML alone. The larger HTML limit, 500000 against 200000,
// leaves room for markup around the same content.
const Model<RiderEmailSendIn>& RiderEmailSendIn::model()
{
    using M = RiderEmailSendIn;
    // message_type has no default, so the sender has to say which of the three kinds is meant; a
    // new kind has to be added to this list before it fits the schema.
    static const Model<M> model = std::move(
        Model<M>("RiderEmailSendIn")
            .email("recipient", &M::recipient)
            .text("subject", &M::subject)
            .length(1, 300)
            .text("text", &M::text)
            .length(1, 200000)
            .text("html", &M::html)
            .def("")
            .at_most(500000)
            .text("event_id", &M::event_id)
            .length(1, 64)
            .text("rider_name", &M::rider_name)
            .length(1, 240)
            .choice("message_type", &M::message_type, {"general", "payment_reminder", "settlement"}));
    return model;
}

// Role and status are closed sets without a declared default, so a body that leaves one out is not
// given "guest" or "active" by this schema. A new role must be listed here before a request can
// carry it.
const Model<UserAdminUpdate>& UserAdminUpdate::model()
{
    using M = UserAdminUpdate;
    static const Model<M> model = std::move(Model<M>("UserAdminUpdate")
                                                .choice("role", &M::role, {"guest", "operator", "admin"})
                                                .choice("status", &M::status, {"active", "disabled"}));
    return model;
}

// A report needs little to be usable: id, time and kind have no default, and the rest falls back
// to empty text, an empty object or an empty list. Readers of the stored report thus find a
// container of the expected type even when the client sent none.
const Model<CrashReportIn>& CrashReportIn::model()
{
    using M = CrashReportIn;
    // Severity is free text of up to 20 characters, not a choice, so a client may send a level
    // that is not known here; leaving it out means "error". The large parts have separate limits,
    // 200000 for details and 100000 for each of the two log tails, so a client must shorten them
    // one by one.
    static const Model<M> model = std::move(Model<M>("CrashReportIn")
                                                .text("report_id", &M::report_id)
                                                .length(8, 64)
                                                .timestamp("occurred_at", &M::occurred_at)
                                                .text("kind", &M::kind)
                                                .length(1, 80)
                                                .text("severity", &M::severity)
                                                .def("error")
                                                .at_most(20)
                                                .text("app_version", &M::app_version)
                                                .def("")
                                                .at_most(80)
                                                .text("summary", &M::summary)
                                                .def("")
                                                .at_most(1000)
                                                .text("details", &M::details)
                                                .def("")
                                                .at_most(200000)
                                                .object("session", &M::session)
                                                .def(OrderedJson::object())
                                                .object("environment", &M::environment)
                                                .def(OrderedJson::object())
                                                .object("context", &M::context)
                                                .def(OrderedJson::object())
                                                .any_list("activity_tail", &M::activity_tail)
                                                .def(OrderedJson::array())
                                                .text("application_log_tail", &M::application_log_tail)
                                                .def("")
                                                .at_most(100000)
                                                .text("supervisor_log_tail", &M::supervisor_log_tail)
                                                .def("")
                                                .at_most(100000)
                                                .any_list("protocol_snapshots", &M::protocol_snapshots)
                                                .def(OrderedJson::array())
                                                .boolean("report_truncated", &M::report_truncated)
                                                .def(false));
    return model;
}

// Holds a single message of 1 to 5000 characters. DeveloperReplyIn extends this model, so a change
// to the limit also changes what a reply may contain.
const Model<DeveloperMessageIn>& DeveloperMessageIn::model()
{
    using M = DeveloperMessageIn;
    static const Model<M> model =
        std::move(Model<M>("DeveloperMessageIn").text("message", &M::message).length(1, 5000));
    return model;
}

// A reply is a message plus the license it goes to. The message field and its bounds come from
// DeveloperMessageIn through extend, and license_id must not be empty, since it has a minimum
// length of 1.
const Model<DeveloperReplyIn>& DeveloperReplyIn::model()
{
    using M = DeveloperReplyIn;
    static const Model<M> model = std::move(Model<M>("DeveloperReplyIn")
                                                .extend(DeveloperMessageIn::model())
                                                .text("license_id", &M::license_id)
                                                .length(1, 64));
    return model;
}

// A release posted with just its download address and hash becomes active and not mandatory,
// because active defaults to true and mandatory to false. To prepare a release without offering
// it, the sender has to set active to false.
const Model<AppReleaseIn>& AppReleaseIn::model()
{
    using M = AppReleaseIn;
    // A SHA-256 digest is 32 bytes, written as 64 hex digits, which is the count in the pattern.
    // Upper and lower case both fit, so a later comparison with a computed digest must not depend
    // on case.
    static const Model<M> model = std::move(Model<M>("AppReleaseIn")
                                                .text("download_url", &M::download_url)
                                                .length(8, 500)
                                                .text("sha256", &M::sha256)
                                                .pattern("[0-9a-fA-F]{64}")
                                                .text("notes", &M::notes)
                                                .def("")
                                                .at_most(10000)
                                                .boolean("mandatory", &M::mandatory)
                                                .def(false)
                                                .boolean("active", &M::active)
                                                .def(true));
    return model;
}

// Carries the same two flags as AppReleaseIn but declares no defaults. With the defaults of that
// model, a body meant to change just mandatory would also switch active to true.
const Model<AppReleaseStatusUpdate>& AppReleaseStatusUpdate::model()
{
    using M = AppReleaseStatusUpdate;
    static const Model<M> model = std::move(
        Model<M>("AppReleaseStatusUpdate").boolean("active", &M::active).boolean("mandatory", &M::mandatory));
    return model;
}

// Claims one rider by key. The bounds 3 to 260 are the same as in RiderProfileClaimIn, so a key
// that fits one kind of claim fits the other; change them together.
const Model<RiderLinkClaimIn>& RiderLinkClaimIn::model()
{
    using M = RiderLinkClaimIn;
    static const Model<M> model =
        std::move(Model<M>("RiderLinkClaimIn").text("rider_key", &M::rider_key).length(3, 260));
    return model;
}

// Claims several riders in one request. The bounds 1 to 20 apply to the list and not to the length
// of a key: an empty list is refused, and a group of 25 has to be split into two requests.
const Model<RiderLinkGroupClaimIn>& RiderLinkGroupClaimIn::model()
{
    using M = RiderLinkGroupClaimIn;
    static const Model<M> model =
        std::move(Model<M>("RiderLinkGroupClaimIn").text_list("rider_keys", &M::rider_keys).length(1, 20));
    return model;
}

// Asks for a profile under a given name. The name bounds, 2 to 180, equal those of rider_name in
// RiderLookup, so a name accepted here can also be looked up there.
const Model<RiderProfileClaimIn>& RiderProfileClaimIn::model()
{
    using M = RiderProfileClaimIn;
    static const Model<M> model = std::move(Model<M>("RiderProfileClaimIn")
                                                .text("rider_key", &M::rider_key)
                                                .length(3, 260)
                                                .text("requested_name", &M::requested_name)
                                                .length(2, 180));
    return model;
}

// A decision is either "approved" or "rejected"; there is no value that puts a claim back to
// waiting. The note may be left out for both outcomes, since it defaults to empty and no rule here
// ties it to a rejection.
const Model<RiderProfileClaimDecision>& RiderProfileClaimDecision::model()
{
    using M = RiderProfileClaimDecision;
    static const Model<M> model = std::move(Model<M>("RiderProfileClaimDecision")
                                                .choice("status", &M::status, {"approved", "rejected"})
                                                .text("admin_note", &M::admin_note)
                                                .def("")
                                                .at_most(2000));
    return model;
}

// One body serves six kinds of change, so it holds the fields of all of them side by side. The
// schema checks each field alone; which ids belong to which action, for example swap_entry_id to
// "swap_order", is not expressed in it, so the handler has to check the combination.
const Model<PortalChangeRequestIn>& PortalChangeRequestIn::model()
{
    using M = PortalChangeRequestIn;
    // Horse number, horse name and note default to empty text, while the ids and
    // desired_start_order have no default, so a missing id is not turned into 0. A start order
    // counts from 1, which puts 0 outside the range.
    static const Model<M> model = std::move(
        Model<M>("PortalChangeRequestIn")
            .integer("rider_link_id", &M::rider_link_id)
            .choice("action", &M::action,
                    {"move_class", "change_horse", "withdraw", "swap_order", "change_start_order", "other"})
            .integer("entry_id", &M::entry_id)
            .integer("target_competition_id", &M::target_competition_id)
            .integer("swap_entry_id", &M::swap_entry_id)
            .text("horse_no", &M::horse_no)
            .def("")
            .at_most(64)
            .text("horse_name", &M::horse_name)
            .def("")
            .at_most(180)
            .integer("desired_start_order", &M::desired_start_order)
            .range(1, 9999)
            .text("note", &M::note)
            .def("")
            .at_most(2000));
    return model;
}

// Mirrors a browser's Web Push subscription: the endpoint plus the client's p256dh public key and
// auth secret. In unpadded base64url the 65-byte key takes 87 characters and the 16-byte secret
// 22, so both lie well inside their bounds.
const Model<PushSubscriptionIn>& PushSubscriptionIn::model()
{
    using M = PushSubscriptionIn;
    static const Model<M> model = std::move(Model<M>("PushSubscriptionIn")
                                                .text("endpoint", &M::endpoint)
                                                .length(20, 4000)
                                                .text("p256dh", &M::p256dh)
                                                .length(20, 1000)
                                                .text("auth", &M::auth)
                                                .length(8, 500));
    return model;
}

// Finds a rider by name, with the event, birth year and license number to narrow the search. Event
// and license default to empty, but birth_year has no default, so a missing year is not mistaken
// for a real one. RiderPaymentIntentIn extends this model, so its fields and limits are part of
// the payment request too.
const Model<RiderLookup>& RiderLookup::model()
{
    using M = RiderLookup;
    static const Model<M> model = std::move(Model<M>("RiderLookup")
                                                .text("rider_name", &M::rider_name)
                                                .length(2, 180)
                                                .text("event_id", &M::event_id)
                                                .def("")
                                                .at_most(64)
                                                .integer("birth_year", &M::birth_year)
                                                .range(1900, 2100)
                                                .text("license_no", &M::license_no)
                                                .def("")
                                                .at_most(64));
    return model;
}

// The payer is first of all a looked-up rider, with the fields of RiderLookup, and may add up to
// 20 more, so one payment can cover 21 riders. Address and tax fields default to empty, so an
// invoice request that lacks them still passes this schema.
const Model<RiderPaymentIntentIn>& RiderPaymentIntentIn::model()
{
    using M = RiderPaymentIntentIn;
    // length(2, 2) asks for exactly two characters, as in the default "HU". The empty string is
    // listed among the languages so that the default is itself a valid choice. The prize invoice
    // id has just a lower bound of 1, which keeps 0 from standing for "no prize". Consent is the
    // one flag here without a default, so leaving it out is not recorded as a plain false by this
    // schema.
    static const Model<M> model =
        std::move(Model<M>("RiderPaymentIntentIn")
                      .extend(RiderLookup::model())
                      .model_list("additional_riders", &M::additional_riders)
                      .def(OrderedJson::array())
                      .at_most(20)
                      .email("customer_email", &M::customer_email)
                      .text("billing_name", &M::billing_name)
                      .length(2, 180)
                      .text("country_code", &M::country_code)
                      .def("HU")
                      .length(2, 2)
                      .text("postal_code", &M::postal_code)
                      .def("")
                      .at_most(20)
                      .text("city", &M::city)
                      .def("")
                      .at_most(120)
                      .text("address_line", &M::address_line)
                      .def("")
                      .at_most(240)
                      .text("tax_number", &M::tax_number)
                      .def("")
                      .at_most(40)
                      .choice("invoice_language", &M::invoice_language, {"", "hu", "en", "de"})
                      .def("")
                      .choice("document_type", &M::document_type, {"invoice", "receipt"})
                      .def("invoice")
                      .boolean("receipt_requested", &M::receipt_requested)
                      .def(false)
                      .boolean("use_compensation", &M::use_compensation)
                      .def(false)
                      .integer("prize_invoice_id", &M::prize_invoice_id)
                      .range(1)
                      .boolean("compensation_declaration", &M::compensation_declaration)
                      .def(false)
                      .boolean("consent", &M::consent));
    return model;
}

// Brings a venue's invoices and start lists in one body. Only server_id and startlists have
// defaults, so a sender that leaves out the extras catalogue or one of the two switches is not
// taken to have sent an empty list or false.
const Model<InvoiceSync>& InvoiceSync::model()
{
    using M = InvoiceSync;
    // The lists hold free-form objects, so the schema checks that an invoice is an object but not
    // what is in it; tolerant reading of the rows, as in invoice_item_ids, is therefore needed
    // later on. The limit of 120 for server_id is the one that source_id has in the local-first
    // models.
    static const Model<M> model =
        std::move(Model<M>("InvoiceSync")
                      .text("server_id", &M::server_id)
                      .def("")
                      .at_most(120)
                      .object_list("invoices", &M::invoices)
                      .object_list("startlists", &M::startlists)
                      .def(OrderedJson::array())
                      .object_list("extra_catalog", &M::extra_catalog)
                      .boolean("web_compensation_enabled", &M::web_compensation_enabled)
                      .boolean("operator_extras_enabled", &M::operator_extras_enabled));
    return model;
}

// The NAV settings on their own, under shorter names than in AdminSettingsUpdate but with the same
// limits, choices and defaults: 15 for the login, 1000 for password and signing key, 40 for the
// tax number. Keep the two in step, or a value accepted by one would be refused by the other.
const Model<NavSettingsSync>& NavSettingsSync::model()
{
    using M = NavSettingsSync;
    // The environment defaults to "live", so a test setup has to name "test" itself. Since enabled
    // defaults to false, an empty body describes a switched-off live connection.
    static const Model<M> model = std::move(Model<M>("NavSettingsSync")
                                                .boolean("enabled", &M::enabled)
                                                .def(false)
                                                .choice("environment", &M::environment, {"test", "live"})
                                                .def("live")
                                                .text("technical_login", &M::technical_login)
                                                .def("")
                                                .at_most(15)
                                                .text("technical_password", &M::technical_password)
                                                .def("")
                                                .at_most(1000)
                                                .secret()
                                                .text("signing_key", &M::signing_key)
                                                .def("")
                                                .at_most(1000)
                                                .secret()
                                                .text("tax_number", &M::tax_number)
                                                .def("")
                                                .at_most(40));
    return model;
}

// Checks just that settings is an object. Its keys are left open, so a new billing setting needs
// no change here, but code that reads one must handle a missing key or a wrong type.
const Model<BillingSettingsSync>& BillingSettingsSync::model()
{
    using M = BillingSettingsSync;
    static const Model<M> model = std::move(Model<M>("BillingSettingsSync").object("settings", &M::settings));
    return model;
}

// One change to one finance record, named by collection and record_id. A deletion is sent as an
// operation with deleted set to true, and its payload may stay away because it defaults to an
// empty object.
const Model<FinanceOperationIn>& FinanceOperationIn::model()
{
    using M = FinanceOperationIn;
    // base_revision starts at 0 and cannot be negative, so a client that has not yet seen a
    // revision of the record can leave it out. The four collection names are a closed set; a new
    // collection must be added here first.
    static const Model<M> model =
        std::move(Model<M>("FinanceOperationIn")
                      .text("operation_id", &M::operation_id)
                      .length(8, 64)
                      .choice("collection", &M::collection,
                              {"payment_rows", "settlements", "cash_entries", "settlement_meta"})
                      .text("record_id", &M::record_id)
                      .length(1, 240)
                      .object("payload", &M::payload)
                      .def(OrderedJson::object())
                      .integer("base_revision", &M::base_revision)
                      .def(0)
                      .range(0)
                      .boolean("deleted", &M::deleted)
                      .def(false));
    return model;
}

// Sends a client's changes together with its cursor. A first sync can consist of client_id alone:
// the cursor is then 0 and the list of operations empty.
const Model<FinanceSyncIn>& FinanceSyncIn::model()
{
    using M = FinanceSyncIn;
    // At most 500 operations fit into one request, so a client with 1200 waiting changes needs
    // three. The element model is not named in the chain; it comes from the type of the operations
    // member.
    static const Model<M> model = std::move(Model<M>("FinanceSyncIn")
                                                .text("client_id", &M::client_id)
                                                .length(1, 180)
                                                .integer("cursor", &M::cursor)
                                                .def(0)
                                                .range(0)
                                                .model_list("operations", &M::operations)
                                                .def(OrderedJson::array())
                                                .at_most(500));
    return model;
}

// Announces a venue server and the addresses at which it is reached on the local network. At least
// one address and at most 16 must be given, as a record without one would help nobody find the
// server; the names and the version may be left out.
const Model<ServerRendezvousIn>& ServerRendezvousIn::model()
{
    using M = ServerRendezvousIn;
    static const Model<M> model = std::move(Model<M>("ServerRendezvousIn")
                                                .text("server_id", &M::server_id)
                                                .def("")
                                                .at_most(120)
                                                .text("server_name", &M::server_name)
                                                .def("")
                                                .at_most(120)
                                                .text("display_name", &M::display_name)
                                                .def("")
                                                .at_most(180)
                                                .text_list("lan_urls", &M::lan_urls)
                                                .length(1, 16)
                                                .text("app_version", &M::app_version)
                                                .def("")
                                                .at_most(80));
    return model;
}

// One versioned change to an entity of an event. The operation id must have 32 to 64 characters,
// so a UUID of 36 or a SHA-256 hex digest of 64 fits, while an id of 8, enough for
// FinanceOperationIn, does not.
const Model<LocalFirstOperationIn>& LocalFirstOperationIn::model()
{
    using M = LocalFirstOperationIn;
    // Payload and content_base64 both have empty defaults, so an operation may carry data in
    // either or in neither. entity_version defaults to 0 and cannot go below it.
    static const Model<M> model = std::move(Model<M>("LocalFirstOperationIn")
                                                .text("operation_id", &M::operation_id)
                                                .length(32, 64)
                                                .text("event_id", &M::event_id)
                                                .length(1, 100)
                                                .text("entity_type", &M::entity_type)
                                                .length(1, 60)
                                                .text("entity_key", &M::entity_key)
                                                .length(1, 600)
                                                .integer("entity_version", &M::entity_version)
                                                .def(0)
                                                .range(0)
                                                .object("payload", &M::payload)
                                                .def(OrderedJson::object())
                                                .text("content_base64", &M::content_base64)
                                                .def(""));
    return model;
}

// A batch of operations from one source, named once for the whole batch. The upper bound is 100;
// there is no lower one, so an empty list fits, but the list has no default and has to be sent.
const Model<LocalFirstOperationsIn>& LocalFirstOperationsIn::model()
{
    using M = LocalFirstOperationsIn;
    static const Model<M> model = std::move(Model<M>("LocalFirstOperationsIn")
                                                .text("source_id", &M::source_id)
                                                .length(1, 120)
                                                .model_list("operations", &M::operations)
                                                .at_most(100));
    return model;
}

// The kind list must contain the text of RESERVE_KIND and ONLINE_COMMIT_KIND from
// tower_accounting.h, which are spelled out again here; if a constant changes, this list has to
// follow. request_id may hold 64 characters, just enough for a SHA-256 hex digest.
const Model<LocalFirstCommandIn>& LocalFirstCommandIn::model()
{
    using M = LocalFirstCommandIn;
    static const Model<M> model = std::move(
        Model<M>("LocalFirstCommandIn")
            .text("request_id", &M::request_id)
            .def("")
            .at_most(64)
            .text("source_id", &M::source_id)
            .length(1, 120)
            .text("event_id", &M::event_id)
            .length(1, 100)
            .choice("kind", &M::kind,
                    {"payments.sync", "payments.extras", "event-file.put", "settings.billing",
                     "payments.items.reserve", "payments.settlement.commit", "payments.online.commit"})
            .object("payload", &M::payload)
            .def(OrderedJson::object()));
    return model;
}

// The answer to a command. "pending", the status a command is created with, is not a choice here,
// so an acknowledgement cannot put a command back into the queue. Of the three, "applied" is the
// one on which finalize_online_commit marks invoices as paid.
const Model<LocalFirstCommandAckIn>& LocalFirstCommandAckIn::model()
{
    using M = LocalFirstCommandAckIn;
    static const Model<M> model =
        std::move(Model<M>("LocalFirstCommandAckIn")
                      .text("source_id", &M::source_id)
                      .length(1, 120)
                      .choice("status", &M::status, {"applied", "conflict", "rejected"})
                      .object("result", &M::result)
                      .def(OrderedJson::object()));
    return model;
}

// These six names must match the field names in AdminSettingsUpdate::model() letter for letter,
// since they are compared as text; the compiler will not notice a field renamed in just one place.
const std::vector<std::string>& AdminSettingsUpdate::nav_fields()
{
    static const std::vector<std::string> fields = {"nav_invoice_sync_enabled", "nav_environment",
                                                    "nav_technical_login",      "nav_technical_password",
                                                    "nav_signing_key",          "nav_tax_number"};
    return fields;
}

// True as soon as one NAV field was sent, whatever its value: a body with just nav_environment
// counts, even if it equals the default "live". The values alone could not show this, because
// left-out fields are filled from their defaults.
bool AdminSettingsUpdate::nav_group_sent() const
{
    const auto& fields = nav_fields();
    return std::any_of(fields.begin(), fields.end(),
                       [this](const std::string& name) { return was_set(name); });
}

// Lists the schemas by pointer to the static inside each model(), which is why those functions
// return references and not copies. A new model has to be added by hand, or find_request_model
// will not find it.
const std::vector<const ModelSchema*>& all_request_models()
{
    // Filling the list on the first call also builds every schema in it. Later calls return the
    // same vector, so pointers taken from it stay valid.
    static const std::vector<const ModelSchema*> models = {
        &EventIn::model(),
        &EventOnlinePaymentsIn::model(),
        &AdminLiveEventIn::model(),
        &CompetitionIn::model(),
        &EntryIn::model(),
        &ChampionshipIn::model(),
        &ChampionshipTieBreakCreateIn::model(),
        &ChampionshipTieBreakEntryIn::model(),
        &ChampionshipTieBreakUpdateIn::model(),
        &ChampionshipTieBreakCourseIn::model(),
        &ChampionshipSundayCategoryIn::model(),
        &ChampionshipSundayStatusIn::model(),
        &ChampionshipSecondRoundEntryIn::model(),
        &ChampionshipSecondRoundUpdateIn::model(),
        &LiveIn::model(),
        &DesktopLiveSync::model(),
        &ChangeRequestIn::model(),
        &ChangeDecision::model(),
        &AdminPasswordChangeIn::model(),
        &DeveloperAccountUpdateIn::model(),
        &AdminSettingsUpdate::model(),
        &SmtpTestIn::model(),
        &RiderEmailSendIn::model(),
        &UserAdminUpdate::model(),
        &CrashReportIn::model(),
        &DeveloperMessageIn::model(),
        &DeveloperReplyIn::model(),
        &AppReleaseIn::model(),
        &AppReleaseStatusUpdate::model(),
        &RiderLinkClaimIn::model(),
        &RiderLinkGroupClaimIn::model(),
        &RiderProfileClaimIn::model(),
        &RiderProfileClaimDecision::model(),
        &PortalChangeRequestIn::model(),
        &PushSubscriptionIn::model(),
        &RiderLookup::model(),
        &RiderPaymentIntentIn::model(),
        &InvoiceSync::model(),
        &NavSettingsSync::model(),
        &BillingSettingsSync::model(),
        &FinanceOperationIn::model(),
        &FinanceSyncIn::model(),
        &ServerRendezvousIn::model(),
        &LocalFirstOperationIn::model(),
        &LocalFirstOperationsIn::model(),
        &LocalFirstCommandIn::model(),
        &LocalFirstCommandAckIn::model(),
    };
    return models;
}

// Compares names in full and with case: "SmtpTestIn" is found, "smtptestin" is not. An unknown
// name gives nullptr, so callers must test the result before using it.
const ModelSchema* find_request_model(std::string_view name)
{
    // A linear search in list order; if two models had the same name, the earlier one would be
    // returned and the later one could not be reached by name.
    for (const auto* model : all_request_models()) {
        if (model->name() == name)
            return model;
    }
    return nullptr;
}

} // namespace vyx::web
