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

QString qtext(const std::string& text)
{
    return QString::fromStdString(text);
}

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
    return rules::progressive_jump_labels(count == 8 ? 8 : 10);
}

QString json_text(const nlohmann::json& object, const char* key)
{
    if (!object.is_object()) {
        return {};
    }
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return {};
    }
    return found->is_string() ? qtext(found->get<std::string>()) : qtext(found->dump());
}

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
QPushButton#ProtocolCourseHelpButton {
    font-size: 15px; font-weight: 800; color: #8edcff; border: 1px solid #286987; border-radius: 6px;
    background: #09253d;
}
)";

bool json_flag(const nlohmann::json& object, const char* key)
{
    if (!object.is_object()) {
        return false;
    }
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

} // namespace

QRect fit_to_available_screen(const QRect& available)
{
    const int width = std::min(DEFAULT_WIDTH, std::max(1, available.width() - 24));
    const int height = std::min(DEFAULT_HEIGHT, std::max(1, available.height() - 24));
    const int left = available.left() + std::max(0, (available.width() - width) / 2);
    const int top = available.top() + std::max(0, (available.height() - height) / 2);
    return {left, top, width, height};
}

ProtocolWidget::ProtocolWidget(ProtocolWidgetOptions options, look::Prompter& prompter,
                               const look::ScreenProvider& screens)
    : QDialog(options.parent), m_prompter(prompter), m_screens(screens),
      m_owner(options.photocell_controller), m_riders(options.riders), m_rule_engine(*options.rule_engine)
{
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    setMinimumSize(480, 320);

    m_show_category = competition::has_multiple_categories(*m_riders);
    m_jump_labels = mode() == models::MODE_PROGRESSIVE_SCORE ? progressive_labels_from(options.jump_labels)
                                                             : options.jump_labels;
    m_jump_off_labels = options.jump_off_labels;
    m_championship_context =
        options.championship_context.is_object() ? options.championship_context : nlohmann::json::object();
    m_championship_jump_off = json_flag(m_championship_context, "tie_break_enabled");

    m_result_callback = std::move(options.result_callback);
    m_live_result_callback = std::move(options.live_result_callback);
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
    m_jump_off_time_allowed_getter = options.jump_off_time_allowed_getter
                                         ? std::move(options.jump_off_time_allowed_getter)
                                         : m_time_allowed_getter;
    m_jump_off_time_limit_getter = options.jump_off_time_limit_getter
                                       ? std::move(options.jump_off_time_limit_getter)
                                       : m_time_limit_getter;

    m_last_modified = QDateTime::currentDateTime();
    if (m_owner != nullptr) {
        m_local_edit_revision = m_owner->protocol_state().protocol_edit_revision;
        m_acknowledged_local_edit_revision = m_owner->protocol_state().protocol_edit_ack_revision;
    }
    m_menu_runner = [](QMenu& menu, const QPoint& global) { return menu.exec(global); };

    setWindowTitle(QStringLiteral("Jegyzőkönyv írás"));
    resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
    refresh_columns();
    build_ui();
    fit_to_available_screen();
    load_riders();
    if (m_owner != nullptr) {
        connect(&m_owner->live_timer(), &timer::LiveTimer::time_changed, this,
                &ProtocolWidget::refresh_current_rider_time_cell);
        connect(&m_owner->live_timer(), &timer::LiveTimer::time_changed, this,
                &ProtocolWidget::refresh_protocol_photocell_bar);
    }
}

ProtocolWidget::~ProtocolWidget() = default;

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
    m_show_category = show;
    refresh_columns();
}

void ProtocolWidget::refresh_columns()
{
    m_columns = ProtocolColumns({std::string(mode()), m_show_category, m_jump_labels, m_jump_off_labels,
                                 m_championship_jump_off,
                                 json_text(m_championship_context, "tie_break_kind").toStdString()});
}

// ---- layout ----

