#pragma once

#include <cstdint>
#include <string>

#include "http/request.h"
#include "web/championship/championship_config.h"
#include "web/championship/standings.h"
#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web
{
class App;
}

namespace vyx::web::championship
{

// Public championship list and detail, their administration, the desktop synchronisation family
// and the final-day control routes.
void register_championship_routes(App& app);
void register_final_day_routes(App& app);
// The printable result list and jump-off protocol (HTML, A4 landscape).
void register_print_pages(App& app);

// The WarmApp live rows of the public, live-enabled WarmApp events the championship references.
LiveResults championship_live_result_overrides(App& app, Session& session, const Record& championship);

// The championship row; HTTP 404 "A bajnokság nem található" when absent.
Record championship_or_404(Session& session, const std::string& championship_id);
// The jump-off of the championship; HTTP 404 "A bajnoki összevetés nem található" otherwise.
TieBreakSession tie_break_or_404(Session& session, const std::string& championship_id,
                                 std::int64_t session_id);
// A path parameter that must be an integer; 422 as the request validation words it otherwise.
std::int64_t path_integer(const http::Request& request, const std::string& name);
// Compact JSON with non-ASCII kept and the documents' key order.
std::string json_text(const Json& document);

} // namespace vyx::web::championship
