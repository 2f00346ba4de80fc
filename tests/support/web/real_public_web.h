#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../child_process.h"
#include "http/client.h"

namespace vyx::test
{

// The real program in --public-web mode on a free loopback port, on SQLite or on a schema of its own
// in the PostgreSQL cluster of the test run (VYX_TEST_POSTGRES_URL); extra environment entries are laid
// over the defaults. A VYX_ADMIN_TOKEN among them is the one admin() sends; a VYX_PUBLIC_WEB_PORT of "0"
// lets the program pick its port, read back from its banner, so that no other test's server can answer
// in its place (it then has no public base URL unless the entries give one).
class RealPublicWeb
{
public:
    static constexpr const char* ADMIN_TOKEN = "mode-admin-token-of-thirty-two-characters";

    // Whether the program starts in the constructor or later, once the test has seeded its database.
    enum class Start
    {
        now,
        later
    };

    explicit RealPublicWeb(const std::filesystem::path& folder, const std::string& backend = "sqlite",
                           EnvChanges extra = {}, Start when = Start::now);
    ~RealPublicWeb();
    RealPublicWeb(const RealPublicWeb&) = delete;
    RealPublicWeb& operator=(const RealPublicWeb&) = delete;

    // The SQLite database the web keeps under folder.
    static std::string sqlite_url(const std::filesystem::path& folder);

    // Starts the program, more entries laid over those of the constructor; a start that fails fails the test.
    void start(const EnvChanges& more = {});
    // Ends the program with SIGKILL: no shutdown of its own, as when the machine loses it.
    void kill_hard();
    // Starts the program again after its end, on the same port and database and with the same entries.
    void restart();

    const std::string& url() const { return base; }

    // An answer of the web, whatever its status.
    http::ClientResponse call(const std::string& method, const std::string& path,
                              const std::string& body = {}, http::Headers headers = {});
    // An answer to the developer administrator, whatever its status.
    http::ClientResponse admin(const std::string& method, const std::string& path,
                               const std::string& body = {});
    // The developer administrator's answer as JSON; a refusal fails the test.
    nlohmann::json admin_json(const std::string& method, const std::string& path,
                              const nlohmann::json& body = nullptr);
    const std::string& admin_token() const { return m_admin_token; }

    // An organiser account with one desktop credential; gives the headers of that desktop.
    http::Headers organiser_desktop(const std::string& license_id);
    std::string token_of(const http::Headers& desktop) const { return desktop.value("X-Sync-Token"); }
    // The credential of one organiser desktop, made at the first call, that a desktop dialog sends.
    const std::string& credential();

    // Runs a statement on the web's own database (accounts and claims come from the portal otherwise).
    void execute(const std::string& sql);

    // A program the web runs under, with its arguments before the web's own (prlimit for a descriptor
    // limit); set before a later start.
    std::vector<std::string> launcher;

    std::string base;
    std::uint16_t port = 0;
    std::string database_url;
    http::HttpClient client;
    std::unique_ptr<ChildProcess> child;

private:
    void launch(const EnvChanges& env, bool own_port);

    std::filesystem::path m_folder;
    EnvChanges m_started_env;
    EnvChanges m_extra;
    std::string m_admin_token = ADMIN_TOKEN;
    std::string m_schema;
    std::string m_credential;
};

} // namespace vyx::test
