/*
 * Settles one rider's items from a payments window against a running venue server and checks where
 * the payment ends up: the desk's settlements file, the server's records, the cash ledger and the
 * row's paid flag. Each test opens a desk with the same two items ticked, then saves, which asks a
 * question, commits to the server and writes the record locally. The first test is the plain
 * success. The others stop the payment at an unreadable file, at the server's refusal, and after
 * the server has already accepted it, when the claim has to be withdrawn again.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "billing/cash_ledger.h"
#include "gui/checkout/payment_checkout_tree.h"
#include "gui/payments_window/payments_window.h"
#include "payments/checkout_settlements.h"
#include "payments_window_harness.h"

namespace vyx::gui::payments_window
{
namespace
{

using vyx::test::PaymentsWindowHarness;

// Item ids join rider number, horse number, kind and name with bars. They have to match the rider
// cached in SetUp and the names set in open_desk, since the tree ticks items by these ids.
const QString HAY = QStringLiteral("101|H1|extra|Széna");
const QString PRIZE = QStringLiteral("101|H1|prize|1. hely");

// One rider who owes 10,000 for hay and won 4,000, settled at desks that share the real venue server.
class QuickSettlementAtTheVenue : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        harness->write_cache(
            {{"101", "Kovács Anna", "H1", "Villám"}, {"102", "Szabó Péter", "H2", "Szellő"}});
        harness->start_venue_server();
    }
    // The window is dropped before the harness, which holds the settings and the venue server it
    // works with.
    void TearDown() override
    {
        window.reset();
        harness.reset();
        TempDataDirTest::TearDown();
    }

    // A desk with its own client id, the hay and the prize ticked, paid in cash.
    void open_desk(const char* client_id)
    {
        // The previous desk closes before the client id changes, and the new window opens only
        // after it, so that each window works under one id.
        window.reset();
        harness->settings.set_value(QStringLiteral("network/client_id"), QString::fromUtf8(client_id));
        window = harness->open(std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
        PaymentsWindowHarness::settle(*window);
        auto& rows = window->payment_rows();
        // A failed ASSERT here leaves only this helper, not the test that called it.
        ASSERT_EQ(rows.size(), 2u);
        rows[0].extras.set("Széna", 10000);
        rows[0].prizes.set("1. hely", 4000);
        // The table is filled after the row values change, so that the new items exist when they
        // are ticked. The summary is refreshed last, from the finished selection.
        window->populate_table();
        window->checkout_method_buttons[QStringLiteral("Készpénz")]->setChecked(true);
        window->checkout_tree->set_items_checked({HAY, PRIZE}, true);
        window->update_checkout_summary();
    }

    void settle_quickly()
    {
        // The answer is laid ready first, because saving asks its question while it runs. The
        // commit and the local write finish while the window settles.
        harness->prompter.answer_question(true);
        window->save_quick_settlement();
        PaymentsWindowHarness::settle(*window);
    }

    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
};

// The rider owes 10,000 and is owed 4,000. The smaller claim is set off in full, so 10,000 - 4,000
// = 6,000 is left to pay and the organizer pays 0.
TEST_F(QuickSettlementAtTheVenue, ACashCompensationIsCommittedStoredAndBookedOnce)
{
    open_desk("desk-1");
    settle_quickly();
    // The streamed text is evaluated only when the assertion fails, so back() is not reached on an
    // empty list.
    ASSERT_TRUE(harness->prompter.calls_of(vyx::gui::look::PromptKind::Critical).empty())
        << harness->prompter.calls_of(vyx::gui::look::PromptKind::Critical).back().text.toStdString();

    const auto settlements = window->read_settlements();
    ASSERT_EQ(settlements.size(), 1u);
    const nlohmann::json& record = settlements[0];
    EXPECT_EQ(record["tower_status"], "committed");
    EXPECT_DOUBLE_EQ(record["organizer_claim"].get<double>(), 10000);
    EXPECT_DOUBLE_EQ(record["competitor_claim"].get<double>(), 4000);
    EXPECT_DOUBLE_EQ(record["setoff_amount"].get<double>(), 4000);
    EXPECT_DOUBLE_EQ(record["competitor_pays"].get<double>(), 6000);
    EXPECT_DOUBLE_EQ(record["organizer_pays"].get<double>(), 0);
    EXPECT_EQ(record["cash_compensation"], true);
    EXPECT_TRUE(window->status_label->text().startsWith(QStringLiteral("Készpénzes kompenzáció rögzítve")))
        << window->status_label->text().toStdString();

    vyx::billing::CashLedger ledger(window->cash_drawer_state_file());
    auto entries = ledger.load().entries;
    ASSERT_EQ(entries.size(), 1u);
    // Only the net 6,000 enters the ledger, as a single entry tied to the settlement by its id
    // plus ":income".
    EXPECT_EQ(entries[0]["source_id"], record["id"].get<std::string>() + ":income");
    EXPECT_DOUBLE_EQ(entries[0]["amount"].get<double>(), 6000);

    // Applies the stored settlements a second time. The ledger is loaded again from its file, so
    // an entry booked twice would show in the count.
    window->apply_settlements_to_payment_rows(window->read_settlements(), false);
    EXPECT_EQ(ledger.load().entries.size(), 1u) << "a replay books nothing twice";
}

TEST_F(QuickSettlementAtTheVenue, ASecondDeskSettlingTheSameItemIsRefusedByTheServer)
{
    open_desk("desk-1");
    settle_quickly();
    ASSERT_EQ(window->read_settlements().size(), 1u);

    // The other desk's own event folder does not know the first desk's settlement yet.
    const auto file = window->settlements_state_file();
    // The path was taken from this window, so it is read before the window closes. The file is
    // replaced only afterwards.
    window.reset();
    // The record names another rider's item, so nothing in the local file stands against the
    // selection and the refusal has to come from the server.
    const std::string other_desk_file =
        R"({"settlements": [{"id": "old", "paid": true, "item_ids": ["102|H2|box|box"]}]})";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // desk opens. Binary mode keeps the bytes as given for the comparison below.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << other_desk_file;
    // The other desk opens while it cannot reach the venue server, so its synchronisation brings it
    // nothing; it reaches the server again for the payment.
    harness->settings.set_value(QStringLiteral("network/server_url"),
                                QString::fromUtf8(PaymentsWindowHarness::CLOSED_URL));
    open_desk("desk-2");
    // Changed while the window is open: the payment has to use the new address without reopening
    // the desk.
    harness->settings.set_value(QStringLiteral("network/server_url"),
                                QString::fromStdString(harness->venue->url()));
    settle_quickly();

    const auto warnings = harness->prompter.calls_of(vyx::gui::look::PromptKind::Warning);
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back().title, QStringLiteral("Már elszámolt tétel"));
    // A refusal leaves no trace at this desk: the file keeps its bytes and the row stays unpaid.
    EXPECT_EQ(vyx::test::read_text_file(file), other_desk_file) << "byte-identical";
    EXPECT_FALSE(window->payment_rows()[0].paid);
}

TEST_F(QuickSettlementAtTheVenue, AnUnreadableSettlementsFileIsNeverRewritten)
{
    open_desk("desk-1");
    const auto file = window->settlements_state_file();
    std::filesystem::create_directories(file.parent_path());
    // The JSON breaks off in the middle of a value, so it cannot be parsed.
    const std::string garbage = "{\"settlements\": [{\"id\": \"s1\", \"paid\": tr";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << garbage;
    settle_quickly();

    const auto critical = harness->prompter.calls_of(vyx::gui::look::PromptKind::Critical);
    ASSERT_EQ(critical.size(), 1u);
    EXPECT_EQ(critical[0].title, QStringLiteral("Fizetés mentése"));
    EXPECT_EQ(critical[0].text,
              QStringLiteral("A fizetés nem menthető: az elszámolások fájlja nem olvasható."));
    EXPECT_EQ(vyx::test::read_text_file(file), garbage) << "byte-identical";
    EXPECT_FALSE(window->payment_rows()[0].paid);

    // Nothing was committed for the refused record: once the file is mended the items settle.
    std::filesystem::remove(file);
    // The same window settles again without ticking anything anew, so the selection has to survive
    // the refusal.
    settle_quickly();
    // The prompter keeps its calls for the whole test, so the count stays at the one from the
    // first attempt.
    EXPECT_EQ(harness->prompter.calls_of(vyx::gui::look::PromptKind::Critical).size(), 1u);
    EXPECT_TRUE(harness->prompter.calls_of(vyx::gui::look::PromptKind::Warning).empty())
        << "the venue server already held the refused record";
    ASSERT_EQ(window->read_settlements().size(), 1u);
    EXPECT_EQ(window->read_settlements()[0]["tower_status"], "committed");
}

// Covers the gap between the server's commit and the local write. If the file can no longer take
// the record, the server's claim is withdrawn, the message says so, and the items can be paid
// again.
TEST_F(QuickSettlementAtTheVenue, ARecordThatCannotBeWrittenAfterItsCommitIsWithdrawnThere)
{
    const QString withdrawn = QStringLiteral("\n\nA tornyon rögzített fizetést visszavontuk: a tételek "
                                             "fizetetlenek maradtak, a kijelölés újra rögzíthető.");
    struct Case
    {
        const char* name;
        std::string file; // what the settlements file holds once the commit is under way
        vyx::gui::look::PromptKind kind;
        QString title;
        QString text;
    };
    // The first file cannot be parsed and leads to a critical box. The second can be read but
    // holds an unpaid draft with the hay, which already counts as taken and leads to a warning.
    const std::vector<Case> cases = {
        {"the file became unreadable", "{\"settlements\": [{\"id\": \"s1\", \"paid\": tr",
         vyx::gui::look::PromptKind::Critical, QStringLiteral("Fizetés mentése"),
         QStringLiteral("A fizetés nem menthető: az elszámolások fájlja nem olvasható.") + withdrawn},
        {"a draft of this desk took the hay",
         R"({"settlements": [{"id": "draft", "paid": false, "item_ids": ["101|H1|extra|Széna"]}]})",
         vyx::gui::look::PromptKind::Warning, QStringLiteral("Már elszámolt tétel"),
         QStringLiteral("A kijelölés már elszámolt tételt tartalmaz. Frissítsd a kijelölést, majd próbáld "
                        "újra.") +
             withdrawn},
    };
    using vyx::gui::look::PromptKind;
    // Prompts add up over both cases, so the checks compare with a count taken just before.
    const auto count = [this](PromptKind kind) { return harness->prompter.calls_of(kind).size(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_desk("desk-1");
        const auto file = window->settlements_state_file();
        const std::size_t before = count(c.kind);
        harness->prompter.answer_question(true);
        // The window is not settled right after saving. Settling first would write the record into
        // an intact file and miss the situation under test.
        window->save_quick_settlement();
        // The commit is on its way to the venue server; the file changes before it is written.
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.file;
        PaymentsWindowHarness::settle(*window);

        const auto shown = harness->prompter.calls_of(c.kind);
        ASSERT_EQ(shown.size(), before + 1);
        EXPECT_EQ(shown.back().title, c.title);
        EXPECT_EQ(shown.back().text, c.text);
        // The bytes are compared only for the unreadable file. For the draft the test checks just
        // that no active payment is left.
        if (c.kind == PromptKind::Critical) {
            EXPECT_EQ(vyx::test::read_text_file(file), c.file) << "byte-identical";
        }
        for (const auto& settlement : window->read_settlements())
            EXPECT_FALSE(payments::settlement_is_active(settlement, true)) << settlement.dump();
        EXPECT_FALSE(window->payment_rows()[0].paid);
        nlohmann::json held;
        // Looks for a record on the server that still claims its items. The draft is passed over
        // because the test itself put it into the file, and a released record claims nothing.
        for (const auto& settlement : harness->venue_settlements())
            if (settlement.value("id", "") != "draft" && !settlement.value("assignment_released", false))
                held = settlement;
        EXPECT_TRUE(held.is_null()) << "the venue server keeps no claim: " << held.dump();

        // Once the file is mended the same items settle: the venue server freed them.
        std::filesystem::remove(file);
        open_desk("desk-1");
        // Counted after the desk has reopened, so that prompts from opening it are not taken for
        // prompts of the payment.
        const std::size_t warnings = count(PromptKind::Warning);
        const std::size_t criticals = count(PromptKind::Critical);
        settle_quickly();
        EXPECT_EQ(count(PromptKind::Warning), warnings);
        EXPECT_EQ(count(PromptKind::Critical), criticals);
        std::vector<nlohmann::json> paid;
        // Only active records count, so a withdrawn one would not be mistaken for the new payment.
        for (const auto& settlement : window->read_settlements())
            if (payments::settlement_is_active(settlement, true))
                paid.push_back(settlement);
        ASSERT_EQ(paid.size(), 1u);
        EXPECT_EQ(paid[0]["tower_status"], "committed");

        // The next case starts afresh: no paid record here or on the venue server.
        window.reset();
        // The server goes after the window and before its folder is deleted, so neither is using
        // the files when they disappear. The server started below then begins with an empty
        // folder.
        harness->venue.reset();
        std::filesystem::remove_all(harness->folder / "venue");
        std::filesystem::remove_all(file.parent_path());
        harness->start_venue_server();
    }
}

} // namespace
} // namespace vyx::gui::payments_window
