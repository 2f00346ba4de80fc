/*
 * Builds the Settings record from two sources of name and value pairs: the process environment and
 * a dotenv file. Both are read into maps, their names are lower-cased, and a single table of
 * fields drives the lookup, so the environment is asked first and the file only fills what it
 * lacks. The member type stored in the table picks the parser for the raw text, and text that a
 * parser refuses ends the load with a SettingsError. A field found in neither source keeps the
 * value it has in a freshly constructed record.
 */
#include "web/platform/settings.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <variant>

#include <fmt/format.h>

#include "common/text.h"
#include "web/platform/client_address.h"

// Declared at global scope because inside the namespace it would name a different variable from
// the platform's own environment table.
extern char** environ;

namespace vyx::web
{
namespace
{

using Field =
    std::variant<std::string Settings::*, std::int64_t Settings::*, double Settings::*, bool Settings::*>;

// Ties a setting's name to a pointer to its member. The variant alternative held in member is what
// later selects the parser, so a table entry needs no type tag of its own.
struct FieldSpec
{
    // Lower case and without the prefix: it is compared with lower-cased keys, so a capital letter
    // here would make the setting impossible to find.
    const char* name;
    Field member;
};

// Adding a setting is one line here and one member in the record.
const std::vector<FieldSpec>& field_specs()
{
    // Built once, on the first call, and shared by later calls. The order decides which of several
    // bad values is reported, since loading stops at the first.
    static const std::vector<FieldSpec> specs = {
        {"database_url", &Settings::database_url},
        {"admin_token", &Settings::admin_token},
        {"sync_token", &Settings::sync_token},
        {"cors_origins", &Settings::cors_origins},
        {"releases_dir", &Settings::releases_dir},
        {"event_logos_dir", &Settings::event_logos_dir},
        {"max_event_logo_bytes", &Settings::max_event_logo_bytes},
        {"prize_invoices_dir", &Settings::prize_invoices_dir},
        {"max_prize_invoice_bytes", &Settings::max_prize_invoice_bytes},
        {"public_rate_limit", &Settings::public_rate_limit},
        {"public_rate_window_seconds", &Settings::public_rate_window_seconds},
        {"pdf_text_cpu_seconds", &Settings::pdf_text_cpu_seconds},
        {"pdf_text_memory_mb", &Settings::pdf_text_memory_mb},
        {"pdf_text_timeout_seconds", &Settings::pdf_text_timeout_seconds},
        {"nav_production_url", &Settings::nav_production_url},
        {"nav_test_url", &Settings::nav_test_url},
        {"nav_api_namespace", &Settings::nav_api_namespace},
        {"nav_common_namespace", &Settings::nav_common_namespace},
        {"nav_developer_contact", &Settings::nav_developer_contact},
        {"warmapp_firebase_url", &Settings::warmapp_firebase_url},
        {"warmapp_timeout_seconds", &Settings::warmapp_timeout_seconds},
        {"warmapp_adds_championship_carried_points", &Settings::warmapp_adds_championship_carried_points},
        {"warmapp_persistence_first_delay_seconds", &Settings::warmapp_persistence_first_delay_seconds},
        {"warmapp_persistence_period_seconds", &Settings::warmapp_persistence_period_seconds},
        {"official_data_first_delay_seconds", &Settings::official_data_first_delay_seconds},
        {"official_data_period_seconds", &Settings::official_data_period_seconds},
        {"nav_sync_first_delay_seconds", &Settings::nav_sync_first_delay_seconds},
        {"nav_sync_period_seconds", &Settings::nav_sync_period_seconds},
        {"final_day_championship_name_fragment", &Settings::final_day_championship_name_fragment},
        {"public_base_url", &Settings::public_base_url},
        {"youth_portal_base_url", &Settings::youth_portal_base_url},
        {"official_charges_url", &Settings::official_charges_url},
        {"simplepay_sandbox_api", &Settings::simplepay_sandbox_api},
        {"simplepay_live_api", &Settings::simplepay_live_api},
        {"indexnow_enabled", &Settings::indexnow_enabled},
        {"indexnow_min_interval_seconds", &Settings::indexnow_min_interval_seconds},
        {"indexnow_key", &Settings::indexnow_key},
        {"indexnow_endpoint", &Settings::indexnow_endpoint},
        {"max_update_bytes", &Settings::max_update_bytes},
        {"smtp_host", &Settings::smtp_host},
        {"smtp_port", &Settings::smtp_port},
        {"smtp_username", &Settings::smtp_username},
        {"smtp_password", &Settings::smtp_password},
        {"smtp_starttls", &Settings::smtp_starttls},
        {"smtp_ssl", &Settings::smtp_ssl},
        {"mail_from", &Settings::mail_from},
        {"mail_reply_to", &Settings::mail_reply_to},
        {"secret_encryption_key", &Settings::secret_encryption_key},
        {"official_charges_program_key", &Settings::official_charges_program_key},
        {"szamlazz_vat_defaults", &Settings::szamlazz_vat_defaults},
        {"szamlazz_test_account", &Settings::szamlazz_test_account},
        {"developer_setup_token", &Settings::developer_setup_token},
        {"developer_setup_token_hours", &Settings::developer_setup_token_hours},
        {"google_oauth_client_id", &Settings::google_oauth_client_id},
        {"google_oauth_client_secret", &Settings::google_oauth_client_secret},
        {"facebook_oauth_client_id", &Settings::facebook_oauth_client_id},
        {"facebook_oauth_client_secret", &Settings::facebook_oauth_client_secret},
        {"session_cookie_domain", &Settings::session_cookie_domain},
        {"trusted_proxies", &Settings::trusted_proxies},
        {"google_oauth_authorize_url", &Settings::google_oauth_authorize_url},
        {"google_oauth_token_url", &Settings::google_oauth_token_url},
        {"google_oauth_userinfo_url", &Settings::google_oauth_userinfo_url},
        {"facebook_oauth_authorize_url", &Settings::facebook_oauth_authorize_url},
        {"facebook_oauth_token_url", &Settings::facebook_oauth_token_url},
        {"facebook_oauth_profile_url", &Settings::facebook_oauth_profile_url},
        {"official_base_url", &Settings::official_base_url},
        {"szamlazz_agent_url", &Settings::szamlazz_agent_url},
        {"szamlazz_receipt_namespace", &Settings::szamlazz_receipt_namespace},
        {"szamlazz_invoice_namespace", &Settings::szamlazz_invoice_namespace},
        {"tls_ca_file", &Settings::tls_ca_file},
        {"local_web", &Settings::local_web},
    };
    return specs;
}

// Lower case for the same reason as the names in the table: prefix and name together form the
// lookup key, for example vyx_smtp_port.
const std::string PREFIX = "vyx_";

// The spelling shown to an operator in error messages: smtp_port becomes VYX_SMTP_PORT. Lookups
// use the lower-case key instead.
std::string env_name(const std::string& field)
{
    return common::to_upper(PREFIX + field);
}

// The message names the variable, the field and the expected kind, but leaves out the refused
// value, which might be a secret. The expected text completes a Hungarian sentence, so it has to
// be a phrase that fits after "nem".
[[noreturn]] void invalid(const std::string& field, const char* expected)
{
    throw SettingsError(field, fmt::format("Érvénytelen beállítás: {} ({}) értéke nem {}.", env_name(field),
                                           field, expected));
}

std::int64_t parse_integer(const std::string& field, const std::string& raw)
{
    std::string text = common::trim(raw);
    // std::from_chars accepts a minus sign but no plus, so "+7" has to lose its sign before it can
    // be read as 7.
    if (!text.empty() && text.front() == '+') {
        text.erase(0, 1);
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Three refusals in one: nothing left to read, no number or one beyond 64 bits, and trailing
    // characters. For "30s" the conversion succeeds with 30, but end stops at the "s", so the
    // value is refused instead of being cut short.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        invalid(field, "egész szám");
    }
    return value;
}

// Conversion does not depend on the locale: the decimal separator is a dot, and "1,5" is refused
// because reading stops at the comma.
double parse_float(const std::string& field, const std::string& raw)
{
    const std::string text = common::trim(raw);
    double value = 0.0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // std::from_chars also understands "inf" and "nan"; the finite check keeps them out of the
    // settings.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        invalid(field, "szám");
    }
    return value;
}

// Accepts a fixed set of words in any letter case, such as "Yes" or "OFF". Anything else,
// including an empty value, is an error and does not count as false.
bool parse_bool(const std::string& field, const std::string& raw)
{
    const std::string text = common::ascii_lower(common::trim(raw));
    for (const char* word : {"1", "true", "t", "yes", "y", "on"}) {
        if (text == word) {
            return true;
        }
    }
    for (const char* word : {"0", "false", "f", "no", "n", "off"}) {
        if (text == word) {
            return false;
        }
    }
    // No return follows because invalid() is declared noreturn.
    invalid(field, "logikai érték");
}

// Lower-cased names, so that a lookup ignores case; a later entry of the same name wins.
std::map<std::string, std::string> by_folded_name(const EnvironmentMap& values)
{
    std::map<std::string, std::string> folded;
    for (const auto& [name, value] : values) {
        folded[common::ascii_lower(name)] = value;
    }
    return folded;
}

// Handles three forms: double quotes with backslash escapes, single quotes taken literally, and
// bare text that may end in a comment. A value counts as quoted only if the same quote stands at
// both ends and these are two separate characters.
std::string unquote_dotenv_value(std::string value)
{
    value = common::trim(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        std::string out;
        // Starts after the opening quote and stops before the closing one.
        for (std::size_t i = 1; i + 1 < value.size(); ++i) {
            char ch = value[i];
            // The bound keeps the closing quote from being taken as the escaped character: in "a\"
            // the backslash is the last inner character, so it is copied as it stands and the
            // result is a\.
            if (ch == '\\' && i + 2 < value.size()) {
                const char next = value[++i];
                switch (next) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                // Covers the escaped quote and backslash; any other escaped letter simply loses
                // its backslash.
                default:
                    out += next;
                }
                continue;
            }
            out += ch;
        }
        return out;
    }
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return value.substr(1, value.size() - 2);
    }
    // An unquoted value may carry a comment after a blank.
    const auto comment = value.find(" #");
    // The blank is required, so a#b stays whole while "a #b" becomes a.
    if (comment != std::string::npos) {
        value = common::trim(value.substr(0, comment));
    }
    return value;
}

} // namespace