void ProtocolWidget::build_ui()
{
    setStyleSheet(QString::fromUtf8(STYLE_SHEET));
    auto* outer = new QVBoxLayout(this);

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

    build_photocell_status_bar(surface);

    auto* course_bar = new QFrame(surface);
    course_bar->setObjectName(QStringLiteral("ProtocolCourseDataBar"));
    auto* course_row = new QHBoxLayout(course_bar);
    course_row->setContentsMargins(9, 4, 9, 4);
    course_row->setSpacing(6);
    build_course_data_bar(course_row);
    surface_layout->addWidget(course_bar);
    outer->addWidget(surface);

    m_table = new ProtocolTable(*this, this);
    m_table->setItemDelegate(new ProtocolSeparatorDelegate(m_table, *this));
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->setVisible(false);
    m_table->setDragEnabled(false);
    m_table->setAcceptDrops(false);
    m_table->setDragDropMode(QAbstractItemView::NoDragDrop);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->horizontalHeader()->setStretchLastSection(false);
    connect(m_table, &QWidget::customContextMenuRequested, this, &ProtocolWidget::show_row_context_menu);
    connect(m_table, &QTableWidget::currentCellChanged, this, [this](int row, int col) {
        m_last_active_cell = {std::max(0, row), std::max(0, col)};
    });
    outer->addWidget(m_table, 1);

    m_undo_shortcut = new QShortcut(QKeySequence::Undo, this);
    m_redo_shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y), this);
    m_help_shortcut = new QShortcut(QKeySequence(Qt::Key_F1), this);
    for (QShortcut* shortcut : {m_undo_shortcut, m_redo_shortcut, m_help_shortcut}) {
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    }
    connect(m_help_shortcut, &QShortcut::activated, this, &ProtocolWidget::show_protocol_help);
}

void ProtocolWidget::build_header(QHBoxLayout* row)
{
    m_header_label = new AutoFitLabel(header_text(), 18, 11, this);
    m_header_label->setObjectName(QStringLiteral("ProtocolHeaderLabel"));
    m_header_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_header_label->setMinimumWidth(0);
    row->addWidget(m_header_label, 1);

    m_more_button = new QToolButton(this);
    m_more_button->setObjectName(QStringLiteral("ProtocolMoreButton"));
    m_more_button->setText(QStringLiteral("☰  ▾"));
    m_more_button->setFixedWidth(56);
    m_more_button->setPopupMode(QToolButton::InstantPopup);
    m_more_button->setToolTip(QStringLiteral("További eredménykezelési műveletek"));
    m_more_button->setAccessibleName(QStringLiteral("További műveletek"));
    m_more_menu = new QMenu(m_more_button);
    m_clear_current_result_action =
        m_more_menu->addAction(QStringLiteral("⌫  Adott sor eredményének törlése"));
    m_clear_all_results_action =
        m_more_menu->addAction(QStringLiteral("🗑  Versenyszám összes eredményének törlése"));
    m_clear_all_results_action->setEnabled(m_allow_bulk_result_deletion);
    m_more_menu->addSeparator();
    m_protocol_help_action = m_more_menu->addAction(QStringLiteral("❔  Kitöltési súgó  (F1)"));
    connect(m_protocol_help_action, &QAction::triggered, this, &ProtocolWidget::show_protocol_help);
    m_more_button->setMenu(m_more_menu);
    row->addWidget(m_more_button);

    m_progressive_help_button = new QPushButton(QStringLiteral("?"), this);
    m_progressive_help_button->setFixedSize(26, 26);
    m_progressive_help_button->setToolTip(QStringLiteral("Fokozatos nehézségű elbírálás szabályai"));
    m_progressive_help_button->setVisible(mode() == models::MODE_PROGRESSIVE_SCORE);
    connect(m_progressive_help_button, &QPushButton::clicked, this, &ProtocolWidget::show_protocol_help);
    row->addWidget(m_progressive_help_button);

    m_undo_button = new QPushButton(QStringLiteral("↶  VISSZA"), this);
    m_undo_button->setToolTip(QStringLiteral("Előző módosítás visszavonása (Ctrl+Z)"));
    m_redo_button = new QPushButton(QStringLiteral("↷  ELŐRE"), this);
    m_redo_button->setToolTip(QStringLiteral("Visszavont módosítás megismétlése (Ctrl+Y)"));
    row->addWidget(m_undo_button);
    row->addWidget(m_redo_button);

    m_print_button = new QPushButton(QStringLiteral("🖨  NYOMTATÁS"), this);
    m_print_button->setObjectName(QStringLiteral("ProtocolPrintButton"));
    m_print_button->setToolTip(QStringLiteral("Nyomtatható jegyzőkönyv és nyomtatási kép"));
    m_print_button->setAutoDefault(false);
    m_print_button->setDefault(false);
    row->addWidget(m_print_button);

    m_second_round_button = new QPushButton(QStringLiteral("2. FORDULÓ STARTLISTA"), this);
    m_second_round_button->setToolTip(
        QStringLiteral("Fordított bajnoki sorrendű startlista készítése az első forduló indulóiból"));
    m_second_round_button->setVisible(mode() == models::MODE_TWO_ROUND);
    connect(m_second_round_button, &QPushButton::clicked, this,
            &ProtocolWidget::request_second_round_startlist);
    row->addWidget(m_second_round_button);

    for (QPushButton* button :
         {m_progressive_help_button, m_undo_button, m_redo_button, m_second_round_button}) {
        button->setAutoDefault(false);
    }
}

