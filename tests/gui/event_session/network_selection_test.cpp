/*
 * Checks that a snapshot of the network settings taken before a save can undo that save: values
 * that were there come back, and keys the save introduced are gone again, not left behind empty.
 */
#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/settings_store.h"
#include "gui/event_session/network_selection.h"
#include "gui/startup/event_selection_dialog.h"

namespace vyx::gui::event_session
{
namespace
{

TEST(NetworkSelection, RestoringRemovesTheKeysTheFailedAttemptCreated)
{
    test::TempDir dir;
    app::SettingsStore settings(dir / "settings.ini");
    settings.set_value(QStringLiteral("network/role"), QStringLiteral("tower"));
    settings.set_value(QStringLiteral("network/server_url"), QStringLiteral("http://192.168.1.20:8765"));
    const auto before = remember_network_keys(settings);

    startup::save_event_network_selection(settings, "server");
    // Proves that the save did write something; without it the restore below could pass on
    // untouched settings.
    EXPECT_EQ(settings.text(QStringLiteral("network/mode")), QStringLiteral("host"));
    restore_network_keys(settings, before);

    EXPECT_EQ(settings.text(QStringLiteral("network/role")), QStringLiteral("tower"));
    EXPECT_EQ(settings.text(QStringLiteral("network/server_url")),
              QStringLiteral("http://192.168.1.20:8765"));
    // Asks contains() and not text(), since an empty text could also come from a key that still
    // exists.
    for (const char* absent : {"network/mode", "network/server_url_mode", "network/last_client_role"})
        EXPECT_FALSE(settings.contains(QString::fromLatin1(absent))) << absent;
}

} // namespace
} // namespace vyx::gui::event_session
