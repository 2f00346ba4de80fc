/*
 * Takes the machine's identifier from the first id file that holds text, and falls back on the
 * host name, which may itself be empty.
 */
#include "common/machine_code.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "common/files.h"
#include "common/text.h"

namespace vyx::common
{

std::string machine_host_name()
{
#ifdef _WIN32
    const char* name = std::getenv("COMPUTERNAME");
    return name ? name : "";
#else
    char buffer[256] = {};
    // The zeroed buffer is offered less its last byte, so the name ends in a null even when the
    // system cuts it.
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return {};
    return buffer;
#endif
}

std::string machine_code()
{
    // The systemd machine id survives reboots and host renames; the web upper-cases machine codes.
    for (const char* candidate : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        if (auto text = read_file(candidate)) {
            std::string code = trim(*text);
            std::transform(code.begin(), code.end(), code.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            // A file of blanks counts as absent, so the next candidate is tried.
            if (!code.empty())
                return code;
        }
    }
    return machine_host_name();
}

} // namespace vyx::common
