#include "web/replication/local_first.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <soci/soci.h>

#include "common/crypto.h"
#include "common/json.h"
#include "common/text.h"
#include "http/request.h"
#include "http/response.h"
#include "web/events_admin/finance_access.h"
#include "web/platform/record_store.h"
#include "web/platform/request_model.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/web_app.h"
#include "web/platform/write_health.h"

namespace vyx::web::replication
{

namespace http = vyx::http;

namespace
{

constexpr std::size_t MAX_CONTENT_BYTES = 64ULL * 1024 * 1024;
constexpr std::size_t MAX_OPERATIONS = 100;
constexpr std::size_t MAX_COMMANDS = 100;
// The venue server pushes at most 20 operations a round, each file at most 64 MiB (about 86 MiB as
// Base64), and a file that large alone: a push needs one largest file as Base64 plus the room of the
// rest of a pass (the other files of a shared push and every operation's payload). A larger body is
// refused before it is read. Bodies past a few MiB wait on disk, not in memory, until they are parsed.
constexpr std::uint64_t PUSH_PASS_ROOM_BYTES = 16ULL * 1024 * 1024;
constexpr std::uint64_t MAX_PUSH_BODY_BYTES = (MAX_CONTENT_BYTES + 2) / 3 * 4 + PUSH_PASS_ROOM_BYTES;
constexpr std::uint64_t PUSH_SPILL_BYTES = 4ULL * 1024 * 1024;
constexpr std::uint64_t COMMAND_BODY_BYTES = 96ULL * 1024 * 1024;

constexpr const char* EVENT_ELSEWHERE = "A verseny már egy másik toronyszerverhez tartozik.";
constexpr const char* EVENT_NOT_OWNED =
    "A verseny nem ehhez a szervezőhöz tartozik, ezért a művelet nem alkalmazható.";
constexpr const char* BAD_BASE64 = "A replikált fájl Base64 tartalma sérült.";
constexpr const char* TOO_LARGE = "A replikált fájl túl nagy.";
constexpr const char* NEWER_REMOTE = "A VPS-en már újabb toronyverzió található.";
constexpr const char* SAME_VERSION_OTHER_CONTENT = "Azonos verzióhoz eltérő tartalom érkezett.";
constexpr const char* RESET_SKIPPED = "A gyári visszaállítás előtti pénzügyi replika kihagyva.";
constexpr const char* COMMAND_RESET_SKIPPED = "A gyári visszaállítás előtti elszámolás kihagyva.";
constexpr const char* COMMAND_MISSING = "A távoli parancs nem található.";
constexpr const char* COMMAND_CLOSED = "A távoli parancsot már más eredménnyel lezárták.";
constexpr const char* REQUEST_ID_TAKEN = "A távoli kérésazonosító már más művelethez tartozik.";
constexpr const char* FOREIGN_MACHINE = "A toronyszerver csak a saját gépazonosítójára replikálhat.";
constexpr const char* NO_ORGANISER = "A szinkronizációs azonosító nem tartozik szervezőhöz.";
constexpr const char* SOURCE_OF_OTHER = "A toronyszerver egy másik szervezőhöz tartozik.";
constexpr const char* SOURCE_NOT_OWNED = "A toronyszerver nem ehhez a szervezőhöz tartozik.";
constexpr const char* SEALED_SECRET =
    "A számlázási beállítások titkos mezői a helyszín zárt formájában érkeztek; a toronyszervernek nyitva "
    "kell küldenie őket.";
constexpr const char* ADMIN_ONLY_KIND = "A számlázási beállítások parancsát csak adminisztrátor küldheti.";
constexpr const char* VENUE_SEAL_PREFIX = "vyx-sealed:v1:";
constexpr const char* STORE_FAILED =
    "A webes adatbázis nem tudta tárolni a műveletet, a helyszín megtartja: ";

const std::vector<std::string> COMMAND_KINDS = {"payments.sync",          "payments.extras",
                                                "event-file.put",         "settings.billing",
                                                "payments.items.reserve", "payments.settlement.commit",
                                                "payments.online.commit"};
const std::vector<std::string> ACK_STATUSES = {"applied", "conflict", "rejected"};

[[noreturn]] void invalid(Json loc, const std::string& message, const Json& input)
{
    Json item = Json::object();
    item["type"] = "value_error";
    item["loc"] = std::move(loc);
    item["msg"] = message;
    item["input"] = input;
    throw RequestValidationError(Json::array({item}));
}

std::string text_field(const Json& body, const Json& loc_base, const char* name, std::size_t low,
                       std::size_t high, std::optional<std::string> fallback = std::nullopt)
{
    Json loc = loc_base;
    loc.push_back(name);
    const auto found = body.find(name);
    if (found == body.end() || found->is_null()) {
        if (fallback)
            return *fallback;
        invalid(loc, "Kötelező mező.", nullptr);
    }
    if (!found->is_string())
        invalid(loc, "Szöveget kell megadni.", *found);
    const auto text = found->get<std::string>();
    const auto length = utf8_length(text);
    if (length < low)
        invalid(loc, fmt::format("Legalább {} karakter szükséges.", low), text);
    if (length > high)
        invalid(loc, fmt::format("Legfeljebb {} karakter lehet.", high), text);
    return text;
}

// Refuses a member that is neither missing, null nor an object.
void check_object_field(const Json& body, const Json& loc_base, const char* name)
{
    const auto found = body.find(name);
    if (found == body.end() || found->is_null() || found->is_object())
        return;
    Json loc = loc_base;
    loc.push_back(name);
    invalid(loc, "Objektumot kell megadni.", *found);
}

Json object_field(const Json& body, const Json& loc_base, const char* name)
{
    check_object_field(body, loc_base, name);
    const auto found = body.find(name);
    return found == body.end() || found->is_null() ? Json::object() : *found;
}

Json read_body(const http::Request& request)
{
    Json body;
    if (request.body_file()) {
        std::ifstream in(request.body_file()->path(), std::ios::binary);
        body = Json::parse(in, nullptr, false);
    } else {
        body = Json::parse(request.body(), nullptr, false);
    }
    if (body.is_discarded())
        invalid(Json::array({"body"}), JSON_UNREADABLE_TEXT, nullptr);
    if (!body.is_object())
        invalid(Json::array({"body"}), "A kérés törzsének JSON objektumnak kell lennie.", nullptr);
    return body;
}

bool is_admin_type(const SyncIdentity& identity)
{
    return identity.source != "organiser";
}

std::string owner_key(const std::string& source_id)
{
    return "lf_owner_" + common::sha256_hex(source_id);
}

Json parsed_or_empty(const std::string& text)
{
    auto value = Json::parse(text, nullptr, false);
    return value.is_object() ? value : Json::object();
}

// The secret fields of a billing settings package, flat and inside the company profiles' JSON text.
const std::vector<std::string> FLAT_SECRETS = {"szamlazz_hu/agent_key", "nav_online/technical_password",
                                               "nav_online/signing_key"};
constexpr const char* PROFILES_KEY = "szamlazz_hu/company_profiles";

// Applies change to every non-empty secret text of the package; false when one could not be changed
// (change answered nothing).
bool map_billing_secrets(Json& settings,
                         const std::function<std::optional<std::string>(const std::string&)>& change)
{
    if (!settings.is_object())
        return true;
    for (const auto& key : FLAT_SECRETS) {
        auto found = settings.find(key);
        if (found == settings.end() || !found->is_string() || found->get<std::string>().empty())
            continue;
        auto changed = change(found->get<std::string>());
        if (!changed)
            return false;
        *found = *changed;
    }
    auto profiles_text = settings.find(PROFILES_KEY);
    if (profiles_text == settings.end() || !profiles_text->is_string())
        return true;
    auto profiles = Json::parse(profiles_text->get<std::string>(), nullptr, false);
    if (!profiles.is_object())
        return profiles_text->get<std::string>().find(VENUE_SEAL_PREFIX) == std::string::npos;
    auto map_field = [&](Json& holder, const char* name) {
        auto found = holder.find(name);
        if (found == holder.end() || !found->is_string() || found->get<std::string>().empty())
            return true;
        auto changed = change(found->get<std::string>());
        if (!changed)
            return false;
        *found = *changed;
        return true;
    };
    for (auto& [role, profile] : profiles.items()) {
        if (!profile.is_object())
            continue;
        if (!map_field(profile, "agent_key"))
            return false;
        if (profile.contains("nav") && profile["nav"].is_object()) {
            if (!map_field(profile["nav"], "technical_password") || !map_field(profile["nav"], "signing_key"))
                return false;
        }
    }
    *profiles_text = common::dumps(profiles);
    return true;
}

// The payload of a billing_settings operation with its secrets sealed by the web's own encryption;
// nothing when a secret still carries the venue's seal.
std::optional<Json> seal_billing_payload(App& app, Session& session, Json payload)
{
    if (!payload.contains("settings"))
        return payload;
    const bool ok =
        map_billing_secrets(payload["settings"], [&](const std::string& value) -> std::optional<std::string> {
            if (value.starts_with(VENUE_SEAL_PREFIX))
                return std::nullopt;
            return encrypt_secret(app.settings(), value, session.clock());
        });
    if (!ok)
        return std::nullopt;
    return payload;
}

// The stored billing payload with its secrets opened again, to compare with an incoming clear one.
Json opened_billing_payload(App& app, Json payload)
{
    if (payload.contains("settings")) {
        map_billing_secrets(payload["settings"], [&](const std::string& value) -> std::optional<std::string> {
            try {
                return decrypt_secret(app.settings(), value);
            } catch (const std::exception&) {
                return value;
            }
        });
    }
    return payload;
}

struct Conflict
{
    std::int64_t remote_version = 0;
    std::string detail;
};

Json conflict_json(const Conflict& conflict)
{
    return Json{{"remote_version", conflict.remote_version}, {"detail", conflict.detail}};
}

struct ValidatedOperation
{
    std::string operation_id;
    std::string event_id;
    std::string entity_type;
    std::string entity_key;
    std::int64_t entity_version = 0;
    Json payload;
    std::string content_base64;
};

void store_receipt(Session& session, const std::string& source_id, const ValidatedOperation& op,
                   const std::string& status, const std::string& detail)
{
    Record receipt("local_first_operations");
    receipt.set("operation_id", op.operation_id)
        .set("source_id", source_id)
        .set("event_id", op.event_id)
        .set("entity_type", op.entity_type)
        .set("entity_key", op.entity_key)
        .set("entity_version", op.entity_version)
        .set("status", status)
        .set("detail", detail)
        .set("received_at", Value{session.clock().now_utc()});
    insert(session, std::move(receipt));
}

std::optional<Record> current_replica(Session& session, const std::string& source_id,
                                      const std::string& event_id, const std::string& type,
                                      const std::string& key)
{
    auto rows = select(session, "local_first_replicas",
                       {{"source_id", Value{source_id}},
                        {"event_id", Value{event_id}},
                        {"entity_type", Value{type}},
                        {"entity_key", Value{key}}},
                       {}, 1);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

// The payloads are moved out of the body: a live state's payload is a whole start list, and each
// copy of it costs about as much as reading it.
std::vector<ValidatedOperation> validate_operations(Json& body)
{
    const auto found = body.find("operations");
    if (found == body.end() || found->is_null())
        return {};
    if (!found->is_array())
        invalid(Json::array({"body", "operations"}), "Listát kell megadni.", *found);
    if (found->size() > MAX_OPERATIONS)
        invalid(Json::array({"body", "operations"}),
                fmt::format("Legfeljebb {} elem adható meg (most {} van).", MAX_OPERATIONS, found->size()),
                nullptr);
    std::vector<ValidatedOperation> out;
    for (std::size_t i = 0; i < found->size(); ++i) {
        Json& op = (*found)[i];
        const Json loc = Json::array({"body", "operations", i});
        if (!op.is_object())
            invalid(loc, "Objektumot kell megadni.", op);
        ValidatedOperation v;
        v.operation_id = text_field(op, loc, "operation_id", 32, 64);
        v.event_id = text_field(op, loc, "event_id", 1, 100);
        v.entity_type = text_field(op, loc, "entity_type", 1, 60);
        v.entity_key = text_field(op, loc, "entity_key", 1, 600);
        if (op.contains("entity_version") && !op["entity_version"].is_null()) {
            const auto& version = op["entity_version"];
            Json vloc = loc;
            vloc.push_back("entity_version");
            if (!version.is_number_integer())
                invalid(vloc, "Egész számot kell megadni.", version);
            v.entity_version = version.get<std::int64_t>();
            if (v.entity_version < 0)
                invalid(vloc, "Az érték nem lehet kisebb, mint 0.", version);
        }
        check_object_field(op, loc, "payload");
        v.content_base64 = text_field(op, loc, "content_base64", 0, SIZE_MAX, std::string());
        if (const auto payload = op.find("payload"); payload != op.end() && !payload->is_null())
            v.payload = std::move(*payload);
        else
            v.payload = Json::object();
        out.push_back(std::move(v));
    }
    return out;
}

Json push_operations(App& app, Session& session, const SyncIdentity& identity, Json body)
{
    const auto source_id = text_field(body, Json::array({"body"}), "source_id", 1, 120);
    const auto operations = validate_operations(body);
    session.take_sqlite_write_lock();
    require_local_first_source_access(session, source_id, identity, true);

    // Events named by the batch: bound here when free, and claimed by the organiser when without owner;
    // one bound to another venue server, or for an organiser's server one another organiser owns, makes
    // only its own operations conflicts.
    std::set<std::string> foreign_events;
    std::set<std::string> other_organisers_events;
    std::set<std::string> seen_events;
    for (const auto& op : operations) {
        if (!seen_events.insert(op.event_id).second)
            continue;
        if (session.dialect() == Dialect::postgresql)
            session.query("SELECT id FROM events WHERE id = :p0 FOR UPDATE", {Value{op.event_id}},
                          {ColumnKind::text});
        auto event = find(session, "events", Value{op.event_id});
        if (!event)
            continue;
        const auto bound = event->optional_text("server_id").value_or("");
        const bool elsewhere = !bound.empty() && bound != source_id;
        try {
            // Nothing of an event bound elsewhere is written, so such an event is not claimed.
            require_event_owner(session, event, identity,
                                elsewhere ? UnownedEvent::pass : UnownedEvent::claim);
        } catch (const HttpError&) {
            other_organisers_events.insert(op.event_id);
            continue;
        }
        if (elsewhere) {
            foreign_events.insert(op.event_id);
            continue;
        }
        if (bound.empty()) {
            Record change("events");
            change.set("id", op.event_id).set("server_id", source_id);
            update(session, change);
        }
    }

    Json accepted = Json::array();
    Json conflicts = Json::object();
    std::map<std::string, std::optional<common::UtcTime>> resets;
    for (const auto& op : operations) {
        if (auto receipt = find(session, "local_first_operations", Value{op.operation_id})) {
            if (receipt->text("status") == "conflict")
                conflicts[op.operation_id] =
                    conflict_json({receipt->integer("entity_version"), receipt->text("detail")});
            else
                accepted.push_back(op.operation_id);
            continue;
        }
        auto refuse = [&](Conflict conflict) {
            store_receipt(session, source_id, op, "conflict", conflict.detail);
            conflicts[op.operation_id] = conflict_json(conflict);
        };
        // Within one batch a repeated id answers as its first occurrence did.
        if (conflicts.contains(op.operation_id))
            continue;
        if (other_organisers_events.count(op.event_id)) {
            refuse({0, EVENT_NOT_OWNED});
            continue;
        }
        if (foreign_events.count(op.event_id)) {
            refuse({0, EVENT_ELSEWHERE});
            continue;
        }
        if (!local_first_operation_after_payment_reset(session, op.event_id, op.entity_type, op.payload)) {
            store_receipt(session, source_id, op, "accepted", RESET_SKIPPED);
            accepted.push_back(op.operation_id);
            continue;
        }
        common::Bytes content;
        if (!op.content_base64.empty()) {
            try {
                content = common::base64_decode(op.content_base64);
            } catch (const std::exception&) {
                refuse({0, BAD_BASE64});
                continue;
            }
            if (content.size() > MAX_CONTENT_BYTES) {
                refuse({0, TOO_LARGE});
                continue;
            }
        }
        // Compared as it came; stored sealed when it holds billing secrets.
        const Json& compared = op.payload;
        std::optional<Json> sealed;
        if (op.entity_type == "billing_settings") {
            sealed = seal_billing_payload(app, session, op.payload);
            if (!sealed) {
                refuse({0, SEALED_SECRET});
                continue;
            }
        }
        const Json& payload = sealed ? *sealed : op.payload;
        std::optional<Record> current;
        if (op.entity_type == "event_reset") {
            remove_where(session, "local_first_replicas",
                         {{"source_id", Value{source_id}}, {"event_id", Value{op.event_id}}});
        } else {
            current = current_replica(session, source_id, op.event_id, op.entity_type, op.entity_key);
        }
        const std::string digest =
            content.empty() ? std::string() : common::sha256_hex(std::string(content.begin(), content.end()));
        if (current) {
            const auto version = current->integer("entity_version");
            if (op.entity_version < version) {
                refuse({version, NEWER_REMOTE});
                continue;
            }
            // The stored payload is read only to compare a version sent again.
            if (op.entity_version == version) {
                auto stored = parsed_or_empty(current->text("payload_json"));
                if (op.entity_type == "billing_settings")
                    stored = opened_billing_payload(app, stored);
                if (common::canonical_dumps(stored) != common::canonical_dumps(compared) ||
                    current->text("content_sha256") != digest) {
                    refuse({version, SAME_VERSION_OTHER_CONTENT});
                    continue;
                }
            }
        }
        store_receipt(session, source_id, op, "accepted", "");
        Record row("local_first_replicas");
        if (current)
            row.set("id", current->value("id"));
        else
            row.set("source_id", source_id)
                .set("event_id", op.event_id)
                .set("entity_type", op.entity_type)
                .set("entity_key", op.entity_key);
        std::string updated_at;
        if (payload.contains("updated_at") && payload["updated_at"].is_string())
            updated_at = payload["updated_at"].get<std::string>().substr(0, 80);
        row.set("entity_version", op.entity_version)
            .set("payload_json", common::canonical_dumps(payload))
            .set("content_sha256", digest)
            .set("source_updated_at", updated_at)
            .set("replicated_at", Value{session.clock().now_utc()});
        if (content.empty())
            row.set_null("content");
        else
            row.set("content", Value{std::move(content)});
        if (current)
            update(session, row);
        else
            insert(session, std::move(row));
        accepted.push_back(op.operation_id);
    }
    session.commit();
    return Json{{"accepted", accepted}, {"conflicts", conflicts}};
}

Json command_item(const Record& command)
{
    const auto created = command.optional_time("created_at");
    return Json{{"id", command.integer("id")},
                {"command_id", command.text("command_id")},
                {"event_id", command.text("event_id")},
                {"kind", command.text("kind")},
                {"payload", parsed_or_empty(command.text("payload_json"))},
                {"created_at", created ? common::utc_iso(*created) : std::string()}};
}

Json skipped_result()
{
    return Json{{"skipped", true}, {"reason", COMMAND_RESET_SKIPPED}};
}

std::int64_t integer_param(const std::string& text, const Json& loc)
{
    try {
        std::size_t used = 0;
        const auto value = std::stoll(text, &used);
        if (used == text.size())
            return value;
    } catch (const std::exception&) {
    }
    Json item = Json::object();
    item["type"] = "int_parsing";
    item["loc"] = loc;
    item["msg"] = "Egész számot kell megadni.";
    item["input"] = text;
    throw RequestValidationError(Json::array({item}));
}

Json pull_commands(Session& session, const SyncIdentity& identity, const http::Request& request)
{
    const auto sent = request.query_param("source_id");
    if (!sent)
        invalid(Json::array({"query", "source_id"}), "Kötelező mező.", nullptr);
    const auto& source_id = *sent;
    if (source_id.empty())
        invalid(Json::array({"query", "source_id"}), "Legalább 1 karakter szükséges.", source_id);
    if (utf8_length(source_id) > 120)
        invalid(Json::array({"query", "source_id"}), "Legfeljebb 120 karakter lehet.", source_id);
    std::int64_t after = 0;
    if (auto text = request.query_param("after_id"))
        after = integer_param(*text, Json::array({"query", "after_id"}));
    after = std::max<std::int64_t>(after, 0);
    require_local_first_source_access(session, source_id, identity);
    auto rows = session.query(
        "SELECT id FROM local_first_commands WHERE source_id = :p0 AND status = 'pending' AND id > :p1 "
        "ORDER BY id LIMIT " +
            std::to_string(MAX_COMMANDS),
        {Value{source_id}, Value{after}}, {ColumnKind::integer});
    Json list = Json::array();
    bool rejected = false;
    for (const auto& row : rows) {
        auto command = find(session, "local_first_commands", row[0]);
        if (!command)
            continue;
        const auto payload = parsed_or_empty(command->text("payload_json"));
        if (!local_first_command_after_payment_reset(session, command->text("event_id"),
                                                     command->text("kind"), payload)) {
            Record change("local_first_commands");
            change.set("id", command->value("id"))
                .set("status", "rejected")
                .set_json("result_json", skipped_result())
                .set("applied_at", Value{session.clock().now_utc()});
            update(session, change);
            rejected = true;
            continue;
        }
        list.push_back(command_item(*command));
    }
    if (rejected)
        session.commit();
    return Json{{"commands", list}};
}

http::Response acknowledge(App& app, Session& session, const SyncIdentity& identity,
                           const http::Request& request)
{
    const auto id = integer_param(request.param("command_id"), Json::array({"path", "command_id"}));
    const auto body = read_body(request);
    const Json loc = Json::array({"body"});
    const auto source_id = text_field(body, loc, "source_id", 1, 120);
    const auto status = text_field(body, loc, "status", 1, 24);
    if (std::find(ACK_STATUSES.begin(), ACK_STATUSES.end(), status) == ACK_STATUSES.end())
        invalid(Json::array({"body", "status"}), choice_message(ACK_STATUSES), status);
    const auto result = object_field(body, loc, "result");
    session.take_sqlite_write_lock();
    require_local_first_source_access(session, source_id, identity);
    if (session.dialect() == Dialect::postgresql)
        session.query("SELECT id FROM local_first_commands WHERE id = :p0 FOR UPDATE", {Value{id}},
                      {ColumnKind::integer});
    auto command = find(session, "local_first_commands", Value{id});
    if (!command || command->text("source_id") != source_id)
        throw HttpError(404, COMMAND_MISSING);
    const auto stored = command->text("status");
    if (stored != "pending" && stored != status)
        throw HttpError(409, COMMAND_CLOSED);
    Record change("local_first_commands");
    change.set("id", command->value("id"))
        .set("status", status)
        .set_json("result_json", result)
        .set("applied_at", Value{session.clock().now_utc()});
    update(session, change);
    std::optional<std::int64_t> payment;
    auto& hooks = local_first_hooks(app);
    if (command->text("kind") == "payments.online.commit" && hooks.finalize_online_commit) {
        auto closed = *find(session, "local_first_commands", Value{id});
        payment = hooks.finalize_online_commit(session, closed);
    }
    session.commit();
    if (payment && status == "applied" && hooks.schedule_receipt_issue)
        hooks.schedule_receipt_issue(*payment);
    return http::json_response(Json{{"id", id}, {"status", status}});
}

Json command_status_answer(const Record& command)
{
    return Json{{"id", command.integer("id")},
                {"command_id", command.text("command_id")},
                {"status", command.text("status")},
                {"result", parsed_or_empty(command.text("result_json"))},
                {"authority", AUTHORITY}};
}

http::Response create_command(Session& session, const SyncIdentity& identity, const http::Request& request)
{
    const auto body = read_body(request);
    const Json loc = Json::array({"body"});
    const auto request_id = text_field(body, loc, "request_id", 0, 64, std::string());
    const auto source_id = text_field(body, loc, "source_id", 1, 120);
    const auto event_id = text_field(body, loc, "event_id", 1, 100);
    const auto kind = text_field(body, loc, "kind", 1, 60);
    if (std::find(COMMAND_KINDS.begin(), COMMAND_KINDS.end(), kind) == COMMAND_KINDS.end())
        invalid(Json::array({"body", "kind"}), choice_message(COMMAND_KINDS), kind);
    const auto payload = object_field(body, loc, "payload");
    // The billing settings are host-wide money settings: only an administrator queues them.
    if (kind == "settings.billing" && !is_admin_type(identity))
        throw HttpError(403, ADMIN_ONLY_KIND);
    session.take_sqlite_write_lock();
    require_local_first_source_access(session, source_id, identity);
    if (!request_id.empty()) {
        auto found = select(session, "local_first_commands", {{"command_id", Value{request_id}}}, {}, 1);
        if (!found.empty()) {
            const auto& command = found.front();
            if (command.text("source_id") != source_id || command.text("event_id") != event_id ||
                command.text("kind") != kind)
                throw HttpError(409, REQUEST_ID_TAKEN);
            return http::json_response(command_status_answer(command), 202);
        }
    }
    Record command("local_first_commands");
    command.set("command_id", request_id.empty() ? common::random_hex(24) : request_id)
        .set("source_id", source_id)
        .set("event_id", event_id)
        .set("kind", kind)
        .set("payload_json", common::dumps(payload))
        .set("status", "pending")
        .set("result_json", "{}")
        .set("created_at", Value{session.clock().now_utc()});
    if (!local_first_command_after_payment_reset(session, event_id, kind, payload))
        command.set("status", "rejected")
            .set_json("result_json", skipped_result())
            .set("applied_at", Value{session.clock().now_utc()});
    auto stored = insert(session, std::move(command));
    session.commit();
    auto answer = command_status_answer(stored);
    answer["result"] = Json::object();
    return http::json_response(answer, 202);
}

Json command_status(Session& session, const SyncIdentity& identity, const std::string& command_id)
{
    auto found = select(session, "local_first_commands", {{"command_id", Value{command_id}}}, {}, 1);
    if (found.empty())
        throw HttpError(404, COMMAND_MISSING);
    const auto& command = found.front();
    require_local_first_source_access(session, command.text("source_id"), identity);
    const auto applied = command.optional_time("applied_at");
    return Json{{"command_id", command.text("command_id")},
                {"status", command.text("status")},
                {"result", parsed_or_empty(command.text("result_json"))},
                {"applied_at", applied ? common::utc_iso(*applied) : std::string()}};
}

Json replica_view(Session& session, const SyncIdentity& identity, const http::Request& request)
{
    const auto source_id = request.param("source_id");
    const auto event_id = request.param("event_id");
    const auto flag =
        common::ascii_lower(common::trim(request.query_param("include_content").value_or("false")));
    bool with_content = false;
    if (flag == "true" || flag == "1" || flag == "yes" || flag == "on")
        with_content = true;
    else if (!(flag == "false" || flag == "0" || flag == "no" || flag == "off"))
        invalid(Json::array({"query", "include_content"}), "Igen vagy nem értéket kell megadni.", flag);
    require_local_first_source_access(session, source_id, identity);
    Json list = Json::array();
    for (const auto& row : select(session, "local_first_replicas",
                                  {{"source_id", Value{source_id}}, {"event_id", Value{event_id}}},
                                  {{"entity_type"}, {"entity_key"}})) {
        const auto content = row.optional_bytes("content");
        const auto replicated = row.optional_time("replicated_at");
        list.push_back(Json{{"entity_type", row.text("entity_type")},
                            {"entity_key", row.text("entity_key")},
                            {"entity_version", row.integer("entity_version")},
                            {"payload", parsed_or_empty(row.text("payload_json"))},
                            {"content_sha256", row.text("content_sha256")},
                            {"content_base64", with_content && content && !content->empty()
                                                   ? common::base64_encode(*content)
                                                   : std::string()},
                            {"replicated_at", replicated ? common::utc_iso(*replicated) : std::string()}});
    }
    return Json{
        {"source_id", source_id}, {"event_id", event_id}, {"authority", AUTHORITY}, {"replica", list}};
}

// The settlement time of a payload: its nested settlement's, else its own.
Json settlement_time(const Json& payload)
{
    auto first_of = [](const Json& map, std::initializer_list<const char*> keys) -> Json {
        for (const char* key : keys) {
            auto found = map.find(key);
            if (found != map.end() && !found->is_null() &&
                !(found->is_string() && found->get<std::string>().empty()))
                return *found;
        }
        return nullptr;
    };
    if (payload.contains("settlement") && payload["settlement"].is_object()) {
        auto value =
            first_of(payload["settlement"], {"saved_at", "paid_at", "payment_reversed_at", "updated_at"});
        if (!value.is_null())
            return value;
    }
    return first_of(payload, {"saved_at", "paid_at", "updated_at"});
}

} // namespace

LocalFirstHooks& local_first_hooks(App& app)
{
    auto service = app.shared_service("local_first_hooks", [] {
        return std::static_pointer_cast<void>(std::make_shared<LocalFirstHooks>());
    });
    return *static_cast<LocalFirstHooks*>(service.get());
}

std::string venue_server_id(const std::string& machine_code)
{
    return common::sha256_hex("vyx-local-first:" + machine_code);
}

void require_local_first_source_access(Session& session, const std::string& source_id,
                                       const SyncIdentity& identity, bool register_source)
{
    const auto now = session.clock().now_utc();
    auto touch = [&](Record node) {
        node.set("last_seen_at", Value{now}).set("status", "online");
        update(session, node);
    };
    if (is_admin_type(identity)) {
        if (!register_source)
            return;
        if (auto node = find(session, "kavro_server_nodes", Value{source_id})) {
            Record change("kavro_server_nodes");
            change.set("id", source_id);
            touch(std::move(change));
        } else {
            Record created("kavro_server_nodes");
            created.set("id", source_id)
                .set("display_name", "VYX szerver " + source_id.substr(0, 8))
                .set_null("owner_license_id")
                .set("status", "online")
                .set("last_seen_at", Value{now});
            insert(session, std::move(created));
        }
        return;
    }
    if (identity.license_id.empty())
        throw HttpError(403, NO_ORGANISER);
    const auto key = owner_key(source_id);
    const auto owner = setting_text(session, key, "");
    if (!register_source) {
        if (owner.empty() || owner != identity.license_id)
            throw HttpError(403, SOURCE_NOT_OWNED);
        return;
    }
    if (common::ascii_lower(source_id) != common::ascii_lower(venue_server_id(identity.machine_code)))
        throw HttpError(403, FOREIGN_MACHINE);
    if (owner.empty())
        set_setting_text(session, key, identity.license_id);
    else if (owner != identity.license_id)
        throw HttpError(403, SOURCE_OF_OTHER);
    if (auto node = find(session, "kavro_server_nodes", Value{source_id})) {
        const auto node_owner = node->optional_text("owner_license_id").value_or("");
        if (!node_owner.empty() && node_owner != identity.license_id)
            throw HttpError(403, SOURCE_OF_OTHER);
        Record change("kavro_server_nodes");
        change.set("id", source_id);
        if (node_owner.empty())
            change.set("owner_license_id", identity.license_id);
        touch(std::move(change));
    } else {
        Record created("kavro_server_nodes");
        created.set("id", source_id)
            .set("display_name", "VYX szerver " + source_id.substr(0, 8))
            .set("owner_license_id", identity.license_id)
            .set("status", "online")
            .set("last_seen_at", Value{now});
        insert(session, std::move(created));
    }
}

std::optional<common::UtcTime> event_payment_reset_at(Session& session, const std::string& event_id)
{
    const auto text = common::trim(setting_text(session, "payment_factory_reset_at:" + event_id, ""));
    if (text.empty())
        return std::nullopt;
    return common::parse_iso(std::string(text));
}

bool happened_after(const Json& value, const std::optional<common::UtcTime>& cutoff)
{
    if (!cutoff)
        return true;
    if (!value.is_string())
        return false;
    const auto text = common::trim(value.get<std::string>());
    if (text.empty())
        return false;
    const auto time = common::parse_iso(std::string(text));
    return time && *time > *cutoff;
}

bool local_first_operation_after_payment_reset(Session& session, const std::string& event_id,
                                               const std::string& entity_type, const Json& payload)
{
    if (entity_type != "accounting_settlement" && entity_type != "payment_row")
        return true;
    const auto cutoff = event_payment_reset_at(session, event_id);
    if (!cutoff)
        return true;
    if (entity_type == "accounting_settlement")
        return happened_after(settlement_time(payload), cutoff);
    const auto inner = payload.find("payload");
    if (inner != payload.end() && inner->is_object()) {
        const auto paid = inner->find("paid");
        if (paid == inner->end() || !paid->is_boolean() || !paid->get<bool>())
            return true;
    }
    return happened_after(payload.value("updated_at", Json()), cutoff);
}

bool local_first_command_after_payment_reset(Session& session, const std::string& event_id,
                                             const std::string& kind, const Json& payload)
{
    if (kind != "payments.settlement.commit")
        return true;
    const auto cutoff = event_payment_reset_at(session, event_id);
    if (!cutoff)
        return true;
    return happened_after(settlement_time(payload), cutoff);
}

namespace
{

// Runs a write of the replication routes so that nothing is acknowledged that the database did not
// keep: refused (503) while the SQLite file is gone or replaced, before the work and again after its
// commit, and when the database fails the write; health reports the failed write until one commits.
template <class Work>
http::Response guarded_write(App& app, Work&& work)
{
    WriteHealth& health = write_health(app);
    const auto refuse_if_lost = [&] {
        if (auto replaced = health.file_replaced())
            throw HttpError(503, "A webes adatbázis nem írható: " + *replaced +
                                     " A művelet nem került tárolásra, a helyszín megtartja.");
    };
    const auto failed = [&](const std::string& text) {
        // The driver's own words go to the log; the answer and health say it in the web's.
        std::fprintf(stderr, "Replikációs írás sikertelen: %s\n", text.c_str());
        const std::string reason = database_failure_text(text);
        health.note_failure(reason, common::utc_now(app.database().clock()));
        return HttpError(503, std::string(STORE_FAILED) + reason);
    };
    refuse_if_lost();
    http::Response answer;
    try {
        answer = work();
    } catch (const DatabaseError& error) {
        if (error.constraint_violation())
            throw;
        throw failed(error.what());
    } catch (const soci::soci_error& error) {
        throw failed(error.get_error_message());
    }
    // The file may have gone while the work ran: nothing is acknowledged into a removed file.
    refuse_if_lost();
    health.note_success();
    return answer;
}

} // namespace

void register_local_first_routes(App& app)
{
    http::RouteOptions push_options;
    push_options.max_body_bytes = MAX_PUSH_BODY_BYTES;
    push_options.spill_to_file_bytes = PUSH_SPILL_BYTES;
    app.post(
           "/api/admin/sync/local-first/operations",
           [&app](const http::Request& request) {
               return guarded_write(app, [&] {
                   auto session = app.database().request_session();
                   const auto identity = sync_access(app, request, session);
                   return http::json_response(push_operations(app, session, identity, read_body(request)));
               });
           },
           push_options)
        .summary("Local First Operations");

    app.get("/api/admin/sync/local-first/commands",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                const auto identity = sync_access(app, request, session);
                return http::json_response(pull_commands(session, identity, request));
            })
        .summary("Local First Commands");

    app.post("/api/admin/sync/local-first/commands/{command_id}/ack",
             [&app](const http::Request& request) {
                 return guarded_write(app, [&] {
                     auto session = app.database().request_session();
                     const auto identity = sync_access(app, request, session);
                     return acknowledge(app, session, identity, request);
                 });
             })
        .summary("Acknowledge Local First Command");

    http::RouteOptions command_options;
    command_options.max_body_bytes = COMMAND_BODY_BYTES;
    app.post(
           "/api/admin/local-first/commands",
           [&app](const http::Request& request) {
               auto session = app.database().request_session();
               const auto identity = sync_access(app, request, session);
               return create_command(session, identity, request);
           },
           command_options)
        .summary("Create Local First Command");

    app.get("/api/admin/local-first/commands/{command_id}",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                const auto identity = sync_access(app, request, session);
                return http::json_response(command_status(session, identity, request.param("command_id")));
            })
        .summary("Local First Command Status");

    app.get("/api/admin/local-first/replica/{source_id}/events/{event_id}",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                const auto identity = sync_access(app, request, session);
                return http::json_response(replica_view(session, identity, request));
            })
        .summary("Local First Replica");
}

} // namespace vyx::web::replication
