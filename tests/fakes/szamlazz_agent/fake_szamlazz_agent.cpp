/*
 * Plays the invoicing Agent for tests: it takes multipart posts on a loopback TLS server, checks
 * their shape strictly and answers with canned or generated documents. A request goes through
 * handle(), which checks the body, parses the XML, records what it saw and then picks a queued, a
 * set or a built-in answer. Server threads and the test thread share the expectations, answers and
 * logs, so these are touched under m_mutex once the server runs, while waiting is done with the
 * mutex released. Built-in answers draw their numbers from one counter and their totals from the
 * request's own lines. The static builders use no shared state, so tests can call them to prepare
 * answers and built_in() can call them while it holds the lock.
 */
#include "fake_szamlazz_agent.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include <pugixml.hpp>

#include "common/crypto.h"
#include "common/decimal.h"
#include "http/multipart.h"
#include "http/response.h"

namespace vyx::test
{

namespace http = vyx::http;

namespace
{

// Drops the prefix up to the first colon, so "ns2:vatCode" gives "vatCode" and a name without a
// colon comes back whole. Element lookups here compare these local names, so they work whichever
// prefix the client chose.
std::string local_name(const char* name)
{
    std::string text(name);
    const auto colon = text.find(':');
    return colon == std::string::npos ? text : text.substr(colon + 1);
}

// The counterpart of local_name: "ns2:vatCode" gives "ns2", and an unprefixed name gives an empty
// string, which namespace_of takes as the default namespace.
std::string prefix_of(const char* name)
{
    std::string text(name);
    const auto colon = text.find(':');
    return colon == std::string::npos ? std::string{} : text.substr(0, colon);
}

// The namespace URI bound to the prefix at node (walking up to the root).
std::string namespace_of(pugi::xml_node node)
{
    // pugixml does not resolve namespaces, so the declaration is looked up by hand: "xmlns" for an
    // unprefixed name, "xmlns:ns2" for the prefix ns2.
    const std::string prefix = prefix_of(node.name());
    const std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
    // The search starts at the node itself, since an element may declare its own namespace, and
    // the nearest declaration wins over those of its ancestors.
    for (auto at = node; at; at = at.parent()) {
        if (auto found = at.attribute(attribute.c_str()))
            return found.value();
    }
    return {};
}

// The first element of that local name at or below node, in document order.
pugi::xml_node first_named(pugi::xml_node node, const std::string& name)
{
    // The node is tested before its children, which makes the result the first match in document
    // order, and node itself may be that match. The type test keeps text, comments and the
    // document node out.
    if (node.type() == pugi::node_element && local_name(node.name()) == name)
        return node;
    for (auto child : node.children()) {
        if (auto found = first_named(child, name))
            return found;
    }
    // A null node converts to false, which is how both the recursion and text_of see that nothing
    // was found.
    return {};
}

// A missing element and an element without text both give an empty string; callers that must tell
// them apart need first_named.
std::string text_of(pugi::xml_node node, const std::string& name)
{
    auto found = first_named(node, name);
    return found ? std::string(found.text().get()) : std::string{};
}

// The sum of one element's values over the document's items.
std::string sum_of(pugi::xml_node root, const std::string& element)
{
    // Starts from zero with two decimals, so a document without items still yields a total.
    auto total = common::Decimal::from_units(0, 2);
    std::vector<pugi::xml_node> items;
    // The lambda takes itself as a parameter because a lambda cannot name itself to recurse.
    auto walk = [&](auto&& self, pugi::xml_node node) -> void {
        for (auto child : node.children()) {
            if (child.type() != pugi::node_element)
                continue;
            // An item is collected and not searched for further items, so a tetel nested in
            // another would not be counted a second time.
            if (local_name(child.name()) == "tetel")
                items.push_back(child);
            else
                self(self, child);
        }
    };
    walk(walk, root);
    for (auto item : items) {
        // Takes the first element of that name inside the item; an item that lacks it adds
        // nothing. Two items with brutto 1000 and 270 give 1270, and a third without brutto leaves
        // it at 1270.
        const std::string value = text_of(item, element);
        if (!value.empty())
            total = total + common::Decimal::from_string(value);
    }
    // Rounding happens once, on the finished sum, so fractions of single items are not lost one by
    // one.
    return total.round_half_up(2).to_string();
}

// Escapes character by character, so the ampersands it adds are not escaped again. Bytes outside
// the four cases pass through unchanged, which keeps UTF-8 text intact.
std::string xml_escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

// The presets are written without the lock because the server has not been started yet. The route
// captures this, which is why the object cannot be copied and must outlive the running server.
SzamlazzAgentFake::SzamlazzAgentFake()
{
    // One thread per connection lets a delayed answer hold up its own connection without blocking
    // the others; it also means handle() can run several times at once.
    m_server.options().mode = http::RunMode::thread_per_connection;
    m_server.options().stop_grace = std::chrono::milliseconds(200);
    m_expectations = {
        {RECEIPT, {"receipt.xml", "xmlnyugtacreate"}}, {RECEIPT_REVERSAL, {"receipt.xml", "xmlnyugtast"}},
        {INVOICE, {"invoice.xml", "xmlszamla"}},       {INVOICE_REVERSAL, {"invoice.xml", "xmlszamlast"}},
        {TAXPAYER, {"taxpayer.xml", "xmltaxpayer"}},   {INVOICE_QUERY, {"invoice-query.xml", "xmlszamlaxml"}},
    };
    m_server.router().post("/szamla/", [this](const http::Request& request) { return handle(request); });
}

// The server is stopped before any member goes away. m_server is declared first and so destroyed
// last; without this call a handler could still run after the mutex and the maps were gone.
SzamlazzAgentFake::~SzamlazzAgentFake()
{
    stop();
}

void SzamlazzAgentFake::start()
{
    m_server.start();
}

void SzamlazzAgentFake::stop()
{
    // The check lets a test stop the fake itself and the destructor call stop() again afterwards.
    if (m_server.running())
        m_server.stop();
}

std::string SzamlazzAgentFake::url() const
{
    return m_server.url("/szamla/");
}

// Replaces the preset if the action already has one, otherwise adds a new action. handle() copies
// the entry under the lock, so a request already past that point keeps the old expectation.
void SzamlazzAgentFake::expect_action(const std::string& action, std::string filename, std::string root_name)
{
    std::lock_guard lock(m_mutex);
    m_expectations[action] = {std::move(filename), std::move(root_name)};
}

void SzamlazzAgentFake::set_accepted_keys(std::vector<std::string> keys)
{
    std::lock_guard lock(m_mutex);
    m_accepted_keys = std::move(keys);
}

// Stays in force for later requests, but answers queued with push_answer for the same action are
// used up first.
void SzamlazzAgentFake::set_answer(const std::string& action, Answer answer)
{
    std::lock_guard lock(m_mutex);
    m_answers[action] = std::move(answer);
}

// Removes the set answer and whatever is still queued, so the action falls back to its built-in
// answer.
void SzamlazzAgentFake::clear_answer(const std::string& action)
{
    std::lock_guard lock(m_mutex);
    m_answers.erase(action);
    m_queued.erase(action);
}

// Queued answers are used first in, first out, one per request. With two pushed, the third request
// gets the set answer, or the built-in one if none is set.
void SzamlazzAgentFake::push_answer(const std::string& action, Answer answer)
{
    std::lock_guard lock(m_mutex);
    m_queued[action].push_back(std::move(answer));
}

void SzamlazzAgentFake::set_invoice_as_xml(bool value)
{
    std::lock_guard lock(m_mutex);
    m_invoice_as_xml = value;
}

// The text is put into built-in receipt and invoice answers as given, without parsing or rounding,
// so a test can report a total that differs from the lines. An empty optional brings the computed
// sum back.
void SzamlazzAgentFake::set_reported_gross(std::optional<std::string> gross)
{
    std::lock_guard lock(m_mutex);
    m_reported_gross = std::move(gross);
}

void SzamlazzAgentFake::set_delay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    m_delay = delay;
}

// Returns a copy, so the caller can go through it while server threads keep adding. Requests
// turned away by refuse() are not in it; those refused for their agent key are.
std::vector<SzamlazzAgentFake::Received> SzamlazzAgentFake::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<SzamlazzAgentFake::Received> SzamlazzAgentFake::requests(const std::string& action) const
{
    std::lock_guard lock(m_mutex);
    std::vector<Received> out;
    std::copy_if(m_requests.begin(), m_requests.end(), std::back_inserter(out),
                 [&](const Received& received) { return received.action == action; });
    return out;
}

std::vector<std::string> SzamlazzAgentFake::refusals() const
{
    std::lock_guard lock(m_mutex);
    return m_refusals;
}

// Receipts and invoices share this list, in the order their numbers were drawn. Queued and set
// answers add nothing to it.
std::vector<std::string> SzamlazzAgentFake::issued_numbers() const
{
    std::lock_guard lock(m_mutex);
    return m_issued;
}

// Notes the bare reason for refusals(), then sends it with the "fake agent: " prefix in both body
// and header, so a failing client test shows that the fake itself objected. Each such refusal
// carries status 400 and code 57.
http::Response SzamlazzAgentFake::refuse(const std::string& reason)
{
    {
        std::lock_guard lock(m_mutex);
        m_refusals.push_back(reason);
    }
    http::Response response(400, "fake agent: " + reason, "text/plain; charset=utf-8");
    response.header("szlahu_error", "fake agent: " + reason);
    response.header("szlahu_error_code", "57");
    return response;
}

// The checks run from the outside in: multipart framing, the single part, its file name and type,
// then the XML and its root. The first one that fails decides the refusal, and the request is
// recorded only after the last has passed.
http::Response SzamlazzAgentFake::handle(const http::Request& request)
{
    Received received;
    received.content_type = request.headers().value("Content-Type");
    received.user_agent = request.headers().value("User-Agent");
    const auto boundary = http::multipart_boundary(received.content_type);
    if (!boundary)
        return refuse("not multipart/form-data: " + received.content_type);
    const std::string body = request.body_text();
    // rfind with position 0 is a starts-with test. It is stricter than multipart itself, which
    // allows a preamble before the first boundary.
    if (body.rfind("--" + *boundary + "\r\n", 0) != 0)
        return refuse("body does not open with the boundary");
    const std::string closing = "\r\n--" + *boundary + "--\r\n";
    // The size comparison must come first: the subtraction below is unsigned and would wrap round
    // on a body shorter than the closing boundary. Bytes after the final line break are refused
    // too.
    if (body.size() < closing.size() ||
        body.compare(body.size() - closing.size(), closing.size(), closing) != 0)
        return refuse("body does not end with the closing boundary");
    std::vector<http::FormPart> parts;
    try {
        // Parser failures are turned into a refusal carrying the parser's message, so a malformed
        // body gets an answer and is noted like the other refusals.
        parts = http::parse_multipart(request);
    } catch (const std::exception& error) {
        return refuse(std::string("multipart: ") + error.what());
    }
    if (parts.size() != 1)
        return refuse("expected one part, got " + std::to_string(parts.size()));
    const auto& part = parts.front();
    received.action = part.name;
    // A part without a file name is treated as one with an empty name, which then fails the
    // comparison with the expected name.
    received.filename = part.filename.value_or("");
    received.part_content_type = part.content_type;
    received.document = part.text();

    Expectation expectation;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_expectations.find(received.action);
        if (found == m_expectations.end())
            return refuse("unknown action " + received.action);
        expectation = found->second;
    }
    if (received.filename != expectation.filename)
        return refuse("action " + received.action + " expects file " + expectation.filename + ", got " +
                      received.filename);
    // An exact comparison: "application/xml; charset=utf-8" would be refused.
    if (received.part_content_type != "application/xml")
        return refuse("part content type " + received.part_content_type);

