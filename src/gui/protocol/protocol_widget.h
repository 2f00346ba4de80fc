#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QDialog>
#include <QRect>

#include "gui/look/dialog_runner.h"
#include "gui/protocol/photocell_fallback_clock.h"
#include "gui/protocol/printable_protocol.h"
#include "gui/protocol/protocol_columns.h"
#include "gui/protocol/protocol_grid_host.h"
#include "gui/protocol/protocol_history.h"
#include "gui/protocol/protocol_result.h"
#include "gui/screens/rider_colors.h"
#include "models/rider.h"
#include "net/client/sync_config.h"
#include "rules/rule_engine.h"

class QAction;
class QFrame;
class QLabel;
class QHBoxLayout;
class QMenu;
class QPrinter;
class QPushButton;
class QShortcut;
class QTableWidgetItem;
class QTimer;
class QToolButton;

namespace vyx::gui::look
{
class Prompter;
class ScreenProvider;
} // namespace vyx::gui::look

namespace vyx::gui::screens
{
class CourseDataWidget;
}

namespace vyx::gui::protocol
{

class AutoFitLabel;
class ProtocolOwner;
class ProtocolTable;

// Everything the owner hands to a protocol window; the first four are required.
struct ProtocolWidgetOptions
{
    models::RiderList* riders = nullptr;
    std::vector<std::string> jump_labels;
    std::function<void()> result_callback;
    const rules::RuleEngine* rule_engine = nullptr;

    QString class_name;
    QString rule_text;
    QString event_name;
    QString event_location;
    // Empty getters return no value; the jump-off ones default to the base ones.
    TimeGetter time_allowed_getter;
    TimeGetter ideal_time_getter;
    TimeGetter jump_off_time_allowed_getter;
    TimeGetter time_limit_getter;
    TimeGetter jump_off_time_limit_getter;
    // Course values (field texts by key) of the base and the secondary course.
    nlohmann::json course_data = nlohmann::json::object();
    nlohmann::json jump_off_course_data = nlohmann::json::object();
    std::vector<std::string> jump_off_labels;
    QWidget* parent = nullptr;
    // (rider, obstacle label, "base" or "jump_off") after an obstacle cell was filled.
    std::function<void(const models::RiderPtr&, const std::string&, const std::string&)> progress_callback;
    // The owner; the protocol session always passes it.
    ProtocolOwner* photocell_controller = nullptr;
    bool allow_bulk_result_deletion = true;
    std::function<void()> live_result_callback;
    // A tick of the running clock that changed the running rider's cells; without it a tick counts as
    // a light change (live_result_callback).
    std::function<void()> live_tick_callback;
    std::function<void(const nlohmann::json&, const nlohmann::json&)> course_data_changed_callback;
    nlohmann::json championship_context = nlohmann::json::object();
    std::function<bool(bool)> final_results_display_callback;
    std::function<bool()> led_wall_reload_callback;
    nlohmann::json championship_led_settings = nlohmann::json::object();
    std::function<bool(bool)> championship_led_fixed_callback;
    std::function<bool(int, int)> competition_start_callback;
    std::function<bool()> competition_end_callback;
    // Wired by the main window for the displays.
    bool led_running_time_enabled = false;
    std::function<bool(bool)> led_running_time_callback;
    std::function<bool(const nlohmann::json&)> championship_led_settings_callback;
    std::function<bool()> competition_start_action_callback;
    // How the conflict warning names the federation portal.
    QString federation_portal_name = QStringLiteral("szövetségi portál");
};

// The row and round that the owner's shared clock times. Rows are matched by the identity of their
// record, never by equal fields.
struct TimingKey
{
    models::RiderPtr rider;
    bool jump_off = false;

