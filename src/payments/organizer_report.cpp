// The organiser's summary as a report document and as the workbook's rows.
#include <algorithm>
#include <cmath>
#include <array>
#include <cstdio>

#include "payments/organizer_summary.h"
#include "payments/payment_text.h"

namespace vyx::payments
{

namespace
{

// Sums of doubles can leave a tiny remainder, so amounts up to 0.005 in either direction count as
// zero. This decides which sections, rows and warning colours the HTML report shows.
bool nonzero(double amount)
{
    return std::fabs(amount) > 0.005;
}

// Pads date and time parts to two digits: 7 gives "07" and 12 stays "12".
std::string two(unsigned value)
{
    return value < 10 ? "0" + std::to_string(value) : std::to_string(value);
}

struct Clock
{
    int year;
    unsigned month, day, hour, minute, second;
};

// The time of day is what remains after cutting the value down to midnight. Fractions of a second
// are dropped and not rounded, so a report never carries a time later than now. No time zone is
// applied; the value is taken as local already.
Clock clock_of(competition::LocalDateTime now)
{
    const auto days = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day date{days};
    const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(now - days)};
    return {int(date.year()),
            unsigned(date.month()),
            unsigned(date.day()),
            unsigned(time.hours().count()),
            unsigned(time.minutes().count()),
            unsigned(time.seconds().count())};
}

// The extra argument is one more CSS class beside "money", normally a colour such as "positive" or
// "warning". An empty one adds no blank to the attribute.
std::string money_cell(double value, const std::string& extra = {})
{
    return "<td class=\"money" + (extra.empty() ? std::string() : " " + extra) + "\">" +
           billing::positive_money(value) + " Ft</td>";
}
std::string negative_cell(double value)
{
    return "<td class=\"money negative\">" + billing::negative_money(value) + " Ft</td>";
}
std::string signed_cell(double value, const std::string& extra = {})
{
    return "<td class=\"money" + (extra.empty() ? std::string() : " " + extra) + "\">" +
           billing::signed_money(value) + " Ft</td>";
}
std::string count_cell(long long count, const char* unit)
{
    return "<td class=\"count\">" + std::to_string(count) + " " + unit + "</td>";
}
// The text goes into the page as HTML. Names that come from data have to be passed through escape
// by the caller; the fixed labels are handed over directly.
std::string label_cell(const std::string& text)
{
    return "<td>" + text + "</td>";
}
// Opens the table and leaves it open, so each caller adds its rows and then the closing table tag
// itself.
std::string table_head(const std::vector<std::string>& headers, bool compact = false)
{
    std::string html = compact ? "<table width=\"100%\" cellspacing=\"0\" class=\"compact-table\"><tr>"
                               : "<table width=\"100%\" cellspacing=\"0\"><tr>";
    for (const auto& header : headers)
        html += "<th>" + header + "</th>";
    return html + "</tr>";
}
// The index counts from 0 and the second, fourth and further even-numbered rows are shaded: index
// 0 is plain, 1 is shaded. A total row has its own style whatever its index, so callers need not
// advance the counter for it.
std::string row(const std::string& cells, std::size_t index, bool total = false)
{
    const char* cls = total ? " class=\"total-row\"" : (index % 2 == 1 ? " class=\"even\"" : "");
    return std::string("<tr") + cls + ">" + cells + "</tr>";
}
std::string section(const char* title)
{
    return std::string("<h2 class=\"section-title\">") + title + "</h2>";
}
std::string subtle(const char* text)
{
    return std::string(" <span class=\"subtle\">") + text + "</span>";
}
// Three cards give "33.33%" and six give "16.67%". The count must not be 0.
std::string card_percent(std::size_t per_row)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f%%", 100.0 / static_cast<double>(per_row));
    return buffer;
}

