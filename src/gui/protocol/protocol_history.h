#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "models/rider.h"

namespace vyx::gui::protocol
{

// A copy of every field of one rider. The protocol cells and labels, the bulk of a record, are
// kept apart from the other fields, and each part is shared with the previous snapshot while it is
// unchanged, so a long history of a large start list holds each distinct part once.
struct RiderState
{
    // Every other field; its cell maps and labels are empty.
    std::shared_ptr<const models::Rider> fields;
    std::shared_ptr<const models::ProtocolCells> faults;
    std::shared_ptr<const models::ProtocolCells> jump_off_faults;
    std::shared_ptr<const std::vector<std::string>> jump_labels;

    // The full record as it was.
    models::Rider rider() const;
};

// One undo step: the rider records themselves in list order, a copy of every field of each, and
// the grid's current cell (which takes no part in equality).
struct HistorySnapshot
{
    models::RiderList riders;
    std::vector<RiderState> states;
    std::pair<int, int> cell{-1, -1};
};

// A snapshot of the present list; unchanged riders reuse the copies of `previous`.
HistorySnapshot take_history_snapshot(const models::RiderList& riders, std::pair<int, int> cell,
                                      const HistorySnapshot* previous = nullptr);

// Same records in the same order with equal fields; a missing snapshot equals nothing.
bool history_snapshots_equal(const HistorySnapshot* left, const HistorySnapshot* right);

// Puts the snapshot's records back into the list, each set to its stored copy.
void restore_history_riders(models::RiderList& riders, const HistorySnapshot& snapshot);

// The history: at most `limit` snapshots and the position of the present one.
class UndoHistory
{
public:
    static constexpr std::size_t DEFAULT_LIMIT = 100;

    explicit UndoHistory(std::size_t limit = DEFAULT_LIMIT) : m_limit(limit) {}

    // Adds the snapshot unless it equals the present entry; drops the redo branch and the oldest
    // entry past the limit. True when an entry was added.
    bool record(HistorySnapshot snapshot);
    const HistorySnapshot* present() const;
    const HistorySnapshot* at(int index) const;
    int index() const { return m_index; }
    void set_index(int index) { m_index = index; }
    int size() const { return static_cast<int>(m_entries.size()); }
    bool can_undo() const { return m_index > 0; }
    bool can_redo() const { return m_index + 1 < size(); }

private:
    std::size_t m_limit;
    std::vector<HistorySnapshot> m_entries;
    int m_index = -1;
};

} // namespace vyx::gui::protocol
