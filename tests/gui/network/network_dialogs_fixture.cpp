#include "network_dialogs_fixture.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QEventLoop>

#include "gui/look/screenshot.h"

namespace vyx::gui::network::test
{

void pump_until(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

PublicWeb::PublicWeb(const std::filesystem::path& folder) : m_database(folder / "web" / "vyx_web.db")
{
    const auto port = vyx::test::free_port(SOCK_STREAM);
    m_url = "http://127.0.0.1:" + std::to_string(port);
    vyx::test::EnvChanges env{{"VYX_ADMIN_TOKEN", ADMIN_TOKEN},
                              {"VYX_PUBLIC_WEB_PORT", std::to_string(port)},
                              {"VYX_DATABASE_URL", "sqlite:///" + m_database.string()},
                              {"VYX_APP_DATA_DIR", (folder / "data").string()},
                              {"VYX_OUTPUT_DIR", (folder / "out").string()},
                              {"VYX_PUBLIC_BASE_URL", m_url},
                              {"VYX_LOCAL_WEB", std::nullopt},
                              {"VYX_CLOUD_SYNC_URL", std::nullopt},
                              {"VYX_CLOUD_SYNC_TOKEN", std::nullopt}};
    std::filesystem::create_directories(folder / "web");
    m_child = std::make_unique<vyx::test::ChildProcess>(vyx::test::program_path(),
                                                        std::vector<std::string>{"--public-web"}, env);
    bool up = false;
    while (!up && m_child->running()) {
        try {
            up = m_http.get(m_url + "/api/health").status == 200;
        } catch (const http::HttpError&) {
            // The child gives no other sign that it listens.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (!up) {
        ADD_FAILURE() << "the public web did not start:\n" << m_child->output();
        return;
    }
    admin("POST", "/api/admin/organisers",
          {{"license_id", "ORG77"},
           {"email", "org77@klub.test"},
           {"name", "Klub"},
           {"password", "szervezo-jelszo"}});
    m_credential =
        admin("POST", "/api/admin/organisers/ORG77/desktop-credentials", {{"label", "Iroda"}})["token"]
            .get<std::string>();
}

PublicWeb::~PublicWeb()
{
    if (m_child)
        m_child->stop();
}

nlohmann::json PublicWeb::admin(const std::string& method, const std::string& path,
                                const nlohmann::json& body)
{
    http::ClientRequest request;
    request.method = method;
    request.url = m_url + path;
    if (!body.is_null()) {
        request.body = body.dump();
        request.headers.set("Content-Type", "application/json");
    }
    request.headers.set("X-Admin-Token", ADMIN_TOKEN);
    request.throw_on_error_status = false;
    const auto answer = m_http.send(request);
    EXPECT_LT(answer.status, 300) << method << " " << path << ": " << answer.body;
    return nlohmann::json::parse(answer.body, nullptr, false);
}

void PublicWeb::execute(const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(m_database.string().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << "\n" << sql;
    sqlite3_free(error);
    sqlite3_close(db);
}

SilentListener::SilentListener()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_fd, 64);
    socklen_t size = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener()
{
    ::close(m_fd);
}

void shoot(QWidget& widget, const char* name)
{
    look::save_screenshot(widget, QString::fromUtf8(name));
}

} // namespace vyx::gui::network::test
