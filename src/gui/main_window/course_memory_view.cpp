/*
 * Gives the event session's course memory access to the main window: the getters read event,
 * class, protocol competition and network settings at the moment of the call, so a switch to
 * another event shows at once. Nothing is cached here; the view holds a reference to the window,
 * which must outlive it.
 */
#include "gui/main_window/course_memory_view.h"

#include "gui/main_window/main_window.h"

namespace vyx::gui::main_window
{

namespace
{

class MainWindowCourseMemoryView final : public event_session::CourseMemoryView
{
public:
    explicit MainWindowCourseMemoryView(MainWindow& window) : w(window) {}

    std::optional<QString> event_id() const override { return w.session().current_event_id; }
    QString class_name() const override { return w.session().current_class_name; }
    QString protocol_competition_id() const override { return w.session().current_protocol_competition_id(); }
    net::client::SyncConfig network_config() const override { return w.network_config(); }
    QWidget* dialog_parent() const override { return &w; }

    // A change reported by the course memory takes the session's general course-change route
    // instead of refreshing widgets from here.
    void course_data_changed() override { w.session().course_changes().course_data_changed(); }

private:
    MainWindow& w;
};

} // namespace

std::unique_ptr<event_session::CourseMemoryView> make_course_memory_view(MainWindow& window)
{
    return std::make_unique<MainWindowCourseMemoryView>(window);
}

} // namespace vyx::gui::main_window
