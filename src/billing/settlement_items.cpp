/*
 * Turns charge rows into an ordered list of payment items, and derives VAT codes, invoice lines
 * and the balance between competitor and organizer from them. The sign of an amount carries the
 * meaning throughout: build_settlement_items stores charges as negative and prizes as positive,
 * group_invoice_items turns charges back, and settlement_breakdown splits by sign. The JSON pair
 * stores and restores items, while the tables and small text functions serve display, search and
 * payment settings. SettlementStateLock stands apart: it shares a mutex, a depth and a file
 * descriptor across the process, and no function here takes it, so callers must hold it
 * themselves.
 */
#include "billing/settlement_items.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <regex>
#include <set>
#include <unordered_map>

#include "billing/facility_fees.h"
#include "common/errors.h"
#include "common/rounding.h"
#include "common/text.h"

namespace vyx::billing
{
namespace
{

// Keeps the sort day beside the item, so it can order the list without becoming part of the
// result.
struct SortableItem
{
    PaymentItem item;
    std::string sort_day;
};

std::string joined_digits(std::string_view text)
{
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9')
            digits += c;
    return digits;
}

// Finds the first date in a label, with at most one byte between its parts: "Nevezés 2024.05.03"
// gives "20240503". A label without such a date gives an empty string, which later sorts after the
// dated ones.
std::string entry_sort_day(std::string_view label)
{
    static const std::regex pattern(R"(\d{4}\D?\d{2}\D?\d{2})");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(label.begin(), label.end(), match, pattern))
        return {};
    return joined_digits(match.str());
}

// Ranks the kinds within one row. Entry and start share rank 2, so that they interleave by day
// instead of forming two blocks; an unknown kind goes last.
int kind_rank(std::string_view kind)
{
    const std::string folded = common::ascii_lower(kind);
    if (folded == "box")
        return 0;
    if (folded == "facility")
        return 1;
    if (folded == "entry" || folded == "start")
        return 2;
    if (folded == "prize")
        return 3;
    if (folded == "extra")
        return 4;
    return 99;
}

// Reads a decimal written with a comma or a point: "25,5" gives 25.5. The whole trimmed text must
// be a number, so "12x" and "1.234,5" give nothing, and neither do infinities or NaN.
std::optional<double> number_of(std::string_view text)
{
    std::string value = common::trim(text);
    std::replace(value.begin(), value.end(), ',', '.');
    if (value.empty())
        return std::nullopt;
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    if (end != value.c_str() + value.size() || !std::isfinite(number))
        return std::nullopt;
    return number;
}

// Recursive, so a thread that holds the lock can take it again. The depth and the descriptor below
// are read and written only while this mutex is held.
std::recursive_mutex g_settlement_mutex;
int g_settlement_depth = 0;
int g_settlement_fd = -1;

} // namespace

common::Json to_json(const PaymentItem& item)
{
    common::Json out = {{"id", item.id},
                        {"kind", item.kind},
                        {"label", item.label},
                        {"amount", item.amount},
                        {"source_key", item.source_key},
                        {"rider", item.rider},
                        {"horse", item.horse}};
    // The original owner is written for transferred items only; payment_item_from_json reads the
    // absent fields back as empty.
    if (item.transferred) {
        out["original_source_key"] = item.original_source_key;
        out["original_horse"] = item.original_horse;
        out["transferred"] = true;
    }
    if (item.quantity)
        out["quantity"] = *item.quantity;
    if (!item.issuer_vat_rate.empty())
        out["issuer_vat_rate"] = item.issuer_vat_rate;
    return out;
}

