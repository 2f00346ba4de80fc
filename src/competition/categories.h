#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "models/rider.h"

namespace vyx::competition
{

using models::Rider;
using models::RiderList;

// The rider's category compared without regard to case: white space collapsed, trimmed, case-folded.
// Riders without a category form one group, the empty text.
std::string normalized_category(const Rider& rider);

// A folded category with every run of white space, full stops, underscores and hyphens made one
// blank ("I. osztályú" -> "i osztályú", "2. Start" -> "2 start").
std::string compact_category(std::string_view folded_category);

// Out of competition: status "VK" or the category "vk". Never ranked, never paid.
bool is_out_of_competition(const Rider& rider);

// A measured result to publish: status "VK" or "FINISHED".
bool has_numeric_result(const Rider& rider);

// More than one category among the riders (views show the category column only then).
bool has_multiple_categories(const RiderList& riders);

// Published block order: 0 open, 1 REV, 2 first class, 3 second start, 4 out of competition,
// 5 any other; within a block the compact category by character codes.
using CategorySortKey = std::pair<int, std::string>;
CategorySortKey category_sort_key(const Rider& rider);

// The category keeps the place of the whole field: first class, second start, out of competition.
bool uses_overall_field_rank(const Rider& rider);

// The folded category names a pair's second start: "2", optional white space and "start" as a
// separate word.
bool names_second_start(std::string_view text);

// The same tests on a compact category, for callers that fold each category text once.
int category_block(std::string_view compact);
bool category_keeps_field_place(std::string_view compact);

} // namespace vyx::competition
