/*
 * Shows two read-only lists, one of payment records and one of prize transfers, and exports each
 * as PDF or CSV. A dialog keeps the rows it was given and builds its table and both exports from
 * them. The save buttons ask for a file name, build the whole content in memory, write it in one
 * go and then report the outcome. Helpers shared by both dialogs create the table, render HTML to
 * PDF and turn a failed write into a warning.
 */
#include "gui/payments_window/prize_payout_dialogs.h"

#include <exception>

#include <QBuffer>
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QPushButton>
#include <QTableWidget>
#include <QTextDocument>
#include <QVBoxLayout>

#include "billing/payment_summary.h"
#include "common/files.h"
#include "gui/look/prompter.h"

namespace vyx::gui::payments_window
{
namespace
{

// The literals hold accented Hungarian letters, so they are decoded explicitly as UTF-8.
QString s(const char* text)
{
    return QString::fromUtf8(text);
}

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

QStringList headings(const std::vector<std::string>& headers)
{
    QStringList list;
    for (const std::string& header : headers)
        list << q(header);
    return list;
}

// Each row must have at least as many cells as there are headers, because the inner loop counts
// headers and indexes the row without a bounds check. Surplus cells are not shown. The parent owns
// the table.
QTableWidget* make_table(const std::vector<std::string>& headers,
                         const std::vector<std::vector<std::string>>& rows, QWidget* parent)
{
    auto* table = new QTableWidget(static_cast<int>(rows.size()), static_cast<int>(headers.size()), parent);
    table->setHorizontalHeaderLabels(headings(headers));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->setVisible(false);
    for (int row = 0; row < static_cast<int>(rows.size()); ++row)
        for (int column = 0; column < static_cast<int>(headers.size()); ++column)
            table->setItem(row, column,
                           new QTableWidgetItem(
                               q(rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)])));
    // Has to come after the cells are filled, since the widths are taken from their contents.
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

// Both exports go to a temporary name beside the chosen file and are moved over it, so a failure leaves
// an earlier file of that name as it was; the operator is told instead of the error going unhandled.
bool write_export(look::Prompter& prompter, QWidget* parent, const QString& title, const QString& path,
                  const QByteArray& bytes)
{
    try {
        // The view borrows the byte array without copying it, and its explicit length keeps zero
        // bytes inside a PDF from cutting the data short.
        common::write_file_atomic(path.toStdString(), std::string_view(bytes.constData(), bytes.size()));
        return true;
    } catch (const std::exception& error) {
        // Both values go into one arg() call, so a "%2" that happens to be part of the path is not
        // taken for a placeholder.
        prompter.warning(parent, title,
                         s("A fájl nem menthető:\n%1\n%2").arg(path, QString::fromUtf8(error.what())));
        // The operator has been told by now, so callers only need to leave out their success
        // message.
        return false;
    }
}

// Renders into memory, so the target file is touched only once the document is complete.
QByteArray pdf_bytes(const std::string& html)
{
    // The buffer writes into bytes and the writer into the buffer, so each must be declared before
    // the one that uses it; destruction then runs in the reverse order.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // Resolution, page size and margins must be set before print(), which lays the text out for
    // the page it finds.
    writer.setResolution(1200);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageOrientation(QPageLayout::Landscape);
    // Landscape A4 is 297 by 210 mm, so margins of 10 mm leave a page area of 277 by 190 mm.
    writer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
    QTextDocument document;
    document.setHtml(q(html));
    document.print(&writer);
    buffer.close();
    return bytes;
}

// "lista" becomes "lista.pdf", while "LISTA.PDF" stays as it is because case is ignored.
QString pdf_name(const QString& name)
{
    return name.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) ? name : name + QStringLiteral(".pdf");
}

// Null, "", [] and {} count as empty. Zero and false do not, so an amount of 0 still appears in
// the details.
bool empty_value(const common::Json& value)
{
    return value.is_null() || (value.is_string() && value.get<std::string>().empty()) ||
           ((value.is_array() || value.is_object()) && value.empty());
}

QPushButton* add_button(QHBoxLayout* bar, const char* text, QWidget* parent)
{
    auto* button = new QPushButton(s(text), parent);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then set
    // off an export.
    button->setAutoDefault(false);
    bar->addWidget(button);
    return button;
}

} // namespace

