/*
 * Fetches incoming invoices from the NAV online invoice API and files them as prize invoice rows.
 * sync_inbound_invoices drives a run: it takes a lock, reads credentials and the cursor from the
 * settings, has NavClient page through the digests and download each invoice, and then upserts the
 * XML one by one. Both request builders start from the same signed frame, and both kinds of answer
 * pass judge_answer before they are read. The network calls all come before the first row is
 * written, and the cursor moves only after the last upsert, so a failed run leaves it where it was
 * and the next run asks for that window again. Problems with NAV or its settings surface as
 * NavOnlineError, while a bad time window raises NavWindowError.
 */
#include "web/nav/nav_online.h"

#include <algorithm>
#include <mutex>
#include <sstream>

#include <pugixml.hpp>
#include <zlib.h>

#include "common/crypto.h"
#include "common/json.h"
#include "common/safe_names.h"
#include "common/text.h"
#include "http/client.h"
#include "portal/portal_request.h"
#include "web/prize_invoices/prize_payouts.h"
#include "web/platform/record_store.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/value.h"

namespace vyx::web::nav
{

namespace http = vyx::http;
namespace prize = vyx::web::prize_invoices;

namespace
{

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// 840 hours are 35 days, the longest span query_invoice_digests accepts. The synchronisation looks
// back 34 days at most, so its window stays a day below this limit; raise the two together.
constexpr auto MAX_WINDOW = std::chrono::hours(840);
// Applies to one request, not to a whole run: every digest page and every invoice gets its own 30
// seconds.
constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(30);
constexpr std::size_t MAX_ERROR_CHARS = 2000;
// The advisory lock of the synchronisation run on PostgreSQL ("VYXNAV"), mixed with the schema's name:
// advisory locks span the whole database, and one web's data lives in one schema.
constexpr std::int64_t SYNC_LOCK_KEY = 0x5659584E4156;

// A function-local static is constructed on first use, and C++ makes that initialisation
// thread-safe. The mutex covers this process only, which is why the PostgreSQL branch of the
// synchronisation takes a database lock instead.
std::mutex& sync_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// pugixml does not resolve namespaces, so the prefix is cut by hand: "ns2:funcCode" and "funcCode"
// both give "funcCode". The searches below therefore work whichever prefix an answer uses.
std::string local_name(const pugi::xml_node& node)
{
    const std::string name = node.name();
    const auto colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// The first element of that local name below node, in document order.
pugi::xml_node first_named(const pugi::xml_node& node, std::string_view name)
{
    // Depth first: an element is tested before its descendants, and those before its next sibling.
    // The starting node itself is not tested, and a null node simply has no children, so the
    // result is a null handle.
    for (auto item = node.first_child(); item; item = item.next_sibling()) {
        if (item.type() != pugi::node_element)
            continue;
        if (local_name(item) == name)
            return item;
        if (auto found = first_named(item, name))
            return found;
    }
    return {};
}

// Goes on searching below a match, unlike first_named, so a nested element of the same name is
// collected as well. Appends to out without clearing it.
void all_named(const pugi::xml_node& node, std::string_view name, std::vector<pugi::xml_node>& out)
{
    for (auto item = node.first_child(); item; item = item.next_sibling()) {
        if (item.type() != pugi::node_element)
            continue;
        if (local_name(item) == name)
            out.push_back(item);
        all_named(item, name, out);
    }
}

// Looks at direct children only, so an element of the same name deeper in the tree cannot be taken
// by mistake. A miss gives a null handle, which tests as false.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name)
{
    for (auto item = node.first_child(); item; item = item.next_sibling())
        if (item.type() == pugi::node_element && local_name(item) == name)
            return item;
    return {};
}

// Follows the path one child level at a time. A null start node or a missing step gives an empty
// string, so callers may pass the unchecked result of first_named, and an absent element reads the
// same as an empty one.
std::string path_text(pugi::xml_node node, std::initializer_list<std::string_view> path)
{
    if (!node)
        return {};
    for (const auto& name : path) {
        node = child(node, name);
        if (!node)
            return {};
    }
    return common::trim(node.child_value());
}

// Uses the prize invoices' own rule, so tax numbers from NAV and those on stored rows are reduced
// the same way before they are compared.
std::string digits(std::string_view text)
{
    return prize::normalize_tax_number(text);
}

// The UTC time without separators or fraction, as the request signature needs it: 2024-03-05
// 07:08:09.250 gives "20240305070809". Flooring to seconds drops the fraction.
std::string mask_of(common::UtcTime time)
{
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const auto day = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{seconds - day};
    char text[48];
    std::snprintf(text, sizeof text, "%04d%02u%02u%02d%02d%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return text;
}

std::string upper_hex(std::string text)
{
    return common::to_upper(text);
}

// The document frame both operations share: header, user and software, in that order.
pugi::xml_node request_root(pugi::xml_document& document, const Settings& settings,
                            const NavCredentials& credentials, const char* operation, common::UtcTime now)
{
    auto declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    auto root = document.append_child(operation);
    // For pugixml these are plain attributes, so each element of the common namespace has to carry
    // the "common:" prefix in its name below; nothing adds it.
    root.append_attribute("xmlns") = settings.nav_api_namespace.c_str();
    root.append_attribute("xmlns:common") = settings.nav_common_namespace.c_str();
    // A fresh random id for each request. The same string goes into the header and into the
    // signature, so it must not be rebuilt or altered between the two.
    const auto request_id = "VYX" + upper_hex(common::random_hex(12));
    // One clock reading gives both the header time and the signature's mask.
    const auto timestamp = nav_time(now);
    const auto mask = mask_of(now);
    auto header = root.append_child("common:header");
    header.append_child("common:requestId").text() = request_id.c_str();
    header.append_child("common:timestamp").text() = timestamp.c_str();
    header.append_child("common:requestVersion").text() = "3.0";
    header.append_child("common:headerVersion").text() = "1.0";
    auto user = root.append_child("common:user");
    user.append_child("common:login").text() = credentials.login.c_str();
    auto hash = user.append_child("common:passwordHash");
    hash.append_attribute("cryptoType") = "SHA-512";
    // The password is sent as an upper-case SHA-512 hex digest, never as plain text.
    hash.text() = upper_hex(common::sha512_hex(credentials.password)).c_str();
    user.append_child("common:taxNumber").text() = credentials.tax_number.c_str();
    auto signature = user.append_child("common:requestSignature");
    signature.append_attribute("cryptoType") = "SHA3-512";
    // NAV recomputes this value from the header's request id and time together with the signing
    // key, so all three must be the ones used in this very document.
    signature.text() = request_signature(request_id, mask, credentials.signing_key).c_str();
    auto software = root.append_child("software");
    software.append_child("softwareId").text() = "HUVYXKAVRO00000001";
    software.append_child("softwareName").text() = "VYX Kavro Manager";
    software.append_child("softwareOperation").text() = "ONLINE_SERVICE";
    software.append_child("softwareMainVersion").text() = "1.0";
    software.append_child("softwareDevName").text() = "VYX Kavro";
    software.append_child("softwareDevContact").text() = settings.nav_developer_contact.c_str();
    software.append_child("softwareDevCountryCode").text() = "HU";
    return root;
}

std::string serialise(const pugi::xml_document& document)
{
    std::ostringstream out;
    // format_raw writes no indentation or line breaks, and the output encoding matches the one
    // named in the declaration.
    document.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return out.str();
}

std::string gunzip(const std::string& data)
{
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of the zlib
    // wrapper.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        throw std::runtime_error("gzip");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[65536];
    int status = Z_OK;
    // Each round unpacks at most 64 KiB, and only the part of the buffer actually filled is
    // appended. Empty input fails in the first round, because inflate can make no progress.
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            // z_stream has no destructor that frees zlib's state, so inflateEnd has to run before
            // the throw.
            inflateEnd(&stream);
            throw std::runtime_error("gzip");
        }
        out.append(buffer, sizeof buffer - stream.avail_out);
        // All input used, room left in the buffer and still no end of stream means the data is cut
        // short. A completely filled buffer is different: more output may be waiting, so the loop
        // goes on.
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            inflateEnd(&stream);
            throw std::runtime_error("gzip");
        }
    }
    inflateEnd(&stream);
    return out;
}

// Blank text, as before the first run, gives nullopt, and the synchronisation then starts from its
// longest look-back.
std::optional<common::UtcTime> read_cursor(const std::string& text)
{
    const auto trimmed = common::trim(text);
    if (trimmed.empty())
        return std::nullopt;
    return common::parse_iso(trimmed);
}

} // namespace

