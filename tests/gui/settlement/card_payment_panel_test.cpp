// The card payment panel of the desk: the charge made on a stand-alone terminal is recorded by hand
// and a paid card settlement closes only for the recorded amount.
#include <memory>
#include <string>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>

#include <gtest/gtest.h>

#include "../../support/gui/recording_settlement_host.h"
#include "../../support/temp_dir.h"
#include "app/settings_store.h"
#include "common/clock.h"
#include "gui/look/screenshot.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/settlement/settlement_card_panel.h"
#include "gui/settlement/settlement_items_table.h"
#include "gui/settlement/settlement_manager_dialog.h"

namespace vyx::gui::settlement
{
namespace
{

using common::Json;
using look::PromptKind;

look::ScreenInfo screen()
{
    const QRect area(0, 0, 1600, 1000);
    return look::ScreenInfo{QStringLiteral("main"), area, area, 1.0, true};
}

// A status without a look of its own, such as cancelled, gets the pending one. Successful and
// legacy both count as confirmed, though only the first comes from a recorded charge.
TEST(CardPaymentPanel, EachStateHasItsTextAndColour)
{
    const struct
    {
        const char* status;
        const char* text;
        const char* colour;
        bool confirmed;
    } cases[] = {
        {"pending", "Fizetésre vár", "#ffd166", false},
        {"successful", "Sikeres terminálfizetés", "#66e3a4", true},
        {"legacy", "Korábban fizetettként rögzítve", "#8edcff", true},
        {"failed", "Sikertelen fizetés", "#ff8290", false},
        {"cancelled", "Fizetésre vár", "#ffd166", false},
    };
    for (const auto& sample : cases) {
        SCOPED_TRACE(sample.status);
        // Statuses are plain text, so a misspelt one is not reported but quietly shown as waiting
        // for payment.
        const CardStatusLook look = card_status_look(QString::fromUtf8(sample.status));
        EXPECT_EQ(look.text, QString::fromUtf8(sample.text));
        EXPECT_EQ(look.colour, QString::fromUtf8(sample.colour));
        EXPECT_EQ(look.confirmed, sample.confirmed);
    }
    // The T of the time becomes a space and the amount is rounded to whole forints and grouped:
    // 12345.5 reads 12 346.
    EXPECT_EQ(card_state_line(QStringLiteral("successful"), QStringLiteral("2026-05-01T12:03:09"), 12345.5),
              QStringLiteral("Sikeres terminálfizetés · 2026-05-01 12:03:09 · 12 346 Ft"));
    // A legacy payment shows its text alone; the 900 passed in is left out.
    EXPECT_EQ(card_state_line(QStringLiteral("legacy"), {}, 900),
              QStringLiteral("Korábban fizetettként rögzítve"));
}

TEST(CardPaymentPanel, TheTerminalLineNamesTheModeAndAChosenProvider)
{
    // The provider is trimmed and added after the mode, except when it is blank or the "none
    // chosen" text. Manual mode leaves it out too, while an unknown mode takes the manual text and
    // still adds it.
    const struct
    {
        const char* mode;
        const char* provider;
        const char* line;
    } cases[] = {
        {"manual", "OTP", "Kézi POS-mód: nincs közvetlen terminálkapcsolat"},
        {"network", "Nincs kiválasztva", "Előkészítve hálózati ECR/POS kapcsolathoz"},
        {"serial", " Ingenico ", "Előkészítve USB/soros ECR kapcsolathoz · Ingenico"},
        {"api", "", "Előkészítve szolgáltatói API-kapcsolathoz"},
        {"bluetooth", "OTP", "Kézi POS-mód: nincs közvetlen terminálkapcsolat · OTP"},
    };
    for (const auto& sample : cases) {
        SCOPED_TRACE(sample.mode);
        EXPECT_EQ(card_configuration_line(QString::fromUtf8(sample.mode), QString::fromUtf8(sample.provider)),
                  QString::fromUtf8(sample.line));
    }
}

// Builds one rider's charges: the box fee is always set, while an entry or a prize is added only
// when above zero.
payments::PaymentRow row(const std::string& licence, const std::string& rider, double box, double entry,
                         double prize)
{
    payments::PaymentRow charge;
    charge.license_no = licence;
    charge.rider_name = rider;
    // Derives the horse's number from the licence, so 1001 gives 10010 and the two riders never
    // share a horse.
    charge.horse_no = licence + "0";
    charge.horse_name = "Csillag";
    charge.stable_fee = box;
    if (entry > 0)
        charge.entry_fees.set("Nevezés", entry);
    if (prize > 0)
        charge.prizes.set("1. hely", prize);
    return charge;
}

// Kiss Anna owes a box of 12,000 and an entry of 3,000; Nagy Béla won 15,000 against a box of 12,000.
class CardPayment : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        // Created once per test and not in open(), so settings written before or between dialogs
        // are still there for the next one.
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
    }
    void TearDown() override
    {
        // The dialog holds pointers into the fixture and works on files in the data directory, so
        // it goes first.
        desk.reset();
        TempDataDirTest::TearDown();
    }

