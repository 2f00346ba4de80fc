/*
 * Finds a rider's place in stored championship standings and works out the rank to show. Riders
 * and standings rows are matched by folded rider and horse names, since no id is compared. The
 * final rank starts from the tied standing rank and is spread by jump-off results once the tied
 * riders have finished. The display rank is a separate rule for style jump-offs and does not read
 * the standings. Malformed or incomplete JSON leads to an empty result, not an error.
 */
#include "gui/protocol/championship_ranks.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/text.h"
#include "models/rule_profile.h"

namespace vyx::gui::protocol
{

// Both sides of a comparison must go through this function, or differences in case and spacing
// would break the match.
std::pair<std::string, std::string> championship_pair_key(std::string_view rider_name,
                                                          std::string_view horse_name)
{
    return {common::fold_text(rider_name), common::fold_text(horse_name)};
}

namespace
{

// A missing key and a value of another type both read as empty text.
std::string json_string(const nlohmann::json& row, const char* key)
{
    const auto found = row.find(key);
    return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

// The returned pointer points into the context, so it is valid only while that JSON lives and is
// not changed.
const nlohmann::json* championship_row_for(const nlohmann::json& context, const models::Rider& rider)
{
    if (!context.is_object()) {
        return nullptr;
    }
    const auto standings = context.find("standings");
    if (standings == context.end() || !standings->is_object()) {
        return nullptr;
    }
    const auto categories = standings->find("categories");
    if (categories == standings->end() || !categories->is_array()) {
        return nullptr;
    }
    const auto key = championship_pair_key(rider.rider_name, rider.horse_name);
    for (const nlohmann::json& category : *categories) {
        // For a category that is no object, end() is just a filler. The is_object test below runs
        // first and skips it, so one bad category does not stop the search.
        const auto rows = category.is_object() ? category.find("rows") : category.end();
        if (!category.is_object() || rows == category.end() || !rows->is_array()) {
            continue;
        }
        for (const nlohmann::json& row : *rows) {
            if (row.is_object() &&
                championship_pair_key(json_string(row, "rider"), json_string(row, "horse")) == key) {
                return &row;
            }
        }
    }
    return nullptr;
}

std::optional<int> standing_rank(const nlohmann::json& row)
{
    const auto found = row.find("rank");
    if (found == row.end()) {
        return std::nullopt;
    }
    if (found->is_number()) {
        const double value = found->get<double>();
        // The bound keeps the cast within the range of int, and a fraction is cut, so 2.0 and 2.9
        // both give 2.
        return std::isfinite(value) && std::abs(value) < 1e9 ? std::optional<int>(static_cast<int>(value))
                                                             : std::nullopt;
    }
    if (found->is_string()) {
        try {
            // stoi reads leading digits, so "3." gives 3. Text without a number, or one too large
            // for int, throws and gives none.
            return std::stoi(found->get<std::string>());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Example: three riders tied at rank 2 have jump-off faults 4, 0 and 0, and the two clear ones
// took 41 and 38 seconds. The order is 38, 41, then the one with 4 faults, so their ranks are 2, 3
// and 4.
std::optional<int> championship_final_rank_for(const nlohmann::json& context, const models::RiderList& riders,
                                               const models::Rider& rider)
{
    const nlohmann::json* row = championship_row_for(context, rider);
    if (row == nullptr) {
        return std::nullopt;
    }
    const std::optional<int> tied_rank = standing_rank(*row);
    if (!tied_rank.has_value()) {
        return std::nullopt;
    }
    // The tied group comes from the rider list, so a tied pair that is in the standings but not in
    // this list takes no place.
    std::vector<const models::Rider*> candidates;
    for (const models::RiderPtr& other : riders) {
        const nlohmann::json* other_row = championship_row_for(context, *other);
        if (other_row != nullptr && standing_rank(*other_row) == tied_rank) {
            candidates.push_back(other.get());
        }
    }
    const bool all_finished = std::all_of(candidates.begin(), candidates.end(), [](const models::Rider* c) {
        return c->jump_off_status == models::STATUS_FINISHED;
    });
    // One tied rider without a finished jump-off keeps the whole group at the shared rank, so no
    // half-decided order shows.
    if (candidates.empty() || !all_finished) {
        return tied_rank;
    }
    const bool style = json_string(context, "tie_break_kind") == "jump_off_style";
    // Riders equal in faults and time keep their list order and still get consecutive ranks. A
    // missing time sorts as 0, ahead of real times.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [style](const models::Rider* a, const models::Rider* b) {
                         if (a->jump_off_total_faults != b->jump_off_total_faults) {
                             return style ? a->jump_off_total_faults > b->jump_off_total_faults
                                          : a->jump_off_total_faults < b->jump_off_total_faults;
                         }
                         return a->jump_off_time.value_or(0.0) < b->jump_off_time.value_or(0.0);
                     });
    // The search compares addresses, so the rider must be the object held in the list. A copy gets
    // the tied rank.
    const auto place = std::find(candidates.begin(), candidates.end(), &rider);
    if (place == candidates.end()) {
        return tied_rank;
    }
    return *tied_rank + static_cast<int>(place - candidates.begin());
}

std::optional<int> protocol_display_rank(const models::Rider& rider, std::string_view mode,
                                         double qualification_percent, bool base_round_complete,
                                         const models::RiderList& jump_off_candidates)
{
    // The special case needs a style jump-off with 25 percent qualifying, a complete base round
    // and no result mismatch. The tolerance absorbs floating-point error in the percentage.
    if (mode != models::MODE_STYLE_JUMP_OFF || std::abs(qualification_percent - 25.0) > 1e-9 ||
        !base_round_complete || rider.protocol_result_mismatch) {
        return rider.rank;
    }
    // A single finished candidate ends the shared first place for all of them. The status is
    // compared without regard to case.
    for (const models::RiderPtr& candidate : jump_off_candidates) {
        if (common::ascii_lower(candidate->jump_off_status) == "finished") {
            return rider.rank;
        }
    }
    for (const models::RiderPtr& candidate : jump_off_candidates) {
        // Matched by address again, so riders outside the candidates keep their own rank.
        if (candidate.get() == &rider) {
            return 1;
        }
    }
    return rider.rank;
}

} // namespace vyx::gui::protocol
