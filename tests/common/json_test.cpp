/*
 * Checks the JSON writer, the token-by-token writer and the parsers against exact texts. The
 * output has to match Python's json module character for character, including spacing, float
 * formatting and escapes, so nearly all comparisons are on the full text. The two writers are also
 * compared with each other over several layouts and starting depths. Other tests build documents
 * far deeper than a call stack allows, and check that request bodies nested too deeply are refused
 * with an error of their own.
 */
#include "common/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vyx::common
{
namespace
{

// A document in the order a producer wrote it; keys deliberately unsorted.
nlohmann::ordered_json sample_document()
{
    nlohmann::ordered_json doc;
    doc["rider"] = "Kovács Anna";
    doc["horse"] = "Ő \"Fürge\" \\ ló";
    doc["time"] = 72.01;
    doc["faults"] = 4;
    doc["prize"] = 1.0;
    doc["ok"] = true;
    doc["rank"] = nullptr;
    doc["list"] = {1, 2.5, "x"};
    doc["empty"] = nlohmann::ordered_json::object();
    // This character lies beyond U+FFFF, so in ASCII output it needs two escapes. 0x1F40E minus
    // 0x10000 is 0xF40E; its upper ten bits give d83d and its lower ten dc0e.
    doc["emoji"] = "\U0001F40E";
    return doc;
}

// One expected text for one set of options; the name appears in the failure message, where the
// options themselves wouldn't.
struct DumpCase
{
    const char* name;
    DumpOptions options;
    const char* expected;
};

TEST(JsonTest, DumpsMatchesPythonTextsForEachOption)
{
    // Spacing, sorting and ASCII escaping are independent options. Sorting changes only the order
    // of object keys; the items of the list keep their places.
    const DumpCase cases[] = {
        {"compact utf8",
         {.spaced = false, .sort_keys = false, .ensure_ascii = false, .indent = 0},
         R"({"rider":"Kovács Anna","horse":"Ő \"Fürge\" \\ ló","time":72.01,"faults":4,"prize":1.0,)"
         R"("ok":true,"rank":null,"list":[1,2.5,"x"],"empty":{},"emoji":"🐎"})"},
        {"spaced utf8",
         {.spaced = true, .sort_keys = false, .ensure_ascii = false, .indent = 0},
         R"({"rider": "Kovács Anna", "horse": "Ő \"Fürge\" \\ ló", "time": 72.01, "faults": 4, "prize": 1.0, )"
         R"("ok": true, "rank": null, "list": [1, 2.5, "x"], "empty": {}, "emoji": "🐎"})"},
        {"compact ascii sorted",
         {.spaced = false, .sort_keys = true, .ensure_ascii = true, .indent = 0},
         R"({"emoji":"\ud83d\udc0e","empty":{},"faults":4,"horse":"\u0150 \"F\u00fcrge\" \\ l\u00f3",)"
         R"("list":[1,2.5,"x"],"ok":true,"prize":1.0,"rank":null,"rider":"Kov\u00e1cs Anna","time":72.01})"},
        {"spaced ascii sorted",
         {.spaced = true, .sort_keys = true, .ensure_ascii = true, .indent = 0},
         R"({"emoji": "\ud83d\udc0e", "empty": {}, "faults": 4, "horse": "\u0150 \"F\u00fcrge\" \\ l\u00f3", )"
         R"("list": [1, 2.5, "x"], "ok": true, "prize": 1.0, "rank": null, "rider": "Kov\u00e1cs Anna", )"
         R"("time": 72.01})"},
    };
    const nlohmann::ordered_json doc = sample_document();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dumps(doc, c.options), c.expected);
    }
}

