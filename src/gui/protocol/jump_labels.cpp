/*
 * Turns the typed numbers and course texts into lists of obstacle labels and splits such lists at
 * an obstacle number. build_jump_labels makes the labels of a full course from three number lists
 * read by parse_numbers, while parse_jump_off_labels keeps the order the user typed. labels_before
 * and labels_from compare labels through jump_number alone, so the elements of one combination
 * stay on the same side. The character tests cover ASCII only and do not depend on the locale.
 */
#include "gui/protocol/jump_labels.h"

#include <charconv>

namespace vyx::gui::protocol
{
namespace
{

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_capital(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool is_separator(char c)
{
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    return c == ' ' || (c >= '\t' && c <= '\r') || c == ',' || c == ';' || c == '-';
}

} // namespace

long long jump_number(std::string_view label)
{
    std::size_t end = 0;
    while (end < label.size() && is_digit(label[end])) {
        ++end;
    }
    long long number = 0;
    // A run of digits too large for long long also gives 0, the same as no digits.
    if (end == 0 || std::from_chars(label.data(), label.data() + end, number).ec != std::errc()) {
        return 0;
    }
    return number;
}

// "5, 7a 12 5" gives 5, 7 and 12. A minus sign is just a separator, so no result is negative.
std::set<long long> parse_numbers(std::string_view text)
{
    std::set<long long> numbers;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_digit(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
        }
        long long number = 0;
        // A run too long for a number names no obstacle.
        if (std::from_chars(text.data() + start, text.data() + i, number).ec == std::errc()) {
            numbers.insert(number);
        }
    }
    return numbers;
}

std::vector<std::string> build_jump_labels(int jump_count, std::string_view combinations,
                                           std::string_view triple, std::string_view quadruple)
{
    const std::set<long long> doubles = parse_numbers(combinations);
    const std::set<long long> triples = parse_numbers(triple);
    const std::set<long long> quadruples = parse_numbers(quadruple);
    std::vector<std::string> labels;
    for (int n = 1; n <= jump_count; ++n) {
        int elements = 0;
        // Tested from the largest down, so a number listed twice gets the longer form. With
        // jump_count 3 and 2 among the combinations the labels are 1, 2A, 2B, 3; listed numbers
        // outside 1 to jump_count have no effect.
        if (quadruples.count(n) != 0) {
            elements = 4;
        } else if (triples.count(n) != 0) {
            elements = 3;
        } else if (doubles.count(n) != 0) {
            elements = 2;
        }
        const std::string number = std::to_string(n);
        if (elements == 0) {
            labels.push_back(number);
        }
        for (int e = 0; e < elements; ++e) {
            labels.push_back(number + static_cast<char>('A' + e));
        }
    }
    return labels;
}

std::vector<std::string> parse_jump_off_labels(std::string_view text)
{
    std::vector<std::string> labels;
    std::string current_number;
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_separator(text[i])) {
            ++i;
            continue;
        }
        std::string piece;
        while (i < text.size() && !is_separator(text[i])) {
            const char c = text[i++];
            piece.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        }
        std::size_t digits = 0;
        while (digits < piece.size() && is_digit(piece[digits])) {
            ++digits;
        }
        bool letters_only = true;
        // A piece with digits alone leaves this loop unentered and passes as valid.
        for (std::size_t k = digits; k < piece.size(); ++k) {
            letters_only = letters_only && is_capital(piece[k]);
        }
        if (!letters_only) {
            continue; // accented letters, points, signs
        }
        if (digits > 0) {
            // Set only after the whole piece has been accepted, so a rejected piece leaves the
            // last number in force: "6-7.-b" gives 6 and 6B.
            current_number = piece.substr(0, digits);
            if (digits == piece.size()) {
                labels.push_back(current_number);
                continue;
            }
        } else if (current_number.empty()) {
            continue; // letters before the first number
        }
        for (std::size_t k = digits; k < piece.size(); ++k) {
            labels.push_back(current_number + piece[k]);
        }
    }
    return labels;
}

// With the same first_jump, this and labels_from put each label in exactly one of the two lists.
// For 5, "4B" goes here and "5A" there.
std::vector<std::string> labels_before(const std::vector<std::string>& labels, long long first_jump)
{
    std::vector<std::string> out;
    for (const std::string& label : labels) {
        if (jump_number(label) < first_jump) {
            out.push_back(label);
        }
    }
    return out;
}

std::vector<std::string> labels_from(const std::vector<std::string>& labels, long long first_jump)
{
    std::vector<std::string> out;
    for (const std::string& label : labels) {
        if (jump_number(label) >= first_jump) {
            out.push_back(label);
        }
    }
    return out;
}

} // namespace vyx::gui::protocol
