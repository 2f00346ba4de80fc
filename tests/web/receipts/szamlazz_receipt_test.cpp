/*
 * Tests the client of the Számlázz.hu Agent in the order in which a document is made. First come
 * the money rules, then the XML that is built for receipts and invoices, then the reading of
 * answers given as text, and last the whole exchange with a fake Agent over its URL. Error texts
 * are compared word for word, because they are part of the expected behaviour. The invoice tests
 * share one sample request and change a copy of it where a case needs that.
 */
#include "web/receipts/szamlazz_receipt.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <pugixml.hpp>

#include "common/clock.h"
#include "common/crypto.h"
#include "fake_szamlazz_agent.h"

namespace vyx::web::receipts
{
namespace
{

using test::SzamlazzAgentFake;

// Default settings are enough for building XML, which sends nothing. The transport fixture
// replaces the address and the CA file.
AgentEndpoint endpoint()
{
    return agent_endpoint(Settings{});
}

std::string golden(const std::string& name)
{
    // Binary mode keeps line ends as they are, so the comparison is exact. A missing file reads as
    // an empty text and shows up as a failed comparison.
    std::ifstream in(std::string(VYX_SOURCE_ROOT) + "/tests/web/receipts/goldens/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Receipt and invoice errors share the type SzamlazzReceiptError, so one helper serves both.
// Another exception passes through and fails the test.
std::string error_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const SzamlazzReceiptError& error) {
        return error.what();
    }
    return "(no error)";
}

// The text of the first element of that name in the document (namespaces as written).
std::string element(const std::string& xml, const std::string& path)
{
    pugi::xml_document document;
    document.load_string(xml.c_str());
    // pugixml returns a null node for a path that is not found, and its value is an empty text. A
    // missing element and an empty one therefore look the same to the caller.
    return document.first_element_by_path(path.c_str()).child_value();
}

// A request that builds without an error, so a case that changes one field tests just that field.
// Its grosses add up to 4500 + 1000.50 + 4500 = 10000.50, the total that the transport test
// expects back.
InvoiceRequest german_company_invoice()
{
    InvoiceRequest request;
    request.agent_key = "key-2";
    request.external_id = "kavro-web-invoice-R2";
    request.buyer_name = "Pferd & Reiter GmbH";
    request.postal_code = "80331";
    request.city = "München";
    request.address = "Hauptstraße 1";
    request.buyer_tax_number = "DE 123.456.789";
    request.buyer_email = "buch@example.com";
    request.items = {DocumentLine{"Startdíj", 4500, 3.0, "EUT", "", "Kiss Anna / Csillag"},
                     DocumentLine{"Boxdíj", 1000.5, std::nullopt, "27", "", ""},
                     DocumentLine{"Nevezési díj", 4500, 3.0, "27", "", ""}};
    request.buyer_country = "de";
    request.invoice_language = "de";
    // The blanks are there to be trimmed: the fake Agent numbers the invoice VYXE-2026-2.
    request.invoice_prefix = " VYXE ";
    request.note = "Tavaszi kupa | SimplePay: 502";
    return request;
}

TEST(SzamlazzMoney, NetAndVatFollowFromTheGross)
{
    struct Case
    {
        double gross;
        std::string code;
        std::string net;
        std::string vat;
    };
    const Case cases[] = {
        {1000, "27", "787.40", "212.60"},  {4500, "27", "3543.31", "956.69"},
        {1000, "TAM", "1000.00", "0.00"},  {1000, " tam ", "1000.00", "0.00"},
        {1055, "5,5", "1000.00", "55.00"}, {1000.5, "27", "787.80", "212.70"},
        {1000, "0", "1000.00", "0.00"},    {1000, "F.AFA", "1000.00", "0.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code + " " + std::to_string(c.gross));
        const auto amounts = net_and_vat(money_of(c.gross), c.code);
        EXPECT_EQ(amounts.net.text(), c.net);
        EXPECT_EQ(amounts.vat.text(), c.vat);
    }
    EXPECT_EQ(error_of([] { net_and_vat(money_of(1000), "XY 5"); }), "Ismeretlen áfakulcs: XY 5");
    // A half is rounded up here: 1000.505 gives 1000.51, where rounding to even would give
    // 1000.50. An empty text counts as zero, while a text that is no number gives no value.
    EXPECT_EQ(parse_money("1000.505")->text(), "1000.51");
    EXPECT_EQ(parse_money("")->text(), "0.00");
    EXPECT_FALSE(parse_money("egy"));
}

TEST(SzamlazzRequests, ReceiptMatchesItsGolden)
{
    // The second line: 1000.50 goes as brutto 1001, quantity 0 as 1, no VAT code as 27.
    const auto xml =
        build_receipt_xml(endpoint(), " key-1 ", "kavro-web-receipt-R1", "VNYUG", "",
                          {DocumentLine{"Startdíj", 1000, std::nullopt, "27", "", "Kiss Anna / Csillag"},
                           DocumentLine{"Boxdíj", 1000.5, 0.0, "", "", ""}},
                          "Tavaszi kupa | SimplePay: 501");
    EXPECT_EQ(xml, golden("receipt_two_lines.xml"));
}

TEST(SzamlazzRequests, InvoiceMatchesItsGolden)
{
    // 1000.50 stays 1000.50; 4500 in three at 27 % gives 3543.31, 956.69 and a unit price of 1181.10.
    common::FakeClock clock;
    EXPECT_EQ(build_invoice_xml(endpoint(), german_company_invoice(), clock),
              golden("invoice_german_company.xml"));
}

// An EU number other than a Hungarian one gives subject 6 and goes into adoszamEU; a foreign one
// from outside the EU gives subject 7 and stays in adoszam. A prefix with nothing after it, or
// with a character such as # in the number, is treated like a domestic number. The text is passed
// on as typed, blanks and dots included.
TEST(SzamlazzRequests, BuyerTaxNumberDecidesTheTaxSubject)
{
    struct Case
    {
        std::string tax_number;
        std::string subject;
        std::string adoszam;
        std::string adoszam_eu;
    };
    const Case cases[] = {
        {"DE 123.456.789", "6", "", "DE 123.456.789"},
        {"EL-094259216", "6", "", "EL-094259216"},
        {"GR094259216", "6", "", "GR094259216"},
        {"CHE-123.456.789", "7", "CHE-123.456.789", ""},
        {"HU12345678", "", "HU12345678", ""},
        {"12345678-1-42", "", "12345678-1-42", ""},
        {"DE", "", "DE", ""},
        {"DE 12#4", "", "DE 12#4", ""},
    };
    common::FakeClock clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tax_number);
        // A new request for each case, so no tax number is left over from the one before.
        auto request = german_company_invoice();
        request.buyer_tax_number = c.tax_number;
        const auto xml = build_invoice_xml(endpoint(), request, clock);
        EXPECT_EQ(element(xml, "/xmlszamla/vevo/adoalany"), c.subject);
        EXPECT_EQ(element(xml, "/xmlszamla/vevo/adoszam"), c.adoszam);
        EXPECT_EQ(element(xml, "/xmlszamla/vevo/adoszamEU"), c.adoszam_eu);
    }
}

// The builders throw before there is any XML to send. A case breaks one rule and is valid
// otherwise, so the text shows which check refused it.
TEST(SzamlazzRequests, RefusesWhatTheAgentMustNotGet)
{
    const std::vector<DocumentLine> good = {DocumentLine{"Startdíj", 1000, std::nullopt, "27", "", ""}};
    struct ReceiptCase
    {
        std::string key, call_id, prefix;
        std::vector<DocumentLine> items;
        std::string error;
    };
    // A key or call id of blanks counts as missing. 500 and -500 are refused because their sum is
    // zero, although neither line is zero. The line with quantity -1 has a positive gross, so it
    // passes the check of the total and reaches the one for quantities. A quantity of 0 is not an
    // error: the golden receipt shows it being sent as 1.
    const ReceiptCase receipts[] = {
        {" ", "c", "VNYUG", good, "Nincs beállítva Számla Agent kulcs."},
        {"k", " ", "VNYUG", good, "A nyugta egyedi hívásazonosítója hiányzik."},
        {"k", "c", "vnyug", good, "A nyugtaelőtag csak nagybetűt és számot tartalmazhat."},
        {"k", "c", "", good, "A nyugtaelőtag csak nagybetűt és számot tartalmazhat."},
        {"k", "c", "VNY-1", good, "A nyugtaelőtag csak nagybetűt és számot tartalmazhat."},
        {"k", "c", "VNYUG", {}, "Nulla vagy negatív végösszegű nyugta nem állítható ki."},
        {"k",
         "c",
         "VNYUG",
         {DocumentLine{"a", 500, 1.0, "27", "", ""}, DocumentLine{"b", -500, 1.0, "27", "", ""}},
         "Nulla vagy negatív végösszegű nyugta nem állítható ki."},
        {"k",
         "c",
         "VNYUG",
         {DocumentLine{"a", 500, -1.0, "27", "", ""}},
         "A nyugtatétel mennyiségének pozitívnak kell lennie."},
        {"k", "c", "VNYUG", {DocumentLine{"a", 500, 1.0, "X", "", ""}}, "Ismeretlen áfakulcs: X"},
    };
    for (const auto& c : receipts) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(error_of([&] { build_receipt_xml(endpoint(), c.key, c.call_id, c.prefix, "", c.items); }),
                  c.error);
    }

