/*
 * Checks JSON bodies against the field specs of a ModelSchema, builds the normalised values that
 * fill the C++ structs, and writes the same specs out as JSON Schema. Control runs from validate()
 * or validate_taking() into validate_body(), which calls check_value() per field; lists go on to
 * check_list(), which comes back to either of the two for its items. A failure is appended to one
 * errors array handed down through the whole walk, and the bool result only says whether the part
 * succeeded, so one pass can report several failures. One set of templates serves both body kinds,
 * and only free_value() treats them differently. Values may be used only after a true result.
 */
#include "web/platform/request_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <regex>

#include <fmt/format.h>

#include "common/json.h"
#include "common/text.h"
#include "web/platform/tables.h"

namespace vyx::web
{

namespace
{

// The value OrderedJson::parse(value.dump()) gives, without writing the text and reading it back:
// whole numbers from zero up come back unsigned and numbers that are not finite as null, as the
// written text reads.
OrderedJson ordered_copy(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        OrderedJson out = OrderedJson::object();
        // An ordered_json object is a vector of pairs whose own insertion searches the present
        // keys for a duplicate. Appending to the vector directly skips that search for every
        // member.
        auto& members = out.get_ref<OrderedJson::object_t&>();
        members.reserve(value.size());
        // The keys are unique and sorted already, so they go in as they come.
        for (auto it = value.cbegin(); it != value.cend(); ++it)
            members.emplace_back(it.key(), ordered_copy(*it));
        return out;
    }
    case Json::value_t::array: {
        OrderedJson out = OrderedJson::array();
        auto& items = out.get_ref<OrderedJson::array_t&>();
        items.reserve(value.size());
        for (const auto& item : value)
            items.push_back(ordered_copy(item));
        return out;
    }
    case Json::value_t::null:
        return nullptr;
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::string:
        return value.get_ref<const std::string&>();
    case Json::value_t::number_unsigned:
        return value.get<std::uint64_t>();
    // A Json built in code can hold 5 as a signed number, while parsed text gives an unsigned one.
    // So a signed 5 leaves here unsigned and -5 stays signed.
    case Json::value_t::number_integer: {
        const auto number = value.get<std::int64_t>();
        return number >= 0 ? OrderedJson(static_cast<std::uint64_t>(number)) : OrderedJson(number);
    }
    case Json::value_t::number_float: {
        const auto number = value.get<double>();
        return std::isfinite(number) ? OrderedJson(number) : OrderedJson(nullptr);
    }
    // Binary and discarded values are what remains, and they take the way through text.
    default:
        return OrderedJson::parse(value.dump());
    }
}

// A free JSON value of a body as values keep it: a sorted body's as its written-out text reads back,
// the value of a body read in its own key order as it was read (taken over, not copied).
OrderedJson free_value(const Json& value)
{
    return ordered_copy(value);
}

OrderedJson free_value(OrderedJson& value)
{
    // The element in the body is left null by the move, so nothing may read it again after this
    // call.
    return std::move(value);
}

// Extends a copy, so the caller's path stays as it was and can serve the next sibling: ["body"]
// and "name" give ["body","name"], and an index adds a number.
Json at(const Json& loc, const Json& piece)
{
    Json out = loc;
    out.push_back(piece);
    return out;
}

// Adds one entry and returns nothing; the caller must still return false or clear its own ok flag.
void fail(Json& errors, std::string type, const Json& loc, std::string message)
{
    Json item = Json::object();
    item["type"] = std::move(type);
    item["loc"] = loc;
    item["msg"] = std::move(message);
    errors.push_back(std::move(item));
}

std::string number_text(double value)
{
    // Whole values print without a fraction: 10.0 gives "10", 2.5 stays "2.5". The 1e15 bound
    // keeps the cast within long long and also sends infinity to the other branch.
    if (std::floor(value) == value && std::fabs(value) < 1e15)
        return fmt::format("{}", static_cast<long long>(value));
    return fmt::format("{}", value);
}

// Joins with commas and puts "vagy" before the last one: a, b, c give "'a', 'b' vagy 'c'". One
// choice stands alone and an empty list gives an empty text.
std::string choices_text(const std::vector<std::string>& choices)
{
    std::string out;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i > 0)
            out += i + 1 == choices.size() ? " vagy " : ", ";
        out += "'" + choices[i] + "'";
    }
    return out;
}

