/*
 * Works out which events have a live view running at one instant. active_event_contexts takes the
 * latest live state stamp per event from the database, loads each event and keeps the public ones
 * that pass live_event_window_open, which adds the live switch to the plain access window.
 */
#include "web/site/live_contexts.h"

#include <algorithm>

#include "web/record_store.h"

namespace vyx::web
{

bool event_access_window_open(const std::optional<Record>& event, common::UtcTime now)
{
    if (!event)
        return false;
    const auto from = event->optional_time("online_from");
    const auto until = event->optional_time("online_until");
    // Both ends are inclusive: with a window of 10:00 to 12:00, a call at exactly 12:00 still
    // passes.
    if (from && now < *from)
        return false;
    if (until && now > *until)
        return false;
    return true;
}

bool live_event_window_open(const std::optional<Record>& event, common::UtcTime now)
{
    return event && event->boolean("live_enabled") && event_access_window_open(event, now);
}

std::vector<LiveContext> active_event_contexts(Session& session)
{
    const auto rows = session.query("SELECT c.event_id, MAX(s.updated_at) FROM live_states s "
                                    "JOIN competitions c ON c.id = s.competition_id "
                                    "GROUP BY c.event_id",
                                    {}, {ColumnKind::text, ColumnKind::timestamp});
    // Read once, so all events are judged against the same instant.
    const auto now = session.clock().now_utc();
    std::vector<LiveContext> out;
    for (const auto& row : rows) {
        const auto& event_id = std::get<std::string>(row[0]);
        const auto event = find(session, "events", Value{event_id});
        if (!event || !event->boolean("is_public") || !live_event_window_open(event, now))
            continue;
        LiveContext context;
        context.event_id = event_id;
        // Without a timestamp the event is still listed, with the default updated_at.
        if (const auto* stamp = std::get_if<common::UtcTime>(&row[1]))
            context.updated_at = *stamp;
        out.push_back(std::move(context));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const LiveContext& a, const LiveContext& b) { return a.updated_at > b.updated_at; });
    return out;
}

} // namespace vyx::web
