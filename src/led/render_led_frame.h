#pragma once

#include <string_view>

#include "led/led_frame.h"
#include "led/mono_bitmap.h"

namespace vyx::led
{

// The default canvas of render_led_frame.
constexpr int WIDTH = 64;
constexpr int HEIGHT = 16;
// Blank columns between two glyphs; never scaled.
constexpr int GLYPH_GAP = 1;

// Width in pixels of a text in the built-in 5 x 7 dot font; characters it lacks count as a space.
int measure_text(std::string_view text, int scale_x = 1);

// Decomposes (NFKD), drops combining marks and upper-cases: "Őszi Nagydíj" -> "OSZI NAGYDIJ".
std::string fold_led_text(std::string_view text);

// Draws one frame on a board of at least 16 x 8 pixels with the built-in dot font, or, for a time without
// a start number, in the geometry of the controller's digit font so that both kinds of time look alike.
MonoBitmap render_led_frame(const LedFrame& frame, int width = WIDTH, int height = HEIGHT,
                            bool inverted = false);

} // namespace vyx::led