TEST(JsonTest, IndentedFormIsPythonsIndentForm)
{
    nlohmann::ordered_json doc;
    doc["b"] = {1, nlohmann::ordered_json::array(), {{"c", "d"}}};
    doc["a"] = nlohmann::ordered_json::object();
    // Empty containers stay closed on one line at any depth, and a comma before a line break is
    // not followed by a space.
    EXPECT_EQ(dumps(doc, {.spaced = true, .indent = 2}),
              "{\n  \"b\": [\n    1,\n    [],\n    {\n      \"c\": \"d\"\n    }\n  ],\n  \"a\": {}\n}");
    // Without spacing the colon stands alone, but indentation still breaks the lines.
    EXPECT_EQ(dumps(doc, {.spaced = false, .sort_keys = true, .indent = 1}),
              "{\n \"a\":{},\n \"b\":[\n  1,\n  [],\n  {\n   \"c\":\"d\"\n  }\n ]\n}");
}

// Drives the token writer through a document as a producer would through its records.
void write_tokens(JsonTextWriter& out, const nlohmann::ordered_json& value, bool whole_nested_values)
{
    switch (value.type()) {
    case nlohmann::json::value_t::object:
        out.begin_object();
        for (const auto& [key, member] : value.items()) {
            out.key(key);
            // With whole_nested_values set, an object or array that is a member goes to the writer
            // in one call. Items of an array are still walked one by one, so both ways of writing
            // mix within one document.
            if (whole_nested_values && member.is_structured())
                out.value(member);
            else
                write_tokens(out, member, whole_nested_values);
        }
        out.end_object();
        return;
    case nlohmann::json::value_t::array:
        out.begin_array();
        for (const auto& item : value)
            write_tokens(out, item, whole_nested_values);
        out.end_array();
        return;
    case nlohmann::json::value_t::string:
        out.string(value.get_ref<const std::string&>());
        return;
    case nlohmann::json::value_t::number_float:
        out.number(value.get<double>());
        return;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        // Signed and unsigned numbers share this path. The documents used here hold only small
        // integers, so none exceeds the range of long long.
        out.integer(value.get<long long>());
        return;
    case nlohmann::json::value_t::boolean:
        out.boolean(value.get<bool>());
        return;
    default:
        out.null();
    }
}

// Written token by token, or with whole values and texts placed inside, a document is the text the
// document writer gives it at every layout and depth.
TEST(JsonTest, TokensWrittenFromRecordsAreTheDocumentsText)
{
    nlohmann::ordered_json nested = sample_document();
    // The rows put an empty array, an empty object, a null deep inside and a key that needs
    // escaping next to each other, the places where commas, line breaks and quotes are easiest to
    // get wrong.
    nested["rows"] = {{{"a", nlohmann::ordered_json::array()}, {"b", {{"c", {1, {{"d", nullptr}}}}}}},
                      nlohmann::ordered_json::object(),
                      {{"key \"quoted\"\n", "line\tbreak \x01"}}};
    // Besides full documents there are bare empty containers and scalars, since a document need
    // not be an object. The negative zero must keep its sign.
    const nlohmann::ordered_json documents[] = {
        sample_document(),
        nested,
        nlohmann::ordered_json::array(),
        nlohmann::ordered_json::object(),
        nlohmann::ordered_json::array({nlohmann::ordered_json::object(), nlohmann::ordered_json::array()}),
        nlohmann::ordered_json("a scalar: \xc5\x91"),
        nlohmann::ordered_json(-0.0),
    };
    const DumpOptions layouts[] = {
        {.spaced = true, .indent = 2}, {}, {.spaced = true}, {.ensure_ascii = true, .indent = 3}};
    for (std::size_t d = 0; d < std::size(documents); ++d) {
        for (const DumpOptions& options : layouts) {
            // The depth is the level at which the text will later stand. It shifts the inner lines
            // and the closing bracket but not the first line, which follows whatever is already
            // there.
            for (const std::size_t depth : {0, 2}) {
                for (const bool whole : {false, true}) {
                    SCOPED_TRACE("document " + std::to_string(d) + ", indent " +
                                 std::to_string(options.indent) + ", depth " + std::to_string(depth) +
                                 (whole ? ", whole values" : ""));
                    // Both writers append, so the marker already in the string must survive in
                    // front of their output.
                    std::string expected = "»";
                    append_dumps(expected, documents[d], options, depth);
                    std::string text = "»";
                    {
                        // The writer's block ends before the text is read, so the comparison
                        // doesn't depend on when the writer hands over its output.
                        JsonTextWriter out(text, options, depth);
                        write_tokens(out, documents[d], whole);
                    }
                    EXPECT_EQ(text, expected);
                }
            }
        }
    }
    // A text written before at the same depth takes its place as it stands.
    std::string item;
    // At depth 1 with an indent of 2, the members start at four spaces and the closing brace at
    // two, just as they stand inside an outer array.
    append_dumps(item, nested, {.spaced = true, .indent = 2}, 1);
    std::string text;
    {
        JsonTextWriter out(text, {.spaced = true, .indent = 2});
        out.begin_array();
        // The writer adds the comma, line break and indentation around the raw text but doesn't
        // alter the text. A wrong depth above would therefore show as crooked lines.
        out.raw(item);
        out.raw(item);
        out.end_array();
    }
    EXPECT_EQ(text, dumps(nlohmann::ordered_json::array({nested, nested}), {.spaced = true, .indent = 2}));
}

