/*
 * Commits a settlement at the server responsible for its event, directly over the local road when
 * that works and otherwise through a queued remote command. The fallback chooses a server from the
 * registry, queues the command under an id derived from its content, and polls until the status is
 * no longer pending or the wait runs out. Either road returns a JSON object carrying server_id.
 * Exceptions from the registry, queue and status calls reach the caller unchanged.
 */
#include "payments/settlement_commit.h"

#include <chrono>
#include <exception>

#include "common/errors.h"
#include "common/ids.h"
#include "common/text.h"

namespace vyx::payments
{
namespace
{

using Json = common::Json;

// Missing, null and non-object input all read as empty. Numbers become their JSON text, so a
// server_id of 7 matches a saved "7".
std::string text_of(const Json& record, const char* key)
{
    if (!record.is_object())
        return {};
    const auto found = record.find(key);
    if (found == record.end() || found->is_null())
        return {};
    return common::trim(found->is_string() ? found->get<std::string>() : found->dump());
}

// Only a real boolean true counts; 1 or "true" reads as false.
bool flag_of(const Json& record, const char* key)
{
    if (!record.is_object())
        return false;
    const auto found = record.find(key);
    return found != record.end() && found->is_boolean() && found->get<bool>();
}

bool lists_event(const Json& server, const std::string& event_id)
{
    const auto found = server.find("event_ids");
    if (found == server.end() || !found->is_array())
        return false;
    for (const auto& id : *found)
        if ((id.is_string() ? common::trim(id.get<std::string>()) : id.dump()) == event_id)
            return true;
    return false;
}

} // namespace

std::string remote_command_request_id(const std::string& source_id, const std::string& event_id,
                                      std::string_view kind, const Json& payload)
{
    // An array keeps the field boundaries, so "a" with "bc" and "ab" with "c" do not yield the
    // same content.
    const Json content = Json::array({source_id, event_id, std::string(kind), payload});
    // uuid5 is computed from its input alone, so repeating the same commit gives the same request
    // id, while a changed settlement gives another.
    std::string id = common::uuid5(common::UUID_NAMESPACE_URL, common::canonical_dumps(content));
    std::erase(id, '-');
    return id;
}

std::string choose_authority_source(const Json& registry, const std::string& event_id,
                                    const std::string& saved_source_id)
{
    // The pointers refer into registry, so they are used only within this call.
    std::vector<const Json*> available;
    if (registry.is_object() && registry.contains("servers") && registry["servers"].is_array())
        for (const auto& server : registry["servers"])
            if (server.is_object() && flag_of(server, "available"))
                available.push_back(&server);
    const Json* chosen = nullptr;
    // A server listing the event wins over the saved one, even if the saved one is available too.
    for (const Json* server : available)
        if (lists_event(*server, event_id)) {
            chosen = server;
            break;
        }
    if (!chosen && !saved_source_id.empty())
        for (const Json* server : available)
            if (text_of(*server, "server_id") == saved_source_id) {
                chosen = server;
                break;
            }
    // With two or more candidates and no match none is picked; the registry's own server_id, then
    // its server_name, is used instead.
    if (!chosen && available.size() == 1)
        chosen = available.front();
    std::string source = chosen ? text_of(*chosen, "server_id") : std::string();
    if (source.empty())
        source = text_of(registry, "server_id");
    if (source.empty())
        source = text_of(registry, "server_name");
    return source;
}

Json commit_settlement_to_authority(const Json& settlement, const AuthorityCommitContext& context,
                                    const AuthorityCommitRoads& roads, const common::Clock& clock)
{
    std::string lan_error;
    try {
        Json answer = roads.lan_commit();
        // Thrown inside the try, so an unusable answer leads to the remote road just as a failed
        // connection does.
        if (!answer.is_object())
            throw UserError("A torony válasza nem értelmezhető.");
        std::string server_id = text_of(answer, "server_id");
        if (server_id.empty())
            server_id = context.saved_source_id.empty() ? std::string("local") : context.saved_source_id;
        answer["server_id"] = server_id;
        return answer;
    } catch (const std::exception& error) {
        // Kept for the message raised when no source can be determined.
        lan_error = error.what();
    }

    const std::string source =
        choose_authority_source(roads.registry(), context.event_id, context.saved_source_id);
    if (source.empty())
        throw UserError(
            "Nem állapítható meg, melyik toronyszerverhez tartozik a verseny. Helyi kapcsolati hiba: " +
            lan_error);
    // The callback is optional and runs before queueing, so the caller learns the source even if a
    // later step throws.
    if (roads.source_chosen)
        roads.source_chosen(source);
    const Json payload = {{"settlement", settlement}};
    const std::string request_id =
        remote_command_request_id(source, context.event_id, SETTLEMENT_COMMIT_KIND, payload);
    Json command = roads.queue(source, context.event_id, SETTLEMENT_COMMIT_KIND, payload, request_id);
    std::string command_id = text_of(command, "command_id");
    if (command_id.empty())
        command_id = text_of(command, "id");
    // A monotonic clock keeps the wait unaffected by changes to the system time.
    const auto queued = clock.monotonic();
    const auto waited = [&] { return std::chrono::duration<double>(clock.monotonic() - queued).count(); };
    // A command that is already settled returns without sleeping. The limit is tested before each
    // sleep, so the wait can overrun it by one poll.
    while (text_of(command, "status") == "pending" && waited() < COMMIT_WAIT_SECONDS) {
        roads.sleep(COMMIT_POLL_SECONDS);
        command = roads.status(command_id);
    }
    const std::string status = text_of(command, "status");
    // Nothing here withdraws the command, so running out of time does not mean it was refused.
    if (status == "pending")
        throw UserError(context.pending_text);
    const Json result = command.is_object() && command.contains("result") && command["result"].is_object()
                            ? command["result"]
                            : Json::object();
    // Any other status, even an empty one, is a failure. The result's own error text takes
    // precedence; otherwise conflicts on items 4 and 9 are reported as "4, 9".
    if (status != "applied") {
        if (const std::string error = text_of(result, "error"); !error.empty())
            throw UserError(error);
        std::string items;
        if (result.contains("conflicts") && result["conflicts"].is_array())
            for (const auto& conflict : result["conflicts"])
                if (const std::string item = text_of(conflict, "item_id"); !item.empty())
                    items += (items.empty() ? "" : ", ") + item;
        throw UserError("A torony tételütközést jelzett: " + items);
    }
    Json answer = result;
    // Set after copying, so these two values replace any the result carried.
    answer["committed"] = true;
    answer["server_id"] = source;
    return answer;
}

} // namespace vyx::payments
