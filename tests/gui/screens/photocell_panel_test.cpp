/*
 * Checks the photocell panel and its three gates against a settings store in a temporary folder:
 * which role a gate holds, which gates are armed, what the status lines and lamps show, and after
 * which jumps the split and finish gates come into play. Tests that need stored choices write the
 * keys first, because the panel picks them up when it is built, and then drive it through its
 * widgets or methods. Signal spies tell manual changes from automatic ones, and reading the store
 * back shows what was saved and what was left alone. The gate() helper supplies the statuses for
 * the display tests.
 */
#include "gui/screens/photocell_panel.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QPushButton>
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/settings_store.h"
#include "gui/look/screenshot.h"
#include "gui/screens/compact_combo_box.h"
#include "gui/screens/photocell_roles.h"

namespace vyx::gui::screens
{
namespace
{

// A status as the LoRa gateway reports it.
hardware::GateStatus gate(bool online, std::int64_t battery_mv = 6100, bool sensor_open = false,
                          bool direct = false)
{
    // The defaults describe a working link with an unbroken beam. Unless direct is set, the panel
    // scales battery_mv by its voltage factor, so 6100 with the factor 3.03 stands for about 18.48
    // V.
    hardware::GateStatus status;
    status.online = online;
    status.sensor_open = sensor_open;
    status.battery_mv = battery_mv;
    status.battery_direct_mv = direct;
    status.rssi = -68;
    status.snr = 7.04;
    status.time_synced = true;
    return status;
}

// Builds a new store for each test on a settings file under the temporary root, so a test decides
// itself which keys exist before it creates a panel.
class PhotocellPanelTest : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        // The base has to be set up first, because the store's path is taken from root() on the
        // next line.
        TempDataDirTest::SetUp();
        m_store = std::make_unique<app::SettingsStore>(root() / "settings.ini");
    }
    app::SettingsStore& store() { return *m_store; }

private:
    // Held by pointer because the path is known only in SetUp, after the fixture itself has been
    // constructed.
    std::unique_ptr<app::SettingsStore> m_store;
};

TEST(PhotocellRoles, NormalisesOldAndHandEditedValues)
{
    struct Case
    {
        const char* value;
        const char* fallback;
        const char* expected;
    };
    // The fallback is used only for "auto" and for an empty value. Unrecognised text such as
    // "banana" becomes "monitor" even with the fallback "start", so a typing error cannot give a
    // gate control of the clock. Parts are put into the order start, split, finish whatever order
    // they were stored in, and "stop" is read as "finish".
    const Case cases[] = {
        {"stop", "split", "finish"},
        {"auto", "start", "start"},
        {"auto", "split", "split"},
        {"auto", "finish", "finish"},
        {"finish,start", "monitor", "start+finish"},
        {"START", "monitor", "start"},
        {"start + split", "finish", "monitor"},
        {"", "split", "split"},
        {"finish+split+start", "monitor", "start+split+finish"},
        {"banana", "start", "monitor"},
    };
    for (const Case& c : cases) {
        // Several rows share the value "auto", so a failure there is told apart by the expected
        // text in the message.
        SCOPED_TRACE(c.value);
        EXPECT_EQ(normalized_role_value(QString::fromUtf8(c.value), QLatin1String(c.fallback)),
                  QLatin1String(c.expected));
    }
    EXPECT_EQ(role_value_label(QStringLiteral("start+finish")), QStringLiteral("START + CÉL"));
    EXPECT_EQ(role_value_label(QStringLiteral("monitor")), QStringLiteral("FIGYEL"));
    EXPECT_EQ(role_value_description(QStringLiteral("start+finish")),
              QStringLiteral("Elindítja az időt, majd megállít és ment"));
    EXPECT_EQ(role_value_description(QStringLiteral("monitor")), QStringLiteral("Nem vezérli az órát"));
}

