/*
 * Drives the fee editor at two levels. The ExtraSettingsEditor tests build the dialog from
 * hand-made inputs and a scripted prompter and read the outcome from values(), with no payments
 * window. The FeeEditorWindow tests get the dialog from a window's create_extra_settings_editor()
 * and hand it back to apply_extra_settings_editor(), which writes prices, rows, pending
 * operations, journal entries and stored VAT codes. Edits touch only the dialog until it is
 * applied, so those tests check the dialog first and the window's book afterwards. Prompter
 * answers have to be queued before the call that asks.
 */
#include "gui/payments_window/extra_settings_dialog.h"

#include <memory>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/activity_log.h"
#include "gui/checkout/operator_profiles.h"
#include "gui/look/screenshot.h"
#include "gui/look/scripted_prompter.h"
#include "gui/payments_window/payments_window.h"
#include "payments/payment_state.h"
#include "payments_window_harness.h"

namespace vyx::gui::payments_window
{
namespace
{

using Json = nlohmann::json;
using vyx::test::PaymentsWindowHarness;

// Selects an entry by the code kept as item data, not by its text, so "27" finds the entry shown
// as "27%". For an unknown code findData gives -1, which deselects the combo, and currentData is
// then invalid.
void choose(QComboBox* combo, const char* code)
{
    combo->setCurrentIndex(combo->findData(QString::fromUtf8(code)));
}

// The price and the code are tied together only by the label, so both are stored under the same
// key, and the tests look the row up by that label again.
ExtraSettingsInputs one_item(double net, const std::string& code)
{
    ExtraSettingsInputs inputs;
    inputs.prices.set("Áram", net);
    inputs.invoice_vat_rates["Áram"] = code;
    return inputs;
}

// Each case goes through the editor in one order: open in gross, perhaps change the code, save,
// switch to net. For 999 at 27 the gross is 1268.73, shown as 1269. Saving divides what is shown,
// 1269 / 1.27 = 999.2126, and the net view rounds that back to 999.
TEST(ExtraSettingsEditor, AmountsConvertWithTheirRowsCode)
{
    struct Case
    {
        const char* name;
        double net;
        const char* code;
        const char* code_while_gross; // chosen before saving, nullptr: kept
        // The shown amounts are whole numbers and compare exactly; saved_net comes from a division
        // and needs a tolerance.
        double shown_gross;
        double saved_net;
        double shown_net;
    };
    const Case cases[] = {
        {"gross 1270 at 27 is net 1000", 1000, "27", nullptr, 1270, 1000, 1000},
        {"a code changed to TAM while gross keeps the gross as net", 1000, "27", "TAM", 1270, 1270, 1270},
        {"net 999 round-trips through 1269", 999, "27", nullptr, 1269, 999.2125984251969, 999},
        {"an exempt item shows the same in both modes", 500, "AAM", nullptr, 500, 500, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        look::ScriptedPrompter prompter;
        ExtraSettingsDialog editor(one_item(c.net, c.code), prompter);
        QDoubleSpinBox* amount = editor.extra_amount(QStringLiteral("Áram"));
        // A label without a row gives a null amount box, so the test has to stop here before using
        // it.
        ASSERT_NE(amount, nullptr);
        EXPECT_TRUE(editor.price_mode_switch()->isChecked()) << "the editor opens showing gross prices";
        EXPECT_EQ(amount->value(), c.shown_gross);
        // The code has to change while gross is on display and before values() is read. The number
        // in the box stays at 1270 and is only read differently: with TAM no tax is taken off, so
        // 1270 is saved as net instead of 1000.
        if (c.code_while_gross)
            choose(editor.extra_vat(QStringLiteral("Áram")), c.code_while_gross);
        // values() is read in gross mode on purpose, so the net result proves that saving converts
        // with the row's own code whatever the switch shows.
        EXPECT_NEAR(*editor.values().extra_prices.find("Áram"), c.saved_net, 1e-6);
        // The switch rewrites the same amount box in place, so the pointer fetched earlier stays
        // usable.
        editor.price_mode_switch()->setChecked(false);
        EXPECT_EQ(amount->value(), c.shown_net);
    }
}

// The inputs carry default prices but no entry in extra_vat_rates, so the 27 on each row can only
// come from the editor's own fallback.
TEST(ExtraSettingsEditor, ItemsWithoutACodeShow27AndSaveTheVatFlag)
{
    look::ScriptedPrompter prompter;
    ExtraSettingsInputs inputs;
    inputs.prices = payments::FeeSettings::defaults().extra_prices;
    ExtraSettingsDialog editor(inputs, prompter);
    // Fixing the number of default items also keeps the loop below from passing over an empty
    // list.
    ASSERT_EQ(editor.extra_labels().size(), 5);
    for (const QString& label : editor.extra_labels()) {
        SCOPED_TRACE(label.toStdString());
        EXPECT_EQ(editor.extra_vat(label)->currentText().toStdString(), "27%");
        EXPECT_EQ(editor.extra_vat(label)->currentData(Qt::ToolTipRole).toString().toStdString(),
                  "27% áfakulcs");
    }
    // The boolean flag per item is saved beside the code; at 27 percent it has to be true.
    const ExtraSettingsValues values = editor.values();
    for (const auto& [label, vat] : values.extra_vat.entries())
        EXPECT_TRUE(vat) << label;
}

// add_vat_options is static and fills a bare combo, so the entries are checked without building a
// dialog.
TEST(ExtraSettingsEditor, CodeEntriesAndTheirTooltips)
{
    struct Case
    {
        const char* code;
        const char* text;
        const char* tooltip;
    };
    // Numeric codes get a percent sign and a tooltip made from the number, and 0 counts as a
    // number: "0" becomes "0%". Letter codes are shown unchanged and have a tooltip of their own.
    const Case cases[] = {
        {"25.5", "25.5%", "25.5% áfakulcs"},
        {"TAM", "TAM", "Tárgyi adómentes"},
        {"F.AFA", "F.AFA", "Fordított áfa"},
        {"0", "0%", "0% áfakulcs"},
    };
    QComboBox combo;
    ExtraSettingsDialog::add_vat_options(&combo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const int index = combo.findData(QString::fromUtf8(c.code));
        // findData answers -1 for a missing code, and reading the text and tooltip at that index
        // would only give confusing empty values.
        ASSERT_GE(index, 0);
        EXPECT_EQ(combo.itemText(index).toStdString(), c.text);
        EXPECT_EQ(combo.itemData(index, Qt::ToolTipRole).toString().toStdString(), c.tooltip);
    }
}

// Two boxes in the notice give two combos, but the saved values hold a single box_vat_rate. A
// choice in either combo therefore has to appear in the other, or the page would show two codes
// while saving one.
TEST(ExtraSettingsEditor, BoxVariantsShareOneCode)
{
    look::ScriptedPrompter prompter;
    ExtraSettingsInputs inputs;
    // Each box takes two lines, its name and then its price, so these four lines describe two
    // boxes.
    inputs.event_information = "Mobil box\n30000\nKőbox\n45000";
    ExtraSettingsDialog editor(inputs, prompter);
    const auto combos = editor.box_vat_combos();
    ASSERT_EQ(combos.size(), 2u);
    // The second combo is changed and the first one read, which shows that the choice travels
    // between them.
    choose(combos[1], "TAM");
    EXPECT_EQ(combos[0]->currentData().toString().toStdString(), "TAM");
    const ExtraSettingsValues values = editor.values();
    // An exempt code clears the enabled flag, while the rate keeps the code itself, so TAM is not
    // lost.
    EXPECT_FALSE(values.box_vat_enabled);
    EXPECT_EQ(values.box_vat_rate, "TAM");
}

TEST(ExtraSettingsEditor, NewItemsAreCheckedAndTakeTheDisplayedMode)
{
    look::ScriptedPrompter prompter;
    ExtraSettingsDialog editor(one_item(1000, "27"), prompter);
    // A name made only of spaces counts as missing.
    editor.new_name()->setText(QStringLiteral("  "));
    editor.add_extra_item();
    // The list already has "Áram". The duplicate check ignores case, for the accented first letter
    // too.
    editor.new_name()->setText(QStringLiteral("áram"));
    editor.add_extra_item();
    const auto shown = prompter.calls_of(look::PromptKind::Information);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text.toStdString(), "Add meg az extra tétel nevét.");
    EXPECT_EQ(shown[1].text.toStdString(), "Ez az extra tétel már szerepel a listában.");
    EXPECT_EQ(editor.new_name()->text().toStdString(), "áram") << "a refused name stays for correction";

    // The spaces around the name are trimmed before storing, since the item is found below as
    // "Forgács". The amount is taken in the mode on display: 2540 gross at 27 percent is 2540 /
    // 1.27 = 2000 net.
    editor.new_name()->setText(QStringLiteral(" Forgács "));
    editor.new_amount()->setValue(2540);
    editor.add_extra_item();
    // Only an accepted item empties the two input fields, in contrast to the refused name above.
    EXPECT_TRUE(editor.new_name()->text().isEmpty());
    EXPECT_EQ(editor.new_amount()->value(), 0.0);
    EXPECT_NEAR(*editor.values().extra_prices.find("Forgács"), 2000.0, 1e-9) << "entered as gross";
}

// The editor on a payments window over three riders who all hold power.
class FeeEditorWindow : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        // The log paths are set for the whole process, not for one window. They point into this
        // test's data directory so that journalled() counts only this test's entries, and TearDown
        // has to put them back.
        app::set_activity_log_paths(app::ActivityLogPaths{data_dir() / "logs/activity-log.jsonl",
                                                          data_dir() / "fallback/activity-log.jsonl"});
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        checkout::save_operator_profiles({QStringLiteral("Kata")}, QStringLiteral("Kata"), harness->settings);
        // Rows are later addressed by rider and horse joined with a bar, such as "101|H1" for the
        // first entry.
        harness->write_cache({{"101", "Kovács Anna", "H1", "Villám"},
                              {"102", "Szabó Péter", "H2", "Szellő"},
                              {"103", "Nagy Éva", "H3", "Csillag"}});
    }
    // The window goes before the harness, whose settings and prompter it works with, and the log
    // paths are released before the base class finishes with the directory.
    void TearDown() override
    {
        window.reset();
        harness.reset();
        app::set_activity_log_paths(std::nullopt);
        TempDataDirTest::TearDown();
    }
    // Opens the window and gives each of the three rows 2000 of "Áram". Tests that need another
    // notice or other stored codes set them on the harness before calling this.
    void open()
    {
        window = harness->open(std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
        PaymentsWindowHarness::settle(*window);
        ASSERT_EQ(window->payment_rows().size(), 3u);
        for (auto& row : window->payment_rows())
            row.extras.set("Áram", 2000.0);
        // Starting from an empty list means that the operations counted later come from applying
        // the editor.
        window->book().pending_extra_operations.clear();
    }
    // Reads the journal again on each call, so it sees what was written since the last one. The
    // comparison adds 1 or 0 for each entry.
    int journalled(const std::string& action) const
    {
        int count = 0;
        for (const auto& entry : app::read_activities())
            count += entry.action == action;
        return count;
    }

    // Members are destroyed in reverse order, so declaring the harness first keeps it alive longer
    // than the window.
    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
};

// Deleting has two stages. remove_extra_row asks and drops the row from the editor; only applying
// takes the item off the riders' rows, records the operations, writes the journal and removes the
// price.
TEST_F(FeeEditorWindow, AnItemDeletedForEverybodyLeavesEveryRowAsSharedOperations)
{
    open();
    std::unique_ptr<ExtraSettingsDialog> editor(window->create_extra_settings_editor());
    harness->prompter.answer_question(true);
    editor->remove_extra_row(QStringLiteral("Áram"));
    const auto questions = harness->prompter.calls_of(look::PromptKind::Question);
    // The 3 in the question is the number of payment rows that still hold the item, so it follows
    // from the rows filled by open().
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].text.toStdString(),
              "Ebből az extra tételből még 3 db van felvéve.\n\nBiztosan törlöd a(z) „Áram” tételt? A törlés "
              "minden kezelőnél, minden érintett lovasnál és lónál érvényesül.");
    EXPECT_FALSE(editor->extra_labels().contains(QStringLiteral("Áram")));

    ASSERT_TRUE(window->apply_extra_settings_editor(*editor));
    for (const auto& row : window->payment_rows())
        EXPECT_EQ(row.extras.find("Áram"), nullptr);
    // One operation per affected row: the delta is the full amount taken away, 0 - 2000 = -2000,
    // and base_payload keeps the extras as they were before the deletion.
    ASSERT_EQ(window->book().pending_extra_operations.size(), 3u);
    for (const auto& operation : window->book().pending_extra_operations) {
        EXPECT_EQ(operation["delta"], -2000.0);
        EXPECT_EQ(operation["base_payload"]["extras"]["Áram"], 2000.0);
    }
    // The journal also gets one entry per row, not one for the whole deletion.
    EXPECT_EQ(journalled("Törlés mindenkinél"), 3);
    EXPECT_EQ(window->book().settings.extra_prices.find("Áram"), nullptr);
}

