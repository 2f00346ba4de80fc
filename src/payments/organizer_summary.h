#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "billing/billing_settings.h"
#include "billing/payment_summary.h"
#include "billing/settlement_items.h"
#include "common/json.h"
#include "competition/local_time.h"
#include "excel/organizer_workbook.h"
#include "payments/payment_row.h"

namespace vyx::payments
{

// What the organiser's summary of one event is computed from. The rows are the caller's own list,
// read where they stand; everything else is a copy.
struct SummaryInputs
{
    const std::vector<PaymentRow>* charges = nullptr;
    bool box_vat_enabled = false;
    std::map<std::string, bool> extra_vat; // label -> the price holds 27 % VAT
    std::vector<billing::OfficialCompetition> official_competitions;
    std::function<std::optional<double>(const PaymentRow&)> facility_fee_getter; // gross; absent: 0
    std::string facility_vat_rate = "27";
    std::vector<billing::BoxFeeOption> box_fee_options;
    std::vector<common::Json> settlements;
    std::string event_name;
    const billing::BillingSettings* settings = nullptr;
    std::vector<billing::PaymentItem> settlement_items; // empty: built from the rows
    std::optional<std::filesystem::path> cash_drawer_path;
};

// Fills settlement_items from the rows when none were given, without item transfers.
void prepare_summary_items(SummaryInputs& inputs);

struct CountTotal
{
    long long count = 0;
    double total = 0.0;
};

struct CountNetGross
{
    long long count = 0;
    double net = 0.0;
    double gross = 0.0;
};

struct BoxPriceTotals
{
    std::string label;
    double unit_net = 0.0;
    long long count = 0;
    double net = 0.0;
    double gross = 0.0;
};

// Counts and unrounded sums over all rows; every map keeps its keys in first-met order.
struct SummaryTotals
{
    long long start_count = 0;
    double start_total = 0.0;
    long long entry_count = 0;
    double entry_total = 0.0;
    long long rider_count = 0;
    long long horse_count = 0;
    long long box_count = 0;
    double box_net = 0.0;
    double box_gross = 0.0;
    excel::OrderedMap<BoxPriceTotals> boxes_by_price; // by the net unit price to 2 decimals
    long long facility_count = 0;
    double facility_net = 0.0;
    double facility_gross = 0.0;
    double extras_net = 0.0;
    double extras_gross = 0.0;
    excel::OrderedMap<CountNetGross> extras_by_label;
    long long prize_count = 0;
    double prize_total = 0.0;
    excel::OrderedMap<CountTotal> entries_by_day;
    excel::OrderedMap<billing::StartClassCount> starts_by_class;
};

SummaryTotals summary_totals(const SummaryInputs& inputs);

// Row amounts.
double box_fee(const SummaryInputs& inputs, const PaymentRow& row);
// The manual total when set, else box, facility, entry, start and extra fees; never prizes.
double charge_total(const SummaryInputs& inputs, const PaymentRow& row);
std::string organizer_row_key(const PaymentRow& row);

// Settlement fields as amounts, never below 0: missing gives the default, anything else that is no
// positive number gives 0.
double settlement_number(const common::Json& settlement, std::string_view key, double fallback = 0.0);
// The first positive number of amount, card_payment_amount and organizer_claim; 0 without one.
double settlement_amount(const common::Json& settlement);
std::string payment_method_label(const common::Json& value);

struct CashFlow
{
    double received = 0.0;
    double paid_out = 0.0;
    double setoff = 0.0;
};

struct ChannelFlow
{
    long long count = 0;
    double received = 0.0;
    double paid_out = 0.0;
};

struct CashFlowSummary
{
    double received = 0.0;
    double paid_out = 0.0;
    double setoff = 0.0;
    double settled_prize = 0.0;
    excel::OrderedMap<ChannelFlow> channels;
};

struct DocumentSummary
{
    excel::OrderedMap<CountTotal> rows;
    long long pending = 0;
    long long errors = 0;
};

struct CashDrawerSummary
{
    long long count = 0;
    double income = 0.0;
    double expense = 0.0;
    double balance = 0.0;
};

struct CompanyRow
{
    std::string company;
    std::string tax_number;
    double costs = 0.0;
    double prizes = 0.0;
    double received = 0.0;
    double paid_out = 0.0;
    double uninvoiced = 0.0;
};

struct RevenueGap
{
    std::string kind;
    std::string label;
    double planned = 0.0;
    double collected = 0.0;
    double missing = 0.0;
};

CashFlow settlement_cashflow(const SummaryInputs& inputs, const common::Json& settlement);
CashFlowSummary cashflow_summary(const SummaryInputs& inputs);
DocumentSummary document_summary(const SummaryInputs& inputs);
// None without a ledger file, or when it holds no entry that is neither reversed nor a reversal.
std::optional<CashDrawerSummary> cash_drawer_summary(const SummaryInputs& inputs);
std::vector<CompanyRow> company_summary(const SummaryInputs& inputs);
// start, entry, box, facility and extra, in this order.
std::vector<RevenueGap> revenue_gap_totals(const SummaryInputs& inputs);

// Every figure of the summary, computed once.
struct SummaryFigures
{
    std::string event_name; // trimmed; "Aktuális verseny" when empty
    SummaryTotals totals;
    CashFlowSummary cashflow;
    DocumentSummary documents;
    std::optional<CashDrawerSummary> cash_drawer;
    std::vector<CompanyRow> companies;
    std::vector<RevenueGap> gaps;
    long long row_count = 0;
    long long paid_rows = 0;
    long long partial_rows = 0;
    long long unpaid_rows = 0;
    double planned_gross = 0.0;
    double planned_net = 0.0;
    double awarded_prize = 0.0;
    double settled_prize = 0.0;
    double outstanding_prize = 0.0;
    double actual_net_cash = 0.0;
    double expected_net_cash = 0.0;
    double cash_difference = 0.0;
    double settled_fees = 0.0;
    double outstanding_fees = 0.0;
    double undocumented_fees = 0.0;
    double unassigned_company_fees = 0.0;
};

SummaryFigures summary_figures(const SummaryInputs& inputs);

// The report as a rich-text document: the screen form, or the print form with the logo image at
// logo_path in its head. `now` is printed as the data's moment.
std::string summary_html(const SummaryFigures& figures, bool print_mode, const std::string& logo_path,
                         competition::LocalDateTime now);

// The page of one payment state's rows ("paid", "partial" or "unpaid"), in row order: ten columns with
// the payment columns for paid and partial rows, eight for unpaid ones.
std::string start_list_title(const std::string& state);
std::string start_list_html(const std::vector<PaymentRow>& rows, const std::string& state,
                            competition::LocalDateTime now);

// The workbook's rows: summary rows, then the sections in their order.
excel::OrganizerWorkbook organizer_workbook(const SummaryFigures& figures, competition::LocalDateTime now);

} // namespace vyx::payments
