#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vyx::gui::protocol
{

// Obstacle labels: the obstacle's number with optional capital letters ("7", "5A", "10J").

// The label's leading run of digits as a number; 0 without leading digits.
long long jump_number(std::string_view label);

// Every run of decimal digits is one number; everything else only separates them.
std::set<long long> parse_numbers(std::string_view text);

// Labels 1 .. jump_count; a number among the quadruple, triple or combination numbers (the largest
// wins) becomes its elements nA..nD, nA..nC or nA, nB.
std::vector<std::string> build_jump_labels(int jump_count, std::string_view combinations,
                                           std::string_view triple, std::string_view quadruple);

// The judge's text of a jump-off or second-round course ("1-3-5-6-7a-b-9" or "1,3,5,6,7ab-9"):
// pieces cut at white space, commas, semicolons and hyphens; "7ab" gives 7A, 7B; a letter piece
// repeats the last number ("7a-b"); unreadable pieces give nothing. Order and repeats are kept.
std::vector<std::string> parse_jump_off_labels(std::string_view text);

// The labels of the given course whose number is below (first phase) or at least (second phase)
// the second phase's first obstacle.
std::vector<std::string> labels_before(const std::vector<std::string>& labels, long long first_jump);
std::vector<std::string> labels_from(const std::vector<std::string>& labels, long long first_jump);

} // namespace vyx::gui::protocol
