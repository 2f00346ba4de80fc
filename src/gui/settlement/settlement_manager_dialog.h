#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QString>

#include "billing/szamlazz_client.h"
#include "common/json.h"
#include "gui/look/dialog_runner.h"
#include "gui/settlement/invoice_partners.h"
#include "gui/settlement/settlement_host.h"
#include "gui/settlement/settlement_list.h"
#include "gui/settlement/settlement_printout.h"
#include "gui/settlement/settlement_store.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QPoint;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPoint;
class QPushButton;
class QTableWidgetItem;
class QScrollArea;
class QSplitter;
class QTimer;
class QVBoxLayout;
class QToolButton;

namespace vyx::app
{
class BackgroundExecutor;
class BackgroundTaskDispatcher;
class SecretStore;
class SettingsStore;
} // namespace vyx::app

namespace vyx::billing
{
class BillingSettings;
}

namespace vyx::common
{
class Clock;
}

namespace vyx::gui::look
{
class Prompter;
class ScreenProvider;
class UrlOpener;
} // namespace vyx::gui::look

namespace vyx::gui::checkout
{
class PaymentCustomerDisplay;
}

namespace vyx::gui::settlement
{

class SettlementItemsTable;

// What the settlement desk works with. Settings store, prompter and screens are required; a null host
// is a desk on its own rows with no callbacks.
struct SettlementManagerDeps
{
    app::SettingsStore* settings = nullptr;
    vyx::billing::BillingSettings* billing = nullptr;
    app::SecretStore* secrets = nullptr; // the stand-alone invoicing editor; null: it is not offered
    look::Prompter* prompter = nullptr;
    look::DialogRunner dialog_runner; // empty: QDialog::exec
    look::UrlOpener* url_opener = nullptr;
    look::ScreenProvider* screens = nullptr;
    const common::Clock* clock = nullptr;        // null: the system clock
    app::BackgroundExecutor* executor = nullptr; // null: the process's pools
    vyx::billing::AgentEndpoints endpoints;
    SettlementHost* host = nullptr;
};

// What one opening of the desk is about.
struct SettlementManagerArgs
{
    std::vector<payments::PaymentRow> charges;
    std::filesystem::path state_file;
    std::set<std::string> initial_source_keys;
    std::optional<SettlementDraft> initial_draft;
    bool auto_refresh_enabled = false;
    checkout::PaymentCustomerDisplay* customer_display = nullptr; // null: the desk makes its own
    QWidget* parent = nullptr;
    bool embedded = false;
};

// The settlement desk: the office ticks an event's payment items, fills in the buyer and payment
// method and closes the payment with or without a document; saved settlements are listed on the left.
// It lives either as the billing page of the accounting workspace (embedded) or as its own window.
class SettlementManagerDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int DEFAULT_WIDTH = 1500;
    static constexpr int DEFAULT_HEIGHT = 850;
    static constexpr int ITEM_COLUMNS = 10;

    SettlementManagerDialog(SettlementManagerDeps deps, SettlementManagerArgs args);
    ~SettlementManagerDialog() override;

    // The payments window: the constructor's parent when embedded (the workspace re-parents the desk
    // into a scroll area), else the current parent widget.
    QWidget* payment_window() const;
    SettlementHost& host() const { return *m_host; }
    // Issued documents and export folders open here: the given opener, else the desktop's default handler.
    look::UrlOpener& url_opener();
    const SettlementManagerDeps& deps() const { return m_deps; }

    // Store.
    std::vector<common::Json> load_state();
    // Throws vyx::UserError ("Az elszámolások mentése nem sikerült: ...") when the file is not written.
    void write_state();
    // write_state for an operator action: a failure is told in "Elszámolások" and false is answered.
    bool write_state_or_warn();

    // Drafts and the workspace's view of the desk.
    SettlementDraft draft_state() const;
    void apply_draft(const SettlementDraft& draft);
    bool has_workspace_draft_changes() const;
    using Signature = std::pair<long long, std::optional<FileStamp>>;
    Signature workspace_state_signature() const;
    void refresh_workspace_state();
    void refresh_charges_in_place(const std::vector<payments::PaymentRow>& charges);
    void facility_charge_changed(const payments::PaymentRow& charge);
    bool configure_invoicing();
    // Whether any invoice, receipt, lookup or commit task is running.
    bool tasks_running() const;

    // Layout.
    void build_ui();
    void set_advanced_fields_visible(bool visible);
    void update_billing_scroll_height();
    void apply_manager_style();
    void restore_default_item_column_widths();
    void fit_to_available_screen();
    void save_window_geometry();

