/*
 * Adds this machine's code and, unless it is empty, the sync token to outgoing headers; the code
 * is fetched on first use and then kept.
 */
#include "http/sync_credentials.h"

#include "common/machine_code.h"

namespace vyx::http
{

const std::string& own_machine_code()
{
    static const std::string code = common::machine_code();
    return code;
}

void set_sync_credentials(Headers& headers, const std::string& token)
{
    if (!token.empty())
        headers.set(SYNC_TOKEN_HEADER, token);
    headers.set(MACHINE_HEADER, own_machine_code());
}

} // namespace vyx::http
