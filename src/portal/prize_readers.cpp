/*
 * Reads prize money from two sources: the text of an official prize PDF, matched against the start
 * list, and the HTML of a competition page. The PDF reader turns recognised rows into awards for
 * known pairs of rider and horse, and reports rows it cannot place as issues instead of failing.
 * The page reader tries named category tables, then all tables, then loose text, and stops at the
 * first reading that gives rows. Both match bytes with regular expressions and turn amounts into
 * whole forints through the same two helpers.
 */
#include "portal/prize_readers.h"

#include <map>
#include <set>

#include <boost/regex.hpp>

#include "common/text.h"
#include "pdf/pdf_text.h"
#include "portal/html_text.h"

namespace vyx::portal
{

using nlohmann::json;

// Licence and horse number appear together or not at all: if just one is known, the other is
// written as an empty string.
void to_json(json& out, const PrizeSourceIssue& issue)
{
    out = json{{"kind", issue.kind}, {"reason", issue.reason}};
    if (!issue.license_no.empty() || !issue.horse_no.empty()) {
        out["license_no"] = issue.license_no;
        out["horse_no"] = issue.horse_no;
    }
}

namespace
{

using Iterator = std::string_view::const_iterator;
using Match = boost::match_results<Iterator>;

// Drops separators and currency alike: "12 500 Ft" becomes "12500".
std::string digits_only(std::string_view text)
{
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    return digits;
}

// Forints from a run of digits; nothing when there is none (or too many to be money).
std::optional<long long> whole_forints(const std::string& digits)
{
    // Fifteen digits fit into a long long, so stoll cannot overflow. Its out_of_range is a
    // logic_error, which the runtime_error handlers below would not catch.
    if (digits.empty() || digits.size() > 15)
        return std::nullopt;
    return std::stoll(digits);
}

bool contains_huf(std::string_view text)
{
    // Written as i + 3 <= size because size - 3 would wrap around for shorter texts. Setting bit
    // 0x20 turns an ASCII capital into its small letter.
    for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
        if ((text[i] | 0x20) == 'h' && (text[i + 1] | 0x20) == 'u' && (text[i + 2] | 0x20) == 'f')
            return true;
    }
    return false;
}

// Place and amount rows of one table (or page) fragment; a later row of a place replaces an earlier one.
json table_rows(std::string_view html)
{
    // In Boost's default syntax '.' also matches a newline, so rows and cells may span several
    // lines. The \1 in CELL makes a td close with a td and a th with a th.
    static const boost::regex ROW(R"(<tr\b[^>]*>(.*?)</tr\s*>)", boost::regex::icase);
    static const boost::regex CELL(R"(<(td|th)\b[^>]*>(.*?)</\1\s*>)", boost::regex::icase);
    static const boost::regex DIGITS(R"(\d+)");
    json schedule = json::object();
    for (boost::regex_iterator<Iterator> row(html.begin(), html.end(), ROW), end; row != end; ++row) {
        const std::string_view inner((*row)[1].first, static_cast<std::size_t>((*row)[1].length()));
        std::vector<std::string> cells;
        for (boost::regex_iterator<Iterator> cell(inner.begin(), inner.end(), CELL); cell != end; ++cell)
            cells.push_back(folded_text(std::string((*cell)[2].first, (*cell)[2].second)));
        // The place is read from the first cell and the amount from the second; further cells are
        // ignored.
        if (cells.size() < 2)
            continue;
        boost::smatch place;
        // A heading row normally has no digit in its first cell and is left out here.
        if (!boost::regex_search(cells[0], place, DIGITS))
            continue;
        const auto amount = whole_forints(digits_only(cells[1]));
        const auto place_number = whole_forints(place[0].str());
        if (!amount || !place_number)
            continue;
        // "1. helyezett" with "120 000 Ft" gives {"1": 120000}. Going through a number also makes
        // "01" and "1" the same key.
        schedule[std::to_string(*place_number)] = *amount;
    }
    return schedule;
}

json text_fallback(std::string_view html)
{
    // Folded before matching: a case-blind pattern compares bytes, so "É" would never meet "é".
    const std::string text = common::fold_text(tags_to_blanks(html));
    // A place of one or two digits, an optional word and dash or colon, then an amount before "ft"
    // or "huf": "1. hely: 50 000 ft" gives {"1": 50000}. The lookbehind keeps a place from
    // starting inside a longer number. Dashes and "é" are spelt as UTF-8 bytes because the pattern
    // sees bytes.
    static const boost::regex PLACE(
        "(?<!\\d)(\\d{1,2})\\s*\\.?\\s*(?:(?:helyez(?:\xC3\xA9|e)s|hely)\\s*)?"
        "(?:(?::|-|\xE2\x80\x93|\xE2\x80\x94)\\s*)?(\\d[\\d\\s.,]{1,14})\\s*(?:ft|huf)\\b");
    json schedule = json::object();
    for (boost::sregex_iterator match(text.begin(), text.end(), PLACE), end; match != end; ++match) {
        const int place = std::stoi((*match)[1].str());
        const auto amount = whole_forints(digits_only((*match)[2].str()));
        if (place > 0 && amount)
            schedule[std::to_string(place)] = *amount;
    }
    return schedule;
}

} // namespace

