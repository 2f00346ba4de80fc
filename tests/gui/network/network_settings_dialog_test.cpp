/*
 * Checks the address helpers and the network settings dialog through its widgets, the stored
 * settings and the recorded prompts. A test writes its starting state with use() and fills in
 * deps, then builds the dialog from them. State probes run on a worker thread and their answers
 * arrive through the event loop, so a test pumps events before it reads the state label. Some
 * tests talk to a running venue server and public web; the others replace the local services with
 * lambdas or work on addresses alone.
 */
#include "gui/network/network_settings_dialog.h"

#include <atomic>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QThread>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QApplication>
#include <QClipboard>
#include <QTimer>

#include "app/background_task_dispatcher.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/url_opener.h"
#include "gui/startup/client_startup.h"
#include "gui/startup/server_address_combo_box.h"
#include "net/client/kavro_sync_client.h"
#include "network_dialogs_fixture.h"

namespace vyx::gui::network
{
namespace
{

using test::pump_until;

TEST(NetworkAddresses, AddressesForOtherDevices)
{
    struct Case
    {
        const char* server_url;
        const char* public_url;
        const char* lan_host;
        const char* venue;
        const char* display;
        // Null when the row gives no public address; the default public web address is then
        // expected.
        const char* online_display;
    };
    const std::string web = net::client::DEFAULT_PUBLIC_WEB_URL;
    const Case cases[] = {
        // This machine's own address stands for the server's LAN address.
        {"127.0.0.1", "http://10.1.1.1:8000/", "192.168.0.20", "http://192.168.0.20:8765",
         "http://192.168.0.20:8765/display?event_id=19824", "http://10.1.1.1:8000/display"},
        // An IPv6 host in brackets, except in the first row.
        {"http://[fd00::5]:9000", "", "fd00::5", "http://[fd00::5]:9000",
         "http://[fd00::5]:9000/display?event_id=19824", nullptr},
        // A port still being typed.
        {"http://10.0.0.7:", "kavro.example", "10.0.0.7", "http://10.0.0.7:8765",
         "http://10.0.0.7:8765/display?event_id=19824", "https://kavro.example/display"},
        {"", "", "192.168.0.20", "http://192.168.0.20:8765",
         "http://192.168.0.20:8765/display?event_id=19824", nullptr},
        {"https://10.0.0.9:99999/x", "", "10.0.0.9", "https://10.0.0.9:8765",
         "https://10.0.0.9:8765/display?event_id=19824", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server_url);
        const auto rows = online_access_urls(c.server_url, std::string("192.168.0.20"), c.public_url);
        // ASSERT stops the test here on a wrong size, because the checks below index up to
        // rows[7].
        ASSERT_EQ(rows.size(), 8u);
        EXPECT_EQ(rows[0].first, SERVER_LAN_HOST_LABEL);
        // The first row is a bare host, so an IPv6 address stands without the brackets that the
        // URLs in the following rows need.
        EXPECT_EQ(rows[0].second, c.lan_host);
        EXPECT_EQ(rows[1].second, c.venue);
        EXPECT_EQ(rows[2].second, std::string(c.venue) + "/display");
        EXPECT_EQ(rows[3].second, c.online_display ? std::string(c.online_display) : web + "/display");
        EXPECT_EQ(rows[7].first, "Adminisztráció:");
        EXPECT_EQ(browser_display_url(c.server_url, "19824", std::string("192.168.0.20")), c.display);
    }
    // Without an event id there is no query part, and a typed port is kept.
    EXPECT_EQ(browser_display_url("10.0.0.7:8765"), "http://10.0.0.7:8765/display");
}

TEST(NetworkAddresses, PortsBeingTypedFallBack)
{
    // An empty port, "90a" and 0 all give 8765, so a half-typed address still yields a usable one.
    // In "[::1]:8001" the colons inside the brackets must not be taken for the port separator.
    const std::pair<const char*, int> cases[] = {{"http://h:9000", 9000}, {"http://h:", 8765},
                                                 {"h:90a", 8765},         {"http://h:0", 8765},
                                                 {"[::1]:8001", 8001},    {"", 8765}};
    for (const auto& [text, port] : cases)
        EXPECT_EQ(parsed_port(parse_address(text)), port) << text;
}

TEST(NetworkAddresses, TheLanAddressIsNeverLoopback)
{
    // Connected towards loopback the socket's own side is loopback, so the host name decides.
    const std::string address = local_ipv4_address("127.0.0.1");
    // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
    // test.
    EXPECT_NE(address.rfind("127.", 0), 0u) << address;
}

// Holds all that a dialog's deps point to. The pointers are raw, so the dialogs are locals of the
// test body: they are destroyed before these members.
class NetworkSettingsTest : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        // Built here and not in the declaration, because the path comes from data_dir(), which is
        // used after the base SetUp has run.
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        deps.settings = settings.get();
        deps.secrets = &secrets;
        deps.prompter = &prompter;
        deps.opener = &opener;
        deps.dispatcher = &dispatcher;
        deps.rendezvous_url = "";
        // A fixed LAN address makes the expected URLs the same on each machine that runs the
        // tests.
        deps.local_ip = [] { return std::string("192.168.0.20"); };
        // This lookup and the three below find nothing, so a server that happens to run on the
        // tester's network can't be offered by them and change a result.
        deps.network.own_addresses = [] { return std::vector<std::string>{}; };
        deps.network.broadcast_targets = [](const std::vector<std::string>&) {
            return std::vector<std::string>{};
        };
        deps.network.scan_networks = [](const std::vector<std::string>&, const std::string&) {
            return std::vector<std::string>{};
        };
        deps.network.resolve_ipv4 = [](const std::string&) { return std::vector<std::string>{}; };
    }

