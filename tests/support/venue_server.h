#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "free_port.h"

namespace vyx::test
{

inline constexpr const char* VENUE_KEY = "client-test-venue-key";

// The real venue server program on loopback (or on the given host and ports), its own database and key.
// Extra environment entries are laid over the defaults (a cloud address and token, another venue key);
// a launcher is a program the server runs under, with its arguments before the server's own (prlimit).
class VenueServer
{
public:
    explicit VenueServer(const std::filesystem::path& folder, std::string host = "127.0.0.1",
                         std::uint16_t port = 0, std::string discovery_bind = {},
                         const EnvChanges& extra = {}, const std::vector<std::string>& launcher = {})
        : m_host(std::move(host)), m_port(port ? port : free_port(SOCK_STREAM)), m_database(folder / "k.db")
    {
        if (discovery_bind.empty())
            discovery_bind = "127.0.0.1:" + std::to_string(free_port(SOCK_DGRAM));
        EnvChanges env{{"VYX_VENUE_KEY", VENUE_KEY},
                       {"VYX_KAVRO_DISCOVERY_BIND", discovery_bind},
                       {"VYX_CLOUD_SYNC_URL", std::nullopt},
                       {"VYX_APP_DATA_DIR", (folder / "data").string()},
                       {"VYX_OUTPUT_DIR", (folder / "output").string()}};
        for (const auto& [name, value] : extra)
            env[name] = value;
        const auto line = launched(launcher, program_path(),
                                   {"--kavro-server", "--host", m_host, "--port", std::to_string(m_port),
                                    "--database", m_database.string()});
        m_child = std::make_unique<ChildProcess>(line.front(),
                                                 std::vector<std::string>(line.begin() + 1, line.end()), env);
        const std::string banner = "Kavro server: http://" + m_host + ":" + std::to_string(m_port);
        while (m_child->output().find(banner) == std::string::npos) {
            if (!m_child->running()) {
                ADD_FAILURE() << m_child->output();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::string url() const { return "http://" + m_host + ":" + std::to_string(m_port); }
    std::uint16_t port() const { return m_port; }
    // The server's database file; its event files are kept beside it.
    const std::filesystem::path& database() const { return m_database; }
    ChildProcess& child() { return *m_child; }

private:
    std::string m_host;
    std::uint16_t m_port;
    std::filesystem::path m_database;
    std::unique_ptr<ChildProcess> m_child;
};

} // namespace vyx::test
