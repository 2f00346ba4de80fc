/*
 * Reads the text of a published result list and writes its figures back onto riders. A row is
 * found by its licence and horse markers, bounded by the start of the next row, and then matched
 * to a rider by pair and category; a published start with no free rider gets a clone. Positions
 * found in the search are offsets into that one text, so finding and restoring must be given the
 * same string. The entry points differ in whether they fill cleared copies or the caller's own
 * riders. The published_result_found flag set during restoring later decides which empty
 * start-list rows count as unlisted.
 */
#include "portal/published_results.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>

#include "common/text.h"
#include "competition/exam_results.h"
#include "models/rider_status.h"
#include "pdf/pdf_text.h"
#include "portal/published_text.h"

namespace vyx::portal
{

namespace fs = std::filesystem;
using icu::UnicodeString;
using models::Rider;
using models::RiderList;
using models::RiderPtr;

namespace
{

std::string category_fold(std::string_view category)
{
    return common::fold_text(category);
}

// Matches "(K12)" or "(123)" and captures the identifier without its parentheses. A bare number
// needs three digits, so "(12)" between two markers does not count as an identifier.
const TextPattern& identifier_pattern()
{
    static const TextPattern pattern(u"\\((K\\d+|\\d{3,})\\)");
    return pattern;
}

// Prefers a category named after the horse marker and falls back to the template rider's own. The
// occurrence's end must be set already, because it limits the search.
std::string occurrence_category(const UnicodeString& text, const ResultOccurrence& occurrence,
                                const std::vector<std::string>& known)
{
    // The marker is measured in UTF-16 units to match horse_pos; its UTF-8 byte length could
    // differ.
    const int horse_end = occurrence.horse_pos + to_utf16(occurrence.horse_marker).length();
    if (auto named = named_category(text, occurrence.horse_pos, horse_end, occurrence.end, known))
        return std::move(*named);
    return common::trim(occurrence.template_rider->category);
}

// Clears what an earlier run or a local protocol left, so a copied rider without a published row
// does not carry old results. Identity and start data stay.
void reset_result_fields(Rider& rider)
{
    rider.time.reset();
    rider.intermediate_time.reset();
    rider.progressive_score.reset();
    rider.ideal_time.reset();
    rider.ideal_time_delta.reset();
    rider.style_score.reset();
    rider.style_deduction_override.reset();
    rider.style_total_score.reset();
    rider.adjusted_time.reset();
    rider.jump_off_time.reset();
    rider.rank.reset();
    rider.jumping_faults = rider.time_faults = rider.total_faults = 0.0;
    rider.style_deduction = 0.0;
    rider.style_refusals = 0;
    rider.table_c_penalty_seconds = 0.0;
    rider.table_c_refusals = rider.table_c_refusal_with_knock = 0;
    rider.jump_off_jumping_faults = rider.jump_off_time_faults = rider.jump_off_total_faults = 0.0;
    rider.status = models::STATUS_NOT_STARTED;
    rider.jump_off_status = models::STATUS_NOT_STARTED;
    rider.elimination_reason.clear();
    rider.exam_result.clear();
    rider.published_result_compact = false;
    // Must start false: restore_result_occurrences only ever sets it to true.
    rider.published_result_found = false;
}

// A blank status counts as not started. Only status is trimmed and upper-cased, so expected has to
// be given in upper case.
bool status_is(std::string status, std::string_view expected)
{
    status = common::to_upper(common::trim(status));
    if (status.empty())
        status = models::STATUS_NOT_STARTED;
    return status == expected;
}

} // namespace

void to_json(nlohmann::json& out, const PublishedResultIssue& issue)
{
    out = {{"kind", issue.kind},
           {"rider_name", issue.rider_name},
           {"license_no", issue.license_no},
           {"horse_name", issue.horse_name},
           {"horse_no", issue.horse_no},
           {"intervening_identifier", issue.intervening_identifier},
           {"reason", issue.reason}};
}

// The category is left out, so two starts of one pair in different categories share this key.
std::pair<std::string, std::string> result_pair_key(const Rider& rider)
{
    return {common::trim(rider.license_no), common::trim(rider.horse_no)};
}

std::string result_occurrence_key(const Rider& rider, std::string_view category)
{
    const auto [license, horse] = result_pair_key(rider);
    // The control character keeps the parts apart: without it, licence "12" with horse "3" would
    // equal licence "1" with horse "23".
    return license + '\x1f' + horse + '\x1f' + category_fold(category);
}

// Searches for each horse marker and looks back for the nearest licence marker of the same pair.
// The result is ordered by position in the text, whatever the order of the riders.
std::vector<ResultOccurrence> find_result_occurrences(std::string_view text_utf8, const RiderList& riders,
                                                      PublishedIssues* issues)
{
    const UnicodeString text = to_utf16(text_utf8);
    // Categories a list may name even when no rider on the start list has them; the riders' own
    // categories are added below.
    std::vector<std::string> known = {"VK", "Nyitott", "REV felkészítő", "2. Start"};
    std::vector<RiderPtr> templates;
    std::set<std::pair<std::string, std::string>> seen;
    for (const RiderPtr& rider : riders) {
        if (!rider)
            continue;
        if (const std::string category = common::trim(rider->category);
            !category.empty() && std::find(known.begin(), known.end(), category) == known.end())
            known.push_back(category);
        // Each pair is searched once, through its first rider. Searching again for a second start
        // of the pair would report every row twice.
        if (seen.insert(result_pair_key(*rider)).second)
            templates.push_back(rider);
    }

    std::vector<ResultOccurrence> occurrences;
    for (const RiderPtr& rider : templates) {
        const auto [license, horse] = result_pair_key(*rider);
        const UnicodeString license_marker = to_utf16("(" + license + ")");
        const UnicodeString horse_marker = to_utf16("(" + horse + ")");
        for (int from = 0;;) {
            const int horse_pos = text.indexOf(horse_marker, from);
            if (horse_pos < 0)
                break;
            // Moving past the marker found lets one pair yield several rows, one for each place it
            // is published.
            from = horse_pos + horse_marker.length();
            // A licence marker more than 350 units before the horse marker is not taken as part of
            // the same row.
            const int window = std::max(0, horse_pos - 350);
            int license_pos = -1;
            // Keeps the last licence marker that ends at or before the horse marker. An earlier
            // one in the window may belong to a previous row of the same rider.
            for (int at = text.indexOf(license_marker, window);
                 at >= 0 && at + license_marker.length() <= horse_pos;
                 at = text.indexOf(license_marker, at + 1))
                license_pos = at;
            if (license_pos < 0)
                continue;
            const UnicodeString between = slice(text, license_pos + license_marker.length(), horse_pos);
            // Another identifier in between means that the two markers belong to different
            // entries, as in "(K12) … (456) … (789)" for the pair K12 and 789. The place is
            // reported if the caller wants issues, and is not used as a row either way.
            if (const auto other = identifier_pattern().search(between)) {
                if (issues) {
                    PublishedResultIssue issue;
                    issue.rider_name = rider->rider_name;
                    issue.license_no = license;
                    issue.horse_name = rider->horse_name;
                    issue.horse_no = horse;
                    issue.intervening_identifier = to_utf8(other.groups[1]);
                    issues->push_back(std::move(issue));
                }
                continue;
            }
            ResultOccurrence occurrence;
            occurrence.template_rider = rider;
            occurrence.license_pos = license_pos;
            occurrence.horse_pos = horse_pos;
            occurrence.license_marker = to_utf8(license_marker);
            occurrence.horse_marker = to_utf8(horse_marker);
            occurrences.push_back(std::move(occurrence));
        }
    }
    // Rows were collected pair by pair, so they need sorting before a row's end can be taken from
    // its successor.
    std::stable_sort(occurrences.begin(), occurrences.end(),
                     [](const auto& a, const auto& b) { return a.license_pos < b.license_pos; });
    // With licence markers at 100 and 400, the first row ends at 400. The last row has no
    // successor and ends 500 units after its horse marker, or at the end of the text.
    for (std::size_t i = 0; i < occurrences.size(); ++i)
        occurrences[i].end = i + 1 < occurrences.size()
                                 ? occurrences[i + 1].license_pos
                                 : std::min(occurrences[i].horse_pos + 500, text.length());
    // Runs as a separate pass because the category search needs the end positions set above.
    for (auto& occurrence : occurrences)
        occurrence.category = occurrence_category(text, occurrence, known);
    return occurrences;
}

// Splits the published time into riding time and penalty. With 9 faults and 70.50 s, floor(9 / 4)
// = 2 gives a 6 s penalty, so adjusted_time is 70.50 and time is 64.50. A missing value counts as
// 0.
void apply_published_table_c_result(Rider& rider, std::optional<double> published_time,
                                    std::optional<double> faults)
{
    rider.total_faults = faults.value_or(0.0);
    rider.jumping_faults = rider.total_faults;
    rider.table_c_penalty_seconds = std::floor(rider.total_faults / 4.0) * 3.0;
    rider.adjusted_time = published_time.value_or(0.0);
    rider.time = *rider.adjusted_time - rider.table_c_penalty_seconds;
}

// A missing time or score is stored as 0, so both fields hold a value afterwards.
void apply_published_progressive_result(Rider& rider, std::optional<double> published_time,
                                        std::optional<double> score)
{
    rider.time = published_time.value_or(0.0);
    rider.progressive_score = score.value_or(0.0);
}

namespace
{

// Fills the rider from one row and returns whether a result was recognised. Exam outcomes and
// status words are tried first, since such rows may lack the two decimals that the column reading
// needs. Rank and qualification points are rewritten before any of this, so they change even when
// the result is false.
bool restore_occurrence(const UnicodeString& text, const ResultOccurrence& occurrence, Rider& rider,
                        const std::string& mode)
{
    const UnicodeString horse_marker = to_utf16(occurrence.horse_marker);
    // The 500-unit limit also applies when the next row starts much later, which keeps distant
    // text out of the numbers.
    const UnicodeString segment =
        slice(text, occurrence.license_pos, std::min(occurrence.end, occurrence.horse_pos + 500));
    // The status context ends with the licence marker; the patterns below match up to it, so they
    // run on the context without it and end at its end.
    const UnicodeString context = slice(text, occurrence.license_pos - 300, occurrence.license_pos);

    // Reads the place and points that precede the name: "3 12,5 Name " before the licence marker
    // gives place 3 and points 12.5. Parentheses are excluded after the points so that the match
    // cannot reach back over another row's markers.
    static const TextPattern place(u"(?:^|\\s)(\\d+)\\s+([-\\d,.]+)\\s+[^()]{1,180}$");
    rider.rank.reset();
    rider.qualification_points.reset();
    if (const auto match = place.search(context)) {
        const long long value = std::atoll(to_utf8(match.groups[1]).c_str());
        // Zero is no place, and the upper limit keeps the cast to int within range.
        if (value > 0 && value < 1000000)
            rider.rank = static_cast<int>(value);
        const UnicodeString& token = match.groups[2];
        // A token that reads as no decimal number (two separators) gives no points.
        if (!token.isEmpty() && token != u"-")
            rider.qualification_points = published_decimal(to_utf8(token));
    }

    // These exams publish a verdict, not columns of figures. If the segment holds no recognisable
    // verdict, the row is read like any other.
    if (competition::is_rev_practical_exam(rider)) {
        const std::string outcome = competition::normalize_exam_result(std::string_view(to_utf8(segment)));
        if (!outcome.empty()) {
            rider.status = models::STATUS_FINISHED;
            rider.exam_result = outcome;
            // A pass is stored as rank 1, so several riders can share it; any other outcome has no
            // rank.
            rider.rank = outcome == competition::PASSED ? std::optional<int>(1) : std::nullopt;
            rider.total_faults = 0.0;
            rider.time.reset();
            return true;
        }
    }

    // The status word must be followed by two zeros and then text without parentheses up to the
    // licence marker, which ties it to this row and not to the one before. The accented,
    // unaccented and garbled spellings are all accepted.
    static const TextPattern eliminated_here(
        u"(?:KIZ\u00c1RVA|KIZARVA|KIZ\u0102\u0081RVA)\\s+0\\s+0[^()]{0,220}$");
    static const TextPattern retired_here(u"FELADTA\\s+0\\s+0[^()]{0,220}$");
    // The place pattern above can match the two zeros as well: 0 is refused as a rank, but the
    // points become 0. Times and faults are left as they were.
    if (eliminated_here.search(context)) {
        rider.status = models::STATUS_EL;
        rider.rank.reset();
        return true;
    }
    if (retired_here.search(context)) {
        rider.status = models::STATUS_RET;
        rider.rank.reset();
        return true;
    }

    const int horse_in_segment = segment.indexOf(horse_marker);
    // The marker is missing when the row was cut off before it, and then there are no columns to
    // read.
    if (horse_in_segment < 0)
        return false;
    UnicodeString tail = slice(segment, horse_in_segment + horse_marker.length(), segment.length());
    // A number followed by a vertical bar, as in " 2 | ", ends the row's text. Decimals after it
    // would otherwise be counted as further columns.
    static const TextPattern page_bar(u"\\s+\\d+\\s*\\|\\s*");
    if (const auto bar = page_bar.search(tail))
        tail = slice(tail, 0, bar.start);
    // Only numbers with a separator count as columns, so whole numbers such as a year in the
    // horse's details are passed over.
    static const TextPattern decimal(u"\\d+[,.]\\d+");
    std::vector<double> numbers;
    for (const auto& match : decimal.all(tail))
        if (const auto value = published_decimal(to_utf8(match.groups[0])))
            numbers.push_back(*value);
    // The words for riding out of competition are looked for only before the first decimal, next
    // to the names.
    const auto first_number = decimal.search(tail);
    const UnicodeString identity = first_number ? slice(tail, 0, first_number.start) : tail;

    static const TextPattern out_of_competition(u"versenye\\s*n\\s+k[i\u00ed]v[u\u00fc]l");
    // Tested before the two-number minimum because such a row may hold just a time, or nothing.
    // The rider's category must already be the one from the row.
    if (category_fold(rider.category) == "vk" || out_of_competition.search(identity)) {
        rider.status = models::STATUS_VK;
        rider.rank.reset();
        rider.time = numbers.empty() ? std::nullopt : std::optional<double>(numbers[0]);
        rider.total_faults = 0.0;
        return true;
    }
    // Too few columns for faults and time; the status is left unchanged.
    if (numbers.size() < 2)
        return false;

    rider.status = models::STATUS_FINISHED;
    const bool two_phase_modes =
        mode == "faults_time_jump_off" || mode == "two_phase" || mode == "two_phase_continuous";
    // A two-phase row with fewer than four numbers has no complete second pair and is read further
    // down as plain faults and time. A two_round row with seven or more is also marked, though its
    // first four numbers are still read.
    rider.published_result_compact =
        (two_phase_modes && numbers.size() < 4) || (mode == "two_round" && numbers.size() >= 7);
    // Columns are counted from 1 here. There is no bounds check, so each branch that reads beyond
    // n(2) must test count first.
    const auto n = [&](std::size_t index) { return numbers[index - 1]; };
    const std::size_t count = numbers.size();
    // Lists print the two columns in either order, so the headings before the row decide. In "Idő
    // Hiba" the time heading comes first, so n(1) is the time; without a time heading, faults are
    // taken to come first.
    if (mode == "table_c") {
        const UnicodeString before = slice(text, occurrence.license_pos - 700, occurrence.license_pos);
        UnicodeString headings = before;
        // Folding may change the text's length, which does no harm because the positions below are
        // only compared with each other.
        headings.foldCase();
        const int hiba = headings.lastIndexOf(u"hiba");
        // The last heading is the one nearest the row. The three spellings cover the accented
        // letter, the replacement character and a plain "o".
        const int time_heading = std::max({headings.lastIndexOf(u"id\u0151"),
                                           headings.lastIndexOf(u"id\uFFFD"), headings.lastIndexOf(u"ido")});
        if (time_heading >= 0 && hiba > time_heading)
            apply_published_table_c_result(rider, n(1), n(2));
        else
            apply_published_table_c_result(rider, n(2), n(1));
    } else if (mode == "progressive_score") {
        apply_published_progressive_result(rider, n(1), n(2));
    } else if ((two_phase_modes || mode == "two_round" || mode == "winning_round") && count >= 4) {
        // The first pair is the main round and the second the deciding one: 4,00 62,15 0,00 35,40
        // gives 4 faults in 62.15 s, then 0 faults in 35.40 s.
        rider.total_faults = n(1);
        rider.time = n(2);
        rider.jump_off_total_faults = n(3);
        rider.jump_off_time = n(4);
        rider.jump_off_jumping_faults = n(3);
        rider.protocol_jump_off_total_faults_override = n(3);
        rider.jump_off_status = models::STATUS_FINISHED;
    } else if (mode == "style_jump_off" && count >= 7) {
        // Five style columns followed by the jump-off pair. A row with five or six numbers takes
        // the next branch and gets no jump-off result.
        rider.jumping_faults = n(1);
        rider.time = n(2);
        rider.style_score = n(3);
        rider.style_deduction = n(4);
        rider.style_total_score = n(5);
        rider.jump_off_total_faults = n(6);
        rider.jump_off_time = n(7);
        rider.style_deduction_override = n(4);
        rider.total_faults = n(1);
        rider.jump_off_jumping_faults = n(6);
        rider.jump_off_status = models::STATUS_FINISHED;
    } else if ((mode == "style_competition" || mode == "style_jump_off") && count >= 5) {
        rider.jumping_faults = n(1);
        rider.time = n(2);
        rider.style_score = n(3);
        rider.style_deduction = n(4);
        rider.style_total_score = n(5);
        rider.style_deduction_override = n(4);
        rider.total_faults = n(1);
    } else if (mode == "ideal_time" && count >= 3) {
        rider.total_faults = n(1);
        rider.time = n(2);
        rider.ideal_time_delta = n(3);
    } else {
        // Also takes the rows that are too short for their mode; the two-number check above covers
        // both columns.
        rider.total_faults = n(1);
        rider.time = n(2);
    }
    // The list gives one faults figure, so the whole of it is stored as jumping faults, and the
    // override records the published total.
    rider.jumping_faults = rider.total_faults;
    rider.protocol_total_faults_override = rider.total_faults;
    return true;
}

} // namespace

// Converts the whole text on each call. For many rows, restore_result_occurrences converts once
// and shares the result.
bool restore_result_occurrence(std::string_view text, const ResultOccurrence& occurrence, Rider& rider,
                               const std::string& mode)
{
    return restore_occurrence(to_utf16(text), occurrence, rider, mode);
}

// Copies identity and start data but no result fields, so the clone can take a second published
// start of the same pair.
RiderPtr clone_result_rider(const Rider& source, const std::string& category)
{
    auto clone = std::make_shared<Rider>(source.order, source.license_no, source.rider_name, source.horse_no,
                                         source.horse_name, source.club, category);
    clone->planned_start_time = source.planned_start_time;
    clone->start_fee = source.start_fee;
    clone->horse_details = source.horse_details;
    clone->trainer = source.trainer;
    clone->gender = source.gender;
    clone->birth_year = source.birth_year;
    clone->qualification_points = source.qualification_points;
    return clone;
}

// Gives each published row its own rider. Rows with the same pair and category go to the matching
// riders in list order, and any row left over gets a clone at the end of riders.
int restore_result_occurrences(std::string_view text, RiderList& riders, const std::string& mode,
                               PublishedIssues* issues)
{
    std::map<std::string, std::vector<RiderPtr>> index;
    for (const RiderPtr& rider : riders)
        if (rider)
            index[result_occurrence_key(*rider, rider->category)].push_back(rider);
    // Without this, two rows with the same key would both be written to the first rider, and the
    // second would overwrite the first.
    std::set<const Rider*> used;
    int restored = 0;
    const UnicodeString wide = to_utf16(text);
    // The rows are collected in full before the loop starts, so appending clones to riders does
    // not disturb the iteration.
    for (const ResultOccurrence& occurrence : find_result_occurrences(text, riders, issues)) {
        auto& candidates = index[result_occurrence_key(*occurrence.template_rider, occurrence.category)];
        RiderPtr target;
        for (const RiderPtr& candidate : candidates)
            if (!used.contains(candidate.get())) {
                target = candidate;
                break;
            }
        if (!target) {
            target = clone_result_rider(*occurrence.template_rider, occurrence.category);
            riders.push_back(target);
            candidates.push_back(target);
        }
        used.insert(target.get());
        // Must come before restoring, which reads the rider's category to recognise "VK" rows.
        target->category = occurrence.category;
        // A row that yields no result still uses up its rider, and a clone made for it stays in
        // the list; it is just not counted or flagged.
        if (restore_occurrence(wide, occurrence, *target, mode)) {
            target->published_result_found = true;
            ++restored;
        }
    }
    return restored;
}

// Blank text returns no list at all, which callers can tell apart from a list in which nothing was
// restored.
PublishedResult published_result_riders_from_text(std::string_view text, const RiderList& startlist_riders,
                                                  const std::string& mode, PublishedIssues* issues)
{
    if (common::trim(text).empty())
        return {0, std::nullopt};
    RiderList published;
    published.reserve(startlist_riders.size());
    for (const RiderPtr& rider : startlist_riders) {
        if (!rider)
            continue;
        auto copy = std::make_shared<Rider>(*rider);
        reset_result_fields(*copy);
        // Copies keep the start list's order and clones follow after them.
        // remove_unlisted_empty_protocol_rows relies on this when it compares the two lists by
        // index.
        published.push_back(std::move(copy));
    }
    const int restored = restore_result_occurrences(text, published, mode, issues);
    return {restored, std::move(published)};
}

PublishedResult read_published_result_pdf(const fs::path& pdf_file, const RiderList& startlist_riders,
                                          const std::string& mode, PublishedIssues* issues)
{
    // With an error code the check does not throw; a path that cannot be read counts as missing.
    std::error_code error;
    if (!fs::is_regular_file(pdf_file, error))
        return {0, std::nullopt};
    return published_result_riders_from_text(pdf::extract_pdf_text(pdf_file), startlist_riders, mode, issues);
}

// Writes into the caller's riders without resetting them first, so fields that a row does not set
// keep their earlier values.
int read_result_pdf(const fs::path& pdf_file, RiderList& riders, const std::string& mode,
                    PublishedIssues* issues)
{
    std::error_code error;
    if (!fs::is_regular_file(pdf_file, error))
        return 0;
    const std::string text = pdf::extract_pdf_text(pdf_file);
    if (common::trim(text).empty())
        return 0;
    return restore_result_occurrences(text, riders, mode, issues);
}

// A blank status counts as not started, while a time of 0 counts as data because only its presence
// is tested. Numeric fault totals are not looked at.
bool protocol_row_has_data(const Rider& rider)
{
    return !status_is(rider.status, models::STATUS_NOT_STARTED) ||
           !status_is(rider.jump_off_status, models::STATUS_NOT_STARTED) || rider.time ||
           rider.jump_off_time || !rider.protocol_faults.empty() || !rider.protocol_jump_off_faults.empty() ||
           !rider.protocol_notes.empty();
}

RiderList remove_unlisted_empty_protocol_rows(RiderList& riders, RiderList& published_riders,
                                              bool allow_protocol_roster_change)
{
    RiderList removed;
    // An empty published list must not be read as "nobody is listed", which would remove every row
    // without data.
    if (riders.empty() || published_riders.empty())
        return removed;
    std::vector<RiderPtr> excluded;
    for (std::size_t i = 0; i < riders.size(); ++i) {
        const RiderPtr& rider = riders[i];
        // Lists are compared place by place; a rider beyond the end of the published list counts
        // as unlisted.
        const RiderPtr published = i < published_riders.size() ? published_riders[i] : nullptr;
        const bool listed = published && result_pair_key(*published) == result_pair_key(*rider) &&
                            published->published_result_found;
        // Set for every rider, so a mark from an earlier call is cleared once the rider is listed
        // or has data.
        rider->excluded_from_main_by_official = !listed && !protocol_row_has_data(*rider);
        if (rider->excluded_from_main_by_official)
            excluded.push_back(rider);
    }
    // Removal waits for this second pass, since erasing during the first would shift the indexes
    // being compared.
    for (const RiderPtr& rider : excluded) {
        const auto key = result_pair_key(*rider);
        const auto counterpart =
            std::find_if(published_riders.begin(), published_riders.end(),
                         [&](const RiderPtr& item) { return result_pair_key(*item) == key; });
        if (counterpart != published_riders.end())
            published_riders.erase(counterpart);
        // When the roster may not change, the riders are only marked and the returned list stays
        // empty, but their published counterparts are still erased.
        if (allow_protocol_roster_change) {
            std::erase(riders, rider);
            removed.push_back(rider);
        }
    }
    // Closes the gaps left by removed rows, so both lists count from 1 without holes.
    int order = 1;
    for (const RiderPtr& rider : riders)
        rider->order = order++;
    order = 1;
    for (const RiderPtr& rider : published_riders)
        rider->order = order++;
    return removed;
}

} // namespace vyx::portal
