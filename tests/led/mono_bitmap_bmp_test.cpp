/*
 * Checks the BMP encoder byte by byte and the file writer built on it. Small readers pull integers
 * and byte runs out of the encoded string, so each test compares fixed offsets with hand-computed
 * values. The header, the pixel order and padding, and the replacing of a file on disk are covered
 * in turn.
 */
#include "led/mono_bitmap_bmp.h"

#include <cstdint>
#include <filesystem>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"

namespace vyx::led
{
namespace
{

// BMP integers are little-endian, so the loop starts at the highest byte and shifts downwards: 36
// 12 00 00 reads as 0x1236, which is 4662. A position past the end throws from at().
std::uint32_t u32_at(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    }
    return value;
}

std::uint32_t u16_at(const std::string& bytes, std::size_t at)
{
    return static_cast<unsigned char>(bytes.at(at)) | (static_cast<unsigned char>(bytes.at(at + 1)) << 8);
}

std::string bytes_at(const std::string& bytes, std::size_t at, std::size_t count)
{
    return bytes.substr(at, count);
}

// Pixels are stored as blue, green, red. The explicit length is needed because a literal starting
// with a zero byte would otherwise become an empty string.
const std::string RED("\x00\x00\xff", 3);
const std::string DARK("\x00\x00\x00", 3);

TEST(MonoBitmapBmp, HeaderOfTheDefaultBoard)
{
    const std::string bmp = encode_mono_bitmap_bmp(MonoBitmap(96, 16));
    // 54 header bytes plus 16 rows of 96 * 3 = 288 bytes, which need no padding.
    ASSERT_EQ(bmp.size(), 4662U);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    const struct
    {
        std::size_t offset;
        int size;
        std::uint32_t value;
    } fields[] = {
        {2, 4, 4662},  {6, 2, 0},     {8, 2, 0},     {10, 4, 54}, {14, 4, 40},
        {18, 4, 96},   {22, 4, 16},   {26, 2, 1},    {28, 2, 24}, {30, 4, 0},
        {34, 4, 4608}, {38, 4, 2835}, {42, 4, 2835}, {46, 4, 0},  {50, 4, 0},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.offset);
        EXPECT_EQ(f.size == 4 ? u32_at(bmp, f.offset) : u16_at(bmp, f.offset), f.value);
    }
}

TEST(MonoBitmapBmp, RowsAreBottomUpRedAndPaddedToFourBytes)
{
    MonoBitmap board(96, 16);
    board.set_pixel(0, 0);
    const std::string bmp = encode_mono_bitmap_bmp(board);
    // The top row is stored last: 54 + 15 * 288.
    EXPECT_EQ(bytes_at(bmp, 4374, 3), RED);
    EXPECT_EQ(std::count(bmp.begin() + 54, bmp.end(), '\xff'), 1);

    // 10 x 2: a stride of 32 bytes (30 and two padding bytes).
    MonoBitmap small(10, 2);
    small.set_pixel(9, 1);
    small.set_pixel(0, 0);
    const std::string tiny = encode_mono_bitmap_bmp(small);
    ASSERT_EQ(tiny.size(), 118U);
    // The image size counts the padding too: 2 rows of 32 bytes.
    EXPECT_EQ(u32_at(tiny, 34), 64U);
    EXPECT_EQ(bytes_at(tiny, 54, 3), DARK);
    EXPECT_EQ(bytes_at(tiny, 54 + 27, 3), RED); // (9, 1), the bottom row, first
    EXPECT_EQ(bytes_at(tiny, 54 + 30, 2), std::string(2, '\0'));
    EXPECT_EQ(bytes_at(tiny, 54 + 32, 3), RED); // (0, 0), the top row, last
    EXPECT_EQ(bytes_at(tiny, 54 + 62, 2), std::string(2, '\0'));
}

TEST(MonoBitmapBmp, WriteReplacesTheFileAndLeavesNothingBeside)
{
    vyx::test::TempDir dir;
    const auto path = dir / "frame.bmp";
    vyx::test::write_text_file(path, "old");
    MonoBitmap bitmap(10, 2);
    bitmap.set_pixel(3, 1);
    write_mono_bitmap_bmp(bitmap, path);
    EXPECT_EQ(vyx::test::read_text_file(path), encode_mono_bitmap_bmp(bitmap));
    // One entry means that only frame.bmp remains, with no temporary file next to it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // The parent directory does not exist, and the writer must report that instead of creating it.
    EXPECT_THROW(write_mono_bitmap_bmp(bitmap, dir / "missing" / "frame.bmp"),
                 std::filesystem::filesystem_error);
}

} // namespace
} // namespace vyx::led
