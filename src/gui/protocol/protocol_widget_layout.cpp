// The window's layout: header, photocell bar, course data bar and grid, with the look's style sheet.
#include "gui/protocol/protocol_widget.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/look/prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/protocol/auto_fit_label.h"
#include "gui/protocol/led_wall_icons.h"
#include "gui/protocol/protocol_help.h"
#include "gui/protocol/protocol_separator_delegate.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_values.h"
#include "gui/screens/course_data_widget.h"
#include "models/rule_profile.h"

namespace vyx::gui::protocol
{
namespace
{

// The selectors match the object names given with setObjectName below, so renaming a widget there
// loses its style without any error. The print button's rules repeat the header panel's id for a
// reason: the general header button rule counts one id and two types and would beat a rule with
// the button's id alone, while two ids win.
const char* const STYLE_SHEET = R"(
QFrame#ProtocolTopSurface {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #062b46, stop:0.55 #083b5b, stop:1 #0a496b);
    border: 1px solid #168fbd; border-radius: 14px;
}
QFrame#ProtocolHeaderPanel { background: #03101e; border: 1px solid #176b91; border-radius: 12px; }
QFrame#ProtocolHeaderPanel QPushButton, QFrame#ProtocolHeaderPanel QToolButton {
    background: transparent; color: #dff5ff; border: 1px solid #286987; border-radius: 7px;
    min-height: 30px; padding: 2px 10px; font-weight: 650;
}
QFrame#ProtocolHeaderPanel QPushButton:hover, QFrame#ProtocolHeaderPanel QToolButton:hover {
    background: #0c4a6b; border-color: #38bdf8;
}
QFrame#ProtocolHeaderPanel QPushButton:disabled, QFrame#ProtocolHeaderPanel QToolButton:disabled {
    color: #58768a; border-color: #1d4055;
}
QLabel#ProtocolHeaderLabel { color: #f7fbff; background: transparent; border: none; }
QToolButton#ProtocolMoreButton { font-weight: 700; padding: 5px 9px; }
QToolButton#ProtocolMoreButton::menu-indicator { image: none; width: 0px; }
QFrame#ProtocolHeaderPanel QPushButton#ProtocolPrintButton {
    background: #087ead; color: white; font-weight: 700; border: 1px solid #38bdf8; border-radius: 7px;
    padding: 3px 13px;
}
QFrame#ProtocolHeaderPanel QPushButton#ProtocolPrintButton:hover { background: #0b9ccc; }
QFrame#ProtocolCourseDataBar { background: #03101e; border: 1px solid #176b91; border-radius: 9px; }
QFrame#ProtocolCourseDataBar QGroupBox#CourseDataCard { background: transparent; border: none; }
QFrame#ProtocolCourseDataBar QLabel[role="courseTitle"] { color: #8edcff; font-weight: 800; }
QFrame#ProtocolCourseDataBar QLabel[role="courseLabel"] { color: #9ac9e3; font-weight: 650; }
QFrame#ProtocolCourseDataBar QLineEdit[role="courseField"] {
    background: #09253d; color: #f7fbff; border: 1px solid #286987; border-radius: 4px; padding: 1px 3px;
    selection-background-color: #087ead;
}
QFrame#ProtocolCourseDataBar QLineEdit[role="courseField"]:focus { border-color: #38bdf8; }
QFrame#ProtocolCourseDataBar QLineEdit[role="courseField"]:read-only { color: #9ac9e3; background: #061d31; }
QPushButton#ProtocolFinalResultsButton, QPushButton#ProtocolChampionshipButton {
    border: 1px solid #286987; border-radius: 6px; background: #09253d;
}
QPushButton#ProtocolFinalResultsButton:hover, QPushButton#ProtocolChampionshipButton:hover,
QPushButton#ProtocolWallReloadButton:hover, QPushButton#ProtocolCourseHelpButton:hover {
    background: #0c4a6b; border-color: #38bdf8;
}
QPushButton#ProtocolFinalResultsButton:checked, QPushButton#ProtocolChampionshipButton:checked {
    background: #14506c; border: 2px solid #ffd966;
}
QPushButton#ProtocolWallReloadButton {
    font-size: 22px; font-weight: 800; color: #8edcff; border: 1px solid #286987; border-radius: 6px;
    background: #09253d; padding-bottom: 2px;
}
QPushButton#ProtocolWallReloadButton:disabled { color: #52778b; border-color: #24485c; }
QPushButton#ProtocolRunningTimeButton {
    color: #8edcff; font-weight: 700; border: 1px solid #286987; border-radius: 6px; background: #09253d;
    padding: 0px 9px;
}
QPushButton#ProtocolRunningTimeButton:hover { background: #0c4a6b; border-color: #38bdf8; }
QPushButton#ProtocolRunningTimeButton:checked { color: #f7fbff; background: #14506c; border: 2px solid #ffd966; }
QPushButton#ProtocolCourseHelpButton {
    font-size: 15px; font-weight: 800; color: #8edcff; border: 1px solid #286987; border-radius: 6px;
    background: #09253d;
}
QPushButton#ProtocolFinalResultsButton:focus, QPushButton#ProtocolChampionshipButton:focus,
QPushButton#ProtocolWallReloadButton:focus, QPushButton#ProtocolCourseHelpButton:focus,
QPushButton#ProtocolRunningTimeButton:focus { border: 2px solid #38bdf8; }
)";

} // namespace

