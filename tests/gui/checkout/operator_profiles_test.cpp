/*
 * Drives the stored operator list, the machine name and the profile dialog against a settings file
 * in a temporary directory. The plain fixture pins the login name, because that name turns up in
 * the list when nothing better is stored. The server fixture adds a running venue server, so that
 * loading and saving the shared list go through a dispatcher job and a real client. The dialog
 * works in two stages: saving writes the local settings first, then a background job sends the
 * list, and the tests wait for that job by its name before they look at the outcome.
 */
#include "gui/checkout/operator_profiles.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "../../support/venue_server.h"
#include "app/activity_log.h"
#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "common/errors.h"
#include "common/text.h"
#include "gui/checkout/operator_profile_dialog.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screenshot.h"
#include "net/client/kavro_sync_client.h"

namespace vyx::gui::checkout
{
namespace
{

using look::PromptKind;

// Decodes as UTF-8, so the accented names in the tests compare equal to what the settings give
// back.
QString q(const char* text)
{
    return QString::fromUtf8(text);
}

QStringList qs(std::initializer_list<const char*> texts)
{
    QStringList list;
    for (const char* text : texts)
        list.push_back(QString::fromUtf8(text));
    return list;
}

// Each test gets its own settings file, so a key that a test does not store is truly absent, which
// the code treats differently from a key stored empty.
class OperatorProfileTest : public test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because data_dir() is used on the next line.
        test::TempDataDirTest::SetUp();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
    }

    void store(const char* key, const char* value) { settings->set_value(q(key), q(value)); }

    // Fixes the fallback operator name, so the expected lists do not depend on the account that
    // runs the tests. As a member it holds for the whole test body.
    test::ScopedEnv login{"LOGNAME", "teszt.elek"};
    std::unique_ptr<app::SettingsStore> settings;
};

TEST_F(OperatorProfileTest, ListAndActiveOperatorFromWhatIsStored)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, const char*>> stored;
        QStringList profiles;
        const char* active;
    };
    const char* P = "operators/profiles";
    const char* A = "operators/active_name";
    const char* L = "cash_drawer/operator_name";
    // The older single name, or the login name when that key is absent, joins the end of the list
    // unless it is already there. With only ["Anna"] stored and "Kovács Éva" active, the result is
    // Anna, Kovács Éva, teszt.elek. In the malformed case the older name is present, so the login
    // name does not appear. Of the mixed elements "" and 0 are dropped, while 7 becomes the name
    // "7".
    const std::vector<Case> cases = {
        {"nothing stored", {}, qs({"teszt.elek"}), "teszt.elek"},
        {"repeats in other letter case",
         {{P, R"(["Anna", "anna ", "Béla"])"}, {A, "BÉLA"}, {L, "Béla"}},
         qs({"Anna", "Béla"}),
         "Béla"},
        {"active name not among the profiles",
         {{P, R"(["Anna"])"}, {A, "  Kovács   Éva "}},
         qs({"Anna", "Kovács Éva", "teszt.elek"}),
         "Kovács Éva"},
        {"no active name: the first of the list",
         {{P, R"(["Zoli", "Anna"])"}},
         qs({"Zoli", "Anna", "teszt.elek"}),
         "Zoli"},
        {"malformed list", {{P, "[\"Anna\""}, {L, "Régi Kezelő"}}, qs({"Régi Kezelő"}), "Régi Kezelő"},
        {"not a list", {{P, R"({"name": "Anna"})"}}, qs({"teszt.elek"}), "teszt.elek"},
        {"blank, zero and spaced elements",
         {{P, R"(["", 0, " Kiss\t Anna\n", 7])"}},
         qs({"Kiss Anna", "7", "teszt.elek"}),
         "Kiss Anna"},
        {"older name stored empty", {{L, ""}}, qs({"Ismeretlen kezelő"}), "Ismeretlen kezelő"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so the keys are removed and not blanked: the last case shows
        // that an older name stored empty gives another result than a missing one.
        for (const char* key : {P, A, L})
            settings->remove(q(key));
        for (const auto& [key, value] : c.stored)
            store(key, value);
        EXPECT_EQ(operator_profiles(*settings), c.profiles);
        EXPECT_EQ(current_operator(*settings), q(c.active));
    }
}

