/*
 * Tests the NAV client without the web program around it: the request document it builds, its
 * paging and downloads, the errors it reports, and the parsing of invoice data. A fixture joins
 * the client to a local fake service and a fake clock. Request content is checked in two ways, by
 * parsing the built XML directly and by reading back what the fake recorded. The parser and file
 * name tests at the end need neither fake nor fixture.
 */
#include "web/nav/nav_online.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "common/crypto.h"
#include "common/text.h"
#include "nav_fixture.h"

namespace vyx::web::nav
{
namespace
{

using namespace std::chrono_literals;
using vyx::test::FakeNav;

class NavClientTest : public testing::Test
{
protected:
    // The client already exists when these addresses are set, so this works only because it reads
    // the fixture's own Settings object at the time of a call.
    void SetUp() override
    {
        fake.start();
        settings.nav_production_url = fake.base_url();
        settings.nav_test_url = fake.base_url() + "/test-only";
    }

    // Asks for the hour up to the fake clock's present, a window well inside the permitted range.
    std::vector<NavInvoiceDigest> digests()
    {
        const auto now = clock.now_utc();
        return client.query_invoice_digests(test::credentials_of(fake.user()), now - 1h, now);
    }

    // Turns the expected error into its text. The fixed text for a call that did not throw makes
    // the comparison fail visibly, and other exception types pass through and fail the test.
    std::string failure(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const NavOnlineError& error) {
            return error.what();
        }
        return "no failure";
    }

    FakeNav fake;
    Settings settings;
    common::FakeClock clock;
    // Has to be declared after settings and clock, which it is built from.
    NavClient client{settings, clock};
};

std::string local(const pugi::xml_node& node)
{
    const std::string name = node.name();
    // Without a colon find() gives npos, and npos + 1 wraps to 0, so an unprefixed name is
    // returned whole.
    return name.substr(name.find(':') + 1);
}

TEST_F(NavClientTest, RequestDocumentCarriesHashSignatureAndOneClockReading)
{
    const auto credentials = test::credentials_of(fake.user());
    // The extra 999 microseconds must be cut off, not rounded up: the timestamp below ends in
    // .250Z.
    const auto now = common::UtcTime{} + std::chrono::seconds(1777629600) + 250ms + 999us;
    const auto text = build_digest_request(settings, credentials, now - 2h, now, 2, now);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(text.c_str()));
    const auto root = document.document_element();
    EXPECT_STREQ(root.name(), "QueryInvoiceDigestRequest");
    EXPECT_STREQ(root.attribute("xmlns").value(), "http://schemas.nav.gov.hu/OSA/3.0/api");
    EXPECT_STREQ(root.attribute("xmlns:common").value(), "http://schemas.nav.gov.hu/NTCA/1.0/common");
    // Names are gathered as they come, because the order of the elements counts and a lookup by
    // name would not notice a swap.
    std::vector<std::string> order;
    for (auto child = root.first_child(); child; child = child.next_sibling())
        order.push_back(child.name());
    EXPECT_EQ(order, (std::vector<std::string>{"common:header", "common:user", "software", "page",
                                               "invoiceDirection", "invoiceQueryParams"}));
    const auto header = root.child("common:header");
    // The id differs from what a test could predict, so it is read back here and fed into the
    // expected signature. Its 27 characters are "VYX" and 24 more.
    const std::string id = header.child_value("common:requestId");
    EXPECT_EQ(id.size(), 27u);
    EXPECT_EQ(id.substr(0, 3), "VYX");
    EXPECT_EQ(common::to_upper(id), id);
    EXPECT_STREQ(header.child_value("common:timestamp"), "2026-05-01T10:00:00.250Z");
    const auto user = root.child("common:user");
    EXPECT_STREQ(user.child("common:passwordHash").attribute("cryptoType").value(), "SHA-512");
    EXPECT_EQ(user.child_value("common:passwordHash"),
              common::to_upper(common::sha512_hex(credentials.password)));
    // The signed text is the request id, the time and the signing key without separators. The time
    // loses its punctuation and milliseconds: 10:00:00.250 ends up as 100000. The hash is 512
    // bits, hence 128 hex digits.
    EXPECT_EQ(user.child_value("common:requestSignature"),
              common::to_upper(common::sha3_512_hex(id + "20260501100000" + credentials.signing_key)));
    EXPECT_EQ(request_signature(id, "20260501100000", credentials.signing_key).size(), 128u);
    std::vector<std::string> software;
    for (auto child = root.child("software").first_child(); child; child = child.next_sibling())
        software.push_back(local(child));
    EXPECT_EQ(software, (std::vector<std::string>{"softwareId", "softwareName", "softwareOperation",
                                                  "softwareMainVersion", "softwareDevName",
                                                  "softwareDevContact", "softwareDevCountryCode"}));
    EXPECT_STREQ(root.child("software").child_value("softwareId"), "HUVYXKAVRO00000001");
    // The start is two hours before the one clock reading, and keeps its milliseconds.
    const auto window = root.child("invoiceQueryParams").child("mandatoryQueryParams").child("insDate");
    EXPECT_STREQ(window.child_value("dateTimeFrom"), "2026-05-01T08:00:00.250Z");
    EXPECT_STREQ(root.child_value("page"), "2");
}

