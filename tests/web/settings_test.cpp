/*
 * Checks how load_settings builds the web's Settings from two maps, the process environment first
 * and the dotenv file second. A value is taken from the environment, then from the file, then from
 * the built-in default. Text that doesn't parse, or a missing administrator token, ends in a
 * SettingsError instead of a fallback. Most tests pass the maps directly, so they don't depend on
 * the machine's real environment; the last one also reads a file from a temporary folder.
 */
#include "web/platform/settings.h"

#include <gtest/gtest.h>

#include "../support/temp_dir.h"

namespace vyx::web
{
namespace
{

using test::TempDir;
using test::write_text_file;

// Adds the one setting without which loading fails. emplace leaves an existing entry of the same
// name alone, so a test's own token would win.
EnvironmentMap with_token(EnvironmentMap env)
{
    env.emplace("VYX_ADMIN_TOKEN", "admin-secret");
    return env;
}

TEST(WebSettings, DefaultsHoldWhenOnlyTheAdminTokenIsGiven)
{
    const Settings s = load_settings(with_token({}), {});
    EXPECT_EQ(s.database_url, "sqlite:///./data/vyx_web.db");
    EXPECT_EQ(s.admin_token, "admin-secret");
    EXPECT_EQ(s.cors_origins, "*");
    // The byte limits are whole binary megabytes: 5, 10 and 250 times 1048576.
    EXPECT_EQ(s.max_event_logo_bytes, 5242880);
    EXPECT_EQ(s.max_prize_invoice_bytes, 10485760);
    EXPECT_EQ(s.max_update_bytes, 262144000);
    EXPECT_DOUBLE_EQ(s.warmapp_timeout_seconds, 4.0);
    EXPECT_TRUE(s.warmapp_adds_championship_carried_points);
    EXPECT_FALSE(s.indexnow_enabled);
    EXPECT_EQ(s.indexnow_min_interval_seconds, 900);
    EXPECT_EQ(s.smtp_port, 587);
    EXPECT_TRUE(s.smtp_starttls);
    EXPECT_FALSE(s.smtp_ssl);
    EXPECT_EQ(s.sync_token, "");
    EXPECT_EQ(s.secret_encryption_key, "");
}

TEST(WebSettings, EnvironmentWinsOverFileAndFileOverDefault)
{
    const Settings s =
        load_settings(with_token({{"VYX_SMTP_HOST", "env.example"}}),
                      {{"VYX_SMTP_HOST", "file.example"}, {"VYX_MAIL_FROM", "file@example.hu"}});
    // The host is in both maps and comes from the environment, the sender is only in the file, and
    // the reply address is in neither and keeps its empty default.
    EXPECT_EQ(s.smtp_host, "env.example");
    EXPECT_EQ(s.mail_from, "file@example.hu");
    EXPECT_EQ(s.mail_reply_to, "");
}

TEST(WebSettings, NamesMatchWithoutRegardToCaseAndUnknownNamesAreIgnored)
{
    const Settings s = load_settings({{"vyx_admin_token", "t"},
                                      {"Vyx_Smtp_Port", "2525"},
                                      {"VYX_SMTP_PORTT", "x"},
                                      {"OTHER_PROGRAM", "1"}},
                                     {{"vyx_indexnow_enabled", "YES"}, {"VYX_NOT_A_FIELD", "whatever"}});
    // Names are matched without case in both maps. The misspelt port name is skipped although its
    // value "x" would not parse as a number.
    EXPECT_EQ(s.admin_token, "t");
    EXPECT_EQ(s.smtp_port, 2525);
    EXPECT_TRUE(s.indexnow_enabled);
}

struct BoolCase
{
    std::string text;
    bool expected;
};

class WebSettingsBool : public testing::TestWithParam<BoolCase>
{};

// GoogleTest finds this by argument-dependent lookup and prints the spelling in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const BoolCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

TEST_P(WebSettingsBool, AcceptsEverySpellingInAnyCase)
{
    const Settings s = load_settings(with_token({{"VYX_SMTP_SSL", GetParam().text}}), {});
    EXPECT_EQ(s.smtp_ssl, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Spellings, WebSettingsBool,
                         testing::Values(BoolCase{"1", true}, BoolCase{"TRUE", true}, BoolCase{"t", true},
                                         BoolCase{"Yes", true}, BoolCase{"y", true}, BoolCase{"ON", true},
                                         BoolCase{"0", false}, BoolCase{"False", false}, BoolCase{"F", false},
                                         BoolCase{"no", false}, BoolCase{"N", false}, BoolCase{"off", false}),
                         [](const testing::TestParamInfo<BoolCase>& info) {
                             // Test names must be unique within the suite, and several cases share
                             // the same result, so the index goes in: the first is Case0_true.
                             return "Case" + std::to_string(info.index) + "_" +
                                    (info.param.expected ? std::string("true") : std::string("false"));
                         });

TEST(WebSettings, ValuesThatDoNotParseStopTheStartNamingTheField)
{
    // A number must parse as a whole, so "25.5" is refused and not cut to 25. An empty value
    // counts as given and is an error; it does not bring back the default.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"VYX_SMTP_PORT", "abc"},       {"VYX_SMTP_PORT", "25.5"},
        {"VYX_SMTP_STARTTLS", "maybe"}, {"VYX_WARMAPP_TIMEOUT_SECONDS", "soon"},
        {"VYX_MAX_UPDATE_BYTES", ""},
    };
    for (const auto& [name, value] : cases) {
        try {
            load_settings(with_token({{name, value}}), {});
            ADD_FAILURE() << name << "=" << value << " was accepted";
        } catch (const SettingsError& error) {
            // The message must hold the environment name, so that whoever starts the program knows
            // which variable to correct.
            EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
        }
    }
}

TEST(WebSettings, MissingOrEmptyAdminTokenStopsTheStartNamingTheSetting)
{
    // A token that is set but empty is treated like one that isn't there.
    for (const EnvironmentMap& env : {EnvironmentMap{}, EnvironmentMap{{"VYX_ADMIN_TOKEN", ""}}}) {
        try {
            load_settings(env, {});
            ADD_FAILURE() << "started without an administrator token";
        } catch (const SettingsError& error) {
            // field() gives the member's name, while the message gives the variable's name.
            EXPECT_EQ(error.field(), "admin_token");
            EXPECT_NE(std::string(error.what()).find("VYX_ADMIN_TOKEN"), std::string::npos);
        }
    }
    // The file may supply it.
    EXPECT_EQ(load_settings({}, {{"VYX_ADMIN_TOKEN", "from-file"}}).admin_token, "from-file");
}

TEST(WebSettings, DotenvFileIsReadAndMayBeMissing)
{
    TempDir dir;
    // A missing file gives an empty map, not an error, so running without one is allowed.
    EXPECT_TRUE(read_dotenv_file(dir / "missing.env").empty());

    // Each line tests one rule. Only the first "=" separates, so the token keeps its second one,
    // and the "\r" of a Windows line end is dropped. A leading "export" and spaces around "=" are
    // ignored. Double or single quotes are removed, a "#" after a space starts a comment, and a
    // line without "=" is skipped.
    write_text_file(dir / ".env", "# comment\n"
                                  "VYX_ADMIN_TOKEN=abc=def\r\n"
                                  "export VYX_SMTP_HOST = mail.example.hu\n"
                                  "VYX_MAIL_FROM=\"Iroda <iroda@example.hu>\"\n"
                                  "VYX_MAIL_REPLY_TO='valasz@example.hu'\n"
                                  "VYX_SYNC_TOKEN=tok # trailing comment\n"
                                  "not a line\n");
    const Settings s = load_settings({}, read_dotenv_file(dir / ".env"));
    EXPECT_EQ(s.admin_token, "abc=def");
    EXPECT_EQ(s.smtp_host, "mail.example.hu");
    EXPECT_EQ(s.mail_from, "Iroda <iroda@example.hu>");
    EXPECT_EQ(s.mail_reply_to, "valasz@example.hu");
    EXPECT_EQ(s.sync_token, "tok");
}

} // namespace
} // namespace vyx::web
