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

// Answers the print dialog by pointing the printer at a PDF file; everything else goes to a script.
class PdfPrinterPrompter final : public look::Prompter
{
public:
    std::filesystem::path output;
    bool accept = true;
    QString title;
    look::ScriptedPrompter script;

    void information(QWidget* p, const QString& t, const QString& x) override { script.information(p, t, x); }
    void warning(QWidget* p, const QString& t, const QString& x) override { script.warning(p, t, x); }
    void critical(QWidget* p, const QString& t, const QString& x) override { script.critical(p, t, x); }
    bool question(QWidget* p, const QString& t, const QString& x, bool d) override
    {
        return script.question(p, t, x, d);
    }
    std::optional<int> choice(QWidget* p, const QString& t, const QString& x, const QStringList& b,
                              int d) override
    {
        return script.choice(p, t, x, b, d);
    }
    std::optional<QString> text_input(QWidget* p, const QString& t, const QString& l, const QString& i,
                                      QLineEdit::EchoMode e) override
    {
        return script.text_input(p, t, l, i, e);
    }
    std::optional<QString> item_input(QWidget* p, const QString& t, const QString& l, const QStringList& i,
                                      int c, bool e) override
    {
        return script.item_input(p, t, l, i, c, e);
    }
    std::optional<int> integer_input(QWidget* p, const QString& t, const QString& l, int v, int a, int b,
                                     int s) override
    {
        return script.integer_input(p, t, l, v, a, b, s);
    }
    std::optional<double> number_input(QWidget* p, const QString& t, const QString& l, double v, double a,
                                       double b, int d) override
    {
        return script.number_input(p, t, l, v, a, b, d);
    }
    QString open_file_name(QWidget* p, const QString& c, const QString& f, const QString& x) override
    {
        return script.open_file_name(p, c, f, x);
    }
    QStringList open_file_names(QWidget* p, const QString& c, const QString& f, const QString& x) override
    {
        return script.open_file_names(p, c, f, x);
    }
    QString save_file_name(QWidget* p, const QString& c, const QString& s, const QString& x) override
    {
        return script.save_file_name(p, c, s, x);
    }
    QString existing_directory(QWidget* p, const QString& c, const QString& f) override
    {
        return script.existing_directory(p, c, f);
    }
    bool print_dialog(QWidget*, QPrinter& printer, const QString& dialog_title) override
    {
        title = dialog_title;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(output.string()));
        return accept;
    }
    bool print_preview(QWidget*, QPrinter&, const PaintPages&, const QString&, QSize) override
    {
        return false;
    }
};

void write_landscape_pdf(const std::filesystem::path& file, int pages)
{
    QPdfWriter writer(QString::fromStdString(file.string()));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageOrientation(QPageLayout::Landscape);
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        painter.drawText(QPointF(500, 500), QStringLiteral("Bizonylat %1").arg(page + 1));
    }
}

std::string pdfinfo(const std::filesystem::path& file)
{
    std::string out;
    const std::string command = "pdfinfo '" + file.string() + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::array<char, 512> buffer{};
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get()))
        out += buffer.data();
    return out;
}

TEST(PrintPdfDocument, LandscapeDocumentPrintsLandscape)
{
    vyx::test::TempDir dir;
    const auto source = dir.path() / "szamla.pdf";
    write_landscape_pdf(source, 2);
    PdfPrinterPrompter prompter;
    prompter.output = dir.path() / "printed.pdf";

    ASSERT_TRUE(print_pdf_document(prompter, nullptr, source));
    EXPECT_EQ(prompter.title, QStringLiteral("Bizonylat nyomtatása"));
    const std::string info = pdfinfo(prompter.output);
    int pages = 0;
    const auto pages_at = info.find("Pages:");
    ASSERT_NE(pages_at, std::string::npos) << info;
    ASSERT_EQ(std::sscanf(info.c_str() + pages_at, "Pages: %d", &pages), 1) << info;
    EXPECT_EQ(pages, 2);
    double width = 0;
    double height = 0;
    const auto at = info.find("Page size:");
    ASSERT_NE(at, std::string::npos) << info;
    ASSERT_EQ(std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &width, &height), 2) << info;
    EXPECT_GT(width, height);
}

TEST(PrintPdfDocument, CancelPrintsNothingAndUnreadableFileFails)
{
    vyx::test::TempDir dir;
    const auto source = dir.path() / "szamla.pdf";
    write_landscape_pdf(source, 1);
    PdfPrinterPrompter prompter;
    prompter.output = dir.path() / "printed.pdf";
    prompter.accept = false;
    EXPECT_FALSE(print_pdf_document(prompter, nullptr, source));
    EXPECT_FALSE(std::filesystem::exists(prompter.output));

    const auto broken = dir.path() / "rossz.pdf";
    {
        std::FILE* f = std::fopen(broken.c_str(), "w");
        std::fputs("nem pdf", f);
        std::fclose(f);
    }
    try {
        print_pdf_document(prompter, nullptr, broken);
        FAIL() << "no error";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "A PDF-fájl nem olvasható.");
    }
}

} // namespace
} // namespace vyx::gui::settlement