    // Items, totals, list, partners and the customer display; their behaviour comes with their parts.
    std::vector<std::string> selected_item_ids() const;
    void rebuild_items();
    void populate_items(const std::set<std::string>& checked_ids);
    void new_settlement();
    void update_totals();
    void update_invoice_actions();
    void update_card_payment_panel();
    void refresh_settlement_list();
    void select_current_settlement_quietly();
    void seed_partner_directory_from_settlements();
    void setup_partner_completers();
    void remember_contact_defaults();
    void sync_customer_display_controls(bool enabled);
    void refresh_customer_display();
    void show_customer_display_for_settlement();
    void sync_customer_display_waiting_state();
    void activate_customer_display_passive_mode();
    void stop_customer_display_idle_monitor();
    void restore_parent_customer_display();

    // Saved-settlement list and search; the assignment queries read the records as they are now.
    void apply_settlement_search();
    std::string settlement_search_index(const common::Json& settlement,
                                        const LinkedItems& linked_items) const;
    static std::vector<std::string> settlement_search_amount_values(const common::Json& value);
    std::set<std::string>
    assigned_item_ids(const std::optional<std::string>& excluding_id = std::nullopt) const;
    // Item id -> the record holding it; the later record wins.
    std::map<std::string, const common::Json*>
    assigned_settlements(const std::optional<std::string>& excluding_id = std::nullopt) const;
    std::set<std::string> unpaid_initial_item_ids() const;
    SettlementListModel settlement_list_model;

    // Invoice partner directory: read afresh from the settings for every match and merge.
    std::vector<InvoicePartner> saved_invoice_partners() const;
    static std::string normalized_tax_number(std::string_view value);
    void open_partner_directory();
    std::optional<InvoicePartner> matching_saved_partner() const;
    void apply_saved_partner(std::optional<InvoicePartner> partner, bool only_missing = false);
    InvoicePartner current_partner_details() const;
    void remember_current_partner_details();
    void apply_saved_partner_by_name(const QString& name);
    void offer_saved_partner();
    // A settlement record or the form's buyer.
    void remember_invoice_partner(const common::Json& record);
    void connect_partner_fields();

    // Buyer lookup by tax number (the Agent's taxpayer query), one at a time; answers are cached by
    // the 8-digit core for the desk's life.
    void tax_number_editing_finished();
    void lookup_company_if_possible();
    void lookup_company(bool checked = false, bool silent = false);
    bool lookup_saved_company_by_name();
    void company_results_ready(const common::Json& results);
    void company_lookup_failed(const QString& message, bool silent);
    void company_lookup_finished();
    std::map<std::string, common::Json> _company_lookup_cache;
    bool lookup_running = false;

    // The selection and its issuer: every issuer-dependent invoicing setting is read through
    // billing_value, which answers the fallback while the selection has no single issuer.
    const common::Json* current_settlement() const;
    std::vector<vyx::billing::PaymentItem> selected_items() const;
    bool validate_company_selection();
    std::string billing_value(std::string_view key, const std::string& fallback = {}) const;

    // Item table: filling, holders, filters and ticks; the form filled for a new or a saved settlement.
    static QString item_assignment_label(const common::Json* settlement);
    void load_selected_settlement(int row);
    void toggle_selection_filter(bool enabled);
    void apply_item_filter();
    void check_visible_items();
    void clear_item_checks();
    void item_changed(QTableWidgetItem* item);
    void apply_row_check_style(int row);
    void connect_item_table();

    // Saving a settlement, its venue-server confirmation, the card payment panel and the customer
    // display coupling.
    bool save_settlement(bool paid, const std::string& document_kind, bool show_message,
                         bool skip_compensation_check = false, bool skip_card_payment_check = false);
    bool save_without_invoice();
    bool save_and_create_invoice();
    // The invoice road that starts once the paid record is stored.
    void create_invoice();
    std::string first_assignment_conflict(const std::vector<std::string>& item_ids) const;
    bool desktop_compensation_enabled() const;
    bool validate_compensation_selection(const std::vector<vyx::billing::PaymentItem>& selection);
    std::string item_vat_rate(const vyx::billing::PaymentItem& item) const;
    double item_net_amount(const vyx::billing::PaymentItem& item) const;
    double selected_cost_net(
        const std::optional<std::vector<vyx::billing::PaymentItem>>& selection = std::nullopt) const;
    // Roles in display order that hold a cost item of the items (default: the selection).
    std::vector<std::string> company_cost_roles(
        const std::optional<std::vector<vyx::billing::PaymentItem>>& selection = std::nullopt) const;
    std::string manual_company_document_number(const std::string& role) const;
    bool has_manual_company_document_number(
        const std::optional<std::vector<std::string>>& roles = std::nullopt) const;
    // Writes the outcome into the given record, not into the file.
    bool commit_authority_update(common::Json& settlement, bool required = false);
    bool queue_authority_update(const common::Json& settlement);
    void authority_update_succeeded(const std::string& settlement_id, const TowerCommitResult& result);
    void authority_update_failed(const std::string& settlement_id, const std::string& message);
    void payment_method_changed();
    bool mark_card_payment_successful();
    void reset_card_payment();
    bool validate_card_payment(bool paid, const vyx::billing::SettlementBreakdown& values);
    bool configure_card_terminal();
    common::Json customer_display_snapshot() const;
    void schedule_customer_display_refresh();
    bool customer_display_has_selection() const;
    void reset_customer_display_idle_timer();
    void toggle_customer_display(bool enabled);
    void open_customer_display_settings();
    bool _customer_display_activity_filter_installed = false;
    // Wiring of the buttons, fields and timers above (the constructor, once build_ui has run).
    void connect_settlement_actions();
    void install_customer_display_coupling();

