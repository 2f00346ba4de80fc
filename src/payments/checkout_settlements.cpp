/*
 * Reads and updates the JSON settlements document behind the checkout, and works out from
 * settlements and payment rows which items are paid, how they are annotated and where they can go.
 * Reader and writer share existing_document and fill_defaults but treat a damaged file
 * differently: read_settlement_state falls back to defaults and raises a flag, save_item_note
 * refuses. The paid-item queries go through paid_settlements_by_item, so ids and dates follow one
 * rule of which settlement covers an item.
 */
#include "payments/checkout_settlements.h"

#include <system_error>

#include "common/errors.h"
#include "common/files.h"
#include "common/text.h"
#include "payments/checkout_rules.h"

namespace vyx::payments
{
namespace
{

namespace fs = std::filesystem;
using Json = common::Json;
using OrderedJson = nlohmann::ordered_json;

// Set is anything but missing, null, false, zero or empty.
bool is_set(const Json& record, const char* key)
{
    // The type decides before the value: the number 0 is not set, while the strings "0" and
    // "false" are, because a string only has to be non-empty.
    const auto found = record.find(key);
    if (found == record.end() || found->is_null())
        return false;
    if (found->is_boolean())
        return found->get<bool>();
    if (found->is_number())
        return found->get<double>() != 0.0;
    if (found->is_string())
        return !found->get_ref<const std::string&>().empty();
    if (found->is_array() || found->is_object())
        return !found->empty();
    return true;
}

// Brings ids to one textual form, so the integer 17 and the string "17" in item_ids become the
// same map key. Other types fall back to their JSON text: 17.5 becomes "17.5".
std::string id_text(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    return value.dump();
}

std::string text_field(const Json& record, const char* key)
{
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

template <typename J>
J transfers_json(const std::map<std::string, std::string>& transfers)
{
    J object = J::object();
    for (const auto& [id, target] : transfers)
        object[id] = target;
    return object;
}

// Adds only absent keys: stored item_transfers win over row_transfers, and a present key of the
// wrong type is left alone, which is why settlements_of checks the type again.
template <typename J>
void fill_defaults(J& document, const std::map<std::string, std::string>& row_transfers)
{
    if (!document.contains("version"))
        document["version"] = 1;
    if (!document.contains("settlements"))
        document["settlements"] = J::array();
    if (!document.contains("item_transfers"))
        document["item_transfers"] = transfers_json<J>(row_transfers);
}

// The file's text, or nothing when it is missing; throws the refusal when it exists but cannot be
// read or holds no JSON object.
template <typename J>
std::optional<J> existing_document(const fs::path& file)
{
    std::error_code error;
    if (!fs::exists(file, error))
        return std::nullopt;
    const auto text = common::read_file(file);
    if (!text)
        throw UserError("az elszámolási fájl nem olvasható (" + file.filename().string() + ")");
    // With exceptions switched off a syntax error comes back as a discarded value, so broken text,
    // an empty file and valid JSON such as [] end in the same refusal.
    J parsed = J::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        throw UserError("az elszámolási fájl sérült, ezért nem írható felül (" + file.filename().string() +
                        ")");
    return parsed;
}

} // namespace

bool settlement_is_active(const Json& settlement, bool paid_only)
{
    if (!settlement.is_object())
        return false;
    if (is_set(settlement, "assignment_released") || is_set(settlement, "payment_reversed"))
        return false;
    return !paid_only || is_set(settlement, "paid");
}

SettlementState read_settlement_state(const fs::path& file,
                                      const std::map<std::string, std::string>& row_transfers)
{
    SettlementState state;
    try {
        // existing_document throws before anything is assigned, so after a refusal the document is
        // still an empty object and gets the same defaults as for a missing file.
        if (auto document = existing_document<Json>(file))
            state.document = std::move(*document);
    } catch (const UserError&) {
        state.unreadable = true;
    }
    fill_defaults(state.document, row_transfers);
    return state;
}

std::vector<Json> settlements_of(const Json& document)
{
    if (!document.is_object())
        return {};
    const auto found = document.find("settlements");
    if (found == document.end() || !found->is_array())
        return {};
    return std::vector<Json>(found->begin(), found->end());
}

// The values point into the settlements argument, so that vector must outlive the map and must not
// be resized while the map is in use; a temporary would leave dangling pointers.
std::map<std::string, const Json*> paid_settlements_by_item(const std::vector<Json>& settlements)
{
    std::map<std::string, const Json*> covering;
    for (const auto& settlement : settlements) {
        if (!settlement_is_active(settlement, true))
            continue;
        const auto ids = settlement.find("item_ids");
        if (ids == settlement.end() || !ids->is_array())
            continue;
        for (const auto& id : *ids)
            covering[id_text(id)] = &settlement;
    }
    return covering;
}

std::set<std::string> paid_item_ids(const std::vector<Json>& settlements)
{
    std::set<std::string> ids;
    for (const auto& [id, settlement] : paid_settlements_by_item(settlements))
        ids.insert(id);
    return ids;
}

// Each covered id gets an entry, with an empty string when the settlement has neither date, so
// presence in the map means paid and not that a date is known.
std::map<std::string, std::string> paid_item_dates(const std::vector<Json>& settlements)
{
    std::map<std::string, std::string> dates;
    for (const auto& [id, settlement] : paid_settlements_by_item(settlements)) {
        std::string date = text_field(*settlement, "saved_at");
        if (date.empty())
            date = text_field(*settlement, "paid_at");
        dates[id] = std::move(date);
    }
    return dates;
}

void save_item_note(const fs::path& file, const std::string& item_id, std::string_view note,
                    const std::map<std::string, std::string>& row_transfers)
{
    const std::string text = common::trim(note);
    // Taken before the read and held until the function returns, so a change by another holder of
    // this lock cannot fall between reading the document and writing it back.
    billing::SettlementStateLock lock(file);
    // A file that is there but unreadable would otherwise be replaced by the defaults, and every
    // settlement in it lost.
    OrderedJson document = existing_document<OrderedJson>(file).value_or(OrderedJson::object());
    fill_defaults(document, row_transfers);
    if (!document.contains("item_notes") || !document["item_notes"].is_object())
        document["item_notes"] = OrderedJson::object();
    if (text.empty())
        document["item_notes"].erase(item_id);
    else
        document["item_notes"][item_id] = text;
    try {
        fs::create_directories(file.parent_path());
        common::write_json_atomic(file, document, {.spaced = true, .indent = 2});
    } catch (const std::exception& error) {
        throw UserError(std::string("az elszámolási fájl nem írható: ") + error.what());
    }
}

// Without the separator, row key "a" with label "bc" and row key "ab" with label "c" would both
// give "abc". Only the label is folded; the row key has to match exactly.
std::string extra_audit_key(std::string_view row_key, std::string_view label)
{
    return std::string(row_key) + "\x1f" + common::fold_text(label);
}

std::string extra_audit_tooltip(const StateJson* record)
{
    if (!record || !record->is_object())
        return "A felvitel kezelője és időpontja nem áll rendelkezésre.";
    const auto text = [&](const char* key) {
        const auto found = record->find(key);
        return found != record->end() && found->is_string() ? common::trim(found->get<std::string>())
                                                            : std::string();
    };
    std::string operator_name = text("operator");
    if (operator_name.empty())
        operator_name = "Ismeretlen kezelő";
    const std::string stamp = text("timestamp");
    const std::string when = stamp.empty() ? std::string("ismeretlen") : payment_date_display(stamp);
    return "Felvitte: " + operator_name + "\nIdőpont: " + when;
}

std::vector<CheckoutItem> decorate_checkout_items(std::vector<billing::PaymentItem> items,
                                                  const Json& item_notes, bool box_fee_switchable,
                                                  const std::map<std::string, StateJson>& extra_item_audit)
{
    std::vector<CheckoutItem> decorated;
    decorated.reserve(items.size());
    const bool has_notes = item_notes.is_object() && !item_notes.empty();
    for (auto& item : items) {
        CheckoutItem& entry = decorated.emplace_back(std::move(item));
        if (has_notes) {
            const auto note = item_notes.find(entry.id);
            if (note != item_notes.end() && note->is_string())
                entry.item_note = common::trim(note->get<std::string>());
        }
        entry.box_fee_switchable = entry.kind == "box" && box_fee_switchable;
        if (entry.kind == "extra") {
            // An extra moved to another row is looked up under the row it came from: with original
            // key "A" and current key "B" the audit record of "A" is used.
            const std::string& home =
                entry.original_source_key.empty() ? entry.source_key : entry.original_source_key;
            const auto record = extra_item_audit.find(extra_audit_key(home, entry.label));
            entry.extra_audit_tooltip =
                extra_audit_tooltip(record != extra_item_audit.end() ? &record->second : nullptr);
        }
    }
    return decorated;
}

std::vector<billing::PaymentItem> plain_payment_items(const std::vector<CheckoutItem>& items)
{
    return std::vector<billing::PaymentItem>(items.begin(), items.end());
}

std::vector<TransferTarget> payment_transfer_targets(const std::vector<PaymentRow>& rows,
                                                     const std::set<std::string>& excluded_keys)
{
    std::vector<TransferTarget> targets;
    std::map<std::string, std::size_t> by_label;
    std::set<std::pair<std::string, std::string>> riders;
    // by_label holds each label's position in targets, so it is filled before push_back, while
    // size() is still the new element's index. A replacement happens in place and keeps that
    // position.
    const auto put = [&](std::string label, std::size_t row, const char* kind, bool replace) {
        const auto found = by_label.find(label);
        if (found != by_label.end()) {
            if (replace)
                targets[found->second] = {std::move(label), row, kind};
            return;
        }
        by_label.emplace(label, targets.size());
        targets.push_back({std::move(label), row, kind});
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const std::string rider = common::trim(row.rider_name);
        const std::string licence = common::trim(row.license_no);
        const std::string horse = common::trim(row.horse_name);
        const std::string horse_no = common::trim(row.horse_no);
        // Short-circuiting keeps blank riders out of the set. Names that fold alike under one
        // licence share the first row's target and spelling.
        if (!rider.empty() && riders.emplace(licence, common::fold_text(rider)).second)
            put(rider + " [" + licence + "]", i, "rider", false);
        // Rows 0 and 3 with the same horse label give one target, at the place row 0 took but
        // pointing to row 3. Exclusion does not affect the rider target above.
        if (!horse.empty() && excluded_keys.count(payments::row_key(row)) == 0)
            put("Ló: " + horse + " — " + rider + " [" + horse_no + "]", i, "horse", true);
    }
    return targets;
}

// row_index is not checked and must be valid. Appending invalidates the caller's references into
// rows, so work on with the returned index.
std::size_t rider_extra_target(std::vector<PaymentRow>& rows, std::size_t row_index)
{
    const PaymentRow& source = rows[row_index];
    const std::string licence = common::trim(source.license_no);
    const std::string folded_rider = common::fold_text(source.rider_name);
    // The scan takes the lowest matching index, so a repeated call finds the rider-only row that
    // an earlier call appended and does not add another.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        if (!common::trim(row.horse_name).empty())
            continue;
        if ((!licence.empty() && common::trim(row.license_no) == licence) ||
            common::fold_text(row.rider_name) == folded_rider)
            return i;
    }
    if (common::trim(source.horse_name).empty())
        return row_index;
    // source refers into rows, so its fields are copied out before push_back, which may
    // reallocate. The key is derived once those fields are filled in.
    PaymentRow rider;
    rider.license_no = source.license_no;
    rider.rider_name = source.rider_name;
    rider.payer = source.payer;
    rider.club = source.club;
    rider.local_only = true;
    rider.payment_key = row_key(rider);
    rows.push_back(std::move(rider));
    return rows.size() - 1;
}

} // namespace vyx::payments
