#pragma once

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
};

// The child's limits from the settings.
PdfReading pdf_reading(const Settings& settings);

// The texts of the first max_pages pages; nothing when the PDF cannot be read or the child ran out
// of its limits.
std::optional<std::vector<std::string>> untrusted_pdf_pages(const PdfReading& reading, std::string_view pdf,
                                                            std::size_t max_pages);

} // namespace vyx::web
