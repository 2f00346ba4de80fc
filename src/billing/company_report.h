#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "billing/billing_settings.h"
#include "billing/settlement_items.h"
#include "common/clock.h"
#include "common/json.h"

namespace vyx::billing
{

// What one company charged, received, paid out and left without a document: one saved settlement, or
// the unsettled items of one row grouped by the company that would issue them now.
struct CompanyReportRecord
{
    std::string company_id; // the issuer's id, or "legacy" without issuer
    std::string company;
    std::string tax_number;
    std::vector<PaymentItem> items;
    common::Json settlement = common::Json::object(); // empty for items not yet settled
    std::string status;                               // settled, partial or unresolved
};

struct CompanyReportTotals
{
    double costs = 0.0;
    double prizes = 0.0;
    double received = 0.0;
    double paid_out = 0.0;
    double uninvoiced = 0.0;
};

inline constexpr std::string_view LEGACY_COMPANY_ID = "legacy";
inline constexpr std::string_view UNROUTED_COMPANY = "Cég nélkül / még nem rögzített";

// Status -> label, in the order of the status buttons.
extern const std::vector<std::pair<std::string, std::string>> STATUS_LABELS;
// The CSV header row.
extern const std::array<std::string, 9> HEADERS;
// The name report_html gives the print logo's image; the painter supplies the picture under it.
inline constexpr const char* PRINT_LOGO_RESOURCE = "vyx-report-print-logo.png";

// Saved settlements first (in order, active or not), then the unsettled items grouped by (company,
// row). Without settings the unsettled items are not routed to a company.
std::vector<CompanyReportRecord> report_records(const BillingSettings* settings,
                                                const std::vector<PaymentItem>& items,
                                                const std::vector<common::Json>& settlements);

CompanyReportTotals totals(const std::vector<CompanyReportRecord>& records);

// The record's costs and prizes as the totals count them.
std::pair<double, double> record_amounts(const CompanyReportRecord& record);

// "<name> · <count> db · <money> bruttó" per name, joined by "; " (by "<br>", names escaped, in HTML).
std::string compact_items(const std::vector<PaymentItem>& items, bool html = false);
std::string record_document(const CompanyReportRecord& record);
std::string record_status(const CompanyReportRecord& record);
std::string record_customer(const CompanyReportRecord& record);
// The nine values of a CSV line, in the order of HEADERS.
std::array<std::string, 9> display_values(const CompanyReportRecord& record);

// The whole report as one HTML document; now is shown in the machine's local time.
std::string report_html(const std::vector<CompanyReportRecord>& records, const std::string& event_name = {},
                        bool print_mode = false, common::UtcTime now = std::chrono::system_clock::now());

// The CSV file's bytes for the records: HEADERS, one line per record; outside texts guarded against
// being read as formulas.
std::string report_csv(const std::vector<CompanyReportRecord>& records);

} // namespace vyx::billing
