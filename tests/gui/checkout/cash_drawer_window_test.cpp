/*
 * Drives a CashDrawerWindow through its own buttons, table and search field, and checks the cells,
 * the ledger file, the recorded prompts and the printed PDF. The window works on a ledger path
 * inside a temporary data directory, and entries reach it through the window's buttons, its ledger
 * object, a second ledger on the same path or raw JSON. No modal loop runs: a runner callback
 * fills the entry form and clicks its confirm button, while a scripted prompter supplies answers
 * and records what was asked. Answers and the fill callback must therefore be set before the click
 * that uses them.
 */
#include "gui/checkout/cash_drawer_window.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <set>

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/settings_store.h"
#include "common/files.h"
#include "gui/checkout/cash_entry_dialog.h"
#include "gui/checkout/cash_report.h"
#include "gui/checkout/operator_profiles.h"
#include "gui/look/screenshot.h"
#include "gui/look/scripted_prompter.h"

namespace vyx::gui::checkout
{
namespace
{

namespace fs = std::filesystem;
using look::PromptKind;

// The expected texts hold accented Hungarian letters, so the literals are decoded explicitly as
// UTF-8.
QString q(const char* text)
{
    return QString::fromUtf8(text);
}

// Runs the command through the shell and joins everything it prints to standard output. The exit
// status is dropped and a failed popen gives an empty string, so callers judge success by the
// text. Error output is included when the command itself carries 2>&1.
std::string command_output(const std::string& command)
{
    std::string out;
    // The deleter closes the pipe on every way out, and unique_ptr does not call it for a null
    // pipe.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::array<char, 512> buffer{};
    // fgets takes at most 511 characters and a terminator, so a longer line arrives in pieces that
    // the append joins again.
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get()))
        out += buffer.data();
    return out;
}

// Gives each test its own ledger path, settings and prompter. The settings and prompter live here
// because windows and forms receive them by reference; those are locals of the test bodies and are
// gone before the fixture is.
class CashDrawerTest : public test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because the paths below are built from data_dir().
        test::TempDataDirTest::SetUp();
        // Just the path is formed; a test that needs stored entries writes them itself, so the
        // default case is a ledger without a file.
        file = data_dir() / "events" / "5" / "payments" / "cash_drawer.json";
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        settings->set_value(q("network/client_id"), q("pult-1"));
        // The one profile is also the active operator, which is why new entries show this name
        // without a test typing it.
        save_operator_profiles({q("Kiss Anna")}, q("Kiss Anna"), *settings);
        pdf_file = data_dir() / "cash.pdf";
        // Sends the print preview to a file, which the printing test later reads back with
        // command-line tools.
        prompter.print_to_pdf(QString::fromStdString(pdf_file.string()));
    }

    std::unique_ptr<CashDrawerWindow> open_window()
    {
        // Stands in for running the dialog modally. The reference cast throws std::bad_cast if the
        // window ever hands over another dialog type, so that mistake cannot pass quietly.
        auto runner = [this](QDialog& dialog) {
            auto& form = dynamic_cast<CashEntryDialog&>(dialog);
            // Read when the form opens, not when the window is built, so a test may set or replace
            // it after open_window(). While it is empty the form is confirmed with its initial
            // values.
            if (fill)
                fill(form);
            // Clicking the real button keeps the form's own checks in play; a refused form returns
            // a result other than Accepted.
            form.confirm_button()->click();
            return form.result();
        };
        return std::make_unique<CashDrawerWindow>(file, q("Tavaszi Díjugrató Kupa"), *settings, prompter,
                                                  runner);
    }

    // Replaces the whole ledger file, bypassing the ledger's own checks, so tests can store broken
    // JSON or odd times. Binary mode keeps the bytes as given, and the temporary stream closes at
    // the end of the statement, before anyone reads the file.
    void write_raw(const std::string& text) const
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }

    // The visible rows' cells of one column, top to bottom.
    static QStringList column(const CashDrawerWindow& window, int index)
    {
        QStringList cells;
        for (int row = 0; row < window.table()->rowCount(); ++row) {
            // Filtered rows stay in the table and are merely hidden, so rowCount() alone would not
            // tell what the user sees.
            if (!window.table()->isRowHidden(row))
                cells.push_back(window.table()->item(row, index)->text());
        }
        return cells;
    }

    // Finds an entry by the id kept in the user data of its first cell, since its row number may
    // change once another entry is added. Hidden rows are searched too, and an unknown id gives
    // -1.
    static int row_of(const CashDrawerWindow& window, const QString& id)
    {
        for (int row = 0; row < window.table()->rowCount(); ++row) {
            if (window.table()->item(row, 0)->data(Qt::UserRole).toString() == id)
                return row;
        }
        return -1;
    }

    fs::path file;
    std::unique_ptr<app::SettingsStore> settings;
    look::ScriptedPrompter prompter;
    fs::path pdf_file;
    // Applied to each entry form before its confirm button is clicked; it stays in force until a
    // test assigns another.
    std::function<void(CashEntryDialog&)> fill;
};