// One style sheet serves both the screen and the paper form; pick chooses between the two sizes
// wherever they differ. The class names are the link to the cell and section builders, so a
// renamed class has to change in both places.
std::string style(bool print)
{
    const auto pick = [print](const char* screen, const char* paper) { return print ? paper : screen; };
    std::string css = "@page { size: A4 portrait; margin: 0; }";
    css += std::string("body { font-family: 'Segoe UI', Arial; color: #173042; font-size: ") +
           pick("10pt", "8pt") + "; padding: " + pick("12px", "0") +
           "; background: " + pick("#edf4f8", "white") + "; }";
    css += "table { width: 100%; border-collapse: collapse; }";
    css += "tr { page-break-inside: avoid; }";
    css += std::string("th { color: white; background: #176b8d; font-size: ") + pick("8.5pt", "7pt") +
           "; padding: " + pick("6px 8px", "3px 5px") + "; }";
    css += std::string("td { border: 1px solid #c8d8e0; vertical-align: top; padding: ") +
           pick("6px 8px", "3px 5px") + "; }";
    css += "tr.even td { background: #f5f9fb; }";
    css += "td.money { text-align: right; white-space: nowrap; }";
    css += std::string("td.count { text-align: center; white-space: nowrap; width: ") + pick("90px", "55px") +
           "; }";
    css += "table.compact-table td.first { width: 70%; }";
    css += ".positive { color: #087a4f; } .negative { color: #b33147; } .warning { color: #a45d00; "
           "font-weight: bold; }";
    css += ".paid { color: #087a4f; } .partial { color: #9a6500; } .unpaid { color: #b33147; }";
    css += "tr.total-row td { background: #dceef5; color: #103b50; font-weight: bold; border-top: 2px solid "
           "#1684b4; }";
    css += ".attention { color: #714900; background: #fff7df; border: 1px solid #dfbe6e; }";
    css += ".attention-title { color: #8a5600; font-weight: 800; }";
    css += ".subtle { color: #526a78; font-size: small; }";
    css += std::string("h2.section-title { color: #124e69; font-weight: bold; font-size: ") +
           pick("13pt", "10pt") + "; border-bottom: 1px solid #b2ccd8; }";
    css += "h3.detail { color: #3e6476; background: #e4eef3; border-left: 3px solid #7daabb; }";
    css += "table.head { border-bottom: 2px solid #1596c5; }";
    css += ".eyebrow { color: #06719a; font-weight: bold; letter-spacing: 1px; }";
    css += std::string(".title { color: #0b2f45; font-size: ") + pick("23pt", "17pt") + "; }";
    css += ".event { color: #416779; }";
    css += "td.kpi { text-align: center; border: 1px solid #c4d6df; background: #f8fbfd; }";
    css += std::string(".kpi-value { color: #096f98; font-size: ") + pick("18pt", "13pt") + "; }";
    css += std::string(".kpi-label { font-size: ") + pick("7.8pt", "6.5pt") + "; }";
    css += "table.cards { table-layout: fixed; }";
    css += "td.card { background: white; border: 1px solid #bed1db; }";
    css += "td.card-empty { border: none; background: transparent; }";
    css += std::string(".card-label { color: #526a78; font-size: ") + pick("8pt", "4.8pt") + "; }";
    // On paper all cards share one row and get narrow, so a value may wrap there; on screen it is
    // held on one line.
    css += std::string(".card-value { color: #103b50; font-weight: 800; font-size: ") +
           pick("18pt", "8.5pt") + (print ? "; }" : "; white-space: nowrap; }");
    css += std::string(".card-note { color: #526a78; font-size: ") + pick("7.8pt", "4.6pt") + "; }";
    css += ".closing { font-size: small; text-align: right; }";
    return css;
}

// The value comes without its unit, which cards_html appends. An empty cls leaves the value in the
// default colour. The strings are written into the page unescaped, so they must be fixed text or
// formatted amounts.
struct Card
{
    std::string label;
    std::string value;
    std::string note;
    std::string cls;
};

// Four cards are fixed and two depend on their amounts, the money paid out and the prizes awarded,
// so there are four to six cards in the order pushed here.
std::string cards_html(const SummaryFigures& f, bool print)
{
    std::vector<Card> cards;
    cards.push_back(
        {"TERVEZETT DÍJBEVÉTEL", billing::positive_money(f.planned_gross), "bruttó, nyeremény nélkül", ""});
    cards.push_back({"TÉNYLEGESEN BEÉRKEZETT", billing::positive_money(f.cashflow.received),
                     "valós pénzmozgás", "positive"});
    if (nonzero(f.cashflow.paid_out))
        cards.push_back({"TÉNYLEGESEN KIFIZETETT", billing::negative_money(f.cashflow.paid_out),
                         "valós pénzmozgás", "negative"});
    cards.push_back({"TÉNYLEGES NETTÓ PÉNZMOZGÁS", billing::signed_money(f.actual_net_cash),
                     "beérkezett − kifizetett", ""});
    if (nonzero(f.awarded_prize))
        cards.push_back(
            {"MEGÍTÉLT NYEREMÉNY", billing::positive_money(f.awarded_prize), "eredménylista szerint", ""});
    // Shown even when nothing differs: a zero difference is then coloured "positive" as a
    // confirmation, while a difference in either direction becomes a warning.
    cards.push_back({"PÉNZFORGALMI ELTÉRÉS", billing::signed_money(f.cash_difference),
                     "elvárt − tényleges nettó", nonzero(f.cash_difference) ? "warning" : "positive"});

    // Paper puts all cards into one row, the screen three into each. With four cards the screen
    // gets a second row of one card and two empty cells. As there are at least four cards, per_row
    // is never 0, which card_percent and the loop step depend on.
    const std::size_t per_row = print ? cards.size() : 3;
    const std::string width = card_percent(per_row);
    std::string html = "<table width=\"100%\" cellspacing=\"0\" class=\"cards\">";
    for (std::size_t start = 0; start < cards.size(); start += per_row) {
        html += "<tr>";
        for (std::size_t i = start; i < start + per_row; ++i) {
            // Fills the last row up to per_row cells, so its cards keep the same width as those
            // above.
            if (i >= cards.size()) {
                html += "<td class=\"card-empty\" width=\"" + width + "\"></td>";
                continue;
            }
            const Card& card = cards[i];
            html += "<td class=\"card\" width=\"" + width + "\"><div class=\"card-label\">" + card.label +
                    "</div><div class=\"card-value" + (card.cls.empty() ? "" : " " + card.cls) + "\">" +
                    card.value + " Ft</div><div class=\"card-note\">" + card.note + "</div></td>";
        }
        html += "</tr>";
    }
    return html + "</table>";
}

