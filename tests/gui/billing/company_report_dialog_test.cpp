/*
 * Drives the company report dialog over three fixed payment items and two settlements, and checks
 * what its filters show and what its CSV, PDF and preview actions produce. The fixture holds that
 * data, a scripted prompter that answers for the file pickers and message boxes, and a temporary
 * folder; make() builds a dialog from them. A file answer has to be queued before the export that
 * asks for it, and the recorded prompts are read afterwards. Exports are judged by the files they
 * leave on disk, not by return values.
 */
#include "gui/billing/company_report_dialog.h"

#include <fstream>
#include <sstream>

#include <QComboBox>
#include <QPushButton>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include "../../support/child_process.h"
#include "../../support/temp_dir.h"
#include "gui/look/screenshot.h"
#include "gui/look/scripted_prompter.h"

namespace vyx::gui::billing
{
namespace
{

using common::Json;
using look::PromptKind;
using look::ScriptedPrompter;

vyx::billing::PaymentItem item(const std::string& id, const std::string& kind, double amount,
                               const std::string& source, const std::string& rider)
{
    vyx::billing::PaymentItem out;
    out.id = id;
    out.kind = kind;
    out.amount = amount;
    out.source_key = source;
    out.rider = rider;
    return out;
}

// Binary mode keeps line endings as written, so the comparison is byte for byte. A file that
// cannot be opened gives an empty string.
std::string file_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CompanyReportDialogTest : public testing::Test
{
protected:
    // The first settlement pays only the start item of r1, so r1 stays half open through its box
    // item while r2 is wholly open. The second has no item ids and no issuer_company, which puts
    // it in the group without a company. The rider name that starts with an equals sign is there
    // for the CSV test.
    CompanyReportDialogTest()
        : items{item("r1|start|1", "start", -3000, "r1", "=1+1"),
                item("r1|box|1", "box", -20000, "r1", "=1+1"),
                item("r2|start|1", "start", -3000, "r2", "Kiss Anna")},
          settlements{{{"item_ids", Json::array({"r1|start|1"})},
                       {"paid", true},
                       {"payment_method", "Bankkártya"},
                       {"receipt_number", "NYGTA-7"},
                       {"saved_at", "2026-05-01 09:30"},
                       {"issuer_company",
                        {{"id", "22222222"}, {"name", "Pálya Kft."}, {"tax_number", "22222222-2-22"}}}},
                      {{"item_ids", Json::array()}, {"paid", true}, {"organizer_claim", 5000}}}
    {}

    std::unique_ptr<CompanyReportDialog> make()
    {
        // The prompter is shared by all dialogs of a test, so its calls add up until a test
        // replaces it.
        return std::make_unique<CompanyReportDialog>(nullptr, items, settlements, prompter, nullptr,
                                                     QStringLiteral("Tavaszi Díjugrató Kupa"));
    }

    std::vector<vyx::billing::PaymentItem> items;
    std::vector<Json> settlements;
    ScriptedPrompter prompter;
    vyx::test::TempDir dir;
};

TEST_F(CompanyReportDialogTest, CompanyAndStatusFilters)
{
    auto dialog = make();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Cégenkénti elszámolás"));
    auto* companies = dialog->company_filter();
    // Three rows: everything, the one company named in the settlements, and the records without a
    // company.
    ASSERT_EQ(companies->count(), 3);
    EXPECT_EQ(companies->itemText(0), QStringLiteral("Minden cég és korábbi elszámolás"));
    EXPECT_EQ(companies->itemText(1), QStringLiteral("Pálya Kft. · 22222222-2-22"));
    EXPECT_EQ(companies->itemText(2), QStringLiteral("Korábbi / cég nélkül rögzített"));
    // Two settlements plus one group of open items for each of the sources r1 and r2 make four.
    EXPECT_EQ(dialog->filtered_records().size(), 4u);
    look::save_screenshot(*dialog, QStringLiteral("billing-company-report"));

    companies->setCurrentIndex(2);
    auto records = dialog->filtered_records();
    ASSERT_EQ(records.size(), 3u); // the legacy settlement and both unsettled groups
    EXPECT_TRUE(dialog->view()->toHtml().contains(QStringLiteral("Kiss Anna")));
    EXPECT_FALSE(dialog->view()->toHtml().contains(QStringLiteral("NYGTA-7")));

    companies->setCurrentIndex(0);
    // The status buttons start switched on, so this click takes the two settlements out. The
    // half-paid r1 comes first, then the open r2.
    dialog->status_button("settled")->click();
    records = dialog->filtered_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].status, "partial");
    EXPECT_EQ(records[1].status, "unresolved");
    dialog->status_button("partial")->click();
    dialog->status_button("unresolved")->click();
    // The last status switched off comes back on at once.
    EXPECT_TRUE(dialog->status_button("unresolved")->isChecked());
    EXPECT_EQ(dialog->selected_statuses(), std::set<std::string>{"unresolved"});
    ASSERT_EQ(dialog->filtered_records().size(), 1u);
    EXPECT_TRUE(dialog->view()->toHtml().contains(QStringLiteral("Kiss Anna")));
}

