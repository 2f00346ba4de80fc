// Schedule advice on the dashboard: the lifecycle badge, the delay analysis and its explanation.

#include <algorithm>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/activity_log.h"
#include "gui/look/theme.h"
#include "gui/main_window/competition_selector.h"
#include "gui/main_window/main_window.h"
#include "gui/main_window/schedule_status.h"
#include "portal/event_sources.h"
#include "timer/live_timer.h"

namespace vyx::gui::main_window
{
namespace
{

// A live state of another machine stays in use this long without a fresh one.
constexpr double REMOTE_PROTOCOL_MAX_AGE_SECONDS = 25.0;

// Strings come back as they are and integers as decimal digits, so an id stored as 42 or as "42"
// compares equal to the same selector text. A missing key, null, a fraction or a boolean gives an
// empty string.
QString json_text(const nlohmann::json& record, const char* key)
{
    if (!record.is_object() || !record.contains(key))
        return {};
    const auto& value = record[key];
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer())
        return QString::number(value.get<long long>());
    return {};
}

// The match is exact and case-sensitive. A status outside this list, an empty one included, leaves
// the rider counted as still to ride.
bool terminal(const std::string& status)
{
    return status == "EL" || status == "VK" || status == "WD" || status == "DNS" || status == "RET" ||
           status == "FINISHED";
}

// Terminal statuses count as started too, so one rider marked "DNS" is enough to make the class
// look begun.
bool started(const std::string& status)
{
    return !status.empty() && status != "NOT_STARTED";
}

// In ISO text such as "2024-05-03T09:05:30" the time begins at index 11, right after the "T".
// Eight characters give "09:05:30", five give "09:05".
QString clock_text(competition::LocalDateTime time, bool seconds)
{
    const std::string iso = competition::format_local_iso(time);
    return QString::fromStdString(iso.substr(11, seconds ? 8 : 5));
}

} // namespace

// The selector holds just an id, so the record is looked up again in the session's list on each
// call and returned as a copy. The first record with that id wins; an empty or unknown id gives no
// value.
std::optional<portal::PortalCompetition> MainWindow::selected_online_competition() const
{
    if (!event_competition_combo || !session().online_competitions.is_array())
        return std::nullopt;
    const QString selected = event_competition_combo->currentData().toString();
    if (selected.isEmpty())
        return std::nullopt;
    for (const auto& record : session().online_competitions)
        if (json_text(record, "id") == selected)
            return record;
    return std::nullopt;
}

// Collects the state, the start time and three yes/no facts, and leaves the choice of badge to
// competition_lifecycle_badge. It changes nothing, so it can be called at any time to ask for the
// present status.
MainWindow::ScheduleStatus
MainWindow::competition_lifecycle_status(const std::optional<nlohmann::json>& payload) const
{
    const auto record = selected_online_competition();
    nlohmann::json state;
    // The state kept in the selector item is used when no record was found. A record that lacks
    // "state" leaves the value null and does not fall back to the selector.
    if (record && record->is_object() && record->contains("state"))
        state = (*record)["state"];
    else if (!record && event_competition_combo && event_competition_combo->currentIndex() >= 0)
        state = event_competition_combo->currentData(COMPETITION_STATE_ROLE).toInt();
    const QString start_time = record ? json_text(*record, "start_time") : QString();
    const bool remote_active =
        payload && payload->is_object() && payload->value("protocol_session_active", false);
    const bool protocol_active = session().round().session_active || remote_active;
    const QString selected =
        event_competition_combo ? event_competition_combo->currentData().toString() : QString();
    // The start list in memory belongs to the loaded competition. When another one is selected an
    // empty list takes its place, so these riders cannot mark the wrong class as started or
    // finished.
    const bool local = selected.isEmpty() || session().loaded_online_competition_id == selected;
    const models::RiderList riders = local ? competition.startlist : models::RiderList{};
    const bool has_published =
        local && session().published_result_riders && !session().published_result_riders->empty();
    // std::all_of is true for an empty list, so without the emptiness test a class with no riders
    // would count as finished. A null rider makes the answer false.
    const bool all_finished =
        has_published || (!riders.empty() && std::all_of(riders.begin(), riders.end(), [](const auto& rider) {
            return rider && terminal(rider->status);
        }));
    // A running or paused timer counts as started whichever competition is selected; only the
    // rider test depends on the selection. A jump-off status is enough even if the first status is
    // still "NOT_STARTED".
    const bool has_started = live_timer->running || session().round().state().timer_paused ||
                             std::any_of(riders.begin(), riders.end(), [](const auto& rider) {
                                 return rider && (started(rider->status) || started(rider->jump_off_status));
                             });
    return competition_lifecycle_badge(state, start_time, protocol_active, has_started, all_finished);
}

