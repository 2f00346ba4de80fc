#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace vyx::rules
{

// The order of a result: components compared one by one, the first differing one decides, and
// of two keys equal as far as the shorter goes the shorter comes first. An absent time is
// positive infinity, so it follows every real time.
class ResultSortKey
{
public:
    static constexpr std::size_t CAPACITY = 5;

    ResultSortKey() = default;
    ResultSortKey(std::initializer_list<double> parts);

    std::size_t size() const { return m_size; }
    double operator[](std::size_t index) const { return m_parts[index]; }

    // Inline: sorting a field compares keys millions of times.
    friend std::partial_ordering operator<=>(const ResultSortKey& left, const ResultSortKey& right)
    {
        const std::size_t common = left.m_size < right.m_size ? left.m_size : right.m_size;
        for (std::size_t i = 0; i < common; ++i) {
            const std::partial_ordering order = left.m_parts[i] <=> right.m_parts[i];
            if (order != std::partial_ordering::equivalent) {
                return order;
            }
        }
        return left.m_size <=> right.m_size;
    }
    friend bool operator==(const ResultSortKey& left, const ResultSortKey& right)
    {
        return (left <=> right) == std::partial_ordering::equivalent;
    }

private:
    std::array<double, CAPACITY> m_parts{};
    std::uint8_t m_size = 0;
};

// The tie key of a result: two riders share a place exactly when their keys are equal. Values
// compare exactly; an absent value equals only an absent value. `tag` names the case of the
// mode ("jump_off", "base_clear", ...) and is empty for modes without one.
class ResultRankKey
{
public:
    static constexpr std::size_t CAPACITY = 3;

    ResultRankKey() = default;
    ResultRankKey(std::string_view tag, std::initializer_list<std::optional<double>> values);

    std::string_view tag() const { return m_tag; }
    std::size_t size() const { return m_size; }
    const std::optional<double>& operator[](std::size_t index) const { return m_values[index]; }

    friend bool operator==(const ResultRankKey& left, const ResultRankKey& right) = default;

private:
    std::string_view m_tag;
    std::array<std::optional<double>, CAPACITY> m_values{};
    std::uint8_t m_size = 0;
};

// Tags of the tie keys.
inline constexpr std::string_view RANK_TAG_JUMP_OFF = "jump_off";
inline constexpr std::string_view RANK_TAG_BASE_CLEAR = "base_clear";
inline constexpr std::string_view RANK_TAG_BASE = "base";
inline constexpr std::string_view RANK_TAG_STYLE = "style";
inline constexpr std::string_view RANK_TAG_SECOND_ROUND = "second_round";
inline constexpr std::string_view RANK_TAG_FIRST_ROUND = "first_round";

} // namespace vyx::rules
