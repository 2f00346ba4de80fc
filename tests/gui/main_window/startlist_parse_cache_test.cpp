/*
 * Checks the helpers that spare repeated workbook parsing, compare files and undo a failed network
 * selection. The cache tests use a counting parser, so a hit or a miss shows in the number of
 * reads. The last test takes a snapshot of the settings, changes them and expects the restore to
 * bring back values and absences alike.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/settings_store.h"
#include "common/errors.h"
#include "gui/main_window/network_selection.h"
#include "gui/main_window/startlist_parse_cache.h"
#include "gui/startup/event_selection_dialog.h"

namespace vyx::gui::main_window
{
namespace
{

// Binary mode keeps the bytes exactly as given, which the content signature depends on. The file
// is closed when the statement ends.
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
    // Ignores the file's content, so plain text can stand in for a workbook, and counts how often
    // the cache really parses.
    StartlistParseCache cache([&](const std::filesystem::path&) {
        ++reads;
        ParsedStartlist parsed;
        parsed.first.push_back(models::make_rider(1, "L1", "Kiss Anna", "H1", "Csillag", "Klub", "B"));
        return parsed;
    });

    auto first = cache.read(file);
    // The list holds pointers to riders. Copying only the pointers would let this change reach the
    // cached entry, so the cache has to copy the riders themselves.
    first.first[0]->rider_name = "changed by the caller";
    // The folder must exist, or the path through "sub/.." could not be followed to the file.
    std::filesystem::create_directories(dir / "sub");
    // Another spelling of the same file hits the same entry.
    const auto again = cache.read(dir.path() / "sub" / ".." / "competition-7.xlsx");
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(again.first[0]->rider_name, "Kiss Anna");

    // A new modification time parses again.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
    cache.read(file);
    EXPECT_EQ(reads, 2);
    // The new parse replaces the old entry of the same file instead of adding a second one.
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
    // The folder "x" does not exist, yet the two spellings still have to compare as equal.
    EXPECT_TRUE(same_workbook_path(dir / "x" / ".." / "a.pdf", file));
    EXPECT_FALSE(same_workbook_path(file, dir / "b.pdf"));
    EXPECT_FALSE(same_workbook_path({}, file));

    excel::StartlistInfo info;
    info.competition_name = excel::XlsxValue::of_text("Nagydíj");
    info.speed = 350;
    const QString signature = competition_info_signature(info);
    EXPECT_TRUE(signature.contains(QStringLiteral("\"competition_name\": \"Nagydíj\"")));
    EXPECT_EQ(competition_info_signature(std::nullopt), "{}");
}

TEST(NetworkSelection, RestoringRemovesTheKeysTheFailedAttemptCreated)
{
    test::TempDir dir;
    app::SettingsStore settings(dir / "settings.ini");
    settings.set_value("network/role", "tower");
    settings.set_value("network/server_url", "http://192.168.1.20:8765");
    const auto before = remember_network_keys(settings);

    startup::save_event_network_selection(settings, "server");
    EXPECT_EQ(settings.text("network/mode"), "host");
    restore_network_keys(settings, before);

    EXPECT_EQ(settings.text("network/role"), "tower");
    EXPECT_EQ(settings.text("network/server_url"), "http://192.168.1.20:8765");
    // Putting the old values back is not enough. Keys that were absent before must be gone again,
    // or the failed attempt's "host" mode would stay in force.
    for (const char* absent : {"network/mode", "network/server_url_mode", "network/last_client_role"})
        EXPECT_FALSE(settings.contains(QString::fromLatin1(absent))) << absent;
}

} // namespace
} // namespace vyx::gui::main_window
