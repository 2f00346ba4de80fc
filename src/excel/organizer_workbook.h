#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace vyx::excel
{

// One cell of the organiser's summary sheet: empty, a text or a plain number.
using SummaryCell = std::variant<std::monostate, std::string, double>;

enum class SummaryRowStyle
{
    plain,
    title,  // the summary head and the section titles: dark fill, bold white
    header, // a section's column headers: light fill, bold
};

struct SummaryRow
{
    std::array<SummaryCell, 3> cells;
    SummaryRowStyle style = SummaryRowStyle::plain;
    std::array<bool, 3> money{}; // numeric cells shown as whole forints
};

// The sheet "Rendezői összesítő": the merged title, the time it was made, an empty row, then `rows`
// from row 4 on.
struct OrganizerWorkbook
{
    std::string title;
    std::string made; // "Készült: ..."
    std::vector<SummaryRow> rows;
};

// Writes the workbook under a temporary name beside the target and moves it over the target; on a
// failure the target keeps its former content and WorkbookFileError or std::runtime_error is thrown.
void write_organizer_workbook(const OrganizerWorkbook& workbook, const std::filesystem::path& target);

} // namespace vyx::excel
