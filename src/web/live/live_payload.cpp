/*
 * Reads loosely typed live payloads into plain values and tells whether two payloads differ in
 * more than the running clock. The small readers answer a missing key or unsuitable kind with
 * empty text, false or nullopt. saved_live_payload produces a payload from a state record, which
 * the comparison and live_activity_at can then take. live_activity_signature answers the
 * comparison as text and same_live_activity by walking both documents; they share CLOCK_KEYS, so a
 * change to that list reaches both.
 */
#include "web/live/live_payload.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "web/platform/value.h"

namespace vyx::web::live
{

// The literals have to be in folded form to match; a status outside the list counts as not
// terminal.
bool terminal_status(std::string_view status)
{
    const auto folded = common::fold_text(status);
    return folded == "el" || folded == "vk" || folded == "wd" || folded == "dns" || folded == "ret" ||
           folded == "finished";
}

std::optional<common::UtcTime> utc_datetime(std::string_view text)
{
    const auto trimmed = common::trim(text);
    if (trimmed.empty())
        return std::nullopt;
    // The ISO form has precedence; the database form is tried only when that fails.
    if (auto parsed = common::parse_iso(trimmed))
        return parsed;
    return parse_db_time(trimmed);
}

std::optional<common::UtcTime> utc_datetime(const OrderedJson& value)
{
    // Only strings are parsed, so a numeric timestamp gives nullopt.
    if (!value.is_string())
        return std::nullopt;
    return utc_datetime(value.get_ref<const std::string&>());
}

std::string live_time_text(common::UtcTime time)
{
    return common::utc_iso(time);
}

std::string text_of(const OrderedJson& value)
{
    // Null becomes empty text, not the word null, and a string comes without quotes; the number 12
    // gives 12.
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    return common::dumps(value);
}

// A missing key, a null and an empty string all give empty text, so callers cannot tell them
// apart.
std::string text_at(const OrderedJson& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    return found == object.end() ? std::string() : text_of(*found);
}

bool truthy(const OrderedJson& payload, const char* key)
{
    if (!payload.is_object())
        return false;
    const auto found = payload.find(key);
    if (found == payload.end() || found->is_null())
        return false;
    if (found->is_boolean())
        return found->get<bool>();
    // Negative and fractional numbers count as true: -1 and 0.5 pass, 0.0 does not.
    if (found->is_number())
        return found->get<double>() != 0.0;
    // Strings must be one of these words, so the text 2 is false although the number 2 is true.
    if (found->is_string()) {
        const auto folded = common::fold_text(found->get_ref<const std::string&>());
        return folded == "1" || folded == "true" || folded == "yes" || folded == "on";
    }
    // For arrays and objects only emptiness matters: [] is false, [0] is true.
    return !found->empty();
}

OrderedJson saved_live_payload(const Record& state, const Record& competition)
{
    const auto text = state.text("payload_json");
    if (!common::trim(text).empty()) {
        try {
            // No result from the plain parser is not yet a failure: the full parser then decides,
            // and its exception leads to the payload built from columns.
            auto parsed = common::try_parse_plain_ordered_json(text);
            if (!parsed)
                parsed = OrderedJson::parse(text);
            // An array, a scalar or an empty object counts as nothing saved, like unparsable text.
            if (parsed->is_object() && !parsed->empty())
                return std::move(*parsed);
        } catch (const std::exception&) {
        }
    }
    // Keys keep this insertion order in the payload. Both lists are present but empty, so readers
    // find arrays there.
    OrderedJson payload = OrderedJson::object();
    payload["competition"] = competition.text("name");
    payload["time_seconds"] = state.real("elapsed_seconds");
    payload["timer_running"] = state.boolean("timer_running");
    payload["faults"] = state.real("faults");
    payload["timer_status"] = state.text("message");
    payload["result_mode"] = competition.text("result_mode");
    payload["upcoming"] = OrderedJson::array();
    payload["results"] = OrderedJson::array();
    return payload;
}

namespace
{

// The keys of the running clock, which alone do not make a change of activity.
constexpr std::array<const char*, 3> CLOCK_KEYS{"_activity_at", "time_seconds", "time_display"};

bool clock_key(std::string_view key)
{
    return std::find(CLOCK_KEYS.begin(), CLOCK_KEYS.end(), key) != CLOCK_KEYS.end();
}

} // namespace

// Clock keys are dropped at the top level only. {"faults":4,"time_seconds":31.2} and
// {"faults":4,"time_seconds":31.9} give the same signature, while a time_seconds inside a results
// row still counts. The erasing is done on a copy, leaving the caller's payload whole.
std::string live_activity_signature(const OrderedJson& payload)
{
    if (!payload.is_object())
        return common::canonical_dumps(payload);
    OrderedJson copy = payload;
    for (const char* key : CLOCK_KEYS)
        copy.erase(key);
    return common::canonical_dumps(copy);
}

namespace
{

// Whether two scalars are written out as the same text: integers of either sign kind by value,
// floats by value and sign (NaN as NaN), never an integer like a float.
bool same_scalar_text(const OrderedJson& a, const OrderedJson& b)
{
    using Kind = OrderedJson::value_t;
    const auto integral = [](Kind kind) {
        return kind == Kind::number_integer || kind == Kind::number_unsigned;
    };
    // The parser stores 5 as unsigned while code may store it as signed; both are written as 5, so
    // the kind alone must not make a difference.
    if (integral(a.type()) && integral(b.type())) {
        // is_number_integer() holds for unsigned numbers too: the kinds are told apart by type().
        if (a.type() == Kind::number_integer && b.type() == Kind::number_integer)
            return a.get<std::int64_t>() == b.get<std::int64_t>();
        const auto as_unsigned = [](const OrderedJson& v, std::uint64_t& out) {
            if (v.type() == Kind::number_unsigned) {
                out = v.get<std::uint64_t>();
                return true;
            }
            const auto signed_value = v.get<std::int64_t>();
            out = static_cast<std::uint64_t>(signed_value);
            // Without the sign check, -1 would convert to 18446744073709551615 and equal that
            // unsigned number.
            return signed_value >= 0;
        };
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        return as_unsigned(a, x) && as_unsigned(b, y) && x == y;
    }
    // Integers are settled above, so here 1 against 1.0 is a difference, as is null against an
    // empty string.
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Kind::null:
        return true;
    case Kind::boolean:
        return a.get<bool>() == b.get<bool>();
    case Kind::number_float: {
        const double x = a.get<double>();
        const double y = b.get<double>();
        // NaN never equals itself under ==, so two NaN values would otherwise count as a change.
        if (std::isnan(x) || std::isnan(y))
            return std::isnan(x) && std::isnan(y);
        // 0.0 == -0.0 holds, yet the two are written differently, hence the sign test.
        return x == y && std::signbit(x) == std::signbit(y);
    }
    case Kind::string:
        return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    default:
        return common::canonical_dumps(a) == common::canonical_dumps(b);
    }
}

using Pair = std::pair<const OrderedJson*, const OrderedJson*>;

// Queues the members of two objects pairwise by key; false when their keys differ. Members in the
// same order (the usual case) pair up as they stand, others after sorting both by key.
bool pair_members(const OrderedJson& a, const OrderedJson& b, bool skip_clock, std::vector<Pair>& pending)
{
    using Member = OrderedJson::const_iterator;
    // Iterators are collected instead of members, so sorting leaves both documents' order alone
    // and copies no values.
    std::vector<Member> left;
    std::vector<Member> right;
    left.reserve(a.size());
    right.reserve(b.size());
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        if (!skip_clock || !clock_key(it.key()))
            left.push_back(it);
    }
    for (auto it = b.cbegin(); it != b.cend(); ++it) {
        if (!skip_clock || !clock_key(it.key()))
            right.push_back(it);
    }
    // Counted after the clock keys are left out, so a payload without time_display can still match
    // one that has it. Equal sizes also keep right[i] in range below.
    if (left.size() != right.size())
        return false;
    bool same_order = true;
    for (std::size_t i = 0; i < left.size() && same_order; ++i)
        same_order = left[i].key() == right[i].key();
    // For {"a":1,"b":2} against {"b":2,"a":1} the first keys differ, so both sides are sorted and
    // a pairs with a, b with b.
    if (!same_order) {
        const auto by_key = [](const Member& x, const Member& y) { return x.key() < y.key(); };
        std::sort(left.begin(), left.end(), by_key);
        std::sort(right.begin(), right.end(), by_key);
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (left[i].key() != right[i].key())
                return false;
        }
    }
    // The queued pointers lead into the two documents, which must stay unchanged until the walk
    // ends.
    for (std::size_t i = 0; i < left.size(); ++i)
        pending.emplace_back(&*left[i], &*right[i]);
    return true;
}

} // namespace

