/*
 * Rewrites the charge rows in place so that starts follow the authoritative results and entry fees
 * follow the starts. reconcile_payment_rows first maps class numbers to days, then replaces the
 * starts of each authoritative class that has a number, appending rows for pairs that have none.
 * Only then does it rebuild the start dates and go day by day over the horses to adjust entry
 * fees, since both steps read the final starts. Rows and result entries meet through pair_key and
 * pair_key_from_entry, which must build equal keys.
 */
#include "billing/payment_reconciliation.h"

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "billing/facility_fees.h"
#include "common/text.h"
#include "competition/exam_results.h"

namespace vyx::billing
{
namespace
{

// The most frequent value, ties to the one met first.
double most_frequent(const std::vector<double>& values)
{
    double best = 0.0;
    int best_count = 0;
    std::vector<std::pair<double, int>> counts;
    for (double value : values) {
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&](const auto& entry) { return entry.first == value; });
        if (it == counts.end())
            counts.emplace_back(value, 1);
        else
            ++it->second;
    }
    // The strict comparison leaves ties with the earlier value: 50, 40, 40, 50 gives 50. An empty
    // list gives 0.
    for (const auto& [value, count] : counts)
        if (count > best_count) {
            best = value;
            best_count = count;
        }
    return best;
}

std::string digits_of(std::string_view text)
{
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9')
            digits += c;
    return digits;
}

bool is_second_start(const std::string& category)
{
    const std::string folded = common::fold_text(common::trim(category));
    return folded == "második start" || folded == "2. start";
}

} // namespace

PairKey pair_key(const ChargeRow& row)
{
    return {common::trim(row.license_no), common::trim(row.horse_no)};
}

PairKey pair_key_from_entry(const ResultEntry& entry)
{
    return {common::trim(entry.license_no), common::trim(entry.horse_no)};
}

bool is_numbered_start_label(std::string_view label)
{
    // Needs white space before the number, so "A 2.start" and "A 2. Start" match but a bare "2.
    // start" does not.
    static const std::regex pattern(R"(\s\d+\.\s*start$)", std::regex::icase);
    return std::regex_search(label.begin(), label.end(), pattern);
}

std::string occurrence_start_label(const std::string& header, int occurrence)
{
    if (occurrence <= 1)
        return header;
    return header + " " + std::to_string(occurrence) + ".start";
}

// Finds the entry fee label of a day and its usual amount. day is searched within the digits of
// each label, so it has to be digits only. The label with the most amounts wins, the first one met
// on a tie. Zeros count towards that choice but not towards the amount: 3000, 0, 3000 gives 3000.
// With no positive amount the label comes back with 0.
std::pair<std::string, double> entry_fee_for_day(const std::vector<ChargeRow>& rows, const std::string& day)
{
    if (day.empty())
        return {"", 0.0};
    excel::OrderedMap<std::vector<double>> amounts;
    for (const auto& row : rows)
        for (const auto& [label, amount] : row.entry_fees) {
            if (digits_of(label).find(day) == std::string::npos)
                continue;
            std::vector<double> list = amounts.find(label) ? *amounts.find(label) : std::vector<double>{};
            list.push_back(amount);
            amounts.set(label, std::move(list));
        }
    if (amounts.empty())
        return {"", 0.0};
    const std::pair<std::string, std::vector<double>>* best = nullptr;
    for (const auto& entry : amounts)
        if (!best || entry.second.size() > best->second.size())
            best = &entry;
    std::vector<double> positive;
    for (double amount : best->second)
        if (amount > 0)
            positive.push_back(amount);
    return {best->first, most_frequent(positive)};
}