// Only the exact value "test" selects the test address; any other value leads to production.
std::string NavCredentials::base_url(const Settings& settings) const
{
    return environment == "test" ? settings.nav_test_url : settings.nav_production_url;
}

// Keeps the first eight characters of the normalised number: "12345678241" becomes "12345678". A
// shorter or empty number comes back as it is, so callers that need a full core must check the
// length, as nav_configuration does.
std::string tax_core(std::string_view value)
{
    return digits(value).substr(0, 8);
}

// Replaces a trailing UTC offset by "Z": "2024-03-05T07:08:09+00:00" becomes
// "2024-03-05T07:08:09Z". Text without that offset is returned unchanged. The stored cursor uses
// this form too.
std::string nav_time(common::UtcTime time)
{
    auto text = common::utc_iso(time);
    const auto plus = text.rfind("+00:00");
    if (plus != std::string::npos)
        text = text.substr(0, plus) + "Z";
    return text;
}

// Without include_secrets the result tells only whether a password and a signing key are stored.
// With it, the decrypted "password" and "signing_key" are added, but only when the configuration
// is ready, so check "ready" before reading them.
OrderedJson nav_configuration(const Settings& settings, Session& session, bool include_secrets)
{
    auto environment = common::trim(setting_text(session, "nav_environment", "live"));
    // Covers a setting that exists but is blank, which the default passed to setting_text need not
    // catch.
    if (environment.empty())
        environment = "live";
    const auto login = common::trim(setting_text(session, "nav_technical_login", ""));
    const auto tax_number = tax_core(setting_text(session, "nav_tax_number", ""));
    const auto stored_password = common::trim(setting_text(session, "nav_technical_password_encrypted", ""));
    const auto stored_key = common::trim(setting_text(session, "nav_signing_key_encrypted", ""));
    OrderedJson out;
    out["enabled"] = setting_bool(session, "nav_invoice_sync_enabled", false);
    out["environment"] = environment;
    out["login"] = login;
    out["tax_number"] = tax_number;
    out["password_configured"] = !stored_password.empty();
    out["signing_key_configured"] = !stored_key.empty();
    out["last_cursor"] = common::trim(setting_text(session, SYNC_CURSOR_KEY, ""));
    out["last_status"] = common::trim(setting_text(session, SYNC_STATUS_KEY, ""));
    out["last_error"] = common::trim(setting_text(session, SYNC_ERROR_KEY, ""));
    // Ready means that everything is present, with a tax number core of exactly eight characters.
    // It does not show that the stored secrets can be decrypted; that comes out only in the block
    // below.
    const bool ready =
        !login.empty() && tax_number.size() == 8 && !stored_password.empty() && !stored_key.empty();
    out["ready"] = ready;
    if (include_secrets && ready) {
        // A decryption failure is rethrown as NavOnlineError, so callers meet it as the same type
        // as other NAV problems.
        try {
            out["password"] = decrypt_secret(settings, stored_password);
            out["signing_key"] = decrypt_secret(settings, stored_key);
        } catch (const UserError& error) {
            throw NavOnlineError(error.what());
        }
    }
    return out;
}

