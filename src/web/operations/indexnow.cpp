/*
 * Announces an event's public pages to IndexNow by one JSON POST per call. The addresses are first
 * reduced to distinct https URLs on the host of the public base URL, then to those whose last
 * submission is old enough. The remaining ones are stamped under the mutex and sent after it is
 * released. Failures while sending end as a log line and a false result, and the App-level helper
 * also catches what building the notifier throws.
 */
#include "web/operations/indexnow.h"

#include <cstdio>
#include <set>

#include "web/platform/web_app.h"

namespace vyx::web
{

namespace http = vyx::http;

namespace
{

std::string base_of(const Settings& settings)
{
    auto base = settings.public_base_url;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

struct UrlParts
{
    std::string scheme;
    std::string netloc;
};

UrlParts split_url(const std::string& url)
{
    UrlParts parts;
    const auto colon = url.find("://");
    if (colon == std::string::npos)
        return parts;
    parts.scheme = url.substr(0, colon);
    for (auto& c : parts.scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto rest = url.substr(colon + 3);
    parts.netloc = rest.substr(0, rest.find_first_of("/?#"));
    return parts;
}

// Works on bytes, so a UTF-8 "é" becomes "%C3%A9" and a space "%20". The loop variable must stay
// unsigned: a negative char shifted by 4 would index outside the hex table.
std::string quote_all(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

} // namespace

std::vector<std::string> public_event_urls(const Settings& settings, const std::string& event_id)
{
    const auto base = base_of(settings);
    return {base + "/", base + "/lists?event_id=" + quote_all(event_id)};
}

IndexNowNotifier::IndexNowNotifier(Settings settings, const common::Clock& clock, Log log)
    : m_settings(std::move(settings)), m_clock(clock), m_log(std::move(log))
{
    if (!m_log)
        m_log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    http::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(5);
    options.total_timeout = std::chrono::seconds(5);
    options.ca_file = m_settings.tls_ca_file;
    m_client = std::make_unique<http::HttpClient>(options);
}

bool IndexNowNotifier::notify(const std::vector<std::string>& urls, bool force)
{
    if (!m_settings.indexnow_enabled || m_settings.indexnow_key.empty())
        return false;
    const auto base = base_of(m_settings);
    const auto host = split_url(base).netloc;
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (const auto& url : urls) {
        const auto parts = split_url(url);
        // The insert stands last, so only URLs that pass the other tests enter the set, and a
        // repeated URL is skipped on its second appearance. Without a usable base URL the host is
        // empty and nothing is kept.
        if (parts.scheme != "https" || host.empty() || parts.netloc != host || !seen.insert(url).second)
            continue;
        kept.push_back(url);
    }
    if (kept.empty())
        return false;

    std::vector<std::string> pending;
    {
        // Choosing and stamping happen under one lock, so two threads announcing the same URL
        // cannot both find it due. The block ends before the request, which keeps a slow endpoint
        // from holding up other callers here.
        std::lock_guard guard(m_mutex);
        const auto now = m_clock.monotonic();
        const double interval =
            static_cast<double>(std::max<std::int64_t>(m_settings.indexnow_min_interval_seconds, 0));
        for (const auto& url : kept) {
            const auto last = m_last_submission.find(url);
            // With an interval of 600 seconds, a URL stamped at 100 is skipped at 650 and due
            // again at 700. A forced call ignores the interval but still renews the stamp, which
            // delays later unforced calls.
            if (force || last == m_last_submission.end() ||
                common::seconds_between(last->second, now) >= interval)
                pending.push_back(url);
        }
        // Recorded before sending, so a failed submission is throttled like a successful one.
        for (const auto& url : pending)
            m_last_submission[url] = now;
    }
    if (pending.empty())
        return false;

    http::ClientRequest request;
    request.method = "POST";
    request.url = m_settings.indexnow_endpoint;
    request.headers.set("Content-Type", "application/json; charset=utf-8");
    request.body = nlohmann::json{
        {"host", host},
        {"key", m_settings.indexnow_key},
        {"keyLocation", base + "/" + m_settings.indexnow_key + ".txt"},
        {"urlList",
         pending}}.dump();
    request.total_timeout = std::chrono::seconds(5);
    // Error statuses come back as ordinary responses, so they reach the status log line below,
    // while the catch handles requests that fail by exception.
    request.throw_on_error_status = false;
    try {
        const auto response = m_client->send(request);
        if (response.status == 200 || response.status == 202) {
            m_log("IndexNow accepted " + std::to_string(pending.size()) + " public URL(s)");
            return true;
        }
        m_log("IndexNow returned HTTP " + std::to_string(response.status));
    } catch (const std::exception& error) {
        m_log(std::string("IndexNow notification failed: ") + error.what());
    }
    return false;
}

bool IndexNowNotifier::notify_event(const std::string& event_id)
{
    return notify(public_event_urls(m_settings, event_id));
}

IndexNowNotifier& indexnow_notifier(App& app)
{
    auto service = app.shared_service("indexnow", [&app] {
        // The shared service is kept as a void pointer, so the type made here and the type in the
        // cast below must stay the same.
        return std::static_pointer_cast<void>(
            std::make_shared<IndexNowNotifier>(app.settings(), app.database().clock()));
    });
    return *static_cast<IndexNowNotifier*>(service.get());
}

bool notify_indexnow_for_event(App& app, const std::string& event_id)
{
    try {
        return indexnow_notifier(app).notify_event(event_id);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "IndexNow notification failed: %s\n", error.what());
        return false;
    }
}

} // namespace vyx::web
