#pragma once

#include <cmath>
#include <concepts>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyx::common
{

using Json = nlohmann::json;

struct DumpOptions
{
    // false: "," and ":" (compact); true: ", " and ": ".
    bool spaced = false;
    bool sort_keys = false;
    // As Python's json.dumps: true escapes every character outside " ".."~" as \uXXXX (lower-case hex,
    // surrogate pairs above U+FFFF); false (the default) writes non-ASCII as itself (UTF-8).
    bool ensure_ascii = false;
    // > 0: pretty-printed with that many blanks per level; items end their line with ",", keys are
    // followed by ": " when spaced (Python's json.dumps(indent=N) is {.spaced = true, .indent = N}).
    int indent = 0;
};

// Writes the exact JSON texts the system stores and hashes, as Python's json.dumps does. Numbers:
// integers as integers (12), floating values as Python's repr (1.0, 0.1, 1e-05, 1e+16), NaN and
// Infinity as Python writes them. Keys keep the stored order unless sort_keys: nlohmann::json keeps
// objects sorted by key anyway, nlohmann::ordered_json keeps insertion order.
// Throws std::invalid_argument for values JSON has no text for (binary, discarded).
std::string dumps(const Json& value, const DumpOptions& options = {});
// The same text; compact says whether it is byte for byte what compact_json_text writes for value,
// so one writing can serve both (it is but for some floats, NaN, Infinity and malformed UTF-8, and
// only ever with the compact options).
std::string dumps(const Json& value, const DumpOptions& options, bool& compact);
std::string dumps_ordered(const nlohmann::ordered_json& value, const DumpOptions& options = {});
// The same texts appended to out, for a caller that keeps its buffer between documents.
void append_dumps(std::string& out, const Json& value, const DumpOptions& options = {});
// What dumps gives for the object `head` with the members `after` added, their values written where
// they stand instead of being copied into the object first (a request around a whole start list).
// Their keys must sort after head's and after each other, where dumps would place them; throws
// std::invalid_argument otherwise, or when head is not an object.
std::string dumps_with_members(const Json& head,
                               std::initializer_list<std::pair<std::string_view, const Json*>> after);
void append_dumps(std::string& out, const nlohmann::ordered_json& value, const DumpOptions& options = {});
// As a value standing `depth` levels down in an indented document writes it (its inner lines indented
// that much more).
void append_dumps(std::string& out, const nlohmann::ordered_json& value, const DumpOptions& options,
                  std::size_t depth);
// The indented writers' output: the text grows ahead in large steps and each token is copied in
// without the string's own checks, on which a large document's many small appends were mostly spent.
class JsonTextOut
{
public:
    explicit JsonTextOut(std::string& text) : m_text(text), m_size(text.size()) {}
    JsonTextOut(const JsonTextOut&) = delete;
    JsonTextOut& operator=(const JsonTextOut&) = delete;
    // Cuts the text to what was written.
    ~JsonTextOut() { m_text.resize(m_size); }

    void push_back(char c)
    {
        *room(1) = c;
        ++m_size;
    }
    void append(const char* data, std::size_t size)
    {
        std::memcpy(room(size), data, size);
        m_size += size;
    }
    void append(std::string_view text) { append(text.data(), text.size()); }
    void append(std::size_t count, char c)
    {
        std::memset(room(count), c, count);
        m_size += count;
    }
    std::size_t size() const { return m_size; }
    std::string_view since(std::size_t start) const { return {m_text.data() + start, m_size - start}; }

private:
    char* room(std::size_t size)
    {
        if (m_text.size() - m_size < size)
            grow(size);
        return m_text.data() + m_size;
    }
    void grow(std::size_t size);

    std::string& m_text;
    std::size_t m_size;
};

// Writes a document straight from records, token by token: the text append_dumps writes for the
// document with the same members in the same order, with the same options and depth (sort_keys
// aside: keys come in the order given). For texts written often, where building the document
// first cost more than writing it.
class JsonTextWriter
{
public:
    JsonTextWriter(std::string& out, const DumpOptions& options, std::size_t depth = 0);
    JsonTextWriter(const JsonTextWriter&) = delete;
    JsonTextWriter& operator=(const JsonTextWriter&) = delete;

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // A member's key; its value is written next.
    void key(std::string_view name);
    void string(std::string_view text);
    void number(double value);
    void integer(long long value);
    void boolean(bool value);
    void null();
    // A value the document writer writes, at the place it stands.
    void value(const nlohmann::ordered_json& value);
    // The text of one value written before by a writer with the same options at this depth.
    void raw(std::string_view text);

private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void newline(std::size_t depth);

    JsonTextOut m_out;
    const DumpOptions m_options;
    std::size_t m_depth;
    std::string_view m_item_separator;
    std::string_view m_key_separator;
    // One entry per open container: whether it has an item yet.
    std::vector<bool> m_filled;
    bool m_after_key = false;
};

// Only an actual ordered_json picks this one, so other values still convert to Json unambiguously.
template <typename T>
requires std::same_as<T, nlohmann::ordered_json> std::string dumps(const T& value,
                                                                   const DumpOptions& options = {})
{
    return dumps_ordered(value, options);
}

// Compact, sorted keys, non-ASCII as itself: the form used for content hashes.
std::string canonical_dumps(const Json& value);
template <typename T>
requires std::same_as<T, nlohmann::ordered_json> std::string canonical_dumps(const T& value)
{
    return dumps_ordered(value,
                         DumpOptions{.spaced = false, .sort_keys = true, .ensure_ascii = false, .indent = 0});
}

// The document nlohmann's parser builds from a well-formed plain JSON text, read several times
// faster; std::nullopt for anything else (malformed text, NaN or Infinity, a number past a double,
// nesting past 256 levels), which is left to nlohmann's parser and its errors.
std::optional<Json> try_parse_plain_json(std::string_view text);
// The same for an ordered document: members in the text's order, a repeated key's value in the place
// of its first appearance, as nlohmann's parser builds an ordered_json.
std::optional<nlohmann::ordered_json> try_parse_plain_ordered_json(std::string_view text);

// What value.dump(-1, ' ', false, Json::error_handler_t::replace) gives (compact, UTF-8 as itself,
// NaN and infinities as null, a malformed text's bytes replaced), written faster.
std::string compact_json_text(const Json& value);
std::string compact_ordered_json_text(const nlohmann::ordered_json& value);
// Appends text quoted and escaped as that compact dump writes it; false, with part of it appended, when
// text is not valid UTF-8 (whose replacement is nlohmann's).
bool append_compact_json_string(std::string& out, std::string_view text);
// Appends a floating number as value.dump() writes it (null when it is not finite).
void append_compact_json_number(std::string& out, double value);
// Appends value's text as value.dump() writes it; false when the writer above gives up (a malformed
// text or a binary value), with part of it appended, where dump()'s own rules decide.
bool append_compact_json_text(std::string& out, const Json& value);

// Parses text; std::nullopt on malformed input instead of throwing. NaN, Infinity and -Infinity
// read as numbers, as Python's json module writes and reads them.
std::optional<Json> parse_json(const std::string& text);

// The deepest nesting a request document may have ("[]" and "{}" are one level, a scalar none):
// code that walks documents by recursion (copies, comparisons, nlohmann's own writer) stays far from
// the end of any thread's stack.
inline constexpr int MAX_REQUEST_JSON_DEPTH = 64;
// What both servers answer a document nested deeper.
inline constexpr const char* JSON_TOO_DEEP = "A keres torzse tul melyen egymasba agyazott.";

class JsonTooDeep : public std::runtime_error
{
public:
    JsonTooDeep() : std::runtime_error(JSON_TOO_DEEP) {}
};

// Whether text nests its brackets (outside strings) deeper than max_depth; stops at the first level
// past it. For malformed text the count is only a guess, which the parse then settles.
bool json_deeper_than(std::string_view text, int max_depth);

struct RequestJsonOptions
{
    int max_depth = MAX_REQUEST_JSON_DEPTH;
    // true: NaN, Infinity and -Infinity read as numbers, as parse_json reads them.
    bool special_numbers = false;
};

// Parses a document that came from outside (a request body, or a stored copy of one). Throws
// JsonTooDeep, before any parsing, for one nested deeper than max_depth, and nlohmann's parse_error
// for malformed text.
Json parse_request_json(std::string_view text, const RequestJsonOptions& options = {});

// A text as a number: the whole text after trimming, a leading "+" allowed; finite values only.
std::optional<double> number_from_text(std::string_view text);

// A value read leniently as a number: booleans as 1 or 0, finite numbers, and texts as
// number_from_text reads them; anything else gives no value.
template <typename J>
std::optional<double> lenient_number(const J& value)
{
    if (value.is_boolean())
        return value.template get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) {
        const double number = value.template get<double>();
        return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
    }
    if (value.is_string())
        return number_from_text(value.template get_ref<const std::string&>());
    return std::nullopt;
}

// Typed getters with defaults for open documents: a missing key or a value of another type
// gives the default.
std::string get_string(const Json& object, const std::string& key, const std::string& fallback = {});
double get_number(const Json& object, const std::string& key, double fallback = 0.0);
// A whole floating value (3.0) counts as that integer; 3.5 gives the default.
long long get_int(const Json& object, const std::string& key, long long fallback = 0);
bool get_bool(const Json& object, const std::string& key, bool fallback = false);
const Json& get_object(const Json& object, const std::string& key); // empty object when absent
const Json& get_array(const Json& object, const std::string& key);  // empty array when absent

} // namespace vyx::common
