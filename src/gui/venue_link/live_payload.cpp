/*
 * Builds the document that describes one class's live state, and the signature that tells whether
 * two such documents say the same. draft_live_payload checks the input and runs a Builder, which
 * fills a head and collects the long row lists apart from it, as shared rows with their digests.
 * The lists join the head only in document() or json_document(), while signature() needs just the
 * digests. A LivePayloadCache handed in again on the next call keeps finished rows with the values
 * they were made of, so an unchanged rider costs a comparison instead of a new row.
 */
#include "gui/venue_link/live_payload.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include <QRegularExpression>

#include "common/crypto.h"
#include "common/json.h"
#include "common/text.h"
#include "competition/categories.h"
#include "competition/exam_results.h"
#include "competition/protocol_roster.h"
#include "gui/event_session/course_data.h"
#include "gui/protocol/status_words.h"
#include "models/rider_status.h"
#include "rules/rule_engine.h"

namespace vyx::gui::venue_link
{
namespace
{

using models::Rider;
using models::RiderList;
using models::RiderPtr;
using OJson = nlohmann::ordered_json;

// Null stands for an absent figure, so a reader can tell a missing time from 0.0 and the member is
// still there.
OJson number_or_null(const std::optional<double>& value)
{
    return value ? OJson(*value) : OJson(nullptr);
}

OJson int_or_null(const std::optional<int>& value)
{
    return value ? OJson(*value) : OJson(nullptr);
}

// Compares the text as it stands, without folding case; the results loop in build turns the status
// to upper case before asking.
bool terminal_status(std::string_view status)
{
    return status == models::STATUS_EL || status == models::STATUS_VK || status == models::STATUS_WD ||
           status == models::STATUS_DNS || status == models::STATUS_RET || status == models::STATUS_FINISHED;
}

// In these modes the second phase is ridden from the main start list, so active_list and the
// current order must not turn to the jump-off list.
bool two_phase_mode(std::string_view mode)
{
    return mode == "two_phase" || mode == "two_phase_continuous";
}

bool style_mode(std::string_view mode)
{
    return mode == "style_jump_off" || mode == "style_competition";
}

// Looks for the same record, not an equal one: a copy of a rider with identical fields is not
// found. A null rider has no place.
std::optional<std::size_t> index_of(const RiderList& list, const RiderPtr& rider)
{
    if (!rider)
        return std::nullopt;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] == rider)
            return i;
    }
    return std::nullopt;
}

// Turns the days of a championship standing into entries of id, label, values and scoring. Days
// that are no objects or hold no value are left out, and a standing without a list of days gives
// an empty array.
OJson championship_round_results(const nlohmann::json& row)
{
    OJson out = OJson::array();
    const auto days = row.find("days");
    if (days == row.end() || !days->is_array())
        return out;
    for (const auto& day : *days) {
        if (!day.is_object())
            continue;
        OJson values = OJson::array();
        // Round values of 4, null and 0 give 4 and 0. They are written out and parsed again to
        // pass from the key-sorted JSON type to the ordered one.
        if (const auto rounds = day.find("round_values"); rounds != day.end() && rounds->is_array()) {
            for (const auto& value : *rounds) {
                if (!value.is_null())
                    values.push_back(OJson::parse(value.dump()));
            }
        }
        // Only a day without a single round value falls back to its one overall value, so the two
        // are not listed together.
        if (values.empty()) {
            if (const auto value = day.find("value"); value != day.end() && !value->is_null())
                values.push_back(OJson::parse(value->dump()));
        }
        if (values.empty())
            continue;
        // Anything but a string counts as absent: a numeric label falls through to the date, and
        // without a date to the fixed word.
        const auto text = [&day](const char* key) {
            const auto it = day.find(key);
            return it != day.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        std::string label = text("label");
        if (label.empty())
            label = text("date");
        if (label.empty())
            label = "Forduló";
        std::string scoring = text("scoring");
        if (scoring.empty())
            scoring = "faults_sum";
        OJson entry;
        entry["id"] = text("id");
        entry["label"] = label;
        entry["values"] = std::move(values);
        entry["scoring"] = scoring;
        out.push_back(std::move(entry));
    }
    return out;
}

// The raw digest of a row's canonical text; a fixed array, so that passing it on allocates nothing.
using RowDigest = std::array<std::uint8_t, 32>;

RowDigest row_digest(const OJson& row)
{
    const common::Bytes digest = common::sha256(common::canonical_dumps(row));
    RowDigest out{};
    // Bounded by both sizes, so neither buffer is overrun; bytes a shorter digest did not fill
    // would stay zero.
    std::copy_n(digest.begin(), std::min(digest.size(), out.size()), out.begin());
    return out;
}

// Hashes the row digests end to end, so both the order and the number of rows count: two rows
// swapped give another result. Each digest is 32 bytes long, so no separator is needed; 200 rows
// make 6400 bytes.
std::string list_digest(const std::vector<RowDigest>& row_digests)
{
    std::string all;
    all.reserve(row_digests.size() * 32);
    for (const RowDigest& digest : row_digests)
        all.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    return common::sha256_hex(all);
}

// Whether two values have the same canonical text: same types, same members in the same order, numbers
// equal bit for bit (1 and 1.0, or 0.0 and -0.0, are written differently).
bool same_text(const OJson& a, const OJson& b)
{
    // Errs towards unequal: a signed and an unsigned 1 are written alike but differ in type. That
    // costs a signature worked out again and cannot give a wrong one.
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case OJson::value_t::object: {
        const auto& x = a.get_ref<const OJson::object_t&>();
        const auto& y = b.get_ref<const OJson::object_t&>();
        return x.size() == y.size() &&
               std::equal(x.begin(), x.end(), y.begin(), [](const auto& p, const auto& q) {
                   return p.first == q.first && same_text(p.second, q.second);
               });
    }
    case OJson::value_t::array: {
        const auto& x = a.get_ref<const OJson::array_t&>();
        const auto& y = b.get_ref<const OJson::array_t&>();
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), same_text);
    }
    case OJson::value_t::number_float: {
        const double p = a.get<double>();
        const double q = b.get<double>();
        // Compared by bytes, a NaN also equals itself, which == would deny.
        return std::memcmp(&p, &q, sizeof p) == 0;
    }
    default:
        return a == b;
    }
}

// While the clock runs, a document's signature counts its figures by the whole second.
const char* const TIMER_SECOND = "_timer_second";
// Lives as long as the program, so build can bind a reference either to a rider's category or to
// this, without copying a string.
const std::string EMPTY_TEXT;

// Only a boolean true counts as a running clock; otherwise the clock figures enter the signature
// in full.
bool reduced_figures(const OJson& payload)
{
    const auto running = payload.find("timer_running");
    return running != payload.end() && running->is_boolean() && running->get<bool>();
}

// Rounds down and stops at zero: 12.99 gives 12, -0.4 gives 0, and so does a missing or
// non-numeric time.
long long timer_second(const OJson& payload)
{
    double seconds = 0.0;
    if (const auto found = payload.find("time_seconds"); found != payload.end() && found->is_number())
        seconds = found->get<double>();
    return static_cast<long long>(std::max(0.0, std::floor(seconds)));
}

// The members replaced by the whole second while the clock runs. The marker's own name is among
// them, so a document member of that name cannot stand beside the computed one.
bool figure_member(const std::string& key)
{
    return key == "time_seconds" || key == "time_display" || key == TIMER_SECOND;
}

// Whether two document heads give the same signature text; false when unsure.
bool same_signature_head(const OJson& a, const OJson& b)
{
    // In a draft the row lists of the head are empty arrays, so equal heads say nothing about the
    // rows; signature() compares the row digests besides.
    if (!a.is_object() || !b.is_object() || a.size() != b.size())
        return false;
    const bool reduced = reduced_figures(a);
    // Running at 12.1 and at 12.9 the heads still match; at 13.0 they no longer do. A running and
    // a standing clock differ in any case.
    if (reduced != reduced_figures(b) || (reduced && timer_second(a) != timer_second(b)))
        return false;
    const auto& x = a.get_ref<const OJson::object_t&>();
    const auto& y = b.get_ref<const OJson::object_t&>();
    // Walks both objects in step. The same members in another order answer false although the
    // sorted signature text could agree, which only costs working it out.
    for (auto p = x.begin(), q = y.begin(); p != x.end(); ++p, ++q) {
        if (p->first != q->first)
            return false;
        if (!(reduced && figure_member(p->first)) && !same_text(p->second, q->second))
            return false;
    }
    return true;
}

