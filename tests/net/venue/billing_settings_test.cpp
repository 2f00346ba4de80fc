/*
 * Follows a billing settings package from raw JSON to storage: normalising fills in and converts
 * the known keys, sealing encrypts the secret values under a venue key, and opening or applying
 * turns them back into clear text. Several tests chain these steps and compare the result with the
 * normalised original. Refusals are for the most part compared by their exact user-facing message.
 * An in-memory store and a canned replica reader take the place of the desktop and the remote
 * side, while the database tests at the end write to real files.
 */
#include <fstream>
#include <iterator>
#include <ostream>

#include <gtest/gtest.h>

#include "common/errors.h"
#include "common/json.h"
#include "net/venue/billing_settings_package.h"
#include "store_fixture.h"

namespace vyx::net::venue::test
{
namespace
{

// Two different venue keys, so that a package sealed under the first can be tried under the
// second.
constexpr const char* VENUE_KEY = "cWx2V0pQeTlmOGtIM3ZYbjJ6UjV0Ylc3bUE0c0U2dVk";
constexpr const char* OTHER_KEY = "b3RoZXItdmVudWUta2V5LW9mLWFub3RoZXItc2VydmVy";
constexpr const char* OPEN_FAILED = SecretSealer::OPEN_FAILED;

// Returns the message of a UserError. Another kind of exception passes through and fails the test,
// and the marker returned when nothing was thrown differs from every message expected here, so a
// missing refusal cannot look like a correct one.
std::string error_text(const std::function<void()>& action)
{
    try {
        action();
    } catch (const UserError& error) {
        return error.what();
    }
    return "(no error)";
}

// A package with every kind of secret in it.
Json secret_package()
{
    // The profiles are a structure of their own but travel in the package as JSON text. Their
    // secrets therefore sit inside a string value, and sealing has to reach into that text to find
    // them.
    const nlohmann::ordered_json profiles = {
        {"exempt",
         {{"name", "Lovas Egyesület"},
          {"tax_number", "11111111-1-11"},
          {"agent_key", "AGENT-EXEMPT-5f1c"},
          {"nav",
           {{"enabled", true},
            {"environment", "test"},
            {"technical_login", "navlogin"},
            {"technical_password", "NAV-PASS-EXEMPT-77"},
            {"signing_key", "SIGN-EXEMPT-91"}}}}},
        {"taxable", {{"name", "Lovas Kft."}, {"agent_key", "AGENT-TAXABLE-3b2e"}}}};
    return Json{{"szamlazz_hu/agent_key", "AGENT-MAIN-8d4a"},
                {"nav_online/technical_password", "NAV-PASS-MAIN-42"},
                {"nav_online/signing_key", "SIGN-MAIN-13"},
                {"nav_online/technical_login", "navuser"},
                {"szamlazz_hu/company_profiles", common::dumps(profiles)},
                {"szamlazz_hu/two_companies_enabled", true}};
}

// The values that may not appear in a sealed package. The first four come from the profiles text
// and the other three from top-level keys. The two technical logins are left out because they stay
// readable.
const std::vector<std::string> SECRETS = {"AGENT-EXEMPT-5f1c",  "NAV-PASS-EXEMPT-77", "SIGN-EXEMPT-91",
                                          "AGENT-TAXABLE-3b2e", "AGENT-MAIN-8d4a",    "NAV-PASS-MAIN-42",
                                          "SIGN-MAIN-13"};

// One row of the table. A non-empty error marks a refusal, and then key and expected are not
// looked at.
struct NormaliseCase
{
    std::string name;
    Json payload;
    std::string key;
    Json expected;
    std::string error;
};

// GoogleTest finds this overload by argument type and prints the payload when a case fails,
// instead of the raw bytes of the struct.
void PrintTo(const NormaliseCase& c, std::ostream* out)
{
    *out << c.payload.dump();
}

class NormaliseTest : public testing::TestWithParam<NormaliseCase>
{};

TEST_P(NormaliseTest, CleansOneValue)
{
    const NormaliseCase& c = GetParam();
    if (!c.error.empty()) {
        EXPECT_EQ(error_text([&] { normalized_billing_settings(c.payload); }), c.error);
        return;
    }
    const BillingSettingsPackage clean = normalized_billing_settings(c.payload);
    // A payload with a single key still comes back with the full set of keys, because the absent
    // ones get their defaults.
    EXPECT_EQ(clean.size(), BILLING_SETTING_COUNT);
    EXPECT_EQ(Json(clean[c.key]), c.expected);
}

// Builds a case whose payload holds just the one key, which is also the key looked up afterwards.
NormaliseCase cleans(std::string name, const std::string& key, Json given, Json expected)
{
    return {std::move(name), Json{{key, std::move(given)}}, key, std::move(expected), ""};
}

NormaliseCase refuses(std::string name, Json payload, std::string error)
{
    return {std::move(name), std::move(payload), "", nullptr, std::move(error)};
}

std::vector<NormaliseCase> normalise_cases()
{
    const Json vat = {{"box", "27%"}, {"hátas", {1, 2}}};
    // The type of the key decides the conversion. For text, null, false and 0 all become empty
    // while 27 becomes its digits. Whole numbers lose their fraction instead of being rounded, so
    // 2.9 gives 2 and the text 1.75 gives 1. A word where a number belongs is refused, not read as
    // 0. Of two unknown keys the one first in sort order is reported, so abc/y is named although
    // zzz/x is written before it.
    return {
        cleans("ObjectTextBecomesCompactJson", "szamlazz_hu/vat_defaults", vat,
               "{\"box\":\"27%\",\"hátas\":[1,2]}"),
        cleans("LongTextIsCut", "szamlazz_hu/default_note", std::string(10001, 'x'), std::string(10000, 'x')),
        cleans("NullTextIsEmpty", "szamlazz_hu/currency", nullptr, ""),
        cleans("FalseTextIsEmpty", "szamlazz_hu/receipt_prefix", false, ""),
        cleans("ZeroTextIsEmpty", "szamlazz_hu/box_vat_rate", 0, ""),
        cleans("NumberTextIsItsText", "szamlazz_hu/box_vat_rate", 27, "27"),
        cleans("EmptyFlagIsFalse", "szamlazz_hu/e_invoice", "", false),
        cleans("OneFlagIsTrue", "nav_online/enabled", 1, true),
        cleans("DecimalWholeLosesItsFraction", "szamlazz_hu/huf_bank_index", 2.9, 2),
        cleans("DecimalTextWholeLosesItsFraction", "szamlazz_hu/huf_bank_index", "1.75", 1),
        cleans("TextWholeIsRead", "szamlazz_hu/eur_bank_index", "3", 3),
        cleans("NullWholeIsZero", "szamlazz_hu/eur_bank_index", nullptr, 0),
        cleans("TextDecimalIsRead", "szamlazz_hu/exchange_rate", "395.5", 395.5),
        cleans("TestEnvironmentIsKept", "nav_online/environment", "test", "test"),
        refuses("UnreadableWholeFails", {{"szamlazz_hu/huf_bank_index", "kettő"}},
                "A számlázási beállítás nem olvasható számként: szamlazz_hu/huf_bank_index"),
        refuses("ExtraKeysNameTheFirstInOrder", {{"zzz/x", 1}, {"abc/y", 2}, {"szamlazz_hu/currency", "EUR"}},
                "Ismeretlen számlázási beállítás: abc/y"),
        refuses("UnknownEnvironmentFails", {{"nav_online/environment", "prod"}},
                "A NAV-környezet csak live vagy test lehet."),
        refuses("AListIsNoPackage", Json::array(), "A számlázási beállítások formátuma hibás."),
    };
}

// The case name becomes part of the test name, so it must be unique and made of ASCII letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, NormaliseTest, testing::ValuesIn(normalise_cases()),
                         [](const testing::TestParamInfo<NormaliseCase>& info) { return info.param.name; });

TEST(BillingSettingsPackage, AnEmptyObjectGivesTheThirtyTwoDefaultsInOrder)
{
    const BillingSettingsPackage clean = normalized_billing_settings(Json::object());
    // Collected in iteration order, so the comparison below checks the order of the keys as well
    // as their presence.
    std::vector<std::string> keys;
    for (const auto& item : clean.items())
        keys.push_back(item.key());
    std::vector<std::string> expected;
    for (const BillingSettingKey& key : BILLING_SETTING_KEYS)
        expected.push_back(key.name);
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(clean["szamlazz_hu/company_profiles"], "{}");
    EXPECT_EQ(clean["szamlazz_hu/prize_company"], "exempt");
    EXPECT_EQ(clean["szamlazz_hu/receipt_prefix"], "NYGTA");
    EXPECT_EQ(clean["szamlazz_hu/currency"], "HUF");
    EXPECT_EQ(clean["szamlazz_hu/foreign_eu_vat_rate"], "EUFAD37");
    EXPECT_EQ(clean["szamlazz_hu/foreign_non_eu_vat_rate"], "HO");
    EXPECT_EQ(clean["nav_online/environment"], "live");
    EXPECT_EQ(clean["szamlazz_hu/exchange_rate"], 1.0);
    // The comparison with 1.0 would also pass for the integer 1, so the stored type is checked on
    // its own.
    EXPECT_TRUE(clean["szamlazz_hu/exchange_rate"].is_number_float());
    for (const char* flag :
         {"szamlazz_hu/e_invoice", "szamlazz_hu/include_rider", "szamlazz_hu/include_horse",
          "szamlazz_hu/desktop_compensation_enabled", "szamlazz_hu/web_compensation_enabled"})
        EXPECT_EQ(clean[flag], true) << flag;
    EXPECT_EQ(clean["nav_online/enabled"], false);
    EXPECT_EQ(clean["szamlazz_hu/two_companies_enabled"], false);
}

TEST(BillingSettingsPackage, SecretsAreSealedPerFieldAndOpenOnlyUnderTheirVenueKey)
{
    const SecretSealer sealer(VENUE_KEY);
    const BillingSettingsPackage clean = normalized_billing_settings(secret_package());
    const BillingSettingsPackage sealed = seal_billing_secrets(clean, sealer);
    // Searching the serialised package covers the top-level values and the profiles text in one
    // pass.
    const std::string text = common::dumps(sealed);
    for (const std::string& secret : SECRETS)
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_TRUE(SecretSealer::is_sealed(sealed["szamlazz_hu/agent_key"].get<std::string>()));
    EXPECT_EQ(sealed["nav_online/technical_login"], "navuser");
    EXPECT_NE(text.find("navlogin"), std::string::npos) << "only the secrets are sealed";
    EXPECT_FALSE(has_clear_billing_secrets(sealed));
    EXPECT_TRUE(has_clear_billing_secrets(clean));

    // Opening must restore the normalised package exactly, including the text of the profiles, not
    // just an equivalent structure.
    EXPECT_EQ(open_billing_secrets(sealed, sealer), clean);
    EXPECT_EQ(seal_billing_secrets(sealed, sealer), sealed) << "sealed values are kept";

    const SecretSealer other(OTHER_KEY);
    // Sealing an already sealed package under the wrong key fails too. A value is thus not
    // accepted merely because it looks sealed; it must also open under the key in use.
    EXPECT_EQ(error_text([&] { seal_billing_secrets(sealed, other); }), OPEN_FAILED);
    EXPECT_EQ(error_text([&] { open_billing_secrets(sealed, other); }), OPEN_FAILED);

    // A seal is bound to the field it was made for. The key is right here and the sealed value is
    // intact, yet it does not open once it has been moved from the agent key to the signing key.
    BillingSettingsPackage moved = sealed;
    moved["nav_online/signing_key"] = sealed["szamlazz_hu/agent_key"];
    EXPECT_EQ(error_text([&] { open_billing_secrets(moved, sealer); }), OPEN_FAILED);
}

TEST(BillingSettingsPackage, ALargeSealedProfilesTextIsNeverCut)
{
    const SecretSealer sealer(VENUE_KEY);
    // The clear text stays just under the 10000-character limit for text: 9800 and 150 characters
    // of values plus fewer than 50 of names and punctuation. Normalising it the first time
    // therefore cuts nothing, and only sealing takes it over the limit.
    const nlohmann::ordered_json profiles = {
        {"exempt", {{"name", std::string(9800, 'n')}, {"agent_key", std::string(150, 'k')}}}};
    const BillingSettingsPackage clean =
        normalized_billing_settings(Json{{"szamlazz_hu/company_profiles", common::dumps(profiles)}});
    const BillingSettingsPackage sealed = seal_billing_secrets(clean, sealer);
    // Guards the test itself: if the sealed text were not over the limit, the next step would
    // prove nothing.
    ASSERT_GT(sealed["szamlazz_hu/company_profiles"].get<std::string>().size(), 10000u);
    // A package that arrives already sealed is normalised again. Applying the usual limit here
    // would cut the text and leave profiles that can no longer be opened.
    const BillingSettingsPackage again = normalized_billing_settings(Json(sealed));
    EXPECT_EQ(again, sealed);
    EXPECT_EQ(open_billing_secrets(again, sealer), clean);
}

// The desktop's settings in memory.
class MemoryBillingStore : public BillingSettingsStore
{
public:
    // An absent key gives no value, which callers can tell apart from a stored empty text. A
    // stored value that is not text makes the conversion throw, so a mix-up of types shows as a
    // test failure.
    std::optional<std::string> text(const std::string& key) const override
    {
        auto found = values.find(key);
        return found == values.end() ? std::nullopt
                                     : std::optional<std::string>(found->second.get<std::string>());
    }
    std::optional<bool> flag(const std::string& key) const override
    {
        auto found = values.find(key);
        return found == values.end() ? std::nullopt : std::optional<bool>(found->second.get<bool>());
    }
    std::optional<long long> whole(const std::string& key) const override
    {
        auto found = values.find(key);
        return found == values.end() ? std::nullopt
                                     : std::optional<long long>(found->second.get<long long>());
    }
    std::optional<double> decimal(const std::string& key) const override
    {
        auto found = values.find(key);
        return found == values.end() ? std::nullopt : std::optional<double>(found->second.get<double>());
    }
    void set(const std::string& key, const Json& value) override { values[key] = value; }
    // Reports success and counts the calls, so a test can see whether a batch of writes was
    // flushed once, several times or not at all.
    bool flush() override
    {
        ++flushes;
        return true;
    }

