/*
 * Checks how the cached files of one event become public start lists, official result classes and
 * prize flags. The fixture tests write a start-list workbook, a tiny results PDF and two prize
 * JSON files under the event folder, then call the builder, which finds them by event id and file
 * name. The competition list passed in decides which workbooks count and supplies title, state and
 * day. What lies on disk at the moment of the call is the input, so the files have to be written
 * first. The plain tests at the end cover start times, titles and class merging without any files.
 */
#include "payments/public_startlists.h"

#include <fstream>

#include <gtest/gtest.h>

#include "../support/excel_fixtures.h"
#include "../support/pdf/tiny_pdf.h"
#include "../support/temp_dir.h"
#include "common/files.h"

namespace vyx::payments
{
namespace
{

namespace fs = std::filesystem;
using common::Json;
using V = std::vector<excel::test::FixtureValue>;

// Filled by position in the tables, so the order of the fields matters. License and horse number
// joined with a bar make the key of the prize cache, as in L-12|H-12.
struct Pair
{
    std::string license;
    std::string rider;
    std::string horse_no;
    std::string horse;
    std::string category;
};

// Categories alternate, odd numbers Senior and even ones Junior, so a ranking by category gives
// six places in each. The position in this list also becomes the start order through in_order.
const std::vector<Pair> TWELVE = {
    {"L-01", "Kiss Anna", "H-01", "Szellő", "Senior"},
    {"L-02", "Nagy Béla", "H-02", "Bogár", "Junior"},
    {"L-03", "Tóth Cili", "H-03", "Csillag", "Senior"},
    {"L-04", "Szabó Dénes", "H-04", "Dália", "Junior"},
    {"L-05", "Horváth Emma", "H-05", "Ében", "Senior"},
    {"L-06", "Varga Ferenc", "H-06", "Fecske", "Junior"},
    {"L-07", "Kovács Gizella", "H-07", "Gyöngy", "Senior"},
    {"L-08", "Molnár Hugó", "H-08", "Hajnal", "Junior"},
    {"L-09", "Farkas Ilona", "H-09", "Írisz", "Senior"},
    {"L-10", "Balogh János", "H-10", "Jázmin", "Junior"},
    {"L-11", "Papp Katalin", "H-11", "Kócos", "Senior"},
    {"L-12", "Lakatos Lajos", "H-12", "Lurkó", "Junior"},
};

// A start-list workbook of (order, pair) rows, with the start time column and a start fee.
void write_workbook(const fs::path& file, const std::vector<std::pair<int, Pair>>& rows,
                    const std::string& judging = "238.2.1 Hiba-idő")
{
    // The values go in by column position: time, order, license, rider, horse number, horse, club,
    // category, fee. The judging text has to stay recognisable, because the tests expect the mode
    // faults_time from it.
    excel::test::StartlistFixture fixture;
    fixture.judging = judging;
    for (const auto& [order, pair] : rows)
        fixture.rows.push_back(V{std::string("10:00"), static_cast<double>(order), pair.license, pair.rider,
                                 pair.horse_no, pair.horse, std::string("Győri LK"), pair.category, 4000.0});
    fs::create_directories(file.parent_path());
    excel::test::write_startlist_fixture(file, fixture);
}

// Start orders count from 1, so the pair at index 0 starts first. Tests that need two pairs on one
// start order build their rows by hand instead.
std::vector<std::pair<int, Pair>> in_order(const std::vector<Pair>& pairs)
{
    std::vector<std::pair<int, Pair>> rows;
    for (std::size_t i = 0; i < pairs.size(); ++i)
        rows.emplace_back(static_cast<int>(i) + 1, pairs[i]);
    return rows;
}

// A published result line: place, points, rider (licence), horse (horse number), faults, time.
std::string result_line(int place, const Pair& pair, double faults, double time)
{
    // Cuts the value to a whole number and adds a decimal comma with two zeros, so 59 becomes
    // 59,00. A fractional fault or time would lose its fraction here, so pass whole values.
    const auto number = [](double value) {
        std::string text = std::to_string(static_cast<int>(value)) + ",00";
        return text;
    };
    // The pair at index 11 in first place gives: 1 0 Lakatos Lajos (L-12) Lurkó (H-12) 0,00 59,00.
    return std::to_string(place) + " 0 " + pair.rider + " (" + pair.license + ") " + pair.horse + " (" +
           pair.horse_no + ") " + number(faults) + " " + number(time);
}

// Every key of expected holds the same value in actual, and actual has no other key.
void expect_keys(const Json& actual, const Json& expected, const std::string& where)
{
    // A failed assertion leaves this helper but not the calling test, which goes on with its next
    // check.
    ASSERT_TRUE(actual.is_object()) << where;
    // The placeholder stands in for an absent key, so a missing key fails as a readable mismatch
    // even where null is expected.
    for (const auto& [key, value] : expected.items())
        EXPECT_EQ(actual.value(key, Json("<missing>")), value) << where << " key " << key;
    for (const auto& [key, value] : actual.items())
        EXPECT_TRUE(expected.contains(key)) << where << " extra key " << key;
}

// Holds the files and the competition list shared by the tests. The folder name 555 has to equal
// the event id the tests pass to the builders, otherwise nothing is found.
class PublicStartlists : public test::TempDataDirTest
{
protected:
    fs::path event_dir() const { return data_dir() / "events/555"; }
    fs::path startlists() const { return event_dir() / "startlists"; }

