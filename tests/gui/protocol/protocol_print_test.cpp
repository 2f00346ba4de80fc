/*
 * Prints a protocol to a PDF in a temporary folder, reads the pages back as text through the
 * pdftotext tool, and also exports the same protocol as an HTML file. Each test builds a widget
 * from its own fixture and queues the prompter's answers before making the call that asks for
 * them. Afterwards it checks the recorded prompts together with what reached the disk. The last
 * test lowers the process's file size limit for the length of one export, to see what a failed
 * write leaves behind.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>

#include "gui/protocol/printable_pages.h"
#include "protocol_test_support.h"

namespace vyx::gui::protocol
{
namespace
{

using test::ProtocolFixture;

// A file that cannot be opened reads as empty text, so the callers compare against non-empty
// content and a missing file fails there.
QString read_text(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// One page of the PDF as pdftotext lays it out; retried once when the tool itself crashes.
QString pdf_page_text(const QString& pdf, int page)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        QProcess process;
        // The same number as first and last page limits the output to one page, and the final "-"
        // sends the text to standard output instead of a file.
        process.start(QStringLiteral("pdftotext"),
                      {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(page),
                       QStringLiteral("-l"), QString::number(page), pdf, QStringLiteral("-")});
        process.waitForFinished(-1);
        // A crash leads to another attempt; a normal exit with an error code is reported at once
        // and whatever text came out is still returned.
        if (process.exitStatus() == QProcess::CrashExit) {
            continue;
        }
        EXPECT_EQ(process.exitCode(), 0) << "pdftotext failed on page " << page;
        return QString::fromUtf8(process.readAllStandardOutput());
    }
    ADD_FAILURE() << "pdftotext crashed twice";
    return {};
}

// Gives the first matching line, or an empty string when there is none. An empty result also
// passes a "does not contain" check, so callers pair such a check with a positive one.
QString line_with(const QString& text, const QString& needle)
{
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.contains(needle)) {
            return line;
        }
    }
    return {};
}

// Adds a temporary folder to the shared protocol fixture. The folder and its files are deleted
// with the fixture, so a test has to read its output while the fixture is still in scope.
struct PrintFixture : ProtocolFixture
{
    explicit PrintFixture(int riders) : ProtocolFixture(models::MODE_FAULTS_TIME.data(), riders)
    {
        // The ASSERT macros return from the enclosing function and do not compile in a
        // constructor, so a folder that could not be created is recorded as a failure here without
        // stopping the test.
        EXPECT_TRUE(folder.isValid());
    }

    QString path(const char* name) const { return QDir(folder.path()).filePath(QString::fromLatin1(name)); }

    QTemporaryDir folder;
};

TEST(ProtocolPrint, ThreePagesCarryTheirFooters)
{
    // 26 + 33 + 1 riders: three pages.
    PrintFixture fixture(60);
    ProtocolWidget& widget = fixture.build();
    // Markup in a name has to be printed as typed; the check on page 1 below looks for the tags
    // themselves in the text.
    widget.riders()[0]->rider_name = "<b>Első</b> Lovas";
    // The first 12 of the 60 riders get results: times run from 61.25 to 72.25 and total faults
    // cycle through 0, 4 and 8. The other 48 rows stay without one.
    for (int i = 0; i < 12; ++i) {
        models::Rider& rider = *widget.riders()[static_cast<std::size_t>(i)];
        rider.status = "FINISHED";
        rider.time = 61.25 + i;
        rider.total_faults = (i % 3) * 4.0;
        rider.protocol_faults = {
            {"1", 0LL}, {"2", i % 3 == 0 ? 0LL : 4LL}, {"3", 0LL}, {"4", std::string("-")}};
        rider.rank = i + 1;
    }
    // The loop wrote straight into the rider records, so the widget loads them again before the
    // snapshot is taken.
    widget.load_riders();
    const QString pdf = fixture.path("protocol.pdf");
    QPrinter printer(QPrinter::HighResolution);
    set_up_protocol_printer(printer);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    // Must be queued before the preview is shown. The false answer comes back as the return value,
    // yet the PDF is written, because the pages are read from it below.
    fixture.prompter.answer_print_preview(false);

    EXPECT_FALSE(widget.show_printable_preview(printer, widget.printable_snapshot()));
    ASSERT_EQ(fixture.prompter.calls_of(look::PromptKind::PrintPreview).size(), 1u);
    EXPECT_EQ(fixture.prompter.calls_of(look::PromptKind::PrintPreview)[0].title,
              QStringLiteral("Jegyzőkönyv – nyomtatási kép"));

    const QString name = QStringLiteral("Nemzeti ugrólovas bajnokság 120 cm");
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        const QString text = pdf_page_text(pdf, page);
        const QString footer = line_with(text, QStringLiteral("oldal"));
        EXPECT_TRUE(footer.contains(QStringLiteral("%1 / 3. oldal").arg(page))) << text.toStdString();
        // The competition name is expected from page 2 on, so page 1 must lack it.
        EXPECT_EQ(footer.contains(name), page > 1) << footer.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("Versenybíróság elnöke:")), page == 3);
        EXPECT_EQ(text.contains(QStringLiteral("Utolsó módosítás:")), page == 3);
    }
    EXPECT_TRUE(pdf_page_text(pdf, 1).contains(QStringLiteral("<b>Első</b> Lovas")));
    // Page 0 as both bounds makes pdftotext read the whole document. It ends each page with a form
    // feed, so three of them mean exactly three pages and no blank fourth one.
    EXPECT_EQ(pdf_page_text(pdf, 0).count(QLatin1Char('\f')), 3);

    // Runs when the variable names a folder. pdftoppm adds the .png ending itself, and its exit
    // code is ignored, so a missing tool does not fail the test.
    if (!qEnvironmentVariableIsEmpty("VYX_SCREENSHOT_DIR")) {
        const QString target = QDir(qEnvironmentVariable("VYX_SCREENSHOT_DIR"))
                                   .filePath(QStringLiteral("protocol-print-page-1"));
        QProcess::execute(QStringLiteral("pdftoppm"),
                          {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                           QStringLiteral("1"), QStringLiteral("-r"), QStringLiteral("110"),
                           QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf, target});
    }
}

// A single page is the first and the last at once: its footer leaves the name out as page 1 of a
// longer print does, and the signature line still appears on it.
TEST(ProtocolPrint, OnePageHoldsTheSignatureWithoutTheName)
{
    PrintFixture fixture(3);
    ProtocolWidget& widget = fixture.build();
    const QString pdf = fixture.path("one.pdf");
    QPrinter printer(QPrinter::HighResolution);
    set_up_protocol_printer(printer);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    fixture.prompter.answer_print_preview(false);
    widget.show_printable_preview(printer, widget.printable_snapshot());

    const QString text = pdf_page_text(pdf, 1);
    const QString footer = line_with(text, QStringLiteral("oldal"));
    EXPECT_TRUE(footer.contains(QStringLiteral("1 / 1. oldal")));
    // An empty footer would pass this as well; the page number check above rules that out.
    EXPECT_FALSE(footer.contains(QStringLiteral("Nemzeti")));
    EXPECT_TRUE(text.contains(QStringLiteral("Versenybíróság elnöke:")));
    // The painted signature line only: the document's own footer table is left out of the preview.
    EXPECT_EQ(text.count(QStringLiteral("Versenybíróság elnöke:")), 1);
}

TEST(ProtocolPrint, ExportSavesTheDocumentAfterThePreview)
{
    struct Case
    {
        const char* name;
        bool save;
    };
    for (const Case& c : {Case{"saved", true}, Case{"cancelled", false}}) {
        SCOPED_TRACE(c.name);
        PrintFixture fixture(2);
        ProtocolWidget& widget = fixture.build();
        const QString target = fixture.path("jegyzokonyv.html");
        // The false answer to the preview does not stop the export: the save prompt still follows.
        fixture.prompter.answer_print_preview(false);
        // A null path stands for a cancelled save dialog, after which there may be neither a file
        // nor an information box.
        fixture.prompter.answer_save_file(c.save ? target : QString());
        widget.export_printable_html();

        const auto saves = fixture.prompter.calls_of(look::PromptKind::SaveFile);
        ASSERT_EQ(saves.size(), 1u);
        EXPECT_EQ(saves[0].text, QStringLiteral("Nyomtatható jegyzőkönyv mentése"));
        EXPECT_EQ(saves[0].initial, QStringLiteral("jegyzokonyv.html"));
        const auto infos = fixture.prompter.calls_of(look::PromptKind::Information);
        EXPECT_EQ(QFile::exists(target), c.save);
        if (c.save) {
            ASSERT_EQ(infos.size(), 1u);
            EXPECT_EQ(infos[0].title, QStringLiteral("Jegyzőkönyv"));
            EXPECT_EQ(infos[0].text, QStringLiteral("A nyomtatható jegyzőkönyv elkészült."));
            const QString html = read_text(target);
            // Trimming makes a closing newline irrelevant; the generated footer must sit directly
            // before the closing body tag.
            EXPECT_TRUE(html.trimmed().endsWith(printable_html_footer(widget.printable_snapshot()) +
                                                QStringLiteral("</body></html>")));
            EXPECT_TRUE(html.contains(QStringLiteral("<img src=\"file://")));
        } else {
            EXPECT_TRUE(infos.empty());
        }
        EXPECT_TRUE(fixture.prompter.failures().isEmpty())
            << fixture.prompter.failures().join(u';').toStdString();
    }
}

// A file size limit makes the write fail the way a full disk does, whoever runs the test.
struct FileSizeLimit
{
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write returns an error that the export can report.
        previous_handler = std::signal(SIGXFSZ, SIG_IGN);
        // Starting from the saved values keeps the hard limit as it was. Lowering just the soft
        // limit lets an unprivileged process raise it again in the destructor.
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back first and the handler second, so the low limit is never in force with
    // the default signal action.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous_handler);
    }
    rlimit saved{};
    void (*previous_handler)(int) = nullptr;
};

TEST(ProtocolPrint, FailedWriteWarnsAndKeepsTheOldFile)
{
    PrintFixture fixture(2);
    ProtocolWidget& widget = fixture.build();
    const QString target = fixture.path("jegyzokonyv.html");
    {
        // The inner scope closes the file, which flushes the old text to disk before the export
        // begins.
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("régi jegyzőkönyv");
    }
    fixture.prompter.answer_print_preview(false);
    fixture.prompter.answer_save_file(target);
    {
        // The limit holds for the whole process, so it is lifted again before the checks run.
        const FileSizeLimit limit(64);
        widget.export_printable_html();
    }

    const auto warnings = fixture.prompter.calls_of(look::PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, QStringLiteral("Jegyzőkönyv"));
    EXPECT_TRUE(
        warnings[0].text.startsWith(QStringLiteral("A nyomtatható jegyzőkönyv nem menthető: ") + target))
        << warnings[0].text.toStdString();
    // More than two characters must follow the path, so a separator such as a colon and a space
    // with no reason after it would fail.
    EXPECT_GT(warnings[0].text.size(),
              QStringLiteral("A nyomtatható jegyzőkönyv nem menthető: ").size() + target.size() + 2);
    EXPECT_TRUE(fixture.prompter.calls_of(look::PromptKind::Information).empty());
    EXPECT_EQ(read_text(target), QStringLiteral("régi jegyzőkönyv"));
    // Hidden files are counted too, so a leftover temporary file from the failed save would be
    // noticed.
    EXPECT_EQ(QDir(fixture.folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

} // namespace
} // namespace vyx::gui::protocol
