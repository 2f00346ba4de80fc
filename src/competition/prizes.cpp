#include "competition/prizes.h"

#include <charconv>
#include <string>

#include "common/text.h"
#include "competition/categories.h"

namespace vyx::competition
{

namespace
{

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A number, a number written as text; empty text, null and anything else count as 0.
double amount_value(const nlohmann::json& amount)
{
    if (amount.is_number()) {
        return amount.get<double>();
    }
    if (amount.is_string()) {
        const std::string text = common::trim(amount.get_ref<const std::string&>());
        double value = 0.0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc{} && end == text.data() + text.size()) {
            return value;
        }
    }
    return 0.0;
}

double place_amount(const nlohmann::json& schedule, int place)
{
    if (!schedule.is_object()) {
        return 0.0;
    }
    // JSON keys are texts, so the place number and the number as text are one key.
    const auto found = schedule.find(std::to_string(place));
    return found == schedule.end() ? 0.0 : amount_value(*found);
}

// The schedule that applies to the rider: a per-category schedule gives the entry of the rider's
// category (matched without regard to case), an empty one when none matches.
const nlohmann::json& schedule_for(const PrizeSchedule& schedule, const std::string& folded_category)
{
    static const nlohmann::json empty = nlohmann::json::object();
    if (!schedule.is_object()) {
        return empty;
    }
    bool per_category = false;
    for (const auto& [name, value] : schedule.items()) {
        if (value.is_object()) {
            per_category = true;
            break;
        }
    }
    if (!per_category) {
        return schedule;
    }
    for (const auto& [name, value] : schedule.items()) {
        if (common::fold_text(name) == folded_category) {
            return value;
        }
    }
    return empty;
}

double shared_amount(const PrizeSchedule& prize_schedule, const models::Rider& rider,
                     const models::RiderList* ranked_riders)
{
    if (is_out_of_competition(rider)) {
        return 0.0;
    }
    const std::string category = normalized_category(rider);
    const nlohmann::json& schedule = schedule_for(prize_schedule, category);
    if (!rider.rank.has_value()) {
        return 0.0;
    }
    const int rank = *rider.rank;
    int tied = 0;
    if (ranked_riders != nullptr) {
        for (const models::RiderPtr& other : *ranked_riders) {
            if (other->rank == rank && normalized_category(*other) == category) {
                ++tied;
            }
        }
    }
    tied = std::max(tied, 1);
    double sum = 0.0;
    for (int place = rank; place < rank + tied; ++place) {
        sum += place_amount(schedule, place);
    }
    return sum / tied;
}

// Length of a trailing class id in brackets ("(123)" with blanks around), or 0.
std::size_t trailing_class_id_length(std::string_view title)
{
    std::size_t end = title.size();
    while (end > 0 && is_blank(title[end - 1])) {
        --end;
    }
    if (end == 0 || title[end - 1] != ')') {
        return 0;
    }
    std::size_t digits_start = end - 1;
    while (digits_start > 0 && is_digit(title[digits_start - 1])) {
        --digits_start;
    }
    if (digits_start == end - 1 || digits_start == 0 || title[digits_start - 1] != '(') {
        return 0;
    }
    std::size_t start = digits_start - 1;
    while (start > 0 && is_blank(title[start - 1])) {
        --start;
    }
    return title.size() - start;
}

// Digits, an optional letter, optional white space, a full stop and an optional closing bracket.
bool begins_with_class_number(std::string_view title)
{
    std::size_t i = 0;
    while (i < title.size() && is_digit(title[i])) {
        ++i;
    }
    if (i == 0) {
        return false;
    }
    if (i < title.size() && ((title[i] >= 'a' && title[i] <= 'z') || (title[i] >= 'A' && title[i] <= 'Z'))) {
        ++i;
    }
    while (i < title.size() && is_blank(title[i])) {
        ++i;
    }
    return i < title.size() && title[i] == '.';
}

} // namespace

double prize_amount(const PrizeSchedule& prize_schedule, const models::Rider& rider)
{
    return shared_amount(prize_schedule, rider, nullptr);
}

double prize_amount(const PrizeSchedule& prize_schedule, const models::Rider& rider,
                    const models::RiderList& ranked_riders)
{
    return shared_amount(prize_schedule, rider, &ranked_riders);
}

std::string prize_detail_name(std::string_view competition_id, std::string_view title, int rank)
{
    std::string name = common::trim(title);
    name.erase(name.size() - trailing_class_id_length(name));
    if (!begins_with_class_number(name)) {
        name = common::trim(std::string(competition_id) + ".) " + name);
    }
    return name + " (" + std::to_string(rank) + ". hely)";
}

} // namespace vyx::competition
