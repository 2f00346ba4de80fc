#include "gui/venue_link/public_publishing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include "app/activity_log.h"
#include "app/paths.h"
#include "app/secret_store.h"
#include "common/errors.h"
#include "common/text.h"
#include "gui/event_session/judge_round.h"
#include "gui/venue_link/venue_link_host.h"
#include "models/rider_status.h"
#include "net/client/public_web_client.h"
#include "portal/event_download.h"
#include "portal/event_sources.h"

namespace vyx::gui::venue_link
{
namespace
{

using nlohmann::json;

// The publication state of each class that a pass read from the portal, taken into the list the
// window holds, so that a deletion check sees a result published since the event was last read.
void take_publication_states(portal::PortalCompetitionList& held,
                             const portal::PortalCompetitionList& fetched)
{
    if (!held.is_array() || !fetched.is_array())
        return;
    for (const json& fresh : fetched) {
        const std::string id = fresh.is_object() ? portal::competition_id_of(fresh) : std::string();
        if (id.empty())
            continue;
        for (json& record : held) {
            if (!record.is_object() || portal::competition_id_of(record) != id)
                continue;
            for (const char* key : {"state", "results"}) {
                if (const auto value = fresh.find(key); value != fresh.end())
                    record[key] = *value;
            }
            break;
        }
    }
}

using portal::PrizeSyncWarning;

constexpr const char* PRIZE_WARNING_TITLE = "Pénzdíj-visszatöltési hiba";
constexpr const char* PRIZE_CHECK_PENDING = "Webes pénzdíj-ellenőrzés függőben";

std::string text_of(const json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return {};
    if (found->is_string())
        return found->get<std::string>();
    if (found->is_number_integer())
        return std::to_string(found->get<long long>());
    return found->dump();
}

std::optional<long long> whole_number(const json& value)
{
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number))
            return static_cast<long long>(std::floor(number));
        return std::nullopt;
    }
    if (value.is_string()) {
        try {
            std::size_t used = 0;
            const std::string text = common::trim(value.get<std::string>());
            const double number = std::stod(text, &used);
            if (used == text.size() && std::isfinite(number))
                return static_cast<long long>(std::floor(number));
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

PrizeSyncWarning warning_of(const std::string& id, const std::string& title, const char* kind,
                            std::string reason)
{
    PrizeSyncWarning warning;
    warning.competition_id = id;
    warning.competition_title = title;
    warning.kind = kind;
    warning.reason = std::move(reason);
    return warning;
}

bool republish_warning(const PrizeSyncWarning& warning)
{
    return warning.kind == "public_prize_mismatch" || warning.kind == "public_prize_verification_failed";
}

QStringList warning_lines(const std::vector<PrizeSyncWarning>& warnings)
{
    QStringList lines;
    for (const PrizeSyncWarning& warning : warnings) {
        std::string title = common::trim(warning.competition_title);
        if (title.empty())
            title = common::trim(warning.competition_id);
        if (title.empty())
            title = "Ismeretlen versenyszám";
        std::string reason = common::trim(warning.reason);
        if (reason.empty())
            reason = "A pénzdíj nem ellenőrizhető.";
        lines.push_back(QString::fromStdString(title + ": " + reason));
    }
    return lines;
}

} // namespace

json official_result_class(const json& schedule, const models::RiderList& riders, bool authoritative)
{
    static const std::set<std::string, std::less<>> LISTED = {
        std::string(models::STATUS_FINISHED), std::string(models::STATUS_EL), std::string(models::STATUS_RET),
        std::string(models::STATUS_WD), std::string(models::STATUS_VK)};
    json entries = json::array();
    for (const models::RiderPtr& rider : riders) {
        if (!rider || !LISTED.contains(rider->status))
            continue;
        entries.push_back({{"license_no", common::trim(rider->license_no)},
                           {"rider_name", common::trim(rider->rider_name)},
                           {"horse_no", common::trim(rider->horse_no)},
                           {"horse_name", common::trim(rider->horse_name)},
                           {"club", common::trim(rider->club)},
                           {"category", common::trim(rider->category)},
                           {"status", rider->status},
                           {"start_fee", rider->start_fee}});
    }
    return json{{"id", text_of(schedule, "id")},
                {"title", text_of(schedule, "title")},
                {"day", text_of(schedule, "day")},
                {"entries", std::move(entries)},
                {"authoritative", authoritative}};
}

std::vector<PrizeAward> prize_awards(const json& startlist)
{
    std::vector<PrizeAward> awards;
    if (!startlist.is_array())
        return awards;
    for (const json& row : startlist) {
        if (!row.is_object())
            continue;
        const auto prize = row.contains("prize_huf") ? whole_number(row["prize_huf"]) : std::nullopt;
        if (!prize || *prize <= 0)
            continue;
        awards.emplace_back(common::trim(text_of(row, "license_no")), common::trim(text_of(row, "horse_no")),
                            common::fold_text(text_of(row, "category")), *prize);
    }
    std::sort(awards.begin(), awards.end());
    return awards;
}

std::vector<PrizeSyncWarning> verify_published_prizes(net::client::PublicWebClient& client,
                                                      const std::string& event_id, const json& startlists)
{
    std::vector<std::string> order;
    std::map<std::string, json> complete;
    if (startlists.is_array()) {
        for (const json& package : startlists) {
            if (!package.is_object() || !package.value("prizes_complete", false))
                continue;
            const std::string id = text_of(package, "competition_external_id");
            if (!complete.contains(id))
                order.push_back(id);
            complete[id] = package;
        }
    }
    std::vector<PrizeSyncWarning> warnings;
    if (complete.empty())
        return warnings;
    std::map<std::string, json> listed;
    const json competitions = client.event_competitions(event_id);
    if (competitions.is_array()) {
        for (const json& competition : competitions) {
            const std::string external = text_of(competition, "external_id");
            if (!external.empty() && !listed.contains(external))
                listed[external] = competition;
        }
    }
    for (const std::string& id : order) {
        const json& package = complete[id];
        const std::string title = text_of(package, "competition");
        const auto found = listed.find(id);
        if (found == listed.end()) {
            warnings.push_back(warning_of(id, title, "public_prize_verification_failed",
                                          "A feltöltött versenyszám nem olvasható vissza a webről."));
            continue;
        }
        const auto public_id = whole_number(found->second.value("id", json()));
        if (!public_id)
            throw UserError("A webes versenyszám azonosítója nem olvasható.");
        const json results = client.competition_results(*public_id);
        const auto expected = prize_awards(package.value("startlist", json::array()));
        const auto published = prize_awards(results);
        if (expected != published)
            warnings.push_back(warning_of(id, title, "public_prize_mismatch",
                                          "A webes visszaellenőrzés eltérő pénzdíjakat talált (várt: " +
                                              std::to_string(expected.size()) + " tétel, web: " +
                                              std::to_string(published.size()) + " tétel)."));
    }
    return warnings;
}

PublicScheduleSyncResult perform_public_schedule_sync(const PublicScheduleJob& job)
{
    const std::filesystem::path data_dir = job.data_dir.empty() ? app::app_data_dir() : job.data_dir;
    const auto [event_id, summary] =
        portal::sync_event_prizes(data_dir, job.event_url, 60, job.portal_transport);
    const portal::FetchedEvent event =
        portal::fetch_event(data_dir, job.event_url, std::nullopt, job.portal_transport);
    if (event.event_id != event_id)
        throw UserError("Az eseményazonosító megváltozott frissítés közben.");
    const portal::PortalCompetitionList& classes = event.competitions;

    std::set<std::string> expected;
    if (classes.is_array()) {
        for (const json& competition : classes) {
            const std::string id = portal::competition_id_of(competition);
            const auto starts = whole_number(competition.value("starts", json()));
            if (!id.empty() && starts && *starts > 0)
                expected.insert(id);
        }
    }
    const json built = job.build_startlists ? job.build_startlists(event_id, classes) : json::array();
    json packages = json::array();
    if (built.is_array()) {
        for (const json& package : built) {
            if (package.is_object() && expected.contains(text_of(package, "competition_external_id")))
                packages.push_back(package);
        }
    }
    if (job.active_protocol_override) {
        const json& override = *job.active_protocol_override;
        const std::string id = text_of(override, "competition_external_id");
        const auto rows = override.is_object() ? override.find("startlist") : override.end();
        if (!id.empty() && override.is_object() && rows != override.end() && rows->is_array()) {
            for (json& package : packages) {
                if (text_of(package, "competition_external_id") == id) {
                    package["startlist"] = *rows;
                    break;
                }
            }
        }
    }
    if (!expected.empty() && packages.empty())
        throw UserError("Egyetlen publikus startlista sem készült el.");

    net::client::PublicWebClient client(job.config.normalized_public_url(), job.config.public_admin_token,
                                        20.0);
    client.publish_startlists(event_id, packages);
    std::vector<PrizeSyncWarning> read_back;
    try {
        read_back = verify_published_prizes(client, event_id, packages);
        if (!read_back.empty() && std::all_of(read_back.begin(), read_back.end(), republish_warning)) {
            // A web that was still storing an older list gets one more chance.
            client.publish_startlists(event_id, packages);
            read_back = verify_published_prizes(client, event_id, packages);
        }
    } catch (const std::exception& failure) {
        read_back = {warning_of("", "Webes pénzdíj-ellenőrzés", "public_prize_verification_unavailable",
                                std::string("A feltöltött pénzdíjak visszaellenőrzése sikertelen: ") +
                                    failure.what())};
    }

    PublicScheduleSyncResult result;
    result.warnings = summary.warnings;
    result.warnings.insert(result.warnings.end(), read_back.begin(), read_back.end());
    if (job.publish_payments && result.warnings.empty() && job.publish_payment_snapshot)
        job.publish_payment_snapshot(event_id, classes, job.config, job.event_url);
    result.count = static_cast<int>(packages.size());
    result.event_id = event_id;
    result.competitions = classes;
    if (!result.warnings.empty())
        result.audit_status = "warning";
    else
        result.audit_status = summary.audit_status.empty() ? "unknown" : summary.audit_status;
    return result;
}

WindowPublicPublishing::WindowPublicPublishing(PublicPublishingDeps deps) : m_deps(std::move(deps)) {}

WindowPublicPublishing::~WindowPublicPublishing() = default;

double WindowPublicPublishing::now() const
{
    return std::chrono::duration<double>(m_host->clock().monotonic().time_since_epoch()).count();
}

QMessageBox* WindowPublicPublishing::prize_sync_warning_dialog() const
{
    return m_warning_dialog.data();
}

void WindowPublicPublishing::schedule_public_event_startlists(bool allow_during_protocol)
{
    if (!m_host || !m_host->background_tasks() || !m_deps.build_startlists)
        return;
    VenueLinkHost& w = *m_host;
    if (!w.current_event_id() || w.current_event_id()->isEmpty() || w.current_event_url().trimmed().isEmpty())
        return;
    if (w.round().session_active && !allow_during_protocol)
        return;
    const net::client::SyncConfig config = w.live_network_config();
    if (config.role != "tower" && config.role != "server")
        return;
    if (m_job) {
        m_pending = true;
        if (allow_during_protocol)
            m_pending_immediate = true;
        return;
    }
    const double at = now();
    // 0 stands for no start yet (and is how a roster change lifts the throttle).
    if (!allow_during_protocol && w.venue_link_state().last_public_schedule_sync_started_at > 0.0 &&
        at - w.venue_link_state().last_public_schedule_sync_started_at < SCHEDULE_THROTTLE_SECONDS)
        return;
    m_pending = false;
    m_pending_immediate = false;
    w.venue_link_state().last_public_schedule_sync_started_at = at;

    PublicScheduleJob job;
    job.event_url = w.current_event_url().toStdString();
    job.config = config;
    if (w.round().session_active) {
        try {
            const std::optional<json> payload = w.live().live_state_payload();
            if (!payload || !payload->is_object())
                throw UserError("Az élő állapot nem állítható össze.");
            json protocol = json::object();
            protocol["competition_external_id"] = w.current_protocol_competition_id().toStdString();
            protocol["startlist"] = payload->value("startlist", json());
            job.active_protocol_override = std::move(protocol);
        } catch (const std::exception& failure) {
            app::log_error("Web", "A kézi jegyzőkönyv-elsőbbség nem állítható össze", failure.what());
            return;
        }
    }
    // The payments window publishes the payment rows itself while it is shown.
    job.publish_payments = !(w.active_payments_window() && w.active_payments_window()->isVisible());
    job.data_dir = m_deps.data_dir;
    job.portal_transport = m_deps.portal_transport;
    job.build_startlists = m_deps.build_startlists;
    job.publish_payment_snapshot = m_deps.publish_payment_snapshot;
    const auto body = m_deps.schedule_job;
    m_job = w.background_tasks()->submit(
        "public_schedule_sync",
        [job = std::move(job), body] { return body ? body(job) : perform_public_schedule_sync(job); }, false,
        app::SuccessCallback<PublicScheduleSyncResult>(
            [this](PublicScheduleSyncResult result) { public_schedule_sync_succeeded(result); }),
        [this](const std::string& error) { public_schedule_sync_failed(error); },
        [this] { public_schedule_sync_finished(); });
}

void WindowPublicPublishing::public_schedule_sync_succeeded(const PublicScheduleSyncResult& result)
{
    if (!m_host)
        return;
    if (m_host->current_event_id() && !result.event_id.empty() &&
        m_host->current_event_id()->toStdString() == result.event_id)
        take_publication_states(m_host->online_competitions(), result.competitions);
    app::log_activity("Web", "Teljes napirend és startlisták frissítve",
                      m_host->current_event_id().value_or(QString()).toStdString() + " | " +
                          std::to_string(result.count) + " versenyszám");
    if (!result.warnings.empty())
        show_prize_sync_warning(result.warnings);
    else
        clear_prize_sync_warning();
}

void WindowPublicPublishing::public_schedule_sync_failed(const std::string& error)
{
    if (!m_host)
        return;
    app::log_activity("Web", "Teljes napirend/startlista frissítési hiba",
                      m_host->current_event_id().value_or(QString()).toStdString() + " | " + error);
}

void WindowPublicPublishing::public_schedule_sync_finished()
{
    m_job.reset();
    if (!m_host || !m_pending)
        return;
    const bool immediate = m_pending_immediate;
    m_pending = false;
    m_pending_immediate = false;
    if (immediate)
        QTimer::singleShot(0, m_host->window(), [this] { schedule_public_event_startlists(true); });
    else
        QTimer::singleShot(DELAYED_RERUN_MS, m_host->window(),
                           [this] { schedule_public_event_startlists(false); });
}

void WindowPublicPublishing::show_prize_sync_warning(const std::vector<PrizeSyncWarning>& warnings)
{
    if (!m_host)
        return;
    const QStringList lines = warning_lines(warnings);
    if (lines.isEmpty() || (m_last_warning_signature && *m_last_warning_signature == lines))
        return;
    m_last_warning_signature = lines;
    VenueLinkHost& w = *m_host;
    const bool only_unavailable =
        std::all_of(warnings.begin(), warnings.end(), [](const PrizeSyncWarning& warning) {
            return warning.kind == "public_prize_verification_unavailable";
        });
    if (only_unavailable) {
        w.set_status(QString::fromUtf8(PRIZE_CHECK_PENDING) + QStringLiteral(" – automatikus újrapróbálás."));
        app::log_activity("Web", "Pénzdíj-visszaellenőrzés későbbre halasztva",
                          lines.join(QStringLiteral(" | ")).toStdString());
        return;
    }
    w.set_status(QString::fromUtf8(PRIZE_WARNING_TITLE) + QStringLiteral(" – részletek a hibaablakban."));
    auto* box = new QMessageBox(w.window());
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QString::fromUtf8(PRIZE_WARNING_TITLE));
    box->setText(QStringLiteral("A szövetségi portál pénzdíjait a program nem tudta biztonságosan "
                                "visszatölteni a nyilvános webről."));
    box->setInformativeText(
        QStringLiteral("A bizonytalan összegeket a program nem teszi közzé. Ellenőrizd az "
                       "érintett versenyszámokat, majd indíts új frissítést."));
    box->setDetailedText(lines.join(QStringLiteral("\n\n")));
    box->setStandardButtons(QMessageBox::Ok);
    m_warning_dialog = box;
    look::run_dialog(m_deps.dialog_runner, *box);
    // Gone once it was closed (or cleared while it ran).
    if (m_warning_dialog == box)
        m_warning_dialog.clear();
    box->deleteLater();
}

