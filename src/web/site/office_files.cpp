/*
 * Lists the replicated Excel files for office staff and serves their bytes. Listing and download
 * both pass a row through office_file_key_parts, so one rule decides what counts as an office
 * file. The list takes its details from the row's metadata, while the download reads the stored
 * content. The page route answers a visitor without access with a redirect; the two API routes
 * call require_office_account before they read any replica.
 */
#include "web/site/office_files.h"

#include <filesystem>
#include <map>
#include <set>

#include "common/json.h"
#include "common/text.h"
#include "http/static_files.h"
#include "web/accounts/http_forms.h"
#include "web/accounts/user_accounts.h"
#include "web/platform/record_store.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

namespace http = vyx::http;

namespace
{

constexpr const char* XLSX_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
constexpr const char* NOT_FOUND = "Az Excel-fájl nem található.";

// The keys are also the permitted areas: office_file_key_parts refuses any other, so the at() in
// list_files always finds its label. A new area needs a LIKE pattern in that query as well.
const std::map<std::string, std::string>& office_file_labels()
{
    static const std::map<std::string, std::string> labels = {
        {"protocols", "Jegyzőkönyvek"}, {"results", "Eredmények"}, {"payments", "Fizetések"}};
    return labels;
}

std::int64_t metadata_size(const std::string& payload)
{
    // With exceptions turned off, broken JSON gives a discarded value, which is not an object and
    // so ends as size 0.
    const auto document = nlohmann::json::parse(payload, nullptr, false);
    if (!document.is_object() || !document.contains("size"))
        return 0;
    const auto& size = document["size"];
    if (size.is_number_integer())
        return size.get<std::int64_t>();
    // Only floating values get here, as the integer test above takes signed and unsigned ones; the
    // cast drops the fraction, so 12.9 becomes 12.
    if (size.is_number())
        return static_cast<std::int64_t>(size.get<double>());
    if (size.is_string()) {
        const auto text = common::trim(size.get<std::string>());
        try {
            std::size_t used = 0;
            const auto value = std::stoll(text, &used);
            // The whole text must be a number: "2048 KB" stops after 4 of 7 characters and gives
            // 0. Empty or out-of-range text makes stoll throw and also ends as 0.
            return used == text.size() ? value : 0;
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

std::string iso_or_empty(const std::optional<common::UtcTime>& time)
{
    return time ? common::utc_iso(*time) : std::string{};
}

nlohmann::ordered_json list_files(Session& session)
{
    // Newest replica first matters: the loop below keeps the first row it meets for a key. The
    // LIKE patterns only narrow the rows, and since % also matches slashes, files in sub-folders
    // are included.
    const auto rows = session.query(
        "SELECT id, event_id, entity_type, entity_key, payload_json, content_sha256, source_updated_at, "
        "replicated_at FROM local_first_replicas WHERE entity_type = :p0 AND (entity_key LIKE :p1 OR "
        "entity_key LIKE :p2 OR entity_key LIKE :p3) ORDER BY replicated_at DESC, id DESC",
        {Value{std::string("event_file")}, Value{std::string("protocols/%.xlsx")},
         Value{std::string("results/%.xlsx")}, Value{std::string("payments/%.xlsx")}},
        {ColumnKind::integer, ColumnKind::text, ColumnKind::text, ColumnKind::text, ColumnKind::text,
         ColumnKind::text, ColumnKind::text, ColumnKind::timestamp});
    // Loaded once up front, so naming the event of a row is a map lookup and not a query per file.
    std::map<std::string, Record> events;
    for (auto& event : select(session, "events"))
        events.emplace(event.text("id"), std::move(event));

    std::set<std::pair<std::string, std::string>> taken;
    auto files = nlohmann::ordered_json::array();
    for (const auto& row : rows) {
        const auto id = std::get<std::int64_t>(row[0]);
        const auto& event_id = std::get<std::string>(row[1]);
        const auto& key = std::get<std::string>(row[3]);
        const auto parts = office_file_key_parts(std::get<std::string>(row[2]), key);
        // The key is reserved only after the row has passed the check, so a refused row cannot
        // hide a good one. If the same event and key were replicated at 09:00 and 10:00, the 10:00
        // row is listed and the other skipped.
        if (!parts || !taken.emplace(event_id, key).second)
            continue;
        const auto event = events.find(event_id);
        const auto* replicated = std::get_if<common::UtcTime>(&row[7]);
        // The source's own time is passed on as stored; the replication time stands in only when
        // it is empty. With neither, the field stays empty.
        auto updated = std::get<std::string>(row[6]);
        if (updated.empty() && replicated)
            updated = common::utc_iso(*replicated);
        nlohmann::ordered_json entry;
        entry["id"] = id;
        entry["event_id"] = event_id;
        // A replica whose event row is gone is still listed, under a name made from its event id
        // and with an empty start time.
        entry["event_name"] = event != events.end() ? event->second.text("name") : "Verseny " + event_id;
        entry["event_starts_at"] =
            event != events.end() ? iso_or_empty(event->second.optional_time("starts_at")) : std::string{};
        entry["category"] = parts->first;
        entry["category_label"] = office_file_labels().at(parts->first);
        entry["filename"] = parts->second;
        entry["size"] = metadata_size(std::get<std::string>(row[4]));
        entry["sha256"] = std::get<std::string>(row[5]);
        entry["updated_at"] = updated;
        entry["download_url"] = "/api/app/office-files/" + std::to_string(id) + "/download";
        files.push_back(std::move(entry));
    }
    return files;
}

// The id comes from the URL and may name any replica row, so the type and key are checked again
// here. Duplicates are not weighed: an older copy that the list skips is still served by its own
// id.
http::Response download(Session& session, const std::string& file_id)
{
    std::int64_t id = 0;
    try {
        std::size_t used = 0;
        id = std::stoll(file_id, &used);
        // stoll stops at the first character that is not a digit, so "12abc" would pass as 12 with
        // 2 of 5 characters used. Throwing here joins the path of empty and overflowing ids, and
        // all of them answer 422.
        if (used != file_id.size())
            throw std::invalid_argument("id");
    } catch (const std::exception&) {
        throw HttpError(422, nlohmann::json::array({{{"type", "int_parsing"},
                                                     {"loc", nlohmann::json::array({"path", "file_id"})},
                                                     {"msg", "Egész számot kell megadni."},
                                                     {"input", file_id}}}));
    }
    const auto row = find(session, "local_first_replicas", Value{id});
    if (!row)
        throw HttpError(404, NOT_FOUND);
    const auto parts = office_file_key_parts(row->text("entity_type"), row->text("entity_key"));
    const auto content = row->optional_bytes("content");
    // A row of another kind or without content gives the same 404 as an unknown id, so the answer
    // does not tell which ids exist.
    if (!parts || !content)
        throw HttpError(404, NOT_FOUND);
    http::Response response(200, std::string(content->begin(), content->end()), XLSX_TYPE);
    // The plain filename is the ASCII fallback; clients that know filename* take the exact name,
    // accents included, from the percent-encoded form.
    response.headers().set("Content-Disposition",
                           "attachment; filename=\"" + ascii_download_name(parts->second) +
                               "\"; filename*=UTF-8''" + http::percent_encode(parts->second));
    response.headers().set("X-Content-Type-Options", "nosniff");
    response.headers().set("Cache-Control", "private, no-store");
    return response;
}

} // namespace

std::optional<std::pair<std::string, std::string>> office_file_key_parts(const std::string& entity_type,
                                                                         const std::string& entity_key)
{
    if (entity_type != "event_file")
        return std::nullopt;
    auto key = entity_key;
    // Done on a copy, so keys written with Windows separators split the same way as those with
    // slashes.
    for (auto& c : key) {
        if (c == '\\')
            c = '/';
    }
    const auto slash = key.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    // The area is matched with its exact case, unlike the extension below: "Results/a.xlsx" is
    // refused, "results/a.XLSX" is accepted.
    const auto area = key.substr(0, slash);
    if (!office_file_labels().count(area))
        return std::nullopt;
    // Folders in between are dropped: "results/day1/a.xlsx" gives ("results", "a.xlsx").
    const auto name = key.substr(key.rfind('/') + 1);
    // The length test must come first: for a shorter name size() - 5 would wrap around and substr
    // would throw.
    if (name.size() < 5 || common::ascii_lower(name.substr(name.size() - 5)) != ".xlsx")
        return std::nullopt;
    return std::make_pair(area, name);
}

std::string ascii_download_name(const std::string& filename)
{
    std::string out;
    // Works on bytes, and a run of replaced ones leaves a single underscore: the two UTF-8 bytes
    // of "ő" become one "_", so "Idő.xlsx" turns into "Id_.xlsx". No quote or control character
    // survives, so the result fits inside the quoted header value.
    for (unsigned char c : filename) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '_' || c == '-';
        if (kept)
            out.push_back(static_cast<char>(c));
        else if (out.empty() || out.back() != '_')
            out.push_back('_');
    }
    // Underscores at both ends are cut off; an input that leaves nothing else gets the fixed name.
    const auto first = out.find_first_not_of('_');
    if (first == std::string::npos)
        return "vyx-kavro.xlsx";
    out = out.substr(first, out.find_last_not_of('_') - first + 1);
    return out;
}

void register_office_files_routes(App& app)
{
    app.add(RouteGroup::accounts, "GET", "/versenyiroda-fajlok",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                const auto account = account_from_request(request, session);
                // The account is already loaded, so the session can be closed before the page file
                // is read.
                session.close();
                if (!account)
                    return redirect("/belepes");
                const auto role = account->text("role");
                if (role != "admin" && role != "operator")
                    return redirect("/fiokom");
                http::FileAnswerOptions options;
                options.cache_control = "no-store";
                auto response =
                    http::file_response(request, app.web_dir() / "static" / "office-files.html", options);
                if (!response)
                    throw std::runtime_error("A statikus fájl hiányzik: office-files.html");
                return std::move(*response);
            })
        .hidden();
    app.add(RouteGroup::accounts, "GET", "/api/app/office-files",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                // Called for its check alone; it has to stay ahead of list_files.
                require_office_account(request, session);
                nlohmann::ordered_json answer;
                answer["files"] = list_files(session);
                session.close();
                return http::json_text_response(common::dumps(answer));
            })
        .hidden();
    app.add(RouteGroup::accounts, "GET", "/api/app/office-files/{file_id}/download",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                require_office_account(request, session);
                auto response = download(session, request.param("file_id"));
                session.close();
                return response;
            })
        .hidden();
}

} // namespace vyx::web
