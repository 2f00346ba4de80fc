/*
 * Holds the project's JSON reader, writers and compact-text check against nlohmann, which serves
 * as the reference. Fixed tables pin the known edge cases, and a seeded generator then adds random
 * documents and damaged copies of them. The reader may decline a text but must never build
 * something different, so the helpers return whether a text was taken and report disagreements
 * themselves. The writers are compared byte for byte, and a text called compact must come back
 * unchanged from a parse followed by dumps.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/json_text_check.h"

namespace vyx::common
{
namespace
{

using OrderedJson = nlohmann::ordered_json;

// Equal down to the kind of every value, the order of members and the bits of every double (0.0 and
// -0.0 differ).
template <typename J>
bool same(const J& left, const J& right)
{
    // Comparing kinds first matters because nlohmann's own == treats an integer 1 and a double 1.0
    // as equal.
    if (left.type() != right.type())
        return false;
    switch (left.type()) {
    case J::value_t::object: {
        if (left.size() != right.size())
            return false;
        // Both iterators advance together, so in an ordered document a swapped pair of members
        // counts as a difference. The size check above keeps the right one from running past its
        // end.
        for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
            if (l.key() != r.key() || !same(*l, *r))
                return false;
        }
        return true;
    }
    case J::value_t::array: {
        if (left.size() != right.size())
            return false;
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (!same(left[i], right[i]))
                return false;
        }
        return true;
    }
    // A plain == would let a reader that loses the sign of "-0.0" pass.
    case J::value_t::number_float:
        return std::bit_cast<std::uint64_t>(left.template get<double>()) ==
               std::bit_cast<std::uint64_t>(right.template get<double>());
    default:
        return left == right;
    }
}

// The two readers return different optional types, so the choice has to be made at compile time;
// an ordinary if would not compile for either document type.
template <typename J>
std::optional<J> plain_reading(std::string_view text)
{
    if constexpr (std::is_same_v<J, Json>)
        return try_parse_plain_json(text);
    else
        return try_parse_plain_ordered_json(text);
}

// The reader must build what nlohmann builds, or step aside where nlohmann refuses (and may step
// aside elsewhere). Returns whether it took the text.
template <typename J>
bool agrees_as(const std::string& text)
{
    const std::optional<J> plain = plain_reading<J>(text);
    J reference;
    try {
        reference = J::parse(text);
    } catch (const typename J::exception&) {
        // EXPECT_FALSE records the failure without leaving the function, so the caller still gets
        // the real answer.
        EXPECT_FALSE(plain.has_value()) << "took a text nlohmann refuses: " << text;
        return plain.has_value();
    }
    // Stepping aside is no failure here. A test that needs the text to be taken has to check the
    // returned value.
    if (plain) {
        EXPECT_TRUE(same(*plain, reference))
            << text << "\nplain: " << plain->dump() << "\nnlohmann: " << reference.dump();
    }
    return plain.has_value();
}

// Both documents: the sorted one, and the ordered one whose members keep the text's order.
bool agrees_with_nlohmann(const std::string& text)
{
    // One flag can speak for both readers because they are required to take the same texts; a
    // difference is reported here.
    const bool sorted = agrees_as<Json>(text);
    EXPECT_EQ(agrees_as<OrderedJson>(text), sorted) << "the readers take different texts: " << text;
    return sorted;
}

TEST(PlainJsonReader, BuildsWhatNlohmannBuildsOrStepsAside)
{
    struct Case
    {
        std::string text;
        bool taken;
    };
    const std::vector<Case> cases = {
        {R"({"b":1,"a":[true,false,null],"c":{"d":"e"}})", true},
        {" \t\r\n[ 1 , -1 , 0 , -0 , 1.5 , -0.0 , 1e3 , 1E-3 , 2.5e+2 ] \n", true},
        // Unsigned where it fits, signed when negative and it fits, else a double.
        {"[18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809]", true},
        {R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20AC", "\ud83d\ude00", "\u0000"])", true},
        {"[\"Versenyző Ágnes\", \"\xF0\x9F\x90\xB4\"]", true},
        {R"({"a":1,"a":{"x":2}})", true}, // the later of two equal keys stays, as nlohmann keeps it
        // An ordered document keeps the later value where the key first came.
        {R"({"b":1,"a":2,"b":{"x":3}})", true},
        {"\"\"", true},
        {"{}", true},
        {"[[],{}]", true},
        // Refused by nlohmann: the reader steps aside.
        {"", false},
        {"   ", false},
        {"[1,]", false},
        {"{\"a\":1,}", false},
        {"{\"a\" 1}", false},
        {"[01]", false},
        {"[1.]", false},
        {"[.5]", false},
        {"[1e]", false},
        {"[-]", false},
        {"[+1]", false},
        {"[1e400]", false},
        {"[NaN]", false},
        {"[tru]", false},
        {"[nulll]", false},
        {"[1] 2", false},
        {"\"a\nb\"", false},
        {R"(["\x"])", false},
        {R"(["\ud800"])", false},
        {R"(["\udc00"])", false},
        {R"(["\ud800\u0041"])", false},
        {R"(["\u12G4"])", false},
        {"[\"\xC0\xAF\"]", false},     // overlong
        {"[\"\xED\xA0\x80\"]", false}, // an encoded surrogate
        {"[\"\xF4\x90\x80\x80\"]", false},
        {"[\"\xE2\x82\"]", false},
        {"[\"abc", false},
        {"{\"a\":", false},
        {"/* note */ 1", false},
        // Taken by nlohmann but left to it.
        {"\xEF\xBB\xBF[1]", false}, // a byte-order mark
        {"[1e-400]", false},        // a number that underflows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The agreement check alone would be satisfied by a reader that declines everything.
        // Comparing with the taken flag is what forces it to handle the ordinary texts.
        EXPECT_EQ(agrees_with_nlohmann(c.text), c.taken);
    }
}

