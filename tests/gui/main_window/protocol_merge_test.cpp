/*
 * Feeds refreshed official start lists into a window whose protocol session is open and checks
 * what the merge keeps, changes and removes. Each test loads a first roster from a generated
 * workbook, changes rows as a judge would, then hands over a second workbook as the portal's
 * answer and compares the start list. Roster keys given at the first load tie the rows of both
 * lists together. Row objects are compared by pointer, because an open protocol works on those
 * very objects and must not find them exchanged. While a cell is being edited the answer is parked
 * and merged later by a timer.
 */
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "../../support/excel_fixtures.h"
#include "competition/protocol_roster.h"
#include "fake_protocol_owner.h"
#include "gui/main_window/main_window.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_widget.h"
#include "main_window_fixture.h"
#include "models/rule_profile.h"
#include "rules/rule_engine.h"

namespace vyx::gui::main_window
{
namespace
{

namespace fs = std::filesystem;
using excel::test::FixtureValue;

// One line of the official list. The licence is what the lookups below go by, so it must differ
// from entry to entry.
struct Entry
{
    std::string licence;
    std::string rider;
    std::string horse_no;
    std::string horse;
};

const Entry A{"L-1", "Kovács Ödön", "H-1", "Szellő"};
const Entry B{"L-2", "Szűcs Erzsébet", "H-2", "Főnix"};
const Entry C{"L-3", "Tóth Áron", "H-3", "Csillag"};
const Entry D{"L-4", "Nagy Ilona", "H-4", "Villám"};
const Entry E{"L-5", "Kiss Béla", "H-5", "Bogár"};
const Entry F{"L-6", "Fehér Anna", "H-6", "Hajnal"};

// An import answered during an open protocol session of competition 7 of event 555.
class ProtocolMerge : public vyx::test::MainWindowFixture
{
protected:
    // Builds a window that looks as if competition 7 of event 555 were open in the protocol. These
    // ids match what refresh() sends by default, so its answers are taken as meant for this
    // protocol.
    MainWindow& session(const std::vector<Entry>& roster)
    {
        MainWindow& w = build();
        w.session().current_event_id = QStringLiteral("555");
        // The selector is empty: the protocol's competition is the one waiting for its import.
        w.session().pending_event_competition_id = QStringLiteral("7");
        w.session().round().session_active = true;
        // The first roster goes through the same workbook reader as the later ones, so differences
        // between the two lists come from the entries and not from the way they were loaded.
        event_session::ParsedStartlist parsed =
            w.session().read_startlist_cached(startlist("opened", roster));
        // The keys must be on the rows before they are loaded. They are also what the deletion
        // record stores for a row the judge removed.
        competition::assign_online_roster_keys(parsed.first);
        w.competition.load_startlist(parsed.first);
        // Drops what the preparation recorded, so the counts in the tests start at the refresh.
        fake->clear();
        return w;
    }

    // The official start list as the portal's workbook brings it.
    fs::path startlist(const std::string& name, const std::vector<Entry>& roster)
    {
        excel::test::StartlistFixture fixture;
        fixture.class_name = "5.) 120 cm";
        // The position in the roster becomes the start order, 1, 2, 3 and so on. Reordering the
        // entries in a test therefore reorders the official list.
        double order = 0;
        for (const Entry& entry : roster)
            fixture.rows.push_back(std::vector<FixtureValue>{std::string("10:00"), ++order, entry.licence,
                                                             entry.rider, entry.horse_no, entry.horse,
                                                             std::string("Klub"), std::string(""), 0.0});
        const fs::path file = data_dir() / (name + ".xlsx");
        excel::test::write_startlist_fixture(file, fixture);
        return file;
    }

    // Plays a successful portal answer: the event, its list of competitions and the path of the
    // downloaded workbook. The event id can be changed to play an answer that belongs elsewhere.
    void refresh(MainWindow& w, const fs::path& file, const std::string& event_id = "555")
    {
        const nlohmann::json competitions =
            nlohmann::json::array({{{"id", "7"}, {"title", "5.) 120 cm"}, {"day", "Péntek"}, {"state", 0}}});
        w.session().event_request_succeeded(event_id, competitions, file.string());
    }