void ProtocolWidget::build_photocell_status_bar(QWidget* surface)
{
    // The photocell bar's gates and clock come with their own Part; its second row holds the statuses.
    m_photocell_bar = new QFrame(surface);
    m_photocell_bar->setObjectName(QStringLiteral("ProtocolPhotocellBar"));
    auto* layout = new QHBoxLayout(m_photocell_bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    m_el_button = new QPushButton(QStringLiteral("KIZÁRVA"), m_photocell_bar);
    m_ret_button = new QPushButton(QStringLiteral("FELADTA"), m_photocell_bar);
    m_wd_button = new QPushButton(QStringLiteral("VISSZALÉPETT"), m_photocell_bar);
    for (QPushButton* button : {m_el_button, m_ret_button, m_wd_button}) {
        button->setAutoDefault(false);
        layout->addWidget(button);
    }
    static_cast<QVBoxLayout*>(surface->layout())->addWidget(m_photocell_bar);
}

void ProtocolWidget::build_course_data_bar(QHBoxLayout* row)
{
    m_course_card = new screens::CourseDataWidget(QStringLiteral("⌁  Pálya adatok"), this);
    m_course_card->set_rule_profile(m_rule_engine.rule_profile());
    QString secondary_title = QStringLiteral("⌁  2. fázis pálya adatai");
    if (mode() == models::MODE_FAULTS_TIME_JUMP_OFF || mode() == models::MODE_STYLE_JUMP_OFF) {
        secondary_title = QStringLiteral("⌁  Összevetés pálya adatai");
    } else if (mode() == models::MODE_TWO_ROUND) {
        secondary_title = QStringLiteral("⌁  2. forduló pálya adatai");
    }
    m_jump_off_course_card = new screens::CourseDataWidget(secondary_title, this);
    const bool secondary = m_championship_jump_off || mode() == models::MODE_FAULTS_TIME_JUMP_OFF ||
                           mode() == models::MODE_STYLE_JUMP_OFF || is_two_phase() ||
                           mode() == models::MODE_TWO_ROUND;
    m_jump_off_course_card->setVisible(secondary);
    row->addWidget(m_course_card);
    row->addWidget(m_jump_off_course_card);
    row->addStretch(1);

    m_final_results_display_button = new QPushButton(this);
    m_final_results_display_button->setObjectName(QStringLiteral("ProtocolFinalResultsButton"));
    m_final_results_display_button->setCheckable(true);
    m_final_results_display_button->setFixedSize(34, 28);
    m_final_results_display_button->setIcon(look::dashboard_icon(QStringLiteral("display"), 23));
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
    m_led_wall_reload_reset_timer->setSingleShot(true);
    m_led_wall_reload_reset_timer->setInterval(3500);

    m_championship_results_display_button = new QPushButton(this);
    m_championship_results_display_button->setObjectName(QStringLiteral("ProtocolChampionshipButton"));
    m_championship_results_display_button->setCheckable(true);
    m_championship_results_display_button->setFixedSize(32, 26);
    m_championship_results_display_button->setIcon(look::dashboard_icon(QStringLiteral("book"), 22));
    m_championship_results_display_button->setIconSize(QSize(22, 22));
    m_championship_results_display_button->setToolTip(
        QStringLiteral("A bajnoki eredmény megjelenítése a nagy LED-falon"));
    m_championship_results_display_button->setAccessibleName(
        QStringLiteral("Bajnoki eredmény kijelzése a nagy LED-falon"));
    m_championship_results_display_button->setVisible(json_flag(m_championship_led_settings, "available"));

    m_course_help_button = new QPushButton(QStringLiteral("?"), this);
    m_course_help_button->setObjectName(QStringLiteral("ProtocolCourseHelpButton"));
    m_course_help_button->setFixedSize(26, 26);
    m_course_help_button->setToolTip(QStringLiteral("Kitöltési útmutató és gyorsbillentyűk (F1)"));
    connect(m_course_help_button, &QPushButton::clicked, this, &ProtocolWidget::show_protocol_help);

    for (QPushButton* button : {m_final_results_display_button, m_led_wall_reload_button,
                                m_championship_results_display_button, m_course_help_button}) {
        button->setAutoDefault(false);
        row->addWidget(button);
    }

    for (screens::CourseDataWidget* card : {m_course_card, m_jump_off_course_card}) {
        for (QLineEdit* edit : card->findChildren<QLineEdit*>()) {
            edit->setProperty("unitColor", QStringLiteral("#82b6d3"));
        }
    }
    update_course_data(m_course_data, m_jump_off_course_data);
    for (screens::CourseDataWidget* card : {m_course_card, m_jump_off_course_card}) {
        connect(card, &screens::CourseDataWidget::data_changed, this, [this] {
            if (m_course_data_changed_callback) {
                m_course_data_changed_callback(m_course_data, m_jump_off_course_data);
            }
        });
    }
    replace_time_getters();
}

void ProtocolWidget::replace_time_getters()
{
    const TimeGetter external_allowed = m_time_allowed_getter;
    const TimeGetter external_ideal = m_ideal_time_getter;
    const TimeGetter external_limit = m_time_limit_getter;
    const TimeGetter external_jump_off_allowed = m_jump_off_time_allowed_getter;
    const TimeGetter external_jump_off_limit = m_jump_off_time_limit_getter;
    const auto card_first = [](screens::CourseDataWidget* card,
                               std::optional<double> (screens::CourseDataWidget::*read)() const,
                               TimeGetter external) {
        return [card, read, external] {
            const std::optional<double> value = (card->*read)();
            return value.has_value() ? value : external();
        };
    };
    m_time_allowed_getter =
        card_first(m_course_card, &screens::CourseDataWidget::get_time_allowed, external_allowed);
    m_ideal_time_getter =
        card_first(m_course_card, &screens::CourseDataWidget::get_ideal_time, external_ideal);
    m_time_limit_getter =
        card_first(m_course_card, &screens::CourseDataWidget::get_time_limit, external_limit);
    m_jump_off_time_allowed_getter = card_first(
        m_jump_off_course_card, &screens::CourseDataWidget::get_time_allowed, external_jump_off_allowed);
    m_jump_off_time_limit_getter = card_first(
        m_jump_off_course_card, &screens::CourseDataWidget::get_time_limit, external_jump_off_limit);
}

void ProtocolWidget::update_course_data(const nlohmann::json& course_data,
                                        const nlohmann::json& jump_off_course_data)
{
    // Filling the cards from the values is the course data's own step.
    m_course_data = course_data.is_object() ? course_data : nlohmann::json::object();
    m_jump_off_course_data =
        jump_off_course_data.is_object() ? jump_off_course_data : nlohmann::json::object();
}

void ProtocolWidget::fit_to_available_screen()
{
    const QList<look::ScreenInfo> screens = m_screens.screens();
    if (screens.isEmpty()) {
        return;
    }
    look::ScreenInfo chosen = screens.front();
    if (QWidget* owner = parentWidget(); owner != nullptr) {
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
    setGeometry(protocol::fit_to_available_screen(chosen.available_geometry));
}

void ProtocolWidget::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (mode() == models::MODE_PROGRESSIVE_SCORE && !m_progressive_opening_help_shown) {
        m_progressive_opening_help_shown = true;
        QTimer::singleShot(0, this, &ProtocolWidget::show_protocol_help);
    }
}

QString ProtocolWidget::protocol_help_text() const
{
    return protocol_help_html(mode());
}

void ProtocolWidget::show_protocol_help()
{
    m_prompter.information(this, QStringLiteral("Jegyzőkönyv kitöltési útmutató"), protocol_help_text());
}

void ProtocolWidget::run_with_table_focus(const std::function<void()>& action)
{
    action();
    if (m_table != nullptr) {
        m_table->setFocus();
    }
}

// ---- context menu ----

void ProtocolWidget::set_cell_text_as_typed(QTableWidgetItem* item, const QString& text)
{
    // The grid's change handling takes it exactly like typing.
    item->setText(text);
}

void ProtocolWidget::set_style_refusal(QTableWidgetItem* item, int refusal_count)
{
    if (item == nullptr || refusal_count < 1) {
        return;
    }
    const int row = item->row();
    const int col = item->column();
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
    m_table->setCurrentCell(row, col);

    QMenu menu(this);
    QAction* refusal_one = nullptr;
    QAction* refusal_two = nullptr;
    QAction* table_c_refusal = nullptr;
    QAction* table_c_refusal_knock = nullptr;
    const bool style = mode() == models::MODE_STYLE_COMPETITION || mode() == models::MODE_STYLE_JUMP_OFF;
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
    if (chosen == nullptr) {
        return;
    }
    QTableWidgetItem* cell = m_table->item(row, col);
    if (chosen == refusal_one || chosen == refusal_two) {
        set_style_refusal(cell, chosen == refusal_one ? 1 : 2);
    } else if ((chosen == table_c_refusal || chosen == table_c_refusal_knock) && cell != nullptr) {
        set_cell_text_as_typed(cell, chosen == table_c_refusal ? QStringLiteral("x") : QStringLiteral("4x"));
    }
    // Clearing results and the roster entries act through their own Part's operations.
    (void)clear_rider;
    (void)second_start;
    (void)add_row;
    (void)delete_row;
}

// ---- column model and rows ----

QString ProtocolWidget::header_text() const
{
    return m_class_name + QStringLiteral(" | Elbírálás: ") + m_rule_text;
}

QStringList ProtocolWidget::headers() const
{
    QStringList out;
    for (const std::string& header : m_columns.headers()) {
        out << qtext(header);
    }
    return out;
}

int ProtocolWidget::obstacle_width() const
{
    const QFontMetrics metrics(m_table != nullptr ? m_table->font() : font());
    int width = 36;
    for (const auto* labels : {&m_jump_labels, &m_jump_off_labels}) {
        for (const std::string& label : *labels) {
            width = std::max(width, metrics.horizontalAdvance(qtext(label)) + 18);
        }
    }
    return width;
}

void ProtocolWidget::apply_column_widths()
{
    for (int col = 0; col < m_columns.count(); ++col) {
        if (const std::optional<int> width = ProtocolColumns::key_width(m_columns.key_at(col));
            width.has_value()) {
            m_table->setColumnWidth(col, *width);
        }
    }
    const int width = obstacle_width();
    for (int col = 0; col < m_columns.count(); ++col) {
        if (m_columns.is_jump_column(col)) {
            m_table->setColumnWidth(col, width);
        }
    }
}

void ProtocolWidget::clear_all_spans()
{
    m_table->clearSpans();
}

void ProtocolWidget::set_readonly_item(int row, int col, const QString& value)
{
    auto* item = new QTableWidgetItem(value);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    if (col >= jump_start_col()) {
        item->setTextAlignment(Qt::AlignCenter);
    }
    m_table->setItem(row, col, item);
}

void ProtocolWidget::set_editable_item(int row, int col, const QString& value, const models::Rider* rider,
                                       const screens::RiderCounts* counts)
{
    auto* item = new QTableWidgetItem(value);
    if (col >= jump_start_col()) {
        item->setTextAlignment(Qt::AlignCenter);
    }
    if (rider != nullptr && counts != nullptr) {
        screens::apply_rider_color_to_item(item, *rider, *counts);
    }
    m_table->setItem(row, col, item);
}

void ProtocolWidget::set_rank_item(int row, std::optional<int> rank)
{
    if (!has_col("rank")) {
        return;
    }
    const int col = this->col("rank");
    set_readonly_item(row, col, rank.has_value() ? QString::number(*rank) : QString());
    if (rank.has_value() && *rank >= 1 && *rank <= 6) {
        QFont bold = m_table->item(row, col)->font();
        bold.setBold(true);
        m_table->item(row, col)->setFont(bold);
    }
}

void ProtocolWidget::set_row_rider(int row, const models::RiderPtr& rider)
{
    if (QTableWidgetItem* item = m_table->item(row, col("order")); item != nullptr) {
        item->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(rider.get())));
    }
}

