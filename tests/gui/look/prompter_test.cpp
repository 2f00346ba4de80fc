/*
 * Exercises both ways of asking the user: a prompter that replies from a prepared queue, and the
 * one that opens real Qt dialogs. The scripted tests queue answers first, ask next, and then read
 * the recorded calls, failures and unused answers. The widget tests start a timer before they open
 * a dialog, because the call blocks until the dialog closes; the timer's lambda measures the
 * dialog from inside its event loop and rejects it. What the lambda finds comes back through local
 * variables captured by reference, which are checked after the call returns.
 */
#include "gui/look/scripted_prompter.h"

#include <filesystem>

#include <QDir>

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QAbstractItemModel>
#include <QPrinter>
#include <QWidget>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "gui/look/file_dialog_start.h"
#include "gui/look/prompter.h"
#include "gui/look/screenshot.h"
#include "program_look.h"

namespace vyx::gui::look
{
namespace
{

TEST(ScriptedPrompter, AnswersInOrderAndRecordsEveryCall)
{
    ScriptedPrompter prompter;
    // Answers are taken from the front of one queue, so they must be added in the order in which
    // the questions below are asked. The information message takes none.
    prompter.answer_question(true);
    prompter.answer_choice(2);
    prompter.answer_text(QStringLiteral("Kiss Anna"));
    prompter.answer_item(std::nullopt);
    prompter.answer_integer(8765);
    prompter.answer_number(2.5);
    prompter.answer_open_file(QStringLiteral("/tmp/start.xlsx"));
    prompter.answer_open_files({QStringLiteral("/tmp/a.pdf"), QStringLiteral("/tmp/b.pdf")});
    prompter.answer_save_file(QStringLiteral("/tmp/out.xlsx"));
    prompter.answer_directory(QStringLiteral("/tmp"));
    prompter.answer_print(true);

    QWidget parent;
    prompter.information(&parent, QStringLiteral("Mentés"), QStringLiteral("Kész."));
    EXPECT_TRUE(prompter.question(&parent, QStringLiteral("Törlés"), QStringLiteral("Biztosan?")));
    EXPECT_EQ(prompter.choice(&parent, QStringLiteral("Szerep"), QStringLiteral("Melyik?"),
                              {QStringLiteral("server"), QStringLiteral("tower"), QStringLiteral("office")}),
              2);
    EXPECT_EQ(prompter.text_input(&parent, QStringLiteral("Kezelő"), QStringLiteral("Név:")),
              QStringLiteral("Kiss Anna"));
    // A scripted nullopt plays a user who cancels. It uses up an answer and is no failure, unlike
    // a question that has no answer waiting.
    EXPECT_EQ(prompter.item_input(&parent, QStringLiteral("Versenyszám"), QStringLiteral("Válasszon:"),
                                  {QStringLiteral("A"), QStringLiteral("B")}, 1),
              std::nullopt);
    EXPECT_EQ(prompter.integer_input(&parent, QStringLiteral("Port"), QStringLiteral("Port:"), 80, 1, 65535),
              8765);
    EXPECT_EQ(prompter.number_input(&parent, QStringLiteral("Idő"), QStringLiteral("mp:"), 0, 0, 100), 2.5);
    EXPECT_EQ(prompter.open_file_name(&parent, QStringLiteral("Rajtlista")),
              QStringLiteral("/tmp/start.xlsx"));
    EXPECT_EQ(prompter.open_file_names(&parent, QStringLiteral("PDF")).size(), 2);
    EXPECT_EQ(
        prompter.save_file_name(&parent, QStringLiteral("Mentés másként"), QStringLiteral("eredmeny.xlsx")),
        QStringLiteral("/tmp/out.xlsx"));
    EXPECT_EQ(prompter.existing_directory(&parent, QStringLiteral("Mappa")), QStringLiteral("/tmp"));
    QPrinter printer;
    EXPECT_TRUE(prompter.print_dialog(&parent, printer, QStringLiteral("Nyomtatás")));

    // The joined messages are printed on failure, so the log tells which question went wrong.
    EXPECT_TRUE(prompter.failures().isEmpty())
        << prompter.failures().join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(prompter.unused_answers(), 0);
    // Eleven answered questions and the information message make 12. The ASSERT stops the test
    // here if calls are missing, before the indexing below.
    ASSERT_EQ(prompter.calls().size(), 12u);
    EXPECT_EQ(prompter.calls()[0].kind, PromptKind::Information);
    EXPECT_EQ(prompter.calls()[0].text, QStringLiteral("Kész."));
    EXPECT_EQ(prompter.calls()[2].options.size(), 3);
    // The call at index 4 is the item question. Its start index 1 is recorded as the option's
    // text, B.
    EXPECT_EQ(prompter.calls()[4].initial, QStringLiteral("B"));
    EXPECT_EQ(prompter.calls_of(PromptKind::Question).size(), 1u);
}

TEST(ScriptedPrompter, UnscriptedOrMismatchedQuestionsAreCancelledAndListed)
{
    ScriptedPrompter prompter;
    // A text answer at the front does not fit a yes/no question or a choice. Both are cancelled,
    // and the answer stays queued until text_input asks for it.
    prompter.answer_text(QStringLiteral("kept for later"));
    EXPECT_FALSE(prompter.question(nullptr, QStringLiteral("Kilépés"), QStringLiteral("Kilép?")));
    EXPECT_EQ(prompter.choice(nullptr, QStringLiteral("Szerep"), QString(), {QStringLiteral("a")}),
              std::nullopt);
    EXPECT_EQ(prompter.text_input(nullptr, QStringLiteral("Név"), QString()),
              QStringLiteral("kept for later"));
    EXPECT_TRUE(prompter.open_file_name(nullptr, QStringLiteral("Fájl")).isEmpty());
    prompter.warning(nullptr, QStringLiteral("Figyelem"), QStringLiteral("Nincs kapcsolat."));

    // The question, the choice and the file dialog fail; the warning needs no answer. The first
    // message names both the dialog's title and the kind of answer that was waiting, while the
    // third arises from an empty queue.
    ASSERT_EQ(prompter.failures().size(), 3);
    EXPECT_TRUE(prompter.failures()[0].contains(QStringLiteral("Kilépés")));
    EXPECT_TRUE(prompter.failures()[0].contains(QStringLiteral("text_input")));
    EXPECT_TRUE(prompter.failures()[2].contains(QStringLiteral("without a scripted answer")));
    EXPECT_EQ(prompter.calls_of(PromptKind::Warning).size(), 1u);
}

// A window's preview paints into whatever printer it hands over; a test aims that printer at a file and
// reads the pages, and an unscripted preview is closed without printing and without a failure.
TEST(ScriptedPrompter, PrintPreviewPaintsOnceOntoTheGivenPrinter)
{
    ScriptedPrompter prompter;
    QPrinter printer;
    int painted = 0;
    QPrinter* target = nullptr;
    auto paint = [&](QPrinter& p) {
        ++painted;
        target = &p;
    };
    // Without a scripted answer the preview returns false, yet it still calls paint, which is why
    // two previews give a count of 2 below.
    EXPECT_FALSE(prompter.print_preview(nullptr, printer, paint, QStringLiteral("Előnézet")));
    prompter.answer_print_preview(true);
    EXPECT_TRUE(prompter.print_preview(nullptr, printer, paint));

    EXPECT_EQ(painted, 2);
    EXPECT_EQ(target, &printer);
    EXPECT_TRUE(prompter.failures().isEmpty());
    ASSERT_EQ(prompter.calls_of(PromptKind::PrintPreview).size(), 2u);
    EXPECT_EQ(prompter.calls()[0].title, QStringLiteral("Előnézet"));
}

TEST(ScriptedPrompter, SaveDialogAlsoAnswersTheChosenFilter)
{
    // Qt separates the filters of a file dialog with two semicolons, so the PDF filter is the
    // first one here.
    const QString filters = QStringLiteral("PDF fájl (*.pdf);;Excel fájl (*.xlsx)");
    ScriptedPrompter prompter;
    prompter.answer_save_file(QStringLiteral("/tmp/a"), QStringLiteral("Excel fájl (*.xlsx)"));
    prompter.answer_save_file(QStringLiteral("/tmp/b"));
    prompter.answer_save_file(QStringLiteral("/tmp/c"), QStringLiteral("Excel fájl (*.xlsx)"));
    const struct
    {
        const char* name;
        QString path;
        QString filter;
    } cases[] = {
        {"scripted with its filter", QStringLiteral("/tmp/a"), QStringLiteral("Excel fájl (*.xlsx)")},
        {"scripted without a filter: the first", QStringLiteral("/tmp/b"),
         QStringLiteral("PDF fájl (*.pdf)")},
    };
    // The loop uses up the answers for a and b in turn and leaves c for the call without a filter
    // pointer.
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        QString chosen;
        // The last argument receives the filter. An answer that names none reports the first of
        // the list, as a dialog left on its default would.
        EXPECT_EQ(prompter.save_file_name(nullptr, QStringLiteral("Mentés"), {}, filters, &chosen),
                  entry.path);
        EXPECT_EQ(chosen, entry.filter);
    }
    EXPECT_EQ(prompter.save_file_name(nullptr, QStringLiteral("Mentés"), {}, filters),
              QStringLiteral("/tmp/c"))
        << "the plain dialog takes an answer that names a filter";
    // The queue is empty by now, so this fourth save dialog comes back with an empty path, which
    // is how a cancelled one looks. It is still recorded as a call.
    QString chosen;
    EXPECT_TRUE(prompter.save_file_name(nullptr, QStringLiteral("Mentés"), {}, filters, &chosen).isEmpty());
    EXPECT_EQ(prompter.failures().size(), 1) << "the unscripted dialog is cancelled and listed";
    EXPECT_EQ(prompter.calls_of(PromptKind::SaveFile).size(), 4u);
}

// Gives the file dialog tests the data_dir() and output_dir() they build their paths from.
class FileDialogStart : public vyx::test::TempDataDirTest
{};

TEST_F(FileDialogStart, AMissingFolderIsTheOutputFolderNeverTheWorkingFolder)
{
    const QString output = QString::fromStdString(output_dir().string());
    const QString elsewhere = QString::fromStdString((data_dir() / "elsewhere").string());
    struct Case
    {
        QString asked;
        QString opens;
    };
    // An empty or blank request opens the output folder, and a bare file name is placed inside it.
    // A path that already names a folder is kept as it is, even with a file name at its end.
    for (const Case& c :
         {Case{QString(), output}, Case{QStringLiteral("  "), output},
          Case{QStringLiteral("eredmeny.xlsx"), QDir(output).filePath(QStringLiteral("eredmeny.xlsx"))},
          Case{elsewhere, elsewhere},
          Case{elsewhere + QStringLiteral("/lista.pdf"), elsewhere + QStringLiteral("/lista.pdf")}}) {
        SCOPED_TRACE(c.asked.toStdString());
        EXPECT_EQ(file_dialog_start(c.asked), c.opens);
    }
}

TEST(WidgetPrompter, AQuestionIsAsWideAsItsTitleNeeds)
{
    vyx::test::ProgramLook program_look;
    struct Case
    {
        QString title;
        int at_least;
    };
    const QString long_title = QStringLiteral("Számla sztornózása – a számlaszám végső megerősítése");
    QFont bold = QApplication::font();
    bold.setBold(true);
    // The short title last: its picture is the one kept.
    for (const Case& c : {Case{long_title, QFontMetrics(bold).horizontalAdvance(long_title) + 100},
                          Case{QStringLiteral("Sztornó oka"), 320}}) {
        SCOPED_TRACE(c.title.toStdString());
        int width = 0;
        // Queued before text_input() opens the dialog: the timer fires inside the dialog's own
        // event loop, where the dialog is the active modal widget. Rejecting it lets text_input()
        // return, so width is still in scope when the lambda writes it.
        QTimer::singleShot(0, [&width] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                width = dialog->width();
                save_screenshot(*dialog, QStringLiteral("prompter-text-input-storno-reason"));
                dialog->reject();
            }
        });
        WidgetPrompter prompter;
        EXPECT_FALSE(prompter
                         .text_input(nullptr, c.title, QStringLiteral("A sztornó oka:"),
                                     QStringLiteral("Hibás vevőnév"))
                         .has_value());
        // A width of 0 means that the timer found no dialog, and fails as well.
        EXPECT_GE(width, c.at_least);
    }
}

