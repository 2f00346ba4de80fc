/*
 * Checks the order of results and the shared places under a range of modes. Each case pairs a mode
 * with a function that builds a small field; the test sorts it by result_sort_key, compares the
 * names, then compares result_rank_key between neighbours to find ties. The two keys are not
 * interchangeable: riders can be listed one after the other by time and still share a place. The
 * tests at the end compare keys directly, covering absent times, key lengths, tags and penalty
 * seconds.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rules/rule_engine.h"

namespace vyx::rules
{
namespace
{

using models::Rider;
using models::RiderList;
using models::RiderPtr;

// A start of the test field: the rider's name is its letter.
class Start
{
public:
    // The order is the start number. It need not match the position in the field, and several
    // fields use that to tell start order from given order.
    Start(const char* name, int order) : m_rider(std::make_shared<Rider>())
    {
        m_rider->rider_name = name;
        m_rider->order = order;
    }

    // The setters return the builder itself so that calls can be chained, and a later call
    // overwrites the fields an earlier one set.
    Start& status(std::string_view status)
    {
        m_rider->status = std::string(status);
        return *this;
    }
    // A finished first round.
    Start& round(double total, std::optional<double> time, std::string_view status = models::STATUS_FINISHED)
    {
        m_rider->total_faults = total;
        m_rider->time = time;
        // The parameter hides the method of the same name, so the call has to go through this.
        return this->status(status);
    }
    // The defaults suit a jump-off that was not completed: only the status is given, with 0 faults
    // and no time.
    Start& jump_off(std::string_view status, double total = 0, std::optional<double> time = std::nullopt)
    {
        m_rider->jump_off_status = std::string(status);
        m_rider->jump_off_total_faults = total;
        m_rider->jump_off_time = time;
        return *this;
    }
    // Score and total get the same value, so these fields do not test a deduction.
    Start& style(std::optional<double> total)
    {
        m_rider->style_score = total;
        m_rider->style_total_score = total;
        return *this;
    }
    // Set by hand and not derived from the time, which lets a field give two riders equal adjusted
    // times from different ridden times.
    Start& adjusted(std::optional<double> time)
    {
        m_rider->adjusted_time = time;
        return *this;
    }
    Start& progressive(std::optional<double> score)
    {
        m_rider->progressive_score = score;
        return *this;
    }
    // Leaving out the delta leaves it empty, so the engine has to find the distance from the time
    // and the ideal time.
    Start& ideal(double ideal_time, std::optional<double> delta = std::nullopt)
    {
        m_rider->ideal_time = ideal_time;
        m_rider->ideal_time_delta = delta;
        return *this;
    }

    // Lets a finished chain stand directly in a RiderList. The returned pointer shares ownership,
    // so the rider outlives the temporary builder.
    operator RiderPtr() const { return m_rider; }

private:
    RiderPtr m_rider;
};

struct OrderingCase
{
    const char* name;
    std::string_view mode;
    // A function and not a ready list, so each test builds its own riders when it runs.
    std::function<RiderList()> field;
    // Names in result order.
    const char* order;
    // Neighbours in result order, both with a result, whose tie keys are equal: "A=B C=D".
    const char* ties;
};

// GoogleTest finds this overload by the argument's namespace. Without it, a failure would print
// the struct as raw bytes.
void PrintTo(const OrderingCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string names(const RiderList& riders)
{
    std::string out;
    for (const RiderPtr& rider : riders) {
        out += (out.empty() ? "" : " ") + rider->rider_name;
    }
    return out;
}

// Sorts a copy of the pointers, so the field keeps its given order. The sort has to be stable
// because some expected orders rely on equal keys keeping that order, such as D before H in
// faults_time.
RiderList sorted(const RiderList& riders, const RuleEngine& engine)
{
    RiderList out = riders;
    std::stable_sort(out.begin(), out.end(), [&engine](const RiderPtr& a, const RiderPtr& b) {
        return engine.result_sort_key(*a) < engine.result_sort_key(*b);
    });
    return out;
}

// Riders out of competition (VK) count as having a result, so they can take part in ties;
// eliminated, retired or unstarted ones cannot.
bool has_result(const Rider& rider)
{
    return rider.status == models::STATUS_FINISHED || rider.status == models::STATUS_VK;
}

// Expects a sorted list, because it compares only neighbours. Consecutive ties grow into one run:
// four equal riders become "A=C=E=F", not three pairs.
std::string ties(const RiderList& riders, const RuleEngine& engine)
{
    std::string out;
    std::string run;
    for (std::size_t i = 0; i < riders.size(); ++i) {
        // The index test must come first, since the first rider has no neighbour before it.
        const bool tied = i > 0 && has_result(*riders[i]) && has_result(*riders[i - 1]) &&
                          engine.result_rank_key(*riders[i]) == engine.result_rank_key(*riders[i - 1]);
        if (tied) {
            // The first tie of a run writes both names; later ones add only the new name.
            run += (run.empty() ? riders[i - 1]->rider_name : "") + "=" + riders[i]->rider_name;
            continue;
        }
        if (!run.empty()) {
            out += (out.empty() ? "" : " ") + run;
            run.clear();
        }
    }
    // A run that reaches the last rider has no following rider to close it, so it is written here.
    if (!run.empty()) {
        out += (out.empty() ? "" : " ") + run;
    }
    return out;
}

class ResultOrdering : public testing::TestWithParam<OrderingCase>
{};

TEST_P(ResultOrdering, OrdersTheFieldAndFindsSharedPlaces)
{
    const OrderingCase& c = GetParam();
    // Only the mode is set, so the other profile fields keep their defaults in every case.
    models::RuleProfile profile;
    profile.mode = std::string(c.mode);
    const RuleEngine engine(std::string("test"), profile);
    const RiderList field = c.field();
    const RiderList result = sorted(field, engine);
    EXPECT_EQ(names(result), c.order);
    EXPECT_EQ(ties(result, engine), c.ties);
    // The jump-off flag changes neither key.
    for (const RiderPtr& rider : field) {
        EXPECT_EQ(engine.result_sort_key(*rider, true), engine.result_sort_key(*rider, false))
            << rider->rider_name;
        EXPECT_EQ(engine.result_rank_key(*rider, true), engine.result_rank_key(*rider, false))
            << rider->rider_name;
    }
}

using namespace models;

// D and H have the same faults and time and share a place. F is clear without a time and comes
// after every timed clear round, but before A with 4 faults. E has a finisher's figures, yet its
// elimination puts it behind all finished riders. G is out of competition but is sorted among
// them.
RiderList faults_time_field()
{
    return {
        Start("A", 1).round(4, 70.0),
        Start("B", 2).round(0, 75.0),
        Start("C", 3).status(STATUS_RUNNING),
        Start("D", 4).round(0, 72.0),
        Start("E", 5).round(4, 80.0, STATUS_EL),
        Start("F", 6).round(0, std::nullopt),
        Start("G", 7).round(0, 71.0, STATUS_VK),
        Start("H", 8).round(0, 72.0),
        Start("I", 9).status(STATUS_NOT_STARTED),
        Start("J", 10).status(STATUS_DNS),
        Start("K", 11).status(STATUS_RET),
        Start("L", 12).status(STATUS_WD),
    };
}

// The four clear rounds tie in spite of times of 70, 75, 68 and none. With 4 faults the time does
// count: B with 65 comes before G without one.
RiderList clears_before_jump_off()
{
    return {
        Start("A", 1).round(0, 70.0),         Start("B", 2).round(4, 65.0),
        Start("C", 3).round(0, 75.0),         Start("D", 4).status(STATUS_EL),
        Start("E", 5).round(0, 68.0),         Start("F", 6).round(0, std::nullopt, STATUS_VK),
        Start("G", 7).round(4, std::nullopt), Start("H", 8).status(STATUS_RUNNING),
    };
}

RiderList clears_after_jump_off()
{
    return {
        Start("A", 1).round(0, 70.0).jump_off(STATUS_FINISHED, 4, 40.0),
        Start("B", 2).round(4, 65.0),
        Start("C", 3).round(0, 75.0).jump_off(STATUS_FINISHED, 0, 45.0),
        Start("D", 4).status(STATUS_EL),
        Start("E", 5).round(0, 68.0).jump_off(STATUS_EL),
        Start("F", 6).round(0, 71.0).jump_off(STATUS_FINISHED, 0, std::nullopt),
        Start("G", 7).round(0, 74.0, STATUS_VK).jump_off(STATUS_FINISHED, 0, 44.0),
        Start("I", 9).round(0, 71.0).jump_off(STATUS_FINISHED, 0, 45.0),
    };
}

// B, D and E tie with times of 80, none and 70, so time plays no part. Faults still do: F with 1
// comes before A with 4, although A has the lower start number.
RiderList time_allowed_only_field()
{
    // Given out of start order: only the start order breaks equal faults.
    return {
        Start("E", 5).round(0, 70.0, STATUS_VK),
        Start("D", 4).round(0, std::nullopt),
        Start("C", 3).status(STATUS_EL),
        Start("B", 2).round(0, 80.0),
        Start("A", 1).round(4, 60.0),
        Start("F", 6).round(1, 55.0),
    };
}

// A and B are each 2 seconds from 74, so they tie. B is given first, so A's lead cannot come from
// the stable sort. D matches the ideal time exactly but has 4 faults and follows every clear
// round.
RiderList ideal_time_field()
{
    return {
        Start("B", 2).round(0, 76.0).ideal(74.0),
        Start("A", 1).round(0, 72.0).ideal(74.0),
        Start("C", 3).round(0, 74.5).ideal(74.0, 0.5),
        Start("D", 4).round(4, 74.0).ideal(74.0, 0.0),
        Start("E", 5).round(0, 74.0, STATUS_EL).ideal(74.0, 0.0),
        // Without a time the distance is taken from 0.
        Start("F", 6).round(0, std::nullopt).ideal(74.0),
        Start("G", 7).round(0, 73.0, STATUS_VK).ideal(74.0, 1.0),
        // Without an ideal time there is no distance at all.
        Start("H", 8).round(0, std::nullopt),
    };
}

// The style total decides before faults: B leads with 8.0 in spite of 4 faults. E, A and F tie on
// 7.5 although E was faster; time affects the listing but not the place. C has no score and
// follows the scored riders.
RiderList style_field()
{
    return {
        Start("A", 1).round(0, 70.0).style(7.5),
        Start("B", 2).round(4, 75.0).style(8.0),
        Start("C", 3).round(0, 60.0).style(std::nullopt),
        Start("D", 4).round(0, 65.0, STATUS_EL).style(9.0),
        Start("E", 5).round(0, 68.0, STATUS_VK).style(7.5),
        Start("F", 6).round(0, 70.0).style(7.5),
        Start("G", 7).status(STATUS_NOT_STARTED),
    };
}

// Any finished jump-off comes before a rider without one, so B with 4 jump-off faults precedes C
// with the best style of the non-eliminated riders. A and F tie on the jump-off alone, in spite of
// 8.0 and 8.5 for style. H was eliminated there and has no style total, so it follows D.
RiderList style_jump_off_field()
{
    return {
        Start("A", 1).round(0, 70.0).style(8.0).jump_off(STATUS_FINISHED, 0, 40.0),
        Start("B", 2).round(0, 71.0).style(7.0).jump_off(STATUS_FINISHED, 4, 38.0),
        Start("C", 3).round(0, 72.0).style(9.0),
        Start("D", 4).round(4, 69.0).style(6.5),
        Start("E", 5).round(0, 65.0, STATUS_EL).style(9.5),
        Start("F", 6).round(0, 73.0).style(8.5).jump_off(STATUS_FINISHED, 0, 40.0),
        Start("G", 7).round(0, 74.0, STATUS_VK).style(7.2),
        Start("H", 8).round(0, 74.0).style(std::nullopt).jump_off(STATUS_EL),
    };
}

// B rode 56.2 and F 60.2, but both have an adjusted time of 60.2 and share a place, so the
// adjusted time is what counts.
RiderList table_c_field()
{
    // The start order never decides: F starts before B but is given after it.
    return {
        Start("A", 1).round(0, 65.5).adjusted(65.5),
        Start("B", 5).round(0, 56.2).adjusted(60.2),
        Start("C", 3).round(0, std::nullopt, STATUS_EL),
        Start("D", 4).round(0, std::nullopt),
        Start("E", 6).round(0, 57.0, STATUS_VK).adjusted(61.0),
        Start("F", 2).round(0, 60.2).adjusted(60.2),
    };
}

// The higher score wins and time separates equal scores: C, A and F all have 30, but C was faster
// and does not tie. A precedes F by start number although F is given first. D has no score and
// still comes before G with -4, so an absent score does not mean last.
RiderList progressive_field()
{
    return {
        Start("F", 4).round(0, 70.0, STATUS_VK).progressive(30.0),
        Start("A", 3).round(0, 70.0).progressive(30.0),
        Start("B", 1).round(0, 80.0).progressive(36.0),
        Start("C", 2).round(0, 65.0).progressive(30.0),
        Start("D", 5).round(0, 50.0).progressive(std::nullopt),
        Start("E", 6).round(0, 60.0, STATUS_EL).progressive(40.0),
        Start("G", 7).round(0, 60.0).progressive(-4.0),
        Start("H", 8).round(0, std::nullopt).progressive(0.0),
    };
}

// A and E tie on the second phase, 0 faults in 30 seconds, although their first phases took 60 and
// 62. G has 4 faults in the first phase and no time in the second, and comes after B, whose 4
// faults were in the second. C did not ride the second phase and follows.
RiderList two_phase_field()
{
    return {
        Start("A", 1).round(0, 60.0).jump_off(STATUS_FINISHED, 0, 30.0),
        Start("B", 2).round(0, 58.0).jump_off(STATUS_FINISHED, 4, 25.0),
        Start("C", 3).round(8, 55.0),
        Start("D", 4).round(0, 59.0, STATUS_EL),
        Start("E", 5).round(0, 62.0).jump_off(STATUS_FINISHED, 0, 30.0),
        Start("F", 6).round(0, 61.0, STATUS_VK).jump_off(STATUS_FINISHED, 0, 28.0),
        Start("G", 7).round(4, 64.0).jump_off(STATUS_FINISHED, 0, std::nullopt),
    };
}

// Faults of both rounds are added: A has 0 + 4 and B has 4 + 0, so the second-round time decides,
// 50 against 52. A and H tie although their first rounds took 60 and 59. F's lower-case "vk" must
// be recognised as a finished second round, or F would not lead.
RiderList two_round_field()
{
    return {
        Start("A", 1).round(0, 60.0).jump_off(STATUS_FINISHED, 4, 50.0),
        Start("B", 2).round(4, 58.0).jump_off(STATUS_FINISHED, 0, 52.0),
        Start("C", 3).round(0, 55.0).jump_off(STATUS_EL),
        Start("D", 4).round(0, 57.0),
        Start("E", 5).status(STATUS_EL),
        Start("F", 6).round(0, 61.0, STATUS_VK).jump_off("vk", 0, 55.0),
        Start("G", 7).round(8, 50.0).jump_off(STATUS_RET),
        Start("H", 8).round(0, 59.0).jump_off(STATUS_FINISHED, 4, 50.0),
        Start("I", 9).round(0, 54.0).jump_off(STATUS_RUNNING),
    };
}

// B and C have equal faults and time. B is given first but C has the lower start number, so C is
// listed first and the two share the place.
RiderList winning_round_field()
{
    return {
        Start("A", 1).round(4, 60.0),
        Start("B", 3).round(0, 70.0),
        Start("C", 2).round(0, 70.0),
        Start("D", 4).round(0, 50.0, STATUS_EL),
        Start("E", 5).round(0, 65.0, STATUS_VK),
        Start("F", 6).round(0, std::nullopt),
        Start("G", 7).status(STATUS_NOT_STARTED),
    };
}

// The two-phase modes share one field and one expected result, so they must order alike. The
// lambda turns each case name into the test name, so the names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    RuleEngine, ResultOrdering,
    testing::Values(
        // Equal faults and time keep the given order and share a place; no time follows every time.
        OrderingCase{"faults_time", MODE_FAULTS_TIME, faults_time_field, "G D H B F A J K L E C I", "D=H"},
        // A mode not known here orders like faults_time.
        OrderingCase{"other_mode", "some_new_mode", faults_time_field, "G D H B F A J K L E C I", "D=H"},
        // Every clear round shares place 1 in start order until the jump-off is ridden.
        OrderingCase{"faults_time_jump_off_before", MODE_FAULTS_TIME_JUMP_OFF, clears_before_jump_off,
                     "A C E F B G D H", "A=C=E=F"},
        OrderingCase{"faults_time_jump_off_after", MODE_FAULTS_TIME_JUMP_OFF, clears_after_jump_off,
                     "G C I F A E B D", "C=I"},
        OrderingCase{"time_allowed_only", MODE_TIME_ALLOWED_ONLY, time_allowed_only_field, "B D E F A C",
                     "B=D=E"},
        // 2 s under and 2 s over the ideal time share a place, the faster listed first.
        OrderingCase{"ideal_time", MODE_IDEAL_TIME, ideal_time_field, "C G A B F H D E", "A=B"},
        OrderingCase{"style_competition", MODE_STYLE_COMPETITION, style_field, "B E A F C D G", "E=A=F"},
        OrderingCase{"style_jump_off", MODE_STYLE_JUMP_OFF, style_jump_off_field, "A F B C G D H E", "A=F"},
        OrderingCase{"table_c", MODE_TABLE_C, table_c_field, "B F E A D C", "B=F"},
        OrderingCase{"progressive_score", MODE_PROGRESSIVE_SCORE, progressive_field, "B C A F D H G E",
                     "A=F"},
        OrderingCase{"two_phase", MODE_TWO_PHASE, two_phase_field, "F A E B G C D", "A=E"},
        OrderingCase{"two_phase_continuous", MODE_TWO_PHASE_CONTINUOUS, two_phase_field, "F A E B G C D",
                     "A=E"},
        // Finished second rounds, then eliminated or retired there, then not ridden.
        OrderingCase{"two_round", MODE_TWO_ROUND, two_round_field, "F A H B C G I D E", "A=H"},
        OrderingCase{"winning_round", MODE_WINNING_ROUND, winning_round_field, "E C B F A D G", "C=B"}),
    [](const testing::TestParamInfo<OrderingCase>& info) { return std::string(info.param.name); });

// An absent time is represented by HUGE_VAL, not by some large ordinary number, which a long
// enough time could pass. The second half checks the same through the engine with a time of
// 1.0e12.
TEST(ResultKeys, AbsentTimeSortsAfterEveryRealTime)
{
    ResultSortKey timed{0, 0, 1.0e9};
    ResultSortKey untimed{0, 0, HUGE_VAL};
    EXPECT_LT(timed, untimed);
    Rider slow;
    slow.status = std::string(STATUS_FINISHED);
    slow.time = 1.0e12;
    // A copy by value, so clearing its time leaves slow untouched and the time is the only
    // difference.
    Rider absent = slow;
    absent.time.reset();
    const RuleEngine engine;
    EXPECT_LT(engine.result_sort_key(slow), engine.result_sort_key(absent));
}

TEST(ResultKeys, ShorterKeyEqualSoFarComesFirst)
{
    // Keys compare element by element from the front, and length matters only when one is the
    // start of the other. The extra parentheses are needed because the preprocessor would
    // otherwise split the macro argument at the commas inside the braces.
    EXPECT_LT((ResultSortKey{0, 1}), (ResultSortKey{0, 1, 0}));
    EXPECT_EQ((ResultSortKey{0, 1, 2}), (ResultSortKey{0, 1, 2}));
    EXPECT_GT((ResultSortKey{1}), (ResultSortKey{0, 9, 9}));
}

// Places are shared only on exact equality: 70.0 and 70.01 differ, an absent value does not equal
// 0.0, and a missing element is not the same as an absent one. The tag keeps figures from the base
// round and the jump-off apart even when the numbers match.
TEST(ResultKeys, TieKeysCompareExactlyAndAbsentOnlyEqualsAbsent)
{
    EXPECT_EQ((ResultRankKey{{}, {4.0, std::nullopt}}), (ResultRankKey{{}, {4.0, std::nullopt}}));
    EXPECT_NE((ResultRankKey{{}, {4.0, std::nullopt}}), (ResultRankKey{{}, {4.0, 0.0}}));
    EXPECT_NE((ResultRankKey{{}, {4.0, 70.0}}), (ResultRankKey{{}, {4.0, 70.01}}));
    EXPECT_NE((ResultRankKey{RANK_TAG_BASE, {0.0, 70.0}}), (ResultRankKey{RANK_TAG_JUMP_OFF, {0.0, 70.0}}));
    EXPECT_NE((ResultRankKey{{}, {4.0}}), (ResultRankKey{{}, {4.0, std::nullopt}}));
}

// 72.34 plus 6 penalty seconds has to tie with a typed 78.34. Rank keys compare exactly and a sum
// of doubles can miss the typed value by a tiny amount, so finish_round must store times that come
// out identical.
TEST(ResultKeys, OfficialTimesWithMarkerPenaltiesTieWithTypedTimes)
{
    const RuleEngine engine;
    Rider typed;
    engine.finish_round(typed, 78.34, 80.0, std::nullopt, std::nullopt);
    Rider with_markers;
    // Set before finish_round, which has to include it in the time that the key is built from.
    with_markers.protocol_time_penalty_seconds = 6;
    engine.finish_round(with_markers, 72.34, 80.0, std::nullopt, std::nullopt);
    EXPECT_EQ(engine.result_rank_key(typed), engine.result_rank_key(with_markers));
}

} // namespace
} // namespace vyx::rules
