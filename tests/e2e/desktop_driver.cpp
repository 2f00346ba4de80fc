// The desktop itself on the road of one timed finish: the real start-up sequence in the server role,
// run as a child process by the road's fixture. VYX_E2E_ROAD_SCRIPT names a JSON file:
//   {"event_id", "competition_id", "kavro_port", "receiver", "venue_key", "record"}
// The event and role dialog is answered with the event and the server role, every question with Yes;
// the photocell receiver is the pseudo-terminal follower "receiver". Once the competition's start list
// is in, the driver opens its protocol, accepts the setup and the start preview, lets the beams time the
// rounds and selects the next rider after each finish. Whatever the window shows of the timed rider (grid
// time, rank, status, lock, badges, health) is written to "record" as a JSON line whenever it changes;
// of the riders finished before, a line carries only the rows whose shown values changed, so that a line
// costs the same at the last finish of a long start list as at the first.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTableWidgetItem>
#include <QTimer>
#include <QWidget>

#include "../support/pty_receiver.h"
#include "app/paths.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "common/files.h"
#include "gui/desktop/desktop_startup.h"
#include "gui/desktop/startup_context.h"
#include "gui/look/scripted_prompter.h"
#include "gui/main_window/main_window.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_widget.h"
#include "gui/screens/photocell_panel.h"
#include "gui/startup/event_selection_dialog.h"
#include "gui/startup/server_address_combo_box.h"
#include "net/client/local_services.h"

namespace
{
using nlohmann::json;
namespace desktop = vyx::gui::desktop;
using vyx::gui::main_window::MainWindow;
using vyx::gui::protocol::ProtocolWidget;

constexpr int POLL_MS = 50;
// Questions the scripted operator answers Yes to; far more than one road asks.
constexpr int YES_ANSWERS = 1000;

json g_script;
bool g_dialog_answered = false;
std::unique_ptr<vyx::net::client::LocalServiceManager> g_manager;

void record(json line)
{
    std::ofstream out(g_script.value("record", std::string()), std::ios::app);
    out << line.dump() << "\n";
}

std::string text_of(const QLabel* label)
{
    return label ? label->text().toStdString() : std::string();
}

int answer_dialog(vyx::gui::startup::EventSelectionDialog& dialog)
{
    if (g_dialog_answered)
        return QDialog::Rejected;
    g_dialog_answered = true;
    dialog.set_manual_mode(true);
    dialog.manual_id()->setText(QString::fromStdString(g_script.value("event_id", std::string())));
    dialog.role_list()->setCurrentIndex(dialog.role_list()->findData(QStringLiteral("server")));
    dialog.venue_key_field()->setText(QString::fromStdString(g_script.value("venue_key", std::string())));
    dialog.accept();
    return dialog.result();
}

// The operator at the protocol: opens it once the start list is in, answers its dialogs, arms the gates
// for each rider and reports what the window shows.
class Operator
{
public:
    explicit Operator(MainWindow& window) : m_window(window)
    {
        auto* timer = new QTimer(&window);
        timer->setInterval(POLL_MS);
        QObject::connect(timer, &QTimer::timeout, &window, [this] { tick(); });
        timer->start();
    }

private:
    void tick()
    {
        MainWindow& w = m_window;
        report_services();
        if (w.session().protocol_session().active_protocol_setup_dialog &&
            w.session().protocol_session().active_protocol_setup_dialog->isVisible()) {
            // The setup as the dialog proposes it, and IGEN to the start preview.
            w.session().protocol_session().active_protocol_setup_dialog->accept();
            return;
        }
        ProtocolWidget* protocol = w.session().round().protocol;
        if (!protocol) {
            if (!m_opening && w.competition.startlist.size() > 0 && w.venue_link_state.server_connection_ok &&
                !w.session().round().session_active) {
                m_opening = true;
                QTimer::singleShot(0, &w, [&w] { w.session().protocol_session().open_protocol(); });
            }
            report(nullptr);
            return;
        }
        if (!protocol->isVisible())
            return;
        if (m_row < 0) {
            next_round(*protocol, 0);
            write("ready", protocol);
        }
        const auto& riders = protocol->riders();
        if (m_row < static_cast<int>(riders.size())) {
            const auto& rider = riders[static_cast<std::size_t>(m_row)];
            // The last rider stays selected after the finish: it counts once.
            const bool counted = !m_finished.empty() && m_finished.back().first == m_row;
            if (rider && rider->status == "FINISHED" && rider->time && !w.live_timer->running && !counted) {
                m_finished.push_back({m_row, std::nullopt});
                write("finished", protocol);
                if (m_row + 1 < static_cast<int>(riders.size())) {
                    next_round(*protocol, m_row + 1);
                    write("selected", protocol);
                }
            }
        }
        report(protocol);
    }

    // The judge picks the rider's first obstacle cell; the gates are armed again for the round.
    void next_round(ProtocolWidget& protocol, int row)
    {
        m_row = row;
        m_window.session().round().reset_timer(false);
        protocol.table()->setCurrentCell(row, protocol.col("1"));
        for (int gate : {1, 2})
            m_window.photocell_panel->set_gate_active(gate, true);
    }

