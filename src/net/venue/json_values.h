#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/text.h"

namespace vyx::net::venue
{

using Json = nlohmann::json;

// A value as text: strings as they are, null as empty text, anything else as its JSON text.
std::string json_text(const Json& value);

// A value as a whole number: integers, truncated finite reals, booleans and integer texts;
// anything else (null, missing, other text) gives the fallback.
long long whole_number(const Json& value, long long fallback = 0);

// A member as a whole number; a missing member gives the fallback.
long long whole_member(const Json& object, const std::string& key, long long fallback = 0);

// A value as a decimal number: numbers and number texts; std::nullopt for anything else and for
// values that are not finite.
std::optional<double> decimal_number(const Json& value);

// Whether a value counts as true: non-zero numbers, non-empty texts, lists and objects.
bool truthy(const Json& value);

using common::utf8_prefix;

// A member, or null when the object lacks it (or is no object).
Json member_or_null(const Json& object, const std::string& key);

// A stored payload read back: an object, or std::nullopt for any other text. A stored payload was a
// request's payload and holds to the request depth; the merge copies and compares it by recursion, so
// one nested deeper (written by hand or by an older build) reads as unreadable.
std::optional<Json> stored_object(const std::string& text);

// In a JSON text, the index just past the string whose opening quote is at text[at], or npos when it
// does not close.
std::size_t past_json_string(std::string_view text, std::size_t at);

// One top-level member of an object text as dumps writes it without blanks: the key as written
// between its quotes, and where the member starts (its key's opening quote) and ends.
struct MemberSpan
{
    std::string_view key;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The top-level members of a blank-free object text, in their order; std::nullopt for any other text
// (the caller then writes the whole document itself).
std::optional<std::vector<MemberSpan>> object_members(std::string_view text);

// The object with the members of both blank-free object texts, merged in key order: what dumps
// writes for it when both are what dumps wrote. Empty when either is not such a text, or a key has
// escapes or stands in both.
std::string joined_object_text(std::string_view left, std::string_view right);

} // namespace vyx::net::venue