// Reads an item leniently: a value that is not an object gives a default item, and a missing text
// or amount becomes empty or 0.
PaymentItem payment_item_from_json(const common::Json& value)
{
    PaymentItem item;
    if (!value.is_object())
        return item;
    auto text = [&](const char* key) {
        const auto it = value.find(key);
        if (it == value.end() || it->is_null())
            return std::string{};
        // A value that is not a string is kept as its JSON text, so a numeric id 7 becomes "7".
        return it->is_string() ? it->get<std::string>() : it->dump();
    };
    auto number = [&](const char* key) -> std::optional<double> {
        const auto it = value.find(key);
        if (it == value.end())
            return std::nullopt;
        if (it->is_number())
            return it->get<double>();
        if (it->is_string())
            return number_of(it->get<std::string>());
        return std::nullopt;
    };
    item.id = text("id");
    item.kind = text("kind");
    item.label = text("label");
    item.amount = number("amount").value_or(0.0);
    item.source_key = text("source_key");
    item.rider = text("rider");
    item.horse = text("horse");
    item.original_source_key = text("original_source_key");
    item.original_horse = text("original_horse");
    item.transferred = value.value("transferred", false) == true;
    // Stays absent when missing or unreadable, unlike amount, so "no quantity" differs from a
    // quantity of 0.
    item.quantity = number("quantity");
    item.issuer_vat_rate = text("issuer_vat_rate");
    return item;
}

