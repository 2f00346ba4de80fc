/*
 * Keeps undo states of the rider list as snapshots that share their unchanged parts. Each rider is
 * split into plain fields, two sets of fault cells and the jump labels; take_history_snapshot
 * reuses a part from the previous snapshot when its value is equal and copies it otherwise.
 * UndoHistory stores the snapshots in order with an index to the present one, and
 * restore_history_riders writes a snapshot back into the live rider objects. In a snapshot, states
 * and riders run in parallel by index.
 */
#include "gui/protocol/protocol_history.h"

#include <unordered_map>

namespace vyx::gui::protocol
{

namespace
{

template <typename T>
std::shared_ptr<const T> shared_or_copy(const std::shared_ptr<const T>* earlier, const T& value)
{
    if (earlier != nullptr && *earlier != nullptr && **earlier == value) {
        return *earlier;
    }
    return std::make_shared<const T>(value);
}

template <typename T>
bool same_part(const std::shared_ptr<const T>& left, const std::shared_ptr<const T>& right)
{
    // Pointer equality settles the shared parts cheaply; values are compared only when the
    // pointers differ.
    return left == right || (left != nullptr && right != nullptr && *left == *right);
}

// The record without its cells and labels, copied without copying them.
models::Rider light_copy(models::Rider& rider)
{
    models::ProtocolCells faults;
    models::ProtocolCells jump_off_faults;
    std::vector<std::string> labels;
    std::swap(faults, rider.protocol_faults);
    std::swap(jump_off_faults, rider.protocol_jump_off_faults);
    std::swap(labels, rider.protocol_jump_labels);
    // Returns the swapped-out parts on every exit, including a copy that throws. The return value
    // is built before this destructor runs, so the copy has empty parts while the live rider gets
    // its own back.
    struct PutBack
    {
        models::Rider& rider;
        models::ProtocolCells& faults;
        models::ProtocolCells& jump_off_faults;
        std::vector<std::string>& labels;
        ~PutBack()
        {
            std::swap(faults, rider.protocol_faults);
            std::swap(jump_off_faults, rider.protocol_jump_off_faults);
            std::swap(labels, rider.protocol_jump_labels);
        }
    } put_back{rider, faults, jump_off_faults, labels};
    return rider;
}

} // namespace

// Needs all four parts set, as take_history_snapshot leaves them. The fields part has empty cells
// and labels, so these are filled in from the other three.
models::Rider RiderState::rider() const
{
    models::Rider out = *fields;
    out.protocol_faults = *faults;
    out.protocol_jump_off_faults = *jump_off_faults;
    out.protocol_jump_labels = *jump_labels;
    return out;
}

HistorySnapshot take_history_snapshot(const models::RiderList& riders, std::pair<int, int> cell,
                                      const HistorySnapshot* previous)
{
    std::unordered_map<const models::Rider*, const RiderState*> earlier;
    if (previous != nullptr) {
        earlier.reserve(previous->riders.size());
        for (std::size_t i = 0; i < previous->riders.size(); ++i) {
            // Points into the previous snapshot, which must stay alive and unchanged during this
            // call.
            earlier.emplace(previous->riders[i].get(), &previous->states[i]);
        }
    }
    HistorySnapshot snapshot;
    snapshot.riders = riders;
    snapshot.cell = cell;
    snapshot.states.reserve(riders.size());
    for (const models::RiderPtr& rider : riders) {
        const auto found = earlier.find(rider.get());
        const RiderState* before = found != earlier.end() ? found->second : nullptr;
        RiderState state;
        // Dereferences the rider, so the list must hold no null entry. The cells are back in place
        // before they are read below.
        models::Rider fields = light_copy(*rider);
        if (before != nullptr && models::same_rider_fields(*before->fields, fields)) {
            state.fields = before->fields;
        } else {
            state.fields = std::make_shared<const models::Rider>(std::move(fields));
        }
        state.faults = shared_or_copy(before != nullptr ? &before->faults : nullptr, rider->protocol_faults);
        state.jump_off_faults = shared_or_copy(before != nullptr ? &before->jump_off_faults : nullptr,
                                               rider->protocol_jump_off_faults);
        state.jump_labels =
            shared_or_copy(before != nullptr ? &before->jump_labels : nullptr, rider->protocol_jump_labels);
        snapshot.states.push_back(std::move(state));
    }
    return snapshot;
}

// The cell position is not compared, so moving the selection alone makes no new undo step. A null
// side counts as different, which lets the first snapshot into an empty history.
bool history_snapshots_equal(const HistorySnapshot* left, const HistorySnapshot* right)
{
    if (left == nullptr || right == nullptr) {
        return false;
    }
    if (left->riders != right->riders || left->states.size() != right->states.size()) {
        return false;
    }
    for (std::size_t i = 0; i < left->states.size(); ++i) {
        const RiderState& a = left->states[i];
        const RiderState& b = right->states[i];
        if (!same_part(a.faults, b.faults) || !same_part(a.jump_off_faults, b.jump_off_faults) ||
            !same_part(a.jump_labels, b.jump_labels)) {
            return false;
        }
        if (a.fields != b.fields && !models::same_rider_fields(*a.fields, *b.fields)) {
            return false;
        }
    }
    return true;
}

void restore_history_riders(models::RiderList& riders, const HistorySnapshot& snapshot)
{
    // The list gets back its old members and order first; then each object is overwritten in
    // place, so other holders of the same rider see the restored values.
    riders = snapshot.riders;
    for (std::size_t i = 0; i < snapshot.riders.size() && i < snapshot.states.size(); ++i) {
        *snapshot.riders[i] = snapshot.states[i].rider();
    }
}

bool UndoHistory::record(HistorySnapshot snapshot)
{
    if (history_snapshots_equal(present(), &snapshot)) {
        return false;
    }
    // Recording after an undo discards the redo entries: with 5 entries and index 2, entries 3 and
    // 4 go and the new one becomes index 3.
    if (m_index + 1 < size()) {
        m_entries.erase(m_entries.begin() + (m_index + 1), m_entries.end());
    }
    m_entries.push_back(std::move(snapshot));
    // Past the limit the oldest entry is dropped, which shifts the others down, so the index is
    // taken from the size afterwards.
    if (m_entries.size() > m_limit) {
        m_entries.erase(m_entries.begin());
    }
    m_index = size() - 1;
    return true;
}

const HistorySnapshot* UndoHistory::present() const
{
    return at(m_index);
}

// Gives null outside the range. The pointer refers into m_entries and must not be kept across a
// call to record.
const HistorySnapshot* UndoHistory::at(int index) const
{
    return index >= 0 && index < size() ? &m_entries[static_cast<std::size_t>(index)] : nullptr;
}

} // namespace vyx::gui::protocol
