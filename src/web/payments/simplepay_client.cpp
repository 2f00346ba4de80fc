/*
 * Talks to the SimplePay v2 API and checks and signs the messages that pass between the two sides.
 * Starting and querying a payment both build an ordered JSON payload and go through one exchange
 * method, which signs the body, posts it and verifies the answer before parsing it. The back URL
 * data and the notification answer use the same signature functions. Signatures cover exact bytes,
 * so a text is serialised once and then sent as it was signed. Failures of an exchange or of back
 * data surface as PaymentProviderError with a Hungarian text.
 */
#include "web/payments/simplepay_client.h"

#include <algorithm>

#include <date/tz.h>
#include <fmt/format.h>

#include "common/crypto.h"
#include "common/json.h"
#include "common/text.h"
#include "http/client.h"
#include "web/platform/settings.h"

namespace vyx::web::payments
{

namespace
{

using OJson = nlohmann::ordered_json;

// Stands for every exception of the HTTP client, not just a refused connection.
constexpr const char* UNREACHABLE = "A SimplePay API jelenleg nem érhető el.";
constexpr const char* BAD_ANSWER_SIGNATURE = "A SimplePay API válaszának aláírása érvénytelen.";
constexpr const char* ANSWER_NOT_JSON = "A SimplePay API válasza nem érvényes JSON.";
constexpr const char* ANSWER_NOT_OBJECT = "A SimplePay API válaszának formátuma hibás.";
constexpr const char* MISSING_CREDENTIALS = "A SimplePay kereskedői azonosító vagy titkos kulcs hiányzik.";
constexpr const char* NO_PAYMENT_URL = "A SimplePay nem adott fizetési URL-t vagy tranzakcióazonosítót.";
constexpr const char* BACK_DATA_BAD = "A SimplePay visszatérési adat hibás.";
constexpr const char* BACK_SIGNATURE_BAD = "A SimplePay visszatérési aláírása érvénytelen.";
constexpr const char* BACK_NOT_JSON = "A SimplePay visszatérési adat nem érvényes JSON.";
constexpr const char* BACK_NOT_OBJECT = "A SimplePay visszatérési adat formátuma hibás.";

// Counts characters, not bytes: the kept text can take up to 4000 bytes.
constexpr std::size_t ERROR_DETAIL_CHARACTERS = 1000;

// The bytes as UTF-8 with every undecodable byte replaced by U+FFFD, cut to a number of characters.
std::string utf8_replaced(std::string_view bytes, std::size_t max_characters)
{
    std::string out;
    std::size_t characters = 0;
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    while (i < bytes.size() && characters < max_characters) {
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        std::uint32_t min_value = 0;
        // The lead byte gives the sequence length, and min_value is the smallest code point that
        // needs that length. A stray continuation byte or a lead from 0xF8 up matches no branch
        // and leaves length 0, which counts as invalid.
        if (lead < 0x80)
            length = 1;
        else if ((lead & 0xE0) == 0xC0)
            length = 2, min_value = 0x80;
        else if ((lead & 0xF0) == 0xE0)
            length = 3, min_value = 0x800;
        else if ((lead & 0xF8) == 0xF0)
            length = 4, min_value = 0x10000;
        // Must come before the loop: it keeps a sequence cut off at the end of the input from
        // being read past its last byte.
        bool valid = length > 0 && i + length <= bytes.size();
        // The shift leaves the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07
        // for four. For E2 82 AC the value goes 2, then 130, then 8364, which is U+20AC.
        std::uint32_t value = length == 1 ? lead : (lead & (0x7F >> length));
        for (std::size_t k = 1; valid && k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80)
                valid = false;
            else
                value = (value << 6) | (byte(i + k) & 0x3F);
        }
        // Refuses overlong forms (C0 80 would decode to 0, below 0x80), values past the end of
        // Unicode and surrogate halves.
        if (valid && length > 1 &&
            (value < min_value || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)))
            valid = false;
        if (valid) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            // Steps over one byte only, so a good character after a broken lead survives: E2 41
            // gives U+FFFD and then "A".
            out += "\xEF\xBF\xBD";
            ++i;
        }
        ++characters;
    }
    return out;
}