    // Stores the role and both addresses as if saved earlier. Call it before building the dialog,
    // which takes its starting values from the settings.
    void use(const std::string& role, const std::string& server_url, const std::string& public_url)
    {
        settings->set_value(QStringLiteral("network/role"), QString::fromStdString(role));
        settings->set_value(QStringLiteral("network/server_url"), QString::fromStdString(server_url));
        settings->set_value(QStringLiteral("network/public_web_url"), QString::fromStdString(public_url));
    }

    std::unique_ptr<app::SettingsStore> settings;
    app::MemorySecretStore secrets;
    look::ScriptedPrompter prompter;
    look::RecordingUrlOpener opener;
    app::BackgroundTaskDispatcher dispatcher;
    NetworkSettingsDeps deps;
};

TEST_F(NetworkSettingsTest, AHangingServerNeverFreezesTheWindow)
{
    test::SilentListener hanging;
    // Nothing listens on the free port, so the public web refuses at once, while the venue server
    // accepts and stays silent.
    use("tower", hanging.url(), "http://127.0.0.1:" + std::to_string(vyx::test::free_port(SOCK_STREAM)));
    NetworkSettingsDialog dialog(deps, QStringLiteral("19824"));
    dialog.show();
    ASSERT_TRUE(dialog.state_timer()->isActive());
    EXPECT_EQ(dialog.state_timer()->interval(), 2000);

    // The first probe waits on the silent server; the timer keeps firing meanwhile.
    pump_until([&] { return dialog.state_refreshes() >= 2; });
    // Two refreshes have passed, yet the first probe is still running and no answer has come: the
    // timer doesn't wait for the probe, and the window stays responsive.
    EXPECT_TRUE(dispatcher.is_running(NetworkSettingsDialog::STATE_TASK_KEY));
    EXPECT_EQ(dialog.state_answers(), 0);
    dialog.display_button()->click();
    ASSERT_EQ(opener.opened().size(), 1);
    EXPECT_EQ(opener.opened().front().toString().toStdString(),
              "http://192.168.0.20:" + hanging.url().substr(hanging.url().rfind(':') + 1) +
                  "/display?event_id=19824");

    // The listener never replies, so this answer comes from the probe giving up, and it must read
    // as a server that isn't running.
    pump_until([&] { return dialog.state_answers() >= 1; });
    EXPECT_EQ(dialog.state_label()->text(), QStringLiteral("●  KÖZPONTI SZERVER NEM FUT"));
    // isVisibleTo asks about the button's own hidden state relative to the dialog; a client role
    // has no local server to start.
    EXPECT_FALSE(dialog.start_server_button()->isVisibleTo(&dialog));
}