NavCredentials credentials_for(const Settings& settings, Session& session)
{
    const auto config = nav_configuration(settings, session, true);
    // This check has to come before the lookups below: config is const, and operator[] of a const
    // nlohmann object must not be given a missing key. "password" and "signing_key" exist only
    // when ready is true.
    if (!config["ready"].get<bool>())
        throw NavOnlineError(SYNC_INCOMPLETE);
    NavCredentials credentials;
    credentials.login = config["login"].get<std::string>();
    credentials.password = config["password"].get<std::string>();
    credentials.signing_key = config["signing_key"].get<std::string>();
    credentials.tax_number = config["tax_number"].get<std::string>();
    // Narrows the free text of the setting to two values, with everything except "test" counting
    // as live.
    credentials.environment = config["environment"].get<std::string>() == "test" ? "test" : "live";
    return credentials;
}

// Joins the three parts without separators and returns the SHA3-512 digest in upper-case hex. With
// id "VYXAB", mask "20240305070809" and key "k", the hashed text is "VYXAB20240305070809k".
std::string request_signature(const std::string& request_id, const std::string& timestamp_mask,
                              const std::string& signing_key)
{
    return upper_hex(common::sha3_512_hex(request_id + timestamp_mask + signing_key));
}

// Asks for one page, counted from 1, of the invoices in which the configured taxpayer is the
// buyer. The window filters on insDate, the time NAV recorded the data, not on the issue date, so
// an invoice reported late still turns up in a later run.
std::string build_digest_request(const Settings& settings, const NavCredentials& credentials,
                                 common::UtcTime start, common::UtcTime end, int page, common::UtcTime now)
{
    pugi::xml_document document;
    auto root = request_root(document, settings, credentials, "QueryInvoiceDigestRequest", now);
    root.append_child("page").text() = page;
    root.append_child("invoiceDirection").text() = "INBOUND";
    auto window =
        root.append_child("invoiceQueryParams").append_child("mandatoryQueryParams").append_child("insDate");
    window.append_child("dateTimeFrom").text() = nav_time(start).c_str();
    window.append_child("dateTimeTo").text() = nav_time(end).c_str();
    return serialise(document);
}

