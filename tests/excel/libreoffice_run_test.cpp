// The LibreOffice conversion the workbook tests use, driven with a stand-in converter that crashes,
// fails or succeeds as each case asks.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "../support/excel_fixtures.h"

namespace vyx::excel::test
{
namespace
{

// Run n of the stand-in does the n-th word of its plan: killed (dies by SIGKILL, as under the memory
// killer, and leaves no core file), crash (LibreOffice's
// crash exit), fail (an ordinary error), empty (exit 0, no file) or ok (one sheet written).
std::filesystem::path stand_in(const std::filesystem::path& folder, const std::string& plan)
{
    const auto script = folder / "converter.sh";
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "counter='" << (folder / "runs").string() << "'\n"
        << "n=$(( $(cat \"$counter\" 2>/dev/null || echo 0) + 1 ))\n"
        << "echo $n > \"$counter\"\n"
        << "while [ $# -gt 0 ]; do\n"
        << "  if [ \"$1\" = --outdir ]; then outdir=$2; shift; fi\n"
        << "  book=$1; shift\n"
        << "done\n"
        << "set -- " << plan << "\n"
        << "shift $(( n - 1 ))\n"
        << "case $1 in\n"
        << "  killed) kill -KILL $$ ;;\n"
        << "  crash) exit 79 ;;\n"
        << "  fail) echo 'source file could not be loaded' >&2; exit 1 ;;\n"
        << "  empty) exit 0 ;;\n"
        << "  ok) name=$(basename \"$book\"); printf 'a,b\\n' > \"$outdir/${name%.*}-Lap.csv\" ;;\n"
        << "esac\n";
    out.close();
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

int runs(const std::filesystem::path& folder)
{
    std::ifstream in(folder / "runs");
    int n = 0;
    in >> n;
    return n;
}

TEST(LibreOfficeRun, ACrashOfTheConverterIsRetriedOnceAndNamedButAWrongResultStillFails)
{
    struct Case
    {
        const char* plan;
        bool converts;
        int runs;
        const char* named; // what standard error says, if anything
    };
    const Case cases[] = {
        {"ok", true, 1, ""},
        {"killed ok", true, 2, "LibreOffice crashed (killed by signal 9)"},
        {"crash ok", true, 2, "LibreOffice crashed (crash exit 79)"},
        {"killed crash", false, 2, "LibreOffice crashed (killed by signal 9)"},
        {"fail ok", false, 1, ""},
        {"empty ok", false, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan);
        vyx::test::TempDir folder;
        const auto converter = stand_in(folder.path(), c.plan);
        testing::internal::CaptureStderr();
        bool converted = false;
        try {
            const auto sheets = convert_to_csv(converter.string(), folder.path() / "book.xlsx");
            converted = sheets.size() == 1 && sheets.at("Lap") == CsvSheet{{"a", "b"}};
        } catch (const std::runtime_error&) {
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(converted, c.converts);
        EXPECT_EQ(runs(folder.path()), c.runs);
        if (*c.named)
            EXPECT_NE(said.find(c.named), std::string::npos) << said;
        else
            EXPECT_EQ(said, "");
    }
}

} // namespace
} // namespace vyx::excel::test
