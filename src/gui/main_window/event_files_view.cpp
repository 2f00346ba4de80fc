/*
 * Lets the event's file handling read the window's session and drive its widgets and timers
 * through the EventFilesView interface. Values are fetched at each call, so a change of event or
 * class is seen at once. The checkbox and the timers are tested for null first, which lets the
 * view be used while they do not exist.
 */
#include "gui/main_window/event_files_view.h"

#include <QCheckBox>
#include <QTimer>

#include "gui/main_window/main_window.h"
#include "gui/event_session/startlist_loading.h"

namespace vyx::gui::main_window
{

namespace
{

class MainWindowEventFilesView final : public event_session::EventFilesView
{
public:
    explicit MainWindowEventFilesView(MainWindow& window) : w(window) {}

    std::optional<QString> event_id() const override { return w.session().current_event_id; }
    QString class_name() const override { return w.session().current_class_name; }
    // The class name, its id and the online list all go into the stem; the second argument is left
    // empty here.
    std::string competition_file_stem() const override
    {
        return event_session::competition_file_stem(
            w.session().current_class_name.toStdString(), {},
            w.session().round().state().current_competition_id.toStdString(),
            w.session().online_competitions);
    }
    models::RiderList result_riders() const override { return w.session().lists().result_riders(); }
    event_session::CourseDataState course_data_state() const override
    {
        return w.session().course_fields().course_data_state();
    }
    net::client::SyncConfig network_config() const override { return w.network_config(); }
    bool closing() const override { return w._closing; }

    bool online_excel_checked() const override
    {
        // A missing checkbox counts as unchecked.
        return w.online_excel_checkbox && w.online_excel_checkbox->isChecked();
    }
    void set_status(const QString& text) override { w.set_status(text); }
    void start_auto_export_timer(int delay_ms) override
    {
        // Starting a running QTimer restarts its countdown. With a 2000 ms delay, calls at 0 and
        // 500 ms give one timeout at about 2500 ms.
        if (w.timers.auto_excel_export_timer)
            w.timers.auto_excel_export_timer->start(delay_ms);
    }
    void stop_auto_export_timer() override
    {
        if (w.timers.auto_excel_export_timer)
            w.timers.auto_excel_export_timer->stop();
    }
    void start_file_sync_timer(int delay_ms) override
    {
        if (w.timers.central_file_sync_timer)
            w.timers.central_file_sync_timer->start(delay_ms);
    }

private:
    // Not owned; the window must outlive the view.
    MainWindow& w;
};

} // namespace

std::unique_ptr<event_session::EventFilesView> make_event_files_view(MainWindow& window)
{
    return std::make_unique<MainWindowEventFilesView>(window);
}

} // namespace vyx::gui::main_window