TEST_F(PhotocellPanelTest, FreshSettingsArmTheStartGateAndWriteNothing)
{
    // With no keys stored, each gate takes the role of its position: start, split, finish. Only
    // the start gate comes up armed.
    PhotocellPanel panel(store());
    EXPECT_TRUE(panel.is_gate_active(1));
    EXPECT_FALSE(panel.is_gate_active(2));
    EXPECT_FALSE(panel.is_gate_active(3));
    EXPECT_EQ(panel.role_value_for_gate(1), QStringLiteral("start"));
    EXPECT_EQ(panel.role_value_for_gate(2), QStringLiteral("split"));
    EXPECT_EQ(panel.role_value_for_gate(3), QStringLiteral("finish"));
    EXPECT_FALSE(panel.automatic_mode());
    EXPECT_EQ(panel.split_jump()->value(), 0);
    // Zero jumps is shown as a word, because for the split gate 0 means that it is switched off.
    EXPECT_EQ(panel.split_jump()->text(), QStringLiteral("nincs"));
    EXPECT_EQ(panel.split_arm_before()->value(), 2);
    EXPECT_EQ(panel.finish_jump()->value(), 12);
    EXPECT_EQ(panel.finish_arm_before()->value(), 2);
    EXPECT_TRUE(panel.start_on_bell()->isChecked());
    EXPECT_DOUBLE_EQ(panel.battery_voltage_factor(), 3.03);
    // Building a panel must not save its defaults. Otherwise merely opening the program would turn
    // them into stored choices.
    EXPECT_TRUE(store().keys().isEmpty());
    // The label containers are indexed by gate number, so [2] is the second gate. No status has
    // arrived yet, which gives the offline line without a battery figure.
    EXPECT_EQ(panel.gate_status_labels()[2]->text(),
              QStringLiteral("× OFFLINE · NINCS VISSZAJELZÉS   🔋--   ···· !"));
    EXPECT_EQ(panel.countdown_label()->text(), QStringLiteral("KÉSZ"));
    look::save_screenshot(panel, QStringLiteral("photocell_panel_offline"));
}

TEST_F(PhotocellPanelTest, StoredRolesAreReadThroughTheNormalisation)
{
    // One value of each irregular kind: parts in the wrong order, "auto", which takes the gate's
    // own default, and the word "stop".
    store().set_value(QStringLiteral("lora/gate_1_roles"), QStringLiteral("finish,start"));
    store().set_value(QStringLiteral("lora/gate_2_roles"), QStringLiteral("auto"));
    store().set_value(QStringLiteral("lora/gate_3_roles"), QStringLiteral("stop"));
    {
        // The first panel lives in its own block, so it is gone before the keys change and the
        // second panel has to read them afresh.
        PhotocellPanel panel(store());
        EXPECT_EQ(panel.role_value_for_gate(1), QStringLiteral("start+finish"));
        EXPECT_EQ(panel.role_value_for_gate(2), QStringLiteral("split"));
        EXPECT_EQ(panel.role_value_for_gate(3), QStringLiteral("finish"));
    }
    // With the plural key removed, the singular one is read in its place. If it were ignored, gate
    // 2 would show its default "split" instead of "finish".
    store().remove(QStringLiteral("lora/gate_2_roles"));
    store().set_value(QStringLiteral("lora/gate_2_role"), QStringLiteral("finish"));
    PhotocellPanel panel(store());
    EXPECT_EQ(panel.role_value_for_gate(2), QStringLiteral("finish"));
    // Gate 1 has start+finish, and gates 2 and 3 have finish, so three gates match and the single
    // lookup returns the lowest number.
    EXPECT_EQ(panel.gate_for_role(QStringLiteral("finish")), std::optional<int>(1));
    EXPECT_EQ(panel.gates_for_role(QStringLiteral("finish")), (QList<int>{1, 2, 3}));
    EXPECT_EQ(panel.gate_for_role(QStringLiteral("split")), std::nullopt);

    QSignalSpy roles(&panel, &PhotocellPanel::role_changed);
    QSignalSpy automation(&panel, &PhotocellPanel::automation_changed);
    // The entry is chosen by its data, not its label, so the test doesn't depend on the wording or
    // order of the list.
    panel.gate_roles()[2]->setCurrentIndex(panel.gate_roles()[2]->findData(QStringLiteral("split+finish")));
    EXPECT_EQ(store().text(QStringLiteral("lora/gate_2_roles")), QStringLiteral("split+finish"));
    // Both keys are written on a change. The singular one can hold a single role, so it gets the
    // first part of "split+finish".
    EXPECT_EQ(store().text(QStringLiteral("lora/gate_2_role")), QStringLiteral("split"));
    // Stops the test here if no signal came, because first() on an empty spy is not allowed.
    ASSERT_EQ(roles.count(), 1);
    EXPECT_EQ(roles.first().first().toInt(), 2);
    // A new role also changes what the automation has to do, so the second signal goes out with
    // it.
    EXPECT_EQ(automation.count(), 1);
}

