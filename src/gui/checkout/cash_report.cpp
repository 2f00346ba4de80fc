/*
 * Turns cash ledger entries into a printable report and paints it page by page. cash_report_html
 * writes the totals and the ledger table as HTML, cash_print_document loads that into a
 * QTextDocument, and paint_cash_document lays it out in points and scales it to the printer's
 * pixels. configure_cash_printer has to run before painting, because the layout is measured from
 * the printer's page rectangle. The ledger's seven headers, COLUMN_UNITS and the seven-column test
 * in fix_tables belong together and have to change together.
 */
#include "gui/checkout/cash_report.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QFont>
#include <QLabel>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include "billing/payment_summary.h"
#include "common/text.h"
#include "gui/look/branding.h"

namespace vyx::gui::checkout
{
namespace
{

// Shares of the ledger width in percent, in header order; they add up to 100, so a new or wider
// column has to take its share from the others.
constexpr std::array<double, 7> COLUMN_UNITS = {11, 6, 32, 12, 12, 20, 7};
// Height in points kept free at the foot of each page; it shortens the text area and sizes the
// footer band by the same amount.
constexpr double FOOTER_POINTS = 15.0;

QString text_of(const billing::CashEntry& entry, const char* key)
{
    return QString::fromStdString(billing::entry_text(entry, key));
}

// Stored text has to pass through here before it enters the HTML, otherwise a "<" or "&" in a
// description would be read as markup.
QString escaped(const QString& text)
{
    return QString::fromStdString(common::html_escape(text.toStdString()));
}

// "05.01. 10:00"; a text that is no ISO time stays as stored.
QString print_time_text(const QString& stored)
{
    // Captures month, day, hour and minute, so "2025-05-01T10:00:30+02:00" prints as "05.01.
    // 10:00". Year, seconds and zone are matched but dropped, and the hour is not converted to
    // local time. Being static, the pattern is compiled once.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\d{4}-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})?$)"));
    const auto match = pattern.match(stored.trimmed());
    if (!match.hasMatch())
        return stored;
    return match.captured(1) + QLatin1Char('.') + match.captured(2) + QStringLiteral(". ") +
           match.captured(3) + QLatin1Char(':') + match.captured(4);
}

// Plain spaces become no-break spaces, so an amount such as "12 500" cannot wrap inside its narrow
// column.
QString money_cell(double value)
{
    return QString::fromStdString(billing::money_text(value)).replace(QLatin1Char(' '), QChar(0x00a0));
}

// Walks the frame tree depth first, since a nested table is a child frame of its surroundings. The
// column count is what identifies the ledger: the logo table has two columns and the summary four,
// so both keep their percentage widths.
void fix_tables(QTextFrame* frame, double page_width)
{
    if (auto* table = qobject_cast<QTextTable*>(frame); table && table->columns() == 7) {
        const double usable = std::max(1.0, page_width * 0.985);
        QList<QTextLength> widths;
        double total = 0;
        for (const double unit : COLUMN_UNITS) {
            // On a 500 point page the usable width is 492.5, and the 32 unit column gets 157.6
            // points. The floor of one point keeps each width positive on a tiny page.
            const double width = std::max(1.0, usable * unit / 100.0);
            widths.push_back(QTextLength(QTextLength::FixedLength, width));
            total += width;
        }
        QTextTableFormat format = table->format();
        format.setColumnWidthConstraints(widths);
        format.setWidth(QTextLength(QTextLength::FixedLength, total));
        table->setFormat(format);
    }
    for (QTextFrame* child : frame->childFrames())
        fix_tables(child, page_width);
}

} // namespace

std::vector<billing::CashEntry> entries_by_time(const std::vector<billing::CashEntry>& entries)
{
    // Sorts a copy, so the caller's order stays as it was. The comparison is by text, which equals
    // time order as long as the stored times share one ISO layout and zone.
    std::vector<billing::CashEntry> sorted = entries;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return billing::entry_text(a, "created_at") < billing::entry_text(b, "created_at");
    });
    return sorted;
}

// An entry without a source counts as manual, and an unknown source is shown as stored.
QString source_label(const billing::CashEntry& entry)
{
    const QString source = text_of(entry, "source");
    if (source.isEmpty() || source == QLatin1String("manual"))
        return QStringLiteral("Kézi");
    if (source == QLatin1String("settlement"))
        return QStringLiteral("Fizetés");
    if (source == QLatin1String("reversal"))
        return QStringLiteral("Sztornó");
    return source;
}

// Short forms for the 7 percent column. The result goes into the HTML without escaping, so an
// unknown source becomes a fixed word here instead of the stored text.
QString print_source_label(const billing::CashEntry& entry)
{
    const QString source = text_of(entry, "source");
    if (source.isEmpty() || source == QLatin1String("manual"))
        return QStringLiteral("Kézi");
    if (source == QLatin1String("settlement"))
        return QStringLiteral("Fiz.");
    if (source == QLatin1String("reversal"))
        return QStringLiteral("Szt.");
    return QStringLiteral("Egyéb");
}