void ProtocolWidget::load_riders()
{
    m_loading = true;
    refresh_columns();
    const QStringList texts = headers();
    m_table->setColumnCount(static_cast<int>(texts.size()));
    m_table->setHorizontalHeaderLabels(texts);
    m_table->setRowCount(static_cast<int>(m_riders->size()));
    clear_all_spans();
    const screens::RiderCounts counts = screens::rider_start_counts(*m_riders);
    const int base_start = jump_start_col();
    const int jump_off_start = jump_off_start_col();
    for (int row = 0; row < static_cast<int>(m_riders->size()); ++row) {
        const models::RiderPtr& rider = (*m_riders)[static_cast<std::size_t>(row)];
        rider->protocol_jump_labels = m_jump_labels;
        set_readonly_item(row, col("order"), QString::number(rider->order));
        set_row_rider(row, rider);
        const std::pair<const char*, const std::string*> identity[] = {
            {"license_no", &rider->license_no}, {"rider", &rider->rider_name}, {"horse_no", &rider->horse_no},
            {"horse", &rider->horse_name},      {"club", &rider->club},        {"category", &rider->category},
        };
        for (const auto& [key, value] : identity) {
            if (has_col(key)) {
                set_editable_item(row, col(key), qtext(*value), rider.get(), &counts);
            }
        }
        // The stored marks are migrated and the result cells written by the cell-entry Parts.
        for (std::size_t i = 0; i < m_jump_labels.size(); ++i) {
            const auto found = rider->protocol_faults.find(m_jump_labels[i]);
            set_editable_item(row, base_start + static_cast<int>(i),
                              found != rider->protocol_faults.end() ? qtext(models::cell_text(found->second))
                                                                    : QString());
        }
        for (std::size_t i = 0; i < m_jump_off_labels.size(); ++i) {
            const auto found = rider->protocol_jump_off_faults.find(m_jump_off_labels[i]);
            set_editable_item(row, jump_off_start + static_cast<int>(i),
                              found != rider->protocol_jump_off_faults.end()
                                  ? qtext(models::cell_text(found->second))
                                  : QString());
        }
        for (int col = 0; col < m_columns.count(); ++col) {
            if (m_table->item(row, col) == nullptr) {
                const std::string key = m_columns.key_at(col);
                if (m_columns.is_editable_key(key)) {
                    set_editable_item(row, col, QString());
                } else {
                    set_readonly_item(row, col, QString());
                }
            }
        }
        if (m_championship_jump_off) {
            set_readonly_item(row, col("base_rank"),
                              rider->rank.has_value() ? QString::number(*rider->rank) : QString());
            const std::optional<int> final_rank = championship_final_rank_for(*rider);
            set_readonly_item(row, col("championship_rank"),
                              final_rank.has_value() ? QString::number(*final_rank) : QString());
        } else if (mode() != models::MODE_IDEAL_TIME) {
            set_rank_item(row, protocol_display_rank(*rider));
        }
        for (int col = 0; col < m_columns.count(); ++col) {
            if (QTableWidgetItem* item = m_table->item(row, col); item != nullptr) {
                screens::apply_rider_color_to_item(item, *rider, counts);
            }
        }
    }
    apply_column_widths();
    m_loading = false;
    if (m_table->rowCount() > 0 && m_table->currentRow() < 0) {
        focus_first_jump();
    }
}