// Returns pointers into the map instead of copies, so the map has to outlive the result and stay
// unchanged while it is used. The sort is stable: entries with equal keys keep the order they have
// in the map.
template <typename Value, typename Key>
std::vector<const std::pair<std::string, Value>*> sorted_by(const excel::OrderedMap<Value>& map, Key key)
{
    std::vector<const std::pair<std::string, Value>*> entries;
    for (const auto& entry : map)
        entries.push_back(&entry);
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const auto* a, const auto* b) { return key(*a) < key(*b); });
    return entries;
}

// Cheapest box first, by net unit price. The HTML report and the workbook both take their order
// from these three helpers, so the two list boxes, days and classes alike.
auto box_order(const SummaryTotals& totals)
{
    return sorted_by(totals.boxes_by_price, [](const auto& entry) { return entry.second.unit_net; });
}
auto entry_order(const SummaryTotals& totals)
{
    return sorted_by(totals.entries_by_day,
                     [](const auto& entry) { return entry_day_sort_key(entry.first); });
}
auto class_order(const SummaryTotals& totals)
{
    return sorted_by(totals.starts_by_class, [](const auto& entry) { return start_sort_key(entry.first); });
}

} // namespace

// Builds the page from top to bottom in one string. The head, the counters, the cards, the cash
// reconciliation and the closing note are always there; the other sections appear only when they
// have something to show. The print flag selects the style sheet, the card layout, the body class
// and the logo, but not the figures.
std::string summary_html(const SummaryFigures& f, bool print, const std::string& logo_path,
                         competition::LocalDateTime now)
{
    const SummaryTotals& t = f.totals;
    const Clock c = clock_of(now);
    std::string html = "<html><head><meta charset=\"utf-8\"><style>" + style(print) +
                       "</style></head><body class=\"" + (print ? "print-report" : "screen-report") + "\">";

    // Head.
    html +=
        "<table width=\"100%\" cellspacing=\"0\" class=\"head\"><tr><td width=\"78%\" style=\"border: none\">"
        "<div class=\"eyebrow\">VYX KAVRO MANAGER · PÉNZÜGY</div>"
        "<div class=\"title\">Versenyrendezői összesítő</div><div class=\"event\">" +
        escape(f.event_name) + "</div><div class=\"subtle\">Adatállapot: " + std::to_string(c.year) + ". " +
        two(c.month) + ". " + two(c.day) + ". " + two(c.hour) + ":" + two(c.minute) + "</div></td>";
    // The logo cell takes the 22% that the 78% title cell leaves free. The path stands inside an
    // attribute and is escaped for that reason.
    if (print)
        html += "<td width=\"22%\" align=\"right\" style=\"border: none\"><img src=\"" + escape(logo_path) +
                "\" width=\"104\"></td>";
    html += "</tr></table>";

    // KPI strip.
    const auto kpi = [](long long value, const char* label, const char* cls) {
        // The class is tested by its first character, so "" means no colour and a null pointer
        // must not be passed. Six cells of 16.67% fill the row.
        return std::string("<td class=\"kpi\" width=\"16.67%\"><div class=\"kpi-value") +
               (*cls ? std::string(" ") + cls : std::string()) + "\">" + std::to_string(value) +
               "</div><div class=\"kpi-label\">" + label + "</div></td>";
    };
    html += "<table width=\"100%\" cellspacing=\"0\" class=\"kpis\"><tr>" + kpi(t.rider_count, "LOVAS", "") +
            kpi(t.horse_count, "LÓ", "") + kpi(t.start_count, "START", "") +
            kpi(f.paid_rows, "FIZETVE", "paid") + kpi(f.partial_rows, "RÉSZBEN", "partial") +
            kpi(f.unpaid_rows, "FIZETETLEN", "unpaid") + "</tr></table>";

    html += section("Pénzügyi áttekintés") + cards_html(f, print);

    // Alerts.
    std::vector<std::string> alerts;
    // The alerts are collected first so that the box with its title is drawn only when there is at
    // least one. Each text holds its own markup and is inserted without escaping, so it may
    // contain only fixed words and formatted numbers.
    if (nonzero(f.outstanding_fees))
        alerts.push_back("<b>" + billing::positive_money(f.outstanding_fees) +
                         " Ft</b> díjtétel még nincs rendezve.");
    if (nonzero(f.outstanding_prize))
        alerts.push_back("<b>" + billing::positive_money(f.outstanding_prize) +
                         " Ft</b> megítélt nyeremény még nincs rendezve.");
    if (nonzero(f.undocumented_fees))
        alerts.push_back("<b>" + billing::positive_money(f.undocumented_fees) +
                         " Ft</b> rendezett díjbevételhez nincs aktív bizonylat.");
    if (f.documents.pending > 0)
        alerts.push_back(std::to_string(f.documents.pending) + " bizonylat elkészítése még folyamatban van.");
    if (f.documents.errors > 0)
        alerts.push_back("<b>" + std::to_string(f.documents.errors) +
                         " bizonylati hibát</b> ellenőrizni kell.");
    if (nonzero(f.unassigned_company_fees))
        alerts.push_back("<b>" + billing::positive_money(f.unassigned_company_fees) +
                         " Ft</b> még nincs egyértelműen valamelyik kibocsátó céghez rendelve.");
    if (!alerts.empty()) {
        html += "<table width=\"100%\" cellspacing=\"0\" class=\"attention\"><tr><td><div "
                "class=\"attention-title\">Figyelmet igényel</div>";
        for (const auto& alert : alerts)
            html += "<div>• " + alert + "</div>";
        html += "</td></tr></table>";
    }

    // Prizes.
    if (nonzero(f.awarded_prize) || nonzero(f.settled_prize)) {
        // Settled prizes alone are enough to show this section, even when the result list awards
        // none.
        html += section("Nyeremények állapota") + table_head({"Megnevezés", "Összeg"}, true);
        // The counter lets the optional set-off row appear without disturbing the shading: the
        // closing row has index 3 without it and 4 with it.
        std::size_t n = 0;
        html += row("<td class=\"first\" width=\"70%\">Eredménylista szerint megítélt nyeremény</td>" +
                        money_cell(f.awarded_prize),
                    n++);
        html +=
            row("<td class=\"first\" width=\"70%\">Rendezett nyeremény összesen" +
                    subtle("(kifizetés és beszámítás)") + "</td>" + money_cell(f.settled_prize, "positive"),
                n++);
        html += row("<td class=\"first\" width=\"70%\">Ebből ténylegesen kifizetett összeg</td>" +
                        negative_cell(f.cashflow.paid_out),
                    n++);
        if (nonzero(f.cashflow.setoff))
            html += row("<td class=\"first\" width=\"70%\">Beszámítással rendezett összeg</td>" +
                            money_cell(f.cashflow.setoff),
                        n++);
        html +=
            row("<td class=\"first\" width=\"70%\">Még rendezendő nyeremény</td>" +
                    money_cell(f.outstanding_prize, nonzero(f.outstanding_prize) ? "warning" : "positive"),
                n, true);
        html += "</table>";
    }

    // Reconciliation.
    html += section("Valós pénzforgalmi egyeztetés") + table_head({"Megnevezés", "Összeg"}, true);
    // This table is drawn even when everything is zero. The cells are signed because prizes can
    // exceed fees: 100000 of planned fees against 150000 of awarded prizes give an expected
    // movement of -50000.
    html += row("<td class=\"first\" width=\"70%\">Elvárt végső nettó pénzmozgás" +
                    subtle("(tervezett díjbevétel − megítélt nyeremény)") + "</td>" +
                    signed_cell(f.expected_net_cash),
                0);
    html += row("<td class=\"first\" width=\"70%\">Tényleges nettó pénzmozgás" +
                    subtle("(beérkezett − kifizetett)") + "</td>" + signed_cell(f.actual_net_cash),
                1);
    html += row("<td class=\"first\" width=\"70%\">Eltérés</td>" +
                    signed_cell(f.cash_difference, nonzero(f.cash_difference) ? "warning" : "positive"),
                2, true);
    html += "</table>";

    // Channels.
    std::string channels;
    std::size_t n = 0;
    // A payment method whose received and paid amounts are both zero is left out, whatever its
    // transaction count. The rows are built before the heading so that a report without any cash
    // movement has no empty table.
    for (const auto& [label, flow] : f.cashflow.channels)
        if (nonzero(flow.received) || nonzero(flow.paid_out))
            channels += row(label_cell(escape(label)) + count_cell(flow.count, "db") +
                                money_cell(flow.received, "positive") + negative_cell(flow.paid_out) +
                                signed_cell(flow.received - flow.paid_out),
                            n++);
    if (!channels.empty()) {
        html += section("Tényleges pénzmozgás fizetési mód szerint") +
                table_head({"Fizetési mód", "Tranzakció", "Beérkezett", "Kifizetett", "Nettó pénzmozgás"}) +
                channels;
        // The totals come from the cash flow figures and are not added up from the rows above. The
        // counter goes on from the rows, and the transaction column stays blank.
        html +=
            row("<td>Összesen</td><td class=\"count\"></td>" + money_cell(f.cashflow.received, "positive") +
                    negative_cell(f.cashflow.paid_out) + signed_cell(f.actual_net_cash),
                n, true);
        html += "</table>";
    }

    // Documents.
    if (!f.documents.rows.empty()) {
        html += section("Bizonylatok") + table_head({"Bizonylattípus", "Darab", "Érintett díjbevétel"});
        n = 0;
        // The list fixes the order of the rows, and a type with no record is skipped. The labels
        // are looked up as keys, so they have to match the keys of the document figures letter by
        // letter; a type not named here does not appear in this table.
        for (const char* label : {"Számla", "Nyugta", "Pénztárgépi nyugta", "Bizonylat folyamatban",
                                  "Bizonylati hiba", "Bizonylat nélkül"})
            if (const auto* record = f.documents.rows.find(label))
                html +=
                    row(label_cell(label) + count_cell(record->count, "db") + money_cell(record->total), n++);
        html += "</table>";
    }

    // Companies.
    if (!f.companies.empty()) {
        html += section("Elszámolás kibocsátó cég szerint") +
                table_head({"Cég", "Hozzárendelt díj", "Megítélt nyeremény", "Beérkezett", "Kifizetett",
                            "Bizonylat nélkül"});
        n = 0;
        // Company name and tax number come from data and are escaped. An amount without a document
        // is marked as a warning, while zero stays uncoloured, unlike the outstanding amounts
        // elsewhere that turn "positive".
        for (const auto& company : f.companies)
            html += row("<td><b>" + escape(company.company) + "</b><br><span class=\"subtle\">" +
                            escape(company.tax_number) + "</span></td>" + money_cell(company.costs) +
                            money_cell(company.prizes) + money_cell(company.received, "positive") +
                            negative_cell(company.paid_out) +
                            money_cell(company.uninvoiced, nonzero(company.uninvoiced) ? "warning" : ""),
                        n++);
        html += "</table>";
    }

    // Cash drawer.
    if (f.cash_drawer) {
        // The drawer is optional: without one the section is missing, while a drawer with zero
        // amounts is still shown. The balance is signed, as expenses may exceed income.
        const auto& drawer = *f.cash_drawer;
        html += section("Házipénztár") + table_head({"Megnevezés", "Összeg"}, true);
        html += row("<td class=\"first\" width=\"70%\">Nyilvántartott pénztári bevétel</td>" +
                        money_cell(drawer.income, "positive"),
                    0);
        html += row("<td class=\"first\" width=\"70%\">Nyilvántartott pénztári kiadás</td>" +
                        negative_cell(drawer.expense),
                    1);
        html += row("<td class=\"first\" width=\"70%\">Házipénztár aktuális egyenlege · " +
                        std::to_string(drawer.count) + " tétel</td>" + signed_cell(drawer.balance),
                    2, true);
        html += "</table>";
    }

    // Fee types.
    struct FeeType
    {
        const char* label;
        double net;
        double gross;
    };
    // Start and entry fees carry the same sum as net and gross, since they have no separate net
    // figure here. The labels are also the keys by which the revenue gaps are found below, so a
    // changed label would make its row show 0 collected and 0 missing.
    const FeeType fee_types[] = {{"Startdíjak", t.start_total, t.start_total},
                                 {"Nevezési díjak", t.entry_total, t.entry_total},
                                 {"Boxdíjak", t.box_net, t.box_gross},
                                 {"Létesítményhasználat", t.facility_net, t.facility_gross},
                                 {"Extra bevételek", t.extras_net, t.extras_gross}};
    std::string fees;
    n = 0;
    for (const auto& type : fee_types) {
        // Both sums have to be zero for a fee type to be left out.
        if (!nonzero(type.net) && !nonzero(type.gross))
            continue;
        // A fee type without a gap record shows 0 for both the collected and the missing amount.
        const auto gap = std::find_if(f.gaps.begin(), f.gaps.end(),
                                      [&](const RevenueGap& g) { return g.label == type.label; });
        const double collected = gap == f.gaps.end() ? 0.0 : gap->collected;
        const double missing = gap == f.gaps.end() ? 0.0 : gap->missing;
        fees += row(label_cell(type.label) + money_cell(type.net) + money_cell(type.gross) +
                        money_cell(collected, "positive") +
                        money_cell(missing, nonzero(missing) ? "warning" : ""),
                    n++);
    }
    if (!fees.empty()) {
        html +=
            section("Díjbevételek állapota") +
            table_head({"Díjtípus", "Nettó / áfamentes", "Tervezett bruttó", "Rendezett tétel", "Hátralék"}) +
            fees;
        // The closing row uses the report's overall figures and does not add up the rows, so it
        // stays complete when a fee type was skipped as zero.
        html += row("<td>Összesen</td>" + money_cell(f.planned_net) + money_cell(f.planned_gross) +
                        money_cell(f.settled_fees, "positive") +
                        money_cell(f.outstanding_fees, nonzero(f.outstanding_fees) ? "warning" : ""),
                    n, true);
        html += "</table>";
    }

    // Details.
    std::string details;
    // The breakdown by price is worth a table only from two prices on; with a single one it would
    // repeat the box row of the fee table.
    if (t.boxes_by_price.size() > 1) {
        details += "<h3 class=\"detail\">Boxdíjbevételek áranként</h3>" +
                   table_head({"Boxdíj", "Darab", "Nettó", "Bruttó"});
        n = 0;
        for (const auto* entry : box_order(t))
            details += row(label_cell(escape(entry->second.label)) + count_cell(entry->second.count, "db") +
                               money_cell(entry->second.net) + money_cell(entry->second.gross),
                           n++);
        details += "</table>";
    }
    if (!t.entries_by_day.empty()) {
        details +=
            "<h3 class=\"detail\">Nevezési díjak naponta</h3>" + table_head({"Nap", "Nevezés", "Összeg"});
        n = 0;
        // The entries are pointers into the totals, which stay unchanged while the page is built.
        // The day labels are escaped here because label_cell does not do it.
        for (const auto* entry : entry_order(t))
            details += row(label_cell(escape(entry->first)) + count_cell(entry->second.count, "nevezés") +
                               money_cell(entry->second.total),
                           n++);
        details += "</table>";
    }
    if (!t.starts_by_class.empty()) {
        details += "<h3 class=\"detail\">Startdíjak versenyszámonként</h3>" +
                   table_head({"Versenyszám", "Start", "Összeg"});
        n = 0;
        for (const auto* entry : class_order(t))
            details += row(label_cell(escape(entry->first)) + count_cell(entry->second.count, "start") +
                               money_cell(entry->second.total),
                           n++);
        details += "</table>";
    }
    if (!t.extras_by_label.empty()) {
        details += "<h3 class=\"detail\">Extra bevételek tételenként</h3>" +
                   table_head({"Tétel", "Darab", "Bruttó"});
        n = 0;
        // Extras are not sorted; they appear in the order the map holds them, here and in the
        // workbook.
        for (const auto& [label, record] : t.extras_by_label)
            details += row(
                label_cell(escape(label)) + count_cell(record.count, "db") + money_cell(record.gross), n++);
        details += "</table>";
    }
    // The common heading is added last, once it is known that at least one of the four tables has
    // been built.
    if (!details.empty())
        html += section("Részletes bevételi bontás") + details;

    html +=
        "<p class=\"closing subtle\">Csak a programban rögzített, aktív adatok szerepelnek; a sztornózott és "
        "visszavont tételek nem számítanak bele a tényleges pénzmozgásba.</p>";
    return html + "</body></html>";
}

