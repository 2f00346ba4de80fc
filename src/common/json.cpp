/*
 * Writes JSON either as Python's json module does, with options for blanks, escapes, key order and
 * indentation, or as nlohmann's own compact dump does. The first style is shared by a stack-based
 * document writer and by JsonTextWriter, which emits a document call by call; both append to a
 * caller's string through JsonTextOut. Reading tries a fast in-place reader first, leaves what
 * that declines to nlohmann, and as a last step can swap NaN and Infinity tokens for marker
 * strings and parse again. The small accessors near the end return a fallback or an empty
 * container when a member is missing or of the wrong type.
 */
#include "common/json.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "common/float_text.h"
#include "common/text.h"

namespace vyx::common
{

// Makes room for size more bytes after the first m_size. With m_size 1000 and a request for 10, a
// capacity of 8192 gives a text of 1512 bytes, while a capacity of 1005 is too small and gives
// 2010.
void JsonTextOut::grow(std::size_t size)
{
    // A little at a time within what the text holds already (a kept buffer is not cleared through
    // its whole size for each small value written into it), else twice that.
    const std::size_t need = m_size + size;
    m_text.resize(need <= m_text.capacity() ? std::min(m_text.capacity(), std::max(need, m_size + 512))
                                            : std::max({need, m_text.capacity() * 2, std::size_t{256}}));
}

namespace
{

constexpr char HEX[] = "0123456789abcdef";

using Out = JsonTextOut;

// The two-character escapes JSON has, or nothing for a byte without one.
std::string_view short_escape(unsigned char byte)
{
    switch (byte) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    default:
        return {};
    }
}

void append_u_escape(Out& out, unsigned unit)
{
    const char escaped[] = {
        '\\', 'u', HEX[(unit >> 12) & 0xF], HEX[(unit >> 8) & 0xF], HEX[(unit >> 4) & 0xF], HEX[unit & 0xF]};
    out.append(escaped, sizeof escaped);
}

// Decodes one UTF-8 sequence at text[i] and sets its byte length. Malformed bytes give U+FFFD, as a
// Python str would hold after a replacing decode.
char32_t next_code_point(std::string_view text, std::size_t& i, std::size_t& length)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t need = 0;
    char32_t c = 0;
    // The least code point that needs this many bytes. Comparing with it after decoding catches
    // overlong forms: E0 80 80 decodes to 0, which is below 0x800.
    char32_t minimum = 0;
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    // 0xC0 and 0xC1 could only begin overlong forms, and lead bytes above 0xF4 only code points
    // past U+10FFFF, so they fall through to the last branch as single malformed bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        c = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        c = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        c = lead & 0x07;
        minimum = 0x10000;
    } else {
        length = 1;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) {
            // Only the bytes that fitted are consumed, and the one that broke the sequence is
            // looked at again by itself: E2 82 41 gives one replacement for the first two bytes,
            // then the letter A.
            length = k;
            return 0xFFFD;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    length = need + 1;
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0xFFFD;
    }
    return c;
}

// compact, when given and true, is cleared on a text that compact_json_text would not write as
// this does (a malformed sequence, which it leaves to nlohmann's replacement).
void append_string(Out& out, std::string_view text, bool ensure_ascii, bool* compact = nullptr)
{
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        // Copy runs of printable ASCII at once.
        std::size_t run = i;
        while (run < text.size()) {
            const auto plain = static_cast<unsigned char>(text[run]);
            // 0x7F ends a run too, because whether it is escaped depends on ensure_ascii and is
            // settled below.
            if (plain < 0x20 || plain >= 0x7F || plain == '"' || plain == '\\') {
                break;
            }
            ++run;
        }
        if (run > i) {
            out.append(text.data() + i, run - i);
            i = run;
            continue;
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (const std::string_view escape = short_escape(byte); !escape.empty()) {
                out.append(escape);
            } else if (byte < 0x20 || (ensure_ascii && byte == 0x7F)) {
                append_u_escape(out, byte);
            } else {
                out.push_back(static_cast<char>(byte));
            }
            ++i;
            continue;
        }
        std::size_t length = 1;
        const char32_t c = next_code_point(text, i, length);
        // The compact writer takes only well-formed sequences. A different length, or a U+FFFD
        // that does not stand in the text itself, shows a malformed one and clears the flag for
        // good.
        if (compact && *compact &&
            (utf8_sequence_length(text, i) != length ||
             (c == 0xFFFD && text.compare(i, length, "\xEF\xBF\xBD") != 0))) {
            *compact = false;
        }
        if (ensure_ascii) {
            // JSON escapes are UTF-16 units, so this code point becomes a surrogate pair. U+1F600
            // less 0x10000 is 0xF600; its upper ten bits give d83d and its lower ten bits de00.
            if (c >= 0x10000) {
                const char32_t v = c - 0x10000;
                append_u_escape(out, 0xD800 | static_cast<unsigned>(v >> 10));
                append_u_escape(out, 0xDC00 | static_cast<unsigned>(v & 0x3FF));
            } else {
                append_u_escape(out, static_cast<unsigned>(c));
            }
        } else if (c == 0xFFFD) {
            // Malformed bytes and a replacement character really present in the text both end
            // here, and come out as the same three bytes.
            std::string replacement;
            append_utf8(replacement, c);
            out.append(replacement);
        } else {
            out.append(text.data() + i, length);
        }
        i += length;
    }
    out.push_back('"');
}

