/*
 * Checks a rider's defaults, display name, JSON form and field comparison. The main tool is a
 * record with every field moved off its default: the round-trip test first proves that against a
 * fresh record's JSON, and the comparison test then puts the fields back one at a time. Both walk
 * the JSON keys, so a field added to the JSON is covered without a list to maintain here. The
 * remaining tests pin down how absent, zero, empty and differently typed values are told apart.
 */
#include "models/rider.h"

#include <gtest/gtest.h>

namespace vyx::models
{
namespace
{

using Json = nlohmann::json;

// Without a time the key is still stored, holding monostate, so the snapshot can tell "no time"
// from "time not recorded". The round-trip test looks for exactly that value.
ResultSnapshot snapshot_of(std::string status, double total, std::optional<double> time)
{
    ResultSnapshot snapshot;
    snapshot.set("status", std::move(status));
    snapshot.set("rank", 2.0);
    snapshot.set("total_faults", total);
    // Both branches are spelled out as SnapshotValue because the conditional operator needs one
    // common type.
    snapshot.set("time", time ? SnapshotValue(*time) : SnapshotValue(std::monostate{}));
    return snapshot;
}

// A start with every field away from its default.
Rider fully_set_rider()
{
    // A field that joins the rider's JSON also needs a non-default value in this function; without
    // one the round-trip test fails at that key.
    Rider rider(7, "12345", "Kiss Anna", "H-77", "Csillag", "Lovas SE", "Nyitott");
    rider.horse_details = "2015, sárga, kanca";
    rider.start_fee = 6500.0;
    rider.qualification_points = 12.5;
    rider.trainer = "Nagy Béla";
    rider.gender = "nő";
    rider.birth_year = 1998;
    rider.second_start = true;
    rider.online_roster_key = "12345|h-77|1";
    rider.manual_roster_added = true;
    rider.online_roster_removed = true;
    rider.time = 61.2;
    rider.measured_time = 55.2;
    rider.intermediate_time = 30.1;
    rider.jumping_faults = 4.0;
    rider.time_faults = 1.0;
    rider.total_faults = 5.0;
    rider.progressive_score = 31.0;
    rider.ideal_time = 74.0;
    rider.ideal_time_delta = 12.8;
    rider.style_score = 7.5;
    rider.style_deduction = 1.5;
    rider.style_deduction_override = 2.0;
    rider.style_total_score = 5.5;
    rider.style_refusals = 1;
    rider.table_c_penalty_seconds = 10.0;
    rider.table_c_refusals = 1;
    rider.table_c_refusal_with_knock = 1;
    rider.adjusted_time = 71.2;
    rider.jump_off_time = 40.5;
    rider.jump_off_measured_time = 40.5;
    rider.protocol_time_penalty_seconds = 6.0;
    rider.protocol_jump_off_time_penalty_seconds = 12.0;
    rider.jump_off_jumping_faults = 8.0;
    rider.jump_off_time_faults = 2.0;
    rider.jump_off_total_faults = 10.0;
    rider.jump_off_status = "FINISHED";
    rider.time_limit_decision = "continue";
    rider.jump_off_time_limit_decision = "exclude";
    // A cell holds either a number or text, and all three kinds in use appear here. The LL suffix
    // picks the long long alternative exactly.
    rider.protocol_faults = {{"1", 0LL}, {"2", std::string("4x")}, {"3", std::string("Kizárva")}};
    // The empty text must come back as text, not as a missing cell or a zero.
    rider.protocol_jump_off_faults = {{"1", 4LL}, {"2", std::string("")}};
    rider.protocol_jump_labels = {"1", "2", "3", "8J"};
    rider.protocol_notes = "lóbetegség miatt késett";
    rider.protocol_time_faults_override = 3.0;
    rider.protocol_total_faults_override = 7.0;
    rider.protocol_jump_off_total_faults_override = 4.0;
    rider.status = "EL";
    rider.exam_result = "passed";
    rider.elimination_reason = "Kizárva időhatár miatt";
    rider.rank = 3;
    rider.planned_start_time = "10:05:00";
    rider.protocol_result_mismatch = true;
    rider.protocol_original_result = snapshot_of("FINISHED", 4.0, 61.2);
    // A snapshot without a time, which covers the monostate value in the round trip.
    rider.published_result_snapshot = snapshot_of("EL", 8.0, std::nullopt);
    rider.published_result_compact = true;
    rider.published_result_found = true;
    rider.excluded_from_main_by_official = true;
    rider.explicit_result_deletion = true;
    rider.championship_standing_row = Json{{"rank", 1}, {"total", 4.0}, {"days", Json::array()}};
    return rider;
}

// Results that may be missing start absent, while fault sums and the fee start at 0. That lets a
// rider without a time be told from one with a time of 0.
TEST(Rider, StartsWithTheDefaultsOfAFreshStart)
{
    const Rider rider(1, "L1", "Kiss Anna", "H1", "Csillag", "SE", "");
    EXPECT_EQ(rider.status, "NOT_STARTED");
    EXPECT_EQ(rider.jump_off_status, "NOT_STARTED");
    EXPECT_FALSE(rider.time.has_value());
    EXPECT_FALSE(rider.jump_off_time.has_value());
    EXPECT_FALSE(rider.rank.has_value());
    EXPECT_FALSE(rider.style_total_score.has_value());
    EXPECT_EQ(rider.total_faults, 0.0);
    EXPECT_EQ(rider.start_fee, 0.0);
    EXPECT_TRUE(rider.protocol_faults.empty());
    EXPECT_FALSE(rider.championship_standing_row.has_value());
}

// The separators stay even when a name is empty: order 1 without names gives "1.", two spaces, a
// dash and a final space.
TEST(Rider, DisplayNameJoinsOrderRiderAndHorse)
{
    struct Case
    {
        int order;
        const char* rider_name;
        const char* horse_name;
        const char* expected;
    };
    const Case cases[] = {
        {3, "Kiss Anna", "Csillag", "3. Kiss Anna - Csillag"},
        {12, "Nagy Béla", "", "12. Nagy Béla - "},
        {1, "", "", "1.  - "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const Rider rider(c.order, "L", c.rider_name, "H", c.horse_name, "SE", "");
        EXPECT_EQ(rider.display_name(), c.expected);
    }
}

TEST(RiderJson, RoundTripCarriesEveryField)
{
    const Rider rider = fully_set_rider();
    const Json written = rider;
    // A default-constructed record supplies both the full set of keys and the value each one must
    // differ from.
    const Json defaults = Rider();

    // The fixture sets every field, so every key differs from a fresh record's.
    ASSERT_EQ(written.size(), defaults.size());
    // As the sizes are equal, finding each default key in the written form proves the key sets
    // match. Empty fields are therefore written too, not left out.
    for (const auto& [key, value] : defaults.items()) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(written.contains(key));
        EXPECT_NE(written.at(key), value);
    }

    // Going through text, instead of converting the JSON tree straight back, also covers number
    // formatting and accented letters.
    const Rider read = Json::parse(written.dump()).get<Rider>();
    EXPECT_EQ(Json(read), written);
    // These checks look at the alternative each cell holds after reading: std::get throws if a
    // number came back as text or the other way round.
    EXPECT_EQ(std::get<long long>(read.protocol_faults.at("1")), 0);
    EXPECT_EQ(std::get<std::string>(read.protocol_faults.at("2")), "4x");
    EXPECT_EQ(std::get<std::string>(read.protocol_jump_off_faults.at("2")), "");
    ASSERT_TRUE(read.published_result_snapshot.has_value());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*read.published_result_snapshot->find("time")));

