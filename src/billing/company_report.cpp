/*
 * Turns payment items and saved settlements into one list of report records, then renders that
 * list as an HTML page or a CSV document. report_records does the matching: a record stands either
 * for one settlement or for the open items of one source under one company. The renderers take the
 * finished records and get their figures from record_amounts, their texts from the record_*
 * helpers and compact_items, and in HTML their section sums from totals. Settlements are loosely
 * typed JSON, so their fields are read through small helpers that turn a missing or oddly typed
 * value into false, empty text or 0. Nothing is kept between calls; the file-level tables are
 * constant.
 */
#include "billing/company_report.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <map>
#include <set>
#include <tuple>

#include "billing/billing_companies.h"
#include "billing/payment_summary.h"
#include "common/csv.h"
#include "common/rounding.h"
#include "common/text.h"

namespace vyx::billing
{

using common::Json;

// The keys are the three status values report_records assigns; status_label searches them in this
// order.
const std::vector<std::pair<std::string, std::string>> STATUS_LABELS = {
    {"settled", "Rendezett"}, {"partial", "Részben rendezett"}, {"unresolved", "Rendezetlen"}};

// Column order is shared with display_values, and report_csv picks out the two amounts by index 5
// and 6. Moving a column means changing all three places together.
const std::array<std::string, 9> HEADERS = {"Cég",
                                            "Cég adószáma",
                                            "Vevő / lovas",
                                            "Időpont",
                                            "Tételek (bruttó)",
                                            "Bruttó költség",
                                            "Bruttó nyeremény",
                                            "Állapot / fizetés",
                                            "Bizonylat"};

namespace
{

// Reads a flag that may be stored as a boolean, a number or text. " Yes " is trimmed and lowered
// to "yes" and counts as true, 0 and "no" are false, and null, arrays and objects are false too.
bool truthy(const Json& settlement, const char* key)
{
    // Records built from open items carry no settlement object, so the helpers must accept a value
    // that is not an object.
    if (!settlement.is_object())
        return false;
    const auto found = settlement.find(key);
    if (found == settlement.end())
        return false;
    if (found->is_boolean())
        return found->get<bool>();
    if (found->is_number())
        return found->get<double>() != 0.0;
    if (found->is_string()) {
        const std::string text = common::ascii_lower(common::trim(found->get<std::string>()));
        return text == "true" || text == "1" || text == "yes";
    }
    return false;
}

// Gives a field as trimmed text, with integers written in decimal, so 1024 becomes "1024".
// Missing, null, boolean, fractional and nested values give empty text, which callers treat as
// "not filled in".
std::string text_of(const Json& settlement, const char* key)
{
    if (!settlement.is_object())
        return {};
    const auto found = settlement.find(key);
    if (found == settlement.end() || found->is_null())
        return {};
    if (found->is_string())
        return common::trim(found->get<std::string>());
    if (found->is_number_integer())
        return std::to_string(found->get<long long>());
    return {};
}

// Ids are not trimmed, unlike text_of, because they must equal PaymentItem::id exactly. A number
// is turned into text so that an id stored as 17 matches the item "17"; other types give an empty
// id, which report_records drops.
std::string id_text(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    if (value.is_number())
        return common::dumps(value);
    return {};
}

// Expects an object: record_amounts checks this first, and totals gets here only after a true
// "paid" flag, which a non-object cannot have. A value that cannot be read as a number counts as
// 0.
double number_of(const Json& settlement, const char* key)
{
    const auto found = settlement.find(key);
    if (found == settlement.end())
        return 0.0;
    return common::lenient_number(*found).value_or(0.0);
}

// An inactive settlement still gets its own record, but it no longer claims its items, so
// report_records lists those again as open.
bool active(const Json& settlement)
{
    return !truthy(settlement, "assignment_released") && !truthy(settlement, "payment_reversed");
}

// An invoice or a receipt counts only while its own storno number is blank, and the two are judged
// separately: a cancelled invoice next to a live receipt still gives true. An external document
// number has no storno counterpart here and is enough by itself.
bool has_valid_document(const Json& settlement)
{
    if (!text_of(settlement, "invoice_number").empty() &&
        text_of(settlement, "storno_invoice_number").empty())
        return true;
    if (!text_of(settlement, "receipt_number").empty() &&
        text_of(settlement, "storno_receipt_number").empty())
        return true;
    return !text_of(settlement, "external_document_number").empty();
}

// A status without a label is shown as it stands.
std::string status_label(const std::string& status)
{
    for (const auto& [key, label] : STATUS_LABELS)
        if (key == status)
            return label;
    return status;
}

// Chooses the name under which compact_items merges items. Box and extra items keep their own
// label if they have one; the other kinds in the table take the fixed name even when labelled. Any
// kind outside the table falls back to its label, then to the general name.
std::string item_name(const PaymentItem& item)
{
    static const std::map<std::string, std::string> names = {{"box", "Boxdíj"},
                                                             {"facility", "Létesítményhasználati díj"},
                                                             {"entry", "Nevezési díj"},
                                                             {"start", "Startdíj"},
                                                             {"prize", "Nyeremény"}};
    const std::string label = common::trim(item.label);
    if ((item.kind == "box" || item.kind == "extra") && !label.empty())
        return label;
    if (const auto found = names.find(item.kind); found != names.end())
        return found->second;
    return label.empty() ? "Egyéb tétel" : label;
}

std::string grouped_digits(long long value)
{
    const std::string digits = std::to_string(value < 0 ? -value : value);
    std::string out = value < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A space goes in where the digits left are a multiple of three: 1234567 has seven digits,
        // so spaces fall before index 1 and index 4, giving "1 234 567". The sign is already in
        // the output and does not shift the grouping.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ' ';
        out += digits[i];
    }
    return out;
}

std::string count_text(double count)
{
    // Rounding to six places first lets sums with floating-point noise, such as 2.9999999999, be
    // recognised as whole and printed as "3". Whole counts are grouped, so 1500 gives "1 500";
    // others take a decimal comma, so 2.5 gives "2,5".
    const double rounded = common::round_half_even(count, 6);
    if (rounded == std::floor(rounded))
        return grouped_digits(static_cast<long long>(rounded));
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, rounded);
    // to_chars writes no terminating zero, so the text must be built from the returned end
    // pointer.
    std::string text(buffer, result.ptr);
    for (char& c : text)
        if (c == '.')
            c = ',';
    return text;
}

