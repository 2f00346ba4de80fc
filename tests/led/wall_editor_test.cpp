// The wall editor's plain rules: address choice, connection summary, geometry, defaults, document forms.
#include "led/wall_editor.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include "../support/temp_dir.h"
#include "common/errors.h"

namespace vyx::led::test
{
namespace
{

using Json = nlohmann::json;

TEST(PreferredLedWallServerUrl, PrefersThePrivateLocalAddressThenTheConfiguredThenTheSaved)
{
    struct Case
    {
        const char* configured;
        std::vector<std::string> locals;
        const char* saved;
        const char* expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8765",
         {"http://10.0.0.5:8765", "http://192.168.1.20:8765"},
         "",
         "http://192.168.1.20:8765"},
        {"",
         {"http://172.20.0.3:8765", "http://10.0.0.5:8765", "http://8.8.4.4:8765"},
         "",
         "http://10.0.0.5:8765"},
        // Within one network kind the address text decides.
        {"", {"http://192.168.1.30:8765", "http://192.168.1.20:8765"}, "", "http://192.168.1.20:8765"},
        {"", {"http://8.8.4.4:8765", "http://172.16.0.9:8765"}, "", "http://172.16.0.9:8765"},
        // Without a local address a loopback configuration is useless to the wall computer.
        {"http://127.0.0.1:8765", {}, "http://192.168.5.5:8765", "http://192.168.5.5:8765"},
        {"http://localhost:8765", {}, "192.168.5.5", "http://192.168.5.5:8765"},
        {"http://192.168.1.2:8765", {}, "http://192.168.5.5:8765", "http://192.168.1.2:8765"},
        {"http://127.0.0.1:8765", {}, "", "http://127.0.0.1:8765"},
        {"", {""}, "", ""},
    };
    for (const Case& c : cases) {
        // The std::string in the middle is needed, since two plain char pointers cannot be joined
        // with +.
        SCOPED_TRACE(c.configured + std::string(" / ") + c.saved);
        EXPECT_EQ(preferred_led_wall_server_url(c.configured, c.locals, c.saved), c.expected);
    }
}

// The limit is inclusive: an age of 8.0 is still online and 8.5 is not. An age that is no number
// counts as stale instead of failing.
TEST(LedWallConnectionSummary, ViewerOnlineUpToEightSeconds)
{
    struct Case
    {
        Json state;
        bool server_online;
        bool viewer_online;
        const char* status;
        const char* client_id;
        const char* screen;
        const char* render_fps;
        const char* age;
        const char* page_version;
    };
    // Screen and canvas sizes differ on purpose: the summary must show 1920 × 1080, so a mix-up
    // with the 512 × 256 canvas would be caught.
    const Json viewer{{"client_id", "WALL-1"}, {"screen_width", 1920}, {"screen_height", 1080},
                      {"canvas_width", 512},   {"canvas_height", 256}, {"page_version", "7"},
                      {"render_fps", 59.6}};
    // Copies the viewer before setting the age, so the cases share every other field and differ in
    // freshness alone.
    const auto aged = [&](Json age) {
        Json v = viewer;
        v["age_seconds"] = std::move(age);
        return Json{{"version", 3}, {"viewer", v}};
    };
    // A stale viewer keeps its name, screen and frame rate and loses just the age, which turns
    // into a dash. The rate is shown as a whole number, 59.6 as "60". Without a viewer the texts
    // fall back to "LEDFAL", "0 × 0 px" and dashes. The server still counts as online there
    // because the state is an object with a version; the empty array makes it offline.
    const Case cases[] = {
        {aged(8.0), true, true, "Online", "WALL-1", "1920 × 1080 px", "60", "8.0 mp", "7"},
        {aged(8.5), true, false, "Nincs friss visszajelzés", "WALL-1", "1920 × 1080 px", "60", "–", "7"},
        {aged("x"), true, false, "Nincs friss visszajelzés", "WALL-1", "1920 × 1080 px", "60", "–", "7"},
        {Json{{"version", 3}}, true, false, "Nincs friss visszajelzés", "LEDFAL", "0 × 0 px", "–", "–", "–"},
        {Json::array(), false, false, "Nincs friss visszajelzés", "LEDFAL", "0 × 0 px", "–", "–", "–"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state.dump());
        const LedWallConnectionSummary summary = led_wall_connection_summary(c.state);
        EXPECT_EQ(summary.server_online, c.server_online);
        EXPECT_EQ(summary.viewer_online, c.viewer_online);
        EXPECT_EQ(summary.status, c.status);
        EXPECT_EQ(summary.client_id, c.client_id);
        EXPECT_EQ(summary.screen, c.screen);
        EXPECT_EQ(summary.render_fps, c.render_fps);
        EXPECT_EQ(summary.age, c.age);
        EXPECT_EQ(summary.page_version, c.page_version);
    }
}

// A handle names the edges that move, "br" being right and bottom, while the opposite edges stay
// put. The moving edge is held between the canvas border and 8 px from its opposite. For "b" the
// bottom goes from 240 to 340, is cut to 256, and leaves a height of 56.
TEST(ResizedLayerGeometry, EdgesStopAtTheCanvasAndTheSmallestSize)
{
    struct Case
    {
        const char* handle;
        QRectF original;
        double dx, dy;
        QRectF expected;
    };
    // The "t" case mirrors the first one vertically: the bottom edge is at 140, so the top asked
    // to go to 170 stops at 132. In the last case x 0.5 becomes 0, width 100.5 becomes 100 and dx
    // 2.5 becomes 2, which gives 102; rounding after the sum would give another width.
    const Case cases[] = {
        // The left edge of a 100 px layer dragged 150 px right: 8 px before the unchanged right edge.
        {"l", {0, 0, 100, 50}, 150, 0, {92, 0, 8, 50}},
        {"l", {40, 0, 100, 50}, -60, 0, {0, 0, 140, 50}},
        {"b", {0, 200, 100, 40}, 0, 100, {0, 200, 100, 56}},
        {"t", {0, 100, 100, 40}, 0, 70, {0, 132, 100, 8}},
        {"r", {500, 0, 10, 10}, 50, 0, {500, 0, 12, 10}},
        {"br", {10, 10, 100, 50}, -200, -200, {10, 10, 8, 8}},
        {"tl", {10, 10, 100, 50}, 5, 5, {15, 15, 95, 45}},
        // Halves go to even before the edges move.
        {"r", {0.5, 0, 100.5, 20}, 2.5, 0, {0, 0, 102, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handle);
        // The canvas is 512 by 256 in every case, so 512 and 256 are the far limits in the
        // expected boxes.
        EXPECT_EQ(resized_layer_geometry(c.original, c.handle, c.dx, c.dy, 512, 256), c.expected);
    }
}

// An image may range from 8 minus its size up to the canvas size minus 8. At 100 by 50 that is x
// from -92 to 504 and y from -42 to 248. Other kinds range from 0 to the canvas size minus their
// own, here 412 and 206.
TEST(ConstrainedLayerPosition, ImagesHangOverWithEightPixelsShownOthersStayInside)
{
    struct Case
    {
        const char* kind;
        double x, y, width, height;
        QPointF expected;
    };
    // The position is limited but not rounded: x 10.5 comes back as 10.5. For the 600 px ticker
    // the upper limit would be 512 - 600 = -88, below the lower limit of 0, so the lower one has
    // to win.
    const Case cases[] = {
        {"image", -92, 0, 100, 50, {-92, 0}},
        {"image", -93, 0, 100, 50, {-92, 0}},
        {"image", 600, 300, 100, 50, {504, 248}},
        {"image", 10.5, -60, 100, 50, {10.5, -42}},
        {"text", -1, -1, 100, 50, {0, 0}},
        {"text", 500, 250, 100, 50, {412, 206}},
        // A layer wider than the canvas is held at the left edge.
        {"ticker", 30, 0, 600, 45, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.x));
        EXPECT_EQ(constrained_layer_position(c.kind, c.x, c.y, c.width, c.height, 512, 256), c.expected);
    }
}

// Horizontal values scale with width / 512 and vertical ones with height / 256, each rounded with
// halves to even. The font follows the smaller of the two scales so that text does not outgrow a
// narrow canvas.
TEST(DefaultLayer, BoxAndFontScaleWithTheCanvas)
{
    struct Case
    {
        const char* kind;
        int width, height;
        int x, y, box_width, box_height, font_size;
    };
    // On the 64 by 64 canvas the scales are 0.125 and 0.25. The text box becomes x 3.75 to 4, y 32
    // to 8, width 56.5 to 56 and height 17.5 to 18. The larger scale would give a font of 34 x
    // 0.25 = 8.5, above the minimum of 7, so this case also shows which scale counts.
    const Case cases[] = {
        {"text", 1024, 512, 60, 64, 904, 140, 68},
        {"text", 512, 256, 30, 32, 452, 70, 34},
        // 34 x 0.125 is 4, raised to the minimum.
        {"text", 64, 64, 4, 8, 56, 18, 7},
        {"ticker", 1024, 256, 0, 211, 1024, 45, 22},
        {"championship", 1024, 512, 24, 20, 976, 448, 44},
        // 145 x 1.5 = 217.5 and 222 x 1.5 = 333: halves to even.
        {"clock", 768, 256, 218, 74, 333, 82, 34},
    };
    const common::FakeClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.width));
        const Json layer = default_layer(c.kind, 0, c.width, c.height, clock);
        EXPECT_EQ(layer["x"], c.x);
        EXPECT_EQ(layer["y"], c.y);
        EXPECT_EQ(layer["width"], c.box_width);
        EXPECT_EQ(layer["height"], c.box_height);
        EXPECT_EQ(layer["font_size"], c.font_size);
    }
}

