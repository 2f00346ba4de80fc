#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_server.h"

namespace vyx::test
{

// One federation portal on 127.0.0.1 over TLS (a test CA). The start page hands out a session cookie
// and the session key; the XHR requests need X-Requested-With, the progKey header and the cookie; the
// downloads need progKey in the query, the cookie and, where set, the Referer; the charges export
// needs its program key. A request that misses any of these is refused with 403 and noted.
class FakePortal
{
public:
    // How a route answers besides its normal answer.
    enum class Mode
    {
        normal,
        html_instead, // 200 with an HTML page where a file was asked for
        error_html,   // 500 with an HTML body
        error_empty,  // 500 without a body
        slow,         // the normal answer after the delay
        moved,        // 302 to the start page
    };

    explicit FakePortal(std::string session_key = "0A1B2C3D4E5F60718293A4B5C6D7E8F9");
    ~FakePortal();

    void start();
    void stop();
    // "https://127.0.0.1:<port>/".
    std::string base_url() const;
    std::string origin() const;
    const std::filesystem::path& ca_file() const { return m_server.ca_file(); }
    const std::string& session_key() const { return m_session_key; }

    // The start page's HTML (by default one that holds the key).
    void set_start_page(std::string html);
    void set_discipline_mask(int mask);
    void set_catalogue(std::string live_xml, std::string upcoming_xml);
    void set_competition_tree(std::string json_text);
    void set_event_info(std::string html);
    void set_competition_info(std::string html);
    // Bytes of a file route: "AgendaPdf", "EntryXls", "ResultPdf", "ResultpPdf".
    void set_file(const std::string& route, std::string bytes);
    // The bytes of a file route for one competitionId only (before the route's own bytes).
    void set_competition_file(const std::string& route, const std::string& competition_id, std::string bytes);
    void set_required_referer(const std::string& route, std::string referer);
    void set_charges(std::string program_key, std::string bytes);
    // A published document under Content/PublicContent/ (path relative to it), as any client may
    // fetch it: no session needed, only the program's own user agent.
    void set_public_content(const std::string& path, std::string bytes,
                            std::string content_type = "application/pdf");
    // The horse page of Competitors/HorseModal for one id (an XHR request of a session, with the
    // start page as Referer).
    void set_horse_page(const std::string& horse_id, std::string html);
    // route: the path after the base ("Event/GetLiveEvents", "Event/ResultpPdf", "" for the start page,
    // "Content/PublicContent/<path>" for a published document).
    void set_mode(const std::string& route, Mode mode, std::chrono::milliseconds delay = {});

    // What the fake saw.
    int hits(const std::string& route) const;
    // Requests of a file route for one competitionId.
    int hits(const std::string& route, const std::string& competition_id) const;
    std::string last_header(const std::string& route, const std::string& name) const;
    std::vector<std::string> refusals() const;

private:
    struct RouteMode
    {
        Mode mode = Mode::normal;
        std::chrono::milliseconds delay{};
    };

    http::Response answer(const std::string& route, const http::Request& request);
    std::string check(const std::string& route, const http::Request& request) const;
    http::Response normal_answer(const std::string& route, const http::Request& request);

    TlsLoopbackServer m_server;
    std::string m_session_key;
    mutable std::mutex m_mutex;
    std::string m_start_page;
    std::string m_cookie;
    int m_discipline_mask = 1;
    std::string m_live_xml;
    std::string m_upcoming_xml;
    std::string m_tree = "[]";
    std::string m_event_info;
    std::string m_competition_info;
    std::map<std::string, std::string> m_files;
    std::map<std::string, std::string> m_referers;
    std::string m_program_key;
    std::string m_charges;
    std::map<std::string, std::pair<std::string, std::string>> m_public_content;
    std::map<std::string, std::string> m_horse_pages;
    std::map<std::string, RouteMode> m_modes;
    std::map<std::string, int> m_hits;
    std::map<std::string, int> m_competition_hits;
    std::map<std::string, http::Headers> m_last_headers;
    std::vector<std::string> m_refusals;
};

} // namespace vyx::test
