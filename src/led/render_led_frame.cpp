/*
 * Draws one scoreboard frame into a one-colour bitmap with a built-in dot font seven rows high.
 * render_led_frame sets up a canvas and picks a renderer by the frame's kind; the renderer turns
 * its UTF-8 text into a list of glyphs, measures it, chooses a width scale and position, and fills
 * one rectangle per lit dot. Clipping is left to the bitmap, so scrolling text may start left of
 * the board or run off its right edge. Times without a start number use a second layout, whose
 * dots are fractions of the board's height instead of whole multiples.
 */
#include "led/render_led_frame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "common/text.h"

namespace vyx::led
{

namespace
{

// A row is one byte, so a glyph can be at most 8 columns wide.
struct Glyph
{
    char32_t character;
    int width;
    // Seven rows, top first; column gx of a row is bit (width - 1 - gx).
    std::array<std::uint8_t, 7> rows;
};

constexpr std::uint8_t row_bits(const char* text)
{
    // Reads the text as a binary number, leftmost column highest: "01110" becomes 14.
    std::uint8_t bits = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        bits = static_cast<std::uint8_t>((bits << 1) | (*c == '1' ? 1 : 0));
    }
    return bits;
}

constexpr Glyph glyph(char32_t character, int width, const char* r0, const char* r1, const char* r2,
                      const char* r3, const char* r4, const char* r5, const char* r6)
{
    return Glyph{
        character,
        width,
        {row_bits(r0), row_bits(r1), row_bits(r2), row_bits(r3), row_bits(r4), row_bits(r5), row_bits(r6)}};
}

// Positions matter: glyph_for and SPACE_GLYPH name the space, the thin space and ó by index 15, 16
// and 53, so a new glyph belongs at the end, with the array size raised. Lower case covers only
// some letters; the others would come out blank.
constexpr std::array<Glyph, 54> GLYPHS = {{
    glyph(U'0', 5, "01110", "10001", "10011", "10101", "11001", "10001", "01110"),
    glyph(U'1', 5, "00100", "01100", "00100", "00100", "00100", "00100", "01110"),
    glyph(U'2', 5, "01110", "10001", "00001", "00010", "00100", "01000", "11111"),
    glyph(U'3', 5, "11110", "00001", "00001", "01110", "00001", "00001", "11110"),
    glyph(U'4', 5, "00010", "00110", "01010", "10010", "11111", "00010", "00010"),
    glyph(U'5', 5, "11111", "10000", "10000", "11110", "00001", "00001", "11110"),
    glyph(U'6', 5, "01110", "10000", "10000", "11110", "10001", "10001", "01110"),
    glyph(U'7', 5, "11111", "00001", "00010", "00100", "01000", "01000", "01000"),
    glyph(U'8', 5, "01110", "10001", "10001", "01110", "10001", "10001", "01110"),
    glyph(U'9', 5, "01110", "10001", "10001", "01111", "00001", "00001", "01110"),
    glyph(U'-', 5, "00000", "00000", "00000", "11111", "00000", "00000", "00000"),
    glyph(U'+', 5, "00000", "00100", "00100", "11111", "00100", "00100", "00000"),
    glyph(U',', 3, "000", "000", "000", "000", "000", "010", "100"),
    glyph(U'.', 3, "000", "000", "000", "000", "000", "000", "010"),
    glyph(U':', 3, "000", "010", "010", "000", "010", "010", "000"),
    glyph(U' ', 3, "000", "000", "000", "000", "000", "000", "000"),
    glyph(U'\u2009', 2, "00", "00", "00", "00", "00", "00", "00"),
    glyph(U'H', 5, "10001", "10001", "10001", "11111", "10001", "10001", "10001"),
    glyph(U'A', 5, "01110", "10001", "10001", "11111", "10001", "10001", "10001"),
    glyph(U'B', 5, "11110", "10001", "10001", "11110", "10001", "10001", "11110"),
    glyph(U'C', 5, "01111", "10000", "10000", "10000", "10000", "10000", "01111"),
    glyph(U'D', 5, "11110", "10001", "10001", "10001", "10001", "10001", "11110"),
    glyph(U'E', 5, "11111", "10000", "10000", "11110", "10000", "10000", "11111"),
    glyph(U'F', 5, "11111", "10000", "10000", "11110", "10000", "10000", "10000"),
    glyph(U'G', 5, "01111", "10000", "10000", "10111", "10001", "10001", "01111"),
    glyph(U'I', 3, "111", "010", "010", "010", "010", "010", "111"),
    glyph(U'J', 5, "00111", "00010", "00010", "00010", "10010", "10010", "01100"),
    glyph(U'K', 5, "10001", "10010", "10100", "11000", "10100", "10010", "10001"),
    glyph(U'L', 5, "10000", "10000", "10000", "10000", "10000", "10000", "11111"),
    glyph(U'M', 5, "10001", "11011", "10101", "10101", "10001", "10001", "10001"),
    glyph(U'N', 5, "10001", "11001", "10101", "10011", "10001", "10001", "10001"),
    glyph(U'O', 5, "01110", "10001", "10001", "10001", "10001", "10001", "01110"),
    glyph(U'P', 5, "11110", "10001", "10001", "11110", "10000", "10000", "10000"),
    glyph(U'Q', 5, "01110", "10001", "10001", "10001", "10101", "10010", "01101"),
    glyph(U'R', 5, "11110", "10001", "10001", "11110", "10100", "10010", "10001"),
    glyph(U'S', 5, "01111", "10000", "10000", "01110", "00001", "00001", "11110"),
    glyph(U'T', 5, "11111", "00100", "00100", "00100", "00100", "00100", "00100"),
    glyph(U'U', 5, "10001", "10001", "10001", "10001", "10001", "10001", "01110"),
    glyph(U'V', 5, "10001", "10001", "10001", "10001", "10001", "01010", "00100"),
    glyph(U'W', 5, "10001", "10001", "10001", "10101", "10101", "10101", "01010"),
    glyph(U'X', 5, "10001", "10001", "01010", "00100", "01010", "10001", "10001"),
    glyph(U'Y', 5, "10001", "10001", "01010", "00100", "00100", "00100", "00100"),
    glyph(U'Z', 5, "11111", "00001", "00010", "00100", "01000", "10000", "11111"),
    glyph(U'd', 5, "00001", "00001", "01111", "10001", "10001", "10001", "01111"),
    glyph(U'e', 5, "00000", "00000", "01110", "10001", "11111", "10000", "01110"),
    glyph(U'h', 5, "10000", "10000", "10110", "11001", "10001", "10001", "10001"),
    glyph(U'i', 3, "010", "000", "110", "010", "010", "010", "111"),
    glyph(U'l', 3, "110", "010", "010", "010", "010", "010", "111"),
    glyph(U'm', 5, "00000", "00000", "11010", "10101", "10101", "10101", "10101"),
    glyph(U'n', 5, "00000", "00000", "11110", "10001", "10001", "10001", "10001"),
    glyph(U'p', 5, "00000", "00000", "11110", "10001", "11110", "10000", "10000"),
    glyph(U'u', 5, "00000", "00000", "10001", "10001", "10001", "10011", "01101"),
    glyph(U'y', 5, "00000", "00000", "10001", "10001", "01111", "00001", "01110"),
    glyph(U'\u00f3', 5, "00100", "00010", "00000", "01110", "10001", "10001", "01110"),
}};

constexpr std::size_t SPACE_GLYPH = 15;

// Glyph index by code point for the ASCII range; the two others are looked up by hand.
constexpr std::array<std::uint8_t, 128> ascii_index()
{
    std::array<std::uint8_t, 128> index{};
    // Without this fill, characters that have no glyph would get index 0 and show as the digit 0.
    index.fill(static_cast<std::uint8_t>(SPACE_GLYPH));
    for (std::size_t i = 0; i < GLYPHS.size(); ++i) {
        if (GLYPHS[i].character < 128) {
            index[GLYPHS[i].character] = static_cast<std::uint8_t>(i);
        }
    }
    return index;
}

constexpr std::array<std::uint8_t, 128> ASCII_INDEX = ascii_index();

const Glyph& glyph_for(char32_t c)
{
    if (c < 128) {
        return GLYPHS[ASCII_INDEX[c]];
    }
    if (c == U'\u2009') {
        return GLYPHS[16];
    }
    if (c == U'\u00f3') {
        return GLYPHS[53];
    }
    // An unknown character is drawn as a space, so it leaves a gap and the rest of the text keeps
    // its spacing.
    return GLYPHS[SPACE_GLYPH];
}

// The glyphs of a UTF-8 text, one per code point; broken bytes count as one unknown character each.
using GlyphList = std::vector<const Glyph*>;

// The pointers lead into the constant glyph table, so a list can be copied, filtered or kept after
// the text is gone.
GlyphList glyphs_of(std::string_view text)
{
    GlyphList list;
    list.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = 1;
        char32_t c = lead;
        if (lead >= 0xF0) {
            // The lead byte gives the length and the top bits, and each following byte adds six
            // more: C3 B3 gives 3 shifted by six plus 33 hex, which is F3, the letter ó.
            length = 4;
            c = lead & 0x07;
        } else if (lead >= 0xE0) {
            length = 3;
            c = lead & 0x0F;
        } else if (lead >= 0xC0) {
            length = 2;
            c = lead & 0x1F;
        } else if (lead >= 0x80) {
            c = 0xFFFD;
        }
        // A sequence cut off by the end of the text counts as one unknown character, which keeps
        // the loop below from reading past the end.
        if (i + static_cast<std::size_t>(length) > text.size()) {
            length = 1;
            c = 0xFFFD;
        }
        for (int k = 1; k < length; ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
        }
        list.push_back(&glyph_for(c));
        i += static_cast<std::size_t>(length);
    }
    return list;
}

