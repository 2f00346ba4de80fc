/*
 * Feeds small JSON configurations and table rows to the championship configuration functions and
 * checks what they derive: competition references, day defaults, scoring rules, penalties, display
 * settings and folded names. Nothing here opens a database. JSON texts go through parse() straight
 * to the function under test, while functions that take a Record get one built in memory by
 * championship_row(). The tests share no state, so they can run in any order.
 */
#include "web/championship/championship_config.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "web/platform/tables.h"

namespace vyx::web::championship
{
namespace
{

Json parse(const std::string& text)
{
    return Json::parse(text);
}

TEST(ChampionshipConfig, ReferencesFromTextsObjectsAndExternalIdLists)
{
    // Covers each accepted form and two that yield nothing: the bare number 7 and the object with
    // an empty external_id. Numbers do count in competition_external_ids, where 17 becomes "17".
    // That leaves 12 to 15 from the first list and 16 and 17 from the second, six in all.
    const Json day =
        parse(R"({"event_id": "E1", "competitions": ["12", {"external_id": "13", "category": "Junior"},
        {"event_id": "E2", "external_id": "14", "championship_category": "Senior"}, {"event_id": "", "external_id": "15"},
        7, {"external_id": ""}], "competition_external_ids": ["16", 17]})");
    const auto refs = competition_refs(day);
    ASSERT_EQ(refs.size(), 6U);
    // Indexes refs unchecked, so the size assertion above has to stop the test first if references
    // are missing.
    auto expect = [&](std::size_t i, const char* event, const char* external, const char* cat,
                      const char* champ) {
        SCOPED_TRACE(i);
        EXPECT_EQ(refs[i].event_id, event);
        EXPECT_EQ(refs[i].external_id, external);
        EXPECT_EQ(refs[i].category, cat);
        EXPECT_EQ(refs[i].championship_category, champ);
    };
    expect(0, "E1", "12", "", "");
    // A category without a championship_category serves as both. The next case shows that this
    // does not work backwards: a lone championship_category leaves category empty.
    expect(1, "E1", "13", "Junior", "Junior");
    expect(2, "E2", "14", "", "Senior");
    // The reference with an empty own event id falls back to the day's.
    expect(3, "E1", "15", "", "");
    expect(4, "E1", "16", "", "");
    expect(5, "E1", "17", "", "");
    // A day without an event id has nothing to hand down, so its reference is dropped instead of
    // being returned with an empty event.
    EXPECT_EQ(competition_refs(parse(R"({"competition_external_ids": [17]})")).size(), 0U);
    EXPECT_EQ(competition_refs(parse(R"({"event_id":"E1","competition_external_ids": [17]})"))[0].external_id,
              "17");
}

TEST(ChampionshipConfig, DaysTakeDefaultIdsAndNamesCountingSkippedElements)
{
    // Default ids and names use the position in the raw array, skipped elements included. In the
    // second round the text "not a day" takes place 2, so the next day becomes r2-d3. The text
    // "skipped" takes round place 3, so the last round is number 4 and its unnamed day r4-d1.
    const Json config = parse(R"({"rounds": [{"id": "elso", "name": "Selejtező", "days": [{"id": "d1"}]},
        {"days": [{"id": "a"}, "not a day", {"label": "Harmadik"}]}, "skipped", {"days": [{}]}]})");
    const auto list = days(config);
    ASSERT_EQ(list.size(), 4U);
    EXPECT_EQ(list[0]["round_id"], "elso");
    EXPECT_EQ(list[0]["round_name"], "Selejtező");
    EXPECT_EQ(list[1]["round_id"], "round-2");
    EXPECT_EQ(list[1]["round_name"], "2. forduló");
    EXPECT_EQ(list[2]["id"], "r2-d3");
    EXPECT_EQ(list[2]["label"], "Harmadik");
    EXPECT_EQ(list[3]["id"], "r4-d1");
    EXPECT_EQ(list[3]["round_name"], "4. forduló");
    // The configuration itself is not changed.
    EXPECT_FALSE(config["rounds"][1]["days"][0].contains("round_id"));
    // With counts set to false, required defaults to false too, but an explicit required wins. A
    // day that sets just final keeps counts, required and visible on.
    const auto parsed = parse_days(parse(R"({"rounds": [{"days": [{"counts": false}, {"counts": false,
        "required": true}, {"final": true}]}]})"));
    EXPECT_FALSE(parsed[0].required);
    EXPECT_TRUE(parsed[1].required);
    EXPECT_TRUE(parsed[2].counts && parsed[2].required && parsed[2].final && parsed[2].visible);
}