// ---- layout ----

void ProtocolWidget::build_ui()
{
    // Set on the window itself, so the sheet also reaches the children that are created after this
    // call.
    setStyleSheet(QString::fromUtf8(STYLE_SHEET));
    auto* outer = new QVBoxLayout(this);

    // The three bars share this frame, while the grid goes straight into the outer layout, so the
    // grid alone can take up spare height.
    auto* surface = new QFrame(this);
    surface->setObjectName(QStringLiteral("ProtocolTopSurface"));
    auto* surface_layout = new QVBoxLayout(surface);
    surface_layout->setContentsMargins(8, 8, 8, 8);
    surface_layout->setSpacing(6);

    auto* header_panel = new QFrame(surface);
    header_panel->setObjectName(QStringLiteral("ProtocolHeaderPanel"));
    auto* header_row = new QHBoxLayout(header_panel);
    header_row->setContentsMargins(12, 5, 8, 5);
    header_row->setSpacing(7);
    build_header(header_row);
    surface_layout->addWidget(header_panel);

    // The order of calls on the surface is the order on the screen, so this one has to stay
    // between adding the header and adding the course bar.
    build_photocell_status_bar(surface);

    auto* course_bar = new QFrame(surface);
    course_bar->setObjectName(QStringLiteral("ProtocolCourseDataBar"));
    auto* course_row = new QHBoxLayout(course_bar);
    course_row->setContentsMargins(9, 4, 9, 4);
    course_row->setSpacing(6);
    // Both bars are built before m_table is created, so code reached from their builders must not
    // count on the grid.
    build_course_data_bar(course_row);
    surface_layout->addWidget(course_bar);
    outer->addWidget(surface);

    m_table = new ProtocolTable(*this, this);
    // setItemDelegate does not take ownership; the table is passed as parent so that the delegate
    // is deleted together with it.
    m_table->setItemDelegate(new ProtocolSeparatorDelegate(m_table, *this));
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->setVisible(false);
    // Cells must stay in their rows, because the class uses a row number directly as the index
    // into m_riders. A cell dragged from row 2 to row 5 would show one rider's result beside
    // another rider, with m_riders unchanged.
    m_table->setDragEnabled(false);
    m_table->setAcceptDrops(false);
    m_table->setDragDropMode(QAbstractItemView::NoDragDrop);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Without this policy a right click does not emit customContextMenuRequested, and the row menu
    // connected below would never open.
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // With stretching off the last column keeps its own width; when the columns are wider than the
    // window, the grid scrolls sideways pixel by pixel.
    m_table->horizontalHeader()->setStretchLastSection(false);
    connect(m_table, &QWidget::customContextMenuRequested, this, &ProtocolWidget::show_row_context_menu);
    // itemChanged fires for text set by code as well as for typed text. commit_manual_time_result
    // relies on this: it only calls setText and leaves the rest to this handler.
    connect(m_table, &QTableWidget::itemChanged, this, &ProtocolWidget::handle_item_changed);
    // This signal also follows moves made by code, and the navigation methods raise
    // m_suppress_timing_activation around their own moves.
    connect(m_table, &QTableWidget::currentCellChanged, this, &ProtocolWidget::on_protocol_cell_selected);
    // cellClicked comes from the mouse only, so reaching a cell with Enter or the arrow keys does
    // not lead to this check.
    connect(m_table, &QTableWidget::cellClicked, this,
            [this](int row, int col) { maybe_confirm_competition_start(row, col); });
    // The stretch of 1 against the surface's 0 gives the grid the height that is left when the
    // window grows.
    outer->addWidget(m_table, 1);

    m_undo_shortcut = new QShortcut(QKeySequence::Undo, this);
    // Redo is fixed to Ctrl+Y, as its button's tooltip says, instead of following the platform's
    // standard redo key as undo does.
    m_redo_shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y), this);
    m_help_shortcut = new QShortcut(QKeySequence(Qt::Key_F1), this);
    for (QShortcut* shortcut : {m_undo_shortcut, m_redo_shortcut, m_help_shortcut}) {
        // The shortcuts fire while the focus is on this window or one of its child widgets. The
        // default context would cover the whole window the widget belongs to, whichever part has
        // the focus.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    }
    connect(m_help_shortcut, &QShortcut::activated, this, &ProtocolWidget::show_protocol_help);
    connect(m_undo_shortcut, &QShortcut::activated, this, &ProtocolWidget::undo_protocol_change);
    connect(m_redo_shortcut, &QShortcut::activated, this, &ProtocolWidget::redo_protocol_change);
}

