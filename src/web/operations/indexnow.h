#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "http/client.h"
#include "web/platform/settings.h"

namespace vyx::web
{

class App;

// The two public addresses of an event: "{base}/" and "{base}/lists?event_id=..." (every character
// of the id but letters, digits and "-._~" percent-encoded).
std::vector<std::string> public_event_urls(const Settings& settings, const std::string& event_id);

// Submits changed public addresses to IndexNow, each at most once per interval of the monotonic
// clock. The last-submission map lives as long as the object; one mutex makes the choice and
// recording of pending addresses atomic, the request itself is made outside it and never retried.
class IndexNowNotifier
{
public:
    using Log = std::function<void(const std::string&)>;

    IndexNowNotifier(Settings settings, const common::Clock& clock, Log log = {});

    // True when the service accepted a submission (200 or 202).
    bool notify(const std::vector<std::string>& urls, bool force = false);
    bool notify_event(const std::string& event_id);

private:
    Settings m_settings;
    const common::Clock& m_clock;
    Log m_log;
    std::unique_ptr<http::HttpClient> m_client;
    std::mutex m_mutex;
    std::map<std::string, common::MonotonicTime> m_last_submission;
};

// The application's one notifier (made on first use with the application's settings and clock).
IndexNowNotifier& indexnow_notifier(App& app);
// notify_indexnow_for_event: what the intakes schedule after answering when an event's public data
// changed; failures are only logged.
bool notify_indexnow_for_event(App& app, const std::string& event_id);

} // namespace vyx::web
