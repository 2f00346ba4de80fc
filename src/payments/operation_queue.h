#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "payments/payment_state.h"

namespace vyx::payments
{

// The extra-item operations waiting for the venue server, in the order queued. A queued operation is
// only ever taken off, never changed, so its text in the state file is written once and kept beside
// it: a save writes the queue's texts instead of writing every operation's document again.
class OperationQueue
{
public:
    using const_iterator = std::vector<StateJson>::const_iterator;

    OperationQueue() = default;
    explicit OperationQueue(std::vector<StateJson> operations) : m_operations(std::move(operations)) {}

    const_iterator begin() const { return m_operations.begin(); }
    const_iterator end() const { return m_operations.end(); }
    std::size_t size() const { return m_operations.size(); }
    bool empty() const { return m_operations.empty(); }
    const StateJson& operator[](std::size_t index) const { return m_operations[index]; }
    const std::vector<StateJson>& operations() const { return m_operations; }
    bool operator==(const std::vector<StateJson>& other) const { return m_operations == other; }

    // text: the operation's text in the state file's layout at the queue's place in it
    // (ExtraItemOperation::state_text), or empty to have the next save write it.
    void push_back(StateJson operation, std::string text = {});
    void clear();
    // Keeps the first `count` operations (the queue as it was before a save that failed).
    void truncate(std::size_t count);
    // Takes off the operations the predicate names; answers how many.
    template <typename Predicate>
    std::size_t erase_if(Predicate taken)
    {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_operations.size(); ++i) {
            if (taken(std::as_const(m_operations[i])))
                continue;
            if (kept != i) {
                m_operations[kept] = std::move(m_operations[i]);
                m_texts[kept] = std::move(m_texts[i]);
            }
            ++kept;
        }
        const std::size_t taken_off = m_operations.size() - kept;
        truncate(kept);
        return taken_off;
    }

    // The queue as the state file's "pending_extra_operations" member holds it, as the writer's next
    // value; an operation without its text yet has it written and kept.
    void write_state_text(common::JsonTextWriter& out) const;
    // The depth of an operation's text in the state file.
    static constexpr std::size_t STATE_TEXT_DEPTH = 2;

private:
    std::vector<StateJson> m_operations;
    // One per operation; empty until written.
    mutable std::vector<std::string> m_texts = std::vector<std::string>(m_operations.size());
};

} // namespace vyx::payments
