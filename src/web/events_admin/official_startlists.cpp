/*
 * Turns the settings into a portal description and include_results into a fetch option, then
 * returns the JSON of the overload in web/official unchanged.
 */
#include "web/events_admin/official_startlists.h"

#include "web/official/official_startlists.h"
#include "web/platform/settings.h"

namespace vyx::web
{

nlohmann::json fetch_official_startlists(const Settings& settings, const std::string& event_id,
                                         bool include_results)
{
    OfficialFetchOptions options;
    options.include_results = include_results;
    return fetch_official_startlists(official_portal(settings), event_id, options);
}

} // namespace vyx::web
