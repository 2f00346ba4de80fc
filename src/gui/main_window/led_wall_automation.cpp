/*
 * Decides which program the LED wall shows when a protocol opens or closes and when a scheduled
 * time arrives. The free functions work on the wall's JSON document alone: they find a rule, apply
 * its program or reset the view. WindowLedWallAutomation adds the class, the clock and the network
 * settings from the window and runs them inside write_wall, so a rule is chosen from the same
 * payload it then changes. A change with nothing to do throws NothingToWrite, and the document
 * stays as it was.
 */
#include "gui/main_window/led_wall_automation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include <QTimer>

#include "app/activity_log.h"
#include "common/errors.h"
#include "common/text.h"
#include "gui/main_window/main_window.h"
#include "led/led_wall_update.h"
#include "net/client/kavro_sync_client.h"

namespace vyx::gui::main_window
{

using Json = nlohmann::json;

namespace
{

// The source label of each journal entry written here.
constexpr const char* WALL = "Nagy LED-fal";

// Numbers become text, so an id stored as 7 matches one stored as "7". Null, booleans, arrays and
// objects give an empty string, which callers treat as missing.
std::string text_of(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    if (value.is_number_unsigned())
        return std::to_string(value.get<unsigned long long>());
    if (value.is_number_float())
        return value.dump();
    return {};
}

// Returns null for a missing key as well as for a non-object, so lookups need no test beforehand.
// The result is a copy: changes must go through payload[...] to reach the document.
Json member(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found != object.end() ? *found : Json();
}

std::string folded(const std::string& text)
{
    return common::fold_text(common::trim(text));
}

// Only a literal false turns a rule off; a missing flag or one of another type leaves it on.
bool enabled(const Json& rule)
{
    const Json flag = member(rule, "enabled");
    return !(flag.is_boolean() && !flag.get<bool>());
}

} // namespace

// Reads a number leniently: null and blank text give 0, true gives 1, 2.9 is cut to 2 and "+15"
// gives 15. Text such as "1.5", arrays and objects raise UserError.
long long led_wall_whole_number(const Json& value)
{
    if (value.is_null())
        return 0;
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_unsigned())
        return static_cast<long long>(std::min<unsigned long long>(
            value.get<unsigned long long>(),
            static_cast<unsigned long long>(std::numeric_limits<long long>::max())));
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The bound keeps the cast within the range of long long; NaN and infinity fail the first
        // test and end in the throw.
        if (std::isfinite(number) && std::fabs(number) < 9.2e18)
            return static_cast<long long>(number);
    } else if (value.is_string()) {
        const std::string text = common::trim(value.get<std::string>());
        if (text.empty())
            return 0;
        const std::size_t digits = text[0] == '-' || text[0] == '+' ? 1 : 0;
        // At most 18 digits are accepted, since any such number fits a long long and std::stoll
        // cannot overflow.
        if (text.size() > digits && text.size() - digits <= 18 &&
            text.find_first_not_of("0123456789", digits) == std::string::npos)
            return std::stoll(text);
    }
    throw UserError("Nem egész szám: " + value.dump());
}

// Finds the best enabled rule for a trigger and a class, or nothing. Matches by id or name outrank
// wildcards, and priority decides only within the same kind: an exact rule with priority 1 beats a
// "*" rule with priority 99. On a full tie the earlier rule stays.
std::optional<Json> choose_led_wall_rule(const Json& payload, const std::string& trigger,
                                         const std::string& class_id, const std::string& class_name)
{
    const Json rules = member(payload, "automation_rules");
    if (!rules.is_array())
        return std::nullopt;
    const std::string name = folded(class_name);
    std::optional<Json> best;
    std::pair<bool, long long> best_key;
    for (const Json& rule : rules) {
        if (!rule.is_object() || !enabled(rule) || member(rule, "trigger") != trigger)
            continue;
        std::vector<std::string> ids;
        const Json id_list = member(rule, "competition_ids");
        // A competition_ids array replaces the single competition_id. An empty array matches no
        // id, whereas a rule with neither field becomes a wildcard.
        if (id_list.is_array()) {
            for (const Json& id : id_list) {
                if (const std::string text = text_of(id); !text.empty())
                    ids.push_back(text);
            }
        } else {
            const std::string single = text_of(member(rule, "competition_id"));
            ids.push_back(single.empty() ? "*" : single);
        }
        std::vector<std::string> names;
        const Json name_list = member(rule, "competition_names");
        if (name_list.is_array()) {
            for (const Json& entry : name_list) {
                if (const std::string text = folded(text_of(entry)); !text.empty())
                    names.push_back(text);
            }
        } else if (const std::string single = folded(text_of(member(rule, "competition_name")));
                   !single.empty()) {
            names.push_back(single);
        }
        // Names are compared trimmed and folded on both sides, and an empty class name matches
        // nothing.
        const bool exact = std::find(ids.begin(), ids.end(), class_id) != ids.end() ||
                           (!name.empty() && std::find(names.begin(), names.end(), name) != names.end());
        const bool wildcard = std::find(ids.begin(), ids.end(), "*") != ids.end();
        if (!exact && !wildcard)
            continue;
        const std::pair<bool, long long> key{exact, led_wall_whole_number(member(rule, "priority"))};
        if (!best || key > best_key) {
            // A copy is kept because rules is local to this function.
            best = rule;
            best_key = key;
        }
    }
    return best;
}

