/*
 * Builds the fixed-capacity sort and rank keys from lists, checking the length before copying
 * because the arrays cannot grow.
 */
#include "rules/result_keys.h"

#include <algorithm>
#include <stdexcept>

namespace vyx::rules
{

ResultSortKey::ResultSortKey(std::initializer_list<double> parts)
{
    if (parts.size() > CAPACITY) {
        throw std::length_error("result sort key too long");
    }
    std::copy(parts.begin(), parts.end(), m_parts.begin());
    m_size = static_cast<std::uint8_t>(parts.size());
}

ResultRankKey::ResultRankKey(std::string_view tag, std::initializer_list<std::optional<double>> values)
    : m_tag(tag)
{
    if (values.size() > CAPACITY) {
        throw std::length_error("result rank key too long");
    }
    // Slots past the list stay empty, so the defaulted equality never sees leftovers there.
    std::copy(values.begin(), values.end(), m_values.begin());
    m_size = static_cast<std::uint8_t>(values.size());
}

} // namespace vyx::rules