// Both limits are inclusive, and a limit that is not set is not checked. With a minimum of 1, the
// value 1 passes and 0.5 fails.
bool check_bounds(const FieldSpec& spec, double value, const Json& loc, Json& errors)
{
    if (spec.minimum && value < *spec.minimum) {
        fail(errors, "greater_than_equal", loc,
             "Az érték nem lehet kisebb, mint " + number_text(*spec.minimum) + ".");
        return false;
    }
    if (spec.maximum && value > *spec.maximum) {
        fail(errors, "less_than_equal", loc,
             "Az érték nem lehet nagyobb, mint " + number_text(*spec.maximum) + ".");
        return false;
    }
    return true;
}

bool check_text_length(const FieldSpec& spec, std::string_view text, const Json& loc, Json& errors)
{
    // Limits count code points, not bytes, so a four-letter word with an accented letter has
    // length 4 although it takes five bytes.
    const auto length = utf8_length(text);
    if (spec.min_length && length < *spec.min_length) {
        fail(errors, "string_too_short", loc,
             fmt::format("Legalább {} karakter szükséges.", *spec.min_length));
        return false;
    }
    if (spec.max_length && length > *spec.max_length) {
        fail(errors, "string_too_long", loc, fmt::format("Legfeljebb {} karakter lehet.", *spec.max_length));
        return false;
    }
    return true;
}

// A body and its values are either a sorted Json read only (const Json), or an OrderedJson whose values
// are taken over.
template <class B>
bool validate_body(const ModelSchema& model, B& body, const Json& loc, OrderedJson& values,
                   std::set<std::string>& fields_set, Json& errors);

// One value against a scalar type; writes the normalised value.
template <class B>
bool check_value(FieldType type, const FieldSpec& spec, B& value, const Json& loc, OrderedJson& out,
                 Json& errors);

// Items are checked before the list's length, so a list can report bad items and a wrong count
// together. A value that is not a list gets a single failure.
template <class B>
bool check_list(const FieldSpec& spec, B& value, const Json& loc, OrderedJson& out, Json& errors)
{
    if (!value.is_array()) {
        fail(errors, "list_type", loc, "Listát kell megadni.");
        return false;
    }
    bool ok = true;
    out = OrderedJson::array();
    for (std::size_t i = 0; i < value.size(); ++i) {
        const Json item_loc = at(loc, i);
        OrderedJson item_out;
        if (spec.item_type == FieldType::model) {
            // The names a nested body contained are dropped, so structs built for list items have
            // an empty fields_set. The call stands in front of "&& ok" so that later items are
            // still checked after one has failed.
            std::set<std::string> ignored;
            ok = validate_body(*spec.item_model, value[i], item_loc, item_out, ignored, errors) && ok;
        } else if (spec.item_type == FieldType::any) {
            item_out = free_value(value[i]);
        } else {
            // The item spec carries the type alone. The list's min_length and max_length count
            // items and must not reach the texts inside: with min_length 2, ["a","b"] passes
            // though each text has one character.
            FieldSpec item_spec;
            item_spec.type = spec.item_type;
            ok = check_value(spec.item_type, item_spec, value[i], item_loc, item_out, errors) && ok;
        }
        // A failed item is pushed too, as null or partly filled; the false result tells the caller
        // to drop the list.
        out.push_back(std::move(item_out));
    }
    // The size is still right after free_value() took items over, because a move empties an
    // element but does not remove it from the array.
    if (spec.min_length && value.size() < *spec.min_length) {
        fail(errors, "too_short", loc,
             fmt::format("Legalább {} elemet kell megadni (most {} van).", *spec.min_length, value.size()));
        return false;
    }
    if (spec.max_length && value.size() > *spec.max_length) {
        fail(errors, "too_long", loc,
             fmt::format("Legfeljebb {} elem adható meg (most {} van).", *spec.max_length, value.size()));
        return false;
    }
    return ok;
}