// The names for values that are not finite are those of Python's json module and are not standard
// JSON. parse_json reads them back, and so does parse_request_json when its options allow special
// numbers.
void append_float(Out& out, double value)
{
    if (std::isnan(value)) {
        out.append("NaN");
    } else if (std::isinf(value)) {
        out.append(value > 0 ? "Infinity" : "-Infinity");
    } else {
        out.append(python_float_repr(value));
    }
}

// Writes without recursion: a stack of open containers, so that no depth of document can reach the
// end of the thread's stack.
template <typename BasicJson>
class Writer
{
public:
    // compact, when given, is set to whether the text written is also what compact_json_text writes.
    // depth: how many levels down the value stands in an indented document.
    Writer(const DumpOptions& options, Out& out, bool* compact = nullptr, std::size_t depth = 0)
        : m_options(options), m_out(out), m_compact(compact), m_depth(depth)
    {
        // With indentation a line break follows the comma, so no blank is added there even when
        // spaced is set; the colon after a key still gets its blank.
        m_item_separator = options.indent > 0 ? "," : (options.spaced ? ", " : ",");
        m_key_separator = options.spaced ? ": " : ":";
        // The flag starts from what the type and options allow and can only go from true to false
        // while writing. Blanks, ASCII escapes, indentation or an ordered document rule out a
        // match from the start.
        if (m_compact) {
            *m_compact = std::is_same_v<BasicJson, Json> && !options.spaced && !options.ensure_ascii &&
                         options.indent == 0;
        }
    }

    // Each turn of the loop takes one item from the innermost open container, or closes that
    // container when it has none left. A nested container pushed by open is therefore finished
    // before the one around it goes on.
    void write(const BasicJson& root)
    {
        open(root);
        while (!m_stack.empty()) {
            Frame& frame = m_stack.back();
            // The level at which the innermost container's closing bracket stands; its items are
            // one level deeper. For a root with m_depth 0 that is 0 for the bracket and 1 for the
            // items.
            const std::size_t depth = m_depth + m_stack.size() - 1;
            Iterator item;
            if (!frame.next_item(item)) {
                if (m_options.indent > 0) {
                    newline(depth);
                }
                m_out.push_back(frame.object ? '}' : ']');
                m_stack.pop_back();
                continue;
            }
            if (!frame.first) {
                m_out.append(m_item_separator);
            }
            frame.first = false;
            if (m_options.indent > 0) {
                newline(depth + 1);
            }
            if (frame.object) {
                append_string(m_out, item.key(), m_options.ensure_ascii, m_compact);
                m_out.append(m_key_separator);
            }
            // May push a frame, which moves the one above: it is not used past this point.
            open(*item);
        }
    }

private:
    using Iterator = typename BasicJson::const_iterator;

    // The position inside one open container. The iterators point into the document being written,
    // which must stay unchanged until write returns.
    struct Frame
    {
        bool object = false;
        bool first = true;
        Iterator next;
        Iterator end;
        // Members in key order, when an ordered_json is written with sorted keys.
        bool use_sorted = false;
        std::vector<Iterator> sorted;
        std::size_t sorted_at = 0;

        bool next_item(Iterator& item)
        {
            if (use_sorted) {
                if (sorted_at == sorted.size()) {
                    return false;
                }
                item = sorted[sorted_at++];
                return true;
            }
            if (next == end) {
                return false;
            }
            item = next++;
            return true;
        }
    };