// Builds the items in four steps: facility assessment, one item per nonzero charge, transfers to
// other rows, then sorting. Transfers come before sorting because a moved item is listed under its
// new row.
std::vector<PaymentItem>
build_settlement_items(std::vector<ChargeRow>& rows,
                       const std::function<std::string(const ChargeRow&)>& row_key_getter,
                       const SettlementItemOptions& options)
{
    bool assessed = false;
    if (options.facility) {
        const auto& policy = *options.facility;
        bool all_in_event = policy.event_rows != nullptr;
        if (all_in_event) {
            // Compares addresses, not contents: a copy of an event row counts as outside. If one
            // row lies outside, the assessment runs on the given rows instead, so it works on the
            // same objects that are read below.
            const ChargeRow* begin = policy.event_rows->data();
            const ChargeRow* end = begin + policy.event_rows->size();
            for (const auto& row : rows)
                if (&row < begin || &row >= end) {
                    all_in_event = false;
                    break;
                }
        }
        prepare_facility_assessments(all_in_event ? *policy.event_rows : rows, policy.automatic_without_box);
        assessed = true;
    }

    std::unordered_map<std::string, std::size_t> position;
    position.reserve(rows.size());
    std::vector<std::string> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        keys.push_back(row_key_getter(rows[i]));
        // emplace keeps the first index for a repeated key, so transfers to that key and the
        // sorting both use its first row.
        position.emplace(keys.back(), i);
    }

    // Rows share a few labels: each label's day and folded form are worked out once.
    std::unordered_map<std::string, std::string> entry_days;
    const auto entry_day = [&](const std::string& label) {
        auto found = entry_days.find(label);
        if (found == entry_days.end())
            found = entry_days.emplace(label, entry_sort_day(label)).first;
        return found->second;
    };
    std::vector<SortableItem> items;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ChargeRow& row = rows[i];
        const std::string& key = keys[i];
        auto add = [&](const std::string& kind, const std::string& label, const std::string& suffix,
                       double value, std::string sort_day) {
            // A zero or non-finite amount makes no item, so the callers below can pass each charge
            // unchecked.
            if (value == 0.0 || !std::isfinite(value))
                return;
            PaymentItem item;
            // Key, kind and suffix form the id, as in "K1|entry|Nevezés". Since item_transfers is
            // looked up by this id, changing its form would detach the saved transfers.
            item.id = key + "|" + kind + "|" + suffix;
            item.kind = kind;
            item.label = label;
            // A start fee of 5000 is stored as -5000 and a prize of 5000 as 5000.
            item.amount = kind == "prize" ? value : -value;
            item.source_key = key;
            item.rider = row.rider_name;
            item.horse = row.horse_name;
            items.push_back({std::move(item), std::move(sort_day)});
        };

        // When a getter is given, its answer replaces the row's stable fee; no answer counts as 0
        // and so leaves the box item out.
        const double box =
            options.box_fee_getter ? options.box_fee_getter(row).value_or(0.0) : row.stable_fee;
        std::string box_label = "Boxdíj";
        // The label follows the row's own stable fee, even when the getter supplied the amount.
        // The first option within half a hundredth wins, with 1e-9 added for floating-point error;
        // a match with an empty label keeps the default text.
        for (const auto& option : options.box_fee_options)
            if (std::fabs(option.net - row.stable_fee) <= 0.005 + 1e-9) {
                if (!option.label.empty())
                    box_label = option.label;
                break;
            }
        add("box", box_label, "box", box, {});

        if (options.facility && options.facility->fee_getter) {
            const double fee = options.facility->fee_getter(row).value_or(0.0);
            // The assessed day count is preferred, but only if the assessment ran in this call.
            // With no positive count the label leaves the days out.
            const int days = assessed && row.facility_assessed_days ? *row.facility_assessed_days
                                                                    : effective_facility_day_count(row);
            const std::string label = days > 0
                                          ? "Létesítményhasználati díj (" + std::to_string(days) + " nap)"
                                          : "Létesítményhasználati díj";
            add("facility", label, "facility", fee, {});
        }
        for (const auto& [label, amount] : row.entry_fees)
            add("entry", label, label, amount, entry_day(label));
        for (const auto& [label, amount] : row.starts) {
            // A start takes its day from start_dates, not from its label. The date is added to the
            // visible label while the id suffix stays the bare label, so a changed date does not
            // change the id.
            const std::string* date = row.start_dates.find(label);
            const bool dated = date && !date->empty();
            add("start", dated ? label + " (" + *date + ")" : label, label, amount,
                dated ? joined_digits(*date) : std::string{});
        }
        for (const auto& [label, amount] : row.extras)
            add("extra", label, label, amount, {});
        for (const auto& [label, amount] : row.prizes)
            add("prize", label, label, amount, {});
    }

    for (auto& sortable : items) {
        auto& item = sortable.item;
        // The id still names the original row after a transfer, so the same entry in
        // item_transfers matches again on the next build.
        const auto transfer = options.item_transfers.find(item.id);
        if (transfer == options.item_transfers.end())
            continue;
        const auto target = position.find(transfer->second);
        // With an unknown target row the item stays where it was and is not marked as transferred.
        if (target == position.end())
            continue;
        const ChargeRow& row = rows[target->second];
        // The old source and horse must be saved before the next lines overwrite them.
        item.original_source_key = item.source_key;
        item.original_horse = item.horse;
        item.source_key = transfer->second;
        item.rider = row.rider_name;
        item.horse = row.horse_name;
        item.transferred = true;
    }

    // Sort keys are computed once per item: folding labels is the costly part.
    using SortKey = std::tuple<std::size_t, int, std::string, int, std::string>;
    std::vector<std::pair<SortKey, std::size_t>> order;
    order.reserve(items.size());
    std::unordered_map<std::string, std::string> folded_labels;
    const auto folded_label = [&](const std::string& label) {
        auto found = folded_labels.find(label);
        if (found == folded_labels.end())
            found = folded_labels.emplace(label, common::fold_text(label)).first;
        return found->second;
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& s = items[i];
        const auto found = position.find(s.item.source_key);
        const std::size_t row = found == position.end() ? rows.size() : found->second;
        // Undated items get "99999999", which compares greater than real days and puts them at the
        // end of their kind rank.
        order.emplace_back(SortKey{row, kind_rank(s.item.kind),
                                   s.sort_day.empty() ? std::string("99999999") : s.sort_day,
                                   s.item.kind == "entry" ? 0 : 1, folded_label(s.item.label)},
                           i);
    }
    // Items with equal keys keep the order in which they were built.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<PaymentItem> result;
    result.reserve(items.size());
    // Each index occurs once in order, so no item is moved from twice.
    for (const auto& [key, index] : order)
        result.push_back(std::move(items[index].item));
    return result;
}

