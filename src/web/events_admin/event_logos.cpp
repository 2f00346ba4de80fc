/*
 * Recognises logo formats by content and derives a logo's file name, public URL and disk path from
 * the event. The upload route stores the name made here in logo_filename, from which the URL and
 * path functions later work.
 */
#include "web/events_admin/event_logos.h"

#include "common/crypto.h"
#include "common/text.h"
#include "http/request.h"

namespace vyx::web
{

std::optional<LogoType> detected_event_logo_type(std::string_view content)
{
    // The explicit length fixes the signature at 8 bytes; shorter content simply compares unequal.
    static constexpr std::string_view PNG("\x89PNG\r\n\x1a\n", 8);
    if (content.substr(0, PNG.size()) == PNG)
        return LogoType{"png", "image/png"};
    if (content.size() >= 3 && content.substr(0, 3) == std::string_view("\xff\xd8\xff", 3))
        return LogoType{"jpg", "image/jpeg"};
    // Bytes 4 to 7 hold the RIFF size and are skipped. The length check keeps substr(8, 4) from
    // throwing on short content.
    if (content.size() >= 12 && content.substr(0, 4) == "RIFF" && content.substr(8, 4) == "WEBP")
        return LogoType{"webp", "image/webp"};
    return std::nullopt;
}

std::string event_logo_filename(const std::string& event_id, const std::string& extension)
{
    // Hashing keeps separators and other characters of the id out of the file name.
    return common::to_lower(common::sha256_hex(event_id)).substr(0, 32) + "." + extension;
}

std::string event_logo_url(const Record& event)
{
    if (common::trim(event.text("logo_filename")).empty())
        return {};
    return "/api/events/" + http::percent_encode(event.text("id")) + "/logo";
}

std::optional<std::filesystem::path> event_logo_path(const Record& event,
                                                     const std::filesystem::path& logos_dir)
{
    const auto stored = event.text("logo_filename");
    if (stored.empty())
        return std::nullopt;
    // Stored names from older data may carry folders; only the file name is ever looked up.
    auto name = stored;
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    // "old/" leaves an empty name, which would otherwise point at the folder itself.
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    return logos_dir / name;
}

} // namespace vyx::web
