/*
 * Builds the HTML that shows, per issuing company, how much of a set of payment items goes on its
 * receipts or invoices. company_breakdown_html is the main path: it groups the items by role,
 * finds each company's name and tax number, totals its charges by VAT rate and wraps the result in
 * a compact or a detailed layout. The two summary builders list the items inside those cards and
 * share the naming and quantity helpers, so both name and count an item alike. Charges arrive as
 * negative amounts and are negated for display, while prizes stay out of the gross totals. Nothing
 * is written back to the items, the settings or the settlement.
 */
#include "billing/issuer_breakdown.h"

#include <cmath>
#include <optional>
#include <regex>

#include "billing/billing_companies.h"
#include "billing/payment_summary.h"
#include "common/decimal.h"
#include "common/rounding.h"
#include "common/text.h"

namespace vyx::billing
{
namespace
{

// An unknown kind gives an empty string, which item_name uses as its signal to go on to the
// generic name.
std::string kind_name(std::string_view kind)
{
    if (kind == "box")
        return "Boxdíj";
    if (kind == "entry")
        return "Nevezési díj";
    if (kind == "start")
        return "Startdíj";
    if (kind == "facility")
        return "Létesítményhasználati díj";
    return {};
}

// Entry, start and facility items take the fixed name of their kind whatever their label says, so
// differently labelled items of one kind can be merged under one name. Other kinds, box included,
// keep their trimmed label and fall back to the kind name, then to the generic one, so the result
// is never empty.
std::string item_name(const PaymentItem& item)
{
    std::string name;
    if (item.kind == "entry" || item.kind == "start" || item.kind == "facility")
        name = kind_name(item.kind);
    else
        name = common::trim(item.label);
    if (name.empty())
        name = kind_name(item.kind);
    return name.empty() ? "Egyéb tétel" : name;
}

// An explicit quantity wins if it is finite and not zero; a stored 0 or NaN counts as 1.
double item_quantity(const PaymentItem& item)
{
    if (item.quantity && *item.quantity != 0 && std::isfinite(*item.quantity))
        return *item.quantity;
    // A facility item with no stored quantity takes its day count from the label: "(3 nap)" gives
    // 3, in either letter case and with or without the space. A label with "(0 nap)" gives 0, so
    // callers that divide must allow for zero.
    if (item.kind == "facility" && !item.quantity) {
        static const std::regex days(R"(\((\d+)\s*nap\))", std::regex::icase);
        std::smatch match;
        if (std::regex_search(item.label, match, days))
            return std::stod(match[1].str());
    }
    return 1;
}

// Whole quantities use the money format; fractions are written with a decimal comma, as in 1,5.
std::string quantity_text(double quantity)
{
    if (quantity == std::floor(quantity))
        return money(quantity);
    std::string text = common::Decimal::from_double(quantity).to_string();
    for (auto& c : text)
        if (c == '.')
            c = ',';
    return text;
}

// Method names are matched exactly, including case and accents. An unlisted method is shown in
// lower case, and an empty one stays empty, which drops the bracketed suffix in the caption.
std::string method_label(const std::string& method)
{
    static const std::vector<std::pair<std::string, std::string>> labels = {
        {"Átutalás", "átutalás"},  {"Bankkártya", "bankkártya"}, {"SimplePay online", "online fizetés"},
        {"Készpénz", "készpénz"},  {"Pénztárgép", "pénztárgép"}, {"Nyugta", "nyugta"},
        {"Egyéb", "egyéb fizetés"}};
    for (const auto& [name, label] : labels)
        if (name == method)
            return label;
    return common::to_lower(method);
}

// A settlement that is not an object, a missing key and a value that is not a string all read as
// empty, so callers can chain fallbacks on emptiness alone.
std::string settlement_text(const common::Json& settlement, const char* key)
{
    if (!settlement.is_object())
        return {};
    const auto it = settlement.find(key);
    return it != settlement.end() && it->is_string() ? common::trim(it->get<std::string>()) : std::string{};
}

std::string role_title(const std::string& role)
{
    for (const auto& [name, title] : ROLES)
        if (name == role)
            return title;
    return {};
}

} // namespace

std::string breakdown_money(double amount)
{
    return money_text(amount);
}

std::string breakdown_rate_label(std::string_view code)
{
    return vat_option_label(code);
}

// The document kind decides first; the captions based on the method alone are reached when the
// kind is not receipt, invoice or other. For example, "invoice" with "Átutalás" gives "Külső
// számlára (átutalás):", while an empty kind with the same method gives "Átutalással rendezendő:".
// The kind is compared in lower case, but the method must match exactly.
std::string company_amount_caption(std::string_view document_kind, std::string_view payment_method)
{
    const std::string kind = common::to_lower(common::trim(document_kind));
    const std::string method = common::trim(payment_method);
    const std::string label = method_label(method);
    const std::string suffix = label.empty() ? "" : " (" + label + ")";
    if (kind == "receipt") {
        if (method == "Nyugta")
            return "Külső nyugtára:";
        if (method == "Készpénz" || method == "Pénztárgép")
            return "Pénztárgépbe / nyugtára:";
        return "Külső nyugtára" + suffix + ":";
    }
    if (kind == "invoice")
        return "Külső számlára" + suffix + ":";
    if (kind == "other")
        return "Külső bizonylatra" + suffix + ":";
    if (method == "Átutalás")
        return "Átutalással rendezendő:";
    if (method == "Bankkártya")
        return "Bankkártyával rendezendő:";
    if (method == "SimplePay online")
        return "Online fizetendő:";
    if (method == "Készpénz")
        return "Készpénzben rendezendő:";
    if (method == "Pénztárgép")
        return "Pénztárgépbe rögzítendő:";
    if (method == "Nyugta")
        return "Külső nyugtára rögzítendő:";
    return "Rögzítendő összeg:";
}

// Merges items by display name in order of first appearance. Two entry items of -8000 each, with
// no quantity set, become one group with quantity 2 and gross 16000. The result is an HTML
// fragment, empty when there are no items besides prizes.
std::string compact_item_summary(const std::vector<PaymentItem>& items, const MoneyText& money_text)
{
    struct Group
    {
        std::string name;
        double quantity = 0;
        double gross = 0;
    };
    std::vector<Group> groups;
    for (const auto& item : items) {
        if (item.kind == "prize")
            continue;
        const std::string name = item_name(item);
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.name == name; });
        if (it == groups.end()) {
            groups.push_back({name, 0, 0});
            // push_back may reallocate the vector, so the iterator is taken again before it is
            // used below.
            it = groups.end() - 1;
        }
        it->quantity += item_quantity(item);
        it->gross += -item.amount;
    }
    std::string out;
    for (const auto& group : groups) {
        if (!out.empty())
            out += " &nbsp;•&nbsp; ";
        out += "<b>" + common::html_escape(group.name) + "</b>: " + quantity_text(group.quantity) + " db · " +
               common::html_escape(money_text(group.gross));
    }
    return out;
}