    pugi::xml_document document;
    if (!document.load_buffer(received.document.data(), received.document.size()))
        return refuse("document is not XML");
    const auto root = document.document_element();
    // Only the local name is compared with the expectation; the namespace is recorded for the test
    // to check and does not cause a refusal here.
    received.root_name = local_name(root.name());
    received.root_namespace = namespace_of(root);
    received.agent_key = text_of(root, "szamlaagentkulcs");
    if (received.root_name != expectation.root_name)
        return refuse("action " + received.action + " expects root " + expectation.root_name + ", got " +
                      received.root_name);
    if (received.agent_key.empty())
        return refuse("no agent key");

    Answer answer;
    std::chrono::milliseconds delay{};
    bool key_refused = false;
    bool have_answer = false;
    {
        // Recording the request, judging the key and picking the answer form one step under the
        // lock, so two simultaneous requests cannot take the same queued answer.
        std::lock_guard lock(m_mutex);
        m_requests.push_back(received);
        delay = m_delay;
        // An empty list turns the check off, so any key that got past the empty-key test above is
        // accepted.
        key_refused = !m_accepted_keys.empty() && std::find(m_accepted_keys.begin(), m_accepted_keys.end(),
                                                            received.agent_key) == m_accepted_keys.end();
        auto queued = m_queued.find(received.action);
        // A queue that has run dry stays in the map as an empty deque, so finding the entry is not
        // enough.
        if (queued != m_queued.end() && !queued->second.empty()) {
            answer = std::move(queued->second.front());
            queued->second.pop_front();
            have_answer = true;
        } else if (auto set = m_answers.find(received.action); set != m_answers.end()) {
            // Copied, not moved, because the set answer must serve later requests as well.
            answer = set->second;
            have_answer = true;
        }
    }
    // A refused key overrides a queued or set answer. built_in() takes m_mutex itself, so it has
    // to be called here, after the block above has released it.
    if (key_refused)
        answer = agent_error(401, "3", "Sikertelen bejelentkezés.");
    else if (!have_answer)
        answer = built_in(received);

