#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>

#include "gui/main_window/main_window.h"
#include "gui/startup/network_config.h"
#include "models/rider.h"
#include "window_fixture.h"

namespace
{

using namespace vyx;
using Clock = std::chrono::steady_clock;

// The map's client waits this long for each request.
constexpr double COURSE_MAP_TIMEOUT_S = 3.0;

// A public web on loopback that accepts every connection and never answers: each request runs into
// the client's time-out.
class SilentServer
{
public:
    SilentServer()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_socket, 16) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no loopback socket for the silent server");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { accept_and_hold(); });
    }
    ~SilentServer()
    {
        m_stop = true;
        m_thread.join();
        for (int held : m_held)
            ::close(held);
        ::close(m_socket);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    void accept_and_hold()
    {
        while (!m_stop) {
            pollfd waiting{m_socket, POLLIN, 0};
            if (::poll(&waiting, 1, 50) > 0) {
                const int connection = ::accept(m_socket, nullptr, nullptr);
                if (connection >= 0)
                    m_held.push_back(connection);
            }
        }
    }

    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::vector<int> m_held;
    std::thread m_thread;
};

// The protocol button of a window with an open event whose competition has no course of its own, so the
// opening asks the public web for the official course map. The setup dialog is answered at once; the
// opening then ends at the lock, which an open event without a lock component refuses. Reported: the
// whole blocked call, the part before the setup dialog, and the call as a multiple of the map's 3 s.
void BM_OpenProtocolWithASilentPublicWeb(benchmark::State& state)
{
    bench::ScratchFolder folder("vyx-bench-open-protocol");
    folder.use_as_program_folders(folder.path());
    SilentServer web;
    bench::WindowServices services(folder.path());
    services.settings.set_value(QStringLiteral("network/public_web_url"), QString::fromStdString(web.url()));
    services.secrets.write(gui::startup::PUBLIC_WEB_TOKEN_SECRET, "bench-organiser-token");

    Clock::time_point setup_shown;
    auto deps = services.deps(folder.path());
    bench::offline(deps);
    deps.course_map_hosts = {"127.0.0.1"};
    deps.dialog_runner = [&setup_shown](QDialog&) {
        if (setup_shown == Clock::time_point())
            setup_shown = Clock::now();
        return static_cast<int>(QDialog::Accepted);
    };
    gui::main_window::MainWindow window(std::nullopt, std::move(deps));
    window.session().current_event_id = QStringLiteral("77");
    window.session().pending_event_competition_id = QStringLiteral("501");
    window.session().current_class_name = QStringLiteral("A1 110 cm");
    window.competition.load_startlist(
        {models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Klub", ""),
         models::make_rider(2, "L-2", "Szűcs Erzsébet", "H-2", "Főnix", "Klub", "")});

    double total = 0.0;
    double before_setup = 0.0;
    for (auto _ : state) {
        setup_shown = Clock::time_point();
        const Clock::time_point started = Clock::now();
        window.session().protocol_session().open_protocol();
        const Clock::time_point ended = Clock::now();
        total += std::chrono::duration<double>(ended - started).count();
        if (setup_shown != Clock::time_point())
            before_setup += std::chrono::duration<double>(setup_shown - started).count();
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["blocked_s"] = total / runs;
    state.counters["before_setup_s"] = before_setup / runs;
    state.counters["ratio_to_map_timeout"] = total / runs / COURSE_MAP_TIMEOUT_S;
}
BENCHMARK(BM_OpenProtocolWithASilentPublicWeb)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
