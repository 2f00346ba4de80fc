// What the open event shows on the window: the header, the competition selector and the event details,
// and the saves and lists that follow a competition's loading.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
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
            w.event_files().save_online_excel_now();
        } else if (w.auto_excel_export_timer && w.auto_excel_export_timer->isActive()) {
            w.auto_excel_export_timer->stop();
            w.event_files().auto_export_results_to_loaded_excel();
        }
    }
    void show_status(const QString& text) override { w.set_status(text); }
    net::client::SyncConfig network_config() override { return w.network_config(); }
    void import_started(bool show_loading) override
    {
        if (w.event_load_button)
            w.event_load_button->setEnabled(false);
        if (w.event_loading_label)
            w.event_loading_label->setVisible(show_loading);
    }
    void import_ended() override
    {
        if (w.event_load_button)
            w.event_load_button->setEnabled(true);
        if (w.event_loading_label)
            w.event_loading_label->hide();
    }
    void set_portal_reached(bool reached) override
    {
        w.venue_link_state.online_connection_ok = reached;
        w.update_online_badge();
    }
    void file_sync_failed(const QString& error) override { w.event_files().central_file_sync_failed(error); }
    void show_imported_event_name(const QString& name) override
    {
        if (!w.header_event_name_label)
            return;
        w.header_event_name_label->setText(name);
        w.header_event_name_label->setToolTip(name);
        QTimer::singleShot(0, &w, [window = &w] { window->fit_event_name_font(); });
    }
    void show_event_id(const QString& event_id) override
    {
        for (QLabel* label : {w.event_id_label, w.header_event_id_label})
            if (label)
                label->setText(QStringLiteral("Verseny: %1").arg(event_id));
    }
    std::optional<QString> selected_competition_id() override
    {
        return w.event_competition_combo ? current_competition_id(*w.event_competition_combo) : std::nullopt;
    }
    bool competition_row_selected() override
    {
        return w.event_competition_combo && w.event_competition_combo->currentIndex() >= 0;
    }
    int selected_competition_state() override
    {
        return w.event_competition_combo
                   ? w.event_competition_combo->currentData(COMPETITION_STATE_ROLE).toInt()
                   : 0;
    }
    void run_automatic_refresh(bool running) override
    {
        if (running)
            w.event_refresh_timer->start();
        else
            w.event_refresh_timer->stop();
    }
    void show_refresh_text(const QString& text) override
    {
        if (w.event_last_refreshed_label)
            w.event_last_refreshed_label->setText(text);
        if (w.event_competition_combo)
            w.event_competition_combo->setToolTip(text);
    }
    void import_applied() override
    {
        QTimer::singleShot(0, &w, [window = &w] {
            window->keep_window_on_screen();
            window->services.publishing->schedule_public_event_startlists(false);
        });
    }
    void import_arrived_during_protocol(const std::string& event_id,
                                        const portal::PortalCompetitionList& competitions,
                                        const std::optional<std::string>& file_name) override
    {
        w.event_request_succeeded_during_protocol(event_id, competitions, file_name);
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