int measure(const GlyphList& glyphs, int scale_x)
{
    if (glyphs.empty()) {
        return 0;
    }
    int total = 0;
    for (const Glyph* g : glyphs) {
        total += g->width;
    }
    // Gaps between glyphs don't grow with the scale, and there is none after the last. draw_glyphs
    // steps one column between glyphs, so GLYPH_GAP has to stay equal to that for measured and
    // drawn widths to agree.
    return total * scale_x + GLYPH_GAP * (static_cast<int>(glyphs.size()) - 1);
}

// Round half to even of a non-negative exact fraction.
int nearest_fraction(long long numerator, long long denominator)
{
    // Works in whole numbers, so exact halves are recognised as such: 2500/1000 gives 2 and
    // 3500/1000 gives 4.
    const long long quotient = numerator / denominator;
    const long long twice_rest = 2 * (numerator % denominator);
    if (twice_rest > denominator || (twice_rest == denominator && quotient % 2 != 0)) {
        return static_cast<int>(quotient + 1);
    }
    return static_cast<int>(quotient);
}

int nearest(double value)
{
    // Halves go to the even neighbour under the default rounding mode, for negative positions too.
    return static_cast<int>(std::nearbyint(value));
}

int floor_div(int value, int divisor)
{
    // Rounds down below zero as well, where integer division would round towards zero: -3 by 2
    // gives -2.
    return static_cast<int>(std::floor(static_cast<double>(value) / divisor));
}

