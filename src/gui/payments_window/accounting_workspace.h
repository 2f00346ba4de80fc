#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include "gui/settlement/settlement_host.h"

class QAbstractButton;
class QButtonGroup;
class QDialog;
class QFrame;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

namespace vyx::app
{
class BackgroundTaskDispatcher;
}

namespace vyx::gui::billing
{
class DesktopBillingSettings;
}

namespace vyx::gui::checkout
{
class CashDrawerWindow;
}

namespace vyx::gui::settlement
{
class SettlementManagerDialog;
}

namespace vyx::gui::payments_window
{

class PaymentsWindow;
class PaymentsSettlementHost;

// Turns the payments window into pages (payment, billing, reports, cash, settings) with one header,
// page bar and footer; every page's content is an existing dialog embedded on first use. A plain object
// the window keeps for its lifetime.
class AccountingWorkspace
{
public:
    using Entries = std::vector<std::pair<QString, QString>>; // key, button text
    static const Entries& page_entries();                     // navigation, "Email küldés" included
    static const Entries& report_entries();
    static const Entries& settings_entries();

    AccountingWorkspace(PaymentsWindow& owner, QVBoxLayout* outer, QVBoxLayout* checkout_layout,
                        QFrame* header, QFrame* footer);
    ~AccountingWorkspace();
    AccountingWorkspace(const AccountingWorkspace&) = delete;
    AccountingWorkspace& operator=(const AccountingWorkspace&) = delete;

    // A sideways-scrolling row of buttons, each calling callback(key).
    std::pair<QScrollArea*, std::map<QString, QPushButton*>>
    button_bar(const Entries& entries, const std::function<void(const QString&)>& callback);
    // The dialog as a plain child widget in a scroll area added to layout.
    QDialog* embed(QDialog* dialog, QVBoxLayout* layout);

    void show_page(const QString& key);
    void activate(const QString& key);
    // First call: the embedded settlement desk; later calls refresh it and, with a draft, replace the
    // form after asking when it holds unsaved input.
    void show_billing(const std::set<std::string>& source_keys = {},
                      const std::optional<settlement::SettlementDraft>& draft = std::nullopt);
    void show_report(const QString& key);
    void show_cash();
    void show_settings(const QString& key = QStringLiteral("fees"));
    void settings_finished(const QString& key, int result);
    bool can_close();
    void shutdown();
    // Ticks the current page's button again (a page that would not open).
    void tick_current();

    // The embedded settlement manager's tasks; closing waits for them.
    void set_billing_tasks(app::BackgroundTaskDispatcher* tasks) { m_billing_tasks = tasks; }

    QString current = QStringLiteral("payment");
    QString report_key = QStringLiteral("organizer");
    QString settings_key = QStringLiteral("fees");
    QString payment_status;
    std::map<QString, QWidget*> pages;
    std::map<QString, QPushButton*> buttons;
    std::map<QString, QPushButton*> report_buttons;
    std::map<QString, QPushButton*> settings_buttons;
    QStackedWidget* stack = nullptr;
    QStackedWidget* settings_stack = nullptr;
    QDialog* report_dialog = nullptr;
    checkout::CashDrawerWindow* cash_dialog = nullptr;
    std::map<QString, QDialog*> settings_editors;
    std::map<QString, QScrollArea*> settings_hosts;

    // The billing page's settlement desk, made on the first visit.
    settlement::SettlementManagerDialog* billing_manager = nullptr;

private:
    QWidget* make_page(const QString& key);
    QVBoxLayout* page_layout(const QString& key) const;
    QDialog* create_settings_editor(const QString& key);
    void fit_bar(QScrollArea* area) const;

    PaymentsWindow& m_owner;
    QScrollArea* m_header_host = nullptr;
    QVBoxLayout* m_reports_layout = nullptr;
    std::map<QString, QVBoxLayout*> m_page_layouts;
    app::BackgroundTaskDispatcher* m_billing_tasks = nullptr;
    // The company report reads the billing companies through it while it is shown.
    std::unique_ptr<billing::DesktopBillingSettings> m_billing_settings;

    // What the settlement desk sees of the window; kept as long as the desk.
    std::unique_ptr<PaymentsSettlementHost> m_settlement_host;
    void create_billing_manager(const std::set<std::string>& source_keys,
                                const std::optional<settlement::SettlementDraft>& draft);
};

} // namespace vyx::gui::payments_window