// Starts without a ledger file, then lets a second ledger object write to the same path, as
// another part of the program would. The return value of refresh_view() tells whether anything had
// to be redrawn: false straight after construction, true after the foreign entry, false again when
// nothing has changed since.
TEST_F(CashDrawerTest, EmptyLedgerAndAnEntryMadeElsewhere)
{
    auto window = open_window();
    EXPECT_EQ(window->windowTitle(), q("Házi pénztár"));
    EXPECT_EQ(window->balance_value()->text(), q("0 Ft"));
    EXPECT_EQ(window->today_income_value()->text(), q("0 Ft"));
    EXPECT_EQ(window->today_expense_value()->text(), q("0 Ft"));
    EXPECT_EQ(window->count_label()->text(), q("0 / 0 tétel"));
    EXPECT_FALSE(window->reverse_button()->isEnabled());
    const QString report = window->cash_report_html();
    EXPECT_TRUE(report.contains(q("<td colspan=\"7\">Nincs rögzített pénztári tétel.</td>")));
    EXPECT_TRUE(report.contains(q(">0 db<")));

    EXPECT_FALSE(window->refresh_view()) << "drawn at construction";
    billing::CashLedger payments(file);
    // The stored source word is not what the table shows: "settlement" appears as "Fizetés" in
    // column 8.
    payments.add_entry({.type = "income", .amount = 4500, .source = "settlement", .source_id = "S3:income"});
    EXPECT_TRUE(window->refresh_view());
    EXPECT_EQ(column(*window, 8), QStringList{q("Fizetés")});
    EXPECT_EQ(window->balance_value()->text(), q("4 500 Ft"));
    EXPECT_FALSE(window->refresh_view());
}

// Books an income through the form and reverses it. A reversal leaves the original in place and
// adds an entry of the opposite type, so the balance returns to zero while both of today's totals
// show 10 000.
TEST_F(CashDrawerTest, IncomeAndItsReversal)
{
    auto window = open_window();
    fill = [](CashEntryDialog& form) {
        form.amount_field()->setValue(10000);
        form.category_field()->setCurrentText(q("Pénztár feltöltése"));
        // The blanks around the text are deliberate: the reversal's description, checked further
        // down, contains it without them.
        form.description_field()->setText(q("  reggeli nyitás "));
    };
    window->income_button()->click();
    EXPECT_EQ(window->status_label()->text(), q("Bevétel rögzítve · 10 000 Ft"));
    ASSERT_EQ(window->table()->rowCount(), 1);
    // The id is noted now because the reversal adds a second row and may move this one.
    const QString income_id = window->table()->item(0, 0)->data(Qt::UserRole).toString();
    EXPECT_EQ(window->table()->item(0, 4)->text(), q("+ 10 000 Ft"));
    EXPECT_EQ(window->table()->item(0, 6)->text(), q("Kiss Anna"));
    EXPECT_EQ(window->table()->item(0, 7)->text(), q("pult-1"));

    window->table()->selectRow(0);
    EXPECT_TRUE(window->reverse_button()->isEnabled());
    // The answer has to be waiting before the click, as the question is asked while the click is
    // being handled.
    prompter.answer_question(true);
    window->reverse_button()->click();
    const auto questions = prompter.calls_of(PromptKind::Question);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, q("Pénztári tétel sztornózása"));
    EXPECT_EQ(questions[0].text,
              q("Biztosan sztornózod a kijelölt tételt?\n\nAz eredeti bejegyzés megmarad, és egy "
                "ellenkező előjelű korrekció készül."));
    EXPECT_EQ(window->status_label()->text(), q("A pénztári tétel sztornózva."));
    EXPECT_EQ(window->balance_value()->text(), q("0 Ft"));
    // 10 000 in and 10 000 out: the reversal counts as an expense of today and does not reduce
    // today's income.
    EXPECT_EQ(window->today_income_value()->text(), q("10 000 Ft"));
    EXPECT_EQ(window->today_expense_value()->text(), q("10 000 Ft"));

    const int income_row = row_of(*window, income_id);
    const int reversal_row = income_row == 0 ? 1 : 0;
    // Stops the test before the loop if the second row is missing, because item() returns null for
    // a cell that does not exist.
    ASSERT_EQ(window->table()->rowCount(), 2);
    // Strike-through must cover all nine cells of the reversed entry and none of the reversal's.
    for (int col = 0; col < 9; ++col) {
        EXPECT_TRUE(window->table()->item(income_row, col)->font().strikeOut()) << col;
        EXPECT_FALSE(window->table()->item(reversal_row, col)->font().strikeOut()) << col;
    }
    EXPECT_EQ(window->table()->item(reversal_row, 1)->text(), q("Kiadás"));
    EXPECT_EQ(window->table()->item(reversal_row, 8)->text(), q("Sztornó"));
    EXPECT_EQ(window->table()->item(reversal_row, 3)->text(), q("Eredeti tétel sztornózása: reggeli nyitás"));
    EXPECT_EQ(window->table()->item(reversal_row, 6)->text(), q("Kiss Anna"));

    window->table()->selectRow(income_row);
    EXPECT_FALSE(window->reverse_button()->isEnabled()) << "already reversed";
    // A reversal is an ordinary entry in this respect and can itself be reversed.
    window->table()->selectRow(reversal_row);
    EXPECT_TRUE(window->reverse_button()->isEnabled());
    EXPECT_TRUE(prompter.failures().isEmpty());
}

