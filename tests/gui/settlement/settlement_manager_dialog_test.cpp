/*
 * Builds real settlement dialogs over a temporary data directory and checks what they show, store
 * and ask of their surroundings. SettlementDesk::open wires a dialog to a scripted prompter, fixed
 * screens and a recording host, so a test acts on the widgets and then reads the prompter's and
 * the host's records. Settings and the state file live outside the dialog and survive from one
 * opened dialog to the next, which is why tests prepare them before calling open. The money texts
 * are tested as plain functions, and dragging and sorting on a bare items table without a dialog.
 */
#include "gui/settlement/settlement_manager_dialog.h"

#include <future>
#include <memory>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "../../support/gui/recording_settlement_host.h"
#include "../../support/temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "gui/checkout/payment_customer_display.h"
#include "gui/look/screenshot.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/settlement/settlement_items_table.h"
#include "gui/settlement/settlement_money.h"
#include "gui/settlement/settlement_sort_item.h"

namespace vyx::gui::settlement
{
namespace
{

using common::Json;

// Passes one rectangle for both areas, so the window positions expected below can be worked out
// from that rectangle alone.
look::ScreenInfo screen(const QRect& area)
{
    return look::ScreenInfo{QStringLiteral("main"), area, area, 1.0, true};
}

// The horse number is the licence with a zero appended: licence "1001" gives horse "10010", which
// is why item keys in these tests begin with "1001|10010|". With the stable fee as the one amount
// set, a row yields a single item, the box.
payments::PaymentRow rider_row(const std::string& licence, const std::string& rider, const std::string& horse)
{
    payments::PaymentRow row;
    row.license_no = licence;
    row.rider_name = rider;
    row.horse_no = licence + "0";
    row.horse_name = horse;
    row.stable_fee = 10000.0;
    return row;
}

// The dialog receives raw pointers to the settings, prompter, screens and host held here, so these
// have to outlive it.
class SettlementDesk : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        // The base goes first because the settings file is placed under data_dir().
        TempDataDirTest::SetUp();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
    }
    void TearDown() override
    {
        // The dialog goes before the base tear-down, while the settings store it points to and the
        // data directory it was given still exist.
        desk.reset();
        TempDataDirTest::TearDown();
    }

    // Just names the path; nothing is created here. Tests rely on the file being absent until they
    // write it or the dialog does.
    std::filesystem::path state_file() const { return data_dir() / "555/payments/settlements.json"; }

    // Replaces the fixture's dialog, so a reference returned by an earlier call dangles
    // afterwards. The new dialog is constructed before the old one is destroyed, because the
    // assignment to the pointer comes last.
    SettlementManagerDialog& open(bool embedded, checkout::PaymentCustomerDisplay* display = nullptr,
                                  std::optional<SettlementDraft> draft = std::nullopt)
    {
        SettlementManagerDeps deps;
        deps.settings = settings.get();
        deps.prompter = &prompter;
        deps.screens = &screens;
        deps.host = &host;
        SettlementManagerArgs args;
        args.charges = {rider_row("1001", "Kiss Anna", "Csillag"), rider_row("1002", "Nagy Béla", "Vihar")};
        args.state_file = state_file();
        args.initial_draft = std::move(draft);
        args.customer_display = display;
        args.embedded = embedded;
        desk = std::make_unique<SettlementManagerDialog>(std::move(deps), std::move(args));
        return *desk;
    }

    std::unique_ptr<app::SettingsStore> settings;
    look::ScriptedPrompter prompter;
    // On this 1600 by 1000 screen a window without stored geometry gets 1500 by 850, leaving 50 on
    // the left and 75 at the top.
    look::FixedScreenProvider screens{{screen(QRect(0, 0, 1600, 1000))}};
    vyx::test::RecordingSettlementHost host;
    // Declared last so that it is destroyed first, ahead of the members it points to.
    std::unique_ptr<SettlementManagerDialog> desk;
};

