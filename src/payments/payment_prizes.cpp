/*
 * Reads an event's cached prizes, works out places for details stored without one, and writes the
 * labelled amounts into the payment rows. Rows and cache meet on a key of licence and horse
 * number. Places have to be settled before labels are built, because the place is part of the
 * label.
 */
#include "payments/payment_prizes.h"

#include <algorithm>
#include <cmath>
#include <regex>
#include <set>

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "payments/payment_state.h"

namespace vyx::payments
{

namespace
{

using common::Json;

// A number is cut to its whole part, and a text counts by its leading digits: "12. hely" gives 12,
// while "0" and "abc" give no rank.
std::optional<int> rank_of(const Json& value)
{
    if (value.is_number()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && number >= 1)
            return static_cast<int>(number);
        return std::nullopt;
    }
    if (value.is_string()) {
        std::string digits;
        for (char c : common::trim(value.get<std::string>())) {
            if (c < '0' || c > '9')
                break;
            digits += c;
        }
        // At most six digits are accepted, which keeps std::stoi within range.
        if (!digits.empty() && digits.size() < 7 && std::stoi(digits) >= 1)
            return std::stoi(digits);
    }
    return std::nullopt;
}

} // namespace

std::optional<PrizeCacheDetails> read_prize_cache(const std::filesystem::path& path)
{
    const std::optional<std::string> text = common::read_file(path);
    if (!text)
        return std::nullopt;
    const std::optional<Json> parsed = common::parse_json(*text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    PrizeCacheDetails cache;
    for (const auto& [pair, entry] : parsed->items()) {
        if (!entry.is_object())
            continue;
        const auto details = entry.find("details");
        if (details == entry.end() || !details->is_object())
            continue;
        // Created before the details are read, so a pair with empty details still gets an entry
        // with an empty list.
        std::vector<PrizeDetail>& list = cache[pair];
        for (const auto& [competition, value] : details->items()) {
            PrizeDetail detail;
            detail.competition_id = competition;
            if (value.is_object()) {
                if (const auto name = value.find("name"); name != value.end() && name->is_string())
                    detail.name = name->get<std::string>();
                if (const auto amount = value.find("amount"); amount != value.end())
                    detail.amount = parse_money(*amount);
                if (const auto rank = value.find("rank"); rank != value.end())
                    detail.rank = rank_of(*rank);
            } else {
                // Anything but an object is taken as the amount itself; such a detail is left out
                // of rank inference and labelled by its competition id.
                detail.bare_amount = true;
                detail.amount = parse_money(value);
            }
            list.push_back(std::move(detail));
        }
    }
    return cache;
}

// Two passes are needed, as a place depends on the amounts of all pairs in the competition.
// Unranked amounts of 300, 200, 200 and 100 get places 1, 2, 2 and 3. Details with a stored rank
// neither change nor shift the others.
void infer_prize_ranks(PrizeCacheDetails& details)
{
    std::map<std::string, std::set<double, std::greater<>>> unranked;
    for (const auto& [pair, list] : details)
        for (const auto& detail : list)
            if (!detail.bare_amount && !detail.rank)
                unranked[detail.competition_id].insert(detail.amount);
    for (auto& [pair, list] : details)
        for (auto& detail : list) {
            if (detail.bare_amount || detail.rank)
                continue;
            const auto& amounts = unranked[detail.competition_id];
            detail.rank = static_cast<int>(std::distance(amounts.begin(), amounts.find(detail.amount))) + 1;
        }
}

// With rank 2, "Kupa (120 cm)" becomes "Kupa (2. hely)"; without a rank the name keeps its
// parentheses.
std::string prize_label(const PrizeDetail& detail)
{
    std::string label =
        detail.bare_amount || detail.name.empty() ? detail.competition_id + ".)" : detail.name;
    if (detail.rank) {
        static const std::regex trailing_part(R"(\s*\([^()]*\)\s*$)");
        label =
            std::regex_replace(label, trailing_part, "") + " (" + std::to_string(*detail.rank) + ". hely)";
    }
    return label;
}

void fill_prizes(std::vector<PaymentRow>& rows, PrizeCacheDetails details)
{
    infer_prize_ranks(details);
    for (auto& row : rows) {
        // Cleared before the lookup, so a row whose pair is no longer in the cache loses its old
        // prizes.
        row.prizes.clear();
        const auto found = details.find(common::trim(row.license_no) + "|" + common::trim(row.horse_no));
        if (found == details.end())
            continue;
        for (const auto& detail : found->second)
            row.prizes.set(prize_label(detail), detail.amount);
    }
}

void apply_cached_prizes(std::vector<PaymentRow>& rows, const std::optional<std::string>& event_id)
{
    if (!event_id || event_id->empty())
        return;
    auto details = read_prize_cache(payments_base_dir(event_id) / "prizes.json");
    // A readable cache with no entries still reaches fill_prizes and so empties the prizes of
    // every row, unlike a missing file.
    if (details)
        fill_prizes(rows, std::move(*details));
}

} // namespace vyx::payments
