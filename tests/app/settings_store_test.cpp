/*
 * Tests that settings written through the store come back with their types and text intact, and
 * that absent or unparsable values yield the caller's fallback. The first two tests work on
 * settings.ini in a temporary data folder, one writing it through the store and one by hand. The
 * last looks at the file name of the default store without writing to it.
 */
#include "app/settings_store.h"

#include <gtest/gtest.h>

#include "../support/temp_dir.h"

namespace vyx::app
{
namespace
{

class Settings : public vyx::test::TempDataDirTest
{};

TEST_F(Settings, TestStoreIsAnIniFileInTheDataFolderThatPersists)
{
    {
        auto store = open_test_settings_store();
        EXPECT_EQ(store->file_name().toStdString(), (data_dir() / "settings.ini").string());
        store->set_value(QStringLiteral("network/role"), QStringLiteral("office"));
        store->set_value(QStringLiteral("network/port"), 8765);
        store->set_value(QStringLiteral("led/brightness"), 0.75);
        store->set_value(QStringLiteral("startup/remember"), true);
        store->set_value(QStringLiteral("event/name"), QStringLiteral("Őszi Díj – Kecskemét"));
        // Flushes the values to disk; the file's text is read directly below.
        EXPECT_TRUE(store->sync());
    }
    // The part of a key before the slash becomes the INI section, so "network/role" is stored as
    // role under [network].
    EXPECT_NE(vyx::test::read_text_file(data_dir() / "settings.ini").find("[network]"), std::string::npos);

    SettingsStore reopened(data_dir() / "settings.ini");
    EXPECT_EQ(reopened.text(QStringLiteral("network/role")), QStringLiteral("office"));
    EXPECT_EQ(reopened.integer(QStringLiteral("network/port")), 8765);
    EXPECT_DOUBLE_EQ(reopened.number(QStringLiteral("led/brightness")), 0.75);
    EXPECT_TRUE(reopened.flag(QStringLiteral("startup/remember")));
    EXPECT_EQ(reopened.text(QStringLiteral("event/name")), QStringLiteral("Őszi Díj – Kecskemét"));
    // Keys come back without their group prefix and in sorted order: port precedes role although
    // role was written first.
    EXPECT_EQ(reopened.keys(QStringLiteral("network")),
              (QStringList{QStringLiteral("port"), QStringLiteral("role")}));

    reopened.remove(QStringLiteral("network/role"));
    EXPECT_FALSE(reopened.contains(QStringLiteral("network/role")));
    EXPECT_EQ(reopened.text(QStringLiteral("network/role"), QStringLiteral("tower")),
              QStringLiteral("tower"));
}

TEST_F(Settings, MissingOrUnreadableValuesGiveTheFallback)
{
    // Both values exist but cannot be read as asked: "abc" is no integer and "maybe" no flag. They
    // must act like a missing key, giving 8765 and true.
    vyx::test::write_text_file(data_dir() / "settings.ini", "[network]\nport=abc\nflag=maybe\n");
    SettingsStore store(data_dir() / "settings.ini");
    EXPECT_EQ(store.integer(QStringLiteral("network/port"), 8765), 8765);
    EXPECT_EQ(store.integer(QStringLiteral("network/none"), 3), 3);
    EXPECT_TRUE(store.flag(QStringLiteral("network/flag"), true));
    EXPECT_FALSE(store.flag(QStringLiteral("network/none")));
}

TEST(SettingsStoreNames, NativeStoreIsOrganisationVyxApplicationKavroManagerLumeryx)
{
    // Without a path the store uses the platform's own location, so just the end of the name is
    // compared; the start depends on the user's home.
    SettingsStore store;
    EXPECT_TRUE(store.file_name().endsWith(QStringLiteral("VYX/KavroManagerLumeryx.conf")))
        << store.file_name().toStdString();
}

} // namespace
} // namespace vyx::app
