// What the operator does to one row of the item table: its note, moving its item to another rider or
// horse and back, the row's facility days and switching a box fee to another notice variant.
#include <algorithm>
#include <cmath>

#include <QMenu>
#include <QTableWidgetItem>

#include "common/text.h"
#include "gui/checkout/transfer_target_dialog.h"
#include "gui/look/prompter.h"
#include "gui/settlement/settlement_item_roles.h"
#include "gui/settlement/settlement_items_table.h"
#include "gui/settlement/settlement_manager_dialog.h"
#include "gui/settlement/settlement_money.h"
#include "payments/item_transfers.h"

namespace vyx::gui::settlement
{
namespace
{

using vyx::billing::PaymentItem;

QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

// Yields null when the point hits no row or the row's key is not in payment_status_by_source, but
// an empty menu when the row is known and its item id is no longer in items. A caller has to tell
// these two results apart.
std::unique_ptr<QMenu> SettlementManagerDialog::item_context_menu(const QPoint& position)
{
    const QModelIndex index = item_table->indexAt(position);
    if (!index.isValid())
        return nullptr;
    const QTableWidgetItem* tick = item_table->item(index.row(), 0);
    const QTableWidgetItem* rider = item_table->item(index.row(), 2);
    if (!tick || !rider)
        return nullptr;
    // The row carries its identity on two cells: the item id on column 0 and the key of the
    // payment row on column 2. The note and transfer actions work from the item, the facility
    // action from the key.
    const std::string key = rider->data(ROW_KEY_ROLE).toString().toStdString();
    if (!payment_status_by_source.contains(key))
        return nullptr;

    // The menu has item_table as its parent while the unique_ptr owns it. Deleting a QObject takes
    // it off its parent's child list, so the table will not delete it a second time.
    auto menu = std::make_unique<QMenu>(item_table);
    const std::string id = tick->data(ID_ROLE).toString().toStdString();
    const auto found =
        std::find_if(items.begin(), items.end(), [&](const PaymentItem& item) { return item.id == id; });
    if (found == items.end())
        return menu;
    // The actions run after a refill may have rebuilt the items: each keeps its own copy.
    const PaymentItem item = *found;
    menu->addAction(QStringLiteral("Megjegyzés írása a tételhez…"), this,
                    [this, item] { edit_item_note(item); });
    // A stored note of nothing but whitespace counts as no note, so the delete action is not
    // offered for it.
    if (const auto note = store.item_notes.find(item.id);
        note != store.item_notes.end() && !common::trim(note->second).empty())
        menu->addAction(QStringLiteral("Tételmegjegyzés törlése"), this,
                        [this, item] { clear_item_note(item); });
    if (item.kind == "facility") {
        menu->addSeparator();
        // Captures the key rather than the pointer from the map, and looks it up again when the
        // action runs. The rows may have been replaced by then, which would leave a captured
        // pointer dangling.
        menu->addAction(QStringLiteral("Létesítménydíjas napok beállítása…"), this, [this, key] {
            if (const auto charge = payment_status_by_source.find(key);
                charge != payment_status_by_source.end())
                edit_charge_facility_days(*charge->second);
        });
    }
    if (payments::is_transferable_kind(item.kind)) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("Áthelyezés másik lóhoz…"), this,
                        [this, item] { move_item_to_horse(item); });
        if (store.item_transfers.contains(item.id))
            menu->addAction(QStringLiteral("Visszahelyezés az eredeti lóhoz"), this,
                            [this, item] { restore_item_transfer(item); });
    }
    return menu;
}

void SettlementManagerDialog::show_item_context_menu(const QPoint& position)
{
    // exec blocks until the menu closes, and the unique_ptr keeps the menu alive for that long.
    // The position is in viewport coordinates, so the viewport does the mapping.
    if (std::unique_ptr<QMenu> menu = item_context_menu(position))
        menu->exec(item_table->viewport()->mapToGlobal(position));
}

