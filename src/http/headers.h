#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyx::http
{

// ASCII case-insensitive comparison, as HTTP field names are compared.
bool iequals(std::string_view a, std::string_view b);

// Header fields in arrival order; names compare without regard to ASCII case.
class Headers
{
public:
    using Field = std::pair<std::string, std::string>;

    // First value of the field, or nullopt.
    std::optional<std::string> get(std::string_view name) const;
    std::string value(std::string_view name, std::string_view fallback = {}) const;
    bool contains(std::string_view name) const;
    // Replaces every field of that name by one.
    void set(std::string_view name, std::string_view value);
    void add(std::string_view name, std::string_view value);
    void remove(std::string_view name);

    const std::vector<Field>& fields() const { return m_fields; }
    bool empty() const { return m_fields.empty(); }

private:
    std::vector<Field> m_fields;
};

} // namespace vyx::http