QString cash_report_html(const std::vector<billing::CashEntry>& entries, const QString& event_label)
{
    const auto sorted = entries_by_time(entries);
    // The totals add magnitudes and take the direction from the type alone: anything other than
    // "income" counts as expense. Entries of 500 income and 200 expense give 300 in the drawer,
    // whatever sign the amounts are stored with.
    double income = 0;
    double expense = 0;
    for (const auto& entry : sorted) {
        const double amount = std::fabs(billing::entry_amount(entry));
        if (billing::entry_text(entry, "type") == "income")
            income += amount;
        else
            expense += amount;
    }

    QString html = QStringLiteral(
        "<html><head><style>"
        "body { font-family: 'Segoe UI', sans-serif; font-size: 5.8pt; color: #10212c; background: #ffffff; }"
        ".title { font-size: 16pt; font-weight: 700; color: #0b4363; }"
        ".event { font-size: 8pt; color: #4b5d68; }"
        ".label { font-size: 6.2pt; color: #5d6f7a; text-transform: uppercase; }"
        ".value { font-size: 10pt; font-weight: 700; color: #0b2b3d; }"
        "table.ledger th { background: #0b4363; color: #ffffff; font-size: 5.7pt; font-weight: 700; }"
        ".muted { color: #6b7b85; font-size: 5.2pt; }"
        ".even { background: #f7fafc; }"
        ".money { text-align: right; }"
        ".reversed { color: #89949b; text-decoration: line-through; }"
        "</style></head><body>");
    // The two-argument arg fills both places in one pass, so a "%1" typed into the event label is
    // not replaced again.
    html += QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\"><tr>"
                           "<td width=\"170\"><img src=\"%1\" width=\"150\"></td>"
                           "<td><div class=\"title\">Házi pénztár</div><div class=\"event\">%2</div></td>"
                           "</tr></table>")
                .arg(escaped(look::PRINT_LOGO_PATH), escaped(event_label));
    html += QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"3\" border=\"0\"><tr>");
    const std::array<std::pair<QString, QString>, 4> summary = {{
        {QStringLiteral("Kasszában"), money_cell(income - expense)},
        {QStringLiteral("Összes bevétel"), money_cell(income)},
        {QStringLiteral("Összes kiadás"), money_cell(expense)},
        {QStringLiteral("Tételek"), QString::number(sorted.size()) + QStringLiteral(" db")},
    }};
    for (const auto& [label, value] : summary)
        html += QStringLiteral("<td><div class=\"label\">%1</div><div class=\"value\">%2</div></td>")
                    .arg(label.toUpper(), value);
    html += QStringLiteral("</tr></table>");

    html += QStringLiteral("<table class=\"ledger\" width=\"100%\" cellspacing=\"0\" cellpadding=\"1\" "
                           "border=\"0.3\" style=\"border-collapse: collapse; border-color: #c9d4db;\"><tr>");
    const std::array<const char*, 7> headers = {
        "Időpont", "Típus", "Kategória / megjegyzés", "Összeg", "Egyenleg", "Felhasználó / gép", "Forrás"};
    // These percentages are a first layout; apply_cash_table_widths later replaces them with fixed
    // widths.
    for (std::size_t i = 0; i < headers.size(); ++i)
        html += QStringLiteral("<th width=\"%1%\" align=\"left\">%2</th>")
                    .arg(COLUMN_UNITS[i])
                    .arg(QString::fromUtf8(headers[i]));
    html += QStringLiteral("</tr>");
    // The header row still gives the table seven columns, so an empty ledger gets the same widths
    // as a filled one.
    if (sorted.empty())
        html += QStringLiteral("<tr><td colspan=\"7\">Nincs rögzített pénztári tétel.</td></tr>");
    double running = 0;
    int row = 0;
    for (const auto& entry : sorted) {
        // The balance after this entry, which is why the rows have to be in time order. Its sign
        // comes from CashLedger, while the totals above take theirs from the type; a change to one
        // rule needs a look at the other.
        running += billing::CashLedger::signed_amount(entry);
        const bool is_income = billing::entry_text(entry, "type") == "income";
        const bool reversed = !billing::entry_text(entry, "reversed_by").empty();
        const double amount = std::fabs(billing::entry_amount(entry));
        QStringList classes;
        // Counting starts at 0, so the second, fourth and later even rows get the shading.
        if (row % 2 == 1)
            classes << QStringLiteral("even");
        if (reversed)
            classes << QStringLiteral("reversed");
        ++row;
        // A reversed entry stays in the list, greyed and struck through. The style is repeated on
        // each cell, and its colour and line have to match the amount cell below.
        const QString cell_style =
            reversed ? QStringLiteral(" style=\"color: #89949b; text-decoration: line-through;\"")
                     : QString();
        QString category = QStringLiteral("<b>%1</b>").arg(escaped(text_of(entry, "category")));
        if (const QString description = text_of(entry, "description"); !description.isEmpty())
            category += QStringLiteral(" · <span class=\"muted\">%1</span>").arg(escaped(description));
        // The sign is written separately from the magnitude, so a stored minus cannot print twice;
        // the no-break space keeps it beside the number.
        const QString amount_text =
            (is_income ? QStringLiteral("+\u00a0") : QStringLiteral("\u2212\u00a0")) + money_cell(amount);
        const QString amount_color =
            reversed ? QStringLiteral("#89949b")
                     : (is_income ? QStringLiteral("#087449") : QStringLiteral("#a52c3b"));
        html += QStringLiteral("<tr class=\"%1\"%2>").arg(classes.join(QLatin1Char(' ')), cell_style);
        html += QStringLiteral("<td%1>%2</td>")
                    .arg(cell_style, escaped(print_time_text(text_of(entry, "created_at"))));
        html += QStringLiteral("<td%1>%2</td>")
                    .arg(cell_style, is_income ? QStringLiteral("Bev.") : QStringLiteral("Kiad."));
        html += QStringLiteral("<td%1>%2</td>").arg(cell_style, category);
        // This cell already needs a style attribute for its colour, so the strike-through is added
        // inside it rather than through cell_style, which would bring a second one.
        html +=
            QStringLiteral("<td align=\"right\" style=\"color: %1; font-weight: 700;%2\">%3</td>")
                .arg(amount_color, reversed ? QStringLiteral(" text-decoration: line-through;") : QString(),
                     amount_text);
        html += QStringLiteral("<td align=\"right\"%1>%2</td>").arg(cell_style, money_cell(running));
        html += QStringLiteral("<td%1>%2 / <span class=\"muted\">%3</span></td>")
                    .arg(cell_style, escaped(text_of(entry, "operator")), escaped(text_of(entry, "machine")));
        html += QStringLiteral("<td%1>%2</td>").arg(cell_style, print_source_label(entry));
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table></body></html>");
    return html;
}

