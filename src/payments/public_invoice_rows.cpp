/*
 * Turns payment rows, their items and the settlements into ordered JSON invoices, one per row and
 * in row order. Items are first gathered by the row that now holds them, buyers by item id and
 * rows by key, so the main loop only does lookups. A start item may have come from another row, so
 * its count is read from its home row. The lookup tables point into the caller's rows and items,
 * which must stay unchanged during the call; the JSON returned holds its own values.
 */
#include "payments/public_invoice_rows.h"

#include <cmath>
#include <map>
#include <string_view>
#include <unordered_map>

#include "common/rounding.h"
#include "common/text.h"
#include "payments/item_transfers.h"
#include "payments/payment_text.h"

namespace vyx::payments
{
namespace
{
using OrderedJson = nlohmann::ordered_json;

// An empty object with room for its keys: a growing ordered object copies every value it holds.
OrderedJson object_of(std::size_t capacity)
{
    OrderedJson out = OrderedJson::object();
    out.get_ref<OrderedJson::object_t&>().reserve(capacity);
    return out;
}

// Adds a key the object does not hold yet, without the ordered object's search over its keys.
void append(OrderedJson& object, const char* key, OrderedJson value)
{
    // Going straight to the underlying vector means that a key appended twice would be stored
    // twice, so callers must use each key once per object. Keys come out in the order of the
    // calls.
    static_cast<OrderedJson::object_t::Container&>(object.get_ref<OrderedJson::object_t&>())
        .emplace_back(key, std::move(value));
}

std::string trimmed_text(const common::Json& settlement, const char* field)
{
    // A field that is missing or not a string reads as empty, so a number stored as tax_number is
    // ignored.
    const auto found = settlement.find(field);
    if (found == settlement.end() || !found->is_string())
        return {};
    return common::trim(found->get<std::string>());
}

// Item id -> the buyer of the last settlement in the file that lists it with a name or tax number.
std::unordered_map<std::string, OrderedJson> billing_parties(const common::Json& settlements)
{
    std::unordered_map<std::string, OrderedJson> parties;
    if (!settlements.is_array())
        return parties;
    for (const auto& settlement : settlements) {
        if (!settlement.is_object())
            continue;
        const auto ids = settlement.find("item_ids");
        if (ids == settlement.end() || !ids->is_array())
            continue;
        const std::string name = trimmed_text(settlement, "billing_name");
        const std::string tax = trimmed_text(settlement, "tax_number");
        // A settlement without a buyer is skipped before the map is touched, so it can't wipe out
        // the buyer an earlier one gave for the same item.
        if (name.empty() && tax.empty())
            continue;
        OrderedJson party = object_of(3);
        append(party, "name", name);
        append(party, "tax_number", tax);
        append(party, "invoice_number", trimmed_text(settlement, "invoice_number"));
        for (const auto& id : *ids) {
            // Overwriting is what makes the last settlement win.
            if (id.is_string())
                parties[id.get<std::string>()] = party;
        }
    }
    return parties;
}

// Adds a prefix for prizes and starts, or the VAT suffix where the options call for it; other
// labels stay as they are. The facility rate is compared as text, so "27" with spaces around it
// matches but "27.0" doesn't.
std::string item_label(const billing::PaymentItem& item, const PublicInvoiceOptions& options)
{
    constexpr const char* VAT_SUFFIX = " (27% ÁFA)";
    if (item.kind == "prize")
        return "Nyeremény: " + item.label;
    if (item.kind == "start")
        return "Startdíj: " + item.label;
    if (item.kind == "box" && options.box_vat_on)
        return item.label + VAT_SUFFIX;
    if (item.kind == "facility" && common::trim(options.facility_vat_rate) == "27")
        return item.label + VAT_SUFFIX;
    if (item.kind == "extra" && options.extra_labels_with_vat.contains(item.label))
        return item.label + VAT_SUFFIX;
    return item.label;
}

// The start's competition key: the id's suffix after its home row's key and "|start|".
std::string_view start_suffix(const billing::PaymentItem& item)
{
    constexpr std::string_view MARK = "|start|";
    // A moved item keeps the id of the row it came from, so the original key is used when there is
    // one. For home "55|luna" the id "55|luna|start|B2" gives "B2". An id of another form falls
    // back to the label. The result is a view into the item and must not outlive it.
    const std::string& home = item.original_source_key.empty() ? item.source_key : item.original_source_key;
    const std::string_view id = item.id;
    if (id.starts_with(home) && id.substr(home.size()).starts_with(MARK))
        return id.substr(home.size() + MARK.size());
    return item.label;
}

} // namespace

std::vector<OrderedJson> public_invoice_rows(const std::vector<PaymentRow>& rows,
                                             const std::vector<billing::PaymentItem>& items,
                                             const common::Json& settlements,
                                             const PublicInvoiceOptions& options)
{
    // One pass over the items and one over the settlements, whatever the number of rows.
    std::unordered_map<std::string, std::vector<const billing::PaymentItem*>> items_by_row;
    items_by_row.reserve(rows.size());
    for (const auto& item : items) {
        // Items of other kinds are dropped here and count in neither the entries nor the total.
        // Items whose source_key fits no row never reach the output.
        if (is_transferable_kind(item.kind))
            items_by_row[item.source_key].push_back(&item);
    }
    const auto parties = options.billing_parties ? billing_parties(settlements)
                                                 : std::unordered_map<std::string, OrderedJson>();

    std::unordered_map<std::string, const PaymentRow*> rows_by_key;
    std::vector<std::string> keys;
    std::vector<std::optional<int>> years;
    rows_by_key.reserve(rows.size());
    keys.reserve(rows.size());
    years.reserve(rows.size());
    bool years_missing = false;
    for (const auto& row : rows) {
        keys.push_back(row_key(row));
        // With duplicate keys the first row stays the one used for start counts, though each of
        // those rows still gets its own invoice with the same items.
        rows_by_key.emplace(keys.back(), &row);
        // One entry is pushed for each row, with or without a year, so that keys, years and rows
        // share the same index.
        years.push_back(birth_year_from_age(row.age, options.current_year));
        years_missing = years_missing || !years.back();
    }
    // The comparison form of names is costly: only built when some row needs another row's year.
    std::unordered_map<std::string, int> year_by_rider;
    if (years_missing) {
        for (std::size_t index = 0; index < rows.size(); ++index)
            if (years[index])
                year_by_rider.emplace(normalized_search_text(rows[index].rider_name), *years[index]);
    }

    std::vector<OrderedJson> result;
    result.reserve(rows.size());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const PaymentRow& row = rows[index];
        OrderedJson entries = OrderedJson::array();
        long long total = 0;
        if (const auto found = items_by_row.find(keys[index]); found != items_by_row.end()) {
            entries.get_ref<OrderedJson::array_t&>().reserve(found->second.size());
            for (const billing::PaymentItem* item : found->second) {
                // The sign is turned: an item of -15000 becomes 15000 on the invoice. Rounding
                // each entry before adding makes the total equal the sum of the amounts listed.
                const auto amount = static_cast<long long>(common::round_half_even(-item->amount));
                total += amount;
                // A start item with a billing party uses all eight places; a new key needs a
                // larger capacity.
                OrderedJson entry = object_of(8);
                append(entry, "label", item_label(*item, options));
                append(entry, "amount", amount);
                append(entry, "kind", item->kind);
                append(entry, "desktop_item_id", item->id);
                append(entry, "vat_rate",
                       billing::resolve_item_vat_rate(*item, options.vat_defaults, options.legacy_vat));
                // Prize entries carry no cost billing party, even if a settlement lists their id.
                if (item->kind != "prize") {
                    if (const auto party = parties.find(item->id); party != parties.end())
                        append(entry, "cost_billing_party", party->second);
                }
                if (item->kind == "start") {
                    append(entry, "competition", item->label);
                    // The count stays with the home row when a start is moved, so the row being
                    // invoiced may not have it.
                    const std::string& home =
                        item->original_source_key.empty() ? item->source_key : item->original_source_key;
                    int quantity = 0;
                    if (const auto source = rows_by_key.find(home); source != rows_by_key.end()) {
                        if (const int* count = source->second->start_counts.find(start_suffix(*item)))
                            quantity = *count;
                    }
                    // A missing home row, an unknown competition and a count of 0 or less all give
                    // a quantity of 1.
                    append(entry, "quantity", quantity > 0 ? quantity : 1);
                }
                entries.push_back(std::move(entry));
            }
        }
        OrderedJson invoice = object_of(13);
        append(invoice, "row_key", keys[index]);
        append(invoice, "license_no", row.license_no);
        append(invoice, "rider_name", row.rider_name);
        append(invoice, "payer", row.payer);
        append(invoice, "horse_name", row.horse_name);
        std::optional<int> year = years[index];
        // The row's own year comes first. Only a row without one borrows the year of another row
        // whose rider name has the same comparison form.
        if (!year && !year_by_rider.empty()) {
            if (const auto found = year_by_rider.find(normalized_search_text(row.rider_name));
                found != year_by_rider.end())
                year = found->second;
        }
        // The key is written even without a year, as null, so each invoice has the same set of
        // keys.
        append(invoice, "birth_year", year ? OrderedJson(*year) : OrderedJson(nullptr));
        append(invoice, "total_huf", total);
        append(invoice, "paid", row.paid);
        append(invoice, "payment_method", row.payment_method);
        append(invoice, "payment_note", row.payment_note);
        append(invoice, "paid_at", row.paid_at);
        append(invoice, "items", std::move(entries));
        result.push_back(std::move(invoice));
    }
    return result;
}

} // namespace vyx::payments