    // competition-10: finished, twelve results; the fastest pairs started last, L-01 has 4 faults.
    void write_finished_class()
    {
        write_workbook(startlists() / "competition-10.xlsx", in_order(TWELVE));
        test::PdfPage page = {"Eredménylista", "Hely Pont Lovas Ló Hiba Idő"};
        int place = 0;
        // Walks the pairs backwards while the place counts up. Index 11 gets place 1 and time 70 -
        // 11 = 59, index 1 gets place 11 and time 69. Result order is thus the reverse of start
        // order, which makes a list left unsorted show up at once.
        for (int i = 11; i >= 1; --i)
            page.push_back(result_line(++place, TWELVE[static_cast<std::size_t>(i)], 0, 70 - i));
        // Same time as place 11 but with four faults, so this pair belongs last on faults rather
        // than on time.
        page.push_back(result_line(12, TWELVE[0], 4, 69));
        test::write_tiny_pdf(startlists() / "competition-10.results.pdf", {page});
    }

    // competition-2: three starts, two published.
    void write_running_class()
    {
        // L-03 is in the workbook but not in the published results, which leaves one pair without
        // a result. The published places also run against the start order.
        write_workbook(startlists() / "competition-2.xlsx", in_order({TWELVE[0], TWELVE[1], TWELVE[2]}));
        test::write_tiny_pdf(startlists() / "competition-2.results.pdf",
                             {{"Eredménylista", "Hely Pont Lovas Ló Hiba Idő",
                               result_line(1, TWELVE[1], 0, 61), result_line(2, TWELVE[0], 8, 65)}});
    }

    // Writes the prize cache and the marker that vouches for it. With offset 0 the two agree; any
    // other offset makes the marker's total differ from the cache.
    void write_prizes(double marker_total_offset)
    {
        // Details are keyed by competition id and hold either an object with an amount or a bare
        // number; both forms appear here. The three details add up to 1000.5 + 300 + 2001.5 =
        // 3302, which the marker has to repeat along with the count of 3.
        common::write_json_atomic(
            event_dir() / "prizes.json",
            Json{{"L-12|H-12",
                  {{"total", 1300.5},
                   {"details",
                    {{"10", {{"name", "3.) 120 cm"}, {"amount", 1000.5}, {"rank", 1}}}, {"2", 300}}}}},
                 {"L-11|H-11", {{"total", 2001.5}, {"details", {{"10", 2001.5}}}}}});
        // The overall audit status is a warning, so the verdict on the single competition decides:
        // 10 is verified, 2 is rejected. Competition 2 has a result signature as well, and that
        // does not make up for the rejection. The ids come once as a number and once as text, and
        // both have to match.
        common::write_json_atomic(
            event_dir() / "prizes-sync.json",
            Json{{"version", 7},
                 {"prize_count", 3},
                 {"prize_total", 3302.0 + marker_total_offset},
                 {"audit_status", "warning"},
                 {"audit_competitions", Json::array({{{"competition_id", 10}, {"status", "verified"}},
                                                     {{"competition_id", "2"}, {"status", "rejected"}}})},
                 {"result_signatures", {{"10", "4:12"}, {"2", "3:2"}}}});
    }

