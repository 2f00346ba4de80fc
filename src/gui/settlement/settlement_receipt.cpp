// Receipts through the Agent: the settlement is stored and confirmed by the venue server before the
// receipt is asked for, and every retry of the same settlement sends the same call id.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QUuid>

#include <exception>

#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "billing/billing_companies.h"
#include "billing/billing_settings.h"
#include "billing/szamlazz_client.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/text.h"
#include "gui/look/prompter.h"
#include "gui/settlement/settlement_documents.h"
#include "gui/settlement/settlement_manager_dialog.h"
#include "gui/settlement/settlement_money.h"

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

} // namespace

// Returns true once a receipt is on its way or an external receipt number was recorded, false when
// anything stops it. The checks and questions come first and save nothing themselves; then the
// settlement is saved unpaid, confirmed as paid, and only after that handed to the background
// task. That order keeps a refused confirmation from leaving an issued receipt behind.
bool SettlementManagerDialog::save_receipt()
{
    // invoice_thread is the slot of the running document task; any text in it means one is under
    // way, so a second click ends here without a message.
    if (_closing || !invoice_thread.empty())
        return false;
    // Without a running batch the selection may first be handed to one; an answer from there ends
    // this call. With a batch already set, this call serves one company of it, and in_batch below
    // drops the card check and the confirming question.
    if (!_company_document_batch) {
        if (const std::optional<bool> handled = start_company_document_batch("receipt"))
            return *handled;
    }
    const bool in_batch = _company_document_batch.has_value();
    const std::vector<std::string> roles = company_cost_roles();
    // With exactly one company role the number typed for that role counts, otherwise the shared
    // number field does.
    const std::string external = roles.size() == 1
                                     ? manual_company_document_number(roles.front())
                                     : common::trim(manual_company_invoice->text().toStdString());
    const Json* shown = current_settlement();
    // No settlement is loaded and the operator typed the number of a receipt issued elsewhere: the
    // save records that number as paid and the Agent is not asked for another receipt.
    if (!shown && manual_company_document_type->currentData().toString() == QStringLiteral("receipt") &&
        !external.empty() && manual_company_invoice->isEnabled())
        return save_settlement(true, "receipt", true);
    const bool two_companies = m_deps.billing && vyx::billing::enabled(*m_deps.billing);
    // A blank number counts as none, so a record whose earlier receipt attempt failed is not
    // documented and can be tried again.
    const bool documented = shown && (!common::trim(document_text(*shown, "invoice_number")).empty() ||
                                      !common::trim(document_text(*shown, "receipt_number")).empty());
    if ((shown && shown->contains("issuer_company") && documented) ||
        (two_companies && has_manual_company_document_number(roles))) {
        m_deps.prompter->information(
            this, QStringLiteral("Nyugta"),
            QStringLiteral("Ehhez az elszámoláshoz már tartozik bizonylat. Új nyugta nem készíthető."));
        return false;
    }
    if (!validate_company_selection())
        return false;
    const std::vector<std::string> ids = selected_item_ids();
    if (ids.empty()) {
        m_deps.prompter->information(this, QStringLiteral("Nyugta"),
                                     QStringLiteral("Jelölj ki legalább egy tételt."));
        return false;
    }
    if (const std::string conflict = first_assignment_conflict(ids); !conflict.empty()) {
        m_deps.prompter->warning(this, QStringLiteral("Már elszámolt tétel"), q(conflict));
        return false;
    }
    const std::vector<PaymentItem> selection = selected_items();
    const vyx::billing::SettlementBreakdown split = vyx::billing::settlement_breakdown(selection);
    if (!in_batch && !validate_card_payment(true, split))
        return false;

    // A missing key opens the invoicing settings once and is read again afterwards; if it is still
    // blank, the method stops before anything is saved.
    std::string agent_key = common::trim(billing_value("szamlazz_hu/agent_key"));
    if (agent_key.empty()) {
        configure_invoicing();
        agent_key = common::trim(billing_value("szamlazz_hu/agent_key"));
        if (agent_key.empty())
            return false;
    }

    const std::vector<vyx::billing::InvoiceLine> lines = document_lines(selection);
    if (lines.empty()) {
        m_deps.prompter->information(this, QStringLiteral("Nyugta"),
                                     QStringLiteral("A kijelölés nem tartalmaz nyugtázható költségtételt."));
        return false;
    }

    const std::string method = payment_method->currentText().toStdString();
    // The plain method name is the fallback. A saved rule of the same name replaces it, and
    // settings that do not parse are read as an empty Json value.
    vyx::billing::PaymentRule rule{method, 0, 0};
    const auto saved_rules = common::parse_json(invoicing_setting("szamlazz_hu/payment_rules", ""));
    for (const auto& [name, value] : vyx::billing::payment_rules(saved_rules.value_or(Json()))) {
        if (name == method)
            rule = value;
    }
    std::vector<std::string> notes{common::trim(invoicing_setting("szamlazz_hu/default_note", "")),
                                   note->text().trimmed().toStdString()};
    if (method == "Bankkártya" && !card_transaction_id->text().trimmed().isEmpty())
        notes.push_back("POS-tranzakció: " + card_transaction_id->text().trimmed().toStdString());
    // Blank parts are skipped so that no stray separator appears: a default note "A", an empty
    // form note and card transaction 123 give "A | POS-tranzakció: 123".
    std::string joined_note;
    for (const std::string& part : notes) {
        if (part.empty())
            continue;
        if (!joined_note.empty())
            joined_note += " | ";
        joined_note += part;
    }
    // The billing value wins over the general invoicing setting; "NYGTA" is passed as that
    // setting's default.
    std::string prefix = common::trim(billing_value("szamlazz_hu/receipt_prefix"));
    if (prefix.empty())
        prefix = common::trim(invoicing_setting("szamlazz_hu/receipt_prefix", "NYGTA"));

    vyx::billing::ReceiptDocument document;
    document.agent_key = agent_key;
    document.prefix = prefix;
    document.payment_method = rule.api_name.empty() ? method : rule.api_name;
    // A receipt line carries its group's whole gross as one unit.
    for (const vyx::billing::InvoiceLine& line : lines) {
        document.items.push_back(Json{{"name", line.name},
                                      {"gross", line.gross},
                                      {"quantity", 1},
                                      {"vat_rate", line.vat_rate},
                                      {"note", line.note}});
    }
    document.note = joined_note;
    document.currency = invoicing_setting("szamlazz_hu/currency", "HUF");
    {
        // A blank rate becomes the number 1, while a typed one is passed on as the trimmed text.
        const std::string rate = common::trim(invoicing_setting("szamlazz_hu/exchange_rate", "1"));
        document.exchange_rate = rate.empty() ? Json(1) : Json(rate);
    }
    // A loaded settlement lends its own id; otherwise a random one stands in, because the real id
    // is known only after the save. It serves the trial build below and is replaced before the
    // receipt is sent.
    const std::string provisional_id =
        current_settlement() ? *current_id
                             : QUuid::createUuid().toString(QUuid::Id128).toLower().toStdString();
    document.call_id = "kavro-receipt-" + provisional_id;
    // Trial build on a copy: a document the builder rejects is reported here, before anything is
    // saved or confirmed. The fixed rate of 400 replaces the real lookup, so this run on the GUI
    // thread does not wait for the network.
    vyx::billing::ReceiptDocument checked = document;
    checked.fetch_rate = [] { return common::Decimal::from_units(400, 0); };
    try {
        (void)vyx::billing::build_receipt_xml(checked);
    } catch (const vyx::billing::SzamlazzError& error) {
        m_deps.prompter->warning(this, QStringLiteral("Nyugta"), QString::fromUtf8(error.what()));
        return false;
    }

    if (!in_batch && !m_deps.prompter->question(
                         this, QStringLiteral("Nyugta véglegesítése"),
                         q("A Számlázz.hu rendszerében végleges nyugta készül. Folytatod?\n\nFizetési mód: " +
                           method + "\nNyugta összege: " + money(split.organizer_claim) + " Ft")))
        return false;

    // The unpaid save carries its own required commit; a refusal stops before the Agent is asked.
    if (!save_settlement(false, "receipt_pending", false, true, in_batch))
        return false;
    // The save has set current_id. The call id is built from it again, so a later attempt on the
    // same record, say id "a1", sends "kavro-receipt-a1" once more.
    const std::string id = *current_id;
    document.call_id = "kavro-receipt-" + id;
    const Json* saved = settlement_by_id(settlements, id);
    if (!saved)
        return false;
    // Worked on as a copy, so the list still holds the unpaid version until the confirmation has
    // been answered.
    Json paid = *saved;
    paid["paid"] = true;
    paid["receipt_call_id"] = document.call_id;
    if (!commit_authority_update(paid, true)) {
        // Refused: the record goes back to unpaid and is stored with a kind of its own. It keeps
        // receipt_call_id, and no receipt has been requested.
        paid["paid"] = false;
        paid["document_kind"] = "receipt_pending_tower";
        store_document_record(paid);
        refresh_settlement_list();
        select_current_settlement_quietly();
        update_invoice_actions();
        return false;
    }
    store_document_record(paid);
    if (m_host->has_saved_callback())
        m_host->apply_settlements_to_payment_rows(settlements);

    // The callbacks find their record through this id, since another settlement may be loaded in
    // the form by the time the answer arrives.
    pending_receipt_id = id;
    receipt_button->setEnabled(false);
    receipt_button->setText(QStringLiteral("Nyugta készül…"));
    const vyx::billing::AgentEndpoints endpoints = m_deps.endpoints;
    // The real rate lookup replaces the fixed one. It runs inside the task, where
    // build_receipt_xml is called, so the window does not wait for it.
    document.fetch_rate = [endpoints] { return vyx::billing::fetch_current_eur_rate(10, endpoints); };
    const auto handle = background_tasks->submit(
        "receipt",
        [document, endpoints] {
            return vyx::billing::perform_receipt_issue(vyx::billing::build_receipt_xml(document), endpoints);
        },
        true, [this](const vyx::billing::ReceiptResult& result) { receipt_succeeded(result); },
        [this](const std::string& message) { receipt_failed(q(message)); }, [this] { receipt_finished(); },
        false);
    // Nothing was started, so no callback will follow. Both are called by hand to mark the record
    // and to give the button and the slot back.
    if (!handle) {
        receipt_failed(QStringLiteral("A nyugtakészítés háttérfeladata nem indítható el."));
        receipt_finished();
        return false;
    }
    invoice_thread = "receipt";
    return true;
}

