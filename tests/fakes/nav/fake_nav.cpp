/*
 * Plays an invoice service that pages digests, returns single invoices and verifies each request's
 * credentials. The test scripts pages and a mode, calls start(), and later reads back what was
 * received. Both routes lead to answer(), which parses and records the request, waits at a gate,
 * and then picks the reply from the mode, the credentials and the pages. One mutex guards the
 * script, the gate and the record; the user's credentials lie outside it, so set them before
 * requests arrive.
 */
#include "fake_nav.h"

#include <algorithm>
#include <sstream>

#include <pugixml.hpp>
#include <zlib.h>

#include "common/crypto.h"
#include "common/text.h"
#include "http/request.h"
#include "http/response.h"

namespace vyx::test
{

namespace
{

constexpr const char* API_NS = "http://schemas.nav.gov.hu/OSA/3.0/api";
constexpr const char* COMMON_NS = "http://schemas.nav.gov.hu/NTCA/1.0/common";

// Drops the namespace prefix, so "common:login" and "login" both give "login" and a client may
// choose its own prefixes.
std::string local_name(const pugi::xml_node& node)
{
    const std::string name = node.name();
    const auto colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Searches depth first in document order and returns the first match at any depth below `node`.
// With no match it returns an empty node, which tests as false.
pugi::xml_node find(const pugi::xml_node& node, const std::string& name)
{
    for (auto item = node.first_child(); item; item = item.next_sibling()) {
        if (item.type() != pugi::node_element)
            continue;
        if (local_name(item) == name)
            return item;
        if (auto found = find(item, name))
            return found;
    }
    return {};
}

// A missing element and an empty one both give "". Where the difference matters, test find()
// itself, as answer() does for batchIndex.
std::string text_of(const pugi::xml_node& root, const std::string& name)
{
    const auto node = find(root, name);
    return node ? std::string(node.child_value()) : std::string();
}

std::string upper(std::string text)
{
    // The unsigned char parameter matters: std::toupper is undefined for negative values, which
    // bytes above 0x7F would be with a signed char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// "2026-05-01T10:00:00.000Z" -> "20260501100000".
std::string mask_of(const std::string& timestamp)
{
    std::string digits;
    // The first 19 characters run up to the seconds, so the milliseconds stay out of the digits.
    for (const char c : timestamp.substr(0, 19))
        if (c >= '0' && c <= '9')
            digits += c;
    return digits;
}

// Wraps a result in the common response frame. `func` and `inner` go in as raw XML, so callers
// escape free text beforehand.
std::string envelope(const std::string& root, const std::string& func, const std::string& inner)
{
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" << root << " xmlns=\"" << API_NS
        << "\" xmlns:common=\"" << COMMON_NS << "\"><common:header><common:requestId>FAKE</common:requestId>"
        << "</common:header><common:result>" << func << "</common:result><software><softwareId>FAKE"
        << "</softwareId></software>" << inner << "</" << root << ">";
    return out.str();
}

// Works in one pass over the input, so an ampersand it writes is never escaped again: "A&B <x>"
// gives "A&amp;B &lt;x&gt;". Quotes stay, as the result is used only as element text.
std::string escape(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

} // namespace

std::string gzip_bytes(const std::string& data)
{
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // format.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    // deflateBound gives the worst-case size for this stream's settings, so it has to follow
    // deflateInit2. With that much room a single deflate call with Z_FINISH takes the whole input.
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Cuts the buffer to the bytes written, read from the stream before deflateEnd.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

FakeNav::FakeNav()
{
    // One thread per connection, so a request parked at the gate doesn't keep other connections
    // from being answered.
    m_server.options().mode = http::RunMode::thread_per_connection;
    m_server.options().stop_grace = std::chrono::milliseconds(200);
    for (const char* operation : {"queryInvoiceDigest", "queryInvoiceData"})
        m_server.router().post(
            std::string("/invoiceService/v3/") + operation,
            [this, operation](const http::Request& request) { return answer(operation, request); });
}

FakeNav::~FakeNav()
{
    stop();
}

void FakeNav::start()
{
    m_server.start();
}

void FakeNav::stop()
{
    // Opens the gate before stopping, so no handler stays parked in answer(). The running() check
    // lets a test call stop() itself and the destructor call it again.
    release();
    if (m_server.running())
        m_server.stop();
}

std::string FakeNav::base_url() const
{
    return m_server.url("/invoiceService/v3");
}

void FakeNav::set_pages(std::vector<std::vector<Invoice>> pages)
{
    std::lock_guard lock(m_mutex);
    m_pages = std::move(pages);
}

void FakeNav::set_page_without_result(int page)
{
    std::lock_guard lock(m_mutex);
    m_page_without_result = page;
}

void FakeNav::set_mode(Mode mode)
{
    std::lock_guard lock(m_mutex);
    m_mode = mode;
    // Only this mode closes the gate, and only release() opens it: changing to another mode leaves
    // requests waiting. After release() the mode is still `held`, which then answers normally; set
    // it again to hold again.
    if (mode == Mode::held)
        m_released = false;
}

void FakeNav::release()
{
    {
        // The lock ends before the notify, so woken handlers don't run straight into a held mutex.
        std::lock_guard lock(m_mutex);
        m_released = true;
    }
    m_released_cv.notify_all();
}

std::vector<FakeNav::Seen> FakeNav::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_seen;
}

int FakeNav::count(const std::string& operation) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_seen.begin(), m_seen.end(),
                                          [&](const Seen& seen) { return seen.operation == operation; }));
}

// The order of checks decides which reply wins: bad XML, then the gate, then http_error, then the
// credentials, then func_error, and last the real result.
http::Response FakeNav::answer(const std::string& operation, const http::Request& request)
{
    Seen seen;
    seen.operation = operation;
    seen.body = request.body_text();
    pugi::xml_document document;
    // Unparsable requests return here, before the record and the gate, so count() doesn't include
    // them.
    if (!document.load_string(seen.body.c_str()))
        return http::text_response("bad xml", 400);
    seen.page = std::atoi(text_of(document, "page").c_str());
    seen.date_from = text_of(document, "dateTimeFrom");
    seen.date_to = text_of(document, "dateTimeTo");
    seen.invoice_number = text_of(document, "invoiceNumber");
    seen.supplier_tax_number = text_of(document, "supplierTaxNumber");
    // Keeps "not sent" (no value) apart from "sent but empty" (an empty string).
    if (find(document, "batchIndex"))
        seen.batch_index = text_of(document, "batchIndex");
    const auto request_id = text_of(document, "requestId");
    const auto timestamp = text_of(document, "timestamp");
    // Hashes the request id, the timestamp's digits and the signing key, joined without
    // separators. For id R1 at 2026-05-01T10:00:00.000Z the input is R120260501100000 followed by
    // the key.
    const auto expected_signature =
        upper(common::sha3_512_hex(request_id + mask_of(timestamp) + m_user.signing_key));
    // Both hashes are compared as upper-case hex, so a client sending lower case fails.
    seen.authenticated = text_of(document, "login") == m_user.login &&
                         text_of(document, "passwordHash") == upper(common::sha512_hex(m_user.password)) &&
                         text_of(document, "taxNumber") == m_user.tax_number &&
                         text_of(document, "requestSignature") == expected_signature;

    std::unique_lock lock(m_mutex);
    // Recorded before the wait, so a test can watch count() to learn that a held request has
    // arrived.
    m_seen.push_back(seen);
    // Waiting gives up the mutex. The mode and pages are read afterwards, so changes made during
    // the hold apply to this reply.
    m_released_cv.wait(lock, [this] { return m_released; });
    const auto root = operation == "queryInvoiceDigest" ? std::string("QueryInvoiceDigestResponse")
                                                        : std::string("QueryInvoiceDataResponse");
    if (m_mode == Mode::http_error)
        return http::text_response("belső hiba", 500);
    // Refused credentials still come with HTTP 200; the client has to read funcCode to notice.
    if (!seen.authenticated)
        return http::Response(
            200,
            envelope(root,
                     "<common:funcCode>ERROR</common:funcCode><common:errorCode>INVALID_SECURITY_USER"
                     "</common:errorCode><common:message>Helytelen authentikációs adatok</common:message>",
                     ""),
            "application/xml");
    if (m_mode == Mode::func_error)
        return http::Response(
            200,
            envelope(root,
                     "<common:funcCode>ERROR</common:funcCode><common:errorCode>OPERATION_FAILED"
                     "</common:errorCode><common:message>Átmeneti hiba</common:message>",
                     ""),
            "application/xml");
    const std::string ok = "<common:funcCode>OK</common:funcCode>";
    if (operation == "queryInvoiceDigest") {
        if (seen.page == m_page_without_result)
            return http::Response(200, envelope(root, ok, ""), "application/xml");
        std::ostringstream inner;
        inner << "<invoiceDigestResult><currentPage>" << seen.page << "</currentPage><availablePage>"
              << m_pages.size() << "</availablePage>";
        // Pages count from 1, so page 1 is m_pages[0]. Past the end the reply is still OK but
        // lists no invoices: with 2 pages, page 3 gets availablePage 2 and an empty list.
        if (seen.page >= 1 && seen.page <= static_cast<int>(m_pages.size()))
            for (const auto& invoice : m_pages[seen.page - 1]) {
                inner << "<invoiceDigest><invoiceNumber>" << escape(invoice.invoice_number)
                      << "</invoiceNumber>";
                if (invoice.batch_index)
                    inner << "<batchIndex>" << *invoice.batch_index << "</batchIndex>";
                inner << "<invoiceOperation>" << invoice.operation << "</invoiceOperation>"
                      << "<supplierTaxNumber>" << invoice.supplier_tax_number << "</supplierTaxNumber>"
                      << "<supplierName>" << escape(invoice.supplier_name) << "</supplierName>"
                      << "<invoiceIssueDate>" << invoice.issue_date << "</invoiceIssueDate>"
                      << "<transactionId>" << invoice.transaction_id << "</transactionId></invoiceDigest>";
            }
        inner << "</invoiceDigestResult>";
        return http::Response(200, envelope(root, ok, inner.str()), "application/xml");
    }
    for (const auto& page : m_pages)
        for (const auto& invoice : page) {
            // Compares only the first 8 characters of the stored tax number, so a stored
            // "12345678-1-42" matches a query for "12345678". The first match in page order is
            // answered.
            if (invoice.invoice_number != seen.invoice_number ||
                invoice.supplier_tax_number.substr(0, 8) != seen.supplier_tax_number)
                continue;
            // Compression comes before Base64, and compressedContentIndicator tells the client
            // whether to unzip after decoding.
            const auto data = invoice.compressed ? gzip_bytes(invoice.data) : invoice.data;
            std::ostringstream inner;
            inner << "<invoiceDataResult><invoiceData>" << common::base64_encode(data) << "</invoiceData>"
                  << "<auditData><insdate>2026-04-30T10:00:00.000Z</insdate></auditData>"
                  << "<compressedContentIndicator>" << (invoice.compressed ? "true" : "false")
                  << "</compressedContentIndicator></invoiceDataResult>";
            return http::Response(200, envelope(root, ok, inner.str()), "application/xml");
        }
    // An unknown invoice isn't an error: the reply is OK without an invoiceDataResult.
    return http::Response(200, envelope(root, ok, ""), "application/xml");
}

} // namespace vyx::test
