/*
 * Checks the text rules that let live results be matched to stored entries: keys for names and
 * licence numbers, the identity built from those keys, and the repair of competition titles. These
 * are plain function calls driven by tables of input and expected output. The last test needs a
 * database and runs once per backend, following one competition's adjudication text from live
 * payload to saved value. Most inputs are Hungarian, so accents and blanks matter throughout.
 */
#include "web/live/names.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "../web_database_fixture.h"
#include "web/live/adjudication.h"
#include "web/platform/record_store.h"
#include "web/platform/web_app.h"

namespace vyx::web::live
{
namespace
{

using common::Json;

// Blanks are trimmed at the ends and runs inside shrink to one space, so differently typed forms
// of a name share a key. Folding can lengthen the text: ß becomes two letters.
TEST(LiveNames, NameKeysFoldAccentsCaseAndWhiteSpace)
{
    const struct
    {
        const char* input;
        const char* key;
    } cases[] = {
        {"  Kovács   ÉVA  ", "kovacs eva"},
        {"kovacs eva", "kovacs eva"},
        {"Straße", "strasse"},
        {"Bőszé Űrsula", "bosze ursula"},
        {"\xEF\xBC\xA1\xEF\xBC\xA2", "ab"}, // full-width letters are compatibility forms
        {"", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalized_rider_name(std::string_view(c.input)), c.key);
    }
    // A default Json is null; a missing field must give the same empty key as blank text.
    EXPECT_EQ(normalized_rider_name(Json()), "");
}

// White space goes even from the middle, and one ".0" is cut from the end. "12.0.0" therefore
// keeps "12.0", while "12.00" ends in "00" and stays whole.
TEST(LiveNames, NumberKeysDropWhiteSpaceAndOneTrailingDecimal)
{
    const struct
    {
        const char* input;
        const char* key;
    } cases[] = {
        {"  AB 12 345.0 ", "ab12345"}, {"12.0.0", "12.0"}, {"12.00", "12.00"}, {"HU 123", "hu123"}, {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalized_license(std::string_view(c.input)), c.key);
    }
    // A number typed as JSON integer must give the same key as its text form.
    EXPECT_EQ(normalized_license(Json(12345)), "12345");
}

TEST(LiveNames, IdentityUsesNumbersWhereBothSidesHaveThem)
{
    // Rider and horse choose their key separately: with an empty licence the folded name stands
    // in, so a pair may mix a number with a name.
    EXPECT_EQ(result_entry_identity("", "Kovács Éva", "", "Csillag"),
              (EntryIdentity{"kovacs eva", "csillag"}));
    EXPECT_EQ(result_entry_identity("HU 123", "Kovács Éva", "", "Csillag"),
              (EntryIdentity{"hu123", "csillag"}));

    // The stored entry has a licence but no horse number, so the horse is compared by name in the
    // rows below.
    Record stored("entries");
    stored.set("license_no", "123")
        .set("rider_name", "Kovács Éva")
        .set("horse_no", "")
        .set("horse_name", "Csillag");
    // When both sides have a licence it decides alone: 123 against 124 fails despite equal names,
    // and " 123.0" matches despite another spelling. Names count once a side lacks the number.
    const struct
    {
        const char* what;
        Json row;
        bool match;
    } cases[] = {
        {"other licence, same name",
         {{"license_no", "124"}, {"rider_name", "Kovács Éva"}, {"horse_name", "Csillag"}},
         false},
        {"same licence, other spelling",
         {{"license_no", " 123.0"}, {"rider_name", "K. Éva"}, {"horse_name", "csillag"}},
         true},
        {"no licence on one side, equal names",
         {{"rider_name", "KOVACS EVA"}, {"horse_name", "Csillag"}},
         true},
        {"other horse", {{"rider_name", "Kovács Éva"}, {"horse_name", "Villám"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(raw_matches_entry_identity(stored, c.row), c.match);
    }
    // Two blank entries must not match, or rows without data would be taken for the same start.
    Record empty("entries");
    empty.set("license_no", "").set("rider_name", "").set("horse_no", "").set("horse_name", "");
    EXPECT_FALSE(raw_matches_entry_identity(empty, Json{{"rider_name", ""}, {"horse_name", ""}}));
}

// A class number run together with the height is split off: 1120 becomes 1 and 120, 12130 becomes
// 12 and 130. Plain heights such as 100 and 120 stay whole, and "cm" must end as a word, so "1120
// cmx" is untouched.
TEST(LiveNames, TitleRepairSplitsTheClassNumberFromTheHeight)
{
    const struct
    {
        const char* input;
        const char* repaired;
        std::optional<std::int64_t> number;
    } cases[] = {
        {"1120 cm Nyitott", "1.) 120 cm Nyitott", 1},
        {"12130 cm", "12.) 130 cm", 12},
        {"10100 cm Junior", "10.) 100 cm Junior", 10},
        {"160 cm", "1.) 60 cm", 1},
        {"100 cm", "100 cm", 100},
        {"120cm", "120cm", 120},
        {"120 cm", "120 cm", 120},
        {"1120 cmx", "1120 cmx", 1120},
        {"3.) 120 cm", "3.) 120 cm", 3},
        {"4) 110 cm", "4) 110 cm", 4},
        {"  12.) 130 cm  ", "12.) 130 cm", 12},
        {"Nyitott", "Nyitott", std::nullopt},
        {"", "", std::nullopt},
    };
    // The number is asked of the raw title, yet must agree with the repair: "1120 cm Nyitott"
    // gives 1, not 1120.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalized_competition_name(c.input), c.repaired);
        EXPECT_EQ(competition_number(c.input), c.number);
    }
}

// The first argument is the new name, the second the old. The old count in brackets is appended,
// without a space, when the new name has none; an empty new name leaves the old one.
TEST(LiveNames, RenameKeepsTheOfficialStartCount)
{
    EXPECT_EQ(competition_name_preserving_start_count("3.) 120 cm Nyitott", "3.) 120 cm (45)"),
              "3.) 120 cm Nyitott(45)");
    EXPECT_EQ(competition_name_preserving_start_count("3.) 120 cm (44)", "3.) 120 cm (45)"),
              "3.) 120 cm (44)");
    EXPECT_EQ(competition_name_preserving_start_count("", "3.) 120 cm (45)"), "3.) 120 cm (45)");
    EXPECT_EQ(competition_name_preserving_start_count("5.) 120 cm", "5.) 120 cm (32)"), "5.) 120 cm(32)");
    EXPECT_EQ(competition_name_preserving_start_count("1120 cm", "Régi"), "1.) 120 cm");
}

using LiveStore = test::WebDatabaseTest;

TEST_P(LiveStore, CompetitionLookupAndAdjudicationStore)
{
    auto session = db->session();
    Record event("events");
    event.set("id", "77").set("name", "Tavaszi");
    insert(session, event);
    Record competition("competitions");
    competition.set("event_id", "77").set("external_id", "c1").set("name", "1.) 120 cm");
    const auto stored = insert(session, competition);
    const auto id = stored.integer("id");

    EXPECT_EQ(competition_or_404(session, id).text("name"), "1.) 120 cm");
    try {
        competition_or_404(session, id + 100);
        // FAIL() records the failure and returns instead of throwing, so the catch below cannot
        // swallow it.
        FAIL() << "no 404";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.status(), 404);
        EXPECT_EQ(error.detail(), "A versenyszám nem található");
    }

    EXPECT_EQ(competition_adjudication(session, stored), "");
    Record state("live_states");
    // Without a saved text the live payload is the source, and its label is stripped: "Elbírálás:
    // A/2" reads as "A/2".
    state.set("competition_id", id).set("payload_json", R"({"adjudication":"Elbírálás: A/2"})");
    insert(session, state);
    EXPECT_EQ(competition_adjudication(session, stored), "A/2");

    // The label may be repeated, unaccented or followed by a space before its colon. The saved
    // text then wins over the payload, which still says "A/2".
    save_competition_adjudication(session, id, "  ELBIRALAS : elbírálás:  Ideális idő  ");
    EXPECT_EQ(competition_adjudication(session, stored), "Ideális idő");
    // Nothing remains once the label is removed, and such a save must leave the earlier text in
    // place.
    save_competition_adjudication(session, id, " Elbírálás: ");
    session.commit();
    // A second session shows that the text was committed and does not live on in the first one.
    auto again = db->session();
    EXPECT_EQ(competition_adjudication(again, stored), "Ideális idő");
    EXPECT_EQ(competition_adjudication_key(id), "competition:" + std::to_string(id) + ":adjudication");
}

INSTANTIATE_TEST_SUITE_P(Backends, LiveStore, testing::ValuesIn(test::backends()), test::backend_name);

} // namespace
} // namespace vyx::web::live
