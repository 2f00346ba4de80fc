#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QString>

#include "common/json.h"
#include "gui/look/dialog_runner.h"
#include "payments/rider_email.h"

class QCheckBox;
class QComboBox;
class QEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace vyx::app
{
class SettingsStore;
}

namespace vyx::gui::look
{
class Prompter;
class ScreenProvider;
} // namespace vyx::gui::look

namespace vyx::gui::checkout
{

// The item data role of a rider row that holds the recipient's index; item rows hold their index within
// the recipient's items under Qt::UserRole.
inline constexpr int RECIPIENT_INDEX_ROLE = Qt::UserRole + 1;

// An ISO 8601 time in local time as "YYYY. MM. DD. HH:MM"; an unparsable text cut to 16 characters.
QString email_time_text(const QString& iso);

// The e-mail centre: pick riders, items and addresses, render one message per rider and hand one payload
// per address to the owner, which sends them and gives the outcome back.
class RiderEmailDialog : public QDialog
{
    Q_OBJECT

public:
    // A report row is {"item", "paid", "settlement"}; the builder returns an HTML document with a "<body>".
    using ReportBuilder = std::function<std::string(const std::vector<common::Json>& rows)>;

    struct Rendered
    {
        QString subject;
        QString text;
        QString html;
    };

    RiderEmailDialog(std::vector<common::Json> recipients, QString event_name, QString event_id,
                     std::filesystem::path history_path, ReportBuilder report_builder,
                     std::optional<QString> payment_link, app::SettingsStore& settings,
                     look::Prompter& prompter, const look::ScreenProvider& screens,
                     QWidget* parent = nullptr);
    ~RiderEmailDialog() override;

    void set_busy(bool busy);
    bool is_busy() const { return m_busy; }
    void apply_send_results(const std::vector<payments::RiderEmailLogRecord>& records);
    // The two halves of taking a batch's results, which still run when the dialog was closed meanwhile:
    // the records appended to the send log (answers the failure text, empty when logged), and the
    // outcome box over parent.
    static QString log_send_results(const std::filesystem::path& history_path,
                                    const std::vector<payments::RiderEmailLogRecord>& records);
    static void report_send_results(look::Prompter& prompter, QWidget* parent,
                                    const std::vector<payments::RiderEmailLogRecord>& records,
                                    const QString& log_error);

    // The riders taking part: copies with "emails" the selected addresses and "items" the ticked items.
    std::vector<common::Json> selected_recipients() const;
    Rendered render(const common::Json& selected) const;
    void preview();
    void send();
    void select_visible();
    void clear_selection();
    void add_address();
    void remove_address();

    const std::vector<common::Json>& recipients() const { return m_recipients; }
    QString payment_link() const { return m_payment_link; }
    void set_dialog_runner(look::DialogRunner runner) { m_dialog_runner = std::move(runner); }

    // Parts the tests drive.
    QTreeWidget* tree() const { return m_tree; }
    QTableWidget* history() const { return m_history; }
    QListWidget* address_list() const { return m_addresses; }
    QLineEdit* search_field() const { return m_search; }
    QLineEdit* new_address_field() const { return m_new_address; }
    QCheckBox* status_filter(const QString& status) const;
    QComboBox* type_box() const { return m_type; }
    QLineEdit* subject_field() const { return m_subject; }
    QPlainTextEdit* message_field() const { return m_message; }
    QLabel* summary_label() const { return m_summary; }
    QLabel* address_status() const { return m_address_status; }
    QPushButton* preview_button() const { return m_preview; }
    QPushButton* send_button() const { return m_send; }
    QPushButton* add_button() const { return m_add; }
    QPushButton* remove_button() const { return m_remove; }
    QPushButton* select_visible_button() const { return m_select_visible; }
    QSplitter* main_splitter() const { return m_main_splitter; }
    QSplitter* content_splitter() const { return m_content_splitter; }

signals:
    void send_requested(const std::vector<payments::RiderEmailPayload>& payloads);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void apply_preferences();
    void restore_view_state();
    void save_view_state();
    void fill_tree();
    void fill_history();
    void apply_filters();
    void apply_template();
    void refresh_summary();
    void refresh_controls();
    void tree_item_changed(QTreeWidgetItem* item, int column);
    void current_rider_changed();
    void fill_addresses();
    void addresses_edited();
    void refresh_email_cell(QTreeWidgetItem* rider_row, bool after_edit);
    void set_address_status();
    QTreeWidgetItem* current_rider_row() const;
    common::Json* current_recipient();
    void write_preferences();

    std::vector<common::Json> m_recipients;
    QString m_event_name;
    QString m_event_id;
    std::filesystem::path m_history_path;
    std::filesystem::path m_preferences_path;
    ReportBuilder m_report_builder;
    QString m_payment_link;
    app::SettingsStore& m_settings;
    look::Prompter& m_prompter;
    const look::ScreenProvider& m_screens;
    look::DialogRunner m_dialog_runner;
    bool m_busy = false;
    bool m_updating = false;

    QLineEdit* m_search = nullptr;
    QCheckBox* m_filter_paid = nullptr;
    QCheckBox* m_filter_partial = nullptr;
    QCheckBox* m_filter_unpaid = nullptr;
    QPushButton* m_select_visible = nullptr;
    QPushButton* m_clear = nullptr;
    QSplitter* m_main_splitter = nullptr;
    QSplitter* m_content_splitter = nullptr;
    QTreeWidget* m_tree = nullptr;
    QListWidget* m_addresses = nullptr;
    QLineEdit* m_new_address = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_remove = nullptr;
    QLabel* m_address_status = nullptr;
    QComboBox* m_type = nullptr;
    QLineEdit* m_subject = nullptr;
    QPlainTextEdit* m_message = nullptr;
    QLabel* m_summary = nullptr;
    QPushButton* m_preview = nullptr;
    QPushButton* m_send = nullptr;
    QTableWidget* m_history = nullptr;
};

} // namespace vyx::gui::checkout
