/*
 * Runs the program as a child process in its public web mode and talks to it over HTTP. The
 * constructor prepares the database and, unless told to wait, calls start, which builds the
 * environment and hands it to launch. There the child is polled until its health address answers
 * 200 or the process ends. restart works from the environment that launch stored, so it counts on
 * an earlier start. The administrator's requests go through call like the others, with the token
 * header added.
 */
#include "real_public_web.h"

#include <cctype>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "../free_port.h"
#include "web/platform/database.h"

namespace vyx::test
{

namespace
{

std::string postgres_url()
{
    // A std::string cannot be built from the null pointer that getenv gives for an unset variable.
    const char* url = std::getenv("VYX_TEST_POSTGRES_URL");
    return url != nullptr ? url : "";
}

void run_on(const std::string& url, const std::string& sql)
{
    // Each statement gets a connection of its own, so this works before the web starts and after
    // it has stopped. The session is declared after the database and therefore ends first.
    auto database = web::Database::open(url);
    web::Session session = database->session();
    session.execute(sql);
    session.commit();
}

} // namespace

RealPublicWeb::RealPublicWeb(const std::filesystem::path& folder, const std::string& backend,
                             EnvChanges extra, Start when)
    : m_folder(folder), m_extra(std::move(extra))
{
    // SQLite creates a missing database file but not a missing folder, so the folder has to exist
    // before the URL is opened.
    std::filesystem::create_directories(folder / "web");
    database_url = sqlite_url(folder);
    if (backend == "postgresql") {
        std::string name = folder.filename().string();
        // The name goes unquoted into SQL and into a URL, so only letters, digits and underscores
        // may stay: "venue-road.1" becomes "venue_road_1". The cast matters because isalnum is
        // undefined for negative char values.
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        m_schema = "vyx_events_" + std::to_string(::getpid()) + "_" + name;
        const std::string url = postgres_url();
        // Clears a schema of the same name left by a run that ended before its destructor, since
        // CREATE SCHEMA fails on an existing one.
        run_on(url, "DROP SCHEMA IF EXISTS " + m_schema + " CASCADE");
        run_on(url, "CREATE SCHEMA " + m_schema);
        // The schema names the connections too, so a test can find the ones of its own web among those of
        // the tests beside it on the same server.
        database_url = url + (url.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" +
                       m_schema + "&application_name=" + m_schema;
    }
    // An entry that is present but holds no value leaves the default token in m_admin_token.
    const auto token = m_extra.find("VYX_ADMIN_TOKEN");
    if (token != m_extra.end() && token->second)
        m_admin_token = *token->second;
    if (when == Start::now)
        start();
}

std::string RealPublicWeb::sqlite_url(const std::filesystem::path& folder)
{
    return "sqlite:///" + (folder / "web" / "vyx_web.db").string();
}

void RealPublicWeb::start(const EnvChanges& more)
{
    // Every start takes a new port; restart is the one that keeps the old.
    port = free_port();
    base = "http://127.0.0.1:" + std::to_string(port);
    EnvChanges env{{"VYX_ADMIN_TOKEN", m_admin_token},
                   {"VYX_PUBLIC_WEB_HOST", "127.0.0.1"},
                   {"VYX_PUBLIC_WEB_PORT", std::to_string(port)},
                   {"VYX_DATABASE_URL", database_url},
                   {"VYX_APP_DATA_DIR", (m_folder / "data").string()},
                   {"VYX_OUTPUT_DIR", (m_folder / "out").string()},
                   {"VYX_EVENT_LOGOS_DIR", (m_folder / "logos").string()},
                   {"VYX_PUBLIC_BASE_URL", base},
                   {"VYX_LOCAL_WEB", std::nullopt},
                   {"VYX_CLOUD_SYNC_URL", std::nullopt},
                   {"VYX_CLOUD_SYNC_TOKEN", std::nullopt}};
    // Later assignments win: defaults first, then the constructor's entries, then those of this
    // call. The cast gives both pointers one type, without which the braced list has no element
    // type to deduce.
    for (const EnvChanges* changes : {static_cast<const EnvChanges*>(&m_extra), &more}) {
        for (const auto& [name, value] : *changes)
            env[name] = value;
    }
    const bool own_port = env["VYX_PUBLIC_WEB_PORT"] == std::optional<std::string>("0");
    // Port 0 now means "not known yet", which is what makes launch look for the banner. The
    // default base URL named the port chosen above, so it is withdrawn unless either set of
    // entries supplies one.
    if (own_port) {
        port = 0;
        base.clear();
        if (!m_extra.count("VYX_PUBLIC_BASE_URL") && !more.count("VYX_PUBLIC_BASE_URL"))
            env["VYX_PUBLIC_BASE_URL"] = std::nullopt;
    }
    launch(env, own_port);
}

void RealPublicWeb::kill_hard()
{
    if (child)
        child->stop(SIGKILL);
}

void RealPublicWeb::restart()
{
    if (child && child->running())
        ADD_FAILURE() << "the public web restarts while it still runs";
    // After a start with port "0" the stored environment still asks for any port, while the member
    // port holds the number read from the banner. Writing that number in keeps base valid for the
    // new process.
    EnvChanges env = m_started_env;
    env["VYX_PUBLIC_WEB_PORT"] = std::to_string(port);
    launch(env, false);
}

void RealPublicWeb::launch(const EnvChanges& env, bool own_port)
{
    m_started_env = env;
    // The first element is the program to execute and the rest are its arguments.
    const auto line = launched(launcher, program_path(), {"--public-web"});
    child = std::make_unique<ChildProcess>(line.front(),
                                           std::vector<std::string>(line.begin() + 1, line.end()), env);
    const std::string banner = "public web on 127.0.0.1:";
    while (own_port && port == 0 && child->running()) {
        const auto output = child->output();
        const auto at = output.find(banner);
        const auto digits = at == std::string::npos ? at : at + banner.size();
        const auto end = at == std::string::npos ? at : output.find_first_not_of("0123456789", digits);
        if (end != std::string::npos && end > digits) {
            port = static_cast<std::uint16_t>(std::stoul(output.substr(digits, end - digits)));
            base = "http://127.0.0.1:" + std::to_string(port);
            break;
        }
        // Polling the child's output: the banner is its only sign of the port it took.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    while (child->running()) {
        // A connection error and a status other than 200 both mean "not ready yet" and lead to
        // another try while the child runs.
        try {
            if (client.get(base + "/api/health").status == 200)
                return;
        } catch (const http::HttpError&) {
        }
        // Polling the child's health: it gives no other sign that it listens.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the public web did not start:\n" << child->output();
}

RealPublicWeb::~RealPublicWeb()
{
    // The web has to be gone before its schema is dropped, because DROP SCHEMA waits for locks
    // that an open transaction of the web could hold.
    if (child)
        child->stop();
    if (!m_schema.empty())
        run_on(postgres_url(), "DROP SCHEMA IF EXISTS " + m_schema + " CASCADE");
}

http::ClientResponse RealPublicWeb::call(const std::string& method, const std::string& path,
                                         const std::string& body, http::Headers headers)
{
    http::ClientRequest request;
    request.method = method;
    request.url = base + path;
    request.body = body;
    request.headers = std::move(headers);
    if (!body.empty())
        request.headers.set("Content-Type", "application/json");
    // A signed-in browser sends its writes from the site's own pages, with their origin.
    if (request.headers.contains("Cookie") && !request.headers.contains("Origin") &&
        !request.headers.contains("Sec-Fetch-Site"))
        request.headers.set("Origin", base);
    // Error statuses come back as ordinary answers, so a test can check a refusal without catching
    // an exception.
    request.throw_on_error_status = false;
    return client.send(request);
}

http::ClientResponse RealPublicWeb::admin(const std::string& method, const std::string& path,
                                          const std::string& body)
{
    http::Headers headers;
    headers.set("X-Admin-Token", m_admin_token);
    return call(method, path, body, headers);
}

nlohmann::json RealPublicWeb::admin_json(const std::string& method, const std::string& path,
                                         const nlohmann::json& body)
{
    // A null body has to become an empty string here, since dump would turn it into the text
    // "null".
    const auto answer = admin(method, path, body.is_null() ? std::string() : body.dump());
    EXPECT_LT(answer.status, 300) << method << " " << path << ": " << answer.body;
    // With exceptions switched off, an answer that is not JSON gives a discarded value instead of
    // a throw.
    return nlohmann::json::parse(answer.body, nullptr, false);
}

http::Headers RealPublicWeb::organiser_desktop(const std::string& license_id)
{
    const auto created = admin("POST", "/api/admin/organisers",
                               nlohmann::json{{"license_id", license_id},
                                              {"email", license_id + "@klub.test"},
                                              {"name", "Klub " + license_id},
                                              {"password", "szervezo-jelszo"}}
                                   .dump());
    EXPECT_EQ(created.status, 201) << created.body;
    // The credential is issued under the account made just above, so the two requests cannot
    // change places.
    const auto issued =
        admin("POST", "/api/admin/organisers/" + license_id + "/desktop-credentials", R"({"label":"Iroda"})");
    EXPECT_EQ(issued.status, 201) << issued.body;
    http::Headers headers;
    headers.set("X-Sync-Token", nlohmann::json::parse(issued.body)["token"].get<std::string>());
    headers.set("X-Kavro-Machine", "GEP-" + license_id);
    return headers;
}

const std::string& RealPublicWeb::credential()
{
    // Kept after the first call, because organiser_desktop creates the account anew each time and
    // expects a 201 for it.
    if (m_credential.empty())
        m_credential = token_of(organiser_desktop("ORG77"));
    return m_credential;
}

void RealPublicWeb::execute(const std::string& sql)
{
    // On PostgreSQL this URL carries the search path, so plain table names resolve to this
    // object's own schema.
    run_on(database_url, sql);
}

} // namespace vyx::test
