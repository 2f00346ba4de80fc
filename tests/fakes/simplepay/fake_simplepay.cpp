/*
 * Plays a payment gateway on loopback HTTP: start registers a payment, query reports it, a
 * checkout page links back to the shop, and notifications are posted as a client. answer() records
 * the request, settles the scripted mode and builds the JSON that signed_answer() signs. Payments,
 * recorded requests and the mode sit behind m_mutex, because server threads handle requests while
 * the test scripts and inspects them; m_changed ties held requests to release() and
 * wait_for_held(). start creates the entry that query and the checkout page look up, so it comes
 * first.
 */
#include "fake_simplepay.h"

#include <regex>
#include <utility>

#include <fmt/format.h>

#include "common/crypto.h"
#include "common/json.h"
#include "common/text.h"
#include "http/client.h"
#include "http/request.h"
#include "http/response.h"

namespace vyx::test
{

namespace
{

using OJson = nlohmann::ordered_json;

// Signatures are checked by computing this again over the received bytes and comparing, so one
// function serves both directions.
std::string sign(std::string_view body, std::string_view secret)
{
    return common::base64_encode(common::hmac_sha384(secret, body));
}

} // namespace

FakeSimplePay::FakeSimplePay(std::string merchant, std::string secret)
    : m_merchant(std::move(merchant)), m_secret(std::move(secret))
{
    // A held request blocks inside its handler. With a thread for each connection the others still
    // get through, which wait_for_held() needs for counts above one.
    m_server.options().mode = http::RunMode::thread_per_connection;
    m_server.options().stop_grace = std::chrono::milliseconds(200);
    for (const char* endpoint : {"start", "query"}) {
        // The handler outlives this loop pass, so it captures the name as its own copy.
        const std::string name = endpoint;
        m_server.router().post("/payment/v2/" + name,
                               [this, name](const http::Request& request) { return answer(name, request); });
    }
    // The customer's checkout: one page on loopback whose link returns to the shop's back URL, as if
    // the card had been accepted (or, with ?event=, with that outcome).
    m_server.router().get("/pay/{transaction_id}", [this](const http::Request& request) {
        return checkout_page(request.param("transaction_id"),
                             request.query_param("event").value_or("SUCCESS"));
    });
}

// The mutex, the payments and the recorded requests are declared after m_server and so destroyed
// before it; stopping here keeps handlers from using them by then.
FakeSimplePay::~FakeSimplePay()
{
    stop();
}

void FakeSimplePay::start()
{
    m_server.start();
}

void FakeSimplePay::stop()
{
    // Held handlers have to wake first, or the server would be stopped with threads still waiting
    // on m_changed. A second stop(), such as the destructor's after the test's own, skips the
    // server.
    release();
    if (m_server.running())
        m_server.stop();
}

std::string FakeSimplePay::api_url() const
{
    return m_server.url("/payment/v2");
}

// Applies to requests that reach answer() afterwards. Codes left out clear the earlier ones.
// Choosing held arms the gate again after a former release(); switching from held to another mode
// does not wake requests already waiting.
void FakeSimplePay::set_mode(Mode mode, std::vector<std::string> error_codes)
{
    std::lock_guard lock(m_mutex);
    m_mode = mode;
    m_error_codes = std::move(error_codes);
    if (mode == Mode::held)
        m_released = false;
}

void FakeSimplePay::release()
{
    std::lock_guard lock(m_mutex);
    // Stays true until set_mode(Mode::held), so later requests in held mode pass straight through.
    m_released = true;
    m_changed.notify_all();
}

// Counts requests waiting at this moment, not those seen so far: the count drops again once they
// are released, so call this before release(). It has no timeout.
void FakeSimplePay::wait_for_held(std::size_t count)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_held >= count; });
}

// Changes what the next query reports for the order; another start of the same order puts it back
// to INIT.
void FakeSimplePay::set_status(const std::string& order_ref, const std::string& status)
{
    std::lock_guard lock(m_mutex);
    m_payments[order_ref].status = status;
}

std::optional<FakeSimplePay::Payment> FakeSimplePay::payment(const std::string& order_ref) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_payments.find(order_ref);
    if (found == m_payments.end())
        return std::nullopt;
    return found->second;
}

std::vector<FakeSimplePay::Seen> FakeSimplePay::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_seen;
}

// Counts refused requests too, since answer() records them before it judges signature or body.
int FakeSimplePay::hits(const std::string& endpoint) const
{
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto& seen : m_seen)
        if (seen.endpoint == endpoint)
            ++count;
    return count;
}

