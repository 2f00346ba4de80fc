// Live state of KavroDatabase.
#include <array>

#include "common/json.h"
#include "net/venue/json_values.h"
#include "net/venue/kavro_database.h"

namespace vyx::net::venue
{
namespace
{

constexpr const char* PROTOCOL_CONFLICT_ERROR =
    "A szerveren újabb jegyzőkönyv van. A helyi adatok biztonságban maradtak.";

constexpr std::array<const char*, 4> PROTOCOL_KEYS = {"protocol_rows", "protocol_edit_revision",
                                                      "protocol_snapshot_version", "protocol_updated_by"};
constexpr std::array<const char*, 6> COURSE_FIELDS = {
    "time_allowed", "time_limit", "ideal_time", "course_speed", "course_length", "qualification_percent"};

Json parse_object(const std::string& text)
{
    auto parsed = common::parse_json(text);
    return parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
}

bool blank(const Json& value)
{
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

} // namespace

LiveStateEnvelope KavroDatabase::read_live(SqliteConnection& connection, const std::string& event_id)
{
    LiveStateEnvelope envelope;
    auto statement = connection.prepare(
        "SELECT payload, version, updated_at, updated_by FROM live_state WHERE event_id = ?");
    statement.bind_all(event_id);
    if (statement.step()) {
        envelope.payload = parse_object(statement.text("payload"));
        envelope.version = statement.integer("version");
        envelope.updated_at = statement.text("updated_at");
        envelope.updated_by = statement.text("updated_by");
    }
    envelope.server_time = utc_now();
    return envelope;
}

LiveStateEnvelope KavroDatabase::get_live(const std::string& event_id)
{
    auto connection = thread_connection();
    return read_live(*connection, event_id);
}

ActiveLiveState KavroDatabase::get_active_live()
{
    auto connection = thread_connection();
    ActiveLiveState active;
    auto statement =
        connection->prepare("SELECT event_id, payload, version, updated_at, updated_by FROM live_state "
                            "ORDER BY updated_at DESC, event_id LIMIT 1");
    if (statement.step()) {
        active.event_id = statement.text("event_id");
        active.state.payload = parse_object(statement.text("payload"));
        active.state.version = statement.integer("version");
        active.state.updated_at = statement.text("updated_at");
        active.state.updated_by = statement.text("updated_by");
    }
    active.state.server_time = utc_now();
    return active;
}

LiveRefreshResult KavroDatabase::refresh_active_live(const std::string& event_id,
                                                     const std::string& competition_id,
                                                     const std::string& client_id)
{
    auto connection = thread_connection();
    LiveRefreshResult result;
    std::optional<Json> stored;
    {
        auto statement = connection->prepare("SELECT payload FROM live_state WHERE event_id = ?");
        statement.bind_all(event_id);
        if (statement.step())
            stored = parse_object(statement.text("payload"));
    }
    if (!stored) {
        result.reason = "missing";
        result.state = read_live(*connection, event_id);
        return result;
    }
    if (competition_id.empty() || competition_id != json_text(member_or_null(*stored, "competition_id"))) {
        result.reason = "competition_mismatch";
        result.state = read_live(*connection, event_id);
        return result;
    }
    connection->prepare("UPDATE live_state SET updated_at = ?, updated_by = ? WHERE event_id = ?")
        .bind_all(utc_now(), client_id.empty() ? std::string("server") : client_id, event_id)
        .run();
    result.refreshed = true;
    result.state = read_live(*connection, event_id);
    return result;
}

LiveWriteResult KavroDatabase::put_live(const std::string& event_id, const Json& payload,
                                        const std::string& client_id)
{
    const Json incoming = payload.is_object() ? payload : Json::object();
    auto connection = thread_connection();
    bool conflict = false;
    long long protocol_version = 0;
    // What was written is what a read would return; keeping it saves parsing the payload again.
    LiveStateEnvelope written;
    {
        WriteTransaction transaction(*connection);
        Json stored = Json::object();
        long long stored_version = 0;
        {
            auto statement =
                connection->prepare("SELECT payload, version FROM live_state WHERE event_id = ?");
            statement.bind_all(event_id);
            if (statement.step()) {
                stored = parse_object(statement.text("payload"));
                stored_version = statement.integer("version");
            }
        }
        const std::string now = utc_now();
        const std::string competition_id = json_text(member_or_null(incoming, "competition_id"));
        const bool same_competition = json_text(member_or_null(stored, "competition_id")) == competition_id;

        const bool has_stored_rows = same_competition && stored.contains("protocol_rows");
        const Json stored_rows = has_stored_rows ? stored["protocol_rows"] : Json(nullptr);
        protocol_version = same_competition ? whole_member(stored, "protocol_snapshot_version", 0) : 0;
        if (stored_rows.is_array() && protocol_version <= 0)
            protocol_version = 1;

        Json merged = incoming;
        auto keep_stored_protocol = [&] {
            for (const char* key : PROTOCOL_KEYS) {
                if (stored.contains(key))
                    merged[key] = stored[key];
            }
        };

        const Json incoming_rows = member_or_null(incoming, "protocol_rows");
        if (incoming_rows.is_array()) {
            const long long base = whole_member(incoming, "protocol_base_version", 0);
            const bool changed = !has_stored_rows || incoming_rows != stored_rows;
            if (stored_rows.is_array() && changed && base != protocol_version) {
                keep_stored_protocol();
                conflict = true;
            } else {
                const long long version = changed ? protocol_version + 1 : std::max(1LL, protocol_version);
                merged["protocol_snapshot_version"] = version;
                merged["protocol_updated_by"] = client_id;
                if (changed) {
                    connection->prepare("INSERT INTO audit_log VALUES (NULL, ?, 'protocol', ?, ?, ?, ?, ?)")
                        .bind_all(event_id, competition_id, version,
                                  common::dumps(Json{{"competition_id", competition_id},
                                                     {"protocol_rows", incoming_rows}}),
                                  now, client_id)
                        .run();
                }
            }
        } else if (same_competition && stored_rows.is_array()) {
            keep_stored_protocol();
        }
        merged.erase("protocol_base_version");

        const Json stored_course = same_competition ? member_or_null(stored, "course_data") : Json(nullptr);
        long long course_version = same_competition ? whole_member(stored, "course_snapshot_version", 0) : 0;
        const Json incoming_course = member_or_null(incoming, "course_data");
        if (incoming_course.is_object()) {
            const long long base = whole_member(incoming, "course_base_version", 0);
            if (stored_course.is_object() && incoming_course != stored_course && base != course_version) {
                // A stale course write loses quietly; the rest of the payload is still taken.
                merged["course_data"] = stored_course;
            } else {
                if (incoming_course != stored_course)
                    ++course_version;
                merged["course_data"] = incoming_course;
            }
            merged["course_snapshot_version"] = std::max(1LL, course_version);
            merged["course_updated_by"] = client_id;
        } else if (stored_course.is_object()) {
            merged["course_data"] = stored_course;
            merged["course_snapshot_version"] = course_version;
            merged["course_updated_by"] =
                stored.contains("course_updated_by") ? stored["course_updated_by"] : Json("");
        } else {
            Json built = Json::object();
            bool any = false;
            for (const char* field : COURSE_FIELDS) {
                built[field] = member_or_null(incoming, field);
                any = any || !blank(built[field]);
            }
            if (any) {
                merged["course_data"] = std::move(built);
                merged["course_snapshot_version"] = 1;
                merged["course_updated_by"] = client_id;
            }
        }
        merged.erase("course_base_version");
        if (merged.contains("course_data") && merged["course_data"].is_object()) {
            const Json course = merged["course_data"];
            for (const char* field : COURSE_FIELDS)
                merged[field] = member_or_null(course, field);
        }

        const long long version = stored_version + 1;
        connection
            ->prepare("INSERT INTO live_state VALUES (?, ?, ?, ?, ?) ON CONFLICT(event_id) DO UPDATE SET "
                      "payload = excluded.payload, version = excluded.version, "
                      "updated_at = excluded.updated_at, updated_by = excluded.updated_by")
            .bind_all(event_id, common::dumps(merged), version, now, client_id)
            .run();
        enqueue_cloud(*connection, event_id, entity::LIVE_STATE,
                      competition_id.empty() ? "live" : competition_id, version,
                      Json{{"payload", merged}, {"updated_at", now}, {"updated_by", client_id}});
        transaction.commit();
        written.payload = std::move(merged);
        written.version = version;
        written.updated_at = now;
        written.updated_by = client_id;
    }

    LiveWriteResult result;
    result.state = std::move(written);
    result.state.server_time = utc_now();
    if (conflict) {
        for (const char* key : PROTOCOL_KEYS)
            result.state.payload.erase(key);
        result.conflict = true;
        result.competition_id = json_text(member_or_null(incoming, "competition_id"));
        result.protocol_snapshot_version = protocol_version;
        result.error = PROTOCOL_CONFLICT_ERROR;
    }
    return result;
}

} // namespace vyx::net::venue
