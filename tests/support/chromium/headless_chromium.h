#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vyx::test
{

// What a page reported while it loaded in Debian's headless chromium.
struct PageLoad
{
    // Console errors, uncaught exceptions and error log entries (failed resource loads among them).
    std::vector<std::string> errors;
    std::string title;
};

// Chromium itself ended before it answered (a crash of the browser, not of the page).
struct ChromiumCrashed
{
    std::string what;
};

// Loads each URL in a fresh tab of one headless chromium, driven over the DevTools protocol on a
// pipe, and waits until the page's network is idle. Throws ChromiumCrashed when the browser ends
// early, std::runtime_error when it cannot be started.
std::vector<PageLoad> load_pages(const std::vector<std::string>& urls, const std::string& profile_dir);

// One tab of a headless chromium that a test drives: it opens a page at a window size, evaluates
// expressions in it (promises are awaited), waits for a condition the page reaches by itself, and
// takes screenshots. Throws ChromiumCrashed when the browser ends early.
class ChromiumTab
{
public:
    explicit ChromiumTab(const std::string& profile_dir);
    ~ChromiumTab();
    ChromiumTab(const ChromiumTab&) = delete;
    ChromiumTab& operator=(const ChromiumTab&) = delete;

    // Navigates and returns once the page has loaded (a polling page is never idle).
    void open(const std::string& url, int width = 1280, int height = 800);
    // The value of a JavaScript expression (JSON-encoded), a promise's value once it settles.
    std::string evaluate(const std::string& expression);
    // Returns once the expression is true in the page, checked on every animation frame and after
    // every network answer; a page reload in between is followed.
    void wait_for(const std::string& expression);
    // A PNG of the visible window.
    void screenshot(const std::string& path);
    // Console errors and uncaught exceptions so far.
    std::vector<std::string> errors();
    // Runs an expression that starts a navigation (a form submit) and returns once the next page loaded.
    void evaluate_and_wait_load(const std::string& expression);
    // Puts a file into the file input the CSS selector names.
    void set_file(const std::string& selector, const std::filesystem::path& file);
    // A PNG of the whole page laid out at the given width; the window size is restored afterwards.
    void full_screenshot(const std::string& path, int width, int height);
    // Bodies of the answers the tab received so far.
    std::vector<std::string> response_bodies();
    // Sends a raw DevTools command (params as JSON text) to the tab, or to the browser itself, and
    // returns its result as JSON text.
    std::string command(const std::string& method, const std::string& params, bool to_browser = false);
    // The params (JSON text) of every event of that method the tab or the browser sent so far.
    std::vector<std::string> events(const std::string& method);

private:
    struct State;
    State* m_state;
};

} // namespace vyx::test
