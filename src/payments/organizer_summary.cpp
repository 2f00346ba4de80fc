/*
 * Turns charge rows and settlement JSON into the totals, cash flow, document, company and gap
 * figures of an event summary. summary_figures drives it: it runs the partial summaries on one
 * SummaryInputs, then derives the overall figures from their results and a last pass over the
 * rows. prepare_summary_items has to run before it on the same inputs, because the cash flow and
 * company parts look payment items up in settlement_items and do not build them. The gap part
 * builds its own items from the rows. Apart from prepare_summary_items, the functions take their
 * inputs as const.
 */
#include "payments/organizer_summary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "billing/billing_companies.h"
#include "billing/cash_ledger.h"
#include "billing/company_report.h"
#include "billing/facility_fees.h"
#include "common/rounding.h"
#include "common/text.h"
#include "payments/checkout_settlements.h"
#include "payments/item_transfers.h"
#include "payments/payment_text.h"

namespace vyx::payments
{

using common::Json;

namespace
{

// Amounts below half a filler count as none; nothing is rounded on the way.
bool nonzero(double amount)
{
    // The sign is ignored, so a negative amount counts as present. Exactly 0.005 still counts as
    // none, and so does NaN, whose comparison is false.
    return std::fabs(amount) > 0.005;
}

// Strict reading: the whole trimmed text has to be one finite number. "12.5" gives 12.5, while "12
// Ft" and "12,5" give nothing, because from_chars stops before the end of the text.
std::optional<double> number_of(const Json& value)
{
    if (value.is_number()) {
        const double number = value.get<double>();
        return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
    }
    if (!value.is_string())
        return std::nullopt;
    const std::string text = common::trim(value.get<std::string>());
    if (text.empty())
        return std::nullopt;
    double number = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number))
        return std::nullopt;
    return number;
}

// Integers are written without a decimal part, so an id stored as 42 matches the text "42". Null,
// arrays and objects give an empty text.
std::string text_of(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    if (value.is_number())
        return common::dumps(value);
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    return {};
}

std::string field_text(const Json& settlement, const char* key)
{
    if (!settlement.is_object())
        return {};
    const auto found = settlement.find(key);
    return found == settlement.end() ? std::string() : common::trim(text_of(*found));
}

// Truth test for loosely typed fields: missing, null, false, 0, "" and empty containers are unset.
// Strings are judged by length alone, so "0", "false" and a single space all count as set.
bool field_set(const Json& settlement, const char* key)
{
    if (!settlement.is_object())
        return false;
    const auto found = settlement.find(key);
    if (found == settlement.end() || found->is_null())
        return false;
    if (found->is_boolean())
        return found->get<bool>();
    if (found->is_number())
        return found->get<double>() != 0.0;
    if (found->is_string())
        return !found->get<std::string>().empty();
    return !found->empty();
}

bool contains(const std::string& text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

// The facility VAT divisor: 1 + rate / 100, or 1 for a rate that is no number ("TAM", "AAM").
double vat_divisor(const std::string& rate)
{
    // A rate of "27" gives 1.27, so a gross of 12700 divides back to 10000. An empty rate gives 1
    // and leaves gross and net equal.
    const auto number = number_of(Json(rate));
    return number ? 1.0 + *number / 100.0 : 1.0;
}

// Prices are grouped under a fixed two-decimal text, as doubles that differ by a tiny remainder
// would otherwise open separate groups: 12000 and 12000.0000001 both become "12000.00".
std::string price_key(double net)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", common::round_half_even(net, 2));
    return buffer;
}

using ItemIndex = std::unordered_map<std::string, const billing::PaymentItem*>;

// The index stores pointers into the given vector, so that vector must outlive the index and must
// not grow or be reassigned while it is in use. With duplicate ids the first item wins, since
// emplace does not overwrite.
ItemIndex index_items(const std::vector<billing::PaymentItem>& items)
{
    ItemIndex index;
    index.reserve(items.size());
    for (const auto& item : items)
        index.emplace(item.id, &item);
    return index;
}

std::vector<std::string> item_ids_of(const Json& settlement)
{
    std::vector<std::string> ids;
    if (!settlement.is_object())
        return ids;
    const auto found = settlement.find("item_ids");
    if (found == settlement.end() || !found->is_array())
        return ids;
    for (const auto& id : *found)
        ids.push_back(text_of(id));
    return ids;
}