TEST_F(PhotocellPanelTest, SavedAutomaticModeDisarmsEveryGateAsAnAutomaticChange)
{
    store().set_value(QStringLiteral("photocell/mode"), QStringLiteral("automatic"));
    // Stored as enabled on purpose: the saved automatic mode has to win over this flag when the
    // panel is built.
    store().set_value(QStringLiteral("lora/gate_2_enabled"), true);
    PhotocellPanel panel(store());
    EXPECT_TRUE(panel.automatic_mode());
    for (int gate = 1; gate <= 3; ++gate) {
        EXPECT_FALSE(panel.is_gate_active(gate)) << gate;
    }
    // The operator's stored choices stay as they were.
    EXPECT_TRUE(store().flag(QStringLiteral("lora/gate_2_enabled")));
    // The disarming stays in memory. A key for gate 1 here would mean that the automatic mode had
    // overwritten the manual setup.
    EXPECT_FALSE(store().contains(QStringLiteral("lora/gate_1_enabled")));
    look::save_screenshot(panel, QStringLiteral("photocell_panel_automatic"));

    // The spies are attached after construction, so they count only what the calls below cause.
    QSignalSpy activation(&panel, &PhotocellPanel::activation_changed);
    QSignalSpy automation(&panel, &PhotocellPanel::automation_changed);
    panel.activate_only_role(QStringLiteral("start"));
    EXPECT_TRUE(panel.is_gate_active(1));
    EXPECT_FALSE(panel.is_gate_active(2));
    // toggle_mode() returns the mode it has just switched to, not the one it left.
    EXPECT_EQ(panel.toggle_mode(), QStringLiteral("manual"));
    EXPECT_EQ(store().text(QStringLiteral("photocell/mode")), QStringLiteral("manual"));
    EXPECT_EQ(panel.toggle_mode(), QStringLiteral("automatic"));
    // Gate 1 was armed by role above, and going back to automatic disarms it again.
    EXPECT_FALSE(panel.is_gate_active(1));
    // Arming by role and disarming through the mode both count as automatic changes, so neither is
    // announced as an activation. The two automation signals come from the two toggles.
    EXPECT_EQ(activation.count(), 0);
    EXPECT_EQ(automation.count(), 2);
}

