#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vyx::gui::event_session
{

// The course data an official course map's text gives, as protocol-setup keys: speed, length, time
// allowed and time limit of the base course (first occurrence of each label) and of the second course
// (second occurrence), the obstacle count and, in the two-phase modes, the second phase's first obstacle.
// Text without any label gives an empty record.
nlohmann::json parse_official_course_map_text(std::string_view text, std::string_view mode);

// Reads a PDF's text the way the program reads any PDF, from a file on disk.
using PdfTextReader = std::function<std::string(const std::filesystem::path& path)>;

// The text of a downloaded course map: the bytes go to a fresh "vyx-course-map-*.pdf" in the system's
// temporary folder for the reader, and the file is gone afterwards, also when reading fails.
std::string course_map_pdf_text(const std::string& bytes, const PdfTextReader& read);

} // namespace vyx::gui::event_session
