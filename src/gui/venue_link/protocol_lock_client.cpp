/*
 * Runs the life of one protocol lease: take it, adopt the rows stored on the venue server, write
 * the local rows back, and give it up. The steps share the round's state and the lease's
 * competition id; restoring, flushing and the release request do nothing unless the acquired flag
 * is set. Flushing has to come before the release, which clears that flag. Requests run
 * synchronously in the caller, each client being built with a time-out. Network failures end as a
 * message, a status text or a log entry, not as an exception.
 */
#include "gui/venue_link/protocol_lock_client.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <string>

#include "app/activity_log.h"
#include "app/paths.h"
#include "common/text.h"
#include "competition/protocol_document.h"
#include "competition/protocol_roster.h"
#include "gui/look/prompter.h"
#include "gui/venue_link/live_state_fields.h"
#include "gui/event_session/judge_round.h"
#include "gui/venue_link/venue_link_host.h"
#include "gui/startup/network_config.h"
#include "net/client/kavro_sync_client.h"
#include "net/client/public_web_client.h"

namespace vyx::gui::venue_link
{
namespace
{

using nlohmann::json;

// Callers check this before they dereference the event id; an id that is present but empty counts
// as no event.
bool event_open(VenueLinkHost& window)
{
    return window.current_event_id() && !window.current_event_id()->isEmpty();
}

// Forgets the lease on this machine only; the server is not told. Flag and id are cleared
// together, so an old id is not left behind without its lease.
void clear_lease(VenueLinkHost& window)
{
    window.round().state().protocol_lock_acquired = false;
    window.venue_link_state().protocol_lock_competition_id.clear();
}

// An answer without an owner, or one that is not an object, still yields a name that fits into the
// messages.
std::string lease_owner(const json& lease)
{
    const std::string owner = live_text(lease, "owner_client_id");
    return owner.empty() ? std::string("másik gép") : owner;
}

// An answer that is not an object counts as no conflict.
bool reports_conflict(const json& answer)
{
    return answer.is_object() && answer.value("conflict", false) == true;
}

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

// Asks for the lease of the current protocol competition and records it only once the server has
// granted it. A false return has already shown the user a dialog and leaves the recorded lease
// fields as they were.
bool VenueProtocolLockClient::acquire_protocol_lock()
{
    if (!m_host)
        return false;
    VenueLinkHost& window = *m_host;
    // With no event open there is nothing to lock on the server, so opening goes ahead without a
    // lease and any remembered one is dropped.
    if (!event_open(window)) {
        clear_lease(window);
        return true;
    }
    const std::string event_id = window.current_event_id()->toStdString();
    const QString competition_id = window.current_protocol_competition_id();
    json lease;
    try {
        net::client::KavroSyncClient client(window.network_config(), LOCK_TIMEOUT);
        const json health = client.health();
        const auto supported = health.is_object() ? health.find("protocol_lock") : health.end();
        // The server must report protocol_lock as JSON true. The object test comes first, because
        // the iterator may be dereferenced only when the key was found.
        if (!health.is_object() || supported == health.end() || *supported != true) {
            window.prompter().critical(
                window.window(), QStringLiteral("A központi szervert frissíteni kell"),
                QStringLiteral(
                    "A kliens már az új verziót használja, de a központi szerveren még a régi háttérfolyamat "
                    "fut.\n\nA szervergépet frissíteni kell: telepítsd a legújabb frissítést, majd indítsd "
                    "újra a VYX Kavro Managert. A kliensgépeket nem kell újra beállítani."));
            return false;
        }
        lease = client.acquire_protocol_lock(event_id, competition_id.toStdString());
    } catch (const std::exception& error) {
        window.prompter().critical(
            window.window(), QStringLiteral("Jegyzőkönyv nem nyitható meg"),
            QStringLiteral("A központi szerver nem érhető el, ezért nem lehet biztonságosan "
                           "megnyitni a jegyzőkönyvet.\n\nRészletek: ") +
                q(error.what()));
        return false;
    }
    // An answer without "granted" is treated as a refusal.
    if (!lease.is_object() || lease.value("granted", false) != true) {
        window.prompter().warning(
            window.window(), QStringLiteral("A jegyzőkönyv már használatban van"),
            QStringLiteral("Ezt a versenyt jelenleg egy másik gépen írják.\n\nZárolta: ") +
                q(lease_owner(lease)) +
                QStringLiteral("\n\nZárd be ott a jegyzőkönyvet, utána ezen a gépen is "
                               "megnyitható lesz."));
        return false;
    }
    window.round().state().protocol_lock_acquired = true;
    // The id is kept as it was at the time of the request. Restoring, flushing and releasing use
    // this copy, so they stay with the leased competition even if the current one changes.
    window.venue_link_state().protocol_lock_competition_id = competition_id;
    return true;
}

// Takes over the rows the server holds for the leased competition. True also covers having nothing
// to adopt; false is returned only when the live state could not be read, and then the local rows
// are unchanged.
bool VenueProtocolLockClient::restore_authoritative_protocol_from_server()
{
    if (!m_host)
        return true;
    VenueLinkHost& window = *m_host;
    protocol::ProtocolOwnerState& state = window.round().state();
    if (!event_open(window) || !state.protocol_lock_acquired)
        return true;
    const std::string event_id = window.current_event_id()->toStdString();
    json envelope;
    try {
        envelope = net::client::KavroSyncClient(window.network_config(), LOCK_TIMEOUT).live_state(event_id);
    } catch (const std::exception& error) {
        const std::string text = std::string("A szerver utolsó jegyzőkönyve nem olvasható: ") + error.what();
        window.set_status(q(text));
        app::log_activity("Hálózat", text, event_id);
        return false;
    }
    const json& payload = live_payload_of(envelope);
    const QString lease_id = window.venue_link_state().protocol_lock_competition_id;
    // The stored document may belong to another competition of the event. Its rows must not reach
    // this start list, so an id mismatch or a missing row array leaves everything local as it is.
    if (q(live_text(payload, "competition_id")) != lease_id || !payload.contains("protocol_rows") ||
        !payload["protocol_rows"].is_array())
        return true;

    adopt_deleted_roster_keys(payload, state.protocol_setup_cache);
    // The recovery copy is taken before the server's rows are applied, while the start list still
    // holds the local values.
    try {
        const competition::ProtocolStore store(app::app_data_dir(), window.clock());
        store.save_protocol_recovery_snapshot(state.imported_file.toStdString(),
                                              window.round().competition().startlist,
                                              state.protocol_setup_cache, "before-lock-handoff");
    } catch (const std::exception&) {
        // A safety copy only: the hand-over goes on without it.
    }
    competition::apply_protocol_rows(window.round().competition().startlist, payload["protocol_rows"]);
    // Version and competition id are set as a pair, since a version means something only for the
    // competition it was counted in.
    state.protocol_snapshot_version = live_integer(payload, "protocol_snapshot_version");
    state.protocol_snapshot_competition_id = lease_id;
    const long long revision = live_integer(payload, "protocol_edit_revision");
    // Revisions never move backwards: with both at 4, a stored 7 raises both to 7, while a stored
    // 3 leaves them at 4.
    state.protocol_edit_revision = std::max(state.protocol_edit_revision, revision);
    state.protocol_edit_ack_revision = std::max(state.protocol_edit_ack_revision, revision);
    // The rows now come from the server, so none count as unsent.
    state.protocol_sync_dirty = false;
    window.protocol_rows_adopted();
    return true;
}

// Writes the local rows to the server under a freshly confirmed lease, retrying on conflicts, then
// offers the same document to the public web. The venue server alone decides the return value; a
// public failure is only recorded in the result.
bool VenueProtocolLockClient::flush_protocol_live_state()
{
    if (!m_host)
        return true;
    VenueLinkHost& window = *m_host;
    protocol::ProtocolOwnerState& state = window.round().state();
    if (!event_open(window) || !state.protocol_lock_acquired)
        return true;
    const std::string event_id = window.current_event_id()->toStdString();
    const std::string lease_id = window.venue_link_state().protocol_lock_competition_id.toStdString();
    // Every document built from now on carries the rows.
    state.protocol_sync_dirty = true;
    const net::client::SyncConfig config = window.live_network_config();
    const std::string saved_role = window.network_config().role;
    // The saved role decides this, not the configuration used for writing, which may be raised to
    // tower. An office machine holding the lease therefore writes to the venue server but not to
    // the public web.
    const bool public_allowed = saved_role == "tower" || saved_role == "server";

    std::optional<json> answer;
    std::optional<json> document;
    std::string error;
    for (int attempt = 0; attempt < FLUSH_ATTEMPTS; ++attempt) {
        try {
            net::client::KavroSyncClient client(config, LOCK_TIMEOUT);
            // The lease is asked for again in each attempt, so no rows are sent after another
            // machine has taken it over. A refusal ends the loop, as repeating the write could not
            // succeed.
            const json lease = client.acquire_protocol_lock(event_id, lease_id);
            if (!lease.is_object() || lease.value("granted", false) != true) {
                error = "A jegyzőkönyv zárolását már nem ez a gép birtokolja (" + lease_owner(lease) + ").";
                break;
            }
            // The document is built anew in each attempt, after a conflict has changed the
            // snapshot version in the state.
            std::optional<json> built = window.live().live_state_payload();
            if (!built || !built->is_object())
                throw UserError("Az élő állapot nem állítható össze.");
            document = std::move(built);
            answer = client.publish_live_state(event_id, *document);
        } catch (const std::exception& failure) {
            error = failure.what();
            // A failure is retried only once some attempt has built a document; before that the
            // loop ends.
            if (!document) {
                app::log_error("Élő állapot", "A jegyzőkönyv mentési állapota nem állítható össze", error);
                break;
            }
            continue;
        }
        if (!reports_conflict(*answer))
            break;
        const long long version = live_integer(*answer, "protocol_snapshot_version");
        // Without a version in the conflict answer there is nothing to base another attempt on.
        if (version == 0)
            break;
        // The next attempt writes the same local rows on top of the server's version.
        state.protocol_snapshot_version = version;
        const std::string answered_id = live_text(*answer, "competition_id");
        state.protocol_snapshot_competition_id = q(answered_id.empty() ? lease_id : answered_id);
    }

    // Reached with no answer, or with a conflict as the last one. The detail shown is the
    // exception or lease text first, then the server's own error, then a fixed text. The unsent
    // mark set above is not cleared here, so later documents still carry the rows.
    if (!answer || reports_conflict(*answer)) {
        std::string detail = error;
        if (detail.empty() && answer)
            detail = live_text(*answer, "error");
        if (detail.empty())
            detail = "ismeretlen szerverhiba";
        const std::string text =
            "A jegyzőkönyv helyben megmaradt, de a végső szervermentés nem sikerült: " + detail;
        window.set_status(q(text));
        app::log_activity("Hálózat", text, event_id);
        return false;
    }

    // The members match what live_publish_result_from_json reads. An answer exists only after a
    // document was built, so dereferencing both is valid from here on.
    json result = {{"local", *answer},
                   {"public", nullptr},
                   {"errors", json::object()},
                   {"local_sent_protocol", true},
                   {"local_sent_course", false},
                   {"public_skipped", !public_allowed},
                   {"relayed_authoritative", false}};
    if (public_allowed) {
        // The first non-empty value wins: the document's competition id, the pending competition
        // id, the class name, then "live".
        std::string external_id = live_text(*document, "competition_id");
        if (external_id.empty() && window.pending_event_competition_id())
            external_id = window.pending_event_competition_id()->toStdString();
        if (external_id.empty())
            external_id = window.current_class_name().toStdString();
        if (external_id.empty())
            external_id = "live";
        const json body = {
            {"event_name", window.current_event_name().toStdString()},
            {"event_venue", window.current_event_location().toStdString()},
            {"event_information", window.current_event_information().toStdString()},
            {"competition", live_text(*document, "competition")},
            {"competition_external_id", external_id},
            {"payload", *document},
            {"startlist", document->contains("startlist") && (*document)["startlist"].is_array()
                              ? (*document)["startlist"]
                              : json::array()}};
        try {
            net::client::PublicWebClient web(config.normalized_public_url(), config.public_admin_token,
                                             LOCK_TIMEOUT);
            // The GUI thread never waits behind another publication longer than its own time-out.
            web.bound_lock_wait(true);
            result["public"] = web.publish_event_live(event_id, body);
        } catch (const std::exception& failure) {
            // The rows are already on the venue server, so this error travels in the result and
            // the flush still succeeds.
            result["errors"]["public"] = failure.what();
        }
    }
    // The callback is optional. It runs after the public attempt, so it receives both answers at
    // once.
    if (live_publish_succeeded)
        live_publish_succeeded(result);
    return true;
}

// Gives the lease back if one is held, then forgets it locally in every case where a host is
// attached.
void VenueProtocolLockClient::release_protocol_lock()
{
    if (!m_host)
        return;
    VenueLinkHost& window = *m_host;
    if (window.round().state().protocol_lock_acquired && event_open(window)) {
        const std::string event_id = window.current_event_id()->toStdString();
        try {
            // The request needs the stored competition id, so it has to run before clear_lease.
            net::client::KavroSyncClient(window.network_config(), RELEASE_TIMEOUT)
                .release_protocol_lock(event_id,
                                       window.venue_link_state().protocol_lock_competition_id.toStdString());
        } catch (const std::exception& error) {
            app::log_activity("Hálózat",
                              std::string("A jegyzőkönyv-zár a lejáratáig aktív marad: ") + error.what(),
                              event_id);
        }
    }
    // Also reached when the request failed: this machine stops acting as the holder, although the
    // server may keep the lease until it expires.
    clear_lease(window);
}

} // namespace vyx::gui::venue_link