std::string local_stamp(common::UtcTime now)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // localtime_r fills this local struct in the machine's time zone, without the static buffer
    // that localtime shares between callers.
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y. %m. %d. %H:%M", &local);
    return buffer;
}

std::string company_heading(const CompanyReportRecord& record)
{
    std::string heading = record.company;
    if (!record.tax_number.empty())
        heading += " · " + record.tax_number;
    return heading;
}

} // namespace

// Works in two passes. The first makes a record for each settlement object and notes which items
// are claimed and which sources have been paid; the second groups the unclaimed items. The second
// needs the complete sets, since a settlement late in the list can still claim an item or make a
// source partial. Settlement records therefore come first in the result, open groups after them.
std::vector<CompanyReportRecord> report_records(const BillingSettings* settings,
                                                const std::vector<PaymentItem>& items,
                                                const std::vector<Json>& settlements)
{
    // Holds pointers into items, which stays unchanged for the whole call. With duplicate ids,
    // emplace keeps the first item.
    std::map<std::string, const PaymentItem*> by_id;
    for (const auto& item : items)
        by_id.emplace(item.id, &item);

    std::set<std::string> assigned;
    std::set<std::string> paid_sources;
    std::vector<CompanyReportRecord> records;
    for (const auto& settlement : settlements) {
        if (!settlement.is_object())
            continue;
        const bool is_active = active(settlement);
        const bool paid = truthy(settlement, "paid");
        std::vector<std::string> ids;
        for (const auto& id : common::get_array(settlement, "item_ids"))
            if (const std::string text = id_text(id); !text.empty())
                ids.push_back(text);
        // An unpaid active settlement claims its items, so they are not listed twice, but it does
        // not mark their sources as paid.
        if (is_active) {
            for (const auto& id : ids) {
                assigned.insert(id);
                if (paid)
                    if (const auto found = by_id.find(id); found != by_id.end())
                        paid_sources.insert(found->second->source_key);
            }
        }
        CompanyReportRecord record;
        const auto issuer = settlement.contains("issuer_company")
                                ? issuer_from_json(settlement["issuer_company"])
                                : std::optional<IssuerSnapshot>{};
        // Settlements without a stored issuer, or whose issuer has no id, are gathered under the
        // legacy id and so form one section of the report.
        record.company_id = issuer && !issuer->id.empty() ? issuer->id : std::string(LEGACY_COMPANY_ID);
        record.company = issuer_label(settlement);
        record.tax_number = issuer ? common::trim(issuer->tax_number) : std::string();
        // Item snapshots saved in the settlement win over the current items, so the record shows
        // what was settled even if the items have changed or gone since. Without snapshots the ids
        // are looked up among the current items, and an id that is no longer found adds nothing.
        const Json& snapshots = common::get_array(settlement, "issuer_items");
        if (!snapshots.empty()) {
            for (const auto& snapshot_item : snapshots)
                if (snapshot_item.is_object())
                    record.items.push_back(payment_item_from_json(snapshot_item));
        } else {
            for (const auto& id : ids)
                if (const auto found = by_id.find(id); found != by_id.end())
                    record.items.push_back(*found->second);
        }
        record.settlement = settlement;
        // A settlement is either settled or unresolved; "partial" is given only to open groups
        // below.
        record.status = paid && is_active ? "settled" : "unresolved";
        records.push_back(std::move(record));
    }

    // With null settings or routing turned off, every open item goes to the unrouted group.
    const bool routed = settings && enabled(*settings);
    std::vector<std::string> order;
    std::map<std::string, CompanyReportRecord> groups;
    for (const auto& item : items) {
        if (assigned.count(item.id))
            continue;
        std::optional<IssuerSnapshot> company;
        if (routed) {
            try {
                // An item whose role or company cannot be determined must not stop the report: the
                // exception leaves company empty, and the item is listed as unrouted.
                company = snapshot(*settings, item_role(*settings, item));
            } catch (const std::exception&) {
                company.reset();
            }
        }
        // An item without a source key uses its own id, so unrelated items of this kind do not
        // merge into one record.
        const std::string source = item.source_key.empty() ? item.id : item.source_key;
        const std::string company_id = company ? company->id : std::string(LEGACY_COMPANY_ID);
        // The separator keeps the two parts apart: company "a" with source "bc" and company "ab"
        // with source "c" would otherwise give the same key.
        const std::string key = company_id + '\x1f' + source;
        auto found = groups.find(key);
        if (found == groups.end()) {
            CompanyReportRecord record;
            record.company_id = company_id;
            record.company = company ? company->name : std::string(UNROUTED_COMPANY);
            record.tax_number = company ? company->tax_number : std::string();
            // Partial means that another item of the same source is in a paid, active settlement.
            // If items 1 and 2 share a source and only item 1 has been paid for, the record
            // holding item 2 is partial.
            record.status = paid_sources.count(source) ? "partial" : "unresolved";
            found = groups.emplace(key, std::move(record)).first;
            // The map iterates in key order, so this list keeps the order in which the groups
            // first appeared among the items.
            order.push_back(key);
        }
        found->second.items.push_back(item);
    }
    for (const auto& key : order)
        records.push_back(std::move(groups[key]));
    return records;
}

