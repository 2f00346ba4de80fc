#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "common/clock.h"
#include "excel/charges_workbook.h"
#include "gui/checkout/checkout_tree_owner.h"
#include "gui/look/dialog_runner.h"
#include "gui/payments_window/payment_excel_export.h"
#include "gui/settlement/settlement_host.h"
#include "payments/checkout_settlements.h"
#include "payments/manual_invoice.h"
#include "payments/payment_book.h"
#include "portal/portal_request.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QCompleter;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSplitter;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class QWidget;
class QAction;

namespace vyx::app
{
class BackgroundExecutor;
class BackgroundTaskDispatcher;
class SecretStore;
class SettingsStore;
} // namespace vyx::app

namespace vyx::net::client
{
class Sleeper;
} // namespace vyx::net::client

namespace vyx::gui::look
{
class Prompter;
class ScreenProvider;
class UrlOpener;
} // namespace vyx::gui::look

namespace vyx::gui::checkout
{
class PaymentCheckoutTree;
class PaymentCustomerDisplay;
class RiderEmailDialog;
} // namespace vyx::gui::checkout

namespace vyx::gui::payments_window
{

class AccountingWorkspace;
class ExtraItemsController;
class ExtraSettingsDialog;
class FacilityDaysDialog;
class PaymentDownloader;
class PaymentSyncController;
class PrizeSyncController;
class PaymentsOwner;

// What the payments window works with. Null pointers fall back to the real thing (the application's
// screens, the desktop's dialogs and browser, the system clock, the process's worker pools); the settings
// store is required.
struct PaymentsWindowDeps
{
    app::SettingsStore* settings = nullptr;
    app::SecretStore* secrets = nullptr; // null: no program key and no credentials
    look::Prompter* prompter = nullptr;
    look::UrlOpener* url_opener = nullptr;
    look::ScreenProvider* screens = nullptr;
    look::DialogRunner dialog_runner; // empty: QDialog::exec
    const common::Clock* clock = nullptr;
    app::BackgroundExecutor* executor = nullptr;
    portal::PortalTransport portal_transport;
    // Waits between the status reads of a settlement commit; null: real sleeping.
    net::client::Sleeper* commit_sleeper = nullptr;
};

// Charges the main window downloaded before the window opened.
struct PrefetchedCharges
{
    std::string file_name;
    std::vector<excel::ChargeRow> rows;
};

// The office's payments workspace for one event: owns the rows, their timers and background tasks, the
// customer display connection and the accounting workspace that turns it into pages. Modal; the main
// window runs one per opening.
class PaymentsWindow : public QDialog, public checkout::CheckoutTreeOwner
{
    Q_OBJECT

public:
    static constexpr int INITIAL_WIDTH = 1100;
    static constexpr int INITIAL_HEIGHT = 700;
    static constexpr int WORKSPACE_MIN_WIDTH = 1180;
    static constexpr int SERVER_POLL_MS = 2000;
    static constexpr int CHECKOUT_SUMMARY_MS = 45;
    static constexpr int CUSTOMER_DISPLAY_MS = 60;
    static constexpr int CHECKOUT_NOTE_MS = 180;
    static constexpr int SEARCH_DEBOUNCE_MS = 150;
    static constexpr int FIRST_PRIZE_SYNC_MS = 1000;

    PaymentsWindow(PaymentsWindowDeps deps, PaymentsOwner* owner = nullptr, QWidget* parent = nullptr,
                   std::optional<std::string> event_id = std::nullopt,
                   std::optional<PrefetchedCharges> prefetched = std::nullopt,
                   nlohmann::json competitions = nlohmann::json::array(),
                   nlohmann::json result_classes = nlohmann::json::array(), bool startlist_online = false,
                   bool initial_refresh = true);
    ~PaymentsWindow() override;

    // Event context.
    std::optional<std::string> event_id;
    std::string event_source;
    std::string event_name;
    std::string event_information;
    nlohmann::json competitions;
    nlohmann::json result_classes;
    bool startlist_online = false;
    bool initial_refresh = true;
    bool online_payments_enabled = true;

