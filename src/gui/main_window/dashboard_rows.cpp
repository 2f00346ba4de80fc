/*
 * Decides which riders the dashboard shows and who goes on to the jump-off, and composes the
 * related texts. Local rows are matched to published ones by licence and horse number, with
 * category, position and order of occurrence settling repeated pairs; dashboard_rows() builds its
 * merged list on that match. The jump-off part picks candidates first, and the preview text then
 * numbers them. The functions hold no changing state and return shared row pointers, so a returned
 * list refers to the same rider objects as its source.
 */
#include "gui/main_window/dashboard_rows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "common/text.h"
#include "competition/exam_results.h"
#include "competition/ranking.h"
#include "portal/published_results.h"
#include "rules/rule_engine.h"

namespace vyx::gui::main_window
{

namespace
{

std::pair<std::string, std::string> pair_key(const models::Rider& rider)
{
    return {common::trim(rider.license_no), common::trim(rider.horse_no)};
}

std::string category_key(const models::Rider& rider)
{
    return common::fold_text(rider.category);
}

// The category separates two starts of one pair in different categories, which pair_key() alone
// would take for the same start.
bool same_start(const models::Rider& a, const models::Rider& b)
{
    return pair_key(a) == pair_key(b) && category_key(a) == category_key(b);
}

std::string upper_status(const models::Rider& rider)
{
    std::string status = common::trim(rider.status);
    // The cast to unsigned char is needed because std::toupper is undefined for negative char
    // values, which bytes of accented letters can be.
    std::transform(status.begin(), status.end(), status.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return status.empty() ? "NOT_STARTED" : status;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string text;
    for (const auto& part : parts) {
        // The separator depends on the text so far being non-empty, so empty leading parts would
        // get none. The callers here pass only non-empty parts.
        if (!text.empty())
            text += separator;
        text += part;
    }
    return text;
}

} // namespace

bool rider_has_result(const models::Rider& rider)
{
    static constexpr std::array<std::string_view, 6> TERMINAL = {"EL", "VK", "WD", "DNS", "RET", "FINISHED"};
    const std::string status = upper_status(rider);
    return std::find(TERMINAL.begin(), TERMINAL.end(), status) != TERMINAL.end();
}

models::RiderPtr published_rider_for(const models::RiderPtr& rider, const models::RiderList& startlist,
                                     const std::optional<models::RiderList>& published)
{
    if (!rider || !published || published->empty())
        return nullptr;
    // The search compares pointers: the rider must be the very object in the start list. For a
    // copy the index stays -1, and both the position test and the occurrence count fall away.
    const auto found = std::find(startlist.begin(), startlist.end(), rider);
    const long index = found == startlist.end() ? -1 : static_cast<long>(found - startlist.begin());
    if (index >= 0 && index < static_cast<long>(published->size())) {
        const auto& same_position = (*published)[static_cast<std::size_t>(index)];
        if (same_position && pair_key(*same_position) == pair_key(*rider))
            return same_position;
    }
    models::RiderList matches;
    for (const auto& row : *published)
        if (row && same_start(*row, *rider))
            matches.push_back(row);
    if (!matches.empty()) {
        // Counts how many earlier starts equal this one. If a pair starts twice in a category, at
        // indices 2 and 7, the rider at 7 gets occurrence 1 and so the second published match.
        // With fewer published matches than that, the last one is taken; with index -1 the count
        // stays 0 and the first is taken.
        std::size_t occurrence = 0;
        for (long i = 0; i < index; ++i) {
            const auto& before = startlist[static_cast<std::size_t>(i)];
            if (before && same_start(*before, *rider))
                ++occurrence;
        }
        return occurrence < matches.size() ? matches[occurrence] : matches.back();
    }
    // Last resort: the category is ignored, so a pair published under another category is still
    // found.
    for (const auto& row : *published)
        if (row && pair_key(*row) == pair_key(*rider))
            return row;
    return nullptr;
}

models::RiderList dashboard_rows(const models::RiderList& startlist,
                                 const std::optional<models::RiderList>& published, bool published_complete)
{
    if (!published || published->empty())
        return startlist;
    models::RiderList rows;
    // A complete official list replaces the local one, in its own order and without rows that have
    // no result yet.
    if (published_complete) {
        for (const auto& row : *published)
            if (row && rider_has_result(*row))
                rows.push_back(row);
        return rows;
    }
    // Remembers published rows already placed, by address, so the closing loop adds only the rest.
    // With local riders A and B and published results for B and C, the list becomes A (local), B
    // (published), C (published).
    std::set<const models::Rider*> used;
    for (const auto& rider : startlist) {
        if (!rider)
            continue;
        // An excluded rider without data is skipped before the lookup, so its published row is not
        // marked as used and can still be appended below if it has a result.
        if (rider->excluded_from_main_by_official && !portal::protocol_row_has_data(*rider))
            continue;
        const auto counterpart = published_rider_for(rider, startlist, published);
        // A published row without a result does not displace the local one, which may hold newer
        // data.
        if (counterpart && rider_has_result(*counterpart)) {
            used.insert(counterpart.get());
            rows.push_back(counterpart);
        } else {
            rows.push_back(rider);
        }
    }
    for (const auto& row : *published)
        if (row && !used.count(row.get()) && rider_has_result(*row))
            rows.push_back(row);
    return rows;
}

std::string result_mode_description(std::string_view mode)
{
    static const std::array<std::pair<std::string_view, std::string_view>, 10> TEXTS = {{
        {"faults_time", "Hibapont + idő szerinti rangsor"},
        {"faults_time_jump_off", "Alappálya és összevetés"},
        {"two_phase", "Kétfázisos eredmény"},
        {"two_phase_continuous", "Megszakítás nélküli két fázis"},
        {"two_round", "Kétfordulós eredmény"},
        {"ideal_time", "Ideális időhöz mért eltérés"},
        {"progressive_score", "Gyűjtött pont + idő"},
        {"style_competition", "Stíluspontozás"},
        {"style_jump_off", "Stíluspontozás és összevetés"},
        {"table_c", "C szabály: korrigált idő"},
    }};
    for (const auto& [name, text] : TEXTS)
        if (name == mode)
            return std::string(text);
    // An unknown mode gets a general heading instead of an empty one.
    return "Aktuális elbírálás szerinti rangsor";
}

int style_jump_off_quota(int scored_riders, double qualification_percent)
{
    if (scored_riders <= 0)
        return 0;
    // The small deduction keeps a rounding error just above a whole number from adding a rider.
    // Ten riders at 25 percent give 2.5 and so 3; eight give exactly 2. Very small shares end at 1
    // through the lower bound.
    const double quota = std::ceil(scored_riders * qualification_percent / 100.0 - 1e-9);
    return std::max(1, static_cast<int>(quota));
}

models::RiderList jump_off_candidates(const models::RiderList& startlist, const rules::RuleEngine& engine,
                                      std::string_view mode, double qualification_percent)
{
    if (mode != "faults_time_jump_off" && mode != "style_jump_off")
        return {};
    models::RiderList finished;
    for (const auto& rider : startlist)
        if (rider && rider->status == "FINISHED")
            finished.push_back(rider);
    if (mode == "faults_time_jump_off") {
        if (finished.size() < 2)
            return {};
        // Reading the first element relies on the size test above. Faults of 0, 4 and 0 return the
        // two riders on 0; faults of 0, 4 and 4 leave a sole leader and return nothing.
        double best = finished.front()->total_faults;
        for (const auto& rider : finished)
            best = std::min(best, rider->total_faults);
        models::RiderList tied;
        for (const auto& rider : finished)
            if (rider->total_faults == best)
                tied.push_back(rider);
        return tied.size() >= 2 ? tied : models::RiderList{};
    }
    // Finished riders without a style score drop out before the quota is worked out, so they do
    // not enlarge it.
    models::RiderList scored;
    for (const auto& rider : finished)
        if (rider->style_total_score)
            scored.push_back(rider);
    scored = competition::sort_by_result(scored, engine);
    const int quota = style_jump_off_quota(static_cast<int>(scored.size()), qualification_percent);
    models::RiderList qualified;
    // Ties at the cut extend the quota, which needs equal scores to stand next to each other after
    // the sort. With eight riders at 25 percent the quota is 2; scores starting 8.5, 8.0, 8.0, 7.5
    // let three through, and the loop stops at 7.5.
    for (std::size_t i = 0; i < scored.size(); ++i) {
        if (static_cast<int>(i) < quota ||
            (!qualified.empty() && scored[i]->style_total_score == qualified.back()->style_total_score))
            qualified.push_back(scored[i]);
        else
            break;
    }
    return qualified;
}

std::string jump_off_preview_text(const std::vector<std::string>& jump_off_labels,
                                  const models::RiderList& candidates, bool show_course, bool show_riders)
{
    std::vector<std::string> parts;
    if (show_course) {
        std::vector<std::string> labels;
        for (const auto& label : jump_off_labels) {
            const std::string trimmed = common::trim(label);
            // Repeated labels are dropped after trimming and the first occurrence keeps its place:
            // "1", " 1" and "2" become "1 - 2".
            if (!trimmed.empty() && std::find(labels.begin(), labels.end(), trimmed) == labels.end())
                labels.push_back(trimmed);
        }
        if (!labels.empty())
            parts.push_back("ÖSSZEVETÉS PÁLYA: " + join(labels, " - "));
    }
    if (show_riders) {
        std::vector<std::string> entries;
        int number = 0;
        for (const auto& rider : candidates) {
            // The number advances before the null test, so it stays the candidate's position in
            // the list even when an entry before it is missing or has no names.
            ++number;
            if (!rider)
                continue;
            std::vector<std::string> names;
            for (const auto* name : {&rider->rider_name, &rider->horse_name})
                if (!common::trim(*name).empty())
                    names.push_back(common::trim(*name));
            if (!names.empty())
                entries.push_back(std::to_string(number) + ". " + join(names, " - "));
        }
        if (!entries.empty())
            parts.push_back("ÖSSZEVETÉS LOVASAI: " + join(entries, "   "));
    }
    const std::string text = join(parts, "   ");
    // With both course and riders present the text is returned twice in a row, six spaces apart; a
    // single part appears once, and no parts give an empty string.
    return parts.size() == 2 ? text + "      " + text : text;
}

} // namespace vyx::gui::main_window