// The three known states have their own title, and any other text gets the general one.
std::string start_list_title(const std::string& state)
{
    if (state == "paid")
        return "Fizetett startok";
    if (state == "partial")
        return "Részben fizetett startok";
    if (state == "unpaid")
        return "Fizetetlen startok";
    return "Startok";
}

// Lists the rows of one payment state as a printable table. Rows are filtered here, so the caller
// can pass them all. A state other than "paid", "partial" or "unpaid" matches no row and gives the
// general title over an empty list.
std::string start_list_html(const std::vector<PaymentRow>& rows, const std::string& state,
                            competition::LocalDateTime now)
{
    const bool payments = state == "paid" || state == "partial";
    // Eight columns are common; the start fee total and the payment method come on top for paid
    // and partly paid lists. The number is used for the colspan of the empty list, so it has to
    // follow any change to the header cells.
    const std::size_t columns = payments ? 10 : 8;
    const std::string title = start_list_title(state);
    const Clock c = clock_of(now);
    std::string html =
        "<html><head><meta charset=\"utf-8\"><style>"
        "body { font-family: 'Segoe UI', Arial; }"
        "table { width: 100%; border-collapse: collapse; font-size: 10pt; }"
        "th, td { border: 1px solid #cbd5e1; padding: 6px; vertical-align: top; }"
        "th { background: #e5eaf0; }"
        "td.money { text-align: right; white-space: nowrap; }"
        "td.detail { min-width: 190px; }"
        ".stamp { color: #52606d; font-size: small; text-align: right; }"
        "</style></head><body><h2>" +
        title +
        "</h2><table width=\"100%\" "
        "cellspacing=\"0\"><tr><th>Lovas</th><th>Ló</th><th>Email</th><th>Egyesület</th><th>Startdíjak</th>";
    if (payments)
        html += "<th>Startdíj összesen</th>";
    html += "<th>Nevezési díjak</th><th>Nyeremények</th><th>Költségek összesen</th>";
    if (payments)
        html += "<th>Fizetési mód</th>";
    html += "</tr>";

    const auto state_of = [](const PaymentRow& row) {
        // The paid flag goes first: a row with both flags set counts as paid. Each row therefore
        // falls into exactly one of the three lists.
        return row.paid ? "paid" : (row.partially_paid ? "partial" : "unpaid");
    };
    // An empty text becomes a dash, so the cell is visibly empty; anything else is escaped.
    const auto or_dash = [](const std::string& text) {
        return text.empty() ? std::string("-") : escape(text);
    };
    std::size_t listed = 0;
    for (const PaymentRow& row : rows) {
        if (state != state_of(row))
            continue;
        ++listed;
        std::string starts;
        // Each start takes one line of the cell, with the break put before every entry but the
        // first. The prefix and the class name are escaped separately, and the break tag is added
        // outside of that.
        for (const auto& [label, fee] : row.starts)
            starts += (starts.empty() ? "" : "<br>") + escape(start_count_prefix(row, label)) +
                      escape(start_class_name(label)) + ": " + billing::positive_money(fee) + " Ft";
        std::string entries;
        for (const auto& [label, fee] : row.entry_fees)
            entries +=
                (entries.empty() ? "" : "<br>") + escape(label) + ": " + billing::positive_money(fee) + " Ft";
        html += "<tr><td>" + escape(row.rider_name) + "</td><td>" + escape(row.horse_name) + "</td><td>" +
                or_dash(row.payer) + "</td><td>" + escape(row.club) + "</td><td class=\"detail\">" +
                (starts.empty() ? "-" : starts) + "</td>";
        if (payments)
            html += "<td class=\"money\">" + billing::positive_money(row.start_total()) + " Ft</td>";
        html += "<td class=\"detail\">" + (entries.empty() ? std::string("-") : entries) + "</td>";
        html += "<td class=\"money\">" + billing::negative_money(row.prize_total()) + " Ft</td>";
        // Start fees and entry fees less prizes, with a sign: 20000 + 5000 - 30000 gives -5000, a
        // rider who is owed money. Box, facility and extra fees are not part of this sum.
        html += "<td class=\"money\"><b>" +
                billing::signed_money(row.start_total() + row.entry_total() - row.prize_total()) +
                " Ft</b></td>";
        if (payments)
            html += "<td>" + or_dash(row.payment_method) + "</td>";
        html += "</tr>";
    }
    // Counts the rows that passed the filter, not the rows received, so the message also appears
    // when every row has another state.
    if (listed == 0)
        html += "<tr><td colspan=\"" + std::to_string(columns) + "\">Nincs ilyen start.</td></tr>";
    // The print time includes seconds, padded as in "09:05:02", while the summary page stops at
    // minutes.
    html += "</table><p class=\"stamp\">Nyomtatás időpontja: " + std::to_string(c.year) + "-" + two(c.month) +
            "-" + two(c.day) + " " + two(c.hour) + ":" + two(c.minute) + ":" + two(c.second) + "</p>";
    return html + "</body></html>";
}