    // A copy carries every field as well.
    const Rider copy = rider;
    EXPECT_EQ(Json(copy), written);
}

// A field left out of the comparison would make two different riders look equal, so each field
// gets a turn as the sole difference.
TEST(Rider, SameFieldsSeesADifferenceInAnyOneField)
{
    const Rider rider = fully_set_rider();
    const Rider copy = rider;
    EXPECT_TRUE(same_rider_fields(rider, copy));

    // Every field in turn back at a fresh record's value, the others as set.
    const Json written = rider;
    const Json defaults = Rider();
    for (const auto& [key, value] : defaults.items()) {
        SCOPED_TRACE(key);
        // Starts from the full record every time, so one key differs per round. For "rank", 3
        // becomes null while all else stays, and the comparison must notice in both directions.
        Json changed = written;
        changed[key] = value;
        EXPECT_FALSE(same_rider_fields(rider, changed.get<Rider>()));
        EXPECT_FALSE(same_rider_fields(changed.get<Rider>(), rider));
    }

    // Absent and zero are different values; so are the cell number 0 and the text "0".
    Rider zero_time = rider;
    zero_time.time = 0.0;
    Rider no_time = rider;
    no_time.time.reset();
    EXPECT_FALSE(same_rider_fields(zero_time, no_time));
    Rider text_zero = rider;
    // Replaces the number 0 at jump "1" with the text "0"; they look alike when printed but are
    // different cells.
    text_zero.protocol_faults["1"] = std::string("0");
    EXPECT_FALSE(same_rider_fields(rider, text_zero));
}