struct Canvas
{
    MonoBitmap bitmap;
    int width;
    int height;
    int scale_y;
};

// x may be negative. A glyph wholly left of the board isn't drawn but still moves the cursor, and
// one that is partly visible is cut by fill.
void draw_glyphs(Canvas& canvas, const GlyphList& glyphs, int x, int y, int scale_x, int scale_y)
{
    int cursor = x;
    for (const Glyph* g : glyphs) {
        const int advance = g->width * scale_x + 1;
        // Every later glyph would start further right, so nothing more can show.
        if (cursor >= canvas.width) {
            break;
        }
        if (cursor + g->width * scale_x > 0) {
            for (int gy = 0; gy < 7; ++gy) {
                const std::uint8_t row = g->rows[static_cast<std::size_t>(gy)];
                if (row == 0) {
                    continue;
                }
                const int top = y + gy * scale_y;
                for (int gx = 0; gx < g->width; ++gx) {
                    if ((row >> (g->width - 1 - gx)) & 1U) {
                        const int left = cursor + gx * scale_x;
                        canvas.bitmap.fill(left, top, left + scale_x, top + scale_y);
                    }
                }
            }
        }
        cursor += advance;
    }
}

int top_for(const Canvas& canvas, int scale_y)
{
    // At height 16 and scale 2 the glyphs take 14 rows and start at row 1. Text taller than the
    // board starts at row 0.
    return std::max(0, floor_div(canvas.height - 7 * scale_y, 2));
}

