// Saving on the billing page of a payments window whose venue server is the real one: what the server
// holds after a save, and two desks that settle the same item.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "gui/checkout/payment_customer_display.h"
#include "gui/payments_window/accounting_workspace.h"
#include "gui/payments_window/payments_window.h"
#include "gui/settlement/settlement_items_table.h"
#include "gui/settlement/settlement_manager_dialog.h"
#include "gui/settlement/settlement_record.h"
#include "gui/startup/network_config.h"
#include "net/client/kavro_sync_client.h"
#include "payments_window_harness.h"

namespace vyx::gui::settlement
{
namespace
{

using common::Json;
using payments_window::PaymentsWindow;
using vyx::test::PaymentsWindowHarness;

// Works on a copy, so the caller's record keeps its keys; erasing a key that isn't there does
// nothing.
Json without_tower(Json record)
{
    for (const char* key : {"tower_status", "tower_server_id", "tower_version", "tower_error"})
        record.erase(key);
    return record;
}

// The harness, with its venue server and settings, lives for the whole test while windows come and
// go. That lets one test close a desk and open another against the same server, which still holds
// what the first one saved.
class VenueSave : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        // Needs the base SetUp first, since the harness is built on the folder root() returns.
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        harness->write_cache(vyx::test::two_riders());
        harness->start_venue_server();
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp: the window goes before the harness that
        // opened it, and the harness before the data folder.
        close_window();
        harness.reset();
        TempDataDirTest::TearDown();
    }

    // Waits for the billing page's background tasks before destroying the window, so that they get
    // the chance to finish while its objects exist. The null checks allow a call with no window,
    // as in the first open_desk() of a test.
    void close_window()
    {
        if (window && window->accounting_workspace() && window->accounting_workspace()->billing_manager)
            window->accounting_workspace()->billing_manager->background_tasks->wait_for_all(10.0);
        window.reset();
    }

    // Opens a window under the given client id and goes to its billing page. The returned
    // reference points into that window, so it is dead after the next open_desk() or
    // close_window().
    SettlementManagerDialog& open_desk(const char* client_id)
    {
        close_window();
        // Set before the window is opened, so that the desk starts up with this id.
        harness->settings.set_value(QStringLiteral("network/client_id"), QString::fromUtf8(client_id));
        window = harness->open(std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
        window->resize(1500, 950);
        window->show();
        PaymentsWindowHarness::settle(*window);
        window->accounting_workspace()->buttons[QStringLiteral("billing")]->click();
        return *window->accounting_workspace()->billing_manager;
    }

    // Reports a missing box with ADD_FAILURE, because the fatal gtest macros can't be used in a
    // function that returns a value; the test then goes on with an empty id.
    std::string first_box(SettlementManagerDialog& desk) const
    {
        for (const vyx::billing::PaymentItem& item : desk.items) {
            if (item.kind == "box")
                return item.id;
        }
        ADD_FAILURE() << "no box item";
        return {};
    }

    // Ticks the row of the given item and sets the payer and payment method. An id that matches no
    // row ticks nothing and raises no failure here.
    void fill(SettlementManagerDialog& desk, const std::string& item_id)
    {
        for (int line = 0; line < desk.item_table->rowCount(); ++line) {
            // Column 0 carries both the checkbox and, under UserRole, the item id used to find the
            // row.
            QTableWidgetItem* box = desk.item_table->item(line, 0);
            if (box->data(Qt::UserRole).toString().toStdString() == item_id)
                box->setCheckState(Qt::Checked);
        }
        desk.billing_name->setText(QStringLiteral("Kovács Anna"));
        desk.payment_method->setCurrentText(QStringLiteral("Készpénz"));
    }

    Json venue_settlements() { return harness->venue_settlements(); }

    Json stored_settlements() const { return PaymentsWindowHarness::stored_settlements(*window); }

    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
};

TEST_F(VenueSave, TheVenueServerHoldsTheStoredRecordAndRefusesASecondDeskTheSameItem)
{
    SettlementManagerDialog& first = open_desk("desk-1");
    const std::string box = first_box(first);
    fill(first, box);
    ASSERT_TRUE(first.save_without_invoice()) << harness->prompter.calls().back().title.toStdString() << ": "
                                              << harness->prompter.calls().back().text.toStdString();
    PaymentsWindowHarness::settle(*window);
    const Json stored = stored_settlements();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["tower_status"], "committed");
    Json held = venue_settlements();
    ASSERT_EQ(held.size(), 1u);
    // Apart from the four tower_* keys, the server must hold the very record that the desk stored.
    EXPECT_EQ(without_tower(held[0]), without_tower(stored[0]));

