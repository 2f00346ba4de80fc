#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vyx::test
{

// One page as lines of UTF-8 text.
using PdfPage = std::vector<std::string>;

// The bytes of a PDF with one Helvetica text line per entry, Hungarian letters (ő, ű, á, ...)
// included through the font's encoding, so that a text extractor gives back the same characters.
std::string tiny_pdf(const std::vector<PdfPage>& pages);

void write_tiny_pdf(const std::filesystem::path& path, const std::vector<PdfPage>& pages);

} // namespace vyx::test
