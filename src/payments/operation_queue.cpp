/*
 * Keeps the operations and their state texts in two parallel vectors, changed together so that an
 * index means the same operation in both.
 */
#include "payments/operation_queue.h"

namespace vyx::payments
{

void OperationQueue::push_back(StateJson operation, std::string text)
{
    m_operations.push_back(std::move(operation));
    m_texts.push_back(std::move(text));
}

void OperationQueue::clear()
{
    m_operations.clear();
    m_texts.clear();
}

void OperationQueue::truncate(std::size_t count)
{
    // Returning early matters for a larger count, because resize would then append empty
    // operations.
    if (count >= m_operations.size())
        return;
    m_operations.resize(count);
    m_texts.resize(count);
}

void OperationQueue::write_state_text(common::JsonTextWriter& out) const
{
    out.begin_array();
    for (std::size_t i = 0; i < m_operations.size(); ++i) {
        if (m_texts[i].empty())
            common::append_dumps(m_texts[i], m_operations[i], STATE_FILE_LAYOUT, STATE_TEXT_DEPTH);
        out.raw(m_texts[i]);
    }
    out.end_array();
}

} // namespace vyx::payments
