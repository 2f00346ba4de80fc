/*
 * Checks two adapters against working counterparts, a settings file in a temporary folder and an
 * HTTP server on loopback. The first test writes keys through one store, resets one event through
 * the adapter and judges the result through a second store opened on the same file. The second has
 * a route record the request that reaches it, then stops the server to test the failure path.
 */
#include "gui/look/venue_client_adapters.h"

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "loopback_server.h"
#include "net/client/kavro_sync_client.h"
#include "http/response.h"

namespace vyx::gui::look
{
namespace
{

using nlohmann::json;

TEST(VenueClientAdapters, FactoryResetRemovesOnlyThatEventsSettings)
{
    vyx::test::TempDir folder;
    const auto file = folder / "settings.ini";
    {
        app::SettingsStore store(file);
        // The ids 1234 and 12 are near misses of 123: matching on the bare text "event/123" would
        // also remove the keys of 1234.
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

TEST(VenueClientAdapters, AuditRowsComeFromTheVenueServer)
{
    vyx::test::LoopbackServer venue;
    std::string target;
    std::string key;
    venue.router().get("/api/events/{event}/audit", [&](const http::Request& request) {
        target = request.target();
        key = request.headers().value("X-Kavro-Key");
        return http::json_response(json{{"entries", json::array({{{"id", 7}}})}});
    });
    venue.start();
    net::client::SyncConfig config;
    config.server_url = venue.url("");
    config.venue_key = "kulcs";
    KavroAuditSource source(config, 2.0);
    EXPECT_EQ(source.audit_entries("812", "extra_items", AUDIT_ROW_LIMIT), json::array({{{"id", 7}}}));
    // The 2000 is AUDIT_ROW_LIMIT as it appears in the query, so changing that constant means
    // changing this line.
    EXPECT_EQ(target, "/api/events/812/audit?area=extra_items&limit=2000");
    EXPECT_EQ(key, "kulcs");
    venue.stop();
    // A stopped server must raise an error, not give an empty list that looks like an event
    // without audit rows.
    EXPECT_THROW(source.audit_entries("812", "extra_items", AUDIT_ROW_LIMIT), net::client::SyncError);
}

} // namespace
} // namespace vyx::gui::look
