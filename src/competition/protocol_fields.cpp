/*
 * Translates rider fields to and from JSON by name, so that saving, sharing and merging can treat
 * a rider as a list of named values. One table maps a field name to a getter and a setter built
 * from a member pointer, and the member's type picks the to_value and assign overloads. Stored
 * input passes through the lenient value readers on its way into a rider, so odd input ends as a
 * usable value or a default. The two name lists fix which fields are walked and in what order, and
 * has_protocol_data builds on the same walk to tell whether a rider has results.
 */
#include "competition/protocol_fields.h"

#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>

#include "common/json.h"
#include "common/text.h"

namespace vyx::competition
{

namespace
{

using models::CellValue;
using models::ProtocolCells;
using models::Rider;

// Reading and writing of one field kind.
OrderedJson to_value(const std::string& field)
{
    return field;
}
OrderedJson to_value(double field)
{
    return field;
}
OrderedJson to_value(int field)
{
    return field;
}
OrderedJson to_value(bool field)
{
    return field;
}
// An absent value is written as null rather than 0, so a reader can tell a missing entry from a
// real zero.
template <typename T>
OrderedJson to_value(const std::optional<T>& field)
{
    return field ? OrderedJson(*field) : OrderedJson(nullptr);
}
OrderedJson to_value(const ProtocolCells& cells)
{
    // Starting from an object matters for a map without cells: it is written as an empty object,
    // not as null.
    OrderedJson json = OrderedJson::object();
    for (const auto& [label, cell] : cells) {
        json[label] = OrderedJson(models::cell_to_json(cell));
    }
    return json;
}
OrderedJson to_value(const std::vector<std::string>& labels)
{
    OrderedJson json = OrderedJson::array();
    for (const auto& label : labels) {
        json.push_back(label);
    }
    return json;
}

// Only null takes the default; an empty text is a value of its own and stays empty.
void assign(std::string& field, const OrderedJson& value, const std::string& fallback)
{
    field = value.is_null() ? fallback : value_text(value);
}
void assign(double& field, const OrderedJson& value, double fallback)
{
    field = common::lenient_number(value).value_or(fallback);
}
// The default passed in is not used: when no number can be read, the field is left without a
// value.
void assign(std::optional<double>& field, const OrderedJson& value, const std::optional<double>&)
{
    field = common::lenient_number(value);
}
// The range is checked in long long before the cast, so 3000000000 gives the fallback and not a
// wrapped int. Fractions are already cut by then: 4.9 is stored as 4.
void assign(int& field, const OrderedJson& value, int fallback)
{
    const auto whole = value_whole_number(value);
    field = whole && *whole >= std::numeric_limits<int>::min() && *whole <= std::numeric_limits<int>::max()
                ? static_cast<int>(*whole)
                : fallback;
}
// Same range rule as for the plain int, but a value that does not fit or cannot be read leaves the
// field absent.
void assign(std::optional<int>& field, const OrderedJson& value, const std::optional<int>&)
{
    const auto whole = value_whole_number(value);
    field = whole && *whole >= std::numeric_limits<int>::min() && *whole <= std::numeric_limits<int>::max()
                ? std::optional<int>(static_cast<int>(*whole))
                : std::nullopt;
}
void assign(bool& field, const OrderedJson& value, bool)
{
    field = value_truthy(value);
}
// The stored object replaces the cells and does not merge with them, since the map is cleared
// first. Anything other than an object leaves it empty.
void assign(ProtocolCells& field, const OrderedJson& value, const ProtocolCells&)
{
    field.clear();
    if (value.is_object()) {
        for (const auto& [label, cell] : value.items()) {
            field.emplace(label, models::cell_from_json(nlohmann::json(cell)));
        }
    }
}
void assign(std::vector<std::string>& field, const OrderedJson& value, const std::vector<std::string>&)
{
    field.clear();
    if (value.is_array()) {
        // A null label is kept as empty text, so the labels after it do not move up a place.
        for (const auto& label : value) {
            field.push_back(value_text(label));
        }
    }
}

// The two functions hide the member's type, which lets fields of different types share one table.
struct Accessor
{
    std::function<OrderedJson(const Rider&)> get;
    std::function<void(Rider&, const OrderedJson&)> set;
};

// The member pointer is captured by value, and overload resolution on its type chooses the
// conversion. A member of a new type therefore needs its own to_value and assign before it can be
// listed.
template <typename T>
Accessor accessor(T Rider::*member)
{
    return Accessor{[member](const Rider& rider) { return to_value(rider.*member); },
                    [member](Rider& rider, const OrderedJson& value) {
                        // One default rider per field type, built on the first write. Its members
                        // are what null or unreadable input falls back to, so a changed initial
                        // value in the model changes what old data loads as.
                        static const Rider defaults;
                        assign(rider.*member, value, defaults.*member);
                    }};
}

// Built on the first call and kept. The keys are views of string literals, so they stay valid. A
// name added to ROSTER_FIELDS or RESULT_FIELDS needs an entry here too; without one it reads as
// null and writes to it are refused.
const std::unordered_map<std::string_view, Accessor>& accessors()
{
    static const std::unordered_map<std::string_view, Accessor> table = {
        {"order", accessor(&Rider::order)},
        {"license_no", accessor(&Rider::license_no)},
        {"rider_name", accessor(&Rider::rider_name)},
        {"horse_no", accessor(&Rider::horse_no)},
        {"horse_name", accessor(&Rider::horse_name)},
        {"horse_details", accessor(&Rider::horse_details)},
        {"club", accessor(&Rider::club)},
        {"category", accessor(&Rider::category)},
        {"trainer", accessor(&Rider::trainer)},
        {"gender", accessor(&Rider::gender)},
        {"birth_year", accessor(&Rider::birth_year)},
        {"qualification_points", accessor(&Rider::qualification_points)},
        {"start_fee", accessor(&Rider::start_fee)},
        {"planned_start_time", accessor(&Rider::planned_start_time)},
        {"second_start", accessor(&Rider::second_start)},
        {"online_roster_key", accessor(&Rider::online_roster_key)},
        {"manual_roster_added", accessor(&Rider::manual_roster_added)},
        {"online_roster_removed", accessor(&Rider::online_roster_removed)},
        {"time", accessor(&Rider::time)},
        {"measured_time", accessor(&Rider::measured_time)},
        {"intermediate_time", accessor(&Rider::intermediate_time)},
        {"jumping_faults", accessor(&Rider::jumping_faults)},
        {"time_faults", accessor(&Rider::time_faults)},
        {"total_faults", accessor(&Rider::total_faults)},
        {"progressive_score", accessor(&Rider::progressive_score)},
        {"ideal_time", accessor(&Rider::ideal_time)},
        {"ideal_time_delta", accessor(&Rider::ideal_time_delta)},
        {"style_score", accessor(&Rider::style_score)},
        {"style_deduction", accessor(&Rider::style_deduction)},
        {"style_deduction_override", accessor(&Rider::style_deduction_override)},
        {"style_total_score", accessor(&Rider::style_total_score)},
        {"table_c_penalty_seconds", accessor(&Rider::table_c_penalty_seconds)},
        {"adjusted_time", accessor(&Rider::adjusted_time)},
        {"jump_off_time", accessor(&Rider::jump_off_time)},
        {"jump_off_measured_time", accessor(&Rider::jump_off_measured_time)},
        {"protocol_time_penalty_seconds", accessor(&Rider::protocol_time_penalty_seconds)},
        {"protocol_jump_off_time_penalty_seconds", accessor(&Rider::protocol_jump_off_time_penalty_seconds)},
        {"jump_off_jumping_faults", accessor(&Rider::jump_off_jumping_faults)},
        {"jump_off_time_faults", accessor(&Rider::jump_off_time_faults)},
        {"jump_off_total_faults", accessor(&Rider::jump_off_total_faults)},
        {"jump_off_status", accessor(&Rider::jump_off_status)},
        {"time_limit_decision", accessor(&Rider::time_limit_decision)},
        {"jump_off_time_limit_decision", accessor(&Rider::jump_off_time_limit_decision)},
        {"protocol_faults", accessor(&Rider::protocol_faults)},
        {"protocol_jump_off_faults", accessor(&Rider::protocol_jump_off_faults)},
        {"protocol_jump_labels", accessor(&Rider::protocol_jump_labels)},
        {"protocol_notes", accessor(&Rider::protocol_notes)},
        {"protocol_time_faults_override", accessor(&Rider::protocol_time_faults_override)},
        {"protocol_total_faults_override", accessor(&Rider::protocol_total_faults_override)},
        {"protocol_jump_off_total_faults_override",
         accessor(&Rider::protocol_jump_off_total_faults_override)},
        {"status", accessor(&Rider::status)},
        {"rank", accessor(&Rider::rank)},
        {"exam_result", accessor(&Rider::exam_result)},
        {"elimination_reason", accessor(&Rider::elimination_reason)},
    };
    return table;
}

// Inserts the members in the order of the name list, which the ordered JSON type preserves, so two
// riders with equal fields give the same sequence.
template <std::size_t N>
OrderedJson values_of(const Rider& rider, const std::array<std::string_view, N>& fields)
{
    OrderedJson values = OrderedJson::object();
    for (const std::string_view name : fields) {
        values[std::string(name)] = rider_field_value(rider, name);
    }
    return values;
}

} // namespace

bool is_roster_field(std::string_view name)
{
    return std::find(ROSTER_FIELDS.begin(), ROSTER_FIELDS.end(), name) != ROSTER_FIELDS.end();
}

bool is_result_field(std::string_view name)
{
    return std::find(RESULT_FIELDS.begin(), RESULT_FIELDS.end(), name) != RESULT_FIELDS.end();
}

// Null has two meanings here, an unknown name or a field without a value; a caller that must tell
// them apart has to test the name first.
OrderedJson rider_field_value(const Rider& rider, std::string_view name)
{
    const auto& table = accessors();
    const auto it = table.find(name);
    return it == table.end() ? OrderedJson(nullptr) : it->second.get(rider);
}

bool set_rider_field(Rider& rider, std::string_view name, const OrderedJson& value)
{
    const auto& table = accessors();
    const auto it = table.find(name);
    if (it == table.end()) {
        return false;
    }
    it->second.set(rider, value);
    return true;
}

OrderedJson roster_values(const Rider& rider)
{
    return values_of(rider, ROSTER_FIELDS);
}

OrderedJson result_values(const Rider& rider)
{
    return values_of(rider, RESULT_FIELDS);
}

// A field missing from the record keeps its present value, whereas one present as null is reset.
// The online_roster_key and the two roster flags are copied like any other field.
void apply_field_values(Rider& rider, const OrderedJson& values)
{
    if (!values.is_object()) {
        return;
    }
    for (const auto& [name, value] : values.items()) {
        if (is_roster_field(name) || is_result_field(name)) {
            set_rider_field(rider, name, value);
        }
    }
}

// Zero counts as empty, so 0 faults alone do not make a result, while a time of 61.2 does. Text is
// compared untrimmed, so a single blank is not empty.
bool is_empty_protocol_value(const OrderedJson& value)
{
    if (value.is_null()) {
        return true;
    }
    if (value.is_boolean()) {
        return !value.get<bool>();
    }
    if (value.is_number()) {
        return value.get<double>() == 0.0;
    }
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        return text.empty() || text == models::STATUS_NOT_STARTED;
    }
    if (value.is_object() || value.is_array()) {
        return value.empty();
    }
    return false;
}

