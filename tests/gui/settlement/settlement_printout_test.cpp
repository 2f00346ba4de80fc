// The desk's itemized summary as the operator gets it: the PDF read back with poppler's tools, the
// workbook read back through LibreOffice, and the summary's rules on small selections.
#include "gui/settlement/settlement_printout.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTableWidget>

#include <gtest/gtest.h>

#include "../../support/libreoffice.h"
#include "../../support/temp_dir.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "common/clock.h"
#include "gui/billing/desktop_billing_settings.h"
#include "gui/look/screen_provider.h"
#include "gui/look/scripted_prompter.h"
#include "gui/settlement/settlement_items_table.h"
#include "gui/settlement/settlement_manager_dialog.h"

namespace vyx::gui::settlement
{
namespace
{

namespace fs = std::filesystem;
using common::Json;
using look::PromptKind;
using vyx::billing::PaymentItem;

// The filter test joins this string and the next with ";;" and expects exactly that from the save
// dialog, so both must match the desk's own wording letter for letter.
const QString PDF_FILTER = QStringLiteral("PDF fájl (*.pdf)");
const QString EXCEL_FILTER = QStringLiteral("Excel fájl (*.xlsx)");

// A made-up screen handed to the desk through the fixed provider, so the dialog is laid out
// against 1600 x 1000 whatever monitor the test machine has.
look::ScreenInfo screen()
{
    const QRect area(0, 0, 1600, 1000);
    return look::ScreenInfo{QStringLiteral("main"), area, area, 1.0, true};
}

// A poppler tool's output; run again once when the tool itself crashes.
std::string run_tool(const QString& program, const QStringList& arguments)
{
    // A crash is the one case that leads to a second attempt. A plain non-zero exit code is
    // reported at once, and whatever the tool printed is still returned, because EXPECT does not
    // leave the function.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QProcess process;
        process.start(program, arguments);
        // -1 waits without a time limit, so a slow tool is not mistaken for a failed one.
        process.waitForFinished(-1);
        // The exit status is asked first, because an exit code means something only after a normal
        // end.
        if (process.exitStatus() == QProcess::CrashExit) {
            std::fprintf(stderr, "%s crashed; trying once more\n", program.toStdString().c_str());
            continue;
        }
        EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << " failed";
        return process.readAllStandardOutput().toStdString();
    }
    // Reached when both attempts crashed. The failure is recorded here, and the empty string then
    // makes the caller's searches fail too instead of stopping the run.
    ADD_FAILURE() << program.toStdString() << " crashed twice";
    return {};
}

// "-layout" keeps a label and its amount on one text line, which the patterns with " +" between
// the columns rely on. The final "-" sends the text to standard output, where run_tool picks it
// up.
std::string pdf_text(const fs::path& pdf)
{
    return run_tool(QStringLiteral("pdftotext"),
                    {QStringLiteral("-layout"), QString::fromStdString(pdf.string()), QStringLiteral("-")});
}

// Returns at most count bytes. A shorter file gives what it has: asked for 100, a file holding
// "korábbi" gives its 8 UTF-8 bytes, so the result can be compared with the whole content.
std::string first_bytes(const fs::path& file, std::size_t count)
{
    std::ifstream stream(file, std::ios::binary);
    std::string bytes(count, '\0');
    stream.read(bytes.data(), static_cast<std::streamsize>(count));
    // Without the cut to gcount() a short file would come back padded with zero bytes and never
    // equal the expected text.
    bytes.resize(static_cast<std::size_t>(stream.gcount()));
    return bytes;
}

// Root ignores permission bits, so the file is made immutable: nothing may replace it.
class ImmutableFile
{
public:
    // The file must already exist. Its present flags are read first and the immutable bit is added
    // to them, so other flags survive. If opening, reading or setting fails, m_active stays false
    // and the caller has to check active() before relying on the lock.
    explicit ImmutableFile(const fs::path& file)
    {
        // A read-only descriptor is enough for the flag calls, and it is kept open so that the
        // destructor can use it to undo the change.
        m_fd = ::open(file.c_str(), O_RDONLY);
        int flags = 0;
        if (m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            m_active = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    // The bit has to come off again while the descriptor is still open; otherwise the file could
    // not be deleted with the temporary folder.
    ~ImmutableFile()
    {
        if (m_active) {
            int flags = 0;
            ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags);
            // Clears just the one bit, on flags read afresh, so anything else set on the file
            // stays as it is.
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would clear the flag early and close the same descriptor twice.
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;
    bool active() const { return m_active; }

private:
    // -1 marks a file that was not opened, which the destructor then does not close.
    int m_fd = -1;
    bool m_active = false;
};

// Follows the sign rule of the desk's items: a cost is negative, a prize positive. The id and the
// horse are left unset, since the rule tests that use this helper do not look at them.
PaymentItem item(const std::string& kind, const std::string& label, double amount,
                 const std::string& source_key = "r1", const std::string& rider = {})
{
    PaymentItem made;
    made.kind = kind;
    made.label = label;
    made.amount = amount;
    made.source_key = source_key;
    made.rider = rider;
    return made;
}

// The box fee is set here; entry fees and prizes are named amounts, which the caller adds to the
// row afterwards.
payments::PaymentRow row(const std::string& licence, const std::string& rider, const std::string& horse_no,
                         const std::string& horse, double box)
{
    payments::PaymentRow charge;
    charge.license_no = licence;
    charge.rider_name = rider;
    charge.horse_no = horse_no;
    charge.horse_name = horse;
    charge.stable_fee = box;
    return charge;
}

// Four rows: Villám, then the same horse under two riders spelt in two cases, and a row without a
// horse. Boxes at 27 %, entries tax-free.
class SettlementPrintoutTest : public vyx::test::TempDataDirTest
{
protected:
    // The base fixture goes first, because data_dir() is needed for the settings file. The billing
    // settings are built on the same store, so the two values written below reach the desk through
    // them.
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        billing = std::make_unique<billing::DesktopBillingSettings>(*settings, secrets);
        // With these values a box line is expected to carry the 27 % remark, while "entry|*" gives
        // entries of any label the code TAM, which is not a rate and so prints no remark.
        settings->set_value(QStringLiteral("szamlazz_hu/box_vat_rate"), QStringLiteral("27"));
        settings->set_value(QStringLiteral("szamlazz_hu/vat_defaults"),
                            QStringLiteral(R"({"entry|*": "TAM"})"));
    }
    // The desk holds raw pointers to the settings, the billing settings and the prompter, so it
    // goes before the fixture underneath it is torn down.
    void TearDown() override
    {
        desk.reset();
        TempDataDirTest::TearDown();
    }

    // The costs are 12,000 + 4,000 + 10,000 + 5,000 + 8,000 = 39,000 in five items; the zero box
    // of the third row makes none. A prize above zero is added to Nagy Béla's row as a sixth item.
    SettlementManagerDialog& open(double prize = 0)
    {
        std::vector<payments::PaymentRow> charges;
        charges.push_back(row("1001", "Kiss Anna", "H1", "Villám", 12000));
        // back() is the row just added, so a row's fees have to be set before the next push_back.
        charges.back().entry_fees.set("Díjugratás 110", 4000);
        charges.push_back(row("1002", "Nagy Béla", "H2", "Csillag", 10000));
        if (prize > 0)
            charges.back().prizes.set("1. hely", prize);
        charges.push_back(row("1003", "Tóth Éva", "H3", "CSILLAG", 0));
        charges.back().entry_fees.set("Díjugratás 120", 5000);
        charges.push_back(row("1004", "Szabó Péter", "", "", 8000));
        SettlementManagerDeps deps;
        deps.settings = settings.get();
        deps.billing = billing.get();
        deps.prompter = &prompter;
        deps.screens = &screens;
        deps.clock = &clock;
        SettlementManagerArgs args;
        args.charges = std::move(charges);
        args.state_file = data_dir() / "555/payments/settlements.json";
        desk = std::make_unique<SettlementManagerDialog>(std::move(deps), std::move(args));
        return *desk;
    }

    // Column 0 holds the check box that puts an item into the selection. Until this is called
    // nothing is selected, which the empty-selection tests use.
    void tick_all()
    {
        for (int line = 0; line < desk->item_table->rowCount(); ++line)
            desk->item_table->item(line, 0)->setCheckState(Qt::Checked);
    }

    // The buyer's name contains &, < and > to show that they survive into the PDF and the workbook
    // as typed. The card transaction is filled in although the payment is cash, so that its
    // absence from the results means something.
    void fill_form()
    {
        desk->billing_name->setText(QStringLiteral("Kiss & Társa <Kft.>"));
        desk->billing_address->setText(QStringLiteral("1111 Budapest, Fő utca 1."));
        desk->tax_number->setText(QStringLiteral("12345678-1-42"));
        desk->payment_method->setCurrentText(QStringLiteral("Készpénz"));
        desk->card_transaction_id->setText(QStringLiteral("POS-99"));
        desk->note->setText(QStringLiteral("Hétvégi díjak"));
    }

    // Exports through the save dialog answered with this name and filter.
    void export_as(const fs::path& name, const QString& filter)
    {
        // The answer has to be queued first, because the dialog is asked from inside
        // export_settlement().
        prompter.answer_save_file(QString::fromStdString(name.string()), filter);
        desk->export_settlement();
    }

    // Gives the latest prompt of any kind, a save dialog included, or nothing when none was shown.
    // Tests therefore check it with ASSERT_TRUE before reading a field for the first time.
    std::optional<look::PromptCall> last_message() const
    {
        if (prompter.calls().empty())
            return std::nullopt;
        return prompter.calls().back();
    }

    // The desk is declared last and so destroyed first, before the objects it points to, even if
    // TearDown did not get to run.
    std::unique_ptr<app::SettingsStore> settings;
    app::MemorySecretStore secrets;
    std::unique_ptr<billing::DesktopBillingSettings> billing;
    look::ScriptedPrompter prompter;
    look::FixedScreenProvider screens{{screen()}};
    // A clock under the test's control lets the preview test work out the printed time itself.
    common::FakeClock clock;
    std::unique_ptr<SettlementManagerDialog> desk;
};

// A prize of 40,000 against costs of 39,000 turns the balance round, so this one document shows
// both columns, the payback wording and the block order.
TEST_F(SettlementPrintoutTest, PdfHasHorselessBlocksFirstThenHorsesInOrderOnA4)
{
    open(40000);
    tick_all();
    fill_form();
    const fs::path pdf = root().path() / "osszesites.pdf";
    export_as(pdf, PDF_FILTER);
    ASSERT_TRUE(last_message());
    EXPECT_EQ(last_message()->kind, PromptKind::Information);
    EXPECT_EQ(last_message()->text, QStringLiteral("A tételes összesítés elkészült."));

    const std::string text = pdf_text(pdf);
    // The whole extracted text is printed with a failing check, as a bare position from find()
    // would tell nothing.
    SCOPED_TRACE(text);
    // The horseless row's box, then "Csillag" (both spellings, both riders), then "Villám".
    const std::size_t horseless = text.find("Lovas: Szabó Péter");
    // Both riders on one line show that H2 "Csillag" and H3 "CSILLAG" were merged into one block
    // despite the difference in case and number.
    const std::size_t csillag = text.find("Lovas: Nagy Béla, Tóth Éva");
    const std::size_t villam = text.find("Villám");
    ASSERT_NE(horseless, std::string::npos);
    ASSERT_NE(csillag, std::string::npos);
    ASSERT_NE(villam, std::string::npos);
    EXPECT_LT(horseless, csillag);
    EXPECT_LT(csillag, villam);
    EXPECT_EQ(text.find("CSILLAG"), std::string::npos) << "the block takes its first item's spelling";

    EXPECT_TRUE(std::regex_search(text, std::regex(R"(Nevezés: Díjugratás 110 +4 000 Ft)")))
        << "a tax-free entry carries no remark";
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(Boxdíj \(27 % áfát tartalmaz\) +12 000 Ft)")));
    EXPECT_TRUE(std::regex_search(text, std::regex("Nyer\\. 1\\. hely +\u2212 40 000 Ft")));
    // Costs 39,000, prize 40,000: the organiser pays back the difference.
    EXPECT_TRUE(std::regex_search(text, std::regex("Összesen +39 000 Ft +\u2212 40 000 Ft")));
    // 39,000 - 40,000 = -1,000 is printed as a positive 1,000 followed by "visszajár"; the sign is
    // put into words.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(Fizetendő +1 000 Ft visszajár)")));
    EXPECT_NE(text.find("Kiss & Társa <Kft.>"), std::string::npos);
    // Three boxes, two entries and the prize.
    EXPECT_NE(text.find("6 tétel"), std::string::npos);
    EXPECT_EQ(text.find("POS-tranzakció"), std::string::npos) << "no card lines for cash";
    EXPECT_EQ(text.find("Rendező cég"), std::string::npos) << "one company, no frozen issuer";

    const std::string info = run_tool(QStringLiteral("pdfinfo"), {QString::fromStdString(pdf.string())});
    EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
}

// The first call is made with nothing ticked and must end in the message without opening a
// preview. The second, with everything ticked, has its pages painted into a PDF so that they can
// be read back as text.
TEST_F(SettlementPrintoutTest, PreviewPaintsTheSamePagesThroughThePrompter)
{
    open();
    // Queued before the first call but meant for the second, because the first one stops at the
    // message and asks for no preview.
    prompter.answer_print_preview(false);
    desk->show_print_preview();
    ASSERT_EQ(prompter.calls_of(PromptKind::Information).size(), 1u);
    EXPECT_EQ(prompter.calls_of(PromptKind::Information)[0].title, QStringLiteral("Nyomtatás"));
    EXPECT_EQ(prompter.calls_of(PromptKind::Information)[0].text,
              QStringLiteral("Válassz legalább egy tételt."));
    EXPECT_TRUE(prompter.calls_of(PromptKind::PrintPreview).empty());

    const fs::path pdf = root().path() / "elonezet.pdf";
    // From here on the scripted prompter paints the preview's pages into this file, which takes
    // the place of looking at the window.
    prompter.print_to_pdf(QString::fromStdString(pdf.string()));
    tick_all();
    desk->show_print_preview();
    EXPECT_EQ(prompter.last_preview_size(), QSize(1000, 720));
    const std::string text = pdf_text(pdf);
    EXPECT_NE(text.find("Tételes összesítés"), std::string::npos) << text;
    // No prize was opened here, so the full 39,000 of costs is due.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(Fizetendő +39 000 Ft)"))) << text;
    // The page shows the time with a space where the ISO form has its T at index 10:
    // "2026-05-01T10:00:00" becomes "2026-05-01 10:00:00".
    EXPECT_NE(
        text.find("Nyomtatás időpontja: " + common::local_iso_seconds(clock.now_utc()).replace(10, 1, " ")),
        std::string::npos)
        << text;
}

// Covers names without an extension, names whose extension agrees with the filter and names that
// contradict it.
TEST_F(SettlementPrintoutTest, TheFilterOrTheNameDecidesBetweenPdfAndWorkbook)
{
    open();
    tick_all();
    // A name ending in .xlsx, in any case, gives a workbook even under the PDF filter. A .pdf name
    // is kept as it is under the PDF filter, but under the workbook filter it gets a second
    // extension: "vegyes.pdf" becomes "vegyes.pdf.xlsx". A bare name takes the filter's extension.
    const struct
    {
        const char* typed;
        QString filter;
        const char* written;
        const char* magic;
    } cases[] = {
        {"sima", PDF_FILTER, "sima.pdf", "%PDF"},
        {"tabla", EXCEL_FILTER, "tabla.xlsx", "PK"},
        {"X.XLSX", PDF_FILTER, "X.XLSX", "PK"},
        {"kesz.PDF", PDF_FILTER, "kesz.PDF", "%PDF"},
        {"vegyes.pdf", EXCEL_FILTER, "vegyes.pdf.xlsx", "PK"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.typed);
        // Each case gets a folder of its own, so the listing below shows exactly what that one
        // export left behind.
        const fs::path folder = root().path() / "out" / entry.typed;
        fs::create_directories(folder);
        export_as(folder / entry.typed, entry.filter);
        EXPECT_EQ(last_message()->text, QStringLiteral("A tételes összesítés elkészült."));
        std::vector<std::string> names;
        for (const auto& file : fs::directory_iterator(folder))
            names.push_back(file.path().filename().string());
        // Comparing the full listing also catches a leftover temporary file or a second file under
        // the name as typed.
        EXPECT_EQ(names, std::vector<std::string>{entry.written});
        // The content is checked apart from the name: a workbook is a zip archive and so starts
        // with "PK", a PDF with "%PDF".
        EXPECT_EQ(first_bytes(folder / entry.written, std::string(entry.magic).size()), entry.magic);
    }
    // One dialog for each case, so no export asked twice.
    ASSERT_EQ(prompter.calls_of(PromptKind::SaveFile).size(), std::size(cases));
    const look::PromptCall dialog = prompter.calls_of(PromptKind::SaveFile)[0];
    EXPECT_EQ(dialog.title, QStringLiteral("Tételes összesítés mentése"));
    EXPECT_EQ(dialog.initial, QStringLiteral("teteles-osszesites.pdf"));
    EXPECT_EQ(dialog.options, QStringList{PDF_FILTER + QStringLiteral(";;") + EXCEL_FILTER});
}

// The line depends on two things: the two-company setting and whether the loaded settlement has an
// issuer stored with it. Either is enough to show it.
TEST_F(SettlementPrintoutTest, OrganiserLineOnlyWithTwoCompaniesOrAFrozenIssuer)
{
    open();
    tick_all();
    // The label is set by hand so that the text of the line is known. It is filled in all four
    // cases, so a missing line is the rule at work and not an empty value.
    desk->company_summary->setText(QStringLiteral("Mentes Kft. · Áfás Kft."));
    desk->settlements.push_back(
        Json{{"id", "frozen"}, {"issuer_company", {{"id", "11111111"}, {"role", "exempt"}}}});
    desk->settlements.push_back(Json{{"id", "plain"}});
    const struct
    {
        const char* name;
        bool two_companies;
        std::optional<std::string> current;
        bool shown;
    } cases[] = {
        {"one company, new settlement", false, std::nullopt, false},
        {"one company, saved without issuer", false, "plain", false},
        {"one company, saved with a frozen issuer", false, "frozen", true},
        {"two companies", true, std::nullopt, true},
    };
    // The same desk is used throughout. The setting and current_id are changed between calls, and
    // settlement_html() has to take both into account anew.
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        settings->set_value(QStringLiteral("szamlazz_hu/two_companies_enabled"), entry.two_companies);
        // No id stands for a settlement not yet saved; the other ids pick one of the two records
        // added above.
        desk->current_id = entry.current;
        const std::string html = desk->settlement_html();
        EXPECT_EQ(html.find("<b>Rendező cég:</b> Mentes Kft. · Áfás Kft.</div>") != std::string::npos,
                  entry.shown);
    }
}

TEST_F(SettlementPrintoutTest, AnEmptySelectionOrACancelledDialogWritesNothing)
{
    open();
    desk->export_settlement();
    ASSERT_TRUE(last_message());
    EXPECT_EQ(last_message()->title, QStringLiteral("Mentés"));
    EXPECT_EQ(last_message()->text, QStringLiteral("Válassz legalább egy tételt."));
    EXPECT_TRUE(prompter.calls_of(PromptKind::SaveFile).empty());

    tick_all();
    // An empty file name is how the scripted dialog reports a cancel.
    prompter.answer_save_file(QString());
    desk->export_settlement();
    EXPECT_EQ(last_message()->kind, PromptKind::SaveFile) << "nothing is said after a cancel";
}

// The workbook is converted to CSV by LibreOffice, so the check covers what another program reads
// from it and not just what was written.
TEST_F(SettlementPrintoutTest, WorkbookRowsReadBackThroughLibreOffice)
{
    if (!vyx::test::libreoffice_available())
        GTEST_SKIP() << "LibreOffice is not installed";
    open(40000);
    tick_all();
    fill_form();
    desk->counter_document_number->setText(QStringLiteral("VSZ-7"));
    const fs::path workbook = root().path() / "osszesites.xlsx";
    export_as(workbook, EXCEL_FILTER);
    const auto sheets = vyx::test::libreoffice_csv(workbook);
    ASSERT_TRUE(sheets);
    ASSERT_EQ(sheets->count("Tételes összesítés"), 1u);
    const vyx::test::CsvSheet& rows = sheets->at("Tételes összesítés");
    // Nine lines of form data and the column heading make ten, so eleven means at least one item.
    // It also keeps the indexing in the loop below within range.
    ASSERT_GE(rows.size(), 11u);
    // The two card rows are present but blank: the payment is cash, so the POS-99 typed into the
    // form is left out while the row positions stay fixed.
    const std::vector<std::vector<std::string>> expected = {
        {"Számlázási név", "Kiss & Társa <Kft.>"},
        {"Számlázási cím", "1111 Budapest, Fő utca 1."},
        {"Adószám", "12345678-1-42"},
        {"Fizetési mód", "Készpénz"},
        {"POS-tranzakció", ""},
        {"Kártyás fizetés ideje", ""},
        {"Nyeremény bizonylattípusa", desk->counter_document_type->currentText().toStdString()},
        {"Nyeremény bizonylatszáma", "VSZ-7"},
        {"Megjegyzés", "Hétvégi díjak"},
        {"Lovas", "Ló", "Típus", "Tétel", "Azonosító szám", "Összeg"},
    };
    for (std::size_t line = 0; line < expected.size(); ++line) {
        SCOPED_TRACE(line + 1);
        std::vector<std::string> cells = rows[line];
        // Brings the row to the expected width, whether the CSV has dropped its empty last cells
        // or carries extra ones up to the sheet's full width.
        cells.resize(expected[line].size());
        EXPECT_EQ(cells, expected[line]);
    }
    // Items follow in selection order; costs positive, prizes negative.
    const std::vector<PaymentItem> chosen = desk->selected_items();
    ASSERT_EQ(rows.size(), 10 + chosen.size());
    for (std::size_t at = 0; at < chosen.size(); ++at) {
        SCOPED_TRACE(chosen[at].id);
        const std::vector<std::string>& cells = rows[10 + at];
        ASSERT_GE(cells.size(), 6u);
        EXPECT_EQ(cells[0], chosen[at].rider);
        EXPECT_EQ(cells[1], chosen[at].horse);
        EXPECT_EQ(cells[3], chosen[at].label);
        EXPECT_EQ(cells[4], chosen[at].source_key);
        // The stored sign is turned round: a box of -12,000 is written as 12,000 and the prize of
        // 40,000 as -40,000.
        EXPECT_EQ(std::stod(cells[5]), -chosen[at].amount);
        if (chosen[at].kind == "prize") {
            EXPECT_EQ(cells[2], "Nyeremény");
        }
    }
}

// The earlier file must survive a failed export in both formats, and the operator must get a
// warning instead of the success message.
TEST_F(SettlementPrintoutTest, AFileThatCannotBeReplacedKeepsItsEarlierContent)
{
    open();
    tick_all();
    for (const auto& [name, filter] :
         {std::pair{"regi.pdf", PDF_FILTER}, std::pair{"regi.xlsx", EXCEL_FILTER}}) {
        SCOPED_TRACE(name);
        const fs::path folder = root().path() / name;
        const fs::path target = folder / name;
        vyx::test::write_text_file(target, "korábbi");
        // Has to live until the end of the loop body, so that the file is still locked during the
        // export and unlocked before the folder is removed.
        ImmutableFile locked(target);
        if (!locked.active())
            GTEST_SKIP() << "this file system cannot make a file immutable for root";
        export_as(target, filter);
        ASSERT_TRUE(last_message());
        EXPECT_EQ(last_message()->kind, PromptKind::Warning);
        EXPECT_EQ(last_message()->title, QStringLiteral("Mentés"));
        EXPECT_TRUE(
            last_message()->text.startsWith(QStringLiteral("A tételes összesítés mentése nem sikerült: ")))
            << last_message()->text.toStdString();
        EXPECT_EQ(first_bytes(target, 100), "korábbi");
        // The one remaining entry is the locked file itself.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
            << "no temporary file is left";
    }
}

TEST(SettlementPrintoutRules, VatRemarkComesFromTheFirstConfiguredCode)
{
    // The code for kind and label is looked up first, then the one for the kind with "*", and only
    // without either the box rate or the extra's own rate. The first hit ends the search even when
    // it is no rate, so AAM hides the 27 % box rate. Zero and prizes give no remark.
    const struct
    {
        const char* name;
        PaymentItem item;
        PrintoutVat vat;
        std::string remark;
    } cases[] = {
        {"box rate", item("box", "Boxdíj", -1), {{}, "27", {}}, "27"},
        {"decimal comma", item("box", "Boxdíj", -1), {{{"box|*", "5,5"}}, "27", {}}, "5,5"},
        {"label before kind",
         item("box", "Boxdíj", -1),
         {{{"box|Boxdíj", "18"}, {"box|*", "5"}}, "27", {}},
         "18"},
        {"tax-free code hides the box rate", item("box", "Boxdíj", -1), {{{"box|*", "AAM"}}, "27", {}}, ""},
        {"entry tax-free", item("entry", "Nevezés", -1), {{{"entry|*", "TAM"}}, "27", {}}, ""},
        {"entry without a code", item("entry", "Nevezés", -1), {{}, "27", {}}, ""},
        {"extra by label", item("extra", "Széna", -1), {{}, "", {{"Széna", "18"}}}, "18"},
        {"zero rate", item("facility", "Díj", -1), {{{"facility|*", "0"}}, "", {}}, ""},
        {"prize", item("prize", "1. hely", 1), {{{"prize|*", "27"}}, "27", {}}, ""},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // The remark starts with a space because it is appended directly to the label, and the
        // rate keeps its configured spelling, as in "5,5".
        const std::string note = item_vat_note_html(entry.item, entry.vat);
        if (entry.remark.empty())
            EXPECT_EQ(note, "");
        else
            EXPECT_EQ(note, " <span class='vat-note'>(" + entry.remark + " % áfát tartalmaz)</span>");
    }
}

// Calls the printout functions without a desk: first with a single cost, then with a prize added
// to the same data.
TEST(SettlementPrintoutRules, SummaryEscapesValuesAndShowsTheTotalsTheSelectionNeeds)
{
    SettlementPrintout printout;
    printout.items = {item("box", "Box <A>", -5000, "r1", "Kiss")};
    // The outer spaces are to be trimmed and the markup characters escaped, so a name cannot add
    // tags to the page.
    printout.billing_name = "  B & B <script>  ";
    printout.payment_method = "Bankkártya";
    printout.card_transaction_id = "T-1";
    printout.card_payment_at = "2026-05-01T10:00:00";
    printout.prize_document_number = "VSZ-1";
    printout.company_summary = "Mentes Kft.";
    const std::string costs_only = settlement_html(printout);
    EXPECT_NE(costs_only.find("<b>Számlázási név:</b> B &amp; B &lt;script&gt;</div>"), std::string::npos);
    EXPECT_NE(costs_only.find("Box &lt;A&gt;"), std::string::npos);
    EXPECT_NE(costs_only.find("<b>Rendező cég:</b> Mentes Kft."), std::string::npos);
    EXPECT_NE(costs_only.find("<b>Kártyás fizetés ideje:</b> 2026-05-01 10:00:00"), std::string::npos);
    EXPECT_EQ(costs_only.find("Nyeremény bizonylata"), std::string::npos) << "no prize, no prize document";
    // Cuts the text at the closing block, because "Összesen" may also stand in the parts above it.
    // If the marker were absent, substr() would throw and the test would fail.
    const std::string final_costs = costs_only.substr(costs_only.find("final-total'"));
    EXPECT_EQ(final_costs.find("Összesen"), std::string::npos);
    EXPECT_NE(final_costs.find("5 000 Ft fizetendő"), std::string::npos);

    // 5,000 - 2,000 leaves 3,000 to pay. The prize also brings in the document number, which was
    // set from the start, and the extra totals line.
    printout.items.push_back(item("prize", "1. hely", 2000, "r1"));
    const std::string with_prize = settlement_html(printout);
    EXPECT_NE(with_prize.find("<b>Nyeremény bizonylata:</b> VSZ-1"), std::string::npos);
    const std::string final_prize = with_prize.substr(with_prize.find("final-total'"));
    EXPECT_NE(final_prize.find("Összesen"), std::string::npos);
    EXPECT_NE(final_prize.find("3 000 Ft fizetendő"), std::string::npos);

    EXPECT_EQ(grouped_settlement_rows({}, {}), "<p>Nincs kiválasztott tétel.</p>");
    // Only the markup is checked here. The absolute path must come out as a file URL, with three
    // slashes in a row.
    const std::string print = settlement_print_html(with_prize, QStringLiteral("/logo/wide.png"));
    EXPECT_NE(print.find("class='print-heading'"), std::string::npos);
    EXPECT_NE(print.find("<img src='file:///logo/wide.png' width='105'>"), std::string::npos);
}

// Produces a picture for people to look at and runs only when a target folder is given in the
// environment.
TEST_F(SettlementPrintoutTest, Screenshot)
{
    if (qEnvironmentVariableIsEmpty("VYX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "VYX_SCREENSHOT_DIR is not set";
    open(40000);
    tick_all();
    fill_form();
    const fs::path pdf = root().path() / "kep.pdf";
    export_as(pdf, PDF_FILTER);
    const QString prefix = QString::fromStdString((root().path() / "page").string());
    // Draws the first page alone at 110 dpi. "-singlefile" keeps the page number out of the name,
    // so the result is exactly the prefix plus ".png".
    run_tool(QStringLiteral("pdftoppm"),
             {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("110"), QStringLiteral("-f"),
              QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-singlefile"),
              QString::fromStdString(pdf.string()), prefix});
    const QString target =
        QDir(qEnvironmentVariable("VYX_SCREENSHOT_DIR")).filePath(QStringLiteral("settlement-printout.png"));
    // QFile::copy() does not overwrite, so a picture from an earlier run has to go first.
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(prefix + QStringLiteral(".png"), target));
}

} // namespace
} // namespace vyx::gui::settlement