// The index passed in appears twice: unchanged at the end of the id and plus one as z, so index 3
// gives "-3" and z 4. An unknown kind throws instead of yielding a generic layer.
TEST(DefaultLayer, KindsCarryTheirOwnDefaultsAndUnknownKindsFail)
{
    const common::FakeClock clock;
    // Taken from the same clock that is handed to default_layer, because the id and the countdown
    // target both contain the current time in milliseconds. The target lies one hour ahead.
    const long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now_utc().time_since_epoch()).count();
    const Json text = default_layer("text", 3, 512, 256, clock);
    EXPECT_EQ(text["id"], "layer-" + std::to_string(now) + "-3");
    EXPECT_EQ(text["z"], 4);
    EXPECT_EQ(text["name"], "Szöveg");
    EXPECT_EQ(text["text"], "Egyedi felirat");
    EXPECT_EQ(text["target_epoch_ms"], now + 3'600'000);
    EXPECT_EQ(text["background"], "#00000000");
    // The layer is const, and reading an absent key of a const nlohmann object is undefined
    // behaviour. The key therefore has to be present with a null value.
    EXPECT_TRUE(text["championship_data"].is_null());

    const Json championship = default_layer("championship", 0, 512, 256, clock);
    EXPECT_EQ(championship["scroll_direction"], "up");
    EXPECT_EQ(championship["scroll_speed"], 18);
    // Both countdown kinds carry the flag; its value is what tells them apart.
    EXPECT_EQ(default_layer("start_countdown", 0, 512, 256, clock)["use_next_competition_start"], true);
    EXPECT_EQ(default_layer("countdown", 0, 512, 256, clock)["use_next_competition_start"], false);
    EXPECT_THROW(default_layer("marquee", 0, 512, 256, clock), std::invalid_argument);
}

