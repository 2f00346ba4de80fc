/*
 * Loads one event from its portal, stores its files in the event's folder and returns its classes,
 * with the start list of a selected class. fetch_event opens a session, reads the class tree, then
 * adds the information text and the agenda times, which come from the agenda PDF or else from the
 * earlier cache. That cache is read before the new list replaces it. Only then does the selected
 * class get its workbook and PDFs, and the stored prizes are rebuilt last. Information and agenda
 * problems are tolerated; an unreadable tree, a vanished class or a start list that is no workbook
 * ends the call with an error.
 */
#include "portal/event_download.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>

#include <boost/regex.hpp>

#include "common/errors.h"
#include "common/files.h"
#include "common/text.h"
#include "pdf/pdf_text.h"
#include "portal/event_catalog.h"
#include "portal/event_sources.h"
#include "portal/html_text.h"
#include "portal/prize_readers.h"
#include "portal/prize_sync.h"

namespace vyx::portal
{

namespace fs = std::filesystem;
using nlohmann::json;

namespace
{

// Counted in characters, not bytes.
constexpr std::size_t INFORMATION_LIMIT = 100000;

bool file_exists(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// A file shorter than the signature fails the read and so does not match.
bool starts_with_bytes(const fs::path& path, std::string_view signature)
{
    std::ifstream in(path, std::ios::binary);
    std::string head(signature.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    return in && head == signature;
}

// Downloads the list's URL to temporary; moves it over target when it begins with signature and
// answers whether it did. A failed request throws; the temporary file is removed either way.
bool download_checked(RequestList list, const fs::path& temporary, const fs::path& target,
                      std::string_view signature, const PortalTransport& transport)
{
    // Set up before the request, so the temporary file also goes when run_curl throws.
    struct Remove
    {
        const fs::path& path;
        ~Remove()
        {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } remove{temporary};
    // The output option goes in before the last element, which has to stay last; the list must not
    // be empty.
    list.insert(list.end() - 1, {"--output", temporary.string()});
    run_curl(list, false, transport);
    // Checked before the rename, so an answer of another kind, such as an HTML error page, leaves
    // the earlier target untouched.
    if (!file_exists(temporary) || !starts_with_bytes(temporary, signature))
        return false;
    fs::rename(temporary, target);
    return true;
}

long long whole(const json& competition, const char* key)
{
    return json_whole_number(competition.value(key, json()), 0);
}

// Either sign is enough: state 4, or at least one result while the state still says otherwise.
bool is_completed(const json& competition)
{
    return whole(competition, "state") == 4 || whole(competition, "results") > 0;
}

// Minutes since midnight: "9:05" gives 545. Text around the time makes it unreadable.
std::optional<int> clock_minutes(std::string_view text)
{
    static const boost::regex CLOCK(R"(^\s*(\d{1,2}):(\d{2})\s*$)");
    boost::match_results<std::string_view::const_iterator> match;
    if (!boost::regex_match(text.begin(), text.end(), match, CLOCK))
        return std::nullopt;
    return std::stoi(match[1].str()) * 60 + std::stoi(match[2].str());
}

// Makes "12 a" and "12a" one key, so the spacing in the agenda and in the titles need not agree.
std::string number_key(std::string text)
{
    std::erase_if(text, [](char c) { return c == ' ' || c == '\t'; });
    return common::fold_text(text);
}

void write_ignoring_failure(const fs::path& path, std::string_view content)
{
    try {
        common::write_file_atomic(path, content);
    } catch (const std::exception&) {
        // The information files are a convenience copy; the download goes on without them.
    }
}

// Depth first, a node's own data before its children, and the first text found wins. The pointer
// leads into the given tree and is valid only as long as that tree.
const json* find_name(const json& node)
{
    if (node.is_array()) {
        for (const auto& item : node)
            if (const json* found = find_name(item))
                return found;
        return nullptr;
    }
    if (!node.is_object())
        return nullptr;
    if (const auto data = node.find("data"); data != node.end() && data->is_string())
        return &*data;
    for (const char* key : {"children", "nodes"})
        if (const auto child = node.find(key); child != node.end())
            if (const json* found = find_name(*child))
                return found;
    return nullptr;
}

} // namespace

std::string event_tree_name(const json& tree)
{
    const json* name = find_name(tree);
    return name ? common::trim(name->get<std::string>()) : std::string();
}

// Turns the page into plain text by a fixed order of replacements. Line-ending tags become
// newlines before the remaining tags are blanked, and blanks are collapsed last, when all the
// earlier steps have added theirs.
std::string event_information_text(std::string_view info_html)
{
    using boost::regex;
    std::string text(info_html);
    // Removed together with its content; blanking the tags alone would leave code and style rules
    // in the text.
    text = boost::regex_replace(text, regex(R"(<(script|style)\b[^>]*>.*?</\1\s*>)", regex::icase), "");
    text = boost::regex_replace(text, regex(R"(<br\s*/?\s*>)", regex::icase), "\n");
    text = boost::regex_replace(
        text, regex(R"(</(p|div|li|tr|h[1-6]|table|section|article)\s*>)", regex::icase), "\n");
    text = boost::regex_replace(text, regex(R"(<li\b[^>]*>)", regex::icase), "• ");
    text = boost::regex_replace(text, regex(R"(<[^>]*>)"), " ");
    // Decoded only after the tags are gone, so an escaped "&lt;b&gt;" survives as visible text
    // instead of being removed as a tag.
    text = decode_character_references(text);
    // Non-breaking spaces can also come out of the decoding, so they are replaced after it and
    // before blanks are collapsed.
    text = boost::regex_replace(text, regex("\xC2\xA0"), " ");
    text = boost::regex_replace(text, regex(R"([ \t]+)"), " ");
    text = boost::regex_replace(text, regex(R"( *\n *)"), "\n");
    text = boost::regex_replace(text, regex(R"(\n{3,})"), "\n\n");
    text = common::trim(text);
    // A text has at least as many bytes as characters, so this cheap test misses no overlong text.
    // It can let shorter ones in: 60000 two-byte letters are 120000 bytes, and the loop keeps them
    // whole.
    if (text.size() > INFORMATION_LIMIT) {
        // Cut at a character boundary.
        std::size_t cut = 0;
        std::size_t characters = 0;
        while (cut < text.size() && characters < INFORMATION_LIMIT) {
            ++cut;
            // Bytes of the form 10xxxxxx continue a UTF-8 character, so they stay with the byte
            // that began it.
            while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
                ++cut;
            ++characters;
        }
        text.resize(cut);
    }
    return text;
}

// Takes the first list item with exactly this bold style as the venue, stripped of inner tags;
// without one the venue is empty.
std::string event_venue(std::string_view info_html)
{
    static const boost::regex VENUE(R"(<li\s+style\s*=\s*"font-weight:bold;"\s*>(.*?)</li\s*>)",
                                    boost::regex::icase);
    boost::match_results<std::string_view::const_iterator> match;
    if (!boost::regex_search(info_html.begin(), info_html.end(), match, VENUE))
        return {};
    return common::trim(decode_character_references(tags_to_blanks(match[1].str())));
}

// An earlier second time counts as the next day: from "23:50" to "00:10" is 10 + 1440 - 1430 = 20
// minutes. If either time is unreadable the answer is 0.
int minutes_between(std::string_view first, std::string_view second)
{
    const auto from = clock_minutes(first);
    const auto to = clock_minutes(second);
    if (!from || !to)
        return 0;
    return *to >= *from ? *to - *from : *to + 24 * 60 - *from;
}

// A range counts with its larger height: "100-110 cm" gives 110. The lookbehind keeps the match
// from starting inside a longer number, so "1120 cm" gives nothing rather than 120.
std::optional<int> competition_height(std::string_view title)
{
    static const boost::regex HEIGHT(R"((?<!\d)(\d{2,3})(?:\s*(?:-|\xE2\x80\x93)\s*(\d{2,3}))?\s*cm)",
                                     boost::regex::icase);
    boost::match_results<std::string_view::const_iterator> match;
    if (!boost::regex_search(title.begin(), title.end(), match, HEIGHT))
        return std::nullopt;
    int height = std::stoi(match[1].str());
    if (match[2].matched)
        height = std::max(height, std::stoi(match[2].str()));
    return height;
}

// Matches agenda rows to classes by class number, then works out gaps and heights within each day
// and court. Classes without a row get empty times and no gap or height fields.
void enrich_with_agenda_text(PortalCompetitionList& competitions, std::string_view text)
{
    static const boost::regex ROW(R"((\d{1,2}:\d{2})\s*-\s*(\d{1,2}:\d{2})\s*(\d+\s*[[:alpha:]]?)\s*\.\))");
    std::map<std::string, std::pair<std::string, std::string>> times;
    // A row such as "09:00 - 10:30 5.)" stores both times under "5". If a number occurs twice, the
    // later row wins.
    for (boost::regex_iterator<std::string_view::const_iterator> row(text.begin(), text.end(), ROW), end;
         row != end; ++row)
        times[number_key((*row)[3].str())] = {(*row)[1].str(), (*row)[2].str()};

    static const boost::regex TITLE_NUMBER(R"(^\s*(\d+\s*[[:alpha:]]?)\s*\.\))");
    std::map<std::pair<std::string, std::string>, std::vector<json*>> groups;
    for (auto& competition : competitions) {
        const std::string title = competition.value("title", "");
        boost::smatch match;
        // The number is read from the front of the title, in the "5.)" form that
        // repair_competition_title also produces; a title without one falls back to the class id.
        const std::string key = boost::regex_search(title, match, TITLE_NUMBER)
                                    ? number_key(match[1].str())
                                    : number_key(competition_id_of(competition));
        const auto found = times.find(key);
        competition["start_time"] = found != times.end() ? found->second.first : "";
        competition["end_time"] = found != times.end() ? found->second.second : "";
        // The groups hold pointers into competitions, so no class may be added to or removed from
        // the array until they are done with.
        if (found != times.end())
            groups[{competition.value("day", ""), competition.value("court", "")}].push_back(&competition);
    }
    for (auto& [group, members] : groups) {
        // Gaps are taken between neighbours, so the classes must be in order of start time, which
        // the tree does not promise.
        std::stable_sort(members.begin(), members.end(), [](const json* a, const json* b) {
            return clock_minutes((*a)["start_time"].get<std::string>()).value_or(0) <
                   clock_minutes((*b)["start_time"].get<std::string>()).value_or(0);
        });
        for (std::size_t i = 0; i < members.size(); ++i) {
            json& competition = *members[i];
            // The last class of a group has no follower: its gap is 0 and its next height null.
            const json* following = i + 1 < members.size() ? members[i + 1] : nullptr;
            const int gap = following ? minutes_between(competition["end_time"].get<std::string>(),
                                                        (*following)["start_time"].get<std::string>())
                                      : 0;
            const auto height = competition_height(competition.value("title", ""));
            std::optional<int> next_height;
            if (following)
                next_height = competition_height(following->value("title", ""));
            competition["gap_after_minutes"] = gap;
            competition["height_cm"] = height ? json(*height) : json();
            competition["next_height_cm"] = next_height ? json(*next_height) : json();
            // A gap of 30 minutes is enough by itself. From 20 to 29 minutes both heights must be
            // known and differ: 25 minutes between 110 and 120 cm counts, between 110 and 110 cm
            // it does not.
            competition["course_build_after"] = gap >= 30 || (gap >= 20 && height && next_height &&
                                                              height.value() != next_height.value_or(-1));
        }
    }
}

void enrich_with_agenda(PortalCompetitionList& competitions, const fs::path& agenda_file)
{
    const std::string text = pdf::extract_pdf_text(agenda_file);
    // Thrown before a class is touched, so fetch_event can still fill in the cached agenda fields.
    if (common::trim(text).empty())
        throw UserError("Az időrend PDF-ből nem olvasható ki szöveg.");
    enrich_with_agenda_text(competitions, text);
}

FetchedEvent fetch_event(const fs::path& data_dir, const std::string& event_url,
                         const std::optional<std::string>& competition_id, const PortalTransport& transport)
{
    const auto id = event_id_from_url(event_url);
    if (!id)
        throw UserError("A linkből nem olvasható ki az eventId.");
    FetchedEvent result;
    result.event_id = *id;
    const EventSource source = event_source(event_url);
    const fs::path folder = event_storage_dir(data_dir, result.event_id);
    std::optional<std::string> selected;
    // A blank class id counts as no selection.
    if (competition_id && !common::trim(*competition_id).empty())
        selected = common::trim(*competition_id);

    {
        // The session is opened on this folder, so every request that uses it stays inside this
        // block.
        TemporaryFolder temporary("vyx-event-");
        const PortalSession session = open_portal_session(source, temporary.path(), transport);
        const auto tree = parse_portal_json(
            run_curl(requests::competition_tree(session, result.event_id), true, transport));
        if (!tree)
            throw UserError("A versenyszámok listája nem olvasható.");
        PortalCompetitionList competitions = competition_list(*tree);
        // Must be read before save_cached_event_catalog below replaces the file; these are the
        // agenda fields used when the PDF cannot be read.
        const PortalCompetitionList cached = load_cached_event_catalog(data_dir, result.event_id);
        const std::string event_name = event_tree_name(*tree);

        std::string venue, information;
        try {
            const std::string info_html =
                run_curl(requests::event_info(session, result.event_id), true, transport);
            venue = event_venue(info_html);
            information = event_information_text(info_html);
            write_ignoring_failure(folder / "event-info.html", info_html);
            // load_cached_event_catalog reads this file again when it has to rebuild classes from
            // workbooks.
            write_ignoring_failure(folder / "event-information.txt", information);
        } catch (const UserError&) {
            // Without the information page the classes still load; venue and text stay empty.
        }

        // A failed request gives an empty schedule, the same as a class that has none, so it does
        // not stop the download.
        const auto competition_info = [&](const std::string& cid) {
            try {
                return parse_prize_schedule(
                    run_curl(requests::competition_info(session, result.event_id, cid), true, transport));
            } catch (const UserError&) {
                return competition::PrizeSchedule(json::object());
            }
        };
        for (auto& competition : competitions) {
            competition["event_name"] = event_name;
            competition["venue"] = venue;
            competition["event_information"] = information;
            competition["prize_schedule"] = json::object();
            // Asked only for the selected class, to avoid a request per class. Doing it before the
            // cache is saved puts a completed class's schedule into the cache.
            if (selected && competition_id_of(competition) == *selected && is_completed(competition))
                competition["prize_schedule"] = competition_info(*selected);
        }

        const fs::path agenda = folder / "agenda.pdf";
        bool agenda_read = false;
        try {
            std::error_code error;
            const auto written = fs::last_write_time(agenda, error);
            // An agenda less than 300 seconds old is used again without a request. A missing file
            // sets the error and so counts as not fresh.
            const bool fresh =
                !error && fs::file_time_type::clock::now() - written < std::chrono::seconds(300);
            // The answer is not checked: if the server sends no PDF, an agenda.pdf from an earlier
            // download is still there to be read. A request that throws skips the reading and
            // leads to the cached fields.
            if (!fresh)
                download_checked(requests::agenda_pdf(session, result.event_id), folder / "agenda.download",
                                 agenda, "%PDF", transport);
            if (file_exists(agenda)) {
                enrich_with_agenda(competitions, agenda);
                agenda_read = true;
            }
        } catch (const std::exception&) {
            // The cached agenda fields stand in below.
        }
        if (!agenda_read)
            restore_cached_schedule(competitions, cached);

        try {
            // Saved before the selected class is looked up, so the new list is kept even when that
            // class has vanished and the call ends with an error.
            save_cached_event_catalog(data_dir, result.event_id, competitions);
        } catch (const std::exception&) {
            // The catalogue cache is a fallback only; this download has the fresh list.
        }

        if (selected) {
            const auto found = std::find_if(competitions.begin(), competitions.end(), [&](const json& item) {
                return competition_id_of(item) == *selected;
            });
            if (found == competitions.end())
                throw UserError("A kiválasztott versenyszám már nem található az eseményben.");
            // Refers into competitions, so it must not be used after the list is moved into the
            // result.
            json& competition = *found;
            // Covers a selected class that is not completed, and gives a completed one whose
            // schedule came back empty a second try.
            if (!competition["prize_schedule"].is_object() || competition["prize_schedule"].empty())
                competition["prize_schedule"] = competition_info(*selected);

            const std::string& cid = *selected;
            const fs::path startlists = folder / "startlists";
            fs::create_directories(startlists);
            const fs::path workbook = startlists / ("competition-" + cid + ".xlsx");
            // The stored workbook is kept only for a class in state 4 that has no prize schedule;
            // otherwise it is downloaded again.
            const bool keep_cached = whole(competition, "state") == 4 && file_exists(workbook) &&
                                     competition["prize_schedule"].empty();
            // A refused answer raises the error, but a workbook from an earlier download stays on
            // disk.
            if (!keep_cached &&
                !download_checked(requests::entry_xls(session, result.event_id, cid, event_url),
                                  startlists / ("competition-" + cid + ".download"), workbook, "PK",
                                  transport))
                throw UserError("A szerver nem XLSX-startlistát adott vissza.");
            result.startlist_path = workbook.string();

            if (is_completed(competition)) {
                // The answers of both PDF downloads are ignored: a class without such a document
                // keeps whatever file was there. A failed request still throws.
                download_checked(requests::result_pdf(session, result.event_id, cid, event_url),
                                 startlists / ("competition-" + cid + ".results.download"),
                                 startlists / ("competition-" + cid + ".results.pdf"), "%PDF", transport);
                download_checked(requests::prize_pdf(session, result.event_id, cid, event_url),
                                 startlists / ("competition-" + cid + ".prizes.download"),
                                 startlists / ("competition-" + cid + ".prizes.pdf"), "%PDF", transport);
            }
        }
        result.competitions = std::move(competitions);
    }

    // The path is set only in the branch for a selected class, so selected holds a value here. The
    // lock is held until the rebuild is done, and the session's folder has already been left
    // behind.
    if (result.startlist_path) {
        const PrizeFileLock lock(data_dir);
        rebuild_cached_prizes(data_dir, result.event_id, result.competitions, {*selected});
    }
    return result;
}

} // namespace vyx::portal