// Fills the header from left to right in the order of the addWidget calls. The mode and
// m_allow_bulk_result_deletion are read once here, so both must be set before the window is built;
// a later change does not show in these controls by itself.
void ProtocolWidget::build_header(QHBoxLayout* row)
{
    m_header_label = new AutoFitLabel(header_text(), 18, 11, this);
    m_header_label->setObjectName(QStringLiteral("ProtocolHeaderLabel"));
    // Ignored width together with a minimum of 0 stops a long title from widening the window. The
    // label takes what the buttons leave, through its stretch of 1, whatever the length of its
    // text.
    m_header_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_header_label->setMinimumWidth(0);
    row->addWidget(m_header_label, 1);

    m_more_button = new QToolButton(this);
    m_more_button->setObjectName(QStringLiteral("ProtocolMoreButton"));
    // The text carries its own arrow, which is why the style sheet removes Qt's menu indicator;
    // otherwise two arrows would stand side by side.
    m_more_button->setText(QStringLiteral("☰  ▾"));
    m_more_button->setFixedWidth(56);
    // A press opens the menu at once, so the button needs no clicked handler of its own.
    m_more_button->setPopupMode(QToolButton::InstantPopup);
    m_more_button->setToolTip(QStringLiteral("További eredménykezelési műveletek"));
    m_more_button->setAccessibleName(QStringLiteral("További műveletek"));
    // QToolButton::setMenu does not take ownership, so the button is made the menu's parent here
    // and deletes it.
    m_more_menu = new QMenu(m_more_button);
    m_clear_current_result_action =
        m_more_menu->addAction(QStringLiteral("⌫  Adott sor eredményének törlése"));
    m_clear_all_results_action =
        m_more_menu->addAction(QStringLiteral("🗑  Versenyszám összes eredményének törlése"));
    // When bulk deletion is not allowed the entry stays in the menu but is greyed out and cannot
    // be triggered.
    m_clear_all_results_action->setEnabled(m_allow_bulk_result_deletion);
    m_more_menu->addSeparator();
    m_protocol_help_action = m_more_menu->addAction(QStringLiteral("❔  Kitöltési súgó  (F1)"));
    connect(m_protocol_help_action, &QAction::triggered, this, &ProtocolWidget::show_protocol_help);
    connect(m_clear_current_result_action, &QAction::triggered, this,
            &ProtocolWidget::clear_current_rider_result);
    connect(m_clear_all_results_action, &QAction::triggered, this,
            &ProtocolWidget::clear_all_competition_results);
    m_more_button->setMenu(m_more_menu);
    row->addWidget(m_more_button);

    m_progressive_help_button = new QPushButton(QStringLiteral("?"), this);
    m_progressive_help_button->setFixedSize(26, 26);
    m_progressive_help_button->setToolTip(QStringLiteral("Fokozatos nehézségű elbírálás szabályai"));
    // The button is created in every mode and only hidden outside the progressive one, so the
    // pointer can be used without asking for the mode.
    m_progressive_help_button->setVisible(mode() == models::MODE_PROGRESSIVE_SCORE);
    connect(m_progressive_help_button, &QPushButton::clicked, this, &ProtocolWidget::show_protocol_help);
    row->addWidget(m_progressive_help_button);

    m_undo_button = new QPushButton(QStringLiteral("↶  VISSZA"), this);
    m_undo_button->setToolTip(QStringLiteral("Előző módosítás visszavonása (Ctrl+Z)"));
    m_redo_button = new QPushButton(QStringLiteral("↷  ELŐRE"), this);
    m_redo_button->setToolTip(QStringLiteral("Visszavont módosítás megismétlése (Ctrl+Y)"));
    connect(m_undo_button, &QPushButton::clicked, this, &ProtocolWidget::undo_protocol_change);
    connect(m_redo_button, &QPushButton::clicked, this, &ProtocolWidget::redo_protocol_change);
    row->addWidget(m_undo_button);
    row->addWidget(m_redo_button);

    m_print_button = new QPushButton(QStringLiteral("🖨  NYOMTATÁS"), this);
    m_print_button->setObjectName(QStringLiteral("ProtocolPrintButton"));
    m_print_button->setToolTip(QStringLiteral("Nyomtatható jegyzőkönyv és nyomtatási kép"));
    // Push buttons in a QDialog are auto-default unless told otherwise, so an Enter that reaches
    // the dialog could press one of them. Here Enter moves the judge through the grid, and a stray
    // print must not result from it.
    m_print_button->setAutoDefault(false);
    m_print_button->setDefault(false);
    connect(m_print_button, &QPushButton::clicked, this,
            [this] { run_with_table_focus([this] { export_printable_html(); }); });
    row->addWidget(m_print_button);

    m_second_round_button = new QPushButton(QStringLiteral("2. FORDULÓ STARTLISTA"), this);
    m_second_round_button->setToolTip(
        QStringLiteral("Fordított bajnoki sorrendű startlista készítése az első forduló indulóiból"));
    // A start list for round two makes sense only in the two-round mode; in the others the button
    // takes no room, since a layout skips hidden widgets.
    m_second_round_button->setVisible(mode() == models::MODE_TWO_ROUND);
    connect(m_second_round_button, &QPushButton::clicked, this,
            &ProtocolWidget::request_second_round_startlist);
    row->addWidget(m_second_round_button);

    // The print button is left out because its auto-default was already switched off above. A new
    // header button has to be added here, or Enter may press it.
    for (QPushButton* button :
         {m_progressive_help_button, m_undo_button, m_redo_button, m_second_round_button}) {
        button->setAutoDefault(false);
    }
}

