/*
 * Sorts riders' category texts into published blocks and answers questions about ranking and
 * results from category and status. A category is first folded by normalized_category, then made
 * compact, and the tests that take a string view expect text already in that form. Nothing is
 * cached, so each call with a rider folds the category again.
 */
#include "competition/categories.h"

#include <unordered_set>

#include "common/text.h"
#include "models/rider_status.h"

namespace vyx::competition
{

namespace
{

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_compact_separator(char c)
{
    return is_blank(c) || c == '.' || c == '_' || c == '-';
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Length of "osztályú" (either vowel with or without its accent) at the start of text, or 0.
std::size_t first_class_word_length(std::string_view text)
{
    // Case folding keeps accents, so the four spellings have to be listed.
    static constexpr std::string_view forms[] = {"osztályú", "osztalyú", "osztályu", "osztalyu"};
    for (std::string_view form : forms) {
        if (starts_with(text, form)) {
            return form.size();
        }
    }
    return 0;
}

// "i", white space, "osztályú": the length of the match at the start of text, or 0.
std::size_t first_class_prefix_length(std::string_view compact)
{
    if (compact.empty() || compact[0] != 'i') {
        return 0;
    }
    std::size_t i = 1;
    while (i < compact.size() && is_blank(compact[i])) {
        ++i;
    }
    // At least one blank must follow the "i", so "iosztályú" does not match.
    if (i == 1) {
        return 0;
    }
    const std::size_t word = first_class_word_length(compact.substr(i));
    return word == 0 ? 0 : i + word;
}

bool is_first_class_block(std::string_view compact)
{
    return first_class_prefix_length(compact) != 0;
}

// The first-class category as a whole word at the start of the text.
bool is_first_class_word(std::string_view compact)
{
    const std::size_t length = first_class_prefix_length(compact);
    // The match must end at a blank or at the end of the text. is_first_class_block has no such
    // test, so a longer word with this beginning sorts with the first class but does not keep the
    // field place by this rule.
    return length != 0 && (length == compact.size() || is_blank(compact[length]));
}

bool is_vk_category(std::string_view compact)
{
    return compact == "vk" || starts_with(compact, "vk ");
}

} // namespace

std::string normalized_category(const Rider& rider)
{
    return common::fold_text(rider.category);
}

std::string compact_category(std::string_view folded_category)
{
    std::string out;
    out.reserve(folded_category.size());
    bool pending_blank = false;
    for (char c : folded_category) {
        // The separators are ASCII bytes, which never occur inside a multi-byte UTF-8 character,
        // so going byte by byte cannot split a letter. Separators at the ends leave no blank.
        if (is_compact_separator(c)) {
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) {
            out.push_back(' ');
            pending_blank = false;
        }
        out.push_back(c);
    }
    return out;
}

bool names_second_start(std::string_view text)
{
    for (std::size_t at = text.find('2'); at != std::string_view::npos; at = text.find('2', at + 1)) {
        // The "2" must begin a word: "12 start" fails and "2start" passes. The search goes on
        // after a failure, so a later "2 start" in the same text is still found.
        if (at > 0 && !is_blank(text[at - 1])) {
            continue;
        }
        std::size_t i = at + 1;
        while (i < text.size() && is_blank(text[i])) {
            ++i;
        }
        if (text.substr(i, 5) != "start") {
            continue;
        }
        const std::size_t end = i + 5;
        // "start" must end its word too, so "2 starter" is not a second start.
        if (end == text.size() || is_blank(text[end])) {
            return true;
        }
    }
    return false;
}

bool is_out_of_competition(const Rider& rider)
{
    // The category has to be exactly "vk" here, while is_vk_category also takes "vk" followed by
    // more words.
    return models::status_in_capitals_is(rider.status, models::STATUS_VK) ||
           normalized_category(rider) == "vk";
}

bool has_numeric_result(const Rider& rider)
{
    return models::status_in_capitals_is(rider.status, models::STATUS_VK) ||
           models::status_in_capitals_is(rider.status, models::STATUS_FINISHED);
}

bool has_multiple_categories(const RiderList& riders)
{
    std::unordered_set<std::string> seen;
    for (const models::RiderPtr& rider : riders) {
        seen.insert(normalized_category(*rider));
        // The set never grows past two entries, as the second distinct category settles the
        // answer. Riders without a category count as one category, and the pointers must not be
        // null.
        if (seen.size() > 1) {
            return true;
        }
    }
    return false;
}

int category_block(std::string_view compact)
{
    // The first matching test wins, so the order matters: "i osztályú 2 start" is block 2, not 3,
    // and "rev 2 start" is block 1.
    if (compact == "nyitott" || starts_with(compact, "nyitott ")) {
        return 0;
    }
    if (starts_with(compact, "rev")) {
        return 1;
    }
    if (is_first_class_block(compact)) {
        return 2;
    }
    if (names_second_start(compact)) {
        return 3;
    }
    if (is_vk_category(compact)) {
        return 4;
    }
    return 5;
}

bool category_keeps_field_place(std::string_view compact)
{
    return is_first_class_word(compact) || names_second_start(compact) || is_vk_category(compact);
}

CategorySortKey category_sort_key(const Rider& rider)
{
    std::string compact = compact_category(normalized_category(rider));
    // The block must be computed before compact is moved into the key.
    const int block = category_block(compact);
    return {block, std::move(compact)};
}

bool uses_overall_field_rank(const Rider& rider)
{
    return category_keeps_field_place(compact_category(normalized_category(rider))) ||
           models::status_in_capitals_is(rider.status, models::STATUS_VK);
}

} // namespace vyx::competition
