/*
 * Compares pairs of live payloads in two ways, by their written signatures and directly with
 * same_live_activity, and expects both to give the listed answer. Clock fields at the top level
 * and the order of keys at any level make no difference; a changed value, type, length or key
 * does.
 */
#include "web/live/live_payload.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "web/platform/request_model.h"

namespace vyx::web::live
{
namespace
{

// Keys keep the order in which the text has them, so the cases about key order really compare
// differently ordered objects.
OrderedJson parsed(const char* text)
{
    return OrderedJson::parse(text);
}

// Two payloads count as the same activity exactly when their written-out signatures are equal.
TEST(LivePayload, SameActivityAgreesWithTheSignature)
{
    // The number cases follow the written form: 4 is the same text signed or unsigned, while 1 and
    // 1.0, or 0.0 and -0.0, are not, though they are equal as numbers. Converting -1 to unsigned
    // 64 bits would give UINT64_MAX, so that pair catches a comparison that ignores the sign.
    const struct
    {
        const char* name;
        OrderedJson a;
        OrderedJson b;
        bool same;
    } cases[] = {
        {"identical", parsed(R"({"faults":4,"results":[{"rank":1,"rider_name":"Kovács Éva"}]})"),
         parsed(R"({"faults":4,"results":[{"rank":1,"rider_name":"Kovács Éva"}]})"), true},
        {"only the clock moved",
         parsed(
             R"({"time_seconds":12.5,"time_display":"12.50","_activity_at":"2026-05-01T10:00:00+00:00","x":1})"),
         parsed(R"({"x":1,"time_seconds":13.25,"time_display":"13.25"})"), true},
        {"keys in another order at every level", parsed(R"({"a":{"p":1,"q":[{"m":1,"n":2}]},"b":2})"),
         parsed(R"({"b":2,"a":{"q":[{"n":2,"m":1}],"p":1}})"), true},
        {"a clock key below the top counts", parsed(R"({"results":[{"time_seconds":61.2}]})"),
         parsed(R"({"results":[{"time_seconds":61.3}]})"), false},
        {"a whole number against a float", parsed(R"({"faults":1})"), parsed(R"({"faults":1.0})"), false},
        {"a signed against an unsigned whole number", OrderedJson{{"faults", std::int64_t{4}}},
         OrderedJson{{"faults", std::uint64_t{4}}}, true},
        {"a negative against a huge unsigned", OrderedJson{{"faults", std::int64_t{-1}}},
         OrderedJson{{"faults", UINT64_MAX}}, false},
        {"zero against negative zero", parsed(R"({"faults":0.0})"), parsed(R"({"faults":-0.0})"), false},
        {"a key more", parsed(R"({"a":1})"), parsed(R"({"a":1,"b":null})"), false},
        {"the same count of other keys", parsed(R"({"a":1,"b":2})"), parsed(R"({"a":1,"c":2})"), false},
        {"keys out of order with one value changed", parsed(R"({"c":3,"b":2,"a":1,"d":[1,2]})"),
         parsed(R"({"a":1,"b":2,"c":3,"d":[2,1]})"), false},
        {"an array one longer", parsed(R"({"upcoming":[1,2]})"), parsed(R"({"upcoming":[1,2,3]})"), false},
        {"an empty object against an empty array", parsed(R"({"upcoming":{}})"), parsed(R"({"upcoming":[]})"),
         false},
        {"null against an empty text", parsed(R"({"message":null})"), parsed(R"({"message":""})"), false},
        {"a text changed", parsed(R"({"message":"Kör 1"})"), parsed(R"({"message":"Kör 2"})"), false},
        {"a truth value against a number", parsed(R"({"timer_running":true})"),
         parsed(R"({"timer_running":1})"), false},
        {"equal payloads that are not objects", parsed("[1,\"x\"]"), parsed("[1,\"x\"]"), true},
        {"an object against a text", parsed("{}"), parsed("\"{}\""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(live_activity_signature(c.a) == live_activity_signature(c.b), c.same);
        // Asked in both directions, since a check that walks only the keys of its first argument
        // would miss the extra "b" in the second.
        EXPECT_EQ(same_live_activity(c.a, c.b), c.same);
        EXPECT_EQ(same_live_activity(c.b, c.a), c.same);
    }
}

} // namespace
} // namespace vyx::web::live
