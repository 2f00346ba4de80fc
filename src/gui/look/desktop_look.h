#pragma once

#include <QMessageBox>
#include <QPalette>
#include <QString>
#include <QStringList>

class QApplication;
class QFont;
class QCoreApplication;
class QTranslator;

namespace vyx::gui::look
{

// The toolkit's own catalogue of Hungarian texts (button boxes, file and print dialogs).
inline constexpr const char* QT_TRANSLATION = "qtbase_hu";

// Where the catalogue is looked for, first match wins: the program's own translations folder (a
// packaged build carries the catalogue there), then the toolkit's.
QStringList qt_translation_folders();

// Loads QT_TRANSLATION from the first folder that has it and installs it on the application, which
// owns it. Returns the translator, or null when no folder had the catalogue (the texts stay English).
QTranslator* install_qt_translations(QCoreApplication& application,
                                     const QStringList& folders = qt_translation_folders());

// Registers the font files of the program's fonts folder (a packaged build carries its symbol font
// there) and returns the families they added; the machine's own fonts are found as usual.
QStringList register_program_fonts();

// The characters of text that no installed font draws with font's request (they would show as boxes),
// each once, in order; white space and format characters never count.
QString undrawable_characters(const QString& text, const QFont& font);

// A message box on the dialog look, not yet shown (the caller owns it); the prompter's boxes are these.
QMessageBox* make_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                              const QString& text, QMessageBox::StandardButtons buttons,
                              QMessageBox::StandardButton default_button = QMessageBox::NoButton);

// The palette of every window, for what no sheet paints: the dialog base #061526 behind dialogs and
// message boxes, dark fields and buttons, light text.
QPalette desktop_palette();

// The whole look at start: the program's style, the program's fonts (with a stand-in for "Segoe UI"
// where the machine lacks it) and the toolkit's Hungarian texts.
void install_desktop_look(QApplication& application);

} // namespace vyx::gui::look
