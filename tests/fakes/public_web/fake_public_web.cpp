/*
 * Plays the public web server that a tower synchronises with, keeping its state in memory.
 * Requests pass through guarded, which counts them, applies a simulated outage and checks the
 * credentials before a handler runs. Pushed operations update the entities that replica and
 * replica_route read back; commands queued by a test are listed by commands and closed by
 * acknowledge; live keeps the latest state per event. Handlers and test-side methods share one
 * mutex, and the recorded bodies, operations and acknowledgements let a test see what the client
 * sent.
 */
#include "fake_public_web.h"

#include <stdexcept>

#include "app/tls_context.h"
#include "common/crypto.h"
#include "common/files.h"
#include "common/json.h"
#include "http/response.h"
#include "http/sync_credentials.h"

namespace vyx::test
{
namespace
{

using Json = nlohmann::json;
using http::detail_response;
using http::json_response;
using http::Request;
using http::Response;

// NEWER_REMOTE and SAME_VERSION_OTHER_CONTENT travel inside a 200 answer, as the detail of a
// single conflicting operation. The other three are the detail of a 409 or 404 for the whole
// request.
constexpr const char* EVENT_ELSEWHERE = "A verseny már egy másik toronyszerverhez tartozik.";
constexpr const char* NEWER_REMOTE = "A VPS-en már újabb toronyverzió található.";
constexpr const char* SAME_VERSION_OTHER_CONTENT = "Azonos verzióhoz eltérő tartalom érkezett.";
constexpr const char* COMMAND_MISSING = "A távoli parancs nem található.";
constexpr const char* COMMAND_CLOSED = "A távoli parancsot már más eredménnyel lezárták.";

// Both bounds are inclusive and count bytes, not characters, so an accented letter in UTF-8 counts
// as two. A value that is not a string fails.
bool text_between(const Json& value, std::size_t low, std::size_t high)
{
    return value.is_string() && value.get<std::string>().size() >= low &&
           value.get<std::string>().size() <= high;
}

// A missing field is read as null, which text_between rejects. The is_object test must stay first,
// because value() throws on JSON that is not an object. content_base64 may be absent, but when
// present it must be a string, which push relies on.
bool valid_operation(const Json& op)
{
    return op.is_object() && text_between(op.value("operation_id", Json()), 32, 64) &&
           text_between(op.value("event_id", Json()), 1, 100) &&
           text_between(op.value("entity_type", Json()), 1, 60) &&
           text_between(op.value("entity_key", Json()), 1, 600) && op.contains("entity_version") &&
           op["entity_version"].is_number_integer() && op["entity_version"].get<long long>() >= 0 &&
           op.contains("payload") && op["payload"].is_object() &&
           (!op.contains("content_base64") || op["content_base64"].is_string());
}

} // namespace

FakePublicWeb::FakePublicWeb(std::string token) : m_token(std::move(token))
{
    // Pushes carry files as Base64 in the body.
    http::RouteOptions big;
    big.max_body_bytes = 512ULL * 1024 * 1024;
    // The spill threshold of 1 GiB lies above the 512 MiB body limit, so a body within the limit
    // does not reach it.
    big.spill_to_file_bytes = 1024ULL * 1024 * 1024;
    auto& router = m_server.router();
    router.add(
        "POST", "/api/admin/sync/local-first/operations",
        [this](const Request& r) { return guarded(r, [this](const Request& q) { return push(q); }); }, big);
    router.add("GET", "/api/admin/sync/local-first/commands", [this](const Request& r) {
        return guarded(r, [this](const Request& q) { return commands(q); });
    });
    router.add("POST", "/api/admin/sync/local-first/commands/{command_id}/ack", [this](const Request& r) {
        return guarded(r, [this](const Request& q) { return acknowledge(q); });
    });
    router.add("GET", "/api/admin/local-first/replica/{source_id}/events/{event_id}",
               [this](const Request& r) {
                   return guarded(r, [this](const Request& q) { return replica_route(q); });
               });
    router.add("PUT", "/api/admin/sync/events/{event_id}/live",
               [this](const Request& r) { return guarded(r, [this](const Request& q) { return live(q); }); });
}

FakePublicWeb::~FakePublicWeb()
{
    m_server.stop();
}

void FakePublicWeb::start()
{
    // The CA is registered before the server starts, and a failure throws here instead of showing
    // up later as a failed TLS handshake in the client.
    auto pem = common::read_file(m_server.ca_file());
    if (!pem || !app::add_test_certificate_authority(*pem))
        throw std::runtime_error("test CA not trusted");
    m_server.start();
}

void FakePublicWeb::set_max_content_bytes(long long bytes)
{
    std::lock_guard lock(m_mutex);
    m_max_content_bytes = bytes;
}

void FakePublicWeb::fail_on_event(const std::string& event_id)
{
    std::lock_guard lock(m_mutex);
    // The id stays in the set: push looks it up without erasing it, so each later push that
    // reaches this event fails, unlike the one-time failure of fail_next_ack.
    m_failing_events.insert(event_id);
}

void FakePublicWeb::bind_event_elsewhere(const std::string& event_id)
{
    std::lock_guard lock(m_mutex);
    m_events_elsewhere.insert(event_id);
}

long long FakePublicWeb::queue_command(const std::string& source_id, const std::string& event_id,
                                       const std::string& kind, const Json& payload,
                                       const std::string& command_id)
{
    std::lock_guard lock(m_mutex);
    Command command;
    // Ids run 1, 2, 3 in queue order. The after_id cursor in commands depends on their rising with
    // the position in the list.
    command.id = static_cast<long long>(m_commands.size()) + 1;
    command.command_id = command_id.empty() ? common::random_hex(24) : command_id;
    command.source_id = source_id;
    command.event_id = event_id;
    command.kind = kind;
    command.payload = payload;
    m_commands.push_back(command);
    return command.id;
}

void FakePublicWeb::fail_next_ack(long long id)
{
    std::lock_guard lock(m_mutex);
    // Holds the numeric id returned by queue_command. acknowledge erases it at the first hit, so
    // the retry goes through.
    m_failing_acks.insert(id);
}

void FakePublicWeb::set_outage(int status)
{
    std::lock_guard lock(m_mutex);
    // Zero ends the outage; any other value is sent as the HTTP status of each request.
    m_outage = status;
}

std::vector<std::string> FakePublicWeb::push_bodies() const
{
    std::lock_guard lock(m_mutex);
    return m_push_bodies;
}

std::vector<Json> FakePublicWeb::accepted_operations() const
{
    std::lock_guard lock(m_mutex);
    return m_accepted;
}

std::vector<Json> FakePublicWeb::acknowledgements() const
{
    std::lock_guard lock(m_mutex);
    return m_acks;
}

std::map<std::pair<std::string, std::string>, Json> FakePublicWeb::replica(const std::string& source_id,
                                                                           const std::string& event_id) const
{
    std::lock_guard lock(m_mutex);
    std::map<std::pair<std::string, std::string>, Json> found;
    for (const auto& [key, entity] : m_entities) {
        // Matches the first two parts of the key and returns the rest, entity type and entity key,
        // mapped to the whole operation last stored for them.
        if (std::get<0>(key) == source_id && std::get<1>(key) == event_id)
            found[{std::get<2>(key), std::get<3>(key)}] = entity.operation;
    }
    return found;
}

int FakePublicWeb::refused_credentials() const
{
    std::lock_guard lock(m_mutex);
    return m_refused_credentials;
}

int FakePublicWeb::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

Json FakePublicWeb::live_state(const std::string& event_id) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_live.find(event_id);
    // The stored pair is version and state; an event without a live update gives a null JSON
    // value.
    return found == m_live.end() ? Json() : found->second.second;
}

