#include "web/replication/rendezvous.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/json.h"
#include "common/text.h"
#include "http/request.h"
#include "http/response.h"
#include "web/accounts/admin_access.h"
#include "web/platform/record_store.h"
#include "web/replication/local_first.h"
#include "web/platform/request_model.h"
#include "web/platform/settings_store.h"
#include "web/platform/web_app.h"

namespace vyx::web::replication
{

namespace http = vyx::http;

namespace
{

constexpr const char* RENDEZVOUS_KEY = "kavro_server_rendezvous";
constexpr const char* BAD_ADDRESS = "A központi szerver LAN-címe hibás.";
constexpr const char* WRONG_FORM = "Csak privát IPv4-es http://...:8765 szervercím adható meg.";
constexpr const char* NO_ADDRESS = "Legalább egy LAN-szervercím szükséges.";
constexpr const char* NO_SERVER_ID = "A toronyszerver azonosítója hiányzik.";
constexpr const char* NODE_OF_OTHER = "A toronyszerver egy másik szervezőhöz tartozik.";
constexpr int VENUE_PORT = 8765;
constexpr std::size_t MAX_LAN_URLS = 16;
constexpr double NEVER_SEEN_SECONDS = 1'000'000'000.0;

// IPv4 ranges that the special-purpose registry marks as not globally reachable, without loopback and
// link-local, which name no other machine of the venue.
bool private_lan_address(std::uint32_t a)
{
    struct Range
    {
        std::uint32_t base;
        int bits;
    };
    static const Range ranges[] = {
        {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0xAC100000, 12},
        {0xC0000000, 24}, {0xC0000200, 24}, {0xC0A80000, 16}, {0xC6120000, 15},
        {0xC6336400, 24}, {0xCB007100, 24}, {0xF0000000, 4},  {0xFFFFFFFF, 32},
    };
    if ((a >> 24) == 127 || (a >> 16) == 0xA9FE)
        return false;
    for (const auto& range : ranges) {
        const std::uint32_t mask = range.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - range.bits);
        if ((a & mask) == range.base)
            return true;
    }
    return false;
}

std::string normal_address(const std::string& raw)
{
    const auto text = common::trim(raw);
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string::npos)
        throw HttpError(400, BAD_ADDRESS);
    const auto scheme = common::ascii_lower(text.substr(0, scheme_end));
    auto rest = text.substr(scheme_end + 3);
    const auto path_start = rest.find_first_of("/?#");
    const auto authority = rest.substr(0, path_start);
    const auto path = path_start == std::string::npos ? std::string() : rest.substr(path_start);
    if (authority.find('@') != std::string::npos)
        throw HttpError(400, WRONG_FORM);
    std::string host = authority;
    std::string port_text;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos)
            throw HttpError(400, BAD_ADDRESS);
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                throw HttpError(400, BAD_ADDRESS);
            port_text = authority.substr(close + 2);
        }
        in6_addr v6{};
        if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1)
            throw HttpError(400, BAD_ADDRESS);
        throw HttpError(400, WRONG_FORM);
    }
    if (const auto colon = authority.rfind(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        port_text = authority.substr(colon + 1);
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) != 1)
        throw HttpError(400, BAD_ADDRESS);
    std::optional<int> port;
    if (!port_text.empty()) {
        if (port_text.size() > 5 || !std::all_of(port_text.begin(), port_text.end(), ::isdigit))
            throw HttpError(400, BAD_ADDRESS);
        port = std::stoi(port_text);
        if (*port < 1 || *port > 65535)
            throw HttpError(400, BAD_ADDRESS);
    }
    if (scheme != "http" || port != VENUE_PORT || !(path.empty() || path == "/") ||
        !private_lan_address(ntohl(v4.s_addr)))
        throw HttpError(400, WRONG_FORM);
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &v4, dotted, sizeof dotted);
    return std::string("http://") + dotted + ":" + std::to_string(VENUE_PORT);
}

// The stored addresses that still pass the rules.
std::vector<std::string> stored_addresses(const Json& list)
{
    std::vector<std::string> out;
    if (!list.is_array())
        return out;
    for (const auto& item : list) {
        if (!item.is_string())
            continue;
        try {
            const auto address = normal_address(item.get<std::string>());
            if (std::find(out.begin(), out.end(), address) == out.end())
                out.push_back(address);
        } catch (const HttpError&) {
        }
    }
    return out;
}

double age_of(const std::optional<common::UtcTime>& seen, common::UtcTime now)
{
    if (!seen)
        return NEVER_SEEN_SECONDS;
    return std::chrono::duration<double>(now - *seen).count();
}

double rounded3(double value)
{
    return std::round(value * 1000.0) / 1000.0;
}

struct RendezvousIn
{
    std::string server_id;
    std::string server_name;
    std::string display_name;
    std::vector<std::string> lan_urls;
    std::string app_version;
};

