/*
 * Talks to the Számlázz.hu agent: each exchange posts one XML document as a multipart form and
 * turns the answer into an invoice, receipt, invoice lookup or taxpayer result. The public
 * functions choose an Operation, pass it through send(), and give the returned body and headers to
 * a parser for that kind of answer. A separate path downloads the EUR rate from MNB and is used
 * when a supplied rate is missing or too low. Transport failures, refusals and unreadable answers
 * leave as SzamlazzError with a Hungarian text for the operator. No state is kept between calls,
 * as a new HTTP client is built for each request and the file-level data is constant.
 */
#include "billing/szamlazz_client.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

#include <pugixml.hpp>

#include "billing/document_money.h"
#include "common/crypto.h"
#include "common/text.h"
#include "http/client.h"
#include "portal/portal_request.h"

namespace vyx::billing
{

using common::Decimal;
using common::Json;
namespace http = vyx::http;

namespace
{

// What send() needs to know about one kind of call, so that the transport code stays the same for
// all of them.
struct Operation
{
    // Multipart field name, which tells the service what is being asked. send() takes the field as
    // its own argument, because issue_invoice lets its caller choose another one.
    const char* field;
    const char* filename;
    // Hungarian subject of the sentence that network_error_message completes; its continuations
    // start with " közben", so this text has no trailing space.
    const char* text;
    // True for the two lookups, false for the calls that create a document. It selects the advice
    // given after a connection reset and whether the error is flagged as possibly having left a
    // document behind.
    bool retry_safe;
    // Prefix for a non-2xx answer. It ends in ": " because the service's detail is appended
    // directly.
    const char* refusal;
};

// Not retry safe: repeating a call whose answer was lost could issue a second document.
constexpr Operation INVOICE{FIELD_INVOICE, "invoice.xml", "A számlakiállítás", false,
                            "A Számlázz.hu elutasította a kérést: "};
constexpr Operation RECEIPT{FIELD_RECEIPT, "receipt.xml", "A nyugta kiállítása", false,
                            "A Számlázz.hu elutasította a nyugtát: "};
constexpr Operation RECEIPT_STORNO{FIELD_RECEIPT_STORNO, "receipt.xml", "A nyugta sztornózása", false,
                                   "A Számlázz.hu elutasította a nyugtát: "};
// Only reads data, so the operator may simply repeat it after a reset.
constexpr Operation INVOICE_QUERY{FIELD_INVOICE_QUERY, "invoice-query.xml", "A számlalekérdezés", true,
                                  "A Számlázz.hu számlalekérdezése sikertelen: "};
constexpr Operation TAXPAYER{FIELD_TAXPAYER, "taxpayer.xml", "A cégadat-lekérés", true,
                             "A Számlázz.hu cégadat-lekérdezése sikertelen: "};

// Seconds to whole milliseconds, never below 1, so a zero or negative timeout does not reach the
// HTTP client as 0: 12 gives 12000, 0 gives 1.
std::chrono::milliseconds to_ms(double seconds)
{
    return std::chrono::milliseconds(static_cast<long long>(std::llround(std::max(seconds, 0.001) * 1000.0)));
}

// The headers travel with the body because an invoice answer that is a bare PDF carries its number
// and totals only there.
struct Answer
{
    std::string body;
    http::Headers headers;
};

// Recognises a reset by the Windows error number or by the phrase in any letter case, since the
// transport reports failures as text. Both send() and network_error_message use it, so the error
// flag and the wording agree on the same failure.
bool is_connection_reset(std::string_view failure)
{
    return failure.find("10054") != std::string_view::npos ||
           common::ascii_lower(failure).find("connection reset") != std::string::npos;
}

// Posts the XML and returns only 2xx answers; everything else becomes a SzamlazzError. A 2xx
// status does not yet mean success: the service can report a failure inside the body, which the
// parser of each answer has to check.
Answer send(const Operation& operation, std::string_view field, const std::string& xml, double timeout,
            const AgentEndpoints& endpoints)
{
    const std::string filename =
        std::string_view(field) == FIELD_INVOICE_STORNO ? "invoice.xml" : operation.filename;
    const MultipartBody form = multipart_for(xml, field, filename);
    http::ClientOptions options;
    // The same limit serves for connecting and for the whole exchange, so a slow connect uses up
    // the time left for the answer.
    options.connect_timeout = to_ms(timeout);
    options.total_timeout = to_ms(timeout);
    options.ca_file = endpoints.ca_file;
    options.user_agent = AGENT_USER_AGENT;
    http::HttpClient client(options);
    http::ClientRequest request;
    request.method = "POST";
    request.url = endpoints.api_url;
    request.body = form.body;
    request.headers.set("Content-Type", "multipart/form-data; boundary=" + form.boundary);
    request.headers.set("User-Agent", AGENT_USER_AGENT);
    // Error statuses must come back as ordinary responses, otherwise the szlahu_error header read
    // below would be lost.
    request.throw_on_error_status = false;
    request.follow_redirects = true;
    http::ClientResponse response;
    try {
        response = client.send(request);
    } catch (const http::HttpError& error) {
        // The kind of failure is read from the transport's own words; the operator's text is Hungarian.
        const std::string failure = error.technical().empty() ? std::string(error.what()) : error.technical();
        const std::string text =
            network_error_message(failure, operation.text, operation.retry_safe, endpoints.web_page_url);
        // A creating call cut off by a reset may still have made its document at the service.
        throw SzamlazzError(text, is_connection_reset(failure) && !operation.retry_safe);
    }
    if (response.status < 200 || response.status > 299) {
        // The service's own explanation is preferred; without the header the operator sees the
        // bare status, such as "HTTP 503".
        const std::string detail = response.headers.value("szlahu_error");
        throw SzamlazzError(operation.refusal +
                            (detail.empty() ? "HTTP " + std::to_string(response.status) : detail));
    }
    return {std::move(response.body), std::move(response.headers)};
}

// Drops a namespace prefix, so "ns2:taxpayerData" and "taxpayerData" compare equal. The view
// points into the node's name and lives only as long as the document.
std::string_view local_name(const char* name)
{
    const std::string_view full(name);
    const auto colon = full.rfind(':');
    return colon == std::string_view::npos ? full : full.substr(colon + 1);
}

// Depth-first search in document order that starts with the element itself and ignores namespaces.
// The first match wins, so when a name occurs at several levels the caller must narrow the
// starting element first. An empty node in or no match gives an empty node.
pugi::xml_node local(pugi::xml_node element, std::string_view name)
{
    if (!element)
        return {};
    if (element.type() == pugi::node_element && local_name(element.name()) == name)
        return element;
    for (auto child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        if (auto found = local(child, name))
            return found;
    }
    return {};
}

// Trimmed text of the first match at any depth, the element itself included. A missing element and
// an empty one both give "".
std::string local_text(pugi::xml_node element, std::string_view name)
{
    const auto found = local(element, name);
    return found ? common::trim(found.child_value()) : std::string{};
}

// Looks at direct children only. Needed where a name repeats deeper down or equals the parent's
// own name: in an address "cim" that holds a street "cim", local_text would stop at the outer
// element.
std::string local_child_text(pugi::xml_node element, std::string_view name)
{
    if (!element)
        return {};
    for (auto child = element.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element && local_name(child.name()) == name)
            return common::trim(child.child_value());
    return {};
}

// The namespace a node's name resolves to, looking up its prefix through the ancestors.
std::string namespace_of(pugi::xml_node node)
{
    const std::string_view full(node.name());
    const auto colon = full.find(':');
    const std::string attribute =
        colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(full.substr(0, colon));
    // The nearest declaration wins, so the walk starts at the node itself and goes outwards.
    for (auto at = node; at; at = at.parent())
        if (auto found = at.attribute(attribute.c_str()))
            return found.value();
    return {};
}

// Forces UTF-8 whatever encoding the XML declares, and also refuses input without a root element.
// load_buffer copies the text, so the body need not outlive the document, but node handles taken
// from the document must not outlive it.
bool parse_xml(pugi::xml_document& document, const std::string& body)
{
    const auto result =
        document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
    return result && document.document_element();
}

Decimal money_text(const std::string& text)
{
    if (common::trim(text).empty())
        return Decimal{};
    const auto value = decimal_from_text(text);
    if (!value)
        return Decimal{};
    return value->round_half_up(2);
}

// Accepts "true" in any letter case or "1", with blanks around it. Anything else, a missing
// element's "" included, counts as failure.
bool truthy_text(const std::string& text)
{
    const std::string lower = common::ascii_lower(common::trim(text));
    return lower == "true" || lower == "1";
}

std::string or_default(const std::string& text, const char* fallback)
{
    return text.empty() ? fallback : text;
}

// Trims separators left at the ends when parts of an address are missing: with no postal code and
// city, " , Fő utca 1" becomes "Fő utca 1". Separators inside the text stay.
std::string strip_blanks_and_commas(const std::string& text)
{
    std::size_t start = 0;
    std::size_t end = text.size();
    const auto strip = [](char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (start < end && strip(text[start]))
        ++start;
    while (end > start && strip(text[end - 1]))
        --end;
    return text.substr(start, end - start);
}

// Joins with single spaces and skips empty parts, so an absent floor or door leaves no double
// space.
std::string join_non_empty(const std::vector<std::string>& parts)
{
    std::string out;
    for (const auto& part : parts) {
        if (part.empty())
            continue;
        if (!out.empty())
            out += ' ';
        out += part;
    }
    return out;
}

// Reads both forms of a successful invoice answer: a bare PDF with its data in the headers, or an
// XML reply with the PDF embedded as base64.
InvoiceResult invoice_answer(const Answer& answer)
{
    // The form is decided by the first bytes of the body, not by the content type.
    if (answer.body.compare(0, 4, "%PDF") == 0) {
        // These header values arrive percent-encoded and must be decoded before they are trimmed
        // or read as money.
        const std::string number = common::trim(percent_decode(answer.headers.value("szlahu_szamlaszam")));
        // A PDF means the document exists, so a missing number is reported with the same flag as a
        // reset on a creating call, and the PDF goes along in the error for the caller to keep.
        if (number.empty())
            throw SzamlazzError(
                "A Számlázz.hu PDF-et küldött vissza, de a létrejött bizonylat száma hiányzik a "
                "válasz fejlécéből. Újrapróbálás előtt ellenőrizd a Számlázz.hu számlalistáját.",
                true, answer.body);
        InvoiceResult result;
        result.invoice_number = number;
        result.net_total = money_text(percent_decode(answer.headers.value("szlahu_nettovegosszeg")));
        result.gross_total = money_text(percent_decode(answer.headers.value("szlahu_bruttovegosszeg")));
        result.customer_account_url = percent_decode(answer.headers.value("szlahu_vevoifiokurl"));
        result.pdf = answer.body;
        return result;
    }
    pugi::xml_document document;
    if (!parse_xml(document, answer.body))
        throw SzamlazzError("A Számlázz.hu nem értelmezhető választ adott.");
    const std::string ns = agent_namespace("xmlszamlavalasz");
    // Only direct children of the root in the agent's response namespace count, so an element of
    // the same name nested deeper or from another namespace cannot be taken for the answer.
    const auto child = [&](std::string_view name) -> std::string {
        for (auto node = document.document_element().first_child(); node; node = node.next_sibling())
            if (node.type() == pugi::node_element && local_name(node.name()) == name &&
                namespace_of(node) == ns)
                return common::trim(node.child_value());
        return {};
    };
    if (!truthy_text(child("sikeres")))
        throw SzamlazzError("Számlázási hiba (" + or_default(child("hibakod"), "?") +
                            "): " + or_default(child("hibauzenet"), "ismeretlen hiba"));
    InvoiceResult result;
    result.invoice_number = child("szamlaszam");
    result.net_total = money_text(child("szamlanetto"));
    result.gross_total = money_text(child("szamlabrutto"));
    const std::string pdf = child("pdf");
    // The PDF is optional; result.pdf keeps its default when the element is absent or empty. One
    // that is present but undecodable fails the whole call.
    if (!pdf.empty()) {
        const auto bytes = lenient_base64_decode(pdf);
        if (!bytes)
            throw SzamlazzError("A Számlázz.hu számla-PDF válasza sérült.");
        result.pdf = *bytes;
    }
    result.customer_account_url = child("vevoifiokurl");
    return result;
}

// Unlike the invoice parser this one searches at any depth and without regard to namespace. It
// serves both issuing and reversing a receipt, since both answers have the same shape.
ReceiptResult receipt_answer(const Answer& answer)
{
    pugi::xml_document document;
    if (!parse_xml(document, answer.body))
        throw SzamlazzError("A Számlázz.hu nem értelmezhető nyugtaválaszt adott.");
    const auto root = document.document_element();
    if (!truthy_text(local_text(root, "sikeres")))
        throw SzamlazzError("Nyugtakészítési hiba (" + or_default(local_text(root, "hibakod"), "?") +
                            "): " + or_default(local_text(root, "hibauzenet"), "ismeretlen hiba"));
    const auto receipt = local(root, "nyugta");
    ReceiptResult result;
    result.receipt_number = local_text(local(receipt, "alap"), "nyugtaszam");
    // The number identifies the receipt to the caller, so a reply that claims success without it
    // is refused.
    if (result.receipt_number.empty())
        throw SzamlazzError("A Számlázz.hu sikeres választ adott, de a nyugtaszám hiányzik.");
    // Searching inside "totalossz" first keeps a "brutto" that belongs to a single receipt line
    // from being taken as the total. Without that element the total is zero.
    const auto totals = local(receipt, "totalossz");
    result.gross_total = totals ? money_text(local_text(totals, "brutto")) : Decimal{};
    const std::string pdf = local_text(root, "nyugtaPdf");
    if (!pdf.empty()) {
        const auto bytes = lenient_base64_decode(pdf);
        if (!bytes)
            throw SzamlazzError("A Számlázz.hu nyugta-PDF válasza sérült.");
        result.pdf = *bytes;
    }
    return result;
}

// Replaces the five named XML entities and numeric references in a single pass. Output is not
// scanned again, so "&amp;lt;" becomes "&lt;" and not "<". Anything unrecognised is copied as it
// stands.
std::string resolve_character_references(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out.push_back(text[i++]);
            continue;
        }
        const auto end = text.find(';', i);
        // A semicolon more than 12 characters away cannot close a reference handled here (the
        // longest usual form, "&#x10FFFF;", spans 9), so the ampersand is taken as plain text.
        if (end == std::string::npos || end - i > 12) {
            out.push_back(text[i++]);
            continue;
        }
        const std::string name = text.substr(i + 1, end - i - 1);
        long code = -1;
        if (name == "lt")
            code = '<';
        else if (name == "gt")
            code = '>';
        else if (name == "amp")
            code = '&';
        else if (name == "quot")
            code = '"';
        else if (name == "apos")
            code = '\'';
        else if (name.size() > 1 && name[0] == '#') {
            // "#x41" is read in base 16 and "#65" in base 10; both give "A".
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string digits = name.substr(hex ? 2 : 1);
            char* stop = nullptr;
            code = digits.empty() ? -1 : std::strtol(digits.c_str(), &stop, hex ? 16 : 10);
            // stop stays null when there were no digits, and points at the first unread character
            // otherwise, so "&#12z;" is rejected. Zero and values above the last Unicode code
            // point are refused too.
            if (stop == nullptr || *stop != '\0' || code <= 0 || code > 0x10FFFF)
                code = -1;
        }
        if (code < 0) {
            // Copies only the ampersand and goes on right behind it, so a valid reference that
            // starts before the found semicolon is still seen.
            out.push_back(text[i++]);
            continue;
        }
        common::append_utf8(out, static_cast<char32_t>(code));
        i = end + 1;
    }
    return out;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The text of the first <Rate unit="1" curr="EUR">...</Rate> with exactly those two attributes.
std::optional<std::string> eur_rate_text(const std::string& body)
{
    static const std::string open = "<Rate unit=\"1\"";
    static const std::string currency = "curr=\"EUR\">";
    static const std::string close = "</Rate>";
    for (std::size_t at = body.find(open); at != std::string::npos; at = body.find(open, at + 1)) {
        std::size_t i = at + open.size();
        const std::size_t spaces = i;
        while (i < body.size() && is_space(body[i]))
            ++i;
        // At least one blank must separate the two attributes, and the currency must follow at
        // once. A rate for another currency fails here and the search goes on.
        if (i == spaces || body.compare(i, currency.size(), currency) != 0)
            continue;
        i += currency.size();
        const auto end = body.find(close, i);
        // An empty rate is passed over like a foreign currency; a later element may still hold a
        // value.
        if (end == std::string::npos || end == i)
            continue;
        return body.substr(i, end - i);
    }
    return std::nullopt;
}

} // namespace

std::string percent_decode(std::string_view value)
{
    return common::percent_decode_lenient(value);
}

// Ignores characters outside the base64 alphabet, such as the line breaks of wrapped text, then
// checks the shape strictly. Returns nullopt for damaged input, while input with nothing left to
// decode passes the checks with length 0.
std::optional<std::string> lenient_base64_decode(std::string_view text)
{
    std::string kept;
    kept.reserve(text.size());
    for (const char c : text)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
            c == '/' || c == '=')
            kept.push_back(c);
    const auto first_pad = kept.find('=');
    if (first_pad != std::string::npos) {
        // Padding may be one or two "=" at the very end: "QQ==" passes, "QQ=A" and "Q===" do not.
        if (kept.size() - first_pad > 2 || kept.find_first_not_of('=', first_pad) != std::string::npos)
            return std::nullopt;
    }
    // Checked after filtering, as only the kept characters form groups of four; "QQ" without its
    // padding is refused.
    if (kept.size() % 4 != 0)
        return std::nullopt;
    try {
        const auto bytes = common::base64_decode(kept);
        return std::string(bytes.begin(), bytes.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Builds the operator's text from the failure. After a reset the advice depends on retry_safe: a
// lookup may be repeated, while a creating call first needs a look at the service's invoice list,
// because the document may exist already.
std::string network_error_message(std::string_view failure, std::string_view operation, bool retry_safe,
                                  std::string_view web_page_url)
{
    const bool reset = is_connection_reset(failure);
    std::string out(operation);
    if (reset && retry_safe) {
        out +=
            " közben a Számlázz.hu megszakította a kapcsolatot (WinError 10054).\n\n"
            "Ez átmeneti hálózati hiba, az adatok nem sérültek. Várj néhány másodpercet, majd nyomd meg újra "
            "a "
            "cégadatok lekérését. Ha ismétlődik, ellenőrizd a kliensgép internetkapcsolatát, és próbáld meg "
            "böngészőben megnyitni a Számlázz.hu oldalát (";
        out += web_page_url;
        out += ").";
    } else if (reset) {
        out +=
            " közben megszakadt a kapcsolat a Számlázz.hu-val (WinError 10054).\n\n"
            "Ne indítsd újra automatikusan a műveletet: előbb ellenőrizd a Számlázz.hu számlalistáját, hogy "
            "létrejött-e a bizonylat. Ha nem, próbáld meg újra stabil internetkapcsolat mellett.";
    } else {
        out += " közben nem sikerült elérni a Számlázz.hu-t.\n\n"
               "Ellenőrizd az internetkapcsolatot, várj néhány másodpercet, majd próbáld újra.";
    }
    return out;
}

// Sends a ready-made XML under the field the caller names; the field decides what the service does
// with it, while messages and parsing stay those of an invoice.
InvoiceResult issue_invoice(const std::string& xml, double timeout, std::string_view field_name,
                            const AgentEndpoints& endpoints)
{
    return invoice_answer(send(INVOICE, field_name, xml, timeout, endpoints));
}

ReceiptResult issue_receipt(const std::string& xml, double timeout, const AgentEndpoints& endpoints)
{
    return receipt_answer(send(RECEIPT, RECEIPT.field, xml, timeout, endpoints));
}

ReceiptResult reverse_receipt(std::string_view agent_key, std::string_view receipt_number,
                              std::string_view call_id, double timeout, const AgentEndpoints& endpoints)
{
    // Blank credentials or a blank receipt number are refused before any request is built or sent.
    if (common::trim(agent_key).empty() || common::trim(receipt_number).empty())
        throw SzamlazzError("A nyugta sztornózásához szükséges a kibocsátó Agent kulcsa és a nyugtaszám.");
    const std::string xml = build_receipt_storno_xml(agent_key, receipt_number, call_id);
    return receipt_answer(send(RECEIPT_STORNO, RECEIPT_STORNO.field, xml, timeout, endpoints));
}

// Works on the payload alone, without network access. The three main sections must be present, but
// single fields inside them may be missing and then come out as "" or zero.
InvoiceLookupResult parse_invoice_query_response(const std::string& payload)
{
    pugi::xml_document document;
    if (!parse_xml(document, payload))
        throw SzamlazzError("A Számlázz.hu nem értelmezhető számlaadat-választ adott.");
    const auto root = document.document_element();
    // A failed query is recognised by its root: the service then answers with the general invoice
    // reply instead of invoice data.
    if (local_name(root.name()) == "xmlszamlavalasz")
        throw SzamlazzError("Számlalekérdezési hiba (" + or_default(local_text(root, "hibakod"), "?") +
                            "): " + or_default(local_text(root, "hibauzenet"), "ismeretlen hiba"));
    // Later fields are read from these sections and not from the root, because names such as
    // "nev", "adoszam" and "cim" occur for both buyer and issuer.
    const auto base = local(root, "alap");
    const auto buyer = local(root, "vevo");
    const auto totals = local(root, "totalossz");
    if (!base || !buyer || !totals)
        throw SzamlazzError("A lekért bizonylat nem tartalmaz teljes számlaadatokat.");
    InvoiceLookupResult result;
    result.invoice_number = local_text(base, "szamlaszam");
    result.buyer_name = local_text(buyer, "nev");
    // The buyer element itself is named "vevo", so its address is searched among its descendants only.
    pugi::xml_node buyer_address;
    for (auto child = buyer.first_child(); child && !buyer_address; child = child.next_sibling())
        if (child.type() == pugi::node_element)
            buyer_address = local(child, "cim");
    // The outer "cim" is the address and its child "cim" the street, hence the direct-child
    // lookups. Gives "1011 Budapest, Fő utca 1".
    if (buyer_address)
        result.buyer_address = strip_blanks_and_commas(local_child_text(buyer_address, "irsz") + " " +
                                                       local_child_text(buyer_address, "telepules") + ", " +
                                                       local_child_text(buyer_address, "cim"));
    result.buyer_tax_number = local_text(buyer, "adoszam");
    result.buyer_email = local_text(buyer, "email");
    result.payment_method = local_text(base, "fizmod");
    result.currency = common::to_upper(local_text(base, "devizanem"));
    result.net_total = money_text(local_text(totals, "netto"));
    result.gross_total = money_text(local_text(totals, "brutto"));
    result.issued_at = local_text(base, "kelt");
    // The issuer is optional; without it the issuer fields keep their defaults.
    const auto issuer = local(root, "szallito");
    if (issuer) {
        // Direct children only, so that the bank's own "nev" is not returned as the issuer's name.
        result.issuer_name = local_child_text(issuer, "nev");
        result.issuer_tax_number = local_child_text(issuer, "adoszam");
        pugi::xml_node issuer_address;
        for (auto child = issuer.first_child(); child && !issuer_address; child = child.next_sibling())
            if (child.type() == pugi::node_element)
                issuer_address = local(child, "cim");
        if (issuer_address)
            result.issuer_address = join_non_empty({local_child_text(issuer_address, "irsz"),
                                                    local_child_text(issuer_address, "telepules"),
                                                    local_child_text(issuer_address, "cim")});
        pugi::xml_node bank;
        for (auto child = issuer.first_child(); child && !bank; child = child.next_sibling())
            if (child.type() == pugi::node_element)
                bank = local(child, "bank");
        // Without a bank element the node is empty, and both lookups return "".
        result.issuer_bank_name = local_child_text(bank, "nev");
        result.issuer_bank_account = local_child_text(bank, "bankszamla");
    }
    return result;
}

InvoiceLookupResult query_invoice(std::string_view agent_key, std::string_view invoice_number, double timeout,
                                  const AgentEndpoints& endpoints)
{
    const std::string xml = build_invoice_query_xml(agent_key, invoice_number);
    return parse_invoice_query_response(
        send(INVOICE_QUERY, INVOICE_QUERY.field, xml, timeout, endpoints).body);
}

// Checks the answer in layers: the call succeeded, the number is valid, the taxpayer data is
// there, and at the end name and address are filled. Each layer has its own message, so the
// operator can tell a failed call from a wrong tax number.
TaxpayerResult query_taxpayer(std::string_view agent_key, std::string_view tax_number, double timeout,
                              const AgentEndpoints& endpoints)
{
    const std::string xml = build_taxpayer_xml(agent_key, tax_number);
    const Answer answer = send(TAXPAYER, TAXPAYER.field, xml, timeout, endpoints);
    pugi::xml_document document;
    if (!parse_xml(document, answer.body))
        throw SzamlazzError("A Számlázz.hu nem értelmezhető cégadat-választ adott.");
    const auto root = document.document_element();
    if (common::ascii_lower(local_text(root, "funcCode")) != "ok")
        throw SzamlazzError("Cégadat-lekérdezési hiba: " +
                            or_default(local_text(root, "message"), "ismeretlen hiba"));
    if (common::ascii_lower(local_text(root, "taxpayerValidity")) != "true")
        throw SzamlazzError("Az adószám nem érvényes, vagy nem található.");
    const auto data = local(root, "taxpayerData");
    if (!data)
        throw SzamlazzError("A válasz nem tartalmaz adózói adatokat.");
    TaxpayerResult result;
    result.name = local_text(data, "taxpayerName");
    std::string identity = local_text(data, "taxpayerId");
    // Without an id in the answer, the first eight digits of the number asked for stand in:
    // "12345678-2-41" gives "12345678".
    if (identity.empty()) {
        for (const char c : tax_number)
            if (c >= '0' && c <= '9' && identity.size() < 8)
                identity.push_back(c);
    }
    const auto vat_code = local(data, "vatCode");
    const auto county_code = local(data, "countyCode");
    // The full form, such as "12345678-2-41", is used only when both code elements exist;
    // otherwise the bare id is returned, not a half-built number.
    result.tax_number = vat_code && county_code ? identity + "-" + local_text(data, "vatCode") + "-" +
                                                      local_text(data, "countyCode")
                                                : identity;
    pugi::xml_node chosen;
    std::vector<pugi::xml_node> items;
    // Gathers address items at any depth in document order. It is a std::function because the
    // lambda has to call itself.
    const std::function<void(pugi::xml_node)> collect = [&](pugi::xml_node node) {
        for (auto child = node.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element)
                continue;
            if (local_name(child.name()) == "taxpayerAddressItem")
                items.push_back(child);
            collect(child);
        }
    };
    collect(data);
    // The item marked "HQ" is preferred wherever it stands in the list; failing that, the first
    // address is used.
    for (const auto& item : items)
        if (local_text(item, "taxpayerAddressType") == "HQ") {
            chosen = item;
            break;
        }
    if (!chosen && !items.empty())
        chosen = items.front();
    if (chosen) {
        std::vector<std::string> parts;
        // The order of the names is the order in the printed address; parts the answer lacks are
        // skipped when joined.
        for (const char* name : {"streetName", "publicPlaceCategory", "number", "building", "staircase",
                                 "floor", "door", "lotNumber"})
            parts.push_back(local_text(chosen, name));
        result.address = strip_blanks_and_commas(local_text(chosen, "postalCode") + " " +
                                                 local_text(chosen, "city") + ", " + join_non_empty(parts));
    }
    if (result.name.empty() || result.address.empty())
        throw SzamlazzError("A Számlázz.hu nem adott vissza teljes cégnevet és székhelycímet.");
    return result;
}

// Downloads the rates page and takes the EUR rate from it. A failed download, a missing rate and
// an unreadable rate each give their own error.
Decimal fetch_current_eur_rate(double timeout, const AgentEndpoints& endpoints)
{
    http::ClientOptions options;
    options.connect_timeout = to_ms(timeout);
    options.total_timeout = to_ms(timeout);
    options.ca_file = endpoints.ca_file;
    options.user_agent = AGENT_USER_AGENT;
    std::string body;
    try {
        http::HttpClient client(options);
        http::ClientRequest request;
        request.url = endpoints.mnb_rates_url;
        request.follow_redirects = true;
        body = portal::decode_utf8_replacing(client.send(request).body);
    } catch (const http::HttpError& error) {
        throw SzamlazzError(std::string("Az MNB EUR árfolyam nem tölthető le: ") + error.what());
    }
    // The references are resolved first because eur_rate_text looks for literal tags, which it
    // would not find while the rates are still escaped as "&lt;Rate".
    const auto text = eur_rate_text(resolve_character_references(body));
    if (!text)
        throw SzamlazzError("Az MNB válaszában nem található aktuális EUR árfolyam.");
    const auto rate = exchange_rate_from_text(*text);
    if (!rate)
        throw SzamlazzError("Az MNB EUR árfolyam formátuma hibás.");
    return *rate;
}

// Returns the given rate when it is above 1 and otherwise gets a current one. Text that cannot be
// read counts as zero, so an empty or malformed setting leads to a download instead of an error.
Decimal valid_exchange_rate(const Json& exchange_rate, const RateFetcher& fetch)
{
    Decimal rate;
    if (exchange_rate.is_string()) {
        // Accepts a decimal comma: "398,25" is read as 398.25.
        std::string text = common::trim(exchange_rate.get<std::string>());
        for (char& c : text)
            if (c == ',')
                c = '.';
        rate = decimal_from_text(text).value_or(Decimal{});
    } else {
        rate = decimal_from_json(exchange_rate).value_or(Decimal{});
    }
    const Decimal one = Decimal::from_units(1, 0);
    // A rate of exactly 1 is replaced as well. The caller's fetch is used when set, the MNB
    // download otherwise, and at most one attempt is made.
    if (rate <= one)
        rate = fetch ? fetch() : fetch_current_eur_rate();
    // Checks the fetched rate against the same limit, so the function never returns 1 or less.
    if (rate <= one)
        throw SzamlazzError("Az EUR árfolyam érvénytelen vagy túl alacsony.");
    return rate;
}

// Trims both inputs, allows 12 seconds, and wraps the one result in an array, so callers receive a
// list of matches. Failures pass through as SzamlazzError.
Json perform_company_lookup(const std::string& tax_number, const std::string& agent_key,
                            const AgentEndpoints& endpoints)
{
    const TaxpayerResult result =
        query_taxpayer(common::trim(agent_key), common::trim(tax_number), 12, endpoints);
    return Json::array(
        {Json{{"name", result.name}, {"taxNumber", result.tax_number}, {"address", result.address}}});
}

// Ordinary invoice field with a 30 second limit; calls that need another field go through
// issue_invoice directly.
InvoiceResult perform_invoice_issue(const std::string& xml, const AgentEndpoints& endpoints)
{
    return issue_invoice(xml, 30, FIELD_INVOICE, endpoints);
}

ReceiptResult perform_receipt_issue(const std::string& xml, const AgentEndpoints& endpoints)
{
    return issue_receipt(xml, 30, endpoints);
}

} // namespace vyx::billing
