/*
 * Puts the operator's questions on screen as modal Qt dialogs and turns each outcome into a plain
 * value. Message boxes are built by make_message_box and mostly run through run_box; input, print
 * and preview dialogs go through run_themed, and file dialogs through run_file_dialog, which takes
 * its start from file_dialog_start. A call blocks in exec until the dialog closes, reads the
 * result from the dialog while it still exists, and destroys it on return. Cancelling comes back
 * as an empty optional, false or an empty path or list, depending on the return type.
 */
#include "gui/look/prompter.h"

#include <algorithm>
#include <memory>

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QDateTime>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QLocale>
#include <QTreeView>
#include <QInputDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>

#include "app/paths.h"
#include "gui/look/desktop_look.h"
#include "gui/look/file_dialog_start.h"
#include "gui/look/theme.h"

namespace vyx::gui::look
{
namespace
{

// Runs a box made by make_message_box and answers the button clicked.
QMessageBox::StandardButton run_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton default_button = QMessageBox::NoButton)
{
    // The box is deleted on return although it has a parent; otherwise each one shown would stay a
    // child of the parent window until that window is destroyed.
    std::unique_ptr<QMessageBox> box(make_message_box(parent, icon, title, text, buttons, default_button));
    box->exec();
    // Closing a Yes/No box with Escape counts as No, because QMessageBox takes a lone button of
    // the no role as its escape button and reports it as clicked.
    return box->standardButton(box->clickedButton());
}

// The toolkit's input, file and print dialogs on the dialog look, run modally.
template <class Dialog>
int run_themed(Dialog& dialog)
{
    // Styling comes before measuring, so that the font and the size hint read below are those the
    // dialog will really have.
    apply_modern_dialog_style(&dialog, false);
    // A small question is as wide as its title needs: the title bar cuts what does not fit, and the
    // title bar's buttons take about as much again as a bold title's margins. The input dialogs' layout
    // sets their minimum itself, so the width is given as their size.
    QFont title_font = dialog.font();
    title_font.setBold(true);
    const int title_width = QFontMetrics(title_font).horizontalAdvance(dialog.windowTitle()) + 150;
    const QSize hint = dialog.sizeHint();
    // With a title 250 pixels wide the dialog needs 400, so a hint of 300 is widened to 400 at the
    // hinted height. A title of 100 needs 250, and the floor of 320 applies. A wider hint is left
    // alone.
    if (hint.width() < std::max(320, title_width))
        dialog.resize(std::max(320, title_width), hint.height());
    return dialog.exec();
}

// The widget-based file dialog's file types in Hungarian (the toolkit's own texts name them in
// English whatever its translation).
class FileTypes final : public QFileIconProvider
{
public:
    QString type(const QFileInfo& info) const override
    {
        // A root is a directory too, so it has to be tested first or a drive would be listed as
        // "Mappa".
        if (info.isRoot())
            return QStringLiteral("Meghajtó");
        if (info.isDir())
            return QStringLiteral("Mappa");
        // The suffix is the part after the last dot: "lista.pdf" gives "PDF-fájl", "mentes.tar.gz"
        // gives "GZ-fájl", and a name without a dot is plain "Fájl".
        const QString suffix = info.suffix();
        return suffix.isEmpty() ? QStringLiteral("Fájl") : suffix.toUpper() + QStringLiteral("-fájl");
    }
};

// A file dialog that starts where file_dialog_start says; where the platform has no dialog of its own,
// the toolkit's one speaks Hungarian and shows whole dates. The chosen files, none when cancelled.
QStringList run_file_dialog(QWidget* parent, const QString& caption, const QString& asked,
                            const QString& filter, QFileDialog::FileMode mode, QFileDialog::AcceptMode accept,
                            QString* chosen_filter = nullptr)
{
    // The dialog keeps a bare pointer to the icon provider and does not own it; the static object
    // outlives every dialog made here.
    static FileTypes types;
    QFileDialog dialog(parent, caption, file_dialog_start(asked), filter);
    dialog.setFileMode(mode);
    dialog.setAcceptMode(accept);
    if (mode == QFileDialog::Directory)
        dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setIconProvider(&types);
    dialog.setLocale(QLocale(QLocale::Hungarian, QLocale::Hungary));
    // A minimum, not a fixed size: a dialog that is already larger keeps its width or height.
    dialog.resize(std::max(dialog.width(), 860), std::max(dialog.height(), 520));
    // The tree view exists only when the dialog is built from widgets; without it the column
    // widths are left alone.
    if (auto* list = dialog.findChild<QTreeView*>()) {
        // Name, size, type and modification time: the time is as wide as a whole date and clock time,
        // in the system locale's short form, which the list writes it in.
        const QDateTime sample(QDate(2026, 12, 30), QTime(23, 59, 59));
        // The sample's month, day and hour all have two digits, and the hour still has two in a
        // 12-hour clock (11), so shorter dates fit as well.
        const int widest =
            list->fontMetrics().horizontalAdvance(QLocale::system().toString(sample, QLocale::ShortFormat));
        // Section 3 is the modification time. The text's share is capped at 260 pixels and four
        // average characters are added as margin: with 7-pixel characters a text of 130 gives 158,
        // and one of 300 gives 288.
        list->header()->resizeSection(3, std::min(widest, 260) + 4 * list->fontMetrics().averageCharWidth());
        list->header()->resizeSection(0, 360);
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // Written only after acceptance, so a cancelled dialog leaves the caller's string as it was.
    if (chosen_filter)
        *chosen_filter = dialog.selectedNameFilter();
    return dialog.selectedFiles();
}

// Reduces the list to the single path that the one-file methods return. The empty check matters
// because front() must not be called on an empty list, which is what a cancelled dialog gives.
QString first_of(const QStringList& files)
{
    return files.isEmpty() ? QString() : files.front();
}

} // namespace

// Builds and styles a box without showing it, so the caller can still add to it before exec. The
// caller has to delete it; run_box and detailed_warning do so with a unique_ptr.
QMessageBox* make_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                              const QString& text, QMessageBox::StandardButtons buttons,
                              QMessageBox::StandardButton default_button)
{
    auto* box = new QMessageBox(icon, title, text, buttons, parent);
    // NoButton leaves the choice of the default button to QMessageBox.
    if (default_button != QMessageBox::NoButton)
        box->setDefaultButton(default_button);
    apply_modern_dialog_style(box, false);
    return box;
}

