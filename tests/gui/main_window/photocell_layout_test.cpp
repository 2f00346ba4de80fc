/*
 * Checks how a protocol's obstacle labels become the split and finish positions on the photocell
 * panel. The first test calls the label lookup alone with hand-made setups and riders; the window
 * tests then go through loading a start list or a direct sync and read the panel's two spin boxes.
 * The positions follow from the last label of a course, so the order of the labels matters
 * throughout.
 */
#include <gtest/gtest.h>

#include <QSpinBox>

#include "../../support/excel_fixtures.h"
#include "competition/protocol_document.h"
#include "gui/event_session/course_data.h"
#include "gui/main_window/main_window.h"
#include "gui/screens/photocell_panel.h"
#include "main_window_fixture.h"

namespace vyx::gui::main_window
{
namespace
{

using nlohmann::json;
namespace fs = std::filesystem;
using Labels = std::vector<std::string>;

// Builds a rider whose obstacles can be known from three places. For the faults just the keys
// count here, so the cells hold default values.
models::RiderPtr rider_with(Labels jump_labels, Labels faults, Labels jump_off_faults)
{
    auto rider = models::make_rider(1, "L-1", "Lovas", "H-1", "Ló", "Klub", "");
    rider->protocol_jump_labels = std::move(jump_labels);
    for (const auto& label : faults)
        rider->protocol_faults[label] = models::CellValue{};
    for (const auto& label : jump_off_faults)
        rider->protocol_jump_off_faults[label] = models::CellValue{};
    return rider;
}

// The sources are tried in order, and the first that names an obstacle wins: the setup's own
// lists, then the riders, then a count. Rows give the lower sources differing values so that a
// mix-up would show.
TEST(PhotocellLayout, LabelsComeFromTheSetupElseTheRidersElseTheJumpCount)
{
    struct Case
    {
        const char* name;
        json setup;
        models::RiderList riders;
        Labels base;
        Labels secondary;
    };
    // In the first row the riders' 7, 8, 9 and the count of 9 must have no effect. In the second,
    // rider one gives 1, 2 and adds 4 from the fault keys (2 is known already), then rider two
    // adds 3, so the result 1, 2, 4, 3 is in order of discovery, not sorted. Jump-off fault keys
    // go to the second list.
    const Case cases[] = {
        {"the setup's lists, trimmed, without blanks and repeats",
         {{"jump_labels", {"1", " 2 ", "", "2", "3a", "3b"}},
          {"jump_off_labels", {"1", "2", "2"}},
          {"jump_count", 9}},
         {rider_with({"7"}, {"8"}, {"9"})},
         {"1", "2", "3a", "3b"},
         {"1", "2"}},
        {"the riders' labels then their obstacle keys, rider by rider",
         {{"jump_count", 9}},
         {rider_with({"1", "2"}, {"2", "4"}, {}), rider_with({"3"}, {}, {"A", "B"})},
         {"1", "2", "4", "3"},
         {"A", "B"}},
        {"the jump count when nothing else names an obstacle",
         {{"jump_count", 5}},
         {rider_with({}, {}, {})},
         {"1", "2", "3", "4", "5"},
         {}},
        {"a jump count that is no whole number gives none", {{"jump_count", 7.5}}, {}, {}, {}},
        {"a setup that is no record", json::array(), {rider_with({" 6 "}, {}, {})}, {"6"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last row passes a JSON array as the setup: it must be treated as having no entries,
        // so the rider's label, trimmed to "6", is used.
        const auto [base, secondary] = event_session::protocol_layout_labels(c.setup, c.riders);
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(secondary, c.secondary);
    }
}

class PhotocellLayoutWindow : public vyx::test::MainWindowFixture
{
protected:
    // Used both in the folder of the start list and as the window's current event, so the two
    // agree.
    static constexpr const char* EVENT = "77";

    fs::path startlist(const std::string& id)
    {
        excel::test::StartlistFixture fixture;
        // Each competition its own name, so its own result workbook.
        fixture.class_name = id + " 110 cm";
        fixture.rows = {{std::string("10:00"), 1.0, std::string("L-1"), std::string("Kovács Ödön"),
                         std::string("H-1"), std::string("Szellő"), std::string("Tatai LK"), std::string(""),
                         0.0}};
        // The competition's id is part of the file name, for example competition-601.xlsx, and the
        // same id goes into the online competition record of the test.
        const fs::path file = data_dir() / "events" / EVENT / "startlists" / ("competition-" + id + ".xlsx");
        fs::create_directories(file.parent_path());
        excel::test::write_startlist_fixture(file, fixture);
        return file;
    }
};

TEST_F(PhotocellLayoutWindow, ALoadedProtocolSetupPlacesTheGates)
{
    struct Case
    {
        const char* name;
        const char* id;
        json setup;
        int split;
        int finish;
    };
    // The finish is the number in the last label, not the number of labels: 1, 2, 3a, 3b, 9 are
    // five labels but give 9. With two phases the split is the last label of the first list (6)
    // and the finish the last of the second (10); one course has split 0.
    const Case cases[] = {
        {"one course: the finish after its last obstacle",
         "601",
         {{"mode", "faults_time"}, {"jump_labels", {"1", "2", "3a", "3b", "9"}}},
         0,
         9},
        {"two phases: the split after the first, the finish after the second",
         "602",
         {{"mode", "two_phase"},
          {"jump_labels", {"1", "2", "3", "4", "5", "6"}},
          {"jump_off_labels", {"7", "8", "9", "10"}}},
         6,
         10},
        {"only a jump count", "603", {{"mode", "faults_time"}, {"jump_count", 8}}, 0, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = build();
        w.session().current_event_id = QString::fromLatin1(EVENT);
        w.session().online_competitions = json::array({{{"id", c.id}, {"title", "110 cm Nyitott"}}});
        ASSERT_NE(w.photocell_panel, nullptr);
        // Starts from 0, so the 6 expected for two phases has to come from the load.
        w.photocell_panel->split_jump()->setValue(0);
        const fs::path file = startlist(c.id);
        // The document kept for the downloaded start list: the load takes its setup over.
        models::RiderList none;
        // Must be stored before the load below, which looks for the document belonging to this
        // very file.
        competition::ProtocolStore(data_dir()).save_protocol_state(file, none, c.setup);
        w.session().load_startlist_file(file, w.session().online_competitions[0], true);
        EXPECT_EQ(w.photocell_panel->split_jump()->value(), c.split);
        EXPECT_EQ(w.photocell_panel->finish_jump()->value(), c.finish);
    }
}

TEST_F(PhotocellLayoutWindow, TheJumpOffScopeUsesTheJumpOffCourse)
{
    MainWindow& w = build();
    // The two courses end in 11 and 7, so the finish tells which list was used.
    w.session().round().state().protocol_setup_cache = {{"mode", "faults_time_jump_off"},
                                                        {"jump_labels", {"1", "2", "11"}},
                                                        {"jump_off_labels", {"1", "4", "7"}}};
    w.session().gates().sync_protocol_layout();
    EXPECT_EQ(w.photocell_panel->finish_jump()->value(), 11);
    // An empty setup and no riders mean that the loaded setup is used; the scope alone moves the
    // finish from 11 to 7.
    w.session().gates().sync_protocol_layout(json::object(), {}, QStringLiteral("jump_off"));
    EXPECT_EQ(w.photocell_panel->finish_jump()->value(), 7);
    // A setup handed in wins over the loaded one; the rule engine's mode stands in for a missing one.
    w.session().gates().sync_protocol_layout({{"jump_labels", {"1", "5"}}});
    EXPECT_EQ(w.photocell_panel->finish_jump()->value(), 5);
}

} // namespace
} // namespace vyx::gui::main_window
