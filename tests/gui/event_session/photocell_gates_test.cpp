// The photocell gates on their own, without a main window or a receiver: beams handed in as the receiver
// hands them, over a judge's round with a fake clock and a panel that only a recording view stands for.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QTest>

#include "../../support/temp_dir.h"
#include "app/activity_log.h"
#include "app/settings_store.h"
#include "common/clock.h"
#include "gui/event_session/judge_round.h"
#include "gui/event_session/photocell_gates.h"
#include "gui/look/scripted_prompter.h"
#include "rules/rule_engine.h"
#include "rules/rule_profiles.h"
#include "timer/live_timer.h"

namespace vyx::gui::event_session
{
namespace
{

using namespace std::chrono_literals;

// The panel as the gates see it: each gate's one role and whether it is armed; what the gates told it.
class RecordingGatesView final : public GatesView
{
public:
    bool gate_armed(int gate) const override { return armed.count(gate) != 0; }
    // Falls back to "monitor" for a gate without a role and for a role already passed in this
    // round, so a second beam at the start gate asks for nothing. The third argument plays no
    // part.
    QString next_role(int gate, const QStringList& passed, bool) const override
    {
        const auto found = roles.find(gate);
        if (found == roles.end() || passed.contains(found->second))
            return QStringLiteral("monitor");
        return found->second;
    }
    bool automatic_mode() const override { return automatic; }
    // The first value is the combined role list and the second the primary role; gate 1 gives
    // "start+finish" and "start". No value stands for a missing panel. A gate outside the roles
    // map would make at() throw, so callers here keep to gates 1 to 4.
    std::optional<std::pair<QString, QString>> gate_roles(int gate) const override
    {
        if (!panel)
            return std::nullopt;
        return std::pair{roles.at(gate) + QStringLiteral("+finish"), roles.at(gate)};
    }
    void disarm_gate(int gate, bool by_automatic) override
    {
        // Really removes the gate from the armed set, so gate_armed() answers false for the next
        // beam until a test arms it again.
        armed.erase(gate);
        disarmed.emplace_back(gate, by_automatic);
    }
    void disarm_all() override
    {
        armed.clear();
        // Counted apart from the single disarmings, so a test can tell a sweep of the whole panel
        // from gates that went off one by one.
        ++all_disarmed;
    }
    void show_gate_status(int gate, const nlohmann::json& status) override { shown[gate] = status; }
    void show_monitoring(bool active) override { monitoring.push_back(active); }
    void show_split(const QString& text) override { split = text; }
    void apply_protocol_layout(const QString& mode, const QStringList& base, const QStringList& secondary,
                               const QString& scope) override
    {
        layouts.push_back({mode, base, secondary, scope});
    }
    void show_status(const QString& text) override { status = text; }
    QString protocol_competition_id() const override { return QStringLiteral("501"); }