    bool operator==(const TimingKey& other) const
    {
        return rider.get() == other.rider.get() && jump_off == other.jump_off;
    }
};

// Background of a row whose result differs from the published one.
inline constexpr const char* RESULT_CONFLICT_BACKGROUND = "#6e2a2a";

// Size and place of the window on a screen's available area: at most 1600 x 850, 12 px free on
// every side where the area is smaller, centred.
QRect fit_to_available_screen(const QRect& available);

// The judge's window over one competition: a grid of riders and obstacles with the header, the
// photocell bar and the course data bar above it.
class ProtocolWidget : public QDialog, public ProtocolGridHost
{
    Q_OBJECT

public:
    ProtocolWidget(ProtocolWidgetOptions options, look::Prompter& prompter,
                   const look::ScreenProvider& screens);
    ~ProtocolWidget() override;

    // The contract with the owner.
    models::RiderList& riders() const { return *m_riders; }
    std::string_view mode() const { return m_rule_engine.mode(); }
    const rules::RuleEngine& rule_engine() const { return m_rule_engine; }
    bool is_two_phase() const;
    bool trailing_is_rank() const;
    bool show_category() const { return m_show_category; }
    void set_show_category(bool show);
    bool championship_jump_off() const { return m_championship_jump_off; }
    const nlohmann::json& championship_context() const { return m_championship_context; }
    const std::vector<std::string>& jump_labels() const { return m_jump_labels; }
    const std::vector<std::string>& jump_off_labels() const { return m_jump_off_labels; }
    const nlohmann::json& course_data() const { return m_course_data; }
    const nlohmann::json& jump_off_course_data() const { return m_jump_off_course_data; }
    bool loading() const { return m_loading; }
    models::RiderPtr last_changed_rider() const { return m_last_changed_rider; }
    long long local_edit_revision() const { return m_local_edit_revision; }
    long long acknowledged_local_edit_revision() const { return m_acknowledged_local_edit_revision; }
    long long last_remote_live_version() const { return m_last_remote_live_version; }
    long long last_remote_protocol_version() const { return m_last_remote_protocol_version; }
    const QDateTime& last_modified() const { return m_last_modified; }
    bool progressive_opening_help_shown() const { return m_progressive_opening_help_shown; }
    bool allow_bulk_result_deletion() const { return m_allow_bulk_result_deletion; }
    void clear_competition_start_callback() { m_competition_start_callback = nullptr; }

    // Course times in force in the protocol: the window's course card first, else the owner's.
    std::optional<double> time_allowed() const { return m_time_allowed_getter(); }
    std::optional<double> ideal_time() const { return m_ideal_time_getter(); }
    std::optional<double> time_limit() const { return m_time_limit_getter(); }
    std::optional<double> jump_off_time_allowed() const { return m_jump_off_time_allowed_getter(); }
    std::optional<double> jump_off_time_limit() const { return m_jump_off_time_limit_getter(); }

    void fit_to_available_screen();
    void show_protocol_help();
    // The rich text of the fill-in help of this window's mode.
    QString protocol_help_text() const;
    void show_row_context_menu(const QPoint& position);
    void set_style_refusal(QTableWidgetItem* item, int refusal_count);
    // How the context menu is run: by default it opens at the point and waits; tests choose.
    using MenuRunner = std::function<QAction*(QMenu& menu, const QPoint& global_position)>;
    void set_context_menu_runner(MenuRunner runner) { m_menu_runner = std::move(runner); }

    // The column model.
    const ProtocolColumns& columns() const { return m_columns; }
    QString header_text() const;
    QStringList headers() const;
    int col(std::string_view key) const override { return m_columns.col(key); }
    bool has_col(std::string_view key) const override { return m_columns.has_col(key); }
    static std::string jump_off_key(std::string_view label) { return protocol::jump_off_key(label); }
    int jump_start_col() const { return m_columns.jump_start_col(); }
    int base_result_start_col() const { return m_columns.base_result_start_col(); }
    int base_result_count() const { return m_columns.base_result_count(); }
    int jump_off_start_col() const { return m_columns.jump_off_start_col(); }
    int secondary_result_count() const { return m_columns.secondary_result_count(); }
    int base_course_separator_col() const override { return m_columns.base_course_separator_col(); }
    bool is_base_jump_column(int col) const { return m_columns.is_base_jump_column(col); }
    bool is_jump_off_column(int col) const { return m_columns.is_jump_off_column(col); }
    bool is_jump_column(int col) const override { return m_columns.is_jump_column(col); }
    bool is_time_column(int col) const override { return m_columns.is_time_column(col); }
    bool is_result_column(int col) const { return m_columns.is_result_column(col); }
    std::optional<std::string> field_for_result_col(int col) const
    {
        return m_columns.field_for_result_col(col);
    }
    // The width every obstacle column gets.
    int obstacle_width() const;