void ProtocolWidget::focus_first_jump()
{
    if (m_table->rowCount() == 0 || m_jump_labels.empty()) {
        return;
    }
    const int col = jump_start_col();
    m_table->setCurrentCell(0, col);
    m_table->setFocus();
    QPointer<ProtocolTable> table(m_table);
    QTimer::singleShot(0, this, [table, col] {
        if (!table.isNull() && table->item(0, col) != nullptr) {
            table->editItem(table->item(0, col));
        }
    });
}

models::RiderPtr ProtocolWidget::current_rider() const
{
    const int row = m_table->currentRow();
    if (row < 0 || row >= static_cast<int>(m_riders->size())) {
        return nullptr;
    }
    return (*m_riders)[static_cast<std::size_t>(row)];
}

double ProtocolWidget::style_jump_off_qualification_percent() const
{
    const std::optional<common::CellNumber> value =
        common::parse_number(json_text(m_course_data, "qualification_percent").toStdString());
    if (!value.has_value()) {
        return 25.0;
    }
    return std::clamp(common::cell_number_value(*value), 0.0, 100.0);
}

models::RiderList ProtocolWidget::jump_off_navigation_riders() const
{
    return {}; // the round navigation builds the list
}

bool ProtocolWidget::base_round_complete_for_jump_off_highlight() const
{
    return false; // decided with the result cells
}

