/*
 * Turns the free text that describes how a competition is judged into a rule code and, where one
 * is known, its rule profile. find_rule_profile drives the work: extract_rule_code lower-cases the
 * text, tries two phrase checks, then the article numbers, then the phrase hints, and the
 * resulting code is looked up in the profile table. That table is a function-local static, built
 * on first use and not changed afterwards, so lookups share it without a lock. Keys are compared
 * exactly, which is why spelling variants are settled before the lookup.
 */
#include "rules/rule_profiles.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/text.h"

namespace vyx::rules
{

// The four flags stand side by side and a swapped pair still compiles, so the order here must
// match the calls in build_rule_profiles. The arguments true, false, true, true, 1 read as time
// allowed, no ideal time, time decides, jump-off, one phase.
RuleProfile profile(std::string name, std::string table, std::string mode, bool uses_time_allowed,
                    bool uses_ideal_time, bool time_decides, bool jump_off, int phase_count,
                    std::string source, std::string notes)
{
    RuleProfile result;
    result.name = std::move(name);
    result.table = std::move(table);
    result.mode = std::move(mode);
    result.uses_time_allowed = uses_time_allowed;
    result.uses_ideal_time = uses_ideal_time;
    result.time_decides = time_decides;
    result.jump_off = jump_off;
    result.phase_count = phase_count;
    result.source = std::move(source);
    result.notes = std::move(notes);
    return result;
}

namespace
{

// Rows keep the order in which they are added. A repeated key is not rejected: find would return
// the first row and hide the later one. A rule listed under several article numbers has a separate
// profile for each, so a change to 238.2.1 does not reach 220.2.1.
std::vector<RuleProfileEntry> build_rule_profiles()
{
    const std::string only_time_allowed = "Csak alapidő";
    const std::string faults_time = "Hiba-idő";
    const std::string one_jump_off = "Egyszeri összevetés";
    const std::string table_c = "C-szabály csak időre";
    const std::string two_phase = "Kétfázisos";
    const std::string continuous = "Két fázis megszakítás nélkül";
    const std::string winning_round = "Győztes kör";

    std::vector<RuleProfileEntry> table;
    const auto add = [&table](std::string key, RuleProfile rule) {
        table.push_back({std::move(key), std::move(rule)});
    };
    // A string_view does not convert to std::string implicitly, and profile takes its mode as
    // std::string.
    const auto mode = [](std::string_view name) { return std::string(name); };

    add("238.1.1", profile(only_time_allowed, "A", mode(models::MODE_TIME_ALLOWED_ONLY), true, false, false,
                           false, 1, "2026 DU tervezet 35-42. oldal; FEI/DSZ 238.1.1, 220.1.1.1",
                           "A lovas alapidő szerint teljesít; az idő nem dönt helyezést."));
    add("220.1.1.1", profile(only_time_allowed, "A", mode(models::MODE_TIME_ALLOWED_ONLY), true, false, false,
                             false, 1, "2026 DU tervezet 35-42. oldal"));
    // The one row that sets uses_ideal_time; time_decides stays false because the distance from
    // the ideal time, not the faster time, orders equal faults.
    add("238.1.4", profile("Ideális idő", "A", mode(models::MODE_IDEAL_TIME), true, true, false, false, 1,
                           "2026 DU tervezet 35-37. oldal",
                           "Helyezés hibapont, majd ideális időtől való eltérés alapján."));
    add("238.2.1", profile(faults_time, "A", mode(models::MODE_FAULTS_TIME), true, false, true, false, 1,
                           "FEI/DSZ 238.2.1"));
    add("220.2.1", profile(faults_time, "A", mode(models::MODE_FAULTS_TIME), true, false, true, false, 1,
                           "2026 DU tervezet 35. oldal"));
    add("220.2.1.1", profile(faults_time, "A", mode(models::MODE_FAULTS_TIME), true, false, true, false, 1,
                             "2026 DU tervezet 38-46. oldal"));
    add("220.2.2.1", profile(faults_time, "A", mode(models::MODE_FAULTS_TIME), true, false, true, false, 1,
                             "2026 DU tervezet 37. oldal"));
    add("238.2.2", profile(one_jump_off, "A", mode(models::MODE_FAULTS_TIME_JUMP_OFF), true, false, true,
                           true, 1, "FEI/DSZ 238.2.2"));
    add("220.2.1.2", profile(one_jump_off, "A", mode(models::MODE_FAULTS_TIME_JUMP_OFF), true, false, true,
                             true, 1, "2026 DU tervezet 37-46. oldal"));
    add("220.2.2", profile(one_jump_off, "A", mode(models::MODE_FAULTS_TIME_JUMP_OFF), true, false, true,
                           true, 1, "2026 DU tervezet 37. oldal"));
    add("220.2.2.2", profile(one_jump_off, "A", mode(models::MODE_FAULTS_TIME_JUMP_OFF), true, false, true,
                             true, 1, "2026 DU tervezet 37. oldal"));
    // The Table C rows, this one and 225, are the only ones with uses_time_allowed false.
    add("239", profile(table_c, "C", mode(models::MODE_TABLE_C), false, false, true, false, 1,
                       "2026 DU tervezet 43-46. oldal; 101. oldal",
                       "C-szabálynál nincs alapidő, csak időhatár. Verőhiba +4 mp; az első megállás büntetés "
                       "nélkül, megállás veréssel +6 mp; a második megállás kizárás."));
    add("225", profile(table_c, "C", mode(models::MODE_TABLE_C), false, false, true, false, 1,
                       "2026 DU tervezet 43-46. oldal"));
    add("229", profile("Fokozatos nehézségű verseny időre", "A", mode(models::MODE_PROGRESSIVE_SCORE), true,
                       false, true, false, 1, "DSZ 229 (i)",
                       "A magasabb pontszám a jobb; azonos pontszám esetén a gyorsabb idő dönt."));
    add("274.1.5.3", profile(two_phase, "A", mode(models::MODE_TWO_PHASE), true, false, true, false, 2,
                             "2026 DU tervezet 35-45. oldal; DSZ/FEI 274, 222.1.4.3",
                             "Előkészített profil; a fázisonkénti részletes UI/logika következő lépés."));
    add("222.1.4.3", profile(two_phase, "A", mode(models::MODE_TWO_PHASE), true, false, true, false, 2,
                             "2026 DU tervezet 35-45. oldal"));
    add("274.2.5", profile(continuous, "A", mode(models::MODE_TWO_PHASE_CONTINUOUS), true, false, true, false,
                           2, "2026 DU tervezet 35-46. oldal; DSZ/FEI 274, 222.2.3",
                           "Előkészített profil; az óra folyamatos fázislogikája később bővíthető."));
    add("222.2.3", profile(continuous, "A", mode(models::MODE_TWO_PHASE_CONTINUOUS), true, false, true, false,
                           2, "2026 DU tervezet 35-46. oldal"));
    add("273.3.3.1", profile("Kétfordulós", "A", mode(models::MODE_TWO_ROUND), true, false, true, false, 2,
                             "2026 DU tervezet 44-46. oldal; helyezes: 273.4.3",
                             "Előkészített profil két külön fordulóhoz."));
    // Winning round rows set jump_off and also count two phases, whereas the other jump-off rows
    // keep a phase count of 1.
    add("276.2", profile(winning_round, "A", mode(models::MODE_WINNING_ROUND), true, false, true, true, 2,
                         "2026 DU tervezet 44-46. oldal; DSZ/FEI 276.2, 223.2",
                         "Legalább 25%, de minden hibátlan visszahívható."));
    add("223.2", profile(winning_round, "A", mode(models::MODE_WINNING_ROUND), true, false, true, true, 2,
                         "2026 DU tervezet 44-46. oldal"));
    // The two style keys are words, so no article number can produce them; extract_rule_code
    // reaches them through phrases alone.
    add("STYLE",
        profile("Stílusverseny", "A", mode(models::MODE_STYLE_COMPETITION), true, false, false, false, 1,
                "2026 DU tervezet 92-94. oldal, 1. sz. melleklet",
                "0-10 stíluspont; verés -0.5, 1. megállás -1.0, 2. megállás -2.0, 3. megállás/kiesés "
                "kizárás, időtúllépés -0.1/mp."));
    // Here jump_off goes with time_decides false, unlike the other jump-off rows, where time
    // decides.
    add("STYLE_JUMP_OFF", profile("Stílusverseny összevetéssel", "A", mode(models::MODE_STYLE_JUMP_OFF), true,
                                  false, false, true, 1, "2026 DU tervezet 94. oldal",
                                  "A megadott százalék szerinti legjobb stíluseredmények jutnak tovább; az "
                                  "összevetésben hibapont és idő dönt."));
    return table;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Byte length of the UTF-8 sequence that starts with lead (1 for a stray byte).
std::size_t utf8_length(unsigned char lead)
{
    // The ranges are tested from the highest lead byte down. Bytes from 0xF8 fall through to the
    // next test and count as 1 there, and continuation bytes 0x80 to 0xBF reach the last return.
    if (lead >= 0xF0 && lead <= 0xF7) {
        return 4;
    }
    if (lead >= 0xE0) {
        return lead <= 0xEF ? 3 : 1;
    }
    if (lead >= 0xC0) {
        return 2;
    }
    return 1;
}

// "k", any one character, "tfordul": the two-round rule written with or without its accent.
bool names_two_rounds(std::string_view text)
{
    // Expects lower-case text. In "kétfordulós" the é takes two bytes, so the tail is compared
    // from byte 3; in "ketfordulos" it is compared from byte 2.
    constexpr std::string_view tail = "tfordul";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != 'k' || i + 1 >= text.size()) {
            continue;
        }
        const std::size_t next = i + 1 + utf8_length(static_cast<unsigned char>(text[i + 1]));
        // A sequence cut off at the end of the text can put next past the end, where substr would
        // throw, so the bound is tested first.
        if (next <= text.size() && text.substr(next, tail.size()) == tail) {
            return true;
        }
    }
    return false;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles)
{
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view needle) { return text.find(needle) != std::string_view::npos; });
}

} // namespace

