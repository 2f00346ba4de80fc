/*
 * Drives a headless chromium through two pipes that carry JSON messages, each ended by a zero
 * byte. Browser owns the process and matches answers to commands by id, queueing the events that
 * arrive in between. load_pages uses one tab per URL and gathers errors until the network is idle,
 * while ChromiumTab keeps a single tab and files its events in a State that grows over the tab's
 * life. The pipe is read only while a command or an event is awaited, so errors() and events()
 * report what earlier calls have already read.
 */
#include "headless_chromium.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace vyx::test
{

namespace
{

using nlohmann::json;

constexpr const char* CHROMIUM = "/usr/bin/chromium";

// One browser process with its DevTools pipe: commands on its fd 3, answers and events on its fd 4.
class Browser
{
public:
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
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // Closes the other descriptors inherited from the test, spare pipe ends included. A
            // leftover copy of a write end would keep its reader from ever seeing the end of the
            // pipe.
            for (int fd = 5; fd < 1024; ++fd)
                ::close(fd);
            const std::string profile = "--user-data-dir=" + profile_dir;
            // The --remote-debugging-pipe option makes chromium read commands from descriptor 3
            // and write to 4, which is why the two dup2 calls above use those numbers.
            const char* argv[] = {CHROMIUM,
                                  "--headless=new",
                                  "--remote-debugging-pipe",
                                  "--no-sandbox",
                                  "--disable-gpu",
                                  "--no-first-run",
                                  "--disable-extensions",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-quic",
                                  "--disable-sync",
                                  profile.c_str(),
                                  "about:blank",
                                  nullptr};
            ::execv(CHROMIUM, const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(commands[0]);
        ::close(answers[1]);
        // With the child's ends closed in this process, a read returns 0 once the browser has
        // gone, and next() turns that into ChromiumCrashed.
        m_out = commands[1];
        m_in = answers[0];
    }

    ~Browser()
    {
        ::close(m_out);
        ::close(m_in);
        // The browser is asked to end and then reaped. The wait has no time limit, so the
        // destructor returns only when the process is gone and no longer uses its profile
        // directory.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }

    // Sends a command and returns its result; events that arrive meanwhile go to on_event.
    json call(const std::string& method, const json& params, const std::string& session = {})
    {
        const int id = ++m_next_id;
        json message = {{"id", id}, {"method", method}, {"params", params}};
        if (!session.empty())
            message["sessionId"] = session;
        // The zero byte ends the message; it is part of the string, so text.size() counts it and
        // it is written too.
        const auto text = message.dump() + '\0';
        if (::write(m_out, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw ChromiumCrashed{"chromium closed its DevTools pipe"};
        for (;;) {
            auto answer = next();
            // Ids start at 1 and events carry none, so the default 0 never matches a command.
            // Commands go out one at a time, hence anything else read here is an event and is
            // queued in order of arrival.
            if (answer.value("id", 0) == id) {
                // A refused command becomes a std::runtime_error. ChromiumCrashed is a plain
                // struct outside that hierarchy, so handlers that tolerate a refused command still
                // let a dead browser through.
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
        // Queued events are older than anything still in the pipe, so they go first to keep the
        // order of arrival.
        if (!m_events.empty()) {
            auto event = std::move(m_events.front());
            m_events.erase(m_events.begin());
            return event;
        }
        return next();
    }

    // Hands over the queue and leaves it empty, so no event is delivered twice. It does not read
    // from the pipe.
    std::vector<json> take_events() { return std::exchange(m_events, {}); }

private:
    json next()
    {
        // One read may bring several messages or only part of one, so m_buffer keeps what is left
        // over. If a chunk holds one whole message, its zero byte and the first 10 bytes of
        // another, the first is returned and the 10 bytes wait for the next read.
        for (;;) {
            const auto end = m_buffer.find('\0');
            if (end != std::string::npos) {
                auto message = json::parse(m_buffer.substr(0, end));
                m_buffer.erase(0, end + 1);
                return message;
            }
            char chunk[65536];
            const auto got = ::read(m_in, chunk, sizeof chunk);
            // A signal interrupted the read before any data came; this is not the end of the
            // browser.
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

std::string describe_console(const json& params)
{
    // Values are written as JSON and objects by their description: console.error("x", 3) gives
    // error: "x" 3, with the quotes kept.
    std::string text = params.value("type", "") + ":";
    for (const auto& argument : params.value("args", json::array()))
        text +=
            " " + (argument.contains("value") ? argument["value"].dump() : argument.value("description", ""));
    return text;
}

} // namespace

std::vector<PageLoad> load_pages(const std::vector<std::string>& urls, const std::string& profile_dir)
{
    // One browser serves all the URLs, so the pages share a profile and whatever state earlier
    // ones left in it.
    Browser browser(profile_dir);
    std::vector<PageLoad> out;
    for (const auto& url : urls) {
        const auto target = browser.call("Target.createTarget", {{"url", "about:blank"}})["targetId"];
        // With flatten the tab's messages travel over the same pipe, marked with this session id,
        // instead of being wrapped in other messages.
        const auto session =
            browser.call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})["sessionId"]
                .get<std::string>();
        // Events are reported only for enabled domains, so this has to come before the navigation
        // or the page's first errors would be lost.
        for (const char* domain : {"Runtime.enable", "Log.enable", "Page.enable"})
            browser.call(domain, json::object(), session);
        browser.call("Page.setLifecycleEventsEnabled", {{"enabled", true}}, session);
        const auto navigation = browser.call("Page.navigate", {{"url", url}}, session);
        // A navigation that fails outright reports it here. Throwing ends the whole run, and the
        // results of earlier URLs are not returned.
        if (navigation.contains("errorText"))
            throw std::runtime_error(url + ": " + navigation["errorText"].get<std::string>());
        // Names this one navigation. Lifecycle events of the tab's initial about:blank carry
        // another id and must not end the loop below.
        const auto loader = navigation.value("loaderId", "");
        PageLoad load;
        for (;;) {
            const auto event = browser.next_event();
            // Skips events of the browser itself and of tabs used for earlier URLs, which may
            // still be queued.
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
        // Read after the network went idle, so a title that a script set during the load is the
        // one returned.
        const auto title = browser.call("Runtime.evaluate", {{"expression", "document.title"}}, session);
        load.title = title["result"].value("value", "");
        browser.call("Target.closeTarget", {{"targetId", target}});
        out.push_back(std::move(load));
    }
    return out;
}

namespace
{

// Collects six bits per character and emits a byte whenever eight are there. For "TWE=": T (19)
// and W (22) make 12 bits, whose top eight are 77, 'M'; four bits stay, E (4) makes ten, and the
// top eight are 97, 'a'. The last two bits are dropped.
std::string base64_decoded(const std::string& text)
{
    std::string out;
    int bits = 0;
    unsigned value = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= 'A' && c <= 'Z')
            digit = c - 'A';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            digit = c - '0' + 52;
        else if (c == '+')
            digit = 62;
        else if (c == '/')
            digit = 63;
        // Padding, line breaks and other characters outside the alphabet add no bits.
        if (digit < 0)
            continue;
        // Old bits run off the top of the unsigned value, which does no harm because fewer than
        // eight pending bits are ever carried over.
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
        }
    }
    return out;
}

} // namespace

// What a tab keeps between calls. errors holds readable lines, finished the ids of completed
// requests whose bodies can be asked for later, and seen whole events, including those of the
// browser itself. Nothing is removed from these lists.
struct ChromiumTab::State
{
    explicit State(const std::string& profile_dir) : browser(profile_dir) {}

    // Keeps the errors among the events that arrived, drops the rest.
    void drain()
    {
        for (auto& event : browser.take_events()) {
            const auto from = event.value("sessionId", "");
            // An event without a session comes from the browser. It is kept for events(), and the
            // next check then keeps it out of errors and finished.
            if (from.empty())
                seen.push_back(event);
            if (from != session)
                continue;
            seen.push_back(event);
            const auto method = event.value("method", "");
            const auto& params = event["params"];
            if (method == "Runtime.consoleAPICalled" && params.value("type", "") == "error")
                errors.push_back(describe_console(params));
            else if (method == "Runtime.exceptionThrown")
                errors.push_back("exception: " + params["exceptionDetails"].dump());
            else if (method == "Network.loadingFinished")
                finished.push_back(params.value("requestId", ""));
        }
    }

    Browser browser;
    std::string target;
    std::string session;
    std::vector<std::string> errors;
    std::vector<std::string> finished;
    std::vector<json> seen;
};

ChromiumTab::ChromiumTab(const std::string& profile_dir) : m_state(new State(profile_dir))
{
    auto& b = m_state->browser;
    m_state->target = b.call("Target.createTarget", {{"url", "about:blank"}})["targetId"].get<std::string>();
    m_state->session =
        b.call("Target.attachToTarget", {{"targetId", m_state->target}, {"flatten", true}})["sessionId"]
            .get<std::string>();
    // Network is enabled for the loadingFinished events that fill finished. Log is not, so
    // errors() has only console errors and exceptions, unlike the result of load_pages.
    for (const char* domain : {"Runtime.enable", "Page.enable", "Network.enable"})
        b.call(domain, json::object(), m_state->session);
    b.call("Page.setLifecycleEventsEnabled", {{"enabled", true}}, m_state->session);
}

ChromiumTab::~ChromiumTab()
{
    delete m_state;
}

void ChromiumTab::open(const std::string& url, int width, int height)
{
    // The size is set before navigating, so the page is laid out for it from the start. A width of
    // 599 counts as mobile, 600 does not.
    auto& b = m_state->browser;
    const auto& session = m_state->session;
    b.call("Emulation.setDeviceMetricsOverride",
           {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", width < 600}},
           session);
    const auto navigation = b.call("Page.navigate", {{"url", url}}, session);
    if (navigation.contains("errorText"))
        throw std::runtime_error(url + ": " + navigation["errorText"].get<std::string>());
    // Only the load event with this id ends the wait; one left over from the page shown before is
    // ignored.
    const auto loader = navigation.value("loaderId", "");
    // Events taken here never reach drain(), so the loop has to sort them into seen, errors and
    // finished itself, by the same rules.
    for (;;) {
        const auto event = b.next_event();
        if (event.value("sessionId", "").empty())
            m_state->seen.push_back(event);
        if (event.value("sessionId", "") != session)
            continue;
        m_state->seen.push_back(event);
        const auto method = event.value("method", "");
        const auto& params = event["params"];
        if (method == "Runtime.consoleAPICalled" && params.value("type", "") == "error")
            m_state->errors.push_back(describe_console(params));
        else if (method == "Runtime.exceptionThrown")
            m_state->errors.push_back("exception: " + params["exceptionDetails"].dump());
        else if (method == "Network.loadingFinished")
            m_state->finished.push_back(params.value("requestId", ""));
        else if (method == "Page.lifecycleEvent" && params.value("name", "") == "load" &&
                 params.value("loaderId", "") == loader)
            break;
    }
}

std::string ChromiumTab::evaluate(const std::string& expression)
{
    // awaitPromise holds the answer back until a promise settles, and returnByValue brings objects
    // as JSON instead of a handle to them.
    const auto result = m_state->browser.call(
        "Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
        m_state->session);
    // Done before the exception check, so events that came with a failing expression are filed
    // too.
    m_state->drain();
    if (result.contains("exceptionDetails"))
        throw std::runtime_error("evaluate " + expression + ": " + result["exceptionDetails"].dump());
    // A string keeps its JSON quotes. undefined comes without a value and is given as "null".
    return result["result"].contains("value") ? result["result"]["value"].dump() : "null";
}

// The repeated check runs inside the page, every 20 ms, while a single evaluate() waits for its
// promise. No time limit is set here: the call lasts as long as the condition stays false.
void ChromiumTab::wait_for(const std::string& expression)
{
    // The expression may give a promise; a failing check is simply checked again.
    const std::string waiting =
        "new Promise(function (done) { function check() { Promise.resolve().then(function () { return (" +
        expression +
        "); }).then(function (ok) { if (ok) done(true); else setTimeout(check, 20); },"
        " function () { setTimeout(check, 20); }); } check(); })";
    // A reload destroys the context the promise lived in; the condition is then checked in the new page.
    for (int attempt = 0;; ++attempt) {
        try {
            evaluate(waiting);
            return;
        } catch (const std::runtime_error&) {
            // Allows 201 attempts, 0 to 200, and then passes the last error on. An expression with
            // a syntax error fails each of them and so ends here, while ChromiumCrashed is not
            // caught and leaves at once.
            if (attempt >= 200)
                throw;
        }
    }
}

void ChromiumTab::screenshot(const std::string& path)
{
    // The picture arrives as base64 text inside the JSON answer and has to be decoded before it is
    // written.
    const auto shot = m_state->browser.call("Page.captureScreenshot", {{"format", "png"}}, m_state->session);
    std::ofstream out(path, std::ios::binary);
    out << base64_decoded(shot.value("data", ""));
}

std::vector<std::string> ChromiumTab::errors()
{
    m_state->drain();
    return m_state->errors;
}

void ChromiumTab::evaluate_and_wait_load(const std::string& expression)
{
    auto& b = m_state->browser;
    const auto& session = m_state->session;
    b.call("Runtime.evaluate", {{"expression", expression}}, session);
    // The load may already be among the events that came with the answer.
    std::vector<json> pending = b.take_events();
    // Goes through the events taken above first and then reads new ones. take_events left the
    // queue empty, so the order of arrival is kept.
    for (std::size_t i = 0;; ++i) {
        const auto event = i < pending.size() ? pending[i] : b.next_event();
        if (event.value("sessionId", "") != session)
            continue;
        const auto method = event.value("method", "");
        const auto& params = event["params"];
        if (method == "Runtime.consoleAPICalled" && params.value("type", "") == "error")
            m_state->errors.push_back(describe_console(params));
        else if (method == "Runtime.exceptionThrown")
            m_state->errors.push_back("exception: " + params["exceptionDetails"].dump());
        else if (method == "Network.loadingFinished")
            m_state->finished.push_back(params.value("requestId", ""));
        else if (method == "Page.lifecycleEvent" && params.value("name", "") == "load")
            return;
    }
}

void ChromiumTab::set_file(const std::string& selector, const std::filesystem::path& file)
{
    auto& b = m_state->browser;
    const auto& session = m_state->session;
    // Node ids exist only relative to a document that was asked for, so the root is fetched on
    // each call before the selector is looked up under it.
    const auto root = b.call("DOM.getDocument", json::object(), session)["root"]["nodeId"];
    const auto node =
        b.call("DOM.querySelector", {{"nodeId", root}, {"selector", selector}}, session)["nodeId"];
    b.call("DOM.setFileInputFiles", {{"nodeId", node}, {"files", json::array({file.string()})}}, session);
}

void ChromiumTab::full_screenshot(const std::string& path, int width, int height)
{
    auto& b = m_state->browser;
    const auto& session = m_state->session;
    b.call("Emulation.setDeviceMetricsOverride",
           {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", width < 600}},
           session);
    // captureBeyondViewport includes what lies below the given height, so the width is what
    // decides the layout.
    const auto shot =
        b.call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}}, session);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the next command.
    std::ofstream(path, std::ios::binary) << base64_decoded(shot.value("data", ""));
    // Goes back to 1280 by 800, the default size of open().
    b.call("Emulation.setDeviceMetricsOverride",
           {{"width", 1280}, {"height", 800}, {"deviceScaleFactor", 1}, {"mobile", false}}, session);
}

std::vector<std::string> ChromiumTab::response_bodies()
{
    m_state->drain();
    std::vector<std::string> out;
    // The calls in this loop only add events to the browser's queue. finished changes in drain(),
    // so the list being walked stays as it is.
    for (const auto& id : m_state->finished) {
        try {
            const auto body =
                m_state->browser.call("Network.getResponseBody", {{"requestId", id}}, m_state->session);
            const auto text = body.value("body", "");
            // Text bodies come as they are, binary ones such as images as base64 with the flag
            // set.
            out.push_back(body.value("base64Encoded", false) ? base64_decoded(text) : text);
        } catch (const std::runtime_error&) {
            // Answers without a body (redirects) have nothing to read.
        }
    }
    return out;
}

std::string ChromiumTab::command(const std::string& method, const std::string& params, bool to_browser)
{
    // An empty session makes call() leave out the sessionId, which addresses the command to the
    // browser instead of the tab. Params that are not valid JSON throw before anything is sent.
    const auto result =
        m_state->browser.call(method, json::parse(params), to_browser ? std::string() : m_state->session);
    m_state->drain();
    return result.dump();
}

std::vector<std::string> ChromiumTab::events(const std::string& method)
{
    m_state->drain();
    std::vector<std::string> out;
    // The list is never emptied, so a later call returns the same events again, followed by newer
    // ones.
    for (const auto& event : m_state->seen)
        if (event.value("method", "") == method)
            out.push_back(event["params"].dump());
    return out;
}

} // namespace vyx::test
