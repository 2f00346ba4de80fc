/*
 * Exports riders' results into a start list workbook and checks the ranks set on the riders and
 * the cells of the "Eredmény" sheet. One test ranks by a rule engine and reads the results back
 * into fresh riders, another passes no engine and ranks by faults and time. The last one calls
 * EngineResultRules directly, without a workbook.
 */
#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "excel/engine_result_rules.h"
#include "excel/result_workbook.h"
#include "excel/startlist_reader.h"
#include "excel/xlsx_reader.h"
#include "../support/excel_fixtures.h"
#include "rules/rule_profiles.h"

namespace vyx::excel
{
namespace
{

// The judging text must match a rule profile; the engine is built from the code and profile found
// for it.
rules::RuleEngine engine_for(const std::string& judging)
{
    const auto match = rules::find_rule_profile(judging);
    EXPECT_TRUE(match && match->profile) << judging;
    return rules::RuleEngine(match->code, match->profile);
}

// Number and names all derive from the order, so two calls with the same order describe the same
// rider. The round trip relies on this to match its copies to the exported rows.
models::RiderPtr started(int order, const std::string& category, const std::string& status, double faults,
                         std::optional<double> time)
{
    auto result = test::rider(order, std::to_string(100 + order), "Lovas " + std::to_string(order),
                              std::to_string(order), category, status);
    result->total_faults = faults;
    result->jumping_faults = faults;
    result->time = time;
    return result;
}

// GoogleTest makes a new fixture object for each test, so every test has its own directory and the
// fixed file name cannot clash.
class EngineResults : public testing::Test
{
protected:
    std::filesystem::path source()
    {
        const auto file = dir / "startlist.xlsx";
        test::write_startlist_fixture(file, {});
        return file;
    }
    vyx::test::TempDir dir;
};

TEST_F(EngineResults, TableCWithTheRuleEngineRoundTrips)
{
    const rules::RuleEngine engine = engine_for("239 C szabály");
    ASSERT_EQ(engine.mode(), "table_c");
    // 70 s and 4 penalty seconds make 74, which loses to the clean 72: ranking by the raw time
    // would turn the two ranks round.
    auto fast = started(1, "", "FINISHED", 4, 70.0);
    fast->adjusted_time = 74.0;
    fast->table_c_penalty_seconds = 4;
    auto faster = started(2, "", "FINISHED", 0, 72.0);
    faster->adjusted_time = 72.0;
    auto withdrawn = started(3, "", "WD", 0, std::nullopt);
    const models::RiderList riders = {fast, faster, withdrawn,
                                      started(4, "", "NOT_STARTED", 0, std::nullopt)};
    const auto file = source();
    // Source and target are the same file, so the start list is updated in place. The ranks are
    // set on the riders themselves, through the shared pointers.
    export_results(file, file, riders, &engine);
    EXPECT_EQ(fast->rank, 2);
    EXPECT_EQ(faster->rank, 1);
    EXPECT_FALSE(withdrawn->rank);

    const XlsxWorkbook workbook(file);
    // The rider with order n stands in row 12 + n, below the headings in row 12; row 16 thus
    // belongs to the rider who has not started, and its C cell stays empty.
    const XlsxSheet& sheet = *workbook.sheet("Eredmény");
    EXPECT_EQ(sheet.value("J11").to_text(), "Table C");
    EXPECT_EQ(sheet.value("M12").to_text(), "Össz idő");
    EXPECT_EQ(sheet.value("M13").to_text(), "74");
    EXPECT_EQ(sheet.value("J15").to_text(), "Visszalépett");
    EXPECT_TRUE(sheet.value("K15").is_empty());
    EXPECT_TRUE(sheet.value("C16").is_empty());

    // The copies start without any result, so whatever they hold after the read came from the
    // workbook.
    const models::RiderList copies = {started(1, "", "NOT_STARTED", 0, std::nullopt),
                                      started(2, "", "NOT_STARTED", 0, std::nullopt),
                                      started(3, "", "NOT_STARTED", 0, std::nullopt)};
    // The withdrawn rider counts as a result too, which makes three.
    EXPECT_EQ(read_existing_results(file, copies, &engine), 3);
    EXPECT_EQ(copies[0]->adjusted_time, 74.0);
    EXPECT_DOUBLE_EQ(copies[0]->table_c_penalty_seconds, 4.0);
    EXPECT_EQ(copies[1]->rank, 1);
    EXPECT_EQ(copies[2]->status, "WD");
}

TEST_F(EngineResults, WithoutAnEngineRanksByFaultsAndTimePerCategory)
{
    // In "Nyitott" 0 faults in 65 s beat 4 faults in 60 s. "Amatőr" is ranked apart, so its 70 s
    // is also a first place. The "VK" rider gets no rank, but the time of 50 is still written.
    const models::RiderList riders = {
        started(1, "Nyitott", "FINISHED", 4, 60.0), started(2, "Nyitott", "FINISHED", 0, 65.0),
        started(3, "Amatőr", "FINISHED", 0, 70.0), started(4, "VK", "VK", 0, 50.0)};
    const auto file = source();
    export_results(file, file, riders, nullptr);
    EXPECT_EQ(riders[0]->rank, 2);
    EXPECT_EQ(riders[1]->rank, 1);
    EXPECT_EQ(riders[2]->rank, 1);
    EXPECT_FALSE(riders[3]->rank);
    const XlsxWorkbook workbook(file);
    EXPECT_EQ(workbook.sheet("Eredmény")->value("I16").to_text(), "");
    EXPECT_EQ(workbook.sheet("Eredmény")->value("K16").to_text(), "50");
}

TEST(EngineResultRulesExams, DelegateToTheCompetitionCore)
{
    // Exam results may come as a boolean, a text or null, and null gives an empty result, not a
    // failed one.
    const EngineResultRules rules;
    EXPECT_EQ(rules.mode(), "faults_time");
    EXPECT_EQ(rules.normalize_exam_result(true), "passed");
    EXPECT_EQ(rules.normalize_exam_result("Nem felelt meg"), "failed");
    EXPECT_EQ(rules.normalize_exam_result(nullptr), "");
    EXPECT_EQ(rules.exam_result_label("passed"), "Megfelelt");
    models::Rider rev;
    rev.category = "REV gyakorlati vizsga";
    EXPECT_TRUE(rules.is_rev_practical_exam(rev));
}

} // namespace
} // namespace vyx::excel
