#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QDateTime>
#include <QString>

#include "models/rider.h"

namespace vyx::gui::protocol
{

// One printed row: the rider and the rank its last column shows (the window decides it).
struct PrintableRider
{
    models::RiderPtr rider;
    std::optional<int> trailing_rank;
};

// Everything the printed protocol reads of the window, taken at once so the document is built without it.
struct PrintableSnapshot
{
    std::vector<PrintableRider> riders;
    std::string mode;
    bool show_category = false;
    std::vector<std::string> jump_labels;
    std::vector<std::string> jump_off_labels;
    bool championship_jump_off = false;
    QString class_name;
    QString rule_text;
    QString event_name;
    QString event_location;
    // The course values texts of the base and the second course.
    QString course_values;
    QString jump_off_course_values;
    QDateTime last_modified;
    // The wide logo's file; empty leaves the header without one.
    QString logo_path;
};

// Column model of the printed table.
std::vector<QString> printable_headers(const PrintableSnapshot& snapshot);
std::vector<QString> printable_values(const PrintableSnapshot& snapshot, const PrintableRider& row);
int printable_base_count(const PrintableSnapshot& snapshot);
// Offset of the base block's time column from the first result column.
int base_time_result_offset(std::string_view mode);
bool printable_is_jump_column(const PrintableSnapshot& snapshot, int index);
bool printable_is_result_column(const PrintableSnapshot& snapshot, int index);
// The column that shows the rider's status word.
int printable_status_index(const PrintableSnapshot& snapshot);

// Widths.
std::vector<int> printable_column_width_units(const PrintableSnapshot& snapshot);
int printable_jump_width_ch(const PrintableSnapshot& snapshot);
bool printable_jumps_fit_uniformly(const PrintableSnapshot& snapshot);
QString printable_colgroup_html(const PrintableSnapshot& snapshot);
int printable_cell_text_width(const PrintableSnapshot& snapshot, int index);
// The largest quarter-point size from maximum down at which value, set in "Segoe UI", fits on one line;
// minimum when none does.
double fitted_printable_font_size(const QString& value, double maximum, double available_width,
                                  double minimum);

// The document: the saved file and the source of the print preview.
QString build_printable_html(const PrintableSnapshot& snapshot, bool include_logo = true);
QString printable_html_footer(const PrintableSnapshot& snapshot);
// "2026. 05. 01. 10:00:00".
QString printable_timestamp(const QDateTime& time);

} // namespace vyx::gui::protocol