void SettlementManagerDialog::edit_item_note(const PaymentItem& item)
{
    const auto current = store.item_notes.find(item.id);
    const std::optional<QString> text = m_deps.prompter->multiline_text_input(
        this, QStringLiteral("Tétel megjegyzése"),
        qt(item.rider + " / " + item.horse + " / " + item.label + ":"),
        current != store.item_notes.end() ? qt(current->second) : QString());
    // Cancelling leaves the note as it was, unlike confirming an empty text, which deletes it
    // below.
    if (!text)
        return;
    // Trimming decides between storing and deleting: "  paid " is stored as "paid", while "   "
    // erases the entry.
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        store.item_notes.erase(item.id);
    else
        store.item_notes[item.id] = trimmed.toStdString();
    write_state_or_warn();
    // The ticked ids are passed as a copy, so changes to _checked_item_ids during the refill
    // cannot alter the set being requested.
    populate_items(std::set<std::string>(_checked_item_ids));
}

void SettlementManagerDialog::clear_item_note(const PaymentItem& item)
{
    // erase returns the number of entries removed; with zero there is nothing to save or redraw.
    if (store.item_notes.erase(item.id) == 0)
        return;
    write_state_or_warn();
    populate_items(std::set<std::string>(_checked_item_ids));
}

void SettlementManagerDialog::move_item_to_horse(const PaymentItem& item)
{
    // Folded label -> shown label and target: a row and its kind with the payments window, else a row key.
    std::vector<std::pair<std::string, std::pair<QString, QVariant>>> keyed;
    // Read once, because it fixes both the shape of the targets built here and the way the chosen
    // one is decoded and stored further down.
    const bool window_targets = m_host->offers_item_transfers();
    if (window_targets) {
        for (const auto& [label, target] : m_host->payment_transfer_targets({item.source_key}))
            keyed.push_back(
                {common::fold_text(label.toStdString()), {label, QVariantList{target.first, target.second}}});
    } else {
        // Without the payments window the candidates are the dialog's own rows, minus the one the
        // item belongs to. The key in brackets keeps rows with the same rider and horse
        // distinguishable.
        for (const payments::PaymentRow& row : charges) {
            const std::string key = m_host->row_key(row);
            if (key == item.source_key)
                continue;
            const QString label = qt(row.rider_name + " / " + row.horse_name + " [" + key + "]");
            keyed.push_back({common::fold_text(label.toStdString()), {label, QVariant(qt(key))}});
        }
    }
    if (keyed.empty()) {
        m_deps.prompter->information(this, QStringLiteral("Áthelyezés"),
                                     QStringLiteral("Nincs másik választható cél."));
        return;
    }
    // Only the folded label is compared, and the stable sort leaves targets with equal labels in
    // the order they were collected.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    checkout::TransferTargets offered;
    offered.reserve(keyed.size());
    for (auto& [folded, target] : keyed)
        offered.push_back(std::move(target));
    const checkout::TransferChoice choice = checkout::choose_transfer_target(
        this, offered, qt(item.label + " áthelyezése ehhez a lovashoz vagy lóhoz:"), m_deps.dialog_runner);
    if (!choice.target)
        return;

    std::string key;
    const QVariantList pair = choice.target->toList();
    // A window target is a pair of row number and kind that the host must turn into a row key;
    // otherwise the variant already holds the key as text. An empty key ends the move before
    // anything has changed.
    if (window_targets && pair.size() == 2)
        key = m_host->resolve_payment_transfer_target({pair[0].toInt(), pair[1].toString()});
    else
        key = choice.target->toString().toStdString();
    if (key.empty())
        return;
    if (window_targets) {
        // The host has to apply the move before its transfers are collected, or the map taken over
        // would lack it. If it returns no map, only this item's entry is written.
        m_host->apply_item_transfer(item.id, key);
        if (auto transfers = m_host->collect_item_transfers())
            store.item_transfers = std::move(*transfers);
        else
            store.item_transfers[item.id] = key;
    } else {
        store.item_transfers[item.id] = key;
    }
    // The selection filter keeps listing the item at its new row.
    initial_source_keys.insert(key);
    rebuild_items_after_transfer(item.id);
}

void SettlementManagerDialog::restore_item_transfer(const PaymentItem& item)
{
    if (m_host->offers_item_transfers()) {
        // Passing nullopt in place of a row key withdraws the transfer. Collecting again
        // afterwards replaces the whole stored map, with a single erase as the fallback.
        m_host->apply_item_transfer(item.id, std::nullopt);
        if (auto transfers = m_host->collect_item_transfers())
            store.item_transfers = std::move(*transfers);
        else
            store.item_transfers.erase(item.id);
    } else {
        store.item_transfers.erase(item.id);
    }
    rebuild_items_after_transfer(item.id);
}