    // Public so that tests can seed settings directly, without going through apply, and inspect
    // what was written.
    std::map<std::string, Json> values;
    int flushes = 0;
};

TEST(BillingSettingsPackage, ApplyOpensTheSealsAndWritesEveryKeyOrNothing)
{
    const SecretSealer sealer(VENUE_KEY);
    const BillingSettingsPackage sealed =
        seal_billing_secrets(normalized_billing_settings(secret_package()), sealer);
    MemoryBillingStore store;
    // The answer and the store differ on purpose: the caller gets the package back still sealed,
    // while the store receives the opened values.
    const BillingSettingsPackage answer = apply_billing_settings(store, Json(sealed), &sealer);
    EXPECT_EQ(answer, sealed);
    EXPECT_EQ(store.values.size(), BILLING_SETTING_COUNT);
    EXPECT_EQ(store.values["szamlazz_hu/agent_key"], "AGENT-MAIN-8d4a");
    // The profiles text must be opened as well, not just the secrets that are top-level values.
    EXPECT_NE(store.values["szamlazz_hu/company_profiles"].get<std::string>().find("SIGN-EXEMPT-91"),
              std::string::npos);
    // One flush covers the whole package rather than one for each key.
    EXPECT_EQ(store.flushes, 1);

    // Three failing calls share this store: a wrong key, no key for a sealed package, and an
    // invalid value. It must still be empty after all of them, which shows that opening and
    // checking are finished before the first key is written.
    MemoryBillingStore untouched;
    const SecretSealer other(OTHER_KEY);
    EXPECT_EQ(error_text([&] { apply_billing_settings(untouched, Json(sealed), &other); }), OPEN_FAILED);
    EXPECT_NE(error_text([&] { apply_billing_settings(untouched, Json(sealed), nullptr); }), "(no error)");
    EXPECT_NE(error_text([&] {
                  apply_billing_settings(untouched, Json{{"nav_online/environment", "x"}});
              }),
              "(no error)");
    EXPECT_TRUE(untouched.values.empty());
    EXPECT_EQ(untouched.flushes, 0);
}

TEST(BillingSettingsPackage, WithTwoCompaniesTheNavKeysComeFromThePrizeCompany)
{
    MemoryBillingStore store;
    const Json package = secret_package();
    // The prize company is not set here, so its default, the exempt company, applies. The separate
    // NAV values below are deliberately different from those in the profile, which makes it
    // visible where each payload value came from.
    store.values["szamlazz_hu/two_companies_enabled"] = true;
    store.values["szamlazz_hu/company_profiles"] = package["szamlazz_hu/company_profiles"];
    store.values["nav_online/technical_login"] = "plain-login";
    store.values["nav_online/technical_password"] = "plain-pass";
    store.values["nav_online/enabled"] = false;

    BillingSettingsPackage payload = billing_settings_payload(store);
    // The stored flag is false, but the exempt profile has NAV enabled and the profile wins.
    EXPECT_EQ(payload["nav_online/enabled"], true);
    EXPECT_EQ(payload["nav_online/environment"], "test");
    EXPECT_EQ(payload["nav_online/technical_login"], "navlogin");
    EXPECT_EQ(payload["nav_online/technical_password"], "NAV-PASS-EXEMPT-77");
    EXPECT_EQ(payload["nav_online/signing_key"], "SIGN-EXEMPT-91");
    EXPECT_EQ(payload["nav_online/tax_number"], "11111111-1-11");

    store.values["szamlazz_hu/prize_company"] = "taxable"; // no NAV access there
    payload = billing_settings_payload(store);
    // A profile without NAV access gives switched-off defaults and an empty login. The plain login
    // in the store is not used as a fallback, because it would belong to the wrong company.
    EXPECT_EQ(payload["nav_online/enabled"], false);
    EXPECT_EQ(payload["nav_online/environment"], "live");
    EXPECT_EQ(payload["nav_online/technical_login"], "");

    // With the two-company mode off, the profiles no longer matter and the plain values are used
    // again, even though the profiles text is still in the store.
    store.values["szamlazz_hu/two_companies_enabled"] = false;
    const SecretSealer sealer(VENUE_KEY);
    payload = billing_settings_payload(store, &sealer);
    EXPECT_EQ(payload["nav_online/technical_login"], "plain-login");
    // The field name is passed along with the sealed text because a value opens only for the field
    // it was sealed for.
    EXPECT_EQ(sealer.open(payload["nav_online/technical_password"].get<std::string>(),
                          "nav_online/technical_password"),
              "plain-pass");
}

// Gives the same canned answer to every request and keeps the last source and event asked for, so
// a test can check both what was requested and how the answer was judged.
class FakeReplica : public ReplicaReader
{
public:
    explicit FakeReplica(Json answer) : m_answer(std::move(answer)) {}
    Json local_first_replica(const std::string& source_id, const std::string& event_id, bool) override
    {
        asked = source_id + "|" + event_id;
        return m_answer;
    }
    std::string asked;

private:
    Json m_answer;
};

TEST(BillingSettingsPackage, ARemotePackageIsTakenOnlyWhenItIsWhole)
{
    // Normalising a single key yields a complete package, which is what the reader requires of a
    // remote one.
    const Json package = Json(normalized_billing_settings(Json{{"szamlazz_hu/currency", "EUR"}}));
    auto entry = [&](Json settings, long long version) {
        return Json{{"entity_type", "billing_settings"},
                    {"entity_key", "billing"},
                    {"entity_version", version},
                    {"payload", {{"settings", std::move(settings)}}}};
    };
    auto answer = [](const std::string& source, Json replica) {
        return Json{{"source_id", source}, {"event_id", "_settings"}, {"replica", std::move(replica)}};
    };
    // One key short of complete. A remote package with a gap must be refused, not topped up with
    // defaults that the venue never chose.
    Json partial = package;
    partial.erase("szamlazz_hu/currency");
    // It has the right entity key but another entity type, so matching on the key alone would
    // wrongly pick it up.
    const Json other_entity = {
        {"entity_type", "event_file"}, {"entity_key", "billing"}, {"entity_version", 1}};
    // Expected both when no billing entry is found and when there are two, since with two it is
    // not clear which one counts.
    const std::string not_arrived =
        "A torony számlázási beállításai még nem érkeztek meg a VPS-re. A szervergépen "
        "ellenőrizd az internetes szinkront, majd próbáld újra. Helyi hálózati "
        "csatlakozás nem szükséges.";
    struct Case
    {
        std::string source;
        Json answer;
        std::string error;
    };
    // The first case breaks several rules at once: the source is blank, the answer names another
    // source and the replica is empty. Its message shows that the blank source is caught first.
    // The last case has a complete package but version 0, which is refused because it does not
    // stand for a stored version.
    const std::vector<Case> cases = {
        {"  ", answer("src", Json::array()), "A távoli számlázási beállításokhoz válassz toronyszervert."},
        {"src", answer("other", Json::array({entry(package, 3)})),
         "A számlázási válasz másik toronyszerverhez tartozik."},
        {"src", answer("src", Json::array({other_entity})), not_arrived},
        {"src", answer("src", Json::array({entry(package, 3), entry(package, 4)})), not_arrived},
        {"src", answer("src", Json::array({entry(partial, 3)})),
         "A torony felhőben tárolt számlázási beállításcsomagja hiányos."},
        {"src", answer("src", Json::array({entry(package, 0)})),
         "A távoli számlázási beállítások verziója érvénytelen."},
    };
    for (const Case& c : cases) {
        FakeReplica web(c.answer);
        EXPECT_EQ(error_text([&] { remote_billing_settings(web, c.source); }), c.error) << c.answer.dump();
    }
    // The unrelated entry comes first, so the reader has to search the list and cannot simply take
    // its first element.
    FakeReplica web(answer("src", Json::array({other_entity, entry(package, 3)})));
    const RemoteBillingSettings remote = remote_billing_settings(web, "src");
    EXPECT_EQ(web.asked, "src|_settings");
    EXPECT_EQ(Json(remote), (Json{{"configured", true}, {"settings", package}, {"version", 3}}));
}

// Opens the database with a sealer for the venue key, which it needs before it can store a package
// that contains secrets.
class BillingStoreTest : public StoreTest
{
protected:
    void SetUp() override
    {
        db = std::make_unique<KavroDatabase>(dir / "server" / "kavro.db", std::nullopt, clock,
                                             std::make_shared<SecretSealer>(VENUE_KEY));
    }