// Types are not converted from text: "5" is refused for an integer and "true" for a boolean. A
// null comes here only when the field is not nullable, and it then fails the type check except for
// the type any. Scalar branches write out after their last check.
template <class B>
bool check_value(FieldType type, const FieldSpec& spec, B& value, const Json& loc, OrderedJson& out,
                 Json& errors)
{
    switch (type) {
    case FieldType::text:
    case FieldType::choice:
    case FieldType::email: {
        if (!value.is_string()) {
            if (type == FieldType::choice) {
                fail(errors, "literal_error", loc, choice_message(spec.choices));
            } else {
                fail(errors, "string_type", loc, "Szöveget kell megadni.");
            }
            return false;
        }
        const auto& text = value.template get_ref<const std::string&>();
        if (type == FieldType::choice) {
            if (std::find(spec.choices.begin(), spec.choices.end(), text) == spec.choices.end()) {
                fail(errors, "literal_error", loc, choice_message(spec.choices));
                return false;
            }
        } else if (type == FieldType::email) {
            if (!is_valid_email(text)) {
                fail(errors, "value_error", loc, "Érvénytelen e-mail-cím.");
                return false;
            }
        } else {
            if (!check_text_length(spec, text, loc, errors))
                return false;
            // An empty pattern means no check. The whole text has to match, so [a-z]+ refuses
            // "ab1". The expression works on bytes, where a letter outside ASCII counts as two or
            // more.
            if (!spec.pattern.empty() && !std::regex_match(text, std::regex(spec.pattern))) {
                fail(errors, "string_pattern_mismatch", loc, "Az érték formája nem megfelelő.");
                return false;
            }
        }
        out = text;
        return true;
    }
    case FieldType::integer: {
        std::int64_t whole = 0;
        if (value.is_number_integer()) {
            whole = value.template get<std::int64_t>();
        } else if (value.is_number_float()) {
            const double number = value.template get<double>();
            // A float is accepted when it holds a whole number: 3.0 becomes 3 and 3.5 is refused.
            // The 9.2e18 limit lies just below 2^63, about 9.223e18, so the cast below cannot
            // overflow.
            if (!std::isfinite(number) || std::floor(number) != number || std::fabs(number) > 9.2e18) {
                fail(errors, "int_from_float", loc, "Egész számot kell megadni, törtrész nélkül.");
                return false;
            }
            whole = static_cast<std::int64_t>(number);
        } else {
            fail(errors, "int_type", loc, "Egész számot kell megadni.");
            return false;
        }
        if (!check_bounds(spec, static_cast<double>(whole), loc, errors))
            return false;
        out = whole;
        return true;
    }
    case FieldType::number: {
        if (!value.is_number()) {
            fail(errors, "float_type", loc, "Számot kell megadni.");
            return false;
        }
        // Whole numbers are accepted as well and are stored as floating point, so 3 is kept as
        // 3.0.
        const double number = value.template get<double>();
        if (!check_bounds(spec, number, loc, errors))
            return false;
        out = number;
        return true;
    }
    case FieldType::boolean:
        if (!value.is_boolean()) {
            fail(errors, "bool_type", loc, "Igen vagy nem értéket kell megadni.");
            return false;
        }
        out = value.template get<bool>();
        return true;
    case FieldType::timestamp:
        // Parsing here is only a test. The text is kept as sent, and the instant is worked out
        // again when from_values() fills a TimeStamp.
        if (!value.is_string() || !common::parse_iso(value.template get_ref<const std::string&>())) {
            fail(errors, "datetime_from_date_parsing", loc, "Érvényes dátumot és időpontot kell megadni.");
            return false;
        }
        out = value.template get_ref<const std::string&>();
        return true;
    case FieldType::object:
        if (!value.is_object()) {
            fail(errors, "dict_type", loc, "Objektumot kell megadni.");
            return false;
        }
        out = free_value(value);
        return true;
    case FieldType::any:
        out = free_value(value);
        return true;
    case FieldType::list:
        return check_list(spec, value, loc, out, errors);
    // Nested models occur as list items, and check_list() passes those straight to validate_body()
    // without coming here.
    case FieldType::model:
        break;
    }
    return false;
}