// Loading from the notice does three things: a listed item already known gets the new price but
// keeps its code, a new one is added, and one the notice lacks is removed after a question.
TEST_F(FeeEditorWindow, AReListedItemKeepsItsCodeAndTheRowsAmounts)
{
    // The space in "12 000" is a thousands separator, so the price has to be read as 12000.
    harness->owner.information = "Áram: 12 000 Ft\nForgács: 2 500 Ft";
    // The exempt code makes gross equal net, which is why 12000 is expected both in the gross view
    // and in the saved net price.
    harness->settings.set_value(QStringLiteral("szamlazz_hu/extra_vat_rates"),
                                QString::fromUtf8(R"({"Áram": "TAM"})"));
    open();
    // Replaces the price list by one item the notice lists, at an older price, and one it does
    // not.
    window->book().settings.extra_prices.clear();
    window->book().settings.extra_prices.set("Áram", 9000.0);
    window->book().settings.extra_prices.set("Kis széna", 1500.0);
    std::unique_ptr<ExtraSettingsDialog> editor(window->create_extra_settings_editor());
    harness->prompter.answer_question(true); // the hay the notice no longer lists
    editor->load_prices_from_event_information();

    const auto questions = harness->prompter.calls_of(look::PromptKind::Question);
    ASSERT_EQ(questions.size(), 1u) << "only the unlisted item is asked about";
    EXPECT_NE(questions[0].text.indexOf(QStringLiteral("„Kis széna”")), -1);
    EXPECT_EQ(editor->extra_labels(), (QStringList{QStringLiteral("Áram"), QStringLiteral("Forgács")}));
    EXPECT_EQ(editor->extra_vat(QStringLiteral("Áram"))->currentData().toString().toStdString(), "TAM");
    EXPECT_EQ(editor->extra_amount(QStringLiteral("Áram"))->value(), 12000.0);
    const auto shown = harness->prompter.calls_of(look::PromptKind::Information);
    // The closing summary is looked for in the last message, whatever was shown before it; back()
    // needs a non-empty list.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text.toStdString(),
              "Betöltve a versenykiírásból: 2 extra tétel. A korábban használt, de a kiírásban nem szereplő "
              "tételek törölve.");

    // The price goes from 9000 to 12000, yet the rows keep their 2000 and no operation is queued:
    // a new price does not recalculate amounts already recorded.
    ASSERT_TRUE(window->apply_extra_settings_editor(*editor));
    for (const auto& row : window->payment_rows())
        EXPECT_EQ(*row.extras.find("Áram"), 2000.0);
    EXPECT_TRUE(window->book().pending_extra_operations.empty());
    EXPECT_EQ(*window->book().settings.extra_prices.find("Áram"), 12000.0);
}

