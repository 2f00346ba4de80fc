/*
 * Calls the payment functions directly in this process, with a SimplePay fake behind them. A
 * payment goes from invoice rows to a stored transaction, a provider status then marks it paid,
 * and a command row is queued for the venue server, whose answer finally settles the invoices. The
 * tests play the venue server themselves by editing the command row and then calling the next
 * function. The fixture's clock moves only when a test advances it, so expiry times and payment
 * times can be compared exactly.
 */
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../web_database_fixture.h"
#include "../simplepay_settings.h"
#include "common/crypto.h"
#include "common/json.h"
#include "fake_simplepay.h"
#include "web/payments/payment_amounts.h"
#include "web/payments/payment_configuration.h"
#include "web/payments/payment_service.h"
#include "web/payments/tower_accounting.h"
#include "web/payments/write_lock.h"
#include "web/platform/record_store.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"

namespace vyx::web::payments
{
namespace
{

using nlohmann::json;
using OJson = nlohmann::ordered_json;

constexpr const char* MERCHANT = "PUBLICTESTHUF";
constexpr const char* SECRET = "FxFa2x685sOpBsle2lUtHyldJayXR4y7";
// Event 812 is bound to this server in SetUp, and the reservations and commands below are
// addressed to it.
constexpr const char* SERVER = "venue-server-1";

// Only builds the record; it has no id until add() stores it. The total is independent of the
// items, which lets a test make the two disagree.
Record invoice_row(const std::string& event_id, const std::string& row_key, double total, const json& items)
{
    Record row("rider_invoices");
    row.set("event_id", event_id)
        .set("row_key", row_key)
        .set("license_no", "L-1")
        .set("rider_name", "Kovács Éva")
        .set("total_huf", Value{total})
        .set("items_json", common::dumps(items));
    return row;
}

// Without an id the desktop_item_id key is left out altogether. Such an item still counts towards
// the cost but cannot be reserved.
json item(const std::string& kind, double amount, const std::string& id = "")
{
    json out{{"kind", kind}, {"amount", amount}, {"label", kind}};
    if (!id.empty())
        out["desktop_item_id"] = id;
    return out;
}

class PaymentStoreTest : public test::WebDatabaseTest
{
protected:
    void SetUp() override
    {
        test::WebDatabaseTest::SetUp();
        // A skip inside the base SetUp only returns from that function, so it has to be checked
        // here before the database is used.
        if (IsSkipped())
            return;
        fake.start();
        settings.secret_encryption_key = "payments-test-encryption-key";
        settings.simplepay_sandbox_api = fake.api_url();
        settings.simplepay_live_api = fake.api_url();
        // The trailing slash must not be doubled when the return address is built; the start test
        // compares the joined result.
        settings.public_base_url = "https://web.test/";
        auto session = db->session();
        test::open_simplepay_payments(session, settings, MERCHANT, SECRET);
        insert(session, Record("kavro_server_nodes").set("id", SERVER));
        insert(session,
               Record("events").set("id", "812").set("name", "Tavaszi Kupa").set("server_id", SERVER));
        // This event has no server_id. It serves as the event that cannot take reservations and as
        // the owner of an invoice foreign to event 812.
        insert(session, Record("events").set("id", "900").set("name", "Másik verseny"));
        session.commit();
    }

    // Commits at once, because the helpers below and the tests read the row through sessions of
    // their own.
    Record add(Record row)
    {
        auto session = db->session();
        auto stored = insert(session, std::move(row));
        session.commit();
        return stored;
    }

    Record reload(const std::string& table, std::int64_t id)
    {
        auto session = db->session();
        return *find(session, table, Value{id});
    }

    // Runs a whole start against the fake, so it throws PaymentProviderError when the provider or
    // the checks refuse. The default ReservedStart means a payment without a venue reservation.
    StartedPayment start(const std::vector<Record>& rows, std::int64_t amount,
                         const ReservedStart& reserved = {})
    {
        auto session = db->session();
        return create_public_payment(settings, session, "812", rows, amount, "Kovács Éva", "Eva@Lovas.test",
                                     OJson{{"name", "Kovács Éva"}}, false, std::nullopt, "receipt",
                                     std::nullopt, reserved);
    }

