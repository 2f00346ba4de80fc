/*
 * Turns a bitmap into BMP file bytes in memory and hands them to the atomic file writer as one
 * block. The buffer starts as zeros, so only the header fields that differ from 0 and the red
 * bytes of lit pixels are written.
 */
#include "led/mono_bitmap_bmp.h"

#include <cstdint>

#include "common/files.h"

namespace vyx::led
{

namespace
{

constexpr std::uint32_t HEADER_SIZE = 54;
constexpr std::uint32_t INFO_HEADER_SIZE = 40;
constexpr std::uint32_t PIXELS_PER_METRE = 2835;

void put_u16(std::string& out, std::size_t at, std::uint16_t value)
{
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void put_u32(std::string& out, std::size_t at, std::uint32_t value)
{
    // Lowest byte first, as BMP wants, whatever the byte order of the machine.
    for (int i = 0; i < 4; ++i) {
        out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

} // namespace

std::string encode_mono_bitmap_bmp(const MonoBitmap& bitmap)
{
    const auto width = static_cast<std::uint32_t>(bitmap.width());
    const auto height = static_cast<std::uint32_t>(bitmap.height());
    // Rounds the row up to a multiple of 4 bytes: 3 pixels are 9 bytes and take 12.
    const std::uint32_t stride = (width * 3 + 3) / 4 * 4;
    const std::uint32_t data_size = stride * height;

    // The zeros already give dark pixels, row padding and the compression field, where 0 means
    // uncompressed.
    std::string out(HEADER_SIZE + data_size, '\0');
    out[0] = 'B';
    out[1] = 'M';
    put_u32(out, 2, HEADER_SIZE + data_size);
    put_u32(out, 10, HEADER_SIZE);
    put_u32(out, 14, INFO_HEADER_SIZE);
    put_u32(out, 18, width);
    // A positive height tells readers that the bottom row comes first, so it has to agree with the
    // row order of the loop below.
    put_u32(out, 22, height);
    put_u16(out, 26, 1);
    put_u16(out, 28, 24);
    put_u32(out, 34, data_size);
    put_u32(out, 38, PIXELS_PER_METRE);
    put_u32(out, 42, PIXELS_PER_METRE);

    // Bottom row first; a lit pixel is blue 00, green 00, red FF.
    for (std::uint32_t row = 0; row < height; ++row) {
        const int y = static_cast<int>(height - 1 - row);
        const std::size_t base = HEADER_SIZE + static_cast<std::size_t>(row) * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            if (bitmap.pixel(static_cast<int>(x), y)) {
                out[base + x * 3 + 2] = static_cast<char>(0xFF);
            }
        }
    }
    return out;
}

void write_mono_bitmap_bmp(const MonoBitmap& bitmap, const std::filesystem::path& path)
{
    common::write_file_atomic(path, encode_mono_bitmap_bmp(bitmap));
}

} // namespace vyx::led
