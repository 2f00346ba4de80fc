/*
 * Checks the dialogs that list prize payouts and payments by channel, along with their CSV and PDF
 * exports. The first fixture builds dialogs directly from fixed rows; a scripted prompter supplies
 * the file names and records the messages, so a test queues an answer before it triggers a save.
 * The second fixture opens a whole payments window, edits its rows and writes a settlements file,
 * then asks the workspace for its reports. Expected texts are compared in full, so a changed
 * label, separator or number format shows up here.
 */
#include "gui/payments_window/prize_payout_dialogs.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include <QCoreApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "common/files.h"
#include "gui/look/scripted_prompter.h"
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

// The byte order mark lets spreadsheet programs read the file as UTF-8. Eleven headings follow,
// separated by semicolons, and the line ends in CR LF as the data rows do.
const char* const OUTGOING_HEADINGS =
    "\xEF\xBB\xBF"
    "Kedvezményezett;Licenc;Kapcsolat;Ló/lovak;Egyesület;Utalandó nyeremény;"
    "Elszámolás;Költségei számlázva?;NAV számla;Kifizetés;Nyeremény részletei\r\n";

// Two opposite rows: the first is nearly full and holds texts that need care in a CSV, while the
// second has just a name and an amount, to show what the defaults print. Their amounts add up to
// the 15 500 Ft expected in the total.
std::vector<payments::PrizeTransferRow> payouts()
{
    payments::PrizeTransferRow first;
    // A spreadsheet would run this as a formula; the export is expected to put an apostrophe in
    // front of it.
    first.beneficiary = "=1+1";
    first.license_no = "101";
    // Contains the CSV's own separator, so the field must come out in double quotes.
    first.email = "kovacs;anna@example.hu";
    first.horses = {"Villám"};
    first.amount = 12500;
    first.details = {"1. hely: 12 500 Ft"};
    first.nav_invoice_numbers = {"NAV-7"};
    first.invoice_status = "Igen";
    payments::PrizeTransferRow second;
    second.beneficiary = "Nagy Béla";
    second.amount = 3000;
    return {first, second};
}

// Two record shapes that the channel table must read alike. The first has saved_at, billing_name
// and amount; the second has paid_at and payer, and its 3000 stands in competitor_pays. The first
// also carries a competitor_pays of 0, which must not replace its amount of 12500.
std::vector<Json> channel_rows()
{
    return {{{"saved_at", "2026-05-02T10:00:00"},
             {"billing_name", "Kovács Anna"},
             {"amount", 12500},
             {"invoice_number", "SZ-1"},
             {"payment_method", "Online"},
             {"paid", true},
             {"note", ""},
             {"items", Json::array()},
             {"competitor_pays", 0}},
            {{"paid_at", "2026-05-01"}, {"payer", "Nagy Béla"}, {"competitor_pays", 3000}, {"paid", true}}};
}

// Root ignores permission bits, so the folder is made immutable; skipped where the file system cannot.
class ReadOnlyFolder
{
public:
    // Failure to open the folder or to set the flag is not reported here; active() stays false and
    // the caller decides what to do.
    explicit ReadOnlyFolder(const fs::path& folder) : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY))
    {
        // The flags are read first because setting them replaces the whole set; writing the
        // immutable bit alone would clear the others.
        int flags = 0;
        if (m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            m_active = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    // Lifts the flag again, also when a test leaves the scope early. A folder left immutable could
    // not be emptied or removed with the temporary directory.
    ~ReadOnlyFolder()
    {
        if (m_active) {
            // Read afresh, so that just the immutable bit is taken away from whatever is set by
            // now.
            int flags = 0;
            ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags);
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool active() const { return m_active; }

private:
    // Stays open for the object's whole life, because the destructor needs it to clear the flag. A
    // negative value means the folder could not be opened.
    int m_fd = -1;
    // True only if this object set the flag, so the destructor does not touch a folder it never
    // locked.
    bool m_active = false;
};

// Returns the text pdftotext prints for the file; the "-" argument sends it to standard output. It
// needs that program on the path.
std::string pdf_text(const fs::path& pdf)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        QProcess process;
        process.start(QStringLiteral("pdftotext"),
                      {QStringLiteral("-layout"), QString::fromStdString(pdf.string()), QStringLiteral("-")});
        // Waits without a time limit, so a slow machine does not fail the test.
        process.waitForFinished(-1);
        // Only a crash is tried again. An ordinary error exit passes through with whatever was
        // printed, and the caller's searches then fail on the missing text.
        if (process.exitStatus() == QProcess::CrashExit)
            continue;
        return process.readAllStandardOutput().toStdString();
    }
    // Not fatal: the caller goes on with an empty text, and its own checks fail as well.
    ADD_FAILURE() << "pdftotext crashed twice";
    return {};
}

