/*
 * Tests how riders get their keys, how a download, a saved roster or published rows change a
 * running list, and how stored field values are read. Keys tie these together: official rows are
 * numbered by assign_online_roster_keys, a rider and its stored record yield the same key text,
 * and rows are matched by it. Several checks compare raw pointers, because a merge must keep the
 * running rider objects and not swap in equal copies. The last tests cover the rule for what
 * counts as empty, on which the protection of vanished rows and the filling of gaps depend.
 */
#include <gtest/gtest.h>

#include "competition/protocol_fields.h"
#include "competition/protocol_roster.h"
#include "competition/rider_keys.h"

namespace vyx::competition
{
namespace
{

using models::make_rider;
using models::RiderList;
using models::RiderPtr;

// Riders are built with order 1, so the running numbers checked later come from the code under
// test.
RiderPtr official(const std::string& licence, const std::string& horse_no, const std::string& name = "Rider",
                  const std::string& category = "Open")
{
    return make_rider(1, licence, name, horse_no, "Horse " + horse_no, "Club", category);
}

// The list is copied but its pointers still refer to the caller's riders, so the keys are set on
// those too.
RiderList keyed(RiderList riders)
{
    assign_online_roster_keys(riders);
    return riders;
}

std::vector<std::string> licences(const RiderList& riders)
{
    std::vector<std::string> result;
    for (const auto& rider : riders) {
        result.push_back(rider->license_no);
    }
    return result;
}

std::vector<int> orders(const RiderList& riders)
{
    std::vector<int> result;
    for (const auto& rider : riders) {
        result.push_back(rider->order);
    }
    return result;
}

TEST(RiderKeys, KeysOfRidersAndRecords)
{
    // The last part of the key counts equal rows: the second occurrence gets 2 and is thereby
    // marked as a second start.
    RiderList twice = keyed({official("12345", "H-77"), official("12345", "H-77")});
    EXPECT_EQ(twice[0]->online_roster_key, "12345|h-77|1");
    EXPECT_EQ(twice[1]->online_roster_key, "12345|h-77|2");
    EXPECT_FALSE(twice[0]->second_start);
    EXPECT_TRUE(twice[1]->second_start);
    EXPECT_EQ(rider_key(*twice[1]), "online:12345|h-77|2");

    auto manual = make_rider(1, " 12345 ", "Kiss Anna", "H-77", "Csillag", "Club", "  Junior \t  B ");
    // The licence is trimmed and the category is folded and its blanks collapsed, yet the horse
    // number keeps its case here, unlike in the online key with "h-77".
    EXPECT_EQ(rider_key(*manual), "12345|H-77|junior b|normal");
    manual->second_start = true;
    EXPECT_EQ(rider_key(*manual), "12345|H-77|junior b|second");
    // The legacy keys are the same text with the last parts left off: first the start, then the
    // category as well.
    EXPECT_EQ(legacy_rider_key(*manual), "12345|H-77|junior b");
    EXPECT_EQ(legacy_two_part_key(*manual), "12345|H-77");

    // Full case folding: "ß" folds to "ss", in categories and in name-based base keys alike.
    auto sharp = make_rider(1, "", "Groß  Anna", "", "Weiße Rose", "", "STRASSE");
    auto sharp_lower = make_rider(1, "", "GROSS ANNA", "", "weisse rose", "", "Straße");
    EXPECT_EQ(source_roster_base_key(*sharp), "gross anna|weisse rose");
    EXPECT_EQ(source_roster_base_key(*sharp), source_roster_base_key(*sharp_lower));
    EXPECT_EQ(rider_key(*sharp), rider_key(*sharp_lower));
    // Without licence and horse number the first two parts are empty and the names are not used,
    // so this key rests on category and start alone.
    EXPECT_EQ(rider_key(*sharp), "||strasse|normal");

    // A roster record keys like the rider built from it, numbers written as numbers included.
    const OrderedJson record = {
        {"license_no", 12345}, {"horse_no", "H-77"}, {"category", "Junior B"}, {"second_start", true}};
    EXPECT_EQ(roster_key(record), "12345|H-77|junior b|second");
    EXPECT_EQ(roster_key(record), rider_key(*rider_from_roster(record)));
    // An online key in the record is trimmed and takes the place of the other parts.
    EXPECT_EQ(roster_key(OrderedJson{{"online_roster_key", " 1|h|2 "}}), "online:1|h|2");
}

TEST(RiderKeys, BaseKeyFallsBackToNames)
{
    // Each half of the key falls back by itself: the first from licence to rider name, the second
    // from horse number to horse name. Rider 777 has a licence but no horse number and so mixes
    // both.
    RiderList riders = keyed({make_rider(1, "", "Nagy  Béla", "", "Villám", "", ""),
                              make_rider(2, "777", "X", "", "ÁRNYÉK", "", "")});
    EXPECT_EQ(riders[0]->online_roster_key, "nagy béla|villám|1");
    EXPECT_EQ(riders[1]->online_roster_key, "777|árnyék|1");
}

TEST(RiderKeys, DeletedKeysFromSetup)
{
    // Keys are trimmed and empty ones dropped, so a blank entry can never match a row.
    EXPECT_EQ(
        manual_deleted_roster_keys(nlohmann::json{{"manual_deleted_roster_keys", {" a|b|1 ", "", "c|d|1"}}}),
        (std::set<std::string>{"a|b|1", "c|d|1"}));
    // A bare string where a list belongs, or a setup that is not an object, means no deletions and
    // raises no error.
    EXPECT_TRUE(manual_deleted_roster_keys(nlohmann::json{{"manual_deleted_roster_keys", "a|b|1"}}).empty());
    EXPECT_TRUE(manual_deleted_roster_keys(nlohmann::json::array()).empty());
}

class RosterMerge : public testing::Test
{
protected:
    // The running list: three official rows as the last download gave them.
    void SetUp() override { running = keyed({official("1", "A"), official("2", "B"), official("3", "C")}); }

