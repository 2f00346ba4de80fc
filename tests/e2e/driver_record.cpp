/*
 * Turns the growing bytes of an append-only file into parsed JSON objects. A read picks up at the
 * stored offset and hands what follows to the same splitter that callers can feed directly; the
 * splitter joins split lines and passes complete ones on to be parsed and filed by rider.
 */
#include "driver_record.h"

#include <fstream>
#include <iterator>
#include <utility>

namespace vyx::test::e2e
{

DriverRecord::DriverRecord(std::filesystem::path file) : m_file(std::move(file)) {}

const std::vector<nlohmann::json>& DriverRecord::read()
{
    std::ifstream in(m_file, std::ios::binary);
    if (!in)
        return m_lines;
    in.seekg(static_cast<std::streamoff>(m_offset));
    const std::string appended((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Advances by the bytes really read, not by the file's size, so bytes appended during the read
    // are left for the next one.
    m_offset += appended.size();
    feed(appended);
    return m_lines;
}

void DriverRecord::feed(std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        if (end == std::string_view::npos) {
            m_partial.append(bytes);
            return;
        }
        if (m_partial.empty()) {
            take_line(bytes.substr(0, end));
        } else {
            m_partial.append(bytes.substr(0, end));
            take_line(m_partial);
            m_partial.clear();
        }
        bytes.remove_prefix(end + 1);
    }
}

void DriverRecord::take_line(std::string_view text)
{
    auto line = nlohmann::json::parse(text, nullptr, false);
    // Only a whole JSON object is a line of the driver's.
    if (line.is_discarded() || !line.is_object())
        return;
    const auto finished = line.find("finished");
    if (finished != line.end() && finished->is_array()) {
        for (const auto& row : *finished) {
            if (row.is_object() && row.contains("rider") && row["rider"].is_string())
                m_finished[row["rider"].get<std::string>()] = row;
        }
    }
    // Comes last because `finished` points into the line, which is moved away here.
    m_lines.push_back(std::move(line));
}

const nlohmann::json* DriverRecord::finished_row(const std::string& rider) const
{
    const auto found = m_finished.find(rider);
    return found == m_finished.end() ? nullptr : &found->second;
}

} // namespace vyx::test::e2e