std::optional<int> ProtocolWidget::protocol_display_rank(const models::Rider& rider) const
{
    if (mode() != models::MODE_STYLE_JUMP_OFF) {
        return rider.rank;
    }
    return protocol::protocol_display_rank(rider, mode(), style_jump_off_qualification_percent(),
                                           base_round_complete_for_jump_off_highlight(),
                                           jump_off_navigation_riders());
}

const nlohmann::json* ProtocolWidget::championship_row_for(const models::Rider& rider) const
{
    return protocol::championship_row_for(m_championship_context, rider);
}

std::optional<int> ProtocolWidget::championship_final_rank_for(const models::Rider& rider) const
{
    return protocol::championship_final_rank_for(m_championship_context, *m_riders, rider);
}

void ProtocolWidget::enable_championship_jump_off(const nlohmann::json& championship_context,
                                                  const std::vector<std::string>& jump_off_labels,
                                                  const nlohmann::json& jump_off_course_data)
{
    m_championship_context =
        championship_context.is_object() ? championship_context : nlohmann::json::object();
    m_championship_jump_off = true;
    std::vector<std::string> labels;
    std::set<std::string> seen;
    for (const std::string& label : jump_off_labels) {
        const std::string trimmed = QString::fromStdString(label).trimmed().toStdString();
        if (!trimmed.empty() && seen.insert(trimmed).second) {
            labels.push_back(trimmed);
        }
    }
    m_jump_off_labels = std::move(labels);
    m_jump_off_course_card->setVisible(true);
    update_course_data(m_course_data, jump_off_course_data);
    const int row = m_table->currentRow();
    load_riders();
    // The second-course entry locks are applied with the result cells.
    if (row >= 0 && !m_jump_off_labels.empty()) {
        restore_table_focus(row, jump_off_start_col());
    }
}