    // The two entries mix numbers and text for id, starts and state, so the builders have to
    // accept both forms. State 4 is the finished class, state 3 the one still running. The first
    // entry has no location or track.
    const Json competitions = Json::array({
        {{"id", "2"}, {"title", "5. 110 cm (14)"}, {"starts", 14}, {"state", 3}, {"day", "2026-05-01"}},
        {{"id", 10},
         {"title", "3120 cm"},
         {"starts", "14"},
         {"state", "4"},
         {"day", "2026-05-02"},
         {"location", "Fedeles"},
         {"track", "B pálya"}},
    });
};

TEST_F(PublicStartlists, FinishedClassIsTheRankedResultAndARunningOneKeepsItsStartOrder)
{
    write_finished_class();
    write_running_class();
    // A workbook of a competition the list does not know is left out.
    write_workbook(startlists() / "competition-99.xlsx", in_order({TWELVE[0]}));
    write_prizes(0.0);

    // The order of the packages follows the file names, not the competition list, where 2 comes
    // before 10.
    const auto packages = build_cached_public_startlists("555", competitions);
    ASSERT_EQ(packages.size(), 2u);

    // competition-10.xlsx sorts before competition-2.xlsx.
    Json finished = packages[0];
    // Copies the rows out before they are erased, so the remaining keys can be compared as a
    // closed set.
    const Json rows = finished["startlist"];
    finished.erase("startlist");
    expect_keys(finished,
                {{"competition_external_id", "10"},
                 {"competition", "3.) 120 cm(14)"},
                 {"day", "2026-05-02"},
                 {"venue", "Fedeles"},
                 {"kavro", "B pálya"},
                 {"adjudication", "238.2.1 Hiba-idő"},
                 {"result_mode", "faults_time"},
                 {"results_complete", true},
                 {"prizes_complete", true}},
                "finished");
    ASSERT_EQ(rows.size(), 12u);
    // The rank counts within a category while the rows follow the overall result. L-12 and L-11
    // are first and second overall, yet both have rank 1, one as Junior and one as Senior.
    const std::vector<std::tuple<std::string, std::string, int>> result_order = {
        {"L-12", "Junior", 1}, {"L-11", "Senior", 1}, {"L-10", "Junior", 2}, {"L-09", "Senior", 2},
        {"L-08", "Junior", 3}, {"L-07", "Senior", 3}, {"L-06", "Junior", 4}, {"L-05", "Senior", 4},
        {"L-04", "Junior", 5}, {"L-03", "Senior", 5}, {"L-02", "Junior", 6}, {"L-01", "Senior", 6},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& [license, category, rank] = result_order[i];
        // In a finished class this number is the position in the result, not the original start:
        // L-12 started twelfth and gets 1 here.
        EXPECT_EQ(rows[i]["start_order"], static_cast<int>(i) + 1) << i;
        EXPECT_EQ(rows[i]["license_no"], license) << i;
        EXPECT_EQ(rows[i]["category"], category) << i;
        EXPECT_EQ(rows[i]["rank"], rank) << i;
        EXPECT_EQ(rows[i]["status"], "FINISHED") << i;
    }
    // Pins the full set of published keys, so a field added to or dropped from the row fails here.
    // The prize is 1000 because 1000.5 lies halfway and 1000 is the even neighbour; the 300 this
    // pair has in competition 2 is not mixed in.
    expect_keys(rows[0],
                {{"start_order", 1},
                 {"license_no", "L-12"},
                 {"rider_name", "Lakatos Lajos"},
                 {"horse_no", "H-12"},
                 {"horse_name", "Lurkó"},
                 {"horse_details", ""},
                 {"club", "Győri LK"},
                 {"category", "Junior"},
                 {"planned_start_time", "10:00:00"},
                 {"status", "FINISHED"},
                 {"prize_huf", 1000},
                 {"time_seconds", 59.0},
                 {"faults", 0.0},
                 {"rank", 1},
                 {"exam_result", ""},
                 {"adjusted_time", nullptr},
                 {"style_score", nullptr},
                 {"style_deduction", 0.0},
                 {"style_total", nullptr},
                 {"ideal_delta", nullptr},
                 {"qualification_points", 0.0},
                 {"trainer", ""},
                 {"gender", ""},
                 {"birth_year", nullptr}},
                "first result row");
    // A bare amount counts as itself; halves go to the even neighbour.
    EXPECT_EQ(rows[1]["prize_huf"], 2002);
    EXPECT_EQ(rows[11]["faults"], 4.0);
    // A pair with no entry in the prize cache gets zero rather than null or a missing key.
    EXPECT_EQ(rows[11]["prize_huf"], 0);

    // State 3: the start list in start order with the published results restored into it.
    const Json& running = packages[1];
    EXPECT_EQ(running["competition_external_id"], "2");
    EXPECT_EQ(running["competition"], "5. 110 cm (14)");
    EXPECT_EQ(running["results_complete"], false);
    EXPECT_EQ(running["prizes_complete"], false) << "the audit rejected it";
    ASSERT_EQ(running["startlist"].size(), 3u);
    // The published list puts L-02 before L-01, but the rows stay in start order. L-03 has no
    // published line and keeps a null time.
    const std::vector<std::tuple<std::string, std::string, Json>> start_order = {
        {"L-01", "FINISHED", 65.0}, {"L-02", "FINISHED", 61.0}, {"L-03", "NOT_STARTED", nullptr}};
    for (std::size_t i = 0; i < start_order.size(); ++i) {
        const Json& row = running["startlist"][i];
        EXPECT_EQ(row["start_order"], static_cast<int>(i) + 1) << i;
        EXPECT_EQ(row["license_no"], std::get<0>(start_order[i])) << i;
        EXPECT_EQ(row["status"], std::get<1>(start_order[i])) << i;
        EXPECT_EQ(row["time_seconds"], std::get<2>(start_order[i])) << i;
        EXPECT_EQ(row["prize_huf"], 0) << i;
    }
}

// The marker says 3302.01 while the cache adds up to 3302. The start list still comes out; the
// prizes fall to zero for all rows, even for competition 10, which the audit list calls verified.
TEST_F(PublicStartlists, AMarkerOffByACentPublishesNoPrizes)
{
    write_finished_class();
    write_prizes(0.01);
    const auto packages = build_cached_public_startlists("555", competitions);
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages[0]["prizes_complete"], false);
    for (const auto& row : packages[0]["startlist"])
        EXPECT_EQ(row["prize_huf"], 0) << row["license_no"];
}

// On order 1 the first pair has no result, so the second, L-02, takes the row. On order 2 both
// finished, and L-03 stays because it comes first in the workbook, although L-04 has the better
// published place.
TEST_F(PublicStartlists, OneRiderPerStartOrderPrefersAFinishedOne)
{
    // Two pairs on each of two start orders; the published list finishes the second of order 1 and both
    // of order 2.
    write_workbook(startlists() / "competition-5.xlsx",
                   {{1, TWELVE[0]}, {1, TWELVE[1]}, {2, TWELVE[2]}, {2, TWELVE[3]}});
    test::write_tiny_pdf(startlists() / "competition-5.results.pdf",
                         {{"Eredménylista", "Hely Pont Lovas Ló Hiba Idő", result_line(1, TWELVE[1], 0, 60),
                           result_line(2, TWELVE[3], 0, 62), result_line(3, TWELVE[2], 0, 63)}});
    const Json list = Json::array({{{"id", "5"}, {"title", "Kettős"}, {"state", 3}}});
    const auto packages = build_cached_public_startlists("555", list);
    ASSERT_EQ(packages.size(), 1u);
    const Json& rows = packages[0]["startlist"];
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["license_no"], "L-02");
    EXPECT_EQ(rows[1]["license_no"], "L-03") << "of two finished the first stays";
}

