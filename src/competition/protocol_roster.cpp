/*
 * Keeps the running rider list in step with three sources: a freshly read official list, the
 * roster of a saved document and rows shared as JSON. Each path first settles keys or removes
 * duplicates, then matches riders by key, and ends by rebuilding or extending the list. Matched
 * riders are changed in place through their pointers, so their results stay with them when the
 * roster around them changes. Where two rows stand for one start, the earlier one wins and the
 * later one fills its empty results. The order numbers follow from list positions, so renumber
 * runs after the list has been rebuilt.
 */
#include "competition/protocol_roster.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/text.h"
#include "competition/rider_keys.h"

namespace vyx::competition
{

namespace
{

using models::Rider;
using models::RiderList;
using models::RiderPtr;

// Fills each empty result field of `kept` from `later`.
void fill_empty_results(Rider& kept, const Rider& later)
{
    // A filled value is never replaced. With 61.2 against 64.0 as time the kept row stays at 61.2,
    // but 0 jumping faults against 4 become 4, because zero counts as empty.
    for (const std::string_view name : RESULT_FIELDS) {
        const OrderedJson mine = rider_field_value(kept, name);
        const OrderedJson theirs = rider_field_value(later, name);
        if (is_empty_protocol_value(mine) && !is_empty_protocol_value(theirs)) {
            set_rider_field(kept, name, theirs);
        }
    }
}

// The same rule for stored records, where a missing member counts as empty too and is added.
void fill_empty_results(OrderedJson& kept, const OrderedJson& later)
{
    for (const std::string_view name : RESULT_FIELDS) {
        const std::string key(name);
        const auto theirs = later.find(key);
        if (theirs == later.end() || is_empty_protocol_value(*theirs)) {
            continue;
        }
        const auto mine = kept.find(key);
        if (mine == kept.end() || is_empty_protocol_value(*mine)) {
            kept[key] = *theirs;
        }
    }
}

// A template because the setup arrives as plain or as ordered JSON. A setup that is no object, or
// has no such array, gives an empty set; keys are trimmed and blank ones dropped, so an empty key
// cannot match a rider.
template <typename BasicJson>
std::set<std::string> deleted_keys_of(const BasicJson& setup)
{
    std::set<std::string> keys;
    if (!setup.is_object()) {
        return keys;
    }
    const auto entry = setup.find("manual_deleted_roster_keys");
    if (entry == setup.end() || !entry->is_array()) {
        return keys;
    }
    for (const auto& value : *entry) {
        std::string key = common::trim(value_text(OrderedJson(value)));
        if (!key.empty()) {
            keys.insert(std::move(key));
        }
    }
    return keys;
}

std::string trimmed_member_text(const OrderedJson& values, const char* name)
{
    const auto it = values.find(name);
    return it == values.end() ? std::string() : common::trim(value_text(*it));
}

// A licence or a horse number is enough. Names do not count, so a row with just a rider name is
// treated as having no identity.
bool has_identity(const OrderedJson& values)
{
    return !trimmed_member_text(values, "license_no").empty() ||
           !trimmed_member_text(values, "horse_no").empty();
}

// Rows sorted by their "row" (a missing one as -1), ties in their given order.
std::vector<const OrderedJson*> sorted_by_row(std::vector<const OrderedJson*> rows)
{
    // An unreadable row number also becomes -1, so such rows come first. The stable sort matters
    // because the first row of a key wins later on.
    const auto position = [](const OrderedJson* row) {
        const auto it = row->find("row");
        return it == row->end() ? -1LL : value_whole_number(*it).value_or(-1);
    };
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const OrderedJson* a, const OrderedJson* b) { return position(a) < position(b); });
    return rows;
}

// Unlike the sort above, this reports a missing number as no value, so that callers can use the
// place in the sorted list instead.
std::optional<long long> row_position(const OrderedJson& row)
{
    const auto it = row.find("row");
    return it == row.end() ? std::nullopt : value_whole_number(*it);
}

// Callers rely on this check before they use at("values"), which throws when the member is
// missing.
bool has_values_record(const OrderedJson& row)
{
    if (!row.is_object()) {
        return false;
    }
    const auto it = row.find("values");
    return it != row.end() && it->is_object();
}

} // namespace

