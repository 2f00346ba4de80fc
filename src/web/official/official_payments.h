#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "http/client.h"
#include "web/official/official_portal.h"
#include "web/platform/session.h"
#include "web/platform/settings.h"

namespace vyx::web
{

// The tag of every item read from the charges export.
inline constexpr const char* OFFICIAL_PAYMENT_SOURCE = "federation-portal";
// Items of these kinds count as official even without the tag.
const std::vector<std::string>& official_payment_kinds();
inline constexpr std::chrono::seconds OFFICIAL_CHARGES_TIMEOUT{30};

// The system_settings key under which the charges-export program key is kept, sealed by the
// secret store. It has no default: the deployment stores it.
inline constexpr const char* OFFICIAL_CHARGES_PROGRAM_KEY_SETTING = "official_charges_program_key_encrypted";

// The program key in the clear, for one use; empty when none is stored. Throws the secret store's
// errors when the stored value cannot be opened.
std::string official_charges_program_key(const Settings& settings, Session& session);

// The export URL with progkey and eventId. Fails with "A <host> versenyazonosítója csak szám
// lehet." for a non-numeric id and with the missing-key text when program_key is empty.
std::string official_charges_url(const OfficialPortal& portal, std::string_view event_id,
                                 std::string_view program_key);

struct OfficialPaymentsOptions
{
    std::chrono::milliseconds timeout{OFFICIAL_CHARGES_TIMEOUT};
    http::HttpClient* opener = nullptr;   // none: a client of its own
    const common::Clock* clock = nullptr; // the current year of the birth years; none: system
};

// The official payment rows of the event. Without a program key it fails before any request;
// network and HTTP failures reach the caller (HttpError) with the key masked out of every text.
nlohmann::json fetch_official_payments(const OfficialPortal& portal, std::string_view event_id,
                                       std::string_view program_key,
                                       const OfficialPaymentsOptions& options = {});

// The rows of a charges workbook's bytes (PublicInvoiceRow documents with their items).
nlohmann::json parse_official_payment_workbook(std::string_view content, std::string_view host,
                                               common::UtcTime now = std::chrono::system_clock::now());

// Keeps the first entry-fee item of every row whose key is a championship pair's; returns the
// number of items removed. Changes the rows in place.
std::size_t limit_championship_entry_fees(nlohmann::json& rows,
                                          const std::vector<std::string>& championship_row_keys);

// The new official items (carrying the billing documents of the stored items with the same item
// id) followed by the stored items that are not official.
nlohmann::json merge_official_payment_items(const nlohmann::json& existing_items,
                                            const nlohmann::json& official_items);

// The competition label of a start-fee column header; empty when the header is no start fee.
std::string start_fee_label(std::string_view header);

} // namespace vyx::web
