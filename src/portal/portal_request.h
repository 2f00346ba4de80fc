#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.h"
#include "portal/event_sources.h"

namespace vyx::portal
{

// A portal request is a list of items in curl's option vocabulary (--header, --cookie, --output,
// --data-urlencode, ... and the URL), run by the built-in HTTPS transport below.
using RequestList = std::vector<std::string>;

// The first item of every request list: marks the built-in transport (it is no option).
std::string windows_curl();

// What the caller hands the transport: the program's trusted roots (app::public_ca_bundle_path() on
// the desktop; empty uses the system's) and the network time-out.
struct PortalTransport
{
    std::filesystem::path ca_file;
    std::chrono::milliseconds timeout{std::chrono::seconds(40)};
};

// Runs a request list: GET, or POST of its form fields; redirects followed; cookies read from the
// --cookie file and saved to the --cookie-jar (else --cookie) file; with --output the body goes to
// that file. Returns the body as UTF-8 text (undecodable bytes replaced) when text_output, else empty
// text. Failures are vyx::UserError with the operator's message.
std::string run_curl(const RequestList& arguments, bool text_output, const PortalTransport& transport);

// Downloads the list's URL (its last item) through "<target>.download" and moves it over target only
// when the answer begins with signature ("PK", "%PDF"); otherwise fails and target stays as it was.
void download_event_file(const RequestList& arguments, const std::filesystem::path& target,
                         std::string_view signature, const PortalTransport& transport);

// The items every portal request starts with (marker, flags, Mozilla user agent).
RequestList base_request_list();

// The session key of a portal start page: topsoft.initialize("/","/","<UPPER-HEX>".
std::optional<std::string> find_session_key(std::string_view html);

// An open portal session of one event download or prize synchronisation: its cookie file and key.
struct PortalSession
{
    EventSource source;
    std::string key;
    std::filesystem::path cookie_file;
};

// GETs the source's start page with --cookie-jar <folder>/cookies.txt and reads the key; fails with
// "A {label} munkamenetkulcsa nem található." when the page holds none.
PortalSession open_portal_session(const EventSource& source, const std::filesystem::path& folder,
                                  const PortalTransport& transport);

// The portal's requests as lists, with the session's cookies, headers and key.
namespace requests
{
RequestList competition_tree(const PortalSession& session, std::string_view event_id);
RequestList event_info(const PortalSession& session, std::string_view event_id);
RequestList competition_info(const PortalSession& session, std::string_view event_id,
                             std::string_view competition_id);
RequestList agenda_pdf(const PortalSession& session, std::string_view event_id);
RequestList entry_xls(const PortalSession& session, std::string_view event_id,
                      std::string_view competition_id, std::string_view referer);
RequestList result_pdf(const PortalSession& session, std::string_view event_id,
                       std::string_view competition_id, std::string_view referer);
RequestList prize_pdf(const PortalSession& session, std::string_view event_id,
                      std::string_view competition_id, std::string_view referer);
} // namespace requests

// One request of the catalogue or the transport with the portal's failure texts: an error status
// fails with the body (or "HTTP <status>: <reason>"), a connection failure with "A hivatalos
// versenyforrás nem érhető el: <reason>".
http::ClientResponse send_portal_request(http::HttpClient& client, const http::ClientRequest& request);

// UTF-8 with undecodable bytes replaced by U+FFFD.
std::string decode_utf8_replacing(std::string_view bytes);

} // namespace vyx::portal