// Three ways a change may fail to happen: the user says no, a new entry meets an unreadable file,
// and a reversal meets the same file. After the first two the file is compared byte for byte.
TEST_F(CashDrawerTest, CancelledReversalAndRefusedChangesLeaveTheFile)
{
    auto window = open_window();
    window->ledger().add_entry({.type = "expense", .amount = 3000, .category = "Bírói díj"});
    // The entry went straight into the ledger, past the window's buttons, so the table has to be
    // refreshed before its row can be selected.
    window->refresh_view();
    window->table()->selectRow(0);
    const auto before = common::read_file(file);
    prompter.answer_question(false);
    window->reverse_button()->click();
    EXPECT_EQ(common::read_file(file), before);
    EXPECT_EQ(window->table()->rowCount(), 1);

    // A file that no longer reads as a ledger: the entry is refused and the file kept.
    write_raw("{\"entries\": [");
    // An amount is enough for the form to pass, so the refusal comes from the ledger and is
    // reported as a critical message.
    fill = [](CashEntryDialog& form) { form.amount_field()->setValue(700); };
    window->expense_button()->click();
    const auto critical = prompter.calls_of(PromptKind::Critical);
    ASSERT_EQ(critical.size(), 1u);
    EXPECT_EQ(critical[0].title, q("Házi pénztár"));
    EXPECT_EQ(critical[0].text, q("A tétel nem menthető: ") + q(billing::CASH_LEDGER_UNREADABLE));
    EXPECT_EQ(common::read_file(file), std::optional<std::string>("{\"entries\": ["));

    // The row drawn before the file was broken is still there to select. This failure is reported
    // as a warning, unlike the failed save above.
    window->table()->selectRow(0);
    prompter.answer_question(true);
    window->reverse_button()->click();
    const auto warnings = prompter.calls_of(PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, q("Sztornózás"));
    EXPECT_EQ(warnings[0].text, q(billing::CASH_LEDGER_UNREADABLE));
}

