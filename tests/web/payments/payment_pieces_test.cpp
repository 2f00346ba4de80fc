/*
 * Tests three parts of payment handling: the sharing of one running query among callers, the HTML
 * of the return page, and the hand-over of payments to a receipt scheduler. The first uses real
 * threads held in step by atomics, and the second searches the finished page text. The third calls
 * the router directly, over a SQLite file in a temporary directory.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/temp_dir.h"
#include "http/request.h"
#include "http/response.h"
#include "web/platform/database.h"
#include "web/payments/payment_routes.h"
#include "web/payments/return_page.h"
#include "web/payments/single_flight.h"
#include "web/platform/record_store.h"
#include "web/replication/local_first.h"
#include "web/platform/web_app.h"

namespace vyx::web::payments
{
namespace
{

namespace http = vyx::http;

TEST(SingleFlight, CallersThatMeetARunningQueryWaitForItInsteadOfStartingTheirOwn)
{
    SingleFlight flights;
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    std::atomic<int> joined{0};
    std::thread leader([&] {
        flights.run_or_join("VYX-1", [&] {
            ++runs;
            while (!release.load())
                std::this_thread::yield();
        });
    });
    // The other threads start only when the leader is inside its callback, so none of them can
    // become the leader.
    while (runs.load() == 0)
        std::this_thread::yield();
    std::vector<std::thread> others;
    for (int i = 0; i < 3; ++i)
        others.emplace_back([&] {
            // False means that the caller joined a running flight and its own callback was not
            // run; true means that it ran the callback itself.
            if (!flights.run_or_join("VYX-1", [&] { ++runs; }))
                ++joined;
        });
    // The release must wait for this. If the leader finished earlier, a late thread would find no
    // flight and start its own, and runs would reach 2.
    flights.wait_for_joiners("VYX-1", 3);
    // The flight of VYX-1 is still held here, so if references blocked one another this call would
    // hang.
    EXPECT_TRUE(flights.run_or_join("VYX-2", [&] {})) << "another payment is not held up";
    release = true;
    leader.join();
    for (auto& other : others)
        other.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(joined.load(), 3);
    EXPECT_THROW(flights.run_or_join("VYX-1", [] { throw std::runtime_error("SimplePay"); }),
                 std::runtime_error);
    EXPECT_TRUE(flights.run_or_join("VYX-1", [] {})) << "a failed run leaves no flight behind";
}

TEST(ReturnPage, InsertedTextsAreEscapedAndTheReferenceCannotEndTheScript)
{
    // The texts land in different places, each with its own escaping: HTML, a link's query and a
    // string inside a script.
    const auto page = payment_return_page({"success", "<img src=x onerror=alert(1)>", "8 1&2",
                                           "VYX-</script><script>alert(1)</script>", "invoice"});
    EXPECT_EQ(page.find("<img src=x"), std::string::npos);
    EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    // In the query the space becomes %20 and the ampersand %26, so "8 1&2" stays one value.
    EXPECT_NE(page.find("/rider?event_id=8%201%262"), std::string::npos);
    EXPECT_EQ(page.find("VYX-</script>"), std::string::npos);
    EXPECT_NE(page.find("\"VYX-\\u003c/script\\u003e"), std::string::npos);
    EXPECT_NE(page.find("Számla megnyitása"), std::string::npos);
    EXPECT_NE(page.find("A Számlázz.hu számla kiállítása"), std::string::npos);
    // With a poll every 2000 ms, 45 questions take about 90 seconds.
    EXPECT_NE(page.find("asked >= 45"), std::string::npos);
    EXPECT_NE(page.find("setInterval(poll, 2000)"), std::string::npos);
    EXPECT_NE(page.find("<html lang=\"hu\">"), std::string::npos);

    const auto cancelled = payment_return_page({"CANCEL", "501", "812", "VYX-1", "receipt"});
    EXPECT_NE(cancelled.find("<title>Megszakított fizetés – VYX Kavro</title>"), std::string::npos);
    EXPECT_EQ(cancelled.find("501"), std::string::npos);
    // Without a script, the page for a cancelled payment cannot poll.
    EXPECT_EQ(cancelled.find("<script>"), std::string::npos);
}

// Records what the payment routes hand to receipt scheduling.
class RecordingScheduler final : public ReceiptScheduler
{
public:
    bool schedule_receipt_issue(Session&, Record& transaction) override
    {
        std::lock_guard lock(mutex);
        references.push_back(transaction.text("reference"));
        return true;
    }
    std::mutex mutex;
    std::vector<std::string> references;
};

TEST(ReceiptScheduling, StatusPollsAndTheVenueAcknowledgementGoThroughTheInstalledScheduler)
{
    vyx::test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "static");
    auto database = Database::open("sqlite:///" + (dir.path() / "web.db").string());
    Settings settings;
    settings.database_url = "sqlite:///" + (dir.path() / "web.db").string();
    AppOptions options;
    options.web_dir = dir.path();
    App app(settings, *database, options);
    app.startup();
    register_payment_routes(app);
    {
        // The inner scope ends this session after its commit, before the routes work on the same
        // database.
        auto session = database->session();
        insert(session, Record("events").set("id", "812").set("name", "Tavaszi Kupa"));
        Record payment("simplepay_transactions");
        payment.set("reference", "VYX-AAA")
            .set("provider_transaction_id", "501")
            .set("event_id", "812")
            .set("amount_huf", 1000)
            .set("status", "FINISHED")
            .set("tower_commit_status", "applied");
        insert(session, payment);
        session.commit();
    }
    http::Request poll("GET", "/api/payments/status?reference=VYX-AAA");
    EXPECT_EQ(app.router().handle(poll).status(), 200) << "the default scheduler issues nothing";

    auto scheduler = std::make_shared<RecordingScheduler>();
    // The same poll is sent again after this, and only from here on can calls be recorded.
    set_receipt_scheduler(app, scheduler);
    EXPECT_EQ(app.router().handle(poll).status(), 200);
    auto session = database->session();
    // The hook takes the row's id, not the reference, so the id given at insert is read back;
    // front() relies on there being one payment.
    const auto id = select(session, "simplepay_transactions").front().integer("id");
    session.close();
    replication::local_first_hooks(app).schedule_receipt_issue(id);
    // One entry comes from the second poll and one from the hook; the first poll left none.
    EXPECT_EQ(scheduler->references, (std::vector<std::string>{"VYX-AAA", "VYX-AAA"}));
    app.shutdown();
}

} // namespace
} // namespace vyx::web::payments