    struct InvoiceCase
    {
        std::function<void(InvoiceRequest&)> change;
        std::string error;
    };
    // Clearing the items and a single item of 0 both end in a total of zero. The change to
    // quantity -2 leaves the total at 10000.50, so it is the quantity that is refused.
    const InvoiceCase invoices[] = {
        {[](InvoiceRequest& r) { r.agent_key = ""; }, "Nincs beállítva Számla Agent kulcs."},
        {[](InvoiceRequest& r) { r.buyer_name = " "; }, "A számlázási név és a teljes cím kötelező."},
        {[](InvoiceRequest& r) { r.postal_code = ""; }, "A számlázási név és a teljes cím kötelező."},
        {[](InvoiceRequest& r) { r.city = ""; }, "A számlázási név és a teljes cím kötelező."},
        {[](InvoiceRequest& r) { r.address = ""; }, "A számlázási név és a teljes cím kötelező."},
        {[](InvoiceRequest& r) { r.items.clear(); },
         "Nulla vagy negatív végösszegű számla nem állítható ki."},
        {[](InvoiceRequest& r) {
             r.items = {DocumentLine{"a", 0, 1.0, "27", "", ""}};
         },
         "Nulla vagy negatív végösszegű számla nem állítható ki."},
        {[](InvoiceRequest& r) { r.items[0].quantity = -2.0; },
         "A számlatétel mennyiségének pozitívnak kell lennie."},
    };
    common::FakeClock clock;
    for (const auto& c : invoices) {
        SCOPED_TRACE(c.error);
        // The change is applied to a fresh copy, so the cases do not build on each other.
        auto request = german_company_invoice();
        c.change(request);
        EXPECT_EQ(error_of([&] { build_invoice_xml(endpoint(), request, clock); }), c.error);
    }
}

