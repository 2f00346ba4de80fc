#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "web/platform/record.h"

namespace vyx::web
{

// What the first bytes of an uploaded logo say it is.
struct LogoType
{
    std::string extension;
    std::string media_type;
};

// PNG, JPEG or WebP by their signatures; anything else (GIF, SVG, empty) gives nothing.
std::optional<LogoType> detected_event_logo_type(std::string_view content);

// The logo file's name for an event: 32 hex digits of the id's SHA-256, ".", the extension.
std::string event_logo_filename(const std::string& event_id, const std::string& extension);

// "/api/events/{percent-encoded id}/logo" when the event has a logo, else "".
std::string event_logo_url(const Record& event);

// The logo file inside the logos folder, by the last component of logo_filename only; nothing when
// the event has no logo.
std::optional<std::filesystem::path> event_logo_path(const Record& event,
                                                     const std::filesystem::path& logos_dir);

} // namespace vyx::web