// Updates the badge alone. Stored advice and the advisor button stay as they are.
MainWindow::ScheduleStatus
MainWindow::refresh_schedule_lifecycle_status(const std::optional<nlohmann::json>& payload)
{
    const ScheduleStatus status = competition_lifecycle_status(payload);
    set_schedule_status(status.first, status.second);
    return status;
}

void MainWindow::set_schedule_status(const QString& state, const QString& text)
{
    if (!schedule_status_label)
        return;
    const QString shown_state = state.isEmpty() ? QStringLiteral("on_time") : state;
    const QString shown_text = text.isEmpty() ? QStringLiteral("TERV SZERINT") : text;
    // Repeated evaluations often give the same result, and leaving here spares the label a
    // needless repolish and new layout.
    if (schedule_status_label->property("scheduleState").toString() == shown_state &&
        schedule_status_label->text() == shown_text)
        return;
    schedule_status_label->setText(shown_text);
    // Qt does not re-evaluate style sheet rules on a dynamic property by itself, so the label is
    // repolished here when set_style_property returns false.
    if (!look::set_style_property(schedule_status_label, "scheduleState", shown_state))
        look::repolish(schedule_status_label);
    schedule_status_label->adjustSize();
    schedule_status_label->updateGeometry();
}

// A caller that already has the status passes it in. Otherwise it is worked out without a payload,
// so a session running only on another machine is not counted.
void MainWindow::clear_schedule_advisor(std::optional<ScheduleStatus> status)
{
    // With the stored advice gone, the next advice counts as changed even if its minutes are the
    // same, and is announced and logged again.
    schedule_advice.reset();
    schedule_advice_competition_id.clear();
    const ScheduleStatus shown = status ? *status : competition_lifecycle_status();
    set_schedule_status(shown.first, shown.second);
    if (schedule_advisor_button) {
        schedule_advisor_button->hide();
        schedule_advisor_button->setStyleSheet(QString());
    }
}

void MainWindow::observe_schedule_advisor_state(const nlohmann::json& payload)
{
    // A payload without this key says nothing about the session, so the remembered remote state is
    // kept rather than dropped.
    if (!payload.is_object() || !payload.contains("protocol_session_active"))
        return;
    if (payload["protocol_session_active"] == true) {
        // Only what the advisor reads is kept: the results and the rest of the state are not copied.
        remote_protocol_payload = schedule_advisor_view(payload);
        remote_protocol_received_at = clock_seconds();
        evaluate_schedule_advisor(remote_protocol_payload);
    } else {
        // Forgetting the remote state does not touch the badge or the button; they keep their look
        // until the next evaluation or clearing.
        remote_protocol_payload.reset();
        remote_protocol_received_at = 0.0;
    }
}

void MainWindow::observe_unchanged_schedule_advisor_state()
{
    if (!remote_protocol_payload)
        return;
    // Renews the age of the kept payload, which would otherwise expire although the other machine
    // is still reporting. The analysis also takes the current time, so the same payload can give a
    // different result now.
    remote_protocol_received_at = clock_seconds();
    evaluate_schedule_advisor(remote_protocol_payload);
}

std::optional<nlohmann::json> MainWindow::schedule_advisor_source_payload() const
{
    // A session on this machine takes precedence over a remembered remote one. A remote payload is
    // still used at exactly 25 seconds; after that it is ignored here but not erased.
    if (session().round().session_active)
        return services.live->live_state_payload();
    if (remote_protocol_payload &&
        clock_seconds() - remote_protocol_received_at <= REMOTE_PROTOCOL_MAX_AGE_SECONDS)
        return remote_protocol_payload;
    return std::nullopt;
}

