#include "gui/checkout/bulk_extra_dialog.h"

#include <fstream>

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/settings_store.h"
#include "gui/look/screenshot.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/url_opener.h"

namespace vyx::gui::checkout
{
namespace
{

using payments::PaymentRow;

PaymentRow row(std::string rider, std::string horse)
{
    PaymentRow r;
    r.rider_name = std::move(rider);
    r.horse_name = std::move(horse);
    return r;
}

// Positions matter: 0 to 2 are Kiss Anna, 3 is Nagy Béla and 4 is Tóth Ödön. Kiss Anna has two
// horses and one payment without a horse, which gives both a rider to be merged and a name that is
// ambiguous when horses are the target.
std::vector<PaymentRow> rows()
{
    return {row("Kiss Anna", "Villám"), row("Kiss Anna", "Csillag"), row("Kiss Anna", ""),
            row("Nagy Béla", "Szellő"), row("Tóth Ödön", "Bogár")};
}

struct Entry
{
    QString text;
    bool checked;
    bool enabled;
    bool operator==(const Entry&) const = default;
};

// GoogleTest prints entries with this when a comparison fails. It is found through the namespace
// of Entry, so it has to stay beside it.
std::ostream& operator<<(std::ostream& out, const Entry& entry)
{
    return out << entry.text.toStdString() << (entry.checked ? " [x]" : " [ ]")
               << (entry.enabled ? "" : " disabled");
}

// Reads the list in display order, so comparing with an expected vector also checks the order of
// the recipients.
std::vector<Entry> entries(const BulkExtraDialog& dialog)
{
    std::vector<Entry> out;
    for (int i = 0; i < dialog.recipient_list()->count(); ++i) {
        const QListWidgetItem* item = dialog.recipient_list()->item(i);
        out.push_back(
            {item->text(), item->checkState() == Qt::Checked, (item->flags() & Qt::ItemIsEnabled) != 0});
    }
    return out;
}

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

class BulkExtraDialogTest : public ::testing::Test
{
protected:
    // The dialog gets a plain pointer to settings and reports to the fixture's opener and
    // prompter, so it must not outlive the fixture. A test's local dialog is destroyed before
    // those members.
    std::unique_ptr<BulkExtraDialog> make(std::vector<int> initial = {}, const char* target = "rider",
                                          std::map<QString, double> prices = {{text("Áramdíj"), 1500},
                                                                              {text("Wifi"), 2000}},
                                          QStringList workbooks = {})
    {
        return std::make_unique<BulkExtraDialog>(rows(), std::move(prices), std::move(initial), text(target),
                                                 settings.get(), std::move(workbooks), opener, prompter);
    }

