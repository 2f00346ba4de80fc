#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyx::test::e2e
{

// The desktop driver's record, one JSON object a line, read while the driver appends to it. A read
// takes only the bytes appended since the last one; a line counts once its newline is there, so a line
// the driver is still writing is kept until its end arrives. Each line carries, under "finished", the
// finished rows whose shown values changed since the line before; the record keeps the latest of each.
class DriverRecord
{
public:
    explicit DriverRecord(std::filesystem::path file = {});

    // Reads what the file gained since the last read (nothing while it does not exist); gives every
    // line so far.
    const std::vector<nlohmann::json>& read();
    // Takes the next bytes of the record as they were written, in pieces of any size.
    void feed(std::string_view bytes);

    const std::vector<nlohmann::json>& lines() const { return m_lines; }
    // The finished row of the rider as the latest line that carried it showed it; null when none did.
    const nlohmann::json* finished_row(const std::string& rider) const;

private:
    void take_line(std::string_view text);

    std::filesystem::path m_file;
    std::uintmax_t m_offset = 0;
    std::string m_partial;
    std::vector<nlohmann::json> m_lines;
    std::map<std::string, nlohmann::json> m_finished;
};

} // namespace vyx::test::e2e