// Finds the largest whole width scale at which all parts fit side by side, but no more than
// scale_y, so letters don't get wider than their height scale. A natural width of 20 on 96 columns
// would allow 4, and scale_y 2 limits it to 2.
int best_scale_x(const std::vector<const GlyphList*>& parts, int available, int scale_y)
{
    int natural = 0;
    for (const GlyphList* part : parts) {
        natural += measure(*part, 1);
    }
    if (parts.size() > 1) {
        // Keeps two columns free between a label and its value.
        natural += 2;
    }
    // Gaps count here as if they grew with the scale, so a result above 1 is sure to fit. The
    // result 1 is also the fallback when nothing fits, and the caller has to deal with the
    // overflow.
    return std::max(1, std::min(std::max(1, floor_div(available, std::max(1, natural))), scale_y));
}

void draw_centered(Canvas& canvas, std::string_view text)
{
    GlyphList glyphs = glyphs_of(text);
    const int scale_x = best_scale_x({&glyphs}, canvas.width, canvas.scale_y);
    // Text that is too wide gives up its plain spaces, but only if it fits without them. With
    // one-column gaps the title takes 96 columns at scale 1 and 92 without its plain space, so a
    // board 94 wide shows the packed form. The thin space is another character and stays.
    if (measure(glyphs, scale_x) > canvas.width) {
        GlyphList packed;
        for (const Glyph* g : glyphs) {
            if (g->character != U' ') {
                packed.push_back(g);
            }
        }
        if (measure(packed, scale_x) <= canvas.width) {
            glyphs = std::move(packed);
        }
    }
    // Text that is still too wide starts at column 0 and loses its end instead of both sides.
    const int x = std::max(0, floor_div(canvas.width - measure(glyphs, scale_x), 2));
    draw_glyphs(canvas, glyphs, x, top_for(canvas, canvas.scale_y), scale_x, canvas.scale_y);
}

int trailing_blank_columns(const GlyphList& glyphs)
{
    if (glyphs.empty()) {
        return 0;
    }
    const Glyph& last = *glyphs.back();
    // Looks for the rightmost lit column over all seven rows. The digit 1 reaches column 3 of 5,
    // which leaves 1 blank column; a glyph with no ink counts as blank over its whole width.
    int rightmost = -1;
    for (const std::uint8_t row : last.rows) {
        for (int gx = 0; gx < last.width; ++gx) {
            if ((row >> (last.width - 1 - gx)) & 1U) {
                rightmost = std::max(rightmost, gx);
            }
        }
    }
    return rightmost < 0 ? last.width : last.width - 1 - rightmost;
}

// The controller's digit font: 160/1000 of the height per dot column, rows at fixed fractions.
constexpr std::array<int, 8> DIGIT_ROW_BOUNDS = {0, 143, 286, 429, 571, 714, 857, 1000};

