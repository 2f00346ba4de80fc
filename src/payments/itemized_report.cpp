/*
 * Renders the chosen payment items as one HTML document. checkout_itemized_report_html first sums
 * the paid and unpaid items to learn whether states must be shown, then has the rows grouped by
 * horse, orders each group by day and writes its lines and subtotals, which add up to the grand
 * total. Groups hold pointers into the caller's rows, so those rows must stay in place until the
 * document is finished. Amounts are printed by size alone; the column and a minus sign tell costs
 * from prizes. Data text passes through escape as it joins the markup.
 */
#include "payments/itemized_report.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <regex>
#include <tuple>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "billing/payment_summary.h"
#include "common/text.h"
#include "payments/checkout_rules.h"
#include "payments/payment_text.h"

namespace vyx::payments
{
namespace
{

// Decides the sign, the column and the place within a day, so all three follow the same test.
bool is_prize(const billing::PaymentItem& item)
{
    return item.kind == "prize";
}

// Kinds not named here, such as "entry" and "box", print their label without a prefix.
std::string kind_prefix(const std::string& kind)
{
    if (kind == "start")
        return "Start: ";
    if (kind == "extra")
        return "Extra: ";
    if (kind == "prize")
        return "Nyer. ";
    return {};
}

std::string cost_text(double amount)
{
    // The stored sign is dropped, so a cost reads the same whether it was saved as 500 or -500.
    return billing::money(std::abs(amount)) + " Ft";
}

std::string prize_text(double amount)
{
    // The minus is written here for each prize, whatever sign the amount carries, so the absolute
    // value prevents a double minus.
    return "\u2212 " + billing::money(std::abs(amount)) + " Ft";
}

// Costs count up, prizes down.
double balance(const billing::PaymentItem& item)
{
    // A cost of 8000 and a prize of 5000 together give 3000, regardless of the signs they were
    // stored with.
    return is_prize(item) ? -std::abs(item.amount) : std::abs(item.amount);
}

// The competition number a label starts with: "3. 120 cm", " 12) Nyitott".
std::optional<std::string> competition_number(const std::string& label)
{
    // The point or bracket after the digits is required, so "120 cm" has no number. It is not
    // captured, which lets "3. 120 cm" and "3) 120 cm" share the key "3". The static pattern is
    // compiled once.
    static const std::regex pattern(R"(^\s*(\d+)\s*[.)])");
    std::smatch match;
    if (!std::regex_search(label, match, pattern))
        return std::nullopt;
    return match[1].str();
}

// The first date in the label written as 2025.05.02, 2025/05/02 or 2025-05-02, as "20250502".
std::optional<std::string> label_day(const std::string& label)
{
    // Year, month and day joined in this order make plain string comparison sort by date. Only the
    // digit pattern is checked, not whether such a day exists.
    static const std::regex pattern(R"((\d{4})[./-](\d{2})[./-](\d{2}))");
    std::smatch match;
    if (!std::regex_search(label, match, pattern))
        return std::nullopt;
    return match[1].str() + match[2].str() + match[3].str();
}

// One horse's block in the report: title is printed, sort_key is its folded form for ordering,
// riders holds distinct names in the order met, and rows borrows pointers from the report's input.
struct Group
{
    std::string title;
    std::string sort_key;
    std::vector<std::string> riders;
    std::vector<const ItemizedReportRow*> rows;
};

std::string settlement_time(const common::Json& settlement)
{
    if (!settlement.is_object())
        return payment_date_display("");
    // saved_at is preferred to paid_at. A key that is missing, blank or not a string passes the
    // turn to the next one, and if neither serves, the display text for an empty date is used.
    for (const char* key : {"saved_at", "paid_at"}) {
        const auto found = settlement.find(key);
        if (found != settlement.end() && found->is_string() &&
            !common::trim(found->get<std::string>()).empty())
            return payment_date_display(found->get<std::string>());
    }
    return payment_date_display("");
}

std::vector<Group> group_by_horse(const std::vector<ItemizedReportRow>& rows)
{
    std::vector<Group> groups;
    std::map<std::string, std::size_t> by_key;
    for (const ItemizedReportRow& row : rows) {
        const std::string horse = common::trim(row.item.horse);
        // Names that fold alike share a group, titled with the first spelling met. Items without a
        // horse are grouped by their source row instead, so several groups may carry the title "Ló
        // nélkül"; the prefix sets their keys apart from folded names.
        const std::string key = horse.empty() ? "source:" + row.item.source_key : common::fold_text(horse);
        // groups.size() is the index the new group will get, and it is stored only if the key is
        // new. Indexes stay valid when the vector grows, which pointers would not.
        auto [place, added] = by_key.try_emplace(key, groups.size());
        if (added) {
            Group group;
            group.title = horse.empty() ? std::string("Ló nélkül") : horse;
            group.sort_key = common::fold_text(group.title);
            groups.push_back(std::move(group));
        }
        // The reference is taken after the push_back, which may have moved the groups in memory.
        Group& group = groups[place->second];
        group.rows.push_back(&row);
        const std::string rider = common::trim(row.item.rider);
        if (!rider.empty() &&
            std::find(group.riders.begin(), group.riders.end(), rider) == group.riders.end())
            group.riders.push_back(rider);
    }
    // Sorting must wait until all rows are placed, because it makes the indexes in by_key useless.
    // Groups with equal titles keep the order in which they were met.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return a.sort_key < b.sort_key; });
    return groups;
}

// Costs without a day first; then day by day its entries, other costs and prizes (a prize without
// a date of its own takes the day of its competition's entry); then the prizes without a day.
void order_by_day(std::vector<const ItemizedReportRow*>& rows)
{
    // A separate first pass is needed because a prize may stand before its competition's entry in
    // the list. Any dated cost with a number counts, not just entries, and the first day found for
    // a number stays.
    std::map<std::string, std::string> competition_days;
    for (const ItemizedReportRow* row : rows) {
        if (is_prize(row->item))
            continue;
        const auto number = competition_number(row->item.label);
        const auto day = label_day(row->item.label);
        if (number && day)
            competition_days.try_emplace(*number, *day);
    }
    using Key = std::tuple<int, std::string, int>;
    // The key is part, day, then place within the day. An undated box gives (0, "", 0); the entry
    // "3. 120 cm 2025.05.02" gives (1, "20250502", 0); the prize "3. 120 cm" borrows that day and
    // gives (1, "20250502", 2).
    auto key_of = [&](const ItemizedReportRow* row) -> Key {
        const bool prize = is_prize(row->item);
        std::optional<std::string> day = label_day(row->item.label);
        // Only prizes borrow a day; an undated cost stays in the leading part even if its
        // competition number is known.
        if (!day && prize) {
            if (const auto number = competition_number(row->item.label)) {
                if (const auto found = competition_days.find(*number); found != competition_days.end())
                    day = found->second;
            }
        }
        if (!day)
            return {prize ? 2 : 0, std::string(), 0};
        const int within = row->item.kind == "entry" ? 0 : (prize ? 2 : 1);
        return {1, *day, within};
    };
    std::vector<std::pair<Key, const ItemizedReportRow*>> keyed;
    keyed.reserve(rows.size());
    for (const ItemizedReportRow* row : rows)
        keyed.emplace_back(key_of(row), row);
    // Comparing the key alone leaves rows with equal keys in their given order; comparing whole
    // pairs would order them by pointer.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t index = 0; index < keyed.size(); ++index)
        rows[index] = keyed[index].second;
}

// Appended as it stands and not passed through fmt::format, where the CSS braces would be read as
// placeholders. The class names must match those in the markup written below.
constexpr const char* STYLE = R"(<style>
@page { size: A4 portrait; margin: 10mm; }
body { font-family: "Segoe UI"; color: #17212b; font-size: 8pt; }
h1 { color: #173a67; font-size: 17pt; margin: 0 0 2px 0; }
.meta { color: #536575; margin-bottom: 6px; }
table { width: 100%; border-collapse: collapse; page-break-inside: avoid; }
td { border: none; padding: 2px 3px; vertical-align: top; }
td.horse { font-size: 10pt; font-weight: bold; border-bottom: 1px solid #334155; }
td.riders { color: #52606d; font-size: 7.2pt; }
tr.item td { border-bottom: 1px solid #d8e0e8; }
td.amount { text-align: right; white-space: nowrap; }
td.status { text-align: center; font-weight: bold; font-size: 7pt; white-space: nowrap; }
.paid { color: #087443; }
.unpaid { color: #a32638; }
.paid-time { font-size: 6pt; font-weight: normal; color: #52606d; }
tr.total td { border-top: 1px solid #64748b; font-weight: bold; }
table.grand { margin-top: 6px; }
table.grand td { background-color: #edf2f7; font-weight: bold; padding: 4px; }
.summary { color: #52606d; font-size: 8pt; margin-top: 7px; }
</style>)";

// The widths 58, 13, 17 and 12 add up to 100 and are repeated in the total rows. Each group is a
// table of its own, so equal widths are what line the columns up down the page.
void item_line(std::string& html, const ItemizedReportRow& row, bool mixed)
{
    const billing::PaymentItem& item = row.item;
    const std::string label =
        item.label.empty() ? std::string("\u2013") : kind_prefix(item.kind) + item.label;
    std::string status;
    // The markup in status is fixed text and goes in unescaped; the settlement time comes from
    // data and is escaped on its own.
    if (mixed && row.paid)
        status = "<span class=\"paid\">Fizetve</span><br/><span class=\"paid-time\">" +
                 escape(settlement_time(row.settlement)) + "</span>";
    else if (mixed)
        status = "<span class=\"unpaid\">Nincs fizetve</span>";
    html += fmt::format(
        "<tr class=\"item\"><td width=\"58%\">{}</td><td class=\"amount\" width=\"13%\">{}</td>"
        "<td class=\"amount\" width=\"17%\">{}</td><td class=\"status\" width=\"12%\">{}</td></tr>\n",
        escape(label), is_prize(item) ? std::string() : cost_text(item.amount),
        is_prize(item) ? prize_text(item.amount) : std::string(), status);
}

// Fills the last three of the four columns; the caller writes the first. A cost total of 0 is
// printed, while a prize total of 0 leaves its cell blank.
std::string total_cells(double costs, double prizes)
{
    return fmt::format("<td class=\"amount\" width=\"13%\">{}</td><td class=\"amount\" width=\"17%\">{}</td>"
                       "<td width=\"12%\"></td>",
                       cost_text(costs), prizes != 0.0 ? prize_text(prizes) : std::string());
}

} // namespace

std::string checkout_itemized_report_html(const std::vector<ItemizedReportRow>& rows,
                                          const std::optional<std::string>& event_id,
                                          competition::LocalDateTime now)
{
    // This pass must finish before any line is written, since every item line depends on whether
    // the whole selection is mixed.
    std::size_t paid_count = 0;
    double paid_balance = 0.0;
    double unpaid_balance = 0.0;
    for (const ItemizedReportRow& row : rows) {
        if (row.paid) {
            ++paid_count;
            paid_balance += balance(row.item);
        } else {
            unpaid_balance += balance(row.item);
        }
    }
    const std::size_t unpaid_count = rows.size() - paid_count;
    // When all items share one state, the status column stays blank and a single closing sentence
    // states it for the whole list.
    const bool mixed = paid_count > 0 && unpaid_count > 0;

    std::string html;
    // The size is only an estimate that saves regrowth; longer text still fits, as the string
    // grows when needed.
    html.reserve(1024 + rows.size() * 400);
    html += "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"/><title>";
    html += ITEMIZED_REPORT_TITLE;
    html += "</title>\n";
    html += STYLE;
    html += "\n</head><body>\n<h1>";
    html += ITEMIZED_REPORT_TITLE;
    html += "</h1>\n";
    const std::string event = event_id && !event_id->empty() ? *event_id : std::string("\u2013");
    // Adding the time since the epoch to the sys_days epoch gives fmt a time point it can format
    // without any zone conversion, so the local clock time prints as passed in, with the seconds
    // cut off.
    html += fmt::format(
        "<p class=\"meta\">Verseny: {} \u00b7 Készült: {} \u00b7 Kijelölt tételek: {} db</p>\n",
        escape(event),
        fmt::format("{:%Y. %m. %d. %H:%M}", std::chrono::floor<std::chrono::minutes>(now).time_since_epoch() +
                                                std::chrono::sys_days{}),
        rows.size());

    double all_costs = 0.0;
    double all_prizes = 0.0;
    // An empty selection still gets the grand total row with zero costs, but none of the closing
    // sentences.
    if (rows.empty())
        html += "<p>Nincs kiválasztott tétel.</p>\n";
    // The range loop keeps the returned groups alive until it ends, and the non-const reference
    // lets order_by_day rearrange each group's rows in place.
    for (Group& group : group_by_horse(rows)) {
        order_by_day(group.rows);
        double costs = 0.0;
        double prizes = 0.0;
        html += "<table class=\"group\" width=\"100%\" cellspacing=\"0\">\n";
        html += "<tr><td class=\"horse\" colspan=\"4\">" + escape(group.title) + "</td></tr>\n";
        // Names are joined raw and escaped once as a whole; escaping them here as well would show
        // the entities as text.
        std::string riders;
        for (const std::string& rider : group.riders)
            riders += (riders.empty() ? "" : ", ") + rider;
        html += "<tr><td class=\"riders\" colspan=\"4\">Lovas: " +
                escape(riders.empty() ? std::string("\u2013") : riders) + "</td></tr>\n";
        // Summing absolute amounts keeps the subtotals equal to the sum of the printed lines.
        for (const ItemizedReportRow* row : group.rows) {
            item_line(html, *row, mixed);
            (is_prize(row->item) ? prizes : costs) += std::abs(row->item.amount);
        }
        html +=
            "<tr class=\"total\"><td width=\"58%\">Összesen</td>" + total_cells(costs, prizes) + "</tr>\n";
        html += "</table>\n";
        all_costs += costs;
        all_prizes += prizes;
    }
    html += "<table class=\"grand\" width=\"100%\" cellspacing=\"0\"><tr><td width=\"58%\">Összesen</td>" +
            total_cells(all_costs, all_prizes) + "</tr></table>\n";

    // These balances are costs less prizes, unlike the two column totals above, so a balance falls
    // below zero when the prizes outweigh the costs.
    if (mixed)
        html += fmt::format("<p class=\"summary\"><b>Fizetve:</b> {} db \u00b7 {} Ft&nbsp;&nbsp;"
                            "<b>Fizetetlen:</b> {} db \u00b7 {} Ft</p>\n",
                            paid_count, billing::money(paid_balance), unpaid_count,
                            billing::money(unpaid_balance));
    else if (paid_count > 0)
        html += "<p class=\"summary\"><b>A listában szereplő minden tétel fizetve van.</b></p>\n";
    else if (unpaid_count > 0)
        html += "<p class=\"summary\"><b>A listában szereplő tételek nincsenek fizetve.</b></p>\n";
    html += "</body></html>\n";
    return html;
}

} // namespace vyx::payments
