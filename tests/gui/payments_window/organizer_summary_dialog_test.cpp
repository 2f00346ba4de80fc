/*
 * Exercises the organiser's summary dialog, first alone on hand-made rows and then embedded in the
 * accounting workspace of a payments window. The standalone fixture fills rows, inputs and deps,
 * and make() builds a dialog from their current content, so a test must adjust deps before calling
 * it. Message boxes and file choosers go to a scripted prompter whose answers are queued before
 * the action, and sub-dialogs go to a dialog_runner callback, so nothing waits for a user. Saved
 * PDFs are read back through the external pdftotext program. The embedded fixture instead feeds
 * the figures through a cached workbook and a settlements file.
 */
#include "gui/payments_window/organizer_summary_dialog.h"

#include <filesystem>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QProcess>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "common/files.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/look/screenshot.h"
#include "gui/payments_window/accounting_workspace.h"
#include "payments_window_harness.h"

namespace vyx::gui::payments_window
{
namespace
{

namespace fs = std::filesystem;
using common::Json;
using look::PromptKind;

// Extracts the text through standard output, which the "-" argument selects. A crash of the tool
// is retried once; a second one records a test failure and returns an empty string, which the
// caller has to check before searching in it.
std::string pdf_text(const fs::path& pdf)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        QProcess process;
        process.start(QStringLiteral("pdftotext"),
                      {QString::fromStdString(pdf.string()), QStringLiteral("-")});
        process.waitForFinished(-1);
        if (process.exitStatus() == QProcess::CrashExit) {
            std::fprintf(stderr, "pdftotext crashed; running it once more\n");
            continue;
        }
        return process.readAllStandardOutput().toStdString();
    }
    ADD_FAILURE() << "pdftotext crashed twice";
    return {};
}

// Counts matches that do not overlap, because the search resumes behind the whole match: "aa" is
// found once in "aaa". The part must not be empty, or the position would never advance.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Derives the horse number from the licence, so "101" gives "H101" and the rows stay distinct.
// Kiss Anna alone gets a payer; the other riders leave it empty.
payments::PaymentRow payment_row(const std::string& licence, const std::string& rider,
                                 const std::string& horse)
{
    payments::PaymentRow row;
    row.license_no = licence;
    row.rider_name = rider;
    row.horse_no = "H" + licence;
    row.horse_name = horse;
    row.club = "Győri LK";
    row.payer = rider == "Kiss Anna" ? "kiss.anna@example.hu" : "";
    return row;
}

// Where in the grid a button stands: (row, column), or (-1, -1) when it is not in it.
std::pair<int, int> position(const OrganizerSummaryDialog& dialog, const QString& name)
{
    // A button that was taken out of the layout has index -1 but is still in the map. An unknown
    // name throws in at(), so a misspelt name cannot pass for a hidden button.
    const int index = dialog.button_grid->indexOf(dialog.buttons.at(name));
    if (index < 0)
        return {-1, -1};
    int row = 0, column = 0, rows = 0, columns = 0;
    dialog.button_grid->getItemPosition(index, &row, &column, &rows, &columns);
    return {row, column};
}