TEST(JsonTest, FloatsAreWrittenAsPythonRepr)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // Fixed notation holds from 0.0001 up to, but not including, 1e16; outside that range an
    // exponent of at least two digits is used. Whole values keep ".0" so that they read back as
    // floats. NaN and the infinities are written as bare words, as Python does, although standard
    // JSON has no such values.
    const Case cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {1.5e300, "1.5e+300"},
        {2.5e-7, "2.5e-07"},
        {5e-324, "5e-324"},
        {0.1 + 0.2, "0.30000000000000004"},
        {72.01, "72.01"},
        {-1234.5, "-1234.5"},
        {-55100.0, "-55100.0"},
        {999999999999999.0, "999999999999999.0"},
        {-999999999999999.0, "-999999999999999.0"},
        {4503599627370497.0, "4503599627370497.0"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dumps(Json(c.value)), c.text);
    }
    EXPECT_EQ(dumps(Json(12)), "12");
    EXPECT_EQ(dumps(Json(-7)), "-7");
    // The largest unsigned 64-bit number; handled as signed it would come out as -1.
    EXPECT_EQ(dumps(Json(18446744073709551615ull)), "18446744073709551615");
    // The notation decides the type: 1e2 is read as a float and comes back as 100.0, while 100
    // stays an integer.
    EXPECT_EQ(dumps(*parse_json("[1.0, 12, 1e2, 100]")), "[1.0,12,100.0,100]");
}

TEST(JsonTest, StringEscapes)
{
    // The length of 10 counts each escape as one byte. The byte 7f is the odd one out: it passes
    // unchanged in UTF-8 output and is escaped only when ASCII is asked for. The slash is never
    // escaped.
    const std::string control = std::string("a\x01\x1f\x7f\b\f\n\r\t/", 10);
    EXPECT_EQ(dumps(Json(control)), "\"a\\u0001\\u001f\x7f\\b\\f\\n\\r\\t/\"");
    EXPECT_EQ(dumps(Json(control), {.ensure_ascii = true}), "\"a\\u0001\\u001f\\u007f\\b\\f\\n\\r\\t/\"");
    EXPECT_EQ(dumps(Json("\u2212 5 Ft"), {.ensure_ascii = true}), "\"\\u2212 5 Ft\"");
    EXPECT_EQ(dumps(Json(std::string("\0", 1))), "\"\\u0000\"");
    // Bytes that are not UTF-8 come out as U+FFFD instead of breaking the document.
    EXPECT_EQ(dumps(Json(std::string("a\xff"
                                     "b"))),
              "\"a\xef\xbf\xbd"
              "b\"");
    // c3 opens a two-byte sequence that the text ends before completing, so the writer must not
    // read past the end to finish it.
    EXPECT_EQ(dumps(Json(std::string("a\xc3"))), "\"a\xef\xbf\xbd\"");
    EXPECT_EQ(dumps(Json(std::string("a\xff")), {.ensure_ascii = true}), "\"a\\ufffd\"");
}

