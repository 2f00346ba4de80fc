/*
 * Checks that a start list workbook turns into riders and event details, and that results already
 * stored in a result sheet can be put back onto such riders. The workbook tests build a small xlsx
 * file in a temporary folder, pass its path to the reader and compare the returned or updated
 * objects. The parsing tests skip the file and feed single cell values or texts to the helper
 * functions. In the restoring tests the riders are built first and then changed in place, since
 * read_existing_results returns a count.
 */
#include <ctime>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "excel/startlist_reader.h"
#include "excel/xlsx_reader.h"
#include "../support/excel_fixtures.h"

namespace vyx::excel
{
namespace
{

using test::FixtureBook;
using test::FixtureValue;
using V = std::vector<FixtureValue>;

// Gives the local calendar year for expectations that depend on the clock. The C library counts
// tm_year from 1900, so 126 stands for 2026.
int this_year()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

// GoogleTest builds a new fixture object for each test, so each one gets its own dir and the fixed
// file name cannot clash between tests.
class StartlistReader : public testing::Test
{
protected:
    // Returns the path so that the call can sit directly inside the reader call.
    std::filesystem::path write(const test::StartlistFixture& fixture)
    {
        const auto file = dir / "startlist.xlsx";
        test::write_startlist_fixture(file, fixture);
        return file;
    }

