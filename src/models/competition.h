#pragma once

#include <optional>
#include <string>

#include "models/rider.h"
#include "models/rule_profile.h"

namespace vyx::models
{

// The competition that the main window runs: the start list with its cursor, the jump-off list
// (jump-off, second phase or second round) with its own cursor, the rule in force and the status
// of the current run. The jump-off list holds the same records as the start list.
//
// The fields are public: windows that select a row, restore a protocol or build a championship
// second round write the cursors and the jump-off fields directly (without touching `status`),
// and they keep the cursors inside their lists.
//
// Copying is deep: the copy owns copies of every record, and a record that both lists of the
// original share is one record shared by both lists of the copy. Moving keeps the records.
class Competition
{
public:
    Competition() = default;
    Competition(const Competition& other);
    Competition& operator=(const Competition& other);
    Competition(Competition&&) noexcept = default;
    Competition& operator=(Competition&&) noexcept = default;
    ~Competition() = default;

    // Stores both; nothing else changes.
    void set_rule(std::optional<std::string> rule_code, std::optional<RuleProfile> rule_profile);

    // Keeps the list as the start list, puts the cursor on the first row, leaves jump-off mode
    // and resets the current run.
    void load_startlist(RiderList riders);

    // The record under the active cursor; nullptr when the active list is empty (or when a
    // writer left the cursor outside it).
    RiderPtr current_rider() const;

    // Move the active cursor one row; at either end nothing happens. A move resets the run.
    void next_rider();
    void previous_rider();

    // The qualified riders, in jump-off order, become the jump-off list (the same records).
    // Their jump-off time, jump-off faults and jump-off status are reset. Jump-off mode is on
    // exactly when the list is not empty. Returns the jump-off list.
    RiderList start_jump_off(const RiderList& qualified_riders);

    // Set the run status and give the current rider, when there is one, the same `status`
    // (never `jump_off_status`, also during the jump-off).
    void eliminate();
    void retire();
    void withdraw();

    // The run status goes back to "WAITING".
    void reset_current_result();

    RiderList startlist;
    std::size_t current_index = 0;
    std::optional<std::string> rule_code;
    std::optional<RuleProfile> rule_profile;
    bool jump_off_active = false;
    RiderList jump_off_startlist;
    std::size_t jump_off_index = 0;
    std::string status{RUN_WAITING};

private:
    void set_run_status(std::string_view run_status);
};

// Copies of the records of a list, in list order; a record listed twice is copied once.
RiderList deep_copy_riders(const RiderList& riders);

} // namespace vyx::models
