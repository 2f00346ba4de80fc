#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vyx::pdf::qt
{

// The page texts of a PDF through Qt's PDF module (GUI thread only); empty when Qt cannot load it.
std::vector<std::string> qt_pdf_page_texts(const std::filesystem::path& path);

// Makes Qt's reader the fallback of PDF text extraction for the calling thread, which must be the
// GUI thread: the desktop calls it once at start. Worker threads keep poppler alone.
void install_qt_pdf_fallback();

} // namespace vyx::pdf::qt