const std::vector<RuleProfileEntry>& RuleProfileTable::entries() const
{
    // Initialisation of a local static is thread-safe, and the vector does not change later, so
    // pointers and references handed out by find and at stay valid while the program runs.
    static const std::vector<RuleProfileEntry> table = build_rule_profiles();
    return table;
}

const RuleProfile* RuleProfileTable::find(std::string_view key) const
{
    for (const RuleProfileEntry& entry : entries()) {
        if (entry.key == key) {
            return &entry.profile;
        }
    }
    return nullptr;
}

const RuleProfile& RuleProfileTable::at(std::string_view key) const
{
    if (const RuleProfile* rule = find(key)) {
        return *rule;
    }
    throw std::out_of_range("unknown rule profile: " + std::string(key));
}

std::optional<std::string_view> alias_target(std::string_view code)
{
    for (const auto& [alias, target] : ALIASES) {
        if (alias == code) {
            return target;
        }
    }
    return std::nullopt;
}

std::string normalize_text(std::string_view value)
{
    const std::string lowered = common::to_lower(value);
    // The two UTF-8 bytes of the section sign. Turning it into a blank lets it act as a separator:
    // "238§2" becomes "238 2", which extract_numeric_codes reads as 238.2.
    constexpr std::string_view section = "\xC2\xA7";
    std::string result;
    result.reserve(lowered.size());
    for (std::size_t i = 0; i < lowered.size();) {
        if (lowered.compare(i, section.size(), section) == 0) {
            result += ' ';
            i += section.size();
        } else {
            result += lowered[i];
            ++i;
        }
    }
    return result;
}

