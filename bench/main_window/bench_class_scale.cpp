// The desktop at class scale: the real main window with one class of 30 or 200 riders (all but five
// finished) and its protocol window open, publishing as a tower to a venue server address where nothing
// listens, so that every document handed to the publication job is answered at once by a refused
// connection (and journalled). Each run keeps the event loop going for a few seconds and reports what
// the GUI thread spent (with the clock running, also with the protocol window over the main window, and
// with no clock), how often the 20 ms clock ticked, how many live documents went to the publication job,
// and how soon the protocol grid was repainted after a key press of the judge.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>

#include "app/activity_log.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "common/errors.h"
#include "excel_fixtures.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/venue_link/live_publishing.h"
#include "gui/main_window/main_window.h"
#include "gui/protocol/competition_start_preview_dialog.h"
#include "gui/protocol/protocol_setup_dialog.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_widget.h"
#include "net/client/sync_config.h"
#include "timer/live_timer.h"
#include "free_port.h"

namespace
{

using namespace vyx;
namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* EVENT = "77";
constexpr int UNFINISHED = 5;

double thread_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double process_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::ceil(share * double(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

// What one run measured.
struct Figures
{
    double gui_cpu_share = 0.0;
    double process_cpu_share = 0.0;
    double ticks_per_second = 0.0;
    double documents_per_second = 0.0;
    std::vector<double> repaint_ms;
};

enum class Scene
{
    Standing,
    Running,
    // The clock runs with the protocol window over the whole main window, as it lies maximized on the
    // judge's screen.
    RunningCovered,
    Typing,
};

// One class loaded from its start-list workbook, all but the last five riders finished and ranked; the
// window is a tower of the event.
struct ClassFixture
{
    explicit ClassFixture(int riders)
    {
        fs::remove_all(folder);
        fs::create_directories(folder / "logs");
        ::setenv("VYX_APP_DATA_DIR", (folder / "data").c_str(), 1);
        ::setenv("VYX_OUTPUT_DIR", (folder / "output").c_str(), 1);
        app::set_activity_log_paths(
            app::ActivityLogPaths{folder / "logs" / "activity-log.jsonl", folder / "fallback.jsonl"});

        excel::test::StartlistFixture sheet;
        for (int i = 0; i < riders; ++i)
            sheet.rows.push_back({std::string("10:00"), double(i + 1), fmt::format("L-{}", 1000 + i),
                                  fmt::format("Lovas {}", i + 1), fmt::format("H-{}", 2000 + i),
                                  fmt::format("Ló {}", i + 1), std::string("Klub"), std::string(""), 0.0});
        const fs::path startlist = folder / "data" / "events" / EVENT / "startlists" / "competition-501.xlsx";
        fs::create_directories(startlist.parent_path());
        excel::test::write_startlist_fixture(startlist, sheet);

        const std::string nobody = "http://127.0.0.1:" + std::to_string(vyx::test::free_port(SOCK_STREAM));
        settings.set_value(QStringLiteral("network/server_url"), QString::fromStdString(nobody));
        settings.set_value(QStringLiteral("network/client_id"), QStringLiteral("torony-bench"));
        settings.set_value(QStringLiteral("network/role"), QStringLiteral("tower"));
        settings.set_value(QStringLiteral("network/public_web_url"), QString::fromStdString(nobody));

        gui::main_window::MainWindowDeps deps;
        deps.settings = &settings;
        deps.secrets = &secrets;
        deps.prompter = &prompter;
        deps.screens = &screens;
        deps.data_dir = folder / "data";
        deps.gateway_parts.list_ports = [] { return std::vector<hardware::SerialPortInfo>{}; };
        deps.event_import = [](const fs::path&, const std::string&, const std::optional<std::string>&,
                               const std::optional<net::client::SyncConfig>&,
                               bool) -> gui::main_window::EventImportResult {
            throw std::runtime_error("no portal in the benchmark");
        };
        deps.startup_context_job = [](net::client::SyncConfig) -> gui::main_window::StartupContext {
            throw UserError("no venue server search in the benchmark");
        };
        deps.fetch_events = [] { return std::vector<portal::EventCatalogItem>{}; };
        deps.update_service_url = "http://127.0.0.1:9";
        deps.result_workbook_writer = [](const auto&, const auto&, const auto&, const auto*, bool) {};
        deps.dialog_runner = [this](QDialog& dialog) { return run(dialog); };
        // The live state loop as the desktop builds it.
        deps.services.live = std::make_shared<gui::venue_link::WindowLivePublishing>();
        window = std::make_unique<gui::main_window::MainWindow>(std::nullopt, std::move(deps));
        auto& w = *window;
        w.session().load_startlist_file(startlist, json{{"id", "501"}, {"title", "A1 110 cm"}, {"state", 2}},
                                        true);
        w.session().event_context_ready = true;
        const auto& list = w.competition.startlist;
        for (std::size_t i = 0; i + UNFINISHED < list.size(); ++i) {
            auto& rider = *list[i];
            rider.status = "FINISHED";
            rider.jumping_faults = double(i % 3) * 4;
            rider.total_faults = rider.jumping_faults;
            rider.time = 60.0 + double(i % 17) + double(i) / 100.0;
            rider.rank = int(i) + 1;
        }
        w.competition.current_index = list.size() - UNFINISHED;
        w.session().round().display_rider = list[list.size() - UNFINISHED];
        w.session().round().state().imported_file = QString::fromStdString(startlist.string());
        w.resize(1920, 1040);
        w.show();
        QApplication::processEvents();
    }
    ~ClassFixture()
    {
        window.reset();
        app::set_activity_log_paths(std::nullopt);
        fs::remove_all(folder);
    }

    // The documents handed to the publication job: each one's refused connection is journalled once.
    int sent_documents() const
    {
        int count = 0;
        for (const auto& entry : app::read_activities())
            count += entry.action.rfind("Élő kijelző-küldési hiba", 0) == 0;
        return count;
    }

    int run(QDialog& dialog)
    {
        if (qobject_cast<gui::protocol::ProtocolSetupDialog*>(&dialog))
            return QDialog::Accepted;
        if (qobject_cast<gui::protocol::CompetitionStartPreviewDialog*>(&dialog))
            return QDialog::Rejected;
        if (auto* protocol = qobject_cast<gui::protocol::ProtocolWidget*>(&dialog))
            measure(*protocol);
        return QDialog::Rejected;
    }

    void measure(gui::protocol::ProtocolWidget& protocol)
    {
        auto& w = *window;
        const int row = static_cast<int>(w.competition.startlist.size()) - UNFINISHED;
        const int obstacle = protocol.jump_start_col();
        gui::protocol::ProtocolTable* table = protocol.table();
        // The protocol opened without the venue server's lock and rows (no event yet); from here on it
        // publishes as the open event's tower.
        w.session().current_event_id = QString::fromLatin1(EVENT);
        table->setCurrentCell(row, obstacle);
        if (scene == Scene::RunningCovered) {
            // The offscreen platform maximizes a window to no screen: the window is laid over the main
            // window instead.
            protocol.showNormal();
            protocol.setGeometry(w.frameGeometry());
        }
        if (scene != Scene::Standing)
            w.session().round().start_timer();
        // Let the opening's own publications and saves pass before the window is measured.
        settle(1500);

        int ticks = 0;
        const auto tick_connection =
            QObject::connect(w.live_timer, &timer::LiveTimer::time_changed, [&ticks] { ++ticks; });
        const int sent_before = sent_documents();

        // The judge's keys: Enter marks the obstacle clear, Delete empties it again.
        struct KeyWatch : QObject
        {
            bool pressed = false;
            bool waiting = false;
            QElapsedTimer since;
            std::vector<double>* samples = nullptr;
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                if (event->type() == QEvent::KeyPress && waiting)
                    pressed = true;
                if (event->type() == QEvent::Paint && waiting && pressed) {
                    waiting = false;
                    pressed = false;
                    // Measured once the paint is over: the next turn of the event loop.
                    QTimer::singleShot(0, this,
                                       [this] { samples->push_back(double(since.nsecsElapsed()) / 1e6); });
                }
                return QObject::eventFilter(watched, event);
            }
        } watch;
        watch.samples = &figures.repaint_ms;
        QTimer keys;
        int presses = 0;
        if (scene == Scene::Typing) {
            table->installEventFilter(&watch);
            table->viewport()->installEventFilter(&watch);
            QObject::connect(&keys, &QTimer::timeout, [&] {
                if (watch.waiting)
                    return;
                table->setCurrentCell(row, obstacle);
                const int key = presses++ % 2 == 0 ? Qt::Key_Return : Qt::Key_Delete;
                watch.waiting = true;
                watch.since.start();
                QCoreApplication::postEvent(table, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
                QCoreApplication::postEvent(table, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
            });
            keys.start(120);
        }

        const double cpu_before = thread_cpu_seconds();
        const double process_before = process_cpu_seconds();
        QElapsedTimer wall;
        wall.start();
        settle(seconds * 1000);
        const double elapsed = double(wall.nsecsElapsed()) / 1e9;
        const double cpu = thread_cpu_seconds() - cpu_before;
        const double process = process_cpu_seconds() - process_before;
        keys.stop();
        QObject::disconnect(tick_connection);
        table->removeEventFilter(&watch);
        table->viewport()->removeEventFilter(&watch);
        // The last publication of the run is answered first.
        settle(400);
        figures.gui_cpu_share = cpu / elapsed;
        figures.process_cpu_share = process / elapsed;
        figures.ticks_per_second = double(ticks) / elapsed;
        figures.documents_per_second = double(sent_documents() - sent_before) / elapsed;
    }

    static void settle(int milliseconds)
    {
        QEventLoop loop;
        QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
        loop.exec();
    }

    fs::path folder = fs::temp_directory_path() / "vyx-bench-class-scale";
    app::SettingsStore settings{folder / "settings.ini"};
    app::MemorySecretStore secrets;
    gui::look::ScriptedPrompter prompter;
    const gui::look::FixedScreenProvider screens{
        {gui::look::ScreenInfo{QStringLiteral("bench"), {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true}}};
    std::unique_ptr<gui::main_window::MainWindow> window;
    Scene scene = Scene::Standing;
    int seconds = 5;
    Figures figures;
};

void report(benchmark::State& state, const Figures& figures)
{
    state.counters["gui_cpu_pct"] = 100.0 * figures.gui_cpu_share;
    state.counters["process_cpu_pct"] = 100.0 * figures.process_cpu_share;
    state.counters["ticks_per_s"] = figures.ticks_per_second;
    state.counters["docs_per_s"] = figures.documents_per_second;
    if (!figures.repaint_ms.empty()) {
        state.counters["repaint_p50_ms"] = percentile(figures.repaint_ms, 0.50);
        state.counters["repaint_p99_ms"] = percentile(figures.repaint_ms, 0.99);
        state.counters["repaint_max_ms"] = percentile(figures.repaint_ms, 1.0);
        state.counters["presses"] = double(figures.repaint_ms.size());
    }
}

void run_scene(benchmark::State& state, Scene scene)
{
    for (auto _ : state) {
        ClassFixture fixture(static_cast<int>(state.range(0)));
        fixture.scene = scene;
        fixture.seconds = scene == Scene::Typing ? 12 : 6;
        fixture.window->session().protocol_session().open_protocol();
        report(state, fixture.figures);
    }
}

void BM_ProtocolOpenClockStanding(benchmark::State& state)
{
    run_scene(state, Scene::Standing);
}
BENCHMARK(BM_ProtocolOpenClockStanding)->Arg(30)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ProtocolOpenClockRunning(benchmark::State& state)
{
    run_scene(state, Scene::Running);
}
BENCHMARK(BM_ProtocolOpenClockRunning)->Arg(30)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ProtocolOpenClockRunningCovered(benchmark::State& state)
{
    run_scene(state, Scene::RunningCovered);
}
BENCHMARK(BM_ProtocolOpenClockRunningCovered)->Arg(30)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond);

// The judge types into the timed rider's row while the clock runs.
void BM_ProtocolKeyPressRepaint(benchmark::State& state)
{
    run_scene(state, Scene::Typing);
}
BENCHMARK(BM_ProtocolKeyPressRepaint)->Arg(30)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
