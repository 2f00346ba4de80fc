#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "models/cell_value.h"

namespace vyx::rules
{

using models::CellValue;
using models::ProtocolCells;

// A cell that the marker grammar does not accept; the judging protocol clears such a cell.
class InvalidMarker : public std::invalid_argument
{
public:
    explicit InvalidMarker(const std::string& message) : std::invalid_argument(message) {}
};

// Cell texts that end a rider's round in every judging mode.
inline constexpr std::string_view CELL_ELIMINATED = "Kizárva";
inline constexpr std::string_view CELL_RETIRED = "Feladta";

// Every parser reads the cell as text with all white space removed and in lower case, so
// "4 X" and "4x" are one marker.
std::string marker_text(const CellValue& value);

// Table A (every mode but style, Table C and progressive; every jump-off cell).
struct FaultMarker
{
    std::string text;
    double faults = 0.0;
    int x_count = 0;
};

// "" and "0" an empty cell, "-" a clear jump, "N." a refusal worth N faults, N with x's.
// Throws InvalidMarker("Invalid fault marker").
FaultMarker parse_fault_marker(const CellValue& value);
// 6 s per x of a valid marker with N above 0, else 0.
double marker_time_penalty_seconds(const CellValue& value);
double marker_time_penalty_total(const std::vector<CellValue>& values);
double marker_time_penalty_total(const ProtocolCells& cells);

// Style rounds.
struct StyleFaultMarker
{
    std::string text;
    double faults = 0.0;
    int refusals = 0;
};

// "", "-", "0" are clear ("-"); otherwise optional N and x's, at least 4 faults per refusal.
// Throws InvalidMarker("Invalid style fault marker").
StyleFaultMarker parse_style_fault_marker(const CellValue& value);

struct StyleFaultTotals
{
    double faults = 0.0;
    int refusals = 0;
};

// Cells that do not parse are skipped.
StyleFaultTotals style_fault_totals(const std::vector<CellValue>& values);
StyleFaultTotals style_fault_totals(const ProtocolCells& cells);

// Table C rounds.
struct TableCMarker
{
    std::string text;
    double faults = 0.0;
    int refusals = 0;
    int refusal_with_knock = 0;
};

// "" and "0" empty, "-" clear, otherwise optional N and x's.
// Throws InvalidMarker("Invalid Table C marker").
TableCMarker parse_table_c_marker(const CellValue& value);

struct TableCFaultTotals
{
    double faults = 0.0;
    int refusals = 0;
    int refusals_with_knock = 0;
};

// Cells that do not parse are skipped.
TableCFaultTotals table_c_fault_totals(const std::vector<CellValue>& values);
TableCFaultTotals table_c_fault_totals(const ProtocolCells& cells);

// Progressive difficulty.

// "1" ... "<count>" and "<count>J". Only courses of 8 or 10 obstacles exist; any other count
// throws UserError("A fokozatos nehézségű pálya 8 vagy 10 akadályos lehet.").
std::vector<std::string> progressive_jump_labels(int obstacle_count);
// The digits at the very start of the label, 0 without any.
long long progressive_obstacle_number(std::string_view label);
// Trimmed and in capitals the label ends with "J" or contains "JOKER".
bool is_progressive_joker(std::string_view label);
// Faults one cell deducts from the score: N for "N."; for N with x's, 4 per x from two x's on,
// else N; 0 for anything else.
double progressive_refusal_faults(const CellValue& value);
// 6 s per refusal of N with x's: the x's from two on, else the larger of 1 and N / 4.
double progressive_marker_time_penalty_seconds(const CellValue& value);
double progressive_marker_time_penalty_total(const std::vector<CellValue>& values);
double progressive_marker_time_penalty_total(const ProtocolCells& cells);
// Points of a progressive round; may be negative.
double calculate_progressive_score(const ProtocolCells& protocol_faults,
                                   const std::vector<std::string>& jump_labels,
                                   std::optional<double> time_faults = 0.0);

} // namespace vyx::rules
