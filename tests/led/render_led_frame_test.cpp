#include "led/render_led_frame.h"

#include <gtest/gtest.h>

namespace vyx::led
{

// Failures show the rows, not the bytes.
void PrintTo(const MonoBitmap& bitmap, std::ostream* out)
{
    *out << bitmap.width() << " x " << bitmap.height();
    for (const std::string& row : bitmap.rows_text()) {
        *out << "\n" << row;
    }
}

namespace
{

// The default board: 96 x 16 pixels, three panels of 32 x 16.
constexpr int W = 96;
constexpr int H = 16;

const std::vector<std::string> TITLE_96 = {
    "................................................................................................",
    "#...#.#...#.#...#.....#...#..###..#...#.####...###.....#...#..###..#...#..###...####.#####.####.",
    "#...#.#...#.#...#.....#...#..###..#...#.####...###.....#...#..###..#...#..###...####.#####.####.",
    "#...#.#...#.#...#.....#..#..#...#.#...#.#...#.#...#....##.##.#...#.##..#.#...#.#.....#.....#...#",
    "#...#.#...#.#...#.....#..#..#...#.#...#.#...#.#...#....##.##.#...#.##..#.#...#.#.....#.....#...#",
    "#...#..#.#...#.#......#.#...#...#.#...#.#...#.#...#....#.#.#.#...#.#.#.#.#...#.#.....#.....#...#",
    "#...#..#.#...#.#......#.#...#...#.#...#.#...#.#...#....#.#.#.#...#.#.#.#.#...#.#.....#.....#...#",
    "#...#...#.....#.......##....#####.#...#.####..#...#....#.#.#.#####.#..##.#####.#.###.####..####.",
    "#...#...#.....#.......##....#####.#...#.####..#...#....#.#.#.#####.#..##.#####.#.###.####..####.",
    "#...#...#....#.#......#.#...#...#.#...#.#.#...#...#....#...#.#...#.#...#.#...#.#...#.#.....#.#..",
    "#...#...#....#.#......#.#...#...#.#...#.#.#...#...#....#...#.#...#.#...#.#...#.#...#.#.....#.#..",
    ".#.#....#...#...#.....#..#..#...#..#.#..#..#..#...#....#...#.#...#.#...#.#...#.#...#.#.....#..#.",
    ".#.#....#...#...#.....#..#..#...#..#.#..#..#..#...#....#...#.#...#.#...#.#...#.#...#.#.....#..#.",
    "..#.....#...#...#.....#...#.#...#...#...#...#..###.....#...#.#...#.#...#.#...#..####.#####.#...#",
    "..#.....#...#...#.....#...#.#...#...#...#...#..###.....#...#.#...#.#...#.#...#..####.#####.#...#",
    "................................................................................................",
};

const std::vector<std::string> TIME_127_21 = {
    "......................###.........#######....#############.............#######.........###......",
    "......................###.........#######....#############.............#######.........###......",
    "....................#####......###.......###...........###..........###.......###....#####......",
    "....................#####......###.......###...........###..........###.......###....#####......",
    "....................#####......###.......###...........###..........###.......###....#####......",
    "......................###................###.........##.......................###......###......",
    "......................###................###.........##.......................###......###......",
    "......................###..............##.........###.......................##.........###......",
    "......................###..............##.........###.......................##.........###......",
    "......................###...........###.........##.......................###...........###......",
    "......................###...........###.........##.......................###...........###......",
    "......................###.........##............##............##.......##..............###......",
    "......................###.........##............##............##.......##..............###......",
    "......................###.........##............##............##.......##..............###......",
    "....................#######....#############....##.........###......#############....#######....",
    "....................#######....#############....##.........###......#############....#######....",
};

const std::vector<std::string> FAULTS_8 = {
    "................................................................................................",
    "##......##.########.....................................................................######..",
    "##......##.########.....................................................................######..",
    "##......##.##......##...##............................................................##......##",
    "##......##.##......##...##............................................................##......##",
    "##......##.##......##...##............................................................##......##",
    "##......##.##......##...##............................................................##......##",
    "##########.########.....................................................................######..",
    "##########.########.....................................................................######..",
    "##......##.##...........##............................................................##......##",
    "##......##.##...........##............................................................##......##",
    "##......##.##...........##............................................................##......##",
    "##......##.##...........##............................................................##......##",
    "##......##.##...........................................................................######..",
    "##......##.##...........................................................................######..",
    "................................................................................................",
};

LedFrame frame_of(LedFrameKind kind)
{
    LedFrame frame;
    frame.kind = kind;
    return frame;
}

LedFrame rider_frame(const std::string& name, std::optional<int> start_order, double progress = 0.0)
{
    LedFrame frame = frame_of(LedFrameKind::RIDER_NAME);
    frame.rider_name = name;
    frame.start_order = start_order;
    frame.scroll_progress = progress;
    return frame;
}

LedFrame metric(const char* label, double value, bool is_signed)
{
    LedFrame frame = frame_of(LedFrameKind::METRIC);
    frame.label = label;
    frame.value = value;
    frame.is_signed = is_signed;
    return frame;
}

// Leftmost and rightmost lit column within columns [from, to), or {-1, -1}.
std::pair<int, int> ink_columns(const MonoBitmap& bitmap, int from = 0, int to = 1 << 30)
{
    std::pair<int, int> span{-1, -1};
    for (int x = from; x < std::min(to, bitmap.width()); ++x) {
        for (int y = 0; y < bitmap.height(); ++y) {
            if (bitmap.pixel(x, y)) {
                if (span.first < 0) {
                    span.first = x;
                }
                span.second = x;
                break;
            }
        }
    }
    return span;
}

// Topmost and bottommost lit row within columns [from, to).
std::pair<int, int> ink_rows(const MonoBitmap& bitmap, int from = 0, int to = 1 << 30)
{
    std::pair<int, int> span{-1, -1};
    for (int y = 0; y < bitmap.height(); ++y) {
        for (int x = from; x < std::min(to, bitmap.width()); ++x) {
            if (bitmap.pixel(x, y)) {
                if (span.first < 0) {
                    span.first = y;
                }
                span.second = y;
                break;
            }
        }
    }
    return span;
}

TEST(LedRenderer, GoldenBitmapsOfTheDefaultBoard)
{
    LedFrame faults = frame_of(LedFrameKind::FAULTS);
    faults.faults = 8.0;
    const struct
    {
        const char* name;
        LedFrame frame;
        const std::vector<std::string>& rows;
    } cases[] = {
        // Exactly as wide as the board: from x = 0 on rows 1 to 14.
        {"title", frame_of(LedFrameKind::TITLE), TITLE_96},
        // Digit-font geometry: advances 14, 14, 14, 9, 14, 14 from x = 17.
        {"time 127.21", build_time_frame(127.21), TIME_127_21},
        // "HP:" on columns 0 to 27 at scale 2 x 2, the 8 from x = 86.
        {"faults 8", faults, FAULTS_8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MonoBitmap bitmap = render_led_frame(c.frame, W, H);
        EXPECT_EQ(bitmap.rows_text(), c.rows);
        EXPECT_EQ(bitmap, MonoBitmap::from_rows(c.rows));
    }
}

TEST(LedRenderer, TitleThatDoesNotFitIsCutAtTheRightEdge)
{
    // 96 wide, 92 without its ordinary space: neither fits 64, so it starts at x = 0.
    std::vector<std::string> cut;
    for (const std::string& row : TITLE_96) {
        cut.push_back(row.substr(0, 64));
    }
    EXPECT_EQ(render_led_frame(frame_of(LedFrameKind::TITLE)).rows_text(), cut);
}

TEST(LedRenderer, LargerBoardScalesDownButNotAcross)
{
    // 128 x 32: scale 1 across, 4 down, centred from x = 16; row y shows glyph row (y - 2) / 4.
    const MonoBitmap title = render_led_frame(frame_of(LedFrameKind::TITLE), 128, 32);
    const MonoBitmap small = MonoBitmap::from_rows(TITLE_96);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 128; ++x) {
            const bool expected =
                y >= 2 && y < 30 && x >= 16 && x < 112 && small.pixel(x - 16, 1 + 2 * ((y - 2) / 4));
            ASSERT_EQ(title.pixel(x, y), expected) << x << "," << y;
        }
    }

