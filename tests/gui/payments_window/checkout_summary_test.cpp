/*
 * Checks the checkout panel of a payments window: the sums and pay direction for the ticked items,
 * the customer display, and the ways a settlement is recorded, refused or tied to an invoice.
 * open() builds a fresh window and can run several times in one test over the same data directory,
 * so files left by one window are read by the next. tick() adds to the selection and updates the
 * summary at once. Recording a payment goes through a server, which is a closed port in the
 * failure tests and the harness's venue server where a payment must succeed. Invoice lookups are
 * answered by a function that the test puts into the window.
 */
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QCompleter>
#include <QAbstractItemModel>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "billing/billing_companies.h"
#include "billing/cash_ledger.h"
#include "common/decimal.h"
#include "gui/payments_window/accounting_workspace.h"
#include "gui/settlement/settlement_manager_dialog.h"
#include "gui/checkout/payment_checkout_tree.h"
#include "gui/checkout/payment_customer_display.h"
#include "gui/look/screenshot.h"
#include "gui/payments_window/payments_window.h"
#include "payments_window_harness.h"

namespace vyx::gui::payments_window
{
namespace
{

using vyx::test::PaymentsWindowHarness;
using Ids = std::set<std::string>;

// Kept as QString because the tree takes and returns ids in that form; comparisons with checked()
// convert them to std::string.
const QString BOX = QStringLiteral("101|H1|box|box");
const QString HAY = QStringLiteral("101|H1|extra|Széna");
const QString PRIZE = QStringLiteral("101|H1|prize|1. hely");
const QString BOX_2 = QStringLiteral("102|H2|box|box");

// Three riders with a horse and a box of 10,000 net (12,700 gross) each; the first also owes 2,500 for hay
// and won a prize.
class CheckoutSummary : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        // Written once per test, while open() may run many times; each new window loads its three
        // rows from this cache.
        harness->write_cache({{"101", "Kovács Anna", "H1", "Villám"},
                              {"102", "Szabó Péter", "H2", "Szellő"},
                              {"103", "Tóth Gergely", "H3", "Csillag"}});
    }
    void TearDown() override
    {
        window.reset();
        harness.reset();
        TempDataDirTest::TearDown();
    }