// Returns costs and prizes, in that order. Charges are stored as negative amounts and are
// subtracted, so they come out positive: a box fee of -5000 and a prize of 12000 give {5000,
// 12000}.
std::pair<double, double> record_amounts(const CompanyReportRecord& record)
{
    const Json& settlement = record.settlement;
    double costs = 0.0;
    double prizes = 0.0;
    for (const auto& item : record.items) {
        if (item.kind == "prize")
            prizes += item.amount;
        else
            costs -= item.amount;
    }
    // A claim stored in the settlement replaces the sum of its items, each side independently. The
    // presence of the key decides, so a stored claim that is not a number gives 0 rather than the
    // item sum.
    if (settlement.is_object() && settlement.contains("organizer_claim"))
        costs = number_of(settlement, "organizer_claim");
    if (settlement.is_object() && settlement.contains("competitor_claim"))
        prizes = number_of(settlement, "competitor_claim");
    return {costs, prizes};
}

// Adds up gross figures. An open record with costs of 5000 and an invoiced, paid settlement with
// costs of 8000, prizes of 3000 and competitor_pays of 5000 give costs 13000, prizes 3000,
// received 5000 and uninvoiced 5000.
CompanyReportTotals totals(const std::vector<CompanyReportRecord>& records)
{
    CompanyReportTotals out;
    for (const auto& record : records) {
        const Json& settlement = record.settlement;
        if (truthy(settlement, "assignment_released"))
            continue;
        const auto [costs, prizes] = record_amounts(record);
        out.costs += costs;
        out.prizes += prizes;
        // Money counts as moved only for a settlement that is paid and not reversed. The amounts
        // come from the stored payment fields, not from costs minus prizes.
        if (truthy(settlement, "paid") && !truthy(settlement, "payment_reversed")) {
            out.received += number_of(settlement, "competitor_pays");
            out.paid_out += number_of(settlement, "organizer_pays");
        }
        // Open records have an empty settlement, so their whole cost counts as uninvoiced. Prizes
        // never enter this figure.
        if (settlement.empty() || !has_valid_document(settlement))
            out.uninvoiced += costs;
    }
    return out;
}