// Numeric codes are percentages. The named ones carry no rate, and net_from_gross counts them as 0
// %.
const std::vector<std::string> VAT_OPTIONS = {
    "27",  "26",     "25.5",    "25",   "24",   "23",  "22",    "21",   "20",    "19",    "18",
    "17",  "16",     "15",      "14",   "13.5", "13",  "12",    "11",   "10",    "9.5",   "9",
    "8.1", "8",      "7.7",     "7",    "6",    "5.5", "5",     "4.8",  "4",     "3",     "2.1",
    "2",   "1",      "0",       "TAHK", "TAM",  "AAM", "EUT",   "EUKT", "F.AFA", "K.AFA", "HO",
    "EUE", "EUFADE", "EUFAD37", "ATK",  "NAM",  "EAM", "KBAUK", "KBAET"};

// Covers the named codes of VAT_OPTIONS in the same order, including two with an empty text; keep
// both lists in step.
const std::vector<std::pair<std::string, std::string>> SPECIAL_VAT_DESCRIPTIONS = {
    {"TAHK", "ÁFA tárgyi hatályán kívül"},
    {"TAM", "Tárgyi adómentes"},
    {"AAM", "Alanyi adómentes"},
    {"EUT", "EU-n belüli termékértékesítés"},
    {"EUKT", "EU-n kívüli termékértékesítés"},
    {"F.AFA", "Fordított áfa"},
    {"K.AFA", "Különbözeti áfa"},
    {"HO", "Harmadik országban teljesített ügylet"},
    {"EUE", "Másik tagállamban teljesített ügylet"},
    {"EUFADE", "EU-s, fordított adózású ügylet"},
    {"EUFAD37", "EU-s fordított adózás az Áfa tv. 37. § alapján"},
    {"ATK", "ÁFA tárgyi hatályán kívül"},
    {"NAM", "Más nemzetközi ügylet miatti mentesség"},
    {"EAM", "Harmadik országba exportált termék"},
    {"KBAUK", ""},
    {"KBAET", ""}};

// The keys are the kind values that build_settlement_items writes.
const std::vector<std::pair<std::string, std::string>> KIND_NAMES = {
    {"box", "Box"},       {"facility", "Létesítményhasználat"},
    {"entry", "Nevezés"}, {"start", "Start"},
    {"extra", "Extra"},   {"prize", "Nyeremény"}};

// Several kinds share one text, so a search for "folyamatban" finds a pending document with or
// without the tower suffix.
const std::vector<std::pair<std::string, std::string>> DOCUMENT_KIND_SEARCH_LABELS = {
    {"invoice", "számla számlás bizonylat"},
    {"invoice_pending", "számla számlás bizonylat folyamatban"},
    {"invoice_pending_tower", "számla számlás bizonylat folyamatban"},
    {"invoice_error", "számla számlás bizonylat hiba"},
    {"receipt", "nyugta nyugtás bizonylat"},
    {"receipt_pending", "nyugta nyugtás bizonylat folyamatban"},
    {"receipt_pending_tower", "nyugta nyugtás bizonylat folyamatban"},
    {"receipt_error", "nyugta nyugtás bizonylat hiba"},
    {"naturasoft_order", "naturasoft rendelés xml exportálva számla előtt"},
    {"naturasoft_error", "naturasoft rendelés xml export hiba"},
    {"none", "bizonylat nélkül"}};

// Box, facility and unknown kinds take the legacy rate; the four kinds named here ignore it.
std::string default_item_vat_rate(std::string_view kind, std::string_view legacy_vat)
{
    if (kind == "entry" || kind == "extra" || kind == "prize" || kind == "start")
        return "TAM";
    return std::string(legacy_vat);
}

// Goes from the most specific rate to the most general: the rate frozen on the item, the default
// for its kind and label, the default for its kind, then the built-in one. For an extra labelled
// "Széna", "extra|Széna" is tried before "extra|*". A blank value counts as unset and falls
// through to the next step.
std::string resolve_item_vat_rate(const PaymentItem& item, const VatDefaults& vat_defaults,
                                  std::string_view legacy_vat)
{
    if (const std::string frozen = common::trim(item.issuer_vat_rate); !frozen.empty())
        return frozen;
    if (const auto it = vat_defaults.find(item.kind + "|" + item.label);
        it != vat_defaults.end() && !common::trim(it->second).empty())
        return common::trim(it->second);
    if (const auto it = vat_defaults.find(item.kind + "|*");
        it != vat_defaults.end() && !common::trim(it->second).empty())
        return common::trim(it->second);
    return default_item_vat_rate(item.kind, legacy_vat);
}

