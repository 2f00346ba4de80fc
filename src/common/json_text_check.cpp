#include "common/json_text_check.h"

#include <cstddef>

#include "common/text.h"

namespace vyx::common
{
namespace
{

// Walks a text once, without building it, and answers whether dumps would write its document back
// byte for byte. Anything it is not sure of (blanks, escapes, fractions, exponents, "-0", long
// integers, deep nesting) counts as not, so a caller then takes the slow road with the same result.
class CompactTextCheck
{
public:
    explicit CompactTextCheck(std::string_view text) : m_text(text) {}

    bool run()
    {
        if (!value(0)) {
            return false;
        }
        return m_at == m_text.size();
    }

private:
    static constexpr int MAX_DEPTH = 64;

    bool value(int depth)
    {
        if (m_at == m_text.size()) {
            return false;
        }
        switch (m_text[m_at]) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"': {
            std::string_view ignored;
            return string(ignored);
        }
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return integer();
        }
    }

    bool literal(std::string_view word)
    {
        if (m_text.substr(m_at, word.size()) != word) {
            return false;
        }
        m_at += word.size();
        return true;
    }

    bool integer()
    {
        const std::size_t start = m_at;
        if (m_at < m_text.size() && m_text[m_at] == '-') {
            ++m_at;
        }
        const std::size_t digits = m_at;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
            ++m_at;
        }
        const std::size_t count = m_at - digits;
        if (count == 0 || count > 18 || (m_text[digits] == '0' && count > 1)) {
            return false;
        }
        // "-0" reads as the integer 0, written back without its sign.
        if (digits > start && count == 1 && m_text[digits] == '0') {
            return false;
        }
        return true;
    }

    // A string the writer copies as it is: no escapes, no control bytes, well-formed UTF-8.
    bool string(std::string_view& content)
    {
        const std::size_t start = ++m_at;
        while (m_at < m_text.size()) {
            const auto byte = static_cast<unsigned char>(m_text[m_at]);
            if (byte == '"') {
                content = m_text.substr(start, m_at - start);
                ++m_at;
                return true;
            }
            if (byte < 0x20 || byte == '\\') {
                return false;
            }
            if (byte < 0x80) {
                ++m_at;
                continue;
            }
            const std::size_t length = utf8_sequence_length(m_text, m_at);
            if (length == 0) {
                return false;
            }
            m_at += length;
        }
        return false;
    }

    bool array(int depth)
    {
        if (depth > MAX_DEPTH) {
            return false;
        }
        ++m_at;
        if (m_at < m_text.size() && m_text[m_at] == ']') {
            ++m_at;
            return true;
        }
        while (true) {
            if (!value(depth)) {
                return false;
            }
            if (m_at == m_text.size()) {
                return false;
            }
            if (m_text[m_at] == ']') {
                ++m_at;
                return true;
            }
            if (m_text[m_at] != ',') {
                return false;
            }
            ++m_at;
        }
    }

    // Keys strictly rising in byte order: how nlohmann::json keeps them, with no duplicate to drop.
    bool object(int depth)
    {
        if (depth > MAX_DEPTH) {
            return false;
        }
        ++m_at;
        if (m_at < m_text.size() && m_text[m_at] == '}') {
            ++m_at;
            return true;
        }
        std::string_view previous;
        bool first = true;
        while (true) {
            std::string_view key;
            if (m_at == m_text.size() || m_text[m_at] != '"' || !string(key)) {
                return false;
            }
            if (!first && !(previous < key)) {
                return false;
            }
            first = false;
            previous = key;
            if (m_at == m_text.size() || m_text[m_at] != ':') {
                return false;
            }
            ++m_at;
            if (!value(depth)) {
                return false;
            }
            if (m_at == m_text.size()) {
                return false;
            }
            if (m_text[m_at] == '}') {
                ++m_at;
                return true;
            }
            if (m_text[m_at] != ',') {
                return false;
            }
            ++m_at;
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace

bool is_compact_json_text(std::string_view text)
{
    return CompactTextCheck(text).run();
}

} // namespace vyx::common
