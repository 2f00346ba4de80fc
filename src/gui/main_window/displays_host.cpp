/*
 * Implements the displays' host by passing each call through one window reference to where the
 * data lives: the window itself, its displays_state, its services or the current session. The host
 * stores no data of its own, so the reference getters give the displays code the same objects the
 * rest of the window uses. Calls about the rider, the round, the jump-off, the photocells and the
 * course go through session(), which is asked again on each call. The service and timer getters
 * dereference without a test, so those objects must exist before the displays use them.
 */
#include "gui/main_window/displays_host.h"

#include <QTimer>

#include "gui/main_window/venue_link_host.h"
#include "gui/main_window/main_window.h"
#include "timer/live_timer.h"

namespace vyx::gui::main_window
{

// Being const does not stop this from handing out a mutable object: m_window is a reference, and
// the host's constness does not reach through it. competition(), rule_engine() and live_timer()
// rely on the same rule.
look::Prompter& WindowDisplaysHost::prompter() const
{
    return m_window.prompter;
}

QWidget* WindowDisplaysHost::dialog_parent()
{
    return &m_window;
}

QObject& WindowDisplaysHost::context()
{
    return m_window;
}

const common::Clock& WindowDisplaysHost::clock() const
{
    return m_window.clock;
}

app::BackgroundTaskDispatcher* WindowDisplaysHost::background_tasks() const
{
    return m_window.background_tasks;
}

int WindowDisplaysHost::run_window_dialog(QDialog& dialog)
{
    return m_window.run_window_dialog(dialog);
}

displays::DisplaysState& WindowDisplaysHost::displays_state()
{
    return m_window.displays_state;
}

const displays::DisplaysState& WindowDisplaysHost::displays_state() const
{
    return m_window.displays_state;
}

// These settings sit inside displays_state, so a change made through this reference also shows
// through displays_state().
vyx::led::LedSettings& WindowDisplaysHost::led_settings()
{
    return m_window.displays_state.led_settings;
}

const vyx::led::LedSettings& WindowDisplaysHost::led_settings() const
{
    return m_window.displays_state.led_settings;
}

app::SettingsStore& WindowDisplaysHost::event_settings() const
{
    return m_window.event_settings;
}

// The pointer is borrowed from a holder in displays_state, so callers must not delete it. It is
// null while the holder is empty, and it must not be kept across a change of that holder.
vyx::led::LedDisplayState* WindowDisplaysHost::led_display_state() const
{
    return m_window.displays_state.led_display_state.get();
}

vyx::led::ScoreboardSender* WindowDisplaysHost::led_display_sender() const
{
    return m_window.displays_state.led_display_sender.get();
}

// Returned by reference so that a caller can fill or reset the optional in place.
std::optional<nlohmann::json>& WindowDisplaysHost::championship_spotlight()
{
    return m_window.displays_state.led_championship_spotlight;
}

// services.scoreboard must be set before this is called, as it is dereferenced with no test. The
// same goes for the three service getters that follow.
displays::ScoreboardDriver& WindowDisplaysHost::scoreboard()
{
    return *m_window.services.scoreboard;
}

displays::LedWallAutomation& WindowDisplaysHost::led_wall()
{
    return *m_window.services.led_wall;
}

displays::ChampionshipSession& WindowDisplaysHost::championship_session()
{
    return *m_window.services.championship_session;
}

displays::ChampionshipControls& WindowDisplaysHost::championship()
{
    return *m_window.services.championship;
}

// Returns a copy of the optional, so a caller can tell "no event" from an empty id.
std::optional<QString> WindowDisplaysHost::current_event_id() const
{
    return m_window.session().current_event_id;
}

QString WindowDisplaysHost::current_protocol_competition_id() const
{
    return m_window.session().current_protocol_competition_id();
}

QString WindowDisplaysHost::current_class_name() const
{
    return m_window.session().current_class_name;
}

const portal::PortalCompetitionList& WindowDisplaysHost::online_competitions() const
{
    return m_window.session().online_competitions;
}

models::Competition& WindowDisplaysHost::competition() const
{
    return m_window.competition;
}

rules::RuleEngine& WindowDisplaysHost::rule_engine() const
{
    return m_window.rule_engine;
}

timer::LiveTimer& WindowDisplaysHost::live_timer() const
{
    return *m_window.live_timer;
}

event_session::JudgeRound& WindowDisplaysHost::round()
{
    return m_window.session().round();
}

const event_session::JudgeRound& WindowDisplaysHost::round() const
{
    return m_window.session().round();
}

std::string WindowDisplaysHost::display_result_mode() const
{
    return m_window.session().round().display_result_mode();
}

models::RiderList WindowDisplaysHost::jump_off_candidate_riders() const
{
    return m_window.session().jump_off().candidate_riders();
}

bool WindowDisplaysHost::jump_off_candidates_available() const
{
    return m_window.session().jump_off().candidates_available();
}

// The round works out the figures for the seconds passed in. The live timer is not read here, so
// the caller decides which moment is measured.
rules::LiveMetrics WindowDisplaysHost::current_metrics(double seconds) const
{
    return m_window.session().round().current_metrics(seconds);
}

double WindowDisplaysHost::metric_elapsed_seconds(const models::Rider* rider, double seconds) const
{
    return m_window.session().round().metric_elapsed_seconds(rider, seconds);
}

QString WindowDisplaysHost::jump_off_led_preview_text() const
{
    return m_window.session().jump_off().led_preview_text();
}

// Hands out a plain pointer that does not follow later changes of the session's holder, so ask
// again rather than store it.
QDialog* WindowDisplaysHost::protocol_setup_dialog() const
{
    return m_window.session().protocol_session().active_protocol_setup_dialog.data();
}

// Builds the JSON from the base card on each call. The result is a snapshot, and editing it does
// not change the card.
nlohmann::json WindowDisplaysHost::course_data() const
{
    return m_window.session().course_fields().values(event_session::CourseCard::base).to_json();
}

// The same kind of snapshot, taken from the second card, which carries the jump-off course.
nlohmann::json WindowDisplaysHost::jump_off_course_data() const
{
    return m_window.session().course_fields().values(event_session::CourseCard::second).to_json();
}

bool WindowDisplaysHost::activate_rider(const models::RiderPtr& rider)
{
    return m_window.session().round().activate_rider(rider);
}

bool WindowDisplaysHost::set_display_rider(const models::RiderPtr& rider)
{
    return m_window.session().round().set_display_rider(rider);
}

void WindowDisplaysHost::cancel_delayed_rider_name()
{
    m_window.session().round().cancel_delayed_rider_name();
}

void WindowDisplaysHost::cancel_countdown(bool ready)
{
    m_window.session().round().cancel_countdown(ready);
}

void WindowDisplaysHost::schedule_led_refresh()
{
    m_window.schedule_led_refresh();
}

void WindowDisplaysHost::mark_active_protocol_changed()
{
    m_window.session().round().mark_protocol_changed();
}

void WindowDisplaysHost::protocol_result_changed()
{
    m_window.session().protocol_session().protocol_result_changed();
}

// Both arguments have the same type, so swapping them would compile without a warning; the base
// course goes first.
void WindowDisplaysHost::protocol_course_data_changed(const nlohmann::json& course_data,
                                                      const nlohmann::json& jump_off_course_data)
{
    m_window.session().course_changes().protocol_course_data_changed(course_data, jump_off_course_data);
}

// The fixed "jump_off" key ties this call to the jump-off layout, and the middle argument is
// passed as an empty value.
void WindowDisplaysHost::sync_jump_off_photocell_layout(const nlohmann::json& setup)
{
    m_window.session().gates().sync_protocol_layout(setup, {}, QStringLiteral("jump_off"));
}

void WindowDisplaysHost::maybe_prompt_jump_off_start_time(bool force)
{
    m_window.session().jump_off().maybe_prompt_start_time(force);
}

bool WindowDisplaysHost::start_competition_from_protocol()
{
    return m_window.session().protocol_session().start_competition_from_protocol();
}

void WindowDisplaysHost::set_photocell_competition_monitoring(bool active)
{
    m_window.session().gates().set_competition_monitoring(active);
}

// These settings come from the window, while live_network_config() asks the protocol session, so
// the two calls are not interchangeable.
net::client::SyncConfig WindowDisplaysHost::network_config() const
{
    return m_window.network_config();
}

net::client::SyncConfig WindowDisplaysHost::live_network_config() const
{
    return m_window.session().protocol_session().live_network_config();
}

// True only after a check has been made and has failed. With checked=false and ok=false the answer
// is still false, so an untested connection does not count as a broken one.
bool WindowDisplaysHost::server_connection_failed() const
{
    return m_window.venue_link_state.server_connection_checked &&
           !m_window.venue_link_state.server_connection_ok;
}

// The namespace qualifier is needed: inside the class the plain name finds this member first,
// which takes no argument.
nlohmann::ordered_json WindowDisplaysHost::live_state_payload()
{
    return main_window::live_state_payload(m_window);
}

// Unlike live_state_payload(), this asks the live service and may come back empty, so test the
// optional before reading it.
std::optional<nlohmann::json> WindowDisplaysHost::live_state_record()
{
    return m_window.services.live->live_state_payload();
}

void WindowDisplaysHost::queue_live_publish()
{
    m_window.queue_live_publish();
}

void WindowDisplaysHost::publish_live_state()
{
    m_window.services.live->publish_live_state();
}

// Only clears the stored signature and sends nothing itself; a caller who wants a publish must
// still ask for one.
void WindowDisplaysHost::forget_live_publish_signature()
{
    m_window.venue_link_state.last_live_publish_signature.clear();
}

} // namespace vyx::gui::main_window