// Merges items of the same display name into one part with a summed count and amount, in order of
// first appearance. Two unlabelled box items of -5000 become one "Boxdíj" part with 2 db and a
// total of 10000. The html flag changes the separator and escapes the names, so the caller must
// not escape the result again.
std::string compact_items(const std::vector<PaymentItem>& items, bool html)
{
    if (items.empty())
        return "Nincs tétel";
    std::vector<std::string> order;
    std::map<std::string, std::pair<double, double>> groups; // name -> count, amount
    for (const auto& item : items) {
        const std::string name = item_name(item);
        auto [found, added] = groups.try_emplace(name, 0.0, 0.0);
        if (added)
            order.push_back(name);
        // An item without a quantity counts as one piece. The sign of the amount is dropped,
        // because charges are negative and the list shows plain sums.
        found->second.first += item.quantity.value_or(1.0);
        found->second.second += std::fabs(item.amount);
    }
    std::string out;
    for (const auto& name : order) {
        if (!out.empty())
            out += html ? "<br>" : "; ";
        const auto& [count, amount] = groups[name];
        out += (html ? common::html_escape(name) : name) + " · " + count_text(count) + " db · " +
               money_text(amount) + " bruttó";
    }
    return out;
}

std::string record_document(const CompanyReportRecord& record)
{
    const Json& settlement = record.settlement;
    // Storno numbers are looked up first, so a cancelled document shows its cancellation instead
    // of the original number.
    for (const char* key : {"storno_invoice_number", "storno_receipt_number"})
        if (const std::string number = text_of(settlement, key); !number.empty())
            return "Sztornó: " + number;
    for (const char* key : {"invoice_number", "receipt_number", "external_document_number"})
        if (const std::string number = text_of(settlement, key); !number.empty())
            return number;
    return "Nincs";
}

// Reversal or release overrides the stored status, which is "unresolved" for such settlements and
// would hide that they were undone.
std::string record_status(const CompanyReportRecord& record)
{
    if (truthy(record.settlement, "payment_reversed") || truthy(record.settlement, "assignment_released"))
        return "Visszafordítva";
    return status_label(record.status);
}

// Falls back to the rider of the first item, which is what open records use, as they have no
// billing name. Empty when there are no items either.
std::string record_customer(const CompanyReportRecord& record)
{
    if (const std::string name = text_of(record.settlement, "billing_name"); !name.empty())
        return name;
    return record.items.empty() ? std::string() : record.items.front().rider;
}

// One value per column, in the order of HEADERS. The texts are raw; report_csv does the cell
// escaping.
std::array<std::string, 9> display_values(const CompanyReportRecord& record)
{
    const auto [costs, prizes] = record_amounts(record);
    std::string status = record_status(record);
    if (const std::string method = text_of(record.settlement, "payment_method"); !method.empty())
        status += " · " + method;
    return {record.company,
            record.tax_number,
            record_customer(record),
            text_of(record.settlement, "saved_at"),
            compact_items(record.items),
            money_text(costs),
            money_text(prizes),
            status,
            record_document(record)};
}

