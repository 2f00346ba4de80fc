#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "excel/xlsx_cell.h"

namespace vyx::excel
{

class XlsxSheet;

// A map that keeps its keys in the order they were first set (the workbook's column order).
template <typename Value>
class OrderedMap
{
public:
    using Entry = std::pair<std::string, Value>;

    // Replaces the value of a known key in its place, else appends.
    void set(const std::string& key, Value value)
    {
        for (auto& entry : m_entries)
            if (entry.first == key) {
                entry.second = std::move(value);
                return;
            }
        m_entries.emplace_back(key, std::move(value));
    }
    const Value* find(std::string_view key) const
    {
        for (const auto& entry : m_entries)
            if (entry.first == key)
                return &entry.second;
        return nullptr;
    }
    void erase(std::string_view key)
    {
        std::erase_if(m_entries, [&](const Entry& entry) { return entry.first == key; });
    }
    void clear() { m_entries.clear(); }
    bool empty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }
    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }
    const std::vector<Entry>& entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};

// One rider-and-horse entry of the portal's charges workbook; every payment row starts from one.
struct ChargeRow
{
    std::string license_no;
    std::string rider_name;
    std::string age;
    std::string payer;
    std::string medical;
    std::string horse_no; // with license_no it identifies the row
    std::string horse_name;
    std::string club;
    double stable_fee = 0.0;
    OrderedMap<double> entry_fees;                     // by entry-fee heading as stored
    OrderedMap<double> starts;                         // by competition key ("1.) 100 cm")
    OrderedMap<int> start_counts;                      // starts a competition's fee covers
    OrderedMap<double> extras;                         // set by the payments window
    OrderedMap<double> prizes;                         // set from the prize cache
    OrderedMap<std::string> start_dates;               // by start label: the class day as YYYY.MM.DD
    std::optional<std::string> facility_days_override; // the operator's facility days, as typed
    std::optional<int> facility_assessed_days;         // transient: facility days charged here
    double total = 0.0;                                // the workbook's own row total
    std::optional<double> manual_total;
    bool selected = false;

    double entry_total() const;
    double start_total() const;
    double extras_total() const;
    double prize_total() const;
    // The override when set, else box fee + entry fees + starts + extras; prizes are not part of it.
    double recalculated_total() const;
};

// Reads sheet "Fizetés" (else the active sheet): rows below the heading row in sheet order, rows
// without licence, rider and horse skipped. Throws std::runtime_error for a file that is no workbook.
std::vector<ChargeRow> read_charges_file(const std::filesystem::path& file_name);

// Building blocks, for the callers and tests that need them.

// Empty text for an empty cell, else the value's text trimmed.
std::string text_value(const XlsxValue& value);
// 0.0 for an empty cell; numbers unchanged; text without blanks, "," as the decimal point; 0.0 when
// that reads as no number.
double number_value(const XlsxValue& value);
double number_value(std::string_view text);
// Trimmed, lower-cased, Hungarian accents dropped: "Lovas neve" -> "lovas neve", "Boxdíj" -> "boxdij".
std::string normalize_header(std::string_view text);
// The competition key of a start-fee heading ("2) 110 cm" -> "2.) 110 cm", "1120cm X" -> "1.) 120cm X"),
// or nothing when the heading names no competition.
std::optional<std::string> normalize_start_header(std::string_view heading);
// The first of rows 1..20 whose folded cells hold both "igszam" and "lovas neve"; 1 when none does.
int find_header_row(const XlsxSheet& sheet);

} // namespace vyx::excel
