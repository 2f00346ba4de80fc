/*
 * Follows a card payment for venue invoices from reservation to refund, across the public web, a
 * venue server running as a child process and a fake SimplePay. A test reserves rows through the
 * road, starts a payment that carries the reservation id, and posts the gateway's notification to
 * the web. The commit then finishes in the background, so the test polls the transaction in the
 * database until its tower_commit_status is no longer pending. Afterwards it reads the invoice
 * rows to see which were really marked paid.
 */
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/temp_dir.h"
#include "../../support/web/venue_road.h"
#include "../simplepay_settings.h"
#include "fake_simplepay.h"
#include "web/platform/database.h"
#include "web/payments/payment_configuration.h"
#include "web/payments/payment_service.h"
#include "web/payments/tower_accounting.h"
#include "web/platform/record_store.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"

namespace vyx::web::payments
{
namespace
{

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* MERCHANT = "PUBLICTESTHUF";
constexpr const char* SECRET = "FxFa2x685sOpBsle2lUtHyldJayXR4y7";
// The test's own Settings and the servers started by the road get the same key, so that
// credentials stored by one can be read by the other.
constexpr const char* ENCRYPTION_KEY = "two-phase-encryption-key";

// The real public web and venue server of the road; the web takes card payments at SimplePay's fake.
class TwoPhaseVenue : public testing::Test
{
protected:
    void SetUp() override
    {
        // The fake comes first because its address goes both into the settings and into the
        // environment handed to the road.
        fake.start();
        settings.secret_encryption_key = ENCRYPTION_KEY;
        settings.simplepay_sandbox_api = fake.api_url();
        ASSERT_NO_FATAL_FAILURE(road.start(dir.path(), {{"VYX_SECRET_ENCRYPTION_KEY", ENCRYPTION_KEY},
                                                        {"VYX_SIMPLEPAY_SANDBOX_API", fake.api_url()}}));
        web = road.web->base;
        // The payment settings are written through the road's database, so this has to follow
        // road.start(), and they need the commit to be seen by other sessions.
        auto session = road.db->session();
        test::open_simplepay_payments(session, settings, MERCHANT, SECRET);
        session.commit();
    }

    // Polls until done accepts the transaction or the venue process has stopped. In the second
    // case the record may still be unfinished, so callers check its status themselves and print
    // the child's output.
    Record transaction_when(const Record& payment, const std::function<bool(const Record&)>& done)
    {
        while (true) {
            // A new session per round reads the current row, and closing it before the sleep keeps
            // no session open while the others work.
            auto session = road.db->session();
            auto current = *find(session, "simplepay_transactions", payment.value("id"));
            if (done(current) || !road.venue_child->running())
                return current;
            session.close();
            std::this_thread::sleep_for(50ms);
        }
    }

    // Calls the payment service directly instead of going through the web. The last argument ties
    // the payment to a venue reservation; the id is taken as given, which lets a test pass one
    // that holds nothing.
    Record start(const std::vector<Record>& invoices, std::int64_t amount, const std::string& reservation_id,
                 std::optional<common::UtcTime> deadline)
    {
        auto session = road.db->session();
        return create_public_payment(settings, session, "812", invoices, amount, "Kovács Éva",
                                     "eva@lovas.test", {}, false, std::nullopt, "receipt", std::nullopt,
                                     {road.source, reservation_id, deadline})
            .transaction;
    }