// Settles the lifecycle status first, then looks for a session payload, and only then runs the
// delay analysis. Each early exit still leaves a valid text on the badge.
void MainWindow::evaluate_schedule_advisor(const std::optional<nlohmann::json>& payload)
{
    const ScheduleStatus status = competition_lifecycle_status(payload);
    if (status.first == QLatin1String("finished") || status.first == QLatin1String("upcoming")) {
        clear_schedule_advisor(status);
        return;
    }
    const bool competitions =
        session().online_competitions.is_array() && !session().online_competitions.empty();
    // Without an event, a competition list or a server connection only the badge is updated.
    // Advice found earlier stays stored and its button is not hidden.
    if (!session().current_event_id || !competitions || !server_connection_ok) {
        set_schedule_status(status.first, status.second);
        return;
    }
    // A payload handed in by the caller wins over the stored sources, even if it turns out to hold
    // no active session.
    const std::optional<nlohmann::json> source = payload ? payload : schedule_advisor_source_payload();
    if (!source || !source->is_object() || source->value("protocol_session_active", false) != true) {
        set_schedule_status(status.first, status.second);
        return;
    }
    // The payload may describe another machine's class, so its own id comes first and this
    // window's protocol is the fallback.
    QString competition_id = json_text(*source, "competition_id");
    if (competition_id.isEmpty())
        competition_id = current_protocol_competition_id();
    const models::RiderPtr current = competition.current_rider();
    const ScheduleReference reference =
        schedule_reference_from_payload(*source, static_cast<long long>(competition.current_index),
                                        current ? current->planned_start_time : std::string());
    const auto advice = competition::analyze_schedule_delay(
        session().online_competitions, competition_id.toStdString(), reference.position,
        reference.planned_start, reference.elapsed_seconds, competition::current_local_time(clock));
    if (!advice) {
        // Advice is withdrawn only when it belongs to the competition just analysed. Advice for a
        // different one survives and just the badge text changes.
        if (schedule_advice && schedule_advice_competition_id == competition_id)
            clear_schedule_advisor();
        else
            set_schedule_status(status.first, status.second);
        return;
    }
    // Going from 5 to 6 minutes, from delay to ahead, or to another competition counts as a
    // change. New suggested times alone do not, though they are stored below. The comparison must
    // come before the assignment, or it would find no difference.
    const bool changed = !schedule_advice || schedule_advice_competition_id != competition_id ||
                         schedule_advice->direction != advice->direction ||
                         schedule_advice->difference_minutes != advice->difference_minutes;
    schedule_advice = advice;
    schedule_advice_competition_id = competition_id;
    const QString label = schedule_difference_label(advice->direction, advice->difference_minutes);
    // Any direction other than "delay" is shown as being ahead.
    set_schedule_status(advice->direction == "delay" ? QStringLiteral("delay") : QStringLiteral("ahead"),
                        label);
    // The button is dressed and faded in when the advice appears or changes, not at every look.
    if (schedule_advisor_button && (changed || schedule_advisor_button->isHidden())) {
        schedule_advisor_button->setText(QStringLiteral("⚠ Napirend-frissítés javasolt: ") + label.toLower() +
                                         QStringLiteral(" – részletek"));
        schedule_advisor_button->setToolTip(
            QStringLiteral("Kattintson a számítás indoklásához és a javasolt következő kezdési időkhöz."));
        // The button must be shown before flash_schedule_advisor runs, because that method does
        // nothing while the button is invisible.
        schedule_advisor_button->show();
        flash_schedule_advisor();
        look::animate_fade_in(schedule_advisor_button, 180);
    }
    // A button that was merely hidden is shown again without a new log entry; only changed advice
    // is logged.
    if (changed) {
        // The id stands in for the name until a matching record with a title is found.
        QString name = competition_id;
        for (const auto& record : session().online_competitions)
            if (json_text(record, "id") == competition_id && !json_text(record, "title").isEmpty())
                name = json_text(record, "title");
        app::log_activity("Napirend", "Kezdésiidő-frissítés javasolt",
                          (name + QStringLiteral(": ") + label.toLower()).toStdString());
    }
}

