#pragma once

#include <functional>

#include "web/web_app.h"

namespace vyx::web
{

// Queues work that runs after the answer has gone (the IndexNow notice of an event's pages): one
// thread, in order; failures are swallowed, and what is still queued when the service stops is dropped.
void run_after_answer(App& app, std::function<void()> task);

} // namespace vyx::web
