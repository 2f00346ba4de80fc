/*
 * Sets up the protocol window over one competition and handles its context menu and its roster
 * order. The constructor turns the owner's options into values that later code can use unchecked,
 * builds the column model and the widgets, loads the rows, and then connects the running clock and
 * the collaboration. The rider list belongs to the caller and is edited in place; table row n
 * stands for list entry n, so a change of order has to reach both. Menu choices that fill a cell
 * go in as cell text and take the same path as typing.
 */
#include "gui/protocol/protocol_widget.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <QAction>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/number_text.h"
#include "competition/categories.h"
#include "gui/look/painted_icons.h"
#include "gui/look/prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/protocol/auto_fit_label.h"
#include "gui/protocol/championship_ranks.h"
#include "gui/protocol/protocol_help.h"
#include "gui/protocol/protocol_owner.h"
#include "gui/protocol/protocol_separator_delegate.h"
#include "gui/protocol/protocol_style.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_values.h"
#include "gui/screens/course_data_widget.h"
#include "models/cell_value.h"
#include "models/rule_profile.h"
#include "rules/cell_markers.h"

namespace vyx::gui::protocol
{
namespace
{

constexpr int DEFAULT_WIDTH = 1600;
constexpr int DEFAULT_HEIGHT = 850;

// Calling an empty std::function throws, so a missing getter is replaced by one that returns no
// value. The time accessors can then call their getter without a check.
TimeGetter or_none(TimeGetter getter)
{
    return getter ? std::move(getter) : TimeGetter([] { return std::optional<double>(); });
}

// Progressive courses have 8 or 10 obstacles: the labels' largest leading number decides, else 10.
std::vector<std::string> progressive_labels_from(const std::vector<std::string>& labels)
{
    long long count = 0;
    for (const std::string& label : labels) {
        count = std::max(count, rules::progressive_obstacle_number(label));
    }
    // A largest number of 8 gives the 8-obstacle course; 7, 9, 12 or an empty label list give the
    // one with 10.
    return rules::progressive_jump_labels(count == 8 ? 8 : 10);
}

} // namespace

QRect fit_to_available_screen(const QRect& available)
{
    // On an area of 1366 x 768 this gives 1342 x 744 with 12 px free on each side; on 1920 x 1080
    // the full 1600 x 850, placed 160 px from the left and 115 px from the top. The lower limit of
    // 1 keeps the size positive on a tiny or empty area.
    const int width = std::min(DEFAULT_WIDTH, std::max(1, available.width() - 24));
    const int height = std::min(DEFAULT_HEIGHT, std::max(1, available.height() - 24));
    const int left = available.left() + std::max(0, (available.width() - width) / 2);
    const int top = available.top() + std::max(0, (available.height() - height) / 2);
    return {left, top, width, height};
}

// The rider list and the rule engine must not be null, as both are dereferenced during
// construction. The engine is copied, while the riders, the prompter, the screens and the owner
// are merely referred to and have to outlive the window.
ProtocolWidget::ProtocolWidget(ProtocolWidgetOptions options, look::Prompter& prompter,
                               const look::ScreenProvider& screens)
    : QDialog(options.parent), m_prompter(prompter), m_screens(screens),
      m_owner(options.photocell_controller), m_riders(options.riders), m_rule_engine(*options.rule_engine)
{
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    setMinimumSize(480, 320);

    m_show_category = competition::has_multiple_categories(*m_riders);
    // Depends on the rule engine already being in place, since mode() asks it.
    m_jump_labels = mode() == models::MODE_PROGRESSIVE_SCORE ? progressive_labels_from(options.jump_labels)
                                                             : options.jump_labels;
    m_jump_off_labels = options.jump_off_labels;
    // Anything but a JSON object becomes an empty object, here and for the LED settings and course
    // data below, so that lookups by key find nothing instead of throwing.
    m_championship_context =
        options.championship_context.is_object() ? options.championship_context : nlohmann::json::object();
    m_championship_jump_off = json_flag(m_championship_context, "tie_break_enabled");

    m_result_callback = std::move(options.result_callback);
    m_live_result_callback = std::move(options.live_result_callback);
    m_live_tick_callback = std::move(options.live_tick_callback);
    m_progress_callback = std::move(options.progress_callback);
    m_course_data_changed_callback = std::move(options.course_data_changed_callback);
    m_final_results_display_callback = std::move(options.final_results_display_callback);
    m_led_wall_reload_callback = std::move(options.led_wall_reload_callback);
    m_championship_led_settings = options.championship_led_settings.is_object()
                                      ? options.championship_led_settings
                                      : nlohmann::json::object();
    m_championship_led_fixed_callback = std::move(options.championship_led_fixed_callback);
    m_competition_start_callback = std::move(options.competition_start_callback);
    m_competition_end_callback = std::move(options.competition_end_callback);
    m_led_running_time_enabled = options.led_running_time_enabled;
    m_led_running_time_callback = std::move(options.led_running_time_callback);
    m_championship_led_settings_callback = std::move(options.championship_led_settings_callback);
    m_competition_start_action_callback = std::move(options.competition_start_action_callback);
    m_allow_bulk_result_deletion = options.allow_bulk_result_deletion;
    m_class_name = options.class_name;
    m_rule_text = options.rule_text;
    m_event_name = options.event_name;
    m_event_location = options.event_location;
    m_course_data = options.course_data.is_object() ? options.course_data : nlohmann::json::object();
    m_jump_off_course_data =
        options.jump_off_course_data.is_object() ? options.jump_off_course_data : nlohmann::json::object();
    m_time_allowed_getter = or_none(std::move(options.time_allowed_getter));
    m_ideal_time_getter = or_none(std::move(options.ideal_time_getter));
    m_time_limit_getter = or_none(std::move(options.time_limit_getter));
    // Has to follow the base getters, which serve as the fallback. The fallback is a copy: giving
    // the base getter a new function later does not change the one used for the jump-off.
    m_jump_off_time_allowed_getter = options.jump_off_time_allowed_getter
                                         ? std::move(options.jump_off_time_allowed_getter)
                                         : m_time_allowed_getter;
    m_jump_off_time_limit_getter = options.jump_off_time_limit_getter
                                       ? std::move(options.jump_off_time_limit_getter)
                                       : m_time_limit_getter;

    m_federation_portal_name = options.federation_portal_name;
    m_last_modified = now();
    // The edit counters continue from the owner's state, so a reopened window does not start again
    // at 0. Without an owner they stay at 0.
    if (m_owner != nullptr) {
        m_local_edit_revision = m_owner->protocol_state().protocol_edit_revision;
        m_acknowledged_local_edit_revision = m_owner->protocol_state().protocol_edit_ack_revision;
    }
    // By default exec blocks until the menu closes and returns the chosen action, or null when it
    // was dismissed.
    m_menu_runner = [](QMenu& menu, const QPoint& global) { return menu.exec(global); };

    setWindowTitle(QStringLiteral("Jegyzőkönyv írás"));
    resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
    // The order from here on matters: the rows need both the column model and the table, the first
    // history snapshot should hold the loaded rows, and the status timer has to exist before it is
    // started.
    refresh_columns();
    build_ui();
    fit_to_available_screen();
    load_riders();
    capture_history_snapshot();
    m_photocell_status_timer->start();
    refresh_protocol_photocell_bar();
    if (m_owner != nullptr) {
        // Direct slots run in the order they were connected, so at each tick the time cell is
        // refreshed before the bar. With this window as the receiver, Qt drops both connections
        // when it is destroyed.
        connect(&m_owner->live_timer(), &timer::LiveTimer::time_changed, this,
                &ProtocolWidget::refresh_current_rider_time_cell);
        connect(&m_owner->live_timer(), &timer::LiveTimer::time_changed, this,
                &ProtocolWidget::refresh_protocol_photocell_bar);
    }
    setup_collaboration();
}

ProtocolWidget::~ProtocolWidget()
{
    // Skipped when collaboration was never set up or has already been shut down. It runs here,
    // while the members that a pending request may use are still alive.
    if (m_collaboration_timer != nullptr && !m_collaboration_shut_down) {
        shutdown_collaboration();
    }
}

bool ProtocolWidget::is_two_phase() const
{
    return mode() == models::MODE_TWO_PHASE || mode() == models::MODE_TWO_PHASE_CONTINUOUS;
}

bool ProtocolWidget::trailing_is_rank() const
{
    return mode() != models::MODE_IDEAL_TIME;
}

void ProtocolWidget::set_show_category(bool show)
{
    // Showing or hiding the category shifts the columns after it, so column numbers read earlier
    // may no longer hold. The table's cells are not touched here.
    m_show_category = show;
    refresh_columns();
}

// The model is built from copies of these values, so it has to be rebuilt after a change to the
// labels, the category column or the championship context. A missing tie-break kind is passed as
// empty text.
void ProtocolWidget::refresh_columns()
{
    m_columns = ProtocolColumns({std::string(mode()), m_show_category, m_jump_labels, m_jump_off_labels,
                                 m_championship_jump_off,
                                 json_text(m_championship_context, "tie_break_kind").toStdString()});
}

// ---- context menu ----

void ProtocolWidget::set_cell_text_as_typed(QTableWidgetItem* item, const QString& text)
{
    // The grid's change handling takes it exactly like typing.
    item->setText(text);
}

void ProtocolWidget::set_style_refusal(QTableWidgetItem* item, int refusal_count)
{
    // A cell without an item, or a count below 1, leaves the grid unchanged.
    if (item == nullptr || refusal_count < 1) {
        return;
    }
    // Row and column are read before the text is set, so the item itself is not needed once the
    // change has been handled.
    const int row = item->row();
    const int col = item->column();
    // Four faults per refusal and one x for each: 1 gives "4x", 2 gives "8xx".
    set_cell_text_as_typed(item,
                           QString::number(4 * refusal_count) + QString(refusal_count, QLatin1Char('x')));
    m_table->setCurrentCell(row, col);
}

void ProtocolWidget::show_row_context_menu(const QPoint& position)
{
    const QModelIndex index = m_table->indexAt(position);
    if (!index.isValid()) {
        return;
    }
    const int row = index.row();
    const int col = index.column();
    // The clicked cell becomes the current one, because the rider and row actions below take no
    // row and work on the current selection.
    m_table->setCurrentCell(row, col);

    QMenu menu(this);
    // Entries that are not offered for this mode and column stay null, which the comparisons after
    // the menu rely on.
    QAction* refusal_one = nullptr;
    QAction* refusal_two = nullptr;
    QAction* table_c_refusal = nullptr;
    QAction* table_c_refusal_knock = nullptr;
    const bool style = mode() == models::MODE_STYLE_COMPETITION || mode() == models::MODE_STYLE_JUMP_OFF;
    // In the style modes the refusal entries are offered on base obstacles and not on those of the
    // jump-off.
    if (style && is_jump_column(col) && !is_jump_off_column(col)) {
        refusal_one = menu.addAction(QStringLiteral("1× megállás (4x)"));
        refusal_two = menu.addAction(QStringLiteral("2× megállás (8xx)"));
        menu.addSeparator();
    } else if (mode() == models::MODE_TABLE_C && is_base_jump_column(col)) {
        table_c_refusal = menu.addAction(QStringLiteral("1× megállás, verés nélkül (x)"));
        table_c_refusal_knock = menu.addAction(QStringLiteral("1× megállás veréssel (4x, +6 mp)"));
        menu.addSeparator();
    }
    QAction* clear_rider = menu.addAction(QStringLiteral("Lovas eredményének törlése"));
    QAction* clear_all = menu.addAction(QStringLiteral("Versenyszám összes eredményének törlése"));
    clear_all->setEnabled(m_allow_bulk_result_deletion);
    menu.addSeparator();
    QAction* second_start = menu.addAction(QStringLiteral("2. Start hozzáadása a lista végére"));
    QAction* add_row = menu.addAction(QStringLiteral("Sor hozzáadása ez után"));
    QAction* delete_row = menu.addAction(QStringLiteral("Sor törlése"));

    QAction* chosen = m_menu_runner(menu, m_table->viewport()->mapToGlobal(position));
    // This return has to come before the comparisons: a dismissed menu gives null, which would
    // equal the entries that were not added and write a refusal into the cell.
    if (chosen == nullptr) {
        return;
    }
    // Fetched after the menu has closed, since events are processed while it is open and an item
    // pointer taken earlier might be stale.
    QTableWidgetItem* cell = m_table->item(row, col);
    if (chosen == refusal_one || chosen == refusal_two) {
        set_style_refusal(cell, chosen == refusal_one ? 1 : 2);
    } else if ((chosen == table_c_refusal || chosen == table_c_refusal_knock) && cell != nullptr) {
        set_cell_text_as_typed(cell, chosen == table_c_refusal ? QStringLiteral("x") : QStringLiteral("4x"));
    } else if (chosen == clear_rider) {
        clear_current_rider_result();
    } else if (chosen == clear_all) {
        clear_all_competition_results();
    } else if (chosen == second_start) {
        add_second_start();
    } else if (chosen == add_row) {
        add_empty_row();
    } else if (chosen == delete_row) {
        delete_current_row();
    }
}

// ---- roster ----

void ProtocolWidget::move_rider_row(int source_row, int target_row)
{
    // Indexes outside the list, and a move onto itself, are ignored without a reload or a
    // callback.
    const int count = static_cast<int>(m_riders->size());
    if (source_row < 0 || source_row >= count || target_row < 0 || target_row >= count ||
        source_row == target_row) {
        return;
    }
    // The pointer is copied out first, as erase destroys the list's own element. The target counts
    // in the shortened list: moving A from 0 to 2 in A, B, C, D leaves B, C, D and then gives B,
    // C, A, D. Even the last valid target is then at most the end, where insert is allowed.
    models::RiderPtr rider = (*m_riders)[static_cast<std::size_t>(source_row)];
    m_riders->erase(m_riders->begin() + source_row);
    m_riders->insert(m_riders->begin() + target_row, std::move(rider));
    // The grid is filled from the new order before the selection and the numbers are written, so
    // that both land on the moved rows. The callback comes last and sees the finished order.
    load_riders();
    m_table->setCurrentCell(target_row, 0);
    renumber_riders();
    touch();
    if (m_result_callback) {
        m_result_callback();
    }
}

void ProtocolWidget::renumber_riders()
{
    // setText emits the table's change signal just as typing does; the flag marks these writes as
    // loading. It is set to false at the end whatever it was before, so a caller with a longer
    // loading phase has to raise it again.
    m_loading = true;
    for (int row = 0; row < static_cast<int>(m_riders->size()); ++row) {
        const models::RiderPtr& rider = (*m_riders)[static_cast<std::size_t>(row)];
        // Start numbers follow the position from 1, and any separate order text is dropped so that
        // it cannot contradict the new number.
        rider->order = row + 1;
        rider->order_text.clear();
        if (QTableWidgetItem* item = m_table->item(row, col("order")); item != nullptr) {
            item->setText(QString::number(rider->order));
        }
        set_row_rider(row, rider);
    }
    m_loading = false;
}

// ---- steps completed by cell entry and navigation ----

void ProtocolWidget::delete_protocol_items(const std::vector<QTableWidgetItem*>& items)
{
    delete_protocol_items(items, false);
}

} // namespace vyx::gui::protocol