// Roster and result fields end up in one flat object, roster first. apply_field_values can take
// that object back as it is.
ProtocolRow make_protocol_row(const Rider& rider, int row)
{
    ProtocolRow result;
    result.row = row;
    result.values = roster_values(rider);
    const OrderedJson results = result_values(rider);
    for (const auto& [name, value] : results.items()) {
        result.values[name] = value;
    }
    return result;
}

std::vector<ProtocolRow> make_protocol_rows(const RiderList& riders)
{
    std::vector<ProtocolRow> rows;
    rows.reserve(riders.size());
    for (std::size_t index = 0; index < riders.size(); ++index) {
        // The row number is the zero-based index, unlike the order field, which starts at 1. The
        // positional branch of apply_protocol_rows reads it the same way.
        rows.push_back(make_protocol_row(*riders[index], static_cast<int>(index)));
    }
    return rows;
}

void to_json(OrderedJson& json, const ProtocolRow& row)
{
    json = OrderedJson::object();
    json["row"] = row.row;
    json["values"] = row.values;
}

// Plain JSON sorts its members by name, so the field order is lost in this form, but the values
// are the same.
void to_json(nlohmann::json& json, const ProtocolRow& row)
{
    OrderedJson ordered;
    to_json(ordered, row);
    json = nlohmann::json(ordered);
}

// Numbers equal base keys by their place in the list: two rows with base key K become K|1 and K|2,
// and the second is marked as a second start. The result depends on list order, so swapping two
// such rows swaps their keys. The mark is set here but never taken back.
RiderList& assign_online_roster_keys(RiderList& riders)
{
    std::unordered_map<std::string, int> seen;
    for (const RiderPtr& rider : riders) {
        const int occurrence = ++seen[source_roster_base_key(*rider)];
        rider->online_roster_key = source_roster_base_key(*rider) + "|" + std::to_string(occurrence);
        rider->manual_roster_added = false;
        rider->online_roster_removed = false;
        if (occurrence > 1) {
            rider->second_start = true;
        }
    }
    return riders;
}

std::set<std::string> manual_deleted_roster_keys(const nlohmann::json& setup)
{
    return deleted_keys_of(setup);
}

std::set<std::string> manual_deleted_roster_keys(const OrderedJson& setup)
{
    return deleted_keys_of(setup);
}

