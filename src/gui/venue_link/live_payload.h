#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/competition.h"
#include "models/rider.h"

namespace vyx::rules
{
class RuleEngine;
}

namespace vyx::gui::venue_link
{

// The live state document every live reader takes (the venue server, the other desktops, the wall and
// display pages, the public web). Keys keep their documented order.
using LivePayload = nlohmann::ordered_json;

// What the builder made of each dashboard row on earlier calls, kept by the caller between calls: a row
// whose inputs did not change is taken from here instead of being made and written out again. A
// document built with it equals one built without.
class LivePayloadCache
{
public:
    LivePayloadCache();
    ~LivePayloadCache();
    LivePayloadCache(const LivePayloadCache&) = delete;
    LivePayloadCache& operator=(const LivePayloadCache&) = delete;
    // How many rows and entries were made anew rather than taken from here, over every call.
    std::size_t rows_made() const;
    struct State;
    std::unique_ptr<State> state;
};

// Everything the live state is built from, copied out of the window so that the builder needs no widget.
// Riders are shared with the competition: membership in a list is decided by record identity.
struct LivePayloadInput
{
    models::Competition* competition = nullptr; // required
    const rules::RuleEngine* engine = nullptr;  // required

    // Event and class identity.
    std::string event_source = "dijugratas";
    std::string event_id;
    std::string competition_id;
    std::string class_name;
    // The selector's position of the class; none without a selector entry.
    std::optional<int> selector_position;
    std::string adjudication;
    std::string display_result_mode;
    std::optional<long long> next_competition_start_epoch_ms;
    std::string next_competition_start_time;

    // The protocol window and session.
    bool protocol_session_active = false;
    bool championship_jump_off = false;
    nlohmann::json protocol_setup = nlohmann::json::object();
    std::string jump_off_start_time_text;
    bool jump_off_start_confirmed = false;
    // The rider's championship standings row from the protocol window; null when none.
    std::function<std::optional<nlohmann::json>(const models::Rider&)> championship_row_for;
    // On a final day counting only for the championship: the carried total with the live faults.
    std::function<std::optional<double>(const models::Rider*, double)> championship_final_live_faults;

    // Dashboard state.
    models::RiderPtr display_rider;
    // The rider's official counterpart when it has a result, else the rider itself.
    std::function<models::RiderPtr(const models::RiderPtr&)> official_counterpart;
    models::RiderList dashboard_rows;
    models::RiderList jump_off_candidates;

    // Clock figures.
    bool countdown_active = false;
    bool countdown_stopped = false;
    double countdown_remaining = 0.0;
    bool timer_paused = false;
    bool clock_running = false;
    double clock_elapsed = 0.0;
    std::string time_display;
    std::optional<double> two_phase_hold_time;
    double two_phase_hold_until = 0.0;
    double monotonic_now = 0.0;

    // Course figures of the base and the jump-off card; course_state is the cards' CourseDataState.
    std::optional<double> time_allowed;
    std::optional<double> time_limit;
    std::optional<double> ideal_time;
    std::optional<double> course_speed;
    std::optional<double> course_length;
    std::optional<double> secondary_time_allowed;
    std::optional<double> secondary_course_speed;
    double qualification_percent = 25.0;
    nlohmann::json course_state = nlohmann::json::object();

    // Synchronisation markers.
    bool protocol_sync_dirty = false;
    long long protocol_edit_revision = 0;
    long long protocol_snapshot_version = 0;
    std::string protocol_snapshot_competition_id;
    bool course_sync_dirty = false;
    long long course_snapshot_version = 0;
    std::string course_snapshot_competition_id;

    // A stored championship spotlight; kept only when it names this event and class.
    std::optional<nlohmann::json> spotlight;

    // Rows of earlier calls; none builds every row.
    LivePayloadCache* cache = nullptr;
};

// A document in two steps: its signature first, the whole document only when it is wanted.
class LivePayloadDraft
{
public:
    LivePayloadDraft();
    ~LivePayloadDraft();
    LivePayloadDraft(LivePayloadDraft&&) noexcept;
    LivePayloadDraft& operator=(LivePayloadDraft&&) noexcept;
    // The signature of the document (the one `live_publish_signature` gives); not for another thread.
    const std::string& signature() const;
    // The document; new row objects on every call.
    LivePayload document() const;
    // The document as an unordered JSON value (what the publication job sends). May run on another
    // thread than the one that made the draft: the rows it shares with the cache are never changed.
    nlohmann::json json_document() const;
    struct Rows;

private:
    friend LivePayloadDraft draft_live_payload(const LivePayloadInput& input);
    LivePayload m_head;
    std::unique_ptr<Rows> m_rows;
    // Worked out on the first call.
    mutable std::optional<std::string> m_signature;
};

// The class number: 1 to 3 leading digits followed (after blanks) by "." or ")"; else the selector's
// position plus one; else empty text.
nlohmann::ordered_json live_competition_number(const std::string& class_name,
                                               std::optional<int> selector_position);
// The class height: {cm, label} of the first "<2-3 digits>[-<2-3 digits>] cm" not preceded by a digit.
std::optional<std::pair<int, std::string>> live_competition_height(const std::string& class_name);
// The shortest general notation with six significant digits; a missing value gives "0".
std::string compact_faults(std::optional<double> value);
// The short text of a finished result beside its rank ("Eltérés 1.25 mp"); empty when the mode has none.
std::string completed_result_summary(std::string_view mode, const models::Rider* rider);

// The live state of the input. The only change it makes: in the ideal-time mode the current rider's
// ideal time and difference follow the course. Throws when the input lacks its competition or engine.
LivePayload build_live_payload(const LivePayloadInput& input);
LivePayloadDraft draft_live_payload(const LivePayloadInput& input);

// The signature of a document: the canonical text of every member (keys sorted) with the long row
// lists ("results", "startlist", "upcoming", "protocol_rows") each reduced to a digest of its rows' canonical
// texts, and, while the clock runs, its figures reduced to the whole second; all of it digested once more.
// Two documents whose canonical forms differ get different signatures.
std::string live_payload_signature(const LivePayload& payload);

} // namespace vyx::gui::venue_link