// Returns an index rather than a copy, so that the caller can stamp the stored rule once it has
// run.
std::optional<std::size_t> due_led_wall_rule(const Json& payload, long long now_ms)
{
    const Json rules = member(payload, "automation_rules");
    if (!rules.is_array())
        return std::nullopt;
    std::optional<std::size_t> best;
    std::pair<long long, long long> best_key;
    for (std::size_t index = 0; index < rules.size(); ++index) {
        const Json& rule = rules[index];
        if (!rule.is_object() || !enabled(rule) || member(rule, "trigger") != "datetime")
            continue;
        const long long at = led_wall_whole_number(member(rule, "at_epoch_ms"));
        // A rule is due once its time has come and it has not run since. With at=1000 and now=5000
        // it is due; once stamped 5000 it is skipped, until at is moved past the stamp and that
        // time arrives.
        if (at <= 0 || at > now_ms || led_wall_whole_number(member(rule, "last_triggered_epoch_ms")) >= at)
            continue;
        // Among due rules the latest start time wins, and priority only separates equal times.
        const std::pair<long long, long long> key{at, led_wall_whole_number(member(rule, "priority"))};
        if (!best || key > best_key) {
            best = index;
            best_key = key;
        }
    }
    return best;
}

// Puts a program on the wall by editing the payload. The result tells whether a program was named
// at all (configured) and whether the payload was changed (activated). Each refusal returns before
// the first assignment, so a payload that was not activated is untouched.
LedWallProgramResult apply_led_wall_automation_payload(Json& payload, const Json& rule,
                                                       const std::string& fallback_program_id,
                                                       long long now_ms)
{
    std::string program_id = text_of(member(rule, "program_id"));
    if (program_id.empty())
        program_id = fallback_program_id;
    if (program_id.empty())
        return {};
    std::optional<Json> program;
    if (const Json programs = member(payload, "programs"); programs.is_array()) {
        for (const Json& entry : programs) {
            if (entry.is_object() && text_of(member(entry, "id")) == program_id) {
                program = entry;
                break;
            }
        }
    }
    // A named program that is absent or has no layout object counts as configured but not
    // activated.
    if (!program || !member(*program, "layout").is_object())
        return {true, false, program_id};
    std::string name = text_of(member(*program, "name"));
    if (name.empty())
        name = program_id;

    const Json override_active = member(rule, "override_active");
    const bool may_override = !(override_active.is_boolean() && !override_active.get<bool>());
    const std::string showing = text_of(member(payload, "active_program_id"));
    // A rule with override_active=false gives way only to a different named program in custom
    // mode. If its own program is already showing, it is applied again and gets a new end time.
    if (!may_override && member(payload, "mode") == "custom" && !showing.empty() && showing != program_id)
        return {true, false, name};

    // A duration of 2 minutes at now=1000 ends at 121000. Zero, missing or negative durations
    // store null, meaning no automatic end.
    const long long duration = std::max(0LL, led_wall_whole_number(member(rule, "duration_minutes")));
    const Json end = duration > 0 ? Json(now_ms + duration * 60'000) : Json();
    payload["mode"] = "custom";
    payload["layout"] = (*program)["layout"];
    payload["start_at_epoch_ms"] = nullptr;
    payload["return_at_epoch_ms"] = end;
    payload["active_program_id"] = program_id;
    payload["automation_active_rule_id"] = text_of(member(rule, "id"));
    payload["automation_end_epoch_ms"] = end;
    return {true, true, name};
}

// Clears the program, the rule and both end times along with the mode, so no old end can fire
// later. The layout and the rules stay in place.
void set_led_wall_live_view(Json& payload)
{
    payload["mode"] = "live";
    payload["start_at_epoch_ms"] = nullptr;
    payload["return_at_epoch_ms"] = nullptr;
    payload["active_program_id"] = "";
    payload["automation_active_rule_id"] = "";
    payload["automation_end_epoch_ms"] = nullptr;
}

// The reset must come first, because it sets the mode to "live" and would undo "custom". It also
// leaves the active program empty, so a table does not count as a running program in the override
// test.
void set_led_wall_table_view(Json& payload, Json layer)
{
    set_led_wall_live_view(payload);
    payload["mode"] = "custom";
    payload["layout"] = Json{{"width", 512},
                             {"height", 256},
                             {"background", "#061522"},
                             {"background_image", ""},
                             {"background_fit", "cover"},
                             {"layers", Json::array({std::move(layer)})}};
}

WindowLedWallAutomation::WindowLedWallAutomation(LedWallClientFactory venue, ChampionshipClientFactory web)
    : m_venue(std::move(venue)), m_web(std::move(web))
{}

// An injected factory takes precedence; when it is empty a real client is built.
std::unique_ptr<net::client::KavroSyncClient>
WindowLedWallAutomation::venue_client(const net::client::SyncConfig& config, double timeout) const
{
    if (m_venue)
        return m_venue(config, timeout);
    return std::make_unique<net::client::KavroSyncClient>(config, timeout);
}

// Uses the window's clock, so the schedule follows the same time source as the window. It needs
// m_window, which both rule paths test before they get here.
long long WindowLedWallAutomation::now_ms() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_window->clock.now_utc().time_since_epoch())
        .count();
}