TEST(PlainJsonReader, NestingPastItsLimitIsLeftToNlohmann)
{
    // 300 nested arrays are valid JSON, so parse_json must still return a document even though the
    // plain reader gives up on them.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    EXPECT_FALSE(try_parse_plain_json(deep).has_value());
    EXPECT_TRUE(parse_json(deep).has_value());
}

// Random documents written with random blanks and escapes, and damaged copies of them.
class RandomDocuments
{
public:
    // Each test passes a fixed seed, so a failure repeats on the same build. The distributions and
    // the order of calls inside one expression are up to the implementation, so another toolchain
    // may produce other documents.
    explicit RandomDocuments(unsigned seed) : m_random(seed) {}

    std::string document() { return value(0); }

    // Makes one random edit: overwrite a byte, cut the tail, insert a character or erase one. The
    // result can still be valid JSON, for instance when a digit replaces a digit, so callers must
    // not expect a refusal.
    std::string damaged(std::string text)
    {
        // Without this, size() - 1 would wrap around and the position could lie far outside the
        // text.
        if (text.empty())
            return text;
        std::uniform_int_distribution<std::size_t> at(0, text.size() - 1);
        switch (pick(4)) {
        case 0:
            text[at(m_random)] = static_cast<char>(pick(256));
            break;
        case 1:
            // The new length is at most size() - 1, so a cut always removes something.
            text.resize(at(m_random));
            break;
        case 2:
            // The literal holds 13 written characters plus its ending zero, so index 13 inserts a
            // NUL byte. Change the 14 together with the list.
            text.insert(at(m_random), 1, "{}[],:\"\\-.e0 "[pick(14)]);
            break;
        default:
            text.erase(at(m_random), 1);
            break;
        }
        return text;
    }

private:
    // Gives 0 to n - 1 with equal chance; n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    std::string blanks()
    {
        // Three of the seven choices are empty, so tokens often touch; the others use only the
        // blanks JSON allows.
        static const char* const choices[] = {"", "", "", " ", "\n  ", "\t", "\r\n"};
        return choices[pick(7)];
    }

    std::string string_text()
    {
        // Each piece is valid inside a string on its own, so they can be joined in any order. The
        // surrogate pair is a single piece because half of it would make the document malformed.
        // Keys are drawn from here too, so short or empty ones can repeat within an object.
        static const char* const pieces[] = {
            "a",       "Z",    "0",   " ",    "é",   "ő",       "€",       "\xF0\x9F\x90\xB4",
            "\\\"",    "\\\\", "\\/", "\\n",  "\\t", "\\u00e9", "\\u20AC", "\\ud83d\\ude00",
            "\\u0000", "\\b",  "key", "Lovas"};
        std::string out = "\"";
        // Draws 0 to 7 pieces; the count is picked once, before the loop. The 20 must match the
        // length of the list.
        for (int n = pick(8); n > 0; --n)
            out += pieces[pick(20)];
        return out + "\"";
    }

