// The local side of an event's factory reset: the venue server's answer, the nine places and their removal.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/temp_dir.h"
#include "common/errors.h"
#include "net/client/event_factory_reset.h"

namespace vyx::net::client::test
{
namespace
{

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* PARTIAL_RESET =
    "A toronyszerver régi gyári-visszaállítást használ; nem törölte az összes pénzügyi adatforrást. "
    "Frissítsd és indítsd újra a toronyszervert, majd ismételd meg a visszaállítást. Hiányzik: ";

// Returns the message of a UserError, or a marker text when the call succeeds. Another exception
// type passes through and fails the test.
std::string failure_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const UserError& error) {
        return error.what();
    }
    return "(no failure)";
}

TEST(FactoryReset, OnlyAnAnswerThatClearedEverySourcePasses)
{
    // A count of zero still passes: the answer must name each of the six sources, and a source
    // that had nothing to delete is named with 0.
    const Json all_zero{{"cleared",
                         {{"live_state", 0},
                          {"event_files", 0},
                          {"payment_rows", 0},
                          {"payment_item_claims", 0},
                          {"accounting_settlements", 0},
                          {"applied_extra_operations", 0}}},
                        {"event_id", "123"}};
    EXPECT_EQ(validate_authoritative_reset(all_zero), all_zero);

    Json without_claims = all_zero;
    without_claims["cleared"].erase("payment_item_claims");
    // The missing names are expected in alphabetical order and joined with a comma and a space,
    // whatever order the answer would have used.
    const std::string every = "accounting_settlements, applied_extra_operations, event_files, live_state, "
                              "payment_item_claims, payment_rows";
    // One absent key is reported by itself. When cleared is absent, is an array, or the answer is
    // not an object at all, nothing can be confirmed and all six names are listed.
    const std::vector<std::pair<Json, std::string>> cases{{without_claims, "payment_item_claims"},
                                                          {Json{{"event_id", "123"}}, every},
                                                          {Json{{"cleared", Json::array()}}, every},
                                                          {Json("ok"), every}};
    for (const auto& [answer, missing] : cases)
        EXPECT_EQ(failure_of([&] { validate_authoritative_reset(answer); }), PARTIAL_RESET + missing)
            << answer.dump();
}

TEST(FactoryReset, TargetsAreTheNinePlacesOfTheEvent)
{
    const fs::path work = "/munka";
    const fs::path home = "/home/iroda";
    // The padded id has to come out trimmed, as 12345, in each path. The comparison also fixes the
    // order: two places under work, three under output, two under data and two under the dot
    // folder in home.
    const auto targets = event_factory_reset_targets(" 12345 ", work, home);
    const fs::path data = home / "AppData/Local/VYX/KavroManager";
    const fs::path output = home / "Documents/VYX Kavro Manager";
    EXPECT_EQ(targets,
              (std::vector<fs::path>{work / "eredmenyek_feltolteshez/12345", work / "jegyzokonyvek/12345",
                                     output / "eredmenyek_feltolteshez/12345", output / "jegyzokonyvek/12345",
                                     output / "kozponti-adattar/12345", data / "events/12345",
                                     data / "protocols/12345", home / ".vyx_kavro_manager/events/12345",
                                     home / ".vyx_kavro_manager/protocols/12345"}));
    // The id becomes a path component of folders that are deleted, so it must consist of digits.
    // An id such as ../1 would otherwise lead out of the event's folder, and an empty one would
    // name the parent of all events.
    for (const char* id : {"", "  ", "abc", "12a", "../1"})
        EXPECT_EQ(failure_of([&] { event_factory_reset_targets(id, work, home); }), "Invalid event id") << id;
}

// Places both the work folder and the home folder inside the test's temporary root, so the real
// deletions cannot reach a user's own data.
class LocalReset : public vyx::test::TempDataDirTest
{
protected:
    fs::path work() const { return root().path() / "work"; }
    fs::path home() const { return root().path() / "home"; }
    fs::path data() const { return home() / "AppData/Local/VYX/KavroManager"; }
};

TEST_F(LocalReset, RemovesWhatExistsAndLeavesOtherEvents)
{
    fs::create_directories(data() / "events/77/cache");
    vyx::test::write_text_file(data() / "events/77/cache/x.json", "{}");
    fs::create_directories(data() / "events/78");
    const auto result = reset_event_local_storage("77", work(), home());
    // One entry is expected although the folder held a nested file: removed names whole targets.
    // The eight targets that do not exist appear neither here nor in failed.
    EXPECT_EQ(result.removed, std::vector<fs::path>{data() / "events/77"});
    EXPECT_TRUE(result.failed.empty());
    EXPECT_FALSE(fs::exists(data() / "events/77"));
    EXPECT_TRUE(fs::exists(data() / "events/78"));
}

TEST_F(LocalReset, ReadOnlyProtocolFilesAreRemovedToo)
{
    const fs::path protocols = data() / "protocols/77";
    fs::create_directories(protocols / "recovery");
    vyx::test::write_text_file(protocols / "recovery/c1.json", "{}");
    vyx::test::write_text_file(protocols / "c1.json", "{}");
    fs::permissions(protocols / "c1.json", fs::perms::owner_read);
    // On POSIX, deleting recovery/c1.json needs write permission on recovery itself, so the
    // removal has to restore it first. The permission is taken away last because the file above
    // could not be created without it.
    fs::permissions(protocols / "recovery", fs::perms::owner_read | fs::perms::owner_exec);
    // A plain file as a target is removed whole as well.
    fs::create_directories(work() / "jegyzokonyvek");
    vyx::test::write_text_file(work() / "jegyzokonyvek/77", "régi");

    const auto result = reset_event_local_storage("77", work(), home());
    // The result follows the order of the target list, where the work folder comes before the data
    // folder.
    EXPECT_EQ(result.removed, (std::vector<fs::path>{work() / "jegyzokonyvek/77", protocols}));
    EXPECT_TRUE(result.failed.empty());
    EXPECT_FALSE(fs::exists(protocols));
}

// Writes both kinds of call into one list, so a test can check their order as well as their
// number: a sync before the removal would not save it.
class RecordingSettings final : public EventSettingsStore
{
public:
    void remove_group(const std::string& group) override { calls.push_back("remove " + group); }
    bool sync() override
    {
        calls.emplace_back("sync");
        return true;
    }
    std::vector<std::string> calls;
};

TEST(FactoryReset, SettingsOfTheEventGoAndAreWrittenAtOnce)
{
    RecordingSettings settings;
    reset_event_local_settings(settings, " 12345 ");
    EXPECT_EQ(settings.calls, (std::vector<std::string>{"remove event/12345", "sync"}));
    // A bad id must be refused before the store is touched, which is why the list still holds the
    // two earlier calls afterwards.
    EXPECT_EQ(failure_of([&] { reset_event_local_settings(settings, "x1"); }), "Invalid event id");
    EXPECT_EQ(settings.calls.size(), 2u);
}

} // namespace
} // namespace vyx::net::client::test