    std::filesystem::path file() const { return data_dir() / "555/payments/settlements.json"; }

    // Builds the dialog from the fixture's current host, runner and embedded values, which must
    // therefore be set beforehand. A second call replaces the dialog, so references from an
    // earlier call are no longer valid.
    SettlementManagerDialog& open(const std::vector<Json>& records = {})
    {
        // With no records the state file is left as it is, so the dialog starts from whatever an
        // earlier one saved.
        if (!records.empty())
            vyx::test::write_text_file(file(), Json{{"settlements", records}}.dump());
        SettlementManagerDeps deps;
        deps.settings = settings.get();
        deps.prompter = &prompter;
        deps.screens = &screens;
        deps.clock = &clock;
        // The runner is copied, so assigning a new one to the fixture later does not reach an open
        // dialog.
        deps.dialog_runner = runner;
        deps.host = host;
        SettlementManagerArgs args;
        args.embedded = embedded;
        args.charges = {row("1001", "Kiss Anna", 12000, 3000, 0), row("1002", "Nagy Béla", 12000, 0, 15000)};
        args.state_file = file();
        desk = std::make_unique<SettlementManagerDialog>(std::move(deps), std::move(args));
        // Name and document number are filled in so that the refusals checked in the tests come
        // from the card rules.
        desk->billing_name->setText(QStringLiteral("Kiss Anna"));
        desk->counter_document_number->setText(QStringLiteral("VSZ-1"));
        return *desk;
    }

    // Finds an item by rider and kind, since the dialog assigns the ids. The first match wins.
    std::string id_of(const std::string& rider, const std::string& kind) const
    {
        for (const vyx::billing::PaymentItem& item : desk->items) {
            if (item.rider == rider && item.kind == kind)
                return item.id;
        }
        // ASSERT macros need a function returning void, so a missing item is reported this way and
        // the test goes on.
        ADD_FAILURE() << rider << " " << kind;
        return {};
    }

    // Ticks the box as an operator would: the id sits in the first column's user data, and
    // changing the check state makes the table signal the change. An id that is not in the table
    // changes nothing.
    void tick(const std::string& id)
    {
        for (int line = 0; line < desk->item_table->rowCount(); ++line) {
            QTableWidgetItem* box = desk->item_table->item(line, 0);
            if (box->data(Qt::UserRole).toString().toStdString() == id)
                box->setCheckState(Qt::Checked);
        }
    }

    QString last_title() const
    {
        return prompter.calls().empty() ? QString() : prompter.calls().back().title;
    }

    std::unique_ptr<app::SettingsStore> settings;
    look::ScriptedPrompter prompter;
    look::FixedScreenProvider screens{{screen()}};
    common::FakeClock clock;
    look::DialogRunner runner;
    // Null means the dialog runs without a workspace around it.
    SettlementHost* host = nullptr;
    bool embedded = false;
    std::unique_ptr<SettlementManagerDialog> desk;
};

