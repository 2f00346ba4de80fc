/*
 * Brings rider, horse and competition names from different sources to a form in which they can be
 * compared. Numbers go before names: both the EntryIdentity pair and the row matching use a
 * licence or horse number where they can and turn to the normalized name otherwise. Titles pass
 * through normalized_competition_name, which splits a class number from the fence height it was
 * glued to, before a number or start count is read from them. Nothing here keeps state, and only
 * competition_or_404 reads the database.
 */
#include "web/live/names.h"

#include <cctype>

#include "common/text.h"
#include "web/platform/record_store.h"
#include "web/platform/web_app.h"

namespace vyx::web::live
{

namespace
{

// Null gives "", a string its content without quotes, and anything else its JSON form, so the
// number 12 and the string "12" compare as equal.
std::string json_text(const common::Json& value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    return common::dumps(value);
}

// A structured value as its sorted copy writes it; anything else as json_text writes it.
std::string json_text(const nlohmann::ordered_json& value)
{
    // Sorting first makes the text independent of the order in which the members arrived.
    if (value.is_structured())
        return json_text(common::Json(value));
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    return common::dumps(value);
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A letter, digit or underscore; any byte of a multi-byte character counts as a letter, so "cmé"
// does not end a word after "cm".
bool is_word_byte(unsigned char c)
{
    return std::isalnum(c) || c == '_' || c >= 0x80;
}

// Gives text.size() when only blanks are left, so a caller must test the index before reading
// there.
std::size_t skip_spaces(std::string_view text, std::size_t at)
{
    while (at < text.size() && is_space(text[at]))
        ++at;
    return at;
}

// Digits, optional white space, then "." or ")": an already numbered title.
bool starts_numbered(std::string_view text)
{
    // "3.) 120 cm" and "3 ) 120 cm" count as numbered; "120 cm" does not, as a letter follows its
    // digits.
    std::size_t at = 0;
    while (at < text.size() && is_digit(text[at]))
        ++at;
    if (at == 0)
        return false;
    at = skip_spaces(text, at);
    return at < text.size() && (text[at] == '.' || text[at] == ')');
}

// Expects digits only. It stops once the value passes 1,000,000,000 and ignores the remaining
// digits, so a long run cannot overflow.
std::int64_t to_int(std::string_view digits)
{
    std::int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > 1000000000)
            break;
    }
    return value;
}

// The bracketed start count at the very end ("(25)", blanks allowed inside and after), or empty.
std::string_view trailing_start_count(std::string_view text)
{
    // Read backwards from the end: blanks, ")", blanks, digits, blanks, "(". "120 cm (25)" gives
    // "(25)", while "()" and "(ab)" give nothing. The result is a view into text and must not
    // outlive it.
    std::size_t end = text.size();
    while (end > 0 && is_space(text[end - 1]))
        --end;
    if (end == 0 || text[end - 1] != ')')
        return {};
    std::size_t at = end - 1;
    while (at > 0 && is_space(text[at - 1]))
        --at;
    std::size_t digits_end = at;
    while (at > 0 && is_digit(text[at - 1]))
        --at;
    if (at == digits_end)
        return {};
    while (at > 0 && is_space(text[at - 1]))
        --at;
    if (at == 0 || text[at - 1] != '(')
        return {};
    return text.substr(at - 1, end - (at - 1));
}

} // namespace

std::string normalized_rider_name(std::string_view value)
{
    if (value.empty())
        return {};
    return common::fold_text(common::strip_accents(value));
}

std::string normalized_rider_name(const common::Json& value)
{
    return normalized_rider_name(json_text(value));
}

std::string normalized_license(std::string_view value)
{
    if (value.empty())
        return {};
    // fold_text collapses white space to single blanks first; those go here.
    auto folded = common::fold_text(value);
    std::string out;
    out.reserve(folded.size());
    for (char c : folded) {
        if (c != ' ')
            out.push_back(c);
    }
    // A number that was once written as a decimal loses its tail: "12 34.0" becomes "1234.0" above
    // and "1234" here.
    if (out.size() >= 2 && out.compare(out.size() - 2, 2, ".0") == 0)
        out.resize(out.size() - 2);
    return out;
}

std::string normalized_license(const common::Json& value)
{
    return normalized_license(json_text(value));
}

// Rider and horse fall back separately, so one pair may hold a licence number beside a horse name.
// A number made of blanks only normalizes to "" and counts as missing.
EntryIdentity result_entry_identity(std::string_view license_no, std::string_view rider_name,
                                    std::string_view horse_no, std::string_view horse_name)
{
    auto rider = normalized_license(license_no);
    if (rider.empty())
        rider = normalized_rider_name(rider_name);
    auto horse = normalized_license(horse_no);
    if (horse.empty())
        horse = normalized_rider_name(horse_name);
    return {std::move(rider), std::move(horse)};
}

EntryIdentity entry_identity(const Record& entry)
{
    return result_entry_identity(entry.text("license_no"), entry.text("rider_name"), entry.text("horse_no"),
                                 entry.text("horse_name"));
}