class PrizePayoutDialogs : public vyx::test::TempDataDirTest
{
protected:
    // googletest builds a new fixture object for each test, so the recorded calls start empty and
    // the exact counts below hold.
    look::ScriptedPrompter prompter;
};

TEST_F(PrizePayoutDialogs, TheOutgoingTableColoursTheNavCellAndCountsTheTotal)
{
    OutgoingTransferDialog dialog(payouts(), prompter);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Kimenő utalások – utalandó nyeremények"));
    ASSERT_EQ(dialog.table->rowCount(), 2);
    // Column 8 joins the answer and the invoice number and is green; the row without an invoice
    // reads "Nincs" on red.
    EXPECT_EQ(dialog.table->item(0, 8)->text(), QStringLiteral("Igen – NAV-7"));
    EXPECT_EQ(dialog.table->item(0, 8)->background().color(), QColor("#c6f6d5"));
    EXPECT_EQ(dialog.table->item(0, 8)->foreground().color(), QColor("#14532d"));
    EXPECT_EQ(dialog.table->item(1, 8)->text(), QStringLiteral("Nincs"));
    EXPECT_EQ(dialog.table->item(1, 8)->background().color(), QColor("#fed7d7"));
    // The cell groups thousands with a comma while the total label uses a space; the two formats
    // are checked as they stand.
    EXPECT_EQ(dialog.table->item(0, 5)->text(), QStringLiteral("12,500 Ft"));
    EXPECT_EQ(dialog.total_label->text(), QStringLiteral("Összesen: 2 kedvezményezett · 15 500 Ft"));

    // No rows must still give a usable dialog with a zero total.
    OutgoingTransferDialog empty({}, prompter, nullptr, QStringLiteral("Rendezetlen nyeremények"));
    EXPECT_EQ(empty.table->rowCount(), 0);
    EXPECT_EQ(empty.total_label->text(), QStringLiteral("Összesen: 0 kedvezményezett · 0 Ft"));
}

