/*
 * Reads loosely typed JSON members as plain values, and splits and joins the text of stored
 * objects without parsing it. The readers answer a fallback, an empty optional or null for a value
 * of the wrong kind. On the text side past_json_string finds where a string ends, object_members
 * uses it to cut an object into top-level spans, and joined_object_text merges two such lists into
 * one object. The spans are views into the caller's text, so that text must outlive them.
 */
#include "net/venue/json_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "common/json.h"
#include "common/text.h"

namespace vyx::net::venue
{

std::string json_text(const Json& value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    return common::dumps(value);
}

// The order of the type tests carries the rules: a real is truncated toward zero, so -2.9 gives
// -2, while a text must be a whole integer from end to end, so "12.0" and "12abc" give the
// fallback.
long long whole_number(const Json& value, long long fallback)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        double number = value.get<double>();
        // The bound lies just under 2^63 (about 9.223e18), so the cast below stays within long
        // long; converting a real outside that range is undefined behaviour.
        if (!std::isfinite(number) || std::fabs(number) > 9.2e18)
            return fallback;
        return static_cast<long long>(std::trunc(number));
    }
    if (value.is_string()) {
        std::string text = common::trim(value.get<std::string>());
        // from_chars takes a minus sign but no plus, so "+12" has to lose its sign first to read
        // as 12.
        if (!text.empty() && text.front() == '+')
            text.erase(0, 1);
        long long number = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // from_chars stops at the first character it cannot use and still reports success, so the
        // end pointer has to be compared too.
        if (text.empty() || error != std::errc() || end != text.data() + text.size())
            return fallback;
        return number;
    }
    return fallback;
}

long long whole_member(const Json& object, const std::string& key, long long fallback)
{
    if (!object.is_object())
        return fallback;
    auto found = object.find(key);
    return found == object.end() ? fallback : whole_number(*found, fallback);
}

std::optional<double> decimal_number(const Json& value)
{
    double number = 0.0;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        std::string text = common::trim(value.get<std::string>());
        if (!text.empty() && text.front() == '+')
            text.erase(0, 1);
        // from_chars also reads the texts "inf" and "nan" as numbers; the finite check after the
        // branches refuses those, while "1e400" already fails here as out of range.
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (text.empty() || error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

// Texts count by length and not by meaning, so "0" and "false" are true. Null falls to the default
// case and is false.
bool truthy(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return value.get<double>() != 0.0;
    case Json::value_t::string:
        return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
        return !value.empty();
    default:
        return false;
    }
}

// The result is a copy, so it stays valid after the object changes or goes; a member that holds
// null cannot be told from a missing one.
Json member_or_null(const Json& object, const std::string& key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? Json(nullptr) : *found;
}

std::optional<Json> stored_object(const std::string& text)
{
    try {
        Json parsed = common::parse_request_json(text, {.special_numbers = true});
        return parsed.is_object() ? std::optional(std::move(parsed)) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Jumps from quote to quote with memchr rather than walking each character. In "a\"b" the quote at
// index 3 follows one backslash and is skipped; the one at index 5 follows none, so the answer is
// 6.
std::size_t past_json_string(std::string_view text, std::size_t at)
{
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* from = begin + at + 1;
    while (from < end) {
        const auto* quote =
            static_cast<const char*>(std::memchr(from, '"', static_cast<std::size_t>(end - from)));
        if (!quote)
            return std::string_view::npos;
        // Escaped when an odd run of backslashes stands before it.
        const char* back = quote;
        while (back > from && back[-1] == '\\')
            --back;
        // An even run is made of escaped backslashes only, which leaves the quote free to close
        // the string.
        if ((quote - back) % 2 == 0)
            return static_cast<std::size_t>(quote + 1 - begin);
        from = quote + 1;
    }
    return std::string_view::npos;
}

// Tracks only strings and nesting depth and does not check the values themselves. For
// {"a":[1,2],"b":3} the comma at index 7 lies at depth 1 and is passed over, so the spans are 1 to
// 10 and 11 to 16, with the end not included.
std::optional<std::vector<MemberSpan>> object_members(std::string_view text)
{
    std::vector<MemberSpan> members;
    if (text.size() < 2 || text.front() != '{' || text.back() != '}')
        return std::nullopt;
    std::size_t at = 1;
    if (text[at] == '}')
        return at + 1 == text.size() ? std::optional(members) : std::nullopt;
    while (at < text.size()) {
        // A blank before a key or a comma before the closing brace ends up here, as a member has
        // to start with its key's quote.
        if (text[at] != '"')
            return std::nullopt;
        const std::size_t key_end = past_json_string(text, at);
        if (key_end == std::string_view::npos || key_end >= text.size() || text[key_end] != ':')
            return std::nullopt;
        MemberSpan member{text.substr(at + 1, key_end - at - 2), at, 0};
        int depth = 0;
        std::size_t i = key_end + 1;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                i = past_json_string(text, i);
                if (i == std::string_view::npos)
                    return std::nullopt;
                // The loop's own step moves on again, so stepping back one keeps the character
                // after the string from being missed.
                --i;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0)
                    break;
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            }
        }
        if (i >= text.size() || depth != 0)
            return std::nullopt;
        member.end = i;
        members.push_back(member);
        // The brace that closes the object must be the last character; more text after it makes
        // the whole text refused.
        if (text[i] == '}')
            return i + 1 == text.size() ? std::optional(std::move(members)) : std::nullopt;
        at = i + 1;
    }
    return std::nullopt;
}

// A merge of two sorted lists: {"a":1,"c":3} and {"b":2} give {"a":1,"b":2,"c":3}. Both sides must
// already be in key order, since only the two front keys are compared. Two empty objects give
// "{}", which differs from the empty text of a refusal.
std::string joined_object_text(std::string_view left, std::string_view right)
{
    const auto first = object_members(left);
    const auto second = object_members(right);
    if (!first || !second)
        return {};
    const auto plain = [](const std::vector<MemberSpan>& members) {
        return std::none_of(members.begin(), members.end(), [](const MemberSpan& member) {
            return member.key.find('\\') != std::string_view::npos;
        });
    };
    // Keys are compared as written, and an escaped key can sort differently or equal another key
    // once decoded.
    if (!plain(*first) || !plain(*second))
        return {};
    std::string out;
    out.reserve(left.size() + right.size());
    out.push_back('{');
    const auto add = [&](std::string_view text, const MemberSpan& member) {
        if (out.size() > 1)
            out.push_back(',');
        out.append(text.substr(member.begin, member.end - member.begin));
    };
    auto a = first->begin();
    auto b = second->begin();
    while (a != first->end() || b != second->end()) {
        if (a != first->end() && b != second->end() && a->key == b->key)
            return {};
        if (b == second->end() || (a != first->end() && a->key < b->key))
            add(left, *a++);
        else
            add(right, *b++);
    }
    out.push_back('}');
    return out;
}

} // namespace vyx::net::venue
