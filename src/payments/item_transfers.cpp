/*
 * Builds payment items from payment rows and records on those rows which items were moved
 * elsewhere. build_payment_items gives the billing core copies of the rows and leads its callbacks
 * back to the originals by position. The recording functions look items up in a build without
 * transfers, write a move into one row's item_transfers and set payment_modified.
 * collect_item_transfers then merges these maps into the form that build_payment_items takes.
 * Building also writes facility_assessed_days into the rows, so even a mere lookup changes them.
 */
#include "payments/item_transfers.h"

namespace vyx::payments
{

namespace
{

// The pointer leads into items and ends with that vector, which is why record_item_transfer copies
// the item it finds. Null means the id is unknown.
const billing::PaymentItem* find_item(const std::vector<billing::PaymentItem>& items, const std::string& id)
{
    for (const auto& item : items)
        if (item.id == id)
            return &item;
    return nullptr;
}

} // namespace

std::vector<billing::PaymentItem> build_payment_items(std::vector<PaymentRow>& rows,
                                                      const ItemOptions& options,
                                                      const std::map<std::string, std::string>& transfers)
{
    // The billing core works on plain charge rows: it gets copies, and the getters find their row again
    // by its place in the copy.
    std::vector<excel::ChargeRow> charges(rows.begin(), rows.end());
    // Keys are taken from the full payment rows here, because the key callback below receives only
    // the plain charge copy.
    std::vector<std::string> keys;
    keys.reserve(rows.size());
    for (const auto& row : rows)
        keys.push_back(row_key(row));
    // Works by address: a reference to the third element of charges gives 2. The vector must
    // therefore not grow or shrink during the build. A row stored elsewhere gives nothing, and
    // each callback then uses its own fallback.
    const auto index_of = [&](const excel::ChargeRow& charge) -> std::optional<std::size_t> {
        const excel::ChargeRow* begin = charges.data();
        if (&charge < begin || &charge >= begin + charges.size())
            return std::nullopt;
        return static_cast<std::size_t>(&charge - begin);
    };

    billing::SettlementItemOptions build;
    // The getters capture locals by reference, which holds because they are called within this
    // function's own build and are not kept beyond it.
    if (options.box_fee)
        build.box_fee_getter = [&](const excel::ChargeRow& charge) -> std::optional<double> {
            const auto index = index_of(charge);
            return index ? options.box_fee(rows[*index]) : std::optional<double>(charge.stable_fee);
        };
    if (options.facility_fee) {
        billing::FacilityPolicy policy;
        policy.fee_getter = [&](const excel::ChargeRow& charge) -> std::optional<double> {
            const auto index = index_of(charge);
            if (!index)
                return std::nullopt;
            // The allocation just ran on the copies: the getter prices the days it left on this row.
            rows[*index].facility_assessed_days = charge.facility_assessed_days;
            return options.facility_fee(rows[*index]);
        };
        // The policy must point at the same copies that are passed as charges; otherwise the days
        // assigned there would not be the ones the getter reads and the loop at the end copies
        // back.
        policy.event_rows = &charges;
        policy.automatic_without_box = options.facility_automatic_without_box;
        build.facility = std::move(policy);
    }
    build.item_transfers = transfers;
    build.box_fee_options = options.box_fee_options;

    auto items = billing::build_settlement_items(
        charges,
        [&](const excel::ChargeRow& charge) {
            const auto index = index_of(charge);
            return index ? keys[*index] : payment_row_identity(charge);
        },
        build);
    // Covers rows the fee getter was not asked about too, and the case without a facility getter,
    // so that rows and copies agree on the days after each build.
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i].facility_assessed_days = charges[i].facility_assessed_days;
    return items;
}

std::map<std::string, std::string> collect_item_transfers(const std::vector<PaymentRow>& rows)
{
    std::map<std::string, std::string> transfers;
    // If two rows hold the same item id, the later row's target wins.
    for (const auto& row : rows)
        for (const auto& [id, target] : row.item_transfers)
            transfers[id] = target;
    return transfers;
}

