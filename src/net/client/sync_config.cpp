/*
 * Turns raw network settings into usable values: trimmed addresses, a default where the public one
 * is blank, an empty key where none is stored.
 */
#include "net/client/sync_config.h"

#include <unistd.h>

#include "app/secret_store.h"
#include "common/text.h"

namespace vyx::net::client
{
namespace
{

std::string without_trailing_slashes(std::string text)
{
    // Blanks go first, so a "/" that stood before them becomes the last character and is dropped
    // too.
    text = common::trim(text);
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

std::string host_name()
{
    // gethostname may leave a cut name unterminated; the zeroed array and the length one short
    // keep a final NUL.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "unknown";
    return name;
}

std::string SyncConfig::normalized_url() const
{
    return without_trailing_slashes(server_url);
}

std::string SyncConfig::normalized_public_url() const
{
    return public_web_url(server_url, public_url);
}

std::string public_web_url(const std::string& /*server_url*/, const std::string& configured_url)
{
    std::string text = without_trailing_slashes(configured_url);
    if (text.empty())
        return DEFAULT_PUBLIC_WEB_URL;
    if (text.find("://") == std::string::npos)
        return "https://" + text;
    return text;
}

std::string venue_key_from(app::SecretStore& secrets)
{
    return secrets.read(VENUE_KEY_SECRET).value_or(std::string());
}

} // namespace vyx::net::client