// The editor is applied twice. The untouched first pass has to stay silent, so the single message
// counted later belongs to the second pass.
TEST_F(FeeEditorWindow, ApplyingWritesTheCodesAndExplainsANewFacilityFee)
{
    open();
    std::unique_ptr<ExtraSettingsDialog> editor(window->create_extra_settings_editor());
    ASSERT_TRUE(window->apply_extra_settings_editor(*editor));
    EXPECT_TRUE(harness->prompter.calls_of(look::PromptKind::Information).empty())
        << "unchanged facility settings need no notice";

    // The mode is switched before the amount is typed, so 1000 is taken as net. The notice then
    // quotes the gross, 1000 * 1.27 = 1270.
    editor->price_mode_switch()->setChecked(false);
    editor->facility_amount()->setValue(1000);
    choose(editor->facility_vat(), "27");
    choose(editor->box_vat_combos()[0], "TAM");
    ASSERT_TRUE(window->apply_extra_settings_editor(*editor));
    const auto shown = harness->prompter.calls_of(look::PromptKind::Information);
    // The prompter keeps all its calls, so this counts the messages of both passes together.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title.toStdString(), "Létesítményhasználati díj");
    // rfind with start position 0 can only match at the beginning, which makes this a prefix test;
    // the message may go on after it.
    EXPECT_EQ(shown[0].text.toStdString().rfind("A beállítás mentve. Minden ló, amelynek nincs boxfoglalása, "
                                                "naponta 1 270 Ft bruttó létesítményhasználati díjat kap.",
                                                0),
              0u)
        << shown[0].text.toStdString();
    EXPECT_EQ(window->book().settings.facility_fee_net, 1000.0);
    // The exempt code turns box VAT off, but the configured flag is set, so a chosen exemption can
    // be told from a code never chosen.
    EXPECT_FALSE(window->book().settings.box_vat_enabled);
    EXPECT_TRUE(window->book().settings.box_vat_configured);

    // The defaults are stored as JSON text with keys of the form kind|label. Box and facility use
    // * as the label, while extras have one key each.
    const Json defaults =
        Json::parse(harness->settings.text(QStringLiteral("szamlazz_hu/vat_defaults")).toStdString());
    EXPECT_EQ(defaults["box|*"], "TAM");
    EXPECT_EQ(defaults["facility|*"], "27");
    // This item was never touched in the editor, yet its fallback code is written out as well.
    EXPECT_EQ(defaults["extra|Kis széna"], "27");
    EXPECT_EQ(harness->settings.text(QStringLiteral("szamlazz_hu/box_vat_rate")).toStdString(), "TAM");
    EXPECT_EQ(Json::parse(harness->settings.text(QStringLiteral("szamlazz_hu/extra_vat_rates")).toStdString())
                  .size(),
              5u);
    EXPECT_FALSE(harness->settings.contains(QStringLiteral("billing_settings/pending_sync")))
        << "the fee editor's codes stay on this machine";
}

