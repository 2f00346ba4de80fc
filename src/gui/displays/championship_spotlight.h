#pragma once

#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "competition/championship_final.h"
#include "gui/displays/championship_session.h"
#include "gui/displays/display_services.h"

namespace vyx::gui::displays
{

inline constexpr double CHAMPIONSHIP_SPOTLIGHT_TIMEOUT = 8.0;

// What the scheduling hands to the lookup: the result's event, class and key, and its pair.
struct ChampionshipSpotlightRequest
{
    std::string event_id;
    std::string competition_id;
    std::string result_key;
    competition::ChampionshipPair rider;
};

// The championship figures of the open class and the spotlight after a finished ranked result: one
// lookup per result key in the window's life, as a silent background job, stored only while the event
// and the class are still those of the result.
class WindowChampionshipControls : public ChampionshipControls
{
public:
    // A null factory: a client of the saved configuration (the lookup runs off the GUI thread).
    explicit WindowChampionshipControls(ChampionshipClientFactory clients = {});

    void attach(DisplaysHost& host) override { m_host = &host; }

    std::optional<double> championship_final_live_faults(const models::Rider* rider,
                                                         double live_faults) override;
    void schedule_finished_championship_spotlight() override;

    void fetch_finished_championship_spotlight(const ChampionshipSpotlightRequest& request);
    void finished_championship_spotlight_received(const ChampionshipSpotlightRequest& request,
                                                  const std::optional<nlohmann::json>& spotlight);

    // The result keys scheduled so far (it only grows) and the lookups started.
    const std::set<std::string>& scheduled_keys() const { return m_scheduled_keys; }
    int lookups_started() const { return m_lookups; }

private:
    DisplaysHost* m_host = nullptr;
    ChampionshipClientFactory m_clients;
    std::set<std::string> m_scheduled_keys;
    int m_lookups = 0;
};

} // namespace vyx::gui::displays