std::vector<std::string> extract_numeric_codes(std::string_view text)
{
    // Collapsing white-space runs to one blank matches the same article numbers, since a run of
    // any length counts as one separator.
    const std::string s = common::collapse_spaces(text);
    const std::size_t n = s.size();
    const auto digits_from = [&](std::size_t pos) {
        std::size_t end = pos;
        while (end < n && is_digit(s[end])) {
            ++end;
        }
        return end;
    };

    std::vector<std::string> codes;
    std::size_t i = 0;
    // Keeps the three digit reads below inside the string, also for texts shorter than three
    // characters.
    while (i + 3 <= n) {
        if (!(is_digit(s[i]) && is_digit(s[i + 1]) && is_digit(s[i + 2]))) {
            ++i;
            continue;
        }
        std::string code = s.substr(i, 3);
        std::size_t pos = i + 3;
        // Each pass takes one separator and its digits. "238 . 2.1" gives 238, then 2, then 1, and
        // the last pass stops at the end of the text, leaving 238.2.1.
        for (int part = 0; part < 3; ++part) {
            std::size_t q = pos;
            std::size_t blanks = 0;
            while (q < n && s[q] == ' ') {
                ++q;
                ++blanks;
            }
            if (q < n && s[q] == '.') {
                ++q;
                while (q < n && s[q] == ' ') {
                    ++q;
                }
            } else if (blanks == 0) {
                // Neither a full stop nor a blank follows, so the number ends here.
                break;
            }
            const std::size_t end = digits_from(q);
            if (end == q) {
                // A separator without digits behind it is not consumed: pos stays put, and "238.
                // oldal" yields plain 238.
                break;
            }
            code += '.';
            code.append(s, q, end - q);
            pos = end;
        }
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) {
            codes.push_back(std::move(code));
        }
        // The scan resumes behind the consumed parts, so the 225 in "239.225" is not reported
        // again as a code of its own.
        i = pos;
    }
    return codes;
}

