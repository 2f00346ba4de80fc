/*
 * Turns the selected checkout items into the texts, figures and JSON shown for a payment. The
 * functions keep no state beyond constant text tables, and each one that takes items walks them
 * afresh. Item amounts are signed, a cost being negative and a prize positive, while payable runs
 * the other way and is positive when the competitor pays. checkout_totals and
 * customer_display_snapshot both derive payable from settlement_breakdown over the plain items, so
 * they agree for the same selection.
 */
#include "payments/checkout_summary.h"

#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

#include "billing/billing_companies.h"
#include "billing/payment_summary.h"
#include "common/text.h"

namespace vyx::payments
{

namespace
{

std::string note_text(const common::Json& note)
{
    if (note.is_null())
        return {};
    if (note.is_string())
        return note.get<std::string>();
    return note.dump();
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

std::vector<billing::PaymentItem> plain(const std::vector<CheckoutItem>& items)
{
    return std::vector<billing::PaymentItem>(items.begin(), items.end());
}

// The set answers whether a name was seen, the vector keeps first-seen order. Names that differ
// only in case count as two.
void add_distinct(std::vector<std::string>& names, std::set<std::string>& seen, const std::string& name)
{
    if (!name.empty() && seen.insert(name).second)
        names.push_back(name);
}

} // namespace

bool is_settlement_payment_note(const common::Json& note)
{
    // Trimming and lowering first lets the prefixes be written once, in lower case. Only the start
    // counts: "Elszámolás: 5" matches, "nincs elszámolva" does not.
    const std::string text = common::to_lower(common::trim(note_text(note)));
    for (std::string_view prefix : {"elsz", "részben elsz", "reszben elsz", "r\xEF\xBF\xBDszben elsz"})
        if (starts_with(text, prefix))
            return true;
    return false;
}

std::string checkout_category_summary(const std::vector<CheckoutItem>& items)
{
    static const std::pair<std::string_view, std::string_view> KINDS[] = {{"box", "Boxdíj"},
                                                                          {"entry", "Nevezési díj"},
                                                                          {"start", "Startdíj"},
                                                                          {"extra", "Extra költség"},
                                                                          {"prize", "Nyeremény"}};
    std::string line;
    for (const auto& [kind, label] : KINDS) {
        int count = 0;
        double total = 0.0;
        for (const auto& item : items)
            if (item.kind == kind) {
                ++count;
                // Absolute values are summed item by item, so mixed signs within a kind add up and
                // do not cancel: -5000 and +2000 show as 2 items and 7000.
                total += std::abs(item.amount);
            }
        if (!line.empty())
            line += "  |  ";
        line += std::string(label) + ": " + std::to_string(count) + " db · " + billing::money_text(total);
    }
    return line;
}

CheckoutDirection checkout_direction(std::size_t item_count, double payable)
{
    // Tested before the amount, since an empty selection also has a payable of 0 and would
    // otherwise be reported as balanced.
    if (item_count == 0)
        return CheckoutDirection::none;
    if (payable < 0)
        return CheckoutDirection::pay_out;
    // The limit itself is excluded: 0.009 is balanced, 0.01 is already a payment.
    if (std::abs(payable) < 0.01)
        return CheckoutDirection::balanced;
    return CheckoutDirection::pay_in;
}

// The tables are static and their views point to string literals, so callers may keep the returned
// reference.
const CheckoutDirectionTexts& checkout_direction_texts(CheckoutDirection direction)
{
    static const CheckoutDirectionTexts NONE{
        "Fizetendő tételek", "Fizetendő összesen", "Jelölj ki egy vagy több elszámolandó tételt.",
        "Fizetési mód",      "Fizetés rögzítése",  "card"};
    static const CheckoutDirectionTexts PAY_OUT{"Visszajáró összeg elszámolása",
                                                "A versenyzőnek kifizetendő",
                                                "← A rendező ezt az összeget fizeti ki a versenyzőnek.",
                                                "Kifizetés módja",
                                                "Kifizetés és nyeremény elszámolása",
                                                "cash"};
    static const CheckoutDirectionTexts BALANCED{
        "Beszámított tételek",
        "Rendezendő különbözet",
        "A költségek és a nyeremények teljesen kiegyenlítik egymást.",
        "Elszámolás módja",
        "Elszámolás folytatása",
        "check"};
    static const CheckoutDirectionTexts PAY_IN{
        "Fizetendő tételek", "Fizetendő összesen", "A versenyző ezt az összeget fizeti a rendezőnek.",
        "Fizetési mód",      "Fizetés rögzítése",  "card"};
    switch (direction) {
    case CheckoutDirection::pay_out:
        return PAY_OUT;
    case CheckoutDirection::balanced:
        return BALANCED;
    case CheckoutDirection::pay_in:
        return PAY_IN;
    case CheckoutDirection::none:
        break;
    }
    // Reached for none and for a value outside the enumerators. NONE differs from PAY_IN only in
    // its notice.
    return NONE;
}

CheckoutTotals checkout_totals(const std::vector<CheckoutItem>& items,
                               const billing::VatDefaults& vat_defaults, std::string_view legacy_vat)
{
    CheckoutTotals totals;
    totals.breakdown = billing::settlement_breakdown(plain(items));
    totals.payable = totals.breakdown.competitor_pays - totals.breakdown.organizer_pays;
    // Only costs are reduced to net; a prize is subtracted in full. If a cost of -12700 nets to
    // 10000 and a prize is +3000, net_payable is 10000 - 3000 = 7000.
    for (const auto& item : items) {
        if (item.amount < 0)
            totals.net_payable += billing::net_from_gross(
                -item.amount, billing::resolve_item_vat_rate(item, vat_defaults, legacy_vat));
        else
            totals.net_payable -= item.amount;
    }
    return totals;
}

std::string company_split_text(const billing::BillingSettings& settings,
                               const std::vector<CheckoutItem>& items)
{
    const auto company_profiles = billing::profiles(settings);
    std::string text = "Külön rendezendő:";
    // The order of ROLES sets the order of the lines, and a role without items still gets its
    // line, with a sum of 0.
    for (const auto& [role, title] : billing::ROLES) {
        double sum = 0.0;
        // Subtracting turns the stored sign round: items of -8000 and +3000 give 5000 for the
        // role.
        for (const auto& item : items)
            if (billing::item_role(settings, item) == role)
                sum -= item.amount;
        // The loop runs to the end, so the last profile of a role names the line; a missing or
        // blank name falls back to the role's title.
        std::string name;
        for (const auto& [profile_role, profile] : *company_profiles)
            if (profile_role == role)
                name = common::trim(profile.name);
        text += "\n" + (name.empty() ? title : name) + ": " + billing::money_text(sum);
    }
    return text;
}

common::Json customer_display_snapshot(const std::vector<CheckoutItem>& items,
                                       std::string_view payment_method,
                                       const std::function<std::string(const common::Json&)>& day_of)
{
    std::vector<std::string> riders;
    std::vector<std::string> horses;
    std::set<std::string> seen_riders;
    std::set<std::string> seen_horses;
    common::Json entries = common::Json::array();
    for (const auto& item : items) {
        const std::string rider = common::trim(item.rider);
        const std::string horse = common::trim(item.horse);
        add_distinct(riders, seen_riders, rider);
        add_distinct(horses, seen_horses, horse);
        // Either part may be missing: rider and horse are joined by the separator, one alone
        // stands without it.
        std::string detail = rider;
        if (!horse.empty())
            detail += (detail.empty() ? "" : " · ") + horse;
        // An empty day_of is allowed and leaves day blank; calling an empty std::function would
        // throw.
        entries.push_back({{"label", item.label.empty() ? std::string("Tétel") : item.label},
                           {"kind", item.kind},
                           {"day", day_of ? day_of(billing::to_json(item)) : std::string()},
                           {"horse", horse},
                           {"detail", detail},
                           {"amount", item.amount}});
    }
    // add_distinct kept blank names out, so the count covers named riders only; with none the
    // customer text stays empty.
    std::string customer;
    if (riders.size() == 1)
        customer = riders.front();
    else if (riders.size() > 1)
        customer = std::to_string(riders.size()) + " kiválasztott lovas";
    std::string subtitle;
    // Names at most three horses and counts the rest: five horses A to E give "A · B · C · +2 ló".
    for (std::size_t i = 0; i < horses.size() && i < 3; ++i)
        subtitle += (i == 0 ? "" : " · ") + horses[i];
    if (horses.size() > 3)
        subtitle += " · +" + std::to_string(horses.size() - 3) + " ló";
    const billing::SettlementBreakdown breakdown = billing::settlement_breakdown(plain(items));
    return {{"stage", items.empty() ? "Válasszon lovast" : "Tételkiválasztás"},
            {"title", "Fizetés folyamatban"},
            {"customer", customer},
            {"subtitle", subtitle},
            {"items", std::move(entries)},
            {"costs", breakdown.organizer_claim},
            {"prizes", breakdown.competitor_claim},
            {"setoff", breakdown.setoff},
            {"payable", breakdown.competitor_pays - breakdown.organizer_pays},
            {"billing", common::Json::object()},
            {"payment_method", std::string(payment_method)}};
}

} // namespace vyx::payments
