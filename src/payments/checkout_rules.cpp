/*
 * Pure helper rules for the checkout: name comparison and search, display texts for dates, methods
 * and documents, the combined state of a rider's rows, and matching of pasted names to rows.
 * Search and recipient matching both rest on normalized_name, which reduces text to lowercase
 * ASCII words with single blanks, so the later steps can compare bytes. The aggregate functions
 * work over row pointers that must not be null, and the results that name rows do so by index into
 * the caller's vector.
 */
#include "payments/checkout_rules.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <regex>

#include <fmt/format.h>

#include "common/text.h"

namespace vyx::payments
{
namespace
{

// The views point into the given text, which must outlive them. Repeated, leading and trailing
// blanks yield no empty words; only the blank itself separates, so tabs stay inside a word.
std::vector<std::string_view> words_of(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start < text.size()) {
        // find returns npos for the last word; the minimum turns that into the text's end, and
        // start then passes the size and ends the loop.
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start)
            words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// Counts bytes, which equal letters only for normalized ASCII text. Two swapped neighbours make
// two differences and don't match.
bool within_one_edit(std::string_view a, std::string_view b)
{
    // After this a is the shorter one, so insertion and deletion become the same case.
    if (a.size() > b.size())
        std::swap(a, b);
    if (b.size() - a.size() > 1)
        return false;
    if (a.size() == b.size()) {
        std::size_t differences = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            differences += a[i] != b[i] ? 1 : 0;
        return differences <= 1;
    }
    // One character inserted into the shorter word.
    std::size_t i = 0;
    // Finds the first mismatch, then skips one character of the longer word and requires the rest
    // to be equal. For "anna" and "hanna" it stops at 0 and compares "anna" with "anna". When a is
    // a prefix of b, both rests are empty.
    while (i < a.size() && a[i] == b[i])
        ++i;
    return a.substr(i) == b.substr(i + 1);
}

// The substring test works for a term of any length, while the edit test needs four characters on
// both sides; otherwise "ana" would match "ann" and most short words would match each other.
bool term_matches_word(std::string_view term, std::string_view word)
{
    if (word.find(term) != std::string_view::npos)
        return true;
    return term.size() >= 4 && word.size() >= 4 && within_one_edit(term, word);
}

} // namespace

// The gap flag delays the blank until the next word character, so nothing is added at either end
// and a run gives one blank: " Kiss--Anna! " becomes "kiss anna". Text without ASCII letters or
// digits gives an empty result.
std::string normalized_name(std::string_view value)
{
    const std::string folded = common::fold_text(common::strip_accents(value));
    std::string out;
    bool gap = false;
    for (const char ch : folded) {
        const bool word_char = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
        if (!word_char) {
            gap = true;
            continue;
        }
        if (gap && !out.empty())
            out += ' ';
        gap = false;
        out += ch;
    }
    return out;
}

// With pre_normalized set, both texts must already have gone through normalized_name; they are
// compared as they stand. An empty query matches everything. Terms may match in any order, and two
// terms may match the same word.
bool fuzzy_search_match(std::string_view query, std::string_view content, bool pre_normalized)
{
    // Declared outside the if because query and content are pointed at these strings and read
    // until the function returns.
    std::string needle_store;
    std::string haystack_store;
    if (!pre_normalized) {
        needle_store = normalized_name(query);
        haystack_store = normalized_name(content);
        query = needle_store;
        content = haystack_store;
    }
    if (query.empty() || content.find(query) != std::string_view::npos)
        return true;
    const auto words = words_of(content);
    const auto terms = words_of(query);
    if (terms.empty())
        return true;
    return std::all_of(terms.begin(), terms.end(), [&](std::string_view term) {
        return std::any_of(words.begin(), words.end(),
                           [&](std::string_view word) { return term_matches_word(term, word); });
    });
}

// The pattern lists capitals only and relies on icase for lowercase letters.
std::vector<std::string> charge_email_addresses(const excel::ChargeRow& charge)
{
    static const std::regex pattern(R"([A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,})", std::regex::icase);
    std::vector<std::string> addresses;
    for (auto it = std::sregex_iterator(charge.payer.begin(), charge.payer.end(), pattern);
         it != std::sregex_iterator(); ++it)
        addresses.push_back(common::fold_text(it->str()));
    return addresses;
}

std::string payment_date_display(std::string_view value)
{
    const std::string text = common::trim(value);
    if (text.empty())
        return "\u2013";
    // Groups 1 to 3 are the date, 4 and 5 hour and minute, 6 the optional seconds, 7 the offset.
    // The offset is nested in the time part, so a bare date can't carry one; it is shown with
    // 00:00.
    static const std::regex pattern(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,]\d+)?)?)"
        R"((Z|[+-]\d{2}(?::?\d{2})?)?)?$)");
    std::smatch m;
    if (!std::regex_match(text, m, pattern))
        return text;
    std::tm tm{};
    tm.tm_year = std::stoi(m[1]) - 1900;
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    tm.tm_hour = m[4].matched ? std::stoi(m[4]) : 0;
    tm.tm_min = m[5].matched ? std::stoi(m[5]) : 0;
    tm.tm_sec = m[6].matched ? std::stoi(m[6]) : 0;
    // Has to run before timegm, which would roll an hour of 25 into the next day instead of
    // rejecting it. Second 60 is let through as a leap second.
    if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60)
        return text;
    if (m[7].matched) {
        const std::string zone = m[7];
        long offset = 0;
        if (zone != "Z") {
            // Dropping the colon lets "+02:00", "+0200" and "+02" share one path: the first two
            // digits are hours, the next two, if present, minutes.
            const std::string digits = std::regex_replace(zone.substr(1), std::regex(":"), "");
            const long hours = std::stol(digits.substr(0, 2));
            const long minutes = digits.size() >= 4 ? std::stol(digits.substr(2, 2)) : 0;
            offset = (hours * 60 + minutes) * 60 * (zone[0] == '-' ? -1 : 1);
        }
        // The offset is how far the stamp's clock runs ahead of UTC, so it is subtracted: 09:05
        // with "+02:00" gives 7200 seconds and 07:05 UTC. A negative offset adds time. The result
        // is then shown in the machine's local zone.
        const std::time_t utc = timegm(&tm) - offset;
        std::tm local{};
        localtime_r(&utc, &local);
        tm = local;
    }
    return fmt::format("{:04}. {:02}. {:02}. {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min);
}

