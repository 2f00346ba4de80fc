/*
 * Checks the settings dialog of the photocells: first its free functions for hints, test lines and
 * window placement, then the dialog as the panel opens it. The panel hands the open dialog to a
 * runner set by the test, which plays the operator and returns the dialog's result, so no modal
 * loop waits for input. Choices made in the dialog reach the panel and the store only when it is
 * accepted. While it is open, the panel signals test monitoring and passes gate statuses on to its
 * test lines.
 */
#include "gui/screens/photocell_settings_dialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QImage>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "program_look.h"
#include "app/settings_store.h"
#include "gui/look/screen_provider.h"
#include "gui/look/screenshot.h"
#include "gui/screens/compact_combo_box.h"
#include "gui/screens/photocell_panel.h"

namespace vyx::gui::screens
{
namespace
{

// The direct flag is left unset, so the voltage is scaled: 6000 × 3.03 is 18180 mV, which the
// dialog shows as 18,2 V.
hardware::GateStatus online_gate(std::int64_t battery_mv, bool sensor_open = false)
{
    hardware::GateStatus status;
    status.online = true;
    status.sensor_open = sensor_open;
    status.battery_mv = battery_mv;
    status.rssi = -80;
    status.time_synced = true;
    return status;
}

// Keeps the store outside the panel, so a test can read the keys after the dialog has closed and
// see exactly what was written.
class PhotocellDialogTest : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        // Must come before the store is made, because root() supplies its path.
        TempDataDirTest::SetUp();
        m_store = std::make_unique<app::SettingsStore>(root() / "settings.ini");
    }
    app::SettingsStore& store() { return *m_store; }

private:
    std::unique_ptr<app::SettingsStore> m_store;
};

TEST(PhotocellDialogFigures, HintsNameTheObstacleThatArmsTheGate)
{
    // The gate is armed the given number of jumps ahead: 12 − 2 is jump 10. For jump 2 with a lead
    // of 5 the difference is −3, and the hint stops at jump 1. A jump of 0 means the gate is
    // switched off, whatever the lead.
    EXPECT_EQ(arming_hint(QStringLiteral("Cél"), 12, 2),
              QStringLiteral("Cél: a 10. ugrás beírásakor lesz éles"));
    EXPECT_EQ(arming_hint(QStringLiteral("Cél"), 2, 5),
              QStringLiteral("Cél: a 1. ugrás beírásakor lesz éles"));
    EXPECT_EQ(arming_hint(QStringLiteral("Köztes"), 0, 2), QStringLiteral("Köztes: kikapcsolva"));
}

