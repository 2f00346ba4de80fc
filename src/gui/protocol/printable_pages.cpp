/*
 * Lays out a protocol's HTML as pages and paints them on a printer with logo, footer and signature
 * line. The printer has to be set up first, because build_preview_document takes the page size
 * from its layout; the resulting document then goes to paint_printable_document with that same
 * printer. The document is measured in points and the printer in pixels, so positions taken from
 * the layout are multiplied by resolution / 72 before anything is drawn beside the text.
 */
#include "gui/protocol/printable_pages.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include "gui/protocol/printable_protocol.h"

namespace vyx::gui::protocol
{
namespace
{

// Room kept free below the document on every page for the painted footer lines.
constexpr double FOOTER_RESERVE_POINTS = 54.0;

// Goes depth first: a table is listed before the tables nested in its cells. paint_print_logo
// takes the first match, so this order matters.
void collect_tables(QTextFrame* frame, std::vector<QTextTable*>& out)
{
    for (QTextFrame* child : frame->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(child)) {
            out.push_back(table);
        }
        collect_tables(child, out);
    }
}

std::vector<QTextTable*> document_tables(const QTextDocument& document)
{
    std::vector<QTextTable*> tables;
    collect_tables(document.rootFrame(), tables);
    return tables;
}

int mm_to_pixels(double millimetres, int resolution)
{
    // 25.4 mm make an inch: 32 mm at 300 dpi is 378 pixels.
    return static_cast<int>(std::lround(millimetres * resolution / 25.4));
}

} // namespace

void set_up_protocol_printer(QPrinter& printer)
{
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Landscape);
    // On A4 landscape, 297 by 210 mm, these margins leave 285 by 198 mm to print on.
    printer.setPageMargins(QMarginsF(6, 6, 6, 6), QPageLayout::Millimeter);
}

std::vector<int> print_column_widths(double available_width, const std::vector<int>& units,
                                     const std::vector<bool>& is_jump)
{
    // No units, or units that are all 0, would otherwise divide by zero below; each column then
    // gets the minimum width of 1.
    int total = std::accumulate(units.begin(), units.end(), 0);
    if (total == 0) {
        total = 1;
    }
    const double usable = std::max(1.0, available_width * 0.94);
    std::vector<int> widths;
    widths.reserve(units.size());
    for (int unit : units) {
        // With 1000 available, 940 are shared out: units 1 and 3 become 235 and 705.
        widths.push_back(std::max(1, static_cast<int>(std::lround(usable * unit / total))));
    }
    int jump_sum = 0;
    int jumps = 0;
    // Columns beyond the end of is_jump count as ordinary columns.
    for (std::size_t i = 0; i < widths.size() && i < is_jump.size(); ++i) {
        if (is_jump[i]) {
            jump_sum += widths[i];
            ++jumps;
        }
    }
    // All jump columns get one common width, evening out differences from their units or from
    // rounding. Widths 40 and 43 both become 42, so the total can shift a little.
    if (jumps > 0) {
        const int mean = static_cast<int>(std::lround(static_cast<double>(jump_sum) / jumps));
        for (std::size_t i = 0; i < widths.size() && i < is_jump.size(); ++i) {
            if (is_jump[i]) {
                widths[i] = mean;
            }
        }
    }
    return widths;
}

void apply_print_table_column_widths(QTextDocument& document, double available_width,
                                     const std::vector<int>& units, const std::vector<bool>& is_jump)
{
    const std::vector<QTextTable*> tables = document_tables(document);
    if (tables.empty()) {
        return;
    }
    const std::vector<int> widths = print_column_widths(available_width, units, is_jump);
    // Summed from the final widths, since rounding and the common jump width move the total away
    // from the share first computed.
    const int sum = std::accumulate(widths.begin(), widths.end(), 0);
    // Fixed lengths count in 96 dpi pixels and are scaled to the layout's device; the widths are in the
    // device's own units.
    const QPaintDevice* device = document.documentLayout()->paintDevice();
    // At 72 dpi the factor is 4/3: a column of 90 units is set as 120, which the layout scales
    // back to 90.
    const double factor = device != nullptr && device->logicalDpiX() > 0 ? 96.0 / device->logicalDpiX() : 1.0;
    QList<QTextLength> constraints;
    for (int width : widths) {
        constraints << QTextLength(QTextLength::FixedLength, width * factor);
    }
    for (QTextTable* table : tables) {
        // The constraints hold one entry per column, so tables with another column count keep
        // their own format.
        if (table->columns() != static_cast<int>(widths.size())) {
            continue;
        }
        QTextTableFormat format = table->format();
        format.setWidth(QTextLength(QTextLength::FixedLength, sum * factor));
        format.setColumnWidthConstraints(constraints);
        table->setFormat(format);
    }
}

