/*
 * Holds the typed form of the request bodies and the class that shapes answers. Each struct
 * derives from RequestModel and pairs its members with a static model() that describes them by
 * JSON key, so a new member also needs an entry there. Where the model has a default, the member's
 * initialiser repeats it. ResponseModel works from a field list instead of a struct and produces
 * JSON directly from a record.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "web/platform/request_model.h"

namespace vyx::web
{

// Bodies of events, competitions, start lists, championships, live state and change requests.
// Field names of EventIn, CompetitionIn and EntryIn are the column names of their tables.

struct EventIn : RequestModel
{
    // Part of the body here, whereas the ids of competitions and entries are added by their answer
    // models.
    std::string id;
    std::string name;
    std::string venue;
    std::optional<TimeStamp> starts_at;
    std::string information;
    bool is_public = true;
    std::string event_source = "dijugratas";
    static const Model<EventIn>& model();
};

struct EventOnlinePaymentsIn : RequestModel
{
    // Just a starting value: the model gives this key no default, in contrast to
    // online_payments_enabled in AdminLiveEventIn.
    bool enabled = false;
    static const Model<EventOnlinePaymentsIn>& model();
};

struct AdminLiveEventIn : RequestModel
{
    std::string name;
    std::string venue;
    std::string owner_license_id;
    std::optional<TimeStamp> online_from;
    std::optional<TimeStamp> online_until;
    bool live_enabled = false;
    std::string live_source = "desktop";
    bool online_payments_enabled = true;
    bool championship_final = false;
    static const Model<AdminLiveEventIn>& model();
};

struct CompetitionIn : RequestModel
{
    // A text, separate from the integer id that competition_out_model() adds.
    std::string external_id;
    std::string name;
    std::string venue;
    std::string kavro;
    std::string status = "scheduled";
    std::string result_mode = "faults_time";
    std::optional<TimeStamp> scheduled_at;
    static const Model<CompetitionIn>& model();
};

struct EntryIn : RequestModel
{
    // Lies below the model's lower bound of 1, so it marks a value not yet filled in.
    std::int64_t start_order = 0;
    std::string license_no;
    std::string rider_name;
    std::string horse_no;
    std::string horse_name;
    std::string horse_details;
    std::string club;
    std::string category;
    std::string status = "not_started";
    std::int64_t prize_huf = 0;
    // Optional because 0 is a possible result; an empty value says that none was given.
    std::optional<double> time_seconds;
    std::optional<double> faults;
    std::optional<double> jump_off_faults;
    std::optional<double> jump_off_time;
    std::optional<std::int64_t> rank;
    std::string exam_result;
    std::optional<double> adjusted_time;
    std::optional<double> style_score;
    std::optional<double> style_deduction;
    std::optional<double> style_total;
    std::optional<double> ideal_delta;
    // Text whose format the model doesn't fix, unlike the TimeStamp used for a competition's
    // scheduled_at.
    std::string planned_start_time;
    std::optional<double> qualification_points;
    std::string trainer;
    std::string gender;
    std::optional<std::int64_t> birth_year;
    static const Model<EntryIn>& model();
};

struct ChampionshipIn : RequestModel
{
    std::string name;
    std::string subtitle;
    std::string status = "draft";
    bool is_public = false;
    // Starts as an empty object because a default-built Json is null; a struct made in code then
    // matches one filled from a body without this key.
    Json config = Json::object();
    Json display = Json::object();
    static const Model<ChampionshipIn>& model();
};

struct ChampionshipTieBreakCreateIn : RequestModel
{
    std::string category;
    std::string title;
    // Names entrants by key alone; full rows come with ChampionshipTieBreakUpdateIn.
    std::vector<std::string> entrant_keys;
    Json course = Json::object();
    static const Model<ChampionshipTieBreakCreateIn>& model();
};

struct ChampionshipTieBreakEntryIn : RequestModel
{
    std::string entrant_key;
    std::int64_t start_order = 0;
    std::string license_no;
    std::string rider_name;
    std::string horse_no;
    std::string horse_name;
    std::string club;
    std::string status = "not_started";
    std::optional<double> faults;
    std::optional<double> time_seconds;
    Json protocol = Json::object();
    static const Model<ChampionshipTieBreakEntryIn>& model();
};

struct ChampionshipTieBreakUpdateIn : RequestModel
{
    std::int64_t version = 0;
    std::string title;
    std::string status = "draft";
    Json course = Json::object();
    // Held by value, so the entry struct has to be defined above this one.
    std::vector<ChampionshipTieBreakEntryIn> entries;
    static const Model<ChampionshipTieBreakUpdateIn>& model();
};

struct ChampionshipTieBreakCourseIn : RequestModel
{
    std::string category;
    Json course = Json::object();
    static const Model<ChampionshipTieBreakCourseIn>& model();
};

struct ChampionshipSundayCategoryIn : RequestModel
{
    std::string category;
    std::string start_time;
    Json tie_break_course = Json::object();
    static const Model<ChampionshipSundayCategoryIn>& model();
};

struct ChampionshipSundayStatusIn : RequestModel
{
    std::string category;
    std::string entrant_key;
    // Starts empty, which is one of the two values the model accepts.
    std::string status;
    static const Model<ChampionshipSundayStatusIn>& model();
};

struct ChampionshipSecondRoundEntryIn : RequestModel
{
    std::int64_t id = 0;
    std::int64_t second_round_order = 0;
    std::string status = "not_started";
    static const Model<ChampionshipSecondRoundEntryIn>& model();
};

struct ChampionshipSecondRoundUpdateIn : RequestModel
{
    std::int64_t version = 0;
    std::string category;
    std::string start_time;
    Json course = Json::object();
    Json jump_off_course = Json::object();
    std::vector<ChampionshipSecondRoundEntryIn> entries;
    static const Model<ChampionshipSecondRoundUpdateIn>& model();
};

struct LiveIn : RequestModel
{
    // An optional, so that no id, not even 0, has to stand for "no current entry".
    std::optional<std::int64_t> current_entry_id;
    double elapsed_seconds = 0;
    double faults = 0;
    bool timer_running = false;
    std::string message;
    static const Model<LiveIn>& model();
};

struct DesktopLiveSync : RequestModel
{
    std::string event_name;
    std::string event_venue;
    std::string event_information;
    std::string competition;
    std::string competition_external_id;
    // Free documents, kept in the order the desktop sent their keys.
    OrderedJson payload = OrderedJson::object();
    // Rows are free objects and not EntryIn, so the limits and defaults of EntryIn::model() don't
    // apply to them.
    std::vector<OrderedJson> startlist;
    static const Model<DesktopLiveSync>& model();
};

struct ChangeRequestIn : RequestModel
{
    std::optional<std::int64_t> entry_id;
    std::string requester_name;
    std::string requester_email;
    std::string request_type;
    std::string details;
    static const Model<ChangeRequestIn>& model();
};

struct ChangeDecision : RequestModel
{
    // Starts empty, which isn't an accepted choice, so a struct built in code needs a status set.
    std::string status;
    std::string admin_note;
    static const Model<ChangeDecision>& model();
};

// Answers built from a record or a map of the same keys: exactly the model's fields, in order,
// absent ones at their defaults.
class ResponseModel : public ModelSchema
{
public:
    ResponseModel(std::string name, std::vector<FieldSpec> fields);
    // Builds a new object on each call and changes nothing in the model, so one shared model
    // serves any number of records.
    OrderedJson shape(const Json& source) const;
};

// These return references to statics built on first use, which stay valid until the program ends;
// callers needn't copy them.
const ResponseModel& event_out_model();
const ResponseModel& competition_out_model();
const ResponseModel& entry_out_model();

} // namespace vyx::web
