/*
 * Exercises CashLedger against real files in a temporary folder, comparing what the ledger returns
 * and holds in memory with the JSON on disk. Most tests add, reverse or batch entries, then parse
 * the file again or open a second ledger on the same path to see what was stored. Refusals come
 * back as UserError texts through a helper, and inode numbers show whether a save happened. Later
 * tests let another ledger, a raw rewrite, a write-protected folder or a forked process interfere
 * between two changes. Time zone, folder permissions and the immutable flag are process or system
 * state, so the tests changing them put them back themselves.
 */
#include "billing/cash_ledger.h"
#include "billing/payment_summary.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "billing/settlement_items.h"
#include "common/errors.h"
#include "common/files.h"

namespace vyx::billing
{
namespace
{
namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so each one begins with its own folder and
// no ledger file.
class CashLedgerTest : public testing::Test
{
protected:
    // Must stay declared before file: members are initialised in declaration order, and file is
    // built from dir.path().
    test::TempDir dir;
    // None of the parent folders exist at first, so a ledger's first save has to create them.
    fs::path file = dir.path() / "events" / "77" / "payments" / "cash_drawer.json";

    // Parses the file anew on each call. The ordered JSON type keeps keys in file order, which
    // lets a test check the order written. A missing file gives a null document, while malformed
    // text makes parse throw and fails the test.
    nlohmann::ordered_json stored() const
    {
        const auto text = common::read_file(file);
        if (!text)
            return {};
        return nlohmann::ordered_json::parse(*text);
    }
    // A save always renames a new file over the old one, so an unchanged inode means no write.
    ino_t inode() const
    {
        struct stat info
        {};
        // A file that cannot be examined gives 0, so comparing two inodes says something only when
        // the file existed at both moments.
        return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
    }
    // Writes the bytes as given, without a ledger, to play a foreign writer. Binary mode keeps
    // line ends untouched, and the temporary stream is closed at the end of its statement, so the
    // text is on disk when this returns.
    void write_raw(const std::string& text) const
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    // Returns the message of a UserError, or an empty string when the action completes. Other
    // exception types pass through and fail the test, so comparing with "" also means that nothing
    // else was thrown.
    std::string error_of(const std::function<void()>& action) const
    {
        try {
            action();
        } catch (const UserError& error) {
            return error.what();
        }
        return {};
    }
};

// Leaves source and source_id at their defaults, which makes the entry a manual one that is not
// checked for duplicates.
NewCashEntry income(double amount, std::string category = "Pénztár feltöltése")
{
    return NewCashEntry{.type = "income", .amount = amount, .category = std::move(category)};
}

TEST_F(CashLedgerTest, MissingFileStartsEmptyAndTheFirstChangeWritesTheWholeFormat)
{
    CashLedger ledger(file);
    EXPECT_TRUE(ledger.entries().empty());
    EXPECT_EQ(ledger.balance(), 0.0);

    // Each text field carries a blank or an empty value for a reason: padded texts must be stored
    // trimmed, the blank category must become the default for an income, and the empty source must
    // become "manual".
    const auto entry = ledger.add_entry(NewCashEntry{.type = "income",
                                                     .amount = 5000,
                                                     .category = "  ",
                                                     .description = "  nyitó készlet ",
                                                     .operator_name = " Kiss Anna ",
                                                     .machine = " iroda-1 ",
                                                     .source = ""});
    ASSERT_TRUE(entry);
    const std::string text = *common::read_file(file);
    const auto document = stored();
    // The key sequence is collected and compared as a list because JSON equality on single members
    // would not notice a changed order.
    std::vector<std::string> top;
    for (const auto& [key, value] : document.items())
        top.push_back(key);
    EXPECT_EQ(top, (std::vector<std::string>{"version", "entries"}));
    EXPECT_EQ(document["version"], 1);
    const auto& written = document["entries"].at(0);
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "type", "amount", "category", "description", "created_at",
                                              "operator", "machine", "source", "source_id"}));
    EXPECT_TRUE(std::regex_match(written["id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    EXPECT_NE(text.find("\"amount\": 5000.0,"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  \"entries\": [\n    {\n      \"id\": "), std::string::npos) << text;
    EXPECT_NE(text.find("\"description\": \"nyitó készlet\""), std::string::npos) << "non-ASCII as itself";
    EXPECT_EQ(written["category"], "Bevétel");
    EXPECT_EQ(written["operator"], "Kiss Anna");
    EXPECT_EQ(written["machine"], "iroda-1");
    EXPECT_EQ(written["source"], "manual");
    EXPECT_EQ(written["source_id"], "");
    EXPECT_TRUE(std::regex_match(written["created_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
        << written["created_at"];
    EXPECT_EQ(ledger.balance(), 5000.0);
}

TEST_F(CashLedgerTest, FixedClockStampsLocalTimeWithItsOffset)
{
    const char* old_tz = std::getenv("TZ");
    // Copied before setenv, because the pointer from getenv may no longer be valid once the
    // environment changes. Afterwards old_tz serves only to tell an unset variable from an empty
    // one.
    const std::string saved = old_tz ? old_tz : "";
    ::setenv("TZ", "Europe/Budapest", 1);
    ::tzset();
    common::FakeClock clock; // 2026-05-01T10:00:00Z, summer time in Budapest
    CashLedger ledger(file, clock);
    // Both entries must be made while the Budapest zone is in force, as the offset is worked out
    // when an entry is stamped. 10:00 UTC plus two hours of summer offset gives 12:00:00+02:00.
    const auto entry = ledger.add_entry(income(100));
    const auto expense = ledger.add_entry(NewCashEntry{.type = "expense", .amount = 100, .category = ""});
    if (old_tz)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ((*entry)["created_at"], "2026-05-01T12:00:00+02:00");
    EXPECT_EQ((*expense)["category"], "Kiadás");
}

// Pins the order of the checks. With type "transfer" and amount 0 both fields are wrong, and the
// message has to be the one about the type.
TEST_F(CashLedgerTest, AdditionsAreCheckedTypeFirstThenAmountThenDuplicate)
{
    struct Case
    {
        const char* name;
        std::string type;
        std::optional<double> amount;
        std::string error; // empty: recorded
        double recorded = 0;
    };
    // An absent amount is refused like zero. A negative one is accepted with its sign dropped, so
    // -250 is recorded as 250; the direction of the money comes from the type alone.
    const std::vector<Case> cases = {
        {"zero", "income", 0.0, "Az összegnek nullánál nagyobbnak kell lennie."},
        {"absent", "expense", std::nullopt, "Az összegnek nullánál nagyobbnak kell lennie."},
        {"bad type and bad amount", "transfer", 0.0, "A pénztári tétel típusa hibás."},
        {"type in capitals", "Income", 10.0, "A pénztári tétel típusa hibás."},
        {"negative", "expense", -250.0, "", 250.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the folder as well as the file, so that an entry recorded by an earlier case
        // cannot make the file exist for a later refusal.
        fs::remove_all(file.parent_path());
        CashLedger ledger(file);
        std::optional<CashEntry> entry;
        // The result is assigned inside the lambda, so entry stays empty when add_entry throws.
        EXPECT_EQ(error_of([&] { entry = ledger.add_entry({.type = c.type, .amount = c.amount}); }), c.error);
        if (c.error.empty()) {
            ASSERT_TRUE(entry);
            EXPECT_EQ((*entry)["amount"], c.recorded);
        } else {
            EXPECT_FALSE(fs::exists(file)) << "a refusal stores nothing";
            EXPECT_TRUE(ledger.entries().empty());
        }
    }

    // A duplicate of an invalid entry still reports the invalid field.
    CashLedger ledger(file);
    ASSERT_TRUE(
        ledger.add_entry({.type = "income", .amount = 80, .source = "settlement", .source_id = "S1:income"}));
    // Were the duplicate check first, add_entry would return an empty optional without throwing,
    // and error_of would give "" instead of the amount message.
    EXPECT_EQ(error_of([&] {
                  ledger.add_entry(
                      {.type = "income", .amount = 0, .source = "settlement", .source_id = "S1:income"});
              }),
              "Az összegnek nullánál nagyobbnak kell lennie.");
}

// An entry's identity is the pair of source and source_id. A repeat is no error: add_entry returns
// an empty optional and leaves the file alone.
TEST_F(CashLedgerTest, OneSourceIdentityIsRecordedOncePerSource)
{
    CashLedger ledger(file);
    const NewCashEntry paid{
        .type = "income", .amount = 12000, .source = "settlement", .source_id = "S7:income"};
    ASSERT_TRUE(ledger.add_entry(paid));
    const ino_t before = inode();
    EXPECT_FALSE(ledger.add_entry(paid));
    EXPECT_EQ(inode(), before) << "a duplicate does not write the file";

    // The same source_id under another source is a new entry. The four stored at the end are the
    // settlement, the import and two equal manual ones.
    NewCashEntry other_source = paid;
    other_source.source = "import";
    EXPECT_TRUE(ledger.add_entry(other_source));
    EXPECT_TRUE(ledger.add_entry(income(1000)));
    EXPECT_TRUE(ledger.add_entry(income(1000))) << "manual entries are never duplicates";
    EXPECT_EQ(stored()["entries"].size(), 4u);
    EXPECT_TRUE(ledger.has_source("settlement", "S7:income"));
    EXPECT_FALSE(ledger.has_source("settlement", "S7:expense"));
}

// A reversal adds an opposite entry of the same positive amount and links the two: reversal_of on
// the new entry, reversed_by on the old. The old entry stays in the file, so the balance reaches
// zero as 5000 - 5000.
TEST_F(CashLedgerTest, ReversalCancelsTheEntryAndCannotBeRepeated)
{
    CashLedger ledger(file);
    const auto original = ledger.add_entry(
        {.type = "income", .amount = 5000, .category = "Versenyzői befizetés", .description = "Nagy Péter"});
    const auto reversal = ledger.reverse_entry((*original)["id"].get<std::string>(), "Kovács Éva", "pult");

    EXPECT_EQ(reversal["type"], "expense");
    EXPECT_EQ(reversal["amount"], 5000.0);
    EXPECT_EQ(reversal["category"], "Sztornó · Versenyzői befizetés");
    EXPECT_EQ(reversal["description"], "Eredeti tétel sztornózása: Nagy Péter");
    EXPECT_EQ(reversal["operator"], "Kovács Éva");
    EXPECT_EQ(reversal["machine"], "pult");
    EXPECT_EQ(reversal["source"], "reversal");
    // Left empty although the source is set; the link to the original is held in reversal_of
    // instead.
    EXPECT_EQ(reversal["source_id"], "");
    EXPECT_EQ(reversal["reversal_of"], (*original)["id"]);
    const auto entries = stored()["entries"];
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["reversed_by"], reversal["id"]);
    EXPECT_EQ(ledger.balance(), 0.0);

    // The reversed_by mark is what separates this refusal from the next one, where the id is
    // unknown.
    EXPECT_EQ(error_of([&] { ledger.reverse_entry((*original)["id"].get<std::string>()); }),
              "Ez a pénztári tétel már sztornózva van.");
    EXPECT_EQ(error_of([&] { ledger.reverse_entry("0123456789abcdef0123456789abcdef"); }),
              "A kiválasztott pénztári tétel nem található.");

    // A reversal may itself be reversed; a given reason replaces the default description.
    const auto again =
        ledger.reverse_entry(reversal["id"].get<std::string>(), {}, {}, "  tévesen sztornózva ");
    // The type flips back to income and the category prefix is added once more, not collapsed. The
    // balance runs 5000 - 5000 + 5000 = 5000.
    EXPECT_EQ(again["type"], "income");
    EXPECT_EQ(again["category"], "Sztornó · Sztornó · Versenyzői befizetés");
    EXPECT_EQ(again["description"], "tévesen sztornózva");
    EXPECT_EQ(ledger.balance(), 5000.0);
}

TEST_F(CashLedgerTest, StoredEntriesOfOtherShapesAreReadAsTheyStand)
{
    // Contains a type the ledger refuses in new entries, an amount that is an empty string, an
    // extra key inside an entry and an extra key at the top level. Reading must accept all four.
    write_raw(R"({"version": 1, "owner": "régi", "entries": [
        {"id": "a1", "type": "payout", "amount": 3000, "category": "Régi", "note": "megmarad"},
        {"id": "a2", "type": "income", "amount": "", "category": "Üres"}]})");
    CashLedger ledger(file);
    // The empty-string amount adds zero, so the sum is -3000 + 0.
    EXPECT_EQ(ledger.balance(), -3000.0) << "a type other than income counts as an expense";
    const auto reversal = ledger.reverse_entry("a1");
    // Anything other than income is reversed as income, in line with how the balance counts it.
    // The entry has no description, so the default text ends at its colon without a trailing
    // space.
    EXPECT_EQ(reversal["type"], "income");
    EXPECT_EQ(reversal["description"], "Eredeti tétel sztornózása:");

    const auto document = stored();
    EXPECT_FALSE(document.contains("owner")) << "unknown top-level keys are not carried";
    EXPECT_EQ(document["entries"][0]["note"], "megmarad");
    EXPECT_EQ(document["entries"][0]["amount"], 3000) << "stored values are not rewritten";
    EXPECT_EQ(document["entries"][1]["amount"], "");
}

// A settlement's entries are found by source "settlement" and a source_id that begins with its id
// followed by a colon. "S1:2:income" therefore belongs to S1, while "S12:income" does not.
TEST_F(CashLedgerTest, SettlementReversalTakesEveryCycleOfExactlyThatSettlement)
{
    CashLedger ledger(file);
    ledger.batch([&] {
        ledger.add_entry(
            {.type = "income", .amount = 9000, .source = "settlement", .source_id = "S1:income"});
        ledger.add_entry(
            {.type = "expense", .amount = 2000, .source = "settlement", .source_id = "S1:expense"});
        ledger.add_entry(
            {.type = "income", .amount = 500, .source = "settlement", .source_id = "S1:2:income"});
        ledger.add_entry(
            {.type = "income", .amount = 700, .source = "settlement", .source_id = "S12:income"});
        ledger.add_entry({.type = "income", .amount = 100, .source = "manual", .source_id = "S1:x"});
    });
    const auto reversals = ledger.reverse_settlement_entries("S1", "Anna", "pult", "visszavont fizetés");
    ASSERT_EQ(reversals.size(), 3u);
    std::vector<double> amounts;
    for (const auto& reversal : reversals) {
        amounts.push_back(reversal["amount"].get<double>());
        EXPECT_EQ(reversal["description"], "visszavont fizetés");
    }
    // The order of the returned reversals follows the originals: 9000 income, 2000 expense, 500
    // income.
    EXPECT_EQ(amounts, (std::vector<double>{9000, 2000, 500})) << "in file order";
    const auto entries = stored()["entries"];
    EXPECT_EQ(entries.size(), 8u);
    EXPECT_FALSE(entries[3].contains("reversed_by")) << "S12 only shares the first characters";
    EXPECT_FALSE(entries[4].contains("reversed_by")) << "not a settlement entry";
    // Before the reversal the sum is 9000 - 2000 + 500 + 700 + 100 = 8300. The three reversals
    // take away 7500, leaving the 700 of S12 and the manual 100.
    EXPECT_EQ(ledger.balance(), 800.0);

    const ino_t before = inode();
    // Entries already reversed are skipped here without an error, unlike reverse_entry, which
    // refuses a repeat.
    EXPECT_TRUE(ledger.reverse_settlement_entries("S1").empty());
    EXPECT_EQ(inode(), before) << "nothing to reverse, nothing written";
}

// A batch delays the save to the end of the outermost one. When the body throws, the changes
// already made are still saved before the exception goes on to the caller; they are not rolled
// back.
TEST_F(CashLedgerTest, BatchSavesWhatWasDoneBeforeItsBodyFailed)
{
    CashLedger ledger(file);
    EXPECT_THROW(ledger.batch([&] {
        ledger.add_entry(income(100));
        ledger.batch([&] { ledger.add_entry(income(200)); });
        EXPECT_FALSE(fs::exists(file)) << "the inner batch does not save";
        throw std::runtime_error("megszakadt");
    }),
                 std::runtime_error);
    EXPECT_EQ(stored()["entries"].size(), 2u);
    // Read through a new ledger, so the 300 comes from the file and not from the memory of the
    // ledger that ran the batch.
    EXPECT_EQ(CashLedger(file).balance(), 300.0);

    // The next plain change after the batch saves at once again.
    ledger.add_entry(income(1));
    EXPECT_EQ(stored()["entries"].size(), 3u);
}

// Two ledgers are open on one path. The second picks up the first one's entry before adding its
// own, otherwise its save would drop the 1000. The first keeps showing its old list until it
// reloads or makes a change.
TEST_F(CashLedgerTest, EachChangeBuildsOnWhatAnotherLedgerStored)
{
    CashLedger window(file);
    CashLedger payments(file);
    window.add_entry(income(1000));
    payments.add_entry(NewCashEntry{.type = "expense", .amount = 400});
    EXPECT_EQ(stored()["entries"].size(), 2u);
    EXPECT_EQ(window.entries().size(), 1u) << "no reload without a change";
    EXPECT_EQ(window.reload().size(), 2u);
    EXPECT_EQ(window.balance(), 600.0);
}

// Every save writes the whole document in the one format, however much of it was written before.
TEST_F(CashLedgerTest, EverySaveWritesTheWholeLedgerInTheOneFormat)
{
    // Builds the expected bytes from the ledger's held entries with a plain full dump. Comparing
    // whole texts catches a save that leaves old bytes behind or formats a later entry differently
    // from the first.
    const auto expected_text = [](const CashLedger& ledger) {
        nlohmann::ordered_json document = {{"version", 1}, {"entries", ledger.entries()}};
        return common::dumps(document, common::DumpOptions{.spaced = true, .indent = 2}) + "\n";
    };
    CashLedger ledger(file);
    const auto first = ledger.add_entry(income(100, "első"));
    EXPECT_EQ(common::read_file(file), expected_text(ledger));
    // Chosen for the writer's harder cases: a fraction, a very large number, and quotes, a newline
    // and a tab that must be escaped inside a string.
    ledger.batch([&] {
        ledger.add_entry(NewCashEntry{.type = "expense", .amount = 0.5, .description = "\"idézet\"\n\tsor"});
        ledger.add_entry(income(1e16, "nagy"));
    });
    EXPECT_EQ(common::read_file(file), expected_text(ledger));
    // Adds an entry at the end and also sets reversed_by on the first one, so a save that merely
    // appended to the earlier text would leave the first entry stale.
    ledger.reverse_entry((*first)["id"].get<std::string>());
    EXPECT_EQ(common::read_file(file), expected_text(ledger)) << "the first entry changed in place";
    ledger.add_entry(income(7));
    EXPECT_EQ(common::read_file(file), expected_text(ledger));
    EXPECT_EQ(CashLedger(file).entries(), ledger.entries());
}

// Whatever another writer leaves, the next change builds on what reading the file afresh gives, or is
// refused as that reading would refuse it.
TEST_F(CashLedgerTest, ChangeAfterAnotherWriterBuildsOnExactlyWhatTheFileHolds)
{
    // Searches from the end, so the edit lands in the last entry or the closing brackets. The
    // assertion guards against a pattern that no longer occurs, which would turn the case into no
    // change at all.
    const auto replace = [](std::string& text, const std::string& from, const std::string& to) {
        const auto at = text.rfind(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    // The exact end of a saved file: the last entry, the list and the document being closed. The
    // cases depend on this layout and have to follow if the indent changes.
    const std::string last_close = "\n    }\n  ]\n}\n";
    struct Case
    {
        const char* name;
        std::function<void(std::string& text)> rewrite; // of the file's text; empty: another ledger writes
        std::function<void(CashLedger& other)> other = {};
        // True when the text is no longer valid JSON. The change must then be refused and the file
        // left as it was.
        bool unreadable = false;
    };
    // The older copies cut after the first entry. The searched text is seven characters, so adding
    // 6 keeps up to the brace and adding 7 keeps the comma too, which makes the file malformed.
    // Cutting 20 bytes from the end takes the 13 closing bytes and 7 more, ending inside the last
    // entry's source_id line.
    const std::vector<Case> cases = {
        {"another ledger appends", {}, [](CashLedger& other) { other.add_entry(income(50, "másik")); }},
        {"another ledger reverses the first entry",
         {},
         [](CashLedger& other) { other.reverse_entry(other.entries().front()["id"].get<std::string>()); }},
        {"an older copy",
         [&](std::string& text) { text = text.substr(0, text.find("\n    },") + 6) + "\n  ]\n}\n"; }},
        {"the last entry edited",
         [&](std::string& text) { replace(text, "\"source_id\": \"\"", "\"source_id\": \"x\""); }},
        {"an entry appended compactly",
         [&](std::string& text) {
             replace(text, last_close, "\n    },{\"id\":\"k\",\"amount\":3,\"type\":\"income\"}]}");
         }},
        {"an entry appended that is not an object",
         [&](std::string& text) { replace(text, last_close, "\n    }, 12, [\"é\"]\n  ]\n}"); }},
        {"rewritten compactly", [](std::string& text) { text = nlohmann::ordered_json::parse(text).dump(); }},
        {"a key after the entries",
         [&](std::string& text) { replace(text, last_close, "\n    }\n  ],\n  \"owner\": \"régi\"\n}"); }},
        {"the entries given again after them",
         [&](std::string& text) {
             replace(text, last_close, "\n    }\n  ],\n  \"entries\": [{\"id\": \"új\"}]\n}");
         }},
        {"a comma before the closing bracket",
         [&](std::string& text) { replace(text, last_close, "\n    },\n  ]\n}\n"); },
         {},
         true},
        {"an older copy with a comma before the closing bracket",
         [&](std::string& text) { text = text.substr(0, text.find("\n    },") + 7) + "\n  ]\n}\n"; },
         {},
         true},
        {"an appended amount NaN",
         [&](std::string& text) { replace(text, last_close, "\n    }, {\"amount\": NaN}\n  ]\n}\n"); },
         {},
         true},
        {"text after the document", [&](std::string& text) { text += "x"; }, {}, true},
        {"cut inside the last entry", [&](std::string& text) { text.resize(text.size() - 20); }, {}, true},
    };
    // Malformed UTF-8 is written replaced, so such an entry held is not what the file holds.
    for (const std::string description : {"", "hib\xE1s"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (description.empty() ? std::string() : " after malformed text"));
            fs::remove_all(file.parent_path());
            // This ledger stays open with its three entries in memory while the file is altered
            // beneath it; that mismatch is what the later change has to notice.
            CashLedger ledger(file);
            ledger.add_entry(income(100, "első"));
            ledger.add_entry(NewCashEntry{.type = "expense", .amount = 20, .description = description});
            ledger.add_entry(income(300, "harmadik"));
            if (c.rewrite) {
                std::string text = *common::read_file(file);
                c.rewrite(text);
                write_raw(text);
            } else {
                CashLedger other(file);
                c.other(other);
            }
            const std::string before = *common::read_file(file);
            // Must be read after the rewrite and before the change. It supplies the expected
            // entries, so odd files such as one with a repeated entries key need no expectation of
            // their own.
            const CashLedger fresh(file);

            const std::string error = error_of([&] { ledger.add_entry(income(1, "utolsó")); });
            if (c.unreadable) {
                EXPECT_EQ(error, CASH_LEDGER_UNREADABLE);
                EXPECT_EQ(common::read_file(file), before);
                continue;
            }
            ASSERT_EQ(error, "");
            // Asserted before std::equal, which walks the second list without knowing its end and
            // relies on it being at least as long as the first.
            ASSERT_EQ(ledger.entries().size(), fresh.entries().size() + 1);
            EXPECT_TRUE(std::equal(fresh.entries().begin(), fresh.entries().end(), ledger.entries().begin()));
            EXPECT_EQ(CashLedger(file).entries(), ledger.entries());
            EXPECT_EQ(ledger.reload(), CashLedger(file).entries()) << "a plain re-read as well";
        }
    }
}

// Reading tolerates a broken file and shows no entries, but changing it is refused, since a save
// would replace content that could not be understood. An empty file counts as broken, whereas a
// missing one is a normal new ledger.
TEST_F(CashLedgerTest, UnreadableFileIsNeverOverwritten)
{
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not JSON", "{\"version\": 1, \"entries\": [ {\"id\": "},
        {"empty file", ""},
        {"a list", "[]"},
        {"no entries", "{\"version\": 1}"},
        {"entries not a list", "{\"version\": 1, \"entries\": {}}"},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        write_raw(content);
        CashLedger ledger(file);
        EXPECT_TRUE(ledger.entries().empty()) << "shown as an empty ledger";
        EXPECT_EQ(error_of([&] { ledger.add_entry(income(100)); }), CASH_LEDGER_UNREADABLE);
        EXPECT_EQ(error_of([&] { ledger.reverse_entry("a1"); }), CASH_LEDGER_UNREADABLE);
        // Even a batch with an empty body is refused, so the file is checked by the batch itself
        // and not just by the changes inside it.
        EXPECT_EQ(error_of([&] { ledger.batch([] {}); }), CASH_LEDGER_UNREADABLE);
        EXPECT_EQ(common::read_file(file), content) << "byte for byte";
    }

    // A folder in place of the file exists but cannot be read as one. It must count as unreadable,
    // not as missing, and nothing may be created inside it.
    fs::remove(file);
    fs::create_directories(file);
    CashLedger ledger(file);
    EXPECT_EQ(error_of([&] { ledger.add_entry(income(100)); }), CASH_LEDGER_UNREADABLE);
    EXPECT_TRUE(fs::is_empty(file));
}

TEST_F(CashLedgerTest, WriteFailureRaisesAndLeavesTheFile)
{
    CashLedger ledger(file);
    ledger.add_entry(income(100));
    const auto before = common::read_file(file);
    const fs::path folder = file.parent_path();
    // The folder, not the file, loses its write permission: a save puts a new file beside the old
    // one and renames it, which needs write access to the folder.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    // Root ignores permission bits: make the folder immutable instead.
    int immutable_fd = -1;
    if (::geteuid() == 0) {
        immutable_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        // Reads the present flags first and adds the immutable bit, so other flags survive. The
        // comma expression sets the bit and then yields the result of the second ioctl.
        if (immutable_fd < 0 || ::ioctl(immutable_fd, FS_IOC_GETFLAGS, &flags) != 0 ||
            (flags |= FS_IMMUTABLE_FL, ::ioctl(immutable_fd, FS_IOC_SETFLAGS, &flags)) != 0) {
            // Write access is given back before the skip, because a folder without it cannot be
            // emptied afterwards.
            fs::permissions(folder, fs::perms::owner_all);
            if (immutable_fd >= 0)
                ::close(immutable_fd);
            GTEST_SKIP() << "this file system cannot make the folder read-only for root";
        }
    }
    // The outcome is kept in a variable so that the folder is made writable again before the
    // checks run.
    bool raised = false;
    try {
        ledger.add_entry(income(200));
    } catch (const std::exception&) {
        raised = true;
    }
    if (immutable_fd >= 0) {
        int flags = 0;
        ::ioctl(immutable_fd, FS_IOC_GETFLAGS, &flags);
        // The immutable flag has to go before the permissions are restored, as the system refuses
        // to change the mode of an immutable folder.
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(immutable_fd, FS_IOC_SETFLAGS, &flags);
        ::close(immutable_fd);
    }
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_TRUE(raised);
    EXPECT_EQ(common::read_file(file), before);
    EXPECT_EQ(ledger.entries().size(), 2u) << "the held document keeps the change";
    ledger.add_entry(income(300));
    // The unsaved 200 is lost on purpose of this rule: the file held 100, the new change adds 300,
    // and the total is 400 instead of 600.
    EXPECT_EQ(CashLedger(file).balance(), 400.0) << "the next change reloads and so drops it";
}

// Another program (the event file sync of a second process) holds the settlement lock and writes an entry
// before letting go: a change made meanwhile waits for it and builds on that entry.
TEST_F(CashLedgerTest, ChangeWaitsForAnotherProcessHoldingTheSettlementLock)
{
    CashLedger ledger(file);
    ledger.add_entry(income(100, "első"));
    // The pipe carries one byte from child to parent, saying that the lock is now held. Without it
    // the parent could add its entry before the child had locked anything.
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(held[0]);
        {
            // The lock is named after settlements.json in the ledger's own folder, not after the
            // ledger file. The child adds its entry while holding it, so the lock must not block
            // the process that owns it. The inner scope matters because _exit runs no destructors.
            SettlementStateLock lock(file.parent_path() / "settlements.json");
            const char ready = 'x';
            if (::write(held[1], &ready, 1) != 1)
                ::_exit(2);
            // Gives the parent time to reach its own change while the lock is held. A parent that
            // did not wait would write during this pause.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            CashLedger other(file);
            other.add_entry(income(200, "másik gép"));
        }
        ::_exit(0);
    }
    ::close(held[1]);
    char ready = 0;
    // The parent has closed its copy of the writing end, so if the child dies early this read
    // returns 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(held[0], &ready, 1), 1);
    ::close(held[0]);
    ledger.add_entry(income(300, "ez a gép"));
    int status = 0;
    // The child leaves with 2 if it could not signal and 0 after its entry is written, so a clean
    // exit is required before the order is judged.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::vector<std::string> categories;
    const auto document = stored();
    for (const auto& entry : document["entries"])
        categories.push_back(entry["category"].get<std::string>());
    // The child's entry in the middle shows that the parent both waited and reloaded. Without the
    // wait its own entry would come second, or one of the two would be lost.
    EXPECT_EQ(categories, (std::vector<std::string>{"első", "másik gép", "ez a gép"}));
}

// Exact halves go to the even neighbour, so 2.5 gives 2 while 3.5 gives 4. Digits are grouped in
// threes from the right, and a minus sign stays directly before the first group.
TEST(CashMoneyText, WholeForintsHalvesToEvenGroupedBySpaces)
{
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "0 Ft"},
        {2.5, "2 Ft"},
        {3.5, "4 Ft"},
        {1234567.0, "1 234 567 Ft"},
        {-12500.0, "-12 500 Ft"},
        {999.4, "999 Ft"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(money_text(value), text);
    }
}

} // namespace
} // namespace vyx::billing