// Adds a running venue server and public web to the base fixture, with a folder for each under the
// temporary root.
class AgainstRealServices : public NetworkSettingsTest
{
protected:
    void SetUp() override
    {
        NetworkSettingsTest::SetUp();
        venue = std::make_unique<vyx::test::VenueServer>(root().path() / "venue");
        web = std::make_unique<vyx::test::RealPublicWeb>(root().path() / "web");
    }

    std::unique_ptr<vyx::test::VenueServer> venue;
    std::unique_ptr<vyx::test::RealPublicWeb> web;
};

TEST_F(AgainstRealServices, AClientSeesBothServicesAndSavesItsChoices)
{
    use("office", venue->url(), web->url());
    // Written before the dialog is built, since the token field is filled from the secret store
    // during construction.
    secrets.write(startup::PUBLIC_WEB_TOKEN_SECRET, web->credential());
    NetworkSettingsDialog dialog(deps, QStringLiteral("19824"));
    dialog.show();
    EXPECT_EQ(dialog.token_field()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.token_field()->text().toStdString(), web->credential());
    // The copy button is for the server role, as the server machine test below shows.
    EXPECT_FALSE(dialog.copy_key_button()->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.hint_label()->text(),
              QStringLiteral("Kliensként a szerver címe kézzel megadható, vagy az automatikus kereséssel is "
                             "kitölthető."));
    pump_until([&] { return dialog.state_answers() >= 1; });
    EXPECT_EQ(dialog.state_label()->text(),
              QStringLiteral("●  KÖZPONTI SZERVER ONLINE — Kavro és web elérhető"));
    // The rider address is derived from the public web address, not from the venue server's.
    EXPECT_EQ(dialog.access_field(QStringLiteral("Lovas felület:"))->text().toStdString(),
              web->url() + "/rider");
    test::shoot(dialog, "network-settings-client-connection");
    dialog.tabs()->setCurrentIndex(1);
    test::shoot(dialog, "network-settings-client-help");
    dialog.tabs()->setCurrentIndex(0);

    dialog.test_connection();
    // The prompt is already recorded when test_connection() returns, so no events are pumped here.
    // The server time varies, so the text is compared up to it.
    ASSERT_EQ(prompter.calls().size(), 1u);
    EXPECT_TRUE(prompter.calls().back().text.startsWith(QStringLiteral("A szerver elérhető.\nSzerveridő: ")));

    // An address typed by hand is stored unverified; the credentials go to the protected store only.
    dialog.server_address()->setText(QStringLiteral("http://10.99.0.1:8765"));
    // The mark decides how save() treats the address: as manual it is stored although no server
    // was found there. The next test leaves its address unmarked and is refused.
    dialog.mark_server_url_manual();
    dialog.token_field()->setText(QStringLiteral("uj-szervezo-token"));
    dialog.venue_key_field()->setText(QString::fromLatin1(vyx::test::VENUE_KEY));
    // A row emptied by hand and marked as manual must save cleanly and read back as empty.
    dialog.access_field(QStringLiteral("Adminisztráció:"))->clear();
    dialog.mark_access_url_manual(QStringLiteral("Adminisztráció:"), {});
    dialog.save();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(settings->text(QStringLiteral("network/server_url")), QStringLiteral("http://10.99.0.1:8765"));
    EXPECT_EQ(settings->text(QStringLiteral("network/server_url_mode")), QStringLiteral("manual"));
    EXPECT_EQ(settings->text(QStringLiteral("network/public_web_url")).toStdString(), web->url());
    EXPECT_FALSE(settings->contains(QStringLiteral("network/public_admin_token")));
    EXPECT_EQ(secrets.read(startup::PUBLIC_WEB_TOKEN_SECRET).value_or(""), "uj-szervezo-token");
    EXPECT_EQ(secrets.read(net::client::VENUE_KEY_SECRET).value_or(""), vyx::test::VENUE_KEY);
    EXPECT_EQ(settings->text(QStringLiteral("network/access_url/admin")), QString());
    // The display address was not touched, so no fixed value may be stored for it; otherwise it
    // would stop following the server address. A null QString equals an empty one, so a missing
    // key passes too.
    EXPECT_EQ(settings->text(QStringLiteral("network/judge_display_url")), QString());
    EXPECT_TRUE(prompter.failures().isEmpty())
        << prompter.failures().join(QStringLiteral("; ")).toStdString();
}