class OrganizerSummary : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        // One row for each payment state: the first is paid, the second partly paid, and the third
        // stays unpaid and has a prize to receive.
        rows = {payment_row("101", "Kiss Anna", "Villám"), payment_row("102", "Nagy Béla", "Szellő"),
                payment_row("103", "Tóth Gergely", "Csillag")};
        rows[0].stable_fee = 10000;
        rows[0].entry_fees.set("2025.06.14 nevezés", 5000);
        rows[0].paid = true;
        rows[0].payment_method = "Készpénz";
        rows[1].partially_paid = true;
        rows[2].prizes.set("1. 100 cm", 12000);
        // Each row starts in the same three classes, so each state's start list has content. For c
        // = 1 the label is "1.) 100 cm" with a fee of 3500, for c = 3 it is "3.) 120 cm" with
        // 4500.
        for (int c = 1; c <= 3; ++c)
            for (auto& row : rows) {
                const std::string label = std::to_string(c) + ".) " + std::to_string(90 + 10 * c) + " cm";
                row.starts.set(label, 3000 + 500 * c);
                row.start_counts.set(label, 1);
            }
        inputs.box_vat_enabled = true;
        inputs.event_name = "Tavaszi Kupa";
        // One settlement in each direction: cash received with a receipt number, and a transfer
        // paid out whose 12000 equals the prize of the third row.
        inputs.settlements = {{{"paid", true},
                               {"payment_method", "Készpénz"},
                               {"competitor_pays", 27200},
                               {"organizer_pays", 0},
                               {"organizer_claim", 27200},
                               {"receipt_number", "NY-1"}},
                              {{"paid", true}, {"payment_method", "Átutalás"}, {"organizer_pays", 12000}}};
        // The deps hold plain pointers to fixture members, so a dialog must not outlive the
        // fixture. The tests keep their dialogs in local variables, which end before TearDown.
        deps.prompter = &prompter;
        deps.screens = &screens;
    }

    // The dialog keeps the address of rows, so the vector itself must stay in place while the
    // dialog lives.
    std::unique_ptr<OrganizerSummaryDialog> make()
    {
        return std::make_unique<OrganizerSummaryDialog>(rows, inputs, deps);
    }

    std::vector<payments::PaymentRow> rows;
    payments::SummaryInputs inputs;
    OrganizerSummaryDeps deps;
    look::ScriptedPrompter prompter;
    // A fixed screen makes the expected dialog size independent of the machine that runs the test.
    look::FixedScreenProvider screens{
        {look::ScreenInfo{QStringLiteral("a"), QRect(0, 0, 1600, 1000), QRect(0, 0, 1600, 960), 1.0, true}}};
};

TEST_F(OrganizerSummary, WorksOnTheCallersRowsAndFitsTheScreen)
{
    auto dialog = make();
    EXPECT_EQ(dialog->inputs().charges, &rows);
    EXPECT_FALSE(dialog->inputs().settlement_items.empty());
    EXPECT_EQ(dialog->size(), QSize(1180, 820));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Versenyrendezői összesítő"));
    // A change of the rows is seen by the next figures: nothing was copied.
    rows[1].paid = true;
    // The first row was paid from the start and the second has just become so, hence two.
    EXPECT_EQ(dialog->figures().paid_rows, 2);
}

TEST_F(OrganizerSummary, ButtonGridCompactBelowTheBreakAndRelaidOnChange)
{
    auto dialog = make();
    ASSERT_TRUE(dialog->compact_layout()); // 1180 wide
    // Ten buttons, compact: two rows of five.
    EXPECT_EQ(position(*dialog, QStringLiteral("paid_button")), std::make_pair(0, 0));
    EXPECT_EQ(position(*dialog, QStringLiteral("transfer_button")), std::make_pair(0, 4));
    EXPECT_EQ(position(*dialog, QStringLiteral("outgoing_transfer_button")), std::make_pair(1, 0));
    EXPECT_EQ(position(*dialog, QStringLiteral("excel_button")), std::make_pair(1, 4));

    // The dialog is already laid out, so this also checks that the remaining buttons move up to
    // fill the gaps: the preview button ends in column 3 and the last one in column 5.
    dialog->hide_action_buttons({QStringLiteral("online_button"), QStringLiteral("transfer_button"),
                                 QStringLiteral("outgoing_transfer_button"),
                                 QStringLiteral("unresolved_prize_button")});
    // Six left: one row even in compact mode.
    EXPECT_EQ(position(*dialog, QStringLiteral("online_button")), std::make_pair(-1, -1));
    // A hidden button stays in the map and is marked by this property, so code that walks over the
    // buttons can still find it and tell that it has no place.
    EXPECT_TRUE(
        dialog->buttons.at(QStringLiteral("online_button"))->property("excludedFromActionLayout").toBool());
    EXPECT_EQ(position(*dialog, QStringLiteral("preview_button")), std::make_pair(0, 3));
    EXPECT_EQ(position(*dialog, QStringLiteral("excel_button")), std::make_pair(0, 5));

    auto wide = make();
    wide->show();
    // The dialog has to be shown and events processed, because Qt holds back the resize event of a
    // hidden widget and the grid would keep its compact form. At 1400 wide the ten buttons stand
    // in one row, which puts the last in column 9.
    wide->resize(1400, 820);
    QCoreApplication::processEvents();
    EXPECT_FALSE(wide->compact_layout());
    EXPECT_EQ(position(*wide, QStringLiteral("excel_button")), std::make_pair(0, 9));
}

