/*
 * Checks the itemized report page from the ticked checkout items to the finished paper. tick()
 * marks items in the window's checkout tree, and a page built afterwards takes those ticks as its
 * rows, which feed the on-screen view, the saved PDF and the print preview alike. PDFs are
 * measured from outside with the poppler tools pdfinfo and pdftotext, which have to be installed
 * for these tests. File names, warnings and the preview go through the harness's scripted
 * prompter, so each answer is set before the action that needs it.
 */
#include "gui/payments_window/itemized_report_page.h"

#include <filesystem>
#include <regex>

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QProcess>
#include <QPushButton>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "common/files.h"
#include "gui/checkout/payment_checkout_tree.h"
#include "gui/look/screenshot.h"
#include "gui/payments_window/accounting_workspace.h"
#include "payments_window_harness.h"
#include "program_look.h"

namespace vyx::gui::payments_window
{
namespace
{

namespace fs = std::filesystem;
using look::PromptKind;
using vyx::test::PaymentsWindowHarness;

// Checkout item ids are rider, horse, kind and label joined with bars. They have to match the
// riders written to the cache and the "Széna" extra added in SetUp.
const QString BOX = QStringLiteral("101|H1|box|box");
const QString HAY = QStringLiteral("101|H1|extra|Széna");
const QString BOX_2 = QStringLiteral("102|H2|box|box");

// A poppler tool's output; retried once when the tool itself crashes.
std::string run_tool(const QString& program, const QStringList& arguments)
{
    // Only a crash leads to the second attempt. A normal exit with a non-zero code is recorded as
    // a failure, and whatever the tool printed is still returned.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QProcess process;
        process.start(program, arguments);
        // -1 waits without a time limit, so a slow tool is not taken for a failed one.
        process.waitForFinished(-1);
        if (process.exitStatus() == QProcess::CrashExit)
            continue;
        EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << " failed";
        return process.readAllStandardOutput().toStdString();
    }
    // The empty result matches neither caller's pattern, so they return their "nothing found"
    // values and the test carries on with the failure recorded.
    ADD_FAILURE() << program.toStdString() << " crashed twice";
    return {};
}

// A negative position with empty text means that no word was found; real positions are measured
// from the page's top left and are not negative.
struct FirstWord
{
    double x = -1;
    double y = -1;
    std::string text;
};

// The first word of the first page with its top-left corner in points.
FirstWord first_word(const fs::path& pdf)
{
    // -bbox prints each word with its box, -f 1 and -l 1 keep to the first page, and the final
    // dash sends the result to standard output instead of a file.
    const std::string xml =
        run_tool(QStringLiteral("pdftotext"),
                 {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                  QStringLiteral("1"), QString::fromStdString(pdf.string()), QStringLiteral("-")});
    // The raw string has its own delimiter because the pattern contains a closing bracket followed
    // by a quote, which would end a plain raw string early.
    static const std::regex word(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)"[^>]*>([^<]*)</word>)re");
    std::smatch match;
    if (!std::regex_search(xml, match, word))
        return {};
    return {std::stod(match[1]), std::stod(match[2]), match[3]};
}

// Returns the rest of the "Page size:" line. Without such a line it returns the tool's whole
// output, so a failed comparison shows what pdfinfo really said.
std::string page_size(const fs::path& pdf)
{
    const std::string info = run_tool(QStringLiteral("pdfinfo"), {QString::fromStdString(pdf.string())});
    static const std::regex size(R"(Page size:\s+(.*))");
    std::smatch match;
    return std::regex_search(info, match, size) ? match[1].str() : info;
}

// Points per millimetre, at 72 points to an inch of 25.4 mm; 7 * MM is about 19.84 points.
constexpr double MM = 72.0 / 25.4;

class ItemizedReportPageTest : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        harness->write_cache(
            {{"101", "Kovács Anna", "H1", "Villám"}, {"102", "Szabó Péter", "H2", "Szellő"}});
        window = harness->open(std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
        PaymentsWindowHarness::settle(*window);
        ASSERT_EQ(window->payment_rows().size(), 2u);
        // The extra is written straight into the row after the window has opened, so the table has
        // to be filled again before HAY can be ticked.
        window->payment_rows()[0].extras.set("Széna", 2500);
        window->populate_table();
    }
    void TearDown() override
    {
        window.reset();
        harness.reset();
        TempDataDirTest::TearDown();
    }

    // Changes only the ids given and leaves other ticks alone, so ticking BOX and HAY and later
    // BOX_2 makes three. The summary is refreshed by hand after the tree is changed from code.
    void tick(const QStringList& ids, bool checked = true)
    {
        window->checkout_tree->set_items_checked(ids, checked);
        window->update_checkout_summary();
    }

    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
};

