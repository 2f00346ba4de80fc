/*
 * Checks the order file written for NATURASOFT: the XML built from an order, the orders that are
 * refused, and the storing of the file under a name made from the order number. The tests start
 * from one valid sample order and change what they need. Accepted documents are parsed again with
 * pugixml and read by path, while details that parsing hides, such as indentation and empty
 * elements, are looked up in the raw text.
 */
#include "billing/naturasoft_export.h"

#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "../support/temp_dir.h"

namespace vyx::billing
{
namespace
{

using common::Json;

// An order that passes every check. The spaces around the number and after the currency show the
// trimming, and each line carries a case of its own: a quantity above 1, a half cent with a rate
// that is no number, and a rate with a decimal comma.
NaturasoftOrder order()
{
    NaturasoftOrder o;
    o.order_number = " VYX-17-2 ";
    o.buyer_name = "Lovas Klub Kft.";
    o.buyer_address = "1051 Budapest, Fő utca 1.";
    o.buyer_tax_number = "12345678-1-12";
    o.payment_method = "transfer";
    o.currency = "eur ";
    o.order_date = "2026-03-30";
    o.completion_date = "2026-03-30";
    o.due_date = "2026-04-07";
    o.items = Json::array(
        {{{"name", " Boxbérlet "},
          {"quantity", 3},
          {"net", 10000},
          {"gross", 12700},
          {"vat_rate", "27"},
          {"note", "Kiss Anna / Csillag"}},
         {{"name", "Nevezés"},
          {"quantity", 1},
          {"net", 2.675},
          {"gross", 2.675},
          {"vat_rate", "TAM"},
          {"unit", "alkalom"}},
         {{"name", "Szállás"}, {"quantity", 1}, {"net", 100}, {"gross", 105.5}, {"vat_rate", "5,5"}}});
    return o;
}

// In pugixml a missing node reads as an empty string, so an empty result does not prove that the
// element exists.
std::string at(const pugi::xml_node& node, const char* path)
{
    return node.first_element_by_path(path).child_value();
}

TEST(NaturasoftExport, OrderDocument)
{
    const std::string xml = build_order_xml(order());
    // rfind with position 0 tests the start of the text only. Declaration, schema version and
    // indentation are pinned to the character.
    EXPECT_EQ(
        xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<VYXOrders schemaVersion=\"1.0\">\n  <Order>\n"
                  "    <OrderNumber>VYX-17-2</OrderNumber>\n",
                  0),
        0u)
        << xml;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    const auto head = doc.first_element_by_path("/VYXOrders/Order");
    EXPECT_EQ(at(head, "Currency"), "EUR");
    // The address is split into the leading number, the city up to the comma, and the rest as
    // street.
    EXPECT_EQ(at(head, "Customer/PostalCode"), "1051");
    EXPECT_EQ(at(head, "Customer/City"), "Budapest");
    EXPECT_EQ(at(head, "Customer/Street"), "Fő utca 1.");
    // Empty note and no seller: the elements are there, empty.
    EXPECT_NE(xml.find("<Comment />"), std::string::npos);
    // Searched in the raw text because at() returns "" for a missing element as well.
    EXPECT_NE(xml.find("<Seller>\n      <Name />\n      <TaxNumber />\n      <Address />\n    </Seller>"),
              std::string::npos);

    const auto first = head.child("Items").child("Item");
    EXPECT_EQ(at(first, "LineNumber"), "1");
    EXPECT_EQ(at(first, "Name"), "Boxbérlet");
    EXPECT_EQ(at(first, "Quantity"), "3");
    // The first item names no unit, so "db" is filled in.
    EXPECT_EQ(at(first, "Unit"), "db");
    // 10000 / 3, rounded to two places. The line's net stays 10000.00 and is not recomputed from
    // the unit price, which would give 9999.99.
    EXPECT_EQ(at(first, "UnitNet"), "3333.33");
    EXPECT_EQ(at(first, "Net"), "10000.00");
    EXPECT_EQ(at(first, "Gross"), "12700.00");
    EXPECT_EQ(at(first, "VatPercent"), "27");
    const auto second = first.next_sibling("Item");
    // 2.675 is rounded by its decimal text, half away from zero; the binary value lies just below
    // the half and would give 2.67.
    EXPECT_EQ(at(second, "Net"), "2.68");
    // A rate that is not a number is exported as 0.
    EXPECT_EQ(at(second, "VatPercent"), "0");
    EXPECT_EQ(at(second, "Unit"), "alkalom");
    // The decimal comma of the rate is kept as written.
    EXPECT_EQ(at(second.next_sibling("Item"), "VatPercent"), "5,5");
    // Totals are sums of the rounded lines.
    EXPECT_EQ(at(head, "Totals/Net"), "10102.68");
    // 12700.00 + 2.68 + 105.50.
    EXPECT_EQ(at(head, "Totals/Gross"), "12808.18");