    app::SettingsStore& settings_store() const { return m_settings; }
    look::Prompter& prompter() const { return *m_prompter; }
    look::ScreenProvider& screens() const { return *m_screens; }
    app::SecretStore* secret_store() const { return m_deps.secrets; }
    const look::DialogRunner& dialog_runner() const { return m_deps.dialog_runner; }
    app::BackgroundTaskDispatcher& dispatcher() const { return *m_dispatcher; }
    payments::PaymentBook& book() { return m_book; }
    std::vector<payments::PaymentRow>& payment_rows() { return m_book.rows; }
    PaymentDownloader& downloader() const { return *m_downloader; }
    bool closing() const { return _closing; }

    // What the settlement desk is given besides the window's own services.
    look::UrlOpener* url_opener() const { return m_deps.url_opener; }
    const common::Clock* clock() const { return m_deps.clock; }
    app::BackgroundExecutor* executor() const { return m_deps.executor; }

    // The main window's prefetch finished while the window is open.
    void accept_prefetched_data(const std::string& file_name, std::vector<excel::ChargeRow> rows);
    // Invokable: the main window asks for it by name, as it holds the window as a plain widget.
    Q_INVOKABLE void download_from_url(bool silent = true);
    void load_cached_only();
    void load_cached_then_refresh();

    void fit_initial_window_to_content();
    void keep_window_on_screen();

    void refresh_operator_button();
    void open_operator_profile();
    void open_activity_log();

    // The refresh every change of rows or settings ends with: tree rebuilt, search and chips applied.
    void populate_table();
    // No argument: the search field's text.
    void apply_filters(const std::optional<QString>& search = std::nullopt);
    void set_refresh_info(const std::string& refreshed_at, std::size_t recent_changes = 0);
    int unpaid_rows_count() const;
    QLineEdit* filter_box(const QString& placeholder);

    void build_modern_ui();
    void apply_modern_checkout_style();

    // Event folder files the settlement, cash and billing pages work on.
    std::filesystem::path settlements_state_file() const;
    std::filesystem::path cash_drawer_state_file() const;
    static QString cash_drawer_event_label(const QString& event_name, const QString& event_id);
    std::vector<nlohmann::json> read_settlements() const;

    // Billing from the checkout; "Előbb tölts be fizetési adatokat." without rows. Whether it opened.
    // The checkout's draft, when given, is applied to the billing page.
    bool open_settlements(const std::set<std::string>& initial_source_keys = {},
                          const std::optional<settlement::SettlementDraft>& draft = std::nullopt);

    // Receivers of the operations that other parts of the window bring.
    void schedule_checkout_summary_update();
    // A full payment synchronisation when allowed; the fast poll runs on server_poll_timer.
    void start_network_sync();
    void show_payment_rules();
    void sync_customer_display_controls(bool enabled);

    // The payments workbook in the output folder: requests coalesce into one background export.
    static constexpr int PAYMENT_EXCEL_DELAY_MS = 350;
    static constexpr int PAYMENT_EXCEL_FOLLOW_UP_MS = 50;
    static constexpr const char* PAYMENT_EXCEL_TASK_KEY = "payment_excel_save";
    std::filesystem::path payment_excel_path() const;
    bool save_payment_excel();
    std::vector<excel::PaymentWorkbookRow> payment_excel_snapshot() const;
    bool save_payment_excel_now(std::optional<std::vector<excel::PaymentWorkbookRow>> snapshot = std::nullopt,
                                std::optional<std::vector<nlohmann::json>> settlements = std::nullopt);
    void flush_pending_payment_excel();
    bool payment_excel_save_dirty = false;
    QTimer payment_excel_timer;
    // Runs on a worker; the workbook exporter unless a test wraps it.
    PaymentExcelExporter payment_excel_exporter;