TEST_F(OperatorProfileTest, SavingStoresTheListAndTheActiveNameUnderBothKeys)
{
    // The return value is the spelling from the list, not the one passed in: "BÉLA" selects
    // "Béla", and " Anna " and "anna" count as one profile.
    EXPECT_EQ(save_operator_profiles(qs({" Anna ", "anna", "Béla"}), q("BÉLA"), *settings),
              QStringLiteral("Béla"));
    // An active name missing from the list is added to it with its spaces collapsed, which is why
    // three names are expected on disk below.
    EXPECT_EQ(save_operator_profiles(qs({"Anna", "Béla"}), q("  Kovács  Éva"), *settings),
              QStringLiteral("Kovács Éva"));
    // The journal follows the switch, in the stored spelling.
    EXPECT_EQ(app::activity_operator(), "Kovács Éva");
    // The journal's operator lives outside the fixture, so it is reset by hand to keep the name
    // out of later tests.
    app::set_activity_operator("");

    // A second store on the same path shows that the values reached the file and not just the
    // memory of the first store.
    app::SettingsStore on_disk(data_dir() / "settings.ini");
    EXPECT_EQ(on_disk.text(q("operators/profiles")), QStringLiteral(R"(["Anna", "Béla", "Kovács Éva"])"));
    EXPECT_EQ(on_disk.text(q("operators/active_name")), QStringLiteral("Kovács Éva"));
    EXPECT_EQ(on_disk.text(q("cash_drawer/operator_name")), QStringLiteral("Kovács Éva"));

    // Starting from no keys at all lets the checks after the refusal prove that the failed save
    // wrote nothing, neither the list nor either name.
    settings->remove(q("operators/profiles"));
    settings->remove(q("operators/active_name"));
    settings->remove(q("cash_drawer/operator_name"));
    try {
        // Space and tab alone count as empty. The line after this call is reached only if nothing
        // was thrown.
        save_operator_profiles(qs({"Anna"}), q(" \t "), *settings);
        ADD_FAILURE() << "an empty active name is refused";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "Válassz aktív kezelőt.");
    }
    EXPECT_TRUE(settings->keys(q("operators")).isEmpty());
    EXPECT_FALSE(settings->contains(q("cash_drawer/operator_name")));
}

TEST_F(OperatorProfileTest, MachineIdentityPrefersTheStoredClientId)
{
    // With no client id stored, the trimmed host name identifies the machine.
    EXPECT_EQ(current_machine(*settings), QString::fromStdString(net::client::host_name()).trimmed());
    store("network/client_id", "  pult-2 ");
    EXPECT_EQ(current_machine(*settings), QStringLiteral("pult-2"));
    store("network/client_id", "");
    EXPECT_EQ(current_machine(*settings), QString()) << "stored empty stays empty";
}

