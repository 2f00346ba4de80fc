/*
 * Turns rider invoice records into the lines of a receipt or invoice and picks the company that
 * issues it. receipt_items reads each invoice's items, settles name and VAT code per line, cuts
 * the list to a target total if one is given, and hands the rest to group_equal_document_items.
 * issuer_configuration then judges finished lines by their VAT codes. It has to see the codes from
 * before apply_foreign_invoice_vat, because "EUT" and "EUKT" are not among the exempt codes and
 * would make each line count as taxable.
 */
#include "web/receipts/receipt_lines.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "common/rounding.h"
#include "common/text.h"

namespace vyx::web::receipts
{

namespace
{

// Numbers come back as their JSON text, so a vat_rate of 27 and one of "27" read the same.
// Booleans, arrays, objects, null and a missing key all give an empty text, which callers treat as
// "not given".
std::string text_value(const nlohmann::json& item, const char* key)
{
    if (!item.is_object())
        return {};
    auto found = item.find(key);
    if (found == item.end() || found->is_null())
        return {};
    if (found->is_string())
        return found->get<std::string>();
    if (found->is_number())
        return found->dump();
    return {};
}

// The three group_ helpers supply defaults for comparison: a line without a VAT code equals one
// with "27". The merged line still keeps the first line's own fields, empty or not.
std::string group_name(const DocumentLine& line)
{
    return line.name.empty() ? std::string("Tétel") : line.name;
}
std::string group_vat(const DocumentLine& line)
{
    return line.vat_rate.empty() ? std::string("27") : line.vat_rate;
}
std::string group_unit(const DocumentLine& line)
{
    return line.unit.empty() ? std::string("db") : line.unit;
}

} // namespace

std::string fixed_line_name(const std::string& kind)
{
    if (kind == "start")
        return "Startdíj";
    if (kind == "entry")
        return "Nevezési díj";
    if (kind == "box")
        return "Boxdíj";
    if (kind == "facility")
        return "Létesítményhasználati díj";
    return {};
}

bool exempt_vat_code(const std::string& vat_code)
{
    static const std::set<std::string> codes = {"AAM", "ATK", "EAM", "NAM", "TAM", "TAHK"};
    // Case is ignored but white space is not, so the caller trims first, as issuer_configuration
    // does.
    return codes.count(common::to_upper(vat_code)) > 0;
}

std::pair<std::vector<DocumentLine>, std::string>
apply_foreign_invoice_vat(const std::vector<DocumentLine>& items, const std::string& tax_number)
{
    const auto [country, region] = foreign_company_tax_region(tax_number);
    if (country.empty())
        return {items, ""};
    const std::string code = region == "eu" ? "EUT" : "EUKT";
    auto copies = items;
    for (auto& line : copies)
        line.vat_rate = code;
    return {copies, code};
}

std::string item_kind(const nlohmann::json& item)
{
    const std::string kind = common::fold_text(text_value(item, "kind"));
    return kind.empty() ? std::string("extra") : kind;
}

std::int64_t item_amount(const nlohmann::json& item)
{
    if (!item.is_object())
        return 0;
    auto found = item.find("amount");
    if (found == item.end() || !found->is_number())
        return 0;
    const double value = found->get<double>();
    // Converting a non-finite double to an integer is undefined, so it is caught before the cast.
    if (!std::isfinite(value))
        return 0;
    // 1250.5 becomes 1250 and 1251.5 becomes 1252. An amount of 0.5 becomes 0, and receipt_items
    // then drops the item.
    return static_cast<std::int64_t>(common::round_half_even(value, 0));
}

nlohmann::json invoice_items(const Record& invoice)
{
    try {
        // A missing column is parsed as an empty text, which throws and ends in the empty array
        // below, just like broken JSON.
        auto items = nlohmann::json::parse(invoice.optional_text("items_json").value_or(""));
        if (items.is_array())
            return items;
    } catch (const std::exception&) {
    }
    return nlohmann::json::array();
}

std::vector<DocumentLine> receipt_items(const std::vector<Record>& invoices,
                                        const nlohmann::json& vat_defaults,
                                        std::optional<std::int64_t> total_huf)
{
    auto default_for = [&](const std::string& key) -> std::string {
        if (!vat_defaults.is_object())
            return {};
        return common::trim(text_value(vat_defaults, key.c_str()));
    };
    std::vector<DocumentLine> lines;
    for (const auto& invoice : invoices) {
        std::vector<std::string> note_parts;
        for (const char* column : {"rider_name", "horse_name"}) {
            const std::string part = common::trim(invoice.optional_text(column).value_or(""));
            if (!part.empty())
                note_parts.push_back(part);
        }
        std::string note;
        for (const auto& part : note_parts)
            note += (note.empty() ? "" : " / ") + part;

        for (const auto& item : invoice_items(invoice)) {
            if (!item.is_object())
                continue;
            const std::string kind = item_kind(item);
            if (kind == "prize")
                continue;
            const std::int64_t gross = item_amount(item);
            if (gross <= 0)
                continue;
            std::string label = common::trim(text_value(item, "label"));
            if (label.empty())
                label = fixed_line_name(kind);
            if (label.empty())
                label = "Tétel";
            std::string vat = common::trim(text_value(item, "vat_rate"));
            // The VAT code is searched from specific to general: the item's own, the default for
            // kind and label, the default for the kind, then 27. A "box" item without label or
            // rate tries "box|Boxdíj", then "box|*".
            if (vat.empty())
                vat = default_for(kind + "|" + label);
            if (vat.empty())
                vat = default_for(kind + "|*");
            if (vat.empty())
                vat = "27";
            // For a fixed kind the item's own label has served the VAT lookup above, but the line
            // carries the fixed name.
            const std::string fixed = fixed_line_name(kind);
            lines.push_back(
                DocumentLine{fixed.empty() ? label : fixed, static_cast<double>(gross), 1.0, vat, "", note});
        }
    }
    if (total_huf) {
        // Lines are used up in order until the target is met, so the sum taken equals it exactly.
        // Lines of 5000 and 3000 with a target of 6000 give 5000 and 1000; a target of 9000 gives
        // no lines.
        const std::int64_t available = lines_total(lines);
        if (*total_huf <= 0 || lines.empty() || *total_huf > available)
            return {};
        std::vector<DocumentLine> taken;
        std::int64_t remaining = *total_huf;
        for (auto& line : lines) {
            if (remaining <= 0)
                break;
            const auto gross = std::min<std::int64_t>(static_cast<std::int64_t>(line.gross), remaining);
            line.gross = static_cast<double>(gross);
            remaining -= gross;
            taken.push_back(line);
        }
        lines = std::move(taken);
    }
    // Grouping comes after the cut, so a shortened line stays apart from full ones: two equal
    // lines of 5000 cut to 7000 remain 5000 and 2000.
    return group_equal_document_items(lines);
}

std::vector<DocumentLine> group_equal_document_items(const std::vector<DocumentLine>& items)
{
    struct Group
    {
        DocumentLine line;
        // Gross of a single member, kept for comparison while line.gross grows into the group's
        // sum.
        double line_gross;
        int count = 0;
        std::vector<std::string> notes;
    };
    std::vector<Group> groups;
    for (const auto& item : items) {
        auto same = std::find_if(groups.begin(), groups.end(), [&](const Group& group) {
            return group_name(group.line) == group_name(item) && group.line_gross == item.gross &&
                   group_vat(group.line) == group_vat(item) && group_unit(group.line) == group_unit(item);
        });
        if (same == groups.end()) {
            groups.push_back(Group{item, item.gross, 0, {}});
            // Cleared because the shared step below adds the first item as well. Two lines of 5000
            // end as one line with gross 10000 and quantity 2.
            groups.back().line.gross = 0;
            // push_back may move the vector's storage, so the iterator is taken afresh.
            same = groups.end() - 1;
        }
        same->line.gross += item.gross;
        ++same->count;
        if (!item.note.empty() &&
            std::find(same->notes.begin(), same->notes.end(), item.note) == same->notes.end())
            same->notes.push_back(item.note);
    }
    std::vector<DocumentLine> out;
    for (auto& group : groups) {
        // The quantity is the number of merged lines, whatever quantity the first one carried.
        group.line.quantity = static_cast<double>(group.count);
        group.line.note.clear();
        for (const auto& note : group.notes)
            group.line.note += (group.line.note.empty() ? "" : ", ") + note;
        out.push_back(std::move(group.line));
    }
    return out;
}

std::int64_t lines_total(const std::vector<DocumentLine>& items)
{
    std::int64_t total = 0;
    for (const auto& item : items)
        total += static_cast<std::int64_t>(std::llround(item.gross));
    return total;
}

ReceiptConfiguration issuer_configuration(const ReceiptConfiguration& configuration,
                                          const std::vector<DocumentLine>& items)
{
    if (!configuration.two_companies)
        return configuration;
    std::set<std::string> roles;
    // One exempt line beside one taxable line puts two roles in the set and stops the issue. No
    // lines at all count as taxable below.
    for (const auto& item : items)
        roles.insert(exempt_vat_code(common::trim(item.vat_rate)) ? "exempt" : "taxable");
    if (roles.size() > 1)
        throw ReceiptIssueError(
            "A kijelölés két rendező céghez tartozik. Az online bizonylathoz cégenként külön "
            "fizetés szükséges; a vegyes tételeket a versenyiroda tudja külön elszámolni.");
    const std::string role = roles.empty() ? std::string("taxable") : *roles.begin();
    const auto found = configuration.company_profiles.find(role);
    if (found == configuration.company_profiles.end() || found->second.agent_key.empty())
        throw ReceiptIssueError("A kiválasztott cég számlázási API-kulcsa hiányzik.");
    const auto& profile = found->second;
    // Starts as a full copy, so settings that are not replaced here stay common to both companies.
    ReceiptConfiguration chosen = configuration;
    chosen.agent_key = profile.agent_key;
    chosen.prefix = profile.receipt_prefix;
    chosen.invoice_prefix = profile.invoice_prefix;
    std::string digits;
    for (char c : profile.tax_number) {
        // Keeps the first eight digits and skips separators: "12345678-1-42" gives "12345678".
        if (std::isdigit(static_cast<unsigned char>(c)) && digits.size() < 8)
            digits += c;
    }
    chosen.issuer_company = IssuerCompany{digits, profile.name, profile.tax_number, role};
    return chosen;
}

} // namespace vyx::web::receipts
