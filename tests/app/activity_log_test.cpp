/*
 * Tests the activity journal through real files in a temporary folder. Each test points the
 * journal at a main and a fallback file, writes through the single, batch or error functions, and
 * then checks the raw bytes or what read_activities gives back. Unwritable journals are made by
 * putting a regular file where a folder is needed. The paths and the error sink are set globally,
 * so the fixture resets both after each test.
 */
#include "app/activity_log.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "app/paths.h"

namespace vyx::app
{
namespace
{

namespace fs = std::filesystem;

// The line ends are removed, and a last line without one still counts.
std::vector<std::string> lines_of(const fs::path& file)
{
    std::vector<std::string> lines;
    std::istringstream in(vyx::test::read_text_file(file));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Sends both journals into the temporary folder, so a test does not write to the real data folder
// or working folder.
class ActivityLog : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        // The base goes first, as main_file() is built from the data folder it prepares.
        TempDataDirTest::SetUp();
        set_activity_log_paths(ActivityLogPaths{main_file(), fallback_file()});
    }
    void TearDown() override
    {
        // A sink may hold references to locals of the finished test, so it must not outlive it.
        set_minor_error_sink(nullptr);
        set_activity_log_paths(std::nullopt);
        TempDataDirTest::TearDown();
    }
    fs::path main_file() const { return data_dir() / "logs" / "activity-log.jsonl"; }
    fs::path fallback_file() const { return root() / "work" / "data" / "activity-log.jsonl"; }
};

TEST_F(ActivityLog, FilesAreFixedInTheDataFolderAndTheWorkingFolder)
{
    // Removes the fixture's paths, so the ones the program works out by itself are tested.
    set_activity_log_paths(std::nullopt);
    const ActivityLogPaths paths = activity_log_paths();
    EXPECT_EQ(paths.main, data_dir() / "logs" / "activity-log.jsonl");
    EXPECT_EQ(paths.fallback, fs::current_path() / "data" / "activity-log.jsonl");
    // Moving the data folder afterwards does not move the journal.
    vyx::test::ScopedEnv moved("VYX_APP_DATA_DIR", (root() / "elsewhere").string());
    EXPECT_EQ(activity_log_paths().main, paths.main);
}

TEST_F(ActivityLog, EntryWithoutOperatorOrMetadataHasExactlyFiveKeysInOrder)
{
    log_activity("Háttérfeladat", "Mentés", "", "");
    const auto lines = lines_of(main_file());
    ASSERT_EQ(lines.size(), 1u);
    // regex_match has to cover the whole line, so an additional key, another order or a time
    // without exactly three decimals fails. The call names no severity and expects info.
    const std::regex shape(
        R"(^\{"timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}","category":"Háttérfeladat",)"
        R"("action":"Mentés","details":"","severity":"info"\}$)");
    EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
}

TEST_F(ActivityLog, OperatorAndMetadataFollowWhenGiven)
{
    log_activity("Fizetés", "Befizetés", "12 500 Ft", "info", "Kovács Éva", nlohmann::json{{"row", 7}});
    // An empty operator and an empty metadata object must leave their keys out rather than print
    // empty values.
    log_activity("Fizetés", "Üres", "", "info", "", nlohmann::json::object());
    const auto lines = lines_of(main_file());
    ASSERT_EQ(lines.size(), 2u);
    // The searched text runs up to the closing brace, which fixes the order of the last keys and
    // shows that nothing follows the metadata.
    EXPECT_NE(lines[0].find(R"("severity":"info","operator":"Kovács Éva","metadata":{"row":7}})"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1].find("operator"), std::string::npos);
    EXPECT_EQ(lines[1].find("metadata"), std::string::npos);
}

