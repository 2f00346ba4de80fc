#include "gui/network/network_addresses.h"

#include <charconv>
#include <cstring>

#include <QHostAddress>
#include <QHostInfo>
#include <QUdpSocket>

#include "common/text.h"
#include "net/client/kavro_sync_client.h"
#include "net/client/server_discovery.h"
#include "net/client/sync_config.h"
#include "http/client.h"

namespace vyx::gui::network
{
namespace
{

// Rejects loopback and self-assigned link-local addresses, which are of little use to other
// devices. Searching backwards from position 0 makes each rfind() a test of the prefix alone.
bool usable_lan_address(const std::string& address)
{
    return !address.empty() && address.rfind("127.", 0) != 0 && address.rfind("169.254.", 0) != 0;
}

// Only a numeric address parses here, so a host name gives false without any lookup.
bool is_ipv4(const std::string& host)
{
    QHostAddress address;
    return address.setAddress(QString::fromStdString(host)) &&
           address.protocol() == QAbstractSocket::IPv4Protocol;
}

// An IPv6 host needs brackets in a URL, or its colons would run into the port's: "::1" becomes
// "[::1]".
std::string bracketed(const std::string& host)
{
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string prepared(const std::string& server_url)
{
    const std::string text = common::trim(server_url);
    return text.empty() ? std::string(net::client::DEFAULT_SERVER_URL) : text;
}

// "{scheme}://{host}:{port}" of the venue server as other devices reach it.
std::string venue_base(const std::string& server_url, const std::string& lan_host)
{
    const ParsedAddress parsed = parse_address(prepared(server_url));
    return parsed.scheme + "://" + bracketed(lan_host) + ":" + std::to_string(parsed_port(parsed));
}

} // namespace

bool is_openable_access_label(const std::string& label)
{
    // The comparison is exact, so the labels in online_access_urls() have to be spelled as in this
    // table.
    for (const auto& setting : ACCESS_URL_SETTING_KEYS)
        if (label == setting.label)
            return true;
    return false;
}

ParsedAddress parse_address(const std::string& text)
{
    std::string rest = common::trim(text);
    ParsedAddress parsed;
    const auto separator = rest.find("://");
    if (separator == std::string::npos) {
        parsed.scheme = "http";
    } else {
        parsed.scheme = common::ascii_lower(rest.substr(0, separator));
        if (parsed.scheme.empty())
            parsed.scheme = "http";
        rest = rest.substr(separator + 3);
    }
    // The path, query and fragment are cut off first, so an "@" or ":" in them is not taken for a
    // separator.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // The last "@" counts, so user data that itself holds one is dropped whole.
    if (const auto at = rest.rfind('@'); at != std::string::npos)
        rest = rest.substr(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        // "[::1]:9000" gives the host "::1" and the port "9000". Without the closing bracket, as
        // while typing, the rest is the host and the port stays empty.
        const auto close = rest.find(']');
        parsed.host = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos && close + 1 < rest.size() && rest[close + 1] == ':')
            parsed.port = rest.substr(close + 2);
    } else if (const auto colon = rest.find(':'); colon != std::string::npos) {
        parsed.host = rest.substr(0, colon);
        parsed.port = rest.substr(colon + 1);
    } else {
        parsed.host = rest;
    }
    parsed.host = common::ascii_lower(parsed.host);
    return parsed;
}

int parsed_port(const ParsedAddress& parsed, int fallback)
{
    int port = 0;
    const char* begin = parsed.port.data();
    const char* end = begin + parsed.port.size();
    // The whole text has to be a number: "80x" leaves last short of end, "70000" is out of range
    // and an empty port has no digits, so each gives the fallback.
    const auto [last, error] = std::from_chars(begin, end, port);
    if (parsed.port.empty() || error != std::errc() || last != end || port < 1 || port > 65535)
        return fallback;
    return port;
}

std::string local_ipv4_address(const std::string& target)
{
    {
        QUdpSocket socket;
        socket.connectToHost(QHostAddress(QString::fromStdString(target)), 80);
        // The wait is limited to 200 ms. Even then the address is used only if it is IPv4 and
        // passes the LAN test.
        if (socket.waitForConnected(200)) {
            const QHostAddress local = socket.localAddress();
            bool ipv4 = false;
            local.toIPv4Address(&ipv4);
            const std::string text = local.toString().toStdString();
            if (ipv4 && usable_lan_address(text))
                return text;
        }
    }
    // Reached when the route gave no usable address; the first one that fits wins, in the
    // resolver's order.
    const QHostInfo info = QHostInfo::fromName(QHostInfo::localHostName());
    for (const QHostAddress& address : info.addresses()) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const std::string text = address.toString().toStdString();
        if (usable_lan_address(text))
            return text;
    }
    return LAN_ADDRESS_PLACEHOLDER;
}

