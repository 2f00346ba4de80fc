/*
 * Turns a PDF into plain text with poppler, and keeps one replaceable fallback reader for the
 * thread that installed it. extract_pdf_text holds the process-wide lock throughout, tries poppler
 * first and then the fallback; poppler_page_texts takes no lock itself, so other callers must
 * arrange that.
 */
#include "pdf/pdf_text.h"

#include <memory>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "common/files.h"
#include "common/text.h"

namespace vyx::pdf
{

namespace
{

// The reader and the thread it belongs to change together, so both are accessed under the mutex.
struct GuiReader
{
    std::mutex mutex;
    PdfPageReader reader;
    std::thread::id thread;
};

GuiReader& gui_reader()
{
    static GuiReader instance;
    return instance;
}

void quiet_poppler(const std::string&, void*) {}

} // namespace

std::recursive_mutex& pdf_text_lock()
{
    static std::recursive_mutex lock;
    return lock;
}

std::string join_pdf_pages(const std::vector<std::string>& pages)
{
    std::string text;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i > 0)
            text += ' ';
        // The blank is added even beside an empty page: "a", "", "c" gives "a", two blanks, "c".
        text += common::collapse_spaces(pages[i]);
    }
    return text;
}

bool poppler_page_texts(std::string_view bytes, std::vector<std::string>& pages)
{
    static std::once_flag once;
    // Damaged files make poppler talk on stderr; the caller only needs to know that it failed.
    std::call_once(once, [] { poppler::set_debug_error_function(&quiet_poppler, nullptr); });
    pages.clear();
    // poppler wants a mutable byte array of its own, so the view is copied.
    std::vector<char> data(bytes.begin(), bytes.end());
    std::unique_ptr<poppler::document> document(poppler::document::load_from_data(&data));
    if (!document || document->is_locked())
        return false;
    const int count = document->pages();
    for (int index = 0; index < count; ++index) {
        std::unique_ptr<poppler::page> page(document->create_page(index));
        if (!page) {
            // A page that cannot be created keeps its place as empty text, so later page numbers
            // do not shift.
            pages.emplace_back();
            continue;
        }
        const auto utf8 = page->text().to_utf8();
        pages.emplace_back(utf8.begin(), utf8.end());
    }
    return true;
}

std::string extract_pdf_text(const std::filesystem::path& path)
{
    std::lock_guard lock(pdf_text_lock());
    std::vector<std::string> pages;
    // An unreadable file also goes on to the fallback; a PDF that opens but holds no text does
    // not.
    if (const auto bytes = common::read_file(path); bytes && poppler_page_texts(*bytes, pages))
        return join_pdf_pages(pages);
    PdfPageReader fallback;
    {
        auto& gui = gui_reader();
        std::lock_guard guard(gui.mutex);
        // The reader is copied out so that the mutex is free again while it runs.
        if (gui.reader && gui.thread == std::this_thread::get_id())
            fallback = gui.reader;
    }
    if (!fallback)
        return {};
    try {
        return join_pdf_pages(fallback(path));
    } catch (const std::exception&) {
        return {};
    }
}

void install_gui_pdf_reader(PdfPageReader reader)
{
    auto& gui = gui_reader();
    std::lock_guard guard(gui.mutex);
    gui.reader = std::move(reader);
    gui.thread = std::this_thread::get_id();
}

bool gui_pdf_reader_installed()
{
    auto& gui = gui_reader();
    std::lock_guard guard(gui.mutex);
    return gui.reader && gui.thread == std::this_thread::get_id();
}

} // namespace vyx::pdf