    bool panel = true;
    bool automatic = false;
    std::map<int, QString> roles = {{1, QStringLiteral("start")},
                                    {2, QStringLiteral("split")},
                                    {3, QStringLiteral("finish")},
                                    {4, QStringLiteral("monitor")}};
    // Gate 5 is missing here and in the roles, which makes it the unarmed gate of the table
    // further down.
    std::set<int> armed = {1, 2, 3, 4};
    std::vector<std::pair<int, bool>> disarmed;
    int all_disarmed = 0;
    std::map<int, nlohmann::json> shown;
    std::vector<bool> monitoring;
    QString split;
    QString status;
    struct Layout
    {
        QString mode;
        QStringList base;
        QStringList secondary;
        QString scope;
        // Lets EXPECT_EQ compare whole vectors of layouts, their order included.
        bool operator==(const Layout&) const = default;
    };
    std::vector<Layout> layouts;
};

// A synchronised beam of the gate: the receiver's clock at the break and at the packet's arrival.
hardware::GateEvent beam(int gate, long long base_us, long long receive_us, std::int64_t flags)
{
    hardware::GateEvent event;
    event.node_id = gate;
    // Derived from the beam time, so beams at least a millisecond apart get different sequence
    // numbers: 10'000'000 microseconds gives 10000. The boot id stays the same, as if the gate had
    // never restarted between them.
    event.sequence = base_us / 1000;
    event.boot_id = 7;
    event.base_time_us = base_us;
    event.base_receive_us = receive_us;
    event.flags = flags;
    return event;
}

constexpr std::int64_t SYNCED = hardware::FLAG_TIME_SYNCED;
constexpr std::int64_t REPLAYED = hardware::FLAG_REPLAYED;

// Two riders in a round that the competition monitors; every gate armed, manual mode.
class PhotocellGatesTest : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        // The log directory has to exist before the paths point into it. With the log under the
        // test's own directory, actions() reads back what this test caused.
        std::filesystem::create_directories(data_dir() / "logs");
        app::set_activity_log_paths(app::ActivityLogPaths{data_dir() / "logs" / "activity-log.jsonl",
                                                          data_dir() / "fallback-activity-log.jsonl"});
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        gates = std::make_unique<PhotocellGates>(round, *settings);
        gates->set_view(&view);
        first = models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Klub", "");
        second = models::make_rider(2, "L-2", "Szűcs Erzsébet", "H-2", "Főnix", "Klub", "");
        round.competition().load_startlist({first, second});
        // Without either kind of monitoring a beam is merely journalled as ignored, so the tests
        // that time a round depend on this call.
        gates->set_competition_monitoring(true);
    }

    void TearDown() override
    {
        // The gates were built on the settings, so they go first; the log paths are reset before
        // the base class takes its directory down.
        gates.reset();
        settings.reset();
        app::set_activity_log_paths(std::nullopt);
        TempDataDirTest::TearDown();
    }

    // Filters on one category, so the raw beam entries, which are filed under a category of their
    // own, never show up here or in last_action().
    std::vector<std::string> actions() const
    {
        std::vector<std::string> found;
        for (const auto& entry : app::read_activities())
            if (entry.category == "Fotocella")
                found.push_back(entry.action);
        return found;
    }
    std::string last_action() const
    {
        const auto all = actions();
        // An empty text for an empty journal makes a comparison fail with a readable message
        // instead of calling back() on an empty vector.
        return all.empty() ? std::string() : all.back();
    }

    common::FakeClock clock;
    look::ScriptedPrompter prompter;
    // Declared after the clock and the prompter because its initializer uses both; members are
    // also destroyed in reverse order, so the round goes before them.
    JudgeRound round{clock, prompter};
    RecordingGatesView view;
    std::unique_ptr<app::SettingsStore> settings;
    std::unique_ptr<PhotocellGates> gates;
    models::RiderPtr first;
    models::RiderPtr second;
};