    // Item table actions: notes, moves to another row, facility days and box fee variants. The menu
    // of the row under the point; null when there is no row or its payment row is unknown.
    std::unique_ptr<QMenu> item_context_menu(const QPoint& position);
    void show_item_context_menu(const QPoint& position);
    void edit_item_note(const vyx::billing::PaymentItem& item);
    void clear_item_note(const vyx::billing::PaymentItem& item);
    void move_item_to_horse(const vyx::billing::PaymentItem& item);
    void restore_item_transfer(const vyx::billing::PaymentItem& item);
    void rebuild_items_after_transfer(const std::string& keep_item_id);
    void edit_charge_facility_days(const payments::PaymentRow& charge);
    void item_clicked(QTableWidgetItem* cell);
    void change_box_fee(const payments::PaymentRow& charge, const vyx::billing::BoxFeeOption& option);

    // Documents through the Agent: invoices, receipts, their reversals and the deletion of drafts.
    // Where the Agent is reached; the embedding window may point the desk elsewhere.
    vyx::billing::AgentEndpoints& agent_endpoints() { return m_deps.endpoints; }
    // The event's payments/<kind> folder, with the issuer's folder under it (not created here).
    std::filesystem::path company_document_dir(const std::string& kind, const common::Json& settlement) const;
    void invoice_succeeded(const vyx::billing::InvoiceResult& result);
    // may_exist: the Agent may have made the invoice (a PDF without number, a dropped connection).
    void invoice_failed(const QString& message, bool may_exist = false, const std::string& pdf = {});
    void invoice_finished();
    std::optional<std::filesystem::path> current_invoice_pdf();
    static QString payment_document_label(const common::Json* settlement);
    void view_invoice();
    void preview_invoice_draft();
    void print_invoice();
    void download_invoice();
    void email_invoice();
    struct EmailNotificationRecord
    {
        QString status;
        QString recipient;
        QString sender;
        QString sent_at;
        QString document;
        QString error;
    };
    static std::vector<EmailNotificationRecord> email_notification_records(const common::Json& settlement);
    void show_email_notifications();
    void show_rider_email_center();
    // The two-company batch's say over the document buttons; nothing in single-company use.
    void update_company_document_actions();
    bool save_receipt();
    void receipt_succeeded(const vyx::billing::ReceiptResult& result);
    void receipt_failed(const QString& message);
    void receipt_finished();
    void storno_invoice();
    bool storno_receipt();
    bool reverse_selected_payment();
    void delete_selected_settlements();
    void show_settlement_context_menu(const QPoint& position);
    void connect_document_actions();
    // Puts the record in place of the one with its id (or adds it back) and writes the file.
    void store_document_record(const common::Json& record);
    // Writes a document's PDF into the kind's issuer folder and its path into record[key]; a failed
    // write warns and leaves the record, and the number it carries, as it was.
    void attach_document_pdf(common::Json& record, const char* key, const std::string& kind,
                             const std::string& stem, const std::string& pdf);
    // Stores the record, tells the venue server, and brings the list, the actions and (when asked) the
    // payment rows up to date.
    void finish_document_record(const common::Json& record, bool apply_to_rows = true);
    // The venue server's acknowledgement of an issued or reversed document, in the background: these
    // run from task callbacks, where a blocking commit would wait on its own delivery.
    void acknowledge_document(const std::string& id);
    // The running invoice or receipt task's key; empty when the document slot is free.
    std::string invoice_thread;
    std::optional<std::string> pending_invoice_settlement_id;
    std::string pending_invoice_country = "HU";
    std::string pending_invoice_language = "hu";
    std::string pending_invoice_vat_rate;
    std::optional<std::string> pending_receipt_id;