TEST_F(CompanyReportDialogTest, CsvGoesUnderTheChosenNameWhole)
{
    auto dialog = make();
    // Switching one status off shows that the export follows the filter: r2 drops out, r1 stays
    // and still carries the formula-like rider name.
    dialog->status_button("unresolved")->click();
    const auto target = dir.path() / "riport";
    prompter.answer_save_file(QString::fromStdString(target.string()));
    dialog->export_csv();
    const auto call = prompter.calls_of(PromptKind::SaveFile).at(0);
    EXPECT_EQ(call.title, QStringLiteral("Céges elszámolás"));
    EXPECT_EQ(call.initial, QStringLiteral("ceges_elszamolas.csv"));
    EXPECT_EQ(call.options, QStringList{QStringLiteral("CSV (*.csv)")});
    ASSERT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(file_bytes(target), vyx::billing::report_csv(dialog->filtered_records()));
    // The apostrophe in front keeps a spreadsheet from running the cell as a formula; the
    // semicolons are the cell borders.
    EXPECT_NE(file_bytes(target).find(";'=1+1;"), std::string::npos);
    // One entry in the folder means no second file with an added extension and no leftover
    // temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    EXPECT_TRUE(prompter.calls_of(PromptKind::Warning).empty());
}

TEST_F(CompanyReportDialogTest, AFailedWriteWarnsAndLeavesNothing)
{
    const std::vector<std::pair<std::string, std::function<void(CompanyReportDialog&)>>> exports = {
        {"riport.csv", [](CompanyReportDialog& dialog) { dialog.export_csv(); }},
        {"riport.pdf", [](CompanyReportDialog& dialog) { dialog.export_pdf(); }}};
    for (const auto& [name, run] : exports) {
        SCOPED_TRACE(name);
        // A fresh prompter for each export, so that the single expected warning belongs to this
        // run alone.
        prompter = ScriptedPrompter();
        auto dialog = make();
        // The parent folder does not exist, so the write must fail; the export may not create the
        // folder either, which is checked last.
        const auto target = dir.path() / "missing-folder" / name;
        prompter.answer_save_file(QString::fromStdString(target.string()));
        run(*dialog);
        const auto warnings = prompter.calls_of(PromptKind::Warning);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].text.startsWith(QStringLiteral("A fájl nem menthető: ")))
            << warnings[0].text.toStdString();
        EXPECT_FALSE(std::filesystem::exists(target.parent_path()));
    }
}

TEST_F(CompanyReportDialogTest, PdfNamesGetOneExtensionAndHoldTheReport)
{
    struct Case
    {
        std::string chosen;
        std::string written;
    };
    // A bare name gets .pdf added. A name that already ends in it is kept, whatever the case of
    // its letters, so JELENTES.PDF does not grow a second extension.
    const std::vector<Case> cases = {{"jelentes", "jelentes.pdf"}, {"JELENTES.PDF", "JELENTES.PDF"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        auto dialog = make();
        prompter.answer_save_file(QString::fromStdString((dir.path() / c.chosen).string()));
        dialog->export_pdf();
        const auto written = dir.path() / c.written;
        ASSERT_TRUE(std::filesystem::exists(written));
        // Every PDF file begins with this signature.
        EXPECT_EQ(file_bytes(written).substr(0, 5), "%PDF-");
        // The dash makes pdftotext print to standard output, which is where the text is taken
        // from.
        const auto text = vyx::test::run_program("/usr/bin/pdftotext", {written.string(), "-"}).output;
        for (const char* expected : {"Cégenkénti elszámolás", "Pálya Kft. · 22222222-2-22",
                                     "Korábbi / cég nélkül rögzített", "Tavaszi Díjugrató Kupa", "NYGTA-7"})
            EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "jelentes.pdf.pdf"));
    // The prompter is not replaced between the cases, so call 0 is the one made for the first
    // name.
    const auto calls = prompter.calls_of(PromptKind::SaveFile);
    EXPECT_EQ(calls.at(0).initial, QStringLiteral("ceges_elszamolas.pdf"));
    EXPECT_EQ(calls.at(0).options, QStringList{QStringLiteral("PDF (*.pdf)")});
    EXPECT_TRUE(prompter.calls_of(PromptKind::Warning).empty());

    // The printed look of the report, for a reviewer.
    if (const char* shots = std::getenv("VYX_SCREENSHOT_DIR"))
        vyx::test::run_program("/usr/bin/pdftoppm",
                               {"-png", "-r", "80", "-singlefile", (dir.path() / "jelentes.pdf").string(),
                                (std::filesystem::path(shots) / "billing-company-report-print").string()});
}

TEST_F(CompanyReportDialogTest, PreviewIsAskedWithItsTitle)
{
    auto dialog = make();
    dialog->show_print_preview();
    const auto calls = prompter.calls_of(PromptKind::PrintPreview);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].title, QStringLiteral("Cégenkénti elszámolás - nyomtatási nézet"));
}

} // namespace
} // namespace vyx::gui::billing