    // The prize sets the direction when all three items of the first rider are ticked. Costs are
    // 12,700 + 2,500 = 15,200, so the default 20,000 leaves 4,800 to pay out, and 15,200 balances
    // to zero.
    void open(double prize = 20000)
    {
        // The earlier window is destroyed before its successor is built over the same files.
        window.reset();
        window = harness->open(std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
        PaymentsWindowHarness::settle(*window);
        auto& rows = window->payment_rows();
        ASSERT_EQ(rows.size(), 3u);
        // Hay and prize live only in memory and have to be set again for each window, unlike
        // settlements, which stay on disk between calls.
        rows[0].extras.set("Széna", 2500);
        rows[0].prizes.set("1. hely", prize);
        window->populate_table();
        // Called directly, so that the labels are current as soon as open() returns.
        window->update_checkout_summary();
    }

    // Adds to the ticks already there and does not replace them: ticking one box and later the
    // other leaves both selected.
    void tick(const QStringList& ids)
    {
        window->checkout_tree->set_items_checked(ids, true);
        window->update_checkout_summary();
    }

    Ids checked() const
    {
        Ids ids;
        for (const QString& id : window->checkout_tree->checked_item_ids())
            ids.insert(id.toStdString());
        return ids;
    }

    // The summary list has two levels, with groups on top and items below. The item id is stored
    // in the first column of the lower level, so a group row is never returned. Null when the item
    // is not listed.
    QTreeWidgetItem* summary_row(const QString& id) const
    {
        QTreeWidget* list = window->checkout_items;
        for (int g = 0; g < list->topLevelItemCount(); ++g)
            for (int r = 0; r < list->topLevelItem(g)->childCount(); ++r)
                if (list->topLevelItem(g)->child(r)->data(0, Qt::UserRole).toString() == id)
                    return list->topLevelItem(g)->child(r);
        return nullptr;
    }

    // The buttons are keyed by their Hungarian label, so the text must match exactly, accents
    // included.
    QPushButton* method(const char* text) const
    {
        return window->checkout_method_buttons[QString::fromUtf8(text)];
    }

    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
};

TEST_F(CheckoutSummary, NothingTickedShowsTheEmptyPanel)
{
    open();
    EXPECT_EQ(window->checkout_panel_title->text(), QStringLiteral("Fizetendő tételek"));
    EXPECT_EQ(window->checkout_total_caption->text(), QStringLiteral("Fizetendő összesen"));
    EXPECT_EQ(window->checkout_direction_notice->text(),
              QStringLiteral("Jelölj ki egy vagy több elszámolandó tételt."));
    EXPECT_EQ(window->checkout_total_label->text(), QStringLiteral("0 Ft"));
    EXPECT_EQ(window->checkout_net_total_label->text(), QStringLiteral("Nettó: 0 Ft"));
    EXPECT_EQ(window->checkout_count_badge->text(), QStringLiteral("0 tétel"));
    EXPECT_EQ(window->selection_label->text(), QStringLiteral("0 lovas · 0 tétel kijelölve"));
    // Only the beginning is compared, which covers the first category and its separator.
    EXPECT_TRUE(
        window->selection_category_label->text().startsWith(QStringLiteral("Boxdíj: 0 db · 0 Ft  |  ")));
    EXPECT_FALSE(window->record_payment_button->isEnabled());
    EXPECT_FALSE(window->checkout_company_summary->isVisible());
    // Refreshed by hand, so that the check does not depend on when the window would update the
    // display itself.
    window->refresh_customer_display();
    ASSERT_TRUE(window->customer_display);
    EXPECT_TRUE(window->customer_display->is_passive());
}

TEST_F(CheckoutSummary, TheDirectionFollowsThePayable)
{
    // The three directions: one box is 12,700 to pay in; all costs against a 20,000 prize are
    // 4,800 to pay out; the same costs against 15,200 come to zero. A balanced selection still
    // needs recording, so its button stays enabled.
    const struct
    {
        double prize;
        QStringList ticked;
        const char* title;
        const char* total;
        const char* button;
        bool payout;
    } cases[] = {
        {20000, {BOX}, "Fizetendő tételek", "12 700 Ft", "Fizetés rögzítése", false},
        {20000,
         {BOX, HAY, PRIZE},
         "Visszajáró összeg elszámolása",
         "4 800 Ft",
         "Kifizetés és nyeremény elszámolása",
         true},
        {15200, {BOX, HAY, PRIZE}, "Beszámított tételek", "0 Ft", "Elszámolás folytatása", false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.title);
        open(entry.prize);
        // Chosen before the ticks, so that the pay-out case can show the choice being moved. Card
        // is not available for paying out, while in the other two cases it stays selected.
        method("Kártya")->setChecked(true);
        tick(entry.ticked);
        EXPECT_EQ(window->checkout_panel_title->text(), QString::fromUtf8(entry.title));
        EXPECT_EQ(window->checkout_total_label->text(), QString::fromUtf8(entry.total));
        EXPECT_EQ(window->record_payment_button->text(), QString::fromUtf8(entry.button));
        // The amount is shown without a sign in both directions, so the title and this property
        // are what tell a pay-out from a pay-in.
        EXPECT_EQ(window->checkout_total_label->property("payout").toBool(), entry.payout);
        EXPECT_EQ(window->checkout_direction_notice->property("payout").toBool(), entry.payout);
        EXPECT_EQ(method("Kártya")->isEnabled(), !entry.payout);
        EXPECT_EQ(method("Átutalás")->isChecked(), entry.payout)
            << "a pay-out moves the card choice to transfer";
        EXPECT_TRUE(window->record_payment_button->isEnabled());
        EXPECT_EQ(window->checkout_count_badge->text(), QStringLiteral("%1 tétel").arg(entry.ticked.size()));
    }
}

TEST_F(CheckoutSummary, APaidItemIsSummedButNeverSettledOrShownToTheCustomer)
{
    open();
    std::filesystem::create_directories(window->settlements_state_file().parent_path());
    std::ofstream(window->settlements_state_file(), std::ios::binary)
        << R"({"settlements": [{"id": "s1", "paid": true, "item_ids": ["101|H1|box|box"]}]})";
    window->refresh_checkout_view();
    // Without this scope the paid box could not be ticked, and the mixed selection would not come
    // about.
    window->selection_scope_combo->setCurrentIndex(1);
    tick({BOX, HAY, PRIZE});
    EXPECT_EQ(checked(), (Ids{BOX.toStdString(), HAY.toStdString(), PRIZE.toStdString()}));

    EXPECT_EQ(window->checkout_panel_title->text(), QStringLiteral("Kijelölt tételek összesítése"));
    EXPECT_EQ(window->checkout_total_caption->text(), QStringLiteral("Kijelölt tételek összesen"));
    // 12,700 + 2,500 - 20,000 is -4,800, shown as a plain amount. The customer's snapshot below
    // leaves the paid box out and arrives at 2,500 - 20,000 = -17,500.
    EXPECT_EQ(window->checkout_total_label->text(), QStringLiteral("4 800 Ft"))
        << "the paid box counts in the sum";
    ASSERT_TRUE(summary_row(BOX));
    EXPECT_TRUE(summary_row(BOX)->text(0).endsWith(QStringLiteral("  ·  ✓ Fizetve")));
    EXPECT_FALSE(summary_row(HAY)->text(0).contains(QStringLiteral("Fizetve")));
    EXPECT_EQ(summary_row(PRIZE)->text(1), QStringLiteral("− 20 000 Ft"));
    // A single paid item in the selection blocks recording, invoicing and transferring together,
    // and the tooltip gives the reason.
    for (QPushButton* button :
         {window->record_payment_button, window->invoice_button, window->transfer_checkout_button})
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    EXPECT_EQ(window->record_payment_button->toolTip(),
              QStringLiteral("A kijelölés már fizetett tételt tartalmaz."));

    const nlohmann::json snapshot = window->customer_display_snapshot();
    ASSERT_EQ(snapshot["items"].size(), 2u) << "the customer never sees a paid item";
    EXPECT_EQ(snapshot["payable"], -17500.0);
}

TEST_F(CheckoutSummary, AnUntickedCostBoxStillCountsTheCostsItKeepsOut)
{
    open();
    EXPECT_FALSE(window->remove_cost_selection_checkbox->isEnabled()) << "nothing to take out";
    tick({HAY, PRIZE});
    ASSERT_TRUE(window->remove_cost_selection_checkbox->isEnabled());
    // Takes the hay out of the selection; the two boxes ticked next are held out in the same way.
    window->remove_cost_selection_checkbox->click();
    tick({BOX, BOX_2});
    window->update_checkout_summary();
    EXPECT_EQ(checked(), (Ids{PRIZE.toStdString()}));
    // Counts the costs held out: 12,700 + 12,700 + 2,500 = 27,900. The badge counts only what is
    // really selected, which is the prize.
    EXPECT_EQ(window->remove_cost_selection_checkbox->text(), QStringLiteral("Költség: 27 900 Ft"));
    EXPECT_EQ(window->remove_prize_selection_checkbox->text(), QStringLiteral("Nyeremény: 20 000 Ft"));
    // The box has to stay usable although no cost is selected, or the costs held out could not be
    // brought back.
    EXPECT_TRUE(window->remove_cost_selection_checkbox->isEnabled());
    EXPECT_EQ(window->checkout_count_badge->text(), QStringLiteral("1 tétel"));
    EXPECT_EQ(window->selection_label->text(), QStringLiteral("1 lovas · 1 tétel kijelölve"));
}

TEST_F(CheckoutSummary, OnlyTheRemoveMarkUnticks)
{
    open();
    tick({BOX, HAY, BOX_2});
    EXPECT_EQ(window->selection_label->text(), QStringLiteral("2 lovas · 3 tétel kijelölve"));
    // Three items make two groups, since the box and the hay belong to the same rider and horse.
    ASSERT_EQ(window->checkout_items->topLevelItemCount(), 2);
    EXPECT_EQ(window->checkout_items->topLevelItem(0)->text(0), QStringLiteral("Kovács Anna / Villám"));

    QTreeWidgetItem* group = window->checkout_items->topLevelItem(0);
    // The signal is emitted directly, with the column as its second argument, so no mouse position
    // is involved. Column 2 holds the remove mark, which on a group row does nothing.
    emit window->checkout_items->itemPressed(group, 2);
    emit window->checkout_items->itemPressed(summary_row(HAY), 0);
    emit window->checkout_items->itemPressed(summary_row(HAY), 1);
    EXPECT_EQ(checked().size(), 3u) << "a group row or a label press unticks nothing";
    // The same column on an item row unticks that one item in the tree, not just in the summary
    // list.
    emit window->checkout_items->itemPressed(summary_row(HAY), 2);
    EXPECT_EQ(checked(), (Ids{BOX.toStdString(), BOX_2.toStdString()}));
}

TEST_F(CheckoutSummary, TheDisplayFollowsTheSelectionUnlessBillingOwnsIt)
{
    open();
    checkout::PaymentCustomerDisplay* display = window->customer_display;
    ASSERT_TRUE(display);
    // While this flag is set the checkout must leave the display alone, so the ticked box does not
    // appear on it even after an explicit refresh.
    window->_settlement_customer_display_active = true;
    tick({BOX});
    window->refresh_customer_display();
    EXPECT_TRUE(display->snapshot().value("items", nlohmann::json::array()).empty());

    window->_settlement_customer_display_active = false;
    // Clearing the flag does not redraw anything by itself in this test; the refresh then shows
    // the selection that was made in the meantime.
    window->refresh_customer_display();
    EXPECT_FALSE(display->is_passive());
    EXPECT_EQ(display->snapshot()["customer"], "Kovács Anna");
    // No method was chosen in this test, so cash is what the display shows by default.
    EXPECT_EQ(display->snapshot()["payment_method"], "Készpénz");

    // tick() can only add, so the tree is called directly here. An empty selection returns the
    // display to its passive state.
    window->checkout_tree->set_items_checked({BOX}, false);
    window->refresh_customer_display();
    EXPECT_TRUE(display->is_passive());
}

TEST_F(CheckoutSummary, TheHeaderButtonSwitchesTheDisplay)
{
    open();
    // Goes through the real button, so the display, the button's text and its checked state are
    // seen to change together.
    window->customer_display_button->click();
    EXPECT_TRUE(window->customer_display->is_enabled()) << "forced on with one screen";
    EXPECT_EQ(window->customer_display_button->text(), QStringLiteral("Kijelző: BE"));
    window->customer_display_button->click();
    EXPECT_FALSE(window->customer_display->is_enabled());
    EXPECT_EQ(window->customer_display_button->text(), QStringLiteral("Kijelző: KI"));
    EXPECT_FALSE(window->customer_display_button->isChecked());
}

TEST_F(CheckoutSummary, TwoCompanyModeShowsTheSplit)
{
    // The setting is written before open(), so that the window finds two-company mode already on.
    harness->settings.set_value(QString::fromUtf8(vyx::billing::ENABLED_KEY.data()), true);
    open();
    tick({BOX, PRIZE});
    // isHidden() asks about the label's own state, so the answer does not depend on whether the
    // window is on screen.
    EXPECT_FALSE(window->checkout_company_summary->isHidden());
    EXPECT_TRUE(window->checkout_company_summary->text().startsWith(QStringLiteral("Külön rendezendő:\n")));
}

TEST_F(CheckoutSummary, SavedSettlementsMarkTheRowsAndTheStateIsSaved)
{
    open();
    std::filesystem::create_directories(window->settlements_state_file().parent_path());
    // The first record covers the first rider's box and hay but not the prize, and the row still
    // counts as paid. The second names a prize that the second rider does not have, so that row
    // becomes neither paid nor partly paid.
    std::ofstream(window->settlements_state_file(), std::ios::binary)
        << R"({"settlements": [{"id": "s1", "paid": true, "billing_name": "Kovács Anna", "payment_method": "Készpénz",)"
        << R"( "saved_at": "2026-05-01T10:00", "item_ids": ["101|H1|box|box", "101|H1|extra|Széna"]},)"
        << R"( {"id": "s2", "paid": true, "billing_name": "Szabó Péter", "item_ids": ["102|H2|prize|x"]}]})";
    window->apply_settlements_to_payment_rows(window->read_settlements());
    const auto& rows = window->payment_rows();
    EXPECT_TRUE(rows[0].paid);
    EXPECT_EQ(rows[0].payment_method, "Készpénz");
    EXPECT_EQ(rows[0].payment_note, "Elszámolás: Kovács Anna");
    EXPECT_FALSE(rows[1].paid);
    EXPECT_FALSE(rows[1].partially_paid);
    // The hay shows as paid in the tree without a separate refresh call from the test.
    EXPECT_TRUE(window->checkout_tree->paid_item_ids().count(HAY) > 0) << "the view was redrawn";
    const auto state = window->book().state_file_path();
    // The book may have no state path, so this is asserted before the path is used.
    ASSERT_TRUE(state);
    EXPECT_TRUE(std::filesystem::exists(*state));
}

TEST_F(CheckoutSummary, CashSettlementsReachTheLedgerAndAFailureIsShown)
{
    open();
    // A cash payment in one direction: 6,000 from the competitor and nothing from the organizer.
    // It therefore gives a single ledger entry, whose source id is the settlement id followed by
    // ":income".
    const nlohmann::json settlement = {{"id", "q1"},
                                       {"paid", true},
                                       {"payment_method", "Készpénz"},
                                       {"billing_name", "Kovács Anna"},
                                       {"competitor_pays", 6000.0},
                                       {"organizer_pays", 0.0},
                                       {"item_ids", {BOX.toStdString()}}};
    window->apply_settlements_to_payment_rows({settlement}, false);
    // A second ledger object on the same file, so the entry is checked as it was stored and not as
    // the window holds it.
    vyx::billing::CashLedger ledger(window->cash_drawer_state_file());
    ASSERT_EQ(ledger.load().entries.size(), 1u);
    EXPECT_EQ(ledger.load().entries[0]["source_id"], "q1:income");

    // A file where the ledger's folder should be: no write can succeed, whoever runs the test.
    const auto folder = window->cash_drawer_state_file().parent_path();
    std::filesystem::remove_all(folder);
    std::ofstream(folder) << "";
    // The same settlement is applied again. The ledger failure must reach the status line without
    // stopping the rows from being updated.
    window->apply_settlements_to_payment_rows({settlement}, false);
    EXPECT_TRUE(window->status_label->text().startsWith(QStringLiteral("A házipénztár nem frissült: ")))
        << window->status_label->text().toStdString();
    EXPECT_TRUE(window->payment_rows()[0].settled_cost_total > 0) << "the rows are applied all the same";
}

TEST_F(CheckoutSummary, ACommitWithNeitherRoadOpenRaisesOnTheWorker)
{
    // Both addresses are closed ports of this machine.
    harness->settings.set_value(QStringLiteral("network/server_url"), QStringLiteral("http://127.0.0.1:9"));
    harness->settings.set_value(QStringLiteral("network/public_web_url"),
                                QStringLiteral("http://127.0.0.1:9"));
    open();
    // Preparing gives back a function and does not fail by itself, even with no server within
    // reach. The exception comes when the function is called, which lets the caller run it on a
    // worker.
    const auto commit =
        window->prepare_settlement_authority_commit({{"id", "s1"}, {"item_ids", {"101|H1|box|box"}}});
    ASSERT_TRUE(commit);
    EXPECT_THROW(commit(), std::exception);

    EXPECT_THROW(window->commit_settlement_to_tower({{"id", "s1"}}), std::exception);
    // The waiting state has to end on the exception path too; if it stayed set, the window could
    // not be closed.
    EXPECT_FALSE(window->tower_commit_waiting()) << "a failed commit lets the window close again";
}

TEST_F(CheckoutSummary, QuickSettlementRefusalsChangeNothing)
{
    // The draft has no paid flag, yet its item counts as taken: being listed in a settlement is
    // enough to refuse a quick payment.
    const std::string assigned = R"({"settlements": [{"id": "draft", "item_ids": ["101|H1|box|box"]}]})";
    const struct
    {
        const char* name;
        QStringList ticked;
        const char* method;
        const char* typed_invoice;
        std::string file;
        vyx::gui::look::PromptKind kind;
        const char* title;
    } cases[] = {
        {"nothing ticked", {}, "Készpénz", "", "", vyx::gui::look::PromptKind::Information, "Fizetés"},
        {"assigned by a draft",
         {BOX},
         "Készpénz",
         "",
         assigned,
         vyx::gui::look::PromptKind::Warning,
         "Már elszámolt tétel"},
        {"a typed invoice number",
         {BOX},
         "Készpénz",
         "SZ-2026-1",
         "",
         vyx::gui::look::PromptKind::Warning,
         "Számla csatolása"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        open();
        const auto file = window->settlements_state_file();
        // The cases share one data directory, so the draft written for the second case has to be
        // gone before the third.
        std::filesystem::remove(file);
        if (!entry.file.empty()) {
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << entry.file;
            window->refresh_checkout_view();
        }
        method(entry.method)->setChecked(true);
        // The number is only typed and never looked up, so nothing is attached. Quick settlement
        // refuses this instead of saving an unverified number.
        window->manual_invoice_number->setText(QString::fromUtf8(entry.typed_invoice));
        tick(entry.ticked);
        // The prompter keeps its calls from the earlier cases, so each case counts from here and
        // expects exactly one more.
        const std::size_t before = harness->prompter.calls_of(entry.kind).size();
        window->save_quick_settlement();
        PaymentsWindowHarness::settle(*window);
        const auto calls = harness->prompter.calls_of(entry.kind);
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().title, QString::fromUtf8(entry.title));
        // A refusal may neither create the settlements file nor rewrite an existing one.
        if (entry.file.empty())
            EXPECT_FALSE(std::filesystem::exists(file));
        else
            EXPECT_EQ(vyx::test::read_text_file(file), entry.file) << "byte-identical";
        EXPECT_FALSE(window->payment_rows()[0].paid);
    }
}

TEST_F(CheckoutSummary, PrizesWithoutCashGoToBilling)
{
    open();
    // The selection holds a prize and the method is not cash, so quick settlement hands over to
    // itemised billing and saves nothing itself.
    method("Átutalás")->setChecked(true);
    tick({BOX, PRIZE});
    window->save_quick_settlement();
    EXPECT_EQ(window->status_label->text(),
              QStringLiteral("A kijelölés nyereményt tartalmaz; a tételes elszámolás megnyílt."));
    EXPECT_FALSE(std::filesystem::exists(window->settlements_state_file()));
}

TEST_F(CheckoutSummary, AnUnreachableAuthorityRecordsNothing)
{
    // Both addresses are closed ports of this machine.
    harness->settings.set_value(QStringLiteral("network/server_url"), QStringLiteral("http://127.0.0.1:9"));
    harness->settings.set_value(QStringLiteral("network/public_web_url"),
                                QStringLiteral("http://127.0.0.1:9"));
    open();
    tick({BOX});
    // The user agrees in advance, so the test gets past the question and reaches the failing
    // server call.
    harness->prompter.answer_question(true);
    window->save_quick_settlement();
    PaymentsWindowHarness::settle(*window);
    const auto questions = harness->prompter.calls_of(vyx::gui::look::PromptKind::Question);
    ASSERT_FALSE(questions.empty());
    EXPECT_TRUE(
        questions.back().text.startsWith(QStringLiteral("Rögzíted a kiválasztott 1 tétel fizetését?")));
    const auto critical = harness->prompter.calls_of(vyx::gui::look::PromptKind::Critical);
    // Exactly one error, after the question. The payment is written locally only when the server
    // accepts it, so there is no file and the row stays unpaid.
    ASSERT_EQ(critical.size(), 1u);
    EXPECT_EQ(critical[0].title, QStringLiteral("Fizetés mentése"));
    EXPECT_TRUE(critical[0].text.startsWith(QStringLiteral("A fizetés nem menthető: ")));
    EXPECT_FALSE(std::filesystem::exists(window->settlements_state_file()));
    EXPECT_FALSE(window->payment_rows()[0].paid);
    // The panel must be usable again after the failure, so that the payment can be tried once
    // more.
    EXPECT_TRUE(window->checkout_panel->isEnabled());
}

TEST_F(CheckoutSummary, LoadedRowsTakeTheirPaymentFromSavedSettlements)
{
    // This first window serves only to give the path of the settlements file.
    open();
    const auto file = window->settlements_state_file();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        << R"({"settlements": [{"id": "s1", "paid": true, "billing_name": "Szabó Péter", "payment_method": "Készpénz",)"
        << R"( "competitor_pays": 12700, "item_ids": ["102|H2|box|box"]}]})";
    // The second window finds the file while loading its rows. The payment status and the cash
    // entry both come from loading, with no call from the test to apply settlements.
    open();
    EXPECT_TRUE(window->payment_rows()[1].paid);
    EXPECT_EQ(window->payment_rows()[1].payment_note, "Elszámolás: Szabó Péter");
    EXPECT_FALSE(window->payment_rows()[0].paid);
    EXPECT_EQ(vyx::billing::CashLedger(window->cash_drawer_state_file()).load().entries.size(), 1u)
        << "the cash settlement reached the ledger";
}

// An invoice whose currency, gross amount and payment label vary by test. The net amount is always
// 10,000, the net price of one box, and the gross is given as text so that it becomes an exact
// decimal.
vyx::billing::InvoiceLookupResult hand_invoice(const char* currency, const char* gross,
                                               const char* method = "Átutalás")
{
    vyx::billing::InvoiceLookupResult invoice;
    invoice.invoice_number = "KV-2026-12";
    invoice.buyer_name = "Villám Lovarda Kft.";
    invoice.buyer_address = "1111 Budapest, Fő utca 1.";
    invoice.buyer_tax_number = "12345678-2-41";
    invoice.payment_method = method;
    invoice.currency = currency;
    invoice.gross_total = common::Decimal::from_string(gross);
    invoice.net_total = common::Decimal::from_string("10000");
    invoice.issued_at = "2026-05-01";
    return invoice;
}

// The invoicing service answers from the test, on the window's worker like the real one.
void attach(PaymentsWindow& window, const vyx::billing::InvoiceLookupResult& invoice,
            std::vector<std::string>* asked = nullptr)
{
    // The invoice is captured by value, so the function stays valid for the window's lifetime. The
    // pointer is not owned: the caller's vector must live until the lookup has finished, which
    // settle() below waits for.
    window.manual_invoice_query = [invoice, asked](const std::string& key, const std::string& number) {
        if (asked)
            *asked = {key, number};
        return invoice;
    };
    // The number has to be in the field before the lookup, which reads it from there.
    window.manual_invoice_number->setText(QString::fromStdString(invoice.invoice_number));
    window.lookup_manual_invoice();
    PaymentsWindowHarness::settle(window);
}

TEST_F(CheckoutSummary, AnInvoiceIsLookedUpWithTheAgentKeyAndAttached)
{
    // The lookup takes the agent key from the secrets store and hands it to the query along with
    // the number.
    harness->secrets.write("szamlazz_hu/agent_key", "agent-1");
    open();
    tick({BOX});
    std::vector<std::string> asked;
    attach(*window, hand_invoice("HUF", "12700", "bank-transfer"), &asked);
    EXPECT_EQ(asked, (std::vector<std::string>{"agent-1", "KV-2026-12"}));
    ASSERT_TRUE(window->attached_manual_invoice);
    // The gross of 12,700 equals the one ticked box, so the status reports a match. The label
    // "bank-transfer" is shown as the Hungarian name of the transfer button, which is also
    // selected.
    EXPECT_EQ(window->manual_invoice_status->text(),
              QStringLiteral("Egyezik · Villám Lovarda Kft. · 12 700 Ft · Fizetési mód: Átutalás"));
    EXPECT_TRUE(method("Átutalás")->isChecked()) << "the invoice's payment label picks the button";
    EXPECT_TRUE(window->manual_invoice_remove_button->isEnabled());
    EXPECT_TRUE(window->manual_invoice_lookup_button->isEnabled()) << "enabled again after the lookup";

    // The draft takes the buyer's name and the number from the invoice, and the items from the
    // selection.
    const nlohmann::json draft = window->checkout_draft();
    EXPECT_EQ(draft["billing_name"], "Villám Lovarda Kft.");
    EXPECT_EQ(draft["invoice_number"], "KV-2026-12");
    EXPECT_EQ(draft["item_ids"], nlohmann::json({BOX.toStdString()}));

    window->invoice_button->click();
    ASSERT_NE(window->accounting_workspace()->billing_manager, nullptr);
    EXPECT_EQ(window->accounting_workspace()->billing_manager->billing_name->text(),
              QStringLiteral("Villám Lovarda Kft."))
        << "the billing page applied the checkout's draft";

    // Removal also empties the number field. The invoice itself is not cancelled, and the status
    // text says so.
    window->remove_manual_invoice_attachment();
    EXPECT_FALSE(window->attached_manual_invoice);
    EXPECT_TRUE(window->manual_invoice_number->text().isEmpty());
    EXPECT_EQ(window->manual_invoice_status->text(),
              QStringLiteral("A számlacsatolás törölve. A számla nem lett sztornózva."));
}

TEST_F(CheckoutSummary, ALookupIsRefusedOrFailsWithoutAttaching)
{
    open();
    tick({BOX});
    // Spaces alone count as no number. This is answered with an information box, before the key is
    // looked at.
    window->manual_invoice_number->setText(QStringLiteral("  "));
    window->lookup_manual_invoice();
    ASSERT_EQ(harness->prompter.calls_of(look::PromptKind::Information).size(), 1u);
    EXPECT_EQ(harness->prompter.calls_of(look::PromptKind::Information)[0].text,
              QStringLiteral("Add meg a kézzel kiállított számla számát."));

    window->manual_invoice_number->setText(QStringLiteral("KV-2026-12"));
    // No agent key has been stored in this test so far, so the lookup stops with a warning and no
    // query runs.
    window->lookup_manual_invoice();
    ASSERT_EQ(harness->prompter.calls_of(look::PromptKind::Warning).size(), 1u);
    EXPECT_EQ(harness->prompter.calls_of(look::PromptKind::Warning)[0].text,
              QStringLiteral("A lekérdezéshez előbb állítsd be a Számla Agent kulcsot."));

    harness->secrets.write("szamlazz_hu/agent_key", "agent-1");
    // The return type is spelled out because the body only throws, and it would otherwise be
    // deduced as void.
    window->manual_invoice_query = [](const std::string&,
                                      const std::string&) -> vyx::billing::InvoiceLookupResult {
        throw std::runtime_error("A számla nem található.");
    };
    window->lookup_manual_invoice();
    PaymentsWindowHarness::settle(*window);
    const auto warnings = harness->prompter.calls_of(look::PromptKind::Warning);
    // One warning from the absent key and one from the failed query. The exception thrown in the
    // query has to arrive as a message and a status text, leaving nothing attached.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1].title, QStringLiteral("Számla nem csatolható"));
    EXPECT_EQ(window->manual_invoice_status->text(), QStringLiteral("Hiba: A számla nem található."));
    EXPECT_FALSE(window->attached_manual_invoice);
    EXPECT_EQ(window->manual_invoice_number->text(), QStringLiteral("KV-2026-12")) << "the number stays";
}

TEST_F(CheckoutSummary, AnAttachmentIsDroppedWhenTheSelectionOrTheNumberChanges)
{
    harness->secrets.write("szamlazz_hu/agent_key", "agent-1");
    open();
    tick({BOX});
    attach(*window, hand_invoice("HUF", "12700"));
    ASSERT_TRUE(window->attached_manual_invoice);
    // Adds the second box to the first. The attached invoice was checked against the old
    // selection, so it cannot be kept.
    tick({BOX_2});
    EXPECT_FALSE(window->attached_manual_invoice);
    EXPECT_EQ(window->manual_invoice_status->text(),
              QStringLiteral("A számlacsatolás törölve, mert megváltozott a lovas vagy a tételkijelölés."));

    // Both boxes are ticked now, so the matching gross is 2 x 12,700 = 25,400.
    attach(*window, hand_invoice("HUF", "25400"));
    ASSERT_TRUE(window->attached_manual_invoice);
    window->manual_invoice_number->setFocus();
    // A real key press is needed: a line edit reports textEdited only for user input and not for
    // setText(), which attach() itself uses to fill in the number.
    QTest::keyClick(window->manual_invoice_number, Qt::Key_X);
    EXPECT_FALSE(window->attached_manual_invoice) << "one typed character drops it";
    EXPECT_FALSE(window->manual_invoice_status->isVisibleTo(window.get()));
    // The edited number is still in the field with no invoice behind it, so the payment is refused
    // with a request to look it up.
    window->save_quick_settlement();
    const auto warnings = harness->prompter.calls_of(look::PromptKind::Warning);
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back().text, QStringLiteral("A beírt számlát előbb keresd meg és ellenőrizd."));
}

