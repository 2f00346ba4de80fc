/*
 * Checks where the program keeps its data and its output, and which folders it creates. The rules
 * are tested as pure functions of a platform flag, an environment map and a home folder, so the
 * Windows cases run on any system. The disk tests set real environment variables that point into a
 * temporary folder and call the functions the program uses. Those create the two roots, while the
 * folders for single events are just computed.
 */
#include "app/paths.h"

#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"

namespace vyx::app
{
namespace
{

namespace fs = std::filesystem;

struct FolderCase
{
    std::string name;
    bool windows;
    std::map<std::string, std::string> environment;
    fs::path expected_data;
    fs::path expected_output;
};

// Shows the case name in failure messages instead of the struct's bytes; it must stay in the
// struct's namespace to be found.
void PrintTo(const FolderCase& value, std::ostream* out)
{
    *out << value.name;
}

class FolderRules : public testing::TestWithParam<FolderCase>
{};

TEST_P(FolderRules, ResolveDataAndOutputFolders)
{
    const FolderCase& c = GetParam();
    const FolderInputs inputs{c.windows, c.environment, "/home/anna"};
    EXPECT_EQ(app_data_dir_for(inputs), c.expected_data);
    EXPECT_EQ(output_root_for(inputs), c.expected_output);
}

// A non-empty override wins over everything, and an empty one counts as unset. A leading tilde
// stands for the home folder, with either slash after it. LOCALAPPDATA moves just the data folder,
// and just on Windows; empty or absent, it falls back to AppData/Local below home.
INSTANTIATE_TEST_SUITE_P(
    Paths, FolderRules,
    testing::Values(FolderCase{"LinuxDefaults",
                               false,
                               {},
                               "/home/anna/.local/share/vyx-kavro-manager",
                               "/home/anna/Documents/VYX Kavro Manager"},
                    FolderCase{"EmptyOverridesActAsUnset",
                               false,
                               {{"VYX_APP_DATA_DIR", ""}, {"VYX_OUTPUT_DIR", ""}},
                               "/home/anna/.local/share/vyx-kavro-manager",
                               "/home/anna/Documents/VYX Kavro Manager"},
                    FolderCase{"OverridesWin",
                               false,
                               {{"VYX_APP_DATA_DIR", "/srv/data"},
                                {"VYX_OUTPUT_DIR", "/srv/out"},
                                {"LOCALAPPDATA", "/x"}},
                               "/srv/data",
                               "/srv/out"},
                    FolderCase{"TildeMeansHome",
                               false,
                               {{"VYX_APP_DATA_DIR", "~/vyx-data"}, {"VYX_OUTPUT_DIR", "~/vyx-out"}},
                               "/home/anna/vyx-data",
                               "/home/anna/vyx-out"},
                    FolderCase{"WindowsLocalAppData",
                               true,
                               {{"LOCALAPPDATA", "/users/anna/appdata/local"}},
                               "/users/anna/appdata/local/VYX/KavroManager",
                               "/home/anna/Documents/VYX Kavro Manager"},
                    FolderCase{"WindowsWithoutLocalAppData",
                               true,
                               {},
                               "/home/anna/AppData/Local/VYX/KavroManager",
                               "/home/anna/Documents/VYX Kavro Manager"},
                    FolderCase{"WindowsEmptyLocalAppData",
                               true,
                               {{"LOCALAPPDATA", ""}},
                               "/home/anna/AppData/Local/VYX/KavroManager",
                               "/home/anna/Documents/VYX Kavro Manager"},
                    FolderCase{"WindowsOverrides",
                               true,
                               {{"VYX_APP_DATA_DIR", "~\\data"}, {"VYX_OUTPUT_DIR", "D:/exports"}},
                               "/home/anna/data",
                               "D:/exports"}),
    [](const testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

class PathsOnDisk : public vyx::test::TempDataDirTest
{};

// Each root is deleted and asked for again, so remembering that it was once created would not be
// enough.
TEST_F(PathsOnDisk, RootsAreCreatedOnEveryCall)
{
    EXPECT_EQ(app_data_dir(), data_dir());
    fs::remove_all(output_dir());
    EXPECT_EQ(output_root(), output_dir());
    EXPECT_TRUE(fs::is_directory(output_dir()));
    fs::remove_all(data_dir());
    EXPECT_EQ(app_data_dir(), data_dir());
    EXPECT_TRUE(fs::is_directory(data_dir()));
}

TEST_F(PathsOnDisk, HomeRelativeOverrideIsCreatedBelowHome)
{
    // Home points into the temporary folder, so that nothing is created in the real home of
    // whoever runs the test.
    vyx::test::ScopedEnv home("HOME", root().path().string());
    vyx::test::ScopedEnv data("VYX_APP_DATA_DIR", "~/nested/data");
    vyx::test::ScopedEnv output("VYX_OUTPUT_DIR", "~/nested/out");
    EXPECT_EQ(app_data_dir(), root() / "nested/data");
    EXPECT_EQ(output_root(), root() / "nested/out");
    EXPECT_TRUE(fs::is_directory(root() / "nested/data"));
    EXPECT_TRUE(fs::is_directory(root() / "nested/out"));
}

// One override is empty and the other is removed, so both ways of being unset go through the real
// environment.
TEST_F(PathsOnDisk, UnsetOverridesUseTheHomeFolder)
{
    vyx::test::ScopedEnv home("HOME", root().path().string());
    vyx::test::ScopedEnv data("VYX_APP_DATA_DIR", "");
    ::unsetenv("VYX_OUTPUT_DIR");
    EXPECT_EQ(app_data_dir(), root() / ".local/share/vyx-kavro-manager");
    EXPECT_EQ(output_root(), root() / "Documents" / "VYX Kavro Manager");
    EXPECT_TRUE(fs::is_directory(root() / ".local/share/vyx-kavro-manager"));
}

// One path is itself a regular file and the other lies below one, so neither can become a folder.
// The error has to reach the caller instead of a path that cannot be used.
TEST_F(PathsOnDisk, AFileInTheWayFailsWithTheFileSystemError)
{
    vyx::test::write_text_file(root() / "blocked", "not a folder");
    vyx::test::ScopedEnv data("VYX_APP_DATA_DIR", (root() / "blocked").string());
    vyx::test::ScopedEnv output("VYX_OUTPUT_DIR", (root() / "blocked" / "below").string());
    EXPECT_THROW(app_data_dir(), fs::filesystem_error);
    EXPECT_THROW(output_root(), fs::filesystem_error);
}

// Asking for one of these paths leaves the disk alone, so code that writes there has to create the
// folder first.
TEST_F(PathsOnDisk, PerEventFoldersAreBuiltButNotCreated)
{
    EXPECT_EQ(results_dir("812"), output_dir() / "eredmenyek_feltolteshez" / "812");
    EXPECT_EQ(protocols_dir("812"), output_dir() / "jegyzokonyvek" / "812");
    EXPECT_EQ(payments_dir("812"), output_dir() / "fizetesek" / "812");
    EXPECT_EQ(accounting_dir("812"), output_dir() / "konyveles" / "812");
    EXPECT_EQ(downloads_dir(), output_dir() / "downloads");
    EXPECT_EQ(event_dir("812"), data_dir() / "events" / "812");
    for (const fs::path& folder : {results_dir("812"), downloads_dir(), event_dir("812")})
        EXPECT_FALSE(fs::exists(folder)) << folder;
}

// An empty string, a left-out argument and nullopt share the folder named local.
TEST_F(PathsOnDisk, MissingOrEmptyEventIdIsLocal)
{
    EXPECT_EQ(results_dir(""), output_dir() / "eredmenyek_feltolteshez" / "local");
    EXPECT_EQ(results_dir(), output_dir() / "eredmenyek_feltolteshez" / "local");
    EXPECT_EQ(payments_dir(std::nullopt), output_dir() / "fizetesek" / "local");
    EXPECT_FALSE(fs::exists(results_dir()));
}

// The id becomes a single folder name, so a parent reference or a separator could lead outside the
// base folder. The backslash is refused on every platform, even where it is a legal character in
// names.
TEST_F(PathsOnDisk, EventIdsThatLeaveTheFolderAreRefused)
{
    for (const std::string id : {"..", "../812", "a/b", "a\\b"}) {
        EXPECT_THROW(results_dir(id), std::invalid_argument) << id;
        EXPECT_THROW(event_dir(id), std::invalid_argument) << id;
    }
    // Unlike the output folders, an event's data folder has no local fallback, so an empty id is
    // an error here.
    EXPECT_THROW(event_dir(""), std::invalid_argument);
}

// Needs the source tree to be present where the test runs, since it looks for files of the project
// itself.
TEST(Paths, ResourceRootIsTheDevelopmentTree)
{
    EXPECT_TRUE(fs::exists(resource_root() / "CMakeLists.txt"));
    EXPECT_TRUE(fs::exists(resource_root() / "src" / "app" / "paths.h"));
}

} // namespace
} // namespace vyx::app
