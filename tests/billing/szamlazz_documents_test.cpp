#include "billing/szamlazz_documents.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "common/decimal.h"

namespace vyx::billing
{
namespace
{

using common::Json;

std::string golden_path(const std::string& name)
{
    return std::string(VYX_BILLING_GOLDEN_DIR) + "/" + name;
}

// Compares with the stored document; VYX_UPDATE_GOLDEN=1 writes it instead (for a reviewed change).
void expect_golden(const std::string& name, std::string actual, const std::string& today = {})
{
    if (!today.empty())
        for (auto at = actual.find(today); at != std::string::npos; at = actual.find(today))
            actual.replace(at, today.size(), "{today}");
    if (std::getenv("VYX_UPDATE_GOLDEN")) {
        std::ofstream(golden_path(name), std::ios::binary) << actual;
        return;
    }
    std::ifstream in(golden_path(name), std::ios::binary);
    ASSERT_TRUE(in) << "missing golden " << name;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str()) << name;
}

common::Decimal no_fetch()
{
    ADD_FAILURE() << "the bank's rate must not be fetched";
    return common::Decimal::from_units(1, 0);
}

InvoiceDocument domestic_invoice()
{
    InvoiceDocument doc;
    doc.agent_key = " agent-key-1 ";
    doc.external_id = "kavro-17-2";
    doc.buyer_name = " Lovas Klub Kft. ";
    doc.buyer_address = "1234 Budapest, Fő utca 1., 2. em.";
    doc.buyer_tax_number = "12345678-1-12";
    doc.payment_method = "Átutalás";
    doc.items = Json::array({
        {{"name", "Nevezési díj"},
         {"gross", 10000},
         {"quantity", 1},
         {"vat_rate", "27"},
         {"note", "Kiss Anna / Csillag"}},
        {{"name", "Boxbérlet"}, {"gross", "10000"}, {"quantity", 3}, {"vat_rate", "27"}, {"net", 1}},
        {{"name", "Pályahasználat"}, {"gross", 5000}, {"vat_rate", "TAM"}, {"unit", "alkalom"}},
    });
    doc.completion_date = "2026-03-30";
    doc.due_days = 8;
    doc.note = "Beszámítással rendezve: 2000 Ft";
    doc.invoice_prefix = " KVR ";
    doc.bank_name = "Minta Bank";
    doc.bank_account = "11111111-22222222";
    doc.buyer_email = "iroda@klub.test";
    doc.send_email = true;
    doc.fetch_rate = no_fetch;
    return doc;
}

pugi::xml_document parse(const std::string& xml)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
    return doc;
}

std::string at(const pugi::xml_document& doc, const char* path)
{
    return doc.first_element_by_path(path).child_value();
}

TEST(SzamlazzDocuments, InvoiceGoldens)
{
    expect_golden("invoice_domestic.xml", build_invoice_xml(domestic_invoice()));

    InvoiceDocument german = domestic_invoice();
    german.buyer_name = "Reitverein GmbH";
    german.buyer_address = "D-10115 Berlin, Hauptstraße 5";
    german.buyer_tax_number = "DE 123 456 789";
    german.buyer_country = "de";
    german.invoice_language = "de";
    german.currency = " eur ";
    german.exchange_rate = "395.5";
    german.send_email = true;
    german.buyer_email = "  ";
    german.items =
        Json::array({{{"name", "Startgebühr"}, {"gross", 12345.5}, {"quantity", 1}, {"vat_rate", "EUT"}}});
    expect_golden("invoice_german_company.xml", build_invoice_xml(german));

    InvoiceDocument swiss = german;
    swiss.buyer_tax_number = "CHE-123.456.789";
    swiss.buyer_country = "CH";
    swiss.items[0]["vat_rate"] = "EUKT";
    expect_golden("invoice_swiss_company.xml", build_invoice_xml(swiss));
}

