#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"

namespace vyx::web
{

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A time stamp of a body: the text as sent and the instant it names (no offset reads as UTC).
struct TimeStamp
{
    std::string text;
    common::UtcTime utc{};
};

enum class FieldType
{
    text,
    choice,
    email,
    integer,
    number,
    boolean,
    timestamp,
    object,
    any,
    list,
    model,
};

class ModelSchema;

// One field of a request model: its type, default and constraints.
struct FieldSpec
{
    std::string name;
    FieldType type = FieldType::text;
    bool required = true;
    bool nullable = false;
    OrderedJson default_value;
    // Characters for text, items for lists; both ends included.
    std::optional<std::size_t> min_length;
    std::optional<std::size_t> max_length;
    std::optional<double> minimum;
    std::optional<double> maximum;
    std::vector<std::string> choices;
    // Must match the whole text (ECMAScript syntax).
    std::string pattern;
    // Items of a list, or the nested model of a list of models.
    FieldType item_type = FieldType::any;
    const ModelSchema* item_model = nullptr;
    bool secret = false;
};

// The list of failures of a body, answered as 422 {"detail": [...]} before the handler runs.
class RequestValidationError : public std::runtime_error
{
public:
    explicit RequestValidationError(Json detail);
    const Json& detail() const { return m_detail; }

private:
    Json m_detail;
};

// What every validated model carries beside its typed fields.
struct RequestModel
{
    // Fields the body actually contained (also those given as null).
    std::set<std::string> fields_set;
    // Every field in model order, defaults filled in, as JSON.
    OrderedJson values;

    bool was_set(std::string_view name) const { return fields_set.count(std::string(name)) > 0; }
};

// The untyped half of a model: field specs, validation and the schema document.
class ModelSchema
{
public:
    explicit ModelSchema(std::string name) : m_name(std::move(name)) {}
    ModelSchema(std::string name, std::vector<FieldSpec> fields)
        : m_name(std::move(name)), m_fields(std::move(fields))
    {}
    virtual ~ModelSchema() = default;

    const std::string& name() const { return m_name; }
    const std::vector<FieldSpec>& fields() const { return m_fields; }
    const FieldSpec* field(std::string_view name) const;

    // Checks body against the fields. On success fills values (every field, defaults applied) and
    // fields_set; every failure is appended to errors with its location below loc.
    bool validate(const Json& body, const Json& loc, OrderedJson& values, std::set<std::string>& fields_set,
                  Json& errors) const;
    // The same for a body read in its own key order (common::try_parse_plain_ordered_json): the same
    // failures, and its values move into values as they were read instead of being copied.
    bool validate_taking(OrderedJson&& body, const Json& loc, OrderedJson& values,
                         std::set<std::string>& fields_set, Json& errors) const;
    // The failures of a body as the "detail" list; empty when the body is valid.
    Json errors_of(const Json& body) const;

    // JSON Schema of the model for the interface description; nested models are named by reference.
    OrderedJson json_schema() const;
    // The nested models this one refers to.
    std::vector<const ModelSchema*> referenced_models() const;

protected:
    // Texts without a limit of their own take the limit of the column of the same name.
    void take_column_limits(std::string_view table);

    std::string m_name;
    std::vector<FieldSpec> m_fields;
};

namespace detail
{

template <class M>
struct is_optional : std::false_type
{};
template <class M>
struct is_optional<std::optional<M>> : std::true_type
{};

template <class M>
struct is_vector : std::false_type
{};
template <class M>
struct is_vector<std::vector<M>> : std::true_type
{};

template <class M>
M from_values(const OrderedJson& value);

template <class M>
concept ModelType = requires
{
    M::model();
};

template <class M>
M from_values(const OrderedJson& value)
{
    if constexpr (is_optional<M>::value) {
        if (value.is_null())
            return std::nullopt;
        return from_values<typename M::value_type>(value);
    } else if constexpr (std::is_same_v<M, TimeStamp>) {
        TimeStamp stamp;
        stamp.text = value.get<std::string>();
        stamp.utc = common::parse_iso(stamp.text).value_or(common::UtcTime{});
        return stamp;
    } else if constexpr (std::is_same_v<M, Json>) {
        return Json::parse(value.dump());
    } else if constexpr (ModelType<M>) {
        return M::model().from_values(value);
    } else if constexpr (is_vector<M>::value) {
        M out;
        for (const auto& item : value)
            out.push_back(from_values<typename M::value_type>(item));
        return out;
    } else {
        return value.get<M>();
    }
}

} // namespace detail

// A request model bound to its C++ type T (derived from RequestModel): the same field list validates
// bodies, fills the struct and describes it in the interface description.
template <class T>
class Model : public ModelSchema
{
public:
    explicit Model(std::string name) : ModelSchema(std::move(name)) {}

