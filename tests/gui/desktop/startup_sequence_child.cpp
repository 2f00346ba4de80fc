// The desktop start-up sequence with scripted answers, run as a child process by the sequence tests.
// VYX_TEST_STARTUP_SCRIPT names a JSON file:
//   {"dialogs": [{"event_id", "role", "server_url", "venue_key"}...], "kavro_port": n, "record": path,
//    "packaged": bool, "wait_for_sent_report": bool}
// "packaged" runs as the installed program; "wait_for_sent_report" holds the first dialog until a crash
// report has gone out (or a minute has passed).
// Each dialog is answered in turn (accepted), and cancelled once the list runs out. Every dialog, box and
// the main window are written to "record" as JSON lines.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>

#include <nlohmann/json.hpp>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "app/paths.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "common/files.h"
#include "gui/desktop/desktop_startup.h"
#include "gui/desktop/startup_context.h"
#include "gui/look/scripted_prompter.h"
#include "gui/startup/event_selection_dialog.h"
#include "gui/startup/server_address_combo_box.h"
#include "net/client/local_services.h"
#include "pdf/pdf_text.h"

namespace
{
using nlohmann::json;
namespace desktop = vyx::gui::desktop;

// Loaded in main before run_desktop starts. record() and answer_dialog() both read it, so neither
// may run earlier.
json g_script;
// Moves on only when an answer is used. With two answers the dialogs are recorded as 0, 1 and 2,
// and the third is rejected.
std::size_t g_next_dialog = 0;

// Opens, appends and closes for each line, so what was recorded is already in the file if the
// process ends early. Append mode also keeps lines that were there before.
void record(const json& line)
{
    std::ofstream out(g_script.value("record", std::string()), std::ios::app);
    out << line.dump() << "\n";
}

// Answers nothing by itself; every box is recorded.
class RecordingPrompter final : public vyx::gui::look::Prompter
{
public:
    void information(QWidget*, const QString& title, const QString& text) override
    {
        record({{"box", "information"}, {"title", title.toStdString()}, {"text", text.toStdString()}});
    }
    void warning(QWidget*, const QString& title, const QString& text) override
    {
        record({{"box", "warning"}, {"title", title.toStdString()}, {"text", text.toStdString()}});
    }
    void critical(QWidget*, const QString& title, const QString& text) override
    {
        record({{"box", "critical"}, {"title", title.toStdString()}, {"text", text.toStdString()}});
    }
    // From here on the answers are those of a user who says no or cancels: false, no value or an
    // empty path. Unlike the three boxes above, these calls leave no line in the record.
    bool question(QWidget*, const QString&, const QString&, bool) override { return false; }
    std::optional<int> choice(QWidget*, const QString&, const QString&, const QStringList&, int) override
    {
        return std::nullopt;
    }
    std::optional<QString> text_input(QWidget*, const QString&, const QString&, const QString&,
                                      QLineEdit::EchoMode) override
    {
        return std::nullopt;
    }
    std::optional<QString> item_input(QWidget*, const QString&, const QString&, const QStringList&, int,
                                      bool) override
    {
        return std::nullopt;
    }
    std::optional<int> integer_input(QWidget*, const QString&, const QString&, int, int, int, int) override
    {
        return std::nullopt;
    }
    std::optional<double> number_input(QWidget*, const QString&, const QString&, double, double, double,
                                       int) override
    {
        return std::nullopt;
    }
    QString open_file_name(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QStringList open_file_names(QWidget*, const QString&, const QString&, const QString&) override
    {
        return {};
    }
    QString save_file_name(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString existing_directory(QWidget*, const QString&, const QString&) override { return {}; }
    bool print_dialog(QWidget*, QPrinter&, const QString&) override { return false; }
    bool print_preview(QWidget*, QPrinter&, const PaintPages&, const QString&, QSize) override
    {
        return false;
    }
};

// Looks every 50 ms until the folder exists and holds something, or the minute is up. It returns
// the same way in both cases, so a report that was not sent has to be noticed by the test itself.
void wait_for_sent_report()
{
    const auto sent = vyx::app::app_data_dir() / "diagnostics" / "sent";
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // With an error_code a folder that is not there yet gives false and no exception. is_empty is
    // reached only once is_directory is true.
    std::error_code error;
    while (std::chrono::steady_clock::now() < until &&
           (!std::filesystem::is_directory(sent, error) || std::filesystem::is_empty(sent, error)))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Plays the user for one dialog: records it, fills in the next answer and accepts. It returns the
// dialog's own result and not a fixed Accepted, so an accept() that the dialog refuses is passed
// on as such.
int answer_dialog(vyx::gui::startup::EventSelectionDialog& dialog)
{
    // Only the first dialog waits, and the wait blocks this thread without running its event loop.
    if (g_next_dialog == 0 && g_script.value("wait_for_sent_report", false))
        wait_for_sent_report();
    // Recorded before the list is checked, so a dialog that gets cancelled counts too: an empty
    // list still gives one line.
    record({{"dialog", g_next_dialog},
            {"notice", dialog.notice_label()->text().toStdString()},
            {"pdf_fallback", vyx::pdf::gui_pdf_reader_installed()}});
    const auto& dialogs = g_script["dialogs"];
    if (g_next_dialog >= dialogs.size())
        return QDialog::Rejected;
    // The index moves on before accept(), so a dialog shown again after a failed check gets the
    // next answer and not the same one.
    const json& answer = dialogs[g_next_dialog++];
    dialog.set_manual_mode(true);
    dialog.manual_id()->setText(QString::fromStdString(answer.value("event_id", std::string())));
    // An answer without a role counts as tower. findData gives -1 for a role that is not in the
    // list, which leaves nothing selected.
    dialog.role_list()->setCurrentIndex(
        dialog.role_list()->findData(QString::fromStdString(answer.value("role", std::string("tower")))));
    // A field left out of the answer is set to empty text, so nothing carried over from an earlier
    // dialog remains in it.
    dialog.server_address()->setText(QString::fromStdString(answer.value("server_url", std::string())));
    dialog.venue_key_field()->setText(QString::fromStdString(answer.value("venue_key", std::string())));
    dialog.accept();
    return dialog.result();
}

} // namespace

int main(int argc, char** argv)
{
    // getenv gives null when the variable is not set, and a path must not be built from a null
    // pointer.
    const char* script_path = std::getenv("VYX_TEST_STARTUP_SCRIPT");
    g_script = vyx::common::read_json_or_empty(script_path ? script_path : "");
    const int kavro_port = g_script.value("kavro_port", 8765);

    desktop::DesktopStartupHooks hooks;
    hooks.run_dialog = answer_dialog;
    hooks.make_prompter = [] { return std::make_unique<RecordingPrompter>(); };
    // Settings and secrets both live under app_data_dir(), which the parent test points at its own
    // folder; it reads the files there once this process has ended.
    hooks.make_settings = [] {
        return std::make_unique<vyx::app::SettingsStore>(vyx::app::app_data_dir() / "settings.ini");
    };
    hooks.make_secrets = [] {
        return std::make_unique<vyx::app::FileSecretStore>(vyx::app::app_data_dir() / "secrets" /
                                                           "secrets.json");
    };
    // Static, so the manager lives until the process ends and the hooks reach it without a
    // capture. It stays null until make_local_services runs, which the main window hook allows
    // for.
    static std::unique_ptr<vyx::net::client::LocalServiceManager> manager;
    hooks.make_local_services = [kavro_port](vyx::app::SecretStore& secrets) {
        vyx::net::client::LocalServiceOptions options;
        // The services are started from the program at VYX_PROGRAM_PATH, not from this test
        // executable.
        options.executable = VYX_PROGRAM_PATH;
        options.kavro_host = "127.0.0.1";
        manager = std::make_unique<vyx::net::client::LocalServiceManager>(options);
        return desktop::system_local_services(kavro_port, secrets, *manager);
    };
    // The venue server of these runs is on loopback, standing in for another machine of the venue.
    hooks.server_url_is_local = [](const std::string&) { return false; };
    hooks.on_main_window_shown = [](QWidget& window) {
        record({{"main_window", window.windowTitle().toStdString()},
                {"service_pids", manager ? manager->owned_pids() : std::vector<int>{}}});
        // The zero timer closes the window from the event loop, after this hook has returned. With
        // the window as context object the call is dropped if the window goes first.
        QTimer::singleShot(0, &window, [&window] { window.close(); });
    };
    // Set only when the script names it; otherwise the hooks keep their own default.
    if (g_script.contains("packaged"))
        hooks.packaged_build = g_script["packaged"].get<bool>();
    // The exit code goes back to the parent, which tells a clean end (0) from a crash (1) by it.
    return desktop::run_desktop(argc, argv, std::move(hooks));
}