    // These riders have no online keys, so the merge must derive them before it can match rows.
    static RiderList download(std::initializer_list<std::pair<const char*, const char*>> rows)
    {
        RiderList list;
        for (const auto& [licence, horse] : rows) {
            list.push_back(official(licence, horse));
        }
        return list;
    }

    RiderList running;
};

TEST_F(RosterMerge, UpdatedStartListFieldKeepsTheRunningRiderAndItsResults)
{
    const RiderPtr second = running[1];
    second->time = 61.2;
    second->status = "FINISHED";
    RiderList fresh = download({{"1", "A"}, {"2", "B"}, {"3", "C"}});
    fresh[1]->planned_start_time = "10:35:00";
    fresh[1]->time = 99.0; // results of the official list never replace local ones

    const MergeSummary summary = merge_online_protocol_roster(running, fresh);
    EXPECT_TRUE(summary.changed);
    // One rider counts as updated for its new start time; the differing result is not applied.
    EXPECT_EQ(summary.updated, 1);
    EXPECT_EQ(summary.added, 0);
    EXPECT_EQ(summary.removed, 0);
    ASSERT_EQ(running.size(), 3u);
    // It must be the same object: whoever holds this pointer across a merge still sees the live
    // row.
    EXPECT_EQ(running[1].get(), second.get());
    EXPECT_EQ(second->planned_start_time, "10:35:00");
    EXPECT_EQ(second->time, 61.2);
    EXPECT_EQ(second->status, "FINISHED");
}

TEST_F(RosterMerge, VanishedRowsWithWorkOrProtectedStayOthersGo)
{
    running.push_back(official("4", "D"));
    assign_online_roster_keys(running);
    running[0]->rank = 1;                // only a rank
    const RiderPtr current = running[2]; // the row the operator is on
    const RiderPtr untouched = running[3];

    // Just row 2 is in the download. Row 1 stays for its rank, row 3 because it is passed as the
    // current row, and row 4 has neither and goes.
    const MergeSummary summary = merge_online_protocol_roster(running, download({{"2", "B"}}), {}, current);
    EXPECT_EQ(licences(running), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(orders(running), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(running[0]->online_roster_removed);
    EXPECT_TRUE(running[2]->online_roster_removed);
    EXPECT_FALSE(running[1]->online_roster_removed);
    EXPECT_EQ(summary.protected_rows, 2);
    EXPECT_EQ(summary.removed, 1);
    EXPECT_TRUE(summary.changed);
    EXPECT_EQ(std::count(running.begin(), running.end(), untouched), 0);

    // The same download again: nothing changes, the protected rows are counted again.
    const MergeSummary again = merge_online_protocol_roster(running, download({{"2", "B"}}), {}, current);
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(again.added + again.removed + again.updated, 0);
    EXPECT_EQ(again.protected_rows, 2);

    // A protected orphan that comes back is an official row again.
    merge_online_protocol_roster(running, download({{"1", "A"}, {"2", "B"}}), {}, current);
    EXPECT_FALSE(running[0]->online_roster_removed);
}

TEST_F(RosterMerge, DeletedKeysStayOutEvenWithResults)
{
    // Results would normally protect a vanished row; here they show that a deletion by the
    // operator outranks them.
    running[1]->time = 70.0;
    running[1]->status = "FINISHED";
    // The blanks around the key are part of the check: deleted keys are trimmed before they are
    // compared.
    const std::set<std::string> deleted = {" 2|b|1 "};

    const MergeSummary summary =
        merge_online_protocol_roster(running, download({{"1", "A"}, {"2", "B"}, {"3", "C"}}), deleted);
    EXPECT_EQ(licences(running), (std::vector<std::string>{"1", "3"}));
    // The running row counts as removed, and the row of the same key in the download is not added
    // back.
    EXPECT_EQ(summary.removed, 1);
    EXPECT_EQ(summary.added, 0);
    EXPECT_EQ(summary.protected_rows, 0);
}

TEST_F(RosterMerge, ManualRowsKeepTheirPositions)
{
    auto manual = make_rider(0, "M", "Hand", "HM", "Horse", "", "Open");
    manual->manual_roster_added = true;
    running.insert(running.begin() + 2, manual); // position 3
    auto added = official("9", "Z");

    const MergeSummary summary =
        merge_online_protocol_roster(running, download({{"1", "A"}, {"2", "B"}, {"3", "C"}, {"9", "Z"}}));
    // Official rows follow the download, and the manual row is put back at position 3, which
    // pushes licence 3 to position 4.
    EXPECT_EQ(licences(running), (std::vector<std::string>{"1", "2", "M", "3", "9"}));
    EXPECT_EQ(running[2].get(), manual.get());
    EXPECT_EQ(summary.added, 1);
    EXPECT_EQ(running[2]->order, 3);

    // The merged list is shorter than the old position: the manual row goes to the end.
    merge_online_protocol_roster(running, download({{"1", "A"}}));
    EXPECT_EQ(licences(running), (std::vector<std::string>{"1", "M"}));
}

TEST_F(RosterMerge, IncomingRowsAreTakenAsTheyAre)
{
    RiderList empty;
    RiderList fresh = download({{"1", "A"}, {"1", "A"}});
    const MergeSummary summary = merge_online_protocol_roster(empty, fresh);
    EXPECT_EQ(summary.added, 2);
    EXPECT_TRUE(summary.changed);
    ASSERT_EQ(empty.size(), 2u);
    // A new row enters the list as the download's own object, so fresh and the running list share
    // it afterwards.
    EXPECT_EQ(empty[0].get(), fresh[0].get());
    // The download gave neither key nor mark; the merge numbers the equal rows and derives the
    // second start from that.
    EXPECT_TRUE(empty[1]->second_start);
    EXPECT_EQ(empty[1]->online_roster_key, "1|a|2");
}

TEST(RosterDeduplicate, CollapsesSameKeyAndMovesResults)
{
    auto first = make_rider(1, "5", "A", "H5", "X", "", "Junior B");
    // The category differs from the first just in case and blanks, so both have one key. The third
    // rider has the same data but is a second start and keeps its own row.
    auto copy = make_rider(2, "5", "A", "H5", "X", "", "junior  b");
    copy->time = 55.5;
    copy->total_faults = 4;
    first->total_faults = 8; // not empty on the kept rider: stays
    auto second_start = make_rider(3, "5", "A", "H5", "X", "", "Junior B");
    second_start->second_start = true;
    RiderList riders = {first, copy, second_start};

    EXPECT_EQ(deduplicate_protocol_roster(riders), 1);
    ASSERT_EQ(riders.size(), 2u);
    EXPECT_EQ(riders[0].get(), first.get());
    // The time was missing on the rider that stays, so it is taken from the dropped copy.
    EXPECT_EQ(first->time, 55.5);
    EXPECT_EQ(first->total_faults, 8);
    EXPECT_EQ(riders[1].get(), second_start.get());
    // The surviving rows had orders 1 and 3 and are renumbered without a gap.
    EXPECT_EQ(orders(riders), (std::vector<int>{1, 2}));
}

// Order 9 in each record makes sure that the running numbers checked after a restore do not come
// from the record.
OrderedJson roster_entry(const std::string& licence, const std::string& horse, const std::string& online_key,
                         bool manual = false, bool second = false)
{
    return OrderedJson{{"order", 9},
                       {"license_no", licence},
                       {"rider_name", "R" + licence},
                       {"horse_no", horse},
                       {"category", "Open"},
                       {"second_start", second},
                       {"online_roster_key", online_key},
                       {"manual_roster_added", manual},
                       {"online_roster_removed", false}};
}

// The expected licences include row 1, which is in the list beforehand; the restored count is
// therefore one less than their number.
struct RestoreCase
{
    std::string name;
    int version;
    std::vector<std::string> expected_licences;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// raw bytes.
void PrintTo(const RestoreCase& value, std::ostream* out)
{
    *out << value.name;
}

class RosterRestore : public testing::TestWithParam<RestoreCase>
{};

TEST_P(RosterRestore, RestoresByDocumentVersion)
{
    const RestoreCase& test = GetParam();
    // Row 2 has real results, while row 3 has an entry whose values are all empty. M is a manual
    // row, S a second start without an online key, and the bare string is not a record and must be
    // skipped.
    OrderedJson payload = {
        {"version", test.version},
        {"setup", nullptr},
        {"roster",
         {roster_entry("1", "A", "1|a|1"), roster_entry("2", "B", "2|b|1"), roster_entry("3", "C", "3|c|1"),
          roster_entry("M", "HM", "", true), roster_entry("S", "HS", "", false, true), "not a record"}},
        {"riders",
         {{"online:2|b|1", {{"status", "FINISHED"}, {"time", 61.5}}},
          {"online:3|c|1", {{"status", "NOT_STARTED"}, {"time", nullptr}, {"rank", 0}}}}}};
    RiderList riders = keyed({official("1", "A")});

    const int restored = restore_protocol_roster(payload, riders);
    // Before version 3 each stored record returns. From version 3 on an official row needs saved
    // work, so 3 stays out, while M and S come back either way.
    EXPECT_EQ(licences(riders), test.expected_licences);
    EXPECT_EQ(restored, static_cast<int>(test.expected_licences.size()) - 1);
    EXPECT_EQ(orders(riders).back(), static_cast<int>(riders.size()));
    for (const auto& rider : riders) {
        if (rider->license_no == "2") {
            // Restored for its saved work, not as a live official row.
            EXPECT_EQ(rider->online_roster_removed, test.version >= 3);
            EXPECT_FALSE(rider->time.has_value()); // results come back through the load, not here
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, RosterRestore,
                         testing::Values(RestoreCase{"version2", 2, {"1", "2", "3", "M", "S"}},
                                         RestoreCase{"version3", 3, {"1", "2", "M", "S"}},
                                         RestoreCase{
                                             "missingVersionCountsAsOne", 0, {"1", "2", "3", "M", "S"}}),
                         [](const testing::TestParamInfo<RestoreCase>& info) { return info.param.name; });

TEST(RosterRestore, RosterThatIsNotAListChangesNothing)
{
    // Two rows with one key show that the call does not even remove duplicates when the roster is
    // not a list.
    RiderList riders = {official("1", "A"), official("1", "A")};
    EXPECT_EQ(restore_protocol_roster(OrderedJson{{"version", 3}, {"roster", "x"}}, riders), 0);
    EXPECT_EQ(riders.size(), 2u);
}

OrderedJson row(int position, OrderedJson values)
{
    return OrderedJson{{"row", position}, {"values", std::move(values)}};
}

TEST(ProtocolRows, WithoutIdentitiesApplyByPosition)
{
    RiderList riders = {official("1", "A"), official("2", "B")};
    const RiderPtr first = riders[0];
    // Positions start at 0 and the rows may come in any sequence. Position 5 has no rider and the
    // last entry has no values, so two of the four rows are applied.
    const OrderedJson rows = {row(1, {{"time", 70.25}, {"status", "FINISHED"}}), row(0, {{"rank", 2}}),
                              row(5, {{"time", 1.0}}), OrderedJson{{"row", 0}}};

    EXPECT_EQ(apply_protocol_rows(riders, rows), 2);
    EXPECT_EQ(licences(riders), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(riders[0].get(), first.get());
    EXPECT_EQ(riders[0]->rank, 2);
    EXPECT_EQ(riders[1]->time, 70.25);
    EXPECT_EQ(riders[1]->status, "FINISHED");
}

TEST(ProtocolRows, WithIdentitiesReplaceTheList)
{
    RiderList riders = {official("1", "A"), official("2", "B"), official("3", "C")};
    const RiderPtr two = riders[1];
    // The "row" number, not the place in the array, decides the order: licence 2 has row 0 and
    // comes first. Rows 0 and 2 name the same rider.
    const OrderedJson rows = {
        row(1, {{"license_no", "1"}, {"horse_no", "A"}, {"category", "Open"}, {"total_faults", 4.0}}),
        row(0, {{"license_no", "2"}, {"horse_no", "B"}, {"category", "Open"}, {"time", 59.0}}),
        row(2, {{"license_no", "2"}, {"horse_no", "B"}, {"category", "Open"}, {"time", 1.0}, {"rank", 3}}),
        row(3, {{"license_no", "8"}, {"horse_no", "N"}, {"rider_name", "New"}, {"category", "Open"}})};

    // Four rows with three distinct keys leave three riders. Licence 3 is named by no row and
    // drops out, and licence 8 is created.
    EXPECT_EQ(apply_protocol_rows(riders, rows), 3);
    EXPECT_EQ(licences(riders), (std::vector<std::string>{"2", "1", "8"}));
    EXPECT_EQ(riders[0].get(), two.get());
    EXPECT_EQ(two->time, 59.0); // the first row of a key wins
    EXPECT_EQ(two->rank, 3);    // later rows only fill what is empty
    EXPECT_EQ(riders[1]->total_faults, 4.0);
    EXPECT_EQ(riders[2]->rider_name, "New");
    EXPECT_EQ(orders(riders), (std::vector<int>{1, 2, 3}));

    // An object is not a list of rows and leaves the riders alone, whereas an empty array is a
    // valid list of none and clears them. Both return 0, so the return value cannot tell the two
    // apart.
    EXPECT_EQ(apply_protocol_rows(riders, nlohmann::json::object()), 0);
    EXPECT_EQ(riders.size(), 3u);
    EXPECT_EQ(apply_protocol_rows(riders, nlohmann::json::array()), 0);
    EXPECT_TRUE(riders.empty());
}

TEST(ProtocolRows, PublishedRowsCarryBothFieldSetsInOrder)
{
    auto rider = official("1", "A");
    rider->protocol_faults = {{"1", 4LL}, {"2", std::string("R")}};
    const ProtocolRow published = make_protocol_row(*rider, 4);
    EXPECT_EQ(published.row, 4);
    // The sum holds just as long as the two field sets share no name, since a shared one would
    // appear once.
    ASSERT_EQ(published.values.size(), ROSTER_FIELDS.size() + RESULT_FIELDS.size());
    auto it = published.values.begin();
    EXPECT_EQ(it.key(), "order");
    EXPECT_EQ(std::next(it, ROSTER_FIELDS.size()).key(), "time");
    // A fault is either a number or a text, and both kinds must keep their type.
    EXPECT_EQ(published.values["protocol_faults"], (OrderedJson{{"1", 4}, {"2", "R"}}));

    // Another machine applies them back onto an equal list.
    RiderList riders = {official("1", "A")};
    // The row passes through JSON on its way, and the rider is found by the identity fields in its
    // values.
    EXPECT_EQ(apply_protocol_rows(riders, OrderedJson::array({OrderedJson(published)})), 1);
    EXPECT_EQ(riders[0]->protocol_faults, rider->protocol_faults);
}

} // namespace
} // namespace vyx::competition

namespace vyx::competition
{
namespace
{

TEST(ProtocolFields, StoredValuesAreReadLeniently)
{
    models::Rider rider;
    // Each case gives a field, the stored value and the value read back. Numeric text is parsed;
    // unusable text leaves a time empty but makes total faults 0. Values that do not fit the field
    // never make the call fail.
    const std::vector<std::tuple<std::string, OrderedJson, OrderedJson>> cases = {
        {"time", "61.5", 61.5},
        {"time", "", nullptr},
        {"time", "gyors", nullptr},
        {"total_faults", nullptr, 0.0},
        {"total_faults", "x", 0.0},
        {"rank", 2.0, 2},
        {"status", nullptr, "NOT_STARTED"},
        {"license_no", 12345, "12345"},
        {"second_start", "false", false},
        {"second_start", 1, true},
        {"birth_year", "2001", 2001},
        {"protocol_faults", {{"1", 4.0}, {"2", "X"}}, {{"1", 4}, {"2", "X"}}},
        {"protocol_jump_labels", "not a list", OrderedJson::array()},
    };
    // One rider serves the whole table, so the second case also shows that empty text clears the
    // 61.5 set by the first.
    for (const auto& [name, stored, expected] : cases) {
        SCOPED_TRACE(name + " <- " + stored.dump());
        ASSERT_TRUE(set_rider_field(rider, name, stored));
        EXPECT_EQ(rider_field_value(rider, name), expected);
    }
    // A name that cannot be set is refused through the return value, not by an exception.
    EXPECT_FALSE(set_rider_field(rider, "style_refusals", 1));
}

TEST(ProtocolFields, EmptyValuesAndProtocolData)
{
    // Zero, false and the starting status count as empty, so a typed 0 cannot be told from nothing
    // entered. That is why filling gaps from a duplicate row may overwrite a 0.
    for (const OrderedJson& value :
         {OrderedJson(nullptr), OrderedJson(""), OrderedJson(0), OrderedJson(0.0), OrderedJson(false),
          OrderedJson("NOT_STARTED"), OrderedJson::object(), OrderedJson::array()}) {
        EXPECT_TRUE(is_empty_protocol_value(value)) << value.dump();
    }
    EXPECT_FALSE(is_empty_protocol_value("EL"));
    EXPECT_FALSE(is_empty_protocol_value(0.5));

    models::Rider rider;
    EXPECT_FALSE(has_protocol_data(rider));
    rider.protocol_jump_labels = {"1", "2"}; // labels alone are no protocol work
    EXPECT_FALSE(has_protocol_data(rider));
    rider.protocol_faults = {{"3", std::string("X")}};
    EXPECT_TRUE(has_protocol_data(rider));
    // The same question can be asked of a stored record, where one result field that is not empty
    // is enough.
    EXPECT_TRUE(has_protocol_data(OrderedJson{{"rank", 4}}));
    EXPECT_TRUE(has_protocol_data(OrderedJson{{"protocol_notes", "n"}}));
    // Roster fields such as the club are no protocol work, and neither is the starting status.
    EXPECT_FALSE(has_protocol_data(OrderedJson{{"status", "NOT_STARTED"}, {"club", "x"}}));
}

} // namespace
} // namespace vyx::competition