// Takes the tax out of a gross amount: 1270 at "27" gives 1270 / 1.27 = 1000. A code without a
// number, or a negative rate, counts as 0, so net equals gross.
double net_from_gross(double gross, std::string_view vat_code)
{
    const double rate = std::max(0.0, number_of(vat_code).value_or(0.0));
    return gross / (1.0 + rate / 100.0);
}

// Adds the percent sign to numeric codes alone: "13.5" becomes "13.5 %", while "TAM" stays as it
// is.
std::string vat_option_label(std::string_view code)
{
    static const std::regex numeric(R"(^\d+(\.\d+)?$)");
    const std::string text(code);
    return std::regex_match(text, numeric) ? text + " %" : text;
}

// Merges items with the same name, unit price and VAT code into one line. Two starts of 5000 under
// "TAM" with different labels become one "Startdíj" line with quantity 2 and gross 10000.
std::vector<InvoiceLine> group_invoice_items(const std::vector<PaymentItem>& items,
                                             const VatDefaults& vat_defaults, std::string_view legacy_vat,
                                             bool include_rider, bool include_horse)
{
    // lines, persons and keys run in parallel: one index means the same line in all three, so they
    // must grow together.
    std::vector<InvoiceLine> lines;
    std::vector<std::vector<std::string>> persons;
    std::vector<std::tuple<std::string, double, std::string>> keys; // (name, unit gross, code)
    for (const auto& item : items) {
        // A prize is owed to the competitor, so it is not billed.
        if (item.kind == "prize")
            continue;
        const std::string code = resolve_item_vat_rate(item, vat_defaults, legacy_vat);
        std::string name = item.label;
        // The fixed names replace labels that differ by class or day and would otherwise split the
        // lines. Extras keep their own label.
        if (item.kind == "start")
            name = "Startdíj";
        else if (item.kind == "entry")
            name = "Nevezési díj";
        else if (item.kind == "box")
            name = "Boxdíj";
        else if (item.kind == "facility")
            name = "Létesítményhasználati díj";
        // Turns the stored negative charge into a positive price. Rounding comes before the key is
        // built because prices are compared exactly, and 4999.999999 would not match 5000.
        const double unit = common::round_half_even(-item.amount, 2);
        const auto key = std::make_tuple(name, unit, code);
        const auto found = std::find(keys.begin(), keys.end(), key);
        std::size_t index = static_cast<std::size_t>(found - keys.begin());
        if (found == keys.end()) {
            keys.push_back(key);
            lines.push_back({name, 0.0, 0.0, 0.0, code, {}});
            persons.emplace_back();
            index = lines.size() - 1;
        }
        InvoiceLine& line = lines[index];
        // Counts items, one each; the item's own quantity field is not used here.
        line.quantity += 1;
        line.gross += unit;
        line.net += net_from_gross(unit, code);
        std::vector<std::string> parts;
        if (include_rider && !common::trim(item.rider).empty())
            parts.push_back(common::trim(item.rider));
        if (include_horse && !common::trim(item.horse).empty())
            parts.push_back(common::trim(item.horse));
        // Gives "rider / horse", or just the one that is wanted and not blank. Each person is
        // noted once per line, in order of first appearance.
        std::string person = parts.empty() ? "" : parts[0];
        if (parts.size() == 2)
            person += " / " + parts[1];
        if (!person.empty() &&
            std::find(persons[index].begin(), persons[index].end(), person) == persons[index].end())
            persons[index].push_back(person);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string note;
        for (const auto& person : persons[i])
            note += (note.empty() ? "" : ", ") + person;
        lines[i].note = note;
    }
    return lines;
}