std::string build_invoice_data_request(const Settings& settings, const NavCredentials& credentials,
                                       const std::string& invoice_number,
                                       const std::string& supplier_tax_number,
                                       std::optional<std::int64_t> batch_index, common::UtcTime now)
{
    pugi::xml_document document;
    auto root = request_root(document, settings, credentials, "QueryInvoiceDataRequest", now);
    auto query = root.append_child("invoiceNumberQuery");
    query.append_child("invoiceNumber").text() = invoice_number.c_str();
    query.append_child("invoiceDirection").text() = "INBOUND";
    // The element is left out when there is no batch index. Zero counts as none here, just as in
    // query_invoice_digests.
    if (batch_index && *batch_index != 0)
        query.append_child("batchIndex").text() = static_cast<long long>(*batch_index);
    query.append_child("supplierTaxNumber").text() = tax_core(supplier_tax_number).c_str();
    return serialise(document);
}

// The lambda lets the options be filled in before the HTTP client is built inside the initialiser
// list. One client then serves all requests of this object.
NavClient::NavClient(const Settings& settings, const common::Clock& clock)
    : m_settings(settings), m_clock(clock), m_http([&] {
          http::ClientOptions options;
          options.total_timeout = REQUEST_TIMEOUT;
          options.ca_file = settings.tls_ca_file;
          return std::make_unique<http::HttpClient>(options);
      }())
{}

// Defined here, where http/client.h is included, so that the held client is destroyed as a
// complete type.
NavClient::~NavClient() = default;

// Returns the body of any answer with a status below 400. That is only HTTP success: NAV can still
// report an error inside the XML, so callers pass the body to judge_answer.
std::string NavClient::post(const NavCredentials& credentials, const std::string& operation,
                            const std::string& body)
{
    http::ClientRequest request;
    request.method = "POST";
    request.url = credentials.base_url(m_settings) + "/" + operation;
    request.headers.set("Content-Type", "application/xml");
    request.headers.set("Accept", "application/xml");
    request.body = body;
    request.total_timeout = REQUEST_TIMEOUT;
    // An error status is to come back as an ordinary response, so that its body can go into the
    // message below.
    request.throw_on_error_status = false;
    http::ClientResponse response;
    try {
        response = m_http->send(request);
    } catch (const http::HttpError& error) {
        // An HttpError that carries an error status is reported like such a response; any other
        // one means that no usable answer arrived.
        if (error.status() >= 400)
            throw NavOnlineError("NAV HTTP " + std::to_string(error.status()) + ": " +
                                 common::utf8_prefix(portal::decode_utf8_replacing(error.body()), 1000));
        throw NavOnlineError(std::string("A NAV API nem érhető el: ") + error.what());
    }
    // Invalid UTF-8 in the body is replaced before the cut, so the message stays valid text
    // whatever the server sent.
    if (response.status >= 400)
        throw NavOnlineError("NAV HTTP " + std::to_string(response.status) + ": " +
                             common::utf8_prefix(portal::decode_utf8_replacing(response.body), 1000));
    return response.body;
}