TEST_F(PublicStartlists, EmptyInputsAndUnreadableWorkbooks)
{
    EXPECT_TRUE(build_cached_public_startlists("", competitions).empty());
    // Has to run before the folder is created below, since it checks the case where the folder is
    // absent.
    EXPECT_TRUE(build_cached_public_startlists("555", competitions).empty()) << "no startlists folder";
    fs::create_directories(startlists());
    // A workbook that cannot be read drops its own competition without an exception and without
    // stopping the other one.
    std::ofstream(startlists() / "competition-2.xlsx") << "not a workbook";
    write_workbook(startlists() / "competition-10.xlsx", in_order({TWELVE[0], TWELVE[1]}));
    const auto packages = build_cached_public_startlists("555", competitions);
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages[0]["competition_external_id"], "10");
    EXPECT_EQ(packages[0]["result_mode"], "faults_time");
    // The list gives competition 10 the finished state, but with no results PDF beside the
    // workbook its results do not count as complete.
    EXPECT_EQ(packages[0]["results_complete"], false);
}

// Of the four listed competitions one yields a class: 2 is still running, 7 has a broken result
// list and 8 has no files. Only 7 gives a warning, since a missing file is not a read error. The
// title stays as listed, 3120 cm, without the reshaping done for public start lists.
TEST_F(PublicStartlists, OfficialResultClassesOfFinishedCompetitions)
{
    write_finished_class();
    write_running_class();
    // A finished class whose result list is no PDF.
    write_workbook(startlists() / "competition-7.xlsx", in_order({TWELVE[0]}));
    std::ofstream(startlists() / "competition-7.results.pdf") << "%PDF-1.4 broken";
    Json list = competitions;
    list.push_back({{"id", "7"}, {"title", "7.) 100 cm"}, {"state", 4}});
    list.push_back({{"id", "8"}, {"title", "Nincs fájl"}, {"state", 4}});

    std::vector<OfficialResultWarning> warnings;
    const auto classes = build_cached_official_result_classes("555", list, &warnings);
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_EQ(classes[0].id, "10");
    EXPECT_EQ(classes[0].title, "3120 cm");
    EXPECT_EQ(classes[0].day, "2026-05-02");
    EXPECT_EQ(classes[0].authoritative, true);
    // The entries keep the start order, so L-01 comes first although it finished last, and the
    // winner L-12 is at index 11.
    ASSERT_EQ(classes[0].entries.size(), 12u);
    EXPECT_EQ(classes[0].entries[0].license_no, "L-01") << "the reader's order";
    EXPECT_EQ(classes[0].entries[0].status, "FINISHED");
    EXPECT_EQ(classes[0].entries[0].start_fee, 4000.0);
    EXPECT_EQ(classes[0].entries[11].horse_name, "Lurkó");

    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0]["competition_id"], "7");
    EXPECT_EQ(warnings[0]["competition_title"], "7.) 100 cm");
    EXPECT_EQ(warnings[0]["file"], "competition-7.results.pdf");
    EXPECT_EQ(warnings[0]["kind"], "result_read_error");
    EXPECT_TRUE(warnings[0]["reason"].get<std::string>().starts_with("A hivatalos eredmény nem olvasható: "))
        << warnings[0]["reason"];

    // Without a list nothing is collected, and the classes are the same.
    EXPECT_EQ(result_classes_json(build_cached_official_result_classes("555", list)),
              result_classes_json(classes));
    EXPECT_TRUE(build_cached_official_result_classes("", list).empty());
}