// Puts the same figures into three-column rows: first a fixed summary, then one block per section.
// Money going out is written as a negative number in the summary. Where a section has more amounts
// than columns, they are joined into one text cell, which a spreadsheet cannot add up.
excel::OrganizerWorkbook organizer_workbook(const SummaryFigures& f, competition::LocalDateTime now)
{
    using excel::SummaryCell;
    using excel::SummaryRow;
    using excel::SummaryRowStyle;
    const SummaryTotals& t = f.totals;
    const Clock c = clock_of(now);

    excel::OrganizerWorkbook book;
    book.title = "Versenyrendezői összesítő";
    book.made = "Készült: " + std::to_string(c.year) + "-" + two(c.month) + "-" + two(c.day) + " " +
                two(c.hour) + ":" + two(c.minute) + ":" + two(c.second);

    const auto text = [](const std::string& value) { return SummaryCell(value); };
    const auto number = [](double value) { return SummaryCell(value); };
    book.rows.push_back(
        {{text("Összesítés"), text("Nettó / áfamentes"), text("Bruttó")}, SummaryRowStyle::title, {}});

    // Column B holds counts at first and amounts later. The flag turns on at the row labelled
    // "Startdíj bevétel" and stays on, so the rider count is a plain number and the box income is
    // money. The order of the calls therefore matters, and the label compared here has to stay
    // equal to the one passed below.
    bool money_rows = false;
    const auto summary = [&](const char* label, SummaryCell b, SummaryCell c_cell = {}) {
        if (std::string_view(label) == "Startdíj bevétel")
            money_rows = true;
        SummaryRow r{{text(label), std::move(b), std::move(c_cell)}, SummaryRowStyle::plain, {}};
        // One flag per column: the label is never money, the second column depends on the rows so
        // far, the third is always marked.
        r.money = {false, money_rows, true};
        book.rows.push_back(std::move(r));
    };
    summary("Lovasok száma", number(double(t.rider_count)));
    summary("Lovak száma", number(double(t.horse_count)));
    summary("Fizetett sorok", number(double(f.paid_rows)));
    // Partly paid rows are included: with 10 rows, 6 paid and 1 partly paid, this gives 4. The
    // HTML page shows the partly paid and the unpaid rows as separate counts.
    summary("Nem fizetett sorok", number(double(f.row_count - f.paid_rows)));
    summary("Startok száma összesen", number(double(t.start_count)));
    summary("Startdíj bevétel", number(t.start_total));
    summary("Nevezési díj bevétel", number(t.entry_total));
    summary("Box bevétel", number(t.box_net), number(t.box_gross));
    // Compares with exact zero, so an amount below the 0.005 limit of the HTML report still keeps
    // its row.
    if (t.facility_gross != 0.0)
        summary("Létesítményhasználati díj bevétel", number(t.facility_net), number(t.facility_gross));
    summary("Extra bevétel", number(t.extras_net), number(t.extras_gross));
    summary("Bevételek összesen", number(f.planned_net), number(f.planned_gross));
    summary("Eredménylista szerint megítélt nyeremény", number(-f.awarded_prize), number(-f.awarded_prize));
    summary("Rendezett nyeremény (kifizetés és beszámítás)", number(-f.settled_prize),
            number(-f.settled_prize));
    summary("Még rendezendő nyeremény", number(-f.outstanding_prize), number(-f.outstanding_prize));
    // Cash movements and prizes have no net and gross form, so both columns repeat the same
    // amount.
    summary("Ténylegesen beérkezett pénz", number(f.cashflow.received), number(f.cashflow.received));
    summary("Ténylegesen kifizetett pénz", number(-f.cashflow.paid_out), number(-f.cashflow.paid_out));
    summary("Tényleges nettó pénzmozgás", number(f.actual_net_cash), number(f.actual_net_cash));
    summary("Elvárt végső nettó pénzmozgás", number(f.expected_net_cash), number(f.expected_net_cash));
    // Expected less actual: 380000 expected and 350000 moved give 30000, money that has still to
    // come in. A negative result means that more has come in than expected.
    summary("Pénzforgalmi eltérés", number(f.expected_net_cash - f.actual_net_cash),
            number(f.expected_net_cash - f.actual_net_cash));

    // A block of the workbook collected before its place is known. Header and rows have three
    // cells each, matching the columns of the summary above.
    struct Section
    {
        std::string title;
        std::array<std::string, 3> headers;
        std::vector<std::array<SummaryCell, 3>> rows;
    };
    Section a{"Tényleges pénzmozgás fizetési mód szerint",
              {"Fizetési mód", "Tranzakció", "Beérkezett / kifizetett"},
              {}};
    // Received and paid amounts share the third cell as text with their units. Methods without any
    // movement are left out.
    for (const auto& [label, flow] : f.cashflow.channels)
        if (flow.received != 0.0 || flow.paid_out != 0.0)
            a.rows.push_back({text(label), number(double(flow.count)),
                              text(billing::positive_money(flow.received) + " Ft / " +
                                   billing::negative_money(flow.paid_out) + " Ft")});

    Section b{"Bizonylatok", {"Bizonylattípus", "Darab", "Érintett díjbevétel"}, {}};
    // Takes every record in the map's own order, without the fixed list of types that the HTML
    // page goes by.
    for (const auto& [label, record] : f.documents.rows)
        b.rows.push_back({text(label), number(double(record.count)), number(record.total)});

    Section box{"Boxdíjbevételek áranként", {"Boxdíj", "Darab", "Nettó / bruttó bevétel"}, {}};
    for (const auto* entry : box_order(t))
        box.rows.push_back({text(entry->second.label), number(double(entry->second.count)),
                            text(billing::positive_money(entry->second.net) + " Ft / " +
                                 billing::positive_money(entry->second.gross) + " Ft")});

    Section d{"Elszámolás kibocsátó cég szerint",
              {"Cég", "Adószám", "Díj / nyeremény / beérkezett / kifizetett / bizonylat nélkül"},
              {}};
    // Five amounts go into the third cell in the order its header names them, with the unit once
    // at the end.
    for (const auto& company : f.companies)
        d.rows.push_back(
            {text(company.company), text(company.tax_number),
             text(billing::positive_money(company.costs) + " / " + billing::positive_money(company.prizes) +
                  " / " + billing::positive_money(company.received) + " / " +
                  billing::positive_money(company.paid_out) + " / " +
                  billing::positive_money(company.uninvoiced) + " Ft")});

    Section e{"Házipénztár", {"Pénztári adat", "Tétel", "Összeg"}, {}};
    // Without a drawer the section stays empty and is not added to the order below. The expense is
    // negated, so income and expense differ in sign.
    if (f.cash_drawer) {
        e.rows.push_back(
            {text("Bevétel"), number(double(f.cash_drawer->count)), number(f.cash_drawer->income)});
        e.rows.push_back({text("Kiadás"), SummaryCell(), number(-f.cash_drawer->expense)});
        e.rows.push_back({text("Aktuális egyenleg"), SummaryCell(), number(f.cash_drawer->balance)});
    }

    Section days{"Nevezési díjak naponta", {"Nap", "Nevezések", "Összeg"}, {}};
    for (const auto* entry : entry_order(t))
        days.rows.push_back(
            {text(entry->first), number(double(entry->second.count)), number(entry->second.total)});

    Section classes{"Startdíjak versenyszámonként", {"Versenyszám", "Startok", "Összeg"}, {}};
    for (const auto* entry : class_order(t))
        classes.rows.push_back(
            {text(entry->first), number(double(entry->second.count)), number(entry->second.total)});

    Section extras{"Extra bevételek tételenként", {"Tétel", "Darab", "Nettó / bruttó"}, {}};
    for (const auto& [label, record] : t.extras_by_label)
        extras.rows.push_back({text(label), number(double(record.count)),
                               text(billing::positive_money(record.net) + " Ft / " +
                                    billing::positive_money(record.gross) + " Ft")});

    // Four sections are always present, which keeps the fixed insert positions below within the
    // vector even when all optional ones are missing.
    std::vector<const Section*> order = {&a, &days, &classes, &extras};
    // The inserts depend on their order. With everything present, b goes in after a, d after b and
    // e after d; box is then put at position 2 and pushes d and e back. The result is a, b, box,
    // d, e, days, classes, extras. Positions count from the front, so a missing section shifts
    // where the following ones land.
    if (!b.rows.empty())
        order.insert(order.begin() + 1, &b);
    if (!d.rows.empty())
        order.insert(order.begin() + 2, &d);
    if (f.cash_drawer)
        order.insert(order.begin() + 3, &e);
    if (t.boxes_by_price.size() > 1)
        order.insert(order.begin() + 2, &box);

    // Each block starts with an empty row that separates it from the one before, then its title
    // and header. The pointers refer to the local sections above, so those must not go out of
    // scope or be replaced before this loop ends.
    for (const Section* s : order) {
        book.rows.push_back({});
        book.rows.push_back({{text(s->title), SummaryCell(), SummaryCell()}, SummaryRowStyle::title, {}});
        book.rows.push_back(
            {{text(s->headers[0]), text(s->headers[1]), text(s->headers[2])}, SummaryRowStyle::header, {}});
        // Reached by the four fixed sections alone, since the optional ones are added only when
        // they have rows.
        if (s->rows.empty())
            book.rows.push_back(
                {{text("Nincs adat"), SummaryCell(), SummaryCell()}, SummaryRowStyle::plain, {}});
        for (const auto& cells : s->rows) {
            SummaryRow r{cells, SummaryRowStyle::plain, {}};
            // Marks just the third column as money; the second holds counts or text in these
            // blocks. Cells joined into text already carry their unit.
            r.money = {false, false, true};
            book.rows.push_back(std::move(r));
        }
    }
    return book;
}

} // namespace vyx::payments