TEST(DefaultPrograms, FourFactoryLayoutsBottomToTop)
{
    const common::FakeClock clock;
    const Json programs = default_programs(clock);
    // Stops the test on a wrong count, since the loop and the checks below index the programs
    // directly.
    ASSERT_EQ(programs.size(), 4u);
    struct Case
    {
        const char* id;
        // Listed from the bottom layer up, matching z, which starts at 1 and rises by one per
        // position.
        std::vector<std::string> types;
        const char* background_image;
    };
    const Case cases[] = {
        {"builtin-start-countdown", {"image", "countdown", "ticker"}, ""},
        {"builtin-clock", {"clock"}, ""},
        {"builtin-vyx", {"image"}, "/static/led-assets/vyx-web-bg.png"},
        {"builtin-championship", {"championship", "ticker"}, ""},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.id);
        const Json& program = programs[i];
        EXPECT_EQ(program["id"], c.id);
        EXPECT_EQ(program["builtin"], true);
        EXPECT_TRUE(program["start_at_epoch_ms"].is_null());
        EXPECT_EQ(program["layout"]["width"], 512);
        EXPECT_EQ(program["layout"]["background_image"], c.background_image);
        const Json& layers = program["layout"]["layers"];
        // Has to be fatal: the loop below uses one index for both lists.
        ASSERT_EQ(layers.size(), c.types.size());
        for (std::size_t k = 0; k < layers.size(); ++k) {
            EXPECT_EQ(layers[k]["type"], c.types[k]);
            EXPECT_EQ(layers[k]["z"], static_cast<int>(k) + 1);
        }
    }
    const Json& logo = programs[0]["layout"]["layers"][0];
    EXPECT_EQ(logo["name"], "VYX logó");
    EXPECT_EQ(logo["source"], "/static/led-assets/vyx-startup-transparent-logo.png");
    // The outer parentheses keep the commas inside the braces from being read as further macro
    // arguments. Each JSON value is converted to int on the way, so a missing or non-numeric field
    // throws and fails the test.
    EXPECT_EQ((std::vector<int>{logo["x"], logo["y"], logo["width"], logo["height"]}),
              (std::vector<int>{18, 30, 140, 105}));
    const Json& countdown = programs[0]["layout"]["layers"][1];
    EXPECT_EQ((std::vector<int>{countdown["x"], countdown["y"], countdown["width"], countdown["height"],
                                countdown["font_size"]}),
              (std::vector<int>{170, 42, 330, 116, 38}));
    // The factory clock sets its own font size; a clock from default_layer on a 768 by 256 canvas
    // gets 34.
    EXPECT_EQ(programs[1]["layout"]["layers"][0]["font_size"], 66);
    // Built anew: editing one call's result leaves the next one whole.
    Json edited = default_programs(clock);
    edited[0]["name"] = "x";
    EXPECT_EQ(default_programs(clock)[0]["name"], "Kezdés és visszaszámlálás");
}