TEST_F(PhotocellGatesTest, AStartAndAFinishBeamTimeTheCurrentRidersRoundFromTheBeamBreak)
{
    // The start packet reached the receiver 0.150 s after the beam broke.
    gates->gate_event(beam(1, 10'000'000, 10'150'000, SYNCED));
    ASSERT_TRUE(round.live_timer().running);
    // 10'150'000 less 10'000'000 microseconds is 0.150 s. The fake clock has not moved yet, so the
    // whole reading is the correction for the packet's travel.
    EXPECT_NEAR(round.live_timer().elapsed(), 0.150, 1e-9);
    EXPECT_EQ(first->status, "RUNNING");
    ASSERT_TRUE(round.state().hardware_start_event.has_value());
    EXPECT_EQ(round.state().hardware_start_event->node_id, 1);
    EXPECT_EQ(last_action(), "1. kapu: START (0.150 s korrekció)");

    // A split on the receiver's clock 30.4 s after the start beam.
    clock.advance(30s);
    gates->gate_event(beam(2, 40'400'000, 40'450'000, SYNCED));
    // 40'400'000 less 10'000'000 microseconds is 30.4 s. The local clock reads 30.150 s here, so
    // the result can only come from the two beam times.
    EXPECT_NEAR(first->intermediate_time.value_or(0.0), 30.4, 1e-9);
    EXPECT_EQ(view.split, QStringLiteral("KÖZTES 30.40"));
    EXPECT_EQ(last_action(), "2. kapu: köztes idő 30.40 s");

    // A buffered finish: only the radio clocks know when the beam broke.
    clock.advance(45s);
    gates->gate_event(beam(3, 81'234'000, 90'000'000, SYNCED | REPLAYED));
    EXPECT_FALSE(round.live_timer().running);
    // 81'234'000 less 10'000'000 microseconds is 71.234 s, although the local clock stands at
    // 75.150 s. A gap of almost four seconds is accepted for a replayed beam, while the next test
    // shows a live one refused at 2.5 s.
    EXPECT_NEAR(first->time.value_or(0.0), 71.234, 1e-9);
    EXPECT_EQ(last_action(), "3. kapu: CÉL");
    EXPECT_EQ(
        round.photocell_roles_passed,
        (std::set<QString>{QStringLiteral("start"), QStringLiteral("split"), QStringLiteral("finish")}));
    // In manual mode each gate is disarmed as the operator's choice, to be armed again by hand.
    EXPECT_EQ(view.disarmed, (std::vector<std::pair<int, bool>>{{1, false}, {2, false}, {3, false}}));

    // Collects the metadata of the raw entries, which are written next to the readable ones
    // checked above.
    const auto raw = [] {
        std::vector<nlohmann::json> found;
        for (const auto& entry : app::read_activities())
            if (entry.category == "Fotocella nyers esemény")
                found.push_back(entry.metadata);
        return found;
    }();
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(raw[0]["competition_id"], "501");
    EXPECT_EQ(raw[0]["rider"]["license_no"], "L-1");
    // The raw entry holds the state before the beam took effect: the clock still stands at the
    // start beam, and the finish beam lists the split and the start but not yet the finish. The
    // roles come in the sorted order of the set.
    EXPECT_EQ(raw[0]["timer_running"], false);
    EXPECT_EQ(raw[2]["roles_passed"], nlohmann::json::array({"split", "start"}));
}

TEST_F(PhotocellGatesTest, ALiveFinishFarFromTheRadioTimeKeepsTheClocksReadingAndIsJournalled)
{
    view.automatic = true;
    gates->gate_event(beam(1, 10'000'000, 10'000'000, SYNCED));
    clock.advance(12s);
    gates->gate_event(beam(3, 24'500'000, 24'600'000, SYNCED));
    // The radio clocks say 24.5 less 10.0, so 14.5 s, and the local clock says 12.0 s. The local
    // reading is kept whole; the 0.1 s between beam and arrival is not taken off either.
    EXPECT_NEAR(first->time.value_or(0.0), 12.0, 1e-9);
    const auto all = actions();
    ASSERT_GE(all.size(), 2u);
    // The second newest entry: the refusal is journalled first and one more entry follows it. The
    // size check above keeps the index valid.
    EXPECT_EQ(all.rbegin()[1], "Hibás időkorrekció elutasítva: rádió 14.500 s, helyi óra 12.000 s");
    // The flag in each pair is by_automatic, the opposite of what the manual round above leaves
    // behind.
    EXPECT_EQ(view.disarmed, (std::vector<std::pair<int, bool>>{{1, true}, {3, true}}))
        << "the automatic mode arms them again itself";
}

