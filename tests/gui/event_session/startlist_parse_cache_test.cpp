#include <fstream>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "common/errors.h"
#include "gui/event_session/startlist_parse_cache.h"

namespace vyx::gui::event_session
{
namespace
{

void write_file(const std::filesystem::path& file, const std::string& content)
{
    std::ofstream(file, std::ios::binary) << content;
}

TEST(StartlistParseCache, ParsesAnUnchangedWorkbookOnceAndHandsOutCopies)
{
    test::TempDir dir;
    const auto file = dir / "competition-7.xlsx";
    write_file(file, "first");
    int reads = 0;
    StartlistParseCache cache([&](const std::filesystem::path&) {
        ++reads;
        ParsedStartlist parsed;
        parsed.first.push_back(models::make_rider(1, "L1", "Kiss Anna", "H1", "Csillag", "Klub", "B"));
        return parsed;
    });

    auto first = cache.read(file);
    first.first[0]->rider_name = "changed by the caller";
    std::filesystem::create_directories(dir / "sub");
    // Another spelling of the same file hits the same entry.
    const auto again = cache.read(dir.path() / "sub" / ".." / "competition-7.xlsx");
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(again.first[0]->rider_name, "Kiss Anna");

    // A new modification time parses again.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
    cache.read(file);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(cache.size(), 1u);

    EXPECT_THROW(cache.read(dir / "missing.xlsx"), std::filesystem::filesystem_error);
}

TEST(StartlistParseCache, SignaturesAndWorkbookPaths)
{
    test::TempDir dir;
    const auto file = dir / "a.pdf";
    write_file(file, "abc");
    EXPECT_EQ(file_content_signature(file),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_FALSE(file_content_signature(dir / "missing.pdf"));

    std::filesystem::create_symlink(file, dir / "link.pdf");
    EXPECT_TRUE(same_workbook_path(file, dir / "link.pdf"));
    EXPECT_TRUE(same_workbook_path(dir / "x" / ".." / "a.pdf", file));
    EXPECT_FALSE(same_workbook_path(file, dir / "b.pdf"));
    EXPECT_FALSE(same_workbook_path({}, file));

    excel::StartlistInfo info;
    info.competition_name = excel::XlsxValue::of_text("Nagydíj");
    info.speed = 350;
    const QString signature = competition_info_signature(info);
    EXPECT_TRUE(signature.contains(QStringLiteral("\"competition_name\": \"Nagydíj\"")));
    EXPECT_EQ(competition_info_signature(std::nullopt), QStringLiteral("{}"));
}

} // namespace
} // namespace vyx::gui::event_session