bool is_transferable_kind(const std::string& kind)
{
    return kind == "box" || kind == "entry" || kind == "extra" || kind == "prize" || kind == "start" ||
           kind == "facility";
}

bool is_importable_kind(const std::string& kind)
{
    return kind == "extra" || kind == "prize" || kind == "facility";
}

bool record_item_transfer(std::vector<PaymentRow>& rows, const ItemOptions& options,
                          const std::string& item_id, const std::string& target_key,
                          const std::optional<billing::PaymentItem>& original_item)
{
    std::optional<billing::PaymentItem> item = original_item;
    if (!item) {
        const auto items = build_payment_items(rows, options);
        if (const auto* found = find_item(items, item_id))
            item = *found;
    }
    if (!item || !is_transferable_kind(item->kind))
        return false;
    // An item handed in by the caller may already stand under another row; original_source_key,
    // when filled, then names the row it came from.
    const std::string home = item->original_source_key.empty() ? item->source_key : item->original_source_key;

    PaymentRow* recorder = nullptr;
    // A row that already holds a record for this item comes before the home row, so the move is
    // updated in place. A second record on another row would compete with it in
    // collect_item_transfers.
    for (auto& row : rows)
        if (row.item_transfers.find(item_id)) {
            recorder = &row;
            break;
        }
    if (!recorder)
        for (auto& row : rows)
            if (row_key(row) == home) {
                recorder = &row;
                break;
            }
    if (!recorder)
        return false;

    // An empty target means "send home" and needs no row to exist.
    if (!target_key.empty()) {
        bool exists = false;
        for (const auto& row : rows)
            if (row_key(row) == target_key) {
                exists = true;
                break;
            }
        if (!exists)
            return false;
    }
    // Going home is stored as the absence of a record. With home "A", target "B" is recorded as
    // "B", while "A" or an empty target removes the entry.
    const std::optional<std::string> wanted =
        !target_key.empty() && target_key != home ? std::optional<std::string>(target_key) : std::nullopt;
    const std::string* recorded = recorder->item_transfers.find(item_id);
    // Returning before the write keeps payment_modified untouched when the recorded state is
    // already the wanted one.
    if ((recorded && wanted && *recorded == *wanted) || (!recorded && !wanted))
        return false;

    // The edit is made on a copy and moved in afterwards, so the row keeps its old map if the edit
    // throws.
    excel::OrderedMap<std::string> updated = recorder->item_transfers;
    if (wanted)
        updated.set(item_id, *wanted);
    else
        updated.erase(item_id);
    recorder->item_transfers = std::move(updated);
    recorder->payment_modified = true;
    return true;
}

bool record_imported_transfers(std::vector<PaymentRow>& rows, const ItemOptions& options,
                               const std::map<std::string, std::string>& transfers)
{
    // Leaving early also skips the build and with it the rewriting of the rows' facility days.
    if (transfers.empty())
        return false;
    const auto items = build_payment_items(rows, options);
    bool changed = false;
    for (const auto& [id, target] : transfers) {
        // Unknown ids and kinds that cannot be imported are passed over one by one; the remaining
        // transfers still apply.
        const auto* item = find_item(items, id);
        if (!item || !is_importable_kind(item->kind))
            continue;
        for (auto& row : rows) {
            if (row_key(row) != item->source_key)
                continue;
            // An equal record is left alone, so importing the same transfers twice reports no
            // change the second time.
            const std::string* recorded = row.item_transfers.find(id);
            if (!recorded || *recorded != target) {
                row.item_transfers.set(id, target);
                row.payment_modified = true;
                changed = true;
            }
            // Only the first row with the matching key takes the record.
            break;
        }
    }
    return changed;
}

} // namespace vyx::payments
