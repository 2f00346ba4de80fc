/*
 * Polls the venue server's health endpoint, turns the answer into connection and cloud details,
 * and draws them on the window's badges. An answer also decides what happens next: billing
 * settings are synced when the server responds, local services are restarted on the machine with
 * the server role, and other machines search for a new address unless they are set as a remote
 * office. The perform_ functions do the blocking work inside background jobs on copied values,
 * while the members start those jobs and handle their callbacks. Both a found address and a
 * completed restart lead back to another poll. A separate job announces the server's LAN addresses
 * on the public web.
 */
#include "gui/venue_link/server_health.h"

#include <chrono>
#include <cmath>
#include <exception>

#include <QLabel>
#include <QStringList>
#include <QTimer>

#include "app/activity_log.h"
#include "app/app_identity.h"
#include "app/settings_store.h"
#include "common/errors.h"
#include "common/json.h"
#include "common/text.h"
#include "gui/billing/billing_settings_sync.h"
#include "gui/billing/desktop_billing_settings.h"
#include "gui/look/theme.h"
#include "gui/event_session/judge_round.h"
#include "gui/venue_link/venue_link_host.h"
#include "gui/startup/network_config.h"
#include "http/client.h"
#include "net/client/public_web_client.h"
#include "net/venue/cloud_outbox.h"
#include "net/venue/secret_sealer.h"

namespace vyx::gui::venue_link
{
namespace
{

using nlohmann::json;

const QString REMOTE_OFFICE_KEY = QStringLiteral("network/remote_office");

QString text_of(const std::string& value)
{
    return QString::fromStdString(value);
}

// A count of the health body; anything but a number counts as 0.
long long count_of(const json& object, const char* key)
{
    // Tested with is_number first, since get<double> throws on a string or null. Fractions are cut
    // towards zero, so 2.7 counts as 2, and a value that is not finite gives 0.
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number())
        return 0;
    const double value = found->get<double>();
    return std::isfinite(value) ? static_cast<long long>(value) : 0;
}

std::string server_address(VenueLinkHost& window)
{
    std::string address = common::trim(window.network_config().server_url);
    while (!address.empty() && address.back() == '/')
        address.pop_back();
    return address;
}

// A machine without the stored flag counts as being on the venue's own network.
bool remote_office(VenueLinkHost& window)
{
    return window.event_settings().flag(REMOTE_OFFICE_KEY, false);
}

} // namespace

// Reports failure in the answer instead of throwing: an HTTP error gives a text such as "HTTP 503
// Service Unavailable", a failed connection or timeout gives the exception's text. The timeout is
// in seconds and fractions survive, so 2.5 becomes 2500 ms.
ServerHealthAnswer perform_server_health_check(const std::string& server_url, double timeout)
{
    http::ClientOptions options;
    const auto limit = std::chrono::milliseconds(std::llround(timeout * 1000.0));
    options.connect_timeout = limit;
    // The same limit covers connecting and the whole exchange, so a slow connect leaves less time
    // for the reply instead of doubling the wait.
    options.total_timeout = limit;
    options.max_response_bytes = 1024 * 1024;
    ServerHealthAnswer answer;
    try {
        http::HttpClient client(options);
        http::ClientRequest request;
        request.url = server_url + "/api/health";
        // Error statuses must come back as responses here, otherwise the body and the status line
        // below would be lost to the exception path.
        request.throw_on_error_status = false;
        const http::ClientResponse response = client.send(request);
        answer.ok = response.status == 200;
        // Kept for error statuses as well, because the cloud report is read from the body whatever
        // the status was.
        answer.body = response.body;
        if (!answer.ok)
            answer.error = "HTTP " + std::to_string(response.status) +
                           (response.reason.empty() ? std::string() : " " + response.reason);
    } catch (const std::exception& failure) {
        answer.error = failure.what();
    }
    return answer;
}

