/*
 * Gives the venue link its access to the window. One half gathers the window's present state into
 * a LivePayloadInput, from which the live payload is built. The other half is WindowVenueLinkHost,
 * whose accessors hand out the window's stores, services, session data and badges, and whose later
 * methods show state taken over from the venue server. Several accessors return references to the
 * session's or window's own data, so a change made through them takes effect there at once.
 */
#include "gui/main_window/venue_link_host.h"

#include <chrono>

#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QLabel>
#include <QTime>

#include "competition/schedule_advice.h"
#include "gui/main_window/main_window.h"
#include "gui/protocol/protocol_widget.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/current_rider_widget.h"
#include "gui/screens/startlist_widget.h"
#include "gui/screens/unit_line_edit.h"
#include "timer/live_timer.h"

namespace vyx::gui::main_window
{

// Collects the input afresh on every call. Parts that do not exist, such as the protocol dialog,
// the live timer or a course card, leave their fields at the defaults of LivePayloadInput.
venue_link::LivePayloadInput live_payload_input(MainWindow& window)
{
    venue_link::LivePayloadInput in;
    // The competition and the engine are passed as pointers into the window, and the functions set
    // further down also refer to live objects. The input must therefore be used while the window
    // and its dialog exist, not stored for later.
    in.competition = &window.competition;
    in.engine = &window.rule_engine;
    in.event_source = window.session().current_event_source.toStdString();
    in.event_id = window.session().current_event_id.value_or(QString()).toStdString();
    // Id and position are set together, and only for a chosen row, so an empty id means that no
    // competition is selected or the row carries none.
    if (window.event_competition_combo && window.event_competition_combo->currentIndex() >= 0) {
        in.competition_id = window.event_competition_combo->currentData().toString().toStdString();
        in.selector_position = window.event_competition_combo->currentIndex();
    }
    in.class_name = window.session().current_class_name.toStdString();
    in.adjudication = window.rule_combo ? window.rule_combo->currentText().toStdString()
                                        : window.session().lists().current_rule_display_text().toStdString();
    in.display_result_mode = window.session().round().display_result_mode();

    // The next start is looked up by the best key at hand: the selected id, else the id still
    // waiting to be selected, else the class name. With no row chosen and "17" pending, the search
    // uses "17".
    std::string wanted = in.competition_id;
    if (wanted.empty() && window.session().pending_event_competition_id)
        wanted = window.session().pending_event_competition_id->toStdString();
    if (wanted.empty())
        wanted = in.class_name;
    if (const auto start =
            competition::next_scheduled_competition_start(window.session().online_competitions, wanted)) {
        // Splits the start into its day and the time since midnight: for a start at 14:30 the
        // remainder is 14 hours, 30 minutes and 0 seconds.
        const auto days = std::chrono::floor<std::chrono::days>(*start);
        const std::chrono::year_month_day ymd{days};
        const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(*start - days)};
        // A QDateTime made without a time zone is in local time, so the scheduled start is taken
        // as the wall clock of this machine. In a zone two hours ahead of UTC, 14:30 gives the
        // epoch value of 12:30 UTC, while the text below stays "14:30".
        const QDateTime local(QDate(static_cast<int>(ymd.year()), static_cast<int>(unsigned(ymd.month())),
                                    static_cast<int>(unsigned(ymd.day()))),
                              QTime(static_cast<int>(time.hours().count()),
                                    static_cast<int>(time.minutes().count()),
                                    static_cast<int>(time.seconds().count())));
        in.next_competition_start_epoch_ms = local.toMSecsSinceEpoch();
        in.next_competition_start_time = local.toString(QStringLiteral("HH:mm")).toStdString();
    }

    const protocol::ProtocolOwnerState& state = window.session().round().state();
    in.protocol_session_active = window.session().round().session_active;
    protocol::ProtocolWidget* dialog = window.session().round().protocol;
    in.championship_jump_off = dialog && dialog->championship_jump_off();
    if (dialog) {
        // Set only while a dialog exists; otherwise the function stays unset. The dialog's row is
        // copied out, so the result does not depend on the dialog's own data, and a null row
        // becomes an empty optional.
        in.championship_row_for = [dialog](const models::Rider& rider) -> std::optional<nlohmann::json> {
            if (const nlohmann::json* row = dialog->championship_row_for(rider))
                return *row;
            return std::nullopt;
        };
    }
    in.protocol_setup = state.protocol_setup_cache;
    in.jump_off_start_time_text = state.jump_off_start_time_text.toStdString();
    in.jump_off_start_confirmed = state.jump_off_start_confirmed;
    ChampionshipControls* championship = window.services.championship.get();
    if (championship) {
        // Captures the service's raw pointer, which stays valid only as long as the window keeps
        // the championship service.
        in.championship_final_live_faults = [championship](const models::Rider* rider, double faults) {
            return championship->championship_final_live_faults(rider, faults);
        };
    }

