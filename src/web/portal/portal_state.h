#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web::portal
{

// The small computations every portal route shares: the clock, the event the timing program has
// open, event closure by the Budapest date, and licence matching of starts and payment rows.

common::UtcTime portal_now(Session& session);

// The Budapest calendar date of now, "YYYY-MM-DD".
std::string portal_today(Session& session);

// Among the public live-enabled events, the one whose competition has the newest live state.
std::optional<std::string> current_event_id(Session& session);

// The latest scheduled competition, else the online window's end, else the start; nothing when none.
std::optional<common::UtcTime> event_end_at(Session& session, const Record& event);
// The end's calendar date (as stored, UTC) lies before today; an event without an end is open.
bool event_is_closed(Session& session, const Record& event);

// White space removed and upper-cased: the form licence numbers are compared in.
std::string license_key(std::string_view license_no);
// Both licence numbers non-empty and equal in that form.
bool licenses_match(std::string_view left, std::string_view right);
bool entry_matches_link(const Record& entry, const Record& link);
bool invoice_matches_links(const Record& invoice, const std::vector<Record>& links);

// The account's active links with a licence number, by rider name.
std::vector<Record> dashboard_links(Session& session, std::int64_t account_id);

bool is_office(const Record& account);

} // namespace vyx::web::portal