TEST_F(CashDrawerTest, RowsNewestFirstWithRunningBalanceSearchAndChips)
{
    // File order differs from time order; the settlement's time has no offset and sorts by its text.
    write_raw(R"({"version": 1, "entries": [
      {"id": "c", "type": "expense", "amount": 2000.0, "category": "Bírói díj", "description": "NAGY Béla díja",
       "created_at": "2026-05-01T11:00:00+02:00", "operator": "Kiss Anna", "machine": "pult-1",
       "source": "manual", "source_id": ""},
      {"id": "b", "type": "income", "amount": 6000.0, "category": "Versenyzői befizetés", "description": "",
       "created_at": "2026-05-01T10:30:00", "operator": "Nagy Péter", "machine": "iroda",
       "source": "settlement", "source_id": "S9:income"},
      {"id": "a", "type": "income", "amount": 10000.0, "category": "Pénztár feltöltése", "description": "<nyitás> & kassza",
       "created_at": "2026-05-01T09:00:00+02:00", "operator": "Kiss Anna", "machine": "pult-1",
       "source": "manual", "source_id": ""},
      {"id": "d", "type": "expense", "amount": 500.0, "category": "Szállítás", "description": "futár",
       "created_at": "rossz idő", "operator": "Tóth Ede", "machine": "pult-1", "source": "import", "source_id": ""}
    ]})");
    // Opened after the file is written, so the first drawing already holds the four entries.
    auto window = open_window();
    // A time that is no ISO time sorts by its text too ("r" after "2") and is shown as stored.
    EXPECT_EQ(column(*window, 0), (QStringList{q("rossz idő"), q("2026-05-01 11:00:00"),
                                               q("2026-05-01 10:30:00"), q("2026-05-01 09:00:00")}));
    // The balance runs from the oldest entry up: 10 000, then + 6 000 = 16 000, - 2 000 = 14 000
    // and - 500 = 13 500. The top row therefore equals the balance shown by the window.
    EXPECT_EQ(column(*window, 5),
              (QStringList{q("13 500 Ft"), q("14 000 Ft"), q("16 000 Ft"), q("10 000 Ft")}));
    // Known source words are translated, while an unknown one such as "import" is shown as stored.
    EXPECT_EQ(column(*window, 8), (QStringList{q("import"), q("Kézi"), q("Fizetés"), q("Kézi")}));
    EXPECT_EQ(window->balance_value()->text(), q("13 500 Ft"));

    // The blanks around the search text are ignored. The two hits come from different columns, so
    // the search is not tied to one field.
    window->search_field()->setText(q("  nagy "));
    EXPECT_EQ(column(*window, 2), (QStringList{q("Bírói díj"), q("Versenyzői befizetés")}))
        << "a description and an operator in another letter case";
    EXPECT_EQ(window->count_label()->text(), q("2 / 4 tétel"));
    // The chip narrows the search instead of replacing it: of the two hits only the expense stays.
    window->chip(CashDrawerWindow::Filter::Expense)->click();
    EXPECT_EQ(column(*window, 2), QStringList{q("Bírói díj")});
    EXPECT_EQ(window->count_label()->text(), q("1 / 4 tétel"));
    // The Expense chip is still pressed here, so an income that matches the text remains hidden.
    window->search_field()->setText(q("fizetés"));
    EXPECT_TRUE(column(*window, 2).isEmpty()) << "the source cell matches, but it is an income";
    window->chip(CashDrawerWindow::Filter::Income)->click();
    EXPECT_EQ(column(*window, 2), QStringList{q("Versenyzői befizetés")});
    // Both filters have to be lifted before all four rows count again.
    window->chip(CashDrawerWindow::Filter::All)->click();
    window->search_field()->clear();
    EXPECT_EQ(window->count_label()->text(), q("4 / 4 tétel"));

    const QString report = window->cash_report_html();
    EXPECT_TRUE(report.contains(q("&lt;nyitás&gt; &amp; kassza"))) << "entry texts are escaped";
    EXPECT_FALSE(report.contains(q("<nyitás>")));
    EXPECT_TRUE(report.contains(q(">05.01. 09:00<")));
    EXPECT_TRUE(report.contains(q(">rossz idő<")));
    // None of the stored entries contains this word, so the report supplies it itself.
    EXPECT_TRUE(report.contains(q(">Egyéb<")));
    EXPECT_TRUE(report.contains(q(">4 db<")));
    // The report runs opposite to the table. indexOf() gives -1 for a missing text, which would
    // satisfy the comparison, so the earlier check for the 09:00 text matters.
    EXPECT_LT(report.indexOf(q("05.01. 09:00")), report.indexOf(q("05.01. 11:00"))) << "oldest first";

    window->show();
    window->table()->selectRow(1);
    look::save_screenshot(*window, q("cash-drawer-window"));
}

