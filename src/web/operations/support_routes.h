#pragma once

#include <cstdint>
#include <string>

#include "http/request.h"
#include "web/platform/record.h"
#include "web/platform/request_model.h"

namespace vyx::web
{

class App;

// The query parameter "limit" (fallback when absent) clamped to 1..maximum; a non-number is 422.
std::int64_t clamped_limit(const http::Request& request, std::int64_t fallback, std::int64_t maximum);

// One support message as answered.
Json developer_message_payload(const Record& message, const std::string& customer = "");

// Audit log, crash reports and support messages.
void register_support_routes(App& app);

} // namespace vyx::web
