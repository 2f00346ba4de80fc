#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "../../support/chromium/headless_chromium.h"
#include "../../support/temp_dir.h"

namespace vyx::web::test
{

using vyx::test::ChromiumCrashed;
using vyx::test::ChromiumTab;

// A rider's name that must show literally wherever a page writes it.
inline constexpr const char* MARKUP = "<img src=x onerror=alert(1)>";

// A JavaScript string literal of the text.
inline std::string js(const std::string& text)
{
    return nlohmann::json(text).dump();
}

// Screenshots go to VYX_PAGE_SHOTS when a reviewer sets it.
inline void shoot(ChromiumTab& tab, const std::string& name)
{
    if (const char* folder = std::getenv("VYX_PAGE_SHOTS"); folder && *folder)
        tab.screenshot(std::string(folder) + "/" + name + ".png");
}

// Runs the steps in a fresh tab; chromium itself crashing is retried once and named.
inline void in_chromium(const vyx::test::TempDir& dir, const std::function<void(ChromiumTab&)>& steps)
{
    try {
        ChromiumTab tab((dir.path() / "chromium").string());
        steps(tab);
    } catch (const ChromiumCrashed& crash) {
        std::fprintf(stderr, "chromium crashed (%s); trying once more\n", crash.what.c_str());
        ChromiumTab tab((dir.path() / "chromium-again").string());
        steps(tab);
    }
}

} // namespace vyx::web::test