// Official data wins for the roster fields and the running list wins for results. Rows are matched
// by online key, the official order is taken over, and then the rows that it does not place are
// put back in or dropped.
MergeSummary merge_online_protocol_roster(RiderList& riders, const RiderList& incoming_list,
                                          const std::set<std::string>& deleted_keys_given,
                                          const RiderPtr& protected_rider)
{
    MergeSummary summary;

    std::set<std::string> deleted_keys;
    for (const std::string& key : deleted_keys_given) {
        std::string trimmed = common::trim(key);
        if (!trimmed.empty()) {
            deleted_keys.insert(std::move(trimmed));
        }
    }
    // This copies pointers, not riders, so the keys are written to the caller's incoming riders,
    // and those not matched join the running list as the same objects.
    RiderList incoming = incoming_list;
    assign_online_roster_keys(incoming);

    RiderList official;
    for (const RiderPtr& rider : riders) {
        if (!rider->manual_roster_added) {
            official.push_back(rider);
        }
    }
    // One missing key is enough to number all official rows afresh, since the occurrence numbers
    // make sense only when counted over the whole list. Manual rows stay out of the count.
    if (std::any_of(official.begin(), official.end(),
                    [](const RiderPtr& rider) { return rider->online_roster_key.empty(); })) {
        assign_online_roster_keys(official);
    }

    // Taken after the keys were assigned, so filling in keys does not count as a change, and
    // before any row is updated, so the comparison at the end sees the old values.
    std::vector<std::pair<const Rider*, OrderedJson>> before;
    before.reserve(riders.size());
    for (const RiderPtr& rider : riders) {
        before.emplace_back(rider.get(), roster_values(*rider));
    }

    std::unordered_map<std::string, RiderPtr> by_key;
    for (const RiderPtr& rider : official) {
        if (!rider->online_roster_key.empty()) {
            by_key.emplace(rider->online_roster_key, rider);
        }
    }

    RiderList merged;
    std::unordered_set<const Rider*> placed;
    std::unordered_set<std::string> incoming_keys;
    for (const RiderPtr& fresh : incoming) {
        incoming_keys.insert(fresh->online_roster_key);
        // A key deleted by hand stays out even though the official list still carries it.
        if (deleted_keys.count(fresh->online_roster_key) != 0) {
            continue;
        }
        const auto match = by_key.find(fresh->online_roster_key);
        if (match != by_key.end() && placed.count(match->second.get()) == 0) {
            Rider& running = *match->second;
            bool differs = false;
            for (const std::string_view name : ROSTER_FIELDS) {
                // The order is set by renumber at the end and the two flags are set just below.
                // Comparing them here would count riders as updated whose official data is the
                // same.
                if (name == "order" || name == "manual_roster_added" || name == "online_roster_removed") {
                    continue;
                }
                const OrderedJson value = rider_field_value(*fresh, name);
                if (rider_field_value(running, name) != value) {
                    differs = true;
                    set_rider_field(running, name, value);
                }
            }
            if (differs) {
                ++summary.updated;
            }
            running.manual_roster_added = false;
            running.online_roster_removed = false;
            merged.push_back(match->second);
            placed.insert(match->second.get());
        } else {
            merged.push_back(fresh);
            placed.insert(fresh.get());
            ++summary.added;
        }
    }

    // Rows the official list does not place keep their old positions.
    std::vector<std::pair<std::size_t, RiderPtr>> aside;
    for (std::size_t position = 0; position < riders.size(); ++position) {
        const RiderPtr& rider = riders[position];
        // Manual rows are kept whether or not they have results, as the official list knows
        // nothing of them.
        if (rider->manual_roster_added) {
            aside.emplace_back(position, rider);
            continue;
        }
        if (placed.count(rider.get()) != 0) {
            continue;
        }
        // This comes before the check for results, so a deletion by hand also removes a row that
        // has some.
        if (deleted_keys.count(rider->online_roster_key) != 0) {
            ++summary.removed;
            continue;
        }
        // A running row whose key the official list still has but which another row of the same key
        // took is kept like a vanished one, so its results are never dropped here.
        const bool is_protected = protected_rider && protected_rider.get() == rider.get();
        // A row that vanished from the official list stays, marked as removed, if it has results
        // or is the protected rider. Otherwise it is dropped and counted.
        if (is_protected || has_protocol_data(*rider)) {
            rider->online_roster_removed = true;
            aside.emplace_back(position, rider);
            ++summary.protected_rows;
        } else {
            ++summary.removed;
        }
    }
    // The positions rise, so each insertion finds the earlier ones already in place. With an old
    // list A, M, B and an official list A, B, C, the manual row M goes back to index 1 and gives
    // A, M, B, C. A position past the end is appended.
    for (const auto& [position, rider] : aside) {
        if (position < merged.size()) {
            merged.insert(merged.begin() + static_cast<std::ptrdiff_t>(position), rider);
        } else {
            merged.push_back(rider);
        }
    }

    riders = std::move(merged);
    renumber(riders);

    // Order numbers are among the compared values, so this has to follow renumber. A moved row, a
    // replaced rider object or an edited roster field each counts as a change.
    if (riders.size() != before.size()) {
        summary.changed = true;
    } else {
        for (std::size_t index = 0; index < riders.size(); ++index) {
            if (riders[index].get() != before[index].first ||
                roster_values(*riders[index]) != before[index].second) {
                summary.changed = true;
                break;
            }
        }
    }
    return summary;
}

