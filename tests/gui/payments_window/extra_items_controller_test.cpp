/*
 * Drives the payments window through adding and removing extra items and checks the amounts in the
 * window, the queue of pending operations, the venue server's rows and the activity journal. A
 * request changes the local row at once and queues an operation with a delta; a later
 * synchronisation delivers it to the server and empties the queue. The fixture owns up to two
 * desks, with desk A holding the venue server that desk B joins. A loopback relay can delay one
 * answer, to show that the window keeps running meanwhile. Tests call settle before they look at
 * the results of background work.
 */
#include "gui/payments_window/extra_items_controller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QToolTip>
#include <QTreeWidgetItemIterator>
#include <QTimer>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/activity_log.h"
#include "app/background_task_dispatcher.h"
#include "gui/checkout/bulk_extra_dialog.h"
#include "gui/checkout/operator_profiles.h"
#include "gui/checkout/payment_checkout_tree.h"
#include "gui/look/url_opener.h"
#include "gui/payments_window/payment_sync_controller.h"
#include "gui/payments_window/payments_window.h"
#include "net/client/kavro_sync_client.h"
#include "payments/checkout_settlements.h"
#include "payments_window_harness.h"

namespace vyx::gui::payments_window
{
namespace
{

using Json = nlohmann::json;
using vyx::test::ChargesFixtureRow;
using vyx::test::PaymentsWindowHarness;

// The row key is the licence number and the horse number joined by a bar. A rider's own row has
// nothing after the bar, as in "101|".
const std::string ANNA = "101|H1";

// A loopback relay to the venue server that can hold the next answer for a while before passing it on.
class HoldingProxy
{
public:
    explicit HoldingProxy(std::uint16_t upstream) : m_upstream(upstream)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, so bind picks a free one and getsockname has to read it back before
        // url() can name it.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::listen(m_listener, 16);
        // Started last, because accept on a socket that is not yet listening fails and would end
        // the loop at once.
        m_acceptor = std::thread([this] { accept_loop(); });
    }
    ~HoldingProxy()
    {
        // The flag and the shutdown of the listener bring the accept loop to an end. Its thread is
        // joined before m_workers is walked, since that thread appends to the vector.
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_acceptor.join();
        // Connections the client keeps open would otherwise wait for the server's idle close.
        {
            // Shutdown wakes workers blocked in recv but leaves closing to them. The lock ends
            // with this block, before the joins: a worker takes the same mutex to remove its
            // sockets, so joining under it would deadlock.
            std::lock_guard lock(m_sockets_mutex);
            for (const int socket : m_sockets)
                ::shutdown(socket, SHUT_RDWR);
        }
        for (auto& worker : m_workers)
            worker.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // The next answer, on whichever connection it comes, waits this long.
    void hold_next(std::chrono::milliseconds delay) { m_hold_ms = static_cast<int>(delay.count()); }

private:
    // Runs on the acceptor thread and gives an accepted connection a worker of its own, so a held
    // answer delays one connection and not the accepting of others.
    void accept_loop()
    {
        while (!m_stopping) {
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0)
                return;
            m_workers.emplace_back([this, client] { relay(client); });
        }
    }
    // Copies bytes both ways for one connection: a helper thread carries requests to the server
    // while this thread carries the answers back, where the hold is applied.
    void relay(int client)
    {
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        {
            std::lock_guard lock(m_sockets_mutex);
            // Both descriptors are listed before connecting, so the destructor can reach them from
            // here on.
            m_sockets.push_back(client);
            m_sockets.push_back(server);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_upstream);
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            {
                std::lock_guard lock(m_sockets_mutex);
                // Removed from the list before closing, because the system may hand the same
                // number to another socket, which the destructor would then shut down by mistake.
                std::erase(m_sockets, client);
                std::erase(m_sockets, server);
            }
            ::close(client);
            ::close(server);
            return;
        }
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; the default signal
        // would end the whole test process. Shutting down only the write side passes on the
        // client's end of stream while answers can still arrive.
        std::thread upward([client, server] {
            char buffer[16384];
            for (ssize_t n; (n = ::recv(client, buffer, sizeof(buffer), 0)) > 0;)
                if (::send(server, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                    break;
            ::shutdown(server, SHUT_WR);
        });
        char buffer[16384];
        for (ssize_t n; (n = ::recv(server, buffer, sizeof(buffer), 0)) > 0;) {
            // The exchange reads the delay and clears it in one step, so just one received chunk
            // waits even with several connections open. After hold_next(2000) the first chunk sees
            // 2000 and the next one sees 0.
            if (const int hold_ms = m_hold_ms.exchange(0); hold_ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
            if (::send(client, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                break;
        }
        ::shutdown(client, SHUT_RDWR);
        // This join can finish because the client socket was just shut down, which ends the
        // helper's recv.
        upward.join();
        {
            std::lock_guard lock(m_sockets_mutex);
            std::erase(m_sockets, client);
            std::erase(m_sockets, server);
        }
        ::close(client);
        ::close(server);
    }

    std::uint16_t m_upstream;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    // Written by the test's thread and taken by a relay thread; zero means pass on without delay.
    std::atomic<int> m_hold_ms{0};
    std::mutex m_sockets_mutex;
    // Both ends of the relays now running, guarded by m_sockets_mutex.
    std::vector<int> m_sockets;
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;
};

// Holds the desks and windows of one test. Desk A is always present, while desk B and the windows
// are created by the tests that need them.
class ExtraItems : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        // The journal goes into the test's own folder, so journal_actions counts entries of this
        // test and no others.
        app::set_activity_log_paths(app::ActivityLogPaths{data_dir() / "logs/activity-log.jsonl",
                                                          data_dir() / "fallback/activity-log.jsonl"});
        desk_a = make_desk("", "A", "Anna");
    }
    void TearDown() override
    {
        // Windows go before desks, because a window is built on its desk's dependencies and owner.
        // The log paths are put back to their default last, once nothing here can write to them.
        window_b.reset();
        window_a.reset();
        desk_b.reset();
        desk_a.reset();
        app::set_activity_log_paths(std::nullopt);
        TempDataDirTest::TearDown();
    }

    // An empty folder name means the root folder itself. The operator is saved both as the only
    // profile and as the chosen one, and that name later appears in operations and tooltips.
    std::unique_ptr<PaymentsWindowHarness> make_desk(const std::string& folder, const std::string& client,
                                                     const std::string& operator_name)
    {
        // Desk A's folder is the data folder's parent, so its cache is the event's.
        const std::filesystem::path path = folder.empty() ? root().path() : root().path() / folder;
        std::filesystem::create_directories(path);
        auto desk = std::make_unique<PaymentsWindowHarness>(path);
        desk->settings.set_value(QStringLiteral("network/client_id"), QString::fromStdString(client));
        checkout::save_operator_profiles({QString::fromStdString(operator_name)},
                                         QString::fromStdString(operator_name), desk->settings);
        return desk;
    }
    // Desk B works against desk A's venue server.
    void join_desk_b()
    {
        // Needs desk A's venue server to be running already, since its address is read here.
        desk_b = make_desk("b", "B", "Béla");
        desk_b->settings.set_value(QStringLiteral("network/server_url"),
                                   QString::fromStdString(desk_a->venue->url()));
        desk_b->secrets.write(net::client::VENUE_KEY_SECRET, vyx::test::VENUE_KEY);
    }
    std::unique_ptr<PaymentsWindow> open(PaymentsWindowHarness& desk,
                                         const std::vector<ChargesFixtureRow>& rows)
    {
        // The rows go to desk A's cache whichever desk is being opened.
        desk_a->write_cache(rows);
        auto window = desk.open(std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
        PaymentsWindowHarness::settle(*window);
        return window;
    }

    // Asks the server through a client of its own and sends no rows, so the answer shows what is
    // stored there and not what a window believes.
    Json venue_rows() const
    {
        net::client::SyncConfig config;
        config.server_url = desk_a->venue->url();
        config.client_id = "test";
        config.venue_key = vyx::test::VENUE_KEY;
        return net::client::KavroSyncClient(config).sync_payment_rows(PaymentsWindowHarness::EVENT_ID,
                                                                      Json::array())["rows"];
    }
    // Returns 0 for a row without this extra but -1 for a missing row, so a lost row cannot pass
    // for a removed item.
    static double extra_of(PaymentsWindow& window, const std::string& key, const std::string& label)
    {
        for (const auto& row : window.payment_rows())
            if (payments::row_key(row) == key) {
                const double* amount = row.extras.find(label);
                return amount ? *amount : 0.0;
            }
        return -1.0;
    }
    static std::string tooltip_of(PaymentsWindow& window, const std::string& key, const std::string& label)
    {
        for (const auto& item : window.checkout_payment_items(true))
            if (item.kind == "extra" && item.source_key == key && item.label == label)
                return item.extra_audit_tooltip;
        return "no item";
    }
    // By default one piece at 1500 for the horse, added on top of what the row already has.
    static checkout::ExtraItemRequest hay(std::vector<int> rows, double price = 1500.0, int quantity = 1,
                                          bool increase = true, const char* target = "horse")
    {
        checkout::ExtraItemRequest request;
        request.row_indices = std::move(rows);
        request.label = QStringLiteral("Kis széna");
        request.unit_price = price;
        request.quantity = quantity;
        request.target = QString::fromUtf8(target);
        request.increase_existing = increase;
        return request;
    }
    // Gives the matching entries as "severity: details", so a test can check the count and the
    // severity together.
    static std::vector<std::string> journal_actions(const std::string& action)
    {
        std::vector<std::string> found;
        for (const auto& entry : app::read_activities())
            if (entry.action == action)
                found.push_back(entry.severity + ": " + entry.details);
        return found;
    }

    std::unique_ptr<PaymentsWindowHarness> desk_a;
    std::unique_ptr<PaymentsWindowHarness> desk_b;
    std::unique_ptr<PaymentsWindow> window_a;
    std::unique_ptr<PaymentsWindow> window_b;
};

// Both desks add 1500 to the same row before either has seen the other's change. The server must
// go from 1500 to 3000; if a desk sent its whole amount in place of a delta, the second would
// overwrite the first and leave 1500.
TEST_F(ExtraItems, TwoDesksAddingToOneRowAtOnceBothCountOnTheVenueServer)
{
    desk_a->start_venue_server();
    join_desk_b();
    window_a = open(*desk_a, vyx::test::two_riders());
    window_b = open(*desk_b, vyx::test::two_riders());
    ASSERT_TRUE(window_a->payment_sync().state().initialized);
    ASSERT_TRUE(window_b->payment_sync().state().initialized);

    // B's synchronisation is busy while both desks add, so B's queue waits for the one after it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Occupies the synchronisation's own task key until the promise is set. The last callback then
    // tells the sync controller that the run is over.
    ASSERT_TRUE(window_b->dispatcher().submit(
        PaymentSyncController::TASK_KEY, [released] { released.wait(); }, false, {}, {},
        [window = window_b.get()] { window->payment_sync().network_sync_finished(); }, false));

    ASSERT_TRUE(window_a->extra_items().apply_extra_request(hay({0})));
    ASSERT_TRUE(window_b->extra_items().apply_extra_request(hay({0})));
    EXPECT_EQ(extra_of(*window_a, ANNA, "Kis széna"), 1500.0);
    EXPECT_EQ(extra_of(*window_b, ANNA, "Kis széna"), 1500.0);

    // Only desk A is settled here. Settling B before the release would wait for a task that cannot
    // end.
    PaymentsWindowHarness::settle(*window_a);
    EXPECT_EQ(venue_rows().at(ANNA).at("payload").at("extras").at("Kis széna"), 1500.0);
    release.set_value();
    PaymentsWindowHarness::settle(*window_b);
    EXPECT_EQ(venue_rows().at(ANNA).at("payload").at("extras").at("Kis széna"), 3000.0);
    EXPECT_TRUE(window_a->book().pending_extra_operations.empty());
    EXPECT_TRUE(window_b->book().pending_extra_operations.empty());

    // One more round on both desks lets A learn of B's addition, and shows that synchronising
    // again does not count an operation twice.
    window_a->start_network_sync();
    PaymentsWindowHarness::settle(*window_a);
    window_b->start_network_sync();
    PaymentsWindowHarness::settle(*window_b);
    EXPECT_EQ(extra_of(*window_a, ANNA, "Kis széna"), 3000.0);
    EXPECT_EQ(extra_of(*window_b, ANNA, "Kis széna"), 3000.0);
    EXPECT_EQ(venue_rows().at(ANNA).at("payload").at("extras").at("Kis széna"), 3000.0);

    // The amounts now agree, yet a desk's tooltip names its own operator. Searching backwards from
    // position 0 is a starts-with test, which leaves out the time that follows.
    EXPECT_EQ(tooltip_of(*window_a, ANNA, "Kis széna").rfind("Felvitte: Anna\nIdőpont: ", 0), 0u)
        << tooltip_of(*window_a, ANNA, "Kis széna");
    EXPECT_EQ(tooltip_of(*window_b, ANNA, "Kis széna").rfind("Felvitte: Béla\nIdőpont: ", 0), 0u)
        << tooltip_of(*window_b, ANNA, "Kis széna");
}

TEST_F(ExtraItems, AStoppedVenueServerKeepsTheOperationQueuedUntilItIsBack)
{
    auto& venue = desk_a->start_venue_server();
    // Kept so that the server can come back at the address the window's settings already hold.
    const std::uint16_t port = venue.port();
    window_a = open(*desk_a, vyx::test::two_riders());
    desk_a->venue.reset();

    ASSERT_TRUE(window_a->extra_items().apply_extra_request(hay({0})));
    PaymentsWindowHarness::settle(*window_a);
    ASSERT_EQ(window_a->book().pending_extra_operations.size(), 1u);
    EXPECT_EQ(window_a->status_label->text().toStdString(), ExtraItemsController::LOCAL_SAVE_TEXT);
    // A retry that fails the same way queues nothing twice and journals nothing new.
    window_a->start_network_sync();
    PaymentsWindowHarness::settle(*window_a);
    EXPECT_EQ(window_a->book().pending_extra_operations.size(), 1u);
    // Two attempts have failed by now, but only the first may leave a journal entry.
    const auto failures = journal_actions(ExtraItemsController::SYNC_FAILED_ACTION);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].rfind("error: ", 0), 0u);
    // The queue survives in the state file.
    window_a->book().pending_extra_operations.clear();
    // The list in memory was just emptied, so the one operation found after loading must come from
    // the file.
    window_a->book().load_payment_state();
    EXPECT_EQ(window_a->book().pending_extra_operations.size(), 1u);

    // The same folder and port as before, so the window reaches it without any change of settings.
    desk_a->venue = std::make_unique<vyx::test::VenueServer>(desk_a->folder / "venue", "127.0.0.1", port);
    window_a->start_network_sync();
    PaymentsWindowHarness::settle(*window_a);
    EXPECT_TRUE(window_a->book().pending_extra_operations.empty());
    // 1500 and not 3000: the failed attempts did not make the operation count more than once.
    EXPECT_EQ(venue_rows().at(ANNA).at("payload").at("extras").at("Kis széna"), 1500.0);
    EXPECT_EQ(extra_of(*window_a, ANNA, "Kis széna"), 1500.0);
}

TEST_F(ExtraItems, AHeldVenueAnswerNeverStopsTheWindow)
{
    auto& venue = desk_a->start_venue_server();
    HoldingProxy proxy(venue.port());
    // Must be set before the window opens, so that its traffic goes through the relay from the
    // start.
    desk_a->settings.set_value(QStringLiteral("network/server_url"), QString::fromStdString(proxy.url()));
    window_a = open(*desk_a, vyx::test::two_riders());
    ASSERT_TRUE(window_a->payment_sync().state().initialized);

    // The timer fires only while the window's event loop runs. A 10 ms interval over a 2 second
    // hold allows up to about 200 ticks, so asking for 5 leaves room for a slow machine and still
    // fails if the thread is blocked.
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start();
    // Armed after the window has opened, so the delay falls on the traffic that follows and not on
    // the first synchronisation.
    proxy.hold_next(std::chrono::milliseconds(2000));
    ASSERT_TRUE(window_a->extra_items().apply_extra_request(hay({0})));
    // Nothing was asked of the venue server on the way: the operation waits for the synchronisation.
    EXPECT_EQ(window_a->book().pending_extra_operations.size(), 1u);
    PaymentsWindowHarness::settle(*window_a);
    EXPECT_GE(ticks, 5);
    EXPECT_TRUE(window_a->book().pending_extra_operations.empty());
    EXPECT_EQ(venue_rows().at(ANNA).at("payload").at("extras").at("Kis széna"), 1500.0);
}

// Two pieces at 1500 make 3000, on a row that already has 3000. Increasing gives 6000 with a delta
// of 3000; replacing gives 3000 with a delta of 0, and that operation is queued all the same. The
// status text shows the 3000 per recipient in both cases.
TEST_F(ExtraItems, TheDialogsValuesSetTheAmountAndTheQueuedOperation)
{
    struct Case
    {
        const char* name;
        bool increase;
        double row_amount;
        double delta;
    };
    const Case cases[] = {
        {"increase the existing amount", true, 6000.0, 3000.0},
        {"replace the existing amount", false, 3000.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window_a = open(*desk_a, vyx::test::two_riders());
        // The queue is kept in the state file, so the second case could otherwise start with the
        // first one's operation.
        window_a->book().pending_extra_operations.clear();
        window_a->payment_rows()[0].extras.set("Kis széna", 3000.0);
        ASSERT_TRUE(window_a->extra_items().apply_extra_request(hay({0}, 1500.0, 2, c.increase)));
        EXPECT_EQ(extra_of(*window_a, ANNA, "Kis széna"), c.row_amount);
        ASSERT_EQ(window_a->book().pending_extra_operations.size(), 1u);
        const auto& operation = window_a->book().pending_extra_operations[0];
        EXPECT_EQ(operation["delta"], c.delta);
        EXPECT_EQ(operation["quantity"], 2);
        EXPECT_EQ(operation["operator"], "Anna");
        // The base payload keeps the amount from before the request, in both cases 3000.
        EXPECT_EQ(operation["base_payload"]["extras"]["Kis széna"], 3000.0);
        EXPECT_EQ(window_a->status_label->text().toStdString(),
                  "Kis széna: 1 címzetthez hozzáadva · 3 000 Ft / címzett");
        window_a.reset();
    }
}

TEST_F(ExtraItems, ExcelOfTheDialogOpensTheLoadedChargesWorkbookFirst)
{
    desk_a->write_cache(vyx::test::two_riders());
    look::RecordingUrlOpener opener;
    // The window is built by hand here because open() takes the desk's dependencies as they are,
    // and this test replaces the opener and the dialog runner.
    PaymentsWindowDeps deps = desk_a->deps();
    deps.url_opener = &opener;
    int shown = 0;
    deps.dialog_runner = [&shown](QDialog& dialog) {
        // Acts in the operator's place: it presses the Excel button and then turns the dialog
        // down.
        if (auto* bulk = dynamic_cast<checkout::BulkExtraDialog*>(&dialog)) {
            ++shown;
            bulk->open_excel();
        }
        return static_cast<int>(QDialog::Rejected);
    };
    window_a = std::make_unique<PaymentsWindow>(deps, &desk_a->owner, nullptr,
                                                std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt,
                                                Json::array(), Json::array(), false, false);
    PaymentsWindowHarness::settle(*window_a);
    ASSERT_FALSE(window_a->book().loaded_file_name.empty());
    // Puts one priced item on the list; a later test covers the question that comes up when there
    // is none.
    window_a->book().settings.extra_prices.set("Kis széna", 1500.0);

    window_a->extra_items().open_extra_dialog({0}, false);
    ASSERT_EQ(shown, 1);
    ASSERT_FALSE(opener.opened().isEmpty());
    EXPECT_EQ(opener.opened().front(),
              QUrl::fromLocalFile(QString::fromStdString(window_a->book().loaded_file_name)));
}

// Two horses of one rider are selected with the rider as target. Both selections fall on the
// single key "101|", so one local row is added as the third and gets 1500 once, not 3000, while
// the horse rows stay without the extra.
TEST_F(ExtraItems, RiderTargetOfTwoHorsesFillsOneRiderRow)
{
    window_a =
        open(*desk_a, {{"101", "Kovács Anna", "H1", "Villám"}, {"101", "Kovács Anna", "H2", "Szellő"}});
    ASSERT_EQ(window_a->payment_rows().size(), 2u);
    ASSERT_TRUE(window_a->extra_items().apply_extra_request(hay({0, 1}, 1500.0, 1, false, "rider")));
    ASSERT_EQ(window_a->payment_rows().size(), 3u);
    const payments::PaymentRow& rider = window_a->payment_rows()[2];
    EXPECT_EQ(payments::row_key(rider), "101|");
    EXPECT_TRUE(rider.local_only);
    EXPECT_EQ(*rider.extras.find("Kis széna"), 1500.0);
    EXPECT_EQ(window_a->payment_rows()[0].extras.find("Kis széna"), nullptr);
    EXPECT_EQ(window_a->payment_rows()[1].extras.find("Kis széna"), nullptr);
    for (const auto& operation : window_a->book().pending_extra_operations)
        EXPECT_EQ(operation["row_key"], "101|");
    EXPECT_EQ(journal_actions("Extra tétel hozzáadva").size(), 1u) << "one journal entry per changed row";
}

// Answering no must leave both the amount and the queue alone. Answering yes removes the extra and
// queues a delta of -2000, so the server can subtract it like any other change.
TEST_F(ExtraItems, RemovingAnExtraAsksFirstAndQueuesTheNegativeChange)
{
    window_a = open(*desk_a, vyx::test::two_riders());
    window_a->book().pending_extra_operations.clear();
    // Set directly on the row, so no operation is queued for the amount itself.
    window_a->payment_rows()[0].extras.set("Áram", 2000.0);

    desk_a->prompter.answer_question(false);
    window_a->remove_checkout_extra(0, "Áram");
    EXPECT_EQ(extra_of(*window_a, ANNA, "Áram"), 2000.0);
    EXPECT_TRUE(window_a->book().pending_extra_operations.empty());

    desk_a->prompter.answer_question(true);
    window_a->remove_checkout_extra(0, "Áram");
    const auto questions = desk_a->prompter.calls_of(look::PromptKind::Question);
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[1].text.toStdString(), "Eltávolítod ezt a tételt?\n\nÁram · 2 000 Ft");
    EXPECT_EQ(extra_of(*window_a, ANNA, "Áram"), 0.0);
    ASSERT_EQ(window_a->book().pending_extra_operations.size(), 1u);
    EXPECT_EQ(window_a->book().pending_extra_operations[0]["delta"], -2000.0);
    EXPECT_EQ(journal_actions("Extra tétel eltávolítva").size(), 1u);
}

// Requests made before the event loop runs again are merged: five calls leave one refresh pending,
// and processing events carries it out once.
TEST_F(ExtraItems, AuditRefreshesWithinOneTurnRebuildOnce)
{
    window_a = open(*desk_a, vyx::test::two_riders());
    ExtraItemsController& extras = window_a->extra_items();
    const int before = extras.audit_refreshes();
    for (int i = 0; i < 5; ++i)
        extras.schedule_extra_audit_view_refresh();
    EXPECT_TRUE(extras.audit_refresh_pending());
    QCoreApplication::processEvents();
    EXPECT_EQ(extras.audit_refreshes(), before + 1);
    EXPECT_FALSE(extras.audit_refresh_pending());
}

TEST_F(ExtraItems, WithoutAPricedItemTheOperatorIsOfferedTheSettings)
{
    window_a = open(*desk_a, vyx::test::two_riders());
    // Answering no keeps the test at the question, without going on to the settings window.
    desk_a->prompter.answer_question(false);
    window_a->open_single_extra(std::vector<int>{0});
    const auto questions = desk_a->prompter.calls_of(look::PromptKind::Question);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title.toStdString(), "Nincs beállított extra tétel");
    EXPECT_EQ(questions[0].text.toStdString(),
              "Előbb hozz létre legalább egy extra tételt és állítsd be az árát.\n\n"
              "Megnyitod most a Beállítások ablakot?");
}

TEST_F(ExtraItems, ScreenshotOfTheAuditTooltip)
{
    // Runs only when a folder for pictures is given, since it makes a picture to look at.
    if (qEnvironmentVariableIsEmpty("VYX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "VYX_SCREENSHOT_DIR is not set";
    window_a = open(*desk_a, vyx::test::two_riders());
    window_a->book().settings.extra_prices.set("Kis széna", 1500.0);
    ASSERT_TRUE(window_a->extra_items().apply_extra_request(hay({0}, 1500.0, 2)));
    window_a->showNormal();
    PaymentsWindowHarness::settle(*window_a);
    window_a->resize(1480, 860);
    window_a->refresh_checkout_view();
    QCoreApplication::processEvents();

    checkout::PaymentCheckoutTree* tree = window_a->checkout_tree;
    // An item under a collapsed parent has no visible rectangle, and the tooltip is placed by that
    // rectangle.
    tree->expandAll();
    QTreeWidgetItem* node = nullptr;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->data(0, checkout::PaymentCheckoutTree::ROLE_EXTRA_LABEL).toString() ==
            QStringLiteral("Kis széna"))
            node = *it;
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->toolTip(0).toStdString().rfind("Felvitte: Anna\nIdőpont: ", 0), 0u);
    tree->scrollToItem(node);
    QCoreApplication::processEvents();
    const QRect cell = tree->visualItemRect(node);
    QToolTip::showText(tree->viewport()->mapToGlobal(cell.center()), node->toolTip(0), tree->viewport());
    QCoreApplication::processEvents();

    // The tooltip is a window of its own: it is painted over the window's picture where it stands.
    QPixmap picture = window_a->grab();
    // The tooltip's class is private to Qt, so it is recognised by its class name. Its screen
    // position is mapped into the window's coordinates before it is drawn onto the picture.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->inherits("QTipLabel") && top->isVisible()) {
            QPainter painter(&picture);
            painter.drawPixmap(window_a->mapFromGlobal(top->pos()), top->grab());
        }
    const QString file =
        qEnvironmentVariable("VYX_SCREENSHOT_DIR") + QStringLiteral("/checkout-extra-audit-tooltip.png");
    EXPECT_TRUE(picture.save(file));
    // The tooltip belongs to the application and not to this window, so it is hidden here before
    // the next test.
    QToolTip::hideText();
}

} // namespace
} // namespace vyx::gui::payments_window
