/*
 * Reads published result and prize lists, given as flat text, back into the rows of a start list.
 * For results, each licence and horse pair of the start list is located by its bracketed numbers;
 * the text before the licence gives rank and status, the text after the horse gives the scores.
 * The rows found either replace the whole list or are merged into it by key. Prizes are applied as
 * a whole or not at all. Both entry points work on copies and leave the caller's list unchanged.
 */
#include "web/official/official_results.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "common/text.h"
#include "portal/published_text.h"
#include "web/official/official_portal.h"
#include "web/official/rev_exam.h"

namespace vyx::web
{
namespace
{

using icu::UnicodeString;
using vyx::portal::slice;
using vyx::portal::TextPattern;
using vyx::portal::to_utf16;
using vyx::portal::to_utf8;

// Makes a literal for use inside a pattern; the markers contain round brackets, which would
// otherwise form a group. A "\E" within the literal would end the quoting early, so it is matched
// outside and the quoting reopened.
UnicodeString quote(const UnicodeString& literal)
{
    UnicodeString out(u"\\Q");
    UnicodeString body = literal;
    body.findAndReplace(u"\\E", u"\\E\\\\E\\Q");
    out += body;
    out += u"\\E";
    return out;
}

// An unreadable number throws and so ends the whole import, instead of leaving one row with a
// missing score.
double read_decimal(const std::string& token)
{
    if (const auto value = vyx::portal::published_decimal(token))
        return *value;
    throw std::runtime_error("Az eredménylista egy száma nem olvasható: " + token);
}

// Numbers are turned into their JSON text, so a licence stored as 1234 and one stored as "1234"
// compare equal. Missing and null fields read as empty.
std::string text_field(const nlohmann::json& row, const char* key)
{
    const auto found = row.find(key);
    if (found == row.end() || found->is_null())
        return {};
    return found->is_string() ? found->get<std::string>() : found->dump();
}

// Categories are compared with white space collapsed and case folded.
std::string category_fold(std::string_view category)
{
    return common::fold_text(category);
}

std::string pair_part(const nlohmann::json& row, const char* key)
{
    return common::trim(text_field(row, key));
}

// One place in the text where a licence marker is followed by a horse marker. Positions count
// UTF-16 units, as the ICU string functions do.
struct Occurrence
{
    // Points into the caller's start list, which must stay alive and unchanged while the
    // occurrences are in use.
    const nlohmann::json* template_row = nullptr;
    int license_pos = 0;
    int horse_pos = 0;
    UnicodeString license_marker;
    UnicodeString horse_marker;
    // Where this row's text stops; it can be set once the occurrences are sorted.
    int end = 0;
};

// Set to null at the start of each published row, so that no score copied from the start list
// survives beside the new ones.
const char* const RESULT_FIELDS[] = {"time_seconds",    "faults",        "jump_off_faults",
                                     "jump_off_time",   "adjusted_time", "style_score",
                                     "style_deduction", "style_total",   "ideal_delta"};

// Looks at the text before the first "(", that is, before the first marker. All four words must be
// there; they are written without accents or dots because the key drops both.
bool championship_single_round(const UnicodeString& text)
{
    const int bracket = text.indexOf(u'(');
    const std::string head = dotless_name_key(to_utf8(bracket < 0 ? text : slice(text, 0, bracket)));
    for (const char* word : {"bajnoksag", "egyfordulo", "ossz pont", "osszevetes"})
        if (head.find(word) == std::string::npos)
            return false;
    return true;
}

// The category named in the text comes first; the start-list row's own category is the fallback.
std::string occurrence_category(const UnicodeString& text, const Occurrence& occurrence,
                                const std::vector<std::string>& known, const std::string& own)
{
    const int horse_end = occurrence.horse_pos + occurrence.horse_marker.length();
    auto named = vyx::portal::named_category(text, occurrence.horse_pos, horse_end, occurrence.end, known);
    return named ? std::move(*named) : common::trim(own);
}

// One published row, or nothing when the occurrence holds no result.
std::optional<nlohmann::json> published_row(const UnicodeString& text, const Occurrence& occurrence,
                                            const std::vector<std::string>& known, const std::string& mode,
                                            bool single_round)
{
    nlohmann::json row = *occurrence.template_row;
    for (const char* field : RESULT_FIELDS)
        row[field] = nullptr;
    row["exam_result"] = "";
    const std::string category =
        occurrence_category(text, occurrence, known, text_field(*occurrence.template_row, "category"));
    row["category"] = category;

    // The window before the licence marker holds the rank and the points, or the status words.
    const UnicodeString window = slice(text, occurrence.license_pos - 300,
                                       occurrence.license_pos + occurrence.license_marker.length());
    const UnicodeString marker = quote(occurrence.license_marker);
    // The closing "$" ties the match to this licence, and the ban on brackets stops it from
    // reaching back across another marker. " 3 45,5 NAME (1234)" gives rank 3 and 45.5 points.
    const TextPattern place(UnicodeString(u"(?:^| )(\\d+)\\s+([-\\d,.]+)\\s+[^()]{1,180}") + marker + u"$");
    row["rank"] = nullptr;
    row["qualification_points"] = nullptr;
    if (const auto match = place.search(window)) {
        const std::string rank = to_utf8(match.groups[1]);
        // More than nine digits cannot be a rank and could overflow stoll. They count as 0, and a
        // rank of 0 stays null.
        const long long value = rank.size() > 9 ? 0 : std::stoll(rank);
        if (value != 0)
            row["rank"] = value;
        const std::string token = to_utf8(match.groups[2]);
        if (token != "-")
            row["qualification_points"] = read_decimal(token);
    }
    const TextPattern eliminated(UnicodeString(u"(?:KIZ\u00c1RVA|KIZARVA)\\s+0\\s+0[^()]{0,220}") + marker +
                                 u"$");
    const TextPattern retired(UnicodeString(u"FELADTA\\s+0\\s+0[^()]{0,220}") + marker + u"$");
    if (eliminated.search(window) || retired.search(window)) {
        // Elimination wins if both patterns match. The scores stay null because the function
        // returns before reading them.
        row["status"] = eliminated.search(window) ? "el" : "ret";
        row["rank"] = nullptr;
        return row;
    }

    const int horse_end = occurrence.horse_pos + occurrence.horse_marker.length();
    UnicodeString tail = slice(text, horse_end, std::min(occurrence.end, occurrence.horse_pos + 500));
    static const TextPattern page_bar(u"\\s\\d+\\s*\\|");
    // Cuts at a number followed by a bar, such as " 3 |", so that decimals after it are not taken
    // for scores of this row.
    if (const auto bar = page_bar.search(tail))
        tail = slice(tail, 0, bar.start);
    // Numbers without a decimal part do not count: "4 0,00 65,32" yields two values, 0 and 65.32.
    // The score layouts below rely on these positions.
    static const TextPattern decimal(u"\\d+[,.]\\d+");
    std::vector<double> numbers;
    for (const auto& match : decimal.all(tail))
        numbers.push_back(read_decimal(to_utf8(match.groups[0])));

    if (is_rev_practical_exam(category)) {
        // A practical exam takes its outcome from words. Passing sets rank 1, any other outcome
        // clears the rank. Without a recognised outcome the row is read like an ordinary one.
        const std::string outcome = exam_result(std::string_view(to_utf8(tail)));
        if (!outcome.empty()) {
            row["status"] = "finished";
            row["exam_result"] = outcome;
            row["rank"] = outcome == EXAM_PASSED ? nlohmann::json(1) : nlohmann::json(nullptr);
            return row;
        }
    }

    const auto first_number = decimal.search(tail);
    // The out-of-competition words are searched for before the first decimal, so later text cannot
    // change the status. The pattern allows a gap inside the first word and letters without
    // accents.
    const UnicodeString identity = first_number ? slice(tail, 0, first_number.start) : tail;
    static const TextPattern out_of_competition(u"versenye\\s*n\\s+k[i\u00ed]v[u\u00fc]l");
    if (category_fold(category) == "vk" || out_of_competition.search(identity)) {
        row["status"] = "vk";
        row["rank"] = nullptr;
        row["time_seconds"] = numbers.empty() ? nlohmann::json(nullptr) : nlohmann::json(numbers[0]);
        row["faults"] = 0.0;
        return row;
    }
    // Without two decimals there is no result to report, and the occurrence yields no row.
    if (numbers.size() < 2)
        return std::nullopt;

    row["status"] = "finished";
    // Counts from 1, as the columns do. Two numbers are certain here; a branch that reads further
    // must check the count itself.
    const auto n = [&](std::size_t index) { return numbers[index - 1]; };
    const std::size_t count = numbers.size();
    // This layout takes precedence over the mode. The third number is not read; the jump-off comes
    // from the fourth and fifth.
    if (single_round) {
        row["faults"] = n(1);
        row["time_seconds"] = n(2);
        if (count >= 5) {
            row["jump_off_faults"] = n(4);
            row["jump_off_time"] = n(5);
        }
    } else if (mode == "table_c") {
        row["adjusted_time"] = n(1);
        row["faults"] = n(2);
        // The list prints the adjusted time first, and the ridden time is worked back by taking
        // off three seconds for each full four faults. An adjusted time of 71.5 with 8 faults
        // gives 71.5 - 3 * 2 = 65.5.
        row["time_seconds"] = n(1) - 3.0 * std::floor(n(2) / 4.0);
    } else if (mode == "progressive_score") {
        row["time_seconds"] = n(1);
        row["faults"] = n(2);
    } else if ((mode == "two_phase" || mode == "two_round" || mode == "winning_round" ||
                mode == "faults_time_jump_off" || mode == "two_phase_continuous") &&
               count >= 4) {
        row["faults"] = n(1);
        row["time_seconds"] = n(2);
        row["jump_off_faults"] = n(3);
        row["jump_off_time"] = n(4);
    } else if (mode == "style_jump_off" && count >= 7) {
        row["faults"] = n(1);
        row["time_seconds"] = n(2);
        row["style_score"] = n(3);
        row["style_deduction"] = n(4);
        row["style_total"] = n(5);
        row["jump_off_faults"] = n(6);
        // With five or six numbers this mode falls to the next branch and gets no jump-off; with
        // fewer it ends in the last branch, with faults and time.
        row["jump_off_time"] = n(7);
    } else if ((mode == "style_jump_off" || mode == "style_competition") && count >= 5) {
        row["faults"] = n(1);
        row["time_seconds"] = n(2);
        row["style_score"] = n(3);
        row["style_deduction"] = n(4);
        row["style_total"] = n(5);
    } else if (mode == "ideal_time" && count >= 3) {
        row["faults"] = n(1);
        row["time_seconds"] = n(2);
        row["ideal_delta"] = n(3);
    } else {
        row["faults"] = n(1);
        row["time_seconds"] = n(2);
    }
    return row;
}

// The separator is a control character, so that "12" and "3" cannot give the same key as "1" and
// "23".
std::string row_key(const nlohmann::json& row)
{
    return pair_part(row, "license_no") + '\x1f' + pair_part(row, "horse_no") + '\x1f' +
           category_fold(text_field(row, "category"));
}

nlohmann::json renumbered(nlohmann::json rows)
{
    long long order = 1;
    for (auto& row : rows)
        row["start_order"] = order++;
    return rows;
}

} // namespace

nlohmann::json apply_official_result_text(const nlohmann::json& startlist, std::string_view text_utf8,
                                          const std::string& mode, bool complete)
{
    // All searching is done in UTF-16, so that ICU positions can be used directly as indexes.
    const UnicodeString text = to_utf16(text_utf8);
    const bool single_round = championship_single_round(text);

    std::vector<const nlohmann::json*> templates;
    std::set<std::pair<std::string, std::string>> seen;
    std::vector<std::string> known = {"VK", "Nyitott", "REV felkészítő", "2. Start"};
    for (const auto& row : startlist) {
        const std::string category = text_field(row, "category");
        // Done before the check for missing numbers, so a row without a licence or horse still
        // adds its category to the known names.
        if (!common::trim(category).empty())
            known.push_back(category);
        const std::string license = pair_part(row, "license_no");
        const std::string horse = pair_part(row, "horse_no");
        if (license.empty() || horse.empty())
            continue;
        // The first row of a pair serves as the template; a later row with the same pair would
        // only find the same places again.
        if (seen.insert({license, horse}).second)
            templates.push_back(&row);
    }

    std::vector<Occurrence> occurrences;
    for (const nlohmann::json* row : templates) {
        const UnicodeString license_marker = to_utf16("(" + pair_part(*row, "license_no") + ")");
        const UnicodeString horse_marker = to_utf16("(" + pair_part(*row, "horse_no") + ")");
        // Visits each place of the horse marker, so a pair listed in several categories gives
        // several occurrences.
        for (int from = 0;;) {
            const int horse_pos = text.indexOf(horse_marker, from);
            if (horse_pos < 0)
                break;
            from = horse_pos + horse_marker.length();
            const int window = std::max(0, horse_pos - 350);
            // Takes the nearest licence marker within the 350 units before the horse. If there is
            // none, this bracketed number belongs to something else and the search goes on.
            const int license_pos = text.lastIndexOf(license_marker, window, horse_pos - window);
            if (license_pos < 0)
                continue;
            occurrences.push_back(Occurrence{row, license_pos, horse_pos, license_marker, horse_marker, 0});
        }
    }
    // The next step ends each occurrence where the following licence starts, which requires text
    // order rather than start-list order.
    std::stable_sort(occurrences.begin(), occurrences.end(),
                     [](const Occurrence& a, const Occurrence& b) { return a.license_pos < b.license_pos; });
    for (std::size_t i = 0; i < occurrences.size(); ++i)
        occurrences[i].end = i + 1 < occurrences.size()
                                 ? occurrences[i + 1].license_pos
                                 : std::min(occurrences[i].horse_pos + 500, text.length());

    nlohmann::json published = nlohmann::json::array();
    for (const auto& occurrence : occurrences)
        if (auto row = published_row(text, occurrence, known, mode, single_round))
            published.push_back(std::move(*row));
    // If nothing was recognised, the start list comes back as it was, even when the text was
    // called complete, and is not renumbered.
    if (published.empty())
        return startlist;
    // A complete list stands alone, in the order of the text: start-list rows it does not mention
    // are dropped.
    if (complete)
        return renumbered(std::move(published));

    nlohmann::json result = startlist;
    // Marks rows already overwritten, so a second published row with the same key does not replace
    // the first but takes the next equal row or is appended.
    std::vector<bool> replaced(result.size(), false);
    for (auto& row : published) {
        const std::string key = row_key(row);
        bool placed = false;
        for (std::size_t i = 0; i < result.size() && !placed; ++i)
            if (!replaced[i] && row_key(result[i]) == key) {
                result[i] = row;
                replaced[i] = true;
                placed = true;
            }
        if (!placed) {
            result.push_back(row);
            // Keeps the flags as long as the list, since the loop above indexes both with the same
            // number.
            replaced.push_back(true);
        }
    }
    return renumbered(std::move(result));
}

std::pair<nlohmann::json, bool> apply_official_prize_text(const nlohmann::json& startlist,
                                                          std::string_view text_utf8)
{
    nlohmann::json rows = startlist;
    std::map<std::pair<std::string, std::string>, std::size_t> indexed;
    // If a pair occurs more than once, the index keeps its last row.
    for (std::size_t i = 0; i < rows.size(); ++i)
        indexed[{pair_part(rows[i], "license_no"), pair_part(rows[i], "horse_no")}] = i;

    const UnicodeString text = to_utf16(text_utf8);
    // Two numbers, two bracketed values and an amount. The repeated ban on "HUF" stops a match
    // from running past one amount into the next row. The amount needs at least one group of
    // thousands, as in "20 000 HUF" or "20.000 HUF".
    static const TextPattern prize_row(u"(\\d+)\\s+(\\d+)\\s+(?:(?!HUF).)*?\\(((?:(?!HUF)[^()])*)\\)\\s+"
                                       u"(?:(?!HUF).)*?\\(((?:(?!HUF)[^()])*)\\)\\s+(?:(?!HUF).)*?"
                                       u"(?<![\\w])(\\d{1,3}(?:[ .\u00a0]\\d{3})+)\\s+HUF");
    // Looser than the row pattern: it also finds amounts such as "500 HUF", which the check below
    // uses to notice prizes that no row explained.
    static const TextPattern currency(u"\\d[\\d .\u00a0]*\\s+HUF");
    auto digits_of = [](const UnicodeString& amount) {
        std::string digits;
        for (char c : to_utf8(amount))
            if (c >= '0' && c <= '9')
                digits += c;
        // More than 15 digits give -1 instead of overflowing stoll; text without digits gives 0.
        return digits.size() > 15 ? -1LL : std::stoll(digits.empty() ? "0" : digits);
    };

    bool valid = true;
    std::map<std::size_t, long long> awards;
    for (const auto& match : prize_row.all(text)) {
        const auto found =
            indexed.find({common::trim(to_utf8(match.groups[3])), common::trim(to_utf8(match.groups[4]))});
        // An unknown pair or a second prize for the same row makes the whole list unusable, so the
        // reading stops.
        if (found == indexed.end() || awards.contains(found->second)) {
            valid = false;
            break;
        }
        awards[found->second] = digits_of(match.groups[5]);
    }
    bool unexplained_amount = false;
    // Matters when no prize row was read at all: an amount other than 0 then means the layout was
    // not understood. A text with zero amounts, or none, passes.
    for (const auto& match : currency.all(text))
        if (digits_of(match.groups[0]) != 0 && awards.empty())
            unexplained_amount = true;
    if (!valid || unexplained_amount)
        return {startlist, false};
    for (const auto& [pair, index] : indexed) {
        const auto award = awards.find(index);
        // Rows without a prize get 0, which also overwrites a prize from an earlier run.
        rows[index]["prize_huf"] = award == awards.end() ? 0LL : award->second;
    }
    return {rows, true};
}

} // namespace vyx::web