    // Takes over the fields of a base model, in front of this model's own.
    template <class B>
    Model& extend(const Model<B>& base)
    {
        static_assert(std::is_base_of_v<B, T>);
        for (std::size_t i = 0; i < base.fields().size(); ++i) {
            m_fields.push_back(base.fields()[i]);
            auto assign = base.assigner(i);
            m_assign.push_back([assign](T& target, const OrderedJson& value) { assign(target, value); });
        }
        return *this;
    }

    Model& text(std::string name, std::string T::*member)
    {
        return add(std::move(name), FieldType::text, member);
    }
    Model& text(std::string name, std::optional<std::string> T::*member)
    {
        return add(std::move(name), FieldType::text, member);
    }
    Model& choice(std::string name, std::string T::*member, std::vector<std::string> choices)
    {
        add(std::move(name), FieldType::choice, member);
        m_fields.back().choices = std::move(choices);
        return *this;
    }
    Model& email(std::string name, std::string T::*member)
    {
        return add(std::move(name), FieldType::email, member);
    }
    Model& integer(std::string name, std::int64_t T::*member)
    {
        return add(std::move(name), FieldType::integer, member);
    }
    Model& integer(std::string name, std::optional<std::int64_t> T::*member)
    {
        return add(std::move(name), FieldType::integer, member);
    }
    Model& number(std::string name, double T::*member)
    {
        return add(std::move(name), FieldType::number, member);
    }
    Model& number(std::string name, std::optional<double> T::*member)
    {
        return add(std::move(name), FieldType::number, member);
    }
    Model& boolean(std::string name, bool T::*member)
    {
        return add(std::move(name), FieldType::boolean, member);
    }
    Model& boolean(std::string name, std::optional<bool> T::*member)
    {
        return add(std::move(name), FieldType::boolean, member);
    }
    Model& timestamp(std::string name, TimeStamp T::*member)
    {
        return add(std::move(name), FieldType::timestamp, member);
    }
    Model& timestamp(std::string name, std::optional<TimeStamp> T::*member)
    {
        return add(std::move(name), FieldType::timestamp, member);
    }
    Model& object(std::string name, Json T::*member)
    {
        add(std::move(name), FieldType::object, member);
        return *this;
    }
    Model& object(std::string name, OrderedJson T::*member)
    {
        add(std::move(name), FieldType::object, member);
        return *this;
    }
    Model& text_list(std::string name, std::vector<std::string> T::*member)
    {
        add(std::move(name), FieldType::list, member);
        m_fields.back().item_type = FieldType::text;
        return *this;
    }
    Model& object_list(std::string name, std::vector<Json> T::*member)
    {
        add(std::move(name), FieldType::list, member);
        m_fields.back().item_type = FieldType::object;
        return *this;
    }
    Model& object_list(std::string name, std::vector<OrderedJson> T::*member)
    {
        add(std::move(name), FieldType::list, member);
        m_fields.back().item_type = FieldType::object;
        return *this;
    }
    Model& object_list(std::string name, std::optional<std::vector<Json>> T::*member)
    {
        add(std::move(name), FieldType::list, member);
        m_fields.back().item_type = FieldType::object;
        return *this;
    }
    Model& any_list(std::string name, std::vector<Json> T::*member)
    {
        add(std::move(name), FieldType::list, member);
        m_fields.back().item_type = FieldType::any;
        return *this;
    }
    template <class N>
    Model& model_list(std::string name, std::vector<N> T::*member)
    {
        add(std::move(name), FieldType::list, member);
        m_fields.back().item_type = FieldType::model;
        m_fields.back().item_model = &N::model();
        return *this;
    }

    // Modifiers of the field added last.
    Model& def(OrderedJson value)
    {
        m_fields.back().required = false;
        m_fields.back().default_value = std::move(value);
        return *this;
    }
    Model& length(std::size_t min, std::size_t max)
    {
        m_fields.back().min_length = min;
        m_fields.back().max_length = max;
        return *this;
    }
    Model& at_most(std::size_t max)
    {
        m_fields.back().max_length = max;
        return *this;
    }
    Model& range(std::optional<double> min, std::optional<double> max = std::nullopt)
    {
        m_fields.back().minimum = min;
        m_fields.back().maximum = max;
        return *this;
    }
    Model& pattern(std::string expression)
    {
        m_fields.back().pattern = std::move(expression);
        return *this;
    }
    Model& secret()
    {
        m_fields.back().secret = true;
        return *this;
    }
    // The columns of this table limit the texts that name them.
    Model& columns_of(std::string_view table)
    {
        take_column_limits(table);
        return *this;
    }