const char* json_type_name(FieldType type)
{
    switch (type) {
    case FieldType::text:
    case FieldType::choice:
    case FieldType::email:
    case FieldType::timestamp:
        return "string";
    case FieldType::integer:
        return "integer";
    case FieldType::number:
        return "number";
    case FieldType::boolean:
        return "boolean";
    case FieldType::object:
        return "object";
    case FieldType::list:
        return "array";
    // These two need no name: scalar_schema() returns before asking for one when the type is any
    // or a model with its item_model set.
    case FieldType::any:
    case FieldType::model:
        break;
    }
    return "";
}

OrderedJson scalar_schema(const FieldSpec& spec, FieldType type)
{
    OrderedJson schema = OrderedJson::object();
    // Only the reference is written; the nested model's own schema has to be published under that
    // name, see referenced_models().
    if (type == FieldType::model && spec.item_model) {
        schema["$ref"] = "#/components/schemas/" + spec.item_model->name();
        return schema;
    }
    // An empty schema accepts every value, which is what check_value() does for this type.
    if (type == FieldType::any)
        return schema;
    schema["type"] = json_type_name(type);
    if (type == FieldType::choice)
        schema["enum"] = spec.choices;
    if (type == FieldType::email)
        schema["format"] = "email";
    if (type == FieldType::timestamp)
        schema["format"] = "date-time";
    // The length limits have two meanings: characters for a text, written here, and items for a
    // list, written as minItems and maxItems further down.
    if (type == FieldType::text) {
        if (spec.min_length)
            schema["minLength"] = *spec.min_length;
        if (spec.max_length)
            schema["maxLength"] = *spec.max_length;
        if (!spec.pattern.empty())
            schema["pattern"] = spec.pattern;
    }
    if (type == FieldType::integer || type == FieldType::number) {
        if (spec.minimum)
            schema["minimum"] = *spec.minimum;
        if (spec.maximum)
            schema["maximum"] = *spec.maximum;
    }
    if (type == FieldType::list) {
        // Passes on the nested model but not the list's limits, in step with the bare item spec
        // that check_list() uses.
        FieldSpec item;
        item.item_model = spec.item_model;
        schema["items"] = scalar_schema(item, spec.item_type);
        if (spec.min_length)
            schema["minItems"] = *spec.min_length;
        if (spec.max_length)
            schema["maxItems"] = *spec.max_length;
    }
    return schema;
}

// A label has 1 to 63 bytes and no hyphen at either end. Bytes from 0x80 up pass, so names written
// in UTF-8 letters are accepted.
bool valid_domain_label(std::string_view label)
{
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        return false;
    // The unsigned type matters: std::isalnum is undefined for the negative values a plain char
    // can give.
    for (unsigned char c : label) {
        if (!(std::isalnum(c) || c == '-' || c >= 0x80))
            return false;
    }
    return true;
}

} // namespace

// what() is a fixed text; the failures themselves are found only in detail().
RequestValidationError::RequestValidationError(Json detail)
    : std::runtime_error("request validation failed"), m_detail(std::move(detail))
{}

// Gives nullptr for an unknown name. The pointer leads into m_fields, so adding another field to
// the model can invalidate it.
const FieldSpec* ModelSchema::field(std::string_view name) const
{
    for (const auto& spec : m_fields) {
        if (spec.name == name)
            return &spec;
    }
    return nullptr;
}

namespace
{

template <class B>
bool validate_body(const ModelSchema& model, B& body, const Json& loc, OrderedJson& values,
                   std::set<std::string>& fields_set, Json& errors)
{
    if (!body.is_object()) {
        fail(errors, "model_attributes_type", loc, "A kérés törzsének JSON objektumnak kell lennie.");
        return false;
    }
    bool ok = true;
    values = OrderedJson::object();
    // The loop follows the model, not the body. Values therefore come out in model order, keys the
    // model does not know are passed over without a failure, and one bad field does not stop the
    // others from being checked.
    for (const auto& spec : model.fields()) {
        const Json field_loc = at(loc, spec.name);
        const auto found = body.find(spec.name);
        if (found == body.end()) {
            if (spec.required) {
                fail(errors, "missing", field_loc, "Kötelező mező.");
                ok = false;
            } else {
                // The default goes in unchecked and the name stays out of fields_set, which lets
                // was_set() tell an omitted field from one sent with the default value.
                values[spec.name] = spec.default_value;
            }
            continue;
        }
        // Recorded before the value is checked, so a field given as null, or one that fails,
        // counts as sent.
        fields_set.insert(spec.name);
        if (found->is_null() && spec.nullable) {
            values[spec.name] = nullptr;
            continue;
        }
        OrderedJson normalised;
        if (check_value(spec.type, spec, *found, field_loc, normalised, errors)) {
            // A failed field gets no entry in values. from_values() looks up every field with
            // at(), which throws for an absent key, so it may run only after a true result.
            values[spec.name] = std::move(normalised);
        } else {
            ok = false;
        }
    }
    return ok;
}

} // namespace