TEST_F(ActivityLog, MainJournalNotWritableGoesToTheFallbackAndReadingMergesBoth)
{
    vyx::test::write_text_file(main_file(),
                               R"({"timestamp":"2026-05-01T10:00:02.000","category":"A","action":"main"})"
                               "\n");
    // A file where the logs folder should be makes the main journal unwritable, even for root.
    const ActivityLogPaths blocked{data_dir() / "blocked" / "logs" / "activity-log.jsonl", fallback_file()};
    vyx::test::write_text_file(data_dir() / "blocked" / "logs", "in the way");
    // From here the main journal cannot be opened, and the next entry has to land in the fallback
    // file.
    set_activity_log_paths(blocked);
    log_activity("Program", "fallback");
    ASSERT_EQ(lines_of(fallback_file()).size(), 1u);
    // Adds an entry older than the one in the main journal behind the newer one just logged. The
    // order in the file is now not the order in time, so plain concatenation of the two files
    // would fail the checks below.
    vyx::test::write_text_file(
        fallback_file(), vyx::test::read_text_file(fallback_file()) +
                             R"({"timestamp":"2026-05-01T10:00:01.000","category":"A","action":"early"})"
                             "\n");

    set_activity_log_paths(ActivityLogPaths{main_file(), fallback_file()});
    const auto entries = read_activities();
    // The main entry has to appear between two entries of the fallback file, which takes a sort by
    // timestamp over both. The logged entry carries the current time and comes last.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].action, "early");
    EXPECT_EQ(entries[1].action, "main");
    EXPECT_EQ(entries[2].action, "fallback");
}

TEST_F(ActivityLog, NeitherJournalWritableLosesTheEntryQuietly)
{
    // Both journals would need this regular file as their folder, so neither can be created.
    vyx::test::write_text_file(root() / "file", "x");
    set_activity_log_paths(ActivityLogPaths{root() / "file" / "a.jsonl", root() / "file" / "b.jsonl"});
    EXPECT_NO_THROW(log_activity("Program", "lost"));
    EXPECT_NO_THROW(log_error("Program", "lost"));
    EXPECT_TRUE(read_activities().empty());
}

// The timestamp is fixed so that writing the same entry twice gives the same bytes; the severity
// keeps its default.
ActivityEntry entry_of(const std::string& action, const std::string& operator_name = {},
                       nlohmann::json metadata = nlohmann::json::object())
{
    ActivityEntry entry;
    entry.timestamp = "2026-05-01T10:00:00.000";
    entry.category = "Extra tételek";
    entry.action = action;
    entry.details = "Ló: Csillag | tétel: Áram";
    entry.operator_name = operator_name;
    entry.metadata = std::move(metadata);
    return entry;
}

TEST_F(ActivityLog, ABatchWritesTheLinesOfSingleAppendsInTheirOrder)
{
    // Covers what the two ways of writing could print differently: a whole number held as a
    // double, null, escaped quotes, empty metadata, and keys given out of order, which
    // nlohmann::json sorts.
    const std::vector<ActivityEntry> entries{
        entry_of("Törlés mindenkinél", "Kovács Éva", nlohmann::json{{"label", "Áram"}, {"amount", -2000.0}}),
        entry_of("Extra tétel hozzáadva", "", nlohmann::json{{"quantity", nullptr}, {"note", "\"idézet\""}}),
        entry_of("Üres metaadat", "Nagy Péter"),
        entry_of("Szám", "", nlohmann::json{{"b", 1}, {"a", 2.5}, {"c", {{"z", true}, {"y", -3}}}}),
    };
    for (const auto& entry : entries)
        append_activity(entry);
    const std::string singles = vyx::test::read_text_file(main_file());
    // Removed so that the batch starts with an empty journal and the two texts can be compared
    // whole.
    fs::remove(main_file());

    append_activities(entries);
    EXPECT_EQ(vyx::test::read_text_file(main_file()), singles);
    EXPECT_FALSE(fs::exists(fallback_file()));
    const auto lines = lines_of(main_file());
    ASSERT_EQ(lines.size(), entries.size());
    // Equal output alone could hide a mistake common to both ways, so each line is also compared
    // with to_json_line.
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(lines[i], to_json_line(entries[i]).dump());
}

