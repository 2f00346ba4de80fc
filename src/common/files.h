#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json.h"

namespace vyx::common
{

// Temporary file beside the target, flush, fsync, rename over it (fsync of the folder after).
// When any step fails the target is untouched and std::filesystem::filesystem_error is thrown.
void write_file_atomic(const std::filesystem::path& target, std::string_view content);

// write_file_atomic of the text `fill` appends to an empty buffer. The thread keeps that buffer
// between calls, so a large file written again and again takes no new memory through its whole
// size (nor the allocator's clean-up a large request sets off); past 16 MB it is let go after use.
void write_file_atomic_from(const std::filesystem::path& target,
                            const std::function<void(std::string&)>& fill);

// write_file_atomic of dumps(value, options) followed by a newline only when options.indent > 0.
void write_json_atomic(const std::filesystem::path& target, const Json& value,
                       const DumpOptions& options = {});
void write_ordered_json_atomic(const std::filesystem::path& target, const nlohmann::ordered_json& value,
                               const DumpOptions& options = {});
template <typename T>
requires std::same_as<T, nlohmann::ordered_json>
void write_json_atomic(const std::filesystem::path& target, const T& value, const DumpOptions& options = {})
{
    write_ordered_json_atomic(target, value, options);
}

// A missing or unreadable file (or malformed JSON) reads as an empty object; the file is left in place.
// A well-formed document is returned as it stands, whatever its type.
Json read_json_or_empty(const std::filesystem::path& path);

// Whole file as bytes; std::nullopt when it can't be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

} // namespace vyx::common