// Three sources are tried in order: explicit flow fields, a positive settlement amount, then a
// breakdown of the listed items. An inactive settlement, or one with none of these, gives an
// all-zero flow.
CashFlow cashflow_of(const Json& settlement, const ItemIndex& items)
{
    if (!settlement_is_active(settlement, true))
        return {};
    // One of the three keys is enough to choose this branch, even with a value of 0. The amount
    // and the items are then not looked at, so an explicit zero is not replaced by a derived
    // figure.
    if (settlement.contains("competitor_pays") || settlement.contains("organizer_pays") ||
        settlement.contains("setoff_amount"))
        return {settlement_number(settlement, "competitor_pays"),
                settlement_number(settlement, "organizer_pays"),
                settlement_number(settlement, "setoff_amount")};
    // A bare amount is taken wholly as money received, with no payout and no set-off.
    const double amount = settlement_amount(settlement);
    if (amount > 0)
        return {amount, 0.0, 0.0};
    // Ids with no match in the index are dropped silently. With an empty index nothing is chosen
    // and the flow is zero, which is why the items have to be prepared first.
    std::vector<billing::PaymentItem> chosen;
    for (const auto& id : item_ids_of(settlement))
        if (const auto found = items.find(id); found != items.end())
            chosen.push_back(*found->second);
    if (chosen.empty())
        return {};
    const auto breakdown = billing::settlement_breakdown(chosen);
    return {breakdown.competitor_pays, breakdown.organizer_pays, breakdown.setoff};
}

// The static empty vector gives the returned reference something lasting to refer to when charges
// is null, so callers can loop without a check.
const std::vector<PaymentRow>& rows_of(const SummaryInputs& inputs)
{
    static const std::vector<PaymentRow> none;
    return inputs.charges ? *inputs.charges : none;
}

std::vector<billing::PaymentItem> fresh_items(const SummaryInputs& inputs)
{
    // Item building assesses facility days on the rows it is given: a copy keeps the caller's rows as they
    // are.
    std::vector<PaymentRow> rows = rows_of(inputs);
    ItemOptions options;
    // The callback holds inputs by reference. That is enough here because options is local and
    // inputs outlives this call.
    options.box_fee = [&](const PaymentRow& row) -> std::optional<double> { return box_fee(inputs, row); };
    options.facility_fee = inputs.facility_fee_getter;
    options.box_fee_options = inputs.box_fee_options;
    return build_payment_items(rows, options);
}

} // namespace

// Items already present are kept, so a caller can supply its own set. For the same reason a second
// call does not pick up rows changed since the first; clear settlement_items to force a rebuild.
void prepare_summary_items(SummaryInputs& inputs)
{
    if (inputs.settlement_items.empty())
        inputs.settlement_items = fresh_items(inputs);
}

double box_fee(const SummaryInputs& inputs, const PaymentRow& row)
{
    // With box VAT enabled a stable fee of 10000 becomes 12700; otherwise the net fee is also the
    // gross.
    return inputs.box_vat_enabled ? row.stable_fee * 1.27 : row.stable_fee;
}

double charge_total(const SummaryInputs& inputs, const PaymentRow& row)
{
    // A manual total replaces the whole sum, fees and extras alike, and a manual total of 0 does
    // so too.
    if (row.manual_total)
        return *row.manual_total;
    const double facility = inputs.facility_fee_getter ? inputs.facility_fee_getter(row).value_or(0.0) : 0.0;
    return box_fee(inputs, row) + facility + row.entry_total() + row.start_total() + row.extras_total();
}

std::string organizer_row_key(const PaymentRow& row)
{
    return row_key(row);
}

