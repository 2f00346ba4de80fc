/*
 * Turns free-form exam outcomes into a passed, failed or empty result and its label, and
 * recognises one kind of practical exam from a rider's category. Text goes through the same
 * folding before words are looked for, so the word helpers expect folded input. The label
 * functions normalise first and then map the outcome, so text that matches neither outcome gives
 * an empty label. Nothing is kept between calls.
 */
#include "competition/exam_results.h"

#include <algorithm>
#include <vector>

#include "common/text.h"

namespace vyx::competition
{

namespace
{

bool is_ascii_word_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Letters and digits of any script, and the underscore, make up words; bytes of non-ASCII
// characters that survive folding count as letters.
bool is_word_char(char c)
{
    // The cast matters where char is signed: bytes from 0x80 up would be negative and fail the
    // comparison.
    return is_ascii_word_char(c) || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Maximal runs of the letters a to z and the digits 0 to 9.
std::vector<std::string_view> ascii_words(std::string_view text)
{
    // The views point into the caller's text, which must outlive them.
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !is_ascii_word_char(text[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && is_ascii_word_char(text[i])) {
            ++i;
        }
        if (i > start) {
            words.push_back(text.substr(start, i - start));
        }
    }
    return words;
}

// The range is half-open: the bytes checked are the one before start and the one at end, and
// either edge of the text counts as a boundary.
bool bounded_at(std::string_view text, std::size_t start, std::size_t end)
{
    return (start == 0 || !is_word_char(text[start - 1])) && (end == text.size() || !is_word_char(text[end]));
}

bool contains_word(std::string_view text, std::string_view word)
{
    // The search resumes one byte after a rejected hit, so in "untrue true" the hit at 2 fails on
    // the preceding n and the one at 7 is accepted.
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        if (bounded_at(text, at, at + word.size())) {
            return true;
        }
    }
    return false;
}

bool is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// "nem", white space, "felelt", white space, "meg", bounded as a whole.
bool contains_not_passed_words(std::string_view text)
{
    for (std::size_t at = text.find("nem"); at != std::string_view::npos; at = text.find("nem", at + 1)) {
        std::size_t i = at + 3;
        bool matched = true;
        for (std::string_view word : {std::string_view("felelt"), std::string_view("meg")}) {
            const std::size_t blanks = i;
            while (i < text.size() && is_white(text[i])) {
                ++i;
            }
            // At least one blank is required. For "nem felelt meg" i goes 3, 4, 10, 11, 14, and it
            // never passes the end, so substr cannot throw.
            if (i == blanks || text.substr(i, word.size()) != word) {
                matched = false;
                break;
            }
            i += word.size();
        }
        if (matched && bounded_at(text, at, i)) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string exam_fold(std::string_view text)
{
    std::string folded = common::fold_text(common::strip_accents(text));
    std::replace_if(
        folded.begin(), folded.end(), [](char c) { return c == '_' || c == '-'; }, ' ');
    // Collapsing comes last because the replacement can leave runs of spaces: "a - b" ends as "a
    // b".
    return common::collapse_spaces(folded);
}

bool is_rev_practical_exam(std::string_view category)
{
    const std::string folded = exam_fold(category);
    const std::vector<std::string_view> words = ascii_words(folded);
    const auto has = [&words](std::string_view word) {
        return std::find(words.begin(), words.end(), word) != words.end();
    };
    // Whole words count, so folded "rev gyakorlati" needs "vizsga" too, while "rev gyakorlat" is
    // enough.
    return has("rev") && (has("gyakorlat") || (has("gyakorlati") && has("vizsga")));
}

bool is_rev_practical_exam(const models::Rider& rider)
{
    return is_rev_practical_exam(rider.category);
}

std::string normalize_exam_result(bool passed)
{
    return std::string(passed ? PASSED : FAILED);
}

std::string normalize_exam_result(std::string_view value)
{
    const std::string folded = exam_fold(value);
    if (folded.empty()) {
        return {};
    }
    // Failure is tested first, so text holding both "false" and "true" is failed.
    if (folded == FAILED || contains_word(folded, "false") || contains_not_passed_words(folded)) {
        return std::string(FAILED);
    }
    if (folded == PASSED || contains_word(folded, "true") || contains_word(folded, "megfelelt")) {
        return std::string(PASSED);
    }
    return {};
}

// Without this overload a string literal would convert to bool and count as passed. Null is
// treated as empty text.
std::string normalize_exam_result(const char* value)
{
    return normalize_exam_result(std::string_view(value != nullptr ? value : ""));
}

namespace
{

std::string label_of(const std::string& outcome)
{
    if (outcome == PASSED) {
        return std::string(EXAM_PASSED_LABEL);
    }
    if (outcome == FAILED) {
        return std::string(EXAM_FAILED_LABEL);
    }
    return {};
}

} // namespace

std::string exam_result_label(bool passed)
{
    return label_of(normalize_exam_result(passed));
}

std::string exam_result_label(std::string_view value)
{
    return label_of(normalize_exam_result(value));
}

std::string exam_result_label(const char* value)
{
    return label_of(normalize_exam_result(value));
}

} // namespace vyx::competition
