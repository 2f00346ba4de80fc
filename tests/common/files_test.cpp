/*
 * Checks that files are replaced as a whole or not at all, and that reading tolerates missing or
 * broken files. The writer prepares a temporary file and renames it over the target, so the tests
 * make each of these steps fail in turn. After a failure they look at both the target's content
 * and the folder's listing, since a leftover temporary file would show only in the latter. Each
 * test works in a temporary folder of its own.
 */
#include "common/files.h"

#include <csignal>
#include <filesystem>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"

namespace vyx::common
{
namespace
{

namespace fs = std::filesystem;

// Directory iteration has no defined order, so the names are sorted to make the comparison stable.
std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FilesTest, AtomicWriteReplacesContentAndLeavesNoTemporaryFile)
{
    test::TempDir dir;
    const fs::path target = dir / "settlements.json";
    write_file_atomic(target, "first");
    write_file_atomic(target, "second, longer content");
    EXPECT_EQ(test::read_text_file(target), "second, longer content");
    // Comparing the entire listing catches a leftover under any name.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settlements.json"});
}

TEST(FilesTest, ReplacedFileKeepsItsPermissions)
{
    test::TempDir dir;
    const fs::path target = dir / "state.json";
    write_file_atomic(target, "{}");
    // The rename puts a new file in the target's place, so the old permissions survive only if
    // they are copied to it. Otherwise a private file would become readable to others on its next
    // save.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    write_file_atomic(target, "{\"a\":1}");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// The write of the temporary file fails half-way (file size limit in a child process), so the
// rename never happens: the old file must be intact and no temporary file left behind.
TEST(FilesTest, WriteInterruptedBeforeRenameLeavesOldFileIntact)
{
    test::TempDir dir;
    const fs::path target = dir / "cash_drawer.json";
    const std::string old_content = "{\"entries\":[1,2,3]}";
    test::write_text_file(target, old_content);

    // The size limit applies to a whole process and can't be raised again without privileges, so
    // it is set in a child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal kills a process that crosses the limit. Ignored, it lets the
        // write fail with an error the code can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            // One MiB against a limit of 4096 bytes, so the failure comes after part of the data
            // is written. The exit code tells the parent the outcome: 0 for no error, 3 for the
            // expected exception, 4 for another one.
            write_file_atomic(target, std::string(1 << 20, 'x'));
            ::_exit(0);
        } catch (const fs::filesystem_error&) {
            ::_exit(3);
        } catch (...) {
            ::_exit(4);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "the failed write must be reported as filesystem_error";
    EXPECT_EQ(test::read_text_file(target), old_content);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"cash_drawer.json"});
}

TEST(FilesTest, FailedRenameKeepsTargetAndRemovesTemporaryFile)
{
    test::TempDir dir;
    // A non-empty folder in the target's place can't be renamed over.
    const fs::path target = dir / "payments";
    fs::create_directories(target / "inner");
    EXPECT_THROW(write_file_atomic(target, "data"), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(target / "inner"));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"payments"});

    // A missing parent folder is an error; the writer doesn't create it.
    EXPECT_THROW(write_file_atomic(dir / "missing" / "x.json", "data"), fs::filesystem_error);
}

TEST(FilesTest, JsonRoundTripAndEmptyReads)
{
    test::TempDir dir;
    const fs::path target = dir / "doc.json";
    write_json_atomic(target, Json{{"név", "Anna"}, {"n", 1.0}});
    // Json sorts its keys, so "n" comes before "név", and 1.0 keeps its fraction so that it reads
    // back as a float.
    EXPECT_EQ(test::read_text_file(target), "{\"n\":1.0,\"név\":\"Anna\"}");
    EXPECT_EQ(read_json_or_empty(target), (Json{{"név", "Anna"}, {"n", 1.0}}));

    write_json_atomic(target, Json{{"a", 1}}, {.spaced = true, .indent = 2});
    // The indented form ends with a newline, the compact one does not.
    EXPECT_EQ(test::read_text_file(target), "{\n  \"a\": 1\n}\n");

    nlohmann::ordered_json ordered;
    ordered["z"] = 1;
    ordered["a"] = 2;
    write_json_atomic(target, ordered);
    EXPECT_EQ(test::read_text_file(target), "{\"z\":1,\"a\":2}");

    // A large text, then a small one: each file holds its own document and nothing of the other.
    Json large = Json::array();
    for (int i = 0; i < 20000; ++i)
        large.push_back(Json{{"sor", i}, {"összeg", i * 1.5}});
    write_json_atomic(target, large, {.spaced = true, .indent = 2});
    // dumps itself adds no final newline; the file writer does.
    EXPECT_EQ(test::read_text_file(target), dumps(large, {.spaced = true, .indent = 2}) + "\n");
    write_json_atomic(target, ordered);
    EXPECT_EQ(test::read_text_file(target), "{\"z\":1,\"a\":2}");

    // A missing file, a broken one and a folder all read as an empty object, so a caller can't
    // tell them apart from a file holding {}.
    EXPECT_EQ(read_json_or_empty(dir / "missing.json"), Json::object());
    const fs::path broken = dir / "broken.json";
    test::write_text_file(broken, "{\"a\":");
    EXPECT_EQ(read_json_or_empty(broken), Json::object());
    EXPECT_EQ(test::read_text_file(broken), "{\"a\":"); // kept for inspection
    EXPECT_EQ(read_json_or_empty(dir.path()), Json::object());
}

TEST(FilesTest, ReadFile)
{
    test::TempDir dir;
    // The explicit length keeps the zero byte and what follows it; without it the text would end
    // after "a".
    const std::string bytes("a\0b\xff", 4);
    write_file_atomic(dir / "bin", bytes);
    EXPECT_EQ(read_file(dir / "bin"), bytes);
    // Unlike the JSON reader, this one reports failure as an empty optional, so an empty file
    // stays distinguishable from a missing one.
    EXPECT_FALSE(read_file(dir / "none").has_value());
    EXPECT_FALSE(read_file(dir.path()).has_value());
}

} // namespace
} // namespace vyx::common