TEST(PhotocellDialogFigures, TestLineShowsBeamAndBatteryVoltage)
{
    struct Case
    {
        nlohmann::json status;
        const char* text;
        bool in_order;
    };
    // A line is in order only when the gate is online and its beam is whole. An offline gate shows
    // dashes for the battery even though 6000 was reported, because the figure is no longer
    // current, and an empty object reads the same way. 18200 marked as direct gives the same 18,2
    // V as the scaled 6000.
    const Case cases[] = {
        {nlohmann::json(online_gate(6000)), "🟢  1. fotocella · START · SUGÁR RENDBEN · AKKU 18,2 V",
         true},
        {nlohmann::json(online_gate(6000, true)), "🔴  1. fotocella · START · SUGÁR MEGSZAKADT · AKKU 18,2 V",
         false},
        {{{"online", false}, {"battery_mv", 6000}},
         "🔴  1. fotocella · START · NINCS VISSZAJELZÉS · AKKU --",
         false},
        {nlohmann::json::object(), "🔴  1. fotocella · START · NINCS VISSZAJELZÉS · AKKU --", false},
        {{{"online", true}, {"battery_mv", 18200}, {"battery_direct_mv", true}},
         "🟢  1. fotocella · START · SUGÁR RENDBEN · AKKU 18,2 V",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The factor is passed in, so the function needs no panel and the result depends on its
        // arguments alone.
        const GateTestLine line = gate_test_line(1, c.status, QStringLiteral("START"), 3.03);
        EXPECT_EQ(line.text, QString::fromUtf8(c.text));
        EXPECT_EQ(line.in_order, c.in_order);
        // The background colour follows in_order, so text and colour cannot disagree about a gate.
        EXPECT_TRUE(line.style.contains(c.in_order ? QStringLiteral("#123d2a") : QStringLiteral("#4a1f28")));
    }
}

TEST(PhotocellDialogFigures, PlacementKeepsTheButtonsOnSmallScreens)
{
    struct Case
    {
        QRect area;
        QRect geometry;
        QSize minimum;
    };
    // The dialog is 520 wide and at most 720 high, centred, with 12 pixels kept free above and
    // below. On 1366 × 728 that gives a height of 728 − 24 = 704 and a left edge of (1366 − 520) /
    // 2 = 423. On 400 × 300 it fills the area and the minimum shrinks with it, or the window could
    // not fit. The last row shows that the origin of a second screen is added: 1920 + 423 = 2343.
    const Case cases[] = {
        {QRect(0, 0, 1366, 728), QRect(423, 12, 520, 704), QSize(480, 420)},
        {QRect(0, 0, 1920, 1040), QRect(700, 160, 520, 720), QSize(480, 420)},
        {QRect(0, 0, 400, 300), QRect(0, 0, 400, 300), QSize(400, 300)},
        {QRect(1920, 40, 1366, 728), QRect(2343, 52, 520, 704), QSize(480, 420)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.area.width());
        const DialogPlacement placement = fit_dialog_to_area(c.area);
        EXPECT_EQ(placement.geometry, c.geometry);
        EXPECT_EQ(placement.minimum, c.minimum);
    }
}

TEST_F(PhotocellDialogTest, OpensWithThePanelsStateAndTestLinesFollowStatusUpdates)
{
    // A fixed screen makes the placement independent of the machine running the test. Its
    // available height is 728 of 768, and the dialog has to use the smaller one.
    const look::FixedScreenProvider screens({look::ScreenInfo{
        QStringLiteral("laptop"), QRect(0, 0, 1366, 768), QRect(0, 0, 1366, 728), 1.0, true}});
    PhotocellPanel panel(store(), nullptr, &screens);
    // Sent before the dialog exists, to show that it opens with the statuses the panel already
    // has.
    panel.update_gate_status(1, online_gate(6000));
    QSignalSpy monitoring(&panel, &PhotocellPanel::test_monitoring_changed);
    bool ran = false;
    // Runs in place of the modal loop, inside open_settings(). The cast holds because the panel
    // passes its own settings dialog here.
    panel.set_dialog_runner([&](QDialog& shown) {
        auto& dialog = static_cast<PhotocellSettingsDialog&>(shown);
        // Checked after the call. If the runner were never invoked, the expectations in it would
        // be skipped and the test would pass without testing them.
        ran = true;
        EXPECT_EQ(panel.open_dialog(), &dialog);
        // Monitoring is already on when the dialog is handed over; the second signal comes after
        // it has closed.
        EXPECT_EQ(monitoring.count(), 1);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Fotocella beállítások"));
        EXPECT_EQ(dialog.finish_hint()->text(), QStringLiteral("Cél: a 10. ugrás beírásakor lesz éles"));
        EXPECT_EQ(dialog.split_hint()->text(), QStringLiteral("Köztes: kikapcsolva"));
        // A fresh store means manual mode, in which the automation fields are disabled.
        EXPECT_FALSE(dialog.automation_group()->isEnabled());
        EXPECT_EQ(dialog.role_descriptions()[1]->text(), QStringLiteral("Elindítja az időt"));
        EXPECT_TRUE(dialog.test_labels()[1]->text().endsWith(QStringLiteral("AKKU 18,2 V")));

        // The status goes to the panel, not to the dialog, so this also covers the forwarding
        // while the dialog is open.
        panel.update_gate_status(2, online_gate(6000, true));
        EXPECT_EQ(dialog.test_labels()[2]->text(),
                  QStringLiteral("🔴  2. fotocella · KÖZTES · SUGÁR MEGSZAKADT · AKKU 18,2 V"));
        // Index 1 is automatic and index 0 manual. Switching there and back enables the group at
        // once, but nothing may be saved, as the empty store at the end confirms.
        dialog.mode_combo()->setCurrentIndex(1);
        EXPECT_TRUE(dialog.automation_group()->isEnabled());
        dialog.mode_combo()->setCurrentIndex(0);

        dialog.show();
        dialog.fit_to_available_screen();
        EXPECT_EQ(dialog.geometry().size(), QSize(520, 704));
        EXPECT_EQ(dialog.pos(), QPoint(423, 12));
        look::save_screenshot(dialog, QStringLiteral("photocell_settings_dialog"));
        dialog.reject();
        // 0 is the value of QDialog::Rejected, matching the reject() above.
        return 0;
    });
    panel.open_settings();
    EXPECT_TRUE(ran);
    // Ends the test if a signal is missing, because at(1) needs two entries.
    ASSERT_EQ(monitoring.count(), 2);
    EXPECT_EQ(monitoring.at(0).first().toBool(), true);
    EXPECT_EQ(monitoring.at(1).first().toBool(), false);
    // The panel must drop its pointer when the dialog closes, or later status updates would go to
    // a dialog that is no longer there.
    EXPECT_EQ(panel.open_dialog(), nullptr);
    EXPECT_TRUE(store().keys().isEmpty());
}

TEST_F(PhotocellDialogTest, TheTestLinesShowTheirLampsInTheProgramsLook)
{
    // Declared before the panel, whose parent is its main window. The panel is destroyed first and
    // detaches itself; in the other order the window would delete a child that lives on the stack.
    vyx::test::ProgramLook program_look;
    const look::FixedScreenProvider screens({look::ScreenInfo{
        QStringLiteral("laptop"), QRect(0, 0, 1366, 768), QRect(0, 0, 1366, 728), 1.0, true}});
    PhotocellPanel panel(store(), &program_look.main_window(), &screens);
    panel.update_gate_status(1, online_gate(6000));
    panel.update_gate_status(2, online_gate(6000, true));
    bool ran = false;
    panel.set_dialog_runner([&](QDialog& shown) {
        auto& dialog = static_cast<PhotocellSettingsDialog&>(shown);
        ran = true;
        dialog.resize(520, 704);
        dialog.show();
        // Lets the layout and the style take effect before the labels are grabbed.
        QCoreApplication::processEvents();
        struct Case
        {
            int gate;
            QColor lamp;
        };
        // Gate 1 has a whole beam and must be green, gate 2 a broken one and must be red.
        for (const Case& c : {Case{1, QColor(0x22, 0xc5, 0x5e)}, Case{2, QColor(0xef, 0x44, 0x44)}}) {
            SCOPED_TRACE(c.gate);
            QLabel* line = dialog.test_labels()[c.gate];
            const QImage picture = line->grab().toImage();
            // The lamp is the first thing on the line: a coloured disc, not a missing glyph's box.
            int lamp_pixels = 0;
            // Only the first 40 columns are searched, so coloured text further along the line
            // cannot be taken for the lamp.
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < std::min(picture.width(), 40); ++x) {
                    const QColor pixel = picture.pixelColor(x, y);
                    // Each match adds 1. Saturation is needed beside the hue because a grey pixel
                    // has hue −1, close to red's 0. The limit on brightness leaves out the line's
                    // own dark backgrounds, whose value is below 0.3.
                    lamp_pixels += std::abs(pixel.hue() - c.lamp.hue()) < 25 && pixel.saturationF() > 0.5 &&
                                   pixel.valueF() > 0.5;
                }
            // Both lamps are discs of one size, whether a font has the symbol or not.
            EXPECT_GT(lamp_pixels, 45);
        }
        // Brings the last test line into view, so that the three lines are in the screenshot.
        if (auto* scroll = dialog.findChild<QScrollArea*>())
            scroll->ensureWidgetVisible(dialog.test_labels()[3]);
        QCoreApplication::processEvents();
        look::save_screenshot(dialog, QStringLiteral("photocell-settings-test-lines"));
        return QDialog::Rejected;
    });
    panel.open_settings();
    EXPECT_TRUE(ran);
}