TEST(SzamlazzAnswers, ReceiptAnswersAreReadByLocalName)
{
    const std::string pdf = "%PDF-1.4 nyugta";
    // The answer uses a namespace prefix, an upper-case TRUE, a line break within the base64 text
    // and blanks around the number. All of these have to be accepted.
    const std::string ok =
        R"(<ns2:xmlnyugtavalasz xmlns:ns2="urn:x"><ns2:sikeres>TRUE</ns2:sikeres>)"
        R"(<ns2:nyugtaPdf>)" +
        common::base64_encode(pdf).insert(4, "\n  ") +
        R"(</ns2:nyugtaPdf><ns2:nyugta><ns2:alap><ns2:nyugtaszam> VNYUG-2026-7 </ns2:nyugtaszam>)"
        R"(</ns2:alap><ns2:totalossz><ns2:brutto>1001.0</ns2:brutto></ns2:totalossz></ns2:nyugta>)"
        R"(</ns2:xmlnyugtavalasz>)";
    auto result = read_receipt_answer(ok);
    EXPECT_EQ(result.receipt_number, "VNYUG-2026-7");
    EXPECT_EQ(result.gross_total.text(), "1001.00");
    EXPECT_EQ(result.pdf, pdf);

    // The value 1 also means success. The total and the PDF may be missing, which gives 0.00 and
    // no PDF; the number may not.
    result = read_receipt_answer(
        "<v><sikeres>1</sikeres><nyugta><alap><nyugtaszam>N1</nyugtaszam></alap></nyugta></v>");
    EXPECT_EQ(result.receipt_number, "N1");
    EXPECT_EQ(result.gross_total.text(), "0.00");
    EXPECT_FALSE(result.pdf);

    struct Case
    {
        std::string body;
        std::string error;
    };
    // An error without code or message gets a question mark and a general text in their place. In
    // the last case the first nyugtaPdf is readable and the second one is not; there is no error,
    // so the first one is used.
    const Case cases[] = {
        {"nem xml", "A Számlázz.hu nem értelmezhető nyugtaválaszt adott."},
        {"<v><sikeres>false</sikeres><hibakod>57</hibakod><hibauzenet>Rossz kulcs</hibauzenet></v>",
         "Nyugtakészítési hiba (57): Rossz kulcs"},
        {"<v><sikeres>no</sikeres></v>", "Nyugtakészítési hiba (?): ismeretlen hiba"},
        {"<v><sikeres>true</sikeres><nyugta><alap/></nyugta></v>",
         "A Számlázz.hu sikeres választ adott, de a nyugtaszám hiányzik."},
        {"<v><sikeres>true</sikeres><nyugtaPdf>@@@</nyugtaPdf><nyugta><alap><nyugtaszam>N</nyugtaszam></"
         "alap></nyugta></v>",
         "A Számlázz.hu nyugta-PDF válasza sérült."},
        {"<v><sikeres>true</sikeres><nyugtaPdf>QUJD</nyugtaPdf><nyugta><alap><nyugtaszam>N</nyugtaszam></"
         "alap></nyugta>"
         "<nyugtaPdf>x</nyugtaPdf></v>",
         "(no error)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(error_of([&] { read_receipt_answer(c.body); }), c.error);
    }
}

TEST(SzamlazzAnswers, InvoiceAnswersArePdfWithHeadersOrXml)
{
    // A body that begins with %PDF has no room for other data, so the number and the total come
    // from the headers. The blanks around the number are trimmed.
    http::Headers headers;
    headers.set("szlahu_szamlaszam", " E-VYX-2026-3 ");
    headers.set("szlahu_bruttovegosszeg", "10000");
    auto result = read_invoice_answer("%PDF-1.4 szamla", headers);
    EXPECT_EQ(result.invoice_number, "E-VYX-2026-3");
    EXPECT_EQ(result.gross_total.text(), "10000.00");
    EXPECT_EQ(result.pdf, "%PDF-1.4 szamla");

    const std::string pdf_b64 = common::base64_encode(std::string("%PDF-x"));
    // In the XML form the same values come from elements, and the headers can be empty.
    result = read_invoice_answer("<r><sikeres>true</sikeres><szamlaszam>E-1</szamlaszam><szamlaPdf>" +
                                     pdf_b64 + "</szamlaPdf><bruttoVegosszeg>1000.5</bruttoVegosszeg></r>",
                                 {});
    EXPECT_EQ(result.invoice_number, "E-1");
    EXPECT_EQ(result.pdf, "%PDF-x");
    EXPECT_EQ(result.gross_total.text(), "1000.50");

    struct Case
    {
        std::string body;
        std::string error;
    };
    // A missing number has its own text for each form of answer. The last case uses the element
    // pdf where the answer above has szamlaPdf, so both names are read, and its base64 text goes
    // on after the padding sign.
    const Case cases[] = {
        // The Agent created the invoice, but without its number the answer cannot be used.
        {"%PDF-1.4", "A számla elkészült, de a Számlázz.hu nem küldte vissza a sorszámát."},
        {"<html", "A Számlázz.hu nem értelmezhető számlaválaszt adott."},
        {"<r><sikeres>false</sikeres><hibakod>7</hibakod></r>", "Számlakészítési hiba (7): ismeretlen hiba"},
        {"<r><sikeres>true</sikeres></r>", "A sikeres válaszból hiányzik a számlaszám."},
        {"<r><sikeres>true</sikeres><szamlaszam>E</szamlaszam><pdf>Zm9v=x</pdf></r>",
         "A Számlázz.hu számla-PDF válasza sérült."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(error_of([&] { read_invoice_answer(c.body, {}); }), c.error);
    }
}

class SzamlazzTransport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The address is taken after the start, once the fake is running. The CA file lets the
        // client accept the fake's certificate.
        agent.start();
        at.api_url = agent.url();
        at.ca_file = agent.ca_file().string();
    }

    std::string receipt_xml()
    {
        // The gross of 1000.50 is sent as 1001, so the total that comes back shows the rounding to
        // whole forints.
        return build_receipt_xml(at, "key-1", "kavro-web-receipt-R1", "VNYUG", "",
                                 {DocumentLine{"Startdíj", 1000.5, std::nullopt, "27", "", ""}});
    }

    SzamlazzAgentFake agent;
    // Starts from the default endpoint; SetUp then redirects it to the fake.
    AgentEndpoint at = endpoint();
};

