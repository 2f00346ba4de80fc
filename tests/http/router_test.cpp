/*
 * Checks routing, middleware and the request and response types by calling Router::handle
 * directly, without sockets. A Request is built from a method and a raw target, goes through the
 * middleware to the first route that fits, and the returned Response is inspected. Handlers answer
 * with a label and their captured values, so the body tells which route ran and what it was given.
 */
#include "http/router.h"

#include <gtest/gtest.h>

namespace vyx::http
{
namespace
{

Response named(std::string name)
{
    return text_response(std::move(name));
}

// The order of registration is part of the test, since the first match wins: the route for
// "special" comes after the capturing one and is never reached.
Router sample_router()
{
    Router router;
    router.get("/api/health", [](const Request&) { return named("health"); });
    router.get("/api/events/{event_id}/live",
               [](const Request& r) { return named("live:" + r.param("event_id")); });
    router.put("/api/events/{event_id}/live",
               [](const Request& r) { return named("put:" + r.param("event_id")); });
    // The rest capture needs at least one segment, so /api/events/E fits no route and answers 404.
    router.get("/api/events/{event_id}/{rest...}",
               [](const Request& r) { return named("rest:" + r.param("rest")); });
    router.get("/api/events/special/live",
               [](const Request&) { return named("never: an earlier route wins"); });
    router.post("/upload", [](const Request&) { return named("upload"); });
    return router;
}

// An empty body means that the body is not compared, as in the error cases, where only the status
// matters.
struct RouteCase
{
    std::string name;
    std::string method;
    std::string target;
    int status;
    std::string body;
};

// gtest finds this function by the argument's type and uses it to print a failing case as its
// method and target.
void PrintTo(const RouteCase& c, std::ostream* os)
{
    *os << c.method << " " << c.target;
}

class RouterMatching : public testing::TestWithParam<RouteCase>
{};

TEST_P(RouterMatching, AnswersTheFirstMatchingRoute)
{
    const auto& c = GetParam();
    auto router = sample_router();
    Request request(c.method, c.target);
    const auto response = router.handle(request);
    EXPECT_EQ(response.status(), c.status);
    if (!c.body.empty()) {
        EXPECT_EQ(response.body(), c.body);
    }
}

// A single capture is decoded, so E%201 arrives as "E 1", while the rest capture stays raw, so
// a%2Fb is not mistaken for two segments. A path known under another method gives 405, an unknown
// one 404, and a broken escape counts as no match.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouterMatching,
    testing::Values(RouteCase{"FixedPath", "GET", "/api/health", 200, "health"},
                    RouteCase{"QueryIgnored", "GET", "/api/health?x=1", 200, "health"},
                    RouteCase{"CaptureDecoded", "GET", "/api/events/E%201/live", 200, "live:E 1"},
                    RouteCase{"SameCaptureOtherMethod", "PUT", "/api/events/E/live", 200, "put:E"},
                    RouteCase{"FirstMatchWins", "GET", "/api/events/special/live", 200, "live:special"},
                    RouteCase{"RestCaptureKeepsRawPath", "GET", "/api/events/E/files/a%2Fb/c", 200,
                              "rest:files/a%2Fb/c"},
                    RouteCase{"EmptySegmentsDropped", "GET", "//api//health", 200, "health"},
                    RouteCase{"HeadServedByGet", "HEAD", "/api/health", 200, "health"},
                    RouteCase{"UnknownPath", "GET", "/api/events/E", 404, ""},
                    RouteCase{"TrailingPieceIsAnotherPath", "GET", "/api/health/x", 404, ""},
                    RouteCase{"WrongMethod", "DELETE", "/api/events/E/live", 405, ""},
                    RouteCase{"PostOnlyPath", "GET", "/upload", 405, ""},
                    RouteCase{"MalformedEscapeIsNoMatch", "GET", "/api/events/%zz/live", 404, ""}),
    [](const testing::TestParamInfo<RouteCase>& info) { return info.param.name; });

TEST(Router, MethodNotAllowedListsTheMethodsOfThePath)
{
    auto router = sample_router();
    Request request("DELETE", "/api/events/E/live");
    const auto response = router.handle(request);
    ASSERT_EQ(response.status(), 405);
    // HEAD is listed although no route names it, because GET routes serve it. The methods are
    // gathered from all routes that fit the path.
    EXPECT_EQ(response.headers().value("Allow"), "GET, HEAD, PUT");
}

TEST(Router, MiddlewareWrapsInOrderAndSeesTheAnswer)
{
    Router router;
    std::string trace;
    router.use([&](const Request& r, const Next& next) {
        trace += "a<";
        auto response = next(r);
        // Runs after next has returned, so it replaces the max-age value the handler set.
        if (r.path().rfind("/api/", 0) == 0)
            response.header("Cache-Control", "no-store");
        trace += ">a";
        return response;
    });
    router.use([&](const Request& r, const Next& next) {
        trace += "b<";
        auto response = next(r);
        trace += ">b";
        return response;
    });
    router.get("/api/x", [&](const Request&) {
        trace += "h";
        auto response = text_response("x");
        response.header("Cache-Control", "max-age=60");
        return response;
    });
    Request request("GET", "/api/x");
    auto response = router.handle(request);
    // The first middleware registered is the outermost: it enters first and leaves last, with the
    // handler in the middle.
    EXPECT_EQ(trace, "a<b<h>b>a");
    EXPECT_EQ(response.headers().value("Cache-Control"), "no-store");

    // Error answers pass the middleware too.
    Request missing("GET", "/api/missing");
    response = router.handle(missing);
    EXPECT_EQ(response.status(), 404);
    EXPECT_EQ(response.headers().value("Cache-Control"), "no-store");
}

TEST(Router, ARoutesOwnMatcherReplacesItsPattern)
{
    Router router;
    RouteOptions exact;
    exact.matcher = [](std::string_view raw, std::vector<std::pair<std::string, std::string>>& params) {
        // Returning false passes the request on to the later routes, here the fallback.
        if (raw.rfind("/exact/", 0) != 0)
            return false;
        // 7 is the length of "/exact/", so the parameter holds what follows the prefix.
        params.emplace_back("tail", std::string(raw.substr(7)));
        return true;
    };
    router.get(
        "/ignored", [](const Request& r) { return named("own:" + r.param("tail")); }, exact);
    router.get("/{rest...}", [](const Request&) { return named("fallback"); });
    const auto body = [&](const std::string& target) {
        Request request("GET", target);
        return router.handle(request).body();
    };
    // Raw as sent: the doubled slash and the escape reach the matcher untouched.
    EXPECT_EQ(body("/exact/a//b%2F"), "own:a//b%2F");
    // With a matcher of its own, the route no longer answers to the pattern it was registered
    // under.
    EXPECT_EQ(body("/ignored"), "fallback");
    // %65 is an escaped 'e'. The matcher sees the raw text, so the prefix does not fit.
    EXPECT_EQ(body("/%65xact/a"), "fallback");
}

TEST(Router, AThrowingHandlerAnswers500)
{
    Router router;
    router.get("/boom", [](const Request&) -> Response { throw std::runtime_error("boom"); });
    Request request("GET", "/boom");
    // The exception must not leave handle; without a handler set for it, it still becomes an
    // answer.
    EXPECT_EQ(router.handle(request).status(), 500);

    router.on_exception(
        [](const Request&, std::exception_ptr) { return detail_response(500, "Internal Server Error"); });
    const auto response = router.handle(request);
    EXPECT_EQ(response.status(), 500);
    EXPECT_EQ(response.body(), R"({"detail":"Internal Server Error"})");
}

TEST(Request, ParsesTargetQueryAndHeaders)
{
    Request request("GET", "/a%20b/c?name=J%C3%A1nos+Kis&empty=&flag&x=1&x=2");
    EXPECT_EQ(request.path(), "/a b/c");
    EXPECT_EQ(request.raw_path(), "/a%20b/c");
    EXPECT_EQ(request.query_param("name"), "János Kis");
    EXPECT_EQ(request.query_param("empty"), "");
    // A name without a value reads as empty, which differs from a missing name, for which there is
    // no value at all.
    EXPECT_EQ(request.query_param("flag"), "");
    // Of a repeated name the first value is returned.
    EXPECT_EQ(request.query_param("x"), "1");
    EXPECT_FALSE(request.query_param("missing").has_value());
    // The query begins at the first '?'; a later one is part of it.
    EXPECT_EQ(Request("GET", "/p?q=a?b").query_param("q"), "a?b");
    EXPECT_EQ(Request("GET", "/p?q=a?b").raw_path(), "/p");
    request.headers().add("X-Kavro-Client", "tower-1");
    EXPECT_EQ(request.header("x-kavro-client"), "tower-1");
}

TEST(Responses, ErrorAndDetailBodies)
{
    const auto error = error_response(404, "Nincs ilyen végpont.");
    EXPECT_EQ(error.status(), 404);
    EXPECT_EQ(error.body(), "{\"error\":\"Nincs ilyen végpont.\"}");
    EXPECT_EQ(error.headers().value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(error.headers().value("Cache-Control"), "no-store");

    // The detail may be any JSON value, not just text, and is placed under "detail" as it is.
    const auto detail = detail_response(422, nlohmann::json::array({{{"loc", {"body", "name"}}}}));
    EXPECT_EQ(detail.status(), 422);
    EXPECT_EQ(detail.body(), R"({"detail":[{"loc":["body","name"]}]})");
}

} // namespace
} // namespace vyx::http
