#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "web/official/official_portal.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

// Whether a course-map PDF names the given ISO date on its first two pages, in one of the Hungarian
// written forms ("2025. május 17.", "2025.05.17", "2025/5/17"). A PDF without any text (a scanned
// drawing) is taken; bytes that are no PDF are not. The PDF is read by the limited child.
bool course_map_mentions_event_date(const PdfReading& reading, std::string_view pdf_bytes,
                                    std::string_view event_date);

// The portal address of a competition's course map once the document there was fetched and found
// to carry the event's date; the empty text otherwise (bad ids, unknown source, any failure).
// The answer of a distinct request is kept for the cache bucket it was asked in.
std::string available_course_map_url(const OfficialPortal& portal, const std::string& event_id,
                                     const std::string& external_id, int year,
                                     const std::string& event_date_iso, std::int64_t cache_bucket,
                                     const std::string& event_source = "dijugratas");

// GET /api/competitions/{competition_id}/course-map and .../course-map/open.
void register_course_map_routes(App& app);

} // namespace vyx::web