    in.display_rider = window.session().round().display_rider;
    // Lets the payload builder find the dashboard's rider for a given rider at the time it asks.
    // The window is captured by reference.
    in.official_counterpart = [&window](const models::RiderPtr& rider) {
        return window.session().lists().dashboard_rider_for(rider);
    };
    in.dashboard_rows = window.session().lists().result_riders();
    in.jump_off_candidates = window.session().jump_off().candidate_riders();

    in.countdown_active = window.session().round().state().countdown_active;
    in.countdown_stopped = window.session().round().state().countdown_stopped;
    in.countdown_remaining = window.session().round().state().countdown_remaining;
    in.timer_paused = window.session().round().state().timer_paused;
    // Running flag and elapsed time are read together from the same timer; without a timer neither
    // is set.
    if (window.live_timer) {
        in.clock_running = window.live_timer->running;
        in.clock_elapsed = window.live_timer->elapsed();
    }
    // The time is taken as the label shows it, so the payload repeats exactly what the operator
    // sees.
    in.time_display = window.timer_label ? window.timer_label->text().toStdString() : std::string();
    in.two_phase_hold_time = state.two_phase_display_hold_time;
    in.two_phase_hold_until = state.two_phase_display_hold_until;
    // The monotonic time as seconds in a double, so 1500 ms becomes 1.5.
    in.monotonic_now = std::chrono::duration<double>(window.clock.monotonic().time_since_epoch()).count();

    if (const screens::CourseDataWidget* base = window.course_data_widget) {
        in.time_allowed = base->get_time_allowed();
        in.time_limit = base->get_time_limit();
        in.ideal_time = base->get_ideal_time();
        // Speed and length are read straight from their input fields, while the times come from
        // the card's own getters.
        in.course_speed = screens::CourseDataWidget::get_float(base->speed_input());
        in.course_length = screens::CourseDataWidget::get_float(base->length_input());
        in.qualification_percent = base->get_qualification_percent();
    }
    // The jump-off card adds only its time allowed and speed; the other course values come from
    // the main card.
    if (const screens::CourseDataWidget* second = window.jump_off_course_data_widget) {
        in.secondary_time_allowed = second->get_time_allowed();
        in.secondary_course_speed = screens::CourseDataWidget::get_float(second->speed_input());
    }
    in.course_sync_dirty = window.session().round().course.course_sync_dirty;
    // The full course state goes along only while the course is marked as changed and not yet
    // synced. Otherwise the field keeps its default.
    if (in.course_sync_dirty)
        in.course_state = window.session().course_fields().course_data_state().to_json();

    in.protocol_sync_dirty = state.protocol_sync_dirty;
    in.protocol_edit_revision = state.protocol_edit_revision;
    // Each snapshot version travels with the competition it was taken for, because a version
    // number alone does not tell which competition it counts for.
    in.protocol_snapshot_version = state.protocol_snapshot_version;
    in.protocol_snapshot_competition_id = state.protocol_snapshot_competition_id.toStdString();
    in.course_snapshot_version = window.session().round().course.course_snapshot_version;
    in.course_snapshot_competition_id =
        window.session().round().course.course_snapshot_competition_id.toStdString();
    in.spotlight = window.displays_state.led_championship_spotlight;
    return in;
}

// Builds the payload while the input and the objects it points to are still alive, so the caller
// never handles that input.
venue_link::LivePayload live_state_payload(MainWindow& window)
{
    return venue_link::build_live_payload(live_payload_input(window));
}

app::SettingsStore& WindowVenueLinkHost::event_settings()
{
    return m_window.event_settings;
}

app::SecretStore* WindowVenueLinkHost::secret_store()
{
    return m_window.secret_store;
}

const common::Clock& WindowVenueLinkHost::clock()
{
    return m_window.clock;
}