namespace
{

// Parses an answer and fails on funcCode ERROR with NAV's code and message.
void judge_answer(const std::string& body, pugi::xml_document& document)
{
    // An empty body or one without a root element fails here. The document belongs to the caller
    // because pugixml nodes are handles into it and are still read after this check.
    if (!document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8) ||
        !document.document_element())
        throw NavOnlineError("A NAV API nem értelmezhető választ adott.");
    // Only an explicit ERROR fails; an answer without funcCode passes, and the caller then finds
    // out whether the expected result element is there.
    const auto func = first_named(document, "funcCode");
    if (func && common::trim(func.child_value()) == "ERROR") {
        const auto code_node = first_named(document, "errorCode");
        const auto message_node = first_named(document, "message");
        const std::string code = code_node ? common::trim(code_node.child_value()) : std::string("NAV_ERROR");
        const std::string message = message_node ? common::trim(message_node.child_value()) : std::string();
        // Without a message the trim removes the space after the colon, so a bare error reads
        // "NAV_ERROR:".
        throw NavOnlineError(common::trim(code + ": " + message));
    }
}

} // namespace

std::vector<NavInvoiceDigest> NavClient::query_invoice_digests(const NavCredentials& credentials,
                                                               common::UtcTime start, common::UtcTime end)
{
    // An empty, reversed or overlong window is refused before anything is sent. A window of
    // exactly 840 hours is still accepted.
    if (end <= start || end - start > MAX_WINDOW)
        throw NavWindowError();
    std::vector<NavInvoiceDigest> out;
    for (int page = 1;; ++page) {
        // Every page is a request of its own, with a new id, time and signature; only the window
        // stays the same.
        const auto body =
            post(credentials, "queryInvoiceDigest",
                 build_digest_request(m_settings, credentials, start, end, page, m_clock.now_utc()));
        pugi::xml_document document;
        judge_answer(body, document);
        const auto result = first_named(document, "invoiceDigestResult");
        if (!result)
            break;
        // Starting from the current page means that a missing or unreadable availablePage ends the
        // loop after this page. With availablePage 3, pages 1, 2 and 3 are fetched, and the number
        // is read anew from each answer.
        int pages = page;
        const auto available = path_text(result, {"availablePage"});
        if (!available.empty()) {
            try {
                pages = std::stoi(available);
            } catch (const std::exception&) {
                pages = page;
            }
        }
        // These handles point into document, which is destroyed at the end of each round, so the
        // values are copied out as strings before that.
        std::vector<pugi::xml_node> digests;
        all_named(result, "invoiceDigest", digests);
        for (const auto& node : digests) {
            NavInvoiceDigest digest;
            digest.invoice_number = path_text(node, {"invoiceNumber"});
            digest.supplier_tax_number = path_text(node, {"supplierTaxNumber"});
            digest.supplier_name = path_text(node, {"supplierName"});
            digest.invoice_operation = path_text(node, {"invoiceOperation"});
            digest.invoice_issue_date = path_text(node, {"invoiceIssueDate"});
            const auto batch = path_text(node, {"batchIndex"});
            // A blank, unreadable or zero batch index leaves the field unset, and the later data
            // request then omits the element.
            if (!batch.empty()) {
                try {
                    const auto value = std::stoll(batch);
                    if (value != 0)
                        digest.batch_index = value;
                } catch (const std::exception&) {
                }
            }
            digest.transaction_id = path_text(node, {"transactionId"});
            out.push_back(std::move(digest));
        }
        if (page >= pages)
            break;
    }
    return out;
}

