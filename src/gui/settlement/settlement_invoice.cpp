// Invoices of saved settlements through the Agent: the request, the three task handlers, the reversed
// invoice's archive, the document label and controls, and the actions on an issued document.
#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>

#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "billing/billing_companies.h"
#include "billing/billing_settings.h"
#include "billing/szamlazz_client.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/safe_names.h"
#include "common/text.h"
#include "gui/look/prompter.h"
#include "gui/look/url_opener.h"
#include "gui/settlement/print_pdf_document.h"
#include "gui/settlement/settlement_documents.h"
#include "gui/settlement/settlement_manager_dialog.h"
#include "gui/settlement/settlement_money.h"

namespace vyx::gui::settlement
{
namespace
{

using common::Json;
using vyx::billing::PaymentItem;

// Reads the text as UTF-8, the encoding toStdString produces on the way back, so Hungarian letters
// survive the round trip between records and widgets.
QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string trimmed(const QLineEdit* edit)
{
    return edit->text().trimmed().toStdString();
}

// What the invoice task brings back: the Agent's answer, or why there is none.
struct InvoiceOutcome
{
    // Set only when perform_invoice_issue returned normally; the result handler tests it first and
    // ignores the other fields when it is present.
    std::optional<vyx::billing::InvoiceResult> result;
    // The error's text, carried as plain data because the worker turns its SzamlazzError into
    // values and the GUI thread shows the warning.
    std::string error;
    // True when the XML could not be built. No request was sent then, so the record needs no
    // change and a warning is enough.
    bool build_failed = false;
    // True when the request failed but the Agent may have issued the invoice anyway. It leads to
    // the "invoice_pending" mark, which makes the next attempt ask first.
    bool may_exist = false;
    // PDF bytes that came with the error, empty when there were none. invoice_failed files them
    // only together with may_exist.
    std::string pdf;
};

// The fields that move into "invoice_history" when a new invoice follows a reversed one. The list
// of keys erased from the record is longer, because the e-mail fields are dropped without being
// archived.
const char* const ARCHIVED_INVOICE_KEYS[] = {"invoice_number",        "invoiced_at", "invoice_pdf",
                                             "storno_invoice_number", "stornoed_at", "storno_invoice_pdf"};

} // namespace

// The shared billing store wins whenever there is one, and the application's own settings are read
// only without it. Values from the two are not merged: a key absent from the billing store gives
// the fallback, not the local value.
std::string SettlementManagerDialog::invoicing_setting(const char* key, const std::string& fallback) const
{
    if (m_deps.billing)
        return m_deps.billing->text(key, fallback);
    return m_deps.settings->text(QString::fromUtf8(key), q(fallback)).toStdString();
}

// Follows the same choice of store as invoicing_setting, so a flag and a text of one invoice come
// from the same place.
bool SettlementManagerDialog::invoicing_flag(const char* key, bool fallback) const
{
    if (m_deps.billing)
        return m_deps.billing->flag(key, fallback);
    return m_deps.settings->flag(QString::fromUtf8(key), fallback);
}

// Groups the selected items into invoice lines with the saved VAT settings. create_invoice treats
// an empty result as nothing to invoice, so it is a valid answer and not an error.
std::vector<vyx::billing::InvoiceLine>
SettlementManagerDialog::document_lines(const std::vector<vyx::billing::PaymentItem>& selection) const
{
    // Stays empty when the saved text is no JSON object, and entries that are not strings are
    // skipped, so one damaged value does not cost the others.
    vyx::billing::VatDefaults vat_defaults;
    if (const auto saved = common::parse_json(invoicing_setting("szamlazz_hu/vat_defaults", "{}"));
        saved && saved->is_object()) {
        for (const auto& [key, value] : saved->items()) {
            if (value.is_string())
                vat_defaults[key] = value.get<std::string>();
        }
    }
    // The fallback covers a missing key only. A key saved as blanks trims to an empty text, and
    // the second test then puts "27" back.
    std::string legacy_vat = common::trim(invoicing_setting("szamlazz_hu/vat_rate", "27"));
    if (legacy_vat.empty())
        legacy_vat = "27";
    return vyx::billing::group_invoice_items(selection, vat_defaults, legacy_vat,
                                             invoicing_flag("szamlazz_hu/include_rider", true),
                                             invoicing_flag("szamlazz_hu/include_horse", true));
}

// Builds <state folder>/<kind>/<company>, so documents of two issuers do not share a folder. A
// settlement without a readable issuer uses <state folder>/<kind> itself. The path is only
// computed here; write_document_pdf creates the folder.
std::filesystem::path SettlementManagerDialog::company_document_dir(const std::string& kind,
                                                                    const common::Json& settlement) const
{
    const std::filesystem::path folder = state_file.parent_path() / kind;
    // value() may be called on an object only, hence the test first; anything else is handed on as
    // a null issuer.
    const auto issuer = vyx::billing::issuer_from_json(
        settlement.is_object() ? settlement.value("issuer_company", Json()) : Json());
    if (!issuer)
        return folder;
    // The tax identity comes first, so the folder does not depend on the issuer's id or role as
    // long as a tax number is known.
    std::string name = vyx::billing::tax_identity(issuer->tax_number);
    if (name.empty()) {
        // The first filled value of id and role is taken, then "company". With an empty id and the
        // role "a", the name is made from "a". These are free texts, so they go through
        // safe_ascii_name, which the tax identity does not.
        name = !issuer->id.empty() ? issuer->id : !issuer->role.empty() ? issuer->role : "company";
        name = common::safe_ascii_name(name, "company", "");
    }
    // The checker turns a name that would leave the folder into an error of the write.
    return common::is_single_component(name) ? folder / name : folder / "company";
}

// Issues a final invoice for the shown, saved settlement. The checks and questions run first on
// the GUI thread, and each may end the method with nothing sent. Then the document is filled from
// the form and the settings, test-built once, confirmed by the user and handed to a background
// task. The answer comes back through invoice_succeeded or invoice_failed, and invoice_finished
// restores the buttons.
void SettlementManagerDialog::create_invoice()
{
    // invoice_thread is shared by invoices and receipts, so one running document task blocks the
    // start of another.
    if (_closing || !invoice_thread.empty())
        return;
    const Json* shown = current_settlement();
    if (!shown) {
        m_deps.prompter->information(this, QStringLiteral("Számla"),
                                     QStringLiteral("Előbb mentsd el az elszámolást."));
        return;
    }
    // A copy, because the prompts below may run the event loop and a synchronisation may then
    // replace the list that the pointer leads into.
    const Json settlement = *shown;
    const std::string id = SettlementStore::record_id(settlement);
    const std::string number = common::trim(document_text(settlement, "invoice_number"));
    // An invoice blocks a new one only while it has not been reversed. With both an invoice number
    // and a reversing number the method goes on, and invoice_succeeded archives the old pair.
    if (!number.empty() && common::trim(document_text(settlement, "storno_invoice_number")).empty()) {
        m_deps.prompter->information(this, QStringLiteral("Számla"),
                                     q("Ehhez az elszámoláshoz már készült számla: " + number));
        return;
    }
    // Set by invoice_failed after an unclear answer. Only the user can tell from the provider's
    // list whether the invoice exists, and going on without asking could produce a second one.
    if (document_text(settlement, "document_kind") == "invoice_pending" &&
        !m_deps.prompter->question(
            this, QStringLiteral("Számla"),
            QStringLiteral(
                "Az előző számlakérés válasza nem érkezett meg rendben, a számla elkészülhetett.\n\n"
                "Nézd meg a Számlázz.hu számlalistáját. Csak akkor folytasd, ha ott nincs ehhez "
                "az elszámoláshoz számla. Új számlát kérsz?"),
            false))
        return;

    // The lines come from the items selected in the form, not from the stored record, so the
    // selection is validated again here.
    const std::vector<PaymentItem> selection = selected_items();
    if (!validate_compensation_selection(selection) || !validate_company_selection())
        return;
    std::vector<std::string> ids;
    for (const PaymentItem& item : selection)
        ids.push_back(item.id);
    // An item that already belongs to another settlement must not be invoiced twice; the returned
    // text names the conflict and an empty text means there is none.
    if (const std::string conflict = first_assignment_conflict(ids); !conflict.empty()) {
        m_deps.prompter->warning(this, QStringLiteral("Már elszámolt tétel"), q(conflict));
        return;
    }

    // Without a key the settings dialog opens once and the key is read again. If it is still blank
    // the method ends quietly, as the user has just seen the dialog.
    std::string agent_key = common::trim(billing_value("szamlazz_hu/agent_key"));
    if (agent_key.empty()) {
        configure_invoicing();
        agent_key = common::trim(billing_value("szamlazz_hu/agent_key"));
        if (agent_key.empty())
            return;
    }

    std::vector<vyx::billing::InvoiceLine> lines = document_lines(selection);
    // Possible even with items selected, for example when the selection holds nothing but prizes,
    // which are documented separately.
    if (lines.empty()) {
        m_deps.prompter->information(
            this, QStringLiteral("Számla"),
            QStringLiteral("A rendező számlájához nincs költségtétel. A nyeremény külön "
                           "versenyzői számlán vagy kifizetői bizonylaton szerepel."));
        return;
    }

    // The domestic values. They stay in force, with an empty foreign_vat, unless the tax number
    // below belongs to a foreign region.
    std::string country = "HU";
    std::string language = "hu";
    std::string foreign_vat;
    const auto [tax_country, region] =
        vyx::billing::foreign_company_tax_region(tax_number->text().toStdString());
    // An empty region means no foreign company, so the language question is skipped and each line
    // keeps its own VAT rate.
    if (!region.empty()) {
        const QStringList languages{QStringLiteral("Magyar"), QStringLiteral("Angol"),
                                    QStringLiteral("Német")};
        const std::optional<QString> chosen = m_deps.prompter->item_input(
            this, QStringLiteral("Külföldi számla nyelve"),
            q("A(z) " + tax_country + " országkódú külföldi cég számlájának nyelve:"), languages, 0, false);
        if (!chosen)
            return;
        // The codes stand in the same order as the languages offered above: the second choice,
        // "Angol", has index 1 and gives "en". Both lists must be changed together. A text not
        // found gives index -1 and falls back to "hu".
        const char* const codes[] = {"hu", "en", "de"};
        const auto index = languages.indexOf(*chosen);
        language = codes[index < 0 ? 0 : index];
        country = tax_country;
        // One code for the whole invoice: region "eu" gives "EUT" and any other non-empty region
        // "EUKT". It later replaces the VAT rate of every line.
        foreign_vat = region == "eu" ? "EUT" : "EUKT";
    }

    // Used for the amounts in the confirmation text only; the invoice itself is built from the
    // grouped lines.
    const vyx::billing::SettlementBreakdown split = vyx::billing::settlement_breakdown(selection);
    // Taken from the saved settlement together with the selection. It appears as a note and in the
    // confirmation, and does not reduce the gross of the lines.
    const double setoff = vyx::billing::recorded_setoff_amount(settlement, selection);

    const std::string method = payment_method->currentText().toStdString();
    // The starting rule sends the method's own name, with zero days for both terms, and applies
    // when no saved rule matches.
    vyx::billing::PaymentRule rule{method, 0, 0};
    bool ruled = false;
    const auto saved_rules = common::parse_json(invoicing_setting("szamlazz_hu/payment_rules", ""));
    // Rules are matched by the exact text of the payment method. The loop does not stop at a
    // match, so the last one with that name would count.
    for (const auto& [name, value] : vyx::billing::payment_rules(saved_rules.value_or(Json()))) {
        if (name == method) {
            rule = value;
            ruled = true;
        }
    }
    // The general due_days setting applies only without a matching rule; a matching rule with 0
    // days keeps its 0. Text that is no number, or one too large for int, counts as 0.
    if (!ruled) {
        try {
            rule.due_days = std::stoi(common::trim(invoicing_setting("szamlazz_hu/due_days", "0")));
        } catch (const std::exception&) {
            rule.due_days = 0;
        }
    }
    const common::Clock& clock = m_deps.clock ? *m_deps.clock : common::SystemClock::instance();
    // The first ten characters of the local ISO time are the calendar day. Going through the clock
    // in m_deps keeps this day in step with the "invoiced_at" time written later.
    const QDate today =
        QDate::fromString(q(common::local_iso_seconds(clock.now_utc()).substr(0, 10)), Qt::ISODate);

    // Built from the settlement's id and payment cycle, so repeated requests within one cycle
    // carry the same identifier. Cycle 1 gives "kavro-<id>" and cycle 3 gives "kavro-<id>-3".
    std::string external_id = "kavro-" + id;
    if (const int cycle = document_payment_cycle(settlement); cycle > 1)
        external_id += "-" + std::to_string(cycle);

    // Upper case is what goes on the invoice and is compared with "HUF"; the lower-case copy below
    // is needed for the settings key. A saved "Eur" becomes "EUR" and reads
    // "szamlazz_hu/eur_bank_index".
    std::string currency = invoicing_setting("szamlazz_hu/currency", "HUF");
    for (char& character : currency)
        character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    std::string lower_currency = currency;
    for (char& character : lower_currency)
        character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    // HUF starts with the first bank account and any other currency with the second. A saved index
    // replaces this, and one that cannot be read leaves it as it is.
    int bank_index = currency == "HUF" ? 0 : 1;
    try {
        const std::string saved_index =
            common::trim(invoicing_setting(("szamlazz_hu/" + lower_currency + "_bank_index").c_str(), ""));
        if (!saved_index.empty())
            bank_index = std::stoi(saved_index);
    } catch (const std::exception&) {
    }
    // The saved index counts from 0 but the bank keys count from 1, so index 0 reads
    // "szamlazz_hu/bank_1_name" and index 1 reads "szamlazz_hu/bank_2_name".
    const std::string bank = std::to_string(bank_index + 1);

    // The order here is the order on the invoice. Empty entries may be added freely, because the
    // joining loop skips them.
    std::vector<std::string> notes;
    notes.push_back(common::trim(invoicing_setting("szamlazz_hu/default_note", "")));
    notes.push_back(note->text().toStdString());
    // Printed in whole forints. nearbyint rounds a half to the even neighbour in the default
    // rounding mode, so 1500.5 gives 1500 and 1501.5 gives 1502; llround then only converts to an
    // integer.
    if (setoff != 0.0)
        notes.push_back("Beszámítással rendezve: " + std::to_string(std::llround(std::nearbyint(setoff))) +
                        " Ft");
    if (const std::string prize_document = trimmed(counter_document_number); !prize_document.empty())
        notes.push_back("Kapcsolódó nyereménybizonylat: " + prize_document);
    // The transaction number belongs to card payments. The test keeps a value left in the field
    // from reaching the invoice after another payment method was chosen.
    if (method == "Bankkártya") {
        if (const std::string transaction = trimmed(card_transaction_id); !transaction.empty())
            notes.push_back("POS-tranzakció: " + transaction);
    }
    std::string joined_note;
    for (const std::string& part : notes) {
        if (part.empty())
            continue;
        // The separator is added only after some text exists, so a blank first note leaves no
        // leading bar: "", "a", "b" gives "a | b".
        if (!joined_note.empty())
            joined_note += " | ";
        joined_note += part;
    }

    vyx::billing::InvoiceDocument document;
    document.agent_key = agent_key;
    document.external_id = external_id;
    document.buyer_name = billing_name->text().toStdString();
    document.buyer_address = billing_address->text().toStdString();
    document.buyer_tax_number = tax_number->text().toStdString();
    // The provider may know the payment method under another name, which the rule supplies; a rule
    // without one sends the name shown in the form.
    document.payment_method = rule.api_name.empty() ? method : rule.api_name;
    for (const vyx::billing::InvoiceLine& line : lines) {
        // Gross amounts are passed on as grouped, with no net value. For a foreign company the
        // rate is replaced on each line, while the amounts stay the same.
        document.items.push_back(Json{{"name", line.name},
                                      {"gross", line.gross},
                                      {"quantity", line.quantity},
                                      {"vat_rate", foreign_vat.empty() ? line.vat_rate : foreign_vat},
                                      {"note", line.note}});
    }
    // Counted in calendar days from today; 0 completion days gives today's date.
    document.completion_date = today.addDays(rule.completion_days).toString(Qt::ISODate).toStdString();
    document.due_days = rule.due_days;
    document.note = joined_note;
    document.e_invoice = invoicing_flag("szamlazz_hu/e_invoice", true);
    document.invoice_prefix = billing_value("szamlazz_hu/invoice_prefix");
    document.bank_name = billing_value("szamlazz_hu/bank_" + bank + "_name");
    document.bank_account = billing_value("szamlazz_hu/bank_" + bank + "_account");
    document.currency = currency;
    {
        // A filled setting is passed on as text, exactly as entered, and a blank one becomes the
        // number 1.
        const std::string rate = common::trim(invoicing_setting("szamlazz_hu/exchange_rate", "1"));
        document.exchange_rate = rate.empty() ? Json(1) : Json(rate);
    }
    document.buyer_email = billing_email->text().toStdString();
    document.buyer_phone = contact_phone->text().toStdString();
    document.send_email = send_invoice_email->isChecked();
    document.buyer_country = country;
    document.invoice_language = language;
    // Everything but the day's rate is checked here; the rate is fetched with the request, off the
    // GUI thread.
    vyx::billing::InvoiceDocument checked = document;
    // Set on the copy alone, so this test build makes no network request on the GUI thread. The
    // document that is really sent gets its own rate function further down.
    checked.fetch_rate = [] { return common::Decimal::from_units(400, 0); };
    // The XML is thrown away; only the exception matters. A faulty field is reported before the
    // user is asked to confirm a final invoice.
    try {
        (void)vyx::billing::build_invoice_xml(checked);
    } catch (const vyx::billing::SzamlazzError& error) {
        m_deps.prompter->warning(this, QStringLiteral("Számla"), QString::fromUtf8(error.what()));
        return;
    }

    // The issuer comes from the saved settlement, so the confirmation names the company stored
    // there, or a default caption when none can be read.
    const auto issuer = vyx::billing::issuer_from_json(settlement.value("issuer_company", Json()));
    const QString issuer_name =
        issuer ? q(vyx::billing::issuer_label(settlement)) : QStringLiteral("Alapértelmezett számlázó");
    // The buyer is shown from the same form field that filled the document. The last amount is
    // what the competitor pays less what the organizer pays: 5000 and 2000 give a difference of
    // 3000.
    const QString confirmation =
        QStringLiteral("A Számlázz.hu-n végleges számla készül. Folytatod?\n\nKibocsátó: ") + issuer_name +
        QStringLiteral("\nVevő: ") + billing_name->text().trimmed() +
        q("\nA rendező számlájának összege: " + money(split.organizer_claim) + " Ft") +
        q("\nBeszámítás: " + money(setoff) + " Ft") +
        q("\nElszámolási különbözet: " + payable_money(split.competitor_pays - split.organizer_pays));
    // In a run over several companies this question is left out. The earlier question about an
    // unclear previous request is still asked there.
    if (!_company_document_batch &&
        !m_deps.prompter->question(this, QStringLiteral("Számla véglegesítése"), confirmation))
        return;

    // The user may select another settlement while the request runs, so the handlers find their
    // record through these members and not through the current selection. They must be set before
    // the task is submitted.
    pending_invoice_settlement_id = id;
    pending_invoice_country = country;
    pending_invoice_language = language;
    pending_invoice_vat_rate = foreign_vat;
    // Disabled right away, so a second press cannot start another request while this one is being
    // handed over.
    invoice_button->setEnabled(false);
    invoice_button->setText(QStringLiteral("Számla készül…"));
    const vyx::billing::AgentEndpoints endpoints = m_deps.endpoints;
    // Called while the worker builds the XML, which keeps a slow rate service from freezing the
    // window. The endpoints are captured by value, so the function does not depend on the dialog.
    document.fetch_rate = [endpoints] { return vyx::billing::fetch_current_eur_rate(10, endpoints); };
    const auto handle = background_tasks->submit(
        "invoice",
        [document, endpoints] {
            // The worker uses only its own copies of the document and endpoints and touches no
            // widget or member. What happened is returned as data for the GUI thread.
            InvoiceOutcome outcome;
            std::string xml;
            // Built a second time because the XML from the check carried the fixed rate. This step
            // can still fail, for instance when the day's rate cannot be fetched, and then nothing
            // has been sent.
            try {
                xml = vyx::billing::build_invoice_xml(document);
            } catch (const vyx::billing::SzamlazzError& error) {
                outcome.error = error.what();
                outcome.build_failed = true;
                return outcome;
            }
            // Kept apart from the build step, because from here on a failure no longer proves that
            // no invoice exists. The exception itself tells whether it may, and can bring a PDF
            // along.
            try {
                outcome.result = vyx::billing::perform_invoice_issue(xml, endpoints);
            } catch (const vyx::billing::SzamlazzError& error) {
                outcome.error = error.what();
                outcome.may_exist = error.document_may_exist();
                outcome.pdf = error.pdf();
            }
            return outcome;
        },
        true,
        [this](const InvoiceOutcome& outcome) {
            // The order of the tests matters: a result wins, a failed build only warns, and just a
            // failed request goes to invoice_failed, which may mark the record as pending.
            if (outcome.result)
                invoice_succeeded(*outcome.result);
            else if (outcome.build_failed)
                m_deps.prompter->warning(this, QStringLiteral("Számla"), q(outcome.error));
            else
                invoice_failed(q(outcome.error), outcome.may_exist, outcome.pdf);
        },
        [this](const std::string& message) { invoice_failed(q(message)); }, [this] { invoice_finished(); },
        false);
    // A task that was not accepted will not call invoice_finished, so the caption and the buttons
    // are restored here instead. invoice_thread stays empty in that case.
    if (handle) {
        invoice_thread = "invoice";
    } else {
        invoice_button->setText(QStringLiteral("Számlázás"));
        update_invoice_actions();
    }
}

// Records an issued invoice. The settlement is looked up by the pending id, as the list may have
// been reloaded during the request. The number is stored first, the PDF is attached next, and the
// finished record is then stored, sent to the venue server and shown.
void SettlementManagerDialog::invoice_succeeded(const vyx::billing::InvoiceResult& result)
{
    if (!pending_invoice_settlement_id)
        return;
    const std::string id = *pending_invoice_settlement_id;
    const Json* found = settlement_by_id(settlements, id);
    if (!found)
        return;
    // Changes are made on a copy, which stays valid when a warning or a synchronisation replaces
    // the list in between.
    Json record = *found;
    // A reversed invoice is moved to the history before the new number overwrites it. With invoice
    // "A" reversed by "B", the history gains one entry holding both numbers, and the record starts
    // afresh.
    if (!common::trim(document_text(record, "storno_invoice_number")).empty()) {
        Json archived = Json::object();
        for (const char* key : ARCHIVED_INVOICE_KEYS) {
            if (const std::string value = document_text(record, key); !value.empty())
                archived[key] = value;
        }
        // Anything but an array is replaced by an empty one, since an entry can be appended only
        // to an array.
        if (!record.contains("invoice_history") || !record["invoice_history"].is_array())
            record["invoice_history"] = Json::array();
        record["invoice_history"].push_back(archived);
        // The reversing number has to go as well: left in place, it would make
        // payment_document_label and update_invoice_actions treat the new invoice as reversed.
        for (const char* key :
             {"invoice_number", "invoiced_at", "invoice_pdf", "invoice_email", "invoice_emailed",
              "storno_invoice_number", "stornoed_at", "storno_invoice_pdf"})
            record.erase(key);
    }
    const common::Clock& clock = m_deps.clock ? *m_deps.clock : common::SystemClock::instance();
    const std::string email = trimmed(billing_email);
    record["invoice_number"] = result.invoice_number;
    record["invoiced_at"] = common::local_iso_seconds(clock.now_utc());
    // Also overwrites "invoice_pending", so an earlier unclear request no longer causes a
    // question.
    record["document_kind"] = "invoice";
    record["invoice_email"] = email;
    // Says that sending was requested, not that a message arrived; without an address it is false
    // even when the box is ticked.
    record["invoice_emailed"] = send_invoice_email->isChecked() && !email.empty();
    record["invoice_country"] = pending_invoice_country.empty() ? "HU" : pending_invoice_country;
    record["invoice_language"] = pending_invoice_language.empty() ? "hu" : pending_invoice_language;
    if (!pending_invoice_vat_rate.empty())
        record["invoice_foreign_vat_rate"] = pending_invoice_vat_rate;
    // A failed attempt may have left the path of its own PDF here. Without this line the old file
    // would be shown for the new number if the new PDF is missing or cannot be written.
    record.erase("invoice_pdf");
    // The number reaches the file before anything else can fail, so no retry issues a second invoice.
    store_document_record(record);
    // A missing PDF is no failure, and attach_document_pdf only warns when writing fails. The
    // stored number stands in both cases.
    if (result.pdf)
        attach_document_pdf(record, "invoice_pdf", "invoices", invoice_file_stem(result.invoice_number),
                            *result.pdf);
    // Stores the record a second time, now with the path of the PDF, before it goes to the server
    // and the rows.
    finish_document_record(record);
    // During a batch the number is collected for the batch instead of being announced, and the
    // offer to print is skipped so the run is not held up.
    if (_company_document_batch) {
        _company_document_batch->documents.emplace_back(vyx::billing::issuer_label(record),
                                                        result.invoice_number);
        _company_document_batch->current_success = true;
        return;
    }
    const QString text = q(vyx::billing::payment_recorded_message(document_text(record, "payment_method"))) +
                         q("\n\nSzámlaszám: " + result.invoice_number) +
                         QStringLiteral("\n\nKívánja most kinyomtatni a számlát?");
    if (m_deps.prompter->question(this, QStringLiteral("Számla elkészült"), text, true))
        print_invoice();
}

// Handles a request that brought no invoice back. The record changes only when the invoice may
// exist; after a plain failure it stays as it was and the user can simply try again.
void SettlementManagerDialog::invoice_failed(const QString& message, bool may_exist, const std::string& pdf)
{
    if (_company_document_batch)
        _company_document_batch->current_success = false;
    // The id is tested before it is used, and the record may be gone after a reload. Either way
    // the warning at the end is still shown.
    const Json* found = pending_invoice_settlement_id
                            ? settlement_by_id(settlements, *pending_invoice_settlement_id)
                            : nullptr;
    if (may_exist && found) {
        // The Agent may hold the invoice: a press that issues again has to ask first.
        Json record = *found;
        record["document_kind"] = "invoice_pending";
        store_document_record(record);
        // No invoice number is known here, so the file is named after the settlement:
        // "kavro-<id>.pdf". A later success files its PDF under the real number.
        if (!pdf.empty())
            attach_document_pdf(record, "invoice_pdf", "invoices", "kavro-" + *pending_invoice_settlement_id,
                                pdf);
        finish_document_record(record);
    }
    m_deps.prompter->warning(this, QStringLiteral("Számlázási hiba"), message);
}

// Passes a changed document record on to the venue server, as a queued task when the host offers
// one and directly otherwise. It works on the stored entry, so the record must be in the list
// before the call. Without a host that confirms settlements it does nothing.
void SettlementManagerDialog::acknowledge_document(const std::string& id)
{
    common::Json* record = settlement_by_id(settlements, id);
    if (!record || !m_host->has_authority_commit())
        return;
    // Marked pending first: until the venue server confirms, a synchronisation must not bring back
    // its older copy of the record.
    (*record)["tower_status"] = "pending";
    // An old error has to go first, because the test further down reads "tower_error" as a failure
    // of this very attempt.
    record->erase("tower_error");
    write_state_or_warn();
    if (queue_authority_update(*record))
        return;
    // No task factory: the host confirms at once, which runs no event loop of its own.
    record = settlement_by_id(settlements, id);
    // Looked up again since the list may have changed during the queue call. An error recorded
    // there stops the direct commit, which would otherwise follow a failed attempt at once.
    if (record && !record->contains("tower_error")) {
        commit_authority_update(*record, false);
        write_state_or_warn();
    }
}

// Replaces the entry with the same id or appends the record when there is none, then writes the
// state. Pointers into the list may be invalid after an append, so callers keep their own copy.
void SettlementManagerDialog::store_document_record(const common::Json& record)
{
    if (Json* stored = settlement_by_id(settlements, SettlementStore::record_id(record)))
        *stored = record;
    else
        settlements.push_back(record);
    write_state_or_warn();
}

// Writes the file and puts its path into the record passed in, not into the stored list. The
// caller has to store the record afterwards, as finish_document_record does. When writing fails
// the key keeps its former state and the user is warned.
void SettlementManagerDialog::attach_document_pdf(common::Json& record, const char* key,
                                                  const std::string& kind, const std::string& stem,
                                                  const std::string& pdf)
{
    try {
        record[key] = write_document_pdf(company_document_dir(kind, record), stem, pdf).string();
    } catch (const UserError& error) {
        m_deps.prompter->warning(this, QStringLiteral("Bizonylat"),
                                 pdf_not_saved_text(QString::fromUtf8(error.what())));
    }
}

// The common last step of a document change. Storing comes first because acknowledge_document
// looks the record up by id; the list and the buttons are refreshed after the server step, so they
// show its outcome too.
void SettlementManagerDialog::finish_document_record(const common::Json& record, bool apply_to_rows)
{
    store_document_record(record);
    acknowledge_document(SettlementStore::record_id(record));
    refresh_settlement_list();
    select_current_settlement_quietly();
    update_invoice_actions();
    // Passes the whole list, not just this record, and only when the caller wants it and the host
    // takes saved settlements back.
    if (apply_to_rows && m_host->has_saved_callback())
        m_host->apply_settlements_to_payment_rows(settlements);
}

// Ends the task whatever its outcome was. invoice_thread must be cleared before
// update_invoice_actions, which otherwise keeps the "in progress" caption and leaves both buttons
// disabled.
void SettlementManagerDialog::invoice_finished()
{
    invoice_button->setText(QStringLiteral("Számlázás"));
    invoice_thread.clear();
    update_invoice_actions();
    // The batch goes on to its next step from here, after the task slot is free, because
    // create_invoice refuses to start while the slot is taken.
    if (_company_document_batch && _company_document_batch->kind == "invoice")
        company_document_finished();
}

// Describes a settlement's document in one line. The tests run from the strongest fact to the
// weakest: issued numbers first, then the test mode, then the kind that was merely requested. No
// settlement at all gives its own text.
QString SettlementManagerDialog::payment_document_label(const common::Json* settlement)
{
    if (!settlement)
        return QStringLiteral("Nincs bizonylat");
    const Json& record = *settlement;
    const auto number = [&record](const char* key) { return common::trim(document_text(record, key)); };
    const std::string kind = document_text(record, "document_kind");
    // Must come before the plain invoice test, because a reversed invoice keeps its original
    // number. With "A" reversed by "B" the label shows "B" as the reversal.
    if (!number("storno_invoice_number").empty())
        return q("Számlás befizetés · sztornózva: " + number("storno_invoice_number"));
    if (!number("invoice_number").empty())
        return q("Számlás befizetés · " + number("invoice_number"));
    if (!number("receipt_number").empty())
        return q("Nyugtás befizetés · " + number("receipt_number"));
    if (document_text(record, "online_document_status") == "sandbox_skipped")
        return q(std::string(kind == "invoice" ? "Számlás" : "Nyugtás") +
                 " befizetés kérve · tesztben nem készült bizonylat");
    if (kind == "naturasoft_order") {
        // Without an order number its separator is left out too, so the text has no empty gap
        // between two dots.
        const std::string order = number("naturasoft_order_number");
        return q("NATURASOFT rendelés exportálva · " + (order.empty() ? std::string() : order + " · ") +
                 "számla még nincs");
    }
    if (kind == "naturasoft_error")
        return QStringLiteral("NATURASOFT rendelés exportja sikertelen · számla még nincs");
    if (kind == "invoice" || kind == "invoice_error" || kind == "invoice_pending")
        return QStringLiteral("Számlás befizetés · a bizonylat még nem készült el");
    if (kind == "receipt" || kind == "receipt_error" || kind == "receipt_pending")
        return QStringLiteral("Nyugtás befizetés · a bizonylat még nem készült el");
    return QStringLiteral("Bizonylat nélküli befizetés");
}

// Brings the document buttons and menu entries in line with the shown settlement and the running
// task. It only reads the record, so it can be called after any change. With nothing selected an
// empty object takes the record's place and each lookup gives an empty text.
void SettlementManagerDialog::update_invoice_actions()
{
    const Json* record = current_settlement();
    const Json empty = Json::object();
    const Json& settlement = record ? *record : empty;
    const auto has = [&settlement](const char* key) {
        return !common::trim(document_text(settlement, key)).empty();
    };
    // The invoice's PDF goes before the receipt's, the same order as in current_invoice_pdf and
    // view_invoice, so the enabled actions and the opened file agree.
    std::string pdf = document_text(settlement, "invoice_pdf");
    if (pdf.empty())
        pdf = document_text(settlement, "receipt_pdf");
    std::error_code error;
    // A path in the record is not enough, as the file may have been moved or deleted. The
    // error_code form returns false for an unreadable path instead of throwing.
    const bool available = !pdf.empty() && std::filesystem::is_regular_file(pdf, error);
    // A reversed invoice does not count, so it leaves the settlement free for a new invoice and
    // for saving.
    const bool has_invoice = has("invoice_number") && !has("storno_invoice_number");
    const bool has_receipt = has("receipt_number");
    const bool receipt_pending = document_text(settlement, "document_kind") == "receipt_pending";
    const bool test_skipped = document_text(settlement, "online_document_status") == "sandbox_skipped";
    // Any one of the four closes invoicing, receipts, saving and the order export.
    // "invoice_pending" is not among them: the button stays usable there and create_invoice asks
    // before it issues again.
    const bool blocked = has_invoice || has_receipt || receipt_pending || test_skipped;
    const bool two_companies = m_deps.billing && vyx::billing::enabled(*m_deps.billing);

    payment_document_status->setText(payment_document_label(record));
    for (QAction* action : {document_view_action, document_print_action, document_download_action})
        action->setEnabled(available);
    if (has_receipt) {
        document_view_action->setText(QStringLiteral("Nyugtakép megtekintése"));
        document_print_action->setText(QStringLiteral("Nyugta nyomtatása"));
        document_download_action->setText(QStringLiteral("Nyugta letöltése"));
    } else if (has_invoice) {
        document_view_action->setText(QStringLiteral("Számlakép megtekintése"));
        document_print_action->setText(QStringLiteral("Számla nyomtatása"));
        document_download_action->setText(QStringLiteral("Számla letöltése"));
    } else {
        document_view_action->setText(QStringLiteral("Bizonylatkép megtekintése"));
        document_print_action->setText(QStringLiteral("Bizonylat nyomtatása"));
        document_download_action->setText(QStringLiteral("Bizonylat letöltése"));
    }
    // A receipt has no e-mail entry. Before an invoice exists the entry turns sending on for the
    // coming invoice, and afterwards it is disabled, because the Agent sends the message at issue.
    document_email_action->setVisible(!has_receipt);
    document_email_action->setEnabled(!has_invoice);
    document_email_action->setText(has_invoice ? QStringLiteral("Számla e-mailes küldése")
                                               : QStringLiteral("Számla e-mailes küldésének bekapcsolása"));
    document_storno_action->setVisible(has_invoice || has_receipt);
    // When both numbers are present the caption speaks of the invoice.
    document_storno_action->setText(has_receipt && !has_invoice ? QStringLiteral("Nyugta sztornózása…")
                                                                : QStringLiteral("Számla sztornózása…"));
    if (has_invoice) {
        invoice_button->setText(QStringLiteral("Számla kiállítva"));
        receipt_button->setText(QStringLiteral("Nyugta"));
    } else if (has_receipt) {
        invoice_button->setText(QStringLiteral("Számlázás"));
        receipt_button->setText(QStringLiteral("Nyugta kiállítva"));
    } else if (!receipt_pending) {
        invoice_button->setText(two_companies ? QStringLiteral("Számlázz.hu számla")
                                              : QStringLiteral("Számlázás"));
        receipt_button->setText(two_companies ? QStringLiteral("Számlázz.hu nyugta")
                                              : QStringLiteral("Nyugta"));
    }
    // A running document task keeps its own caption and disabled button until it finishes.
    if (invoice_thread == "invoice")
        invoice_button->setText(QStringLiteral("Számla készül…"));
    if (invoice_thread == "receipt")
        receipt_button->setText(QStringLiteral("Nyugta készül…"));
    // Set after the captions and from both conditions, so a refresh in the middle of a running
    // task cannot enable the buttons again.
    invoice_button->setEnabled(!blocked && invoice_thread.empty());
    receipt_button->setEnabled(!blocked && invoice_thread.empty());
    save_button->setEnabled(!blocked);
    naturasoft_action->setEnabled(!blocked && !document_flag(settlement, "assignment_released"));
    naturasoft_action->setText(has("naturasoft_export_path") ? QStringLiteral("NATURASOFT XML újra")
                                                             : QStringLiteral("NATURASOFT XML"));
    save_button->setText(two_companies ? QStringLiteral("Fizetés / külső bizonylat rögzítése")
                                       : QStringLiteral("Mentés számlázás nélkül"));
    // Tests the bare invoice number, unlike has_invoice, so a settlement with a reversed invoice
    // also keeps the caption for withdrawing a payment.
    delete_button->setText(document_flag(settlement, "paid") || has("invoice_number") || has_receipt
                               ? QStringLiteral("Fizetés visszavonása / sztornó…")
                               : QStringLiteral("Kijelölt elszámolások törlése"));
    update_company_document_actions();
}

// Gives the PDF that printing and downloading work on. When there is none it tells the user
// itself, so a caller getting nothing just returns without a second message.
std::optional<std::filesystem::path> SettlementManagerDialog::current_invoice_pdf()
{
    const Json* record = current_settlement();
    std::string pdf = record ? document_text(*record, "invoice_pdf") : std::string();
    if (pdf.empty() && record)
        pdf = document_text(*record, "receipt_pdf");
    std::error_code error;
    if (pdf.empty() || !std::filesystem::is_regular_file(pdf, error)) {
        m_deps.prompter->information(
            this, QStringLiteral("Bizonylat"),
            QStringLiteral("Ehhez az elszámoláshoz még nincs letölthető bizonylatkép."));
        return std::nullopt;
    }
    return std::filesystem::path(pdf);
}

// Opens the issued PDF in the system's viewer. When no file is recorded or it no longer exists, it
// shows the draft preview instead of the message that current_invoice_pdf would give.
void SettlementManagerDialog::view_invoice()
{
    const Json* record = current_settlement();
    std::string pdf = record ? document_text(*record, "invoice_pdf") : std::string();
    if (pdf.empty() && record)
        pdf = document_text(*record, "receipt_pdf");
    std::error_code error;
    if (!pdf.empty() && std::filesystem::is_regular_file(pdf, error)) {
        // A viewer that does not start gives a warning with the path, and the draft is not shown,
        // since a real document exists.
        if (!url_opener().open(QUrl::fromLocalFile(q(pdf))))
            m_deps.prompter->warning(
                this, QStringLiteral("Bizonylatkép megtekintése"),
                q("A bizonylat PDF-je nem nyitható meg a gép alapértelmezett programjával: " + pdf));
        return;
    }
    preview_invoice_draft();
}

// Shows the current selection as an HTML invoice picture. Nothing is sent, stored or numbered, and
// the provider draws the final picture itself.
void SettlementManagerDialog::preview_invoice_draft()
{
    const std::vector<PaymentItem> selection = selected_items();
    if (selection.empty()) {
        m_deps.prompter->information(this, QStringLiteral("Számlakép"),
                                     QStringLiteral("Válassz ki legalább egy számlatételt."));
        return;
    }
    vyx::billing::VatDefaults vat_defaults;
    std::string legacy = "27";
    bool include_rider = true;
    bool include_horse = true;
    if (m_deps.billing) {
        if (const auto shared = vyx::billing::vat_defaults(*m_deps.billing))
            vat_defaults = *shared;
        legacy = m_deps.billing->text("szamlazz_hu/vat_rate", "27");
        include_rider = m_deps.billing->flag("szamlazz_hu/include_rider", true);
        include_horse = m_deps.billing->flag("szamlazz_hu/include_horse", true);
    }
    const std::vector<vyx::billing::InvoiceLine> lines =
        vyx::billing::group_invoice_items(selection, vat_defaults, legacy, include_rider, include_horse);
    // Names and notes are free text; unescaped, a "<" or "&" in them would be read as markup and
    // spoil the table.
    const auto escaped = [](const std::string& text) { return q(text).toHtmlEscaped(); };
    QString html = QStringLiteral("<h2>SZÁMLAKÉP ELŐNÉZET</h2>");
    html += QStringLiteral("<p><b>Vevő:</b> ") + billing_name->text().toHtmlEscaped() +
            QStringLiteral("<br><b>Cím:</b> ") + billing_address->text().toHtmlEscaped() +
            QStringLiteral("</p>");
    html += QStringLiteral("<table border='1' cellspacing='0' cellpadding='4' width='100%'><tr>");
    for (const char* column :
         {"Tétel", "Db", "Nettó egységár", "Nettó összeg", "Adókulcs", "Bruttó összeg", "Megjegyzés"})
        html += QStringLiteral("<th>") + QString::fromUtf8(column) + QStringLiteral("</th>");
    html += QStringLiteral("</tr>");
    double nets = 0.0;
    double grosses = 0.0;
    const QString right = QStringLiteral("<td align='right'>");
    for (const vyx::billing::InvoiceLine& line : lines) {
        nets += line.net;
        grosses += line.gross;
        // Net 3000 for 3 pieces gives a unit price of 1000. A quantity of zero shows the line's
        // net amount instead of dividing by it.
        const double unit = line.quantity != 0.0 ? line.net / line.quantity : line.net;
        // The 'g' format drops trailing zeros, so 2.0 is shown as "2" and 1.5 as "1.5".
        QString quantity = QString::number(line.quantity, 'g', 12);
        html += QStringLiteral("<tr><td>") + escaped(line.name) + QStringLiteral("</td>") + right + quantity +
                QStringLiteral(" db</td>") + right + escaped(money(unit) + " Ft") + QStringLiteral("</td>") +
                right + escaped(money(line.net) + " Ft") + QStringLiteral("</td><td>") +
                escaped(vyx::billing::vat_option_label(line.vat_rate)) + QStringLiteral("</td>") + right +
                escaped(money(line.gross) + " Ft") + QStringLiteral("</td><td>") + escaped(line.note) +
                QStringLiteral("</td></tr>");
    }
    html += QStringLiteral("</table><p align='right'><b>") +
            escaped("Összesen: " + money(nets) + " Ft nettó / " + money(grosses) + " Ft bruttó") +
            QStringLiteral(
                "</b></p><p><i>Ez előnézet; a végleges számlaképet a Számlázz.hu állítja elő.</i></p>");

    // The dialog lives on the stack and owns its widgets and layouts, so they are freed when the
    // method ends.
    QDialog preview(this);
    preview.setObjectName(QStringLiteral("InvoicePreviewDialog"));
    preview.setWindowTitle(QStringLiteral("Számlakép előnézet – még nincs kiállítva"));
    preview.resize(940, 600);
    auto* layout = new QVBoxLayout(&preview);
    auto* view = new QTextBrowser(&preview);
    view->setObjectName(QStringLiteral("InvoicePreviewText"));
    view->setReadOnly(true);
    view->setHtml(html);
    layout->addWidget(view);
    auto* close = new QPushButton(QStringLiteral("Bezárás"), &preview);
    connect(close, &QPushButton::clicked, &preview, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(close);
    layout->addLayout(row);
    look::run_dialog(m_deps.dialog_runner, preview);
}

// Printing errors end in a warning here; they would otherwise leave the slot that called this
// method, which Qt does not support.
void SettlementManagerDialog::print_invoice()
{
    const std::optional<std::filesystem::path> pdf = current_invoice_pdf();
    if (!pdf)
        return;
    try {
        print_pdf_document(*m_deps.prompter, this, *pdf);
    } catch (const std::exception& error) {
        m_deps.prompter->warning(this, QStringLiteral("Nyomtatás"),
                                 QStringLiteral("A bizonylat nyomtatása nem indítható: ") +
                                     QString::fromUtf8(error.what()));
    }
}

void SettlementManagerDialog::download_invoice()
{
    const std::optional<std::filesystem::path> pdf = current_invoice_pdf();
    if (!pdf)
        return;
    // The stored file's name is offered as the default. An empty answer means the user cancelled
    // and nothing is copied.
    const QString target =
        m_deps.prompter->save_file_name(this, QStringLiteral("Bizonylat mentése"),
                                        q(pdf->filename().string()), QStringLiteral("PDF fájl (*.pdf)"));
    if (target.isEmpty())
        return;
    // An existing target is replaced. Choosing the stored PDF itself as the target is an error of
    // copy_file and ends in the warning.
    try {
        std::filesystem::copy_file(*pdf, target.toStdString(),
                                   std::filesystem::copy_options::overwrite_existing);
    } catch (const std::filesystem::filesystem_error& error) {
        m_deps.prompter->warning(this, QStringLiteral("Letöltés"),
                                 QStringLiteral("A bizonylat mentése nem sikerült: ") +
                                     q(error.code().message()));
    }
}

// Issues an invoice with e-mail sending turned on; it cannot send one that already exists, as the
// Agent mails only at issue. The address is checked first, and create_invoice then reads the
// ticked box into the document.
void SettlementManagerDialog::email_invoice()
{
    const Json* record = current_settlement();
    if (record && !common::trim(document_text(*record, "invoice_number")).empty()) {
        m_deps.prompter->information(this, QStringLiteral("E-mailes küldés"),
                                     QStringLiteral("A Számla Agent számlát a kiállításkor tud e-mailben "
                                                    "kiküldeni. Ez a számla már elkészült."));
        return;
    }
    if (billing_email->text().trimmed().isEmpty()) {
        m_deps.prompter->information(this, QStringLiteral("E-mailes küldés"),
                                     QStringLiteral("Add meg a vevő számlázási e-mail-címét."));
        return;
    }
    send_invoice_email->setChecked(true);
    create_invoice();
}

// Returns at most one entry. A recorded e-mail status wins, because it tells what became of the
// message; the "invoice_emailed" flag alone proves only that sending was requested.
std::vector<SettlementManagerDialog::EmailNotificationRecord>
SettlementManagerDialog::email_notification_records(const common::Json& settlement)
{
    std::string document = document_text(settlement, "invoice_number");
    if (document.empty())
        document = document_text(settlement, "receipt_number");
    // Takes the second field when the first is empty, so a missing recipient falls back to the
    // billing address in the record.
    const auto either = [&settlement](const char* first, const char* second) {
        const std::string value = document_text(settlement, first);
        return q(value.empty() ? document_text(settlement, second) : value);
    };
    if (const std::string status = common::trim(document_text(settlement, "document_email_status"));
        !status.empty()) {
        // An unknown status is shown as it stands, so a new value stays visible instead of being
        // hidden.
        QString shown = q(status);
        if (status == "sent")
            shown = QStringLiteral("Elküldve");
        else if (status == "error")
            shown = QStringLiteral("Sikertelen");
        else if (status == "not_sent")
            shown = QStringLiteral("Nincs elküldve");
        return {{shown, either("document_email_recipient", "billing_email"),
                 either("document_email_sender", "document_email_provider"),
                 q(document_text(settlement, "document_email_sent_at")), q(document),
                 q(document_text(settlement, "document_email_error"))}};
    }
    if (document_flag(settlement, "invoice_emailed"))
        return {{QStringLiteral("Küldés kérve"),
                 either("invoice_email", "billing_email"),
                 QStringLiteral("Számlázz.hu"),
                 q(document_text(settlement, "invoiced_at")),
                 q(document),
                 {}}};
    return {};
}

void SettlementManagerDialog::show_email_notifications()
{
    const Json* record = current_settlement();
    if (!record) {
        m_deps.prompter->information(this, QStringLiteral("E-mail értesítők"),
                                     QStringLiteral("Válassz ki egy mentett elszámolást."));
        return;
    }
    // A copy of the texts, so the table does not depend on the record once the rows are made.
    const std::vector<EmailNotificationRecord> rows = email_notification_records(*record);
    QDialog history(this);
    history.setObjectName(QStringLiteral("EmailNotificationsDialog"));
    history.setWindowTitle(QStringLiteral("E-mail értesítők"));
    history.resize(880, 360);
    auto* layout = new QVBoxLayout(&history);
    const std::string name = common::trim(document_text(*record, "billing_name"));
    // The label shows markup, so the name and the document text are escaped before they are placed
    // between the tags.
    auto* heading = new QLabel(
        QStringLiteral("<b>") + (name.empty() ? QStringLiteral("Elszámolás") : q(name).toHtmlEscaped()) +
            QStringLiteral("</b><br>") + payment_document_label(record).toHtmlEscaped(),
        &history);
    layout->addWidget(heading);
    auto* table = new QTableWidget(static_cast<int>(rows.size()), 5, &history);
    table->setObjectName(QStringLiteral("EmailNotificationsTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("Állapot"), QStringLiteral("Címzett"),
                                      QStringLiteral("Küldő"), QStringLiteral("Időpont"),
                                      QStringLiteral("Bizonylat")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->hide();
    QStringList errors;
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        const EmailNotificationRecord& entry = rows[static_cast<std::size_t>(row)];
        const QString cells[] = {entry.status, entry.recipient, entry.sender, entry.sent_at, entry.document};
        // The table takes ownership of each item, so none has to be deleted here.
        for (int column = 0; column < 5; ++column)
            table->setItem(row, column, new QTableWidgetItem(cells[column]));
        // Errors have no column of their own; they are collected and shown as one wrapped label
        // below the table.
        if (!entry.error.isEmpty())
            errors << entry.error;
    }
    QHeaderView* header = table->horizontalHeader();
    // The call without a column sets all of them, so it must come before the two that stretch
    // recipient and sender; the other way round it would undo them.
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    layout->addWidget(table, 1);
    if (rows.empty()) {
        auto* none =
            new QLabel(QStringLiteral("Ehhez az elszámoláshoz nincs rögzített e-mail-értesítő."), &history);
        none->setObjectName(QStringLiteral("EmailNotificationsEmpty"));
        layout->addWidget(none);
    }
    if (!errors.isEmpty()) {
        auto* label = new QLabel(QStringLiteral("Hiba: ") + errors.join(QLatin1Char('\n')), &history);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    auto* close = new QPushButton(QStringLiteral("Bezárás"), &history);
    connect(close, &QPushButton::clicked, &history, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(close);
    layout->addLayout(row);
    look::run_dialog(m_deps.dialog_runner, history);
}

// Needs both a payments window and a host that offers the rider messages; a desk opened on its own
// gives a warning instead.
void SettlementManagerDialog::show_rider_email_center()
{
    if (!payment_window() || !m_host->offers_rider_email()) {
        m_deps.prompter->warning(this, QStringLiteral("Lovasok fizetési értesítése"),
                                 QStringLiteral("A lovasértesítő ebből az ablakból most nem nyitható meg."));
        return;
    }
    m_host->open_rider_email_dialog(this);
}

// Wires the document actions to their methods. It must run once, after the widgets exist: a second
// run would connect each action twice and start its work twice. With the dialog as context, the
// connections end when it is destroyed.
void SettlementManagerDialog::connect_document_actions()
{
    connect(document_view_action, &QAction::triggered, this, [this] { view_invoice(); });
    connect(document_print_action, &QAction::triggered, this, [this] { print_invoice(); });
    connect(document_download_action, &QAction::triggered, this, [this] { download_invoice(); });
    connect(document_email_action, &QAction::triggered, this, [this] { email_invoice(); });
    connect(rider_email_center_action, &QAction::triggered, this, [this] { show_rider_email_center(); });
    connect(document_email_notifications_action, &QAction::triggered, this,
            [this] { show_email_notifications(); });
    connect(document_storno_action, &QAction::triggered, this, [this] { storno_invoice(); });
    connect(receipt_button, &QPushButton::clicked, this, [this] { save_receipt(); });
    connect(delete_button, &QPushButton::clicked, this, [this] { delete_selected_settlements(); });
    connect(settlement_list, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { show_settlement_context_menu(position); });
}

} // namespace vyx::gui::settlement