    static models::RiderPtr find(const MainWindow& w, const Entry& entry)
    {
        // Compares the licence alone, so an Entry with the other fields empty is enough to look
        // for a rider. A null result means that the row is gone.
        for (const auto& rider : w.competition.startlist)
            if (rider->license_no == entry.licence)
                return rider;
        return nullptr;
    }
    static std::vector<std::string> licences(const MainWindow& w)
    {
        std::vector<std::string> found;
        for (const auto& rider : w.competition.startlist)
            found.push_back(rider->license_no);
        return found;
    }
    // Counts merges by their exact journal text, as each merge that changed something leaves one
    // entry.
    int merges() const
    {
        int count = 0;
        for (const auto& entry : journal())
            count += entry.action == "Online névsor eredményvesztés nélkül összefésülve";
        return count;
    }
};

TEST_F(ProtocolMerge, ResultsManualAdditionsAndDeletionsSurviveTheOfficialRoster)
{
    MainWindow& w = session({A, B, C, E, F});
    const models::RiderPtr a = find(w, A);
    const models::RiderPtr b = find(w, B);
    const models::RiderPtr c = find(w, C);
    const models::RiderPtr f = find(w, F);
    a->time = 61.0;
    a->jumping_faults = 4.0;
    f->time = 55.0;
    // Points at B in the order A, B, C, E, F. The refreshed list puts B last, so an index kept as
    // a bare number would end up on another rider.
    w.competition.current_index = 1;
    // The judge added a rider by hand and deleted an official one.
    const models::RiderPtr manual = models::make_rider(6, "L-9", "Kézi Kálmán", "H-9", "Zápor", "Klub", "");
    // The flag marks the row as the judge's own. No official list contains L-9, and without the
    // mark the merge would have no reason to keep it.
    manual->manual_roster_added = true;
    w.competition.startlist.push_back(manual);
    // Recording a deletion stores the roster key of an official row only. The hand-added rider
    // leaves nothing behind, so the cache checked below holds just the key of C. The call does not
    // remove the row; that is done separately for C.
    w.session().record_manual_protocol_row_deletion(manual);
    w.session().record_manual_protocol_row_deletion(c);
    w.competition.startlist.erase(
        std::find(w.competition.startlist.begin(), w.competition.startlist.end(), c));
    EXPECT_EQ(w.session().round().state().protocol_setup_cache["manual_deleted_roster_keys"],
              nlohmann::json::array({c->online_roster_key}));

    // The new list tests each rule at once: A has a new horse name, C is offered again although
    // deleted, D is new, B has moved, and E and F are missing.
    Entry renamed = A;
    renamed.horse = "Szellő II";
    refresh(w, startlist("refreshed", {renamed, C, D, B}));

    EXPECT_FALSE(w.session().pending_online_protocol_refresh.has_value());
    EXPECT_EQ(find(w, A), a) << "the protocol's own row stays";
    EXPECT_EQ(a->time, 61.0);
    EXPECT_EQ(a->jumping_faults, 4.0);
    EXPECT_EQ(a->horse_name, "Szellő II");
    EXPECT_EQ(find(w, C), nullptr) << "the judge's deletion wins";
    ASSERT_NE(find(w, D), nullptr);
    EXPECT_EQ(find(w, E), nullptr) << "no longer official and nothing entered";
    ASSERT_EQ(find(w, F), f);
    // F is off the official list like E, but has a time. It stays with its result and is marked as
    // removed, while E, with nothing entered, goes.
    EXPECT_TRUE(f->online_roster_removed);
    EXPECT_EQ(f->time, 55.0);
    EXPECT_EQ(find(w, Entry{"L-9", "", "", ""}), manual);
    EXPECT_EQ(w.competition.current_rider(), b);
    EXPECT_EQ(merges(), 1);
    EXPECT_TRUE(w.session().round().state().protocol_sync_dirty);
    EXPECT_TRUE(w.timers.protocol_save_timer->isActive());
    EXPECT_TRUE(w.timers.event_refresh_timer->isActive());
    EXPECT_EQ(fake->count("prefetch_payments 555"), 1);
    EXPECT_EQ(fake->count("schedule_public_event_startlists(allow)"), 1);
}

TEST_F(ProtocolMerge, AnUnchangedRosterReloadsNothingButTheDependentsFollow)
{
    MainWindow& w = session({A, B});
    // A copy of the list of pointers. Comparing it later also catches rows that were replaced by
    // new ones with the same contents.
    const models::RiderList before = w.competition.startlist;
    refresh(w, startlist("same", {A, B}));
    EXPECT_EQ(w.competition.startlist, before);
    EXPECT_EQ(merges(), 0);
    EXPECT_FALSE(w.session().round().state().protocol_sync_dirty);
    EXPECT_EQ(fake->count("prefetch_payments 555"), 1);
    EXPECT_EQ(fake->count("schedule_public_event_startlists(allow)"), 1);
}

TEST_F(ProtocolMerge, AnAnswerForAnotherEventOrCompetitionLeavesTheProtocolAlone)
{
    MainWindow& w = session({A, B});
    const models::RiderList before = w.competition.startlist;
    refresh(w, startlist("other-event", {A, B, D}), "999");
    // An answer for event 999 is not even taken as a sign that the connection works.
    EXPECT_FALSE(w.venue_link_state.online_connection_ok);
    // Now the event is right but the request was for competition 8, while the protocol belongs to
    // 7. The refresh goes on running, yet the rows stay.
    w.session().event_refresh_competition_id = QStringLiteral("8");
    refresh(w, startlist("other-competition", {A, B, D}));
    EXPECT_TRUE(w.timers.event_refresh_timer->isActive());
    EXPECT_EQ(w.competition.startlist, before);
    EXPECT_FALSE(w.session().pending_online_protocol_refresh.has_value());
    EXPECT_EQ(fake->count("schedule_public_event_startlists(allow)"), 0);
}

TEST_F(ProtocolMerge, ARefreshDuringACellEditWaitsForTheEditorAndOnlyTheNewestIsMerged)
{
    MainWindow& w = session({A, B});
    vyx::test::FakeProtocolOwner owner;
    rules::RuleEngine engine(std::string("test"), [] {
        models::RuleProfile profile;
        profile.mode = "faults_time";
        return profile;
    }());
    protocol::ProtocolWidgetOptions options;
    // The widget works on the window's own start list, so a merge shows up in its table, which has
    // three rows at the end instead of two.
    options.riders = &w.competition.startlist;
    options.rule_engine = &engine;
    options.jump_labels = {"1", "2", "3"};
    options.photocell_controller = &owner;
    protocol::ProtocolWidget widget(options, prompter, screens);
    // The round holds a plain pointer to this local widget. It is set back to null at the end of
    // the test, before the widget is destroyed.
    w.session().round().protocol = &widget;
    widget.show();
    // The window opens with its first obstacle cell in edit.
    QCoreApplication::processEvents();
    protocol::ProtocolTable* table = widget.table();
    QTableWidgetItem* cell = table->item(0, widget.col("1"));
    ASSERT_NE(cell, nullptr);
    // Starts the edit by hand if the window did not open with one, since the rest of the test
    // depends on an open editor.
    if (!table->editing()) {
        table->setCurrentItem(cell);
        table->editItem(cell);
    }
    ASSERT_TRUE(table->editing());
    const long long revision = widget.local_edit_revision();

    refresh(w, startlist("first", {A, B, C}));
    EXPECT_EQ(licences(w), (std::vector<std::string>{"L-1", "L-2"})) << "nothing changes under the editor";
    EXPECT_TRUE(w.timers.online_protocol_merge_timer->isActive());
    // The second answer replaces the waiting first one. Three riders are waiting, the last of them
    // D, and C from the first answer never reaches the list.
    refresh(w, startlist("second", {A, B, D}));
    ASSERT_TRUE(w.session().pending_online_protocol_refresh.has_value());
    EXPECT_EQ(w.session().pending_online_protocol_refresh->incoming.size(), 3u);
    EXPECT_EQ(w.session().pending_online_protocol_refresh->incoming.back()->license_no, "L-4");
    // A retry while the editor is still open waits again.
    w.timers.online_protocol_merge_timer->stop();
    w.session().apply_pending_online_protocol_refresh();
    EXPECT_TRUE(w.timers.online_protocol_merge_timer->isActive());
    EXPECT_EQ(licences(w), (std::vector<std::string>{"L-1", "L-2"}));

    QWidget* editor = table->indexWidget(table->currentIndex());
    ASSERT_NE(editor, nullptr);
    // Escape closes the editor without entering a value. The merge then comes from the timer's
    // next try, for which the test waits below.
    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_FALSE(table->editing());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !w.session().pending_online_protocol_refresh.has_value(); }, 30000));
    EXPECT_EQ(licences(w), (std::vector<std::string>{"L-1", "L-2", "L-4"}));
    EXPECT_EQ(merges(), 1);
    EXPECT_EQ(table->rowCount(), 3);
    EXPECT_GT(widget.local_edit_revision(), revision) << "the merge counts as an edit of the protocol";
    w.session().round().protocol = nullptr;
}

} // namespace
} // namespace vyx::gui::main_window
