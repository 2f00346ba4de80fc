#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/championship/championship_config.h"
#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web::championship
{

// The frozen second round of a championship final: one stored state per competition, frozen once
// round one is over, repaired on every read, changed by the operator and by the WarmApp merge.

// Start statuses that end a start.
bool terminal_status(std::string_view status);

// The (rider, horse) key every match of this module uses: NFD without combining marks, case-folded,
// white space collapsed.
std::string identity_fold(std::string_view text);
std::pair<std::string, std::string> identity(std::string_view rider, std::string_view horse);

// A category name as the rule it belongs to: folded, without a trailing "ob" or "ob csapat".
std::string category_base(std::string_view name);

std::string setting_key(std::int64_t competition_id);
std::string warmapp_source_key(const std::string& event_id);

// Held around every freeze, repair and change of a state, and around a caller's read-change-save.
// In-process: one re-entrant mutex. On PostgreSQL also a transaction advisory lock, taken before any
// row lock in the session's current transaction, so that several processes serialise too. Keep the
// guard alive until the work is committed.
class RoundLock
{
public:
    explicit RoundLock(Session& session);
    // Takes the advisory lock again in a transaction begun after a commit inside the guard.
    static void rejoin(Session& session);

private:
    std::unique_lock<std::recursive_mutex> m_lock;
};

// Whether the competition has a second round at all (two_round, or switched on by setting).
bool has_second_round(Session& session, const Record& competition);

// The state of the competition, frozen when due and repaired; nothing when it has no second round
// or cannot be frozen yet. May write entries and the stored state, and commits what it writes.
std::optional<Json> round_state(Session& session, const Record& competition);
// Stores the state; writes (and commits) only when the stored text differs.
void save_state(Session& session, const Record& competition, const Json& state);
// The SecondRoundView of a state (or the empty view); fills category settings in memory only.
Json public_round(const std::optional<Json>& state);
// Notes the competition WarmApp is timing; marks a frozen, unstarted state it left.
void observe_warmapp_competition(Session& session, const Record& competition);

// The operator's change of one category.
class RoundVersionConflict : public std::runtime_error
{
public:
    explicit RoundVersionConflict(std::int64_t current)
        : std::runtime_error("round version conflict"), m_current(current)
    {}
    std::int64_t current() const { return m_current; }

private:
    std::int64_t m_current;
};
class RoundValidationError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
struct ManualEntry
{
    std::int64_t id = 0;
    std::int64_t second_round_order = 0;
    std::string status;
};
Json update_manual_state(Session& session, const Record& competition, std::int64_t version,
                         const std::string& category, const std::string& start_time, const Json& course,
                         const Json& jump_off_course, const std::vector<ManualEntry>& entries);

// The course faults inside a WarmApp championship total: total less carried, at least 0, rounded
// half up to a whole number.
std::optional<double> warmapp_current_course_faults(std::optional<double> total,
                                                    std::optional<double> carried);
std::optional<double> second_round_faults(std::optional<double> total, const Json& row);

} // namespace vyx::web::championship

namespace vyx::web::championship
{

// --- WarmApp on a final day: the second round and the championship jump-off. The caller holds
// RoundLock around each call; the payload is WarmApp's live payload, raw its status record.

// The jump-off starters (standings rows) in start order: the best second-round result starts last.
std::vector<Json> ordered_jump_off_candidates(Session& session, const Record& competition, const Json& state,
                                              const Record& championship, const std::string& category);
// Runs the championship jump-off from WarmApp's jump-off rows and rewrites the payload.
common::Json apply_championship_jump_off(Session& session, const Record& competition, common::Json payload,
                                         Json& state);
// Recognises round two, merges its genuine results into the state and rewrites the payload into the
// two-round view (or hands over to the jump-off once round two is complete).
common::Json apply_warmapp_round(Session& session, const Record& competition, common::Json payload,
                                 const common::Json& raw, std::optional<Json>& state);

} // namespace vyx::web::championship
