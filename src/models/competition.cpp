/*
 * Runs two lists of shared start records, each with its own cursor. The flag jump_off_active picks
 * the list and cursor that navigation and the status setters work on. Loading a start list or
 * starting a jump-off sets list, flag and cursor together, then puts the run back to waiting. Both
 * lists may point to the same records, so a change made through one shows in the other.
 */
#include "models/competition.h"

#include <unordered_map>
#include <utility>

namespace vyx::models
{

namespace
{

using CopyMap = std::unordered_map<const Rider*, RiderPtr>;

// The map belongs to the caller and can span several calls: a record met before, in this list or
// an earlier one, gets the copy already made for it. Null entries stay null, so a cursor index
// means the same row in the copy.
RiderList copy_list(const RiderList& riders, CopyMap& copies)
{
    RiderList result;
    result.reserve(riders.size());
    for (const RiderPtr& rider : riders) {
        if (!rider) {
            result.push_back(nullptr);
            continue;
        }
        RiderPtr& copy = copies[rider.get()];
        if (!copy) {
            copy = std::make_shared<Rider>(*rider);
        }
        result.push_back(copy);
    }
    return result;
}

} // namespace

Competition::Competition(const Competition& other)
    : current_index(other.current_index), rule_code(other.rule_code), rule_profile(other.rule_profile),
      jump_off_active(other.jump_off_active), jump_off_index(other.jump_off_index), status(other.status)
{
    CopyMap copies;
    startlist = copy_list(other.startlist, copies);
    jump_off_startlist = copy_list(other.jump_off_startlist, copies);
}

Competition& Competition::operator=(const Competition& other)
{
    if (this != &other) {
        // The copy is built first, so an exception while copying leaves this object as it was. The
        // std::move below picks the move assignment; without it this operator would call itself
        // without end.
        Competition copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void Competition::set_rule(std::optional<std::string> code, std::optional<RuleProfile> profile)
{
    rule_code = std::move(code);
    rule_profile = std::move(profile);
}

void Competition::load_startlist(RiderList riders)
{
    startlist = std::move(riders);
    current_index = 0;
    jump_off_active = false;
    jump_off_startlist.clear();
    jump_off_index = 0;
    reset_current_result();
}

RiderPtr Competition::current_rider() const
{
    const RiderList& list = jump_off_active ? jump_off_startlist : startlist;
    const std::size_t index = jump_off_active ? jump_off_index : current_index;
    if (index >= list.size()) {
        return nullptr;
    }
    return list[index];
}

void Competition::next_rider()
{
    RiderList& list = jump_off_active ? jump_off_startlist : startlist;
    std::size_t& index = jump_off_active ? jump_off_index : current_index;
    // Adding to the index, rather than subtracting from size(), keeps an empty list right: size()
    // - 1 would wrap around to a huge number.
    if (index + 1 < list.size()) {
        ++index;
        reset_current_result();
    }
}

void Competition::previous_rider()
{
    std::size_t& index = jump_off_active ? jump_off_index : current_index;
    if (index > 0) {
        --index;
        reset_current_result();
    }
}

RiderList Competition::start_jump_off(const RiderList& qualified_riders)
{
    // Built apart first: the caller may pass the current jump-off list itself.
    RiderList jump_off;
    jump_off.reserve(qualified_riders.size());
    for (const RiderPtr& rider : qualified_riders) {
        // A null entry is no start; keeping it would leave a hole under the cursor.
        if (!rider) {
            continue;
        }
        rider->jump_off_time.reset();
        rider->jump_off_jumping_faults = 0.0;
        rider->jump_off_time_faults = 0.0;
        rider->jump_off_total_faults = 0.0;
        rider->jump_off_status = std::string(STATUS_NOT_STARTED);
        jump_off.push_back(rider);
    }
    jump_off_startlist = std::move(jump_off);
    jump_off_active = !jump_off_startlist.empty();
    jump_off_index = 0;
    reset_current_result();
    return jump_off_startlist;
}

void Competition::set_run_status(std::string_view run_status)
{
    status = std::string(run_status);
    if (RiderPtr rider = current_rider()) {
        rider->status = std::string(run_status);
    }
}

void Competition::eliminate()
{
    set_run_status(RUN_EL);
}

void Competition::retire()
{
    set_run_status(RUN_RET);
}

void Competition::withdraw()
{
    set_run_status(RUN_WD);
}

void Competition::reset_current_result()
{
    // Only the run status changes: on moving back to a rider marked EL, this says WAITING while
    // the record still holds EL.
    status = std::string(RUN_WAITING);
}

RiderList deep_copy_riders(const RiderList& riders)
{
    CopyMap copies;
    return copy_list(riders, copies);
}

} // namespace vyx::models
