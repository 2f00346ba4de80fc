// The dashboard: header, competition strip, hero row with the system rows, the two lists, the footer,
// the web request notice and the hidden widgets that hold state for the window's other parts.
#include <algorithm>
#include <cmath>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEasingCurve>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QUiLoader>
#include <QVBoxLayout>

#include "app/activity_log.h"
#include "app/paths.h"
#include "common/errors.h"
#include "gui/look/branding.h"
#include "gui/look/painted_icons.h"
#include "gui/look/theme.h"
#include "gui/main_window/competition_selector.h"
#include "gui/main_window/main_window.h"
#include "gui/event_session/schedule_status.h"
#include "gui/main_window/system_overview.h"
#include "gui/main_window/window_placement.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/current_rider_widget.h"
#include "gui/screens/photocell_panel.h"
#include "gui/screens/results_widget.h"
#include "gui/screens/startlist_widget.h"
#include "gui/screens/timing_progress_rail.h"
#include "gui/screens/unit_line_edit.h"
#include "gui/startup/update_manager.h"
#include "rules/rule_profiles.h"

namespace vyx::gui::main_window
{

namespace
{

// A left click anywhere on a system row runs its action.
class RowClickFilter : public QObject
{
public:
    // The parent owns the filter, so it lives exactly as long as the row it watches.
    RowClickFilter(QObject* parent, std::function<void()> action)
        : QObject(parent), m_action(std::move(action))
    {}

protected:
    // Returning true swallows the press after the action has run. Other buttons and other events
    // go on to the base class, which lets them through.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The type is tested first because the static_cast is valid for mouse events only.
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                m_action();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_action;
};

// Finds a widget of the loaded form by object name, at any depth. A child of another type counts
// as missing too. It throws an error with the form's path and the name rather than return null, so
// callers use the result without a test.
template <typename T>
T* form_child(QWidget* form, const char* name, const QString& path)
{
    T* child = form->findChild<T*>(QString::fromLatin1(name));
    if (!child)
        throw UserError("A Qt Designer UI hiányos: " + path.toStdString() + " (" + name + ")");
    return child;
}

// The same lookup for layouts, which are QObjects with names of their own in the form.
template <typename T>
T* form_layout(QWidget* form, const char* name, const QString& path)
{
    T* layout = form->findChild<T*>(QString::fromLatin1(name));
    if (!layout)
        throw UserError("A Qt Designer UI hiányos: " + path.toStdString() + " (" + name + ")");
    return layout;
}

// Turns a title in capitals into sentence case: "KÖVETKEZŐ INDULÓK" becomes "Következő indulók".
// An empty title comes back empty.
QString capitalised(const QString& title)
{
    const QString lower = title.toLower();
    return lower.isEmpty() ? lower : lower.left(1).toUpper() + lower.mid(1);
}

// Creates a label that can hold text for other code while it takes no room in a layout. Without a
// name the object name stays unset.
QLabel* hidden_label(QWidget* parent, const QString& text, const QString& name = {})
{
    auto* label = new QLabel(text, parent);
    if (!name.isEmpty())
        label->setObjectName(name);
    label->hide();
    return label;
}

std::optional<double> field_value(const QLineEdit* field)
{
    return screens::CourseDataWidget::get_float(field);
}

} // namespace

// Builds the dashboard in an order that the steps depend on. The form needs the role badge and the
// header's action row, the strip takes the selector and two badges out of the form, the hero row
// takes the rider and timer cards, and the footer takes over the header's menu. Moving a step
// ahead of its source would make it use widgets that do not exist yet.
void MainWindow::build_ui()
{
    // 1. The dashboard and the floating notice.
    dashboard_content = new QWidget(this);
    dashboard_content->setObjectName(QStringLiteral("DashboardContent"));
    dashboard_content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Together with SetNoConstraint this keeps the layout from forcing a minimum size on the
    // window, which may then become smaller than its contents ask for.
    dashboard_content->setMinimumHeight(0);
    dashboard_layout = new QVBoxLayout(dashboard_content);
    dashboard_layout->setSizeConstraint(QLayout::SetNoConstraint);
    dashboard_layout->setContentsMargins(10, 8, 10, 8);
    dashboard_layout->setSpacing(7);
    // The notice is a child of the dashboard but in no layout. It floats above the other widgets,
    // and position_web_request_notice places it.
    web_request_button = new QPushButton(dashboard_content);
    web_request_button->setObjectName(QStringLiteral("WebRequestNotice"));
    web_request_button->setFixedWidth(390);
    web_request_button->setMinimumHeight(82);
    web_request_button->hide();
    QObject::connect(web_request_button, &QPushButton::clicked, this, [this] { open_web_request_center(); });

    // 2. Header.
    build_header();

    // 3.-4. The designer form with its labels, the course cards and the advice button.
    load_designer_form();

    // 5. The competition strip.
    build_competition_strip();

    // 6. The timer card and the hidden control row.
    build_timer_card();
    // These buttons stay hidden; other code reaches them through control_buttons.
    build_control_row();

    // 7. The current rider card.
    current_box = new screens::CurrentRiderWidget(dashboard_content);
    timer_state_label = new QLabel(QStringLiteral("●  Készen áll"), current_box);
    timer_state_label->setObjectName(QStringLiteral("TimerState"));
    timer_state_label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    current_box->status_row()->addWidget(timer_state_label, 0, Qt::AlignRight | Qt::AlignTop);
    // The metrics panel of the rider card is shown in the timer card. It fills row 1, which
    // build_timer_card leaves free between the clock in row 0 and the progress rail in row 2.
    if (auto* grid = qobject_cast<QGridLayout*>(timer_card->layout()))
        grid->addWidget(current_box->metrics_panel(), 1, 0, 1, 5);

    // 8.-10. Hero row, lists, footer.
    build_hero_area();
    build_lists();
    build_footer_navigation();

    // 11. The photocell panel and the status line.
    build_photocell_panel();
    wire_result_deletion_controls();

    // 12. The window's own layout.
    auto* window_layout = new QVBoxLayout(this);
    window_layout->setContentsMargins(0, 0, 0, 0);
    window_layout->setSpacing(0);
    window_layout->setSizeConstraint(QLayout::SetNoConstraint);
    window_layout->addWidget(dashboard_content, 1);
    // Waits for the next pass of the event loop, since the window need not have its final width
    // while it is being built.
    QTimer::singleShot(0, this, [this] { stabilize_competition_selector_width(); });
}

// Builds the title row and, along with it, hidden controls that still do work: the role badge, the
// rule selector and the buttons whose click handlers the menu entries reuse.
void MainWindow::build_header()
{
    header_card = new QFrame(dashboard_content);
    header_card->setObjectName(QStringLiteral("HeaderArea"));
    auto* column = new QVBoxLayout(header_card);
    column->setContentsMargins(8, 2, 8, 3);
    column->setSpacing(1);
    auto* grid = new QGridLayout();
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(0);
    column->addLayout(grid);
    auto* title_row = new QHBoxLayout();
    title_row->setContentsMargins(0, 0, 0, 0);
    title_row->setSpacing(6);
    grid->addLayout(title_row, 0, 0);
    grid->setColumnStretch(0, 1);

    brand_mark_label = new QLabel(header_card);
    brand_mark_label->setObjectName(QStringLiteral("BrandMark"));
    brand_mark_label->setFixedSize(192, 50);
    brand_mark_label->setAlignment(Qt::AlignCenter);
    // The logo is requested at 188 by 48 for a label of 192 by 50, which leaves a margin of two
    // pixels at the sides and one above and below.
    brand_mark_label->setPixmap(look::scaled_logo(look::WEB_LOGO_PATH, 188, 48));
    title_row->addWidget(brand_mark_label);

    auto* event_block = new QVBoxLayout();
    event_block->setContentsMargins(4, 0, 0, 0);
    header_event_id_label = hidden_label(header_card, QStringLiteral("Verseny: nincs kiválasztva"),
                                         QStringLiteral("HeaderEventId"));
    header_event_details_label =
        hidden_label(header_card, QStringLiteral("Startok: -"), QStringLiteral("HeaderEventDetails"));
    header_event_details_label->setWordWrap(false);
    event_block->addWidget(header_event_id_label);
    event_block->addWidget(header_event_details_label);
    title_row->addLayout(event_block);
    title_row->addStretch(1);

    header_event_name_label = new QLabel(QStringLiteral("Nincs verseny betöltve"), header_card);
    header_event_name_label->setObjectName(QStringLiteral("HeaderEventName"));
    header_event_name_label->setAlignment(Qt::AlignCenter);
    header_event_name_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // With a stretch of 2 between two spacers of 1, the name gets half of the spare width and
    // stays between the brand and the actions.
    title_row->addWidget(header_event_name_label, 2);
    title_row->addStretch(1);

    header_right_actions = new QWidget(header_card);
    auto* actions = new QHBoxLayout(header_right_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(6);
    title_row->addWidget(header_right_actions);

    // The hidden role badge, the rule selector and the buttons of the earlier layout.
    role_badge = new QLabel(role_badge_label(saved_network_role(event_settings)), this);
    role_badge->setStyleSheet(QStringLiteral(
        "QLabel { color: #dff6ff; background: rgba(30, 120, 160, 120); border-radius: 8px; padding: 1px 8px; "
        "font-size: 10px; }"));
    role_badge->hide();
    rule_combo = new QComboBox(this);
    // The list is filled before the signal is connected. The first item added makes the combo box
    // change its index from -1 to 0, and with the handler in place that would set a rule during
    // the building.
    for (const auto& entry : rules::RULE_PROFILES) {
        rule_combo->addItem(QString::fromStdString(entry.key + " - " + entry.profile.name),
                            QString::fromStdString(entry.key));
    }
    rule_combo->hide();
    // The handler uses the item's data, which is the bare key, and not the visible "key - name"
    // text. An index of -1 means no selection and sets no rule.
    QObject::connect(rule_combo, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            session().lists().set_active_rule(rule_combo->itemData(index).toString());
    });
    online_excel_checkbox = new QCheckBox(QStringLiteral("Online Excel"), this);
    online_excel_checkbox->setEnabled(false);
    online_excel_checkbox->setToolTip(
        QStringLiteral("Automatikusan visszaírja az eredményeket a betöltött Excel fájlba."));
    online_excel_checkbox->hide();
    connect(online_excel_checkbox, &QCheckBox::stateChanged, this,
            [this](int state) { session().files().online_excel_changed(state); });
    // This button and the three after it stay hidden, but menu entries trigger them with click().
    // That works on a hidden button and does nothing on a disabled one, so disabling the button
    // also stops its menu entry.
    event_load_button = new QPushButton(QStringLiteral("Másik verseny"), this);
    QObject::connect(event_load_button, &QPushButton::clicked, this,
                     [this] { session().prompt_for_event_id(); });
    activity_log_button = new QPushButton(QStringLiteral("Napló"), this);
    QObject::connect(activity_log_button, &QPushButton::clicked, this, [this] { open_activity_log(); });
    header_clear_all_button =
        new QPushButton(QStringLiteral("Adott versenyszám eredményeinek törlése"), this);
    header_clear_event_button = new QPushButton(QStringLiteral("Egész verseny gyári visszaállítása"), this);
    for (QPushButton* button :
         {event_load_button, activity_log_button, header_clear_all_button, header_clear_event_button})
        button->hide();

    // The window owns the menu. It is first set on more_button, and build_footer_navigation later
    // hands it to the footer's settings button.
    settings_menu = new QMenu(this);
    // A disabled entry says in its tooltip why.
    settings_menu->setToolTipsVisible(true);
    settings_menu->addAction(QStringLiteral("Másik verseny"), this, [this] { event_load_button->click(); });
    settings_menu->addAction(QStringLiteral("Bajnokság kezelése"), this, [this] { open_championships(); });
    settings_menu->addSeparator();
    operator_profile_action =
        settings_menu->addAction(QStringLiteral("Kezelői profil"), this, [this] { open_operator_profile(); });
    // The entry stays in the menu without a factory, greyed out and with the reason as its
    // tooltip. open_operator_profile makes the same test for itself.
    if (!m_deps.operator_profile) {
        operator_profile_action->setEnabled(false);
        operator_profile_action->setToolTip(
            QStringLiteral("A kezelői profil ebben a programváltozatban még nem érhető el."));
    }
    settings_menu->addAction(QStringLiteral("Felhasználók és üzenetek"), this,
                             [this] { open_user_management(); });
    settings_menu->addAction(QStringLiteral("Tevékenységnapló"), this,
                             [this] { activity_log_button->click(); });
    settings_menu->addAction(QStringLiteral("Többgépes kapcsolat"), this,
                             [this] { open_network_settings(); });
    settings_menu->addAction(QStringLiteral("Levelezés a fejlesztővel"), this,
                             [this] { open_developer_messages(); });
    update_action = settings_menu->addAction(QStringLiteral("Frissítések keresése"));
    // The manager is looked up when the entry is clicked, so it may be set after the menu is
    // built; as long as there is none, the entry does nothing.
    QObject::connect(update_action, &QAction::triggered, this, [this] {
        if (update_manager)
            update_manager->check(true);
    });
    settings_menu->addSeparator();
    clear_results_action = settings_menu->addAction(QStringLiteral("Adott versenyszám eredményeinek törlése"),
                                                    this, [this] { header_clear_all_button->click(); });
    clear_event_results_action =
        settings_menu->addAction(QStringLiteral("Egész verseny gyári visszaállítása"), this,
                                 [this] { header_clear_event_button->click(); });

    // A widget of their own holds the three buttons, so that build_footer_navigation can hide the
    // whole group through the parent of protocol_button.
    auto* header_buttons = new QWidget(header_right_actions);
    auto* button_row = new QHBoxLayout(header_buttons);
    button_row->setContentsMargins(0, 0, 0, 0);
    button_row->setSpacing(6);
    protocol_button = new QPushButton(QStringLiteral("▤  Jegyzőkönyv"), header_buttons);
    payments_button = new QPushButton(QStringLiteral("▣  Fizetések"), header_buttons);
    more_button = new QPushButton(QStringLiteral("☰  Továbbiak"), header_buttons);
    more_button->setMenu(settings_menu);
    for (QPushButton* button : {protocol_button, payments_button, more_button}) {
        look::set_variant(button, QString::fromLatin1(look::VARIANT_GHOST));
        button_row->addWidget(button);
    }
    actions->addWidget(header_buttons);

    // This badge and the cloud badge share one object name, so the same stylesheet rules reach
    // both, and the syncState property tells their states apart. Both begin as pending.
    header_online_badge = new QLabel(QStringLiteral("● KAPCSOLÓDÁS…"), header_right_actions);
    header_online_badge->setObjectName(QStringLiteral("OnlineBadge"));
    header_online_badge->setFixedHeight(20);
    header_online_badge->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    look::set_style_property(header_online_badge, "syncState", QStringLiteral("pending"));
    actions->addWidget(header_online_badge);
    cloud_sync_badge = new QLabel(QStringLiteral("● FELHŐ ELLENŐRZÉS"), header_right_actions);
    cloud_sync_badge->setObjectName(QStringLiteral("OnlineBadge"));
    cloud_sync_badge->setFixedHeight(20);
    cloud_sync_badge->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    look::set_style_property(cloud_sync_badge, "syncState", QStringLiteral("pending"));
    // Starts out visible on a machine with the server role only.
    cloud_sync_badge->setVisible(network_config().role == "server");
    actions->addWidget(cloud_sync_badge);
    header_clock_label = new QLabel(QStringLiteral("--:--:--"), header_right_actions);
    header_clock_label->setObjectName(QStringLiteral("HeaderClock"));
    actions->addWidget(header_clock_label);
    timers.header_clock_timer = make_timer(1000, false, false, [this] { update_header_clock(); });
    timers.header_clock_timer->start();
    // Called once by hand, because the timer fires for the first time after a second and the label
    // would show dashes until then.
    update_header_clock();

    dashboard_layout->addWidget(header_card);
}

// Loads the event card from its designer form, checks that all needed parts are there and fills
// the card with badges, course cards and the advice button. A form that cannot be opened, cannot
// be loaded or is incomplete throws a UserError, so once this returns the members taken from the
// form are not null.
void MainWindow::load_designer_form()
{
    // A path from the dependencies replaces the form that ships with the program.
    const std::filesystem::path form_path =
        m_deps.designer_form.empty() ? app::resource_root() / "assets" / "designer" / "event_card.ui"
                                     : m_deps.designer_form;
    // Made absolute so that the error messages name the full place of the file, whatever the
    // working directory is.
    const QString path = QString::fromStdString(std::filesystem::absolute(form_path).string());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw UserError("Nem nyitható meg a Qt Designer UI: " + path.toStdString());
    QUiLoader loader;
    // The loader returns null for a form it cannot read. With this window as parent the card is
    // freed along with it.
    event_card = loader.load(&file, this);
    file.close();
    if (!event_card)
        throw UserError("Nem tölthető be a Qt Designer UI: " + path.toStdString());
    event_card->setObjectName(QStringLiteral("EventCard"));

    event_id_label = form_child<QLabel>(event_card, "EventId", path);
    event_name_label = form_child<QLabel>(event_card, "EventName", path);
    event_details_label = form_child<QLabel>(event_card, "EventDetails", path);
    competition_info_label = form_child<QLabel>(event_card, "CompetitionInfo", path);
    event_course_build_label = form_child<QLabel>(event_card, "CourseBuild", path);
    event_online_badge = form_child<QLabel>(event_card, "OnlineBadge", path);
    event_competition_start_label = form_child<QLabel>(event_card, "CompetitionStart", path);
    event_loading_label = form_child<QLabel>(event_card, "LoadingState", path);
    event_last_refreshed_label = form_child<QLabel>(event_card, "LastRefreshed", path);
    event_competition_combo = form_child<QComboBox>(event_card, "EventCompetitionCombo", path);
    // Layouts are fetched by name as well, because the code below inserts into them and sets
    // stretches by position.
    auto* status_row = form_layout<QHBoxLayout>(event_card, "statusRow", path);
    auto* update_row = form_layout<QHBoxLayout>(event_card, "updateRow", path);
    auto* event_row = form_layout<QHBoxLayout>(event_card, "eventRow", path);
    auto* selector_row = form_layout<QHBoxLayout>(event_card, "selectorRow", path);
    auto* course_host = form_layout<QHBoxLayout>(event_card, "courseDataHost", path);
    auto* identity = form_layout<QVBoxLayout>(event_card, "eventIdentity", path);
    // The steps below count on these numbers: badges go in at position 1 of the status row,
    // stretches are set on items 0 and 1 of the other two rows, and the advice button is added to
    // the card's own layout.
    if (!event_card->layout() || status_row->count() < 1 || event_row->count() < 2 ||
        selector_row->count() < 2)
        throw UserError("A Qt Designer UI hiányos: " + path.toStdString());
    (void)update_row;

    // Badges into the form's status row.
    schedule_status_label = new QLabel(QStringLiteral("TERV SZERINT"), event_card);
    schedule_status_label->setObjectName(QStringLiteral("ScheduleStatus"));
    look::set_style_property(schedule_status_label, "scheduleState", QStringLiteral("on_time"));
    schedule_status_label->setToolTip(
        QStringLiteral("A verseny pillanatnyi helyzete a tervezett rajtidőkhöz képest."));
    rule_badge_label = new QLabel(QStringLiteral("ELBÍRÁLÁS: –"), event_card);
    rule_badge_label->setObjectName(QStringLiteral("RuleBadge"));
    rule_badge_label->setToolTip(QStringLiteral("Az aktuális versenyszám elbírálása."));
    for (QLabel* badge : {schedule_status_label, rule_badge_label}) {
        badge->setAlignment(Qt::AlignCenter);
        badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // The badges follow the form's first item at positions 1 to 3. The last two stay here only
    // until build_competition_strip moves them.
    status_row->insertWidget(1, role_badge);
    status_row->insertWidget(2, schedule_status_label);
    status_row->insertWidget(3, rule_badge_label);
    event_online_badge->setFixedHeight(24);
    event_online_badge->setMaximumWidth(175);
    event_online_badge->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);

    // The loading indicator moves into the header, right after the header buttons.
    event_loading_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    event_loading_label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    event_loading_label->hide();
    // Position 0 is the button group, so position 1 puts the indicator ahead of the online badge,
    // the cloud badge and the clock. build_header must have added those already.
    if (auto* actions = qobject_cast<QHBoxLayout*>(header_right_actions->layout()))
        actions->insertWidget(1, event_loading_label);

    // The spare width of the row is split 3 to 2 between its first two items.
    event_row->setStretch(0, 3);
    event_row->setStretch(1, 2);
    selector_row->setStretch(0, 0);
    selector_row->setStretch(1, 0);
    selector_row->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    identity->setSpacing(0);

    // The selector.
    event_competition_combo->setMinimumContentsLength(34);
    event_competition_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    event_competition_combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    event_competition_combo->setMaximumWidth(QWIDGETSIZE_MAX);
    event_competition_combo->view()->setMinimumWidth(520);
    // The delegate and the popup filter are children of the combo box and go away with it.
    event_competition_combo->setItemDelegate(new CompetitionSelectorDelegate(event_competition_combo));
    competition_popup_filter = new RightAnchoredPopupFilter(event_competition_combo);
    // The signal also comes when code changes the index, for example while the list is being
    // filled, unless the signals are blocked for that time.
    QObject::connect(event_competition_combo, &QComboBox::currentIndexChanged, this,
                     [this](int) { session().online_competition_changed(); });

    event_card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // The card itself stays hidden and serves as a holder. The parts the operator needs on the
    // dashboard are moved out of it.
    event_card->hide();
    for (QLabel* label :
         {event_last_refreshed_label, event_name_label, competition_info_label, event_details_label}) {
        // A minimum of zero and an ignored size hint keep long texts from dictating the width of
        // the card. The vertical policy is kept.
        label->setMinimumWidth(0);
        label->setSizePolicy(QSizePolicy::Ignored, label->sizePolicy().verticalPolicy());
    }
    event_name_label->setWordWrap(false);
    competition_info_label->setWordWrap(true);
    for (QLabel* label : {event_id_label, event_details_label, event_last_refreshed_label,
                          event_competition_start_label, event_name_label})
        label->hide();
    // The course-building note goes to the end of the course row.
    identity->removeWidget(event_course_build_label);
    event_course_build_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    event_course_build_label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    // Deferred because the font is chosen by the label's width, which is known only after the
    // layout has run.
    QTimer::singleShot(0, this, [this] { fit_event_name_font(); });

    // 4. Course cards and the schedule advice button.
    course_host->setSpacing(10);
    course_data_widget = new screens::CourseDataWidget(QStringLiteral("Pálya adatok"), event_card);
    jump_off_course_data_widget =
        new screens::CourseDataWidget(QStringLiteral("ÖSSZEVETÉS PÁLYA ADATAI"), event_card);
    // The jump-off card is the same widget with the ideal time taken out of view. It starts hidden
    // as a whole.
    jump_off_course_data_widget->ideal_time_input()->hide();
    jump_off_course_data_widget->ideal_time_label()->hide();
    jump_off_course_data_widget->hide();
    // Both cards report their edits to one handler, which is not told by the signal's connection
    // which card changed.
    for (auto* card : {course_data_widget, jump_off_course_data_widget}) {
        card->setMinimumWidth(0);
        card->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        course_host->addWidget(card);
        QObject::connect(card, &screens::CourseDataWidget::data_changed, this,
                         [this] { session().course_changes().course_data_changed(); });
    }
    // The stretch takes up the free width, so the cards stay on the left and the course-building
    // note ends up on the right.
    course_host->addStretch(1);
    course_host->addWidget(event_course_build_label);
    schedule_advisor_button =
        new QPushButton(QStringLiteral("⚠ Napirend frissítése javasolt – részletek"), event_card);
    schedule_advisor_button->setCursor(Qt::PointingHandCursor);
    schedule_advisor_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    schedule_advisor_button->hide();
    event_card->layout()->addWidget(schedule_advisor_button);
    connect(schedule_advisor_button, &QPushButton::clicked, this,
            [this] { session().schedule_advisor().show_schedule_advisor_details(); });
    // The event card is not on the dashboard, so the badge opens the advice as well.
    event_session::install_schedule_badge_click(
        schedule_status_label, [this] { session().schedule_advisor().show_schedule_advisor_details(); });
    timers.schedule_advisor_flash_timer = make_timer(550, false, false, [] {});
}

// Builds the visible strip around widgets that load_designer_form made. Adding the selector and
// the two badges to this layout takes them out of the hidden event card and makes them children of
// the strip, which is why the form must be loaded first.
void MainWindow::build_competition_strip()
{
    competition_strip = new QFrame(dashboard_content);
    competition_strip->setObjectName(QStringLiteral("CompetitionStrip"));
    auto* row = new QHBoxLayout(competition_strip);
    row->setContentsMargins(12, 5, 12, 5);
    row->setSpacing(8);
    auto* icon = new QLabel(competition_strip);
    icon->setObjectName(QStringLiteral("CompetitionIcon"));
    icon->setFixedSize(34, 34);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(look::dashboard_pixmap(QStringLiteral("calendar"), 26));
    row->addWidget(icon);
    auto* selector_block = new QVBoxLayout();
    selector_block->setContentsMargins(0, 0, 0, 0);
    selector_block->setSpacing(0);
    auto* caption = new QLabel(QStringLiteral("VERSENYSZÁM"), competition_strip);
    caption->setObjectName(QStringLiteral("CompetitionCaption"));
    selector_block->addWidget(caption);
    selector_block->addWidget(event_competition_combo);
    // Only the selector block stretches, so it takes the width that the icon and the badges leave
    // over.
    row->addLayout(selector_block, 1);
    auto* badges = new QHBoxLayout();
    badges->setContentsMargins(0, 0, 0, 0);
    badges->setSpacing(6);
    badges->addWidget(schedule_status_label, 0, Qt::AlignVCenter);
    badges->addWidget(rule_badge_label, 0, Qt::AlignVCenter);
    row->addLayout(badges, 0);
    event_competition_start_label->hide();
    dashboard_layout->addWidget(competition_strip);
}

// Lays the card out as a grid of three rows: the clock labels in row 0, the metrics panel that
// build_ui adds in row 1 and the progress rail in row 2. Each of them spans all five columns.
void MainWindow::build_timer_card()
{
    timer_card = new QFrame(dashboard_content);
    timer_card->setObjectName(QStringLiteral("TimerCard"));
    // The overtime property is there for the stylesheet to match. It starts as false on the card
    // and, below, on the clock label, so both have a defined state before the first run.
    look::set_style_property(timer_card, "overtime", false);
    timer_card->setFixedHeight(126);
    auto* grid = new QGridLayout(timer_card);
    grid->setContentsMargins(14, 7, 14, 7);
    grid->setHorizontalSpacing(7);
    grid->setVerticalSpacing(0);
    // Only columns 1 and 3 grow, and they share the spare width equally; the outer columns and the
    // middle one keep to their contents.
    const int stretches[] = {0, 1, 0, 1, 0};
    for (int column = 0; column < 5; ++column)
        grid->setColumnStretch(column, stretches[column]);
    grid->setRowMinimumHeight(0, 0);
    grid->setRowMinimumHeight(1, 2);
    auto* clock_row = new QHBoxLayout();
    clock_row->setSpacing(5);
    timer_label = new QLabel(QStringLiteral("0.00"), timer_card);
    timer_label->setObjectName(QStringLiteral("TimerDisplay"));
    look::set_style_property(timer_label, "overtime", false);
    timer_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    timer_label->setMinimumWidth(330);
    timer_label->setFixedHeight(108);
    timer_faults_label = new QLabel(QStringLiteral("0 /"), timer_card);
    timer_faults_label->setObjectName(QStringLiteral("TimerFaults"));
    timer_faults_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    timer_unit_label = new QLabel(QStringLiteral("mp"), timer_card);
    timer_unit_label->setObjectName(QStringLiteral("TimerUnit"));
    // The clock labels are put in place and then hidden. A hidden widget takes no room, so row 0
    // shrinks and the space goes to the rows below.
    for (QLabel* label : {timer_faults_label, timer_label, timer_unit_label}) {
        clock_row->addWidget(label);
        label->hide();
    }
    grid->addLayout(clock_row, 0, 0, 1, 5);
    // Belongs to the window and to no layout; it holds the text for the allowed time without being
    // shown.
    timer_allowed_label = hidden_label(this, QStringLiteral("Alapidő: – mp"));
    timer_progress = new screens::TimingProgressRail(timer_card);
    grid->addWidget(timer_progress, 2, 0, 1, 5);
}

// Creates the control buttons from a table of names and captions. No click handler is connected
// here, so the names in the table are what other code has to look the buttons up by.
void MainWindow::build_control_row()
{
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    const std::pair<const char*, QString> buttons[] = {
        {"previous_button", QStringLiteral("Előző lovas")},
        {"next_button", QStringLiteral("Következő lovas")},
        {"start_button", QStringLiteral("START")},
        {"stop_button", QStringLiteral("STOP")},
        {"reset_button", QStringLiteral("NULLÁZ")},
        {"add_1_button", QStringLiteral("+1 HP")},
        {"add_4_button", QStringLiteral("+4 HP")},
        {"clear_faults_button", QStringLiteral("HP NULLÁZ")},
        {"clear_all_button", QStringLiteral("ADOTT VERSENYSZÁM EREDMÉNYEINEK TÖRLÉSE")},
        {"jump_off_button", QStringLiteral("ÖSSZEVETÉS")},
        {"el_button", QStringLiteral("KIZÁRVA")},
        {"ret_button", QStringLiteral("FELADTA")},
        {"wd_button", QStringLiteral("VISSZALÉPETT")},
    };
    for (const auto& [name, text] : buttons) {
        auto* button = new QPushButton(text, dashboard_content);
        button->setMinimumHeight(42);
        button->hide();
        row->addWidget(button);
        // The table's name is the key; renaming an entry breaks each lookup that still uses the
        // former name.
        control_buttons[QString::fromLatin1(name)] = button;
    }
    dashboard_layout->addLayout(row);
}

// Puts the current rider with the timer card on the left and the four system rows on the right.
// build_ui must have created current_box and timer_card before this, since they are only moved
// here.
void MainWindow::build_hero_area()
{
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    hero_card = new QFrame(dashboard_content);
    hero_card->setObjectName(QStringLiteral("HeroCard"));
    auto* hero = new QVBoxLayout(hero_card);
    hero->setContentsMargins(12, 6, 12, 7);
    hero->setSpacing(3);
    auto* caption = new QLabel(QStringLiteral("JEGYZŐKÖNYV SZERINTI AKTUÁLIS LOVAS"), hero_card);
    caption->setObjectName(QStringLiteral("HeroCaption"));
    hero->addWidget(caption);
    // Both cards were created as children of the dashboard and get the hero card as their new
    // parent.
    current_box->setParent(hero_card);
    hero->addWidget(current_box);
    timer_card->setParent(hero_card);
    hero->addWidget(timer_card, 1);

    system_overview_card = new QFrame(dashboard_content);
    system_overview_card->setObjectName(QStringLiteral("SystemOverviewCard"));
    auto* overview = new QVBoxLayout(system_overview_card);
    overview->setContentsMargins(0, 0, 0, 0);
    overview->setSpacing(4);
    // The first argument is the key and the second the icon. The keys "photocells", "displays",
    // "server" and "course" must match those in update_system_overview, because an update with an
    // unknown key is ignored.
    overview->addWidget(make_system_overview_row(QStringLiteral("photocells"), QStringLiteral("photocells"),
                                                 QStringLiteral("Fotocellák"),
                                                 QStringLiteral("Kapcsolatok ellenőrzése…"), [this] {
                                                     // Tested at the time of the click, since the panel
                                                     // is built later than this row.
                                                     if (photocell_panel)
                                                         photocell_panel->open_settings(this);
                                                 }));
    overview->addWidget(make_system_overview_row(
        QStringLiteral("displays"), QStringLiteral("display"), QStringLiteral("Kijelzők"),
        QStringLiteral("Kis LED-tábla és nagy LED-fal"), [this] { open_display_settings(); }));
    overview->addWidget(make_system_overview_row(
        QStringLiteral("server"), QStringLiteral("server"), QStringLiteral("Szerver"),
        QStringLiteral("Kapcsolat ellenőrzése…"), [this] { open_network_settings(); }));
    overview->addWidget(make_system_overview_row(
        QStringLiteral("course"), QStringLiteral("course"), QStringLiteral("Pályaadatok"),
        QStringLiteral("Még nincs versenyszám betöltve"), [this] { open_course_data_settings(); }));
    // The height fits the system rows exactly: four rows of 60 and three gaps of 4 make 252.
    // resizeEvent adapts both cards to the window later and keeps them equal.
    for (QFrame* card : {hero_card, system_overview_card})
        card->setFixedHeight(252);
    // The stretches divide the width 62 to 38 between the two cards.
    row->addWidget(hero_card, 62);
    row->addWidget(system_overview_card, 38);
    dashboard_layout->addLayout(row);
    // The photocell panel does not exist yet, so this first update takes the gate states from the
    // session. build_photocell_panel updates the rows once more.
    update_system_overview();
}

// Builds one row with icon, title, detail and status dot, records its widgets under the key so
// that set_system_overview_state can find them, and returns the frame for the caller to place.
// Using a key twice would replace the earlier record.
QFrame* MainWindow::make_system_overview_row(const QString& key, const QString& icon_kind,
                                             const QString& title, const QString& detail,
                                             std::function<void()> action)
{
    SystemOverviewRow record;
    record.row = new QFrame(system_overview_card);
    record.row->setObjectName(QStringLiteral("SystemOverviewRow"));
    record.row->setFixedHeight(60);
    auto* layout = new QHBoxLayout(record.row);
    layout->setContentsMargins(10, 4, 8, 4);
    layout->setSpacing(8);
    auto* icon = new QLabel(record.row);
    icon->setObjectName(QStringLiteral("OverviewIcon"));
    icon->setFixedSize(38, 38);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(look::dashboard_pixmap(icon_kind, 24));
    layout->addWidget(icon);
    auto* texts = new QVBoxLayout();
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    record.title = new QLabel(title, record.row);
    record.title->setObjectName(QStringLiteral("OverviewTitle"));
    record.detail = new QLabel(detail, record.row);
    record.detail->setObjectName(QStringLiteral("OverviewDetail"));
    texts->addWidget(record.title);
    texts->addWidget(record.detail);
    layout->addLayout(texts, 1);
    record.dot = new QLabel(record.row);
    record.dot->setObjectName(QStringLiteral("OverviewDot"));
    record.dot->setFixedSize(10, 10);
    look::set_style_property(record.dot, "status", QString::fromLatin1(OVERVIEW_PENDING));
    layout->addWidget(record.dot);
    // The icon, the texts and the dot let mouse events pass, so a press on them lands on the row,
    // where the click filter sees it.
    for (QWidget* passive : std::initializer_list<QWidget*>{icon, record.title, record.detail, record.dot})
        passive->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A row without an action is for reading only: it gets no chevron button, no hand cursor and
    // no click filter.
    if (action) {
        record.action = new QToolButton(record.row);
        record.action->setObjectName(QStringLiteral("OverviewAction"));
        record.action->setIcon(look::dashboard_icon(QStringLiteral("chevron"), 18));
        record.action->setIconSize(QSize(18, 18));
        record.action->setCursor(Qt::PointingHandCursor);
        // The button and the filter each hold a copy of the action. A click on the button is
        // handled by the button and does not reach the filter on the row, so the action runs once.
        QObject::connect(record.action, &QToolButton::clicked, this, action);
        layout->addWidget(record.action);
        record.row->setCursor(Qt::PointingHandCursor);
        record.row->setToolTip(QStringLiteral("Kattintson a beállítások megnyitásához."));
        record.action->setToolTip(QStringLiteral("Kattintson a beállítások megnyitásához."));
        record.row->installEventFilter(new RowClickFilter(record.row, action));
    }
    // Stored after the optional button is set, because the map receives a copy of the record. The
    // widgets it points to belong to the row and not to the map.
    system_overview_rows[key] = record;
    return record.row;
}

// Puts a list under a small title in a frame of its own and makes the frame the list's parent.
// lists_splitter must exist already, as it becomes the parent of the frame.
QFrame* MainWindow::wrap_panel(const QString& title, QWidget* list)
{
    auto* panel = new QFrame(lists_splitter);
    panel->setObjectName(QStringLiteral("ListPanel"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(10, 4, 10, 8);
    column->setSpacing(3);
    auto* header = new QHBoxLayout();
    auto* title_label = new QLabel(capitalised(title), panel);
    title_label->setObjectName(QStringLiteral("SectionTitle"));
    header->addWidget(title_label);
    header->addStretch(1);
    column->addLayout(header);
    list->setParent(panel);
    column->addWidget(list, 1);
    return panel;
}

// Creates the startlist and the results side by side. Edits made in either widget go to the
// session's list code through callbacks.
void MainWindow::build_lists()
{
    lists_splitter = new QSplitter(Qt::Horizontal, dashboard_content);
    lists_splitter->setObjectName(QStringLiteral("ListsSplitter"));
    lists_splitter->setHandleWidth(7);
    // The handle can make a list narrow but cannot fold it away completely.
    lists_splitter->setChildrenCollapsible(false);
    // Created without a parent; wrap_panel gives this list and the results list theirs.
    startlist_box = new screens::StartlistWidget();
    startlist_box->set_reorder_callback(
        [this](int from, int to) { session().lists().move_startlist_row(from, to); });
    results_box = new screens::ResultsWidget();
    results_box->set_result_changed_callback(
        [this](models::Rider& rider, const std::string& field, std::optional<common::CellNumber> value) {
            session().lists().result_cell_changed(rider, field, value);
        });
    lists_splitter->addWidget(wrap_panel(QStringLiteral("KÖVETKEZŐ INDULÓK"), startlist_box));
    lists_splitter->addWidget(wrap_panel(QStringLiteral("LEGUTÓBBI EREDMÉNYEK"), results_box));
    auto* startlist_subtitle = new QLabel(QStringLiteral("Sorban"), this);
    startlist_subtitle->setProperty("role", QStringLiteral("meta"));
    startlist_subtitle->hide();
    results_panel_subtitle = new QLabel(QStringLiteral("Automatikus rangsor"), this);
    results_panel_subtitle->setProperty("role", QStringLiteral("meta"));
    results_panel_subtitle->hide();
    // The stretch factors divide later changes of width, and setSizes sets the start in the same
    // proportion. The splitter scales the two numbers to its real width: of 1500 pixels about 660
    // go to the startlist and 840 to the results.
    lists_splitter->setStretchFactor(0, 44);
    lists_splitter->setStretchFactor(1, 56);
    lists_splitter->setSizes({440, 560});
    dashboard_layout->addWidget(lists_splitter, 3);
}

// Creates the three large footer buttons and moves the header's menu and its protocol action down
// to them. The header must be built by then.
void MainWindow::build_footer_navigation()
{
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    // The first field is the address of the member that receives the button, so one loop can fill
    // all three members. They are set before the connections below use them.
    const std::tuple<QPushButton**, QString, QString, int> buttons[] = {
        {&footer_protocol_button, QStringLiteral("Jegyzőkönyv megnyitása"), QStringLiteral("book"), 28},
        {&footer_settlement_button, QStringLiteral("Elszámolás"), QStringLiteral("calculator"), 26},
        {&footer_settings_button, QStringLiteral("Beállítások"), QStringLiteral("gear"), 28},
    };
    for (const auto& [field, text, icon, size] : buttons) {
        auto* button = new QPushButton(text, dashboard_content);
        button->setObjectName(QStringLiteral("FooterNavigation"));
        button->setIcon(look::dashboard_icon(icon, size));
        button->setIconSize(QSize(28, 28));
        button->setMinimumHeight(42);
        row->addWidget(button, 1);
        *field = button;
    }
    QObject::connect(footer_settlement_button, &QPushButton::clicked, this, [this] { open_payments(); });
    // The header's button and the footer's button open the protocol in the same way, although the
    // header's is hidden a few lines further down.
    for (QPushButton* button : {protocol_button, footer_protocol_button})
        QObject::connect(button, &QPushButton::clicked, this,
                         [this] { session().protocol_session().open_protocol(); });
    // Without a factory for the window the button stays visible but disabled, with the reason as
    // its tooltip.
    if (!m_deps.payments_window) {
        footer_settlement_button->setEnabled(false);
        footer_settlement_button->setToolTip(
            QStringLiteral("Az elszámolási ablak ebben a programváltozatban még nem érhető el."));
    }
    // setMenu does not pass on ownership, so the menu can change buttons while the window goes on
    // owning it.
    more_button->setMenu(nullptr);
    footer_settings_button->setMenu(settings_menu);
    for (QPushButton* button : {protocol_button, payments_button, more_button})
        button->hide();
    // The holder is hidden as well, so that an empty widget does not keep a gap in the header.
    if (auto* buttons_holder = protocol_button->parentWidget())
        buttons_holder->hide();
    dashboard_layout->addLayout(row);
}

// The panel stays hidden here but is in use from now on: it supplies the gate states to
// update_system_overview, opens the photocell settings and passes on its clock buttons.
void MainWindow::build_photocell_panel()
{
    photocell_panel = new screens::PhotocellPanel(event_settings, this, &screen_provider);
    // A runner from the dependencies is passed on, so that the panel's dialogs are run by the same
    // one.
    if (m_deps.dialog_runner)
        photocell_panel->set_dialog_runner(m_deps.dialog_runner);
    photocell_panel->hide();
    // The panel's clock buttons drive the same clock as the protocol window.
    connect(photocell_panel, &screens::PhotocellPanel::bell_requested, this,
            [this] { session().round().ring_bell(); });
    connect(photocell_panel, &screens::PhotocellPanel::start_requested, this,
            [this] { session().round().start_timer(); });
    connect(photocell_panel, &screens::PhotocellPanel::pause_requested, this,
            [this] { session().round().pause_timer(); });
    // Stopping also saves the result, unlike the pause above, which leaves the round open.
    connect(photocell_panel, &screens::PhotocellPanel::stop_requested, this,
            [this] { session().round().stop_and_save_result(); });
    connect(photocell_panel, &screens::PhotocellPanel::reset_requested, this,
            [this] { session().round().reset_timer(); });
    status_label = new QLabel(QStringLiteral("LoRa vevő: keresés...   Kapuk: 1 aktív, 2–3 előkészítve"));
    status_label->setObjectName(QStringLiteral("SystemStatus"));
    status_label->hide();
    // From here on the panel exists, so the photocell row can also count the active gates, which
    // the update in build_hero_area could not.
    update_system_overview();
}

// Operations on the built dashboard.

void MainWindow::set_system_overview_state(const QString& key, const QString& detail, const QString& status)
{
    // A key without a row is ignored, which also covers calls made before the rows are built.
    const auto found = system_overview_rows.find(key);
    if (found == system_overview_rows.end())
        return;
    found->second.detail->setText(detail);
    // The dot is restyled only when its status really changes; the detail text is set each time.
    if (found->second.dot->property("status").toString() != status)
        look::set_style_property(found->second.dot, "status", status);
}

// Gathers the current values from the panel, the displays, the server link and the course card,
// has the overview helpers turn them into text and status, and writes these into the rows. It can
// be called at any time and does nothing until rows exist.
void MainWindow::update_system_overview()
{
    if (system_overview_rows.empty())
        return;
    int online = 0;
    int armed = 0;
    // Counts over the three gates. If gates 1 and 2 are online and only gate 1 is active, online
    // ends as 2 and armed as 1.
    for (int gate = 1; gate <= 3; ++gate) {
        nlohmann::json state = photocell_panel ? photocell_panel->gate_state(gate) : nlohmann::json::object();
        // Without the panel the session's own record is used. A gate that is missing there gives
        // an empty object and so counts as offline, and no gate counts as active.
        if (!photocell_panel) {
            const auto& gate_states = session().gates().gate_states;
            const auto found = gate_states.find(gate);
            state = found != gate_states.end() ? found->second : nlohmann::json::object();
        }
        // value() throws on JSON that is not an object, hence the test before it. A state without
        // the "online" key counts as offline.
        if (state.is_object() && state.value("online", false))
            ++online;
        if (photocell_panel && photocell_panel->is_gate_active(gate))
            ++armed;
    }
    for (const auto& [key, state] : std::initializer_list<std::pair<QString, OverviewState>>{
             {QStringLiteral("photocells"), photocells_overview(online, armed)},
             {QStringLiteral("displays"),
              displays_overview(displays_state.led_display_enabled, displays_state.led_settings.width(),
                                displays_state.led_settings.height())},
             {QStringLiteral("server"), server_overview(venue_link_state.server_connection_checked,
                                                        venue_link_state.server_connection_ok)},
         })
        set_system_overview_state(key, state.detail, state.status);
    // The three values stay empty without a course card, and course_overview has to cope with
    // that.
    std::optional<double> allowed;
    std::optional<double> ideal;
    std::optional<double> length;
    if (course_data_widget) {
        allowed = course_data_widget->get_time_allowed();
        ideal = course_data_widget->get_ideal_time();
        length = field_value(course_data_widget->length_input());
    }
    const OverviewState course = course_overview(allowed, ideal, length);
    set_system_overview_state(QStringLiteral("course"), course.detail, course.status);
    // A server machine also tells whether its own venue server and public web run.
    if (const auto found = system_overview_rows.find(QStringLiteral("server"));
        found != system_overview_rows.end()) {
        // The text is put together anew on each update, so the line about the local services
        // replaces the earlier one and does not pile up.
        QString tip = QStringLiteral("Kattintson a beállítások megnyitásához.");
        // Added only when the state of the local services is known; otherwise the tooltip keeps
        // its basic sentence.
        if (m_local_services_state) {
            const auto word = [](bool running) {
                return running ? QStringLiteral("fut") : QStringLiteral("nem fut");
            };
            tip += QStringLiteral("\nHelyi szolgáltatások: Kavro szerver %1, helyi web %2")
                       .arg(word(m_local_services_state->kavro), word(m_local_services_state->web));
        }
        found->second.row->setToolTip(tip);
    }
}

void MainWindow::update_header_clock()
{
    if (header_clock_label)
        header_clock_label->setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
}

// A stylesheet on the window reaches its child widgets too. Its rules can find them by the object
// names and properties given while building, so a renamed object loses its style.
void MainWindow::apply_style()
{
    setStyleSheet(look::MAIN_WINDOW_STYLESHEET);
}

void MainWindow::start_dashboard_animation()
{
    if (dashboard_content)
        look::animate_fade_in(dashboard_content, 320);
}

// Adapts what the layouts do not handle themselves: the floating notice, the selector's minimum
// width, the height of the hero row and the font of the event name. The null tests matter because
// a resize can arrive before the dashboard is complete.
void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    position_web_request_notice();
    if (event_competition_combo)
        stabilize_competition_selector_width();
    if (hero_card) {
        const int height = hero_card_height(this->height());
        // The minimum is compared too, since the current height may already match while the fixed
        // limit is still the former one. Skipping equal values avoids a needless new layout. Both
        // cards get the same height, so the row stays even.
        if (hero_card->height() != height || hero_card->minimumHeight() != height) {
            hero_card->setFixedHeight(height);
            system_overview_card->setFixedHeight(height);
        }
    }
    // The label gets its new width only when the layout has run, so the measuring waits for the
    // next pass of the event loop.
    QTimer::singleShot(0, this, [this] { fit_event_name_font(); });
}

// Derives the selector's minimum width from the width of the window. The open maximum and the
// expanding policy are set again each time, so that the selector can still grow beyond that
// minimum.
void MainWindow::stabilize_competition_selector_width()
{
    if (!event_competition_combo)
        return;
    event_competition_combo->setMinimumWidth(competition_selector_minimum_width(width()));
    event_competition_combo->setMaximumWidth(QWIDGETSIZE_MAX);
    event_competition_combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    event_competition_combo->updateGeometry();
}

// Computes the place from the two sizes, so it has to run again whenever the dashboard is resized.
// Raising the button keeps it above the cards it overlaps.
void MainWindow::position_web_request_notice()
{
    if (!web_request_button || !dashboard_content)
        return;
    web_request_button->move(
        web_request_notice_position(dashboard_content->size(), web_request_button->size()));
    web_request_button->raise();
}

// Slides the notice in from beyond the right edge to its normal place within 420 milliseconds,
// fast at first and slower towards the end.
void MainWindow::animate_web_request_notice()
{
    if (!web_request_button)
        return;
    // The button is put in its final place first, only to read that position as the end point.
    position_web_request_notice();
    const QPoint end = web_request_button->pos();
    // Starts 12 pixels past the right edge at the same height: on a dashboard 1200 wide the start
    // is x = 1212, where none of the button can be seen.
    const QPoint start(dashboard_content->width() + 12, end.y());
    // Moved before it is shown, so that it does not flash up at its final place.
    web_request_button->move(start);
    web_request_button->show();
    web_request_button->raise();
    // A slide still in progress is ended so that two animations do not move the button at once.
    // Animations here are started with DeleteWhenStopped, so they are deleted when they end, and
    // the null test relies on the member noticing that.
    if (web_request_animation)
        web_request_animation->stop();
    web_request_animation = new QPropertyAnimation(web_request_button, "pos", web_request_button);
    web_request_animation->setDuration(420);
    web_request_animation->setEasingCurve(QEasingCurve::OutCubic);
    web_request_animation->setStartValue(start);
    web_request_animation->setEndValue(end);
    web_request_animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Counts all requests that are pending now as dismissed, hides the notice and opens the user
// management window. This happens whether or not the operator then decides any of them.
void MainWindow::open_web_request_center()
{
    venue_link_state.dismissed_web_request_ids.insert(venue_link_state.last_pending_web_request_ids.begin(),
                                                      venue_link_state.last_pending_web_request_ids.end());
    if (web_request_button)
        web_request_button->hide();
    // The requests are decided in the user management window's request centre.
    open_user_management();
}

// Picks the largest font from 18 down to 11 pixels at which the event name fits on one line. If
// even 11 is too wide, it stays at 11.
void MainWindow::fit_event_name_font()
{
    if (!event_name_label || event_name_label->text().trimmed().isEmpty())
        return;
    // Four pixels are kept free, and a very narrow label is treated as 120 wide: a content width
    // of 304 gives 300, one of 60 gives 120.
    const int available = std::max(120, event_name_label->contentsRect().width() - 4);
    int chosen = 11;
    // Goes from large to small and stops at the first fit. With 300 pixels available, a name that
    // measures 310 at size 18 and 295 at size 17 gets 17.
    for (int size = 18; size >= 11; --size) {
        QFont font = event_name_label->font();
        font.setPixelSize(size);
        if (QFontMetrics(font).horizontalAdvance(event_name_label->text()) <= available) {
            chosen = size;
            break;
        }
    }
    event_name_label->setStyleSheet(
        QStringLiteral("color: #f7fbff; font-size: %1px; font-weight: 650;").arg(chosen));
}

// Divides the two lists evenly after loading, in place of the 44 to 56 split they were built with,
// and then has the results list fit itself to its new width.
void MainWindow::auto_fit_loaded_lists()
{
    if (!lists_splitter)
        return;
    const int total = std::max(2, lists_splitter->width());
    // The second part is the remainder, so an odd width loses no pixel: 801 becomes 400 and 401.
    // The minimum total of 2 leaves each list at least one pixel.
    lists_splitter->setSizes({total / 2, total - total / 2});
    // Deferred so that the fit works with the width the splitter has just assigned.
    QTimer::singleShot(0, this, [this] {
        if (results_box)
            results_box->request_auto_fit();
    });
}

} // namespace vyx::gui::main_window
