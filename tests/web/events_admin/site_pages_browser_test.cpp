#include <cstdio>

#include <gtest/gtest.h>

#include "../../support/chromium/headless_chromium.h"
#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"

namespace vyx::web
{
namespace
{

// The shipped pages load in a real browser without a console error or a failed resource.
TEST(SitePagesInChromium, RootAndAdminLoginLoadCleanly)
{
    vyx::test::TempDir dir;
    vyx::test::RealPublicWeb web(dir.path() / "host", "sqlite");
    const std::vector<std::string> urls = {web.base + "/", web.base + "/admin-login"};
    std::vector<vyx::test::PageLoad> loads;
    try {
        loads = vyx::test::load_pages(urls, (dir.path() / "chromium").string());
    } catch (const vyx::test::ChromiumCrashed& crash) {
        // Chromium itself crashing is retried once and named; a page's own errors never are.
        std::fprintf(stderr, "chromium crashed (%s); trying once more\n", crash.what.c_str());
        loads = vyx::test::load_pages(urls, (dir.path() / "chromium-again").string());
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