    // Writes a scalar or an empty container whole; opens a frame for a container with items.
    void open(const BasicJson& value)
    {
        switch (value.type()) {
        case nlohmann::json::value_t::null:
            m_out.append("null");
            return;
        case nlohmann::json::value_t::boolean:
            m_out.append(value.template get<bool>() ? "true" : "false");
            return;
        case nlohmann::json::value_t::number_integer:
            integer(value.template get<std::int64_t>());
            return;
        case nlohmann::json::value_t::number_unsigned:
            integer(value.template get<std::uint64_t>());
            return;
        case nlohmann::json::value_t::number_float: {
            const double number = value.template get<double>();
            // Kept so that the number's own text can be compared with nlohmann's digits below.
            const std::size_t start = m_out.size();
            append_float(m_out, number);
            if (m_compact && *m_compact) {
                // Python and nlohmann part on where exponents start and, rarely, on the digits; the
                // compact text has null for what is not finite.
                char buffer[64];
                // A number that is not finite leaves end at the start of the buffer, which counts
                // as no match and clears the flag.
                const char* end = std::isfinite(number)
                                      ? nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, number)
                                      : buffer;
                *m_compact =
                    end != buffer &&
                    m_out.since(start) == std::string_view(buffer, static_cast<std::size_t>(end - buffer));
            }
            return;
        }
        case nlohmann::json::value_t::string:
            append_string(m_out, value.template get_ref<const std::string&>(), m_options.ensure_ascii,
                          m_compact);
            return;
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object:
            break;
        default:
            // Binary and discarded values end up here. Text written before this point stays in the
            // output.
            throw std::invalid_argument("dumps: value has no JSON text");
        }
        const bool object = value.is_object();
        // An empty container gets no frame, so it stays on one line even when indenting, and a
        // frame that is closed has written at least one item.
        if (value.empty()) {
            m_out.append(object ? "{}" : "[]");
            return;
        }
        m_out.push_back(object ? '{' : '[');
        Frame frame;
        frame.object = object;
        frame.next = value.cbegin();
        frame.end = value.cend();
        // nlohmann::json keeps its members sorted by key bytes already.
        if (object && m_options.sort_keys && !std::is_same_v<BasicJson, Json>) {
            // Byte order of UTF-8 keys is code point order, which is how Python sorts them.
            frame.use_sorted = true;
            // Iterators are sorted, not members, so the document is neither copied nor reordered.
            frame.sorted.reserve(value.size());
            for (auto it = value.cbegin(); it != value.cend(); ++it) {
                frame.sorted.push_back(it);
            }
            std::stable_sort(frame.sorted.begin(), frame.sorted.end(),
                             [](const auto& a, const auto& b) { return a.key() < b.key(); });
        }
        m_stack.push_back(std::move(frame));
    }

    void newline(std::size_t depth)
    {
        m_out.push_back('\n');
        m_out.append(depth * static_cast<std::size_t>(m_options.indent), ' ');
    }

    template <typename Integer>
    void integer(Integer number)
    {
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        m_out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
    }

    // Options and output are held by reference, so both must outlive the writer.
    const DumpOptions& m_options;
    Out& m_out;
    bool* m_compact;
    std::size_t m_depth;
    std::vector<Frame> m_stack;
    std::string_view m_item_separator = ",";
    std::string_view m_key_separator = ":";
};

template <typename BasicJson>
std::string dumps_any(const BasicJson& value, const DumpOptions& options)
{
    std::string out;
    out.reserve(256);
    {
        // The inner block ends the JsonTextOut before the string is returned, as grow can leave
        // the string longer than what has been written to it.
        Out text(out);
        Writer<BasicJson>(options, text).write(value);
    }
    return out;
}

