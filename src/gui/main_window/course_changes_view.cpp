/*
 * Carries the follow-up of a changed course from the event session to the main window: it reads
 * the times off the base card, hands steps to the session's own parts, writes the timer label and
 * publishes. The view keeps no state except a reference to the window, so the window has to
 * outlive it. The card and the label may be null and are tested; the session and the live service
 * are used without a test.
 */
#include "gui/main_window/course_changes_view.h"

#include <QLabel>

#include "gui/main_window/main_window.h"
#include "gui/screens/course_data_widget.h"

namespace vyx::gui::main_window
{

namespace
{

class MainWindowCourseChangesView final : public event_session::CourseChangesView
{
public:
    explicit MainWindowCourseChangesView(MainWindow& window) : w(window) {}

    std::optional<event_session::CardCourse> base_card_course() const override
    {
        const screens::CourseDataWidget* card = w.course_data_widget;
        if (!card)
            return std::nullopt;
        return event_session::CardCourse{card->get_time_allowed(), card->get_ideal_time(),
                                         card->get_time_limit()};
    }

    void hand_course_to_protocol() override
    {
        w.session().course_fields().refresh_active_protocol_course_data();
    }
    void results_follow_course() override
    {
        // The sync runs first, so the rider card and the results list are refreshed after the
        // protocol's results have reached the main lists.
        w.session().lists().sync_protocol_results_to_main();
        w.session().round().update_current_rider();
        w.session().lists().refresh_results();
    }
    void show_time_allowed(std::optional<double> seconds) override
    {
        // Six significant digits drop trailing zeros: 72.50 reads "72.5" and 68.0 reads "68".
        // Without a value a dash takes the number's place.
        if (QLabel* label = w.timer_allowed_label)
            label->setText(seconds ? QStringLiteral("Alapidő: %1 mp").arg(QString::number(*seconds, 'g', 6))
                                   : QStringLiteral("Alapidő: – mp"));
    }
    void refresh_overview() override { w.update_system_overview(); }
    void publish_course() override
    {
        // The stored signature is emptied before the publish call, so that call starts without the
        // one left by the previous publication.
        w.venue_link_state.last_live_publish_signature.clear();
        w.services.live->publish_live_state();
        w.session().files().save_online_excel_now();
    }

private:
    MainWindow& w;
};

} // namespace

std::unique_ptr<event_session::CourseChangesView> make_course_changes_view(MainWindow& window)
{
    return std::make_unique<MainWindowCourseChangesView>(window);
}

} // namespace vyx::gui::main_window
