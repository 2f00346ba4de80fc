/*
 * Checks how JSON request bodies are validated and turned into typed structs, and how a response
 * model shapes a record. Most of the work is a table: small valid sample bodies are altered in one
 * place and run through the model found by name, with the expected error location beside them. The
 * separate tests then parse bodies into structs and look at defaults, sent fields, nested models
 * and time stamps. The last ones start from raw text, where malformed, non-finite and deeply
 * nested input matters, and finish with the fields and order of a response.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "web/platform/admin_models.h"
#include "web/platform/event_models.h"

namespace vyx::web
{
namespace
{

using nlohmann::json;

// Builds a text of an exact length for the limit cases. The default letter is plain ASCII, so
// bytes and characters are the same number, and it is a hex digit too.
std::string text_of(std::size_t n, char c = 'a')
{
    return std::string(n, c);
}

// Works on its own copy, so the shared samples stay unchanged and calls can be nested. The key is
// added if absent and replaced if present.
json with(json base, const std::string& key, json value)
{
    base[key] = std::move(value);
    return base;
}

// Counterpart of with() for cases about required fields; it also changes only its own copy.
json without(json base, const std::string& key)
{
    base.erase(key);
    return base;
}

// The samples from here on are bodies the table changes in one place. They hold few optional
// fields, so a failure can be traced to the field that was changed.
const json EVENT = {{"id", "e1"}, {"name", "Tavaszi verseny"}};
const json ENTRY = {{"start_order", 1}, {"rider_name", "Kiss Anna"}, {"horse_name", "Csillag"}};
// ENTRY's fields plus entrant_key. It also serves as the valid element at index 0 when the table
// puts a bad entry at index 1.
const json TIE_ENTRY = {
    {"entrant_key", "k1"}, {"start_order", 1}, {"rider_name", "Kiss Anna"}, {"horse_name", "Csillag"}};
const json SUNDAY_CATEGORY = {{"category", "C"}};
const json SUNDAY_STATUS = {{"category", "C"}, {"entrant_key", "k1"}};
// The empty entries list has to be written out: an empty list is accepted, a missing one is
// refused.
const json TIE_UPDATE = {{"version", 1}, {"entries", json::array()}};
const json SECOND_ROUND = {{"version", 1}, {"category", "C"}, {"entries", json::array()}};
const json LIVE_SYNC = {{"payload", json::object()}};
// Name and details sit at their shortest accepted lengths, two and five characters. The table
// shows that one and four are refused.
const json CHANGE = {{"requester_name", "Al"},
                     {"requester_email", "anna@example.hu"},
                     {"request_type", "change"},
                     {"details", "12345"}};
const json COMPETITION = {{"external_id", "x1"}, {"name", "A/2"}};
// Both texts have ten characters, and the table refuses nine. DeveloperAccountUpdateIn refuses
// this same body because it has no email.
const json PASSWORD = {{"new_password", "0123456789"}, {"new_password_confirm", "0123456789"}};
const json SETTINGS = {{"change_requests_enabled", true}};
// The digest is 64 hex digits. The table varies it to 63 digits, to a final g, and to upper case,
// of which only the last is accepted.
const json RELEASE = {{"download_url", "https://x.hu/a.exe"}, {"sha256", text_of(64, 'a')}};
const json PORTAL_CHANGE = {{"rider_link_id", 1}, {"action", "withdraw"}};
const json PAYMENT = {{"rider_name", "Kiss Anna"},
                      {"customer_email", "anna@example.hu"},
                      {"billing_name", "Kiss Anna"},
                      {"consent", true}};
// The operation_id has exactly eight characters, the shortest length that passes, since seven are
// refused.
const json FINANCE_OPERATION = {
    {"operation_id", "op-12345"}, {"collection", "settlements"}, {"record_id", "r1"}};
const json RENDEZVOUS = {{"lan_urls", {"http://192.168.1.10:8765"}}};
// The operation_id has 32 characters; with 31 the enclosing list reports it under its index.
const json LOCAL_OPERATION = {{"operation_id", text_of(32, 'f')},
                              {"event_id", "e1"},
                              {"entity_type", "live_state"},
                              {"entity_key", "k"}};
const json COMMAND = {{"source_id", "s1"}, {"event_id", "e1"}, {"kind", "payments.sync"}};
// The report_id is eight characters long, and the table refuses seven. Kind and occurred_at are
// both required.
const json CRASH = {{"report_id", "12345678"}, {"occurred_at", "2026-05-01T10:00:00Z"}, {"kind", "crash"}};

// Builds a list for the element count limits. Starting from json::array() makes n = 0 give an
// empty list rather than null.
json repeated(const json& item, std::size_t n)
{
    json out = json::array();
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(item);
    return out;
}

// One row of the table. The name becomes part of the test's name, so GoogleTest needs it to be
// unique and made of letters, digits or underscores. The model is looked up by its text at run
// time.
struct BodyCase
{
    std::string name;
    std::string model;
    json body;
    // Empty: accepted; else the location of the failure, as JSON text.
    std::string failing_loc;
};

// GoogleTest finds this through the namespace of BodyCase and uses it to describe the parameter.
// The cut at 200 bytes keeps the bodies with a field of 100000 characters out of the test output.
void PrintTo(const BodyCase& c, std::ostream* out)
{
    *out << c.model << " " << c.body.dump().substr(0, 200);
}

// Limits are mostly pinned from both sides, so moving one by a single step breaks a row. Birth
// years 1900 and 2100 pass while 1899 and 2101 fail; an id of 64 characters passes and one of 65
// fails; 20 riders pass and 21 fail. When a limit in a model changes, the rows on both sides of it
// have to change with it.
std::vector<BodyCase> body_cases()
{
    // Types are checked strictly: the text "1" is refused as a start_order and 1.5 as well, but
    // 2.0 is accepted because it is whole. Null is accepted for optional fields such as starts_at,
    // rank and smtp_port, and refused for an event's name. An unknown key is no error. An error
    // inside a list carries the element's index from zero, so a bad second entry is reported at
    // ["body","entries",1,"faults"].
    return {
        // Events.
        {"EventEmptyId", "EventIn", with(EVENT, "id", ""), R"(["body","id"])"},
        {"EventEmptyName", "EventIn", with(EVENT, "name", ""), R"(["body","name"])"},
        {"EventId65", "EventIn", with(EVENT, "id", text_of(65)), R"(["body","id"])"},
        {"EventId64", "EventIn", with(EVENT, "id", text_of(64)), ""},
        {"EventSourceCapital", "EventIn", with(EVENT, "event_source", "Dijugratas"),
         R"(["body","event_source"])"},
        {"EventSourceUtanpotlas", "EventIn", with(EVENT, "event_source", "utanpotlas"), ""},
        {"EventIdNumber", "EventIn", with(EVENT, "id", 5), R"(["body","id"])"},
        {"EventNameMissing", "EventIn", without(EVENT, "name"), R"(["body","name"])"},
        {"EventIsPublicText", "EventIn", with(EVENT, "is_public", "yes"), R"(["body","is_public"])"},
        {"EventStartsAtNotADate", "EventIn", with(EVENT, "starts_at", "tomorrow"), R"(["body","starts_at"])"},
        {"EventStartsAtWithoutOffset", "EventIn", with(EVENT, "starts_at", "2026-05-01T10:00:00"), ""},
        {"EventStartsAtNull", "EventIn", with(EVENT, "starts_at", nullptr), ""},
        {"EventNameNull", "EventIn", with(EVENT, "name", nullptr), R"(["body","name"])"},
        {"EventNameAccented240", "EventIn",
         with(EVENT, "name",
              [] {
                  std::string s;
                  // Appends a letter that takes two bytes in UTF-8, which gives 240 characters in
                  // 480 bytes. The row expects acceptance, so the length check has to count
                  // characters and not bytes.
                  for (int i = 0; i < 240; ++i)
                      s += "\xc3\xa1";
                  return s;
              }()),
         ""},
        {"EventNotAnObject", "EventIn", json::array(), R"(["body"])"},
        // Start lists.
        {"EntryStartOrderZero", "EntryIn", with(ENTRY, "start_order", 0), R"(["body","start_order"])"},
        {"EntryPrizeNegative", "EntryIn", with(ENTRY, "prize_huf", -1), R"(["body","prize_huf"])"},
        {"EntryBirthYear1899", "EntryIn", with(ENTRY, "birth_year", 1899), R"(["body","birth_year"])"},
        {"EntryBirthYear1900", "EntryIn", with(ENTRY, "birth_year", 1900), ""},
        {"EntryBirthYear2100", "EntryIn", with(ENTRY, "birth_year", 2100), ""},
        {"EntryBirthYear2101", "EntryIn", with(ENTRY, "birth_year", 2101), R"(["body","birth_year"])"},
        {"EntryBirthYearNull", "EntryIn", with(ENTRY, "birth_year", nullptr), ""},
        {"EntryRankNull", "EntryIn", with(ENTRY, "rank", nullptr), ""},
        {"EntryStartOrderText", "EntryIn", with(ENTRY, "start_order", "1"), R"(["body","start_order"])"},
        {"EntryStartOrderFraction", "EntryIn", with(ENTRY, "start_order", 1.5), R"(["body","start_order"])"},
        {"EntryStartOrderWholeFloat", "EntryIn", with(ENTRY, "start_order", 2.0), ""},
        {"EntryFaultsText", "EntryIn", with(ENTRY, "faults", "4"), R"(["body","faults"])"},
        {"EntryUnknownKeyIgnored", "EntryIn", with(ENTRY, "result_source", "official"), ""},
        {"EntryRiderNameOverColumn", "EntryIn", with(ENTRY, "rider_name", text_of(181)),
         R"(["body","rider_name"])"},
        {"CompetitionLongName", "CompetitionIn", with(COMPETITION, "name", text_of(240)), ""},
        {"CompetitionKavro160", "CompetitionIn", with(COMPETITION, "kavro", text_of(160)), ""},
        {"CompetitionKavro161", "CompetitionIn", with(COMPETITION, "kavro", text_of(161)),
         R"(["body","kavro"])"},
        // Championships.
        {"TieEntryFaultsNegative", "ChampionshipTieBreakEntryIn", with(TIE_ENTRY, "faults", -0.5),
         R"(["body","faults"])"},
        {"TieEntryFaultsNull", "ChampionshipTieBreakEntryIn", with(TIE_ENTRY, "faults", nullptr), ""},
        {"TieEntryStatusVk", "ChampionshipTieBreakEntryIn", with(TIE_ENTRY, "status", "vk"),
         R"(["body","status"])"},
        {"SundayStartTime5", "ChampionshipSundayCategoryIn", with(SUNDAY_CATEGORY, "start_time", "10:30"),
         ""},
        {"SundayStartTime6", "ChampionshipSundayCategoryIn", with(SUNDAY_CATEGORY, "start_time", "10:300"),
         R"(["body","start_time"])"},
        {"SundayStatusEmpty", "ChampionshipSundayStatusIn", with(SUNDAY_STATUS, "status", ""), ""},
        {"SundayStatusWd", "ChampionshipSundayStatusIn", with(SUNDAY_STATUS, "status", "wd"), ""},
        {"SundayStatusDns", "ChampionshipSundayStatusIn", with(SUNDAY_STATUS, "status", "dns"),
         R"(["body","status"])"},
        {"TieUpdateWithoutEntries", "ChampionshipTieBreakUpdateIn", without(TIE_UPDATE, "entries"),
         R"(["body","entries"])"},
        {"TieUpdateEmptyEntries", "ChampionshipTieBreakUpdateIn", TIE_UPDATE, ""},
        {"TieUpdateRunning", "ChampionshipTieBreakUpdateIn", with(TIE_UPDATE, "status", "running"),
         R"(["body","status"])"},
        {"TieUpdateBadEntry", "ChampionshipTieBreakUpdateIn",
         with(TIE_UPDATE, "entries", json::array({TIE_ENTRY, with(TIE_ENTRY, "faults", -1)})),
         R"(["body","entries",1,"faults"])"},
        {"SecondRoundWithoutEntries", "ChampionshipSecondRoundUpdateIn", without(SECOND_ROUND, "entries"),
         R"(["body","entries"])"},
        {"SecondRoundEmptyEntries", "ChampionshipSecondRoundUpdateIn", SECOND_ROUND, ""},
        // Live state and change requests.
        {"LiveSyncWithoutPayload", "DesktopLiveSync", json::object(), R"(["body","payload"])"},
        {"LiveSyncInformation100001", "DesktopLiveSync",
         with(LIVE_SYNC, "event_information", text_of(100001)), R"(["body","event_information"])"},
        {"LiveSyncInformation100000", "DesktopLiveSync",
         with(LIVE_SYNC, "event_information", text_of(100000)), ""},
        {"LiveSyncPayloadList", "DesktopLiveSync", with(LIVE_SYNC, "payload", json::array()),
         R"(["body","payload"])"},
        {"ChangeDetails4", "ChangeRequestIn", with(CHANGE, "details", "1234"), R"(["body","details"])"},
        {"ChangeName1", "ChangeRequestIn", with(CHANGE, "requester_name", "A"),
         R"(["body","requester_name"])"},
        {"ChangeEmailInvalid", "ChangeRequestIn", with(CHANGE, "requester_email", "anna.example.hu"),
         R"(["body","requester_email"])"},
        {"ChangeEmailNoDomainDot", "ChangeRequestIn", with(CHANGE, "requester_email", "anna@localhost"),
         R"(["body","requester_email"])"},
        {"ChangeValid", "ChangeRequestIn", CHANGE, ""},
        {"LiveElapsedNegative", "LiveIn", json{{"elapsed_seconds", -0.1}}, R"(["body","elapsed_seconds"])"},
        {"LiveFaultsNegative", "LiveIn", json{{"faults", -4}}, R"(["body","faults"])"},
        {"LiveEmpty", "LiveIn", json::object(), ""},
        // Administration.
        {"PasswordNine", "AdminPasswordChangeIn", with(PASSWORD, "new_password", text_of(9)),
         R"(["body","new_password"])"},
        {"PasswordTenNoCurrent", "AdminPasswordChangeIn", PASSWORD, ""},
        {"DeveloperAccountNeedsEmail", "DeveloperAccountUpdateIn", PASSWORD, R"(["body","email"])"},
        {"SettingsWithoutChangeRequests", "AdminSettingsUpdate", json::object(),
         R"(["body","change_requests_enabled"])"},
        {"SettingsSmtpPort0", "AdminSettingsUpdate", with(SETTINGS, "smtp_port", 0),
         R"(["body","smtp_port"])"},
        {"SettingsSmtpPort65536", "AdminSettingsUpdate", with(SETTINGS, "smtp_port", 65536),
         R"(["body","smtp_port"])"},
        {"SettingsSmtpPortNull", "AdminSettingsUpdate", with(SETTINGS, "smtp_port", nullptr), ""},
        {"SettingsNavLogin16", "AdminSettingsUpdate", with(SETTINGS, "nav_technical_login", text_of(16)),
         R"(["body","nav_technical_login"])"},
        {"ReleaseSha63", "AppReleaseIn", with(RELEASE, "sha256", text_of(63, 'a')), R"(["body","sha256"])"},
        {"ReleaseShaNonHex", "AppReleaseIn", with(RELEASE, "sha256", text_of(63, 'a') + "g"),
         R"(["body","sha256"])"},
        {"ReleaseShaUpper", "AppReleaseIn", with(RELEASE, "sha256", text_of(64, 'F')), ""},
        {"ReleaseUrl7", "AppReleaseIn", with(RELEASE, "download_url", "http://"),
         R"(["body","download_url"])"},
        {"UserAdminBadRole", "UserAdminUpdate", json{{"role", "owner"}, {"status", "active"}},
         R"(["body","role"])"},
        {"CrashReportId7", "CrashReportIn", with(CRASH, "report_id", "1234567"), R"(["body","report_id"])"},
        {"CrashWithoutOccurredAt", "CrashReportIn", without(CRASH, "occurred_at"),
         R"(["body","occurred_at"])"},
        {"CrashWithoutKind", "CrashReportIn", without(CRASH, "kind"), R"(["body","kind"])"},
        {"CrashValid", "CrashReportIn", CRASH, ""},
        // Portal and payments.
        {"GroupClaimEmpty", "RiderLinkGroupClaimIn", json{{"rider_keys", json::array()}},
         R"(["body","rider_keys"])"},
        {"GroupClaim21", "RiderLinkGroupClaimIn", json{{"rider_keys", repeated("abc", 21)}},
         R"(["body","rider_keys"])"},
        {"GroupClaim20", "RiderLinkGroupClaimIn", json{{"rider_keys", repeated("abc", 20)}}, ""},
        {"PortalStartOrder0", "PortalChangeRequestIn", with(PORTAL_CHANGE, "desired_start_order", 0),
         R"(["body","desired_start_order"])"},
        {"PortalStartOrder10000", "PortalChangeRequestIn", with(PORTAL_CHANGE, "desired_start_order", 10000),
         R"(["body","desired_start_order"])"},
        {"PortalStartOrder9999", "PortalChangeRequestIn", with(PORTAL_CHANGE, "desired_start_order", 9999),
         ""},
        {"PortalBadAction", "PortalChangeRequestIn", with(PORTAL_CHANGE, "action", "delete"),
         R"(["body","action"])"},
        {"PaymentWithoutConsent", "RiderPaymentIntentIn", without(PAYMENT, "consent"),
         R"(["body","consent"])"},
        {"PaymentConsentFalse", "RiderPaymentIntentIn", with(PAYMENT, "consent", false), ""},
        {"PaymentCountry3", "RiderPaymentIntentIn", with(PAYMENT, "country_code", "HUN"),
         R"(["body","country_code"])"},
        {"PaymentLanguageFr", "RiderPaymentIntentIn", with(PAYMENT, "invoice_language", "fr"),
         R"(["body","invoice_language"])"},
        {"PaymentRiders21", "RiderPaymentIntentIn",
         with(PAYMENT, "additional_riders", repeated(json{{"rider_name", "Nagy Bea"}}, 21)),
         R"(["body","additional_riders"])"},
        {"PaymentRiders20", "RiderPaymentIntentIn",
         with(PAYMENT, "additional_riders", repeated(json{{"rider_name", "Nagy Bea"}}, 20)), ""},
        {"PaymentRiderInvalid", "RiderPaymentIntentIn",
         with(PAYMENT, "additional_riders", json::array({json{{"rider_name", "N"}}})),
         R"(["body","additional_riders",0,"rider_name"])"},
        // Desktop synchronisation.
        {"Finance501", "FinanceSyncIn",
         json{{"client_id", "c"}, {"operations", repeated(FINANCE_OPERATION, 501)}},
         R"(["body","operations"])"},
        {"FinanceNone", "FinanceSyncIn", json{{"client_id", "c"}}, ""},
        {"FinanceOperationId7", "FinanceOperationIn", with(FINANCE_OPERATION, "operation_id", "1234567"),
         R"(["body","operation_id"])"},
        {"FinanceNegativeRevision", "FinanceOperationIn", with(FINANCE_OPERATION, "base_revision", -1),
         R"(["body","base_revision"])"},
        {"FinanceBadCollection", "FinanceOperationIn", with(FINANCE_OPERATION, "collection", "invoices"),
         R"(["body","collection"])"},
        {"RendezvousNoUrl", "ServerRendezvousIn", json{{"lan_urls", json::array()}},
         R"(["body","lan_urls"])"},
        {"Rendezvous17", "ServerRendezvousIn", json{{"lan_urls", repeated("http://a", 17)}},
         R"(["body","lan_urls"])"},
        {"Rendezvous16", "ServerRendezvousIn", json{{"lan_urls", repeated("http://a", 16)}}, ""},
        {"LocalFirstWithoutOperations", "LocalFirstOperationsIn", json{{"source_id", "s1"}},
         R"(["body","operations"])"},
        {"LocalFirst101", "LocalFirstOperationsIn",
         json{{"source_id", "s1"}, {"operations", repeated(LOCAL_OPERATION, 101)}},
         R"(["body","operations"])"},
        {"LocalFirst100", "LocalFirstOperationsIn",
         json{{"source_id", "s1"}, {"operations", repeated(LOCAL_OPERATION, 100)}}, ""},
        {"LocalFirstOperationId31", "LocalFirstOperationsIn",
         json{{"source_id", "s1"}, {"operations", {with(LOCAL_OPERATION, "operation_id", text_of(31))}}},
         R"(["body","operations",0,"operation_id"])"},
        {"CommandBadKind", "LocalFirstCommandIn", with(COMMAND, "kind", "payments.refund"),
         R"(["body","kind"])"},
        {"CommandValid", "LocalFirstCommandIn", COMMAND, ""},
        {"AckPending", "LocalFirstCommandAckIn", json{{"source_id", "s1"}, {"status", "pending"}},
         R"(["body","status"])"},
        {"AckApplied", "LocalFirstCommandAckIn", json{{"source_id", "s1"}, {"status", "applied"}}, ""},
        {"InvoiceSyncNullCatalog", "InvoiceSync",
         json{{"invoices", json::array()}, {"extra_catalog", nullptr}}, ""},
        {"InvoiceSyncInvoiceNotObject", "InvoiceSync", json{{"invoices", json::array({1})}},
         R"(["body","invoices",0])"},
    };
}

// Carries no state of its own; it only binds the BodyCase parameter, so that each row runs and
// fails as a separate test.
class RequestModelBodies : public testing::TestWithParam<BodyCase>
{};

// Asks the model for its list of errors instead of parsing, so one run shows everything that was
// found wrong with the body.
TEST_P(RequestModelBodies, AreRefusedAtTheFailingFieldOrAccepted)
{
    const auto& c = GetParam();
    // Fatal, because the pointer is used right below. A misspelt model name in the table ends here
    // with that name in the message.
    const auto* model = find_request_model(c.model);
    ASSERT_NE(model, nullptr) << c.model;
    const auto errors = model->errors_of(c.body);
    if (c.failing_loc.empty()) {
        EXPECT_TRUE(errors.empty()) << errors.dump();
        return;
    }
    ASSERT_FALSE(errors.empty());
    // Compared as JSON values and not as text, so a list index must be a number: 1 does not equal
    // "1".
    const auto expected = json::parse(c.failing_loc);
    bool named = false;
    // Further errors beside the expected one are allowed, since a changed field may upset another
    // rule as well. Every error must still have a msg and a type, both texts.
    for (const auto& error : errors) {
        // The contains() check has to come first: reading a missing key of a const json object
        // with [] is undefined.
        EXPECT_TRUE(error.contains("msg") && error["msg"].is_string());
        EXPECT_TRUE(error.contains("type") && error["type"].is_string());
        // Once true it stays true, so the position of the expected error in the list does not
        // matter.
        named = named || error["loc"] == expected;
    }
    EXPECT_TRUE(named) << errors.dump();
}

// Names the tests after their rows, for example
// Tables/RequestModelBodies.AreRefusedAtTheFailingFieldOrAccepted/EventId65, so a single row can
// be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Tables, RequestModelBodies, testing::ValuesIn(body_cases()),
                         [](const testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

// A parsed struct keeps two views: typed members with defaults filled in, and fields_set with just
// the keys that were in the body. Code that must tell "left out" from "sent with the default
// value" needs the second.
TEST(RequestModels, DefaultsAreFilledAndOnlySentFieldsCountAsSet)
{
    const auto event = EventIn::model().parse(EVENT);
    EXPECT_EQ(event.event_source, "dijugratas");
    EXPECT_TRUE(event.is_public);
    EXPECT_FALSE(event.starts_at.has_value());
    EXPECT_EQ(event.fields_set, (std::set<std::string>{"id", "name"}));
    // Pins the order as well as the content of values: fields follow the model's order and not the
    // alphabet, and an absent starts_at is written as null.
    EXPECT_EQ(event.values.dump(),
              R"({"id":"e1","name":"Tavaszi verseny","venue":"","starts_at":null,"information":"",)"
              R"("is_public":true,"event_source":"dijugratas"})");

    // The unknown key passes validation, as in the table, but is dropped and does not reach
    // values.
    const auto entry = EntryIn::model().parse(with(ENTRY, "result_source", "official"));
    EXPECT_FALSE(entry.values.contains("result_source"));
    EXPECT_EQ(entry.status, "not_started");
}

// Separates three situations that an empty member alone cannot: a field sent with a value, sent as
// null, and not sent.
TEST(RequestModels, SettingsFormKnowsWhetherTheNavGroupWasSent)
{
    // smtp_port is sent as null, so it counts as set and still has no value. smtp_host is not in
    // the body and does not count as set.
    const auto plain = AdminSettingsUpdate::model().parse(with(SETTINGS, "smtp_port", nullptr));
    EXPECT_FALSE(plain.nav_group_sent());
    EXPECT_TRUE(plain.was_set("smtp_port"));
    EXPECT_FALSE(plain.smtp_port.has_value());
    EXPECT_FALSE(plain.was_set("smtp_host"));

    // One field of the group is enough to count the group as sent; nav_environment then has its
    // default although the body does not name it.
    const auto nav = AdminSettingsUpdate::model().parse(with(SETTINGS, "nav_tax_number", "12345678"));
    EXPECT_TRUE(nav.nav_group_sent());
    EXPECT_EQ(nav.nav_environment, "live");
}

// Looks at the members of the struct, since validation alone would not show that nested lists and
// dates were converted.
TEST(RequestModels, NestedModelsAndTimeStampsReachTheTypedStruct)
{
    // The whole number 4 is sent and arrives as the floating point 4.0. The nested entry also gets
    // its own default status.
    auto body = with(TIE_UPDATE, "entries", json::array({with(TIE_ENTRY, "faults", 4)}));
    const auto update = ChampionshipTieBreakUpdateIn::model().parse(body);
    ASSERT_EQ(update.entries.size(), 1u);
    EXPECT_EQ(update.entries[0].faults, 4.0);
    EXPECT_EQ(update.entries[0].status, "not_started");

    const auto crash = CrashReportIn::model().parse(with(CRASH, "occurred_at", "2026-05-01T12:00:00+02:00"));
    // 12:00 at offset +02:00 is 10:00 UTC. 1 May 2026 starts 20574 days after the epoch, so 20574
    // * 86400 + 36000 = 1777629600 seconds.
    EXPECT_EQ(crash.occurred_at.utc, std::chrono::system_clock::time_point{std::chrono::seconds(1777629600)});
    // The typed member is converted to UTC, while values keeps the text as it was sent, offset
    // included.
    EXPECT_EQ(crash.values["occurred_at"], "2026-05-01T12:00:00+02:00");

    const auto payment = RiderPaymentIntentIn::model().parse(with(
        PAYMENT, "additional_riders", json::array({json{{"rider_name", "Nagy Bea"}, {"birth_year", 2001}}})));
    EXPECT_EQ(payment.rider_name, "Kiss Anna");
    ASSERT_EQ(payment.additional_riders.size(), 1u);
    EXPECT_EQ(payment.additional_riders[0].birth_year, 2001);
}

// Goes through parse_body and parse_body_list, which take the raw text and report failures by
// throwing RequestValidationError.
TEST(RequestModels, BodyTextsThatAreNotJsonOrAnArrayOfEntries)
{
    // The text stops before the value of id. A try block is used because the detail inside the
    // exception is checked; an exception of another type is not caught and fails the test.
    try {
        parse_body<EventIn>("{\"id\": ");
        FAIL() << "a malformed body passed";
    } catch (const RequestValidationError& error) {
        EXPECT_EQ(error.detail()[0]["type"], "json_invalid");
    }
    // The array of entries is itself the body, without an object around it.
    const auto entries = parse_body_list<EntryIn>(json::array({ENTRY, with(ENTRY, "start_order", 2)}).dump());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].start_order, 2);
    try {
        parse_body_list<EntryIn>(json::array({ENTRY, with(ENTRY, "start_order", 0)}).dump());
        FAIL() << "an invalid entry passed";
    } catch (const RequestValidationError& error) {
        // The index comes directly after "body", because the list has no field name. The first
        // entry is valid, so the first error belongs to index 1.
        EXPECT_EQ(error.detail()[0]["loc"], json::parse(R"(["body",1,"start_order"])"));
    }
}

// Free JSON fields hold exactly what their written-out text reads back as: whole numbers from zero
// up unsigned, numbers that are not finite null, keys in the sorted order the body was read in.
TEST(RequestModels, FreeJsonFieldsHoldWhatTheirTextReadsAs)
{
    // NaN and -Infinity are not standard JSON, yet the body is accepted and both end up as null.
    const auto sync = parse_body<DesktopLiveSync>(
        R"({"payload": {"z": 5, "a": -3, "n": NaN, "i": -Infinity, "f": 5.0, "m": -0.0, "s": "Kör é",)"
        R"( "l": [1, {"y": null, "b": true}]}})");
    const auto& payload = sync.values.at("payload");
    // Keys come out sorted at both levels, 5.0 keeps its fraction and -0.0 its sign.
    EXPECT_EQ(payload.dump(), R"({"a":-3,"f":5.0,"i":null,"l":[1,{"b":true,"y":null}],"m":-0.0,"n":null,)"
                              R"("s":"Kör é","z":5})");
    // The type is checked separately because dump() prints a signed and an unsigned 5 alike. A
    // positive number nested in a list must be unsigned too, while -3 stays signed.
    EXPECT_EQ(payload.at("z").type(), json::value_t::number_unsigned);
    EXPECT_EQ(payload.at("l").at(0).type(), json::value_t::number_unsigned);
    EXPECT_EQ(payload.at("a").type(), json::value_t::number_integer);
    EXPECT_EQ(payload.at("f").type(), json::value_t::number_float);
    EXPECT_TRUE(payload.at("n").is_null());
    EXPECT_TRUE(payload.at("i").is_null());
}

// The nesting check must answer with an ordinary validation error, in the same form as for other
// bad bodies, whichever of the two parse functions is used.
TEST(RequestModels, BodiesNestedPastTheLimitAreRefusedWithTheirOwnDetail)
{
    // 44000 opening brackets are matched by as many closing ones, so the text is well-formed and
    // only its depth can be the reason for refusal.
    const std::string deep = "{\"id\":" + std::string(44000, '[') + std::string(44000, ']') + "}";
    // The inner braces around "body" make a list with one text. Comparing the whole detail demands
    // exactly one error with these three keys.
    const json expected = json::array({{{"type", "json_invalid"},
                                        {"loc", {"body"}},
                                        {"msg", "A keres torzse tul melyen egymasba agyazott."}}});
    try {
        parse_body<EventIn>(deep);
        FAIL() << "a deep body passed";
    } catch (const RequestValidationError& error) {
        EXPECT_EQ(error.detail(), expected);
    }
    // The location stays at "body" without an index, although the deep part is inside the first
    // element: the refusal concerns the text as a whole.
    try {
        parse_body_list<EntryIn>("[" + deep + "]");
        FAIL() << "a deep list passed";
    } catch (const RequestValidationError& error) {
        EXPECT_EQ(error.detail(), expected);
    }
}

// The record has fewer fields than the model and one that the model does not know, so both filling
// in and leaving out are covered.
TEST(RequestModels, ResponseModelsAnswerExactlyTheirFieldsInOrder)
{
    const json record = {{"id", "e1"},
                         {"name", "N"},
                         {"logo_filename", "x.png"},
                         {"server_id", nullptr},
                         {"online_payments_enabled", false}};
    const auto answer = event_out_model().shape(record);
    std::vector<std::string> keys;
    // Collects the keys in the order they are stored, which lets the comparison catch a changed
    // order as well as a missing or additional field. logo_filename is not among them.
    for (const auto& [key, value] : answer.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "venue", "starts_at", "information", "is_public",
                                              "event_source", "logo_url", "server_id", "server_name",
                                              "online_payments_enabled", "championship_final"}));
    // False and null were given in the record and must survive as they are, not be taken for
    // missing values.
    EXPECT_EQ(answer["online_payments_enabled"], false);
    EXPECT_TRUE(answer["server_id"].is_null());
    EXPECT_EQ(answer["logo_url"], "");
}

} // namespace
} // namespace vyx::web
