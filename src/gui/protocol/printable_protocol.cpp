/*
 * Turns a PrintableSnapshot into the printed protocol as one HTML string. A private column model,
 * rebuilt from the snapshot on each call, fixes which columns appear and in what order; headers,
 * cell texts, CSS classes, width units and font sizes are then looked up by column index in that
 * order. build_printable_html joins these parts, splits the riders into one table per page and
 * adds the title, course details and footer. No state is kept between calls, but fitting text
 * needs Qt's font system, so a QGuiApplication must exist before a document with riders is built.
 */
#include "gui/protocol/printable_protocol.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QUrl>

#include "common/text.h"
#include "gui/protocol/protocol_columns.h"
#include "gui/protocol/protocol_formats.h"
#include "gui/protocol/protocol_result.h"
#include "gui/protocol/status_words.h"
#include "models/rule_profile.h"

namespace vyx::gui::protocol
{
namespace
{

// Width units in the order of the identity columns: order, license_no, rider, horse_no, horse,
// category. Category must stay last, because identity_sum and the width functions take just the
// first five when it is hidden: 388 units without it, 454 with it.
constexpr std::array<int, 6> IDENTITY_UNITS = {26, 44, 145, 38, 135, 66};
constexpr int LAST_COLUMN_UNITS = 28;
constexpr int OTHER_COLUMN_UNITS = 44;
// Page capacities count rows and never measure their height, so a change to row padding, font
// sizes or the blocks above the table calls for new values here. The first page holds fewer rows
// because the title and the course details stand above its table.
constexpr int FIRST_PAGE_ROWS = 26;
constexpr int FIRST_PAGE_ROWS_WITH_CATEGORY = 25;
constexpr int FIRST_PAGE_ROWS_WITH_SECOND_COURSE = 23;
constexpr int LATER_PAGE_ROWS = 33;
constexpr const char* CELL_BORDER = "border:1px solid #8093a1;";

// The kind decides where printable_values reads a cell and which classes and font fitting it gets.
// ChampionshipRank shows the rider's own rank after the base results, while TrailingRank shows the
// rank stored in the PrintableRider.
enum class Kind
{
    Identity,
    BaseJump,
    Result,
    ChampionshipRank,
    SecondJump,
    SecondResult,
    TrailingRank,
};

struct Column
{
    Kind kind;
    std::string key; // identity field, obstacle label or result key
    QString header;
};

bool two_phase(std::string_view mode)
{
    return mode == models::MODE_TWO_PHASE || mode == models::MODE_TWO_PHASE_CONTINUOUS;
}

// The labels alone decide whether a second course exists. With an empty list its columns, its line
// of course details and the thick divider after the base time all disappear together.
bool has_second(const PrintableSnapshot& snapshot)
{
    return !snapshot.jump_off_labels.empty();
}

QString result_header(std::string_view key, std::string_view mode)
{
    static constexpr std::array<std::pair<std::string_view, const char*>, 11> HEADERS = {{
        {"time_faults", "Ihp"},
        {"total_faults", "HP"},
        {"time", "Idő"},
        {"style_score", "ST"},
        {"style_deduction", "LEV."},
        {"style_total_score", "Össz."},
        {"progressive_score", "Össz. pont"},
        {"table_c_penalty", "IHp"},
        {"adjusted_time", "Öidő"},
        {"ideal_delta", "Eltérés"},
        {"rank", "Hely"},
    }};
    // Has to come before the table lookup, which would otherwise return "HP" for this key in every
    // mode.
    if (key == "total_faults" && mode == models::MODE_PROGRESSIVE_SCORE) {
        return QStringLiteral("ÖHP");
    }
    for (const auto& [name, header] : HEADERS) {
        if (name == key) {
            return QString::fromUtf8(header);
        }
    }
    // A key without an entry prints as its own name, so a new result key still gets a visible
    // heading.
    return QString::fromStdString(std::string(key));
}

// The one place that sets column order. printable_status_index, column_classes, the width
// functions and the nth-child rules of the style sheet find columns by counting positions, so
// inserting or moving a column here means adjusting them too.
std::vector<Column> printable_columns(const PrintableSnapshot& snapshot)
{
    std::vector<Column> columns = {
        {Kind::Identity, "order", QStringLiteral("Sor")},
        {Kind::Identity, "license_no", QStringLiteral("Igsz")},
        {Kind::Identity, "rider", QStringLiteral("Lovas")},
        {Kind::Identity, "horse_no", QStringLiteral("Rsz.")},
        {Kind::Identity, "horse", QStringLiteral("Ló")},
    };
    // Category goes after the five fixed columns, so indices 0 to 4 mean the same thing with or
    // without it; printable_cell_text_width relies on that for its corrections.
    if (snapshot.show_category) {
        columns.push_back({Kind::Identity, "category", QStringLiteral("Kat.")});
    }
    for (const std::string& label : snapshot.jump_labels) {
        columns.push_back({Kind::BaseJump, label, QString::fromStdString(label)});
    }
    for (const std::string& key : ProtocolColumns::base_result_keys(snapshot.mode)) {
        columns.push_back({Kind::Result, key, result_header(key, snapshot.mode)});
    }
    if (snapshot.championship_jump_off) {
        columns.push_back({Kind::ChampionshipRank, "rank", QStringLiteral("Hely")});
    }
    if (has_second(snapshot)) {
        for (const std::string& label : snapshot.jump_off_labels) {
            columns.push_back({Kind::SecondJump, label, QString::fromStdString(label)});
        }
        columns.push_back({Kind::SecondResult, "jump_off_total_faults", QStringLiteral("HP")});
        columns.push_back({Kind::SecondResult, "jump_off_time", QStringLiteral("Idő")});
        if (two_phase(snapshot.mode)) {
            columns.push_back({Kind::SecondResult, "combined_total_faults", QStringLiteral("Össz. hp")});
        }
    }
    // The last column is a trailing rank in all modes but ideal time, and there too when a
    // championship jump-off is set.
    if (snapshot.championship_jump_off) {
        columns.push_back({Kind::TrailingRank, "rank", QStringLiteral("Bajnoki hely")});
    } else if (snapshot.mode != models::MODE_IDEAL_TIME) {
        columns.push_back({Kind::TrailingRank, "rank", QStringLiteral("Hely")});
    }
    return columns;
}

bool is_jump(Kind kind)
{
    return kind == Kind::BaseJump || kind == Kind::SecondJump;
}

// ChampionshipRank is not counted here, so its cells get neither the result-cell class nor a
// fitted font size.
bool is_result(Kind kind)
{
    return kind == Kind::Result || kind == Kind::SecondResult || kind == Kind::TrailingRank;
}

int identity_sum(const PrintableSnapshot& snapshot)
{
    const int count = printable_base_count(snapshot);
    return std::accumulate(IDENTITY_UNITS.begin(), IDENTITY_UNITS.begin() + count, 0);
}

int count_jumps(const std::vector<Column>& columns)
{
    return static_cast<int>(std::count_if(columns.begin(), columns.end(),
                                          [](const Column& column) { return is_jump(column.kind); }));
}

// Escapes text for use in markup and in attribute values. Apply it once per text, since a second
// pass would escape the ampersands produced by the first.
QString esc(const QString& text)
{
    return QString::fromStdString(common::html_escape(text.toStdString()));
}

QString rank_text(std::optional<int> rank)
{
    return rank.has_value() ? QString::number(*rank) : QString();
}

bool is_status_word(const std::string& text)
{
    static constexpr std::array<std::string_view, 6> WORDS = {
        "VK", "Feladta", "Kizárva", "Visszalépett", "Kizárva időhatár miatt", "Nem indult"};
    return std::find(WORDS.begin(), WORDS.end(), text) != WORDS.end();
}

// Picks the text of one obstacle cell. A numeric 4 prints as "4", a numeric 0 as "-", and a
// missing label or a row without a result as nothing. In a row with a terminal status, numbers and
// "-" still print but other text is dropped.
QString obstacle_cell(const models::Rider& rider, const models::ProtocolCells& cells,
                      const std::string& label, bool has_result)
{
    if (!has_result) {
        return {};
    }
    const auto found = cells.find(label);
    if (found == cells.end()) {
        return {};
    }
    const models::CellValue& value = found->second;
    const bool number = std::holds_alternative<long long>(value);
    // Any value that is not a long long is read as a string, and std::get throws if the variant
    // holds something else. The dash is tested before the terminal status, so it survives in those
    // rows too.
    if (!number && std::get<std::string>(value) == "-") {
        return QStringLiteral("-");
    }
    // A text in a finished-off row is a leftover of the status, not a fault.
    const bool fallback = is_terminal_status(rider.status) && !number;
    // In an ordinary row both a numeric 0 and the text "0" become a dash. In a terminal row the
    // text "0" counts as leftover text and gives an empty cell, while a numeric 0 still gives the
    // dash.
    if (!fallback &&
        ((number && std::get<long long>(value) == 0) || (!number && std::get<std::string>(value) == "0"))) {
        return QStringLiteral("-");
    }
    if (fallback) {
        return {};
    }
    const std::string text = models::cell_text(value);
    // Status words are left out of obstacle cells even when the row's status is not terminal; the
    // rider's marker is placed in a single column by printable_values.
    if (text.empty() || is_status_word(text)) {
        return {};
    }
    return QString::fromStdString(text);
}

// Tells whether anything was entered that a style deduction could refer to: a time, a style score,
// or a base fault other than empty, "0" or "-". result_value leaves the deduction blank without
// it, so an untouched row does not show a number.
bool has_style_input(const models::Rider& rider)
{
    if (rider.time.has_value() || rider.style_score.has_value()) {
        return true;
    }
    for (const auto& [label, value] : rider.protocol_faults) {
        const std::string text = models::cell_text(value);
        if (!text.empty() && text != "0" && text != "-") {
            return true;
        }
    }
    return false;
}

// Formats one result by key. Fault and penalty totals and the progressive score are blank until
// the matching round has a result, so that a default 0 does not look like a clear round. Times,
// style scores and ranks skip that check and go straight to their formatters. An unknown key gives
// an empty cell.
QString result_value(const PrintableSnapshot& snapshot, const models::Rider& rider, std::string_view key)
{
    const bool base = has_protocol_result(rider, false);
    const bool second = has_protocol_result(rider, true);
    const auto n = [base](double value) { return base ? format_number(value) : QString(); };
    const auto n_optional = [base](std::optional<double> value) {
        return base ? format_number(value) : QString();
    };
    if (key == "time") {
        return format_seconds(rider.time);
    }
    if (key == "style_score") {
        return format_style_score(rider.style_score);
    }
    if (key == "style_deduction") {
        return has_style_input(rider) ? format_style_score(rider.style_deduction) : QString();
    }
    if (key == "style_total_score") {
        return format_style_score(rider.style_total_score);
    }
    if (key == "time_faults") {
        return n(rider.time_faults);
    }
    if (key == "total_faults") {
        return n(rider.total_faults);
    }
    if (key == "progressive_score") {
        return n_optional(rider.progressive_score);
    }
    if (key == "table_c_penalty") {
        return n(rider.table_c_penalty_seconds);
    }
    if (key == "adjusted_time") {
        return format_seconds(rider.adjusted_time);
    }
    if (key == "ideal_delta") {
        return format_seconds(rider.ideal_time_delta);
    }
    if (key == "rank") {
        return rank_text(rider.rank);
    }
    if (key == "jump_off_total_faults") {
        return second ? format_number(rider.jump_off_total_faults) : QString();
    }
    if (key == "jump_off_time") {
        return format_seconds(rider.jump_off_time);
    }
    if (key == "combined_total_faults") {
        // The sum is built here from both phases and depends only on the second one having a
        // result: 4 faults in the first and 8 in the second print as 12.
        return second ? format_number(rider.total_faults + rider.jump_off_total_faults) : QString();
    }
    (void)snapshot;
    return {};
}

// Builds the inline style that keeps a value on one line by shrinking its font, down to 2.5 pt.
// Wrapped text would make rows taller and upset the row counts per page. A plain %1 writes the
// size with a decimal point in any locale, as CSS requires.
QString fitted_style(const QString& value, double maximum, int room, bool result)
{
    const double size = fitted_printable_font_size(value, maximum, room, 2.5);
    QString style = QStringLiteral("font-size:%1pt;white-space:nowrap;").arg(size, 0, 'f', 2);
    style += QLatin1String(CELL_BORDER);
    if (result) {
        style += QStringLiteral("font-weight:600;");
    }
    return style;
}

QString column_classes(const PrintableSnapshot& snapshot, const std::vector<Column>& columns, int index)
{
    QStringList classes;
    const Column& column = columns[static_cast<std::size_t>(index)];
    if (is_jump(column.kind)) {
        classes << QStringLiteral("jump-cell");
    }
    if (is_result(column.kind)) {
        classes << QStringLiteral("result-cell");
    }
    if (column.kind == Kind::Identity && column.key == "horse") {
        classes << QStringLiteral("horse-cell");
    }
    // Marks the base time column, whose right edge the style sheet draws as a thick line between
    // the two courses. With five identity columns, ten base obstacles and an offset of 1 this is
    // index 16. The class goes to header and body cells alike, so the line runs down the whole
    // table.
    if (has_second(snapshot) && index == printable_base_count(snapshot) +
                                             static_cast<int>(snapshot.jump_labels.size()) +
                                             base_time_result_offset(snapshot.mode)) {
        classes << QStringLiteral("base-time-end");
    }
    return classes.join(QLatin1Char(' '));
}

// Chooses the largest font size for each column and lets fitted_style reduce it to the column's
// room. Order, obstacle and championship rank cells return an empty style and take their look from
// the style sheet.
QString cell_style(const PrintableSnapshot& snapshot, const std::vector<Column>& columns, int index,
                   const QString& value)
{
    const Column& column = columns[static_cast<std::size_t>(index)];
    const int room = printable_cell_text_width(snapshot, index);
    if (column.kind == Kind::Identity) {
        if (column.key == "license_no" || column.key == "horse_no") {
            return fitted_style(value, has_second(snapshot) ? 4.2 : 5.2, room, false);
        }
        if (column.key == "rider") {
            return fitted_style(value, 7.0, room, false);
        }
        if (column.key == "horse") {
            return fitted_style(value, 6.5, room, false);
        }
        if (column.key == "category") {
            return fitted_style(value, 5.5, room, false);
        }
        return {};
    }
    if (is_result(column.kind)) {
        // The text is measured in regular weight but printed at weight 600, which runs wider; the
        // 3 taken off the room allows for that. A room of 34 is thus fitted as 31, and the result
        // never drops below 6.
        return fitted_style(value, 5.2, std::max(6, room - 3), true);
    }
    return {};
}

// Inserts classes, style and inner as they are, so the caller must escape inner first. The
// two-argument arg fills both places in one pass, so a "%2" inside a rider's or horse's name stays
// plain text; chained calls would replace it.
QString cell_html(const char* tag, const QString& classes, const QString& style, const QString& inner)
{
    QString html = QStringLiteral("<%1").arg(QLatin1String(tag));
    if (!classes.isEmpty()) {
        html += QStringLiteral(" class=\"%1\"").arg(classes);
    }
    if (!style.isEmpty()) {
        html += QStringLiteral(" style=\"%1\"").arg(style);
    }
    html += QStringLiteral(">%1</%2>").arg(inner, QLatin1String(tag));
    return html;
}

// Qt's rich text engine understands only part of this CSS, so the markup below also carries widths
// and alignment as HTML attributes. The left-aligned body cells 2, 3 and 5 are license_no, rider
// and horse in the order set by printable_columns.
constexpr const char* STYLE_SHEET = R"(
@page { size: A4 landscape; margin: 8mm 7mm 13mm 7mm; }
body { font-family: "Segoe UI", Arial, sans-serif; font-size: 8px; color: #172033; margin: 0; padding: 0; }
table.print-header { width: 100%; border-collapse: collapse; border-left: 6px solid #176b87; background: #eef7fa; margin-bottom: 2px; }
table.print-header td { padding: 2px 8px; vertical-align: top; }
table.print-header td.logo-cell { width: 130px; text-align: right; }
table.print-header img { width: 118px; }
.print-title { font-size: 16pt; line-height: 1.0; font-weight: 700; color: #114b5f; letter-spacing: 0.2px; }
.print-event { font-size: 8.5pt; color: #526274; }
.meta-panel { border: 1px solid #b9d5df; background: #f8fbfc; padding: 2px 6px; margin-bottom: 2px; line-height: 1.15; }
table.meta-grid { width: 100%; border-collapse: collapse; }
table.meta-grid td.meta-left { width: 40%; padding-right: 8mm; }
table.meta-grid td.meta-right { width: 60%; }
table.protocol-table { border-collapse: collapse; width: 100%; border: 1px solid #8093a1; }
table.protocol-table th, table.protocol-table td { border: 1px solid #8093a1; padding: 1px; text-align: center; vertical-align: middle; line-height: 1.05; }
table.protocol-table thead { display: table-header-group; }
table.protocol-table tr { page-break-inside: avoid; }
table.protocol-table th { background: #176b87; color: #ffffff; font-size: 6px; font-weight: 700; white-space: nowrap; }
table.protocol-table th.result-cell { background: #124e63; }
table.protocol-table tbody tr:nth-child(even) { background: #f1f6f8; }
table.protocol-table tbody tr:nth-child(odd) { background: #ffffff; }
td.jump-cell, th.jump-cell { min-width: 2ch; text-align: center; }
table.protocol-table.uniform-jumps { table-layout: fixed; }
td.result-cell { text-align: center; font-weight: 600; }
.base-time-end { border-right: 4px solid #0a3443; }
table.protocol-table tbody td:nth-child(2), table.protocol-table tbody td:nth-child(3), table.protocol-table tbody td:nth-child(5) { text-align: left; }
td.horse-cell { white-space: nowrap; }
table.html-footer { width: 100%; margin-top: 6px; }
)";

} // namespace

std::vector<QString> printable_headers(const PrintableSnapshot& snapshot)
{
    std::vector<QString> headers;
    for (const Column& column : printable_columns(snapshot)) {
        headers.push_back(column.header);
    }
    return headers;
}

// Returns one text per column, in the order of printable_headers. row.rider must be set, as it is
// dereferenced without a check. The texts are not yet escaped.
std::vector<QString> printable_values(const PrintableSnapshot& snapshot, const PrintableRider& row)
{
    const models::Rider& rider = *row.rider;
    const std::vector<Column> columns = printable_columns(snapshot);
    const bool base = has_protocol_result(rider, false);
    const bool second = has_protocol_result(rider, true);
    std::vector<QString> values;
    values.reserve(columns.size());
    for (const Column& column : columns) {
        // Every case has to append exactly one value. A new Kind without its own push_back would
        // shift the later texts under the wrong headings.
        switch (column.kind) {
        case Kind::Identity:
            if (column.key == "order") {
                values.push_back(QString::fromStdString(models::start_order_label(rider)));
            } else if (column.key == "license_no") {
                values.push_back(QString::fromStdString(rider.license_no));
            } else if (column.key == "rider") {
                values.push_back(QString::fromStdString(rider.rider_name));
            } else if (column.key == "horse_no") {
                values.push_back(QString::fromStdString(rider.horse_no));
            } else if (column.key == "horse") {
                values.push_back(QString::fromStdString(rider.horse_name));
            } else {
                values.push_back(QString::fromStdString(rider.category));
            }
            break;
        case Kind::BaseJump:
            values.push_back(obstacle_cell(rider, rider.protocol_faults, column.key, base));
            break;
        case Kind::SecondJump:
            values.push_back(obstacle_cell(rider, rider.protocol_jump_off_faults, column.key, second));
            break;
        case Kind::Result:
        case Kind::SecondResult:
            values.push_back(result_value(snapshot, rider, column.key));
            break;
        case Kind::ChampionshipRank:
            values.push_back(rank_text(rider.rank));
            break;
        case Kind::TrailingRank:
            values.push_back(rank_text(row.trailing_rank));
            break;
        }
    }
    const std::string marker = rider_status_marker(rider);
    const int status_index = printable_status_index(snapshot);
    // The marker replaces whatever the column held, after all values are in place. Since it
    // becomes the cell's value, it is also font-fitted like any other result text. An index
    // outside the row leaves the values alone.
    if (!marker.empty() && status_index >= 0 && status_index < static_cast<int>(values.size())) {
        values[static_cast<std::size_t>(status_index)] = QString::fromStdString(marker);
    }
    return values;
}

int printable_base_count(const PrintableSnapshot& snapshot)
{
    return snapshot.show_category ? 6 : 5;
}

// These offsets mirror the key order of ProtocolColumns::base_result_keys for each mode; if that
// order changes, the thick divider in column_classes lands on the wrong column.
int base_time_result_offset(std::string_view mode)
{
    if (mode == models::MODE_STYLE_COMPETITION || mode == models::MODE_STYLE_JUMP_OFF) {
        return 0;
    }
    if (mode == models::MODE_TABLE_C || mode == models::MODE_FAULTS_TIME_JUMP_OFF || two_phase(mode)) {
        return 1;
    }
    if (mode == models::MODE_PROGRESSIVE_SCORE) {
        return 3;
    }
    return 2;
}

// Takes an index from the caller and answers false for one outside the table instead of reading
// past the columns.
bool printable_is_jump_column(const PrintableSnapshot& snapshot, int index)
{
    const std::vector<Column> columns = printable_columns(snapshot);
    return index >= 0 && index < static_cast<int>(columns.size()) &&
           is_jump(columns[static_cast<std::size_t>(index)].kind);
}

bool printable_is_result_column(const PrintableSnapshot& snapshot, int index)
{
    const std::vector<Column> columns = printable_columns(snapshot);
    return index >= 0 && index < static_cast<int>(columns.size()) &&
           is_result(columns[static_cast<std::size_t>(index)].kind);
}

// Finds the column by arithmetic on the layout of printable_columns. Without category and with ten
// base obstacles the results start at index 15, so the marker goes to 15 in table C mode, 16 in
// progressive score mode and 18 in the style modes.
int printable_status_index(const PrintableSnapshot& snapshot)
{
    const std::string& mode = snapshot.mode;
    const int result_start = printable_base_count(snapshot) + static_cast<int>(snapshot.jump_labels.size());
    // Must precede the later two_phase test, which would put the marker in the first phase.
    // second_start is the first column after the second phase's obstacles, and adding 2 passes
    // over its faults and time to reach the combined total.
    if (two_phase(mode) && has_second(snapshot)) {
        const int second_start =
            result_start + static_cast<int>(ProtocolColumns::base_result_keys(mode).size()) +
            (snapshot.championship_jump_off ? 1 : 0) + static_cast<int>(snapshot.jump_off_labels.size());
        return second_start + 2;
    }
    if (mode == models::MODE_STYLE_COMPETITION || mode == models::MODE_STYLE_JUMP_OFF) {
        return result_start + 3;
    }
    if (mode == models::MODE_PROGRESSIVE_SCORE) {
        return result_start + 1;
    }
    if (mode == models::MODE_TABLE_C || mode == models::MODE_FAULTS_TIME_JUMP_OFF || two_phase(mode)) {
        return result_start;
    }
    return result_start + 1;
}

// Shares out about 1000 units. Identity, result and last columns have fixed widths, and the
// obstacles split the rest evenly. With five identity columns, 12 obstacles and 2 other columns,
// 388 + 28 + 88 = 504 is fixed, so each obstacle gets 496 / 12 = 41 and the sum is 996.
std::vector<int> printable_column_width_units(const PrintableSnapshot& snapshot)
{
    const std::vector<Column> columns = printable_columns(snapshot);
    const int total = static_cast<int>(columns.size());
    const int identity = printable_base_count(snapshot);
    const int jumps = count_jumps(columns);
    const int others = std::max(0, total - identity - jumps - 1);
    const int fixed = identity_sum(snapshot) + LAST_COLUMN_UNITS + OTHER_COLUMN_UNITS * others;
    // The lower limit of 28 wins when there are many obstacles, and the sum then exceeds 1000;
    // readers must divide by the real total, as printable_cell_text_width does. The inner max
    // avoids a division by zero when there are no obstacles.
    const int jump_units = std::max(28, (1000 - fixed) / std::max(1, jumps));
    std::vector<int> units;
    units.reserve(columns.size());
    for (int i = 0; i < total; ++i) {
        if (i < identity) {
            units.push_back(IDENTITY_UNITS[static_cast<std::size_t>(i)]);
        } else if (i == total - 1) {
            units.push_back(LAST_COLUMN_UNITS);
        } else if (is_jump(columns[static_cast<std::size_t>(i)].kind)) {
            units.push_back(jump_units);
        } else {
            units.push_back(OTHER_COLUMN_UNITS);
        }
    }
    return units;
}

int printable_jump_width_ch(const PrintableSnapshot& snapshot)
{
    int longest = 0;
    for (const auto* labels : {&snapshot.jump_labels, &snapshot.jump_off_labels}) {
        for (const std::string& label : *labels) {
            // Measured on the QString and not on the UTF-8 bytes, so an accented letter counts as
            // one character.
            longest = std::max(longest, static_cast<int>(QString::fromStdString(label).size()));
        }
    }
    return std::max(3, longest + 2);
}

// Decides whether all obstacle columns can share one width; build_printable_html turns on the
// fixed table layout and the colgroup only if so. With no category, four result columns and
// two-character labels, the room is 283 - 78 - 62 = 143 and each obstacle needs 8.8, so 16 fit
// (140.8) and 17 do not (149.6).
bool printable_jumps_fit_uniformly(const PrintableSnapshot& snapshot)
{
    const int jumps = static_cast<int>(snapshot.jump_labels.size() + snapshot.jump_off_labels.size());
    if (jumps == 0) {
        return false;
    }
    const double identity = 78.0 + (snapshot.show_category ? 18.0 : 0.0);
    int result_columns = static_cast<int>(ProtocolColumns::base_result_keys(snapshot.mode).size());
    if (has_second(snapshot)) {
        result_columns += two_phase(snapshot.mode) ? 3 : 2;
    }
    const double result_width = 12.0 * result_columns + 14.0;
    const double room = 283.0 - identity - result_width;
    const double each = std::max(7.5, 2.2 * printable_jump_width_ch(snapshot));
    return jumps * each <= room;
}

QString printable_colgroup_html(const PrintableSnapshot& snapshot)
{
    const std::vector<Column> columns = printable_columns(snapshot);
    const int jumps = count_jumps(columns);
    // Leaving here also protects the division by jumps further down.
    if (jumps == 0) {
        return {};
    }
    // In ideal time mode the last column counts as one of the others and gets 44 units; in the
    // other modes it gets the 28 of a rank column.
    const bool last_is_rank = snapshot.mode != models::MODE_IDEAL_TIME;
    const int total = static_cast<int>(columns.size());
    const int identity = printable_base_count(snapshot);
    const int others = std::max(0, total - identity - jumps - (last_is_rank ? 1 : 0));
    const int fixed =
        identity_sum(snapshot) + (last_is_rank ? LAST_COLUMN_UNITS : 0) + OTHER_COLUMN_UNITS * others;
    const int jump_units = std::max(28, (1000 - fixed) / jumps);
    QString html = QStringLiteral("<colgroup>");
    for (int i = 0; i < total; ++i) {
        int width = OTHER_COLUMN_UNITS;
        if (i < identity) {
            width = IDENTITY_UNITS[static_cast<std::size_t>(i)];
        } else if (last_is_rank && i == total - 1) {
            width = LAST_COLUMN_UNITS;
        } else if (is_jump(columns[static_cast<std::size_t>(i)].kind)) {
            width = jump_units;
        }
        html += QStringLiteral("<col width=\"%1\">").arg(width);
    }
    html += QStringLiteral("</colgroup>");
    return html;
}

// Converts a column's units into the room its text may take, as a share of 760. With a unit total
// of 996 the rider column gives round(760 * 145 / 996) = 111, plus 1 makes 112, and a 44-unit
// result column gives 34. An invalid index gets the minimum of 6.
int printable_cell_text_width(const PrintableSnapshot& snapshot, int index)
{
    const std::vector<int> units = printable_column_width_units(snapshot);
    if (index < 0 || index >= static_cast<int>(units.size())) {
        return 6;
    }
    int total = std::accumulate(units.begin(), units.end(), 0);
    if (total == 0) {
        total = 1;
    }
    int room = static_cast<int>(std::lround(760.0 * units[static_cast<std::size_t>(index)] / total));
    if (index == 1 || index == 3 || index == 4) {
        room -= 3;
    } else if (index == 2) {
        room += 1;
    }
    return std::max(6, room);
}

// Tries sizes from the top and stops at the first that fits. From 5.2 with a minimum of 2.5 it
// tries 5.2, 4.95 and so on to 2.7; the next step, 2.45, is below the minimum, so 2.5 is returned
// even if the text is still too wide. The minimum must be above zero, since Qt rejects other point
// sizes.
double fitted_printable_font_size(const QString& value, double maximum, double available_width,
                                  double minimum)
{
    QFont font(QStringLiteral("Segoe UI"));
    // Whole quarter steps down from the maximum, so the sizes do not drift.
    for (int step = 0;; ++step) {
        const double size = maximum - 0.25 * step;
        // The small tolerance keeps a step that lands on the minimum in the loop when rounding
        // puts it a hair below.
        if (size < minimum - 1e-9) {
            break;
        }
        font.setPointSizeF(size);
        if (QFontMetricsF(font).horizontalAdvance(value) <= available_width) {
            return size;
        }
    }
    return minimum;
}

// An invalid date gives an empty string, which leaves the footer's label without a time.
QString printable_timestamp(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy. MM. dd. HH:mm:ss"));
}

QString printable_html_footer(const PrintableSnapshot& snapshot)
{
    return QStringLiteral("<table class=\"html-footer\" width=\"100%\"><tr><td>Utolsó módosítás: %1</td>"
                          "<td align=\"right\">Versenybíróság elnöke:&nbsp;&nbsp;&nbsp;%2</td></tr></table>")
        .arg(esc(printable_timestamp(snapshot.last_modified)), QString(42, QLatin1Char('_')));
}

// Classes depend only on the column and are worked out once, while styles depend on the text and
// are made for each cell. Rows are finished as strings first and then dealt out to pages, so page
// breaks never split a row.
QString build_printable_html(const PrintableSnapshot& snapshot, bool include_logo)
{
    const std::vector<Column> columns = printable_columns(snapshot);
    const int count = static_cast<int>(columns.size());
    const bool uniform = printable_jumps_fit_uniformly(snapshot);
    std::vector<QString> classes;
    classes.reserve(columns.size());
    for (int i = 0; i < count; ++i) {
        classes.push_back(column_classes(snapshot, columns, i));
    }

    QStringList rows;
    for (const PrintableRider& row : snapshot.riders) {
        const std::vector<QString> values = printable_values(snapshot, row);
        const bool bold_rank = row.rider->rank.has_value() && *row.rider->rank >= 1 && *row.rider->rank <= 6;
        QString html = QStringLiteral("<tr>");
        for (int i = 0; i < count; ++i) {
            const QString& value = values[static_cast<std::size_t>(i)];
            // The escaped text goes into the markup, but cell_style gets the raw value: measuring
            // "&amp;" in place of "&" would shrink the font for no reason.
            QString inner = esc(value);
            if (bold_rank && i == count - 1) {
                inner = QStringLiteral("<b>%1</b>").arg(inner);
            }
            html += cell_html("td", classes[static_cast<std::size_t>(i)],
                              cell_style(snapshot, columns, i, value), inner);
        }
        html += QStringLiteral("</tr>");
        rows << html;
    }

    QString header_row = QStringLiteral("<tr>");
    for (int i = 0; i < count; ++i) {
        header_row += cell_html("th", classes[static_cast<std::size_t>(i)], {},
                                esc(columns[static_cast<std::size_t>(i)].header));
    }
    header_row += QStringLiteral("</tr>");

    // A second course outranks the category column, so a table with both uses 23 rows. The extra
    // line of course details is what takes the space on the first page.
    const int first_page = has_second(snapshot)     ? FIRST_PAGE_ROWS_WITH_SECOND_COURSE
                           : snapshot.show_category ? FIRST_PAGE_ROWS_WITH_CATEGORY
                                                    : FIRST_PAGE_ROWS;
    std::vector<QStringList> pages;
    // Starting with one empty page means that a snapshot without riders still prints a table with
    // its headings.
    pages.emplace_back();
    for (int i = 0; i < rows.size(); ++i) {
        const int capacity = pages.size() == 1 ? first_page : LATER_PAGE_ROWS;
        // The check comes before the row is added, so a page opens only when a row needs it. With
        // 60 riders and neither category nor second course the pages hold 26, 33 and 1 rows;
        // exactly 26 riders stay on one page.
        if (pages.back().size() >= capacity) {
            pages.emplace_back();
        }
        pages.back() << rows[i];
    }

    // The uniform class switches the table to a fixed layout, and the colgroup supplies the widths
    // that layout uses, so both depend on the same flag.
    const QString table_class =
        uniform ? QStringLiteral("protocol-table uniform-jumps") : QStringLiteral("protocol-table");
    const QString colgroup = uniform ? printable_colgroup_html(snapshot) : QString();
    QString tables;
    // Each page is a complete table with its own heading row. Only the later ones force a page
    // break, because the first has to stay below the title and course details.
    for (std::size_t page = 0; page < pages.size(); ++page) {
        tables += QStringLiteral("<table class=\"%1\" width=\"100%\" cellspacing=\"0\"%2>")
                      .arg(table_class,
                           page == 0 ? QString() : QStringLiteral(" style=\"page-break-before: always;\""));
        tables += colgroup;
        tables += QStringLiteral("<thead>%1</thead><tbody>%2</tbody></table>")
                      .arg(header_row, pages[page].join(QString()));
    }

    QString event = esc(snapshot.event_name);
    // A location made up of blanks counts as missing, so no separator is left dangling after the
    // event name.
    if (!snapshot.event_location.trimmed().isEmpty()) {
        event += QStringLiteral(" · ") + esc(snapshot.event_location);
    }
    QString logo;
    if (include_logo && !snapshot.logo_path.isEmpty()) {
        // The image is linked by its absolute file URL and not embedded, so a saved document shows
        // the logo only where that path exists. Full encoding turns a space into "%20", for
        // example.
        const QString uri = QUrl::fromLocalFile(QFileInfo(snapshot.logo_path).absoluteFilePath())
                                .toString(QUrl::FullyEncoded);
        logo = QStringLiteral("<img src=\"%1\" width=\"118\" alt=\"VYX Kavro Manager\">").arg(esc(uri));
    }

    // Stays empty without a second course, and the %4 in the course details then adds no row.
    QString second_line;
    if (has_second(snapshot)) {
        QString jumps_title = QStringLiteral("Összevetés ugrásai");
        QString course_title = QStringLiteral("Összevetés pályaadatok");
        if (two_phase(snapshot.mode)) {
            jumps_title = QStringLiteral("Második fázis ugrásai");
            course_title = QStringLiteral("Második fázis pályaadatok");
        } else if (snapshot.mode == models::MODE_TWO_ROUND) {
            jumps_title = QStringLiteral("2. forduló ugrásai");
            course_title = QStringLiteral("2. forduló pályaadatok");
        }
        QStringList labels;
        for (const std::string& label : snapshot.jump_off_labels) {
            labels << QString::fromStdString(label);
        }
        second_line = QStringLiteral("<tr><td class=\"meta-left\"><b>%1:</b> %2</td>"
                                     "<td class=\"meta-right\"><b>%3:</b> %4</td></tr>")
                          .arg(esc(jumps_title), esc(labels.join(QStringLiteral(", "))), esc(course_title),
                               esc(snapshot.jump_off_course_values));
    }

    QString html = QStringLiteral("<!DOCTYPE html>\n<html lang=\"hu\"><head><meta charset=\"utf-8\">"
                                  "<title>Jegyzőkönyv</title><style>");
    html += QString::fromUtf8(STYLE_SHEET);
    html += QStringLiteral("</style></head>");
    html +=
        QStringLiteral("<body class=\"%1\">")
            .arg(uniform ? QStringLiteral("protocol-print uniform-jumps") : QStringLiteral("protocol-print"));
    // Event and logo must go in through a single arg call: the encoded logo URL can contain
    // sequences such as "%20", which a further arg call would take for a placeholder.
    html += QStringLiteral(
                "<table class=\"print-header\" width=\"100%\"><tr><td>"
                "<div class=\"print-title\">Verseny jegyzőkönyv</div>"
                "<div class=\"print-event\">%1</div></td>"
                "<td class=\"logo-cell\" width=\"130\" align=\"right\" valign=\"top\">%2</td></tr></table>")
                .arg(event, logo);
    // Filled in one pass as well, so a percent sign followed by a digit in the class name or rule
    // text is printed as written. second_line is finished markup and must not be escaped again.
    html +=
        QStringLiteral(
            "<div class=\"meta-panel\"><div><b>%1</b></div>"
            "<table class=\"meta-grid\" width=\"100%\"><tr>"
            "<td class=\"meta-left\" width=\"40%\"><b>Elbírálás:</b> %2</td>"
            "<td class=\"meta-right\" width=\"60%\"><b>Pályaadatok:</b> %3</td></tr>%4</table></div>")
            .arg(esc(snapshot.class_name), esc(snapshot.rule_text), esc(snapshot.course_values), second_line);
    html += tables;
    html += printable_html_footer(snapshot);
    html += QStringLiteral("</body></html>\n");
    return html;
}

} // namespace vyx::gui::protocol
