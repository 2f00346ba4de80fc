// The desk's itemized summary: the selection and the form as they stand, saved or not, printed through
// the preview or written as a PDF or a flat workbook.
#include "gui/settlement/settlement_manager_dialog.h"

#include <algorithm>
#include <exception>
#include <map>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QTextDocument>

#include "app/settings_store.h"
#include "billing/billing_companies.h"
#include "billing/billing_settings.h"
#include "common/clock.h"
#include "common/errors.h"
#include "gui/look/branding.h"
#include "gui/look/prompter.h"

namespace vyx::gui::settlement
{
namespace
{

// Gathers the current selection, the form and the VAT settings into one SettlementPrintout, from
// which the preview, the PDF and the workbook are all made. The struct is built anew on each
// request from the widgets as they are at that moment. For paper and PDF it becomes HTML and then
// print HTML with the logo, while the workbook is written from the struct directly. Both user
// actions stop with a message when nothing is selected.
const QString SAVE_TITLE = QStringLiteral("Mentés");
const QString PDF_FILTER = QStringLiteral("PDF fájl (*.pdf)");
const QString EXCEL_FILTER = QStringLiteral("Excel fájl (*.xlsx)");
const QString NO_SELECTION = QStringLiteral("Válassz legalább egy tételt.");
constexpr std::string_view BOX_VAT_KEY = "szamlazz_hu/box_vat_rate";
constexpr std::string_view EXTRA_VAT_KEY = "szamlazz_hu/extra_vat_rates";

std::string text_of(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

// A JSON map of texts (numbers taken as their text); anything else reads as empty.
std::map<std::string, std::string> text_map(const std::string& raw)
{
    std::map<std::string, std::string> values;
    const std::optional<common::Json> parsed = common::parse_json(raw);
    if (!parsed || !parsed->is_object())
        return values;
    // Entries of other types are dropped one by one and the rest kept: {"a":"27","b":5,"c":null}
    // gives a = "27" and b = "5".
    for (const auto& [key, value] : parsed->items()) {
        if (value.is_string())
            values[key] = value.get<std::string>();
        else if (value.is_number())
            values[key] = value.dump();
    }
    return values;
}

std::filesystem::path path_of(const QString& name)
{
    return std::filesystem::path(name.toStdString());
}

} // namespace

SettlementPrintout SettlementManagerDialog::settlement_printout() const
{
    SettlementPrintout printout;
    printout.items = selected_items();
    const common::Json* record = current_settlement();
    // A settlement saved with an issuer keeps its company line on paper even if the two-company
    // mode has been switched off since.
    const bool frozen_issuer =
        record && record->contains("issuer_company") && (*record)["issuer_company"].is_object();
    // With a billing store its own settings decide; without one the flag of the same key in the
    // local settings does.
    const bool two_companies =
        m_deps.billing
            ? vyx::billing::enabled(*m_deps.billing)
            : m_deps.settings->flag(QString::fromStdString(std::string(vyx::billing::ENABLED_KEY)));
    if (two_companies || frozen_issuer)
        printout.company_summary = company_summary->text().toStdString();
    printout.billing_name = text_of(billing_name);
    printout.billing_address = text_of(billing_address);
    printout.tax_number = text_of(tax_number);
    printout.billing_email = text_of(billing_email);
    printout.contact_name = text_of(contact_name);
    printout.contact_phone = text_of(contact_phone);
    printout.payment_method = payment_method->currentText().toStdString();
    printout.card_transaction_id = text_of(card_transaction_id);
    printout.card_payment_at = card_payment_at.toStdString();
    printout.prize_document_type = counter_document_type->currentText().toStdString();
    printout.prize_document_number = text_of(counter_document_number);
    printout.note = text_of(note);

    // Reads a key from whichever store is in use, so that the VAT values of one printout all come
    // from the same place.
    const auto setting = [this](std::string_view key) {
        if (m_deps.billing)
            return m_deps.billing->text(key);
        return m_deps.settings->text(QString::fromStdString(std::string(key))).toStdString();
    };
    if (m_deps.billing) {
        // When the billing store gives no defaults, the printout keeps the value it was
        // constructed with.
        if (const auto defaults = vyx::billing::vat_defaults(*m_deps.billing))
            printout.vat.defaults = *defaults;
    } else {
        printout.vat.defaults = text_map(setting(vyx::billing::VAT_DEFAULTS_KEY));
    }
    printout.vat.box_rate = setting(BOX_VAT_KEY);
    printout.vat.extra_rates = text_map(setting(EXTRA_VAT_KEY));

    // A clock handed in through the dependencies takes precedence over the system clock, so the
    // printed time can be controlled from outside.
    const common::Clock& clock = m_deps.clock ? *m_deps.clock : common::SystemClock::instance();
    printout.printed_at = common::local_iso_seconds(clock.now_utc());
    // Puts a space where the ISO form has its 'T' between date and time, for reading: "T14:30:00"
    // becomes " 14:30:00".
    std::replace(printout.printed_at.begin(), printout.printed_at.end(), 'T', ' ');
    return printout;
}

std::string SettlementManagerDialog::settlement_html() const
{
    // The namespace has to be spelled out: the bare name would find this member instead of the
    // free function.
    return settlement::settlement_html(settlement_printout());
}

std::string SettlementManagerDialog::settlement_print_html() const
{
    return settlement::settlement_print_html(settlement_html(), look::WIDE_LOGO_PATH);
}

// Builds a full printout just for its VAT part, so rows made on their own use the same rates as
// the whole summary.
std::string
SettlementManagerDialog::grouped_settlement_rows(const std::vector<vyx::billing::PaymentItem>& items) const
{
    return settlement::grouped_settlement_rows(items, settlement_printout().vat);
}

std::string SettlementManagerDialog::item_vat_note_html(const vyx::billing::PaymentItem& item) const
{
    return settlement::item_vat_note_html(item, settlement_printout().vat);
}

void SettlementManagerDialog::show_print_preview()
{
    if (selected_items().empty()) {
        m_deps.prompter->information(this, QStringLiteral("Nyomtatás"), NO_SELECTION);
        return;
    }
    // Printer and document belong to this function and end with it. The callback below holds only
    // a plain pointer to the document, so it must not be called after print_preview has returned.
    const std::unique_ptr<QPrinter> printer = printout_printer();
    const std::unique_ptr<QTextDocument> document =
        printout_document(QString::fromStdString(settlement_print_html()), *printer);
    QTextDocument* pages = document.get();
    m_deps.prompter->print_preview(
        this, *printer,
        [pages](QPrinter& target) {
            // Set on each call from the target's own printable area, in points, so that the text
            // flows anew when paper size or orientation changes in the preview.
            pages->setPageSize(target.pageLayout().paintRect(QPageLayout::Point).size());
            pages->print(&target);
        },
        QStringLiteral("Elszámolás nyomtatási előnézete"), QSize(1000, 720));
}

void SettlementManagerDialog::export_settlement()
{
    if (selected_items().empty()) {
        m_deps.prompter->information(this, SAVE_TITLE, NO_SELECTION);
        return;
    }
    QString filter;
    QString name = m_deps.prompter->save_file_name(this, QStringLiteral("Tételes összesítés mentése"),
                                                   QStringLiteral("teteles-osszesites.pdf"),
                                                   PDF_FILTER + QStringLiteral(";;") + EXCEL_FILTER, &filter);
    // An empty name means that the file dialog was cancelled; that ends the export without a
    // message.
    if (name.isEmpty())
        return;
    try {
        // Either the chosen filter or a typed extension selects the workbook. "lista.xlsx" under
        // the PDF filter is written as a workbook, and "lista" under the Excel filter becomes
        // "lista.xlsx". The filter is compared as text, so the dialog has to be offered the same
        // constant.
        if (filter == EXCEL_FILTER || name.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)) {
            if (!name.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive))
                name += QStringLiteral(".xlsx");
            export_excel(name);
        } else {
            // The check ignores case, so "LISTA.PDF" stays as it is, while "lista" becomes
            // "lista.pdf".
            if (!name.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
                name += QStringLiteral(".pdf");
            write_printout_pdf(QString::fromStdString(settlement_print_html()), path_of(name));
        }
    } catch (const std::exception& error) {
        // A standard exception from either writer ends here, and the return keeps the success
        // message below from following the warning.
        m_deps.prompter->warning(this, SAVE_TITLE,
                                 QStringLiteral("A tételes összesítés mentése nem sikerült: ") +
                                     QString::fromUtf8(error.what()));
        return;
    }
    m_deps.prompter->information(this, SAVE_TITLE, QStringLiteral("A tételes összesítés elkészült."));
}

void SettlementManagerDialog::export_excel(const QString& file_name)
{
    write_printout_workbook(settlement_printout(), path_of(file_name));
}

// To be called once per window: a second call would connect the lambdas again, and one click would
// then open the preview or the file dialog twice.
void SettlementManagerDialog::connect_printout_actions()
{
    connect(print_preview_action, &QAction::triggered, this, [this] { show_print_preview(); });
    connect(export_action, &QAction::triggered, this, [this] { export_settlement(); });
}

} // namespace vyx::gui::settlement
