/*
 * Checks how typed course descriptions become obstacle labels, first through the parsing functions
 * and then through the setup dialog that uses them. A dialog is built from a mode and optional
 * initial JSON values, and its labels or setup values are read back. Where input can be refused,
 * validate_and_accept either leaves a message with the scripted prompter and the dialog
 * unaccepted, or accepts it.
 */
#include "gui/protocol/protocol_setup_dialog.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>

#include <gtest/gtest.h>

#include "gui/look/screenshot.h"
#include "gui/look/scripted_prompter.h"
#include "gui/protocol/jump_labels.h"

namespace vyx::gui::protocol
{
namespace
{

using Labels = std::vector<std::string>;

TEST(JumpLabelsTest, ParseNumbersSeparatesAtAnythingButDigits)
{
    // A dash is just another separator here: "5-9" means the numbers 5 and 9, not the range
    // between them.
    const std::set<long long> five_nine{5, 9};
    for (const char* text : {"5, 9", "5 9", "5;9", "5-9", "x5y9z"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_numbers(text), five_nine);
    }
    EXPECT_TRUE(parse_numbers("").empty());
    // A number too large for the type is dropped, and the ones after it are still read.
    EXPECT_EQ(parse_numbers("99999999999999999999999 3"), std::set<long long>{3});
}

TEST(JumpLabelsTest, CourseLabelsFromCombinations)
{
    struct Case
    {
        int count;
        const char* combinations;
        const char* triple;
        const char* quadruple;
        Labels expected;
    };
    // Combinations get the letters A and B, triples go up to C and quadruples up to D. When 6 is
    // listed both as a combination and as a quadruple, the quadruple wins. Numbers outside the
    // course, such as 12 of 3 or 0, are ignored.
    const Case cases[] = {
        {10, "5, 9", "7", "", {"1", "2", "3", "4", "5A", "5B", "6", "7A", "7B", "7C", "8", "9A", "9B", "10"}},
        {7, "6", "", "6", {"1", "2", "3", "4", "5", "6A", "6B", "6C", "6D", "7"}},
        {3, "", "", "12", {"1", "2", "3"}},
        {3, "0", "3", "", {"1", "2", "3A", "3B", "3C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.combinations) + "|" + c.triple + "|" + c.quadruple);
        EXPECT_EQ(build_jump_labels(c.count, c.combinations, c.triple, c.quadruple), c.expected);
    }
}

TEST(JumpLabelsTest, JumpOffGrammar)
{
    struct Case
    {
        const char* text;
        Labels expected;
    };
    // A letter after a dash belongs to the number before it, so "7a-b" gives 7A and 7B, while a
    // letter with no number in front is dropped. Leading zeros and repeated jumps are kept. A
    // piece with a foreign character is dropped whole: "7á" does not turn into 7, and "3.5" gives
    // nothing.
    const Case cases[] = {
        {"1-3-5-6-7a-b-9", {"1", "3", "5", "6", "7A", "7B", "9"}},
        {"1,3,5,6,7ab-9", {"1", "3", "5", "6", "7A", "7B", "9"}},
        {"  7a-b-c ", {"7A", "7B", "7C"}},
        {"b-1", {"1"}},
        {"07a", {"07A"}},
        {"4; 4", {"4", "4"}},
        {"7\xc3\xa1", {}}, // 7á
        {"3.5 x 2", {"2"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_jump_off_labels(c.text), c.expected);
    }
    EXPECT_EQ(jump_number("12J"), 12);
    // Digits count from the start of the label; one that begins with a letter yields 0.
    EXPECT_EQ(jump_number("J12"), 0);
}

struct DialogCase
{
    const char* mode;
    // Keys left out here leave the dialog's own default in place.
    nlohmann::json initial;
    Labels jump_labels;
    Labels jump_off_labels;
};

TEST(ProtocolSetupDialogTest, LabelsPerMode)
{
    // In the two-phase modes the course is split at the second phase's first jump, so jump 1
    // leaves the first phase empty and 11 of 3 leaves the second one empty. The progressive mode
    // ignores combinations and appends the joker, and the plain faults mode ignores the jump-off
    // text.
    const DialogCase cases[] = {
        {"two_phase",
         {{"jump_count", 10}, {"combinations", "5"}, {"second_phase_first_jump", 5}},
         {"1", "2", "3", "4"},
         {"5A", "5B", "6", "7", "8", "9", "10"}},
        {"two_phase_continuous", {{"jump_count", 3}, {"second_phase_first_jump", 1}}, {}, {"1", "2", "3"}},
        {"two_phase", {{"jump_count", 3}, {"second_phase_first_jump", 11}}, {"1", "2", "3"}, {}},
        {"progressive_score",
         {{"jump_count", 8}, {"combinations", "5"}},
         {"1", "2", "3", "4", "5", "6", "7", "8", "8J"},
         {}},
        {"faults_time_jump_off",
         {{"jump_count", 2}, {"jump_off_jumps", "1-2a-b"}},
         {"1", "2"},
         {"1", "2A", "2B"}},
        {"faults_time", {{"jump_count", 2}, {"jump_off_jumps", "1-2"}}, {"1", "2"}, {}},
    };
    look::ScriptedPrompter prompter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ProtocolSetupDialog dialog(prompter, QString::fromLatin1(c.mode), nullptr, c.initial);
        EXPECT_EQ(dialog.jump_labels(), c.jump_labels);
        EXPECT_EQ(dialog.jump_off_labels(), c.jump_off_labels);
    }
}

TEST(ProtocolSetupDialogTest, InitialValuesAreClampedAndZeroKeepsTheDefault)
{
    look::ScriptedPrompter prompter;
    ProtocolSetupDialog zero(prompter, QStringLiteral("faults_time"), nullptr,
                             nlohmann::json{{"jump_count", 0}});
    // Zero counts as not given and yields the default 10, whereas values that are too large are
    // cut to 30.
    EXPECT_EQ(zero.jump_count_spin()->value(), 10);
    ProtocolSetupDialog many(prompter, QStringLiteral("two_phase"), nullptr,
                             nlohmann::json{{"jump_count", 40}, {"second_phase_first_jump", 99}});
    EXPECT_EQ(many.jump_count_spin()->value(), 30);
    EXPECT_EQ(many.second_phase_spin()->value(), 30);

    const ProtocolSetup values = zero.setup_values();
    // The default is reported even in a mode that has no second phase.
    EXPECT_EQ(values.second_phase_first_jump, 5);
    EXPECT_TRUE(values.jump_off_labels.empty());
    const nlohmann::ordered_json json = setup_to_json(values);
    std::vector<std::string> keys;
    for (const auto& item : json.items()) {
        keys.push_back(item.key());
    }
    // An ordered_json keeps the order of insertion, so this fixes the order of the keys as well as
    // their names.
    EXPECT_EQ(keys, (Labels{"mode", "jump_count", "combinations", "triple", "quadruple", "jump_off_jumps",
                            "jump_off_extra", "second_phase_first_jump", "jump_labels", "jump_off_labels"}));
}

TEST(ProtocolSetupDialogTest, ProgressiveHidesCombinationsAndRefusesNine)
{
    look::ScriptedPrompter prompter;
    ProtocolSetupDialog dialog(prompter, QStringLiteral("progressive_score"));
    EXPECT_FALSE(dialog.form()->isRowVisible(dialog.combinations_edit()));
    EXPECT_FALSE(dialog.form()->isRowVisible(dialog.quadruple_edit()));
    // In this mode the jump-off field is not created at all, so code that asks for it has to
    // expect null.
    EXPECT_EQ(dialog.jump_off_edit(), nullptr);
    dialog.jump_count_spin()->setValue(9); // typed: the step does not bar it
    ASSERT_EQ(dialog.jump_count_spin()->value(), 9);
    dialog.validate_and_accept();
    ASSERT_EQ(prompter.calls().size(), 1u);
    EXPECT_EQ(prompter.calls()[0].title, QStringLiteral("Hibás akadályszám"));
    EXPECT_EQ(prompter.calls()[0].text,
              QStringLiteral("A fokozatos nehézségű versenyszámban 8 vagy 10 akadály lehet."));
    // Rejected is also the value a dialog starts with, so this shows that it was not accepted. It
    // can then be corrected and validated again.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    dialog.jump_count_spin()->setValue(8);
    dialog.validate_and_accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(ProtocolSetupDialogTest, TwoRoundNeedsASecondRoundCourse)
{
    look::ScriptedPrompter prompter;
    ProtocolSetupDialog dialog(prompter, QStringLiteral("two_round"), nullptr,
                               nlohmann::json{{"jump_off_jumps", "x"}, {"combinations", "5"}});
    dialog.show();
    dialog.validate_and_accept();
    ASSERT_EQ(prompter.calls().size(), 1u);
    EXPECT_EQ(prompter.calls()[0].title, QStringLiteral("Hiányzó 2. fordulós pálya"));
    EXPECT_EQ(prompter.calls()[0].text,
              QStringLiteral("A kétfordulós versenyszámhoz add meg a 2. forduló ugrásait."));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The focus moves to the field that has to be corrected.
    EXPECT_EQ(dialog.focusWidget(), dialog.jump_off_edit());

    dialog.jump_off_edit()->setText(QStringLiteral("1-2-3"));
    look::save_screenshot(dialog, QStringLiteral("protocol_setup_two_round"));
    dialog.validate_and_accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.setup_values().jump_off_labels, (Labels{"1", "2", "3"}));
    EXPECT_EQ(dialog.setup_values().jump_off_jumps, "1-2-3");
}

// Unlike the two-round mode, these modes may be set up before the jump-off course is known. One
// prompter serves both dialogs, so the final check covers the two of them.
TEST(ProtocolSetupDialogTest, EmptyJumpOffIsAcceptedInJumpOffModes)
{
    look::ScriptedPrompter prompter;
    for (const char* mode : {"faults_time_jump_off", "style_jump_off"}) {
        SCOPED_TRACE(mode);
        ProtocolSetupDialog dialog(prompter, QString::fromLatin1(mode));
        dialog.validate_and_accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(dialog.setup_values().jump_off_labels.empty());
    }
    EXPECT_TRUE(prompter.calls().empty());
}

} // namespace
} // namespace vyx::gui::protocol
