/*
 * Counts views of the public pages and turns the stored rows into an administrator's traffic
 * report. A visit passes the robot, browser and address checks, is reduced to a keyed visitor
 * hash, path, device class and referring host, and is committed as one web_visits row. The report
 * reads those rows back for a range of days and tallies them in memory per day, page, device and
 * referrer. Both halves rely on an empty stored referrer meaning a direct or internal visit, which
 * gets its display label only in the report.
 */
#include "web/site/visits.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_set>
#include <vector>

#include "common/crypto.h"
#include "common/json.h"
#include "common/text.h"
#include "web/accounts/admin_access.h"
#include "web/platform/record_store.h"
#include "web/platform/value.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

namespace http = vyx::http;

namespace
{

constexpr std::size_t MAX_USER_AGENT = 1000;
constexpr std::size_t MAX_REFERRER_HOST = 240;
constexpr std::int64_t MAX_DAYS = 400;
constexpr std::size_t TOP_ENTRIES = 10;
constexpr const char* DIRECT_REFERRER = "Közvetlen / belső";

// Only the text is folded to lower case, so the needles must be written in lower case to match.
bool contains_any(std::string_view text, const std::vector<std::string_view>& needles)
{
    const auto lower = common::ascii_lower(std::string(text));
    return std::any_of(needles.begin(), needles.end(),
                       [&lower](std::string_view needle) { return lower.find(needle) != std::string::npos; });
}

// Takes the part before the first comma: "a, b" gives "a". Without a comma find returns npos and
// substr keeps the whole value. A missing header gives an empty string, and record_public_visit
// then falls back to the peer address.
std::string first_forwarded(const http::Request& request)
{
    const auto header = request.header("x-forwarded-for");
    if (!header)
        return {};
    return std::string(common::trim(header->substr(0, header->find(','))));
}

nlohmann::ordered_json top_list(const std::map<std::string, std::int64_t>& counts)
{
    std::vector<std::pair<std::string, std::int64_t>> rows(counts.begin(), counts.end());
    // The map is ordered by name, so a stable sort by views keeps ties alphabetical.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // Cut only after sorting, so the entries dropped are those with the fewest views.
    if (rows.size() > TOP_ENTRIES)
        rows.resize(TOP_ENTRIES);
    auto out = nlohmann::ordered_json::array();
    for (const auto& [name, views] : rows)
        out.push_back({{"name", name}, {"views", views}});
    return out;
}

} // namespace

// Plain substring search: any agent with "bot" somewhere in it counts as a robot, whatever the
// letter case.
bool is_robot_user_agent(std::string_view user_agent)
{
    return contains_any(user_agent, {"bot", "crawler", "spider", "slurp", "bingpreview", "headless",
                                     "lighthouse", "uptime", "monitor", "curl/", "wget/", "python-requests"});
}

bool is_mobile_user_agent(std::string_view user_agent)
{
    return contains_any(user_agent, {"android", "iphone", "ipad", "ipod", "mobile", "windows phone"});
}

std::string referrer_host(std::string_view referer)
{
    const auto scheme = referer.find("://");
    if (scheme == std::string_view::npos || scheme == 0)
        return {};
    auto rest = referer.substr(scheme + 3);
    // The path, query and fragment go first, so an '@' or ':' inside them cannot be taken for user
    // data or a port. What follows the scheme as "user@Host:80/p" shrinks to "user@Host:80", then
    // "Host:80", and ends as "host".
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    std::string host;
    // A bracketed IPv6 host contains colons itself, so it is read up to the closing bracket
    // instead of the first colon. Without that bracket the address counts as unreadable.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            return {};
        host = std::string(rest.substr(1, close - 1));
    } else {
        host = std::string(rest.substr(0, rest.find(':')));
    }
    host = common::ascii_lower(host);
    if (host.size() > MAX_REFERRER_HOST)
        host.resize(MAX_REFERRER_HOST);
    return host;
}

std::set<std::string> own_host_names(const Settings& settings)
{
    auto host = referrer_host(settings.public_base_url);
    if (host.empty())
        return {};
    for (const char* sub : {"www.", "admin."}) {
        if (host.rfind(sub, 0) == 0)
            host = host.substr(std::string_view(sub).size());
    }
    return {host, "www." + host, "admin." + host};
}

// All the checks come before the session is opened, so a visit that is not counted never touches
// the database.
void record_public_visit(Database& database, const Settings& settings, const http::Request& request)
{
    auto user_agent = request.header("User-Agent").value_or("");
    if (user_agent.size() > MAX_USER_AGENT)
        user_agent.resize(MAX_USER_AGENT);
    if (user_agent.empty() || is_robot_user_agent(user_agent))
        return;
    auto address = first_forwarded(request);
    if (address.empty())
        address = request.peer_address();
    if (address.empty())
        return;
    // A visit arriving from one of the site's own hosts is stored with an empty referrer, just
    // like one without a Referer header.
    auto host = referrer_host(request.header("Referer").value_or(""));
    if (own_host_names(settings).count(host))
        host.clear();

    auto session = database.session();
    Record visit("web_visits");
    // The key is the admin token, so changing the token gives returning visitors new hashes and
    // they count as new. The agent enters in its shortened form, and two browsers behind one
    // address are two visitors.
    visit.set("visitor_hash", common::hmac_sha256_hex(settings.admin_token, address + "|" + user_agent));
    visit.set("path", request.path());
    visit.set("device", is_mobile_user_agent(user_agent) ? "mobile" : "desktop");
    visit.set("referrer_host", host);
    insert(session, std::move(visit));
    session.commit();
}

