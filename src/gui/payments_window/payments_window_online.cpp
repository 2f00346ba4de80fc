/*
 * Keeps the per-event switch for online payments in step with the web service and stores the
 * answer in the local settings. Loading and saving run as background tasks, and both successful
 * answers meet in online_payments_answered, which stores the value and redraws the checkbox. While
 * a request is out, the checkbox is disabled and shows a progress text; the answer, failure and
 * refused-start paths all end in show_online_payments, which sets it up again. A failed load keeps
 * the state already held, a failed save goes back to the state before the click.
 */
#include <string>

#include <QCheckBox>
#include <QSignalBlocker>
#include <QString>

#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "gui/look/prompter.h"
#include "gui/payments_window/payments_window.h"
#include "gui/startup/network_config.h"
#include "net/client/public_web_client.h"
#include "net/client/sync_config.h"

namespace vyx::gui::payments_window
{
namespace
{
using Json = nlohmann::json;

// The web answers within this; the switch stays disabled meanwhile.
constexpr double ONLINE_PAYMENTS_TIMEOUT_S = 8.0;

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// The event id is part of the key, so each event keeps its own value: id "42" gives
// "events/42/online_payments_enabled".
QString online_payments_key(const std::string& event_id)
{
    return QString::fromStdString("events/" + event_id + "/online_payments_enabled");
}

net::client::PublicWebClient web_client(const net::client::SyncConfig& config)
{
    return net::client::PublicWebClient(net::client::public_web_url(config.server_url, config.public_url),
                                        config.public_admin_token, ONLINE_PAYMENTS_TIMEOUT_S);
}

} // namespace

// Online payment counts as on when no event is open, the same default that an answer without the
// field gets.
bool PaymentsWindow::settings_online_payments_default() const
{
    if (!event_id)
        return true;
    return m_settings.flag(online_payments_key(*event_id), true);
}

void PaymentsWindow::update_online_payments_checkbox_text()
{
    if (online_payments_checkbox)
        online_payments_checkbox->setText(online_payments_enabled ? s("Online fizetés: BE")
                                                                  : s("Online fizetés: KI"));
}

// Sets the member first, so the state is kept even when there is no checkbox to show it.
void PaymentsWindow::show_online_payments(bool enabled)
{
    online_payments_enabled = enabled;
    if (!online_payments_checkbox)
        return;
    // Without the blocker, setChecked would signal a change, and a handler could not tell a loaded
    // value from a click by the operator.
    const QSignalBlocker quiet(online_payments_checkbox);
    online_payments_checkbox->setChecked(enabled);
    online_payments_checkbox->setEnabled(event_id.has_value());
    update_online_payments_checkbox_text();
}

void PaymentsWindow::refresh_event_online_payments()
{
    if (!event_id || !online_payments_checkbox)
        return;
    online_payments_checkbox->setEnabled(false);
    online_payments_checkbox->setText(s("Online fizetés: betöltés…"));
    const net::client::SyncConfig config = startup::network_config(m_settings, m_deps.secrets);
    // The id and the configuration are copied into the task, so the background work does not read
    // members of the window.
    const std::string id = *event_id;
    const auto handle = m_dispatcher->submit(
        ONLINE_PAYMENTS_LOAD_KEY, [config, id] { return web_client(config).event_online_payments(id); }, true,
        [this](Json answer) { online_payments_answered(answer); },
        [this](const std::string& message) { online_payments_load_failed(message); }, {}, false);
    // With no handle the task did not start and no callback will follow, so the disabled checkbox
    // is restored here.
    if (!handle)
        show_online_payments(online_payments_enabled);
}

void PaymentsWindow::online_payments_answered(const Json& answer)
{
    const auto found = answer.is_object() ? answer.find("online_payments_enabled") : answer.end();
    // Only a real boolean false switches it off. {"online_payments_enabled": false} gives false; a
    // missing field, null, the text "false" or an answer that is not an object gives true.
    const bool enabled = found == answer.end() || !found->is_boolean() || found->get<bool>();
    if (event_id)
        m_settings.set_value(online_payments_key(*event_id), enabled);
    show_online_payments(enabled);
}

void PaymentsWindow::online_payments_load_failed(const std::string& message)
{
    show_online_payments(online_payments_enabled);
    if (online_payments_checkbox)
        online_payments_checkbox->setToolTip(
            s("A webes állapot most nem olvasható. Kattintással új állapot menthető.\n") +
            QString::fromStdString(message));
}

void PaymentsWindow::change_event_online_payments(bool enabled)
{
    if (!event_id || !online_payments_checkbox)
        return;
    // The member still holds the old state here, because it changes only when an answer is shown.
    // online_payments_save_failed needs it to undo the click.
    m_online_payments_before = online_payments_enabled;
    online_payments_checkbox->setEnabled(false);
    online_payments_checkbox->setText(s("Online fizetés: mentés…"));
    const net::client::SyncConfig config = startup::network_config(m_settings, m_deps.secrets);
    const std::string id = *event_id;
    const auto handle = m_dispatcher->submit(
        ONLINE_PAYMENTS_SAVE_KEY,
        [config, id, enabled] { return web_client(config).set_event_online_payments(id, enabled); }, true,
        [this](Json answer) { online_payments_saved(answer); },
        [this](const std::string& message) { online_payments_save_failed(message); }, {}, false);
    if (!handle)
        online_payments_save_failed("Egy korábbi mentés még folyamatban van.");
}

void PaymentsWindow::online_payments_saved(const Json& answer)
{
    // Must come before the status text, which reads online_payments_enabled: the message then
    // names the state from the answer, not the one requested.
    online_payments_answered(answer);
    set_status(s("Az online fizetés %1 ezen a versenyen.")
                   .arg(online_payments_enabled ? s("bekapcsolva") : s("kikapcsolva")));
}

void PaymentsWindow::online_payments_save_failed(const std::string& message)
{
    show_online_payments(m_online_payments_before);
    prompter().warning(this, s("Online fizetés"),
                       s("Az online fizetés beállítása nem menthető.\n\n") + QString::fromStdString(message));
}

} // namespace vyx::gui::payments_window