    // Stands before settings, whose file lies in this directory: members are built in this order
    // and destroyed in reverse.
    test::TempDir dir;
    std::unique_ptr<app::SettingsStore> settings =
        std::make_unique<app::SettingsStore>(dir.path() / "settings.ini");
    look::RecordingUrlOpener opener;
    look::ScriptedPrompter prompter;
};

TEST_F(BulkExtraDialogTest, InitialRecipientsFollowTheTarget)
{
    // Index 99 is outside the five rows and is dropped, and the second 0 adds nothing. Rows 0 and
    // 1 belong to the same rider, so the rider target shows one entry.
    auto dialog = make({0, 1, 99, 0});
    EXPECT_EQ(entries(*dialog), (std::vector<Entry>{{text("Kiss Anna"), true, true}}));
    // Switching to horses splits the rider into the rows given at the start, 0 and 1. Row 2 of the
    // same rider was not among them and does not appear.
    dialog->horse_button()->click();
    EXPECT_EQ(entries(*dialog), (std::vector<Entry>{{text("Kiss Anna · Villám"), true, true},
                                                    {text("Kiss Anna · Csillag"), true, true}}));
    EXPECT_EQ(dialog->count_badge()->text(), text("2 címzett kiválasztva"));

    auto horses = make({3}, "horse");
    EXPECT_TRUE(horses->horse_button()->isChecked());
    EXPECT_EQ(entries(*horses), (std::vector<Entry>{{text("Nagy Béla · Szellő"), true, true}}));
}

TEST_F(BulkExtraDialogTest, PastedNamesAreRecognisedPerTarget)
{
    struct Case
    {
        std::string name;
        const char* pasted;
        bool horse;
        std::vector<Entry> expected;
    };
    // An entry can end in three states. A clear match is ticked; a doubtful one carries the
    // warning sign and is unticked but can still be ticked; a name without a match is disabled.
    // The cases also show that a line break and a semicolon both separate names, and that "toth
    // odon" matches "Tóth Ödön" without case or accents and is merged with it.
    const std::vector<Case> cases = {
        {"a rider with several horses, horse target",
         "Kiss Anna",
         true,
         {{text("⚠  Kiss Anna · Villám"), false, true}, {text("⚠  Kiss Anna · Csillag"), false, true}}},
        {"the same rider, rider target", "Kiss Anna", false, {{text("Kiss Anna"), true, true}}},
        {"the same name twice", "Tóth Ödön\ntoth odon", false, {{text("Tóth Ödön"), true, true}}},
        {"nothing found",
         "Senki Sem;Nagy Béla",
         false,
         {{text("⚠  Senki Sem · nincs találat"), false, false}, {text("Nagy Béla"), true, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dialog = make();
        if (c.horse)
            dialog->horse_button()->click();
        dialog->names_edit()->setPlainText(text(c.pasted));
        EXPECT_TRUE(entries(*dialog).empty()); // typing alone recognises nothing
        dialog->recognize_names();
        EXPECT_EQ(entries(*dialog), c.expected);
    }

    // Switching the target recognises the pasted names again.
    auto dialog = make();
    dialog->names_edit()->setPlainText(text("Kiss Anna"));
    dialog->recognize_names();
    dialog->horse_button()->click();
    // The rider's two horses are both offered, but as doubtful matches they start unticked, so no
    // row is selected.
    EXPECT_EQ(entries(*dialog).size(), 2u);
    EXPECT_TRUE(dialog->selected_row_indices().empty());
}

TEST_F(BulkExtraDialogTest, SummaryCountsRecipientsQuantityAndPrice)
{
    auto dialog = make({0, 3, 4}, "horse");
    dialog->quantity_field()->setValue(2);
    // 1500 is the price of "Áramdíj", which is preferred as the starting label. The map itself
    // would give "Wifi" first, because "W" has a lower code than "Á".
    EXPECT_EQ(dialog->price_field()->value(), 1500);
    // 3 recipients × 2 pieces × 1500 Ft gives 9000 Ft.
    EXPECT_EQ(dialog->calculation_card()->text(),
              text("3 címzett × 2 × 1 500 Ft\nÖsszesen hozzáadva  9 000 Ft"));
    EXPECT_EQ(dialog->apply_button()->text(), text("Tétel hozzáadása 3 címzetthez"));
    EXPECT_TRUE(dialog->apply_button()->isEnabled());
    dialog->validate_and_accept();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    const ExtraItemRequest request = dialog->values();
    EXPECT_EQ(request.row_indices, (std::vector<int>{0, 3, 4}));
    EXPECT_EQ(request.label, text("Áramdíj"));
    EXPECT_EQ(request.quantity, 2);
    EXPECT_EQ(request.target, text("horse"));
    // Nothing in this test touches that choice, so true is the value the dialog starts with.
    EXPECT_TRUE(request.increase_existing);

    dialog->set_all_recipients(false);
    EXPECT_FALSE(dialog->apply_button()->isEnabled());
    EXPECT_EQ(dialog->count_badge()->text(), text("0 címzett kiválasztva"));
}

TEST_F(BulkExtraDialogTest, WithoutPowerFeeTheFirstLabelInCaseInsensitiveOrderIsChosen)
{
    // The map orders by character code and would put "Zászló" first, since capitals precede small
    // letters. Getting "alom" shows that the dialog sorts its labels without regard to case.
    auto dialog = make({}, "rider", {{text("wifi"), 2000}, {text("Zászló"), 300}, {text("alom"), 800}});
    EXPECT_EQ(dialog->label_box()->currentText(), text("alom"));
    EXPECT_EQ(dialog->price_field()->value(), 800);
    dialog->label_box()->setCurrentText(text("Zászló"));
    EXPECT_EQ(dialog->price_field()->value(), 300);
}

TEST_F(BulkExtraDialogTest, InvalidRequestsKeepTheDialogOpen)
{
    struct Case
    {
        std::string name;
        std::vector<int> initial;
        std::map<QString, double> prices;
        QString message;
    };
    // Each case spoils one condition and keeps the other two valid, so the message can come from
    // one check alone.
    const std::vector<Case> cases = {
        {"no recipient", {}, {{text("Áramdíj"), 1500}}, text("Válassz legalább egy címzettet.")},
        {"no label", {0}, {}, text("Nincs beállított extra tétel. Előbb hozd létre a Beállítások ablakban.")},
        {"no price", {0}, {{text("Ingyen"), 0}}, text("Az egységár legyen nagyobb nullánál.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own prompter, so the count of one call below is not affected by the
        // cases before it.
        look::ScriptedPrompter answers;
        BulkExtraDialog dialog(rows(), c.prices, c.initial, text("rider"), nullptr, {}, opener, answers);
        // Called directly instead of through the apply button, which is disabled when no recipient
        // is chosen and would then ignore a click.
        dialog.validate_and_accept();
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        ASSERT_EQ(answers.calls().size(), 1u);
        EXPECT_EQ(answers.calls()[0].title, text("Extra tétel"));
        EXPECT_EQ(answers.calls()[0].text, c.message);
    }
}

TEST_F(BulkExtraDialogTest, ExcelOpensTheWorkbookElseTheProgramElseTellsSo)
{
    const auto workbook = dir.path() / "fizetes.xlsx";
    // The file has to exist on disk, but its content does not matter: the opener records the
    // address and nothing reads the workbook.
    std::ofstream(workbook) << "x";
    const QString existing = QString::fromStdString(workbook.string());
    const QString missing = QString::fromStdString((dir.path() / "nincs.xlsx").string());

    // The empty path and the missing file are skipped, and the first workbook that exists is
    // opened.
    auto dialog = make({}, "rider", {}, {QString(), missing, existing});
    dialog->open_excel();
    EXPECT_EQ(opener.opened(), QList<QUrl>{QUrl::fromLocalFile(existing)});

    look::RecordingUrlOpener program;
    BulkExtraDialog without(rows(), {}, {}, text("rider"), nullptr, {missing}, program, prompter);
    without.open_excel();
    EXPECT_EQ(program.opened(), QList<QUrl>{QUrl(text("ms-excel:"))});
    // This prompter is shared with the first dialog, so both the opened workbook and the fallback
    // to the program passed without a message.
    EXPECT_TRUE(prompter.calls().empty());

    // Records each address but reports failure. The dialog therefore tries the workbook, then the
    // program, and tells the user once both have failed.
    look::RecordingUrlOpener refusing(false);
    BulkExtraDialog failing(rows(), {}, {}, text("rider"), nullptr, {existing}, refusing, prompter);
    failing.open_excel();
    EXPECT_EQ(refusing.opened(), (QList<QUrl>{QUrl::fromLocalFile(existing), QUrl(text("ms-excel:"))}));
    ASSERT_EQ(prompter.calls().size(), 1u);
    EXPECT_EQ(prompter.calls()[0].title, text("Excel megnyitása"));
    EXPECT_EQ(prompter.calls()[0].text, text("Az Excel nem indítható el ezen a számítógépen."));
}

TEST_F(BulkExtraDialogTest, ReopensWithTheSizeAndSplittersItWasClosedWith)
{
    QList<int> pages;
    QList<int> heights;
    {
        auto dialog = make({0});
        dialog->show();
        dialog->resize(1120, 700);
        // The new size has to reach the layout before the splitters are set, or their sizes would
        // be worked out for the old one.
        QApplication::processEvents();
        dialog->page_splitter()->setSizes({640, 400});
        dialog->name_splitter()->setSizes({260, 150});
        // The sizes are read back instead of reusing the numbers above, because a splitter adjusts
        // what it is given to the space it has.
        pages = dialog->page_splitter()->sizes();
        heights = dialog->name_splitter()->sizes();
        // The first dialog is closed and destroyed within this block, so the second one can get
        // its layout from the settings alone.
        dialog->reject();
    }
    for (const char* suffix : {"geometry", "columns", "name_heights"})
        EXPECT_TRUE(settings->contains(BulkExtraDialog::layout_key(text(suffix)))) << suffix;
    auto again = make({0});
    again->show();
    QApplication::processEvents();
    EXPECT_EQ(again->size(), QSize(1120, 700));
    EXPECT_EQ(again->page_splitter()->sizes(), pages);
    EXPECT_EQ(again->name_splitter()->sizes(), heights);
}

TEST_F(BulkExtraDialogTest, DoubtfulMatchesCanBeTickedByHand)
{
    auto dialog = make({}, "rider");
    dialog->names_edit()->setPlainText(text("Kiss Anna\nNagy Béla\nSenki Sem"));
    // The click recognises the pasted names by itself, without recognize_names(). Kiss Anna gives
    // two doubtful entries, while Nagy Béla has a single horse and is ticked at once.
    dialog->horse_button()->click();
    dialog->recipient_list()->item(0)->setCheckState(Qt::Checked);
    dialog->quantity_field()->setValue(2);
    // Row 0 was ticked by hand and row 3 by recognition. The unknown name adds no row.
    EXPECT_EQ(dialog->selected_row_indices(), (std::vector<int>{0, 3}));
    EXPECT_EQ(dialog->count_badge()->text(), text("2 címzett kiválasztva"));
    dialog->show();
    QApplication::processEvents();
    look::save_screenshot(*dialog, text("checkout-bulk-extra"));
}

} // namespace
} // namespace vyx::gui::checkout
