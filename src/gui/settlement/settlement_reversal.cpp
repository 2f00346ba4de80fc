// Undoing what a settlement recorded: the reversing invoice and receipt, the reversal of a payment
// with its reason and history, the deletion of unpaid drafts and the saved-settlement list's menu.
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

#include <algorithm>
#include <exception>

#include "app/background_task_dispatcher.h"
#include "billing/billing_companies.h"
#include "billing/szamlazz_client.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/text.h"
#include "gui/look/prompter.h"
#include "gui/settlement/settlement_documents.h"
#include "gui/settlement/settlement_manager_dialog.h"

namespace vyx::gui::settlement
{
namespace
{

using common::Json;

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Blank text counts as missing, so a number field holding only spaces does not pass for an issued
// document.
bool has_text(const Json& record, const char* key)
{
    return !common::trim(document_text(record, key)).empty();
}

// A missing or non-numeric amount reads as 0.0, which lets the reversal history be written for
// records without a money split.
double amount_of(const Json& record, const char* key)
{
    const auto found = record.find(key);
    return found != record.end() && found->is_number() ? found->get<double>() : 0.0;
}

// The method is matched by the exact name stored in the record; any other name gets the general
// sentence at the end.
QString method_reversal_text(const std::string& method)
{
    if (method == "Készpénz")
        return QStringLiteral("A kapcsolódó összeg visszakerült a házipénztárba.");
    if (method == "Átutalás")
        return QStringLiteral("A kapcsolódó fizetés visszavonva az átutalások között.");
    if (method == "Bankkártya")
        return QStringLiteral("A kapcsolódó fizetés visszavonva a bankkártyás fizetések között.");
    if (method == "Egyéb")
        return QStringLiteral("A kapcsolódó fizetés visszavonva az egyéb fizetések között.");
    return QStringLiteral("A kapcsolódó fizetés visszavonva a fizetési nyilvántartásban.");
}

// Empties the card data of the payment taken back, so that the next payment of the record does not
// start with the old transaction number or amount.
void reset_card_keys(Json& record)
{
    record["card_payment_status"] = "pending";
    record["card_transaction_id"] = "";
    record["card_payment_at"] = "";
    record["card_payment_amount"] = 0;
}

// Told when a record asked about is no longer there once the prompt closes: a download or a
// synchronisation reloaded the list meanwhile.
const char* const RECORD_GONE_TEXT =
    "A kiválasztott elszámolás a kérdés közben kikerült a listából (az adatok frissültek), ezért a "
    "művelet leállt; semmi sem változott. Válaszd ki újra az elszámolást, ha még szükséges.";

} // namespace

// Reverses the invoice of the loaded settlement through the Agent and then offers to take its
// payment back too. External documents and plain receipts are passed on to their own methods.
// After each prompt the record is looked up again, and the Agent call itself runs as a background
// task whose callbacks finish the record.
void SettlementManagerDialog::storno_invoice()
{
    const Json* shown = current_settlement();
    // Has to be the first test: an external document also fills invoice_number or receipt_number,
    // and without this branch its number would be sent to the Agent, which did not issue it.
    if (shown && has_text(*shown, "external_document_number")) {
        reverse_selected_payment();
        return;
    }
    // A record holding both numbers goes on as an invoice; only a receipt without an invoice is
    // handed over.
    if (shown && has_text(*shown, "receipt_number") && !has_text(*shown, "invoice_number")) {
        storno_receipt();
        return;
    }
    if (!shown || !has_text(*shown, "invoice_number")) {
        m_deps.prompter->information(this, QStringLiteral("Sztornó számla"),
                                     QStringLiteral("Válassz ki egy már kiállított számlát."));
        return;
    }
    if (has_text(*shown, "storno_invoice_number")) {
        m_deps.prompter->information(this, QStringLiteral("Sztornó számla"),
                                     q("A számla már sztornózva lett: " +
                                       common::trim(document_text(*shown, "storno_invoice_number"))));
        return;
    }
    // One document task at a time. The slot is tested again after the prompts, as another task may
    // have started while they were open.
    if (!invoice_thread.empty())
        return;
    // The prompts run the event loop, where a reload may replace the list: from here on the record is
    // known by its id and invoice number only.
    const std::string id = SettlementStore::record_id(*shown);
    const std::string number = common::trim(document_text(*shown, "invoice_number"));
    shown = nullptr;
    // The record again after a prompt; null (and told) when it is gone, reversed meanwhile or now
    // holds another invoice.
    const auto record_after_prompt = [this, &id, &number]() -> const Json* {
        // The pointer is good only until the next prompt or change of the list, so call this anew
        // each time and do not keep the result. The lambda refers to locals of this call and must
        // not be handed to the background task.
        const Json* again = settlement_by_id(settlements, id);
        if (!again || common::trim(document_text(*again, "invoice_number")) != number) {
            m_deps.prompter->information(this, QStringLiteral("Sztornó számla"),
                                         QString::fromUtf8(RECORD_GONE_TEXT));
            return nullptr;
        }
        if (has_text(*again, "storno_invoice_number")) {
            m_deps.prompter->information(this, QStringLiteral("Sztornó számla"),
                                         q("A számla már sztornózva lett: " +
                                           common::trim(document_text(*again, "storno_invoice_number"))));
            return nullptr;
        }
        return again;
    };
    const std::optional<QString> reason =
        m_deps.prompter->text_input(this, QStringLiteral("Sztornó oka"), QStringLiteral("A sztornó oka:"));
    // Cancelling stops here, but an empty reason is accepted and passed on, unlike in
    // reverse_selected_payment, which insists on one.
    if (!reason || !record_after_prompt())
        return;
    if (!m_deps.prompter->question(
            this, QStringLiteral("Sztornó számla véglegesítése"),
            q("Biztosan sztornózod a(z) " + number + " számlát?\nEz végleges művelet."), false))
        return;
    const Json* confirmed = record_after_prompt();
    if (!confirmed || !invoice_thread.empty())
        return;
    const std::string agent_key = common::trim(billing_value("szamlazz_hu/agent_key"));
    // Without billing settings the invoice is treated as an electronic one, the same as the
    // default of the flag.
    const bool e_invoice = m_deps.billing ? m_deps.billing->flag("szamlazz_hu/e_invoice", true) : true;
    std::string xml;
    // Built before the task starts, so data the builder rejects is reported at once and nothing is
    // sent.
    try {
        xml = vyx::billing::build_storno_xml(agent_key, number, reason->toStdString(), e_invoice,
                                             document_text(*confirmed, "billing_email"));
    } catch (const vyx::billing::SzamlazzError& error) {
        m_deps.prompter->warning(this, QStringLiteral("Sztornó számla"), QString::fromUtf8(error.what()));
        return;
    }
    const vyx::billing::AgentEndpoints endpoints = m_deps.endpoints;
    // Off the GUI thread in the document slot: the window keeps running while the Agent answers.
    const auto handle = background_tasks->submit(
        "invoice",
        [xml, endpoints] {
            return vyx::billing::issue_invoice(xml, 30, vyx::billing::FIELD_INVOICE_STORNO, endpoints);
        },
        true,
        [this, id](const vyx::billing::InvoiceResult& result) {
            // The answer arrives after storno_invoice has returned, possibly with another record
            // loaded, so the record is found by the captured id and not through
            // current_settlement().
            const Json* found = settlement_by_id(settlements, id);
            if (!found)
                return;
            Json record = *found;
            const common::Clock& clock = m_deps.clock ? *m_deps.clock : common::SystemClock::instance();
            record["storno_invoice_number"] = result.invoice_number;
            record["stornoed_at"] = common::local_iso_seconds(clock.now_utc());
            // Stored before the PDF is attached and again after it, so the number of the reversing
            // invoice is kept even if the PDF step or the question below is interrupted.
            store_document_record(record);
            if (result.pdf)
                attach_document_pdf(record, "storno_invoice_pdf", "invoices",
                                    invoice_file_stem(result.invoice_number) + "-storno", *result.pdf);
            store_document_record(record);
            const bool release = m_deps.prompter->question(
                this, QStringLiteral("Kapcsolódó fizetés visszavonása"),
                QStringLiteral(
                    "A számlához tartozó fizetést is visszavonod az elszámolásokban?\n\nIgen: a tétel "
                    "ismét rendezetlen lesz, így az új számla fizetése újból rögzíthető.\nNem: a "
                    "fizetés továbbra is rendezett marad."),
                true);
            // A reload during the question may have brought a newer copy: the reversal goes onto it. The
            // issued reversing invoice is never dropped, so a record gone meanwhile comes back with it.
            if (const Json* again = settlement_by_id(settlements, id)) {
                // Only the three keys set by this reversal are laid over the newer copy;
                // everything else the reload brought stays. A key not set, such as the PDF's when
                // none came, is left alone.
                Json fresh = *again;
                for (const char* key : {"storno_invoice_number", "storno_invoice_pdf", "stornoed_at"}) {
                    if (const auto value = record.find(key); value != record.end())
                        fresh[key] = *value;
                }
                record = std::move(fresh);
            }
            const std::string method = document_text(record, "payment_method");
            QString message = q("Sztornó számlaszám: " + result.invoice_number);
            if (release) {
                // These flags open the items for a new settlement. payment_reversed is also what
                // makes merge_with_previous start the next payment cycle on the next paid save: a
                // record without a cycle number then gets 2.
                record["paid"] = false;
                record["payment_reversed"] = true;
                record["assignment_released"] = true;
                record["payment_reversed_at"] = common::local_iso_seconds(clock.now_utc());
                // Card data is cleared for card payments alone; other methods keep what the record
                // holds.
                if (method == "Bankkártya") {
                    reset_card_keys(record);
                    // The form's card state is the loaded record's: another one may be loaded by now.
                    if (current_id == id) {
                        card_payment_status = QStringLiteral("pending");
                        card_payment_at.clear();
                        card_payment_amount = 0.0;
                        card_transaction_id->clear();
                        update_card_payment_panel();
                    }
                }
                message +=
                    QStringLiteral("\n\n") + method_reversal_text(method) +
                    QStringLiteral(" A tétel ismét rendezetlen; az új számla fizetése újból rögzíthető.");
            } else {
                // The invoice is reversed but the payment stands: paid and the assignment of the
                // items are not touched. The payment can still be taken back later through
                // reverse_selected_payment.
                message += QStringLiteral(
                    "\n\nA kapcsolódó fizetés nem lett visszavonva, továbbra is rendezett maradt.");
            }
            // Comes after both branches, so the record is finished with the operator's answer in
            // it before the closing message runs the event loop again.
            finish_document_record(record);
            m_deps.prompter->information(this, QStringLiteral("Sztornó számla elkészült"), message);
        },
        [this](const std::string& message) {
            m_deps.prompter->warning(this, QStringLiteral("Sztornó számla"), q(message));
        },
        [this] {
            // Empties the slot after success and failure alike; without it no further invoice or
            // receipt could be started from this window.
            invoice_thread.clear();
            update_invoice_actions();
        },
        false);
    // With no task there is no callback either, so the failure is told here and the slot is left
    // empty.
    if (!handle) {
        m_deps.prompter->warning(this, QStringLiteral("Sztornó számla"),
                                 QStringLiteral("A sztornó számla háttérfeladata nem indítható el."));
        return;
    }
    // Taken once the task has started. Any text blocks the other document actions, and the buttons
    // are refreshed to match.
    invoice_thread = "invoice-storno";
    update_invoice_actions();
}

// Reverses the receipt of the loaded settlement and leaves its payment alone. True means that the
// task was started, or that an external document was handed over and its payment reversal went
// through; the outcome at the Agent is not known yet at that point.
bool SettlementManagerDialog::storno_receipt()
{
    const Json* shown = current_settlement();
    // An external receipt fills receipt_number as well, so it has to be sorted out before the
    // number is used for an Agent call.
    if (shown && has_text(*shown, "external_document_number"))
        return reverse_selected_payment();
    if (!shown || !has_text(*shown, "receipt_number") || tasks_running())
        return false;
    if (has_text(*shown, "storno_receipt_number")) {
        m_deps.prompter->information(
            this, QStringLiteral("Nyugta sztornó"),
            QStringLiteral("A nyugta már sztornózott. A fizetés külön visszavonható."));
        return false;
    }
    const std::string number = common::trim(document_text(*shown, "receipt_number"));
    // The question runs the event loop, where a reload may replace the list: the record is known by its id.
    const std::string id = SettlementStore::record_id(*shown);
    const QString question = q("Kibocsátó: " + vyx::billing::issuer_label(*shown) + "\nNyugta: " + number +
                               "\n\nVéglegesen sztornózod a nyugtát a Számlázz.hu rendszerében?");
    // Dropped on purpose: the question may replace the list, and the old pointer would then lead
    // to a record that no longer exists.
    shown = nullptr;
    if (!m_deps.prompter->question(this, QStringLiteral("Nyugta sztornó"), question, false))
        return false;
    const Json* confirmed = settlement_by_id(settlements, id);
    // The number is compared too, because the same record may hold another receipt by now and the
    // operator agreed to reverse the one named in the question.
    if (!confirmed || common::trim(document_text(*confirmed, "receipt_number")) != number) {
        m_deps.prompter->information(this, QStringLiteral("Nyugta sztornó"),
                                     QString::fromUtf8(RECORD_GONE_TEXT));
        return false;
    }
    if (has_text(*confirmed, "storno_receipt_number")) {
        m_deps.prompter->information(
            this, QStringLiteral("Nyugta sztornó"),
            QStringLiteral("A nyugta már sztornózott. A fizetés külön visszavonható."));
        return false;
    }
    // Tested a second time, since a task may have started while the question was open.
    if (tasks_running())
        return false;
    const std::string agent_key = common::trim(billing_value("szamlazz_hu/agent_key"));
    // Built from the record's id alone, so another attempt on the same settlement sends the same
    // call id: "a1" gives "kavro-storno-a1". The prefix keeps it apart from the id sent when the
    // receipt was issued.
    const std::string call_id = "kavro-storno-" + id;
    const vyx::billing::AgentEndpoints endpoints = m_deps.endpoints;
    const auto handle = background_tasks->submit(
        "receipt-storno",
        [agent_key, number, call_id, endpoints] {
            return vyx::billing::reverse_receipt(agent_key, number, call_id, 30, endpoints);
        },
        true,
        [this, id](const vyx::billing::ReceiptResult& result) {
            const Json* found = settlement_by_id(settlements, id);
            if (!found)
                return;
            Json record = *found;
            const common::Clock& clock = m_deps.clock ? *m_deps.clock : common::SystemClock::instance();
            record["storno_receipt_number"] = result.receipt_number;
            record["stornoed_at"] = common::local_iso_seconds(clock.now_utc());
            // As with invoices, the number is stored before the PDF step, so a failing file write
            // cannot lose it.
            store_document_record(record);
            if (result.pdf)
                attach_document_pdf(record, "storno_receipt_pdf", "receipts",
                                    receipt_storno_file_stem(result.receipt_number) + "-storno", *result.pdf);
            // The payment rows stay: a receipt's reversal leaves the payment to its own action.
            finish_document_record(record, false);
            m_deps.prompter->information(
                this, QStringLiteral("Nyugta sztornózva"),
                QStringLiteral("A sztornónyugta rögzítve. Ha a fizetést is visszavonod, "
                               "válaszd a Fizetés visszavonása műveletet."));
        },
        [this](const std::string& message) {
            m_deps.prompter->warning(this, QStringLiteral("Nyugta sztornó"), q(message));
        },
        {}, false);
    // Reached without a message so far: no callback reports a task that did not start. There is no
    // slot to free, as this method does not set invoice_thread.
    if (!handle) {
        m_deps.prompter->warning(this, QStringLiteral("Nyugta sztornó"),
                                 QStringLiteral("A nyugtasztornó háttérfeladata nem indítható el."));
        return false;
    }
    return true;
}

// Takes back the payment of one settlement and releases its items. An invoice or receipt of the
// Agent has to be reversed first: this call then only starts that step and returns false, and the
// operator calls it again afterwards. True is returned once the reversal has been confirmed and
// written into the list.
bool SettlementManagerDialog::reverse_selected_payment()
{
    if (tasks_running())
        return false;
    std::vector<int> rows;
    for (const QListWidgetItem* entry : settlement_list->selectedItems())
        rows.push_back(settlement_list->row(entry));
    std::optional<std::size_t> index;
    // A row of the list is used as an index into settlements, so both must keep the same order.
    // With several rows selected no index is set and the message below is shown.
    if (rows.size() == 1 && rows.front() >= 0 && rows.front() < static_cast<int>(settlements.size()))
        index = static_cast<std::size_t>(rows.front());
    // With nothing selected the settlement loaded in the form is meant.
    if (rows.empty() && current_id) {
        for (std::size_t position = 0; position < settlements.size(); ++position) {
            if (SettlementStore::record_id(settlements[position]) == *current_id)
                index = position;
        }
    }
    if (!index) {
        m_deps.prompter->information(this, QStringLiteral("Fizetés visszavonása"),
                                     QStringLiteral("Válassz ki egy elszámolást a visszavonáshoz."));
        return false;
    }
    // The record has to be loaded before the branches below, because storno_invoice and
    // storno_receipt work on the loaded settlement and not on the selected row.
    load_selected_settlement(static_cast<int>(*index));
    Json reversed = settlements[*index];
    // The prompts below run the event loop, where a reload may replace the list: the record is found
    // again by its id after each of them, and the reversal is built on what is there then.
    const std::string id = SettlementStore::record_id(reversed);
    const auto record_after_prompt = [this, &id]() -> const Json* {
        const Json* again = settlement_by_id(settlements, id);
        if (!again)
            m_deps.prompter->information(this, QStringLiteral("Fizetés visszavonása"),
                                         QString::fromUtf8(RECORD_GONE_TEXT));
        return again;
    };
    const common::Clock& clock = m_deps.clock ? *m_deps.clock : common::SystemClock::instance();
    // Read once, so the reversal, its history entry and the external reversing document carry the
    // same time, however long the prompts stay open.
    const std::string now = common::local_iso_seconds(clock.now_utc());

    // The external reversing document typed by the operator: its key and number.
    std::optional<std::pair<std::string, std::string>> typed_storno;
    // For a document issued elsewhere the operator types the number of the reversing document.
    // Once such a number is stored this branch is skipped and it is not asked for again.
    if (has_text(reversed, "external_document_number") && !has_text(reversed, "storno_invoice_number") &&
        !has_text(reversed, "storno_receipt_number")) {
        const std::optional<QString> typed = m_deps.prompter->text_input(
            this, QStringLiteral("Külső bizonylat érvénytelenítése"),
            QStringLiteral("Előbb érvénytelenítsd a bizonylatot a kibocsátó rendszerben / pénztárgépen.\nA "
                           "kapott sztornó vagy visszáru bizonylat száma:"));
        if (!typed || typed->trimmed().isEmpty())
            return false;
        const Json* again = record_after_prompt();
        if (!again)
            return false;
        reversed = *again;
        // A receipt number selects the receipt key; the others, including a document of kind
        // "other", are filed under the invoice key. The pair is kept because the record is read
        // anew after the later prompts.
        typed_storno.emplace(has_text(reversed, "receipt_number") ? "storno_receipt_number"
                                                                  : "storno_invoice_number",
                             typed->trimmed().toStdString());
        reversed[typed_storno->first] = typed_storno->second;
        reversed["stornoed_at"] = now;
    } else if (has_text(reversed, "invoice_number") && !has_text(reversed, "storno_invoice_number")) {
        storno_invoice();
        return false;
    } else if (has_text(reversed, "receipt_number") && !has_text(reversed, "storno_receipt_number")) {
        storno_receipt();
        return false;
    }
    // An assignment can be released only once; without this test a second run would add another
    // history entry for the same payment.
    if (document_flag(reversed, "assignment_released")) {
        m_deps.prompter->information(this, QStringLiteral("Fizetés visszavonása"),
                                     QStringLiteral("Ez az elszámolás már vissza lett vonva."));
        return false;
    }
    const std::string kind = document_text(reversed, "document_kind");
    // Finished documents have left through the branches above or carry a reversing number by now.
    // What remains is a kind without one, for example "receipt_pending", whose outcome has to be
    // settled first.
    if (!kind.empty() && kind != "none" && !has_text(reversed, "storno_invoice_number") &&
        !has_text(reversed, "storno_receipt_number")) {
        m_deps.prompter->warning(
            this, QStringLiteral("Folyamatban lévő bizonylat"),
            QStringLiteral("Előbb ellenőrizd és fejezd be a folyamatban lévő számla vagy nyugta "
                           "kezelését."));
        return false;
    }
    const std::optional<QString> reason = m_deps.prompter->text_input(
        this, QStringLiteral("Fizetés visszavonása"), QStringLiteral("A visszavonás oka:"));
    // A blank reason stops the reversal, because the reason is written into the record and its
    // history.
    if (!reason || reason->trimmed().isEmpty())
        return false;
    if (!m_deps.prompter->question(
            this, QStringLiteral("Fizetés visszavonása"),
            q(document_text(reversed, "billing_name") + "\n" + vyx::billing::issuer_label(reversed)) +
                QStringLiteral(
                    "\n\nA tételek újra rendezhetők lesznek, a pénztári bejegyzés ellenkönyvelést kap. "
                    "Bankkártyás vagy online fizetésnél ez nem indít banki visszatérítést. Folytatod?"),
            false))
        return false;
    const Json* confirmed = record_after_prompt();
    if (!confirmed)
        return false;
    // The newest copy replaces the one prepared before the questions. That also drops the typed
    // reversing number, which is therefore written in again below.
    reversed = *confirmed;
    if (typed_storno) {
        reversed[typed_storno->first] = typed_storno->second;
        reversed["stornoed_at"] = now;
    }
    // Released by another machine while the operator answered.
    if (document_flag(reversed, "assignment_released")) {
        m_deps.prompter->information(this, QStringLiteral("Fizetés visszavonása"),
                                     QStringLiteral("Ez az elszámolás már vissza lett vonva."));
        return false;
    }
    const std::string method = document_text(reversed, "payment_method");
    // Until the confirmation below these changes live in the local copy, so a refusal leaves the
    // list as it was.
    reversed["paid"] = false;
    reversed["payment_reversed"] = true;
    reversed["assignment_released"] = true;
    reversed["payment_reversal_reason"] = reason->trimmed().toStdString();
    reversed["payment_reversed_at"] = now;
    // A missing history, or one that is not an array, is replaced by an empty array so that an
    // entry can be appended; an existing one only grows.
    if (!reversed.contains("payment_reversal_history") || !reversed["payment_reversal_history"].is_array())
        reversed["payment_reversal_history"] = Json::array();
    // Keeps the figures of the payment as it was, since a later save may overwrite the method and
    // the amounts. With competitor_pays 6000 and organizer_pays 0 the entry reads received 6000,
    // paid_out 0.
    reversed["payment_reversal_history"].push_back(Json{{"at", now},
                                                        {"reason", reversed["payment_reversal_reason"]},
                                                        {"payment_method", method},
                                                        {"received", amount_of(reversed, "competitor_pays")},
                                                        {"paid_out", amount_of(reversed, "organizer_pays")}});
    if (!commit_authority_update(reversed, true))
        return false;
    // Looked up again by id, as the confirmation may have run the event loop and moved the record;
    // the index found at the start must not be used any more.
    if (Json* record = settlement_by_id(settlements, id))
        *record = reversed;
    write_state_or_warn();
    if (m_host->has_saved_callback())
        m_host->apply_settlements_to_payment_rows(settlements);
    refresh_settlement_list();
    // Empties the form, so that it does not go on showing the released settlement as the loaded
    // one.
    new_settlement();
    m_deps.prompter->information(
        this, QStringLiteral("Fizetés visszavonva"),
        QStringLiteral("A visszavonás rögzítve. A tételek ismét elszámolhatók; az előzmény "
                       "megmaradt."));
    return true;
}

// Deletes unpaid drafts, and either the whole selection qualifies or nothing is removed. Drafts
// known to the venue server are released there first; the local list is changed only after that.
void SettlementManagerDialog::delete_selected_settlements()
{
    std::vector<int> rows;
    for (const QListWidgetItem* entry : settlement_list->selectedItems()) {
        const int row = settlement_list->row(entry);
        if (row >= 0 && row < static_cast<int>(settlements.size()))
            rows.push_back(row);
    }
    if (rows.empty()) {
        m_deps.prompter->information(this, QStringLiteral("Elszámolás"),
                                     QStringLiteral("Jelölj ki legalább egy mentett elszámolást."));
        return;
    }
    // Marks records that must outlive a deletion: paid ones, reversed ones and those with a
    // document number. It is applied before the question and again after it, because a draft may
    // have been paid in the meantime.
    const auto durable = [](const Json& record) {
        return document_flag(record, "paid") || document_flag(record, "payment_reversed") ||
               has_text(record, "invoice_number") || has_text(record, "receipt_number");
    };
    if (std::any_of(rows.begin(), rows.end(),
                    [&](int row) { return durable(settlements[static_cast<std::size_t>(row)]); })) {
        // A single such record is passed on to the reversal. Several are not, because each needs
        // its own reason and its own confirmation.
        if (rows.size() == 1)
            reverse_selected_payment();
        else
            m_deps.prompter->information(
                this, QStringLiteral("Elszámolások visszavonása"),
                QStringLiteral("A fizetett vagy bizonylatos elszámolásokat egyenként válaszd ki "
                               "a visszavonáshoz / sztornózáshoz."));
        return;
    }
    // The question runs the event loop, where a reload may reorder or replace the list: the records are
    // known by their ids from here on (an older record without one by its whole content), never by rows.
    std::vector<Json> chosen;
    for (const int row : rows)
        chosen.push_back(settlements[static_cast<std::size_t>(row)]);
    // Searches the current list at each call; the returned pointer must not be kept across a
    // commit, a prompt or an erase.
    const auto find = [this](const Json& wanted) -> const Json* {
        const std::string id = SettlementStore::record_id(wanted);
        if (!id.empty())
            return settlement_by_id(settlements, id);
        const auto same = std::find(settlements.begin(), settlements.end(), wanted);
        return same != settlements.end() ? &*same : nullptr;
    };
    if (!m_deps.prompter->question(this, QStringLiteral("Elszámolások törlése"),
                                   q("Törlöd a kijelölt " + std::to_string(rows.size()) + " elszámolást?")))
        return;
    // Every chosen draft has to be there still, and still a draft: nothing else is ever deleted.
    for (const Json& wanted : chosen) {
        const Json* found = find(wanted);
        if (!found || durable(*found)) {
            m_deps.prompter->information(this, QStringLiteral("Elszámolások törlése"),
                                         QString::fromUtf8(RECORD_GONE_TEXT));
            return;
        }
    }
    // A draft the venue server holds keeps its items there until it reads released; otherwise the
    // next synchronisation would bring it back.
    for (const Json& wanted : chosen) {
        const Json* found = find(wanted);
        // Drafts without a tower_status were not taken over by the server and need no release.
        if (!found || !has_text(*found, "tower_status"))
            continue;
        Json record = *found;
        record["assignment_released"] = true;
        // A refusal ends the method before the removal loop, so the drafts stay in the local list
        // and can be chosen again.
        if (!commit_authority_update(record, true))
            return;
    }
    // Found again once more: the commits ran the event loop too.
    for (const Json& wanted : chosen) {
        // Ids are remembered even for a record that has vanished by now; records without an id
        // cannot be noted this way.
        if (const std::string id = SettlementStore::record_id(wanted); !id.empty())
            store.deleted_ids.insert(id);
        // The distance from the start of the vector turns the pointer into an index. Each erase
        // shifts the records behind it, which is why every draft is searched for right before its
        // removal.
        if (const Json* record = find(wanted))
            settlements.erase(settlements.begin() + (record - settlements.data()));
    }
    // The list is written once, after the last removal, and the payment rows are matched to it at
    // the end.
    write_state_or_warn();
    refresh_settlement_list();
    new_settlement();
    if (m_host->has_saved_callback())
        m_host->apply_settlements_to_payment_rows(settlements);
}

void SettlementManagerDialog::show_settlement_context_menu(const QPoint& position)
{
    // A right click on an unselected row makes it the sole selection, so the menu acts on the row
    // under the pointer. A click inside an existing selection keeps it, which allows deleting
    // several drafts at once.
    if (QListWidgetItem* entry = settlement_list->itemAt(position); entry && !entry->isSelected()) {
        settlement_list->clearSelection();
        entry->setSelected(true);
        settlement_list->setCurrentItem(entry);
    }
    QMenu menu(this);
    menu.addAction(QStringLiteral("Új elszámolás"), this, [this] { new_settlement(); });
    // Reversal and deletion are offered only when something is selected; a new settlement can be
    // started from an empty list too.
    if (!settlement_list->selectedItems().isEmpty()) {
        menu.addSeparator();
        menu.addAction(QStringLiteral("Fizetés visszavonása / bizonylat sztornózása…"), this,
                       [this] { reverse_selected_payment(); });
        menu.addAction(QStringLiteral("Kijelölt elszámolások törlése"), this,
                       [this] { delete_selected_settlements(); });
    }
    // The position is relative to the list's viewport, the same frame itemAt uses above, so it is
    // mapped from there. exec waits until the menu closes, so the local menu lives long enough.
    menu.exec(settlement_list->viewport()->mapToGlobal(position));
}

} // namespace vyx::gui::settlement