// An outside JSON text as an ordered map, or nothing; invalid UTF-8 and deep nesting count as not JSON.
std::optional<OJson> parse_outside_json(std::string_view text)
{
    // Both checks work on the raw text, so no JSON tree is built for input that fails them.
    if (!common::is_valid_utf8(text) || common::json_deeper_than(text, common::MAX_REQUEST_JSON_DEPTH))
        return std::nullopt;
    // With exceptions turned off, a syntax error comes back as a discarded value instead of a
    // throw.
    auto value = OJson::parse(text, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

// A new salt for each request makes the body and its signature differ even when the other fields
// repeat.
std::string fresh_salt()
{
    return common::random_hex(16);
}

// Reads a field leniently: a missing key, a null or a non-object gives an empty string, so callers
// need just one emptiness test. The key must be checked first, because indexing a const JSON
// object with an absent key is undefined.
std::string text_of(const OJson& object, const char* key)
{
    if (!object.is_object() || !object.contains(key))
        return {};
    const auto& value = object[key];
    if (value.is_string())
        return common::trim(value.get<std::string>());
    if (value.is_null())
        return {};
    // Other types come back as their JSON text, so a numeric id 123 and the string "123" both give
    // 123.
    return common::trim(common::dumps_ordered(value));
}

} // namespace

const std::vector<std::string>& final_statuses()
{
    static const std::vector<std::string> statuses = {"FINISHED",  "REFUND",  "REVERSED",
                                                      "CANCELLED", "TIMEOUT", "NOTAUTHORIZED"};
    return statuses;
}

// Case-sensitive: "FINISHED" matches and "finished" does not.
bool is_final_status(const std::string& status)
{
    const auto& all = final_statuses();
    return std::find(all.begin(), all.end(), status) != all.end();
}

SimplePayEndpoints SimplePayEndpoints::from_settings(const Settings& settings)
{
    // Filled by position, so the order must follow the struct's fields; swapping the first two
    // would send sandbox traffic to the live address.
    return SimplePayEndpoints{settings.simplepay_sandbox_api, settings.simplepay_live_api,
                              settings.tls_ca_file};
}

std::string compact_json(const nlohmann::ordered_json& value)
{
    return common::dumps_ordered(value);
}

std::string simplepay_signature(std::string_view message, std::string_view secret_key)
{
    // The HMAC helper takes the key first, the reverse of this function's own parameter order. Its
    // 48-byte result makes 64 Base64 characters.
    return common::base64_encode(common::hmac_sha384(secret_key, message));
}

bool signature_valid(std::string_view message, std::string_view signature, std::string_view secret_key)
{
    const auto given = common::trim(signature);
    // A signature of white space alone is refused as well, before any HMAC is computed.
    if (signature.empty() || given.empty())
        return false;
    return common::constant_time_equals(simplepay_signature(message, secret_key), given);
}

// The order of the steps matters: the signature covers the decoded text, not its Base64 form, and
// the JSON is parsed only after the signature matched. Each stage has its own error text.
nlohmann::ordered_json decode_back_response(std::string_view encoded_response, std::string_view signature,
                                            std::string_view secret_key)
{
    std::string text;
    try {
        const auto bytes = common::base64_decode(encoded_response);
        text.assign(bytes.begin(), bytes.end());
    } catch (const std::exception&) {
        throw PaymentProviderError(BACK_DATA_BAD);
    }
    if (!common::is_valid_utf8(text))
        throw PaymentProviderError(BACK_DATA_BAD);
    if (!signature_valid(text, signature, secret_key))
        throw PaymentProviderError(BACK_SIGNATURE_BAD);
    auto parsed = parse_outside_json(text);
    if (!parsed)
        throw PaymentProviderError(BACK_NOT_JSON);
    if (!parsed->is_object())
        throw PaymentProviderError(BACK_NOT_OBJECT);
    return *parsed;
}

std::string api_base_url(const SimplePayEndpoints& endpoints, std::string_view environment)
{
    // Does not trim, so " live" would select the sandbox; the client's constructor trims before it
    // stores the environment.
    return common::ascii_lower(environment) == "live" ? endpoints.live_api : endpoints.sandbox_api;
}

std::string budapest_iso_seconds(common::UtcTime time, bool colon_in_offset)
{
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    // Looked up once and kept for later calls. If the lookup throws, the static stays
    // uninitialised and the next call tries again.
    static const date::time_zone* zone = date::locate_zone("Europe/Budapest");
    const auto info = zone->get_info(seconds);
    // The offset already includes daylight saving: 12:20 UTC on 1 June gets 120 minutes and
    // becomes 14:20.
    const auto local = date::local_seconds{seconds.time_since_epoch() + info.offset};
    const auto offset_minutes = std::chrono::duration_cast<std::chrono::minutes>(info.offset).count();
    const char sign = offset_minutes < 0 ? '-' : '+';
    // The sign is split off so that division and remainder work on a non-negative number: 120
    // gives 02 and 00, while -90 would otherwise give -1 and -30.
    const auto magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    return fmt::format("{}{}{:02}{}{:02}", date::format("%Y-%m-%dT%H:%M:%S", local), sign, magnitude / 60,
                       colon_in_offset ? ":" : "", magnitude % 60);
}

IpnAnswer ipn_response(const nlohmann::ordered_json& payload, std::string_view secret_key,
                       const common::Clock& clock)
{
    // A payload that is not an object is answered with an object holding just receiveDate.
    OJson answer = payload.is_object() ? payload : OJson::object();
    // A new key is appended at the end of the ordered map; one already present keeps its place and
    // gets the new value.
    answer["receiveDate"] = budapest_iso_seconds(clock.now_utc(), false);
    IpnAnswer out;
    // The signature belongs to exactly this text, so the caller must send the body unchanged.
    out.body = compact_json(answer);
    out.signature = simplepay_signature(out.body, secret_key);
    return out;
}

// The environment is reduced to "live" or "sandbox", and an unknown word means sandbox. The clock
// is kept as a pointer, so it must outlive the client.
SimplePayClient::SimplePayClient(std::string merchant_id, std::string secret_key, std::string environment,
                                 SimplePayEndpoints endpoints, const common::Clock& clock)
    : m_merchant_id(common::trim(merchant_id)), m_secret_key(common::trim(secret_key)),
      m_environment(common::ascii_lower(common::trim(environment)) == "live" ? "live" : "sandbox"),
      m_endpoints(std::move(endpoints)), m_clock(&clock)
{
    // Tests the trimmed members, so values of white space alone count as missing.
    if (m_merchant_id.empty() || m_secret_key.empty())
        throw PaymentProviderError(MISSING_CREDENTIALS);
}

nlohmann::ordered_json SimplePayClient::exchange(const std::string& endpoint,
                                                 const nlohmann::ordered_json& payload) const
{
    // Serialised once: the same string is signed and sent, because a second form with other bytes
    // would not match the signature.
    const auto body = compact_json(payload);
    http::ClientOptions options;
    options.connect_timeout = SIMPLEPAY_REQUEST_TIMEOUT;
    options.total_timeout = SIMPLEPAY_REQUEST_TIMEOUT;
    options.user_agent = SIMPLEPAY_SDK_VERSION;
    options.max_response_bytes = 4 * 1024 * 1024;
    if (!m_endpoints.ca_file.empty())
        options.ca_file = m_endpoints.ca_file;
    http::ClientRequest request;
    request.method = "POST";
    auto base = base_url();
    // Drops trailing slashes so that a base ending in "/v2/" still gives "/v2/start" and not a
    // double slash.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    request.url = base + "/" + endpoint;
    request.headers.set("Content-Type", "application/json");
    request.headers.set("Signature", simplepay_signature(body, m_secret_key));
    request.headers.set("User-Agent", SIMPLEPAY_SDK_VERSION);
    request.body = body;
    // Keeps an error status from throwing inside the client, where the catch below would turn it
    // into the unreachable text and lose the status and body.
    request.throw_on_error_status = false;
    http::ClientResponse response;
    try {
        http::HttpClient client(options);
        response = client.send(request);
    } catch (const std::exception&) {
        // A time-out also ends here, so this error does not tell whether SimplePay received the
        // request.
        throw PaymentProviderError(UNREACHABLE);
    }
    // Error answers are handled before the signature check; their body serves only as text in the
    // message, with bad bytes replaced and the length cut.
    if (response.status >= 400)
        throw PaymentProviderError(fmt::format("A SimplePay API HTTP {} hibát adott: {}", response.status,
                                               utf8_replaced(response.body, ERROR_DETAIL_CHARACTERS)));
    // The signature is checked over the bytes as they came, before anything reads them.
    if (!signature_valid(response.body, response.headers.value("Signature"), m_secret_key))
        throw PaymentProviderError(BAD_ANSWER_SIGNATURE);
    auto parsed = parse_outside_json(response.body);
    if (!parsed)
        throw PaymentProviderError(ANSWER_NOT_JSON);
    if (!parsed->is_object())
        throw PaymentProviderError(ANSWER_NOT_OBJECT);
    // The mere presence of the key is no failure: an empty array, null or an empty string lets the
    // answer through. An array [1, "2"] is reported as "1, 2", and a single value as itself.
    if (parsed->contains("errorCodes")) {
        const auto& codes = (*parsed)["errorCodes"];
        std::vector<std::string> texts;
        if (codes.is_array()) {
            for (const auto& code : codes)
                texts.push_back(code.is_string() ? code.get<std::string>() : common::dumps_ordered(code));
        } else if (!codes.is_null() && !(codes.is_string() && codes.get<std::string>().empty())) {
            texts.push_back(codes.is_string() ? codes.get<std::string>() : common::dumps_ordered(codes));
        }
        if (!texts.empty())
            throw PaymentProviderError("A SimplePay elutasította a kérést. Hibakód: " +
                                       fmt::format("{}", fmt::join(texts, ", ")));
    }
    return *parsed;
}

PaymentIntent SimplePayClient::create_intent(const std::string& reference, std::int64_t amount_huf,
                                             const std::string& customer_name,
                                             const std::string& customer_email, const std::string& back_url,
                                             const nlohmann::ordered_json& invoice,
                                             std::optional<common::UtcTime> deadline) const
{
    // The earlier time wins: for a start at 12:00, a deadline of 12:08 gives 12:08 and one of
    // 12:30 gives 12:20. A past deadline is not refused here but passed on as it is.
    auto timeout = m_clock->now_utc() + std::chrono::minutes(SIMPLEPAY_CHECKOUT_TIMEOUT_MINUTES);
    if (deadline && *deadline < timeout)
        timeout = *deadline;
    OJson payload;
    payload["salt"] = fresh_salt();
    payload["merchant"] = m_merchant_id;
    payload["orderRef"] = reference;
    payload["currency"] = "HUF";
    payload["customer"] = common::trim(customer_name);
    payload["customerEmail"] = common::trim(customer_email);
    payload["language"] = "HU";
    payload["sdkVersion"] = SIMPLEPAY_SDK_VERSION;
    payload["methods"] = OJson::array({"CARD", "EAM"});
    payload["total"] = amount_huf;
    payload["timeout"] = budapest_iso_seconds(timeout, true);
    payload["url"] = back_url;
    // An absent invoice arrives as null, the default argument, and the field is then left out
    // altogether.
    if (invoice.is_object() && !invoice.empty())
        payload["invoice"] = invoice;
    const auto answer = exchange("start", payload);
    PaymentIntent intent;
    intent.reference = reference;
    intent.amount_huf = amount_huf;
    const auto url = text_of(answer, "paymentUrl");
    intent.transaction_id = text_of(answer, "transactionId");
    // Both are required: the customer needs the URL to pay, and the id names the payment at
    // SimplePay. The reference and amount in the intent come from the arguments, not from the
    // answer.
    if (url.empty() || intent.transaction_id.empty())
        throw PaymentProviderError(NO_PAYMENT_URL);
    intent.checkout_url = url;
    intent.status = "INIT";
    return intent;
}

nlohmann::ordered_json SimplePayClient::query(const std::string& reference) const
{
    OJson payload;
    payload["salt"] = fresh_salt();
    payload["merchant"] = m_merchant_id;
    payload["orderRefs"] = OJson::array({reference});
    payload["detailed"] = true;
    payload["sdkVersion"] = SIMPLEPAY_SDK_VERSION;
    const auto answer = exchange("query", payload);
    // No match gives an empty object, while a failed exchange throws, so callers can tell the two
    // apart. The contains test must stay first, as the answer is const.
    if (!answer.contains("transactions") || !answer["transactions"].is_array() ||
        answer["transactions"].empty())
        return OJson::object();
    // One reference was asked for, so just the first entry is read; an entry that is not an object
    // counts as no match.
    const auto& first = answer["transactions"].front();
    return first.is_object() ? first : OJson::object();
}

} // namespace vyx::web::payments
