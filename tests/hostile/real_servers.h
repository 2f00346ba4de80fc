#pragma once

// The real server binaries on loopback, each on a port the kernel picks, read back from its banner.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../support/child_process.h"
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
    // Starts the binary with its state under folder and waits for the port it prints.
    RealServer(ServerKind kind, const std::filesystem::path& folder) : m_kind(kind)
    {
        std::string banner;
        if (kind == ServerKind::venue) {
            banner = "Kavro server: http://127.0.0.1:";
            m_child = std::make_unique<ChildProcess>(
                program_path(),
                std::vector<std::string>{"--kavro-server", "--host", "127.0.0.1", "--port", "0", "--database",
                                         (folder / "db" / "kavro.db").string()},
                EnvChanges{{"VYX_VENUE_KEY", VENUE_KEY},
                           {"VYX_KAVRO_DISCOVERY_BIND", "127.0.0.1:0"},
                           {"VYX_CLOUD_SYNC_URL", std::nullopt},
                           {"VYX_APP_DATA_DIR", (folder / "data").string()},
                           {"VYX_OUTPUT_DIR", (folder / "output").string()}});
        } else {
            banner = "public web on 127.0.0.1:";
            m_child = std::make_unique<ChildProcess>(
                program_path(), std::vector<std::string>{"--public-web"},
                EnvChanges{{"VYX_ADMIN_TOKEN", "t-admin-token-of-thirty-two-characters"},
                           {"VYX_PUBLIC_WEB_HOST", "127.0.0.1"},
                           {"VYX_PUBLIC_WEB_PORT", "0"},
                           {"VYX_DATABASE_URL", std::nullopt},
                           {"VYX_APP_DATA_DIR", (folder / "data").string()},
                           {"VYX_OUTPUT_DIR", (folder / "output").string()}});
        }
        while (true) {
            const std::string output = m_child->output();
            const auto at = output.find(banner);
            if (at != std::string::npos) {
                const auto digits = at + banner.size();
                const auto end = output.find_first_not_of("0123456789", digits);
                if (end != std::string::npos && end > digits) {
                    m_port = static_cast<std::uint16_t>(std::stoul(output.substr(digits, end - digits)));
                    break;
                }
            }
            if (!m_child->running()) {
                ADD_FAILURE() << "the server ended before it listened:\n" << output;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::uint16_t port() const { return m_port; }
    ServerKind kind() const { return m_kind; }
    ChildProcess& child() { return *m_child; }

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
    std::unique_ptr<ChildProcess> m_child;
    std::uint16_t m_port = 0;
};

} // namespace vyx::test::hostile
