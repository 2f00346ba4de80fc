/*
 * Prints generated PDF files through a scripted print dialog into another PDF and inspects the
 * result with the pdfinfo command, which must be installed. The tests cover page count and
 * orientation, a cancelled dialog and a file that is not a PDF.
 */
#include "gui/settlement/print_pdf_document.h"

#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>

#include <array>
#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "common/errors.h"
#include "gui/look/scripted_prompter.h"

namespace vyx::gui::settlement
{
namespace
{

// The painter is declared after the writer and so destroyed first, which finishes the document
// before the function returns.
void write_landscape_pdf(const std::filesystem::path& file, int pages)
{
    QPdfWriter writer(QString::fromStdString(file.string()));
    // Size and orientation are set before the painter starts, because starting it opens the first
    // page.
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageOrientation(QPageLayout::Landscape);
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        // The first page already exists, so two pages need one newPage().
        if (page > 0)
            writer.newPage();
        painter.drawText(QPointF(500, 500), QStringLiteral("Bizonylat %1").arg(page + 1));
    }
}

// Error output is merged into the result, so a failed assertion can show why the command failed.
// If the command can't be started, the result is empty.
std::string pdfinfo(const std::filesystem::path& file)
{
    std::string out;
    const std::string command = "pdfinfo '" + file.string() + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::array<char, 512> buffer{};
    // Lines longer than the buffer arrive in pieces and are joined again by the append.
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get()))
        out += buffer.data();
    return out;
}

TEST(PrintPdfDocument, LandscapeDocumentPrintsLandscape)
{
    vyx::test::TempDir dir;
    const auto source = dir.path() / "szamla.pdf";
    write_landscape_pdf(source, 2);
    const auto output = dir.path() / "printed.pdf";
    look::ScriptedPrompter prompter;
    // The output file and the answer are set before printing, as the dialog is answered during the
    // call.
    prompter.print_to_pdf(QString::fromStdString(output.string()));
    prompter.answer_print(true);

    ASSERT_TRUE(print_pdf_document(prompter, nullptr, source));
    const auto dialogs = prompter.calls_of(look::PromptKind::Print);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, QStringLiteral("Bizonylat nyomtatása"));
    const std::string info = pdfinfo(output);
    int pages = 0;
    const auto pages_at = info.find("Pages:");
    // Without this stop, the next line would read from an invalid position.
    ASSERT_NE(pages_at, std::string::npos) << info;
    ASSERT_EQ(std::sscanf(info.c_str() + pages_at, "Pages: %d", &pages), 1) << info;
    EXPECT_EQ(pages, 2);
    double width = 0;
    double height = 0;
    const auto at = info.find("Page size:");
    ASSERT_NE(at, std::string::npos) << info;
    ASSERT_EQ(std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &width, &height), 2) << info;
    // Portrait A4 is about 595 x 842 points, so a lost orientation would make the width the
    // smaller number.
    EXPECT_GT(width, height);
}

TEST(PrintPdfDocument, CancelPrintsNothingAndUnreadableFileFails)
{
    vyx::test::TempDir dir;
    const auto source = dir.path() / "szamla.pdf";
    write_landscape_pdf(source, 1);
    const auto output = dir.path() / "printed.pdf";
    look::ScriptedPrompter prompter;
    prompter.print_to_pdf(QString::fromStdString(output.string()));
    prompter.answer_print(false);
    EXPECT_FALSE(print_pdf_document(prompter, nullptr, source));
    // Cancelling must leave no file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(output));

    const auto broken = dir.path() / "rossz.pdf";
    {
        std::FILE* f = std::fopen(broken.c_str(), "w");
        std::fputs("nem pdf", f);
        // Closing writes the buffered text to disk before the file is read.
        std::fclose(f);
    }
    try {
        print_pdf_document(prompter, nullptr, broken);
        // Reached only if nothing was thrown; an exception of another type isn't caught here and
        // fails the test as well.
        FAIL() << "no error";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "A PDF-fájl nem olvasható.");
    }
}

} // namespace
} // namespace vyx::gui::settlement