    std::string number_text()
    {
        switch (pick(6)) {
        case 0:
            return std::to_string(pick(1000) - 500);
        case 1:
            // Covers the full unsigned 64-bit range, so many values lie above the signed maximum.
            return std::to_string(std::uniform_int_distribution<std::uint64_t>()(m_random));
        case 2:
            // About half of these fall below the signed 64-bit minimum and must then be read as
            // doubles.
            return "-" + std::to_string(std::uniform_int_distribution<std::uint64_t>()(m_random));
        case 3:
            return std::to_string(pick(100000)) + "." + std::to_string(pick(1000));
        case 4:
            // The exponent stays within 299, so the extremes are 99e+299 and 1e-299. Both fit a
            // normal double; a wider range could overflow or underflow, and the reader leaves such
            // numbers to nlohmann, which would break the test that expects every generated
            // document to be taken.
            return std::to_string(pick(100)) + (pick(2) ? "e" : "E") + (pick(2) ? "-" : "+") +
                   std::to_string(pick(300));
        default:
            return pick(2) ? "-0" : "0.0";
        }
    }

    std::string value(int depth)
    {
        // Containers are possible only at depths 0 to 4, so recursion ends with plain values at
        // depth 5 and a document is at most five containers deep. Kinds 1 and 3 both give numbers,
        // which makes them the commonest plain value.
        const int kind = depth > 4 ? pick(4) : pick(6);
        switch (kind) {
        case 0:
            return string_text();
        case 1:
            return number_text();
        case 2:
            return std::string(pick(3) == 0 ? "null" : pick(2) ? "true" : "false");
        case 3:
            return number_text();
        case 4: {
            std::string out = "[" + blanks();
            for (int n = pick(5), i = 0; i < n; ++i)
                out += (i ? "," + blanks() : "") + value(depth + 1) + blanks();
            return out + "]";
        }
        default: {
            std::string out = "{" + blanks();
            for (int n = pick(5), i = 0; i < n; ++i)
                out +=
                    (i ? "," : "") + blanks() + string_text() + blanks() + ":" + blanks() + value(depth + 1);
            return out + blanks() + "}";
        }
        }
    }

    std::mt19937 m_random;
};

TEST(PlainJsonReader, AgreesWithNlohmannOnRandomAndDamagedDocuments)
{
    RandomDocuments random(20261227);
    int taken = 0;
    for (int i = 0; i < 3000; ++i) {
        // The generator is used for well-formed text first, and each damaged copy below starts
        // again from this intact text, so edits do not pile up.
        const std::string text = random.document();
        // Every well-formed document the generator writes is one the reader takes.
        EXPECT_TRUE(agrees_with_nlohmann(text)) << text;
        for (int d = 0; d < 3; ++d)
            taken += agrees_with_nlohmann(random.damaged(text)) ? 1 : 0;
    }
    // Guards against a run in which no damaged copy was taken and the comparison of built
    // documents was never reached for them.
    EXPECT_GT(taken, 0);
}