    // The second desk's own file does not know the first desk's settlement yet: it opens while the
    // venue server is out of reach and reaches it again for the save.
    const auto file = window->settlements_state_file();
    // The path was asked for first because this call destroys the window that knows it.
    close_window();
    // Kept in a variable so that the file can be compared with the same bytes after the refused
    // save.
    const std::string other_file = R"({"settlements": [{"id": "other", "paid": false, "item_ids": []}]})";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << other_file;
    harness->settings.set_value(QStringLiteral("network/server_url"),
                                QString::fromUtf8(PaymentsWindowHarness::CLOSED_URL));
    SettlementManagerDialog& second = open_desk("desk-2");
    harness->settings.set_value(QStringLiteral("network/server_url"),
                                QString::fromStdString(harness->venue->url()));
    fill(second, box);
    // The item is free as far as this desk's file tells, so the refusal has to come from the
    // server, which holds the first desk's claim on the same box.
    EXPECT_FALSE(second.save_without_invoice());
    const auto warnings = harness->prompter.calls_of(look::PromptKind::Warning);
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back().title, QStringLiteral("A torony nem igazolta vissza"));
    EXPECT_EQ(warnings.back().text, QStringLiteral("A torony nem fogadta el az elszámolást.\n\nA végleges "
                                                   "bizonylat kiállítása nem indult el."));
    EXPECT_EQ(vyx::test::read_text_file(file), other_file) << "byte-identical";
    held = venue_settlements();
    ASSERT_EQ(held.size(), 1u) << "one claim";
    // The one record held is still the first desk's, so the refused save neither replaced it nor
    // added to it.
    EXPECT_EQ(held[0]["id"], stored[0]["id"]);
}

TEST_F(VenueSave, AReversedPaymentSavedAgainStartsItsSecondCycleAtTheVenueServerToo)
{
    // This desk is opened just to learn a real box id and the path of the settlements file. Both
    // are copies, so they outlast the window closed below.
    SettlementManagerDialog& probe = open_desk("desk-1");
    const std::string box = first_box(probe);
    const auto file = window->settlements_state_file();
    close_window();
    // Nothing has been saved yet, so the folder may be missing, and ofstream doesn't create
    // folders.
    std::filesystem::create_directories(file.parent_path());
    // A payment that was made and then reversed. It has no payment_cycle, so the 2 expected below
    // means that a record without the key counts as being in its first cycle.
    const Json reversed = {{"id", "r1"},
                           {"billing_name", "Kovács Anna"},
                           {"payment_method", "Készpénz"},
                           {"item_ids", {box}},
                           {"paid", true},
                           {"payment_reversed", true},
                           {"payment_reversed_at", "2026-05-01T11:00"},
                           {"payment_reversal_reason", "Téves rögzítés"},
                           {"invoice_pdf", "payments/invoices/E-1.pdf"}};
    std::ofstream(file, std::ios::binary | std::ios::trunc) << Json{{"settlements", {reversed}}}.dump();

    SettlementManagerDialog& desk = open_desk("desk-1");
    // The row is looked up by id and not assumed to be 0; if r1 wasn't loaded, -1 stops the test
    // before a row is selected.
    int row = -1;
    for (std::size_t index = 0; index < desk.settlements.size(); ++index) {
        if (SettlementStore::record_id(desk.settlements[index]) == "r1")
            row = static_cast<int>(index);
    }
    ASSERT_GE(row, 0);
    desk.load_selected_settlement(row);
    ASSERT_TRUE(desk.save_settlement(true, "none", false))
        << harness->prompter.calls().back().text.toStdString();
    PaymentsWindowHarness::settle(*window);

    Json on_disk;
    for (const Json& record : stored_settlements()) {
        if (record.value("id", "") == "r1")
            on_disk = record;
    }
    Json at_venue;
    for (const Json& record : venue_settlements()) {
        if (record.value("id", "") == "r1")
            at_venue = record;
    }
    for (const Json* record : std::vector<const Json*>{&on_disk, &at_venue}) {
        // A record that wasn't found is still a null Json, so the test stops here before reading
        // its keys.
        ASSERT_TRUE(record->is_object());
        EXPECT_EQ((*record)["payment_cycle"], 2);
        EXPECT_EQ((*record)["payment_reversed"], false);
        // The flag stays in the record as false, but the time of the reversal is removed.
        EXPECT_FALSE(record->contains("payment_reversed_at"));
        // The invoice of the first cycle is kept through the second.
        EXPECT_EQ((*record)["invoice_pdf"], "payments/invoices/E-1.pdf");
    }
}

TEST_F(VenueSave, EnteringBillingPushesTheDesksPictureAndLeavingStopsItsIdleTimer)
{
    SettlementManagerDialog& desk = open_desk("desk-1");
    checkout::PaymentCustomerDisplay* display = window->customer_display;
    ASSERT_NE(display, nullptr);
    display->set_enabled(true);
    // Filled in while billing is open; the name must still be in the form when the page is entered
    // again below.
    fill(desk, first_box(desk));
    window->accounting_workspace()->buttons[QStringLiteral("payment")]->click();
    EXPECT_FALSE(desk.customer_display_idle_timer->isActive());
    EXPECT_NE(display->snapshot().value("stage", ""), "Számlázás") << "the checkout's own picture";

    // Coming back is enough to replace the checkout's picture; no field is edited in between.
    window->accounting_workspace()->buttons[QStringLiteral("billing")]->click();
    EXPECT_EQ(display->snapshot()["stage"], "Számlázás");
    EXPECT_EQ(display->snapshot()["customer"], "Kovács Anna");
    EXPECT_TRUE(desk.customer_display_idle_timer->isActive());
    // Leaves for a different page than the first time, which shows that stopping the timer isn't
    // tied to the payment page.
    window->accounting_workspace()->buttons[QStringLiteral("cash")]->click();
    EXPECT_FALSE(desk.customer_display_idle_timer->isActive());
}

} // namespace
} // namespace vyx::gui::settlement