void ProtocolWidget::request_second_round_startlist()
{
    if (m_owner == nullptr || !m_owner->prepare_championship_second_round(true)) {
        m_prompter.information(
            this, QStringLiteral("2. forduló startlistája"),
            QStringLiteral("A második forduló startlistája ezen a gépen nem készíthető el."));
    }
}

void ProtocolWidget::activate_second_round_startlist(const models::RiderList& riders,
                                                     const nlohmann::json& championship_context)
{
    if (riders.empty()) {
        return;
    }
    m_championship_context =
        championship_context.is_object() ? championship_context : nlohmann::json::object();
    m_second_round_button->setText(QStringLiteral("2. FORDULÓ AKTÍV (%1)").arg(riders.size()));
    m_second_round_button->setEnabled(false);
    load_riders();
    const auto found = std::find(m_riders->begin(), m_riders->end(), riders.front());
    if (found != m_riders->end()) {
        restore_table_focus(static_cast<int>(found - m_riders->begin()), jump_off_start_col());
    }
}

// ---- roster ----

void ProtocolWidget::move_rider_row(int source_row, int target_row)
{
    const int count = static_cast<int>(m_riders->size());
    if (source_row < 0 || source_row >= count || target_row < 0 || target_row >= count ||
        source_row == target_row) {
        return;
    }
    models::RiderPtr rider = (*m_riders)[static_cast<std::size_t>(source_row)];
    m_riders->erase(m_riders->begin() + source_row);
    m_riders->insert(m_riders->begin() + target_row, std::move(rider));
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
    m_loading = true;
    for (int row = 0; row < static_cast<int>(m_riders->size()); ++row) {
        const models::RiderPtr& rider = (*m_riders)[static_cast<std::size_t>(row)];
        rider->order = row + 1;
        if (QTableWidgetItem* item = m_table->item(row, col("order")); item != nullptr) {
            item->setText(QString::number(rider->order));
        }
        set_row_rider(row, rider);
    }
    m_loading = false;
}