    // The rider e-mail centre, modal over the parent (the window without one); the dialog while open.
    void open_rider_email_dialog(QWidget* parent = nullptr);
    QPointer<checkout::RiderEmailDialog> rider_email_dialog;

    // CheckoutTreeOwner.
    app::SettingsStore* settings() override;
    const std::vector<payments::PaymentRow>* rows() const override { return &m_book.rows; }
    std::optional<std::string> row_key(const payments::PaymentRow& row) const override;

    // Box, facility and cost pricing of the rows, and the facility-day override.
    double box_fee(const excel::ChargeRow& charge) const;
    double facility_fee(const excel::ChargeRow& charge) const;
    double charge_total(const excel::ChargeRow& charge) const;
    std::vector<vyx::billing::BoxFeeOption> settlement_box_fee_options() const;
    void set_charge_box_fee(payments::PaymentRow& charge, std::optional<double> net_amount);
    std::vector<std::string> known_horse_names() const;
    void edit_facility_days(int row_index, QWidget* dialog_parent = nullptr);
    void apply_facility_days(payments::PaymentRow& charge, std::optional<int> override_days,
                             const std::string& note);
    QPointer<FacilityDaysDialog> facility_days_dialog;

    // Checkout items, the settlements file, selections, notes and transfers.
    struct CheckoutReportRow
    {
        payments::CheckoutItem item;
        bool paid = false;
        nlohmann::json settlement = nlohmann::json::object();
    };
    const std::vector<payments::CheckoutItem>&
    checkout_payment_items(bool refresh = false, const nlohmann::json* settlement_state = nullptr);
    nlohmann::json read_settlement_state() const;
    std::set<std::string>
    paid_checkout_item_ids(const std::optional<std::vector<nlohmann::json>>& settlements = {}) const;
    std::map<std::string, std::string>
    paid_checkout_item_dates(const std::optional<std::vector<nlohmann::json>>& settlements = {}) const;
    void refresh_checkout_view(const std::optional<std::set<QString>>& keep_checked = std::nullopt);
    std::vector<payments::CheckoutItem> selected_checkout_items();
    std::vector<CheckoutReportRow> selected_checkout_report_rows();
    std::pair<std::vector<payments::CheckoutItem>, std::vector<CheckoutReportRow>>
    selected_checkout_display_items();
    void show_checkout_item_context_menu(const QPoint& position);
    void edit_checkout_item_note(const payments::CheckoutItem& item);
    bool save_checkout_item_note(const std::string& item_id, const std::string& note);
    void change_checkout_box_fee(int row_index);
    void sync_payment_filter_buttons();
    void change_selection_scope(int index = 0);
    void toggle_all_visible_checkout_items(bool checked);
    void sync_select_all_visible_checkbox();
    void clear_checkout_selection();
    void remove_selected_costs(bool checked);
    void remove_selected_prizes(bool checked);
    // Keeps the items of an unticked category out of the selection; the summary update runs it.
    void keep_removed_categories_out();
    void update_selection_history_buttons(bool can_undo, bool can_redo);
    void transfer_checkout_items();
    std::vector<payments::TransferTarget>
    payment_transfer_targets(const std::set<std::string>& excluded_keys = {}) const;
    std::string resolve_payment_transfer_target(int row_index, const std::string& kind);
    bool move_checkout_item_by_drop(const QString& item_id, int row_index, const QString& target_kind);
    void open_web_billing_document(const QString& url) override;
    std::vector<payments::CheckoutItem> _checkout_payment_items_cache;
    std::unordered_map<std::string, const payments::CheckoutItem*> _checkout_payment_items_by_id;
    std::unordered_map<std::string, std::size_t> _checkout_payment_item_order;
    int _accounting_items_revision = 0;

    // The itemized payment summary (HTML) of the given report rows; without rows, of the ticked items.
    std::string checkout_itemized_report_html(const std::vector<CheckoutReportRow>& rows) const;
    std::string checkout_itemized_report_html();

