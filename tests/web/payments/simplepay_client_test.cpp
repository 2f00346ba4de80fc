/*
 * Drives SimplePayClient over its API address against a fake gateway that records requests and can
 * be switched to faulty answers, then checks the signing helpers without any gateway. The fixture
 * starts the fake first, and client() builds a new client per call, so what carries over between
 * calls in a test is the fake's state and the fake clock. Tests make a call, then read the
 * recorded request or the thrown PaymentProviderError. Expected times rest on the clock's fixed
 * start.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/crypto.h"
#include "common/json.h"
#include "fake_simplepay.h"
#include "web/payments/simplepay_client.h"

namespace vyx::web::payments
{
namespace
{

using OJson = nlohmann::ordered_json;

// Client and fake are built with the same merchant and key; with differing keys the signature
// checks on both sides would fail.
constexpr const char* MERCHANT = "PUBLICTESTHUF";
constexpr const char* SECRET = "FxFa2x685sOpBsle2lUtHyldJayXR4y7";

class SimplePayClientTest : public testing::Test
{
protected:
    // The fake must run before client() asks it for api_url().
    void SetUp() override { fake.start(); }

    SimplePayClient client(const std::string& environment = "sandbox")
    {
        // The sandbox and live addresses both lead to the fake, so the environment name cannot
        // send a test to a real gateway.
        return SimplePayClient(MERCHANT, SECRET, environment, {fake.api_url(), fake.api_url(), ""}, clock);
    }

    common::FakeClock clock; // 2026-05-01T10:00:00Z, 12:00 in Budapest
    test::FakeSimplePay fake{MERCHANT, SECRET};
};

// Pins the request as raw text, because the signature covers the exact bytes: key order, spacing
// and escaping all count.
TEST_F(SimplePayClientTest, StartSendsTheSignedCompactBodyInOrderWithUtf8Names)
{
    // The blanks around the name and the e-mail address are deliberate; the body checked below
    // must hold both trimmed.
    const auto intent = client().create_intent("VYX-ABC", 12500, "  Kovács Éva ", " eva@lovas.test ",
                                               "https://web.test/payments/simplepay/back",
                                               OJson{{"name", "Kovács Éva"}, {"country", "HU"}});
    EXPECT_EQ(intent.status, "INIT");
    EXPECT_EQ(intent.amount_huf, 12500);
    EXPECT_FALSE(intent.transaction_id.empty());
    ASSERT_TRUE(intent.checkout_url.has_value());
    const auto seen = fake.requests().at(0);
    EXPECT_TRUE(seen.signature_ok);
    EXPECT_EQ(seen.headers.at("user-agent"), SIMPLEPAY_SDK_VERSION);
    EXPECT_NE(seen.body.find("\"customer\":\"Kovács Éva\""), std::string::npos) << seen.body;
    EXPECT_EQ(seen.body.find("\\u"), std::string::npos);
    // ordered_json keeps the keys in the order they were sent. Plain nlohmann::json would sort
    // them, and both the byte comparison and the key list below would fail.
    const auto body = OJson::parse(seen.body);
    EXPECT_EQ(compact_json(body), seen.body) << "no blanks between tokens";
    std::vector<std::string> keys;
    for (const auto& item : body.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"salt", "merchant", "orderRef", "currency", "customer",
                                              "customerEmail", "language", "sdkVersion", "methods", "total",
                                              "timeout", "url", "invoice"}));
    // The test fixes just the length of the salt, not its value.
    EXPECT_EQ(body["salt"].get<std::string>().size(), 32u);
    EXPECT_EQ(body["customerEmail"], "eva@lovas.test");
    // With no deadline given, the timeout is 20 minutes after the clock's 12:00 Budapest time,
    // written with the summer offset.
    EXPECT_EQ(body["timeout"], "2026-05-01T12:20:00+02:00");
    EXPECT_EQ(body["total"], 12500);
}

TEST_F(SimplePayClientTest, AStartNeverOutlastsItsDeadline)
{
    // The deadline of 7 minutes and 0.9 seconds comes before the usual 20 minutes, so it wins. The
    // fraction is cut off, giving 12:07:00; rounding up to 12:07:01 would outlast the deadline.
    client().create_intent("VYX-DEADLINE", 1000, "A", "a@b.test", "https://web.test/back", {},
                           clock.now_utc() + std::chrono::minutes(7) + std::chrono::milliseconds(900));
    EXPECT_EQ(OJson::parse(fake.requests().at(0).body)["timeout"], "2026-05-01T12:07:00+02:00");
}

TEST_F(SimplePayClientTest, UntrustedOrRefusedAnswersFailWithTheirTexts)
{
    struct Case
    {
        test::FakeSimplePay::Mode mode;
        std::vector<std::string> codes;
        std::string message;
    };
    // An unsigned answer and a wrongly signed one give the same text. Several error codes are
    // joined with a comma and a blank. The HTTP 500 text ends in the UTF-8 bytes of U+FFFD, the
    // replacement character, so the message stays valid UTF-8.
    const std::vector<Case> cases = {
        {test::FakeSimplePay::Mode::unsigned_answer, {}, "A SimplePay API válaszának aláírása érvénytelen."},
        {test::FakeSimplePay::Mode::wrong_signature, {}, "A SimplePay API válaszának aláírása érvénytelen."},
        {test::FakeSimplePay::Mode::error_codes,
         {"5000", "5321"},
         "A SimplePay elutasította a kérést. Hibakód: 5000, 5321"},
        {test::FakeSimplePay::Mode::http_500,
         {},
         "A SimplePay API HTTP 500 hibát adott: belső hiba \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        fake.set_mode(c.mode, c.codes);
        try {
            client().create_intent("VYX-X", 1000, "A", "a@b.test", "https://web.test/back");
            // Reached only if nothing was thrown. It records the failure without leaving the loop,
            // so the remaining cases still run.
            ADD_FAILURE() << "no failure";
        } catch (const PaymentProviderError& failure) {
            EXPECT_EQ(std::string(failure.what()), c.message);
        }
    }
    // The same mode with no codes: the presence of the error list alone must not count as a
    // refusal.
    fake.set_mode(test::FakeSimplePay::Mode::error_codes, {});
    EXPECT_NO_THROW(client().query("VYX-NONE")) << "an empty errorCodes is success";
}

TEST_F(SimplePayClientTest, QueryGivesTheFirstTransactionOrAnEmptyMap)
{
    const auto intent = client().create_intent("VYX-Q", 1000, "A", "a@b.test", "https://web.test/back");
    // Changes the status held by the fake, so the next query reports FINISHED for a payment that
    // began as INIT.
    fake.set_status("VYX-Q", "FINISHED");
    const auto found = client().query("VYX-Q");
    EXPECT_EQ(found["status"], "FINISHED");
    // The id from the query is turned into text first, as the intent holds it as a string.
    EXPECT_EQ(common::dumps_ordered(found["transactionId"]), intent.transaction_id);
    EXPECT_TRUE(client().query("VYX-UNKNOWN").empty());
    // back() is the latest request, the one for VYX-UNKNOWN.
    const auto body = OJson::parse(fake.requests().back().body);
    EXPECT_EQ(body["orderRefs"], OJson::array({"VYX-UNKNOWN"}));
    EXPECT_EQ(body["detailed"], true);
}

TEST_F(SimplePayClientTest, AnUnreachableGatewayAndMissingCredentialsFailPlainly)
{
    // The address is taken while the fake still runs; after stop() it leads to a gateway that no
    // longer answers.
    const auto url = fake.api_url();
    fake.stop();
    try {
        SimplePayClient(MERCHANT, SECRET, "sandbox", {url, url, ""}, clock).query("VYX-1");
        ADD_FAILURE();
    } catch (const PaymentProviderError& failure) {
        EXPECT_STREQ(failure.what(), "A SimplePay API jelenleg nem érhető el.");
    }
    // Here the constructor itself must throw, before any request. A merchant of one blank counts
    // as missing, just like an empty key.
    EXPECT_THROW(SimplePayClient(" ", SECRET, "sandbox", {url, url, ""}), PaymentProviderError);
    EXPECT_THROW(SimplePayClient(MERCHANT, "", "sandbox", {url, url, ""}), PaymentProviderError);
}

TEST(SimplePaySigning, EnvironmentSignaturesBackDataAndIpnEcho)
{
    const SimplePayEndpoints endpoints{"https://sandbox.test/payment/v2", "https://live.test/payment/v2", ""};
    // Only "live", in either case shown, selects the live address. An empty name and even
    // "production" fall back to the sandbox.
    for (const auto& [environment, expected] :
         std::vector<std::pair<std::string, std::string>>{{"LIVE", endpoints.live_api},
                                                          {"live", endpoints.live_api},
                                                          {"", endpoints.sandbox_api},
                                                          {"production", endpoints.sandbox_api}})
        EXPECT_EQ(api_base_url(endpoints, environment), expected) << environment;

    const std::string message = R"({"a":"é"})";
    const auto signature = simplepay_signature(message, SECRET);
    EXPECT_EQ(signature.size(), 64u);
    // A line break after the signature is tolerated, while one extra blank in the message makes it
    // invalid.
    EXPECT_TRUE(signature_valid(message, signature + "\n", SECRET));
    EXPECT_FALSE(signature_valid(message, "", SECRET));
    EXPECT_FALSE(signature_valid(message + " ", signature, SECRET));

    const std::string back = R"({"r":0,"t":"501","e":"SUCCESS","m":"M","o":"VYX-1"})";
    // The payer's return carries the JSON as base64 in r, but the signature s is made over the
    // decoded JSON, not over r.
    const auto r = common::base64_encode(back);
    const auto s = simplepay_signature(back, SECRET);
    EXPECT_EQ(decode_back_response(r, s, SECRET)["e"], "SUCCESS");
    // Gives the error text, or "no failure" if decoding succeeds, so a wrongly accepted value
    // shows up as a plain text mismatch.
    const auto failure_of = [&](const std::string& value, const std::string& sig) {
        try {
            decode_back_response(value, sig, SECRET);
        } catch (const PaymentProviderError& failure) {
            return std::string(failure.what());
        }
        return std::string("no failure");
    };
    // The line break inside the base64 is refused although s fits the undamaged data.
    EXPECT_EQ(failure_of(r.substr(0, 8) + "\n" + r.substr(8), s), "A SimplePay visszatérési adat hibás.");
    EXPECT_EQ(failure_of(r, simplepay_signature(r, SECRET)),
              "A SimplePay visszatérési aláírása érvénytelen.");
    // This and the next case are signed correctly, so they get past the signature check and fail
    // on the content: first text that is not JSON, then valid JSON that is not an object.
    EXPECT_EQ(failure_of(common::base64_encode("nem json"), simplepay_signature("nem json", SECRET)),
              "A SimplePay visszatérési adat nem érvényes JSON.");
    EXPECT_EQ(failure_of(common::base64_encode("[1]"), simplepay_signature("[1]", SECRET)),
              "A SimplePay visszatérési adat formátuma hibás.");

    common::FakeClock clock;
    const auto ipn = OJson::parse(R"({"orderRef":"VYX-1","merchant":"M","status":"FINISHED"})");
    const auto answer = ipn_response(ipn, SECRET, clock);
    // The answer repeats the notification in its own key order and appends receiveDate. Its offset
    // has no colon, +0200, unlike the +02:00 of the start timeout.
    EXPECT_EQ(
        answer.body,
        R"({"orderRef":"VYX-1","merchant":"M","status":"FINISHED","receiveDate":"2026-05-01T12:00:00+0200"})");
    // The signature covers the finished body, with receiveDate included.
    EXPECT_TRUE(signature_valid(answer.body, answer.signature, SECRET));
}

} // namespace
} // namespace vyx::web::payments