    // The itemized summary of the selection and the form: its print preview and its PDF and workbook
    // exports (a failed write is told in "Mentés" and leaves an earlier file as it was).
    SettlementPrintout settlement_printout() const;
    std::string settlement_html() const;
    std::string settlement_print_html() const;
    std::string grouped_settlement_rows(const std::vector<vyx::billing::PaymentItem>& items) const;
    std::string item_vat_note_html(const vyx::billing::PaymentItem& item) const;
    void show_print_preview();
    void export_settlement();
    // Throws vyx::UserError with the reason when the workbook is not written.
    void export_excel(const QString& file_name);
    void connect_printout_actions();

    // The customer order for NATURASOFT: the selection saved as paid, then its order file written; true
    // when the file was written. Its settings are read as the invoice's are.
    bool save_and_export_naturasoft();
    // An invoicing setting: the chosen issuer's value when billing is set up, else the plain setting.
    std::string invoicing_setting(const char* key, const std::string& fallback) const;
    bool invoicing_flag(const char* key, bool fallback) const;
    // The selection's document lines by the saved VAT defaults and the rider and horse options.
    std::vector<vyx::billing::InvoiceLine>
    document_lines(const std::vector<vyx::billing::PaymentItem>& selection) const;
    void connect_naturasoft_action();

    // Two companies: the issuer's items picked by the company buttons, the panel with its summary, the
    // external document captions, and the batches that settle and document a mixed selection one
    // company after the other (exempt first).
    struct CompanyDocumentBatch
    {
        std::string kind; // invoice or receipt
        std::vector<std::string> roles;
        std::size_t index = 0;
        std::vector<std::string> item_ids;
        std::vector<std::pair<std::string, std::string>> documents; // issuer label, number
        std::string current_role;
        bool current_success = false;
    };
    // The mixed selection settled company by company; empty: the current selection stands for it.
    std::set<std::string> _company_batch_ids;
    std::optional<CompanyDocumentBatch> _company_document_batch;
    QPushButton* company_guide_button = nullptr;
    void update_manual_company_document_labels();
    // Starts a new settlement of the role's pending batch items with the form's buyer; false: none left.
    bool select_company_items(const std::string& role);
    bool toggle_company_items(const std::string& role, bool checked);
    void set_checked_item_ids(const std::set<std::string>& ids);
    void update_company_summary(const std::vector<vyx::billing::PaymentItem>& chosen);
    void update_company_document_actions(const std::vector<vyx::billing::PaymentItem>& chosen);
    void show_company_billing_guide();
    // nullopt: not a two-company case, the single road goes on; false: stopped; true: done or started.
    bool company_batch_can_start(const std::vector<vyx::billing::PaymentItem>& selection, bool needs_address);
    std::optional<bool> save_manual_company_document_batch(const std::optional<std::string>& expected_kind);
    std::optional<bool> start_company_document_batch(const std::string& kind);
    bool _run_next_company_document();
    // Ends the running batch step from a document's finish handler: the next company from the event
    // loop after a success, else the batch is dropped.
    void company_document_finished();
    void connect_company_actions();

    // State (the workspace sets the three workspace flags).
    bool embedded = false;
    bool workspace_active = true;
    bool workspace_shutdown = false;
    bool workspace_rows_dirty = false;
    std::optional<SettlementDraft> workspace_baseline;
    std::optional<Signature> workspace_signature;
    app::BackgroundTaskDispatcher* background_tasks = nullptr;
    std::vector<payments::PaymentRow> charges;
    std::map<std::string, const payments::PaymentRow*> payment_status_by_source;
    std::filesystem::path state_file;
    std::vector<vyx::billing::BoxFeeOption> box_fee_options;
    SettlementStore store;
    std::vector<common::Json>& settlements = store.settlements;
    std::optional<std::set<std::string>> visible_item_ids;
    std::set<std::string> initial_source_keys;
    bool selection_filter_enabled = false;
    std::vector<vyx::billing::PaymentItem> items;
    std::optional<std::string> current_id;
    common::Json draft_attached_invoice = common::Json::object();
    std::set<std::string> _checked_item_ids;
    QString _active_partner_id;
    bool loading = false;
    bool auto_refresh_enabled = false;
    bool owns_customer_display = false;
    checkout::PaymentCustomerDisplay* customer_display = nullptr;
    QTimer* customer_display_idle_timer = nullptr;
    QString card_payment_status = QStringLiteral("pending");
    QString card_payment_at;
    double card_payment_amount = 0.0;