namespace
{

// Serves both the sorted and the ordered JSON type. A row that is no object and a missing key both
// give "", just like null.
template <class J>
std::string row_text(const J& row, const char* key)
{
    if (!row.is_object())
        return {};
    const auto found = row.find(key);
    return found == row.end() ? std::string() : json_text(*found);
}

// Two present numbers decide alone: 1234 against 5678 is no match even under the same name. If
// either number is missing, the names decide, and an empty stored name matches nothing. This can
// match a row whose EntryIdentity differs because only one side carries a number.
bool side_matches(const std::string& stored_number, const std::string& stored_name,
                  const std::string& incoming_number, const std::string& incoming_name)
{
    const auto a = normalized_license(stored_number);
    const auto b = normalized_license(incoming_number);
    if (!a.empty() && !b.empty())
        return a == b;
    const auto name = normalized_rider_name(stored_name);
    return !name.empty() && name == normalized_rider_name(incoming_name);
}

} // namespace

EntryIdentity raw_entry_identity(const common::Json& row)
{
    return result_entry_identity(row_text(row, "license_no"), row_text(row, "rider_name"),
                                 row_text(row, "horse_no"), row_text(row, "horse_name"));
}

namespace
{

// Both halves must match, so the same rider on another horse is another entry.
template <class J>
bool matches_entry_identity(const Record& entry, const J& row)
{
    return side_matches(entry.text("license_no"), entry.text("rider_name"), row_text(row, "license_no"),
                        row_text(row, "rider_name")) &&
           side_matches(entry.text("horse_no"), entry.text("horse_name"), row_text(row, "horse_no"),
                        row_text(row, "horse_name"));
}

} // namespace

bool raw_matches_entry_identity(const Record& entry, const common::Json& row)
{
    return matches_entry_identity(entry, row);
}

bool raw_matches_entry_identity(const Record& entry, const nlohmann::ordered_json& row)
{
    return matches_entry_identity(entry, row);
}

// Repairs titles such as "12130 cm", where the class number ran into the height. Every doubtful
// case returns the trimmed title unchanged.
std::string normalized_competition_name(std::string_view value)
{
    const auto trimmed = common::trim(value);
    const std::string_view text(trimmed);
    if (text.empty() || starts_numbered(text))
        return trimmed;
    std::size_t digits = 0;
    while (digits < text.size() && is_digit(text[digits]))
        ++digits;
    if (digits < 3 || digits > 5)
        return trimmed;
    std::size_t at = skip_spaces(text, digits);
    // The length test comes first, so both letters can be read. "cm" must follow the digits, in
    // either case and with or without blanks.
    if (at + 2 > text.size() || std::tolower(static_cast<unsigned char>(text[at])) != 'c' ||
        std::tolower(static_cast<unsigned char>(text[at + 1])) != 'm')
        return trimmed;
    if (at + 2 < text.size() && is_word_byte(static_cast<unsigned char>(text[at + 2])))
        return trimmed;
    const auto run = text.substr(0, digits);
    const auto rest = text.substr(digits);
    // A two-digit class number is tried first. "12130 cm" splits into 12 and 130 and gives "12.)
    // 130 cm". "2120 cm" fails as 21 and 20, since 20 is below 60, then gives "2.) 120 cm". "120
    // cm" fails both ways and stays. "1170 cm" fits both and becomes "11.) 70 cm".
    for (std::size_t cut : {std::size_t{2}, std::size_t{1}}) {
        const auto height = run.substr(cut);
        if (height.empty() || height.front() == '0')
            continue;
        const auto class_number = to_int(run.substr(0, cut));
        const auto fence = to_int(height);
        if (class_number < 1 || class_number > 99 || fence < 60 || fence > 180)
            continue;
        return std::to_string(class_number) + ".) " + std::to_string(fence) + std::string(rest);
    }
    return trimmed;
}

// The title is repaired first, so "12130 cm" gives 12 and not 12130. A title that does not begin
// with a digit gives nothing.
std::optional<std::int64_t> competition_number(std::string_view value)
{
    const auto repaired = normalized_competition_name(value);
    const std::string_view text(repaired);
    const auto start = skip_spaces(text, 0);
    std::size_t end = start;
    while (end < text.size() && is_digit(text[end]))
        ++end;
    if (end == start)
        return std::nullopt;
    return to_int(text.substr(start, std::min<std::size_t>(end - start, 12)));
}

// An empty new name keeps the whole previous title. A start count in the new name wins; otherwise
// the previous one is appended, so an update without a count does not lose it.
std::string competition_name_preserving_start_count(std::string_view name, std::string_view previous_name)
{
    const auto current = normalized_competition_name(name);
    const auto previous = normalized_competition_name(previous_name);
    if (current.empty())
        return previous;
    if (!trailing_start_count(current).empty())
        return current;
    const auto count = trailing_start_count(previous);
    if (count.empty())
        return current;
    return current + std::string(count);
}

Record competition_or_404(Session& session, std::int64_t competition_id)
{
    auto competition = find(session, "competitions", Value{competition_id});
    if (!competition)
        throw HttpError(404, "A versenyszám nem található");
    return std::move(*competition);
}

} // namespace vyx::web::live