TEST_F(ActivityLog, ABatchTheMainJournalRefusesGoesWholeToTheFallback)
{
    const std::vector<ActivityEntry> entries{entry_of("első"), entry_of("második", "Kovács Éva")};
    const ActivityLogPaths blocked{data_dir() / "blocked" / "logs" / "activity-log.jsonl", fallback_file()};
    vyx::test::write_text_file(data_dir() / "blocked" / "logs", "in the way");
    set_activity_log_paths(blocked);
    for (const auto& entry : entries)
        append_activity(entry);
    // The single appends show what the fallback should hold; the batch must produce the same bytes
    // there, with both entries.
    const std::string singles = vyx::test::read_text_file(fallback_file());
    fs::remove(fallback_file());

    append_activities(entries);
    EXPECT_EQ(vyx::test::read_text_file(fallback_file()), singles);

    // Neither journal writable: the batch is lost quietly, as one entry is.
    vyx::test::write_text_file(root() / "file", "x");
    set_activity_log_paths(ActivityLogPaths{root() / "file" / "a.jsonl", root() / "file" / "b.jsonl"});
    EXPECT_NO_THROW(append_activities(entries));
    // An empty batch is allowed and must not throw.
    EXPECT_NO_THROW(append_activities({}));
}

TEST_F(ActivityLog, AnEntryWhoseMetadataCannotBePrintedIsLostAloneInABatch)
{
    // The bytes ff fe are not UTF-8, and a strict dump throws on them. Only the middle entry may
    // be lost, not the whole batch.
    const std::vector<ActivityEntry> entries{
        entry_of("előtte"), entry_of("rossz", "", nlohmann::json{{"note", "\xff\xfe"}}), entry_of("utána")};
    append_activities(entries);
    const auto read = read_activities();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].action, "előtte");
    EXPECT_EQ(read[1].action, "utána");
}

// The line as an ordered document printed by nlohmann: the head with malformed bytes replaced, the
// metadata's strict dump spliced in; std::nullopt where that dump refuses the entry.
std::optional<std::string> line_by_nlohmann(const ActivityEntry& entry)
{
    nlohmann::ordered_json head = nlohmann::ordered_json::object();
    head["timestamp"] = entry.timestamp;
    head["category"] = entry.category;
    head["action"] = entry.action;
    head["details"] = entry.details;
    // An empty severity is printed as info.
    head["severity"] = entry.severity.empty() ? std::string("info") : entry.severity;
    if (!entry.operator_name.empty())
        head["operator"] = entry.operator_name;
    // An indent of -1 prints on one line, and false keeps letters such as é as they are instead of
    // escaping them.
    std::string line = head.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (entry.metadata.is_object() && !entry.metadata.empty()) {
        // Takes off the closing brace so the metadata can follow as the last key: {"a":1} becomes
        // {"a":1,"metadata":{"b":2}}. Metadata that is not an object, or is empty, leaves the head
        // as it is.
        line.pop_back();
        try {
            line += R"(,"metadata":)" + entry.metadata.dump() + "}";
        } catch (const nlohmann::json::type_error&) {
            return std::nullopt;
        }
    }
    return line + "\n";
}