    // The sleeps happen without the lock, so other requests and the test's own calls carry on
    // meanwhile. The two delays add up: a general 100 ms and 250 ms on the answer make 350 ms.
    // Refusals from the checks above return without waiting.
    if (delay.count() > 0)
        std::this_thread::sleep_for(delay);
    if (answer.delay.count() > 0)
        std::this_thread::sleep_for(answer.delay);
    http::Response response(answer.status, answer.body, answer.content_type);
    for (const auto& [name, value] : answer.headers)
        response.header(name, value);
    // The drop comes after the delays, so an answer can combine both: a long wait and then a
    // closed connection.
    if (answer.drop)
        response.set_drop_connection();
    return response;
}

SzamlazzAgentFake::Answer SzamlazzAgentFake::built_in(const Received& received)
{
    pugi::xml_document document;
    // The load result is not looked at because handle() has already parsed these same bytes
    // successfully.
    document.load_buffer(received.document.data(), received.document.size());
    const auto root = document.document_element();
    // Held until the answer is built, so drawing a number and noting it in m_issued cannot
    // interleave with another request, and the list stays in ascending order of the counter.
    std::lock_guard lock(m_mutex);
    if (received.action == RECEIPT) {
        // With no prefix in the request and a fresh counter the number is "NYGT-2026-1". Invoices
        // use the same counter, so an invoice issued next would be "E-VYX-2026-2".
        std::string prefix = text_of(root, "elotag");
        const std::string number =
            (prefix.empty() ? "NYGT" : prefix) + "-2026-" + std::to_string(m_next_number++);
        m_issued.push_back(number);
        // The argument of value_or is evaluated in any case, so the request's lines are summed
        // even when a reported gross is set.
        const std::string gross = m_reported_gross.value_or(sum_of(root, "brutto"));
        return receipt_answer(number, gross, make_pdf("Nyugta " + number));
    }
    if (received.action == INVOICE) {
        std::string prefix = text_of(root, "szamlaszamElotag");
        const std::string number =
            (prefix.empty() ? "E-VYX" : prefix) + "-2026-" + std::to_string(m_next_number++);
        m_issued.push_back(number);
        const std::string gross = m_reported_gross.value_or(sum_of(root, "bruttoErtek"));
        const std::string pdf = make_pdf("Szamla " + number);
        return m_invoice_as_xml ? invoice_xml_answer(number, gross, pdf)
                                : invoice_pdf_answer(number, gross, pdf);
    }
    // Echoes the tax number the request asked for, so the client finds its own query in the
    // answer. No document is issued and the counter does not move.
    if (received.action == TAXPAYER)
        return taxpayer_answer("Lovas Klub Kft.", text_of(root, "torzsszam"), "2", "41");
    // The reversals and the invoice query have preset expectations but no built-in answer. Tests
    // of those have to set or queue one, otherwise they get this 500 with code 999.
    return agent_error(500, "999", "A fake Agent nem ismeri ezt a kérést.");
}