// Returns the invoice XML itself, decoded from base64 and unpacked if compressed, not NAV's
// envelope around it.
std::string NavClient::query_invoice_data(const NavCredentials& credentials, const NavInvoiceDigest& digest)
{
    const auto body =
        post(credentials, "queryInvoiceData",
             build_invoice_data_request(m_settings, credentials, digest.invoice_number,
                                        digest.supplier_tax_number, digest.batch_index, m_clock.now_utc()));
    pugi::xml_document document;
    judge_answer(body, document);
    const auto result = first_named(document, "invoiceDataResult");
    if (!result)
        throw NavOnlineError("A NAV nem adott teljes adatot ehhez a számlához: " + digest.invoice_number);
    // Exceptions from decoding, unpacking or parsing all end in one message that names the
    // invoice, which the bare "gzip" or "xml" text would not do.
    try {
        const auto decoded = common::base64_decode(path_text(result, {"invoiceData"}));
        std::string data(decoded.begin(), decoded.end());
        // A missing indicator counts as uncompressed, and the comparison ignores case.
        if (common::to_lower(path_text(result, {"compressedContentIndicator"})) == "true")
            data = gunzip(data);
        // Parsed only to check that the data is readable XML; the tree is dropped and the decoded
        // bytes are returned, because the upsert stores them with the row.
        pugi::xml_document invoice;
        if (!invoice.load_buffer(data.data(), data.size(), pugi::parse_default, pugi::encoding_utf8) ||
            !invoice.document_element())
            throw std::runtime_error("xml");
        return data;
    } catch (const std::exception&) {
        throw NavOnlineError("Hibás NAV számlaadat: " + digest.invoice_number);
    }
}

// Turns the invoice XML into the flat values the upsert writes. The digest fills in for a missing
// invoice number or supplier tax number, and other absent text elements become empty strings.
Json parse_nav_invoice(std::string_view raw, const NavInvoiceDigest& digest)
{
    pugi::xml_document document;
    if (!document.load_buffer(raw.data(), raw.size(), pugi::parse_default, pugi::encoding_utf8) ||
        !document.document_element())
        throw NavOnlineError("Hibás NAV számlaadat: " + digest.invoice_number);
    const auto root = document.document_element();
    const auto supplier = first_named(document, "supplierInfo");
    const auto customer = first_named(document, "customerInfo");
    const auto detail = first_named(document, "invoiceDetail");
    const auto gross = first_named(document, "summaryGrossData");
    // An unreadable or missing date becomes JSON null, which the upsert writes as an empty column.
    const auto date = [](const std::string& text) -> Json {
        const auto value = prize::date_from_text(text);
        return value ? Json(*value) : Json(nullptr);
    };
    Json out;
    // Only a direct child of the root counts, so an invoiceNumber nested deeper is not mistaken
    // for this invoice's own.
    auto number = path_text(root, {"invoiceNumber"});
    out["invoice_number"] = number.empty() ? digest.invoice_number : number;
    // The "NAV:" prefix marks an id made from the invoice number for lack of a transaction id:
    // number "A-17" gives "NAV:A-17".
    out["external_id"] =
        digest.transaction_id.empty() ? "NAV:" + digest.invoice_number : digest.transaction_id;
    out["supplier_name"] = supplier ? path_text(supplier, {"supplierName"}) : digest.supplier_name;
    auto supplier_tax = digits(path_text(supplier, {"supplierTaxNumber", "taxpayerId"}));
    out["supplier_tax_number"] = supplier_tax.empty() ? digits(digest.supplier_tax_number) : supplier_tax;
    out["buyer_name"] = path_text(customer, {"customerName"});
    out["buyer_tax_number"] =
        digits(path_text(customer, {"customerVatData", "customerTaxNumber", "taxpayerId"}));
    out["bank_account"] = path_text(supplier, {"supplierBankAccountNumber"});
    auto currency = path_text(detail, {"currencyCode"});
    out["currency"] = currency.empty() ? "HUF" : currency;
    out["gross_huf"] = prize::amount_from_text(path_text(gross, {"invoiceGrossAmount"}));
    out["issued_on"] = date(path_text(root, {"invoiceIssueDate"}));
    out["fulfilled_on"] = date(path_text(detail, {"invoiceDeliveryDate"}));
    out["due_on"] = date(path_text(detail, {"paymentDate"}));
    out["is_cancelled"] = digest.invoice_operation == "MODIFY" || digest.invoice_operation == "STORNO";
    return out;
}