// Every rider field a start-list row or a result row is made of, and the championship standings row.
struct RowInputs
{
    // A rider field that result_row or startlist_row starts to read must be added here, to
    // row_inputs and to same_inputs. Left out of the comparison, a change to it would leave the
    // old row in the cache.
    int order = 0;
    std::string license_no, rider_name, horse_no, horse_name, horse_details, club, category, status,
        jump_off_status, planned_start_time, exam_result, trainer, gender;
    std::optional<double> time, jump_off_time, adjusted_time, style_score, style_total_score,
        ideal_time_delta, qualification_points, progressive_score;
    double total_faults = 0.0, jump_off_total_faults = 0.0, style_deduction = 0.0,
           table_c_penalty_seconds = 0.0;
    std::optional<int> rank, birth_year;
    bool second_start = false;
    // The position and the standing are not taken from the rider's plain fields: row_inputs leaves
    // them at their defaults, and build sets and compares them itself for start-list rows.
    std::size_t position = 0;
    std::optional<nlohmann::json> standing;
};

// Called only when a row is made anew, so the copied strings cost nothing on a hit.
RowInputs row_inputs(const Rider& rider)
{
    RowInputs in;
    in.order = rider.order;
    in.license_no = rider.license_no;
    in.rider_name = rider.rider_name;
    in.horse_no = rider.horse_no;
    in.horse_name = rider.horse_name;
    in.horse_details = rider.horse_details;
    in.club = rider.club;
    in.category = rider.category;
    in.status = rider.status;
    in.jump_off_status = rider.jump_off_status;
    in.planned_start_time = rider.planned_start_time;
    in.exam_result = rider.exam_result;
    in.trainer = rider.trainer;
    in.gender = rider.gender;
    in.time = rider.time;
    in.jump_off_time = rider.jump_off_time;
    in.adjusted_time = rider.adjusted_time;
    in.style_score = rider.style_score;
    in.style_total_score = rider.style_total_score;
    in.ideal_time_delta = rider.ideal_time_delta;
    in.qualification_points = rider.qualification_points;
    in.progressive_score = rider.progressive_score;
    in.total_faults = rider.total_faults;
    in.jump_off_total_faults = rider.jump_off_total_faults;
    in.style_deduction = rider.style_deduction;
    in.table_c_penalty_seconds = rider.table_c_penalty_seconds;
    in.rank = rider.rank;
    in.birth_year = rider.birth_year;
    in.second_start = rider.second_start;
    return in;
}

// Whether the rider's fields still equal the remembered inputs, compared in place so that a hit
// copies nothing.
bool same_inputs(const RowInputs& in, const Rider& rider)
{
    // The position and the standing are not looked at here. A figure that is NaN does not equal
    // itself, so such a row is made again on each call.
    return in.order == rider.order && in.total_faults == rider.total_faults && in.time == rider.time &&
           in.status == rider.status && in.jump_off_status == rider.jump_off_status &&
           in.rank == rider.rank && in.jump_off_time == rider.jump_off_time &&
           in.jump_off_total_faults == rider.jump_off_total_faults && in.rider_name == rider.rider_name &&
           in.horse_name == rider.horse_name && in.club == rider.club && in.category == rider.category &&
           in.license_no == rider.license_no && in.horse_no == rider.horse_no &&
           in.horse_details == rider.horse_details && in.planned_start_time == rider.planned_start_time &&
           in.exam_result == rider.exam_result && in.trainer == rider.trainer && in.gender == rider.gender &&
           in.adjusted_time == rider.adjusted_time && in.style_score == rider.style_score &&
           in.style_total_score == rider.style_total_score && in.ideal_time_delta == rider.ideal_time_delta &&
           in.qualification_points == rider.qualification_points &&
           in.progressive_score == rider.progressive_score && in.style_deduction == rider.style_deduction &&
           in.table_c_penalty_seconds == rider.table_c_penalty_seconds && in.birth_year == rider.birth_year &&
           in.second_start == rider.second_start;
}

// A finished result or start-list row with the values it was made of. The JSON is shared and const
// because drafts go on pointing to it after the cache has put another row in its place. The
// category key is set for result rows alone, and only while categories are shown.
struct CachedRow
{
    RowInputs inputs;
    std::shared_ptr<const OJson> json;
    RowDigest digest{};
    std::optional<competition::CategorySortKey> category;
};

// Whether two riders agree in every field a protocol row is made of (the roster and the result
// fields), compared in place so that a hit copies nothing.
bool same_protocol_fields(const Rider& a, const Rider& b)
{
    // A field added to the protocol rows must be compared here too.
    static_assert(competition::ROSTER_FIELDS.size() == 18 && competition::RESULT_FIELDS.size() == 36);
    // Wider than same_inputs: measured times, protocol faults, notes, overrides and roster flags
    // count too, since a protocol row carries the entries themselves and not only the figures
    // derived from them.
    return a.order == b.order && a.license_no == b.license_no && a.rider_name == b.rider_name &&
           a.horse_no == b.horse_no && a.horse_name == b.horse_name && a.horse_details == b.horse_details &&
           a.club == b.club && a.category == b.category && a.trainer == b.trainer && a.gender == b.gender &&
           a.birth_year == b.birth_year && a.qualification_points == b.qualification_points &&
           a.start_fee == b.start_fee && a.planned_start_time == b.planned_start_time &&
           a.second_start == b.second_start && a.online_roster_key == b.online_roster_key &&
           a.manual_roster_added == b.manual_roster_added &&
           a.online_roster_removed == b.online_roster_removed && a.time == b.time &&
           a.measured_time == b.measured_time && a.intermediate_time == b.intermediate_time &&
           a.jumping_faults == b.jumping_faults && a.time_faults == b.time_faults &&
           a.total_faults == b.total_faults && a.progressive_score == b.progressive_score &&
           a.ideal_time == b.ideal_time && a.ideal_time_delta == b.ideal_time_delta &&
           a.style_score == b.style_score && a.style_deduction == b.style_deduction &&
           a.style_deduction_override == b.style_deduction_override &&
           a.style_total_score == b.style_total_score &&
           a.table_c_penalty_seconds == b.table_c_penalty_seconds && a.adjusted_time == b.adjusted_time &&
           a.jump_off_time == b.jump_off_time && a.jump_off_measured_time == b.jump_off_measured_time &&
           a.protocol_time_penalty_seconds == b.protocol_time_penalty_seconds &&
           a.protocol_jump_off_time_penalty_seconds == b.protocol_jump_off_time_penalty_seconds &&
           a.jump_off_jumping_faults == b.jump_off_jumping_faults &&
           a.jump_off_time_faults == b.jump_off_time_faults &&
           a.jump_off_total_faults == b.jump_off_total_faults && a.jump_off_status == b.jump_off_status &&
           a.time_limit_decision == b.time_limit_decision &&
           a.jump_off_time_limit_decision == b.jump_off_time_limit_decision &&
           a.protocol_faults == b.protocol_faults &&
           a.protocol_jump_off_faults == b.protocol_jump_off_faults &&
           a.protocol_jump_labels == b.protocol_jump_labels && a.protocol_notes == b.protocol_notes &&
           a.protocol_time_faults_override == b.protocol_time_faults_override &&
           a.protocol_total_faults_override == b.protocol_total_faults_override &&
           a.protocol_jump_off_total_faults_override == b.protocol_jump_off_total_faults_override &&
           a.status == b.status && a.rank == b.rank && a.exam_result == b.exam_result &&
           a.elimination_reason == b.elimination_reason;
}

// A protocol row as made last time, with the rider's fields it was made of.
struct CachedProtocolRow
{
    // A whole rider, copied when the row is made; later calls compare against it in place.
    Rider inputs;
    std::shared_ptr<const OJson> json;
    RowDigest digest{};
};

// An entry of the upcoming starts as made last time, with what it was made of.
struct CachedUpcoming
{
    // The number shown for the start: the place in the list in a second round, otherwise the
    // rider's own start order.
    OJson order;
    std::string rider, category, horse;
    // The number of listed starts before this one. When a rider ahead drops out, it changes for
    // those behind, and their entries are made again with a new label and estimate.
    std::size_t ahead = 0;
    std::shared_ptr<const OJson> json;
    RowDigest digest{};
};