    // Rows.
    void load_riders();
    void focus_first_jump();
    models::RiderPtr current_rider() const;
    double style_jump_off_qualification_percent() const;
    std::optional<int> protocol_display_rank(const models::Rider& rider) const;
    std::optional<int> championship_final_rank_for(const models::Rider& rider) const;
    const nlohmann::json* championship_row_for(const models::Rider& rider) const;
    void enable_championship_jump_off(const nlohmann::json& championship_context,
                                      const std::vector<std::string>& jump_off_labels,
                                      const nlohmann::json& jump_off_course_data);
    void request_second_round_startlist();
    void activate_second_round_startlist(const models::RiderList& riders,
                                         const nlohmann::json& championship_context);
    // The riders of the jump-off, second phase or second round in order (navigation builds it).
    virtual models::RiderList jump_off_navigation_riders() const;
    // Whether the base round counts as complete for the jump-off highlight (the result cells decide).
    virtual bool base_round_complete_for_jump_off_highlight() const;

    // Roster and edits.
    void move_rider_row(int source_row, int target_row) override;
    void renumber_riders();
    void touch();
    void acknowledge_local_publish(long long revision, long long version = 0, long long protocol_version = 0);
    // Selects the cell (clamped into the grid) and focuses the grid; without one, the last active cell.
    void restore_table_focus(int row, int col);
    void restore_table_focus();

    // Undo history.
    HistorySnapshot rider_history_snapshot() const;
    void schedule_history_snapshot();
    void capture_history_snapshot();
    void restore_history_snapshot(const HistorySnapshot& snapshot);
    void update_history_buttons();
    const UndoHistory& undo_history() const { return m_history; }
    bool history_capture_pending() const { return m_history_capture_pending; }

    // Course cards.
    void update_course_data(const nlohmann::json& course_data, const nlohmann::json& jump_off_course_data);
    void protocol_course_data_changed();
    bool has_secondary_course() const;
    bool default_secondary_course_speed();
    QString relevant_course_values(const nlohmann::json& data, bool secondary) const;

    // Cell entry.
    void apply_status_input(const models::RiderPtr& rider, QTableWidgetItem* item, std::string_view status);
    void restore_cell_after_status_input(const models::RiderPtr& rider, QTableWidgetItem* item);
    void replace_item_text(QTableWidgetItem* item, const QString& text);
    bool clear_status_for_item(QTableWidgetItem* item, bool apply_change);
    void handle_jump_item(const models::RiderPtr& rider, QTableWidgetItem* item);
    void handle_identity_item(const models::RiderPtr& rider, QTableWidgetItem* item);
    void handle_result_item(const models::RiderPtr& rider, QTableWidgetItem* item, bool preserve_time_faults);
    bool cell_edit_affects_ranking(const models::Rider& rider, int col) const;
    void delete_protocol_items(const std::vector<QTableWidgetItem*>& items, bool preserve_time_faults);
    int rider_status_result_col() const;
    void apply_rider_status(int row, const models::Rider& rider);
    void apply_jump_off_status(int row, const models::Rider& rider);
    // A status in bold, read-only, in the row's result cell.
    void show_status_marker(int row, int col, const std::string& marker, const std::string& tooltip);
    void clear_status_span(int row, int col);
    // In a championship tie-break judged on style the second-course total holds style points.
    bool jump_off_style_points() const;