TEST_F(CardPayment, ARecordedPaymentFallsBackWhenTheSelectionChanges)
{
    SettlementManagerDialog& dialog = open();
    dialog.payment_method->setCurrentText(QStringLiteral("Bankkártya"));
    EXPECT_TRUE(dialog.card_payment_panel->isVisibleTo(&dialog));
    tick(id_of("Kiss Anna", "box"));

    // The first argument asks for a paid settlement, which a card payment allows only after its
    // charge is recorded.
    EXPECT_FALSE(dialog.save_settlement(true, "none", false));
    EXPECT_EQ(last_title(), QStringLiteral("Bankkártyás fizetés nincs visszaigazolva"));
    EXPECT_EQ(
        prompter.calls().back().text,
        QStringLiteral("Előbb végezd el a terhelést a POS-terminálon, add meg a tranzakcióazonosítót, majd "
                       "kattints a „Sikeres fizetés rögzítése” gombra."));

    // Blanks do not count as a transaction id, so the status stays pending.
    dialog.card_transaction_id->setText(QStringLiteral("   "));
    dialog.card_confirm_button->click();
    EXPECT_EQ(last_title(), QStringLiteral("Hiányzó tranzakcióazonosító"));
    EXPECT_EQ(dialog.card_transaction_id->text(), QStringLiteral("   ")) << "the field keeps what was typed";
    EXPECT_EQ(dialog.card_payment_status, QStringLiteral("pending"));

    // The id is stored trimmed, and the amount payable at this moment, the 12,000 of the box, is
    // kept with it.
    dialog.card_transaction_id->setText(QStringLiteral(" AUTH-4471 "));
    dialog.card_confirm_button->click();
    EXPECT_EQ(dialog.card_payment_status, QStringLiteral("successful"));
    EXPECT_EQ(dialog.card_transaction_id->text(), QStringLiteral("AUTH-4471"));
    EXPECT_DOUBLE_EQ(dialog.card_payment_amount, 12000);
    // Once recorded, the button and the field are locked, so the id cannot drift away from the
    // charge it belongs to.
    EXPECT_FALSE(dialog.card_confirm_button->isEnabled());
    EXPECT_TRUE(dialog.card_transaction_id->isReadOnly());
    // The expected time is taken from the fake clock. The replacement touches just the T of the
    // time, as the text before it has no capital T.
    EXPECT_EQ(
        dialog.card_payment_state_label->text(),
        QString::fromStdString("Sikeres terminálfizetés · " + common::local_iso_seconds(clock.now_utc()))
                .replace(QLatin1Char('T'), QLatin1Char(' ')) +
            QStringLiteral(" · 12 000 Ft"));

    // One more item ticked: the charge no longer covers what is payable.
    tick(id_of("Kiss Anna", "entry"));
    // Payable rises from 12,000 to 15,000 while the charge was for 12,000, so id, time and amount
    // are all dropped and the controls open again.
    EXPECT_EQ(dialog.card_payment_status, QStringLiteral("pending"));
    EXPECT_TRUE(dialog.card_transaction_id->text().isEmpty());
    EXPECT_TRUE(dialog.card_payment_at.isEmpty());
    EXPECT_DOUBLE_EQ(dialog.card_payment_amount, 0);
    EXPECT_TRUE(dialog.card_confirm_button->isEnabled());
    EXPECT_FALSE(dialog.save_settlement(true, "none", false));
    EXPECT_EQ(last_title(), QStringLiteral("Bankkártyás fizetés nincs visszaigazolva"));
    EXPECT_TRUE(dialog.save_settlement(false, "none", false)) << "an unpaid save needs no charge";

    dialog.card_transaction_id->setText(QStringLiteral("AUTH-4472"));
    ASSERT_TRUE(dialog.mark_card_payment_successful());
    // The new record covers both items: 12,000 + 3,000 = 15,000, which now matches what is payable
    // and lets the paid save through.
    EXPECT_DOUBLE_EQ(dialog.card_payment_amount, 15000);
    ASSERT_TRUE(dialog.save_settlement(true, "none", false));
    // The charge is stored with the settlement, so its state can be restored when the record is
    // loaded.
    const Json& record = dialog.settlements.back();
    EXPECT_EQ(record["card_payment_status"], "successful");
    EXPECT_EQ(record["card_transaction_id"], "AUTH-4472");
    EXPECT_DOUBLE_EQ(record["card_payment_amount"].get<double>(), 15000);
}

