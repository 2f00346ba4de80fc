#include "portal/event_sources.h"

#include <mutex>

#include <boost/regex.hpp>

#include "common/safe_names.h"
#include "common/text.h"
#include "http/request.h"

namespace vyx::portal
{

namespace
{

struct Configured
{
    std::mutex mutex;
    PortalEndpoints endpoints = default_portal_endpoints();
};

Configured& configured()
{
    static Configured instance;
    return instance;
}

std::string with_closing_slash(std::string url)
{
    if (!url.empty() && url.back() != '/')
        url += '/';
    return url;
}

bool is_scheme_char(char c, bool first)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

} // namespace

PortalEndpoints default_portal_endpoints()
{
    return PortalEndpoints{
        .dijugratas_base_url = "https://dijugratas.lovasportal.hu/",
        .utanpotlas_base_url = "https://utanpotlas.lovasportal.hu/",
        .charges_export_origin = "https://nevezes.lovasportal.hu",
    };
}

void configure_portal_endpoints(const PortalEndpoints& endpoints)
{
    const auto defaults = default_portal_endpoints();
    auto& state = configured();
    std::lock_guard lock(state.mutex);
    state.endpoints.dijugratas_base_url = with_closing_slash(
        endpoints.dijugratas_base_url.empty() ? defaults.dijugratas_base_url : endpoints.dijugratas_base_url);
    state.endpoints.utanpotlas_base_url = with_closing_slash(
        endpoints.utanpotlas_base_url.empty() ? defaults.utanpotlas_base_url : endpoints.utanpotlas_base_url);
    std::string origin = endpoints.charges_export_origin.empty() ? defaults.charges_export_origin
                                                                 : endpoints.charges_export_origin;
    while (!origin.empty() && origin.back() == '/')
        origin.pop_back();
    state.endpoints.charges_export_origin = origin;
}

PortalEndpoints portal_endpoints()
{
    auto& state = configured();
    std::lock_guard lock(state.mutex);
    return state.endpoints;
}

std::vector<EventSource> event_sources()
{
    const auto endpoints = portal_endpoints();
    return {
        EventSource{
            "dijugratas", "Díjugratás", "DÍJUGRATÁS", endpoints.dijugratas_base_url, 1, {"ShowJumping"}},
        EventSource{"utanpotlas", "Utánpótlás", "UTÁNPÓTLÁS", endpoints.utanpotlas_base_url, 2048, {"Szlv"}},
    };
}

EventSource event_source(std::string_view source)
{
    const auto sources = event_sources();
    const std::string text = common::trim(source);
    for (const auto& candidate : sources) {
        if (candidate.key == text)
            return candidate;
    }
    const std::string host = host_of(split_url(text));
    const std::string youth_host = host_of(split_url(sources[1].base_url));
    // Subdomains of the youth portal's host belong to it too.
    if (!host.empty() && !youth_host.empty() && host.size() >= youth_host.size() &&
        host.compare(host.size() - youth_host.size(), youth_host.size(), youth_host) == 0)
        return sources[1];
    return sources[0];
}

std::optional<std::string> event_id_from_url(std::string_view url)
{
    const std::string text = common::trim(url);
    std::string flat = text;
    for (auto at = flat.find("#/"); at != std::string::npos; at = flat.find("#/"))
        flat.erase(at, 2);
    for (const auto& [key, value] : parse_query(split_url(flat).query, false)) {
        if (key != "eventId" || value.empty())
            continue;
        if (common::is_digits_id(value))
            return value;
        break;
    }
    static const boost::regex FALLBACK(R"((?:eventId\D*|charges[-_]?)(\d{4,}))", boost::regex::icase);
    boost::smatch match;
    if (boost::regex_search(text, match, FALLBACK))
        return match[1].str();
    return std::nullopt;
}

std::string event_url_for_source(std::string_view source, std::string_view event_id)
{
    return event_source(source).base_url + "#/Event/Info?eventId=" + common::trim(event_id);
}

std::string url_with_event_id(std::string_view url, std::string_view event_id)
{
    if (url.empty() || !common::is_digits_id(event_id))
        return {};
    UrlParts parts = split_url(url);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto& [key, value] : parse_query(parts.query, true)) {
        auto found =
            std::find_if(pairs.begin(), pairs.end(), [&](const auto& pair) { return pair.first == key; });
        if (found != pairs.end())
            found->second = value;
        else
            pairs.emplace_back(key, value);
    }
    auto found =
        std::find_if(pairs.begin(), pairs.end(), [](const auto& pair) { return pair.first == "eventId"; });
    if (found != pairs.end())
        found->second = std::string(event_id);
    else
        pairs.emplace_back("eventId", std::string(event_id));
    parts.query = form_encode(pairs);
    parts.has_query = !parts.query.empty();
    return join_url(parts);
}