// Makes one pass over the rows, filling the overall sums and the per-class, per-day, per-price and
// per-label groups together. Group records are copied out, changed and set back, so a change to a
// record has no effect until its set call.
SummaryTotals summary_totals(const SummaryInputs& inputs)
{
    SummaryTotals totals;
    std::unordered_set<std::string> riders;
    std::unordered_set<std::string> horses;
    const double facility_divisor = vat_divisor(inputs.facility_vat_rate);

    for (const PaymentRow& row : rows_of(inputs)) {
        const std::string license = common::trim(row.license_no);
        // A rider is identified by licence number, or by name when that is blank. The same person
        // with a licence on one row and without it on another therefore counts twice. Horses
        // follow the same rule.
        riders.insert(license.empty() ? common::trim(row.rider_name) : license);
        const std::string horse_no = common::trim(row.horse_no);
        horses.insert(horse_no.empty() ? common::trim(row.horse_name) : horse_no);

        for (const auto& [label, fee] : row.starts) {
            // A missing or zero stored count means one start. The fee covers the whole label and
            // is not multiplied: a fee of 5000 with a count of 2 adds 2 starts and 5000.
            const int* stored = row.start_counts.find(label);
            const long long count = stored && *stored != 0 ? *stored : 1;
            // Free starts are left out of the overall count but still enter their class below, so
            // the class counts can add up to more than start_count.
            if (nonzero(fee))
                totals.start_count += count;
            const std::string name = start_class_name(label);
            billing::StartClassCount record = totals.starts_by_class.find(name)
                                                  ? *totals.starts_by_class.find(name)
                                                  : billing::StartClassCount{};
            record.count += count;
            record.total += fee;
            totals.starts_by_class.set(name, record);
        }
        totals.start_total += row.start_total();

        for (const auto& [label, fee] : row.entry_fees) {
            // As with starts, a zero fee is kept out of entry_count yet still counted under its
            // day.
            if (nonzero(fee))
                ++totals.entry_count;
            CountTotal record =
                totals.entries_by_day.find(label) ? *totals.entries_by_day.find(label) : CountTotal{};
            ++record.count;
            record.total += fee;
            totals.entries_by_day.set(label, record);
        }
        totals.entry_total += row.entry_total();

        if (nonzero(row.stable_fee)) {
            const double net = row.stable_fee;
            const double gross = box_fee(inputs, row);
            const std::string key = price_key(net);
            BoxPriceTotals record;
            if (const auto* known = totals.boxes_by_price.find(key)) {
                record = *known;
            } else {
                // The unit price and label are settled by the first row at this price; later rows
                // only add to the counts and sums.
                record.unit_net = net;
                for (const auto& option : inputs.box_fee_options) {
                    const std::string label = common::trim(option.label);
                    // The first option priced within half a unit cent of the net and carrying a
                    // non-blank label names the group. Options with blank labels are passed over
                    // so that a later match can still be used.
                    if (std::fabs(option.net - net) < 0.005 && !label.empty()) {
                        record.label = label;
                        break;
                    }
                }
                if (record.label.empty())
                    record.label = "Boxdíj – " + billing::positive_money(net) + " Ft nettó/db";
            }
            ++record.count;
            record.net += net;
            record.gross += gross;
            totals.boxes_by_price.set(key, record);
            ++totals.box_count;
            totals.box_net += net;
            totals.box_gross += gross;
        }

        const double facility =
            inputs.facility_fee_getter ? inputs.facility_fee_getter(row).value_or(0.0) : 0.0;
        if (nonzero(facility)) {
            // This counts days, not rows: a row charged for three effective days adds 3.
            totals.facility_count += billing::effective_facility_day_count(row);
            totals.facility_gross += facility;
            totals.facility_net += facility / facility_divisor;
        }

        for (const auto& [label, amount] : row.extras) {
            const auto vat = inputs.extra_vat.find(label);
            // An extra is split only when its label is flagged in extra_vat: 1270 becomes 1000
            // net. An unlisted label, or one flagged false, keeps net equal to gross.
            const double net = vat != inputs.extra_vat.end() && vat->second ? amount / 1.27 : amount;
            totals.extras_gross += amount;
            totals.extras_net += net;
            CountNetGross record =
                totals.extras_by_label.find(label) ? *totals.extras_by_label.find(label) : CountNetGross{};
            ++record.count;
            record.gross += amount;
            record.net += net;
            totals.extras_by_label.set(label, record);
        }

        for (const auto& entry : row.prizes)
            if (nonzero(entry.second))
                ++totals.prize_count;
        totals.prize_total += row.prize_total();
    }

    // Rows with neither a number nor a name all put the same empty key into the set; it is removed
    // so that it does not count as a rider or a horse.
    riders.erase(std::string());
    horses.erase(std::string());
    totals.rider_count = static_cast<long long>(riders.size());
    totals.horse_count = static_cast<long long>(horses.size());

    // The class table is moved out and must be put back from the result, together with the count.
    // The start fee total is not passed along and stays as summed from the rows.
    billing::StartSummary starts{std::move(totals.starts_by_class), totals.start_count};
    starts = billing::apply_official_start_counts(std::move(starts), inputs.official_competitions);
    totals.starts_by_class = std::move(starts.starts_by_class);
    totals.start_count = starts.start_count;
    return totals;
}

