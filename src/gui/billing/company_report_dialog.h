#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QDialog>
#include <QString>

#include "billing/company_report.h"
#include "gui/billing/desktop_billing_settings.h"

class QComboBox;
class QPrinter;
class QPushButton;
class QTextBrowser;

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::billing
{

// The per-company report of the accounting workspace: filters by company and status, shows the
// report, and prints, previews and saves it as PDF or CSV. The records are built once, at creation.
class CompanyReportDialog : public QDialog
{
public:
    CompanyReportDialog(const vyx::billing::BillingSettings* settings,
                        const std::vector<vyx::billing::PaymentItem>& items,
                        const std::vector<common::Json>& settlements, look::Prompter& prompter,
                        QWidget* parent = nullptr, const QString& event_name = {});

    std::set<std::string> selected_statuses() const;
    // Keeps at least one status on, then re-renders.
    void status_filter_changed(const std::string& status);
    std::vector<vyx::billing::CompanyReportRecord> filtered_records() const;
    void refresh();
    void export_csv();
    void configure_printer(QPrinter& printer) const;
    // The report in print mode, laid out on the printer's page.
    void print_document(QPrinter& printer) const;
    void show_print_preview();
    void export_pdf();

    QComboBox* company_filter() const { return m_company; }
    QPushButton* status_button(const std::string& status) const;
    QTextBrowser* view() const { return m_view; }
    const std::vector<vyx::billing::CompanyReportRecord>& records() const { return m_records; }

private:
    // Writes through a temporary file beside the target; a failure is shown with its text.
    bool save_beside(const QString& target, const std::function<void(const QString&)>& write);

    look::Prompter& m_prompter;
    std::string m_event_name;
    std::vector<vyx::billing::CompanyReportRecord> m_records;
    std::vector<std::string> m_company_ids; // index 0: every company
    QComboBox* m_company = nullptr;
    std::vector<std::pair<std::string, QPushButton*>> m_status_buttons;
    QTextBrowser* m_view = nullptr;
};

} // namespace vyx::gui::billing
