#include "web/platform/untrusted_pdf.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace vyx::web
{

PdfReading pdf_reading(const Settings& settings)
{
    PdfReading reading;
    reading.limits.cpu = std::chrono::seconds(settings.pdf_text_cpu_seconds);
    reading.limits.address_space_bytes =
        static_cast<std::uint64_t>(std::max<std::int64_t>(1, settings.pdf_text_memory_mb)) << 20;
    reading.limits.wall = std::chrono::seconds(settings.pdf_text_timeout_seconds);
    return reading;
}

std::optional<std::vector<std::string>> untrusted_pdf_pages(const PdfReading& reading, std::string_view pdf,
                                                            std::size_t max_pages)
{
    auto limits = reading.limits;
    limits.max_pages = max_pages;
    auto pages = pdf::page_texts_in_child(reading.program.empty() ? pdf::own_program_path() : reading.program,
                                          pdf, limits);
    if (pages && pages->size() > max_pages)
        pages->resize(max_pages);
    return pages;
}

} // namespace vyx::web
