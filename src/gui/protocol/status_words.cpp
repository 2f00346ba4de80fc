/*
 * Converts between rider statuses and the words people type or see for them. Typed text is
 * normalized, checked for one-letter short forms and then compared with a small constant table by
 * edit distance. Stored words and markers use exact matches instead. The functions keep no state,
 * and the marker views point to string literals, so they stay valid.
 */
#include "gui/protocol/status_words.h"

#include <array>
#include <cstdlib>

#include "common/text.h"
#include "models/rider_status.h"

namespace vyx::gui::protocol
{
namespace
{

// The word is held in the form normalized_status_input produces, since it is compared with that
// form.
struct StatusWord
{
    std::string_view word;
    std::string_view status;
};

// In the order that decides between equally close words.
constexpr std::array<StatusWord, 4> STATUS_WORDS = {{
    {"kizarva", models::STATUS_EL},
    {"feladta", models::STATUS_RET},
    {"visszalepett", models::STATUS_WD},
    {"nemindult", models::STATUS_DNS},
}};

} // namespace

std::string normalized_status_input(std::string_view value)
{
    // Accents go before the filter, which would otherwise delete an accented letter instead of
    // keeping its base letter: "Kizárva!" becomes "kizarva".
    const std::string stripped = common::strip_accents(common::fold_text(value));
    std::string out;
    out.reserve(stripped.size());
    for (const char c : stripped) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out.push_back(c);
        }
    }
    return out;
}

int status_edit_distance(std::string_view left, std::string_view right)
{
    return static_cast<int>(common::osa_distance(left, right));
}

std::optional<std::string_view> recognized_status_input(std::string_view value)
{
    const std::string text = normalized_status_input(value);
    // One-letter forms must match exactly; DNS has none.
    if (text == "k") {
        return models::STATUS_EL;
    }
    if (text == "f") {
        return models::STATUS_RET;
    }
    if (text == "v") {
        return models::STATUS_WD;
    }
    // A task ("feladat") is a common word in clubs and notes.
    if (text == "feladat" || text.size() < 5) {
        // One adjacent swap turns "feladat" into "feladta", so without this exit it would be read
        // as RET. Texts under five characters are refused as too short for a tolerant match.
        return std::nullopt;
    }
    std::optional<std::string_view> best;
    int best_distance = 0;
    for (const StatusWord& candidate : STATUS_WORDS) {
        // Longer words may contain more typing errors: "visszalepett" with 12 letters allows 3,
        // the other three words allow 2.
        const int allowance = candidate.word.size() >= 11 ? 3 : 2;
        const int length_gap =
            std::abs(static_cast<int>(text.size()) - static_cast<int>(candidate.word.size()));
        // The distance is at least the difference in length, so skipping here changes no result.
        if (length_gap > allowance) {
            continue;
        }
        const int distance = status_edit_distance(text, candidate.word);
        // The strict comparison keeps the earlier table entry on a tie.
        if (distance <= allowance && (!best.has_value() || distance < best_distance)) {
            best = candidate.status;
            best_distance = distance;
        }
    }
    return best;
}

std::string_view status_marker_text(std::string_view status)
{
    if (status == models::STATUS_EL) {
        return "Kizárva";
    }
    if (status == models::STATUS_RET) {
        return "Feladta";
    }
    if (status == models::STATUS_WD) {
        return "Visszalépett";
    }
    if (status == models::STATUS_DNS) {
        return "Nem indult";
    }
    if (status == models::STATUS_VK) {
        return "VK";
    }
    // A status without a marker, such as a running round, gives an empty text.
    return {};
}

std::string rider_status_marker(const models::Rider& rider)
{
    return std::string(status_marker_text(rider.status));
}

std::string jump_off_status_marker(const models::Rider& rider)
{
    return std::string(status_marker_text(rider.jump_off_status));
}

std::optional<std::string_view> status_for_stored_word(std::string_view text)
{
    // Matches the exact spelling, accents and capitals included.
    if (text == "Kizárva" || text == "Kizárva időhatár miatt") {
        return models::STATUS_EL;
    }
    if (text == "Feladta") {
        return models::STATUS_RET;
    }
    if (text == "Visszalépett") {
        return models::STATUS_WD;
    }
    if (text == "Nem indult") {
        return models::STATUS_DNS;
    }
    if (text == "VK") {
        return models::STATUS_VK;
    }
    return std::nullopt;
}

bool is_terminal_status(std::string_view status)
{
    // Compares exactly and leaves out FINISHED, unlike is_done_status.
    return status == models::STATUS_EL || status == models::STATUS_RET || status == models::STATUS_WD ||
           status == models::STATUS_DNS || status == models::STATUS_VK;
}

bool is_done_status(std::string_view status)
{
    for (const std::string_view done : {models::STATUS_EL, models::STATUS_VK, models::STATUS_WD,
                                        models::STATUS_DNS, models::STATUS_RET, models::STATUS_FINISHED}) {
        if (models::status_in_capitals_is(status, done)) {
            return true;
        }
    }
    return false;
}

} // namespace vyx::gui::protocol
