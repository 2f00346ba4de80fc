#include "net/venue/venue_key.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "app/paths.h"
#include "common/crypto.h"
#include "common/files.h"
#include "common/text.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vyx::net::venue
{
namespace
{

void write_private_file(const std::filesystem::path& target, const std::string& content)
{
    std::filesystem::create_directories(target.parent_path());
#ifdef _WIN32
    common::write_file_atomic(target, content);
#else
    // Written beside the target with owner-only rights from the start, then moved over it.
    const auto temporary = target.string() + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "venue key: " + temporary);
    ::fchmod(fd, 0600);
    const bool written =
        ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        throw std::system_error(code, std::generic_category(), "venue key: " + target.string());
    }
#endif
}

} // namespace

std::filesystem::path venue_key_file()
{
    return app::app_data_dir() / "server" / "venue.key";
}

std::string load_venue_key(const std::filesystem::path& key_file)
{
    if (const char* configured = std::getenv("VYX_VENUE_KEY")) {
        std::string key = common::trim(configured);
        if (!key.empty())
            return key;
    }
    if (auto stored = common::read_file(key_file)) {
        std::string key = common::trim(*stored);
        if (!key.empty())
            return key;
    }
    std::string key = common::random_token(32);
    write_private_file(key_file, key + "\n");
    return key;
}

std::string load_venue_key()
{
    return load_venue_key(venue_key_file());
}

} // namespace vyx::net::venue