// With nothing ticked when the page is built there is no report, so printing and saving are off
// and only the button leading back to the items works.
TEST_F(ItemizedReportPageTest, WithoutTicksOnlyTheWayToTheItemsIsOffered)
{
    ItemizedReportPage page(*window);
    EXPECT_EQ(
        page.hint->text(),
        QStringLiteral("A Fizetés oldalon jelöld ki a lekérdezni kívánt tételeket, majd térj vissza ide."));
    EXPECT_TRUE(page.select_button->isEnabled());
    EXPECT_FALSE(page.print_button->isEnabled());
    EXPECT_FALSE(page.pdf_button->isEnabled());
    EXPECT_TRUE(page.html().isEmpty());
}

// The page is a snapshot. Later ticks change neither its text nor its rows; asking the workspace
// for the same report again is what reads the ticks anew.
TEST_F(ItemizedReportPageTest, TheReportIsTheTicksOfItsMomentAndChoosingItAgainTakesNewOnes)
{
    tick({BOX, HAY});
    AccountingWorkspace& workspace = *window->accounting_workspace();
    workspace.show_report(QStringLiteral("itemized"));
    auto* page = dynamic_cast<ItemizedReportPage*>(workspace.report_dialog);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->hint->text(), QStringLiteral("Tételes összesítő · 2 kijelölt tétel"));
    EXPECT_TRUE(page->print_button->isEnabled());
    const QString before = page->view->toPlainText();
    EXPECT_TRUE(before.contains(QStringLiteral("Extra: Széna")));
    EXPECT_FALSE(before.contains(QStringLiteral("Szellő")));

    // This tick is added to the first two, yet the open page stays at two rows.
    tick({BOX_2});
    EXPECT_EQ(page->view->toPlainText(), before);
    EXPECT_EQ(page->rows().size(), 2u);

    workspace.show_report(QStringLiteral("itemized"));
    // The pointer is fetched again because showing the report may put a new page in place of the
    // old one. Now all 2 + 1 = 3 ticks are in it.
    page = dynamic_cast<ItemizedReportPage*>(workspace.report_dialog);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->rows().size(), 3u);
    EXPECT_TRUE(page->view->toPlainText().contains(QStringLiteral("Szellő")));

    // The button brings the workspace back to the payment page, where items are ticked.
    page->select_button->click();
    EXPECT_EQ(workspace.current, QStringLiteral("payment"));
}

TEST_F(ItemizedReportPageTest, ThePdfIsA4WithSevenMillimetreMarginsAndGetsItsSuffix)
{
    tick({BOX, HAY});
    ItemizedReportPage page(*window);
    const struct
    {
        const char* answer;
        // "lista" has no suffix and gets one; "lista.PDF" already has it in capitals and is kept,
        // so the check ignores case.
        const char* written;
    } names[] = {{"lista", "lista.pdf"}, {"lista.PDF", "lista.PDF"}};
    for (const auto& name : names) {
        const fs::path answer = root() / name.answer;
        harness->prompter.answer_save_file(QString::fromStdString(answer.string()));
        page.save_pdf();
        const fs::path written = root() / name.written;
        ASSERT_TRUE(fs::exists(written)) << name.written;
        EXPECT_EQ(page_size(written), "595 x 842 pts (A4)");
        const FirstWord word = first_word(written);
        EXPECT_EQ(word.text, "Tételes");
        // A margin applied twice would put the word near 39.7 points, far outside the tolerance
        // around 19.84.
        EXPECT_NEAR(word.x, 7 * MM, 1.5) << "the report's own margin does not come on top";
        EXPECT_NEAR(word.y, 7 * MM, 4.0);
    }
    const auto saves = harness->prompter.calls_of(PromptKind::SaveFile);
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(saves[0].title, QStringLiteral("Tételes összesítő letöltése"));
    EXPECT_EQ(saves[0].initial, QStringLiteral("teteles-osszesito.pdf"));
    // Makes sure that the capital suffix did not get a second one after it.
    EXPECT_FALSE(fs::exists(root() / "lista.PDF.pdf"));
}

// Three ways of not saving, one after the other on the same page: a missing folder, a target that
// is itself a folder, and a cancelled dialog. Warnings add up in the prompter, so the expected
// count goes 1, 2 and stays 2.
TEST_F(ItemizedReportPageTest, AFileThatCannotBeWrittenIsReportedAndAnEarlierOneStays)
{
    tick({BOX});
    ItemizedReportPage page(*window);
    const fs::path folder = root() / "nincs-ilyen-mappa";
    harness->prompter.answer_save_file(QString::fromStdString((folder / "lista.pdf").string()));
    page.save_pdf();
    auto warnings = harness->prompter.calls_of(PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, QStringLiteral("Tételes összesítő letöltése"));
    // Only the beginning is compared: the fixed sentence and the full path. What follows the line
    // break is left open.
    EXPECT_TRUE(
        warnings[0].text.startsWith(QStringLiteral("A fájl nem menthető:\n%1\n")
                                        .arg(QString::fromStdString((folder / "lista.pdf").string()))))
        << warnings[0].text.toStdString();
    // Saving must not create the missing folder on its own.
    EXPECT_FALSE(fs::exists(folder));

    // A folder where the file should go: the write fails and what is there stays.
    const fs::path taken = root() / "foglalt.pdf";
    // The inner folder keeps the target from being empty, and it is what the test looks for
    // afterwards to see that nothing was replaced.
    fs::create_directories(taken / "benne");
    harness->prompter.answer_save_file(QString::fromStdString(taken.string()));
    page.save_pdf();
    EXPECT_EQ(harness->prompter.calls_of(PromptKind::Warning).size(), 2u);
    EXPECT_TRUE(fs::is_directory(taken / "benne"));
    // Looks beside the target for names that start with a dot and the target's own name, the form
    // a leftover temporary would have.
    for (const auto& entry : fs::directory_iterator(root().path()))
        EXPECT_NE(entry.path().filename().string().rfind(".foglalt.pdf", 0), 0u) << "a temporary was left";

    harness->prompter.answer_save_file(QString());
    page.save_pdf();
    EXPECT_EQ(harness->prompter.calls_of(PromptKind::Warning).size(), 2u) << "cancel does nothing";
}