void WindowPublicPublishing::clear_prize_sync_warning()
{
    m_last_warning_signature.reset();
    if (m_host) {
        const QString text = m_host->status_text();
        if (text.startsWith(QString::fromUtf8(PRIZE_WARNING_TITLE)) ||
            text.startsWith(QString::fromUtf8(PRIZE_CHECK_PENDING)))
            m_host->set_status(QString());
    }
    if (QMessageBox* box = m_warning_dialog.data()) {
        m_warning_dialog.clear();
        box->accept();
    }
}

void WindowPublicPublishing::schedule_public_payment_snapshot()
{
    if (!m_host || !m_host->background_tasks() || !m_deps.publish_payment_snapshot)
        return;
    VenueLinkHost& w = *m_host;
    if (!w.current_event_id() || w.current_event_id()->isEmpty())
        return;
    // The payments window publishes the rows itself while it is shown.
    if (w.active_payments_window() && w.active_payments_window()->isVisible())
        return;
    if (m_payment_job) {
        m_payment_pending = true;
        return;
    }
    const double at = now();
    if (m_last_payment_sync_started_at > 0.0 &&
        at - m_last_payment_sync_started_at < PAYMENT_SNAPSHOT_SPACING_SECONDS)
        return;
    m_payment_pending = false;
    m_last_payment_sync_started_at = at;
    const std::string event_id = w.current_event_id()->toStdString();
    const std::string event_url = w.current_event_url().trimmed().toStdString();
    const net::client::SyncConfig config = w.network_config();
    const portal::PortalCompetitionList classes = w.online_competitions();
    const std::filesystem::path data_dir = m_deps.data_dir.empty() ? app::app_data_dir() : m_deps.data_dir;
    const portal::PortalTransport transport = m_deps.portal_transport;
    const PaymentSnapshotPublisher publish = m_deps.publish_payment_snapshot;
    m_payment_job = w.background_tasks()->submit(
        "public_payment_sync",
        [data_dir, event_url, transport, publish, event_id, classes, config] {
            if (!event_url.empty())
                portal::sync_event_prizes(data_dir, event_url, 60, transport);
            return publish(event_id, classes, config, event_url);
        },
        false, app::SuccessCallback<json>([this, event_id](json result) {
            long long updated = 0;
            if (result.is_object())
                updated = whole_number(result.value("updated", json())).value_or(0);
            app::log_activity("Web", "Fizetési adatok háttérben frissítve",
                              event_id + " | " + std::to_string(updated) + " elszámolás");
        }),
        [event_id](const std::string& error) {
            app::log_activity("Web", "Fizetési adatok háttérszinkron-hibája", event_id + " | " + error);
        },
        [this] {
            m_payment_job.reset();
            if (m_host && m_payment_pending) {
                m_payment_pending = false;
                QTimer::singleShot(0, m_host->window(), [this] { schedule_public_payment_snapshot(); });
            }
        });
}