TEST_F(AgainstRealServices, AnUntouchedUnreachableClientAddressIsRefusedWhenNothingIsFound)
{
    // The port was free a moment ago, so connections to it are refused and the stored address
    // counts as unreachable.
    use("tower", "http://127.0.0.1:" + std::to_string(vyx::test::free_port(SOCK_STREAM)), web->url());
    NetworkSettingsDialog dialog(deps);
    dialog.save();
    ASSERT_EQ(prompter.calls_of(look::PromptKind::Warning).size(), 1u);
    EXPECT_TRUE(prompter.calls_of(look::PromptKind::Warning)[0].text.startsWith(
        QStringLiteral("A szerepcsere megtörtént, de az új központi szerver még nem található.")));
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // The mode key is part of what a successful save writes, as in the test above; its absence
    // shows that save() stopped before that.
    EXPECT_FALSE(settings->contains(QStringLiteral("network/server_url_mode")));
}

TEST_F(NetworkSettingsTest, TheServerMachineDrivesItsLocalServices)
{
    use("server", "http://127.0.0.1:8765", "http://127.0.0.1:1");
    secrets.write(net::client::VENUE_KEY_SECRET, "helyszin-kulcs");
    // The periodic probe reads the state on a worker thread.
    std::atomic<bool> web_up{false};
    int ensured = 0;
    // The first flag is the venue server, the second the web. With web_up false the state is
    // partial, and the label names the web as the missing service.
    deps.services.state = [&](int) { return ServicesState{true, web_up.load()}; };
    deps.services.web_running = [&] { return web_up.load(); };
    // save() has to bring the services up on the port of the stored server address before it
    // stores the server role.
    deps.services.ensure = [&](int port) {
        EXPECT_EQ(port, 8765);
        ++ensured;
    };
    deps.services.start_web = [&] { web_up = true; };
    deps.services.stop_web = [&] {
        web_up = false;
        return true;
    };
    NetworkSettingsDialog dialog(deps, QStringLiteral("19824"));
    dialog.show();
    EXPECT_TRUE(dialog.copy_key_button()->isVisibleTo(&dialog));
    dialog.copy_key_button()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("helyszin-kulcs"));
    EXPECT_EQ(dialog.copy_key_button()->text(), QStringLiteral("Másolva ✓")) << "the copy is told";
    // The server machine shows its own key to be copied, not edited.
    EXPECT_TRUE(dialog.venue_key_field()->isReadOnly());
    EXPECT_EQ(dialog.venue_key_field()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(
        dialog.hint_label()->text(),
        QStringLiteral("Ezen a gépen a 127.0.0.1 a saját belső szervercím. A többi gép ezt a hálózati címet "
                       "használja: http://192.168.0.20:8765"));
    pump_until([&] { return dialog.state_answers() >= 1; });
    EXPECT_EQ(dialog.state_label()->text(), QStringLiteral("●  KÖZPONTI SZERVER RÉSZLEGES — nem fut: web"));
    // In a partial state the server can be both started, as a service is missing, and stopped, as
    // one is running. The web buttons follow the web's state alone.
    EXPECT_TRUE(dialog.start_server_button()->isEnabled());
    EXPECT_TRUE(dialog.stop_server_button()->isEnabled());
    EXPECT_TRUE(dialog.start_web_button()->isEnabled());
    EXPECT_FALSE(dialog.stop_web_button()->isEnabled());
    // The stored address is loopback, useless to other machines, so the row shows the address from
    // deps.local_ip.
    EXPECT_EQ(dialog.access_field(QStringLiteral("Szervergép hálózati IP-címe:"))->text(),
              QStringLiteral("192.168.0.20"));
    test::shoot(dialog, "network-settings-server-connection");
    dialog.tabs()->setCurrentIndex(1);
    test::shoot(dialog, "network-settings-server-help");
    dialog.tabs()->setCurrentIndex(0);

    // The web start is checked once, 1,500 ms later.
    dialog.start_local_web();
    EXPECT_EQ(dialog.start_web_button()->text(), QStringLiteral("Web indítása..."));
    // The prompt comes from a delayed check, so it needs the event loop. By then start_web has set
    // web_up, and the button gets its normal text back.
    pump_until([&] { return !prompter.calls().empty(); });
    EXPECT_EQ(prompter.calls().back().title, QStringLiteral("Web"));
    EXPECT_EQ(prompter.calls().back().text,
              QStringLiteral("A webes szolgáltatás elindult.\n\nHelyi cím: http://127.0.0.1:8000/"));
    EXPECT_EQ(dialog.start_web_button()->text(), QStringLiteral("Web indítása"));

    // A client role may not touch them.
    dialog.role_list()->setCurrentIndex(dialog.role_list()->findData(QStringLiteral("tower")));
    dialog.stop_local_server();
    EXPECT_EQ(prompter.calls().back().text,
              QStringLiteral("Központi szolgáltatást csak a Központi szerver szerepkörű gép állíthat le."));
    // Back to the server role, so that save() takes the path that calls ensure.
    dialog.role_list()->setCurrentIndex(dialog.role_list()->findData(QStringLiteral("server")));

    dialog.save();
    // The count covers the whole test, so starting the web and switching roles must not have
    // called ensure as well.
    EXPECT_EQ(ensured, 1);
    EXPECT_EQ(settings->text(QStringLiteral("network/server_url")), QStringLiteral("http://127.0.0.1:8765"));
    EXPECT_EQ(settings->text(QStringLiteral("network/server_url_mode")), QStringLiteral("local"));
}

