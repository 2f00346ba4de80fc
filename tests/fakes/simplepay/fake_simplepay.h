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

// SimplePay v2 on 127.0.0.1 under /payment/v2: start and query check the Signature of every request
// body with the merchant's secret and answer signed, or as scripted (errorCodes, unsigned, wrongly
// signed, HTTP 500, held until released). It plays the customer's return (r, s) and posts signed
// IPNs, checking the signed echo and its receiveDate.
class FakeSimplePay
{
public:
    enum class Mode
    {
        normal,
        error_codes,     // signed answer with errorCodes
        unsigned_answer, // valid answer without Signature
        wrong_signature, // valid answer signed with another key
        http_500,
        held, // waits until release(), then answers normally
    };

    struct Seen
    {
        std::string endpoint; // "start" or "query"
        std::string body;
        std::map<std::string, std::string> headers; // names lower case
        bool signature_ok = false;
    };

    struct Payment
    {
        std::string order_ref;
        std::string transaction_id;
        std::string status = "INIT";
        nlohmann::ordered_json start_request;
    };

    struct IpnResult
    {
        int status = 0;
        std::string body;
        bool signature_ok = false;    // the echo is signed with the merchant's secret
        bool receive_date_ok = false; // 2025-06-01T14:03:12+0200
        bool echo_matches = false;    // the sent object, receiveDate last
    };

    FakeSimplePay(std::string merchant, std::string secret);
    ~FakeSimplePay();

    void start();
    void stop();
    // "http://127.0.0.1:<port>/payment/v2"; the checkout URLs it hands out are
    // "http://127.0.0.1:<port>/pay/<transaction id>", a page whose link "#pay" returns to the back URL.
    std::string api_url() const;

    void set_mode(Mode mode, std::vector<std::string> error_codes = {});
    void release();
    // Holds until that many requests are held (for tests that need them all in flight).
    void wait_for_held(std::size_t count);

    void set_status(const std::string& order_ref, const std::string& status);
    std::optional<Payment> payment(const std::string& order_ref) const;
    std::vector<Seen> requests() const;
    int hits(const std::string& endpoint) const;

    // The query part "r=...&s=..." of the customer's return for an event (SUCCESS, FAIL, ...).
    std::string back_query(const std::string& order_ref, const std::string& event,
                           const std::string& transaction_id) const;
    // Posts an IPN for the payment to the URL, signed with signing_secret (the merchant's when empty).
    IpnResult post_ipn(const std::string& url, const std::string& order_ref, const std::string& status,
                       const std::string& transaction_id, const std::string& signing_secret = {}) const;
    // Posts a raw IPN body with the given Signature header.
    IpnResult post_raw_ipn(const std::string& url, const std::string& body,
                           const std::string& signature) const;

private:
    http::Response answer(const std::string& endpoint, const http::Request& request);
    http::Response checkout_page(const std::string& transaction_id, const std::string& event);
    http::Response signed_answer(const nlohmann::ordered_json& body, Mode mode);

    std::string m_merchant;
    std::string m_secret;
    LoopbackServer m_server;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Mode m_mode = Mode::normal;
    std::vector<std::string> m_error_codes;
    bool m_released = false;
    std::size_t m_held = 0;
    long long m_next_id = 500000001;
    std::map<std::string, Payment> m_payments;
    std::vector<Seen> m_seen;
};

} // namespace vyx::test
