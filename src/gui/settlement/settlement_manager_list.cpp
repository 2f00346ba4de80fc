// The saved-settlement list on the left of the desk, its search and the queries of which items the
// saved settlements hold.
#include <algorithm>
#include <cmath>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>

#include "billing/billing_companies.h"
#include "gui/settlement/settlement_manager_dialog.h"

namespace vyx::gui::settlement
{
namespace
{

// The gross split by the item's VAT code; without billing settings the gross itself.
NetAmount net_amount_of(const vyx::billing::BillingSettings* billing)
{
    // The callback holds the pointer and not a copy of the settings, so the billing settings must
    // outlive every use of it.
    return [billing](const vyx::billing::PaymentItem& item) {
        // The sign is dropped before the split: an item of -12700 counts as a gross of 12700, with
        // or without billing settings.
        const double gross = std::abs(item.amount);
        if (!billing)
            return gross;
        return vyx::billing::net_from_gross(gross, vyx::billing::item_rate(*billing, item));
    };
}

} // namespace

void SettlementManagerDialog::refresh_settlement_list()
{
    // The model is rebuilt first because the rows, the summary and the search below all read from
    // it.
    settlement_list_model.rebuild(settlements, items, net_amount_of(m_deps.billing));
    {
        // No record is loaded while the rows are replaced.
        const QSignalBlocker quiet(settlement_list);
        // Clearing deletes the entries, so a QListWidgetItem pointer kept from before a refresh
        // dangles. The selection goes too and is not restored here;
        // select_current_settlement_quietly sets it again.
        settlement_list->clear();
        for (const SettlementListRow& row : settlement_list_model.rows) {
            // Names and notes come from other desks and the web: the row is plain text.
            auto* entry = new QListWidgetItem(QString::fromStdString(row.text), settlement_list);
            entry->setHidden(!row.active);
        }
    }
    settlement_summary->setText(QString::fromStdString(settlement_list_model.summary));
    // The search runs last because it sets the hidden flag again on the rows it covers, replacing
    // the one derived from the active flag. A refresh therefore keeps the typed search in force.
    apply_settlement_search();
}

void SettlementManagerDialog::apply_settlement_search()
{
    const std::vector<bool> hidden =
        settlement_list_model.hidden_rows(settlement_search->text().toStdString());
    // The shorter of the two lengths bounds the loop, so neither a missing entry nor a missing
    // flag is read. With 5 rows and 4 flags, the fifth row keeps its state.
    const int count = std::min<int>(settlement_list->count(), static_cast<int>(hidden.size()));
    for (int row = 0; row < count; ++row)
        settlement_list->item(row)->setHidden(hidden[static_cast<std::size_t>(row)]);
}

std::string SettlementManagerDialog::settlement_search_index(const common::Json& settlement,
                                                             const LinkedItems& linked_items) const
{
    // The net rule is the one refresh_settlement_list passes to the model, so both work from the
    // same net amounts.
    return settlement::settlement_search_index(settlement, linked_items, net_amount_of(m_deps.billing));
}

std::vector<std::string> SettlementManagerDialog::settlement_search_amount_values(const common::Json& value)
{
    return settlement::settlement_search_amount_values(value);
}

std::set<std::string>
SettlementManagerDialog::assigned_item_ids(const std::optional<std::string>& excluding_id) const
{
    return settlement::assigned_item_ids(settlements, excluding_id);
}

std::map<std::string, const common::Json*>
SettlementManagerDialog::assigned_settlements(const std::optional<std::string>& excluding_id) const
{
    std::map<std::string, const common::Json*> holders;
    // The map points into the settlements list and owns nothing. Use it before records are added,
    // removed or reloaded, as that can leave the pointers dangling.
    for (const auto& [item_id, index] : assigned_settlement_indexes(settlements, excluding_id))
        holders.emplace(item_id, &settlements[index]);
    return holders;
}

std::set<std::string> SettlementManagerDialog::unpaid_initial_item_ids() const
{
    std::set<std::string> ids;
    if (initial_source_keys.empty())
        return ids;
    const std::set<std::string> held = assigned_item_ids();
    for (const vyx::billing::PaymentItem& item : items) {
        if (!initial_source_keys.contains(item.source_key) || held.contains(item.id))
            continue;
        // An item without a payment status row counts as unpaid; only a row that is found and
        // marked paid excludes it.
        const auto row = payment_status_by_source.find(item.source_key);
        if (row != payment_status_by_source.end() && row->second->paid)
            continue;
        ids.insert(item.id);
    }
    return ids;
}

void SettlementManagerDialog::select_current_settlement_quietly()
{
    // Signals are blocked so that marking the current record does not set off the list's own
    // selection handlers.
    const QSignalBlocker quiet(settlement_list);
    settlement_list->clearSelection();
    if (!current_id)
        return;
    for (std::size_t index = 0; index < settlements.size(); ++index) {
        if (SettlementStore::record_id(settlements[index]) != *current_id)
            continue;
        // The record's index is used as the row number, so the list must keep one row per
        // settlement in the same order. Hidden rows still count. A row out of range gives null and
        // nothing is selected.
        if (QListWidgetItem* entry = settlement_list->item(static_cast<int>(index))) {
            entry->setSelected(true);
            // The flag carries no select, toggle or clear, so this moves the current row and
            // leaves the selection made above as it is.
            settlement_list->setCurrentItem(entry, QItemSelectionModel::Current);
        }
        return;
    }
}

} // namespace vyx::gui::settlement