std::string_view payment_state_name(PaymentState state)
{
    switch (state) {
    case PaymentState::paid:
        return "paid";
    case PaymentState::partial:
        return "partial";
    case PaymentState::unpaid:
        break;
    }
    return "unpaid";
}

// Amounts belong to charges by index; a null or shorter vector leaves the remaining amounts
// unknown. With amounts 100 and 0, where only the first row is paid, the second is left out and
// the result is paid. An empty group is unpaid.
PaymentState aggregate_rider_payment_status(const std::vector<const PaymentRow*>& charges,
                                            const std::vector<double>* payable_amounts)
{
    auto amount_of = [&](std::size_t i) -> std::optional<double> {
        if (payable_amounts == nullptr || i >= payable_amounts->size())
            return std::nullopt;
        return (*payable_amounts)[i];
    };
    bool has_payable = false;
    for (std::size_t i = 0; i < charges.size(); ++i) {
        const auto amount = amount_of(i);
        // The absolute value makes a negative amount, such as a payout, count as payable too.
        has_payable = has_payable || (amount && std::abs(*amount) >= 0.01);
    }
    std::size_t remaining = 0;
    std::size_t paid = 0;
    bool some_settled = false;
    for (std::size_t i = 0; i < charges.size(); ++i) {
        const auto amount = amount_of(i);
        // Once one payable row exists, rows with unknown amounts drop out as well, not only the
        // tiny ones. Without any payable row, every row is counted.
        if (has_payable && !(amount && std::abs(*amount) >= 0.01))
            continue;
        ++remaining;
        if (charges[i]->paid)
            ++paid;
        // A partly paid row makes the group partial, but never adds to the paid count.
        some_settled = some_settled || charges[i]->paid || charges[i]->partially_paid;
    }
    if (remaining > 0 && paid == remaining)
        return PaymentState::paid;
    return some_settled ? PaymentState::partial : PaymentState::unpaid;
}

std::string payment_method_display(std::string_view value)
{
    const std::string folded = common::fold_text(common::trim(value));
    if (folded.empty())
        return {};
    // The first matching group wins, so the order of the tests below matters: "online card"
    // contains words of two groups and becomes SimplePay.
    auto contains = [&](std::initializer_list<std::string_view> words) {
        return std::any_of(words.begin(), words.end(),
                           [&](std::string_view word) { return folded.find(word) != std::string::npos; });
    };
    if (contains({"simplepay", "online", "web"}))
        return "SimplePay";
    if (contains({"kárty", "kartya", "card"}))
        return "Bankkártya";
    if (contains({"átutal", "atutal", "transfer"}))
        return "Átutalás";
    if (contains({"készpén", "keszpen", "cash"}))
        return "Készpénz";
    return {};
}

// Output follows the fixed order and not that of the rows, and each method appears once.
// Unrecognised methods are empty texts here and match no name in the list.
std::string aggregate_rider_payment_methods(const std::vector<const PaymentRow*>& charges)
{
    static const std::vector<std::string> order = {"SimplePay", "Bankkártya", "Átutalás", "Készpénz"};
    std::vector<std::string> used;
    for (const auto* charge : charges)
        used.push_back(payment_method_display(charge->payment_method));
    std::string out;
    for (const auto& name : order) {
        if (std::find(used.begin(), used.end(), name) != used.end())
            out += (out.empty() ? "" : ", ") + name;
    }
    return out;
}

// A non-blank stored label wins. Otherwise both a known type and a number are needed: type
// "Invoice" with number "A-12" gives "Számla: A-12", while a missing number gives empty text.
std::string billing_document_display(const PaymentRow& charge)
{
    const std::string label = common::trim(charge.checkout_billing_document_label);
    if (!label.empty())
        return label;
    const std::string type = common::ascii_lower(common::trim(charge.billing_document_type));
    const std::string number = common::trim(charge.billing_document_number);
    const char* kind = type == "invoice" ? "Számla" : type == "receipt" ? "Nyugta" : nullptr;
    if (kind == nullptr || number.empty())
        return {};
    return fmt::format("{}: {}", kind, number);
}

