#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "billing/billing_companies.h"
#include "common/errors.h"
#include "common/json.h"

namespace vyx::billing
{

// A failure of the order export; what() is shown to the operator.
class NaturasoftExportError : public UserError
{
public:
    explicit NaturasoftExportError(const std::string& message) : UserError(message) {}
};

struct NaturasoftOrder
{
    std::string order_number;
    std::string buyer_name;
    std::string buyer_address;
    std::string buyer_tax_number;
    std::string buyer_email;
    std::string buyer_phone;
    std::string payment_method;
    std::string currency;
    std::string order_date;                     // YYYY-MM-DD
    std::string completion_date;                // YYYY-MM-DD
    std::string due_date;                       // YYYY-MM-DD
    common::Json items = common::Json::array(); // lines: name, quantity, net, gross, vat_rate, note, unit
    std::string note;
    std::optional<common::Json> seller; // name, tax_number, address
};

// The seller block of a settlement's frozen issuer, which carries no address.
common::Json naturasoft_seller(const IssuerSnapshot& issuer);

// The order document as UTF-8 bytes.
std::string build_order_xml(const NaturasoftOrder& order);

// The money form of the order: two places, half away from zero on the shortest text ("12700.00").
std::string naturasoft_money(const common::Json& value);

// "<stem>.xml" in directory (created), written through "<stem>.xml.tmp"; returns its path.
std::filesystem::path write_order_export(const std::filesystem::path& directory,
                                         std::string_view order_number, std::string_view xml);
// The file stem of an order number: runs of other characters than letters, digits, "_", "." and "-"
// become one "-", then "." and "-" are dropped at both ends; "vyx-order" when nothing is left.
std::string order_file_stem(std::string_view order_number);

} // namespace vyx::billing