TEST_F(SzamlazzTransport, SendsOneMultipartPartPerKindAndReadsTheAnswer)
{
    const auto receipt = issue_receipt(at, receipt_xml());
    EXPECT_EQ(receipt.receipt_number, "VNYUG-2026-1");
    EXPECT_EQ(receipt.gross_total.text(), "1001.00");
    ASSERT_TRUE(receipt.pdf);
    EXPECT_EQ(receipt.pdf->rfind("%PDF", 0), 0U);

    common::FakeClock clock;
    const auto invoice = issue_invoice(at, build_invoice_xml(at, german_company_invoice(), clock));
    // The fake counts receipts and invoices together, so the first invoice is number 2. Its total
    // keeps the 50 fillér, unlike that of the receipt.
    EXPECT_EQ(invoice.invoice_number, "VYXE-2026-2");
    EXPECT_EQ(invoice.gross_total.text(), "10000.50");
    // The third request gets its answer as XML instead of a PDF with headers, which takes the
    // other path through the reading of answers.
    agent.set_invoice_as_xml(true);
    EXPECT_EQ(issue_invoice(at, build_invoice_xml(at, german_company_invoice(), clock)).invoice_number,
              "VYXE-2026-3");

    // The text after << is evaluated only when the check fails, so front is not called on an empty
    // list.
    EXPECT_TRUE(agent.refusals().empty()) << agent.refusals().front();
    const auto seen = agent.requests();
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_EQ(seen[0].action, "action-szamla_agent_nyugta_create");
    EXPECT_EQ(seen[0].filename, "receipt.xml");
    EXPECT_EQ(seen[0].root_namespace, "http://www.szamlazz.hu/xmlnyugtacreate");
    EXPECT_EQ(seen[1].action, "action-xmlagentxmlfile");
    EXPECT_EQ(seen[1].filename, "invoice.xml");
    EXPECT_EQ(seen[1].root_namespace, "http://www.szamlazz.hu/xmlszamla");
    EXPECT_EQ(seen[0].user_agent, "VYX-KavroManager-Web/1.0");
    // "----VyxKavro" and 32 lower-case hexadecimal digits, new for every request.
    const std::string prefix = "multipart/form-data; boundary=----VyxKavro";
    ASSERT_EQ(seen[0].content_type.rfind(prefix, 0), 0U);
    // What follows the fixed prefix is the random part alone; its length and its digits are
    // checked separately.
    const std::string hex = seen[0].content_type.substr(prefix.size());
    EXPECT_EQ(hex.size(), 32U);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(seen[0].content_type, seen[1].content_type);
}

