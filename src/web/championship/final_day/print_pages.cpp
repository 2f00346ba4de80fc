/*
 * Builds two printable Hungarian HTML pages for a championship, the results list and the protocol
 * of one tie-break session, and registers the GET routes that serve them. Both handlers open a
 * database session, load the championship through the same access check, build a table as a string
 * and hand it to print_document, which adds the style, the print button and the signature lines.
 * Text from records is escaped while the table is being built, because the finished body is
 * inserted unchanged. Ranks, totals and times that have no value print as a dash.
 */
#include <charconv>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/text.h"
#include "http/response.h"
#include "web/accounts/admin_access.h"
#include "web/championship/final_day/championship_routes.h"
#include "web/platform/web_app.h"

namespace vyx::web::championship
{
namespace http = vyx::http;

namespace
{

std::string esc(const std::string& text)
{
    return common::html_escape(text);
}

// The shortest text that reads back to the same value, ".0" after a whole number.
std::string real_text(double value)
{
    // The shortest form of a double needs at most 24 characters, so 64 leaves ample room.
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // A text with a point or an exponent stays as it is, and so do inf and nan, which the n in the
    // set catches. The value 4.0 leaves to_chars as 4 and becomes 4.0, while 12.5 is not touched.
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

// At most six significant digits, without a trailing point or zeros (4, 12.25).
std::string general_text(double value)
{
    char buffer[64];
    // From a million up this turns to exponent form: 1234567 prints as 1.23457e+06.
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// The integer test comes first because is_number also accepts integers: 4 prints as 4, but a
// floating 4 prints as 4.0. Strings are escaped here, so callers put the result straight into the
// markup and must not escape it again. Null, booleans, empty strings, arrays and objects end at
// the dash.
std::string number_or_dash(const Json& value)
{
    if (value.is_number_integer())
        return std::to_string(value.get<std::int64_t>());
    if (value.is_number())
        return real_text(value.get<double>());
    if (value.is_string() && !value.get<std::string>().empty())
        return esc(value.get<std::string>());
    return "–";
}

// The class names here are the ones the functions below write into their markup, so a rename has
// to be made in both places. The print rule hides the toolbar, which keeps the button off the
// paper.
const char* const PRINT_STYLE = R"(@page { size: A4 landscape; margin: 10mm; }
* { box-sizing: border-box; }
body { font: 12px Arial, sans-serif; color: #142333; margin: 0; }
h1 { font-size: 22px; margin: 0 0 4px; }
.meta { color: #42566b; margin-bottom: 12px; }
table { width: 100%; border-collapse: collapse; }
th, td { border: 1px solid #72869a; padding: 5px; text-align: center; }
th { color: #fff; background: #176b87; }
td.identity { text-align: left; }
tbody tr:nth-child(even) td { background: #f2f7f9; }
.muted { font-size: 10px; color: #6b7c8c; }
.toolbar { text-align: right; margin-bottom: 12px; }
@media print { .toolbar { display: none; } }
.signatures { display: flex; gap: 50px; margin-top: 28px; }
.signature { min-width: 220px; border-top: 1px solid #444; text-align: center; }
)";

// Title, heading and meta are plain text and are escaped here; passing them already escaped would
// show the entities to the reader. The body is markup and goes in unchanged, so its builder must
// have escaped the values inside it.
std::string print_document(const std::string& title, const std::string& heading, const std::string& meta,
                           const std::string& body)
{
    std::string out = "<!DOCTYPE html>\n<html lang=\"hu\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
                      esc(title) + "</title>\n<style>\n" + PRINT_STYLE + "</style>\n</head>\n<body>\n";
    // The button's handler is a script element: the page policy allows no inline handler attributes.
    out +=
        "<div class=\"toolbar\"><button type=\"button\" id=\"print\">Nyomtatás / PDF mentés</button></div>\n"
        "<script>document.getElementById(\"print\").addEventListener(\"click\", () => window.print());"
        "</script>\n";
    out += "<h1>" + esc(heading) + "</h1>\n<div class=\"meta\">" + esc(meta) + "</div>\n";
    out += body;
    out += "<div class=\"signatures\"><div class=\"signature\">Versenybíróság</div>"
           "<div class=\"signature\">Jegyzőkönyvvezető</div></div>\n</body>\n</html>\n";
    return out;
}

// A status outside the five known ones is returned as stored. The result is plain text, and
// results_page passes it on as part of meta, where it gets escaped.
std::string state_text(const std::string& status)
{
    if (status == "draft")
        return "Piszkozat";
    if (status == "live")
        return "Élő állás";
    if (status == "provisional")
        return "Ideiglenes eredmény";
    if (status == "official")
        return "Hivatalos végeredmény";
    if (status == "archived")
        return "Archivált eredmény";
    return status;
}

// Pages of a championship that is not public open only with an administrator sign-in.
Record printable_championship(App& app, Session& session, const http::Request& request, const std::string& id)
{
    Record championship = championship_or_404(session, id);
    // The sign-in is looked up only when the championship is not public, so public pages open
    // without one.
    if (!championship.boolean("is_public") && !admin_session(app, request))
        throw HttpError(404, "A bajnokság nem nyilvános");
    return championship;
}

std::string identity_cell(const Json& row, bool with_note)
{
    std::string cell = "<td class=\"identity\"><strong>" + esc(text_or(row, "rider")) + "</strong><br>" +
                       esc(text_or(row, "horse"));
    // Eligibility defaults to true, so a row without the field gets no note.
    if (with_note && !flag(row, "eligible", true))
        cell += "<br><span class=\"muted\">nem értékelhető</span>";
    return cell + "</td>";
}

// Columns are worked out per category, so two tables on the page can show different days. The
// header loop and the cell loop both run over the same column list, which keeps the cells under
// their headings even when a row has no result for a day.
std::string results_page(App& app, Session& session, const Record& championship)
{
    const auto overrides = championship_live_result_overrides(app, session, championship);
    const Json table = standings(session, championship, &overrides);
    // The map points into table, which therefore has to stay alive and unchanged until the page is
    // built.
    std::map<std::string, const Json*> days;
    for (const Json& day : table["days"])
        days[text_or(day, "id")] = &day;
    std::string body;
    for (const Json& category : table["categories"]) {
        std::vector<std::string> columns;
        for (const Json& id : category.value("day_ids", Json::array())) {
            const auto found = days.find(value_text(id));
            // An id with no entry among the days is dropped, and so is a day that does not count.
            // That is why the lookup by id in the header loop below finds an existing entry and
            // never a null pointer.
            if (found != days.end() && flag(*found->second, "counts", true))
                columns.push_back(found->first);
        }
        body += "<h2>" + esc(text_or(category, "name")) +
                "</h2>\n<table>\n<thead><tr><th>Hely</th><th>Lovas / ló</th>";
        for (const auto& id : columns) {
            const Json& day = *days[id];
            auto label = text_or(day, "label");
            if (label.empty())
                label = text_or(day, "date");
            if (label.empty())
                label = "Forduló";
            body += "<th>" + esc(label) + "</th>";
        }
        body += "<th>Összesen</th><th>Összevetés</th></tr></thead>\n<tbody>\n";
        for (const Json& row : category["rows"]) {
            body += "<tr><td>" + number_or_dash(row.value("rank", Json(nullptr))) + "</td>" +
                    identity_cell(row, true);
            for (const auto& id : columns) {
                // The value stays null, and prints as a dash, when the row has no entry for this
                // column. If a row listed the same day twice, the later entry would win.
                Json value = nullptr;
                for (const Json& day : row.value("days", Json::array())) {
                    if (text_or(day, "id") == id)
                        value = day.value("value", Json(nullptr));
                }
                body += "<td>" + number_or_dash(value) + "</td>";
            }
            const Json total = row.value("total", Json(nullptr));
            // A tie-break id marks the row as having a jump-off even before its result is known;
            // the last column then reads "– HP / – mp" instead of a single dash.
            const bool jump_off = !row.value("tie_break_id", Json(nullptr)).is_null();
            const Json jump_faults = row.value("jump_off_faults", Json(nullptr));
            std::string total_text = "–";
            if (total.is_number()) {
                total_text = number_or_dash(total);
                // Only fault-sum scoring shows the jump-off beside the total, and only once its
                // faults are a number. A total of 4.0 with 8.0 jump-off faults prints as "4 + 8",
                // since general_text drops the trailing zero; without a jump-off the same total
                // prints as "4.0".
                if (text_or(row, "scoring") == SCORING_FAULTS_SUM && jump_off && jump_faults.is_number())
                    total_text =
                        general_text(total.get<double>()) + " + " + general_text(jump_faults.get<double>());
            }
            body += "<td><strong>" + total_text + "</strong></td><td>";
            body += jump_off ? number_or_dash(jump_faults) + " HP / " +
                                   number_or_dash(row.value("jump_off_time", Json(nullptr))) + " mp"
                             : std::string("–");
            body += "</td></tr>\n";
        }
        body += "</tbody>\n</table>\n";
    }
    const auto name = championship.text("name");
    return print_document(name + " – eredménylista", name + " – bajnoki eredménylista",
                          state_text(championship.text("status")) +
                              " · Frissítve: " + timestamp_text(championship.time("updated_at")),
                          body);
}

// The obstacle labels serve both as column headings and as keys into the faults of an entry, so
// header and cells have to be built from the same list in the same order.
std::string protocol_page(const Record& championship, const TieBreakSession& tie_break)
{
    const Json payload = tie_break_payload(tie_break, true);
    const Json course = payload.value("course", Json::object());
    std::vector<std::string> obstacles;
    if (const Json* list = member(course, "obstacles"); list && list->is_array()) {
        for (const Json& label : *list) {
            const auto text = value_text(label);
            // An empty label would give a column without a heading, so it is left out of the list.
            if (!text.empty())
                obstacles.push_back(text);
        }
    }
    std::string body = "<table>\n<thead><tr><th>#</th><th>Lovas / ló</th>";
    for (const auto& label : obstacles)
        body += "<th>" + esc(label) + "</th>";
    body += "<th>HP</th><th>Idő</th><th>Státusz</th><th>Hely</th></tr></thead>\n<tbody>\n";
    for (const Json& entry : payload.value("entries", Json::array())) {
        body += "<tr><td>" + number_or_dash(entry.value("start_order", Json(nullptr))) +
                "</td><td class=\"identity\"><strong>" + esc(text_or(entry, "rider_name")) + "</strong><br>" +
                esc(text_or(entry, "horse_name")) + "</td>";
        const Json protocol = entry.value("protocol", Json::object());
        const Json* faults = member(protocol, "faults");
        for (const auto& label : obstacles) {
            // An obstacle without a recorded value leaves an empty cell, unlike the dash of the
            // numeric columns. The same happens to a whole row when its protocol has no faults
            // member.
            const Json* value = faults ? member(*faults, label) : nullptr;
            body += "<td>" + (value ? esc(value_text(*value)) : std::string()) + "</td>";
        }
        body += "<td>" + number_or_dash(entry.value("faults", Json(nullptr))) + "</td><td>" +
                number_or_dash(entry.value("time_seconds", Json(nullptr))) + "</td><td>" +
                esc(text_or(entry, "status")) + "</td><td>" +
                number_or_dash(entry.value("rank", Json(nullptr))) + "</td></tr>\n";
    }
    body += "</tbody>\n</table>\n";
    std::vector<std::string> parts;
    if (const auto ring = text_or(course, "kavro"); !ring.empty())
        parts.push_back(ring);
    // Only the times that are present are added: a time_allowed of 45 gives "Alapidő: 45 mp", and
    // a missing time_limit adds nothing.
    for (const auto& [key, label] : {std::pair<const char*, const char*>{"time_allowed", "Alapidő: "},
                                     std::pair<const char*, const char*>{"time_limit", "Időhatár: "}}) {
        const auto text = text_or(course, key);
        if (!text.empty())
            parts.push_back(label + text + " mp");
    }
    std::string course_line;
    // The separator goes before every part but the first, so the line neither starts nor ends with
    // one.
    for (std::size_t i = 0; i < parts.size(); ++i)
        course_line += (i ? " · " : "") + parts[i];
    const auto name = championship.text("name");
    auto heading = tie_break.session.text("title");
    if (heading.empty())
        heading = tie_break.session.text("category") + " bajnoki összevetés";
    return print_document(name + " – összevetési jegyzőkönyv", heading, name + " · " + course_line, body);
}

} // namespace

void register_print_pages(App& app)
{
    // The handlers hold app by reference, so it must outlive the routes registered on it.
    app.get("/championship/{championship_id}/results",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                const auto championship =
                    printable_championship(app, session, request, request.param("championship_id"));
                return http::html_response(results_page(app, session, championship));
            })
        .hidden();

    app.get("/championship/{championship_id}/tie-break/{session_id}/protocol",
            [&app](const http::Request& request) {
                // The session id is parsed before the database session is opened.
                const auto session_id = path_integer(request, "session_id");
                auto session = app.database().request_session();
                const auto championship =
                    printable_championship(app, session, request, request.param("championship_id"));
                // The access check has already passed at this point, and the lookup gets the id of
                // that checked championship along with the session id from the path.
                const auto tie_break = tie_break_or_404(session, championship.text("id"), session_id);
                return http::html_response(protocol_page(championship, tie_break));
            })
        .hidden();
}

} // namespace vyx::web::championship
