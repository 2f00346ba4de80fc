#include "libreoffice.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "child_process.h"
#include "temp_dir.h"

namespace vyx::test
{

bool libreoffice_available()
{
    return std::filesystem::exists("/usr/bin/soffice") || std::filesystem::exists("/usr/bin/libreoffice");
}

namespace
{

std::vector<std::vector<std::string>> parse_csv(const std::string& text)
{
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    bool field_started = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"' && !field_started) {
            quoted = true;
            field_started = true;
        } else if (c == ',') {
            rows.back().push_back(field);
            field.clear();
            field_started = false;
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            rows.back().push_back(field);
            field.clear();
            field_started = false;
            rows.emplace_back();
        } else {
            field += c;
            field_started = true;
        }
    }
    if (field_started || !rows.back().empty())
        rows.back().push_back(field);
    if (rows.back().empty())
        rows.pop_back();
    return rows;
}

} // namespace

namespace
{

// LibreOffice's own crash exits: a fatal error (333, seen as 77) and a crash that asks for a restart.
constexpr int SOFFICE_FATAL_ERROR = 77;
constexpr int SOFFICE_CRASH_WITH_RESTART = 79;

// Killed by a signal (the status the child runner reports as 128 + signal) or one of its crash exits.
// A run we cut for taking too long is no crash.
std::optional<std::string> crash_of(const ProgramResult& result)
{
    if (result.timed_out)
        return std::nullopt;
    if (result.exit_code > 128)
        return "killed by signal " + std::to_string(result.exit_code - 128);
    if (result.exit_code == SOFFICE_FATAL_ERROR || result.exit_code == SOFFICE_CRASH_WITH_RESTART)
        return "crash exit " + std::to_string(result.exit_code);
    return std::nullopt;
}

// One conversion in a fresh folder and profile.
std::map<std::string, CsvSheet> convert_once(const std::string& program,
                                             const std::filesystem::path& workbook, ProgramResult& result)
{
    TempDir out;
    const std::filesystem::path profile = out.path() / "profile";
    // Separator, quote, UTF-8, first line, ..., raw values (not as shown), every sheet to its own file.
    const std::string filter =
        "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1";
    result = run_program(program,
                         {"-env:UserInstallation=file://" + profile.string(), "--headless", "--norestore",
                          "--convert-to", filter, "--outdir", out.path().string(), workbook.string()},
                         {{"HOME", out.path().string()}}, std::chrono::minutes(3));
    std::map<std::string, CsvSheet> sheets;
    if (result.exit_code != 0)
        return sheets;
    const std::string stem = workbook.stem().string();
    for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".csv" || name.rfind(stem + "-", 0) != 0)
            continue;
        const std::string sheet = entry.path().stem().string().substr(stem.size() + 1);
        std::ifstream stream(entry.path(), std::ios::binary);
        std::stringstream buffer;
        buffer << stream.rdbuf();
        sheets[sheet] = parse_csv(buffer.str());
    }
    return sheets;
}

} // namespace

std::map<std::string, CsvSheet> convert_to_csv(const std::string& program,
                                               const std::filesystem::path& workbook)
{
    ProgramResult result;
    auto sheets = convert_once(program, workbook, result);
    // LibreOffice itself sometimes crashes when many conversions run at once: that one run is repeated,
    // and said so. Any other failure, and a second crash, fail the test.
    if (const auto crash = crash_of(result)) {
        std::fprintf(stderr, "LibreOffice crashed (%s) converting %s; trying once more\n", crash->c_str(),
                     workbook.filename().c_str());
        sheets = convert_once(program, workbook, result);
        if (const auto again = crash_of(result))
            throw std::runtime_error("LibreOffice crashed twice (" + *crash + ", then " + *again +
                                     "): " + result.output);
    }
    if (result.exit_code != 0)
        throw std::runtime_error("LibreOffice failed: " + result.output);
    if (sheets.empty())
        throw std::runtime_error("LibreOffice wrote no CSV: " + result.output);
    return sheets;
}

std::optional<std::map<std::string, CsvSheet>> libreoffice_csv(const std::filesystem::path& workbook)
{
    if (!libreoffice_available())
        return std::nullopt;
    return convert_to_csv("/usr/bin/soffice", workbook);
}

} // namespace vyx::test
