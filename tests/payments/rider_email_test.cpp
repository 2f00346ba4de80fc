/*
 * Checks the rider e-mail helpers: addresses are normalised and selected, payment items are
 * grouped into one recipient per rider, statement and intro texts are built, and the send log and
 * address preferences are kept on disk. The text and grouping tests feed small tables of literals
 * to functions and compare whole results. The file tests share a fixture with a temporary folder
 * and two paths below it, and they write first, then read back either through the reader functions
 * or as raw bytes. Costs are negative amounts and prizes positive ones throughout, so balances
 * shown to a rider have the opposite sign of the item sum.
 */
#include "payments/rider_email.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"

namespace vyx::payments
{
namespace
{

namespace fs = std::filesystem;
using common::Json;

// The result has no "paid" key. A test that needs the flag sets it afterwards, and the grouping
// test expects it to be filled in from the list of paid ids.
Json item(std::string id, std::string rider, std::string horse, std::string kind, std::string label,
          double amount)
{
    return Json{{"id", id},     {"rider", rider}, {"horse", horse},
                {"kind", kind}, {"label", label}, {"amount", amount}};
}

// Binary mode keeps line ends as they are on disk, so the result can be compared byte for byte
// with what was written.
std::string bytes_of(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_bytes(const fs::path& path, const std::string& text)
{
    // An ofstream does not create folders, and the fixture's "payments" folder does not exist at
    // the start of a test.
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the code under test opens the file.
    std::ofstream(path, std::ios::binary) << text;
}

// Finds the copies by prefix: for "x.json" it takes "x.json.unreadable-" followed by anything, so
// tests do not depend on how the rest of the name is made. The folder has to exist, because
// directory_iterator throws otherwise; callers write a file there first.
std::vector<fs::path> set_aside_files(const fs::path& folder, const std::string& name)
{
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(name + ".unreadable-"))
            out.push_back(entry.path());
    return out;
}

// Gives records that differ in id and status alone. The accented rider name matters: the log test
// looks for it in the raw file to see that it is not escaped.
RiderEmailLogRecord record(std::string id, std::string status)
{
    RiderEmailLogRecord r;
    r.id = std::move(id);
    r.rider = "Kovács Éva";
    r.recipient = "eva@example.hu";
    r.message_type = "general";
    r.status = std::move(status);
    return r;
}

// Blanks around the address are trimmed and capitals lowered, but an address is not repaired
// beyond that: an inner blank, an accented letter or a missing part gives an empty string. Callers
// can therefore take empty as "not usable".
TEST(RiderEmailAddress, NormalisesOnlyWholeAddresses)
{
    struct Case
    {
        const char* input;
        const char* normalised;
    };
    const Case cases[] = {
        {"  Kiss.Anna+Box@Example.HU ", "kiss.anna+box@example.hu"},
        {"a_b%c-d@sub-domain.example.com", "a_b%c-d@sub-domain.example.com"},
        {"anna@example", ""},     // no dot after the at sign
        {"anna@example.h", ""},   // one-letter top-level part
        {"anna@example.h1", ""},  // top-level part must be letters
        {"anna@@example.hu", ""}, // a second at sign
        {"@example.hu", ""},
        {"anna@.hu", ""},
        {"anna kiss@example.hu", ""},
        {"ánna@example.hu", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalized_email_address(c.input), c.normalised);
    }
}

TEST(RiderEmailAddress, SelectedAddressesFollowTheSelectedList)
{
    struct Case
    {
        const char* name;
        Json recipient;
        std::vector<std::string> selected;
    };
    const std::vector<Case> cases = {
        {"absent selects all valid",
         {{"emails", {"A@x.hu", "bad", "b@x.hu", "a@x.hu"}}},
         {"a@x.hu", "b@x.hu"}},
        {"empty selects none", {{"emails", {"a@x.hu"}}, {"selected_emails", Json::array()}}, {}},
        {"named ones in the order of emails",
         {{"emails", {"a@x.hu", "b@x.hu", "c@x.hu"}}, {"selected_emails", {" C@X.HU", "a@x.hu", "z@x.hu"}}},
         {"a@x.hu", "c@x.hu"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(selected_email_addresses(c.recipient), c.selected);
    }
}

// The blank becomes %20 and the slash %2F, while letters, digits and "-._~" stay as they are. An
// empty base switches to the fallback address, which loses its trailing slash in the same way, and
// an empty id still leaves the parameter in the link.
TEST(RiderEmailLink, EncodesTheEventIdAndDropsTrailingSlashes)
{
    struct Case
    {
        const char* base;
        const char* event_id;
        const char* url;
    };
    const Case cases[] = {
        {"https://web.example//", "ev 1/2", "https://web.example/rider?event_id=ev%201%2F2"},
        {"https://web.example", "a-b.c_d~", "https://web.example/rider?event_id=a-b.c_d~"},
        {"", "7", "https://fallback.example/rider?event_id=7"},
        {"https://web.example", "", "https://web.example/rider?event_id="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event_id);
        EXPECT_EQ(rider_lookup_url(c.base, c.event_id, "https://fallback.example/"), c.url);
    }
}

TEST(RiderEmailRecipients, GroupsByFoldedNameAndCountsTheUnpaidBalance)
{
    // Items 1, 3 and 4 name one rider in different case and with outer blanks, so they must fall
    // into one group. Item 5 has a blank rider and still has to reach a recipient.
    const std::vector<Json> items = {
        item("1", "kovács éva", "Szellő", "entry", "Nevezés", -12000.0),
        item("2", "Balogh Ádám", "Csillag", "entry", "Nevezés", -4000.0),
        item("3", "KOVÁCS ÉVA", "Szellő", "prize", "Díj", 5000.0),
        item("4", " Kovács Éva ", "Szellő", "box", "Box", -3000.0),
        item("5", "  ", "", "extra", "Áram", -1000.0),
    };
    // Items 4 and 2 are passed as paid. The address map is keyed by the folded name, here "kovács
    // éva", not by the spelling of any item.
    const auto recipients = rider_email_recipients(items, {"4", "2"}, {{"kovács éva", {"eva@example.hu"}}});
    // Stops the test on a wrong count, since the indexes below would otherwise run past the end.
    // Balogh comes first although Éva's item was given first, so the order is not that of the
    // input.
    ASSERT_EQ(recipients.size(), 3u);
    EXPECT_EQ(recipients[0]["rider"], "Balogh Ádám");
    EXPECT_EQ(recipients[0]["status"], "paid");
    // A rider without a saved address gets an empty list rather than no key.
    EXPECT_EQ(recipients[0]["emails"], Json::array());

    const Json& eva = recipients[1];
    EXPECT_EQ(eva["rider"], "kovács éva"); // as the first item spells it
    EXPECT_EQ(eva["status"], "partial");
    EXPECT_EQ(eva["paid_count"], 1);
    EXPECT_EQ(eva["unpaid_count"], 2);
    // Counts the unpaid items alone: 12000 owed for item 1 less the 5000 prize of item 3 is 7000.
    // The 3000 of item 4 is paid and stays out.
    EXPECT_DOUBLE_EQ(eva["unpaid_balance"].get<double>(), 7000.0);
    EXPECT_EQ(eva["emails"], Json({"eva@example.hu"}));
    ASSERT_EQ(eva["items"].size(), 3u);
    // Items keep their input order inside a group, so index 2 is item 4, the paid one, and index 0
    // is item 1.
    EXPECT_EQ(eva["items"][2]["id"], "4");
    EXPECT_TRUE(eva["items"][2]["paid"].get<bool>());
    EXPECT_FALSE(eva["items"][0]["paid"].get<bool>());

    // Items with a blank rider are gathered under a substitute name instead of being lost.
    EXPECT_EQ(recipients[2]["rider"], "Névtelen lovas");
    EXPECT_EQ(recipients[2]["status"], "unpaid");
}

TEST(RiderEmailRecipients, NumericIdsMatchTheirTextForm)
{
    Json numeric = item("", "Anna", "", "entry", "Nevezés", -1000.0);
    // Replaces the text id with a JSON number. The paid ids are strings, so without a conversion
    // 42 would not match "42" and the rider would look unpaid.
    numeric["id"] = 42;
    const auto recipients = rider_email_recipients({numeric}, {"42"}, {});
    ASSERT_EQ(recipients.size(), 1u);
    EXPECT_EQ(recipients[0]["status"], "paid");
}

// Costs are printed without a sign and prizes with a minus, as money off the bill. The paid flag
// changes the words in brackets but not the sums: the balance is 12000 - 5000 = 7000 although the
// 12000 is already paid. An empty horse and an empty label each get a substitute word.
TEST(RiderEmailText, StatementListsItemsAndTotals)
{
    Json cost = item("1", "Kovács Éva", "Szellő", "entry", "Nevezés", -12000.0);
    cost["paid"] = true;
    Json prize = item("2", "Kovács Éva", "", "prize", "", 5000.0);
    prize["paid"] = false;
    EXPECT_EQ(itemized_plain_text("Kovács Éva", {cost, prize}),
              "\nTételes összesítő\nLovas: Kovács Éva\n"
              "- Szellő: Nevezés — 12 000 Ft (fizetve)\n"
              "- Ló nélkül: Tétel — − 5 000 Ft (nincs fizetve)\n"
              "\nKöltségek összesen: 12 000 Ft\nNyeremények összesen: − 5 000 Ft\nEgyenleg: 7 000 Ft");
}

// With a lone prize of 2500 the balance is 0 - 2500. Here the sign is a plain hyphen directly
// before the figure, unlike the spaced minus of the prize lines, and the item has no "paid" key.
TEST(RiderEmailText, NegativeBalanceKeepsTheMoneySign)
{
    const std::string text = itemized_plain_text("A", {item("1", "A", "H", "prize", "Díj", 2500.0)});
    EXPECT_TRUE(text.ends_with("Egyenleg: -2 500 Ft")) << text;
}

// Paragraphs are split at blank lines, and a line holding just blanks counts as one, so no empty
// paragraph appears. Outer blanks of the whole text go, but the one before "Második" stays. The
// https address becomes a link with its "&" escaped in both the href and the visible text; the
// http address remains plain text.
TEST(RiderEmailText, IntroGoesAfterTheBodyWithEscapedParagraphs)
{
    const std::string report = "<html><head></head><body><table></table></body></html>";
    const std::string html = insert_email_intro(
        report, "Kiss <Anna>",
        "  Első & \"idézet\"\n\n  \n Második: https://web.example/rider?event_id=1&x=2 vége\n\nHarmadik "
        "http://plain.example  ");
    const std::string expected_block =
        "<div style=\"font-family:Segoe UI,sans-serif;font-size:10pt;margin:0 0 18px\">"
        "<p>Kedves Kiss &lt;Anna&gt;!</p>"
        "<p>Első &amp; &quot;idézet&quot;</p>"
        "<p> Második: <a href=\"https://web.example/rider?event_id=1&amp;x=2\">"
        "https://web.example/rider?event_id=1&amp;x=2</a> vége</p>"
        "<p>Harmadik http://plain.example</p></div>";
    EXPECT_EQ(html, "<html><head></head><body>" + expected_block + "<table></table></body></html>");
    // Without a body tag there is no place for the intro, and the report comes back unchanged.
    EXPECT_EQ(insert_email_intro("<html><p>no body</p></html>", "A", "text"), "<html><p>no body</p></html>");
}

// Neither path exists when a test starts, nor does their common folder, so the first write has to
// create it. The folder member must stay declared before the two paths, whose initialisers use it.
class RiderEmailFiles : public testing::Test
{
protected:
    vyx::test::TempDir dir;
    fs::path log = dir / "payments/email_notifications.json";
    fs::path prefs = dir / "payments/email_recipients.json";
};

TEST_F(RiderEmailFiles, LogAppendsInOrderWithKeysAsWritten)
{
    // A log that does not exist yet reads as empty instead of failing.
    EXPECT_TRUE(read_email_log(log).empty());
    append_email_log(log, {record("a", "sent")});
    auto second = record("b", "failed");
    second.error = "SMTP hiba";
    append_email_log(log, {second});
    const auto records = read_email_log(log);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["id"], "a");
    EXPECT_EQ(log_record_from_json(records[1]).error, "SMTP hiba");
    std::vector<std::string> keys;
    // Compares the order of the keys as well as their names, so adding or moving a field in the
    // record's JSON form needs a change here too.
    for (const auto& [key, value] : records[0].items())
        keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "event_id", "rider", "recipient", "message_type", "subject",
                                        "item_ids", "attempted_at", "status", "sent_at", "sender", "error"}));
    // Escaped letters and indentation are lost once the JSON is parsed, so they can be checked in
    // the raw text alone.
    const std::string text = bytes_of(log);
    EXPECT_NE(text.find("\"rider\": \"Kovács Éva\""), std::string::npos) << text; // UTF-8 as it is
    EXPECT_NE(text.find("\n  {"), std::string::npos) << text;                     // two-space indent
}