void SettlementManagerDialog::rebuild_items_after_transfer(const std::string& keep_item_id)
{
    // The selection is read before the rows and items are rebuilt. The moved item is then added,
    // so it is requested even if it was not selected.
    const std::vector<std::string> selected = selected_item_ids();
    std::set<std::string> requested(selected.begin(), selected.end());
    requested.insert(keep_item_id);
    // The payments window recorded the move on its own rows.
    if (std::optional<std::vector<payments::PaymentRow>> rows = m_host->current_rows()) {
        charges = std::move(*rows);
        // Must directly follow the replacement of charges, since the map holds pointers to payment
        // rows and the old ones are gone.
        rebuild_source_map();
    }
    rebuild_items();
    write_state_or_warn();
    populate_items(requested);
}

void SettlementManagerDialog::edit_charge_facility_days(const payments::PaymentRow& charge)
{
    const std::optional<std::vector<payments::PaymentRow>> rows = m_host->current_rows();
    if (!rows)
        return;
    const std::string key = m_host->row_key(charge);
    // The host expects a position in its own current rows, which need not match the order of
    // charges, so the row is found by key.
    for (std::size_t index = 0; index < rows->size(); ++index) {
        if (m_host->row_key((*rows)[index]) == key) {
            // The window's own dialog: applied days come back through its facility-days signal.
            m_host->edit_facility_days(static_cast<int>(index), this);
            return;
        }
    }
}

void SettlementManagerDialog::item_clicked(QTableWidgetItem* cell)
{
    // Only columns 5 and 6 react, and only with at least two options, as one option leaves nothing
    // to switch to.
    if (loading || !cell || (cell->column() != 5 && cell->column() != 6) || box_fee_options.size() < 2)
        return;
    const QTableWidgetItem* rider = item_table->item(cell->row(), 2);
    if (!rider || rider->data(KIND_ROLE).toString() != QStringLiteral("box"))
        return;
    const auto found = payment_status_by_source.find(rider->data(ROW_KEY_ROLE).toString().toStdString());
    if (found == payment_status_by_source.end())
        return;
    // A copy: the change rebuilds the rows it points into.
    const payments::PaymentRow charge = *found->second;
    QStringList choices;
    int current = -1;
    for (std::size_t i = 0; i < box_fee_options.size(); ++i) {
        const vyx::billing::BoxFeeOption& option = box_fee_options[i];
        choices << qt(option.label + " — " + money(option.gross) + " Ft");
        // Net amounts match within half a hundredth: a fee of 100.004 matches an option of 100,
        // 100.01 does not. The first match wins.
        if (current < 0 && std::fabs(option.net - charge.stable_fee) < 0.005)
            current = static_cast<int>(i);
    }
    // With no matching option, current stays -1 and max preselects the first entry.
    const std::optional<QString> chosen =
        m_deps.prompter->item_input(this, QStringLiteral("Boxdíj cseréje"),
                                    qt(charge.rider_name + " / " + charge.horse_name + " boxdíja:"), choices,
                                    std::max(0, current), false);
    if (!chosen)
        return;
    // choices was filled in the order of box_fee_options, so a position in one is valid in the
    // other.
    const auto index = choices.indexOf(*chosen);
    if (index < 0)
        return;
    change_box_fee(charge, box_fee_options[static_cast<std::size_t>(index)]);
}

void SettlementManagerDialog::change_box_fee(const payments::PaymentRow& charge,
                                             const vyx::billing::BoxFeeOption& option)
{
    const std::set<std::string> keep = _checked_item_ids;
    const std::string key = m_host->row_key(charge);
    // The charge passed in is a copy, so the row to change is looked up in charges by its key.
    const auto own = std::find_if(charges.begin(), charges.end(), [&](const payments::PaymentRow& row) {
        return m_host->row_key(row) == key;
    });
    if (own == charges.end())
        return;
    if (m_host->current_rows()) {
        // The payments window saves its rows and schedules the sync; the desk takes its rows back.
        m_host->set_charge_box_fee(*own, option.net);
        // Assigning charges invalidates own and the pointers in the source map, so own is not used
        // past this point and the map is rebuilt before the items.
        charges = *m_host->current_rows();
        rebuild_source_map();
    } else {
        // Writing in place moves no row, so the source map stays valid here and needs no rebuild.
        own->stable_fee = option.net;
        own->payment_modified = true;
    }
    rebuild_items();
    populate_items(keep);
}

} // namespace vyx::gui::settlement