// The table is filled in the order of m_rows and sorting is not switched on here, so table row n
// is m_rows[n]; show_details() depends on that. The title is also kept as the PDF heading and the
// caption of write warnings.
PaymentChannelDialog::PaymentChannelDialog(std::vector<common::Json> rows, const QString& title,
                                           look::Prompter& prompter, QWidget* parent)
    : QDialog(parent), m_rows(std::move(rows)), m_title(title), m_prompter(prompter)
{
    setWindowTitle(title);
    resize(1050, 560);
    auto* layout = new QVBoxLayout(this);
    std::vector<std::vector<std::string>> cells;
    for (const common::Json& row : m_rows)
        cells.push_back(display_values(row));
    table = make_table(payments::payment_channel_headers(), cells, this);
    layout->addWidget(table, 1);
    auto* bar = new QHBoxLayout();
    details_button = add_button(bar, "Részletek", this);
    pdf_button = add_button(bar, "PDF mentése", this);
    csv_button = add_button(bar, "Banki export (CSV)", this);
    bar->addStretch(1);
    close_button = add_button(bar, "Bezárás", this);
    layout->addLayout(bar);
    connect(details_button, &QPushButton::clicked, this, [this] { show_details(); });
    connect(table, &QTableWidget::cellDoubleClicked, this, [this] { show_details(); });
    connect(pdf_button, &QPushButton::clicked, this, [this] { save_pdf(); });
    connect(csv_button, &QPushButton::clicked, this, [this] { save_bank_export(); });
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
}

// Supplies the cell texts for both the table and the PDF, which keeps the two alike. The CSV is
// built from the records themselves.
std::vector<std::string> PaymentChannelDialog::display_values(const common::Json& item)
{
    return payments::payment_channel_display_values(item);
}

void PaymentChannelDialog::show_details()
{
    // currentRow() is -1 when no cell is current, for instance in an empty table, and then nothing
    // is shown.
    const int row = table->currentRow();
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return;
    QStringList lines;
    const common::Json& record = m_rows[static_cast<std::size_t>(row)];
    if (record.is_object())
        for (auto it = record.begin(); it != record.end(); ++it) {
            if (empty_value(it.value()))
                continue;
            // Strings are taken as they are, because dump() would add quotes and escapes. Other
            // types appear as JSON text, so a number 1500 under "amount" gives "amount: 1500".
            const std::string value =
                it.value().is_string() ? it.value().get<std::string>() : it.value().dump();
            lines << q(it.key() + ": " + value);
        }
    m_prompter.information(this, s("Fizetés részletei"), lines.join(QLatin1Char('\n')));
}

// Exports all of m_rows, whatever is selected in the table.
void PaymentChannelDialog::save_bank_export()
{
    const QString path = m_prompter.save_file_name(
        this, s("Banki export mentése"), QStringLiteral("banki_utalasok.csv"), s("CSV fájl (*.csv)"));
    // An empty path means the operator cancelled, so the method ends without a message.
    if (path.isEmpty())
        return;
    if (write_export(m_prompter, this, m_title, path,
                     QByteArray::fromStdString(payments::payment_channel_csv(m_rows))))
        m_prompter.information(this, QStringLiteral("Export"), s("A banki export elkészült:\n%1").arg(path));
}

// Builds the cells again from m_rows instead of reading them back from the table widget.
void PaymentChannelDialog::save_pdf()
{
    const QString chosen = m_prompter.save_file_name(this, s("Fizetési lista mentése PDF-be"),
                                                     QStringLiteral("fizetesek.pdf"), s("PDF fájl (*.pdf)"));
    if (chosen.isEmpty())
        return;
    // From here on the completed name is used, so the closing message shows the file that was
    // really written.
    const QString path = pdf_name(chosen);
    std::vector<std::vector<std::string>> cells;
    for (const common::Json& row : m_rows)
        cells.push_back(display_values(row));
    const std::string html =
        payments::report_table_html(m_title.toStdString(), payments::payment_channel_headers(), cells);
    if (write_export(m_prompter, this, m_title, path, pdf_bytes(html)))
        m_prompter.information(this, s("PDF mentés"), s("A PDF elkészült:\n%1").arg(path));
}

