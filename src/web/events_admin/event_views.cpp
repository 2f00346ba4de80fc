/*
 * Turns stored event records into the JSON that the public and administration answers carry. Both
 * payloads share the time format and logo URL, but the public one is passed through the EventOut
 * model while the administration one is built key by key and adds owner, window and visibility.
 * Server and organiser names are looked up through the session, so these functions read the
 * database but write nothing.
 */
#include "web/events_admin/event_views.h"

#include <algorithm>

#include "web/championship/championship_config.h"
#include "web/platform/event_models.h"
#include "web/events_admin/event_logos.h"
#include "web/platform/organiser_store.h"
#include "web/platform/record_store.h"
#include "web/live/live_contexts.h"

namespace vyx::web
{

using OJson = nlohmann::ordered_json;

namespace
{

// An id without a matching server node gives empty text, as does an empty id, so a stale reference
// does not fail the whole answer.
std::string server_name(Session& session, const std::string& server_id)
{
    if (server_id.empty())
        return {};
    const auto node = find(session, "kavro_server_nodes", Value{server_id});
    return node ? node->text("display_name") : std::string{};
}

} // namespace

OJson iso_or_null(const std::optional<common::UtcTime>& time)
{
    return time ? OJson(championship::iso_time(*time)) : OJson(nullptr);
}

OJson public_event_payload(const Record& event, Session* session)
{
    Json source;
    source["id"] = event.text("id");
    source["name"] = event.text("name");
    source["venue"] = event.text("venue");
    const auto starts_at = iso_or_null(event.optional_time("starts_at"));
    // The time arrives as an ordered JSON value while source is a Json, so it is carried over
    // through its text; null stays null.
    source["starts_at"] = Json::parse(starts_at.dump());
    source["information"] = event.text("information");
    source["is_public"] = event.boolean("is_public");
    source["event_source"] = event.text("event_source");
    source["online_payments_enabled"] = event.boolean("online_payments_enabled");
    source["championship_final"] = event.boolean("championship_final");
    const auto server_id = event.optional_text("server_id").value_or("");
    source["logo_url"] = event_logo_url(event);
    source["server_id"] = server_id;
    // Without a session there is no lookup and the name is empty, even when server_id is set.
    source["server_name"] = session ? server_name(*session, server_id) : std::string{};
    return event_out_model().shape(source);
}

OJson admin_live_event_payload(Session& session, const Record& event, const live::LiveMemory* memory)
{
    const auto now = session.clock().now_utc();
    const auto id = event.text("id");
    const auto owner = event.optional_text("owner_license_id").value_or("");
    // Stays empty when the owner has no organiser record, while owner_license_id still shows the
    // stored id.
    std::string owner_customer;
    if (!owner.empty()) {
        if (const auto organiser = find_organiser(session, owner))
            owner_customer = organiser->text("name");
    }
    const auto server_id = event.optional_text("server_id").value_or("");
    const auto live_source = event.text("live_source");
    bool visible = false;
    // The contexts are gathered only for a public event with an open live window; any other event
    // is not visible whatever its live data.
    if (event.boolean("is_public") && live::live_event_window_open(event, now)) {
        // One empty memory serves all calls that pass none, leaving only stored states to count.
        static const live::LiveMemory NO_LIVE_DOCUMENTS;
        const auto contexts = live::active_event_contexts(session, memory ? *memory : NO_LIVE_DOCUMENTS, now);
        visible = std::any_of(contexts.begin(), contexts.end(),
                              [&](const live::LiveContext& context) { return context.event_id == id; });
    }
    OJson out;
    out["id"] = id;
    out["name"] = event.text("name");
    out["venue"] = event.text("venue");
    out["logo_url"] = event_logo_url(event);
    out["owner_license_id"] = owner;
    out["owner_customer"] = owner_customer;
    out["server_id"] = server_id;
    out["server_name"] = server_name(session, server_id);
    out["online_from"] = iso_or_null(event.optional_time("online_from"));
    out["online_until"] = iso_or_null(event.optional_time("online_until"));
    out["live_enabled"] = event.boolean("live_enabled");
    out["online_payments_enabled"] = event.boolean("online_payments_enabled");
    out["championship_final"] = event.boolean("championship_final");
    // An event saved without a source is shown as "desktop".
    out["live_source"] = live_source.empty() ? std::string("desktop") : live_source;
    // This asks a different window function from the one guarding visible, so the two flags can
    // differ.
    out["window_open"] = live::event_access_window_open(event, now);
    out["visible_online"] = visible;
    return out;
}

} // namespace vyx::web
