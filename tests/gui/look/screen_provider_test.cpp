/*
 * Checks the screen list, the recording URL opener and the screenshot helper, each on its own. The
 * fixed provider is given made-up screens to test the choice of primary and secondary, while the
 * application provider reads the screens of the running application. The screenshot helper is
 * steered through an environment variable that is set before each call.
 */
#include "gui/look/screen_provider.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "gui/look/screenshot.h"
#include "gui/look/url_opener.h"

namespace vyx::gui::look
{
namespace
{

TEST(ScreenProvider, PrimaryAndSecondaryScreens)
{
    const ScreenInfo left{QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0,
                          false};
    const ScreenInfo main{QStringLiteral("HDMI-1"), QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024),
                          1.0, true};
    // The primary screen is listed second, so the test shows that the flag decides and not the
    // position.
    FixedScreenProvider screens({left, main});
    ASSERT_TRUE(screens.primary());
    EXPECT_EQ(screens.primary()->name, QStringLiteral("HDMI-1"));
    ASSERT_TRUE(screens.secondary());
    EXPECT_EQ(screens.secondary()->name, QStringLiteral("DP-1"));

    // With just the primary left there is no secondary, and an empty list has no primary either.
    screens.set_screens({main});
    EXPECT_FALSE(screens.secondary());
    screens.set_screens({});
    EXPECT_FALSE(screens.primary());
}

TEST(ScreenProvider, ApplicationScreensListThePrimaryFirst)
{
    ApplicationScreenProvider screens;
    const QList<ScreenInfo> all = screens.screens();
    ASSERT_FALSE(all.isEmpty());
    EXPECT_TRUE(all.front().primary);
    EXPECT_FALSE(all.front().geometry.isEmpty());
}

TEST(UrlOpener, RecordingOpenerKeepsWhatItWasAsked)
{
    // The constructor argument is what open() returns; a refused address is recorded all the same.
    RecordingUrlOpener opener(false);
    EXPECT_FALSE(opener.open(QUrl(QStringLiteral("https://eredmenyek.example/esemeny/812"))));
    ASSERT_EQ(opener.opened().size(), 1);
    EXPECT_EQ(opener.opened().front().host(), QStringLiteral("eredmenyek.example"));
}

TEST(Screenshot, WrittenOnlyWhenTheFolderIsSet)
{
    QLabel label(QStringLiteral("Tevékenységnapló"));
    label.resize(200, 40);
    {
        // An empty value counts as no folder, so nothing is saved and the result is empty.
        vyx::test::ScopedEnv unset("VYX_SCREENSHOT_DIR", "");
        EXPECT_FALSE(save_screenshot(label, QStringLiteral("label")));
    }
    vyx::test::TempDir folder;
    // The test does not create the shots subfolder itself; saving has to work all the same.
    vyx::test::ScopedEnv set("VYX_SCREENSHOT_DIR", (folder / "shots").string());
    const auto written = save_screenshot(label, QStringLiteral("label"));
    ASSERT_TRUE(written);
    EXPECT_EQ(
        *written,
        QDir(QString::fromStdString((folder / "shots").string())).filePath(QStringLiteral("label.png")));
    const QImage image(*written);
    EXPECT_EQ(image.size(), QSize(200, 40));
}

} // namespace
} // namespace vyx::gui::look
