// The official course map's text read into course data, and its temporary file.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/event_session/course_map.h"
#include "../../support/temp_dir.h"

namespace vyx::gui::event_session
{
namespace
{

using nlohmann::json;
namespace fs = std::filesystem;

TEST(CourseMapText, LabelsGiveTheCoursesTheirFirstAndSecondOccurrences)
{
    struct Case
    {
        const char* name;
        // Case, lost accents, blanks around the colon and no-break spaces do not matter, and
        // leading zeros are dropped: "0420m" gives "420". The speed is read without a unit, but a
        // length without m, or a time followed by secs or perc, is left out.
        std::string text;
        // Matters for a count in two parts. "8 + 5" gives 13 jumps in each mode, but a two-phase
        // mode also gets the second phase's first jump, 8 + 1 = 9. With "8 + 0" there is no second
        // phase, so that key is missing.
        std::string mode;
        // The whole object is compared, so a label that was not found must leave its key out, not
        // empty. Speeds, lengths and times are texts, while the jump counts are numbers.
        json expected;
    };
    // A second course needs a second length or time; a second speed alone adds no key. It takes
    // the last speed found: from speeds 350, 375, 400 and lengths 400, 300, 200 it gets 400 and
    // 300, while 375 and 200 go unused. With a single speed, both courses get that one.
    const std::vector<Case> cases = {
        {"empty", "", "faults_time", json::object()},
        {"only blanks", " \u00a0\n\t ", "faults_time", json::object()},
        {"no label", "Pályarajz 6.) 130 cm Budapest", "faults_time", json::object()},
        {"one course",
         "Iram: 350 m/perc Pályahossz: 420 m Alapidő: 72 sec Időhatár: 144 sec Akadály: 12",
         "faults_time",
         {{"course_speed", "350"},
          {"course_length", "420"},
          {"course_time_allowed", "72"},
          {"course_time_limit", "144"},
          {"jump_count", 12}}},
        {"accents lost, upper case, spaces and leading zeros",
         "IRAM :0350 P?LYAHOSSZ: 0420m ALAPIDO : 075 MP IDOHATAR:150mp",
         "faults_time",
         {{"course_speed", "350"},
          {"course_length", "420"},
          {"course_time_allowed", "75"},
          {"course_time_limit", "150"}}},
        {"line breaks and no-break spaces",
         "Alapidő\n:\u00a072\n sec",
         "faults_time",
         {{"course_time_allowed", "72"}}},
        {"a unit that is not one", "Pályahossz: 420 Alapidő: 72 secs Időhatár: 9 perc", "faults_time",
         json::object()},
        {"digits past the pattern's reach", "Iram: 7 Pályahossz: 12345 m Alapidő: 12345 sec", "faults_time",
         json::object()},
        {"one speed, two courses",
         "Iram: 350 Pályahossz: 400 m Alapidő: 69 sec Pályahossz: 300 m Alapidő: 52 sec",
         "faults_time_jump_off",
         {{"course_speed", "350"},
          {"course_length", "400"},
          {"course_time_allowed", "69"},
          {"jump_off_course_speed", "350"},
          {"jump_off_course_length", "300"},
          {"jump_off_course_time_allowed", "52"}}},
        {"a second speed alone is no second course",
         "Iram: 350 Iram: 375 Pályahossz: 400 m Alapidő: 69 sec",
         "faults_time",
         {{"course_speed", "350"}, {"course_length", "400"}, {"course_time_allowed", "69"}}},
        {"the last speed goes to the second course, a third course is ignored",
         "Iram: 350 Pályahossz: 400 m Iram: 375 Pályahossz: 300 m Iram: 400 Pályahossz: 200 m",
         "faults_time_jump_off",
         {{"course_speed", "350"},
          {"course_length", "400"},
          {"jump_off_course_speed", "400"},
          {"jump_off_course_length", "300"}}},
        {"two phases counted in a two-phase mode",
         "Akadály: 8 + 5 Akadály: 3",
         "two_phase",
         {{"jump_count", 13}, {"second_phase_first_jump", 9}}},
        {"two phases counted in another mode", "Akadály: 8+5", "faults_time", {{"jump_count", 13}}},
        {"a second count of 0 starts no second phase",
         "Akadály: 8 + 0",
         "two_phase_continuous",
         {{"jump_count", 8}}},
        {"one count", "Akadály: 12", "two_phase", {{"jump_count", 12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_official_course_map_text(c.text, c.mode), c.expected);
    }
}

// Matches on both the prefix and the ending, so other files in the folder do not count. Subfolders
// are not searched. The order of the result is unspecified, which is fine for lists of one file or
// none.
std::vector<fs::path> course_map_files(const fs::path& folder)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("vyx-course-map-") && name.ends_with(".pdf"))
            found.push_back(entry.path());
    }
    return found;
}

TEST(CourseMapText, TheTemporaryFileIsGoneAfterReadingAlsoWhenReadingFails)
{
    vyx::test::TempDir folder;
    // Points the temporary folder at the test's own, so a course map left there by anything else
    // cannot disturb the count.
    vyx::test::ScopedEnv tmp("TMPDIR", folder.path().string());
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "reading fails" : "read");
        std::string seen;
        fs::path used;
        // Runs while the file exists, so whatever has to be seen of it is checked or copied out
        // here; after the call just the path remains.
        const auto read = [&](const fs::path& path) -> std::string {
            used = path;
            seen = vyx::test::read_text_file(path);
            // There must be exactly one such file, and it must be the one that was handed over.
            EXPECT_EQ(course_map_files(folder.path()), std::vector<fs::path>{path});
            if (fails)
                throw std::runtime_error("no text");
            return "Iram: 350";
        };
        std::string text;
        try {
            // The reader's error has to come through to the caller, after the file has been
            // removed.
            text = course_map_pdf_text("%PDF-1.4 map", read);
        } catch (const std::runtime_error&) {
            // A text of its own tells a thrown error apart from a call that returned something.
            text = "(failed)";
        }
        EXPECT_EQ(text, fails ? "(failed)" : "Iram: 350");
        EXPECT_EQ(seen, "%PDF-1.4 map");
        // Without this, a file written to some other folder would also leave the folder empty and
        // pass the next check.
        EXPECT_EQ(used.parent_path(), folder.path());
        EXPECT_TRUE(course_map_files(folder.path()).empty());
    }
}

} // namespace
} // namespace vyx::gui::event_session