    static QString cell(ProtocolWidget& protocol, int row, std::string_view key)
    {
        const int column = protocol.col(key);
        if (row < 0 || column < 0)
            return {};
        QTableWidgetItem* item = protocol.table()->item(row, column);
        return item ? item->text() : QString();
    }

    // The time and rank cells of a grid row, read again only once the grid's model reports a change in
    // the row (or in its rows or columns as a whole): reading every finished row's cells each poll
    // would cost the driver more than the window's own work at the end of a long start list.
    const std::pair<QString, QString>& grid_texts(ProtocolWidget& protocol, int row) const
    {
        if (m_watched.data() != &protocol || m_watched.isNull()) {
            for (const QMetaObject::Connection& connection : m_watching)
                QObject::disconnect(connection);
            m_watching.clear();
            m_grid_texts.clear();
            m_watched = &protocol;
            QAbstractItemModel* model = protocol.table()->model();
            m_watching.push_back(QObject::connect(model, &QAbstractItemModel::dataChanged, &m_window,
                                                  [this](const QModelIndex& from, const QModelIndex& to) {
                                                      for (int changed = from.row(); changed <= to.row();
                                                           ++changed)
                                                          m_grid_texts.erase(changed);
                                                  }));
            const auto forget = [this] { m_grid_texts.clear(); };
            m_watching.push_back(
                QObject::connect(model, &QAbstractItemModel::rowsInserted, &m_window, forget));
            m_watching.push_back(
                QObject::connect(model, &QAbstractItemModel::rowsRemoved, &m_window, forget));
            m_watching.push_back(QObject::connect(model, &QAbstractItemModel::rowsMoved, &m_window, forget));
            m_watching.push_back(
                QObject::connect(model, &QAbstractItemModel::columnsInserted, &m_window, forget));
            m_watching.push_back(
                QObject::connect(model, &QAbstractItemModel::columnsRemoved, &m_window, forget));
            m_watching.push_back(QObject::connect(model, &QAbstractItemModel::modelReset, &m_window, forget));
            m_watching.push_back(
                QObject::connect(model, &QAbstractItemModel::layoutChanged, &m_window, forget));
        }
        auto found = m_grid_texts.find(row);
        if (found == m_grid_texts.end())
            found =
                m_grid_texts.emplace(row, std::pair(cell(protocol, row, "time"), cell(protocol, row, "rank")))
                    .first;
        return found->second;
    }

    // What a line carries of one rider: compared as it is read, written out only when it changed, so
    // that looking over every finished row each poll costs little beside the window's own work.
    struct RiderFields
    {
        bool present = false;
        std::string rider;
        int start_order = 0;
        bool in_grid = false;
        QString grid_time;
        QString grid_rank;
        std::optional<double> time;
        std::optional<int> rank;
        std::string status;
        bool operator==(const RiderFields&) const = default;

        json to_json() const
        {
            json out = json::object();
            if (!present)
                return out;
            out["rider"] = rider;
            out["start_order"] = start_order;
            if (in_grid) {
                out["grid_time"] = grid_time.toStdString();
                out["grid_rank"] = grid_rank.toStdString();
            }
            out["time"] = time ? json(*time) : json(nullptr);
            out["rank"] = rank ? json(*rank) : json(nullptr);
            out["status"] = status;
            return out;
        }
    };

    // The rider of a row as the protocol shows it; once the protocol is closed, as the window's start
    // list (the list the protocol edited) holds it, without grid cells.
    RiderFields rider_fields(ProtocolWidget* protocol, int row) const
    {
        RiderFields out;
        const auto& riders = protocol ? protocol->riders() : m_window.competition.startlist;
        if (row < 0 || row >= static_cast<int>(riders.size()))
            return out;
        const auto& rider = riders[static_cast<std::size_t>(row)];
        if (!rider)
            return out;
        out.present = true;
        out.rider = rider->rider_name;
        out.start_order = rider->order;
        if (protocol) {
            out.in_grid = true;
            const auto& [time, rank] = grid_texts(*protocol, row);
            out.grid_time = time;
            out.grid_rank = rank;
        }
        out.time = rider->time;
        out.rank = rider->rank;
        out.status = rider->status;
        return out;
    }

    // What the window shows of the timed rider and around it.
    json shown_state(ProtocolWidget* protocol) const
    {
        json out = rider_fields(protocol, m_row).to_json();
        out["row"] = m_row;
        out["protocol_open"] = protocol != nullptr;
        out["locked"] = m_window.session().round().state().protocol_lock_acquired &&
                        !(protocol && protocol->protocol_lock_lost());
        out["health"] = text_of(m_window.header_online_badge);
        out["badges"] = json{{"web", text_of(m_window.event_online_badge)},
                             {"cloud", text_of(m_window.cloud_sync_badge)},
                             {"health", text_of(m_window.header_online_badge)}};
        out["timer_running"] = m_window.live_timer->running;
        out["venue_pid"] = venue_pid();
        return out;
    }

