/*
 * Turns saved settlement records and the current payment items into what the list shows: a row
 * text, a search index and an active flag per record, plus one summary line. rebuild resolves a
 * record's item ids to pointers into the caller's items, then hands them to the text and index
 * builders, which copy what they need. hidden_rows normalises the typed text the way the index was
 * normalised, so matching is a plain substring test. The assignment queries stand apart from the
 * rows and read the records directly to tell which one holds an item. Record fields are read
 * through small helpers that take an absent key as false or empty text.
 */
#include "gui/settlement/settlement_list.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "billing/billing_companies.h"
#include "common/text.h"
#include "gui/settlement/settlement_money.h"

namespace vyx::gui::settlement
{
namespace
{

using vyx::billing::PaymentItem;

// An absent key, null, false, 0 and "" count as false. Other strings count as true, even "false"
// or "0", and so does an array or object, even an empty one.
bool truthy(const common::Json& record, const char* key)
{
    const auto it = record.find(key);
    if (it == record.end())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number())
        return it->get<double>() != 0.0;
    if (it->is_string())
        return !it->get<std::string>().empty();
    return !it->is_null();
}

// Flattens a value into searchable text, recursing into objects and arrays; object keys go into
// the text too. The number 7 and the string "7" both give "7", which lets ids be compared whatever
// their JSON type.
std::string value_text(const common::Json& value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    if (value.is_object()) {
        std::string out;
        for (const auto& [key, inner] : value.items()) {
            out += key + " " + value_text(inner) + " ";
        }
        return out;
    }
    if (value.is_array()) {
        std::string out;
        for (const auto& inner : value)
            out += value_text(inner) + " ";
        return out;
    }
    // What is left here are booleans and fractional numbers, written as JSON writes them, such as
    // "true" or "12.5".
    return value.dump();
}

std::string field_text(const common::Json& record, const char* key)
{
    const auto it = record.find(key);
    return it == record.end() ? std::string() : value_text(*it);
}

std::string record_id(const common::Json& record)
{
    return field_text(record, "id");
}

// A number the way a person types it: JSON numbers, or text such as "12345" or "-3000.5".
std::optional<double> number_of(const common::Json& value)
{
    if (value.is_number())
        return value.get<double>();
    if (!value.is_string())
        return std::nullopt;
    const std::string text = common::trim(value.get<std::string>());
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    // The parse has to use up the whole text. "12 000" stops at the space and "12 Ft" after the 2,
    // so neither counts as a number.
    if (end != text.c_str() + text.size())
        return std::nullopt;
    return number;
}

// Digits in groups of three separated by a space, the sign kept in front.
std::string grouped(const std::string& digits)
{
    std::string sign;
    std::string body = digits;
    // The sign is taken off before counting. Left in, "-123456" would have seven characters and
    // come out as "- 123 456" instead of "-123 456".
    if (!body.empty() && body.front() == '-') {
        sign = "-";
        body.erase(0, 1);
    }
    std::string out;
    const std::size_t count = body.size();
    for (std::size_t i = 0; i < count; ++i) {
        // A space goes in where the digits still to come are a multiple of three: for "1234567" at
        // i = 1 (six left) and i = 4 (three left), giving "1 234 567".
        if (i > 0 && (count - i) % 3 == 0)
            out += ' ';
        out += body[i];
    }
    return sign + out;
}

std::string two_decimals(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

double linked_sum(const LinkedItems& linked)
{
    double sum = 0.0;
    for (const PaymentItem* item : linked)
        sum += item->amount;
    return sum;
}

// Takes the values by copy or move so that their strings can be moved into parts.
void append_all(std::vector<std::string>& parts, std::vector<std::string> values)
{
    for (std::string& value : values)
        parts.push_back(std::move(value));
}

} // namespace

// Looks at the release flag alone. A reversed payment whose assignment is not released is gone
// from the active list but still keeps its items from other settlements.
bool holds_items(const common::Json& record)
{
    return !truthy(record, "assignment_released");
}

bool is_active_settlement(const common::Json& record)
{
    return !truthy(record, "payment_reversed") && !truthy(record, "assignment_released");
}

// The pointers lead into the items behind items_by_id and are good only while those stay in place.
// An id listed twice is linked twice, and its amount then counts twice in the sums.
LinkedItems linked_items(const common::Json& record,
                         const std::map<std::string, const PaymentItem*>& items_by_id)
{
    LinkedItems linked;
    const auto ids = record.find("item_ids");
    if (ids == record.end() || !ids->is_array())
        return linked;
    for (const common::Json& id : *ids) {
        const auto it = items_by_id.find(value_text(id));
        if (it != items_by_id.end())
            linked.push_back(it->second);
    }
    return linked;
}

// The first source that yields text wins, and the later steps run only while status is still
// empty. A record with both a storno and an invoice number therefore shows the storno number
// alone.
std::string settlement_status_text(const common::Json& record)
{
    std::string status;
    if (const std::string storno = field_text(record, "storno_invoice_number"); !storno.empty())
        status = "Sztornó: " + storno;
    else
        status = field_text(record, "invoice_number");
    if (status.empty())
        status = field_text(record, "receipt_number");
    // Reached only without any document number. Every document kind other than "invoice" gets the
    // receipt wording.
    if (status.empty() && field_text(record, "online_document_status") == "sandbox_skipped")
        status = field_text(record, "document_kind") == "invoice" ? "Teszt – számla nem készült"
                                                                  : "Teszt – nyugta nem készült";
    if (status.empty())
        status = truthy(record, "paid") ? "Fizetve" : "Tervezet";
    // Comes last so that the mark is put in front of whichever status was chosen, as in
    // "Visszavonva · Fizetve".
    if (truthy(record, "payment_reversed"))
        status = "Visszavonva · " + status;
    return status;
}

std::string settlement_row_name(const common::Json& record, const LinkedItems& linked)
{
    // A vector with a linear search instead of a set, because the names must stay in the order in
    // which the items bring them.
    std::vector<std::string> riders;
    for (const PaymentItem* item : linked) {
        std::string rider = common::trim(item->rider);
        if (!rider.empty() && std::find(riders.begin(), riders.end(), rider) == riders.end())
            riders.push_back(std::move(rider));
    }
    std::string name;
    for (const std::string& rider : riders)
        name += (name.empty() ? "" : ", ") + rider;
    if (name.empty())
        name = common::trim(field_text(record, "billing_name"));
    if (name.empty())
        name = "Névtelen";
    // The test is against 15 but the cut is at 14, so the ellipsis fits in the same length: a name
    // of 15 characters stays whole, one of 16 becomes 14 and "…".
    if (common::utf8_prefix(name, 15) != name)
        name = common::utf8_prefix(name, 14) + "…";
    return name;
}

// The comparison is exact, including case and accents; a method spelled in another way is shown in
// full.
std::string payment_method_short(std::string_view method)
{
    if (method == "Készpénz")
        return "KP";
    if (method == "Bankkártya")
        return "BK";
    if (method == "Átutalás")
        return "ÁU";
    if (method.empty())
        return "-";
    return std::string(method);
}

std::string settlement_row_text(const common::Json& record, const LinkedItems& linked)
{
    // The sum is shown with its sign turned: linked items adding up to -12000 appear as a positive
    // 12000.
    std::string text = settlement_row_name(record, linked) + " | " +
                       payment_method_short(field_text(record, "payment_method")) + " | " +
                       money(-linked_sum(linked)) + " Ft | " + settlement_status_text(record);
    if (const auto issuer = record.find("issuer_company"); issuer != record.end() && issuer->is_object())
        text += "\n" + vyx::billing::issuer_label(record);
    return text;
}

// Receipts and invoices are counted independently, so an active record carrying both numbers adds
// one to each. Inactive records add to no count.
std::string settlement_summary_text(const std::vector<common::Json>& records)
{
    int active = 0;
    int paid = 0;
    int receipts = 0;
    int invoices = 0;
    for (const common::Json& record : records) {
        if (!is_active_settlement(record))
            continue;
        ++active;
        paid += truthy(record, "paid") ? 1 : 0;
        receipts += field_text(record, "receipt_number").empty() ? 0 : 1;
        invoices += field_text(record, "invoice_number").empty() ? 0 : 1;
    }
    return "Aktív: " + std::to_string(active) + "  ·  Fizetve: " + std::to_string(paid) +
           "  ·  Nyugta: " + std::to_string(receipts) + "  ·  Számla: " + std::to_string(invoices);
}

// The number 12000 yields "12000", "12000.00", "12 000.00", and then "12000", "12 000" and "12 000
// Ft". The text "-3000.5" is not whole and stops after "-3000.5", "-3000.50" and "-3 000.50".
std::vector<std::string> settlement_search_amount_values(const common::Json& value)
{
    const std::optional<double> number = number_of(value);
    // strtod also accepts texts such as "inf" and "nan"; they are dropped here, before any
    // formatting or cast.
    if (!number || !std::isfinite(*number))
        return {};
    const std::string fixed = two_decimals(*number);
    const std::size_t point = fixed.find('.');
    std::vector<std::string> variants;
    variants.push_back(value.is_string() ? common::trim(value.get<std::string>()) : value_text(value));
    variants.push_back(fixed);
    variants.push_back(grouped(fixed.substr(0, point)) + fixed.substr(point));
    // The bound keeps the cast to long long within range; a larger whole number is left with the
    // first three variants.
    if (std::trunc(*number) == *number && std::fabs(*number) < 1e15) {
        const std::string whole = std::to_string(static_cast<long long>(*number));
        variants.push_back(whole);
        variants.push_back(grouped(whole));
        variants.push_back(grouped(whole) + " Ft");
    }
    return variants;
}

// Collects everything a search may hit as separate parts and normalises them once at the end.
// net_amount must be callable as soon as an item other than a prize is linked, since calling an
// empty std::function throws.
std::string settlement_search_index(const common::Json& record, const LinkedItems& linked,
                                    const NetAmount& net_amount)
{
    std::vector<std::string> parts;
    for (const PaymentItem* item : linked) {
        parts.push_back(item->rider);
        parts.push_back(item->horse);
        parts.push_back(item->kind);
        parts.push_back(item->label);
    }
    // The raw kind is already in the parts; this adds its display name, so both can be searched
    // for.
    for (const PaymentItem* item : linked) {
        for (const auto& [kind, name] : vyx::billing::KIND_NAMES) {
            if (kind == item->kind)
                parts.push_back(name);
        }
    }
    static const char* const FIELDS[] = {"billing_name",
                                         "billing_address",
                                         "tax_number",
                                         "billing_email",
                                         "invoice_email",
                                         "contact_name",
                                         "contact_phone",
                                         "payment_method",
                                         "document_kind",
                                         "invoice_number",
                                         "receipt_number",
                                         "storno_invoice_number",
                                         "counter_document_type",
                                         "counter_document_number",
                                         "card_transaction_id",
                                         "online_payment_reference",
                                         "receipt_call_id",
                                         "recovery_source_id",
                                         "invoice_currency",
                                         "saved_at",
                                         "invoiced_at",
                                         "receipt_at",
                                         "operator",
                                         "machine",
                                         "reference",
                                         "note",
                                         "issuer_company"};
    for (const char* field : FIELDS)
        parts.push_back(field_text(record, field));

    // A missing document kind is looked up as "none". A kind the label table does not know stands
    // in the index as itself.
    std::string kind = field_text(record, "document_kind");
    if (kind.empty())
        kind = "none";
    std::string kind_words = kind;
    for (const auto& [name, words] : vyx::billing::DOCUMENT_KIND_SEARCH_LABELS) {
        if (name == kind)
            kind_words = words;
    }
    parts.push_back(kind_words);
    // Matching is by substring, so the wording matters: neither "fizetett" nor "fizetve" occurs
    // inside "fizetetlen tervezet", and these words do not bring up unpaid records by this part.
    parts.push_back(truthy(record, "paid") ? "fizetett fizetve" : "fizetetlen tervezet");

    static const char* const AMOUNTS[] = {"organizer_claim",     "competitor_claim",  "setoff_amount",
                                          "competitor_pays",     "organizer_pays",    "card_payment_amount",
                                          "invoice_gross_total", "invoice_net_total", "paid_amount",
                                          "gross_total",         "net_total",         "amount"};
    for (const char* field : AMOUNTS) {
        const auto it = record.find(field);
        if (it == record.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty()))
            continue;
        append_all(parts, settlement_search_amount_values(*it));
    }
    // Negated like the amount in the row text, so that the figure seen in the list is the one that
    // can be typed.
    append_all(parts, settlement_search_amount_values(-linked_sum(linked)));
    double net_cost = 0.0;
    for (const PaymentItem* item : linked) {
        if (item->kind != "prize")
            net_cost += net_amount(*item);
    }
    append_all(parts, settlement_search_amount_values(net_cost));
    // Single item amounts go in without their sign, which lets costs and prizes be found alike by
    // the bare figure.
    for (const PaymentItem* item : linked)
        append_all(parts, settlement_search_amount_values(std::fabs(item->amount)));