// Missing and unreadable values give the fallback, but null and blank text give 0 whatever the
// fallback is. Negative numbers are raised to 0, so -500 reads as 0.
double settlement_number(const Json& settlement, std::string_view key, double fallback)
{
    if (!settlement.is_object())
        return fallback;
    const auto found = settlement.find(std::string(key));
    if (found == settlement.end())
        return fallback;
    if (found->is_null() || (found->is_string() && common::trim(found->get<std::string>()).empty()))
        return 0.0;
    const auto number = number_of(*found);
    if (!number)
        return fallback;
    return std::max(0.0, *number);
}

// Returns the first of the three fields that holds a positive number. An amount of 0 with a card
// payment of 5000 gives 5000, since zero, negative and unreadable values are skipped rather than
// ending the search.
double settlement_amount(const Json& settlement)
{
    if (!settlement.is_object())
        return 0.0;
    for (const char* key : {"amount", "card_payment_amount", "organizer_claim"}) {
        const auto found = settlement.find(key);
        if (found == settlement.end())
            continue;
        if (const auto number = number_of(*found); number && *number > 0)
            return *number;
    }
    return 0.0;
}

// The order of the tests matters, because a text can match several: "simplepay online" must reach
// SimplePay before the general online test. "nyugta" has to be the whole text. An unknown method
// keeps its own trimmed wording and so forms its own channel.
std::string payment_method_label(const Json& value)
{
    const std::string text = common::trim(text_of(value));
    if (text.empty())
        return "Nincs megadva";
    const std::string folded = common::fold_text(text);
    if (contains(folded, "simplepay"))
        return "SimplePay";
    if (contains(folded, "bankkárty") || contains(folded, "bankkart"))
        return "Bankkártya";
    if (contains(folded, "pénztárgép") || contains(folded, "penztargep"))
        return "Pénztárgépes értékesítés";
    if (folded == "nyugta")
        return "Nyugtás készpénz";
    if (contains(folded, "készpénz") || contains(folded, "keszpenz"))
        return "Készpénz / házipénztár";
    if (contains(folded, "átutal"))
        return "Banki átutalás";
    if (contains(folded, "online"))
        return "Online fizetés";
    return text;
}

CashFlow settlement_cashflow(const SummaryInputs& inputs, const Json& settlement)
{
    // Builds a fresh index on each call, which is costly in a loop; cashflow_over shares one index
    // across all settlements instead.
    return cashflow_of(settlement, index_items(inputs.settlement_items));
}

namespace
{

CashFlowSummary cashflow_over(const SummaryInputs& inputs, const ItemIndex& items)
{
    CashFlowSummary summary;
    for (const Json& settlement : inputs.settlements) {
        if (!settlement_is_active(settlement, true))
            continue;
        const CashFlow flow = cashflow_of(settlement, items);
        summary.received += flow.received;
        summary.paid_out += flow.paid_out;
        summary.setoff += flow.setoff;
        summary.settled_prize += settlement_number(settlement, "competitor_claim");
        const std::string label = payment_method_label(settlement.value("payment_method", Json()));
        ChannelFlow channel = summary.channels.find(label) ? *summary.channels.find(label) : ChannelFlow{};
        ++channel.count;
        channel.received += flow.received;
        channel.paid_out += flow.paid_out;
        summary.channels.set(label, channel);
    }
    // The prize totals stored on the rows are a fallback for when the settlements claim nothing.
    // Adding both would count the same prizes twice. Non-finite values are skipped and negative
    // ones count as 0.
    if (summary.settled_prize == 0.0)
        for (const PaymentRow& row : rows_of(inputs))
            if (std::isfinite(row.settled_prize_total))
                summary.settled_prize += std::max(0.0, row.settled_prize_total);
    return summary;
}

} // namespace

CashFlowSummary cashflow_summary(const SummaryInputs& inputs)
{
    return cashflow_over(inputs, index_items(inputs.settlement_items));
}

