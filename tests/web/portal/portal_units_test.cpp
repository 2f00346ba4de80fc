/*
 * Checks the portal's text helpers directly, without a server: folding and comparing names,
 * comparing licences, and finding a bank account in plain text or in an invoice PDF. The PDF cases
 * go through the built program, so it has to exist before they run.
 */
#include <string>

#include <gtest/gtest.h>

#include "../../support/child_process.h"
#include "common/errors.h"
#include "tiny_pdf.h"
#include "web/portal/dashboard.h"
#include "web/portal/portal_state.h"
#include "web/portal/rider_candidates.h"

namespace vyx::web::portal
{
namespace
{

// Invoices are read by the built program's PDF text child, as the web reads them.
PdfReading reading()
{
    return {vyx::test::program_path(), {}, {}};
}

TEST(PortalNames, NameKeyFoldsAccentsAndPunctuation)
{
    // Letters that do not split into a base letter and an accent act as separators, so "Søren"
    // becomes "s ren" and the leading Ł vanishes. The ß is spelled out as ss.
    struct Case
    {
        const char* text;
        const char* key;
    } cases[] = {
        {"Fekete-Szabó Éva", "fekete szabo eva"},
        {"  SZABO  LUCA ", "szabo luca"},
        {"Straße", "strasse"},
        {"Søren Łukasz", "s ren ukasz"},
        {"!!", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(portal_name_key(c.text), c.key);
    }
}

TEST(PortalNames, SimilarityMatchesTheSuggestionThreshold)
{
    // The percentages fit twice the shared characters over the total length: "abcd" and "bcde"
    // share three, so 6/8 gives 75. Word order does not count.
    struct Case
    {
        const char* left;
        const char* right;
        int percent;
    } cases[] = {
        {"Szabó Luca", "SZABO  LUCA", 100},
        {"Szabó Luca", "Luca Szabó", 100},
        {"Szabó Luca", "Szabó Lucia", 95},
        {"Fekete Dóra", "Dóra Fekete", 100},
        {"", "Szabó Luca", 0},
        {"abcd", "bcde", 75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " / " + c.right);
        EXPECT_EQ(match_percent(name_similarity(c.left, c.right)), c.percent);
    }
}

TEST(PortalLicences, WhiteSpaceAndCaseDoNotMatterEmptyNeverMatches)
{
    // Two riders without a licence must not be taken for the same person.
    EXPECT_TRUE(licenses_match("12 345", "12345"));
    EXPECT_TRUE(licenses_match("ab 1", "AB1"));
    EXPECT_FALSE(licenses_match("", ""));
    EXPECT_FALSE(licenses_match("12345", "12346"));
    EXPECT_EQ(rider_key("1234 5"), "license:12345");
}

TEST(PortalBankAccount, IbanFirstThenDomesticAccountNumbers)
{
    // Domestic numbers have 16 or 24 digits. A tax number is too short, and the last case has 27
    // digits in one run, from which no account may be cut.
    struct Case
    {
        const char* text;
        const char* account;
    } cases[] = {
        {"Bankszámla: HU12 3456 7890 1234 5678 9012 3456\nÖsszesen", "HU12345678901234567890123456"},
        {"Számlaszám 10000001-20000002-30000003 fizetendő", "100000012000000230000003"},
        {"Számlaszám: 11111111 22222222", "1111111122222222"},
        {"Adószám 12345678-2-41, nincs bankszámla", ""},
        {"Rendelés 100000012000000230000003999", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(bank_account_from_text(c.text), c.account);
    }
}

TEST(PortalBankAccount, ReadsTheAccountFromTheInvoicePages)
{
    const auto pdf = vyx::test::tiny_pdf(
        {{"Számla", "Eladó: Kovács Éva"}, {"Bankszámlaszám: 10000001-20000002-30000003"}});
    // The account stands on the second page, so reading must not stop after the first.
    EXPECT_EQ(bank_account_from_pdf(reading(), pdf), "100000012000000230000003");
    EXPECT_EQ(bank_account_from_pdf(reading(), vyx::test::tiny_pdf({{"Nincs számlaszám"}})), "");
}

TEST(PortalBankAccount, UnreadablePdfFailsWithTheUploadText)
{
    // Caught by hand because the message is checked too.
    try {
        bank_account_from_pdf(reading(), "not a pdf at all");
        FAIL() << "no failure";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "A feltöltött PDF-számla nem olvasható.");
    }
}

} // namespace
} // namespace vyx::web::portal