// The order of the steps matters: the cards are created, then filled, then connected, and only at
// the end are they put in front of the time getters. Connecting earlier would report the initial
// fill as an edit, and wrapping the getters earlier would capture cards that do not exist yet.
void ProtocolWidget::build_course_data_bar(QHBoxLayout* row)
{
    m_course_card = new screens::CourseDataWidget(QStringLiteral("⌁  Pálya adatok"), this);
    m_course_card->set_rule_profile(m_rule_engine.rule_profile());
    // The title for phase two is the default, and the jump-off and two-round modes replace it.
    // MODE_TWO_ROUND, for instance, fails the first test, passes the second and gets the title for
    // round two.
    QString secondary_title = QStringLiteral("⌁  2. fázis pálya adatai");
    if (mode() == models::MODE_FAULTS_TIME_JUMP_OFF || mode() == models::MODE_STYLE_JUMP_OFF) {
        secondary_title = QStringLiteral("⌁  Összevetés pálya adatai");
    } else if (mode() == models::MODE_TWO_ROUND) {
        secondary_title = QStringLiteral("⌁  2. forduló pálya adatai");
    }
    // This card is created even when the competition has no second part, because the loops below
    // and the jump-off getters use it without a null check. Only its visibility depends on the
    // mode.
    m_jump_off_course_card = new screens::CourseDataWidget(secondary_title, this);
    // A championship jump-off shows the second card whatever the mode; otherwise the mode must
    // have a jump-off, a second phase or a second round.
    const bool secondary = m_championship_jump_off || mode() == models::MODE_FAULTS_TIME_JUMP_OFF ||
                           mode() == models::MODE_STYLE_JUMP_OFF || is_two_phase() ||
                           mode() == models::MODE_TWO_ROUND;
    m_jump_off_course_card->setVisible(secondary);
    row->addWidget(m_course_card);
    row->addWidget(m_jump_off_course_card);
    // The stretch keeps the cards on the left and pushes the buttons that follow to the right
    // edge.
    row->addStretch(1);

    // The small scoreboard's switch sits left of the large wall's buttons; without an owner that
    // can save it there is nothing to switch.
    m_led_running_time_button = new QPushButton(QStringLiteral("Futó pályaidő"), this);
    m_led_running_time_button->setObjectName(QStringLiteral("ProtocolRunningTimeButton"));
    m_led_running_time_button->setCheckable(true);
    m_led_running_time_button->setFixedHeight(28);
    m_led_running_time_button->setToolTip(
        QStringLiteral("Kikapcsolva futás közben a lovas neve vagy az induló sorszáma marad a kijelzőn."));
    m_led_running_time_button->setChecked(m_led_running_time_enabled);
    m_led_running_time_button->setVisible(static_cast<bool>(m_led_running_time_callback));
    // clicked passes the state after the flip and, unlike toggled, is not emitted by setChecked.
    // The update methods can therefore correct the button without calling the handler again.
    connect(m_led_running_time_button, &QPushButton::clicked, this,
            &ProtocolWidget::set_led_running_time_visible);

    m_final_results_display_button = new QPushButton(this);
    m_final_results_display_button->setObjectName(QStringLiteral("ProtocolFinalResultsButton"));
    m_final_results_display_button->setCheckable(true);
    m_final_results_display_button->setFixedSize(34, 28);
    m_final_results_display_button->setIcon(QIcon(led_wall_screen_icon(23)));
    m_final_results_display_button->setIconSize(QSize(23, 23));
    m_final_results_display_button->setAccessibleName(
        QStringLiteral("Végeredmény kijelzése a nagy LED-falon"));
    m_final_results_display_button->setToolTip(
        QStringLiteral("Az aktuális végeredmény megjelenítése a nagy LED-falon"));

    m_led_wall_reload_button = new QPushButton(QStringLiteral("↻"), this);
    m_led_wall_reload_button->setObjectName(QStringLiteral("ProtocolWallReloadButton"));
    m_led_wall_reload_button->setFixedSize(32, 28);
    m_led_wall_reload_button->setAccessibleName(QStringLiteral("Nagy LED-fal frissítése"));
    m_led_wall_reload_button->setToolTip(QStringLiteral("A nagy LED-fal böngészőjének újratöltése"));
    m_led_wall_reload_reset_timer = new QTimer(this);
    // reload_large_led_wall starts this timer and its timeout enables the reload button again.
    // Single shot means one restore for each start.
    m_led_wall_reload_reset_timer->setSingleShot(true);
    m_led_wall_reload_reset_timer->setInterval(3500);

    m_championship_results_display_button = new QPushButton(this);
    m_championship_results_display_button->setObjectName(QStringLiteral("ProtocolChampionshipButton"));
    m_championship_results_display_button->setCheckable(true);
    m_championship_results_display_button->setFixedSize(32, 26);
    m_championship_results_display_button->setIcon(QIcon(championship_led_wall_icon(22)));
    m_championship_results_display_button->setIconSize(QSize(22, 22));
    m_championship_results_display_button->setToolTip(
        QStringLiteral("A bajnoki eredmény megjelenítése a nagy LED-falon"));
    m_championship_results_display_button->setAccessibleName(
        QStringLiteral("Bajnoki eredmény kijelzése a nagy LED-falon"));
    // The button appears only if the settings held the flag when the bar was built; it is not read
    // again here.
    m_championship_results_display_button->setVisible(json_flag(m_championship_led_settings, "available"));
    connect(m_final_results_display_button, &QPushButton::clicked, this,
            &ProtocolWidget::show_final_results_on_led_wall);
    connect(m_led_wall_reload_button, &QPushButton::clicked, this, &ProtocolWidget::reload_large_led_wall);
    connect(m_led_wall_reload_reset_timer, &QTimer::timeout, this,
            &ProtocolWidget::restore_led_wall_reload_button);
    connect(m_championship_results_display_button, &QPushButton::clicked, this,
            &ProtocolWidget::show_championship_results_on_led_wall);

    m_course_help_button = new QPushButton(QStringLiteral("?"), this);
    m_course_help_button->setObjectName(QStringLiteral("ProtocolCourseHelpButton"));
    m_course_help_button->setFixedSize(26, 26);
    m_course_help_button->setToolTip(QStringLiteral("Kitöltési útmutató és gyorsbillentyűk (F1)"));
    m_course_help_button->setAccessibleName(QStringLiteral("Kitöltési súgó"));
    connect(m_course_help_button, &QPushButton::clicked, this, &ProtocolWidget::show_protocol_help);

    // The list also fixes the order on the screen, from the running time switch on the left to the
    // help button at the right edge.
    for (QPushButton* button :
         {m_led_running_time_button, m_final_results_display_button, m_led_wall_reload_button,
          m_championship_results_display_button, m_course_help_button}) {
        button->setAutoDefault(false);
        row->addWidget(button);
    }

    for (screens::CourseDataWidget* card : {m_course_card, m_jump_off_course_card}) {
        // findChildren searches all levels below the card, so fields inside nested boxes are
        // reached too. It finds only what exists now; a field added to a card later would miss
        // both properties.
        for (QLineEdit* edit : card->findChildren<QLineEdit*>()) {
            // The properties are set by name, so a misspelt name still compiles and merely has no
            // effect on the field.
            edit->setProperty("unitColor", QStringLiteral("#82b6d3"));
            // A narrow gap to caption and unit, so that the placeholders ("pl. 450") fit the fields.
            edit->setProperty("textGap", 2);
        }
    }
    // Both cards get their stored values before data_changed is connected, so opening the window
    // does not count as a change of the course data.
    update_course_data(m_course_data, m_jump_off_course_data);
    for (screens::CourseDataWidget* card : {m_course_card, m_jump_off_course_card}) {
        connect(card, &screens::CourseDataWidget::data_changed, this,
                &ProtocolWidget::protocol_course_data_changed);
    }
    replace_time_getters();
}