// Each settlement with a claim lands under at most one label, and the first matching branch
// decides: valid invoice, receipt, pending, error, then paid without a document.
DocumentSummary document_summary(const SummaryInputs& inputs)
{
    DocumentSummary summary;
    for (const Json& settlement : inputs.settlements) {
        if (!settlement_is_active(settlement))
            continue;
        const double amount = settlement_number(settlement, "organizer_claim");
        // Negative claims were already raised to 0 by settlement_number, so they are skipped here
        // as well.
        if (amount == 0.0)
            continue;
        // A storno number cancels the document it belongs to. A settlement with a cancelled
        // invoice goes on to the later branches and may still be listed as a receipt, as pending
        // or as undocumented.
        const bool invoice = !field_text(settlement, "invoice_number").empty() &&
                             field_text(settlement, "storno_invoice_number").empty();
        const bool receipt = !field_text(settlement, "receipt_number").empty() &&
                             field_text(settlement, "storno_receipt_number").empty();
        const std::string method = common::fold_text(field_text(settlement, "payment_method"));
        const std::string kind = common::fold_text(field_text(settlement, "document_kind"));
        std::string label;
        if (invoice) {
            label = "Számla";
        } else if (receipt && (contains(method, "pénztárgép") || contains(method, "penztargep") ||
                               (field_set(settlement, "external_document") &&
                                field_text(settlement, "external_document_type") == "receipt"))) {
            label = "Pénztárgépi nyugta";
        } else if (receipt) {
            label = "Nyugta";
        } else if (contains(kind, "pending") || kind == "naturasoft_order") {
            label = "Bizonylat folyamatban";
            ++summary.pending;
        } else if (contains(kind, "error")) {
            label = "Bizonylati hiba";
            ++summary.errors;
        } else if (field_set(settlement, "paid")) {
            label = "Bizonylat nélkül";
        } else {
            // Neither documented, in progress, failed nor paid: there is nothing to report, so it
            // enters no row.
            continue;
        }
        CountTotal record = summary.rows.find(label) ? *summary.rows.find(label) : CountTotal{};
        ++record.count;
        record.total += amount;
        summary.rows.set(label, record);
    }
    return summary;
}

std::optional<CashDrawerSummary> cash_drawer_summary(const SummaryInputs& inputs)
{
    // Passing an error code keeps exists from throwing on a file system error; the result is then
    // false and the drawer is treated as absent.
    std::error_code error;
    if (!inputs.cash_drawer_path || !std::filesystem::exists(*inputs.cash_drawer_path, error))
        return std::nullopt;
    const billing::CashLedger ledger(*inputs.cash_drawer_path);
    CashDrawerSummary summary;
    for (const auto& entry : ledger.entries()) {
        // Both halves of a reversal are left out, the reversed entry and the one reversing it, so
        // an income of 5000 that was reversed adds nothing to either side.
        if (!billing::entry_text(entry, "reversed_by").empty() ||
            !billing::entry_text(entry, "reversal_of").empty())
            continue;
        ++summary.count;
        const std::string type = billing::entry_text(entry, "type");
        // The type decides the side and the sign of the amount is dropped. An entry of another
        // type raises the count without touching either sum.
        if (type == "income")
            summary.income += std::fabs(billing::entry_amount(entry));
        else if (type == "expense")
            summary.expense += std::fabs(billing::entry_amount(entry));
    }
    if (summary.count == 0)
        return std::nullopt;
    // The balance comes from the ledger itself, not from income minus expense as summed above.
    summary.balance = ledger.balance();
    return summary;
}

std::vector<CompanyRow> company_summary(const SummaryInputs& inputs)
{
    // The breakdown appears when a settlement already names its issuer or when the settings enable
    // it, so recorded issuers stay visible after the setting is turned off.
    const bool frozen_issuer = std::any_of(inputs.settlements.begin(), inputs.settlements.end(),
                                           [](const Json& s) { return field_set(s, "issuer_company"); });
    const bool two_companies = inputs.settings && billing::enabled(*inputs.settings);
    if (!frozen_issuer && !two_companies)
        return {};
    static const std::vector<billing::PaymentItem> no_items;
    const auto records = billing::report_records(
        inputs.settings, inputs.settings ? inputs.settlement_items : no_items, inputs.settlements);
    // An unordered_map has no stable order, so the ids are noted at first sight and the rows come
    // out in the order of the records.
    std::vector<std::string> order;
    std::unordered_map<std::string, std::vector<billing::CompanyReportRecord>> groups;
    for (const auto& record : records) {
        auto& group = groups[record.company_id];
        if (group.empty())
            order.push_back(record.company_id);
        group.push_back(record);
    }
    std::vector<CompanyRow> rows;
    for (const auto& id : order) {
        const auto& group = groups[id];
        const auto sums = billing::totals(group);
        // The name and tax number come from the first record of the group; the sums cover all of
        // it.
        rows.push_back({group.front().company, group.front().tax_number, sums.costs, sums.prizes,
                        sums.received, sums.paid_out, sums.uninvoiced});
    }
    return rows;
}