void WidgetPrompter::information(QWidget* parent, const QString& title, const QString& text)
{
    run_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
}

void WidgetPrompter::warning(QWidget* parent, const QString& title, const QString& text)
{
    run_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok);
}

// Adds the two extra texts to an ordinary one-button warning. QMessageBox itself supplies the
// button that unfolds the detailed text once that text is not empty.
QMessageBox* make_detailed_warning_box(QWidget* parent, const QString& title, const QString& text,
                                       const QString& informative, const QString& detailed)
{
    QMessageBox* box = make_message_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok);
    box->setInformativeText(informative);
    box->setDetailedText(detailed);
    return box;
}

void WidgetPrompter::detailed_warning(QWidget* parent, const QString& title, const QString& text,
                                      const QString& informative, const QString& detailed)
{
    // run_box builds its own box and has no place for the extra texts, so this one is run here;
    // its only answer is OK and is dropped.
    std::unique_ptr<QMessageBox> box(make_detailed_warning_box(parent, title, text, informative, detailed));
    box->exec();
}

void WidgetPrompter::critical(QWidget* parent, const QString& title, const QString& text)
{
    run_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok);
}

// The default button is the one Enter presses, so unless the caller passes default_yes a hasty
// Enter answers No.
bool WidgetPrompter::question(QWidget* parent, const QString& title, const QString& text, bool default_yes)
{
    return run_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                   default_yes ? QMessageBox::Yes : QMessageBox::No) == QMessageBox::Yes;
}

std::optional<int> WidgetPrompter::choice(QWidget* parent, const QString& title, const QString& text,
                                          const QStringList& buttons, int default_index)
{
    // Built here and not by make_message_box, because the buttons carry the caller's own texts and
    // are no standard buttons that run_box could report.
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    apply_modern_dialog_style(&box, false);
    QList<QAbstractButton*> made;
    for (int index = 0; index < buttons.size(); ++index) {
        QPushButton* button = box.addButton(buttons[index], QMessageBox::ActionRole);
        // Kept in the order of the given texts, so a position in this list is also the index to
        // return. With three buttons, a click on the second gives 1.
        made.append(button);
        // A default_index outside the list matches no button, and none is then set as default.
        if (index == default_index)
            box.setDefaultButton(button);
    }
    box.exec();
    const int index = static_cast<int>(made.indexOf(box.clickedButton()));
    // indexOf gives -1 when the clicked button is null or not one of those made above; that
    // becomes an empty optional, not a negative index.
    if (index < 0)
        return std::nullopt;
    return index;
}

// Accepting an empty field returns an optional holding an empty string, which callers can tell
// from the empty optional of a cancel.
std::optional<QString> WidgetPrompter::text_input(QWidget* parent, const QString& title, const QString& label,
                                                  const QString& initial, QLineEdit::EchoMode echo)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextEchoMode(echo);
    dialog.setTextValue(initial);
    if (run_themed(dialog) != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

// Answers the text and not its index. With editable set, the operator may type something that is
// not among the items, so callers must not assume a match.
std::optional<QString> WidgetPrompter::item_input(QWidget* parent, const QString& title, const QString& label,
                                                  const QStringList& items, int current, bool editable)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setComboBoxItems(items);
    dialog.setComboBoxEditable(editable);
    // The range check keeps items[current] within the list; an index outside it, or an empty list,
    // just means no preselection.
    if (current >= 0 && current < items.size())
        dialog.setTextValue(items[current]);
    if (run_themed(dialog) != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

std::optional<int> WidgetPrompter::integer_input(QWidget* parent, const QString& title, const QString& label,
                                                 int value, int minimum, int maximum, int step)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    // The range must be set before the value, because a spin box clamps a value to the range it
    // has at that moment. Its default is 0 to 99, so 150 set first would become 99 even if the
    // range then grew to 500. A value outside the given range opens at the nearest limit.
    dialog.setIntRange(minimum, maximum);
    dialog.setIntValue(value);
    dialog.setIntStep(step);
    if (run_themed(dialog) != QDialog::Accepted)
        return std::nullopt;
    return dialog.intValue();
}

std::optional<double> WidgetPrompter::number_input(QWidget* parent, const QString& title,
                                                   const QString& label, double value, double minimum,
                                                   double maximum, int decimals)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    // Decimals come first because a double spin box rounds its limits and value to the decimals in
    // force, two by default: 1.237 set before asking for three decimals would already be 1.24.
    dialog.setDoubleDecimals(decimals);
    dialog.setDoubleRange(minimum, maximum);
    dialog.setDoubleValue(value);
    if (run_themed(dialog) != QDialog::Accepted)
        return std::nullopt;
    return dialog.doubleValue();
}