TEST_F(OrganizerSummary, StartListsShowTheirStateWithTheirColumns)
{
    std::vector<std::pair<QString, int>> seen;
    // Takes the place of running the view modally: it inspects the finished dialog and returns at
    // once, where a real modal loop would block the test.
    deps.dialog_runner = [&](QDialog& view) {
        auto* browser = view.findChild<QTextBrowser*>();
        int columns = 0;
        // Tables are child frames of the document's root frame, next to frames of other kinds,
        // which the cast filters out. The widest table gives the column count, and 0 would mean
        // that the view has no table.
        for (QTextFrame* frame : browser->document()->rootFrame()->childFrames())
            if (auto* table = qobject_cast<QTextTable*>(frame))
                columns = std::max(columns, table->columns());
        seen.emplace_back(view.windowTitle(), columns);
        return 0;
    };
    auto dialog = make();
    dialog->buttons.at(QStringLiteral("paid_button"))->click();
    dialog->buttons.at(QStringLiteral("partial_button"))->click();
    dialog->buttons.at(QStringLiteral("unpaid_button"))->click();
    // Comparing the whole list checks the order and the number of views as well as their titles.
    // The unpaid list has two columns fewer than the other two.
    EXPECT_EQ(seen, (std::vector<std::pair<QString, int>>{{QStringLiteral("Fizetett startok"), 10},
                                                          {QStringLiteral("Részben fizetett startok"), 10},
                                                          {QStringLiteral("Fizetetlen startok"), 8}}));
}

TEST_F(OrganizerSummary, ChannelButtonsOpenTheirReports)
{
    std::vector<QString> titles;
    deps.dialog_runner = [&](QDialog& dialog) {
        titles.push_back(dialog.windowTitle());
        return 0;
    };
    auto dialog = make();
    for (const char* name :
         {"online_button", "transfer_button", "outgoing_transfer_button", "unresolved_prize_button"})
        dialog->buttons.at(QString::fromLatin1(name))->click();
    // One title per click; the assertion stops the test before a missing view could lead to an
    // index past the end.
    ASSERT_EQ(titles.size(), 4U);
    EXPECT_EQ(titles[0], QStringLiteral("Online befizetések"));
    EXPECT_EQ(titles[1], QStringLiteral("Bejövő utalások"));
    EXPECT_EQ(titles[3], QStringLiteral("Rendezetlen, kiszámlázatlan és kifizetetlen nyeremények"));
}

TEST_F(OrganizerSummary, PdfHasOneFooterPerPageAndGetsItsSuffix)
{
    // Enough classes for more than one page.
    for (int c = 4; c <= 80; ++c) {
        // Added to the first row before make(), under labels that differ in their class number, so
        // each adds a class of its own to the report.
        const std::string label = std::to_string(c) + ". " + std::to_string(c) + " cm";
        rows[0].starts.set(label, 1000);
        rows[0].start_counts.set(label, 1);
    }
    auto dialog = make();
    // Chosen without a suffix on purpose: the dialog has to add ".pdf" itself and name the
    // completed path in its message.
    const fs::path chosen = root().path() / "osszesito";
    prompter.answer_save_file(QString::fromStdString(chosen.string()));
    ASSERT_TRUE(dialog->save_pdf());
    const fs::path pdf = root().path() / "osszesito.pdf";
    // The prefix is 19 characters long; what the proposed name carries after it is left unchecked.
    EXPECT_EQ(prompter.calls_of(PromptKind::SaveFile).back().initial.left(19),
              QStringLiteral("rendezoi_osszesito_"));
    EXPECT_EQ(
        prompter.calls_of(PromptKind::Information).back().text,
        QStringLiteral("A rendezői összesítő elkészült:\n%1").arg(QString::fromStdString(pdf.string())));
    const std::string text = pdf_text(pdf);
    ASSERT_FALSE(text.empty());
    std::size_t pages = 0;
    // Finds the page count from the footers themselves: the highest number up to 19 that is
    // followed by " / " in the text.
    for (std::size_t page = 1; page < 20; ++page)
        if (text.find(std::to_string(page) + " / ") != std::string::npos)
            pages = page;
    ASSERT_GE(pages, 2U);
    // With two pages, "1 / 2. oldal" and "2 / 2. oldal" must each occur once. A footer with a
    // wrong total would give 0, and one printed twice would give 2.
    for (std::size_t page = 1; page <= pages; ++page)
        EXPECT_EQ(occurrences(text, std::to_string(page) + " / " + std::to_string(pages) + ". oldal"), 1U)
            << page;
    EXPECT_NE(text.find("Versenyrendezői összesítő"), std::string::npos);

    // A suffix in capitals counts as present, so the file must appear under exactly the chosen
    // name and not with a second ".pdf" behind it.
    const fs::path capital = root().path() / "NAGY.PDF";
    prompter.answer_save_file(QString::fromStdString(capital.string()));
    ASSERT_TRUE(dialog->save_pdf());
    EXPECT_TRUE(fs::exists(capital));
}