// The margins leave 200 by 283 mm of A4 for painting, from which the footer is then taken.
void configure_cash_printer(QPrinter& printer)
{
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(5, 5, 5, 9), QPageLayout::Millimeter);
}

// The printer's page margins already frame the text; a document margin would narrow the space that
// the fixed column widths are computed for.
std::unique_ptr<QTextDocument> cash_print_document(const QString& html)
{
    auto document = std::make_unique<QTextDocument>();
    document->setDocumentMargin(0);
    document->setHtml(html);
    return document;
}

// Widths are derived from page_width and not from the current ones, so calling this again after a
// page size change does not add up.
void apply_cash_table_widths(QTextDocument& document, double page_width)
{
    fix_tables(document.rootFrame(), page_width);
}

void paint_cash_document(QTextDocument& document, QPrinter& printer, const QDateTime& print_time)
{
    const QRectF page = printer.pageLayout().paintRect(QPageLayout::Point);
    const double width = std::max(1.0, page.width());
    const double content_height = std::max(1.0, page.height() - FOOTER_POINTS);
    // The page size comes first and the column widths second, and both before pageCount, because
    // each changes where the lines and pages break.
    document.setPageSize(QSizeF(width, content_height));
    apply_cash_table_widths(document, width);

    QPainter painter;
    if (!painter.begin(&printer))
        return;
    const int pages = std::max(1, document.pageCount());
    // Points are 1/72 inch: at 1200 dpi the scale is about 16.67 and the 15 point footer band
    // becomes 250 pixels.
    const double scale = printer.resolution() / 72.0;
    const QRect device = printer.pageLayout().paintRectPixels(printer.resolution());
    const int band = std::max(1, static_cast<int>(std::lround(FOOTER_POINTS * scale)));
    const QString printed =
        QStringLiteral("Nyomtatva: ") + print_time.toString(QStringLiteral("yyyy.MM.dd. HH:mm:ss"));
    QFont footer_font(QStringLiteral("Segoe UI"));
    footer_font.setPointSizeF(7);
    for (int index = 0; index < pages; ++index) {
        // The painter starts on the first page, so a new one is requested from the second page on.
        if (index > 0)
            printer.newPage();
        painter.save();
        painter.scale(scale, scale);
        // The document is one tall strip. With a content height of 780, the third page moves it up
        // by 1560 points and draws the slice from 1560 to 2340. The shift follows the scaling, so
        // it is in points.
        painter.translate(0, -index * content_height);
        document.drawContents(&painter, QRectF(0, index * content_height, width, content_height));
        painter.restore();

        // The restore above brought back device pixels, so the footer is placed in pixels at the
        // bottom of the printable area, and its 7 point font is not scaled a second time.
        const QRect footer(0, device.height() - band, device.width(), band);
        painter.save();
        painter.setFont(footer_font);
        painter.setPen(QColor(QStringLiteral("#788893")));
        painter.drawText(footer, Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("%1 / %2. oldal").arg(index + 1).arg(pages));
        painter.drawText(footer, Qt::AlignRight | Qt::AlignVCenter, printed);
        painter.restore();
    }
    painter.end();
}

} // namespace vyx::gui::checkout
