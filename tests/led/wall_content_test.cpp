// Final results and championship standings as wall content.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <webp/demux.h>

#include <QImage>
#include <QString>

#include "common/errors.h"
#include "led/championship_scroll.h"
#include "led/wall_results.h"

namespace vyx::led::test
{
namespace
{

using Json = nlohmann::json;

// Each case pairs a mode with a row, since the mode decides which fields form the score. Plain
// faults_time ignores jump-off fields that two_phase prefers, and the jump-off modes fall back to
// the first round when theirs are missing or null.
TEST(CompetitionResultScore, TextPerResultMode)
{
    struct Case
    {
        const char* mode;
        Json row;
        const char* text;
    };
    // Times get two decimals, and 65.125, which binary stores exactly, goes to the even neighbour
    // 65.12. Faults keep six significant digits, so 1234567 becomes 1.23457e+06. A numeric string
    // counts as a time, while "x" or a missing value shows as a dash. A status such as "el"
    // replaces the score in either letter case, but "ok" does not.
    const Case cases[] = {
        {"faults_time", Json{{"faults", 4}, {"time", 65.123}}, "4 / 65.12"},
        {"faults_time", Json{{"faults", 4.25}, {"time", "65"}}, "4.25 / 65.00"},
        {"faults_time", Json{{"faults", 4.0}, {"time", 65.125}}, "4 / 65.12"},
        {"faults_time", Json{{"time", 65.123}}, "- / 65.12"},
        {"faults_time", Json{{"faults", 0.00001}, {"time", "x"}}, "1e-05 / -"},
        {"faults_time", Json{{"faults", 1234567}, {"time", 1}}, "1.23457e+06 / 1.00"},
        {"ideal_time", Json{{"faults", 0}, {"ideal_delta", 1.5}, {"time", 70}}, "0 / 1.50"},
        {"progressive_score", Json{{"faults", 61}, {"time", 50.5}}, "61 / 50.50"},
        {"style_competition", Json{{"style_total", 72.5}, {"time", 60}}, "72.5 / 60.00"},
        {"style_jump_off", Json{{"style_total", 72.5}, {"time", 60}, {"jump_off_time", 33.456}},
         "72.5 / 33.46"},
        {"style_jump_off", Json{{"style_total", 72.5}, {"time", 60}, {"jump_off_time", nullptr}},
         "72.5 / 60.00"},
        {"table_c", Json{{"adjusted_time", 70.456}, {"time", 60}}, "70.46"},
        {"table_c", Json{{"time", 60}}, "60.00"},
        {"faults_time_jump_off",
         Json{{"faults", 0}, {"time", 60}, {"jump_off_faults", 0}, {"jump_off_time", 35.2}}, "0 / 35.20"},
        {"faults_time_jump_off", Json{{"faults", 4}, {"time", 60}}, "4 / 60.00"},
        {"two_phase", Json{{"faults", 4}, {"time", 60}, {"jump_off_faults", 8}, {"jump_off_time", 30}},
         "8 / 30.00"},
        {"faults_time", Json{{"faults", 4}, {"time", 60}, {"jump_off_faults", 8}, {"jump_off_time", 30}},
         "4 / 60.00"},
        {"faults_time", Json{{"status", "el"}, {"faults", 4}}, "Kizárva"},
        {"table_c", Json{{"status", "el"}}, "Kizárva"},
        {"style_competition", Json{{"status", "Ret"}}, "Feladta"},
        {"ideal_time", Json{{"status", "WD"}}, "Visszalépett"},
        {"faults_time", Json{{"status", "dns"}}, "Nem indult"},
        {"faults_time", Json{{"status", "VK"}}, "Versenyen kívül"},
        {"faults_time", Json{{"status", "ok"}, {"faults", 0}, {"time", 1}}, "0 / 1.00"},
    };
    for (const auto& c : cases) {
        // The trace names the mode and the row, as many cases share a mode.
        SCOPED_TRACE(std::string(c.mode) + " " + c.row.dump());
        EXPECT_EQ(competition_result_score(c.row, c.mode), c.text);
    }
}

// The input deliberately starts with an Amatőr row and splits that category around another one, so
// both the grouping and the reordering are exercised.
TEST(CompetitionResultsLayer, CategoriesInOrderWithTheOpenClassFirst)
{
    const Json results = Json::array({
        Json{
            {"category", "Amatőr"}, {"rank", 1}, {"rider", "A"}, {"horse", "H"}, {"faults", 0}, {"time", 60}},
        Json{{"category", "Nyitott"}, {"rank", 1}, {"rider", "B"}, {"horse", ""}, {"status", "el"}},
        Json{{"category", "Amatőr"}, {"rank", nullptr}, {"rider", ""}},
        Json{{"category", " nyitott "}, {"rank", 2}, {"rider", "C"}},
    });
    const Json layer = competition_results_layer(results, "faults_time", "1. Kisgyűrű", "Normál", 0);
    EXPECT_EQ(layer["id"], "__vyx-final-results__");
    EXPECT_EQ(layer["type"], "championship");
    EXPECT_EQ(layer["text"], "1. Kisgyűrű");
    EXPECT_EQ(layer["scroll_speed"], 24);
    // The duration passed was 0, which is raised to 6 seconds; the 500 further down is cut to 120.
    EXPECT_EQ(layer["category_duration_seconds"], 6);
    EXPECT_EQ(layer["championship_data"]["adjudication"], "Normál");
    const Json& categories = layer["championship_data"]["categories"];
    // " nyitott " is trimmed but keeps its own group, because grouping respects letter case.
    // Moving the open class forward does not, so both spellings come before Amatőr.
    ASSERT_EQ(categories.size(), 3u);
    EXPECT_EQ(categories[0]["name"], "Nyitott");
    EXPECT_EQ(categories[1]["name"], "nyitott");
    EXPECT_EQ(categories[2]["name"], "Amatőr");
    EXPECT_EQ(categories[0]["rows"][0],
              (Json{{"rank", 1}, {"rider", "B"}, {"horse", "-"}, {"score", "Kizárva"}}));
    EXPECT_EQ(categories[2]["rows"][0]["score"], "0 / 60.00");
    // A null rank stays null, while empty names and missing results turn into dashes.
    EXPECT_EQ(categories[2]["rows"][1],
              (Json{{"rank", nullptr}, {"rider", "-"}, {"horse", "-"}, {"score", "- / -"}}));

    const Json plain =
        competition_results_layer(Json::array({Json{{"rider", "X"}}}), "faults_time", "", "", 500);
    // Empty texts and a row without a category fall back to default titles.
    EXPECT_EQ(plain["text"], "VÉGEREDMÉNY");
    EXPECT_EQ(plain["category_duration_seconds"], 120);
    EXPECT_EQ(plain["championship_data"]["categories"][0]["name"], "Végeredmény");

    // An empty array, an array without any objects and a null value must all end in the same
    // user-facing error. ADD_FAILURE is reached only if nothing was thrown.
    for (const Json& empty : {Json::array(), Json::array({1, "x"}), Json()}) {
        try {
            competition_results_layer(empty, "faults_time");
            ADD_FAILURE() << empty;
        } catch (const UserError& failure) {
            EXPECT_STREQ(failure.what(), "A végeredményben nincs megjeleníthető sor.");
        }
    }
}

// The arguments are content height, viewport height, pixels per second and seconds. At 12 frames a
// second, 6 s give 72 frames, the 4 s hold takes 48, and a speed of 24 moves 2 pixels per frame.
TEST(ChampionshipFrameOffsets, HoldThenMoveAtTheScrollSpeed)
{
    // Three rows fit the viewport of 222: all 72 frames stand still.
    EXPECT_EQ(championship_frame_offsets(92, 222, 24, 6), std::vector<int>(72, 0));
    // Twenty rows: 483 pixels, a cycle of 48 + 242 frames; 6 s show the hold and 24 moving frames.
    const auto offsets = championship_frame_offsets(483, 222, 24, 6);
    ASSERT_EQ(offsets.size(), 72u);
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ(offsets[i], 0) << i;
    for (int i = 48; i < 72; ++i)
        EXPECT_EQ(offsets[i], (i - 48) * 2) << i;
    // A long category wraps back to the hold after each pass.
    const auto long_run = championship_frame_offsets(483, 222, 24, 30);
    // 483 pixels at 2 per frame take 242 moving frames, so the last offset is 241 * 2 = 482. Frame
    // 48 + 242 = 290 starts the next hold.
    EXPECT_EQ(long_run[48 + 241], 482);
    EXPECT_EQ(long_run[290], 0);
    // The second pass starts moving at frame 338 with offset 0, so frame 339 is the first one
    // displaced.
    EXPECT_EQ(long_run[290 + 48 + 1], 2);
}

// A decoded WebP animation, where durations[i] in milliseconds belongs to frames[i]. Loops starts
// at -1 because 0 is a real value, meaning endless repetition.
struct Animation
{
    int width = 0;
    int height = 0;
    int loops = -1;
    std::vector<int> durations;
    std::vector<QImage> frames;
};

// Returns an Animation without frames if the decoder cannot be created, and the frames read so far
// if one fails. Callers therefore assert the frame count before they index.
Animation decode(const QByteArray& bytes)
{
    Animation animation;
    WebPData data{reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    // Set after the init call, which would overwrite it with a default. BGRA bytes are what
    // Format_ARGB32 expects in memory on a little-endian machine.
    options.color_mode = MODE_BGRA;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (!decoder)
        return animation;
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(decoder, &info);
    animation.width = static_cast<int>(info.canvas_width);
    animation.height = static_cast<int>(info.canvas_height);
    animation.loops = static_cast<int>(info.loop_count);
    int previous = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        uint8_t* pixels = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder, &pixels, &timestamp))
            break;
        // The decoder reports the running end time of each frame, so durations are differences: 83
        // and 166 give 83 and 83.
        animation.durations.push_back(timestamp - previous);
        previous = timestamp;
        // The pixel buffer belongs to the decoder and is reused for the next frame, and this
        // QImage constructor only wraps it. Without copy() the stored frames would change and then
        // dangle after the delete.
        animation.frames.push_back(
            QImage(pixels, animation.width, animation.height, QImage::Format_ARGB32).copy());
    }
    WebPAnimDecoderDelete(decoder);
    return animation;
}

