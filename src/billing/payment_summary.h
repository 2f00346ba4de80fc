#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "excel/charges_workbook.h"

namespace vyx::billing
{

// A class number: a whole number, or the number with a lower-case letter ("12a"). The two kinds
// never equal each other.
using ClassNumber = std::variant<long long, std::string>;

// Anchored at the start: "12." / "12)" / "12.)" / "12a)" ... Absent when the text does not begin so.
std::optional<ClassNumber> class_number(std::string_view name);
// ".)" made ".", one trailing parenthesised number removed: "5.) Amatőr 110 cm (32)" -> "5. Amatőr 110 cm".
std::string official_class_name(std::string_view title);

// A competition as the official lists publish it; starts/entries hold a count when present (an
// empty published value is passed as 0).
struct OfficialCompetition
{
    std::string title;
    std::string competition; // used when title is empty
    std::string day;
    std::optional<long long> starts;
    std::optional<long long> entries;

    std::string name() const { return title.empty() ? competition : title; }
};

struct StartClassCount
{
    long long count = 0;
    double total = 0.0;
};

struct StartSummary
{
    excel::OrderedMap<StartClassCount> starts_by_class;
    long long start_count = 0;
};

// The official lists count every category; the workbook's fee totals stay.
StartSummary apply_official_start_counts(StartSummary summary,
                                         const std::vector<OfficialCompetition>& competitions);

// Whole forints, halves to even, groups of three split by a plain space; a negative amount keeps "-".
std::string money(double amount);
// The same with " Ft": "12 700 Ft".
std::string money_text(double amount);
std::string positive_money(double amount);
// "− " (U+2212 and a space) and the absolute amount.
std::string negative_money(double amount);
std::string signed_money(double amount);

} // namespace vyx::billing