// Gives null for a missing key and also when the value is not an object at all, so the accessors
// can be used on any JSON value. The pointer leads into the object and lasts only while that is
// left unchanged.
const Json* member(const Json& object, const std::string& key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

std::string dumps(const Json& value, const DumpOptions& options)
{
    return dumps_any(value, options);
}

// Renders once and also reports whether that text equals what compact_json_text would give, so a
// caller needing both forms can do without a second rendering.
std::string dumps(const Json& value, const DumpOptions& options, bool& compact)
{
    std::string out;
    out.reserve(256);
    {
        Out text(out);
        Writer<Json>(options, text, &compact).write(value);
    }
    return out;
}

std::string dumps_ordered(const nlohmann::ordered_json& value, const DumpOptions& options)
{
    return dumps_any(value, options);
}

void append_dumps(std::string& out, const Json& value, const DumpOptions& options)
{
    Out text(out);
    Writer<Json>(options, text).write(value);
}

// Writes head as text, takes off its closing brace, and adds the members of after before a new
// one, so head need not be copied to extend it. The value pointers are dereferenced and must not
// be null.
std::string dumps_with_members(const Json& head,
                               std::initializer_list<std::pair<std::string_view, const Json*>> after)
{
    if (!head.is_object())
        throw std::invalid_argument("dumps_with_members: the head is not an object");
    std::string out;
    append_dumps(out, head);
    out.pop_back();
    // Json keeps its members sorted, so head's last key is its greatest. Keys that rise strictly
    // from there give the order of a sorted object and rule out a repeated key.
    std::string_view last = head.empty() ? std::string_view() : std::string_view((--head.end()).key());
    // With an empty head there is no key to compare with, so the first member is accepted whatever
    // its key and gets no comma.
    bool first = head.empty();
    for (const auto& [key, value] : after) {
        if (!first && key <= last)
            throw std::invalid_argument("dumps_with_members: a member out of key order");
        if (!first)
            out.push_back(',');
        first = false;
        last = key;
        // Wrapping the key in a Json string gives it the same quoting and escaping as other
        // strings.
        append_dumps(out, Json(std::string(key)));
        out.push_back(':');
        append_dumps(out, *value);
    }
    out.push_back('}');
    return out;
}

void append_dumps(std::string& out, const nlohmann::ordered_json& value, const DumpOptions& options)
{
    Out text(out);
    Writer<nlohmann::ordered_json>(options, text).write(value);
}

// For a value placed inside an indented document that is already depth levels deep. Its inner
// lines are indented from that level, while its first character goes where the output stands now.
void append_dumps(std::string& out, const nlohmann::ordered_json& value, const DumpOptions& options,
                  std::size_t depth)
{
    Out text(out);
    Writer<nlohmann::ordered_json>(options, text, nullptr, depth).write(value);
}

// Members are written as they arrive and cannot be reordered later, hence the refusal of
// sort_keys. The calls must nest as the document does: an opened container is closed again, and
// inside an object one value follows each key.
JsonTextWriter::JsonTextWriter(std::string& out, const DumpOptions& options, std::size_t depth)
    : m_out(out), m_options(options), m_depth(depth)
{
    if (options.sort_keys)
        throw std::invalid_argument("JsonTextWriter: keys come in the order given");
    m_item_separator = options.indent > 0 ? "," : (options.spaced ? ", " : ",");
    m_key_separator = options.spaced ? ": " : ":";
}

void JsonTextWriter::newline(std::size_t depth)
{
    m_out.push_back('\n');
    m_out.append(depth * static_cast<std::size_t>(m_options.indent), ' ');
}

// Separates an item from the one before and starts its line, as the document writer does; a
// member's value follows its key directly.
void JsonTextWriter::before_value()
{
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    // m_filled has one entry per open container, true once that container has an item. When it is
    // empty the value is the root, which needs neither comma nor line break.
    if (m_filled.empty())
        return;
    if (m_filled.back())
        m_out.append(m_item_separator);
    m_filled.back() = true;
    if (m_options.indent > 0)
        newline(m_depth + m_filled.size());
}

void JsonTextWriter::open(char bracket)
{
    // Runs before the push, so that the bracket counts as an item of the container around it and
    // not of the new one.
    before_value();
    m_out.push_back(bracket);
    m_filled.push_back(false);
}

// Needs an open container. Its entry is removed before the line break, so the bracket lines up
// with the line that opened it; a container without items closes on the same line.
void JsonTextWriter::close(char bracket)
{
    const bool filled = m_filled.back();
    m_filled.pop_back();
    if (filled && m_options.indent > 0)
        newline(m_depth + m_filled.size());
    m_out.push_back(bracket);
}

// The key takes the comma and line break for the whole member. m_after_key then tells the next
// before_value to add neither, so the value follows the separator.
void JsonTextWriter::key(std::string_view name)
{
    before_value();
    append_string(m_out, name, m_options.ensure_ascii);
    m_out.append(m_key_separator);
    m_after_key = true;
}

void JsonTextWriter::string(std::string_view text)
{
    before_value();
    append_string(m_out, text, m_options.ensure_ascii);
}

void JsonTextWriter::number(double value)
{
    before_value();
    append_float(m_out, value);
}

void JsonTextWriter::integer(long long value)
{
    before_value();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    m_out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

void JsonTextWriter::boolean(bool value)
{
    before_value();
    m_out.append(value ? "true" : "false");
}

void JsonTextWriter::null()
{
    before_value();
    m_out.append("null");
}

void JsonTextWriter::value(const nlohmann::ordered_json& value)
{
    before_value();
    // The nested writer is told its level, so its lines continue this document's indentation: with
    // m_depth 0 and two containers open it starts at depth 2.
    Writer<nlohmann::ordered_json>(m_options, m_out, nullptr, m_depth + m_filled.size()).write(value);
}

// The text is copied without a check or escaping, so it must already be one complete JSON value.
void JsonTextWriter::raw(std::string_view text)
{
    before_value();
    m_out.append(text);
}

// Names each option it relies on, so the text does not shift with the defaults of DumpOptions: no
// blanks, sorted keys, UTF-8 left unescaped, a single line.
std::string canonical_dumps(const Json& value)
{
    return dumps(value, DumpOptions{.spaced = false, .sort_keys = true, .ensure_ascii = false, .indent = 0});
}

namespace
{

// Python's json module writes and reads NaN, Infinity and -Infinity; nlohmann's parser does not.
// Those tokens (outside strings) are swapped for marker strings, parsed, then put back as numbers.
const std::string NAN_MARKER = std::string("\0vyx-json-nan", 13);
// The leading NUL makes a clash with ordinary text unlikely. The length has to be given, since a
// constructor taking only the pointer would stop at that NUL; 13 is the NUL and twelve characters.
const std::string INF_MARKER = std::string("\0vyx-json-inf", 13);
const std::string NEG_INF_MARKER = std::string("\0vyx-json--inf", 14);

std::optional<std::string> replace_special_numbers(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 64);
    bool replaced = false;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            out.push_back(c);
            // The character after a backslash is copied along with it, so an escaped quote does
            // not end the string.
            if (c == '\\' && i + 1 < text.size()) {
                out.push_back(text[++i]);
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
            out.push_back(c);
            continue;
        }
        const std::string_view rest(text.data() + i, text.size() - i);
        const std::string* marker = nullptr;
        std::size_t length = 0;
        if (rest.starts_with("NaN")) {
            marker = &NAN_MARKER;
            length = 3;
        } else if (rest.starts_with("Infinity")) {
            marker = &INF_MARKER;
            length = 8;
        } else if (rest.starts_with("-Infinity")) {
            // The minus sign is reached first, so the token is taken whole here and its Infinity
            // part is not matched by itself.
            marker = &NEG_INF_MARKER;
            length = 9;
        }
        if (marker == nullptr) {
            out.push_back(c);
            continue;
        }
        out.push_back('"');
        for (const char m : *marker) {
            // JSON allows no raw control character inside a string, so the NUL goes out as an
            // escape, which the parser turns back into the marker's first byte.
            if (m == '\0') {
                out.append("\\u0000");
            } else {
                out.push_back(m);
            }
        }
        out.push_back('"');
        // One less than the token's length, as the loop's own increment adds the last step.
        i += length - 1;
        replaced = true;
    }
    if (!replaced) {
        return std::nullopt;
    }
    return out;
}

void restore_special_numbers(Json& root)
{
    // A stack rather than recursion, as for the writer.
    std::vector<Json*> pending{&root};
    while (!pending.empty()) {
        Json& value = *pending.back();
        pending.pop_back();
        if (value.is_string()) {
            const auto& text = value.get_ref<const std::string&>();
            if (text == NAN_MARKER) {
                value = std::numeric_limits<double>::quiet_NaN();
            } else if (text == INF_MARKER) {
                value = std::numeric_limits<double>::infinity();
            } else if (text == NEG_INF_MARKER) {
                value = -std::numeric_limits<double>::infinity();
            }
        } else if (value.is_structured()) {
            // These pointers stay valid while they wait: turning a string into a number changes a
            // value in place and neither adds nor removes items.
            for (auto& item : value) {
                pending.push_back(&item);
            }
        }
    }
}

} // namespace

