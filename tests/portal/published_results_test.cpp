/*
 * Checks that the text of a published Hungarian result list, or a PDF holding it, is matched back
 * to the riders of a start list with rank, points, time, faults and status in the right fields.
 * The text tests append rows to a heading and pass them to published_result_riders_from_text,
 * which returns a count and an optional list; the riders passed in must stay unchanged.
 * read_result_pdf fills the caller's own list instead. The last test takes a start list together
 * with its published copy and covers what becomes of starts that have no published row.
 */
#include "portal/published_results.h"

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "models/rider_status.h"
#include "tiny_pdf.h"

namespace vyx::portal
{
namespace
{

using models::make_rider;
using models::RiderList;

// Builds new riders on each call, so a test may change its list without touching another's. The
// row texts refer to these riders by licence number and by the horse's H- identifier, so both must
// stay the same here and there. Only the first rider takes the category.
RiderList start_list(const std::string& first_category = "")
{
    return {make_rider(1, "12345", "Kovács Ödön", "H-77", "Szellő", "Győri LK", first_category),
            make_rider(2, "23456", "Szűcs Erzsébet", "H-88", "Főnix", "Tatai LK", ""),
            make_rider(3, "34567", "Nagy Ádám", "H-99", "Betyár", "", "")};
}

// The trailing space keeps the first row's place number apart from the last heading. The title
// holds figures of its own (5 and 120) that must not be taken for a row's place or points.
const std::string HEAD = "Eredménylista 5.) 120 cm Hely Pont Lovas Ló Egyesület Hiba Idő ";

// Appends one row at a time to the headings and reads it back into the first rider. The cases
// differ in what stands before the name (place, points, dash, status word) and in how many figures
// follow the horse.
TEST(PublishedResults, RowFormsRestoreTheirFigures)
{
    const struct
    {
        const char* name;
        std::string mode;
        std::string row;
        std::string category;
        std::string status;
        std::optional<int> rank;
        // An empty optional means the field must be absent, which is not the same as 0.0: a dash
        // in the points column gives no points, while a printed 0 gives 0 points.
        std::optional<double> points, time, faults;
    } cases[] = {
        {"place and points", "faults_time", "1 12,5 Kovács Ödön (12345) Szellő (H-77) Győri LK 0,00 61,23",
         "", "FINISHED", 1, 12.5, 61.23, 0.0},
        // The status words' "0 0" read as place 0 (no rank) and 0 points.
        {"eliminated", "faults_time", "KIZÁRVA 0 0 Kovács Ödön (12345) Szellő (H-77) Győri LK", "", "EL",
         std::nullopt, 0.0, std::nullopt, 0.0},
        {"mis-decoded elimination", "faults_time",
         "KIZ\xC4\x82\xC2\x81RVA 0 0 Kovács Ödön (12345) Szellő (H-77) Győri LK", "", "EL", std::nullopt, 0.0,
         std::nullopt, 0.0},
        {"retired", "faults_time", "Feladta 0 0 Kovács Ödön (12345) Szellő (H-77)", "", "RET", std::nullopt,
         0.0, std::nullopt, 0.0},
        {"out of competition by category", "table_c", "Kovács Ödön (12345) Szellő (H-77) Győri LK 63,10",
         "VK", "VK", std::nullopt, std::nullopt, 63.1, 0.0},
        {"out of competition by text", "faults_time",
         "Kovács Ödön (12345) Szellő (H-77) Versenyen kívül 4,00 63,10", "", "VK", std::nullopt, std::nullopt,
         4.0, 0.0},
        {"dash points and a page bar", "faults_time",
         "3 - Kovács Ödön (12345) Szellő (H-77) 8,00 70,01 2 | Oldal", "", "FINISHED", 3, std::nullopt, 70.01,
         8.0},
        {"points that read as no number", "faults_time",
         "2 1,2,3 Kovács Ödön (12345) Szellő (H-77) 4,00 65,50", "", "FINISHED", 2, std::nullopt, 65.5, 4.0},
        {"one figure only", "faults_time", "1 0 Kovács Ödön (12345) Szellő (H-77) 61,23", "", "NOT_STARTED",
         1, 0.0, std::nullopt, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is held through pointers, so const here does not protect the riders themselves.
        // That is why the end of the loop checks the first rider again after the call.
        const auto riders = start_list(c.category);
        const auto [count, published] =
            published_result_riders_from_text(HEAD + c.row, riders, c.mode, nullptr);
        // Guards the dereference below. A failed ASSERT returns from the whole test, so the
        // remaining cases would not run.
        ASSERT_TRUE(published.has_value());
        const auto& rider = *published->at(0);
        // A row may leave figures behind and still not count as a result. "one figure only" keeps
        // rank 1 and 0 points, but the lone 61,23 is not taken as a time, so the count is 0 and
        // the status stays NOT_STARTED.
        EXPECT_EQ(count, c.status == "NOT_STARTED" ? 0 : 1);
        EXPECT_EQ(rider.published_result_found, count == 1);
        EXPECT_EQ(rider.status, c.status);
        EXPECT_EQ(rider.rank, c.rank);
        EXPECT_EQ(rider.qualification_points, c.points);
        EXPECT_EQ(rider.time, c.time);
        EXPECT_EQ(rider.total_faults, c.faults);
        // The start list itself stays as it was.
        EXPECT_EQ(riders[0]->status, "NOT_STARTED");
        EXPECT_FALSE(riders[0]->rank.has_value());
    }
}

// The same two figures, 77,50 and 8,00, are read under three headings. With Idő before Hiba the
// first is the adjusted time and the second the faults; with Hiba first, or with neither heading,
// it is the other way round.
TEST(PublishedResults, TableCColumnOrderComesFromTheHeadings)
{
    const struct
    {
        const char* heading;
        // Penalty and time are derived from the two figures. The values fit 3 seconds for every
        // whole 4 faults: 8 faults give 6, and 77.5 - 6 = 71.5. In the swapped cases 77.5 faults
        // hold 19 whole fours, giving 57, and 8 - 57 = -49; the negative time is not clamped.
        double adjusted, faults, penalty, time;
    } cases[] = {
        {"Hely Lovas Ló Idő Hiba ", 77.5, 8.0, 6.0, 71.5},
        {"Hely Lovas Ló Hiba Idő ", 8.0, 77.5, 57.0, -49.0},
        {"Hely Lovas Ló ", 8.0, 77.5, 57.0, -49.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heading);
        const auto [count, published] = published_result_riders_from_text(
            std::string(c.heading) + "1 0 Kovács Ödön (12345) Szellő (H-77) 77,50 8,00", start_list(),
            "table_c", nullptr);
        // One figure fills both total_faults and jumping_faults below, so the two must agree.
        ASSERT_EQ(count, 1);
        const auto& rider = *published->at(0);
        EXPECT_EQ(rider.adjusted_time, c.adjusted);
        EXPECT_EQ(rider.total_faults, c.faults);
        EXPECT_EQ(rider.jumping_faults, c.faults);
        EXPECT_EQ(rider.table_c_penalty_seconds, c.penalty);
        EXPECT_EQ(rider.time, c.time);
    }
}

// The mode decides what each figure after the horse means, and within the jump-off mode the number
// of figures matters too. Each block opens its own scope, so the names count and published can be
// declared again.
TEST(PublishedResults, NumberTablesByMode)
{
    const std::string row = "1 0 Kovács Ödön (12345) Szellő (H-77) ";
    {
        // Four figures are read as faults and time of the first round, then faults and time of the
        // jump-off. The jump-off faults land in three fields, among them the protocol override.
        const auto [count, published] = published_result_riders_from_text(
            HEAD + row + "0,00 61,23 4,00 40,10", start_list(), "faults_time_jump_off", nullptr);
        const auto& rider = *published->at(0);
        EXPECT_EQ(rider.time, 61.23);
        EXPECT_EQ(rider.jump_off_total_faults, 4.0);
        EXPECT_EQ(rider.jump_off_jumping_faults, 4.0);
        EXPECT_EQ(rider.protocol_jump_off_total_faults_override, 4.0);
        EXPECT_EQ(rider.jump_off_time, 40.1);
        EXPECT_EQ(rider.jump_off_status, "FINISHED");
        EXPECT_FALSE(rider.published_result_compact);
    }
    {
        // With only two figures the same mode fills just the first round. The jump-off stays
        // NOT_STARTED without a time, and published_result_compact records that the short form was
        // found.
        const auto [count, published] = published_result_riders_from_text(
            HEAD + row + "4,00 61,23", start_list(), "faults_time_jump_off", nullptr);
        const auto& rider = *published->at(0);
        EXPECT_EQ(rider.total_faults, 4.0);
        EXPECT_EQ(rider.protocol_total_faults_override, 4.0);
        EXPECT_EQ(rider.time, 61.23);
        EXPECT_FALSE(rider.jump_off_time.has_value());
        EXPECT_EQ(rider.jump_off_status, "NOT_STARTED");
        EXPECT_TRUE(rider.published_result_compact);
    }
    {
        // Seven figures, in order: faults, time, style score, deduction, style total, jump-off
        // faults and jump-off time. The sample agrees with itself, since 7.5 - 1.5 = 6.0.
        const auto [count, published] = published_result_riders_from_text(
            HEAD + row + "4,00 61,23 7,50 1,50 6,00 0,00 38,20", start_list(), "style_jump_off", nullptr);
        const auto& rider = *published->at(0);
        EXPECT_EQ(rider.jumping_faults, 4.0);
        EXPECT_EQ(rider.style_score, 7.5);
        EXPECT_EQ(rider.style_deduction_override, 1.5);
        EXPECT_EQ(rider.style_total_score, 6.0);
        EXPECT_EQ(rider.jump_off_time, 38.2);
    }
    {
        // Here the time comes first and the score second, with no column for faults.
        const auto [count, published] = published_result_riders_from_text(
            HEAD + row + "61,23 35,00", start_list(), "progressive_score", nullptr);
        EXPECT_EQ(published->at(0)->time, 61.23);
        EXPECT_EQ(published->at(0)->progressive_score, 35.0);
    }
    {
        // The third figure is stored as the printed distance from the ideal time. No ideal time is
        // given in this text, so the distance could not be worked out from the row.
        const auto [count, published] = published_result_riders_from_text(
            HEAD + row + "0,00 61,23 1,23", start_list(), "ideal_time", nullptr);
        EXPECT_EQ(published->at(0)->ideal_time_delta, 1.23);
    }
}

// The first rider's category, not the mode, switches the reading to an exam outcome: the mode
// passed is plain faults_time. A pass gives rank 1 although no place is printed, and a failure
// gives no rank, yet both count as FINISHED. The failing text has the words in another order, so a
// search for "Megfelelt" alone would not find it.
TEST(PublishedResults, RevPracticalExamRowsGiveTheOutcome)
{
    const struct
    {
        const char* row;
        std::string exam;
        std::optional<int> rank;
    } cases[] = {
        {"Kovács Ödön (12345) Szellő (H-77) Győri LK Megfelelt", "passed", 1},
        {"Kovács Ödön (12345) Szellő (H-77) Győri LK Nem felelt meg", "failed", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const auto [count, published] = published_result_riders_from_text(
            HEAD + c.row, start_list("REV gyakorlati vizsga"), "faults_time", nullptr);
        ASSERT_EQ(count, 1);
        const auto& rider = *published->at(0);
        EXPECT_EQ(rider.status, "FINISHED");
        EXPECT_EQ(rider.exam_result, c.exam);
        EXPECT_EQ(rider.rank, c.rank);
        EXPECT_FALSE(rider.time.has_value());
    }
}

// One rider and horse appear in two rows while the start list holds them once. The first row goes
// to the listed start and the second to a copy appended after the three listed riders, which makes
// four.
TEST(PublishedResults, ASecondPublishedStartIsClonedAtTheEnd)
{
    // Only spaces separate the rows, so the reader has to find where each one begins in running
    // text. The words after the club, "Nyitott" and "2. Start", become the categories of the two
    // starts.
    const std::string text = HEAD + "1 0 Kovács Ödön (12345) Szellő (H-77) Győri LK Nyitott 0,00 61,23 "
                                    "2 0 Kovács Ödön (12345) Szellő (H-77) Győri LK 2. Start 4,00 62,00 "
                                    "3 0 Szűcs Erzsébet (23456) Főnix (H-88) Tatai LK 8,00 70,00";
    auto riders = start_list("Nyitott");
    // The fee does not occur in the text, so finding 4000 on the clone shows that it was copied
    // from the listed start.
    riders[0]->start_fee = 4000;
    const auto [count, published] = published_result_riders_from_text(text, riders, "faults_time", nullptr);
    EXPECT_EQ(count, 3);
    // Must hold before the clone at index 3 is read. Index 2 is the third rider, who has no row
    // and stays in the list.
    ASSERT_EQ(published->size(), 4u);
    EXPECT_EQ(published->at(0)->category, "Nyitott");
    EXPECT_EQ(published->at(0)->rank, 1);
    const auto& clone = *published->at(3);
    EXPECT_EQ(clone.category, "2. Start");
    EXPECT_EQ(clone.license_no, "12345");
    EXPECT_EQ(clone.start_fee, 4000);
    EXPECT_EQ(clone.rank, 2);
    EXPECT_EQ(clone.time, 62.0);
    EXPECT_TRUE(clone.published_result_found);
    EXPECT_EQ(riders.size(), 3u);
}

// The licence and the horse's H-77 both occur, but K5512 stands between them, so the row belongs
// to another horse and must not be credited to this pair. It is reported as an issue and yields no
// result.
TEST(PublishedResults, AnotherIdentifierBetweenTheMarkersIsAnIssue)
{
    const std::string text = HEAD + "1 0 Kovács Ödön (12345) Villám (K5512) (H-77) 0,00 61,23";
    PublishedIssues issues;
    auto riders = start_list();
    // A file that cannot be read gives 0 and does not throw.
    EXPECT_EQ(read_result_pdf("/nonexistent.pdf", riders), 0);
    EXPECT_EQ(restore_result_occurrences(text, riders, "faults_time", &issues), 0);
    // The second and third riders are missing from the text altogether, and that raises no issue.
    // Only the first rider's broken pair does.
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].kind, "stale_rider_horse_pair");
    EXPECT_EQ(issues[0].license_no, "12345");
    EXPECT_EQ(issues[0].horse_name, "Szellő");
    EXPECT_EQ(issues[0].intervening_identifier, "K5512");
    EXPECT_EQ(issues[0].reason,
              "A startlistában szereplő lovas–ló pár nem található együtt a hivatalos eredményben.");
    EXPECT_FALSE(riders[0]->published_result_found);
}

TEST(PublishedResults, ThePdfIsReadIntoACopy)
{
    vyx::test::TempDir dir;
    const auto path = dir / "competition-7.results.pdf";
    // The second group of lines repeats no headings, yet its row must still be read. Its dash in
    // the points column must not stop the time, 59,00, from being found.
    vyx::test::write_tiny_pdf(path, {{"Eredménylista", "Hely Pont Lovas Ló Hiba Idő",
                                      "1 12,5 Kovács Ödön (12345) Szellő (H-77) Győri LK 0,00 61,23"},
                                     {"2 - Szűcs Erzsébet (23456) Főnix (H-88) Tatai LK 4,00 59,00"}});
    const auto riders = start_list();
    // The third rider gets an old result but no row in the PDF. The copy must lose that result
    // while the caller's rider keeps it; otherwise a start missing from the official list would
    // still look finished.
    riders[2]->status = "FINISHED";
    riders[2]->time = 50.0;
    const auto [count, published] = read_published_result_pdf(path, riders);
    EXPECT_EQ(count, 2);
    ASSERT_TRUE(published.has_value());
    EXPECT_EQ(published->at(1)->time, 59.0);
    EXPECT_EQ(published->at(2)->status, "NOT_STARTED") << "reset in the copy";
    EXPECT_EQ(riders[2]->time, 50.0);
    // An absent list, not an empty one, tells the caller that nothing could be read.
    EXPECT_EQ(read_published_result_pdf(dir / "missing.pdf", riders).second, std::nullopt);

    RiderList live = start_list();
    // Unlike the call above, this one writes into the list it is given.
    EXPECT_EQ(read_result_pdf(path, live), 2);
    EXPECT_EQ(live[0]->time, 61.23);
}

// A start without a published row is dropped only when its protocol row holds no data. The last
// argument chooses between keeping such a start in the riders list with an exclusion flag (false)
// and taking it out and returning it (true).
TEST(UnlistedProtocolRows, RemovalAndExclusion)
{
    const auto lists = [] {
        RiderList riders = start_list();
        riders.push_back(make_rider(4, "45678", "Tóth Anna", "H-11", "Csillag", "", ""));
        RiderList published;
        // The copies are separate Rider objects, so the flags set on them below do not reach the
        // start list. The note added afterwards is likewise on the listed rider alone, which shows
        // that the listed rider's data can keep a start in.
        for (const auto& rider : riders)
            published.push_back(std::make_shared<models::Rider>(*rider));
        published[0]->published_result_found = true;
        published[3]->published_result_found = true;
        // Rider 2 is unlisted but has a protocol note; rider 3 is unlisted and empty.
        riders[1]->protocol_notes = "bukás az 5-ösnél";
        return std::pair{riders, published};
    };
    {
        auto [riders, published] = lists();
        const auto removed = remove_unlisted_empty_protocol_rows(riders, published, false);
        EXPECT_TRUE(removed.empty());
        ASSERT_EQ(riders.size(), 4u);
        EXPECT_TRUE(riders[2]->excluded_from_main_by_official);
        EXPECT_FALSE(riders[1]->excluded_from_main_by_official);
        // Rider 3 leaves the published list even though the start list keeps all four, and the
        // later start moves up from order 4 to 3.
        ASSERT_EQ(published.size(), 3u);
        EXPECT_EQ(published[2]->license_no, "45678");
        EXPECT_EQ(published[2]->order, 3);
    }
    {
        auto [riders, published] = lists();
        const auto removed = remove_unlisted_empty_protocol_rows(riders, published, true);
        ASSERT_EQ(removed.size(), 1u);
        EXPECT_EQ(removed[0]->license_no, "34567");
        ASSERT_EQ(riders.size(), 3u);
        EXPECT_EQ(riders[2]->license_no, "45678");
        // Removal closes the gap, so the orders run 1, 2, 3 again.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(riders[i]->order, i + 1);
    }
    // An empty published list excludes nobody. Without this rule a result list that was never read
    // would mark every empty start as unlisted.
    RiderList empty;
    auto riders = start_list();
    EXPECT_TRUE(remove_unlisted_empty_protocol_rows(riders, empty).empty());
    EXPECT_FALSE(riders[2]->excluded_from_main_by_official);

    // A note alone makes a row count as filled. A lower-case "not_started" and an empty jump-off
    // status do not, but a single jump-off cell does.
    models::Rider only_note;
    only_note.protocol_notes = "x";
    EXPECT_TRUE(protocol_row_has_data(only_note));
    models::Rider lower;
    lower.status = "not_started";
    lower.jump_off_status = "";
    EXPECT_FALSE(protocol_row_has_data(lower));
    lower.protocol_jump_off_faults["1"] = 4LL;
    EXPECT_TRUE(protocol_row_has_data(lower));
}

} // namespace
} // namespace vyx::portal