    // Validated values (as validate() leaves them) into the struct.
    T from_values(OrderedJson values, std::set<std::string> fields_set = {}) const
    {
        T target{};
        for (std::size_t i = 0; i < m_fields.size(); ++i)
            m_assign[i](target, values.at(m_fields[i].name));
        target.values = std::move(values);
        target.fields_set = std::move(fields_set);
        return target;
    }

    // Validates and fills the struct; throws RequestValidationError with every failure.
    T parse(const Json& body) const
    {
        OrderedJson values;
        std::set<std::string> set;
        Json errors = Json::array();
        if (!validate(body, Json::array({"body"}), values, set, errors))
            throw RequestValidationError(std::move(errors));
        return from_values(std::move(values), std::move(set));
    }

    // As parse(), for a body read in its own key order: its values are taken over, so free JSON
    // fields (OrderedJson members) hold what was read, in the body's key order, without a copy made
    // through text.
    T parse_taking(OrderedJson body) const
    {
        OrderedJson values;
        std::set<std::string> set;
        Json errors = Json::array();
        if (!validate_taking(std::move(body), Json::array({"body"}), values, set, errors))
            throw RequestValidationError(std::move(errors));
        return from_values(std::move(values), std::move(set));
    }

    // A body that is a JSON array of this model.
    std::vector<T> parse_list(const Json& body) const;

    std::function<void(T&, const OrderedJson&)> assigner(std::size_t index) const { return m_assign[index]; }

private:
    template <class M>
    Model& add(std::string name, FieldType type, M T::*member)
    {
        FieldSpec spec;
        spec.name = std::move(name);
        spec.type = type;
        if constexpr (detail::is_optional<M>::value) {
            spec.nullable = true;
            spec.required = false;
            spec.default_value = nullptr;
        }
        m_fields.push_back(std::move(spec));
        m_assign.push_back([member](T& target, const OrderedJson& value) {
            target.*member = detail::from_values<M>(value);
        });
        return *this;
    }

    std::vector<std::function<void(T&, const OrderedJson&)>> m_assign;
};

// The failures of a JSON array body whose items are item_model.
Json list_errors(const ModelSchema& item_model, const Json& body);

template <class T>
std::vector<T> Model<T>::parse_list(const Json& body) const
{
    Json errors = list_errors(*this, body);
    if (!errors.empty())
        throw RequestValidationError(std::move(errors));
    std::vector<T> out;
    for (const auto& item : body) {
        OrderedJson values;
        std::set<std::string> set;
        Json ignored = Json::array();
        validate(item, Json::array(), values, set, ignored);
        out.push_back(from_values(std::move(values), std::move(set)));
    }
    return out;
}

// The answer to a body that does not read as JSON; the JSON library's own text is never shown.
inline constexpr const char* JSON_UNREADABLE_TEXT = "A kérés törzse nem olvasható JSON.";

// The failure list for a body that is not JSON at all.
Json json_decode_errors(std::string_view body_text);

// The failure text for a value outside the listed choices, as the models word it.
std::string choice_message(const std::vector<std::string>& choices);

// Parses a request body text and validates it as T (or a list of T); throws RequestValidationError.
template <class T>
T parse_body(std::string_view body_text);
template <class T>
std::vector<T> parse_body_list(std::string_view body_text);

// The body as JSON; std::nullopt when it is malformed. One nested deeper than the request limit
// throws RequestValidationError at once.
std::optional<Json> parse_body_json(std::string_view body_text);

template <class T>
T parse_body(std::string_view body_text)
{
    auto body = parse_body_json(body_text);
    if (!body)
        throw RequestValidationError(json_decode_errors(body_text));
    return T::model().parse(*body);
}

template <class T>
std::vector<T> parse_body_list(std::string_view body_text)
{
    auto body = parse_body_json(body_text);
    if (!body)
        throw RequestValidationError(json_decode_errors(body_text));
    return T::model().parse_list(*body);
}

// A path parameter as a whole number; anything else is refused as the request models refuse it.
std::int64_t parse_path_integer(const std::string& text, const std::string& name);
// A free JSON object body; anything else is refused as the request models refuse it.
Json parse_object_body(std::string_view body_text);

// Syntactic check of an e-mail address (local part, "@", a domain of at least two labels).
bool is_valid_email(std::string_view text);

// Characters (code points) of UTF-8 text.
std::size_t utf8_length(std::string_view text);

} // namespace vyx::web