namespace
{

// A reader of plain JSON that builds the same document nlohmann's parser builds (members in the
// document's own map, the last of two equal keys' values kept, integers as unsigned or signed where
// they fit, everything else as double), only faster: it works on the text in place instead of copying
// every character into a token buffer for error messages. It takes only what it is sure of and gives
// up on anything else (malformed text, NaN, a number out of range, very deep nesting), so the caller's
// nlohmann parse decides those and raises its usual errors.
template <typename BasicJson>
class PlainJsonReader
{
public:
    explicit PlainJsonReader(std::string_view text) : m_at(text.data()), m_end(text.data() + text.size()) {}

    // True only when a single value fills the whole text, blanks aside. After false, out may hold
    // part of a document and must not be used.
    bool read(BasicJson& out)
    {
        skip_blanks();
        if (!value(out, 0)) {
            return false;
        }
        skip_blanks();
        return m_at == m_end;
    }

    // The deepest nesting met, a top-level container counting one.
    int deepest() const { return m_deepest; }

private:
    // Bounds the recursion through value, object and array. A deeper text is declined rather than
    // called malformed.
    static constexpr int MAX_DEPTH = 256;

    void skip_blanks()
    {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t')) {
            ++m_at;
        }
    }

    // What follows the word is not looked at here: in truex the x is caught by the caller, which
    // expects a comma, a closing bracket or the end.
    bool literal(std::string_view word)
    {
        if (static_cast<std::size_t>(m_end - m_at) < word.size() ||
            std::string_view(m_at, word.size()) != word) {
            return false;
        }
        m_at += word.size();
        return true;
    }

    // The first character decides the kind of value. out may already be set when false is
    // returned, as with a misspelt true; the callers of read discard the document in that case.
    bool value(BasicJson& out, int depth)
    {
        if (m_at == m_end) {
            return false;
        }
        switch (*m_at) {
        case '{':
            return object(out, depth + 1);
        case '[':
            return array(out, depth + 1);
        case '"': {
            std::string text;
            if (!string(text)) {
                return false;
            }
            out = std::move(text);
            return true;
        }
        case 't':
            out = true;
            return literal("true");
        case 'f':
            out = false;
            return literal("false");
        case 'n':
            out = nullptr;
            return literal("null");
        default:
            return number(out);
        }
    }

    bool object(BasicJson& out, int depth)
    {
        if (depth > MAX_DEPTH) {
            return false;
        }
        m_deepest = std::max(m_deepest, depth);
        ++m_at;
        out = BasicJson::object();
        // out has just been made an object, so the pointer is not null, and members can be read
        // straight into the map.
        auto& members = *out.template get_ptr<typename BasicJson::object_t*>();
        skip_blanks();
        if (m_at != m_end && *m_at == '}') {
            ++m_at;
            return true;
        }
        while (true) {
            // After a comma the loop insists on another key, so {"a":1,} is declined.
            skip_blanks();
            if (m_at == m_end || *m_at != '"') {
                return false;
            }
            std::string key;
            if (!string(key)) {
                return false;
            }
            skip_blanks();
            if (m_at == m_end || *m_at != ':') {
                return false;
            }
            ++m_at;
            skip_blanks();
            // Read into the member's place: a repeated key replaces the earlier value.
            if (!value(members[std::move(key)], depth)) {
                return false;
            }
            skip_blanks();
            if (m_at == m_end) {
                return false;
            }
            if (*m_at == '}') {
                ++m_at;
                return true;
            }
            if (*m_at != ',') {
                return false;
            }
            ++m_at;
        }
    }