std::string WindowLedWallAutomation::event_id() const
{
    return m_window->session().current_event_id.value_or(QString()).toStdString();
}

// While a session is active the live settings are used, otherwise the window's general ones.
net::client::SyncConfig WindowLedWallAutomation::led_wall_control_config() const
{
    return m_window->session().round().session_active ? m_window->live_network_config()
                                                      : m_window->network_config();
}

namespace
{

// Thrown by a change that decided to leave the stored document as it is.
struct NothingToWrite
{};

// One guarded read-change-write; false when the change decided not to write.
bool write_wall(net::client::KavroSyncClient& client, const led::LedWallChange& change)
{
    // Only NothingToWrite is handled here. Other exceptions pass to the caller, which logs them.
    try {
        led::update_led_wall_state(client, change, LED_WALL_WRITE_ATTEMPTS);
        return true;
    } catch (const NothingToWrite&) {
        return false;
    }
}

std::string failure_text(const std::exception& error)
{
    return error.what();
}

} // namespace

// Shared path for protocol opening and closing. It returns true when a program was configured,
// even if the wall was left as it was, and false when none was named, no window is attached or the
// attempt failed.
bool WindowLedWallAutomation::activate_protocol_rule(bool opening)
{
    if (!m_window)
        return false;
    MainWindow& w = *m_window;
    // Cleared before the attempt, so a refused or failed start cannot leave an earlier true
    // behind; only a completed write sets it again.
    if (opening)
        w.led_wall_competition_start_pending = false;
    const std::string trigger = opening ? "protocol_open" : "protocol_close";
    const char* fallback_key = opening ? "protocol_start_program_id" : "after_protocol_program_id";
    const std::string class_id = w.current_protocol_competition_id().toStdString();
    const std::string class_name = w.session().current_class_name.toStdString();
    LedWallProgramResult result;
    try {
        const auto client = venue_client(w.network_config(), LED_WALL_CONTROL_TIMEOUT);
        const bool written = write_wall(*client, [&](Json& payload, const Json&) {
            const std::optional<Json> rule = choose_led_wall_rule(payload, trigger, class_id, class_name);
            // The payload's default program is used only when no rule matches. A matching rule
            // without a program_id gets no fallback and so shows nothing.
            const std::string fallback = rule ? std::string() : text_of(member(payload, fallback_key));
            // Without a rule a null is passed, which reads as no rule id, no time limit and
            // override allowed.
            result = apply_led_wall_automation_payload(payload, rule.value_or(Json()), fallback, now_ms());
            if (!result.activated)
                throw NothingToWrite{};
        });
        if (written) {
            if (opening)
                w.led_wall_competition_start_pending = true;
            app::log_activity(WALL,
                              (opening ? "Jegyzőkönyv megnyitásakor automatikusan megjelent: "
                                       : "Jegyzőkönyv után automatikusan elindult: ") +
                                  result.program_name,
                              event_id());
        } else if (result.configured) {
            app::log_activity(WALL,
                              (opening ? "A jegyzőkönyv-indítási szabály nem írta felül a futó programot: "
                                       : "A jegyzőkönyv utáni szabály nem írta felül a futó programot: ") +
                                  result.program_name,
                              event_id());
        }
        return result.configured;
    } catch (const std::exception& error) {
        app::log_error(WALL, opening ? "Jegyzőkönyv induláskori program" : "Jegyzőkönyv utáni programindítás",
                       failure_text(error));
        return false;
    }
}

