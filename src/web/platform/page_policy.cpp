/*
 * Builds the Content-Security-Policy for an HTML page by hashing its inline scripts, and caches
 * the result for page files. A quick scan for a script tag lets pages without one share a
 * ready-made policy; the others go through the hash collector. The cache compares a file's time
 * and size on every call and reads the file again when either differs.
 */
#include "web/platform/page_policy.h"

#include <fstream>
#include <set>
#include <sstream>

#include "common/crypto.h"
#include "common/text.h"

namespace vyx::web
{

namespace
{

// The bodies of the page's <script> elements without a src attribute.
std::set<std::string> inline_script_hashes(std::string_view html)
{
    // A set merges identical scripts and gives the hashes a stable order.
    std::set<std::string> hashes;
    // Positions found in the lowered copy are used on the original, so lowering must keep every
    // byte's position.
    const auto lower = common::ascii_lower(html);
    std::size_t at = 0;
    while ((at = lower.find("<script", at)) != std::string::npos) {
        const auto tag_end = lower.find('>', at);
        if (tag_end == std::string::npos)
            break;
        const auto close = lower.find("</script", tag_end);
        if (close == std::string::npos)
            break;
        const std::string_view tag(lower.data() + at, tag_end - at);
        // The hash is taken from the original text, since the browser hashes the exact script
        // body. For "<script>a()</script>", tag_end is 7 and close is 11, so 3 bytes from position
        // 8 are hashed.
        if (tag.find(" src=") == std::string_view::npos && tag.find("\tsrc=") == std::string_view::npos &&
            tag.find("\nsrc=") == std::string_view::npos)
            hashes.insert(
                "'sha256-" +
                common::base64_encode(common::sha256(html.substr(tag_end + 1, close - tag_end - 1))) + "'");
        // Going on from the closing tag keeps a "<script" inside a script body from being read as
        // a new tag.
        at = close;
    }
    return hashes;
}

std::string policy_with_scripts(const std::set<std::string>& hashes)
{
    std::string scripts = "script-src 'self'";
    for (const auto& hash : hashes)
        scripts += " " + hash;
    return "default-src 'self'; " + scripts +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; media-src 'self' blob: "
           "https:; frame-src https://www.youtube.com; connect-src 'self'; object-src 'none'; base-uri "
           "'self'; frame-ancestors 'none'";
}

// Whether "<script" stands anywhere in the text, in any case, looked for without a lowered copy.
bool mentions_script(std::string_view html)
{
    constexpr std::string_view TAG = "<script";
    for (auto at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        if (html.size() - at >= TAG.size() && common::ascii_lower(html.substr(at, TAG.size())) == TAG)
            return true;
    }
    return false;
}

} // namespace

std::string page_security_policy(std::string_view html)
{
    // Most pages have no inline script: they share the policy without hashes, made once.
    static const std::string WITHOUT_INLINE_SCRIPTS = policy_with_scripts({});
    if (!mentions_script(html))
        return WITHOUT_INLINE_SCRIPTS;
    return policy_with_scripts(inline_script_hashes(html));
}

std::string PagePolicyCache::policy_of_file(const std::filesystem::path& path)
{
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(path, error);
    // The size is asked for only if the time was read, as a second call would overwrite the first
    // error.
    const auto size = error ? 0 : std::filesystem::file_size(path, error);
    if (error)
        return page_security_policy({});
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_entries.find(path);
        if (it != m_entries.end() && it->second.modified == modified && it->second.size == size)
            return it->second.policy;
    }
    // The file is read outside the lock, so two threads may both do the work. The stamp was taken
    // before reading: a file changed in between gets a new stamp and is read again on the next
    // call.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto policy = page_security_policy(text.str());
    std::lock_guard lock(m_mutex);
    m_entries[path] = Entry{modified, size, policy};
    return policy;
}

} // namespace vyx::web