TEST_F(NetworkSettingsTest, AStartedServerIsCheckedUntilBothServicesAnswer)
{
    use("server", "http://127.0.0.1:8765", "http://127.0.0.1:1");
    // Counts the GUI thread's reads: the one before the start, then one per check.
    std::atomic<int> gui_reads{0};
    deps.services.state = [&](int) {
        // The periodic probe calls this from a worker thread too. Counting those calls would make
        // the number of checks depend on timing.
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++gui_reads;
        // The counter is raised before this comparison, so the sixth GUI read itself reports both
        // services up: one read before the start plus five checks.
        return gui_reads.load() >= 6 ? ServicesState{true, true} : ServicesState{};
    };
    // Starting does nothing here, so the outcome rests on what the state reads report.
    deps.services.ensure = [](int) {};
    NetworkSettingsDialog dialog(deps);
    dialog.show();
    dialog.start_local_server();
    EXPECT_FALSE(dialog.start_server_button()->isEnabled());
    EXPECT_EQ(dialog.start_server_button()->text(), QStringLiteral("Szerver indítása folyamatban..."));
    // Three reads are the one before the start and two checks, both without success. By then the
    // button has moved from its starting text to its checking text.
    pump_until([&] { return gui_reads.load() == 3; });
    EXPECT_EQ(dialog.start_server_button()->text(), QStringLiteral("Szerver ellenőrzése folyamatban..."));
    pump_until([&] { return !prompter.calls().empty(); });
    // Answered at the fifth check.
    EXPECT_EQ(gui_reads.load(), 6);
    EXPECT_EQ(prompter.calls().back().title, QStringLiteral("Szerver"));
    EXPECT_EQ(prompter.calls().back().text,
              QStringLiteral("A központi Kavro szerver és a webes szolgáltatás sikeresen elindult."));
    // Success must also restore the button's normal text, or it would go on showing a check in
    // progress.
    EXPECT_EQ(dialog.start_server_button()->text(), QStringLiteral("Központi szerver indítása"));
}