std::vector<OfficialPrize> read_official_prize_text(std::string_view text, const models::RiderList& riders,
                                                    std::vector<PrizeSourceIssue>& issues)
{
    std::vector<OfficialPrize> awards;
    if (text.empty()) {
        issues.push_back(
            {ISSUE_PRIZE_PDF_UNREADABLE, "A hivatalos pénzdíj-PDF szövege nem olvasható.", {}, {}});
        return awards;
    }
    // Pairs are keyed by trimmed numbers, as the rows are below. Null riders are left out, and of
    // two riders with the same pair the later one stays.
    std::map<std::pair<std::string, std::string>, models::RiderPtr> index;
    for (const auto& rider : riders) {
        if (rider)
            index[{common::trim(rider->license_no), common::trim(rider->horse_no)}] = rider;
    }
    // rank, start number, text, (licence), text, (horse), text, amount HUF; no part crosses a "HUF",
    // and the amount (groups of three digits) does not follow a letter, digit or underscore.
    static const boost::regex ROW(
        R"((\d+)\s+(\d+)\s+(?:(?!HUF).)*?\(([^()]*)\)\s+(?:(?!HUF).)*?\(([^()]*)\)\s+(?:(?!HUF).)*?)"
        R"((?<![\w\x80-\xff])(\d{1,3}(?:(?:[ .]|\xC2\xA0)\d{3})+)\s+HUF)",
        boost::regex::icase);
    std::set<std::pair<std::string, std::string>> awarded;
    // The caller's list may already hold issues, so the final check compares with this count and
    // not with zero.
    std::size_t issues_before = issues.size();
    try {
        for (boost::regex_iterator<Iterator> row(text.begin(), text.end(), ROW), end; row != end; ++row) {
            const std::string license = common::trim((*row)[3].str());
            const std::string horse = common::trim((*row)[4].str());
            const auto found = index.find({license, horse});
            // Checked before the duplicate test, so an unknown pair is reported each time it
            // occurs and never enters awarded.
            if (found == index.end()) {
                issues.push_back({ISSUE_PAIR_NOT_IN_STARTLIST,
                                  "A hivatalos pénzdíjsor lovas-ló párosa nincs a friss startlistában.",
                                  license, horse});
                continue;
            }
            // The first row of a pair counts; each repeat adds an issue and changes neither the
            // award nor the rank.
            if (!awarded.insert({license, horse}).second) {
                issues.push_back({ISSUE_DUPLICATE_PAIR,
                                  "A hivatalos pénzdíj-PDF ugyanazt a párost többször tartalmazza.", license,
                                  horse});
                continue;
            }
            const auto rank = whole_forints((*row)[1].str());
            const auto amount = whole_forints(digits_only((*row)[5].str()));
            // The bound keeps the cast within int; beyond it the award is still added and the rank
            // stays as it was. The rank is written through the pointer, so the caller's rider
            // changes too.
            if (rank && *rank < 100000)
                found->second->rank = static_cast<int>(*rank);
            awards.push_back({found->second, static_cast<double>(amount.value_or(0))});
        }
    } catch (const std::runtime_error&) {
        // A text too tangled for the matcher counts as rows that cannot be identified.
    }
    // Reported only if this call found no award and raised no other issue. A text without "HUF"
    // gives an empty result and no issue.
    if (awards.empty() && issues.size() == issues_before && contains_huf(text))
        issues.push_back(
            {ISSUE_PRIZE_ROWS_UNREADABLE,
             "A hivatalos pénzdíj-PDF tartalmaz összeget, de a díjazott sorok nem azonosíthatók.",
             {},
             {}});
    return awards;
}