// A marker counts when its version, prize count and prize total fit the cache: here two details,
// 100 + 50 = 150. After that an audit list names the verified classes. Without such a list the
// keys of the result signatures are used, provided the audit status is ok or absent.
TEST_F(PublicStartlists, VerifiedPrizeClassesFromTheMarker)
{
    const Json cache = {{"A|1", {{"total", 150}, {"details", {{"10", {{"amount", 100}}}, {"11", 50}}}}}};
    const Json matching = {{"version", 7}, {"prize_count", 2}, {"prize_total", 150}};
    // Lays the changes of one case over a marker that fits the cache, so each case built with it
    // departs only in the keys it names.
    const auto marker = [&](const Json& extra) {
        Json out = matching;
        out.update(extra);
        return out;
    };
    struct Case
    {
        const char* name;
        Json marker;
        std::set<std::string> verified;
    };
    // In the first case the bare text 11 in the audit list verifies nothing, as it carries no
    // status, and the record for 11 is rejected. The cases from the older version down to the
    // missing count carry a signature for 10, so their empty result comes from the marker failing,
    // not from a lack of candidates.
    const std::vector<Case> cases = {
        {"audit list",
         marker({{"audit_competitions", Json::array({{{"competition_id", 10}, {"status", "verified"}},
                                                     {{"competition_id", 11}, {"status", "rejected"}},
                                                     "11"})}}),
         {"10"}},
        {"signatures when the audit is ok",
         marker({{"audit_status", "ok"}, {"result_signatures", {{"10", "4:1"}, {"11", "4:2"}}}}),
         {"10", "11"}},
        {"signatures without an audit status", marker({{"result_signatures", {{"11", "4:2"}}}}), {"11"}},
        {"signatures of a warned audit",
         marker({{"audit_status", "warning"}, {"result_signatures", {{"10", "4:1"}}}}),
         {}},
        {"older version", marker({{"version", 6}, {"result_signatures", {{"10", "4:1"}}}}), {}},
        {"count off", marker({{"prize_count", 3}, {"result_signatures", {{"10", "4:1"}}}}), {}},
        {"total off", marker({{"prize_total", 150.01}, {"result_signatures", {{"10", "4:1"}}}}), {}},
        {"no count", Json{{"version", 7}, {"prize_total", 150}, {"result_signatures", {{"10", "4:1"}}}}, {}},
        {"marker not an object", Json::array({1}), {}},
    };
    const fs::path folder = event_dir();
    fs::create_directories(folder);
    common::write_json_atomic(folder / "prizes.json", cache);
    for (const auto& c : cases) {
        common::write_json_atomic(folder / "prizes-sync.json", c.marker);
        EXPECT_EQ(verified_prize_classes(folder), c.verified) << c.name;
    }
    std::ofstream(folder / "prizes-sync.json") << "{broken";
    EXPECT_TRUE(verified_prize_classes(folder).empty());
    // Puts back a marker that would verify 10, so the missing cache is the one reason for the
    // empty result.
    common::write_json_atomic(folder / "prizes-sync.json", marker({{"result_signatures", {{"10", "4:1"}}}}));
    fs::remove(folder / "prizes.json");
    EXPECT_TRUE(verified_prize_classes(folder).empty()) << "no cache";
}

