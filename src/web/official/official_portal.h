#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/client.h"
#include "web/platform/settings.h"
#include "web/platform/untrusted_pdf.h"

namespace vyx::web
{

// Where the public web reads official data: the federation portal, the youth portal and the
// charges export, with the trusted roots for their TLS.
struct OfficialPortal
{
    std::string base_url;       // ends with "/"; request paths are appended
    std::string youth_base_url; // ends with "/"
    std::string charges_url;    // the export endpoint, without query
    std::filesystem::path ca_file;
    // Its documents are read like uploads: in the limited PDF text child.
    PdfReading pdf;
};

OfficialPortal official_portal(const Settings& settings);

// The portal's host name as the error texts show it.
std::string portal_host(const OfficialPortal& portal);

// A fresh HTTP session with an empty cookie store, for the requests of one fetch.
std::unique_ptr<http::HttpClient> new_portal_session(const OfficialPortal& portal);

// The session key of the portal's start page: the third argument of the first
// topsoft.initialize(...) call, a double-quoted run of upper-case hex digits.
std::optional<std::string> find_portal_session_key(std::string_view page);

// Workbooks are taken only from "PK", PDFs only from "%PDF".
bool has_signature(std::string_view body, std::string_view signature);

// The flat one-line text of a PDF held in memory (pages' white space collapsed, pages joined by
// one blank). Throws std::runtime_error when the bytes are no readable PDF.
std::string pdf_bytes_text(const PdfReading& reading, std::string_view bytes);

// The raw texts of the first max_pages pages of a PDF held in memory, or nothing when the bytes are
// no readable PDF.
std::optional<std::vector<std::string>> pdf_first_page_texts(const PdfReading& reading,
                                                             std::string_view bytes, std::size_t max_pages);

// Comparison key of names: accents dropped, full case folding, white space collapsed.
std::string name_key(std::string_view value);

// The name key with every "." turned into a blank first (headers, judging-rule texts).
std::string dotless_name_key(std::string_view value);

} // namespace vyx::web

namespace vyx::web
{

// UTF-8 with undecodable bytes replaced by U+FFFD (and a leading byte-order mark removed).
std::string decode_portal_text(std::string_view bytes);

// application/x-www-form-urlencoded pairs, in the given order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

} // namespace vyx::web
