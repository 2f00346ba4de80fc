/*
 * Checks the live document built from a class's state and the signature that tells whether it
 * changed. A Scene holds the riders, the rule engine and the builder input that points at them;
 * each test alters that state, builds the document and reads back selected keys. The first tests
 * fix single values, row order and key order of a one-off build. The later ones share one cache
 * across a chain of changes and compare the result with a build made without it. The riders are
 * shared by pointer, so a change made through the scene is seen by the next build without touching
 * the input.
 */
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "gui/venue_link/live_payload.h"
#include "gui/venue_link/live_publishing.h"
#include "models/competition.h"
#include "rules/rule_engine.h"
#include "rules/rule_profiles.h"

namespace vyx::gui::venue_link
{
namespace
{

using models::RiderPtr;
using nlohmann::json;

// A small class: riders 1..n of one category (or the categories given), the rule of the mode and a
// builder input that points at them.
struct Scene
{
    // The input set up here holds pointers to this object's own competition and engine. A copied
    // or moved Scene would still point at the members of the first one, so tests make it in place
    // and pass it by reference.
    explicit Scene(const std::string& mode, int riders = 3, std::vector<std::string> categories = {})
    {
        // The same mode string picks the rule profile here and the display mode of the input
        // below, so the two agree in each scene.
        engine.emplace("X", rules::profile("Próba", "A", mode, true));
        models::RiderList list;
        for (int i = 0; i < riders; ++i) {
            // Categories are dealt out in turn: four riders with {"Nyitott", "2. Start"} become
            // Nyitott, 2. Start, Nyitott, 2. Start. Testing for an empty list first also keeps the
            // modulo from dividing by zero.
            const std::string category = categories.empty() ? "Nyitott" : categories[i % categories.size()];
            // Order numbers and names count from 1 while the helpers below take positions from 0,
            // so rider(0) is "Lovas 1" with order 1.
            list.push_back(models::make_rider(i + 1, "L-" + std::to_string(i + 1),
                                              "Lovas " + std::to_string(i + 1), "H-" + std::to_string(i + 1),
                                              "Ló " + std::to_string(i + 1), "Klub", category));
        }
        competition.load_startlist(list);
        in.competition = &competition;
        in.engine = &*engine;
        in.display_result_mode = mode;
        in.class_name = "A1 100 cm";
        in.competition_id = "501";
        in.event_id = "812";
        // The rows are a list of their own that shares the riders. Changing a rider shows in both
        // lists, but changing the sequence of the start list does not, so a test that reorders it
        // must assign this again.
        in.dashboard_rows = competition.startlist;
    }
    // Takes the zero-based position in the current start list, not the order number. After two
    // entries are swapped the same index gives another rider.
    RiderPtr rider(int i) const { return competition.startlist.at(static_cast<std::size_t>(i)); }
    // Sets only the first-round result. Jump-off and style fields stay as they were, and passing
    // no rank gives a finished rider without a place, which several cases need.
    void finish(int i, std::optional<int> rank, double faults = 0.0, double time = 60.0)
    {
        rider(i)->status = "FINISHED";
        rider(i)->rank = rank;
        rider(i)->total_faults = faults;
        rider(i)->time = time;
    }

