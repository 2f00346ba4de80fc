#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "billing/billing_settings.h"
#include "billing/payment_reconciliation.h"
#include "billing/settlement_items.h"
#include "common/json.h"
#include "excel/charges_workbook.h"
#include "payments/payment_book.h"
#include "payments/payment_sync.h"
#include "portal/portal_request.h"

namespace vyx::payments
{

// The payment state of one publication without a window. The rows go through the window's own load
// pipeline (local state, reconciliation, cached prizes), so an event is published with the same items,
// prize labels and totals whether the payments window is open or not.
class PublicPaymentSnapshot
{
public:
    PublicPaymentSnapshot(std::string event_id, std::string file_name, std::vector<excel::ChargeRow> rows,
                          billing::VatDefaults invoice_vat_rates = {}, std::string legacy_vat_rate = "27",
                          std::vector<billing::ResultClass> result_classes = {},
                          std::vector<billing::OfficialCompetition> competitions = {});
    PublicPaymentSnapshot(const PublicPaymentSnapshot&) = delete;
    PublicPaymentSnapshot& operator=(const PublicPaymentSnapshot&) = delete;

    // The venue server's rows (row key -> {version, payload, ...}) laid over the snapshot's as the
    // window lays them: a locally paid row stays paid; rows only the venue server holds (another desk's
    // rider-only rows) are added as the venue server holds them.
    void apply_central_rows(const common::Json& server_rows);

    double box_fee(const excel::ChargeRow& charge) const;
    double facility_fee(const excel::ChargeRow& charge) const;
    // Every row's payment items with the item transfers applied.
    std::vector<billing::PaymentItem> transfer_items();
    // One public invoice row per payment row, in row order; no buyer is named.
    std::vector<nlohmann::ordered_json> invoices(std::optional<int> current_year = std::nullopt);

    const std::string& event_id() const { return m_event_id; }
    const std::string& file_name() const { return m_file_name; }
    const std::vector<PaymentRow>& rows() const { return m_book.rows; }
    const FeeSettings& settings() const { return m_book.settings; }
    bool web_operator_extras_enabled() const { return m_book.settings.web_operator_extras_enabled; }

private:
    std::string m_event_id;
    std::string m_file_name;
    billing::VatDefaults m_vat_rates;
    std::string m_legacy_vat;
    PaymentBook m_book;
};

// What one closed-window publication works with, taken by the caller before it runs on a worker.
struct ClosedWindowPublication
{
    std::string event_id;
    std::string event_source; // the event's portal address or source key; empty: the default portal
    std::string program_key;  // the charges export's program key
    std::string role;         // this machine's network role
    common::Json competitions = common::Json::array(); // the portal's class list of the event
    // The VAT map, the fallback VAT code and the web compensation switch; a handle of the worker's own.
    const billing::BillingSettings* settings = nullptr;
    portal::PortalTransport transport;
    // The official result classes from the event's cached files; null: none.
    std::function<std::vector<billing::ResultClass>(const std::string& event_id,
                                                    const common::Json& competitions)>
        result_classes;
};

// Publishes the event's payment rows to the public web while the payments window is closed: the
// charges workbook downloaded, the rows built as the window builds them, the venue server's rows laid
// over them, published, and the web's documents, online settlements and payments taken back. Answers
// {updated, file_name, web_payment_updates}, or {updated: 0, skipped: "no_payment_url"} without a charges
// address. Nothing is published without the venue server's rows; failures are thrown.
common::Json publish_continuous_payment_snapshot(PaymentSyncPeers& peers,
                                                 const ClosedWindowPublication& publication);

// The portal's class list as the reconciliation counts its starts.
std::vector<billing::OfficialCompetition> official_competitions(const common::Json& competitions);

// The riders' birth years from the workbook's age column, one record {license_no, rider_name,
// birth_year} per licence (case folded) or, without one, per name; first appearance wins.
common::Json public_payment_demographics(const std::vector<excel::ChargeRow>& rows,
                                         std::optional<int> current_year = std::nullopt);

} // namespace vyx::payments