    vyx::test::TempDir dir;
};

TEST_F(StartlistReader, ReadsTheHeadedColumnsFromRowNine)
{
    test::StartlistFixture fixture;
    // A row is listed from column A on: start time, order, licence, rider, horse number, horse,
    // club, category, fee. The two rows mix text and numeric cells in the same column on purpose
    // of coverage: the licence is 12345.0 in one and "A-77" in the other.
    fixture.rows = {
        V{std::string("9:05"), 1.0, 12345.0, std::string("Kovács Éva"), std::string("H-001"),
          std::string("Villám"), std::string("Lovas SE"), std::string("Nyitott"), std::string("5000,5")},
        V{std::string(""), 2.0, std::string("A-77"), std::string("Nagy Péter"), 802.0, std::string("Szellő"),
          std::string("Ló Klub"), std::string("2. Start"), 3000.0},
    };
    const auto [riders, info] = read_startlist_and_info(write(fixture));
    // This has to be an ASSERT, because the lines below index into riders and would read past the
    // end if a row were lost.
    ASSERT_EQ(riders.size(), 2U);
    const models::Rider& first = *riders[0];
    EXPECT_EQ(first.order, 1);
    // A whole number in an identifier column comes back without a decimal part: 12345.0 gives
    // "12345", and 802.0 below gives "802".
    EXPECT_EQ(first.license_no, "12345");
    EXPECT_EQ(first.rider_name, "Kovács Éva");
    EXPECT_EQ(first.horse_no, "H-001");
    EXPECT_EQ(first.horse_name, "Villám");
    EXPECT_EQ(first.club, "Lovas SE");
    EXPECT_EQ(first.category, "Nyitott");
    // The hour is padded and the seconds are filled in, so "9:05" becomes "09:05:00". A blank
    // start cell stays an empty string, as the second rider shows.
    EXPECT_EQ(first.planned_start_time, "09:05:00");
    // The fee cell is the text "5000,5"; its comma is read as the decimal sign.
    EXPECT_DOUBLE_EQ(first.start_fee, 5000.5);
    const models::Rider& second = *riders[1];
    EXPECT_EQ(second.license_no, "A-77");
    EXPECT_EQ(second.horse_no, "802");
    EXPECT_EQ(second.planned_start_time, "");
    EXPECT_DOUBLE_EQ(second.start_fee, 3000.0);
    EXPECT_FALSE(second.birth_year);

    // The test sets rows but none of these texts, so the expected values are the defaults carried
    // by StartlistFixture.
    EXPECT_EQ(info.competition_name.to_text(), "Tavaszi díjugrató verseny");
    EXPECT_EQ(info.class_name.to_text(), "110 cm Nyitott");
    EXPECT_EQ(info.judging.to_text(), "238.2.1 Hiba-idő");
    EXPECT_EQ(info.draw_order.to_text(), "Sorsolás szerint");
    // The speed is taken out of the course text checked below, which also holds the course length.
    // The number after "Iram:" must win, giving 350 and not 420.
    EXPECT_EQ(info.speed, 350);
    const auto json = info.to_json();
    EXPECT_EQ(json["speed"], 350);
    EXPECT_EQ(json["course_info"], "Pálya 420 m, Iram: 350 m/perc");
}

TEST_F(StartlistReader, InsertedColumnsAreFoundByTheirHeadings)
{
    test::StartlistFixture fixture;
    // Two extra headings stand between club and category, which pushes the category from the
    // eighth column to the tenth and the fee from the ninth to the eleventh. Reading by fixed
    // position would give 12 as the category.
    fixture.headings = {"Kezdet",   "#",         "Igazolási szám", "Lovas",
                        "Rajtszám", "Ló",        "Egyesület",      "Ifjúsági pont",
                        "Csapat",   "Kategória", "Startdíj",       "Edző"};
    fixture.rows = {V{std::string("10:30:15"), 1.0, 1.0, std::string("Kiss Anna"), 5.0,
                      std::string("Csillag"), std::string("SE"), 12.0, std::string("Kék"),
                      std::string("Junior"), 4000.0, std::string(" Tóth Béla ")}};
    const auto [riders, info] = read_startlist_and_info(write(fixture));
    ASSERT_EQ(riders.size(), 1U);
    EXPECT_EQ(riders[0]->category, "Junior");
    EXPECT_DOUBLE_EQ(riders[0]->start_fee, 4000.0);
    // The cell holds a space on both sides, so this also checks that the trainer text is trimmed.
    EXPECT_EQ(riders[0]->trainer, "Tóth Béla");
    EXPECT_EQ(riders[0]->planned_start_time, "10:30:15");
}

TEST_F(StartlistReader, WithoutHeadingsTheFixedColumnsAreReadFromRowNine)
{
    test::StartlistFixture fixture;
    // With no headings to search for, position alone decides: category in the eighth column, fee
    // in the ninth, horse details in the eleventh. The "x" in the tenth is filler that no
    // expectation looks at.
    fixture.headings = {};
    fixture.rows = {V{std::string("kb. 10:15"), 3.0, 77.0, std::string("Fekete Ádám"), 9.0,
                      std::string("Ráró"), std::string("SE"), std::string("B"), 2500.0, std::string("x"),
                      std::string(" 2012/sárga/mén ")}};
    const auto [riders, info] = read_startlist_and_info(write(fixture));
    ASSERT_EQ(riders.size(), 1U);
    EXPECT_EQ(riders[0]->order, 3);
    EXPECT_EQ(riders[0]->rider_name, "Fekete Ádám");
    EXPECT_EQ(riders[0]->category, "B");
    EXPECT_DOUBLE_EQ(riders[0]->start_fee, 2500.0);
    EXPECT_EQ(riders[0]->horse_details, "2012/sárga/mén");
    // The "kb." in front of the time is dropped and seconds are added.
    EXPECT_EQ(riders[0]->planned_start_time, "10:15:00");
}

TEST_F(StartlistReader, RowsWithoutRiderOrHorseAreSkippedAndReadingGoesOn)
{
    test::StartlistFixture fixture;
    // The second row has no horse name and the third no rider name. The complete fourth row proves
    // that a gap does not end the list; a reader stopping at the first incomplete row would return
    // one rider.
    fixture.rows = {
        V{std::string(""), 1.0, 1.0, std::string("Első Lovas"), 1.0, std::string("Első Ló")},
        V{std::string(""), 2.0, 2.0, std::string("Ló nélkül"), 2.0, std::string("")},
        V{std::string(""), 3.0, 3.0, std::string(""), 3.0, std::string("Lovas nélkül")},
        V{std::string(""), 4.0, 4.0, std::string("Negyedik"), 4.0, std::string("Negyedik Ló")},
    };
    const auto [riders, info] = read_startlist_and_info(write(fixture));
    ASSERT_EQ(riders.size(), 2U);
    EXPECT_EQ(riders[0]->order, 1);
    // The order number comes from the row itself, so the skipped rows leave a gap and the last
    // rider keeps 4 instead of becoming 2.
    EXPECT_EQ(riders[1]->order, 4);
}

TEST_F(StartlistReader, BirthYearAndAgeColumns)
{
    test::StartlistFixture fixture;
    fixture.headings = {"Kezdet",    "#",         "Igazolási szám", "Lovas",    "Rajtszám", "Ló",
                        "Egyesület", "Kategória", "Startdíj",       "Szül. év", "Kor",      "Neme"};
    // The last columns are birth year, age and gender. The rows cover a full date as text, an age
    // of 15, a year typed into the age column, and a two-digit year. Rows may end early; the cells
    // after their last value are simply not given.
    fixture.rows = {
        V{std::string(""), 1.0, 1.0, std::string("A"), 1.0, std::string("L1"), std::string(""),
          std::string(""), 0.0, std::string("2009.05.12"), std::string(""), std::string(" nő ")},
        V{std::string(""), 2.0, 2.0, std::string("B"), 2.0, std::string("L2"), std::string(""),
          std::string(""), 0.0, std::string(""), 15.0},
        V{std::string(""), 3.0, 3.0, std::string("C"), 3.0, std::string("L3"), std::string(""),
          std::string(""), 0.0, std::string(""), 2008.0},
        V{std::string(""), 4.0, 4.0, std::string("D"), 4.0, std::string("L4"), std::string(""),
          std::string(""), 0.0, std::string("08")},
    };
    const auto [riders, info] = read_startlist_and_info(write(fixture));
    ASSERT_EQ(riders.size(), 4U);
    EXPECT_EQ(riders[0]->birth_year, 2009);
    EXPECT_EQ(riders[0]->gender, "nő");
    // The reader is not given a year here, so the expected value has to follow the current date as
    // well.
    EXPECT_EQ(riders[1]->birth_year, this_year() - 15);
    EXPECT_EQ(riders[2]->birth_year, 2008);
    // "08" is too short to count as a year, and there is no age to fall back on, so the field
    // stays empty.
    EXPECT_FALSE(riders[3]->birth_year);
}

TEST_F(StartlistReader, FormulaCellsYieldTheirFormulaText)
{
    test::StartlistFixture fixture;
    // Each formula is paired with a cached result. The start list reader must return the formula
    // text with a leading equals sign, so the category is not the cached 0.0. The order cell is a
    // formula too, and the row must still be kept.
    fixture.rows = {V{std::string(""), test::Formula{"ROW()-8", 1.0}, 1.0, std::string("A"), 1.0,
                      std::string("L1"), std::string("SE"), test::Formula{"\"Nyi\"&\"tott\"", 0.0}}};
    const auto [riders, info] = read_startlist_and_info(write(fixture));
    ASSERT_EQ(riders.size(), 1U);
    EXPECT_EQ(riders[0]->category, "=\"Nyi\"&\"tott\"");
}

TEST_F(StartlistReader, AWorkbookWithoutTheStartListSheetFails)
{
    const auto file = dir / "other.xlsx";
    FixtureBook book(file);
    book.set("Munka1", "A1", std::string("x"));
    book.close();
    EXPECT_THROW(read_startlist_and_info(file), std::runtime_error);
    // The text starts with the two letters that open a zip file, but no archive follows. The
    // failure must surface as the same exception type as a missing sheet.
    vyx::test::write_text_file(dir / "broken.xlsx", "PK but not really");
    EXPECT_THROW(read_startlist_and_info(dir / "broken.xlsx"), std::runtime_error);
}

TEST(StartlistParsing, CourseSpeed)
{
    // The number counts only when it follows one of the speed words, whatever their case or
    // accents and with or without a colon. In "Iram nincs, irány 325" the first word has no number
    // after it, so the search must go on to the second. "Pálya 420 m" has no speed word and yields
    // nothing.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"Pálya 420 m, Iram: 350 m/perc", 350},
        {"IRÁNY 325", 325},
        {"irám:  300m/p", 300},
        {"Irany:400", 400},
        {"Iram nincs, irány 325", 325},
        {"Pálya 420 m", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, speed] : cases)
        EXPECT_EQ(parse_course_speed(text), speed) << text;
}

TEST(StartlistParsing, StartTimes)
{
    // Text is searched for a time, and when it has none the trimmed text itself comes back.
    // Numeric cells hold fractions of a day: 0.4375 * 24 = 10.5 hours, thus 10:30. For 45424.75
    // the whole part is the date and is ignored, leaving 0.75 of a day, 18:00.
    const std::pair<XlsxValue, const char*> cases[] = {
        {XlsxValue::of_text("9:05"), "09:05:00"},
        {XlsxValue::of_text("kb. 10:15"), "10:15:00"},
        {XlsxValue::of_text(" 10:15:30 után"), "10:15:30"},
        {XlsxValue::of_text(" délután "), "délután"},
        {XlsxValue{}, ""},
        {XlsxValue{XlsxValue::Kind::Time, 0.4375, {}, false}, "10:30:00"},
        {XlsxValue{XlsxValue::Kind::DateTime, 45424.75, {}, false}, "18:00:00"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(format_start_time(value), expected) << value.to_text();
}

TEST(StartlistParsing, BirthYears)
{
    // An empty pair of braces for birth or age stands for a blank cell.
    struct Case
    {
        XlsxValue birth, age;
        std::optional<int> year;
    };
    // The birth cell is tried first and the age cell is the fallback. With 2026 as the current
    // year, age 15 gives 2011 and "16 éves" gives 2010, while 2030 lies in the future and is
    // refused. The date serial 39945 is 12 May 2009.
    const Case cases[] = {
        {XlsxValue::of_text("2009.05.12"), {}, 2009},
        {{}, XlsxValue::of_number(15), 2011},
        {{}, XlsxValue::of_number(2008), 2008},
        {XlsxValue::of_text("08"), {}, std::nullopt},
        {XlsxValue::of_text("08"), XlsxValue::of_text("16 éves"), 2010},
        {XlsxValue::of_text("2030"), {}, std::nullopt},
        {XlsxValue{XlsxValue::Kind::DateTime, 39945, {}, false}, {}, 2009},
    };
    // The current year is passed in as a constant, so these cases keep their results whenever they
    // run.
    for (const auto& item : cases)
        EXPECT_EQ(parse_birth_year(item.birth, item.age, 2026), item.year) << item.birth.to_text();
}

TEST(StartlistParsing, HeadingNormalForm)
{
    // Headings are compared in this form: lower case, no accents, no dots, trimmed, and with runs
    // of spaces reduced to one. Changing it changes which typed headings are recognised as the
    // same column.
    EXPECT_EQ(normalized_optional_header(XlsxValue::of_text("Igazolási szám")), "igazolasi szam");
    EXPECT_EQ(normalized_optional_header(XlsxValue::of_text("Szül. év")), "szul ev");
    EXPECT_EQ(normalized_optional_header(XlsxValue::of_text(" Ló ")), "lo");
    EXPECT_EQ(normalized_optional_header(XlsxValue::of_text("LOVAS  EDZŐJE")), "lovas edzoje");
}

TEST(StartlistParsing, NumbersWithDecimalCommas)
{
    EXPECT_EQ(as_number(XlsxValue::of_text(" 71,5 ")), 71.5);
    EXPECT_EQ(as_number(XlsxValue::of_text("abc")), std::nullopt);
    EXPECT_EQ(as_number(XlsxValue{}), std::nullopt);
    // The fraction is cut off, not rounded, so 7.9 gives 7.
    EXPECT_EQ(as_int(XlsxValue::of_text("7,9")), 7);
    // Unlike as_number, as_int answers unreadable text with 0, so a caller cannot tell "-" from a
    // real zero.
    EXPECT_EQ(as_int(XlsxValue::of_text("-")), 0);
}

// Result restoring: a start list with its result sheet filled as the result writer leaves it.
class ResultRestoring : public testing::Test
{
protected:
    // License, horse and category go to columns B, D and G and are what ties a row to a rider.
    struct ResultRow
    {
        std::string license, horse, category;
        std::vector<FixtureValue> h_to_p; // H, I, J, K, ...
    };

    // Lays out the sheet as the reader expects it: headings from J12 to the right, and one row per
    // entry from row 13 down.
    std::filesystem::path write(const std::vector<ResultRow>& rows,
                                const std::vector<std::string>& headings_j12)
    {
        const auto file = dir / "result.xlsx";
        FixtureBook book(file);
        book.set("Startlista", "A2", std::string("Esemény"));
        book.set("Eredmény", "H11", std::string("Minősítő pont"));
        for (std::size_t i = 0; i < headings_j12.size(); ++i)
            book.set("Eredmény", column_letters(10 + static_cast<int>(i)) + "12", headings_j12[i]);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            // The first entry, r = 0, lands in row 13, directly under the headings.
            const std::string row = std::to_string(13 + r);
            book.set("Eredmény", "B" + row, rows[r].license);
            book.set("Eredmény", "D" + row, rows[r].horse);
            if (!rows[r].category.empty())
                book.set("Eredmény", "G" + row, rows[r].category);
            for (std::size_t c = 0; c < rows[r].h_to_p.size(); ++c) {
                const auto& value = rows[r].h_to_p[c];
                if (const auto* text = std::get_if<std::string>(&value); text != nullptr && text->empty())
                    continue;
                book.set("Eredmény", column_letters(8 + static_cast<int>(c)) + row, value);
            }
        }
        // The file must be closed before its path is handed out, since libxlsxwriter writes the
        // package when the workbook is closed.
        book.close();
        return file;
    }

    vyx::test::TempDir dir;
};

TEST_F(ResultRestoring, StatusWordsAndPlacesComeBack)
{
    models::RiderList riders = {test::rider(1, "100", "A", "1", "Nyitott"),
                                test::rider(2, "200", "B", "2", "Nyitott"),
                                test::rider(3, "300", "C", "3", "VK")};
    // The first row has a status word where the faults belong, the second has points and a place
    // but no result, and the third takes its faults from a formula and its status from the
    // category.
    const auto file =
        write({{"100", "1", "Nyitott", {12.0, 3.0, std::string("Kizárva")}},
               {"200", "2", "Nyitott", {5.0, 1.0, std::string("")}},
               {"300", "3", "VK", {std::string(""), std::string(""), test::Formula{"2*2", 4.0}, 70.25}}},
              {"HP", "Idő"});
    // Three rows match a rider but two are counted, because the second has no result to restore.
    EXPECT_EQ(read_existing_results(file, riders, test::FakeRules()), 2);
    EXPECT_EQ(riders[0]->status, "EL");
    EXPECT_EQ(riders[0]->qualification_points, 12.0);
    EXPECT_EQ(riders[0]->rank, 3);
    EXPECT_EQ(riders[1]->status, "NOT_STARTED");
    // The sheet does hold place 1 for this rider, but a place without a result must not be taken
    // over.
    EXPECT_FALSE(riders[1]->rank);
    EXPECT_EQ(riders[2]->status, "VK");
    // Results are read from the cached value of a formula, here 4.0, whereas the start list reader
    // gives the formula text.
    EXPECT_DOUBLE_EQ(riders[2]->total_faults, 4.0);
    EXPECT_EQ(riders[2]->time, 70.25);
    // The total found in the sheet is also kept as the protocol override, besides being stored as
    // the faults.
    EXPECT_EQ(riders[2]->protocol_total_faults_override, 4.0);
    EXPECT_FALSE(riders[2]->rank);
}

TEST_F(ResultRestoring, JumpOffColumnsMarkTheJumpOffFinished)
{
    models::RiderList riders = {test::rider(1, "100", "A", "1"), test::rider(2, "200", "B", "2")};
    // From J on the cells are faults, time, jump-off faults and jump-off time. Both riders have a
    // first round; the second has blank jump-off cells.
    const auto file =
        write({{"100", "1", "", {std::string(""), 1.0, 0.0, 65.1, 4.0, 38.2}},
               {"200", "2", "", {std::string(""), 2.0, 0.0, 66.0, std::string(""), std::string("")}}},
              {"HP", "Idő", "ÖV HP", "ÖV idő"});
    EXPECT_EQ(read_existing_results(file, riders, test::FakeRules("faults_time_jump_off")), 2);
    EXPECT_DOUBLE_EQ(riders[0]->jump_off_total_faults, 4.0);
    EXPECT_EQ(riders[0]->jump_off_time, 38.2);
    EXPECT_EQ(riders[0]->jump_off_status, "FINISHED");
    EXPECT_EQ(riders[0]->protocol_jump_off_total_faults_override, 4.0);
    EXPECT_EQ(riders[0]->rank, 1);
    // Blank jump-off cells must leave the jump-off as not started, although the first round of the
    // same row was restored.
    EXPECT_EQ(riders[1]->jump_off_status, "NOT_STARTED");
    EXPECT_FALSE(riders[1]->jump_off_time);
}

TEST_F(ResultRestoring, ModesReadTheirOwnColumns)
{
    // One mode with its headings, the cells below them and the fields they must end up in.
    struct Case
    {
        const char* mode;
        std::vector<std::string> headings;
        std::vector<FixtureValue> cells; // from J
        std::function<void(const models::Rider&)> check;
    };
    const Case cases[] = {
        {"table_c",
         {"HP", "Idő", "Büntetés", "Össz idő"},
         {8.0, 71.5, 6.0, 77.5},
         [](const models::Rider& r) {
             EXPECT_DOUBLE_EQ(r.total_faults, 8.0);
             EXPECT_EQ(r.time, 71.5);
             EXPECT_DOUBLE_EQ(r.table_c_penalty_seconds, 6.0);
             // The sheet states the sum itself: 71.5 s plus 6.0 penalty seconds make 77.5.
             EXPECT_EQ(r.adjusted_time, 77.5);
             EXPECT_DOUBLE_EQ(r.jumping_faults, 8.0);
         }},
        {"ideal_time",
         {"Hiba", "Idő", "Eltérés"},
         {4.0, 61.0, 1.5},
         [](const models::Rider& r) {
             EXPECT_DOUBLE_EQ(r.total_faults, 4.0);
             EXPECT_EQ(r.ideal_time_delta, 1.5);
         }},
        {"progressive_score",
         {"Össz. pont", "Idő"},
         {std::string("55,5"), 48.0},
         [](const models::Rider& r) {
             // The score is stored as text with a decimal comma and must still become a number.
             EXPECT_EQ(r.progressive_score, 55.5);
             EXPECT_EQ(r.time, 48.0);
         }},
        {"style_jump_off",
         {"Hiba", "Idő", "Stíluspont", "Levonás", "Összesen", "ÖV HP", "ÖV idő"},
         {4.0, 70.0, 7.5, std::string(""), 7.5, 0.0, 35.5},
         [](const models::Rider& r) {
             EXPECT_DOUBLE_EQ(r.jumping_faults, 4.0);
             EXPECT_EQ(r.style_score, 7.5);
             EXPECT_DOUBLE_EQ(r.style_deduction, 0.0);
             // A blank deduction cell counts as 0, and the override is set to that 0 instead of
             // staying empty.
             EXPECT_EQ(r.style_deduction_override, 0.0);
             EXPECT_EQ(r.style_total_score, 7.5);
             EXPECT_EQ(r.jump_off_time, 35.5);
             EXPECT_EQ(r.jump_off_status, "FINISHED");
         }},
        {"style_competition",
         {"Idő", "Stíluspont", "Levonás", "Összesen"},
         {70.0, 8.0, 0.5, 7.5},
         [](const models::Rider& r) {
             // This layout has no fault column, so J is the time. The next case uses the same mode
             // with "Hiba" in front, which moves the time to K; the headings therefore decide, not
             // the mode alone.
             EXPECT_EQ(r.time, 70.0);
             EXPECT_EQ(r.style_score, 8.0);
             EXPECT_DOUBLE_EQ(r.style_deduction, 0.5);
             EXPECT_EQ(r.style_total_score, 7.5);
         }},
        {"style_competition",
         {"Hiba", "Idő", "Stíluspont", "Levonás", "Összesen"},
         {std::string(""), 69.0, 8.5, 0.0, 8.5},
         [](const models::Rider& r) {
             // The fault cell is blank but a time is present, which is enough for a finished round
             // with zero faults.
             EXPECT_EQ(r.status, "FINISHED");
             EXPECT_DOUBLE_EQ(r.jumping_faults, 0.0);
             EXPECT_EQ(r.time, 69.0);
             EXPECT_EQ(r.style_total_score, 8.5);
         }},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.mode);
        models::RiderList riders = {test::rider(1, "100", "A", "1")};
        std::vector<FixtureValue> cells = {std::string(""), 1.0};
        cells.insert(cells.end(), item.cells.begin(), item.cells.end());
        const auto file = write({{"100", "1", "", cells}}, item.headings);
        EXPECT_EQ(read_existing_results(file, riders, test::FakeRules(item.mode)), 1);
        EXPECT_EQ(riders[0]->status, "FINISHED");
        item.check(*riders[0]);
    }
}

TEST_F(ResultRestoring, RowsFindTheirStartByCategory)
{
    // One pair starting twice, one pair whose row carries another category.
    models::RiderList riders = {test::rider(1, "100", "A", "1", "Nyitott"),
                                test::rider(2, "100", "A", "1", "2. Start"),
                                test::rider(3, "300", "C", "3", "Junior")};
    // The rows stand in a different order from the riders, and two categories differ in case or
    // spacing. "2.  start" must reach the second rider and "NYITOTT" the first. The third row has
    // a foreign category, but its license and horse fit a single rider, so it is accepted. The
    // last row fits nobody and is passed over, hence the count of 3.
    const auto file = write({{"100", "1", "2.  start", {std::string(""), std::string(""), 8.0, 70.0}},
                             {"100", "1", "NYITOTT", {std::string(""), 1.0, 0.0, 65.0}},
                             {"300", "3", "Felnőtt", {std::string(""), 1.0, 4.0, 66.0}},
                             {"999", "9", "", {std::string(""), 1.0, 0.0, 60.0}}},
                            {"HP", "Idő"});
    EXPECT_EQ(read_existing_results(file, riders, test::FakeRules()), 3);
    EXPECT_DOUBLE_EQ(riders[0]->total_faults, 0.0);
    EXPECT_EQ(riders[0]->time, 65.0);
    EXPECT_EQ(riders[0]->rank, 1);
    EXPECT_DOUBLE_EQ(riders[1]->total_faults, 8.0);
    EXPECT_EQ(riders[1]->time, 70.0);
    EXPECT_DOUBLE_EQ(riders[2]->total_faults, 4.0);
}

TEST_F(ResultRestoring, RevExamOutcomes)
{
    models::RiderList riders = {test::rider(1, "100", "A", "1", "REV gyakorlati vizsga"),
                                test::rider(2, "200", "B", "2", "REV gyakorlati vizsga")};
    // The verdict stands in column J, where other categories have their faults. Column G is left
    // blank, so the rows are matched by license and horse.
    const auto file =
        write({{"100", "1", "", {std::string(""), 1.0, std::string("Megfelelt")}},
               {"200", "2", "", {std::string(""), std::string(""), std::string("Nem felelt meg")}}},
              {"HP", "Idő"});
    EXPECT_EQ(read_existing_results(file, riders, test::FakeRules()), 2);
    EXPECT_EQ(riders[0]->exam_result, "passed");
    EXPECT_EQ(riders[0]->rank, 1);
    EXPECT_EQ(riders[1]->exam_result, "failed");
    // Failing the exam still counts as having finished it; the verdict is kept apart from the
    // status.
    EXPECT_EQ(riders[1]->status, "FINISHED");
    EXPECT_FALSE(riders[1]->rank);
}

TEST_F(ResultRestoring, WithoutAResultSheetNothingIsRestored)
{
    const auto file = dir / "only.xlsx";
    FixtureBook book(file);
    book.set("Startlista", "A1", std::string("x"));
    book.close();
    models::RiderList riders = {test::rider(1, "100", "A", "1")};
    // A readable workbook without the result sheet is a normal case and gives 0, while a file that
    // cannot be opened as a workbook throws.
    EXPECT_EQ(read_existing_results(file, riders, test::FakeRules()), 0);
    vyx::test::write_text_file(dir / "broken.xlsx", "broken");
    EXPECT_THROW(read_existing_results(dir / "broken.xlsx", riders, test::FakeRules()), std::runtime_error);
}

} // namespace
} // namespace vyx::excel
