/*
 * Pins the rule profile table and the recognition of a rule in free text. The table tests compare
 * entries with literal rows, so a changed value or order fails here, and they check that aliases
 * and text hints lead to existing profiles. The text tests follow the steps of recognition:
 * normalising, extracting article numbers, then choosing a code and its profile. Expected profiles
 * in the last test are read from the same table the first tests fix.
 */
#include "rules/rule_profiles.h"

#include <gtest/gtest.h>

namespace vyx::rules
{
namespace
{

TEST(RuleProfiles, TableHoldsEveryRuleInSelectorOrder)
{
    struct Row
    {
        const char* key;
        const char* name;
        const char* table;
        const char* mode;
        // This and the flags after it vary independently: 238.1.1 has a time allowed although time
        // does not decide, and the winning round has both a jump-off and two phases, while the
        // two-phase rules have no jump-off.
        bool time_allowed;
        bool ideal_time;
        bool time_decides;
        bool jump_off;
        int phases;
    };
    const Row rows[] = {
        {"238.1.1", "Csak alapidő", "A", "time_allowed_only", true, false, false, false, 1},
        {"220.1.1.1", "Csak alapidő", "A", "time_allowed_only", true, false, false, false, 1},
        {"238.1.4", "Ideális idő", "A", "ideal_time", true, true, false, false, 1},
        {"238.2.1", "Hiba-idő", "A", "faults_time", true, false, true, false, 1},
        {"220.2.1", "Hiba-idő", "A", "faults_time", true, false, true, false, 1},
        {"220.2.1.1", "Hiba-idő", "A", "faults_time", true, false, true, false, 1},
        {"220.2.2.1", "Hiba-idő", "A", "faults_time", true, false, true, false, 1},
        {"238.2.2", "Egyszeri összevetés", "A", "faults_time_jump_off", true, false, true, true, 1},
        {"220.2.1.2", "Egyszeri összevetés", "A", "faults_time_jump_off", true, false, true, true, 1},
        {"220.2.2", "Egyszeri összevetés", "A", "faults_time_jump_off", true, false, true, true, 1},
        {"220.2.2.2", "Egyszeri összevetés", "A", "faults_time_jump_off", true, false, true, true, 1},
        {"239", "C-szabály csak időre", "C", "table_c", false, false, true, false, 1},
        {"225", "C-szabály csak időre", "C", "table_c", false, false, true, false, 1},
        {"229", "Fokozatos nehézségű verseny időre", "A", "progressive_score", true, false, true, false, 1},
        {"274.1.5.3", "Kétfázisos", "A", "two_phase", true, false, true, false, 2},
        {"222.1.4.3", "Kétfázisos", "A", "two_phase", true, false, true, false, 2},
        {"274.2.5", "Két fázis megszakítás nélkül", "A", "two_phase_continuous", true, false, true, false, 2},
        {"222.2.3", "Két fázis megszakítás nélkül", "A", "two_phase_continuous", true, false, true, false, 2},
        {"273.3.3.1", "Kétfordulós", "A", "two_round", true, false, true, false, 2},
        {"276.2", "Győztes kör", "A", "winning_round", true, false, true, true, 2},
        {"223.2", "Győztes kör", "A", "winning_round", true, false, true, true, 2},
        {"STYLE", "Stílusverseny", "A", "style_competition", true, false, false, false, 1},
        {"STYLE_JUMP_OFF", "Stílusverseny összevetéssel", "A", "style_jump_off", true, false, false, true, 1},
    };
    // Has to stop the test on a mismatch: the loop below indexes the rows by position, and a
    // longer table would read past their end.
    ASSERT_EQ(RULE_PROFILES.size(), std::size(rows));
    std::size_t index = 0;
    for (const RuleProfileEntry& entry : RULE_PROFILES) {
        // Rows are paired by position, not looked up by key, so two swapped entries fail even if
        // their contents are right.
        const Row& row = rows[index++];
        SCOPED_TRACE(row.key);
        EXPECT_EQ(entry.key, row.key);
        EXPECT_EQ(entry.profile.name, row.name);
        EXPECT_EQ(entry.profile.table, row.table);
        EXPECT_EQ(entry.profile.mode, row.mode);
        EXPECT_EQ(entry.profile.uses_time_allowed, row.time_allowed);
        EXPECT_EQ(entry.profile.uses_ideal_time, row.ideal_time);
        EXPECT_EQ(entry.profile.time_decides, row.time_decides);
        EXPECT_EQ(entry.profile.jump_off, row.jump_off);
        EXPECT_EQ(entry.profile.phase_count, row.phases);
    }
}

TEST(RuleProfiles, SourcesAndNotes)
{
    struct Row
    {
        const char* key;
        const char* source;
        const char* notes;
    };
    // A sample of the table, compared as exact text, including entries without accents and empty
    // notes. Neighbouring literals are joined by the compiler, so the space at the end of each
    // piece matters.
    const Row rows[] = {
        {"238.1.1", "2026 DU tervezet 35-42. oldal; FEI/DSZ 238.1.1, 220.1.1.1",
         "A lovas alapidő szerint teljesít; az idő nem dönt helyezést."},
        {"220.1.1.1", "2026 DU tervezet 35-42. oldal", ""},
        {"238.2.1", "FEI/DSZ 238.2.1", ""},
        {"220.2.2.2", "2026 DU tervezet 37. oldal", ""},
        {"239", "2026 DU tervezet 43-46. oldal; 101. oldal",
         "C-szabálynál nincs alapidő, csak időhatár. Verőhiba +4 mp; az első megállás büntetés nélkül, "
         "megállás "
         "veréssel +6 mp; a második megállás kizárás."},
        {"229", "DSZ 229 (i)", "A magasabb pontszám a jobb; azonos pontszám esetén a gyorsabb idő dönt."},
        {"273.3.3.1", "2026 DU tervezet 44-46. oldal; helyezes: 273.4.3",
         "Előkészített profil két külön fordulóhoz."},
        {"276.2", "2026 DU tervezet 44-46. oldal; DSZ/FEI 276.2, 223.2",
         "Legalább 25%, de minden hibátlan visszahívható."},
        {"STYLE", "2026 DU tervezet 92-94. oldal, 1. sz. melleklet",
         "0-10 stíluspont; verés -0.5, 1. megállás -1.0, 2. megállás -2.0, 3. megállás/kiesés kizárás, "
         "időtúllépés -0.1/mp."},
        {"STYLE_JUMP_OFF", "2026 DU tervezet 94. oldal",
         "A megadott százalék szerinti legjobb stíluseredmények jutnak tovább; az összevetésben hibapont és "
         "idő "
         "dönt."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const RuleProfile& profile = RULE_PROFILES.at(row.key);
        EXPECT_EQ(profile.source, row.source);
        EXPECT_EQ(profile.notes, row.notes);
    }
    // The table knows exact keys only. "238.2" is an alias and is not resolved here; a missing key
    // gives a null pointer from find and an exception from at.
    EXPECT_EQ(RULE_PROFILES.find("238.2"), nullptr);
    EXPECT_THROW(RULE_PROFILES.at("999"), std::out_of_range);
}

TEST(RuleProfiles, AliasesAndHintsPointAtProfiles)
{
    // An alias or hint with a mistyped key would otherwise only show up when some text happens to
    // match it.
    for (const auto& [alias, key] : ALIASES) {
        EXPECT_TRUE(RULE_PROFILES.contains(key)) << alias;
    }
    for (const auto& [needle, key] : TEXT_PROFILE_HINTS) {
        EXPECT_TRUE(RULE_PROFILES.contains(key)) << needle;
    }
    EXPECT_EQ(alias_target("238.2"), "238.2.1");
    // The alias leads to 239 even though 225 is a profile of its own.
    EXPECT_EQ(alias_target("239.225"), "239");
    // A full profile key is not an alias of itself, so an empty result does not mean that the code
    // is unknown.
    EXPECT_FALSE(alias_target("238.2.1").has_value());
}

TEST(RuleProfiles, ProfileBuilderDefaults)
{
    // Only the four required arguments are given, so everything checked below is a default,
    // including that time decides.
    const RuleProfile built = profile("Név", "A", "faults_time", true);
    EXPECT_FALSE(built.uses_ideal_time);
    EXPECT_TRUE(built.time_decides);
    EXPECT_FALSE(built.jump_off);
    EXPECT_EQ(built.phase_count, 1);
    EXPECT_EQ(built.source, "");
    EXPECT_EQ(built.notes, "");
}

TEST(RuleText, NormalizeLowersAndBlanksSectionSigns)
{
    // The section sign takes two bytes in UTF-8 but becomes a single space; with the space already
    // there, two come before the number.
    EXPECT_EQ(normalize_text("§ 238.2.2"), "  238.2.2");
    // Accented capitals must be lowered too, which a byte-wise ASCII conversion would leave
    // unchanged.
    EXPECT_EQ(normalize_text("KÉTFORDULÓS §238"), "kétfordulós  238");
    EXPECT_EQ(normalize_text(""), "");
}

TEST(RuleText, ExtractsArticleNumbers)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> codes;
    };
    // A code starts with three digits and takes at most three further parts, separated by dots,
    // spaces or a no-break space, so "238.2.2 2026" absorbs the year and a fifth part is dropped.
    // Longer digit runs are cut into threes: "1234567" gives 123 and 456, and the lone 7 is
    // ignored. Repeated codes are kept once, in order of first appearance. The no-break space
    // literal is split because the hex escape would otherwise take in the digit after it.
    const Case cases[] = {
        {"238.2.2", {"238.2.2"}},
        {"238. 2. 2", {"238.2.2"}},
        {"238 2 2", {"238.2.2"}},
        {"238 .  2", {"238.2"}},
        {"238.2\xC2\xA0"
         "2",
         {"238.2.2"}},
        {"238.2.2 2026", {"238.2.2.2026"}},
        {"238.2.2.2026.5", {"238.2.2.2026"}},
        {"2026", {"202"}},
        {"12345", {"123"}},
        {"1234567", {"123", "456"}},
        {"238.2.1 és 239, majd 238.2.1", {"238.2.1", "239"}},
        {"238. szerint", {"238"}},
        {"12 és 45", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(extract_numeric_codes(c.text), c.codes);
    }
}

TEST(RuleText, RecognisesTheRuleInTheOrderOfTheChecks)
{
    struct Case
    {
        const char* text;
        // Empty when nothing is recognised. A code can also come back without a profile, which the
        // next field tells apart.
        std::optional<std::string> code;
        bool has_profile;
    };
    const Case cases[] = {
        // The two-round test comes before article numbers.
        {"Kétfordulós verseny 238.2.1 szerint", "273.3.3.1", true},
        {"ketfordulos", "273.3.3.1", true},
        {"KÉTFORDULÓS", "273.3.3.1", true},
        {"Stílusverseny összevetéssel", "STYLE_JUMP_OFF", true},
        {"Style jump-off 238.2.2", "STYLE_JUMP_OFF", true},
        {"Stílusverseny", "STYLE", true},
        {"§ 238.2.2", "238.2.2", true},
        {"238. 2. 2 Egyszeri összevetés", "238.2.2", true},
        {"239.225", "239", true},
        {"225.1", "239", true},
        {"225", "225", true},
        {"239.3", "239", true},
        {"238.2", "238.2.1", true},
        // An unknown article number is passed over and the needle decides.
        {"238.2.1.5 Hiba-idő", "238.2.1", true},
        {"238.2.1.5", "238.2.1.5", false},
        {"999 csak alapidő", "238.1.1", true},
        // A known number decides before any needle.
        {"220.2.2 Hiba-idő", "220.2.2", true},
        {"238.2.2 2026", "238.2.2.2026", false},
        {"2026", "202", false},
        {"12345", "123", false},
        {"Ideális idő", "238.1.4", true},
        {"IDEALIS IDO", "238.1.4", true},
        {"Fokozatos nehézségű verseny", "229", true},
        {"Vadászugratás", "239", true},
        {"Table C", "239", true},
        {"Két fázis megszakítás nélkül", "274.2.5", true},
        {"Kétfázisos verseny", "274.1.5.3", true},
        {"Egyszeri összevetés", "238.2.2", true},
        {"Győztes kör", "276.2", true},
        // Needles are tried in list order.
        {"c-szabály stílus", "STYLE", true},
        {"", std::nullopt, false},
        {"Díjugratás", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both functions are run on the same text and must agree on the code.
        EXPECT_EQ(extract_rule_code(c.text), c.code);
        const std::optional<RuleMatch> match = find_rule_profile(c.text);
        // Stops here on a mismatch, because the block below dereferences the expected code
        // whenever there is a match.
        ASSERT_EQ(match.has_value(), c.code.has_value());
        if (match) {
            EXPECT_EQ(match->code, *c.code);
            ASSERT_EQ(match->profile.has_value(), c.has_profile);
            if (match->profile) {
                // The match carries the resolved key, not the alias that was typed, so its code
                // can be looked up directly; at would throw for an alias such as "238.2".
                EXPECT_EQ(*match->profile, RULE_PROFILES.at(match->code));
            }
        }
    }
}

} // namespace
} // namespace vyx::rules
