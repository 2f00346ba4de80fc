/*
 * Builds CSV text in layers: a document is the byte-order mark plus lines, a line is escaped
 * fields joined by the separator. csv_text_cell is not applied by these layers, so callers run
 * outside text through it first.
 */
#include "common/csv.h"

namespace vyx::common
{

std::string csv_field(std::string_view value)
{
    if (value.find_first_of(";\"\r\n") == std::string_view::npos)
        return std::string(value);
    std::string out = "\"";
    for (const char c : value) {
        // Doubles an inner quote: a"b ends up as "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// An empty list still yields a bare CR LF.
std::string csv_line(const std::vector<std::string>& fields)
{
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += CSV_SEPARATOR;
        out += csv_field(fields[i]);
    }
    out += "\r\n";
    return out;
}

std::string csv_document(const std::vector<std::vector<std::string>>& rows)
{
    std::string out(CSV_BOM);
    for (const auto& row : rows)
        out += csv_line(row);
    return out;
}

std::string csv_text_cell(std::string_view value)
{
    if (!value.empty()) {
        const char first = value.front();
        if (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r')
            return "'" + std::string(value);
    }
    return std::string(value);
}

} // namespace vyx::common