// Builds a complete page with its styles inline. print_mode selects smaller type, a white
// background, no body margin and the logo cell; the content of the sections is the same in both
// modes. Texts taken from records or the event name are escaped where they are inserted.
std::string report_html(const std::vector<CompanyReportRecord>& records, const std::string& event_name,
                        bool print_mode, common::UtcTime now)
{
    using common::html_escape;
    const std::string body_size = print_mode ? "7.5pt" : "10pt";
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>";
    html += "@page { size: A4 landscape; margin: 0; }";
    html += "body { font-family: 'Segoe UI', Arial, sans-serif; color: #14212b; font-size: " + body_size +
            "; background: " + (print_mode ? "#ffffff" : "#edf4f8") +
            "; margin: " + (print_mode ? "0" : "12px") + "; }";
    html += "p.kicker { font-size: " + std::string(print_mode ? "6.5pt" : "8pt") +
            "; font-weight: bold; color: #176b8d; margin: 0; }";
    html += "h1 { font-size: " + std::string(print_mode ? "17pt" : "23pt") + "; margin: 2px 0; }";
    html += "h2 { font-size: " + std::string(print_mode ? "10pt" : "14pt") + "; margin: 10px 0 4px 0; }";
    html += "td.card { border: 1px solid #c9dbe5; background: #ffffff; padding: 4px 8px; }";
    html += "span.card-label { font-size: " + std::string(print_mode ? "6.5pt" : "8pt") +
            "; color: #4d6372; font-weight: bold; }";
    html +=
        "span.card-value { font-size: " + std::string(print_mode ? "9pt" : "16pt") + "; font-weight: bold; }";
    html += ".positive { color: #087a4f; } .warning { color: #9a6500; } .negative { color: #b33147; }";
    html += "table.rows { border-collapse: collapse; width: 100%; }";
    // Makes the header row repeat on each printed page of a long table; the next rule keeps a row
    // from being split between pages.
    html += "table.rows thead { display: table-header-group; }";
    html += "table.rows tr { page-break-inside: avoid; }";
    html += "table.rows th { background: #176b8d; color: #ffffff; text-align: left; font-size: " +
            std::string(print_mode ? "6.5pt" : "9pt") + "; padding: " + (print_mode ? "3px 4px" : "5px 6px") +
            "; }";
    html += "table.rows td { padding: " + std::string(print_mode ? "3px 4px" : "5px 6px") +
            "; vertical-align: top; }";
    html += "table.rows tr.even td { background: #f5f9fb; }";
    html += "th.amount, td.amount { text-align: right; }";
    html += "span.method { color: #6b7c88; }";
    html += "p.footer { text-align: right; color: #4d6372; margin-top: 10px; }";
    html += "</style></head><body>";

    html += "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\"><tr><td>";
    html += "<p class=\"kicker\">VYX KAVRO MANAGER · PÉNZÜGY</p>";
    html += "<h1>Cégenkénti elszámolás</h1>";
    html += "<p><b>" + html_escape(event_name.empty() ? std::string("Aktuális verseny") : event_name) +
            "</b><br>Adatállapot: " + local_stamp(now) + " · minden megjelenített összeg bruttó</p>";
    html += "</td>";
    if (print_mode)
        html += "<td width=\"22%\" align=\"right\" valign=\"top\"><img src=\"" +
                std::string(PRINT_LOGO_RESOURCE) + "\" width=\"104\"></td>";
    html += "</tr></table>";

    std::vector<std::string> order;
    // Holds pointers into records, which must not change while the page is built. A section that
    // is still empty marks the first record of its company, so sections follow the order of the
    // list, not of the ids.
    std::map<std::string, std::vector<const CompanyReportRecord*>> sections;
    for (const auto& record : records) {
        auto& section = sections[record.company_id];
        if (section.empty())
            order.push_back(record.company_id);
        section.push_back(&record);
    }
    if (order.empty())
        html += "<p>A kiválasztott szűrésben nincs megjeleníthető tétel.</p>";
    for (const auto& id : order) {
        const auto& section = sections[id];
        // totals takes a vector of records, so the section is copied for it.
        std::vector<CompanyReportRecord> group;
        for (const auto* record : section)
            group.push_back(*record);
        const auto sum = totals(group);
        // Sections are formed by company id, so the heading uses the name and tax number of the
        // first record even if later ones were saved with different ones.
        html += "<h2>" + html_escape(company_heading(*section.front())) + "</h2>";
        html += "<table width=\"100%\" cellspacing=\"6\" cellpadding=\"0\"><tr>";
        // The third value is used as a CSS class for the card's colour; an empty one leaves the
        // default colour.
        const std::vector<std::tuple<const char*, double, const char*>> cards = {
            {"KÖLTSÉGTÉTELEK", sum.costs, ""},
            {"NYEREMÉNY", sum.prizes, ""},
            {"BEÉRKEZETT", sum.received, "positive"},
            {"KIFIZETETT", sum.paid_out, "negative"},
            {"BIZONYLAT NÉLKÜL", sum.uninvoiced, "warning"}};
        for (const auto& [label, value, tone] : cards)
            html += "<td class=\"card\" width=\"20%\"><span class=\"card-label\">" + std::string(label) +
                    " (BRUTTÓ)</span><br><span class=\"card-value " + tone + "\">" + money_text(value) +
                    "</span></td>";
        html += "</tr></table>";
        html += "<table class=\"rows\" width=\"100%\" cellspacing=\"0\"><thead><tr>"
                "<th>Vevő / lovas</th><th>Időpont</th><th>Tételek</th>"
                "<th class=\"amount\">Bruttó költség</th><th class=\"amount\">Bruttó nyeremény</th>"
                "<th>Állapot / fizetés</th><th>Bizonylat</th></tr></thead><tbody>";
        int row = 0;
        for (const auto* record : section) {
            const auto [costs, prizes] = record_amounts(*record);
            const std::string customer = record_customer(*record);
            const std::string saved_at = text_of(record->settlement, "saved_at");
            // The colour follows the raw status while the text comes from record_status, so a
            // reversed settlement reads "Visszafordítva" in the negative colour.
            const std::string tone = record->status == "settled"   ? "positive"
                                     : record->status == "partial" ? "warning"
                                                                   : "negative";
            const std::string method = text_of(record->settlement, "payment_method");
            // The counter restarts in each section, and the second, fourth and later even rows are
            // shaded.
            html += std::string(row++ % 2 == 1 ? "<tr class=\"even\">" : "<tr>");
            html += "<td>" + html_escape(customer.empty() ? "—" : customer) + "</td>";
            html += "<td>" + html_escape(saved_at.empty() ? "—" : saved_at) + "</td>";
            // Goes in without html_escape: compact_items has already escaped the names, and
            // escaping again would show its <br> tags as text.
            html += "<td>" + compact_items(record->items, true) + "</td>";
            html += "<td class=\"amount\">" + money_text(costs) + "</td>";
            html += "<td class=\"amount\">" + money_text(prizes) + "</td>";
            html += "<td><b class=\"" + tone + "\">" + html_escape(record_status(*record)) + "</b>";
            if (!method.empty())
                html += "<br><span class=\"method\">" + html_escape(method) + "</span>";
            html += "</td><td>" + html_escape(record_document(*record)) + "</td></tr>";
        }
        html += "</tbody></table>";
    }
    html += "<p class=\"footer\">A korábbi, cég nélkül mentett elszámolások külön csoportban maradnak; "
            "történeti kibocsátójukat a program nem írja át.</p>";
    html += "</body></html>";
    return html;
}

// Writes the header row and then one row per record in the given order, without company sections
// or totals. An empty list gives the header alone.
std::string report_csv(const std::vector<CompanyReportRecord>& records)
{
    std::vector<std::vector<std::string>> rows;
    rows.emplace_back(HEADERS.begin(), HEADERS.end());
    for (const auto& record : records) {
        const auto values = display_values(record);
        std::vector<std::string> row;
        for (std::size_t i = 0; i < values.size(); ++i)
            // The two amounts are the program's own text; everything else may come from outside.
            row.push_back(i == 5 || i == 6 ? values[i] : common::csv_text_cell(values[i]));
        rows.push_back(std::move(row));
    }
    return common::csv_document(rows);
}

} // namespace vyx::billing
