#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <utility>

#include <QString>
#include <QWidget>

#include "billing/cash_ledger.h"
#include "gui/look/dialog_runner.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace vyx::app
{
class SettingsStore;
}

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::checkout
{

// The cashier's view of the event's house cash ledger: the cash in the box, today's movements, every
// entry with its running balance, manual entries, reversals and the printed ledger. It keeps one ledger
// over the file and re-reads it at every refresh, entry and reversal, so what other writers stored
// meanwhile shows at the next refresh.
class CashDrawerWindow : public QWidget
{
public:
    enum class Filter
    {
        All,
        Income,
        Expense,
    };

    CashDrawerWindow(std::filesystem::path state_file, QString event_name, app::SettingsStore& settings,
                     look::Prompter& prompter, look::DialogRunner dialog_runner = {},
                     QWidget* parent = nullptr);

    // Redraws when the file changed since the last redraw; whether it redrew.
    bool refresh_view();
    QString cash_report_html();
    void show_print_preview();
    // The entry form for "income" or "expense", then the entry.
    void record_entry(const QString& entry_type);
    void reverse_selected();
    void set_filter(Filter filter);

    vyx::billing::CashLedger& ledger() { return m_ledger; }
    QLabel* balance_value() const { return m_balance_value; }
    QLabel* today_income_value() const { return m_income_value; }
    QLabel* today_expense_value() const { return m_expense_value; }
    QLineEdit* search_field() const { return m_search; }
    QPushButton* chip(Filter filter) const;
    QPushButton* income_button() const { return m_income_button; }
    QPushButton* expense_button() const { return m_expense_button; }
    QPushButton* print_button() const { return m_print_button; }
    QPushButton* reverse_button() const { return m_reverse_button; }
    QTableWidget* table() const { return m_table; }
    QLabel* count_label() const { return m_count_label; }
    QLabel* status_label() const { return m_status_label; }

private:
    using Signature = std::optional<std::pair<long long, long long>>;
    Signature file_signature() const;
    void redraw();
    void apply_filters();
    void update_reverse_button();
    QString selected_id() const;

    std::filesystem::path m_state_file;
    QString m_event_name;
    app::SettingsStore& m_settings;
    look::Prompter& m_prompter;
    look::DialogRunner m_dialog_runner;
    vyx::billing::CashLedger m_ledger;
    Filter m_filter = Filter::All;
    Signature m_signature;
    bool m_drawn = false;

    QLabel* m_balance_value = nullptr;
    QLabel* m_income_value = nullptr;
    QLabel* m_expense_value = nullptr;
    QLineEdit* m_search = nullptr;
    std::map<Filter, QPushButton*> m_chips;
    QPushButton* m_income_button = nullptr;
    QPushButton* m_expense_button = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_count_label = nullptr;
    QPushButton* m_print_button = nullptr;
    QPushButton* m_reverse_button = nullptr;
    QLabel* m_status_label = nullptr;
};

} // namespace vyx::gui::checkout
