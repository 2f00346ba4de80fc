/*
 * Prints a PDF by rendering each chosen page to an image and painting it centred on the printer's
 * page. The file is loaded before the print dialog opens, so an unreadable one is reported first.
 * It answers false when the dialog is not confirmed and true once the pages are painted; failures
 * are thrown as UserError, with the two guard structs closing painter and document on the way out.
 */
#include "gui/settlement/print_pdf_document.h"

#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QPrinter>

#include <algorithm>
#include <cmath>

#include "common/errors.h"
#include "gui/look/prompter.h"

namespace vyx::gui::settlement
{

bool print_pdf_document(look::Prompter& prompter, QWidget* parent, const std::filesystem::path& path)
{
    QPdfDocument document;
    struct Closer
    {
        QPdfDocument& document;
        ~Closer() { document.close(); }
    } closer{document};
    const QString file = QString::fromStdString(path.string());
    if (document.load(file) != QPdfDocument::Error::None || document.pageCount() <= 0)
        throw UserError("A PDF-fájl nem olvasható.");
    const int page_count = document.pageCount();

    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(QString::fromStdString(path.filename().string()));
    const QSizeF first = document.pagePointSize(0);
    // The first page decides the orientation offered for the whole job.
    printer.setPageOrientation(first.width() > first.height() ? QPageLayout::Landscape
                                                              : QPageLayout::Portrait);
    // Zero for both means no page range, which the lines after the dialog read as the whole
    // document.
    printer.setFromTo(0, 0);
    if (!prompter.print_dialog(parent, printer, QStringLiteral("Bizonylat nyomtatása")))
        return false;

    const int from = std::clamp(printer.fromPage() == 0 ? 1 : printer.fromPage(), 1, page_count);
    // The lower bound is from, so the range holds at least one page. With 5 pages, 0 and 0 give 1
    // to 5, 4 and 9 give 4 to 5, and 3 and 2 give page 3.
    const int to = std::clamp(printer.toPage() == 0 ? page_count : printer.toPage(), from, page_count);

    QPainter painter;
    if (!painter.begin(&printer))
        throw UserError("A kiválasztott nyomtató nem indítható.");
    struct Ender
    {
        QPainter& painter;
        ~Ender()
        {
            if (painter.isActive())
                painter.end();
        }
    } ender{painter};

    // Limits rendering to about 300 dots per inch to keep the images small: at 1200 the factor is
    // 0.25, at 300 or less it is 1. The floor of 72 also prevents division by zero.
    const double scale_down = std::min(1.0, 300.0 / std::max(72, printer.resolution()));
    for (int page = from; page <= to; ++page) {
        // Starting the painter already opened the first page, so a new one is requested from the
        // second on.
        if (page > from && !printer.newPage())
            throw UserError("A nyomtató nem tudott új oldalt kezdeni.");
        const QRectF area = printer.pageLayout().paintRectPixels(printer.resolution());
        const QSizeF size = document.pagePointSize(page - 1);
        // Starts at the origin because the painter's coordinates begin at the corner of the
        // printable area. A page without a usable size fills that area.
        QRectF target(QPointF(0, 0), area.size());
        if (size.width() > 0 && size.height() > 0) {
            const QSizeF fitted = size.scaled(area.size(), Qt::KeepAspectRatio);
            target = QRectF(
                QPointF((area.width() - fitted.width()) / 2.0, (area.height() - fitted.height()) / 2.0),
                fitted);
        }
        // At least one pixel each way, so a very narrow page does not round to an empty image.
        const QSize image_size(std::max(1, static_cast<int>(std::lround(target.width() * scale_down))),
                               std::max(1, static_cast<int>(std::lround(target.height() * scale_down))));
        const QImage image = document.render(page - 1, image_size);
        if (image.isNull())
            throw UserError("A PDF " + std::to_string(page) + ". oldala nem renderelhető.");
        // Stretches the smaller image back to the full target size in printer pixels.
        painter.drawImage(target, image);
    }
    painter.end();
    return true;
}

} // namespace vyx::gui::settlement
