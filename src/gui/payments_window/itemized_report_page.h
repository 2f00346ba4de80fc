#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <QDialog>
#include <QString>

#include "gui/payments_window/payments_window.h"

class QLabel;
class QPrinter;
class QPushButton;
class QTextBrowser;
class QTextDocument;

namespace vyx::gui::payments_window
{

// The reports page's itemized summary of the items ticked in the checkout: taken once when the page is
// built, so later ticks leave it as it was; previewed on A4 and saved as PDF.
class ItemizedReportPage : public QDialog
{
public:
    static constexpr double PAGE_MARGIN_MM = 7.0;
    static constexpr int PDF_RESOLUTION = 96;

    explicit ItemizedReportPage(PaymentsWindow& owner, QWidget* parent = nullptr);
    ~ItemizedReportPage() override;

    const std::vector<PaymentsWindow::CheckoutReportRow>& rows() const { return m_rows; }
    const QString& html() const { return m_html; }

    // The report laid out for a high-resolution A4 printer with 7 mm margins.
    std::pair<std::unique_ptr<QTextDocument>, std::unique_ptr<QPrinter>> document_and_printer() const;
    void preview();
    void save_pdf();

    QLabel* hint = nullptr;
    QPushButton* select_button = nullptr;
    QPushButton* print_button = nullptr;
    QPushButton* pdf_button = nullptr;
    QTextBrowser* view = nullptr;
    QLabel* corner_logo = nullptr;

private:
    std::unique_ptr<QTextDocument> report_document() const;

    PaymentsWindow& m_owner;
    std::vector<PaymentsWindow::CheckoutReportRow> m_rows;
    QString m_html;
};

// "lista" -> "lista.pdf"; a name already ending in .pdf in any case is kept.
QString with_pdf_suffix(const QString& name);

} // namespace vyx::gui::payments_window