TEST_F(SzamlazzTransport, RefusalsAndUnreachableAgentGiveTheirTexts)
{
    // Queued answers are used up in the order they were pushed, separately for receipts and
    // invoices. The first receipt is refused with the Agent's own message, the second with a bare
    // status 500, so its text falls back to HTTP 500. The third is a normal answer that reports a
    // failure, which is why its text comes from the reader of answers and not from the transport.
    agent.push_answer(SzamlazzAgentFake::RECEIPT,
                      SzamlazzAgentFake::agent_error(500, "57", "Hibás Agent kulcs"));
    agent.push_answer(SzamlazzAgentFake::RECEIPT, SzamlazzAgentFake::http_status(500));
    agent.push_answer(SzamlazzAgentFake::RECEIPT,
                      SzamlazzAgentFake::receipt_failure("338", "Már létező hívás"));
    agent.push_answer(SzamlazzAgentFake::INVOICE, SzamlazzAgentFake::agent_error(400, "3", "Sikertelen"));
    EXPECT_EQ(error_of([&] { issue_receipt(at, receipt_xml()); }),
              "A Számlázz.hu elutasította a nyugtát: Hibás Agent kulcs");
    EXPECT_EQ(error_of([&] { issue_receipt(at, receipt_xml()); }),
              "A Számlázz.hu elutasította a nyugtát: HTTP 500");
    EXPECT_EQ(error_of([&] { issue_receipt(at, receipt_xml()); }),
              "Nyugtakészítési hiba (338): Már létező hívás");
    common::FakeClock clock;
    EXPECT_EQ(error_of([&] { issue_invoice(at, build_invoice_xml(at, german_company_invoice(), clock)); }),
              "A Számlázz.hu elutasította a számlát: Sikertelen");

    // A slow Agent runs into the time-out.
    SzamlazzAgentFake::Answer slow = SzamlazzAgentFake::receipt_answer("N", "1001", "");
    // The answer comes after 1500 ms while the call below waits only 200 ms, so the time-out is
    // reached first.
    slow.delay = std::chrono::milliseconds(1500);
    agent.push_answer(SzamlazzAgentFake::RECEIPT, slow);
    // Only the beginning is compared, since the rest of the text is the cause and can differ
    // between systems.
    EXPECT_EQ(error_of([&] {
                  issue_receipt(at, receipt_xml(), std::chrono::milliseconds(200));
              }).rfind("A Számlázz.hu nem érhető el: ", 0),
              0U);

    // Stopping comes last, because the calls above need a fake that answers. A refused connection
    // has to give the same beginning as a time-out.
    agent.stop();
    EXPECT_EQ(error_of([&] { issue_receipt(at, receipt_xml()); }).rfind("A Számlázz.hu nem érhető el: ", 0),
              0U);
}

} // namespace
} // namespace vyx::web::receipts