// Halves round to the even forint: -2.5 becomes 2, not 3, while 999.5 becomes 1 000. A positive
// amount is owed and gets a minus sign; a negative one is returned and gets a plus. A missing
// value reads like zero. The closing word follows the unrounded amount: -0.4 shows 0 Ft but still
// "visszajár", whereas an exact zero is "fizetendő".
TEST(SettlementMoney, WholeForintTexts)
{
    const struct
    {
        std::optional<double> value;
        const char* money;
        const char* signed_text;
        const char* payable;
    } cases[] = {
        {1234567.5, "1 234 568", "− 1 234 568 Ft", "1 234 568 Ft fizetendő"},
        {-2.5, "2", "+ 2 Ft", "2 Ft visszajár"},
        {999.5, "1 000", "− 1 000 Ft", "1 000 Ft fizetendő"},
        {std::nullopt, "0", "+ 0 Ft", "0 Ft fizetendő"},
        {0.0, "0", "+ 0 Ft", "0 Ft fizetendő"},
        {-0.4, "0", "+ 0 Ft", "0 Ft visszajár"},
    };
    for (const auto& sample : cases) {
        SCOPED_TRACE(sample.money);
        EXPECT_EQ(money(sample.value), sample.money);
        EXPECT_EQ(signed_money(sample.value), sample.signed_text);
        EXPECT_EQ(payable_money(sample.value), sample.payable);
    }
}

TEST_F(SettlementDesk, SplittersAndColumnsStartAtTheirDefaults)
{
    for (const bool two_companies : {false, true}) {
        SCOPED_TRACE(two_companies);
        // Written before the dialog opens, because the expected height of the upper content pane
        // depends on it.
        settings->set_value(QStringLiteral("szamlazz_hu/two_companies_enabled"), two_companies);
        SettlementManagerDialog& dialog = open(false);
        // The fixed panes keep their default; the content and the item table take what the window leaves.
        const QList<int> across = dialog.manager_splitter->sizes();
        const QList<int> down = dialog.content_splitter->sizes();
        EXPECT_EQ(across.value(0), 330);
        // The 12 is the splitter handle, which sizes() leaves out. A splitter 1500 wide would give
        // 330 to the fixed pane, 12 to the handle and 1158 to the content.
        EXPECT_EQ(across.value(0) + across.value(1) + 12, dialog.manager_splitter->width());
        EXPECT_EQ(down.value(0), two_companies ? 110 : 260);
        EXPECT_EQ(down.value(0) + down.value(1) + 12, dialog.content_splitter->height());
        // Indexed by column, so the array needs at least ITEM_COLUMNS entries; a new column
        // without a width here would read past its end.
        const int widths[] = {48, 80, 150, 150, 80, 260, 110, 180, 130, 155};
        for (int column = 0; column < SettlementManagerDialog::ITEM_COLUMNS; ++column)
            EXPECT_EQ(dialog.item_table->horizontalHeader()->sectionSize(column), widths[column]) << column;
        // A stretched last section would take up spare room and no longer keep its own 155.
        EXPECT_FALSE(dialog.item_table->horizontalHeader()->stretchLastSection());
    }
}

TEST_F(SettlementDesk, AHeaderStateThatCannotBeRestoredGivesTheDefaultWidths)
{
    // Neither byte array is a state that Qt wrote, so restoring from it fails. One column and one
    // pane are enough to show that the defaults then apply: column 5 at 260 and the left pane at
    // 330.
    settings->set_value(QStringLiteral("settlement_manager/item_header_v5"), QByteArray("nem fejléc"));
    settings->set_value(QStringLiteral("settlement_manager/main_splitter_v1"), QByteArray("sérült"));
    SettlementManagerDialog& dialog = open(false);
    EXPECT_EQ(dialog.item_table->horizontalHeader()->sectionSize(5), 260);
    EXPECT_EQ(dialog.manager_splitter->sizes().value(0), 330);
}

// The size is capped at 1500 by 850 and otherwise leaves 16 on each side: 1280 by 720 gives 1248
// by 688. The window is centred in the available area, including that area's own offset: for the
// third screen x is 1920 + (1920 - 1500) / 2 = 2130 and y is 40 + (1040 - 850) / 2 = 135.
TEST_F(SettlementDesk, WithoutStoredGeometryTheWindowFitsTheScreen)
{
    const struct
    {
        QRect available;
        QRect expected;
    } cases[] = {
        {QRect(0, 0, 1280, 720), QRect(16, 16, 1248, 688)},
        {QRect(0, 0, 1600, 1000), QRect(50, 75, 1500, 850)},
        {QRect(1920, 40, 1920, 1040), QRect(2130, 135, 1500, 850)},
    };
    for (const auto& sample : cases) {
        // Changed before opening, since size and position are read straight after construction,
        // without show().
        screens.set_screens({screen(sample.available)});
        SettlementManagerDialog& dialog = open(false);
        EXPECT_EQ(dialog.size(), sample.expected.size());
        EXPECT_EQ(dialog.pos(), sample.expected.topLeft());
    }
}