    // Widgets (build_ui).
    QSplitter* manager_splitter = nullptr;
    QListWidget* settlement_list = nullptr;
    QLineEdit* settlement_search = nullptr;
    QLabel* settlement_summary = nullptr;
    QPushButton* new_button = nullptr;
    QPushButton* delete_button = nullptr;
    QWidget* page_header = nullptr;
    QPushButton* customer_display_button = nullptr;
    QToolButton* customer_display_settings_button = nullptr;
    QFrame* company_panel = nullptr;
    QLabel* company_summary = nullptr;
    QLabel* company_breakdown = nullptr;
    QScrollArea* company_breakdown_scroll = nullptr;
    std::map<QString, QPushButton*> company_buttons;
    QLineEdit* manual_company_invoice = nullptr;
    QComboBox* manual_company_document_type = nullptr;
    std::map<QString, QLineEdit*> manual_company_documents;
    QFrame* billing_card = nullptr;
    QPushButton* partner_directory_button = nullptr;
    QLineEdit* billing_name = nullptr;
    QLineEdit* billing_address = nullptr;
    QLineEdit* tax_number = nullptr;
    QLineEdit* billing_email = nullptr;
    QCheckBox* send_invoice_email = nullptr;
    QLineEdit* contact_name = nullptr;
    QLineEdit* contact_phone = nullptr;
    QComboBox* payment_method = nullptr;
    QLabel* payment_document_caption = nullptr;
    QLabel* payment_document_status = nullptr;
    QComboBox* counter_document_type = nullptr;
    QLineEdit* counter_document_number = nullptr;
    QLineEdit* note = nullptr;
    QFrame* card_payment_panel = nullptr;
    QLabel* card_payment_state_label = nullptr;
    QLineEdit* card_transaction_id = nullptr;
    QPushButton* card_confirm_button = nullptr;
    QPushButton* card_reset_button = nullptr;
    QLabel* card_configuration_label = nullptr;
    QToolButton* advanced_toggle = nullptr;
    QFrame* advanced_panel = nullptr;
    QPushButton* company_lookup_button = nullptr;
    QLabel* company_lookup_status = nullptr;
    QSplitter* content_splitter = nullptr;
    QScrollArea* billing_scroll = nullptr;
    QLineEdit* search_input = nullptr;
    QComboBox* kind_filter = nullptr;
    QToolButton* selection_filter_button = nullptr;
    QPushButton* check_visible_button = nullptr;
    QPushButton* clear_button = nullptr;
    SettlementItemsTable* item_table = nullptr;
    QLabel* cost_label = nullptr;
    QLabel* prize_label = nullptr;
    QLabel* setoff_label = nullptr;
    QLabel* payable_label = nullptr;
    QLabel* item_count_label = nullptr;
    QWidget* utility_row = nullptr;
    QToolButton* invoice_settings_button = nullptr;
    QAction* invoicing_settings_action = nullptr;
    QAction* card_terminal_settings_action = nullptr;
    QPushButton* close_button = nullptr;
    QPushButton* document_menu_button = nullptr;
    QAction* print_preview_action = nullptr;
    QAction* export_action = nullptr;
    QAction* naturasoft_action = nullptr;
    QAction* document_view_action = nullptr;
    QAction* document_print_action = nullptr;
    QAction* document_download_action = nullptr;
    QAction* document_email_action = nullptr;
    QAction* rider_email_center_action = nullptr;
    QAction* document_email_notifications_action = nullptr;
    QAction* document_storno_action = nullptr;
    QPushButton* receipt_button = nullptr;
    QPushButton* invoice_button = nullptr;
    QPushButton* save_button = nullptr;
    QTimer* customer_display_refresh_timer = nullptr;
    QTimer* item_filter_timer = nullptr;
    QTimer* item_header_save_timer = nullptr;

public slots:
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_sidebar();
    QWidget* build_content();
    void build_page_header(QWidget* content, QVBoxLayout* layout);
    void build_company_panel(QWidget* content, QVBoxLayout* layout);
    QWidget* build_billing_card();
    QWidget* build_table_panel();
    void build_final_actions(QWidget* panel, QVBoxLayout* layout);
    void restore_splitter_states();
    void post_billing_scroll_height();
    // Back to the workspace (embedded) or the one real teardown; false: the close is not to go on.
    bool close_sequence();
    void rebuild_source_map();

    SettlementManagerDeps m_deps;
    std::unique_ptr<look::UrlOpener> m_own_url_opener;
    SettlementHost* m_host = nullptr;
    QPointer<QWidget> m_payment_window;
    bool _closing = false;
};

} // namespace vyx::gui::settlement