    Settings settings;
    vyx::test::FakeSimplePay fake{MERCHANT, SECRET};
};

TEST_P(PaymentStoreTest, ConfigurationReadsItsSwitchesAndKeepsTheSecretEncrypted)
{
    auto session = db->session();
    // Padding and capitals are ignored: this value has to be read as "live".
    set_setting_text(session, "payment_environment", "  LIVE ");
    auto configuration = read_payment_configuration(settings, session);
    EXPECT_TRUE(configuration.available);
    EXPECT_EQ(configuration.environment, "live");
    EXPECT_TRUE(configuration.secret.empty()) << "no secret unless asked for";
    EXPECT_FALSE(configuration.to_json().contains("secret"));
    // The decrypted secret is handed out only when the third argument asks for it.
    EXPECT_EQ(read_payment_configuration(settings, session, true).secret, SECRET);
    // An unknown environment name falls back to sandbox, so a mistyped setting does not lead to
    // live payments.
    set_setting_text(session, "payment_environment", "teszt");
    EXPECT_EQ(read_payment_configuration(settings, session).environment, "sandbox");

    // A legal text of nothing but spaces counts as missing and closes online payments. It is
    // filled in again afterwards so that the next check fails for the key alone.
    set_setting_text(session, "legal_refunds", "  ");
    EXPECT_FALSE(read_payment_configuration(settings, session).available);
    set_setting_text(session, "legal_refunds", "kitöltve");

    // Only the encryption key differs. A stored secret that cannot be decrypted is reported as not
    // configured, with the reason in configuration_error, and client_for throws with that same
    // text.
    Settings other = settings;
    other.secret_encryption_key = "another-key";
    configuration = read_payment_configuration(other, session);
    EXPECT_FALSE(configuration.available);
    EXPECT_FALSE(configuration.secret_configured);
    EXPECT_EQ(configuration.configuration_error, "A tárolt titok nem fejthető vissza.");
    try {
        client_for(other, session);
        ADD_FAILURE();
    } catch (const PaymentProviderError& failure) {
        EXPECT_EQ(std::string(failure.what()), "A tárolt titok nem fejthető vissza.");
    }
    // An empty stored secret gives another message than an undecryptable one. The text names
    // sandbox because the environment was last set to an unknown value.
    set_setting_text(session, "payment_api_secret_encrypted", "");
    try {
        client_for(settings, session);
        ADD_FAILURE();
    } catch (const PaymentProviderError& failure) {
        EXPECT_EQ(std::string(failure.what()), "A SimplePay sandbox fiók beállítása még nem teljes.");
    }

    // The absent case must stay first: the loop only writes the setting and does not remove it, so
    // later rows could no longer test absence.
    for (const auto& [value, expected] :
         std::vector<std::pair<std::optional<std::string>, bool>>{{std::nullopt, true},
                                                                  {" OFF ", false},
                                                                  {"0", false},
                                                                  {"no", false},
                                                                  {"", true},
                                                                  {"bármi", true}}) {
        if (value)
            set_setting_text(session, "payment_compensation_web_enabled", *value);
        EXPECT_EQ(web_compensation_enabled(session), expected) << value.value_or("<absent>");
    }
}

TEST_P(PaymentStoreTest, AmountsNetPrizesOnlyWithCompensation)
{
    // In the first case the cost is 1500, and with compensation the prize brings it down to 1000.
    // In the rounding case 2.5 and 0.5 each round to the even neighbour, giving 2 + 0 = 2;
    // rounding their sum would give 3.
    struct Case
    {
        const char* name;
        double total;
        json items;
        std::int64_t cost;
        std::int64_t with_compensation;
    };
    const std::vector<Case> cases = {
        {"cost and prize", 1000, json::array({item("start", 1500), item("prize", -500)}), 1500, 1000},
        {"no items: the total", 2500, json::array(), 2500, 2500},
        {"only a prize", -3000, json::array({item("Prize", -3000)}), 0, 0},
        {"halves to even", 2.5, json::array({item("box", 2.5), item("extra", 0.5)}), 2, 2},
        {"unreadable amount", 700, json::array({json{{"kind", "box"}, {"amount", "sok"}}}), 0, 700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto row = invoice_row("812", "r", c.total, c.items);
        // An empty item list falls back to the row total, 2500 in the second case. A list whose
        // only amount is unreadable does not: it costs 0, although the row total is 700.
        EXPECT_EQ(invoice_cost_total(row), c.cost);
        // With compensation the row total decides, rounded and not below zero, so the total of
        // -3000 leaves nothing to pay. Without it prizes are ignored and the cost is due.
        EXPECT_EQ(online_payment_amount({row}, true), c.with_compensation);
        EXPECT_EQ(online_payment_amount({row}, false), c.cost);
    }
}

TEST_P(PaymentStoreTest, AStartWritesTheRowOnlyAfterSimplePayStartedIt)
{
    const auto row =
        add(invoice_row("812", "r1", 1000, json::array({item("start", 1500, "d1"), item("prize", -500)})));
    // The row costs 1500, or 1000 net of the prize, and 2000 is asked for. The request is limited
    // to the larger of the two, so 1500 is charged.
    auto started = start({row}, 2000);
    EXPECT_EQ(started.transaction.integer("amount_huf"), 1500) << "cut to the larger of the two amounts";
    EXPECT_EQ(started.transaction.text("status"), "INIT");
    EXPECT_EQ(started.transaction.text("customer_email"), "Eva@Lovas.test");
    EXPECT_TRUE(started.transaction.text("reference").starts_with("VYX-"));
    // Four characters of prefix and 24 that follow.
    EXPECT_EQ(started.transaction.text("reference").size(), 28u);
    EXPECT_EQ(OJson::parse(fake.requests().back().body)["url"], "https://web.test/payments/simplepay/back");

    auto session = db->session();
    // Counted after the first successful start. The provider error, the zero amount and the lapsed
    // reservation below must all leave this number unchanged.
    const auto before = count(session, "simplepay_transactions");
    fake.set_mode(vyx::test::FakeSimplePay::Mode::error_codes, {"5013"});
    EXPECT_THROW(start({row}, 1000), PaymentProviderError);
    fake.set_mode(vyx::test::FakeSimplePay::Mode::normal);
    try {
        start({row}, 0);
        ADD_FAILURE();
    } catch (const PaymentProviderError& failure) {
        EXPECT_EQ(std::string(failure.what()), "Nincs online fizetendő egyenleg.");
    }
    const auto hits = fake.hits("start");
    // The reservation ends exactly at the current time, which already counts as lapsed. The
    // unchanged hit count shows that the refusal comes before SimplePay is contacted.
    EXPECT_THROW(start({row}, 1000, {SERVER, "res-1", clock.now_utc()}), PaymentProviderError)
        << "a reservation that has lapsed starts no payment";
    EXPECT_EQ(fake.hits("start"), hits);
    EXPECT_EQ(count(session, "simplepay_transactions"), before);

    const auto reserved = start({row}, 1000, {SERVER, "res-1", clock.now_utc() + std::chrono::minutes(5)});
    EXPECT_EQ(reserved.transaction.text("tower_commit_status"), "reserved");
    EXPECT_EQ(reserved.transaction.text("reservation_id"), "res-1");
    // The clock stands at 10:00 UTC and the reservation ends five minutes later. SimplePay is
    // given that moment as its timeout, written with the +02:00 offset, so that paying does not
    // outlast the reservation.
    EXPECT_EQ(OJson::parse(fake.requests().back().body)["timeout"], "2026-05-01T12:05:00+02:00");
}

TEST_P(PaymentStoreTest, FinishedPaysOnceAndARefundUndoesOnlyWhatSimplePayPaid)
{
    const auto online = add(invoice_row("812", "r1", 1500, json::array({item("start", 1500, "d1")})));
    auto cash = invoice_row("812", "r2", 800, json::array({item("box", 800, "d2")}));
    // This row was settled in cash beforehand. It is part of the payment, 1500 + 800 = 2300, so
    // that the refund can be seen to pass it by.
    cash.set("paid", Value{true}).set("payment_method", "Készpénz");
    const auto cash_row = add(std::move(cash));
    auto prize = Record("prize_invoices");
    prize.set("invoice_number", "NY-1").set("supplier_tax_number", "1").set("status", "paid");
    const auto prize_row = add(std::move(prize));
    auto session = db->session();
    auto started = create_public_payment(settings, session, "812", {online, cash_row}, 2300, "A", "a@b.test",
                                         {}, false, prize_row.integer("id"));
    // apply_provider_status updates the record it is given, so a copy is worked on while
    // started.transaction keeps the state from the start.
    auto transaction = started.transaction;
    // The status is trimmed and its case ignored. The result is true only when this call is the
    // one that made the payment paid.
    EXPECT_TRUE(apply_provider_status(session, transaction, " finished ", OJson{{"status", "FINISHED"}}));
    const auto first_paid = transaction.optional_time("paid_at");
    ASSERT_TRUE(first_paid);
    EXPECT_EQ(transaction.text("tower_commit_status"), "pending");
    EXPECT_FALSE(reload("rider_invoices", online.integer("id")).boolean("paid")) << "rows wait for the venue";
    // Without moving the clock, a payment time written a second time would equal the first and go
    // unnoticed.
    clock.advance(std::chrono::seconds(30));
    EXPECT_FALSE(apply_provider_status(session, transaction, "FINISHED", OJson{{"again", true}}));
    EXPECT_EQ(transaction.optional_time("paid_at"), first_paid);
    // A replay changes nothing, not even the stored answer.
    EXPECT_EQ(transaction.text("provider_payload_json"), R"({"status":"FINISHED"})");

    // The venue server recorded it; then SimplePay refunds.
    Record paid("rider_invoices");
    // Here the test stands in for the venue server. The payment method matters: the refund reopens
    // only rows marked as paid through SimplePay.
    paid.set("id", online.integer("id")).set("paid", Value{true}).set("payment_method", SIMPLEPAY_METHOD);
    update(session, paid);
    session.commit();
    // The result is false because a refund does not make a payment newly paid. The test does not
    // commit afterwards, yet reload reads through another session, so the call has to store its
    // own changes.
    EXPECT_FALSE(apply_provider_status(session, transaction, "REFUND", OJson::object()));
    EXPECT_FALSE(transaction.optional_time("paid_at"));
    const auto refunded = reload("rider_invoices", online.integer("id"));
    EXPECT_FALSE(refunded.boolean("paid"));
    EXPECT_EQ(refunded.text("payment_note"),
              "SimplePay refund; tranzakció: " + started.transaction.text("provider_transaction_id"));
    EXPECT_TRUE(reload("rider_invoices", cash_row.integer("id")).boolean("paid"))
        << "paid in cash stays paid";
    // The prize invoice was entered as paid and was offset in this payment, so the refund puts it
    // back to ready.
    EXPECT_EQ(reload("prize_invoices", prize_row.integer("id")).text("status"), "ready");
    EXPECT_EQ(transaction.text("tower_commit_status"), "pending") << "the venue-server state stays";
}

TEST_P(PaymentStoreTest, TwoNotificationsAtOnceMakeThePaymentNewlyPaidOnce)
{
    if (db->is_memory())
        GTEST_SKIP() << "an in-memory database serves one request at a time";
    const auto row = add(invoice_row("812", "r1", 1500, json::array({item("start", 1500, "d1")})));
    const auto started = start({row}, 1500);
    std::atomic<int> newly{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            auto session = db->session();
            // Each thread begins with a copy that still says INIT. The record passed in therefore
            // cannot tell that the payment is already paid, and the single true result has to be
            // decided in the database.
            auto transaction = started.transaction;
            if (apply_provider_status(session, transaction, "FINISHED", OJson::object()))
                ++newly;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(newly.load(), 1);
}

TEST_P(PaymentStoreTest, ARefreshNamingAnotherTransactionChangesNothing)
{
    const auto row = add(invoice_row("812", "r1", 1500, json::array({item("start", 1500, "d1")})));
    auto started = start({row}, 1500);
    fake.set_status(started.transaction.text("reference"), "FINISHED");
    auto session = db->session();
    // Asks the fake for the status by itself and applies the answer; no notification is involved.
    auto refreshed = refresh_status(settings, session, started.transaction);
    EXPECT_EQ(refreshed.text("status"), "FINISHED");
    EXPECT_TRUE(refreshed.optional_time("paid_at"));
    session.commit();

    auto other = start({row}, 1500);
    // Only the id and the changed column are set, and the other columns of the row stay as they
    // are. The fake still knows this order under its original transaction id, so its answer no
    // longer matches the row.
    Record change("simplepay_transactions");
    change.set("id", other.transaction.integer("id")).set("provider_transaction_id", "999");
    update(session, change);
    session.commit();
    fake.set_status(other.transaction.text("reference"), "FINISHED");
    try {
        refresh_status(settings, session, reload("simplepay_transactions", other.transaction.integer("id")));
        ADD_FAILURE();
    } catch (const PaymentProviderError& failure) {
        EXPECT_EQ(std::string(failure.what()), "A SimplePay lekérdezés tranzakcióazonosítója eltér.");
    }
    // The provider did report FINISHED, but the mismatch is found before anything is applied, so
    // the row stays at INIT.
    EXPECT_EQ(reload("simplepay_transactions", other.transaction.integer("id")).text("status"), "INIT");
}

TEST_P(PaymentStoreTest, OnlyPositiveCostItemsWithAnIdAreReservedOnce)
{
    // From this row only start and entry survive. The prize is dropped by kind, the box costs 0,
    // the extra of 0.5 rounds to 0, and the facility item has no id. The entry id is stored
    // without its surrounding spaces.
    const auto a =
        invoice_row("812", "a", 0,
                    json::array({item("start", 1500, "row|start|1"), item("prize", 500, "row|prize|1"),
                                 item("box", 0, "row|box|1"), item("extra", 0.5, "row|extra|1"),
                                 item("facility", 900), item("entry", 700, " row|entry|1 ")}));
    const auto b = invoice_row("812", "b", 0,
                               json::array({item("start", 1500, "row|start|1"), item("box", 300, "b|box")}));
    // Ids come in order of first appearance over all the rows, and the start item that both rows
    // share is listed once.
    EXPECT_EQ(invoice_item_ids({a, b}), (std::vector<std::string>{"row|start|1", "row|entry|1", "b|box"}));
    // An item list that cannot be parsed yields no ids and does not throw.
    auto broken = a;
    broken.set("items_json", "nem json");
    EXPECT_TRUE(invoice_item_ids({broken}).empty());
}

TEST_P(PaymentStoreTest, AReservationIsOnePerPayerAndItemsAndALapsedOneIsRenewed)
{
    // The ids are given out of alphabetical order so that the sorted identity below can be told
    // apart from the payload, which keeps the order of the row.
    const auto rows = std::vector<Record>{
        invoice_row("812", "a", 0, json::array({item("start", 1500, "z-item"), item("box", 300, "a-item")}))};
    auto session = db->session();
    const auto event = *find(session, "events", Value{std::string("812")});
    auto first = ensure_item_reservation(session, event, rows, "eva@lovas.test|L1");
    EXPECT_EQ(first.status, "pending");
    // Server, event, payer and sorted item ids make up the identity. Both ids are hashes of it
    // under different prefixes, so the same request leads to the same command again, while another
    // payer gets a separate one.
    const std::string identity = std::string(SERVER) + "|812|eva@lovas.test|L1|a-item|z-item";
    EXPECT_EQ(first.reservation_id, common::sha256_hex("reservation|" + identity));
    EXPECT_EQ(first.command_id, common::sha256_hex("reserve-command|" + identity));
    const auto command = *command_by_command_id(session, first.command_id);
    EXPECT_EQ(command.text("kind"), "payments.items.reserve");
    EXPECT_EQ(command.text("source_id"), SERVER);
    // The requested expiry lies 20 minutes after the clock's 10:00 UTC. The text is compared as a
    // whole, so the key order counts too.
    EXPECT_EQ(
        command.text("payload_json"),
        R"({"reservation_id":")" + first.reservation_id +
            R"(","item_ids":["z-item","a-item"],"expires_at":"2026-05-01T10:20:00.000+00:00","metadata":{"actor":"eva@lovas.test|L1"}})");
    EXPECT_EQ(ensure_item_reservation(session, event, rows, "eva@lovas.test|L1").command_id,
              first.command_id);
    EXPECT_NE(ensure_item_reservation(session, event, rows, "other@lovas.test|L2").command_id,
              first.command_id);

    // The venue server reserved until 10:20; within that time the same command answers.
    Record applied("local_first_commands");
    applied.set("id", command.integer("id"))
        .set("status", "applied")
        .set("result_json", R"({"reserved":true,"expires_at":"2026-05-01T10:20:00+00:00"})");
    update(session, applied);
    session.commit();
    // It is now 10:19, one minute before the reservation ends.
    clock.advance(std::chrono::minutes(19));
    auto again = ensure_item_reservation(session, event, rows, "eva@lovas.test|L1");
    EXPECT_EQ(again.status, "applied");
    EXPECT_EQ(again.command_id, first.command_id);
    ASSERT_TRUE(again.expires_at);
    EXPECT_EQ(common::utc_iso(*again.expires_at), "2026-05-01T10:20:00.000+00:00");

    // At 10:21 the reservation has lapsed. The new identity has the old command id appended, since
    // the same hash would only find the old command again; a further request then has to return
    // the renewed command and not start a third.
    clock.advance(std::chrono::minutes(2));
    auto renewed = ensure_item_reservation(session, event, rows, "eva@lovas.test|L1");
    EXPECT_EQ(renewed.status, "pending");
    EXPECT_EQ(renewed.reservation_id, common::sha256_hex("reservation|" + identity + "|" + first.command_id));
    EXPECT_EQ(ensure_item_reservation(session, event, rows, "eva@lovas.test|L1").command_id,
              renewed.command_id);

    // A reservation that a payment reset rejected keeps answering rejected.
    const auto other = ensure_item_reservation(session, event, rows, "third@lovas.test|L3");
    Record rejected("local_first_commands");
    rejected.set("id", command_by_command_id(session, other.command_id)->integer("id"))
        .set("status", "rejected");
    update(session, rejected);
    session.commit();
    // An hour later an applied reservation would have been renewed, but a rejected one is not
    // given a new command.
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(ensure_item_reservation(session, event, rows, "third@lovas.test|L3").status, "rejected");

    // Both refusals come back in the error field and are not thrown: the event has no venue
    // server, or none of the items has an id.
    const auto unbound = *find(session, "events", Value{std::string("900")});
    EXPECT_EQ(ensure_item_reservation(session, unbound, rows, "x").error,
              "A versenyhez nincs toronyszerver rendelve.");
    EXPECT_EQ(
        ensure_item_reservation(session, event, {invoice_row("812", "c", 100, json::array())}, "x").error,
        "A fizetési tételek toronyazonosítója hiányzik.");
}

TEST_P(PaymentStoreTest, AnotherRequestsInsertOfTheSameCommandIsReadInsteadOfFailing)
{
    // Builds the same row twice with one fixed command_id, as long as a SHA-256 in hex, so the
    // second insert collides with the first.
    const auto make = [&] {
        Record row("local_first_commands");
        row.set("command_id", std::string(64, 'c'))
            .set("source_id", SERVER)
            .set("event_id", "812")
            .set("kind", RESERVE_KIND)
            .set("payload_json", "{}")
            .set("status", "pending")
            .set("result_json", "{}")
            .set("created_at", Value{clock.now_utc()});
        return row;
    };
    const auto first = add(make());
    auto session = db->session();
    // The existing row is returned in place of an error. PostgreSQL aborts a transaction after a
    // failed statement, so the count in this same session also shows that the session is still
    // usable.
    const auto second = insert_command_or_existing(session, make());
    EXPECT_EQ(second.integer("id"), first.integer("id"));
    EXPECT_EQ(count(session, "local_first_commands"), 1);
}

TEST_P(PaymentStoreTest, TheOnlineCommitIsQueuedOnceAndItsAcknowledgementPaysOnlyOnApplied)
{
    const auto own = add(invoice_row("812", "a", 1500, json::array({item("start", 1500, "a|start")})));
    // Belongs to event 900 but is paid together with a row of event 812. It is part of the amount,
    // 1500 + 500 = 2000, yet must appear neither in the command nor among the settled rows.
    const auto foreign = add(invoice_row("900", "x", 500, json::array({item("start", 500, "x|start")})));
    auto prize = Record("prize_invoices");
    // 200 of this prize is still to be transferred, which decides its status at the end of the
    // test.
    prize.set("invoice_number", "NY-2")
        .set("supplier_tax_number", "1")
        .set("status", "ready")
        .set("transfer_huf", 200);
    const auto prize_row = add(std::move(prize));
    auto session = db->session();
    auto started =
        create_public_payment(settings, session, "812", {own, foreign}, 2000, "A", "a@b.test", {}, false,
                              prize_row.integer("id"), "invoice", OJson{{"billing_name", "Éva Kft."}},
                              {SERVER, "res-9", clock.now_utc() + std::chrono::minutes(10)});
    auto transaction = started.transaction;
    apply_provider_status(session, transaction, "FINISHED", OJson::object());
    // Needs both the reservation given at the start and the payment time that FINISHED has just
    // set, as both go into the payload.
    const auto command = queue_online_commit(session, transaction);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->text("command_id"),
              common::sha256_hex("online-commit|" + transaction.text("reference")));
    EXPECT_EQ(command->text("kind"), "payments.online.commit");
    const auto payload = OJson::parse(command->text("payload_json"));
    EXPECT_EQ(payload["item_ids"], OJson::array({"a|start"}))
        << "rows of another event are not the payment's";
    EXPECT_EQ(payload["reservation_id"], "res-9");
    EXPECT_EQ(payload["settlement"]["billing_name"], "Éva Kft.");
    EXPECT_EQ(payload["settlement"]["payment_method"], "SimplePay online");
    EXPECT_EQ(payload["settlement"]["saved_at"], payload["paid_at"]);
    // The command id is derived from the payment reference alone, so queueing again finds the
    // first row and adds none.
    EXPECT_EQ(queue_online_commit(session, transaction)->integer("id"), command->integer("id"));
    EXPECT_EQ(count(session, "local_first_commands"), 1);
    EXPECT_EQ(transaction.text("tower_commit_status"), "pending");