TEST_F(OrganizerSummary, UnwritableTargetsWarnAndKeepTheEarlierFile)
{
    auto dialog = make();
    for (const auto& [name, title] :
         std::vector<std::pair<std::string, QString>>{{"osszesito.pdf", QStringLiteral("PDF mentés")},
                                                      {"osszesito.xlsx", QStringLiteral("Excel mentés")}}) {
        const fs::path target = root().path() / name;
        // Known old content, so that the check at the end of the loop can tell an untouched file
        // from a truncated or replaced one. For osszesito.pdf the blocked temporary name is
        // ".osszesito.tmp.pdf".
        common::write_file_atomic(target, "former");
        // The temporary name beside the target is taken by a folder.
        fs::create_directories(root().path() /
                               ("." + target.stem().string() + ".tmp" + target.extension().string()));
        prompter.answer_save_file(QString::fromStdString(target.string()));
        const bool saved = name.ends_with(".pdf") ? dialog->save_pdf() : dialog->save_excel();
        EXPECT_FALSE(saved) << name;
        const auto warnings = prompter.calls_of(PromptKind::Warning);
        ASSERT_FALSE(warnings.empty()) << name;
        // The prompter keeps its calls across both passes, so the last warning is the one that
        // belongs to the current file.
        EXPECT_EQ(warnings.back().title, title);
        EXPECT_TRUE(warnings.back().text.startsWith(QStringLiteral("A rendezői összesítő nem menthető:\n%1\n")
                                                        .arg(QString::fromStdString(target.string()))))
            << warnings.back().text.toStdString();
        // A missing file reads as an empty string here and fails the comparison just like changed
        // content.
        EXPECT_EQ(common::read_file(target).value_or(""), "former") << name;
    }
    EXPECT_TRUE(prompter.calls_of(PromptKind::Information).empty());
}

TEST_F(OrganizerSummary, ExcelIsWrittenAndConfirmed)
{
    auto dialog = make();
    const fs::path chosen = root().path() / "osszesito";
    prompter.answer_save_file(QString::fromStdString(chosen.string()));
    ASSERT_TRUE(dialog->save_excel());
    EXPECT_TRUE(fs::exists(root().path() / "osszesito.xlsx"));
    EXPECT_EQ(prompter.calls_of(PromptKind::Information).back().title, QStringLiteral("Excel mentés"));
}

TEST_F(OrganizerSummary, PreviewPaintsThePrintForm)
{
    // The answer has to be queued before the dialog asks for the preview.
    prompter.answer_print_preview(false);
    auto dialog = make();
    dialog->show_print_preview();
    const auto previews = prompter.calls_of(PromptKind::PrintPreview);
    ASSERT_EQ(previews.size(), 1U);
    EXPECT_EQ(previews[0].title, QStringLiteral("Rendezői összesítő – nyomtatási nézet"));
}