// values is started afresh for an object body, while errors and fields_set are added to, so
// callers begin with an empty set and an array.
bool ModelSchema::validate(const Json& body, const Json& loc, OrderedJson& values,
                           std::set<std::string>& fields_set, Json& errors) const
{
    return validate_body(*this, body, loc, values, fields_set, errors);
}

bool ModelSchema::validate_taking(OrderedJson&& body, const Json& loc, OrderedJson& values,
                                  std::set<std::string>& fields_set, Json& errors) const
{
    // The named parameter is an lvalue here, so the template works on a mutable OrderedJson and
    // picks the free_value() that moves. The body may be partly emptied even when validation
    // fails.
    return validate_body(*this, body, loc, values, fields_set, errors);
}

Json ModelSchema::errors_of(const Json& body) const
{
    OrderedJson values;
    std::set<std::string> set;
    Json errors = Json::array();
    validate(body, Json::array({"body"}), values, set, errors);
    return errors;
}

OrderedJson ModelSchema::json_schema() const
{
    OrderedJson properties = OrderedJson::object();
    std::vector<std::string> required;
    for (const auto& spec : m_fields) {
        OrderedJson schema = scalar_schema(spec, spec.type);
        // The wrapping comes before default and writeOnly are added, so those two stand beside
        // anyOf and not inside its first branch.
        if (spec.nullable)
            schema = OrderedJson{{"anyOf", OrderedJson::array({schema, OrderedJson{{"type", "null"}}})}};
        if (spec.required) {
            required.push_back(spec.name);
        } else {
            schema["default"] = spec.default_value;
        }
        if (spec.secret)
            schema["writeOnly"] = true;
        properties[spec.name] = std::move(schema);
    }
    OrderedJson out = OrderedJson::object();
    out["title"] = m_name;
    out["type"] = "object";
    out["properties"] = std::move(properties);
    if (!required.empty())
        out["required"] = required;
    return out;
}

// Lists direct references only, in field order, and a model used by two fields appears twice. A
// caller that wants the whole tree has to follow the results itself. The pointers are not owned.
std::vector<const ModelSchema*> ModelSchema::referenced_models() const
{
    std::vector<const ModelSchema*> out;
    for (const auto& spec : m_fields) {
        if (spec.item_model)
            out.push_back(spec.item_model);
    }
    return out;
}

void ModelSchema::take_column_limits(std::string_view table)
{
    for (auto& spec : m_fields) {
        // A limit set earlier by length() or at_most() stays in force, and fields added after this
        // call are not reached.
        if (spec.type != FieldType::text || spec.max_length)
            continue;
        // A lookup that throws out_of_range leaves the field without a limit and the loop goes on,
        // so a model may have texts that are not columns of the table.
        try {
            if (auto limit = tables::max_length(table, spec.name))
                spec.max_length = *limit;
        } catch (const std::out_of_range&) {
        }
    }
}

// Paths carry the index, so a missing name in the third item is reported at ["body",2,"name"]. The
// values are thrown away; parse_list() validates again to get them once this list is empty.
Json list_errors(const ModelSchema& item_model, const Json& body)
{
    Json errors = Json::array();
    const Json loc = Json::array({"body"});
    if (!body.is_array()) {
        fail(errors, "list_type", loc, "Listát kell megadni.");
        return errors;
    }
    for (std::size_t i = 0; i < body.size(); ++i) {
        OrderedJson values;
        std::set<std::string> set;
        item_model.validate(body[i], at(loc, i), values, set, errors);
    }
    return errors;
}