std::vector<RevenueGap> revenue_gap_totals(const SummaryInputs& inputs)
{
    // The kind strings must equal those on the payment items, as they are the lookup key below;
    // items of another kind are ignored.
    std::vector<RevenueGap> gaps = {{"start", "Startdíjak"},
                                    {"entry", "Nevezési díjak"},
                                    {"box", "Boxdíjak"},
                                    {"facility", "Létesítményhasználat"},
                                    {"extra", "Extra bevételek"}};
    std::unordered_set<std::string> paid_ids;
    for (const Json& settlement : inputs.settlements)
        if (settlement_is_active(settlement, true))
            for (auto& id : item_ids_of(settlement))
                paid_ids.insert(std::move(id));
    std::unordered_set<std::string> paid_rows;
    for (const PaymentRow& row : rows_of(inputs))
        if (row.paid)
            paid_rows.insert(organizer_row_key(row));

    for (const auto& item : fresh_items(inputs)) {
        const auto gap =
            std::find_if(gaps.begin(), gaps.end(), [&](const RevenueGap& g) { return g.kind == item.kind; });
        if (gap == gaps.end())
            continue;
        // Charges are negative on the items, so -5000 plans 5000, while a positive amount plans 0.
        const double amount = std::max(0.0, -item.amount);
        gap->planned += amount;
        // An item counts as collected in full or not at all. Being listed in an active settlement
        // or belonging to a paid row is enough, and the single test keeps an item with both from
        // counting twice. The row keys must match the items' source_key.
        if (paid_ids.contains(item.id) || paid_rows.contains(item.source_key))
            gap->collected += amount;
    }
    for (auto& gap : gaps)
        gap.missing = std::max(0.0, gap.planned - gap.collected);
    return gaps;
}

SummaryFigures summary_figures(const SummaryInputs& inputs)
{
    SummaryFigures f;
    f.event_name = common::trim(inputs.event_name);
    if (f.event_name.empty())
        f.event_name = "Aktuális verseny";
    f.totals = summary_totals(inputs);
    // The index is a temporary that lives until the end of this statement, which covers the whole
    // call.
    f.cashflow = cashflow_over(inputs, index_items(inputs.settlement_items));
    f.documents = document_summary(inputs);
    f.cash_drawer = cash_drawer_summary(inputs);
    f.companies = company_summary(inputs);
    f.gaps = revenue_gap_totals(inputs);

    for (const PaymentRow& row : rows_of(inputs)) {
        ++f.row_count;
        // The paid flag wins over partially_paid, so the three groups do not overlap and add up to
        // row_count.
        if (row.paid)
            ++f.paid_rows;
        else if (row.partially_paid)
            ++f.partial_rows;
        else
            ++f.unpaid_rows;
        f.planned_gross += charge_total(inputs, row);
    }
    const SummaryTotals& t = f.totals;
    // This is summed from the itemised totals, so a row's manual total affects planned_gross but
    // not this figure.
    f.planned_net = t.start_total + t.entry_total + t.box_net + t.facility_net + t.extras_net;
    f.awarded_prize = t.prize_total;
    // Capping at the awarded sum keeps the two prize figures consistent: 100 awarded and 120
    // settled gives 100 settled and 0 outstanding.
    f.settled_prize = std::min(f.awarded_prize, f.cashflow.settled_prize);
    f.outstanding_prize = std::max(0.0, f.awarded_prize - f.settled_prize);
    f.actual_net_cash = f.cashflow.received - f.cashflow.paid_out;
    f.expected_net_cash = f.planned_gross - f.awarded_prize;
    // A positive difference means less cash than expected. With 100000 planned and 30000 awarded,
    // 70000 is expected; 80000 received and 20000 paid out leave 60000, so the difference is
    // 10000.
    f.cash_difference = f.expected_net_cash - f.actual_net_cash;
    for (const auto& gap : f.gaps) {
        f.settled_fees += gap.collected;
        f.outstanding_fees += gap.missing;
    }
    // The text must stay identical to the label set in document_summary; otherwise the lookup
    // finds nothing and the figure is left unset here.
    if (const auto* undocumented = f.documents.rows.find("Bizonylat nélkül"))
        f.undocumented_fees = undocumented->total;
    for (const auto& company : f.companies) {
        const std::string name = common::fold_text(company.company);
        // These rows are recognised by their displayed company name, so rewording those names
        // elsewhere would drop their costs from this sum.
        if (contains(name, "cég nélkül") || contains(name, "korábbi"))
            f.unassigned_company_fees += company.costs;
    }
    return f;
}

} // namespace vyx::payments