nlohmann::ordered_json traffic_statistics(Session& session, std::int64_t days)
{
    using namespace std::chrono;
    days = std::clamp<std::int64_t>(days, 1, MAX_DAYS);
    const auto now = session.clock().now_utc();
    const auto today = floor<std::chrono::days>(now);
    // Today is one of the days: with days = 7 the range starts at 00:00 UTC six days ago, and with
    // days = 1 at 00:00 UTC today.
    const sys_days start_day = today - std::chrono::days(days - 1);
    const common::UtcTime start = start_day;

    // The column kinds must stay in the order of the SELECT list, because the loop below reads
    // each value by position and std::get throws on another type.
    const auto rows = session.query(
        "SELECT visitor_hash, path, device, referrer_host, viewed_at FROM web_visits "
        "WHERE viewed_at >= :p0 AND viewed_at <= :p1 ORDER BY viewed_at, id",
        {Value{start}, Value{now}},
        {ColumnKind::text, ColumnKind::text, ColumnKind::text, ColumnKind::text, ColumnKind::timestamp});

    struct Day
    {
        std::int64_t views = 0;
        std::unordered_set<std::string> visitors;
    };
    std::map<std::string, Day> daily;
    std::unordered_set<std::string> visitors;
    std::map<std::string, std::int64_t> pages, devices, referrers;
    for (const auto& row : rows) {
        const auto& hash = std::get<std::string>(row[0]);
        // A visitor who comes on two days counts once in each day but only once in the overall
        // set, so the daily visitor numbers can add up to more than the total.
        auto& day = daily[common::budapest_date(std::get<common::UtcTime>(row[4]))];
        ++day.views;
        day.visitors.insert(hash);
        visitors.insert(hash);
        ++pages[std::get<std::string>(row[1])];
        ++devices[std::get<std::string>(row[2])];
        const auto& referrer = std::get<std::string>(row[3]);
        ++referrers[referrer.empty() ? std::string(DIRECT_REFERRER) : referrer];
    }

    auto daily_rows = nlohmann::ordered_json::array();
    const auto first = parse_date(common::budapest_date(start));
    const auto last = parse_date(common::budapest_date(now));
    // Walks the calendar instead of the map, so a day without views still gets a row with zeros.
    for (sys_days date = *first; date <= sys_days(*last); date += std::chrono::days(1)) {
        const auto text = format_date(year_month_day(date));
        const auto found = daily.find(text);
        nlohmann::ordered_json entry;
        entry["date"] = text;
        entry["views"] = found == daily.end() ? 0 : found->second.views;
        entry["visitors"] =
            found == daily.end() ? 0 : static_cast<std::int64_t>(found->second.visitors.size());
        daily_rows.push_back(std::move(entry));
    }

    nlohmann::ordered_json answer;
    answer["days"] = days;
    answer["views"] = static_cast<std::int64_t>(rows.size());
    answer["visitors"] = static_cast<std::int64_t>(visitors.size());
    answer["daily"] = std::move(daily_rows);
    answer["pages"] = top_list(pages);
    answer["devices"] = top_list(devices);
    answer["referrers"] = top_list(referrers);
    answer["updated_at"] = common::utc_iso(now);
    return answer;
}

void register_traffic_routes(App& app)
{
    app.get("/api/admin/traffic",
            [&app](const http::Request& request) {
                // Runs before the parameter is read and before a session is opened.
                require_admin(app, request);
                std::int64_t days = 30;
                if (const auto text = request.query_param("days")) {
                    const auto trimmed = std::string(common::trim(*text));
                    try {
                        std::size_t used = 0;
                        days = std::stoll(trimmed, &used);
                        // stoll stops at the first character that is not a digit: "30x" gives 30
                        // with used = 2 of 3. The throw lands in the catch below, so such text,
                        // empty text and a number too large for the type all answer 422. A
                        // readable number out of range, such as 0 or 1000, is clamped to 1 or 400
                        // by traffic_statistics.
                        if (used != trimmed.size())
                            throw std::invalid_argument("days");
                    } catch (const std::exception&) {
                        throw HttpError(
                            422, nlohmann::json::array({{{"type", "int_parsing"},
                                                         {"loc", nlohmann::json::array({"query", "days"})},
                                                         {"msg", "Egész számot kell megadni."},
                                                         {"input", *text}}}));
                    }
                }
                auto session = app.database().request_session();
                auto answer = traffic_statistics(session, days);
                session.close();
                return http::json_text_response(common::dumps(answer));
            })
        .summary("Admin Traffic");
}

} // namespace vyx::web
