/*
 * Turns one database URL into either an SQLite target or a libpq keyword/value string.
 * parse_database_url picks the branch by prefix and scheme; a PostgreSQL URL loses its scheme and
 * goes to postgres_conninfo, which cuts it into key and value pairs and writes each value through
 * conninfo_value. Nothing here opens a connection.
 */
#include "web/platform/database_url.h"

#include <stdexcept>
#include <vector>

#include "common/crypto.h"

namespace vyx::web
{
namespace
{

// libpq quoting: values in single quotes with \ and ' escaped.
std::string conninfo_value(const std::string& value)
{
    // The quotes are added to plain values too, so blanks and empty values still read as one
    // value.
    std::string out = "'";
    for (char ch : value) {
        if (ch == '\\' || ch == '\'') {
            out += '\\';
        }
        out += ch;
    }
    return out + "'";
}

std::string postgres_conninfo(const std::string& rest)
{
    std::string authority = rest;
    std::string path;
    std::string query;
    // The query is cut off first and the path second, so a '/', '@' or ':' inside the query can't
    // be taken for part of the authority.
    if (const auto q = authority.find('?'); q != std::string::npos) {
        query = authority.substr(q + 1);
        authority.erase(q);
    }
    if (const auto slash = authority.find('/'); slash != std::string::npos) {
        path = authority.substr(slash + 1);
        authority.erase(slash);
    }
    std::vector<std::pair<std::string, std::string>> parts;
    // The last '@' ends the user info and the first ':' splits it: u:p:w@d@db gives user u,
    // password p:w@d and host db. Splitting comes before percent-decoding, so encoded separators
    // don't split.
    if (const auto at = authority.rfind('@'); at != std::string::npos) {
        const std::string userinfo = authority.substr(0, at);
        authority.erase(0, at + 1);
        const auto colon = userinfo.find(':');
        parts.emplace_back("user", common::percent_decode_lenient(userinfo.substr(0, colon)));
        if (colon != std::string::npos) {
            parts.emplace_back("password", common::percent_decode_lenient(userinfo.substr(colon + 1)));
        }
    }
    std::string host = authority;
    std::string port;
    // Brackets protect the colons of an IPv6 address: [::1]:5433 gives host ::1 and port 5433.
    // Without brackets the last ':' starts the port.
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos) {
            throw std::invalid_argument("malformed database URL host");
        }
        if (close + 1 < host.size() && host[close + 1] == ':') {
            port = host.substr(close + 2);
        }
        host = host.substr(1, close - 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string::npos) {
        port = host.substr(colon + 1);
        host.erase(colon);
    }
    // Empty parts are left out, which lets libpq apply its own defaults for them.
    if (!host.empty()) {
        parts.emplace_back("host", common::percent_decode_lenient(host));
    }
    if (!port.empty()) {
        parts.emplace_back("port", port);
    }
    if (!path.empty()) {
        parts.emplace_back("dbname", common::percent_decode_lenient(path));
    }
    std::size_t start = 0;
    while (start < query.size()) {
        auto end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        const std::string pair = query.substr(start, end - start);
        const auto equals = pair.find('=');
        // A piece without '=' or with nothing before it is skipped; an empty value is kept.
        if (equals != std::string::npos && equals > 0) {
            parts.emplace_back(common::percent_decode_lenient(pair.substr(0, equals)),
                               common::percent_decode_lenient(pair.substr(equals + 1)));
        }
        start = end + 1;
    }
    std::string conninfo;
    for (const auto& [key, value] : parts) {
        // Keys come from the URL; only plain keyword characters may reach the connection string.
        for (char ch : key) {
            // Keys are already decoded here, so an encoded space or '=' is caught as well.
            if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                  ch == '_')) {
                throw std::invalid_argument("malformed database URL parameter");
            }
        }
        if (!conninfo.empty()) {
            conninfo += ' ';
        }
        conninfo += key + "=" + conninfo_value(value);
    }
    return conninfo;
}

} // namespace

DatabaseUrl parse_database_url(const std::string& url)
{
    DatabaseUrl parsed;
    parsed.text = url;
    const auto separator = url.find("://");
    if (url.rfind("sqlite", 0) == 0) {
        if (url == "sqlite://" || url == "sqlite:///:memory:") {
            parsed.kind = DatabaseUrl::Kind::sqlite_memory;
            return parsed;
        }
        if (separator == std::string::npos || url.compare(separator, 4, ":///") != 0 ||
            url.size() <= separator + 4) {
            throw std::invalid_argument("SQLite database URL must be sqlite:///<path>");
        }
        parsed.kind = DatabaseUrl::Kind::sqlite_file;
        parsed.sqlite_path = url.substr(separator + 4);
        return parsed;
    }
    if (separator == std::string::npos) {
        throw std::invalid_argument("malformed database URL");
    }
    const std::string scheme = url.substr(0, separator);
    // Drops a suffix such as +driver; without a '+', find returns npos and substr keeps the whole
    // scheme.
    const std::string dialect = scheme.substr(0, scheme.find('+'));
    if (dialect != "postgresql" && dialect != "postgres") {
        throw std::invalid_argument("unsupported database: " + dialect);
    }
    parsed.kind = DatabaseUrl::Kind::postgresql;
    parsed.postgres_conninfo = postgres_conninfo(url.substr(separator + 3));
    return parsed;
}

} // namespace vyx::web