TEST_F(FileDialogStart, TheFileDialogNamesTypesInHungarianAndShowsWholeDates)
{
    vyx::test::ProgramLook program_look;
    // One folder and one file, so that both kinds of type name appear in the list.
    std::filesystem::create_directories(output_dir() / "Eredmények");
    vyx::test::write_text_file(output_dir() / "startlista.xlsx", "x");
    QString folder_type;
    QString file_type;
    QString date;
    int date_width = 0;
    int date_needed = 0;
    // Qt's file system model reads a folder in the background, so the lambda waits 300 ms for the
    // rows to arrive rather than running at once.
    QTimer::singleShot(300, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // The list is a QTreeView inside Qt's own file dialog. A native system dialog has no such
        // child, and the test would stop here.
        auto* list = dialog->findChild<QTreeView*>();
        ASSERT_NE(list, nullptr);
        const QAbstractItemModel* model = list->model();
        // Rows are counted below the root index, which is the folder on show. In Qt's file system
        // model column 2 holds the type and column 3 the modification date.
        for (int row = 0; row < model->rowCount(list->rootIndex()); ++row) {
            const QModelIndex name = model->index(row, 0, list->rootIndex());
            const QString type = model->index(row, 2, list->rootIndex()).data().toString();
            if (name.data().toString() == QStringLiteral("Eredmények"))
                folder_type = type;
            if (name.data().toString() == QStringLiteral("startlista.xlsx")) {
                file_type = type;
                date = model->index(row, 3, list->rootIndex()).data().toString();
                // The text and the margins a cell keeps around it.
                date_needed =
                    list->fontMetrics().horizontalAdvance(date) + 2 * list->fontMetrics().averageCharWidth();
            }
        }
        date_width = list->header()->sectionSize(3);
        save_screenshot(*dialog, QStringLiteral("file-dialog-output-folder"));
        dialog->reject();
    });
    WidgetPrompter prompter;
    // Rejecting the dialog makes the result empty. The names below are filled only if their rows
    // were found, so a dialog opened in another folder fails the checks too.
    EXPECT_TRUE(prompter.open_file_name(nullptr, QStringLiteral("Startlista megnyitása")).isEmpty());
    EXPECT_EQ(folder_type, QStringLiteral("Mappa"));
    EXPECT_EQ(file_type, QStringLiteral("XLSX-fájl"));
    EXPECT_FALSE(date.isEmpty());
    EXPECT_GT(date_width, date_needed) << date.toStdString();
}

} // namespace
} // namespace vyx::gui::look
