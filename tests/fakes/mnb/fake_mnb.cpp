/*
 * Answers the exchange-rate request over loopback with a body set by the test, and can keep the
 * request waiting. The handler and the test meet through one mutex and one condition variable. To
 * act during a request, call hold() first, send the request, call wait_until_held(), and then
 * release().
 */
#include "fake_mnb.h"

#include "http/request.h"
#include "http/response.h"

namespace vyx::test
{

FakeMnbRates::FakeMnbRates()
{
    m_server.router().get("/arfolyamok.asmx/GetCurrentExchangeRates", [this](const http::Request&) {
        std::unique_lock lock(m_mutex);
        ++m_hits;
        // Raised for every request, but wait_until_held() can see it only while the handler is
        // parked, since the wait below gives up the mutex only when m_holding is set.
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_holding; });
        --m_waiting;
        // Read after the wait, so rates set during a hold reach the held request.
        return http::Response(m_status, m_body, "text/xml; charset=utf-8");
    });
    m_server.start();
}

FakeMnbRates::~FakeMnbRates()
{
    // Wakes a parked handler first; nothing else would end its wait.
    release();
    m_server.stop();
}

void FakeMnbRates::set_rates(const std::string& rates, int status)
{
    const std::string inner =
        "<MNBCurrentExchangeRates><Day date=\"2026-03-30\">" + rates + "</Day></MNBCurrentExchangeRates>";
    std::string escaped;
    // Escapes the inner document so that the outer parser sees it as text: <Day> becomes
    // &lt;Day&gt;.
    for (const char c : inner)
        escaped += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : std::string(1, c);
    std::lock_guard lock(m_mutex);
    m_status = status;
    m_body = "<?xml version=\"1.0\" "
             "encoding=\"utf-8\"?><GetCurrentExchangeRatesResponse><GetCurrentExchangeRates"
             "Result>" +
             escaped + "</GetCurrentExchangeRatesResult></GetCurrentExchangeRatesResponse>";
}

int FakeMnbRates::hits() const
{
    std::lock_guard lock(m_mutex);
    return m_hits;
}

void FakeMnbRates::hold()
{
    std::lock_guard lock(m_mutex);
    m_holding = true;
}

void FakeMnbRates::release()
{
    std::lock_guard lock(m_mutex);
    m_holding = false;
    m_changed.notify_all();
}

void FakeMnbRates::wait_until_held()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_waiting > 0; });
}

} // namespace vyx::test