    // The checkout panel's figures and the customer display.
    void update_checkout_summary();
    void remove_checkout_summary_item(QTreeWidgetItem* entry, int column);
    nlohmann::json customer_display_snapshot();
    void refresh_customer_display();
    void toggle_customer_display(bool enabled);
    // "Bankkártya", "Átutalás" or "Készpénz" by the method button that is on.
    QString selected_checkout_method() const;

    // Saved settlements turned into the rows' payment state; with refresh the view is redrawn, the
    // local state saved and a synchronisation started on the next turn.
    void apply_settlements_to_payment_rows(const std::vector<nlohmann::json>& settlements,
                                           bool refresh = true);
    // On the GUI thread: a callable that commits one settlement to the venue server from a worker
    // (the local network, else the public web's command queue) and answers the commit result.
    std::function<nlohmann::json()>
    prepare_settlement_authority_commit(const nlohmann::json& settlement) const;
    // The same commit on the calling thread, keeping the window's events flowing while it waits; the
    // chosen venue server is remembered. Closing is refused meanwhile, and a second such commit fails.
    nlohmann::json commit_settlement_to_tower(const nlohmann::json& settlement);
    bool tower_commit_waiting() const { return m_tower_commit_waiting; }
    // The checkout's own payment: one paid settlement, committed to the venue server and then written;
    // selections that need documents go to the billing page instead.
    void save_quick_settlement();
    void open_checkout_invoice();
    // Paid cash settlements into the house cash ledger, in one batch; failures journalled and shown.
    void sync_cash_settlements(const std::vector<nlohmann::json>& settlements);

    // An invoice issued by hand, looked up by its number and attached to the selection.
    settlement::SettlementDraft checkout_draft();
    void refresh_manual_invoice_suggestions();
    void manual_invoice_text_edited(const QString& text);
    void set_manual_invoice_status(const QString& text);
    void clear_manual_invoice_attachment(const QString& status);
    void remove_manual_invoice_attachment();
    void lookup_manual_invoice();
    void manual_invoice_lookup_succeeded(const vyx::billing::InvoiceLookupResult& invoice);
    void manual_invoice_lookup_failed(const std::string& error);
    payments::ManualInvoiceMatch
    manual_invoice_match(const vyx::billing::InvoiceLookupResult& invoice,
                         const std::optional<std::vector<payments::CheckoutItem>>& items = std::nullopt);
    std::optional<vyx::billing::InvoiceLookupResult> attached_manual_invoice;
    std::set<std::string> attached_manual_invoice_item_ids;
    // Runs on a worker with the Agent key and the number; the invoicing service unless replaced.
    std::function<vyx::billing::InvoiceLookupResult(const std::string&, const std::string&)>
        manual_invoice_query;

    // Values beside the widgets.
    std::set<QString> payment_filters;
    std::map<QString, std::set<QString>> _category_removed_selection;
    bool _settlement_customer_display_active = false;
    checkout::PaymentCustomerDisplay* customer_display = nullptr;
    AccountingWorkspace* accounting_workspace() const { return m_workspace.get(); }

    // The payment synchronisation with the venue server and the public web.
    PaymentSyncController& payment_sync() const { return *m_sync; }

    // The prize synchronisation: the start lists it leaves for the next payment synchronisation, the
    // official data warnings of the opening and the task itself.
    nlohmann::json public_startlists = nlohmann::json::array();
    std::vector<nlohmann::json> official_result_warnings;
    PrizeSyncController& prize_sync() const { return *m_prize_sync; }
    void start_prize_sync();
    const portal::PortalTransport& portal_transport() const { return m_deps.portal_transport; }

    // The event's online-payment switch; the public web holds the truth, the settings the last known state.
    static constexpr const char* ONLINE_PAYMENTS_LOAD_KEY = "event_online_payments_load";
    static constexpr const char* ONLINE_PAYMENTS_SAVE_KEY = "event_online_payments_save";
    bool settings_online_payments_default() const;
    void refresh_event_online_payments();
    void change_event_online_payments(bool enabled);
    void update_online_payments_checkbox_text();