// Creates or refreshes the row for one invoice and returns it. Running it again for the same
// invoice updates the same row, which the overlapping windows of the synchronisation rely on.
Record upsert_nav_invoice(Session& session, std::string_view raw, const NavInvoiceDigest& digest)
{
    const auto data = parse_nav_invoice(raw, digest);
    const auto number = data["invoice_number"].get<std::string>();
    const auto supplier = data["supplier_tax_number"].get<std::string>();
    const auto core = tax_core(supplier);
    std::optional<Record> found;
    // Different suppliers can issue the same invoice number, so the number alone does not identify
    // a row. Comparing tax cores also matches rows whose stored tax number is longer or shorter
    // after the first eight characters.
    for (auto& row : select(session, "prize_invoices", {{"invoice_number", Value{number}}}, {{"id", false}}))
        if (tax_core(row.text("supplier_tax_number")) == core) {
            found = std::move(row);
            break;
        }
    // Only a new row gets its number and supplier tax number here; a row that was found keeps the
    // ones it already has.
    Record invoice("prize_invoices");
    if (found)
        invoice = std::move(*found);
    else
        invoice.set("invoice_number", number).set("supplier_tax_number", supplier).set("source", "nav");
    // An account already on the row stays; the lookup by supplier runs only when there is none.
    auto account = invoice.optional_integer("account_id");
    if (!account)
        account = prize::account_for_supplier(session, supplier, true);
    invoice.set("account_id", account ? Value{*account} : Value{});
    const auto gross = data["gross_huf"].get<std::int64_t>();
    auto event = invoice.optional_text("event_id");
    // An event already assigned is not replaced, and without an account there is nothing to match
    // against, so the search is skipped.
    if (account && (!event || event->empty())) {
        event = prize::match_prize_event(session, *account, gross, number);
        invoice.set("event_id", event ? Value{*event} : Value{});
    }
    invoice.set("external_id", data["external_id"].get<std::string>())
        .set("supplier_name", data["supplier_name"].get<std::string>())
        .set("buyer_name", data["buyer_name"].get<std::string>())
        .set("buyer_tax_number", data["buyer_tax_number"].get<std::string>())
        .set("currency", data["currency"].get<std::string>())
        .set("gross_huf", gross)
        .set("is_cancelled", Value{data["is_cancelled"].get<bool>()});
    // Unlike the bank account below, a date that NAV does not give clears the stored one.
    for (const char* column : {"issued_on", "fulfilled_on", "due_on"}) {
        const auto parsed =
            data[column].is_string() ? parse_date(data[column].get<std::string>()) : std::nullopt;
        invoice.set(column, parsed ? Value{*parsed} : Value{});
    }
    // An account number typed at upload stays unless NAV gives one.
    if (!data["bank_account"].get<std::string>().empty())
        invoice.set("bank_account", data["bank_account"].get<std::string>());
    const bool was_upload = invoice.is_set("source") && invoice.text("source") == "upload";
    invoice.set("source", was_upload ? "upload+nav" : "nav");
    invoice.set("source_xml", portal::decode_utf8_replacing(raw));
    // A set id tells a loaded row from a new one. The result of insert must be taken over, since
    // the update further down and the caller need the new id.
    if (invoice.is_set("id"))
        update(session, invoice);
    else
        invoice = insert(session, invoice);
    event = invoice.optional_text("event_id");
    // With an event the checking is left to verify_invoice; the reduced result below is for rows
    // without one.
    if (event && !event->empty()) {
        prize::verify_invoice(session, invoice);
        return invoice;
    }
    // No event was found, so only the account can still differ. A missing account is listed as an
    // error and leads to "unmatched"; a known account gives no error here and leads to
    // "needs_review".
    prize::VerificationResult result;
    result.checks["nav_verified"] = true;
    result.checks["account_matched"] = account.has_value();
    result.checks["event_matched"] = false;
    if (!account)
        result.errors.emplace_back("account_matched");
    prize::store_verification(invoice, result);
    // A row already paid, exported or rejected keeps its status, so fetching the invoice again
    // does not reopen it.
    const auto status = invoice.text("status");
    if (status != "paid" && status != "exported" && status != "rejected")
        invoice.set("status", account ? "needs_review" : "unmatched");
    // The checks and the status were set after the first save, so the row has to be written once
    // more.
    update(session, invoice);
    return invoice;
}

