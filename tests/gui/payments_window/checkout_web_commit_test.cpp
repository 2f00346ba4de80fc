/*
 * Runs settlement commits of a payments window that can reach its venue server only through the
 * public web. A commit becomes a queued command there, the venue server's child process applies
 * it, and the window turns the outcome into an answer or an error for the user. The fixture brings
 * up web, server and desk and reads the command table directly, so the tests can compare the
 * desk's answer with the stored record. One test runs with the server up, the other stops it, lets
 * the wait run out on a fake clock, restarts it and commits the same settlement again.
 */
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/free_port.h"
#include "../../support/temp_dir.h"
#include "../../support/web/venue_road.h"
#include "common/clock.h"
#include "common/errors.h"
#include "gui/payments_window/payments_window.h"
#include "gui/startup/network_config.h"
#include "net/client/sleeper.h"
#include "payments/settlement_commit.h"
#include "payments_window_harness.h"
#include "web/platform/record_store.h"

namespace vyx::gui::payments_window
{
namespace
{

using namespace std::chrono_literals;
using nlohmann::json;
using vyx::test::PaymentsWindowHarness;

// Each pause of the commit's wait moves the injected clock on by as much, without waiting.
class ClockSleeper final : public net::client::Sleeper
{
public:
    // Keeps a reference, so the clock has to outlive the sleeper; the test declares the clock
    // first for that reason.
    explicit ClockSleeper(common::FakeClock& clock) : m_clock(clock) {}
    void sleep(double seconds) override
    {
        m_clock.advance(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
        ++naps;
    }
    // Counts the pauses, which lets a test prove that a commit finished without waiting at all.
    int naps = 0;

private:
    common::FakeClock& m_clock;
};

// The save time is fixed, so the same two arguments give identical content and therefore the same
// command id. Two settlements with different ids still collide when they name the same item.
json cash_settlement(const std::string& id, const std::string& item)
{
    return {{"id", id},
            {"paid", true},
            {"payment_method", "Készpénz"},
            {"item_ids", {item}},
            {"saved_at", "2026-05-01T10:00:00+00:00"}};
}

// A desk of event 812 whose venue server cannot be reached over the local network: the address it has
// is a closed port of this machine, so every commit goes as a command through the road's public web.
class CheckoutCommitOverThePublicWeb : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        // The road has to be up before the desk is configured, because its web address and token
        // are copied into the desk's settings and secrets below.
        ASSERT_NO_FATAL_FAILURE(road.start(root().path() / "road", {}));
        harness = std::make_unique<PaymentsWindowHarness>(root().path() / "desk");
        harness->write_cache({{"L-1", "Kovács Éva", "H1", "Csillag"}}, "812");
        harness->settings.set_value(
            QStringLiteral("network/server_url"),
            QString::fromStdString("http://127.0.0.1:" + std::to_string(vyx::test::free_port())));
        harness->settings.set_value(QStringLiteral("network/public_web_url"),
                                    QString::fromStdString(road.web->base));
        harness->secrets.write(startup::PUBLIC_WEB_TOKEN_SECRET, road.token);
    }
    void TearDown() override
    {
        // The window was built on the harness's dependencies and owner, so it has to go first.
        window.reset();
        harness.reset();
        TempDataDirTest::TearDown();
    }

    // A test that passes a clock should pass a sleeper driving that same clock; otherwise the
    // pauses would not move the time the wait is measured by.
    void open(const common::Clock* clock = nullptr, net::client::Sleeper* sleeper = nullptr)
    {
        auto deps = harness->deps();
        deps.clock = clock;
        deps.commit_sleeper = sleeper;
        window = std::make_unique<PaymentsWindow>(deps, &harness->owner, nullptr, std::string("812"),
                                                  std::nullopt, json::array(), json::array(), false, false);
    }

    // The web's commands of the venue server; a command's id is the one the desk derives from its content.
    std::vector<web::Record> commands()
    {
        auto session = road.db->session();
        return web::select(session, "local_first_commands", {{"source_id", web::Value{road.source}}});
    }

