/*
 * Checks the text and status rules behind the checkout screens, mostly with tables of inputs and
 * expected results run in a loop. Name folding comes first because search and the matching of
 * pasted names are expected to ignore case and accents in the same way. The later tests build
 * PaymentRow values in place and check how single rows display and how a rider's rows combine into
 * one state, method list or document list. Only the time display depends on the process, so it has
 * a fixture that pins the time zone.
 */
#include "payments/checkout_rules.h"

#include <cstdlib>
#include <ctime>
#include <vector>

#include <gtest/gtest.h>

#include "payments/payment_text.h"

namespace vyx::payments
{
namespace
{

PaymentRow row_of(std::string rider, std::string horse = {}, std::string licence = {})
{
    PaymentRow row;
    row.rider_name = std::move(rider);
    row.horse_name = std::move(horse);
    row.license_no = std::move(licence);
    return row;
}

// The result points into the caller's vector, which must outlive it and must not grow meanwhile.
// Passing a temporary would leave dangling pointers once the full expression ends.
std::vector<const PaymentRow*> pointers(const std::vector<PaymentRow>& rows)
{
    std::vector<const PaymentRow*> out;
    for (const auto& row : rows)
        out.push_back(&row);
    return out;
}

TEST(CheckoutRules, NamesFoldIntoPlainWordsWithOtherLettersAsSeparators)
{
    struct Case
    {
        std::string input;
        std::string expected;
    };
    // Accented letters lose their accent and ß becomes ss, but ø has no plain form here and acts
    // as a separator. "Søren Ørsted" therefore splits into "s", "ren" and "rsted", and runs of
    // separators shrink to one space.
    const std::vector<Case> cases = {
        {"Kovács-Őry  Anna", "kovacs ory anna"},
        {"  ÁRVÍZTŰRŐ tükörfúrógép ", "arvizturo tukorfurogep"},
        {"Søren Ørsted", "s ren rsted"},
        {"--- ... !!", ""},
        {"STRASSE Straße", "strasse strasse"},
        {"Ló 12/3", "lo 12 3"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalized_name(c.input), c.expected);
    }
}

TEST(CheckoutRules, SearchToleratesOneEditInWordsOfFourOrMoreLetters)
{
    struct Case
    {
        std::string query;
        std::string content;
        bool expected;
    };
    // "vilam" needs one added letter to become "villam" and matches; "villamok" would have to lose
    // two and does not. Substrings match at any length, which is why "ann" is found while "ana",
    // one edit away, is not. A query without any word matches everything, even empty content.
    const std::vector<Case> cases = {
        {"vilam", "Kovács Anna Villám", true},       // one letter missing
        {"vil", "Kovács Anna Villám", true},         // substring
        {"villam", "Kovács Anna Villám", true},      // accents folded
        {"vliam", "Kovács Anna Villám", false},      // swap plus deletion
        {"vlilám", "Kovács Anna Villám", false},     // two neighbours swapped: two edits
        {"kivacs anna", "Kovács Anna Villám", true}, // every term finds a word
        {"kivacs zsofi", "Kovács Anna Villám", false},
        {"ana", "Kovács Ann Villám", false}, // three letters: no typo tolerance
        {"ann", "Kovács Ann Villám", true},
        {"villamok", "Villám", false}, // two letters longer
        {"", "bármi", true},
        {"   ", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query + " in " + c.content);
        EXPECT_EQ(fuzzy_search_match(c.query, c.content), c.expected);
    }
    // Pre-folded texts are compared as given.
    EXPECT_FALSE(fuzzy_search_match("Villám", "villam", true));
    // The true flag skips folding but keeps the tolerance: "vilam" is still one edit from
    // "villam", whereas the unfolded "Villám" above differs in both its capital and its accent.
    EXPECT_TRUE(fuzzy_search_match("vilam", "villam", true));
}

TEST(CheckoutRules, BirthYearReadsYearsAndAges)
{
    struct Case
    {
        std::string value;
        int current_year;
        std::optional<int> expected;
    };
    // A value can be a birth year or an age. In 2013 the year 2008, age five, is accepted and
    // 2009, age four, is not. Fractions of an age are cut off: "16,7" in 2026 counts as 16 and
    // gives 2010, where rounding would give 2009.
    const std::vector<Case> cases = {
        {"2008", 2013, 2008},
        {"2008", 2030, 2008},
        {"2009", 2013, std::nullopt},
        {"16", 2026, 2010},
        {"16,7", 2026, 2010},
        {" 16.2 ", 2026, 2010},
        {"0", 2026, std::nullopt},
        {"130", 2026, std::nullopt},
        {"1899", 2026, std::nullopt},
        {"", 2026, std::nullopt},
        {"tizenhat", 2026, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(birth_year_from_age(c.value, c.current_year), c.expected);
    }
}

TEST(CheckoutRules, EmailAddressesComeFromThePayerTextInOrder)
{
    PaymentRow row;
    row.payer =
        "Kiss Bt. (Szamla@Kiss.HU), másolat: anna.kiss+lo@posta.example.com; szamla@kiss.hu, rossz@cim";
    // Addresses come back in lower case and repeats are kept, so the first one appears twice.
    // "rossz@cim" is dropped because its domain has no dot.
    EXPECT_EQ(
        charge_email_addresses(row),
        (std::vector<std::string>{"szamla@kiss.hu", "anna.kiss+lo@posta.example.com", "szamla@kiss.hu"}));
    row.payer = "nincs cím";
    EXPECT_TRUE(charge_email_addresses(row).empty());
}

// Pins the zone for the whole process, so these tests must not run beside other threads that read
// the environment or local time.
class CheckoutTimeDisplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* zone = std::getenv("TZ");
        // Copied into a string because setenv may invalidate the pointer getenv returned. An empty
        // optional records that TZ was not set, which is different from being set to an empty
        // value.
        m_saved = zone ? std::optional<std::string>(zone) : std::nullopt;
        setenv("TZ", "Europe/Budapest", 1);
        tzset();
    }
    void TearDown() override
    {
        if (m_saved)
            setenv("TZ", m_saved->c_str(), 1);
        else
            unsetenv("TZ");
        // The C library keeps its own zone data, so it has to be reloaded after the variable is
        // restored or later tests could still see Budapest time.
        tzset();
    }

private:
    std::optional<std::string> m_saved;
};

TEST_F(CheckoutTimeDisplay, SettlementTimesShowInLocalClockTime)
{
    struct Case
    {
        std::string value;
        std::string expected;
    };
    // Blank values show an en dash, and text that cannot be read as a time comes back unchanged.
    // Month 13 is such a text; it must not roll over into January of the next year.
    const std::vector<Case> cases = {
        {"", "\u2013"},
        {"   ", "\u2013"},
        {"2025-06-14T07:05:00Z", "2025. 06. 14. 09:05"},          // summer time, UTC+2
        {"2025-01-14T07:05:00.250+00:00", "2025. 01. 14. 08:05"}, // winter time, UTC+1
        {"2025-06-14T09:05:00+02:00", "2025. 06. 14. 09:05"},
        {"2025-06-14T09:05:00", "2025. 06. 14. 09:05"}, // no offset: its own clock
        {"2025-06-14", "2025. 06. 14. 00:00"},
        {"tegnap", "tegnap"},
        {"2025-13-01T10:00:00", "2025-13-01T10:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(payment_date_display(c.value), c.expected);
    }
}

TEST(CheckoutRules, PaymentStateLeavesOutZeroRowsOnlyWhenSomethingIsPayable)
{
    PaymentRow paid;
    paid.paid = true;
    PaymentRow partial;
    partial.partially_paid = true;
    const PaymentRow unpaid;
    struct Case
    {
        std::string name;
        std::vector<const PaymentRow*> rows;
        std::optional<std::vector<double>> amounts;
        PaymentState expected;
    };
    // Amounts pair with rows by index. With 12500 and 0 the unpaid zero row is left out, so only
    // the paid row counts. In the second case 0.004 also counts as zero, so nothing is payable and
    // both rows count, giving partial; were it payable, the unpaid row alone would decide and the
    // state would be unpaid.
    const std::vector<Case> cases = {
        {"paid cost row, unpaid zero row",
         {&paid, &unpaid},
         std::vector<double>{12500, 0},
         PaymentState::paid},
        {"all zero: every row counts",
         {&paid, &unpaid},
         std::vector<double>{0, 0.004},
         PaymentState::partial},
        {"no amounts: every row counts", {&paid, &unpaid}, std::nullopt, PaymentState::partial},
        {"partial among paid", {&paid, &partial, &paid}, std::vector<double>{1, 2, 3}, PaymentState::partial},
        {"all paid", {&paid, &paid}, std::nullopt, PaymentState::paid},
        {"nothing settled", {&unpaid, &unpaid}, std::vector<double>{-5, 3}, PaymentState::unpaid},
        {"negative amounts are payable", {&paid, &unpaid}, std::vector<double>{-300, 0}, PaymentState::paid},
        {"empty group", {}, std::nullopt, PaymentState::unpaid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null pointer means that no amounts are known, and then no row is left out.
        EXPECT_EQ(aggregate_rider_payment_status(c.rows, c.amounts ? &*c.amounts : nullptr), c.expected);
    }
}

TEST(CheckoutRules, PaymentMethodsDisplayInTheirFixedOrder)
{
    struct Case
    {
        std::string stored;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {" Online kártyás fizetés ", "SimplePay"},
        {"BANKKÁRTYA", "Bankkártya"},
        {"card", "Bankkártya"},
        {"Átutalással", "Átutalás"},
        {"atutalas", "Átutalás"},
        {"Készpénz", "Készpénz"},
        {"cash", "Készpénz"},
        {"Vegyes", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(payment_method_display(c.stored), c.expected);
    }
    std::vector<PaymentRow> rows(5);
    rows[0].payment_method = "készpénz";
    rows[1].payment_method = "Vegyes";
    rows[2].payment_method = "web";
    rows[3].payment_method = "Készpénz";
    // The method from the third row comes first although cash appears earlier, so the order does
    // not follow the rows. Cash is listed once despite two spellings, and the unknown and empty
    // methods add nothing.
    EXPECT_EQ(aggregate_rider_payment_methods(pointers(rows)), "SimplePay, Készpénz");
}

TEST(CheckoutRules, DocumentLabelsPreferTheSettlementLabel)
{
    std::vector<PaymentRow> rows(5);
    rows[0].checkout_billing_document_label = " Számla: A-1, Nyugta: B-2 ";
    rows[0].billing_document_type = "invoice";
    rows[0].billing_document_number = "X";
    rows[1].billing_document_type = " Receipt ";
    rows[1].billing_document_number = " N-7 ";
    rows[2].billing_document_type = "proforma";
    rows[2].billing_document_number = "P-1";
    rows[3].billing_document_type = "invoice";
    rows[4].billing_document_type = "receipt";
    rows[4].billing_document_number = "N-7";
    EXPECT_EQ(billing_document_display(rows[0]), "Számla: A-1, Nyugta: B-2");
    EXPECT_EQ(billing_document_display(rows[1]), "Nyugta: N-7");
    EXPECT_EQ(billing_document_display(rows[2]), "");
    EXPECT_EQ(billing_document_display(rows[3]), "");
    // Rows 2 and 3 have no label, one for its unsupported type and one for its missing number, and
    // leave no stray comma. Row 4 yields the same label as row 1 and is listed once.
    EXPECT_EQ(aggregate_rider_billing_documents(pointers(rows)), "Számla: A-1, Nyugta: B-2, Nyugta: N-7");
}

TEST(CheckoutRules, RecipientLinesAndLabels)
{
    EXPECT_EQ(split_recipient_lines(" Kiss Anna\r\n\r\nNagy Béla;\tSzabó Cili ;; \n"),
              (std::vector<std::string>{"Kiss Anna", "Nagy Béla", "Szabó Cili"}));
    EXPECT_TRUE(split_recipient_lines(" \n;\t ").empty());
    EXPECT_EQ(recipient_label(row_of(" Kiss Anna ", " Villám ")), "Kiss Anna \u00b7 Villám");
    EXPECT_EQ(recipient_label(row_of(" Kiss Anna ", "  ")), "Kiss Anna");
    EXPECT_FALSE(has_horse_recipient(row_of("Kiss Anna", "  ")));
}

TEST(CheckoutRules, PastedNamesMatchRowsByTarget)
{
    const std::vector<PaymentRow> rows = {
        row_of("Kiss Anna", "Villám", "1"), row_of("Kiss Anna", "Csillag", "1"), row_of("Kiss Anna", "", "1"),
        row_of("Nagy Béla", "Szellő", "2"), row_of("Tóth Ödön", "Bogár", "3"),
    };
    struct Case
    {
        std::string name;
        std::string text;
        std::string target;
        std::vector<RecipientMatch> expected;
    };
    // Expected values are the name as pasted, the indices of the matching rows, and a flag that is
    // true unless exactly one row was found. "Kiss Anna" fits rows 0 to 2: the rider target takes
    // row 2, which has no horse, while the horse target takes 0 and 1 and is flagged. Of two
    // spellings that fold alike, the first is kept.
    const std::vector<Case> cases = {
        {"rider name prefers the rider-only row", "kiss anna", "rider", {{"kiss anna", {2}, false}}},
        {"rider name with the horse target", "Kiss Anna", "horse", {{"Kiss Anna", {0, 1}, true}}},
        {"first horse row without a rider-only row", "Nagy Bela", "rider", {{"Nagy Bela", {3}, false}}},
        {"horse name", "Bogar", "rider", {{"Bogar", {4}, false}}},
        {"rider and horse combined", "Kiss Anna / Csillag", "horse", {{"Kiss Anna / Csillag", {1}, false}}},
        {"nothing found", "Senki Sem", "rider", {{"Senki Sem", {}, true}}},
        {"same name twice", "Tóth Ödön\nTOTH ODON", "rider", {{"Tóth Ödön", {4}, false}}},
        {"punctuation only is skipped", "--;Szellő", "rider", {{"Szellő", {3}, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(match_bulk_recipients(rows, c.text, c.target), c.expected);
    }
}

TEST(CheckoutRules, FeeCountSummaryCountsFourKinds)
{
    std::vector<billing::PaymentItem> items(6);
    items[0].kind = "entry";
    items[1].kind = "start";
    items[2].kind = "start";
    items[3].kind = "box";
    items[4].kind = "extra";
    items[5].kind = "prize";
    std::vector<const billing::PaymentItem*> refs;
    for (const auto& item : items)
        refs.push_back(&item);
    // The "extra" item appears in none of the counts, so six items add up to five. Kinds without
    // items still print a zero, as the empty list below shows.
    EXPECT_EQ(horse_fee_count_summary(refs),
              "Nev: 1 db \u00b7 Start: 2 db \u00b7 Box: 1 db \u00b7 Nyer: 1 db");
    EXPECT_EQ(horse_fee_count_summary({}), "Nev: 0 db \u00b7 Start: 0 db \u00b7 Box: 0 db \u00b7 Nyer: 0 db");
}

} // namespace
} // namespace vyx::payments