TEST_F(PhotocellDialogTest, SavingWithoutChangesEmitsNothing)
{
    PhotocellPanel panel(store());
    QSignalSpy roles(&panel, &PhotocellPanel::role_changed);
    QSignalSpy automation(&panel, &PhotocellPanel::automation_changed);
    QSignalSpy monitoring(&panel, &PhotocellPanel::test_monitoring_changed);
    // accept() is called without touching a field. The panel must compare with its current values,
    // not simply write back what the dialog holds.
    panel.set_dialog_runner([](QDialog& dialog) {
        dialog.accept();
        return dialog.result();
    });
    panel.open_settings();
    EXPECT_EQ(roles.count(), 0);
    EXPECT_EQ(automation.count(), 0);
    // Test monitoring goes on and off even when nothing is saved, so two signals are right here.
    EXPECT_EQ(monitoring.count(), 2);
    EXPECT_TRUE(store().keys().isEmpty());
}

TEST_F(PhotocellDialogTest, SavingWritesRolesAutomationAndModeIntoThePanel)
{
    PhotocellPanel panel(store());
    QSignalSpy roles(&panel, &PhotocellPanel::role_changed);
    panel.set_dialog_runner([](QDialog& shown) {
        auto& dialog = static_cast<PhotocellSettingsDialog&>(shown);
        // Changing the role updates the description next to it at once, before anything is saved.
        dialog.role_combos()[1]->setCurrentIndex(
            dialog.role_combos()[1]->findData(QStringLiteral("start+finish")));
        EXPECT_EQ(dialog.role_descriptions()[1]->text(),
                  QStringLiteral("Elindítja az időt, majd megállít és ment"));
        // Still manual: the disabled automation values are saved too.
        dialog.finish_jump()->setValue(9);
        dialog.split_jump()->setValue(4);
        // The hint follows the edit: jump 4 with the default lead of 2 gives jump 2.
        EXPECT_EQ(dialog.split_hint()->text(), QStringLiteral("Köztes: a 2. ugrás beírásakor lesz éles"));
        dialog.start_on_bell()->setChecked(false);
        dialog.save_button()->click();
        return dialog.result();
    });
    panel.open_settings();
    EXPECT_EQ(panel.role_value_for_gate(1), QStringLiteral("start+finish"));
    EXPECT_EQ(store().text(QStringLiteral("lora/gate_1_roles")), QStringLiteral("start+finish"));
    // The singular key is kept in step and gets the first part of the combined role.
    EXPECT_EQ(store().text(QStringLiteral("lora/gate_1_role")), QStringLiteral("start"));
    // Three roles are handed back but only gate 1 differs, so there is one signal.
    EXPECT_EQ(roles.count(), 1);
    EXPECT_EQ(panel.finish_jump()->value(), 9);
    EXPECT_EQ(store().integer(QStringLiteral("photocell/finish_after_jump")), 9);
    EXPECT_EQ(store().integer(QStringLiteral("photocell/split_after_jump")), 4);
    // The default passed here is true, so a false result proves that the key was really written.
    EXPECT_FALSE(store().flag(QStringLiteral("photocell/start_on_bell"), true));
    // The mode was not changed, so it leaves no key behind.
    EXPECT_FALSE(store().contains(QStringLiteral("photocell/mode")));

    // A second run on the same panel, so the values saved above are its starting point.
    panel.set_dialog_runner([](QDialog& shown) {
        auto& dialog = static_cast<PhotocellSettingsDialog&>(shown);
        dialog.mode_combo()->setCurrentIndex(1);
        dialog.accept();
        return dialog.result();
    });
    panel.open_settings();
    EXPECT_TRUE(panel.automatic_mode());
    EXPECT_EQ(store().text(QStringLiteral("photocell/mode")), QStringLiteral("automatic"));
    // Gate 1 was armed by the fresh settings. Saving the automatic mode disarms it just as
    // switching on the panel does.
    EXPECT_FALSE(panel.is_gate_active(1));

    // Cancelling writes nothing.
    panel.set_dialog_runner([](QDialog& shown) {
        auto& dialog = static_cast<PhotocellSettingsDialog&>(shown);
        dialog.finish_jump()->setValue(20);
        dialog.cancel_button()->click();
        return dialog.result();
    });
    panel.open_settings();
    // Still the 9 from the first run; the 20 was dropped with the dialog.
    EXPECT_EQ(panel.finish_jump()->value(), 9);
}

} // namespace
} // namespace vyx::gui::screens
