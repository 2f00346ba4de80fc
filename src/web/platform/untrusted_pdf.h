#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/pdf_text_child.h"
#include "web/platform/settings.h"

namespace vyx::web
{

// How the web reads a PDF it did not make (an upload, a portal's document): in the program's PDF
// text mode as a child under limits, never in its own process.
struct PdfReading
{
    std::string program; // the program whose PDF text mode runs; empty: the running program
    pdf::PdfChildLimits limits;
    std::string holder; // who asks (a client address), for its share of the readers; empty: the web itself
};

// At most MAX_PDF_READERS children read at once, fewer than the web has workers, at most
// MAX_PDF_READERS_PER_HOLDER of them for one holder: each may take its whole memory limit. A request's
// reading (one with a holder) that finds no free reader is refused with HttpError 503 at once, so it
// never holds a worker while it waits; the web's own readings wait up to PDF_READER_WAIT.
inline constexpr std::size_t MAX_PDF_READERS = 4;
inline constexpr std::size_t MAX_PDF_READERS_PER_HOLDER = 2;
inline constexpr std::chrono::seconds PDF_READER_WAIT{10};

// The child's limits from the settings.
PdfReading pdf_reading(const Settings& settings, std::string holder = {});

// The texts of the first max_pages pages; nothing when the PDF cannot be read or the child ran out
// of its limits; HttpError 503 when no reader is free (in time).
std::optional<std::vector<std::string>> untrusted_pdf_pages(const PdfReading& reading, std::string_view pdf,
                                                            std::size_t max_pages);

} // namespace vyx::web
