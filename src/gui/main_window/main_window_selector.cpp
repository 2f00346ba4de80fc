// The competition selector and the event cache: filling the selector, choosing a competition, opening
// an event and a competition from the event folder, the parse cache and the automatic refresh tick.
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>

#include "app/activity_log.h"
#include "app/settings_store.h"
#include "competition/protocol_roster.h"
#include "gui/main_window/competition_selector.h"
#include "gui/main_window/event_details.h"
#include "gui/main_window/main_window.h"
#include "gui/main_window/startlist_loading.h"

namespace vyx::gui::main_window
{

namespace
{

QString json_text(const nlohmann::json& record, const char* key)
{
    if (!record.is_object() || !record.contains(key) || record[key].is_null())
        return {};
    const auto& value = record[key];
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

} // namespace

void MainWindow::populate_competition_selector(const portal::PortalCompetitionList& competitions)
{
    if (event_competition_combo)
        main_window::populate_competition_selector(*event_competition_combo, competitions);
}

int MainWindow::first_competition_index() const
{
    return event_competition_combo ? main_window::first_competition_index(*event_competition_combo) : -1;
}

void MainWindow::refill_competition_selector(const portal::PortalCompetitionList& competitions,
                                             const std::optional<QString>& wanted_id)
{
    if (!event_competition_combo)
        return;
    // A refill never starts a load by itself.
    const QSignalBlocker blocker(event_competition_combo);
    event_competition_combo->clear();
    populate_competition_selector(competitions);
    fit_competition_popup_width();
    int index = wanted_id ? event_competition_combo->findData(*wanted_id) : -1;
    if (index < 0)
        index = first_competition_index();
    event_competition_combo->setCurrentIndex(index);
    event_competition_combo->setEnabled(event_competition_combo->count() > 0);
    event_competition_combo->setToolTip(event_competition_combo->currentText());
}

void MainWindow::fit_competition_popup_width()
{
    if (!event_competition_combo)
        return;
    const QFontMetrics metrics(event_competition_combo->font());
    int widest = 520;
    for (int row = 0; row < event_competition_combo->count(); ++row)
        widest = std::max(widest, metrics.horizontalAdvance(event_competition_combo->itemText(row)));
    int screen_width = 1920;
    if (const QScreen* screen = event_competition_combo->screen())
        screen_width = screen->availableGeometry().width();
    else if (const QScreen* primary = QGuiApplication::primaryScreen())
        screen_width = primary->availableGeometry().width();
    event_competition_combo->setMinimumWidth(240);
    event_competition_combo->setMaximumWidth(QWIDGETSIZE_MAX);
    event_competition_combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    stabilize_competition_selector_width();
    if (competition_popup_filter)
        competition_popup_filter->set_popup_width(competition_popup_width(widest, screen_width));
    event_competition_combo->setToolTip(event_competition_combo->currentText());
}

void MainWindow::online_competition_changed(int)
{
    if (!event_competition_combo || !session().current_event_id)
        return;
    const auto competition_id = current_competition_id(*event_competition_combo);
    if (!competition_id)
        return;
    session().event_context_ready = false;
    app::log_activity("Verseny", "Versenyszám kiválasztva",
                      event_competition_combo->currentText().toStdString());
    event_settings.set_value(QStringLiteral("event/%1/competition").arg(*session().current_event_id),
                             *competition_id);
    event_settings.sync();
    const bool cached = load_cached_online_competition(*competition_id);
    start_event_request(*competition_id, false, !cached);
    if (cached)
        set_status(
            QStringLiteral("Versenyszám betöltve a helyi gyorsítótárból; online ellenőrzés a háttérben…"));
}

std::pair<std::optional<QString>, bool>
MainWindow::load_cached_event_context(const std::optional<QString>& competition_id)
{
    if (!session().current_event_id)
        return {std::nullopt, false};
    portal::PortalCompetitionList cached;
    try {
        cached = portal::load_cached_event_catalog(data_dir(), session().current_event_id->toStdString());
    } catch (const std::exception&) {
        cached = nlohmann::json::array();
    }
    if (!cached.is_array() || cached.empty())
        return {std::nullopt, false};
    session().online_competitions = cached;
    const auto& first = cached.front();
    if (const QString name = json_text(first, "event_name"); !name.isEmpty())
        session().current_event_name = name;
    if (const QString venue = json_text(first, "venue"); !venue.isEmpty())
        session().current_event_location = venue;
    if (const QString information = json_text(first, "event_information"); !information.isEmpty())
        session().current_event_information = information;
    if (!session().current_event_name.isEmpty() && header_event_name_label) {
        header_event_name_label->setText(session().current_event_name);
        header_event_name_label->setToolTip(session().current_event_name);
        if (event_name_label)
            event_name_label->setText(session().current_event_name);
        QTimer::singleShot(0, this, [this] { fit_event_name_font(); });
    }
    std::optional<QString> wanted = competition_id;
    if (!wanted) {
        const QString saved =
            event_settings.text(QStringLiteral("event/%1/competition").arg(*session().current_event_id))
                .trimmed();
        if (!saved.isEmpty())
            wanted = saved;
    }
    refill_competition_selector(session().online_competitions, wanted);
    const auto selected_id =
        event_competition_combo ? current_competition_id(*event_competition_combo) : std::optional<QString>();
    update_event_details(session().online_competitions,
                         selected_id ? find_competition(session().online_competitions, *selected_id)
                                     : std::nullopt);
    if (!selected_id)
        return {std::nullopt, false};
    return {selected_id, load_cached_online_competition(*selected_id)};
}

bool MainWindow::load_cached_online_competition(const QString& competition_id)
{
    if (competition_id.isEmpty() || !session().current_event_id || session().round().session_active)
        return false;
    if (session().loaded_online_event_id == session().current_event_id &&
        session().loaded_online_competition_id == competition_id)
        return false;
    const auto competition = find_competition(session().online_competitions, competition_id);
    if (!competition)
        return false;
    const auto path = cached_startlist_path(competition_id);
    if (!path || !std::filesystem::exists(*path))
        return false;
    try {
        flush_competition_persistence();
        ParsedStartlist parsed = read_startlist_cached(*path);
        competition::assign_online_roster_keys(parsed.first);
        session().online_startlist_snapshot = startlist_snapshot(parsed.first);
        session().online_startlist_snapshot_key = std::make_pair(*session().current_event_id, competition_id);
        update_event_details(session().online_competitions, competition);
        load_startlist_file(*path, *competition, true, parsed);
        app::log_activity("Verseny", "Versenyszám gyorsítótárból betöltve",
                          competition_id.toStdString() + " | " + std::to_string(parsed.first.size()) +
                              " induló");
        return true;
    } catch (const std::exception& error) {
        app::log_activity("Verseny", "Helyi versenyszám-gyorsítótár nem használható",
                          competition_id.toStdString() + " | " + error.what());
        return false;
    }
}

ParsedStartlist MainWindow::read_startlist_cached(const std::filesystem::path& file_name)
{
    return startlist_parse_cache.read(file_name);
}

std::optional<std::filesystem::path> MainWindow::cached_startlist_path(const QString& competition_id) const
{
    if (!session().current_event_id || competition_id.isEmpty())
        return std::nullopt;
    // The id comes from the portal list and becomes a file name: digits and letters only.
    for (const QChar c : competition_id) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_'))
            return std::nullopt;
    }
    const auto folder =
        portal::event_storage_dir(data_dir(), session().current_event_id->toStdString()) / "startlists";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return folder / ("competition-" + competition_id.toStdString() + ".xlsx");
}

void MainWindow::flush_competition_persistence()
{
    if (protocol_save_timer && protocol_save_timer->isActive()) {
        protocol_save_timer->stop();
        save_online_excel_now();
    } else if (auto_excel_export_timer && auto_excel_export_timer->isActive()) {
        auto_excel_export_timer->stop();
        auto_export_results_to_loaded_excel();
    }
}

void MainWindow::refresh_online_startlist()
{
    if (has_local_timing_work() && !session().round().session_active) {
        event_refresh_timer->stop();
        set_status(QStringLiteral("Automatikus startlista-frissítés szünetel: helyi időeredmény van."));
        return;
    }
    const auto competition_id =
        event_competition_combo ? current_competition_id(*event_competition_combo) : std::optional<QString>();
    if (!competition_id)
        return;
    const int state = event_competition_combo->currentData(COMPETITION_STATE_ROLE).toInt();
    if (session().round().session_active || state == 0) {
        start_event_request(*competition_id, true, false);
        return;
    }
    event_refresh_timer->stop();
}

void MainWindow::update_event_details(const portal::PortalCompetitionList& competitions,
                                      const std::optional<portal::PortalCompetition>& selected)
{
    const EventDetailsText text = event_details_text(competitions, selected);
    for (QLabel* label : {event_details_label, header_event_details_label}) {
        if (label)
            label->setText(text.summary);
    }
    if (event_details_label)
        event_details_label->setToolTip(text.tooltip);
    if (text.competition_start && event_competition_start_label)
        event_competition_start_label->setText(*text.competition_start);
    if (text.course_build && event_course_build_label)
        event_course_build_label->setText(*text.course_build);
}

} // namespace vyx::gui::main_window