void WindowPublicPublishing::prefetch_payments(const std::string& event_id)
{
    if (!m_host || !m_host->background_tasks() || !m_deps.download_charges)
        return;
    VenueLinkHost& w = *m_host;
    if (w.venue_link_state().payment_prefetch_thread &&
        w.venue_link_state().payment_prefetch_thread->isRunning()) {
        // Another event's charges are asked for meanwhile: the open event is fetched once this one ends.
        if (event_id != m_prefetch_event_id)
            w.pending_payment_refresh() = true;
        return;
    }
    std::string program_key;
    if (w.secret_store() && w.secret_store()->available())
        program_key = w.secret_store()->read(portal::SECRET_CHARGES_PROGRAM_KEY).value_or(std::string());
    const std::string source = w.current_event_source().toStdString();
    const std::string url = portal::payment_url_for_event(event_id, source, program_key);
    if (url.empty()) {
        w.venue_link_state().payments_connection_ok = false;
        w.venue_link_state().payments_connection_detail = QStringLiteral("nincs beállítva");
        w.update_online_badge();
        return;
    }
    w.venue_link_state().prefetched_payment.reset();
    m_prefetch_event_id = event_id;
    const ChargesDownload download = m_deps.download_charges;
    const auto still_open = [this, event_id] {
        return m_host && m_host->current_event_id() && m_host->current_event_id()->toStdString() == event_id;
    };
    w.venue_link_state().payment_prefetch_thread = w.background_tasks()->submit(
        "payment_prefetch", [download, url, event_id] { return download(url, event_id); }, true,
        app::SuccessCallback<payments::DownloadResult>(
            [this, event_id, still_open](payments::DownloadResult result) {
                if (!still_open())
                    return;
                VenueLinkHost& window = *m_host;
                QWidget* open = window.active_payments_window();
                if (open && open->isVisible() && m_deps.hand_to_payments_window)
                    m_deps.hand_to_payments_window(open, result.file_name, result.rows);
                else
                    window.venue_link_state().prefetched_payment = json{{"file_name", result.file_name}};
                window.venue_link_state().payments_connection_ok = true;
                window.venue_link_state().payments_connection_detail = QStringLiteral("elérhető");
                window.update_online_badge();
                sync_public_payment_demographics(event_id, result.rows);
                QTimer::singleShot(0, m_host->window(), [this] { schedule_public_payment_snapshot(); });
            }),
        [this, still_open](const std::string&) {
            if (!still_open())
                return;
            m_host->venue_link_state().payments_connection_ok = false;
            m_host->venue_link_state().payments_connection_detail = QStringLiteral("letöltési hiba");
            m_host->update_online_badge();
        },
        [this] {
            if (!m_host)
                return;
            VenueLinkHost& window = *m_host;
            window.venue_link_state().payment_prefetch_thread.reset();
            if (window.pending_payment_refresh() && window.current_event_id() &&
                !window.current_event_id()->isEmpty()) {
                window.pending_payment_refresh() = false;
                QTimer::singleShot(0, m_host->window(), [this] {
                    if (m_host && m_host->current_event_id())
                        prefetch_payments(m_host->current_event_id()->toStdString());
                });
            }
        });
}