// The title is the championship's name, else the layer's text, else a fixed Hungarian heading. A
// row is number, rider, optional horse after a slash, then the score after four spaces.
TEST(ChampionshipLegacyText, TitleCategoriesAndNumberedRows)
{
    struct Case
    {
        const char* name;
        Json layer;
        const char* expected;
    };
    // The rows differ in which keys they fill. The rider may come from "rider" or "name" and the
    // score from "score", "total" or "points", with "-" when there is none. An empty rank counts
    // as missing, so the third row is numbered 3, while the given rank 4 is kept. The category
    // with an empty name adds no heading line.
    const Json standings{
        {"name", "Tavaszi Kupa"},
        {"categories",
         Json::array(
             {Json{{"name", "Nyitott"},
                   {"rows", Json::array({Json{{"rider", "Kiss Anna"}, {"horse", "Villám"}, {"score", 12}},
                                         Json{{"name", "Nagy Béla"}, {"total", 10.5}},
                                         Json{{"rank", ""}, {"rider", "Tóth Cili"}}})}},
              Json{{"name", ""},
                   {"rows", Json::array({Json{{"rank", 4}, {"rider", "Szabó Dóra"}, {"points", "7"}}})}}})}};
    const Case cases[] = {
        {"rows without rank are numbered", Json{{"championship_data", standings}},
         "Tavaszi Kupa\nNyitott\n1.  Kiss Anna / Villám    12\n2.  Nagy Béla    10.5\n3.  Tóth Cili    -\n"
         "4.  Szabó Dóra    7"},
        {"the layer's text is the title", Json{{"text", "Bajnokság"}, {"championship_data", Json::object()}},
         "Bajnokság"},
        {"no data", Json{{"text", ""}}, "Bajnoksági eredmények"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(championship_legacy_text(c.layer), c.expected);
    }
}

// Turns a published state back into one that can be edited: template_text replaces the filled-in
// text and its key disappears, and layers marked legacy_only are dropped. Everything else passes
// through in the same order.
TEST(EditableLedWallState, TemplatesComeBackAndLegacyLayersGo)
{
    // Layer "a" has an unrelated key to show that such keys survive, and "b" has no template, so
    // its text stays. "c" carries legacy_only as false: the value decides, not the presence of the
    // key.
    const Json state{
        {"version", 9},
        {"payload",
         {{"mode", "custom"},
          {"layout",
           {{"width", 512},
            {"layers",
             Json::array(
                 {Json{{"id", "a"}, {"text", "Döntő"}, {"template_text", "{competition}"}, {"own", 1}},
                  Json{{"id", "b"}, {"text", "Kézzel írt"}},
                  Json{{"id", "__vyx-championship-scroll__c"}, {"legacy_only", true}},
                  Json{{"id", "c"}, {"legacy_only", false}}})}}}}}};
    const Json editable = editable_led_wall_state(state);
    const Json& layers = editable["payload"]["layout"]["layers"];
    ASSERT_EQ(layers.size(), 3u);
    // Comparing the whole object also proves that template_text is gone, which a check of the text
    // alone would miss.
    EXPECT_EQ(layers[0], (Json{{"id", "a"}, {"text", "{competition}"}, {"own", 1}}));
    EXPECT_EQ(layers[1], state["payload"]["layout"]["layers"][1]);
    EXPECT_EQ(layers[2]["id"], "c");
    EXPECT_EQ(editable["version"], 9);
    EXPECT_EQ(editable["payload"]["mode"], "custom");

    // A state without a usable layout, whether null, with a number as payload or with a null
    // layout, comes back unchanged and does not throw.
    for (const Json& odd : {Json(nullptr), Json{{"payload", 3}}, Json{{"payload", {{"layout", nullptr}}}}})
        EXPECT_EQ(editable_led_wall_state(odd), odd);
}

// The stored name is the given number, a dash, the cleaned stem and the extension. Folders are
// dropped, and a run of unsuitable characters turns into a single dash, so the "ó" and the space
// in "logó 2024" give "log-2024".
TEST(SafeMediaName, OtherCharactersBecomeOneDashAndTheExtensionLowerCase)
{
    struct Case
    {
        const char* path;
        const char* stored;
    };
    // Dashes, underscores and dots are trimmed from the ends of the stem, hence "--__Logo."
    // becomes "Logo". If nothing remains, as with "ÁÉŐ", the stem is "media". A dot inside the
    // stem stays, and a leading dot does not start an extension.
    const Case cases[] = {
        {"/home/anna/Képek/Céges logó 2024.PNG", "1700-C-ges-log-2024.png"},
        {"promo.final_v2.MP4", "1700-promo.final_v2.mp4"},
        {"--__Logo..png", "1700-Logo.png"},
        {"ÁÉŐ.gif", "1700-media.gif"},
        {"noextension", "1700-noextension"},
        {".hidden", "1700-hidden"},
        {"🐴 ló 🐴.webp", "1700-l.webp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(safe_media_name(QString::fromUtf8(c.path), 1700).toStdString(), c.stored);
    }
    // The stem is cut to 80 characters before the extension is added, so a long name keeps its
    // file type.
    const QString long_name = safe_media_name(QString(120, QLatin1Char('a')) + QStringLiteral(".JPG"), 5);
    EXPECT_EQ(long_name, QStringLiteral("5-") + QString(80, QLatin1Char('a')) + QStringLiteral(".jpg"));
    // The name is percent-encoded for use in a URL: the space becomes %20.
    EXPECT_EQ(led_media_source(QStringLiteral("5-a b.png")),
              QStringLiteral("/api/events/_led-wall/files/led-media/5-a%20b.png"));
}

// The limit is 512 x 1024 x 1024 = 536,870,912 bytes and is itself allowed. An empty file passes
// too, as its content plays no part.
TEST(CheckLocalMedia, MissingAndOversizedFilesAreRefusedByTheirSizeAlone)
{
    const vyx::test::TempDir folder;
    struct Case
    {
        const char* name;
        long long size; // -1: no file
        // Null means the file must be accepted.
        const char* refusal;
    };
    const Case cases[] = {
        {"the largest allowed", 536'870'912, nullptr},
        {"one byte over", 536'870'913, "A kiválasztott média legfeljebb 512 MB lehet."},
        {"empty", 0, nullptr},
        {"missing", -1, "A médiafájl nem található: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = folder.path() / (std::string(c.name) + ".mp4");
        if (c.size >= 0) {
            // Sparse: the size is set, nothing is written.
            std::ofstream(file, std::ios::binary).close();
            std::filesystem::resize_file(file, static_cast<std::uintmax_t>(c.size));
        }
        const QString path = QString::fromStdString(file.string());
        if (!c.refusal) {
            EXPECT_NO_THROW(check_local_media(path, QStringLiteral("A médiafájl nem található: ")));
            continue;
        }
        // A try block instead of EXPECT_THROW, because the message is checked as well and not just
        // the type.
        try {
            check_local_media(path, QStringLiteral("A médiafájl nem található: "));
            ADD_FAILURE() << "not refused";
        } catch (const UserError& error) {
            // The refusal of a missing file is the caller's prefix followed by the path; the one
            // for size is a fixed text without a path.
            std::string expected = c.refusal;
            if (c.size < 0)
                expected += file.string();
            EXPECT_EQ(error.what(), expected);
        }
    }
    // A folder exists but is no regular file, so it is refused like a missing one.
    EXPECT_THROW(check_local_media(QString::fromStdString(folder.path().string()), QStringLiteral("x")),
                 UserError);
}

// Fills both forms of the competition field: the list, and the single id that repeats the first
// entry or is empty for an empty list.
nlohmann::json schedule_rule(const char* trigger, std::vector<std::string> competitions,
                             const char* program = "p1", bool enabled = true)
{
    return nlohmann::json{{"trigger", trigger},
                          {"program_id", program},
                          {"enabled", enabled},
                          {"competition_ids", competitions},
                          {"competition_id", competitions.empty() ? std::string() : competitions[0]}};
}

// Two rules clash when they share a trigger and at least one competition, "*" standing for all of
// them. The program makes no difference: {A} and {A, B} clash although both name p1. Rules with a
// datetime trigger are exempt from the competition checks.
TEST(ScheduleRefusal, ProgramsCompetitionsAndClashesOfOneTrigger)
{
    const char* const clash = "Ütköző LED-programozás";
    struct Case
    {
        const char* name;
        nlohmann::json rules;
        const char* title; // null: stored
    };
    // Two braced rules become a JSON array, but a single one in braces may be taken as a plain
    // copy of that rule, so one-rule lists are spelled json::array. In the case without a program
    // the first rule also lacks a competition, which shows that programs are checked across all
    // rules before competitions.
    const Case cases[] = {
        {"{A} and {B}",
         {schedule_rule("protocol_open", {"A"}), schedule_rule("protocol_open", {"B"})},
         nullptr},
        {"{A} and {A, B}",
         {schedule_rule("protocol_open", {"A"}), schedule_rule("protocol_open", {"A", "B"})},
         clash},
        {"{*} and {B}",
         {schedule_rule("protocol_open", {"*"}), schedule_rule("protocol_open", {"B"})},
         clash},
        {"{A} on open and on close",
         {schedule_rule("protocol_open", {"A"}), schedule_rule("protocol_close", {"A"})},
         nullptr},
        {"a disabled rule counts",
         {schedule_rule("protocol_close", {"A"}), schedule_rule("protocol_close", {"A"}, "p2", false)},
         clash},
        {"the older single competition",
         {nlohmann::json{{"trigger", "protocol_open"}, {"program_id", "p1"}, {"competition_id", "*"}},
          schedule_rule("protocol_open", {"B"})},
         clash},
        {"datetime rules need no competition",
         {schedule_rule("datetime", {}), schedule_rule("datetime", {"*"})},
         nullptr},
        {"a protocol rule without competition", nlohmann::json::array({schedule_rule("protocol_close", {})}),
         "Hiányzó versenyszám"},
        {"a rule without program comes first",
         {schedule_rule("protocol_close", {}), schedule_rule("datetime", {}, "")},
         "Hiányzó LED-program"},
        {"no rules", nlohmann::json::array(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refusal = schedule_refusal(c.rules);
        // Fatal on a mismatch, so the title is compared only when both a refusal and an expected
        // text exist.
        ASSERT_EQ(refusal.has_value(), c.title != nullptr);
        if (refusal) {
            EXPECT_EQ(refusal->title.toStdString(), c.title);
        }
    }
    EXPECT_EQ(schedule_refusal(nlohmann::json::array({schedule_rule("protocol_open", {"A"}),
                                                      schedule_rule("protocol_open", {"A"})}))
                  ->text,
              QStringLiteral("Ugyanaz a versenyszám ennél az indítási eseménynél már egy másik "
                             "LED-programhoz van rendelve."));
}

// The trigger outranks the priority: "close" has 90, the highest, and still comes last. Among
// moments the time decides, so "early" with priority 0 precedes "late" with 50.
TEST(SortedScheduleRules, MomentsFirstThenOpeningThenClosingByFallingPriority)
{
    const auto rule = [](const char* id, const char* trigger, nlohmann::json at, nlohmann::json priority) {
        return nlohmann::json{{"id", id}, {"trigger", trigger}, {"at_epoch_ms", at}, {"priority", priority}};
    };
    // The input is shuffled against the expected order, except for the two rules of equal priority
    // 10, which must keep their relative places.
    const nlohmann::json rules = nlohmann::json::array({
        rule("close", "protocol_close", nullptr, 90),
        rule("open-low", "protocol_open", nullptr, 10),
        rule("late", "datetime", 2000, 50),
        rule("open-high", "protocol_open", nullptr, 80),
        rule("early", "datetime", 1000, 0),
        rule("open-low-2", "protocol_open", nullptr, 10),
    });
    std::vector<std::string> order;
    for (const nlohmann::json& sorted : sorted_schedule_rules(rules))
        order.push_back(sorted["id"]);
    EXPECT_EQ(order,
              (std::vector<std::string>{"early", "late", "open-high", "open-low", "open-low-2", "close"}));
}

// The alpha comes last here, whereas QColor's own eight-digit form puts it first, so the text
// cannot simply be passed to QColor.
TEST(WallColor, SixAndEightDigitsWithTheAlphaLast)
{
    struct Case
    {
        const char* text;
        bool valid;
        QColor color;
    };
    // Surrounding spaces and capitals are accepted. "#+f8000" has the right length, and a number
    // parser might take the plus as a sign, so each character must be a hex digit. "#00000000" is
    // a valid, fully transparent colour and must not be confused with an invalid one.
    const Case cases[] = {
        {"#ff8000", true, QColor(255, 128, 0)},
        {" #FF800080 ", true, QColor(255, 128, 0, 128)},
        {"#00000000", true, QColor(0, 0, 0, 0)},
        {"#ff80", false, {}},
        {"ff8000", false, {}},
        {"#gg8000", false, {}},
        {"#+f8000", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QColor color = wall_color(QString::fromUtf8(c.text));
        EXPECT_EQ(color.isValid(), c.valid);
        if (c.valid) {
            EXPECT_EQ(color, c.color);
        }
    }
}

// The right size depends on the fonts installed, so the test does not expect a fixed number. It
// measures for itself that the returned size fits and that one point more does not.
TEST(AutoFontSize, LargestBoldSizeAtWhichEveryLineFits)
{
    const auto fits = [](const QString& text, int size, const QRectF& box) {
        QFont font(QStringLiteral("Arial"));
        font.setPointSize(size);
        font.setBold(true);
        const QFontMetricsF metrics(font);
        double widest = 0;
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (const QString& line : lines)
            widest = std::max(widest, metrics.horizontalAdvance(line));
        return widest <= box.width() - 2 && metrics.height() * lines.size() <= box.height() - 2;
    };
    const QString two_lines = QStringLiteral("Kezdés\n12:00");
    const QRectF box(0, 0, 100, 40);
    const int size = auto_font_size(two_lines, QStringLiteral("Arial"), 24, box);
    EXPECT_TRUE(fits(two_lines, size, box));
    EXPECT_FALSE(fits(two_lines, size + 1, box));
    // The size passed in, 24 or 90, does not change the result for this box.
    EXPECT_EQ(auto_font_size(two_lines, QStringLiteral("Arial"), 90, box), size);
    // A text that fits at no size gets the minimum of 7 instead of an error.
    EXPECT_EQ(auto_font_size(QStringLiteral("Nagyon hosszú felirat, ami sehogy sem fér el"),
                             QStringLiteral("Arial"), 24, QRectF(0, 0, 30, 10)),
              7);
}

TEST(DrawOutlinedText, FillsInsideTheShrunkBoxWithTheOutlineAround)
{
    QImage image(200, 60, QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&image);
        QFont font(QStringLiteral("Arial"));
        font.setPixelSize(40);
        font.setBold(true);
        draw_outlined_text(painter, QRectF(0, 0, 200, 60), QStringLiteral("II"), font, QStringLiteral("left"),
                           Qt::white, Qt::red, 2);
    }
    bool white = false;
    bool red = false;
    // Starts at the image width, so a picture with nothing drawn fails the upper limit below.
    int leftmost = 200;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Needs at least one pixel of pure fill, which shows that the outline does not cover
            // the strokes.
            if (c == Qt::white)
                white = true;
            // Tolerant, because smoothed edges mix the red with its neighbours. The limit on green
            // keeps white pixels out.
            if (c.red() > 200 && c.green() < 60)
                red = true;
            if (c != Qt::black)
                leftmost = std::min(leftmost, x);
        }
    }
    EXPECT_TRUE(white);
    EXPECT_TRUE(red);
    // Left aligned at the box's left edge less 4 px, the outline reaching a pixel out.
    EXPECT_GE(leftmost, 2);
    // Leaves room for the blank margin of the first letter, while centred or right-aligned text
    // would start far beyond it.
    EXPECT_LE(leftmost, 10);
}

} // namespace
} // namespace vyx::led::test