http::Response FakeSimplePay::signed_answer(const OJson& body, Mode mode)
{
    // The signature covers these exact bytes, so the text is built once and used for both the body
    // and the header.
    const auto text = common::dumps_ordered(body);
    http::Response response(200, text, "application/json");
    if (mode == Mode::wrong_signature)
        response.header("Signature", sign(text, "not-the-merchant-secret"));
    else if (mode != Mode::unsigned_answer)
        response.header("Signature", sign(text, m_secret));
    return response;
}

http::Response FakeSimplePay::answer(const std::string& endpoint, const http::Request& request)
{
    Seen seen;
    seen.endpoint = endpoint;
    seen.body = request.body();
    // Names are lowered so tests can look them up in one spelling; of a repeated header the last
    // value stays.
    for (const auto& [name, value] : request.headers().fields())
        seen.headers[common::ascii_lower(name)] = value;
    const auto signature = request.header("Signature").value_or("");
    seen.signature_ok =
        !signature.empty() && common::constant_time_equals(sign(seen.body, m_secret), signature);
    Mode mode;
    std::vector<std::string> codes;
    {
        std::unique_lock lock(m_mutex);
        // Recorded before the held wait, so a test can inspect a request while it is still
        // unanswered.
        m_seen.push_back(seen);
        // Mode and codes are copied under the lock; a set_mode() during the rest of the work
        // affects later requests, not this one.
        mode = m_mode;
        codes = m_error_codes;
        if (mode == Mode::held) {
            ++m_held;
            // wait_for_held() sleeps on the same condition variable as the held requests, hence
            // notify_all: a single wake-up could reach the wrong waiter.
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_released; });
            --m_held;
            // A released request is answered normally even if the mode was changed while it
            // waited.
            mode = Mode::normal;
        }
    }
    // The byte 0xff cannot occur in UTF-8, so the caller also has to cope with an error body that
    // is not valid text. This answer carries no Signature.
    if (mode == Mode::http_500)
        return http::Response(500, "belső hiba \xff", "text/plain");
    // Parsing without exceptions yields a discarded value for malformed JSON; that is not an
    // object and takes the refusal below.
    auto body = OJson::parse(seen.body, nullptr, false);
    if (!seen.signature_ok || !body.is_object()) {
        // What SimplePay answers an unsigned or forged request: a signed refusal.
        return signed_answer(OJson{{"errorCodes", OJson::array({5321})}}, Mode::normal);
    }
    // Echoes the request's salt, unlike the regular answer with its fresh one. Mode::normal makes
    // signed_answer() sign with the merchant's secret.
    if (mode == Mode::error_codes)
        return signed_answer(OJson{{"salt", body.value("salt", "")}, {"errorCodes", codes}}, Mode::normal);
    OJson out;
    out["salt"] = common::random_hex(16);
    out["merchant"] = m_merchant;
    if (endpoint == "start") {
        std::lock_guard lock(m_mutex);
        const auto order_ref = body.value("orderRef", "");
        // Starting a known order again reuses its entry but replaces the transaction id, so the
        // earlier checkout URL then answers 404.
        auto& payment = m_payments[order_ref];
        payment.order_ref = order_ref;
        // Ids count up from the initial value: the first payment gets 500000001, the second
        // 500000002. They are kept as text for the URL and sent as a number.
        payment.transaction_id = std::to_string(m_next_id++);
        payment.status = "INIT";
        payment.start_request = body;
        out["orderRef"] = order_ref;
        out["currency"] = "HUF";
        out["transactionId"] = std::stoll(payment.transaction_id);
        out["timeout"] = body.value("timeout", "");
        out["total"] = body.value("total", 0);
        out["paymentUrl"] = m_server.url("/pay/" + payment.transaction_id);
    } else {
        OJson transactions = OJson::array();
        std::lock_guard lock(m_mutex);
        for (const auto& reference : body.value("orderRefs", OJson::array())) {
            // Unknown references are left out rather than reported: asking for A and B when just A
            // was started gives one transaction and totalCount 1.
            auto found = m_payments.find(reference.get<std::string>());
            if (found == m_payments.end())
                continue;
            transactions.push_back(OJson{{"salt", common::random_hex(16)},
                                         {"merchant", m_merchant},
                                         {"orderRef", found->first},
                                         {"transactionId", std::stoll(found->second.transaction_id)},
                                         {"status", found->second.status},
                                         {"total", found->second.start_request.value("total", 0)}});
        }
        out["transactions"] = transactions;
        out["totalCount"] = transactions.size();
    }
    // Here the mode is normal, unsigned_answer or wrong_signature; the others have returned or
    // been turned into normal.
    return signed_answer(out, mode);
}

