// The LED wall status answer: exact versions, page transforms, guarded and checked writes.
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/temp_dir.h"
#include "common/clock.h"
#include "http/request.h"
#include "http/response.h"
#include "net/venue/kavro_handler.h"
#include "net/venue/kavro_http_server.h"
#include "net/venue/led_wall_status.h"
#include "net/venue/led_wall_store.h"

namespace vyx::net::venue::test
{
namespace
{

using Json = nlohmann::json;
using namespace std::chrono_literals;
using vyx::test::TempDir;

constexpr const char* KEY = "venue-test-key";
// Ages in the scroll tests are counted from this moment, because wall_state stores it as
// updated_at and the tests pass WRITTEN plus an age as the current time.
const common::UtcTime WRITTEN = common::UtcTime{std::chrono::seconds(1777629600)};

// Ranks run on across categories, so {4, 6} gives ranks 1 to 4 in K0 and 5 to 10 in K1. The number
// of rows decides whether the table scrolls and how tall one loop is.
Json championship_layer(const std::vector<int>& rows_per_category, const Json& extra = Json::object())
{
    Json categories = Json::array();
    int rank = 0;
    for (int rows : rows_per_category) {
        Json list = Json::array();
        for (int i = 0; i < rows; ++i)
            list.push_back(Json{{"rank", ++rank}, {"rider", "R" + std::to_string(rank)}, {"score", 10}});
        // The name is built before the push, so the first category is K0.
        categories.push_back(Json{{"name", "K" + std::to_string(categories.size())}, {"rows", list}});
    }
    Json layer{{"id", "bajnok"},
               {"type", "championship"},
               {"y", 10},
               {"height", 224},
               {"championship_data", {{"name", "Kupa"}, {"categories", categories}}}};
    // Keys in extra replace those set above, and new ones such as scroll_speed are added.
    layer.update(extra);
    return layer;
}

// Builds the stored form of the wall, with updated_at as text the way the transforms read it. The
// default version 7 makes derived versions easy to recognise, as they start with that digit.
Json wall_state(const Json& layers, long long version = 7)
{
    return Json{
        {"payload", {{"mode", "custom"}, {"layout", {{"width", 512}, {"height", 256}, {"layers", layers}}}}},
        {"version", version},
        {"updated_at", common::utc_iso(WRITTEN)},
        {"updated_by", "iroda"}};
}

TEST(LedWallVersion, ExactValuesInBothAnswerForms)
{
    // 2^53 - 1 is the last value up to which a double holds each whole number exactly. Browsers
    // read JSON numbers as doubles, so a larger version must travel as text or two different
    // versions could compare equal.
    const LedWallVersion largest_number = (LedWallVersion(1) << 53) - 1;
    EXPECT_EQ(led_wall_version_json(0), Json(0));
    EXPECT_EQ(led_wall_version_json(largest_number), Json(9007199254740991ULL));
    EXPECT_EQ(led_wall_version_json(largest_number + 1), Json("9007199254740992"));
    // Stored version 9,224 with both transforms passes the signed 64-bit range.
    const LedWallVersion big = (LedWallVersion(9224) * 1'000'000'000 + 21) * 1'000'000 + 999'999;
    // The digits read as three fields: stored version 9224, then nine digits for the scroll part
    // (000000021), then six for the placeholder part (999999). The value is above
    // 9223372036854775807, so a signed 64-bit step on the way would break it.
    EXPECT_EQ(led_wall_version_json(big), Json("9224000000021999999"));
    EXPECT_EQ(led_wall_version_value(Json("9224000000021999999")), big);

    struct Case
    {
        Json value;
        std::optional<LedWallVersion> expected;
    };
    // The 39-digit text is 2^128 - 1, the largest value the type holds; one more must be refused
    // rather than wrap round to zero. Blanks and signs are not trimmed or skipped, and a boolean
    // does not count as 1.
    const Case cases[] = {
        {Json(12), LedWallVersion(12)},
        {Json("12"), LedWallVersion(12)},
        {Json("340282366920938463463374607431768211455"), ~LedWallVersion(0)},
        {Json("340282366920938463463374607431768211456"), std::nullopt},
        {Json(-1), std::nullopt},
        {Json(1.5), std::nullopt},
        {Json(" 12"), std::nullopt},
        {Json("-12"), std::nullopt},
        {Json("abc"), std::nullopt},
        {Json(""), std::nullopt},
        {Json(true), std::nullopt},
        {Json(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(led_wall_version_value(c.value), c.expected);
    }
}

TEST(LedWallPlaceholders, ResolveFromTheLivePayload)
{
    struct Case
    {
        const char* name;
        Json layer;
        Json live;
        std::string text;
    };
    // The category is missing from some live payloads. The separator before it must then go too:
    // "5.) 120 cm – " has to come out as "5.) 120 cm".
    const Json number_name{
        {"type", "competition_number_name"},
        {"text", "{competition_number}.) {competition_height_label} – {competition_category}"}};
    // A height is turned into a label with " cm" added, but a given label wins. Number lists are
    // joined with a comma and a blank, while text passes through unchanged. Zero and false count
    // as missing, so the brackets stay empty instead of showing "0" or "false".
    const Case cases[] = {
        {"NumberAndHeightWithoutLabel", number_name,
         Json{{"competition_number", "5"}, {"competition_height_cm", 120}}, "5.) 120 cm"},
        {"LabelWinsOverHeight", number_name,
         Json{{"competition_number", 3},
              {"competition_height_label", "A kat."},
              {"competition_height_cm", 120},
              {"competition_category", "Nyitott"}},
         "3.) A kat. – Nyitott"},
        {"ObstacleNumbers", Json{{"type", "jump_off_obstacles"}, {"text", "{jump_off_obstacles}"}},
         Json{{"jump_off_obstacles", {1, 2, 3}}}, "1, 2, 3"},
        {"ObstacleText", Json{{"type", "jump_off_obstacles"}, {"text", "{jump_off_obstacles}"}},
         Json{{"jump_off_obstacles", "A, B"}}, "A, B"},
        {"NoObstacles", Json{{"type", "jump_off_obstacles"}, {"text", "{jump_off_obstacles}"}},
         Json{{"jump_off_obstacles", Json::array()}}, ""},
        {"ZeroAndFalseAreEmpty", Json{{"type", "text"}, {"text", "[{competition}][{adjudication}]"}},
         Json{{"competition", 0}, {"adjudication", false}}, "[][]"},
        {"TemplateTextIsTheTemplate",
         Json{{"type", "competition_name"}, {"text", "Régi név"}, {"template_text", "Most: {competition}"}},
         Json{{"competition", "Kisgyűrű"}}, "Most: Kisgyűrű"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto resolved = resolve_led_wall_dynamic_layers(wall_state(Json::array({c.layer})), c.live);
        ASSERT_TRUE(resolved);
        const Json& layer = (*resolved)["payload"]["layout"]["layers"][0];
        EXPECT_EQ(layer["text"], c.text);
        // The template has to survive in the answer, since text now holds the resolved value and a
        // later resolve would find no placeholder there.
        EXPECT_TRUE(layer.contains("template_text"));
        EXPECT_EQ((*resolved)["base_version"], 7);
        const auto version = led_wall_version_value((*resolved)["version"]);
        ASSERT_TRUE(version);
        // The stored version is multiplied by 1,000,000 and a part from 1 to 999,999 is added. For
        // version 7 the result lies strictly above 7,000,000 and below 8,000,000, so derived
        // versions of neighbouring stored versions cannot overlap.
        EXPECT_GT(*version, LedWallVersion(7'000'000));
        EXPECT_LE(*version, LedWallVersion(7'999'999));
    }
}

TEST(LedWallPlaceholders, VersionFollowsTheValuesAndUntouchedStatesStay)
{
    const Json state =
        wall_state(Json::array({Json{{"type", "competition_name"}, {"text", "{competition}"}}}));
    const Json live{{"competition", "A"}, {"startlist", Json::array({1})}};
    const Json first = *resolve_led_wall_dynamic_layers(state, live);
    // The same state and values must give the same version on each call; otherwise a polling page
    // would see a change every time and never get the short answer.
    EXPECT_EQ(resolve_led_wall_dynamic_layers(state, live)->at("version"), first["version"]);
    EXPECT_NE(resolve_led_wall_dynamic_layers(state, Json{{"competition", "B"}})->at("version"),
              first["version"]);
    // Written back from an answer, the document still resolves from its template.
    EXPECT_EQ((*resolve_led_wall_dynamic_layers(
                  first, Json{{"competition", "B"}}))["payload"]["layout"]["layers"][0]["text"],
              "B");

    // An empty result tells the caller to keep the state it has, including its plain stored
    // version. It comes back when no layer has a placeholder, when the mode is live, and when
    // layers is not a list.
    EXPECT_FALSE(resolve_led_wall_dynamic_layers(
        wall_state(Json::array({Json{{"type", "text"}, {"text", "Hello"}}})), live));
    Json live_mode = state;
    live_mode["payload"]["mode"] = "live";
    EXPECT_FALSE(resolve_led_wall_dynamic_layers(live_mode, live));
    Json no_layers = state;
    no_layers["payload"]["layout"]["layers"] = "x";
    EXPECT_FALSE(resolve_led_wall_dynamic_layers(no_layers, live));
}

TEST(LedWallScroll, TwoCategoriesOfTenRowsLoopWithTwoCopies)
{
    const Json legacy{{"id", "__vyx-championship-scroll__bajnok"}, {"type", "ticker"}, {"legacy_only", true}};
    const Json state =
        wall_state(Json::array({Json{{"type", "text"}}, championship_layer({4, 6}), legacy}), 12);
    // 4.0 s of hold, then 10 s at 35 pixels per second.
    const auto scrolled = scroll_led_wall_championship(state, WRITTEN + 14s);
    ASSERT_TRUE(scrolled);
    const Json& layout = (*scrolled)["payload"]["layout"];
    // The offset is 10 s times 35 pixels, 350, which is still below the loop height of 376.
    EXPECT_EQ(layout["championship_scroll_height"], 376);
    EXPECT_EQ(layout["championship_scroll_offset"], 350);
    EXPECT_EQ((*scrolled)["base_version"], 12);
    // The stored version 12 is multiplied by 1,000,000,000 and the scroll part, 21 here, is added.
    // The stored version stays readable in base_version, which is the value a writer sends back.
    EXPECT_EQ((*scrolled)["version"], 12'000'000'021LL);
    // Three layers go in and three come out: the text stays, the table becomes two copies, and the
    // legacy ticker is dropped.
    ASSERT_EQ(layout["layers"].size(), 3u);
    EXPECT_EQ(layout["layers"][1]["id"], "bajnok-scroll-a");
    EXPECT_EQ(layout["layers"][1]["y"], 10 - 350);
    EXPECT_EQ(layout["layers"][2]["id"], "bajnok-scroll-b");
    // The second copy starts one loop height below the first, at 36 against -340. It fills the
    // space the first one leaves, so the loop has no gap.
    EXPECT_EQ(layout["layers"][2]["y"], 10 + 376 - 350);
    EXPECT_EQ(layout["layers"][2]["height"], 376);
    EXPECT_EQ(layout["layers"][2]["server_scroll_frame"], true);
    // The legacy ticker stays while the table holds still.
    EXPECT_FALSE(scroll_led_wall_championship(state, WRITTEN + 3999ms));
}

TEST(LedWallScroll, RowsHoldAndSpeedDecideTheOffset)
{
    struct Case
    {
        const char* name;
        std::vector<int> rows;
        // Kept as JSON because the stored speed may be a number or a text.
        Json speed;
        std::chrono::milliseconds age;
        std::optional<long long> offset; // nullopt: the state is left as it is
    };
    // Rows are counted over the whole table, so two categories of one row each do scroll. At an
    // age of 5 s the table has moved for one second, which makes the expected offset equal to the
    // speed in use: 2 is raised to 5, 500 is lowered to 120, and zero or unreadable text falls
    // back to 35. At exactly 4 s the state is already transformed, with offset 0.
    const Case cases[] = {
        {"OneRowNeverScrolls", {1}, 35, 60s, std::nullopt},
        {"TwoRowsHoldFourSeconds", {2}, 35, 3999ms, std::nullopt},
        {"TwoRowsStartAtFour", {2}, 35, 4s, 0},
        {"ZeroMeansDefault", {1, 1}, 0, 5s, 35},
        {"SlowClampsToFive", {1, 1}, 2, 5s, 5},
        {"FastClampsTo120", {1, 2}, 500, 5s, 120},
        {"TextSpeed", {1, 1}, "10", 5s, 10},
        {"UnreadableSpeed", {1, 1}, "gyors", 5s, 35},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json state = wall_state(Json::array({championship_layer(c.rows, {{"scroll_speed", c.speed}})}));
        const auto scrolled = scroll_led_wall_championship(state, WRITTEN + c.age);
        // Stops here on a mismatch, so the dereference of the expected offset below is reached
        // only when there is one.
        ASSERT_EQ(scrolled.has_value(), c.offset.has_value());
        if (scrolled) {
            EXPECT_EQ((*scrolled)["payload"]["layout"]["championship_scroll_offset"], *c.offset);
        }
    }
    // Without a readable write time there is no age to scroll by, so the table stays still even a
    // minute later.
    Json unreadable_time = wall_state(Json::array({championship_layer({2})}));
    unreadable_time["updated_at"] = "tegnap";
    EXPECT_FALSE(scroll_led_wall_championship(unreadable_time, WRITTEN + 60s));
}

// What a poll compares with must be the version of the answer the transforms build.
TEST(LedWallStatusVersion, EqualsTheVersionOfTheBuiltAnswer)
{
    const Json name{{"type", "competition_name"}, {"text", "{competition}"}};
    // This layer carries the only placeholder in its cases. When the scroll drops it, the version
    // must have no placeholder part; while the table holds, the layer stays and the part is
    // needed.
    const Json legacy_placeholder{{"type", "ticker"}, {"legacy_only", true}, {"text", "{competition}"}};
    struct Case
    {
        const char* name;
        Json layers;
        bool frame_scroll;
        std::chrono::milliseconds age;
    };
    // The ages lie on both sides of the four-second hold. At 3 s "Holding" gets the placeholder
    // part alone, while "Both" at 14 s gets the scroll part and then the placeholder part.
    const Case cases[] = {
        {"Plain", Json::array({Json{{"type", "clock"}}}), true, 60s},
        {"PlaceholdersOnly", Json::array({name}), false, 60s},
        {"ScrollOnly", Json::array({championship_layer({3, 3})}), true, 60s},
        {"ScrollNotAsked", Json::array({championship_layer({3, 3}), name}), false, 60s},
        {"Both", Json::array({championship_layer({3, 3}), name}), true, 14s},
        {"Holding", Json::array({championship_layer({3, 3}), name}), true, 3s},
        {"LegacyPlaceholderGoesWithTheScroll", Json::array({championship_layer({3, 3}), legacy_placeholder}),
         true, 60s},
        {"LegacyPlaceholderStaysWhileHolding", Json::array({championship_layer({3, 3}), legacy_placeholder}),
         true, 1s},
    };
    const Json live{{"competition", "Nagydíj"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json state = wall_state(c.layers, 12);
        const auto now = WRITTEN + c.age;
        // The scroll runs first and the placeholders second. The order fixes where the digits go:
        // 12 becomes 12,000,000,021, which is then multiplied by 1,000,000. It also decides
        // whether a legacy layer is still there to be resolved.
        Json built = state;
        if (c.frame_scroll) {
            if (auto scrolled = scroll_led_wall_championship(built, now))
                built = *scrolled;
        }
        if (auto resolved = resolve_led_wall_dynamic_layers(built, live))
            built = *resolved;
        // The version is worked out from the untouched stored state, so a poll can be answered as
        // unchanged without building the whole document. It must therefore follow both transforms
        // exactly.
        EXPECT_EQ(led_wall_status_version(state, c.frame_scroll, now, live), built["version"]);
    }
}

TEST(LedWallLiveState, PagesGetTheLiveStateWithoutTheProtocolCollections)
{
    const Json envelope{{"payload", {{"competition", "A"}, {"protocol_rows", {1}}, {"startlist", {2}}}},
                        {"version", 3}};
    EXPECT_EQ(led_wall_live_state(envelope), (Json{{"payload", {{"competition", "A"}}}, {"version", 3}}));
    // A payload that is not an object has no collections to take out and passes through as it is,
    // but an envelope that is not an object becomes an empty one.
    const Json odd{{"payload", "x"}, {"version", 3}};
    EXPECT_EQ(led_wall_live_state(odd), odd);
    EXPECT_EQ(led_wall_live_state(Json::array()), Json::object());
}

// An empty client or role sends no header at all, which lets a test act as a wall page that does
// not identify itself.
struct Caller
{
    std::string client;
    std::string role;
    bool with_key = true;
};

// Runs requests straight through the server's handler against a database in a temporary directory.
// Database and server share one fake clock, so the hold, the scroll and the age of a viewer move
// only when a test advances it.
class LedWallServer : public testing::Test
{
protected:
    void SetUp() override
    {
        database = std::make_shared<KavroDatabase>(dir / "kavro.db", std::nullopt, clock);
        KavroServerOptions options;
        options.venue_key = KEY;
        options.resource_root = dir / "resources";
        options.access_log = false;
        server = std::make_unique<KavroHTTPServer>(database, options, clock);
    }

    // The peer address matters because heartbeats are remembered by address; tests change it to
    // act as different wall pages.
    http::Response call(const std::string& method, const std::string& target, const Caller& caller = {},
                        const std::string& body = {}, const std::string& peer = "127.0.0.1")
    {
        http::Request request(method, target);
        request.set_peer(peer, 40000);
        if (caller.with_key)
            request.headers().set("X-Kavro-Key", KEY);
        if (!caller.client.empty())
            request.headers().set("X-Kavro-Client", caller.client);
        if (!caller.role.empty())
            request.headers().set("X-Kavro-Role", caller.role);
        if (!body.empty()) {
            request.set_body(body);
            request.headers().set("Content-Length", std::to_string(body.size()));
        }
        return server->handler().handle(request);
    }

    static Json json(const http::Response& response) { return Json::parse(response.body()); }

    // Returns the body for refused writes too, so that callers can check the error. The status
    // check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    Json put_wall(const Json& document, int expected = 200)
    {
        auto response = call("PUT", "/api/led-wall", office, document.dump());
        EXPECT_EQ(response.status(), expected) << response.body();
        return json(response);
    }

    // Joins the queued rows into one text, so comparing it before and after a call shows whether
    // anything was added or altered. group_concat gives NULL for an empty table, which COALESCE
    // turns into an empty text.
    std::string outbox()
    {
        auto statement = database->connection().prepare(
            "SELECT COALESCE(group_concat(operation_id || entity_version || payload, '|'), '') AS rows "
            "FROM cloud_outbox");
        statement.step();
        return statement.text("rows");
    }

    // Members are destroyed in reverse order: the server goes before the database it uses, and the
    // directory with the database file goes last.
    TempDir dir;
    common::FakeClock clock;
    std::shared_ptr<KavroDatabase> database;
    std::unique_ptr<KavroHTTPServer> server;
    const Caller office{"iroda", "office"};
    const Caller page{"", "", false};
};

TEST_F(LedWallServer, ScrolledAndResolvedVersionsTravelAsDigitTextsAndCompareExactly)
{
    // Each accepted write raises the stored version by one, so these eleven and the next one make
    // it 12.
    for (int i = 0; i < 11; ++i)
        put_wall(Json::object());
    const Json layers = Json::array(
        {Json{{"type", "competition_name"}, {"text", "{competition}"}}, championship_layer({4, 6})});
    put_wall(Json{{"payload", {{"mode", "custom"}, {"layout", {{"layers", layers}}}}}});
    auto live = call("PUT", "/api/events/E1/live", Caller{"torony", "tower"},
                     Json{{"payload", {{"competition", "Nagydíj"}}}}.dump());
    ASSERT_EQ(live.status(), 200) << live.body();
    clock.advance(14s);

    const Json status = json(call("GET", "/api/led-wall?frame_scroll=1", page));
    EXPECT_EQ(status["base_version"], 12);
    ASSERT_TRUE(status["version"].is_string()) << status["version"];
    const std::string version = status["version"];
    // Eleven digits come from the scrolled version 12000000021 and six from the placeholder part.
    // That is above 2^53, hence the text form.
    EXPECT_EQ(version.size(), 17u);
    EXPECT_EQ(version.rfind("12000000021", 0), 0u) << version;
    EXPECT_EQ(status["payload"]["layout"]["layers"][0]["text"], "Nagydíj");
    EXPECT_EQ(status["payload"]["layout"]["championship_scroll_offset"], 350);

    const Json same = json(call("GET", "/api/led-wall?frame_scroll=TRUE&version=" + version, page));
    // Comparing the whole object proves that no payload is sent along. The server time is copied
    // from the answer itself, as it is not what is tested.
    EXPECT_EQ(same, (Json{{"unchanged", true}, {"version", version}, {"server_time", same["server_time"]}}));
    // Without scrolling only the placeholders derive the version, a number below 2^53.
    const Json still = json(call("GET", "/api/led-wall?version=" + version, page));
    // The version sent was that of the scrolled answer, so it does not match here and the full
    // document comes back.
    EXPECT_EQ(still["base_version"], 12);
    EXPECT_TRUE(still["version"].is_number_unsigned());
    EXPECT_EQ(json(call("GET", "/api/led-wall?version=" + still["version"].dump(), page))["unchanged"], true);

    // The heartbeat echoes the text; an older page polling with ts from that address gets the short form.
    const Json beat = json(call("POST", "/api/led-wall/heartbeat", page,
                                Json{{"version", version}, {"mode", "custom"}}.dump(), "127.0.0.9"));
    EXPECT_EQ(beat["viewer_version"], version);
    // This request has no version of its own; the one reported by the heartbeat from the same
    // address is used instead. The address without a heartbeat, below, has nothing to compare with
    // and gets the full layout.
    const Json legacy = json(call("GET", "/api/led-wall?frame_scroll=1&ts=1", page, {}, "127.0.0.9"));
    EXPECT_EQ(legacy["unchanged"], true);
    EXPECT_EQ(legacy["version"], version);
    EXPECT_EQ(legacy["payload"]["mode"], "custom");
    EXPECT_TRUE(
        json(call("GET", "/api/led-wall?frame_scroll=1&ts=1", page, {}, "127.0.0.8"))["payload"].contains(
            "layout"));
    const Json viewed = json(call("GET", "/api/led-wall?frame_scroll=1", page));
    EXPECT_EQ(viewed["viewer"]["version"], version);
    // Half a second later the table has moved, and so has the version.
    clock.advance(500ms);
    EXPECT_NE(json(call("GET", "/api/led-wall?frame_scroll=1&version=" + version, page))["version"], version);
}

TEST_F(LedWallServer, NoRowUntilTheFirstWriteThenAnEmptyLiveDocument)
{
    // Reading must work before anything is stored: version 0 with no time or author, and live
    // mode.
    const Json empty = json(call("GET", "/api/led-wall", page));
    EXPECT_EQ(empty["version"], 0);
    EXPECT_TRUE(empty["updated_at"].is_null());
    EXPECT_TRUE(empty["updated_by"].is_null());
    EXPECT_EQ(empty["payload"]["mode"], "live");
    const Json first = put_wall(Json::object());
    EXPECT_EQ(first["version"], 1);
    EXPECT_EQ(first["payload"]["layout"], (Json{{"width", 512}, {"height", 256}, {"layers", Json::array()}}));
    EXPECT_FALSE(first["payload"].contains("programs"));
    EXPECT_EQ(first["updated_by"], "iroda");
}

TEST_F(LedWallServer, TheViewerShowsForEightSecondsWithClampedSizes)
{
    ASSERT_EQ(put_wall(Json::object())["version"], 1);
    // Sizes are limited to 0 through 8192, and text that is no number becomes 0, so a strange page
    // still gets its heartbeat accepted.
    const Json beat{{"version", 1}, {"canvas_width", 10000}, {"canvas_height", -5}, {"screen_width", "abc"}};
    ASSERT_EQ(call("POST", "/api/led-wall/heartbeat", page, beat.dump()).status(), 200);
    // Eight seconds is the last age at which the viewer is shown; one millisecond more removes it.
    clock.advance(8000ms);
    const Json viewer = json(call("GET", "/api/led-wall", page))["viewer"];
    EXPECT_EQ(viewer["age_seconds"], 8.0);
    EXPECT_EQ(viewer["canvas_width"], 8192);
    EXPECT_EQ(viewer["canvas_height"], 0);
    EXPECT_EQ(viewer["screen_width"], 0);
    clock.advance(1ms);
    EXPECT_FALSE(json(call("GET", "/api/led-wall", page)).contains("viewer"));
}

TEST_F(LedWallServer, PlainStoredStatesKeepTheStoredVersion)
{
    // A clock layer has neither a placeholder nor a table, so asking for the scroll derives
    // nothing and base_version is left out.
    put_wall(Json{{"payload", {{"mode", "custom"}, {"layout", {{"layers", {Json{{"type", "clock"}}}}}}}}});
    const Json status = json(call("GET", "/api/led-wall?frame_scroll=1", page));
    EXPECT_EQ(status["version"], 1);
    EXPECT_FALSE(status.contains("base_version"));
    // The parsed document shared between polls gives way to the next write at once.
    put_wall(Json{{"mode", "black"}});
    const Json next = json(call("GET", "/api/led-wall", page));
    EXPECT_EQ(next["version"], 2);
    EXPECT_EQ(next["payload"]["mode"], "black");
    // A reload keeps the content but counts as a write. The new version makes polling pages fetch
    // the document, where they find the reload id.
    const Json reloaded = json(call("POST", "/api/led-wall/reload", office, "{}"));
    EXPECT_EQ(reloaded["version"], 3);
    EXPECT_EQ(reloaded["payload"]["mode"], "black");
    EXPECT_TRUE(json(call("GET", "/api/led-wall", page))["payload"].contains("reload_request_id"));
}

TEST_F(LedWallServer, AStaleBaseVersionIsAConflictAndChangesNothing)
{
    for (int i = 0; i < 4; ++i)
        put_wall(Json{{"mode", "black"}, {"n", i}});
    const Json before = json(call("GET", "/api/led-wall", page));
    const std::string queued = outbox();

    // The writer started from version 3 while 4 is stored. The refusal carries the current version
    // and payload, so the editor can carry on from them.
    const Json conflict = put_wall(Json{{"payload", {{"mode", "live"}}}, {"base_version", 3}}, 409);
    EXPECT_EQ(conflict["conflict"], true);
    EXPECT_EQ(conflict["error"], "A LED-fal allapota kozben megvaltozott.");
    EXPECT_EQ(conflict["version"], 4);
    EXPECT_EQ(conflict["payload"], before["payload"]);
    // A base version that cannot be read is treated as stale, not as absent; otherwise a garbled
    // value would skip the check and overwrite newer work.
    for (const Json& stale : {Json("3"), Json("abc"), Json(4.5), Json(-4)})
        put_wall(Json{{"payload", {{"mode", "live"}}}, {"base_version", stale}}, 409);
    EXPECT_EQ(json(call("GET", "/api/led-wall", page))["payload"], before["payload"]);
    EXPECT_EQ(outbox(), queued);

    EXPECT_EQ(put_wall(Json{{"payload", {{"mode", "live"}}}, {"base_version", "4"}})["version"], 5);
    EXPECT_EQ(put_wall(Json{{"payload", {{"mode", "live"}}}, {"base_version", 5}})["version"], 6);
    // Null means that no base version was given, so the write goes through without a comparison.
    EXPECT_EQ(put_wall(Json{{"payload", {{"mode", "live"}}}, {"base_version", nullptr}})["version"], 7);
    EXPECT_NE(outbox(), queued);
}

TEST_F(LedWallServer, WritesAreCheckedBeforeTheyAreStored)
{
    struct Case
    {
        const char* name;
        std::string body;
        const char* error; // nullptr: stored
    };
    constexpr const char* MEDIA = "A LED-fal mediaforrasa nem engedelyezett.";
    constexpr const char* SETTINGS = "A LED-fal beallitasai ervenytelenek.";
    constexpr const char* SIZE = "A LED-fal merete 64 es 2048 pixel kozott adható meg.";
    auto source = [](const std::string& address) {
        return Json{{"layout", {{"layers", {Json{{"type", "image"}, {"source", address}}}}}}}.dump();
    };
    auto layers = [](int count) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i)
            list.push_back(Json{{"type", "text"}});
        return Json{{"layout", {{"layers", list}}}}.dump();
    };
    // Schemes are recognised regardless of case and of blanks inside them, so "Java", a line break
    // and "Script:" still match. A colon after a slash is part of a path, and a bare video id has
    // no scheme. For the width, a numeric 0 means not given while the text "0" is checked and
    // refused; the limits 64 and 2048 are themselves allowed.
    const Case cases[] = {
        {"ScriptSource", source("javascript:alert(1)"), MEDIA},
        {"ScriptSourceWithBlanks", source(" \tJava\nScript:alert(1)"), MEDIA},
        {"DataSource", source("data:text/html,<b>x</b>"), MEDIA},
        {"FileSource", source("file:///etc/passwd"), MEDIA},
        {"ScriptBackground", Json{{"layout", {{"background_image", "vbscript:x"}}}}.dump(), MEDIA},
        {"WebSource", source("https://example.org/a.png"), nullptr},
        {"PlainWebSource", source("HTTP://example.org/a.mp4"), nullptr},
        {"ServerPath", source("/api/events/_led-wall/files/led-media/a:b.mp4"), nullptr},
        {"VideoId", source("dQw4w9WgXcQ"), nullptr},
        {"ListBody", "[1]", SETTINGS},
        {"NumberBody", "5", SETTINGS},
        {"UpperCaseMode", R"({"mode":"LIVE"})", "Ismeretlen LED-fal megjelenitesi mod."},
        {"EmptyMode", R"({"mode":""})", nullptr},
        {"NumericZeroWidth", R"({"layout":{"width":0}})", nullptr},
        {"TextZeroWidth", R"({"layout":{"width":"0"}})", SIZE},
        {"SmallestWidth", R"({"layout":{"width":64,"height":2048}})", nullptr},
        {"TooNarrow", R"({"layout":{"width":63}})", SIZE},
        {"TooWide", R"({"layout":{"width":2049}})", SIZE},
        {"SixtyFourLayers", layers(64), nullptr},
        {"SixtyFiveLayers", layers(65), "Legfeljebb 64 reteg hasznalhato."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken afresh for each case, because the accepted ones add to the queue.
        const std::string queued = outbox();
        auto response = call("PUT", "/api/led-wall", office, c.body);
        if (c.error) {
            EXPECT_EQ(response.status(), 400) << response.body();
            EXPECT_EQ(json(response)["error"], c.error);
            EXPECT_EQ(outbox(), queued);
        } else {
            EXPECT_EQ(response.status(), 200) << response.body();
        }
    }
    // Shows what the accepted empty values turn into: the default mode and width, not an empty
    // text and a zero.
    const Json stored = put_wall(Json{{"mode", ""}, {"layout", {{"width", 0}}}});
    EXPECT_EQ(stored["payload"]["mode"], "live");
    EXPECT_EQ(stored["payload"]["layout"]["width"], 512);
}

TEST_F(LedWallServer, AFailedEnqueueStoresNoWallAndSaysSo)
{
    put_wall(Json{{"mode", "black"}});
    const Json before = json(call("GET", "/api/led-wall", page));
    const std::string queued = outbox();
    // The trigger makes the queue insert fail while the table itself stays intact. ABORT undoes
    // just the failing statement and leaves an open transaction standing, so the wall write must
    // be rolled back by the store itself.
    database->connection().exec("CREATE TEMP TRIGGER refuse_outbox BEFORE INSERT ON cloud_outbox "
                                "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    struct Case
    {
        const char* name;
        const char* method;
        const char* target;
        std::string body;
    };
    const Case cases[] = {
        {"publish", "PUT", "/api/led-wall", Json{{"payload", {{"mode", "custom"}}}}.dump()},
        {"reload", "POST", "/api/led-wall/reload", "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = call(c.method, c.target, office, c.body);
        EXPECT_EQ(response.status(), 500) << response.body();
        EXPECT_NE(json(response)["error"].get<std::string>().find("disk full"), std::string::npos)
            << response.body();
        const Json after = json(call("GET", "/api/led-wall", page));
        // The wall and its queue entry are stored together or not at all. A wall saved without its
        // entry would change here but not reach the queue.
        EXPECT_EQ(after["version"], before["version"]);
        EXPECT_EQ(after["payload"], before["payload"]);
        EXPECT_EQ(outbox(), queued);
    }
    database->connection().exec("DROP TRIGGER refuse_outbox");
    // The version goes from 1 to 2, so the two failed attempts used up no number and left the
    // connection able to write.
    EXPECT_EQ(put_wall(Json{{"payload", {{"mode", "custom"}}}})["version"], 2);
    EXPECT_NE(outbox(), queued);
}

} // namespace
} // namespace vyx::net::venue::test