std::string nlohmann_text(const Json& value)
{
    // An indent of -1 gives the text without line breaks or blanks. The replace handler writes
    // U+FFFD for malformed UTF-8, where the default handler would throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(CompactJsonText, WritesWhatNlohmannWrites)
{
    RandomDocuments random(7);
    for (int i = 0; i < 3000; ++i) {
        const std::string text = random.document();
        const Json document = Json::parse(text);
        ASSERT_EQ(compact_json_text(document), nlohmann_text(document));
        // Members in the text's order, as an ordered document holds them.
        const OrderedJson ordered = OrderedJson::parse(text);
        ASSERT_EQ(compact_ordered_json_text(ordered),
                  ordered.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
    }
    std::mt19937_64 bits(11);
    // Gathers the extremes: both zeros, the smallest and largest doubles, the integer limits, and
    // NaN and the infinities, which nlohmann writes as null.
    Json numbers =
        Json::array({0.0, -0.0, 1.0, -1.5, 1e-5, 1e16, 123456789012345680.0, 5e-324, 1.7976931348623157e308,
                     std::nan(""), HUGE_VAL, -HUGE_VAL, INT64_MIN, INT64_MAX, UINT64_MAX});
    for (int i = 0; i < 2000; ++i) {
        // Random bits reach subnormals, huge values and NaN, which a uniform range of doubles
        // would hardly ever produce.
        const double value = std::bit_cast<double>(bits());
        numbers.push_back(value);
        // Adds values with up to two decimals, between about -21474836.48 and 21474836.47, since
        // random bit patterns seldom have a short decimal form.
        numbers.push_back(static_cast<double>(static_cast<std::int32_t>(bits())) / 100.0);
    }
    EXPECT_EQ(compact_json_text(numbers), nlohmann_text(numbers));
    constexpr char CONTROLS[] = "a\0b\x01\x1f\x7f\"\\/\b\f\n\r\t";
    // The explicit length keeps the embedded NUL; built from the pointer alone, the string would
    // end after "a". Since both inner pairs begin with a string, nlohmann makes an object of them,
    // so keys are tested as well as values.
    const Json texts = {{"ctrl\x01\x1f\x7f", std::string(CONTROLS, sizeof CONTROLS - 1)},
                        {"\xC3\xA9", "ő€\xF0\x9F\x90\xB4"}};
    EXPECT_EQ(compact_json_text(texts), nlohmann_text(texts));
    // A malformed text is left to nlohmann's replacement.
    for (const std::string bad : {"\xC3",
                                  "a\xFF"
                                  "b",
                                  "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"}) {
        // The malformed text stands once as a value and once as a key, because both have to be
        // replaced.
        const Json value = {{"k", bad}, {bad, 1}};
        EXPECT_EQ(compact_json_text(value), nlohmann_text(value));
        const OrderedJson ordered = {{"k", bad}, {bad, 1}};
        EXPECT_EQ(compact_ordered_json_text(ordered),
                  ordered.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
    }
}

// Where dumps says its text is the compact text too, a writer answers with the stored text instead of
// writing the document again: a wrong yes changes an answer, a wrong no only costs a writing.
TEST(CompactJsonText, DumpsSaysWhenItWroteTheCompactText)
{
    struct Case
    {
        const char* name;
        Json document;
        DumpOptions options;
        bool compact;
    };
    const DumpOptions plain;
    const std::vector<Case> cases = {
        {"a live payload", Json::parse(R"({"rows":[{"faults":4,"time":61.23,"name":"Villám"}],"on":true})"),
         plain, true},
        {"integers of every width", Json::array({INT64_MIN, INT64_MAX, UINT64_MAX, 0}), plain, true},
        {"floats below 1e15", Json::array({0.1, -0.0, 1e-5, 0.0001, 999999999999999.9, 5e-324}), plain, true},
        {"1e16 and past it", Json::array({1e16, 1.5e300}), plain, true},
        // Python writes 1000000000000000.0, nlohmann 1e+15.
        {"a float at 1e15", Json::array({1.0, 1e15}), plain, false},
        {"NaN", Json::array({std::nan("")}), plain, false},
        {"Infinity", Json::object({{"a", -HUGE_VAL}}), plain, false},
        {"controls, quotes and DEL", Json::array({std::string("a\0\x01\x1f\x7f\"\\\b\f\n\r\t", 12)}), plain,
         true},
        {"a replacement character as itself", Json::array({"\xEF\xBF\xBD ő \xF0\x9F\x90\xB4"}), plain, true},
        {"a malformed text", Json::array({"ok", "a\xFF"}), plain, false},
        {"a malformed key", Json::object({{"\xED\xA0\x80", 1}}), plain, false},
        {"a cut sequence", Json::array({"\xE2\x82"}), plain, false},
        {"spaced", Json::array({1, 2}), DumpOptions{.spaced = true}, false},
        {"ASCII only", Json::array({"a"}), DumpOptions{.ensure_ascii = true}, false},
        {"indented", Json::array({1}), DumpOptions{.indent = 2}, false},
        {"sorted keys of a sorted document", Json::object({{"b", 1}, {"a", 2}}),
         DumpOptions{.sort_keys = true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from the opposite of the expected answer makes the test fail if dumps leaves
        // the flag untouched.
        bool compact = !c.compact;
        const std::string text = dumps(c.document, c.options, compact);
        // Asking for the flag must not change the text that is written.
        EXPECT_EQ(text, dumps(c.document, c.options));
        EXPECT_EQ(compact, c.compact);
        // Only a yes promises equal texts. The "ASCII only" case expects a no although its lone
        // "a" needs no escape.
        if (compact) {
            EXPECT_EQ(text, compact_json_text(c.document));
        }
    }

    // Random documents and doubles of every bit pattern: yes exactly when the texts agree.
    RandomDocuments random(20261229);
    for (int i = 0; i < 2000; ++i) {
        const Json document = Json::parse(random.document());
        bool compact = false;
        const std::string text = dumps(document, plain, compact);
        ASSERT_EQ(compact, text == compact_json_text(document)) << text;
    }
    std::mt19937_64 bits(13);
    for (int i = 0; i < 20000; ++i) {
        // About one pattern in 2048 is NaN or an infinity, so some ten of the 20000 should be
        // answered with no.
        const Json number = Json::array({std::bit_cast<double>(bits())});
        bool compact = false;
        const std::string text = dumps(number, plain, compact);
        ASSERT_EQ(compact, text == compact_json_text(number)) << text;
    }
}

// A text said to be compact must be exactly what dumps writes for the document nlohmann reads from it.
bool compact_and_right(const std::string& text)
{
    // A no is accepted unchecked, since it is allowed to be overcautious; the table below pins the
    // cases where the answer matters.
    if (!is_compact_json_text(text))
        return false;
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::exception&) {
        ADD_FAILURE() << "called compact, but nlohmann refuses it: " << text;
        // The answer was yes, so true is returned even though the failure has been recorded.
        return true;
    }
    EXPECT_EQ(dumps(document), text);
    return true;
}

TEST(CompactJsonCheck, TakesOnlyTextsThatDumpsWritesBack)
{
    struct Case
    {
        std::string text;
        bool compact;
    };
    // Some refusals are mere caution: 1234567890123456789 fits in 64 bits, yet 19 digits are
    // declined while 18 are taken.
    const std::vector<Case> cases = {
        {R"([{"amount":6000,"kind":"start","label":"Startdíj: 1. 110 cm"},{"amount":-3000,"kind":"box"}])",
         true},
        {R"([[],{},null,true,false,0,-1,"",{"a":{"b":[1]}}])", true},
        {"[\"\xF0\x9F\x90\xB4 \xEF\xBF\xBD \x7F/\"]", true},
        {"[123456789012345678]", true},
        // What dumps would write otherwise, or what nlohmann refuses.
        {R"([{"kind":"start","amount":6000}])", false}, // keys out of order
        {R"([{"a":1,"a":2}])", false},                  // a duplicate key
        {R"([1, 2])", false},
        {" [1]", false},
        {"[1]\n", false},
        {"[-0]", false},
        {"[01]", false},
        {"[1.0]", false},
        {"[1e3]", false},
        {"[1234567890123456789]", false},
        {R"(["a\/b"])", false},
        {R"(["\u00e9"])", false},
        {"[\"a\tb\"]", false},
        {"[\"\xC0\xAF\"]", false},
        {"[\"\xED\xA0\x80\"]", false},
        {"[\"\xE2\x82\"]", false},
        {"[\"\xEF\xBF\"]", false},
        {"[1,]", false},
        {"[", false},
        {"[tru]", false},
        {"{\"a\":1", false},
        {std::string(70, '[') + std::string(70, ']'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(compact_and_right(c.text), c.compact);
    }

    // Random documents, their written forms and damaged copies of both.
    RandomDocuments random(20261228);
    int taken = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string text = random.document();
        // The results are dropped on purpose, as compact_and_right reports a wrong yes by itself.
        compact_and_right(text);
        compact_and_right(random.damaged(text));
        const std::string written = dumps(Json::parse(text));
        // Only undamaged written forms are counted. One number with a fraction or an exponent is
        // enough for a no, which is why the bound below asks for just over 300 of 3000.
        taken += compact_and_right(written) ? 1 : 0;
        compact_and_right(random.damaged(written));
    }
    EXPECT_GT(taken, 300) << "the written forms without fractions are taken";
}

TEST(PlainJsonReader, RequestParsingKeepsItsErrorsAndSpecialNumbers)
{
    // The caller must see nlohmann's own error type, even with a plain reader that merely steps
    // aside.
    EXPECT_THROW(parse_request_json("[1,]"), Json::parse_error);
    // Three nested arrays against a limit of two.
    EXPECT_THROW(parse_request_json("[[[]]]", {.max_depth = 2}), JsonTooDeep);
    const Json special = parse_request_json("[NaN, 1]", {.special_numbers = true});
    EXPECT_TRUE(std::isnan(special[0].get<double>()));
    // The same broken text that makes parse_request_json throw gives an empty optional here.
    EXPECT_FALSE(parse_json("[1,]").has_value());
}

} // namespace
} // namespace vyx::common
