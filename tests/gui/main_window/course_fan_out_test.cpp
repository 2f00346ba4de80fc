/*
 * Changes the course in a built main window and checks what follows from it: the protocol setup
 * cache, the timer label, the judges' overrides, recalculated results and the mark for
 * publication. Most tests type into the dashboard's course widget and then call
 * course_data_changed() themselves, which runs the fan-out; the last one reaches it through the
 * editor dialog's save(). The rider held by the test is also in the window's start list, so
 * effects are read directly from it.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "gui/main_window/course_data_editor.h"
#include "gui/main_window/main_window.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/unit_line_edit.h"
#include "main_window_fixture.h"

namespace vyx::gui::main_window
{
namespace
{

class CourseFanOut : public vyx::test::MainWindowFixture
{
protected:
    // Returns the same shared rider that was loaded into the window, so a test can set an override
    // on it and later see what the window did with it.
    models::RiderPtr finished_rider(MainWindow& w, double time)
    {
        auto rider = models::make_rider(1, "L-1", "Lovas", "H-1", "Ló", "Klub", "");
        rider->status = "FINISHED";
        rider->time = time;
        rider->measured_time = time;
        w.competition.load_startlist({rider});
        return rider;
    }

    // Text set from code is no user edit for Qt and emits no textEdited signal, so recalculate()
    // is called by hand with the field that changed.
    static void type_time_allowed(MainWindow& w, const QString& text)
    {
        w.course_data_widget->time_allowed_input()->setText(text);
        w.course_data_widget->recalculate(w.course_data_widget->time_allowed_input());
    }
};

TEST_F(CourseFanOut, OnlyACourseThatChangedClearsTheProtocolOverrides)
{
    MainWindow& w = build();
    auto rider = finished_rider(w, 60.0);
    type_time_allowed(w, QStringLiteral("70"));
    // Set after the typing and before the fan-out, so that its disappearance can only come from
    // course_data_changed().
    rider->protocol_time_faults_override = 2.0;
    w.session().course_changes().course_data_changed();
    EXPECT_FALSE(rider->protocol_time_faults_override) << "a new course clears the overrides";
    EXPECT_EQ(w.session().round().state().protocol_setup_cache.value("course_time_allowed", ""), "70");
    EXPECT_EQ(w.timer_allowed_label->text(), "Alapidő: 70 mp");

    // Enter in a field: the same course again.
    rider->protocol_total_faults_override = 5.0;
    rider->protocol_jump_off_total_faults_override = 1.0;
    w.session().course_changes().course_data_changed();
    // The time allowed is still 70, so this call finds no new course. Clearing on each call would
    // throw away a judge's correction whenever somebody presses Enter in a field.
    EXPECT_EQ(rider->protocol_total_faults_override, 5.0);
    EXPECT_EQ(rider->protocol_jump_off_total_faults_override, 1.0);

    // The same course arriving through a restore (an echo from the protocol) keeps them too.
    w.session().course_fields().restore_course_data({{"course_time_allowed", "70"}});
    w.session().course_changes().course_data_changed();
    EXPECT_EQ(rider->protocol_total_faults_override, 5.0);

    // Going from 70 to 75 is a real change, and both overrides that survived the repeated calls
    // now go. This shows they were kept because the course was equal.
    type_time_allowed(w, QStringLiteral("75"));
    w.session().course_changes().course_data_changed();
    EXPECT_FALSE(rider->protocol_total_faults_override);
    EXPECT_FALSE(rider->protocol_jump_off_total_faults_override);
}

TEST_F(CourseFanOut, RecalculationEliminatesForTheTimeLimitOnlyRidersAlreadyAsked)
{
    struct Case
    {
        const char* decision;
        const char* status;
    };
    // Without a decision the protocol asks first; the recalculation does not decide for the judge.
    const Case cases[] = {{"", "FINISHED"}, {"continue", "FINISHED"}, {"eliminate", "EL"}};
    MainWindow& w = build();
    type_time_allowed(w, QStringLiteral("45"));
    // No limit was typed; the widget derives it from the time allowed of 45. Reading it back keeps
    // the test independent of that formula, and the assertion guards the dereference below.
    const auto limit = w.course_data_widget->get_time_limit();
    ASSERT_TRUE(limit);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.decision);
        // Each case gets a new rider 5 seconds over the limit, since a recalculation may leave the
        // former one at EL.
        auto rider = finished_rider(w, *limit + 5.0);
        rider->time_limit_decision = c.decision;
        w.session().course_changes().recalculate_finished_results();
        EXPECT_EQ(rider->status, c.status);
    }
    // A time of 50 is 5 seconds over the 45 allowed, so the rider must get time faults and still
    // stay FINISHED.
    auto within = finished_rider(w, 50.0);
    w.session().course_changes().recalculate_finished_results();
    EXPECT_EQ(within->status, "FINISHED");
    EXPECT_GT(within->time_faults, 0.0) << "the recalculated round takes the new time allowed";
}

TEST_F(CourseFanOut, TheEditorWritesTheTypedFieldsAndRunsTheFanOutOnce)
{
    MainWindow& w = build();
    auto rider = finished_rider(w, 60.0);
    rider->protocol_time_faults_override = 1.0;
    w.open_course_data_settings();
    auto* editor = dynamic_cast<CourseDataEditor*>(w.active_course_data_dialog.data());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->windowTitle(), "Pályaadatok");
    // A second click brings the open editor forward instead of a second one.
    w.open_course_data_settings();
    EXPECT_EQ(w.active_course_data_dialog.data(), editor);
    // The second course's card is not shown for this rule.
    EXPECT_EQ(editor->editor_for(w.jump_off_course_data_widget->speed_input()), nullptr);

    // editor_for() maps a dashboard field to its counterpart in the dialog, or to null when the
    // dialog does not show that field.
    QLineEdit* allowed = editor->editor_for(w.course_data_widget->time_allowed_input());
    ASSERT_NE(allowed, nullptr);
    allowed->clear();
    // The blanks around the number are typed on purpose: save() has to trim them, so both the
    // dashboard and the cache hold 72.
    QTest::keyClicks(allowed, QStringLiteral(" 72 "));
    // Reset first, so that a true value after save() is known to come from this save.
    w.session().round().course.course_sync_dirty = false;
    editor->save();
    EXPECT_EQ(w.course_data_widget->time_allowed_input()->text(), "72");
    EXPECT_EQ(w.session().round().state().protocol_setup_cache.value("course_time_allowed", ""), "72");
    EXPECT_FALSE(rider->protocol_time_faults_override);
    EXPECT_TRUE(w.session().round().course.course_sync_dirty)
        << "the fan-out marks the course for publication";
    EXPECT_EQ(w.timer_allowed_label->text(), "Alapidő: 72 mp");
    // The tracked pointer becomes null only when the dialog is really destroyed. Closing defers
    // that deletion, so the pending events run first and the deferred deletes are then delivered
    // explicitly.
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.active_course_data_dialog.isNull());

    // Saving without a change runs nothing.
    w.open_course_data_settings();
    auto* unchanged = dynamic_cast<CourseDataEditor*>(w.active_course_data_dialog.data());
    ASSERT_NE(unchanged, nullptr);
    // With the mark reset and no field touched, a mark that stays false shows that save() skipped
    // the fan-out.
    w.session().round().course.course_sync_dirty = false;
    unchanged->save();
    EXPECT_FALSE(w.session().round().course.course_sync_dirty);
}

} // namespace
} // namespace vyx::gui::main_window
