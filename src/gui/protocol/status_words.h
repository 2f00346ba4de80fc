#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/rider.h"

namespace vyx::gui::protocol
{

// Statuses typed as loose words into any cell of a row; Qt-free so the rules can be tested alone.

// Case folded, accents dropped, then only a-z and 0-9 kept ("Nem indult" -> "nemindult").
std::string normalized_status_input(std::string_view value);
// Optimal-string-alignment distance of two texts (an adjacent swap costs 1).
int status_edit_distance(std::string_view left, std::string_view right);
// EL, RET, WD or DNS for a word close to a status word; VK is never typed as a word.
std::optional<std::string_view> recognized_status_input(std::string_view value);

// Marker texts shown in place of the time: "Kizárva", "Feladta", "Visszalépett", "Nem indult", "VK";
// empty for a status without a marker.
std::string_view status_marker_text(std::string_view status);
std::string rider_status_marker(const models::Rider& rider);
std::string jump_off_status_marker(const models::Rider& rider);

// The status a stored status word stands for ("Kizárva időhatár miatt" is EL too); none otherwise.
std::optional<std::string_view> status_for_stored_word(std::string_view text);

// EL, RET, WD, DNS and VK end a rider's round.
bool is_terminal_status(std::string_view status);
// Terminal or FINISHED, compared in capitals: the rider is done with this course.
bool is_done_status(std::string_view status);

} // namespace vyx::gui::protocol