int native_time_advance(const Glyph& g, int height)
{
    // The extra 80 is half a dot column of space after each glyph. At height 16 a digit advances
    // 14.08, rounded to 14, and a point 8.96, rounded to 9.
    return std::max(1, nearest_fraction(static_cast<long long>(g.width * 160 + 80) * height, 1000));
}

// Adds the rounded advances, the same steps draw_native_time takes, so right-aligned text ends
// where this width says.
int native_time_width(const GlyphList& glyphs, int height)
{
    int total = 0;
    for (const Glyph* g : glyphs) {
        total += native_time_advance(*g, height);
    }
    return total;
}

void draw_native_time(Canvas& canvas, const GlyphList& glyphs, int x)
{
    const int height = canvas.height;
    int cursor = x;
    for (const Glyph* g : glyphs) {
        for (int gy = 0; gy < 7; ++gy) {
            const std::uint8_t row = g->rows[static_cast<std::size_t>(gy)];
            if (row == 0) {
                continue;
            }
            // Each row ends at the bound where the next begins, so rounding leaves no seam. At
            // height 16 the bounds are 0, 2, 5, 7, 9, 11, 14 and 16, which makes the rows 2 or 3
            // pixels high.
            const int top = nearest_fraction(static_cast<long long>(DIGIT_ROW_BOUNDS[gy]) * height, 1000);
            const int bottom =
                nearest_fraction(static_cast<long long>(DIGIT_ROW_BOUNDS[gy + 1]) * height, 1000);
            for (int gx = 0; gx < g->width; ++gx) {
                if ((row >> (g->width - 1 - gx)) & 1U) {
                    // Both edges are counted from the glyph's left side, so rounding errors don't
                    // add up across the columns. At height 16 the edges are 0, 3, 5, 8, 10 and 13,
                    // inside the advance of 14.
                    const int left =
                        cursor + nearest_fraction(static_cast<long long>(gx) * 160 * height, 1000);
                    const int right =
                        cursor + nearest_fraction(static_cast<long long>(gx + 1) * 160 * height, 1000);
                    canvas.bitmap.fill(left, top, right, bottom);
                }
            }
        }
        cursor += native_time_advance(*g, height);
    }
}

// The start number, double-struck at scale 1 x 2 whatever the board's height; returns order_right,
// the first column after the number and one blank column.
int draw_bold_start_order(Canvas& canvas, int start_order, int offset = 0)
{
    const GlyphList glyphs = glyphs_of(std::to_string(start_order) + ".");
    // The offset moves the number down, but not past the last position where its 14 rows fit.
    const int y = std::min(std::max(0, canvas.height - 14), top_for(canvas, 2) + std::max(0, offset));
    draw_glyphs(canvas, glyphs, 0, y, 1, 2);
    // The second strike, one column to the right, thickens the upright strokes.
    draw_glyphs(canvas, glyphs, 1, y, 1, 2);
    // One of the 2 columns is for the second strike, the other is the blank one. With one-column
    // gaps "7." measures 9, its ink cell ends with column 9, and the result is 11.
    return std::min(canvas.width, measure(glyphs, 1) + 2);
}

std::string time_text(const LedFrame& frame)
{
    std::string text = format_led_seconds(frame.seconds, frame.decimals);
    // Cuts the last three characters off the formatted text, so a change to how format_led_seconds
    // ends its text has to be matched here.
    return text.substr(0, text.size() - 3);
}