// Works on a copy of the pending record and stores it twice, before and after the PDF step. When
// the record is no longer in the list, nothing is written and no message appears.
void SettlementManagerDialog::receipt_succeeded(const vyx::billing::ReceiptResult& result)
{
    const Json* found = pending_receipt_id ? settlement_by_id(settlements, *pending_receipt_id) : nullptr;
    if (!found)
        return;
    Json record = *found;
    const common::Clock& clock = m_deps.clock ? *m_deps.clock : common::SystemClock::instance();
    record["receipt_number"] = result.receipt_number;
    record["receipt_at"] = common::local_iso_seconds(clock.now_utc());
    record["document_kind"] = "receipt";
    record["paid"] = true;
    // Clears the message that an earlier failed attempt left on the same settlement.
    record.erase("receipt_error");
    // The number is in the file before the PDF is written, so a failed write never loses it.
    store_document_record(record);
    if (result.pdf)
        attach_document_pdf(record, "receipt_pdf", "receipts", invoice_file_stem(result.receipt_number),
                            *result.pdf);
    finish_document_record(record);
    // In a batch the number is collected and the success noted, without a question for each
    // company.
    if (_company_document_batch) {
        _company_document_batch->documents.emplace_back(vyx::billing::issuer_label(record),
                                                        result.receipt_number);
        _company_document_batch->current_success = true;
        return;
    }
    const QString text = q(vyx::billing::payment_recorded_message(document_text(record, "payment_method"))) +
                         q("\nA Számlázz.hu nyugta rögzítve.\n\nNyugtaszám: " + result.receipt_number) +
                         QStringLiteral("\n\nKívánja most kinyomtatni a nyugtát?");
    if (m_deps.prompter->question(this, QStringLiteral("Nyugta elkészült"), text, true))
        print_invoice();
}