TEST(ChampionshipConfig, YouthAndUnder25NamesScoreBySection217)
{
    struct Case
    {
        const char* name;
        const char* configured;
        const char* expected;
    };
    // A recognised name overrides the configured scoring, as "Ifjúsági lovasok" shows with
    // style_sum. The short form "ifi" matches as a word of its own, also after a slash, but not as
    // the start of "Ifik". Other names keep their configured value, even one like "pontverseny",
    // and fall back to faults_sum when it is empty.
    const Case cases[] = {
        {"Ifjúsági", "", "time_penalty_217"},
        {"Ifjúsági lovasok", "style_sum", "time_penalty_217"},
        {"IFJUSAGI-OB", "faults_sum", "time_penalty_217"},
        {"ifi", "", "time_penalty_217"},
        {"Junior/ifi", "", "time_penalty_217"},
        {"U25", "", "time_penalty_217"},
        {"U-25 bajnokság", "", "time_penalty_217"},
        {"u 25", "", "time_penalty_217"},
        {"Ifik", "", "faults_sum"},
        {"Nagy díj", "", "faults_sum"},
        {"Póni", "style_sum", "style_sum"},
        {"Amatőr", "pontverseny", "pontverseny"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(effective_scoring(c.name, c.configured), c.expected);
    }
}

TEST(ChampionshipConfig, Section217PenaltiesComeFromDecimalText)
{
    struct Case
    {
        double seconds;
        const char* penalty;
    };
    // Each half lies on a half cent: binary halves of these doubles fall below it and would round down.
    const Case cases[] = {
        {70.005, "35.00"}, {61.25, "30.63"}, {60.01, "30.01"}, {0.01, "0.01"},   {64.05, "32.03"},
        {72.65, "36.33"},  {58.45, "29.23"}, {1.15, "0.58"},   {80.35, "40.18"}, {0.0, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const auto penalty = time_penalty_217(c.seconds);
        ASSERT_TRUE(penalty);
        EXPECT_EQ(*penalty, common::Decimal::from_string(c.penalty));
    }
    EXPECT_FALSE(time_penalty_217(std::nullopt));
    // A rider 3.2 s slower than the winner scores 1.60; the winner 0.00.
    const auto winner = time_penalty_217(61.25);
    // 64.45 s gives 32.225, rounded to 32.23, and the winner's 30.63 is taken off that.
    EXPECT_EQ(*relative_time_penalty_217(time_penalty_217(64.45), winner),
              common::Decimal::from_string("1.60"));
    EXPECT_EQ(relative_time_penalty_217(winner, winner)->to_double(), 0.0);
    // A missing penalty on either side gives no result rather than counting as zero.
    EXPECT_FALSE(relative_time_penalty_217(winner, std::nullopt));
    EXPECT_FALSE(relative_time_penalty_217(std::nullopt, winner));
}

// Takes both JSON columns as raw text so that a test can pass malformed or wrongly typed content.
// The fixed updated_at is the instant that the public_data check expects as 2026-05-01T10:00:00.
Record championship_row(const std::string& config, const std::string& display_json)
{
    Record row(tables::CHAMPIONSHIPS);
    row.set("id", "ob")
        .set("name", "OB")
        .set("subtitle", "")
        .set("status", "live")
        .set("is_public", Value{true});
    row.set("config_json", config).set("display_json", display_json);
    row.set("updated_at", Value{common::UtcTime{std::chrono::seconds(1777629600)}});
    return row;
}

TEST(ChampionshipConfig, DisplayOverlaysDefaultsAndKeepsUnknownKeys)
{
    // Display text that is not an object, whether valid JSON or not, yields the plain defaults
    // instead of an error.
    EXPECT_EQ(display(championship_row("{}", "[1, 2]")), display_defaults());
    EXPECT_EQ(display(championship_row("{}", "not json")), display_defaults());
    const Json shown = display(championship_row("{}", R"({"max_rows": 20, "own_key": "x"})"));
    EXPECT_EQ(shown["max_rows"], 20);
    EXPECT_EQ(shown["own_key"], "x");
    EXPECT_EQ(shown["category_seconds"], 12);
    // One more key than the defaults: own_key is added, while max_rows replaces a default already
    // there.
    EXPECT_EQ(shown.size(), display_defaults().size() + 1);

    // Compared as dumped text because key order matters here: zeta must stay ahead of alpha, and b
    // ahead of a, as they were written.
    const Json data = public_data(championship_row(R"({"zeta": 1, "alpha": {"b": 2, "a": 1}})", "{}"));
    EXPECT_EQ(data["config"].dump(), R"({"zeta":1,"alpha":{"b":2,"a":1}})");
    EXPECT_EQ(data["updated_at"], "2026-05-01T10:00:00+00:00");
    EXPECT_EQ(public_data(championship_row("[]", "{}"))["config"], Json::object());
    EXPECT_FALSE(public_data(championship_row("{}", "{}"), false).contains("config"));
}

TEST(ChampionshipConfig, ReferencesEventByDayOrReferenceWithTrimmedId)
{
    const Record by_day = championship_row(R"({"rounds": [{"days": [{"event_id": "E7"}]}]})", "{}");
    const Record by_ref = championship_row(
        R"({"rounds": [{"days": [{"competitions": [{"event_id": "E8", "external_id": "1"}]}]}]})", "{}");
    EXPECT_TRUE(references_event(by_day, "  E7 "));
    EXPECT_FALSE(references_event(by_day, "E8"));
    EXPECT_TRUE(references_event(by_ref, "E8"));
    // A blank id is empty once trimmed and must match nothing.
    EXPECT_FALSE(references_event(by_ref, "   "));
}

TEST(ChampionshipConfig, FoldedNamesIgnoreCaseAccentsAndSpacing)
{
    EXPECT_EQ(fold_name("  Kovács   Éva "), fold_name("kovacs eva"));
    EXPECT_EQ(fold_name("ŐRSÉG"), "orseg");
    EXPECT_NE(fold_name("Kovács Éva"), fold_name("Kovács Évi"));
}

} // namespace
} // namespace vyx::web::championship
