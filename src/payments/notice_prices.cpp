/*
 * Reads prices out of free notice text by cutting it into trimmed lines and running regular
 * expressions over a lowered copy whose bytes stay aligned with the original. Extra items come
 * from lines with a label and a colon, box variants from a name line followed by lines of digits,
 * and the box and facility fees from lines naming them. operator_extra_catalog joins the
 * configured extras with the box variants, adds VAT and rounds. The readers share nothing but
 * constant patterns and word lists, so they can be called in any order.
 */
#include "payments/notice_prices.h"

#include <algorithm>
#include <array>
#include <regex>

#include "common/rounding.h"
#include "common/text.h"
#include "payments/fee_rules.h"

namespace vyx::payments
{
namespace
{

// Lower case that keeps every byte in place, so matches found in it cut the original text: ASCII and
// the accented capitals of Hungarian (and the rest of Latin-1 above "À").
std::string lower_in_place(std::string_view text)
{
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto byte = static_cast<unsigned char>(out[i]);
        if (byte >= 'A' && byte <= 'Z') {
            out[i] = static_cast<char>(byte + 32);
        } else if (i + 1 < out.size()) {
            const auto next = static_cast<unsigned char>(out[i + 1]);
            // "É" is the bytes C3 89 and becomes C3 A9 by adding 0x20; C3 97 is left out because
            // it is the multiplication sign. "Ő" and "Ű" sit right beside their small forms, so C5
            // 90 becomes C5 91. The length stays the same, which callers that cut by match
            // position rely on.
            if (byte == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97)
                out[i + 1] = static_cast<char>(next + 0x20);
            else if (byte == 0xC5 && (next == 0x90 || next == 0xB0))
                out[i + 1] = static_cast<char>(next + 1);
        }
    }
    return out;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Trims ASCII white space and no-break spaces.
std::string_view trimmed(std::string_view text)
{
    for (;;) {
        if (!text.empty() && is_space(text.front()))
            text.remove_prefix(1);
        else if (text.starts_with("\xC2\xA0"))
            text.remove_prefix(2);
        else
            break;
    }
    for (;;) {
        if (!text.empty() && is_space(text.back()))
            text.remove_suffix(1);
        else if (text.ends_with("\xC2\xA0"))
            text.remove_suffix(2);
        else
            break;
    }
    return text;
}

// Lines cut at LF, CR LF, CR and the other line separators Unicode knows, each trimmed.
std::vector<std::string> notice_lines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    const auto cut = [&](std::size_t end, std::size_t width) {
        lines.emplace_back(trimmed(text.substr(start, end - start)));
        i = end + width;
        start = i;
    };
    // CR LF is tested first so that the pair makes one cut and no extra empty line. Blank lines
    // stay in the list as empty strings, and a text ending in a separator gets no empty last line
    // because start then equals the size.
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            cut(i, 2);
        else if (c == '\n' || c == '\r' || c == '\v' || c == '\f' || (c >= '\x1c' && c <= '\x1e'))
            cut(i, 1);
        else if (text.substr(i, 2) == "\xC2\x85")
            cut(i, 2);
        else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9")
            cut(i, 3);
        else
            ++i;
    }
    if (start < text.size())
        lines.emplace_back(trimmed(text.substr(start)));
    return lines;
}

double amount_value(std::string_view digits)
{
    // Blanks and dots between groups are skipped, so "12 500" and "12.500" both give 12500.
    double value = 0.0;
    for (const char c : digits)
        if (c >= '0' && c <= '9')
            value = value * 10.0 + (c - '0');
    return value;
}