// Marks the pending record with the error but leaves paid and receipt_call_id as they are, so the
// payment stays recorded and a new attempt repeats the call id.
void SettlementManagerDialog::receipt_failed(const QString& message)
{
    if (_company_document_batch)
        _company_document_batch->current_success = false;
    for (Json& record : settlements) {
        if (pending_receipt_id && SettlementStore::record_id(record) == *pending_receipt_id) {
            record["document_kind"] = "receipt_error";
            record["receipt_error"] = message.toStdString();
            write_state_or_warn();
            if (m_host->has_saved_callback())
                m_host->apply_settlements_to_payment_rows(settlements);
            break;
        }
    }
    m_deps.prompter->warning(
        this, QStringLiteral("Nyugtakészítési hiba"),
        message + QStringLiteral("\n\nHa a kapcsolat a küldés közben szakadt meg, újrapróbálás "
                                 "előtt ellenőrizd a Számlázz.hu nyugták listáját."));
}

// Runs after success and failure alike. The slot is emptied before company_document_finished,
// because a save_receipt started from there would otherwise be turned away at its first test.
void SettlementManagerDialog::receipt_finished()
{
    receipt_button->setText(QStringLiteral("Nyugta"));
    invoice_thread.clear();
    update_invoice_actions();
    if (_company_document_batch && _company_document_batch->kind == "receipt")
        company_document_finished();
}

} // namespace vyx::gui::settlement
