#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "loopback_server.h"

namespace vyx::test
{

// The bank's current-rates service on loopback: the rate document escaped inside an envelope element.
class FakeMnbRates
{
public:
    FakeMnbRates();
    ~FakeMnbRates();

    // rates: the inner document's <Rate> elements as the service writes them.
    void set_rates(const std::string& rates, int status = 200);

    std::string url() const { return m_server.url("/arfolyamok.asmx/GetCurrentExchangeRates"); }
    int hits() const;

    // Requests wait until release(), so a test can act while an answer is outstanding.
    void hold();
    void release();
    // Blocks until a request is waiting in hold.
    void wait_until_held();

private:
    vyx::test::LoopbackServer m_server;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_status = 200;
    std::string m_body;
    int m_hits = 0;
    bool m_holding = false;
    int m_waiting = 0;
};

} // namespace vyx::test
