#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/errors.h"

namespace vyx::web
{
struct Settings;
}

namespace vyx::web::payments
{

inline constexpr const char* SIMPLEPAY_SDK_VERSION = "VYX_Kavro_Manager_SimplePay_1.0.0";
inline constexpr int SIMPLEPAY_CHECKOUT_TIMEOUT_MINUTES = 20;
inline constexpr std::chrono::seconds SIMPLEPAY_REQUEST_TIMEOUT{20};

// FINISHED, REFUND, REVERSED, CANCELLED, TIMEOUT, NOTAUTHORIZED.
const std::vector<std::string>& final_statuses();
bool is_final_status(const std::string& status);

// Every failed or untrusted exchange with SimplePay; the text is shown to the user as it stands.
class PaymentProviderError : public UserError
{
public:
    using UserError::UserError;
};

// A started payment.
struct PaymentIntent
{
    std::string reference;
    std::int64_t amount_huf = 0;
    std::optional<std::string> checkout_url;
    std::string status = "INIT";
    std::string transaction_id;
};

// Where the client talks to and how it trusts TLS.
struct SimplePayEndpoints
{
    std::string sandbox_api; // ends in /payment/v2
    std::string live_api;
    std::string ca_file; // empty: the system's roots

    static SimplePayEndpoints from_settings(const Settings& settings);
};

// The text of an ordered map with "," and ":" and non-ASCII as itself: exactly the bytes signed.
std::string compact_json(const nlohmann::ordered_json& value);

// Standard Base64 (padded) of HMAC-SHA384 over the message, keyed with the secret's UTF-8 bytes.
std::string simplepay_signature(std::string_view message, std::string_view secret_key);

// False for an empty signature; else a constant-time comparison with the signature trimmed.
bool signature_valid(std::string_view message, std::string_view signature, std::string_view secret_key);

// The verified back payload (r, s of the back URL); throws PaymentProviderError.
nlohmann::ordered_json decode_back_response(std::string_view encoded_response, std::string_view signature,
                                            std::string_view secret_key);

// The base URL of the environment: live for "live" in any case, else sandbox.
std::string api_base_url(const SimplePayEndpoints& endpoints, std::string_view environment);

// The answer to an instant payment notification: the received object with receiveDate (Budapest
// time, offset without colon) last, compactly, and its signature.
struct IpnAnswer
{
    std::string body;
    std::string signature;
};
IpnAnswer ipn_response(const nlohmann::ordered_json& payload, std::string_view secret_key,
                       const common::Clock& clock = common::SystemClock::instance());

// "2025-06-01T14:20:00+02:00" and "2025-06-01T14:03:12+0200": Budapest wall time of an instant.
std::string budapest_iso_seconds(common::UtcTime time, bool colon_in_offset);

// The SimplePay v2 client: start and query, each answer's signature checked over its raw bytes before
// it is parsed. Stateless; every call blocks for at most the 20 s time-out.
class SimplePayClient
{
public:
    // Throws PaymentProviderError for an empty merchant id or secret key.
    SimplePayClient(std::string merchant_id, std::string secret_key, std::string environment,
                    SimplePayEndpoints endpoints,
                    const common::Clock& clock = common::SystemClock::instance());

    const std::string& merchant_id() const { return m_merchant_id; }
    const std::string& environment() const { return m_environment; }
    std::string base_url() const { return api_base_url(m_endpoints, m_environment); }

    // Starts a payment. SimplePay's own time-out is 20 minutes from now, or the deadline when that
    // comes sooner, so a payment never stays open past what it was reserved for.
    PaymentIntent create_intent(const std::string& reference, std::int64_t amount_huf,
                                const std::string& customer_name, const std::string& customer_email,
                                const std::string& back_url, const nlohmann::ordered_json& invoice = {},
                                std::optional<common::UtcTime> deadline = std::nullopt) const;

    // The first transaction of the query answer, or an empty object.
    nlohmann::ordered_json query(const std::string& reference) const;

private:
    nlohmann::ordered_json exchange(const std::string& endpoint, const nlohmann::ordered_json& payload) const;

    std::string m_merchant_id;
    std::string m_secret_key;
    std::string m_environment;
    SimplePayEndpoints m_endpoints;
    const common::Clock* m_clock;
};

} // namespace vyx::web::payments
