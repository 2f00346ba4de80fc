/*
 * Gives charge rows a text identity and reduces them to values that can be compared between
 * downloads. A row's key comes from its licence and horse unless a frozen key is already set, and
 * that key names the row in a snapshot. The snapshot builders copy each row into a SnapshotRow
 * with its maps sorted, and the JSON form is made from that copy. Rows from keyed_rows carry their
 * key with them, so later lookups no longer depend on the editable fields.
 */
#include "payments/payment_row.h"

#include <algorithm>

#include "common/text.h"

namespace vyx::payments
{

namespace
{

// The horse name counts only when the trimmed number is empty, so correcting a name on a numbered
// horse leaves the key alone. Licence " 12 " with number "45" gives "12|45"; with a blank number
// and the name "Bella " it gives "12|bella".
std::string identity(std::string_view licence, std::string_view horse_no, std::string_view horse_name)
{
    std::string key = common::trim(licence) + "|";
    const std::string number = common::trim(horse_no);
    key += number.empty() ? common::to_lower(common::trim(horse_name)) : number;
    return key;
}

// Copies the map's entries in label order, so two rows holding the same amounts in a different
// insertion order still compare equal.
template <typename Value>
std::vector<std::pair<std::string, Value>> sorted(const excel::OrderedMap<Value>& map)
{
    std::vector<std::pair<std::string, Value>> pairs(map.entries().begin(), map.entries().end());
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return pairs;
}

template <typename Value>
common::Json pairs_json(const std::vector<std::pair<std::string, Value>>& pairs)
{
    common::Json list = common::Json::array();
    for (const auto& [label, value] : pairs)
        list.push_back(common::Json::array({label, value}));
    return list;
}

SnapshotRow snapshot_row(const excel::ChargeRow& row)
{
    SnapshotRow values;
    values.rider_name = row.rider_name;
    values.age = row.age;
    values.payer = row.payer;
    values.medical = row.medical;
    values.horse_no = row.horse_no;
    values.horse_name = row.horse_name;
    values.club = row.club;
    values.stable_fee = row.stable_fee;
    values.entry_fees = sorted(row.entry_fees);
    values.starts = sorted(row.starts);
    values.start_counts = sorted(row.start_counts);
    values.extras = sorted(row.extras);
    values.prizes = sorted(row.prizes);
    values.total = row.total;
    return values;
}

std::string text_field(const common::Json& row, const char* name)
{
    if (!row.is_object())
        return {};
    const auto it = row.find(name);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

} // namespace

std::string row_key(const PaymentRow& row)
{
    // An empty frozen key counts as unset; otherwise keyless rows would all share the key "".
    if (row.payment_key && !row.payment_key->empty())
        return *row.payment_key;
    // The cast picks the ChargeRow overload by name, since a JSON overload exists beside it.
    return payment_row_identity(static_cast<const excel::ChargeRow&>(row));
}

std::string payment_row_identity(const excel::ChargeRow& row)
{
    return identity(row.license_no, row.horse_no, row.horse_name);
}

std::string payment_row_identity(const common::Json& row)
{
    const std::string frozen = text_field(row, "payment_key");
    if (!frozen.empty())
        return frozen;
    return identity(text_field(row, "license_no"), text_field(row, "horse_no"),
                    text_field(row, "horse_name"));
}

std::string legacy_row_key(const excel::ChargeRow& row)
{
    return common::trim(row.license_no) + "|" + common::trim(row.horse_no) + "|" +
           common::to_lower(common::trim(row.horse_name));
}

common::Json SnapshotRow::to_json() const
{
    // The list carries no field names, so a value is known only by its position. Moving or
    // inserting one changes the meaning of lists already stored.
    return common::Json::array({rider_name, age, payer, medical, horse_no, horse_name, club, stable_fee,
                                pairs_json(entry_fees), pairs_json(starts), pairs_json(start_counts),
                                pairs_json(extras), pairs_json(prizes), total});
}

PaymentSnapshot payment_snapshot(const std::vector<excel::ChargeRow>& rows)
{
    PaymentSnapshot snapshot;
    for (const auto& row : rows)
        snapshot.insert_or_assign(payment_row_identity(row), snapshot_row(row));
    return snapshot;
}

PaymentSnapshot payment_snapshot(const std::vector<PaymentRow>& rows)
{
    PaymentSnapshot snapshot;
    for (const auto& row : rows)
        snapshot.insert_or_assign(row_key(row), snapshot_row(row));
    return snapshot;
}

std::map<std::string, common::Json> snapshot_json(const PaymentSnapshot& snapshot)
{
    std::map<std::string, common::Json> stored;
    for (const auto& [key, values] : snapshot)
        stored.emplace(key, values.to_json());
    return stored;
}

std::vector<PaymentRow> keyed_rows(const std::vector<excel::ChargeRow>& rows)
{
    std::vector<PaymentRow> keyed;
    keyed.reserve(rows.size());
    for (const auto& row : rows) {
        keyed.emplace_back(row);
        // Set before any local edit, so changing the licence or horse later does not move the row
        // to another key.
        keyed.back().payment_key = payment_row_identity(row);
    }
    return keyed;
}

} // namespace vyx::payments
