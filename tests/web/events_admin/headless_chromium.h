#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyx::web::test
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

// One tab of one headless chromium that a test drives step by step: it keeps the profile's cookies
// across navigations and records the bodies of the answers the page received.
class ChromiumTab
{
public:
    explicit ChromiumTab(const std::string& profile_dir);
    ~ChromiumTab();
    ChromiumTab(const ChromiumTab&) = delete;
    ChromiumTab& operator=(const ChromiumTab&) = delete;

    // Opens the address and waits for its load event.
    void open(const std::string& url);
    // Evaluates a script expression in the page (promises are awaited) and returns its value.
    nlohmann::json eval(const std::string& expression);
    // Runs a script that starts a navigation (a form submit) and waits for the next page's load event.
    void eval_and_wait_load(const std::string& expression);
    // Waits until the expression is true in the page, checked on each animation frame.
    void wait_until(const std::string& expression);
    // Puts a file into the file input the CSS selector names.
    void set_file(const std::string& selector, const std::filesystem::path& file);
    void screenshot(const std::filesystem::path& png, int width, int height);
    // Bodies of every answer received since the tab opened.
    std::vector<std::string> response_bodies();
    // Console errors and uncaught exceptions seen so far.
    std::vector<std::string> errors() const;

private:
    struct State;
    std::unique_ptr<State> m;
};

} // namespace vyx::web::test
