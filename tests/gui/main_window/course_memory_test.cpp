/*
 * Follows course data through a day of competitions: parsing and storing the field texts,
 * remembering a course by height, offering the previous competition's course for copying, and
 * clearing it. The first tests call the plain event_session functions. The CourseMemory tests load
 * start lists one after the other into a main window and type courses on its dashboard. They then
 * read the three places where a course lives: the dashboard fields, the protocol setup cache of
 * the current competition, and the round's memory by event and height. A course reaches the cache
 * through course_data_changed(), so typing into the fields is always followed by that call.
 */
#include <gtest/gtest.h>

#include <QLineEdit>

#include "../../support/excel_fixtures.h"
#include "competition/protocol_document.h"
#include "gui/event_session/course_data.h"
#include "gui/main_window/main_window.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/unit_line_edit.h"
#include "main_window_fixture.h"

namespace vyx::gui::main_window
{
namespace
{

using nlohmann::json;
namespace fs = std::filesystem;
using V = excel::test::FixtureValue;

TEST(CourseData, FieldTextsReadAsNumbersOnlyWhenTheyAreNumbers)
{
    struct Case
    {
        const char* text;
        std::optional<double> number;
    };
    // A decimal comma counts as a point and outer blanks are ignored, but the whole text has to be
    // a number. So "78,5" gives 78.5, while "70 mp" is rejected instead of being read as 70, and
    // "1,2,3" has one separator too many.
    const Case cases[] = {
        {"78", 78.0},         {"78,5", 78.5},           {" 72.25 ", 72.25},      {"", std::nullopt},
        {"  ", std::nullopt}, {"kb. 70", std::nullopt}, {"70 mp", std::nullopt}, {"1,2,3", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(event_session::course_number(c.text), c.number);
    }
}

TEST(CourseData, RecordsKeepTheTextsAndTreatAnythingElseAsEmpty)
{
    const event_session::CourseDataValues values =
        event_session::CourseDataValues::from_json({{"speed", "350"},
                                                    {"time_allowed", "72,5"},
                                                    {"length", 400},
                                                    {"is_table_c", true},
                                                    {"qualification_percent", ""}});
    EXPECT_EQ(values.speed, "350");
    EXPECT_EQ(values.time_allowed, "72,5") << "the text as typed, decimal comma and all";
    EXPECT_EQ(values.length, "") << "a value that is no text is no field text";
    EXPECT_TRUE(values.is_table_c);
    // JSON of the wrong shape, here an array, gives an empty record and no exception.
    EXPECT_EQ(event_session::CourseDataValues::from_json(json::array({1, 2})),
              event_session::CourseDataValues{});
    // Writing and reading back must lose nothing, since a course that came back different would
    // look like a changed one.
    EXPECT_EQ(event_session::CourseDataValues::from_json(values.to_json()), values);

    event_session::CourseDataState state;
    state.course.time_limit = "90";
    state.qualification_percent = "30";
    EXPECT_FALSE(state.has_values()) << "time limits and the qualification percent are no course";
    // In the flat form the values of the first course get the prefix "course_", while the
    // qualification percent keeps its plain name.
    const json keys = state.to_json();
    EXPECT_EQ(keys.value("course_time_limit", ""), "90");
    EXPECT_EQ(keys.value("qualification_percent", ""), "30");
    EXPECT_FALSE(event_session::course_data_snapshot_has_values(keys));
    // One text in the jump-off course is enough to count as a course. The check on the state and
    // the one on its JSON snapshot have to agree, in both directions.
    state.jump_off_course.ideal_time = "41";
    EXPECT_TRUE(state.has_values());
    EXPECT_TRUE(event_session::course_data_snapshot_has_values(state.to_json()));
}

TEST(CourseData, LayoutValuesAreCopiedOnlyWhenTheSetupHoldsSome)
{
    // A course speed is course data but no layout value, so this setup has nothing to copy. The
    // result is nullopt and not an empty object, which lets a caller tell the two apart.
    EXPECT_EQ(
        event_session::protocol_course_layout_values({{"mode", "faults_time"}, {"course_speed", "350"}}),
        std::nullopt);
    EXPECT_EQ(event_session::protocol_course_layout_values(json::array()), std::nullopt);
    // The obstacle count makes this setup worth copying. The other layout keys then come along as
    // they are, even the empty "triple", while "mode" is dropped because it does not belong to the
    // layout.
    EXPECT_EQ(event_session::protocol_course_layout_values(
                  {{"jump_count", 12}, {"mode", "x"}, {"triple", json::array()}}),
              (json{{"jump_count", 12}, {"triple", json::array()}}));

    struct Case
    {
        json value;
        bool present;
    };
    // Zero is a value, although it converts to false; null, blank text and empty containers are
    // not. A plain truth test would therefore lose a 0.
    const Case cases[] = {{nullptr, false},        {"", false}, {"  ", false}, {json::array(), false},
                          {json::object(), false}, {0, true},   {12, true},    {"8", true},
                          {json::array({3}), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(event_session::course_layout_value_present(c.value), c.present);
    }
}

// One start list row, its values in the order of the sheet's columns. The horse's id is built from
// the licence, "L-1001" giving "H-L-1001", so riders with different licences also have different
// horses.
std::vector<V> entry(double order, const std::string& license, const std::string& name)
{
    return {std::string("10:00"),
            order,
            license,
            name,
            std::string("H-") + license,
            std::string("Ló"),
            std::string("Tatai LK"),
            std::string(""),
            0.0};
}

// A window with an open event whose competitions are loaded one after the other, as the operator moves
// through the day.
class CourseMemory : public vyx::test::MainWindowFixture
{
protected:
    // Used as the current event id, as the folder name of the start lists and as the first half of
    // the height key. These have to match for a remembered course to be found again.
    static constexpr const char* EVENT = "77";

    MainWindow& open()
    {
        MainWindow& w = build();
        w.session().current_event_id = QString::fromLatin1(EVENT);
        // Three competitions share the height 110 and one has 125, so a test can move either to a
        // competition that inherits the remembered course or to one that does not.
        w.session().online_competitions = json::array({record("601", "A 110 cm"), record("602", "B 110 cm"),
                                                       record("603", "C 110 cm"), record("604", "D 125 cm")});
        return w;
    }

    static json record(const std::string& id, const std::string& title)
    {
        return {{"id", id}, {"title", title}, {"state", 0}};
    }

    // The path depends only on the competition's id. Loading a competition a second time writes
    // the same rows to the same file, so a protocol saved for that file is found again.
    fs::path startlist(const std::string& id, const std::string& class_name)
    {
        excel::test::StartlistFixture fixture;
        fixture.class_name = class_name;
        fixture.rows = {entry(1, "L-1001", "Kovács Ödön"), entry(2, "L-2002", "Szűcs Erzsébet")};
        const fs::path file = data_dir() / "events" / EVENT / "startlists" / ("competition-" + id + ".xlsx");
        fs::create_directories(file.parent_path());
        excel::test::write_startlist_fixture(file, fixture);
        return file;
    }

    void load(MainWindow& w, const std::string& id, const std::string& class_name)
    {
        // The class name goes into both the workbook and the competition record, so the two
        // sources cannot disagree about the height.
        w.session().load_startlist_file(startlist(id, class_name), record(id, class_name), true);
    }

    // The operator types a course on the dashboard: length and time allowed.
    static void type_course(MainWindow& w, const QString& length, const QString& time_allowed)
    {
        w.course_data_widget->length_input()->setText(length);
        w.course_data_widget->time_allowed_input()->setText(time_allowed);
        // Setting the texts is not enough: recalculate() derives the dependent values, and the
        // call after it stores the course in the setup cache and under its height.
        w.course_data_widget->recalculate(w.course_data_widget->time_allowed_input());
        w.session().course_changes().course_data_changed();
    }

    static QString time_allowed(const MainWindow& w)
    {
        return w.course_data_widget->time_allowed_input()->text();
    }
};

TEST_F(CourseMemory, ThePreviousCompetitionsCourseAndLayoutAreOfferedAndCopied)
{
    MainWindow& w = open();
    load(w, "601", "A 110 cm");
    type_course(w, QStringLiteral("400"), QStringLiteral("72"));
    // The layout is written directly into the setup cache, because the copy has to bring over
    // these entries in addition to the field texts.
    w.session().round().state().protocol_setup_cache["jump_count"] = 12;
    w.session().round().state().protocol_setup_cache["jump_off_jumps"] = json::array({1, 4, 7});

    load(w, "604", "D 125 cm");
    // Loading the same competition again leaves what was remembered of the one before.
    load(w, "604", "D 125 cm");
    ASSERT_TRUE(w.session().round().course.previous_competition_course_data);
    // Still the 72 of competition 601. Had the second load of 604 counted as a move, the empty
    // course of 604 would have replaced it.
    EXPECT_EQ(w.session().round().course.previous_competition_course_data->course.time_allowed, "72");
    EXPECT_EQ(time_allowed(w), "") << "another height brings no course of its own";

    auto rider = w.competition.startlist[0];
    rider->protocol_time_faults_override = 3.0;
    // The answer is queued beforehand, since the question is asked and answered within the next
    // call.
    prompter.answer_question(true);
    EXPECT_TRUE(w.session().course_keeper().prompt_copy_previous_competition_course_data());
    EXPECT_FALSE(rider->protocol_time_faults_override) << "the copied course is a new course";
    const auto questions = prompter.calls_of(look::PromptKind::Question);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Pályaadatok másolása");
    EXPECT_EQ(questions[0].text, "Ugyanaz-e a pálya, mint az előző versenyszámban?");
    EXPECT_EQ(time_allowed(w), "72");
    EXPECT_EQ(w.course_data_widget->length_input()->text(), "400");
    const json& setup = w.session().round().state().protocol_setup_cache;
    EXPECT_EQ(setup.value("course_time_allowed", ""), "72") << "the copy runs the fan-out";
    EXPECT_EQ(setup.value("jump_count", 0), 12);
    EXPECT_EQ(setup.value("jump_off_jumps", json()), json::array({1, 4, 7}));

    // The competition owns a course now: no second question.
    EXPECT_FALSE(w.session().course_keeper().prompt_copy_previous_competition_course_data());
    EXPECT_EQ(prompter.calls_of(look::PromptKind::Question).size(), 1u);
    EXPECT_TRUE(prompter.failures().isEmpty());
}

TEST_F(CourseMemory, NothingIsAskedWithoutAPreviousCourseOrWhenTheCompetitionHasOne)
{
    // Each case removes one condition for the question: there is no previous course, or the
    // current setup already holds a course value or a layout value.
    struct Case
    {
        const char* name;
        bool previous_competition;
        json current_setup;
    };
    const Case cases[] = {
        {"the first competition of the day", false, json::object()},
        {"a course of its own", true, {{"course_speed", "350"}}},
        {"a layout of its own", true, {{"jump_count", 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = open();
        if (c.previous_competition) {
            load(w, "601", "A 110 cm");
            type_course(w, QStringLiteral("400"), QStringLiteral("72"));
        }
        load(w, "604", "D 125 cm");
        // Replaces the setup after loading, so the competition has exactly these entries and
        // nothing the load may have put there.
        w.session().round().state().protocol_setup_cache = c.current_setup;
        // The prompter is shared by the windows of all cases, so the count is compared with its
        // value just before the call.
        const auto asked = prompter.calls_of(look::PromptKind::Question).size();
        EXPECT_FALSE(w.session().course_keeper().prompt_copy_previous_competition_course_data());
        EXPECT_EQ(prompter.calls_of(look::PromptKind::Question).size(), asked);
        // Not being asked is different from saying no: only a declined copy may mark the course as
        // cleared.
        EXPECT_FALSE(w.session().round().state().protocol_setup_cache.contains("course_data_cleared"));
    }
    EXPECT_TRUE(prompter.calls_of(look::PromptKind::Question).empty());
}

TEST_F(CourseMemory, DecliningTheCopyClearsTheCompetitionButNotTheCourseOfItsHeight)
{
    MainWindow& w = open();
    load(w, "601", "A 110 cm");
    type_course(w, QStringLiteral("400"), QStringLiteral("72"));
    load(w, "602", "B 110 cm");
    EXPECT_EQ(time_allowed(w), "72") << "the same height brings the course typed for it";
    w.competition.startlist[0]->status = "FINISHED";
    w.competition.startlist[0]->time = 70.0;

    prompter.answer_question(false);
    EXPECT_FALSE(w.session().course_keeper().prompt_copy_previous_competition_course_data());
    const json& setup = w.session().round().state().protocol_setup_cache;
    // The mark separates a course emptied on purpose from one that was never given. Without it the
    // next load would fill in the remembered course of the height again.
    EXPECT_EQ(setup.value("course_data_cleared", false), true);
    // The default "gone" tells a missing key from an empty text: the key has to be there, and
    // empty.
    EXPECT_EQ(setup.value("course_time_allowed", "gone"), "") << "the fan-out writes the emptied cards";
    EXPECT_EQ(time_allowed(w), "");
    EXPECT_EQ(w.course_data_widget->speed_input()->text(), "");
    // The key is the event id with the height read from the class name, here 110 from "B 110 cm".
    // Declining concerns one competition, so the 72 typed for this height in 601 has to stay for
    // the others.
    const std::pair<std::string, int> height{EVENT, 110};
    ASSERT_TRUE(w.session().round().course.course_data_by_height.contains(height));
    EXPECT_EQ(w.session().round().course.course_data_by_height.at(height).course.time_allowed, "72");

    // The protocol document keeps the mark (the window's save writes the setup with the results).
    competition::ProtocolStore(data_dir())
        .save_protocol_state(fs::path(w.session().round().state().imported_file.toStdString()),
                             w.competition.startlist, setup);
    // Another competition of the height gets a new course; the cleared one stays empty when it returns.
    load(w, "603", "C 110 cm");
    type_course(w, QStringLiteral("380"), QStringLiteral("80"));
    // The height now remembers 380 and 80, and an unmarked competition would receive them. For 602
    // the mark read back from its protocol document wins, so its fields stay empty.
    load(w, "602", "B 110 cm");
    EXPECT_EQ(w.session().round().state().protocol_setup_cache.value("course_data_cleared", false), true);
    EXPECT_EQ(time_allowed(w), "");
    EXPECT_EQ(w.course_data_widget->length_input()->text(), "");
}

TEST_F(CourseMemory, ClearingKeepsTheHeightsCourseOrItsAbsence)
{
    struct Case
    {
        const char* class_name;
        bool remembered;
    };
    // The second case has a height but no course typed for it. The third has no height in its
    // name, so there is no key to remember a course under.
    const Case cases[] = {{"A 110 cm", true}, {"A 110 cm", false}, {"Díjugratás", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.class_name) + (c.remembered ? " remembered" : ""));
        MainWindow& w = open();
        load(w, "601", c.class_name);
        if (c.remembered)
            type_course(w, QStringLiteral("400"), QStringLiteral("72"));
        // Adds layout, map address and mode to whatever the setup already holds, so the clearing
        // has both course entries and one unrelated entry to sort out.
        w.session().round().state().protocol_setup_cache.update(
            {{"jump_count", 11}, {"course_map_url", "https://x/map.pdf"}, {"mode", "faults_time"}});
        // A copy, not a reference, so the comparison below really is with the state before the
        // clearing.
        const auto before = w.session().round().course.course_data_by_height;
        w.session().course_keeper().clear_current_competition_course_data();
        // Comparing the whole map covers both directions: a remembered course is not lost, and no
        // empty entry appears for a height that had none.
        EXPECT_EQ(w.session().round().course.course_data_by_height, before);
        const json& setup = w.session().round().state().protocol_setup_cache;
        EXPECT_FALSE(setup.contains("jump_count"));
        EXPECT_FALSE(setup.contains("course_map_url"));
        EXPECT_EQ(setup.value("mode", ""), "faults_time") << "only the course goes";
        EXPECT_EQ(setup.value("course_data_cleared", false), true);
    }
}

TEST_F(CourseMemory, AFieldEmptiedInTheProtocolIsEmptiedOnTheDashboard)
{
    MainWindow& w = open();
    load(w, "601", "A 110 cm");
    type_course(w, QStringLiteral("400"), QStringLiteral("72"));
    auto rider = w.competition.startlist[0];
    rider->protocol_total_faults_override = 4.0;
    // Forgets the calls recorded while loading and typing, so the publish count at the end belongs
    // to the protocol's change alone.
    fake->clear();

    // Length and time allowed emptied in the protocol; its second course record never arrived.
    w.session().course_changes().protocol_course_data_changed(
        {{"speed", "350"}, {"length", ""}, {"time_allowed", ""}}, json());
    // An empty text in the protocol's record is an instruction to empty the field, not a missing
    // value to skip. Otherwise the 400 and 72 typed before would stay on the dashboard.
    EXPECT_EQ(w.course_data_widget->length_input()->text(), "");
    EXPECT_EQ(time_allowed(w), "");
    EXPECT_EQ(w.course_data_widget->speed_input()->text(), "350");
    // The default "kept" would show up if the key were missing, so this demands that the empty
    // text was really written.
    EXPECT_EQ(w.session().round().state().protocol_setup_cache.value("course_time_allowed", "kept"), "");
    EXPECT_FALSE(rider->protocol_total_faults_override) << "a new course clears the judges' overrides";
    EXPECT_TRUE(w.venue_link_state.last_live_publish_signature.isEmpty());
    // At least one call is required, not exactly one, as further steps of the fan-out may publish
    // too.
    EXPECT_GE(fake->count("publish_live_state"), 1) << "the new course is published, not skipped";
    EXPECT_TRUE(w.session().round().course.course_sync_dirty);
}

} // namespace
} // namespace vyx::gui::main_window
