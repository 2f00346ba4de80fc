#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include "billing/billing_companies.h"
#include "gui/billing/desktop_billing_settings.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace vyx::gui::billing
{

class InvoicingSettingsDialog;

// The "Két cég" tab of the invoicing settings: two-company operation, one column of company data per
// issuer, the prize company, company data filled from the invoicing service and a NAV test per company.
// Lookups and tests run as keyed tasks of the dialog's company_tasks; a result is written only while the
// fields still hold the values it was asked for.
class CompanySettingsTab
{
public:
    // The widgets of one company's column.
    struct Company
    {
        std::string role;
        QString title;
        QGroupBox* box = nullptr;
        QLineEdit* agent_key = nullptr;
        QLineEdit* reference_invoice = nullptr;
        QLineEdit* name = nullptr;
        QLineEdit* tax_number = nullptr;
        QLineEdit* address = nullptr;
        QLineEdit* invoice_prefix = nullptr;
        QLineEdit* receipt_prefix = nullptr;
        QLineEdit* bank_1_name = nullptr;
        QLineEdit* bank_1_account = nullptr;
        QLineEdit* bank_2_name = nullptr;
        QLineEdit* bank_2_account = nullptr;
        QCheckBox* nav_enabled = nullptr;
        QComboBox* nav_environment = nullptr;
        QLineEdit* nav_login = nullptr;
        QLineEdit* nav_password = nullptr;
        QLineEdit* nav_signing_key = nullptr;
        QPushButton* lookup_button = nullptr;
        QPushButton* nav_button = nullptr;
        QLabel* status = nullptr;
        // What the running lookup was asked with: agent key, reference invoice, tax number.
        std::vector<std::string> asked;
    };

    explicit CompanySettingsTab(InvoicingSettingsDialog& dialog);

    void add_company_settings(QTabWidget* tabs);
    // The three settings keys and their new values; throws vyx::UserError with the operator's text.
    std::vector<std::pair<std::string, std::string>> company_settings_values() const;
    vyx::billing::NavSettings company_nav_payload(const std::string& role) const;
    void update_company_mode();
    void auto_lookup_company(const std::string& role);
    std::string taxpayer_lookup_agent_key(const std::string& role) const;
    void lookup_company_profile(const std::string& role);
    void test_company_nav(const std::string& role);

    Company& company(const std::string& role);
    const Company& company(const std::string& role) const;
    QComboBox* prize_company() const { return m_prize; }
    QLabel* mode_hint() const { return m_mode_hint; }

private:
    vyx::billing::CompanyProfile profile_of(const Company& company) const;

    InvoicingSettingsDialog& m_dialog;
    QTabWidget* m_tabs = nullptr;
    std::vector<Company> m_companies; // in role order
    QComboBox* m_prize = nullptr;
    QLabel* m_mode_hint = nullptr;
};

// 8 digits, optionally one digit and two digits, each group optionally after a hyphen.
bool well_formed_tax_number(const std::string& text);

} // namespace vyx::gui::billing
