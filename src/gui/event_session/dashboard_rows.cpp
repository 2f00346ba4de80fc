/*
 * Matches riders of a local start list to rows of a published list and merges both into one list
 * for display. published_rider_for looks up the counterpart of one rider, and dashboard_rows calls
 * it for each local rider it keeps, noting by address which published rows it has placed so that
 * the leftovers can follow. Riders are handed on as the pointers received, not copied, so an edit
 * to a returned row changes the rider in the source list too. The result mode heading is a
 * separate table lookup.
 */
#include "gui/event_session/dashboard_rows.h"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "common/text.h"
#include "competition/exam_results.h"
#include "portal/published_results.h"

namespace vyx::gui::event_session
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

bool same_start(const models::Rider& a, const models::Rider& b)
{
    return pair_key(a) == pair_key(b) && category_key(a) == category_key(b);
}

} // namespace

models::RiderPtr published_rider_for(const models::RiderPtr& rider, const models::RiderList& startlist,
                                     const std::optional<models::RiderList>& published)
{
    if (!rider || !published || published->empty())
        return nullptr;
    // Compares pointers, so the rider has to be the very object held by the start list. A copy
    // gets index -1, which skips the position check and counts as the first occurrence.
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
    // A pair may start several times in one category: if it stands at start list indexes 2 and 7,
    // the rider at 7 has occurrence 1 and gets the second match. With fewer matches than
    // occurrences the last match is reused, so two local riders can share one published row.
    if (!matches.empty()) {
        std::size_t occurrence = 0;
        for (long i = 0; i < index; ++i) {
            const auto& before = startlist[static_cast<std::size_t>(i)];
            if (before && same_start(*before, *rider))
                ++occurrence;
        }
        return occurrence < matches.size() ? matches[occurrence] : matches.back();
    }
    for (const auto& row : *published)
        if (row && pair_key(*row) == pair_key(*rider))
            return row;
    return nullptr;
}

models::RiderList dashboard_rows(const models::RiderList& startlist,
                                 const std::optional<models::RiderList>& published, bool published_complete)
{
    // Without published rows the start list goes back unfiltered, null entries and excluded riders
    // included.
    if (!published || published->empty())
        return startlist;
    models::RiderList rows;
    if (published_complete) {
        for (const auto& row : *published)
            if (row && rider_has_result(*row))
                rows.push_back(row);
        return rows;
    }
    std::set<const models::Rider*> used;
    for (const auto& rider : startlist) {
        if (!rider)
            continue;
        if (rider->excluded_from_main_by_official && !portal::protocol_row_has_data(*rider))
            continue;
        const auto counterpart = published_rider_for(rider, startlist, published);
        if (counterpart && rider_has_result(*counterpart)) {
            used.insert(counterpart.get());
            rows.push_back(counterpart);
        } else {
            rows.push_back(rider);
        }
    }
    // A published row is appended here when it took no local rider's place, for example because
    // its start is absent from the local list.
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
    return "Aktuális elbírálás szerinti rangsor";
}

} // namespace vyx::gui::event_session