    // The time without a start number is 158 wide in the digit geometry: drawn from x = 0, cut off.
    // The 1's dot columns cover 0-4, 5-9, 10-14, 15-19, 20-25; its first dot row covers rows 0 to 4.
    const MonoBitmap time = render_led_frame(build_time_frame(127.21), 128, 32);
    EXPECT_EQ(ink_columns(time, 0, 20), std::make_pair(5, 19));
    EXPECT_EQ(ink_rows(time, 10, 15), std::make_pair(0, 31));
    EXPECT_TRUE(time.pixel(10, 4));
    EXPECT_FALSE(time.pixel(9, 0));
    EXPECT_FALSE(time.pixel(5, 4));
    EXPECT_TRUE(time.pixel(5, 5));
}

TEST(LedRenderer, RunningTimeWithAStartNumber)
{
    struct Case
    {
        double seconds;
        int start_order;
        int number_last_ink;
        int time_left;
    };
    // "23." double-struck on rows 2 to 15 then one blank column (order_right 17); 45,3 at scale 2 is
    // 39 wide, its last ink on the board's right edge. "7." gives order_right 11; 5,2 is 28 wide.
    const Case cases[] = {{45.3, 23, 14, 57}, {5.2, 7, 8, 68}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const MonoBitmap bitmap = render_led_frame(build_time_frame(c.seconds, c.start_order, 1), W, H);
        EXPECT_EQ(ink_columns(bitmap, 0, 30), std::make_pair(0, c.number_last_ink));
        EXPECT_EQ(ink_rows(bitmap, 0, 30), std::make_pair(2, 15));
        EXPECT_EQ(ink_columns(bitmap, 30), std::make_pair(c.time_left, W - 1));
        EXPECT_EQ(ink_rows(bitmap, 30), std::make_pair(2, 15));
    }
    // The 4 of 45,3: its top dot is column 3 of the glyph, at scale 2 from x = 57.
    const MonoBitmap bitmap = render_led_frame(build_time_frame(45.3, 23, 1), W, H);
    EXPECT_TRUE(bitmap.pixel(63, 2));
    EXPECT_FALSE(bitmap.pixel(62, 2));
}

TEST(LedRenderer, LabelsAndValuesShareOneWidthScale)
{
    struct Case
    {
        const char* name;
        LedFrame frame;
        std::pair<int, int> label_ink;
        int value_left_ink;
    };
    const Case cases[] = {
        // 21 + 43 + 2 columns: scale 1 across, 2 down; the value from x = 96 - 43.
        {"ideal-time difference", metric("ELT:", 1.5, true), {0, 19}, 53},
        // 55 + 11 + 2: scale 1; the 1's ink starts one column into its cell.
        {"progressive total", metric("OSSZ PONT:", 12.0, false), {0, 53}, 86},
        // 27 + 5 + 2: scale 2, the colon's dot at columns 46 and 47.
        {"table C penalty", metric("BUNT:", 4.0, false), {0, 47}, 86},
        // The label is folded to upper case.
        {"folded label", metric("bünt:", 4.0, false), {0, 47}, 86},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MonoBitmap bitmap = render_led_frame(c.frame, W, H);
        EXPECT_EQ(ink_columns(bitmap, 0, c.label_ink.second + 2), c.label_ink);
        EXPECT_EQ(ink_columns(bitmap, c.label_ink.second + 2).first, c.value_left_ink);
        EXPECT_EQ(ink_rows(bitmap), std::make_pair(1, 14));
    }
}

TEST(LedRenderer, PlaceAndStartOrderTexts)
{
    LedFrame place = frame_of(LedFrameKind::PLACE);
    place.place = 1;
    // "1. hely" is 35 wide at scale 1, so scale 2 (64 wide) from x = 16; the 1's ink starts at 18.
    EXPECT_EQ(ink_columns(render_led_frame(place, W, H)), std::make_pair(18, 79));

    LedFrame start = frame_of(LedFrameKind::START_ORDER);
    start.start_order = 23;
    const struct
    {
        double progress;
        std::pair<int, int> ink;
    } cases[] = {
        {0.5, {22, 72}}, // x = nearest(-51 + 0.5 * 147) = nearest(22.5) = 22
        {0.0, {-1, -1}}, // just left of the board
        {1.0, {-1, -1}}, // just past its right edge
        {2.0, {-1, -1}}, // clamped to 1
        {0.25, {6, 36}}, // x = nearest(-14.25) = -14: the first ink left is the i's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progress);
        start.scroll_progress = c.progress;
        EXPECT_EQ(ink_columns(render_led_frame(start, W, H)), c.ink);
    }
}

TEST(LedRenderer, LongRiderNameScrollsBesideTheStartNumber)
{
    const std::string name = "Éjféli Vágta Kupa";
    ASSERT_EQ(measure_text(fold_led_text(name)), 95);
    const MonoBitmap number_alone = render_led_frame(rider_frame("", 23), W, H);
    EXPECT_EQ(ink_columns(number_alone), std::make_pair(0, 14));

    // 77 columns are free from name_left = 19, so it scrolls with a cycle of 95 + 10 = 105 columns.
    const MonoBitmap at_start = render_led_frame(rider_frame(name, 23, 0.0), W, H);
    EXPECT_EQ(render_led_frame(rider_frame(name, 23, 1.0), W, H), at_start);
    EXPECT_NE(render_led_frame(rider_frame(name, 23, 104.0 / 105.0), W, H), at_start);
    // At the start the name begins right after the number: E's first column is x = 19.
    EXPECT_EQ(ink_columns(at_start, 15).first, 19);

    for (const double progress : {0.0, 0.05, 0.1, 0.3, 0.5, 0.77, 0.95, 1.25}) {
        SCOPED_TRACE(progress);
        const MonoBitmap bitmap = render_led_frame(rider_frame(name, 23, progress), W, H);
        for (int y = 0; y < H; ++y) {
            EXPECT_EQ(bitmap.row_text(y).substr(0, 19), number_alone.row_text(y).substr(0, 19));
        }
    }
    // Offset nearest(0.5 * 105) = 52 (a half goes to the even neighbour): the name starts at x = -33,
    // and the second copy at x = 72 puts its E there.
    const MonoBitmap half = render_led_frame(rider_frame(name, 23, 0.5), W, H);
    EXPECT_EQ(ink_columns(half, 72, 77), std::make_pair(72, 76));
    EXPECT_EQ(ink_columns(half, 66, 72), std::make_pair(-1, -1));
}

TEST(LedRenderer, ShortRiderNameStandsAtTheRightEdge)
{
    // "KISS ANNA" is 49 wide: drawn once at x = 96 - 49, whatever the progress.
    const MonoBitmap bitmap = render_led_frame(rider_frame("Kiss Anna", 5, 0.6), W, H);
    EXPECT_EQ(ink_columns(bitmap, 12), std::make_pair(47, 95));
    EXPECT_EQ(render_led_frame(rider_frame("Kiss Anna", 5, 0.0), W, H), bitmap);
    EXPECT_EQ(ink_rows(bitmap, 12), std::make_pair(1, 14));
}

TEST(LedRenderer, NamesAreFoldedToUpperCaseWithoutAccents)
{
    EXPECT_EQ(fold_led_text("Őszi Nagydíj"), "OSZI NAGYDIJ");
    EXPECT_EQ(fold_led_text("Kovács Éva"), "KOVACS EVA");
    EXPECT_EQ(render_led_frame(rider_frame("Őszi Nagydíj", std::nullopt), W, H),
              render_led_frame(rider_frame("OSZI NAGYDIJ", std::nullopt), W, H));
    // Without a start number a name is centred: 65 wide at scale 1, too wide at scale 2, so from x = 15.
    EXPECT_EQ(ink_columns(render_led_frame(rider_frame("OSZI NAGYDIJ", std::nullopt), W, H)).first, 15);

    LedFrame top = frame_of(LedFrameKind::TOP_SIX);
    top.text = "1. Kovács Éva";
    LedFrame folded = top;
    folded.text = "1. KOVACS EVA";
    EXPECT_EQ(render_led_frame(top, W, H), render_led_frame(folded, W, H));
}

TEST(LedRenderer, MissingCharactersLeaveThreeBlankColumns)
{
    EXPECT_EQ(measure_text("Ø"), 3);
    EXPECT_EQ(measure_text("AØA"), 15);
    EXPECT_EQ(measure_text("a"), 3);
    EXPECT_EQ(render_led_frame(rider_frame("AØA", std::nullopt), W, H),
              render_led_frame(rider_frame("A A", std::nullopt), W, H));
    // Lower case outside the table, in a text that is not folded: the a counts as a space.
    EXPECT_EQ(measure_text("2. hal"), 5 + 3 + 3 + 5 + 3 + 3 + 5 * GLYPH_GAP);
}

TEST(LedRenderer, MeasureText)
{
    const std::pair<const char*, int> cases[] = {
        {"", 0},
        {"1. hely", 35},
        {"23. induló", 51},
        {"EJFELI VAGTA KUPA", 95},
        {"+1,50 mp", 43},
        {"VYX KAVRO\u2009MANAGER", 96},
        {"HP:", 15},
    };
    for (const auto& [text, width] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(measure_text(text), width);
    }
    EXPECT_EQ(measure_text("45,3", 2), 39);
}

TEST(LedRenderer, TopSixRunsLeftWithoutASeam)
{
    LedFrame top = frame_of(LedFrameKind::TOP_SIX);
    top.text = "AB";
    // w = 11, gap = max(10, 96 / 8) = 12, cycle 23: the second copy's A starts at x = 23.
    const MonoBitmap start = render_led_frame(top, W, H);
    EXPECT_EQ(ink_columns(start), std::make_pair(0, 33));
    EXPECT_EQ(ink_columns(start, 11, 30).first, 23);
    top.scroll_progress = 0.5; // first = -nearest(11.5) = -12
    EXPECT_EQ(ink_columns(render_led_frame(top, W, H)).first, 11);

    // A text as long as the board: the cycle ends where it began.
    top.text = "1. KISS ANNA   2. NAGY PETER";
    top.scroll_progress = 0.0;
    const MonoBitmap long_start = render_led_frame(top, W, H);
    top.scroll_progress = 1.0;
    EXPECT_EQ(render_led_frame(top, W, H), long_start);
}

TEST(LedRenderer, SmallCanvasAndInversion)
{
    const MonoBitmap small = render_led_frame(frame_of(LedFrameKind::BLANK), 10, 4);
    EXPECT_EQ(small.width(), 16);
    EXPECT_EQ(small.height(), 8);
    EXPECT_EQ(small, MonoBitmap(16, 8));

    const MonoBitmap lit = render_led_frame(frame_of(LedFrameKind::BLANK), 10, 4, true);
    for (int y = 0; y < 8; ++y) {
        EXPECT_EQ(lit.row_text(y), std::string(16, '#'));
    }

    const MonoBitmap title = MonoBitmap::from_rows(TITLE_96);
    const MonoBitmap inverted = render_led_frame(frame_of(LedFrameKind::TITLE), W, H, true);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            ASSERT_NE(inverted.pixel(x, y), title.pixel(x, y));
        }
    }
}

