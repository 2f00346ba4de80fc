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

std::partial_ordering operator<=>(const ResultSortKey& left, const ResultSortKey& right)
{
    const std::size_t common = std::min(left.m_size, right.m_size);
    for (std::size_t i = 0; i < common; ++i) {
        const std::partial_ordering order = left.m_parts[i] <=> right.m_parts[i];
        if (order != std::partial_ordering::equivalent) {
            return order;
        }
    }
    return left.m_size <=> right.m_size;
}

bool operator==(const ResultSortKey& left, const ResultSortKey& right)
{
    return (left <=> right) == std::partial_ordering::equivalent;
}

ResultRankKey::ResultRankKey(std::string_view tag, std::initializer_list<std::optional<double>> values)
    : m_tag(tag)
{
    if (values.size() > CAPACITY) {
        throw std::length_error("result rank key too long");
    }
    std::copy(values.begin(), values.end(), m_values.begin());
    m_size = static_cast<std::uint8_t>(values.size());
}

} // namespace vyx::rules
