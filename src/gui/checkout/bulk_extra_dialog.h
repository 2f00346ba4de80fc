/*
 * Declares a dialog that turns pasted names into one request for an extra item shared by many
 * recipients. It works on its own copies of the payment rows and prices and hands the outcome back
 * by value through values(), so a caller runs the dialog first and reads the request once it was
 * accepted. The inline getters give out the dialog's own widgets, not copies of their contents.
 */
#pragma once

#include <map>
#include <vector>

#include <QDialog>
#include <QString>
#include <QStringList>

#include "payments/checkout_rules.h"
#include "payments/payment_row.h"

// Forward declarations are enough because this header uses no more than pointers to these types;
// code that calls into a widget obtained from a getter needs its full Qt header.
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QSplitter;

namespace vyx::app
{
class SettingsStore;
}

namespace vyx::gui::look
{
class Prompter;
class UrlOpener;
} // namespace vyx::gui::look

namespace vyx::gui::checkout
{

// What an accepted bulk editor asks the payments window to add.
struct ExtraItemRequest
{
    std::vector<int> row_indices;
    QString label;
    // A request left at its defaults is one piece at price 0 with no recipients, so the quantity
    // alone does not show that a request was filled in.
    double unit_price = 0.0;
    int quantity = 1;
    QString target; // "horse" or "rider"
    QString note;
    bool increase_existing = true;
};

// Gives one extra item to many riders or horses at once: pasted names are matched to payment rows,
// doubtful matches are listed unticked for the operator to decide. It only collects the request.
class BulkExtraDialog : public QDialog
{
    Q_OBJECT
public:
    // workbook_paths: the payment workbook in use, then the event's, tried in that order by open_excel.
    BulkExtraDialog(std::vector<payments::PaymentRow> rows, std::map<QString, double> extra_prices,
                    std::vector<int> initial_rows, const QString& initial_target,
                    app::SettingsStore* settings, QStringList workbook_paths, look::UrlOpener& opener,
                    look::Prompter& prompter, QWidget* parent = nullptr);

    ExtraItemRequest values() const;

    void recognize_names();
    void populate_initial_recipients();
    void add_recipient_item(int row_index, bool checked, const QString& prefix = {});
    void target_changed();
    void set_all_recipients(bool state);
    std::vector<int> selected_row_indices() const;
    void sync_known_price(const QString& label);
    void update_recipient_count();
    void update_summary();
    void validate_and_accept();
    void open_excel();
    void restore_layout();
    void save_layout();
    static QString layout_key(const QString& suffix);

    QPlainTextEdit* names_edit() const { return m_names; }
    QListWidget* recipient_list() const { return m_list; }
    QComboBox* label_box() const { return m_label; }
    QDoubleSpinBox* price_field() const { return m_price; }
    QSpinBox* quantity_field() const { return m_quantity; }
    QPushButton* rider_button() const { return m_rider_button; }
    QPushButton* horse_button() const { return m_horse_button; }
    QLabel* count_badge() const { return m_count; }
    QLabel* calculation_card() const { return m_card; }
    QPushButton* apply_button() const { return m_apply; }
    QSplitter* page_splitter() const { return m_pages; }
    QSplitter* name_splitter() const { return m_name_heights; }

    // QDialog's accept() and reject() both end in done(), so this one override sees the dialog
    // close by either route.
    void done(int result) override;

private:
    bool horse_target() const;
    QString recipient_key(int row_index) const;

    // Own copy: edits to the caller's rows while the dialog is open do not reach it.
    std::vector<payments::PaymentRow> m_rows;
    std::map<QString, double> m_prices;
    std::vector<int> m_initial_rows;
    // Held as a pointer, so by its type it may be null, unlike the two references below.
    app::SettingsStore* m_settings;
    QStringList m_workbooks;
    // Borrowed, not owned: both referenced objects must outlive the dialog.
    look::UrlOpener& m_opener;
    look::Prompter& m_prompter;
    std::vector<payments::RecipientMatch> m_matches;

    QPlainTextEdit* m_names = nullptr;
    QListWidget* m_list = nullptr;
    QComboBox* m_label = nullptr;
    QDoubleSpinBox* m_price = nullptr;
    QSpinBox* m_quantity = nullptr;
    QPushButton* m_rider_button = nullptr;
    QPushButton* m_horse_button = nullptr;
    QLineEdit* m_note = nullptr;
    QCheckBox* m_increase = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_card = nullptr;
    QPushButton* m_apply = nullptr;
    QSplitter* m_pages = nullptr;
    QSplitter* m_name_heights = nullptr;
};

} // namespace vyx::gui::checkout
