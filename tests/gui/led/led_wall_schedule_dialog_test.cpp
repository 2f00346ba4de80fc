// The schedule of the wall's automatic program starts: the rows read back as rules, the refusals, the
// competition box's ticks, sorting and removal, and the fired marks a save keeps.
#include "gui/led/led_wall_schedule_dialog.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QSpinBox>
#include <QTableWidget>

#include "common/clock.h"
#include "gui/look/screenshot.h"
#include "gui/look/scripted_prompter.h"

namespace vyx::gui::led
{
namespace
{

using look::PromptKind;
using nlohmann::json;

// The order matters: a rule naming an unknown program is expected to show the first entry, p1. The
// second has an empty name, so rows must also cope with a program that has no text of its own.
const json PROGRAMS =
    json::array({json{{"id", "p1"}, {"name", "Szponzor"}}, json{{"id", "p2"}, {"name", ""}}});
// The second id is the number 7, while the rules below name it as the text "7", so the two must be
// matched as text. It also carries class_name in place of name and has no day or time. In the
// ticking list these two follow the whole-event entry: index 0 is "*", 1 is A and 2 is 7.
const json COMPETITIONS =
    json::array({json{{"id", "A"}, {"name", "Alfa"}, {"day", "Szombat"}, {"start_time", "09:00"}},
                 json{{"id", 7}, {"class_name", "Béta"}}});

json rule(const char* id, const char* trigger, std::vector<std::string> competitions,
          json extra = json::object())
{
    json result{{"id", id},
                {"trigger", trigger},
                {"program_id", "p1"},
                {"competition_ids", competitions},
                {"competition_names", json::array()}};
    // Merging comes last so that a key in extra replaces the default: passing program_id "gone"
    // overrides "p1", while keys such as at_epoch_ms are simply added.
    result.update(extra);
    return result;
}

class LedWallScheduleDialogTest : public testing::Test
{
protected:
    // The dialog works with the fixture's own prompter and clock, so a test can read its warnings
    // and move its time after opening it. Each test holds the dialog in a local, which is
    // destroyed before those two members.
    std::unique_ptr<LedWallScheduleDialog> open(const json& rules)
    {
        return std::make_unique<LedWallScheduleDialog>(PROGRAMS, rules, COMPETITIONS, prompter, clock);
    }
    // Column 2 holds the competition box; the tests also reach for the trigger in column 1, the
    // program in 3 and the date and time in 4. These casts are unchecked, so reordering the
    // columns means changing the indexes here as well. The reference lasts no longer than the
    // cell's widget, hence fetch it again after rows are removed.
    CheckableCompetitionComboBox& box(LedWallScheduleDialog& dialog, int row)
    {
        return *static_cast<CheckableCompetitionComboBox*>(dialog.table->cellWidget(row, 2));
    }