// Nets the two sides by sign, not by kind. Charges of 12000 and a prize of 5000 give a setoff of
// 5000, the competitor pays 7000 and the organizer 0; at most one side has anything to pay.
SettlementBreakdown settlement_breakdown(const std::vector<PaymentItem>& items)
{
    SettlementBreakdown out;
    for (const auto& item : items) {
        if (item.amount < 0)
            out.organizer_claim += -item.amount;
        else if (item.amount > 0)
            out.competitor_claim += item.amount;
    }
    out.setoff = std::min(out.organizer_claim, out.competitor_claim);
    out.competitor_pays = std::max(0.0, out.organizer_claim - out.competitor_claim);
    out.organizer_pays = std::max(0.0, out.competitor_claim - out.organizer_claim);
    return out;
}

double recorded_setoff_amount(const common::Json& settlement, const std::vector<PaymentItem>& items)
{
    // A recorded setoff takes precedence over the items, even if they would now give another sum.
    // An unreadable or negative record counts as 0 and is not recalculated; that happens only when
    // the field is absent.
    if (settlement.is_object() && settlement.contains("setoff_amount")) {
        const auto& value = settlement["setoff_amount"];
        std::optional<double> number;
        if (value.is_number())
            number = value.get<double>();
        else if (value.is_string())
            number = number_of(value.get<std::string>());
        return std::max(0.0, number && std::isfinite(*number) ? *number : 0.0);
    }
    return settlement_breakdown(items).setoff;
}

// True when the list mixes prizes with other kinds, whatever the amounts; an empty list gives
// false.
bool settlement_uses_compensation(const std::vector<PaymentItem>& items)
{
    bool prize = false;
    bool other = false;
    for (const auto& item : items)
        (item.kind == "prize" ? prize : other) = true;
    return prize && other;
}

// Reduces text to words separated by single spaces for searching: "díj (3 nap)" becomes "dij 3
// nap".
std::string normalized_search_text(std::string_view value)
{
    // Accents become combining marks by the decomposition; only ASCII letters and digits, and
    // letters outside the Latin accents, survive as word characters.
    const std::string decomposed = common::nfkd(common::fold_text(value));
    std::string out;
    std::string word;
    // Ends the current word. An empty word adds nothing, so runs of punctuation leave no double
    // spaces.
    auto flush = [&] {
        if (!word.empty())
            out += (out.empty() ? "" : " ") + word;
        word.clear();
    };
    for (std::size_t i = 0; i < decomposed.size();) {
        const unsigned char c = static_cast<unsigned char>(decomposed[i]);
        // The lead byte tells the length of the UTF-8 character. The next line cuts it to the
        // bytes that remain, so a broken last character is not read past the end.
        std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        length = std::min(length, decomposed.size() - i);
        const std::string_view ch(decomposed.data() + i, length);
        i += length;
        if (length == 1) {
            if (std::isalnum(c))
                word += static_cast<char>(c);
            else
                flush();
            continue;
        }
        // Combining diacritical marks (U+0300..U+036F) are dropped without splitting the word.
        if (length == 2 && (c == 0xCC || (c == 0xCD && static_cast<unsigned char>(ch[1]) < 0xB0)))
            continue;
        word += ch; // other letters of other scripts
    }
    // The last word has no separator after it, so it must be added here.
    flush();
    return out;
}

std::string payment_recorded_message(std::string_view payment_method)
{
    static const std::vector<std::pair<std::string, std::string>> destinations = {
        {"Készpénz", "Az összeg bekerült a házipénztárba."},
        {"Pénztárgép", "Az összeg pénztárgépi fizetésként került rögzítésre."},
        {"Nyugta", "Az összeg nyugtás fizetésként került rögzítésre."},
        {"Átutalás", "Az összeg bekerült az átutalások közé."},
        {"Bankkártya", "Az összeg bekerült a bankkártyás fizetések közé."},
        {"Egyéb", "Az összeg bekerült az egyéb fizetések közé."}};
    // The method must match a listed name exactly after trimming; otherwise the general sentence
    // stays.
    const std::string method = common::trim(payment_method);
    std::string destination = "A fizetés bekerült a fizetési nyilvántartásba.";
    for (const auto& [name, text] : destinations)
        if (name == method)
            destination = text;
    return "A fizetés rendben.\n" + destination;
}