    // Results and ranks.
    void apply_protocol_result(const models::RiderPtr& rider, int row, bool update_ranking = true,
                               bool full_refresh = true, bool notify = true, bool refresh_live = true,
                               bool promote_status_change = true);
    void update_ranks();
    void notify_result_changed(bool full_refresh);
    void notify_live_tick();

    // Result cells and row marks.
    void write_result_cells(int row, const models::Rider& rider);
    QString protocol_time_cell_text(const models::Rider& rider, bool secondary) const;
    void refresh_result_cells(int row, const models::Rider& rider);
    bool jump_off_entry_allowed(const models::RiderPtr& rider) const;
    // A row below 0 means every row.
    void sync_jump_off_entry_cells(int row = -1);
    void apply_jump_off_candidate_highlights();
    void apply_result_conflict(int row, const models::Rider& rider);
    std::vector<std::string> progressive_alternative_labels() const;
    static bool progressive_value_entered(const models::CellValue* value);
    void sync_progressive_alternative_cells(int row, const models::Rider& rider);

    // Timing: which row the owner's shared clock times, the clock buttons and the live cells.
    const std::optional<TimingKey>& active_timing_key() const { return m_active_timing_key; }
    void set_active_timing_key(std::optional<TimingKey> key) { m_active_timing_key = std::move(key); }
    const std::optional<std::pair<int, int>>& live_photocell_cell() const { return m_live_time_cell; }
    std::pair<int, int> last_active_cell() const { return m_last_active_cell; }
    bool suppress_timing_activation() const { return m_suppress_timing_activation; }
    // "jump_off" on a second-course obstacle, total or time column, else "base".
    std::string current_timer_scope() const;
    bool activate_selected_rider_for_timing(int row, bool force = false);
    void restore_active_timing_selection();
    void on_protocol_cell_selected(int row, int col, int previous_row, int previous_col);
    void notify_photocell_progress_for_selected_cell(int row, int col);
    bool maybe_confirm_competition_start(int row, int col);
    bool end_competition();
    void start_shared_timer();
    void pause_shared_timer();
    // False when the selected row could not be made the timed rider.
    bool stop_shared_timer(std::optional<double> exact_elapsed = std::nullopt);
    void ring_protocol_bell();
    void reset_protocol_photocell();
    void reset_selected_time_result();
    // True when the cell's text changed.
    bool set_protocol_time_cell(const models::RiderPtr& rider, const QString& text, bool jump_off);
    bool refresh_live_overtime_cells(const models::RiderPtr& rider, double elapsed, bool jump_off_active);
    // Scope "base", "jump_off" or empty for every timing of the row.
    void cancel_time_tracking_for_row(int row, const std::string& scope = {});
    std::string ask_time_limit_exclusion(models::Rider& rider, bool jump_off);
    void remember_active_cell(int row, int col);
    void run_with_table_focus(const std::function<void()>& action);

    // The photocell bar and its stand-by clock.
    bool toggle_protocol_photocell_mode();
    void toggle_protocol_gate(int node_id, bool checked);
    void open_photocell_log();
    bool start_photocell_fallback(bool restart = false, double initial_elapsed = 0.0,
                                  const std::optional<hardware::GateEvent>& start_event = std::nullopt);
    bool stop_photocell_fallback(bool commit_live = true);
    void remember_photocell_fallback_boundary(const std::string& role,
                                              const std::optional<hardware::GateEvent>& event);
    bool accept_two_phase_split_fallback();
    bool capture_photocell_fallback_finish(double elapsed, const std::string& role = {},
                                           const std::optional<hardware::GateEvent>& event = std::nullopt);
    bool photocell_fallback_running() const { return m_fallback.running(); }
    bool handle_inactive_photocell_event(const std::string& role, const hardware::GateEvent& event);
    const PhotocellFallbackClock& photocell_fallback() const { return m_fallback; }
    // How the measurement log is run: modally by default; tests answer it.
    void set_dialog_runner(look::DialogRunner runner) { m_dialog_runner = std::move(runner); }

