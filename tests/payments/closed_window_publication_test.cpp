#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "payments/closed_window_publication.h"

namespace vyx::payments
{
namespace
{

using Json = common::Json;

excel::ChargeRow rider(const std::string& licence, const std::string& name, const std::string& age)
{
    excel::ChargeRow row;
    row.license_no = licence;
    row.rider_name = name;
    row.age = age;
    return row;
}

TEST(PublicPaymentDemographics, OneRecordPerFoldedLicenceOrNameInFirstAppearanceOrder)
{
    const std::vector<excel::ChargeRow> rows = {
        rider(" ab12 ", "Kovács Anna", "1990"),
        rider("AB12", "Kovács A.", "1991"), // the same licence in other letters
        rider("", "   ", "1985"),           // no licence, blank name: nothing to match it by
        rider("", "Szabó  Péter", "30"),    // an age, not a year
        rider("", "szabo peter", "1970"),   // the same name in its comparison form
        rider("C7", "Nagy Éva", ""),        // no usable age
        rider("D8", "Tóth Béla", "1800"),   // out of range
    };
    const Json expected = Json::array({
        Json{{"license_no", "ab12"}, {"rider_name", "Kovács Anna"}, {"birth_year", 1990}},
        Json{{"license_no", ""}, {"rider_name", "Szabó  Péter"}, {"birth_year", 1996}},
    });
    EXPECT_EQ(public_payment_demographics(rows, 2026), expected);
}

} // namespace
} // namespace vyx::payments
