/*
 * Gives the application its style, fonts and translated toolkit texts. install_desktop_look is the
 * entry point and runs the steps in order, once the application object exists. The remaining
 * functions also work alone: desktop_palette only builds and returns a palette, and
 * undrawable_characters reports what a font and its fallbacks cannot show.
 */
#include "gui/look/desktop_look.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QLibraryInfo>
#include <QTextLayout>
#include <QTranslator>

#include "app/paths.h"
#include "gui/look/look_style.h"

namespace vyx::gui::look
{
namespace
{

QString resource_folder(const char* name)
{
    return QString::fromStdString((app::resource_root() / name).string());
}

} // namespace

// The program's own folder comes first, and as installing stops at the first file that loads, it
// takes precedence over the toolkit's folder.
QStringList qt_translation_folders()
{
    return {resource_folder("translations"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

// Returns the installed translator, owned by the application, or null when no folder has a
// loadable file; the texts then stay untranslated.
QTranslator* install_qt_translations(QCoreApplication& application, const QStringList& folders)
{
    auto* translator = new QTranslator(&application);
    for (const QString& folder : folders) {
        // With an empty folder the file would be looked up relative to the working directory.
        if (folder.isEmpty())
            continue;
        if (translator->load(QString::fromLatin1(QT_TRANSLATION), folder)) {
            QCoreApplication::installTranslator(translator);
            return translator;
        }
    }
    delete translator;
    return nullptr;
}

QStringList register_program_fonts()
{
    // A family can appear more than once, for instance when its regular and bold faces are
    // separate files. A missing folder gives an empty list.
    QStringList families;
    const QDir folder(resource_folder("fonts"));
    for (const QString& name :
         folder.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files)) {
        const int id = QFontDatabase::addApplicationFont(folder.filePath(name));
        // A file that cannot be loaded gives -1 and is passed over, so one bad font does not stop
        // the rest.
        if (id >= 0)
            families += QFontDatabase::applicationFontFamilies(id);
    }
    return families;
}

// Lists each missing character once, in order of first appearance; an empty result means that none
// was found.
QString undrawable_characters(const QString& text, const QFont& font)
{
    QString missing;
    // Whole code points are needed: a character beyond the basic plane takes two QChars, and
    // neither half could be tested alone.
    const QList<uint> codes = text.toUcs4();
    for (const uint code : codes) {
        const QChar::Category category = QChar::category(char32_t(code));
        // Spaces, format and control characters and non-spacing marks are left out of the test and
        // so never reported.
        if (QChar::isSpace(char32_t(code)) || category == QChar::Other_Format ||
            category == QChar::Other_Control || category == QChar::Mark_NonSpacing)
            continue;
        const QString single = QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        if (missing.contains(single))
            continue;
        // Laid out as the toolkit draws it: the font's fallbacks are tried, and glyph 0 is the box.
        QTextLayout layout(single, font);
        // Glyph runs exist only after a line has been created between begin and end.
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        // One glyph other than 0 is enough; a character that yields no glyph at all counts as
        // missing too.
        bool drawn = false;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            for (const quint32 glyph : run.glyphIndexes())
                drawn = drawn || glyph != 0;
        }
        if (!drawn)
            missing += single;
    }
    return missing;
}

QPalette desktop_palette()
{
    const auto colour = [](const char* hex) { return QColor(QLatin1String(hex)); };
    QPalette palette;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // Only the window text, base, text, button, button text and highlight have a dimmed
        // disabled shade. The other roles get the same colour in all three groups, set explicitly
        // so that none keeps a default.
        const bool disabled = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Window, colour("#061526"));
        palette.setColor(group, QPalette::WindowText, colour(disabled ? "#5d7889" : "#eaf7ff"));
        palette.setColor(group, QPalette::Base, colour(disabled ? "#132d40" : "#0a223b"));
        palette.setColor(group, QPalette::AlternateBase, colour("#0c2d49"));
        palette.setColor(group, QPalette::Text, colour(disabled ? "#5d7889" : "#eef8ff"));
        palette.setColor(group, QPalette::PlaceholderText, colour("#7fa8c2"));
        palette.setColor(group, QPalette::Button, colour(disabled ? "#132d40" : "#0c3858"));
        palette.setColor(group, QPalette::ButtonText, colour(disabled ? "#5d7889" : "#e8f7ff"));
        palette.setColor(group, QPalette::BrightText, colour("#ffffff"));
        palette.setColor(group, QPalette::Highlight, colour(disabled ? "#284657" : "#087ead"));
        palette.setColor(group, QPalette::HighlightedText, colour("#ffffff"));
        palette.setColor(group, QPalette::ToolTipBase, colour("#0a223b"));
        palette.setColor(group, QPalette::ToolTipText, colour("#eef8ff"));
        palette.setColor(group, QPalette::Link, colour("#52ccff"));
        palette.setColor(group, QPalette::LinkVisited, colour("#8edcff"));
        // The shades the platform style draws frames and bevels with.
        palette.setColor(group, QPalette::Light, colour("#33779c"));
        palette.setColor(group, QPalette::Midlight, colour("#2f6d91"));
        palette.setColor(group, QPalette::Mid, colour("#285f80"));
        palette.setColor(group, QPalette::Dark, colour("#03101e"));
        palette.setColor(group, QPalette::Shadow, colour("#010810"));
    }
    return palette;
}

void install_desktop_look(QApplication& application)
{
    // The application takes ownership of the style object.
    QApplication::setStyle(new LookStyle);
    register_program_fonts();
    // Where "Segoe UI" is missing, a face of about its width stands in for it (the platform's default
    // sans face is much wider and cuts the texts that were laid out for it).
    QFont::insertSubstitutions(
        QStringLiteral("Segoe UI"),
        {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
    // Every window's family, also for the widgets no sheet names a family for: a family set by a
    // sheet on a window does not reach the window's children.
    QFont font = QApplication::font();
    // Starting from the current font keeps its size and weight; only the family changes. The
    // bundled fonts and the substitutes are registered before this, so the name can already
    // resolve to them.
    font.setFamily(QStringLiteral("Segoe UI"));
    QApplication::setFont(font);
    install_qt_translations(application);
}

} // namespace vyx::gui::look