TEST_F(NetworkSettingsTest, AServerWhoseServicesCannotStartStoresNothing)
{
    use("server", "http://127.0.0.1:8765", "http://127.0.0.1:1");
    deps.services.state = [](int) { return ServicesState{}; };
    // The exception's message is expected as the last line of the prompt, so the user sees the
    // cause.
    deps.services.ensure = [](int) { throw std::runtime_error("nincs program"); };
    NetworkSettingsDialog dialog(deps);
    // Removed after the dialog has read it: the dialog keeps the server role, while a role key
    // found after save() could only have been written by that save.
    settings->remove(QStringLiteral("network/role"));
    dialog.save();
    EXPECT_EQ(prompter.calls().back().text,
              QStringLiteral("A szerver szerepkör mentése előtt a központi szolgáltatások nem indultak el:\n"
                             "nincs program"));
    EXPECT_FALSE(settings->contains(QStringLiteral("network/role")));
}

// The dialog is neither shown nor pumped here: the dependent rows must follow setText() at once,
// through direct signals.
TEST_F(NetworkSettingsTest, TypedAddressesFeedTheAccessRows)
{
    use("tower", "http://10.0.0.7:8765", "http://127.0.0.1:1");
    NetworkSettingsDialog dialog(deps, QStringLiteral("19824"));
    dialog.server_address()->setText(QStringLiteral("http://[fd00::5]:9000"));
    EXPECT_EQ(dialog.display_field()->text(), QStringLiteral("http://[fd00::5]:9000/display?event_id=19824"));
    // The bare host row drops the brackets that the URLs around it keep.
    EXPECT_EQ(dialog.access_field(QStringLiteral("Szervergép hálózati IP-címe:"))->text(),
              QStringLiteral("fd00::5"));
    EXPECT_EQ(dialog.access_field(QStringLiteral("Másik asztali program szervercíme:"))->text(),
              QStringLiteral("http://[fd00::5]:9000"));
    // The port is still empty after the colon, so the rows and local_server_port() agree on 8765
    // instead of showing a broken address.
    dialog.server_address()->setText(QStringLiteral("http://10.0.0.7:"));
    EXPECT_EQ(dialog.display_field()->text(), QStringLiteral("http://10.0.0.7:8765/display?event_id=19824"));
    EXPECT_EQ(dialog.local_server_port(), 8765);

    // Typing in the access row moves the address into the box without a change notice of its own.
    dialog.set_manual_server_url_from_access_field(QStringLiteral("http://10.0.0.8:8765"));
    // Moving the address from the row must still count as a manual entry, so that save() treats it
    // as typed by hand.
    EXPECT_TRUE(dialog.manual_server_url());
    EXPECT_EQ(dialog.server_address()->text(), QStringLiteral("http://10.0.0.8:8765"));

    // A stored display address stays when the server address changes.
    dialog.display_field()->setText(QStringLiteral("http://kijelzo.local/"));
    dialog.mark_display_url_manual();
    dialog.server_address()->setText(QStringLiteral("http://10.0.0.9:8765"));
    EXPECT_EQ(dialog.display_field()->text(), QStringLiteral("http://kijelzo.local/"));
}

} // namespace
} // namespace vyx::gui::network
