/*
 * Reads page texts with Qt's PDF module and registers that reader as the fallback that
 * extract_pdf_text uses when poppler fails.
 */
#include "pdf/qt/qt_pdf_reader.h"

#include <QPdfDocument>
#include <QPdfSelection>
#include <QString>

#include "pdf/pdf_text.h"

namespace vyx::pdf::qt
{

std::vector<std::string> qt_pdf_page_texts(const std::filesystem::path& path)
{
    std::vector<std::string> pages;
    QPdfDocument document;
    if (document.load(QString::fromStdString(path.string())) != QPdfDocument::Error::None)
        return pages;
    // Pages without text still add an entry, so positions match page numbers.
    for (int page = 0; page < document.pageCount(); ++page)
        pages.push_back(document.getAllText(page).text().toStdString());
    return pages;
}

void install_qt_pdf_fallback()
{
    pdf::install_gui_pdf_reader(&qt_pdf_page_texts);
}

} // namespace vyx::pdf::qt
