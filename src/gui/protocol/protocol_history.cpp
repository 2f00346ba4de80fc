#include "gui/protocol/protocol_history.h"

#include <unordered_map>

namespace vyx::gui::protocol
{

HistorySnapshot take_history_snapshot(const models::RiderList& riders, std::pair<int, int> cell,
                                      const HistorySnapshot* previous)
{
    std::unordered_map<const models::Rider*, const std::shared_ptr<const models::Rider>*> earlier;
    if (previous != nullptr) {
        earlier.reserve(previous->riders.size());
        for (std::size_t i = 0; i < previous->riders.size(); ++i) {
            earlier.emplace(previous->riders[i].get(), &previous->states[i]);
        }
    }
    HistorySnapshot snapshot;
    snapshot.riders = riders;
    snapshot.cell = cell;
    snapshot.states.reserve(riders.size());
    for (const models::RiderPtr& rider : riders) {
        const auto found = earlier.find(rider.get());
        if (found != earlier.end() && models::same_rider_fields(**found->second, *rider)) {
            snapshot.states.push_back(*found->second);
        } else {
            snapshot.states.push_back(std::make_shared<const models::Rider>(*rider));
        }
    }
    return snapshot;
}

bool history_snapshots_equal(const HistorySnapshot* left, const HistorySnapshot* right)
{
    if (left == nullptr || right == nullptr) {
        return false;
    }
    if (left->riders != right->riders || left->states.size() != right->states.size()) {
        return false;
    }
    for (std::size_t i = 0; i < left->states.size(); ++i) {
        if (left->states[i] != right->states[i] &&
            !models::same_rider_fields(*left->states[i], *right->states[i])) {
            return false;
        }
    }
    return true;
}

void restore_history_riders(models::RiderList& riders, const HistorySnapshot& snapshot)
{
    riders = snapshot.riders;
    for (std::size_t i = 0; i < snapshot.riders.size() && i < snapshot.states.size(); ++i) {
        *snapshot.riders[i] = *snapshot.states[i];
    }
}

bool UndoHistory::record(HistorySnapshot snapshot)
{
    if (history_snapshots_equal(present(), &snapshot)) {
        return false;
    }
    if (m_index + 1 < size()) {
        m_entries.erase(m_entries.begin() + (m_index + 1), m_entries.end());
    }
    m_entries.push_back(std::move(snapshot));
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

const HistorySnapshot* UndoHistory::at(int index) const
{
    return index >= 0 && index < size() ? &m_entries[static_cast<std::size_t>(index)] : nullptr;
}

} // namespace vyx::gui::protocol