// Compares the journal's bytes with line_by_nlohmann for texts that are hard to escape. Malformed
// bytes in the head must be replaced and the line kept, while the same bytes in the metadata must
// cost the whole entry.
TEST_F(ActivityLog, LinesAreWhatAnOrderedDocumentPrintsForTrickyTexts)
{
    struct Case
    {
        const char* name;
        std::string text; // goes into every text of the head
        std::string operator_name;
        std::string severity;
        nlohmann::json metadata;
    };
    const nlohmann::json plain_metadata{{"label", "Áram"}, {"amount", -2000.0}};
    // The texts include every kind of malformed UTF-8 named by the cases, and metadata of each
    // type that is not an object, which must be left out without losing the line.
    const std::vector<Case> cases{
        {"plain", "Ló: Csillag", "Kovács Éva", "info", plain_metadata},
        {"quotes and backslashes", R"(say "hi" to C:\mappa\ and \")", "\"Éva\"", "info", plain_metadata},
        {"control characters", std::string("a\0b\x01\x08\t\n\x0b\x0c\r\x1b\x1f", 12), "\t", "error",
         nlohmann::json{{"note", std::string("\x00\x1f\n", 3)}}},
        {"delete character",
         "a\x7f"
         "b",
         "\x7f", "info", nlohmann::json{{"\x7f", "\x7f"}}},
        {"multi-byte UTF-8", "őű € \xf0\x9f\x90\xb4 \xef\xbf\xbd", "Ő", "info",
         nlohmann::json{{"ló", "\xf0\x9f\x90\xb4"}}},
        {"empty operator, severity and texts", "", "", "", nlohmann::json::object()},
        {"empty metadata", "x", "Éva", "info", nlohmann::json::object()},
        {"metadata an array", "x", "", "info", nlohmann::json::array({1, 2})},
        {"metadata a text", "x", "", "info", nlohmann::json("rossz")},
        {"metadata a number", "x", "", "info", nlohmann::json(7)},
        {"metadata null", "x", "", "info", nlohmann::json()},
        {"metadata numbers", "x", "", "info",
         nlohmann::json{
             {"z", 0.1},
             {"a", -0.0},
             {"big", 1e300},
             {"whole", 30000.0},
             {"nan", std::nan("")},
             {"min", std::numeric_limits<std::int64_t>::min()},
             {"max", std::numeric_limits<std::uint64_t>::max()},
             {"nested", {{"list", {true, false, nullptr, "t"}}, {"empty", nlohmann::json::object()}}}}},
        {"metadata binary", "x", "", "info", nlohmann::json{{"blob", nlohmann::json::binary({1, 2, 255})}}},
        {"invalid byte",
         "a\xff"
         "b",
         "\xfe", "info", plain_metadata},
        {"truncated sequence", "Ár\xc3", "\xe2\x82", "info", plain_metadata},
        {"lone continuation bytes", "\x80\x80x\xbf", "", "info", plain_metadata},
        {"overlong encoding", "\xc0\xaf\xe0\x80\xaf", "", "info", plain_metadata},
        {"surrogate", "\xed\xa0\x80\xed\xbf\xbf", "", "info", plain_metadata},
        {"past U+10FFFF", "\xf4\x90\x80\x80\xf8\x88\x80\x80\x80", "", "info", plain_metadata},
        {"invalid metadata text", "x", "", "info", nlohmann::json{{"note", "\xff\xfe"}}},
        {"invalid metadata key", "x", "", "info", nlohmann::json{{"\xc3", 1}}},
        {"invalid metadata deep inside", "x", "", "info",
         nlohmann::json{{"a", {{"b", {"ok", "\xed\xa0\x80"}}}}}},
    };
    std::vector<ActivityEntry> entries;
    std::string expected_batch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ActivityEntry entry;
        // The timestamp gets the text too, so a writer that takes it for plain ASCII fails here.
        entry.timestamp = "2026-05-01T10:00:00.000" + c.text;
        entry.category = c.text;
        entry.action = "Mentés " + c.text;
        // The added quote makes the details need an escape in each case, even with an empty text.
        entry.details = c.text + "\"";
        entry.severity = c.severity;
        entry.operator_name = c.operator_name;
        entry.metadata = c.metadata;
        const std::optional<std::string> expected = line_by_nlohmann(entry);

        // Each entry starts with no journal, so the file must equal its one line.
        fs::remove(main_file());
        append_activity(entry);
        if (expected) {
            EXPECT_EQ(vyx::test::read_text_file(main_file()), *expected);
            expected_batch += *expected;
        } else {
            // A refused entry may leave no file or an empty one; just the absence of text is
            // required.
            EXPECT_FALSE(fs::exists(main_file()) && !vyx::test::read_text_file(main_file()).empty());
        }
        entries.push_back(std::move(entry));
    }
    fs::remove(main_file());
    // The whole table goes in as one batch, refused entries between good ones. The file must equal
    // the joined lines of the good ones, in their order.
    append_activities(entries);
    EXPECT_EQ(vyx::test::read_text_file(main_file()), expected_batch);
    // An entry refused for its metadata is no reason to turn to the fallback journal.
    EXPECT_FALSE(fs::exists(fallback_file()));
}

TEST_F(ActivityLog, BrokenLinesAreSkippedAndTheRestIsRead)
{
    // Mixes good lines with a cut-off object, an array, an empty line, a Windows line end and a
    // last line that has no line end.
    vyx::test::write_text_file(main_file(),
                               R"({"timestamp":"2026-05-01T10:00:03.000","action":"third"})"
                               "\n"
                               R"({"timestamp":"2026-05-01T10:00:01.000","action":"fir)"
                               "\n"
                               "[1, 2]\n"
                               "\n"
                               R"({"action":"no time"})"
                               "\r\n"
                               R"({"timestamp":"2026-05-01T10:00:02.000","action":"second","x":1})"
                               "\n"
                               R"({"timestamp":"2026-05-01T10:00:02.000","action":"second too"})");
    const auto entries = read_activities();
    // Four objects remain. The one without a timestamp sorts first, and the two with equal
    // timestamps keep their order in the file.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].action, "no time");
    EXPECT_EQ(entries[1].action, "second");
    EXPECT_EQ(entries[2].action, "second too");
    EXPECT_EQ(entries[3].action, "third");
    // A line without a severity is read as info.
    EXPECT_EQ(entries[3].severity, "info");
}

