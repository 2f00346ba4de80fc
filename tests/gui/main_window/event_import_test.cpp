#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "../../support/excel_fixtures.h"
#include "fake_portal.h"
#include "gui/main_window/main_window.h"
#include "main_window_fixture.h"
#include "portal/event_sources.h"
#include "tiny_pdf.h"

namespace vyx::gui::main_window
{
namespace
{

using nlohmann::json;
namespace fs = std::filesystem;
using V = excel::test::FixtureValue;

// The window against the federation portal's stand-in: one event with a finished class (7) that has a
// published result and a class (8) still open.
class EventImport : public vyx::test::MainWindowFixture
{
protected:
    // The order matters: the portal has to run before its base URL is read, and event_url has to
    // be set before it becomes the required referer.
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        portal.start();
        portal::configure_portal_endpoints({portal.base_url(), "https://ifi.portal.test/", portal.origin()});
        event_url = portal::event_url_for_source("dijugratas", "555");
        portal.set_competition_tree(
            R"([{"data": "Tavaszi Kupa", "children": [{"data": "Péntek", "attr": {"id": "day1"},
            "children": [{"data": "5.) 120 cm", "metadata": {"competitionId": 7, "state": 4, "results": 2}},
                         {"data": "6.) 130 cm", "metadata": {"competitionId": 8, "state": 0, "entries": 4}}]}]}])");
        portal.set_event_info("<ul><li style=\"font-weight:bold;\">Kincsem Park</li></ul><p>Üdvözlünk</p>");
        portal.set_competition_info(
            "<h3>Díjazás</h3><p>1. helyezés: 50.000 Ft</p><p>2. hely - 30 000 Ft</p>");
        portal.set_file("AgendaPdf",
                        vyx::test::tiny_pdf({{"Időrend", "08:00-10:00 5.) 120 cm 10:30-12:00 6.) 130 cm"}}));
        excel::test::StartlistFixture fixture;
        fixture.class_name = "5.) 120 cm";
        fixture.rows = {
            {std::string("10:00"), 1.0, std::string("L-1001"), std::string("Kovács Ödön"),
             std::string("H-77"), std::string("Szellő"), std::string("Győri LK"), std::string(""), 0.0},
            {std::string("10:02"), 2.0, std::string("L-2002"), std::string("Szűcs Erzsébet"),
             std::string("H-88"), std::string("Főnix"), std::string("Tatai LK"), std::string(""), 0.0}};
        const fs::path workbook = output_dir() / "fixture.xlsx";
        fs::create_directories(output_dir());
        excel::test::write_startlist_fixture(workbook, fixture);
        portal.set_file("EntryXls", common::read_file(workbook).value_or(""));
        portal.set_file("ResultPdf", vyx::test::tiny_pdf(
                                         {{"Eredmény", "1 0 Szűcs Erzsébet (L-2002) Főnix (H-88) 0,00 61,00",
                                           "2 0 Kovács Ödön (L-1001) Szellő (H-77) 4,00 60,00"}}));
        // This route answers with a web page where a PDF is expected, so the official results have
        // to come from ResultPdf, which lists both riders.
        portal.set_mode("Event/ResultpPdf", vyx::test::FakePortal::Mode::html_instead);
        for (const char* route : {"EntryXls", "ResultPdf", "ResultpPdf"})
            portal.set_required_referer(route, event_url);
        // Nothing listens here: the venue server is away.
        settings->set_value("network/server_url", QStringLiteral("http://127.0.0.1:9"));
        settings->set_value("event/555/competition", QStringLiteral("7"));
    }
    void TearDown() override
    {
        // The window goes first, while the portal and its endpoints are still in place, so that
        // nothing it runs meets the reset endpoints.
        window.reset();
        portal::configure_portal_endpoints({});
        MainWindowFixture::TearDown();
    }

    MainWindow& open()
    {
        MainWindowDeps d = deps();
        // Clears the import set in the fixture's dependencies, so that requests go over the
        // transport to the portal, whose CA file lets TLS accept it. A second call in one test
        // opens a new window that can use the data saved by the first.
        d.event_import = nullptr;
        d.portal_transport.ca_file = portal.ca_file();
        MainWindow& w = build(std::nullopt, std::move(d));
        w.session().current_event_id = QStringLiteral("555");
        w.session().current_event_url = QString::fromStdString(event_url);
        return w;
    }

    static bool import_settled(const MainWindow& w)
    {
        // Both have to be clear: the thread is gone and no competition is waiting to be selected.
        // This does not say whether the request succeeded, so the tests combine it with a second
        // condition.
        return !w.session().event_refresh_thread && !w.session().pending_event_competition_id;
    }

    int loads() const
    {
        int count = 0;
        // Journal entries outlive a window: the offline test expects 2 in its second window, one
        // load from each.
        for (const auto& entry : journal())
            count += entry.action == "Startlista betöltve";
        return count;
    }

    vyx::test::FakePortal portal;
    std::string event_url;
};