Response FakePublicWeb::guarded(const Request& request,
                                const std::function<Response(const Request&)>& handler)
{
    {
        // This block ends the lock before the handler is called, because the handlers lock m_mutex
        // themselves.
        std::lock_guard lock(m_mutex);
        ++m_requests;
        // Comes before the credential check, so requests during an outage raise the request count
        // but not the count of refused credentials.
        if (m_outage)
            return detail_response(m_outage, "A szolgáltatás átmenetileg nem érhető el.");
        // With an empty configured token no request passes, not even one that sends an empty
        // header.
        const bool token_ok = !m_token.empty() && request.header(http::SYNC_TOKEN_HEADER) == m_token;
        const bool machine_ok = request.header(http::MACHINE_HEADER) == http::own_machine_code();
        if (!token_ok || !machine_ok) {
            ++m_refused_credentials;
            return detail_response(401, "Érvénytelen szinkronizációs azonosító.");
        }
    }
    return handler(request);
}

// Works in two passes over the batch. The first only validates, so one bad operation refuses the
// whole request with nothing stored; the second applies the operations one by one, and there a
// conflict affects just its own operation.
Response FakePublicWeb::push(const Request& request)
{
    std::string text = request.body_text();
    auto body = common::parse_json(text);
    std::lock_guard lock(m_mutex);
    // Recorded before validation, so a test also sees bodies that are then refused.
    m_push_bodies.push_back(text);
    // A batch may hold up to 100 operations; an empty array is valid and yields empty results.
    if (!body || !body->is_object() || !text_between(body->value("source_id", Json()), 1, 120) ||
        !body->contains("operations") || !(*body)["operations"].is_array() ||
        (*body)["operations"].size() > 100)
        return detail_response(422, "Hibás kérés.");
    const std::string source = (*body)["source_id"];
    const Json& operations = (*body)["operations"];
    for (const Json& op : operations) {
        if (!valid_operation(op))
            return detail_response(422, "Hibás kérés.");
        if (m_events_elsewhere.count(op["event_id"].get<std::string>()))
            return detail_response(409, EVENT_ELSEWHERE);
        if (m_failing_events.count(op["event_id"].get<std::string>()))
            return detail_response(500, "Internal Server Error");
        const std::string content = op.value("content_base64", std::string());
        try {
            const auto bytes = common::base64_decode(content);
            // The limit applies to the decoded bytes, not to the Base64 text: "QUJD" is four
            // characters but three bytes, so it passes a limit of 3.
            if (static_cast<long long>(bytes.size()) > m_max_content_bytes)
                return detail_response(413, "A fájl túl nagy.");
        } catch (const std::exception&) {
            return detail_response(400, "A fájltartalom nem Base64.");
        }
    }
    Json accepted = Json::array();
    Json conflicts = Json::object();
    for (const Json& op : operations) {
        const std::string id = op["operation_id"];
        // An operation id seen before gets its first outcome again and is not applied a second
        // time, so a client may repeat a push whose answer was lost. A null outcome means
        // accepted; anything else is the stored conflict.
        if (auto seen = m_outcomes.find(id); seen != m_outcomes.end()) {
            if (seen->second.is_null())
                accepted.push_back(id);
            else
                conflicts[id] = seen->second;
            continue;
        }
        const std::string event = op["event_id"];
        const std::string type = op["entity_type"];
        const std::string key = op["entity_key"];
        const long long version = op["entity_version"];
        const std::string content = op.value("content_base64", std::string());
        if (type == "event_reset") {
            // A reset drops the source's entities for this event along with their versions, so an
            // entity once at version 5 may return at version 1 under a new operation id. The
            // remembered outcomes stay: resending an old id is confirmed but stores nothing.
            std::erase_if(m_entities, [&](const auto& item) {
                return std::get<0>(item.first) == source && std::get<1>(item.first) == event;
            });
        } else {
            Key entity_key{source, event, type, key};
            auto stored = m_entities.find(entity_key);
            // With version 5 stored, an incoming 4 is a conflict that reports remote_version 5,
            // and the stored entity stays as it is.
            if (stored != m_entities.end() && version < stored->second.version) {
                conflicts[id] = Json{{"remote_version", stored->second.version}, {"detail", NEWER_REMOTE}};
                m_outcomes[id] = conflicts[id];
                continue;
            }
            // The same version is accepted only with equal payload and content, so sending
            // identical data under a new operation id is no conflict.
            if (stored != m_entities.end() && version == stored->second.version &&
                (stored->second.payload != op["payload"] || stored->second.content_base64 != content)) {
                conflicts[id] =
                    Json{{"remote_version", stored->second.version}, {"detail", SAME_VERSION_OTHER_CONTENT}};
                m_outcomes[id] = conflicts[id];
                continue;
            }
            m_entities[entity_key] = Entity{version, op["payload"], content, op};
        }
        // Null marks acceptance for the replay check above; conflicts stored their own outcome
        // before continuing.
        m_outcomes[id] = Json();
        m_accepted.push_back(op);
        accepted.push_back(id);
    }
    return json_response(Json{{"accepted", accepted}, {"conflicts", conflicts}});
}