std::string server_lan_ipv4(const std::string& server_url, const std::optional<std::string>& local_ip)
{
    std::string host = parse_address(prepared(server_url)).host;
    if (host.empty())
        host = "127.0.0.1";
    // Only a loopback or wildcard host is replaced, and a given local_ip is taken as it is;
    // another host never uses it.
    if (host == "localhost" || host == "0.0.0.0" || host == "127.0.0.1")
        return local_ip ? *local_ip : local_ipv4_address();
    if (is_ipv4(host))
        return host;
    // A name is resolved to a LAN address, while an IPv6 literal, known by its colon, skips this.
    // A name without a usable address is returned as a name.
    if (host.find(':') == std::string::npos) {
        for (const std::string& address : net::client::discovery::default_resolve_ipv4(host))
            if (usable_lan_address(address))
                return address;
    }
    return host;
}

std::vector<std::pair<std::string, std::string>>
online_access_urls(const std::string& server_url, const std::optional<std::string>& local_ip,
                   const std::string& configured_public_url)
{
    // The LAN host is worked out once, so the venue rows cannot disagree.
    const std::string lan_host = server_lan_ipv4(server_url, local_ip);
    const std::string venue = venue_base(server_url, lan_host);
    const std::string web = net::client::public_web_url(server_url, configured_public_url);
    return {
        {SERVER_LAN_HOST_LABEL, lan_host},
        {SERVER_ADDRESS_ACCESS_LABEL, venue},
        {JUDGE_DISPLAY_ACCESS_LABEL, venue + "/display"},
        {"Internetes eredményjelző kijelző:", web + "/display"},
        {"Élő online oldal:", web + "/"},
        {"Lovas felület:", web + "/rider"},
        {"Módosítási kérelmek:", web + "/info"},
        {"Adminisztráció:", web + "/admin"},
    };
}

std::string browser_display_url(const std::string& server_url, const std::string& event_id,
                                const std::optional<std::string>& local_ip)
{
    std::string address = venue_base(server_url, server_lan_ipv4(server_url, local_ip)) + "/display";
    const std::string event = common::trim(event_id);
    if (!event.empty())
        address += "?event_id=" + event;
    return address;
}

ServicesState central_services_state(const net::client::SyncConfig& config)
{
    // Both flags start as false and each probe has its own try block, so a failure of one service
    // does not hide the other's answer.
    ServicesState state;
    try {
        net::client::KavroSyncClient client(config, 1.0, 3, 0.2);
        const auto health = client.health();
        // An "ok" of another type than bool makes value() throw, which the handler below turns
        // into false.
        state.kavro = health.is_object() && health.value("ok", false) == true;
    } catch (const std::exception&) {
        state.kavro = false;
    }
    try {
        http::ClientRequest request;
        request.method = "GET";
        request.url = net::client::public_web_url({}, config.public_url) + "/api/health";
        request.total_timeout = std::chrono::milliseconds(1000);
        // An error status comes back as an ordinary answer, and the status check below sorts it
        // out.
        request.throw_on_error_status = false;
        http::HttpClient client;
        const auto answer = client.send(request);
        if (answer.status == 200) {
            // With exceptions off, a body that is no JSON gives a discarded value. That is no
            // object, so web becomes false.
            const auto body = nlohmann::json::parse(answer.body, nullptr, false);
            // The service name is compared as well, so another web server answering 200 at this
            // address does not count.
            state.web = body.is_object() && body.value("service", std::string()) == "vyx-kavro-web";
        }
    } catch (const std::exception&) {
        state.web = false;
    }
    return state;
}

} // namespace vyx::gui::network