TEST_F(EventImport, AnEventOpensItsCompetitionAndItsResultWorkbookHoldsTheOfficialResults)
{
    MainWindow& w = open();
    w.session().start_event_request(QStringLiteral("7"), false, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return import_settled(w) && loads() == 1; }, 60000));

    EXPECT_TRUE(w.venue_link_state.online_connection_ok);
    EXPECT_EQ(w.session().current_event_name, "Tavaszi Kupa");
    EXPECT_EQ(w.session().current_class_name, "5.) 120 cm");
    ASSERT_EQ(w.competition.startlist.size(), 2u);
    EXPECT_TRUE(w.session().published_result_complete);
    EXPECT_EQ(w.session().last_online_result_count, 2);
    // The venue server being away only warns; the import went on.
    bool warned = false;
    // rfind with position 0 tests for the prefix alone, since the cause of the error follows it.
    for (const auto& entry : journal())
        warned |= entry.category == "Hálózat" && entry.action.rfind("Központi fájlszinkron hiba: ", 0) == 0;
    EXPECT_TRUE(warned);
    const QString label = w.event_last_refreshed_label->text();
    EXPECT_TRUE(label.startsWith(QStringLiteral("Utoljára frissítve: "))) << label.toStdString();
    EXPECT_TRUE(label.contains(QStringLiteral("| az elmúlt 30 percben "))) << label.toStdString();

    const fs::path result = output_dir() / "eredmenyek_feltolteshez" / "555" / "5.) 120 cm_result.xlsx";
    // The result workbook is written by a job of its own.
    ASSERT_TRUE(wait_for_result_workbooks(w));
    ASSERT_TRUE(fs::exists(result));
    EXPECT_EQ(w.session().files().named_result_excel_file, result);

    // The same answer again: the history and the label, but no second load.
    w.session().start_event_request(QStringLiteral("7"), true, false);
    // The hit count proves that the entry list was requested again; without it the wait could end
    // on the state left by the first import.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return import_settled(w) && portal.hits("Event/EntryXls") >= 2; }, 60000));
    // Gives an unwanted second load time to reach the journal before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(loads(), 1);
    EXPECT_TRUE(w.event_last_refreshed_label->text().startsWith(QStringLiteral("Utoljára frissítve: ")));
    EXPECT_TRUE(fs::exists(data_dir() / "events" / "555" / "history" / "competition-7.json"));

    const auto sheets = vyx::test::libreoffice_csv(result);
    // The skip comes this late so that the checks above still run on machines without LibreOffice.
    if (!sheets)
        GTEST_SKIP() << "LibreOffice is not installed; the workbook is not read back through it";
    const auto& sheet = sheets->at("Eredmény");
    // The official results in start order with their ranks.
    EXPECT_EQ(excel::test::csv_cell(sheet, "C13"), "Kovács Ödön");
    // Rows follow the start order and not the rank: the first starter is second with 4 faults in
    // 60 s, behind 0 faults in 61 s.
    EXPECT_EQ(excel::test::csv_cell(sheet, "I13"), "2");
    EXPECT_EQ(excel::test::csv_cell(sheet, "K13"), "60");
    EXPECT_EQ(excel::test::csv_cell(sheet, "C14"), "Szűcs Erzsébet");
    EXPECT_EQ(excel::test::csv_cell(sheet, "I14"), "1");
    EXPECT_EQ(excel::test::csv_cell(sheet, "K14"), "61");
}

TEST_F(EventImport, WithThePortalDownASavedCompetitionLoadsOffline)
{
    {
        MainWindow& first = open();
        first.session().start_event_request(QStringLiteral("7"), false, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return import_settled(first) && loads() == 1; }, 60000));
        // Closes the first window before the portal stops, so the next window has to rely on what
        // was saved on disk.
        window.reset();
    }
    portal.stop();
    MainWindow& w = open();
    w.session().start_event_request(QStringLiteral("7"), false, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return import_settled(w) && loads() == 2; }, 60000));
    EXPECT_FALSE(w.venue_link_state.online_connection_ok);
    EXPECT_EQ(w.status_label->text(), "A hivatalos versenyforrás nem érhető el – offline mód, a helyi "
                                      "startlista betöltve. A jegyzőkönyv és "
                                      "a fizetés használható.");
    EXPECT_EQ(w.competition.startlist.size(), 2u);
}

TEST_F(EventImport, WithoutAnySavedDataThePortalsErrorIsShown)
{
    portal.stop();
    MainWindow& w = open();
    w.session().start_event_request(QStringLiteral("7"), false, false);
    // No load entry is expected here, so the wait ends when the load button is enabled again.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return import_settled(w) && w.event_load_button->isEnabled(); }, 60000));
    EXPECT_TRUE(w.status_label->text().startsWith(
        QStringLiteral("Online startlista frissítési hiba, helyi startlista még nincs: ")))
        << w.status_label->text().toStdString();
}

} // namespace
} // namespace vyx::gui::main_window