// Covers a selection that comes out in the rider's favour: 12,000 for the box less a prize of
// 15,000 leaves -3,000.
TEST_F(CardPayment, NothingPayableNeedsNoChargeAndRefusesOne)
{
    SettlementManagerDialog& dialog = open();
    dialog.payment_method->setCurrentText(QStringLiteral("Bankkártya"));
    tick(id_of("Nagy Béla", "box"));
    tick(id_of("Nagy Béla", "prize"));
    dialog.card_transaction_id->setText(QStringLiteral("AUTH-1"));
    // Even with an id typed in there is nothing to charge, so no record is made.
    EXPECT_FALSE(dialog.mark_card_payment_successful());
    EXPECT_EQ(last_title(), QStringLiteral("Nincs bankkártyával fizetendő összeg"));
    EXPECT_EQ(dialog.card_payment_status, QStringLiteral("pending"));
    // The status is still pending, yet the paid save goes through because no money is due from the
    // rider.
    EXPECT_TRUE(dialog.save_settlement(true, "none", false));
}

TEST_F(CardPayment, AnOldPaidCardSettlementCountsAsPaid)
{
    // Opened once just to learn the id of the box item. The second dialog gets the same charges
    // and must arrive at the same id, or the record would point to nothing.
    open();
    const std::string box = id_of("Kiss Anna", "box");
    SettlementManagerDialog& dialog = open({Json{{"id", "old"},
                                                 {"billing_name", "Kiss Anna"},
                                                 {"payment_method", "Bankkártya"},
                                                 {"item_ids", {box}},
                                                 {"paid", true}}});
    dialog.load_selected_settlement(0);
    // The record is a paid card settlement without any card fields, so loading it gives the legacy
    // status instead of pending.
    EXPECT_EQ(dialog.card_payment_status, QStringLiteral("legacy"));
    EXPECT_EQ(dialog.card_payment_state_label->text(), QStringLiteral("Korábban fizetettként rögzítve"));
    EXPECT_FALSE(dialog.card_confirm_button->isEnabled());
    // Legacy counts as confirmed, so saving it as paid again asks for no new charge.
    EXPECT_TRUE(dialog.save_settlement(true, "none", false));
}

TEST_F(CardPayment, TheMethodDecidesThePanelAndTheReceiptType)
{
    SettlementManagerDialog& dialog = open();
    dialog.payment_method->setCurrentText(QStringLiteral("Bankkártya"));
    tick(id_of("Kiss Anna", "box"));
    dialog.card_transaction_id->setText(QStringLiteral("AUTH-9"));
    ASSERT_TRUE(dialog.mark_card_payment_successful());

    const struct
    {
        const char* method;
        const char* type;
    } cases[] = {
        {"Készpénz", "invoice"}, {"Pénztárgép", "receipt"}, {"Átutalás", "invoice"}, {"Nyugta", "receipt"}};
    for (const auto& sample : cases) {
        SCOPED_TRACE(sample.method);
        // Put back to invoice before each method, so a receipt left by the previous row cannot
        // pass for the result of this one. The entry is found by its stored key, not its label.
        dialog.manual_company_document_type->setCurrentIndex(
            dialog.manual_company_document_type->findData(QStringLiteral("invoice")));
        dialog.payment_method->setCurrentText(QString::fromUtf8(sample.method));
        EXPECT_FALSE(dialog.card_payment_panel->isVisibleTo(&dialog));
        EXPECT_EQ(dialog.manual_company_document_type->currentData().toString(),
                  QString::fromUtf8(sample.type));
        // The selection and its amount have not changed, so the recorded charge still fits and is
        // there when the operator returns to card payment.
        EXPECT_EQ(dialog.card_payment_status, QStringLiteral("successful"))
            << "switching away keeps the record";
    }
    dialog.payment_method->setCurrentText(QStringLiteral("Bankkártya"));
    EXPECT_TRUE(dialog.card_payment_panel->isVisibleTo(&dialog));
}

