#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/decimal.h"
#include "common/json.h"

namespace vyx::billing
{

// Exact amount arithmetic of the documents sent to the invoicing agent and to NATURASOFT. Every value
// is read from its decimal text (a double through its shortest round-trip text), never computed in
// floating point; a value beyond the decimal's range is refused, never wrapped.

// The member key of a document's object, or null when it is absent or the value is no object.
const common::Json& document_field(const common::Json& object, const char* key);
// False for null and for blank text: the document leaves such a value out or takes its default.
bool document_value_given(const common::Json& value);
// A text, an integer or a decimal as the document writes it ("27", "TAM", "12.5"); "" for anything else.
std::string document_text(const common::Json& value);

// A number or numeric text as a decimal; nullopt when it is neither, or out of range.
std::optional<common::Decimal> decimal_from_json(const common::Json& value);
std::optional<common::Decimal> decimal_from_text(std::string_view text);

// The value written with exactly `decimals` places ("7874.02", "-5.50", "12346" for 0).
std::string fixed_text(const common::Decimal& value, int decimals);

// numerator / denominator rounded half away from zero to `decimals` places, exactly. Throws
// std::overflow_error when the quotient leaves the decimal's range, std::domain_error for a zero
// denominator.
common::Decimal divide_half_up(const common::Decimal& numerator, const common::Decimal& denominator,
                               int decimals);

// The VAT code as a percentage: "%" and blanks removed, then read as a decimal; codes that are not
// a number (TAM, AAM, EUT, EUKT, F.AFA) count as 0.
common::Decimal vat_percent(std::string_view code);

struct GrossAmounts
{
    common::Decimal net;
    common::Decimal vat;
    common::Decimal gross;
};

// Net = gross / (1 + rate / 100) half-up to 0.01, VAT = gross - net: net + VAT is always the gross.
// The gross must already carry at most two places.
GrossAmounts amounts_from_gross(const common::Decimal& gross, std::string_view vat_code);

// The bank's rate text (a decimal comma allowed) with exactly four places, ties to even; nullopt when
// it is no number.
std::optional<common::Decimal> exchange_rate_from_text(std::string_view text);

} // namespace vyx::billing
