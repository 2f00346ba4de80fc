#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vyx::net::venue
{

// The built-in live display page.
std::string_view builtin_display_html();

// Puts the stale-answer guard at the start of an override page's apply(data) where it first declares
// p=data.payload||{}; a page without that opening is returned unchanged.
std::string with_stale_answer_guard(const std::string& page);

// The live display page: the built-in one, or display.html among the web front-end files when it could
// be read at start (read again on every request, so edits show without a restart).
class DisplayPage
{
public:
    explicit DisplayPage(std::filesystem::path override_file);
    std::string current_display_html() const;
    bool overridden() const { return m_override_at_start.has_value(); }

private:
    std::filesystem::path m_file;
    std::optional<std::string> m_override_at_start;
};

// The LED wall page: ledwall.html read on every request, else the text read at start, else a notice.
class LedWallPage
{
public:
    explicit LedWallPage(std::filesystem::path file);
    std::string current_html() const;

private:
    std::filesystem::path m_file;
    std::optional<std::string> m_at_start;
};

} // namespace vyx::net::venue