    // The space after a part keeps neighbours apart; without it a field ending in "12" and one
    // starting with "34" would be found as "1234".
    std::string joined;
    for (const std::string& part : parts) {
        joined += part;
        joined += ' ';
    }
    return vyx::billing::normalized_search_text(joined);
}

std::vector<std::string> settlement_search_terms(std::string_view text)
{
    std::vector<std::string> terms;
    const std::string normalised = vyx::billing::normalized_search_text(text);
    std::size_t start = 0;
    while (start < normalised.size()) {
        std::size_t end = normalised.find(' ', start);
        if (end == std::string::npos)
            end = normalised.size();
        // Neighbouring spaces give an empty stretch, which is skipped: "kiss  kp" yields "kiss"
        // and "kp". A normalised "12 000" likewise becomes two terms, "12" and "000".
        if (end > start)
            terms.push_back(normalised.substr(start, end - start));
        start = end + 1;
    }
    return terms;
}

// Every term must occur, but in any order and in any field. With no terms the answer is true, so
// an empty search field hides no active row.
bool settlement_index_matches(const std::string& index, const std::vector<std::string>& terms)
{
    for (const std::string& term : terms) {
        if (index.find(term) == std::string::npos)
            return false;
    }
    return true;
}

// The indexes are positions in records as passed in, skipped records included, and they lose their
// meaning once that vector is reordered or shortened.
std::map<std::string, std::size_t> assigned_settlement_indexes(const std::vector<common::Json>& records,
                                                               const std::optional<std::string>& excluding_id)
{
    std::map<std::string, std::size_t> holders;
    for (std::size_t index = 0; index < records.size(); ++index) {
        const common::Json& record = records[index];
        if (!record.is_object() || !holds_items(record))
            continue;
        // Leaves out the settlement the caller is working on, so that its own items do not count
        // as taken.
        if (excluding_id && record_id(record) == *excluding_id)
            continue;
        const auto ids = record.find("item_ids");
        if (ids == record.end() || !ids->is_array())
            continue;
        for (const common::Json& id : *ids)
            holders[value_text(id)] = index;
    }
    return holders;
}