    bool array(BasicJson& out, int depth)
    {
        if (depth > MAX_DEPTH) {
            return false;
        }
        m_deepest = std::max(m_deepest, depth);
        ++m_at;
        out = BasicJson::array();
        auto& items = *out.template get_ptr<typename BasicJson::array_t*>();
        skip_blanks();
        if (m_at != m_end && *m_at == ']') {
            ++m_at;
            return true;
        }
        while (true) {
            skip_blanks();
            // The new element is filled before another is added, so the reference stays valid
            // during the nested read. After a trailing comma, value meets the closing bracket and
            // declines the text.
            if (!value(items.emplace_back(), depth)) {
                return false;
            }
            skip_blanks();
            if (m_at == m_end) {
                return false;
            }
            if (*m_at == ']') {
                ++m_at;
                return true;
            }
            if (*m_at != ',') {
                return false;
            }
            ++m_at;
        }
    }

    static int hex_digit(char c)
    {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    }

    // Four hex digits after "\u".
    bool code_unit(std::uint32_t& unit)
    {
        if (m_end - m_at < 4) {
            return false;
        }
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_digit(m_at[i]);
            if (digit < 0) {
                return false;
            }
            unit = unit * 16 + static_cast<std::uint32_t>(digit);
        }
        m_at += 4;
        return true;
    }

    // One well-formed UTF-8 sequence of two to four bytes, as nlohmann accepts them.
    bool utf8_sequence(std::string& out)
    {
        const std::size_t length =
            utf8_sequence_length(std::string_view(m_at, static_cast<std::size_t>(m_end - m_at)), 0);
        if (length == 0) {
            return false;
        }
        out.append(m_at, length);
        m_at += static_cast<std::ptrdiff_t>(length);
        return true;
    }

    // Starts at the opening quote and ends just past the closing one. Plain ASCII is appended in
    // runs; a raw control character is declined, since JSON requires those to be escaped.
    bool string(std::string& out)
    {
        ++m_at;
        while (true) {
            const char* run = m_at;
            while (m_at != m_end) {
                const auto c = static_cast<unsigned char>(*m_at);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) {
                    break;
                }
                ++m_at;
            }
            out.append(run, static_cast<std::size_t>(m_at - run));
            if (m_at == m_end) {
                return false;
            }
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c >= 0x80) {
                if (!utf8_sequence(out)) {
                    return false;
                }
                continue;
            }
            ++m_at;
            if (m_at == m_end) {
                return false;
            }
            const char escaped = *m_at++;
            switch (escaped) {
            case '"':
            case '\\':
            case '/':
                out.push_back(escaped);
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                std::uint32_t unit = 0;
                if (!code_unit(unit)) {
                    return false;
                }
                // A low surrogate has meaning only after a high one, so by itself it makes the
                // reader give up. A high one must be followed at once by an escaped low one.
                if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    return false;
                }
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u') {
                        return false;
                    }
                    m_at += 2;
                    if (!code_unit(low) || low < 0xDC00 || low > 0xDFFF) {
                        return false;
                    }
                    // Each half carries ten bits: d83d and de00 give 0x10000 + (0x3d << 10) +
                    // 0x200 = 0x1F600.
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, unit);
                break;
            }
            default:
                return false;
            }
        }
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // The grammar is checked by hand before converting, because std::from_chars is looser than
    // JSON and would accept 1. or 01.
    bool number(BasicJson& out)
    {
        const char* start = m_at;
        const char* at = m_at;
        const bool negative = at != m_end && *at == '-';
        if (negative) {
            ++at;
        }
        if (at == m_end || !digit(*at)) {
            return false;
        }
        // A leading zero stands alone: in 012 the scan stops after the 0, and the caller then
        // finds a 1 where a comma, a bracket or the end should be.
        if (*at == '0') {
            ++at;
        } else {
            while (at != m_end && digit(*at)) {
                ++at;
            }
        }
        bool whole = true;
        if (at != m_end && *at == '.') {
            whole = false;
            ++at;
            if (at == m_end || !digit(*at)) {
                return false;
            }
            while (at != m_end && digit(*at)) {
                ++at;
            }
        }
        if (at != m_end && (*at == 'e' || *at == 'E')) {
            whole = false;
            ++at;
            if (at != m_end && (*at == '+' || *at == '-')) {
                ++at;
            }
            if (at == m_end || !digit(*at)) {
                return false;
            }
            while (at != m_end && digit(*at)) {
                ++at;
            }
        }
        m_at = at;
        // 5 is stored as unsigned and -5 as signed, but 5.0 and 5e0 as double because of how they
        // are written. 18446744073709551616 is one past the unsigned range and goes on to the
        // double conversion.
        if (whole) {
            // As nlohmann: unsigned when it fits, signed when negative and it fits, else a double.
            if (negative) {
                std::int64_t value = 0;
                const auto [end, error] = std::from_chars(start, at, value);
                if (error == std::errc() && end == at) {
                    out = value;
                    return true;
                }
            } else {
                std::uint64_t value = 0;
                const auto [end, error] = std::from_chars(start, at, value);
                if (error == std::errc() && end == at) {
                    out = value;
                    return true;
                }
            }
        }
        double value = 0.0;
        const auto [end, error] = std::from_chars(start, at, value);
        // A number outside the range of a double is declined too, which leaves the outcome to
        // nlohmann.
        if (error != std::errc() || end != at || !std::isfinite(value)) {
            return false;
        }
        out = value;
        return true;
    }

    const char* m_at;
    const char* m_end;
    int m_deepest = 0;
};

} // namespace

