/*
 * Recognises REV practical examinations by category name and reduces published outcomes to the two
 * labels. Both paths first fold the text, so spelling variants meet in one form; categories are
 * then compared as a set of words and outcomes by pattern. The JSON overload settles truth values
 * itself and passes other non-null values to the text overload.
 */
#include "web/official/rev_exam.h"

#include <regex>
#include <set>
#include <sstream>

#include "common/text.h"

namespace vyx::web
{
namespace
{

// Accents, case, "_" and "-" do not tell two spellings of a category or an outcome apart.
std::string fold(std::string_view value)
{
    std::string text = common::strip_accents(value);
    for (char& c : text)
        if (c == '_' || c == '-')
            c = ' ';
    return common::fold_text(text);
}

// Whole words are compared later, so "rev" inside a longer word does not count; order and repeats
// are lost.
std::set<std::string> words_of(const std::string& folded)
{
    std::set<std::string> words;
    std::istringstream stream(folded);
    for (std::string word; stream >> word;)
        words.insert(word);
    return words;
}

} // namespace

bool is_rev_practical_exam(std::string_view category)
{
    const auto words = words_of(fold(category));
    if (!words.contains("rev"))
        return false;
    return words.contains("gyakorlat") || (words.contains("gyakorlati") && words.contains("vizsga"));
}

std::string exam_result(std::string_view text)
{
    static const std::regex FAILED(R"(\bnem\s+felelt\s+meg\b)");
    static const std::regex FALSE_WORD(R"(\bfalse\b)");
    static const std::regex PASSED(R"(\bmegfelelt\b)");
    static const std::regex TRUE_WORD(R"(\btrue\b)");
    const std::string folded = fold(text);
    // Failure is tested first, so a text holding both outcomes reads as failed.
    if (std::regex_search(folded, FAILED) || std::regex_search(folded, FALSE_WORD))
        return EXAM_FAILED;
    if (std::regex_search(folded, PASSED) || std::regex_search(folded, TRUE_WORD))
        return EXAM_PASSED;
    return {};
}

std::string exam_result(const nlohmann::json& value)
{
    if (value.is_boolean())
        return value.get<bool>() ? EXAM_PASSED : EXAM_FAILED;
    if (value.is_null())
        return {};
    // Numbers, arrays and objects are searched as their JSON text, so 1 gives no outcome.
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    // The explicit view selects the text overload; a std::string could convert to either parameter
    // type.
    return exam_result(std::string_view(text));
}

} // namespace vyx::web