app::BackgroundTaskDispatcher* WindowVenueLinkHost::background_tasks()
{
    return m_window.background_tasks;
}

net::client::SyncConfig WindowVenueLinkHost::network_config()
{
    return m_window.network_config();
}

net::client::SyncConfig WindowVenueLinkHost::live_network_config()
{
    return m_window.session().protocol_session().live_network_config();
}

// The returned function holds a shared pointer of its own, so the services stay alive for as long
// as the function does. Without services the function is empty, and the caller has to test it,
// since calling an empty std::function throws.
std::function<void()> WindowVenueLinkHost::local_services_starter()
{
    const std::shared_ptr<LocalServices> services = m_window.local_services();
    if (!services)
        return {};
    return [services] { services->ensure_local_services(); };
}

bool WindowVenueLinkHost::closing()
{
    return m_window._closing;
}

QWidget* WindowVenueLinkHost::window()
{
    return &m_window;
}

look::Prompter& WindowVenueLinkHost::prompter()
{
    return m_window.prompter;
}

void WindowVenueLinkHost::set_status(const QString& text)
{
    m_window.set_status(text);
}

// Empty text stands for a missing label as well as for an empty one.
QString WindowVenueLinkHost::status_text()
{
    return m_window.status_label ? m_window.status_label->text() : QString();
}

// Refers to the session's own optional, so a later change of event shows through it. Copy the
// value where the id of this moment is needed.
const std::optional<QString>& WindowVenueLinkHost::current_event_id()
{
    return m_window.session().current_event_id;
}

bool WindowVenueLinkHost::event_context_ready()
{
    return m_window.session().event_context_ready;
}

QString WindowVenueLinkHost::current_event_name()
{
    return m_window.session().current_event_name;
}

QString WindowVenueLinkHost::current_event_location()
{
    return m_window.session().current_event_location;
}

QString WindowVenueLinkHost::current_event_information()
{
    return m_window.session().current_event_information;
}

QString WindowVenueLinkHost::current_event_url()
{
    return m_window.session().current_event_url;
}

QString WindowVenueLinkHost::current_event_source()
{
    return m_window.session().current_event_source;
}

QString WindowVenueLinkHost::current_class_name()
{
    return m_window.session().current_class_name;
}

const std::optional<QString>& WindowVenueLinkHost::pending_event_competition_id()
{
    return m_window.session().pending_event_competition_id;
}

// Gives an empty string when no row is chosen, where MainWindowSessionView answers the same
// question with an empty optional.
QString WindowVenueLinkHost::selected_competition_id()
{
    if (m_window.event_competition_combo && m_window.event_competition_combo->currentIndex() >= 0)
        return m_window.event_competition_combo->currentData().toString();
    return {};
}

QString WindowVenueLinkHost::current_protocol_competition_id()
{
    return m_window.session().current_protocol_competition_id();
}

// The session's own list, open to change: edits by the caller are seen by everything that reads
// the session's competitions.
portal::PortalCompetitionList& WindowVenueLinkHost::online_competitions()
{
    return m_window.session().online_competitions;
}

event_session::JudgeRound& WindowVenueLinkHost::round()
{
    return m_window.session().round();
}

venue_link::LivePayloadInput WindowVenueLinkHost::live_payload_input()
{
    // The namespace is needed here: the bare name would find this member function, which takes no
    // argument, and hide the free one.
    return main_window::live_payload_input(m_window);
}

event_session::CourseDataState WindowVenueLinkHost::course_data_state()
{
    return m_window.session().course_fields().course_data_state();
}

// Dereferences the service directly, as mirroring() and health() do, so these accessors may be
// used only once the window has made its services.
venue_link::LivePublishing& WindowVenueLinkHost::live()
{
    return *m_window.services.live;
}

venue_link::LiveMirroring& WindowVenueLinkHost::mirroring()
{
    return *m_window.services.mirroring;
}

// The same state object that MainWindowSessionView resets when the role or the event connection
// changes.
venue_link::VenueLinkState& WindowVenueLinkHost::venue_link_state()
{
    return m_window.venue_link_state;
}

venue_link::ServerHealth& WindowVenueLinkHost::health()
{
    return *m_window.services.health;
}

QLabel* WindowVenueLinkHost::event_online_badge()
{
    return m_window.event_online_badge;
}