TEST_F(ItemizedReportPageTest, ThePreviewPaintsTheSamePagesOnA4)
{
    tick({BOX, HAY, BOX_2});
    ItemizedReportPage page(*window);
    const fs::path pdf = root() / "elonezet.pdf";
    // The prompter answers the preview by painting into this PDF instead of opening a dialog, so
    // the printed page can be measured with the same tools as a saved one.
    harness->prompter.print_to_pdf(QString::fromStdString(pdf.string()));
    page.print_button->click();
    const auto previews = harness->prompter.calls_of(PromptKind::PrintPreview);
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0].title, QStringLiteral("Tételes összesítő – nyomtatás"));
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_EQ(page_size(pdf), "595 x 842 pts (A4)");
    const FirstWord word = first_word(pdf);
    EXPECT_EQ(word.text, "Tételes");
    EXPECT_NEAR(word.x, 7 * MM, 1.5);
}

TEST_F(ItemizedReportPageTest, TheLogoSitsInTheBottomRightCornerOverThePaperOutsideTheLayout)
{
    ItemizedReportPage page(*window);
    page.resize(700, 500);
    page.show();
    // Showing and resizing are delivered as events; the logo's position is only meaningful once
    // they are handled.
    QCoreApplication::processEvents();
    ASSERT_NE(page.corner_logo, nullptr);
    EXPECT_EQ(page.corner_logo->parentWidget(), &page);
    // -1 means that the layout does not manage the logo, so it takes no space from the report and
    // has to be moved by the page itself.
    EXPECT_EQ(page.layout()->indexOf(page.corner_logo), -1);
    EXPECT_TRUE(page.corner_logo->isVisible());
    // The logo is 104 by 34 with a gap of 8 to both edges, so at 700 by 500 its corner is at 588,
    // 458.
    EXPECT_EQ(page.corner_logo->geometry(), QRect(700 - 104 - 8, 500 - 34 - 8, 104, 34));

    // Drawn over the report's white view: the page's own picture has the logo's colours there.
    const QImage picture = page.grab().toImage();
    const QRect box = page.corner_logo->geometry();
    int coloured = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <= in
    // both loops.
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            // White has saturation 0 and value 255 and passes neither test, so plain paper adds
            // nothing; only strong colours and dark pixels count.
            coloured += pixel.saturation() > 80 || pixel.value() < 120;
        }
    EXPECT_GT(coloured, 100);

    // The logo has to follow the page when it grows: the corner moves to 788, 598.
    page.resize(900, 640);
    QCoreApplication::processEvents();
    EXPECT_EQ(page.corner_logo->geometry().topLeft(), QPoint(900 - 104 - 8, 640 - 34 - 8));
}

// For a reviewer: the page in the workspace with three ticked items, in the program's look.
TEST_F(ItemizedReportPageTest, Screenshot)
{
    if (qEnvironmentVariableIsEmpty("VYX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "VYX_SCREENSHOT_DIR is not set";
    vyx::test::ProgramLook program_look;
    // Given a parent, the window would become an embedded widget; the Qt::Window flag keeps it a
    // window of its own.
    window->setParent(&program_look.main_window(), Qt::Window);
    window->show();
    window->showNormal();
    window->resize(1480, 990);
    PaymentsWindowHarness::settle(*window);
    tick({BOX, HAY, BOX_2});
    window->accounting_workspace()->show_report(QStringLiteral("itemized"));
    // The size is set again after the report is shown, so that the picture is taken at exactly
    // this size.
    window->resize(1480, 990);
    PaymentsWindowHarness::settle(*window);
    EXPECT_NE(window->findChild<ItemizedReportPage*>(), nullptr);
    const auto faint = vyx::test::low_contrast_texts(*window);
    EXPECT_TRUE(faint.empty()) << vyx::test::describe(faint);
    EXPECT_TRUE(look::save_screenshot(*window, QStringLiteral("itemized-report-page")));
    // program_look is local and ends before TearDown. Its main window would delete a child still
    // attached, and the fixture's unique_ptr would then delete the window again, so the window is
    // detached first.
    window->hide();
    window->setParent(nullptr);
}

} // namespace
} // namespace vyx::gui::payments_window
