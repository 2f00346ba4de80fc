/*
 * Gives the web's code one spelling for its table names and declares the lookups over the table
 * definitions. The constants are inline, so source files that include the header share one
 * definition, and a misspelt constant stops the build, while a misspelt literal shows up only when
 * it is used at run time. A name goes to get() for its TableDef, or together with a column name to
 * max_length() and exceeds_max_length(). The order all() keeps suits creating tables with foreign
 * keys; dropping them needs the reverse.
 */
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/platform/schema.h"

namespace vyx::web::tables
{

// Events, competitions and live data.
inline constexpr std::string_view KAVRO_SERVER_NODES = "kavro_server_nodes";
// The App constructor in web_app.cpp looks events up by the literal "events", not by this
// constant, so a change to this text has to be made there too.
inline constexpr std::string_view EVENTS = "events";
inline constexpr std::string_view COMPETITIONS = "competitions";
inline constexpr std::string_view ENTRIES = "entries";
inline constexpr std::string_view CHAMPIONSHIPS = "championships";
inline constexpr std::string_view CHAMPIONSHIP_TIE_BREAKS = "championship_tie_breaks";
// The text has the singular "break", unlike championship_tie_breaks above, so it can't be built by
// adding a suffix to that constant.
inline constexpr std::string_view CHAMPIONSHIP_TIE_BREAK_ENTRIES = "championship_tie_break_entries";
inline constexpr std::string_view LIVE_STATES = "live_states";
inline constexpr std::string_view LOCAL_FIRST_REPLICAS = "local_first_replicas";
inline constexpr std::string_view LOCAL_FIRST_OPERATIONS = "local_first_operations";
inline constexpr std::string_view LOCAL_FIRST_COMMANDS = "local_first_commands";
inline constexpr std::string_view ENTRY_CHANGE_REQUESTS = "entry_change_requests";
inline constexpr std::string_view RIDER_INVOICES = "rider_invoices";
inline constexpr std::string_view SIMPLEPAY_TRANSACTIONS = "simplepay_transactions";
inline constexpr std::string_view OPERATOR_EXTRA_OPERATIONS = "operator_extra_operations";

// Operations, accounts and finance.
inline constexpr std::string_view APP_RELEASES = "app_releases";
// A singular table name among mostly plural ones; the text has to match the name in the table's
// definition exactly, or a lookup by it finds nothing.
inline constexpr std::string_view ADMIN_AUDIT_LOG = "admin_audit_log";
inline constexpr std::string_view WEB_VISITS = "web_visits";
inline constexpr std::string_view CRASH_REPORTS = "crash_reports";
inline constexpr std::string_view DEVELOPER_MESSAGES = "developer_messages";
inline constexpr std::string_view SYSTEM_SETTINGS = "system_settings";
inline constexpr std::string_view USER_ACCOUNTS = "user_accounts";
inline constexpr std::string_view USER_MESSAGES = "user_messages";
inline constexpr std::string_view BILLING_PROFILES = "billing_profiles";
inline constexpr std::string_view USER_SESSIONS = "user_sessions";
inline constexpr std::string_view OAUTH_IDENTITIES = "oauth_identities";
inline constexpr std::string_view OAUTH_LOGIN_STATES = "oauth_login_states";
inline constexpr std::string_view ACCOUNT_RIDER_LINKS = "account_rider_links";
inline constexpr std::string_view RIDER_PROFILE_CLAIMS = "rider_profile_claims";
inline constexpr std::string_view WEB_PUSH_SUBSCRIPTIONS = "web_push_subscriptions";
inline constexpr std::string_view ACCOUNT_TOKENS = "account_tokens";
inline constexpr std::string_view PRIZE_INVOICES = "prize_invoices";
inline constexpr std::string_view PRIZE_PAYOUT_BATCHES = "prize_payout_batches";
inline constexpr std::string_view FINANCE_RECORDS = "finance_records";
inline constexpr std::string_view FINANCE_OPERATIONS = "finance_operations";
inline constexpr std::string_view ORGANISER_ACCOUNTS = "organiser_accounts";
inline constexpr std::string_view ORGANISER_DESKTOP_CREDENTIALS = "organiser_desktop_credentials";

// Every table, in an order where a table comes after the tables its foreign keys name.
const std::vector<TableDef>& all();

// Throws std::out_of_range for an unknown table.
const TableDef& get(std::string_view name);

// The limit of a length-limited text column; std::nullopt for long text and other kinds.
std::optional<std::size_t> max_length(std::string_view table, std::string_view column);

// True when value has more characters than the column takes.
bool exceeds_max_length(std::string_view table, std::string_view column, std::string_view value);

} // namespace vyx::web::tables
