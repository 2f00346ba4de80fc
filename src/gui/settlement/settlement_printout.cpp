/*
 * Builds the itemized summary of a settlement as HTML and writes it out as a PDF or as a flat
 * workbook. Items are grouped by horse into table blocks, each with its own totals, and
 * settlement_html sets these between the form's header lines and the final amount.
 * settlement_print_html then swaps the title for a heading with the logo, and printout_document
 * lays the result out for the printer. The workbook skips the HTML and reads the same
 * SettlementPrintout directly. Both writers work on a temporary file beside the target, so an
 * earlier file survives a failed write.
 */
#include "gui/settlement/settlement_printout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>

#include <QFileInfo>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QTextDocument>
#include <QUrl>

#include "common/errors.h"
#include "common/text.h"
#include "excel/new_workbook.h"
#include "gui/settlement/settlement_money.h"

namespace vyx::gui::settlement
{
namespace
{

using vyx::billing::PaymentItem;

const char* const MINUS = "\u2212 ";
// Also the search key of settlement_print_html: a change here reaches both the summary and the
// search, but the heading there repeats the title text and has to be changed with it.
const char* const TITLE = "<h1>Tételes összesítés</h1>";

// The rules reach the rows only through the class names written by the functions below, so
// renaming a class on one side silently loses its formatting.
const char* const STYLE = R"(<style>
html, body { margin: 0; padding: 0; }
body { font-family: 'Segoe UI', Arial; color: #172033; font-size: 7.8pt; }
h1 { font-size: 14pt; color: #173a67; margin: 0 0 3px 0; }
table { border-collapse: collapse; width: 100%; }
td, th { border: none; padding: 2px 3px; vertical-align: top; }
.summary { font-size: 8.5pt; color: #52606d; margin-bottom: 4px; }
.money { text-align: right; white-space: nowrap; }
.horse-block { page-break-inside: avoid; }
.horse-title { font-size: 9.5pt; font-weight: 700; border-bottom: 1px solid #334155; padding: 2px; }
.horse-meta td { font-size: 7.2pt; color: #52606d; padding: 2px 3px 3px; }
.item-row td { border-bottom: 1px solid #d8e0e8; }
.vat-note { font-size: 6.3pt; color: #64748b; font-weight: normal; }
.group-total td { font-weight: bold; border-top: 1px solid #64748b; padding-top: 3px; }
.final-total { margin-top: 6px; }
.final-total td { font-weight: bold; background-color: #edf2f7; padding: 3px; }
.timestamp { text-align: right; font-size: 8pt; color: #52606d; margin-top: 8px; }
</style>)";

std::string escaped(std::string_view text)
{
    return common::html_escape(text);
}

// A kind without an entry in KIND_NAMES is shown under its raw key instead of being dropped.
std::string kind_name(const std::string& kind)
{
    for (const auto& [key, name] : vyx::billing::KIND_NAMES) {
        if (key == kind)
            return name;
    }
    return kind;
}

// A VAT code as a number; a decimal comma is accepted, anything else is no number.
std::optional<double> rate_of(std::string_view code)
{
    std::string text = common::trim(code);
    std::replace(text.begin(), text.end(), ',', '.');
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const double rate = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "27" ends at the end of the text while
    // "27%" does not and is refused. It also reads "nan" and "inf" in full, hence the finite
    // check.
    if (end != text.c_str() + text.size() || !std::isfinite(rate))
        return std::nullopt;
    return rate;
}

// The shortest general form with a decimal comma: 27 -> "27", 5.5 -> "5,5".
std::string rate_text(double rate)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", rate);
    std::string text(buffer);
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

// A missing key and a blank value look the same to the caller, which is what lets the VAT lookup
// move on to its next source.
std::string configured(const std::map<std::string, std::string>& values, const std::string& key)
{
    const auto found = values.find(key);
    return found == values.end() ? std::string() : common::trim(found->second);
}

// Puts the text in unescaped, so it may be given only texts made in this code, never a value from
// the form or an item. Without a width the attribute is left out.
std::string money_cell(const std::string& text, const char* width = nullptr)
{
    std::string cell = "<td class='money'";
    if (width)
        cell += std::string(" width='") + width + "'";
    return cell + ">" + text + "</td>";
}

std::string forints(double amount)
{
    return money(amount) + " Ft";
}

// The items of one block. title is the horse as first spelled, fold its folded form for sorting,
// and both are empty for a block without a horse.
struct HorseGroup
{
    std::string title;
    std::string fold;
    std::vector<std::string> riders;
    // Points into the vector given to horse_groups, which must outlive the groups and must not be
    // resized meanwhile.
    std::vector<const PaymentItem*> items;
};

// Collects the groups in order of first appearance, then sorts them by folded name. Inside a group
// the items keep the selection order, and each rider is listed once.
std::vector<HorseGroup> horse_groups(const std::vector<PaymentItem>& items)
{
    std::vector<HorseGroup> groups;
    std::map<std::string, std::size_t> by_key;
    for (const PaymentItem& item : items) {
        const std::string horse = common::trim(item.horse);
        // Items without a horse stay with their own row; the prefix keeps the two kinds of key apart.
        const std::string key =
            horse.empty() ? "row:" + item.source_key : "horse:" + common::fold_text(horse);
        // The index offered is that of the group about to be added: with two groups present a new
        // key gets 2, and the push_back below creates groups[2]. A known key keeps its old index.
        // The indexes hold only until the sort, after which by_key is no longer used.
        auto [found, added] = by_key.try_emplace(key, groups.size());
        if (added)
            groups.push_back({horse, horse.empty() ? std::string() : common::fold_text(horse), {}, {}});
        HorseGroup& group = groups[found->second];
        group.items.push_back(&item);
        const std::string rider = common::trim(item.rider);
        if (!rider.empty() &&
            std::find(group.riders.begin(), group.riders.end(), rider) == group.riders.end())
            group.riders.push_back(rider);
    }
    // Empty folds sort first, which puts the horseless blocks at the top; the stable sort keeps
    // those in selection order among themselves.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const HorseGroup& a, const HorseGroup& b) { return a.fold < b.fold; });
    return groups;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty())
            text += separator;
        text += part;
    }
    return text;
}

// Three columns of 70, 13 and 17 percent: text, cost, prize. One of the two money cells is always
// left empty. money drops the sign of the amount, so the column and the minus put before a prize
// are what tell the two apart.
std::string line_row(const PaymentItem& item, const PrintoutVat& vat)
{
    const bool prize = item.kind == "prize";
    std::string prefix;
    if (prize)
        prefix = "Nyer. ";
    else if (item.kind == "entry" || item.kind == "extra" || item.kind == "start")
        prefix = kind_name(item.kind) + ": ";
    std::string row = "<tr class='item-row'><td width='70%'>" + escaped(prefix) + escaped(item.label) +
                      item_vat_note_html(item, vat) + "</td>";
    row += money_cell(prize ? std::string() : forints(item.amount), "13%");
    row += money_cell(prize ? MINUS + forints(item.amount) : std::string(), "17%");
    return row + "</tr>";
}

// A blank value leaves out the whole line, so callers can pass every field without checking it.
// The label goes in as it is, only the value is escaped.
void header_line(std::string& html, const char* label, const std::string& value)
{
    const std::string text = common::trim(value);
    if (!text.empty())
        html += "<div><b>" + std::string(label) + ":</b> " + escaped(text) + "</div>\n";
}

// A text of the form as the workbook writes it: the card fields only for card payments.
bool card_payment(const SettlementPrintout& printout)
{
    // Compares with the exact text of the payment method, so a renamed method no longer counts as
    // a card payment and its card fields disappear from both outputs.
    return common::trim(printout.payment_method) == "Bankkártya";
}

// Turns "2025-03-09T14:05:00" into "2025-03-09 14:05:00".
std::string card_time(std::string value)
{
    std::replace(value.begin(), value.end(), 'T', ' ');
    return value;
}

// Beside the target, so the move over it stays on one file system.
std::filesystem::path temporary_beside(const std::filesystem::path& target)
{
    // "out/list.pdf" becomes "out/.list.tmp.pdf"; the extension stays last, so the file keeps its
    // type.
    return target.parent_path() / ("." + target.stem().string() + ".tmp" + target.extension().string());
}

} // namespace

std::string item_vat_note_html(const PaymentItem& item, const PrintoutVat& vat)
{
    if (item.kind == "prize")
        return {};
    // Goes from the most specific source to the most general, and each step runs only while the
    // code is still empty. A code that is found but is not a number therefore ends the search
    // without a remark, even if a later source holds a rate.
    std::string code = configured(vat.defaults, item.kind + "|" + item.label);
    if (code.empty())
        code = configured(vat.defaults, item.kind + "|*");
    if (code.empty() && item.kind == "box")
        code = common::trim(vat.box_rate);
    if (code.empty() && item.kind == "extra")
        code = configured(vat.extra_rates, item.label);
    const std::optional<double> rate = rate_of(code);
    // A rate of 0 gives no remark, just like a code that is not a number.
    if (!rate || *rate <= 0)
        return {};
    return " <span class='vat-note'>(" + rate_text(*rate) + " % áfát tartalmaz)</span>";
}

std::string grouped_settlement_rows(const std::vector<PaymentItem>& items, const PrintoutVat& vat)
{
    const std::vector<HorseGroup> groups = horse_groups(items);
    if (groups.empty())
        return "<p>Nincs kiválasztott tétel.</p>";
    std::string html;
    for (const HorseGroup& group : groups) {
        html += "<table class='horse-block' width='100%' cellspacing='0'>";
        html += "<tr><td class='horse-title' colspan='3'>" + escaped(group.title) + "</td></tr>";
        html += "<tr class='horse-meta'><td colspan='3'>Lovas: " + escaped(join(group.riders, ", ")) +
                "</td></tr>";
        // settlement_breakdown takes the items by value in a vector, so the group's pointers are
        // copied out here, prizes included, although those get their rows only in the second pass.
        std::vector<PaymentItem> chosen;
        for (const PaymentItem* item : group.items) {
            if (item->kind != "prize")
                html += line_row(*item, vat);
            chosen.push_back(*item);
        }
        // Decides whether the total row fills its prize cell, so a block of costs only shows an
        // empty cell instead of a minus and zero.
        bool has_prize = false;
        for (const PaymentItem* item : group.items) {
            if (item->kind == "prize") {
                html += line_row(*item, vat);
                has_prize = true;
            }
        }
        // The block totals use the same calculation as the final total, only over this group's
        // items.
        const vyx::billing::SettlementBreakdown split = vyx::billing::settlement_breakdown(chosen);
        html += "<tr class='group-total'><td width='70%'>Összesen</td>";
        html += money_cell(forints(split.organizer_claim), "13%");
        html += money_cell(has_prize ? MINUS + forints(split.competitor_claim) : std::string(), "17%");
        html += "</tr></table>\n";
    }
    return html;
}

std::string settlement_html(const SettlementPrintout& printout)
{
    const vyx::billing::SettlementBreakdown split = vyx::billing::settlement_breakdown(printout.items);
    // Prizes change two things below: the line with their document, and a final table that first
    // shows both sums and then the difference.
    const bool prizes = split.competitor_claim > 0;
    std::string html = "<html><head><meta charset='utf-8'>";
    html += STYLE;
    html += "</head><body>\n";
    html += TITLE;
    html += "\n";
    header_line(html, "Rendező cég", printout.company_summary);
    header_line(html, "Számlázási név", printout.billing_name);
    header_line(html, "Számlázási cím", printout.billing_address);
    header_line(html, "Adószám", printout.tax_number);
    header_line(html, "E-mail", printout.billing_email);
    header_line(html, "Kapcsolattartó", printout.contact_name);
    header_line(html, "Telefonszám", printout.contact_phone);
    header_line(html, "Fizetési mód", printout.payment_method);
    if (card_payment(printout)) {
        header_line(html, "POS-tranzakció", printout.card_transaction_id);
        header_line(html, "Kártyás fizetés ideje", card_time(common::trim(printout.card_payment_at)));
    }
    if (prizes) {
        std::vector<std::string> document;
        // Type and number are joined only when both are filled in; one alone stands without the
        // dash, and if both are blank header_line drops the line.
        for (const std::string* part : {&printout.prize_document_type, &printout.prize_document_number}) {
            if (!common::trim(*part).empty())
                document.push_back(common::trim(*part));
        }
        header_line(html, "Nyeremény bizonylata", join(document, " – "));
    }
    header_line(html, "Megjegyzés", printout.note);
    html += "<div class='summary'>" + std::to_string(printout.items.size()) + " tétel</div>\n";
    html += grouped_settlement_rows(printout.items, printout.vat);

    // Positive when the competitor has to pay, negative when money goes back: 12000 against 0
    // reads as "fizetendő", 0 against 5000 gives -5000 and reads as "visszajár" with the amount
    // unsigned.
    const double payable = split.competitor_pays - split.organizer_pays;
    html += "<table class='final-total' width='100%' cellspacing='0'>";
    if (prizes) {
        html += "<tr><td width='70%'>Összesen</td>" + money_cell(forints(split.organizer_claim), "13%") +
                money_cell(MINUS + forints(split.competitor_claim), "17%") + "</tr>";
        html += "<tr><td width='70%'>Fizetendő</td><td width='13%'></td>" +
                money_cell(payable_money(payable), "17%") + "</tr>";
    } else {
        // Without prizes the table has two columns of 75 and 25 percent, since there is no second
        // sum to line up with.
        html += "<tr><td width='75%'>Fizetendő</td>" + money_cell(payable_money(payable), "25%") + "</tr>";
    }
    html += "</table>\n";
    html += "<div class='timestamp'>Nyomtatás időpontja: " + escaped(printout.printed_at) + "</div>\n";
    html += "</body></html>\n";
    return html;
}

std::string settlement_print_html(const std::string& summary_html, const QString& logo_path)
{
    const std::string title = TITLE;
    const std::size_t at = summary_html.find(title);
    // A summary without the title is returned unchanged, so it still prints, only without the
    // logo.
    if (at == std::string::npos)
        return summary_html;
    // The image needs a full file URL, because a relative path would depend on where the document
    // looks for its resources.
    const std::string logo =
        QUrl::fromLocalFile(QFileInfo(logo_path).absoluteFilePath()).toString().toStdString();
    const std::string heading =
        "<table class='print-heading' width='100%' cellspacing='0' cellpadding='0' border='0' "
        "style='border: none; margin-bottom: 3px;'><tr>"
        "<td width='84%' valign='bottom' style='vertical-align: bottom;'>"
        "<h1 style='margin: 0;'>Tételes összesítés</h1></td>"
        "<td width='16%' align='right' valign='bottom' style='vertical-align: bottom;'>"
        "<img src='" +
        escaped(logo) + "' width='105'></td></tr></table>";
    std::string html = summary_html;
    html.replace(at, title.size(), heading);
    return html;
}

std::unique_ptr<QPrinter> printout_printer()
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setPageOrientation(QPageLayout::Portrait);
    printer->setPageMargins(QMarginsF(7, 3, 7, 7), QPageLayout::Millimeter);
    return printer;
}

std::unique_ptr<QTextDocument> printout_document(const QString& html, const QPrinter& printer)
{
    auto document = std::make_unique<QTextDocument>();
    // The page margins are the printer's; a margin of the document's own would come on top of them.
    document->setDocumentMargin(0);
    document->setHtml(html);
    // paintRect is the page without its margins. Giving the document this size makes it break the
    // content into pages of the printable area itself.
    document->setPageSize(printer.pageLayout().paintRect(QPageLayout::Point).size());
    return document;
}

void write_printout_pdf(const QString& html, const std::filesystem::path& target)
{
    const std::filesystem::path temporary = temporary_beside(target);
    std::error_code ignored;
    // A leftover of an earlier run has to go first, or it could pass the check below as the result
    // of a print that wrote nothing.
    std::filesystem::remove(temporary, ignored);
    {
        // The inner block releases the printer before the file is checked and moved, so it no
        // longer holds the file by then.
        const std::unique_ptr<QPrinter> printer = printout_printer();
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(QString::fromStdString(temporary.string()));
        printout_document(html, *printer)->print(printer.get());
    }
    std::error_code error;
    // QTextDocument::print reports no result, so the file itself is the evidence: it must exist
    // and must not be empty.
    if (!std::filesystem::is_regular_file(temporary, error) ||
        std::filesystem::file_size(temporary, error) == 0) {
        std::filesystem::remove(temporary, ignored);
        throw UserError(temporary.parent_path().string() + ": a PDF fájl nem írható");
    }
    // The target is touched only here, once the PDF is complete. If the move fails, the temporary
    // file is removed and the reason goes to the user.
    std::filesystem::rename(temporary, target, error);
    if (error) {
        std::filesystem::remove(temporary, ignored);
        throw UserError(target.string() + ": " + error.message());
    }
}

void write_printout_workbook(const SettlementPrintout& printout, const std::filesystem::path& target)
{
    const bool card = card_payment(printout);
    // Unlike the HTML header, the workbook keeps the row of every label even when its value is
    // empty, so the item table always starts at the same row.
    const std::vector<std::pair<const char*, std::string>> metadata = {
        {"Számlázási név", printout.billing_name},
        {"Számlázási cím", printout.billing_address},
        {"Adószám", printout.tax_number},
        {"Fizetési mód", printout.payment_method},
        {"POS-tranzakció", card ? printout.card_transaction_id : std::string()},
        {"Kártyás fizetés ideje", card ? card_time(printout.card_payment_at) : std::string()},
        {"Nyeremény bizonylattípusa", printout.prize_document_type},
        {"Nyeremény bizonylatszáma", printout.prize_document_number},
        {"Megjegyzés", printout.note},
    };
    // Only defined here and run by write_workbook_via below; it captures by reference, which holds
    // because the call ends before this function's locals go away.
    const auto build = [&](excel::NewWorkbook& workbook) {
        lxw_worksheet* sheet = workbook.add_sheet("Tételes összesítés");
        lxw_format* bold = workbook.add_format();
        format_set_bold(bold);
        lxw_row_t row = 0;
        for (const auto& [label, value] : metadata) {
            excel::check_lxw(worksheet_write_string(sheet, row, 0, label, bold), "label");
            if (!value.empty())
                excel::check_lxw(worksheet_write_string(sheet, row, 1, value.c_str(), nullptr), "value");
            ++row;
        }
        // After the nine metadata rows row is 9, counted from 0, so this header lands in the
        // sheet's tenth row.
        const char* const header[] = {"Lovas", "Ló", "Típus", "Tétel", "Azonosító szám", "Összeg"};
        for (lxw_col_t column = 0; column < 6; ++column)
            excel::check_lxw(worksheet_write_string(sheet, row, column, header[column], bold), "header");
        for (const PaymentItem& item : printout.items) {
            // Moves on before writing, so the first item goes below the header and not over it.
            ++row;
            const std::string texts[] = {item.rider, item.horse, kind_name(item.kind), item.label,
                                         item.source_key};
            for (lxw_col_t column = 0; column < 5; ++column) {
                // The five texts follow the order of the first five headers. Empty ones are not
                // written, which leaves a truly blank cell.
                if (!texts[column].empty())
                    excel::check_lxw(
                        worksheet_write_string(sheet, row, column, texts[column].c_str(), nullptr), "item");
            }
            // Written as a number, so the column can be summed. The sign is turned as in
            // signed_money: a cost stored as -5000 shows 5000, and a prize of 3000 shows -3000.
            excel::check_lxw(worksheet_write_number(sheet, row, 5, -item.amount, nullptr), "amount");
        }
        const double widths[] = {24, 24, 14, 38, 24, 14};
        for (lxw_col_t column = 0; column < 6; ++column)
            excel::check_lxw(worksheet_set_column(sheet, column, column, widths[column], nullptr), "width");
    };
    try {
        excel::write_workbook_via(target, temporary_beside(target), build);
    } catch (const std::exception& error) {
        // Passes the text of a failure on as a UserError, the type the PDF writer throws too, so
        // callers can handle both the same way.
        throw UserError(error.what());
    }
}

} // namespace vyx::gui::settlement