void WindowPublicPublishing::sync_public_payment_demographics(const std::string& event_id,
                                                              const std::vector<excel::ChargeRow>& rows)
{
    if (!m_host || !m_host->background_tasks() || !m_deps.payment_demographics)
        return;
    const json riders = m_deps.payment_demographics(rows);
    if (!riders.is_array() || riders.empty() ||
        m_host->background_tasks()->is_running("payment_demographics"))
        return;
    const net::client::SyncConfig config = m_host->network_config();
    m_host->background_tasks()->submit(
        "payment_demographics",
        [config, event_id, riders] {
            net::client::PublicWebClient client(config.normalized_public_url(), config.public_admin_token,
                                                8.0);
            return client.publish_rider_demographics(event_id, riders);
        },
        false, app::SuccessCallback<json>(),
        [event_id](const std::string& error) {
            app::log_activity("Web", "Koreloszlási adatok szinkronhibája", event_id + " | " + error);
        });
}

bool WindowPublicPublishing::remember_result_entries(const json& schedule, const models::RiderList& riders,
                                                     bool authoritative)
{
    if (!m_host)
        return false;
    json record = official_result_class(schedule, riders, authoritative);
    const QString id = QString::fromStdString(record.value("id", std::string()));
    auto& stored = m_host->result_entries_by_competition();
    const auto found = stored.find(id);
    const bool changed = found == stored.end() || found->second != record;
    stored[id] = std::move(record);
    return changed;
}

void WindowPublicPublishing::refresh_payments_after_results()
{
    if (!m_host)
        return;
    VenueLinkHost& w = *m_host;
    w.venue_link_state().prefetched_payment.reset();
    if (w.venue_link_state().payment_prefetch_thread &&
        w.venue_link_state().payment_prefetch_thread->isRunning()) {
        w.pending_payment_refresh() = true;
        return;
    }
    if (w.current_event_id() && !w.current_event_id()->isEmpty())
        prefetch_payments(w.current_event_id()->toStdString());
}

} // namespace vyx::gui::venue_link
