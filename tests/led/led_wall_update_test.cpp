// The guarded read-change-write of the wall document against the real venue server: a writer that came
// in between is read again instead of overwritten, and one that keeps coming wins with the server's text.
#include "led/led_wall_update.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/temp_dir.h"
#include "../support/venue_server.h"
#include "common/clock.h"
#include "http/client.h"
#include "net/client/kavro_sync_client.h"
#include "net/client/sleeper.h"

namespace vyx::led
{
namespace
{

using nlohmann::json;

// A derived state carries a version of its own, such as 7000123, next to the stored one, 7, in
// base_version. A write has to name the stored one, so base_version wins when it is there and not
// null; otherwise version is taken, and null when there is none.
TEST(LedWallWriteBase, DerivedVersionsWriteOnTheStoredOne)
{
    struct Case
    {
        const char* name;
        json state;
        json base;
    };
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so such versions travel as digits
    // and must come back as the same text.
    const Case cases[] = {
        {"plain version", json{{"version", 3}}, 3},
        {"derived for the wall page", json{{"version", 7'000'123}, {"base_version", 7}}, 7},
        {"beyond exact numbers",
         json{{"version", "9007199254740993123"}, {"base_version", "9007199254740993"}}, "9007199254740993"},
        {"null base", json{{"version", 4}, {"base_version", nullptr}}, 4},
        {"nothing stored", json::object(), nullptr},
        {"no object", json::array(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(led_wall_write_base(c.state), c.base);
    }
}

TEST(KeepFiredMarks, AnUnchangedMomentKeepsItsMarkAChangedOneStartsUnfired)
{
    const json stored = json::array({
        json{{"id", "r1"}, {"trigger", "datetime"}, {"at_epoch_ms", 1000}, {"last_triggered_epoch_ms", 1200}},
        json{{"id", "r2"}, {"trigger", "datetime"}, {"at_epoch_ms", 2000}, {"last_triggered_epoch_ms", 2100}},
        json{{"id", "r3"}, {"trigger", "protocol_open"}, {"last_triggered_epoch_ms", 5}},
    });
    struct Case
    {
        const char* name;
        json written;
        json mark; // of the written rule afterwards; null: none
    };
    // For a datetime rule the stored mark is copied when id and at_epoch_ms both match. r9 shares
    // the moment but not the id. r2 goes from 2000 to 9000 and loses even the mark it was written
    // with, since that mark belongs to the old moment. r3 passes as written, so its stored mark 5
    // does not come back.
    const Case cases[] = {
        {"same id and moment", json{{"id", "r1"}, {"trigger", "datetime"}, {"at_epoch_ms", 1000}}, 1200},
        {"moment moved", json{{"id", "r2"}, {"trigger", "datetime"}, {"at_epoch_ms", 9000}}, nullptr},
        {"new rule at a stored moment", json{{"id", "r9"}, {"trigger", "datetime"}, {"at_epoch_ms", 1000}},
         nullptr},
        {"a mark the writer carried for a moved rule",
         json{
             {"id", "r2"}, {"trigger", "datetime"}, {"at_epoch_ms", 9000}, {"last_triggered_epoch_ms", 2100}},
         nullptr},
        {"other triggers as written", json{{"id", "r3"}, {"trigger", "protocol_open"}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json kept = keep_fired_marks(json::array({c.written}), stored);
        ASSERT_EQ(kept.size(), 1u);
        // A rule without the key yields null here, which is what nullptr in the table stands for.
        EXPECT_EQ(kept[0].value("last_triggered_epoch_ms", json()), c.mark);
        EXPECT_EQ(kept[0]["id"], c.written["id"]);
    }
    EXPECT_EQ(keep_fired_marks(json(), stored), json());
}

TEST(ViewerConfirms, VersionFreshnessAndCanvasSize)
{
    // Leaves base_version out when base is null, so a case can describe a state that was not
    // derived.
    const auto state = [](json version, json base, json viewer) {
        json result{{"version", std::move(version)}, {"viewer", std::move(viewer)}};
        if (!base.is_null())
            result["base_version"] = std::move(base);
        return result;
    };
    const json fresh_seven{{"version", 7}, {"age_seconds", 1.5}};
    struct Case
    {
        const char* name;
        json state;
        json stored;
        bool confirms;
    };
    // To confirm, the viewer must show the state's version, that state must stand for the stored
    // version, directly or through base_version, and the report must be at most 8 s old: 8 passes,
    // 8.01 and a missing age do not. The canvas counts only if both sizes are reported; a width of
    // 1024 alone is ignored. Version 0 matches nothing, not even a stored 0.
    const Case cases[] = {
        {"shows the stored version", state(7, nullptr, fresh_seven), 7, true},
        {"shows an older one", state(7, nullptr, fresh_seven), 8, false},
        {"derived from the stored version",
         state(7'000'123, 7, json{{"version", 7'000'123}, {"age_seconds", 0}}), 7, true},
        {"derived from another one", state(8'000'123, 8, json{{"version", 8'000'123}, {"age_seconds", 0}}), 7,
         false},
        {"derived beyond exact numbers as digits",
         state("90071992547409930123", "9007199254740993",
               json{{"version", "90071992547409930123"}, {"age_seconds", 0}}),
         "9007199254740993", true},
        {"digits and numbers alike", state(7, nullptr, json{{"version", "7"}, {"age_seconds", 0}}), 7, true},
        {"zero never matches", state(0, 0, json{{"version", 0}, {"age_seconds", 0}}), 0, false},
        {"eight seconds old", state(7, nullptr, json{{"version", 7}, {"age_seconds", 8}}), 7, true},
        {"older than eight seconds", state(7, nullptr, json{{"version", 7}, {"age_seconds", 8.01}}), 7,
         false},
        {"no age", state(7, nullptr, json{{"version", 7}}), 7, false},
        {"another canvas",
         state(7, nullptr,
               json{{"version", 7}, {"age_seconds", 1}, {"canvas_width", 1024}, {"canvas_height", 512}}),
         7, false},
        {"the editor's canvas",
         state(7, nullptr,
               json{{"version", 7}, {"age_seconds", 1}, {"canvas_width", 512}, {"canvas_height", 256}}),
         7, true},
        {"half a size", state(7, nullptr, json{{"version", 7}, {"age_seconds", 1}, {"canvas_width", 1024}}),
         7, true},
        {"no wall page", json{{"version", 7}, {"viewer", json::object()}}, 7, false},
        {"no viewer at all", json{{"version", 7}}, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(viewer_confirms(c.state, c.stored, 512, 256), c.confirms);
    }
}

// Each pause moves the fake clock on instead of waiting.
class ClockSleeper : public net::client::Sleeper
{
public:
    // Only a reference is kept, so the clock has to outlive the sleeper.
    explicit ClockSleeper(common::FakeClock& clock) : m_clock(clock) {}
    void sleep(double seconds) override
    {
        ++pauses;
        m_clock.advance(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    }
    int pauses = 0;

private:
    common::FakeClock& m_clock;
};

// Runs a venue server on its own directory with two clients that write the same wall document:
// editor is the one handed to the code under test, automation plays the writer that gets in
// between.
class LedWallUpdateTest : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        std::filesystem::create_directories(root().path() / "venue");
        venue = std::make_unique<vyx::test::VenueServer>(root().path() / "venue");
        // config() reads the server's URL, so the server has to exist before the clients.
        editor = std::make_unique<net::client::KavroSyncClient>(config("editor"), 30.0);
        automation = std::make_unique<net::client::KavroSyncClient>(config("automation"), 30.0);
    }

    net::client::SyncConfig config(const std::string& client_id) const
    {
        net::client::SyncConfig result;
        result.server_url = venue->url();
        result.client_id = client_id;
        result.role = "office";
        result.venue_key = vyx::test::VENUE_KEY;
        return result;
    }

    // A wall page reporting what it shows.
    void heartbeat(json report)
    {
        report["client_id"] = "Fal 1";
        http::HttpClient http;
        http::ClientRequest request;
        request.method = "POST";
        request.url = venue->url() + "/api/led-wall/heartbeat";
        request.headers.set("Content-Type", "application/json");
        request.body = report.dump();
        ASSERT_EQ(http.send(request).status, 200);
    }

    // Declared before the clients and therefore destroyed after them, so the server outlives both.
    std::unique_ptr<vyx::test::VenueServer> venue;
    std::unique_ptr<net::client::KavroSyncClient> editor;
    std::unique_ptr<net::client::KavroSyncClient> automation;
};

TEST_F(LedWallUpdateTest, AWriterInBetweenIsReadAgainAndBothChangesStay)
{
    automation->publish_led_wall_state(json{{"mode", "custom"}, {"automation_rules", json::array()}});
    int calls = 0;
    // Runs once per try, each time on the payload just read, so it must make its whole change
    // again and not rely on an earlier run.
    const json stored = update_led_wall_state(*editor, [&](json& payload, const json&) {
        // Interfering on the first run only lets the second try succeed.
        if (++calls == 1) {
            // The automation marks a rule fired after the editor has read the document.
            json marked = automation->led_wall_state()["payload"];
            marked["automation_rules"] = json::array({json{{"id", "r1"}, {"last_triggered_epoch_ms", 99}}});
            // The base version makes this a guarded write as well; it moves the document on, so
            // what the editor has read is out of date.
            automation->publish_led_wall_state(marked, automation->led_wall_state()["version"]);
        }
        payload["programs"] = json::array({json{{"id", "p1"}, {"name", "Saját"}}});
    });
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(stored.value("conflict", false));
    const json now = editor->led_wall_state();
    // Version 1 is the first publish, 2 the automation's mark and 3 the editor's second try; its
    // first, based on 1, was refused.
    EXPECT_EQ(now["version"], 3);
    EXPECT_EQ(now["payload"]["programs"][0]["id"], "p1");
    // The second try started from a payload that already held the mark, which is why both changes
    // are there.
    EXPECT_EQ(now["payload"]["automation_rules"][0]["last_triggered_epoch_ms"], 99);
}

TEST_F(LedWallUpdateTest, ARuleMarkedFiredAfterTheEditorLoadedKeepsItsMarkOnASave)
{
    const json rule{{"id", "r1"},         {"enabled", true},       {"trigger", "datetime"},
                    {"program_id", "p1"}, {"at_epoch_ms", 50'000}, {"duration_minutes", 5}};
    automation->publish_led_wall_state(json{{"mode", "live"}, {"automation_rules", json::array({rule})}});
    // The editor's copy of the rules, as loaded.
    json edited = editor->led_wall_state()["payload"]["automation_rules"];
    // The edit changes the priority but not at_epoch_ms, so the rule still counts as the same
    // moment.
    edited[0]["priority"] = 70;
    // The automation fires the rule meanwhile.
    json fired = automation->led_wall_state()["payload"];
    fired["automation_rules"][0]["last_triggered_epoch_ms"] = 50'010;
    automation->publish_led_wall_state(fired, automation->led_wall_state()["version"]);

    // The read inside the update already sees the fired mark, so no conflict arises. The mark is
    // at risk from the change itself, which replaces the whole rule list with a copy loaded before
    // the rule fired.
    update_led_wall_state(*editor, [&](json& payload, const json&) {
        payload["automation_rules"] = keep_fired_marks(edited, payload.value("automation_rules", json()));
    });
    const json saved = editor->led_wall_state()["payload"]["automation_rules"][0];
    EXPECT_EQ(saved["priority"], 70);
    EXPECT_EQ(saved["last_triggered_epoch_ms"], 50'010);
}

TEST_F(LedWallUpdateTest, AWriterThatKeepsComingWinsWithTheServersText)
{
    int calls = 0;
    try {
        update_led_wall_state(
            *editor,
            [&](json& payload, const json&) {
                ++calls;
                // Published without a base version, so it is not held back by what is stored, and
                // it makes every try of the editor stale.
                automation->publish_led_wall_state(json{{"mode", "black"}, {"round", calls}});
                payload["mode"] = "custom";
            },
            3);
        ADD_FAILURE() << "no conflict raised";
    } catch (const net::client::SyncError& error) {
        EXPECT_STREQ(error.what(), "A LED-fal allapota kozben megvaltozott.");
    }
    // The limit of 3 counts all tries, the first included.
    EXPECT_EQ(calls, 3);
    const json now = editor->led_wall_state();
    EXPECT_EQ(now["payload"]["mode"], "black");
    // The round of the last try is stored and the mode is black, so none of the editor's payloads
    // got through.
    EXPECT_EQ(now["payload"]["round"], 3);
}

TEST_F(LedWallUpdateTest, TheChangeSeesTheEditableFormAndAStoppedOneWritesNothing)
{
    const json legacy{{"id", "__vyx-championship-scroll__c"},
                      {"type", "ticker"},
                      {"legacy_only", true},
                      {"x", 0},
                      {"y", 0},
                      {"width", 512},
                      {"height", 40}};
    // text and template_text differ, so the check inside the change can tell which of the two it
    // was given: the template has to stand in text.
    const json title{{"id", "t"},    {"type", "text"}, {"x", 0},         {"y", 0},
                     {"width", 100}, {"height", 40},   {"text", "Most"}, {"template_text", "{time}"}};
    automation->publish_led_wall_state(
        json{{"mode", "custom"},
             {"layout", {{"width", 512}, {"height", 256}, {"layers", json::array({legacy, title})}}}});
    const json before = editor->led_wall_state();
    // An exception from the change passes through the update to the caller, before anything is
    // published.
    EXPECT_THROW(update_led_wall_state(*editor,
                                       [&](json& payload, const json& state) {
                                           EXPECT_EQ(state["version"], before["version"]);
                                           const json& layers = payload["layout"]["layers"];
                                           EXPECT_EQ(layers.size(), 1u);
                                           EXPECT_EQ(layers[0]["text"], "{time}");
                                           // Altered before the throw, to show that the change
                                           // works on a local copy until it is published.
                                           payload["mode"] = "live";
                                           throw std::runtime_error("stopped");
                                       }),
                 std::runtime_error);
    const json after = editor->led_wall_state();
    EXPECT_EQ(after["version"], before["version"]);
    EXPECT_EQ(after["payload"]["mode"], "custom");
}

TEST_F(LedWallUpdateTest, WaitingForTheWallPageEndsWithItsReportOrAtTheDeadline)
{
    const json stored = editor->publish_led_wall_state(json{{"mode", "black"}})["version"];
    struct Case
    {
        const char* name;
        json report; // null: no wall page
        bool confirms;
    };
    // The server is shared by all cases, so the one without a wall page has to come first, before
    // a heartbeat is posted. A later report has to replace the earlier one: the third case must
    // fail although the second confirmed the same version.
    const Case cases[] = {
        {"no wall page", nullptr, false},
        {"the stored version at the editor's size",
         json{{"version", stored}, {"mode", "black"}, {"canvas_width", 512}, {"canvas_height", 256}}, true},
        {"the stored version at another size",
         json{{"version", stored}, {"mode", "black"}, {"canvas_width", 1024}, {"canvas_height", 512}}, false},
        {"an older version", json{{"version", 0}, {"mode", "live"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.report.is_null())
            heartbeat(c.report);
        common::FakeClock clock;
        ClockSleeper sleeper(clock);
        const auto start = clock.monotonic();
        const auto viewer = wait_for_viewer(*editor, stored, 512, 256, clock, sleeper);
        EXPECT_EQ(viewer.has_value(), c.confirms);
        const double waited = std::chrono::duration<double>(clock.monotonic() - start).count();
        if (c.confirms) {
            // A report that is already there confirms on the first look, before a pause.
            EXPECT_EQ(sleeper.pauses, 0);
            EXPECT_EQ((*viewer)["version"], stored);
        } else {
            // 0.22 s steps until 3.2 s have passed.
            EXPECT_EQ(sleeper.pauses, 15);
            // 14 pauses make 3.08 s, still short of the deadline; the 15th reaches 3.3 s.
            EXPECT_GE(waited, 3.2);
        }
    }
}

TEST(WaitForViewer, AnUnreachableServerEndsOnlyEachTry)
{
    net::client::SyncConfig config;
    // Nothing listens on a port that was just found free, so each request fails to connect.
    config.server_url = "http://127.0.0.1:" + std::to_string(vyx::test::free_port(SOCK_STREAM));
    config.client_id = "editor";
    net::client::KavroSyncClient client(config, 2.0);
    common::FakeClock clock;
    ClockSleeper sleeper(clock);
    // A failed request counts as no report and does not end the wait, so the same 15 pauses are
    // made as with a reachable server. The fake clock moves only in the pauses, so the real time a
    // failing request takes does not change the count.
    EXPECT_FALSE(wait_for_viewer(client, 3, 512, 256, clock, sleeper).has_value());
    EXPECT_EQ(sleeper.pauses, 15);
}

} // namespace
} // namespace vyx::led