bool same_live_activity(const OrderedJson& a, const OrderedJson& b)
{
    // Without recursion, as the writer, so that no depth of document reaches the end of the stack.
    std::vector<Pair> pending;
    bool top = true;
    pending.emplace_back(&a, &b);
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        // Only the first pair popped, the two roots, sees true; nested objects are compared with
        // their clock keys included.
        const bool skip_clock = std::exchange(top, false);
        if (x->is_object() && y->is_object()) {
            if (!pair_members(*x, *y, skip_clock, pending))
                return false;
        } else if (x->is_array() && y->is_array()) {
            // Array elements pair by position, so the same rows in another order are a change.
            if (x->size() != y->size())
                return false;
            // Pairs are taken from the back, so later elements are compared first; the answer is
            // the same, since one mismatch anywhere decides it.
            for (std::size_t i = 0; i < x->size(); ++i)
                pending.emplace_back(&(*x)[i], &(*y)[i]);
        } else if (x->is_structured() || y->is_structured()) {
            // Reached when the shapes differ, such as [] against {} or an object against a number.
            return false;
        } else if (!same_scalar_text(*x, *y)) {
            return false;
        }
    }
    return true;
}

std::optional<common::UtcTime> live_activity_at(const OrderedJson& payload,
                                                const std::optional<common::UtcTime>& fallback)
{
    if (payload.is_object()) {
        const auto found = payload.find("_activity_at");
        if (found != payload.end()) {
            // A stamp that is not a string or does not parse is passed over like a missing one,
            // and the fallback, which may itself be empty, is returned.
            if (auto stamp = utc_datetime(*found))
                return stamp;
        }
    }
    return fallback;
}

} // namespace vyx::web::live