// For a reviewer: the start lists and page 1 of the printed summary.
TEST_F(OrganizerSummary, Screenshots)
{
    if (qEnvironmentVariableIsEmpty("VYX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "VYX_SCREENSHOT_DIR is not set";
    QString shot_name;
    // Captures shot_name by reference, so the name assigned before each show_start_list() call
    // decides which file that view is saved to. Events are processed first to let the view lay
    // itself out and paint.
    deps.dialog_runner = [&](QDialog& view) {
        view.show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(look::save_screenshot(view, shot_name));
        return 0;
    };
    auto dialog = make();
    shot_name = QStringLiteral("start-list-paid");
    dialog->show_start_list(QStringLiteral("paid"));
    shot_name = QStringLiteral("start-list-unpaid");
    dialog->show_start_list(QStringLiteral("unpaid"));

    const fs::path pdf = root().path() / "osszesito.pdf";
    prompter.answer_save_file(QString::fromStdString(pdf.string()));
    ASSERT_TRUE(dialog->save_pdf());
    const QString prefix = QString::fromStdString((root().path() / "page").string());
    QProcess process;
    // Renders the first page alone at 110 dpi. With -singlefile the tool adds no page number, so
    // the result is exactly the prefix plus ".png".
    process.start(QStringLiteral("pdftoppm"),
                  {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("110"), QStringLiteral("-f"),
                   QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                   QStringLiteral("-singlefile"), QString::fromStdString(pdf.string()), prefix});
    process.waitForFinished(-1);
    const QString target = QDir(qEnvironmentVariable("VYX_SCREENSHOT_DIR"))
                               .filePath(QStringLiteral("organiser-summary-print.png"));
    // QFile::copy refuses to overwrite, so a picture from an earlier run has to go first. The
    // result is ignored because the file may not exist yet.
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(prefix + QStringLiteral(".png"), target));
}

// Inside the workspace: the report page's first report.
class OrganizerSummaryWorkspace : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        harness = std::make_unique<vyx::test::PaymentsWindowHarness>(root().path());
        harness->write_cache({{"101", "Kovács Anna", "H1", "Villám"},
                              {"102", "Szabó Péter", "H2", "Szellő"},
                              {"103", "Tóth Gergely", "H3", "Csillag", 0.0}});
        window = harness->open(std::string(vyx::test::PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
        vyx::test::PaymentsWindowHarness::settle(*window);
        // A reference to the window's own rows, filled once loading has settled, so the prize and
        // the entry fee set below reach the summary. If the size check fails, GoogleTest skips the
        // test body but still runs TearDown.
        auto& rows = window->payment_rows();
        ASSERT_EQ(rows.size(), 3u);
        rows[0].prizes.set("1. hely", 20000);
        rows[1].entry_fees.set("2026.05.02 nevezés", 6000);
        const Json state = {{"settlements",
                             {{{"id", "a"},
                               {"paid", true},
                               {"payment_method", "Készpénz"},
                               {"competitor_pays", 12700},
                               {"organizer_claim", 12700},
                               {"receipt_number", "NY-1"},
                               {"item_ids", {"102|H2|box|box"}}}}}};
        // Written after the window was opened and before a report is shown, so the received amount
        // in the test proves that the summary takes this file into account.
        common::write_json_atomic(window->settlements_state_file(), state);
    }
    void TearDown() override
    {
        window.reset();
        harness.reset();
        TempDataDirTest::TearDown();
    }

    std::unique_ptr<vyx::test::PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
};

TEST_F(OrganizerSummaryWorkspace, EmbedsTheSummaryWithSixButtons)
{
    AccountingWorkspace& workspace = *window->accounting_workspace();
    workspace.show_report(QStringLiteral("organizer"));
    // The cast gives null when the workspace shows another kind of report, and the assertion then
    // ends the test before the pointer is used.
    auto* summary = dynamic_cast<OrganizerSummaryDialog*>(workspace.report_dialog);
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->inputs().charges, &window->payment_rows());
    // Counts the buttons that have a place in the grid. The standalone dialog starts with ten, so
    // six means that the workspace has taken four out.
    int shown = 0;
    for (const auto& [name, button] : summary->buttons)
        shown += summary->button_grid->indexOf(button) >= 0 ? 1 : 0;
    EXPECT_EQ(shown, 6);
    EXPECT_DOUBLE_EQ(summary->figures().cashflow.received, 12700);
    EXPECT_NE(summary->report->toPlainText().indexOf(QStringLiteral("Tavaszi Kupa")), -1);

    // Returns instead of skipping, because the checks above have already run and a skip would hide
    // their result.
    if (qEnvironmentVariableIsEmpty("VYX_SCREENSHOT_DIR"))
        return;
    window->show();
    window->showNormal();
    window->resize(1480, 990);
    vyx::test::PaymentsWindowHarness::settle(*window);
    EXPECT_TRUE(look::save_screenshot(*window, QStringLiteral("organiser-summary-embedded")));
}

} // namespace
} // namespace vyx::gui::payments_window
