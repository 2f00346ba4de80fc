/*
 * Builds the ordered key list of the protocol grid from one ColumnLayoutInput and answers column
 * questions from it. The constructor appends blocks in a fixed order: identity, optional category,
 * base obstacles, the mode's result block, optional base rank, second-course obstacles with their
 * results, then the closing rank. Key lookups go through m_index, while the start-column methods
 * compute the same positions by arithmetic from m_input, so a change to the constructor's order
 * must be made in both places. Headers and widths come from KEY_TABLE, and a key missing there
 * counts as an obstacle.
 */
#include "gui/protocol/protocol_columns.h"

#include <array>
#include <stdexcept>

#include "models/rule_profile.h"

namespace vyx::gui::protocol
{
namespace
{

// Keeps a label used in both courses apart: "5" is the base obstacle, "jump_off:5" the
// second-course one. header_for cuts off exactly this many characters to show "5" again.
constexpr std::string_view JUMP_OFF_PREFIX = "jump_off:";
// Narrower than the result blocks: keys such as style_deduction, progressive_score, ideal_delta
// and the ranks are left out, so field_for_result_col gives nothing for their columns.
constexpr std::array<std::string_view, 6> RESULT_KEYS = {
    "time", "time_faults", "total_faults", "style_score", "jump_off_total_faults", "jump_off_time"};

bool two_phase_mode(std::string_view mode)
{
    return mode == models::MODE_TWO_PHASE || mode == models::MODE_TWO_PHASE_CONTINUOUS;
}

struct KeyInfo
{
    std::string_view key;
    const char* header;
    int width; // 0: the grid's default
};

// Doubles as the list of non-obstacle keys. A new fixed column needs a row here, or its raw key
// becomes the header and is_editable_key takes its cells for obstacle entries.
constexpr std::array<KeyInfo, 23> KEY_TABLE = {{
    {"order", "Sor", 36},
    {"license_no", "Igszám", 62},
    {"rider", "Lovas", 145},
    {"horse_no", "Rszám", 48},
    {"horse", "Ló", 130},
    {"club", "Egyesület", 105},
    {"category", "Kategória", 78},
    {"time_faults", "Ihp", 36},
    {"total_faults", "HP", 36},
    {"time", "Idő", 58},
    {"ideal_delta", "Eltérés", 58},
    {"rank", "Hely", 44},
    {"progressive_score", "Össz. pont", 58},
    {"style_score", "ST", 58},
    {"style_deduction", "LEV.", 48},
    {"style_total_score", "Össz.", 58},
    {"table_c_penalty", "IHp", 48},
    {"adjusted_time", "Öidő", 58},
    {"base_rank", "Hely", 0},
    {"jump_off_total_faults", "HP", 36},
    {"jump_off_time", "Idő", 58},
    {"combined_total_faults", "Össz. hp", 0},
    {"championship_rank", "Bajnoki hely", 0},
}};

const KeyInfo* key_info(std::string_view key)
{
    for (const KeyInfo& info : KEY_TABLE) {
        if (info.key == key) {
            return &info;
        }
    }
    return nullptr;
}

} // namespace

std::string jump_off_key(std::string_view label)
{
    return std::string(JUMP_OFF_PREFIX) + std::string(label);
}

std::vector<std::string> ProtocolColumns::base_result_keys(std::string_view mode)
{
    if (mode == models::MODE_STYLE_COMPETITION || mode == models::MODE_STYLE_JUMP_OFF) {
        return {"time", "style_score", "style_deduction", "style_total_score"};
    }
    if (mode == models::MODE_PROGRESSIVE_SCORE) {
        return {"time_faults", "total_faults", "progressive_score", "time"};
    }
    if (mode == models::MODE_TABLE_C) {
        return {"total_faults", "time", "table_c_penalty", "adjusted_time"};
    }
    // The one block that brings its own rank, which is why the constructor appends no second
    // "rank" in this mode.
    if (mode == models::MODE_IDEAL_TIME) {
        return {"time_faults", "total_faults", "time", "ideal_delta", "rank"};
    }
    if (mode == models::MODE_FAULTS_TIME_JUMP_OFF || two_phase_mode(mode)) {
        return {"total_faults", "time"};
    }
    return {"time_faults", "total_faults", "time"};
}

ProtocolColumns::ProtocolColumns(ColumnLayoutInput input) : m_input(std::move(input))
{
    // The input parameter has been moved from, so the layout is read from m_input. These six keys
    // are the 6 in jump_start_col; the category makes it 7.
    m_keys = {"order", "license_no", "rider", "horse_no", "horse", "club"};
    if (m_input.show_category) {
        m_keys.emplace_back("category");
    }
    m_keys.insert(m_keys.end(), m_input.jump_labels.begin(), m_input.jump_labels.end());
    for (std::string& key : base_result_keys(m_input.mode)) {
        m_keys.push_back(std::move(key));
    }
    if (m_input.championship_jump_off) {
        m_keys.emplace_back("base_rank");
    }
    for (const std::string& label : m_input.jump_off_labels) {
        m_keys.push_back(jump_off_key(label));
    }
    if (!m_input.jump_off_labels.empty()) {
        m_keys.emplace_back("jump_off_total_faults");
        m_keys.emplace_back("jump_off_time");
        // This third key is the reason secondary_result_count gives 3 in two-phase modes.
        if (two_phase_mode(m_input.mode)) {
            m_keys.emplace_back("combined_total_faults");
        }
    }
    if (m_input.championship_jump_off) {
        m_keys.emplace_back("championship_rank");
    } else if (m_input.mode != models::MODE_IDEAL_TIME) {
        m_keys.emplace_back("rank");
    }
    // A repeated label keeps its first column for `col`.
    for (int i = count() - 1; i >= 0; --i) {
        // The loop runs downwards and overwrites: with label "5" at columns 8 and 10, column 8 is
        // written last and stays.
        m_index[m_keys[static_cast<std::size_t>(i)]] = i;
    }
}

std::string ProtocolColumns::header_for(const std::string& key, int col) const
{
    // Position is tested before the key, so an obstacle whose label equals a table key still shows
    // its label.
    if (is_jump_column(col)) {
        return is_jump_off_column(col) ? key.substr(JUMP_OFF_PREFIX.size()) : key;
    }
    if (key == "total_faults" && m_input.mode == models::MODE_PROGRESSIVE_SCORE) {
        return "ÖHP";
    }
    if (key == "jump_off_total_faults" && m_input.tie_break_kind == "jump_off_style") {
        return "ST";
    }
    const KeyInfo* info = key_info(key);
    return info != nullptr ? info->header : key;
}

std::vector<std::string> ProtocolColumns::headers() const
{
    std::vector<std::string> out;
    out.reserve(m_keys.size());
    for (int i = 0; i < count(); ++i) {
        out.push_back(header_for(m_keys[static_cast<std::size_t>(i)], i));
    }
    return out;
}

int ProtocolColumns::col(std::string_view key) const
{
    const auto found = m_index.find(std::string(key));
    if (found == m_index.end()) {
        throw std::out_of_range("protocol column not in this layout: " + std::string(key));
    }
    return found->second;
}

bool ProtocolColumns::has_col(std::string_view key) const
{
    return m_index.count(std::string(key)) != 0;
}

std::string ProtocolColumns::key_at(int col) const
{
    return col >= 0 && col < count() ? m_keys[static_cast<std::size_t>(col)] : std::string();
}

int ProtocolColumns::jump_start_col() const
{
    return m_input.show_category ? 7 : 6;
}

int ProtocolColumns::base_result_start_col() const
{
    return jump_start_col() + static_cast<int>(m_input.jump_labels.size());
}

int ProtocolColumns::base_result_count() const
{
    return static_cast<int>(base_result_keys(m_input.mode).size());
}

// Eight base obstacles, no category and the three-key default block give 6 + 8 + 3 = 17. A
// championship jump-off puts base_rank at 17 and moves the start to 18.
int ProtocolColumns::jump_off_start_col() const
{
    return base_result_start_col() + base_result_count() + (m_input.championship_jump_off ? 1 : 0);
}

// Depends on the mode alone, so it gives 2 or 3 even when the layout has no second-course labels.
int ProtocolColumns::secondary_result_count() const
{
    return two_phase_mode(m_input.mode) ? 3 : 2;
}

int ProtocolColumns::base_course_separator_col() const
{
    // One left of the start is the last base result column, or base_rank in a championship
    // jump-off.
    return m_input.jump_off_labels.empty() ? -1 : jump_off_start_col() - 1;
}

bool ProtocolColumns::is_base_jump_column(int col) const
{
    return col >= jump_start_col() && col < base_result_start_col();
}

bool ProtocolColumns::is_jump_off_column(int col) const
{
    return col >= jump_off_start_col() &&
           col < jump_off_start_col() + static_cast<int>(m_input.jump_off_labels.size());
}

bool ProtocolColumns::is_jump_column(int col) const
{
    return is_base_jump_column(col) || is_jump_off_column(col);
}

bool ProtocolColumns::is_time_column(int col) const
{
    // has_col must come first because col throws, and jump_off_time is absent without
    // second-course labels.
    return (has_col("time") && this->col("time") == col) ||
           (has_col("jump_off_time") && this->col("jump_off_time") == col);
}

std::optional<std::string> ProtocolColumns::field_for_result_col(int col) const
{
    for (std::string_view key : RESULT_KEYS) {
        if (has_col(key) && this->col(key) == col) {
            return std::string(key);
        }
    }
    return std::nullopt;
}

bool ProtocolColumns::is_result_column(int col) const
{
    return field_for_result_col(col).has_value();
}

std::optional<int> ProtocolColumns::key_width(std::string_view key)
{
    const KeyInfo* info = key_info(key);
    // An obstacle label is not in the table and ends here too, just like a key with width 0.
    if (info == nullptr || info->width == 0) {
        return std::nullopt;
    }
    return info->width;
}

bool ProtocolColumns::is_editable_key(std::string_view key) const
{
    if (key == "total_faults") {
        return m_input.mode != models::MODE_PROGRESSIVE_SCORE;
    }
    // Table keys missing from this list, such as "rank", fail the closing key_info test and stay
    // read-only, while an obstacle key such as "jump_off:3" passes it.
    static constexpr std::array<std::string_view, 11> EDITABLE = {
        "license_no",   "rider",       "horse_no", "horse",       "club",
        "category",     "time_faults", "time",     "style_score", "jump_off_total_faults",
        "jump_off_time"};
    for (std::string_view editable : EDITABLE) {
        if (editable == key) {
            return true;
        }
    }
    // Obstacle columns.
    return key_info(key) == nullptr;
}

} // namespace vyx::gui::protocol
