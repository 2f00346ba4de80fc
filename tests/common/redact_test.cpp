/*
 * Checks that secrets are masked in text while everything around them stays readable. One test
 * settles which key names count as secret, and the other runs whole lines through redact, covering
 * query strings, JSON, headers and quoted dictionaries.
 */
#include "common/redact.h"

#include <gtest/gtest.h>

namespace vyx::common
{
namespace
{

TEST(RedactTest, SecretKeyNames)
{
    for (const char* secret : {"token", "TOKEN", "Authorization", "password", "secret", "cookie", "agent_key",
                               "signing_key", "technical_password", "sync_token", "client_secret",
                               "X-Api-Key", "X-Kavro-Token", "Proxy-Authorization", "Set-Cookie"}) {
        EXPECT_TRUE(is_secret_key(secret)) << secret;
    }
    // Near misses: a bare "key", a word that merely ends in it such as "monkey", and plural forms
    // must stay visible.
    for (const char* plain :
         {"name", "tokens_used", "keyboard", "passwords_count", "key", "monkey", "user"}) {
        EXPECT_FALSE(is_secret_key(plain)) << plain;
    }
}

TEST(RedactTest, HidesValuesInEveryForm)
{
    struct Case
    {
        const char* input;
        const char* expected;
    };
    // Only the value changes, and its quotes stay. An unquoted 12345 becomes a bare ***, an
    // escaped quote does not end a value, and an Authorization header is hidden up to the line
    // break, scheme included. An empty value gets no mask.
    const Case cases[] = {
        {"GET /api/live?event=12&token=abc123&x=1", "GET /api/live?event=12&token=***&x=1"},
        {"password=hunter2 user=anna", "password=*** user=anna"},
        {R"({"user": "anna", "password": "hunter2", "n": 1})",
         R"({"user": "anna", "password": "***", "n": 1})"},
        {R"({"agent_key":"k-1\"x","keep":"v"})", R"({"agent_key":"***","keep":"v"})"},
        {R"({"signing_key": 12345, "a": 1})", R"({"signing_key": ***, "a": 1})"},
        {"{'technical_password': 'titok', 'login': 'nav'}", "{'technical_password': '***', 'login': 'nav'}"},
        {"Authorization: Bearer eyJhbGciOi.xyz\r\nHost: 127.0.0.1", "Authorization: ***\r\nHost: 127.0.0.1"},
        {"X-Kavro-Token: s3cr3t\nX-Kavro-Client: desk-1", "X-Kavro-Token: ***\nX-Kavro-Client: desk-1"},
        {R"(payload "{\"sync_token\": \"abc\", \"id\": 5}")",
         R"(payload "{\"sync_token\": \"***\", \"id\": 5}")"},
        {"nothing secret here: just text", "nothing secret here: just text"},
        {"token=", "token="},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(redact(c.input), c.expected);
    }
}

} // namespace
} // namespace vyx::common
