// The customer order for NATURASOFT Professional: the selection is saved as a paid settlement, then
// its order is written as an XML file for the venue's own invoicing to import.
#include <QAction>
#include <QComboBox>
#include <QDate>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>

#include <cmath>
#include <exception>

#include "app/settings_store.h"
#include "billing/billing_companies.h"
#include "billing/billing_settings.h"
#include "billing/naturasoft_export.h"
#include "billing/szamlazz_documents.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/text.h"
#include "gui/look/prompter.h"
#include "gui/look/url_opener.h"
#include "gui/settlement/settlement_documents.h"
#include "gui/settlement/settlement_manager_dialog.h"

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

// Runs in three stages: checks that can still stop without leaving anything behind, then
// save_settlement, then the XML file and the record's export fields. Returns true only when the
// file was written. A false after the save means the settlement may already be stored even though
// there is no XML.
bool SettlementManagerDialog::save_and_export_naturasoft()
{
    // An invoice job still in progress blocks the export, as does a dialog that is closing,
    // because the steps below change the same settlement records.
    if (_closing || !invoice_thread.empty())
        return false;
    // The flag is read again after the settings dialog, so switching the export on there lets this
    // same click carry on, while leaving it off ends quietly.
    if (!invoicing_flag("naturasoft/enabled", false)) {
        configure_invoicing();
        if (!invoicing_flag("naturasoft/enabled", false))
            return false;
    }
    const std::vector<PaymentItem> selection = selected_items();
    if (selection.empty()) {
        m_deps.prompter->information(this, QStringLiteral("NATURASOFT XML"),
                                     QStringLiteral("Válassz legalább egy számlázandó tételt."));
        return false;
    }
    if (!validate_compensation_selection(selection))
        return false;
    // The billing settings decide when they are supplied; the stored flag is only the fallback
    // without them.
    const bool two_companies = m_deps.billing ? vyx::billing::enabled(*m_deps.billing)
                                              : invoicing_flag("szamlazz_hu/two_companies_enabled", false);
    if (two_companies && company_cost_roles(selection).size() > 1) {
        m_deps.prompter->information(
            this, QStringLiteral("NATURASOFT – cégenkénti export"),
            QStringLiteral("A két rendező cég rendeléseit külön XML-be kell exportálni. Jelöld ki az egyik "
                           "cég tételeit, exportáld, majd ismételd meg a másik céggel."));
        return false;
    }
    // After the two-company refusal: the selection check would turn a mixed selection away with the
    // general text of the batches.
    if (!validate_company_selection())
        return false;
    // The address field may be hidden among the advanced fields, so these are opened first;
    // otherwise the message would point to a field the user cannot see and the focus would have
    // nowhere visible to go.
    if (billing_address->text().trimmed().isEmpty()) {
        advanced_toggle->setChecked(true);
        set_advanced_fields_visible(true);
        m_deps.prompter->information(this, QStringLiteral("Hiányzó számlázási cím"),
                                     QStringLiteral("A NATURASOFT rendeléshez add meg a számlázási címet."));
        billing_address->setFocus();
        return false;
    }

    // Built before the save, so a selection without any cost line, for example one of prizes only,
    // is refused while nothing has been stored yet.
    std::vector<vyx::billing::InvoiceLine> lines = document_lines(selection);
    if (lines.empty()) {
        m_deps.prompter->information(
            this, QStringLiteral("NATURASOFT XML"),
            QStringLiteral("A rendező rendeléséhez nincs exportálható költségtétel."));
        return false;
    }

    // The save has to come before the export, because the order number is made from the id of the
    // saved record and the export result is written back into that record.
    if (!save_settlement(true, "naturasoft_order", false))
        return false;
    const Json* shown = current_settlement();
    if (!shown)
        return false;
    const std::string id = SettlementStore::record_id(*shown);

    // A foreign company pays no Hungarian VAT: the order carries the reverse-charge code at net = gross.
    const auto [country, region] = vyx::billing::foreign_company_tax_region(tax_number->text().toStdString());
    // An empty region leaves the lines as document_lines made them. Otherwise a line of net 1000
    // and gross 1270 goes out as net 1270 and gross 1270, so the amount to pay stays the same and
    // no tax part remains.
    if (!region.empty()) {
        for (vyx::billing::InvoiceLine& line : lines) {
            line.vat_rate = region == "eu" ? "EUT" : "EUKT";
            line.net = line.gross;
        }
    }

    const std::string method = payment_method->currentText().toStdString();
    // Starts as a rule with no extra days and the method's own name, which stays in force when the
    // saved rules are missing, unreadable or have no entry for this method.
    vyx::billing::PaymentRule rule{method, 0, 0};
    const auto saved_rules = common::parse_json(invoicing_setting("szamlazz_hu/payment_rules", ""));
    for (const auto& [name, value] : vyx::billing::payment_rules(saved_rules.value_or(Json())))
        if (name == method)
            rule = value;
    const common::Clock& clock = m_deps.clock ? *m_deps.clock : common::SystemClock::instance();
    // The first ten characters of the local ISO time are the date, so "2025-03-09T14:05:00" gives
    // 2025-03-09. The local day counts here, which near midnight can differ from the UTC one.
    const QDate today =
        QDate::fromString(q(common::local_iso_seconds(clock.now_utc()).substr(0, 10)), Qt::ISODate);
    const QDate completion = today.addDays(rule.completion_days);
    // The due days run from completion, not from today: with 2 completion days and 8 due days an
    // order of 1 March is completed on 3 March and due on 11 March.
    const QDate due = completion.addDays(rule.due_days);

    // The first payment cycle has no suffix: id 42 gives "VYX-42", and its third cycle "VYX-42-3".
    // This keeps the orders of later cycles of one settlement apart.
    std::string order_number = "VYX-" + id;
    if (const int cycle = document_payment_cycle(*shown); cycle > 1)
        order_number += "-" + std::to_string(cycle);

    // The order of this list is the order in the comment: the configured note, the typed note, the
    // set-off if there is one, and last the remark that no final invoice exists yet.
    std::vector<std::string> notes{common::trim(invoicing_setting("szamlazz_hu/default_note", "")),
                                   note->text().toStdString()};
    // nearbyint rounds halves to even in the default rounding mode, as the money texts do, so 2.5
    // is written as 2; llround then only converts the whole number.
    if (const double setoff = vyx::billing::recorded_setoff_amount(*shown, selection); setoff != 0.0)
        notes.push_back("Beszámítással rendezve: " + std::to_string(std::llround(std::nearbyint(setoff))) +
                        " Ft");
    notes.emplace_back("NATURASOFT vevői rendelés – a végleges számla még nincs kiállítva");
    std::string comment;
    // Empty notes are skipped, so the separator stands only between texts. The closing remark is a
    // fixed text, so the comment is never empty.
    for (const std::string& part : notes) {
        if (part.empty())
            continue;
        if (!comment.empty())
            comment += " | ";
        comment += part;
    }

    vyx::billing::NaturasoftOrder order;
    order.order_number = order_number;
    order.buyer_name = billing_name->text().toStdString();
    order.buyer_address = billing_address->text().toStdString();
    order.buyer_tax_number = tax_number->text().toStdString();
    order.buyer_email = billing_email->text().toStdString();
    order.buyer_phone = contact_phone->text().toStdString();
    // The rule's own name for the method goes into the order when it has one, else the text shown
    // in the form.
    order.payment_method = rule.api_name.empty() ? method : rule.api_name;
    order.currency = invoicing_setting("szamlazz_hu/currency", "HUF");
    order.order_date = today.toString(Qt::ISODate).toStdString();
    order.completion_date = completion.toString(Qt::ISODate).toStdString();
    order.due_date = due.toString(Qt::ISODate).toStdString();
    for (const vyx::billing::InvoiceLine& line : lines)
        order.items.push_back(Json{{"name", line.name},
                                   {"quantity", line.quantity},
                                   {"net", line.net},
                                   {"gross", line.gross},
                                   {"vat_rate", line.vat_rate},
                                   {"note", line.note}});
    order.note = comment;
    // The seller comes from the issuer stored in the record, not from the current settings;
    // without a readable issuer the order keeps its default seller.
    if (const auto issuer = vyx::billing::issuer_from_json(shown->value("issuer_company", Json())))
        order.seller = vyx::billing::naturasoft_seller(*issuer);

    // A folder set by the user wins; a blank setting falls back to the document folder chosen for
    // this settlement.
    const std::string chosen_folder = common::trim(invoicing_setting("naturasoft/export_directory", ""));
    const std::filesystem::path folder = chosen_folder.empty() ? company_document_dir("naturasoft", *shown)
                                                               : std::filesystem::path(chosen_folder);
    // Works on a copy, because shown is read-only and the result is stored as a whole record on
    // both the failure and the success path.
    Json record = *shown;
    std::filesystem::path written;
    try {
        written =
            vyx::billing::write_order_export(folder, order_number, vyx::billing::build_order_xml(order));
    } catch (const vyx::billing::NaturasoftExportError& error) {
        // A failed export does not undo the save: the settlement stays, marked with the error
        // text, and the list and payment rows are brought up to date before the warning appears.
        record["document_kind"] = "naturasoft_error";
        record["naturasoft_status"] = "error";
        record["naturasoft_error"] = std::string(error.what());
        store_document_record(record);
        update_invoice_actions();
        if (m_host->has_saved_callback())
            m_host->apply_settlements_to_payment_rows(settlements);
        m_deps.prompter->warning(this, QStringLiteral("NATURASOFT exporthiba"),
                                 QString::fromUtf8(error.what()));
        return false;
    }

    record["document_kind"] = "naturasoft_order";
    record["naturasoft_order_number"] = order_number;
    record["naturasoft_export_path"] = written.string();
    record["naturasoft_exported_at"] = common::local_iso_seconds(clock.now_utc());
    record["naturasoft_status"] = "exported";
    // Removes the message of an earlier failed attempt, which would otherwise stay beside the
    // status "exported".
    record.erase("naturasoft_error");
    store_document_record(record);
    refresh_settlement_list();
    select_current_settlement_quietly();
    update_invoice_actions();
    if (m_host->has_saved_callback())
        m_host->apply_settlements_to_payment_rows(settlements);
    // Marks the record pending and confirms it in the background (at once without a task factory).
    acknowledge_document(id);
    // Opens the folder rather than the XML, since the file is meant for import; the setting counts
    // as on when it has never been saved.
    if (invoicing_flag("naturasoft/open_folder_after_export", true))
        url_opener().open(QUrl::fromLocalFile(q(written.parent_path().string())));
    m_deps.prompter->information(
        this, QStringLiteral("NATURASOFT rendelés elkészült"),
        q(vyx::billing::payment_recorded_message(method)) + q("\n\nRendelésazonosító: " + order_number) +
            q("\nXML: " + written.string()) +
            QStringLiteral("\n\nFontos: ez még nem számla. A végleges számlát a NATURASOFT-ban kell "
                           "létrehozni; utána a NATURASOFT számlaszámát rögzíteni kell az elszámolásnál."));
    return true;
}

void SettlementManagerDialog::connect_naturasoft_action()
{
    // The result is dropped, because save_and_export_naturasoft shows its own messages.
    connect(naturasoft_action, &QAction::triggered, this, [this] { save_and_export_naturasoft(); });
}

} // namespace vyx::gui::settlement