// A file fails in two ways: it does not parse, or it parses to the wrong top-level type, as the
// log must hold a list and the preferences an object. In both cases reading gives an empty result,
// the next write starts a fresh file, and the old bytes survive under another name.
TEST_F(RiderEmailFiles, UnreadableFilesAreSetAsideWithTheirBytes)
{
    struct Case
    {
        const char* name;
        std::string content;
        bool log_file;
    };
    const std::vector<Case> cases = {
        {"log holding an object", "{\"not\": \"a list\"}", true},
        {"log that does not parse", "[{\"id\": ", true},
        {"preferences holding a list", "[1, 2]", false},
        {"preferences that do not parse", "{{", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = c.log_file ? log : prefs;
        // Two cases use each path, so the folder is emptied first. A copy left by the earlier case
        // would make the count below 2.
        fs::remove_all(target.parent_path());
        write_bytes(target, c.content);
        if (c.log_file) {
            EXPECT_TRUE(read_email_log(target).empty());
            append_email_log(target, {record("new", "sent")});
            const auto records = read_email_log(target);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0]["id"], "new");
        } else {
            EXPECT_TRUE(read_email_preferences(target).empty());
            write_email_preferences(target, {Json{{"rider", "Anna"}, {"emails", {"a@x.hu"}}}});
            EXPECT_EQ(read_email_preferences(target).size(), 1u);
        }
        const auto aside = set_aside_files(target.parent_path(), target.filename().string());
        // Exactly one copy is expected although the file is read, written and read again: the
        // fresh file must not be set aside in its turn.
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(bytes_of(aside[0]), c.content);
    }
}