    // The finished rows as the grid shows them now whose values differ from what a line last carried
    // of them (ranks move as later riders finish); from now on they count as carried.
    json changed_finished(ProtocolWidget* protocol)
    {
        json changed = json::array();
        // A closed protocol shows no rows; what they showed last stands.
        if (!protocol)
            return changed;
        for (auto& [row, carried] : m_finished) {
            RiderFields now = rider_fields(protocol, row);
            if (carried && *carried == now)
                continue;
            changed.push_back(now.to_json());
            carried = std::move(now);
        }
        return changed;
    }

    void write(const std::string& kind, ProtocolWidget* protocol)
    {
        json out = shown_state(protocol);
        out["kind"] = kind;
        out["finished"] = changed_finished(protocol);
        record(std::move(out));
    }

    // The venue server among the services this desktop started: the child running --kavro-server.
    static json venue_pid()
    {
        if (!g_manager)
            return nullptr;
        for (int pid : g_manager->owned_pids()) {
            std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
            const std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (command.find("--kavro-server") != std::string::npos)
                return pid;
        }
        return nullptr;
    }

    void report_services()
    {
        const std::vector<int> pids = g_manager ? g_manager->owned_pids() : std::vector<int>{};
        if (pids != m_pids) {
            m_pids = pids;
            record({{"kind", "services"}, {"service_pids", pids}, {"venue_pid", venue_pid()}});
        }
    }

    // A "shown" line whenever what the operator sees of the timed rider, or of a finished row, changed.
    void report(ProtocolWidget* protocol)
    {
        json shown = shown_state(protocol);
        json changed = changed_finished(protocol);
        if (shown == m_last_shown && changed.empty())
            return;
        m_last_shown = shown;
        shown["kind"] = "shown";
        shown["finished"] = std::move(changed);
        record(std::move(shown));
    }

    MainWindow& m_window;
    bool m_opening = false;
    int m_row = -1;
    // Each finished row with what a line last carried of it.
    std::vector<std::pair<int, std::optional<RiderFields>>> m_finished;
    // The grid whose cells are remembered, and what was read of its rows.
    mutable QPointer<ProtocolWidget> m_watched;
    mutable std::vector<QMetaObject::Connection> m_watching;
    mutable std::unordered_map<int, std::pair<QString, QString>> m_grid_texts;
    std::vector<int> m_pids;
    json m_last_shown;
};

} // namespace

int main(int argc, char** argv)
{
    const char* script_path = std::getenv("VYX_E2E_ROAD_SCRIPT");
    g_script = vyx::common::read_json_or_empty(script_path ? script_path : "");
    const int kavro_port = g_script.value("kavro_port", 0);
    const std::string receiver = g_script.value("receiver", std::string());

    desktop::DesktopStartupHooks hooks;
    hooks.run_dialog = answer_dialog;
    hooks.make_prompter = [] {
        auto prompter = std::make_unique<vyx::gui::look::ScriptedPrompter>();
        for (int i = 0; i < YES_ANSWERS; ++i)
            prompter->answer_question(true);
        return prompter;
    };
    hooks.make_settings = [] {
        return std::make_unique<vyx::app::SettingsStore>(vyx::app::app_data_dir() / "settings.ini");
    };
    hooks.make_secrets = [] {
        return std::make_unique<vyx::app::FileSecretStore>(vyx::app::app_data_dir() / "secrets" /
                                                           "secrets.json");
    };
    hooks.make_local_services = [kavro_port](vyx::app::SecretStore& secrets) {
        vyx::net::client::LocalServiceOptions options;
        options.executable = VYX_PROGRAM_PATH;
        options.kavro_host = "127.0.0.1";
        g_manager = std::make_unique<vyx::net::client::LocalServiceManager>(options);
        return desktop::system_local_services(kavro_port, secrets, *g_manager);
    };
    hooks.make_gateway_parts = [receiver] {
        vyx::hardware::LoRaGatewayParts parts;
        parts.list_ports = [receiver] {
            return std::vector<vyx::hardware::SerialPortInfo>{vyx::test::PtyReceiver::port_named(receiver)};
        };
        return parts;
    };
    // The server role keeps its venue server on this machine, on the port of this run.
    hooks.make_main_window = [kavro_port](const desktop::StartupContext& context) {
        context.settings->set_value(QStringLiteral("network/server_url"),
                                    QStringLiteral("http://127.0.0.1:%1").arg(kavro_port));
        context.settings->sync();
        return desktop::make_main_window(context);
    };
    hooks.on_main_window_shown = [](QWidget& window) {
        if (auto* main = dynamic_cast<MainWindow*>(&window))
            new Operator(*main);
        record({{"kind", "window"}, {"title", window.windowTitle().toStdString()}});
    };
    return desktop::run_desktop(argc, argv, std::move(hooks));
}