// Compares the horizontal alignment of every heading with that of the cell below it, using one
// stored entry so that each column has a cell.
TEST_F(CashDrawerTest, EveryHeadingSitsOverItsData)
{
    write_raw(R"({"version": 1, "entries": [
      {"id": "a", "type": "income", "amount": 10000.0, "category": "Pénztár feltöltése", "description": "nyitás",
       "created_at": "2026-05-01T09:00:00+02:00", "operator": "Kiss Anna", "machine": "pult-1",
       "source": "manual", "source_id": ""}
    ]})");
    auto window = open_window();
    QTableWidget* table = window->table();
    ASSERT_EQ(table->rowCount(), 1);
    // Reduces an alignment to its horizontal part. Right plus vertical centre, 0x82, masked with
    // 0x1f leaves 0x02, which is right. An unset value, or one with vertical flags alone, leaves
    // nothing and takes the fallback.
    const auto horizontal = [](QVariant alignment, Qt::Alignment fallback) {
        const Qt::Alignment flags = alignment.isValid()
                                        ? Qt::Alignment(alignment.toInt()) & Qt::AlignHorizontal_Mask
                                        : Qt::Alignment();
        return flags ? flags : fallback;
    };
    for (int column = 0; column < table->columnCount(); ++column) {
        const QString heading = table->model()->headerData(column, Qt::Horizontal).toString();
        SCOPED_TRACE(heading.toStdString());
        // A heading without its own alignment follows the header view's default, so that is the
        // fallback here.
        const Qt::Alignment header =
            horizontal(table->model()->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole),
                       table->horizontalHeader()->defaultAlignment() & Qt::AlignHorizontal_Mask);
        // A cell without an alignment of its own starts at the left.
        const Qt::Alignment data =
            horizontal(table->item(0, column)->data(Qt::TextAlignmentRole), Qt::AlignLeft);
        // Compared as plain numbers, which the test framework can print on a mismatch.
        EXPECT_EQ(int(header), int(data));
    }
}