    // A frozen issuer fills the seller's name and tax number; its address stays empty.
    NaturasoftOrder with_seller = order();
    IssuerSnapshot issuer;
    issuer.name = "Szervező Kft.";
    issuer.tax_number = "11111111-2-42";
    with_seller.seller = naturasoft_seller(issuer);
    pugi::xml_document seller_doc;
    ASSERT_TRUE(seller_doc.load_string(build_order_xml(with_seller).c_str()));
    const auto seller = seller_doc.first_element_by_path("/VYXOrders/Order/Seller");
    EXPECT_EQ(at(seller, "Name"), "Szervező Kft.");
    EXPECT_EQ(at(seller, "TaxNumber"), "11111111-2-42");
    // Asserts that the element is there, which the comparison with "" below cannot show.
    EXPECT_TRUE(seller.child("Address"));
    EXPECT_EQ(at(seller, "Address"), "");
}

TEST(NaturasoftExport, AddressesThatDoNotSplitLeaveThePartsEmpty)
{
    // The first address has no postal code and the second has a country prefix. Neither is split
    // in part: all three fields stay empty and only the full address carries the text.
    for (const char* address : {"Budapest, Fő utca 1.", "H-1051 Budapest, Fő utca 1."}) {
        SCOPED_TRACE(address);
        NaturasoftOrder o = order();
        o.buyer_address = address;
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(build_order_xml(o).c_str()));
        const auto customer = doc.first_element_by_path("/VYXOrders/Order/Customer");
        EXPECT_EQ(at(customer, "FullAddress"), address);
        EXPECT_EQ(at(customer, "PostalCode"), "");
        EXPECT_EQ(at(customer, "City"), "");
        EXPECT_EQ(at(customer, "Street"), "");
    }
}

TEST(NaturasoftExport, RefusedOrders)
{
    struct Case
    {
        const char* what;
        std::function<void(NaturasoftOrder&)> change;
        const char* message;
    };
    // The first two cases blank two fields at once and so fix the order of the checks: number
    // before name, name before address. A missing quantity is refused like a quantity of 0. The
    // gross is judged after rounding, so 0.004 becomes 0.00 and is refused.
    const Case cases[] = {
        {"no number",
         [](NaturasoftOrder& o) {
             o.order_number = " ";
             o.buyer_name = "";
         },
         "A NATURASOFT rendelés azonosítója hiányzik."},
        {"no name",
         [](NaturasoftOrder& o) {
             o.buyer_name = "";
             o.buyer_address = "";
         },
         "A számlázási név kötelező."},
        {"no address", [](NaturasoftOrder& o) { o.buyer_address = "  "; }, "A számlázási cím kötelező."},
        {"no line", [](NaturasoftOrder& o) { o.items = Json::array(); },
         "A NATURASOFT rendeléshez legalább egy tétel szükséges."},
        {"quantity 0", [](NaturasoftOrder& o) { o.items[2]["quantity"] = 0; },
         "A NATURASOFT tétel mennyiségének pozitívnak kell lennie."},
        {"quantity missing", [](NaturasoftOrder& o) { o.items[2].erase("quantity"); },
         "A NATURASOFT tétel mennyiségének pozitívnak kell lennie."},
        {"gross 0", [](NaturasoftOrder& o) { o.items[2]["gross"] = 0; },
         "Nulla vagy negatív NATURASOFT rendeléstétel nem exportálható."},
        {"negative gross", [](NaturasoftOrder& o) { o.items[0]["gross"] = -5.5; },
         "Nulla vagy negatív NATURASOFT rendeléstétel nem exportálható."},
        {"gross rounding to 0", [](NaturasoftOrder& o) { o.items[0]["gross"] = 0.004; },
         "Nulla vagy negatív NATURASOFT rendeléstétel nem exportálható."},
        {"not a number", [](NaturasoftOrder& o) { o.items[1]["net"] = "sok"; },
         "A NATURASOFT export egyik összege hibás."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new order for each case, so that no change carries over to the next.
        NaturasoftOrder o = order();
        c.change(o);
        try {
            build_order_xml(o);
            // Not a fatal failure, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const NaturasoftExportError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(NaturasoftExport, FileStemsAndReplacement)
{
    // Runs of other characters become one dash, then dashes and dots at both ends are cut:
    // "VYX-abc/2 ü" turns into "VYX-abc-2-" and loses the last dash. Dots inside stay. If nothing
    // is left, as with "..//", the fixed name is used.
    const std::pair<const char*, const char*> stems[] = {{"VYX-abc/2 ü", "VYX-abc-2"},
                                                         {"..//", "vyx-order"},
                                                         {" VYX-17-2 ", "VYX-17-2"},
                                                         {"-.a..b.-", "a..b"}};
    for (const auto& [number, stem] : stems)
        EXPECT_EQ(order_file_stem(number), stem) << number;

    vyx::test::TempDir dir;
    const auto folder = dir.path() / "naturasoft" / "2026";
    // Neither folder level exists yet, so the export has to create both.
    const auto path = write_order_export(folder, "VYX-abc/2 ü", "<first/>");
    EXPECT_EQ(path, folder / "VYX-abc-2.xml");
    // The same order number leads to the same path, and the second export replaces the first.
    write_order_export(folder, "VYX-abc/2 ü", "<second/>");
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    EXPECT_EQ(text.str(), "<second/>");
    // The temporary name must be gone once the export is in place.
    EXPECT_FALSE(std::filesystem::exists(folder / "VYX-abc-2.xml.tmp"));

    // A folder that cannot be made: a file stands where it should be.
    std::ofstream(dir.path() / "blocked") << "x";
    // A directory cannot be created below a regular file, so this fails whatever rights the user
    // has.
    try {
        write_order_export(dir.path() / "blocked" / "sub", "VYX-1", "<x/>");
        ADD_FAILURE() << "written";
    } catch (const NaturasoftExportError& error) {
        // Only the start is compared, because the rest of the message may differ between systems.
        EXPECT_EQ(std::string(error.what()).rfind("A NATURASOFT XML nem menthető: ", 0), 0u) << error.what();
    }
}

} // namespace
} // namespace vyx::billing
