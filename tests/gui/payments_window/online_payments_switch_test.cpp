/*
 * Checks the online payments checkbox of the payments window against a running web server. Each
 * test prepares up to three places that hold the state: the web's event record, the locally saved
 * setting and the stored credential. It then opens the window, lets pending work settle, and
 * compares the checkbox with the web and the setting. Opening reads the web, with the saved
 * setting as fallback; a click saves to the web and either confirms or rolls back. Whatever the
 * window needs at start must therefore be in place before open().
 */
#include <memory>
#include <string>

#include <QCheckBox>
#include <QLabel>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "gui/look/screenshot.h"
#include "gui/payments_window/payments_window.h"
#include "gui/startup/network_config.h"
#include "net/client/public_web_client.h"
#include "payments_window_harness.h"

namespace vyx::gui::payments_window
{
namespace
{

using Json = nlohmann::json;
using vyx::test::PaymentsWindowHarness;

const QString SETTING = QStringLiteral("events/555/online_payments_enabled");

// A payments window of event 555 whose public web is the real program, the event owned by the organiser
// whose desktop credential the window sends.
class OnlinePaymentsSwitch : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        web = std::make_unique<vyx::test::RealPublicWeb>(root().path() / "web");
        web->admin_json(
            "PUT", "/api/admin/events/555",
            {{"id", "555"}, {"name", "Tavaszi Kupa"}, {"is_public", true}, {"event_source", "dijugratas"}});
        // Runs after the PUT because an UPDATE matches existing rows only; before it, the
        // statement would change nothing and the event would have no such owner.
        web->execute("UPDATE events SET owner_license_id = 'ORG77' WHERE id = '555'");
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        harness->settings.set_value(QStringLiteral("network/public_web_url"),
                                    QString::fromStdString(web->url()));
        harness->secrets.write(startup::PUBLIC_WEB_TOKEN_SECRET, web->credential());
    }
    void TearDown() override
    {
        // Released in reverse order of creation: the window came from the harness, and the harness
        // settings point at the web's address. The temporary directory goes last, since both were
        // given paths inside it.
        window.reset();
        harness.reset();
        web.reset();
        TempDataDirTest::TearDown();
    }