TEST_F(PrizePayoutDialogs, TheCsvIsWrittenWholeAndAnUnwritableTargetKeepsTheEarlierFile)
{
    OutgoingTransferDialog dialog(payouts(), prompter);
    const fs::path target = root() / "kimeno.csv";
    // The answer is queued before the click, because the save runs, and asks for its file, inside
    // click().
    prompter.answer_save_file(QString::fromStdString(target.string()));
    dialog.csv_button->click();
    // Compared as one string, so order, quoting and line ends count too. "=1+1" becomes "'=1+1",
    // the address with the semicolon is quoted, and the bare second row shows the defaults "Nem",
    // "Nincs" and "Kifizetetlen". An unreadable file compares as empty text instead of throwing.
    EXPECT_EQ(common::read_file(target).value_or(""),
              std::string(OUTGOING_HEADINGS) +
                  "'=1+1;101;\"kovacs;anna@example.hu\";Villám;;12,500 Ft;Rendezetlen;Igen;Igen – NAV-7;"
                  "Kifizetetlen;1. hely: 12 500 Ft\r\n"
                  "Nagy Béla;;;;;3,000 Ft;Rendezetlen;Nem;Nincs;Kifizetetlen;\r\n");
    auto infos = prompter.calls_of(PromptKind::Information);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].title, QStringLiteral("Export"));
    EXPECT_EQ(
        infos[0].text,
        QStringLiteral("A kimenő utalási lista elkészült:\n%1").arg(QString::fromStdString(target.string())));
    const auto saves = prompter.calls_of(PromptKind::SaveFile);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].title, QStringLiteral("Kimenő utalások exportja"));
    EXPECT_EQ(saves[0].initial, QStringLiteral("kimeno_utalasok.csv"));

    const fs::path folder = root() / "zart";
    fs::create_directories(folder);
    const fs::path earlier = folder / "kimeno.csv";
    // Must be written before the folder is locked, since nothing can be created in it afterwards.
    common::write_file_atomic(earlier, "régi");
    {
        // The inner scope ends the lock before the folder is read below and before the fixture
        // removes it.
        ReadOnlyFolder locked(folder);
        // The skip returns from the test, so the checks after this block do not run; the ones
        // already made still count.
        if (!locked.active())
            GTEST_SKIP() << "this file system cannot make the folder read-only for root";
        prompter.answer_save_file(QString::fromStdString(earlier.string()));
        dialog.save_csv();
    }
    const auto warnings = prompter.calls_of(PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, QStringLiteral("Kimenő utalások – utalandó nyeremények"));
    // Only the start is compared, as the text after the path is left open.
    EXPECT_TRUE(warnings[0].text.startsWith(
        QStringLiteral("A fájl nem menthető:\n%1\n").arg(QString::fromStdString(earlier.string()))))
        << warnings[0].text.toStdString();
    EXPECT_EQ(common::read_file(earlier).value_or(""), "régi");
    // The earlier file must be the single entry; a temporary file left over from the failed save
    // would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "no partial file";
    // Still the one message from the first export, so the failed save did not claim success.
    EXPECT_EQ(prompter.calls_of(PromptKind::Information).size(), 1u) << "no confirmation";

    // An empty name is how the file prompt reports a cancel.
    prompter.answer_save_file(QString());
    dialog.save_csv();
    EXPECT_EQ(prompter.calls_of(PromptKind::Warning).size(), 1u) << "cancel does nothing";
}

