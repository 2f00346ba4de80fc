/*
 * Keeps fields in one vector that lookups scan from the front, so the first of several same-named
 * fields wins. Lookups and removal both match names through iequals, and set is a removal followed
 * by an add.
 */
#include "http/headers.h"

#include <algorithm>

namespace vyx::http
{

namespace
{

char lower(char c)
{
    // Only A to Z change, whatever the locale; other bytes must match exactly.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::optional<std::string> Headers::get(std::string_view name) const
{
    for (const auto& [key, value] : m_fields) {
        if (iequals(key, name))
            return value;
    }
    return std::nullopt;
}

std::string Headers::value(std::string_view name, std::string_view fallback) const
{
    auto found = get(name);
    // A field that is present but empty yields its empty text, not the fallback.
    return found ? *found : std::string(fallback);
}

bool Headers::contains(std::string_view name) const
{
    return get(name).has_value();
}

void Headers::set(std::string_view name, std::string_view value)
{
    // Removing first leaves exactly one such field, placed last rather than where the old one
    // stood.
    remove(name);
    add(name, value);
}

void Headers::add(std::string_view name, std::string_view value)
{
    // Room for an answer's usual fields at once, instead of growing (and moving them) three times.
    if (m_fields.capacity() == 0)
        m_fields.reserve(8);
    m_fields.emplace_back(std::string(name), std::string(value));
}

void Headers::remove(std::string_view name)
{
    std::erase_if(m_fields, [&](const Field& field) { return iequals(field.first, name); });
}

} // namespace vyx::http
