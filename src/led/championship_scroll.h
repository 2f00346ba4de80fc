#pragma once

#include <vector>

#include <QByteArray>

#include <nlohmann/json.hpp>

namespace vyx::led
{

inline constexpr const char* NO_CHAMPIONSHIP_ROWS = "A bajnoksági listában nincs megjeleníthető eredmény.";
inline constexpr int CHAMPIONSHIP_FRAMES_PER_SECOND = 12;
inline constexpr int CHAMPIONSHIP_FRAME_MS = 83;
inline constexpr int CHAMPIONSHIP_HEADER_HEIGHT = 34;
inline constexpr int CHAMPIONSHIP_LINE_HEIGHT = 23;

// The scroll offset of every frame one category shows: a 4 s hold, then one pass over its content
// at speed pixels per second, repeated for category_seconds; all 0 when the content fits.
std::vector<int> championship_frame_offsets(int content_height, int viewport_height, int speed,
                                            int category_seconds);

// The standings of a championship layer as an animated WebP of width x height whose scrolling is in
// its frames, so the motion does not depend on the wall page's timers. vyx::UserError when no
// category has a row. Needs a QGuiApplication (fonts).
QByteArray championship_scroll_webp(const nlohmann::json& layer, int width = 512, int height = 256);

} // namespace vyx::led