// A time of 0.0 is written as a number and a missing one as null, and reading has to restore the
// difference.
TEST(RiderJson, AbsentValuesStayDistinctFromZero)
{
    Rider rider(1, "L", "R", "H", "Horse", "SE", "");
    rider.time = 0.0;
    rider.rank = std::nullopt;
    rider.protocol_faults = {{"1", 0LL}, {"2", std::string("0")}};
    const Json written = rider;
    EXPECT_EQ(written.at("time"), Json(0.0));
    // at() throws for an unknown key, so this also shows that the key is written with null.
    EXPECT_TRUE(written.at("measured_time").is_null());
    EXPECT_TRUE(written.at("rank").is_null());

    const Rider read = written.get<Rider>();
    ASSERT_TRUE(read.time.has_value());
    EXPECT_EQ(*read.time, 0.0);
    EXPECT_FALSE(read.measured_time.has_value());
    EXPECT_TRUE(std::holds_alternative<long long>(read.protocol_faults.at("1")));
    EXPECT_TRUE(std::holds_alternative<std::string>(read.protocol_faults.at("2")));
}

// Reading is lenient: a key that is missing or null gives the default, and numbers in text fields
// become text.
TEST(RiderJson, ReadsMissingKeysAsDefaultsAndNumbersInTextFieldsAsText)
{
    // The JSON library turns a braced list into an object if each element is a pair starting with
    // a string, and into an array otherwise. Hence protocol_faults is an object here and
    // protocol_jump_labels an array.
    const Json json = {{"order", 4},
                       {"license_no", 98765},
                       {"horse_no", "H-1"},
                       {"status", nullptr},
                       {"protocol_faults", {{"1", 4.0}, {"2", nullptr}, {"3", 4.5}}},
                       {"protocol_jump_labels", {1, "2", "8J"}}};
    const Rider rider = json.get<Rider>();
    EXPECT_EQ(rider.order, 4);
    EXPECT_EQ(rider.license_no, "98765");
    EXPECT_EQ(rider.status, "NOT_STARTED");
    EXPECT_EQ(rider.jump_off_status, "NOT_STARTED");
    EXPECT_FALSE(rider.time.has_value());
    // A whole number becomes an integer cell even if written as 4.0. Null becomes empty text, and
    // 4.5, which no integer can hold, is kept as the text "4.5".
    EXPECT_EQ(std::get<long long>(rider.protocol_faults.at("1")), 4);
    EXPECT_EQ(std::get<std::string>(rider.protocol_faults.at("2")), "");
    EXPECT_EQ(std::get<std::string>(rider.protocol_faults.at("3")), "4.5");
    EXPECT_EQ(rider.protocol_jump_labels, (std::vector<std::string>{"1", "2", "8J"}));
}

} // namespace
} // namespace vyx::models