RiderPtr rider_from_roster(const OrderedJson& values, std::optional<int> order)
{
    const OrderedJson record = values.is_object() ? values : OrderedJson::object();
    const auto text = [&](const char* name) {
        const auto it = record.find(name);
        return it == record.end() ? std::string() : value_text(*it);
    };
    int position = 1;
    if (order) {
        position = *order;
    } else if (const auto it = record.find("order"); it != record.end()) {
        const auto whole = value_whole_number(*it);
        if (whole && *whole >= std::numeric_limits<int>::min() && *whole <= std::numeric_limits<int>::max()) {
            position = static_cast<int>(*whole);
        }
    }
    RiderPtr rider = models::make_rider(position, text("license_no"), text("rider_name"), text("horse_no"),
                                        text("horse_name"), text("club"), text("category"));
    // Sets the fields that make_rider does not take, such as trainer or birth_year. Result fields
    // in the record are passed over, so a caller that wants them applies them itself.
    for (const auto& [name, value] : record.items()) {
        if (is_roster_field(name)) {
            set_rider_field(*rider, name, value);
        }
    }
    return rider;
}

// The first row of a key keeps its place and its roster data; a later one gives just the results
// the first lacks. The list is renumbered even when nothing was dropped.
int deduplicate_protocol_roster(RiderList& riders)
{
    std::unordered_map<std::string, RiderPtr> first_of_key;
    RiderList kept;
    kept.reserve(riders.size());
    int dropped = 0;
    for (const RiderPtr& rider : riders) {
        const auto [it, inserted] = first_of_key.emplace(roster_key(*rider), rider);
        if (inserted) {
            kept.push_back(rider);
        } else {
            fill_empty_results(*it->second, *rider);
            ++dropped;
        }
    }
    if (dropped > 0) {
        riders = std::move(kept);
    }
    renumber(riders);
    return dropped;
}

// Adds saved rows that the fresh list lacks and returns how many. A missing or null roster counts
// as empty, while any other value that is no array ends the call before the list is touched.
int restore_protocol_roster(const OrderedJson& payload, RiderList& riders)
{
    if (!payload.is_object()) {
        return 0;
    }
    static const OrderedJson empty_list = OrderedJson::array();
    const auto roster_it = payload.find("roster");
    const OrderedJson& roster = roster_it == payload.end() || roster_it->is_null() ? empty_list : *roster_it;
    if (!roster.is_array()) {
        return 0;
    }

    deduplicate_protocol_roster(riders);
    std::unordered_set<std::string> present;
    for (const RiderPtr& rider : riders) {
        present.insert(rider_key(*rider));
    }

    // A missing, unreadable or zero version is taken as 1 and so follows the rule for documents
    // before version 3.
    long long version = 1;
    if (const auto it = payload.find("version"); it != payload.end()) {
        version = value_whole_number(*it).value_or(1);
        if (version == 0) {
            version = 1;
        }
    }
    static const OrderedJson empty_map = OrderedJson::object();
    const auto saved_it = payload.find("riders");
    const OrderedJson& saved = saved_it != payload.end() && saved_it->is_object() ? *saved_it : empty_map;

    int restored = 0;
    for (const OrderedJson& entry : roster) {
        if (!entry.is_object()) {
            continue;
        }
        const std::string key = roster_key(entry);
        if (present.count(key) != 0) {
            continue;
        }
        const auto flag = [&](const char* name) {
            const auto it = entry.find(name);
            return it != entry.end() && value_truthy(*it);
        };
        const std::string online_key = trimmed_member_text(entry, "online_roster_key");
        OrderedJson restored_entry;
        // Before version 3 each missing row comes back. From version 3 on, this branch takes
        // manual rows and second starts without an online key.
        if (version < 3 || flag("manual_roster_added") || (flag("second_start") && online_key.empty())) {
            restored_entry = entry;
        } else if (!online_key.empty()) {
            // A row from the official list returns only if its results hold data. For the online
            // key K|1 they are looked up under "online:K|1", and the row is marked as no longer on
            // the official list.
            const auto results = saved.find("online:" + online_key);
            if (results == saved.end() || !results->is_object() || !has_protocol_data(*results)) {
                continue;
            }
            restored_entry = entry;
            restored_entry["online_roster_removed"] = true;
        } else {
            continue;
        }
        riders.push_back(rider_from_roster(restored_entry, static_cast<int>(riders.size()) + 1));
        // Recorded at once, so a second roster entry with the same key is not added again.
        present.insert(key);
        ++restored;
    }
    renumber(riders);
    return restored;
}

