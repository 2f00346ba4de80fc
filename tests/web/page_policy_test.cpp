#include "web/platform/page_policy.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypto.h"

namespace vyx::web
{
namespace
{

std::string hash_of(const std::string& script)
{
    return "'sha256-" + common::base64_encode(common::sha256(script)) + "'";
}

// The script-src of a policy: 'self' and the hashes of the page's own inline scripts, nothing more.
std::string scripts_of(const std::string& policy)
{
    const auto from = policy.find("script-src ");
    return policy.substr(from, policy.find(';', from) - from);
}

TEST(PageSecurityPolicy, AllowsExactlyThePagesOwnInlineScriptsInAnyCase)
{
    struct Case
    {
        const char* name;
        std::string html;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no script", "<html><body><p>Eredmények</p></body></html>", "script-src 'self'"},
        {"a script file only", "<script src=\"/static/app.js\"></script>", "script-src 'self'"},
        {"a lone angle bracket at the end", "<p>1 < 2</p><", "script-src 'self'"},
        {"an inline script", "<script>start()</script>", "script-src 'self' " + hash_of("start()")},
        {"an inline script in capitals", "<SCRIPT>start()</SCRIPT>",
         "script-src 'self' " + hash_of("start()")},
    };
    for (const Case& current : cases) {
        SCOPED_TRACE(current.name);
        const std::string policy = page_security_policy(current.html);
        EXPECT_EQ(scripts_of(policy), current.expected);
        EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
    }
}

} // namespace
} // namespace vyx::web