// First tests the form alone, then through the window. The name typed on a confirmed entry becomes
// the active operator and is used for the reversal that follows, while the earlier profile is
// kept.
TEST_F(CashDrawerTest, EntryFormChecksInOrderAndMakesTheTypedOperatorActive)
{
    struct Step
    {
        int amount;
        const char* category;
        const char* operator_name;
        const char* refusal;
    };
    // Each step cures the previous complaint and leaves the next one. The first has all three
    // faults and must report just the amount, which fixes the order of the checks. Blanks count as
    // empty for category and operator.
    const std::vector<Step> steps = {
        {0, "", "", "Adj meg nullánál nagyobb összeget."},
        {1500, "  ", "", "Válassz vagy írj be kategóriát."},
        {1500, "Beszerzés", "  ", "Add meg a felhasználó nevét."},
    };
    CashEntryDialog form(q("expense"), *settings, prompter);
    EXPECT_EQ(form.windowTitle(), q("Kiadás rögzítése"));
    EXPECT_EQ(form.operator_field()->text(), q("Kiss Anna"));
    EXPECT_EQ(form.machine_field()->text(), q("pult-1"));
    EXPECT_TRUE(form.machine_field()->isReadOnly());
    EXPECT_TRUE(std::regex_match(form.time_field()->text().toStdString(),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    for (const auto& step : steps) {
        SCOPED_TRACE(step.refusal);
        form.amount_field()->setValue(step.amount);
        form.category_field()->setCurrentText(q(step.category));
        form.operator_field()->setText(q(step.operator_name));
        form.confirm_button()->click();
        const auto infos = prompter.calls_of(PromptKind::Information);
        // The prompter keeps earlier messages, so the latest is taken with back(), which needs a
        // non-empty list.
        ASSERT_FALSE(infos.empty());
        EXPECT_EQ(infos.back().title, q("Pénztári tétel"));
        EXPECT_EQ(infos.back().text, q(step.refusal));
        EXPECT_NE(form.result(), QDialog::Accepted);
    }
    // Refused attempts must not change the active operator.
    EXPECT_EQ(current_operator(*settings), q("Kiss Anna"));

    auto window = open_window();
    fill = [](CashEntryDialog& entry) {
        entry.amount_field()->setValue(2500);
        entry.category_field()->setCurrentText(q("Szállítás"));
        entry.operator_field()->setText(q("  Új Pénztáros "));
    };
    window->expense_button()->click();
    EXPECT_EQ(current_operator(*settings), q("Új Pénztáros"));
    EXPECT_TRUE(operator_profiles(*settings).contains(q("Kiss Anna")));
    ASSERT_EQ(window->table()->rowCount(), 1);
    EXPECT_EQ(window->table()->item(0, 6)->text(), q("Új Pénztáros"));
    window->table()->selectRow(0);
    prompter.answer_question(true);
    window->reverse_button()->click();
    // back() is the last entry stored, here the reversal.
    EXPECT_EQ(window->ledger().entries().back()["operator"], "Új Pénztáros") << "also for later reversals";
    EXPECT_EQ(window->status_label()->text(), q("A pénztári tétel sztornózva."));
}

// Checks that the first category offered depends on the entry type, and saves a picture of both
// forms.
TEST_F(CashDrawerTest, EntryFormsLook)
{
    for (const char* type : {"income", "expense"}) {
        CashEntryDialog form(q(type), *settings, prompter);
        EXPECT_EQ(form.category_field()->itemText(0),
                  q(std::string_view(type) == "income" ? "Versenyzői befizetés" : "Bírói díj"));
        const bool income = std::string_view(type) == "income";
        form.amount_field()->setValue(income ? 12000 : 35000);
        form.description_field()->setText(income ? q("Nevezési díj, Kovács Máté") : q("Pályaépítő napidíja"));
        form.show();
        look::save_screenshot(
            form, q(std::string_view(type) == "income" ? "cash-entry-income" : "cash-entry-expense"));
    }
}

// Enough entries for three printed pages: each footer numbers its page of three beside one print time.
TEST_F(CashDrawerTest, ThreePagePreviewNumbersItsPagesUnderOnePrintTime)
{
    auto window = open_window();
    // Lays the current report out as a document and counts its pages without printing. The page
    // size and column widths are set before pageCount() is read, since both affect where lines and
    // pages break.
    auto page_count = [&] {
        QPrinter printer(QPrinter::HighResolution);
        configure_cash_printer(printer);
        const auto document = cash_print_document(window->cash_report_html());
        const QRectF page = printer.pageLayout().paintRect(QPageLayout::Point);
        document->setPageSize(QSizeF(page.width(), page.height() - 15));
        apply_cash_table_widths(*document, page.width());
        return document->pageCount();
    };
    int added = 0;
    // Adds ten entries at a time until the layout reaches three pages, so no fixed count depends
    // on the fonts installed. It relies on cash_report_html() picking up new ledger entries
    // without refresh_view().
    while (page_count() < 3) {
        window->ledger().batch([&] {
            // Every third entry is an expense, starting with the first: 0 gives an expense of
            // 1000, 1 and 2 give incomes of 1001 and 1002.
            for (int i = 0; i < 10; ++i, ++added)
                window->ledger().add_entry({.type = added % 3 ? "income" : "expense",
                                            .amount = 1000.0 + added,
                                            .category = "Versenyzői befizetés",
                                            .description = "Rajtszám " + std::to_string(added)});
        });
        // Ends the test instead of looping forever if the page count stops growing.
        ASSERT_LT(added, 2000);
    }
    ASSERT_EQ(page_count(), 3);
    window->print_button()->click();
    const auto previews = prompter.calls_of(PromptKind::PrintPreview);
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0].title, q("Házi pénztár – nyomtatási kép"));
    EXPECT_EQ(prompter.last_preview_size(), QSize(1120, 820));

    const std::string pdf = pdf_file.string();
    // With error output merged in, a missing tool explains itself in the failure message.
    const std::string info = command_output("pdfinfo '" + pdf + "' 2>&1");
    EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
    std::set<std::string> print_times;
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        // Extracts one page at a time, so a footer found in the text is known to belong to that
        // page. The final dash sends the text to standard output.
        const std::string text = command_output("pdftotext -layout -f " + std::to_string(page) + " -l " +
                                                std::to_string(page) + " '" + pdf + "' - 2>&1");
        EXPECT_NE(text.find(std::to_string(page) + " / 3. oldal"), std::string::npos) << text;
        std::smatch match;
        const std::regex stamp(R"(Nyomtatva: (\d{4}\.\d\d\.\d\d\. \d\d:\d\d:\d\d))");
        // The match refers into text, which must stay alive and unchanged until the time is copied
        // out below.
        ASSERT_TRUE(std::regex_search(text, match, stamp)) << text;
        print_times.insert(match[1]);
    }
    // Equal times collapse in the set, so one element means that all three footers carry the same
    // time to the second.
    EXPECT_EQ(print_times.size(), 1u);
}

} // namespace
} // namespace vyx::gui::checkout