QLabel* WindowVenueLinkHost::header_online_badge()
{
    return m_window.header_online_badge;
}

QLabel* WindowVenueLinkHost::cloud_sync_badge()
{
    return m_window.cloud_sync_badge;
}

void WindowVenueLinkHost::update_online_badge()
{
    m_window.update_online_badge();
}

void WindowVenueLinkHost::observe_schedule_advisor_state(const nlohmann::json& payload)
{
    m_window.session().schedule_advisor().observe_schedule_advisor_state(payload);
}

void WindowVenueLinkHost::observe_unchanged_schedule_advisor_state()
{
    m_window.session().schedule_advisor().observe_unchanged_schedule_advisor_state();
}

void WindowVenueLinkHost::show_mirrored_rows()
{
    MainWindow& window = m_window;
    if (window.current_box)
        window.current_box->set_rider_counts(window.competition.startlist);
    if (window.startlist_box) {
        // Loading the rows must not look like a choice made by the operator, so the list stays
        // silent meanwhile. The former state is put back instead of plain false: a list that was
        // already blocked stays blocked for whoever blocked it.
        const bool blocked = window.startlist_box->blockSignals(true);
        window.startlist_box->load_riders(window.session().lists().main_startlist_riders(),
                                          std::string(window.rule_engine.mode()));
        window.startlist_box->blockSignals(blocked);
    }
}

// Selects the current row, then refreshes the results and the current rider, all through the
// session's parts. The rows themselves are filled by show_mirrored_rows.
void WindowVenueLinkHost::show_mirrored_round()
{
    m_window.session().lists().select_current_startlist_row();
    m_window.session().lists().refresh_results();
    m_window.session().round().update_current_rider();
}

void WindowVenueLinkHost::restore_mirrored_course(const nlohmann::json& course_data)
{
    MainWindow& window = m_window;
    // The fields are restored first, because the protocol's course data is refreshed afterwards
    // and should see the new values.
    window.session().course_fields().restore_course_data(course_data);
    window.session().course_fields().refresh_active_protocol_course_data();
}

// Carries an adopted course through everything that depends on it. Finished results are
// recalculated before they are copied to the main lists, and the views are refreshed after that,
// so they do not show results from the former course.
void WindowVenueLinkHost::course_adopted()
{
    MainWindow& window = m_window;
    window.session().course_keeper().remember_course_data_for_height();
    window.session().course_changes().recalculate_finished_results();
    window.session().lists().sync_protocol_results_to_main();
    window.session().round().update_current_rider();
    window.session().lists().refresh_results();
    if (window.timer_allowed_label) {
        const auto allowed = window.session().round().current_time_allowed();
        // An allowed time of 72.5 reads "Alapidő: 72.5 mp"; without one a dash takes the number's
        // place.
        window.timer_allowed_label->setText(
            allowed ? QStringLiteral("Alapidő: %1 mp").arg(QString::number(*allowed, 'g', 6))
                    : QStringLiteral("Alapidő: – mp"));
    }
    // Saved last, so the stored state already holds the recalculated results.
    window.session().files().save_protocol_state_now();
}

// The adopted results reach the main lists before the save. Unlike course_adopted, nothing is
// recalculated here, since the course has not changed.
void WindowVenueLinkHost::protocol_rows_adopted()
{
    m_window.session().lists().sync_protocol_results_to_main();
    m_window.session().files().save_protocol_state_now();
}

// Can be null, so the caller tests it as reload_payments_window does.
QWidget* WindowVenueLinkHost::active_payments_window()
{
    return m_window.active_payments_window;
}

// A reference to the session's flag, so the caller can both read a pending refresh and set or
// clear it.
bool& WindowVenueLinkHost::pending_payment_refresh()
{
    return m_window.session().pending_payment_refresh;
}

// Also the session's own map. Looking up a missing id with the index operator would add an empty
// entry to it.
std::map<QString, nlohmann::json>& WindowVenueLinkHost::result_entries_by_competition()
{
    return m_window.session().result_entries_by_competition;
}

QPushButton* WindowVenueLinkHost::web_request_button()
{
    return m_window.web_request_button;
}

void WindowVenueLinkHost::animate_web_request_notice()
{
    m_window.animate_web_request_notice();
}

void WindowVenueLinkHost::position_web_request_notice()
{
    m_window.position_web_request_notice();
}

} // namespace vyx::gui::main_window
