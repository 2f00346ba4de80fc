#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/crypto.h"
#include "loopback_server.h"

namespace vyx::test
{

// A browser push service on 127.0.0.1. Each subscription made here has its own browser keys (a
// P-256 pair and an auth secret) and a scripted answer (201, 404, 410 or 500). A POST to its endpoint
// is checked as a push service checks it: the VAPID token must be an ES256 JWT signed by the key in
// "k=", for this origin, unexpired, with a mailto: subject; the body must decrypt as aes128gcm with
// the subscription's keys. Every delivery is recorded with the outcome of both checks.
class FakePushService
{
public:
    struct Subscription
    {
        std::string endpoint;
        std::string p256dh; // Base64url, no padding
        std::string auth;
    };

    struct Delivery
    {
        std::string subscription;
        int answered = 0;
        bool vapid_valid = false;
        std::string vapid_error;
        std::string vapid_public_key; // the k= value
        std::string subject;
        std::string ttl;
        bool decrypted = false;
        std::string plaintext;
    };

    FakePushService();
    ~FakePushService();

    void start();
    void stop();

    Subscription subscribe(const std::string& name, int answer_status = 201);
    void set_answer(const std::string& name, int answer_status);

    std::vector<Delivery> deliveries() const;
    // Blocks until at least count deliveries arrived.
    void wait_for(std::size_t count) const;

private:
    http::Response answer(const http::Request& request);

    struct Keys
    {
        common::Bytes private_der;
        common::Bytes public_point;
        common::Bytes auth;
        int status = 201;
    };

    LoopbackServer m_server;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::map<std::string, Keys> m_keys;
    std::vector<Delivery> m_deliveries;
};

} // namespace vyx::test
