/*
 * Connects the jump-off logic to the window: it answers questions from the course card and the LED
 * settings, and passes events on to the scoreboard, the LED wall, the live publishing and the
 * session's lists.
 */
#include "gui/main_window/jump_off_view.h"

#include "gui/displays/led_wall_automation.h"
#include "gui/displays/scoreboard_driver.h"
#include "gui/main_window/main_window.h"
#include "gui/screens/course_data_widget.h"

namespace vyx::gui::main_window
{

namespace
{

class MainWindowJumpOffView final : public event_session::JumpOffView
{
public:
    explicit MainWindowJumpOffView(MainWindow& window) : w(window) {}

    QWidget* dialog_parent() override { return &w; }
    double qualification_percent() const override
    {
        // Without a course card the share falls back to 25 percent.
        return w.course_data_widget ? w.course_data_widget->get_qualification_percent() : 25.0;
    }
    bool preview_shows_course() const override { return w.displays_state.led_settings.show_jump_off_course; }
    bool preview_shows_riders() const override { return w.displays_state.led_settings.show_jump_off_riders; }
    void redraw_scoreboard() override
    {
        // The remembered frame is dropped before the refresh; the other way round, the frame just
        // drawn would be the one forgotten.
        w.services.scoreboard->forget_last_frame();
        w.services.scoreboard->refresh_led_display();
    }
    void announce_on_led_wall() override { w.services.led_wall->activate_led_wall_live_for_protocol(); }
    void publish_soon() override { w.queue_live_publish(); }
    void jump_off_started() override
    {
        // The current rider is updated before its startlist row is selected, and the results are
        // refreshed before the Excel file is saved.
        w.session().round().update_current_rider();
        w.session().lists().select_current_startlist_row();
        w.session().lists().refresh_results();
        w.session().files().save_online_excel_now();
    }

private:
    MainWindow& w;
};

} // namespace

std::unique_ptr<event_session::JumpOffView> make_jump_off_view(MainWindow& window)
{
    return std::make_unique<MainWindowJumpOffView>(window);
}

} // namespace vyx::gui::main_window