    // The venue server first refuses. Its status is copied to the transaction, and the invoice
    // stays unpaid even though the customer has paid.
    Record conflict("local_first_commands");
    conflict.set("id", command->integer("id"))
        .set("status", "conflict")
        .set("result_json", R"({"committed":false})");
    update(session, conflict);
    // The command is read again because finalize_online_commit works from the record it is given,
    // and the earlier copy still says pending.
    auto closed = *find(session, "local_first_commands", command->value("id"));
    auto after = finalize_online_commit(session, closed);
    session.commit();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->text("tower_commit_status"), "conflict");
    EXPECT_FALSE(reload("rider_invoices", own.integer("id")).boolean("paid"));

    // The same command is later applied after all. The earlier conflict is not final, and this
    // acknowledgement settles the invoice.
    Record applied("local_first_commands");
    applied.set("id", command->integer("id"))
        .set("status", "applied")
        .set("result_json", R"({"committed":true})");
    update(session, applied);
    closed = *find(session, "local_first_commands", command->value("id"));
    after = finalize_online_commit(session, closed);
    session.commit();
    EXPECT_EQ(after->text("tower_commit_status"), "applied");
    const auto paid = reload("rider_invoices", own.integer("id"));
    EXPECT_TRUE(paid.boolean("paid"));
    EXPECT_EQ(paid.text("payment_method"), "SimplePay online");
    EXPECT_EQ(paid.text("payment_note"), "SimplePay " + transaction.text("provider_transaction_id") +
                                             "; rendelés: " + transaction.text("reference") +
                                             "; torony visszaigazolva");
    // The invoice keeps the time of the payment as ISO text, so it is compared as a string.
    EXPECT_EQ(paid.text("paid_at"), common::utc_iso(*transaction.optional_time("paid_at")));
    EXPECT_FALSE(reload("rider_invoices", foreign.integer("id")).boolean("paid"));
    EXPECT_EQ(reload("prize_invoices", prize_row.integer("id")).text("status"), "ready")
        << "money still to transfer keeps the prize invoice open";

    // Started without a reservation, this payment cannot be committed at the venue. No command is
    // returned, and the reason is noted on the transaction instead of being thrown.
    auto bare = start({own}, 1500);
    EXPECT_FALSE(queue_online_commit(session, bare.transaction));
    EXPECT_EQ(bare.transaction.text("tower_commit_status"), "error");
    EXPECT_EQ(bare.transaction.text("tower_commit_error"), "A fizetéshez nincs toronyfoglalás.");
}

INSTANTIATE_TEST_SUITE_P(Backends, PaymentStoreTest, testing::ValuesIn(test::backends()), test::backend_name);

} // namespace
} // namespace vyx::web::payments
