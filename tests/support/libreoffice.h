#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vyx::test
{

// LibreOffice's CSV export of every sheet (sheet name -> rows of cells); std::nullopt when
// LibreOffice is not installed.
using CsvSheet = std::vector<std::vector<std::string>>;
std::optional<std::map<std::string, CsvSheet>> libreoffice_csv(const std::filesystem::path& workbook);
// The same with the converter program named: a crash of the converter itself (a signal or its crash
// exit) is run again once and reported on standard error; other failures throw std::runtime_error.
std::map<std::string, CsvSheet> convert_to_csv(const std::string& program,
                                               const std::filesystem::path& workbook);
bool libreoffice_available();

} // namespace vyx::test