std::size_t char_count(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

// A word stands alone when no letter or digit touches it; bytes of other scripts count as letters.
bool word_char(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return std::isalnum(byte) || c == '_' || byte >= 0x80;
}

bool contains_word(std::string_view lower, std::string_view word)
{
    for (std::size_t at = lower.find(word); at != std::string_view::npos; at = lower.find(word, at + 1)) {
        const bool left = at == 0 || !word_char(lower[at - 1]);
        const std::size_t end = at + word.size();
        const bool right = end >= lower.size() || !word_char(lower[end]);
        if (left && right)
            return true;
    }
    return false;
}

// Digits grouped by a blank or a dot, or a plain run. Extras need at least four plain digits and
// base fees three, so a bare 800 can be a base fee but not an extra's price. Each holds exactly
// one capture group, which fixes the group numbers in the patterns built from it.
constexpr const char* EXTRA_AMOUNT = R"((\d{1,3}(?:[ .]\d{3})+|\d{4,8}))";
constexpr const char* BASE_AMOUNT = R"((\d{1,3}(?:[ .]\d{3})+|\d{3,8}))";
// ASCII white space and the no-break space.
constexpr const char* WS = R"((?:\s|\xC2\xA0)*)";
// An alternation and not a bracket class, because the patterns work on bytes and a class would
// match single bytes of the longer UTF-8 bullets.
constexpr const char* BULLET = "(?:\xE2\x80\xA2|\xC2\xB7|\\*|-|\xE2\x80\x93|\xE2\x80\x94)";

std::string pattern(std::initializer_list<std::string_view> parts)
{
    std::string out;
    for (const auto part : parts)
        out += part;
    return out;
}

const std::regex& explicit_line()
{
    // Matched against a whole lowered line: "• áram: 4 000,- (huf)" gives "áram" as group 1 and "4
    // 000" as group 2. The label is lazy, so blanks before the colon stay out of it.
    static const std::regex re(
        pattern({"^",           WS, BULLET,   "?", WS,    "([^:]+?)", WS,     ":", WS, EXTRA_AMOUNT, WS,
                 "(?:[.,\\-]+", WS, ")?\\(?", WS,  "huf", WS,         "\\)?", WS,  "$"}));
    return re;
}

const std::regex& currency_price()
{
    static const std::regex re(
        pattern({EXTRA_AMOUNT, WS, "(?:[.,\\-]+", WS, ")?(?:ft|huf)(?![A-Za-z0-9_])"}));
    return re;
}

// A price without currency, marked by a dash before a slash or the end of the text: "3500,-/nap"
// gives 3500, while a range such as "3500-4000" does not match.
const std::regex& dash_price()
{
    static const std::regex re(pattern({EXTRA_AMOUNT, WS, "[.,]?", WS, "-", WS, "(?:/|$)"}));
    return re;
}

// A label containing a listed term is refused wherever the term stands in it; box and facility
// fees are read by base_prices_from_event_information instead.
bool allowed_label(const std::string& label)
{
    if (label.empty() || char_count(label) > 80)
        return false;
    static const std::array<const char*, 15> excluded = {
        "nevezési díj", "nevezesi dij", "startdíj",    "startdij", "boxdíj",
        "boxdij",       "létesítmény",  "letesitmeny", "díjazás",  "dijazas",
        "összdíj",      "osszdij",      "vacsora",     "utalvány", "utalvany"};
    const std::string folded = common::fold_text(label);
    return std::none_of(excluded.begin(), excluded.end(),
                        [&](const char* term) { return folded.find(term) != std::string::npos; });
}

std::string strip_edges(std::string_view text)
{
    const auto edge = [](char c) { return c == ' ' || c == ':' || c == '-'; };
    while (!text.empty() && edge(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && edge(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// Runs of white space become one blank.
std::string collapse(std::string_view text)
{
    // Leading white space is dropped but a trailing run leaves one blank, so the callers pass the
    // result on to strip_edges.
    std::string out;
    bool space = false;
    for (const char c : text) {
        if (is_space(c)) {
            space = true;
            continue;
        }
        if (space && !out.empty())
            out += ' ';
        space = false;
        out += c;
    }
    if (space && !out.empty())
        out += ' ';
    return out;
}

bool only_digits(std::string_view text, std::size_t min, std::size_t max)
{
    return text.size() >= min && text.size() <= max &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// The steps build on each other: "• Áram - nettó" becomes "Áram - nettó", then "Áram -", then
// "Áram". The net or gross word has to follow white space, so a label that is just "nettó" is
// kept.
std::string clean_extra_label(std::string_view label)
{
    // A leading run of blanks and bullets.
    static const std::array<std::string_view, 6> bullets = {"\xE2\x80\xA2", "\xC2\xB7",    "*", "-",
                                                            "\xE2\x80\x93", "\xE2\x80\x94"};
    for (bool dropped = true; dropped;) {
        dropped = false;
        if (!label.empty() && is_space(label.front())) {
            label.remove_prefix(1);
            dropped = true;
            continue;
        }
        for (const auto bullet : bullets)
            if (label.starts_with(bullet)) {
                label.remove_prefix(bullet.size());
                dropped = true;
                break;
            }
    }
    std::string text(trimmed(label));
    const std::string lower = lower_in_place(text);
    for (const std::string_view word : {"nettó", "netto", "bruttó", "brutto", "btto"}) {
        if (lower.size() > word.size() && lower.ends_with(word) &&
            is_space(lower[lower.size() - word.size() - 1])) {
            text = std::string(trimmed(std::string_view(text).substr(0, text.size() - word.size())));
            break;
        }
    }
    return strip_edges(collapse(text));
}

// The looser second pass runs only when the strict whole-line form found nothing, so a single
// strict line keeps the currency and dash prices of other lines out of the result.
excel::OrderedMap<double> extra_prices_from_event_information(std::string_view information)
{
    const auto lines = notice_lines(information);
    excel::OrderedMap<double> prices;
    for (const auto& line : lines) {
        const std::string lower = lower_in_place(line);
        std::smatch match;
        if (!std::regex_match(lower, match, explicit_line()))
            continue;
        const std::string raw = line.substr(static_cast<std::size_t>(match.position(1)),
                                            static_cast<std::size_t>(match.length(1)));
        const std::size_t length = char_count(raw);
        if (length < 2 || length > 80)
            continue;
        const std::string label = clean_extra_label(raw);
        if (allowed_label(label))
            prices.set(label, amount_value(match.str(2)));
    }
    if (!prices.empty())
        return prices;

    for (const auto& line : lines) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string label = clean_extra_label(std::string_view(line).substr(0, colon));
        if (!allowed_label(label))
            continue;
        const std::string details = lower_in_place(std::string_view(line).substr(colon + 1));
        std::smatch match;
        if (std::regex_search(details, match, currency_price()) ||
            std::regex_search(details, match, dash_price()))
            prices.set(label, amount_value(match.str(1)));
    }
    return prices;
}

// A variant is a line naming a box, without sentence punctuation and not just the general box fee,
// followed by lines of bare digits. Up to ten lines are scanned, blank ones included, and the
// first other text ends the scan, even "12 000" with its blank. The last value of at least 1000
// wins: after "Fedett box", the lines "3" and "15000" give 15000. A name with no such value gives
// nothing.
excel::OrderedMap<double> box_extra_prices_from_event_information(std::string_view information)
{
    static const std::array<std::string_view, 6> bare = {"box",     "boxok",       "boxdíj",
                                                         "box díj", "boxfoglalás", "box foglalás"};
    const auto lines = notice_lines(information);
    excel::OrderedMap<double> variants;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string label = strip_edges(collapse(lines[i]));
        if (label.empty() || char_count(label) > 60)
            continue;
        const std::string folded = common::fold_text(label);
        if (folded.find("box") == std::string::npos ||
            std::find(bare.begin(), bare.end(), folded) != bare.end() ||
            folded.find("boxdíj") != std::string::npos || folded.find("box díj") != std::string::npos ||
            label.find_first_of(".,;:!?") != std::string::npos)
            continue;
        std::optional<double> price;
        for (std::size_t j = i + 1; j < lines.size() && j <= i + 10; ++j) {
            const std::string& next = lines[j];
            if (next.empty())
                continue;
            if (!only_digits(next, 1, 8))
                break;
            const double value = amount_value(next);
            if (value >= 1000)
                price = value;
        }
        if (price)
            variants.set(label, *price);
    }
    return variants;
}

std::optional<double> price_from_line(std::string_view line)
{
    const std::string lower = lower_in_place(line);
    const std::size_t colon = lower.find(':');
    const std::string_view details = trimmed(
        colon == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(colon + 1));
    // A free word has to open the text after the colon and end there as a word, so "ingyenesen"
    // does not count. The result 0 is a price, distinct from no price at all.
    for (const std::string_view word : {"nincs", "díjmentes", "ingyenes"})
        if (details.starts_with(word) && (details.size() == word.size() || !word_char(details[word.size()])))
            return 0.0;

    // A net amount goes before any other on the line: "bruttó 12 700 Ft, nettó 10 000 Ft" gives
    // 10000. It needs no currency, but may be separated from its word by nothing except blanks and
    // a colon.
    static const std::regex net(pattern({"nett(?:o|\xC3\xB3)", WS, ":?", WS, BASE_AMOUNT}));
    std::smatch match;
    if (std::regex_search(lower, match, net))
        return amount_value(match.str(1));

    static const std::regex priced(
        pattern({BASE_AMOUNT, WS, "(?:[.,\\-]+", WS, ")?", "(?:ft(?![A-Za-z0-9_])|\\(?", WS, "huf)"}));
    if (!std::regex_search(lower, match, priced))
        return std::nullopt;
    const double amount = amount_value(match.str(1));
    const std::string before = lower.substr(0, static_cast<std::size_t>(match.position(1)));
    const bool gross = before.find("bruttó") != std::string::npos ||
                       before.find("brutto") != std::string::npos || before.find("btto") != std::string::npos;
    return gross ? amount / 1.27 : amount;
}

BasePrices base_prices_from_event_information(std::string_view information)
{
    static const std::regex box_huf(pattern({":", WS, BASE_AMOUNT, WS, "\\(?", WS, "huf", WS, "\\)?"}));
    static const std::regex facility("l(?:e|\xC3\xA9)t(?:e|\xC3\xA9)s(?:i|\xC3\xAD)tm(?:e|\xC3\xA9)ny");
    const auto lines = notice_lines(information);
    BasePrices prices;
    const auto names_box = [](const std::string& lower) {
        return contains_word(lower, "boxdíj") || contains_word(lower, "boxdij");
    };
    // A box line with a HUF amount right after a colon sets the fee as written, and a later one
    // replaces it; facility lines that hold a price replace each other likewise. Without such a
    // box line, the second loop takes the first box line price_from_line can read, and a fee of 0
    // counts as found there.
    for (const auto& line : lines) {
        const std::string lower = lower_in_place(line);
        std::smatch match;
        if (names_box(lower) && std::regex_search(lower, match, box_huf))
            prices.box_fee = amount_value(match.str(1));
        if (std::regex_search(lower, facility))
            if (const auto price = price_from_line(line))
                prices.facility_fee = price;
    }
    if (!prices.box_fee)
        for (const auto& line : lines)
            if (names_box(lower_in_place(line)))
                if (const auto price = price_from_line(line)) {
                    prices.box_fee = price;
                    break;
                }
    return prices;
}

std::vector<ExtraCatalogItem>
operator_extra_catalog(const excel::OrderedMap<double>& extra_prices,
                       const excel::OrderedMap<bool>& extra_vat, std::string_view event_information,
                       bool box_vat_enabled, const std::map<std::string, std::string>& invoice_vat_rates,
                       std::string_view box_vat_rate)
{
    std::vector<ExtraCatalogItem> catalog;
    std::vector<std::string> folded_labels;
    const auto add = [&](const std::string& label, double gross, std::string_view code) {
        // Rounding comes before the price test, so a gross of 0.4 is dropped. A dropped item does
        // not reserve its label: a configured extra priced 0 leaves room for a box variant of the
        // same name.
        ExtraCatalogItem item{common::trim(label), static_cast<long long>(common::round_half_even(gross)),
                              common::trim(code)};
        if (item.label.empty() || item.unit_price_huf <= 0)
            return;
        std::string folded = common::fold_text(item.label);
        if (std::find(folded_labels.begin(), folded_labels.end(), folded) != folded_labels.end())
            return;
        folded_labels.push_back(std::move(folded));
        catalog.push_back(std::move(item));
    };
    for (const auto& [label, net] : extra_prices) {
        // A label missing from extra_vat counts as not flagged. The flag decides the gross price
        // and invoice_vat_rates the rate code, independently of each other.
        const bool* flagged = extra_vat.find(label);
        const auto code = invoice_vat_rates.find(label);
        add(label, fixed_vat_gross(net, flagged && *flagged),
            code != invoice_vat_rates.end() ? std::string_view(code->second) : std::string_view("27"));
    }
    for (const auto& [label, net] : box_extra_prices_from_event_information(event_information))
        add(label, fixed_vat_gross(net, box_vat_enabled), box_vat_rate);
    return catalog;
}

} // namespace vyx::payments
