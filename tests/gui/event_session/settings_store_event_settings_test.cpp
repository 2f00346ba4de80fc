#include "gui/event_session/settings_store_event_settings.h"

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"

namespace vyx::gui::event_session
{
namespace
{

TEST(SettingsStoreEventSettings, FactoryResetRemovesOnlyThatEventsSettings)
{
    vyx::test::TempDir folder;
    const auto file = folder / "settings.ini";
    {
        app::SettingsStore store(file);
        for (const char* key : {"event/123/protocol/c1", "event/123/payments/open", "event/1234/protocol/c1",
                                "event/12/protocol/c1", "network/role", "startup/event_id"})
            store.set_value(QString::fromLatin1(key), 1);
        store.sync();
        SettingsStoreEventSettings settings(store);
        net::client::reset_event_local_settings(settings, "123");
    }
    // Read back from the file: the removal was written out at once.
    app::SettingsStore reread(file);
    EXPECT_FALSE(reread.contains(QStringLiteral("event/123/protocol/c1")));
    EXPECT_FALSE(reread.contains(QStringLiteral("event/123/payments/open")));
    EXPECT_TRUE(reread.keys(QStringLiteral("event/123")).isEmpty());
    for (const char* key :
         {"event/1234/protocol/c1", "event/12/protocol/c1", "network/role", "startup/event_id"})
        EXPECT_TRUE(reread.contains(QString::fromLatin1(key))) << key;
}

} // namespace
} // namespace vyx::gui::event_session
