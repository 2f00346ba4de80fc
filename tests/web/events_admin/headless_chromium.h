#pragma once

#include <string>
#include <vector>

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

} // namespace vyx::web::test
