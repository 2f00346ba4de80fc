/*
 * Writes a network selection over settings that already hold two of its keys, then restores the
 * earlier snapshot. The old values must return, and keys missing from the snapshot must be gone
 * again.
 */
#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/settings_store.h"
#include "gui/main_window/network_selection.h"
#include "gui/startup/event_selection_dialog.h"

namespace vyx::gui::main_window
{
namespace
{

TEST(NetworkSelection, RestoringRemovesTheKeysTheFailedAttemptCreated)
{
    test::TempDir dir;
    app::SettingsStore settings(dir / "settings.ini");
    settings.set_value("network/role", "tower");
    settings.set_value("network/server_url", "http://192.168.1.20:8765");
    const auto before = remember_network_keys(settings);

    // Choosing "server" stores the mode as "host". Checking that first proves the settings did
    // change, so the restore has something to reverse.
    startup::save_event_network_selection(settings, "server");
    EXPECT_EQ(settings.text("network/mode"), "host");
    restore_network_keys(settings, before);

    EXPECT_EQ(settings.text("network/role"), "tower");
    EXPECT_EQ(settings.text("network/server_url"), "http://192.168.1.20:8765");
    for (const char* absent : {"network/mode", "network/server_url_mode", "network/last_client_role"})
        EXPECT_FALSE(settings.contains(QString::fromLatin1(absent))) << absent;
}

} // namespace
} // namespace vyx::gui::main_window
