#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/cell_value.h"
#include "models/result_snapshot.h"
#include "models/rider_status.h"

namespace vyx::models
{

// One start of one rider-and-horse pair in one competition. A plain record: every result,
// protocol, screen and workbook path reads and writes the fields by name. Copying copies every
// field; two values are the same start only when they are the same record (lists that share a
// start hold the same std::shared_ptr<Rider>), so there is deliberately no operator==.
struct Rider
{
    Rider() = default;
    Rider(int order, std::string license_no, std::string rider_name, std::string horse_no,
          std::string horse_name, std::string club, std::string category);

    // "<order>. <rider name> - <horse name>".
    std::string display_name() const;

    int order = 0;
    // The start-order cell as read when it held no number ("R1"); screens and workbooks show it in place
    // of `order`, which is then the row's position. A renumbering drops it.
    std::string order_text;
    std::string license_no;
    std::string rider_name;
    std::string horse_no;
    std::string horse_name;
    std::string club;
    std::string category;
    std::string horse_details;
    double start_fee = 0.0;
    std::optional<double> qualification_points;
    std::string trainer;
    std::string gender;
    std::optional<int> birth_year;
    bool second_start = false;
    std::string online_roster_key;
    bool manual_roster_added = false;
    bool online_roster_removed = false;
    std::optional<double> time;
    std::optional<double> measured_time;
    std::optional<double> intermediate_time;
    double jumping_faults = 0.0;
    double time_faults = 0.0;
    double total_faults = 0.0;
    std::optional<double> progressive_score;
    std::optional<double> ideal_time;
    std::optional<double> ideal_time_delta;
    std::optional<double> style_score;
    double style_deduction = 0.0;
    std::optional<double> style_deduction_override;
    std::optional<double> style_total_score;
    int style_refusals = 0;
    double table_c_penalty_seconds = 0.0;
    int table_c_refusals = 0;
    int table_c_refusal_with_knock = 0;
    std::optional<double> adjusted_time;
    std::optional<double> jump_off_time;
    std::optional<double> jump_off_measured_time;
    double protocol_time_penalty_seconds = 0.0;
    double protocol_jump_off_time_penalty_seconds = 0.0;
    double jump_off_jumping_faults = 0.0;
    double jump_off_time_faults = 0.0;
    double jump_off_total_faults = 0.0;
    std::string jump_off_status{STATUS_NOT_STARTED};
    std::string time_limit_decision;
    std::string jump_off_time_limit_decision;
    ProtocolCells protocol_faults;
    ProtocolCells protocol_jump_off_faults;
    std::vector<std::string> protocol_jump_labels;
    std::string protocol_notes;
    std::optional<double> protocol_time_faults_override;
    std::optional<double> protocol_total_faults_override;
    std::optional<double> protocol_jump_off_total_faults_override;
    std::string status{STATUS_NOT_STARTED};
    std::string exam_result;
    std::string elimination_reason;
    std::optional<int> rank;
    std::string planned_start_time;
    bool protocol_result_mismatch = false;
    std::optional<ResultSnapshot> protocol_original_result;
    std::optional<ResultSnapshot> published_result_snapshot;
    bool published_result_compact = false;
    bool published_result_found = false;
    bool excluded_from_main_by_official = false;
    // Attached by the judging protocol on an explicit delete of the whole result.
    bool explicit_result_deletion = false;
    // Attached for a championship second round: the pair's standings row as the public web
    // computes it (an open record: rank, total, days, ...).
    std::optional<nlohmann::json> championship_standing_row;
};

// The start order as shown: the text read from the start list, else the number.
std::string start_order_label(const Rider& rider);

using RiderPtr = std::shared_ptr<Rider>;
using RiderList = std::vector<RiderPtr>;

inline RiderPtr make_rider(int order, std::string license_no, std::string rider_name, std::string horse_no,
                           std::string horse_name, std::string club, std::string category)
{
    return std::make_shared<Rider>(order, std::move(license_no), std::move(rider_name), std::move(horse_no),
                                   std::move(horse_name), std::move(club), std::move(category));
}

// Whether two records hold the same value in every field (the undo history compares its copies
// with it). Identity of a start is still the record itself, see Rider.
bool same_rider_fields(const Rider& left, const Rider& right);

// Every field under its own name; absent values as null. Reading starts from a fresh record: a
// missing key or a null gives the field's default, a number in a text field is read as its text, and
// a value of the wrong kind in a number or flag field throws nlohmann::json::type_error.
void to_json(nlohmann::json& json, const Rider& rider);
void from_json(const nlohmann::json& json, Rider& rider);

} // namespace vyx::models