TEST_F(PhotocellPanelTest, ArmingEmitsOnlyForManualChanges)
{
    PhotocellPanel panel(store());
    QSignalSpy activation(&panel, &PhotocellPanel::activation_changed);
    panel.set_gate_active(2, true);
    // Repeating the current state is no change and must stay silent, hence a count of 1 after two
    // calls.
    panel.set_gate_active(2, true);
    ASSERT_EQ(activation.count(), 1);
    EXPECT_EQ(activation.first(), (QList<QVariant>{2, true}));
    // The third argument marks the change as automatic: the gate is armed, but activation_changed
    // is not emitted.
    panel.set_gate_active(3, true, true);
    EXPECT_TRUE(panel.is_gate_active(3));
    EXPECT_EQ(activation.count(), 1);
    // Clears the gates without a signal. It also disarms gate 1, which a fresh panel arms, so that
    // the click below is a real change to armed.
    panel.deactivate_all();
    EXPECT_EQ(activation.count(), 1);

    // A click on a summary arms the gate in either mode.
    panel.gate_summary_labels()[1]->click();
    EXPECT_TRUE(panel.is_gate_active(1));
    EXPECT_TRUE(panel.gate_summary_labels()[1]->isChecked());
    ASSERT_EQ(activation.count(), 2);
    EXPECT_EQ(activation.last(), (QList<QVariant>{1, true}));
    // Arming is not saved by any of these steps, neither by the calls nor by the click.
    EXPECT_TRUE(store().keys(QStringLiteral("lora")).isEmpty());
}

TEST_F(PhotocellPanelTest, NextRoleWalksTheGatesRoles)
{
    store().set_value(QStringLiteral("lora/gate_1_roles"), QStringLiteral("start+finish"));
    store().set_value(QStringLiteral("lora/gate_2_roles"), QStringLiteral("start+split+finish"));
    PhotocellPanel panel(store());
    struct Case
    {
        int gate;
        QStringList passed;
        bool running;
        const char* expected;
    };
    // The walk takes the gate's first role that has not been passed. A running clock rules out
    // start, so gate 1 with nothing passed goes from "start" to "finish". When no role is left the
    // answer is "monitor", as for gate 1 once finish has been passed.
    const Case cases[] = {
        {1, {}, false, "start"},
        {1, {}, true, "finish"},
        {1, {QStringLiteral("start"), QStringLiteral("finish")}, true, "monitor"},
        {1, {QStringLiteral("finish")}, true, "monitor"},
        {2, {QStringLiteral("start")}, true, "split"},
        {2, {QStringLiteral("start"), QStringLiteral("split")}, true, "finish"},
        {3, {}, true, "finish"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gate);
        // The gate number alone would not name the failing row, since gates 1 and 2 appear more
        // than once.
        SCOPED_TRACE(c.passed.join(QLatin1Char(',')).toStdString());
        EXPECT_EQ(panel.next_role_for_gate(c.gate, c.passed, c.running), QLatin1String(c.expected));
    }
}