Response FakePublicWeb::commands(const Request& request)
{
    const std::string source = request.query_param("source_id").value_or("");
    long long after = 0;
    try {
        // A missing after_id reads as 0 and so starts from the first command; text that does not
        // parse as a number ends in 422.
        after = std::stoll(request.query_param("after_id").value_or("0"));
    } catch (const std::exception&) {
        return detail_response(422, "Hibás after_id.");
    }
    std::lock_guard lock(m_mutex);
    Json list = Json::array();
    for (const Command& command : m_commands) {
        // The cursor is exclusive: after_id=2 yields pending commands from id 3 on. Closed
        // commands drop out even when the cursor has not passed them.
        if (command.source_id != source || command.id <= after || command.status != "pending")
            continue;
        list.push_back(Json{{"id", command.id},
                            {"command_id", command.command_id},
                            {"event_id", command.event_id},
                            {"kind", command.kind},
                            {"payload", command.payload},
                            {"created_at", "2026-05-01T10:00:00+00:00"}});
        // Limits one answer to 100 commands; the client gets the rest by passing the last id it
        // received as after_id.
        if (list.size() == 100)
            break;
    }
    return json_response(Json{{"commands", list}});
}

Response FakePublicWeb::acknowledge(const Request& request)
{
    long long id = 0;
    try {
        // Despite its name, the path parameter carries the numeric id, not the command_id text
        // that commands also lists.
        id = std::stoll(request.param("command_id"));
    } catch (const std::exception&) {
        return detail_response(422, "Hibás parancsazonosító.");
    }
    auto body = common::parse_json(request.body_text());
    if (!body || !body->is_object())
        return detail_response(422, "Hibás kérés.");
    std::lock_guard lock(m_mutex);
    const std::string status = body->value("status", std::string());
    // Recorded before the forced failure and the lookup, so the list also holds acknowledgements
    // answered with 503, 409 or 404.
    m_acks.push_back(Json{{"id", id}, {"status", status}, {"result", body->value("result", Json::object())}});
    if (m_failing_acks.erase(id))
        return detail_response(503, "A szolgáltatás átmenetileg nem érhető el.");
    for (Command& command : m_commands) {
        // A matching id from another source is passed over, so that caller gets the same 404 as
        // for an unknown id.
        if (command.id != id || command.source_id != body->value("source_id", std::string()))
            continue;
        // Repeating the status a command already has succeeds and replaces its result, which lets
        // a client retry; a different status for a closed command is a 409.
        if (command.status != "pending" && command.status != status)
            return detail_response(409, COMMAND_CLOSED);
        command.status = status;
        command.result = body->value("result", Json::object());
        return json_response(Json{{"id", id}, {"status", status}});
    }
    return detail_response(404, COMMAND_MISSING);
}