TEST_F(OperatorProfileTest, DialogAddsSelectsAndRemovesWithoutStoringUntilSaved)
{
    save_operator_profiles(qs({"kiss anna", "Béla"}), q("Béla"), *settings);
    look::ScriptedPrompter prompter;
    // Without a dispatcher and a server configuration the dialog works from the local settings
    // alone, so this test needs no waiting.
    OperatorProfileDialog dialog(*settings, prompter, nullptr, std::nullopt);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Kezelői profil"));
    EXPECT_EQ(dialog.choice()->currentText(), QStringLiteral("Béla"));
    // Remembered before the first click, so the next check can tell selecting a listed name from
    // adding a second one.
    const int listed = dialog.choice()->count();

    // Matching ignores letter case and extra spaces: this input selects "kiss anna" and leaves the
    // listed spelling unchanged.
    dialog.name_field()->setText(QStringLiteral("  Kiss   Anna  "));
    dialog.add_button()->click();
    EXPECT_EQ(dialog.choice()->count(), listed) << "a listed name is selected, not added";
    EXPECT_EQ(dialog.choice()->currentText(), QStringLiteral("kiss anna"));
    EXPECT_TRUE(dialog.name_field()->text().isEmpty());

    // A blank name adds nothing and produces the first of the two information messages checked
    // below.
    dialog.name_field()->setText(QStringLiteral("   "));
    dialog.add_button()->click();
    dialog.name_field()->setText(QStringLiteral("Új Kolléga"));
    // Return in the name field adds the name just as the button does, and the dialog stays open
    // for the steps that follow.
    QTest::keyClick(dialog.name_field(), Qt::Key_Return);
    EXPECT_EQ(dialog.choice()->currentText(), QStringLiteral("Új Kolléga"));

    // Removes down to one profile. The extra click after the loop is the refused one, which leaves
    // the count at 1 and gives the second message.
    while (dialog.choice()->count() > 1)
        dialog.remove_button()->click();
    dialog.remove_button()->click();
    EXPECT_EQ(dialog.choice()->count(), 1);

    const auto infos = prompter.calls_of(PromptKind::Information);
    // Exactly two messages means that selecting a listed name and the ordinary removals stayed
    // silent. It is an assertion because the lines below index into the list.
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].title, QStringLiteral("Kezelői profil"));
    EXPECT_EQ(infos[0].text, QStringLiteral("Add meg a kezelő nevét."));
    EXPECT_EQ(infos[1].text, QStringLiteral("Legalább egy kezelői profil szükséges."));
    EXPECT_EQ(settings->text(q("operators/active_name")), QStringLiteral("Béla"))
        << "nothing stored before saving";

    // Read before saving, since the test does not fix which name survives the removals, only that
    // the surviving one becomes active.
    const QString left = dialog.choice()->currentText();
    dialog.save_button()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(current_operator(*settings), left);
}

// The real venue server on loopback holds the shared list.
class OperatorProfileServerTest : public OperatorProfileTest
{
protected:
    // The server has to be running before its address can be copied into the configuration that
    // the dialog and the checking client share.
    void SetUp() override
    {
        OperatorProfileTest::SetUp();
        server = std::make_unique<test::VenueServer>(root().path() / "venue");
        config.server_url = server->url();
        config.client_id = "iroda-1";
        config.role = "office";
        config.venue_key = test::VENUE_KEY;
    }

