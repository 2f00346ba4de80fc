#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "http/request.h"
#include "http/response.h"
#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web
{
class App;
}

namespace vyx::web::portal
{

using OJson = nlohmann::ordered_json;

// JSON answer with the given status, non-ASCII kept.
http::Response json_answer(const OJson& value, int status = 200);
// An integer path parameter; a 422 list like the request models give otherwise.
std::int64_t path_id(const http::Request& request, const std::string& name);
// A free JSON object body, refused with 422 otherwise.
nlohmann::json object_body(const http::Request& request);
// ISO 8601 as the answers write times; null for none.
OJson time_json(const std::optional<common::UtcTime>& time);
OJson date_json(const std::optional<Date>& date);
// The text of a nullable column.
std::string text_or_empty(const Record& record, const char* column);

// Runs work after the answer on a session of its own; failures only reach the log.
void after_answer(App& app, std::function<void(Session&)> work);

} // namespace vyx::web::portal
