/*
 * Turns the payment rows into checkout items and carries out what the operator does with them in
 * the tree: ticking, notes, box fee changes and transfers. The items live in one cached list with
 * two maps by item id beside it; the tree reports ids, which are resolved through those maps. Paid
 * marks come from the settlements file, read when the tree is rebuilt. Note saves and multi-item
 * transfers first change the file or the book and then rebuild the view. The wiring method needs
 * the widgets to exist, as it connects their signals directly.
 */
#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidgetItem>

#include "billing/payment_summary.h"
#include "common/text.h"
#include "gui/checkout/payment_checkout_tree.h"
#include "gui/checkout/transfer_target_dialog.h"
#include "gui/look/prompter.h"
#include "gui/payments_window/payments_window.h"
#include "payments/fee_rules.h"
#include "payments/item_transfers.h"

namespace vyx::gui::payments_window
{
namespace
{

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// The two categories of the remove boxes; they are also the keys under which the unticked ids are
// remembered.
const QString COST = QStringLiteral("cost");
const QString PRIZE = QStringLiteral("prize");

// The payments code identifies items by std::string and the tree by QString; this and the next
// helper convert at that border.
std::set<QString> qt_ids(const std::set<std::string>& ids)
{
    std::set<QString> out;
    for (const auto& id : ids)
        out.insert(q(id));
    return out;
}

std::map<QString, QString> qt_dates(const std::map<std::string, std::string>& dates)
{
    std::map<QString, QString> out;
    for (const auto& [id, date] : dates)
        out.emplace(q(id), q(date));
    return out;
}

// There are just two categories, prizes and everything else. An item of kind "box" gives false ==
// false for the cost category, so it belongs there, and false == true for the prize category, so
// it does not.
bool in_category(const payments::CheckoutItem& item, const QString& category)
{
    return (item.kind == "prize") == (category == PRIZE);
}

} // namespace

void PaymentsWindow::wire_checkout_operations()
{
    // The book prices its items through these callbacks, so they have to be set before the first
    // item list is built, or that list is made without the window's fee rules.
    m_book.item_options.box_fee = [this](const payments::PaymentRow& row) { return box_fee(row); };
    m_book.item_options.facility_fee = [this](const payments::PaymentRow& row) { return facility_fee(row); };

    checkout_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(checkout_tree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { show_checkout_item_context_menu(position); });
    connect(checkout_tree, &checkout::PaymentCheckoutTree::checked_items_changed, this,
            [this] { keep_removed_categories_out(); });
    connect(checkout_tree, &checkout::PaymentCheckoutTree::item_drop_requested, this,
            [this](const QString& id, int row, const QString& kind) {
                move_checkout_item_by_drop(id, row, kind);
            });
    connect(checkout_tree, &checkout::PaymentCheckoutTree::box_fee_requested, this,
            [this](int row) { change_checkout_box_fee(row); });
    connect(selection_scope_combo, &QComboBox::currentIndexChanged, this,
            [this](int index) { change_selection_scope(index); });
    // The check boxes are connected by clicked and not toggled: clicked comes from the operator
    // only, so the setChecked calls in the sync methods do not run these handlers again.
    connect(select_all_visible_checkbox, &QCheckBox::clicked, this,
            [this](bool checked) { toggle_all_visible_checkout_items(checked); });
    connect(remove_cost_selection_checkbox, &QCheckBox::clicked, this,
            [this](bool checked) { remove_selected_costs(checked); });
    connect(remove_prize_selection_checkbox, &QCheckBox::clicked, this,
            [this](bool checked) { remove_selected_prizes(checked); });
    connect(clear_checkout_button, &QPushButton::clicked, this, [this] { clear_checkout_selection(); });
    connect(transfer_checkout_button, &QPushButton::clicked, this, [this] { transfer_checkout_items(); });
}

std::vector<nlohmann::json> PaymentsWindow::read_settlements() const
{
    std::vector<nlohmann::json> settlements;
    // Entries that are not JSON objects are dropped here, so the callers can look up fields in a
    // record without checking its type.
    for (auto& record : payments::settlements_of(read_settlement_state()))
        if (record.is_object())
            settlements.push_back(std::move(record));
    return settlements;
}

nlohmann::json PaymentsWindow::read_settlement_state() const
{
    return payments::read_settlement_state(settlements_state_file(), m_book.collect_item_transfers())
        .document;
}

// Without an argument the settlements file is read again; a caller that already holds the list
// passes it and saves that read. The same holds for the dates below.
std::set<std::string>
PaymentsWindow::paid_checkout_item_ids(const std::optional<std::vector<nlohmann::json>>& settlements) const
{
    return payments::paid_item_ids(settlements ? *settlements : read_settlements());
}

std::map<std::string, std::string>
PaymentsWindow::paid_checkout_item_dates(const std::optional<std::vector<nlohmann::json>>& settlements) const
{
    return payments::paid_item_dates(settlements ? *settlements : read_settlements());
}

// Without refresh the list of the last build is returned, even if the rows changed since, so a
// change of rows needs a call with refresh set. The returned reference and the pointers in the id
// map are good only until the next rebuild; code that opens a dialog or changes the book must copy
// the item first.
const std::vector<payments::CheckoutItem>&
PaymentsWindow::checkout_payment_items(bool refresh, const nlohmann::json* settlement_state)
{
    // Static because a reference is returned: the empty list has to outlive the call.
    static const std::vector<payments::CheckoutItem> none;
    if (m_book.rows.empty())
        return none;
    // The revision counts the builds, so zero means that nothing has been cached yet and the first
    // call builds even without refresh.
    if (!refresh && _accounting_items_revision > 0)
        return _checkout_payment_items_cache;

    ++_accounting_items_revision;
    const auto options = settlement_box_fee_options();
    m_book.item_options.box_fee_options = options;
    m_book.item_options.facility_automatic_without_box = m_book.settings.facility_fee_automatic_without_box;
    auto items = m_book.transfer_items();
    // A caller that has just read the state hands it in, which keeps the notes shown here and its
    // own paid marks from the same reading of the file.
    const nlohmann::json document = settlement_state ? *settlement_state : read_settlement_state();
    static const nlohmann::json no_notes = nlohmann::json::object();
    const auto notes = document.is_object() ? document.find("item_notes") : document.end();
    // The third argument is true from two box fee options upwards, the same limit below which
    // change_checkout_box_fee refuses to ask.
    _checkout_payment_items_cache =
        payments::decorate_checkout_items(std::move(items), notes != document.end() ? *notes : no_notes,
                                          options.size() >= 2, m_book.extra_item_audit);
    // The assignment above replaced the items, so the old pointers must go before anything looks
    // them up. The list is complete by now and is not resized in the loop, which keeps the new
    // addresses stable.
    _checkout_payment_items_by_id.clear();
    _checkout_payment_item_order.clear();
    _checkout_payment_items_by_id.reserve(_checkout_payment_items_cache.size());
    _checkout_payment_item_order.reserve(_checkout_payment_items_cache.size());
    for (std::size_t i = 0; i < _checkout_payment_items_cache.size(); ++i) {
        const auto& item = _checkout_payment_items_cache[i];
        _checkout_payment_items_by_id[item.id] = &item;
        // The position serves as sort key for selections: the third item of the list gets 2.
        _checkout_payment_item_order[item.id] = i;
    }
    return _checkout_payment_items_cache;
}

// Rebuilds items and tree from the current rows and file. Without an argument the present ticks
// are kept; an empty set given explicitly drops them all.
void PaymentsWindow::refresh_checkout_view(const std::optional<std::set<QString>>& keep_checked)
{
    if (!checkout_tree)
        return;
    std::set<QString> keep;
    if (keep_checked) {
        keep = *keep_checked;
    } else {
        // The ticks have to be read before the rebuild below, which receives them as the ones to
        // restore.
        const QStringList checked = checkout_tree->checked_item_ids();
        keep.insert(checked.begin(), checked.end());
    }
    const nlohmann::json document = read_settlement_state();
    std::vector<nlohmann::json> settlements = payments::settlements_of(document);
    const auto& items = checkout_payment_items(true, &document);
    checkout_tree->rebuild(m_book.rows, items, qt_ids(payments::paid_item_ids(settlements)), keep,
                           qt_dates(payments::paid_item_dates(settlements)));
    // The rebuilt tree needs the search text and filter chips applied again, and the figures
    // follow the new items.
    apply_filters();
    schedule_checkout_summary_update();
}

// Returns copies of the ticked items that are still unpaid, in the order of the item list and not
// in the order the tree reports them. Ids the cache does not know are left out silently.
std::vector<payments::CheckoutItem> PaymentsWindow::selected_checkout_items()
{
    checkout_payment_items();
    const std::set<QString> paid = checkout_tree->paid_item_ids();
    std::vector<std::pair<std::size_t, const payments::CheckoutItem*>> chosen;
    for (const QString& id : checkout_tree->checked_item_ids()) {
        if (paid.count(id) > 0)
            continue;
        const auto found = _checkout_payment_items_by_id.find(id.toStdString());
        if (found != _checkout_payment_items_by_id.end())
            chosen.emplace_back(_checkout_payment_item_order[found->first], found->second);
    }
    // Ordering by position alone is enough, as each id has its own. Ticked items at positions 5, 0
    // and 2 come out as 0, 2, 5.
    std::sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<payments::CheckoutItem> items;
    items.reserve(chosen.size());
    for (const auto& [position, item] : chosen)
        items.push_back(*item);
    return items;
}

// Unlike selected_checkout_items this keeps the paid items too, each with the settlement that
// covers it. Paid is judged from a fresh reading of the file and not from the tree's marks.
std::vector<PaymentsWindow::CheckoutReportRow> PaymentsWindow::selected_checkout_report_rows()
{
    checkout_payment_items();
    const std::vector<nlohmann::json> settlements = read_settlements();
    const auto covering = payments::paid_settlements_by_item(settlements);
    std::vector<std::pair<std::size_t, const payments::CheckoutItem*>> chosen;
    for (const QString& id : checkout_tree->checked_item_ids()) {
        const auto found = _checkout_payment_items_by_id.find(id.toStdString());
        if (found != _checkout_payment_items_by_id.end())
            chosen.emplace_back(_checkout_payment_item_order[found->first], found->second);
    }
    std::sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CheckoutReportRow> rows;
    rows.reserve(chosen.size());
    for (const auto& [position, item] : chosen) {
        const auto paid = covering.find(item->id);
        // Item and settlement are copied into the row, so the result does not depend on the cache
        // or on the local settlement list.
        rows.push_back({*item, paid != covering.end(),
                        paid != covering.end() ? *paid->second : nlohmann::json::object()});
    }
    return rows;
}

// Gives one selection in two forms, with entry i of the first list being the item of entry i in
// the second. Both come from a single call, so they cannot differ.
std::pair<std::vector<payments::CheckoutItem>, std::vector<PaymentsWindow::CheckoutReportRow>>
PaymentsWindow::selected_checkout_display_items()
{
    auto rows = selected_checkout_report_rows();
    std::vector<payments::CheckoutItem> items;
    items.reserve(rows.size());
    for (const auto& row : rows)
        items.push_back(row.item);
    return {std::move(items), std::move(rows)};
}

void PaymentsWindow::show_checkout_item_context_menu(const QPoint& position)
{
    const QTreeWidgetItem* node = checkout_tree->itemAt(position);
    // Only payment items carry a note; empty space and the tree's other nodes open no menu.
    if (!node ||
        node->data(0, checkout::PaymentCheckoutTree::ROLE_KIND).toString() != QStringLiteral("payment_item"))
        return;
    checkout_payment_items();
    const std::string id =
        node->data(0, checkout::PaymentCheckoutTree::ROLE_ITEM_ID).toString().toStdString();
    const auto found = _checkout_payment_items_by_id.find(id);
    if (found == _checkout_payment_items_by_id.end())
        return;
    // A copy, because the menu runs the event loop and a refresh there would replace the cache
    // that the pointer leads into.
    const payments::CheckoutItem item = *found->second;
    QMenu menu(this);
    QAction* write = menu.addAction(QStringLiteral("Megjegyzés írása a tételhez…"));
    QAction* remove = nullptr;
    if (!common::trim(item.item_note).empty())
        remove = menu.addAction(QStringLiteral("Tételmegjegyzés törlése"));
    // For a scrolling widget the requested position is relative to the viewport, so it is mapped
    // from there and not from the tree itself.
    const QAction* chosen = menu.exec(checkout_tree->viewport()->mapToGlobal(position));
    // Dismissing the menu gives null, and the delete action is null too when the item has no note.
    // The check for a chosen action keeps those two nulls from matching and clearing a note nobody
    // asked to clear.
    if (chosen == write)
        edit_checkout_item_note(item);
    else if (chosen && chosen == remove)
        save_checkout_item_note(item.id, {});
}

// The item is used again after the input dialog has run the event loop, so the caller must pass
// one that does not live in the cache; the context menu passes its copy.
void PaymentsWindow::edit_checkout_item_note(const payments::CheckoutItem& item)
{
    const auto text = m_prompter->text_input(this, QStringLiteral("Tétel megjegyzése"),
                                             q(item.rider + " / " + item.horse + " / " + item.label + ":"),
                                             q(item.item_note));
    // Cancelling gives no value and leaves the note alone, while confirming an empty field saves
    // an empty note.
    if (text)
        save_checkout_item_note(item.id, text->toStdString());
}

// Answers whether the note was written. A failed write shows its reason in the status line and
// leaves the view as it was; after a good one the view is rebuilt from the file, ticks kept.
bool PaymentsWindow::save_checkout_item_note(const std::string& item_id, const std::string& note)
{
    try {
        payments::save_item_note(settlements_state_file(), item_id, note, m_book.collect_item_transfers());
    } catch (const std::exception& error) {
        set_status(QStringLiteral("A megjegyzés nem menthető: %1").arg(q(error.what())));
        return false;
    }
    refresh_checkout_view();
    return true;
}

void PaymentsWindow::change_checkout_box_fee(int row_index)
{
    const auto options = settlement_box_fee_options();
    // With fewer than two options there is nothing to switch to.
    if (options.size() < 2 || row_index < 0 || row_index >= static_cast<int>(m_book.rows.size()))
        return;
    const payments::PaymentRow& asked = m_book.rows[static_cast<std::size_t>(row_index)];
    // The question runs the event loop, where a synchronisation may add rows and move the list: the row
    // is known by its key until the answer, and the question is dropped when the row is gone.
    const std::string key = payments::row_key(asked);
    // The title is put together before the question for the same reason as the key: the reference
    // to the row may no longer be valid afterwards.
    const std::string title = asked.rider_name + " / " + asked.horse_name + " boxdíja:";
    QStringList labels;
    int current = 0;
    // The match points into the options list, so the loop finds its index by comparing addresses.
    // When no option matches the row's fee, the first one is preselected.
    const auto* matching = payments::matching_box_fee_option(options, asked.stable_fee);
    for (std::size_t i = 0; i < options.size(); ++i) {
        labels.append(q(options[i].label + " — " + vyx::billing::money(options[i].gross) + " Ft"));
        if (&options[i] == matching)
            current = static_cast<int>(i);
    }
    const auto chosen =
        m_prompter->item_input(this, QStringLiteral("Boxdíj cseréje"), q(title), labels, current, false);
    if (!chosen)
        return;
    const auto index = labels.indexOf(*chosen);
    if (index < 0)
        return;
    const auto found =
        std::find_if(m_book.rows.begin(), m_book.rows.end(),
                     [&key](const payments::PaymentRow& row) { return payments::row_key(row) == key; });
    if (found == m_book.rows.end())
        return;
    // The options were fetched before the question and are not fetched again, so the amount set
    // belongs to the label the operator saw.
    set_charge_box_fee(*found, options[static_cast<std::size_t>(index)].net);
}

void PaymentsWindow::sync_payment_filter_buttons()
{
    // The "all" chip stands for an empty filter set: with one key in the set that key's chip is on
    // and "all" is off. The signals are blocked so that setting a chip does not count as the
    // operator toggling it.
    for (const auto& [chip_key, chip] : filter_buttons) {
        const QSignalBlocker blocker(chip);
        chip->setChecked(chip_key == QStringLiteral("all") ? payment_filters.empty()
                                                           : payment_filters.count(chip_key) > 0);
    }
}

// The index is ignored; the combo's current data decides, and only the value "all" allows paid
// items to be ticked.
void PaymentsWindow::change_selection_scope(int /*index*/)
{
    checkout_tree->set_paid_selection_enabled(selection_scope_combo->currentData().toString() ==
                                              QStringLiteral("all"));
    sync_select_all_visible_checkbox();
}

// The two directions differ: ticking takes only the items visible under the current filter, while
// unticking clears every tick, hidden items included.
void PaymentsWindow::toggle_all_visible_checkout_items(bool checked)
{
    if (checked)
        checkout_tree->set_visible_items_checked(true);
    else
        checkout_tree->clear_all_items_checked();
    // The box is set from the real selection again, so it falls back to unticked when no item
    // could be ticked.
    sync_select_all_visible_checkbox();
}

void PaymentsWindow::sync_select_all_visible_checkbox()
{
    if (!select_all_visible_checkbox || !checkout_tree)
        return;
    const QSignalBlocker blocker(select_all_visible_checkbox);
    // Ticked means that at least one item is selected, not that all visible ones are. With 1 of 20
    // selected it shows as ticked, and the next click clears the selection.
    select_all_visible_checkbox->setChecked(!checkout_tree->checked_item_ids().isEmpty());
}

void PaymentsWindow::clear_checkout_selection()
{
    const auto& items = checkout_payment_items();
    const std::vector<nlohmann::json> settlements = read_settlements();
    // The empty set restores no ticks. The cached items are enough here, since neither rows nor
    // notes change.
    checkout_tree->rebuild(m_book.rows, items, qt_ids(payments::paid_item_ids(settlements)), {},
                           qt_dates(payments::paid_item_dates(settlements)));
    // The remembered ids are forgotten as well; otherwise ticking a category box later would bring
    // back part of the cleared selection.
    _category_removed_selection[COST].clear();
    _category_removed_selection[PRIZE].clear();
    for (QCheckBox* box : {remove_cost_selection_checkbox, remove_prize_selection_checkbox}) {
        const QSignalBlocker blocker(box);
        box->setChecked(true);
    }
    apply_filters();
    schedule_checkout_summary_update();
}

void PaymentsWindow::restore_category_selection(const QString& category)
{
    auto& removed = _category_removed_selection[category];
    // The ids are copied out because the memory is emptied before the ticks return. The category's
    // box is already ticked at this point, so keep_removed_categories_out leaves the returning
    // items alone.
    QStringList ids(removed.begin(), removed.end());
    removed.clear();
    checkout_tree->set_items_checked(ids, true);
}

// Unticks the unpaid items of each category whose box is off and remembers their ids. With costs
// off, ticking a cost A and a prize B leaves B ticked and puts A in the cost memory; ticking the
// cost box again brings A back.
void PaymentsWindow::keep_removed_categories_out()
{
    // An unticked box takes its category out even before anything of it was ever taken out.
    if (!checkout_tree)
        return;
    const std::pair<QCheckBox*, QString> boxes[] = {{remove_cost_selection_checkbox, COST},
                                                    {remove_prize_selection_checkbox, PRIZE}};
    const std::set<QString> paid = checkout_tree->paid_item_ids();
    QStringList take;
    for (const auto& [box, category] : boxes) {
        if (!box || box->isChecked())
            continue;
        for (const QString& id : checkout_tree->checked_item_ids()) {
            const auto found = _checkout_payment_items_by_id.find(id.toStdString());
            // Paid items stay ticked whatever their category, and an id missing from the cache is
            // passed over because its category cannot be told.
            if (paid.count(id) > 0 || found == _checkout_payment_items_by_id.end() ||
                !in_category(*found->second, category))
                continue;
            _category_removed_selection[category].insert(id);
            take.append(id);
        }
    }
    // The ids are collected first and unticked in one call, so the selection does not change while
    // it is being walked. A repeated run finds none of them ticked and ends here without another
    // change.
    if (!take.isEmpty())
        checkout_tree->set_items_checked(take, false);
}

// The flag reads against the method's name: a ticked box puts the costs back, and an unticked one
// takes them out. The prize method below mirrors this.
void PaymentsWindow::remove_selected_costs(bool checked)
{
    if (checked)
        restore_category_selection(COST);
    else
        keep_removed_categories_out();
    sync_select_all_visible_checkbox();
    schedule_checkout_summary_update();
}

void PaymentsWindow::remove_selected_prizes(bool checked)
{
    if (checked)
        restore_category_selection(PRIZE);
    else
        keep_removed_categories_out();
    sync_select_all_visible_checkbox();
    schedule_checkout_summary_update();
}

void PaymentsWindow::update_selection_history_buttons(bool can_undo, bool can_redo)
{
    undo_selection_button->setEnabled(can_undo);
    redo_selection_button->setEnabled(can_redo);
}

std::vector<payments::TransferTarget>
PaymentsWindow::payment_transfer_targets(const std::set<std::string>& excluded_keys) const
{
    return payments::payment_transfer_targets(m_book.rows, excluded_keys);
}

// Gives the key of the row that receives an item, or an empty string for an index outside the
// list. For the kind "rider" the row is the one rider_extra_target picks from the given row; for
// other kinds it is the given row itself.
std::string PaymentsWindow::resolve_payment_transfer_target(int row_index, const std::string& kind)
{
    if (row_index < 0 || row_index >= static_cast<int>(m_book.rows.size()))
        return {};
    auto index = static_cast<std::size_t>(row_index);
    if (kind == "rider")
        index = payments::rider_extra_target(m_book.rows, index);
    return payments::row_key(m_book.rows[index]);
}

void PaymentsWindow::transfer_checkout_items()
{
    std::vector<payments::CheckoutItem> items = selected_checkout_items();
    // A mixed selection is allowed: items of a kind that cannot move are dropped, and the rest go
    // on.
    std::erase_if(items, [](const auto& item) { return !payments::is_transferable_kind(item.kind); });
    const QString title = QStringLiteral("Tétel áthelyezése");
    if (items.empty()) {
        m_prompter->information(this, title,
                                QStringLiteral("A kijelölés nem tartalmaz áthelyezhető tételt."));
        return;
    }
    // The rows the items come from are excluded as targets. With items from two rows, neither of
    // the two is offered for any of them.
    std::set<std::string> sources;
    for (const auto& item : items)
        sources.insert(item.source_key);
    auto targets = payment_transfer_targets(sources);
    if (targets.empty()) {
        m_prompter->information(this, title, QStringLiteral("Nincs másik választható cél."));
        return;
    }
    std::vector<std::pair<std::string, payments::TransferTarget>> sorted;
    // The label can be folded beside the move because std::move is only a cast; the target is
    // emptied later, when the pair is constructed.
    for (auto& target : targets)
        sorted.emplace_back(common::fold_text(target.label), std::move(target));
    // Stable, so targets whose folded labels are equal keep the order of the list.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The picker runs the event loop, where a synchronisation or a download may change the list: a
    // target is known by its row's key until the answer.
    checkout::TransferTargets offered;
    for (const auto& [key, target] : sorted)
        offered.emplace_back(q(target.label),
                             QVariantList{q(payments::row_key(m_book.rows[target.row])), q(target.kind)});
    const auto choice = checkout::choose_transfer_target(
        this, offered, QStringLiteral("%1 kijelölt tétel célja:").arg(items.size()), m_deps.dialog_runner);
    if (!choice.target || !choice.label)
        return;
    const QVariantList pair = choice.target->toList();
    if (pair.size() != 2)
        return;
    const std::string target_key = pair[0].toString().toStdString();
    const auto target_row =
        std::find_if(m_book.rows.begin(), m_book.rows.end(),
                     [&target_key](const auto& row) { return payments::row_key(row) == target_key; });
    if (target_row == m_book.rows.end())
        return;
    // The index is worked out only now, from the rows as they stand after the dialog.
    const int row = static_cast<int>(target_row - m_book.rows.begin());
    const std::string kind = pair[1].toString().toStdString();
    int moved = 0;
    for (const auto& item : items) {
        const std::string key = resolve_payment_transfer_target(row, kind);
        // Both flags are false here, and the table, the saving and the signal follow once after
        // the loop; the single drop passes true for both. Only accepted transfers are counted, so
        // 5 items with 2 refused are reported as 3.
        if (!key.empty() && m_book.apply_item_transfer(item.id, key, false, false, item))
            ++moved;
    }
    populate_table();
    m_book.save_payment_state();
    emit payment_rows_refreshed(m_book.rows);
    if (event_id)
        QTimer::singleShot(0, this, [this] { start_network_sync(); });
    set_status(QStringLiteral("%1 tétel áthelyezve: %2").arg(moved).arg(*choice.label));
}

// Moves one item straight away, without a question. False means that nothing was moved: the item
// is unknown or not transferable, the row index is out of range, or the book refused.
bool PaymentsWindow::move_checkout_item_by_drop(const QString& item_id, int row_index,
                                                const QString& target_kind)
{
    checkout_payment_items();
    const auto found = _checkout_payment_items_by_id.find(item_id.toStdString());
    if (found == _checkout_payment_items_by_id.end() || !payments::is_transferable_kind(found->second->kind))
        return false;
    // Copied because the transfer below may lead to a rebuild of the cache while the item is still
    // in use.
    const payments::CheckoutItem item = *found->second;
    const std::string key = resolve_payment_transfer_target(row_index, target_kind.toStdString());
    if (key.empty())
        return false;
    if (!m_book.apply_item_transfer(item.id, key, true, true, item))
        return false;
    // The target is looked up by key and not by the old index, as the transfer may have changed
    // the rows.
    for (const auto& row : m_book.rows)
        if (payments::row_key(row) == key) {
            QStringList parts;
            // Blank names are left out together with their separator: a row with a rider but no
            // horse shows the rider's name alone.
            for (const auto& part : {common::trim(row.rider_name), common::trim(row.horse_name)})
                if (!part.empty())
                    parts.append(q(part));
            set_status(QStringLiteral("Tétel áthelyezve: %1").arg(parts.join(QStringLiteral(" / "))));
            break;
        }
    return true;
}

} // namespace vyx::gui::payments_window
