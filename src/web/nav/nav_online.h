#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/errors.h"
#include "web/platform/record.h"
#include "web/platform/session.h"
#include "web/platform/settings.h"

namespace vyx::http
{
class HttpClient;
}

namespace vyx::web::nav
{

inline constexpr const char* SYNC_CURSOR_KEY = "nav_invoice_sync_cursor";
inline constexpr const char* SYNC_STATUS_KEY = "nav_invoice_sync_status";
inline constexpr const char* SYNC_ERROR_KEY = "nav_invoice_sync_error";
inline constexpr const char* SYNC_RESULT_IDS_KEY = "nav_invoice_sync_result_ids";

inline constexpr const char* SYNC_BUSY = "A NAV bejövőszámla-szinkron már folyamatban van.";
inline constexpr const char* SYNC_INCOMPLETE = "A NAV technikai felhasználó beállítása nem teljes.";
inline constexpr const char* WINDOW_INVALID = "A NAV lekérdezési időablaknak 0 és 35 nap között kell lennie.";

// A failed NAV exchange or a refused synchronisation; the text is stored or answered unchanged.
class NavOnlineError : public UserError
{
public:
    using UserError::UserError;
};

// A query window outside (0, 35 days]: invalid input, not a NAV failure.
class NavWindowError : public UserError
{
public:
    NavWindowError() : UserError(WINDOW_INVALID) {}
};

struct NavCredentials
{
    std::string login;
    std::string password;
    std::string signing_key;
    std::string tax_number; // 8 digits
    std::string environment = "live";
    std::string base_url(const Settings& settings) const;
};

struct NavInvoiceDigest
{
    std::string invoice_number;
    std::string supplier_tax_number;
    std::string supplier_name;
    std::string invoice_operation;
    std::string invoice_issue_date;
    std::optional<std::int64_t> batch_index; // none for 0
    std::string transaction_id;
};

// The stored NAV configuration; with include_secrets and a ready configuration also the decrypted
// password and signing_key. Throws NavOnlineError when a stored secret does not decrypt.
nlohmann::ordered_json nav_configuration(const Settings& settings, Session& session,
                                         bool include_secrets = false);
// Throws NavOnlineError when the configuration is not ready.
NavCredentials credentials_for(const Settings& settings, Session& session);

// The tax core: the first 8 digits.
std::string tax_core(std::string_view value);
// UTC to the millisecond with a trailing Z.
std::string nav_time(common::UtcTime time);

// SHA3-512 of request id, timestamp mask and signing key, upper-case hex.
std::string request_signature(const std::string& request_id, const std::string& timestamp_mask,
                              const std::string& signing_key);

// The request documents (UTF-8 with declaration); the header time and its signature mask come from now.
std::string build_digest_request(const Settings& settings, const NavCredentials& credentials,
                                 common::UtcTime start, common::UtcTime end, int page, common::UtcTime now);
std::string build_invoice_data_request(const Settings& settings, const NavCredentials& credentials,
                                       const std::string& invoice_number,
                                       const std::string& supplier_tax_number,
                                       std::optional<std::int64_t> batch_index, common::UtcTime now);

// NAV Online Számla 3.0 over HTTP with the failure texts of every call.
class NavClient
{
public:
    NavClient(const Settings& settings, const common::Clock& clock);
    ~NavClient();

    // Every page of the inbound digests recorded in the window.
    std::vector<NavInvoiceDigest> query_invoice_digests(const NavCredentials& credentials,
                                                        common::UtcTime start, common::UtcTime end);
    // The invoice data document of one digest.
    std::string query_invoice_data(const NavCredentials& credentials, const NavInvoiceDigest& digest);

private:
    std::string post(const NavCredentials& credentials, const std::string& operation,
                     const std::string& body);

    const Settings& m_settings;
    const common::Clock& m_clock;
    std::unique_ptr<http::HttpClient> m_http;
};

// The invoice fields of NAV invoice data (IncomingInvoiceData without the callback's extras).
nlohmann::json parse_nav_invoice(std::string_view raw, const NavInvoiceDigest& digest);

// Creates or updates the prize invoice of NAV data and verifies it; not committed.
Record upsert_nav_invoice(Session& session, std::string_view raw, const NavInvoiceDigest& digest);

// One synchronisation run under the process-wide lock taken without waiting; commits its result.
// Throws NavOnlineError (also for a run already in progress) or NavWindowError; nothing is
// committed then.
nlohmann::ordered_json sync_inbound_invoices(const Settings& settings, Session& session, NavClient& client);

// Stores a failure text (at most 2,000 characters) and commits it.
void store_sync_error(Session& session, const std::string& text);

// The download name of an invoice number with its extension.
std::string download_name(const std::string& invoice_number, const std::string& extension);

} // namespace vyx::web::nav