std::optional<std::string> extract_rule_code(std::string_view judging_text)
{
    if (judging_text.empty()) {
        return std::nullopt;
    }
    const std::string text = normalize_text(judging_text);

    // Tested before the numbers, so a text naming two rounds gives this rule even if it also
    // quotes 238.2.1.
    if (names_two_rounds(text)) {
        return std::string("273.3.3.1");
    }
    // Both words are needed. This must precede the hints, where the style needle alone would
    // already settle on STYLE.
    if (contains_any(text, {"style", "stilus", "stílus"}) &&
        contains_any(text, {"jump-off", "osszevet", "összevet"})) {
        return std::string("STYLE_JUMP_OFF");
    }

    const std::vector<std::string> codes = extract_numeric_codes(text);
    // The first code that passes one of the three tests wins, and unknown ones are skipped:
    // "238.9, 239.1" gives 239. The table is asked first, so 225 stays 225 while 225.1 falls to
    // the prefix test and becomes 239.
    for (const std::string& code : codes) {
        if (RULE_PROFILES.contains(code)) {
            return code;
        }
        if (const auto target = alias_target(code)) {
            return std::string(*target);
        }
        if (code.starts_with("239") || code.starts_with("225")) {
            return std::string("239");
        }
    }

    // Phrases outrank an unknown article number: "300 hiba-idő" gives 238.2.1, not 300. The
    // needles are lower case and match only because text was normalised.
    for (const auto& [needle, key] : TEXT_PROFILE_HINTS) {
        if (text.find(needle) != std::string::npos) {
            return std::string(key);
        }
    }

    // Without a known code or phrase, the first number is still returned, so the caller can keep
    // it although it has no profile.
    if (!codes.empty()) {
        return codes.front();
    }
    return std::nullopt;
}

std::optional<RuleMatch> find_rule_profile(std::string_view judging_text)
{
    std::optional<std::string> code = extract_rule_code(judging_text);
    if (!code) {
        return std::nullopt;
    }
    RuleMatch match{std::move(*code), std::nullopt};
    // The profile is copied into the match, so the caller may alter it without touching the shared
    // table.
    if (const RuleProfile* rule = RULE_PROFILES.find(match.code)) {
        match.profile = *rule;
    }
    return match;
}

} // namespace vyx::rules