// The second write to each file meets one that is already there and readable. Replacing or
// extending it must leave no extra copy behind.
TEST_F(RiderEmailFiles, ReadableFilesAreNotSetAside)
{
    append_email_log(log, {record("a", "sent")});
    append_email_log(log, {record("b", "sent")});
    write_email_preferences(prefs, {Json{{"rider", "Anna"}, {"emails", {"a@x.hu"}}}});
    write_email_preferences(prefs, {Json{{"rider", "Anna"}, {"emails", {"b@x.hu"}}}});
    EXPECT_TRUE(set_aside_files(log.parent_path(), "email_notifications.json").empty());
    EXPECT_TRUE(set_aside_files(prefs.parent_path(), "email_recipients.json").empty());
}

TEST_F(RiderEmailFiles, PreferencesAreRewrittenWholeFromTheRecipients)
{
    // Puts a rider in the file whom the next write does not mention; the old entry has to
    // disappear, as the preferences are replaced and not merged.
    write_email_preferences(prefs, {Json{{"rider", "Old Rider"}, {"emails", {"old@x.hu"}}},
                                    Json{{"rider", " Kovács Éva "},
                                         {"emails", {" EVA@x.hu", "bad", "eva@x.hu", "b@x.hu"}},
                                         {"selected_emails", {"b@x.hu"}}}});
    write_email_preferences(prefs, {Json{{"rider", " Kovács Éva "},
                                         {"emails", {" EVA@x.hu", "bad", "eva@x.hu", "b@x.hu"}},
                                         {"selected_emails", {"b@x.hu"}}},
                                    Json{{"rider", "  "}, {"emails", {"x@x.hu"}}}});
    const auto stored = read_email_preferences(prefs);
    // One entry remains: "Old Rider" is gone and the recipient with a blank name is skipped, even
    // though its address is valid.
    ASSERT_EQ(stored.size(), 1u);
    // The key is the trimmed, lower-case name, while the "rider" field inside keeps its capitals
    // and loses just the outer blanks.
    const Json& eva = stored.at("kovács éva");
    EXPECT_EQ(eva["rider"], "Kovács Éva");
    EXPECT_EQ(eva["emails"], Json({"eva@x.hu", "b@x.hu"}));
    EXPECT_EQ(eva["selected_emails"], Json({"b@x.hu"}));
}

TEST_F(RiderEmailFiles, AFolderThatCannotBeMadeThrows)
{
    // A plain file where the folder should be: no folder can be created, whoever runs the test.
    write_bytes(dir / "blocked", "x");
    // Here the blocked name lies above the missing folder, and in the next check it is the folder
    // itself. Both must reach the caller as an exception, so that a lost log entry or preference
    // does not pass unnoticed.
    EXPECT_THROW(append_email_log(dir / "blocked/payments/email_notifications.json", {record("a", "sent")}),
                 fs::filesystem_error);
    EXPECT_THROW(write_email_preferences(dir / "blocked/email_recipients.json", {Json{{"rider", "A"}}}),
                 fs::filesystem_error);
}

} // namespace
} // namespace vyx::payments
