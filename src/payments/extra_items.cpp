/*
 * Turns changes of the rows' extra items into three records: an operation for the queue, an audit
 * record under row and label, and a journal line. The audit map belongs to the caller and links
 * the parts: extra_audit_index fills it from stored entries, log_extra_changes adds this machine's
 * additions, and external_staff_costs matches it against the amounts the rows hold now. They meet
 * through extra_audit_key, so the row key passed when logging has to equal the one the getter
 * gives later, or the item finds no record. Operations and the usage count work from the rows
 * alone and do not touch the audit.
 */
#include "payments/extra_items.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <tuple>
#include <type_traits>

#include <fmt/format.h>

#include "app/activity_log.h"
#include "billing/payment_summary.h"
#include "common/ids.h"
#include "common/ordered_json.h"
#include "common/rounding.h"
#include "common/text.h"
#include "payments/checkout_settlements.h"
#include "payments/operation_queue.h"
#include "payments/payment_sync_state.h"

namespace vyx::payments
{

namespace
{

// The pointer leads into the object, so it holds only while that object lives unchanged. A field
// that is present but null gives a pointer to the null, not nullptr; number_of relies on that to
// tell null from missing.
const StateJson* member(const StateJson& object, const char* name)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// A field as trimmed text; numbers as written, anything else empty.
std::string text_of(const StateJson* value)
{
    if (!value)
        return {};
    if (value->is_string())
        return common::trim(value->get<std::string>());
    // A numeric key or id keeps its JSON spelling, so 12 becomes "12" and can still serve as text.
    if (value->is_number())
        return value->dump();
    return {};
}

// A number field: missing gives the fallback, null or "" gives 0, an unreadable value nothing.
std::optional<double> number_of(const StateJson* value, double missing)
{
    if (!value)
        return missing;
    if (value->is_null())
        return 0.0;
    if (value->is_number())
        return value->get<double>();
    if (value->is_string()) {
        const std::string text = common::trim(value->get<std::string>());
        if (text.empty())
            return 0.0;
        const double parsed = parse_money(text);
        // A 0 read from a text holding a digit from 1 to 9 counts as unreadable, while "0" or
        // "0.00" is a real zero. Without this test a garbled amount would pass as nothing charged.
        if (parsed == 0.0 && text.find_first_of("123456789") != std::string::npos)
            return std::nullopt;
        return parsed;
    }
    return std::nullopt;
}

// A field that is present but blank, or neither text nor number, is passed over like a missing
// one, so the order of the list is the order of preference.
std::string first_text(std::initializer_list<const StateJson*> values)
{
    for (const StateJson* value : values) {
        std::string text = text_of(value);
        if (!text.empty())
            return text;
    }
    return {};
}

// The sign is dropped because the readable details name the action; the signed amount stays in the
// metadata.
std::string money_digits(double amount)
{
    return billing::money(std::fabs(amount));
}

} // namespace

std::map<std::string, StateJson> extra_audit_index(const StateJson& entries)
{
    std::map<std::string, StateJson> index;
    if (!entries.is_array())
        return index;
    for (const StateJson& entry : entries) {
        if (!entry.is_object())
            continue;
        // Server entries wrap the change in "payload"; a saved record has the same fields at its
        // top level, so the entry then stands in as its own payload.
        const StateJson* own_payload = member(entry, "payload");
        const StateJson& payload = own_payload && own_payload->is_object() ? *own_payload : entry;

        // A missing delta counts as 1 and so as an addition, but null or an empty text counts as 0
        // and drops the entry, as do negative and unreadable values.
        const std::optional<double> delta = number_of(member(payload, "delta"), 1.0);
        if (!delta || !std::isfinite(*delta) || *delta <= 0.0)
            continue;
        const std::string row_key = first_text({member(payload, "row_key"), member(entry, "item_key")});
        const std::string label = text_of(member(payload, "label"));
        const std::string timestamp = first_text(
            {member(entry, "changed_at"), member(entry, "timestamp"), member(payload, "timestamp")});
        // Without a row key or label there is no audit key, and without a timestamp the entry
        // cannot be ranked against others for the same item.
        if (row_key.empty() || label.empty() || timestamp.empty())
            continue;

        std::string operator_name =
            first_text({member(entry, "changed_by"), member(entry, "operator"), member(payload, "operator")});
        if (operator_name.empty())
            operator_name = UNKNOWN_EXTRA_OPERATOR;
        const std::optional<double> quantity = number_of(member(payload, "quantity"), 1.0);
        // An unreadable or infinite quantity becomes 1 before rounding, since llround has no
        // defined result for it. Together with the lower bound below, 2.5 is stored as 3, and 0 or
        // -4 as 1.
        const long long whole = quantity && std::isfinite(*quantity) ? std::llround(*quantity) : 1;
        StateJson record = StateJson::object();
        record["row_key"] = row_key;
        record["label"] = label;
        record["operator"] = operator_name;
        record["timestamp"] = timestamp;
        record["delta"] = *delta;
        record["quantity"] = std::max<long long>(1, whole);
        // An operation id in the payload marks the addition as external; records made by
        // local_extra_audit_record say false outright.
        record["external"] = !text_of(member(payload, "operation_id")).empty();
        record["note"] = text_of(member(payload, "note"));

        const std::string key = extra_audit_key(row_key, label);
        const auto found = index.find(key);
        // Timestamps are compared as text, which follows time order only when they share one
        // layout and UTC offset. "2026-05-01T12:00:00+02:00" beats "2026-05-01T11:30:00+02:00"
        // whichever is met first.
        if (found == index.end() || found->second["timestamp"].get<std::string>() < timestamp)
            index[key] = std::move(record);
    }
    return index;
}

std::map<std::string, StateJson> extra_audit_index(const common::Json& entries)
{
    // Converts the whole document first, so both kinds of JSON go through the same reading rules.
    return extra_audit_index(StateJson(entries));
}

std::vector<ExternalStaffCost> external_staff_costs(
    const std::vector<PaymentRow>& rows, const std::function<std::string(const PaymentRow&)>& row_key_getter,
    const std::map<std::string, StateJson>& audit_records, const std::string& current_operator_name)
{
    // Audit keys of the items the rows hold with a positive amount. An addition that was later
    // taken off has no key here, so its audit record yields no cost.
    std::vector<std::string> active;
    for (const PaymentRow& row : rows) {
        const std::string key = row_key_getter ? row_key_getter(row) : row_key(row);
        for (const auto& [label, amount] : row.extras.entries())
            if (amount > 0.0)
                active.push_back(extra_audit_key(key, label));
    }
    std::sort(active.begin(), active.end());
    // unique removes only neighbours, hence the sort before it. Rows sharing a key and label then
    // lead to one lookup of the record.
    active.erase(std::unique(active.begin(), active.end()), active.end());

    const std::string current = common::fold_text(current_operator_name);
    std::map<std::pair<std::string, long long>, ExternalStaffCost> groups;
    for (const std::string& key : active) {
        const auto found = audit_records.find(key);
        if (found == audit_records.end() || !found->second.is_object())
            continue;
        const StateJson& record = found->second;
        std::string operator_name = text_of(member(record, "operator"));
        if (operator_name.empty())
            operator_name = UNKNOWN_EXTRA_OPERATOR;
        // Names are compared folded, so a difference that folding removes does not turn the
        // operator's own item into someone else's. With an empty current name nobody is left out.
        if (!current.empty() && common::fold_text(operator_name) == current)
            continue;
        const std::optional<double> delta = number_of(member(record, "delta"), 0.0);
        const std::optional<double> quantity = number_of(member(record, "quantity"), 1.0);
        if (!delta || !quantity || !std::isfinite(*delta) || !std::isfinite(*quantity))
            continue;
        // The delta is the price of the whole addition: 4500 for a quantity of 3 gives 1500 each.
        // The lower bound of 1 keeps a zero or negative quantity from breaking the division.
        const double unit_price = std::fabs(*delta) / std::max(1.0, *quantity);
        if (unit_price <= 0.0)
            continue;
        ExternalStaffCost cost;
        cost.label = text_of(member(record, "label"));
        // Rounding comes before grouping, so 1000 for 3 pieces becomes 333 and falls together with
        // an item entered at 333.
        cost.unit_price_huf = common::round_half_even(unit_price, 0);
        cost.operator_name = operator_name;
        cost.timestamp = text_of(member(record, "timestamp"));
        cost.note = text_of(member(record, "note"));
        const auto group =
            std::make_pair(common::fold_text(cost.label), static_cast<long long>(cost.unit_price_huf));
        const auto held = groups.find(group);
        // The later timestamp supplies the operator, note and label spelling of the group. On a
        // tie the record visited last wins, which is the one with the greater audit key, so the
        // order of the rows does not matter.
        if (held == groups.end() || held->second.timestamp <= cost.timestamp)
            groups[group] = std::move(cost);
    }
    std::vector<ExternalStaffCost> result;
    result.reserve(groups.size());
    // The map's order by folded label and then price becomes the order of the result.
    for (auto& [group, cost] : groups)
        result.push_back(std::move(cost));
    return result;
}

std::map<std::string, int> extra_usage_counts(const std::vector<PaymentRow>& rows)
{
    std::map<std::string, int> counts;
    for (const PaymentRow& row : rows) {
        std::vector<std::string> labels;
        // Amounts count by size, so a negative one is a use too; anything under 0.01 is treated as
        // no item.
        for (const auto& [label, amount] : row.extras.entries())
            if (std::fabs(amount) >= 0.01)
                labels.push_back(common::fold_text(label));
        std::sort(labels.begin(), labels.end());
        // Two spellings of a label in one row can fold to the same text; without this the row
        // would be counted twice for it.
        labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
        for (const std::string& label : labels)
            ++counts[label];
    }
    return counts;
}

namespace
{

// The operation's JSON; a temporary operation gives up its texts and payload instead of copying them.
template <typename Operation>
StateJson operation_json(Operation&& operation)
{
    // Operation is deduced as a reference for a named operation and as a plain type for a
    // temporary one. The first case hands out const references, so the source stays whole; the
    // second hands out rvalues, and the source's texts and payload must not be read afterwards.
    const auto pass = [](auto& member) -> decltype(auto) {
        if constexpr (std::is_lvalue_reference_v<Operation>)
            return static_cast<const std::decay_t<decltype(member)>&>(member);
        else
            return std::move(member);
    };
    StateJson out = StateJson::object();
    // Room for the twelve members below, so the object does not grow while they are added. Raise
    // it along with a new member.
    out.get_ref<StateJson::object_t&>().reserve(12);
    common::append_new_member(out, "operation_id", pass(operation.operation_id));
    common::append_new_member(out, "row_key", pass(operation.row_key));
    common::append_new_member(out, "label", pass(operation.label));
    common::append_new_member(out, "delta", operation.delta);
    common::append_new_member(out, "operator", pass(operation.operator_name));
    common::append_new_member(out, "rider_name", pass(operation.rider_name));
    common::append_new_member(out, "horse_name", pass(operation.horse_name));
    common::append_new_member(out, "target_name", pass(operation.target_name));
    common::append_new_member(out, "target_type", pass(operation.target_type));
    // Without a quantity the key is still written, with null, as state_text does.
    common::append_new_member(out, "quantity",
                              operation.quantity ? StateJson(*operation.quantity) : StateJson());
    common::append_new_member(out, "note", pass(operation.note));
    common::append_new_member(out, "base_payload", pass(operation.base_payload));
    return out;
}

} // namespace

StateJson ExtraItemOperation::to_json() const&
{
    return operation_json(*this);
}

StateJson ExtraItemOperation::to_json() &&
{
    return operation_json(std::move(*this));
}

// Writes the same members in the same order as operation_json, but straight to text. A field
// added, renamed or moved in one has to change in the other, or the queued text and the document
// differ.
std::string ExtraItemOperation::state_text() const
{
    std::string text;
    text.reserve(1024);
    // The writer cuts the text to what it wrote when it goes.
    {
        // The layout and depth are those of an element inside the state file's queue, so the text
        // suits that place and not a document of its own.
        common::JsonTextWriter out(text, STATE_FILE_LAYOUT, OperationQueue::STATE_TEXT_DEPTH);
        const auto member = [&](std::string_view key, const std::string& value) {
            out.key(key);
            out.string(value);
        };
        out.begin_object();
        member("operation_id", operation_id);
        member("row_key", row_key);
        member("label", label);
        out.key("delta");
        out.number(delta);
        member("operator", operator_name);
        member("rider_name", rider_name);
        member("horse_name", horse_name);
        member("target_name", target_name);
        member("target_type", target_type);
        out.key("quantity");
        if (quantity)
            out.integer(*quantity);
        else
            out.null();
        member("note", note);
        out.key("base_payload");
        out.value(base_payload);
        out.end_object();
    }
    return text;
}

ExtraItemOperation extra_item_operation(const PaymentRow& row, const std::string& label, double delta,
                                        double before, const std::string& operator_name,
                                        std::optional<int> quantity, const std::string& note,
                                        std::string operation_id)
{
    ExtraItemOperation operation;
    // A given id is kept, so the caller can build the same operation again under its first
    // identity. A new one is a UUID without its four dashes: 36 characters become 32.
    if (operation_id.empty()) {
        operation_id = common::uuid4();
        std::erase(operation_id, '-');
    }
    operation.operation_id = std::move(operation_id);
    operation.row_key = payments::row_key(row);
    operation.label = label;
    operation.delta = delta;
    operation.operator_name = operator_name;
    operation.rider_name = common::trim(row.rider_name);
    operation.horse_name = common::trim(row.horse_name);
    // The target is the horse when the row names one, otherwise the rider. The names are trimmed
    // first, so a horse name of spaces alone counts as none.
    operation.target_type = operation.horse_name.empty() ? "rider" : "horse";
    operation.target_name = operation.horse_name.empty() ? operation.rider_name : operation.horse_name;
    operation.quantity = quantity;
    operation.note = note;

    // The row's payload with the label as it stood before; only "extras" differs, so the row itself
    // is not copied for it.
    operation.base_payload = payment_payload(row);
    StateJson& extras = operation.base_payload["extras"];
    // An amount below 0.01 means the item was not there, so its label is removed rather than
    // stored as zero.
    if (std::fabs(before) < 0.01)
        extras.erase(label);
    else
        extras[label] = before;
    return operation;
}

// The word may stand anywhere in the folded action, so the wording of an action decides whether it
// reaches the audit. Changing an action's text can therefore stop its additions from being
// recorded.
bool is_extra_addition(std::string_view action)
{
    return common::fold_text(action).find("hozzáad") != std::string::npos;
}

namespace
{

// What an extra-item change's journal entry says of its row.
struct ChangeTarget
{
    // Trimmed, and left empty when the row has no rider; the details then show a dash while the
    // metadata keeps the empty text.
    std::string rider;
    std::string horse;
    bool horse_target = false;
    // The horse or else the rider, and a fixed placeholder when both are blank, so it is not
    // empty.
    std::string name;
    std::string details;
};

// Shared by the text and document forms of the journal entry, so both describe the row alike. With
// neither horse nor rider the details begin "Lovas: Ismeretlen címzett | lovas: —".
ChangeTarget change_target(const PaymentRow& row, const std::string& label, double amount,
                           std::optional<int> quantity, const std::string& note)
{
    ChangeTarget target;
    target.rider = common::trim(row.rider_name);
    target.horse = common::trim(row.horse_name);
    target.horse_target = !target.horse.empty();
    target.name = target.horse_target ? target.horse : target.rider;
    if (target.name.empty())
        target.name = "Ismeretlen címzett";

    std::string& details = target.details;
    details = std::string(target.horse_target ? "Ló" : "Lovas") + ": " + target.name;
    details += " | lovas: " + (target.rider.empty() ? std::string("—") : target.rider);
    details += " | tétel: " + label;
    details += " | összeg: " + money_digits(amount) + " Ft";
    if (quantity)
        details += fmt::format(" | mennyiség: {}", *quantity);
    if (!note.empty())
        details += " | megjegyzés: " + note;
    return target;
}

// The compact text the journal line writes for extra_change_entry's metadata (a document with
// sorted keys), written without the document; false for a text that is not valid UTF-8, which the
// document's writer replaces.
bool append_change_metadata(std::string& out, const ChangeTarget& target, const std::string& event_id,
                            const std::string& label, double amount, std::optional<int> quantity,
                            const std::string& note)
{
    // The keys are spelled out in alphabetical order to match the sorted document. A new field
    // needs its sorted place here and a matching line in extra_change_entry, or the line would
    // depend on which path wrote it.
    out += R"({"amount":)";
    common::append_compact_json_number(out, amount);
    const auto text = [&](std::string_view key, std::string_view value) {
        out += key;
        return common::append_compact_json_string(out, value);
    };
    // Pieces are appended as they are checked, so a false answer leaves an unfinished object in
    // out, which the caller has to discard.
    if (!text(R"(,"event_id":)", event_id) || !text(R"(,"horse_name":)", target.horse) ||
        !text(R"(,"label":)", label) || !text(R"(,"note":)", note))
        return false;
    out += R"(,"quantity":)";
    out += quantity ? std::to_string(*quantity) : std::string("null");
    if (!text(R"(,"rider_name":)", target.rider) || !text(R"(,"target_name":)", target.name) ||
        !text(R"(,"target_type":)", target.horse_target ? "horse" : "rider"))
        return false;
    out += '}';
    return true;
}

} // namespace

ExtraChangeEntry extra_change_entry(const std::string& action, const PaymentRow& row,
                                    const std::string& event_id, const std::string& label, double amount,
                                    std::optional<int> quantity, const std::string& note)
{
    // The names are moved out of target one by one below, so each must be read before its move;
    // details goes last, into the result.
    ChangeTarget target = change_target(row, label, amount, quantity, note);
    // Member by member: a braced list copies every value once more on the way in.
    common::Json metadata = common::Json::object();
    metadata["event_id"] = event_id;
    metadata["target_type"] = target.horse_target ? "horse" : "rider";
    metadata["target_name"] = std::move(target.name);
    metadata["rider_name"] = std::move(target.rider);
    metadata["horse_name"] = std::move(target.horse);
    metadata["label"] = label;
    metadata["amount"] = amount;
    metadata["quantity"] = quantity ? common::Json(*quantity) : common::Json();
    metadata["note"] = note;
    return {action, std::move(target.details), std::move(metadata)};
}

// Gives the record the same fields as extra_audit_index, so external_staff_costs can read both
// without knowing where a record came from.
StateJson local_extra_audit_record(const std::string& row_key, const std::string& label,
                                   const std::string& operator_name, const std::string& timestamp,
                                   double amount, std::optional<int> quantity, const std::string& note)
{
    StateJson record = StateJson::object();
    record["row_key"] = row_key;
    record["label"] = label;
    record["operator"] = operator_name.empty() ? std::string(UNKNOWN_EXTRA_OPERATOR) : operator_name;
    record["timestamp"] = timestamp;
    record["delta"] = amount;
    // A missing, zero or negative quantity is stored as 1, the same lower bound the index applies.
    record["quantity"] = std::max(1, quantity.value_or(1));
    record["external"] = false;
    record["note"] = note;
    return record;
}

std::string local_iso_with_offset()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const long offset = local.tm_gmtoff;
    // The offset is split without its sign, which is printed separately. An offset of -12600
    // seconds is 210 minutes and gives "-03:30"; dividing the negative number would put a minus
    // into the minutes as well.
    const long minutes = std::labs(offset) / 60;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                       offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

bool log_extra_change(std::map<std::string, StateJson>& audit, const std::string& action,
                      const PaymentRow& row, const std::string& row_key, const std::string& event_id,
                      const std::string& label, double amount, const std::string& operator_name,
                      std::optional<int> quantity, const std::string& note)
{
    // The list holds the row's address, not a copy, and is needed only during this call.
    return log_extra_changes(audit, action, {ExtraChangeRow{&row, row_key, amount}}, event_id, label,
                             operator_name, quantity, note);
}

bool log_extra_changes(std::map<std::string, StateJson>& audit, const std::string& action,
                       const std::vector<ExtraChangeRow>& rows, const std::string& event_id,
                       const std::string& label, const std::string& operator_name,
                       std::optional<int> quantity, const std::string& note)
{
    const bool addition = is_extra_addition(action);
    // Taken once before the loop, so rows changed together carry the same moment. The audit uses
    // the form with a UTC offset, the journal its own local form with milliseconds.
    const std::string audit_time = addition ? local_iso_with_offset() : std::string();
    const std::string journal_time = app::local_timestamp_millis();
    // One entry is filled again for each change and its line kept: the batch holds text, not entries.
    app::ActivityBatch batch;
    app::ActivityEntry entry;
    entry.timestamp = journal_time;
    entry.category = EXTRA_LOG_CATEGORY;
    entry.operator_name = operator_name;
    entry.action = action;
    std::string metadata;
    bool recorded = false;
    for (const ExtraChangeRow& change : rows) {
        // A change without a row is skipped for both the audit and the journal.
        if (!change.row)
            continue;
        if (addition) {
            // Replaces an earlier record of the same row and label without comparing timestamps:
            // the addition being logged now is taken as the latest.
            audit[extra_audit_key(change.row_key, label)] = local_extra_audit_record(
                change.row_key, label, operator_name, audit_time, change.amount, quantity, note);
            recorded = true;
        }
        // The metadata goes into the line as text; its document is built only for a text that is
        // not valid UTF-8.
        ChangeTarget target = change_target(*change.row, label, change.amount, quantity, note);
        // Drops the previous row's text, or the unfinished one of a failed attempt, while the
        // string can keep its memory for the next row.
        metadata.clear();
        if (append_change_metadata(metadata, target, event_id, label, change.amount, quantity, note)) {
            entry.details = std::move(target.details);
            batch.add(entry, metadata);
        } else {
            // Builds the target anew from the row, so nothing from the failed text attempt is
            // carried over.
            ExtraChangeEntry built =
                extra_change_entry(action, *change.row, event_id, label, change.amount, quantity, note);
            entry.details = std::move(built.details);
            entry.metadata = std::move(built.metadata);
            batch.add(entry);
            // The entry is reused, so this row's document must not stay in it when the next row
            // passes its metadata as text.
            entry.metadata = common::Json::object();
        }
    }
    // Writes the collected lines together after the loop. The answer is true only if an addition
    // with a row was stored, so a removal is journaled and still gives false.
    batch.write();
    return recorded;
}

} // namespace vyx::payments