// Builds a championship layer from pairs of category name and row count; a count of 0 gives a
// category with an empty table. Keys in extra are merged last, so they add to or replace the
// layer's top-level keys.
Json standings(const std::vector<std::pair<std::string, int>>& categories, const Json& extra = Json::object())
{
    Json list = Json::array();
    for (const auto& [name, rows] : categories) {
        Json table = Json::array();
        for (int i = 1; i <= rows; ++i)
            table.push_back(Json{
                {"rank", i}, {"rider", "Lovas " + std::to_string(i)}, {"horse", "Ló"}, {"score", 12.0 + i}});
        list.push_back(Json{{"name", name}, {"rows", table}});
    }
    Json layer{
        {"type", "championship"}, {"text", "Bajnokság"}, {"championship_data", {{"categories", list}}}};
    layer.update(extra);
    return layer;
}

// Mean absolute difference of two decoded frames in the table area, per channel value.
double difference(const QImage& a, const QImage& b)
{
    double sum = 0;
    long count = 0;
    // Starts below the title band, so a change of title alone does not count. Every second pixel
    // in both directions is sampled, and b must be at least as large as a.
    for (int y = CHAMPIONSHIP_HEADER_HEIGHT; y < a.height(); y += 2) {
        for (int x = 0; x < a.width(); x += 2) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            // Counted once per pixel while the sum takes three channels: a pixel off by 10 in red,
            // green and blue adds 30 to the mean.
            ++count;
        }
    }
    return sum / count;
}

