/*
 * Decides what the protocol window takes over from a live-state envelope sent by another machine.
 * An envelope holds version, writer and times, with the protocol and clock data in its payload.
 * Small readers turn missing or mistyped fields into neutral values, so the decisions above them
 * need no error handling. The functions keep no state: last seen versions, client id and timer
 * owner are passed in, and the caller has to store the new ones.
 */
#include "gui/protocol/collaboration_rules.h"

#include <algorithm>
#include <chrono>

#include "common/clock.h"

namespace vyx::gui::protocol
{
namespace
{

// Missing or non-numeric values read as 0, which the callers treat as no version. A fraction is
// cut toward zero.
long long integer_of(const nlohmann::json& object, const char* key)
{
    if (!object.is_object()) {
        return 0;
    }
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) {
        return 0;
    }
    return found->is_number_integer() ? found->get<long long>()
                                      : static_cast<long long>(found->get<double>());
}

// Other JSON types are written out as text, so an id of 42 compares equal to "42". Null counts as
// missing.
std::string text_of(const nlohmann::json& object, const char* key)
{
    if (!object.is_object()) {
        return {};
    }
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return {};
    }
    return found->is_string() ? found->get<std::string>() : found->dump();
}

// Only a real boolean true counts. The number 1 or the text "true" reads as false.
bool flag_of(const nlohmann::json& object, const char* key)
{
    if (!object.is_object()) {
        return false;
    }
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

const nlohmann::json& payload_of(const nlohmann::json& envelope)
{
    // Static, because a reference to it is returned and must outlive the call.
    static const nlohmann::json empty = nlohmann::json::object();
    if (!envelope.is_object()) {
        return empty;
    }
    const auto found = envelope.find("payload");
    return found != envelope.end() && found->is_object() ? *found : empty;
}

std::optional<common::UtcTime> time_of(const nlohmann::json& envelope, const char* key)
{
    // The lookup is made on objects only, and the end() used otherwise is never dereferenced.
    const auto found = envelope.is_object() ? envelope.find(key) : envelope.end();
    if (!envelope.is_object() || found == envelope.end() || !found->is_string()) {
        return std::nullopt;
    }
    return common::parse_iso(found->get<std::string>());
}

} // namespace

// Both times come from the envelope, so this machine's clock plays no part. An update at 12:00:00
// with a server time of 12:00:04.5 gives 4.5. Times in reverse order give 0, and a gap of a minute
// gives 15.
double remote_state_age(const nlohmann::json& envelope)
{
    const auto updated = time_of(envelope, "updated_at");
    const auto server = time_of(envelope, "server_time");
    if (!updated || !server) {
        return 0.0;
    }
    const double seconds = std::chrono::duration<double>(*server - *updated).count();
    return std::clamp(seconds, 0.0, 15.0);
}

LiveStateVerdict classify_live_state(const nlohmann::json& envelope, long long last_remote_live_version,
                                     const std::string& competition_id)
{
    // The version is tested before the competition, so an old state is stale whichever competition
    // it names. An equal version is stale too.
    if (integer_of(envelope, "version") <= last_remote_live_version) {
        return LiveStateVerdict::Stale;
    }
    if (text_of(payload_of(envelope), "competition_id") != competition_id) {
        return LiveStateVerdict::OtherCompetition;
    }
    return LiveStateVerdict::Fresh;
}

RemoteProtocolPart read_remote_protocol_part(const nlohmann::json& envelope)
{
    const nlohmann::json& payload = payload_of(envelope);
    RemoteProtocolPart part;
    const auto rows = payload.find("protocol_rows");
    part.rows_are_list = rows != payload.end() && rows->is_array();
    part.protocol_version = integer_of(payload, "protocol_snapshot_version");
    // Without a protocol version the live version orders the rows, so remote_rows_apply can
    // compare one number in both cases.
    part.marker = part.protocol_version != 0 ? part.protocol_version : integer_of(envelope, "version");
    part.writer = text_of(payload, "protocol_updated_by");
    // The writer of the rows may differ from the last writer of the live state, so the latter is
    // used only as a fallback.
    if (part.writer.empty()) {
        part.writer = text_of(envelope, "updated_by");
    }
    part.revision = integer_of(payload, "protocol_edit_revision");
    return part;
}

// Rows this client wrote itself are refused, as they would only echo its own grid. An equal marker
// means the rows were already seen, and unacknowledged local edits block newer rows that would
// overwrite them.
bool remote_rows_apply(const RemoteProtocolPart& part, long long last_remote_protocol_version,
                       const std::string& own_client_id, bool unacknowledged_local_edits)
{
    const bool own = part.rows_are_list && part.writer == own_client_id;
    return part.rows_are_list && part.marker > last_remote_protocol_version && !own &&
           !unacknowledged_local_edits;
}

std::optional<std::size_t> remote_current_row(const nlohmann::json& payload, std::size_t rider_count)
{
    if (!payload.is_object()) {
        return std::nullopt;
    }
    const auto found = payload.find("current_protocol_row");
    if (found == payload.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    const long long row = found->get<long long>();
    // The negative test comes first, since a negative row turned unsigned would become a huge
    // number. With 10 riders, 0 to 9 are accepted.
    if (row < 0 || static_cast<unsigned long long>(row) >= rider_count) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(row);
}

std::optional<RemoteClockUpdate> remote_clock_update(const nlohmann::json& envelope, bool local_clock_active,
                                                     const std::string& timer_owner)
{
    const nlohmann::json& payload = payload_of(envelope);
    // A countdown is checked before anything else, so its time is not taken for a running time.
    if (flag_of(payload, "countdown")) {
        return std::nullopt;
    }
    RemoteClockUpdate update;
    const auto elapsed = payload.find("time_seconds");
    update.elapsed = elapsed != payload.end() && elapsed->is_number() ? elapsed->get<double>() : 0.0;
    update.running = flag_of(payload, "timer_running");
    update.paused = flag_of(payload, "timer_paused");
    // A running clock has moved on since the state was written, so its age is added: 30.0 seconds
    // with an age of 2.5 gives 32.5. A paused or stopped clock keeps the sent time.
    if (update.running) {
        update.elapsed += remote_state_age(envelope);
    }
    const std::string writer = text_of(envelope, "updated_by");
    // An active local clock follows one owner, and a state from another writer is ignored. If
    // either name is empty there is nothing to compare, and the update goes through.
    if (local_clock_active && !timer_owner.empty() && !writer.empty() && timer_owner != writer) {
        return std::nullopt;
    }
    update.timer_owner = timer_owner;
    // Whoever runs the clock becomes its owner. When the owner's state is neither running nor
    // paused, the ownership is released. A pause keeps the owner, so the same machine can resume.
    if (update.running && !writer.empty()) {
        update.timer_owner = writer;
    } else if (!update.running && !update.paused && writer == timer_owner) {
        update.timer_owner.clear();
    }
    return update;
}

} // namespace vyx::gui::protocol