// Puts the course cards in front of the getters supplied from outside. It is meant to run once,
// after both cards exist: a second run would take the wrappers for the external getters and add
// another layer around them.
void ProtocolWidget::replace_time_getters()
{
    // The old getters are copied before the members are overwritten. A wrapper that called the
    // member instead of its copy would call itself without end.
    const TimeGetter external_allowed = m_time_allowed_getter;
    const TimeGetter external_ideal = m_ideal_time_getter;
    const TimeGetter external_limit = m_time_limit_getter;
    const TimeGetter external_jump_off_allowed = m_jump_off_time_allowed_getter;
    const TimeGetter external_jump_off_limit = m_jump_off_time_limit_getter;
    // Builds a getter that asks the card at each call, so an edited field counts at once. With 72
    // on the card and 68 outside it returns 72; with an empty card it returns 68. The card pointer
    // stays valid as long as the window, which is the card's parent.
    const auto card_first = [](screens::CourseDataWidget* card,
                               std::optional<double> (screens::CourseDataWidget::*read)() const,
                               TimeGetter external) {
        return [card, read, external] {
            const std::optional<double> value = (card->*read)();
            // The test is for a value, not for a non-zero one, so a 0 reported by the card is
            // returned and does not fall through to the external getter.
            return value.has_value() ? value : external();
        };
    };
    m_time_allowed_getter =
        card_first(m_course_card, &screens::CourseDataWidget::get_time_allowed, external_allowed);
    m_ideal_time_getter =
        card_first(m_course_card, &screens::CourseDataWidget::get_ideal_time, external_ideal);
    m_time_limit_getter =
        card_first(m_course_card, &screens::CourseDataWidget::get_time_limit, external_limit);
    // The second card serves only the jump-off's allowed time and limit; the ideal time is read
    // from the first card alone.
    m_jump_off_time_allowed_getter = card_first(
        m_jump_off_course_card, &screens::CourseDataWidget::get_time_allowed, external_jump_off_allowed);
    m_jump_off_time_limit_getter = card_first(
        m_jump_off_course_card, &screens::CourseDataWidget::get_time_limit, external_jump_off_limit);
}