TEST_F(PrizePayoutDialogs, TheChannelTableShowsDetailsAndSavesItsPdfWithTheSuffix)
{
    PaymentChannelDialog dialog(channel_rows(), QStringLiteral("Online befizetések"), prompter);
    ASSERT_EQ(dialog.table->rowCount(), 2);
    EXPECT_EQ(dialog.table->item(1, 2)->text(), QStringLiteral("3,000 Ft"));
    EXPECT_EQ(dialog.table->item(1, 6)->text(), QStringLiteral("Korábbi / cég nélkül"));

    // No cell is current yet, so the click must pass quietly; the same click after setCurrentCell
    // shows the record.
    dialog.details_button->click();
    EXPECT_TRUE(prompter.calls_of(PromptKind::Information).empty()) << "no current row";
    dialog.table->setCurrentCell(0, 0);
    dialog.details_button->click();
    const auto details = prompter.calls_of(PromptKind::Information);
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0].title, QStringLiteral("Fizetés részletei"));
    // Keys in the order the read record holds them; empty text and lists left out, 0 and true shown.
    EXPECT_EQ(details[0].text, QStringLiteral("amount: 12500\nbilling_name: Kovács Anna\ncompetitor_pays: 0\n"
                                              "invoice_number: SZ-1\npaid: true\npayment_method: Online\n"
                                              "saved_at: 2026-05-02T10:00:00"));

    // The suffix is added when it is missing and recognised in any case: "lista" is written as
    // "lista.pdf", while "lista.PDF" keeps its name.
    const struct
    {
        const char* answer;
        const char* written;
    } names[] = {{"lista", "lista.pdf"}, {"lista.PDF", "lista.PDF"}};
    for (const auto& name : names) {
        prompter.answer_save_file(QString::fromStdString((root() / name.answer).string()));
        dialog.pdf_button->click();
        const fs::path written = root() / name.written;
        ASSERT_TRUE(fs::exists(written)) << name.written;
        const std::string text = pdf_text(written);
        // pdftotext gives the "fi" of the title as a ligature; the headings carry none.
        EXPECT_NE(text.find("Online be"), std::string::npos) << text;
        EXPECT_NE(text.find("Rendező cég"), std::string::npos) << text;
        EXPECT_NE(text.find("12,500 Ft"), std::string::npos) << text;
    }
    // The name a case-sensitive suffix check would have produced.
    EXPECT_FALSE(fs::exists(root() / "lista.PDF.pdf"));
    // The last message belongs to the second save, so it must name "lista.PDF" and not the first
    // file.
    EXPECT_EQ(
        prompter.calls_of(PromptKind::Information).back().text,
        QStringLiteral("A PDF elkészült:\n%1").arg(QString::fromStdString((root() / "lista.PDF").string())));

    const fs::path bank = root() / "bank.csv";
    prompter.answer_save_file(QString::fromStdString(bank.string()));
    dialog.csv_button->click();
    // The row with an invoice number reads "Számla" with SZ-1 beside it; the other reads "Nincs
    // bizonylat" and leaves number and payment method empty.
    EXPECT_EQ(common::read_file(bank).value_or(""),
              "\xEF\xBB\xBF"
              "Időpont;Fizető;Összeg;Bizonylat;Azonosító;Fizetési mód;Rendező cég\r\n"
              "2026-05-02T10:00:00;Kovács Anna;12,500 Ft;Számla;SZ-1;Online;Korábbi / cég nélkül\r\n"
              "2026-05-01;Nagy Béla;3,000 Ft;Nincs bizonylat;;;Korábbi / cég nélkül\r\n");
}

// The workspace's report keys build their dialogs from the window's rows and settlements.
class PrizePayoutReports : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        harness = std::make_unique<vyx::test::PaymentsWindowHarness>(root().path());
        harness->write_cache({{"101", "Kovács Anna", "H1", "Villám"},
                              {"102", "Szabó Péter", "H2", "Szellő"},
                              {"103", "Tóth Gergely", "H3", "Csillag"}});
        window = harness->open(std::string(vyx::test::PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
        vyx::test::PaymentsWindowHarness::settle(*window);
        // A reference to the window's own rows, so the payers and prizes set below are what the
        // reports see.
        auto& rows = window->payment_rows();
        // Fatal, because the lines below index three rows.
        ASSERT_EQ(rows.size(), 3u);
        rows[0].payer = "kovacs.anna@example.hu";
        rows[1].payer = "szabo.peter@example.hu";
        rows[2].payer = "toth.gergely@example.hu";
        rows[0].prizes.set("1. hely", 20000);
        rows[1].prizes.set("2. hely", 12500);
        // Part of the 12500 is already settled, which leaves 10000; this rider must still appear
        // among the unsettled prizes.
        rows[1].settled_prize_total = 2500;
        // The prize's name has to match the end of settlement "c"'s item id, "103|H3|prize|3.
        // hely", for the prize to count as settled.
        rows[2].prizes.set("3. hely", 8000);
        // One online payment and two bank transfers. "a" and "b" pay box fees; "c" costs the
        // competitor nothing and settles the third rider's prize.
        const Json state = {{"settlements",
                             {{{"id", "a"},
                               {"paid", true},
                               {"payment_method", "Online"},
                               {"amount", 12700},
                               {"billing_name", "Kovács Anna"},
                               {"saved_at", "2026-05-02T09:30:00"},
                               {"invoice_number", "SZ-1"},
                               {"issuer_company", {{"name", "Kavro Rendező Kft."}}},
                               {"item_ids", {"101|H1|box|box"}}},
                              {{"id", "b"},
                               {"paid", true},
                               {"payment_method", "Átutalás"},
                               {"amount", 25400},
                               {"payer", "Szabó Péter"},
                               {"paid_at", "2026-05-01T18:05:00"},
                               {"receipt_number", "NY-4"},
                               {"item_ids", {"102|H2|box|box"}}},
                              {{"id", "c"},
                               {"paid", true},
                               {"payment_method", "Átutalás"},
                               {"competitor_pays", 0},
                               {"counter_document_number", "TG-2026/3"},
                               {"nav_verified", true},
                               {"item_ids", {"103|H3|prize|3. hely"}}}}}};
        // Written after the window has opened but before a report is asked for, so the reports
        // must pick up the state from this file.
        common::write_json_atomic(window->settlements_state_file(), state);
    }
    void TearDown() override
    {
        // The window goes before the harness that opened it.
        window.reset();
        harness.reset();
        TempDataDirTest::TearDown();
    }

    std::unique_ptr<vyx::test::PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
};

