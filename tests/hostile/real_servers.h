#pragma once

// The real server programs on loopback, through the shared fixtures of each.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "../support/child_process.h"
#include "../support/venue_server.h"
#include "../support/web/real_public_web.h"
#include "raw_client.h"

namespace vyx::test::hostile
{

inline constexpr const char* VENUE_KEY = "hostile-test-key";

enum class ServerKind
{
    venue,
    public_web
};

inline std::string kind_name(ServerKind kind)
{
    return kind == ServerKind::venue ? "Venue" : "PublicWeb";
}

class RealServer
{
public:
    // Starts the program with its state under folder.
    RealServer(ServerKind kind, const std::filesystem::path& folder) : m_kind(kind)
    {
        if (kind == ServerKind::venue) {
            m_venue = std::make_unique<VenueServer>(folder, "127.0.0.1", 0, "127.0.0.1:0",
                                                    EnvChanges{{"VYX_VENUE_KEY", VENUE_KEY}});
            m_port = m_venue->port();
        } else {
            m_web = std::make_unique<RealPublicWeb>(
                folder, "sqlite",
                EnvChanges{{"VYX_ADMIN_TOKEN", "t-admin-token-of-thirty-two-characters"},
                           {"VYX_PUBLIC_WEB_PORT", "0"}});
            m_port = m_web->port;
        }
    }

    std::uint16_t port() const { return m_port; }
    ServerKind kind() const { return m_kind; }
    ChildProcess& child() { return m_venue ? m_venue->child() : *m_web->child; }

    // Headers that let a request through the venue server's key and role checks.
    static std::string venue_headers(const std::string& role)
    {
        return std::string("X-Kavro-Key: ") + VENUE_KEY +
               "\r\nX-Kavro-Client: hostile\r\nX-Kavro-Role: " + role + "\r\n";
    }

    // One request on a connection of its own; std::nullopt when no answer came.
    std::optional<RawResponse> exchange(const std::string& bytes) const
    {
        try {
            RawConnection connection(m_port);
            if (!connection.send(bytes))
                return std::nullopt;
            return connection.read_response();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // Whether /api/health answers 200 with the server's own health document.
    bool healthy() const
    {
        const auto answer = exchange("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return answer && answer->status == 200 && answer->body.find("\"ok\":true") != std::string::npos;
    }

private:
    ServerKind m_kind;
    std::unique_ptr<VenueServer> m_venue;
    std::unique_ptr<RealPublicWeb> m_web;
    std::uint16_t m_port = 0;
};

} // namespace vyx::test::hostile