ReconciliationStats reconcile_payment_rows(std::vector<ChargeRow>& rows,
                                           const std::vector<ResultClass>& result_classes,
                                           const std::vector<OfficialCompetition>& competitions)
{
    ReconciliationStats stats;
    // A class whose authoritative flag is unset counts as authoritative.
    std::vector<const ResultClass*> authoritative;
    for (const auto& result_class : result_classes)
        if (result_class.authoritative.value_or(true))
            authoritative.push_back(&result_class);

    std::map<ClassNumber, std::string> class_days;
    std::map<ClassNumber, std::string> class_titles;
    // A later call for the same class number replaces the earlier one. Results are recorded after
    // the competitions, so their day and title win; a title without a class number or a day
    // without a key changes nothing.
    auto record = [&](const std::string& title, const std::string& day) {
        const auto number = class_number(title);
        const std::string key = date_key(day);
        if (number && !key.empty()) {
            class_days[*number] = key;
            class_titles[*number] = title;
        }
    };
    for (const auto& competition : competitions)
        record(competition.name(), competition.day);
    for (const auto* result_class : authoritative)
        record(result_class->title, result_class->day);

    std::set<std::string> authoritative_days;
    for (const auto* result_class : authoritative) {
        const auto number = class_number(result_class->title);
        if (!number)
            continue;
        if (const std::string key = date_key(result_class->day); !key.empty())
            authoritative_days.insert(key);

        // Reuses the label the rows already carry for this class. Numbered labels are passed over,
        // as occurrence_start_label would otherwise append a second suffix to one.
        std::string header;
        for (const auto& row : rows) {
            for (const auto& [label, fee] : row.starts)
                if (class_number(label) == number && !is_numbered_start_label(label)) {
                    header = label;
                    break;
                }
            if (!header.empty())
                break;
        }
        if (header.empty())
            header = official_class_name(result_class->title);

        // The map sorts by key, so pair_order keeps the order of first appearance for the rows
        // added below.
        std::map<PairKey, std::vector<const ResultEntry*>> by_pair;
        std::vector<PairKey> pair_order;
        for (const auto& entry : result_class->entries) {
            const PairKey key = pair_key_from_entry(entry);
            auto& list = by_pair[key];
            if (list.empty())
                pair_order.push_back(key);
            list.push_back(&entry);
        }
        ++stats.classes;
        stats.starts += static_cast<int>(result_class->entries.size());
        for (const auto& [key, list] : by_pair)
            stats.duplicates += static_cast<int>(list.size()) - 1;

        // Collects the price of a single start before the labels are erased further down: a fee of
        // 20000 with a count of 2 gives 10000. A missing or zero count is taken as 1.
        std::vector<double> fees;
        for (const auto& row : rows)
            for (const auto& [label, fee] : row.starts)
                if (fee > 0 && class_number(label) == number) {
                    const int* count = row.start_counts.find(label);
                    fees.push_back(fee / std::max(1, count ? *count : 1));
                }
        const double typical_fee = most_frequent(fees);

        std::map<PairKey, std::size_t> row_of_pair;
        for (std::size_t i = 0; i < rows.size(); ++i)
            row_of_pair[pair_key(rows[i])] = i;
        for (const auto& key : pair_order) {
            if (row_of_pair.contains(key))
                continue;
            const ResultEntry& first = *by_pair[key].front();
            ChargeRow row;
            row.license_no = first.license_no;
            row.rider_name = first.rider_name;
            row.horse_no = first.horse_no;
            row.horse_name = first.horse_name;
            row.club = first.club;
            rows.push_back(std::move(row));
            row_of_pair[key] = rows.size() - 1;
            ++stats.rows_added;
        }

        for (auto& row : rows) {
            bool lost = false;
            std::vector<std::string> labels;
            for (const auto& [label, fee] : row.starts)
                if (class_number(label) == number)
                    labels.push_back(label);
            for (const auto& label : labels) {
                row.starts.erase(label);
                row.start_counts.erase(label);
                lost = true;
            }
            auto entries = by_pair.find(pair_key(row));
            if (entries == by_pair.end()) {
                if (lost)
                    ++stats.removed;
                continue;
            }
            // One ordinary start comes first, then the second starts, then the remaining ordinary
            // ones. Entries S (second start), A, B become A, S, B and take the plain header,
            // "2.start" and "3.start". With second starts only, the first of them gets the plain
            // header.
            std::vector<const ResultEntry*> ordered;
            std::vector<const ResultEntry*> rest;
            std::vector<const ResultEntry*> second;
            for (const auto* entry : entries->second)
                (is_second_start(entry->category) ? second : rest).push_back(entry);
            if (!rest.empty())
                ordered.push_back(rest.front());
            ordered.insert(ordered.end(), second.begin(), second.end());
            if (rest.size() > 1)
                ordered.insert(ordered.end(), rest.begin() + 1, rest.end());
            for (std::size_t n = 0; n < ordered.size(); ++n) {
                const std::string label = occurrence_start_label(header, static_cast<int>(n + 1));
                // A start fee of 0 in the result falls back to the typical fee. That is itself 0
                // when no row had a positive fee, and the start is still recorded.
                row.starts.set(label, ordered[n]->start_fee != 0 ? ordered[n]->start_fee : typical_fee);
                row.start_counts.set(label, 1);
            }
        }
    }

    auto day_of_label = [&](const std::string& label) -> std::string {
        const auto number = class_number(label);
        if (!number)
            return {};
        auto it = class_days.find(*number);
        return it == class_days.end() ? std::string{} : it->second;
    };
    for (auto& row : rows) {
        // Cleared first so that dates of erased starts do not linger.
        row.start_dates.clear();
        for (const auto& [label, fee] : row.starts)
            if (const std::string day = day_of_label(label); !day.empty())
                row.start_dates.set(label, display_date(day));
    }

    // Horses: by horse number, else by licence and horse number joined.
    excel::OrderedMap<std::vector<std::size_t>> horses;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string key = common::trim(rows[i].horse_no);
        // The control character keeps the licence "12" of a row without a horse number apart from
        // a horse numbered "12".
        if (key.empty())
            key = "\x1f" + common::trim(rows[i].license_no) + "|";
        std::vector<std::size_t> list = horses.find(key) ? *horses.find(key) : std::vector<std::size_t>{};
        list.push_back(i);
        horses.set(key, std::move(list));
    }
    std::set<std::string> payment_days;
    for (const auto& [number, day] : class_days)
        payment_days.insert(day);
    // class_days holds one day per class number, so a day replaced by a later class of the same
    // number is brought back here.
    payment_days.insert(authoritative_days.begin(), authoritative_days.end());

    for (const auto& day : payment_days) {
        const auto [fee_header, fee_typical] = entry_fee_for_day(rows, day);
        for (const auto& [horse, indexes] : horses) {
            std::vector<std::size_t> start_rows;
            std::vector<std::string> start_titles;
            std::vector<std::pair<std::size_t, std::string>> existing;
            for (std::size_t i : indexes) {
                bool starts_today = false;
                for (const auto& [label, fee] : rows[i].starts)
                    if (day_of_label(label) == day) {
                        starts_today = true;
                        const auto title = class_titles.find(*class_number(label));
                        start_titles.push_back(title != class_titles.end() ? title->second : label);
                    }
                if (starts_today)
                    start_rows.push_back(i);
                for (const auto& [label, amount] : rows[i].entry_fees)
                    if (date_key(label) == day)
                        existing.emplace_back(i, label);
            }
            // Drops the fees found for this horse and day from the given position onward: 0 clears
            // them all, 1 keeps the first.
            auto remove_all = [&](std::size_t from) {
                for (std::size_t k = from; k < existing.size(); ++k) {
                    rows[existing[k].first].entry_fees.erase(existing[k].second);
                    ++stats.entry_fees_removed;
                }
            };
            // No row of this horse starts today. Its fees go only if an authoritative class was
            // held that day; otherwise they stay as charged.
            if (start_rows.empty()) {
                if (authoritative_days.contains(day))
                    remove_all(0);
                continue;
            }
            // A day made up solely of such exams bears no entry fee, while one other start is
            // enough to keep it. start_titles is not empty here, so all_of cannot succeed on an
            // empty list.
            if (std::all_of(start_titles.begin(), start_titles.end(), [](const std::string& title) {
                    return competition::is_rev_practical_exam(std::string_view(title));
                })) {
                remove_all(0);
                continue;
            }
            // One fee per horse and day: a missing one goes to the first row that starts, and of
            // several the first found stays, so a horse shared by two riders is charged once.
            // Nothing is added without a known label and amount.
            if (existing.empty()) {
                if (!fee_header.empty() && fee_typical != 0) {
                    rows[start_rows.front()].entry_fees.set(fee_header, fee_typical);
                    ++stats.entry_fees_added;
                }
            } else if (existing.size() > 1) {
                remove_all(1);
            }
        }
    }
    return stats;
}

} // namespace vyx::billing