SzamlazzAgentFake::Answer SzamlazzAgentFake::taxpayer_answer(const std::string& name,
                                                             const std::string& taxpayer_id,
                                                             const std::string& vat_code,
                                                             const std::string& county_code)
{
    Answer answer;
    // Some elements are in the default namespace and others under ns2, so a client has to handle
    // both. The status and content type stay at the Answer defaults, 200 and XML.
    answer.body =
        "<?xml version=\"1.0\"?><QueryTaxpayerResponse xmlns=\"http://schemas.nav.gov.hu/OSA/3.0/api\" "
        "xmlns:ns2=\"http://schemas.nav.gov.hu/OSA/3.0/data\"><header/><result><funcCode>OK</funcCode>"
        "</result><taxpayerValidity>true</taxpayerValidity><taxpayerData><taxpayerName>" +
        name + "</taxpayerName><taxNumberDetail><ns2:taxpayerId>" + taxpayer_id + "</ns2:taxpayerId>" +
        (vat_code.empty() ? "" : "<ns2:vatCode>" + vat_code + "</ns2:vatCode>") +
        (county_code.empty() ? "" : "<ns2:countyCode>" + county_code + "</ns2:countyCode>") +
        "</taxNumberDetail><taxpayerAddressList><taxpayerAddressItem><taxpayerAddressType>HQ"
        "</taxpayerAddressType><taxpayerAddress><ns2:postalCode>1051</ns2:postalCode><ns2:city>Budapest"
        "</ns2:city><ns2:streetName>Fő</ns2:streetName><ns2:publicPlaceCategory>utca"
        "</ns2:publicPlaceCategory><ns2:number>1.</ns2:number></taxpayerAddress></taxpayerAddressItem>"
        "</taxpayerAddressList></taxpayerData></QueryTaxpayerResponse>";
    return answer;
}