TEST_F(PhotocellPanelTest, StatusLinesShowBatteryBeamAndLink)
{
    PhotocellPanel panel(store());
    struct Case
    {
        hardware::GateStatus status;
        const char* battery;
        const char* line;
    };
    // 6100 is scaled to 18483 mV and shown as 62%, while 18000 marked as direct is used unscaled
    // and gives 50%. A reading of 0 means no measurement and shows dashes, not 0%. An offline gate
    // keeps its last battery figure but loses its signal bars.
    const Case cases[] = {
        {gate(true, 18000, false, true), "🔋50%", "○ KÉSZ · SUGÁR OK   🔋50%   ▁▃▅▇ ⌁"},
        {gate(true, 6100), "🔋62%", "○ KÉSZ · SUGÁR OK   🔋62%   ▁▃▅▇ ⌁"},
        {gate(true, 7000, true), "🔋100%", "○ KÉSZ · SUGÁR MEGSZAKADT   🔋100%   ▁▃▅▇ ⌁"},
        {gate(true, 0), "🔋--", "○ KÉSZ · SUGÁR OK   🔋--   ▁▃▅▇ ⌁"},
        {gate(false, 6100), "🔋62%", "× OFFLINE · NINCS VISSZAJELZÉS   🔋62%   ···· ⌁"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        panel.update_gate_status(2, c.status);
        const QString battery = QString::fromUtf8(c.battery);
        EXPECT_TRUE(panel.gate_summary_labels()[2]->text().contains(battery));
        EXPECT_EQ(panel.gate_status_labels()[2]->text(), QString::fromUtf8(c.line));
    }
    // The state keeps the raw reading of the last row, 6100, not the scaled voltage.
    EXPECT_EQ(panel.gate_state(2).value("battery_mv", 0), 6100);

    // The waiting text is checked with both sides agreeing: the status says armed, and the panel
    // has the gate active.
    hardware::GateStatus waiting = gate(true, 6100);
    waiting.armed = true;
    panel.set_gate_active(2, true);
    panel.update_gate_status(2, waiting);
    EXPECT_TRUE(panel.gate_status_labels()[2]->text().startsWith(QStringLiteral("● ÉLES · JELRE VÁR")));
    // The SNR of 7.04 is rounded to one decimal, and the battery is given as an approximate
    // percentage.
    EXPECT_EQ(panel.gate_status_labels()[2]->toolTip(),
              QStringLiteral(
                  "2. fotocella – KÖZTES\nAkkumulátor: kb. 62%\nRSSI: -68 dBm, SNR: 7.0 dB\nÁllapot: "
                  "JELRE VÁR\nA JELRE VÁR azt jelenti, hogy éles és a vevő a sugár megszakítására vár."));
    EXPECT_TRUE(panel.gate_summary_labels()[2]->isChecked());
    EXPECT_TRUE(panel.gate_summary_labels()[2]->styleSheet().contains(QStringLiteral("#137333")));
    // An empty object stands for a gate that has told nothing. Missing fields must read as no
    // connection instead of raising an error.
    panel.update_gate_status(3, nlohmann::json::object());
    EXPECT_EQ(panel.gate_status_labels()[3]->toolTip(), QStringLiteral("3. fotocella – nincs kapcsolat"));
    EXPECT_TRUE(panel.gate_summary_labels()[3]->styleSheet().contains(QStringLiteral("#9b2c2c")));
}

TEST_F(PhotocellPanelTest, LampFollowsMonitoringAndChangesOnlyWithItsState)
{
    PhotocellPanel panel(store());
    panel.update_gate_status(1, gate(true));
    QToolButton* summary = panel.gate_summary_labels()[1];
    EXPECT_EQ(summary->property("photocellIndicator").toString(), QStringLiteral("neutral"));
    const qint64 neutral_icon = summary->icon().cacheKey();
    // The battery changes from 6100 to 6000 but the lamp state doesn't, so the icon must keep its
    // cache key. A new key would mean that the icon is rebuilt on each status.
    panel.update_gate_status(1, gate(true, 6000));
    EXPECT_EQ(summary->icon().cacheKey(), neutral_icon);
    panel.set_monitoring_active(true);
    EXPECT_EQ(summary->property("photocellIndicator").toString(), QStringLiteral("green"));
    EXPECT_TRUE(summary->toolTip().contains(QStringLiteral("Aktív sugárfigyelés.")));
    // Under monitoring the colour follows the beam: green while it is whole, red once sensor_open
    // is set.
    panel.update_gate_status(1, gate(true, 6000, true));
    EXPECT_EQ(summary->property("photocellIndicator").toString(), QStringLiteral("red"));
    // From here on the panel is only arranged for the screenshot, with one gate online, one
    // offline and a running clock.
    panel.update_gate_status(2, gate(true));
    panel.update_gate_status(3, gate(false));
    panel.set_countdown(QStringLiteral("FUT"), true);
    look::save_screenshot(panel, QStringLiteral("photocell_panel_armed"));
}

TEST_F(PhotocellPanelTest, ProtocolLayoutSetsTheGatePositions)
{
    // Both ends are included, so labels(1, 6) gives six entries.
    const auto labels = [](int from, int to) {
        QStringList list;
        for (int number = from; number <= to; ++number) {
            list << QString::number(number);
        }
        return list;
    };
    struct Case
    {
        const char* mode;
        QStringList base;
        QStringList secondary;
        const char* scope;
        int split;
        int finish;
    };
    // With two phases the split follows the last base jump and the finish the last jump of phase
    // two, here 6 and 11. Without a second phase both are 6. "12a" and "12b" count as jump 12, and
    // the scope "jump_off" takes the secondary list. A label without a number leaves the finish at
    // its default of 12. The course from 30 to 40 gives 30, not 40.
    const Case cases[] = {
        {"two_phase", labels(1, 6), labels(7, 11), "base", 6, 11},
        {"two_phase", labels(1, 6), {}, "base", 6, 6},
        {"faults_time", labels(1, 11) << QStringLiteral("12a") << QStringLiteral("12b"), {}, "base", 0, 12},
        {"faults_time", labels(1, 12), labels(1, 8), "jump_off", 0, 8},
        {"faults_time", {QStringLiteral("víz")}, {}, "base", 0, 12},
        {"faults_time", labels(30, 40), {}, "base", 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.scope);
        // Each row gets its own folder and store. With a shared one, a finish saved by an earlier
        // row would replace the default 12 that the "víz" row expects. The declaration order lets
        // the panel go before its store, and the store before its folder.
        vyx::test::TempDir folder;
        app::SettingsStore settings(folder / "settings.ini");
        PhotocellPanel panel(settings);
        panel.apply_protocol_layout(QLatin1String(c.mode), c.base, c.secondary, QLatin1String(c.scope));
        EXPECT_EQ(panel.split_jump()->value(), c.split);
        EXPECT_EQ(panel.finish_jump()->value(), c.finish);
        // The key is checked only where the value has moved away from the starting 12.
        if (c.finish != 12) {
            EXPECT_EQ(settings.integer(QStringLiteral("photocell/finish_after_jump")), c.finish);
        }
    }
    PhotocellPanel panel(store());
    panel.apply_protocol_layout(QStringLiteral("two_phase"), labels(1, 6), labels(7, 11));
    EXPECT_EQ(
        panel.protocol_layout_text(),
        QStringLiteral("Jegyzőkönyv alapján automatikus: KÖZTES az 6. ugrás után, CÉL a 11. ugrás után."));
}

TEST_F(PhotocellPanelTest, ModeSelectorSwitchesOnClickWithoutOpeningItsList)
{
    PhotocellPanel panel(store());
    // The panel has to be shown, because isVisible() is false for any child of a hidden window and
    // the checks below would then prove nothing.
    panel.show();
    QSignalSpy automation(&panel, &PhotocellPanel::automation_changed);
    // One click moves to the other mode directly. The list must stay closed, since there are only
    // two modes to switch between.
    QTest::mouseClick(panel.mode_combo(), Qt::LeftButton);
    EXPECT_TRUE(panel.automatic_mode());
    EXPECT_FALSE(panel.mode_combo()->view()->isVisible());
    QTest::mouseClick(panel.mode_combo(), Qt::LeftButton);
    EXPECT_FALSE(panel.automatic_mode());
    EXPECT_EQ(automation.count(), 2);
    EXPECT_EQ(panel.mode_combo()->width(), 100);

    QSignalSpy bell(&panel, &PhotocellPanel::bell_requested);
    QSignalSpy stop(&panel, &PhotocellPanel::stop_requested);
    panel.bell_button()->click();
    panel.stop_button()->click();
    EXPECT_EQ(bell.count(), 1);
    EXPECT_EQ(stop.count(), 1);
    // The start, pause and stop buttons share one width, which is settled by the layout once the
    // panel is visible.
    EXPECT_EQ(panel.start_button()->width(), panel.stop_button()->width());
    EXPECT_EQ(panel.pause_button()->width(), panel.stop_button()->width());
    EXPECT_FALSE(panel.details_area()->isVisible());
}

} // namespace
} // namespace vyx::gui::screens
