/*
 * Checks how the customer display settings dialog loads, corrects, saves and restores one group of
 * stored settings. Loading writes nothing; the first change of a control writes the whole group
 * and emits settings_saved, and cancelling writes back the values the dialog opened with. Some
 * tests connect that signal to a real PaymentCustomerDisplay, so a change travels from control to
 * store to visible display. Values that must be read on loading have to be stored before the
 * dialog is constructed.
 */
#include "gui/checkout/customer_display_settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/settings_store.h"
#include "gui/checkout/payment_customer_display.h"
#include "gui/look/screenshot.h"

namespace vyx::gui::checkout
{
namespace
{

// Ends in a slash because setting names are appended to it; the calls to keys() take the group
// name without the slash.
const QString PREFIX = QStringLiteral("payment_customer_display/");

// Offers a fresh settings file and two fixed screens, so results do not depend on the monitors of
// the machine running the tests.
class CustomerDisplaySettingsTest : public testing::Test
{
protected:
    void SetUp() override { settings = std::make_unique<app::SettingsStore>(dir / "settings.ini"); }

    void set(const char* name, const QVariant& value)
    {
        settings->set_value(PREFIX + QLatin1String(name), value);
        settings->sync();
    }
    // Takes string literals. The explicit QVariant leads to the overload above; without it the
    // call would come back here.
    void set(const char* name, const char* text) { set(name, QVariant(QString::fromUtf8(text))); }
    QString stored(const char* name) { return settings->text(PREFIX + QLatin1String(name)); }

    // Declared before the settings, so the directory is destroyed after the store that uses a file
    // in it.
    vyx::test::TempDir dir;
    std::unique_ptr<app::SettingsStore> settings;
    // A landscape screen with a portrait one to its right, starting at x = 1920. The differing
    // shapes make a swap of width and height visible in the screen list.
    look::FixedScreenProvider screens{{look::ScreenInfo{QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080),
                                                        QRect(0, 0, 1920, 1040), 1.0, true},
                                       look::ScreenInfo{QStringLiteral("HDMI-1"), QRect(1920, 0, 1080, 1920),
                                                        QRect(1920, 0, 1080, 1880), 1.0, false}}};
};

// Cancelling counts as a save: it writes the complete group, defaults included, and emits the
// signal once so that listeners can return to the earlier look.
TEST_F(CustomerDisplaySettingsTest, CancellingAnEmptyGroupStoresEveryDefault)
{
    CustomerDisplaySettingsDialog dialog(*settings, screens);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Ügyfélkijelző részletes beállításai"));
    EXPECT_TRUE(
        settings->keys(QStringLiteral("payment_customer_display")).isEmpty()); // loading writes nothing
    QSignalSpy saved(&dialog, &CustomerDisplaySettingsDialog::settings_saved);
    dialog.cancel_button()->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(saved.count(), 1);
    // Numbers and switches are compared in their stored text form, such as "100" and "true".
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"screen_name", ""},        {"orientation", "portrait"}, {"rotation_offset", "0"},
        {"theme", "blue"},          {"font_scale", "100"},       {"display_scale", "100"},
        {"max_items", "50"},        {"fullscreen", "true"},      {"auto_show", "true"},
        {"keep_on_top", "true"},    {"show_rider", "true"},      {"show_horse", "true"},
        {"show_billing", "true"},   {"show_tax", "true"},        {"mask_tax", "false"},
        {"show_contact", "true"},   {"show_method", "true"},     {"show_items", "true"},
        {"show_breakdown", "true"}, {"show_logo", "true"},       {"compact_items", "false"},
    };
    // Matches the number of pairs above, so an additional key in the group fails the test as well.
    EXPECT_EQ(settings->keys(QStringLiteral("payment_customer_display")).size(), 21);
    for (const auto& [name, value] : expected) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(settings->contains(PREFIX + QLatin1String(name)));
        EXPECT_EQ(stored(name), QLatin1String(value));
    }
}

TEST_F(CustomerDisplaySettingsTest, StoredValuesAreShownClampedOrFallBack)
{
    set("screen_name", "VGA-9");
    set("font_scale", 200);
    set("display_scale", 80);
    set("max_items", 1);
    set("rotation_offset", 45);
    set("theme", "purple");
    set("portrait_hint", false);
    set("mask_tax", "yes");
    set("show_logo", "off");
    // A screen name not in the list falls back to automatic choice, and an unknown theme or angle
    // to its default. Numbers are clamped instead: 200 becomes 150 and 1 becomes 3, while 80 is
    // kept.
    CustomerDisplaySettingsDialog dialog(*settings, screens);
    EXPECT_EQ(dialog.screen_box()->currentText(), QStringLiteral("Automatikus (második monitor)"));
    EXPECT_EQ(dialog.screen_box()->itemText(1), QStringLiteral("1. DP-1 – 1920 × 1080"));
    EXPECT_EQ(dialog.screen_box()->itemText(2), QStringLiteral("2. HDMI-1 – 1080 × 1920"));
    EXPECT_EQ(dialog.font_slider()->value(), 150);
    EXPECT_EQ(dialog.font_label()->text(), QStringLiteral("150%"));
    EXPECT_EQ(dialog.display_label()->text(), QStringLiteral("80%"));
    EXPECT_EQ(dialog.max_items_box()->value(), 3);
    EXPECT_EQ(dialog.rotation_box()->currentText(), QStringLiteral("0°"));
    EXPECT_EQ(dialog.theme_box()->currentText(), QStringLiteral("VYX kék"));
    // No orientation is stored in this test, so the false portrait_hint decides and gives
    // landscape.
    EXPECT_EQ(dialog.orientation_box()->currentText(), QStringLiteral("Fekvő"));
    // Switches also accept words: "yes" counts as on and "off" as off.
    EXPECT_TRUE(dialog.check_box(QStringLiteral("mask_tax"))->isChecked());
    EXPECT_FALSE(dialog.check_box(QStringLiteral("show_logo"))->isChecked());
    EXPECT_EQ(stored("font_scale"), QStringLiteral("200")); // nothing written yet

    // Changing one box saves every setting, which is when the corrected numbers replace the stored
    // 200 and 1.
    dialog.check_box(QStringLiteral("show_rider"))->setChecked(false);
    EXPECT_EQ(stored("screen_name"), QString());
    EXPECT_EQ(stored("font_scale"), QStringLiteral("150"));
    EXPECT_EQ(stored("max_items"), QStringLiteral("3"));
    EXPECT_EQ(stored("show_rider"), QStringLiteral("false"));
}