SzamlazzAgentFake::Answer SzamlazzAgentFake::receipt_answer(const std::string& number,
                                                            const std::string& gross, const std::string& pdf)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<xmlnyugtavalasz xmlns=\"http://www.szamlazz.hu/xmlnyugtavalasz\">"
                      "<sikeres>true</sikeres>";
    if (!pdf.empty())
        xml += "<nyugtaPdf>" + common::base64_encode(pdf) + "</nyugtaPdf>";
    // Only the gross total carries a real value; net and VAT are fixed at 0, so a test should not
    // draw conclusions from them.
    xml += "<nyugta><alap><id>1</id><nyugtaszam>" + xml_escape(number) +
           "</nyugtaszam><tipus>NY</tipus><stornozott>false</stornozott></alap>"
           "<totalossz><netto>0</netto><afa>0</afa><brutto>" +
           xml_escape(gross) + "</brutto></totalossz></nyugta></xmlnyugtavalasz>\n";
    Answer answer;
    answer.body = std::move(xml);
    return answer;
}

// The HTTP status stays 200 and no szlahu_ headers are added, so a client can learn of the failure
// only by reading sikeres in the body. For a failure told through headers use agent_error.
SzamlazzAgentFake::Answer SzamlazzAgentFake::receipt_failure(const std::string& code,
                                                             const std::string& message)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<xmlnyugtavalasz xmlns=\"http://www.szamlazz.hu/xmlnyugtavalasz\">"
                      "<sikeres>false</sikeres><hibakod>" +
                      xml_escape(code) + "</hibakod><hibauzenet>" + xml_escape(message) +
                      "</hibauzenet></xmlnyugtavalasz>\n";
    Answer answer;
    answer.body = std::move(xml);
    return answer;
}