TEST_F(NavClientTest, ThreePagesMeanThreeDigestQueriesInOrder)
{
    FakeNav::Invoice a, b, c;
    a.invoice_number = "A-1";
    b.invoice_number = "B-1";
    // Index 0 stands for no batch and is reported as nullopt, while the 2 of the third invoice is
    // kept.
    b.batch_index = 0;
    c.invoice_number = "C-1";
    c.batch_index = 2;
    c.operation = "STORNO";
    // Goes through pointers so that the three originals change; set_pages below is given copies of
    // them.
    for (auto* invoice : {&a, &b, &c})
        invoice->supplier_tax_number = "11223344";
    fake.set_pages({{a}, {b}, {c}});
    const auto found = digests();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].invoice_number, "A-1");
    EXPECT_EQ(found[1].batch_index, std::nullopt);
    EXPECT_EQ(found[2].batch_index, 2);
    EXPECT_EQ(found[2].invoice_operation, "STORNO");
    const auto seen = fake.requests();
    // One query per page, with page numbers that start at 1.
    ASSERT_EQ(seen.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].page, i + 1);
        EXPECT_TRUE(seen[i].authenticated);
    }

    // A page without a result ends paging and keeps what came before.
    fake.set_page_without_result(2);
    EXPECT_EQ(digests().size(), 1u);
    // The count spans both runs: three queries before, then page 1 and the empty page 2, and no
    // query for page 3.
    EXPECT_EQ(fake.count("queryInvoiceDigest"), 5);
}

TEST_F(NavClientTest, BatchIndexOnlyWhenNotZeroAndDataPlainOrGzip)
{
    FakeNav::Invoice plain, packed;
    plain.invoice_number = "P-1";
    plain.supplier_tax_number = "11223344";
    plain.data = "<InvoiceData><invoiceNumber>P-1</invoiceNumber></InvoiceData>";
    // Copied from the plain invoice, so the two differ in just the fields set below.
    packed = plain;
    packed.invoice_number = "G-1";
    packed.batch_index = 2;
    packed.compressed = true;
    packed.data = "<InvoiceData><invoiceNumber>G-1</invoiceNumber><x>árvíztűrő</x></InvoiceData>";
    fake.set_pages({{plain, packed}});
    const auto credentials = test::credentials_of(fake.user());
    NavInvoiceDigest digest;
    digest.invoice_number = "P-1";
    // The digest has the long tax number, but the request must carry its first eight digits only.
    digest.supplier_tax_number = "11223344-2-13";
    EXPECT_EQ(client.query_invoice_data(credentials, digest), plain.data);
    digest.invoice_number = "G-1";
    digest.batch_index = 2;
    EXPECT_EQ(client.query_invoice_data(credentials, digest), packed.data);
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].batch_index, std::nullopt);
    EXPECT_EQ(seen[0].supplier_tax_number, "11223344");
    EXPECT_EQ(seen[1].batch_index, "2");
    // An invoice unknown to the fake must raise an error that names it, not return empty data.
    digest.invoice_number = "NONE";
    EXPECT_EQ(failure([&] { client.query_invoice_data(credentials, digest); }),
              "A NAV nem adott teljes adatot ehhez a számlához: NONE");
}

