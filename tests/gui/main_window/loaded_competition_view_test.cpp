/*
 * Opens a window on an event folder that was filled beforehand and checks that a finished class
 * comes up complete. SetUp writes the cached catalogue, the remembered competition, a start list
 * workbook and a results PDF; the test then builds the window and waits for the loaded data. The
 * files and the setting have to be in place before build(), because the window reads them when it
 * opens the event. Event 4321 and competition 701 tie the pieces together, so a change of either
 * id has to be made in all of them.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTableWidget>
#include <QTest>

#include "../../support/excel_fixtures.h"
#include "gui/look/screenshot.h"
#include "gui/main_window/main_window.h"
#include "gui/screens/results_widget.h"
#include "main_window_fixture.h"
#include "portal/event_catalog.h"
#include "tiny_pdf.h"

namespace vyx::gui::main_window
{
namespace
{

using nlohmann::json;
namespace fs = std::filesystem;
using V = excel::test::FixtureValue;

// A finished class of 40 starters whose official result is published, opened from the event folder as a
// machine finds it after an earlier import.
class LoadedCompetitionView : public vyx::test::MainWindowFixture
{
protected:
    // The catalogue, the workbook, the PDF and the expectations take their count from here. Rider
    // names stay distinct up to 40, as 5 last names times 8 first names give 40 pairs.
    static constexpr int STARTERS = 40;

    void SetUp() override
    {
        MainWindowFixture::SetUp();
        const json competitions = json::array({
            {{"id", "701"},
             {"title", "5.) 120 cm Nyitott"},
             {"day", "Szombat"},
             {"start_time", "09:00"},
             {"end_time", "11:00"},
             {"starts", STARTERS},
             {"state", 4},
             {"event_name", "Tavaszi díjugrató verseny"},
             {"venue", "Kavró lovaspálya"},
             {"prize_schedule", {{"1", 50000}, {"2", 30000}, {"3", 20000}}}},
            {{"id", "702"},
             {"title", "6.) 130 cm"},
             {"day", "Szombat"},
             {"start_time", "11:30"},
             {"starts", 25}},
        });
        portal::save_cached_event_catalog(data_dir(), "4321", competitions);
        settings->set_value("event/4321/competition", QStringLiteral("701"));

        const char* first[] = {"Anna", "Bence", "Csilla", "Dániel", "Eszter", "Ferenc", "Gréta", "Hunor"};
        const char* last[] = {"Kovács", "Szabó", "Tóth", "Nagy", "Horváth"};
        const char* horses[] = {"Szellő", "Főnix",  "Villám",  "Csillag",
                                "Hajnal", "Táltos", "Zsivány", "Borostyán"};
        excel::test::StartlistFixture fixture;
        fixture.class_name = "5.) 120 cm Nyitott";
        std::vector<std::string> lines = {"Eredmény"};
        for (int i = 0; i < STARTERS; ++i) {
            const std::string name = std::string(last[i % 5]) + " " + first[(i / 5) % 8];
            // From the ninth starter on a number keeps the horse names apart: i = 8 gives "Szellő
            // 2", i = 39 gives "Borostyán 5".
            const std::string horse =
                std::string(horses[i % 8]) + (i >= 8 ? " " + std::to_string(i / 8 + 1) : "");
            const std::string license = fmt::format("L-{}", 1001 + i);
            const std::string horse_no = fmt::format("H-{}", 201 + i);
            // Starts are three minutes apart: i = 19 gives 57 minutes, so 09:57, and i = 20 gives
            // 60, which carries over to 10:00.
            fixture.rows.push_back({fmt::format("{:02d}:{:02d}", 9 + i * 3 / 60, i * 3 % 60), double(i + 1),
                                    license, name, horse_no, horse, std::string("Kavró LK"), std::string(""),
                                    0.0});
            // Ranked by faults, then time; every fifth rider had a rail down.
            const int faults = i % 5 == 4 ? 4 : 0;
            // Faults and times are written with a decimal comma. For i = 4 the line has place 5,
            // L-1005, Hajnal and H-205 and ends in "4,00 60,48": 58 + 4 / 2 seconds and 148 % 100
            // hundredths.
            lines.push_back(fmt::format("{} 0 {} ({}) {} ({}) {},00 {},{:02d}", i + 1, name, license, horse,
                                        horse_no, faults, 58 + i / 2, (i * 37) % 100));
        }
        const fs::path startlist = data_dir() / "events" / "4321" / "startlists" / "competition-701.xlsx";
        fs::create_directories(startlist.parent_path());
        excel::test::write_startlist_fixture(startlist, fixture);
        // The PDF lies beside the workbook under the same stem: competition-701.xlsx becomes
        // competition-701.results.pdf.
        vyx::test::write_tiny_pdf(fs::path(startlist).replace_extension(".results.pdf"), {lines});
    }
};

TEST_F(LoadedCompetitionView, AFinishedClassShowsItsPublishedResultsFromTheEventFolder)
{
    MainWindow& w = build(event_item("4321"));
    // The list may arrive after build() has returned, so the test polls for it. ASSERT ends the
    // test here, as the later checks mean nothing without the list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.competition.startlist.size() == STARTERS; }, 30000));
    EXPECT_TRUE(w.session().published_result_complete);
    EXPECT_EQ(w.session().last_online_result_count, STARTERS);
    EXPECT_EQ(w.session().lists().main_startlist_riders().size(), std::size_t(STARTERS));
    EXPECT_EQ(w.session().current_class_name, "5.) 120 cm Nyitott");
    // The table can be filled later than the session's list, hence a wait of its own. The bound is
    // a minimum, so additional rows would pass.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.results_box->rowCount() >= STARTERS; }, 10000));

    w.resize(1600, 1000);
    w.show();
    // Leaves the dashboard's fade-in time to finish. The picture is not compared with anything
    // here.
    QTest::qWait(400);
    look::save_screenshot(w, QStringLiteral("main-window-finished-class-offscreen"));
}

} // namespace
} // namespace vyx::gui::main_window