    // Called by each test rather than by SetUp, so that a test can first change the web, the
    // setting or the address.
    void open()
    {
        window = harness->open(std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
        PaymentsWindowHarness::settle(*window);
    }

    // Takes the credential from the web itself, not from the harness secrets, so web_state() still
    // gets an answer after a test has overwritten the stored secret.
    net::client::PublicWebClient desktop()
    {
        return net::client::PublicWebClient(web->url(), web->credential());
    }
    bool web_state()
    {
        return desktop()
            .event_online_payments(PaymentsWindowHarness::EVENT_ID)
            .at("online_payments_enabled")
            .get<bool>();
    }

    // Needs a window: call open() first, and fetch the reference again after window.reset().
    QCheckBox& toggle() const { return *window->online_payments_checkbox; }

    std::unique_ptr<vyx::test::RealPublicWeb> web;
    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
};

TEST_F(OnlinePaymentsSwitch, TheSwitchShowsTheWebsStateOverTheLastKnownOne)
{
    struct Case
    {
        bool on_web;
        bool last_known;
        const char* label;
    };
    // The two states are opposite in each case, so the checkbox can match on_web only if the web's
    // answer wins over the setting.
    for (const Case& c : {Case{false, true, "Online fizetés: KI"}, Case{true, false, "Online fizetés: BE"}}) {
        SCOPED_TRACE(c.label);
        desktop().set_event_online_payments(PaymentsWindowHarness::EVENT_ID, c.on_web);
        harness->settings.set_value(SETTING, c.last_known);
        open();
        EXPECT_EQ(toggle().isChecked(), c.on_web);
        EXPECT_TRUE(toggle().isEnabled());
        EXPECT_EQ(toggle().text().toStdString(), c.label);
        // The fallback argument is the opposite of the expected value. In the first case the
        // setting held true and the fallback is true, so false can only come from the window
        // writing the web's state back.
        EXPECT_EQ(harness->settings.flag(SETTING, !c.on_web), c.on_web);
        window.reset();
    }
}

TEST_F(OnlinePaymentsSwitch, AFlipIsSavedOnTheWebAndReported)
{
    open();
    ASSERT_TRUE(toggle().isChecked());
    toggle().click();
    // Must be checked before settle(): the busy state lasts until the web's answer has been
    // handled, and the disabled checkbox prevents a second click meanwhile.
    EXPECT_FALSE(toggle().isEnabled());
    EXPECT_EQ(toggle().text().toStdString(), "Online fizetés: mentés…");
    PaymentsWindowHarness::settle(*window);

    EXPECT_FALSE(web_state());
    EXPECT_FALSE(toggle().isChecked());
    EXPECT_TRUE(toggle().isEnabled());
    EXPECT_EQ(toggle().text().toStdString(), "Online fizetés: KI");
    EXPECT_FALSE(harness->settings.flag(SETTING, true));
    EXPECT_EQ(window->status_label->text().toStdString(), "Az online fizetés kikapcsolva ezen a versenyen.");
    EXPECT_TRUE(harness->prompter.calls_of(look::PromptKind::Warning).empty());
}

TEST_F(OnlinePaymentsSwitch, ARefusedSaveRestoresTheSwitchAndSaysWhy)
{
    open();
    ASSERT_TRUE(toggle().isChecked());
    // Replaced after the window has loaded, so reading the state succeeds and the save alone is
    // refused. It relies on the window fetching the secret anew for the save.
    harness->secrets.write(startup::PUBLIC_WEB_TOKEN_SECRET, "not-a-desktop-credential-of-this-web");
    toggle().click();
    PaymentsWindowHarness::settle(*window);

    EXPECT_TRUE(web_state());
    EXPECT_TRUE(toggle().isChecked());
    EXPECT_TRUE(toggle().isEnabled());
    EXPECT_EQ(toggle().text().toStdString(), "Online fizetés: BE");
    EXPECT_TRUE(harness->settings.flag(SETTING, false));
    const auto warnings = harness->prompter.calls_of(look::PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title.toStdString(), "Online fizetés");
    EXPECT_TRUE(warnings[0].text.startsWith(QStringLiteral("Az online fizetés beállítása nem menthető.\n\n")))
        << warnings[0].text.toStdString();
    // The text must be longer than its fixed opening, which proves that a reason follows without
    // tying the test to its wording.
    EXPECT_GT(warnings[0].text.size(),
              QStringLiteral("Az online fizetés beállítása nem menthető.\n\n").size());
}

TEST_F(OnlinePaymentsSwitch, AnUnreadableWebKeepsTheLastKnownStateAndLetsTheOperatorSave)
{
    harness->settings.set_value(QStringLiteral("network/public_web_url"),
                                QString::fromUtf8(PaymentsWindowHarness::CLOSED_URL));
    // The other tests show that a fresh event opens switched on, so an unchecked box here can only
    // come from this setting.
    harness->settings.set_value(SETTING, false);
    open();
    EXPECT_FALSE(toggle().isChecked());
    EXPECT_TRUE(toggle().isEnabled());
    EXPECT_EQ(toggle().text().toStdString(), "Online fizetés: KI");
    EXPECT_TRUE(toggle().toolTip().startsWith(
        QStringLiteral("A webes állapot most nem olvasható. Kattintással új állapot menthető.\n")))
        << toggle().toolTip().toStdString();
    EXPECT_TRUE(harness->prompter.calls_of(look::PromptKind::Warning).empty());
}

TEST_F(OnlinePaymentsSwitch, Screenshot)
{
    if (qEnvironmentVariableIsEmpty("VYX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "VYX_SCREENSHOT_DIR is not set";
    harness->write_cache(vyx::test::two_riders());
    // Starts switched off so that the click below turns it on; web_state() then confirms the save
    // before the picture is taken.
    desktop().set_event_online_payments(PaymentsWindowHarness::EVENT_ID, false);
    open();
    ASSERT_EQ(window->payment_rows().size(), 2u) << window->status_label->text().toStdString();
    window->showNormal();
    window->resize(1480, 860);
    toggle().click();
    PaymentsWindowHarness::settle(*window);
    ASSERT_TRUE(web_state());
    EXPECT_TRUE(look::save_screenshot(*window, QStringLiteral("payments-online-switch")));
}

} // namespace
} // namespace vyx::gui::payments_window
