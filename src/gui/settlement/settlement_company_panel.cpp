// The company panel of the two-company desk: the buttons that narrow a mixed selection to one issuer,
// the breakdown and summary, the captions of externally issued documents, the invoice and receipt
// buttons' say in two-company mode, and the billing guide.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

#include "app/background_task_dispatcher.h"
#include "billing/billing_companies.h"
#include "billing/issuer_breakdown.h"
#include "common/text.h"
#include "gui/settlement/settlement_item_roles.h"
#include "gui/settlement/settlement_items_table.h"
#include "gui/settlement/settlement_manager_dialog.h"
#include "gui/settlement/settlement_money.h"
#include "gui/settlement/settlement_sort_item.h"

namespace vyx::gui::settlement
{
namespace
{

using common::Json;
using vyx::billing::PaymentItem;

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// A missing or null field reads as empty, and a value that is not a string comes back as its JSON
// text, so 42 gives "42". Callers can thus test any field for emptiness without checking its type.
std::string record_text(const Json& record, const char* key)
{
    const auto found = record.find(key);
    if (found == record.end() || found->is_null())
        return {};
    return found->is_string() ? found->get<std::string>() : found->dump();
}

// A saved record's document kind, else the kind chosen for the next document.
std::string company_document_kind(const Json* record, const QComboBox& chosen)
{
    if (!record)
        return chosen.currentData().toString().toStdString();
    // The external type wins over document_kind when the record holds both.
    const std::string external = record_text(*record, "external_document_type");
    return external.empty() ? record_text(*record, "document_kind") : external;
}

// True when the record carries its own issuer data. The panel then stays visible for that record
// even with two-company mode switched off.
bool has_frozen_issuer(const Json* record)
{
    return record && record->contains("issuer_company") && (*record)["issuer_company"].is_object();
}

// Only a JSON number counts; a missing field, null or a number stored as text gives 0.
double record_number(const Json& record, const char* key)
{
    const auto found = record.find(key);
    return found != record.end() && found->is_number() ? found->get<double>() : 0.0;
}

const QString BOTH_COMPANIES_TIP =
    QStringLiteral("Jelöld ki a számlázandó céget vagy cégeket. Mindkét cég egyidejű kezeléséhez mindkét "
                   "cégnél szükségesek a cégadatok és a saját API-kulcs.");

} // namespace

// The company buttons use clicked, which setChecked() does not emit, so the summary can set their
// state without starting another toggle. Each handler keeps its own copy of the role, as it
// outlives the loop.
void SettlementManagerDialog::connect_company_actions()
{
    for (const auto& [role, company] : company_buttons) {
        const std::string key = role.toStdString();
        connect(company, &QPushButton::clicked, this,
                [this, key](bool checked) { toggle_company_items(key, checked); });
    }
    connect(company_guide_button, &QPushButton::clicked, this, [this] { show_company_billing_guide(); });
    connect(manual_company_document_type, &QComboBox::currentIndexChanged, this,
            [this] { update_manual_company_document_labels(); });
}

// The captions depend on both the document type and the payment method, so a change of either has
// to come through here. A receipt is called a cash register receipt for cash and register payments
// and an external receipt otherwise.
void SettlementManagerDialog::update_manual_company_document_labels()
{
    const QString method = payment_method->currentText();
    const bool register_receipt =
        method == QStringLiteral("Készpénz") || method == QStringLiteral("Pénztárgép");
    const std::pair<QString, QString> captions[] = {
        {QStringLiteral("invoice"), QStringLiteral("Külső számla")},
        {QStringLiteral("receipt"),
         register_receipt ? QStringLiteral("Pénztárgépi nyugta") : QStringLiteral("Külső nyugta")},
        {QStringLiteral("other"), QStringLiteral("Egyéb külső bizonylat")}};
    // The invoice caption stands in when the selected kind is not in the table.
    QString caption = captions[0].second;
    {
        // The entries are renamed in place, by their data and not their position. The combo box is
        // silenced meanwhile, so a new caption does not look like a new choice to its handlers.
        const QSignalBlocker quiet(manual_company_document_type);
        const QString selected = manual_company_document_type->currentData().toString();
        for (const auto& [kind, text] : captions) {
            if (const int index = manual_company_document_type->findData(kind); index >= 0)
                manual_company_document_type->setItemText(index, text);
            if (kind == selected)
                caption = text;
        }
    }
    for (const auto& [role, edit] : manual_company_documents) {
        // Without billing data the role key takes the place of the company name.
        std::string name = role.toStdString();
        if (m_deps.billing)
            name = vyx::billing::snapshot(*m_deps.billing, name).name;
        edit->setPlaceholderText(q(name) + QStringLiteral(" – ") + caption.toLower() +
                                 QStringLiteral(" száma"));
    }
    const QString lower = caption.toLower();
    // The caption is lowercased and only its first letter raised again: "Külső számla" becomes
    // "Külső számla száma".
    manual_company_invoice->setPlaceholderText(lower.left(1).toUpper() + lower.mid(1) +
                                               QStringLiteral(" száma"));
    // The breakdown is built from the document kind and the payment method too, so it is redrawn
    // even though the selection has not changed.
    update_company_summary(selected_items());
}

// Replaces the form's contents with a new, unsaved settlement holding only this company's free
// items from the remembered batch. Buyer and other draft fields carry over. False means that no
// such item was found, and the form is then untouched.
bool SettlementManagerDialog::select_company_items(const std::string& role)
{
    if (!m_deps.billing)
        return false;
    std::set<std::string> batch = _company_batch_ids;
    // With no batch remembered, the current selection is the whole to choose from.
    if (batch.empty()) {
        const std::vector<std::string> ids = selected_item_ids();
        batch.insert(ids.begin(), ids.end());
    }
    const std::set<std::string> held = assigned_item_ids();
    std::vector<std::string> chosen;
    for (const PaymentItem& item : items) {
        if (batch.contains(item.id) && !held.contains(item.id) &&
            vyx::billing::item_role(*m_deps.billing, item) == role)
            chosen.push_back(item.id);
    }
    if (chosen.empty())
        return false;
    SettlementDraft draft = draft_state();
    // These fields belong to the previous settlement. Kept, they would tie the new one to the old
    // record, or lend it a card charge and a document number that are not its own.
    for (const char* key : {"current_id", "card_payment_status", "card_transaction_id", "card_payment_at",
                            "card_payment_amount", "manual_company_invoice"})
        draft.erase(key);
    draft["item_ids"] = chosen;
    new_settlement();
    // Put back after the form has been reset and before the draft is applied. With items a and b
    // of one company and c of the other, choosing the first company ticks a and b while the batch
    // still holds all three, so c can be chosen next.
    _company_batch_ids = batch;
    apply_draft(draft);
    return true;
}

// Adds a company to the ticked items or takes it out, and returns whether the selection was
// changed.
bool SettlementManagerDialog::toggle_company_items(const std::string& role, bool checked)
{
    if (!m_deps.billing || (background_tasks && background_tasks->active_count() > 0)) {
        // The click has already flipped the button; the summary sets it back to what the selection
        // says.
        update_company_summary(selected_items());
        return false;
    }
    if (current_settlement()) {
        // A saved settlement is not edited by these buttons. Ticking a company starts a new draft
        // for it, and unticking only restores the button.
        if (checked)
            return select_company_items(role);
        update_company_summary(selected_items());
        return false;
    }
    // Start from the companies ticked now, then add or remove the clicked one. The new ticks are
    // drawn from the remembered batch, so a company taken out can be brought back with the same
    // items, except those assigned to a settlement in the meantime.
    std::set<std::string> roles;
    for (const PaymentItem& item : items) {
        if (_checked_item_ids.contains(item.id))
            roles.insert(vyx::billing::item_role(*m_deps.billing, item));
    }
    if (checked)
        roles.insert(role);
    else
        roles.erase(role);
    std::set<std::string> batch = _company_batch_ids;
    if (batch.empty())
        batch = _checked_item_ids;
    const std::set<std::string> held = assigned_item_ids();
    std::set<std::string> ticked;
    for (const PaymentItem& item : items) {
        if (batch.contains(item.id) && !held.contains(item.id) &&
            roles.contains(vyx::billing::item_role(*m_deps.billing, item)))
            ticked.insert(item.id);
    }
    _company_batch_ids = batch;
    set_checked_item_ids(ticked);
    return true;
}

// Makes the table's ticks match the given ids in one pass, with the table's signals blocked and a
// single update_totals() at the end instead of a reaction to each row.
void SettlementManagerDialog::set_checked_item_ids(const std::set<std::string>& ids)
{
    const bool sorting = item_table->isSortingEnabled();
    const int column = item_table->horizontalHeader()->sortIndicatorSection();
    const Qt::SortOrder order = item_table->horizontalHeader()->sortIndicatorOrder();
    std::vector<int> changed;
    std::set<std::string> present;
    {
        const QSignalBlocker quiet(item_table);
        item_table->setUpdatesEnabled(false);
        // With sorting on, changing a tick's sort value could move its row in the middle of the
        // loop, which would then skip rows or visit them twice. The row numbers kept in changed
        // also hold only while sorting is off.
        item_table->setSortingEnabled(false);
        for (int row = 0; row < item_table->rowCount(); ++row) {
            QTableWidgetItem* tick = item_table->item(row, 0);
            if (!tick)
                continue;
            // Ids without a row in the table are dropped here. A row that can't be ticked by hand
            // keeps its check state, but its id still counts as checked if it was asked for.
            const std::string id = tick->data(ID_ROLE).toString().toStdString();
            if (ids.contains(id))
                present.insert(id);
            if (!(tick->flags() & Qt::ItemIsUserCheckable))
                continue;
            const Qt::CheckState wanted = ids.contains(id) ? Qt::Checked : Qt::Unchecked;
            if (tick->checkState() == wanted)
                continue;
            tick->setCheckState(wanted);
            tick->setData(SettlementSortItem::SORT_ROLE, wanted == Qt::Checked ? 1 : 0);
            changed.push_back(row);
        }
        _checked_item_ids = present;
        for (const int row : changed)
            apply_row_check_style(row);
        item_table->setSortingEnabled(sorting);
        // Sort again by the column and direction read at the start, since the sort values of the
        // ticks have changed.
        if (sorting)
            item_table->sortItems(column, order);
        item_table->setUpdatesEnabled(true);
    }
    update_totals();
}

// Redraws the whole company panel from the chosen items and the loaded record. Besides drawing, it
// updates the remembered batch and ends by setting the document buttons, so it has to run after
// each change of selection, record, document kind or payment method.
void SettlementManagerDialog::update_company_summary(const std::vector<PaymentItem>& chosen)
{
    const Json* record = current_settlement();
    const bool two_companies = m_deps.billing && vyx::billing::enabled(*m_deps.billing);
    const bool frozen = has_frozen_issuer(record);
    company_panel->setVisible(two_companies || frozen);
    // One non-blank document number on the record is enough to lock all the number fields; blanks
    // only do not count.
    bool editable = true;
    if (record) {
        for (const char* key : {"invoice_number", "receipt_number", "external_document_number"})
            editable = editable && common::trim(record_text(*record, key)).empty();
    }
    manual_company_invoice->setEnabled(editable);
    for (const auto& [role, edit] : manual_company_documents)
        edit->setEnabled(editable);
    payment_document_caption->setVisible(!two_companies);
    payment_document_status->setVisible(!two_companies);
    // From here on billing data is needed, and there is something to show only in two-company mode
    // or for a record with its own issuer.
    if ((!two_companies && !frozen) || !m_deps.billing)
        return;

    const std::string kind = company_document_kind(record, *manual_company_document_type);
    const std::string method = payment_method->currentText().toStdString();
    company_breakdown->setText(q(vyx::billing::company_breakdown_html(
        *m_deps.billing, chosen, record ? *record : Json(), false, kind, method)));
    const bool prize = std::any_of(chosen.begin(), chosen.end(),
                                   [](const PaymentItem& item) { return item.kind == "prize"; });
    // A record without its own issuer, or a selection with a prize, gets 130 pixels, an empty
    // selection 30 and the rest 100. The first case is tested first, so such a record has 130 even
    // with nothing chosen.
    company_breakdown_scroll->setFixedHeight(((record && !frozen) || prize) ? 130
                                             : chosen.empty()               ? 30
                                                                            : 100);

    std::set<std::string> chosen_roles;
    for (const PaymentItem& item : chosen)
        chosen_roles.insert(vyx::billing::item_role(*m_deps.billing, item));
    // Only an unsaved selection with items of more than one company becomes the new batch. When
    // one company is left ticked the batch keeps its old contents, and that is how the other
    // button still knows its items.
    if (!record && chosen_roles.size() > 1) {
        _company_batch_ids.clear();
        for (const PaymentItem& item : chosen)
            _company_batch_ids.insert(item.id);
    }

    std::set<std::string> batch = _company_batch_ids;
    if (batch.empty()) {
        const std::vector<std::string> ids = selected_item_ids();
        batch.insert(ids.begin(), ids.end());
    }
    const std::set<std::string> held = assigned_item_ids();
    const std::string frozen_role = frozen ? record_text((*record)["issuer_company"], "role") : std::string();
    QStringList lines;
    for (const auto& [role, title] : vyx::billing::ROLES) {
        const std::string name = vyx::billing::snapshot(*m_deps.billing, role).name;
        double pending = 0.0;
        bool any_pending = false;
        for (const PaymentItem& item : items) {
            if (batch.contains(item.id) && !held.contains(item.id) &&
                vyx::billing::item_role(*m_deps.billing, item) == role) {
                // The sign is turned: an item of -5000 adds 5000 to the figure, and a prize of
                // 2000 takes 2000 off again, leaving 3000 on the button.
                pending -= item.amount;
                // Kept apart from the sum, because items that cancel out to 0 must still leave the
                // button usable.
                any_pending = true;
            }
        }
        // The company a record was issued for shows the claim stored in that record, not a figure
        // recomputed from the items.
        const double shown =
            frozen && frozen_role == role ? record_number(*record, "organizer_claim") : pending;
        const bool ticked = chosen_roles.contains(role);
        if (const auto found = company_buttons.find(q(role)); found != company_buttons.end()) {
            QPushButton* company = found->second;
            const QSignalBlocker quiet(company);
            company->setChecked(ticked);
            company->setText(ticked ? q("✓ " + name + ": " + money(shown) + " Ft · kijelölve")
                                    : q(name + ": " + money(shown) + " Ft · kijelölés"));
            company->setEnabled(two_companies && any_pending);
        }
        if (ticked) {
            double costs = 0.0;
            std::vector<std::string> labels;
            for (const PaymentItem& item : chosen) {
                if (vyx::billing::item_role(*m_deps.billing, item) != role)
                    continue;
                // Prizes are left out of the amount to invoice, though their labels are still
                // listed. For the -5000 item and the 2000 prize this line says 5000 where the
                // button says 3000.
                if (item.kind != "prize")
                    costs -= item.amount;
                // Equal labels are named once, in the order of their first appearance.
                if (std::find(labels.begin(), labels.end(), item.label) == labels.end())
                    labels.push_back(item.label);
            }
            std::string joined;
            for (const std::string& label : labels)
                joined += (joined.empty() ? "" : ", ") + label;
            lines << q(name + ": számlázandó " + money(costs) + " Ft (" + joined + ")");
        }
    }
    // A loaded record replaces the lines per company with one line made from its stored values.
    if (record)
        lines = QStringList{q("Rögzített cég: " + vyx::billing::issuer_label(*record) +
                              " · Számlázandó: " + money(record_number(*record, "organizer_claim")) + " Ft")};
    company_summary->setText(lines.isEmpty() ? QStringLiteral("Jelölj ki tételeket a cégenkénti bontáshoz.")
                                             : lines.join(QLatin1Char('\n')));
    update_company_document_actions(chosen);
}

void SettlementManagerDialog::update_company_document_actions()
{
    update_company_document_actions(selected_items());
}

// Decides whether the invoice and receipt buttons can be used and what they say. Two documents are
// offered only for an unsaved selection with costs of two companies; otherwise one issuer is
// looked up for the selection or the record.
void SettlementManagerDialog::update_company_document_actions(const std::vector<PaymentItem>& chosen)
{
    if (!m_deps.billing || !vyx::billing::enabled(*m_deps.billing))
        return;
    const Json* record = current_settlement();
    const std::vector<std::string> roles = company_cost_roles(chosen);
    const bool both = roles.size() > 1 && !record;
    bool key = true;
    if (both) {
        for (const std::string& role : roles) {
            const vyx::billing::IssuerSnapshot issuer = vyx::billing::snapshot(*m_deps.billing, role);
            // One company without its data or its own key blocks the pair, in line with the check
            // in start_company_document_batch().
            key =
                key && issuer.company_configured &&
                !common::trim(vyx::billing::provider_value(*m_deps.billing, issuer, "szamlazz_hu/agent_key"))
                     .empty();
        }
    } else {
        try {
            const auto issuer =
                vyx::billing::issuer_for_selection(*m_deps.billing, chosen, record ? *record : Json());
            key =
                !common::trim(vyx::billing::provider_value(*m_deps.billing, issuer, "szamlazz_hu/agent_key"))
                     .empty();
        } catch (const std::invalid_argument&) {
            // A selection with no valid single issuer disables the buttons instead of letting the
            // exception out of a screen refresh.
            key = false;
        }
    }
    const Json settlement = record ? *record : Json::object();
    const std::string kind = record_text(settlement, "document_kind");
    // Any document kind containing "pending" counts, so no second document can be started while
    // the first is undecided.
    const bool pending = kind.find("pending") != std::string::npos;
    const bool documented = !common::trim(record_text(settlement, "invoice_number")).empty() ||
                            !common::trim(record_text(settlement, "receipt_number")).empty();
    const auto release = settlement.find("assignment_released");
    // Only a real boolean true counts as released; a missing field or another type does not.
    const bool released = release != settlement.end() && release->is_boolean() && release->get<bool>();
    const bool possible = key && !documented && !released && !pending &&
                          record_text(settlement, "online_document_status") != "sandbox_skipped";
    // A running document task keeps its buttons and captions until its finish handler.
    const bool idle = invoice_thread.empty();
    for (QPushButton* action : {invoice_button, receipt_button}) {
        action->setEnabled(possible && idle);
        // The hint depends on possible alone, so buttons that are disabled just because a task is
        // running do not show it.
        action->setToolTip(possible ? QString() : BOTH_COMPANIES_TIP);
    }
    // Captions change only when no document exists, is pending or is being made; in the other
    // cases the present text is left alone.
    if (!documented && !pending && idle) {
        invoice_button->setText(both ? QStringLiteral("2 számla kiállítása")
                                     : QStringLiteral("Számlázz.hu számla"));
        receipt_button->setText(both ? QStringLiteral("2 nyugta kiállítása")
                                     : QStringLiteral("Számlázz.hu nyugta"));
    }
}

// Shows the same breakdown as the panel in its longer form, from the same record, kind and payment
// method, so the two agree. Nothing is changed or saved.
void SettlementManagerDialog::show_company_billing_guide()
{
    if (!m_deps.billing)
        return;
    const Json* record = current_settlement();
    const std::string kind = company_document_kind(record, *manual_company_document_type);
    // The dialog lives on the stack and owns its widgets, so run_dialog() must not return before
    // it is closed.
    QDialog guide(this);
    guide.setWindowTitle(QStringLiteral("Külső számlázás / pénztárgép – cégenkénti útmutató"));
    guide.resize(1000, 700);
    auto* layout = new QVBoxLayout(&guide);
    auto* browser = new QTextBrowser(&guide);
    browser->setReadOnly(true);
    browser->setHtml(
        q(vyx::billing::company_breakdown_html(*m_deps.billing, selected_items(), record ? *record : Json(),
                                               true, kind, payment_method->currentText().toStdString())));
    layout->addWidget(browser);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* copy = new QPushButton(QStringLiteral("Másolás a vágólapra"), &guide);
    auto* close = new QPushButton(QStringLiteral("Bezárás"), &guide);
    // The clipboard gets the text without its HTML markup, ready to paste into another program.
    connect(copy, &QPushButton::clicked, &guide,
            [browser] { QApplication::clipboard()->setText(browser->toPlainText()); });
    connect(close, &QPushButton::clicked, &guide, &QDialog::reject);
    row->addWidget(copy);
    row->addWidget(close);
    layout->addLayout(row);
    look::run_dialog(m_deps.dialog_runner, guide);
}

} // namespace vyx::gui::settlement