bool has_protocol_data(const OrderedJson& result_record)
{
    if (!result_record.is_object()) {
        return false;
    }
    for (const std::string_view name : RESULT_FIELDS) {
        // Labels are skipped so that a rider who has nothing but jump labels still counts as
        // having no results.
        if (name == "protocol_jump_labels") {
            continue;
        }
        const auto it = result_record.find(std::string(name));
        if (it != result_record.end() && !is_empty_protocol_value(*it)) {
            return true;
        }
    }
    return false;
}

// Goes through the JSON form so that riders and stored records are judged by one rule.
bool has_protocol_data(const Rider& rider)
{
    return has_protocol_data(result_values(rider));
}

std::string value_text(const OrderedJson& value)
{
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_null()) {
        return {};
    }
    // Numbers, flags and the rest are formatted by the cell functions, so they read the same as
    // start-list cells.
    return models::cell_text(models::cell_from_json(nlohmann::json(value)));
}

// Text is trimmed and lowered before the test, so " FALSE " is false. Any other text is true,
// including "no" and "0.0".
bool value_truthy(const OrderedJson& value)
{
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number()) {
        return value.get<double>() != 0.0;
    }
    if (value.is_string()) {
        const std::string text = common::ascii_lower(common::trim(value.get<std::string>()));
        return !text.empty() && text != "false" && text != "0";
    }
    if (value.is_object() || value.is_array()) {
        return !value.empty();
    }
    return false;
}

std::optional<long long> value_whole_number(const OrderedJson& value)
{
    if (value.is_number_integer()) {
        // Unsigned values also pass the integer test above; one beyond the long long range would
        // turn negative in the conversion, so it gives no value.
        if (value.is_number_unsigned() &&
            value.get<unsigned long long>() >
                static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
            return std::nullopt;
        }
        return value.get<long long>();
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    }
    std::optional<double> number;
    if (value.is_number_float()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        number = common::number_from_text(value.get<std::string>());
    }
    // The limit lies a little below 2 to the 63rd power, about 9.22e18, so the cast further down
    // cannot overflow. NaN and infinities are refused here as well.
    if (!number || !std::isfinite(*number) || std::fabs(*number) >= 9.0e18) {
        return std::nullopt;
    }
    // Cuts towards zero and does not round: 12.9 gives 12 and -3.7 gives -3.
    return static_cast<long long>(std::trunc(*number));
}

} // namespace vyx::competition
