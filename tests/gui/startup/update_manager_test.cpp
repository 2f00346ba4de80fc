/*
 * Runs an UpdateManager against a local TLS server that answers the update check and serves the
 * package. A check goes out through the background dispatcher, a release leads to a question, and
 * an accepted download is verified by its SHA-256 digest before the installer is started and the
 * program quits. The fixture replaces the outer ends: the prompter answers from a script, the
 * launcher records paths, quitting raises a counter, and the clock is a fake one. Tests prepare
 * the manifest and the answers first, start a check, and call settle() before looking at the
 * outcome.
 */
#include "gui/startup/update_manager.h"

#include <mutex>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QWidget>

#include "../../support/temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "app/tls_context.h"
#include "common/files.h"
#include "gui/look/screenshot.h"
#include "gui/look/scripted_prompter.h"
#include "loopback_server.h"
#include "http/response.h"

namespace vyx::gui::startup
{
namespace
{
namespace fs = std::filesystem;
using Json = nlohmann::json;
using look::PromptKind;

std::string sha256_hex(const std::string& data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    std::string out;
    for (unsigned char byte : digest) {
        // Room for two hex digits and the terminating zero. The format keeps a leading zero, so
        // byte 10 gives "0a" and the digest always has 64 characters.
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        out += pair;
    }
    return out;
}

class RecordingLauncher final : public app::InstallerLauncher
{
public:
    bool launch(const fs::path& path) override
    {
        // The path is recorded even when the launch is set to fail, so a test can tell a refused
        // start from one that was never tried.
        launched.push_back(path);
        return result;
    }
    std::vector<fs::path> launched;
    bool result = true;
};

class UpdateManagerTest : public test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        // The manifest is read when the request comes in, so a test may change it after SetUp()
        // and the next check sees the change. The count tells how many checks really reached the
        // server.
        server.router().get("/api/updates/latest", [this](const http::Request&) {
            std::lock_guard lock(mutex);
            ++checks;
            return http::json_response(manifest);
        });
        // Sends package.bin whatever name is asked for, with the length taken from the package
        // string. File and string therefore have to be changed together, as set_package() does.
        server.router().get("/files/{name}", [this](const http::Request&) {
            http::Response response(200, {}, "application/octet-stream");
            response.set_file(server.folder() / "package.bin", 0, package.size());
            return response;
        });
        // The test authority is added before the first connection, since the server's certificate
        // is not one the system knows.
        const auto pem = common::read_file(server.ca_file());
        ASSERT_TRUE(pem && app::add_test_certificate_authority(*pem));
        server.start();
        // The window is the action's parent and deletes it, so the fixture keeps a plain pointer.
        action = new QAction(QStringLiteral("Frissítések keresése"), &window);
    }

    std::unique_ptr<UpdateManager> make_manager()
    {
        // All pointers lead to fixture members, so the manager must not outlive the test body.
        // Quitting is counted instead of done, which lets the test process go on after a
        // successful installation.
        UpdateManagerDeps deps;
        deps.settings = settings.get();
        deps.prompter = &prompter;
        deps.dispatcher = &dispatcher;
        deps.launcher = &launcher;
        deps.quit = [this] { ++quits; };
        deps.base_url = server.url("");
        deps.current_version = "Lumeryx 1.1.50";
        deps.clock = &clock;
        return std::make_unique<UpdateManager>(&window, action, deps);
    }

    void set_package(const std::string& bytes)
    {
        package = bytes;
        // Writes the file, its length and the manifest together so that they agree. A test that
        // wants a mismatch changes the manifest afterwards.
        common::write_file_atomic(server.folder() / "package.bin", bytes);
        manifest = Json{{"available", true},
                        {"latest_version", "1.2.0"},
                        {"notes", "Gyorsabb eredménylista."},
                        {"mandatory", true},
                        {"download_url", server.url("/files/setup.exe")},
                        {"sha256", sha256_hex(bytes)}};
    }

    // Waits for the dispatcher's tasks, so results are looked at after it returns. Its assertion
    // ends only this helper; the calling test carries on with its own checks.
    void settle() { ASSERT_TRUE(dispatcher.wait_for_all(30)); }

