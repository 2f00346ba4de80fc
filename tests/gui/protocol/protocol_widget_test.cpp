/*
 * Exercises the protocol window end to end: its placement on screen, its columns, buttons and help
 * for each competition mode, its row menu, and its jump-off and second-round switches. Each case
 * starts from a ProtocolFixture named after a mode, adjusts the options, riders or screens, and
 * then calls build(), because the widget's initial state is made from those settings. Prompts and
 * calls to the owner are recorded by the fixture, so the tests read them back instead of facing a
 * dialog. Menus go through a replaceable runner for the same reason. Most state is checked without
 * showing the window; show() and processEvents() appear where layout or first-show behaviour
 * matters.
 */
#include "gui/protocol/protocol_widget.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTest>

#include <gtest/gtest.h>

#include "gui/look/screenshot.h"
#include "gui/protocol/protocol_table.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/unit_line_edit.h"
#include "protocol_test_support.h"

namespace vyx::gui::protocol
{
namespace
{

using test::ProtocolFixture;

// The window takes up to 1600x850 and is centred, keeping 12 pixels free on each side when the
// screen is smaller. On 1920x1040 that gives x = (1920 - 1600) / 2 = 160 and y = (1040 - 850) / 2
// = 95; a second monitor at (1920, 40) adds its own origin, giving (2080, 135). On 1366x728 the
// size is 1366 - 24 by 728 - 24. A 10x10 area would go negative, so the size stops at 1x1, and
// integer division puts it at 4.
TEST(ProtocolWidgetTest, FitsTheAvailableArea)
{
    struct Case
    {
        QRect available;
        QRect expected;
    };
    const Case cases[] = {
        {QRect(0, 0, 1366, 728), QRect(12, 12, 1342, 704)},
        {QRect(0, 0, 1920, 1040), QRect(160, 95, 1600, 850)},
        {QRect(1920, 40, 1920, 1040), QRect(2080, 135, 1600, 850)},
        {QRect(0, 0, 10, 10), QRect(4, 4, 1, 1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_to_available_screen(c.available), c.expected) << c.available.width();
    }

    // The built window has to follow the available rectangle (728 high), not the full screen
    // rectangle (768 high), so the 40 pixels reserved on the screen stay uncovered.
    ProtocolFixture fixture("faults_time");
    fixture.screens.set_screens({look::ScreenInfo{QStringLiteral("laptop"), QRect(0, 0, 1366, 768),
                                                  QRect(0, 0, 1366, 728), 1.0, true}});
    EXPECT_EQ(fixture.build().geometry(), QRect(12, 12, 1342, 704));
    // With no screen to measure, the window falls back to its full preferred size. Its position is
    // not part of the expectation.
    ProtocolFixture headless("faults_time");
    headless.screens.set_screens({});
    EXPECT_EQ(headless.build().size(), QSize(1600, 850));
}

// The progressive mode replaces the given labels by a full course of 8 or 10 obstacles plus a
// joker on the last one. {"1", "2", "3", "8", "8J"} becomes the eight-obstacle course ending in
// "8J", even though 4 to 7 are absent. Twelve obstacles, labels without numbers and an empty list
// all end up with 10.
TEST(ProtocolWidgetTest, ProgressiveWindowBuildsEightOrTenObstacles)
{
    struct Case
    {
        std::vector<std::string> given;
        int obstacles;
    };
    std::vector<std::string> twelve = test::numbered_labels(12);
    twelve.emplace_back("12J");
    const Case cases[] = {
        {twelve, 10},
        {{"1", "2", "3", "8", "8J"}, 8},
        {{"A", "B"}, 10},
        {{}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.obstacles);
        ProtocolFixture fixture("progressive_score");
        fixture.options.jump_labels = c.given;
        ProtocolWidget& widget = fixture.build();
        std::vector<std::string> expected = test::numbered_labels(c.obstacles);
        expected.push_back(std::to_string(c.obstacles) + "J");
        EXPECT_EQ(widget.jump_labels(), expected);
        // The headers must carry the same labels in the same order from jump_start_col() on, since
        // cells are addressed by column. The slice is joined with commas so that a mismatch prints
        // as one readable string.
        const QStringList headers = widget.headers();
        EXPECT_EQ(
            headers.mid(widget.jump_start_col(), static_cast<int>(expected.size())).join(QLatin1Char(',')),
            QString::fromStdString([&] {
                std::string joined;
                for (const std::string& label : expected) {
                    joined += (joined.empty() ? "" : ",") + label;
                }
                return joined;
            }()));
        // Building also writes the normalised labels to the rider, so rider data and table columns
        // agree on the obstacle names.
        EXPECT_EQ(fixture.riders().front()->protocol_jump_labels, expected);
    }
}

TEST(ProtocolWidgetTest, ProgressiveHelpOpensOnceOnTheFirstShow)
{
    ProtocolFixture fixture("progressive_score", 30);
    ProtocolWidget& widget = fixture.build();
    // Building alone must not prompt; the guide belongs to the first show, and the event loop runs
    // before the check so that a queued opening is counted too.
    EXPECT_TRUE(fixture.prompter.calls().empty());
    widget.show();
    QCoreApplication::processEvents();
    auto shown = fixture.prompter.calls_of(look::PromptKind::Information);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("Jegyzőkönyv kitöltési útmutató"));
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("Pontgyűjtő joker versenyszám – kitöltési útmutató")));
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("<b>4x</b>")));
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("Gyorsbillentyűk")));
    look::save_screenshot(widget, QStringLiteral("protocol_progressive_score"));
    // A second show of the same window must not bring the guide back, so the count stays at one
    // and the flag remains set.
    widget.hide();
    widget.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture.prompter.calls_of(look::PromptKind::Information).size(), 1u);
    EXPECT_TRUE(widget.progressive_opening_help_shown());

    // Other modes open silently, which is checked here on a faults_time window.
    ProtocolFixture plain("faults_time");
    plain.build().show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(plain.prompter.calls().empty());
}