    look::ScriptedPrompter prompter;
    common::FakeClock clock;
};

TEST_F(LedWallScheduleDialogTest, SavingIsRefusedForClashesAndMissingParts)
{
    const char* clash =
        "Ugyanaz a versenyszám ennél az indítási eseménynél már egy másik LED-programhoz van rendelve.";
    struct Case
    {
        const char* name;
        json rules;
        const char* warning; // null: accepted
    };
    // Two rules clash when they share both the trigger and a competition, and "*" overlaps every
    // single one. {A} and {A, 7} meet in A, whereas the same A on opening and on closing is two
    // separate events. Disabling a rule does not free its competitions. Only protocol triggers
    // need a ticked competition; a datetime rule starts by the clock and may have none.
    const Case cases[] = {
        {"{A} and {7}", json::array({rule("a", "protocol_open", {"A"}), rule("b", "protocol_open", {"7"})}),
         nullptr},
        {"{A} and {A, 7}",
         json::array({rule("a", "protocol_open", {"A"}), rule("b", "protocol_open", {"A", "7"})}), clash},
        {"{*} and {7}", json::array({rule("a", "protocol_open", {"*"}), rule("b", "protocol_open", {"7"})}),
         clash},
        {"{A} on open and on close",
         json::array({rule("a", "protocol_open", {"A"}), rule("b", "protocol_close", {"A"})}), nullptr},
        {"a disabled rule counts",
         json::array(
             {rule("a", "protocol_close", {"A"}), rule("b", "protocol_close", {"A"}, {{"enabled", false}})}),
         clash},
        {"a closing rule without competitions", json::array({rule("a", "protocol_close", {})}),
         "Minden jegyzőkönyves szabályhoz pipálj ki legalább egy versenyszámot."},
        {"a moment without competitions", json::array({rule("a", "datetime", {}, {{"at_epoch_ms", 5000}})}),
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dialog = open(c.rules);
        // The prompter is shared by the whole loop and keeps earlier warnings, so each case
        // compares against the count before it. The second case goes from 0 to 1, the third from 1
        // to 2.
        const std::size_t warned = prompter.calls_of(PromptKind::Warning).size();
        dialog->validate_and_accept();
        // A QDialog that was never closed also reports Rejected, so the result alone cannot tell a
        // refusal from nothing happening. The warning count below settles that.
        EXPECT_EQ(dialog->result(), c.warning ? int(QDialog::Rejected) : int(QDialog::Accepted));
        const auto warnings = prompter.calls_of(PromptKind::Warning);
        // This has to stop the test on a mismatch, because back() on an empty list would be
        // undefined.
        ASSERT_EQ(warnings.size(), warned + (c.warning ? 1 : 0));
        if (c.warning) {
            EXPECT_EQ(warnings.back().text, QString::fromUtf8(c.warning));
        }
    }
}

TEST_F(LedWallScheduleDialogTest, RowsReadBackAsTheRulesTheyShow)
{
    // The first rule names a competition Z that is not in the list and a program that is not in
    // the library. The second has neither competition_ids nor priority, only an empty
    // competition_id, which must read as the whole event.
    const auto dialog = open(json::array({
        rule("a", "protocol_open", {"A", "Z"},
             {{"competition_names", json::array({"Alfa", " Zéta "})},
              {"priority", 0},
              {"program_id", "gone"}}),
        json{{"id", "b"}, {"trigger", "protocol_close"}, {"program_id", "p2"}, {"competition_id", ""}},
    }));
    const json first = dialog->rule_at(0);
    EXPECT_EQ(first["competition_ids"], json::array({"A", "Z"}));
    // A known competition takes its label from the current list, replacing the stored "Alfa". Z is
    // unknown there, so its stored name is kept, with the spaces around it trimmed.
    EXPECT_EQ(first["competition_names"], json::array({"Szombat 09:00 | Alfa", "Zéta"}));
    // The single id is written beside the list and repeats its first entry.
    EXPECT_EQ(first["competition_id"], "A");
    EXPECT_EQ(first["priority"], 0);
    // A program no longer in the library shows the first one.
    EXPECT_EQ(first["program_id"], "p1");
    EXPECT_EQ(first["enabled"], true);
    EXPECT_TRUE(first["at_epoch_ms"].is_null());
    const json second = dialog->rule_at(1);
    EXPECT_EQ(second["competition_ids"], json::array({"*"}));
    // A missing priority becomes 50, while the explicit 0 of the first rule stays 0; absent and
    // zero must not be treated alike.
    EXPECT_EQ(second["priority"], 50);
    EXPECT_EQ(second["program_id"], "p2");
    EXPECT_EQ(box(*dialog, 0).summary_text(), QStringLiteral("2 versenyszám kiválasztva"));
    EXPECT_EQ(box(*dialog, 1).summary_text(), QStringLiteral("Minden versenyszám"));
    EXPECT_EQ(static_cast<QSpinBox*>(dialog->table->cellWidget(0, 5))->text(), QStringLiteral("váltásig"));

    // A new opening rule beside one for the whole event starts with nothing ticked; a moment gets now + 5
    // min.
    dialog->add_rule(QStringLiteral("protocol_open"));
    EXPECT_TRUE(dialog->rule_at(2)["competition_ids"].empty());
    dialog->add_rule(QStringLiteral("datetime"));
    const json moment = dialog->rule_at(3);
    // The id is built from the clock's time and the three rows already present. Adding five
    // minutes, 300,000 ms, to that same 1,777,629,600,000 gives the moment expected below.
    EXPECT_EQ(moment["id"], "automation-1777629600000-3");
    EXPECT_EQ(moment["at_epoch_ms"], 1'777'629'900'000LL);
    EXPECT_FALSE(box(*dialog, 3).isEnabled());
    EXPECT_EQ(dialog->table->currentRow(), 3);
}

TEST_F(LedWallScheduleDialogTest, TickingTheWholeEventAndSingleCompetitions)
{
    const auto dialog = open(json::array({rule("a", "protocol_open", {"A"})}));
    CheckableCompetitionComboBox& competitions = box(*dialog, 0);
    struct Step
    {
        int toggled;
        QStringList ticked;
        const char* summary;
    };
    // Each step starts from the ticks the previous one left, so the order is part of the test.
    // From {A}, ticking 7 gives both; ticking the whole event clears the single ones; ticking A
    // then clears the whole event. Unticking the last entry leaves an empty choice and does not
    // fall back to "*".
    const Step steps[] = {
        {2, {QStringLiteral("A"), QStringLiteral("7")}, "2 versenyszám kiválasztva"},
        {0, {QStringLiteral("*")}, "Minden versenyszám"},
        {1, {QStringLiteral("A")}, "Szombat 09:00 | Alfa"},
        {1, {}, "Nincs versenyszám kiválasztva"},
        {0, {QStringLiteral("*")}, "Minden versenyszám"},
        {0, {}, "Nincs versenyszám kiválasztva"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.summary);
        competitions.toggle_item(step.toggled);
        EXPECT_EQ(competitions.checked_values(), step.ticked);
        EXPECT_EQ(competitions.summary_text(), QString::fromUtf8(step.summary));
    }
    // When a stored choice mixes the whole event with single competitions, the whole event wins.
    competitions.set_checked_values({QStringLiteral("A"), QStringLiteral("*")});
    EXPECT_EQ(competitions.checked_values(), QStringList{QStringLiteral("*")});
}

// A competition another rule of the same trigger holds cannot be ticked again, and a rule moved onto a
// trigger gives up what that trigger's rules already hold.
TEST_F(LedWallScheduleDialogTest, CompetitionsHeldByAnotherRuleOfTheTriggerAreNotOffered)
{
    const auto dialog = open(json::array({rule("a", "protocol_open", {"*"})}));
    dialog->add_rule(QStringLiteral("protocol_open"));
    CheckableCompetitionComboBox& fresh = box(*dialog, 1);
    EXPECT_TRUE(fresh.checked_values().isEmpty());
    // A rule for the whole event holds every entry, the whole-event one at index 0 included.
    for (int index = 0; index < fresh.count(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(fresh.item_available(index));
        EXPECT_TRUE(fresh.itemData(index, Qt::ToolTipRole)
                        .toString()
                        .endsWith(QStringLiteral("\nMár foglalt ennél az indítási eseménynél.")));
    }
    // Being marked as taken is not enough: toggling the entry directly must leave it unticked too.
    fresh.toggle_item(1);
    EXPECT_TRUE(fresh.checked_values().isEmpty());

    const auto moved = open(json::array(
        {rule("c", "protocol_close", {"A"}), rule("d", "datetime", {"A", "7"}, {{"at_epoch_ms", 1000}})}));
    // The second rule is still a datetime one, so A held by the closing rule does not block it
    // yet.
    EXPECT_TRUE(box(*moved, 1).item_available(1));
    auto* trigger = static_cast<QComboBox*>(moved->table->cellWidget(1, 1));
    // Changing the trigger through its box runs the dialog's own handling. The moved rule had {A,
    // 7}; A already belongs to the first closing rule and is dropped, leaving {7}. Both boxes are
    // then updated: each blocks what the other holds, but never its own tick.
    trigger->setCurrentIndex(trigger->findData(QStringLiteral("protocol_close")));
    EXPECT_EQ(box(*moved, 1).checked_values(), QStringList{QStringLiteral("7")});
    EXPECT_FALSE(box(*moved, 1).item_available(1));
    EXPECT_TRUE(box(*moved, 0).item_available(1));
    EXPECT_FALSE(box(*moved, 0).item_available(2));

    moved->table->selectRow(1);
    // Removing a rule must hand its competitions back, so the remaining row is free to tick every
    // entry again.
    moved->remove_selected_rule();
    for (int index = 0; index < box(*moved, 0).count(); ++index)
        EXPECT_TRUE(box(*moved, 0).item_available(index));
}

// Several competitions can be ticked in one opening of the list: it ignores the close that follows a tick
// for a moment.
TEST_F(LedWallScheduleDialogTest, TheListStaysOpenForAMomentAfterATick)
{
    const auto dialog = open(json::array({rule("a", "protocol_open", {"A"})}));
    dialog->show();
    CheckableCompetitionComboBox& competitions = box(*dialog, 0);
    competitions.showPopup();
    ASSERT_TRUE(competitions.view()->isVisible());
    competitions.toggle_item(2);
    competitions.hidePopup();
    EXPECT_TRUE(competitions.view()->isVisible());
    // The fake clock stands in for waiting. At 340 ms after the tick a close is still ignored, and
    // at 360 ms it works, so the limit lies between them. The ignored close at 340 ms must not
    // restart the period, or the last one would be ignored as well.
    clock.advance(std::chrono::milliseconds(340));
    competitions.hidePopup();
    EXPECT_TRUE(competitions.view()->isVisible());
    clock.advance(std::chrono::milliseconds(20));
    competitions.hidePopup();
    EXPECT_FALSE(competitions.view()->isVisible());
}

TEST_F(LedWallScheduleDialogTest, SortingAndRemovingRows)
{
    // The closing rule has the highest priority, 90, yet must end up last: the trigger is compared
    // before the priority. Moments come first, earliest leading, then opening rules from high
    // priority to low, then closing rules.
    const auto dialog = open(json::array({
        rule("close", "protocol_close", {"A"}, {{"priority", 90}}),
        rule("open-low", "protocol_open", {"A"}, {{"priority", 10}}),
        rule("late", "datetime", {}, {{"at_epoch_ms", 2'000'000}}),
        rule("open-high", "protocol_open", {"7"}, {{"priority", 80}}),
        rule("early", "datetime", {}, {{"at_epoch_ms", 1'000'000}}),
    }));
    const auto ids = [&] {
        std::vector<std::string> result;
        for (const json& each : dialog->rules())
            result.push_back(each["id"]);
        return result;
    };
    dialog->sort_rules();
    EXPECT_EQ(ids(), (std::vector<std::string>{"early", "late", "open-high", "open-low", "close"}));

    dialog->table->clearSelection();
    dialog->table->selectRow(4);
    dialog->remove_selected_rule();
    EXPECT_EQ(dialog->table->rowCount(), 4);
    // The row that takes the removed one's place becomes current, limited to the last row:
    // removing row 4 of five leaves row 3, and removing row 0 leaves row 0.
    EXPECT_EQ(dialog->table->currentRow(), 3);
    dialog->table->clearSelection();
    dialog->table->selectRow(0);
    dialog->remove_selected_rule();
    EXPECT_EQ(ids(), (std::vector<std::string>{"late", "open-high", "open-low"}));
    EXPECT_EQ(dialog->table->currentRow(), 0);
    dialog->table->clearSelection();
    // With no current cell and no rows there is nothing to remove, and the dialog must answer with
    // a hint.
    dialog->table->setCurrentCell(-1, -1);
    dialog->table->setRowCount(0);
    dialog->remove_selected_rule();
    EXPECT_EQ(prompter.calls_of(PromptKind::Information).back().text,
              QStringLiteral("Kattints a törölni kívánt programozási szabály valamelyik mezőjére."));
}

TEST_F(LedWallScheduleDialogTest, AMomentThatStayedKeepsItsFiredMark)
{
    // The first moment carries 345 ms, so passing it through an editor that drops the fraction
    // would alter it. An untouched row must give back the stored value exactly and keep its fired
    // mark.
    const auto dialog = open(json::array({
        rule("kept", "datetime", {},
             {{"at_epoch_ms", 1'777'000'012'345LL}, {"last_triggered_epoch_ms", 1'777'000'020'500LL}}),
        rule("moved", "datetime", {},
             {{"at_epoch_ms", 1'777'000'000'000LL}, {"last_triggered_epoch_ms", 1'777'000'000'500LL}}),
    }));
    auto* moved = static_cast<QDateTimeEdit*>(dialog->table->cellWidget(1, 4));
    // One hour later is a different moment, and the old mark says nothing about it, so it must be
    // gone from the saved rule.
    moved->setDateTime(moved->dateTime().addSecs(3600));
    const json rules = dialog->rules();
    EXPECT_EQ(rules[0]["at_epoch_ms"], 1'777'000'012'345LL);
    EXPECT_EQ(rules[0]["last_triggered_epoch_ms"], 1'777'000'020'500LL);
    EXPECT_FALSE(rules[1].contains("last_triggered_epoch_ms"));
}

TEST_F(LedWallScheduleDialogTest, TriggerAndProgramCellsShowTheirWholeText)
{
    const json programs =
        json::array({json{{"id", "p1"}, {"name", "Szponzor"}},
                     json{{"id", "long"}, {"name", "Nagydíj eredményhirdetés és díjátadó ünnepség"}}});
    // Built directly because open() always passes PROGRAMS, whose names are too short to strain
    // the column.
    LedWallScheduleDialog dialog(programs,
                                 json::array({rule("a", "protocol_open", {"A"}),
                                              rule("b", "protocol_close", {"*"}, {{"program_id", "long"}}),
                                              rule("c", "datetime", {})}),
                                 COMPETITIONS, prompter, clock);
    // Cell widths are only meaningful once the dialog has been shown and laid out.
    dialog.show();
    for (int row = 0; row < dialog.table->rowCount(); ++row) {
        for (const int column : {1, 3}) {
            SCOPED_TRACE(std::to_string(row) + "/" + std::to_string(column));
            auto* cell = static_cast<QComboBox*>(dialog.table->cellWidget(row, column));
            // Every entry, not only the current one: the trigger may be changed to the longest.
            int longest = 0;
            for (int item = 0; item < cell->count(); ++item)
                longest = std::max(longest, cell->fontMetrics().horizontalAdvance(cell->itemText(item)));
            EXPECT_GE(cell->width(), cell->sizeHint().width());
            // The text width alone would not do: the frame and the arrow need room beside it.
            EXPECT_GT(cell->width(), longest);
        }
    }
}

TEST_F(LedWallScheduleDialogTest, Screenshot)
{
    // Program p2 has no name, so the picture also shows how such a row looks. Apart from the
    // picture, only the number of rows is checked.
    const auto dialog = open(json::array({
        rule("a", "protocol_open", {"A"}, {{"priority", 70}, {"override_active", true}}),
        rule("b", "protocol_close", {"*"}, {{"program_id", "p2"}, {"duration_minutes", 15}}),
        rule("c", "datetime", {}, {{"at_epoch_ms", 1'777'640'400'000LL}, {"duration_minutes", 30}}),
    }));
    dialog->show();
    dialog->resize(1220, 620);
    look::save_screenshot(*dialog, QStringLiteral("dialog-led-wall-schedule"));
    EXPECT_EQ(dialog->table->rowCount(), 3);
}

} // namespace
} // namespace vyx::gui::led
