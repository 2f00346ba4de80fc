/*
 * Supplies the HTML for the live display and the LED wall, reading files on each request so edits
 * show up at once. Both page classes read their file when constructed and keep that text as a
 * fallback for later failed reads. They differ in what the first read decides: for the display it
 * settles for good between built-in page and override, while the wall tries its file afresh every
 * time. Override pages also get a script fragment that drops outdated answers, inserted on the way
 * out and not saved to the file.
 */
#include "net/venue/display_page.h"

#include <regex>

#include "common/files.h"

namespace vyx::net::venue
{
namespace
{

// Last resort of the wall page, used when its file can't be read now and couldn't be at
// construction. It refers to no other file, so it displays on its own.
constexpr const char* WALL_PAGE_MISSING =
    "<!doctype html><html lang=\"hu\"><head><meta charset=\"utf-8\"><title>VYX LED-fal</title></head>"
    "<body style=\"margin:0;background:#000;color:#fff;font:24px Arial,sans-serif\">"
    "A LED-fal oldala nem talalhato.</body></html>";

// An answer older than the one on screen (a slow poll overtaken by a newer one) is not applied.
constexpr const char* STALE_ANSWER_GUARD =
    "var __vyxUpdatedAt=(data&&data.updated_at!=null)?String(data.updated_at):\"\";"
    "if(__vyxUpdatedAt&&window.__vyxLastAppliedAt&&__vyxUpdatedAt<window.__vyxLastAppliedAt){return;}"
    "if(__vyxUpdatedAt){window.__vyxLastAppliedAt=__vyxUpdatedAt;}";

// Gives nullopt for an empty path or a failed read, which callers take as "use the fallback". Line
// ends at the end of the text are removed, so "page\r\n\n" becomes "page". A file holding nothing
// but line ends yields an empty text, which still counts as a page that was read.
std::optional<std::string> read_page(const std::filesystem::path& file)
{
    if (file.empty())
        return std::nullopt;
    auto text = common::read_file(file);
    if (!text)
        return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r'))
        text->pop_back();
    return text;
}

} // namespace

// Edits the page as text, without parsing the script. The pattern allows free spacing up to the
// declaration of p but none inside "p=data.payload||{}", so a page written with spaces there
// passes through unguarded. The first match alone is changed. Running the same opening through
// again doesn't add a second guard, because the inserted code then stands between the brace and
// the declaration and the pattern no longer fits.
std::string with_stale_answer_guard(const std::string& page)
{
    // Compiled on the first call and shared afterwards; it is constant, so concurrent requests can
    // search with it.
    static const std::regex opening(
        R"(function\s+apply\s*\(\s*data\s*\)\s*\{(\s*)(const|let|var)\s+p=data\.payload\|\|\{\})");
    std::smatch found;
    if (!std::regex_search(page, found, opening))
        return page;
    // The first group is the space right after the opening brace and may be empty, yet still has a
    // position. In "function apply(data){const p=data.payload||{}" it starts at index 21, just
    // past the brace, so the guard runs before anything else in the function.
    const auto brace = static_cast<std::size_t>(found.position(1));
    std::string guarded = page.substr(0, brace);
    // The guard compares updated_at as text, so it relies on stamps of one format that sort in
    // time order. With "10:00:05" on screen, "10:00:02" is dropped, an equal stamp is applied
    // again, and an answer without a stamp is applied unchecked.
    guarded += STALE_ANSWER_GUARD;
    guarded += page.substr(brace);
    return guarded;
}

// The second initializer reads through m_file, not the moved-from parameter, so m_file has to stay
// declared before m_override_at_start in the class.
DisplayPage::DisplayPage(std::filesystem::path override_file)
    : m_file(std::move(override_file)), m_override_at_start(read_page(m_file))
{}

// Whether there is an override was settled at construction: a file that appears later is ignored,
// and one that disappears later is replaced by its text from the start, not by the built-in page.
std::string DisplayPage::current_display_html() const
{
    // The built-in page goes out without the guard; its script doesn't begin a new poll until the
    // previous one has ended, so its answers can't overtake each other.
    if (!m_override_at_start)
        return std::string(builtin_display_html());
    auto current = read_page(m_file);
    // The guard is added to whichever text was chosen on every call, so the stored copy stays as
    // it was read.
    return with_stale_answer_guard(current ? *current : *m_override_at_start);
}

// As in DisplayPage, the file is read through the member, which must therefore be declared first.
LedWallPage::LedWallPage(std::filesystem::path file) : m_file(std::move(file)), m_at_start(read_page(m_file))
{}

// Tries the file first on each call, so a wall page that was absent at construction is picked up
// as soon as it can be read. The text is returned exactly as read_page() gives it, without the
// stale-answer guard.
std::string LedWallPage::current_html() const
{
    if (auto current = read_page(m_file))
        return *current;
    return m_at_start ? *m_at_start : std::string(WALL_PAGE_MISSING);
}

} // namespace vyx::net::venue
