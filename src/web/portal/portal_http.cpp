/*
 * Adapters between HTTP requests and the portal's handlers: parameters and bodies are parsed on
 * the way in, and absent times or dates go out as JSON null.
 */
#include "web/portal/portal_http.h"

#include "common/json.h"
#include "web/championship/championship_config.h"
#include "web/live/after_answer.h"
#include "web/platform/request_model.h"
#include "web/platform/value.h"
#include "web/platform/web_app.h"

namespace vyx::web::portal
{

namespace http = vyx::http;

http::Response json_answer(const OJson& value, int status)
{
    auto response = http::json_text_response(common::dumps(value));
    response.set_status(status);
    return response;
}

std::int64_t path_id(const http::Request& request, const std::string& name)
{
    return parse_path_integer(request.param(name), name);
}

nlohmann::json object_body(const http::Request& request)
{
    return parse_object_body(request.body_text());
}

OJson time_json(const std::optional<common::UtcTime>& time)
{
    return time ? OJson(championship::iso_time(*time)) : OJson(nullptr);
}

OJson date_json(const std::optional<Date>& date)
{
    return date ? OJson(format_date(*date)) : OJson(nullptr);
}

std::string text_or_empty(const Record& record, const char* column)
{
    // A NULL column and an empty one look the same to the caller.
    return record.optional_text(column).value_or("");
}

void after_answer(App& app, std::function<void(Session&)> work)
{
    // The task can outlive the caller's frame, so it owns work but refers to app, which must still
    // exist when it runs. If work throws, the commit is skipped.
    run_after_answer(app, [&app, work = std::move(work)] {
        auto session = app.database().session();
        work(session);
        session.commit();
    });
}

} // namespace vyx::web::portal