void render_time(Canvas& canvas, const LedFrame& frame)
{
    const GlyphList glyphs = glyphs_of(time_text(frame));
    // A time alone uses the height-based digits, flush right; one too wide for the board starts at
    // column 0 and is cut at the right.
    if (!frame.start_order) {
        draw_native_time(canvas, glyphs,
                         std::max(0, canvas.width - native_time_width(glyphs, canvas.height)));
        return;
    }
    const int order_right = draw_bold_start_order(canvas, *frame.start_order, 1);
    // The 2 keeps blank columns between number and time. The width left can be small or negative
    // on a narrow board, and best_scale_x then answers 1.
    const int scale_x = best_scale_x({&glyphs}, canvas.width - order_right - 2, canvas.scale_y);
    // The last digit's ink, not its cell, touches the right edge.
    const int x = std::max(order_right + 2, canvas.width - measure(glyphs, scale_x) +
                                                trailing_blank_columns(glyphs) * scale_x);
    // One row below the centre, like the offset 1 given to the number, so at height 16 both start
    // at row 2. The limit keeps the last row on the board.
    const int y =
        std::min(std::max(0, canvas.height - 7 * canvas.scale_y), top_for(canvas, canvas.scale_y) + 1);
    draw_glyphs(canvas, glyphs, x, y, scale_x, canvas.scale_y);
}

// A label at the left and a value at the right, both at one width scale.
void render_label_and_value(Canvas& canvas, std::string_view label, std::string_view value)
{
    const GlyphList label_glyphs = glyphs_of(label);
    const GlyphList value_glyphs = glyphs_of(value);
    const int scale_x = best_scale_x({&label_glyphs, &value_glyphs}, canvas.width, canvas.scale_y);
    const int top = top_for(canvas, canvas.scale_y);
    draw_glyphs(canvas, label_glyphs, 0, top, scale_x, canvas.scale_y);
    // Placed by its right end, so a longer value grows towards the label.
    draw_glyphs(canvas, value_glyphs, canvas.width - measure(value_glyphs, scale_x), top, scale_x,
                canvas.scale_y);
}

void render_start_order(Canvas& canvas, const LedFrame& frame)
{
    const std::string number = frame.start_order ? std::to_string(*frame.start_order) : std::string();
    const GlyphList glyphs = glyphs_of(number + ". induló");
    // Half the height scale, but at least 1, gives narrow letters for a text that scrolls by.
    const int scale_x = std::max(1, canvas.scale_y / 2);
    const int w = measure(glyphs, scale_x);
    // finite_or has to come first, because clamp lets a NaN through.
    const double progress = std::clamp(finite_or(frame.scroll_progress), 0.0, 1.0);
    // Moves from just off the left edge to just off the right one. On 96 columns a text 60 wide is
    // at -60 for progress 0, 18 for 0.5 and 96 for 1.
    const int x = nearest(-w + progress * (canvas.width + w));
    draw_glyphs(canvas, glyphs, x, top_for(canvas, canvas.scale_y), scale_x, canvas.scale_y);
}

void render_rider_name(Canvas& canvas, const LedFrame& frame)
{
    // Folded to capitals because the font has all of A to Z there but only a few small letters.
    const std::string name = fold_led_text(frame.rider_name);
    if (!frame.start_order) {
        draw_centered(canvas, name);
        return;
    }
    // The 2 leaves blank columns between the number and the name, and they belong to the part
    // restored at the end.
    const int name_left = draw_bold_start_order(canvas, *frame.start_order) + 2;
    // The name never covers the number: those columns are put back after it is drawn.
    const MonoBitmap number = canvas.bitmap;
    const GlyphList glyphs = glyphs_of(name);
    const int w = measure(glyphs, 1);
    const int available = std::max(1, canvas.width - name_left);
    const int top = top_for(canvas, canvas.scale_y);
    if (w <= available) {
        draw_glyphs(canvas, glyphs, canvas.width - w, top, 1, canvas.scale_y);
    } else {
        // Two copies run one cycle apart, with 10 blank columns between them. At progress 1 the
        // second copy stands where the first stood at 0, so the loop has no jump. A name 100 wide
        // has a cycle of 110 and at 0.5 the copies start 55 columns either side of name_left.
        const int cycle = w + 10;
        const int offset = nearest(finite_or(frame.scroll_progress) * cycle);
        draw_glyphs(canvas, glyphs, name_left - offset, top, 1, canvas.scale_y);
        draw_glyphs(canvas, glyphs, name_left - offset + cycle, top, 1, canvas.scale_y);
    }
    canvas.bitmap.copy_columns(number, 0, name_left);
}