TEST(JsonTest, KeyOrderAndCanonicalForm)
{
    // nlohmann::json keeps object keys sorted; ordered_json keeps them as inserted.
    nlohmann::ordered_json ordered;
    ordered["z"] = 1;
    ordered["é"] = 2;
    ordered["a"] = 3;
    EXPECT_EQ(dumps(ordered), R"({"z":1,"é":2,"a":3})");
    // Keys are sorted by their bytes, not alphabetically: "é" starts with c3 and so comes after
    // "z".
    EXPECT_EQ(dumps(ordered, {.sort_keys = true}), R"({"a":3,"z":1,"é":2})");
    // The canonical form is compact, sorted and left in UTF-8. Equal documents give equal text
    // whatever order their keys were inserted in, at every level of nesting.
    EXPECT_EQ(canonical_dumps(ordered), R"({"a":3,"z":1,"é":2})");
    const Json plain = Json::parse(R"({"z":1,"é":2,"a":{"y":1,"b":[true,false]}})");
    EXPECT_EQ(canonical_dumps(plain), R"({"a":{"b":[true,false],"y":1},"z":1,"é":2})");
    // Binary values have no JSON form, so they are refused instead of being written as something
    // else.
    EXPECT_THROW(dumps(Json::binary({1, 2})), std::invalid_argument);
    // Values that only convert to a document still pick the Json overload.
    EXPECT_EQ(dumps(std::vector<int>{1, 2}), "[1,2]");
    EXPECT_EQ(dumps("ő", {.ensure_ascii = true}), "\"\\u0151\"");
}

// "[[[...]]]" or {"a":{"a":...}} nested depth levels, built without recursion.
template <typename J>
J nested(std::size_t depth, bool objects)
{
    // The root is the first level, so depth 3 means three containers, and a depth of 0 still gives
    // one.
    J root = objects ? J::object() : J::array();
    J* at = &root;
    // The pointer always refers to the innermost container, and only that one grows. The
    // containers above it are not touched again, so the pointer stays valid.
    for (std::size_t i = 1; i < depth; ++i) {
        if (objects) {
            at = &((*at)["a"] = J::object());
        } else {
            at->push_back(J::array());
            at = &at->back();
        }
    }
    return root;
}

