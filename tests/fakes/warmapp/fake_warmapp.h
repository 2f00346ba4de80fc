#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_server.h"

namespace vyx::test
{

// WarmApp's realtime database on 127.0.0.1: GET /status/{id}.json answers the record scripted for
// the event (JSON null when none), a 500 or, while held, nothing until released. Every request is
// recorded with its headers.
class FakeWarmApp
{
public:
    enum class Mode
    {
        record, // the scripted record, or null
        error,  // 500 with a text body
        held,   // waits until release(), then answers as record
    };

    struct Seen
    {
        std::string event_id;
        std::map<std::string, std::string> headers; // names lower case
    };

    FakeWarmApp();
    ~FakeWarmApp();

    void start();
    void stop();
    // "http://127.0.0.1:<port>/".
    std::string base_url() const;

    void set_record(const std::string& event_id, nlohmann::json record);
    void set_mode(const std::string& event_id, Mode mode);
    void release();

    std::vector<Seen> requests() const;
    int hits(const std::string& event_id) const;

private:
    http::Response answer(const http::Request& request);

    LoopbackServer m_server;
    mutable std::mutex m_mutex;
    std::condition_variable m_released_cv;
    bool m_released = false;
    std::map<std::string, nlohmann::json> m_records;
    std::map<std::string, Mode> m_modes;
    std::vector<Seen> m_seen;
};

} // namespace vyx::test