void render_metric(Canvas& canvas, const LedFrame& frame)
{
    const std::string value =
        frame.is_signed ? format_led_signed_seconds(frame.value) : format_led_faults(frame.value);
    render_label_and_value(canvas, fold_led_text(frame.label), value);
}

void render_top_six(Canvas& canvas, const LedFrame& frame)
{
    const GlyphList glyphs = glyphs_of(fold_led_text(frame.text));
    const int scale_x = std::max(1, canvas.scale_y / 2);
    const int w = measure(glyphs, scale_x);
    // The pause between copies is an eighth of the board but at least 10 columns: 12 on a board 96
    // wide. A text of 200 then has a cycle of 212, and at progress 0.25 the copies start at -53
    // and 159.
    const int cycle = w + std::max(10, canvas.width / 8);
    const double progress = std::clamp(finite_or(frame.scroll_progress), 0.0, 1.0);
    const int first = -nearest(progress * cycle);
    const int top = top_for(canvas, canvas.scale_y);
    draw_glyphs(canvas, glyphs, first, top, scale_x, canvas.scale_y);
    draw_glyphs(canvas, glyphs, first + cycle, top, scale_x, canvas.scale_y);
}

bool is_ascii(std::string_view text)
{
    // char may be signed, and then bytes from 0x80 up would be negative and pass as below 0x80
    // without the cast.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

// Goes through the same decoding and glyph widths as the drawing, so unknown characters count with
// the width of a space.
int measure_text(std::string_view text, int scale_x)
{
    return measure(glyphs_of(text), scale_x);
}

std::string fold_led_text(std::string_view text)
{
    // Plain ASCII needs no normaliser: NFKD leaves it as it is.
    if (is_ascii(text)) {
        std::string upper(text);
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        return upper;
    }
    // Accents have to go because ó is the one accented letter in the font, and the others would be
    // drawn as blanks.
    return common::to_upper(common::strip_accents(text));
}

MonoBitmap render_led_frame(const LedFrame& frame, int width, int height, bool inverted)
{
    // The bitmap returned is at least 16 by 8, even if a smaller one was asked for, so callers
    // should take the size from it.
    width = std::max(16, width);
    height = std::max(8, height);
    // One height step per 8 rows: a board 16 high gets scale 2. The seven glyph rows then always
    // fit, with at least one row to spare.
    Canvas canvas{MonoBitmap(width, height), width, height, std::max(1, height / 8)};
    switch (frame.kind) {
    case LedFrameKind::TITLE:
        draw_centered(canvas, "VYX KAVRO\u2009MANAGER");
        break;
    case LedFrameKind::TIME:
        render_time(canvas, frame);
        break;
    case LedFrameKind::FAULTS:
        render_label_and_value(canvas, "HP:", format_led_faults(frame.faults));
        break;
    case LedFrameKind::START_ORDER:
        render_start_order(canvas, frame);
        break;
    case LedFrameKind::RIDER_NAME:
        render_rider_name(canvas, frame);
        break;
    case LedFrameKind::PLACE:
        // Without a place the text is just the point and the word.
        draw_centered(canvas, (frame.place ? std::to_string(*frame.place) : std::string()) + ". hely");
        break;
    case LedFrameKind::METRIC:
        render_metric(canvas, frame);
        break;
    case LedFrameKind::TOP_SIX:
        render_top_six(canvas, frame);
        break;
    case LedFrameKind::BLANK:
        break;
    }
    if (inverted) {
        // Done after all drawing, so the background lights up and the text turns dark, also on a
        // BLANK frame.
        canvas.bitmap.invert();
    }
    // A member of a local isn't moved on return by itself; without std::move the whole bitmap
    // would be copied.
    return std::move(canvas.bitmap);
}

} // namespace vyx::led