TEST_F(CheckoutSummary, AForeignNetInvoiceSetsTheTotalAndTheRecordedAmount)
{
    harness->secrets.write("szamlazz_hu/agent_key", "agent-1");
    // Started before the window opens, since this payment has to be accepted and recorded.
    harness->start_venue_server();
    open();
    method("Készpénz")->setChecked(true);
    tick({BOX});
    // The box is 12,700 gross and 10,000 net: an invoice of 10,000 was issued without Hungarian VAT.
    attach(*window, hand_invoice("HUF", "10000", "Bankkártya"));
    EXPECT_TRUE(window->manual_invoice_status->text().startsWith(
        QStringLiteral("Külföldi számla · nettó összeg egyezik")));
    EXPECT_TRUE(method("Készpénz")->isChecked()) << "a card label changes no button";
    // The invoice matches the net price, so the payable drops from 12,700 to 10,000 while the
    // selection stays the same.
    EXPECT_EQ(window->checkout_total_label->text(), QStringLiteral("10 000 Ft"));

    harness->prompter.answer_question(true);
    window->save_quick_settlement();
    PaymentsWindowHarness::settle(*window);
    const auto questions = harness->prompter.calls_of(look::PromptKind::Question);
    ASSERT_FALSE(questions.empty());
    EXPECT_EQ(questions.back().title, QStringLiteral("Fizetés rögzítése"));
    const auto settlements = window->read_settlements();
    ASSERT_EQ(settlements.size(), 1u);
    // The recorded amounts follow the invoice and not the gross price of the item.
    EXPECT_DOUBLE_EQ(settlements[0]["competitor_pays"].get<double>(), 10000);
    EXPECT_DOUBLE_EQ(settlements[0]["organizer_claim"].get<double>(), 10000);
    EXPECT_EQ(settlements[0]["invoice_number"], "KV-2026-12");
    EXPECT_EQ(settlements[0]["billing_name"], "Villám Lovarda Kft.");
    // A match on the net amount is not a difference, so no separate confirmation was asked for or
    // stored.
    EXPECT_EQ(settlements[0]["invoice_amount_mismatch_confirmed"], false);
    EXPECT_FALSE(window->attached_manual_invoice);
    // The recorded number goes to the completer, and the attachment is cleared so that it cannot
    // be used for the next payment.
    EXPECT_EQ(window->manual_invoice_completer->model()->index(0, 0).data().toString(),
              QStringLiteral("KV-2026-12"))
        << "the recorded number is suggested";
}