// Puts the opening text, the core and the closing text together: depth 2 with "[", "1", "]" gives
// "[[1]]".
std::string nested_text(std::size_t depth, const std::string& open, const std::string& core,
                        const std::string& close)
{
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + core.size());
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    text += core;
    for (std::size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

// A request around a whole document is written with the document where it stands: the text must be
// what writing the whole object gives, and a member that would land elsewhere is refused.
TEST(JsonTest, MembersWrittenAfterTheHeadGiveTheWholeObjectsText)
{
    const Json document = {{"rider", "Őri \"Éva\""}, {"time", 61.5}, {"rows", {1, nullptr, Json::object()}}};
    const Json list = Json::array({{{"z", 1}}, "x"});
    // Both keys of the head sort before "payload", which in turn sorts before "startlist". The
    // added members can therefore simply be written after the head and still match the sorted
    // order of the whole object.
    const Json head = {{"competition", "A1"}, {"event_name", "Kupa\n"}};
    EXPECT_EQ(dumps_with_members(Json::object(), {{"payload", &document}}),
              dumps(Json{{"payload", document}}));
    EXPECT_EQ(
        dumps_with_members(head, {{"payload", &document}, {"startlist", &list}}),
        dumps(Json{
            {"competition", "A1"}, {"event_name", "Kupa\n"}, {"payload", document}, {"startlist", list}}));
    // With nothing to add, the head has to be closed without a trailing comma.
    EXPECT_EQ(dumps_with_members(head, {}), dumps(head));
    // Each call breaks one condition for appending: "payload" sorts before "zz", "event" sorts
    // before "payload", "a" is already in the head, and the last head isn't an object.
    EXPECT_THROW(dumps_with_members({{"zz", 1}}, {{"payload", &document}}), std::invalid_argument);
    EXPECT_THROW(dumps_with_members(Json::object(), {{"payload", &document}, {"event", &list}}),
                 std::invalid_argument);
    EXPECT_THROW(dumps_with_members({{"a", 1}}, {{"a", &list}}), std::invalid_argument);
    EXPECT_THROW(dumps_with_members(Json::array(), {{"payload", &document}}), std::invalid_argument);
}

TEST(JsonTest, DumpsWritesDocumentsDeeperThanAnyStackHolds)
{
    // Deep enough that a writer recursing per level runs off the end of the thread's stack.
    constexpr std::size_t DEPTH = 200000;
    EXPECT_EQ(dumps(nested<Json>(DEPTH, false)), std::string(DEPTH, '[') + std::string(DEPTH, ']'));
    const auto objects = nested<nlohmann::ordered_json>(DEPTH, true);
    // The innermost object is the "{}" in the middle, so only DEPTH - 1 levels carry a key around
    // it.
    EXPECT_EQ(dumps(objects, {.spaced = true, .sort_keys = true}),
              nested_text(DEPTH - 1, "{\"a\": ", "{}", "}"));
    // Indentation still follows each level.
    EXPECT_EQ(dumps(nested<Json>(3, true), {.spaced = true, .indent = 2}),
              "{\n  \"a\": {\n    \"a\": {}\n  }\n}");
    // The lenient reader puts NaN back at any depth without recursing either.
    const auto special = parse_json(nested_text(DEPTH, "[", "NaN", "]"));
    ASSERT_TRUE(special.has_value());
    EXPECT_EQ(dumps(*special), nested_text(DEPTH, "[", "NaN", "]"));
}

TEST(JsonTest, RequestDocumentsNestedPastTheLimitAreRefusedBeforeParsing)
{
    const std::string deep_array = nested_text(44000, "[", "", "]");
    struct Case
    {
        const char* name;
        std::string text;
        bool too_deep;
    };
    // The limit itself is still allowed. Each repeated pair of an object and an array counts as
    // two levels, so half the limit plus one pairs go past it. In the strings case an escaped
    // quote must not end the string and an escaped backslash must not hide the closing quote, or
    // the brackets in the text would be counted.
    const Case cases[] = {
        {"at the limit", nested_text(MAX_REQUEST_JSON_DEPTH, "[", "1", "]"), false},
        {"one level past it", nested_text(MAX_REQUEST_JSON_DEPTH + 1, "[", "1", "]"), true},
        {"objects and arrays count alike", nested_text(MAX_REQUEST_JSON_DEPTH / 2 + 1, "{\"a\":[", "", "]}"),
         true},
        {"a deep value inside an object", "{\"mode\":" + deep_array + "}", true},
        {"brackets inside strings are text",
         "{\"t\":\"" + std::string(500, '[') + "\\\"{{{\"," + "\"u\":\"\\\\\"}", false},
        {"closing brackets give the depth back",
         std::string(1000, ' ') +
             [] {
                 // A thousand siblings never nest deeper than three levels. A counter that only
                 // went up would reach 2001 here.
                 std::string many = "[";
                 for (int i = 0; i < 1000; ++i)
                     many += "[[]],";
                 return many + "0]";
             }(),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_deeper_than(c.text, MAX_REQUEST_JSON_DEPTH), c.too_deep);
        if (c.too_deep) {
            // EXPECT_THROW could check only the type; the message is compared too, so the
            // exception has to be caught by hand.
            try {
                parse_request_json(c.text);
                FAIL() << "a deep document parsed";
            } catch (const JsonTooDeep& failure) {
                EXPECT_STREQ(failure.what(), "A keres torzse tul melyen egymasba agyazott.");
            }
        } else {
            EXPECT_NO_THROW(parse_request_json(c.text));
        }
    }
    // Text that is malformed but not too deep gives the parser's own error, so callers can tell
    // the two refusals apart.
    EXPECT_THROW(parse_request_json("{\"a\": [1,"), Json::parse_error);
    EXPECT_THROW(parse_request_json("[NaN]"), Json::parse_error);
    EXPECT_TRUE(std::isnan(parse_request_json("[NaN]", {.special_numbers = true})[0].get<double>()));
    // Allowing special numbers loosens nothing else; other unknown words still fail.
    EXPECT_THROW(parse_request_json("[NaN, broken]", {.special_numbers = true}), Json::parse_error);
    // The depth counts containers, not values: [[1]] has two levels, so it fails at a limit of 1
    // and passes at 2.
    EXPECT_THROW(parse_request_json("[[1]]", {.max_depth = 1}), JsonTooDeep);
    EXPECT_EQ(parse_request_json("[[1]]", {.max_depth = 2}), Json::parse("[[1]]"));
    EXPECT_THROW(parse_request_json(R"({"a": {"b": "]]"}})", {.max_depth = 1}), JsonTooDeep);
}