    // Extra items: the add and remove flows with their shared operations, and the fee editor.
    ExtraItemsController& extra_items();
    void open_single_extra(const std::optional<std::vector<int>>& initial_rows = std::nullopt);
    void remove_checkout_extra(int row_index, const std::string& label);
    // Shows the fee editor on the workspace's settings page.
    void open_settings();
    ExtraSettingsDialog* create_extra_settings_editor();
    bool apply_extra_settings_editor(ExtraSettingsDialog& editor);
    void wire_extra_items();
    friend class ExtraItemsController;

    // Timers.
    QTimer server_poll_timer;
    QTimer checkout_summary_timer;
    QTimer checkout_display_timer;
    QTimer checkout_note_timer;
    QTimer search_filter_timer;
    QTimer prize_sync_timer;
    QTimer& refresh_timer();

    // Widgets (built by build_modern_ui).
    QVBoxLayout* outer_layout = nullptr;
    QScrollArea* payment_workspace_scroll = nullptr;
    QWidget* payment_workspace = nullptr;
    QVBoxLayout* checkout_layout = nullptr;
    QFrame* header = nullptr;
    QFrame* footer = nullptr;
    QLabel* brand_label = nullptr;
    QLabel* title_label = nullptr;
    QLabel* header_meta_label = nullptr;
    QPushButton* operator_button = nullptr;
    QLabel* online_badge = nullptr;
    QCheckBox* online_payments_checkbox = nullptr;
    QPushButton* customer_display_button = nullptr;
    QLineEdit* search_input = nullptr;
    QComboBox* selection_scope_combo = nullptr;
    QCheckBox* select_all_visible_checkbox = nullptr;
    QButtonGroup* filter_group = nullptr;
    std::map<QString, QPushButton*> filter_buttons;
    QPushButton* single_extra_button = nullptr;
    QToolButton* more_button = nullptr;
    QSplitter* main_splitter = nullptr;
    checkout::PaymentCheckoutTree* checkout_tree = nullptr;
    QLabel* selection_label = nullptr;
    QCheckBox* remove_cost_selection_checkbox = nullptr;
    QCheckBox* remove_prize_selection_checkbox = nullptr;
    QLabel* selection_category_label = nullptr;
    QToolButton* undo_selection_button = nullptr;
    QToolButton* redo_selection_button = nullptr;
    QPushButton* clear_checkout_button = nullptr;
    QPushButton* transfer_checkout_button = nullptr;
    QFrame* checkout_panel = nullptr;
    QLabel* checkout_panel_title = nullptr;
    QLabel* checkout_count_badge = nullptr;
    QTreeWidget* checkout_items = nullptr;
    QLabel* checkout_total_caption = nullptr;
    QLabel* checkout_net_total_label = nullptr;
    QLabel* checkout_total_label = nullptr;
    QLabel* checkout_direction_notice = nullptr;
    QLabel* checkout_method_label = nullptr;
    QButtonGroup* checkout_method_group = nullptr;
    std::map<QString, QPushButton*> checkout_method_buttons;
    QLineEdit* checkout_note = nullptr;
    QLabel* checkout_company_summary = nullptr;
    QWidget* manual_invoice_panel = nullptr;
    QLineEdit* manual_invoice_number = nullptr;
    QCompleter* manual_invoice_completer = nullptr;
    QPushButton* manual_invoice_lookup_button = nullptr;
    QPushButton* manual_invoice_remove_button = nullptr;
    QLabel* manual_invoice_status = nullptr;
    QPushButton* record_payment_button = nullptr;
    QPushButton* invoice_button = nullptr;
    QToolButton* checkout_documents_button = nullptr;
    QAction* manual_invoice_toggle = nullptr;
    QLabel* status_label = nullptr;
    QLabel* last_refreshed_label = nullptr;
    QPushButton* close_button = nullptr;
    // The charges-export link; never shown, never edited.
    QLineEdit* url_input = nullptr;

signals:
    void online_status_changed(bool online);
    void payment_rows_refreshed(const std::vector<payments::PaymentRow>& rows);
    void facility_days_changed(const payments::PaymentRow& row);

public slots:
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void choose_start_up_path(std::optional<PrefetchedCharges> prefetched);
    void set_status(const QString& text);
    void update_online_badge();
    // Stops timers and tasks and lets the display go; once.
    void finish_closing();
    std::vector<std::string> running_workers() const;
    std::optional<QRect> available_area() const;
    QSize usable_size(const QRect& available) const;
    void build_header();
    void build_toolbar(QVBoxLayout* layout);
    QWidget* build_left_panel();
    QWidget* build_checkout_panel();
    void build_footer();
    void wire_checkout_tree();
    void wire_checkout_operations();
    void restore_category_selection(const QString& category);
    void wire_checkout_summary();
    void wire_manual_invoice_panel();
    void write_quick_settlement(const nlohmann::ordered_json& record, bool cash_compensation);
    // The record committed to the venue server could not be written here: the commit is withdrawn
    // there, then the operator learns what holds. assigned: another settlement of this desk took an
    // item meanwhile; otherwise error is the failed write's text.
    void withdraw_quick_settlement(const nlohmann::ordered_json& record, bool assigned, const QString& error);
    void refuse_quick_settlement_as_assigned(const QString& held = {});
    void rebuild_checkout_summary_list(const std::vector<payments::CheckoutItem>& items,
                                       const std::set<std::string>& paid_ids);
    void toggle_payment_filter(const QString& key, bool checked);
    void wire_payment_excel();
    void start_payment_excel_export();
    void payment_excel_failed(const std::filesystem::path& file, const std::string& error,
                              bool tell_operator);