// Lists the rows to type into an external invoicing program. Items share a row only if name, unit
// price and VAT code all agree: starts at 5000, 5000 and 6000 under one code give a row of 2 at
// 5000 and a row of 1 at 6000.
std::string external_invoice_summary(const BillingSettings& settings, const std::vector<PaymentItem>& items,
                                     const MoneyText& money_text, const RateLabel& rate_label)
{
    struct Line
    {
        std::string name;
        double unit = 0;
        std::string code;
        double quantity = 0;
        double gross = 0;
    };
    std::vector<Line> lines;
    for (const auto& item : items) {
        if (item.kind == "prize")
            continue;
        const std::string name = item_name(item);
        const double quantity = item_quantity(item);
        const double gross = -item.amount;
        // Rounding to two decimals makes the exact comparison of unit prices below workable. For
        // 10000 over 3 the unit is 3333.33, yet the row total stays 10000 because gross amounts
        // are summed, not recalculated from the unit. A zero quantity uses the whole gross as the
        // unit.
        const double unit = quantity == 0 ? gross : common::round_half_even(gross / quantity, 2);
        const std::string code = item_rate(settings, item);
        auto it = std::find_if(lines.begin(), lines.end(), [&](const Line& line) {
            return line.name == name && line.unit == unit && line.code == code;
        });
        if (it == lines.end()) {
            lines.push_back({name, unit, code, 0, 0});
            it = lines.end() - 1;
        }
        it->quantity += quantity;
        it->gross += gross;
    }
    // With nothing but prizes there are no rows, so the heading and the empty table are left out.
    if (lines.empty())
        return {};
    std::string out = "<h4>Külső számlázóba beírandó tételek</h4>"
                      "<table border=\"1\" width=\"100%\" cellspacing=\"0\" cellpadding=\"7\">"
                      "<tr><th>Tétel neve</th><th>Mennyiség</th><th>Bruttó egységár</th>"
                      "<th>Áfakulcs</th><th>Bruttó összesen</th></tr>";
    for (const auto& line : lines)
        out += "<tr><td><b>" + common::html_escape(line.name) + "</b></td><td align=\"right\"><b>" +
               quantity_text(line.quantity) + " db</b></td><td align=\"right\">" +
               common::html_escape(money_text(line.unit)) + "</td><td>" +
               common::html_escape(rate_label(line.code)) + "</td><td align=\"right\"><b>" +
               common::html_escape(money_text(line.gross)) + "</b></td></tr>";
    out += "</table><br/>";
    return out;
}