TEST_F(CheckoutSummary, AForeignCurrencyInvoiceIsConfirmedAsDiffering)
{
    harness->secrets.write("szamlazz_hu/agent_key", "agent-1");
    harness->start_venue_server();
    open();
    tick({BOX});
    attach(*window, hand_invoice("EUR", "40"));
    EXPECT_EQ(window->manual_invoice_status->text().toStdString(),
              std::string("Eltérés: pénznem: a számlán EUR, itt HUF; összeg: a számlán 40 Ft, a kijelölt "
                          "tételek 12 700 Ft · Fizetési mód: Átutalás"));
    // Answers no first. The settlement must not be written, and the attachment has to survive,
    // because the next attempt reuses it without another lookup.
    harness->prompter.answer_question(false);
    window->save_quick_settlement();
    PaymentsWindowHarness::settle(*window);
    auto questions = harness->prompter.calls_of(look::PromptKind::Question);
    ASSERT_FALSE(questions.empty());
    EXPECT_EQ(questions.back().title, QStringLiteral("Eltérő összegű számla"));
    EXPECT_FALSE(std::filesystem::exists(window->settlements_state_file())) << "No changes nothing";

    harness->prompter.answer_question(true);
    window->save_quick_settlement();
    PaymentsWindowHarness::settle(*window);
    const auto settlements = window->read_settlements();
    ASSERT_EQ(settlements.size(), 1u);
    // The confirmation is stored with the settlement, together with the invoice's own currency, so
    // the difference can still be recognised later.
    EXPECT_EQ(settlements[0]["invoice_amount_mismatch_confirmed"], true);
    EXPECT_EQ(settlements[0]["invoice_currency"], "EUR");
}

