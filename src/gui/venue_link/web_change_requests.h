#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <QString>

#include "app/background_task_dispatcher.h"
#include "gui/venue_link/venue_link_services.h"
#include "net/client/sync_config.h"

namespace vyx::gui::venue_link
{

// The notice's label of a requested change; an unknown kind reads as a change of entry.
QString web_change_request_label(const std::string& action);

// The pending requests of one answer as the notice reads them: the ids (requests without a whole-number
// id are left out) and the labels of their kinds, each once, in the order of the requests.
struct PendingWebRequests
{
    std::vector<QString> ids;
    std::vector<QString> labels;
};
PendingWebRequests pending_web_requests(const nlohmann::json& requests);

// The notice's two lines for the labels and the number of pending requests.
QString web_request_notice_text(const std::vector<QString>& labels, std::size_t pending);

// The job body: the event's pending change requests from the public web (2 s).
nlohmann::json perform_web_request_poll(const net::client::SyncConfig& config, const std::string& event_id);

// The floating notice of the public web's change requests: one quiet `web_request_poll` at a time,
// the notice's text and motion after each answer, the beep and the raise for a new request.
class WindowWebChangeRequests : public WebChangeRequests
{
public:
    void attach(VenueLinkHost& host) override { m_host = &host; }
    void poll_web_change_requests() override;

    // The poll's callbacks (GUI thread).
    void web_change_requests_received(const nlohmann::json& requests);
    void web_request_poll_finished();

    bool poll_in_flight() const { return m_poll.has_value(); }

    // What a new request does besides the notice; null: the system beep, then the window activated and
    // raised.
    std::function<void()> alert;

private:
    VenueLinkHost* m_host = nullptr;
    std::optional<app::BackgroundTaskHandle> m_poll;
};

} // namespace vyx::gui::venue_link