TEST_F(SettlementDesk, ARowsOwnTransferWinsOverTheStoresAndTheStoresGoToTheRows)
{
    // Both transfers are in the file before the dialog is constructed. The "Szalma" key also
    // appears on the row with another target, while the prize key exists in the file alone.
    vyx::test::write_text_file(state_file(), R"({"settlements": [],
        "item_transfers": {"1001|10010|extra|Szalma": "1002|10020", "1001|10010|prize|1": "1002|10020"}})");
    // Built by hand because open() makes its own rows and gives no way to put a transfer on one of
    // them.
    SettlementManagerDeps deps;
    deps.settings = settings.get();
    deps.prompter = &prompter;
    deps.screens = &screens;
    deps.host = &host;
    SettlementManagerArgs args;
    payments::PaymentRow first = rider_row("1001", "Kiss Anna", "Csillag");
    first.item_transfers.set("1001|10010|extra|Szalma", "1001|");
    args.charges = {first, rider_row("1002", "Nagy Béla", "Vihar")};
    args.state_file = state_file();
    SettlementManagerDialog dialog(std::move(deps), std::move(args));
    ASSERT_EQ(host.imported_transfers.size(), 1u);
    // The host receives the file's target for "Szalma", although the dialog's own store ends up
    // with the row's "1001|". The prize has no rival on the row and keeps the file's target.
    EXPECT_EQ(host.imported_transfers[0].at("1001|10010|extra|Szalma"), "1002|10020");
    EXPECT_EQ(dialog.store.item_transfers.at("1001|10010|extra|Szalma"), "1001|");
    EXPECT_EQ(dialog.store.item_transfers.at("1001|10010|prize|1"), "1002|10020");
}

TEST_F(SettlementDesk, StandAloneClosingTwiceTearsDownOnce)
{
    checkout::PaymentCustomerDisplay shared(*settings, screens);
    shared.set_enabled(true, nullptr, true);
    ASSERT_TRUE(shared.isVisible());
    SettlementManagerDialog& dialog = open(false, &shared);
    dialog.show();
    dialog.close();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(settings->contains(QStringLiteral("settlement_manager/geometry")));
    EXPECT_TRUE(settings->contains(QStringLiteral("settlement_manager/main_splitter_v1")));
    EXPECT_TRUE(shared.isVisible()) << "a shared display is not shut down";
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "refresh_customer_display"), 1)
        << "the checkout repaints its own picture";

    // Removing the key makes a second teardown visible: if close() or done() saved the geometry
    // again, the key would be back. The repaint count staying at one shows the same for the host
    // call.
    settings->remove(QStringLiteral("settlement_manager/geometry"));
    dialog.show();
    dialog.close();
    dialog.done(QDialog::Rejected);
    EXPECT_FALSE(settings->contains(QStringLiteral("settlement_manager/geometry")));
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "refresh_customer_display"), 1);
}

TEST_F(SettlementDesk, EmbeddedEscapeGoesBackToThePaymentPageAndWritesNothing)
{
    SettlementManagerDialog& dialog = open(true);
    dialog.show();
    dialog.billing_name->setText(QStringLiteral("Kiss Anna"));
    // Escape and close() take the same way out when embedded, hence two identical host calls, with
    // the dialog still visible and the typed name untouched.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"activate payment", "activate payment"}));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.billing_name->text(), QStringLiteral("Kiss Anna"));
    EXPECT_FALSE(settings->contains(QStringLiteral("settlement_manager/main_splitter_v1")));

    // The workspace's shutdown runs the real sequence: splitters, never the geometry.
    dialog.workspace_shutdown = true;
    dialog.done(QDialog::Rejected);
    EXPECT_TRUE(settings->contains(QStringLiteral("settlement_manager/main_splitter_v1")));
    EXPECT_TRUE(settings->contains(QStringLiteral("settlement_manager/content_splitter_v1")));
    EXPECT_FALSE(settings->contains(QStringLiteral("settlement_manager/geometry")));
    EXPECT_TRUE(dialog.background_tasks->is_closed());
}