TEST_F(ActivityLog, LogErrorWritesAnErrorAndReportsAMinorError)
{
    std::vector<std::vector<std::string>> reported;
    set_minor_error_sink(
        [&](const std::string& kind, const std::string& summary, const std::string& details) {
            reported.push_back({kind, summary, details});
            // The size is taken after the push, so the first report gets id 1. log_error must hand
            // this document back to its caller.
            return std::optional<nlohmann::json>(nlohmann::json{{"id", reported.size()}});
        });
    const auto first = log_error("Hálózat", "Feltöltés sikertelen", "időtúllépés");
    // An empty category and summary must reach the sink as the default texts, while empty details
    // stay empty.
    const auto second = log_error("", "", "");
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*first)["id"], 1);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0], (std::vector<std::string>{"Hálózat", "Feltöltés sikertelen", "időtúllépés"}));
    EXPECT_EQ(reported[1], (std::vector<std::string>{"Alkalmazás", "Ismeretlen hiba", ""}));
    const auto entries = read_activities();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].severity, "error");
    EXPECT_EQ(entries[0].category, "Hálózat");

    // A sink that throws must not disturb the caller: log_error answers nothing.
    set_minor_error_sink(
        [](const std::string&, const std::string&, const std::string&) -> std::optional<nlohmann::json> {
            throw std::runtime_error("reporter down");
        });
    EXPECT_FALSE(log_error("Hálózat", "x").has_value());
    // The entry is in the journal even though its report failed, which makes three.
    EXPECT_EQ(read_activities().size(), 3u);
}

// Lets processes and threads append to one file at the same time. Locking within a process would
// not be enough to pass, since the child processes share only the file.
TEST_F(ActivityLog, ConcurrentWritersInThreadsAndProcessesNeverMixLines)
{
    constexpr int processes = 3;
    constexpr int threads = 4;
    constexpr int per_writer = 150;
    const std::string padding(700, 'x'); // long lines make torn writes visible
    std::vector<pid_t> children;
    // The children are forked before this test starts its threads, because fork copies only the
    // calling thread and a lock held by another would stay locked in the child.
    for (int process = 0; process < processes; ++process) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, so it does not run the fixture's clean-up or the rest of
        // the test program on the shared temporary folder.
        if (child == 0) {
            for (int index = 0; index < per_writer; ++index)
                log_activity("Proc", "p" + std::to_string(process) + "-" + std::to_string(index), padding);
            ::_exit(0);
        }
        children.push_back(child);
    }
    std::vector<std::thread> writers;
    for (int thread = 0; thread < threads; ++thread) {
        // The thread number is captured by value; the loop changes its variable while the writers
        // are running.
        writers.emplace_back([&, thread] {
            for (int index = 0; index < per_writer; ++index)
                log_activity("Thread", "t" + std::to_string(thread) + "-" + std::to_string(index), padding);
        });
    }
    for (auto& writer : writers)
        writer.join();
    // Waiting for the children makes sure that all writes are done before the file is read, and a
    // child that crashed fails the test.
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto lines = lines_of(main_file());
    // 3 processes and 4 threads with 150 entries each give 1050 lines; a torn or joined line would
    // usually change this count.
    EXPECT_EQ(lines.size(), static_cast<std::size_t>((processes + threads) * per_writer));
    std::set<std::string> actions;
    for (const auto& entry : read_activities()) {
        // The full padding must come back, so text from another writer inside a line would be
        // noticed.
        EXPECT_EQ(entry.details, padding);
        actions.insert(entry.action);
    }
    // Each action is unique through its p or t prefix and its two numbers, so 1050 different ones
    // show that no entry was lost or written in place of another.
    EXPECT_EQ(actions.size(), static_cast<std::size_t>((processes + threads) * per_writer));
}

} // namespace
} // namespace vyx::app