// For a reviewer: the panel in its four directions and the customer display of a checkout.
TEST_F(CheckoutSummary, Screenshots)
{
    if (qEnvironmentVariableIsEmpty("VYX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "VYX_SCREENSHOT_DIR is not set";
    const struct
    {
        const char* name;
        // Each picture opens its own window: nothing ticked, 27,900 to pay in, 4,800 to pay out,
        // and a prize of 15,200 that balances the costs.
        double prize;
        QStringList ticked;
    } shots[] = {
        {"checkout-panel-none", 20000, {}},
        {"checkout-panel-pay-in", 20000, {BOX, HAY, BOX_2}},
        {"checkout-panel-pay-out", 20000, {BOX, HAY, PRIZE}},
        {"checkout-panel-balanced", 15200, {BOX, HAY, PRIZE}},
    };
    for (const auto& shot : shots) {
        SCOPED_TRACE(shot.name);
        open(shot.prize);
        window->show();
        PaymentsWindowHarness::settle(*window);
        window->showNormal();
        window->resize(1480, 990);
        PaymentsWindowHarness::settle(*window);
        tick(shot.ticked);
        PaymentsWindowHarness::settle(*window);
        EXPECT_TRUE(look::save_screenshot(*window->checkout_panel, QString::fromUtf8(shot.name)));
    }

    // Belongs to the window of the last picture, so the display shows the balanced selection.
    checkout::PaymentCustomerDisplay* display = window->customer_display;
    // The minimum size is lifted first, or it could keep the display from shrinking to the size
    // set next.
    display->setMinimumSize(0, 0);
    display->resize(560, 920);
    window->refresh_customer_display();
    display->show();
    // Called by hand after the resize, so that the content fits the new size before the picture is
    // taken.
    display->update_content_transform();
    QCoreApplication::processEvents();
    EXPECT_TRUE(look::save_screenshot(*display, QStringLiteral("customer-display-checkout")));
    display->hide();
}

} // namespace
} // namespace vyx::gui::payments_window