// A file that cannot be opened gives an empty map, not an error, which makes the dotenv file
// optional. Lines without an equals sign or without a name are skipped, and when a name is
// repeated the last line wins.
EnvironmentMap read_dotenv_file(const std::filesystem::path& path)
{
    EnvironmentMap values;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return values;
    }
    std::string line;
    while (std::getline(in, line)) {
        // Binary mode leaves the carriage return of Windows line endings in place, so it is
        // removed here.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::string text = common::trim(line);
        if (text.empty() || text.front() == '#') {
            continue;
        }
        // Lets the same file be sourced by a shell; the 7 is the length of "export " with its
        // blank.
        if (text.rfind("export ", 0) == 0) {
            text = common::trim(text.substr(7));
        }
        // Splits at the first equals sign only, so the value may contain more of them: A=b=c gives
        // the name A and the value b=c.
        const auto equals = text.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string name = common::trim(text.substr(0, equals));
        if (name.empty()) {
            continue;
        }
        values[name] = unquote_dotenv_value(text.substr(equals + 1));
    }
    return values;
}

// Copies the environment into a map, so the later steps no longer depend on the process table and
// load_settings can be given any map.
EnvironmentMap process_environment()
{
    EnvironmentMap values;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        // An entry must have at least one character before its equals sign; others have no usable
        // name.
        if (equals != std::string::npos && equals > 0) {
            values[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    return values;
}

// Takes both sources as plain maps and touches neither the process nor the disk. Names that match
// no table entry are ignored without an error, so a misspelt variable has no effect.
Settings load_settings(const EnvironmentMap& environment, const EnvironmentMap& dotenv)
{
    const auto env = by_folded_name(environment);
    const auto file = by_folded_name(dotenv);
    Settings settings;
    for (const FieldSpec& spec : field_specs()) {
        const std::string key = PREFIX + spec.name;
        // Points into env or file, which both outlive the loop; null means that neither source has
        // the setting.
        const std::string* raw = nullptr;
        // Presence decides, not content: a variable set to an empty string still hides the file's
        // value. It then empties a text setting and is refused for a number or a boolean.
        if (auto it = env.find(key); it != env.end()) {
            raw = &it->second;
        } else if (auto it2 = file.find(key); it2 != file.end()) {
            raw = &it2->second;
        }
        if (raw == nullptr) {
            continue;
        }
        const std::string field = spec.name;
        // Runs the lambda with the member pointer the table entry holds; each alternative compiles
        // its own copy, in which only the matching assignment remains.
        std::visit(
            [&](auto member) {
                using T = std::remove_reference_t<decltype(settings.*member)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    settings.*member = *raw;
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    settings.*member = parse_integer(field, *raw);
                } else if constexpr (std::is_same_v<T, double>) {
                    settings.*member = parse_float(field, *raw);
                } else {
                    // Reached for bool, the one alternative left. A new type in the variant would
                    // also land here unless it gets its own branch above.
                    settings.*member = parse_bool(field, *raw);
                }
            },
            spec.member);
    }
    // Checked after the loop, so the token may come from either source, and one that is present
    // but empty is refused like a missing one.
    if (settings.admin_token.empty()) {
        throw SettingsError(
            "admin_token",
            "A VYX_ADMIN_TOKEN beállítás kötelező: a nyilvános webszolgáltatás nélküle nem indul.");
    }
    // The result is not kept here; the record goes on holding the text as it was given.
    parse_trusted_proxies(settings.trusted_proxies);
    return settings;
}

Settings load_settings_from_process(const std::filesystem::path& dotenv_path)
{
    return load_settings(process_environment(), read_dotenv_file(dotenv_path));
}

} // namespace vyx::web