// The interval is divided by the number of riders, so the last one starts before the end time.
// From 10:00 to 10:10 with three riders the step is 600 / 3 = 200 seconds, giving 10:03:20 and
// 10:06:40.
TEST(PublicStartlistTimes, ScheduleSpreadsTheRidersOverTheInterval)
{
    struct Case
    {
        std::string start;
        std::string end;
        std::size_t riders;
        std::vector<std::string> times; // empty: unchanged
    };
    // An end before the start means the next day, but equal times mean no interval at all. Seven
    // riders in 60 seconds have a step of about 8.57; the offset is cut to whole seconds after
    // multiplying, so the third gets 17, not 16. An empty, out-of-range or badly separated time
    // leaves the riders as they were.
    const std::vector<Case> cases = {
        {"23:30", "00:30", 4, {"23:30:00", "23:45:00", "00:00:00", "00:15:00"}},
        {"10:00", "10:10", 3, {"10:00:00", "10:03:20", "10:06:40"}},
        {"9:05",
         "9:06",
         7,
         {"09:05:00", "09:05:08", "09:05:17", "09:05:25", "09:05:34", "09:05:42", "09:05:51"}},
        {"10:00", "10:00", 2, {"10:00:00", "10:00:00"}},
        {"10:00", "", 2, {}},
        {"", "11:00", 2, {}},
        {"24:00", "11:00", 2, {}},
        {"10:00", "11:60", 2, {}},
        {"10.00", "11:00", 2, {}},
    };
    for (const auto& c : cases) {
        models::RiderList riders;
        for (std::size_t i = 0; i < c.riders; ++i) {
            riders.push_back(models::make_rider(static_cast<int>(i) + 1, "L", "R", "H", "Ló", "", ""));
            // A value no schedule can produce, so an untouched rider can be told from one that was
            // given a time.
            riders.back()->planned_start_time = "workbook";
        }
        assign_schedule_start_times(riders, Json{{"start_time", c.start}, {"end_time", c.end}});
        for (std::size_t i = 0; i < c.riders; ++i)
            EXPECT_EQ(riders[i]->planned_start_time, c.times.empty() ? "workbook" : c.times[i])
                << c.start << "-" << c.end << " rider " << i;
    }
    // With no riders there is no count to divide the interval by; the call has to return all the
    // same.
    models::RiderList none;
    assign_schedule_start_times(none, Json{{"start_time", "10:00"}, {"end_time", "11:00"}});
}

