/*
 * Runs the invoicing client against local fakes of the invoicing agent and of the bank's rate
 * service, and checks the parsed results and the exact Hungarian messages users get. A test queues
 * an answer for one kind of request, makes the call, then looks at the result or at the request
 * the fake recorded. Failures are caught as SzamlazzError, whose flag tells whether a document may
 * exist despite the error; that decides if a retry could create a second one. A raw socket stands
 * in where the connection itself has to break.
 */
#include "billing/szamlazz_client.h"

#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "billing/document_money.h"
#include "common/crypto.h"
#include "fake_mnb.h"
#include "fake_szamlazz_agent.h"
#include "loopback_server.h"
#include "http/request.h"
#include "http/response.h"

namespace vyx::billing
{
namespace
{

using common::Json;
using Fake = vyx::test::SzamlazzAgentFake;

using vyx::test::FakeMnbRates;

// A recognisable text, so the failure tests can search the messages for it and prove that the key
// does not leak into them.
constexpr const char* KEY = "titkos-agent-kulcs-1";

// A port that accepts and resets every connection at once (RST), as a dropped link looks to the client.
class ResettingPort
{
public:
    // Sets up the listener on the calling thread, so url() has its port as soon as the constructor
    // returns; only the accepting loop runs in the background.
    ResettingPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zero-initialised, so the port is 0 and the system picks a free one; getsockname below
        // reads back which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::listen(m_fd, 8);
        // Started after listen, so a client that connects before the first accept waits in the
        // backlog instead of being refused.
        m_thread = std::thread([this] {
            while (true) {
                const int client = ::accept(m_fd, nullptr, nullptr);
                // Covers both ways out: accept failing once the socket is shut down, and a
                // connection that arrives while the destructor runs.
                if (client < 0 || m_stopping)
                    break;
                // Waits for the first bytes of the request, so the reset hits a client that has
                // already begun to send and cannot know how much was processed.
                char buffer[4096];
                (void)::recv(client, buffer, sizeof buffer, 0);
                // Lingering switched on with a time of zero makes close send a reset; a plain
                // close could end the connection in an orderly way, which the client would see as
                // a different failure.
                linger reset{1, 0};
                ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                ::close(client);
            }
        });
    }
    ~ResettingPort()
    {
        // The flag is set before the shutdown, so the thread finds it when accept returns. Without
        // the shutdown the thread could stay blocked in accept and the join would not end.
        m_stopping = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/szamla/"; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
    // Atomic because the destructor writes it while the accepting thread reads it.
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

class AgentClient : public testing::Test
{
protected:
    // The agent is started before its address is asked for. Each test gets its own endpoints and
    // may copy them to change one address.
    void SetUp() override
    {
        agent.start();
        endpoints.api_url = agent.url();
        endpoints.ca_file = agent.ca_file();
        endpoints.mnb_rates_url = mnb.url();
    }

    // The answers are scripted and not worked out from these items: a test may get 12700.01 back
    // for this 10000 gross invoice, and the client reports what the answer says.
    std::string invoice_xml() const
    {
        InvoiceDocument doc;
        doc.agent_key = KEY;
        doc.external_id = "kavro-17";
        doc.buyer_name = "Lovas Klub Kft.";
        doc.buyer_address = "1051 Budapest, Fő utca 1.";
        doc.payment_method = "Átutalás";
        doc.items = Json::array({{{"name", "Nevezés"}, {"gross", 10000}, {"vat_rate", "27"}}});
        doc.completion_date = "2026-03-30";
        return build_invoice_xml(doc);
    }

    std::string receipt_xml() const
    {
        ReceiptDocument doc;
        doc.agent_key = KEY;
        doc.call_id = "kavro-receipt-17";
        doc.prefix = "NYGTA";
        doc.payment_method = "készpénz";
        doc.items = Json::array({{{"name", "Nevezés"}, {"gross", 3000}}});
        return build_receipt_xml(doc);
    }

    // Hands the caught error back by value, so a test can check its text, its flag and its PDF
    // after the call. Exceptions of another type pass through and fail the test.
    template <typename F>
    static SzamlazzError failure_of(F&& call)
    {
        try {
            call();
        } catch (const SzamlazzError& error) {
            return error;
        }
        ADD_FAILURE() << "no failure";
        // ADD_FAILURE does not leave the function, so a value is still needed; its empty text then
        // fails the caller's comparison as well.
        return SzamlazzError("");
    }

    Fake agent;
    FakeMnbRates mnb;
    AgentEndpoints endpoints;
};

TEST_F(AgentClient, InvoiceAnswers)
{
    const std::string pdf = Fake::make_pdf("KVR-2026-1");
    // A PDF whose number and totals come percent-encoded in the headers; "+" stays.
    Fake::Answer encoded = Fake::invoice_pdf_answer("KVR%2F2026+%C5%91", "12700.005", pdf);
    encoded.headers.emplace_back("szlahu_nettovegosszeg", "10000");
    encoded.headers.emplace_back("szlahu_vevoifiokurl", "https%3A%2F%2Fszamla.test%2Ffiok");
    agent.push_answer(Fake::INVOICE, encoded);
    // In the number, %2F becomes a slash and the two bytes %C5%91 become one letter, ő. The plus
    // sign stays, unlike in form decoding, where it would turn into a space.
    const InvoiceResult first = issue_invoice(invoice_xml(), 30, FIELD_INVOICE, endpoints);
    EXPECT_EQ(first.invoice_number, "KVR/2026+ő");
    // The half is rounded up: 12700.005 gives 12700.01, where rounding half to even would give
    // 12700.00.
    EXPECT_EQ(fixed_text(first.gross_total, 2), "12700.01");
    EXPECT_EQ(fixed_text(first.net_total, 2), "10000.00");
    EXPECT_EQ(first.customer_account_url, "https://szamla.test/fiok");
    EXPECT_EQ(first.pdf, pdf);
    const auto seen = agent.requests(Fake::INVOICE).back();
    EXPECT_EQ(seen.filename, "invoice.xml");
    EXPECT_EQ(seen.user_agent, "VYX-KavroManager/1.0");
    // Finding the text at position 0 makes this a prefix check, since the rest of the boundary is
    // not fixed here.
    EXPECT_EQ(seen.content_type.rfind("multipart/form-data; boundary=----KavroManager", 0), 0u);

    // An XML answer with its PDF in Base64 broken over lines.
    std::string base64 = common::base64_encode(pdf);
    // The line break and indent fall inside a group of four characters, so decoding has to skip
    // white space before it groups them.
    base64.insert(10, "\n  ");
    Fake::Answer xml;
    // The flag is in capitals here and in small letters in the failure answers below; both
    // spellings must be understood.
    xml.body = "<?xml version=\"1.0\"?><xmlszamlavalasz xmlns=\"http://www.szamlazz.hu/xmlszamlavalasz\">"
               "<sikeres>TRUE</sikeres><szamlaszam>KVR-2026-2</szamlaszam><szamlanetto>7874.02</szamlanetto>"
               "<szamlabrutto>10000</szamlabrutto><pdf>" +
               base64 + "</pdf><vevoifiokurl>https://szamla.test/v</vevoifiokurl></xmlszamlavalasz>";
    agent.push_answer(Fake::INVOICE, xml);
    const InvoiceResult second = issue_invoice(invoice_xml(), 30, FIELD_INVOICE, endpoints);
    EXPECT_EQ(second.invoice_number, "KVR-2026-2");
    EXPECT_EQ(fixed_text(second.net_total, 2), "7874.02");
    EXPECT_EQ(second.pdf, pdf);

    // The reversal travels under its own field, as invoice.xml.
    agent.push_answer(Fake::INVOICE_REVERSAL, Fake::invoice_pdf_answer("KVR-2026-3", "-10000", pdf));
    const InvoiceResult storno =
        issue_invoice(build_storno_xml(KEY, "KVR-2026-2"), 30, FIELD_INVOICE_STORNO, endpoints);
    EXPECT_EQ(storno.invoice_number, "KVR-2026-3");
    EXPECT_EQ(agent.requests(Fake::INVOICE_REVERSAL).back().filename, "invoice.xml");
    EXPECT_TRUE(agent.refusals().empty());
}

TEST_F(AgentClient, InvoiceFailures)
{
    struct Case
    {
        const char* what;
        Fake::Answer answer;
        std::string message;
        // True when the agent may have created the document although the call failed, so the
        // caller must not simply repeat it.
        bool may_exist;
    };
    Fake::Answer bad_base64;
    // The padding sign sits before the last character, which makes the Base64 invalid. The root is
    // called r, so the reader goes by the namespace and not by the root's name.
    bad_base64.body =
        "<r "
        "xmlns=\"http://www.szamlazz.hu/xmlszamlavalasz\"><sikeres>true</sikeres><szamlaszam>X</szamlaszam>"
        "<pdf>QUJD=A</pdf></r>";
    // An error code with an empty message: the text falls back to "ismeretlen hiba" but keeps the
    // 57.
    Fake::Answer refused_57;
    refused_57.body =
        "<xmlszamlavalasz xmlns=\"http://www.szamlazz.hu/xmlszamlavalasz\"><sikeres>false</sikeres>"
        "<hibakod>57</hibakod><hibauzenet></hibauzenet></xmlszamlavalasz>";
    Fake::Answer other_namespace;
    // The flag says true but belongs to a foreign namespace, so it does not count as success; with
    // no code to be found either, the message shows a question mark.
    other_namespace.body = "<xmlszamlavalasz xmlns=\"urn:other\"><sikeres>true</sikeres></xmlszamlavalasz>";
    Fake::Answer not_xml;
    not_xml.body = "hiba";
    // Only the PDF without a number sets the flag: a returned PDF is proof that something was
    // issued. The first message ends in a bare percent sign, which has to arrive unchanged.
    const Case cases[] = {
        {"500 with the agent's error", Fake::agent_error(500, "7", "Hibás kulcs: 100%"),
         "A Számlázz.hu elutasította a kérést: Hibás kulcs: 100%", false},
        {"500 without it", Fake::http_status(500), "A Számlázz.hu elutasította a kérést: HTTP 500", false},
        {"PDF without number", Fake::invoice_pdf_answer("", "10000", Fake::make_pdf("x")),
         "A Számlázz.hu PDF-et küldött vissza, de a létrejött bizonylat száma hiányzik a válasz fejlécéből. "
         "Újrapróbálás előtt ellenőrizd a Számlázz.hu számlalistáját.",
         true},
        {"refused with code 57", refused_57, "Számlázási hiba (57): ismeretlen hiba", false},
        {"success flag in another namespace", other_namespace, "Számlázási hiba (?): ismeretlen hiba", false},
        {"not XML", not_xml, "A Számlázz.hu nem értelmezhető választ adott.", false},
        {"broken PDF", bad_base64, "A Számlázz.hu számla-PDF válasza sérült.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        agent.push_answer(Fake::INVOICE, c.answer);
        const auto error = failure_of([&] { issue_invoice(invoice_xml(), 30, FIELD_INVOICE, endpoints); });
        EXPECT_EQ(error.what(), c.message);
        EXPECT_EQ(error.document_may_exist(), c.may_exist);
        // The error carries the PDF along, so the caller can still keep the document whose number
        // was lost.
        if (c.may_exist) {
            EXPECT_EQ(error.pdf(), Fake::make_pdf("x"));
        }
        // Checked for every case, as the key is part of each request and a message that quoted the
        // request would show it.
        EXPECT_EQ(std::string(error.what()).find(KEY), std::string::npos);
    }
}

TEST_F(AgentClient, ReceiptAnswers)
{
    const std::string pdf = Fake::make_pdf("NYGTA-1");
    agent.push_answer(Fake::RECEIPT, Fake::receipt_answer("NYGTA-2026-1", "3000.005", pdf));
    const ReceiptResult receipt = issue_receipt(receipt_xml(), 30, endpoints);
    EXPECT_EQ(receipt.receipt_number, "NYGTA-2026-1");
    EXPECT_EQ(fixed_text(receipt.gross_total, 2), "3000.01");
    EXPECT_EQ(receipt.pdf, pdf);

    // Success without a receipt number is treated as a failure, because without it the receipt
    // could not be reversed later.
    agent.push_answer(Fake::RECEIPT, Fake::receipt_answer("", "3000", ""));
    EXPECT_STREQ(failure_of([&] { issue_receipt(receipt_xml(), 30, endpoints); }).what(),
                 "A Számlázz.hu sikeres választ adott, de a nyugtaszám hiányzik.");
    agent.push_answer(Fake::RECEIPT, Fake::receipt_failure("338", "Már létezik."));
    EXPECT_STREQ(failure_of([&] { issue_receipt(receipt_xml(), 30, endpoints); }).what(),
                 "Nyugtakészítési hiba (338): Már létezik.");

    agent.push_answer(Fake::RECEIPT_REVERSAL, Fake::receipt_answer("NYGTA-2026-2", "-3000", ""));
    // The number is given with spaces around it. The answer's empty PDF must come back as no PDF
    // at all, not as an empty one.
    const ReceiptResult reversed = reverse_receipt(KEY, " NYGTA-2026-1 ", "kavro-storno-17", 30, endpoints);
    EXPECT_EQ(reversed.receipt_number, "NYGTA-2026-2");
    EXPECT_FALSE(reversed.pdf);
    EXPECT_EQ(agent.requests(Fake::RECEIPT_REVERSAL).back().root_name, "xmlnyugtast");
    // No answer is queued for this call: the key is only a space, and the message is the one for
    // missing input.
    EXPECT_STREQ(failure_of([&] { reverse_receipt(" ", "NYGTA-1", "x", 30, endpoints); }).what(),
                 "A nyugta sztornózásához szükséges a kibocsátó Agent kulcsa és a nyugtaszám.");
}

TEST_F(AgentClient, ConnectionResetTextsDependOnWhetherTheCallCreates)
{
    ResettingPort resetting;
    AgentEndpoints dropped = endpoints;
    dropped.api_url = resetting.url();
    // This address appears in the lookup message only, so the user has a page to open by hand.
    dropped.web_page_url = "https://szamla.example/";

    // The message names the Windows code although the reset here comes from a POSIX socket, so the
    // text does not depend on the platform's own error number.
    const auto lookup = failure_of([&] { query_taxpayer(KEY, "12345678", 12, dropped); });
    // Compares only the beginning, up to the advice on the connection; the page address further on
    // is checked separately.
    EXPECT_EQ(std::string(lookup.what())
                  .rfind("A cégadat-lekérés közben a Számlázz.hu megszakította a kapcsolatot "
                         "(WinError 10054).\n\nEz átmeneti hálózati hiba, az adatok nem "
                         "sérültek. Várj néhány másodpercet, majd nyomd meg újra a cégadatok "
                         "lekérését. Ha ismétlődik, ellenőrizd a kliensgép internetkapcsolatát,",
                         0),
              0u)
        << lookup.what();
    EXPECT_NE(std::string(lookup.what()).find("https://szamla.example/"), std::string::npos);
    // A lookup creates nothing, so it may be repeated. The invoice call below meets the same reset
    // but sets the flag, since the agent may have finished the invoice before the link dropped.
    EXPECT_FALSE(lookup.document_may_exist());

    const auto creating = failure_of([&] { issue_invoice(invoice_xml(), 30, FIELD_INVOICE, dropped); });
    EXPECT_EQ(
        std::string(creating.what()),
        "A számlakiállítás közben megszakadt a kapcsolat a Számlázz.hu-val (WinError 10054).\n\nNe indítsd "
        "újra automatikusan a műveletet: előbb ellenőrizd a Számlázz.hu számlalistáját, hogy létrejött-e a "
        "bizonylat. Ha nem, próbáld meg újra stabil internetkapcsolat mellett.");
    EXPECT_TRUE(creating.document_may_exist());

    // Given only an error text, the function still recognises the reset from the words in it.
    EXPECT_NE(network_error_message("[WinError 10054] An existing connection was forcibly closed",
                                    "A nyugta kiállítása", false)
                  .find("megszakadt a kapcsolat"),
              std::string::npos);
    AgentEndpoints nowhere = endpoints;
    // Once the agent has stopped, its address no longer answers. The request did not reach anyone,
    // so this text invites a retry, unlike the one for a reset while creating.
    agent.stop();
    EXPECT_EQ(std::string(failure_of([&] { issue_receipt(receipt_xml(), 30, nowhere); }).what()),
              "A nyugta kiállítása közben nem sikerült elérni a Számlázz.hu-t.\n\nEllenőrizd az "
              "internetkapcsolatot, várj néhány másodpercet, majd próbáld újra.");
}

// Wraps the data in a successful answer. The text is pasted in unescaped, so it must be
// well-formed XML; it may use the ns2 prefix or leave it out, as both namespaces are declared on
// the root.
Fake::Answer taxpayer_answer(const std::string& data)
{
    Fake::Answer answer;
    answer.body =
        "<?xml version=\"1.0\"?><QueryTaxpayerResponse xmlns=\"http://schemas.nav.gov.hu/OSA/3.0/api\" "
        "xmlns:ns2=\"http://schemas.nav.gov.hu/OSA/3.0/data\"><header/><result><funcCode>OK</funcCode>"
        "</result><taxpayerValidity>true</taxpayerValidity>" +
        data + "</QueryTaxpayerResponse>";
    return answer;
}

TEST_F(AgentClient, TaxpayerLookup)
{
    // The branch comes before the head office on purpose: taking the first address would give
    // Kecskemét instead of Budapest.
    agent.push_answer(
        Fake::TAXPAYER,
        taxpayer_answer(
            "<taxpayerData><taxpayerName>Lovas Klub "
            "Kft.</taxpayerName><taxpayerShortName>LK</taxpayerShortName>"
            "<taxNumberDetail><ns2:taxpayerId>12345678</ns2:taxpayerId><ns2:vatCode>2</ns2:vatCode>"
            "<ns2:countyCode>41</ns2:countyCode></taxNumberDetail><taxpayerAddressList>"
            "<taxpayerAddressItem><taxpayerAddressType>BRANCH</taxpayerAddressType><taxpayerAddress>"
            "<ns2:postalCode>6000</ns2:postalCode><ns2:city>Kecskemét</ns2:city></taxpayerAddress>"
            "</taxpayerAddressItem><taxpayerAddressItem><taxpayerAddressType>HQ</taxpayerAddressType>"
            "<taxpayerAddress><ns2:postalCode>1051</ns2:postalCode><ns2:city>Budapest</ns2:city>"
            "<ns2:streetName>Fő</ns2:streetName><ns2:publicPlaceCategory>utca</ns2:publicPlaceCategory>"
            "<ns2:number>1.</ns2:number><ns2:floor>2</ns2:floor></taxpayerAddress></taxpayerAddressItem>"
            "</taxpayerAddressList></taxpayerData>"));
    // Both the tax number and the key are passed with spaces around them; the key must reach the
    // agent trimmed.
    const Json lookup = perform_company_lookup(" 12345678-2-41 ", " " + std::string(KEY) + " ", endpoints);
    // The tax number is joined from its three parts, 12345678, 2 and 41. In the address, the floor
    // follows the house number after a space.
    EXPECT_EQ(lookup, Json::array({{{"name", "Lovas Klub Kft."},
                                    {"taxNumber", "12345678-2-41"},
                                    {"address", "1051 Budapest, Fő utca 1. 2"}}}));
    EXPECT_EQ(agent.requests(Fake::TAXPAYER).back().agent_key, KEY);

    // Without a VAT code the identity stands alone; an empty identity takes the queried digits.
    agent.push_answer(
        Fake::TAXPAYER,
        taxpayer_answer("<taxpayerData><taxpayerName>Kis Bt.</taxpayerName><taxNumberDetail>"
                        "<countyCode>41</countyCode></taxNumberDetail><taxpayerAddressList>"
                        "<taxpayerAddressItem><taxpayerAddress><postalCode>6000</postalCode><city>"
                        "Kecskemét</city><streetName>Rákóczi</streetName></taxpayerAddress>"
                        "</taxpayerAddressItem></taxpayerAddressList></taxpayerData>"));
    // The answer has a county code but neither an id nor a VAT code, so the queried 87654321
    // stands alone, without "-41". The only address has no type and is used all the same.
    const TaxpayerResult small = query_taxpayer(KEY, "87654321", 12, endpoints);
    EXPECT_EQ(small.tax_number, "87654321");
    EXPECT_EQ(small.address, "6000 Kecskemét, Rákóczi");

    Fake::Answer invalid = taxpayer_answer("");
    // The marks around the word limit the match to an element's whole text, and the validity is
    // the only element here with that content.
    invalid.body.replace(invalid.body.find(">true<"), 6, ">false<");
    agent.push_answer(Fake::TAXPAYER, invalid);
    EXPECT_STREQ(failure_of([&] { query_taxpayer(KEY, "87654321", 12, endpoints); }).what(),
                 "Az adószám nem érvényes, vagy nem található.");
    // A name without an address is refused as incomplete, even though the number itself is
    // reported as valid.
    agent.push_answer(Fake::TAXPAYER,
                      taxpayer_answer("<taxpayerData><taxpayerName>X</taxpayerName></taxpayerData>"));
    EXPECT_STREQ(failure_of([&] { query_taxpayer(KEY, "87654321", 12, endpoints); }).what(),
                 "A Számlázz.hu nem adott vissza teljes cégnevet és székhelycímet.");
    agent.push_answer(Fake::TAXPAYER, Fake::agent_error(500, "3", "Sikertelen bejelentkezés."));
    EXPECT_STREQ(failure_of([&] { query_taxpayer(KEY, "87654321", 12, endpoints); }).what(),
                 "A Számlázz.hu cégadat-lekérdezése sikertelen: Sikertelen bejelentkezés.");
}

TEST_F(AgentClient, InvoiceQuery)
{
    Fake::Answer answer;
    // The names nev, cim and adoszam occur under both the seller and the buyer, the bank has a nev
    // too, and one cim lies inside another. Each value must be read from its own parent, or the
    // buyer could get the seller's data.
    answer.body =
        "<?xml version=\"1.0\"?><szamla xmlns=\"http://www.szamlazz.hu/szamla\"><szallito><nev>Szervező "
        "Kft.</nev>"
        "<adoszam>11111111-2-42</adoszam><cim><orszag>HU</orszag><irsz>1111</irsz><telepules>Budapest</"
        "telepules>"
        "<cim>Kő u. 2.</cim></cim><bank><nev>Minta "
        "Bank</nev><bankszamla>11111111-22222222</bankszamla></bank>"
        "</szallito><alap><szamlaszam>KVR-2026-9</szamlaszam><kelt>2026-03-30</kelt><fizmod>Átutalás</fizmod>"
        "<devizanem>huf</devizanem></alap><vevo><nev>Lovas Klub Kft.</nev><cim><irsz></irsz><telepules>Szeged"
        "</telepules><cim>Fő tér 1.</cim></cim><email>iroda@klub.test</email><adoszam>12345678-1-06</adoszam>"
        "</vevo><tetelek/><totalossz><netto>7874.015</netto><afa>2125.98</afa><brutto>10000</brutto></"
        "totalossz>"
        "</szamla>";
    agent.push_answer(Fake::INVOICE_QUERY, answer);
    const InvoiceLookupResult found = query_invoice(KEY, "KVR-2026-9", 15, endpoints);
    EXPECT_EQ(found.invoice_number, "KVR-2026-9");
    // The empty postal code leaves no gap in front of the town. A buyer's address has a comma
    // after the town, while the issuer's below has none.
    EXPECT_EQ(found.buyer_address, "Szeged, Fő tér 1.");
    EXPECT_EQ(found.buyer_tax_number, "12345678-1-06");
    EXPECT_EQ(found.currency, "HUF");
    // The net total 7874.015 rounds up to 7874.02, and the currency sent as "huf" is returned in
    // capitals.
    EXPECT_EQ(fixed_text(found.net_total, 2), "7874.02");
    EXPECT_EQ(found.issuer_address, "1111 Budapest Kő u. 2.");
    EXPECT_EQ(found.issuer_bank_account, "11111111-22222222");
    EXPECT_EQ(agent.requests(Fake::INVOICE_QUERY).back().filename, "invoice-query.xml");

    // These two go straight to the parser, without the fake. Their elements have no namespace and
    // the error code is still found.
    EXPECT_STREQ(failure_of([&] {
                     parse_invoice_query_response("<xmlszamlavalasz><hibakod>7</hibakod></xmlszamlavalasz>");
                 }).what(),
                 "Számlalekérdezési hiba (7): ismeretlen hiba");
    // Both main parts are present but empty, which must count as incomplete and not as an invoice
    // with blank fields.
    EXPECT_STREQ(failure_of([&] { parse_invoice_query_response("<szamla><alap/><vevo/></szamla>"); }).what(),
                 "A lekért bizonylat nem tartalmaz teljes számlaadatokat.");
}

TEST_F(AgentClient, EurRateFromTheBank)
{
    // CHF stands first, so the rate has to be picked by its currency. The doubled space before
    // curr must not matter, and 395,12 with a decimal comma becomes 395.1200, with four decimals.
    mnb.set_rates("<Rate unit=\"1\" curr=\"CHF\">410,1</Rate><Rate unit=\"1\"  curr=\"EUR\">395,12</Rate>");
    EXPECT_EQ(fetch_current_eur_rate(10, endpoints).to_string(), "395.1200");

    // A stored rate of 1 fetches; 395.5 is used as it stands.
    const RateFetcher fetch = [&] { return fetch_current_eur_rate(10, endpoints); };
    // Counting from here separates the earlier fetch from the next two calls: the first must add
    // one request, the second none.
    const int before = mnb.hits();
    EXPECT_EQ(valid_exchange_rate(1, fetch).to_string(), "395.1200");
    EXPECT_EQ(mnb.hits(), before + 1);
    // A rate given by the caller keeps its own decimals, 395.5, and is not filled up to four like
    // a fetched one.
    EXPECT_EQ(valid_exchange_rate("395,5", fetch).to_string(), "395.5");
    EXPECT_EQ(mnb.hits(), before + 1);

    // Bytes that are no UTF-8 around the rates are replaced, not a reason to miss the rate.
    mnb.set_rates("\xff\xc3<Rate unit=\"1\" curr=\"EUR\">396,5</Rate>\xe2\x82");
    EXPECT_EQ(fetch_current_eur_rate(10, endpoints).to_string(), "396.5000");

    // An extra attribute after curr means the entry is not recognised, so the result is "no EUR
    // rate found".
    mnb.set_rates("<Rate unit=\"1\" curr=\"EUR\" extra=\"x\">395,12</Rate>");
    EXPECT_STREQ(failure_of([&] { fetch_current_eur_rate(10, endpoints); }).what(),
                 "Az MNB válaszában nem található aktuális EUR árfolyam.");
    // Here the entry is found but its value is no number, which has a message of its own.
    mnb.set_rates("<Rate unit=\"1\" curr=\"EUR\">n.a.</Rate>");
    EXPECT_STREQ(failure_of([&] { fetch_current_eur_rate(10, endpoints); }).what(),
                 "Az MNB EUR árfolyam formátuma hibás.");
    mnb.set_rates("", 503);
    // Only the fixed beginning is compared; the reason after the colon is left open.
    EXPECT_EQ(std::string(failure_of([&] { fetch_current_eur_rate(10, endpoints); }).what())
                  .rfind("Az MNB EUR árfolyam nem tölthető le: ", 0),
              0u);
}

TEST(AgentAnswerReading, LenientBase64AndPercentDecoding)
{
    // Without the white space this is QUJD and ZA==, that is ABC and d.
    EXPECT_EQ(lenient_base64_decode("QU\r\nJD ZA==").value(), "ABCd");
    // Three ways to be invalid: five characters, which is no multiple of four; three padding
    // signs; and padding with data after it.
    EXPECT_FALSE(lenient_base64_decode("QUJDZ"));
    EXPECT_FALSE(lenient_base64_decode("QUJDZA==="));
    EXPECT_FALSE(lenient_base64_decode("QU=JDZA="));
    // Only % with two hex digits is decoded. The malformed %zz and the cut-off %4 stay as they are
    // instead of causing an error.
    EXPECT_EQ(percent_decode("a+b%20%C5%91%zz%4"), "a+b ő%zz%4");
}

} // namespace
} // namespace vyx::billing
