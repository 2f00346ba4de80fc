/*
 * Builds small snapshots of a competition in memory and compares the headers, cell values, column
 * widths and HTML that the printable functions make from them. Apart from the font fitting and
 * print width tests, each test starts from snapshot_for, changes the setting or rider it is about,
 * and hands the same snapshot to the functions under test. Headers and values are parallel lists:
 * five identity columns, an optional category column, the obstacles, then the result columns of
 * the judging mode. Tests reach a cell by header text or by its position in that layout. The HTML
 * checks cut the page apart at literal tags, so they depend on exact attribute order and spacing.
 */
#include "gui/protocol/printable_protocol.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetricsF>
#include <QRegularExpression>

#include "gui/protocol/printable_pages.h"
#include "models/rule_profile.h"

namespace vyx::gui::protocol
{
namespace
{

// Texts are derived from the order, so rows can be told apart: order 3 gives "L3", "Lovas 3", "H3"
// and "Ló 3". An empty name means the default one, so a rider with a truly blank name has to be
// made by changing rider_name afterwards.
models::RiderPtr rider(int order, std::string name = {})
{
    return models::make_rider(order, "L" + std::to_string(order),
                              name.empty() ? "Lovas " + std::to_string(order) : std::move(name),
                              "H" + std::to_string(order), "Ló " + std::to_string(order), "SE", "C");
}

// Riders are numbered from 1 and carry no results; a test that needs a status, time or faults sets
// them through the rider pointer. The list in second holds the labels of the second set of
// obstacles, and leaving it empty gives a competition without one. The championship flag, logo and
// location are not parameters and are set on the returned snapshot.
PrintableSnapshot snapshot_for(std::string_view mode, int riders, bool category = false,
                               std::vector<std::string> second = {})
{
    PrintableSnapshot snapshot;
    snapshot.mode = std::string(mode);
    snapshot.show_category = category;
    // Three obstacles after five identity columns put the first result column at index 5 + 3 = 8
    // when there is no category. Several tests below use that 8 directly, so changing this list
    // shifts their expected positions.
    snapshot.jump_labels = {"1", "2", "3"};
    snapshot.jump_off_labels = std::move(second);
    snapshot.class_name = QStringLiteral("Nagydíj 130 cm");
    snapshot.event_name = QStringLiteral("Tavaszi kupa");
    // Single-digit month, day, hour, minute and second make zero padding visible; the footer test
    // expects "2026. 05. 01. 09:05:07".
    snapshot.last_modified = QDateTime(QDate(2026, 5, 1), QTime(9, 5, 7));
    for (int i = 1; i <= riders; ++i) {
        snapshot.riders.push_back({rider(i), std::nullopt});
    }
    return snapshot;
}

// The literals hold accented letters as UTF-8, for example in "Idő", so they are decoded
// explicitly before being compared with QString headers.
QStringList texts(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* item : items) {
        out << QString::fromUtf8(item);
    }
    return out;
}

// Looks a cell up by its header and returns the first match. Modes with a second round repeat "HP"
// and "Idő", so for those headers this reaches the base round, never the later column. An unknown
// header records a test failure and yields an empty string, and the calling test runs on.
QString value_at(const PrintableSnapshot& snapshot, const PrintableRider& row, const QString& header)
{
    const std::vector<QString> headers = printable_headers(snapshot);
    const std::vector<QString> values = printable_values(snapshot, row);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (headers[i] == header) {
            // The index comes from the headers, so this relies on printable_values returning an
            // entry for each header in the same order.
            return values[i];
        }
    }
    ADD_FAILURE() << "no column " << header.toStdString();
    return {};
}

// Body rows of every page table, in page order.
std::vector<int> page_rows(const QString& html)
{
    std::vector<int> rows;
    // The class attribute is left open in the separator, so tables with a further class such as
    // "uniform-jumps" are found too. The first piece is the text before any table, which is why
    // the loop starts at 1.
    const QStringList tables = html.split(QStringLiteral("<table class=\"protocol-table"));
    for (qsizetype i = 1; i < tables.size(); ++i) {
        // Keeps what lies between the first body tag and its closing tag, so the header row is not
        // counted. Rows count only while their tag is a bare "<tr>"; an attribute on it would make
        // them invisible here.
        const QString body =
            tables[i].section(QStringLiteral("<tbody>"), 1).section(QStringLiteral("</tbody>"), 0, 0);
        rows.push_back(static_cast<int>(body.count(QStringLiteral("<tr>"))));
    }
    return rows;
}

