/*
 * Holds a one-colour picture as rows of 64-bit words and changes whole spans of columns at a time
 * with masks. The bulk operations clip their range to the bitmap first, then for_column_words
 * splits it at word borders and hands each word its mask. Bits past the width in a row's last word
 * have to stay 0, because equality compares the words themselves.
 */
#include "led/mono_bitmap.h"

#include <algorithm>
#include <stdexcept>

namespace vyx::led
{

namespace
{

// Bits [from, to) of a 64-bit word, 0 <= from < to <= 64.
std::uint64_t bit_range(int from, int to)
{
    // Shifting a 64-bit value by 64 is undefined, so a full upper end is its own case. For [2, 5)
    // this gives 11111 without 11, which is 11100.
    const std::uint64_t upper = to >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1;
    const std::uint64_t lower = (std::uint64_t{1} << from) - 1;
    return upper & ~lower;
}

// Calls f(word index, mask) for the words that columns [from, to) touch.
template <typename F>
void for_column_words(int from, int to, F f)
{
    // Columns [60, 130) become word 0 bits 60 to 63, word 1 whole and word 2 bits 0 and 1. An
    // empty or reversed range makes no call.
    while (from < to) {
        const int word = from / 64;
        const int end = std::min(to, (word + 1) * 64);
        f(word, bit_range(from - word * 64, end - word * 64));
        from = end;
    }
}

} // namespace

// Negative sizes become 0. The members are initialised in their declared order, each built on the
// ones before; a width of 65 takes two words a row.
MonoBitmap::MonoBitmap(int width, int height)
    : m_width(std::max(0, width)), m_height(std::max(0, height)), m_words_per_row((m_width + 63) / 64),
      m_words(static_cast<std::size_t>(m_words_per_row) * static_cast<std::size_t>(m_height), 0)
{}

MonoBitmap MonoBitmap::from_rows(const std::vector<std::string>& rows)
{
    const int width = rows.empty() ? 0 : static_cast<int>(rows.front().size());
    MonoBitmap bitmap(width, static_cast<int>(rows.size()));
    for (int y = 0; y < bitmap.m_height; ++y) {
        const std::string& row = rows[static_cast<std::size_t>(y)];
        if (static_cast<int>(row.size()) != width) {
            // A shorter row would be read past its end below, so unequal lengths are refused
            // first.
            throw std::invalid_argument("bitmap rows differ in length");
        }
        for (int x = 0; x < width; ++x) {
            bitmap.set_pixel(x, y, row[static_cast<std::size_t>(x)] == '#');
        }
    }
    return bitmap;
}

bool MonoBitmap::pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
        return false;
    }
    return (row_words(y)[x / 64] >> (x % 64)) & 1U;
}

void MonoBitmap::set_pixel(int x, int y, bool lit)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
        return;
    }
    const std::uint64_t bit = std::uint64_t{1} << (x % 64);
    std::uint64_t& word = row_words(y)[x / 64];
    word = lit ? (word | bit) : (word & ~bit);
}

std::string MonoBitmap::row_text(int y) const
{
    std::string text(static_cast<std::size_t>(m_width), '.');
    for (int x = 0; x < m_width; ++x) {
        if (pixel(x, y)) {
            text[static_cast<std::size_t>(x)] = '#';
        }
    }
    return text;
}

std::vector<std::string> MonoBitmap::rows_text() const
{
    std::vector<std::string> rows;
    rows.reserve(static_cast<std::size_t>(m_height));
    for (int y = 0; y < m_height; ++y) {
        rows.push_back(row_text(y));
    }
    return rows;
}

void MonoBitmap::invert()
{
    // The mask stops at the width; flipping whole words would light padding bits and make equal
    // pictures compare unequal.
    for (int y = 0; y < m_height; ++y) {
        std::uint64_t* words = row_words(y);
        for_column_words(0, m_width, [&](int word, std::uint64_t mask) { words[word] ^= mask; });
    }
}

void MonoBitmap::copy_columns(const MonoBitmap& source, int from, int to)
{
    from = std::max(0, from);
    // Only the overlap of both bitmaps is copied; rows and columns beyond it keep their pixels.
    to = std::min({to, m_width, source.m_width});
    const int rows = std::min(m_height, source.m_height);
    for (int y = 0; y < rows; ++y) {
        std::uint64_t* words = row_words(y);
        const std::uint64_t* theirs = source.row_words(y);
        for_column_words(from, to, [&](int word, std::uint64_t mask) {
            words[word] = (words[word] & ~mask) | (theirs[word] & mask);
        });
    }
}

void MonoBitmap::fill(int x0, int y0, int x1, int y1)
{
    // Clipping comes first because the word loop does no bounds check of its own. Callers can
    // therefore draw shapes that hang over any edge.
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    x1 = std::min(x1, m_width);
    y1 = std::min(y1, m_height);
    for (int y = y0; y < y1; ++y) {
        std::uint64_t* words = row_words(y);
        for_column_words(x0, x1, [&](int word, std::uint64_t mask) { words[word] |= mask; });
    }
}

} // namespace vyx::led
