#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/rider.h"

namespace vyx::gui::protocol
{

// What the grid stores for typed cells, Qt-free: obstacle grammars, result fields, status clears
// and the reading of stored cells when the grid is rebuilt.

// An obstacle text the cell's grammar accepted: the value to store and the canonical text to show.
struct ObstacleEntry
{
    models::CellValue stored;
    std::string shown;
};

// Reads a typed obstacle text (other than empty, "-" and "0") by the grammar of the cell: style
// for base cells of the style modes, Table C for every Table C cell, Table A otherwise. None when
// the grammar rejects it.
std::optional<ObstacleEntry> read_obstacle_entry(std::string_view mode, bool jump_off_cell,
                                                 std::string_view text);

// How a stored cell shows after a rebuild; the value is rewritten in its grammar's form, and a
// stored status word (or a leftover of an earlier status) becomes the rider's status.
std::string migrate_fault_status(models::Rider& rider, models::ProtocolCells& target,
                                 const std::string& label, std::string_view mode, bool jump_off_cell);

// Stores a number typed into a result column (`time`, `jump_off_time`, `time_faults`,
// `total_faults`, `jump_off_total_faults`, `style_score`). With `decimal_jump_off_points` the
// second-course total holds style points and keeps its decimals.
void apply_result_entry(models::Rider& rider, std::string_view field, std::optional<double> value,
                        bool preserve_time_faults, std::string_view mode,
                        bool decimal_jump_off_points = false);

// Clears an EL, WD, DNS or RET of the scope and the status words among its cells; false (nothing
// changed) for any other status.
bool clear_scope_status(models::Rider& rider, bool jump_off);

// The judge's clear of one rider's full result, and of the second-course result only.
void clear_rider_result_data(models::Rider& rider);
void clear_rider_jump_off_result_data(models::Rider& rider);

} // namespace vyx::gui::protocol