// Reads the local_first object of the health body into a state and one line of detail for the
// operator. It tolerates anything: an empty body, broken JSON or a member of the wrong type falls
// back to an empty object or default value. An empty body therefore ends as state "disabled" with
// the text for a sync that is not set up.
CloudSyncReport cloud_sync_from_health_body(const std::string& body)
{
    json local_first = json::object();
    if (const auto document = common::parse_json(body); document && document->is_object()) {
        const auto found = document->find("local_first");
        if (found != document->end() && found->is_object())
            local_first = *found;
    }
    std::string state;
    if (const auto found = local_first.find("state"); found != local_first.end() && found->is_string())
        state = found->get<std::string>();
    if (state.empty())
        state = "disabled";
    const long long pending = count_of(local_first, "pending");
    const long long conflicts = count_of(local_first, "conflicts");
    std::string last_error;
    if (const auto found = local_first.find("last_error"); found != local_first.end() && found->is_string())
        last_error = found->get<std::string>();

    // Missing and non-string members both give an empty string, so the branches below only have to
    // test for emptiness.
    const auto text_member = [&](const json& of, const char* key) {
        const auto found = of.find(key);
        return found != of.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    const std::string store_error = text_member(local_first, "store_error");
    const std::string slow = text_member(local_first, "slow");
    json held = json::array();
    if (const auto found = local_first.find("held"); found != local_first.end() && found->is_array())
        held = *found;
    // The web's status behind the last failure: above 0 it answered and refused.
    long long refused_with = 0;
    if (const auto found = local_first.find("last_error_status");
        found != local_first.end() && found->is_number_integer())
        refused_with = found->get<long long>();

    CloudSyncReport report{text_of(state), {}};
    // The order is the priority, and just one branch writes the detail. A storage error hides
    // everything else, then come conflicts, then an offline state. With state "offline", 4 pending
    // and last_error_status 409, the text says the web refuses the changes and 4 wait. Without a
    // status above 0 the same input says the web cannot be reached. Held events and slowness are
    // looked at before "synced", so a problem is not covered by the up-to-date text.
    if (!store_error.empty()) {
        report.detail =
            QStringLiteral("A szerver nem tudja menteni a változásokat: %1").arg(text_of(store_error));
    } else if (conflicts > 0) {
        report.detail = QStringLiteral("%1 feloldandó ütközés").arg(conflicts);
    } else if (state == "offline" && refused_with > 0) {
        report.detail =
            QStringLiteral(
                "A VPS elérhető, de elutasítja a változásokat; %1 helyi módosítás biztonságban vár")
                .arg(pending);
        if (!last_error.empty())
            report.detail += QStringLiteral(" (%1)").arg(text_of(last_error));
    } else if (state == "offline") {
        report.detail = QStringLiteral("VPS nem elérhető; %1 helyi módosítás biztonságban vár").arg(pending);
        if (!last_error.empty())
            report.detail += QStringLiteral(" (%1)").arg(text_of(last_error));
    } else if (!held.empty() && held.front().is_object()) {
        // Only the first held entry is named and the rest are counted: with 3 held entries the
        // text gives one event and adds 2 more.
        const json& first = held.front();
        // The two-argument arg() fills both places in one pass. Chained calls would also replace a
        // "%2" that happened to stand inside the event id.
        report.detail =
            QStringLiteral("A VPS elérhető, de elutasítja a(z) %1 esemény adatait (%2)")
                .arg(text_of(text_member(first, "event_id")), text_of(text_member(first, "error")));
        if (held.size() > 1)
            report.detail += QStringLiteral("; további elutasított tételek: %1").arg(held.size() - 1);
    } else if (!slow.empty()) {
        report.detail = QStringLiteral("A VPS lassan válaszol: a legrégebbi változás %1 másodperce vár")
                            .arg(count_of(local_first, "oldest_waiting_seconds"));
    } else if (state == "synced") {
        report.detail = pending == 0 ? QStringLiteral("VPS-replika naprakész")
                                     : QStringLiteral("%1 helyi módosítás szinkronizálásra vár").arg(pending);
    } else if (state == "disabled") {
        report.detail = QStringLiteral("VPS-szinkron nincs beállítva");
    } else {
        // Any state not known above lands here and is described as a sync in progress.
        report.detail = QStringLiteral("szinkronizálás folyamatban; várakozik: %1").arg(pending);
    }
    return report;
}

// Before the first answer the result is "pending" whatever server_ok holds, so a window that has
// just opened does not claim to be offline.
QString online_badge_state(bool server_checked, bool server_ok)
{
    if (!server_checked)
        return QStringLiteral("pending");
    return server_ok ? QStringLiteral("online") : QStringLiteral("offline");
}

// Blocking search for the venue server, starting from the saved address. Finding nothing is raised
// as a UserError rather than returned as an empty string, so a normal return always carries an
// address from the search, and the message can be shown to the operator as it is.
std::string perform_server_rediscovery(const std::string& saved_url, const std::string& venue_key,
                                       const RediscoverySearch& search)
{
    net::client::DiscoveryOptions options = search.options;
    // Only a host that proves the key this machine holds may receive it later.
    options.venue_key = venue_key;
    const auto found = net::client::discover_kavro_server(
        saved_url, search.broadcast_timeout, search.exclude_local, search.rendezvous_url, options);
    if (!found)
        throw UserError("A központi szerver még nem található az aktuális hálózaton.");
    return *found;
}

// The return value only says that the starter came back without throwing; an empty starter gives
// true as well. Whether the server really answers is left to the poll that follows.
bool perform_local_service_recovery(const std::function<void()>& start_local_services)
{
    if (start_local_services)
        start_local_services();
    return true;
}

// Announces this server's LAN addresses under its local server id, with the program version and
// host name. It blocks on the network, so it belongs in a background job.
json perform_server_rendezvous(const net::client::SyncConfig& config,
                               const std::vector<std::string>& lan_urls)
{
    const std::string source = net::venue::local_server_id();
    net::client::PublicWebClient web(net::client::public_web_url(config.server_url, config.public_url),
                                     config.public_admin_token, 4.0);
    return web.publish_server_rendezvous(source, lan_urls, app::APP_VERSION, net::client::host_name());
}

VenueServerHealth::VenueServerHealth(ServerHealthDeps deps) : m_deps(std::move(deps)) {}

// Taken from the monotonic clock, so a correction of the system time can neither shorten nor
// stretch the pause between restarts. Needs an attached host, which the caller has to check first.
double VenueServerHealth::clock_seconds() const
{
    return std::chrono::duration<double>(m_host->clock().monotonic().time_since_epoch()).count();
}

void VenueServerHealth::redraw()
{
    // The window's redraw comes back here for the badges and then refreshes its system rows.
    m_host->update_online_badge();
}

// Starts one health check unless the window is closing or a check is still running, so repeated
// calls do not pile up requests. The displayed state changes when the answer arrives, not here,
// except when no address is configured.
void VenueServerHealth::poll_server_health()
{
    if (!m_host || m_host->closing() || !m_host->background_tasks() || health_in_flight())
        return;
    VenueLinkHost& window = *m_host;
    const std::string address = server_address(window);
    // Without an address there is nothing to ask. The state is marked as checked so the header
    // leaves its connecting text, and neither a restart nor a search is started from this path.
    if (address.empty()) {
        window.venue_link_state().server_connection_checked = true;
        window.venue_link_state().server_connection_ok = false;
        window.venue_link_state().server_connection_detail = QStringLiteral("nincs beállított szervercím");
        redraw();
        return;
    }
    // The check function and address are copied into the job, so the worker does not read members
    // or the window while the GUI may change them.
    const auto check = m_deps.health_check;
    m_health = window.background_tasks()->submit(
        "server_health",
        [check, address] {
            return check ? check(address) : perform_server_health_check(address, HEALTH_TIMEOUT);
        },
        false, app::SuccessCallback<ServerHealthAnswer>([this](ServerHealthAnswer answer) {
            // Released before the answer is processed, so the check no longer counts as running
            // while its result is handled. The last callback releases it again for a job that ends
            // without an answer.
            m_health.reset();
            server_health_finished(answer);
        }),
        {}, [this] { m_health.reset(); });
}

// Stores the connection result and cloud report first, redraws, and only then queues the follow-up
// work, so the badges show this answer before a follow-up replaces the detail text.
void VenueServerHealth::server_health_finished(const ServerHealthAnswer& answer)
{
    if (!m_host)
        return;
    VenueLinkHost& window = *m_host;
    window.venue_link_state().server_connection_checked = true;
    window.venue_link_state().server_connection_ok = answer.ok;
    const CloudSyncReport cloud = cloud_sync_from_health_body(answer.body);
    m_cloud_sync_state = cloud.state;
    m_cloud_sync_detail = cloud.detail;
    // For a remote office an unreachable LAN server is the normal case, so it gets its own wording
    // and no address search is started below.
    const bool remote = remote_office(window);
    if (answer.ok)
        window.venue_link_state().server_connection_detail = QStringLiteral("elérhető");
    else if (remote)
        window.venue_link_state().server_connection_detail =
            QStringLiteral("helyi LAN nem elérhető; távoli iroda a VPS-en keresztül");
    else
        window.venue_link_state().server_connection_detail =
            QStringLiteral("nem elérhető (%1)").arg(text_of(answer.error));
    redraw();

    // Zero-delay timers let this callback return before the next job starts, and using the window
    // as context drops the call if the window is destroyed first. A failed check on a server
    // machine leads to a restart, on a machine that is neither server nor remote office to a
    // search, and on a remote office to nothing.
    if (answer.ok)
        QTimer::singleShot(0, window.window(), [this] { start_billing_settings_sync(); });
    else if (startup::saved_network_role(window.event_settings()) == "server")
        QTimer::singleShot(0, window.window(), [this] { start_local_service_recovery(); });
    else if (!remote)
        QTimer::singleShot(0, window.window(), [this] { start_server_rediscovery(); });
}

// Draws up to three badges from stored state and makes no request itself. Without the event badge
// nothing is drawn, including the other two; the header and cloud badges are optional.
void VenueServerHealth::update_online_badge()
{
    if (!m_host || !m_host->event_online_badge())
        return;
    VenueLinkHost& window = *m_host;
    const QString address = text_of(server_address(window));
    const QString tooltip =
        QStringList{QStringLiteral("Központi szerver: ") + window.venue_link_state().server_connection_detail,
                    QStringLiteral("Szerver címe: ") + (address.isEmpty() ? QStringLiteral("-") : address),
                    QStringLiteral("Díjugratás startlisták: ") +
                        (window.venue_link_state().online_connection_ok ? QStringLiteral("elérhető")
                                                                        : QStringLiteral("nem elérhető")),
                    QStringLiteral("Fizetési lista: ") + window.venue_link_state().payments_connection_detail,
                    QStringLiteral("Nyilvános web: ") + window.venue_link_state().public_web_detail,
                    QStringLiteral("Felhő/VPS: ") + m_cloud_sync_detail}
            .join(QLatin1Char('\n'));

    // Shows the public web's state, which is independent of the venue server's. Whatever is
    // neither "online" nor "error" is shown as still being checked.
    QLabel* web = window.event_online_badge();
    if (window.venue_link_state().public_web_state == QStringLiteral("online")) {
        web->setText(QStringLiteral("● WEB ÉLŐ"));
        look::set_style_property(web, "syncState", QStringLiteral("online"));
    } else if (window.venue_link_state().public_web_state == QStringLiteral("error")) {
        web->setText(QStringLiteral("● WEB HIBA"));
        look::set_style_property(web, "syncState", QStringLiteral("offline"));
    } else {
        web->setText(QStringLiteral("● WEB ELLENŐRZÉS"));
        look::set_style_property(web, "syncState", QStringLiteral("pending"));
    }
    web->setToolTip(tooltip);

    if (QLabel* header = window.header_online_badge()) {
        QString state = online_badge_state(window.venue_link_state().server_connection_checked,
                                           window.venue_link_state().server_connection_ok);
        QString text;
        if (state == QStringLiteral("online"))
            text = QStringLiteral("● ONLINE");
        else if (state == QStringLiteral("pending"))
            text = QStringLiteral("● KAPCSOLÓDÁS…");
        else
            text = QStringLiteral("● OFFLINE");
        // Overrides only the offline result: a remote office then gets its own label in the
        // pending style, while a server that does answer still shows as online.
        if (state == QStringLiteral("offline") && remote_office(window)) {
            text = QStringLiteral("● TÁVOLI IRODA");
            state = QStringLiteral("pending");
        }
        header->setText(text);
        look::set_style_property(header, "syncState", state);
        header->setToolTip(tooltip);
    }

    // Text and colour follow the state alone, so details such as conflicts or a storage error
    // appear in the tooltip. States not listed are shown as syncing.
    if (QLabel* cloud = window.cloud_sync_badge()) {
        const QString& state = m_cloud_sync_state;
        if (state == QStringLiteral("synced")) {
            cloud->setText(QStringLiteral("● FELHŐ SZINKRON"));
            look::set_style_property(cloud, "syncState", QStringLiteral("online"));
        } else if (state == QStringLiteral("offline")) {
            cloud->setText(QStringLiteral("● FELHŐ VÁRAKOZIK"));
            look::set_style_property(cloud, "syncState", QStringLiteral("offline"));
        } else if (state == QStringLiteral("disabled")) {
            cloud->setText(QStringLiteral("● FELHŐ NINCS BEÁLLÍTVA"));
            look::set_style_property(cloud, "syncState", QStringLiteral("pending"));
        } else {
            cloud->setText(QStringLiteral("● FELHŐ SZINKRONIZÁL…"));
            look::set_style_property(cloud, "syncState", QStringLiteral("pending"));
        }
        cloud->setToolTip(m_cloud_sync_detail);
    }
}

// Looks for the server's current address in the background. The server role is checked here again,
// so a direct call cannot make the server machine search for another server and overwrite its own
// address setting.
void VenueServerHealth::start_server_rediscovery()
{
    if (!m_host || m_host->closing() || !m_host->background_tasks() || rediscovery_in_flight())
        return;
    VenueLinkHost& window = *m_host;
    if (startup::saved_network_role(window.event_settings()) == "server")
        return;
    const net::client::SyncConfig config = window.network_config();
    const std::string saved = server_address(window);
    const RediscoverySearch search = m_deps.search;
    m_rediscovery = window.background_tasks()->submit(
        "server_rediscovery",
        [saved, key = config.venue_key, search] { return perform_server_rediscovery(saved, key, search); },
        false,
        app::SuccessCallback<std::string>([this](std::string url) { server_rediscovery_succeeded(url); }),
        [this](const std::string& error) { server_rediscovery_failed(error); },
        [this] { m_rediscovery.reset(); });
    // With no job accepted, no callback would come to replace the searching text, so it is set
    // only after this test.
    if (!m_rediscovery)
        return;
    window.venue_link_state().server_connection_detail =
        QStringLiteral("új szervercím automatikus keresése…");
    redraw();
}

// Saves the address before queueing the poll, and marks it as "auto" to tell it was found and not
// typed in. There is no redraw here; the queued poll brings the next one with its answer.
void VenueServerHealth::server_rediscovery_succeeded(const std::string& server_url)
{
    VenueLinkHost& window = *m_host;
    const QString address = text_of(server_url);
    window.event_settings().set_value(QStringLiteral("network/server_url"), address);
    window.event_settings().set_value(QStringLiteral("network/server_url_mode"), QStringLiteral("auto"));
    window.event_settings().sync();
    window.venue_link_state().server_connection_detail = QStringLiteral("új cím megtalálva: ") + address;
    window.set_status(QStringLiteral("A központi szerver új címe automatikusan beállítva: ") + address);
    app::log_activity("Hálózat", "Központi szerver új címe automatikusan beállítva", server_url);
    QTimer::singleShot(0, window.window(), [this] { poll_server_health(); });
    QTimer::singleShot(0, window.window(), [this] { start_billing_settings_sync(); });
}

void VenueServerHealth::server_rediscovery_failed(const std::string& error)
{
    // The search's own message is shown unchanged and replaces the searching text. The saved
    // address stays as it was.
    m_host->venue_link_state().server_connection_detail = text_of(error);
    redraw();
}

// Restarts the local services, on the server machine only and at most once per RECOVERY_INTERVAL,
// so a server that keeps failing its health checks is not restarted on every poll.
void VenueServerHealth::start_local_service_recovery()
{
    if (!m_host || m_host->closing() || !m_host->background_tasks() || recovery_in_flight())
        return;
    VenueLinkHost& window = *m_host;
    if (startup::saved_network_role(window.event_settings()) != "server")
        return;
    const double now = clock_seconds();
    // The first attempt has no earlier time and passes at once. The pause counts from the start of
    // the previous attempt, and a gap of exactly RECOVERY_INTERVAL is enough.
    if (m_last_recovery_at && now - *m_last_recovery_at < RECOVERY_INTERVAL)
        return;
    // Fetched from the window here and copied into the job, so the worker thread does not have to
    // call the window.
    const std::function<void()> start = window.local_services_starter();
    m_recovery = window.background_tasks()->submit(
        "local_service_recovery", [start] { return perform_local_service_recovery(start); }, false,
        app::SuccessCallback<bool>([this](bool) { local_service_recovery_succeeded(); }),
        [this](const std::string& error) { local_service_recovery_failed(error); },
        [this] { m_recovery.reset(); });
    if (!m_recovery)
        return;
    // Recorded only once a job was accepted; a refused submission must not use up the interval and
    // delay the next attempt.
    m_last_recovery_at = now;
    window.venue_link_state().server_connection_detail =
        QStringLiteral("helyi szerver automatikus újraindítása…");
    redraw();
}

void VenueServerHealth::local_service_recovery_succeeded()
{
    m_host->venue_link_state().server_connection_detail = QStringLiteral("helyi szerver újraindítva");
    // The services get RECOVERED_POLL_DELAY_MS to come up before they are asked. Polling at once
    // could find them still starting and report a fresh failure.
    QTimer::singleShot(RECOVERED_POLL_DELAY_MS, m_host->window(), [this] { poll_server_health(); });
}

void VenueServerHealth::local_service_recovery_failed(const std::string& error)
{
    // The next attempt is still held back by the interval, since its time was recorded when this
    // one started.
    m_host->venue_link_state().server_connection_detail =
        QStringLiteral("automatikus újraindítás sikertelen: ") + text_of(error);
    redraw();
    app::log_error("Hálózat", "A helyi szerver automatikus újraindítása sikertelen", error);
}

// Sends out the LAN addresses from the server machine so that others can find it. Other roles and
// a machine without LAN addresses publish nothing. A failure is only logged and leaves the
// connection state and badges alone.
void VenueServerHealth::publish_server_rendezvous()
{
    if (!m_host || m_host->closing() || !m_host->background_tasks() || rendezvous_in_flight())
        return;
    VenueLinkHost& window = *m_host;
    if (startup::saved_network_role(window.event_settings()) != "server")
        return;
    // A supplied address source takes precedence over the machine's own addresses, which are
    // otherwise listed with the same network setting the search uses.
    const std::vector<std::string> lan_urls =
        m_deps.lan_urls
            ? m_deps.lan_urls()
            : net::client::local_server_urls(net::client::KAVRO_PORT, m_deps.search.options.network);
    if (lan_urls.empty())
        return;
    const net::client::SyncConfig config = window.network_config();
    const auto rendezvous = m_deps.rendezvous;
    m_rendezvous = window.background_tasks()->submit(
        "server_rendezvous",
        [config, lan_urls, rendezvous] {
            return rendezvous ? rendezvous(config, lan_urls) : perform_server_rendezvous(config, lan_urls);
        },
        false, {},
        [](const std::string& error) {
            app::log_activity("Hálózat", "Online szervercím-hirdetési hiba: " + error);
        },
        [this] { m_rendezvous.reset(); }, false);
}

// Exchanges billing settings with the server for the tower, office and server roles. After one
// success it does nothing more until a local change is pending, so calling it after every good
// health check is cheap.
void VenueServerHealth::start_billing_settings_sync()
{
    if (!m_host || m_host->closing() || !m_host->background_tasks() || billing_sync_in_flight())
        return;
    VenueLinkHost& window = *m_host;
    app::SettingsStore& settings = window.event_settings();
    const bool pending = billing::billing_settings_pending(settings);
    if (m_billing_synced && !pending)
        return;
    const std::string role = startup::saved_network_role(settings);
    if ((role != "tower" && role != "office" && role != "server") || server_address(window).empty())
        return;
    const net::client::SyncConfig config = window.network_config();
    // Built before the job is submitted, because it reads the settings and secret stores. The
    // worker receives a finished copy and touches neither.
    net::venue::BillingSettingsPackage payload;
    try {
        // The secrets leave this machine only sealed under the venue key.
        const net::venue::SecretSealer sealer(config.venue_key);
        // When the window has no secret store, the member store stands in. The handler of the
        // result makes the same choice, so secrets are read from and written to the same place.
        billing::DesktopBillingSettings billing(settings, window.secret_store() ? *window.secret_store()
                                                                                : m_unprotected_secrets);
        payload = net::venue::billing_settings_payload(billing.package_store(), &sealer);
    } catch (const std::exception& error) {
        // A package that cannot be built or sealed ends like a failed sync, and no job is started.
        billing_settings_sync_failed(error.what());
        return;
    }
    // The version of the last sync, 0 if there was none. It goes to the sync together with the
    // pending flag as the base of the local settings.
    const long long base =
        settings.value(QString::fromUtf8(billing::BILLING_LAST_SYNC_VERSION_KEY), 0).toLongLong();
    m_billing_sync = window.background_tasks()->submit(
        "startup_billing_settings_sync",
        [config, payload, pending, base] {
            return billing::perform_billing_settings_sync(config, payload, pending, base);
        },
        false, app::SuccessCallback<json>([this](json result) { billing_settings_sync_succeeded(result); }),
        [this](const std::string& error) { billing_settings_sync_failed(error); },
        [this] { m_billing_sync.reset(); }, false);
}

// Applies the server's answer to the local stores. An exception, or a result that was not noted,
// goes to the failure handler and returns before the synced flag is set, so a later call tries
// again.
void VenueServerHealth::billing_settings_sync_succeeded(const json& result)
{
    VenueLinkHost& window = *m_host;
    billing::BillingSyncApplied applied;
    try {
        const net::venue::SecretSealer sealer(window.network_config().venue_key);
        billing::DesktopBillingSettings billing(
            window.event_settings(), window.secret_store() ? *window.secret_store() : m_unprotected_secrets);
        applied = billing::apply_billing_settings_sync_result(result, billing.package_store(),
                                                              window.event_settings(), &sealer);
    } catch (const std::exception& error) {
        billing_settings_sync_failed(error.what());
        return;
    }
    if (!applied.noted) {
        billing_settings_sync_failed(applied.status.value_or(std::string()));
        return;
    }
    // Only a stale push is the operator's to hear about: their change was replaced.
    if (result.value("action", std::string()) == "conflict")
        window.set_status(QString::fromUtf8(billing::BILLING_CONFLICT_TEXT));
    // Set last, once the result is applied. A conflict counts as done too, because the server's
    // settings have then taken the place of the local change.
    m_billing_synced = true;
    app::log_activity("Számlázás", "A számlázási és NAV-beállítások induláskori szinkronja elkészült");
}

// Written to the log only, without a status message. The synced flag is left untouched, so a first
// sync that failed is tried again after the next good health check.
void VenueServerHealth::billing_settings_sync_failed(const std::string& error)
{
    app::log_error("Számlázás", "Az induláskori számlázási és NAV-szinkron sikertelen", error);
}

} // namespace vyx::gui::venue_link