// With a workspace around it the dialog asks the host to show its settings page; alone it runs a
// dialog and reads the settings again only if that is accepted.
TEST_F(CardPayment, TheTerminalSettingsOpenOnTheWorkspacePageOrAsTheirOwnDialog)
{
    vyx::test::RecordingSettlementHost workspace;
    host = &workspace;
    embedded = true;
    // False because the call merely opens the page: nothing has been accepted yet when it returns.
    EXPECT_FALSE(open().configure_card_terminal());
    ASSERT_FALSE(workspace.calls.empty());
    EXPECT_EQ(workspace.calls.back(), "show_settings terminal");

    // Must be set before the next open(). The new dialog then holds no pointer to the local
    // workspace, which is gone by the time TearDown runs.
    host = nullptr;
    embedded = false;
    int answer = QDialog::Rejected;
    // Stands in for the operator. It captures answer by reference, so changing the variable later
    // changes the outcome in the dialog's copy as well.
    runner = [this, &answer](QDialog&) {
        // Written even when the dialog is rejected, which shows that the label keeps its old text
        // because it is not read again.
        settings->set_value(QStringLiteral("card_terminal/mode"), QStringLiteral("serial"));
        return answer;
    };
    SettlementManagerDialog& dialog = open();
    EXPECT_FALSE(dialog.configure_card_terminal());
    EXPECT_EQ(dialog.card_configuration_label->text(),
              QStringLiteral("Kézi POS-mód: nincs közvetlen terminálkapcsolat"));
    answer = QDialog::Accepted;
    // Goes through the menu action this time and ends in the same method; now the accepted dialog
    // refreshes the label to the serial mode.
    dialog.card_terminal_settings_action->trigger();
    EXPECT_EQ(dialog.card_configuration_label->text(),
              QStringLiteral("Előkészítve USB/soros ECR kapcsolathoz"));
}

TEST_F(CardPayment, Screenshots)
{
    // Makes pictures for people to look at, so an ordinary run skips it; GTEST_SKIP returns from
    // the test here.
    if (qEnvironmentVariableIsEmpty("VYX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "VYX_SCREENSHOT_DIR is not set";
    // Set before the dialog opens, as it reads the terminal settings while it is being built.
    settings->set_value(QStringLiteral("card_terminal/mode"), QStringLiteral("network"));
    settings->set_value(QStringLiteral("card_terminal/provider"), QStringLiteral("Ingenico"));
    SettlementManagerDialog& dialog = open();
    dialog.billing_address->setText(QStringLiteral("1111 Budapest, Lovarda utca 1."));
    dialog.payment_method->setCurrentText(QStringLiteral("Bankkártya"));
    tick(id_of("Kiss Anna", "box"));
    tick(id_of("Kiss Anna", "entry"));
    dialog.show();
    // The operator drags the form pane open to see the whole card panel.
    dialog.content_splitter->setSizes({340, 440});
    // Lets pending layout and paint work finish, so the picture shows the new pane sizes.
    QApplication::processEvents();
    look::save_screenshot(dialog, QStringLiteral("settlement-card-pending"));
    dialog.card_transaction_id->setText(QStringLiteral("AUTH-4471"));
    ASSERT_TRUE(dialog.mark_card_payment_successful());
    QApplication::processEvents();
    look::save_screenshot(dialog, QStringLiteral("settlement-card-successful"));

    // Kiss Anna's items must be unticked first, or they would be added to Nagy Béla's total.
    dialog.clear_item_checks();
    dialog.payment_method->setCurrentText(QStringLiteral("Készpénz"));
    tick(id_of("Nagy Béla", "box"));
    tick(id_of("Nagy Béla", "prize"));
    dialog.billing_name->setText(QStringLiteral("Nagy Béla"));
    QApplication::processEvents();
    // 12,000 less 15,000 is -3,000; the label shows the amount without a sign and says that it
    // goes back to the rider.
    EXPECT_EQ(dialog.payable_label->text(), QStringLiteral("Fizetendő: 3 000 Ft visszajár"));
    look::save_screenshot(dialog, QStringLiteral("settlement-totals-setoff"));
}

} // namespace
} // namespace vyx::gui::settlement