TEST(PublicStartlistTitles, RunTogetherClassNumbersAndStartCounts)
{
    struct Case
    {
        Json competition;
        std::string fallback;
        std::string title;
    };
    // Digits run together before cm are split so that the last three are the height: 12130 becomes
    // 12 and 130. 3020 stays whole, since the rest would be 020, and so does 120, which has
    // nothing in front. The start count is added when it is a positive whole number, also as text
    // or 2.0, and the title does not already end in a bracketed count. A blank title gives way to
    // the fallback.
    const std::vector<Case> cases = {
        {{{"title", "3120 cm"}, {"starts", 14}}, "1", "3.) 120 cm(14)"},
        {{{"title", "5. 110 cm (14)"}, {"starts", 14}}, "1", "5. 110 cm (14)"},
        {{{"title", "Díjugratás ( 8 ) "}, {"starts", 9}}, "1", "Díjugratás ( 8 )"},
        {{{"title", "12130cm A"}, {"starts", 0}}, "1", "12.) 130cm A"},
        {{{"title", "12130CM"}, {"starts", "3"}}, "1", "12.) 130CM(3)"},
        {{{"title", "3020 cm"}, {"starts", 5}}, "1", "3020 cm(5)"},
        {{{"title", "120 cm"}}, "1", "120 cm"},
        {{{"title", "3120 cmx"}}, "1", "3120 cmx"},
        {{{"title", "  "}, {"starts", 2.0}}, "7", "7(2)"},
        {{{"title", "Kezdő"}, {"starts", "sok"}}, "1", "Kezdő"},
        {{{"title", "Kezdő"}, {"starts", 2.5}}, "1", "Kezdő"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(public_competition_title(c.competition, c.fallback), c.title) << c.competition.dump();
}

TEST(PublicStartlistClasses, MergeKeepsPlacesAndAppendsNewOnes)
{
    const auto make = [](const std::string& id, const std::string& title) {
        OfficialResultClass out;
        out.id = id;
        out.title = title;
        return out;
    };
    // Id 1 occurs twice in the first list: the later title wins but the first position is kept.
    // The class without an id is dropped, 2 is replaced in place by the second list, and 3 goes to
    // the end.
    const auto merged = merge_result_classes(
        {make("1", "old one"), make("", "no id"), make("2", "two"), make("1", "new one")},
        {make("2", "official two"), make("3", "official three")});
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& item : merged)
        got.emplace_back(item.id, item.title);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"1", "new one"}, {"2", "official two"}, {"3", "official three"}};
    EXPECT_EQ(got, expected);

    // The window keeps classes as JSON; the round trip keeps every field.
    OfficialResultClass full = make("4", "négy");
    full.day = "2026-05-02";
    full.entries.push_back({"L-1", "Kiss Anna", "H-1", "Szellő", "Győri LK", "Junior", "FINISHED", 4000.0});
    const Json once = result_class_json(full);
    EXPECT_EQ(result_class_json(result_class_from_json(once)), once);
    // The flag was never set on this class, so true is its default; the next check makes sure a
    // stored false survives reading.
    EXPECT_EQ(once["authoritative"], true);
    EXPECT_EQ(result_class_from_json(Json{{"authoritative", false}}).authoritative, false);
}

} // namespace
} // namespace vyx::payments
