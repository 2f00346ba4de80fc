#pragma once

#include <filesystem>
#include <string>

#include "led/mono_bitmap.h"

namespace vyx::led
{

// The bytes of an uncompressed 24-bit bottom-up BMP: lit pixels pure red, rows padded to 4 bytes.
std::string encode_mono_bitmap_bmp(const MonoBitmap& bitmap);

// Writes that BMP through a temporary file beside `path`, replacing any file there; a failure throws
// std::filesystem::filesystem_error and leaves the old file.
void write_mono_bitmap_bmp(const MonoBitmap& bitmap, const std::filesystem::path& path);

} // namespace vyx::led