    models::Competition competition;
    // Optional so that the constructor body can build it in place once the mode is known. The
    // input keeps a plain pointer to the value inside, so emptying this would leave that pointer
    // dangling.
    std::optional<rules::RuleEngine> engine;
    LivePayloadInput in;
};

// One row of the golden table: the first members size the scene, setup then bends it to the
// situation, and expect lists only the keys that matter for it. Keys not listed are not checked.
struct Case
{
    const char* name;
    std::string mode;
    int riders;
    std::vector<std::string> categories;
    std::function<void(Scene&)> setup;
    // JSON pointers into the document and the value each must hold; a discarded value means "absent".
    std::vector<std::pair<std::string, json>> expect;
};

// Differs from an expected null: null demands that the key is there and holds null, while this
// demands that the key is missing altogether.
const json ABSENT = json(json::value_t::discarded);

// Gathers one key from the rows of a list, in row order, so that a whole column can be compared at
// once. The lookups use at(), so a missing list or key throws instead of quietly giving a shorter
// column.
json array_of(const json& document, const std::string& list, const std::string& key)
{
    json out = json::array();
    for (const auto& row : document.at(list))
        out.push_back(row.at(key));
    return out;
}

// Each case gets a new Scene, so nothing carries over from one to the next and the cases can be
// reordered or added to freely.
TEST(LivePayload, GoldenDocumentsOfSmallClasses)
{
    const Case cases[] = {
        {"no current rider",
         "faults_time",
         3,
         {},
         [](Scene& s) { s.competition.current_index = 1; },
         {{"/current_rider", ""},
          {"/current_order", ""},
          {"/current_start_order", ""},
          {"/current_time", nullptr},
          {"/current_rank", nullptr},
          {"/current_jump_off_time", nullptr},
          {"/current_protocol_row", nullptr},
          {"/faults", 0.0},
          {"/current_time_faults", 0.0},
          {"/upcoming", json::array()},
          {"/start_position", nullptr},
          {"/start_total", 3},
          {"/timer_visible", false}}},
        {"an official counterpart while the clock stands",
         "faults_time",
         3,
         {},
         [](Scene& s) {
             // The displayed rider itself is left without a result. The time 61.456, rank 2 and 4
             // faults exist only on the counterpart, so finding them in the document proves that
             // it was consulted.
             s.in.display_rider = s.rider(1);
             auto official = std::make_shared<models::Rider>(*s.rider(1));
             official->status = "FINISHED";
             official->time = 61.456;
             official->total_faults = 4;
             official->rank = 2;
             // Matches by pointer, not by content, and hands back other riders as they came. Both
             // riders are captured by value because the function is called after this setup has
             // returned. The expected values also show the rounding: current_time keeps 61.456
             // while time_seconds gives 61.46.
             s.in.official_counterpart = [local = s.rider(1), official](const RiderPtr& r) {
                 return r == local ? official : r;
             };
         },
         {{"/current_rider", "Lovas 2"},
          {"/current_time", 61.456},
          {"/time_seconds", 61.46},
          {"/current_rank", 2},
          {"/faults", 4.0},
          {"/current_protocol_row", 1},
          {"/start_position", nullptr},
          {"/upcoming", json::array()},
          {"/current_faults_display", "4"}}},
        {"four jump-off candidates over ten results",
         "faults_time_jump_off",
         10,
         {},
         [](Scene& s) {
             // Ranks run 1 to 10 in start order, so results/0 is rider(0), a candidate, and
             // results/4 is rider(4), the first one outside the four candidates.
             for (int i = 0; i < 10; ++i)
                 s.finish(i, i + 1);
             s.in.protocol_session_active = true;
             s.in.jump_off_start_time_text = "14:30";
             s.in.jump_off_candidates = {s.rider(2), s.rider(0), s.rider(1), s.rider(3)};
         },
         {{"/jump_off_results_preview", true},
          {"/jump_off_candidate_count", 4},
          {"/jump_off_start_time", "14:30"},
          {"/results/0/jump_off_qualified", true},
          {"/results/4/jump_off_qualified", false}}},
        {"seven jump-off candidates fill two pages",
         "style_jump_off",
         10,
         {},
         [](Scene& s) {
             // The style scores are set as well because this mode judges by style. Just the count
             // of seven is checked here; the rows of such a preview are checked in the paging test
             // further down.
             for (int i = 0; i < 10; ++i) {
                 s.finish(i, i + 1);
                 s.rider(i)->style_score = 8.0;
                 s.rider(i)->style_total_score = 8.0;
             }
             s.in.protocol_session_active = true;
             s.in.jump_off_start_time_text = "14:30";
             for (int i = 0; i < 7; ++i)
                 s.in.jump_off_candidates.push_back(s.rider(i));
         },
         {{"/jump_off_candidate_count", 7}}},
        {"a confirmed jump-off start shows no preview",
         "faults_time_jump_off",
         10,
         {},
         [](Scene& s) {
             for (int i = 0; i < 10; ++i)
                 s.finish(i, i + 1);
             s.in.protocol_session_active = true;
             s.in.jump_off_start_time_text = "14:30";
             // The start time and the two candidates are still in the input. This flag alone must
             // turn the preview off and bring out a count of 0, no rows and an empty start time.
             s.in.jump_off_start_confirmed = true;
             s.in.jump_off_candidates = {s.rider(0), s.rider(1)};
         },
         {{"/jump_off_results_preview", false},
          {"/jump_off_candidate_count", 0},
          {"/jump_off_preview_rows", json::array()},
          {"/jump_off_start_time", ""}}},
        {"a second-round elimination in a two-round class",
         "two_round",
         3,
         {},
         [](Scene& s) {
             // The eliminated rider keeps rank 1 and therefore the first row, although its faults,
             // second-round time and combined faults must all come out null. The time of 30.0 set
             // below is there to prove that it is held back.
             s.finish(0, 1, 0.0);
             // Written in lower case on purpose: the document must still show "EL" and treat the
             // row as eliminated.
             s.rider(0)->jump_off_status = "el";
             s.rider(0)->jump_off_time = 30.0;
             // This rider has no second round, so its jump-off fields are null and the combined
             // faults are just the first round's 4.0. Rank 3 puts it behind the rider finished
             // next, whose 0.0 and 4.0 also add up to 4.0.
             s.finish(1, 3, 4.0);
             s.finish(2, 2, 0.0);
             s.rider(2)->jump_off_status = "FINISHED";
             s.rider(2)->jump_off_total_faults = 4.0;
             s.rider(2)->jump_off_time = 31.5;
         },
         {{"/results/0/status", "EL"},
          {"/results/0/result_status", "Kizárva"},
          {"/results/0/result_status_key", "faults"},
          {"/results/0/faults", nullptr},
          {"/results/0/jump_off_time", nullptr},
          {"/results/0/combined_faults", nullptr},
          {"/results/1/rider", "Lovas 3"},
          {"/results/1/jump_off_faults", 4.0},
          {"/results/1/jump_off_time", 31.5},
          {"/results/1/combined_faults", 4.0},
          {"/results/2/status", "FINISHED"},
          {"/results/2/jump_off_faults", nullptr},
          {"/results/2/jump_off_time", nullptr},
          {"/results/2/combined_faults", 4.0},
          {"/results/2/result_status", ABSENT}}},
        {"one category: no categories, unranked last",
         "faults_time",
         3,
         {},
         [](Scene& s) {
             // The ranks are none, 2 and 1 in start order, so the rows must come out exactly
             // reversed, with the missing rank sorted behind the others. All three riders have the
             // category "Nyitott", yet with a single category the rows carry an empty one.
             s.finish(0, std::nullopt);
             s.finish(1, 2);
             s.finish(2, 1);
         },
         {{"/result_show_categories", false},
          {"/results/0/rider", "Lovas 3"},
          {"/results/1/rider", "Lovas 2"},
          {"/results/2/rider", "Lovas 1"},
          {"/results/0/category", ""},
          {"/results/0/category_sort", json::array()},
          {"/current_category", ""}}},
        {"two categories: grouped by block",
         "faults_time",
         4,
         {"Nyitott", "2. Start"},
         [](Scene& s) {
             // Ranks fall from 4 to 1 in start order. Lovas 3 and 1 (ranks 2 and 4) are in
             // Nyitott, Lovas 4 and 2 (ranks 1 and 3) in 2. Start. The category block comes before
             // the rank, so the holder of rank 1 is only the third row.
             for (int i = 0; i < 4; ++i)
                 s.finish(i, 4 - i);
         },
         {{"/result_show_categories", true},
          {"/results/0/category", "Nyitott"},
          {"/results/0/category_sort", json::array({0, "nyitott"})},
          {"/results/0/rider", "Lovas 3"},
          {"/results/1/rider", "Lovas 1"},
          {"/results/2/category_sort", json::array({3, "2 start"})},
          {"/results/2/rider", "Lovas 4"},
          {"/competition_category", "Nyitott, 2. Start"}}},
        {"VK and EL rows",
         "faults_time",
         3,
         {},
         [](Scene& s) {
             // finish() leaves a time of 60.0 on this rider. The status set on the next line must
             // override it, so that time and faults are null in the row.
             s.finish(0, std::nullopt, 0.0);
             s.rider(0)->status = "VK";
             s.finish(1, std::nullopt, 4.0);
             s.rider(1)->status = "EL";
         },
         {{"/results/0/result_status", "VK"},
          {"/results/0/time", nullptr},
          {"/results/0/faults", nullptr},
          {"/results/1/result_status", "Kizárva"},
          {"/results/1/result_status_key", "faults"}}},
        {"an EL row in Table C",
         "table_c",
         2,
         {},
         [](Scene& s) {
             // In this mode the status text belongs in the adjusted_time column, not in the faults
             // column used by the elimination cases above.
             s.finish(0, std::nullopt);
             s.rider(0)->status = "EL";
         },
         {{"/results/0/result_status_key", "adjusted_time"}, {"/results/0/adjusted_time", nullptr}}},
        {"number, height and category of the class name",
         "two_round",
         2,
         {"VK"},
         [](Scene& s) { s.in.class_name = "12) 120-130 cm Kétfordulós"; },
         {{"/competition_number", 12},
          {"/competition_height_cm", 120},
          {"/competition_height_label", "120-130 cm"},
          {"/competition_category", ""}}},
        {"a class name without number or height and no selector",
         "faults_time",
         2,
         {},
         [](Scene& s) { s.in.class_name = "Felkészítő pályabejárás"; },
         {{"/competition_number", ""},
          {"/competition_height_cm", nullptr},
          {"/competition_height_label", ""},
          {"/competition_category", ""}}},
        {"the selector's place numbers a class without a leading number",
         "faults_time",
         2,
         {},
         [](Scene& s) {
             // With no number at the front of the name, the zero-based selector position supplies
             // it: 3 becomes number 4. The height is still read from the name, and its label keeps
             // the capital letters as typed.
             s.in.class_name = "Nagydíj 140 CM";
             s.in.selector_position = 3;
         },
         {{"/competition_number", 4},
          {"/competition_height_cm", 140},
          {"/competition_height_label", "140 CM"}}},
        {"six riders left",
         "faults_time",
         7,
         {},
         [](Scene& s) {
             // One of seven is done and the second is riding. The upcoming list starts with the
             // rider on course, so its entries have orders 2 to 7 and the last one, at index 5,
             // has five starts ahead of it.
             s.finish(0, 1);
             s.in.display_rider = s.rider(1);
             s.in.clock_running = true;
         },
         {{"/start_position", 2},
          {"/start_total", 7},
          {"/upcoming/0/order", 2},
          {"/upcoming/5/starts_ahead", 5}}},
        {"the countdown stopped at 12.3 s",
         "faults_time",
         3,
         {},
         [](Scene& s) {
             // A stopped countdown is neither running nor gone: the document must still say
             // countdown and keep the timer visible, with the remaining 12.3 as its seconds, while
             // timer_running is false.
             s.in.display_rider = s.rider(0);
             s.in.countdown_stopped = true;
             s.in.countdown_remaining = 12.3;
         },
         {{"/countdown", true},
          {"/timer_running", false},
          {"/time_seconds", 12.3},
          {"/timer_visible", true},
          {"/current_order", 1}}},
        {"a finished style rider with the clock standing",
         "style_competition",
         3,
         {},
         [](Scene& s) {
             // The clock is never started in this scene, so the result alone is on show: the timer
             // is hidden and the summary gives the style total instead.
             s.finish(0, 1);
             s.rider(0)->style_score = 7.5;
             s.rider(0)->style_total_score = 7.5;
             s.in.display_rider = s.rider(0);
         },
         {{"/timer_visible", false}, {"/current_result_summary", "Összpont 7.5"}, {"/current_rank", 1}}},
        {"faults and jump-off 4+0",
         "faults_time_jump_off",
         3,
         {},
         [](Scene& s) {
             // No jump-off faults are set, and the display counts them as 0 in "4+0". The seconds
             // come from the jump-off's 38.2, not the first round's 60.0, while faults stays at
             // the first round's 4.0.
             s.finish(0, 1, 4.0);
             s.rider(0)->jump_off_time = 38.2;
             s.rider(0)->jump_off_status = "FINISHED";
             s.in.display_rider = s.rider(0);
         },
         {{"/current_faults_display", "4+0"}, {"/time_seconds", 38.2}, {"/faults", 4.0}}},
        {"two phases 4+4",
         "two_phase",
         3,
         {},
         [](Scene& s) {
             // Unlike the jump-off case above, the two phases form one result, so both the display
             // text and the number give the sum 4 + 4 = 8.
             s.finish(0, 1, 4.0);
             s.rider(0)->jump_off_total_faults = 4.0;
             s.rider(0)->jump_off_time = 25.5;
             s.rider(0)->jump_off_status = "FINISHED";
             s.in.display_rider = s.rider(0);
         },
         {{"/current_faults_display", "8"}, {"/faults", 8.0}}},
        {"no unsent edits",
         "faults_time",
         2,
         {},
         [](Scene& s) {
             // A known snapshot version is not enough to send the rows: without the dirty flags
             // none of the optional protocol or course keys may appear, not even as null.
             s.in.protocol_snapshot_version = 7;
             s.in.protocol_snapshot_competition_id = "501";
         },
         {{"/protocol_rows", ABSENT},
          {"/protocol_edit_revision", ABSENT},
          {"/protocol_base_version", ABSENT},
          {"/course_data", ABSENT},
          {"/course_base_version", ABSENT},
          {"/championship_spotlight", ABSENT}}},
        {"unsent rows build on this class's version only",
         "faults_time",
         2,
         {},
         [](Scene& s) {
             // Both blocks are unsent, but only the protocol snapshot has this class's id "501",
             // so its version 7 is used. The course snapshot belongs to "499", and its version 3
             // must be replaced by 0.
             s.in.protocol_sync_dirty = true;
             s.in.protocol_edit_revision = 12;
             s.in.protocol_snapshot_version = 7;
             s.in.protocol_snapshot_competition_id = "501";
             s.in.course_sync_dirty = true;
             s.in.course_snapshot_version = 3;
             s.in.course_snapshot_competition_id = "499";
             s.in.time_allowed = 72.0;
             // course_speed is given both as the text "350" and as the number 350.0 below. The
             // number must win in course_data, whereas course_time_allowed has no such rival and
             // stays the text "72".
             s.in.course_state = {{"course_time_allowed", "72"}, {"course_speed", "350"}};
             s.in.course_speed = 350.0;
         },
         {{"/protocol_rows/1/row", 1},
          {"/protocol_rows/1/values/rider_name", "Lovas 2"},
          {"/protocol_edit_revision", 12},
          {"/protocol_base_version", 7},
          {"/course_base_version", 0},
          {"/course_data/course_time_allowed", "72"},
          {"/course_data/time_allowed", 72.0},
          {"/course_data/course_speed", 350.0},
          {"/course_data/qualification_percent", 25.0}}},
        {"another class's spotlight stays out",
         "faults_time",
         2,
         {},
         [](Scene& s) {
             // The event matches and just the class differs, 502 against 501, so the event id
             // alone must not let the spotlight through.
             s.in.spotlight = json{{"event_id", "812"}, {"competition_id", 502}, {"title", "x"}};
         },
         {{"/championship_spotlight", ABSENT}}},
        {"this class's spotlight is copied",
         "faults_time",
         2,
         {},
         [](Scene& s) {
             // One id is a number and the other a string, while the input holds both as strings.
             // The comparison must look at the value and not at the JSON type.
             s.in.spotlight = json{{"event_id", 812}, {"competition_id", "501"}, {"title", "x"}};
         },
         {{"/championship_spotlight/title", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(c.mode, c.riders, c.categories);
        c.setup(scene);
        // The conversion to plain json sorts the keys, which is harmless for lookups by pointer.
        // Key order is checked in a test of its own on the unconverted document.
        const json document = json(build_live_payload(scene.in));
        for (const auto& [pointer, value] : c.expect) {
            SCOPED_TRACE(pointer);
            const json::json_pointer at(pointer);
            // The marker has to be caught before the comparison below, because it stands for a
            // missing key and is not a value to compare with.
            if (value.is_discarded()) {
                EXPECT_FALSE(document.contains(at));
                continue;
            }
            // A missing key ends the whole test here, including the cases that follow, since at()
            // on the next line would throw. A wrong value only records a failure and the loop goes
            // on.
            ASSERT_TRUE(document.contains(at));
            EXPECT_EQ(document.at(at), value);
        }
    }
}

// The expected rows show pages of six: 4 candidates are filled up with the 2 best others to 6
// rows, 7 candidates with 5 others to 12. Without candidates there are no rows at all, rather than
// a page of others.
TEST(LivePayload, JumpOffPreviewPagesHoldTheCandidatesThenTheBestOthers)
{
    struct Preview
    {
        int candidates;
        json orders;
        // Null here means that the names are not compared for that entry, only the order numbers.
        json riders;
    };
    const Preview previews[] = {
        {4, json::array({1, 2, 3, 4, 5, 6}),
         json::array({"Lovas 3", "Lovas 1", "Lovas 2", "Lovas 4", "Lovas 5", "Lovas 6"})},
        {7, json::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), nullptr},
        {0, json::array(), json::array()},
    };
    for (const auto& p : previews) {
        SCOPED_TRACE(p.candidates);
        // Fourteen riders leave enough others to fill the second page: seven candidates need five
        // more, and two riders remain over.
        Scene scene("faults_time_jump_off", 14);
        for (int i = 0; i < 14; ++i)
            scene.finish(i, i + 1);
        scene.in.protocol_session_active = true;
        scene.in.jump_off_start_time_text = "14:30";
        // The candidates in their own order, which is not the rank order.
        if (p.candidates == 4)
            scene.in.jump_off_candidates = {scene.rider(2), scene.rider(0), scene.rider(1), scene.rider(3)};
        // The loop condition also serves as the test for this entry; for the other two it is false
        // at once and nothing is added.
        for (int i = 0; p.candidates == 7 && i < 7; ++i)
            scene.in.jump_off_candidates.push_back(scene.rider(i));
        const json document = json(build_live_payload(scene.in));
        // The preview is on between the rounds, also while nobody qualifies.
        EXPECT_EQ(document["jump_off_results_preview"], true);
        EXPECT_EQ(document["jump_off_candidate_count"], p.candidates);
        EXPECT_EQ(array_of(document, "jump_off_preview_rows", "jump_off_order"), p.orders);
        if (!p.riders.is_null()) {
            EXPECT_EQ(array_of(document, "jump_off_preview_rows", "rider"), p.riders);
        }
    }
}

// The first three entries have a wording of their own and no estimate. From the fourth on, the
// estimate is two minutes for each start ahead: 3, 4 and 5 starts give 6, 8 and 10.
TEST(LivePayload, UpcomingStartsNameTheirPlaceAndEstimateFromTheFourth)
{
    Scene scene("faults_time", 8);
    scene.finish(0, 1);
    // This rider, order 4, lies beyond the current one, so the list must skip it by its finished
    // state and not simply by its position. The orders therefore jump from 3 to 5.
    scene.finish(3, 2); // already done further down the list
    scene.in.display_rider = scene.rider(1);
    const json document = json(build_live_payload(scene.in));
    EXPECT_EQ(array_of(document, "upcoming", "status"),
              json::array({"Versenyzik", "Felkészül", "Kapuban", "Várakozik", "Várakozik", "Várakozik"}));
    EXPECT_EQ(array_of(document, "upcoming", "estimated_minutes"),
              json::array({nullptr, nullptr, nullptr, 6, 8, 10}));
    EXPECT_EQ(array_of(document, "upcoming", "order"), json::array({2, 3, 5, 6, 7, 8}));
}

// A new or moved key has to be entered in the expected list at its exact place. The two dirty
// flags and the matching spotlight are set because the blocks at the end are left out without
// them.
TEST(LivePayload, KeysComeInTheirDocumentedOrderAndTheOptionalBlocksLast)
{
    Scene scene("faults_time", 2);
    scene.in.protocol_sync_dirty = true;
    scene.in.course_sync_dirty = true;
    scene.in.spotlight = json{{"event_id", "812"}, {"competition_id", "501"}};
    // Kept in its own type: turning it into plain json would sort the keys alphabetically and the
    // order could no longer be seen.
    const LivePayload document = build_live_payload(scene.in);
    std::vector<std::string> keys;
    for (const auto& item : document.items())
        keys.push_back(item.key());
    const std::vector<std::string> expected = {"event_source",
                                               "competition_id",
                                               "competition",
                                               "competition_number",
                                               "competition_height_cm",
                                               "competition_height_label",
                                               "competition_category",
                                               "next_competition_start_epoch_ms",
                                               "next_competition_start_time",
                                               "protocol_session_active",
                                               "manual_deleted_roster_keys",
                                               "explicitly_cleared_result_orders",
                                               "championship_jump_off",
                                               "adjudication",
                                               "jump_off_obstacles",
                                               "jump_off_results_preview",
                                               "jump_off_candidate_count",
                                               "jump_off_preview_rows",
                                               "result_mode",
                                               "current_order",
                                               "current_start_order",
                                               "current_protocol_row",
                                               "jump_off_active",
                                               "second_round_active",
                                               "current_rank",
                                               "current_result_summary",
                                               "current_exam_result",
                                               "time_allowed",
                                               "time_limit",
                                               "ideal_time",
                                               "course_speed",
                                               "course_length",
                                               "secondary_time_allowed",
                                               "secondary_course_speed",
                                               "qualification_percent",
                                               "current_time",
                                               "current_status",
                                               "current_ideal_delta",
                                               "current_style_score",
                                               "current_style_deduction",
                                               "current_style_total",
                                               "current_table_c_penalty",
                                               "current_adjusted_time",
                                               "current_jump_off_faults",
                                               "current_jump_off_time",
                                               "current_rider",
                                               "current_category",
                                               "current_club",
                                               "current_trainer",
                                               "current_horse",
                                               "current_horse_details",
                                               "time_display",
                                               "time_seconds",
                                               "timer_running",
                                               "two_phase_display_hold",
                                               "two_phase_display_hold_seconds",
                                               "timer_paused",
                                               "timer_visible",
                                               "timer_status",
                                               "countdown",
                                               "faults",
                                               "current_faults_display",
                                               "current_time_faults",
                                               "current_progressive_score",
                                               "status",
                                               "start_position",
                                               "start_total",
                                               "result_show_categories",
                                               "jump_off_start_time",
                                               "upcoming",
                                               "results",
                                               "startlist",
                                               "championship_spotlight",
                                               "course_data",
                                               "course_base_version",
                                               "protocol_rows",
                                               "protocol_edit_revision",
                                               "protocol_base_version"};
    EXPECT_EQ(keys, expected);
}

// Building the document also writes to the displayed rider: its ideal time and difference are
// filled in. For 62.5 s against an ideal 60.0 s the summary reads 2.50. Code that builds a
// document in this mode must expect that side effect.
TEST(LivePayload, TheIdealTimeModeRefreshesTheCurrentRidersDifferenceAndNothingElse)
{
    Scene scene("ideal_time", 3);
    scene.finish(0, 1, 0.0, 62.5);
    scene.finish(1, 2, 0.0, 58.0);
    // A stale value that does not fit the rider's time of 58.0. It must survive the build, which
    // shows that only the displayed rider is recalculated.
    scene.rider(1)->ideal_time_delta = 9.0;
    scene.in.display_rider = scene.rider(0);
    scene.in.ideal_time = 60.0;
    const json document = json(build_live_payload(scene.in));
    // Must hold before the optional is dereferenced below, so a failure stops the test here.
    ASSERT_TRUE(scene.rider(0)->ideal_time_delta.has_value());
    EXPECT_EQ(scene.rider(0)->ideal_time, 60.0);
    EXPECT_EQ(document["current_ideal_delta"], *scene.rider(0)->ideal_time_delta);
    EXPECT_EQ(document["current_result_summary"], "Eltérés 2.50 mp");
    // Another rider keeps what it had.
    EXPECT_EQ(scene.rider(1)->ideal_time_delta, 9.0);
    EXPECT_FALSE(scene.rider(1)->ideal_time.has_value());
}

TEST(LivePayload, ARunningClockChangesTheSignatureOncePerSecond)
{
    Scene scene("faults_time", 2);
    scene.in.display_rider = scene.rider(0);
    scene.in.clock_running = true;
    // Each call sets both the elapsed time and its text before it builds, so the result does not
    // depend on the previous call, nor on the order in which two calls inside one check are
    // evaluated.
    const auto signature_at = [&scene](double seconds) {
        scene.in.clock_elapsed = seconds;
        scene.in.time_display = std::to_string(seconds);
        return live_publish_signature(build_live_payload(scene.in));
    };
    const std::string first = signature_at(10.05);
    // 10.05, 10.5 and 10.95 all lie in second 10 and must give one signature, even though the
    // seconds and the display text differ. 11.0 begins the next second.
    EXPECT_EQ(signature_at(10.5), first);
    EXPECT_EQ(signature_at(10.95), first);
    EXPECT_NE(signature_at(11.0), first);
    // A standing clock's every hundredth counts.
    scene.in.clock_running = false;
    scene.in.timer_paused = true;
    EXPECT_NE(signature_at(10.05), signature_at(10.06));
}

// The signature's meaning: the canonical text of the document with a running clock's figures reduced to
// its whole second.
std::string canonical_form(const LivePayload& document)
{
    // Works on a copy because the clock fields are erased below, and the caller goes on using the
    // document.
    LivePayload copy = document;
    // A document without this key counts as one with a standing clock and keeps its exact figures.
    if (copy.value("timer_running", false)) {
        const double seconds = copy.value("time_seconds", 0.0);
        copy.erase("time_seconds");
        copy.erase("time_display");
        // Both 10.05 and 10.95 become 10; a negative reading is raised to 0. Without this key in
        // place of the erased ones, the form would not change at all while the clock runs.
        copy["_timer_second"] = static_cast<long long>(std::max(0.0, std::floor(seconds)));
    }
    return common::canonical_dumps(copy);
}

// A class of 200 late in its day, built step by step with the rows of earlier calls kept: every document
// equals a fresh build, and the signature changes exactly when the canonical form does.
TEST(LivePayload, KeptRowsGiveTheFreshDocumentAndTheSignatureFollowsTheCanonicalForm)
{
    // The two categories alternate, so category blocks take part in the row order. Riders 0 to 189
    // are done, with faults cycling through 0, 4 and 8, rider 190 is on the clock and the rest are
    // waiting.
    Scene scene("faults_time", 200, {"Nyitott", "Amatőr"});
    for (int i = 0; i < 190; ++i)
        scene.finish(i, i + 1, (i % 3) * 4.0, 60.0 + i / 10.0);
    scene.in.display_rider = scene.rider(190);
    scene.in.clock_running = true;
    scene.in.clock_elapsed = 10.05;
    scene.in.time_allowed = 72.0;
    // Stands outside the riders: a change here alters no rider field, so kept rows must also
    // notice what the callback returns. It is keyed by address and captured by reference, so it
    // has to outlive the builds below.
    std::map<const models::Rider*, json> standings;
    scene.in.championship_row_for = [&standings](const models::Rider& rider) -> std::optional<json> {
        const auto found = standings.find(&rider);
        return found == standings.end() ? std::nullopt : std::optional<json>(found->second);
    };

    struct Step
    {
        const char* name;
        std::function<void(Scene&)> change;
    };
    // The steps add up: each one starts from the scene the previous ones left, and some rely on
    // that, such as the change of a standing's total or the clearing of an obstacle. Moving or
    // removing a step can empty a later one of its meaning.
    const std::vector<Step> steps = {
        {"nothing", [](Scene&) {}},
        {"clock tick within the second", [](Scene& s) { s.in.clock_elapsed = 10.55; }},
        {"clock tick within the second again",
         [](Scene& s) {
             // The text changes along with the seconds here. While the clock runs, both are left
             // out of the canonical form, so the signature must stay the same.
             s.in.clock_elapsed = 10.95;
             s.in.time_display = "10.95";
         }},
        {"clock into the next second", [](Scene& s) { s.in.clock_elapsed = 11.0; }},
        {"running time faults", [](Scene& s) { s.rider(190)->time_faults = 1.0; }},
        {"finish",
         [](Scene& s) {
             // Clock and result change in one step. From here the clock stands, so the signature
             // again depends on the exact figures and not on the whole second.
             s.in.clock_running = false;
             s.in.clock_elapsed = 61.37;
             s.finish(190, 191, 4.0, 61.37);
         }},
        {"status change", [](Scene& s) { s.rider(191)->status = "EL"; }},
        {"course change", [](Scene& s) { s.in.time_allowed = 75.0; }},
        {"course change of a rider field", [](Scene& s) { s.rider(5)->ideal_time_delta = 1.5; }},
        {"rider activation", [&](Scene& s) { s.in.display_rider = s.rider(192); }},
        {"a waiting rider's horse", [](Scene& s) { s.rider(196)->horse_name = "Más Ló"; }},
        {"a waiting rider's start order", [](Scene& s) { s.rider(197)->order = 250; }},
        {"remote protocol state",
         [](Scene& s) {
             // Twenty rows change at once. The new ranks 180 down to 161 are already held by
             // riders 179 down to 160, so this also puts pairs of equal ranks into the result
             // list.
             for (int i = 20; i < 40; ++i) {
                 s.rider(i)->total_faults += 4.0;
                 s.rider(i)->rank = 200 - i;
             }
         }},
        {"a championship standing",
         [&](Scene& s) {
             standings[s.rider(3).get()] = json{{"rank", 1}, {"total", 4.0}};
         }},
        {"the standing's total", [&](Scene& s) { standings[s.rider(3).get()]["total"] = 8.0; }},
        {"unsent protocol rows",
         [](Scene& s) {
             s.in.protocol_sync_dirty = true;
             s.in.protocol_edit_revision = 7;
         }},
        {"the next edit of the rows", [](Scene& s) { s.rider(0)->protocol_notes = "javítva"; }},
        {"an obstacle of the timed rider", [](Scene& s) { s.rider(190)->protocol_faults["3"] = 4LL; }},
        {"the same obstacle cleared again", [](Scene& s) { s.rider(190)->protocol_faults["3"] = 0LL; }},
        {"a field only the protocol rows carry",
         [](Scene& s) { s.rider(7)->time_limit_decision = "continue"; }},
        {"two rows change places",
         [](Scene& s) {
             // Only positions change, the rider objects stay the same. The dashboard rows are a
             // separate list and are assigned again to follow the swap.
             std::swap(s.competition.startlist[10], s.competition.startlist[11]);
             s.in.dashboard_rows = s.competition.startlist;
         }},
        {"one category only",
         [](Scene& s) {
             // Half of the riders are in this category already. Their rows change all the same,
             // because a class with one category shows none in its rows.
             for (int i = 0; i < 200; ++i)
                 s.rider(i)->category = "Nyitott";
         }},
        {"jump-off",
         [](Scene& s) {
             s.competition.jump_off_startlist = {s.rider(0), s.rider(1)};
             s.competition.jump_off_active = true;
             s.competition.jump_off_index = 0;
         }},
        {"no qualification share", [](Scene& s) { s.in.qualification_percent = 0.0; }},
        // Equal as numbers, written differently.
        {"the same share as minus zero", [](Scene& s) { s.in.qualification_percent = -0.0; }},
        {"nothing after all", [](Scene&) {}},
    };

    // Lives outside the loop so that rows made in one step are offered to the next. A new cache
    // for each step would make the comparison with the fresh build prove nothing.
    LivePayloadCache cache;
    std::string signature;
    std::string form;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(scene);
        // A copy with the cache attached, while scene.in stays without it for the fresh build.
        // Both refer to the same riders, so the two builds see the same state.
        LivePayloadInput kept = scene.in;
        kept.cache = &cache;
        const LivePayloadDraft draft = draft_live_payload(kept);
        const LivePayload fresh = build_live_payload(scene.in);
        const LivePayload document = draft.document();
        EXPECT_EQ(document, fresh);
        // Comparing the text shows what the comparison by value can miss, for example 0.0 against
        // -0.0, which are equal as numbers.
        EXPECT_EQ(document.dump(), fresh.dump()) << "the same members in the same order";
        EXPECT_EQ(draft.json_document(), nlohmann::json(fresh)) << "what the publication job sends";
        EXPECT_EQ(draft.signature(), live_payload_signature(fresh));
        const std::string now = canonical_form(fresh);
        // The first step has no predecessor to compare with. After that the check works in both
        // directions: a signature that changes needlessly fails just like one that misses a
        // change.
        if (!form.empty()) {
            EXPECT_EQ(draft.signature() != signature, now != form);
        }
        signature = draft.signature();
        form = now;
        // A caller's changes to its document reach neither the window's riders nor the next document.
        LivePayload taken = draft.document();
        taken["startlist"][0]["rider_name"] = "Más Lovas";
        if (!taken["results"].empty())
            taken["results"][0]["rider"] = "Más Lovas";
        // Asked first because indexing a missing key in a document that can be changed would add
        // it.
        if (taken.contains("protocol_rows"))
            taken["protocol_rows"][0]["values"]["rider_name"] = "Más Lovas";
    }
}

// The check that runs several times a second at rest: a class that did not change makes no row or
// upcoming entry anew, and a change makes only the rows it touches.
TEST(LivePayload, KeptRowsAreMadeAgainOnlyWhereTheirRiderChanged)
{
    // Kept rows are counted here rather than compared: the cache reports how many rows it has made
    // so far, and each step states by how much that number may grow.
    Scene scene("faults_time", 200);
    for (int i = 0; i < 20; ++i)
        scene.finish(i, i + 1);
    scene.in.display_rider = scene.rider(20);
    LivePayloadCache cache;
    scene.in.cache = &cache;
    // Fills the cache, so that the steps below start from a state in which the rows already exist.
    // The upcoming list covers riders 20 to 199, hence 180 entries.
    const LivePayload first = draft_live_payload(scene.in).document();
    ASSERT_EQ(first["upcoming"].size(), 180u);

    struct Step
    {
        const char* name;
        std::function<void(Scene&)> change;
        // The exact growth of the counter, so making too many rows fails the test just as making
        // too few does.
        std::size_t made;
    };
    const std::vector<Step> steps = {
        {"nothing", [](Scene&) {}, 0},
        {"nothing again", [](Scene&) {}, 0},
        // Its start-list row and its upcoming entry.
        {"a waiting rider's horse", [](Scene& s) { s.rider(150)->horse_name = "Más Ló"; }, 2},
        // Its start-list row and its result row.
        {"a finished rider's time", [](Scene& s) { s.rider(3)->time = 61.0; }, 2},
        // Every entry after the finished rider moves up a place.
        {"the current rider finishes",
         [](Scene& s) {
             // Rider 20 gets a new start-list row and a first result row, and riders 21 to 199 get
             // new upcoming entries: 1 + 1 + 179. Rider 21 becoming the current one must not cost
             // a start-list row.
             s.finish(20, 21);
             s.in.display_rider = s.rider(21);
         },
         1 + 1 + 179},
        {"nothing after all", [](Scene&) {}, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(scene);
        // The counter only ever matters as a difference: it is read after the change and again
        // after the draft, before the document is taken from it.
        const std::size_t before = cache.rows_made();
        const LivePayloadDraft draft = draft_live_payload(scene.in);
        EXPECT_EQ(cache.rows_made() - before, step.made);
        LivePayloadInput fresh = scene.in;
        // Detached from the cache, so this build neither profits from kept rows nor adds to the
        // counter that the next step reads.
        fresh.cache = nullptr;
        EXPECT_EQ(draft.document(), build_live_payload(fresh));
    }
}

// Whole numbers lose their decimals, fractions keep just the digits they need, and a missing value
// reads "0" instead of an empty text. A million switches to the exponent form "1e+06".
TEST(LivePayload, CompactFaultsUseTheShortestGeneralForm)
{
    const std::pair<std::optional<double>, const char*> values[] = {
        {4.0, "4"}, {4.5, "4.5"}, {0.25, "0.25"}, {1000000.0, "1e+06"}, {std::nullopt, "0"}};
    for (const auto& [value, text] : values)
        EXPECT_EQ(compact_faults(value), text);
}

} // namespace
} // namespace vyx::gui::venue_link