TEST(LedRenderer, RowsWiderThanAMachineWord)
{
    // 64 panels of 256 pixels.
    const int width = 16384;
    const MonoBitmap title = render_led_frame(frame_of(LedFrameKind::TITLE), width, H);
    // Scale 2 x 2: 176 wide, centred.
    EXPECT_EQ(ink_columns(title), std::make_pair(8104, 8104 + 175));
    const MonoBitmap lit = render_led_frame(frame_of(LedFrameKind::BLANK), width, H, true);
    EXPECT_TRUE(lit.pixel(width - 1, H - 1));
    EXPECT_TRUE(lit.pixel(8191, 3));
    EXPECT_FALSE(lit.pixel(width, 0));
    EXPECT_EQ(lit.row_text(0), std::string(width, '#'));
}

TEST(MonoBitmap, PixelsOutsideAreDarkAndEqualityIsByValue)
{
    MonoBitmap bitmap(70, 3);
    bitmap.set_pixel(69, 2);
    bitmap.set_pixel(70, 2);
    bitmap.set_pixel(-1, 0);
    EXPECT_TRUE(bitmap.pixel(69, 2));
    EXPECT_FALSE(bitmap.pixel(70, 2));
    EXPECT_FALSE(bitmap.pixel(-1, 0));
    EXPECT_FALSE(bitmap.pixel(0, 3));
    std::string last_lit(70, '.');
    last_lit.back() = '#';
    EXPECT_EQ(bitmap.row_text(2), last_lit);
    MonoBitmap other(70, 3);
    EXPECT_NE(bitmap, other);
    other.set_pixel(69, 2);
    EXPECT_EQ(bitmap, other);
    EXPECT_NE(MonoBitmap(70, 3), MonoBitmap(71, 3));
}

} // namespace
} // namespace vyx::led