TEST(SzamlazzDocuments, InvoiceValuesThatMatter)
{
    const auto doc = parse(build_invoice_xml(domestic_invoice()));
    EXPECT_EQ(std::string(doc.document_element().attribute("xmlns").value()),
              "http://www.szamlazz.hu/xmlszamla");
    EXPECT_EQ(at(doc, "/xmlszamla/fejlec/fizetesiHataridoDatum"), "2026-04-07");
    EXPECT_EQ(at(doc, "/xmlszamla/vevo/sendEmail"), "true");
    EXPECT_EQ(at(doc, "/xmlszamla/vevo/adoalany"), "");
    EXPECT_EQ(at(doc, "/xmlszamla/vevo/adoszam"), "12345678-1-12");
    EXPECT_EQ(at(doc, "/xmlszamla/vevo/cim"), "Fő utca 1., 2. em.");
    // The line's own net is never read; net and VAT come from the gross.
    const auto second = doc.first_element_by_path("/xmlszamla/tetelek").child("tetel").next_sibling("tetel");
    EXPECT_EQ(std::string(second.child_value("nettoEgysegar")), "2624.67");
    EXPECT_EQ(std::string(second.child_value("nettoErtek")), "7874.02");
    // Every element is written even when empty.
    for (const char* path : {"/xmlszamla/fejlec/dijbekeroSzamlaszam", "/xmlszamla/vevo/csoportazonosito",
                             "/xmlszamla/vevo/postazasiNev", "/xmlszamla/fuvarlevel/futarSzolgalat",
                             "/xmlszamla/elado/emailSzoveg"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(doc.first_element_by_path(path));
    }
}

TEST(SzamlazzDocuments, InvoiceChecksInOrder)
{
    struct Case
    {
        const char* what;
        std::function<void(InvoiceDocument&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"no key",
         [](InvoiceDocument& d) {
             d.agent_key = " ";
             d.buyer_name = "";
         },
         "Nincs beállítva Számla Agent kulcs."},
        {"no name",
         [](InvoiceDocument& d) {
             d.buyer_name = " ";
             d.buyer_address = "x";
         },
         "A számlázási név kötelező."},
        {"no comma after the city", [](InvoiceDocument& d) { d.buyer_address = "1051 Budapest Fő utca 1."; },
         "A számlázási cím formátuma legyen: irányítószám Település, Utca 1."},
        {"no lines", [](InvoiceDocument& d) { d.items = Json::array(); },
         "A számlához legalább egy tétel szükséges."},
        {"zero total",
         [](InvoiceDocument& d) {
             d.items = Json::array({{{"name", "a"}, {"gross", 5000}}, {{"name", "b"}, {"gross", -5000}}});
         },
         "Nulla vagy negatív végösszegű normál számla nem állítható ki."},
        {"total rounding to zero",
         [](InvoiceDocument& d) {
             d.items = Json::array({{{"name", "a"}, {"gross", 0.004}}});
         },
         "Nulla vagy negatív végösszegű normál számla nem állítható ki."},
        {"currency", [](InvoiceDocument& d) { d.currency = "USD"; },
         "A számla pénzneme csak HUF vagy EUR lehet."},
        {"language", [](InvoiceDocument& d) { d.invoice_language = "fr"; },
         "A számla nyelve csak magyar, angol vagy német lehet."},
        {"quantity", [](InvoiceDocument& d) { d.items[1]["quantity"] = 0; },
         "A számlatétel mennyiségének pozitívnak kell lennie."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InvoiceDocument doc = domestic_invoice();
        c.change(doc);
        try {
            build_invoice_xml(doc);
            ADD_FAILURE() << "accepted";
        } catch (const SzamlazzError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(SzamlazzDocuments, EurRateIsFetchedOnlyWhenTheStoredOneIsUnusable)
{
    int fetched = 0;
    InvoiceDocument doc = domestic_invoice();
    doc.currency = "EUR";
    doc.fetch_rate = [&] {
        ++fetched;
        return common::Decimal::from_string("401.2345");
    };
    doc.exchange_rate = 1;
    EXPECT_EQ(at(parse(build_invoice_xml(doc)), "/xmlszamla/fejlec/arfolyam"), "401.2345");
    doc.exchange_rate = "395,12";
    EXPECT_EQ(at(parse(build_invoice_xml(doc)), "/xmlszamla/fejlec/arfolyam"), "395.12");
    EXPECT_EQ(fetched, 1);
    doc.exchange_rate = 0;
    doc.fetch_rate = [] { return common::Decimal::from_string("0.9"); };
    EXPECT_THROW(
        {
            try {
                build_invoice_xml(doc);
            } catch (const SzamlazzError& error) {
                EXPECT_STREQ(error.what(), "Az EUR árfolyam érvénytelen vagy túl alacsony.");
                throw;
            }
        },
        SzamlazzError);
}

ReceiptDocument forint_receipt()
{
    ReceiptDocument doc;
    doc.agent_key = "agent-key-1";
    doc.call_id = " kavro-receipt-17 ";
    doc.prefix = " NYGTA ";
    doc.payment_method = " készpénz ";
    doc.items =
        Json::array({{{"name", ""}, {"gross", 12345.5}, {"quantity", 1}},
                     {{"name", "Nevezés"}, {"gross", 3000}, {"vat_rate", "TAM"}, {"note", "Kiss Anna"}}});
    doc.currency = "huf";
    doc.fetch_rate = no_fetch;
    return doc;
}

TEST(SzamlazzDocuments, ReceiptGoldensInForintsAndEuros)
{
    const std::string huf = build_receipt_xml(forint_receipt());
    expect_golden("receipt_huf.xml", huf);
    const auto doc = parse(huf);
    EXPECT_EQ(at(doc, "/xmlnyugtacreate/fejlec/penznem"), "Ft");
    EXPECT_FALSE(doc.first_element_by_path("/xmlnyugtacreate/fejlec/devizabank"));
    EXPECT_EQ(at(doc, "/xmlnyugtacreate/tetelek/tetel/brutto"), "12346");
    EXPECT_EQ(at(doc, "/xmlnyugtacreate/tetelek/tetel/netto"), "9721.26");

    ReceiptDocument eur = forint_receipt();
    eur.currency = "EUR";
    eur.exchange_rate = "395.5";
    eur.exchange_bank = " ";
    const std::string eur_xml = build_receipt_xml(eur);
    expect_golden("receipt_eur.xml", eur_xml);
    EXPECT_EQ(at(parse(eur_xml), "/xmlnyugtacreate/tetelek/tetel/brutto"), "12345.50");
    EXPECT_EQ(at(parse(eur_xml), "/xmlnyugtacreate/fejlec/devizabank"), "MNB");
}

TEST(SzamlazzDocuments, ReceiptChecksInOrder)
{
    struct Case
    {
        const char* what;
        std::function<void(ReceiptDocument&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"no key",
         [](ReceiptDocument& d) {
             d.agent_key = "";
             d.call_id = "";
         },
         "Nincs beállítva Számla Agent kulcs."},
        {"no call id", [](ReceiptDocument& d) { d.call_id = " "; },
         "A nyugta egyedi hívásazonosítója hiányzik."},
        {"lower-case prefix", [](ReceiptDocument& d) { d.prefix = "nyg"; },
         "A nyugtaelőtag csak nagybetűt és számot tartalmazhat."},
        {"no payment method", [](ReceiptDocument& d) { d.payment_method = ""; },
         "A nyugta fizetési módja kötelező."},
        {"no lines", [](ReceiptDocument& d) { d.items = Json::array(); },
         "A nyugtához legalább egy tétel szükséges."},
        {"negative",
         [](ReceiptDocument& d) {
             d.items = Json::array({{{"gross", -1}}});
         },
         "Nulla vagy negatív végösszegű nyugta nem állítható ki."},
        {"quantity", [](ReceiptDocument& d) { d.items[0]["quantity"] = -1; },
         "A nyugtatétel mennyiségének pozitívnak kell lennie."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReceiptDocument doc = forint_receipt();
        c.change(doc);
        try {
            build_receipt_xml(doc);
            ADD_FAILURE() << "accepted";
        } catch (const SzamlazzError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(SzamlazzDocuments, PrefixedDocumentGoldens)
{
    expect_golden(
        "invoice_storno.xml",
        build_storno_xml(" agent-key-1 ", " KVR-2026-12 ", "Téves tétel", false, " iroda@klub.test "),
        local_today());
    expect_golden("receipt_storno.xml",
                  build_receipt_storno_xml(" agent-key-1 ", " NYGTA-2026-3 ", "kavro-storno-17"));
    expect_golden("taxpayer.xml", build_taxpayer_xml("agent-key-1", "12345678-1-12"));
    expect_golden("invoice_query.xml", build_invoice_query_xml("agent-key-1", " KVR-2026-12 "));

    EXPECT_EQ(at(parse(build_taxpayer_xml("k", "12345678912")), "/ns0:xmltaxpayer/ns0:torzsszam"),
              "12345678");
    for (const char* bad : {"1234567", "123456789"})
        EXPECT_THROW(build_taxpayer_xml("k", bad), SzamlazzError) << bad;
    EXPECT_THROW(build_storno_xml("k", " "), SzamlazzError);
    EXPECT_THROW(build_invoice_query_xml("k", ""), SzamlazzError);
}

TEST(SzamlazzDocuments, AddressSplitAndForeignRegions)
{
    const auto split = parse_hungarian_address("  H-1234 Szent  Endre , Fő tér 2.  ");
    EXPECT_EQ(split.postal_code, "H-1234");
    EXPECT_EQ(split.city, "Szent  Endre");
    EXPECT_EQ(split.street, "Fő tér 2.");
    for (const char* bad : {"1051 Budapest Fő utca 1.", "Budapest, Fő utca 1.", "1 Budapest, Fő utca",
                            "1051 Budapest,  ", "1051 , Fő utca"})
        EXPECT_THROW(parse_hungarian_address(bad), SzamlazzError) << bad;

    struct Case
    {
        const char* number;
        const char* country;
        const char* region;
    };
    const Case cases[] = {{"DE 123 456 789", "DE", "eu"},      {"el123456789", "EL", "eu"},
                          {"CHE-123.456.789", "CH", "non_eu"}, {"HU12345678", "", ""},
                          {"12345678-1-12", "", ""},           {"", "", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const auto [country, region] = foreign_company_tax_region(c.number);
        EXPECT_EQ(country, c.country);
        EXPECT_EQ(region, c.region);
    }
    EXPECT_EQ(EU_COUNTRY_CODES.size(), 27u);
}

TEST(SzamlazzDocuments, MultipartIsByteExactWithAFreshBoundary)
{
    const auto first = multipart_for("<a>ő</a>", FIELD_RECEIPT, "receipt.xml");
    const auto second = multipart_invoice("<a/>");
    EXPECT_NE(first.boundary, second.boundary);
    for (const auto& form : {first, second}) {
        EXPECT_EQ(form.boundary.size(), 48u);
        EXPECT_EQ(form.boundary.rfind("----KavroManager", 0), 0u);
        EXPECT_EQ(form.boundary.find_first_not_of("0123456789abcdef", 16), std::string::npos);
    }
    EXPECT_EQ(first.body,
              "--" + first.boundary +
                  "\r\nContent-Disposition: form-data; name=\"action-szamla_agent_nyugta_create\"; "
                  "filename=\"receipt.xml\"\r\nContent-Type: application/xml\r\n\r\n<a>ő</a>\r\n--" +
                  first.boundary + "--\r\n");
    EXPECT_NE(second.body.find("name=\"action-xmlagentxmlfile\"; filename=\"invoice.xml\""),
              std::string::npos);
}

} // namespace
} // namespace vyx::billing
