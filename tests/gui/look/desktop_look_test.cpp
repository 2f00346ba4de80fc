/*
 * Builds dialogs, message boxes and button boxes under the program's look and checks what comes
 * out: the pixel of a background, the palette of a label, the resolved font, the text of a
 * standard button. Style, font and translators belong to the one application object that the tests
 * share, so a test that changes them notes the old values first and puts them back at its end.
 * Where a parent window is needed, a bare widget named MainWindow with the main window's sheet
 * stands in, because a sheet passes down to child dialogs.
 */
#include "gui/look/desktop_look.h"

#include <functional>
#include <memory>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QTranslator>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "gui/look/look_style.h"
#include "gui/look/screenshot.h"
#include "gui/look/theme.h"

namespace vyx::gui::look
{
namespace
{

const QColor DIALOG_BASE(QStringLiteral("#061526"));

// The colour of a spot of the window where nothing but its background is drawn.
QColor background_of(QWidget& window, const QString& screenshot)
{
    // The minimum of 360 by 160 leaves a small dialog some empty margin to sample; a size hint of
    // 200 by 90 becomes 360 by 160.
    window.resize(window.sizeHint().expandedTo(QSize(360, 160)));
    window.show();
    // Pending events are handled before the grab, so the layout and the sheet have taken effect.
    QApplication::processEvents();
    const QImage image = window.grab().toImage();
    save_screenshot(window, screenshot);
    window.hide();
    // Near the bottom left corner, inside the layout margin: an image 160 pixels high is read at
    // (2, 157).
    return image.pixelColor(2, image.height() - 3);
}

TEST(DesktopLook, DialogsAndMessageBoxesStandOnTheDialogBase)
{
    // The program's style on every widget and Qt's Hungarian texts, as at start.
    const QString previous = QApplication::style()->name();
    QApplication::setStyle(new LookStyle);
    QTranslator* translator = install_qt_translations(*QCoreApplication::instance());
    // The main window passes its sheet on to everything opened over it.
    QWidget main_window;
    main_window.setObjectName(QStringLiteral("MainWindow"));
    main_window.setStyleSheet(MAIN_WINDOW_STYLESHEET);

    struct Case
    {
        const char* name;
        const char* screenshot;
        // Run inside the loop, once the style and the main window's sheet are in place. The caller
        // owns the dialog and destroys it at the end of its round, before the main window that may
        // be its parent.
        std::function<std::unique_ptr<QDialog>()> make;
    };
    const Case cases[] = {
        {"a dialog that took no sheet of its own (the start countdown)", "dialog-base-plain-dialog",
         [&] {
             auto dialog = std::make_unique<QDialog>(&main_window);
             auto* layout = new QVBoxLayout(dialog.get());
             layout->addWidget(new QLabel(QStringLiteral("A verseny 5 perc múlva kezdődik.")));
             layout->addWidget(new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No));
             return dialog;
         }},
        {"a message box over the main window", "dialog-base-question",
         [&] {
             return std::unique_ptr<QDialog>(make_message_box(
                 &main_window, QMessageBox::Question, QStringLiteral("Fizetés rögzítése"),
                 QStringLiteral("Rögzíted a fizetést?"), QMessageBox::Yes | QMessageBox::No));
         }},
        {"a message box without a parent (before the main window exists)", "dialog-base-information",
         [] {
             // With no parent there is no sheet to inherit, so the box has to bring the dialog
             // base itself.
             return std::unique_ptr<QDialog>(
                 make_message_box(nullptr, QMessageBox::Information, QStringLiteral("VYX Kavro Manager"),
                                  QStringLiteral("A program már fut."), QMessageBox::Ok));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dialog = c.make();
        EXPECT_EQ(background_of(*dialog, QString::fromLatin1(c.screenshot)).name(), DIALOG_BASE.name());
        // Its texts are light on it, also where its sheet sets no colour.
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            // Labels without text are skipped, such as the one that holds a message box's icon.
            if (!label->text().isEmpty()) {
                // Lightness runs from 0 to 255, so above 180 means clearly light whatever the hue.
                EXPECT_GT(label->palette().color(label->foregroundRole()).lightness(), 180)
                    << label->text().toStdString();
            }
        }
    }
    QApplication::setStyle(QStyleFactory::create(previous));
    // The pointer is null when no catalogue was found, and then there is nothing to remove.
    if (translator != nullptr) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

TEST(DesktopLook, AFieldInsideADialogAsksForTheProgramsFamily)
{
    // A family set by the sheet on a dialog does not reach the dialog's children; the look sets it on
    // the application, so a field of the judging window is drawn in the same face as its labels.
    const QString previous_style = QApplication::style()->name();
    const QFont previous_font = QApplication::font();
    install_desktop_look(*qApp);
    QWidget main_window;
    main_window.setObjectName(QStringLiteral("MainWindow"));
    main_window.setStyleSheet(MAIN_WINDOW_STYLESHEET);
    QDialog dialog(&main_window);
    auto* field = new QLineEdit(&dialog);
    dialog.show();
    QApplication::processEvents();
    // This is the family asked for, which holds even on a machine that lacks it; QFontInfo below
    // tells which face is really used.
    EXPECT_EQ(field->font().family(), QStringLiteral("Segoe UI"));
    const QString drawn = QFontInfo(field->font()).family();
    // The substitute is checked only where Segoe UI is not installed, since otherwise the font
    // resolves to itself.
    if (!QFontDatabase::families().contains(QStringLiteral("Segoe UI"))) {
        EXPECT_EQ(drawn, QStringLiteral("Liberation Sans"));
    }
    dialog.hide();
    QApplication::setFont(previous_font);
    QApplication::setStyle(QStyleFactory::create(previous_style));
    // The look's translators are reached as children of the application. findChildren returns a
    // list of its own, so deleting a child does not disturb the loop.
    for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

TEST(DesktopLook, QtsOwnButtonsSpeakHungarianOnceTheCatalogueIsInstalled)
{
    QCoreApplication& application = *QCoreApplication::instance();
    const test::TempDir empty;
    // No catalogue anywhere: nothing is installed and the texts stay English.
    EXPECT_EQ(
        install_qt_translations(application, {QString(), QString::fromStdString(empty.path().string())}),
        nullptr);
    QTranslator* translator = install_qt_translations(application);
    ASSERT_NE(translator, nullptr) << "qtbase_hu.qm is missing; scripts/install-deps.sh installs it";

    // Built after the translator is installed, so the buttons take their texts from it.
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes |
                         QDialogButtonBox::No | QDialogButtonBox::Save | QDialogButtonBox::Close);
    // The ampersand marks the mnemonic and is part of what text() returns, so it belongs in the
    // expected string.
    const std::pair<QDialogButtonBox::StandardButton, const char*> expected[] = {
        {QDialogButtonBox::Ok, "OK"},       {QDialogButtonBox::Cancel, "Mégse"},
        {QDialogButtonBox::Yes, "&Igen"},   {QDialogButtonBox::No, "&Nem"},
        {QDialogButtonBox::Save, "Mentés"}, {QDialogButtonBox::Close, "Bezárás"},
    };
    for (const auto& [button, text] : expected) {
        SCOPED_TRACE(text);
        EXPECT_EQ(box.button(button)->text(), QString::fromUtf8(text));
    }
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

TEST(DesktopLook, EveryPictographOfTheProgramsTextsIsDrawnByAnInstalledFont)
{
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(13);
    // The symbols the windows put in their buttons, menus and titles.
    const QString texts[] = {
        QStringLiteral("⏸"),
        QStringLiteral("✋  KÉZI"),
        QStringLiteral("⚡  AUTOMATA"),
        QStringLiteral("🗑  Versenyszám összes eredményének törlése"),
        QStringLiteral("❔  Kitöltési súgó  (F1)"),
        QStringLiteral("⏱ Programozási idő"),
        QStringLiteral("☰  ▾"),
        QStringLiteral("🔔 CSENGŐ"),
        QStringLiteral("⌫  Adott sor"),
        QStringLiteral("Aktuális kijelző megnyitása ↗"),
        QStringLiteral("▶  START ■  STOP ↺  NULLÁZ ⚙ Ⅱ ● – × …"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        // An empty result means every character can be drawn; otherwise the failure message shows
        // the ones that cannot.
        EXPECT_EQ(undrawable_characters(text, font).toStdString(), "")
            << "scripts/install-deps.sh installs the symbol font";
    }
    // A character of no font at all is named once; spaces and the emoji selector never are.
    const char32_t unknown = 0x10FFFD;
    // U+10FFFD lies beyond the basic plane and takes two code units in a QString, so the check has
    // to treat the pair as one character. It stands at both ends here, and the result must hold it
    // once.
    const QString text =
        QString::fromUcs4(&unknown, 1) + QStringLiteral(" \u2699\uFE0F ") + QString::fromUcs4(&unknown, 1);
    EXPECT_EQ(undrawable_characters(text, font), QString::fromUcs4(&unknown, 1));
}

} // namespace
} // namespace vyx::gui::look