TEST_F(SettlementDesk, AStandAloneCloseWaitsForARunningTask)
{
    SettlementManagerDialog& dialog = open(false);
    dialog.show();
    // The task blocks on this promise, so it is certain to be unfinished when close() is called.
    // The future is shared because a plain one cannot be copied into the lambda.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool delivered = false;
    dialog.background_tasks->submit(
        "receipt", [released] { released.wait(); }, true, [&delivered] { delivered = true; });
    // Refused with a single warning while the task is pending; the dialog stays open so the result
    // can still be delivered to it.
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
    const auto warnings = prompter.calls_of(look::PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text,
              QStringLiteral("A számlázási művelet folyamatban van; várd meg a befejezését."));
    // Has to come before the wait: the task cannot finish until the promise is set, and the wait
    // would run out after its ten seconds.
    release.set_value();
    ASSERT_TRUE(dialog.background_tasks->wait_for_all(10.0));
    EXPECT_TRUE(delivered) << "the result of the task is recorded";
    dialog.close();
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(SettlementDesk, EmbeddedInvoicingSettingsOpenTheWorkspacePage)
{
    SettlementManagerDialog& dialog = open(true);
    // False here means that the settings were not handled in place: the request went to the host
    // instead.
    EXPECT_FALSE(dialog.configure_invoicing());
    EXPECT_EQ(host.calls, (std::vector<std::string>{"show_settings invoicing"}));
    // The dialog was not shown, so isVisible() would be false for its children in any case.
    // isVisibleTo() tells whether they would appear once it is.
    EXPECT_FALSE(dialog.utility_row->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.page_header->isVisibleTo(&dialog));
}

TEST_F(SettlementDesk, ADraftFillsTheFormAndAttachedInvoiceShows)
{
    // The draft ticks the two riders' box items, listed in reverse.
    std::vector<std::string> ids;
    // The temporary-looking open(true) returns a reference to the dialog held by the fixture, so
    // its items stay valid during the loop. The ids are still good for the next dialog because
    // both are built from the same rows.
    for (const vyx::billing::PaymentItem& item : open(true).items)
        ids.push_back(item.id);
    ASSERT_EQ(ids.size(), 2u);
    // Sorted so that the draft can list them in descending order and the test can tell whether
    // draft_state() merely echoes it.
    std::sort(ids.begin(), ids.end());
    SettlementDraft draft = {{"current_id", "s-1"},
                             {"billing_name", "Kiss Anna"},
                             {"billing_address", nullptr},
                             {"note", "Két nap box"},
                             {"payment_method", "Készpénz"},
                             {"counter_document_type", "ismeretlen"},
                             {"manual_company_document_type", "nincs ilyen"},
                             {"item_ids", {ids[1], ids[0]}},
                             {"invoice_number", "VYX-2026-7"},
                             {"manual_invoice_attached", true},
                             {"card_payment_status", ""}};
    // Opening with the draft discards the dialog used to collect the ids.
    SettlementManagerDialog& dialog = open(true, nullptr, draft);
    EXPECT_EQ(dialog.current_id, std::optional<std::string>("s-1"));
    EXPECT_EQ(dialog.billing_name->text(), QStringLiteral("Kiss Anna"));
    EXPECT_EQ(dialog.billing_address->text(), QString()) << "a null field is empty";
    EXPECT_EQ(dialog.payment_method->currentText(), QStringLiteral("Készpénz"));
    EXPECT_EQ(dialog.counter_document_type->currentText(), QStringLiteral("Versenyző számlája"))
        << "an unknown entry keeps the current one";
    // An unknown document type leaves this box on its first entry, as the unknown entry above
    // leaves its box on the current one.
    EXPECT_EQ(dialog.manual_company_document_type->currentIndex(), 0);
    EXPECT_TRUE(dialog.advanced_toggle->isChecked()) << "a note opens the further fields";
    EXPECT_FALSE(dialog.advanced_panel->isHidden());
    EXPECT_EQ(dialog.payment_document_status->text(), QStringLiteral("Csatolt számla: VYX-2026-7"));
    EXPECT_EQ(dialog.draft_attached_invoice,
              (Json{{"invoice_number", "VYX-2026-7"}, {"manual_invoice_attached", true}}));
    // The draft's empty status is replaced, not taken over.
    EXPECT_EQ(dialog.card_payment_status, QStringLiteral("pending"));

    const SettlementDraft state = dialog.draft_state();
    // Ascending, although the draft gave ids[1] first: the list is rebuilt from the ticked items.
    EXPECT_EQ(state["item_ids"], (Json{ids[0], ids[1]}));
    EXPECT_EQ(state["note"], "Két nap box");
    EXPECT_TRUE(dialog.has_workspace_draft_changes()) << "no baseline yet";
    // Changes are found by comparing the current draft with this baseline, so storing the state
    // just read makes the dialog count as unchanged until a field is edited.
    dialog.workspace_baseline = state;
    EXPECT_FALSE(dialog.has_workspace_draft_changes());
    dialog.contact_phone->setText(QStringLiteral("+36 30 000 0000"));
    EXPECT_TRUE(dialog.has_workspace_draft_changes());
}

TEST_F(SettlementDesk, TheSignatureFollowsTheRevisionAndTheFile)
{
    SettlementManagerDialog& dialog = open(true);
    const SettlementManagerDialog::Signature before = dialog.workspace_state_signature();
    // The second half describes the state file and is empty while that file does not exist.
    EXPECT_FALSE(before.second) << "no file yet";
    dialog.settlements.push_back(Json{{"id", "a"}});
    dialog.write_state();
    const SettlementManagerDialog::Signature written = dialog.workspace_state_signature();
    ASSERT_TRUE(written.second);
    // The revision alone differs now. The whole signature must change while its file half stays
    // equal, so a change on the host's side is noticed without a write.
    host.revision = 3;
    EXPECT_NE(dialog.workspace_state_signature(), written);
    EXPECT_EQ(dialog.workspace_state_signature().second, written.second);
}

TEST_F(SettlementDesk, AFailedWriteIsToldAndKept)
{
    // A plain file occupies the name "555", which the state path needs as a folder, so the write
    // has to fail.
    vyx::test::write_text_file(data_dir() / "555", "nem mappa");
    SettlementManagerDialog& dialog = open(false);
    dialog.settlements.push_back(Json{{"id", "a"}});
    EXPECT_FALSE(dialog.write_state_or_warn());
    const auto warnings = prompter.calls_of(look::PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, QStringLiteral("Elszámolások"));
    // Just the fixed beginning is compared, because the rest carries the failure's own details.
    EXPECT_TRUE(warnings[0].text.startsWith(QStringLiteral("Az elszámolások mentése nem sikerült: ")));
    // The unsaved settlement remains in memory after the failed write.
    EXPECT_EQ(dialog.settlements.size(), 1u);
}

TEST_F(SettlementDesk, StandAloneScreenshot)
{
    SettlementManagerDialog& dialog = open(false);
    dialog.billing_name->setText(QStringLiteral("Kiss Anna"));
    dialog.billing_address->setText(QStringLiteral("1111 Budapest, Lovarda utca 1."));
    dialog.show();
    // Lets pending layout and paint events run before the picture is taken.
    QApplication::processEvents();
    EXPECT_TRUE(dialog.isVisible());
    look::save_screenshot(dialog, QStringLiteral("settlement-manager-standalone"));
}

// Check marks painted by dragging down the "Kell" column.
class ItemTableDrag : public testing::Test
{
protected:
    void SetUp() override
    {
        table.setRowCount(6);
        for (int row = 0; row < 6; ++row) {
            // The table takes ownership of the cell in setItem(), so nothing here deletes it.
            auto* cell = new SettlementSortItem();
            cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            cell->setCheckState(Qt::Unchecked);
            table.setItem(row, 0, cell);
        }
        // Row 2 is held by another settlement, row 3 is filtered out.
        table.item(2, 0)->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        table.setRowHidden(3, true);
        table.resize(600, 400);
        table.show();
    }

    // Viewport coordinates, five pixels inside the cell, matching the widget that the events are
    // sent to. A hidden row has no height, so a point computed for it would land in the row below.
    QPoint cell_point(int row) const
    {
        return QPoint(table.columnViewportPosition(0) + 5, table.rowViewportPosition(row) + 5);
    }

    // The left button is named as the acting one even for moves; buttons holds what is pressed
    // after the event, hence NoButton for a release. sendEvent() delivers synchronously, so the
    // event can live on the stack and states() can be read right after.
    void send(QEvent::Type type, int row, Qt::MouseButtons buttons)
    {
        const QPoint point = cell_point(row);
        QMouseEvent event(type, point, table.viewport()->mapToGlobal(point), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(table.viewport(), &event);
    }

    std::vector<Qt::CheckState> states() const
    {
        std::vector<Qt::CheckState> result;
        for (int row = 0; row < table.rowCount(); ++row)
            result.push_back(table.item(row, 0)->checkState());
        return result;
    }

    SettlementItemsTable table{0, 2};
};

TEST_F(ItemTableDrag, ADragSkipsHeldAndHiddenRowsAndKeepsTheFirstState)
{
    send(QEvent::MouseButtonPress, 1, Qt::LeftButton);
    send(QEvent::MouseMove, 4, Qt::LeftButton);
    // The press on row 1 fixed the stroke's state as checked. Coming back over row 1 must not
    // toggle it, and row 0 gets the same state; row 5 was not reached.
    send(QEvent::MouseMove, 0, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 0, Qt::NoButton);
    EXPECT_EQ(states(), (std::vector<Qt::CheckState>{Qt::Checked, Qt::Checked, Qt::Unchecked, Qt::Unchecked,
                                                     Qt::Checked, Qt::Unchecked}));
    EXPECT_TRUE(table.selectedItems().isEmpty()) << "painting does not select";

    // A press on a checked row paints unchecked; a press on a held row changes nothing.
    send(QEvent::MouseButtonPress, 4, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 4, Qt::NoButton);
    send(QEvent::MouseButtonPress, 2, Qt::LeftButton);
    // Row 5 is checkable, so its staying unchecked shows that the press on the held row began no
    // stroke.
    send(QEvent::MouseMove, 5, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 5, Qt::NoButton);
    EXPECT_EQ(states(), (std::vector<Qt::CheckState>{Qt::Checked, Qt::Checked, Qt::Unchecked, Qt::Unchecked,
                                                     Qt::Unchecked, Qt::Unchecked}));
}

TEST(SettlementSortItem, AmountsSortByValueAndTextsWithoutCase)
{
    SettlementItemsTable table(0, 2);
    const struct
    {
        const char* text;
        std::optional<double> value;
    } cells[] = {{"Béla", -9000.0}, {"anna", -12000.0}, {"Cecil", 500.0}, {"dóra", -100.0}};
    table.setRowCount(static_cast<int>(std::size(cells)));
    for (int row = 0; row < table.rowCount(); ++row) {
        auto* rider = new SettlementSortItem(QString::fromUtf8(cells[row].text));
        // As text, "-100" would sort before "-12000"; the number stored under SORT_ROLE gives the
        // order by value instead.
        auto* amount = new SettlementSortItem(QString::number(*cells[row].value));
        amount->setData(SettlementSortItem::SORT_ROLE, *cells[row].value);
        table.setItem(row, 0, rider);
        table.setItem(row, 1, amount);
    }
    table.sortItems(1, Qt::AscendingOrder);
    QStringList by_amount;
    for (int row = 0; row < table.rowCount(); ++row)
        by_amount << table.item(row, 1)->text();
    EXPECT_EQ(by_amount, (QStringList{QStringLiteral("-12000"), QStringLiteral("-9000"),
                                      QStringLiteral("-100"), QStringLiteral("500")}));
    // The rider cells carry no SORT_ROLE value and compare by text. A case-sensitive comparison
    // would put "Béla" and "Cecil" ahead of "anna".
    table.sortItems(0, Qt::AscendingOrder);
    QStringList by_rider;
    for (int row = 0; row < table.rowCount(); ++row)
        by_rider << table.item(row, 0)->text();
    EXPECT_EQ(by_rider, (QStringList{QStringLiteral("anna"), QStringLiteral("Béla"), QStringLiteral("Cecil"),
                                     QStringLiteral("dóra")}));
}

} // namespace
} // namespace vyx::gui::settlement
