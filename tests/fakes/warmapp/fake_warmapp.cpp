/*
 * Serves scripted JSON records by event id from a local HTTP server that gives each connection its
 * own thread. Tests write records and modes under m_mutex, and answer() reads them under the same
 * lock on the connection threads. A held request sleeps on m_released_cv until release() and looks
 * up its record after waking.
 */
#include "fake_warmapp.h"

#include <utility>

#include "common/text.h"
#include "http/request.h"
#include "http/response.h"

namespace vyx::test
{

FakeWarmApp::FakeWarmApp()
{
    m_server.options().mode = http::RunMode::thread_per_connection;
    m_server.options().stop_grace = std::chrono::milliseconds(200);
    m_server.router().get("/status/{file}", [this](const http::Request& request) { return answer(request); });
}

FakeWarmApp::~FakeWarmApp()
{
    stop();
}

void FakeWarmApp::start()
{
    m_server.start();
}

void FakeWarmApp::stop()
{
    // Held requests are woken before the server is stopped, as their connection threads would
    // otherwise still be waiting on the condition.
    release();
    if (m_server.running())
        m_server.stop();
}

std::string FakeWarmApp::base_url() const
{
    return m_server.url("/");
}

void FakeWarmApp::set_record(const std::string& event_id, nlohmann::json record)
{
    std::lock_guard lock(m_mutex);
    m_records[event_id] = std::move(record);
}

void FakeWarmApp::set_mode(const std::string& event_id, Mode mode)
{
    std::lock_guard lock(m_mutex);
    m_modes[event_id] = mode;
    // Closes the gate again after an earlier release(). The flag is shared by all held events, so
    // one release() lets every one of them go.
    if (mode == Mode::held)
        m_released = false;
}

void FakeWarmApp::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
    }
    m_released_cv.notify_all();
}

std::vector<FakeWarmApp::Seen> FakeWarmApp::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_seen;
}

int FakeWarmApp::hits(const std::string& event_id) const
{
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto& seen : m_seen)
        count += seen.event_id == event_id ? 1 : 0;
    return count;
}

http::Response FakeWarmApp::answer(const http::Request& request)
{
    auto file = request.param("file");
    const std::string suffix = ".json";
    // At least one character must precede the suffix: "e1.json" gives the id "e1", while ".json"
    // alone gets a 404 and is not recorded.
    if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
        return http::error_response(404, "not found");
    const auto event_id = file.substr(0, file.size() - suffix.size());
    std::unique_lock lock(m_mutex);
    Seen seen;
    seen.event_id = event_id;
    for (const char* name : {"Accept", "User-Agent"}) {
        if (const auto value = request.header(name))
            seen.headers[common::ascii_lower(name)] = *value;
    }
    // Recorded before the mode is looked up, so hits() counts a request that is still held or is
    // answered with 500.
    m_seen.push_back(std::move(seen));
    const auto mode_found = m_modes.find(event_id);
    const Mode mode = mode_found == m_modes.end() ? Mode::record : mode_found->second;
    if (mode == Mode::error)
        return http::text_response("Internal Server Error", 500);
    // The wait gives up m_mutex while asleep, so set_record() can still change what a held request
    // will answer.
    if (mode == Mode::held)
        m_released_cv.wait(lock, [this] { return m_released; });
    const auto found = m_records.find(event_id);
    return http::json_response(found == m_records.end() ? nlohmann::json() : found->second);
}

} // namespace vyx::test