std::optional<Json> parse_body_json(std::string_view body_text)
{
    try {
        // Malformed text and too deep nesting end differently: the first gives nullopt and leaves
        // the answer to the caller, the second throws with its own message.
        return common::parse_request_json(body_text, {.special_numbers = true});
    } catch (const common::JsonTooDeep&) {
        Json errors = Json::array();
        fail(errors, "json_invalid", Json::array({"body"}), common::JSON_TOO_DEEP);
        throw RequestValidationError(std::move(errors));
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

std::int64_t parse_path_integer(const std::string& text, const std::string& name)
{
    try {
        std::size_t used = 0;
        const auto value = std::stoll(text, &used);
        // std::stoll stops at the first character it cannot use: for "12ab" it reads 12 with used
        // at 2, while the size is 4, so the text is refused. Empty and out-of-range texts throw
        // and reach the same refusal below.
        if (used == text.size())
            return value;
    } catch (const std::exception&) {
    }
    throw RequestValidationError(Json::array({{{"type", "int_parsing"},
                                               {"loc", Json::array({"path", name})},
                                               {"msg", "Egész számot kell megadni."},
                                               {"input", text}}}));
}

Json parse_object_body(std::string_view body_text)
{
    auto body = parse_body_json(body_text);
    if (!body)
        throw RequestValidationError(json_decode_errors(body_text));
    // The text was valid JSON but an array, a scalar or null; the refused value is sent back under
    // "input".
    if (!body->is_object())
        throw RequestValidationError(Json::array({{{"type", "dict_type"},
                                                   {"loc", Json::array({"body"})},
                                                   {"msg", "Objektumot kell megadni."},
                                                   {"input", *body}}}));
    return *body;
}

std::string choice_message(const std::vector<std::string>& choices)
{
    return "Az érték ezek egyike lehet: " + choices_text(choices) + ".";
}

Json json_decode_errors(std::string_view body_text)
{
    Json errors = Json::array();
    // A body that is empty or only white space is reported as missing, not as unreadable JSON.
    if (common::trim(body_text).empty()) {
        fail(errors, "missing", Json::array({"body"}), "Kötelező mező.");
    } else {
        fail(errors, "json_invalid", Json::array({"body"}), JSON_UNREADABLE_TEXT);
    }
    return errors;
}

bool is_valid_email(std::string_view text)
{
    if (text.size() > 254)
        return false;
    const auto at_sign = text.rfind('@');
    if (at_sign == std::string_view::npos || at_sign == 0 || at_sign + 1 >= text.size())
        return false;
    const auto local = text.substr(0, at_sign);
    const auto domain = text.substr(at_sign + 1);
    if (local.size() > 64 || local.front() == '.' || local.back() == '.' ||
        local.find("..") != std::string_view::npos)
        return false;
    static constexpr std::string_view allowed = "!#$%&'*+-/=?^_`{|}~.";
    for (unsigned char c : local) {
        if (!(std::isalnum(c) || c >= 0x80 || allowed.find(static_cast<char>(c)) != std::string_view::npos))
            return false;
    }
    std::size_t labels = 0;
    std::size_t start = 0;
    std::string_view last;
    // The "<=" lets a trailing dot count: for "a.hu." the last start equals the size, and the
    // empty label found there is refused. Without a trailing dot, start ends one past the size and
    // the loop stops with the top-level label in last.
    while (start <= domain.size()) {
        auto end = domain.find('.', start);
        if (end == std::string_view::npos)
            end = domain.size();
        last = domain.substr(start, end - start);
        if (!valid_domain_label(last))
            return false;
        ++labels;
        start = end + 1;
    }
    if (labels < 2)
        return false;
    // A top-level label of digits only is an address, not a domain.
    return std::any_of(last.begin(), last.end(), [](unsigned char c) { return !std::isdigit(c); });
}

std::size_t utf8_length(std::string_view text)
{
    std::size_t count = 0;
    for (unsigned char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. "é" is C3 A9: C3 masks
        // to C0 and counts, A9 masks to 80 and does not, which gives 1.
        if ((c & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

} // namespace vyx::web