    // Computes the id from source, event, kind and settlement alone. Equality with the stored id
    // shows that the desk mixes in nothing that changes between attempts, such as a time or a
    // random part.
    std::string command_id_of(const json& settlement) const
    {
        return payments::remote_command_request_id(road.source, "812", payments::SETTLEMENT_COMMIT_KIND,
                                                   {{"settlement", settlement}});
    }

    vyx::test::VenueRoad road;
    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
};

TEST_F(CheckoutCommitOverThePublicWeb, TheVenueServerAppliesTheQueuedCommandAndTheCommitIsCommitted)
{
    open();
    const json settlement = cash_settlement("s-web-1", "r2|box|1");
    const json answer = window->commit_settlement_to_tower(settlement);
    EXPECT_EQ(answer.value("committed", false), true) << answer.dump() << road.venue_child->output();
    EXPECT_EQ(answer.value("server_id", std::string()), road.source);
    EXPECT_EQ(harness->settings.text(QStringLiteral("network/cloud_source_id")).toStdString(), road.source)
        << "the desk keeps the venue server the registry named";
    const auto queued = commands();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].text("command_id"), command_id_of(settlement));
    EXPECT_EQ(queued[0].text("kind"), "payments.settlement.commit");
    EXPECT_EQ(queued[0].text("status"), "applied");

    // The venue server holds the item now: another settlement of it is refused there.
    try {
        // The settlement id is new and only the item repeats, so the refusal comes from the item
        // and not from a repeated command.
        window->commit_settlement_to_tower(cash_settlement("s-web-2", "r2|box|1"));
        ADD_FAILURE() << "a second claim of the item was committed";
    } catch (const UserError& error) {
        EXPECT_EQ(std::string(error.what()), "A torony tételütközést jelzett: r2|box|1");
    }
    EXPECT_FALSE(window->tower_commit_waiting());
}

TEST_F(CheckoutCommitOverThePublicWeb, ACommandLeftPendingFailsAfterItsWaitAndARetryFindsTheSameCommand)
{
    // Stopped before the window opens, so nothing can apply the command during the wait.
    road.stop_venue_server();
    common::FakeClock clock;
    ClockSleeper sleeper(clock);
    open(&clock, &sleeper);
    const json settlement = cash_settlement("s-web-3", "r3|box|1");
    const auto started = clock.monotonic();
    try {
        // The prepare call returns a callable; the second pair of parentheses runs the commit.
        window->prepare_settlement_authority_commit(settlement)();
        ADD_FAILURE() << "a command nobody applied was taken as committed";
    } catch (const UserError& error) {
        EXPECT_EQ(std::string(error.what()), payments::COMMIT_PENDING_TEXT);
    }
    const double waited = std::chrono::duration<double>(clock.monotonic() - started).count();
    // With a wait W and a poll interval P, the commit may give up no earlier than W and at most
    // one poll later, so the time lies between W and W + P; the extra 0.01 absorbs rounding.
    EXPECT_GE(waited, payments::COMMIT_WAIT_SECONDS);
    EXPECT_LT(waited, payments::COMMIT_WAIT_SECONDS + payments::COMMIT_POLL_SECONDS + 0.01);
    ASSERT_EQ(commands().size(), 1u);
    EXPECT_EQ(commands()[0].text("status"), "pending");

    // The venue server comes back and applies the waiting command; the retry queues nothing new.
    ASSERT_NO_FATAL_FAILURE(road.start_venue_server());
    // The server is a separate process that the fake clock does not touch, so this loop sleeps in
    // real time. It also ends when the child dies, and the checks below then fail instead of the
    // test hanging.
    while (commands()[0].text("status") == "pending" && road.venue_child->running())
        std::this_thread::sleep_for(50ms);
    const int naps = sleeper.naps;
    const json answer = window->prepare_settlement_authority_commit(settlement)();
    EXPECT_EQ(answer.value("committed", false), true) << answer.dump() << road.venue_child->output();
    EXPECT_EQ(sleeper.naps, naps) << "the retry found the command already applied";
    const auto queued = commands();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].text("command_id"), command_id_of(settlement));
    EXPECT_EQ(queued[0].text("status"), "applied");
}

} // namespace
} // namespace vyx::gui::payments_window
