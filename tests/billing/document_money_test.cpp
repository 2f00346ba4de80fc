#include "billing/document_money.h"

#include <gtest/gtest.h>

#include "billing/naturasoft_export.h"
#include "billing/szamlazz_documents.h"
#include "common/rounding.h"

namespace vyx::billing
{
namespace
{

using common::Json;

// One table for the roundings of money that leaves the program, and the screens' rounding beside them.
TEST(DocumentMoney, EachDocumentRoundsItsOwnWay)
{
    struct Case
    {
        const char* what;
        Json input;
        const char* vat;
        const char* net;
        const char* vat_amount;
        const char* gross;
    };
    const Case cases[] = {
        {"gross 10000 at 27", 10000, "27", "7874.02", "2125.98", "10000.00"},
        {"text input", "10000", "27%", "7874.02", "2125.98", "10000.00"},
        {"not a rate counts as 0", 5000, "TAM", "5000.00", "0.00", "5000.00"},
        {"half cent of a reduced rate", 12345.5, "5", "11757.62", "587.88", "12345.50"},
        {"half-up from the decimal text", 0.125, "TAM", "0.13", "0.00", "0.13"},
        {"shortest text of a double", 2.675, "0", "2.68", "0.00", "2.68"},
        {"negative line", -5000, "27", "-3937.01", "-1062.99", "-5000.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto amounts = amounts_from_gross(agent_money(c.input), c.vat);
        EXPECT_EQ(fixed_text(amounts.net, 2), c.net);
        EXPECT_EQ(fixed_text(amounts.vat, 2), c.vat_amount);
        EXPECT_EQ(fixed_text(amounts.gross, 2), c.gross);
        EXPECT_EQ(amounts.net + amounts.vat, amounts.gross);
    }

    // The order export: half away from zero on the shortest text, negative halves away from zero too.
    EXPECT_EQ(naturasoft_money(2.675), "2.68");
    EXPECT_EQ(naturasoft_money(-5.505), "-5.51");
    EXPECT_EQ(naturasoft_money(12700), "12700.00");
    // The bank's rate: four places, ties to even.
    EXPECT_EQ(exchange_rate_from_text("395,12")->to_string(), "395.1200");
    EXPECT_EQ(exchange_rate_from_text("395.12345")->to_string(), "395.1234");
    EXPECT_EQ(exchange_rate_from_text("395.12335")->to_string(), "395.1234");
    EXPECT_FALSE(exchange_rate_from_text("n/a"));
    // Screens stay half-even.
    EXPECT_EQ(common::round_half_even(2.5), 2.0);
    EXPECT_EQ(common::round_half_even(12345.5), 12346.0);
}

TEST(DocumentMoney, AValueOutsideTheRangeIsRefusedNotWrapped)
{
    EXPECT_THROW(agent_money("92233720368547758.08"), SzamlazzError);
    EXPECT_THROW(agent_money(1e300), SzamlazzError);
    EXPECT_THROW(agent_money("abc"), SzamlazzError);
    EXPECT_THROW(naturasoft_money("1e40"), NaturasoftExportError);
    // A gross near the top of the range cannot be scaled for the division: refused, not wrapped.
    EXPECT_THROW(amounts_from_gross(agent_money("95000000000000000"), "27"), std::overflow_error);
}

} // namespace
} // namespace vyx::billing