// Checks how riders are spread over pages. The first page holds 26 rows, 25 with the category
// column and 23 when second obstacles are present as well, while a later page holds 33. With 60
// riders that gives 26, then 33, and the last 1 on a third page.
TEST(PrintableProtocol, PagesTakeTheirRowCounts)
{
    struct Case
    {
        const char* name;
        int riders;
        bool category;
        bool second;
        // Expected body rows per page. The length of the list matters as well: it is the expected
        // number of tables, header rows and, less one, page breaks.
        std::vector<int> pages;
    };
    const std::vector<Case> cases = {
        {"no riders: one table of the header row", 0, false, false, {0}},
        {"26 fit on the first page", 26, false, false, {26}},
        {"the 27th starts the second page", 27, false, false, {26, 1}},
        {"with categories 25", 26, true, false, {25, 1}},
        {"with second obstacles 23", 24, true, true, {23, 1}},
        {"later pages hold 33", 60, false, false, {26, 33, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PrintableSnapshot snapshot =
            snapshot_for(models::MODE_FAULTS_TIME, c.riders, c.category,
                         c.second ? std::vector<std::string>{"1", "2"} : std::vector<std::string>{});
        const QString html = build_printable_html(snapshot);
        EXPECT_EQ(page_rows(html), c.pages);
        // Breaks stand between pages, so three pages have two and a single page has none. The
        // count covers the whole document, so the same phrase in the style sheet would upset it.
        EXPECT_EQ(html.count(QStringLiteral("page-break-before: always")),
                  static_cast<int>(c.pages.size()) - 1);
        EXPECT_EQ(html.count(QStringLiteral("<thead>")), static_cast<int>(c.pages.size()));
    }
}

// Pins the exact order of the columns in each listed mode. printable_values, the status index and
// the width functions are checked against the same layout, so a moved header means the positions
// in the other tests need to move too.
TEST(PrintableProtocol, HeadersFollowTheJudgingMode)
{
    struct Case
    {
        std::string_view mode;
        bool category;
        std::vector<std::string> second;
        bool championship;
        QStringList headers;
    };
    const QStringList identity = {QStringLiteral("Sor"), QStringLiteral("Igsz"), QStringLiteral("Lovas"),
                                  QStringLiteral("Rsz."), QStringLiteral("Ló")};
    const QStringList jumps = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
    // Builds a full header row from the parts all modes share plus the result headers given. The
    // category column goes between the horse and the first obstacle, which moves the obstacles and
    // results one place to the right.
    const auto row = [&](bool category, std::initializer_list<const char*> rest) {
        QStringList all = identity;
        if (category) {
            all << QStringLiteral("Kat.");
        }
        return all + jumps + texts(rest);
    };
    // Where there are second obstacles, their labels follow the base results and are followed by
    // the results of the second round, so "HP" and "Idő" appear twice. In the championship case
    // "Hely" closes the base block before "A", and "Bajnoki hely" ends the row.
    const std::vector<Case> cases = {
        {models::MODE_FAULTS_TIME, false, {}, false, row(false, {"Ihp", "HP", "Idő", "Hely"})},
        {models::MODE_FAULTS_TIME, true, {}, false, row(true, {"Ihp", "HP", "Idő", "Hely"})},
        {models::MODE_STYLE_COMPETITION,
         false,
         {},
         false,
         row(false, {"Idő", "ST", "LEV.", "Össz.", "Hely"})},
        {models::MODE_PROGRESSIVE_SCORE,
         false,
         {},
         false,
         row(false, {"Ihp", "ÖHP", "Össz. pont", "Idő", "Hely"})},
        {models::MODE_TABLE_C, false, {}, false, row(false, {"HP", "Idő", "IHp", "Öidő", "Hely"})},
        {models::MODE_IDEAL_TIME, false, {}, false, row(false, {"Ihp", "HP", "Idő", "Eltérés", "Hely"})},
        {models::MODE_FAULTS_TIME_JUMP_OFF,
         false,
         {"A", "B"},
         false,
         row(false, {"HP", "Idő", "A", "B", "HP", "Idő", "Hely"})},
        {models::MODE_TWO_PHASE,
         false,
         {"A"},
         true,
         row(false, {"HP", "Idő", "Hely", "A", "HP", "Idő", "Össz. hp", "Bajnoki hely"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode));
        PrintableSnapshot snapshot = snapshot_for(c.mode, 1, c.category, c.second);
        // Set separately because the flag changes which result columns exist, so it has to be in
        // place before the headers are asked for.
        snapshot.championship_jump_off = c.championship;
        const std::vector<QString> headers = printable_headers(snapshot);
        EXPECT_EQ(QStringList(headers.begin(), headers.end()), c.headers);
    }
}

// The printed cell depends on the rider's status as well as on the stored type. For an eliminated
// rider the number 0 prints "-" while the text "0" prints nothing, and "4x" is dropped. For a
// finished rider the text "0" becomes "-", "4x" is kept as it is, and a status word or empty text
// leaves the cell blank.
TEST(PrintableProtocol, ObstacleCellsOfAnEliminatedAndARunningRider)
{
    struct Case
    {
        const char* status;
        models::CellValue stored;
        const char* printed;
    };
    const std::vector<Case> cases = {
        {"EL", 4LL, "4"},
        {"EL", std::string("4x"), ""},
        {"EL", 0LL, "-"},
        {"EL", std::string("-"), "-"},
        {"EL", std::string("0"), ""},
        {"FINISHED", std::string("4x"), "4x"},
        {"FINISHED", std::string("0"), "-"},
        {"FINISHED", std::string("Kizárva"), ""},
        {"FINISHED", std::string(""), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + models::cell_text(c.stored));
        PrintableSnapshot snapshot = snapshot_for(models::MODE_FAULTS_TIME, 1);
        // The reference leads to the rider the snapshot points at, so the changes below are what
        // value_at prints.
        models::Rider& r = *snapshot.riders[0].rider;
        r.status = c.status;
        r.time = 70.0;
        r.protocol_faults = {{"1", c.stored}, {"2", 4LL}};
        EXPECT_EQ(value_at(snapshot, snapshot.riders[0], QStringLiteral("1")), QString::fromUtf8(c.printed));
    }
}

// An eliminated rider's row shows the word "Kizárva" in a single column chosen by the mode. That
// column is the fault total in the faults modes and "Össz." in the style mode, where offset 3
// skips "Idő", "ST" and "LEV.".
TEST(PrintableProtocol, StatusWordTakesTheModesStatusColumn)
{
    struct Case
    {
        std::string_view mode;
        std::vector<std::string> second;
        bool championship;
        int column_after_jumps; // of the printed row, counted from the first result column
    };
    const std::vector<Case> cases = {
        {models::MODE_FAULTS_TIME, {}, false, 1},
        {models::MODE_IDEAL_TIME, {}, false, 1},
        {models::MODE_STYLE_COMPETITION, {}, false, 3},
        {models::MODE_PROGRESSIVE_SCORE, {}, false, 1},
        {models::MODE_TABLE_C, {}, false, 0},
        {models::MODE_FAULTS_TIME_JUMP_OFF, {"A"}, false, 0},
        {models::MODE_TWO_PHASE, {}, false, 0},
        // HP Idő | Hely | A B | HP Idő Össz. hp
        {models::MODE_TWO_PHASE, {"A", "B"}, true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.championship ? " championship" : ""));
        PrintableSnapshot snapshot = snapshot_for(c.mode, 1, false, c.second);
        snapshot.championship_jump_off = c.championship;
        models::Rider& r = *snapshot.riders[0].rider;
        r.status = "EL";
        // A fault total is stored as well, so the row has a number that the status word must
        // displace.
        r.total_faults = 4;
        const std::vector<QString> values = printable_values(snapshot, snapshot.riders[0]);
        // Five identity columns and three obstacles come before the results. For the championship
        // case 8 + 7 = 15: base results at 8 to 10, A and B at 11 and 12, then "HP", "Idő" and
        // "Össz. hp" at 13, 14 and 15.
        const int index = 5 + 3 + c.column_after_jumps;
        EXPECT_EQ(printable_status_index(snapshot), index);
        EXPECT_EQ(values[static_cast<std::size_t>(index)], QStringLiteral("Kizárva"));
        // The count guards against the word also appearing in another cell, such as the second
        // round's fault column.
        EXPECT_EQ(std::count(values.begin(), values.end(), QStringLiteral("Kizárva")), 1);
    }
}

// Stored zero faults alone do not make a result. No status or time is set here, so the obstacle
// cells stay blank instead of showing the "-" that a finished rider gets for a zero.
TEST(PrintableProtocol, RiderWithoutResultPrintsBlankResults)
{
    PrintableSnapshot snapshot = snapshot_for(models::MODE_TABLE_C, 1, false, {"A"});
    models::Rider& r = *snapshot.riders[0].rider;
    r.protocol_faults = {{"1", 0LL}, {"2", std::string("0")}};
    r.protocol_jump_off_faults = {{"A", 0LL}};
    const std::vector<QString> values = printable_values(snapshot, snapshot.riders[0]);
    // Starts at 5 because the identity columns are filled in even without a result; the first
    // obstacle comes right after them.
    for (std::size_t i = 5; i < values.size(); ++i) {
        EXPECT_TRUE(values[i].isEmpty()) << "column " << i << ": " << values[i].toStdString();
    }
}

// Follows stored values through to the printed text in one row of table C with a second obstacle.
// Times are rounded to two decimals, so 61.456 prints as 61.46 and 40.0 as 40.00, while faults
// drop needless decimals: 4.0 prints as 4 and 0.5 stays 0.5.
TEST(PrintableProtocol, ResultValuesByMode)
{
    PrintableSnapshot snapshot = snapshot_for(models::MODE_TABLE_C, 1, false, {"A"});
    models::Rider& r = *snapshot.riders[0].rider;
    r.status = "FINISHED";
    r.time = 61.456;
    r.total_faults = 4.0;
    r.table_c_penalty_seconds = 4.0;
    r.adjusted_time = 65.456;
    r.jump_off_time = 40.0;
    r.jump_off_total_faults = 0.5;
    r.jump_off_status = "FINISHED";
    r.rank = 3;
    // The row's own trailing rank differs from the rider's rank of 3, and the expected last column
    // is 2, so the trailing rank is the one printed under "Hely".
    snapshot.riders[0].trailing_rank = 2;
    const std::vector<QString> values = printable_values(snapshot, snapshot.riders[0]);
    // Skips the five identity and three obstacle columns. The empty fifth entry that remains is
    // obstacle A, for which no faults were stored.
    const QStringList results(values.begin() + 8, values.end());
    EXPECT_EQ(results, texts({"4", "61.46", "4", "65.46", "", "0.5", "40.00", "2"}));
}

// The place is the last column and counts as part of the result block in this mode. Places 1 to 6
// are bold: the cases sit on both sides of the limit with 6 and 7, and a rider without a rank gets
// no bold tag.
TEST(PrintableProtocol, IdealTimeEndsWithTheBoldRankOfItsResultBlock)
{
    struct Case
    {
        std::optional<int> rank;
        bool bold;
    };
    for (const Case& c : {Case{1, true}, Case{6, true}, Case{7, false}, Case{std::nullopt, false}}) {
        SCOPED_TRACE(c.rank.value_or(0));
        PrintableSnapshot snapshot = snapshot_for(models::MODE_IDEAL_TIME, 1);
        models::Rider& r = *snapshot.riders[0].rider;
        r.status = "FINISHED";
        r.time = 60.0;
        r.rank = c.rank;
        const std::vector<QString> headers = printable_headers(snapshot);
        EXPECT_EQ(headers.back(), QStringLiteral("Hely"));
        EXPECT_TRUE(printable_is_result_column(snapshot, static_cast<int>(headers.size()) - 1));
        const QString html = build_printable_html(snapshot);
        // Takes the first body row and then the text after its last opening "<td", since a
        // negative section index counts from the end.
        const QString last_cell = html.section(QStringLiteral("<tbody>"), 1)
                                      .section(QStringLiteral("</tr>"), 0, 0)
                                      .section(QStringLiteral("<td"), -1);
        EXPECT_EQ(last_cell.contains(QStringLiteral("<b>")), c.bold) << last_cell.toStdString();
        if (c.rank) {
            EXPECT_TRUE(last_cell.contains(QString::number(*c.rank)));
        }
    }
}

// The width is measured in characters and the cases agree with the longest label plus two, with a
// minimum of 3. "7A" gives 2 + 2 = 4 and a lone "1" gives 3, as does a snapshot without labels.
// Labels of the second obstacles count too: "10AB" widens the columns to 6.
TEST(PrintableProtocol, ObstacleWidthFollowsTheLongestLabel)
{
    struct Case
    {
        std::vector<std::string> labels;
        std::vector<std::string> second;
        int width_ch;
    };
    // Obstacle 7 is split into two parts, which gives 13 labels, none longer than two characters.
    std::vector<std::string> with_split;
    for (int i = 1; i <= 12; ++i) {
        if (i == 7) {
            with_split.insert(with_split.end(), {"7A", "7B"});
        } else {
            with_split.push_back(std::to_string(i));
        }
    }
    const std::vector<Case> cases = {
        {with_split, {}, 4},
        {{"1"}, {}, 3},
        {{}, {}, 3},
        {{"1"}, {"10AB"}, 6},
    };
    for (const Case& c : cases) {
        PrintableSnapshot snapshot = snapshot_for(models::MODE_FAULTS_TIME, 0, false, c.second);
        snapshot.jump_labels = c.labels;
        EXPECT_EQ(printable_jump_width_ch(snapshot), c.width_ch);
    }
}

// When the obstacles fit at one common width, the table and the body get an extra class and a
// column group fixes the widths. Otherwise the page is built without a column group. The three
// snapshots cover a fitting row, one with too many obstacles and one with none.
TEST(PrintableProtocol, UniformObstaclesGetTheColumnGroup)
{
    PrintableSnapshot few = snapshot_for(models::MODE_FAULTS_TIME, 1);
    EXPECT_TRUE(printable_jumps_fit_uniformly(few));
    const QString html = build_printable_html(few);
    EXPECT_TRUE(html.contains(QStringLiteral("<table class=\"protocol-table uniform-jumps\"")));
    EXPECT_TRUE(html.contains(QStringLiteral("<body class=\"protocol-print uniform-jumps\">")));
    // 5 identity + 3 obstacles + Ihp HP Idő + Hely: fixed 388 + 28 + 132, the obstacles share the rest.
    EXPECT_EQ(printable_colgroup_html(few),
              QStringLiteral("<colgroup><col width=\"26\"><col width=\"44\">"
                             "<col width=\"145\"><col width=\"38\"><col width=\"135\">"
                             "<col width=\"150\"><col width=\"150\"><col width=\"150\">"
                             "<col width=\"44\"><col width=\"44\"><col width=\"44\">"
                             "<col width=\"28\"></colgroup>"));

    // The fixed columns are the same as above, so forty obstacles would have to share the 450
    // units left, little more than 11 each, and the uniform layout is given up.
    PrintableSnapshot many = snapshot_for(models::MODE_FAULTS_TIME, 1);
    many.jump_labels.clear();
    for (int i = 1; i <= 40; ++i) {
        many.jump_labels.push_back(std::to_string(i));
    }
    EXPECT_FALSE(printable_jumps_fit_uniformly(many));
    EXPECT_FALSE(build_printable_html(many).contains(QStringLiteral("<colgroup>")));

    // Without obstacles there is nothing to share the remaining width among, so the answer is no
    // and the column group is an empty string.
    PrintableSnapshot none = snapshot_for(models::MODE_FAULTS_TIME, 1);
    none.jump_labels.clear();
    EXPECT_FALSE(printable_jumps_fit_uniformly(none));
    EXPECT_TRUE(printable_colgroup_html(none).isEmpty());
}

// The column group and the list of width units differ on purpose in this mode: the last column is
// 44 wide in the HTML, while printable_column_width_units still reports 28. Code that uses one of
// them can't stand in for the other.
TEST(PrintableProtocol, IdealTimeColumnGroupWidensTheLastColumn)
{
    const PrintableSnapshot snapshot = snapshot_for(models::MODE_IDEAL_TIME, 1);
    const QString colgroup = printable_colgroup_html(snapshot);
    EXPECT_TRUE(colgroup.endsWith(QStringLiteral("<col width=\"44\"></colgroup>"))) << colgroup.toStdString();
    EXPECT_EQ(printable_column_width_units(snapshot).back(), 28);
}

// The arguments are the text, the wanted size, the available width and the smallest size allowed.
// The wanted size is lowered in quarter points until the text fits.
TEST(PrintableProtocol, FittedFontIsTheLargestQuarterPointThatFits)
{
    // Measures independently of the function under test. The comparison holds as long as both use
    // the same font family, so a change of the printed font has to be made here too.
    const auto width_at = [](const QString& text, double size) {
        QFont font(QStringLiteral("Segoe UI"));
        font.setPointSizeF(size);
        return QFontMetricsF(font).horizontalAdvance(text);
    };
    const QString name = QStringLiteral("Dr. Kovácsné Szentgyörgyi-Horváth Erzsébet Borbála");
    // The room is the width at 5 points plus a sliver, so that size fits despite rounding. The
    // result may be larger than 5.0 if that fits too, which is why the checks below give bounds
    // and then test that one more quarter point is too wide.
    const double room = width_at(name, 5.0) + 0.01;
    const double size = fitted_printable_font_size(name, 7.0, room, 2.5);
    EXPECT_LT(size, 7.0);
    EXPECT_GE(size, 5.0);
    EXPECT_LE(width_at(name, size), room);
    EXPECT_GT(width_at(name, size + 0.25), room);

    // The two ends of the range: a short text in plenty of room keeps the wanted 7.0 and is not
    // enlarged, and a long one in a room of 10 stops at the minimum of 2.5.
    EXPECT_DOUBLE_EQ(fitted_printable_font_size(QStringLiteral("Kis"), 7.0, 500.0, 2.5), 7.0);
    EXPECT_DOUBLE_EQ(fitted_printable_font_size(name, 7.0, 10.0, 2.5), 2.5);
}

// Fitted sizes end up as inline styles with two decimals: 7.00 for the rider, 6.50 for the horse
// and 5.20 for results. The name is cut to "Kis" so that it needs no shrinking and its starting
// size shows. Obstacle cells carry a class but no inline style.
TEST(PrintableProtocol, CellStylesCarryTheFittedSizes)
{
    PrintableSnapshot snapshot = snapshot_for(models::MODE_FAULTS_TIME, 1);
    snapshot.riders[0].rider->rider_name = "Kis";
    const QString html = build_printable_html(snapshot);
    const QString row = html.section(QStringLiteral("<tbody>"), 1).section(QStringLiteral("</tr>"), 0, 0);
    EXPECT_TRUE(row.startsWith(QStringLiteral("<tr><td>1</td>"))) << row.toStdString();
    EXPECT_TRUE(row.contains(QStringLiteral("style=\"font-size:7.00pt;white-space:nowrap;border:1px solid "
                                            "#8093a1;\">Kis</td>")));
    EXPECT_TRUE(row.contains(QStringLiteral("class=\"horse-cell\" style=\"font-size:6.50pt;")));
    EXPECT_TRUE(row.contains(QStringLiteral("<td class=\"jump-cell\"></td>")));
    EXPECT_TRUE(
        row.contains(QStringLiteral("class=\"result-cell\" style=\"font-size:5.20pt;white-space:nowrap;"
                                    "border:1px solid #8093a1;font-weight:600;\"")));
}

// Names from the data may contain characters that mean something in HTML. Both the raw tag must be
// absent and the escaped form present, as a page that simply dropped the name would pass the first
// check alone.
TEST(PrintableProtocol, DataTextsStayText)
{
    PrintableSnapshot snapshot = snapshot_for(models::MODE_FAULTS_TIME, 1);
    snapshot.riders[0].rider->rider_name = "<b>Kovács</b> & Társa";
    snapshot.event_name = QStringLiteral("Kupa <i>2026</i>");
    snapshot.event_location = QStringLiteral("Szada");
    const QString html = build_printable_html(snapshot);
    EXPECT_FALSE(html.contains(QStringLiteral("<b>Kovács</b>")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;Kovács&lt;/b&gt; &amp; Társa")));
    // The event name is escaped before it is joined to the location with a middle dot.
    EXPECT_TRUE(html.contains(QStringLiteral("Kupa &lt;i&gt;2026&lt;/i&gt; · Szada")));
}

// Checks the parts around the table. The logo path becomes a file URL, so the blank in its name
// turns into %20, and passing false as the second argument leaves the image out although a path is
// set.
TEST(PrintableProtocol, DocumentFrameAndFooter)
{
    PrintableSnapshot snapshot = snapshot_for(models::MODE_TWO_ROUND, 1, false, {"A", "B"});
    snapshot.logo_path = QStringLiteral("/opt/vyx/logo wide.png");
    snapshot.jump_off_course_values = QStringLiteral("Iram: 350 m/perc");
    const QString html = build_printable_html(snapshot);
    const QString footer = printable_html_footer(snapshot);
    EXPECT_TRUE(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<html lang=\"hu\">")));
    EXPECT_TRUE(html.contains(QStringLiteral("<title>Jegyzőkönyv</title>")));
    EXPECT_TRUE(html.contains(QStringLiteral(
        "<img src=\"file:///opt/vyx/logo%20wide.png\" width=\"118\" alt=\"VYX Kavro Manager\">")));
    EXPECT_FALSE(build_printable_html(snapshot, false).contains(QStringLiteral("<img")));
    EXPECT_TRUE(html.contains(QStringLiteral("<b>2. forduló ugrásai:</b> A, B")));
    EXPECT_TRUE(html.contains(QStringLiteral("<b>2. forduló pályaadatok:</b> Iram: 350 m/perc")));
    EXPECT_TRUE(footer.contains(QStringLiteral("Utolsó módosítás: 2026. 05. 01. 09:05:07")));
    // The signature line is exactly 42 underscores, and the "<" after them makes a longer line
    // fail.
    EXPECT_TRUE(footer.contains(QStringLiteral("Versenybíróság elnöke:&nbsp;&nbsp;&nbsp;") +
                                QString(42, QLatin1Char('_')) + QStringLiteral("<")));
    // The footer inside the page has to be the very text printable_html_footer returns, placed
    // last in the body.
    EXPECT_TRUE(html.trimmed().endsWith(footer + QStringLiteral("</body></html>")));
}

// With second obstacles, the header of the base round's time column gets an extra class marking
// the end of that round. Without them the mark has to be gone.
TEST(PrintableProtocol, BaseTimeColumnIsMarkedWithSecondObstacles)
{
    struct Case
    {
        std::string_view mode;
        QString header;
    };
    for (const Case& c : {Case{models::MODE_FAULTS_TIME, QStringLiteral("Idő")},
                          Case{models::MODE_PROGRESSIVE_SCORE, QStringLiteral("Idő")},
                          Case{models::MODE_STYLE_COMPETITION, QStringLiteral("Idő")},
                          Case{models::MODE_TWO_PHASE, QStringLiteral("Idő")}}) {
        SCOPED_TRACE(std::string(c.mode));
        const PrintableSnapshot snapshot = snapshot_for(c.mode, 0, false, {"A"});
        const std::vector<QString> headers = printable_headers(snapshot);
        // base_time_result_offset counts from the first result column, so the 8 identity and
        // obstacle columns are added to it.
        EXPECT_EQ(headers[static_cast<std::size_t>(8 + base_time_result_offset(c.mode))], c.header);
        const QString head = build_printable_html(snapshot)
                                 .section(QStringLiteral("<thead>"), 1)
                                 .section(QStringLiteral("</thead>"), 0, 0);
        // No riders means one page and so one header row, which makes one mark the right count.
        EXPECT_EQ(head.count(QStringLiteral("base-time-end")), 1);
        EXPECT_TRUE(head.contains(QStringLiteral("<th class=\"result-cell base-time-end\">Idő</th>")));
        // The closing quote in the search text ties it to a class attribute; the bare class name
        // in a style rule would not match.
        EXPECT_FALSE(
            build_printable_html(snapshot_for(c.mode, 0)).contains(QStringLiteral("base-time-end\"")));
    }
}

TEST(PrintedColumnWidths, ObstaclesShareTheirRoundedMean)
{
    // 94 % of the page gives exactly the units, so the obstacles round to 41, 41, 42, 41 and 42.
    const std::vector<int> units = {100, 41, 41, 42, 41, 42, 30};
    // Flags run parallel to the units and tell which columns are obstacles; the first and last
    // columns keep their own widths.
    const std::vector<bool> jumps = {false, true, true, true, true, true, false};
    // The obstacles add up to 207, a mean of 41.4, which rounds to 41 for all five. Rounding them
    // one by one would leave some a unit wider than their neighbours.
    EXPECT_EQ(print_column_widths(338.0 / 0.94, units, jumps),
              (std::vector<int>{100, 41, 41, 41, 41, 41, 30}));
    // A page width of zero with zero units still gives each column a width of 1, so no column
    // vanishes.
    EXPECT_EQ(print_column_widths(0.0, {0, 0}, {false, false}), (std::vector<int>{1, 1}));
}

} // namespace
} // namespace vyx::gui::protocol