TEST_F(NavClientTest, FailuresInTheirOrder)
{
    auto wrong = test::credentials_of(fake.user());
    wrong.password = "rossz";
    const auto now = clock.now_utc();
    EXPECT_EQ(failure([&] { client.query_invoice_digests(wrong, now - 1h, now); }),
              "INVALID_SECURITY_USER: Helytelen authentikációs adatok");
    // Starts again from good credentials so that the signing key is now the only fault.
    wrong = test::credentials_of(fake.user());
    wrong.signing_key += "x";
    EXPECT_EQ(failure([&] { client.query_invoice_digests(wrong, now - 1h, now); }),
              "INVALID_SECURITY_USER: Helytelen authentikációs adatok");
    fake.set_mode(FakeNav::Mode::func_error);
    EXPECT_EQ(failure([&] { digests(); }), "OPERATION_FAILED: Átmeneti hiba");
    fake.set_mode(FakeNav::Mode::http_error);
    EXPECT_EQ(failure([&] { digests(); }), "NAV HTTP 500: belső hiba");
    // Points the client at a port where no service is expected. The rest of the message depends on
    // the system, so only its start is compared.
    settings.nav_production_url = "http://127.0.0.1:9/invoiceService/v3";
    EXPECT_EQ(failure([&] { digests(); }).rfind("A NAV API nem érhető el: ", 0), 0u);

    // Empty, reversed and one hour over 35 days, as 35 * 24 is 840. The address above still leads
    // nowhere, so NavWindowError shows that the window is checked before anything is sent.
    for (const auto window : {0h, -1h, 841h}) {
        SCOPED_TRACE(window.count());
        EXPECT_THROW(client.query_invoice_digests(test::credentials_of(fake.user()), now - window, now),
                     NavWindowError);
    }
}

TEST(NavInvoiceData, FieldsAndFallbacks)
{
    NavInvoiceDigest digest;
    digest.invoice_number = "D-1";
    digest.supplier_tax_number = "55667788";
    digest.supplier_name = "Listás Név";
    digest.transaction_id = "";
    // Halves go to the even neighbour: 12500.50 falls to 12500 and 12501.50 rises to 12502. Text
    // that is not a number counts as 0.
    const struct
    {
        std::string gross;
        std::int64_t stored;
    } amounts[] = {{"12500.50", 12500}, {"12501.50", 12502}, {"nem szám", 0}};
    for (const auto& a : amounts) {
        SCOPED_TRACE(a.gross);
        test::NavInvoiceText text;
        text.gross = a.gross;
        EXPECT_EQ(parse_nav_invoice(test::nav_invoice_data(text), digest)["gross_huf"], a.stored);
    }
    // Values in the document win over the digest's, so the number is E-2026-1. The external id is
    // built from the digest's D-1 instead, as its transaction id is empty.
    const auto full = parse_nav_invoice(test::nav_invoice_data({}), digest);
    EXPECT_EQ(full["invoice_number"], "E-2026-1");
    EXPECT_EQ(full["supplier_tax_number"], "11223344");
    EXPECT_EQ(full["buyer_tax_number"], "99887766");
    EXPECT_EQ(full["buyer_name"], "Rendező Kft.");
    EXPECT_EQ(full["bank_account"], "11773016-11111018");
    EXPECT_EQ(full["fulfilled_on"], "2026-04-19");
    EXPECT_EQ(full["due_on"], "2026-05-05");
    EXPECT_EQ(full["external_id"], "NAV:D-1");
    EXPECT_EQ(full["is_cancelled"], false);

    digest.invoice_operation = "MODIFY";
    digest.transaction_id = "T-77";
    // An empty document shows the fallbacks: the digest fills in number, name and tax number, the
    // currency becomes HUF and a missing date stays null. The MODIFY operation alone sets
    // is_cancelled.
    const auto bare = parse_nav_invoice("<InvoiceData/>", digest);
    EXPECT_EQ(bare["invoice_number"], "D-1");
    EXPECT_EQ(bare["supplier_name"], "Listás Név");
    EXPECT_EQ(bare["supplier_tax_number"], "55667788");
    EXPECT_EQ(bare["currency"], "HUF");
    EXPECT_EQ(bare["issued_on"], nullptr);
    EXPECT_EQ(bare["is_cancelled"], true);
    EXPECT_EQ(bare["external_id"], "T-77");
}

// A run of unsuitable characters becomes one dash, then dashes and dots are trimmed from both
// ends. "///" shrinks to nothing that way, and the fixed name takes over.
TEST(NavDownloadName, ReplacesRunsAndFallsBack)
{
    EXPECT_EQ(download_name("A/2025 01", "xml"), "A-2025-01.xml");
    EXPECT_EQ(download_name("///", "xml"), "nav-szamla.xml");
    EXPECT_EQ(download_name("-.E.1.-", "pdf"), "E.1.pdf");
}

} // namespace
} // namespace vyx::web::nav