// Fills the table and adds up the total in one pass over the same rows, then colours one column
// according to whether a row has invoice numbers.
OutgoingTransferDialog::OutgoingTransferDialog(std::vector<payments::PrizeTransferRow> rows,
                                               look::Prompter& prompter, QWidget* parent,
                                               const QString& title)
    : QDialog(parent), m_rows(std::move(rows)), m_title(title), m_prompter(prompter)
{
    setWindowTitle(title);
    resize(1250, 620);
    auto* layout = new QVBoxLayout(this);
    notice =
        new QLabel(s("Még el nem számolt nyeremények. A bankszámlaszám nem része a helyi nevezési adatoknak, "
                     "ezért azt az utalás előtt ellenőrizni kell."),
                   this);
    notice->setWordWrap(true);
    notice->setStyleSheet(QStringLiteral("QLabel { color: #9bc5da; }"));
    layout->addWidget(notice);
    std::vector<std::vector<std::string>> cells;
    double total = 0.0;
    for (const payments::PrizeTransferRow& row : m_rows) {
        cells.push_back(display_values(row));
        total += row.amount;
    }
    table = make_table(payments::outgoing_transfer_headers(), cells, this);
    // Counted from zero, so this is the ninth column. It has to follow any change to
    // outgoing_transfer_headers(), because item() returns null for a column that does not exist
    // and the loop uses the cell unchecked.
    constexpr int NAV_COLUMN = 8;
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem* cell = table->item(row, NAV_COLUMN);
        // One invoice number is enough for green; only an empty list gives red. Table row and
        // m_rows index agree because no sorting has taken place.
        const bool verified = !m_rows[static_cast<std::size_t>(row)].nav_invoice_numbers.empty();
        // Changing a copy of the cell's own font keeps its family and size and alters only the
        // weight.
        QFont font = cell->font();
        font.setBold(true);
        cell->setFont(font);
        cell->setBackground(QBrush(QColor(verified ? "#c6f6d5" : "#fed7d7")));
        cell->setForeground(QBrush(QColor(verified ? "#14532d" : "#991b1b")));
    }
    layout->addWidget(table, 1);
    // Each arg() fills the lowest placeholder left: with three rows the first gives "Összesen: 3
    // kedvezményezett · %2 Ft", and the second puts the formatted sum in place of %2.
    total_label = new QLabel(
        s("Összesen: %1 kedvezményezett · %2 Ft").arg(m_rows.size()).arg(q(billing::money(total))), this);
    total_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    total_label->setStyleSheet(QStringLiteral("QLabel { color: #dff3ff; font-weight: 700; }"));
    layout->addWidget(total_label);
    auto* bar = new QHBoxLayout();
    pdf_button = add_button(bar, "PDF mentése", this);
    csv_button = add_button(bar, "Kimenő utalások exportja (CSV)", this);
    bar->addStretch(1);
    close_button = add_button(bar, "Bezárás", this);
    layout->addLayout(bar);
    connect(pdf_button, &QPushButton::clicked, this, [this] { save_pdf(); });
    connect(csv_button, &QPushButton::clicked, this, [this] { save_csv(); });
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
}

// Used for the table and the PDF alike, so a change to the cell texts reaches both.
std::vector<std::string> OutgoingTransferDialog::display_values(const payments::PrizeTransferRow& row)
{
    return payments::outgoing_transfer_display_values(row);
}

void OutgoingTransferDialog::save_csv()
{
    const QString path = m_prompter.save_file_name(
        this, s("Kimenő utalások exportja"), QStringLiteral("kimeno_utalasok.csv"), s("CSV fájl (*.csv)"));
    if (path.isEmpty())
        return;
    // The success message depends on the write; on failure write_export() has already shown its
    // warning.
    if (write_export(m_prompter, this, m_title, path,
                     QByteArray::fromStdString(payments::outgoing_transfer_csv(m_rows))))
        m_prompter.information(this, QStringLiteral("Export"),
                               s("A kimenő utalási lista elkészült:\n%1").arg(path));
}

// The report receives only the title, headings and cell texts, so the notice, the column colours
// and the total line of the dialog are not passed to it.
void OutgoingTransferDialog::save_pdf()
{
    const QString chosen = m_prompter.save_file_name(
        this, s("Kimenő utalások mentése"), QStringLiteral("kimeno_utalasok.pdf"), s("PDF fájl (*.pdf)"));
    if (chosen.isEmpty())
        return;
    const QString path = pdf_name(chosen);
    std::vector<std::vector<std::string>> cells;
    for (const payments::PrizeTransferRow& row : m_rows)
        cells.push_back(display_values(row));
    const std::string html =
        payments::report_table_html(m_title.toStdString(), payments::outgoing_transfer_headers(), cells);
    if (write_export(m_prompter, this, m_title, path, pdf_bytes(html)))
        m_prompter.information(this, s("PDF mentés"), s("A PDF elkészült:\n%1").arg(path));
}

} // namespace vyx::gui::payments_window
