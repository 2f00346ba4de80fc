/*
 * Polls the public web for the open event's pending change requests and turns each answer into the
 * floating notice, an alert and a log entry. The job's success callback hands the JSON to
 * web_change_requests_received, and its last callback clears m_poll, without which no further poll
 * starts. What counts as new or dismissed is judged against two id sets in the host's venue link
 * state. The functions that read the JSON and build the texts touch neither the window nor that
 * state.
 */
#include "gui/venue_link/web_change_requests.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <QApplication>
#include <QPushButton>
#include <QWidget>

#include "app/activity_log.h"
#include "common/text.h"
#include "gui/event_session/judge_round.h"
#include "gui/venue_link/venue_link_host.h"
#include "net/client/public_web_client.h"

namespace vyx::gui::venue_link
{
namespace
{

using nlohmann::json;

// A request's id as a whole number; nothing when it has none.
std::optional<long long> request_id(const json& request)
{
    if (!request.is_object())
        return std::nullopt;
    const auto found = request.find("id");
    if (found == request.end())
        return std::nullopt;
    if (found->is_number_integer())
        return found->get<long long>();
    // A float counts only without a fraction: 12.0 gives 12, 12.5 gives nothing.
    if (found->is_number_float()) {
        const double value = found->get<double>();
        if (std::isfinite(value) && value == std::floor(value))
            return static_cast<long long>(value);
        return std::nullopt;
    }
    if (found->is_string()) {
        const std::string text = common::trim(found->get<std::string>());
        // At most 18 digits always fit a long long, so stoll below cannot throw. The digit test
        // also turns away signs and decimals: "42" gives 42, "-5" and "4.0" give nothing.
        if (text.empty() || text.size() > 18 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        return std::stoll(text);
    }
    return std::nullopt;
}

} // namespace

QString web_change_request_label(const std::string& action)
{
    if (action == "move_class")
        return QStringLiteral("Áthelyezés másik versenyszámba");
    if (action == "change_horse")
        return QStringLiteral("Lócsere");
    if (action == "withdraw")
        return QStringLiteral("Nevezés visszavonása");
    if (action == "swap_order")
        return QStringLiteral("Indulási sorrend cseréje");
    if (action == "change_start_order")
        return QStringLiteral("Másik startsorszám kérése");
    if (action == "other")
        return QStringLiteral("Egyéb módosítás");
    return QStringLiteral("Nevezésmódosítás");
}

PendingWebRequests pending_web_requests(const json& requests)
{
    PendingWebRequests pending;
    // Anything but a list (an object, say) holds no request.
    if (!requests.is_array())
        return pending;
    for (const json& request : requests) {
        const auto id = request_id(request);
        if (!id)
            continue;
        // The id is rewritten from its number, so 12, 12.0 and "12" all become "12" and match the
        // ids remembered from earlier polls.
        pending.ids.push_back(QString::number(*id));
        const auto action = request.find("action");
        // A request with a missing or non-text action still counts; the empty string gets the
        // general label.
        const QString label = web_change_request_label(
            action != request.end() && action->is_string() ? action->get<std::string>() : std::string());
        if (std::find(pending.labels.begin(), pending.labels.end(), label) == pending.labels.end())
            pending.labels.push_back(label);
    }
    return pending;
}

QString web_request_notice_text(const std::vector<QString>& labels, std::size_t pending)
{
    QStringList shown;
    for (std::size_t i = 0; i < labels.size() && i < 2; ++i)
        shown.push_back(labels[i]);
    QString summary = shown.join(QStringLiteral(" · "));
    // With four kinds the summary names the first two and ends in "+2 további". The rest counts
    // kinds, while the second line of the notice counts requests.
    if (labels.size() > 2)
        summary += QStringLiteral(" · +%1 további").arg(labels.size() - 2);
    return QStringLiteral("Új online módosítási kérelem\n%1  •  %2 függőben").arg(summary).arg(pending);
}

json perform_web_request_poll(const net::client::SyncConfig& config, const std::string& event_id)
{
    net::client::PublicWebClient client(config.normalized_public_url(), config.public_admin_token, 2.0);
    return client.pending_change_requests(event_id);
}

void WindowWebChangeRequests::poll_web_change_requests()
{
    if (!m_host || !m_host->background_tasks())
        return;
    VenueLinkHost& w = *m_host;
    if (!w.current_event_id() || w.current_event_id()->isEmpty() || m_poll)
        return;
    // The configuration and the event id are read here and captured by value, so the job itself
    // does not reach into the window.
    const net::client::SyncConfig config = w.network_config();
    const std::string event_id = w.current_event_id()->toStdString();
    // A failed poll only leaves the dispatcher's info entry; the screen stays as it was.
    m_poll = w.background_tasks()->submit(
        "web_request_poll", [config, event_id] { return perform_web_request_poll(config, event_id); }, false,
        app::SuccessCallback<json>([this](json requests) { web_change_requests_received(requests); }), {},
        [this] { web_request_poll_finished(); }, false);
}

void WindowWebChangeRequests::web_change_requests_received(const json& requests)
{
    if (!m_host)
        return;
    VenueLinkHost& w = *m_host;
    // An answer that is not a list reads as no pending requests: it hides the notice and empties
    // both id sets.
    const PendingWebRequests pending = pending_web_requests(requests);
    const std::set<QString> ids(pending.ids.begin(), pending.ids.end());
    // New ids are counted before the remembered set is replaced below; the other way round none
    // would ever be new. With 3 and 4 remembered, an answer of 4, 5 and 6 gives 2. While nothing
    // is remembered, every pending request is new.
    std::size_t fresh = 0;
    for (const QString& id : ids)
        fresh += w.venue_link_state().last_pending_web_request_ids.count(id) == 0 ? 1 : 0;
    w.venue_link_state().last_pending_web_request_ids = ids;
    // A dismissal lasts only while its request is pending; an id that leaves the answer and
    // returns later shows again. erase already yields the next element, so only the other branch
    // advances.
    for (auto it = w.venue_link_state().dismissed_web_request_ids.begin();
         it != w.venue_link_state().dismissed_web_request_ids.end();) {
        if (ids.count(*it) == 0)
            it = w.venue_link_state().dismissed_web_request_ids.erase(it);
        else
            ++it;
    }
    // One request that was not dismissed is enough to show the notice, yet its text counts the
    // dismissed ones too: three pending with two dismissed still reads 3.
    const bool visible = std::any_of(ids.begin(), ids.end(), [&](const QString& id) {
        return w.venue_link_state().dismissed_web_request_ids.count(id) == 0;
    });
    if (QPushButton* notice = w.web_request_button()) {
        if (visible) {
            notice->setText(web_request_notice_text(pending.labels, ids.size()));
            notice->setToolTip(
                QStringLiteral("Kattintásra megnyílik az online kérelemközpont, ahol "
                               "jóváhagyhatod, elutasíthatod és megjegyzéssel válaszolhatsz."));
            if (fresh > 0 || notice->isHidden())
                w.animate_web_request_notice();
            else
                w.position_web_request_notice();
        } else {
            notice->hide();
        }
    }
    // Repeated answers with the same requests stay silent. The alert and the log entry below do
    // not depend on the notice button existing.
    if (fresh == 0)
        return;
    if (alert) {
        alert();
    } else {
        QApplication::beep();
        w.window()->activateWindow();
        w.window()->raise();
    }
    app::log_activity("Online", std::to_string(fresh) + " új webes módosítási kérelem érkezett");
}

void WindowWebChangeRequests::web_request_poll_finished()
{
    m_poll.reset();
}

} // namespace vyx::gui::venue_link