SzamlazzAgentFake::Answer SzamlazzAgentFake::invoice_pdf_answer(const std::string& number,
                                                                const std::string& gross,
                                                                const std::string& pdf)
{
    Answer answer;
    // The body is the raw PDF, so the number and the total travel only in the headers.
    answer.body = pdf;
    answer.content_type = "application/pdf";
    if (!number.empty())
        answer.headers.emplace_back("szlahu_szamlaszam", number);
    answer.headers.emplace_back("szlahu_id", "1");
    answer.headers.emplace_back("szlahu_bruttovegosszeg", gross);
    return answer;
}

// Carries the same facts as invoice_pdf_answer, but all in the body and without szlahu_ headers.
// The net total is fixed at 0.
SzamlazzAgentFake::Answer SzamlazzAgentFake::invoice_xml_answer(const std::string& number,
                                                                const std::string& gross,
                                                                const std::string& pdf)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<xmlszamlavalasz xmlns=\"http://www.szamlazz.hu/xmlszamlavalasz\">"
                      "<sikeres>true</sikeres><szamlaszam>" +
                      xml_escape(number) + "</szamlaszam><szamlanetto>0</szamlanetto><szamlabrutto>" +
                      xml_escape(gross) + "</szamlabrutto>";
    if (!pdf.empty())
        xml += "<pdf>" + common::base64_encode(pdf) + "</pdf>";
    xml += "</xmlszamlavalasz>\n";
    Answer answer;
    answer.body = std::move(xml);
    return answer;
}

// The message goes into both the body and szlahu_error, so a client may read either; the code is
// in its header only.
SzamlazzAgentFake::Answer SzamlazzAgentFake::agent_error(int status, const std::string& code,
                                                         const std::string& message)
{
    Answer answer;
    answer.status = status;
    answer.body = message;
    answer.content_type = "text/plain; charset=utf-8";
    answer.headers.emplace_back("szlahu_error", message);
    answer.headers.emplace_back("szlahu_error_code", code);
    return answer;
}

// Without the szlahu_ headers a client sees a plain HTTP failure, as from a proxy or a broken
// server, and has no Agent code to read.
SzamlazzAgentFake::Answer SzamlazzAgentFake::http_status(int status, std::string body)
{
    Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.content_type = "text/plain; charset=utf-8";
    return answer;
}

std::string SzamlazzAgentFake::make_pdf(const std::string& line)
{
    std::string text;
    for (char c : line) {
        // Parentheses delimit a PDF string and the backslash escapes within it, so each needs a
        // backslash in front, or the text would end early or change.
        if (c == '(' || c == ')' || c == '\\')
            text += '\\';
        text += c;
    }
    const std::string stream = "BT /F1 14 Tf 72 760 Td (" + text + ") Tj ET";
    // The position in this list sets the object number, since index 0 becomes object 1. The
    // references such as "2 0 R" rely on this order, so inserting an object in the middle means
    // renumbering them.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset must be taken before the object is appended, as the table points at the
        // object's first byte. The header line is 9 bytes long, so object 1 starts at 9.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // The count is one more than the objects, 6 for these five, because entry 0 is the mandatory
    // head of the free list.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto offset : offsets) {
        std::string number = std::to_string(offset);
        // Each entry must be exactly 20 bytes, as readers jump to entries by multiplication.
        // Offset 9 is padded to "0000000009", and the space before the line break makes up the
        // twentieth byte.
        pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    // startxref gives the byte position of the word xref; readers begin at the end of the file and
    // find the table through it.
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace vyx::test
