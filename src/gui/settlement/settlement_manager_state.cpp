/*
 * Moves the settlement desk's form into a JSON draft and back, and keeps the desk's rows in step
 * with its host and store. draft_state and apply_draft mirror each other key by key, so a field
 * added to one belongs in the other too. The draft also serves change detection, by comparison
 * with workspace_baseline. Refreshing starts in refresh_workspace_state, which compares a
 * signature and, if it moved, passes the host's rows to refresh_charges_in_place; that rebuilds
 * the item table while keeping ticks and scroll position.
 */
#include "gui/settlement/settlement_manager_dialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include "app/background_task_dispatcher.h"
#include "common/errors.h"
#include "gui/billing/invoicing_settings_dialog.h"
#include "gui/look/prompter.h"
#include "gui/settlement/settlement_items_table.h"
#include "gui/startup/network_config.h"

namespace vyx::gui::settlement
{
namespace
{

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string text_of(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

// A draft's text value; absent or null gives "".
QString draft_text(const SettlementDraft& draft, const char* key)
{
    const auto found = draft.find(key);
    if (found == draft.end() || found->is_null())
        return {};
    // Values that are not strings appear as their JSON text, so a stored number 12 gives "12".
    return q(found->is_string() ? found->get<std::string>() : found->dump());
}

// A text that is not in the list leaves the present choice alone, so a draft without such an entry
// does not reset the combo.
void select_text(QComboBox* combo, const QString& text)
{
    if (const int index = combo->findText(text); index >= 0)
        combo->setCurrentIndex(index);
}

// Invoice details that apply_draft carries from a draft into draft_attached_invoice; no input
// field on the form holds them.
const char* const ATTACHED_INVOICE_KEYS[] = {
    "invoice_number",    "invoice_currency",        "invoice_gross_total", "invoice_net_total",
    "invoice_issued_at", "manual_invoice_attached", "document_kind"};

} // namespace

std::vector<common::Json> SettlementManagerDialog::load_state()
{
    return store.load();
}

void SettlementManagerDialog::write_state()
{
    store.write();
}

// Returns false once the user has seen the warning, so a caller can stop there. Exceptions other
// than UserError still pass through.
bool SettlementManagerDialog::write_state_or_warn()
{
    try {
        write_state();
        return true;
    } catch (const UserError& error) {
        m_deps.prompter->warning(this, QStringLiteral("Elszámolások"), QString::fromUtf8(error.what()));
        return false;
    }
}

SettlementDraft SettlementManagerDialog::draft_state() const
{
    SettlementDraft draft = SettlementDraft::object();
    // Stores the entry's data, which apply_draft looks up with findData. The payment method and
    // counter document type are stored by their visible text instead, so relabelling those entries
    // breaks the match with older drafts.
    draft["manual_company_document_type"] =
        manual_company_document_type->currentData().toString().toStdString();
    draft["manual_company_invoice"] = text_of(manual_company_invoice);
    common::Json documents = common::Json::object();
    for (const auto& [role, edit] : manual_company_documents)
        documents[role.toStdString()] = text_of(edit);
    draft["manual_company_documents"] = documents;
    // Null stands for no current settlement; apply_draft turns it back into an empty optional.
    draft["current_id"] = current_id ? common::Json(*current_id) : common::Json();
    draft["billing_name"] = text_of(billing_name);
    draft["billing_address"] = text_of(billing_address);
    draft["tax_number"] = text_of(tax_number);
    draft["billing_email"] = text_of(billing_email);
    draft["contact_name"] = text_of(contact_name);
    draft["contact_phone"] = text_of(contact_phone);
    draft["payment_method"] = payment_method->currentText().toStdString();
    draft["card_payment_status"] = card_payment_status.toStdString();
    draft["card_transaction_id"] = text_of(card_transaction_id);
    draft["card_payment_at"] = card_payment_at.toStdString();
    draft["card_payment_amount"] = card_payment_amount;
    draft["counter_document_type"] = counter_document_type->currentText().toStdString();
    draft["counter_document_number"] = text_of(counter_document_number);
    draft["note"] = text_of(note);
    std::vector<std::string> ids = selected_item_ids();
    // Sorting makes the comparison with the baseline independent of selection order: b, a and a, b
    // both give a, b.
    std::sort(ids.begin(), ids.end());
    draft["item_ids"] = ids;
    return draft;
}

// Fills the form from a draft. A draft that is not an object changes nothing, while a missing text
// key empties its field. Ticked items are restored after the fields, and the invoice actions are
// updated after both.
void SettlementManagerDialog::apply_draft(const SettlementDraft& draft)
{
    if (!draft.is_object())
        return;
    const auto id = draft.find("current_id");
    current_id = id != draft.end() && !id->is_null()
                     ? std::optional<std::string>(draft_text(draft, "current_id").toStdString())
                     : std::nullopt;

    manual_company_invoice->setText(draft_text(draft, "manual_company_invoice"));
    const auto documents = draft.find("manual_company_documents");
    // Walks the form's own fields rather than the draft's keys: a role missing from the draft is
    // cleared, and one unknown to the form is ignored.
    for (const auto& [role, edit] : manual_company_documents) {
        QString value;
        if (documents != draft.end() && documents->is_object())
            value = draft_text(*documents, role.toStdString().c_str());
        edit->setText(value);
    }
    const QString kind = draft.contains("manual_company_document_type")
                             ? draft_text(draft, "manual_company_document_type")
                             : QStringLiteral("invoice");
    const int kind_index = manual_company_document_type->findData(kind);
    // findData gives -1 for an unknown kind, and max(0, -1) then picks the first entry.
    manual_company_document_type->setCurrentIndex(std::max(0, kind_index));

    const std::pair<QLineEdit*, const char*> fields[] = {{billing_name, "billing_name"},
                                                         {billing_address, "billing_address"},
                                                         {tax_number, "tax_number"},
                                                         {billing_email, "billing_email"},
                                                         {contact_name, "contact_name"},
                                                         {contact_phone, "contact_phone"},
                                                         {counter_document_number, "counter_document_number"},
                                                         {note, "note"}};
    for (const auto& [edit, key] : fields)
        edit->setText(draft_text(draft, key));
    select_text(payment_method, draft_text(draft, "payment_method"));
    select_text(counter_document_type, draft_text(draft, "counter_document_type"));

    const QString status = draft_text(draft, "card_payment_status");
    card_payment_status = status.isEmpty() ? QStringLiteral("pending") : status;
    card_transaction_id->setText(draft_text(draft, "card_transaction_id"));
    card_payment_at = draft_text(draft, "card_payment_at");
    const auto amount = draft.find("card_payment_amount");
    // An amount stored as text, such as "1500", counts as 0.0; it has to be a JSON number.
    card_payment_amount = amount != draft.end() && amount->is_number() ? amount->get<double>() : 0.0;
    update_card_payment_panel();

    // Starting from an empty object keeps a previous draft's invoice from leaking into this one.
    draft_attached_invoice = common::Json::object();
    for (const char* key : ATTACHED_INVOICE_KEYS) {
        if (const auto found = draft.find(key); found != draft.end())
            draft_attached_invoice[key] = *found;
    }

    // Opens the advanced panel if one of these six fields holds more than blanks, so restored
    // values are not hidden.
    bool advanced = false;
    for (const QLineEdit* edit :
         {tax_number, billing_email, contact_name, contact_phone, counter_document_number, note})
        advanced = advanced || !edit->text().trimmed().isEmpty();
    advanced_toggle->setChecked(advanced);
    // setChecked signals just a change of state, so this direct call sets the visibility even when
    // the toggle already stood right.
    set_advanced_fields_visible(advanced);

    std::set<std::string> checked;
    if (const auto ids = draft.find("item_ids"); ids != draft.end() && ids->is_array()) {
        for (const common::Json& item_id : *ids)
            checked.insert(item_id.is_string() ? item_id.get<std::string>() : item_id.dump());
    }
    populate_items(checked);
    update_invoice_actions();
    // Runs last, so this text stands whatever the calls above put in the label.
    const QString attached = draft_text(draft_attached_invoice, "invoice_number");
    if (!attached.trimmed().isEmpty())
        payment_document_status->setText(QStringLiteral("Csatolt számla: ") + attached);
}

bool SettlementManagerDialog::has_workspace_draft_changes() const
{
    // Without a baseline the draft counts as changed.
    return !workspace_baseline || draft_state() != *workspace_baseline;
}

SettlementManagerDialog::Signature SettlementManagerDialog::workspace_state_signature() const
{
    return {m_host->accounting_items_revision(), store.stamp()};
}

void SettlementManagerDialog::refresh_workspace_state()
{
    if (tasks_running())
        return;
    // Must be set before refresh_charges_in_place, which on an embedded, inactive desk merely
    // marks the rows dirty and returns.
    workspace_active = true;
    const Signature signature = workspace_state_signature();
    if (!workspace_rows_dirty && workspace_signature && *workspace_signature == signature)
        return;
    box_fee_options = m_host->settlement_box_fee_options();
    refresh_charges_in_place(m_host->current_rows().value_or(charges));
    workspace_rows_dirty = false;
    select_current_settlement_quietly();
    update_invoice_actions();
    // Read again, so that changes made by the refresh itself are included and do not trigger
    // another one next time.
    workspace_signature = workspace_state_signature();
}

void SettlementManagerDialog::refresh_charges_in_place(const std::vector<payments::PaymentRow>& fresh)
{
    if (embedded && !workspace_active) {
        workspace_rows_dirty = true;
        return;
    }
    // While tasks run, the settlements in memory are kept and the list is not rebuilt.
    const bool reload = embedded && !tasks_running();
    if (reload)
        settlements = load_state();
    // Ticks and scroll position are saved before the rebuild. setValue clamps, so position 40 in a
    // table that now ends at 25 lands on 25.
    const std::set<std::string> checked = _checked_item_ids;
    const int scroll = item_table->verticalScrollBar()->value();
    charges = fresh;
    // With no answer from the host, the earlier transfers stay in place.
    if (auto transfers = m_host->collect_item_transfers())
        store.item_transfers = std::move(*transfers);
    rebuild_source_map();
    rebuild_items();
    populate_items(checked);
    if (reload)
        refresh_settlement_list();
    item_table->verticalScrollBar()->setValue(scroll);
}

// The changed charge is not patched in singly; the full set of rows is read again.
void SettlementManagerDialog::facility_charge_changed(const payments::PaymentRow& charge)
{
    (void)charge;
    refresh_charges_in_place(m_host->current_rows().value_or(charges));
}

// Returns true only when the dialog run here was accepted. An embedded desk opens the host's
// settings page and returns false at once.
bool SettlementManagerDialog::configure_invoicing()
{
    if (embedded) {
        m_host->show_settings(QStringLiteral("invoicing"));
        return false;
    }
    if (!m_deps.secrets)
        return false;
    billing::InvoicingSettingsDeps deps{
        *m_deps.settings, *m_deps.secrets,  *m_deps.prompter,
        *m_deps.screens,  m_deps.endpoints, startup::network_config(*m_deps.settings, m_deps.secrets),
        m_deps.executor};
    // On the heap with the desk as parent: a NAV test still running when the dialog closes shows its
    // answer when it comes, and the dialog goes after that.
    auto* editor = new billing::InvoicingSettingsDialog(std::move(deps), items, this);
    const int result = look::run_dialog(m_deps.dialog_runner, *editor);
    editor->delete_when_idle();
    if (result != QDialog::Accepted)
        return false;
    update_totals();
    // A zero timer starts the sync from the event loop, after this method has returned; with this
    // as context, it is dropped if the desk is destroyed first.
    if (m_host->offers_network_sync())
        QTimer::singleShot(0, this, [this] { m_host->start_network_sync(); });
    return true;
}

} // namespace vyx::gui::settlement
