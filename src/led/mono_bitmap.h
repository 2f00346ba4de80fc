#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vyx::led
{

// A one-colour picture of the whole board. Each row is a bit string of `width` bits with the leftmost pixel
// as its most significant bit; boards reach 16,384 pixels across, so a row is kept as 64-bit words.
class MonoBitmap
{
public:
    MonoBitmap() = default;
    // All pixels dark.
    MonoBitmap(int width, int height);
    // From `#` (lit) and `.` (dark) rows, top first, all of one length.
    static MonoBitmap from_rows(const std::vector<std::string>& rows);

    int width() const { return m_width; }
    int height() const { return m_height; }
    // False outside the bitmap.
    bool pixel(int x, int y) const;
    void set_pixel(int x, int y, bool lit = true);
    // Row y as `#`/`.` text, leftmost pixel first.
    std::string row_text(int y) const;
    std::vector<std::string> rows_text() const;

    // Lit turns dark and dark turns lit inside the width; nothing is set past it.
    void invert();
    // Columns [from, to) of every row set to what `source` has there.
    void copy_columns(const MonoBitmap& source, int from, int to);
    // Lit pixels in rows [y0, y1) and columns [x0, x1), clipped to the bitmap.
    void fill(int x0, int y0, int x1, int y1);

    bool operator==(const MonoBitmap&) const = default;

private:
    std::uint64_t* row_words(int y) { return m_words.data() + static_cast<std::size_t>(y) * m_words_per_row; }
    const std::uint64_t* row_words(int y) const
    {
        return m_words.data() + static_cast<std::size_t>(y) * m_words_per_row;
    }

    int m_width = 0;
    int m_height = 0;
    int m_words_per_row = 0;
    // Pixel x of a row is bit x % 64 of word x / 64.
    std::vector<std::uint64_t> m_words;
};

} // namespace vyx::led