TEST(ChampionshipScrollWebp, TwentyRowsDecodeToHoldAndMovingFrames)
{
    const Animation animation =
        decode(championship_scroll_webp(standings({{"Nyitott", 20}}, {{"scroll_speed", 24}})));
    EXPECT_EQ(animation.width, 512);
    EXPECT_EQ(animation.height, 256);
    // Zero means the animation repeats forever.
    EXPECT_EQ(animation.loops, 0);
    ASSERT_EQ(animation.durations.size(), 72u);
    // 1000 / 12 is 83.3, stored as whole milliseconds.
    EXPECT_EQ(animation.durations, std::vector<int>(72, 83));
    // Saves the first and last frame for viewing only when the variable is set. Index 71 exists
    // because of the size assertion above.
    if (const char* folder = std::getenv("VYX_SCREENSHOT_DIR")) {
        animation.frames[0].save(QString::fromUtf8(folder) + QStringLiteral("/championship-frame-0.png"));
        animation.frames[71].save(QString::fromUtf8(folder) + QStringLiteral("/championship-frame-71.png"));
    }
    // Held frames are the same picture; a moving frame 46 pixels on is not.
    for (int i = 1; i < 48; ++i)
        EXPECT_TRUE(animation.frames[i] == animation.frames[0]) << i;
    // Frame 48 is the first moving frame but still has offset 0, so the first visible step is from
    // 48 to 49.
    EXPECT_FALSE(animation.frames[49] == animation.frames[48]);
    EXPECT_GT(difference(animation.frames[0], animation.frames[71]), 8.0);
    // The background and the title band are the scroller's colours.
    const QRgb background = animation.frames[0].pixel(animation.width - 2, animation.height - 2);
    // The sample lies two pixels inside the bottom right corner, and the tolerance of 8 absorbs
    // small colour shifts.
    EXPECT_NEAR(qBlue(background), 0x22, 8);
    EXPECT_NEAR(qRed(background), 0x06, 8);
}

TEST(ChampionshipScrollWebp, CategoriesFollowEachOtherAndSizesHold)
{
    // The empty middle category takes no time: two categories of 1 s at 12 frames a second make 24
    // frames, not 36.
    const Json layer = standings({{"A", 3}, {"Üres", 0}, {"B", 2}}, {{"category_duration_seconds", 1}});
    const Animation small = decode(championship_scroll_webp(layer));
    ASSERT_EQ(small.durations.size(), 24u);
    // The canvas size must not affect the number of frames.
    const Animation large = decode(championship_scroll_webp(layer, 2048, 1024));
    EXPECT_EQ(large.width, 2048);
    EXPECT_EQ(large.height, 1024);
    ASSERT_EQ(large.durations.size(), 24u);
    // Each category stands still in its own second, and the second differs from the first.
    EXPECT_GT(difference(small.frames[0], small.frames[12]), 1.0);
    // Frame 11 is the last one of category A, and frame 12 the first one of B.
    EXPECT_TRUE(small.frames[0] == small.frames[11]);

    // A category without rows and a layer without championship data must fail with the same
    // message.
    for (const Json& empty : {standings({{"A", 0}}), Json{{"type", "championship"}}}) {
        try {
            championship_scroll_webp(empty);
            ADD_FAILURE() << empty;
        } catch (const UserError& failure) {
            EXPECT_STREQ(failure.what(), "A bajnoksági listában nincs megjeleníthető eredmény.");
        }
    }
}

} // namespace
} // namespace vyx::led::test