bool WindowLedWallAutomation::activate_led_wall_program_for_protocol_start()
{
    return activate_protocol_rule(true);
}

bool WindowLedWallAutomation::activate_led_wall_program_after_protocol()
{
    return activate_protocol_rule(false);
}

// Makes one scheduling pass, which does at most one thing: end an expired program or start a due
// one. A call that arrives while another is still running returns at once.
void WindowLedWallAutomation::evaluate_led_wall_time_schedule()
{
    if (!m_window || m_busy)
        return;
    MainWindow& w = *m_window;
    // Skips the pass only after a failed check; before the first check it still tries.
    if (w.server_connection_checked && !w.server_connection_ok)
        return;
    const net::client::SyncConfig config = w.network_config();
    // The venue server refuses wall writes of a display machine; asking every 5 s would only journal that.
    if (config.role == "display")
        return;
    m_busy = true;
    // The destructor lowers the busy flag on each way out, including the early return after an
    // error; a flag left up would stop all later passes.
    struct Clear
    {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{m_busy};

    enum class Outcome
    {
        none,
        ended,
        started,
        waiting
    };
    Outcome outcome = Outcome::none;
    LedWallProgramResult result;
    try {
        const auto client = venue_client(config, LED_WALL_SCHEDULE_TIMEOUT);
        write_wall(*client, [&](Json& payload, const Json&) {
            // Reset inside the change, so a repeated call of it cannot inherit the outcome of an
            // earlier one.
            outcome = Outcome::none;
            const long long now = now_ms();
            const long long end = led_wall_whole_number(member(payload, "automation_end_epoch_ms"));
            // The end is handled before new rules, so a rule that is due at the same moment waits
            // for the next pass. A null end reads as 0 and never expires.
            if (end > 0 && now >= end) {
                set_led_wall_live_view(payload);
                outcome = Outcome::ended;
                return;
            }
            const std::optional<std::size_t> due = due_led_wall_rule(payload, now);
            if (!due)
                throw NothingToWrite{};
            const Json rule = payload["automation_rules"][*due];
            result = apply_led_wall_automation_payload(payload, rule, {}, now);
            // A due rule that could not be applied is not stamped, so it stays due and is tried
            // again on the next pass.
            if (!result.activated) {
                outcome = Outcome::waiting;
                throw NothingToWrite{};
            }
            // The stamp goes into the same write as the program. As now is not before the rule's
            // time, due_led_wall_rule skips it from here on.
            payload["automation_rules"][*due]["last_triggered_epoch_ms"] = now;
            outcome = Outcome::started;
        });
    } catch (const std::exception& error) {
        app::log_error(WALL, "Időzített műsorrend", failure_text(error));
        return;
    }
    // Follow-up work waits until the write has returned, so the window and the journal reflect
    // only a stored change.
    if (outcome == Outcome::ended) {
        if (w.session().round().protocol) {
            // Back in the live view, an open protocol shows its current rider again. Without one
            // the shown rider stays, but the publish is still queued.
            if (const models::RiderPtr current = w.competition.current_rider())
                w.session().round().display_rider = current;
            w.queue_live_publish();
        }
    } else if (outcome == Outcome::started) {
        app::log_activity(WALL, "Időzített program elindult: " + result.program_name, event_id());
    }
}

} // namespace vyx::gui::main_window
