/*
 * Exercises the activity log window against a journal file in a temporary data directory and a
 * scripted audit source. The fixture writes the journal before a window is built, and the tests
 * then read the window's tree and filter boxes to see how entries are grouped, sorted, named and
 * filtered. Extra item entries have two possible sources: audit rows take the place of the local
 * ones when the audit gives any, otherwise the journal's stay. Operator and log paths are
 * process-wide state, so they are reset around the tests. The last two suites check the row
 * conversion and the amount format without a window.
 */
#include "gui/network/activity_log_window.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "gui/look/screenshot.h"
#include "program_look.h"

namespace vyx::gui::network
{
namespace
{

using nlohmann::json;

// Stands in for the server. Tests set rows or fail before the window loads, and read requests
// afterwards to see whether and with what arguments it was asked.
class FakeAudit final : public AuditSource
{
public:
    json audit_entries(const std::string& event_id, const std::string& area, int limit) override
    {
        // Recorded before the possible throw, so a refused call is counted too. Event 812, area
        // extra_items and limit 2000 give "812/extra_items/2000".
        requests.push_back(event_id + "/" + area + "/" + std::to_string(limit));
        if (fail)
            throw std::runtime_error("401");
        return rows;
    }
    json rows = json::array();
    bool fail = false;
    std::vector<std::string> requests;
};

// Builds a row as the audit source returns it. The payload may be a JSON object or a string
// holding JSON text; item_key is fixed at "row-17", which shows up as the recipient when the
// payload names nobody.
json audit_row(const std::string& changed_at, const std::string& by, json payload)
{
    return json{{"id", 1},      {"event_id", "812"},  {"area", "extra_items"},    {"item_key", "row-17"},
                {"version", 2}, {"payload", payload}, {"changed_at", changed_at}, {"changed_by", by}};
}

class ActivityWindow : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because the journal is written below data_dir().
        TempDataDirTest::SetUp();
        app::set_activity_log_paths(std::nullopt);
        // One JSON object per line, oldest first. The expectations below depend on its odd
        // entries: " kiss anna " has surrounding blanks and another case, "fizetés" starts in
        // lower case, three entries carry no operator, and the last has an empty category.
        // Changing a line here shifts counts and lists in several tests.
        write_journal(
            R"({"timestamp":"2026-05-01T09:00:00.100","category":"Program","action":"Indulás","details":"2.9.0","severity":"info"}
{"timestamp":"2026-05-01T09:05:10.250","category":"Fotocella","action":"Kapu bekapcsolva","details":"Start kapu","severity":"info","operator":"Tóth Zsolt"}
{"timestamp":"2026-05-01T09:06:00.000","category":"Extra tételek","action":"Extra tétel hozzáadva","details":"helyi 1","severity":"info","operator":"Kiss Anna"}
{"timestamp":"2026-05-01T09:07:00.000","category":"Extra tételek","action":"Extra tétel hozzáadva","details":"helyi 2","severity":"info","operator":"Kiss Anna"}
{"timestamp":"2026-05-01T09:08:00.000","category":"Extra tételek","action":"Extra tétel eltávolítva","details":"helyi 3","severity":"info","operator":" kiss anna "}
{"timestamp":"2026-05-01T09:10:00.000","category":"fizetés","action":"Befizetés rögzítve","details":"Nagy Béla: 12 500 Ft","severity":"info","operator":"Kiss Anna"}
{"timestamp":"2026-05-01T09:12:30.000","category":"Háttérfeladat","action":"portal_sync sikertelen","details":"std::runtime_error: A portál nem válaszol","severity":"error"}
{"timestamp":"2026-05-01T09:15:00.000","category":"","action":"Névtelen","details":"","severity":"info"}
)");
    }
    void TearDown() override
    {
        // The operator outlives a test, so without this a name set by one test would be journalled
        // with entries written in the next.
        app::set_activity_operator("");
        app::set_activity_log_paths(std::nullopt);
        TempDataDirTest::TearDown();
    }
    // Replaces the whole journal rather than adding to it. A window that is already open shows the
    // new text after a reload.
    void write_journal(const std::string& text)
    {
        vyx::test::write_text_file(data_dir() / "logs" / "activity-log.jsonl", text);
    }