TEST(ProtocolWidgetTest, HelpOpensFromF1TheMenuAndBothQuestionButtons)
{
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    EXPECT_EQ(widget.help_shortcut()->key(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(widget.undo_shortcut()->key(), QKeySequence(QKeySequence::Undo));
    EXPECT_EQ(widget.redo_shortcut()->key(), QKeySequence(Qt::CTRL | Qt::Key_Y));
    // Emitting the shortcut's signal runs its handler without needing a focused, active window,
    // which a real key press would. With the menu action and the two buttons this makes four
    // openings, one prompt each. The progressive button is hidden in this mode, but click() works
    // on a hidden button as long as it is enabled.
    emit widget.help_shortcut()->activated();
    widget.protocol_help_action()->trigger();
    widget.course_help_button()->click();
    widget.progressive_help_button()->click();
    EXPECT_EQ(fixture.prompter.calls_of(look::PromptKind::Information).size(), 4u);
    // In a QDialog a default or auto-default button reacts to Enter, which would start printing
    // while someone confirms a typed value.
    EXPECT_FALSE(widget.print_button()->autoDefault() || widget.print_button()->isDefault());
}

// The help text is assembled from blocks. The entry heading comes first and differs for table_c,
// the style deductions appear for style_jump_off but not for the other two modes here, and the
// block on time penalties is present in all three.
TEST(ProtocolWidgetTest, HelpBlocksFollowTheMode)
{
    struct Case
    {
        const char* mode;
        const char* entry_heading;
        bool style_block;
    };
    const Case cases[] = {
        {"table_c", "C-szabály szerinti kitöltés", false},
        {"style_jump_off", "Jegyzőkönyv kitöltése", true},
        {"faults_time", "Jegyzőkönyv kitöltése", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ProtocolFixture fixture(c.mode);
        const QString help = fixture.build().protocol_help_text();
        EXPECT_TRUE(help.startsWith(QStringLiteral("<h4>") + QString::fromUtf8(c.entry_heading)));
        EXPECT_EQ(help.contains(QStringLiteral("Stíluspont-levonások")), c.style_block);
        EXPECT_TRUE(help.contains(QStringLiteral("Időbüntetés x jelöléssel – minden versenyszámban")));
    }
}

// The second course card depends on the mode and, for faults_time, on the championship tie-break:
// the same mode hides the card without it and shows it with it. The card has its title even while
// hidden, as the second case shows.
TEST(ProtocolWidgetTest, ModeDecidesButtonsAndTheSecondCourseCard)
{
    struct Case
    {
        const char* mode;
        bool tie_break;
        bool second_round_button;
        bool secondary_card;
        const char* card_title;
    };
    const Case cases[] = {
        {"two_round", false, true, true, "⌁  2. forduló pálya adatai"},
        {"faults_time", false, false, false, "⌁  2. fázis pálya adatai"},
        {"faults_time", true, false, true, "⌁  2. fázis pálya adatai"},
        {"style_jump_off", false, false, true, "⌁  Összevetés pálya adatai"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.tie_break ? " tie-break" : ""));
        ProtocolFixture fixture(c.mode);
        if (c.tie_break) {
            fixture.options.championship_context = {{"tie_break_enabled", true}};
        }
        ProtocolWidget& widget = fixture.build();
        // isHidden() reports the explicit hide flag. isVisible() would be false for every child
        // here, because the window itself has not been shown.
        EXPECT_EQ(!widget.second_round_button()->isHidden(), c.second_round_button);
        EXPECT_EQ(widget.second_round_button()->text(), QStringLiteral("2. FORDULÓ STARTLISTA"));
        EXPECT_EQ(!widget.protocol_jump_off_course_data_widget()->isHidden(), c.secondary_card);
        EXPECT_EQ(widget.protocol_jump_off_course_data_widget()->title_label()->text(),
                  QString::fromUtf8(c.card_title) + QLatin1Char(':'));
        EXPECT_EQ(widget.championship_jump_off(), c.tie_break);
        EXPECT_TRUE(widget.progressive_help_button()->isHidden());
    }
    // For ideal_time the rank is the fifth column of the result block, at base + 4. It is also the
    // last header, yet trailing_is_rank() is false, so being last is not enough for a column to
    // count as a trailing rank.
    ProtocolFixture ideal("ideal_time");
    EXPECT_FALSE(ideal.build().trailing_is_rank());
    EXPECT_EQ(ideal.widget->col("rank"), ideal.widget->base_result_start_col() + 4); // inside its block
    EXPECT_EQ(ideal.widget->col("rank"), ideal.widget->headers().size() - 1);
    ProtocolFixture faults("faults_time");
    EXPECT_TRUE(faults.build().trailing_is_rank());
    EXPECT_EQ(faults.widget->header_text(),
              QStringLiteral("Nemzeti ugrólovas bajnokság 120 cm | Elbírálás: faults_time"));
    EXPECT_EQ(faults.widget->windowTitle(), QStringLiteral("Jegyzőkönyv írás"));
}

// The button appears only for a JSON boolean true. A missing key, false and the string "yes" all
// leave it hidden, so a non-boolean setting must be treated as unavailable rather than converted
// or allowed to throw.
TEST(ProtocolWidgetTest, ChampionshipWallButtonNeedsAvailableSettings)
{
    const nlohmann::json settings[] = {
        nlohmann::json::object(), {{"available", false}}, {{"available", "yes"}}, {{"available", true}}};
    for (std::size_t i = 0; i < std::size(settings); ++i) {
        ProtocolFixture fixture("faults_time");
        fixture.options.championship_led_settings = settings[i];
        EXPECT_EQ(!fixture.build().championship_results_display_button()->isHidden(), i == 3) << i;
    }
}

// A value typed in the window's course card wins over the getter from the options, and the getter
// fills in while the card is empty. Without a getter or a value the result is nullopt.
TEST(ProtocolWidgetTest, TimeGettersPreferTheWindowsCourseCard)
{
    ProtocolFixture fixture("faults_time_jump_off");
    fixture.options.time_allowed_getter = [] { return std::optional<double>(72.0); };
    fixture.options.time_limit_getter = [] { return std::optional<double>(144.0); };
    ProtocolWidget& widget = fixture.build();
    EXPECT_EQ(widget.time_allowed(), 72.0);
    EXPECT_EQ(widget.jump_off_time_allowed(), 72.0); // defaults to the base getter
    EXPECT_EQ(widget.jump_off_time_limit(), 144.0);
    EXPECT_EQ(widget.ideal_time(), std::nullopt);
    // A typed "0" is a real value and must give 0.0. A truth test on the number instead of on its
    // presence would fall back to 72.
    widget.protocol_course_data_widget()->time_allowed_input()->setText(QStringLiteral("0"));
    EXPECT_EQ(widget.time_allowed(), 0.0);
    // The jump-off card has its own input, so 45 applies to the jump-off and takes the place of
    // the value inherited from the base getter.
    widget.protocol_jump_off_course_data_widget()->time_allowed_input()->setText(QStringLiteral("45"));
    EXPECT_EQ(widget.jump_off_time_allowed(), 45.0);
}

// Holds plain copies of what a menu entry showed, so tests can compare entries after the menu has
// closed.
struct MenuEntry
{
    QString text;
    bool enabled;
};

// Opens the row menu on a cell, notes its entries and picks the entry `choose` (or none).
std::vector<MenuEntry> open_menu(ProtocolWidget& widget, int row, int col, const QString& choose = {})
{
    std::vector<MenuEntry> entries;
    // The runner stands in for running the menu, which would block the test waiting for a click.
    // Returning nullptr corresponds to a menu dismissed without a choice; returning an action lets
    // the widget carry it out.
    widget.set_context_menu_runner([&entries, choose](QMenu& menu, const QPoint&) -> QAction* {
        QAction* chosen = nullptr;
        for (QAction* action : menu.actions()) {
            entries.push_back(
                {action->isSeparator() ? QStringLiteral("---") : action->text(), action->isEnabled()});
            if (!choose.isEmpty() && action->text() == choose) {
                chosen = action;
            }
        }
        return chosen;
    });
    // The widget is shown first so the table has a laid-out geometry. visualRect() is in viewport
    // coordinates, and the cell's centre is passed on in that form.
    widget.show();
    const QRect cell = widget.table()->visualRect(widget.table()->model()->index(row, col));
    widget.show_row_context_menu(cell.center());
    return entries;
}

QStringList texts(const std::vector<MenuEntry>& entries)
{
    QStringList out;
    for (const MenuEntry& entry : entries) {
        out << entry.text;
    }
    return out;
}

// The entries that close the row menu in each case below. Their order counts, because the tests
// compare complete lists.
const QStringList COMMON_ENTRIES = {QStringLiteral("Lovas eredményének törlése"),
                                    QStringLiteral("Versenyszám összes eredményének törlése"),
                                    QStringLiteral("---"),
                                    QStringLiteral("2. Start hozzáadása a lista végére"),
                                    QStringLiteral("Sor hozzáadása ez után"),
                                    QStringLiteral("Sor törlése")};

// Refusal shortcuts depend on both mode and column. Obstacle cells offer them in style_competition
// and table_c, with different markers, while the jump-off cells of style_jump_off, the rider
// column and faults_time show the common entries alone.
TEST(ProtocolWidgetTest, RowMenuEntriesPerModeAndColumn)
{
    struct Case
    {
        const char* mode;
        bool jump_off_cell;
        bool obstacle;
        QStringList first;
    };
    const Case cases[] = {
        {"style_competition",
         false,
         true,
         {QStringLiteral("1× megállás (4x)"), QStringLiteral("2× megállás (8xx)")}},
        {"style_jump_off", true, true, {}},
        {"table_c",
         false,
         true,
         {QStringLiteral("1× megállás, verés nélkül (x)"),
          QStringLiteral("1× megállás veréssel (4x, +6 mp)")}},
        {"table_c", false, false, {}},
        {"faults_time", false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.jump_off_cell ? " jump-off" : "") +
                     (c.obstacle ? "" : " rider"));
        ProtocolFixture fixture(c.mode);
        // Gives the window jump-off columns, so that jump_off_start_col() points at a real cell
        // for the jump-off case.
        fixture.options.jump_off_labels = {"1", "2"};
        ProtocolWidget& widget = fixture.build();
        const int col = !c.obstacle
                            ? widget.col("rider")
                            : (c.jump_off_cell ? widget.jump_off_start_col() : widget.jump_start_col());
        QStringList expected = c.first;
        // The separator belongs to the refusal entries: without them the menu must start directly
        // with the common ones.
        if (!expected.isEmpty()) {
            expected << QStringLiteral("---");
        }
        expected << COMMON_ENTRIES;
        EXPECT_EQ(texts(open_menu(widget, 1, col)), expected);
        // Opening the menu moves the current cell to the clicked one, so the entries act on the
        // row under the pointer and not on an earlier selection.
        EXPECT_EQ(widget.table()->currentRow(), 1);
        EXPECT_EQ(widget.table()->currentColumn(), col);
    }
}

// Turning bulk deletion off disables a single entry, both as the window's action and in the row
// menu. Clearing one rider's result stays possible, and the entry remains listed instead of
// disappearing.
TEST(ProtocolWidgetTest, BulkDeletionEntriesAreDisabledWhenNotAllowed)
{
    ProtocolFixture fixture("faults_time");
    fixture.options.allow_bulk_result_deletion = false;
    ProtocolWidget& widget = fixture.build();
    EXPECT_FALSE(widget.clear_all_results_action()->isEnabled());
    EXPECT_TRUE(widget.clear_current_result_action()->isEnabled());
    for (const MenuEntry& entry : open_menu(widget, 0, 0)) {
        EXPECT_EQ(entry.enabled, entry.text != QStringLiteral("Versenyszám összes eredményének törlése"))
            << entry.text.toStdString();
    }
    widget.show_row_context_menu(QPoint(5, widget.table()->viewport()->height() - 2)); // below the rows
}

TEST(ProtocolWidgetTest, RefusalEntriesWriteTheMarkerAndKeepTheCell)
{
    ProtocolFixture style("style_competition");
    ProtocolWidget& widget = style.build();
    const int col = widget.jump_start_col() + 2;
    // The menu entry writes the marker in its parentheses, here "8xx", into the clicked cell. The
    // current cell must stay there and not move on to the next obstacle.
    open_menu(widget, 3, col, QStringLiteral("2× megállás (8xx)"));
    EXPECT_EQ(widget.table()->item(3, col)->text(), QStringLiteral("8xx"));
    EXPECT_EQ(widget.table()->currentRow(), 3);
    EXPECT_EQ(widget.table()->currentColumn(), col);

    ProtocolFixture table_c("table_c");
    ProtocolWidget& c_widget = table_c.build();
    // In table_c a refusal without a knockdown is written as a bare "x", with no fault points in
    // front.
    open_menu(c_widget, 0, c_widget.jump_start_col(), QStringLiteral("1× megállás, verés nélkül (x)"));
    EXPECT_EQ(c_widget.table()->item(0, c_widget.jump_start_col())->text(), QStringLiteral("x"));
}

TEST(ProtocolWidgetTest, RowsShowRidersInTheirColumns)
{
    ProtocolFixture fixture("two_round", 30);
    fixture.options.jump_off_labels = {"1", "2", "3A", "3B"};
    // Cell values can hold a number or a text, so both kinds are used: the integer 4 must show as
    // "4" and the string "4x" unchanged. The same rider has one in the first round and one in the
    // jump-off to prove that the two sets of columns stay separate.
    fixture.riders()[0]->protocol_faults["2"] = models::CellValue{4LL};
    fixture.riders()[0]->protocol_jump_off_faults["3A"] = models::CellValue{std::string("4x")};
    // Seven finished riders in result order: ranks 1 to 7.
    for (int i = 0; i < 7; ++i) {
        fixture.riders()[static_cast<std::size_t>(i)]->status = std::string(models::STATUS_FINISHED);
        fixture.riders()[static_cast<std::size_t>(i)]->time = 60.0 + i;
    }
    fixture.riders()[3]->rider_name = fixture.riders()[4]->rider_name; // two starts of one rider
    ProtocolWidget& widget = fixture.build();
    QTableWidget& table = *widget.table();
    EXPECT_EQ(table.rowCount(), 30);
    EXPECT_EQ(table.item(0, widget.col("2"))->text(), QStringLiteral("4"));
    EXPECT_EQ(table.item(0, widget.col(ProtocolWidget::jump_off_key("3A")))->text(), QStringLiteral("4x"));
    EXPECT_EQ(table.item(1, widget.col("rider"))->text(), QStringLiteral("Lovas 2"));
    EXPECT_EQ(table.item(5, widget.col("rank"))->text(), QStringLiteral("6"));
    // Bold type still applies to rank 6 and no longer to rank 7. Rows 5 and 6 sit on either side
    // of that limit.
    EXPECT_TRUE(table.item(5, widget.col("rank"))->font().bold());
    EXPECT_FALSE(table.item(6, widget.col("rank"))->font().bold());
    // The start order is fixed in the table, while the horse's name may be edited in place.
    EXPECT_FALSE(table.item(0, widget.col("order"))->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(table.item(0, widget.col("horse"))->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(table.item(0, widget.col("2"))->textAlignment(), Qt::AlignCenter);
    // A rider who starts more than once is marked by colour; rows 3 and 4 share a name here.
    EXPECT_EQ(table.item(3, widget.col("rider"))->foreground().color(), QColor(QStringLiteral("#1677c8")));
    // The order cell carries the address of its rider object, which ties a row to a rider
    // independently of the displayed text. Names could not do this, since two rows may hold the
    // same one.
    EXPECT_EQ(table.item(0, widget.col("order"))->data(Qt::UserRole).value<quintptr>(),
              reinterpret_cast<quintptr>(fixture.riders()[0].get()));
    EXPECT_EQ(table.columnWidth(widget.col("rider")), 145);
    EXPECT_EQ(table.columnWidth(widget.col("1")), widget.obstacle_width());
    EXPECT_EQ(table.columnWidth(widget.col(ProtocolWidget::jump_off_key("3B"))), widget.obstacle_width());
    // Obstacle columns share one computed width, which must not drop below 36 pixels however many
    // obstacles there are.
    EXPECT_GE(widget.obstacle_width(), 36);
    EXPECT_EQ(widget.current_rider(), fixture.riders()[0]); // the first obstacle is focused
    EXPECT_EQ(table.currentColumn(), widget.jump_start_col());
    widget.show();
    QCoreApplication::processEvents();
    look::save_screenshot(widget, QStringLiteral("protocol_two_round"));
}

TEST(ProtocolWidgetTest, ChampionshipJumpOffSwitchesTheColumns)
{
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    EXPECT_FALSE(widget.has_col("championship_rank"));
    widget.table()->setCurrentCell(2, 0);
    // The labels are cleaned on the way in: " 4 " is trimmed to "4", the second "4" is dropped as
    // a duplicate and the empty one is skipped, leaving 4 and 5.
    widget.enable_championship_jump_off({{"tie_break_enabled", true}}, {" 4 ", "4", "", "5"},
                                        nlohmann::json::object());
    EXPECT_EQ(widget.jump_off_labels(), (std::vector<std::string>{"4", "5"}));
    EXPECT_TRUE(widget.championship_jump_off());
    EXPECT_EQ(widget.headers().back(), QStringLiteral("Bajnoki hely"));
    EXPECT_FALSE(widget.protocol_jump_off_course_data_widget()->isHidden());
    // The columns change, but row 2 stays selected and the cursor moves to the first jump-off
    // obstacle, ready for entry on the same rider.
    EXPECT_EQ(widget.table()->currentRow(), 2);
    EXPECT_EQ(widget.table()->currentColumn(), widget.jump_off_start_col());
}

TEST(ProtocolWidgetTest, SecondRoundStartList)
{
    ProtocolFixture fixture("two_round");
    fixture.options.jump_off_labels = {"1", "2"};
    ProtocolWidget& widget = fixture.build();
    // The request goes to the owner first. As no start list results from it, the user is told that
    // it cannot be prepared on this machine.
    widget.second_round_button()->click();
    ASSERT_EQ(fixture.owner.count("prepare_championship_second_round"), 1);
    ASSERT_EQ(fixture.prompter.calls_of(look::PromptKind::Information).size(), 1u);
    EXPECT_EQ(fixture.prompter.calls()[0].text,
              QStringLiteral("A második forduló startlistája ezen a gépen nem készíthető el."));

    // An empty start list must not count as an activated round, so the button stays usable.
    widget.activate_second_round_startlist({}, nlohmann::json::object());
    EXPECT_TRUE(widget.second_round_button()->isEnabled());
    widget.activate_second_round_startlist({fixture.riders()[3], fixture.riders()[1]}, {{"standings", {}}});
    EXPECT_EQ(widget.second_round_button()->text(), QStringLiteral("2. FORDULÓ AKTÍV (2)"));
    EXPECT_FALSE(widget.second_round_button()->isEnabled());
    // The cursor follows the new start order and not the table order: riders()[3] is listed before
    // riders()[1], so row 3 is selected. The button shows the number of riders, 2, and is locked.
    EXPECT_EQ(widget.table()->currentRow(), 3);
    EXPECT_EQ(widget.table()->currentColumn(), widget.jump_off_start_col());
}

// Missing or unreadable values (null, "" and "abc") fall back to 25. Readable ones may be text
// with a decimal comma or a JSON number, and are limited to 0 through 100, so "140" gives 100 and
// "-3" gives 0.
TEST(ProtocolWidgetTest, QualificationPercentOfTheCourse)
{
    struct Case
    {
        nlohmann::json value;
        double expected;
    };
    const Case cases[] = {{nullptr, 25.0}, {"", 25.0},  {"abc", 25.0}, {"12,5", 12.5},
                          {"140", 100.0},  {"-3", 0.0}, {30, 30.0}};
    for (const Case& c : cases) {
        ProtocolFixture fixture("style_jump_off");
        fixture.options.course_data = {{"qualification_percent", c.value}};
        EXPECT_EQ(fixture.build().style_jump_off_qualification_percent(), c.expected) << c.value.dump();
    }
}

} // namespace
} // namespace vyx::gui::protocol
