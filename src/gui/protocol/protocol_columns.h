#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vyx::gui::protocol
{

// Key of a second-course obstacle column: "jump_off:" and the label.
std::string jump_off_key(std::string_view label);

// What decides the grid's columns.
struct ColumnLayoutInput
{
    std::string mode;
    bool show_category = false;
    std::vector<std::string> jump_labels;
    std::vector<std::string> jump_off_labels;
    bool championship_jump_off = false;
    // The championship context's `tie_break_kind`.
    std::string tie_break_kind;
};

// The protocol grid's columns for one layout: every column addressed by a key (a base obstacle by
// its label, a second-course obstacle by jump_off_key), with its header, width and entry rule.
class ProtocolColumns
{
public:
    explicit ProtocolColumns(ColumnLayoutInput input = {});

    const ColumnLayoutInput& input() const { return m_input; }
    const std::vector<std::string>& keys() const { return m_keys; }
    int count() const { return static_cast<int>(m_keys.size()); }
    std::vector<std::string> headers() const;

    // Throws std::out_of_range for a key the layout lacks: ask has_col first when unsure.
    int col(std::string_view key) const;
    bool has_col(std::string_view key) const;
    // The key of a column, empty outside the grid.
    std::string key_at(int col) const;

    int jump_start_col() const;
    int base_result_start_col() const;
    int base_result_count() const;
    int jump_off_start_col() const;
    int secondary_result_count() const;
    // The column left of the first second-course obstacle; -1 without second-course labels.
    int base_course_separator_col() const;

    bool is_base_jump_column(int col) const;
    bool is_jump_off_column(int col) const;
    bool is_jump_column(int col) const;
    bool is_time_column(int col) const;
    bool is_result_column(int col) const;
    std::optional<std::string> field_for_result_col(int col) const;

    // The fixed width of a non-obstacle key; none for the grid's default width.
    static std::optional<int> key_width(std::string_view key);
    // Whether cells of the key take entries (second-course cells may still be locked later).
    bool is_editable_key(std::string_view key) const;

    // The keys of the base result block of a mode.
    static std::vector<std::string> base_result_keys(std::string_view mode);

private:
    std::string header_for(const std::string& key, int col) const;

    ColumnLayoutInput m_input;
    std::vector<std::string> m_keys;
    std::unordered_map<std::string, int> m_index;
};

} // namespace vyx::gui::protocol