// Works in one of two ways. If no row names a licence or horse number, values are written onto the
// riders by position and the list keeps its riders. Otherwise the rows become the new list, and
// riders that no row matches leave it.
int apply_protocol_rows(RiderList& riders, const OrderedJson& rows)
{
    if (!rows.is_array()) {
        return 0;
    }
    deduplicate_protocol_roster(riders);

    std::vector<const OrderedJson*> valid;
    std::vector<const OrderedJson*> records;
    for (const OrderedJson& row : rows) {
        if (row.is_object()) {
            records.push_back(&row);
        }
        if (has_values_record(row)) {
            valid.push_back(&row);
        }
    }

    const bool positional =
        !valid.empty() && std::none_of(valid.begin(), valid.end(), [](const OrderedJson* row) {
            return has_identity(row->at("values"));
        });
    if (positional) {
        int applied = 0;
        const auto sorted = sorted_by_row(valid);
        for (std::size_t place = 0; place < sorted.size(); ++place) {
            // Row 2 means the third rider. Without a readable number the place in the sorted list
            // is used, and a position outside the list is skipped and not counted.
            const long long position = row_position(*sorted[place]).value_or(static_cast<long long>(place));
            if (position < 0 || position >= static_cast<long long>(riders.size())) {
                continue;
            }
            apply_field_values(*riders[static_cast<std::size_t>(position)], sorted[place]->at("values"));
            ++applied;
        }
        return applied;
    }

    // Rows of one start merge; the first row of a key wins, later rows only fill empty results.
    std::vector<OrderedJson> kept_rows;
    std::unordered_map<std::string, std::size_t> kept_of_key;
    const auto sorted = sorted_by_row(records);
    for (std::size_t place = 0; place < sorted.size(); ++place) {
        const OrderedJson& row = *sorted[place];
        if (!has_values_record(row)) {
            continue;
        }
        const OrderedJson& values = row.at("values");
        // The prefixes keep the two kinds of key apart, so a roster key can never equal a row
        // number.
        const std::string key =
            has_identity(values)
                ? "key:" + roster_key(values)
                : "row:" + std::to_string(row_position(row).value_or(static_cast<long long>(place)));
        // The size before the insertion is the index the new row is about to get, so the map leads
        // later rows of the key to the record they should fill.
        const auto [it, inserted] = kept_of_key.emplace(key, kept_rows.size());
        if (inserted) {
            kept_rows.push_back(values);
        } else {
            fill_empty_results(kept_rows[it->second], values);
        }
    }

    std::unordered_map<std::string, RiderPtr> by_key;
    for (const RiderPtr& rider : riders) {
        by_key.emplace(roster_key(*rider), rider);
    }
    RiderList result;
    result.reserve(kept_rows.size());
    for (std::size_t place = 0; place < kept_rows.size(); ++place) {
        const OrderedJson& values = kept_rows[place];
        RiderPtr rider;
        // A running rider stands for one row only; a second row of the same key gets its own rider.
        if (const auto it = by_key.find(roster_key(values)); it != by_key.end() && it->second) {
            rider = std::exchange(it->second, nullptr);
        } else {
            rider = rider_from_roster(values, static_cast<int>(place) + 1);
        }
        // Needed for new riders as well, since rider_from_roster leaves the results out. On a
        // running rider, fields that the row lacks keep their values.
        apply_field_values(*rider, values);
        result.push_back(std::move(rider));
    }
    riders = std::move(result);
    renumber(riders);
    return static_cast<int>(kept_rows.size());
}

int apply_protocol_rows(RiderList& riders, const nlohmann::json& rows)
{
    // The conversion keeps the order of the rows. Members may come in another order, which does no
    // harm because fields are applied by name.
    return apply_protocol_rows(riders, OrderedJson(rows));
}

// Gives the numbers 1 to n in list order and clears order_text, which could otherwise still show
// the former place.
void renumber(RiderList& riders)
{
    int order = 1;
    for (const RiderPtr& rider : riders) {
        rider->order = order++;
        rider->order_text.clear();
    }
}

} // namespace vyx::competition
