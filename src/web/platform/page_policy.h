#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace vyx::web
{

// The Content-Security-Policy of one HTML page: scripts, styles, connections and forms of the site's own
// origin, each inline script of the page allowed by its SHA-256, plugins none, framing by nobody. Pictures
// and media may also come over https (the LED wall shows outside media; pictures run no code).
std::string page_security_policy(std::string_view html);

// The policies of page files, read once per file version (path, size and modification time).
class PagePolicyCache
{
public:
    std::string policy_of_file(const std::filesystem::path& path);

private:
    struct Entry
    {
        std::filesystem::file_time_type modified;
        std::uintmax_t size = 0;
        std::string policy;
    };
    std::mutex m_mutex;
    std::map<std::filesystem::path, Entry> m_entries;
};

} // namespace vyx::web