    // Asks the server itself through a fresh client, so the result does not depend on anything the
    // dialog holds. Names are folded and sorted, which frees the comparison from letter case and
    // from the server's order.
    std::vector<std::string> shared_names()
    {
        net::client::KavroSyncClient client(config);
        std::vector<std::string> names;
        // Kept in a named variable because the loop below walks a part of it, which must stay
        // alive until the loop ends.
        const auto answer = client.operator_profiles();
        for (const auto& record : answer["profiles"])
            names.push_back(common::fold_text(record["name"].get<std::string>()));
        // Sorting goes by bytes, so "ákos", which starts with a non-ASCII byte, comes after
        // "bence" in the expected result.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<test::VenueServer> server;
    net::client::SyncConfig config;
    look::ScriptedPrompter prompter;
};

TEST_F(OperatorProfileServerTest, SharedNamesJoinTheListAndSavingSyncsThem)
{
    {
        // The server holds "anna" and the local list "Anna". The pair must end up as one entry,
        // both in the dialog and after saving.
        net::client::KavroSyncClient client(config);
        for (const char* name : {"anna", "Zoli", "bence", "Ákos"})
            client.save_operator_profile(name);
    }
    save_operator_profiles(qs({"Anna"}), q("Anna"), *settings);
    app::BackgroundTaskDispatcher dispatcher;
    OperatorProfileDialog dialog(*settings, prompter, &dispatcher, config);
    // The shared names are in the choice only after the load job has finished, so the list must
    // not be read earlier.
    ASSERT_TRUE(dispatcher.wait_for(OperatorProfileDialog::LOAD_JOB, 30));
    QStringList shown;
    for (int i = 0; i < dialog.choice()->count(); ++i)
        shown.push_back(dialog.choice()->itemText(i));
    // The local list first, then the shared names it lacks, compared and ordered by their folded text.
    EXPECT_EQ(shown, qs({"Anna", "bence", "Zoli", "Ákos"}));
    dialog.show();
    QTest::qWait(300); // past the fade-in
    look::save_screenshot(dialog, QStringLiteral("operator-profile"));

    // The indexes come from the list as first shown. Zoli is at 2 and bence at 1, so removing Zoli
    // does not shift bence. A name behind Zoli would need a new lookup.
    dialog.choice()->setCurrentIndex(static_cast<int>(shown.indexOf(q("Zoli"))));
    dialog.remove_button()->click();
    dialog.choice()->setCurrentIndex(static_cast<int>(shown.indexOf(q("bence"))));
    dialog.save_button()->click();
    ASSERT_TRUE(dispatcher.wait_for(OperatorProfileDialog::SAVE_JOB, 30));

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The message part runs only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(prompter.calls().empty()) << prompter.calls().front().text.toStdString();
    EXPECT_EQ(current_operator(*settings), QStringLiteral("bence"));
    EXPECT_EQ(shared_names(), (std::vector<std::string>{"anna", "bence", "ákos"}))
        << "the removed shared name is deleted, anna kept once";
}

TEST_F(OperatorProfileServerTest, ServerGoneAtSavingWarnsAfterTheLocalSaveAndCloses)
{
    app::BackgroundTaskDispatcher dispatcher;
    OperatorProfileDialog dialog(*settings, prompter, &dispatcher, config);
    // Loading has to succeed before the server is stopped, otherwise the warning could not be tied
    // to saving alone.
    ASSERT_TRUE(dispatcher.wait_for(OperatorProfileDialog::LOAD_JOB, 30));
    server->child().stop();
    dialog.name_field()->setText(QStringLiteral("Éjszakai Pénztáros"));
    dialog.add_button()->click();
    dialog.save_button()->click();
    // Checked before waiting for the save job: the local write happens within the click itself, so
    // an unreachable server cannot lose the new name.
    EXPECT_EQ(current_operator(*settings), QStringLiteral("Éjszakai Pénztáros")) << "stored before sending";
    ASSERT_TRUE(dispatcher.wait_for(OperatorProfileDialog::SAVE_JOB, 30));

    const auto warnings = prompter.calls_of(PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, QStringLiteral("Online kezelői profil"));
    // Only the fixed beginning is compared. What follows the line break is the error's own text,
    // which is merely required to be non-empty.
    const QString prefix = q("A profil helyben elmentve, de a központi adatbázis most nem érhető el:\n");
    EXPECT_TRUE(warnings[0].text.startsWith(prefix)) << warnings[0].text.toStdString();
    EXPECT_GT(warnings[0].text.size(), prefix.size()) << "the error's own text follows";
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// A venue server that takes the connection and never answers: the dialog opens at once, the event loop
// keeps running while the shared list is awaited, and the failure stays silent.
TEST_F(OperatorProfileTest, SilentServerLeavesTheEventLoopRunning)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The port stays zero, so the system picks a free one at bind, and getsockname reads it back
    // for the address below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening is enough for the system to complete connections. As accept is never called, the
    // client connects and then gets no reply.
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    net::client::SyncConfig silent;
    silent.server_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    silent.venue_key = test::VENUE_KEY;

    look::ScriptedPrompter prompter;
    app::BackgroundTaskDispatcher dispatcher;
    OperatorProfileDialog dialog(*settings, prompter, &dispatcher, silent, nullptr, 1.5);
    // Checked straight after construction: the load job still running shows that the constructor
    // returned without waiting for the reply.
    EXPECT_TRUE(dispatcher.is_running(OperatorProfileDialog::LOAD_JOB)) << "the dialog did not wait for it";
    // Ticks can only be counted while events are processed, so they measure whether the loop kept
    // turning during the wait.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    // Ends when the dispatcher reports the job as finished. The listener is closed only
    // afterwards, so the connection stays open and unanswered for the whole wait.
    while (dispatcher.is_running(OperatorProfileDialog::LOAD_JOB))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ::close(listener);

    // A low bound instead of an exact number, because the count depends on how long the job takes
    // and how busy the machine is.
    EXPECT_GT(ticks, 5);
    EXPECT_TRUE(prompter.calls().empty());
    // The failed load leaves the local list as it was, here just the login name, and raises no
    // message.
    EXPECT_EQ(dialog.choice()->count(), 1);
    EXPECT_EQ(dialog.choice()->currentText(), QStringLiteral("teszt.elek"));
}

} // namespace
} // namespace vyx::gui::checkout