TEST(JsonTest, ParseAndTypedGetters)
{
    // This parser reports failure through an empty optional, where the request parser throws.
    EXPECT_FALSE(parse_json("{broken").has_value());
    EXPECT_FALSE(parse_json("").has_value());
    EXPECT_FALSE(parse_json("[NaN, broken]").has_value());
    // Documents written with NaN or Infinity must read back, not as empty documents.
    const auto special = parse_json(R"([NaN, -Infinity, {"a": Infinity, "s": "NaN \" Infinity"}])");
    ASSERT_TRUE(special.has_value());
    // The words inside the string, next to an escaped quote, must come back as text and not be
    // taken for numbers.
    EXPECT_EQ(dumps(*special), R"([NaN,-Infinity,{"a":Infinity,"s":"NaN \" Infinity"}])");
    const Json doc = *parse_json(
        R"({"name":"Anna","n":2.5,"i":3,"whole":4.0,"flag":true,"obj":{"k":1},"arr":[1],"text_num":"5"})");
    EXPECT_EQ(get_string(doc, "name"), "Anna");
    // A value of the wrong type counts as missing: the getter returns the default and doesn't
    // convert the number to text.
    EXPECT_EQ(get_string(doc, "n", "x"), "x");
    EXPECT_EQ(get_string(doc, "missing", "fallback"), "fallback");
    EXPECT_EQ(get_number(doc, "n"), 2.5);
    EXPECT_EQ(get_number(doc, "i"), 3.0);
    // Neither the text "5" nor a boolean is accepted as a number.
    EXPECT_EQ(get_number(doc, "text_num", -1.0), -1.0);
    EXPECT_EQ(get_number(doc, "flag", -1.0), -1.0);
    EXPECT_EQ(get_int(doc, "i"), 3);
    // A float passes as an integer only when it is whole: 4.0 gives 4, while 2.5 falls back to the
    // default instead of being cut to 2.
    EXPECT_EQ(get_int(doc, "whole"), 4);
    EXPECT_EQ(get_int(doc, "n", -1), -1);
    EXPECT_EQ(get_int(doc, "text_num", -1), -1);
    EXPECT_TRUE(get_bool(doc, "flag"));
    EXPECT_TRUE(get_bool(doc, "i", true));
    EXPECT_EQ(get_object(doc, "obj").at("k"), 1);
    // On a mismatch the result is an empty container of the requested kind, not null, so a caller
    // can look into it or loop over it without checking first.
    EXPECT_TRUE(get_object(doc, "arr").is_object());
    EXPECT_TRUE(get_object(doc, "arr").empty());
    EXPECT_EQ(get_array(doc, "arr").size(), 1u);
    EXPECT_TRUE(get_array(doc, "missing").is_array());
    // A document that is not an object answers every getter with its default.
    EXPECT_EQ(get_string(Json::array({1}), "name", "d"), "d");
    EXPECT_TRUE(get_object(Json(), "x").empty());
}

} // namespace
} // namespace vyx::common