Response FakePublicWeb::replica_route(const Request& request)
{
    const std::string source = request.param("source_id");
    const std::string event = request.param("event_id");
    const bool with_content = request.query_param("include_content").value_or("") == "true";
    std::lock_guard lock(m_mutex);
    Json list = Json::array();
    for (const auto& [key, entity] : m_entities) {
        if (std::get<0>(key) != source || std::get<1>(key) != event)
            continue;
        std::string digest;
        if (!entity.content_base64.empty()) {
            // Decoding can be repeated here because push stored the text only after decoding it
            // once. The digest covers the file's bytes, not the Base64 text, and stays empty for
            // an entity without content.
            const auto bytes = common::base64_decode(entity.content_base64);
            digest = common::sha256_hex(std::string(bytes.begin(), bytes.end()));
        }
        // The digest is sent even when the content is left out, so a client can compare files
        // without downloading them.
        list.push_back(Json{{"entity_type", std::get<2>(key)},
                            {"entity_key", std::get<3>(key)},
                            {"entity_version", entity.version},
                            {"payload", entity.payload},
                            {"content_sha256", digest},
                            {"content_base64", with_content ? entity.content_base64 : std::string()},
                            {"replicated_at", "2026-05-01T10:00:00+00:00"}});
    }
    return json_response(
        Json{{"source_id", source}, {"event_id", event}, {"authority", "tower-local"}, {"replica", list}});
}

Response FakePublicWeb::live(const Request& request)
{
    auto body = common::parse_json(request.body_text());
    if (!body || !body->is_object())
        return detail_response(422, "Hibás kérés.");
    const std::string event = request.param("event_id");
    std::lock_guard lock(m_mutex);
    // operator[] creates the entry at the first update, so versions count from 1 for each event.
    // The new body replaces the old state as a whole and is not merged into it.
    auto& [version, state] = m_live[event];
    ++version;
    state = *body;
    return json_response(Json{{"event_id", event}, {"competition_id", 1}, {"version", version}});
}

} // namespace vyx::test