TEST_F(PhotocellGatesTest, BeamsTheClockCannotUseAreOnlyJournalled)
{
    struct Case
    {
        const char* name;
        // The two kinds of monitoring, then whether a start list is loaded. With both kinds off
        // the gates are in power saving; a test alone confirms the beam without using it.
        bool competition;
        bool test;
        bool riders;
        int gate;
        const char* action;
    };
    const Case cases[] = {
        {"power saving", false, false, true, 1, "1. kapu eseménye – takarékos módban figyelmen kívül hagyva"},
        {"a gate test", false, true, true, 1, "1. kapu eseménye – teszt rendben"},
        {"a gate not armed", true, false, true, 5, "5. kapu eseménye figyelmen kívül hagyva"},
        {"a gate that only monitors", true, false, true, 4, "4. kapu eseménye (megfigyelés)"},
        {"a start without a rider", true, false, false, 1, "1. START jel, de nincs aktuális lovas"},
        {"a split with the clock stopped", true, false, true, 2, "2. köztes jel, de az óra nem fut"},
        {"a finish with the clock stopped", true, false, true, 3, "3. cél jel, de az óra nem fut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gates->set_test_monitoring(c.test);
        gates->set_competition_monitoring(c.competition);
        // An empty list leaves the round without a current rider, which the start case needs.
        round.competition().load_startlist(c.riders ? models::RiderList{first, second} : models::RiderList{});
        gates->gate_event(beam(c.gate, 1'000'000, 1'000'000, SYNCED));
        // Read after the beam, because switching the monitoring can write an entry of its own.
        EXPECT_EQ(last_action(), c.action);
        EXPECT_FALSE(round.live_timer().running);
        EXPECT_FALSE(round.state().hardware_start_event.has_value());
        // The cases share one fixture without a reset between them, so these checks also guarantee
        // that no case hands a started clock, a passed role or a disarmed gate to the next.
        EXPECT_TRUE(round.photocell_roles_passed.empty());
        EXPECT_TRUE(view.disarmed.empty());
    }
}

TEST_F(PhotocellGatesTest, TheReceiversStatesReachThePanelAndAnOnlineGateShowsArmedAgainAfterItsBeam)
{
    hardware::GateStatus status;
    status.node_id = 1;
    status.online = true;
    status.armed = false;
    gates->gate_updated(1, status);
    // The default is the opposite of the expected value, so a missing key fails as well. The reads
    // of "armed" below work the same way.
    EXPECT_EQ(view.shown[1].value("online", false), true);
    view.armed = {1, 3};
    gates->connection_changed(true, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_TRUE(gates->lora_connected);
    // The list of live gates follows the panel's armed set and not the receiver's report: gate 1
    // is named although its status just said it was not armed.
    EXPECT_EQ(view.status, QStringLiteral("LoRa vevő: csatlakozva (/dev/ttyUSB0)   Éles fotocellák: 1, 3"));
    view.armed.clear();
    gates->connection_changed(false, QStringLiteral("nincs vevő"));
    EXPECT_EQ(view.status, QStringLiteral("LoRa vevő: nincs vevő   Éles fotocellák: nincs"));

    view.armed = {1};
    gates->gate_event(beam(1, 10'000'000, 10'000'000, SYNCED));
    EXPECT_EQ(gates->gate_states[1].value("armed", true), false);
    // The armed state returns later through the event loop, so the wait keeps that loop running.
    // It ends as soon as the state changes; 30 seconds is just the upper limit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return gates->gate_states[1].value("armed", false); }, 30000));
    EXPECT_EQ(view.shown[1].value("armed", false), true);

    // Written straight into the state map, so the call below meets a gate that is known but
    // offline.
    gates->gate_states[2] = {{"online", false}, {"armed", false}};
    gates->mark_gate_rearmed(2);
    EXPECT_EQ(gates->gate_states[2].value("armed", true), false) << "an offline gate stays as it was";
}

TEST_F(PhotocellGatesTest, TheOperatorsChoicesAreStoredAndEitherModeKeepsTheBeamsWatched)
{
    gates->set_gate_enabled(2, false);
    // Read with true as the default, so false proves that the choice was stored.
    EXPECT_FALSE(settings->flag(QStringLiteral("lora/gate_2_enabled"), true));
    EXPECT_EQ(last_action(), "2. kapu inaktiválva");
    gates->set_gate_role(1);
    EXPECT_EQ(settings->text(QStringLiteral("lora/gate_1_roles")), QStringLiteral("start+finish"));
    EXPECT_EQ(settings->text(QStringLiteral("lora/gate_1_role")), QStringLiteral("start"));
    // gate_roles() now answers with no value, and the role change must then leave the settings
    // alone.
    view.panel = false;
    gates->set_gate_role(3);
    EXPECT_TRUE(settings->text(QStringLiteral("lora/gate_3_roles")).isEmpty()) << "nothing without a panel";

    // The mode is read from the view when the change is reported. Manual mode leaves the armed
    // gates as they are; automatic mode disarms the panel once.
    gates->automation_changed();
    EXPECT_EQ(view.all_disarmed, 0);
    EXPECT_EQ(last_action(), "Kézi mód");
    view.automatic = true;
    gates->automation_changed();
    EXPECT_EQ(view.all_disarmed, 1);
    EXPECT_EQ(last_action(), "Automata mód");

    // Drops what SetUp reported, so the list below starts with the three calls that follow.
    view.monitoring.clear();
    gates->set_test_monitoring(true);
    gates->set_competition_monitoring(false);
    EXPECT_TRUE(gates->test_monitoring());
    EXPECT_FALSE(gates->competition_monitoring());
    gates->set_test_monitoring(false);
    // What the view hears is whether either kind is on. Competition monitoring was on from SetUp:
    // switching the test on gives true, switching the competition off still gives true because of
    // the test, and switching the test off gives false.
    EXPECT_EQ(view.monitoring, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(last_action(), "Takarékos mód – sugárfigyelés szünetel");
}

TEST_F(PhotocellGatesTest, ThePanelPlacesItsGatesByTheLoadedOrTheGivenProtocolLayout)
{
    const auto list = [](std::initializer_list<const char*> labels) {
        QStringList out;
        for (const char* label : labels)
            out.push_back(QString::fromUtf8(label));
        return out;
    };
    round.rule_engine() = rules::RuleEngine(std::string("238.2.1"), *rules::RULE_PROFILES.find("238.2.1"));
    round.state().protocol_setup_cache = {{"mode", "faults_time_jump_off"},
                                          {"jump_labels", {"1", "2", "11"}},
                                          {"jump_off_labels", {"1", "4", "7"}}};
    gates->sync_protocol_layout();
    // An empty setup object and an empty rider list count as nothing given, so the loaded setup is
    // used again and only the scope changes.
    gates->sync_protocol_layout(nlohmann::json::object(), {}, QStringLiteral("jump_off"));
    // A setup handed in wins over the loaded one; the rule's mode stands in for a missing one, and the
    // riders' own protocol labels for missing labels.
    first->protocol_jump_labels = {"3", "3", "9"};
    // Nothing of the loaded setup is mixed in once a setup is given: the mode becomes the rule's
    // "faults_time" and not the loaded jump-off mode. The rider's labels 3, 3, 9 come out as 3, 9,
    // without the repeat.
    gates->sync_protocol_layout({{"jump_off_labels", {"5"}}}, {first});
    using Layout = RecordingGatesView::Layout;
    const QString jump_off_mode = QStringLiteral("faults_time_jump_off");
    EXPECT_EQ(view.layouts,
              (std::vector<Layout>{
                  {jump_off_mode, list({"1", "2", "11"}), list({"1", "4", "7"}), QStringLiteral("base")},
                  {jump_off_mode, list({"1", "2", "11"}), list({"1", "4", "7"}), QStringLiteral("jump_off")},
                  {QStringLiteral("faults_time"), list({"3", "9"}), list({"5"}), QStringLiteral("base")},
              }));
}

} // namespace
} // namespace vyx::gui::event_session