// Built on the index map, so that both queries follow one rule on who holds an item.
std::set<std::string> assigned_item_ids(const std::vector<common::Json>& records,
                                        const std::optional<std::string>& excluding_id)
{
    std::set<std::string> ids;
    for (const auto& [id, index] : assigned_settlement_indexes(records, excluding_id))
        ids.insert(id);
    return ids;
}

void SettlementListModel::rebuild(const std::vector<common::Json>& records,
                                  const std::vector<vyx::billing::PaymentItem>& items,
                                  const NetAmount& net_amount)
{
    // Lives for this call alone: the rows keep copied texts, so items may change afterwards. When
    // two items share an id, emplace keeps the first.
    std::map<std::string, const PaymentItem*> items_by_id;
    for (const PaymentItem& item : items)
        items_by_id.emplace(item.id, &item);
    rows.clear();
    rows.reserve(records.size());
    static const common::Json empty = common::Json::object();
    for (const common::Json& record : records) {
        // A record that is not an object still gets a row, named "Névtelen" with status
        // "Tervezet", because skipping it would shift the later rows against their records.
        const common::Json& object = record.is_object() ? record : empty;
        const LinkedItems linked = linked_items(object, items_by_id);
        rows.push_back({settlement_row_text(object, linked),
                        settlement_search_index(object, linked, net_amount), is_active_settlement(object)});
    }
    summary = settlement_summary_text(records);
}

// Answers one flag per row in row order. Inactive records stay in rows and are merely hidden,
// which keeps a row's number equal to its record's index.
std::vector<bool> SettlementListModel::hidden_rows(std::string_view search_text) const
{
    const std::vector<std::string> terms = settlement_search_terms(search_text);
    std::vector<bool> hidden;
    hidden.reserve(rows.size());
    for (const SettlementListRow& row : rows)
        hidden.push_back(!row.active || !settlement_index_matches(row.index, terms));
    return hidden;
}

} // namespace vyx::gui::settlement