    // Round navigation: after Enter, between phases, and the end of a style round.
    bool manual_photocell_mode() const;
    bool intermediate_photocell_active() const;
    void set_current_cell_without_timing_activation(int row, int col);
    bool stop_manual_timer_on_entered_time_cell(int row, int col);
    bool transition_to_second_phase(int row, bool hardware_triggered = false,
                                    double second_phase_initial_elapsed = 0.0);
    bool manual_two_phase_control_transition();
    void schedule_style_round_finish(int row);
    void finish_style_round(int row);
    bool ask_style_score(int row);
    std::optional<int> next_jump_off_rider_row(int row) const;

    // Entry and navigation steps the grid asks for; each is completed by the Part that owns it.
    std::string_view grid_mode() const override { return mode(); }
    bool has_jump_off_labels() const override { return !m_jump_off_labels.empty(); }
    void delete_protocol_items(const std::vector<QTableWidgetItem*>& items) override;
    void move_to_next_jump_cell(int row, int col, bool from_enter) override;
    void finish_time_entry(int row, int col, bool from_enter) override;
    void commit_manual_time_result(int row, int col, const QString& text) override;
    bool consume_style_result_enter() override;
    void move_to_next_rider(int row, bool preserve_timer) override;
    // Actions behind the buttons, shortcuts and menu entries; each is built with the Part that owns it.
    void undo_protocol_change();
    void redo_protocol_change();
    void export_printable_html();
    // Collaboration with the other machines of the event through the venue server.
    struct CollaborationContext
    {
        std::string event_id;
        std::string competition_id;
        net::client::SyncConfig config;
    };
    std::optional<CollaborationContext> collaboration_context() const;
    void setup_collaboration();
    // Presence, lock renewal and live read, each skipped while its previous request runs.
    void poll_collaboration();
    void handle_protocol_lock_lost(const std::string& owner_client_id, bool connection_lost = false);
    void apply_remote_live_state(const nlohmann::json& envelope);
    void set_multiuser_status(int count, bool server_online = true);
    // Stops polling, drops later answers and lets a request under way end before it returns.
    void shutdown_collaboration();
    bool protocol_lock_lost() const { return m_protocol_lock_lost; }
    int protocol_lock_failures() const { return m_protocol_lock_failures; }
    const std::string& timer_owner_client_id() const { return m_timer_owner_client_id; }
    // The owner claims the clock for this machine when it starts it.
    void set_timer_owner_client_id(std::string client_id) { m_timer_owner_client_id = std::move(client_id); }
    QTimer* collaboration_timer() const { return m_collaboration_timer; }
    QLabel* multiuser_label() const { return m_multiuser_label; }
    // The large LED wall: final results, championship standings and reload.
    void show_final_results_on_led_wall(bool displayed);
    void update_final_results_display_button(bool displayed);
    void show_championship_results_on_led_wall(bool displayed);
    void update_championship_results_display_button(bool displayed);
    void reload_large_led_wall();
    void restore_led_wall_reload_button();
    // The small scoreboard's running time: the owner decides, the button shows what it answered.
    void set_led_running_time_visible(bool visible);
    void update_led_running_time_button(bool visible);
    // The printed protocol's view of the window, and its course values text of a course record.
    PrintableSnapshot printable_snapshot() const;
    QString printable_course_values(const nlohmann::json& data) const;
    // The preview on a printer set up by the caller; true when printed from it.
    bool show_printable_preview(QPrinter& printer, const PrintableSnapshot& snapshot);
    // Writes the document over path, keeping the old file on failure; false after the warning.
    bool save_printable_html(const QString& path, const QString& html);
    void mark_status(const QString& status, const QString& label);
    void clear_current_rider_result();
    void clear_all_competition_results();
    void add_second_start();
    void add_empty_row();
    void delete_current_row();
    void handle_item_changed(QTableWidgetItem* item);
    // The running time in the timed row and on the photocell bar, at every tick of the owner's clock.
    void refresh_current_rider_time_cell();
    void refresh_protocol_photocell_bar();
    // The status timer's refresh: the gates always; the figures and the time cell only while no clock
    // runs, since a running clock's tick refreshes them.
    void refresh_photocell_status();