void ProtocolWidget::touch()
{
    // The undo snapshot that follows an edit is taken by the history.
    m_local_edit_revision += 1;
    m_last_modified = QDateTime::currentDateTime();
    if (m_owner != nullptr && !m_owner->protocol_state().applying_remote_protocol) {
        m_owner->protocol_state().protocol_edit_revision = m_local_edit_revision;
        m_owner->protocol_state().protocol_sync_dirty = true;
    }
}

void ProtocolWidget::restore_table_focus(int row, int col)
{
    if (row < 0 || row >= m_table->rowCount() || col < 0 || col >= m_table->columnCount()) {
        return;
    }
    m_table->setCurrentCell(row, col);
    m_table->setFocus();
}

// ---- steps completed by cell entry and navigation ----

void ProtocolWidget::delete_protocol_items(const std::vector<QTableWidgetItem*>& items)
{
    (void)items;
}

void ProtocolWidget::move_to_next_jump_cell(int row, int col, bool from_enter)
{
    (void)row;
    (void)col;
    (void)from_enter;
}

void ProtocolWidget::finish_time_entry(int row, int col, bool from_enter)
{
    (void)row;
    (void)col;
    (void)from_enter;
}

void ProtocolWidget::commit_manual_time_result(int row, int col, const QString& text)
{
    (void)row;
    (void)col;
    (void)text;
}

bool ProtocolWidget::consume_style_result_enter()
{
    return false;
}

void ProtocolWidget::move_to_next_rider(int row, bool preserve_timer)
{
    (void)row;
    (void)preserve_timer;
}

void ProtocolWidget::refresh_current_rider_time_cell() {}

void ProtocolWidget::refresh_protocol_photocell_bar() {}

} // namespace vyx::gui::protocol
