#pragma once

#include <functional>
#include <string>

#include "web/platform/web_app.h"

namespace vyx::web
{

// Queues work that runs after the answer has gone (the IndexNow notice of an event's pages): one
// thread per queue, in order; failures are swallowed, and what is still queued when the service stops
// is dropped. Slow work (documents that wait on an invoicing service) takes a queue of its own.
void run_after_answer(App& app, std::function<void()> task, const std::string& queue = "after_answer");

} // namespace vyx::web