// The last signature worked out, with what it was worked out from: a document of the same head and rows
// takes it without writing anything out again.
struct SignatureMemo
{
    // False until a first signature has been stored, so that the empty memo is not taken for a
    // match with an empty document.
    bool valid = false;
    // The head as the draft holds it, with empty row lists; the four digest lists below stand for
    // the rows.
    LivePayload head;
    std::vector<RowDigest> results;
    std::vector<RowDigest> startlist;
    std::vector<RowDigest> protocol;
    std::vector<RowDigest> upcoming;
    std::string signature;
};

} // namespace

// The rows of the last call by dashboard position, valid for the modes and lists they were made under.
struct LivePayloadCache::State
{
    // The first five fields describe what the result and start-list rows were made under; build
    // drops those two lists when one of them changes. Protocol rows do not depend on them, and
    // upcoming entries carry what matters among their own inputs.
    std::string mode;
    std::string rule_mode;
    bool show_categories = false;
    bool jump_off_active = false;
    bool second_round = false;
    std::vector<std::optional<CachedRow>> results;
    std::vector<std::optional<CachedRow>> startlist;
    // By start-list position.
    std::vector<std::optional<CachedProtocolRow>> protocol;
    // By place in the active start list.
    std::vector<std::optional<CachedUpcoming>> upcoming;
    // Counts rows made anew in the four lists over the cache's whole life; rows taken from the
    // cache and preview copies do not add to it.
    std::size_t rows_made = 0;
    // Shared with the drafts, so a draft that outlives its cache still has a memo to read and
    // write.
    std::shared_ptr<SignatureMemo> signature = std::make_shared<SignatureMemo>();
};

LivePayloadCache::LivePayloadCache() : state(std::make_unique<State>()) {}
// Defaulted here and not in the class, because the pointer can only delete State where that type
// is complete.
LivePayloadCache::~LivePayloadCache() = default;

std::size_t LivePayloadCache::rows_made() const
{
    return state->rows_made;
}

// The long lists of one draft, each beside the digests of its rows at the same index. The rows are
// shared with the cache, so a draft costs pointers and digests instead of copies. The protocol
// lists stay empty unless there are unsent protocol edits.
struct LivePayloadDraft::Rows
{
    std::vector<std::shared_ptr<const OJson>> results;
    std::vector<RowDigest> result_digests;
    std::vector<std::shared_ptr<const OJson>> startlist;
    std::vector<RowDigest> startlist_digests;
    std::vector<std::shared_ptr<const OJson>> protocol;
    std::vector<RowDigest> protocol_digests;
    std::vector<std::shared_ptr<const OJson>> upcoming;
    std::vector<RowDigest> upcoming_digests;
    // The cache's memo; touched only by signature(), on the thread that keeps the cache.
    std::shared_ptr<SignatureMemo> memo;
};

LivePayloadDraft::LivePayloadDraft() : m_rows(std::make_unique<Rows>()) {}
LivePayloadDraft::~LivePayloadDraft() = default;
// Moving hands over the rows and leaves the source without them: signature(), document() and
// json_document() must not be called on a draft that was moved from.
LivePayloadDraft::LivePayloadDraft(LivePayloadDraft&&) noexcept = default;
LivePayloadDraft& LivePayloadDraft::operator=(LivePayloadDraft&&) noexcept = default;

namespace
{

// Writes the members in key order as one text and hashes it. With rows given, the list digests
// come from there, because the head's own lists are empty; without, they are worked out from the
// arrays in the payload. Both ways give the same text, so the signature of a finished document
// equals that of the draft it came from.
std::string signature_of(const LivePayload& payload, const LivePayloadDraft::Rows* rows)
{
    const bool reduced = reduced_figures(payload);
    const LivePayload* object = &payload;
    // The member list below points into this value, the marker and the payload, so all of them
    // must outlive it and stay unchanged until the text is written.
    LivePayload second;
    const std::string marker = TIMER_SECOND;
    std::vector<std::pair<const std::string*, const LivePayload*>> members;
    members.reserve(payload.size() + 1);
    if (reduced) {
        // One whole second takes the place of both clock figures: running at 12.1 and 12.9 both
        // write 12. A paused clock keeps its exact figures.
        second = timer_second(payload);
        members.emplace_back(&marker, &second);
    }
    // Something other than an object has no members to sort and is hashed as it stands.
    if (!object->is_object())
        return common::sha256_hex(common::canonical_dumps(*object));
    for (const auto& [key, value] : object->get_ref<const LivePayload::object_t&>()) {
        if (reduced && figure_member(key))
            continue;
        members.emplace_back(&key, &value);
    }
    // Sorted by name, so the order in which build writes its top-level members does not enter the
    // signature.
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return *a.first < *b.first; });
    std::string text = "{";
    for (const auto& [key, value] : members) {
        // The text starts with the brace, so a comma goes in only from the second member on.
        if (text.size() > 1)
            text += ',';
        text += common::dumps(nlohmann::json(*key));
        text += ':';
        const bool results = *key == "results";
        const bool protocol = *key == "protocol_rows";
        const bool upcoming = *key == "upcoming";
        // A member with one of these names that is not an array is written out like an ordinary
        // value.
        if ((results || protocol || upcoming || *key == "startlist") && value->is_array()) {
            // A long row list stands as the digest of its rows' canonical texts.
            const std::vector<RowDigest>* digests = rows ? (results    ? &rows->result_digests
                                                            : protocol ? &rows->protocol_digests
                                                            : upcoming ? &rows->upcoming_digests
                                                                       : &rows->startlist_digests)
                                                         : nullptr;
            std::vector<RowDigest> computed;
            if (!digests) {
                computed.reserve(value->size());
                for (const auto& row : *value)
                    computed.push_back(row_digest(row));
                digests = &computed;
            }
            // No JSON value begins with this sign, so a digest cannot be confused with a value
            // written out.
            text += '#';
            text += list_digest(*digests);
        } else {
            text += common::canonical_dumps(*value);
        }
    }
    text += '}';
    return common::sha256_hex(text);
}

// The builder's view of one call.
class Builder
{
public:
    // Keeps references to the input, the competition, the engine and the cache, so it must not
    // outlive the call. The competition and the engine are dereferenced at once;
    // draft_live_payload has tested both.
    Builder(const LivePayloadInput& input, LivePayloadCache::State& cache)
        : in(input), comp(*input.competition), engine(*input.engine), mode(input.display_result_mode),
          rule_mode(input.engine->mode()), cache(cache)
    {}

    void build(LivePayload& out, LivePayloadDraft::Rows& draft);

private:
    const LivePayloadInput& in;
    models::Competition& comp;
    const rules::RuleEngine& engine;
    // The display mode decides how results are shown, the rule mode below how the rounds are run.
    // They come from different sources and need not agree, so each test must ask the right one.
    std::string mode;
    std::string rule_mode;
    LivePayloadCache::State& cache;

    // The list the present round is ridden from. In a two-phase mode it stays the main start list
    // even while the jump-off flag is set.
    const RiderList& active_list() const
    {
        return comp.jump_off_active && !two_phase_mode(rule_mode) ? comp.jump_off_startlist : comp.startlist;
    }
    // A second round uses the jump-off flag, list and rider fields; only the rule mode tells it
    // from a jump-off.
    bool second_round() const { return rule_mode == "two_round" && comp.jump_off_active; }

    OJson result_row(const Rider& rider, bool show_categories) const;
    OJson startlist_row(const Rider& rider, std::size_t position,
                        const std::optional<nlohmann::json>& standing) const;
    std::string class_category(const RiderPtr& current) const;
};