    // Named widgets.
    ProtocolTable* table() const { return m_table; }
    AutoFitLabel* header_label() const { return m_header_label; }
    QToolButton* more_button() const { return m_more_button; }
    QMenu* more_menu() const { return m_more_menu; }
    QAction* clear_current_result_action() const { return m_clear_current_result_action; }
    QAction* clear_all_results_action() const { return m_clear_all_results_action; }
    QAction* protocol_help_action() const { return m_protocol_help_action; }
    QPushButton* progressive_help_button() const { return m_progressive_help_button; }
    QPushButton* undo_button() const { return m_undo_button; }
    QPushButton* redo_button() const { return m_redo_button; }
    QShortcut* undo_shortcut() const { return m_undo_shortcut; }
    QShortcut* redo_shortcut() const { return m_redo_shortcut; }
    QShortcut* help_shortcut() const { return m_help_shortcut; }
    QPushButton* print_button() const { return m_print_button; }
    QPushButton* second_round_button() const { return m_second_round_button; }
    QPushButton* el_button() const { return m_el_button; }
    QPushButton* ret_button() const { return m_ret_button; }
    QPushButton* wd_button() const { return m_wd_button; }
    QFrame* photocell_bar() const { return m_photocell_bar; }
    QPushButton* bell_button() const { return m_bell_button; }
    QPushButton* start_button() const { return m_start_button; }
    QPushButton* pause_button() const { return m_pause_button; }
    QPushButton* stop_button() const { return m_stop_button; }
    QPushButton* reset_button() const { return m_reset_button; }
    QPushButton* protocol_photocell_mode() const { return m_protocol_photocell_mode; }
    QPushButton* protocol_settings_button() const { return m_protocol_settings_button; }
    const std::map<int, QToolButton*>& protocol_gate_buttons() const { return m_protocol_gate_buttons; }
    QPushButton* photocell_fallback_start_button() const { return m_photocell_fallback_start_button; }
    QPushButton* photocell_log_button() const { return m_photocell_log_button; }
    QPushButton* photocell_fallback_stop_button() const { return m_photocell_fallback_stop_button; }
    QPushButton* competition_end_button() const { return m_competition_end_button; }
    QTimer* photocell_status_timer() const { return m_photocell_status_timer; }
    // The status refresh's pace: quick while a photocell reports or a clock runs, else a look a second.
    void pace_photocell_status();
    screens::CourseDataWidget* protocol_course_data_widget() const { return m_course_card; }
    screens::CourseDataWidget* protocol_jump_off_course_data_widget() const { return m_jump_off_course_card; }
    QPushButton* final_results_display_button() const { return m_final_results_display_button; }
    QPushButton* led_wall_reload_button() const { return m_led_wall_reload_button; }
    QPushButton* championship_results_display_button() const { return m_championship_results_display_button; }
    QPushButton* led_running_time_button() const { return m_led_running_time_button; }
    QPushButton* course_help_button() const { return m_course_help_button; }
    QTimer* led_wall_reload_reset_timer() const { return m_led_wall_reload_reset_timer; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build_ui();
    void build_header(QHBoxLayout* row);
    void build_photocell_status_bar(QWidget* surface);
    void refresh_photocell_mode();
    void refresh_gate_buttons();
    void refresh_fallback_buttons();
    // The owner's monotonic clock in seconds.
    double monotonic_now() const;
    bool timing_locked() const;
    bool is_owner_current_rider(const models::RiderPtr& rider) const;
    int first_base_obstacle_col() const;
    int first_jump_off_obstacle_col() const;
    void select_first_obstacle_of_current_rider();
    void build_course_data_bar(QHBoxLayout* row);
    void replace_time_getters();
    void refresh_columns();
    void apply_column_widths();
    void clear_all_spans();
    void set_readonly_item(int row, int col, const QString& value);
    void set_editable_item(int row, int col, const QString& value, const models::Rider* rider = nullptr,
                           const screens::RiderCounts* counts = nullptr);
    void set_rank_item(int row, std::optional<int> rank);
    void set_row_rider(int row, const models::RiderPtr& rider);
    void set_cell_text_as_typed(QTableWidgetItem* item, const QString& text);
    QDateTime now() const;
    ProtocolResultContext result_context();
    int row_of(const models::Rider* rider) const;
    void set_cell_flags(QTableWidgetItem* item, Qt::ItemFlags flags);
    void set_cell_tooltip(QTableWidgetItem* item, const QString& tooltip);

    look::Prompter& m_prompter;
    const look::ScreenProvider& m_screens;
    ProtocolOwner* m_owner = nullptr;
    // Collaboration.
    void collaboration_request(const std::string& kind);
    void finish_collaboration_request(const std::string& kind, const std::optional<nlohmann::json>& answer);
    // The live state's poll: asks by the tag of the state last looked at, so an unchanged one comes
    // back without its document.
    void collaboration_live_request(const CollaborationContext& context);
    QTimer* m_collaboration_timer = nullptr;
    QLabel* m_multiuser_label = nullptr;
    std::set<std::string> m_collaboration_pending;
    int m_protocol_lock_failures = 0;
    bool m_protocol_lock_lost = false;
    bool m_collaboration_shut_down = false;
    std::string m_timer_owner_client_id;
    models::RiderList* m_riders = nullptr;
    rules::RuleEngine m_rule_engine;
    bool m_show_category = false;
    std::vector<std::string> m_jump_labels;
    std::vector<std::string> m_jump_off_labels;
    nlohmann::json m_championship_context;
    bool m_championship_jump_off = false;
    ProtocolColumns m_columns;

    std::function<void()> m_result_callback;
    std::function<void()> m_live_result_callback;
    std::function<void()> m_live_tick_callback;
    std::function<void(const models::RiderPtr&, const std::string&, const std::string&)> m_progress_callback;
    std::function<void(const nlohmann::json&, const nlohmann::json&)> m_course_data_changed_callback;
    std::function<bool(bool)> m_final_results_display_callback;
    std::function<bool()> m_led_wall_reload_callback;
    nlohmann::json m_championship_led_settings;
    std::function<bool(bool)> m_championship_led_fixed_callback;
    std::function<bool(int, int)> m_competition_start_callback;
    std::function<bool()> m_competition_end_callback;
    bool m_led_running_time_enabled = false;
    std::function<bool(bool)> m_led_running_time_callback;
    std::function<bool(const nlohmann::json&)> m_championship_led_settings_callback;
    std::function<bool()> m_competition_start_action_callback;
    bool m_allow_bulk_result_deletion = true;
    QString m_class_name;
    QString m_rule_text;
    QString m_event_name;
    QString m_event_location;
    nlohmann::json m_course_data;
    nlohmann::json m_jump_off_course_data;
    TimeGetter m_time_allowed_getter;
    TimeGetter m_ideal_time_getter;
    TimeGetter m_time_limit_getter;
    TimeGetter m_jump_off_time_allowed_getter;
    TimeGetter m_jump_off_time_limit_getter;

    bool m_loading = false;
    std::pair<int, int> m_last_active_cell{0, 0};
    models::RiderPtr m_last_changed_rider;
    QDateTime m_last_modified;
    bool m_time_limit_prompt_active = false;
    long long m_local_edit_revision = 0;
    long long m_acknowledged_local_edit_revision = 0;
    long long m_last_remote_live_version = 0;
    // The tag of the last live state looked at, and the class it was looked at for.
    std::string m_remote_live_tag;
    std::string m_remote_live_tag_class;
    long long m_last_remote_protocol_version = 0;
    UndoHistory m_history;
    bool m_history_restore_active = false;
    bool m_history_capture_pending = false;
    bool m_competition_start_prompt_active = false;
    // The time cell that the owner's clock writes (row, column), when one is live.
    std::optional<std::pair<int, int>> m_live_time_cell;
    // The live cell showed a running round: its final text is the round's edit.
    bool m_live_time_cell_ran = false;
    std::optional<TimingKey> m_active_timing_key;
    bool m_suppress_timing_activation = false;
    PhotocellFallbackClock m_fallback;
    look::DialogRunner m_dialog_runner;
    std::set<int> m_pending_style_completion;
    bool m_style_score_prompt_active = false;
    // Monotonic deadline until which one Enter on the style total is swallowed; 0 for none.
    double m_suppress_style_result_enter_until = 0.0;
    bool m_manual_phase_transition_active = false;
    QString m_federation_portal_name;
    bool m_progressive_opening_help_shown = false;
    MenuRunner m_menu_runner;

    ProtocolTable* m_table = nullptr;
    AutoFitLabel* m_header_label = nullptr;
    QToolButton* m_more_button = nullptr;
    QMenu* m_more_menu = nullptr;
    QAction* m_clear_current_result_action = nullptr;
    QAction* m_clear_all_results_action = nullptr;
    QAction* m_protocol_help_action = nullptr;
    QPushButton* m_progressive_help_button = nullptr;
    QPushButton* m_undo_button = nullptr;
    QPushButton* m_redo_button = nullptr;
    QShortcut* m_undo_shortcut = nullptr;
    QShortcut* m_redo_shortcut = nullptr;
    QShortcut* m_help_shortcut = nullptr;
    QPushButton* m_print_button = nullptr;
    QPushButton* m_second_round_button = nullptr;
    QPushButton* m_el_button = nullptr;
    QPushButton* m_ret_button = nullptr;
    QPushButton* m_wd_button = nullptr;
    QFrame* m_photocell_bar = nullptr;
    QPushButton* m_bell_button = nullptr;
    QPushButton* m_start_button = nullptr;
    QPushButton* m_pause_button = nullptr;
    QPushButton* m_stop_button = nullptr;
    QPushButton* m_reset_button = nullptr;
    QPushButton* m_protocol_photocell_mode = nullptr;
    QPushButton* m_protocol_settings_button = nullptr;
    std::map<int, QToolButton*> m_protocol_gate_buttons;
    // What the bar last showed, so that a status refresh with nothing new neither looks up properties nor
    // formats figures: the lamp of each gate, and the stand-by clock's figures.
    std::map<int, QString> m_protocol_gate_lamps;
    struct FallbackFigures
    {
        bool active = false;
        double start = 0.0;
        double stop = 0.0;
        bool operator==(const FallbackFigures&) const = default;
    };
    std::optional<FallbackFigures> m_fallback_figures_shown;
    // The characters of the longest figure the stand-by buttons were sized for.
    int m_fallback_figure_chars = 0;
    QPushButton* m_photocell_fallback_start_button = nullptr;
    QPushButton* m_photocell_log_button = nullptr;
    QPushButton* m_photocell_fallback_stop_button = nullptr;
    QPushButton* m_competition_end_button = nullptr;
    QTimer* m_photocell_status_timer = nullptr;
    screens::CourseDataWidget* m_course_card = nullptr;
    screens::CourseDataWidget* m_jump_off_course_card = nullptr;
    QPushButton* m_final_results_display_button = nullptr;
    QPushButton* m_led_wall_reload_button = nullptr;
    QPushButton* m_championship_results_display_button = nullptr;
    QPushButton* m_led_running_time_button = nullptr;
    QPushButton* m_course_help_button = nullptr;
    QTimer* m_led_wall_reload_reset_timer = nullptr;
};

} // namespace vyx::gui::protocol
