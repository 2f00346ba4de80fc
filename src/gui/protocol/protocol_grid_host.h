#pragma once

#include <string>
#include <string_view>
#include <vector>

class QTableWidgetItem;

namespace vyx::gui::protocol
{

// What the grid widgets ask of the protocol window: the column model and the window's entry,
// navigation and roster operations. The window implements it; the widgets hold no results.
class ProtocolGridHost
{
public:
    virtual ~ProtocolGridHost() = default;

    virtual std::string_view grid_mode() const = 0;
    virtual bool has_jump_off_labels() const = 0;
    virtual bool is_jump_column(int col) const = 0;
    virtual bool is_time_column(int col) const = 0;
    virtual bool has_col(std::string_view key) const = 0;
    virtual int col(std::string_view key) const = 0;
    virtual int base_course_separator_col() const = 0;

    virtual void delete_protocol_items(const std::vector<QTableWidgetItem*>& items) = 0;
    virtual void move_to_next_jump_cell(int row, int col, bool from_enter) = 0;
    virtual void finish_time_entry(int row, int col, bool from_enter) = 0;
    virtual void commit_manual_time_result(int row, int col, const QString& text) = 0;
    // True when this Enter on the style total is to be swallowed (right after the style score).
    virtual bool consume_style_result_enter() = 0;
    virtual void move_to_next_rider(int row, bool preserve_timer) = 0;
    virtual void move_rider_row(int source_row, int target_row) = 0;
};

} // namespace vyx::gui::protocol