[[noreturn]] void refuse(const char* type, Json loc, const std::string& message, const Json& input)
{
    throw RequestValidationError(
        Json::array({Json{{"type", type}, {"loc", std::move(loc)}, {"msg", message}, {"input", input}}}));
}

std::string text_of(const Json& body, const char* name, std::size_t limit)
{
    const auto found = body.find(name);
    if (found == body.end() || found->is_null())
        return {};
    if (!found->is_string())
        refuse("string_type", Json::array({"body", name}), "Szöveget kell megadni.", *found);
    if (utf8_length(found->get<std::string>()) > limit)
        refuse("string_too_long", Json::array({"body", name}),
               fmt::format("Legfeljebb {} karakter lehet.", limit), *found);
    return found->get<std::string>();
}

RendezvousIn parse_rendezvous(const std::string& text)
{
    auto body = Json::parse(text, nullptr, false);
    if (body.is_discarded())
        refuse("json_invalid", Json::array({"body"}), JSON_UNREADABLE_TEXT, nullptr);
    if (!body.is_object())
        refuse("model_attributes_type", Json::array({"body"}),
               "A kérés törzsének JSON objektumnak kell lennie.", body);
    RendezvousIn in;
    in.server_id = text_of(body, "server_id", 120);
    in.server_name = text_of(body, "server_name", 120);
    in.display_name = text_of(body, "display_name", 180);
    in.app_version = text_of(body, "app_version", 80);
    const auto urls = body.find("lan_urls");
    const Json urls_loc = Json::array({"body", "lan_urls"});
    if (urls == body.end() || urls->is_null())
        refuse("missing", urls_loc, "Kötelező mező.", nullptr);
    if (!urls->is_array())
        refuse("list_type", urls_loc, "Listát kell megadni.", *urls);
    if (urls->empty() || urls->size() > MAX_LAN_URLS)
        refuse(urls->empty() ? "too_short" : "too_long", urls_loc,
               urls->empty()
                   ? "Legalább 1 elemet kell megadni (most 0 van)."
                   : fmt::format("Legfeljebb {} elem adható meg (most {} van).", MAX_LAN_URLS, urls->size()),
               *urls);
    for (std::size_t i = 0; i < urls->size(); ++i) {
        if (!(*urls)[i].is_string())
            refuse("string_type", Json::array({"body", "lan_urls", i}), "Szöveget kell megadni.", (*urls)[i]);
        in.lan_urls.push_back((*urls)[i].get<std::string>());
    }
    return in;
}

Json register_server(Session& session, const SyncIdentity& identity, const RendezvousIn& in)
{
    const auto now = session.clock().now_utc();
    std::string id = common::trim(in.server_id);
    if (id.empty()) {
        if (identity.source == "organiser" && !identity.machine_code.empty())
            id = venue_server_id(identity.machine_code);
        else
            id = common::trim(in.server_name);
    }
    if (id.empty())
        throw HttpError(400, NO_SERVER_ID);
    require_local_first_source_access(session, id, identity, true);
    const auto urls = normalized_rendezvous_urls(in.lan_urls);
    auto node = *find(session, "kavro_server_nodes", Value{id});
    const bool organiser = identity.source == "organiser";
    const auto owner = node.optional_text("owner_license_id").value_or("");
    if (organiser && !owner.empty() && owner != identity.license_id)
        throw HttpError(403, NODE_OF_OTHER);
    std::string display = common::trim(in.display_name);
    if (display.empty())
        display = common::trim(in.server_name);
    if (display.empty())
        display = node.text("display_name");
    if (display.empty())
        display = "VYX szerver " + id.substr(0, 8);
    Record change("kavro_server_nodes");
    change.set("id", id)
        .set("display_name", display)
        .set_json("lan_urls_json", Json(urls))
        .set("app_version", common::trim(in.app_version))
        .set("status", "online")
        .set("last_seen_at", Value{now});
    if (organiser && owner.empty())
        change.set("owner_license_id", identity.license_id);
    update(session, change);
    const Json record{{"server_id", id},
                      {"server_name", id},
                      {"display_name", display},
                      {"lan_urls", urls},
                      {"app_version", common::trim(in.app_version)},
                      {"updated_at", common::utc_iso(now)}};
    set_setting_text(session, RENDEZVOUS_KEY, common::dumps(record));
    session.commit();
    Json answer{{"ok", true}, {"available", true}};
    answer.update(record);
    answer["expires_in"] = static_cast<int>(RENDEZVOUS_FRESH_SECONDS);
    return answer;
}

// The list answer: which listed servers are available, and the only available one's addresses.
Json server_list(const std::vector<Json>& servers, const std::vector<std::vector<std::string>>& addresses)
{
    std::vector<std::size_t> available;
    for (std::size_t i = 0; i < servers.size(); ++i)
        if (servers[i]["available"].get<bool>())
            available.push_back(i);
    Json answer{{"available", !available.empty()}, {"servers", servers}};
    answer["server_id"] = "";
    answer["server_name"] = "";
    answer["lan_urls"] = Json::array();
    if (available.size() == 1) {
        answer["server_id"] = servers[available[0]].value("server_id", std::string());
        answer["server_name"] = servers[available[0]].value("server_name", std::string());
        answer["lan_urls"] = addresses[available[0]];
    }
    answer["selection_required"] = available.size() > 1;
    return answer;
}

