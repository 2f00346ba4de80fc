// The larger editor of the dashboard's course cards.
#include "gui/main_window/course_data_editor.h"
#include "gui/main_window/main_window.h"

namespace vyx::gui::main_window
{

// Keeps the larger course editor to one visible window: a repeated request restores and raises the
// open one, and a new editor gets both course widgets and a callback that tells the session of
// course changes.
void MainWindow::open_course_data_settings()
{
    if (active_course_data_dialog && active_course_data_dialog->isVisible()) {
        active_course_data_dialog->showNormal();
        active_course_data_dialog->raise();
        active_course_data_dialog->activateWindow();
        return;
    }
    auto* editor = new CourseDataEditor(this, {course_data_widget, jump_off_course_data_widget},
                                        [this] { session().course_changes().course_data_changed(); });
    active_course_data_dialog = editor;
    editor->show();
}

} // namespace vyx::gui::main_window
