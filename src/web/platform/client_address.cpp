#include "web/platform/client_address.h"

#include <algorithm>
#include <vector>

#include <arpa/inet.h>

#include "common/text.h"

namespace vyx::web
{

namespace
{

// An address literal in one text form ("::ffff:a.b.c.d" as a.b.c.d); empty when it is none.
std::string canonical(std::string text)
{
    text = common::trim(text);
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        char out[INET_ADDRSTRLEN];
        return ::inet_ntop(AF_INET, &v4, out, sizeof out) ? std::string(out) : std::string();
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return {};
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        char out[INET_ADDRSTRLEN];
        return ::inet_ntop(AF_INET, &v6.s6_addr[12], out, sizeof out) ? std::string(out) : std::string();
    }
    char out[INET6_ADDRSTRLEN];
    return ::inet_ntop(AF_INET6, &v6, out, sizeof out) ? std::string(out) : std::string();
}

std::vector<std::string> split_list(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        out.push_back(
            common::trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

} // namespace

std::string client_address(const Settings& settings, const http::Request& request)
{
    const auto& peer = request.peer_address();
    if (common::trim(settings.trusted_proxies).empty())
        return peer;
    std::vector<std::string> proxies;
    for (const auto& entry : split_list(settings.trusted_proxies)) {
        if (auto address = canonical(entry); !address.empty())
            proxies.push_back(std::move(address));
    }
    const auto trusted = [&](const std::string& address) {
        return std::find(proxies.begin(), proxies.end(), address) != proxies.end();
    };
    if (!trusted(canonical(peer)))
        return peer;
    // Each proxy appends the address it was reached from; the hops nearest to this server are read first.
    std::vector<std::string> hops;
    for (const auto& field : request.headers().fields()) {
        if (!http::iequals(field.first, "X-Forwarded-For"))
            continue;
        for (auto& hop : split_list(field.second))
            hops.push_back(std::move(hop));
    }
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        const auto address = canonical(*hop);
        if (address.empty())
            return peer;
        if (!trusted(address))
            return address;
    }
    return peer;
}

} // namespace vyx::web