// Makes a row of the results list. Apart from the rider it depends on the two modes and
// show_categories, which is why build clears the cached rows when one of these changes.
OJson Builder::result_row(const Rider& rider, bool show_categories) const
{
    std::string status = rider.status;
    std::optional<double> jump_off_faults = rider.jump_off_total_faults;
    std::optional<double> jump_off_time = rider.jump_off_time;
    std::optional<double> combined = rider.total_faults + rider.jump_off_total_faults;
    if (rule_mode == "two_round") {
        const std::string second = common::ascii_upper(rider.jump_off_status);
        // One of these four statuses in the second round replaces the first round's. Any other
        // leaves the first one standing, so a rider still waiting for the second round keeps the
        // first result.
        if (second == models::STATUS_EL || second == models::STATUS_WD || second == models::STATUS_DNS ||
            second == models::STATUS_RET)
            status = second;
        // A second round not finished (yet) shows no figures of its own.
        if (second != models::STATUS_VK && second != models::STATUS_FINISHED) {
            // With 4 faults in the first round and 8 so far in an unfinished second, the combined
            // figure stays 4 and does not show 12.
            jump_off_faults.reset();
            jump_off_time.reset();
            combined = rider.total_faults;
        }
    }
    OJson row = OJson::object();
    row.get_ref<OJson::object_t&>().reserve(32);
    row["start_order"] = rider.order;
    row["rank"] = int_or_null(rider.rank);
    row["rider"] = rider.rider_name;
    row["club"] = rider.club;
    row["trainer"] = rider.trainer;
    row["category"] = show_categories ? rider.category : std::string();
    // The key build sorts by, written into the row so that a reader can group the same way; empty
    // when categories are not shown.
    OJson sort = OJson::array();
    if (show_categories) {
        const auto key = competition::category_sort_key(rider);
        sort.push_back(key.first);
        sort.push_back(key.second);
    }
    row["category_sort"] = std::move(sort);
    row["horse"] = rider.horse_name;
    // In this mode the faults column carries the score, with 0 where there is none yet.
    row["faults"] = rule_mode == "progressive_score" ? OJson(rider.progressive_score.value_or(0.0))
                                                     : OJson(rider.total_faults);
    row["time"] = number_or_null(rider.time);
    row["status"] = status;
    row["exam_result"] = competition::exam_result_label(rider.exam_result);
    row["jump_off_status"] = rider.jump_off_status;
    row["jump_off_faults"] = number_or_null(jump_off_faults);
    row["jump_off_time"] = number_or_null(jump_off_time);
    row["style_score"] = number_or_null(rider.style_score);
    row["style_deduction"] = rider.style_deduction;
    row["style_total"] = number_or_null(rider.style_total_score);
    row["penalty_seconds"] = rider.table_c_penalty_seconds;
    row["adjusted_time"] = number_or_null(rider.adjusted_time);
    row["ideal_delta"] = number_or_null(rider.ideal_time_delta);
    row["qualification_points"] = number_or_null(rider.qualification_points);
    row["combined_faults"] = number_or_null(combined);
    // False in the cached row. build sets it for a jump-off candidate on a copy, so the mark does
    // not outlive the preview.
    row["jump_off_qualified"] = false;
    const std::string upper = common::ascii_upper(status);
    // Such a status puts its marker in place of the result, names the column to show it in and
    // nulls the listed figures, so no time or fault count stands beside it. The members themselves
    // stay, so the row keeps its order.
    if (protocol::is_terminal_status(upper)) {
        row["result_status"] = std::string(protocol::status_marker_text(upper));
        row["result_status_key"] = mode == "table_c" ? "adjusted_time" : style_mode(mode) ? "time" : "faults";
        for (const char* key :
             {"faults", "time", "jump_off_faults", "jump_off_time", "style_score", "style_deduction",
              "style_total", "penalty_seconds", "adjusted_time", "ideal_delta", "combined_faults"})
            row[key] = nullptr;
    }
    return row;
}

// Makes a row of the start list. With 4 faults in the first round and 0 afterwards, a jump-off
// writes faults 0 and a null jump_off_faults, while a second round keeps faults 4 and writes
// jump_off_faults 0. The first_round members hold the first round either way.
OJson Builder::startlist_row(const Rider& rider, std::size_t position,
                             const std::optional<nlohmann::json>& standing) const
{
    const bool second = second_round();
    const bool other_jump_off = comp.jump_off_active && !second;
    OJson row = OJson::object();
    row.get_ref<OJson::object_t&>().reserve(36);
    row["start_order"] = rider.order;
    row["license_no"] = rider.license_no;
    row["rider_name"] = rider.rider_name;
    row["horse_no"] = rider.horse_no;
    row["horse_name"] = rider.horse_name;
    row["horse_details"] = rider.horse_details;
    row["club"] = rider.club;
    row["category"] = rider.category;
    row["status"] = comp.jump_off_active ? rider.jump_off_status : rider.status;
    row["time_seconds"] = number_or_null(other_jump_off ? rider.jump_off_time : rider.time);
    row["faults"] = other_jump_off ? rider.jump_off_total_faults : rider.total_faults;
    row["jump_off_faults"] = second ? OJson(rider.jump_off_total_faults) : OJson(nullptr);
    row["jump_off_time"] = second ? number_or_null(rider.jump_off_time) : OJson(nullptr);
    row["rank"] = int_or_null(rider.rank);
    row["planned_start_time"] = rider.planned_start_time;
    row["exam_result"] = competition::exam_result_label(rider.exam_result);
    row["adjusted_time"] = number_or_null(rider.adjusted_time);
    row["style_score"] = number_or_null(rider.style_score);
    row["style_deduction"] = rider.style_deduction;
    row["style_total"] = number_or_null(rider.style_total_score);
    row["ideal_delta"] = number_or_null(rider.ideal_time_delta);
    row["qualification_points"] = number_or_null(rider.qualification_points);
    row["trainer"] = rider.trainer;
    row["gender"] = rider.gender;
    row["birth_year"] = int_or_null(rider.birth_year);
    row["second_start"] = rider.second_start;
    // Counted from one. It is the only use of the position, so outside a second round the place in
    // the list does not matter to the row.
    row["second_round_order"] = second ? OJson(position + 1) : OJson(nullptr);
    row["first_round_status"] = rider.status;
    row["first_round_faults"] = rider.total_faults;
    row["first_round_time"] = number_or_null(rider.time);
    // Rank and total pass only as numbers. Without a standing the same members are written as
    // nulls and an empty list, so the rows do not differ in shape.
    if (standing && standing->is_object()) {
        const auto rank = standing->find("rank");
        const auto total = standing->find("total");
        row["championship_rank"] =
            rank != standing->end() && rank->is_number() ? OJson(*rank) : OJson(nullptr);
        row["championship_total"] =
            total != standing->end() && total->is_number() ? OJson(*total) : OJson(nullptr);
        row["championship_round_results"] = championship_round_results(*standing);
    } else {
        row["championship_rank"] = nullptr;
        row["championship_total"] = nullptr;
        row["championship_round_results"] = OJson::array();
    }
    return row;
}

// Takes the current rider's category. If that is blank, the categories of the active list are
// joined with commas in the order they first appear; spellings that fold to the same text count
// once, under the first spelling.
std::string Builder::class_category(const RiderPtr& current) const
{
    std::string category = current ? common::trim(current->category) : std::string();
    if (category.empty()) {
        std::set<std::string> seen;
        for (const auto& rider : active_list()) {
            const std::string trimmed = common::trim(rider->category);
            if (trimmed.empty() || !seen.insert(common::fold_text(trimmed)).second)
                continue;
            if (!category.empty())
                category += ", ";
            category += trimmed;
        }
    }
    // The class name is searched for the word with and without its accents, so it is found
    // whichever way fold_text leaves them. A match, or a category that folds to "vk", gives empty
    // text.
    const std::string folded_name = common::fold_text(in.class_name);
    if (common::fold_text(category) == "vk" || folded_name.find("felkészítő") != std::string::npos ||
        folded_name.find("felkeszito") != std::string::npos)
        return {};
    return category;
}