// Turns the caller's wish into a starting path: blank means the output folder, a bare name is
// placed in that folder, and anything with a folder part is kept. So "lista.csv" becomes
// <output>/lista.csv, while "export/lista.csv" and absolute paths come back unchanged.
QString file_dialog_start(const QString& asked)
{
    const QString output = QString::fromStdString(app::output_dir().string());
    if (asked.trimmed().isEmpty())
        return output;
    const QFileInfo info(asked);
    // Both separators are tested, since outside Windows Qt treats a backslash as an ordinary
    // character and "export\lista.csv" would pass for a bare name.
    if (info.isRelative() && !asked.contains(QLatin1Char('/')) && !asked.contains(QLatin1Char('\\')))
        return QDir(output).filePath(asked);
    return asked;
}

QString WidgetPrompter::open_file_name(QWidget* parent, const QString& caption, const QString& folder,
                                       const QString& filter)
{
    return first_of(
        run_file_dialog(parent, caption, folder, filter, QFileDialog::ExistingFile, QFileDialog::AcceptOpen));
}

QStringList WidgetPrompter::open_file_names(QWidget* parent, const QString& caption, const QString& folder,
                                            const QString& filter)
{
    return run_file_dialog(parent, caption, folder, filter, QFileDialog::ExistingFiles,
                           QFileDialog::AcceptOpen);
}

// AnyFile lets the operator name a file that does not exist yet, which ExistingFile would refuse.
QString WidgetPrompter::save_file_name(QWidget* parent, const QString& caption, const QString& suggested,
                                       const QString& filter)
{
    return first_of(
        run_file_dialog(parent, caption, suggested, filter, QFileDialog::AnyFile, QFileDialog::AcceptSave));
}

QString WidgetPrompter::existing_directory(QWidget* parent, const QString& caption, const QString& folder)
{
    return first_of(
        run_file_dialog(parent, caption, folder, QString(), QFileDialog::Directory, QFileDialog::AcceptOpen));
}

// Prints nothing itself: the dialog puts the chosen settings into the caller's printer, and the
// caller paints on it after true.
bool WidgetPrompter::print_dialog(QWidget* parent, QPrinter& printer, const QString& title)
{
    QPrintDialog dialog(&printer, parent);
    if (!title.isEmpty())
        dialog.setWindowTitle(title);
    return run_themed(dialog) == QDialog::Accepted;
}

bool WidgetPrompter::print_preview(QWidget* parent, QPrinter& printer, const PaintPages& paint,
                                   const QString& title, QSize size)
{
    QPrintPreviewDialog dialog(&printer, parent);
    if (!title.isEmpty())
        dialog.setWindowTitle(title);
    // A default-made QSize is -1 x -1 and thus not valid, which is how a caller leaves the size to
    // the dialog.
    if (size.isValid())
        dialog.resize(size);
    // paintRequested can come more than once, for instance after a change of page setup, so paint
    // has to draw the whole document from its start each time. Capturing it by reference works
    // because exec below returns before the caller's function object goes away.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [&paint](QPrinter* target) { paint(*target); });
    return run_themed(dialog) == QDialog::Accepted;
}

std::optional<QString> WidgetPrompter::multiline_text_input(QWidget* parent, const QString& title,
                                                            const QString& label, const QString& initial)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    // Without this option QInputDialog uses a one-line field, where line breaks cannot be entered.
    dialog.setOption(QInputDialog::UsePlainTextEditForTextInput);
    dialog.setTextValue(initial);
    if (run_themed(dialog) != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

// Same dialog as the shorter overload, which passes no pointer; a null chosen_filter is accepted
// here too.
QString WidgetPrompter::save_file_name(QWidget* parent, const QString& caption, const QString& suggested,
                                       const QString& filter, QString* chosen_filter)
{
    return first_of(run_file_dialog(parent, caption, suggested, filter, QFileDialog::AnyFile,
                                    QFileDialog::AcceptSave, chosen_filter));
}

} // namespace vyx::gui::look