void paint_print_logo(QPainter& painter, const QPrinter& printer, const QTextDocument& document,
                      const QString& logo_path)
{
    const QImage image(logo_path);
    // The width is also the divisor for the logo's height below.
    if (image.isNull() || image.width() <= 0) {
        return;
    }
    const int resolution = printer.resolution();
    const double scale = resolution / 72.0;
    // Only the size is taken, because the painter's origin on the printer is by default already
    // the corner of the printable area.
    const QRect page(QPoint(0, 0), printer.pageLayout().paintRectPixels(resolution).size());
    const int width = std::max(1, mm_to_pixels(32.0, resolution));
    const int height = std::max(
        1, static_cast<int>(std::lround(static_cast<double>(width) * image.height() / image.width())));

    // Stays 0, the top of the page, when no block holds the title.
    double title_top = 0.0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.text().contains(QStringLiteral("Verseny jegyzőkönyv"))) {
            title_top = document.documentLayout()->blockBoundingRect(block).top();
            break;
        }
    }
    const int top =
        page.top() + static_cast<int>(std::lround(title_top * scale)) + mm_to_pixels(2.5, resolution);

    // The logo ends flush with the first table of more than five columns; without one it ends at
    // the page edge, which also caps a table reaching too far.
    int right = page.right();
    for (QTextTable* table : document_tables(document)) {
        if (table->columns() > 5) {
            const double table_right = document.documentLayout()->frameBoundingRect(table).right();
            right = page.left() + static_cast<int>(std::lround(table_right * scale));
            break;
        }
    }
    right = std::min(right, page.right());
    painter.drawImage(QRect(right - width, top, width, height), image);
}

void paint_printable_document(QTextDocument& document, QPrinter& printer, const PrintedPageTexts& texts)
{
    QPainter painter;
    if (!painter.begin(&printer)) {
        return;
    }
    const int resolution = printer.resolution();
    const double scale = resolution / 72.0;
    const QRect page(QPoint(0, 0), printer.pageLayout().paintRectPixels(resolution).size());
    const double page_width = printer.pageLayout().paintRect(QPageLayout::Point).width();
    // Taken from the document, whose pages are shorter than the printable area by the footer
    // reserve. Using the printer's height here would shift each page after the first.
    const double page_height = document.pageSize().height();
    const int pages = std::max(1, document.pageCount());
    const int band_height = std::max(1, static_cast<int>(24.0 * resolution / 72.0));
    const int inset = std::max(1, static_cast<int>(10.0 * resolution / 25.4));

    for (int index = 0; index < pages; ++index) {
        // Beginning to paint has already opened the first page.
        if (index > 0) {
            printer.newPage();
        }
        // The scaling holds for the document only; logo and footer are placed in device pixels
        // after the restore.
        painter.save();
        painter.translate(page.topLeft());
        painter.scale(scale, scale);
        // Moves the wanted page to the origin: with pages 500 points high, index 2 brings the
        // content from 1000 to 1500 to the top. The rectangle passed to drawContents limits
        // drawing to that stretch.
        painter.translate(0.0, -index * page_height);
        document.drawContents(&painter, QRectF(0.0, index * page_height, page_width, page_height));
        painter.restore();

        if (index == 0) {
            // Painted after the text, so it lies on top of it.
            paint_print_logo(painter, printer, document, texts.logo_path);
        }

        // QRect's bottom is the last row inside the rectangle, hence the + 1 for a band ending
        // exactly there.
        const QRect band(page.left() + inset, page.bottom() - band_height + 1, page.width() - 2 * inset,
                         band_height);
        QFont footer_font(QStringLiteral("Segoe UI"));
        footer_font.setPointSizeF(7.0);
        painter.setFont(footer_font);
        painter.setPen(QColor(135, 145, 155));
        if (index > 0) {
            painter.drawText(band, Qt::AlignLeft | Qt::AlignVCenter, texts.competition_name);
        }
        painter.drawText(band, Qt::AlignRight | Qt::AlignVCenter,
                         QStringLiteral("%1 / %2. oldal").arg(index + 1).arg(pages));

        if (index == pages - 1) {
            // Leaves one empty band above the footer: with bands of 100 pixels it spans from 300
            // to 200 pixels above the page's lower edge.
            const QRect signature(band.left(), page.bottom() + 1 - 3 * band_height, band.width(),
                                  band_height);
            QFont signature_font(QStringLiteral("Segoe UI"));
            signature_font.setPointSizeF(9.0);
            painter.setFont(signature_font);
            painter.setPen(Qt::black);
            painter.drawText(signature, Qt::AlignLeft | Qt::AlignVCenter,
                             QStringLiteral("Utolsó módosítás: ") + printable_timestamp(texts.last_modified));
            painter.drawText(signature, Qt::AlignRight | Qt::AlignVCenter,
                             QStringLiteral("Versenybíróság elnöke:   ") + QString(42, QLatin1Char('_')));
        }
    }
    painter.end();
}

std::unique_ptr<QTextDocument> build_preview_document(const QString& preview_html, const QPrinter& printer,
                                                      const std::vector<int>& units,
                                                      const std::vector<bool>& is_jump)
{
    auto document = std::make_unique<QTextDocument>();
    // Laid out at 72 dpi, one unit is one point: the page size, the column widths and the painting
    // scale r / 72 all count in points, whatever the screen's resolution.
    static QImage points_device = [] {
        QImage image(1, 1, QImage::Format_ARGB32);
        // 72 dpi is 2834.6 dots per metre, stored as 2835, which reads back as 72 dpi.
        image.setDotsPerMeterX(static_cast<int>(std::lround(72.0 / 0.0254)));
        image.setDotsPerMeterY(static_cast<int>(std::lround(72.0 / 0.0254)));
        return image;
    }();
    // The layout keeps just the pointer, so the device is static and outlives the returned
    // document. It must be set before the column widths, whose factor is read from it.
    document->documentLayout()->setPaintDevice(&points_device);
    const QRectF paint = printer.pageLayout().paintRect(QPageLayout::Point);
    document->setPageSize(QSizeF(paint.width(), std::max(1.0, paint.height() - FOOTER_RESERVE_POINTS)));
    document->setHtml(preview_html);
    // Only after setHtml, since the tables do not exist before.
    apply_print_table_column_widths(*document, paint.width(), units, is_jump);
    return document;
}

} // namespace vyx::gui::protocol
