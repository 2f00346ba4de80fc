#include "gui/billing/company_report_dialog.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include <QComboBox>
#include <QSignalBlocker>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include "common/errors.h"
#include "common/files.h"
#include "gui/look/branding.h"
#include "gui/look/painted_icons.h"
#include "gui/look/prompter.h"

namespace vyx::gui::billing
{

namespace core = vyx::billing;

namespace
{

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

const char* STYLE = R"(
QDialog#CompanyReportDialog { background: #061a2b; color: #e8f4fb; }
QComboBox, QPushButton { background: #0a2b43; color: #e8f4fb; border: 1px solid #245f7d; border-radius: 8px;
    padding: 6px 12px; font-family: "Segoe UI"; }
QPushButton#PrimaryAction { background: #0877ad; color: #ffffff; border-color: #0877ad; font-weight: bold; }
QPushButton[status="settled"]:checked { background: #087a4f; border-color: #2fbf87; }
QPushButton[status="partial"]:checked { background: #8a5a00; color: #ffffff; border-color: #e0a526; }
QPushButton[status="unresolved"]:checked { background: #b33147; border-color: #f0667c; }
QTextBrowser#CompanyReportView { background: #edf4f8; color: #14212b; border: none; border-radius: 12px; }
)";

} // namespace

CompanyReportDialog::CompanyReportDialog(const core::BillingSettings* settings,
                                         const std::vector<core::PaymentItem>& items,
                                         const std::vector<common::Json>& settlements,
                                         look::Prompter& prompter, QWidget* parent, const QString& event_name)
    : QDialog(parent), m_prompter(prompter), m_event_name(event_name.toStdString()),
      m_records(core::report_records(settings, items, settlements))
{
    setObjectName(QStringLiteral("CompanyReportDialog"));
    setWindowTitle(QStringLiteral("Cégenkénti elszámolás"));
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setMinimumSize(720, 460);
    resize(1180, 760);

    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    m_company = new QComboBox(this);
    m_company->addItem(QStringLiteral("Minden cég és korábbi elszámolás"));
    m_company_ids.emplace_back();
    for (const auto& record : m_records) {
        if (std::find(m_company_ids.begin(), m_company_ids.end(), record.company_id) != m_company_ids.end())
            continue;
        m_company_ids.push_back(record.company_id);
        std::string label = record.company;
        if (!record.tax_number.empty())
            label += " · " + record.tax_number;
        m_company->addItem(qs(label));
    }
    bar->addWidget(m_company, 1);
    for (const auto& [status, label] : core::STATUS_LABELS) {
        auto* button = new QPushButton(qs(label), this);
        button->setCheckable(true);
        button->setChecked(true);
        button->setProperty("status", qs(status));
        connect(button, &QPushButton::toggled, this,
                [this, key = status](bool) { status_filter_changed(key); });
        m_status_buttons.emplace_back(status, button);
        bar->addWidget(button);
    }
    const QIcon document = look::payment_icon(QStringLiteral("document"));
    auto* preview = new QPushButton(document, QStringLiteral("Nyomtatási nézet"), this);
    auto* csv = new QPushButton(document, QStringLiteral("CSV export"), this);
    auto* pdf = new QPushButton(document, QStringLiteral("PDF mentése"), this);
    pdf->setObjectName(QStringLiteral("PrimaryAction"));
    bar->addWidget(preview);
    bar->addWidget(csv);
    bar->addWidget(pdf);
    layout->addLayout(bar);

    m_view = new QTextBrowser(this);
    m_view->setObjectName(QStringLiteral("CompanyReportView"));
    m_view->setReadOnly(true);
    m_view->setOpenLinks(false);
    // The report's tables take the full width and wrap; only the page scrolls.
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_view, 1);

    connect(m_company, &QComboBox::currentIndexChanged, this, [this](int) { refresh(); });
    connect(preview, &QPushButton::clicked, this, [this] { show_print_preview(); });
    connect(csv, &QPushButton::clicked, this, [this] { export_csv(); });
    connect(pdf, &QPushButton::clicked, this, [this] { export_pdf(); });
    setStyleSheet(QString::fromUtf8(STYLE));
    refresh();
}

QPushButton* CompanyReportDialog::status_button(const std::string& status) const
{
    for (const auto& [key, button] : m_status_buttons)
        if (key == status)
            return button;
    return nullptr;
}

std::set<std::string> CompanyReportDialog::selected_statuses() const
{
    std::set<std::string> out;
    for (const auto& [key, button] : m_status_buttons)
        if (button->isChecked())
            out.insert(key);
    return out;
}

void CompanyReportDialog::status_filter_changed(const std::string& status)
{
    if (selected_statuses().empty())
        if (auto* button = status_button(status)) {
            const QSignalBlocker block(button);
            button->setChecked(true);
        }
    refresh();
}

std::vector<core::CompanyReportRecord> CompanyReportDialog::filtered_records() const
{
    const int index = m_company->currentIndex();
    const std::string company =
        index > 0 && index < static_cast<int>(m_company_ids.size()) ? m_company_ids[index] : std::string();
    const auto statuses = selected_statuses();
    std::vector<core::CompanyReportRecord> out;
    for (const auto& record : m_records)
        if ((company.empty() || record.company_id == company) && statuses.count(record.status))
            out.push_back(record);
    return out;
}

void CompanyReportDialog::refresh()
{
    m_view->setHtml(qs(core::report_html(filtered_records(), m_event_name, false)));
}

bool CompanyReportDialog::save_beside(const QString& target, const std::function<void(const QString&)>& write)
{
    const std::filesystem::path path = target.toStdString();
    std::filesystem::path temporary = path;
    temporary += ".vyx-tmp";
    try {
        write(QString::fromStdString(temporary.string()));
        std::error_code error;
        std::filesystem::rename(temporary, path, error);
        if (error)
            throw UserError(error.message());
        return true;
    } catch (const std::exception& error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        m_prompter.warning(this, QStringLiteral("Céges elszámolás"),
                           QStringLiteral("A fájl nem menthető: ") + QString::fromUtf8(error.what()));
        return false;
    }
}

void CompanyReportDialog::export_csv()
{
    const QString name =
        m_prompter.save_file_name(this, QStringLiteral("Céges elszámolás"),
                                  QStringLiteral("ceges_elszamolas.csv"), QStringLiteral("CSV (*.csv)"));
    if (name.isEmpty())
        return;
    const std::string bytes = core::report_csv(filtered_records());
    save_beside(name, [&](const QString& temporary) {
        std::ofstream out(temporary.toStdString(), std::ios::binary | std::ios::trunc);
        out << bytes;
        out.flush();
        if (!out)
            throw UserError(std::string("írási hiba: ") + temporary.toStdString());
    });
}

void CompanyReportDialog::configure_printer(QPrinter& printer) const
{
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setPageMargins(QMarginsF(4, 4, 4, 5), QPageLayout::Millimeter);
}

void CompanyReportDialog::print_document(QPrinter& printer) const
{
    QTextDocument document;
    document.addResource(QTextDocument::ImageResource, QUrl(QString::fromLatin1(core::PRINT_LOGO_RESOURCE)),
                         QImage(look::PRINT_LOGO_PATH));
    document.setHtml(qs(core::report_html(filtered_records(), m_event_name, true)));
    document.setPageSize(printer.pageLayout().paintRect(QPageLayout::Point).size());
    document.print(&printer);
}

void CompanyReportDialog::show_print_preview()
{
    QPrinter printer(QPrinter::HighResolution);
    configure_printer(printer);
    m_prompter.print_preview(
        this, printer, [this](QPrinter& target) { print_document(target); },
        QStringLiteral("Cégenkénti elszámolás - nyomtatási nézet"));
}

void CompanyReportDialog::export_pdf()
{
    QString name =
        m_prompter.save_file_name(this, QStringLiteral("Céges elszámolás"),
                                  QStringLiteral("ceges_elszamolas.pdf"), QStringLiteral("PDF (*.pdf)"));
    if (name.isEmpty())
        return;
    if (!name.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        name += QStringLiteral(".pdf");
    save_beside(name, [this](const QString& temporary) {
        QPrinter printer(QPrinter::HighResolution);
        configure_printer(printer);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(temporary);
        print_document(printer);
        std::error_code error;
        if (std::filesystem::file_size(temporary.toStdString(), error) == 0 || error)
            throw UserError("a PDF nem készült el: " + temporary.toStdString());
    });
}

} // namespace vyx::gui::billing