TEST_F(CustomerDisplaySettingsTest, LegacyRotationDirectionSelectsHalfATurn)
{
    set("rotation_direction", "left");
    set("orientation", "landscape");
    // With no rotation_offset stored, the direction "left" is read as 180 degrees.
    CustomerDisplaySettingsDialog dialog(*settings, screens);
    EXPECT_EQ(dialog.rotation_box()->currentText(), QStringLiteral("180°"));
    EXPECT_EQ(dialog.orientation_box()->currentText(), QStringLiteral("Fekvő"));
    dialog.save_button()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Saving writes the angle under rotation_offset, which makes the converted value permanent.
    EXPECT_EQ(stored("rotation_offset"), QStringLiteral("180"));
}

TEST_F(CustomerDisplaySettingsTest, ThemeChangeShowsAtOnceAndCancelRestoresIt)
{
    PaymentCustomerDisplay display(*settings, screens);
    display.resize(560, 920);
    CustomerDisplaySettingsDialog dialog(*settings, screens);
    // The dialog does not know the display; this connection is what makes a change visible.
    QObject::connect(&dialog, &CustomerDisplaySettingsDialog::settings_saved, &display,
                     &PaymentCustomerDisplay::apply_settings);
    // Draws the widget afresh on each call, without showing it, and reads a pixel near the corner,
    // where the theme's background appears.
    const auto corner = [&] { return display.grab().toImage().pixelColor(2, 2); };
    EXPECT_EQ(corner(), QColor(0x02, 0x0d, 0x19));
    dialog.theme_box()->setCurrentIndex(dialog.theme_box()->findData(QStringLiteral("light")));
    EXPECT_EQ(stored("theme"), QStringLiteral("light"));
    EXPECT_EQ(corner(), QColor(0xee, 0xf7, 0xfb));
    // No theme was stored beforehand, so what returns is the default the dialog had loaded.
    dialog.reject();
    EXPECT_EQ(stored("theme"), QStringLiteral("blue"));
    EXPECT_EQ(corner(), QColor(0x02, 0x0d, 0x19));
}

TEST_F(CustomerDisplaySettingsTest, EverySliderStepWritesTheWholeMapAndRestyles)
{
    PaymentCustomerDisplay display(*settings, screens);
    CustomerDisplaySettingsDialog dialog(*settings, screens);
    QObject::connect(&dialog, &CustomerDisplaySettingsDialog::settings_saved, &display,
                     &PaymentCustomerDisplay::apply_settings);
    QSignalSpy saved(&dialog, &CustomerDisplaySettingsDialog::settings_saved);
    // Looked up by object name; a renamed label would give null here and break the size check
    // below.
    auto* name = display.canvas()->findChild<QLabel*>(QStringLiteral("customerDisplayCustomer"));
    // Starts at 101 because the slider already stands at 100, and setting an unchanged value emits
    // no signal. Ten real changes give the ten saves counted at the end.
    for (int value = 101; value <= 110; ++value) {
        SCOPED_TRACE(value);
        dialog.font_slider()->setValue(value);
        EXPECT_EQ(stored("font_scale"), QString::number(value));
        EXPECT_EQ(settings->keys(QStringLiteral("payment_customer_display")).size(), 21);
        // The base size is 21 pixels, scaled and rounded to the nearest: 102 gives 21.42 and stays
        // 21, 103 gives 21.63 and becomes 22.
        EXPECT_EQ(name->font().pixelSize(), static_cast<int>(std::lround(21 * value / 100.0)));
        EXPECT_EQ(dialog.font_label()->text(), QStringLiteral("%1%").arg(value));
    }
    EXPECT_EQ(saved.count(), 10);
}

// Uses a stored 80, which is within the allowed range and so appears unchanged, to picture the
// dialog with a value other than the default.
TEST_F(CustomerDisplaySettingsTest, Screenshot)
{
    set("font_scale", 80);
    CustomerDisplaySettingsDialog dialog(*settings, screens);
    EXPECT_EQ(dialog.font_label()->text(), QStringLiteral("80%"));
    dialog.show();
    look::save_screenshot(dialog, QStringLiteral("customer-display-settings"));
}

} // namespace
} // namespace vyx::gui::checkout