// Picks the screen that holds the centre of the owner's window, or the primary one when there is
// no owner. With two screens 1920 wide side by side and an owner reaching from x 1800 to 2400, the
// centre is about 2100, so the second screen is chosen. Without any screen the geometry stays as
// it is.
void ProtocolWidget::fit_to_available_screen()
{
    const QList<look::ScreenInfo> screens = m_screens.screens();
    if (screens.isEmpty()) {
        return;
    }
    // The first screen is the fallback when the centre lies on none of them, as with a window
    // dragged partly off the desktop, or when none is marked primary.
    look::ScreenInfo chosen = screens.front();
    if (QWidget* owner = parentWidget(); owner != nullptr) {
        // The parent may be a nested widget, whose geometry is relative to its own parent. The
        // top-level window's frame is in desktop coordinates and can be compared with the screens.
        const QPoint centre = owner->window()->frameGeometry().center();
        for (const look::ScreenInfo& screen : screens) {
            if (screen.geometry.contains(centre)) {
                chosen = screen;
                break;
            }
        }
    } else {
        for (const look::ScreenInfo& screen : screens) {
            if (screen.primary) {
                chosen = screen;
                break;
            }
        }
    }
    // The namespace must be written out, since the bare name would find this method instead of the
    // free function. Screens are matched by their full geometry, but the window is fitted to the
    // available one, which leaves out task bars.
    setGeometry(protocol::fit_to_available_screen(chosen.available_geometry));
}

// A show event also comes when a hidden window is shown again, so a flag limits the automatic help
// to the first time.
void ProtocolWidget::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (mode() == models::MODE_PROGRESSIVE_SCORE && !m_progressive_opening_help_shown) {
        m_progressive_opening_help_shown = true;
        // The zero timer lets the show event finish before the help opens, and the window as
        // context object cancels the call if it is destroyed first.
        QTimer::singleShot(0, this, &ProtocolWidget::show_protocol_help);
    }
}

QString ProtocolWidget::protocol_help_text() const
{
    return protocol_help_html(mode());
}

// F1, the menu entry and both question mark buttons end here, so they show the same text for the
// current mode.
void ProtocolWidget::show_protocol_help()
{
    m_prompter.information(this, QStringLiteral("Jegyzőkönyv kitöltési útmutató"), protocol_help_text());
}

} // namespace vyx::gui::protocol