TEST_F(PrizePayoutReports, EachKeyShowsItsRows)
{
    AccountingWorkspace& workspace = *window->accounting_workspace();
    // How the counts arise: "a" is the online row, "b" and "c" are the incoming transfers, and the
    // three riders with prizes are the outgoing ones. "prizes" drops the rider whose prize "c"
    // settled, which leaves two.
    const struct
    {
        const char* key;
        int rows;
        const char* first;
    } reports[] = {{"online", 1, "2026-05-02T09:30:00"},
                   {"incoming", 2, "2026-05-01T18:05:00"},
                   {"outgoing", 3, "Kovács Anna"},
                   {"prizes", 2, "Kovács Anna"}};
    for (const auto& report : reports) {
        workspace.show_report(QString::fromUtf8(report.key));
        // A report that opened no dialog gives a null table, so the assertion below stops the test
        // before the table is used.
        auto* table = workspace.report_dialog ? workspace.report_dialog->findChild<QTableWidget*>() : nullptr;
        ASSERT_TRUE(table) << report.key;
        EXPECT_EQ(table->rowCount(), report.rows) << report.key;
        ASSERT_GT(table->rowCount(), 0);
        EXPECT_EQ(table->item(0, 0)->text(), QString::fromUtf8(report.first)) << report.key;
    }
    // Looks at the dialog left by the last turn of the loop, so "prizes" has to stay the last
    // entry. It shares its type with the outgoing report and is told apart by its title.
    auto* outgoing = dynamic_cast<OutgoingTransferDialog*>(workspace.report_dialog);
    ASSERT_TRUE(outgoing);
    EXPECT_EQ(outgoing->windowTitle(), QStringLiteral("Rendezetlen nyeremények"));
}

// For a reviewer: the three reports inside the workspace.
TEST_F(PrizePayoutReports, Screenshots)
{
    if (qEnvironmentVariableIsEmpty("VYX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "VYX_SCREENSHOT_DIR is not set";
    window->show();
    window->showNormal();
    vyx::test::PaymentsWindowHarness::settle(*window);
    const struct
    {
        const char* key;
        const char* name;
    } shots[] = {{"online", "payment-channel-online"},
                 {"incoming", "payment-channel-incoming"},
                 {"outgoing", "outgoing-transfers"}};
    for (const auto& shot : shots) {
        window->accounting_workspace()->show_report(QString::fromUtf8(shot.key));
        // Set again for each picture, so the three come out at one size whatever the report before
        // did to the window.
        window->resize(1480, 990);
        // The report shown before goes by a deferred delete, which only the event loop itself runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        vyx::test::PaymentsWindowHarness::settle(*window);
        EXPECT_TRUE(look::save_screenshot(*window, QString::fromUtf8(shot.name)));
    }
}

} // namespace
} // namespace vyx::gui::payments_window