// Keeps the order in which documents first appear; several rows on the same document list it once.
std::string aggregate_rider_billing_documents(const std::vector<const PaymentRow*>& charges)
{
    std::vector<std::string> labels;
    for (const auto* charge : charges) {
        std::string label = billing_document_display(*charge);
        if (!label.empty() && std::find(labels.begin(), labels.end(), label) == labels.end())
            labels.push_back(std::move(label));
    }
    std::string out;
    for (const auto& label : labels)
        out += (out.empty() ? "" : ", ") + label;
    return out;
}

// A comma doesn't split, so "Kiss, Anna" stays one piece. CR LF flushes twice, and the empty
// second piece is dropped.
std::vector<std::string> split_recipient_lines(std::string_view text)
{
    std::vector<std::string> pieces;
    std::string piece;
    auto flush = [&] {
        std::string trimmed = common::trim(piece);
        if (!trimmed.empty())
            pieces.push_back(std::move(trimmed));
        piece.clear();
    };
    for (const char ch : text) {
        if (ch == '\r' || ch == '\n' || ch == ';' || ch == '\t')
            flush();
        else
            piece += ch;
    }
    // The last piece has no separator after it and would be lost without this call.
    flush();
    return pieces;
}

// Returned indices refer to rows as passed in and go stale if the caller reorders or removes rows.
// A name without any match still gets a record, with no indices and ambiguous set. Any target
// other than "horse" behaves as "rider".
std::vector<RecipientMatch> match_bulk_recipients(const std::vector<PaymentRow>& rows, std::string_view text,
                                                  std::string_view target)
{
    const bool horse_target = target == "horse";
    std::vector<RecipientMatch> matches;
    std::vector<std::pair<std::string, std::vector<int>>> seen;
    for (const auto& piece : split_recipient_lines(text)) {
        const std::string needle = normalized_name(piece);
        if (needle.empty())
            continue;
        // Exact holds rows whose rider name equals the piece; other holds weaker matches by horse
        // or by the combined name, used only when exact is empty.
        std::vector<int> exact;
        std::vector<int> other;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& row = rows[i];
            if (horse_target && !has_horse_recipient(row))
                continue;
            const std::string rider = normalized_name(row.rider_name);
            const std::string horse = normalized_name(row.horse_name);
            const std::string combined = normalized_name(row.rider_name + " " + row.horse_name);
            if (needle == rider) {
                exact.push_back(static_cast<int>(i));
                continue;
            }
            if (needle == horse || needle == combined || combined.find(needle) != std::string::npos ||
                needle.find(combined) != std::string::npos)
                other.push_back(static_cast<int>(i));
        }
        std::vector<int> result;
        // A rider has one row per horse, so the rider target settles an exact name on a single
        // row: the first without a horse, else the first found. With row 0 "Anna" on "Csillag" and
        // row 1 "Anna" alone, "anna" gives row 1; for the horse target it gives row 0.
        if (!horse_target && !exact.empty()) {
            const auto rider_only = std::find_if(exact.begin(), exact.end(), [&](int i) {
                return !has_horse_recipient(rows[static_cast<std::size_t>(i)]);
            });
            result = {rider_only != exact.end() ? *rider_only : exact.front()};
        } else {
            result = !exact.empty() ? exact : other;
        }
        std::vector<int> unique;
        for (const int i : result) {
            if (std::find(unique.begin(), unique.end(), i) == unique.end())
                unique.push_back(i);
        }
        // Spellings that normalize alike and find the same rows are one entry, so "Kiss Anna" and
        // "KISS ANNA" are reported once, with the first spelling as input.
        const auto key = std::make_pair(needle, unique);
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;
        seen.push_back(key);
        matches.push_back({piece, unique, unique.size() != 1});
    }
    return matches;
}

// Items of other kinds appear in none of the four counts. The pointers must not be null.
std::string horse_fee_count_summary(const std::vector<const billing::PaymentItem*>& items)
{
    auto count = [&](std::string_view kind) {
        return std::count_if(items.begin(), items.end(),
                             [&](const auto* item) { return item->kind == kind; });
    };
    return fmt::format("Nev: {} db \u00b7 Start: {} db \u00b7 Box: {} db \u00b7 Nyer: {} db", count("entry"),
                       count("start"), count("box"), count("prize"));
}

std::string recipient_label(const excel::ChargeRow& charge)
{
    const std::string rider = common::trim(charge.rider_name);
    const std::string horse = common::trim(charge.horse_name);
    return horse.empty() ? rider : rider + " \u00b7 " + horse;
}

// A horse name made only of blanks counts as none. match_bulk_recipients uses this both to skip
// rows for the horse target and to prefer the rider's own row.
bool has_horse_recipient(const excel::ChargeRow& charge)
{
    return !common::trim(charge.horse_name).empty();
}

} // namespace vyx::payments
