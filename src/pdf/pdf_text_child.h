#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyx::pdf
{

// The command-line switch of the program's PDF text mode.
inline constexpr const char* PDF_TEXT_SWITCH = "--pdf-text";

// What a PDF text child may use before it is stopped.
struct PdfChildLimits
{
    std::chrono::seconds cpu{30};                   // RLIMIT_CPU
    std::uint64_t address_space_bytes = 1ULL << 30; // RLIMIT_AS
    std::chrono::seconds wall{120};                 // killed when it has not finished by then
    std::size_t max_output_bytes = 64U << 20;       // killed when it prints more
    std::size_t max_pages = 20;
};

// The PDF text mode: reads a PDF from standard input (or from the file named after the switch), and
// prints the text of its first pages (--max-pages N) as "<byte count>\n<text>" per page. Exit code 0,
// 3 when the PDF cannot be read, 2 for a wrong command line.
int run_pdf_text_mode(const std::vector<std::string>& arguments);

// The page texts of an untrusted PDF, read by a child running the program's PDF text mode under the
// limits; nothing when the PDF cannot be read, the child crashed, ran out of its limits or over time.
// The calling process never parses the PDF itself, so a hostile document cannot take it down.
std::optional<std::vector<std::string>> page_texts_in_child(const std::string& program, std::string_view pdf,
                                                            const PdfChildLimits& limits);

// The running program (/proc/self/exe), for starting its own PDF text mode.
std::string own_program_path();

} // namespace vyx::pdf
