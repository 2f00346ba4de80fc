#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "../../net/client/venue_server_fixture.h"
#include "../../support/child_process.h"
#include "../../support/temp_dir.h"
#include "http/client.h"

class QWidget;

namespace vyx::gui::network::test
{

// Runs the event loop until the condition holds; timers and dispatcher deliveries keep it waking.
void pump_until(const std::function<bool()>& done);

// The real program as public web on a free loopback port, with one organiser desktop credential.
class PublicWeb
{
public:
    static constexpr const char* ADMIN_TOKEN = "dialogs-admin-token-of-thirty-two-characters";

    explicit PublicWeb(const std::filesystem::path& folder);
    ~PublicWeb();

    const std::string& url() const { return m_url; }
    // The organiser desktop credential that the dialogs send.
    const std::string& credential() const { return m_credential; }
    // An answer of the public web to the developer administrator.
    nlohmann::json admin(const std::string& method, const std::string& path, const nlohmann::json& body = {});
    // Runs statements on the web's own database (accounts and claims come from the portal otherwise).
    void execute(const std::string& sql);

private:
    std::filesystem::path m_database;
    std::string m_url;
    std::string m_credential;
    http::HttpClient m_http;
    std::unique_ptr<vyx::test::ChildProcess> m_child;
};

// A loopback port that accepts connections and never answers: a venue server that hangs.
class SilentListener
{
public:
    SilentListener();
    ~SilentListener();
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// Writes the screenshot when VYX_SCREENSHOT_DIR is set.
void shoot(QWidget& widget, const char* name);

} // namespace vyx::gui::network::test