// Runs one synchronisation and returns its counts, the new cursor and the touched ids. It commits
// the session itself, so the caller should not have unrelated changes pending in it.
OrderedJson sync_inbound_invoices(const Settings& settings, Session& session, NavClient& client)
{
    // Deferred, because the mutex is taken only when the database is not PostgreSQL. If taken, it
    // is released when this function returns or throws.
    std::unique_lock guard(sync_mutex(), std::defer_lock);
    if (session.dialect() == Dialect::postgresql) {
        // Held until this run's transaction ends, whichever process runs it.
        const auto rows =
            session.query("SELECT pg_try_advisory_xact_lock(:p0 # hashtext(current_schema())::bigint)",
                          {Value{SYNC_LOCK_KEY}}, {ColumnKind::boolean});
        // The try variant answers at once instead of waiting, so a second run fails with the busy
        // message rather than queueing behind the first.
        const auto* taken = std::get_if<bool>(&rows.at(0).at(0));
        if (!taken || !*taken)
            throw NavOnlineError(SYNC_BUSY);
    } else if (!guard.try_lock()) {
        throw NavOnlineError(SYNC_BUSY);
    }
    // Read once, before the first request: it is both the end of the queried window and the next
    // cursor. Invoices arriving during the run therefore fall into the next window instead of
    // between two.
    const auto now = session.clock().now_utc();
    const auto credentials = credentials_for(settings, session);
    const auto earliest = now - std::chrono::hours(34 * 24);
    const auto cursor = read_cursor(setting_text(session, SYNC_CURSOR_KEY, "")).value_or(earliest);
    // Starts ten minutes before the cursor, so a cursor of 12:00 queries from 11:50 and picks up
    // invoices recorded around the last boundary. A cursor older than 34 days is cut to that limit
    // to stay within MAX_WINDOW.
    const auto start = std::max(earliest, cursor - std::chrono::minutes(10));
    if (session.dialect() == Dialect::sqlite && session.in_transaction())
        session.commit(); // no SQLite snapshot is held across the NAV calls
    const auto digests = client.query_invoice_digests(credentials, start, now);
    // Holds pointers into digests, which must stay alive and unchanged until the upsert loop is
    // done.
    std::vector<std::pair<const NavInvoiceDigest*, std::string>> fetched;
    for (const auto& digest : digests) {
        // NAV cannot be asked for an invoice without both values. Such digests are skipped but
        // still count as found in the status text and the result.
        if (digest.invoice_number.empty() || digest.supplier_tax_number.empty())
            continue;
        fetched.emplace_back(&digest, client.query_invoice_data(credentials, digest));
    }
    // Taken only after the last download, so other SQLite writers do not wait for NAV. If any
    // download fails, the run ends before this point with no invoice written.
    session.take_sqlite_write_lock();
    std::vector<std::int64_t> ids;
    for (const auto& [digest, raw] : fetched)
        ids.push_back(upsert_nav_invoice(session, raw, *digest).integer("id"));
    const auto cursor_text = nav_time(now);
    set_setting_text(session, SYNC_CURSOR_KEY, cursor_text);
    set_setting_text(session, SYNC_STATUS_KEY,
                     std::to_string(ids.size()) + " számla feldolgozva; " + std::to_string(digests.size()) +
                         " találat");
    // A run without invoices leaves the ids of the last productive run in place.
    if (!ids.empty())
        set_setting_text(session, SYNC_RESULT_IDS_KEY, common::dumps(Json(ids)));
    set_setting_text(session, SYNC_ERROR_KEY, std::string());
    // Ends the transaction that holds the new cursor and status. On PostgreSQL this also releases
    // the advisory lock.
    session.commit();
    OrderedJson out;
    out["found"] = digests.size();
    out["processed"] = ids.size();
    out["cursor"] = cursor_text;
    out["invoice_ids"] = ids;
    return out;
}

// Leaves the cursor alone, so the next run repeats the window. The commit takes along whatever
// else is pending in the session, so the failed run has to be rolled back before this call.
void store_sync_error(Session& session, const std::string& text)
{
    set_setting_text(session, SYNC_ERROR_KEY, common::utf8_prefix(text, MAX_ERROR_CHARS));
    session.commit();
}

// The extension is appended after the number has been made safe and is given without its dot, for
// example "xml".
std::string download_name(const std::string& invoice_number, const std::string& extension)
{
    return common::safe_ascii_name(invoice_number, "nav-szamla") + "." + extension;
}

} // namespace vyx::web::nav
