#include "payments/public_invoice_rows.h"

#include <cmath>
#include <map>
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

std::string trimmed_text(const common::Json& settlement, const char* field)
{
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
        if (name.empty() && tax.empty())
            continue;
        OrderedJson party;
        party["name"] = name;
        party["tax_number"] = tax;
        party["invoice_number"] = trimmed_text(settlement, "invoice_number");
        for (const auto& id : *ids) {
            if (id.is_string())
                parties[id.get<std::string>()] = party;
        }
    }
    return parties;
}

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
std::string start_suffix(const billing::PaymentItem& item)
{
    const std::string& home = item.original_source_key.empty() ? item.source_key : item.original_source_key;
    const std::string prefix = home + "|start|";
    if (item.id.compare(0, prefix.size(), prefix) == 0)
        return item.id.substr(prefix.size());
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
    for (const auto& item : items) {
        if (is_transferable_kind(item.kind))
            items_by_row[item.source_key].push_back(&item);
    }
    const auto parties = options.billing_parties ? billing_parties(settlements)
                                                 : std::unordered_map<std::string, OrderedJson>();

    std::unordered_map<std::string, const PaymentRow*> rows_by_key;
    std::vector<std::string> keys;
    std::vector<std::optional<int>> years;
    keys.reserve(rows.size());
    years.reserve(rows.size());
    bool years_missing = false;
    for (const auto& row : rows) {
        keys.push_back(row_key(row));
        rows_by_key.emplace(keys.back(), &row);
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
            for (const billing::PaymentItem* item : found->second) {
                const auto amount = static_cast<long long>(common::round_half_even(-item->amount));
                total += amount;
                OrderedJson entry;
                entry["label"] = item_label(*item, options);
                entry["amount"] = amount;
                entry["kind"] = item->kind;
                entry["desktop_item_id"] = item->id;
                entry["vat_rate"] =
                    billing::resolve_item_vat_rate(*item, options.vat_defaults, options.legacy_vat);
                if (item->kind != "prize") {
                    if (const auto party = parties.find(item->id); party != parties.end())
                        entry["cost_billing_party"] = party->second;
                }
                if (item->kind == "start") {
                    entry["competition"] = item->label;
                    const std::string& home =
                        item->original_source_key.empty() ? item->source_key : item->original_source_key;
                    int quantity = 0;
                    if (const auto source = rows_by_key.find(home); source != rows_by_key.end()) {
                        if (const int* count = source->second->start_counts.find(start_suffix(*item)))
                            quantity = *count;
                    }
                    entry["quantity"] = quantity > 0 ? quantity : 1;
                }
                entries.push_back(std::move(entry));
            }
        }
        OrderedJson invoice;
        invoice["row_key"] = keys[index];
        invoice["license_no"] = row.license_no;
        invoice["rider_name"] = row.rider_name;
        invoice["payer"] = row.payer;
        invoice["horse_name"] = row.horse_name;
        std::optional<int> year = years[index];
        if (!year && !year_by_rider.empty()) {
            if (const auto found = year_by_rider.find(normalized_search_text(row.rider_name));
                found != year_by_rider.end())
                year = found->second;
        }
        invoice["birth_year"] = year ? OrderedJson(*year) : OrderedJson(nullptr);
        invoice["total_huf"] = total;
        invoice["paid"] = row.paid;
        invoice["payment_method"] = row.payment_method;
        invoice["payment_note"] = row.payment_note;
        invoice["paid_at"] = row.paid_at;
        invoice["items"] = std::move(entries);
        result.push_back(std::move(invoice));
    }
    return result;
}

} // namespace vyx::payments
