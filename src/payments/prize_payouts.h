#pragma once

#include <string>
#include <vector>

#include "common/json.h"
#include "payments/payment_row.h"

namespace vyx::payments
{

// One beneficiary's prizes still to be paid out by bank transfer.
struct PrizeTransferRow
{
    std::string beneficiary;
    std::string license_no;
    std::string email; // the payer column, shown as the contact
    std::vector<std::string> horses;
    std::string club;
    double amount = 0.0;
    std::vector<std::string> details; // "<prize label>: <money> Ft"
    std::string settlement_status = "Rendezetlen";
    std::string invoice_status = "Nem";
    std::vector<std::string> nav_invoice_numbers;
    std::string payment_status = "Kifizetetlen";
};

inline constexpr const char* UNKNOWN_BENEFICIARY = "Ismeretlen kedvezményezett";

// The settlements, in their order and of every state, with an item id beginning "<source key>|prize|".
std::vector<common::Json> prize_settlements_for_charge(const PaymentRow& charge,
                                                       const std::vector<common::Json>& settlements);

// The rows with outstanding prizes grouped by beneficiary (licence, else rider name, case-folded),
// sorted by beneficiary.
std::vector<PrizeTransferRow> outgoing_prize_transfer_rows(const std::vector<PaymentRow>& charges,
                                                           const std::vector<common::Json>& settlements = {});
// The same over the rows none of whose prize settlements names a competitor document.
std::vector<PrizeTransferRow> unresolved_prize_rows(const std::vector<PaymentRow>& charges,
                                                    const std::vector<common::Json>& settlements = {});

// Paid settlements of a channel: "online" (online or SimplePay) or "incoming" (bank transfer).
std::vector<common::Json> channel_settlements(const std::vector<common::Json>& settlements,
                                              const std::string& channel);

// Whole forints, halves to even, "," between groups of three, then " Ft": "12,500 Ft".
std::string comma_forints(double amount);

const std::vector<std::string>& payment_channel_headers();
const std::vector<std::string>& outgoing_transfer_headers();
// The table's cell texts of one settlement record and of one payout row.
std::vector<std::string> payment_channel_display_values(const common::Json& settlement);
std::vector<std::string> outgoing_transfer_display_values(const PrizeTransferRow& row);

// The table as a spreadsheet CSV: headings, then one record per row; texts from the data that a
// spreadsheet would take for a formula are guarded.
std::string payment_channel_csv(const std::vector<common::Json>& settlements);
std::string outgoing_transfer_csv(const std::vector<PrizeTransferRow>& rows);

// The table as a rich-text document: the title as a heading, then one bordered table.
std::string report_table_html(const std::string& title, const std::vector<std::string>& headers,
                              const std::vector<std::vector<std::string>>& rows);

} // namespace vyx::payments