    // Members are destroyed in reverse order, so the road goes before the fake and the directory
    // it uses. rows refers into road and must stay declared after it.
    vyx::test::TempDir dir;
    Settings settings;
    vyx::test::FakeSimplePay fake{MERCHANT, SECRET};
    vyx::test::VenueRoad road;
    std::string web;
    const std::map<std::string, Record>& rows = road.rows;
};

TEST_F(TwoPhaseVenue, AReservedPaymentIsCommittedOnTheVenueServerAndARefundUnpaysOnlyItsOwnRows)
{
    // The second argument names the claimant; the other payer below uses a different one and gets
    // a conflict over r2.
    const auto state = road.reserved({rows.at("r1"), rows.at("r2")}, "eva@lovas.test|L-1");
    ASSERT_EQ(state.status, "applied") << state.to_json().dump() << road.venue_child->output();
    EXPECT_EQ(state.result["reserved"], true);
    ASSERT_TRUE(state.expires_at);
    // Another payer cannot take the same items meanwhile.
    EXPECT_EQ(road.reserved({rows.at("r2")}, "other@lovas.test|L-2").status, "conflict");

    // 2300 is the amount for r1 and r2 together, and the reservation's expiry becomes the
    // payment's deadline.
    const auto payment = start({rows.at("r1"), rows.at("r2")}, 2300, state.reservation_id, state.expires_at);
    EXPECT_EQ(payment.text("tower_commit_status"), "reserved");
    const auto ipn = fake.post_ipn(web + "/payments/simplepay/ipn", payment.text("reference"), "FINISHED",
                                   payment.text("provider_transaction_id"));
    ASSERT_EQ(ipn.status, 200) << ipn.body;
    // Anything but "pending" ends the wait, "reserved" included. The notification must therefore
    // have moved the status on before it was answered with 200, or the next check would fail at
    // once.
    const auto committed =
        transaction_when(payment, [](const Record& t) { return t.text("tower_commit_status") != "pending"; });
    ASSERT_EQ(committed.text("tower_commit_status"), "applied")
        << committed.text("tower_commit_error") << road.venue_child->output();
    for (const auto* key : {"r1", "r2"}) {
        const auto row = road.invoice(key);
        EXPECT_TRUE(row.boolean("paid")) << key;
        EXPECT_EQ(row.text("payment_method"), "SimplePay online");
        EXPECT_NE(row.text("payment_note").find("torony visszaigazolva"), std::string::npos);
    }
    // r3 was neither reserved nor paid, so the commit must not touch it.
    EXPECT_FALSE(road.invoice("r3").boolean("paid"));
    const auto status = json::parse(
        road.web->call("GET", "/api/payments/status?reference=" + payment.text("reference")).body);
    EXPECT_EQ(status["accounting_committed"], true);

    // The office later marked one row paid in cash; SimplePay then refunds the card payment.
    {
        auto session = road.db->session();
        // The record carries just the id and the changed field. r2 stays paid, but its method no
        // longer says SimplePay.
        Record cash("rider_invoices");
        cash.set("id", rows.at("r2").integer("id")).set("payment_method", "Készpénz");
        update(session, cash);
        session.commit();
    }
    ASSERT_EQ(fake.post_ipn(web + "/payments/simplepay/ipn", payment.text("reference"), "REFUND",
                            payment.text("provider_transaction_id"))
                  .status,
              200);
    // No polling here: the refund must have taken effect by the time the notification is answered.
    // r1 still bears the card payment and becomes unpaid, while r2, now settled in cash, stays
    // paid.
    EXPECT_FALSE(road.invoice("r1").boolean("paid"));
    EXPECT_TRUE(road.invoice("r2").boolean("paid"));
}

TEST_F(TwoPhaseVenue, ACommitWhoseItemsAnotherClaimHoldsLeavesTheRowsUnpaid)
{
    // The first claimant holds r3 for the rest of the test.
    const auto holder = road.reserved({rows.at("r3")}, "first@lovas.test|L-1");
    ASSERT_EQ(holder.status, "applied") << holder.to_json().dump();
    // A payment whose reservation is not the one holding the item.
    const auto payment = start({rows.at("r3")}, 600, "not-the-holder", std::nullopt);
    ASSERT_EQ(fake.post_ipn(web + "/payments/simplepay/ipn", payment.text("reference"), "FINISHED",
                            payment.text("provider_transaction_id"))
                  .status,
              200);
    const auto closed =
        transaction_when(payment, [](const Record& t) { return t.text("tower_commit_status") != "pending"; });
    // The two states are kept apart: the card payment did finish at SimplePay, while the venue
    // refused the commit, so the row stays unpaid.
    EXPECT_EQ(closed.text("tower_commit_status"), "conflict") << road.venue_child->output();
    EXPECT_EQ(closed.text("status"), "FINISHED");
    EXPECT_FALSE(road.invoice("r3").boolean("paid"));
}

} // namespace
} // namespace vyx::web::payments
