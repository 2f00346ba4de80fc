/*
 * Starts a headless chromium as a child process and talks to its DevTools protocol over two pipes,
 * to load pages and collect what went wrong in them. Commands go out as numbered JSON messages;
 * events that come in before the answer are queued and handed out later in their order. load_pages
 * runs a list of addresses through one browser, a tab each, and gathers errors until the network
 * is idle. ChromiumTab keeps a single tab for step by step use; its recorded errors and finished
 * requests grow only while it waits for an event.
 */
#include "headless_chromium.h"

#include <cerrno>
#include <fstream>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace vyx::web::test
{

namespace
{

using nlohmann::json;

constexpr const char* CHROMIUM = "/usr/bin/chromium";

// One browser process with its DevTools pipe: commands on its fd 3, answers and events on its fd 4.
class Browser
{
public:
    // The pipes are made before the fork so that both processes hold them. The child moves its two
    // ends into place and becomes the browser; the parent keeps the other two.
    explicit Browser(const std::string& profile_dir)
    {
        int commands[2];
        int answers[2];
        if (::pipe(commands) != 0 || ::pipe(answers) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid < 0)
            throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            ::dup2(commands[0], 3);
            ::dup2(answers[1], 4);
            // With its standard streams on /dev/null the browser does not mix its messages into
            // the test's output.
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // Drops the descriptors inherited from the test. A copy of the command pipe's write
            // end left open here would keep the browser from seeing the end of its input when the
            // parent closes.
            for (int fd = 5; fd < 1024; ++fd)
                ::close(fd);
            const std::string profile = "--user-data-dir=" + profile_dir;
            const char* argv[] = {CHROMIUM,
                                  "--headless=new",
                                  "--remote-debugging-pipe",
                                  "--no-sandbox",
                                  "--disable-gpu",
                                  "--no-first-run",
                                  "--disable-extensions",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  profile.c_str(),
                                  "about:blank",
                                  nullptr};
            ::execv(CHROMIUM, const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(commands[0]);
        ::close(answers[1]);
        // The child's ends are closed by now, so this process holds no write end of the answers
        // and a read can report the end once the browser is gone.
        m_out = commands[1];
        m_in = answers[0];
    }

    // Closes the pipes, asks the process to end and then waits for it, so that no zombie is left
    // behind.
    ~Browser()
    {
        ::close(m_out);
        ::close(m_in);
        // kill with -1 would signal every process the user may signal, hence the check against the
        // initial value.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }

    // Sends a command and returns its result; events that arrive meanwhile go to on_event.
    json call(const std::string& method, const json& params, const std::string& session = {})
    {
        // Ids start at 1, because an event has no id and is read as 0 below, so it is not taken
        // for an answer.
        const int id = ++m_next_id;
        json message = {{"id", id}, {"method", method}, {"params", params}};
        // Without a session the command goes to the browser itself, as Target.createTarget does;
        // with one it goes to that tab.
        if (!session.empty())
            message["sessionId"] = session;
        // A zero byte ends each message. dump escapes control characters inside strings, so the
        // text itself holds none.
        const auto text = message.dump() + '\0';
        if (::write(m_out, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw ChromiumCrashed{"chromium closed its DevTools pipe"};
        for (;;) {
            auto answer = next();
            if (answer.value("id", 0) == id) {
                // A refused command becomes a std::runtime_error, which response_bodies relies on
                // to skip a request without a body.
                if (answer.contains("error"))
                    throw std::runtime_error(method + ": " + answer["error"].dump());
                return answer["result"];
            }
            m_events.push_back(std::move(answer));
        }
    }

    // The next event, queued or read.
    json next_event()
    {
        if (!m_events.empty()) {
            auto event = std::move(m_events.front());
            m_events.erase(m_events.begin());
            return event;
        }
        return next();
    }

private:
    // Cuts one message out of the byte stream. A read may bring part of a message or several: with
    // one and a half in the buffer, the first is returned and the half stays for the next call.
    json next()
    {
        for (;;) {
            const auto end = m_buffer.find('\0');
            if (end != std::string::npos) {
                auto message = json::parse(m_buffer.substr(0, end));
                m_buffer.erase(0, end + 1);
                return message;
            }
            char chunk[65536];
            const auto got = ::read(m_in, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                throw ChromiumCrashed{"chromium ended while a page loaded"};
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    int m_next_id = 0;
    std::string m_buffer;
    std::vector<json> m_events;
};

// Builds one line from a console call: console.error("x", 3) gives error: "x" 3, since strings
// keep their JSON quotes. Arguments without a plain value show their description.
std::string describe_console(const json& params)
{
    std::string text = params.value("type", "") + ":";
    for (const auto& argument : params.value("args", json::array()))
        text +=
            " " + (argument.contains("value") ? argument["value"].dump() : argument.value("description", ""));
    return text;
}

} // namespace

std::vector<PageLoad> load_pages(const std::vector<std::string>& urls, const std::string& profile_dir)
{
    Browser browser(profile_dir);
    std::vector<PageLoad> out;
    for (const auto& url : urls) {
        // The tab starts blank and is navigated after the domains are enabled, so errors from the
        // very start of the load are reported too.
        const auto target = browser.call("Target.createTarget", {{"url", "about:blank"}})["targetId"];
        const auto session =
            browser.call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})["sessionId"]
                .get<std::string>();
        for (const char* domain : {"Runtime.enable", "Log.enable", "Page.enable"})
            browser.call(domain, json::object(), session);
        browser.call("Page.setLifecycleEventsEnabled", {{"enabled", true}}, session);
        const auto navigation = browser.call("Page.navigate", {{"url", url}}, session);
        if (navigation.contains("errorText"))
            throw std::runtime_error(url + ": " + navigation["errorText"].get<std::string>());
        // The loader id ties networkIdle to this navigation; lifecycle events of the blank page
        // carry another id and must not end the loop.
        const auto loader = navigation.value("loaderId", "");
        PageLoad load;
        for (;;) {
            const auto event = browser.next_event();
            // Skips browser-wide events and late ones from tabs already closed.
            if (event.value("sessionId", "") != session)
                continue;
            const auto method = event.value("method", "");
            const auto& params = event["params"];
            if (method == "Runtime.consoleAPICalled" &&
                (params.value("type", "") == "error" || params.value("type", "") == "assert"))
                load.errors.push_back(describe_console(params));
            else if (method == "Runtime.exceptionThrown")
                load.errors.push_back("exception: " + params["exceptionDetails"].dump());
            else if (method == "Log.entryAdded" && params["entry"].value("level", "") == "error")
                load.errors.push_back("log: " + params["entry"].value("text", "") + " " +
                                      params["entry"].value("url", ""));
            else if (method == "Page.lifecycleEvent" && params.value("name", "") == "networkIdle" &&
                     params.value("loaderId", "") == loader)
                break;
        }
        const auto title = browser.call("Runtime.evaluate", {{"expression", "document.title"}}, session);
        load.title = title["result"].value("value", "");
        browser.call("Target.closeTarget", {{"targetId", target}});
        out.push_back(std::move(load));
    }
    return out;
}

namespace
{

// Collects six bits per character and emits a byte once eight are there. For "TWFu", 19 and 22
// give 1238 with 12 bits; shifted right by 4 that is 77, the letter M. Padding and line breaks are
// skipped, and leftover bits are dropped.
std::string base64_decode(const std::string& text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int bits = 0;
    unsigned value = 0;
    for (const char ch : text) {
        const auto index = alphabet.find(ch);
        if (index == std::string::npos)
            continue;
        // Old high bits fall off the unsigned value, which does no harm: at most the lowest 12
        // bits are still in use.
        value = (value << 6) | static_cast<unsigned>(index);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xff));
        }
    }
    return out;
}

} // namespace

struct ChromiumTab::State
{
    explicit State(const std::string& profile) : browser(profile) {}

    Browser browser;
    std::string session;
    std::vector<std::string> finished;
    std::vector<std::string> errors;

    json call(const std::string& method, const json& params = json::object())
    {
        return browser.call(method, params, session);
    }

    // Handles one event of this tab; true when it is the one the caller waits for.
    bool take(const json& event, const std::string& wanted)
    {
        if (event.value("sessionId", "") != session)
            return false;
        const auto method = event.value("method", "");
        const auto& params = event["params"];
        if (method == "Network.loadingFinished")
            finished.push_back(params.value("requestId", ""));
        else if (method == "Runtime.exceptionThrown")
            errors.push_back("exception: " + params["exceptionDetails"].dump());
        else if (method == "Runtime.consoleAPICalled" && params.value("type", "") == "error")
            errors.push_back(describe_console(params));
        return method == wanted;
    }

    // Handles events until the wanted one comes. There is no time limit: the loop ends with that
    // event or an exception.
    void wait_event(const std::string& wanted)
    {
        while (!take(browser.next_event(), wanted)) {
        }
    }
};

ChromiumTab::ChromiumTab(const std::string& profile_dir) : m(std::make_unique<State>(profile_dir))
{
    const auto target = m->browser.call("Target.createTarget", {{"url", "about:blank"}})["targetId"];
    m->session =
        m->browser.call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})["sessionId"]
            .get<std::string>();
    // Network fills the list of finished requests. Log stays off, so its entries do not reach
    // errors as they do in load_pages.
    for (const char* domain : {"Runtime.enable", "Page.enable", "Network.enable"})
        m->call(domain);
}

// Defined where State is complete, as the unique_ptr needs for deletion.
ChromiumTab::~ChromiumTab() = default;

void ChromiumTab::open(const std::string& url)
{
    const auto navigation = m->call("Page.navigate", {{"url", url}});
    if (navigation.contains("errorText"))
        throw std::runtime_error(url + ": " + navigation["errorText"].get<std::string>());
    m->wait_event("Page.loadEventFired");
}

json ChromiumTab::eval(const std::string& expression)
{
    const auto answer = m->call(
        "Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
    if (answer.contains("exceptionDetails"))
        throw std::runtime_error(expression + ": " + answer["exceptionDetails"].dump());
    // A script result of undefined comes without a value and becomes a JSON null.
    return answer["result"].value("value", json());
}

void ChromiumTab::eval_and_wait_load(const std::string& expression)
{
    // A load event that arrives before the answer waits in the queue and is still found.
    eval(expression);
    m->wait_event("Page.loadEventFired");
}

void ChromiumTab::wait_until(const std::string& expression)
{
    // The promise settles once the check succeeds, and eval awaits it. The text is pasted into an
    // if, so it must be an expression, not a statement.
    eval("new Promise((done) => { const check = () => { if (" + expression +
         ") done(true); else requestAnimationFrame(check); }; check(); })");
}

void ChromiumTab::set_file(const std::string& selector, const std::filesystem::path& file)
{
    // Node ids belong to the current document, so the root is fetched anew on each call.
    const auto root = m->call("DOM.getDocument")["root"]["nodeId"];
    const auto node = m->call("DOM.querySelector", {{"nodeId", root}, {"selector", selector}})["nodeId"];
    m->call("DOM.setFileInputFiles", {{"nodeId", node}, {"files", json::array({file.string()})}});
}

void ChromiumTab::screenshot(const std::filesystem::path& png, int width, int height)
{
    // At scale factor 1 a CSS pixel is one image pixel. A width of 699 is laid out as mobile, 700
    // as desktop; the override is cleared afterwards so that later steps see the usual size.
    m->call("Emulation.setDeviceMetricsOverride",
            {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", width < 700}});
    const auto shot = m->call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}});
    std::ofstream(png, std::ios::binary) << base64_decode(shot.value("data", ""));
    m->call("Emulation.clearDeviceMetricsOverride");
}

std::vector<std::string> ChromiumTab::response_bodies()
{
    std::vector<std::string> out;
    // call only queues events, so the list does not grow under this loop. ChromiumCrashed is no
    // std::runtime_error and passes through the catch.
    for (const auto& id : m->finished) {
        try {
            const auto body = m->call("Network.getResponseBody", {{"requestId", id}});
            const auto text = body.value("body", "");
            out.push_back(body.value("base64Encoded", false) ? base64_decode(text) : text);
        } catch (const std::runtime_error&) {
            // Answers without a body (redirects) have nothing to read.
        }
    }
    return out;
}

std::vector<std::string> ChromiumTab::errors() const
{
    return m->errors;
}

} // namespace vyx::web::test