// Sets a fixed highlight that lasts until clear_schedule_advisor empties the style sheet.
// isVisible is also false while a parent widget is hidden, and then no style is applied.
void MainWindow::flash_schedule_advisor()
{
    if (!schedule_advisor_button || !schedule_advisor_button->isVisible())
        return;
    schedule_advisor_button->setStyleSheet(
        QStringLiteral("QPushButton { background: rgba(112,72,14,190); color: #fde68a; border: 1px solid "
                       "rgba(245,188,64,180);"
                       " border-radius: 7px; padding: 7px 12px; font-weight: 700; text-align: left; }"
                       "QPushButton:hover { background: rgba(145,91,16,225); border-color: #f6c85f; }"));
}

void MainWindow::show_schedule_advisor_details()
{
    if (!schedule_advice)
        return;
    // This refers to the stored advice, which a later evaluation can replace or reset. All text is
    // therefore built before the dialog opens, and the reference is not used after that.
    const competition::ScheduleAdvice& advice = *schedule_advice;
    const bool delay = advice.direction == "delay";
    QStringList lines;
    lines << QStringLiteral("Miért jelent meg a figyelmeztetés?") << QString();
    lines << QStringLiteral("• A futó lovas tervezett rajtja: ") +
                 clock_text(advice.planned_rider_start, true);
    lines << QStringLiteral("• Az óra alapján számított tényleges rajtja: ") +
                 clock_text(advice.actual_rider_start, true);
    lines << QStringLiteral("• Eltérés: %1 perces %2.")
                 .arg(advice.difference_minutes)
                 .arg(delay ? QStringLiteral("késés") : QStringLiteral("előny"));
    lines << QStringLiteral("• Az aktuális versenyszám becsült vége: ") +
                 clock_text(advice.projected_current_end, false) + QStringLiteral(".");
    lines << QString() << QStringLiteral("Javasolt következő kezdési időpontok:");
    for (const auto& suggestion : advice.suggestions) {
        // The three-text form of arg fills every placeholder in one pass, so a title that itself
        // contains "%2" is not filled in again.
        QString line =
            QStringLiteral("• %1: %2 → %3")
                .arg(QString::fromStdString(suggestion.title), clock_text(suggestion.original_start, false),
                     clock_text(suggestion.suggested_start, false));
        line += suggestion.break_before_minutes > 0
                    ? QStringLiteral(", az eredeti %1 perces szünet megtartásával")
                          .arg(suggestion.break_before_minutes)
                    : QStringLiteral(", külön napirendi szünet nélkül");
        lines << line;
    }
    if (advice.suggestions.empty())
        lines << QStringLiteral("• Ezen a napon nincs további időzített versenyszám.");
    // Only the host name of the configured base address appears in the text, without scheme or
    // path.
    const QString host = QUrl(QString::fromStdString(portal::portal_endpoints().dijugratas_base_url)).host();
    lines << QString()
          << QStringLiteral(
                 "Kérjük, ellenőrizze a helyszíni körülményeket, majd a versenyzők pontosabb tájékoztatása "
                 "érdekében pontosítsa a kezdési időket a ") +
                 host + QStringLiteral(" honlapon.");
    lines << QString()
          << QStringLiteral(
                 "A program csak javaslatot készít, a hivatalos napirendet nem módosítja automatikusan.");

    // The dialog lives on the stack and owns its child widgets, so they are destroyed with it when
    // this method returns.
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("ScheduleAdviceDialog"));
    dialog.setWindowTitle(QStringLiteral("Napirend és kezdési idők ellenőrzése"));
    dialog.setModal(true);
    dialog.resize(680, 480);
    auto* layout = new QVBoxLayout(&dialog);
    auto* heading =
        new QLabel(QStringLiteral("⚠ A napirend kezdési időpontjai pontosításra szorulhatnak"), &dialog);
    heading->setWordWrap(true);
    heading->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 800; color: #b45309;"));
    layout->addWidget(heading);
    // A plain text widget shows competition titles literally, so markup characters in them are not
    // interpreted.
    auto* text = new QPlainTextEdit(lines.join(QLatin1Char('\n')), &dialog);
    text->setObjectName(QStringLiteral("ScheduleAdviceText"));
    text->setReadOnly(true);
    layout->addWidget(text, 1);
    auto* close = new QPushButton(QStringLiteral("Bezárás"), &dialog);
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    look::apply_modern_dialog_style(&dialog);
    run_dialog(dialog);
}

} // namespace vyx::gui::main_window
