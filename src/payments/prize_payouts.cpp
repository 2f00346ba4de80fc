/*
 * Builds the payout and payment-channel tables and writes them as CSV or HTML. Charges are tied to
 * settlements by a source key that begins the settlement's prize item ids; the index makes that
 * lookup once for a whole list, and the grouping then sums what is still owed to each beneficiary.
 * The resulting rows or settlements pass through a display function that fixes the cell order, and
 * the CSV functions guard those cells before writing them. Headers, display cells and the amount
 * column numbers must therefore change together.
 */
#include "payments/prize_payouts.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "billing/payment_summary.h"
#include "common/csv.h"
#include "common/text.h"
#include "payments/payment_text.h"

namespace vyx::payments
{
namespace
{

using common::Json;

// Gives a field as text without throwing on an odd shape: a non-object, a missing key, null, an
// array or an object all come back empty. Numbers and booleans are written out, so an invoice
// number stored as 1234 reads as "1234".
std::string text_of(const Json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return {};
    if (found->is_string())
        return found->get<std::string>();
    if (found->is_number_integer())
        return std::to_string(found->get<long long>());
    if (found->is_number() || found->is_boolean())
        return found->dump();
    return {};
}

std::string trimmed(const Json& object, const char* key)
{
    return common::trim(text_of(object, key));
}

// The key that prize item ids start with. A non-blank payment_key wins; otherwise it is the
// licence, a bar and the horse number, or the lower-cased horse name when there is no number:
// licence "55" and horse "Luna" give "55|luna". Changing this form would cut charges off from the
// ids already stored in settlements.
std::string source_key(const PaymentRow& charge)
{
    if (charge.payment_key) {
        const std::string key = common::trim(*charge.payment_key);
        if (!key.empty())
            return key;
    }
    std::string horse = common::trim(charge.horse_no);
    if (horse.empty())
        horse = common::to_lower(common::trim(charge.horse_name));
    return common::trim(charge.license_no) + "|" + horse;
}

bool has_counter_document(const Json& settlement)
{
    return !trimmed(settlement, "counter_document_number").empty();
}

// Keeps first-seen order and drops empty values. The search is linear, which suits the short lists
// of a single beneficiary.
void add_once(std::vector<std::string>& list, const std::string& value)
{
    if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

std::string joined(const std::vector<std::string>& values, const std::string& separator)
{
    std::string text;
    for (const std::string& value : values)
        text += (text.empty() ? "" : separator) + value;
    return text;
}

// A non-string id is compared by its JSON text, so odd ids can't raise a type error.
std::string id_text(const Json& id)
{
    return id.is_string() ? id.get<std::string>() : id.dump();
}

// Source key -> the settlements, in their order, with a prize item id of that row. An id may hold
// "|prize|" more than once (a source key may contain "|"), so every place names a candidate.
class PrizeSettlementIndex
{
public:
    // Stores pointers into the given vector, so that vector must outlive the index and must not be
    // changed while the index is in use.
    explicit PrizeSettlementIndex(const std::vector<Json>& settlements)
    {
        static const std::string marker = "|prize|";
        for (const Json& settlement : settlements) {
            if (!settlement.is_object())
                continue;
            const auto ids = settlement.find("item_ids");
            if (ids == settlement.end() || !ids->is_array())
                continue;
            for (const Json& id : *ids) {
                const std::string text = id_text(id);
                // The id "a|prize|b|prize|c" is filed under "a" and under "a|prize|b". The search
                // moves on by one character, not by the marker's length, because two markers may
                // share a bar.
                for (std::size_t at = text.find(marker); at != std::string::npos;
                     at = text.find(marker, at + 1)) {
                    auto& list = m_by_source[text.substr(0, at)];
                    // Settlements are handled one after another, so a repeat of the current one
                    // can only be the last entry. This keeps a settlement with several prize ids
                    // of the same row from being listed twice.
                    if (list.empty() || list.back() != &settlement)
                        list.push_back(&settlement);
                }
            }
        }
    }
    const std::vector<const Json*>& of(const PaymentRow& charge) const
    {
        // A shared empty list lets the function return a reference even when the key is unknown.
        static const std::vector<const Json*> none;
        const auto found = m_by_source.find(source_key(charge));
        return found == m_by_source.end() ? none : found->second;
    }

private:
    std::map<std::string, std::vector<const Json*>> m_by_source;
};

// Merges the charges into one row per beneficiary. The first charge of a group sets its name,
// licence, contact and club; later ones add only horses, amounts, details and invoice data. The
// result holds its own texts and no pointers to the charges or the index.
std::vector<PrizeTransferRow> group_prizes(const std::vector<const PaymentRow*>& charges,
                                           const PrizeSettlementIndex& index)
{
    std::vector<PrizeTransferRow> groups;
    std::map<std::string, std::size_t> by_key;
    for (const PaymentRow* charge : charges) {
        // An overpaid prize counts as 0, and a remainder of up to 0.005 is taken as rounding
        // residue, so a settled charge opens no group.
        const double outstanding = std::max(0.0, charge->prize_total() - charge->settled_prize_total);
        if (outstanding <= 0.005)
            continue;
        const std::string licence = common::trim(charge->license_no);
        std::string rider = common::trim(charge->rider_name);
        // The prefixes keep a licence and a rider name with the same text apart. Charges with
        // neither licence nor name all fall into one group under the unknown beneficiary.
        const std::string key =
            licence.empty() ? "rider:" + common::fold_text(rider.empty() ? UNKNOWN_BENEFICIARY : rider)
                            : "licence:" + common::fold_text(licence);
        // The map holds a position rather than a pointer, since growing the vector moves its rows.
        auto [place, added] = by_key.try_emplace(key, groups.size());
        if (added) {
            PrizeTransferRow row;
            row.beneficiary = rider.empty() ? std::string(UNKNOWN_BENEFICIARY) : rider;
            row.license_no = licence;
            row.email = common::trim(charge->payer);
            row.club = common::trim(charge->club);
            groups.push_back(std::move(row));
        }
        PrizeTransferRow& group = groups[place->second];
        for (const Json* found : index.of(*charge)) {
            const Json& settlement = *found;
            // One settlement with a counter document is enough to switch the whole group to
            // "Igen"; nothing switches it back.
            if (has_counter_document(settlement))
                group.invoice_status = "Igen";
            if (settlement.is_object() && settlement.value("nav_verified", false) == true) {
                std::string number = trimmed(settlement, "nav_invoice_number");
                // A verified settlement without its own NAV number is listed by its counter
                // document number.
                if (number.empty())
                    number = trimmed(settlement, "counter_document_number");
                add_once(group.nav_invoice_numbers, number);
            }
        }
        add_once(group.horses, common::trim(charge->horse_name));
        group.amount += outstanding;
        // The details name each positive prize in full, while the amount adds only the outstanding
        // part, so after a partial settlement the details can come to more than the amount.
        for (const auto& [label, amount] : charge->prizes)
            if (amount > 0)
                add_once(group.details, label + ": " + billing::money(amount) + " Ft");
    }
    // Names are folded once per group instead of in each comparison. The positions are sorted, and
    // the stable sort leaves equal names in first-seen order.
    std::vector<std::pair<std::string, std::size_t>> order;
    order.reserve(groups.size());
    for (std::size_t at = 0; at < groups.size(); ++at)
        order.emplace_back(common::fold_text(groups[at].beneficiary), at);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PrizeTransferRow> sorted;
    sorted.reserve(groups.size());
    // Each position occurs once in the order, so no group is moved from twice.
    for (const auto& entry : order)
        sorted.push_back(std::move(groups[entry.second]));
    return sorted;
}

} // namespace

// Looks up a single charge by scanning the settlements and returns copies. It must accept the same
// ids as PrizeSettlementIndex, which serves whole lists of charges.
std::vector<Json> prize_settlements_for_charge(const PaymentRow& charge, const std::vector<Json>& settlements)
{
    const std::string prefix = source_key(charge) + "|prize|";
    std::vector<Json> found;
    for (const Json& settlement : settlements) {
        if (!settlement.is_object())
            continue;
        const auto ids = settlement.find("item_ids");
        if (ids == settlement.end() || !ids->is_array())
            continue;
        // An rfind limited to position 0 tests only whether the id starts with the prefix, so the
        // key can't match in the middle of another id.
        const bool covers = std::any_of(ids->begin(), ids->end(),
                                        [&](const Json& id) { return id_text(id).rfind(prefix, 0) == 0; });
        if (covers)
            found.push_back(settlement);
    }
    return found;
}

std::vector<PrizeTransferRow> outgoing_prize_transfer_rows(const std::vector<PaymentRow>& charges,
                                                           const std::vector<Json>& settlements)
{
    std::vector<const PaymentRow*> rows;
    for (const PaymentRow& charge : charges)
        rows.push_back(&charge);
    // The temporary index lives until the call returns, which is long enough because the grouped
    // rows keep nothing of it.
    return group_prizes(rows, PrizeSettlementIndex(settlements));
}

std::vector<PrizeTransferRow> unresolved_prize_rows(const std::vector<PaymentRow>& charges,
                                                    const std::vector<Json>& settlements)
{
    const PrizeSettlementIndex index(settlements);
    std::vector<const PaymentRow*> rows;
    for (const PaymentRow& charge : charges) {
        const auto& own = index.of(charge);
        // A charge without any prize settlement also passes, as none_of is true for an empty list.
        // Since charges with a counter document are left out, the groups made here keep the
        // invoice status "Nem".
        if (std::none_of(own.begin(), own.end(),
                         [](const Json* settlement) { return has_counter_document(*settlement); }))
            rows.push_back(&charge);
    }
    return group_prizes(rows, index);
}

// Filters on the payment method's text by substring, so longer wordings match too. Any channel
// name other than "online" selects bank transfers, and a settlement without a method belongs to
// neither.
std::vector<Json> channel_settlements(const std::vector<Json>& settlements, const std::string& channel)
{
    std::vector<Json> found;
    for (const Json& settlement : settlements) {
        if (!settlement.is_object() || settlement.value("paid", false) != true)
            continue;
        const std::string method = common::fold_text(text_of(settlement, "payment_method"));
        const bool matches =
            channel == "online"
                ? method.find("online") != std::string::npos || method.find("simplepay") != std::string::npos
                : method.find(common::fold_text("átutal")) != std::string::npos;
        if (matches)
            found.push_back(settlement);
    }
    return found;
}

std::string comma_forints(double amount)
{
    // A non-finite amount is shown as 0, because converting it to an integer would be undefined.
    // With the default rounding mode 12500.5 becomes 12500.
    const double rounded = std::nearbyint(std::isfinite(amount) ? amount : 0.0);
    std::string digits = std::to_string(static_cast<long long>(std::abs(rounded)));
    // Commas go in from the right, so the places still to come don't shift: "1234567" becomes
    // "1234,567", then "1,234,567".
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    // An amount of -0.4 rounds to negative zero, which isn't below 0, so it prints as "0 Ft"
    // without a sign.
    return (rounded < 0 ? "-" : "") + digits + " Ft";
}

const std::vector<std::string>& payment_channel_headers()
{
    // The order must match payment_channel_display_values, and the amount must stay at index 2 for
    // payment_channel_csv.
    static const std::vector<std::string> headers = {"Időpont",   "Fizető",       "Összeg",     "Bizonylat",
                                                     "Azonosító", "Fizetési mód", "Rendező cég"};
    return headers;
}

const std::vector<std::string>& outgoing_transfer_headers()
{
    // The order must match outgoing_transfer_display_values, with the amount at index 5 for
    // outgoing_transfer_csv.
    static const std::vector<std::string> headers = {"Kedvezményezett",    "Licenc",
                                                     "Kapcsolat",          "Ló/lovak",
                                                     "Egyesület",          "Utalandó nyeremény",
                                                     "Elszámolás",         "Költségei számlázva?",
                                                     "NAV számla",         "Kifizetés",
                                                     "Nyeremény részletei"};
    return headers;
}

std::vector<std::string> payment_channel_display_values(const Json& settlement)
{
    // Returns the first non-empty field in the order given, so the order of the keys is their
    // priority.
    const auto first = [&](std::initializer_list<const char*> keys) {
        for (const char* key : keys)
            if (std::string value = text_of(settlement, key); !value.empty())
                return value;
        return std::string();
    };
    double amount = 0.0;
    if (settlement.is_object()) {
        // The choice depends on the key being present, not on its value: an "amount" that can't be
        // read shows as 0 and competitor_pays isn't tried.
        const char* key = settlement.contains("amount") ? "amount" : "competitor_pays";
        if (const auto found = settlement.find(key); found != settlement.end())
            amount = common::lenient_number(*found).value_or(0.0);
    }
    std::string document = text_of(settlement, "document_type");
    // A stored type wins. Without one, an invoice number makes it "Számla" even if there is a
    // receipt number as well.
    if (document.empty())
        document = !text_of(settlement, "invoice_number").empty()   ? "Számla"
                   : !text_of(settlement, "receipt_number").empty() ? "Nyugta"
                                                                    : "Nincs bizonylat";
    std::string company;
    if (settlement.is_object())
        if (const auto issuer = settlement.find("issuer_company"); issuer != settlement.end())
            company = text_of(*issuer, "name");
    if (company.empty())
        company = "Korábbi / cég nélkül";
    return {first({"saved_at", "paid_at"}),
            first({"billing_name", "payer"}),
            comma_forints(amount),
            document,
            first({"invoice_number", "receipt_number", "counter_document_number"}),
            text_of(settlement, "payment_method"),
            company};
}

std::vector<std::string> outgoing_transfer_display_values(const PrizeTransferRow& row)
{
    return {row.beneficiary,
            row.license_no,
            row.email,
            joined(row.horses, ", "),
            row.club,
            comma_forints(row.amount),
            row.settlement_status,
            row.invoice_status,
            row.nav_invoice_numbers.empty() ? std::string("Nincs")
                                            : "Igen – " + joined(row.nav_invoice_numbers, ", "),
            row.payment_status,
            joined(row.details, "; ")};
}

namespace
{

// Amount cells are the program's own; every other cell may come from outside.
std::vector<std::string> guarded(std::vector<std::string> cells, std::size_t amount_column)
{
    // The column is the zero-based index of the amount cell, which passes through unchanged.
    for (std::size_t column = 0; column < cells.size(); ++column)
        if (column != amount_column)
            cells[column] = common::csv_text_cell(cells[column]);
    return cells;
}

} // namespace

std::string payment_channel_csv(const std::vector<Json>& settlements)
{
    std::vector<std::vector<std::string>> rows = {payment_channel_headers()};
    for (const Json& settlement : settlements)
        rows.push_back(guarded(payment_channel_display_values(settlement), 2));
    return common::csv_document(rows);
}

std::string outgoing_transfer_csv(const std::vector<PrizeTransferRow>& rows)
{
    std::vector<std::vector<std::string>> records = {outgoing_transfer_headers()};
    for (const PrizeTransferRow& row : rows)
        records.push_back(guarded(outgoing_transfer_display_values(row), 5));
    return common::csv_document(records);
}

// Title, headings and cells are all escaped, so callers must pass plain text; markup in a cell
// would show as text. Rows aren't checked against the number of headings.
std::string report_table_html(const std::string& title, const std::vector<std::string>& headers,
                              const std::vector<std::vector<std::string>>& rows)
{
    std::string html =
        "<h2>" + escape(title) + "</h2>\n<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\">\n<tr>";
    for (const std::string& header : headers)
        html += "<th>" + escape(header) + "</th>";
    html += "</tr>\n";
    for (const auto& row : rows) {
        html += "<tr>";
        for (const std::string& cell : row)
            html += "<td>" + escape(cell) + "</td>";
        html += "</tr>\n";
    }
    html += "</table>\n";
    return html;
}

} // namespace vyx::payments