// Writes the head member by member and fills the draft's lists. Not a pure reader: it updates the
// cache, and in the ideal-time mode also the current rider's record.
void Builder::build(LivePayload& out, LivePayloadDraft::Rows& draft)
{
    // Tested before the cache is touched, because the loops below dereference riders without
    // asking. A throw here leaves the cache as it was.
    for (const RiderList* list : std::initializer_list<const RiderList*>{
             &comp.startlist, &comp.jump_off_startlist, &in.dashboard_rows, &in.jump_off_candidates}) {
        if (std::any_of(list->begin(), list->end(), [](const RiderPtr& rider) { return !rider; }))
            throw std::invalid_argument("live state over a list with a missing rider record");
    }
    // The current rider: the displayed one, the competition's cursor during a jump-off.
    RiderPtr protocol_rider = in.display_rider;
    if (comp.jump_off_active && comp.current_rider())
        protocol_rider = comp.current_rider();
    const bool countdown = in.countdown_active || in.countdown_stopped;
    const bool timing = countdown || in.clock_running || in.timer_paused;
    RiderPtr current = protocol_rider;
    // The official record replaces the displayed one only while nothing is being timed. During a
    // countdown, a running or a paused clock the record being judged stays current.
    if (current && !timing && in.official_counterpart) {
        if (RiderPtr official = in.official_counterpart(current))
            current = official;
    }
    const Rider* cur = current.get();

    const RiderList& active = active_list();
    // Looked up after the swap above and by identity: a record that is not in the active list has
    // no place, and then start_position is null and the upcoming list stays empty.
    const auto active_index = index_of(active, current);
    const std::string current_status =
        cur ? (comp.jump_off_active ? cur->jump_off_status : cur->status) : std::string();
    const bool jump_off_modes = mode == "style_jump_off" || mode == "faults_time_jump_off";

    // Room for every member at once: an ordered object grown one member at a time copies its keys.
    out = OJson::object();
    out.get_ref<OJson::object_t&>().reserve(128);
    out["event_source"] = in.event_source.empty() ? std::string("dijugratas") : in.event_source;
    out["competition_id"] = in.competition_id;
    out["competition"] = in.class_name;
    out["competition_number"] = live_competition_number(in.class_name, in.selector_position);
    const auto height = live_competition_height(in.class_name);
    out["competition_height_cm"] = height ? OJson(height->first) : OJson(nullptr);
    out["competition_height_label"] = height ? height->second : std::string();
    out["competition_category"] = class_category(current);
    out["next_competition_start_epoch_ms"] =
        in.next_competition_start_epoch_ms ? OJson(*in.next_competition_start_epoch_ms) : OJson(nullptr);
    out["next_competition_start_time"] = in.next_competition_start_time;
    out["protocol_session_active"] = in.protocol_session_active;

    // A set, so the keys come out trimmed, once each and sorted: " b", "a" and "b" give "a" and
    // "b". Their order in the setup does not affect the signature.
    std::set<std::string> deleted_keys;
    if (const auto keys = in.protocol_setup.find("manual_deleted_roster_keys");
        keys != in.protocol_setup.end() && keys->is_array()) {
        for (const auto& key : *keys) {
            if (key.is_string()) {
                std::string trimmed = common::trim(key.get<std::string>());
                if (!trimmed.empty())
                    deleted_keys.insert(std::move(trimmed));
            }
        }
    }
    out["manual_deleted_roster_keys"] = deleted_keys;
    OJson cleared = OJson::array();
    for (const auto& rider : comp.startlist) {
        // Names riders whose result was deleted on purpose and who have no new one; a terminal
        // status takes the rider off this list again. Orders of 0 or less are left out.
        if (rider->explicit_result_deletion && !terminal_status(rider->status) && rider->order > 0)
            cleared.push_back(rider->order);
    }
    out["explicitly_cleared_result_orders"] = std::move(cleared);
    out["championship_jump_off"] = in.championship_jump_off;
    out["adjudication"] = in.adjudication;

    std::vector<std::string> labels;
    if (const auto setup_labels = in.protocol_setup.find("jump_off_labels");
        setup_labels != in.protocol_setup.end() && setup_labels->is_array()) {
        for (const auto& label : *setup_labels) {
            if (label.is_string())
                labels.push_back(label.get<std::string>());
        }
    }
    // Only when the setup holds no text label are the labels gathered from the faults the riders
    // already have.
    if (labels.empty()) {
        for (const auto& rider : comp.startlist) {
            for (const auto& [label, value] : rider->protocol_jump_off_faults)
                labels.push_back(label);
        }
    }
    OJson obstacles = OJson::array();
    // Drops blanks and repeats while keeping the order of first appearance: "A", " A", "" and "B"
    // give "A" and "B".
    std::set<std::string> seen_labels;
    for (const auto& label : labels) {
        std::string trimmed = common::trim(label);
        if (!trimmed.empty() && seen_labels.insert(trimmed).second)
            obstacles.push_back(std::move(trimmed));
    }
    out["jump_off_obstacles"] = std::move(obstacles);

    // Results of the dashboard rows; rows whose inputs did not change come from the cache.
    const bool show_categories = competition::has_multiple_categories(comp.startlist);
    // These values shape the rows without being fields of a rider, so same_inputs cannot notice
    // when they change; both lists have to go.
    if (cache.mode != mode || cache.rule_mode != rule_mode || cache.show_categories != show_categories ||
        cache.jump_off_active != comp.jump_off_active || cache.second_round != second_round()) {
        cache.results.clear();
        cache.startlist.clear();
        cache.mode = mode;
        cache.rule_mode = rule_mode;
        cache.show_categories = show_categories;
        cache.jump_off_active = comp.jump_off_active;
        cache.second_round = second_round();
    }
    // Entries go by position. After a reordering an entry meets another rider's fields, fails the
    // comparison and is made again; a shorter list drops the entries past its end.
    cache.results.resize(in.dashboard_rows.size());
    cache.startlist.resize(in.dashboard_rows.size());
    struct Row
    {
        // Points to a record owned by the dashboard rows, which outlive this list. row_of finds a
        // candidate's row by this address.
        const Rider* rider;
        std::shared_ptr<const OJson> json;
        RowDigest digest;
        // The sort keys: the category block and compact category when categories are shown, the rank.
        std::optional<competition::CategorySortKey> category;
        std::optional<int> rank;
    };
    std::vector<Row> rows;
    for (std::size_t i = 0; i < in.dashboard_rows.size(); ++i) {
        const RiderPtr& rider = in.dashboard_rows[i];
        const std::string status = common::ascii_upper(rider->status);
        // A rider still to start or on course has no result row.
        if (!terminal_status(status))
            continue;
        // In a style class a finished ride waits here until its result is complete.
        if (style_mode(rule_mode) && status == models::STATUS_FINISHED && !engine.result_is_complete(*rider))
            continue;
        std::optional<CachedRow>& cached = cache.results[i];
        if (!cached || !same_inputs(cached->inputs, *rider)) {
            CachedRow made;
            made.inputs = row_inputs(*rider);
            auto json = std::make_shared<OJson>(result_row(*rider, show_categories));
            made.digest = row_digest(*json);
            made.json = std::move(json);
            if (show_categories)
                made.category = competition::category_sort_key(*rider);
            cached = std::move(made);
            ++cache.rows_made;
        }
        rows.push_back({rider.get(), cached->json, cached->digest, cached->category, rider->rank});
    }
    // Orders by category key where there is one, then by rank, with unranked riders last: 2, none
    // and 1 come out as 1, 2 and none. The sort is stable, so equal rows keep their dashboard
    // order. The substitute number is reached only when neither row has a rank.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.category.has_value() != b.category.has_value())
            return !a.category.has_value();
        if (a.category && *a.category != *b.category)
            return *a.category < *b.category;
        if (a.rank.has_value() != b.rank.has_value())
            return a.rank.has_value();
        return a.rank.value_or(999999) < b.rank.value_or(999999);
    });

    // Jump-off preview between the rounds.
    const bool preview = jump_off_modes && in.protocol_session_active &&
                         !in.jump_off_start_time_text.empty() && !in.jump_off_start_confirmed &&
                         !comp.jump_off_active;
    // Empty outside the preview, which brings the candidate count, the capacity and the preview
    // rows to zero without further tests.
    const RiderList candidates = preview ? in.jump_off_candidates : RiderList{};
    // Looks for the candidate's own record first and for its official counterpart after that. Null
    // means the rider has no result row, and then the candidate gets no preview row either.
    const auto row_of = [&rows, this](const RiderPtr& rider) -> Row* {
        for (auto& row : rows) {
            if (row.rider == rider.get())
                return &row;
        }
        if (in.official_counterpart) {
            if (const RiderPtr official = in.official_counterpart(rider)) {
                for (auto& row : rows) {
                    if (row.rider == official.get())
                        return &row;
                }
            }
        }
        return nullptr;
    };
    OJson preview_rows = OJson::array();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (Row* row = row_of(candidates[i])) {
            // A candidate met a second time is already marked and needs no further copy.
            if (!row->json->at("jump_off_qualified").get<bool>()) {
                // The cached row stays as it is: the candidate gets a copy of its own.
                auto qualified = std::make_shared<OJson>(*row->json);
                (*qualified)["jump_off_qualified"] = true;
                // The digest and the JSON change together, because the results list below is made
                // from both. With the old digest the signature would not notice the mark.
                row->digest = row_digest(*qualified);
                row->json = std::move(qualified);
            }
            OJson copy = *row->json;
            copy["jump_off_order"] = i + 1;
            preview_rows.push_back(std::move(copy));
        }
    }
    // Rounds the candidates up to whole sixes: 1 to 6 give 6 places, 7 give 12 and none give 0.
    // Places left over are filled with the next rows in result order that did not qualify, which
    // carry their rank as the order.
    const std::size_t capacity = (candidates.size() + 5) / 6 * 6;
    for (const auto& row : rows) {
        if (preview_rows.size() >= capacity)
            break;
        if (row.json->at("jump_off_qualified").get<bool>())
            continue;
        OJson copy = *row.json;
        copy["jump_off_order"] = row.json->at("rank");
        preview_rows.push_back(std::move(copy));
    }
    out["jump_off_results_preview"] = preview;
    out["jump_off_candidate_count"] = candidates.size();
    out["jump_off_preview_rows"] = std::move(preview_rows);
    out["result_mode"] = mode;

    if (cur) {
        // A rider with start order 14 who goes third in the jump-off gives current_order 3 and
        // current_start_order 14. One not found in that list gives his own start order for both;
        // with no rider both are empty text.
        std::optional<std::size_t> jump_off_place;
        if (comp.jump_off_active && !two_phase_mode(rule_mode))
            jump_off_place = index_of(comp.jump_off_startlist, current);
        out["current_order"] = jump_off_place ? static_cast<int>(*jump_off_place + 1) : cur->order;
        out["current_start_order"] = cur->order;
    } else {
        out["current_order"] = "";
        out["current_start_order"] = "";
    }
    // Counted from zero and taken from the rider being judged, not from the official record that
    // may have replaced him, since that one need not be in this list.
    const auto protocol_row = index_of(comp.startlist, protocol_rider);
    out["current_protocol_row"] = protocol_row ? OJson(*protocol_row) : OJson(nullptr);
    out["jump_off_active"] = comp.jump_off_active;
    out["second_round_active"] = second_round();
    // The rank and the summary below both need a complete result, so a rank left from earlier is
    // not shown beside an unfinished one.
    const bool complete = cur && engine.result_is_complete(*cur);
    out["current_rank"] =
        cur && cur->rank &&
                (current_status == models::STATUS_VK || current_status == models::STATUS_FINISHED) && complete
            ? OJson(*cur->rank)
            : OJson(nullptr);

    // The ideal-time mode keeps the current rider's difference up to date with the course.
    if (rule_mode == "ideal_time" && cur && cur->time) {
        // Written into the rider's record itself, before current_ideal_delta is read from it
        // further down.
        current->ideal_time = in.ideal_time;
        current->ideal_time_delta = engine.calculate_ideal_time_delta(*cur->time, in.ideal_time);
    }

    out["current_result_summary"] = cur && current_status == models::STATUS_FINISHED && complete
                                        ? completed_result_summary(mode, cur)
                                        : std::string();
    out["current_exam_result"] = cur ? competition::exam_result_label(cur->exam_result) : std::string();
    out["time_allowed"] = number_or_null(in.time_allowed);
    out["time_limit"] = number_or_null(in.time_limit);
    out["ideal_time"] = number_or_null(in.ideal_time);
    out["course_speed"] = number_or_null(in.course_speed);
    out["course_length"] = number_or_null(in.course_length);
    out["secondary_time_allowed"] = number_or_null(in.secondary_time_allowed);
    out["secondary_course_speed"] = number_or_null(in.secondary_course_speed);
    out["qualification_percent"] = in.qualification_percent;
    out["current_time"] = cur ? number_or_null(cur->time) : OJson(nullptr);
    out["current_status"] = current_status;
    // Both take a pointer to a rider's field and give null without a rider: this one for optional
    // fields, the next for fields that have a value at all times.
    const auto figure = [cur](auto member) { return cur ? number_or_null(cur->*member) : OJson(nullptr); };
    const auto plain = [cur](auto member) { return cur ? OJson(cur->*member) : OJson(nullptr); };
    out["current_ideal_delta"] = figure(&Rider::ideal_time_delta);
    out["current_style_score"] = figure(&Rider::style_score);
    out["current_style_deduction"] = plain(&Rider::style_deduction);
    out["current_style_total"] = figure(&Rider::style_total_score);
    out["current_table_c_penalty"] = plain(&Rider::table_c_penalty_seconds);
    out["current_adjusted_time"] = figure(&Rider::adjusted_time);
    out["current_jump_off_faults"] = plain(&Rider::jump_off_total_faults);
    out["current_jump_off_time"] = figure(&Rider::jump_off_time);
    out["current_rider"] = cur ? cur->rider_name : std::string();
    out["current_category"] =
        cur && competition::has_multiple_categories(active) ? cur->category : std::string();
    out["current_club"] = cur ? cur->club : std::string();
    out["current_trainer"] = cur ? cur->trainer : std::string();
    out["current_horse"] = cur ? cur->horse_name : std::string();
    out["current_horse_details"] = cur ? cur->horse_details : std::string();

    // Clock figures.
    const bool finished_secondary =
        cur && jump_off_modes && cur->jump_off_time && cur->jump_off_status == models::STATUS_FINISHED;
    // The jump-off time counts as the official one during a jump-off and, in the two jump-off
    // display modes, also for a rider who has finished one when the flag is no longer set.
    const bool secondary = cur && (comp.jump_off_active || finished_secondary);
    const std::optional<double>* official = cur ? (secondary ? &cur->jump_off_time : &cur->time) : nullptr;
    const bool has_official_time = official && official->has_value();
    const double official_time = has_official_time ? **official : 0.0;
    bool timer_running = in.countdown_active || in.clock_running;
    // For a while the two-phase display holds a time still, and the clock is then reported as not
    // running. With the hold ending at 105.0 and the present at 102.5, 2.5 seconds remain.
    const bool hold = two_phase_mode(mode) && cur && in.monotonic_now < in.two_phase_hold_until;
    double hold_seconds = 0.0;
    if (hold) {
        timer_running = false;
        hold_seconds = std::max(0.0, in.two_phase_hold_until - in.monotonic_now);
    }
    // A hold goes before a countdown, a countdown before the clock, and the official time counts
    // only when nothing is being timed. It is rounded to hundredths, so 62.346 becomes 62.35. With
    // no time at all the clock's own figure stays.
    double time_seconds = in.clock_elapsed;
    if (hold)
        time_seconds = in.two_phase_hold_time.value_or(in.clock_elapsed);
    else if (countdown)
        time_seconds = in.countdown_remaining;
    else if (in.clock_running || in.timer_paused)
        time_seconds = in.clock_elapsed;
    else if (has_official_time)
        time_seconds = std::round(official_time * 100.0) / 100.0;
    // A VK marker is dropped, so it does not make the clock visible by itself: the next test
    // counts any text left here.
    const std::string timer_status = cur ? [&] {
        const std::string label(protocol::status_marker_text(current_status));
        return label == "VK" ? std::string() : label;
    }()
                                          : std::string();
    // An official time of practically zero does not count as a time to show.
    bool timer_visible = countdown || in.clock_running || in.timer_paused || !timer_status.empty() ||
                         (has_official_time && std::abs(official_time) > 0.000001);
    // Overrides the test above: once a style ride is finished and complete, its clock disappears,
    // unless it is running or paused.
    if (cur && style_mode(mode) && cur->status == models::STATUS_FINISHED && complete && !timer_running &&
        !in.timer_paused)
        timer_visible = false;
    out["time_display"] = in.time_display;
    out["time_seconds"] = time_seconds;
    out["timer_running"] = timer_running;
    out["two_phase_display_hold"] = static_cast<bool>(hold);
    out["two_phase_display_hold_seconds"] = hold_seconds;
    out["timer_paused"] = in.timer_paused;
    out["timer_visible"] = timer_visible;
    out["timer_status"] = timer_status;
    out["countdown"] = countdown;

    // Fault figures.
    double faults = 0.0;
    // An eliminated rider stays at 0. A two-phase class adds both phases, so 4 and 4 show 8;
    // otherwise only the round being ridden counts.
    if (cur && current_status != models::STATUS_EL) {
        if (two_phase_mode(rule_mode))
            faults = cur->total_faults + cur->jump_off_total_faults;
        else
            faults = comp.jump_off_active ? cur->jump_off_total_faults : cur->total_faults;
        // The callback receives the figure worked out above and may put another in its place; an
        // empty answer leaves it.
        if (in.championship_final_live_faults) {
            if (const auto carried = in.championship_final_live_faults(cur, faults))
                faults = *carried;
        }
    }
    std::string faults_display;
    const bool fault_modes = mode == "two_phase" || mode == "two_round" || mode == "faults_time" ||
                             mode == "faults_time_jump_off" || mode == "two_phase_continuous";
    if (cur && cur->status == models::STATUS_FINISHED && complete && fault_modes) {
        // Two finished phases give one sum, so 4 and 4 read "8". A finished jump-off keeps both
        // parts, so 4 and 0 read "4+0". Otherwise the figure above is written alone. Unfinished
        // rides and the other modes leave the text empty.
        if (two_phase_mode(mode) && cur->jump_off_time && cur->jump_off_status == models::STATUS_FINISHED)
            faults_display = compact_faults(cur->total_faults + cur->jump_off_total_faults);
        else if (finished_secondary)
            faults_display =
                compact_faults(cur->total_faults) + "+" + compact_faults(cur->jump_off_total_faults);
        else
            faults_display = compact_faults(faults);
    }
    out["faults"] = faults;
    out["current_faults_display"] = faults_display;
    out["current_time_faults"] =
        cur ? (comp.jump_off_active ? cur->jump_off_time_faults : cur->time_faults) : 0.0;
    out["current_progressive_score"] =
        cur && rule_mode == "progressive_score" ? number_or_null(cur->progressive_score) : OJson(nullptr);
    out["status"] = comp.status;
    out["start_position"] = active_index ? OJson(*active_index + 1) : OJson(nullptr);
    out["start_total"] = active.size();
    out["result_show_categories"] = show_categories;
    // The announced time is withdrawn once the jump-off start is confirmed.
    out["jump_off_start_time"] = in.jump_off_start_confirmed ? std::string() : in.jump_off_start_time_text;

    // Who starts next, from the current rider on; entries whose inputs did not change come from the
    // cache, and the list is filled in when the document is taken, like the two lists below.
    out["upcoming"] = OJson::array();
    cache.upcoming.resize(active.size());
    if (active_index) {
        const bool multiple = competition::has_multiple_categories(active);
        static const char* const labels_by_place[] = {"Versenyzik", "Felkészül", "Kapuban"};
        for (std::size_t i = *active_index; i < active.size(); ++i) {
            const Rider& rider = *active[i];
            const std::string& status = comp.jump_off_active ? rider.jump_off_status : rider.status;
            const std::optional<double>& time = comp.jump_off_active ? rider.jump_off_time : rider.time;
            // Passes over riders who are done: a terminal status, or a time above zero without the
            // running status. The current rider is no exception, so after his finish the list
            // begins with the next one.
            if (terminal_status(status) || (time && *time > 0 && status != models::STATUS_RUNNING))
                continue;
            // Counts the entries listed so far and not the places passed, so riders skipped above
            // do not lengthen the wait.
            const std::size_t ahead = draft.upcoming.size();
            const OJson order = second_round() ? static_cast<int>(i + 1) : rider.order;
            const std::string& category = multiple ? rider.category : EMPTY_TEXT;
            std::optional<CachedUpcoming>& cached = cache.upcoming[i];
            if (!cached || cached->ahead != ahead || cached->order != order ||
                cached->rider != rider.rider_name || cached->category != category ||
                cached->horse != rider.horse_name) {
                CachedUpcoming made{order, rider.rider_name, category, rider.horse_name, ahead, nullptr, {}};
                // The first three entries take a fixed word and no estimate. From the fourth on
                // two minutes are counted for each start ahead: 3 ahead give 6, 5 give 10.
                auto entry = std::make_shared<OJson>();
                (*entry)["order"] = order;
                (*entry)["rider"] = rider.rider_name;
                (*entry)["category"] = category;
                (*entry)["horse"] = rider.horse_name;
                (*entry)["status"] = ahead < 3 ? labels_by_place[ahead] : "Várakozik";
                (*entry)["starts_ahead"] = ahead;
                (*entry)["estimated_minutes"] = ahead < 3 ? OJson(nullptr) : OJson(2 * ahead);
                made.digest = row_digest(*entry);
                made.json = std::move(entry);
                cached = std::move(made);
                ++cache.rows_made;
            }
            draft.upcoming.push_back(cached->json);
            draft.upcoming_digests.push_back(cached->digest);
        }
    }
    // The two long lists are filled in when the document is taken; their place in the order is kept.
    out["results"] = OJson::array();
    draft.results.reserve(rows.size());
    draft.result_digests.reserve(rows.size());
    // The sorted rows are not needed past this point, so their pointers are moved out instead of
    // copied.
    for (auto& row : rows) {
        draft.results.push_back(std::move(row.json));
        draft.result_digests.push_back(std::move(row.digest));
    }
    out["startlist"] = OJson::array();
    draft.startlist.reserve(in.dashboard_rows.size());
    draft.startlist_digests.reserve(in.dashboard_rows.size());
    for (std::size_t i = 0; i < in.dashboard_rows.size(); ++i) {
        const Rider& rider = *in.dashboard_rows[i];
        // The standing kept with the rider goes first and the callback is asked only without one.
        // This happens on a cache hit as well, because a changed standing must make the row anew.
        std::optional<nlohmann::json> standing = rider.championship_standing_row;
        if (!standing && in.championship_row_for)
            standing = in.championship_row_for(rider);
        // Zero outside a second round, where the row does not carry its place, so a place alone
        // cannot cause a miss.
        const std::size_t position = second_round() ? i : 0;
        std::optional<CachedRow>& cached = cache.startlist[i];
        if (!cached || !same_inputs(cached->inputs, rider) || cached->inputs.position != position ||
            cached->inputs.standing != standing) {
            CachedRow made;
            made.inputs = row_inputs(rider);
            made.inputs.position = position;
            made.inputs.standing = standing;
            auto json = std::make_shared<OJson>(startlist_row(rider, i, standing));
            made.digest = row_digest(*json);
            made.json = std::move(json);
            cached = std::move(made);
            ++cache.rows_made;
        }
        draft.startlist.push_back(cached->json);
        draft.startlist_digests.push_back(cached->digest);
    }

    // Optional blocks.
    if (in.spotlight && in.spotlight->is_object()) {
        // Ids may be stored as text or as numbers; written out this way, 17 and "17" compare
        // equal.
        const auto as_text = [](const nlohmann::json& value) {
            if (value.is_string())
                return value.get<std::string>();
            return value.is_null() ? std::string() : value.dump();
        };
        const auto event = in.spotlight->find("event_id");
        const auto klass = in.spotlight->find("competition_id");
        // A spotlight meant for another event or another class is left out of this document.
        if (event != in.spotlight->end() && klass != in.spotlight->end() && as_text(*event) == in.event_id &&
            as_text(*klass) == in.competition_id)
            out["championship_spotlight"] = OJson::parse(in.spotlight->dump());
    }
    // The course travels only while it has unsent changes. The stored course object is the base,
    // and the figures in force now are written over it.
    if (in.course_sync_dirty) {
        nlohmann::json course = in.course_state.is_object() ? in.course_state : nlohmann::json::object();
        course["time_allowed"] = in.time_allowed ? nlohmann::json(*in.time_allowed) : nlohmann::json(nullptr);
        course["time_limit"] = in.time_limit ? nlohmann::json(*in.time_limit) : nlohmann::json(nullptr);
        course["ideal_time"] = in.ideal_time ? nlohmann::json(*in.ideal_time) : nlohmann::json(nullptr);
        course["course_speed"] = in.course_speed ? nlohmann::json(*in.course_speed) : nlohmann::json(nullptr);
        course["course_length"] =
            in.course_length ? nlohmann::json(*in.course_length) : nlohmann::json(nullptr);
        course["qualification_percent"] = in.qualification_percent;
        out["course_data"] = course;
        // A snapshot version noted for another class says nothing about this one, so 0 is sent
        // instead; the protocol's base version below follows the same rule.
        out["course_base_version"] =
            in.course_snapshot_competition_id == in.competition_id ? in.course_snapshot_version : 0LL;
    }
    if (in.protocol_sync_dirty) {
        // Filled in when the document is taken, like the two lists above; rows of riders whose
        // protocol fields did not change come from the cache.
        out["protocol_rows"] = OJson::array();
        // Resized only while edits are unsent, so the rows made earlier wait in the cache until
        // the next edit.
        cache.protocol.resize(comp.startlist.size());
        draft.protocol.reserve(comp.startlist.size());
        draft.protocol_digests.reserve(comp.startlist.size());
        for (std::size_t i = 0; i < comp.startlist.size(); ++i) {
            const Rider& rider = *comp.startlist[i];
            std::optional<CachedProtocolRow>& cached = cache.protocol[i];
            if (!cached || !same_protocol_fields(cached->inputs, rider)) {
                CachedProtocolRow made;
                made.inputs = rider;
                auto json = std::make_shared<OJson>();
                // The row is made with its index. The cache entry is found by that same index, so
                // it needs no comparison of its own.
                competition::to_json(*json, competition::make_protocol_row(rider, static_cast<int>(i)));
                made.digest = row_digest(*json);
                made.json = std::move(json);
                cached = std::move(made);
                ++cache.rows_made;
            }
            draft.protocol.push_back(cached->json);
            draft.protocol_digests.push_back(cached->digest);
        }
        out["protocol_edit_revision"] = in.protocol_edit_revision;
        out["protocol_base_version"] =
            in.protocol_snapshot_competition_id == in.competition_id ? in.protocol_snapshot_version : 0LL;
    }
}

