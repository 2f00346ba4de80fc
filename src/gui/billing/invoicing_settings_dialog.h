#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QSize>

#include "app/background_task_dispatcher.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "billing/billing_companies.h"
#include "billing/szamlazz_client.h"
#include "gui/billing/desktop_billing_settings.h"
#include "net/client/sync_config.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QVBoxLayout;

namespace vyx::gui::look
{
class Prompter;
class ScreenProvider;
} // namespace vyx::gui::look

namespace vyx::gui::billing
{

class CompanySettingsTab;

// What the invoicing settings dialog works with.
struct InvoicingSettingsDeps
{
    app::SettingsStore& settings;
    app::SecretStore& secrets;
    look::Prompter& prompter;
    look::ScreenProvider& screens;
    vyx::billing::AgentEndpoints endpoints;
    // The public web address and credential for the NAV connection tests.
    net::client::SyncConfig network;
    app::BackgroundExecutor* executor = nullptr; // null: the process's pools
};

// The office desktop's one editor of the invoicing settings: agent access and document defaults, bank
// accounts, the NATURASOFT export, VAT codes, payment rules, set-off switches, NAV access and the
// two-company tab. Nothing is stored before save().
class InvoicingSettingsDialog : public QDialog
{
public:
    InvoicingSettingsDialog(InvoicingSettingsDeps deps,
                            const std::vector<vyx::billing::PaymentItem>& invoice_items,
                            QWidget* parent = nullptr);
    ~InvoicingSettingsDialog() override;

    // Validates, writes every key and accepts; a refusal warns and writes nothing. A write that fails
    // (a secret the protected store refuses, a settings file that cannot be written) warns, puts back
    // every key it had changed and leaves the dialog open.
    bool save();
    // For a host that ran the dialog modally: deletes it now, or once a running NAV test has shown its
    // answer, so that closing the dialog does not swallow the answer.
    void delete_when_idle();
    void refresh_eur_rate();
    void test_nav_connection();
    void nav_test_succeeded(const common::Json& answer);
    void nav_test_failed(const QString& text);
    vyx::billing::NavSettings nav_payload() const;
    void choose_naturasoft_directory();

    static QSize initial_size_for_available(QSize available);
    void fit_to_available_screen();

    // Building blocks of the look.
    QFrame* settings_card(const QString& title, const QString& subtitle, QVBoxLayout** layout = nullptr);
    QLabel* field_caption(const QString& text);
    QWidget* compact_field(const QString& caption, QWidget* field);
    void apply_modern_style();

    // Parts the company tab and hosts use.
    DesktopBillingSettings& billing_settings() { return m_billing; }
    look::Prompter& prompter() { return m_deps.prompter; }
    const InvoicingSettingsDeps& deps() const { return m_deps; }
    app::BackgroundTaskDispatcher* company_tasks() const { return m_company_tasks; }
    app::BackgroundTaskDispatcher* dialog_jobs() const { return m_jobs; }
    QCheckBox* two_companies() const;
    void set_two_companies(QCheckBox* box) { m_two_companies = box; }
    CompanySettingsTab* company_tab() const { return m_company_tab.get(); }
    QTabWidget* tabs() const { return m_tabs; }
    QFormLayout* connection_form() const { return m_connection_form; }
    QFrame* bank_card() const { return m_bank_card; }
    QGroupBox* nav_group() const { return m_nav_group; }
    QLabel* single_issuer_hint() const { return m_single_hint; }

    QLineEdit* agent_key() const { return m_agent_key; }
    QLineEdit* invoice_prefix() const { return m_invoice_prefix; }
    QLineEdit* receipt_prefix() const { return m_receipt_prefix; }
    QComboBox* currency() const { return m_currency; }
    QDoubleSpinBox* exchange_rate() const { return m_rate; }
    QPushButton* rate_button() const { return m_rate_button; }
    QLineEdit* bank_name(int index) const { return m_bank_name[index]; }
    QLineEdit* bank_account(int index) const { return m_bank_account[index]; }
    QCheckBox* naturasoft_enabled() const { return m_naturasoft_enabled; }
    QLineEdit* naturasoft_directory() const { return m_export_dir; }
    QTableWidget* vat_table() const { return m_vat_table; }
    QTableWidget* payment_table() const { return m_payment_table; }
    QCheckBox* nav_enabled() const { return m_nav_enabled; }
    QComboBox* nav_environment() const { return m_nav_env; }
    QLineEdit* nav_login() const { return m_nav_login; }
    QLineEdit* nav_password() const { return m_nav_password; }
    QLineEdit* nav_signing_key() const { return m_nav_signing; }
    QLineEdit* nav_tax_number() const { return m_nav_tax; }
    QPushButton* nav_test_button() const { return m_nav_test_button; }

private:
    QWidget* build_connection_page();
    QWidget* build_naturasoft_page();
    QWidget* build_vat_page(const std::vector<vyx::billing::PaymentItem>& invoice_items);
    QWidget* build_payment_page();
    QWidget* scrolling(QWidget* content);
    // The refusal of the first failing check, as title and text; empty when the form may be saved.
    std::pair<QString, QString>
    save_refusal(std::vector<std::pair<std::string, std::string>>& company_values);

