#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vyx::pdf
{

// The one lock every PDF text extraction of the process holds; re-entrant, so a caller that already
// holds it may extract again.
std::recursive_mutex& pdf_text_lock();

// The flat text form the readers downstream rely on: each page's white-space runs become one blank
// with no blank at either end, and the pages are joined by one blank (an empty page still counts).
std::string join_pdf_pages(const std::vector<std::string>& pages);

// The whole text of a PDF in that form, read with poppler; empty text when it cannot be read.
// When poppler fails and the caller is the thread that installed the fallback reader (the desktop's
// GUI thread), the fallback reads it instead; on every other thread the answer stays empty.
std::string extract_pdf_text(const std::filesystem::path& path);

// poppler alone: the page texts of a PDF held in memory; false when poppler cannot open it.
bool poppler_page_texts(std::string_view bytes, std::vector<std::string>& pages);

// The fallback reader (Qt's PDF module on the desktop): returns the page texts, empty when it fails.
using PdfPageReader = std::function<std::vector<std::string>(const std::filesystem::path& path)>;

// Installs the fallback for the calling thread only; an empty reader removes it.
void install_gui_pdf_reader(PdfPageReader reader);
// Whether the calling thread has a fallback reader.
bool gui_pdf_reader_installed();

} // namespace vyx::pdf
