/*
 * Shows the checkout's ticked items as an HTML report and turns the same HTML into an A4 print
 * preview or a PDF. The constructor takes the rows from the payments window and renders them once
 * into m_html; the on-screen view, the preview and the PDF each load that string into a document
 * of their own, so they show the same content. Preview and PDF share the margins but break the
 * pages in different units: points for the printer, pixels for the PDF.
 */
#include "gui/payments_window/itemized_report_page.h"

#include <exception>

#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QPrinter>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

#include "common/files.h"
#include "gui/look/prompter.h"
#include "gui/payments_window/accounting_workspace.h"
#include "payments/itemized_report.h"

namespace vyx::gui::payments_window
{
namespace
{

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

const QMarginsF PAGE_MARGINS(ItemizedReportPage::PAGE_MARGIN_MM, ItemizedReportPage::PAGE_MARGIN_MM,
                             ItemizedReportPage::PAGE_MARGIN_MM, ItemizedReportPage::PAGE_MARGIN_MM);

} // namespace

// Copies the three fields the report needs into the payments layer's own row type, keeping the
// order given. Without a clock in m_deps the system clock supplies the time.
std::string PaymentsWindow::checkout_itemized_report_html(const std::vector<CheckoutReportRow>& rows) const
{
    std::vector<payments::ItemizedReportRow> report_rows;
    report_rows.reserve(rows.size());
    for (const CheckoutReportRow& row : rows)
        report_rows.push_back({row.item, row.paid, row.settlement});
    return payments::checkout_itemized_report_html(
        report_rows, event_id,
        competition::current_local_time(m_deps.clock ? *m_deps.clock : common::SystemClock::instance()));
}

std::string PaymentsWindow::checkout_itemized_report_html()
{
    return checkout_itemized_report_html(selected_checkout_report_rows());
}

// Only a final .pdf counts as the suffix, so "lista.v2" becomes "lista.v2.pdf".
QString with_pdf_suffix(const QString& name)
{
    return name.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) ? name : name + QStringLiteral(".pdf");
}

ItemizedReportPage::ItemizedReportPage(PaymentsWindow& owner, QWidget* parent)
    : QDialog(parent), m_owner(owner), m_rows(owner.selected_checkout_report_rows())
{
    // With nothing selected m_html stays empty: the view is blank, the hint asks for a selection
    // and both output buttons are disabled.
    if (!m_rows.empty())
        m_html = QString::fromStdString(owner.checkout_itemized_report_html(m_rows));
    setWindowTitle(s("Tételes összesítő"));

    auto* layout = new QVBoxLayout(this);
    hint = new QLabel(
        m_rows.empty() ? s("A Fizetés oldalon jelöld ki a lekérdezni kívánt tételeket, majd térj vissza ide.")
                       : s("Tételes összesítő · %1 kijelölt tétel").arg(m_rows.size()),
        this);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("QLabel { color: #9bc5da; font-weight: 600; }"));
    layout->addWidget(hint);

    auto* buttons = new QHBoxLayout();
    select_button = new QPushButton(s("Tételek kiválasztása"), this);
    print_button = new QPushButton(s("Nyomtatás / előnézet"), this);
    pdf_button = new QPushButton(s("PDF letöltése"), this);
    pdf_button->setObjectName(QStringLiteral("PrimaryAction"));
    print_button->setEnabled(!m_rows.empty());
    pdf_button->setEnabled(!m_rows.empty());
    buttons->addWidget(select_button);
    buttons->addWidget(print_button);
    buttons->addWidget(pdf_button);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    view = new QTextBrowser(this);
    view->setReadOnly(true);
    view->setOpenLinks(false);
    // The report's tables take the full width; a sideways bar would only scroll their padding.
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setStyleSheet(QStringLiteral("QTextBrowser { background: #ffffff; color: #172536; }"));
    view->setHtml(m_html);
    layout->addWidget(view, 1);

    // Without a workspace the click does nothing.
    connect(select_button, &QPushButton::clicked, this, [this] {
        if (AccountingWorkspace* workspace = m_owner.accounting_workspace())
            workspace->activate(QStringLiteral("payment"));
    });
    connect(print_button, &QPushButton::clicked, this, [this] { preview(); });
    connect(pdf_button, &QPushButton::clicked, this, [this] { save_pdf(); });
}

ItemizedReportPage::~ItemizedReportPage() = default;

std::unique_ptr<QTextDocument> ItemizedReportPage::report_document() const
{
    auto document = std::make_unique<QTextDocument>();
    // The page's margins are the printer's; the report's own would come on top of them.
    document->setDocumentMargin(0);
    document->setHtml(m_html);
    return document;
}

std::pair<std::unique_ptr<QTextDocument>, std::unique_ptr<QPrinter>>
ItemizedReportPage::document_and_printer() const
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setPageOrientation(QPageLayout::Portrait);
    printer->setPageMargins(PAGE_MARGINS, QPageLayout::Millimeter);
    auto document = report_document();
    // Size, orientation and margins must be set on the printer before its paintable area is read.
    // A4 is 210 x 297 mm; less 7 mm on each side that leaves 196 x 283 mm, about 556 x 802 points.
    document->setPageSize(printer->pageLayout().paintRect(QPageLayout::Point).size());
    return {std::move(document), std::move(printer)};
}

void ItemizedReportPage::preview()
{
    auto [document, printer] = document_and_printer();
    QTextDocument* pages = document.get();
    // The callback holds a bare pointer to the document owned by this function, so it must not run
    // after preview() has returned.
    m_owner.prompter().print_preview(
        &m_owner, *printer,
        [pages](QPrinter& target) {
            // The target may carry other page settings than the printer made above, so the pages
            // are broken again for its own area. Qt prints a document with a set page height as it
            // stands, without adding margins or page numbers.
            pages->setPageSize(target.pageLayout().paintRect(QPageLayout::Point).size());
            pages->print(&target);
        },
        s("Tételes összesítő – nyomtatás"));
}

void ItemizedReportPage::save_pdf()
{
    const QString title = s("Tételes összesítő letöltése");
    const QString chosen = m_owner.prompter().save_file_name(
        &m_owner, title, QStringLiteral("teteles-osszesito.pdf"), QStringLiteral("PDF (*.pdf)"));
    if (chosen.isEmpty())
        return;
    const QString name = with_pdf_suffix(chosen);
    // Made in memory and then put in place under a temporary name, so a file that cannot be written
    // leaves an earlier one of that name as it was.
    QByteArray bytes;
    {
        // The writer and the buffer are destroyed at the end of this block, so the PDF is complete
        // before bytes is read.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(PDF_RESOLUTION);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageOrientation(QPageLayout::Portrait);
        writer.setPageMargins(PAGE_MARGINS, QPageLayout::Millimeter);
        auto document = report_document();
        // Read in the writer's own resolution: at 96 dots per inch the 196 x 283 mm inside the
        // margins is about 741 x 1070 pixels.
        document->setPageSize(writer.pageLayout().paintRectPixels(PDF_RESOLUTION).size());
        document->print(&writer);
    }
    try {
        common::write_file_atomic(name.toStdString(), std::string_view(bytes.constData(), bytes.size()));
    } catch (const std::exception& error) {
        // Both values go in through one arg call, so a "%2" inside the file name is not taken for
        // a placeholder.
        m_owner.prompter().warning(
            &m_owner, title, s("A fájl nem menthető:\n%1\n%2").arg(name, QString::fromUtf8(error.what())));
    }
}

} // namespace vyx::gui::payments_window
