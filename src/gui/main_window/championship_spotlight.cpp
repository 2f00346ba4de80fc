/*
 * Shows a finished rider's championship position on the LED wall some seconds after the result.
 * Scheduling turns the live payload into a request and starts a timer, the timer starts a lookup
 * through the window's background tasks, and the answer is stored in the window and published.
 * Between these steps the user may open another event or class, so the request carries its ids and
 * each later step compares them with the open ones before going on.
 */
#include "gui/main_window/championship_spotlight.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include <QTimer>

#include "common/text.h"
#include "gui/main_window/championship_source.h"
#include "gui/main_window/live_payload.h"
#include "gui/main_window/main_window.h"
#include "net/client/public_web_client.h"

namespace vyx::gui::main_window
{
namespace
{

using Json = nlohmann::json;

// A template because the payload and its rows are ordered JSON, a different type from Json.
// Integers and other scalars become text, so 3 gives "3" and true gives "true"; null, arrays,
// objects and absent keys give empty text.
template <typename J>
std::string text_of(const J& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    if (found == object.end())
        return {};
    if (found->is_string())
        return found->template get<std::string>();
    if (found->is_number_integer())
        return std::to_string(found->template get<std::int64_t>());
    if (found->is_number() || found->is_boolean())
        return found->dump();
    return {};
}

// A null value counts as absent.
template <typename J>
bool is_missing(const J& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() || found->is_null();
}

std::string open_event_id(const MainWindow& w)
{
    return common::trim(w.session().current_event_id.value_or(QString()).toStdString());
}

std::string open_class_id(const MainWindow& w)
{
    return common::trim(w.current_protocol_competition_id().toStdString());
}

} // namespace

WindowChampionshipControls::WindowChampionshipControls(ChampionshipClientFactory clients)
    : m_clients(std::move(clients))
{}

// Without a championship context there is no answer; otherwise the context, the rider and the live
// faults go to the competition rules.
std::optional<double> WindowChampionshipControls::championship_final_live_faults(const models::Rider* rider,
                                                                                 double live_faults)
{
    if (!m_window || !m_window->active_championship_protocol_context)
        return std::nullopt;
    return competition::championship_final_live_faults(&*m_window->active_championship_protocol_context,
                                                       rider, Json(live_faults));
}

// Starts at most one timer for each distinct result. It does nothing after the championship
// jump-off has finished, or when the wall's championship display is unavailable or off.
void WindowChampionshipControls::schedule_finished_championship_spotlight()
{
    if (!m_window)
        return;
    MainWindow& w = *m_window;
    if (championship_jump_off_finished(w))
        return;
    const Json settings =
        w.services.championship_session->championship_led_wall_settings(w._led_championship_context);
    if (!settings.value("available", false) || !settings.value("enabled", false))
        return;
    LivePayload payload;
    try {
        payload = live_state_payload(w);
    } catch (const std::exception&) {
        return;
    }
    // A result counts as finished only when the timer has stopped and both a rank and a result
    // summary are present.
    if (payload.value("timer_running", false) || is_missing(payload, "current_rank") ||
        text_of(payload, "current_result_summary").empty())
        return;

    const std::string rider_name = text_of(payload, "current_rider");
    const std::string horse_name = text_of(payload, "current_horse");
    // Licence, horse number and category come from the first start list row with the same rider
    // and horse names. If none matches, the row stays empty and so do these fields.
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    if (const auto startlist = payload.find("startlist");
        startlist != payload.end() && startlist->is_array()) {
        for (const auto& candidate : *startlist) {
            if (text_of(candidate, "rider_name") == rider_name &&
                text_of(candidate, "horse_name") == horse_name) {
                row = candidate;
                break;
            }
        }
    }
    const std::string event_id = open_event_id(w);
    const std::string class_id = text_of(payload, "competition_id");
    // The key holds the result as well as the pair, for example "12|7|3|R|H|1|0", so a corrected
    // rank or summary gives a new key and a new spotlight, while a repeated call with the same
    // result is ignored.
    std::string key = event_id;
    for (const char* part : {"competition_id", "current_order", "current_rider", "current_horse",
                             "current_rank", "current_result_summary"})
        key += "|" + text_of(payload, part);
    if (event_id.empty() || class_id.empty() || !m_scheduled_keys.insert(key).second)
        return;

    ChampionshipSpotlightRequest request{event_id,
                                         class_id,
                                         key,
                                         {text_of(row, "license_no"), rider_name, text_of(row, "horse_no"),
                                          horse_name, text_of(row, "category")}};
    // Seconds to milliseconds: the default 6 waits 6000. With the window as context object, the
    // timer does not fire after the window is destroyed.
    const int delay_ms = settings.value("transition_seconds", 6) * 1000;
    QTimer::singleShot(delay_ms, &w, [this, request] { fetch_finished_championship_spotlight(request); });
}

void WindowChampionshipControls::fetch_finished_championship_spotlight(
    const ChampionshipSpotlightRequest& request)
{
    if (!m_window)
        return;
    MainWindow& w = *m_window;
    // Checked again after the delay: held championship results, or another event or class being
    // open by now, cancel the lookup.
    if (w.services.led_wall->championship_results_held() || open_event_id(w) != request.event_id ||
        open_class_id(w) != request.competition_id || !w.background_tasks)
        return;
    const net::client::SyncConfig config = w.network_config();
    // Shared ownership keeps the client alive inside the submitted job after this method returns.
    std::shared_ptr<net::client::PublicWebClient> client =
        m_clients ? m_clients(config, CHAMPIONSHIP_SPOTLIGHT_TIMEOUT)
                  : championship_web_client(config, CHAMPIONSHIP_SPOTLIGHT_TIMEOUT, false);
    ++m_lookups;
    w.background_tasks->submit(
        "led_championship_spotlight",
        [client, request]() -> std::optional<Json> {
            WebChampionshipSource source(*client);
            return competition::championship_spotlight_for_result(
                source, request.event_id, request.competition_id, request.rider, request.result_key);
        },
        false, app::SuccessCallback<std::optional<Json>>([this, request](std::optional<Json> spotlight) {
            finished_championship_spotlight_received(request, spotlight);
        }),
        {}, {}, false);
}

// No spotlight means nothing to show. The held and open-class checks are repeated because the
// lookup took time too.
void WindowChampionshipControls::finished_championship_spotlight_received(
    const ChampionshipSpotlightRequest& request, const std::optional<Json>& spotlight)
{
    if (!m_window || !spotlight)
        return;
    MainWindow& w = *m_window;
    if (w.services.led_wall->championship_results_held() || open_event_id(w) != request.event_id ||
        open_class_id(w) != request.competition_id)
        return;
    // Settings are read again, so a display time changed since scheduling applies.
    const Json settings =
        w.services.championship_session->championship_led_wall_settings(w._led_championship_context);
    Json stored = *spotlight;
    stored["event_id"] = request.event_id;
    stored["competition_id"] = request.competition_id;
    stored["display_duration_seconds"] = settings.value("display_seconds", 30);
    w._led_championship_spotlight = std::move(stored);
    // Cleared before publishing, so that no earlier publish's signature remains when the new
    // spotlight goes out.
    w.last_live_publish_signature.clear();
    w.services.live->publish_live_state();
}

} // namespace vyx::gui::main_window