// payment_rules walks this list, so a method that is not here is not picked up from the saved
// settings.
const std::vector<std::pair<std::string, PaymentRule>> DEFAULT_PAYMENT_RULES = {
    {"Átutalás", {"Átutalás", 0, 8}}, {"Bankkártya", {"Bankkártya", 0, 0}},
    {"Készpénz", {"Készpénz", 0, 0}}, {"Pénztárgép", {"Készpénz", 0, 0}},
    {"Nyugta", {"Készpénz", 0, 0}},   {"Egyéb", {"Egyéb", 0, 0}}};

// Lays saved settings over a copy of the defaults, field by field: a missing or wrongly typed
// field keeps its default without affecting the others.
std::vector<std::pair<std::string, PaymentRule>> payment_rules(const common::Json& saved)
{
    auto rules = DEFAULT_PAYMENT_RULES;
    if (!saved.is_object())
        return rules;
    for (auto& [method, rule] : rules) {
        const auto it = saved.find(method);
        if (it == saved.end() || !it->is_object())
            continue;
        if (const auto name = it->find("api_name"); name != it->end() && name->is_string())
            rule.api_name = name->get<std::string>();
        auto days = [&](const char* key, int& target) {
            const auto value = it->find(key);
            // Clamping comes before the cast, since converting a double beyond the range of int is
            // undefined. 5000 becomes 3650, -1 becomes 0, and 2.9 is cut to 2.
            if (value != it->end() && value->is_number() && std::isfinite(value->get<double>()))
                target = static_cast<int>(std::clamp(value->get<double>(), 0.0, 3650.0));
        };
        days("completion_days", rule.completion_days);
        days("due_days", rule.due_days);
    }
    return rules;
}

// Holds off other threads with the mutex and other processes with flock on a ".lock" file beside
// the settlements file. Blocks until both are free and throws UserError if the file lock cannot be
// had.
SettlementStateLock::SettlementStateLock(const std::filesystem::path& settlements_file)
{
    g_settlement_mutex.lock();
    // Only the outermost lock opens the file. A nested one would get a separate open file, and its
    // flock would wait for the lock this process already holds. A nested call's path is therefore
    // not used.
    if (g_settlement_depth == 0) {
        std::filesystem::path lock_path = settlements_file;
        lock_path += ".lock";
        // A directory that cannot be created is not reported here; the open below then fails and
        // throws.
        std::error_code ignored;
        if (lock_path.has_parent_path())
            std::filesystem::create_directories(lock_path.parent_path(), ignored);
        const int fd = ::open(lock_path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            // The destructor does not run when a constructor throws, so each failing path must
            // release the mutex itself.
            g_settlement_mutex.unlock();
            throw UserError("Az elszámolások zárolása nem sikerült: " + lock_path.string());
        }
        int result = 0;
        // A signal can interrupt the wait with EINTR; that is no failure, so the call is repeated.
        do
            result = ::flock(fd, LOCK_EX);
        while (result != 0 && errno == EINTR);
        if (result != 0) {
            ::close(fd);
            g_settlement_mutex.unlock();
            throw UserError("Az elszámolások zárolása nem sikerült: " + lock_path.string());
        }
        g_settlement_fd = fd;
    }
    // Raised only after success, so a failed attempt leaves the depth at 0 and the next one tries
    // the file again.
    ++g_settlement_depth;
}

SettlementStateLock::~SettlementStateLock()
{
    // The file lock goes with the outermost holder. The mutex is released last, so another thread
    // cannot see the depth or descriptor half reset.
    if (--g_settlement_depth == 0) {
        ::flock(g_settlement_fd, LOCK_UN);
        ::close(g_settlement_fd);
        g_settlement_fd = -1;
    }
    g_settlement_mutex.unlock();
}

} // namespace vyx::billing