// Without an event the editor can still be created and typed into, but applying it warns, returns
// false and leaves the book alone. The typed 5000 stays in the dialog, so it is not lost.
TEST_F(FeeEditorWindow, WithoutAPaymentListNothingIsApplied)
{
    window = harness->open(std::nullopt, std::nullopt, false);
    PaymentsWindowHarness::settle(*window);
    std::unique_ptr<ExtraSettingsDialog> editor(window->create_extra_settings_editor());
    editor->facility_amount()->setValue(5000);
    EXPECT_FALSE(window->apply_extra_settings_editor(*editor));
    const auto warnings = harness->prompter.calls_of(look::PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text.toStdString(),
              "A díjak mentéséhez előbb töltsd be a verseny fizetési listáját.");
    EXPECT_EQ(window->book().settings.facility_fee_net, 0.0);
    EXPECT_EQ(editor->facility_amount()->value(), 5000.0);
}

// Runs only when the variable names a folder. It takes two pictures from two separate windows: the
// gross view, then the net view with items from other operators.
TEST_F(FeeEditorWindow, Screenshots)
{
    if (qEnvironmentVariableIsEmpty("VYX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "VYX_SCREENSHOT_DIR is not set";
    harness->owner.information = "Kőbox\n45000\nMobil box\n30000";
    open();
    // This reference points into the current window's book and ends with that window, so the
    // second half goes through window->book() again.
    payments::FeeSettings& fees = window->book().settings;
    const std::pair<const char*, double> prices[] = {{"Kis széna", 1500},
                                                     {"Nagy széna", 3000},
                                                     {"Kis szalma", 1200},
                                                     {"Nagy szalma", 2500},
                                                     {"Áram", 12000}};
    for (const auto& [label, net] : prices)
        fees.extra_prices.set(label, net);
    fees.facility_fee_net = 1000;
    window->showNormal();
    PaymentsWindowHarness::settle(*window);
    window->resize(1480, 960);
    window->open_settings();
    PaymentsWindowHarness::settle(*window);
    EXPECT_TRUE(look::save_screenshot(*window, QStringLiteral("fee-editor-gross")));
    // The first window is destroyed before open() builds the next, so two never exist side by
    // side.
    window->close();
    window.reset();

    // Other operators' items, read from the audit, in the net view of a fresh editor.
    open();
    for (const auto& [label, net] : prices)
        window->book().settings.extra_prices.set(label, net);
    // These amounts agree with the audit entries merged below: 3000 is two pieces at 1500.
    // "Forgács" is not in the price list at all.
    window->payment_rows()[0].extras.set("Kis széna", 3000.0);
    window->payment_rows()[1].extras.set("Forgács", 2500.0);
    // An entry finds its row through row_key. The second entry has no quantity and no note, so the
    // picture also shows a row without them.
    payments::merge_extra_item_audit(window->book().extra_item_audit, payments::StateJson::parse(R"([
        {"row_key": "101|H1", "label": "Kis széna", "delta": 3000, "quantity": 2, "operator": "Béla",
         "timestamp": "2026-05-01T10:05:00+02:00", "note": "reggeli etetés"},
        {"row_key": "102|H2", "label": "Forgács", "delta": 2500, "operator": "Dóra",
         "timestamp": "2026-05-01T11:40:00+02:00"}])"));
    window->showNormal();
    PaymentsWindowHarness::settle(*window);
    window->resize(1480, 960);
    window->open_settings();
    PaymentsWindowHarness::settle(*window);
    auto* editor = window->findChild<ExtraSettingsDialog*>();
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->external_row_count(), 2);
    editor->price_mode_switch()->setChecked(false);
    // The switch and the layout have to be processed first, or the scroll bar's maximum below
    // could still be an old one.
    QCoreApplication::processEvents();
    // The other operators' section closes the page.
    if (auto* host = qobject_cast<QScrollArea*>(editor->property("workspace_host").value<QObject*>()))
        host->verticalScrollBar()->setValue(host->verticalScrollBar()->maximum());
    // Lets the scrolled view repaint before the picture is taken.
    QCoreApplication::processEvents();
    EXPECT_TRUE(look::save_screenshot(*window, QStringLiteral("fee-editor-net-other-operators")));
}

} // namespace
} // namespace vyx::gui::payments_window
