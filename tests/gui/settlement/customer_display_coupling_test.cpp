// The desk and the customer display: what it shows, how often it is pushed, and the idle rule, with
// the test firing the timers itself.
#include <memory>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/settings_store.h"
#include "gui/checkout/payment_customer_display.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/settlement/customer_display_coupling.h"
#include "gui/settlement/settlement_items_table.h"
#include "gui/settlement/settlement_manager_dialog.h"

namespace vyx::gui::settlement
{
namespace
{

using common::Json;
using vyx::billing::PaymentItem;

// One fixed 1600 by 1000 screen, so placement does not depend on the monitors of the machine
// running the tests.
look::ScreenInfo screen()
{
    const QRect area(0, 0, 1600, 1000);
    return look::ScreenInfo{QStringLiteral("main"), area, area, 1.0, true};
}

// Costs are passed as negative amounts and prizes as positive ones. The id is built from rider,
// horse and kind, so two items that agree in all three share an id.
PaymentItem item(const std::string& rider, const std::string& horse, const std::string& kind, double amount,
                 const std::string& label = "Boxdíj")
{
    PaymentItem result;
    result.id = rider + "|" + horse + "|" + kind;
    result.kind = kind;
    result.label = label;
    result.amount = amount;
    result.rider = rider;
    result.horse = horse;
    return result;
}

// Rider names are compared trimmed, so " Kiss Anna " is no second rider, and a horse with two
// items is named once. The subtitle lists three horses and counts the rest: A, B, C and D give "A
// · B · C · +1 ló". Several riders become a count, and without items the buyer's name takes the
// customer line.
TEST(CustomerDisplaySnapshot, NamesTheRidersAndHorsesOfTheItems)
{
    const struct
    {
        const char* name;
        std::vector<PaymentItem> items;
        const char* customer;
        const char* subtitle;
    } cases[] = {
        {"one rider, two horses",
         {item("Kiss Anna", "Csillag", "box", -10000), item(" Kiss Anna ", "Vihar", "box", -10000),
          item("Kiss Anna", "Csillag", "entry", -3000)},
         "Kiss Anna",
         "Csillag · Vihar"},
        {"four horses",
         {item("Kiss Anna", "A", "box", -1), item("Kiss Anna", "B", "box", -1),
          item("Kiss Anna", "C", "box", -1), item("Kiss Anna", "D", "box", -1)},
         "Kiss Anna",
         "A · B · C · +1 ló"},
        {"two riders",
         {item("Kiss Anna", "", "box", -1), item("Nagy Béla", "", "box", -1)},
         "2 kiválasztott lovas",
         ""},
        {"no items", {}, "Lovasklub Kft.", ""},
    };
    // The spaces around the name are there to be trimmed, both in the billing block and where the
    // buyer stands in as the customer.
    const CustomerDisplayBuyer buyer{"  Lovasklub Kft. ", "1111 Budapest", "12345678-1-42", "", "", ""};
    for (const auto& sample : cases) {
        SCOPED_TRACE(sample.name);
        const Json snapshot = settlement_display_snapshot(sample.items, buyer, "Készpénz");
        EXPECT_EQ(snapshot["customer"], sample.customer);
        EXPECT_EQ(snapshot["subtitle"], sample.subtitle);
        // Naming a horse once does not merge its rows: the first sample has three items for two
        // horses and keeps three rows.
        EXPECT_EQ(snapshot["items"].size(), sample.items.size());
        EXPECT_EQ(snapshot["billing"]["name"], "Lovasklub Kft.");
        EXPECT_EQ(snapshot["payment_method"], "Készpénz");
    }
}

// The costs add up to 2500 + 12000 = 14500, shown as a positive total although the items are
// negative. The prize of 8000 is smaller than that, so it is set off in full and 14500 - 8000 =
// 6500 stays payable.
TEST(CustomerDisplaySnapshot, ItemsCarryTheirDayDetailAndSignedAmount)
{
    const Json snapshot = settlement_display_snapshot(
        {item("Kiss Anna", "Csillag", "start", -2500, "2. versenyszám (2026-05-02)"),
         item("Kiss Anna", "", "prize", 8000, ""), item("Kiss Anna", "Csillag", "box", -12000)},
        {}, "Bankkártya");
    const Json& rows = snapshot["items"];
    // The day is taken from the date inside the label and rewritten in the Hungarian form.
    EXPECT_EQ(rows[0]["day"], "2026.05.02.");
    EXPECT_EQ(rows[0]["detail"], "Kiss Anna · Csillag");
    // An empty label falls back to a general word, and a missing horse leaves the rider alone in
    // the detail, without a separator.
    EXPECT_EQ(rows[1]["label"], "Tétel");
    EXPECT_EQ(rows[1]["detail"], "Kiss Anna");
    EXPECT_DOUBLE_EQ(rows[1]["amount"].get<double>(), 8000);
    EXPECT_DOUBLE_EQ(snapshot["costs"].get<double>(), 14500);
    EXPECT_DOUBLE_EQ(snapshot["prizes"].get<double>(), 8000);
    EXPECT_DOUBLE_EQ(snapshot["setoff"].get<double>(), 8000);
    EXPECT_DOUBLE_EQ(snapshot["payable"].get<double>(), 6500);
}

// A click is a press and a release but counts once, by its press; moving the pointer or dragging a
// finger counts for nothing on its own.
TEST(CustomerDisplayActivity, OnlyPressesCount)
{
    const struct
    {
        QEvent::Type type;
        bool counts;
    } cases[] = {
        {QEvent::KeyPress, true},    {QEvent::MouseButtonPress, true}, {QEvent::MouseButtonDblClick, true},
        {QEvent::Wheel, true},       {QEvent::TouchBegin, true},       {QEvent::TabletPress, true},
        {QEvent::MouseMove, false},  {QEvent::KeyRelease, false},      {QEvent::MouseButtonRelease, false},
        {QEvent::TouchUpdate, false}};
    for (const auto& sample : cases)
        EXPECT_EQ(is_customer_display_activity(sample.type), sample.counts) << sample.type;
}

// The horse number is the licence with a zero appended (1001 gives 10010), so rows with different
// licences also differ in their horse.
payments::PaymentRow row(const std::string& licence, const std::string& rider, const std::string& horse)
{
    payments::PaymentRow charge;
    charge.license_no = licence;
    charge.rider_name = rider;
    charge.horse_no = licence + "0";
    charge.horse_name = horse;
    charge.stable_fee = 10000.0;
    return charge;
}

// The timer's timeout as if its time had come, without waiting for it.
void fire(QTimer* timer)
{
    // Stopped first, so the real expiry cannot follow the simulated one; a handler may start the
    // timer again.
    timer->stop();
    // QTimer::timeout is a private signal that outside code cannot emit, so it is invoked by name.
    // This reaches the handlers even if the timer was not running.
    QMetaObject::invokeMethod(timer, "timeout");
}

// Shift puts no text into a line edit, so the target sees a key press without its content
// changing. sendEvent() delivers at once and passes the application's event filters.
void press_key(QWidget* target)
{
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void mouse(QWidget* target, QEvent::Type type)
{
    const QPointF at(5, 5);
    // The first button argument is the one that caused the event, none for a move; the second is
    // the set held down afterwards, which is the left button for a press and empty for a move or a
    // release.
    QMouseEvent event(type, at, target->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A snapshot the tests put on the display themselves. While it is still there, the desk has pushed
// nothing since.
const Json SENTINEL = {{"stage", "untouched"}};

// The fixture owns the display and the desk borrows it, so a test can switch it, overwrite its
// snapshot or put it on standby from outside, as the checkout would, and then see how the desk
// reacts.
class DisplayCoupling : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        // Built on the settings store, which therefore has to exist first. It starts switched off
        // here; tests that need standby or the idle timer enable it before opening the desk.
        shared = std::make_unique<checkout::PaymentCustomerDisplay>(*settings, screens);
    }
    void TearDown() override
    {
        // The desk holds a raw pointer to the display, so it has to go before the display does.
        desk.reset();
        shared.reset();
        TempDataDirTest::TearDown();
    }

    SettlementManagerDialog& open(bool embedded = false)
    {
        SettlementManagerDeps deps;
        deps.settings = settings.get();
        deps.prompter = &prompter;
        deps.screens = &screens;
        SettlementManagerArgs args;
        args.charges = {row("1001", "Kiss Anna", "Csillag"), row("1002", "Nagy Béla", "Vihar")};
        args.state_file = data_dir() / "555/payments/settlements.json";
        args.customer_display = shared.get();
        args.embedded = embedded;
        desk = std::make_unique<SettlementManagerDialog>(std::move(deps), std::move(args));
        // Lets work queued during construction finish, so that it cannot overwrite a sentinel the
        // test sets next.
        QApplication::processEvents();
        return *desk;
    }

    // Ticking alone leaves the push to the refresh timer; firing that timer brings the display up
    // to date before the helper returns.
    void tick_first()
    {
        desk->item_table->item(0, 0)->setCheckState(Qt::Checked);
        fire(desk->customer_display_refresh_timer);
    }

    bool untouched() const { return shared->snapshot() == SENTINEL; }

    std::unique_ptr<app::SettingsStore> settings;
    look::ScriptedPrompter prompter;
    look::FixedScreenProvider screens{{screen()}};
    std::unique_ptr<checkout::PaymentCustomerDisplay> shared;
    std::unique_ptr<SettlementManagerDialog> desk;
};

// Two routes to the display: typed text waits for the refresh timer, while a new payment method is
// pushed without any timer being fired.
TEST_F(DisplayCoupling, TypingPushesOnceAfterTheBurstAndAMethodChangeAtOnce)
{
    SettlementManagerDialog& dialog = open();
    shared->update_snapshot(SENTINEL);
    QTest::keyClicks(dialog.billing_name, QStringLiteral("Kiss"));
    EXPECT_TRUE(untouched()) << "no push while typing";
    EXPECT_TRUE(dialog.customer_display_refresh_timer->isActive());
    fire(dialog.customer_display_refresh_timer);
    // Nothing is ticked, so the typed buyer name stands in as the customer.
    EXPECT_EQ(shared->snapshot()["customer"], "Kiss");
    EXPECT_EQ(shared->snapshot()["stage"], "Számlázás");
    // The sentinel is put back to catch a second push: one still queued from the other keystrokes
    // would replace it while events are processed.
    shared->update_snapshot(SENTINEL);
    QApplication::processEvents();
    EXPECT_TRUE(untouched()) << "one push for the burst";

    dialog.payment_method->setCurrentText(QStringLiteral("Bankkártya"));
    EXPECT_EQ(shared->snapshot()["payment_method"], "Bankkártya");
    // Switched off, the display gets its pictures but no standby or idle timer.
    EXPECT_FALSE(shared->is_passive());
    EXPECT_FALSE(dialog.customer_display_idle_timer->isActive());
}

// Follows one enabled display through its states: standby with nothing ticked, awake after a tick,
// standby after the idle time, awake after a press, and standby again once nothing is ticked.
TEST_F(DisplayCoupling, AfterTheIdleTimeOnlyAPressWakesTheDisplay)
{
    shared->set_enabled(true);
    SettlementManagerDialog& dialog = open();
    EXPECT_TRUE(shared->is_passive()) << "nothing ticked yet";
    tick_first();
    EXPECT_FALSE(shared->is_passive());
    EXPECT_TRUE(dialog.customer_display_idle_timer->isActive());

    fire(dialog.customer_display_idle_timer);
    EXPECT_TRUE(shared->is_passive());
    // Sent to the viewport because that is the widget in an item view that receives the mouse.
    mouse(dialog.item_table->viewport(), QEvent::MouseMove);
    mouse(dialog.billing_name, QEvent::MouseMove);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
    QApplication::sendEvent(dialog.billing_name, &release);
    EXPECT_TRUE(shared->is_passive());
    // The ignored events must not restart the idle countdown either.
    EXPECT_FALSE(dialog.customer_display_idle_timer->isActive());

    // A click anywhere in the program, here on the display itself.
    mouse(shared.get(), QEvent::MouseButtonPress);
    EXPECT_FALSE(shared->is_passive());
    // The waking press also starts a new idle period; without it the display would stay awake
    // after one click.
    EXPECT_TRUE(dialog.customer_display_idle_timer->isActive());

    // Unticking the last item puts it back to standby.
    dialog.clear_item_checks();
    fire(dialog.customer_display_refresh_timer);
    EXPECT_TRUE(shared->is_passive());
    EXPECT_FALSE(dialog.customer_display_idle_timer->isActive());
}

// While another page is in front, the desk's refresh timer, form changes and key presses all leave
// the shared display as it is.
TEST_F(DisplayCoupling, AnotherPageKeepsTheDisplayForTheCheckout)
{
    shared->set_enabled(true);
    SettlementManagerDialog& dialog = open(true);
    tick_first();
    dialog.workspace_active = false;
    shared->update_snapshot(SENTINEL);
    // Standby is set by hand so that a wake-up caused by the desk's input handling would be
    // noticed.
    shared->set_passive(true);
    QTest::keyClicks(dialog.billing_name, QStringLiteral("Kiss"));
    fire(dialog.customer_display_refresh_timer);
    dialog.payment_method->setCurrentText(QStringLiteral("Készpénz"));
    press_key(dialog.billing_name);
    EXPECT_TRUE(untouched());
    EXPECT_TRUE(shared->is_passive()) << "input does not wake it";

    // The flag by itself pushes nothing, so the refresh is called explicitly. The customer is then
    // the rider of the ticked item, not the "Kiss" typed meanwhile.
    dialog.workspace_active = true;
    dialog.refresh_customer_display();
    EXPECT_EQ(shared->snapshot()["customer"], "Kiss Anna");
    EXPECT_FALSE(shared->is_passive());
}

// The desk watches input for the whole program, so it has to stop when it closes; otherwise
// presses made elsewhere would go on waking the display.
TEST_F(DisplayCoupling, AClosedDeskNoLongerWatchesInput)
{
    shared->set_enabled(true);
    SettlementManagerDialog& dialog = open();
    EXPECT_TRUE(dialog._customer_display_activity_filter_installed);
    tick_first();
    // done() ends the dialog but the fixture keeps the object, so its members can still be checked
    // and its timers fired.
    dialog.done(QDialog::Rejected);
    EXPECT_FALSE(dialog._customer_display_activity_filter_installed);
    EXPECT_FALSE(dialog.customer_display_idle_timer->isActive());

    shared->set_passive(true);
    press_key(shared.get());
    mouse(shared.get(), QEvent::MouseButtonPress);
    EXPECT_TRUE(shared->is_passive());
    // Awake this time, because the idle handler would show itself by putting the display on
    // standby.
    shared->set_passive(false);
    fire(dialog.customer_display_idle_timer);
    EXPECT_FALSE(shared->is_passive()) << "a late idle timeout does nothing";
}

// The button mirrors a state that others can change too. Following such a change must not emit
// toggled, or the desk would take it for a press by the user.
TEST_F(DisplayCoupling, TheSwitchFollowsTheSharedDisplayWithoutSwitchingIt)
{
    SettlementManagerDialog& dialog = open();
    int toggles = 0;
    QObject::connect(dialog.customer_display_button, &QPushButton::toggled, [&toggles] { ++toggles; });
    EXPECT_EQ(dialog.customer_display_button->text(), QStringLiteral("Ügyfélkijelző: KI"));

    shared->set_enabled(true); // the checkout's switch
    EXPECT_TRUE(dialog.customer_display_button->isChecked());
    EXPECT_EQ(dialog.customer_display_button->text(), QStringLiteral("Ügyfélkijelző: BE"));
    EXPECT_EQ(dialog.customer_display_button->toolTip(), QStringLiteral("A vásárlói monitor kikapcsolása"));
    EXPECT_EQ(toggles, 0);

    // A real click goes the other way: it switches the shared display off, and the button and its
    // tooltip follow.
    dialog.customer_display_button->click();
    EXPECT_FALSE(shared->is_enabled());
    EXPECT_FALSE(dialog.customer_display_button->isChecked());
    EXPECT_EQ(dialog.customer_display_button->toolTip(),
              QStringLiteral("Az élő fizetési nézet megjelenítése a vásárlói monitoron"));
}

} // namespace
} // namespace vyx::gui::settlement
