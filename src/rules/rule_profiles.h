#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/rule_profile.h"

namespace vyx::rules
{

using models::RuleProfile;

// Builds a profile; the last six fields take the record's defaults.
RuleProfile profile(std::string name, std::string table, std::string mode, bool uses_time_allowed,
                    bool uses_ideal_time = false, bool time_decides = true, bool jump_off = false,
                    int phase_count = 1, std::string source = {}, std::string notes = {});

struct RuleProfileEntry
{
    std::string key;
    RuleProfile profile;
};

// The known rules by article key, in the order of the rule selector. The table is built on first
// use, so it may be read from any static initialiser and from any thread.
class RuleProfileTable
{
public:
    using const_iterator = std::vector<RuleProfileEntry>::const_iterator;

    const std::vector<RuleProfileEntry>& entries() const;
    const_iterator begin() const { return entries().begin(); }
    const_iterator end() const { return entries().end(); }
    std::size_t size() const { return entries().size(); }

    // The profile of key, or nullptr when the key is not in the table.
    const RuleProfile* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Throws std::out_of_range for an unknown key.
    const RuleProfile& at(std::string_view key) const;
};

inline constexpr RuleProfileTable RULE_PROFILES{};

// Article codes that stand for a key of RULE_PROFILES.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> ALIASES{{
    {"238.2", "238.2.1"},
    {"239.225", "239"},
}};

// (needle, key) pairs searched in this order; each rule has an accented and an unaccented needle.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 32> TEXT_PROFILE_HINTS{{
    {"style", "STYLE"},
    {"stilus", "STYLE"},
    {"stílus", "STYLE"},
    {"fokozatos nehezsegu", "229"},
    {"fokozatos nehézségű", "229"},
    {"idealis ido", "238.1.4"},
    {"ideális idő", "238.1.4"},
    {"c-szabaly", "239"},
    {"c szabaly", "239"},
    {"c-szabály", "239"},
    {"c szabály", "239"},
    {"table c", "239"},
    {"vadaszugratas", "239"},
    {"vadászugratás", "239"},
    {"ket fazis megszakitas nelkul", "274.2.5"},
    {"két fázis megszakítás nélkül", "274.2.5"},
    {"ketfazis megszakitas nelkul", "274.2.5"},
    {"kétfázis megszakítás nélkül", "274.2.5"},
    {"ketfazisos", "274.1.5.3"},
    {"kétfázisos", "274.1.5.3"},
    {"egyszeri osszevetes", "238.2.2"},
    {"egyszeri összevetés", "238.2.2"},
    {"hiba-ido", "238.2.1"},
    {"hiba-idő", "238.2.1"},
    {"hiba ido", "238.2.1"},
    {"hiba idő", "238.2.1"},
    {"csak alapido", "238.1.1"},
    {"csak alapidő", "238.1.1"},
    {"gyoztes kor", "276.2"},
    {"győztes kör", "276.2"},
    {"ketfordulos", "273.3.3.1"},
    {"kétfordulós", "273.3.3.1"},
}};

// The target of an alias code, or no value.
std::optional<std::string_view> alias_target(std::string_view code);

// Lower case (full Unicode lower-casing) with every "§" made a blank.
std::string normalize_text(std::string_view value);

// The article numbers of a text: three digits and up to three further parts, each a full stop or
// a white-space character (with any white space around it) and digits, joined by full stops.
// Distinct codes in the order of their first appearance.
std::vector<std::string> extract_numeric_codes(std::string_view text);

// The rule code of a judging text (a key of RULE_PROFILES or an article number without a
// profile), or no value. Empty text gives no value.
std::optional<std::string> extract_rule_code(std::string_view judging_text);

struct RuleMatch
{
    std::string code;
    // No value when the code has no profile; a rule engine then works in `faults_time` mode.
    std::optional<RuleProfile> profile;
};

// No value when the text names no rule.
std::optional<RuleMatch> find_rule_profile(std::string_view judging_text);

} // namespace vyx::rules
