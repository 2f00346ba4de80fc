// What the open event shows on the window: the header, the competition selector and the event details,
// and the saves and lists that follow a competition's loading.
#include <QComboBox>
#include <QLabel>
#include <QTimer>

#include "gui/main_window/competition_selector.h"
#include "gui/main_window/main_window.h"

namespace vyx::gui::main_window
{

namespace
{

class MainWindowSessionView final : public SessionView
{
public:
    explicit MainWindowSessionView(MainWindow& window) : w(window) {}

    QWidget* dialog_parent() override { return &w; }

    void show_event_name(const QString& name) override
    {
        if (!w.header_event_name_label)
            return;
        w.header_event_name_label->setText(name);
        w.header_event_name_label->setToolTip(name);
        if (w.event_name_label)
            w.event_name_label->setText(name);
        QTimer::singleShot(0, &w, [window = &w] { window->fit_event_name_font(); });
    }
    std::optional<QString> show_competitions(const portal::PortalCompetitionList& competitions,
                                             const std::optional<QString>& wanted) override
    {
        w.refill_competition_selector(competitions, wanted);
        return w.event_competition_combo ? current_competition_id(*w.event_competition_combo)
                                         : std::optional<QString>();
    }
    void show_event_details(const portal::PortalCompetitionList& competitions,
                            const std::optional<portal::PortalCompetition>& selected) override
    {
        w.update_event_details(competitions, selected);
    }
    void flush_pending_saves() override
    {
        if (w.protocol_save_timer && w.protocol_save_timer->isActive()) {
            w.protocol_save_timer->stop();
            w.save_online_excel_now();
        } else if (w.auto_excel_export_timer && w.auto_excel_export_timer->isActive()) {
            w.auto_excel_export_timer->stop();
            w.auto_export_results_to_loaded_excel();
        }
    }
    void load_startlist(const std::filesystem::path& file, const portal::PortalCompetition& schedule,
                        bool online, const std::optional<ParsedStartlist>& parsed) override
    {
        w.load_startlist_file(file, schedule, online, parsed);
    }

private:
    MainWindow& w;
};

} // namespace

std::unique_ptr<SessionView> MainWindow::make_session_view()
{
    return std::make_unique<MainWindowSessionView>(*this);
}

} // namespace vyx::gui::main_window