http::Response FakeSimplePay::checkout_page(const std::string& transaction_id, const std::string& event)
{
    std::string order_ref;
    std::string back_url;
    {
        std::lock_guard lock(m_mutex);
        // Payments are keyed by order reference, so the transaction id takes a scan. The strings
        // are copied out, which lets the page be built without the lock.
        for (const auto& [reference, payment] : m_payments)
            if (payment.transaction_id == transaction_id) {
                order_ref = reference;
                back_url = payment.start_request.value("url", "");
            }
    }
    if (order_ref.empty())
        return http::Response(404, "ismeretlen fizetés", "text/plain; charset=utf-8");
    std::string target;
    // Joins with "?" or, if the back URL already has a query, with "&", and escapes each "&" for
    // the href attribute: "/back?lang=hu" becomes "/back?lang=hu&amp;r=...&amp;s=...".
    for (const char c : back_url + (back_url.find('?') == std::string::npos ? "?" : "&") +
                            back_query(order_ref, event, transaction_id))
        target += c == '&' ? std::string("&amp;") : std::string(1, c);
    const auto page = "<!doctype html><html lang=\"hu\"><head><meta charset=\"utf-8\">"
                      "<title>SimplePay teszt</title></head><body><h1>SimplePay teszt fizetés</h1>"
                      "<p id=\"order\">" +
                      order_ref + "</p><a id=\"pay\" href=\"" + target + "\">Fizetés</a></body></html>";
    return http::Response(200, page, "text/html; charset=utf-8");
}

std::string FakeSimplePay::back_query(const std::string& order_ref, const std::string& event,
                                      const std::string& transaction_id) const
{
    OJson payload;
    payload["r"] = event == "SUCCESS" ? 0 : 5000;
    payload["t"] = transaction_id;
    payload["e"] = event;
    payload["m"] = m_merchant;
    payload["o"] = order_ref;
    const auto text = common::dumps_ordered(payload);
    // The signature covers the JSON text, not its base64 form. Base64 may contain "+", "/" and
    // "=", which need percent encoding; a bare "+" could be read as a space.
    return "r=" + http::percent_encode(common::base64_encode(text)) +
           "&s=" + http::percent_encode(sign(text, m_secret));
}

FakeSimplePay::IpnResult FakeSimplePay::post_ipn(const std::string& url, const std::string& order_ref,
                                                 const std::string& status, const std::string& transaction_id,
                                                 const std::string& signing_secret) const
{
    OJson payload;
    payload["salt"] = common::random_hex(16);
    payload["orderRef"] = order_ref;
    payload["method"] = "CARD";
    payload["merchant"] = m_merchant;
    payload["finishDate"] = "2026-05-01T12:00:05+02:00";
    payload["paymentDate"] = "2026-05-01T11:58:41+02:00";
    // An empty id is sent as null; any other has to be numeric, as std::stoll throws otherwise.
    payload["transactionId"] = transaction_id.empty() ? OJson(nullptr) : OJson(std::stoll(transaction_id));
    payload["status"] = status;
    const auto body = common::dumps_ordered(payload);
    return post_raw_ipn(url, body, sign(body, signing_secret.empty() ? m_secret : signing_secret));
}

FakeSimplePay::IpnResult FakeSimplePay::post_raw_ipn(const std::string& url, const std::string& body,
                                                     const std::string& signature) const
{
    http::HttpClient client;
    http::ClientRequest request;
    request.method = "POST";
    request.url = url;
    request.body = body;
    request.headers.set("Content-Type", "application/json");
    // An empty signature leaves the header out altogether, which lets a test post an unsigned
    // notification.
    if (!signature.empty())
        request.headers.set("Signature", signature);
    // A refusal such as 400 is a result the test wants to examine, so it comes back in the status
    // instead of as an exception.
    request.throw_on_error_status = false;
    const auto response = client.send(request);
    IpnResult result;
    result.status = response.status;
    result.body = response.body;
    const auto echo_signature = response.headers.value("Signature");
    result.signature_ok = !echo_signature.empty() &&
                          common::constant_time_equals(sign(response.body, m_secret), echo_signature);
    auto echo = OJson::parse(response.body, nullptr, false);
    auto sent = OJson::parse(body, nullptr, false);
    // Without an object holding a textual receiveDate, receive_date_ok and echo_matches both stay
    // false.
    if (echo.is_object() && echo.contains("receiveDate") && echo["receiveDate"].is_string()) {
        // The offset has no colon: "2026-05-01T12:00:05+0200" matches, "2026-05-01T12:00:05+02:00"
        // does not.
        static const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4})");
        result.receive_date_ok = std::regex_match(echo["receiveDate"].get<std::string>(), form);
        auto expected = sent;
        // The ordered JSON appends a new key at the end, so comparing the texts checks the key
        // order and formatting of the echo as well as its values.
        expected["receiveDate"] = echo["receiveDate"];
        result.echo_matches = common::dumps_ordered(expected) == response.body;
    }
    return result;
}

} // namespace vyx::test
