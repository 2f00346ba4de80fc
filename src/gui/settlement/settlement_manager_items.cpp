// The item table of the desk: one row per payment item with its payment state and holder, the
// filters and ticks, and the form filled for a new or a saved settlement.
#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>

#include "app/settings_store.h"
#include "billing/billing_companies.h"
#include "common/text.h"
#include "gui/settlement/settlement_item_roles.h"
#include "gui/settlement/settlement_items_table.h"
#include "gui/settlement/settlement_manager_dialog.h"
#include "gui/settlement/settlement_money.h"
#include "gui/settlement/settlement_sort_item.h"
#include "payments/checkout_rules.h"

namespace vyx::gui::settlement
{
namespace
{

using vyx::billing::PaymentItem;

// Follows the name in rider and horse cells that have notes; apply_row_check_style appends the
// same mark to changed amounts and moved horses.
const QString NOTE_MARK = QStringLiteral("  ✎");

QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

// Reads a field as text whatever its JSON type. A missing or null field gives an empty string, a
// string comes back as it is, and other values are written out as JSON, so the number 42 gives
// "42".
std::string record_text(const common::Json& record, const char* key)
{
    const auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// True for a real JSON true alone; a missing field, the number 1 and the text "true" all count as
// false.
bool record_flag(const common::Json& record, const char* key)
{
    const auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

// The payment state cell: its own ground and ink by the state (2 paid, 1 partly, 0 not), or the tick's
// ground with white ink, so that the state reads on either.
void paint_state_cell(QTableWidgetItem* state, bool ticked)
{
    // The sort value doubles as the stored state, so it must be set on the cell before this is
    // called. Ticking and unticking a row can then repaint the cell without looking the payment up
    // again.
    const int paid = state->data(SettlementSortItem::SORT_ROLE).toInt();
    if (ticked) {
        state->setForeground(QColor(QStringLiteral("#ffffff")));
        state->setData(Qt::BackgroundRole, QColor(QStringLiteral("#0b5276")));
        return;
    }
    state->setForeground(QColor(paid == 2 ? "#ffffff" : paid == 1 ? "#111827" : "#334155"));
    state->setData(Qt::BackgroundRole, QColor(paid == 2 ? "#138a62" : paid == 1 ? "#f59e0b" : "#ffffff"));
}

// An unknown kind falls back to its own key, so the row still shows and can be searched by
// something.
std::string kind_name(const std::string& kind)
{
    for (const auto& [key, name] : vyx::billing::KIND_NAMES) {
        if (key == kind)
            return name;
    }
    return kind;
}

// Who a rider and a horse are for the note marks.
std::string person_key(const std::string& name)
{
    // Trimming and folding let spellings that differ in that respect alone share one key, so their
    // notes gather under one rider.
    return common::fold_text(common::trim(name));
}

// The flags leave out editing, so a double click cannot change a text. The caller puts the item
// into the table with setItem, which then owns it.
SettlementSortItem* cell(const QString& text)
{
    auto* item = new SettlementSortItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// Restores the table's signals, repaints and sorting however the filling ends.
class FillGuard
{
public:
    // The sort state is read in the initializer list, before sorting goes off in the body. Sorting
    // must be off while rows are filled, or setting a cell in the sorted column could move the row
    // and the next cells would land in another one.
    FillGuard(SettlementItemsTable* table, bool& loading)
        : m_table(table), m_loading(loading), m_sorting(table->isSortingEnabled()),
          m_column(table->horizontalHeader()->sortIndicatorSection()),
          m_order(table->horizontalHeader()->sortIndicatorOrder()), m_signals(table->blockSignals(true))
    {
        m_loading = true;
        m_table->setUpdatesEnabled(false);
        m_table->setSortingEnabled(false);
    }
    // The final sort runs while signals and repaints are still held back, so no handler sees the
    // rows on their way. The table is painted once, after everything is back in place.
    ~FillGuard()
    {
        m_loading = false;
        m_table->setSortingEnabled(m_sorting);
        // A negative column means that no sort column was chosen, and the rows then stay in
        // filling order.
        if (m_sorting && m_column >= 0)
            m_table->sortItems(m_column, m_order);
        m_table->blockSignals(m_signals);
        m_table->setUpdatesEnabled(true);
        m_table->viewport()->update();
    }
    FillGuard(const FillGuard&) = delete;
    FillGuard& operator=(const FillGuard&) = delete;

private:
    SettlementItemsTable* m_table;
    // A reference to the dialog's own flag, so item_changed sees it for as long as the guard
    // lives.
    bool& m_loading;
    bool m_sorting;
    int m_column;
    Qt::SortOrder m_order;
    bool m_signals;
};

} // namespace

// Builds the text on who holds an item; null means that no settlement does. An invoice number
// outranks the paid flag, and a record with neither is shown as held by another settlement. With
// invoice number 12 and a blank name the result is "Számlázva: Névtelen (12)".
QString SettlementManagerDialog::item_assignment_label(const common::Json* settlement)
{
    if (!settlement)
        return QStringLiteral("Szabad");
    std::string name = common::trim(record_text(*settlement, "billing_name"));
    if (name.empty())
        name = "Névtelen";
    if (const std::string invoice = record_text(*settlement, "invoice_number"); !invoice.empty())
        return qt("Számlázva: " + name + " (" + invoice + ")");
    if (record_flag(*settlement, "paid"))
        return qt("Fizetve: " + name);
    return qt("Másik elszámolásban: " + name);
}

// The widgets and the filter timer must exist by now, so build_ui calls this after both panes are
// built. The initial state of the selection filter button is set before that and does not reach
// toggle_selection_filter.
void SettlementManagerDialog::connect_item_table()
{
    // Typing goes through this timer, which build_table_panel restarts on each change of the
    // search text; the kind filter below acts at once.
    connect(item_filter_timer, &QTimer::timeout, this, [this] { apply_item_filter(); });
    connect(kind_filter, &QComboBox::currentIndexChanged, this, [this] { apply_item_filter(); });
    connect(check_visible_button, &QPushButton::clicked, this, [this] { check_visible_items(); });
    connect(clear_button, &QPushButton::clicked, this, [this] { clear_item_checks(); });
    connect(selection_filter_button, &QToolButton::toggled, this,
            [this](bool enabled) { toggle_selection_filter(enabled); });
    connect(item_table, &QTableWidget::itemChanged, this,
            [this](QTableWidgetItem* item) { item_changed(item); });
    connect(item_table, &QTableWidget::itemClicked, this,
            [this](QTableWidgetItem* cell) { item_clicked(cell); });
    connect(item_table, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { show_item_context_menu(position); });
    connect(settlement_list, &QListWidget::currentRowChanged, this,
            [this](int row) { load_selected_settlement(row); });
}

// Refills the whole table from items, ticking the given ids. It first collects who holds what,
// then chooses the rows, fills them under a FillGuard, and at the end filters and totals the
// result. The maps and the row list hold pointers into settlements and items, so neither may
// change until the filling is done.
void SettlementManagerDialog::populate_items(const std::set<std::string>& checked_ids)
{
    // Two views of the holders are needed: held decides whether a row can be ticked and what its
    // status says, while last_holder supplies the issuing company and the settling date.
    const std::map<std::string, const common::Json*> held = assigned_settlements(current_id);
    // Later records overwrite earlier ones, so an item listed in two settlements ends up with the
    // one further back in the list. The settlement being edited is included here.
    std::map<std::string, const common::Json*> last_holder;
    for (const common::Json& record : settlements) {
        if (const auto ids = record.find("item_ids"); ids != record.end() && ids->is_array()) {
            for (const common::Json& id : *ids)
                last_holder[id.is_string() ? id.get<std::string>() : id.dump()] = &record;
        }
    }

    std::vector<const PaymentItem*> visible;
    for (const PaymentItem& item : items) {
        // A set visible_item_ids decides alone, even when it is empty, in which case no row is
        // shown. Without it, the selection filter narrows the list to the initial source keys, or
        // lets every item through when it is off.
        if (visible_item_ids ? visible_item_ids->contains(item.id)
                             : !selection_filter_enabled || initial_source_keys.contains(item.source_key))
            visible.push_back(&item);
    }

    const bool two_companies = m_deps.billing && vyx::billing::enabled(*m_deps.billing);
    // Holding the shared pointer keeps the profiles alive through the whole loop; it stays null
    // with the two-company mode off.
    std::shared_ptr<const vyx::billing::CompanyProfiles> profiles;
    if (two_companies)
        profiles = vyx::billing::profiles(*m_deps.billing);

    {
        FillGuard guard(item_table, loading);
        // The set is rebuilt from the listed rows, so an id that is not shown now, or that another
        // settlement holds, drops out of it.
        _checked_item_ids.clear();
        for (const PaymentItem* item : visible) {
            if (checked_ids.contains(item->id) && !held.contains(item->id))
                _checked_item_ids.insert(item->id);
        }

        // Note marks of every item, not only the listed ones, in one pass.
        std::map<std::string, QStringList> rider_notes;
        // Keyed by rider and horse together, so two riders whose horses share a name do not see
        // each other's notes.
        std::map<std::pair<std::string, std::string>, QStringList> horse_notes;
        for (const PaymentItem& item : items) {
            const auto note = store.item_notes.find(item.id);
            // A note of blanks counts as no note, here and in the item tooltip below, so mark and
            // tooltip agree.
            if (note == store.item_notes.end() || common::trim(note->second).empty())
                continue;
            rider_notes[person_key(item.rider)] << qt(item.horse + " – " + item.label + ": " + note->second);
            horse_notes[{person_key(item.rider), person_key(item.horse)}]
                << qt(item.label + ": " + note->second);
        }
        const bool box_variants = box_fee_options.size() >= 2;

        item_table->clearContents();
        item_table->setRowCount(static_cast<int>(visible.size()));
        for (int row = 0; row < static_cast<int>(visible.size()); ++row) {
            const PaymentItem& item = *visible[static_cast<std::size_t>(row)];
            // A row can lack a charge, so charge may be null and each use below checks for that
            // first.
            const auto charge_it = payment_status_by_source.find(item.source_key);
            const payments::PaymentRow* charge =
                charge_it != payment_status_by_source.end() ? charge_it->second : nullptr;
            const auto holder = held.find(item.id);
            const common::Json* holding = holder != held.end() ? holder->second : nullptr;
            const auto last = last_holder.find(item.id);
            const common::Json* last_record = last != last_holder.end() ? last->second : nullptr;

            auto* tick = cell({});
            // An item held elsewhere keeps its box but cannot be ticked by the user.
            // check_visible_items tests this same flag to pass over such rows.
            tick->setFlags(holding ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
                                   : Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            const bool ticked = checked_ids.contains(item.id);
            tick->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
            tick->setData(ID_ROLE, qt(item.id));
            tick->setData(SettlementSortItem::SORT_ROLE, ticked ? 1 : 0);
            item_table->setItem(row, 0, tick);

            // Fully paid wins over partly paid, so a charge with both flags set shows as paid.
            const bool paid = charge && charge->paid;
            const bool partly = charge && !charge->paid && charge->partially_paid;
            auto* state = cell(paid     ? QStringLiteral("Fizetve")
                               : partly ? QStringLiteral("Részben")
                                        : QStringLiteral("Nincs"));
            state->setTextAlignment(Qt::AlignCenter);
            // Sorting follows this number and not the words: unpaid, partly paid, paid.
            // paint_state_cell reads it too, hence the order of the calls.
            state->setData(SettlementSortItem::SORT_ROLE, paid ? 2 : partly ? 1 : 0);
            QFont bold = state->font();
            bold.setBold(paid || partly);
            state->setFont(bold);
            paint_state_cell(state, false);
            item_table->setItem(row, 1, state);

            // Names and notes come from other desks and the web: plain text in cells and tooltips.
            const auto riders = rider_notes.find(person_key(item.rider));
            // The conversion of the tooltip matters because Qt guesses whether a tooltip is rich
            // text, and a note containing tags would otherwise be rendered as markup.
            auto* rider = cell(qt(item.rider) + (riders != rider_notes.end() ? NOTE_MARK : QString()));
            if (riders != rider_notes.end())
                rider->setToolTip(
                    Qt::convertFromPlainText(QStringLiteral("A lovashoz tartozó megjegyzések:\n") +
                                             riders->second.join(QLatin1Char('\n'))));
            const std::string kind_text = kind_name(item.kind);
            // The rider cell carries the hidden data of the row. apply_item_filter reads the kind
            // and the search text from here, in column 2.
            rider->setData(ROW_KEY_ROLE, qt(item.source_key));
            rider->setData(KIND_ROLE, qt(item.kind));
            rider->setData(SEARCH_ROLE, qt(common::to_lower(item.rider + " " + item.horse + " " + kind_text +
                                                            " " + item.label)));
            rider->setData(KIND_NAME_ROLE, qt(kind_text));
            item_table->setItem(row, 2, rider);

            const auto horses = horse_notes.find({person_key(item.rider), person_key(item.horse)});
            auto* horse = cell(qt(item.horse) + (horses != horse_notes.end() ? NOTE_MARK : QString()));
            if (horses != horse_notes.end())
                horse->setToolTip(Qt::convertFromPlainText(QStringLiteral("A lóhoz tartozó megjegyzések:\n") +
                                                           horses->second.join(QLatin1Char('\n'))));
            horse->setData(TRANSFERRED_ROLE, item.transferred);
            horse->setData(ORIGINAL_HORSE_ROLE, qt(item.original_horse));
            item_table->setItem(row, 3, horse);

            item_table->setItem(row, 4, cell(qt(kind_text)));

            auto* label = cell(qt(item.label));
            const auto note = store.item_notes.find(item.id);
            QString label_tip;
            if (note != store.item_notes.end() && !common::trim(note->second).empty())
                label_tip = QStringLiteral("Tételmegjegyzés:\n") + qt(note->second);
            // The shown text is formatted money, so the plain amount goes into the sort role;
            // otherwise the column would sort by characters.
            auto* amount = cell(qt(signed_money(item.amount)));
            amount->setData(SettlementSortItem::SORT_ROLE, item.amount);
            amount->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // With fewer than two box fees there is nothing to swap, so the hint is left out. When
            // the item has a note as well, the hint comes first and the note follows after a blank
            // line.
            if (item.kind == "box" && box_variants) {
                const QString hint = QStringLiteral("Kattints a boxdíj cseréjéhez.");
                label_tip = label_tip.isEmpty() ? hint : hint + QStringLiteral("\n\n") + label_tip;
                amount->setToolTip(hint);
            }
            if (!label_tip.isEmpty())
                label->setToolTip(Qt::convertFromPlainText(label_tip));
            item_table->setItem(row, 5, label);
            const bool facility_override =
                item.kind == "facility" && charge && charge->facility_days_override;
            amount->setData(FACILITY_OVERRIDE_ROLE, facility_override);
            item_table->setItem(row, 6, amount);

            QString status = item_assignment_label(holding);
            // A settlement that names its issuer settles the question, whatever the present setup
            // says. Otherwise, with two companies in use, the company follows from the role of the
            // item.
            if (last_record && last_record->contains("issuer_company") &&
                (*last_record)["issuer_company"].is_object()) {
                status += QStringLiteral(" · ") + qt(vyx::billing::issuer_label(*last_record));
            } else if (two_companies) {
                const std::string role = vyx::billing::item_role(*m_deps.billing, item);
                std::string company;
                if (profiles) {
                    for (const auto& [key, profile] : *profiles) {
                        if (key == role)
                            company = common::trim(profile.name);
                    }
                }
                // Without a usable profile name the general title of the role stands in for the
                // company.
                if (company.empty()) {
                    for (const auto& [key, title] : vyx::billing::ROLES) {
                        if (key == role)
                            company = title;
                    }
                }
                status += QStringLiteral(" · ") + qt(company);
            }
            item_table->setItem(row, 7, cell(status));

            const std::string method = charge ? common::trim(charge->payment_method) : std::string();
            item_table->setItem(row, 8, cell(method.empty() ? QStringLiteral("-") : qt(method)));

            std::string settled;
            if (last_record)
                settled = record_flag(*last_record, "paid") ? record_text(*last_record, "saved_at")
                                                            : record_text(*last_record, "paid_at");
            // paid is true only with a charge present, so the pointer can be used here without
            // another check.
            if (settled.empty() && paid)
                settled = charge->paid_at;
            auto* when = cell(qt(payments::payment_date_display(settled)));
            when->setTextAlignment(Qt::AlignCenter);
            // Sorting uses the stored text of the time, not the form shown in the cell.
            when->setData(SettlementSortItem::SORT_ROLE, qt(settled));
            item_table->setItem(row, 9, when);
        }
        // Rows with a tick, a moved horse or a changed facility fee need more than the plain look
        // they were given above. This must run before the guard ends, after all cells exist and
        // while updates are still held back.
        for (int row = 0; row < item_table->rowCount(); ++row) {
            const QTableWidgetItem* tick = item_table->item(row, 0);
            const bool selected = _checked_item_ids.contains(tick->data(ID_ROLE).toString().toStdString());
            if (selected || item_table->item(row, 3)->data(TRANSFERRED_ROLE).toBool() ||
                item_table->item(row, 6)->data(FACILITY_OVERRIDE_ROLE).toBool())
                apply_row_check_style(row);
        }
        item_table->fit_columns();
    }
    // The filter hides rows by position, so it comes after the guard has put the rows into their
    // sorted order.
    apply_item_filter();
    update_totals();
}

// Brings the look of one row in line with its tick. The ticked ground goes on first and the marks
// for changed amounts and moved horses after it, so those two cells keep their amber in either
// state, lighter when ticked.
void SettlementManagerDialog::apply_row_check_style(int row)
{
    QTableWidgetItem* tick = item_table->item(row, 0);
    if (!tick)
        return;
    // Each setData below can raise itemChanged and lead back here through item_changed. The flag
    // stops that, and the old value is put back because populate_items calls this with loading
    // already set.
    const bool was_loading = loading;
    loading = true;
    const bool ticked = tick->checkState() == Qt::Checked;
    for (int column = 0; column < ITEM_COLUMNS; ++column) {
        QTableWidgetItem* cell_item = item_table->item(row, column);
        if (!cell_item || column == 1)
            continue;
        // An empty value removes the cell's own ground, so the alternating row colours show again
        // after unticking.
        cell_item->setData(Qt::BackgroundRole, ticked ? QVariant(QColor("#0b5276")) : QVariant());
    }
    if (QTableWidgetItem* state = item_table->item(row, 1))
        paint_state_cell(state, ticked);
    const auto mark = [ticked](QTableWidgetItem* target, const QString& tooltip) {
        target->setData(Qt::BackgroundRole, QColor(ticked ? "#8a6816" : "#493b18"));
        QFont font = target->font();
        font.setBold(true);
        target->setFont(font);
        // The cell may already carry the mark from a note or an earlier call, so it is added just
        // once however often the row is styled.
        if (!target->text().endsWith(QStringLiteral("✎")))
            target->setText(target->text() + NOTE_MARK);
        target->setToolTip(tooltip);
    };
    if (QTableWidgetItem* amount = item_table->item(row, 6);
        amount && amount->data(FACILITY_OVERRIDE_ROLE).toBool())
        mark(amount, QStringLiteral("Kézzel módosított létesítményhasználati díj"));
    if (QTableWidgetItem* horse = item_table->item(row, 3); horse && horse->data(TRANSFERRED_ROLE).toBool())
        mark(horse, Qt::convertFromPlainText(QStringLiteral("Áthelyezett tétel. Eredeti ló: ") +
                                             horse->data(ORIGINAL_HORSE_ROLE).toString()));
    loading = was_loading;
}

// Hides the rows that fail the text or the kind filter; ticks stay as they are, also on hidden
// rows.
void SettlementManagerDialog::apply_item_filter()
{
    // Lowered with the same function as the search text of the rows, so plain containment ignores
    // case. An empty needle or an empty kind lets all rows pass.
    const QString needle = qt(common::to_lower(common::trim(search_input->text().toStdString())));
    const QString kind = kind_filter->currentData().toString();
    item_table->setUpdatesEnabled(false);
    for (int row = 0; row < item_table->rowCount(); ++row) {
        const QTableWidgetItem* rider = item_table->item(row, 2);
        const bool text_ok = needle.isEmpty() || rider->data(SEARCH_ROLE).toString().contains(needle);
        const bool kind_ok = kind.isEmpty() || rider->data(KIND_ROLE).toString() == kind;
        item_table->setRowHidden(row, !(text_ok && kind_ok));
    }
    item_table->setUpdatesEnabled(true);
}

// The ticks are read before the refill, because populate_items rebuilds the set. While a loaded
// settlement limits the list through visible_item_ids, the button has no effect on which rows
// appear.
void SettlementManagerDialog::toggle_selection_filter(bool enabled)
{
    selection_filter_enabled = enabled;
    const std::vector<std::string> ids = selected_item_ids();
    populate_items({ids.begin(), ids.end()});
}

// Ticks the rows that pass the filter, can be ticked and are not ticked yet. The others keep their
// state, so filtering and ticking several times in a row adds up.
void SettlementManagerDialog::check_visible_items()
{
    std::vector<int> changed;
    {
        // With the table's signals blocked, item_changed does not run for each row. The set and
        // the look are therefore kept in step by hand, and the totals are worked out once at the
        // end.
        const QSignalBlocker quiet(item_table);
        item_table->setUpdatesEnabled(false);
        for (int row = 0; row < item_table->rowCount(); ++row) {
            QTableWidgetItem* tick = item_table->item(row, 0);
            if (item_table->isRowHidden(row) || !(tick->flags() & Qt::ItemIsUserCheckable) ||
                tick->checkState() == Qt::Checked)
                continue;
            tick->setCheckState(Qt::Checked);
            _checked_item_ids.insert(tick->data(ID_ROLE).toString().toStdString());
            changed.push_back(row);
        }
        for (const int row : changed)
            apply_row_check_style(row);
        item_table->setUpdatesEnabled(true);
    }
    update_totals();
}

// Unlike check_visible_items this also reaches rows hidden by the filter, so no tick is left
// behind out of sight.
void SettlementManagerDialog::clear_item_checks()
{
    std::vector<int> changed;
    {
        const QSignalBlocker quiet(item_table);
        item_table->setUpdatesEnabled(false);
        for (int row = 0; row < item_table->rowCount(); ++row) {
            QTableWidgetItem* tick = item_table->item(row, 0);
            if (tick->checkState() == Qt::Unchecked)
                continue;
            tick->setCheckState(Qt::Unchecked);
            _checked_item_ids.erase(tick->data(ID_ROLE).toString().toStdString());
            changed.push_back(row);
        }
        for (const int row : changed)
            apply_row_check_style(row);
        item_table->setUpdatesEnabled(true);
    }
    update_totals();
}

void SettlementManagerDialog::item_changed(QTableWidgetItem* item)
{
    // Changes made by the filling and by the styling arrive with loading set and are not the
    // user's.
    if (loading || !item)
        return;
    if (item->column() == 0) {
        const std::string id = item->data(ID_ROLE).toString().toStdString();
        if (item->checkState() == Qt::Checked)
            _checked_item_ids.insert(id);
        else
            _checked_item_ids.erase(id);
    }
    apply_row_check_style(item->row());
    update_totals();
}

// The ticks count first. With none set, the highlighted rows stand in for them, so a command works
// on a plain selection too. The highlighted ids pass through a set and come back sorted and
// without duplicates.
std::vector<std::string> SettlementManagerDialog::selected_item_ids() const
{
    if (!_checked_item_ids.empty() || !item_table)
        return {_checked_item_ids.begin(), _checked_item_ids.end()};
    std::set<std::string> highlighted;
    for (const QModelIndex& index : item_table->selectionModel()->selectedRows(0)) {
        if (const QTableWidgetItem* tick = item_table->item(index.row(), 0))
            highlighted.insert(tick->data(ID_ROLE).toString().toStdString());
    }
    return {highlighted.begin(), highlighted.end()};
}

// Puts the form back to an unsaved settlement. current_id and visible_item_ids must be reset
// before populate_items, which uses them to find the holders and to choose the rows.
void SettlementManagerDialog::new_settlement()
{
    current_id.reset();
    _company_batch_ids.clear();
    draft_attached_invoice = common::Json::object();
    _active_partner_id.clear();
    visible_item_ids.reset();
    manual_company_invoice->clear();
    for (const auto& [role, edit] : manual_company_documents)
        edit->clear();
    {
        // The signals are blocked so that dropping the current row does not call back into
        // load_selected_settlement while the form is half reset.
        const QSignalBlocker quiet(settlement_list);
        settlement_list->clearSelection();
        settlement_list->setCurrentRow(-1);
    }
    // Name, address, e-mail and contact start from the last ones in the settings, while the tax
    // number starts empty.
    const auto setting = [this](const char* key) { return m_deps.settings->text(QString::fromLatin1(key)); };
    billing_name->setText(setting("szamlazz_hu/last_billing_name"));
    billing_address->setText(setting("szamlazz_hu/last_billing_address"));
    tax_number->clear();
    billing_email->setText(setting("szamlazz_hu/last_billing_email"));
    send_invoice_email->setChecked(false);
    contact_name->setText(setting("szamlazz_hu/last_contact_name"));
    contact_phone->setText(setting("szamlazz_hu/last_contact_phone"));
    payment_method->setCurrentIndex(0);
    card_payment_status = QStringLiteral("pending");
    card_payment_at.clear();
    card_payment_amount = 0.0;
    card_transaction_id->clear();
    update_card_payment_panel();
    counter_document_type->setCurrentIndex(0);
    counter_document_number->clear();
    note->clear();
    advanced_toggle->setChecked(false);
    // Called directly as well, because setChecked raises no signal when the button is already off.
    set_advanced_fields_visible(false);
    populate_items(unpaid_initial_item_ids());
    update_invoice_actions();
    update_manual_company_document_labels();
}

// Fills the form from a saved settlement. The row is used as an index into settlements, so the
// list must show the records in the same order; -1, for no current row, is ignored.
void SettlementManagerDialog::load_selected_settlement(int row)
{
    if (row < 0 || row >= static_cast<int>(settlements.size()))
        return;
    // A copy, so the values stay valid whatever the calls below do to settlements.
    const common::Json record = settlements[static_cast<std::size_t>(row)];
    current_id = SettlementStore::record_id(record);

    // The first number that is not empty wins, in the order external document, invoice, receipt.
    std::string number = record_text(record, "external_document_number");
    for (const char* key : {"invoice_number", "receipt_number"}) {
        if (number.empty())
            number = record_text(record, key);
    }
    manual_company_invoice->setText(qt(number));
    const std::string role =
        record.contains("issuer_company") ? record_text(record["issuer_company"], "role") : std::string();
    // The number goes to the field of the company that issued the document and the other one is
    // emptied; with no role in the record both are empty.
    for (const auto& [key, edit] : manual_company_documents)
        edit->setText(key.toStdString() == role && !role.empty() ? qt(number) : QString());
    std::string kind = record_text(record, "external_document_type");
    if (kind.empty())
        kind = "invoice";
    // findData gives -1 for an unknown type, which is raised to 0, the first entry.
    const int kind_index = manual_company_document_type->findData(qt(kind));
    manual_company_document_type->setCurrentIndex(std::max(0, kind_index));

    _active_partner_id.clear();
    billing_name->setText(qt(record_text(record, "billing_name")));
    billing_address->setText(qt(record_text(record, "billing_address")));
    tax_number->setText(qt(record_text(record, "tax_number")));
    std::string email = record_text(record, "billing_email");
    if (email.empty())
        email = record_text(record, "invoice_email");
    billing_email->setText(qt(email));
    contact_name->setText(qt(record_text(record, "contact_name")));
    contact_phone->setText(qt(record_text(record, "contact_phone")));
    // The partner lookup comes after the billing fields are filled from the record.
    if (std::optional<InvoicePartner> partner = matching_saved_partner())
        apply_saved_partner(std::move(partner), true);

    send_invoice_email->setChecked(false);
    const QString method = qt(common::trim(record_text(record, "payment_method")));
    // A method that the list does not know is added, so the record keeps its own wording. The
    // index is looked up afterwards because the insertion shifts the entries.
    if (!method.isEmpty() && payment_method->findText(method) < 0)
        payment_method->insertItem(0, method);
    payment_method->setCurrentIndex(method.isEmpty() ? 0 : payment_method->findText(method));

    card_transaction_id->setText(qt(record_text(record, "card_transaction_id")));
    card_payment_status = qt(record_text(record, "card_payment_status"));
    // A record without a card status is told apart by what it does say: paid by "Bankkártya" gives
    // "legacy", and the rest start as "pending".
    if (card_payment_status.isEmpty())
        card_payment_status = record_flag(record, "paid") && method == QStringLiteral("Bankkártya")
                                  ? QStringLiteral("legacy")
                                  : QStringLiteral("pending");
    card_payment_at = qt(record_text(record, "card_payment_at"));
    const auto amount = record.find("card_payment_amount");
    card_payment_amount = amount != record.end() && amount->is_number() ? amount->get<double>() : 0.0;
    update_card_payment_panel();

    counter_document_type->setCurrentIndex(
        std::max(0, counter_document_type->findText(qt(record_text(record, "counter_document_type")))));
    counter_document_number->setText(qt(record_text(record, "counter_document_number")));
    note->setText(qt(record_text(record, "note")));

    // The extra fields open when at least one of the six holds text, so that filled data is not
    // hidden from the user.
    bool advanced = false;
    for (const QLineEdit* edit :
         {tax_number, billing_email, contact_name, contact_phone, counter_document_number, note})
        advanced = advanced || !edit->text().trimmed().isEmpty();
    advanced_toggle->setChecked(advanced);
    set_advanced_fields_visible(advanced);

    std::set<std::string> ids;
    if (const auto item_ids = record.find("item_ids"); item_ids != record.end() && item_ids->is_array()) {
        for (const common::Json& id : *item_ids)
            ids.insert(id.is_string() ? id.get<std::string>() : id.dump());
    }
    // Limits the table to the items of this settlement. A record without item_ids gives an empty
    // set and so an empty table, not the full list.
    visible_item_ids = ids;
    populate_items(ids);
    update_invoice_actions();
}

} // namespace vyx::gui::settlement