    // The protected store as save() writes it: while journaling it keeps each key's value from before
    // its first change, so that a failed save can put them back.
    class SecretJournal final : public app::SecretStore
    {
    public:
        explicit SecretJournal(app::SecretStore& store) : m_store(store) {}
        bool available() override { return m_store.available(); }
        std::optional<std::string> read(const std::string& key) override { return m_store.read(key); }
        void write(const std::string& key, const std::string& value) override;
        void remove(const std::string& key) override;
        void begin();
        // The save went through: nothing to put back.
        void commit();
        // Puts back what the save changed; a key the store refuses again stays as it is.
        void roll_back();

    private:
        void note(const std::string& key);
        app::SecretStore& m_store;
        std::optional<std::map<std::string, std::optional<std::string>>> m_before;
    };

    InvoicingSettingsDeps m_deps;
    SecretJournal m_secret_journal{m_deps.secrets};
    DesktopBillingSettings m_billing;
    bool m_delete_when_idle = false;
    app::BackgroundTaskDispatcher* m_company_tasks = nullptr;
    app::BackgroundTaskDispatcher* m_jobs = nullptr;
    std::unique_ptr<CompanySettingsTab> m_company_tab;
    QCheckBox* m_two_companies = nullptr;

    QTabWidget* m_tabs = nullptr;
    QFormLayout* m_connection_form = nullptr;
    QLabel* m_single_hint = nullptr;
    QLineEdit* m_agent_key = nullptr;
    QLineEdit* m_invoice_prefix = nullptr;
    QLineEdit* m_receipt_prefix = nullptr;
    QComboBox* m_currency = nullptr;
    QDoubleSpinBox* m_rate = nullptr;
    QPushButton* m_rate_button = nullptr;
    QFrame* m_bank_card = nullptr;
    QLineEdit* m_bank_name[2] = {nullptr, nullptr};
    QLineEdit* m_bank_account[2] = {nullptr, nullptr};
    QComboBox* m_huf_bank = nullptr;
    QComboBox* m_eur_bank = nullptr;
    QCheckBox* m_include_rider = nullptr;
    QCheckBox* m_include_horse = nullptr;
    QCheckBox* m_e_invoice = nullptr;
    QLineEdit* m_default_note = nullptr;
    QCheckBox* m_naturasoft_enabled = nullptr;
    QLineEdit* m_export_dir = nullptr;
    QCheckBox* m_open_folder = nullptr;
    QTableWidget* m_vat_table = nullptr;
    QCheckBox* m_desktop_compensation = nullptr;
    QCheckBox* m_web_compensation = nullptr;
    QGroupBox* m_nav_group = nullptr;
    QCheckBox* m_nav_enabled = nullptr;
    QComboBox* m_nav_env = nullptr;
    QLineEdit* m_nav_login = nullptr;
    QLineEdit* m_nav_password = nullptr;
    QLineEdit* m_nav_signing = nullptr;
    QLineEdit* m_nav_tax = nullptr;
    QPushButton* m_nav_test_button = nullptr;
    QTableWidget* m_payment_table = nullptr;
};

// The receipt-prefix rule shared by both tabs: one or more of A to Z and 0 to 9.
bool valid_receipt_prefix(const std::string& prefix);
// The items a NAV test or the switch-on lacks, in order ("technikai felhasználó", ...).
std::vector<std::string> missing_nav_items(const vyx::billing::NavSettings& nav);

} // namespace vyx::gui::billing
