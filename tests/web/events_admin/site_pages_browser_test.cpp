#include <cstdio>

#include <gtest/gtest.h>

#include "headless_chromium.h"
#include "real_public_web.h"

namespace vyx::web
{
namespace
{

// The shipped pages load in a real browser without a console error or a failed resource.
TEST(SitePagesInChromium, RootAndAdminLoginLoadCleanly)
{
    vyx::test::TempDir dir;
    test::RealPublicWeb web(dir.path() / "host", "sqlite");
    const std::vector<std::string> urls = {web.base + "/", web.base + "/admin-login"};
    std::vector<test::PageLoad> loads;
    try {
        loads = test::load_pages(urls, (dir.path() / "chromium").string());
    } catch (const test::ChromiumCrashed& crash) {
        // Chromium itself crashing is retried once and named; a page's own errors never are.
        std::fprintf(stderr, "chromium crashed (%s); trying once more\n", crash.what.c_str());
        loads = test::load_pages(urls, (dir.path() / "chromium-again").string());
    }
    ASSERT_EQ(loads.size(), urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        SCOPED_TRACE(urls[i]);
        EXPECT_EQ(loads[i].errors, std::vector<std::string>{});
        EXPECT_FALSE(loads[i].title.empty());
    }
}

} // namespace
} // namespace vyx::web