std::vector<OfficialPrize> read_official_prize_pdf(const std::filesystem::path& path,
                                                   const models::RiderList& riders,
                                                   std::vector<PrizeSourceIssue>& issues)
{
    // If the extraction yields no text, the empty string leads to the unreadable-PDF issue.
    return read_official_prize_text(pdf::extract_pdf_text(path), riders, issues);
}

// The result has two shapes: place to amount, as in {"1": 50000}, or, from two named categories
// up, category name to such an object. An empty object means that nothing was found.
competition::PrizeSchedule parse_prize_schedule(std::string_view info_html)
{
    try {
        // Must outlive the matching, since view and all the match iterators below point into it.
        const std::string page = decode_character_references(info_html);
        if (folded_text(page).find("dijazas") == std::string::npos)
            return json::object();

        static const boost::regex BOLD_ITEM(R"(<li\b[^>]*>\s*<(b|strong)\b[^>]*>(.*?)</\1\s*>)",
                                            boost::regex::icase);
        static const boost::regex TABLE(R"(<table\b.*?</table\s*>)", boost::regex::icase);
        const std::string_view view(page);
        std::vector<std::pair<std::string, json>> categories;
        for (boost::regex_iterator<Iterator> item(view.begin(), view.end(), BOLD_ITEM), end; item != end;
             ++item) {
            // Looks from the end of the bold heading onwards, so the heading is paired with the
            // first table that starts after it.
            Match table;
            if (!boost::regex_search((*item)[0].second, view.end(), table, TABLE))
                continue;
            const std::string_view table_html(table[0].first, static_cast<std::size_t>(table[0].length()));
            const std::string folded = folded_text(table_html);
            // The table must mention both place and amount. The words are compared without
            // accents, so "Összeg" is found as "osszeg".
            if (folded.find("helyez") == std::string::npos || folded.find("osszeg") == std::string::npos)
                continue;
            std::string name =
                common::collapse_spaces(tags_to_blanks(std::string((*item)[2].first, (*item)[2].second)));
            // A heading such as "Amatőr:" becomes the name "Amatőr".
            if (!name.empty() && name.back() == ':')
                name = common::trim(name.substr(0, name.size() - 1));
            json rows = table_rows(table_html);
            if (name.empty() || rows.empty())
                continue;
            // A repeated name replaces the earlier rows instead of adding a second category, so
            // the count below is one of distinct names.
            auto known = std::find_if(categories.begin(), categories.end(),
                                      [&](const auto& category) { return category.first == name; });
            if (known != categories.end())
                known->second = std::move(rows);
            else
                categories.emplace_back(name, std::move(rows));
        }
        if (categories.size() >= 2) {
            json schedule = json::object();
            for (auto& [name, rows] : categories)
                schedule[name] = std::move(rows);
            return schedule;
        }
        // A single category loses its name and gives the same flat shape as a page without
        // categories.
        if (categories.size() == 1)
            return categories.front().second;

        // No category was usable, so the rows of all tables are merged without the heading test;
        // for a place found twice the later table wins.
        json flat = json::object();
        for (boost::regex_iterator<Iterator> table(view.begin(), view.end(), TABLE), end; table != end;
             ++table) {
            const json rows = table_rows(
                std::string_view((*table)[0].first, static_cast<std::size_t>((*table)[0].length())));
            for (auto it = rows.begin(); it != rows.end(); ++it)
                flat[it.key()] = it.value();
        }
        if (!flat.empty())
            return flat;
        // Reached only when no table gave a row, for pages that state the prizes in running text.
        return text_fallback(page);
    } catch (const std::runtime_error&) {
        // If the matcher gives up, categories collected so far are discarded, whereas
        // read_official_prize_text keeps the rows it has already read.
        return json::object();
    }
}

} // namespace vyx::portal