    static QStringList combo_items(const QComboBox* box)
    {
        QStringList items;
        for (int index = 0; index < box->count(); ++index)
            items << box->itemText(index);
        return items;
    }
    // Finds a top-level row by its exact, case-sensitive text. Returns nullptr when the category
    // is not shown, so callers assert on the result before they use it.
    static QTreeWidgetItem* group(const QTreeWidget* tree, const QString& name)
    {
        for (int index = 0; index < tree->topLevelItemCount(); ++index) {
            if (tree->topLevelItem(index)->text(0) == name)
                return tree->topLevelItem(index);
        }
        return nullptr;
    }
    // Category names in display order, so comparing the list checks the sorting as well as the
    // content.
    static QStringList groups(const QTreeWidget* tree)
    {
        QStringList names;
        for (int index = 0; index < tree->topLevelItemCount(); ++index)
            names << tree->topLevelItem(index)->text(0);
        return names;
    }
};

TEST_F(ActivityWindow, BuildsFromTheJournalGroupedByCategory)
{
    FakeAudit audit;
    // The fake has no rows here, so the extra items shown further down come from the journal
    // although the audit was asked.
    ActivityLogWindow window(nullptr, &audit, std::string("812"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tevékenységnapló"));
    EXPECT_EQ(window.size(), QSize(1180, 720));
    EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowCloseButtonHint);
    QTreeWidget* tree = window.tree();
    EXPECT_EQ(tree->headerItem()->text(0), QStringLiteral("Időpont / tevékenység"));
    EXPECT_EQ(tree->headerItem()->text(1), QStringLiteral("Kezelő"));
    EXPECT_EQ(tree->headerItem()->text(2), QStringLiteral("Részletek"));
    EXPECT_EQ(tree->columnWidth(0), 390);
    EXPECT_EQ(tree->columnWidth(1), 190);
    EXPECT_EQ(tree->header()->sectionResizeMode(0), QHeaderView::Interactive);
    EXPECT_TRUE(tree->header()->stretchLastSection());
    EXPECT_EQ(window.refresh_button()->text(), QStringLiteral("Frissítés"));
    // Comparing the whole vector proves that building and showing the window asks exactly once.
    EXPECT_EQ(audit.requests, (std::vector<std::string>{"812/extra_items/2000"}));

    // The empty category is listed as "Egyéb". The order ignores case: "fizetés" comes before
    // "Fotocella", while a plain byte comparison would put the capital F first.
    EXPECT_EQ(
        combo_items(window.category_filter()),
        (QStringList{QStringLiteral("Minden kategória"), QStringLiteral("Egyéb"),
                     QStringLiteral("Extra tételek"), QStringLiteral("fizetés"), QStringLiteral("Fotocella"),
                     QStringLiteral("Háttérfeladat"), QStringLiteral("Program")}));
    // Names are trimmed but not case-folded, so " kiss anna " becomes an entry of its own beside
    // "Kiss Anna". The latter occurs three times in the journal and is listed once; entries
    // without an operator add nothing.
    EXPECT_EQ(combo_items(window.operator_filter()),
              (QStringList{QStringLiteral("Minden kezelő"), QStringLiteral("Kiss Anna"),
                           QStringLiteral("kiss anna"), QStringLiteral("Tóth Zsolt")}));
    EXPECT_EQ(groups(tree), (QStringList{QStringLiteral("Egyéb"), QStringLiteral("Extra tételek"),
                                         QStringLiteral("fizetés"), QStringLiteral("Fotocella"),
                                         QStringLiteral("Háttérfeladat"), QStringLiteral("Program")}));

    QTreeWidgetItem* extras = group(tree, QStringLiteral("Extra tételek"));
    ASSERT_NE(extras, nullptr);
    EXPECT_TRUE(extras->isExpanded());
    EXPECT_EQ(extras->text(1), QString());
    EXPECT_EQ(extras->text(2), QStringLiteral("3 bejegyzés"));
    // Newest first, "T" shown as a blank.
    EXPECT_EQ(extras->child(0)->text(0), QStringLiteral("2026-05-01 09:08:00.000 — Extra tétel eltávolítva"));
    EXPECT_EQ(extras->child(2)->text(2), QStringLiteral("helyi 1"));
    QTreeWidgetItem* background = group(tree, QStringLiteral("Háttérfeladat"));
    ASSERT_NE(background, nullptr);
    // The background task has no operator in the journal; the tree shows a dash for it, which the
    // filter list above leaves out.
    EXPECT_EQ(background->child(0)->text(1), QStringLiteral("—"));

    // A missing screenshot is not a failure; the file is checked just when a path comes back.
    if (auto written = look::save_screenshot(window, QStringLiteral("activity_log_window"))) {
        EXPECT_TRUE(QFileInfo::exists(*written));
    }
}

// The machine's operator is journalled with what its windows write; a caller's own operator (the
// extra items') stays, and a machine that knows none shows the dash.
TEST_F(ActivityWindow, EntriesWrittenAtTheMachineShowItsOperator)
{
    // Declared before the window, so it is destroyed after it and the parent main window outlives
    // its child.
    vyx::test::ProgramLook program_look;
    // Drops the fixture's entries, so that the groups checked below hold just what log_activity
    // writes here.
    write_journal("");
    app::set_activity_operator("Kovács Éva");
    app::log_activity("Verseny", "Eredmény mentve", "Nagy Béla: 4 hp, 61.20 mp");
    app::log_activity("Fizetés", "Fizetési ablak bezárva",
                      "Verseny: 812 · 2 fizetési sor · nem futott háttérfeladat");
    app::log_activity("Extra tételek", "Extra tétel hozzáadva", "helyi", "info", "Kiss Anna");
    // The operator is taken when an entry is written, not when it is shown: clearing it now leaves
    // the two earlier entries with "Kovács Éva" and gives the next one none.
    app::set_activity_operator("");
    app::log_activity("Program", "Beállítások mentve");

    ActivityLogWindow window(&program_look.main_window(), nullptr, std::nullopt);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    struct Row
    {
        const char* category;
        const char* shown;
    };
    for (const Row& row : {Row{"Verseny", "Kovács Éva"}, Row{"Fizetés", "Kovács Éva"},
                           Row{"Extra tételek", "Kiss Anna"}, Row{"Program", "—"}}) {
        SCOPED_TRACE(row.category);
        QTreeWidgetItem* entries = group(window.tree(), QString::fromUtf8(row.category));
        ASSERT_NE(entries, nullptr);
        // Exactly one child also shows that the entry with its own operator was written once, not
        // a second time under the machine's.
        ASSERT_EQ(entries->childCount(), 1);
        EXPECT_EQ(entries->child(0)->text(1), QString::fromUtf8(row.shown));
    }
    EXPECT_EQ(combo_items(window.findChild<QComboBox*>(QStringLiteral("activityOperatorFilter"))),
              QStringList({QStringLiteral("Minden kezelő"), QStringLiteral("Kiss Anna"),
                           QStringLiteral("Kovács Éva")}));
    look::save_screenshot(window, QStringLiteral("activity-log-operators"));
}

TEST_F(ActivityWindow, ServerAuditReplacesTheLocalExtraItemEntries)
{
    FakeAudit audit;
    // A negative delta with target_name and label, and a positive one with rider_name and no
    // label, cover both actions and the fallback text "Extra tétel".
    audit.rows =
        json::array({audit_row("2026-05-01T07:20:00.000+00:00", "Kiss Anna",
                               {{"delta", -1500}, {"target_name", "Nagy Béla, Szürke"}, {"label", "Boxdíj"}}),
                     audit_row("2026-05-01T07:10:00.000+00:00", "Pénztár",
                               {{"delta", 2000}, {"rider_name", "Nagy Béla"}})});
    ActivityLogWindow window(nullptr, &audit, std::string("812"));
    window.reload(true);
    QTreeWidgetItem* extras = group(window.tree(), QStringLiteral("Extra tételek"));
    ASSERT_NE(extras, nullptr);
    // The journal still holds three local extra items. Two children therefore mean that the audit
    // rows replaced them; a merge would give five.
    ASSERT_EQ(extras->childCount(), 2);
    EXPECT_EQ(extras->text(2), QStringLiteral("2 bejegyzés"));
    // Just the "T" is swapped for a blank. The offset stays in the text and the time is not
    // converted to local time.
    EXPECT_EQ(extras->child(0)->text(0),
              QStringLiteral("2026-05-01 07:20:00.000+00:00 — Extra tétel eltávolítva"));
    EXPECT_EQ(extras->child(0)->text(1), QStringLiteral("Kiss Anna"));
    EXPECT_EQ(extras->child(0)->text(2),
              QStringLiteral("Címzett: Nagy Béla, Szürke | tétel: Boxdíj | változás: -1 500 Ft"));
    EXPECT_EQ(extras->child(1)->text(2),
              QStringLiteral("Címzett: Nagy Béla | tétel: Extra tétel | változás: 2 000 Ft"));
    // "Pénztár" occurs in no journal line, so the operator list must also be filled from audit
    // rows.
    EXPECT_TRUE(combo_items(window.operator_filter()).contains(QStringLiteral("Pénztár")));
}

TEST_F(ActivityWindow, WithoutAuditRowsTheLocalExtraItemEntriesStay)
{
    FakeAudit empty;
    FakeAudit failing;
    failing.fail = true;
    FakeAudit unused;
    // A row that would leave one child instead of three if the window asked this source despite
    // having no event.
    unused.rows = json::array({audit_row("2026-05-01T07:20:00.000+00:00", "x", {{"delta", 1}})});
    struct Case
    {
        const char* name;
        AuditSource* client;
        std::optional<std::string> event_id;
    };
    // An exception from the source must not escape the reload, and an empty answer must not wipe
    // the local entries. A missing event and an empty event id are both treated as no event.
    for (const Case& c : {Case{"empty answer", &empty, "812"}, Case{"refused", &failing, "812"},
                          Case{"no client", nullptr, "812"}, Case{"no event", &unused, std::nullopt},
                          Case{"empty event", &unused, ""}}) {
        ActivityLogWindow window(nullptr, c.client, c.event_id);
        window.reload(true);
        QTreeWidgetItem* extras = group(window.tree(), QStringLiteral("Extra tételek"));
        ASSERT_NE(extras, nullptr) << c.name;
        EXPECT_EQ(extras->childCount(), 3) << c.name;
    }
    // The child counts alone could not tell a skipped call from an ignored answer; this shows no
    // call was made.
    EXPECT_TRUE(unused.requests.empty());
}

TEST_F(ActivityWindow, FiltersKeepOneCategoryAndOneTrimmedOperator)
{
    ActivityLogWindow window(nullptr, nullptr, std::nullopt);
    window.reload(true);
    window.category_filter()->setCurrentText(QStringLiteral("Extra tételek"));
    EXPECT_EQ(groups(window.tree()), QStringList{QStringLiteral("Extra tételek")});

    // Both filters apply together, and the operator must match the trimmed name with its case: of
    // the three extra items just "helyi 3" remains.
    window.operator_filter()->setCurrentText(QStringLiteral("kiss anna"));
    QTreeWidgetItem* extras = group(window.tree(), QStringLiteral("Extra tételek"));
    ASSERT_NE(extras, nullptr);
    ASSERT_EQ(extras->childCount(), 1);
    EXPECT_EQ(extras->child(0)->text(2), QStringLiteral("helyi 3"));

    // Index 0 is the entry for all categories. "Kiss Anna" then leaves two groups, and categories
    // without a match vanish instead of staying as empty rows.
    window.category_filter()->setCurrentIndex(0);
    window.operator_filter()->setCurrentText(QStringLiteral("Kiss Anna"));
    EXPECT_EQ(groups(window.tree()),
              (QStringList{QStringLiteral("Extra tételek"), QStringLiteral("fizetés")}));
}

TEST_F(ActivityWindow, RefreshDropsCategoriesThatNoLongerHaveEntries)
{
    ActivityLogWindow window(nullptr, nullptr, std::nullopt);
    window.show();
    window.category_filter()->setCurrentText(QStringLiteral("Fotocella"));
    window.operator_filter()->setCurrentText(QStringLiteral("Kiss Anna"));
    // The single "Fotocella" entry belongs to "Tóth Zsolt", so this pair of filters matches
    // nothing.
    EXPECT_EQ(window.tree()->topLevelItemCount(), 0);

    // The entry has no details or severity, so loading must accept missing keys. The newline is a
    // separate literal because a raw string would keep the backslash and the n as text.
    write_journal(
        R"({"timestamp":"2026-05-01T10:00:00.000","category":"Program","action":"Újraindítás","operator":"Kiss Anna"})"
        "\n");
    QTest::mouseClick(window.refresh_button(), Qt::LeftButton);
    // The chosen category is gone, so the filter falls back to all; the operator still occurs and
    // keeps its selection. Had "Fotocella" stayed in force, the tree would be empty.
    EXPECT_EQ(window.category_filter()->currentIndex(), 0);
    EXPECT_EQ(window.category_filter()->currentText(), QStringLiteral("Minden kategória"));
    EXPECT_EQ(combo_items(window.category_filter()),
              (QStringList{QStringLiteral("Minden kategória"), QStringLiteral("Program")}));
    EXPECT_EQ(window.operator_filter()->currentText(), QStringLiteral("Kiss Anna"));
    EXPECT_EQ(groups(window.tree()), QStringList{QStringLiteral("Program")});
}

struct AuditRowCase
{
    std::string name;
    json row;
    std::string action;
    std::string details;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AuditRowCase. Failures then print the case name instead of the whole value.
void PrintTo(const AuditRowCase& value, std::ostream* out)
{
    *out << value.name;
}

// Needs no journal or data directory, since audit_row_entry works from the row alone.
class AuditRow : public testing::TestWithParam<AuditRowCase>
{};

TEST_P(AuditRow, BecomesAnExtraItemEntry)
{
    const AuditRowCase& c = GetParam();
    const app::ActivityEntry entry = audit_row_entry(c.row);
    EXPECT_EQ(entry.category, "Extra tételek");
    EXPECT_EQ(entry.action, c.action);
    EXPECT_EQ(entry.details, c.details);
}

// The recipient is the first non-empty name, target_name ahead of horse_name, with item_key as the
// last resort. Only a delta above zero counts as added, so 0 and a missing payload read as removed
// with 0 Ft. Amounts are rounded: -12500.4 gives -12 500, and 1234567.5 gives 1 234 568. Case
// names become part of the test names, so they must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    ActivityLogWindow, AuditRow,
    testing::Values(
        AuditRowCase{
            "TargetNameWins",
            audit_row("t", "a", {{"delta", 1}, {"target_name", "T"}, {"horse_name", "H"}, {"label", "L"}}),
            "Extra tétel hozzáadva", "Címzett: T | tétel: L | változás: 1 Ft"},
        AuditRowCase{"HorseNameNext",
                     audit_row("t", "a", {{"delta", 0}, {"target_name", ""}, {"horse_name", "H"}}),
                     "Extra tétel eltávolítva", "Címzett: H | tétel: Extra tétel | változás: 0 Ft"},
        AuditRowCase{"ItemKeyLast", audit_row("t", "a", {{"delta", -12500.4}}), "Extra tétel eltávolítva",
                     "Címzett: row-17 | tétel: Extra tétel | változás: -12 500 Ft"},
        AuditRowCase{"PayloadAsText", audit_row("t", "a", R"({"delta": 1234567.5, "rider_name": "R"})"),
                     "Extra tétel hozzáadva", "Címzett: R | tétel: Extra tétel | változás: 1 234 568 Ft"},
        AuditRowCase{"NoPayload", json{{"item_key", "k"}}, "Extra tétel eltávolítva",
                     "Címzett: k | tétel: Extra tétel | változás: 0 Ft"}),
    [](const testing::TestParamInfo<AuditRowCase>& info) { return info.param.name; });

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Rounding comes before grouping, so
// 999999.5 gains a digit and becomes "1 000 000", and -0.4 must lose its sign rather than print
// "-0". The minus is not counted as a digit: -1500 is "-1 500".
TEST(ActivityLogWindowAmounts, WholeForintsGroupedByThreeWithHalfToEven)
{
    const std::pair<double, const char*> cases[] = {{0, "0"},
                                                    {999, "999"},
                                                    {1000, "1 000"},
                                                    {-1500, "-1 500"},
                                                    {-12500, "-12 500"},
                                                    {1234567, "1 234 567"},
                                                    {2.5, "2"},
                                                    {3.5, "4"},
                                                    {-0.4, "0"},
                                                    {999999.5, "1 000 000"}};
    for (const auto& [amount, text] : cases)
        EXPECT_EQ(format_forint_amount(amount), text) << amount;
}

} // namespace
} // namespace vyx::gui::network
