#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "billing/settlement_items.h"

class QPrinter;
class QTextDocument;

namespace vyx::gui::settlement
{

// The VAT codes the printout's remarks come from: "<kind>|<label>" and "<kind>|*" defaults, then the
// box rate, then the extra items' rates by label.
struct PrintoutVat
{
    vyx::billing::VatDefaults defaults;
    std::string box_rate;
    std::map<std::string, std::string> extra_rates;
};

// What the itemized summary is made of: the selection in selection order and the form as typed.
struct SettlementPrintout
{
    std::vector<vyx::billing::PaymentItem> items;
    std::string company_summary; // empty: no organiser line
    std::string billing_name;
    std::string billing_address;
    std::string tax_number;
    std::string billing_email;
    std::string contact_name;
    std::string contact_phone;
    std::string payment_method;
    std::string card_transaction_id;
    std::string card_payment_at; // stored local ISO time
    std::string prize_document_type;
    std::string prize_document_number;
    std::string note;
    PrintoutVat vat;
    std::string printed_at; // "YYYY-MM-DD HH:MM:SS"
};

// " <span class='vat-note'>(<rate> % áfát tartalmaz)</span>" for a cost whose code is a positive
// rate; empty for prizes, tax-free codes and items without a configured code.
std::string item_vat_note_html(const vyx::billing::PaymentItem& item, const PrintoutVat& vat);
// One block per horse (horseless items one block per source row, first), costs before prizes.
std::string grouped_settlement_rows(const std::vector<vyx::billing::PaymentItem>& items,
                                    const PrintoutVat& vat);
// The whole summary document; every outside value is escaped.
std::string settlement_html(const SettlementPrintout& printout);
// The summary with its title put in a heading row beside the wide logo at logo_path.
std::string settlement_print_html(const std::string& summary_html, const QString& logo_path);

// The one page setup of preview and PDF: A4 portrait, margins 7, 3, 7 and 7 mm (left, top, right,
// bottom), high resolution.
std::unique_ptr<QPrinter> printout_printer();
// The document over the printer's page rectangle, without a margin of its own.
std::unique_ptr<QTextDocument> printout_document(const QString& html, const QPrinter& printer);
// Prints the document to a PDF beside target and moves it over target, so a failed write leaves an
// earlier file as it was. Throws vyx::UserError with the reason.
void write_printout_pdf(const QString& html, const std::filesystem::path& target);
// The flat workbook of the same data, written the same way. Throws vyx::UserError with the reason.
void write_printout_workbook(const SettlementPrintout& printout, const std::filesystem::path& target);

} // namespace vyx::gui::settlement
