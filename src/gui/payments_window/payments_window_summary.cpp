/*
 * Drives the checkout panel: the list and totals of the selected items, the attached manual
 * invoice, the payment method and the customer display. The checkout tree holds the selection;
 * update_checkout_summary reads it and rebuilds the panel, and removing an item here only unticks
 * it in the tree. An attached invoice is valid only for the item ids stored with it, so
 * checkout_draft and update_checkout_summary drop it when the ids differ. The invoice lookup runs
 * in the background, and its result is stored before the summary is updated. wire_checkout_summary
 * must run after the widgets exist.
 */
#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStringListModel>
#include <QCompleter>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "billing/billing_companies.h"
#include "billing/payment_summary.h"
#include "billing/szamlazz_client.h"
#include "common/text.h"
#include "gui/billing/desktop_billing_settings.h"
#include "gui/checkout/payment_checkout_tree.h"
#include "gui/checkout/payment_customer_display.h"
#include "gui/look/painted_icons.h"
#include "gui/look/prompter.h"
#include "gui/payments_window/payments_window.h"
#include "payments/checkout_summary.h"

namespace vyx::gui::payments_window
{
namespace
{

// Passes the length explicitly because a string_view need not end in a null character.
QString q(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Item rows carry their id under this role; group rows have none, which is how the two are told
// apart.
constexpr int ROLE_SUMMARY_ITEM_ID = Qt::UserRole;
const QString PRIZE_GREEN = QStringLiteral("#66e3a4");
const QString PAID_TEXT = QStringLiteral("  ·  ✓ Fizetve");
const QString PAID_ITEMS_TOOLTIP = QStringLiteral("A kijelölés már fizetett tételt tartalmaz.");
const QString STALE_ATTACHMENT_STATUS =
    QStringLiteral("A számlacsatolás törölve, mert megváltozott a lovas vagy a tételkijelölés.");
constexpr std::string_view AGENT_KEY = "szamlazz_hu/agent_key";
const QString INVOICE_TITLE = QStringLiteral("Számla csatolása");

// The plain settings the panel reads (two-company mode, profiles' names, VAT defaults); no secret is
// needed for them.
class StoreBillingSettings final : public vyx::billing::BillingSettings
{
public:
    // Keeps a reference, so the store must outlive the object; here it is created as a local
    // around the window's own settings.
    explicit StoreBillingSettings(app::SettingsStore& store) : m_store(store) {}
    std::optional<std::string> value(std::string_view key) const override
    {
        const QString name = q(key);
        // A missing key gives nullopt and not an empty text, so a caller's fallback applies, such
        // as the "27" passed with LEGACY_VAT_KEY.
        if (!m_store.contains(name))
            return std::nullopt;
        return m_store.text(name).toStdString();
    }
    // The adapter is for reading only: set_value and remove accept the call and change nothing.
    void set_value(std::string_view, const std::string&) override {}
    void remove(std::string_view) override {}

private:
    app::SettingsStore& m_store;
};

// The transfer button depends on this set; a kind that is not listed cannot make a selection
// transferable.
bool is_transferable(const std::string& kind)
{
    static const std::set<std::string> KINDS = {"box", "entry", "extra", "prize", "start", "facility"};
    return KINDS.count(kind) > 0;
}

void set_payout(QLabel* label, bool payout)
{
    // A style sheet does not re-evaluate a changed property by itself. Unpolish and polish make
    // the style look at "payout" again, otherwise the label would keep its old look.
    label->setProperty("payout", payout);
    label->style()->unpolish(label);
    label->style()->polish(label);
}

} // namespace

// Connects the panel's signals to the methods below and in the quick payment code, and sets the
// category text for an empty selection.
void PaymentsWindow::wire_checkout_summary()
{
    connect(checkout_items, &QTreeWidget::itemPressed, this,
            [this](QTreeWidgetItem* entry, int column) { remove_checkout_summary_item(entry, column); });
    connect(record_payment_button, &QPushButton::clicked, this, [this] { save_quick_settlement(); });
    connect(customer_display_button, &QPushButton::clicked, this,
            [this](bool enabled) { toggle_customer_display(enabled); });
    selection_category_label->setText(q(payments::checkout_category_summary({})));
    wire_manual_invoice_panel();
}

void PaymentsWindow::wire_manual_invoice_panel()
{
    // Fills in the real query only when none has been set, so one supplied before the wiring stays
    // in use.
    if (!manual_invoice_query)
        manual_invoice_query = [](const std::string& agent_key, const std::string& number) {
            return vyx::billing::query_invoice(agent_key, number);
        };
    // textEdited fires for typing but not for setText or clear. With textChanged, the number that
    // manual_invoice_lookup_succeeded writes into the field would at once drop the invoice it has
    // just attached.
    connect(manual_invoice_number, &QLineEdit::textEdited, this,
            [this](const QString& text) { manual_invoice_text_edited(text); });
    connect(manual_invoice_number, &QLineEdit::returnPressed, this, [this] { lookup_manual_invoice(); });
    connect(manual_invoice_lookup_button, &QPushButton::clicked, this, [this] { lookup_manual_invoice(); });
    connect(manual_invoice_remove_button, &QPushButton::clicked, this,
            [this] { remove_manual_invoice_attachment(); });
    refresh_manual_invoice_suggestions();
}

// Without a list the current selection is compared; an empty list is still a list and is compared
// as such. Callers that already hold the items pass them, so the match and their other sums rest
// on the same data.
payments::ManualInvoiceMatch
PaymentsWindow::manual_invoice_match(const vyx::billing::InvoiceLookupResult& invoice,
                                     const std::optional<std::vector<payments::CheckoutItem>>& items)
{
    StoreBillingSettings billing(m_settings);
    const auto vat = vyx::billing::vat_defaults(billing);
    return payments::manual_invoice_match(invoice, items ? *items : selected_checkout_items(), *vat,
                                          billing.text(vyx::billing::LEGACY_VAT_KEY, "27"));
}

// Not a pure read: it may clear the attached invoice and change the panel. save_quick_settlement
// calls it for that effect alone.
settlement::SettlementDraft PaymentsWindow::checkout_draft()
{
    const std::vector<payments::CheckoutItem> items = selected_checkout_items();
    if (attached_manual_invoice) {
        std::set<std::string> ids;
        for (const auto& item : items)
            ids.insert(item.id);
        // The sets must be equal, not just overlap: an invoice attached for items a and b is
        // dropped when only a is selected, and also when c is added.
        if (ids != attached_manual_invoice_item_ids)
            clear_manual_invoice_attachment(STALE_ATTACHMENT_STATUS);
    }
    // The attachment is passed as a pointer into the member, with nullptr for none, and is tested
    // after the check above may have reset it.
    return payments::checkout_draft(items, selected_checkout_method().toStdString(),
                                    checkout_note ? checkout_note->text().toStdString() : std::string(),
                                    attached_manual_invoice ? &*attached_manual_invoice : nullptr);
}

void PaymentsWindow::refresh_manual_invoice_suggestions()
{
    // The completer may be missing or hold another kind of model; qobject_cast then gives null and
    // the suggestions are left alone.
    auto* model = manual_invoice_completer
                      ? qobject_cast<QStringListModel*>(manual_invoice_completer->model())
                      : nullptr;
    if (!model)
        return;
    QStringList numbers;
    // Taken from the stored settlements, so the list must be refreshed after a new record is
    // written, as write_quick_settlement does.
    for (const std::string& number : payments::manual_invoice_suggestions(read_settlements()))
        numbers.append(q(number));
    model->setStringList(numbers);
}

// Any edit by hand detaches the invoice, because the number in the field would no longer be the
// one that was looked up. The typed text itself stays.
void PaymentsWindow::manual_invoice_text_edited(const QString&)
{
    attached_manual_invoice.reset();
    attached_manual_invoice_item_ids.clear();
    manual_invoice_remove_button->setEnabled(false);
    set_manual_invoice_status({});
}

void PaymentsWindow::set_manual_invoice_status(const QString& text)
{
    if (!manual_invoice_status)
        return;
    manual_invoice_status->setText(text);
    // Text made only of spaces hides the label too, so an empty status leaves no visible line.
    manual_invoice_status->setVisible(!text.trimmed().isEmpty());
}

// Unlike a hand edit or a failed lookup, this also empties the number field. Clearing it in code
// does not emit textEdited, so the status set next is not wiped by manual_invoice_text_edited.
void PaymentsWindow::clear_manual_invoice_attachment(const QString& status)
{
    attached_manual_invoice.reset();
    attached_manual_invoice_item_ids.clear();
    if (manual_invoice_number)
        manual_invoice_number->clear();
    set_manual_invoice_status(status);
    if (manual_invoice_remove_button)
        manual_invoice_remove_button->setEnabled(false);
}

// Only the link in this window is removed; no request is sent, and the status tells the operator
// that the invoice itself was not cancelled.
void PaymentsWindow::remove_manual_invoice_attachment()
{
    clear_manual_invoice_attachment(
        QStringLiteral("A számlacsatolás törölve. A számla nem lett sztornózva."));
}

// Checks number, issuer and key in this order and starts the query only when all three are there.
// The result arrives in manual_invoice_lookup_succeeded or manual_invoice_lookup_failed.
void PaymentsWindow::lookup_manual_invoice()
{
    const std::string number = manual_invoice_number->text().trimmed().toStdString();
    if (number.empty()) {
        prompter().information(this, INVOICE_TITLE,
                               QStringLiteral("Add meg a kézzel kiállított számla számát."));
        return;
    }
    // The Agent key may be a secret, so it is read through the store that holds them.
    StoreBillingSettings plain_settings(m_settings);
    // Declared outside the if because the billing reference below may point into it until the key
    // has been read. Without a secret store the plain settings are used instead.
    std::optional<billing::DesktopBillingSettings> desktop;
    if (secret_store())
        desktop.emplace(m_settings, *secret_store());
    const vyx::billing::BillingSettings& billing =
        desktop ? static_cast<const vyx::billing::BillingSettings&>(*desktop) : plain_settings;
    std::optional<vyx::billing::IssuerSnapshot> issuer;
    try {
        // The issuer depends on the selected items, since the key to query with can differ by
        // company. A selection that gives no issuer raises invalid_argument, which is shown as a
        // warning and ends the lookup.
        issuer = vyx::billing::issuer_for_selection(billing,
                                                    payments::plain_payment_items(selected_checkout_items()));
    } catch (const std::invalid_argument& error) {
        prompter().warning(this, INVOICE_TITLE, q(error.what()));
        return;
    }
    // Trimmed first, so a key of spaces counts as missing and no query is sent.
    const std::string agent_key = common::trim(vyx::billing::provider_value(billing, issuer, AGENT_KEY));
    if (agent_key.empty()) {
        prompter().warning(this, INVOICE_TITLE,
                           QStringLiteral("A lekérdezéshez előbb állítsd be a Számla Agent kulcsot."));
        return;
    }
    // The function is copied into the task along with key and number, so the background work does
    // not reach into the window.
    auto query = manual_invoice_query;
    const auto handle = dispatcher().submit(
        "manual_invoice_lookup", [query, agent_key, number] { return query(agent_key, number); }, true,
        std::function<void(vyx::billing::InvoiceLookupResult)>(
            [this](vyx::billing::InvoiceLookupResult invoice) { manual_invoice_lookup_succeeded(invoice); }),
        [this](const std::string& error) { manual_invoice_lookup_failed(error); },
        [this] { manual_invoice_lookup_button->setEnabled(true); }, false);
    // Nothing was started, so the button and the status must stay as they are; no callback would
    // restore them.
    if (!handle)
        return;
    // Disabled only once the task is accepted. The separate callback without arguments enables it
    // again, so success and failure need not do so themselves.
    manual_invoice_lookup_button->setEnabled(false);
    set_manual_invoice_status(QStringLiteral("Számla adatainak lekérése…"));
}

// Attaches the invoice to the items selected when the answer arrives. The order matters: invoice
// and ids are stored first, because update_checkout_summary at the end compares them with the
// shown items.
void PaymentsWindow::manual_invoice_lookup_succeeded(const vyx::billing::InvoiceLookupResult& invoice)
{
    const std::vector<payments::CheckoutItem> items = selected_checkout_items();
    attached_manual_invoice = invoice;
    attached_manual_invoice_item_ids.clear();
    for (const auto& item : items)
        attached_manual_invoice_item_ids.insert(item.id);
    // The provider's spelling of the number replaces the typed one; setText does not emit
    // textEdited, so the attachment stays.
    manual_invoice_number->setText(q(invoice.invoice_number));
    manual_invoice_remove_button->setEnabled(true);
    const std::string method = payments::checkout_method_from_invoice(invoice.payment_method);
    // The invoice's payment method selects the matching button. An empty method, or one without a
    // button, leaves the operator's choice as it was.
    if (const auto button = checkout_method_buttons.find(q(method));
        !method.empty() && button != checkout_method_buttons.end())
        button->second->setChecked(true);
    set_manual_invoice_status(
        q(payments::manual_invoice_status_text(invoice, manual_invoice_match(invoice, items), method)));
    update_checkout_summary();
}

// The field keeps the typed number so it can be corrected, while an invoice attached earlier is
// dropped: it would not belong to that number.
void PaymentsWindow::manual_invoice_lookup_failed(const std::string& error)
{
    attached_manual_invoice.reset();
    attached_manual_invoice_item_ids.clear();
    manual_invoice_remove_button->setEnabled(false);
    set_manual_invoice_status(QStringLiteral("Hiba: ") + q(error));
    prompter().warning(this, QStringLiteral("Számla nem csatolható"), q(error));
}

// The value is not always the button's name: "Kártya" is returned as "Bankkártya". When neither
// card nor transfer is checked, or their buttons do not exist, the result is cash.
QString PaymentsWindow::selected_checkout_method() const
{
    if (const auto card = checkout_method_buttons.find(QStringLiteral("Kártya"));
        card != checkout_method_buttons.end() && card->second->isChecked())
        return QStringLiteral("Bankkártya");
    if (const auto transfer = checkout_method_buttons.find(QStringLiteral("Átutalás"));
        transfer != checkout_method_buttons.end() && transfer->second->isChecked())
        return QStringLiteral("Átutalás");
    return QStringLiteral("Készpénz");
}

// Rebuilds the whole panel from the tree's selection. Payable items decide what may be recorded,
// while the list, the totals and the category sums use the displayed items, which can include paid
// ones.
void PaymentsWindow::update_checkout_summary()
{
    if (!checkout_panel || !checkout_tree)
        return;
    const std::vector<payments::CheckoutItem> payable = selected_checkout_items();
    StoreBillingSettings billing(m_settings);

    const bool two_companies = vyx::billing::enabled(billing);
    checkout_company_summary->setVisible(two_companies);
    if (two_companies)
        checkout_company_summary->setText(q(payments::company_split_text(billing, payable)));

    // An unticked category box keeps its items out; the untick brings the next update.
    const std::pair<QCheckBox*, QString> boxes[] = {
        {remove_cost_selection_checkbox, QStringLiteral("cost")},
        {remove_prize_selection_checkbox, QStringLiteral("prize")}};
    // Unticking "cost" with two costs and a prize selected stores the two ids and unticks them in
    // the tree; the update that follows finds no cost left and runs to the end with the prize
    // alone. Returning here avoids drawing totals for a selection that has just changed.
    for (const auto& [box, category] : boxes) {
        if (!box || box->isChecked())
            continue;
        const bool prizes = category == QStringLiteral("prize");
        QStringList hidden;
        // Each kind other than "prize" belongs to the cost box. Items without an id cannot be
        // unticked in the tree and are passed over.
        for (const auto& item : payable)
            if (!item.id.empty() && (item.kind == "prize") == prizes)
                hidden.append(q(item.id));
        if (hidden.isEmpty())
            continue;
        // Remembered because the items are no longer selected, yet the box must still show their
        // sum further down.
        _category_removed_selection[category].insert(hidden.begin(), hidden.end());
        checkout_tree->set_items_checked(hidden, false);
        return;
    }

    auto [items, report_rows] = selected_checkout_display_items();
    if (attached_manual_invoice) {
        std::set<std::string> shown_ids;
        // An item without an id cannot be compared with the stored ids, so it does not count as a
        // change of the selection.
        for (const auto& item : items)
            if (!item.id.empty())
                shown_ids.insert(item.id);
        if (shown_ids != attached_manual_invoice_item_ids)
            clear_manual_invoice_attachment(STALE_ATTACHMENT_STATUS);
    }
    // Paid items stay visible and in the sum but lock recording and invoicing; a single one is
    // enough to set has_paid.
    std::set<std::string> paid_ids;
    for (const auto& row : report_rows)
        if (row.paid)
            paid_ids.insert(row.item.id);
    const bool has_paid = !paid_ids.empty();

    rebuild_checkout_summary_list(items, paid_ids);

    const auto vat = vyx::billing::vat_defaults(billing);
    payments::CheckoutTotals totals =
        payments::checkout_totals(items, *vat, billing.text(vyx::billing::LEGACY_VAT_KEY, "27"));
    // An invoice without Hungarian VAT is paid at its own total.
    if (attached_manual_invoice && manual_invoice_match(*attached_manual_invoice, items).foreign_net_match) {
        // Net and payable get the same figure, since such an invoice has no Hungarian VAT to
        // separate. The sign is dropped here.
        totals.payable = std::abs(attached_manual_invoice->gross_total.to_double());
        totals.net_payable = totals.payable;
    }
    checkout_net_total_label->setText(QStringLiteral("Nettó: ") +
                                      q(vyx::billing::money_text(std::abs(totals.net_payable))));
    // Shown without a sign; the title, caption and notice chosen below tell who pays whom.
    checkout_total_label->setText(q(vyx::billing::money_text(std::abs(totals.payable))));

    // The item count is passed along with the sum, so an empty selection can be told apart from
    // costs and prizes that cancel out to 0.
    const payments::CheckoutDirection direction = payments::checkout_direction(items.size(), totals.payable);
    const payments::CheckoutDirectionTexts& texts = payments::checkout_direction_texts(direction);
    checkout_panel_title->setText(has_paid ? QStringLiteral("Kijelölt tételek összesítése") : q(texts.title));
    checkout_total_caption->setText(has_paid ? QStringLiteral("Kijelölt tételek összesen")
                                             : q(texts.caption));
    checkout_direction_notice->setText(
        has_paid ? QStringLiteral("A kijelölés már fizetett tételt is tartalmaz. Az összeg megtekinthető és "
                                  "nyomtatható, de új fizetés vagy számlázás nem indítható.")
                 : q(texts.notice));
    checkout_method_label->setText(q(texts.method_caption));
    record_payment_button->setText(q(texts.button));
    record_payment_button->setIcon(look::payment_icon(q(texts.icon), QStringLiteral("#ffffff"), 22));

    const bool payout = direction == payments::CheckoutDirection::pay_out;
    for (QLabel* label :
         {checkout_total_caption, checkout_net_total_label, checkout_total_label, checkout_direction_notice})
        set_payout(label, payout);

    if (QPushButton* card = checkout_method_buttons[QStringLiteral("Kártya")]) {
        // A payout cannot go back to a card, so a checked card button hands over to transfer
        // before it is disabled. Otherwise the disabled choice would still be reported as the
        // method.
        if (payout && card->isChecked())
            checkout_method_buttons[QStringLiteral("Átutalás")]->setChecked(true);
        card->setEnabled(!payout);
    }

    checkout_count_badge->setText(QStringLiteral("%1 tétel").arg(items.size()));
    // A set counts a rider with several checked rows once. Row numbers outside the book are
    // skipped, because the tree may refer to rows that are not there.
    std::set<std::string> riders;
    for (int row : checkout_tree->checked_source_rows())
        if (row >= 0 && static_cast<std::size_t>(row) < m_book.rows.size())
            riders.insert(m_book.rows[static_cast<std::size_t>(row)].rider_name);
    selection_label->setText(
        QStringLiteral("%1 lovas · %2 tétel kijelölve").arg(riders.size()).arg(items.size()));

    double cost_sum = 0.0;
    double prize_sum = 0.0;
    bool any_cost = false;
    bool any_prize = false;
    // Sums costs and prizes apart by absolute amount, so their opposite signs do not matter. The
    // kind decides the side, as in the box check above.
    auto count = [&](const payments::CheckoutItem& item) {
        if (item.kind == "prize") {
            prize_sum += std::abs(item.amount);
            any_prize = true;
        } else {
            cost_sum += std::abs(item.amount);
            any_cost = true;
        }
    };
    for (const auto& item : items)
        count(item);
    // Adds back what an unticked box removed: with costs of 3000 and 2000 taken out, the box still
    // reads 5000 and stays enabled, so it can be ticked again. Ids that are no longer in the index
    // are skipped.
    for (const auto& [category, ids] : _category_removed_selection)
        for (const QString& id : ids)
            if (const auto found = _checkout_payment_items_by_id.find(id.toStdString());
                found != _checkout_payment_items_by_id.end())
                count(*found->second);
    remove_cost_selection_checkbox->setText(QStringLiteral("Költség: ") +
                                            q(vyx::billing::money_text(cost_sum)));
    remove_prize_selection_checkbox->setText(QStringLiteral("Nyeremény: ") +
                                             q(vyx::billing::money_text(prize_sum)));
    remove_cost_selection_checkbox->setEnabled(any_cost);
    remove_prize_selection_checkbox->setEnabled(any_prize);

    selection_category_label->setText(q(payments::checkout_category_summary(items)));

    // Recording needs at least one payable item and no paid one. Invoicing is blocked only by paid
    // items, so it can be opened with nothing selected.
    record_payment_button->setEnabled(!payable.empty() && !has_paid);
    invoice_button->setEnabled(!has_paid);
    record_payment_button->setToolTip(has_paid ? PAID_ITEMS_TOOLTIP : QString());
    invoice_button->setToolTip(has_paid ? PAID_ITEMS_TOOLTIP : QString());
    // One transferable item among the payable ones is enough to enable the button.
    const bool transferable = std::any_of(payable.begin(), payable.end(),
                                          [](const auto& item) { return is_transferable(item.kind); });
    transfer_checkout_button->setEnabled(!has_paid && transferable);

    // The customer display is not redrawn directly here but through the timer, and only while it
    // is switched on.
    if (customer_display && customer_display->is_enabled())
        checkout_display_timer.start();
}

// Clears and refills the list, grouped by rider and horse. Scroll position and current item are
// saved first and put back at the end.
void PaymentsWindow::rebuild_checkout_summary_list(const std::vector<payments::CheckoutItem>& items,
                                                   const std::set<std::string>& paid_ids)
{
    QScrollBar* scroll = checkout_items->verticalScrollBar();
    const int scroll_position = scroll->value();
    // The id is kept and not the item pointer, because clear deletes every item.
    const QString current_id = checkout_items->currentItem()
                                   ? checkout_items->currentItem()->data(0, ROLE_SUMMARY_ITEM_ID).toString()
                                   : QString();
    checkout_items->setUpdatesEnabled(false);
    checkout_items->clear();

    const QIcon remove_icon = look::payment_icon(QStringLiteral("x"), QStringLiteral("#a9cfe3"), 16);
    std::map<QString, QTreeWidgetItem*> groups;
    QTreeWidgetItem* restored = nullptr;
    for (const auto& item : items) {
        // Blank names are left out: rider "Anna" without a horse gives the group "Anna", with
        // horse "Szellő" it gives "Anna / Szellő", and with neither the item goes under "Egyéb
        // tétel".
        QStringList names;
        for (const std::string& name : {common::trim(item.rider), common::trim(item.horse)})
            if (!name.empty())
                names.append(q(name));
        const QString group_label =
            names.isEmpty() ? QStringLiteral("Egyéb tétel") : names.join(QStringLiteral(" / "));
        // A reference into the map, so the new group is remembered for later items with the same
        // label. Groups appear in the list in the order their first item comes, not in the map's
        // sorted order.
        QTreeWidgetItem*& group = groups[group_label];
        if (!group) {
            group = new QTreeWidgetItem(checkout_items, {group_label});
            QFont bold = group->font(0);
            bold.setBold(true);
            group->setFont(0, bold);
            group->setExpanded(true);
        }
        // The sign decides here: an amount of 4000 is owed to the competitor and is shown in green
        // with a minus, while -1500 is a cost and is shown plain.
        const bool prize = item.amount > 0;
        auto* entry = new QTreeWidgetItem(group);
        const QString id = q(item.id);
        entry->setData(0, ROLE_SUMMARY_ITEM_ID, id);
        entry->setText(0, q(item.label));
        entry->setText(1, (prize ? QStringLiteral("− ") : QString()) +
                              q(vyx::billing::money_text(std::abs(item.amount))));
        entry->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        if (prize) {
            entry->setForeground(1, QBrush(QColor(PRIZE_GREEN)));
            entry->setToolTip(1, QStringLiteral("A versenyzőnek járó összeg"));
        }
        entry->setIcon(2, remove_icon);
        entry->setTextAlignment(2, Qt::AlignCenter);
        entry->setToolTip(2, QStringLiteral("Kivétel a kijelölésből"));
        if (paid_ids.count(item.id) > 0) {
            entry->setText(0, entry->text(0) + PAID_TEXT);
            entry->setForeground(0, QBrush(QColor(PRIZE_GREEN)));
            entry->setToolTip(0, QStringLiteral("Ez a tétel már fizetve van; az összegben szerepel, de nem "
                                                "rögzíthető és nem számlázható újra."));
        }
        // Set last on purpose of order: for an extra item the audit text replaces the paid and
        // prize tooltips set above.
        if (item.kind == "extra") {
            entry->setToolTip(0, q(item.extra_audit_tooltip));
            entry->setToolTip(1, q(item.extra_audit_tooltip));
        }
        if (!current_id.isEmpty() && id == current_id)
            restored = entry;
    }
    if (restored)
        checkout_items->setCurrentItem(restored);
    // Restored after setCurrentItem, which may itself scroll the list to the current row.
    scroll->setValue(scroll_position);
    checkout_items->setUpdatesEnabled(true);
}

// Column 2 holds the remove icon, so a press elsewhere on the row does nothing. A group row has an
// empty id and is ignored too. The item leaves the list through the update that follows the untick
// in the tree.
void PaymentsWindow::remove_checkout_summary_item(QTreeWidgetItem* entry, int column)
{
    if (!entry || column != 2 || !checkout_tree)
        return;
    const QString id = entry->data(0, ROLE_SUMMARY_ITEM_ID).toString();
    if (!id.isEmpty())
        checkout_tree->set_item_checked(id, false);
}

// Can be called before the panel is built: without method buttons the method is empty, and without
// a tree the item list is empty.
nlohmann::json PaymentsWindow::customer_display_snapshot()
{
    const QString method = checkout_method_buttons.empty() ? QString() : selected_checkout_method();
    return payments::customer_display_snapshot(
        checkout_tree ? selected_checkout_items() : std::vector<payments::CheckoutItem>{},
        method.toStdString(), [](const nlohmann::json& item) {
            return checkout::PaymentCustomerDisplay::item_day(item).toStdString();
        });
}

void PaymentsWindow::refresh_customer_display()
{
    // While a settlement has the customer display, the panel must not overwrite what it shows.
    if (_settlement_customer_display_active || !customer_display)
        return;
    const nlohmann::json snapshot = customer_display_snapshot();
    customer_display->update_snapshot(snapshot);
    // With no items selected the display is switched to passive; the snapshot is handed over first
    // in both cases.
    customer_display->set_passive(snapshot["items"].empty());
}

void PaymentsWindow::toggle_customer_display(bool enabled)
{
    if (customer_display)
        customer_display->set_enabled(enabled, this, true);
}

} // namespace vyx::gui::payments_window