    PaymentsWindowDeps m_deps;
    app::SettingsStore& m_settings;
    PaymentsOwner* m_owner;
    std::unique_ptr<look::Prompter> m_own_prompter;
    std::unique_ptr<look::ScreenProvider> m_own_screens;
    look::Prompter* m_prompter = nullptr;
    look::ScreenProvider* m_screens = nullptr;
    app::BackgroundTaskDispatcher* m_dispatcher = nullptr;
    payments::PaymentBook m_book;
    std::unique_ptr<PaymentDownloader> m_downloader;
    std::unique_ptr<AccountingWorkspace> m_workspace;
    bool _closing = false;
    bool m_first_show_done = false;
    bool m_tower_commit_waiting = false;

    // The payment synchronisation.
    void wire_payment_sync();
    // A result's finance records, web VAT codes and confirmed extra operations; whether finances changed.
    bool apply_sync_result_extras(const nlohmann::json& result);
    // A settlements file or cash ledger the synchronisation could not read and left alone; empty: none.
    void report_unreadable_finance_file(const std::string& text);
    std::string m_unreadable_finance_file;
    std::unique_ptr<PaymentSyncController> m_sync;
    std::unique_ptr<PrizeSyncController> m_prize_sync;

    // Extra items; made on first use.
    std::unique_ptr<ExtraItemsController> m_extra_items;

    // The shared billing settings exchange of this window: once after opening, then while pending.
public:
    static constexpr const char* BILLING_SETTINGS_SYNC_KEY = "billing_settings_sync";
    void start_billing_settings_sync();
    void billing_settings_sync_succeeded(const nlohmann::json& result);
    void billing_settings_sync_failed(const std::string& error);
    bool billing_settings_initialized() const { return m_billing_settings_initialized; }

private:
    bool m_billing_settings_initialized = false;

    // The online-payment switch's answers from the public web.
    void online_payments_answered(const nlohmann::json& answer);
    void online_payments_load_failed(const std::string& message);
    void online_payments_saved(const nlohmann::json& answer);
    void online_payments_save_failed(const std::string& message);
    void show_online_payments(bool enabled);
    bool m_online_payments_before = true;
};

} // namespace vyx::gui::payments_window
