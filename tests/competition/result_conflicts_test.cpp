/*
 * Checks how a rider's local result is compared with the published one, and how results are turned
 * into snapshots and text. The order of calls is fixed: snapshots of the local riders are captured
 * first, then apply_published_result_conflicts pairs riders with published entries, attaches the
 * published snapshot and marks those that differ. The mode chooses which values a snapshot holds,
 * which are compared and how they are worded, so the same mode goes through all the steps of a
 * comparison.
 */
#include <gtest/gtest.h>

#include "competition/result_conflicts.h"

namespace vyx::competition
{
namespace
{

using models::make_rider;
using models::ResultSnapshot;
using models::RiderList;
using models::RiderPtr;

// The horse id is derived from the licence, so two riders built with different licences differ in
// both. Figures for jump-off, style and the other modes stay unset until a test fills them.
RiderPtr finished(double faults, double time, const std::string& licence = "1",
                  const std::string& category = "Open")
{
    auto rider = make_rider(1, licence, "Rider", "H" + licence, "Horse", "", category);
    rider->status = "FINISHED";
    rider->total_faults = faults;
    rider->time = time;
    return rider;
}

RiderPtr copy_of(const RiderPtr& rider)
{
    // Makes a separate Rider with the same values. Handing back the same pointer would let a
    // change to the published side alter the local side too, and no difference could show.
    return std::make_shared<models::Rider>(*rider);
}

TEST(ResultSnapshot, KeysFollowStatusAndMode)
{
    auto rider = finished(4, 61.2);
    rider->rank = 3;
    // An empty jump-off status has to come out as "NOT_STARTED" in the jump-off snapshot below.
    rider->jump_off_status = "";
    const ResultSnapshot plain = result_snapshot(*rider);
    std::vector<std::string> keys;
    for (const auto& [key, value] : plain.entries) {
        keys.push_back(key);
    }
    // The comparison is on a vector, so the order of the keys counts as well as their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "rank", "total_faults", "time"}));
    // The rank is set as a whole number but is read from the snapshot as a double. std::get throws
    // if the variant holds another type.
    EXPECT_EQ(std::get<double>(*plain.find("rank")), 3.0);

    const ResultSnapshot jump_off = result_snapshot(*rider, "two_phase");
    // The jump-off mode adds three entries to the four of the plain snapshot.
    EXPECT_EQ(jump_off.entries.size(), 7u);
    EXPECT_EQ(std::get<std::string>(*jump_off.find("jump_off_status")), "NOT_STARTED");
    // A missing value keeps its key and holds monostate, so a reader can tell "no time yet" from
    // "this mode has no such value". The dereference relies on the key being there.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*jump_off.find("jump_off_time")));

    rider->style_score = 7.123;
    const ResultSnapshot style = result_snapshot(*rider, "style_jump_off");
    EXPECT_EQ(style.entries.size(), 2u + 5u + 3u);
    // Values are rounded to two decimals when the snapshot is made, so 7.123 is stored as 7.12.
    EXPECT_EQ(std::get<double>(*style.find("style_score")), 7.12);

    // The lower-case status must come out in capitals. A retired rider's snapshot holds the status
    // alone, even though rank, faults, time and style score are still set on the rider.
    rider->status = "ret";
    const ResultSnapshot retired = result_snapshot(*rider, "table_c");
    ASSERT_EQ(retired.entries.size(), 1u);
    EXPECT_EQ(std::get<std::string>(*retired.find("status")), "RET");

    auto exam = finished(0, 50, "9", "REV gyakorlati vizsga");
    exam->exam_result = "passed";
    const ResultSnapshot exam_snapshot = result_snapshot(*exam, "faults_time");
    // For an exam rider the outcome takes the place of the usual figures, so there are three
    // entries instead of four although faults and time are set.
    EXPECT_EQ(exam_snapshot.entries.size(), 3u);
    EXPECT_EQ(std::get<std::string>(*exam_snapshot.find("exam_result")), "passed");
}

// One row of the comparison table. Both riders start out identical, and change() edits one or
// both, so whatever it touches is the only possible cause of a mismatch.
struct ConflictCase
{
    // Becomes part of the test name, so it must be unique and made of letters, digits or
    // underscores, as GoogleTest requires.
    std::string name;
    std::string mode;
    std::function<void(models::Rider& local, models::Rider& published)> change;
    bool mismatch;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ConflictCase. It makes messages show the case name instead of raw bytes.
void PrintTo(const ConflictCase& value, std::ostream* out)
{
    *out << value.name;
}

class PublishedConflicts : public testing::TestWithParam<ConflictCase>
{};

TEST_P(PublishedConflicts, ComparesTheDecidingValues)
{
    const ConflictCase& test = GetParam();
    auto local = finished(4, 61.2);
    auto published = copy_of(local);
    test.change(*local, *published);
    const RiderList riders = {local};
    // The capture must come after change(), since the snapshots have to hold the edited local
    // values.
    const CapturedSnapshots captured = capture_protocol_result_snapshots(riders, test.mode);
    // The return value is the number of riders marked, which with one rider is 1 or 0.
    EXPECT_EQ(apply_published_result_conflicts(riders, captured, test.mode, {published}),
              test.mismatch ? 1 : 0);
    EXPECT_EQ(local->protocol_result_mismatch, test.mismatch);
    // The published snapshot is attached on a match too, not just on a mismatch.
    ASSERT_TRUE(local->published_result_snapshot.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublishedConflicts,
    testing::Values(
        ConflictCase{"sameResultOtherRank", "faults_time",
                     [](models::Rider& local, models::Rider& published) {
                         // The places differ, 1 against 2, but a place depends on the rest of the
                         // field, so it does not count as a conflict when faults and time agree.
                         local.rank = 1;
                         published.time = 61.20;
                         published.rank = 2;
                     },
                     false},
        ConflictCase{"otherFaults", "faults_time",
                     [](models::Rider&, models::Rider& published) { published.total_faults = 8; }, true},
        ConflictCase{"timeEqualAfterRounding", "faults_time",
                     [](models::Rider&, models::Rider& published) { published.time = 61.2000001; }, false},
        ConflictCase{"retiredAgainstEliminated", "faults_time",
                     [](models::Rider& local, models::Rider& published) {
                         // Faults and time are still equal here, so the difference in status alone
                         // decides.
                         local.status = "RET";
                         published.status = "EL";
                     },
                     true},
        ConflictCase{"eliminatedBothWhateverTheFaults", "faults_time",
                     [](models::Rider& local, models::Rider& published) {
                         local.status = "EL";
                         published.status = "EL";
                         // Once both are eliminated the figures no longer matter: 12 faults
                         // against 4 is not a conflict.
                         published.total_faults = 12;
                     },
                     false},
        ConflictCase{"publishedNotStarted", "faults_time",
                     [](models::Rider&, models::Rider& published) { published.status = "NOT_STARTED"; },
                     true},
        ConflictCase{"idealTimeWithoutLocalDifference", "ideal_time",
                     [](models::Rider&, models::Rider& published) { published.ideal_time_delta = 1.5; },
                     false},
        ConflictCase{"idealTimeOtherDifference", "ideal_time",
                     [](models::Rider& local, models::Rider& published) {
                         // Both sides need a value before the difference is compared. The case
                         // above has none locally and passes as equal, while 0.5 against 1.5 is a
                         // conflict.
                         local.ideal_time_delta = 0.5;
                         published.ideal_time_delta = 1.5;
                     },
                     true},
        ConflictCase{"revExamFailedAgainstPassed", "faults_time",
                     [](models::Rider& local, models::Rider& published) {
                         // The category is what makes both riders exam riders, so it has to be set
                         // on both sides for the outcome to be compared.
                         local.category = published.category = "REV gyakorlati vizsga";
                         local.exam_result = "failed";
                         published.exam_result = "passed";
                         published.total_faults = 20; // not compared for an exam rider
                     },
                     true},
        ConflictCase{"revExamComparesOnlyTheOutcome", "faults_time",
                     [](models::Rider& local, models::Rider& published) {
                         local.category = published.category = "REV gyakorlati vizsga";
                         local.exam_result = published.exam_result = "passed";
                         // With the same outcome, 20 faults against 4 is ignored. This shows that
                         // the mismatch in the case above comes from the outcome.
                         published.total_faults = 20;
                     },
                     false},
        ConflictCase{"jumpOffTime", "faults_time_jump_off",
                     [](models::Rider&, models::Rider& published) {
                         // The first-round values are equal, so only the jump-off can cause the
                         // conflict. Unlike the ideal-time difference, a jump-off result that is
                         // missing locally is not skipped.
                         published.jump_off_status = "FINISHED";
                         published.jump_off_time = 40.0;
                     },
                     true}),
    [](const testing::TestParamInfo<ConflictCase>& info) { return info.param.name; });

TEST(PublishedConflicts, MismatchKeepsLocalValuesAndAttachesBothSnapshots)
{
    auto local = finished(4, 61.2);
    auto published = copy_of(local);
    published->total_faults = 8;
    const RiderList riders = {local};
    const auto captured = capture_protocol_result_snapshots(riders, "faults_time");
    ASSERT_EQ(apply_published_result_conflicts(riders, captured, "faults_time", {published}), 1);
    // Marking a conflict must not take over the published figure: the local rider keeps 4 faults,
    // and the 8 appears only in the attached snapshot.
    EXPECT_EQ(local->total_faults, 4);
    // Text uses a decimal comma. Whole fault counts print without decimals, while times have two.
    EXPECT_EQ(format_result_snapshot(local->protocol_original_result, "faults_time"),
              "HP: 4 | Idő: 61,20 mp");
    EXPECT_EQ(format_result_snapshot(local->published_result_snapshot, "faults_time"),
              "HP: 8 | Idő: 61,20 mp");
}

TEST(PublishedConflicts, NotStartedRiderIsNeverMarkedButSeesThePublishedResult)
{
    // The rider and horse names differ from the published ones, but licence, horse id and category
    // agree, and that is enough for the two to be paired.
    auto local = make_rider(1, "1", "R", "H1", "X", "", "Open");
    auto published = finished(0, 55.0);
    const RiderList riders = {local};
    EXPECT_EQ(apply_published_result_conflicts(riders, capture_protocol_result_snapshots(riders),
                                               "faults_time", {published}),
              0);
    EXPECT_FALSE(local->protocol_result_mismatch);
    // The original result is not stored for a rider who is not marked, while the published one is
    // still attached for display.
    EXPECT_FALSE(local->protocol_original_result.has_value());
    ASSERT_TRUE(local->published_result_snapshot.has_value());
    EXPECT_EQ(format_result_snapshot(local->published_result_snapshot), "HP: 0 | Idő: 55,00 mp");
}

TEST(PublishedConflicts, TwoStartsOfOnePairMatchPublishedEntriesInOrder)
{
    // The categories of this pair differ in case and in leading or doubled spaces, yet must count
    // as one. Both starts then share the same key, and list order decides which published entry
    // each gets. If both took the first entry, the second start would compare 4 faults with 0 and
    // be marked.
    auto first = finished(0, 50.0, "7", " Junior  B");
    auto second = finished(4, 52.0, "7", "junior b");
    auto published_first = finished(0, 50.0, "7", "JUNIOR B");
    auto published_second = finished(4, 52.0, "7", "Junior B");
    // No published entry has this licence, so the rider gets neither a snapshot nor a mark, even
    // though its figures equal those of the second entry.
    auto stranger = finished(4, 52.0, "8");
    const RiderList riders = {first, second, stranger};
    EXPECT_EQ(apply_published_result_conflicts(riders, capture_protocol_result_snapshots(riders),
                                               "faults_time", {published_first, published_second}),
              0);
    EXPECT_FALSE(first->protocol_result_mismatch);
    EXPECT_FALSE(second->protocol_result_mismatch);
    EXPECT_FALSE(stranger->published_result_snapshot.has_value());
    EXPECT_FALSE(stranger->protocol_result_mismatch);
}

TEST(ResultText, LinesPerModeAndStatus)
{
    // Figures for several modes are set at once, so each expected line shows that the mode picks
    // its own values. The 4.5 total faults and 4 jumping faults differ on purpose of telling "HP"
    // from "Hiba".
    auto rider = finished(4.5, 61);
    rider->adjusted_time = 65.25;
    rider->table_c_penalty_seconds = 4;
    rider->style_score = 7.25;
    rider->style_deduction = 0.5;
    rider->style_total_score = 6.75;
    rider->progressive_score = 31;
    rider->ideal_time_delta = 0.456;
    rider->jumping_faults = 4;
    const auto text = [&](std::string_view mode) {
        // The mode is needed twice: first to choose the values kept in the snapshot, then to
        // choose the wording.
        return format_result_snapshot(result_snapshot(*rider, mode), mode);
    };
    EXPECT_EQ(text("faults_time"), "HP: 4,5 | Idő: 61,00 mp");
    EXPECT_EQ(text("table_c"), "HP: 4,5 | Idő: 61,00 mp | Büntetés: 4 mp | Össz. idő: 65,25 mp");
    // Style marks are cut to one decimal with exact halves going to the even digit: 7.25 gives 7,2
    // and 6.75 gives 6,8.
    EXPECT_EQ(text("style_competition"), "Hiba: 4 | Idő: 61,00 mp | Stílus: 7,2 | Levonás: 0,5 | Össz.: 6,8");
    // No jump-off has been ridden, so its faults print as 0 and its time as "-".
    EXPECT_EQ(text("style_jump_off"), "Hiba: 4 | Idő: 61,00 mp | Stílus: 7,2 | Levonás: 0,5 | Össz.: 6,8 | "
                                      "Összevetés HP: 0 | Összevetés idő: - mp");
    EXPECT_EQ(text("progressive_score"), "Össz. pont: 31 | Idő: 61,00 mp");
    EXPECT_EQ(text("ideal_time"), "HP: 4,5 | Idő: 61,00 mp | Eltérés: 0,46 mp");
    EXPECT_EQ(text("winning_round"), "HP: 4,5 | Idő: 61,00 mp | Összevetés HP: 0 | Összevetés idő: - mp");
    rider->total_faults = 4.25;
    // Faults keep up to two decimals, so 4.25 is not shortened the way style marks are.
    EXPECT_EQ(text("faults_time"), "HP: 4,25 | Idő: 61,00 mp");

    // A missing snapshot and one without entries both print a dash, so callers need not check for
    // either first.
    EXPECT_EQ(format_result_snapshot(std::nullopt), "-");
    EXPECT_EQ(format_result_snapshot(ResultSnapshot{}), "-");
    rider->status = "NOT_STARTED";
    EXPECT_EQ(text("faults_time"), "Nincs online eredmény");
    const std::vector<std::pair<std::string, std::string>> labels = {{"EL", "Kizárva"},
                                                                     {"RET", "Feladta"},
                                                                     {"WD", "Visszalépett"},
                                                                     {"DNS", "Nem indult"},
                                                                     {"VK", "Versenyen kívül"}};
    // All the figures remain on the rider, but each of these statuses replaces them with a single
    // label.
    for (const auto& [status, label] : labels) {
        rider->status = status;
        EXPECT_EQ(text("faults_time"), label);
    }
    auto exam = finished(0, 50, "9", "REV gyakorlati vizsga");
    exam->exam_result = "failed";
    // The outcome "failed" is printed as a label, and the clear round in 50 seconds is left out.
    EXPECT_EQ(format_result_snapshot(result_snapshot(*exam)), "Nem felelt meg");
}

} // namespace
} // namespace vyx::competition
