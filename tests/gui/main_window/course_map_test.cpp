/*
 * Imports a course from a published course map PDF and checks which fields, cache entries, journal
 * lines and temporary files result. A loopback portal serves the PDF, a real public web knows the
 * event and its competition, and the main window asks that web for the map and then downloads it
 * itself. start_public_web() writes the web's address and credential into the settings and
 * secrets, so the tests that need it call it before opened(). The portal tells its two clients
 * apart by user agent, which lets a test give the desktop a different document from the one the
 * web checked.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "../../support/web/real_public_web.h"
#include "gui/main_window/main_window.h"
#include "gui/event_session/network_selection.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/unit_line_edit.h"
#include "http/response.h"
#include "main_window_fixture.h"
#include "tiny_pdf.h"

namespace vyx::gui::main_window
{
namespace
{

using nlohmann::json;
namespace fs = std::filesystem;

// Lists the importer's temporary PDFs by prefix and suffix, so other files in the folder do not
// count. The scan is not recursive, and directory_iterator throws on a missing folder, which is
// why SetUp() creates it.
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

// The window, the real public web and a federation portal's published documents on TLS loopback: the web
// checks a document with its own user agent, the desktop downloads it with its own.
class CourseMapImport : public vyx::test::MainWindowFixture
{
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        // Temporary files go to a folder of this test alone, so a leftover map found there must
        // come from the import under test.
        tmp = std::make_unique<vyx::test::ScopedEnv>("TMPDIR", (root().path() / "tmp").string());
        fs::create_directories(root().path() / "tmp");
        portal.router().get("/Content/PublicContent/{rest...}", [this](const http::Request& request) {
            // One route answers for all document paths, and the user agent decides which version
            // is sent. The lock covers the counter because requests are handled while the test's
            // own thread reads it through desktop_fetches().
            const bool desktop = request.header("User-Agent").value_or("") == "VYX-Kavro-Manager/1.0";
            std::lock_guard lock(mutex);
            // Adds 1 for the desktop and 0 for the web, so the web's own check of the document
            // never shows up in the count.
            desktop_downloads += desktop;
            return http::text_response(desktop ? desktop_map : checked_map, 200, "application/pdf");
        });
        const auto pem = common::read_file(portal.ca_file());
        // The portal's certificate comes from a test authority. Without registering it, the
        // desktop's download would already fail in the TLS handshake and no test would reach the
        // PDF.
        ASSERT_TRUE(pem && app::add_test_certificate_authority(*pem));
        portal.start();
        checked_map = map_pdf(
            {"Iram: 350 m/perc", "Pályahossz: 420 m", "Alapidő: 72 sec", "Időhatár: 144 sec", "Akadály: 12"});
        // Both clients see the same full map unless a test replaces the desktop's version.
        desktop_map = checked_map;
    }
    void TearDown() override
    {
        // The window goes first because it is a client of the web, and the web goes before the
        // base fixture cleans up. The TMPDIR change lasts until everything that might write
        // temporary files is gone.
        window.reset();
        web.reset();
        MainWindowFixture::TearDown();
        tmp.reset();
    }

    static std::string map_pdf(std::vector<std::string> lines)
    {
        // The header lines carry the class name and the day of the competition that
        // start_public_web() inserts, so the map describes that competition. Change them together.
        lines.insert(lines.begin(), {"Pályarajz", "6.) 130 cm", "Budapest, 2026. május 17."});
        return vyx::test::tiny_pdf({lines});
    }

    // The public web with the event and its competition; its address and credential in the settings.
    void start_public_web()
    {
        web = std::make_unique<vyx::test::RealPublicWeb>(
            root().path() / "web", "sqlite",
            vyx::test::EnvChanges{{"VYX_OFFICIAL_BASE_URL", portal.url("/")},
                                  {"VYX_TLS_CA_FILE", portal.ca_file().string()}});
        web->admin_json(
            "PUT", "/api/admin/events/555",
            {{"id", "555"}, {"name", "Tavaszi Kupa"}, {"is_public", true}, {"event_source", "dijugratas"}});
        // Event 555 and external id 8 appear again in opened() and in the file name of the
        // expected map address. All of them have to agree for the map to be found.
        web->execute(
            "INSERT INTO competitions (event_id, external_id, name, venue, kavro, status, result_mode, "
            "scheduled_at) VALUES ('555', '8', '6.) 130 cm', '', '', 'scheduled', 'faults_time', "
            "'2026-05-17 08:00:00.000000')");
        settings->set_value("network/public_web_url", QString::fromStdString(web->url()));
        secrets.write(PUBLIC_WEB_TOKEN_SECRET, web->credential());
    }

    MainWindow& opened()
    {
        MainWindowDeps d = deps();
        // The map lies on the loopback portal, so that host has to be among the course map hosts
        // the window is built with.
        d.course_map_hosts = {"127.0.0.1"};
        MainWindow& w = build(std::nullopt, std::move(d));
        w.session().current_event_id = QStringLiteral("555");
        // The competition is named by its ids and class name alone; no start list is loaded, so
        // the setup cache holds no course before the import.
        w.session().pending_event_competition_id = QStringLiteral("8");
        w.session().current_class_name = QStringLiteral("6.) 130 cm");
        return w;
    }

    // Keeps only the entries of the course map category, joined as "action | details", so
    // unrelated journal lines of the window do not disturb the comparison.
    std::vector<std::string> course_map_journal() const
    {
        std::vector<std::string> out;
        for (const auto& entry : journal())
            if (entry.category == "Pályarajz")
                out.push_back(entry.action + " | " + entry.details);
        return out;
    }

    int desktop_fetches()
    {
        std::lock_guard lock(mutex);
        return desktop_downloads;
    }

    std::unique_ptr<vyx::test::ScopedEnv> tmp;
    vyx::test::TlsLoopbackServer portal;
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    std::mutex mutex;
    std::string checked_map;
    std::string desktop_map;
    int desktop_downloads = 0;
};

TEST_F(CourseMapImport, AnOfficialMapFillsACompetitionWithoutACourseOfItsOwn)
{
    start_public_web();
    MainWindow& w = opened();
    w.competition.startlist = {
        models::make_rider(1, "L-1001", "Kovács Ödön", "H-77", "Szellő", "Győri LK", "")};
    w.competition.startlist[0]->protocol_time_faults_override = 3.0;

    EXPECT_TRUE(w.session().course_keeper().import_online_course_map_data());

    // Only the number of a labelled line reaches the field: "Iram: 350 m/perc" becomes 350,
    // "Alapidő: 72 sec" becomes 72.
    EXPECT_EQ(w.course_data_widget->speed_input()->text(), "350");
    EXPECT_EQ(w.course_data_widget->length_input()->text(), "420");
    EXPECT_EQ(w.course_data_widget->time_allowed_input()->text(), "72");
    const json& setup = w.session().round().state().protocol_setup_cache;
    // The number of obstacles has no field among those checked above; it goes into the setup
    // cache, as a JSON number and not as text.
    EXPECT_EQ(setup.value("jump_count", json()), 12);
    EXPECT_EQ(setup.value("course_map_url", std::string()),
              portal.url("/") + "Content/PublicContent/ShowJumping/Report/2026/0/555/reportp_555_8_.pdf");
    EXPECT_FALSE(setup.value("course_map_competition_id", std::string()).empty());
    EXPECT_FALSE(setup.contains("course_data_cleared"));
    // The new course clears the judges' overrides.
    EXPECT_FALSE(w.competition.startlist[0]->protocol_time_faults_override.has_value());
    // The details part is the class name set in opened(), and exactly one entry may be written for
    // one import.
    EXPECT_EQ(
        course_map_journal(),
        std::vector<std::string>{"Pályaadatok automatikusan betöltve a webes pályarajzból | 6.) 130 cm"});
    EXPECT_TRUE(course_map_files(root().path() / "tmp").empty());
}

TEST_F(CourseMapImport, TypedCourseValuesSurviveTheImport)
{
    start_public_web();
    MainWindow& w = opened();
    // Speed and length are enough to make this a course of its own, although the time allowed was
    // not typed. The import then returns false before any download, and nothing from the map is
    // mixed in, not even the obstacle count that the operator left open.
    w.course_data_widget->speed_input()->setText("325");
    w.course_data_widget->length_input()->setText("390");
    w.session().course_changes().course_data_changed();

    EXPECT_FALSE(w.session().course_keeper().import_online_course_map_data());

    EXPECT_EQ(w.course_data_widget->speed_input()->text(), "325");
    EXPECT_EQ(w.course_data_widget->length_input()->text(), "390");
    EXPECT_FALSE(w.session().round().state().protocol_setup_cache.contains("course_map_url"));
    EXPECT_FALSE(w.session().round().state().protocol_setup_cache.contains("jump_count"));
    EXPECT_EQ(desktop_fetches(), 0);
    EXPECT_TRUE(course_map_journal().empty());
}

TEST_F(CourseMapImport, AMapThatGivesNoCourseImportsNothingAndLeavesNoFile)
{
    start_public_web();
    struct Case
    {
        const char* name;
        std::string desktop_map;
    };
    // The first document fails when its text is extracted. The second yields text, but none of its
    // lines is a course value.
    const std::vector<Case> cases = {
        {"text that can't be extracted", "%PDF-1.4\nnot a document\n%%EOF"},
        {"a map without labels", map_pdf({"Tervező: Kiss Péter"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the desktop's copy changes. The web still checks the full map, so the import gets
        // past that check and fails on what it downloaded.
        desktop_map = c.desktop_map;
        // The counter runs on through the cases, so each one compares with its own starting value.
        // The increase by one proves that the map was fetched and that the failure came
        // afterwards.
        const int fetched = desktop_fetches();
        MainWindow& w = opened();

        EXPECT_FALSE(w.session().course_keeper().import_online_course_map_data());

        EXPECT_EQ(desktop_fetches(), fetched + 1);
        EXPECT_TRUE(w.course_data_widget->speed_input()->text().isEmpty());
        EXPECT_FALSE(w.session().round().state().protocol_setup_cache.contains("course_map_url"));
        EXPECT_TRUE(course_map_journal().empty());
        EXPECT_TRUE(course_map_files(root().path() / "tmp").empty());
        // The next case starts with a new window, without any state from this one.
        window.reset();
    }
}

TEST_F(CourseMapImport, AFailingFetchIsJournalledAndChangesNothing)
{
    // Nothing listens here.
    settings->set_value("network/public_web_url", "http://127.0.0.1:9");
    MainWindow& w = opened();

    EXPECT_FALSE(w.session().course_keeper().import_online_course_map_data());

    const auto entries = course_map_journal();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].starts_with("A webes pályarajz adatai nem tölthetők be | ")) << entries[0];
    // Something must follow the separator, namely the reason of the failure. Its wording is left
    // open because it depends on the network layer.
    EXPECT_GT(entries[0].size(), std::string("A webes pályarajz adatai nem tölthetők be | ").size());
    // A failed attempt leaves no trace in the setup, so the competition still counts as having no
    // course and a later import is not blocked.
    EXPECT_TRUE(w.session().round().state().protocol_setup_cache.empty());
}

} // namespace
} // namespace vyx::gui::main_window