QString from_std(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

// "12. Class" gives 12 and "3) Class" gives 3. "120 cm" has neither dot nor bracket after its
// digits and falls back to the place in the selector, counted from one, so place 0 gives 1. With
// no place either, the result is empty text.
nlohmann::ordered_json live_competition_number(const std::string& class_name,
                                               std::optional<int> selector_position)
{
    static const QRegularExpression leading(QStringLiteral("^(\\d{1,3})\\s*[.)]"));
    const auto match = leading.match(from_std(class_name));
    if (match.hasMatch())
        return match.captured(1).toInt();
    if (selector_position && *selector_position >= 0)
        return *selector_position + 1;
    return "";
}

std::optional<std::pair<int, std::string>> live_competition_height(const std::string& class_name)
{
    // Asked on every document of the same class: the last answer is kept.
    thread_local std::optional<std::pair<std::string, std::optional<std::pair<int, std::string>>>> last;
    // One name is kept for each thread, so no lock is needed. A name without a height is
    // remembered too, as an empty inner value.
    if (last && last->first == class_name)
        return last->second;
    auto found = [&class_name]() -> std::optional<std::pair<int, std::string>> {
        // "120 cm" gives 120. "100-110 cm" gives 100 with the whole range as its label. "1120 cm"
        // gives nothing, since the match may not begin in the middle of a number.
        static const QRegularExpression height(
            QStringLiteral("(?<!\\d)(\\d{2,3})(?:\\s*[-\u2013]\\s*\\d{2,3})?\\s*cm\\b"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
        const auto match = height.match(from_std(class_name));
        if (!match.hasMatch())
            return std::nullopt;
        QString label = match.captured(0);
        // Runs of white space shrink to one space, so a name typed with two spaces gives the same
        // label.
        label.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
        return std::make_pair(match.captured(1).toInt(), label.toStdString());
    }();
    last.emplace(class_name, found);
    return found;
}

// Writes faults without trailing zeros: 4.0 is "4" and 4.25 is "4.25". An absent value counts as
// 0, and values that are not finite are spelled out.
std::string compact_faults(std::optional<double> value)
{
    const double number = value.value_or(0.0);
    if (!std::isfinite(number))
        return std::isnan(number) ? "nan" : (number > 0 ? "inf" : "-inf");
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", number);
    return buffer;
}

LivePayloadDraft draft_live_payload(const LivePayloadInput& input)
{
    if (!input.competition || !input.engine)
        throw std::invalid_argument("live state without its competition or rule engine");
    // Without a cache from the caller an empty one serves for this call, so the Builder has a
    // single path. The rows outlive it through the draft's shared pointers.
    LivePayloadCache::State scratch;
    LivePayloadDraft draft;
    Builder(input, input.cache ? *input.cache->state : scratch).build(draft.m_head, *draft.m_rows);
    // Only a lasting cache has a memo worth sharing; without one the draft works out its signature
    // directly.
    if (input.cache)
        draft.m_rows->memo = input.cache->state->signature;
    return draft;
}

LivePayload build_live_payload(const LivePayloadInput& input)
{
    return draft_live_payload(input).document();
}

// Tries the draft's own stored text, then the memo, and only then writes the head out. Although
// const, it changes the draft and the memo shared with the cache, so drafts of one cache must not
// be asked from two threads at once. The reference is good as long as the draft is.
const std::string& LivePayloadDraft::signature() const
{
    if (m_signature)
        return *m_signature;
    SignatureMemo* memo = m_rows->memo.get();
    // Rows are compared by digest and the head by content, and all must agree. While the clock
    // runs, a later document within the same second still matches.
    if (memo && memo->valid && memo->results == m_rows->result_digests &&
        memo->startlist == m_rows->startlist_digests && memo->protocol == m_rows->protocol_digests &&
        memo->upcoming == m_rows->upcoming_digests && same_signature_head(memo->head, m_head)) {
        m_signature = memo->signature;
        return *m_signature;
    }
    m_signature = signature_of(m_head, m_rows.get());
    if (memo) {
        // The memo holds one document only: a new signature replaces the last one together with
        // all it was worked out from.
        memo->valid = true;
        memo->head = m_head;
        memo->results = m_rows->result_digests;
        memo->startlist = m_rows->startlist_digests;
        memo->protocol = m_rows->protocol_digests;
        memo->upcoming = m_rows->upcoming_digests;
        memo->signature = *m_signature;
    }
    return *m_signature;
}

// Copies the head and the rows, so the cached rows stay untouched and the call can be repeated.
// The list members are already in the head, so they are filled where they stand and the member
// order is kept.
LivePayload LivePayloadDraft::document() const
{
    LivePayload document = m_head;
    OJson& upcoming = document["upcoming"];
    upcoming.get_ref<OJson::array_t&>().reserve(m_rows->upcoming.size());
    for (const auto& entry : m_rows->upcoming)
        upcoming.push_back(*entry);
    OJson& results = document["results"];
    results.get_ref<OJson::array_t&>().reserve(m_rows->results.size());
    for (const auto& row : m_rows->results)
        results.push_back(*row);
    OJson& startlist = document["startlist"];
    startlist.get_ref<OJson::array_t&>().reserve(m_rows->startlist.size());
    for (const auto& row : m_rows->startlist)
        startlist.push_back(*row);
    // Looked up without creating it: the member is there only when protocol edits were unsent as
    // the draft was made.
    if (const auto protocol = document.find("protocol_rows"); protocol != document.end()) {
        protocol->get_ref<OJson::array_t&>().reserve(m_rows->protocol.size());
        for (const auto& row : m_rows->protocol)
            protocol->push_back(*row);
    }
    return document;
}

// The same content in the key-sorted JSON type. Rows are converted one by one, without putting the
// whole ordered document together first.
nlohmann::json LivePayloadDraft::json_document() const
{
    nlohmann::json document(m_head);
    const auto fill = [](nlohmann::json& list, const std::vector<std::shared_ptr<const OJson>>& rows) {
        list = nlohmann::json::array();
        list.get_ref<nlohmann::json::array_t&>().reserve(rows.size());
        for (const auto& row : rows)
            list.push_back(nlohmann::json(*row));
    };
    fill(document["upcoming"], m_rows->upcoming);
    fill(document["results"], m_rows->results);
    fill(document["startlist"], m_rows->startlist);
    if (const auto protocol = document.find("protocol_rows"); protocol != document.end())
        fill(*protocol, m_rows->protocol);
    return document;
}

// A short text for modes whose result is not told by faults. A practical exam gives its own label
// whatever the mode. No rider, another mode, or a figure that is missing or not finite gives empty
// text; an ideal-time difference of 1.234 reads "Eltérés 1.23 mp".
std::string completed_result_summary(std::string_view mode, const models::Rider* rider)
{
    if (!rider)
        return {};
    if (competition::is_rev_practical_exam(*rider))
        return competition::exam_result_label(std::string_view(rider->exam_result));
    const auto finite = [](const std::optional<double>& value) { return value && std::isfinite(*value); };
    if (mode == "ideal_time")
        return finite(rider->ideal_time_delta) ? fmt::format("Eltérés {:.2f} mp", *rider->ideal_time_delta)
                                               : "";
    if (mode == "style_jump_off" || mode == "style_competition")
        return finite(rider->style_total_score) ? fmt::format("Összpont {:.1f}", *rider->style_total_score)
                                                : "";
    if (mode == "progressive_score")
        return finite(rider->progressive_score) ? fmt::format("Össz. pont {:.6g}", *rider->progressive_score)
                                                : "";
    return {};
}

// For a document already put together: the row digests are worked out from its arrays, without a
// draft or a memo.
std::string live_payload_signature(const LivePayload& payload)
{
    return signature_of(payload, nullptr);
}

} // namespace vyx::gui::venue_link
