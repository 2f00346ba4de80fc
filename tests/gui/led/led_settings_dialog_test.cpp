#include "gui/led/led_settings_dialog.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "app/settings_store.h"
#include "gui/led/led_preview.h"
#include "gui/look/screenshot.h"
#include "gui/look/scripted_prompter.h"
#include "led/fake_hdsdk_client.h"
#include "led/huidu_discovery.h"

namespace vyx::gui::led
{
namespace
{

using look::PromptKind;
using vyx::led::testing::FakeHdsdk;

class LedSettingsDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store =
            std::make_unique<app::SettingsStore>((folder.path() + QStringLiteral("/s.ini")).toStdString());
    }

    std::unique_ptr<LedSettingsDialog>
    make(vyx::led::HuiduControllerFactory factory = vyx::led::huidu_sdk_factory(),
         LedDiscoveryFunction discover = {})
    {
        if (!discover)
            discover = [](int, const std::string&, const std::function<bool()>&) {
                return std::optional<std::string>();
            };
        auto dialog =
            std::make_unique<LedSettingsDialog>(*store, prompter, std::move(factory), std::move(discover));
        dialog->show();
        return dialog;
    }
    template <typename T>
    T* child(QWidget& dialog, const char* name)
    {
        auto* found = dialog.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString text_of(QWidget& dialog, const char* name) { return child<QLabel>(dialog, name)->text(); }

    QTemporaryDir folder;
    std::unique_ptr<app::SettingsStore> store;
    look::ScriptedPrompter prompter;
};

TEST_F(LedSettingsDialogTest, SavingChecksTheAddressFirst)
{
    struct Case
    {
        QString host;
        QString warning; // empty: saved
    };
    for (const Case& c :
         {Case{QString(), QStringLiteral("Add meg a vezérlőkártya IP-címét.")},
          Case{QStringLiteral("192.168. 1.5"), QStringLiteral("Az IP-cím vagy hálózati név hibás.")},
          Case{QStringLiteral(" scoreboard-1 "), QString()}}) {
        SCOPED_TRACE(c.host.toStdString());
        store->remove(QStringLiteral("led/host"));
        const auto before = prompter.calls_of(PromptKind::Warning).size();
        auto dialog = make();
        child<QLineEdit>(*dialog, "LedHost")->setText(c.host);
        dialog->tabs()->setCurrentIndex(5);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        const auto warnings = prompter.calls_of(PromptKind::Warning);
        if (c.warning.isEmpty()) {
            EXPECT_EQ(warnings.size(), before);
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            EXPECT_EQ(store->text(QStringLiteral("led/host")), QStringLiteral("scoreboard-1"));
        } else {
            ASSERT_EQ(warnings.size(), before + 1);
            EXPECT_EQ(warnings.back().title, QStringLiteral("LED kijelző"));
            EXPECT_EQ(warnings.back().text, c.warning);
            EXPECT_EQ(dialog->tabs()->tabText(dialog->tabs()->currentIndex()), QStringLiteral("Kapcsolat"));
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_FALSE(store->contains(QStringLiteral("led/host"))) << "nothing written";
        }
    }
}

TEST_F(LedSettingsDialogTest, AFailedWriteIsToldAndTheDialogStaysOpen)
{
    // A folder where the settings file should be: no write can succeed.
    const QString path = folder.path() + QStringLiteral("/blocked.ini");
    ASSERT_TRUE(QDir().mkpath(path));
    store = std::make_unique<app::SettingsStore>(path.toStdString());
    auto dialog = make();
    child<QLineEdit>(*dialog, "LedHost")->setText(QStringLiteral("192.168.1.5"));
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    const auto warnings = prompter.calls_of(PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.back().title, QStringLiteral("LED kijelző"));
    EXPECT_TRUE(warnings.back().text.startsWith(QStringLiteral("A beállítások nem menthetők")))
        << warnings.back().text.toStdString();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_NE(dialog->result(), QDialog::Accepted);
}

TEST_F(LedSettingsDialogTest, ConnectionTestWithoutTheLibraryTurnsRed)
{
    auto dialog =
        make(vyx::led::huidu_sdk_factory({[] { return std::optional<std::filesystem::path>(); }, [] {}}));
    child<QLineEdit>(*dialog, "LedHost")->setText(QStringLiteral("127.0.0.1"));
    child<QPushButton>(*dialog, "LedTestConnectionButton")->click();
    const QString expected =
        QStringLiteral("Kapcsolatellenőrzés sikertelen: A Huidu Gen6 SDK (HDSDK.dll) nem található.");
    EXPECT_EQ(text_of(*dialog, "LedTestStatus"), expected);
    ASSERT_EQ(prompter.calls_of(PromptKind::Warning).size(), 1u);
    EXPECT_EQ(prompter.calls_of(PromptKind::Warning)[0].text, expected);
    auto* status = child<QLabel>(*dialog, "LedConnectionStatus");
    EXPECT_EQ(status->text(), QStringLiteral("● A vezérlőkártya nem érhető el vagy nem válaszol."));
    EXPECT_TRUE(status->styleSheet().contains(QStringLiteral("#b91c1c")));
}

TEST_F(LedSettingsDialogTest, FakeLibraryAnswersAndAShowingTestEndsOnClose)
{
    FakeHdsdk fake;
    auto dialog = make(vyx::led::huidu_sdk_factory(FakeHdsdk::environment()));
    child<QLineEdit>(*dialog, "LedHost")->setText(QStringLiteral("127.0.0.1"));
    child<QSpinBox>(*dialog, "LedPort")->setValue(6102);
    child<QPushButton>(*dialog, "LedTestConnectionButton")->click();
    auto* status = child<QLabel>(*dialog, "LedConnectionStatus");
    EXPECT_EQ(status->text(), QStringLiteral("● A Huidu vezérlőkártya elérhető és válaszol."));
    EXPECT_TRUE(status->styleSheet().contains(QStringLiteral("#15803d")));
    EXPECT_EQ(text_of(*dialog, "LedTestStatus"), QStringLiteral("Kapcsolatellenőrzés: rendben."));

    child<QPushButton>(*dialog, "LedHardwareTest5")->click();
    EXPECT_TRUE(dialog->hardware_test_showing());
    child<QPushButton>(*dialog, "LedSendPreview")->click();
    fake.script("Cmd_TestScreen", 1); // a failing stop must not keep the dialog open
    dialog->reject();
    EXPECT_FALSE(dialog->isVisible());
    const auto log = fake.log();
    ASSERT_GE(log.size(), 7u);
    EXPECT_EQ(log[0], R"(Cmd_IsCardOnline(0, "127.0.0.1:6102", null))");
    EXPECT_EQ(log[1], R"(Cmd_TestScreen(0, "127.0.0.1:6102", 5, null))");
    EXPECT_NE(log[5].find("vyx-led-preview.bmp\", 0, 250, 0, 0, 0, null) size=4662"), std::string::npos)
        << log[5];
    EXPECT_EQ(log[6], R"(Cmd_TestScreen(0, "127.0.0.1:6102", 255, null))");
    EXPECT_EQ(prompter.calls_of(PromptKind::Warning).size(), 0u);
}

TEST_F(LedSettingsDialogTest, AFoundControllerReplacesTheAddress)
{
    auto dialog = make(vyx::led::huidu_sdk_factory(),
                       [](int port, const std::string& preferred, const std::function<bool()>&) {
                           EXPECT_EQ(port, 6101);
                           EXPECT_EQ(preferred, "10.0.0.9");
                           return std::optional<std::string>("127.0.0.7");
                       });
    child<QLineEdit>(*dialog, "LedHost")->setText(QStringLiteral(" 10.0.0.9 "));
    auto* search = child<QPushButton>(*dialog, "LedSearchButton");
    search->click();
    EXPECT_FALSE(search->isEnabled());
    EXPECT_EQ(search->text(), QStringLiteral("Keresés folyamatban…"));
    for (int i = 0; i < 500 && dialog->search_running(); ++i)
        QTest::qWait(10);
    ASSERT_FALSE(dialog->search_running());
    EXPECT_EQ(child<QLineEdit>(*dialog, "LedHost")->text(), QStringLiteral("127.0.0.7"));
    EXPECT_EQ(
        text_of(*dialog, "LedConnectionStatus"),
        QStringLiteral("● A Huidu kijelző megtalálva: 127.0.0.7. Mentés után ezt az IP-címet használja a "
                       "program."));
    EXPECT_TRUE(search->isEnabled());
    EXPECT_EQ(search->text(), QStringLiteral("Kijelző keresése"));
}

TEST_F(LedSettingsDialogTest, ClosingDuringABlockedSearchCancelsIt)
{
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int blocked = 0;
    };
    auto gate = std::make_shared<Gate>();
    auto discover = [gate](int port, const std::string& preferred, const std::function<bool()>& cancelled) {
        vyx::led::DiscoveryOptions options;
        options.candidates = std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4"};
        options.cancelled = cancelled;
        options.controller_probe = [](const std::string&, int) { return true; };
        options.port_probe = [gate](const std::string&, int) {
            std::unique_lock lock(gate->mutex);
            ++gate->blocked;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&] { return gate->open; });
            return true;
        };
        return vyx::led::discover_huidu_controller(port, preferred, options);
    };
    auto dialog = make(vyx::led::huidu_sdk_factory(), discover);
    const QString typed = child<QLineEdit>(*dialog, "LedHost")->text();
    auto* search = child<QPushButton>(*dialog, "LedSearchButton");
    search->click();
    search->click(); // a second press during a search does nothing
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(
            gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->blocked >= 1; }));
    }
    QPointer<LedDiscoveryThread> thread = dialog->findChild<LedDiscoveryThread*>();
    ASSERT_TRUE(thread);
    dialog->reject();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->search_running());
    {
        std::lock_guard guard(gate->mutex);
        EXPECT_FALSE(gate->open) << "the dialog closed while the probe was still blocked";
        EXPECT_TRUE(thread && thread->isRunning());
        gate->open = true;
        gate->changed.notify_all();
    }
    for (int i = 0; i < 1000 && thread; ++i)
        QTest::qWait(10);
    EXPECT_FALSE(thread) << "the finished thread disposed of itself";
    EXPECT_EQ(child<QLineEdit>(*dialog, "LedHost")->text(), typed) << "no search result shown";
    EXPECT_EQ(text_of(*dialog, "LedConnectionStatus"),
              QStringLiteral("A kijelző keresése az aktív helyi hálózatokon…"));
}

TEST_F(LedSettingsDialogTest, PanelCountsResizeTheBoardAndEveryTabHasAPicture)
{
    auto dialog = make();
    child<QSpinBox>(*dialog, "LedPanelsX")->setValue(4);
    EXPECT_EQ(text_of(*dialog, "LedDimensions"),
              QStringLiteral("Összesen 4 panel • 128×16 pixel • 1280×160 mm"));
    EXPECT_EQ(dialog->preview()->bitmap().width(), 128);
    EXPECT_EQ(dialog->preview()->panels_x(), 4);
    const auto settings = dialog->current_settings();
    EXPECT_EQ(settings.panel_width, 32);
    EXPECT_EQ(settings.controller, "HD-E62");

    dialog->resize(760, 660);
    for (int i = 0; i < dialog->tabs()->count(); ++i) {
        dialog->tabs()->setCurrentIndex(i);
        QApplication::processEvents();
        look::save_screenshot(*dialog, QStringLiteral("led_settings_dialog_tab%1").arg(i + 1));
    }
}

} // namespace
} // namespace vyx::gui::led