// An empty result says only that the fast reader declined the text. It may still be valid JSON,
// for example when nested deeper than MAX_DEPTH.
std::optional<Json> try_parse_plain_json(std::string_view text)
{
    Json value;
    if (!PlainJsonReader<Json>(text).read(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<nlohmann::ordered_json> try_parse_plain_ordered_json(std::string_view text)
{
    nlohmann::ordered_json value;
    if (!PlainJsonReader<nlohmann::ordered_json>(text).read(value)) {
        return std::nullopt;
    }
    return value;
}

namespace
{

// Writes what nlohmann's compact dump writes (its float digits included), without its per-byte
// decoding of every text and its small staging buffer. Gives up (false) on a text that is not valid
// UTF-8 or on binary values, whose replacement rules are left to nlohmann.
template <typename BasicJson>
class CompactWriter
{
public:
    explicit CompactWriter(std::string& out) : m_out(out) {}

    // Calls itself for nested values. A false from an inner value is passed straight up, which
    // leaves brackets open in the output.
    bool write(const BasicJson& value)
    {
        switch (value.type()) {
        case BasicJson::value_t::null:
            m_out.append("null");
            return true;
        case BasicJson::value_t::boolean:
            m_out.append(value.template get<bool>() ? "true" : "false");
            return true;
        case BasicJson::value_t::number_integer:
            return integer(value.template get<std::int64_t>());
        case BasicJson::value_t::number_unsigned:
            return integer(value.template get<std::uint64_t>());
        case BasicJson::value_t::number_float:
            floating(value.template get<double>());
            return true;
        case BasicJson::value_t::string:
            return text(value.template get_ref<const std::string&>());
        case BasicJson::value_t::array: {
            m_out.push_back('[');
            bool first = true;
            for (const BasicJson& item : *value.template get_ptr<const typename BasicJson::array_t*>()) {
                if (!first) {
                    m_out.push_back(',');
                }
                first = false;
                if (!write(item)) {
                    return false;
                }
            }
            m_out.push_back(']');
            return true;
        }
        case BasicJson::value_t::object: {
            m_out.push_back('{');
            bool first = true;
            // Members come in the order of the document's own map: by key for Json, as inserted
            // for ordered_json.
            for (const auto& [key, item] : *value.template get_ptr<const typename BasicJson::object_t*>()) {
                if (!first) {
                    m_out.push_back(',');
                }
                first = false;
                if (!text(key)) {
                    return false;
                }
                m_out.push_back(':');
                if (!write(item)) {
                    return false;
                }
            }
            m_out.push_back('}');
            return true;
        }
        default:
            return false;
        }
    }

private:
    template <typename Integer>
    bool integer(Integer number)
    {
        char buffer[24];
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
        m_out.append(buffer, static_cast<std::size_t>(end - buffer));
        return error == std::errc();
    }

    void floating(double number) { append_compact_json_number(m_out, number); }

    bool text(const std::string& value) { return append_compact_json_string(m_out, value); }

    std::string& m_out;
};

// What nlohmann's replacing compact dump gives, by the writer above where it can.
template <typename BasicJson>
std::string compact_text_of(const BasicJson& value)
{
    std::string out;
    // When the writer gives up, its partial text is thrown away and nlohmann renders the value
    // again from the start.
    if (CompactWriter<BasicJson>(out).write(value)) {
        return out;
    }
    return value.dump(-1, ' ', false, BasicJson::error_handler_t::replace);
}

} // namespace

// Leaves a partial text behind on failure; callers that fall back cut out back to where they began.
void append_compact_json_number(std::string& out, double value)
{
    // JSON has no number for NaN or infinity, and nlohmann's dump writes null for them as well.
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    char buffer[64];
    const char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<std::size_t>(end - buffer));
}

// Copies plain ASCII in runs and well-formed UTF-8 unchanged. It stops with false at the first
// malformed sequence, when the opening quote and the text before that sequence are already in out.
bool append_compact_json_string(std::string& out, std::string_view value)
{
    out.push_back('"');
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
    const std::size_t size = value.size();
    std::size_t i = 0;
    while (i < size) {
        std::size_t run = i;
        while (run < size && bytes[run] >= 0x20 && bytes[run] < 0x80 && bytes[run] != '"' &&
               bytes[run] != '\\') {
            ++run;
        }
        out.append(value, i, run - i);
        i = run;
        if (i == size) {
            break;
        }
        const unsigned char c = bytes[i];
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence_length(value, i);
            if (length == 0) {
                return false;
            }
            out.append(value, i, length);
            i += length;
            continue;
        }
        if (const std::string_view escape = short_escape(c); !escape.empty()) {
            out.append(escape);
        } else {
            const char escaped[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
            out.append(escaped, sizeof escaped);
        }
        ++i;
    }
    out.push_back('"');
    return true;
}

// Unlike compact_json_text this has no fallback, so on false the caller has to deal with the value
// itself.
bool append_compact_json_text(std::string& out, const Json& value)
{
    return CompactWriter<Json>(out).write(value);
}

std::string compact_json_text(const Json& value)
{
    return compact_text_of(value);
}

std::string compact_ordered_json_text(const nlohmann::ordered_json& value)
{
    return compact_text_of(value);
}

// Goes from the cheapest attempt to the dearest: the in-place reader, nlohmann, then nlohmann on a
// rewritten text. The rewrite is tried only after both have failed, so ordinary documents do not
// pay for it. Malformed text gives an empty result, not an exception.
std::optional<Json> parse_json(const std::string& text)
{
    if (auto plain = try_parse_plain_json(text)) {
        return plain;
    }
    Json value = Json::parse(text, nullptr, false);
    if (!value.is_discarded()) {
        return value;
    }
    const std::optional<std::string> rewritten = replace_special_numbers(text);
    if (!rewritten) {
        return std::nullopt;
    }
    value = Json::parse(*rewritten, nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    restore_special_numbers(value);
    return value;
}

// Counts brackets outside strings without checking the grammar, so it works on malformed text too.
// The limit itself is allowed: with max_depth 2, [[1]] passes, and a third opening bracket returns
// true at once without reading the rest.
bool json_deeper_than(std::string_view text, int max_depth)
{
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Steps over the escaped character, so that an escaped quote does not end the
                // string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            if (++depth > max_depth) {
                return true;
            }
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

Json parse_request_json(std::string_view text, const RequestJsonOptions& options)
{
    // The plain reader stops at its own depth limit, and tells how deep a text it read goes: for the
    // usual request, one pass instead of a pass for the depth and one to read.
    {
        Json plain;
        PlainJsonReader<Json> reader(text);
        if (reader.read(plain)) {
            // The caller's limit is separate from the reader's own, so a text that was read in
            // full may still be too deep for this request.
            if (reader.deepest() > options.max_depth) {
                throw JsonTooDeep();
            }
            return plain;
        }
    }
    // nlohmann's parser keeps its own stack, so even a deep text is refused here without harm.
    if (json_deeper_than(text, options.max_depth)) {
        throw JsonTooDeep();
    }
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception&) {
        if (!options.special_numbers) {
            throw;
        }
        const std::optional<std::string> rewritten = replace_special_numbers(std::string(text));
        if (!rewritten) {
            throw;
        }
        Json value = Json::parse(*rewritten, nullptr, false);
        if (value.is_discarded()) {
            // Rethrows the error of the first parse, which refers to the text as received and not
            // to the rewritten one. The second parse runs without exceptions so that this one
            // stays current.
            throw;
        }
        restore_special_numbers(value);
        return value;
    }
}

std::string get_string(const Json& object, const std::string& key, const std::string& fallback)
{
    const Json* value = member(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : fallback;
}

// Integers and floats are both accepted and converted to double; a number written as text, such as
// "3", gives the fallback.
double get_number(const Json& object, const std::string& key, double fallback)
{
    const Json* value = member(object, key);
    return value != nullptr && value->is_number() ? value->get<double>() : fallback;
}

long long get_int(const Json& object, const std::string& key, long long fallback)
{
    const Json* value = member(object, key);
    if (value == nullptr) {
        return fallback;
    }
    if (value->is_number_integer()) {
        // A value above LLONG_MAX, such as 9223372036854775808, fits only the unsigned type; it
        // gives the fallback instead of turning negative.
        return value->is_number_unsigned() &&
                       value->get<std::uint64_t>() > static_cast<std::uint64_t>(LLONG_MAX)
                   ? fallback
                   : value->get<long long>();
    }
    if (value->is_number_float()) {
        // A whole number written as 3.0 is still that integer.
        const double number = value->get<double>();
        // The bound lies just under 2^63, about 9.22e18, because casting a double outside the
        // range of long long is undefined. A fraction such as 3.5 gives the fallback and is not
        // cut to 3.
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.2e18) {
            return static_cast<long long>(number);
        }
    }
    return fallback;
}

bool get_bool(const Json& object, const std::string& key, bool fallback)
{
    const Json* value = member(object, key);
    return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

// Returns a reference, either into object or to one static empty object shared by all callers. The
// first kind lasts only as long as object does, so object must not be a temporary when the result
// is kept. get_array follows the same rule.
const Json& get_object(const Json& object, const std::string& key)
{
    static const Json empty = Json::object();
    const Json* value = member(object, key);
    return value != nullptr && value->is_object() ? *value : empty;
}

const Json& get_array(const Json& object, const std::string& key)
{
    static const Json empty = Json::array();
    const Json* value = member(object, key);
    return value != nullptr && value->is_array() ? *value : empty;
}

// The whole trimmed text must be one finite number, so 12abc, inf and an empty text give no value.
std::optional<double> number_from_text(std::string_view text)
{
    const std::string trimmed = trim(text);
    const char* begin = trimmed.data();
    const char* end = begin + trimmed.size();
    // std::from_chars accepts a minus sign but no plus sign, so a leading plus is stepped over.
    if (begin != end && *begin == '+')
        ++begin;
    double number = 0.0;
    const auto [ptr, error] = std::from_chars(begin, end, number);
    if (trimmed.empty() || error != std::errc() || ptr != end || !std::isfinite(number))
        return std::nullopt;
    return number;
}

} // namespace vyx::common
