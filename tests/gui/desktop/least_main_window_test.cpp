/*
 * Runs LeastMainWindow on a temporary data folder, with scripted services and a server address
 * that refuses connections, and checks what it shows and stores. The fixture fills a
 * StartupContext with pointers to its own objects, and the tests build their windows from it.
 * Constructing the window already writes settings, while the server line is checked only after
 * refresh_status has run and its background health task has ended.
 */
#include "gui/desktop/least_main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>

#include "../../support/temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "common/files.h"
#include "gui/look/screenshot.h"
#include "gui/look/scripted_prompter.h"
#include "net/client/sync_config.h"

namespace vyx::gui::desktop
{
namespace
{

// The context holds plain pointers into this fixture. The windows are locals of the test bodies,
// so they are gone before the objects they point to.
class LeastMainWindowTest : public test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        settings->set_value(QStringLiteral("network/role"), QStringLiteral("server"));
        // A closed loopback port: the health poll fails without leaving the machine.
        settings->set_value(QStringLiteral("network/server_url"), QStringLiteral("http://127.0.0.1:1"));
        // The first flag is the Kavro server, the second the local web, as the services label
        // below spells out.
        services.state = [] { return LocalServicesState{true, false}; };
        context.startup_event = {{"id", "19824"}, {"name", "Tavaszi Kupa"}, {"source", "dijugratas"}};
        context.settings = settings.get();
        context.secrets = &secrets;
        context.prompter = &prompter;
        context.local_services = &services;
    }

    std::unique_ptr<app::SettingsStore> settings;
    app::MemorySecretStore secrets;
    look::ScriptedPrompter prompter;
    LocalServices services;
    StartupContext context;
};

TEST_F(LeastMainWindowTest, ShowsTheEventRoleAndServiceState)
{
    LeastMainWindow window(context);
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("VYX Kavro Manager – Lumeryx 1.1.50"));
    EXPECT_EQ(window.event_label()->text(), QString::fromUtf8("Verseny: 19824 – Tavaszi Kupa"));
    EXPECT_EQ(window.role_label()->text(),
              QString::fromUtf8("Szerepkör: Szerver – ez a gép a központi szerver"));
    EXPECT_EQ(window.update_action()->text(), QString::fromUtf8("Frissítések keresése"));

    window.refresh_status();
    // The poll runs in the background under this task name; reading the label earlier could catch
    // it before the answer.
    ASSERT_TRUE(window.dispatcher()->wait_for("main-window-health", 30.0));
    EXPECT_TRUE(window.server_label()->text().startsWith(
        QString::fromUtf8("Központi szerver: http://127.0.0.1:1 – nem érhető el")));
    EXPECT_EQ(window.services_label()->text(),
              QString::fromUtf8("Helyi szolgáltatások: Kavro szerver fut, helyi web nem fut"));
    look::save_screenshot(window, QStringLiteral("least-main-window"));

    const auto context_file = common::read_json_or_empty(data_dir() / "diagnostics" / "current-context.json");
    EXPECT_EQ(context_file["main_window"]["details"]["state"], "open");
    // Asked twice, because a repeated shutdown must succeed as well.
    EXPECT_TRUE(window.shutdown_led_display());
    EXPECT_TRUE(window.shutdown_led_display());
    // The id and source come from startup_event: the window has copied them into the settings.
    EXPECT_EQ(settings->text(QStringLiteral("event/id")), QStringLiteral("19824"));
    EXPECT_EQ(settings->text(QStringLiteral("event/source")), QStringLiteral("dijugratas"));
}

TEST_F(LeastMainWindowTest, ThePublicWebAddressIsWrittenOnlyWhenEmpty)
{
    {
        // SetUp leaves the address unset, so the constructor fills in the default. The inner scope
        // ends this window before the setting is changed for the next one.
        LeastMainWindow window(context);
        EXPECT_EQ(settings->text(QStringLiteral("network/public_web_url")),
                  QString::fromUtf8(net::client::DEFAULT_PUBLIC_WEB_URL));
    }
    settings->set_value(QStringLiteral("network/public_web_url"), QStringLiteral("https://web.lovarda.test"));
    LeastMainWindow window(context);
    EXPECT_EQ(settings->text(QStringLiteral("network/public_web_url")),
              QStringLiteral("https://web.lovarda.test"));
}

} // namespace
} // namespace vyx::gui::desktop
