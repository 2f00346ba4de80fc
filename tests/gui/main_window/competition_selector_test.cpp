/*
 * Builds the competition drop-down from JSON records, reads rows, roles and sizes back, and checks
 * the texts of the status overview and the scoreboard's scrolling rule. The selector tests work on
 * a bare QComboBox: populate_competition_selector() writes the rows and their item data, and
 * first_competition_index() and the delegate then read the same model. The overview and scrolling
 * tests compare plain function results with expected values, so none of the tests here builds a
 * main window.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFont>
#include <QFontMetrics>

#include "gui/main_window/competition_selector.h"
#include "gui/displays/scoreboard_driver.h"
#include "gui/main_window/system_overview.h"

namespace vyx::gui::main_window
{
namespace
{

using nlohmann::json;

struct Row
{
    QString text;
    bool heading;
    QVariant id;
};

// Copies each row out of the combo for comparison. itemData() without a role reads Qt::UserRole,
// where the competition id sits. An absent role gives an invalid QVariant, which toBool() turns
// into false, so ordinary rows come out as non-headings.
std::vector<Row> rows_of(const QComboBox& combo)
{
    std::vector<Row> rows;
    for (int i = 0; i < combo.count(); ++i)
        rows.push_back(
            {combo.itemText(i), combo.itemData(i, COMPETITION_DAY_HEADER_ROLE).toBool(), combo.itemData(i)});
    return rows;
}

TEST(CompetitionSelector, DayHeadingsCountTheWholeListAndCannotBeChosen)
{
    QComboBox combo;
    populate_competition_selector(combo, json::array({
                                             {{"id", "11"}, {"day", "Péntek"}, {"title", "A"}},
                                             {{"id", "12"}, {"day", "Szombat"}, {"title", "B"}, {"state", 4}},
                                             {{"id", "13"}, {"day", "Péntek"}, {"title", "C"}},
                                         }));
    // Grouping follows the order of the list and does not sort it. Three competitions on
    // alternating days give three headings and three entries, so the ids 11, 12 and 13 sit at rows
    // 1, 3 and 5.
    const auto rows = rows_of(combo);
    ASSERT_EQ(rows.size(), 6u);
    // Péntek starts twice, each heading with the day's total of 2.
    EXPECT_EQ(rows[0].text, "  PÉNTEK  ·  2 VERSENYSZÁM");
    EXPECT_TRUE(rows[0].heading);
    EXPECT_TRUE(rows[0].id.isNull());
    EXPECT_EQ(rows[1].id.toString(), "11");
    EXPECT_EQ(rows[2].text, "  SZOMBAT  ·  1 VERSENYSZÁM");
    EXPECT_EQ(rows[4].text, "  PÉNTEK  ·  2 VERSENYSZÁM");
    EXPECT_EQ(rows[5].id.toString(), "13");
    // Row 3 is competition 12, the one record with a state. Its 4 is stored under its own role and
    // shows up in the popup label as the check mark before the title.
    EXPECT_EQ(combo.itemData(3, COMPETITION_STATE_ROLE).toInt(), 4);
    EXPECT_EQ(combo.itemData(3, COMPETITION_POPUP_LABEL_ROLE).toString(), "✓ B");
    auto* model = combo.model();
    // No flags at all means the heading is neither enabled nor selectable. Row 0 is such a
    // heading, so the first row that can be chosen is 1.
    EXPECT_EQ(model->flags(model->index(0, 0)), Qt::NoItemFlags);
    EXPECT_EQ(first_competition_index(combo), 1);
}

TEST(CompetitionSelector, CompetitionsWithoutADayShareOneHeading)
{
    QComboBox combo;
    populate_competition_selector(combo, json::array({{{"id", "1"}, {"title", "A"}},
                                                      {{"id", "2"}, {"day", "  "}, {"title", "B"}},
                                                      {{"id", "3"}, {"title", "C"}}}));
    // A missing day and a day of blanks fall into the same group, so B does not break the run: one
    // heading plus three competitions makes 4 rows.
    ASSERT_EQ(combo.count(), 4);
    EXPECT_EQ(combo.itemText(0), "  VERSENYNAP NINCS MEGADVA  ·  3 VERSENYSZÁM");
    QComboBox empty;
    EXPECT_EQ(first_competition_index(empty), -1);
}

TEST(CompetitionSelector, TheOpenListShowsPopupLabelsWithTheirMinimumHeights)
{
    QComboBox combo;
    populate_competition_selector(
        combo, json::array({{{"id", "1"}, {"day", "Péntek"}, {"start_time", "10:00"}, {"title", "A"}}}));
    CompetitionSelectorDelegate delegate;
    QStyleOptionViewItem option;
    option.font = combo.font();
    const QModelIndex heading = combo.model()->index(0, 0);
    const QModelIndex row = combo.model()->index(1, 0);
    EXPECT_GE(delegate.sizeHint(option, heading).height(), 38);
    EXPECT_GE(delegate.sizeHint(option, row).height(), 36);
    // The closed combo has no heading next to it, so the item text carries the day. In the open
    // list the heading above already names it, and the popup label starts with the time.
    EXPECT_EQ(combo.itemText(1), "Péntek 10:00 | A");
    EXPECT_EQ(row.data(COMPETITION_POPUP_LABEL_ROLE).toString(), "10:00 | A");
}

TEST(SystemOverview, RowsFromWhatTheWindowKnows)
{
    struct Case
    {
        OverviewState actual;
        OverviewState expected;
    };
    // The photocell arguments are the online count and the armed count, measured against three
    // cells: 2 online gives a warning, 3 give ok even with none armed. A course part without a
    // value is left out of the text, and 72.0 is written as 72 while 72.5 keeps its decimal.
    const Case cases[] = {
        {photocells_overview(0, 0), {"Nincs online fotocella", "offline"}},
        {photocells_overview(2, 1), {"2/3 online • 1 éles", "warning"}},
        {photocells_overview(3, 0), {"3/3 online • 0 éles", "ok"}},
        {displays_overview(false, 96, 16), {"Kijelzővezérlés kikapcsolva", "warning"}},
        {displays_overview(true, 96, 16), {"Bekapcsolva • 96×16 px", "ok"}},
        {server_overview(false, false), {"Kapcsolat ellenőrzése…", "pending"}},
        {server_overview(true, false), {"A szerver nem érhető el", "offline"}},
        {server_overview(true, true), {"Kapcsolat rendben", "ok"}},
        {course_overview(72.0, std::nullopt, 450.0), {"Alapidő 72 mp • 450 m", "ok"}},
        {course_overview(72.5, 70.0, std::nullopt), {"Alapidő 72.5 mp • Ideális 70 mp", "ok"}},
        {course_overview(std::nullopt, std::nullopt, std::nullopt), {"Még nincs pályaadat", "pending"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.detail.toStdString());
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(SystemOverview, ScoreboardTextScrollsOnlyWhenWiderThanTheDisplay)
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(16);
    const QString text = QStringLiteral("KOVÁCS PÉTER");
    // The text is measured here instead of using a fixed number, because glyph widths depend on
    // the installed fonts. The boundary holds only while the scoreboard code measures with the
    // same family and pixel size.
    const int width = QFontMetrics(font).horizontalAdvance(text);
    // Two pixels of margin: width + 2 fits exactly, one pixel less scrolls.
    EXPECT_FALSE(displays::native_led_text_requires_scroll(text, width + 2));
    EXPECT_TRUE(displays::native_led_text_requires_scroll(text, width + 1));
    EXPECT_FALSE(displays::native_led_text_requires_scroll(text, width + 2, 0, QString()));
    // No width at all counts as one pixel.
    EXPECT_TRUE(displays::native_led_text_requires_scroll(QString(), 0));
    // A negative width is raised to one pixel as well, and with the two pixels of margin even a
    // single narrow letter no longer fits.
    EXPECT_TRUE(displays::native_led_text_requires_scroll(QStringLiteral("I"), -5));
}

} // namespace
} // namespace vyx::gui::main_window
