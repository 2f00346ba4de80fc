/*
 * Gives the start record its shown label, its field-by-field comparison and its JSON form. Writing
 * turns absent optionals into null, and reading starts from a default record and fills in what the
 * JSON holds. The reading goes through a set of overloads named read, chosen by the type of the
 * field, which decide what a missing, null or differently typed value does. The comparison, the
 * writer and the reader each list the fields by hand, so a new field has to be added to all three.
 */
#include "models/rider.h"

#include <tuple>
#include <utility>

#include "common/json.h"

namespace vyx::models
{

// The parameters have the names of the fields: in this list the name before the bracket is the
// field and the name inside it is the parameter. Fields not listed keep their defaults from the
// header, such as NOT_STARTED for both statuses.
Rider::Rider(int order, std::string license_no, std::string rider_name, std::string horse_no,
             std::string horse_name, std::string club, std::string category)
    : order(order), license_no(std::move(license_no)), rider_name(std::move(rider_name)),
      horse_no(std::move(horse_no)), horse_name(std::move(horse_name)), club(std::move(club)),
      category(std::move(category))
{}

std::string start_order_label(const Rider& rider)
{
    // With order 3 and order_text "R1" the label is "R1"; with an empty order_text it is "3". The
    // display name builds on this, so it then begins with "R1. " or "3. ".
    return rider.order_text.empty() ? std::to_string(rider.order) : rider.order_text;
}

std::string Rider::display_name() const
{
    return start_order_label(*this) + ". " + rider_name + " - " + horse_name;
}

namespace
{

using Json = nlohmann::json;

Json cells_to_json(const ProtocolCells& cells)
{
    // Starting from an explicit object makes an empty map come out as {} and not as null.
    Json json = Json::object();
    for (const auto& [label, value] : cells) {
        json[label] = cell_to_json(value);
    }
    return json;
}

// Works for every T that converts to JSON; a ResultSnapshot gets there through its own to_json.
template <typename T>
Json optional_to_json(const std::optional<T>& value)
{
    // Round brackets matter for the field that itself holds JSON: with braces the library can take
    // the value as a one-element list and wrap it in an array.
    return value ? Json(*value) : Json(nullptr);
}

// Treats a missing key and a null alike, so the readers below need only one test. The pointer goes
// into the given JSON and is good only while that JSON lives unchanged.
const Json* member(const Json& json, const char* key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// Texts written as numbers by older writers (horse numbers, licences) are read as their text.
void read(const Json& json, const char* key, std::string& field)
{
    if (const Json* value = member(json, key)) {
        // A number takes the route of a protocol cell, where a whole floating value counts as a
        // number: both 12 and 12.0 end up as "12". A missing or null value leaves the field
        // untouched.
        field = value->is_string() ? value->get<std::string>() : cell_text(cell_from_json(*value));
    }
}

// Serves the plain number and flag fields. For texts, cells and label lists the non-template
// overloads win, and for optionals the more specialised template below does. An absent value
// leaves the field as it is, which is its default because from_json resets the record first.
template <typename T>
void read(const Json& json, const char* key, T& field)
{
    if (const Json* value = member(json, key)) {
        field = value->get<T>();
    }
}

template <typename T>
void read(const Json& json, const char* key, std::optional<T>& field)
{
    const Json* value = member(json, key);
    // Unlike the plain fields, an optional is assigned in either case, so an absent value clears
    // what was there. Naming the type on the first branch lets std::nullopt convert to it; the two
    // branches would otherwise have no common type.
    field = value ? std::optional<T>(value->get<T>()) : std::nullopt;
}

void read(const Json& json, const char* key, ProtocolCells& field)
{
    field.clear();
    // A value that is not an object gives no cells and does not throw, unlike a wrong kind in a
    // number field.
    if (const Json* value = member(json, key); value && value->is_object()) {
        for (const auto& [label, cell] : value->items()) {
            field.emplace(label, cell_from_json(cell));
        }
    }
}

void read(const Json& json, const char* key, std::vector<std::string>& field)
{
    field.clear();
    if (const Json* value = member(json, key); value && value->is_array()) {
        for (const auto& label : *value) {
            // Labels written as numbers become text, so 3 reads as "3". A null label becomes empty
            // text and keeps its place, so the labels after it do not shift.
            field.push_back(label.is_string() ? label.get<std::string>() : cell_text(cell_from_json(label)));
        }
    }
}

} // namespace

namespace
{

// Needed because ResultSnapshot has no operator==, which comparing the optionals directly would
// require. Two absent snapshots are equal, and an absent one differs from a present but empty one.
// Entries are compared in order: the same keys and values set in another order count as different,
// which can happen after a JSON round trip, since that sorts the keys.
bool same_snapshot(const std::optional<ResultSnapshot>& left, const std::optional<ResultSnapshot>& right)
{
    if (left.has_value() != right.has_value()) {
        return false;
    }
    return !left.has_value() || left->entries == right->entries;
}

} // namespace

bool same_rider_fields(const Rider& left, const Rider& right)
{
    // The two snapshots are compared here because they cannot join the tuple below, whose
    // comparison needs operator== on each element.
    if (!same_snapshot(left.protocol_original_result, right.protocol_original_result) ||
        !same_snapshot(left.published_result_snapshot, right.published_result_snapshot)) {
        return false;
    }
    // Every other field, in declaration order; a field added to Rider belongs here too.
    const auto fields = [](const Rider& r) {
        // std::tie holds references, so no text or map is copied. This relies on the lambda taking
        // the record by reference: with a by-value parameter the tuple would refer to a record
        // already destroyed.
        return std::tie(
            r.order, r.order_text, r.license_no, r.rider_name, r.horse_no, r.horse_name, r.club, r.category,
            r.horse_details, r.start_fee, r.qualification_points, r.trainer, r.gender, r.birth_year,
            r.second_start, r.online_roster_key, r.manual_roster_added, r.online_roster_removed, r.time,
            r.measured_time, r.intermediate_time, r.jumping_faults, r.time_faults, r.total_faults,
            r.progressive_score, r.ideal_time, r.ideal_time_delta, r.style_score, r.style_deduction,
            r.style_deduction_override, r.style_total_score, r.style_refusals, r.table_c_penalty_seconds,
            r.table_c_refusals, r.table_c_refusal_with_knock, r.adjusted_time, r.jump_off_time,
            r.jump_off_measured_time, r.protocol_time_penalty_seconds,
            r.protocol_jump_off_time_penalty_seconds, r.jump_off_jumping_faults, r.jump_off_time_faults,
            r.jump_off_total_faults, r.jump_off_status, r.time_limit_decision, r.jump_off_time_limit_decision,
            r.protocol_faults, r.protocol_jump_off_faults, r.protocol_jump_labels, r.protocol_notes,
            r.protocol_time_faults_override, r.protocol_total_faults_override,
            r.protocol_jump_off_total_faults_override, r.status, r.exam_result, r.elimination_reason, r.rank,
            r.planned_start_time, r.protocol_result_mismatch, r.published_result_compact,
            r.published_result_found, r.excluded_from_main_by_official, r.explicit_result_deletion,
            r.championship_standing_row);
    };
    // Doubles are compared exactly, with no tolerance, so 4.0 and 4.0000001 differ. A NaN is not
    // equal even to itself, so a record holding one differs from its own copy.
    return fields(left) == fields(right);
}

void to_json(nlohmann::json& json, const Rider& rider)
{
    // Drops whatever the target held before, so no old key survives.
    json = Json::object();
    json["order"] = rider.order;
    // Left out when empty, unlike the other texts. The reader takes a missing key as the default,
    // which is empty, so the round trip gives the same record.
    if (!rider.order_text.empty())
        json["order_text"] = rider.order_text;
    json["license_no"] = rider.license_no;
    json["rider_name"] = rider.rider_name;
    json["horse_no"] = rider.horse_no;
    json["horse_name"] = rider.horse_name;
    json["club"] = rider.club;
    json["category"] = rider.category;
    json["horse_details"] = rider.horse_details;
    json["start_fee"] = rider.start_fee;
    // Null keeps "no value" apart from a real zero: 0.0 points are written as 0.0 and read back as
    // a present value.
    json["qualification_points"] = optional_to_json(rider.qualification_points);
    json["trainer"] = rider.trainer;
    json["gender"] = rider.gender;
    json["birth_year"] = optional_to_json(rider.birth_year);
    json["second_start"] = rider.second_start;
    json["online_roster_key"] = rider.online_roster_key;
    json["manual_roster_added"] = rider.manual_roster_added;
    json["online_roster_removed"] = rider.online_roster_removed;
    json["time"] = optional_to_json(rider.time);
    json["measured_time"] = optional_to_json(rider.measured_time);
    json["intermediate_time"] = optional_to_json(rider.intermediate_time);
    json["jumping_faults"] = rider.jumping_faults;
    json["time_faults"] = rider.time_faults;
    json["total_faults"] = rider.total_faults;
    json["progressive_score"] = optional_to_json(rider.progressive_score);
    json["ideal_time"] = optional_to_json(rider.ideal_time);
    json["ideal_time_delta"] = optional_to_json(rider.ideal_time_delta);
    json["style_score"] = optional_to_json(rider.style_score);
    json["style_deduction"] = rider.style_deduction;
    json["style_deduction_override"] = optional_to_json(rider.style_deduction_override);
    json["style_total_score"] = optional_to_json(rider.style_total_score);
    json["style_refusals"] = rider.style_refusals;
    json["table_c_penalty_seconds"] = rider.table_c_penalty_seconds;
    json["table_c_refusals"] = rider.table_c_refusals;
    json["table_c_refusal_with_knock"] = rider.table_c_refusal_with_knock;
    json["adjusted_time"] = optional_to_json(rider.adjusted_time);
    json["jump_off_time"] = optional_to_json(rider.jump_off_time);
    json["jump_off_measured_time"] = optional_to_json(rider.jump_off_measured_time);
    json["protocol_time_penalty_seconds"] = rider.protocol_time_penalty_seconds;
    json["protocol_jump_off_time_penalty_seconds"] = rider.protocol_jump_off_time_penalty_seconds;
    json["jump_off_jumping_faults"] = rider.jump_off_jumping_faults;
    json["jump_off_time_faults"] = rider.jump_off_time_faults;
    json["jump_off_total_faults"] = rider.jump_off_total_faults;
    json["jump_off_status"] = rider.jump_off_status;
    json["time_limit_decision"] = rider.time_limit_decision;
    json["jump_off_time_limit_decision"] = rider.jump_off_time_limit_decision;
    json["protocol_faults"] = cells_to_json(rider.protocol_faults);
    json["protocol_jump_off_faults"] = cells_to_json(rider.protocol_jump_off_faults);
    // An array keeps the labels in their given order. The cell objects above cannot do that, since
    // their keys are sorted as text and "10" comes before "2".
    json["protocol_jump_labels"] = rider.protocol_jump_labels;
    json["protocol_notes"] = rider.protocol_notes;
    json["protocol_time_faults_override"] = optional_to_json(rider.protocol_time_faults_override);
    json["protocol_total_faults_override"] = optional_to_json(rider.protocol_total_faults_override);
    json["protocol_jump_off_total_faults_override"] =
        optional_to_json(rider.protocol_jump_off_total_faults_override);
    json["status"] = rider.status;
    json["exam_result"] = rider.exam_result;
    json["elimination_reason"] = rider.elimination_reason;
    json["rank"] = optional_to_json(rider.rank);
    json["planned_start_time"] = rider.planned_start_time;
    json["protocol_result_mismatch"] = rider.protocol_result_mismatch;
    // A present snapshot without entries is written as {} and so stays distinct from an absent
    // one, which is null.
    json["protocol_original_result"] = optional_to_json(rider.protocol_original_result);
    json["published_result_snapshot"] = optional_to_json(rider.published_result_snapshot);
    json["published_result_compact"] = rider.published_result_compact;
    json["published_result_found"] = rider.published_result_found;
    json["excluded_from_main_by_official"] = rider.excluded_from_main_by_official;
    json["explicit_result_deletion"] = rider.explicit_result_deletion;
    // This record is written whole, whatever its keys. If it holds a JSON null, it reads back as
    // absent, since the reader cannot tell the two apart.
    json["championship_standing_row"] = optional_to_json(rider.championship_standing_row);
}

void from_json(const nlohmann::json& json, Rider& rider)
{
    // The reset has to come before the reads: most of them leave a field alone when its key is
    // missing, so values from an earlier use of the record would otherwise remain. If a later read
    // throws, the record is left partly filled.
    rider = Rider();
    // Anything but an object gives a default record and no error.
    if (!json.is_object()) {
        return;
    }
    read(json, "order", rider.order);
    read(json, "order_text", rider.order_text);
    read(json, "license_no", rider.license_no);
    read(json, "rider_name", rider.rider_name);
    read(json, "horse_no", rider.horse_no);
    read(json, "horse_name", rider.horse_name);
    read(json, "club", rider.club);
    read(json, "category", rider.category);
    read(json, "horse_details", rider.horse_details);
    // From a text to a number field the rules change: a number in horse_no becomes text, but a
    // text such as "10" here throws and ends the whole read.
    read(json, "start_fee", rider.start_fee);
    read(json, "qualification_points", rider.qualification_points);
    read(json, "trainer", rider.trainer);
    read(json, "gender", rider.gender);
    read(json, "birth_year", rider.birth_year);
    read(json, "second_start", rider.second_start);
    read(json, "online_roster_key", rider.online_roster_key);
    read(json, "manual_roster_added", rider.manual_roster_added);
    read(json, "online_roster_removed", rider.online_roster_removed);
    read(json, "time", rider.time);
    read(json, "measured_time", rider.measured_time);
    read(json, "intermediate_time", rider.intermediate_time);
    read(json, "jumping_faults", rider.jumping_faults);
    read(json, "time_faults", rider.time_faults);
    read(json, "total_faults", rider.total_faults);
    read(json, "progressive_score", rider.progressive_score);
    read(json, "ideal_time", rider.ideal_time);
    read(json, "ideal_time_delta", rider.ideal_time_delta);
    read(json, "style_score", rider.style_score);
    read(json, "style_deduction", rider.style_deduction);
    read(json, "style_deduction_override", rider.style_deduction_override);
    read(json, "style_total_score", rider.style_total_score);
    read(json, "style_refusals", rider.style_refusals);
    read(json, "table_c_penalty_seconds", rider.table_c_penalty_seconds);
    read(json, "table_c_refusals", rider.table_c_refusals);
    read(json, "table_c_refusal_with_knock", rider.table_c_refusal_with_knock);
    read(json, "adjusted_time", rider.adjusted_time);
    read(json, "jump_off_time", rider.jump_off_time);
    read(json, "jump_off_measured_time", rider.jump_off_measured_time);
    read(json, "protocol_time_penalty_seconds", rider.protocol_time_penalty_seconds);
    read(json, "protocol_jump_off_time_penalty_seconds", rider.protocol_jump_off_time_penalty_seconds);
    read(json, "jump_off_jumping_faults", rider.jump_off_jumping_faults);
    read(json, "jump_off_time_faults", rider.jump_off_time_faults);
    read(json, "jump_off_total_faults", rider.jump_off_total_faults);
    // A missing or null status stays NOT_STARTED from the reset. A given text is taken as it
    // stands and is not checked against the known statuses.
    read(json, "jump_off_status", rider.jump_off_status);
    read(json, "time_limit_decision", rider.time_limit_decision);
    read(json, "jump_off_time_limit_decision", rider.jump_off_time_limit_decision);
    read(json, "protocol_faults", rider.protocol_faults);
    read(json, "protocol_jump_off_faults", rider.protocol_jump_off_faults);
    read(json, "protocol_jump_labels", rider.protocol_jump_labels);
    read(json, "protocol_notes", rider.protocol_notes);
    read(json, "protocol_time_faults_override", rider.protocol_time_faults_override);
    read(json, "protocol_total_faults_override", rider.protocol_total_faults_override);
    read(json, "protocol_jump_off_total_faults_override", rider.protocol_jump_off_total_faults_override);
    read(json, "status", rider.status);
    read(json, "exam_result", rider.exam_result);
    read(json, "elimination_reason", rider.elimination_reason);
    read(json, "rank", rider.rank);
    read(json, "planned_start_time", rider.planned_start_time);
    read(json, "protocol_result_mismatch", rider.protocol_result_mismatch);
    // Any value other than null makes the snapshot present. One that is not an object, such as 5,
    // gives a present snapshot with no entries.
    read(json, "protocol_original_result", rider.protocol_original_result);
    read(json, "published_result_snapshot", rider.published_result_snapshot);
    read(json, "published_result_compact", rider.published_result_compact);
    read(json, "published_result_found", rider.published_result_found);
    read(json, "excluded_from_main_by_official", rider.excluded_from_main_by_official);
    read(json, "explicit_result_deletion", rider.explicit_result_deletion);
    read(json, "championship_standing_row", rider.championship_standing_row);
}

} // namespace vyx::models
