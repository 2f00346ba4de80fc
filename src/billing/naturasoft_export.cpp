/*
 * Turns an order into an indented UTF-8 XML document and stores such text on disk under a name
 * derived from the order number. build_order_xml checks the required texts before it creates
 * nodes, then walks the items, and the sums gathered on the way become the Totals block. Amounts
 * arrive as JSON and pass through money_of, which fixes them at two decimals before they are
 * added. write_order_export takes finished text as it is, so building comes first and the caller
 * links the two steps.
 */
#include "billing/naturasoft_export.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <pugixml.hpp>

#include "billing/document_money.h"
#include "common/text.h"

namespace vyx::billing
{

using common::Decimal;
using common::Json;

namespace
{

constexpr const char* BAD_AMOUNT = "A NATURASOFT export egyik összege hibás.";

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

struct Split
{
    std::string postal_code;
    std::string city;
    std::string street;
};

// "1051 Budapest, Fő utca 1."; any other shape leaves the three parts empty.
Split split_address(const std::string& address)
{
    std::size_t i = 0;
    const std::size_t n = address.size();
    while (i < n && address[i] == ' ')
        ++i;
    const std::size_t code = i;
    while (i < n && is_digit(address[i]))
        ++i;
    // Exactly four digits and then a space must lead: "105 Pécs" and "10511 Pécs" both come back
    // empty.
    if (i - code != 4 || i >= n || address[i] != ' ')
        return {};
    while (i < n && address[i] == ' ')
        ++i;
    // The city runs to the first comma, so later commas stay in the street: "1051 Budapest, Fő
    // utca 1., 2. em." gives the street "Fő utca 1., 2. em.".
    const std::size_t comma = address.find(',', i);
    if (comma == std::string::npos || comma == i)
        return {};
    std::size_t street = comma + 1;
    while (street < n && address[street] == ' ')
        ++street;
    std::size_t end = n;
    while (end > street && address[end - 1] == ' ')
        --end;
    if (end == street)
        return {};
    return {address.substr(code, 4), address.substr(i, comma - i), address.substr(street, end - street)};
}

std::string text_of(const Json& object, const char* key)
{
    return document_text(document_field(object, key));
}

// An amount that is not given counts as zero. One that is given but cannot be read or rounded
// throws NaturasoftExportError, so callers deal with a single exception type.
Decimal money_of(const Json& value)
{
    if (!document_value_given(value))
        return Decimal{};
    const auto decimal = decimal_from_json(value);
    if (!decimal)
        throw NaturasoftExportError(BAD_AMOUNT);
    try {
        return decimal->round_half_up(2);
    } catch (const std::exception&) {
        throw NaturasoftExportError(BAD_AMOUNT);
    }
}

// A VAT code that is a number ("27", "5,5") stands as the percentage, anything else as "0".
std::string vat_percent_text(const std::string& code)
{
    std::size_t i = 0;
    while (i < code.size() && is_digit(code[i]))
        ++i;
    if (i == 0)
        return "0";
    if (i < code.size() && (code[i] == '.' || code[i] == ',')) {
        // Steps past the separator and remembers where the fraction begins, so "5," with no digit
        // after it gives "0". "5,5" is returned with its comma, and "27%" gives "0" because the
        // scan stops before the end.
        const std::size_t fraction = ++i;
        while (i < code.size() && is_digit(code[i]))
            ++i;
        if (i == fraction)
            return "0";
    }
    return i == code.size() ? code : "0";
}

void text(pugi::xml_node parent, const char* name, const std::string& value)
{
    // The element is appended even for an empty value, so a field without content still appears in
    // the document.
    auto element = parent.append_child(name);
    if (!value.empty())
        element.text().set(value.c_str());
}

} // namespace

Json naturasoft_seller(const IssuerSnapshot& issuer)
{
    return Json{{"name", issuer.name}, {"tax_number", issuer.tax_number}};
}

std::string naturasoft_money(const Json& value)
{
    return fixed_text(money_of(value), 2);
}

std::string build_order_xml(const NaturasoftOrder& order)
{
    const std::string order_number = common::trim(order.order_number);
    if (order_number.empty())
        throw NaturasoftExportError("A NATURASOFT rendelés azonosítója hiányzik.");
    const std::string buyer_name = common::trim(order.buyer_name);
    if (buyer_name.empty())
        throw NaturasoftExportError("A számlázási név kötelező.");
    const std::string buyer_address = common::trim(order.buyer_address);
    if (buyer_address.empty())
        throw NaturasoftExportError("A számlázási cím kötelező.");
    if (!order.items.is_array() || order.items.empty())
        throw NaturasoftExportError("A NATURASOFT rendeléshez legalább egy tétel szükséges.");

    pugi::xml_document document;
    auto declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "utf-8";
    auto root = document.append_child("VYXOrders");
    root.append_attribute("schemaVersion") = "1.0";
    auto head = root.append_child("Order");
    text(head, "OrderNumber", order_number);
    text(head, "OrderDate", order.order_date);
    text(head, "CompletionDate", order.completion_date);
    text(head, "DueDate", order.due_date);
    text(head, "PaymentMethod", common::trim(order.payment_method));
    const std::string currency = common::ascii_upper(common::trim(order.currency));
    text(head, "Currency", currency.empty() ? "HUF" : currency);
    text(head, "Comment", common::trim(order.note));

    const Json seller = order.seller.value_or(Json::object());
    auto seller_node = head.append_child("Seller");
    text(seller_node, "Name", text_of(seller, "name"));
    text(seller_node, "TaxNumber", text_of(seller, "tax_number"));
    text(seller_node, "Address", text_of(seller, "address"));

    auto customer = head.append_child("Customer");
    text(customer, "Name", buyer_name);
    text(customer, "TaxNumber", common::trim(order.buyer_tax_number));
    text(customer, "Email", common::trim(order.buyer_email));
    text(customer, "Phone", common::trim(order.buyer_phone));
    text(customer, "FullAddress", buyer_address);
    // split_address skips outer spaces itself, so it can take the untrimmed text. An address it
    // cannot split is still carried whole by FullAddress.
    const Split split = split_address(order.buyer_address);
    text(customer, "PostalCode", split.postal_code);
    text(customer, "City", split.city);
    text(customer, "Street", split.street);

    auto items = head.append_child("Items");
    Decimal total_net;
    Decimal total_gross;
    int number = 0;
    for (const auto& line : order.items) {
        const Json& quantity_value = document_field(line, "quantity");
        // A quantity that is not given stays at the default value and fails the positive test
        // below.
        Decimal quantity;
        if (document_value_given(quantity_value)) {
            const auto read = decimal_from_json(quantity_value);
            if (!read)
                throw NaturasoftExportError(BAD_AMOUNT);
            quantity = *read;
        }
        if (quantity <= Decimal{})
            throw NaturasoftExportError("A NATURASOFT tétel mennyiségének pozitívnak kell lennie.");
        const Decimal net = money_of(document_field(line, "net"));
        const Decimal gross = money_of(document_field(line, "gross"));
        // Tested after rounding to two places: a gross of 0.004 has become 0.00 and is refused.
        if (gross <= Decimal{})
            throw NaturasoftExportError("Nulla vagy negatív NATURASOFT rendeléstétel nem exportálható.");
        Decimal unit_net;
        // The totals add the rounded line amounts, so two nets of 1.005 give 1.01 + 1.01 = 2.02.
        // The unit price is rounded on its own: net 100 over quantity 3 gives 33.33, and
        // multiplying that back would give 99.99. The quantity is above zero here, so the divisor
        // is valid.
        try {
            total_net = total_net + net;
            total_gross = total_gross + gross;
            unit_net = divide_half_up(net, quantity, 2);
        } catch (const std::exception&) {
            throw NaturasoftExportError(BAD_AMOUNT);
        }
        auto item = items.append_child("Item");
        text(item, "LineNumber", std::to_string(++number));
        text(item, "Name", common::trim(text_of(line, "name")));
        // The import reads whole units.
        text(item, "Quantity", quantity.round_half_up(0).to_string());
        const std::string unit = common::trim(text_of(line, "unit"));
        text(item, "Unit", unit.empty() ? "db" : unit);
        text(item, "UnitNet", fixed_text(unit_net, 2));
        text(item, "Net", fixed_text(net, 2));
        const std::string vat_code = common::trim(text_of(line, "vat_rate"));
        text(item, "VatCode", vat_code);
        text(item, "VatPercent", vat_percent_text(vat_code));
        text(item, "Gross", fixed_text(gross, 2));
        text(item, "Comment", common::trim(text_of(line, "note")));
    }
    auto totals = head.append_child("Totals");
    text(totals, "Net", fixed_text(total_net, 2));
    text(totals, "Gross", fixed_text(total_gross, 2));

    std::ostringstream out;
    document.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
    return out.str();
}

std::string order_file_stem(std::string_view order_number)
{
    const std::string trimmed = common::trim(order_number);
    std::string stem;
    bool in_run = false;
    for (const char c : trimmed) {
        // Works on bytes, so the several bytes of an accented UTF-8 letter fall into one run and
        // give a single "-". A "-" in the text itself ends the run: " 12/A #3 " becomes "12-A-3",
        // while "a -b" becomes "a--b".
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' ||
                          c == '.' || c == '-';
        if (kept) {
            stem.push_back(c);
            in_run = false;
        } else if (!in_run) {
            stem.push_back('-');
            in_run = true;
        }
    }
    const auto first = stem.find_first_not_of(".-");
    // Nothing but dots and dashes is left, as with the order number "///", which has shrunk to
    // "-".
    if (first == std::string::npos)
        return "vyx-order";
    const auto last = stem.find_last_not_of(".-");
    return stem.substr(first, last - first + 1);
}

// Writes beside the target and renames at the end, so a write that fails leaves an older export
// under the final name untouched. Both paths lie in the same directory, which spares the rename a
// move between directories.
std::filesystem::path write_order_export(const std::filesystem::path& directory,
                                         std::string_view order_number, std::string_view xml)
{
    const std::string stem = order_file_stem(order_number);
    const auto target = directory / (stem + ".xml");
    const auto temporary = directory / (stem + ".xml.tmp");
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
        throw NaturasoftExportError("A NATURASOFT XML nem menthető: " + error.message());
    {
        // The stream has its own block so that it is closed before the rename; some platforms
        // refuse to rename an open file.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(xml.data(), static_cast<std::streamsize>(xml.size()));
        // Flushing first brings errors of buffered bytes into the stream state tested next.
        out.flush();
        if (!out) {
            std::filesystem::remove(temporary, error);
            throw NaturasoftExportError("A NATURASOFT XML nem menthető: " +
                                        std::error_code(errno, std::generic_category()).message());
        }
    }
    std::filesystem::rename(temporary, target, error);
    if (error) {
        // A second error code keeps the reason of the failed rename for the message.
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw NaturasoftExportError("A NATURASOFT XML nem menthető: " + error.message());
    }
    return target;
}

} // namespace vyx::billing