std::string company_breakdown_html(const BillingSettings& settings, const std::vector<PaymentItem>& items,
                                   const common::Json& settlement, bool detailed,
                                   std::string_view document_kind, std::string_view payment_method)
{
    if (items.empty())
        return "Jelölj ki tételeket a pénztárgépes bontáshoz.";
    // An empty object counts as no settlement, so it does not bring up the note about settlements
    // recorded without a company.
    const bool has_settlement = settlement.is_object() && !settlement.empty();
    std::optional<IssuerSnapshot> frozen;
    if (has_settlement && settlement.contains("issuer_company"))
        frozen = issuer_from_json(settlement["issuer_company"]);
    // The caller's document kind comes first, then the settlement's external_document_type, then
    // its document_kind. The payment method falls back in the same way.
    std::string kind = common::trim(document_kind);
    if (kind.empty())
        kind = settlement_text(settlement, "external_document_type");
    if (kind.empty())
        kind = settlement_text(settlement, "document_kind");
    std::string method = common::trim(payment_method);
    if (method.empty())
        method = settlement_text(settlement, "payment_method");

    // Roles in display order, then others as they appear.
    std::vector<std::pair<std::string, std::vector<PaymentItem>>> groups;
    // Seeding the groups from ROLES fixes the order of the companies regardless of item order.
    // Groups that stay empty are skipped when the cards are built.
    for (const auto& [role, title] : ROLES)
        groups.emplace_back(role, std::vector<PaymentItem>{});
    for (const auto& item : items) {
        // A company stored with the settlement takes all the items into one group, so later
        // changes to the role settings cannot split a recorded payment between companies.
        const std::string role = frozen ? frozen->role : item_role(settings, item);
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == role; });
        if (it == groups.end()) {
            groups.emplace_back(role, std::vector<PaymentItem>{});
            it = groups.end() - 1;
        }
        it->second.push_back(item);
    }

    const auto all_profiles = profiles(settings);
    const std::string background = detailed ? "#e5f3fa" : "#0a304b";
    const std::string amount_colour = detailed ? "#08678d" : "#65d8ff";
    std::vector<std::string> cards;
    for (const auto& [role, role_items] : groups) {
        if (role_items.empty())
            continue;
        std::string name;
        std::string tax_number;
        // The stored name and tax number are used as recorded; the current profiles are consulted
        // only when there is no stored company. A blank name falls back to the role title, then to
        // the missing company text.
        if (frozen) {
            name = frozen->name;
            tax_number = frozen->tax_number;
        } else {
            for (const auto& [profile_role, profile] : *all_profiles)
                if (profile_role == role) {
                    name = common::trim(profile.name);
                    tax_number = common::trim(profile.tax_number);
                    break;
                }
        }
        if (name.empty())
            name = role_title(role);
        if (name.empty())
            name = "Hiányzó cégbeállítás";

        double gross = 0;
        double prize = 0;
        std::vector<std::pair<std::string, double>> by_rate;
        for (const auto& item : role_items) {
            if (item.kind == "prize") {
                prize += item.amount;
                continue;
            }
            gross += -item.amount;
            // The VAT code is looked up through the current settings even when the company comes
            // from the settlement.
            const std::string code = item_rate(settings, item);
            auto it =
                std::find_if(by_rate.begin(), by_rate.end(), [&](const auto& e) { return e.first == code; });
            if (it == by_rate.end())
                by_rate.emplace_back(code, -item.amount);
            else
                it->second += -item.amount;
        }
        std::string rates;
        for (const auto& [code, sum] : by_rate)
            rates += (rates.empty() ? "" : " · ") + common::html_escape(breakdown_rate_label(code)) + ": " +
                     breakdown_money(sum);

        std::string card = "<td valign=\"top\" width=\"" + std::string(detailed ? "100" : "50") +
                           "%\" bgcolor=\"" + background + "\" style=\"padding:10px;\">";
        card += "<b>" + common::html_escape(name) + "</b>";
        if (!tax_number.empty())
            card += " · " + common::html_escape(tax_number);
        card += "<br/>" + common::html_escape(company_amount_caption(kind, method)) +
                " <span style=\"font-size:18pt; font-weight:bold; color:" + amount_colour + ";\">" +
                breakdown_money(gross) + "</span>";
        card += "<br/>" + rates;
        if (const std::string summary = compact_item_summary(role_items); !summary.empty())
            card += "<br/><span style=\"font-size:9pt; color:#9cc7da;\">" + summary + "</span>";
        // Prizes are shown apart from the gross amount, which stays the figure to put on the
        // document. With charges of 20000 and a prize of 5000, the card shows 20000 as gross and
        // 15000 as payable after offsetting; a prize larger than the charges makes that last
        // figure negative.
        if (prize != 0)
            card += "<br/>Nyeremény külön: " + breakdown_money(prize) +
                    " · Beszámítás után fizetendő: " + breakdown_money(gross - prize);
        card += "</td>";

        // The card is a bare table cell. The detailed view wraps it in a table of its own and adds
        // the invoice rows and the item list, while the compact view leaves the wrapping to the
        // end, where the cells share one row.
        if (detailed) {
            std::string detail = "<table width=\"100%\" cellspacing=\"8\"><tr>" + card + "</tr></table>";
            detail += external_invoice_summary(settings, role_items);
            detail += "<h4>Részletes ellenőrzés lovas és ló szerint</h4>"
                      "<table border=\"1\" cellspacing=\"0\" cellpadding=\"7\"><tr><th>Tétel</th>"
                      "<th>Áfakulcs</th><th>Nettó</th><th>Áfa</th><th>Bruttó</th></tr>";
            for (const auto& item : role_items) {
                if (item.kind == "prize")
                    continue;
                const double item_gross = -item.amount;
                const std::string code = item_rate(settings, item);
                const double net = net_from_gross(item_gross, code);
                std::string person;
                // Rider and horse are joined with a separator, and either is left out when blank.
                for (const auto& part : {common::trim(item.rider), common::trim(item.horse)})
                    if (!part.empty())
                        person += (person.empty() ? "" : " · ") + common::html_escape(part);
                // VAT is taken as gross minus net, so the two add up to the gross before
                // formatting: 12700 gross with 10000 net shows 2700.
                detail += "<tr><td>" + common::html_escape(item.label) +
                          (person.empty() ? "" : "<br/>" + person) + "</td><td>" +
                          common::html_escape(breakdown_rate_label(code)) + "</td><td align=\"right\">" +
                          breakdown_money(net) + "</td><td align=\"right\">" +
                          breakdown_money(item_gross - net) + "</td><td align=\"right\"><b>" +
                          breakdown_money(item_gross) + "</b></td></tr>";
            }
            detail += "</table>";
            cards.push_back(detail);
        } else {
            cards.push_back(card);
        }
    }

    std::string note;
    // Without a stored company the grouping follows today's settings and may differ from what
    // applied at payment, so the reader is told that it is informative.
    if (has_settlement && !frozen)
        note = "<b>Korábbi, cég nélkül rögzített elszámolás: az alábbi bontás a jelenlegi beállítások "
               "szerinti tájékoztatás; az eredeti fizetés besorolását nem módosítja.</b><br/>";
    if (detailed) {
        std::string out = "<h3>Külső számlázási útmutató</h3>"
                          "<p>1. A megjelölt cég nevében állítsd ki a számlát vagy pénztárgépi nyugtát az "
                          "alábbi tételekkel. Az összegek forintban értendők; a nettó és áfa oszlop "
                          "tájékoztató, a bruttó a számlázandó összeg.</p>"
                          "<p>2. Az elszámolásban válaszd ki ennek a cégnek a tételeit a cégnév gombjával. "
                          "Válaszd ki a külső bizonylat típusát, írd be a számát, majd rögzítsd a "
                          "fizetést. 3. Ismételd meg a másik céggel. Ehhez nem szükséges API-kulcs.</p>" +
                          note;
        for (const auto& card : cards)
            out += card;
        return out;
    }
    std::string out = note + "<table width=\"100%\" cellspacing=\"4\" cellpadding=\"6\"><tr>";
    for (const auto& card : cards)
        out += card;
    return out + "</tr></table>";
}

} // namespace vyx::billing
