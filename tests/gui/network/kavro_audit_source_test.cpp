/*
 * Runs the audit source against a loopback HTTP server and checks the whole exchange: the request
 * path with its query, the key header, and the unwrapping of the "entries" array from the answer.
 */
#include "gui/network/kavro_audit_source.h"

#include <gtest/gtest.h>

#include "loopback_server.h"
#include "net/client/kavro_sync_client.h"
#include "http/response.h"

namespace vyx::gui::network
{
namespace
{

using nlohmann::json;

TEST(KavroAuditSource, AuditRowsComeFromTheVenueServer)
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
    EXPECT_EQ(target, "/api/events/812/audit?area=extra_items&limit=2000");
    EXPECT_EQ(key, "kulcs");
    // With the server stopped, the same call has nothing to connect to; the failure must surface
    // as SyncError, not as an empty list.
    venue.stop();
    EXPECT_THROW(source.audit_entries("812", "extra_items", AUDIT_ROW_LIMIT), net::client::SyncError);
}

} // namespace
} // namespace vyx::gui::network