    // Reads the raw bytes, bypassing the database. A file that cannot be opened gives an empty
    // string, so a caller looking for the absence of a text must also prove that there was
    // something to search.
    std::string file_bytes(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(BillingStoreTest, TheStoredPackageHoldsNoSecretInClearText)
{
    auto written = db->put_billing_settings(secret_package(), 0, "office-1");
    ASSERT_FALSE(written.conflict);
    // The second write takes the cloud command route, so both ways into storage are checked for
    // clear text. Base version 1 is the version the first write produced.
    Json command = {{"command_id", "c1"},
                    {"kind", "settings.billing"},
                    {"payload", {{"settings", secret_package()}, {"base_version", 1}}}};
    ASSERT_EQ(db->apply_cloud_command(command).status, "applied");

    // The database is still open, so recent pages may be only in SQLite's write-ahead log. Both
    // files are searched for that reason.
    const std::filesystem::path database = dir / "server" / "kavro.db";
    std::string stored = file_bytes(database);
    const std::string wal = file_bytes(database.string() + "-wal");
    ASSERT_NE((stored + wal).find(SecretSealer::PREFIX), std::string::npos) << "the package is on disk";
    for (const std::string& secret : SECRETS) {
        EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
        EXPECT_EQ(wal.find(secret), std::string::npos) << secret;
    }

    const SharedBillingSettings settings = db->billing_settings();
    EXPECT_EQ(settings.version, 2);
    // The stored seals must still open to the full original, so the secrets were encrypted and not
    // simply dropped.
    EXPECT_EQ(open_billing_secrets(settings.settings, SecretSealer(VENUE_KEY)),
              normalized_billing_settings(secret_package()));
}

TEST_F(BillingStoreTest, BaseVersionsDecideAndZeroAlwaysWrites)
{
    // The base versions sent are 0, 1, 0, 3 and 4. In the third round version 2 is already stored,
    // yet base 0 still writes, so it means "write regardless" and not "only if nothing exists".
    // The five writes end at version 5 with the prefix P4.
    for (int i = 0; i < 5; ++i)
        ASSERT_FALSE(db->put_billing_settings(Json{{"szamlazz_hu/invoice_prefix", "P" + std::to_string(i)}},
                                              i == 2 ? 0 : i, "office-1")
                         .conflict);
    // Base 4 is one behind the stored version 5. The refusal is a normal return value, not an
    // exception, and carries the current state so the caller can see what it missed.
    auto refused = db->put_billing_settings(Json{{"szamlazz_hu/invoice_prefix", "late"}}, 4, "office-2");
    EXPECT_TRUE(refused.conflict);
    EXPECT_EQ(refused.state.version, 5);
    EXPECT_EQ(refused.state.settings["szamlazz_hu/invoice_prefix"], "P4");
    EXPECT_EQ(Json(refused)["conflict"], true);

    auto rows = outbox();
    // Five accepted writes leave a single outbox row holding the newest version, so only the
    // latest state waits to be sent. The refused write leaves no trace in it.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["event_id"], "_settings");
    EXPECT_EQ(rows[0]["entity_key"], "billing");
    EXPECT_EQ(rows[0]["entity_version"], 5);
    EXPECT_EQ(rows[0]["payload"]["settings"]["szamlazz_hu/invoice_prefix"], "P4");
}

TEST_F(BillingStoreTest, APackageSealedForAnotherVenueIsRefusedAndNothingIsStored)
{
    const BillingSettingsPackage foreign =
        seal_billing_secrets(normalized_billing_settings(secret_package()), SecretSealer(OTHER_KEY));
    EXPECT_EQ(error_text([&] { db->put_billing_settings(Json(foreign), 0, "office-1"); }), OPEN_FAILED);
    // The failed call is the only write so far, so the settings must still count as never
    // configured.
    EXPECT_FALSE(db->billing_settings().configured);
    EXPECT_TRUE(outbox().empty());

    // Opened without a sealer. Clear secrets are refused here because they could not be sealed
    // before being stored.
    KavroDatabase keyless(dir / "keyless" / "kavro.db", std::nullopt, clock);
    EXPECT_THROW(keyless.put_billing_settings(secret_package(), 0, "office-1"), UserError);
    EXPECT_FALSE(keyless.put_billing_settings(Json::object(), 0, "office-1").conflict)
        << "a package without secrets needs no key";
}

} // namespace
} // namespace vyx::net::venue::test
