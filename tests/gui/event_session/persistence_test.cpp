// Content signatures of the competition's workbooks and the records of their last writes.
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "gui/event_session/persistence.h"
#include "../../support/temp_dir.h"

namespace vyx::gui::event_session
{
namespace
{

using nlohmann::json;
namespace fs = std::filesystem;

// Builds new rider objects on each call, so a test that edits a rider through its pointer leaves
// other lists untouched. The first rider has a result and a protocol cell, the second has neither.
models::RiderList two_riders()
{
    auto first = models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Tatai LK", "Ifjúsági");
    first->status = "FINISHED";
    first->time = 61.5;
    first->total_faults = 4.0;
    first->protocol_faults["3"] = 4LL;
    auto second = models::make_rider(2, "L-2", "Szűcs Erzsébet", "H-2", "Főnix", "Tatai LK", "");
    return {first, second};
}

TEST(PersistenceSignature, EveryShownValueChangesItAndNothingElseDoes)
{
    struct Input
    {
        std::string purpose = "results";
        std::string mode = "faults_time";
        bool jump_off = false;
        std::string class_name = "3.) 110 cm Döntő";
        std::optional<json> setup;
        // The initializer runs for each Input constructed, so two inputs never share riders.
        models::RiderList riders = two_riders();
    };
    const auto signature = [](const Input& in) {
        return persistence_signature(in.purpose, in.mode, in.jump_off, in.class_name, in.setup, in.riders);
    };
    const std::string base = signature(Input{});
    // 64 lowercase hexadecimal digits, that is 256 bits written out at four bits a digit.
    ASSERT_EQ(base.size(), 64u);
    EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
    // This Input holds other rider objects at other addresses, so equality shows that content
    // counts and not pointers.
    EXPECT_EQ(signature(Input{}), base) << "the same content gives the same signature";

    using Change = std::function<void(Input&)>;
    struct Case
    {
        const char* name;
        Change change;
        // Whether the change must give another signature; false marks a field the signature has to
        // ignore.
        bool differs;
    };
    const Case cases[] = {
        {"purpose", [](Input& in) { in.purpose = "loaded-results"; }, true},
        {"result mode", [](Input& in) { in.mode = "faults_time_jump_off"; }, true},
        {"jump-off running", [](Input& in) { in.jump_off = true; }, true},
        {"class name", [](Input& in) { in.class_name = "3.) 110 cm Donto"; }, true},
        {"a setup",
         [](Input& in) {
             in.setup = json{{"course_speed", "350"}};
         },
         true},
        {"an empty setup is still a setup", [](Input& in) { in.setup = json::object(); }, true},
        {"a time", [](Input& in) { in.riders[0]->time = 61.51; }, true},
        {"a status", [](Input& in) { in.riders[1]->status = "WD"; }, true},
        {"a protocol cell", [](Input& in) { in.riders[0]->protocol_faults["3"] = 0LL; }, true},
        {"a rank", [](Input& in) { in.riders[0]->rank = 1; }, true},
        {"a category", [](Input& in) { in.riders[1]->category = "Nyitott"; }, true},
        {"a horse number", [](Input& in) { in.riders[1]->horse_no = "H-3"; }, true},
        {"the order of the rows", [](Input& in) { std::swap(in.riders[0], in.riders[1]); }, true},
        {"a rider's name, shown from the template", [](Input& in) { in.riders[0]->rider_name = "Kovács Ö."; },
         false},
        {"a club", [](Input& in) { in.riders[1]->club = "Kavró LK"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the defaults again, so the signature differs from base by this one change
        // and not by earlier ones.
        Input in;
        c.change(in);
        EXPECT_EQ(signature(in) != base, c.differs);
    }
}

TEST(PersistenceRecords, AWriteIsCurrentUntilItsContentOrItsFileChanges)
{
    vyx::test::TempDir dir;
    const fs::path file = dir.path() / "a_result.xlsx";
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // size or time is read. Opening it also cuts off the old content.
    const auto write = [&](const std::string& text) { std::ofstream(file, std::ios::binary) << text; };
    write("one");
    PersistenceRecords records;
    EXPECT_FALSE(records.is_current(file, "s1")) << "never written";
    records.remember(file, "s1");
    EXPECT_TRUE(records.is_current(file, "s1"));
    EXPECT_TRUE(records.is_current(dir.path() / "." / "a_result.xlsx", "s1"))
        << "one record per resolved path";
    EXPECT_FALSE(records.is_current(file, "s2")) << "other content";

    // The bytes stay the same and only the modification time moves, so the time alone has to make
    // the record stale.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
    EXPECT_FALSE(records.is_current(file, "s1")) << "saved from a spreadsheet program";
    records.remember(file, "s1");
    EXPECT_TRUE(records.is_current(file, "s1"));
    const auto time = fs::last_write_time(file);
    write("longer text");
    // Puts the remembered time back after the text grew from 3 to 11 bytes, so a comparison of
    // times alone would miss the change.
    fs::last_write_time(file, time);
    EXPECT_FALSE(records.is_current(file, "s1")) << "replaced within the same second";
    records.remember(file, "s1");
    // The record still exists at this point; a missing file must read as not current instead of
    // failing the query.
    fs::remove(file);
    EXPECT_FALSE(records.is_current(file, "s1")) << "deleted";
}

} // namespace
} // namespace vyx::gui::event_session
