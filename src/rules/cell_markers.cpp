/*
 * Reads the markers typed into protocol cells, such as "4", "4x" or "4.", and totals them as
 * faults, refusals, time penalties and progressive points. Cells are first normalised to
 * lower-case text without spaces, then split into leading digits and a rest that each discipline
 * judges by its own rules. The three marker parsers throw InvalidMarker on input they do not
 * accept, whereas the totals count such cells as nothing. The progressive functions work on the
 * split text directly and do not throw for a bad marker.
 */
#include "rules/cell_markers.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "common/errors.h"
#include "common/text.h"

namespace vyx::rules
{

namespace
{

// A marker split into its leading digits and the rest.
struct MarkerParts
{
    // Both views point into the string that was split, so that string must outlive the parts.
    // Callers keep it in a local variable.
    std::string_view digits;
    std::string_view rest;

    bool has_digits() const { return !digits.empty(); }
    bool rest_is_refusal_stop() const { return rest == "."; }
    // Also true for an empty rest, so a plain "4" passes. Only lower-case "x" is recognised, which
    // marker_text provides.
    bool rest_is_only_x() const
    {
        return std::all_of(rest.begin(), rest.end(), [](char c) { return c == 'x'; });
    }
    // Simply the length of the rest, so it is a count of x only once rest_is_only_x has been
    // checked.
    int x_count() const { return static_cast<int>(rest.size()); }
};

// "8xx" becomes "8" and "xx"; "x" alone has empty digits.
MarkerParts split_marker(std::string_view text)
{
    std::size_t end = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    return {text.substr(0, end), text.substr(end)};
}

// Summing in a double means that a very long digit string loses precision instead of overflowing
// an integer.
double digits_value(std::string_view digits)
{
    double value = 0.0;
    for (char c : digits) {
        value = value * 10.0 + (c - '0');
    }
    return value;
}

// The digits without leading zeros ("0" for zeros only), so the text stays exact for any length.
std::string digits_text(std::string_view digits)
{
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string("0") : std::string(digits.substr(first));
}

std::string whole_text(double value)
{
    return std::to_string(static_cast<long long>(value));
}

// This overload and the one below hide the difference between a list and a labelled map, so each
// total is written once for both.
template <typename Function>
void for_each_cell(const std::vector<CellValue>& values, Function&& function)
{
    for (const CellValue& value : values) {
        function(value);
    }
}

template <typename Function>
void for_each_cell(const ProtocolCells& cells, Function&& function)
{
    for (const auto& [label, value] : cells) {
        function(value);
    }
}

template <typename Cells>
double sum_marker_penalties(const Cells& cells)
{
    double total = 0.0;
    for_each_cell(cells, [&](const CellValue& value) { total += marker_time_penalty_seconds(value); });
    return total;
}

// The totals are added only after parsing succeeds, so an invalid cell contributes nothing and
// does not stop the sum.
template <typename Cells>
StyleFaultTotals sum_style_faults(const Cells& cells)
{
    StyleFaultTotals totals;
    for_each_cell(cells, [&](const CellValue& value) {
        try {
            const StyleFaultMarker marker = parse_style_fault_marker(value);
            totals.faults += marker.faults;
            totals.refusals += marker.refusals;
        } catch (const InvalidMarker&) {
        }
    });
    return totals;
}

template <typename Cells>
TableCFaultTotals sum_table_c_faults(const Cells& cells)
{
    TableCFaultTotals totals;
    for_each_cell(cells, [&](const CellValue& value) {
        try {
            const TableCMarker marker = parse_table_c_marker(value);
            totals.faults += marker.faults;
            totals.refusals += marker.refusals;
            // Counts cells in which a refusal and a knock came together, at most one per cell.
            totals.refusals_with_knock += marker.refusal_with_knock;
        } catch (const InvalidMarker&) {
        }
    });
    return totals;
}

template <typename Cells>
double sum_progressive_penalties(const Cells& cells)
{
    double total = 0.0;
    for_each_cell(cells,
                  [&](const CellValue& value) { total += progressive_marker_time_penalty_seconds(value); });
    return total;
}

} // namespace

// Collapsing first turns other white space into plain spaces, which the loop then removes: " 4 X"
// becomes "4x".
std::string marker_text(const CellValue& value)
{
    const std::string collapsed = common::collapse_spaces(models::cell_text(value));
    std::string text;
    text.reserve(collapsed.size());
    for (char c : collapsed) {
        if (c != ' ') {
            text += c;
        }
    }
    return common::ascii_lower(text);
}

// Accepts digits with any number of x, or digits followed by a point. A bare "x" is rejected here,
// though the style and Table C parsers accept it.
FaultMarker parse_fault_marker(const CellValue& value)
{
    const std::string text = marker_text(value);
    // Empty and "0" both give blank text, while "-" below keeps its sign although it also means no
    // faults.
    if (text.empty() || text == "0") {
        return {"", 0.0, 0};
    }
    if (text == "-") {
        return {"-", 0.0, 0};
    }
    const MarkerParts parts = split_marker(text);
    // "4." gives 4 faults and an x count of 0, so it adds no time penalty.
    if (parts.has_digits() && parts.rest_is_refusal_stop()) {
        return {digits_text(parts.digits) + ".", digits_value(parts.digits), 0};
    }
    // "04xx" is stored as "4xx" with 4 faults and a count of 2.
    if (parts.has_digits() && parts.rest_is_only_x()) {
        return {digits_text(parts.digits) + std::string(parts.rest), digits_value(parts.digits),
                parts.x_count()};
    }
    throw InvalidMarker("Invalid fault marker");
}

double marker_time_penalty_seconds(const CellValue& value)
{
    try {
        const FaultMarker marker = parse_fault_marker(value);
        // Six seconds for each x, but only if the cell has faults: "8xx" costs 12 s and "0x"
        // nothing.
        return marker.faults > 0.0 ? 6.0 * marker.x_count : 0.0;
    } catch (const InvalidMarker&) {
        return 0.0;
    }
}

double marker_time_penalty_total(const std::vector<CellValue>& values)
{
    return sum_marker_penalties(values);
}

double marker_time_penalty_total(const ProtocolCells& cells)
{
    return sum_marker_penalties(cells);
}

// Each refusal is worth at least 4 faults, and a lower number is raised to that: "x" becomes "4x"
// and "4xx" becomes "8xx", while "9xx" keeps its 9.
StyleFaultMarker parse_style_fault_marker(const CellValue& value)
{
    const std::string text = marker_text(value);
    if (text.empty() || text == "-" || text == "0") {
        return {"-", 0.0, 0};
    }
    const MarkerParts parts = split_marker(text);
    if (!parts.rest_is_only_x()) {
        throw InvalidMarker("Invalid style fault marker");
    }
    const int refusals = parts.x_count();
    const double given = digits_value(parts.digits);
    const double minimum = 4.0 * refusals;
    StyleFaultMarker marker;
    marker.refusals = refusals;
    // Without digits the given value is 0, so a bare "x" must take the minimum.
    if (parts.has_digits() && given >= minimum) {
        marker.faults = given;
        marker.text = digits_text(parts.digits);
    } else {
        marker.faults = minimum;
        marker.text = whole_text(minimum);
    }
    marker.text += std::string(parts.rest);
    return marker;
}

StyleFaultTotals style_fault_totals(const std::vector<CellValue>& values)
{
    return sum_style_faults(values);
}

StyleFaultTotals style_fault_totals(const ProtocolCells& cells)
{
    return sum_style_faults(cells);
}

// Unlike the style parser, this does not raise the faults for a refusal: "x" stays at 0 faults
// with one refusal.
TableCMarker parse_table_c_marker(const CellValue& value)
{
    const std::string text = marker_text(value);
    if (text.empty() || text == "0") {
        return {"", 0.0, 0, 0};
    }
    if (text == "-") {
        return {"-", 0.0, 0, 0};
    }
    const MarkerParts parts = split_marker(text);
    if (!parts.rest_is_only_x()) {
        throw InvalidMarker("Invalid Table C marker");
    }
    TableCMarker marker;
    marker.faults = digits_value(parts.digits);
    marker.refusals = parts.x_count();
    // A refusal with 4 or more faults counts as one with a knock. "4xx" still gives 1, not 2.
    marker.refusal_with_knock = marker.refusals > 0 && marker.faults >= 4.0 ? 1 : 0;
    // A zero is dropped from the text, so "0x" is written as "x".
    marker.text = (marker.faults > 0.0 ? digits_text(parts.digits) : std::string()) + std::string(parts.rest);
    return marker;
}

TableCFaultTotals table_c_fault_totals(const std::vector<CellValue>& values)
{
    return sum_table_c_faults(values);
}

TableCFaultTotals table_c_fault_totals(const ProtocolCells& cells)
{
    return sum_table_c_faults(cells);
}

// For 8 obstacles the labels are "1" to "8" and then "8J". The joker shares the last obstacle's
// number, which the scoring uses to treat the two as alternatives.
std::vector<std::string> progressive_jump_labels(int obstacle_count)
{
    if (obstacle_count != 8 && obstacle_count != 10) {
        throw UserError("A fokozatos nehézségű pálya 8 vagy 10 akadályos lehet.");
    }
    std::vector<std::string> labels;
    labels.reserve(static_cast<std::size_t>(obstacle_count) + 1);
    for (int number = 1; number <= obstacle_count; ++number) {
        labels.push_back(std::to_string(number));
    }
    labels.push_back(std::to_string(obstacle_count) + "J");
    return labels;
}

// Reads only the leading digits, so "8J" gives 8, and a label that starts with anything else gives
// 0.
long long progressive_obstacle_number(std::string_view label)
{
    long long number = 0;
    for (char c : label) {
        if (c < '0' || c > '9') {
            break;
        }
        // Labels are short; a runaway digit string stops growing instead of overflowing.
        if (number > (LLONG_MAX - 9) / 10) {
            break;
        }
        number = number * 10 + (c - '0');
    }
    return number;
}

bool is_progressive_joker(std::string_view label)
{
    const std::string upper = common::to_upper(common::collapse_spaces(label));
    return upper.ends_with("J") || upper.find("JOKER") != std::string::npos;
}

// Points lost through refusals only: "4." and "4x" cost 4, and "4xx" costs 8. A plain "4" returns
// 0, because that obstacle already earns no points.
double progressive_refusal_faults(const CellValue& value)
{
    const std::string text = marker_text(value);
    const MarkerParts parts = split_marker(text);
    if (!parts.has_digits()) {
        return 0.0;
    }
    if (parts.rest_is_refusal_stop()) {
        return digits_value(parts.digits);
    }
    if (!parts.rest.empty() && parts.rest_is_only_x()) {
        // From two x upwards the digits are ignored and each x costs 4.
        return parts.x_count() >= 2 ? 4.0 * parts.x_count() : digits_value(parts.digits);
    }
    return 0.0;
}

// One x is judged by the faults beside it: "4x" is one refusal and 6 s, "8x" is two and 12 s, and
// "0x" still counts as one. With several x their number decides, so "4xx" is 12 s.
double progressive_marker_time_penalty_seconds(const CellValue& value)
{
    const std::string text = marker_text(value);
    const MarkerParts parts = split_marker(text);
    if (!parts.has_digits() || parts.rest.empty() || !parts.rest_is_only_x()) {
        return 0.0;
    }
    const double refusals = parts.x_count() >= 2
                                ? static_cast<double>(parts.x_count())
                                : std::max(1.0, std::floor(digits_value(parts.digits) / 4.0));
    return 6.0 * refusals;
}

double progressive_marker_time_penalty_total(const std::vector<CellValue>& values)
{
    return sum_progressive_penalties(values);
}

double progressive_marker_time_penalty_total(const ProtocolCells& cells)
{
    return sum_progressive_penalties(cells);
}

// Adds the points of cleared obstacles, then takes off refusal faults and time faults. With
// obstacles 1 to 8 and the joker all clear, 1 to 7 give 28 and the joker 16, so 44; "4x" at
// obstacle 3 loses its 3 points and 4 more, leaving 37.
double calculate_progressive_score(const ProtocolCells& protocol_faults,
                                   const std::vector<std::string>& jump_labels,
                                   std::optional<double> time_faults)
{
    long long final_number = 0;
    for (const std::string& label : jump_labels) {
        final_number = std::max(final_number, progressive_obstacle_number(label));
    }

    double score = 0.0;
    std::optional<double> best_final;
    for (const std::string& label : jump_labels) {
        const auto cell = protocol_faults.find(label);
        // An empty cell means no result yet and earns nothing, unlike a "0" or "-", which marks a
        // clear jump.
        if (cell == protocol_faults.end() || models::cell_is_empty_text(cell->second)) {
            continue;
        }
        const CellValue& value = cell->second;
        const auto* number = std::get_if<long long>(&value);
        const auto* text = std::get_if<std::string>(&value);
        // Compares the raw cell, not the normalised text, so the string must be exactly "0" or
        // "-".
        const bool clear =
            (number != nullptr && *number == 0) || (text != nullptr && (*text == "0" || *text == "-"));
        const long long obstacle = progressive_obstacle_number(label);
        const double points = static_cast<double>(obstacle) * (is_progressive_joker(label) ? 2.0 : 1.0);
        const double earned = clear ? points : 0.0;
        if (obstacle == final_number) {
            // The last obstacle and its joker share a number, and only the better of the two
            // counts: 8 and 16 give 16, not 24.
            best_final = std::max(best_final.value_or(earned), earned);
        } else {
            score += earned;
        }
    }
    score += best_final.value_or(0.0);

    // Goes through every cell, including those whose label is not in jump_labels, so a refusal
    // there still costs points.
    for (const auto& [label, value] : protocol_faults) {
        score -= progressive_refusal_faults(value);
    }
    return score - time_faults.value_or(0.0);
}

} // namespace vyx::rules
