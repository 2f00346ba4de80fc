/*
 * Matches workbook class labels with official competitions by class number, and writes forint
 * amounts as text. class_number yields the key on which apply_official_start_counts merges labels
 * and finds competitions; official_class_name gives the label of a class the workbook lacks. The
 * money functions all end in money, which rounds and groups, and they differ in how they show the
 * sign. Nothing here keeps state between calls.
 */
#include "billing/payment_summary.h"

#include <cctype>
#include <cmath>
#include <map>
#include <regex>

#include "common/rounding.h"
#include "common/text.h"

namespace vyx::billing
{

std::optional<ClassNumber> class_number(std::string_view name)
{
    static const std::regex pattern(R"(^\s*(\d+)\s*([A-Za-z])?\s*(?:\.\)?|\)))");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(name.begin(), name.end(), match, pattern))
        return std::nullopt;
    std::string digits = match[1].str();
    const auto first = digits.find_first_not_of('0');
    // Leading zeros go, so "007." and "7." give the same key; all zeros become "0".
    digits = first == std::string::npos ? "0" : digits.substr(first);
    if (match[2].matched) {
        return ClassNumber{digits +
                           static_cast<char>(std::tolower(static_cast<unsigned char>(match[2].str()[0])))};
    }
    // Eighteen digits fit a long long; std::stoll would throw on a value out of range.
    if (digits.size() > 18)
        return ClassNumber{digits}; // too long for a number: still compared exactly
    return ClassNumber{std::stoll(digits)};
}

std::string official_class_name(std::string_view title)
{
    std::string text(title);
    // The search resumes at the dot just written, so "5.))" shrinks to "5." as well.
    for (std::size_t at = text.find(".)"); at != std::string::npos; at = text.find(".)", at))
        text.replace(at, 2, ".");
    text = common::trim(text);
    static const std::regex trailing(R"(\s*\(\d+\)\s*$)");
    text = std::regex_replace(text, trailing, "", std::regex_constants::format_first_only);
    return common::trim(text);
}

StartSummary apply_official_start_counts(StartSummary summary,
                                         const std::vector<OfficialCompetition>& competitions)
{
    if (competitions.empty())
        return summary;
    excel::OrderedMap<StartClassCount> merged;
    std::map<ClassNumber, std::string> label_of_number;
    for (const auto& [label, value] : summary.starts_by_class) {
        const auto number = class_number(label);
        if (!number) {
            merged.set(label, value);
            continue;
        }
        auto known = label_of_number.find(*number);
        if (known == label_of_number.end()) {
            label_of_number.emplace(*number, label);
            merged.set(label, value);
            continue;
        }
        // A second label with the same number is added to the first: "5. A" with 3 and "5.) B"
        // with 2 become 5 under "5. A".
        StartClassCount sum = *merged.find(known->second);
        sum.count += value.count;
        sum.total += value.total;
        merged.set(known->second, sum);
    }
    for (const auto& competition : competitions) {
        const auto number = class_number(competition.name());
        if (!number)
            continue;
        std::string label;
        if (auto known = label_of_number.find(*number); known != label_of_number.end()) {
            label = known->second;
        } else {
            label = official_class_name(competition.name());
            label_of_number.emplace(*number, label);
            if (!merged.find(label))
                merged.set(label, StartClassCount{});
        }
        StartClassCount value = *merged.find(label);
        // A published starts value wins even when it is 0; entries step in when starts is absent.
        // The count replaces the workbook's, and of two competitions with one number the later
        // wins.
        value.count = competition.starts ? *competition.starts : competition.entries.value_or(0);
        merged.set(label, value);
    }
    summary.starts_by_class = std::move(merged);
    // Recounted from the merged classes, which include unnumbered labels with their workbook
    // count.
    summary.start_count = 0;
    for (const auto& entry : summary.starts_by_class)
        summary.start_count += entry.second.count;
    return summary;
}

std::string money(double amount)
{
    const double rounded = common::round_half_even(std::isfinite(amount) ? amount : 0.0, 0);
    // Taken after rounding, so -0.4 prints "0", not "-0".
    const bool negative = rounded < 0;
    std::string digits = std::to_string(static_cast<long long>(std::fabs(rounded)));
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A space goes where a multiple of three digits remains: 12700 has three left at i = 2,
        // giving "12 700".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ' ';
        grouped += digits[i];
    }
    return negative ? "-" + grouped : grouped;
}

std::string money_text(double amount)
{
    return money(amount) + " Ft";
}

std::string positive_money(double amount)
{
    return money(std::fabs(amount));
}

std::string negative_money(double amount)
{
    return "\u2212 " + money(std::fabs(amount));
}

std::string signed_money(double amount)
{
    return amount >= 0 ? positive_money(amount) : negative_money(amount);
}

} // namespace vyx::billing