    QWidget window;
    QAction* action = nullptr;
    std::unique_ptr<app::SettingsStore> settings;
    look::ScriptedPrompter prompter;
    app::BackgroundTaskDispatcher dispatcher;
    RecordingLauncher launcher;
    common::FakeClock clock;
    test::TlsLoopbackServer server;
    std::mutex mutex;
    // Until set_package() is called the server reports that no release is available.
    Json manifest = Json{{"available", false}, {"latest_version", nullptr}};
    std::string package;
    int checks = 0;
    int quits = 0;
};

TEST_F(UpdateManagerTest, AutomaticCheckKeepsSixHoursBetweenChecks)
{
    struct Case
    {
        const char* name;
        QString last_check;
        int expected_checks;
    };
    // Counts from the fake clock that the manager uses too. Negative hours give a time in the
    // future.
    const auto ago = [this](std::chrono::hours hours) {
        return QString::fromStdString(common::utc_iso(clock.now_utc() - hours));
    };
    // Five hours ago is inside the six hour limit and seven hours is past it. A missing or
    // unreadable time lets the check run, while one two hours ahead holds it back like a recent
    // check.
    const std::vector<Case> cases = {
        {"5 h ago", ago(std::chrono::hours(5)), 0},
        {"7 h ago", ago(std::chrono::hours(7)), 1},
        {"not a time", QStringLiteral("tegnap"), 1},
        {"in the future", ago(std::chrono::hours(-2)), 0},
        {"missing", QString(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is shared by all cases, so the count starts again for each one. The stored
        // time is written before the manager is made.
        checks = 0;
        settings->set_value(QStringLiteral("updates/last_check_utc"), c.last_check);
        auto manager = make_manager();
        manager->automatic_check();
        settle();
        EXPECT_EQ(checks, c.expected_checks);
        EXPECT_FALSE(manager->busy());
        // An automatic check that finds nothing stays silent.
        EXPECT_TRUE(prompter.calls().empty());
    }
}

TEST_F(UpdateManagerTest, ManualCheckWithoutReleaseSaysSo)
{
    auto manager = make_manager();
    manager->check(true);
    // The menu action is locked as soon as check() returns, which keeps a second manual check from
    // being started, and it is released once the result has been handled.
    EXPECT_FALSE(action->isEnabled());
    settle();
    EXPECT_TRUE(action->isEnabled());
    ASSERT_EQ(prompter.calls().size(), 1u);
    EXPECT_EQ(prompter.calls()[0].title, QStringLiteral("Nincs új frissítés"));
    EXPECT_EQ(prompter.calls()[0].text, QStringLiteral("A Lumeryx 1.1.50 a legfrissebb elérhető verzió."));
    // A check that found no release still counts as done, so its time is stored for the six hour
    // limit.
    EXPECT_FALSE(settings->value(QStringLiteral("updates/last_check_utc")).toString().isEmpty());
}

TEST_F(UpdateManagerTest, NewReleaseIsAskedDownloadedVerifiedAndInstalled)
{
    // Gives 3 * 1048576 + 10 = 3145738 bytes, so the package is not a whole number of mebibytes
    // and its tail has to arrive too.
    set_package(std::string(3 * 1048576 + 10, 'p'));
    // The answers are used in order: the first agrees to the download, the second to starting the
    // installer.
    prompter.answer_question(true);
    prompter.answer_question(true);
    auto manager = make_manager();
    manager->automatic_check();
    settle();
    ASSERT_GE(prompter.calls().size(), 2u);
    EXPECT_EQ(prompter.calls()[0].kind, PromptKind::Question);
    EXPECT_EQ(prompter.calls()[0].title, QStringLiteral("Új VYX Kavro Manager verzió"));
    // The sentence about important corrections comes from "mandatory" being true in the manifest,
    // and the notes are inserted as they stand.
    EXPECT_EQ(prompter.calls()[0].text,
              QStringLiteral(
                  "Jelenlegi verzió: Lumeryx 1.1.50\nÚj verzió: 1.2.0\n\nGyorsabb eredménylista.\n\n"
                  "Ez a frissítés fontos javításokat tartalmaz.\n\nLetöltöd és elindítod a frissítést?"));
    EXPECT_EQ(prompter.calls()[1].title, QStringLiteral("A frissítés letöltve"));
    ASSERT_EQ(launcher.launched.size(), 1u);
    // The file takes its name from the end of the download URL, not from package.bin on the
    // server.
    EXPECT_EQ(launcher.launched[0], data_dir() / "updates/setup.exe");
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(manager->progress_dialog(), nullptr);
    EXPECT_TRUE(prompter.failures().empty());
}

TEST_F(UpdateManagerTest, FailedInstallerStartNamesThePackage)
{
    set_package("small installer");
    prompter.answer_question(true);
    prompter.answer_question(true);
    launcher.result = false;
    auto manager = make_manager();
    manager->check(true);
    settle();
    // Two questions and then the error box. The box gives the full path because the downloaded
    // package is kept and can be started by hand.
    ASSERT_EQ(prompter.calls().size(), 3u);
    EXPECT_EQ(prompter.calls()[2].kind, PromptKind::Critical);
    EXPECT_EQ(prompter.calls()[2].text,
              QStringLiteral("A fájl kézzel elindítható innen:\n") +
                  QString::fromStdString((data_dir() / "updates/setup.exe").string()));
    // The program must stay open when the installer did not start.
    EXPECT_EQ(quits, 0);
}

TEST_F(UpdateManagerTest, DigestMismatchShowsTheFailureAndKeepsNothing)
{
    set_package("tampered");
    // Replaces the digest after set_package(), so the bytes arrive complete but do not match. One
    // answer is enough, because the question about installing is never reached.
    manifest["sha256"] = sha256_hex("original");
    prompter.answer_question(true);
    auto manager = make_manager();
    manager->check(true);
    settle();
    ASSERT_EQ(prompter.calls().size(), 2u);
    EXPECT_EQ(prompter.calls()[1].title, QStringLiteral("A frissítés letöltése sikertelen"));
    EXPECT_EQ(prompter.calls()[1].text,
              QStringLiteral("A letöltött frissítés ellenőrzőösszege nem megfelelő."));
    // Neither the final name nor the ".download" name may remain, so a rejected package cannot be
    // started later.
    EXPECT_FALSE(fs::exists(data_dir() / "updates/setup.exe"));
    EXPECT_FALSE(fs::exists(data_dir() / "updates/setup.exe.download"));
    EXPECT_FALSE(manager->busy());
}

TEST_F(UpdateManagerTest, UnreachableServiceWarnsOnlyOnManualCheck)
{
    auto manager = make_manager();
    // Stopped after the manager was made, so it holds a valid address where nobody answers any
    // more.
    server.stop();
    manager->check(false);
    settle();
    EXPECT_TRUE(prompter.calls().empty());
    manager->check(true);
    settle();
    // One box after two failed checks proves that the automatic one stayed silent.
    ASSERT_EQ(prompter.calls().size(), 1u);
    EXPECT_EQ(prompter.calls()[0].title, QStringLiteral("A frissítés nem ellenőrizhető"));
    EXPECT_TRUE(
        prompter.calls()[0].text.startsWith(QStringLiteral("A frissítési szerver most nem érhető el.\n\n")));
}

TEST_F(UpdateManagerTest, QuestionAndProgressDialogsAsTheOperatorSeesThem)
{
    // The question box as the real prompter draws it, and the progress dialog mid-download.
    QString text =
        QStringLiteral("Jelenlegi verzió: Lumeryx 1.1.50\nÚj verzió: 1.2.0\n\nGyorsabb eredménylista.\n\n"
                       "Letöltöd és elindítod a frissítést?");
    QMessageBox box(QMessageBox::Question, QStringLiteral("Új VYX Kavro Manager verzió"), text,
                    QMessageBox::Yes | QMessageBox::No, &window);
    box.setDefaultButton(QMessageBox::Yes);
    // show() returns at once, whereas exec() would wait for an answer that nobody gives here.
    box.show();
    look::save_screenshot(box, QStringLiteral("update_question"));

    QProgressDialog progress(&window);
    progress.setWindowTitle(QStringLiteral("VYX Kavro Manager frissítés"));
    progress.setLabelText(QStringLiteral("Frissítés letöltése: 12.5 / 48.0 MB"));
    // A null button removes the cancel button from the dialog.
    progress.setCancelButton(nullptr);
    // The range counts in units of 1/1024 MB to allow fractions: 12 * 1024 + 512 = 12800 of 49152
    // is the 12.5 of 48.0 MB in the label, about 26 percent.
    progress.setRange(0, 48 * 1024);
    progress.setValue(12 * 1024 + 512);
    // Shown explicitly, because a progress dialog otherwise waits for its minimum duration before
    // it appears.
    progress.show();
    look::save_screenshot(progress, QStringLiteral("update_progress"));
}

} // namespace
} // namespace vyx::gui::startup
