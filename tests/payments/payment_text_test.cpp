/*
 * Checks the text helpers for payments: escaping, start class names, sort keys, search folding and
 * birth years. The tests share no state and use fixed input, and the reference year is an
 * argument, so the results do not depend on the clock.
 */
#include "payments/payment_text.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "payments/payment_row.h"

namespace vyx::payments
{
namespace
{

TEST(PaymentText, EscapeReplacesOnlyTheThreeElementCharacters)
{
    struct Case
    {
        std::string input;
        std::string expected;
    };
    // The third case shows that an existing entity is escaped again, so a text must pass through
    // escape just once.
    const std::vector<Case> cases = {
        {"a<b & c", "a&lt;b &amp; c"},
        {"\"idézet\" 'és' >", "\"idézet\" 'és' &gt;"},
        {"&amp;", "&amp;amp;"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(escape(c.input), c.expected);
    }
    // A whole JSON number keeps its ".0", and a JSON null gives an empty text instead of "null".
    EXPECT_EQ(escape(common::Json(12000.0)), "12000.0");
    EXPECT_EQ(escape(common::Json()), "");
}

TEST(PaymentText, StartClassNamesAndCountPrefixes)
{
    EXPECT_EQ(start_class_name("  3.) 120 cm "), "3. 120 cm");
    EXPECT_EQ(start_class_name("Díjlovaglás"), "Díjlovaglás");

    PaymentRow row;
    row.start_counts.set("3.) 120 cm", 2);
    row.start_counts.set("4.) 130 cm", 0);
    row.start_counts.set("5.) 140 cm", 1);
    // The lookup takes the raw label, not the cleaned class name. The prefix appears for a count
    // of 2; 0, 1 and an unknown label give nothing.
    EXPECT_EQ(start_count_prefix(row, "3.) 120 cm"), "2\u00d7 ");
    EXPECT_EQ(start_count_prefix(row, "4.) 130 cm"), "");
    EXPECT_EQ(start_count_prefix(row, "5.) 140 cm"), "");
    EXPECT_EQ(start_count_prefix(row, "nincs ilyen"), "");
}

TEST(PaymentText, SortKeysPutNumberedClassesAndDatedEntriesFirst)
{
    // Plain text order would put "10." before "2.", so the key has to compare the number as a
    // number.
    std::vector<std::string> classes = {"Díjlovaglás", "10. Nyitott", "2. Kezdő"};
    std::sort(classes.begin(), classes.end(),
              [](const auto& a, const auto& b) { return start_sort_key(a) < start_sort_key(b); });
    EXPECT_EQ(classes, (std::vector<std::string>{"2. Kezdő", "10. Nyitott", "Díjlovaglás"}));
    // A class without a number gets 10000, which places it after the numbered ones here; its text
    // is trimmed and lower-cased.
    EXPECT_EQ(start_sort_key("  Díjlovaglás "), (StartSortKey{10000, "díjlovaglás"}));

    std::vector<std::string> entries = {"Nevezési díj", "2025.05.03 nevezés", "20250501 nevezés",
                                        "2025.05.02 nevezés"};
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return entry_day_sort_key(a) < entry_day_sort_key(b); });
    // "20250501" without separators is not read as a date, so it falls among the undated entries
    // and is ordered there by its text.
    EXPECT_EQ(entries, (std::vector<std::string>{"2025.05.02 nevezés", "2025.05.03 nevezés",
                                                 "20250501 nevezés", "Nevezési díj"}));
    EXPECT_EQ(std::get<0>(entry_day_sort_key("Nevezés 2025-5-2")), 0);
    // Only the first date-like place counts, and it must be a calendar date.
    EXPECT_EQ(std::get<0>(entry_day_sort_key("2025.02.30 és 2025.03.01")), 1);
}

TEST(PaymentText, NormalizedSearchTextFoldsStripsAndCollapses)
{
    EXPECT_EQ(normalized_search_text("  Árvíztűrő   TÜKÖR "), "arvizturo tukor");
    EXPECT_EQ(normalized_search_text("Straße"), "strasse");
    EXPECT_EQ(normalized_search_text("Kovács\u00a0\tÖdön"), "kovacs odon");
    EXPECT_EQ(normalized_search_text(""), "");
}

TEST(PaymentText, BirthYearFromTheAgeColumn)
{
    struct Case
    {
        std::string value;
        std::optional<int> expected;
    };
    // With 2026 as the reference, 12 gives 2026 - 12 = 2014, and "12,9" drops its fraction first.
    // Age 4 is refused, and so is the year 2022, which would mean the same age.
    const std::vector<Case> cases = {
        {"1987", 1987},     {"2021", 2021},        {"2022", std::nullopt}, {"12", 2014},
        {"12,9", 2014},     {" 119 ", 1907},       {"120", std::nullopt},  {"4", std::nullopt},
        {"", std::nullopt}, {"abc", std::nullopt}, {"nan", std::nullopt},  {"1899", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(birth_year_from_age(c.value, 2026), c.expected);
    }
}

} // namespace
} // namespace vyx::payments