Json registered_servers(Session& session, const SyncIdentity& identity)
{
    const auto now = session.clock().now_utc();
    std::vector<Filter> filters;
    if (identity.source == "organiser")
        filters.push_back({"owner_license_id", Value{identity.license_id}});
    std::vector<Json> servers;
    std::vector<std::vector<std::string>> addresses;
    for (const auto& node : select(session, "kavro_server_nodes", filters, {{"display_name"}, {"id"}})) {
        auto info = server_node_payload(node, true, now);
        Json events = Json::array();
        for (const auto& event : select(session, "events", {{"server_id", node.value("id")}}, {{"id"}}))
            events.push_back(event.text("id"));
        info["event_ids"] = std::move(events);
        addresses.push_back(info["lan_urls"].get<std::vector<std::string>>());
        servers.push_back(std::move(info));
    }
    return server_list(servers, addresses);
}

// No credentials: each server only as available or not; the only available one's addresses on top.
// The venue servers' ids, names and versions stay with their organisers.
Json public_lookup(Session& session)
{
    const auto now = session.clock().now_utc();
    const auto nodes = select(session, "kavro_server_nodes", {}, {{"last_seen_at", true}, {"id"}});
    if (nodes.empty()) {
        const auto stored = Json::parse(setting_text(session, RENDEZVOUS_KEY, ""), nullptr, false);
        try {
            if (!stored.is_object())
                throw std::runtime_error("no registration");
            const auto updated = common::parse_iso(stored.value("updated_at", std::string()));
            if (!updated)
                throw std::runtime_error("no time");
            const auto urls = stored_addresses(stored.value("lan_urls", Json::array()));
            const double age = age_of(updated, now);
            const bool fresh = age <= RENDEZVOUS_FRESH_SECONDS && !urls.empty();
            return Json{{"available", fresh},
                        {"lan_urls", fresh ? Json(urls) : Json::array()},
                        {"updated_at", stored.value("updated_at", std::string())},
                        {"age_seconds", rounded3(age)},
                        {"selection_required", false}};
        } catch (const std::exception&) {
            return Json{{"available", false}, {"lan_urls", Json::array()}};
        }
    }
    std::vector<Json> servers;
    std::vector<std::vector<std::string>> addresses;
    for (const auto& node : nodes) {
        auto info = server_node_payload(node, true, now);
        addresses.push_back(info["lan_urls"].get<std::vector<std::string>>());
        servers.push_back(Json{{"available", info["available"]},
                               {"lan_urls", Json::array()},
                               {"updated_at", info["updated_at"]},
                               {"age_seconds", info["age_seconds"]}});
    }
    auto answer = server_list(servers, addresses);
    answer.erase("server_id");
    answer.erase("server_name");
    return answer;
}

} // namespace

std::vector<std::string> normalized_rendezvous_urls(const std::vector<std::string>& values)
{
    std::vector<std::string> out;
    for (const auto& value : values) {
        const auto address = normal_address(value);
        if (std::find(out.begin(), out.end(), address) == out.end())
            out.push_back(address);
    }
    if (out.empty())
        throw HttpError(400, NO_ADDRESS);
    return out;
}

Json server_node_payload(const Record& node, bool include_lan, common::UtcTime now)
{
    const auto seen = node.optional_time("last_seen_at");
    const double age = age_of(seen, now);
    const bool available = age <= RENDEZVOUS_FRESH_SECONDS;
    Json urls = Json::array();
    if (available && include_lan)
        urls = stored_addresses(Json::parse(node.text("lan_urls_json"), nullptr, false));
    return Json{{"available", available},
                {"server_id", node.text("id")},
                {"server_name", node.text("id")},
                {"display_name", node.text("display_name")},
                {"lan_urls", urls},
                {"app_version", node.text("app_version")},
                {"updated_at", seen ? common::utc_iso(*seen) : std::string()},
                {"age_seconds", rounded3(age)}};
}

void register_rendezvous_routes(App& app)
{
    app.put("/api/admin/sync/server-rendezvous",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                const auto identity = sync_access(app, request, session);
                return http::json_response(
                    register_server(session, identity, parse_rendezvous(request.body_text())));
            })
        .summary("Update Server Rendezvous");

    app.get("/api/admin/servers",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                const auto identity = sync_access(app, request, session);
                return http::json_response(registered_servers(session, identity));
            })
        .summary("Registered Servers");

    app.get("/api/public/server-rendezvous",
            [&app](const http::Request&) {
                auto session = app.database().request_session();
                auto response = http::json_response(public_lookup(session));
                response.header("Cache-Control", "no-store");
                return response;
            })
        .summary("Public Server Rendezvous");
}

} // namespace vyx::web::replication