std::string payment_url_for_event(std::string_view event_id, std::optional<std::string_view> source,
                                  std::string_view program_key)
{
    if (!common::is_digits_id(event_id))
        return {};
    std::string url = portal_endpoints().charges_export_origin +
                      "/event/EventChargesXls?progkey=" + quote_plus(program_key) +
                      "&eventId=" + std::string(event_id);
    if (!source)
        return url;
    const UrlParts base = split_url(event_source(*source).base_url);
    UrlParts parts = split_url(url);
    parts.scheme = base.scheme;
    parts.netloc = base.netloc;
    parts.has_netloc = base.has_netloc;
    parts.fragment.clear();
    parts.has_fragment = false;
    return join_url(parts);
}

UrlParts split_url(std::string_view url)
{
    UrlParts parts;
    std::string_view rest = url;
    const auto colon = rest.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        bool valid = true;
        for (std::size_t i = 0; i < colon; ++i)
            valid = valid && is_scheme_char(rest[i], i == 0);
        if (valid) {
            parts.scheme = common::ascii_lower(rest.substr(0, colon));
            rest.remove_prefix(colon + 1);
        }
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const auto end = rest.find_first_of("/?#");
        parts.netloc = std::string(rest.substr(0, end));
        parts.has_netloc = true;
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    }
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(hash + 1));
        parts.has_fragment = true;
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        parts.query = std::string(rest.substr(question + 1));
        parts.has_query = true;
        rest = rest.substr(0, question);
    }
    parts.path = std::string(rest);
    return parts;
}

std::string join_url(const UrlParts& parts)
{
    std::string url;
    if (!parts.scheme.empty())
        url += parts.scheme + ":";
    if (parts.has_netloc || !parts.netloc.empty())
        url += "//" + parts.netloc;
    if (!parts.netloc.empty() && !parts.path.empty() && parts.path.front() != '/')
        url += '/';
    url += parts.path;
    if (!parts.query.empty())
        url += "?" + parts.query;
    if (!parts.fragment.empty())
        url += "#" + parts.fragment;
    return url;
}

std::string host_of(const UrlParts& parts)
{
    std::string_view netloc = parts.netloc;
    if (const auto at = netloc.rfind('@'); at != std::string_view::npos)
        netloc.remove_prefix(at + 1);
    if (!netloc.empty() && netloc.front() == '[') {
        const auto close = netloc.find(']');
        return common::ascii_lower(netloc.substr(1, close == std::string_view::npos ? close : close - 1));
    }
    if (const auto colon = netloc.find(':'); colon != std::string_view::npos)
        netloc = netloc.substr(0, colon);
    return common::ascii_lower(netloc);
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query, bool keep_blank)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        const auto item = query.substr(start, end - start);
        start = end + 1;
        if (item.empty())
            continue;
        const auto equals = item.find('=');
        const auto raw_key = item.substr(0, equals);
        const auto raw_value =
            equals == std::string_view::npos ? std::string_view{} : item.substr(equals + 1);
        if (raw_value.empty() && !keep_blank)
            continue;
        auto key = http::percent_decode(raw_key, true);
        auto value = http::percent_decode(raw_value, true);
        pairs.emplace_back(key.value_or(std::string(raw_key)), value.value_or(std::string(raw_value)));
    }
    return pairs;
}

std::string quote_plus(std::string_view text)
{
    static const char* HEX = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '.' || c == '-' || c == '~') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0f];
        }
    }
    return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty())
            out += '&';
        out += quote_plus(key) + "=" + quote_plus(value);
    }
    return out;
}

} // namespace vyx::portal
