#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "../../support/temp_dir.h"
#include "app/activity_log.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "app/tls_context.h"
#include "common/errors.h"
#include "common/files.h"
#include "gui/led/led_settings_dialog.h"
#include "gui/led/led_wall_dialog.h"
#include "gui/look/desktop_look.h"
#include "gui/look/screenshot.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/url_opener.h"
#include "gui/main_window/display_chooser.h"
#include "gui/main_window/main_window.h"
#include "gui/network/activity_log_window.h"
#include "gui/payments_window/payments_owner.h"
#include "gui/payments_window/payments_window.h"
#include "gui/protocol/competition_start_preview_dialog.h"
#include "gui/protocol/protocol_setup_dialog.h"
#include "gui/protocol/protocol_widget.h"
#include "gui/screens/photocell_settings_dialog.h"
#include "gui/screens/results_widget.h"
#include "gui/screens/startlist_widget.h"
#include "excel/charges_workbook.h"
#include "gui/network/championship_dialog.h"
#include "gui/network/developer_messages_dialog.h"
#include "gui/network/network_settings_dialog.h"
#include "gui/network/user_management_dialog.h"
#include "http/response.h"
#include "led/huidu_sdk_sender.h"
#include "loopback_server.h"
#include "net/client/kavro_sync_client.h"
#include "main_window_fixture.h"
#include "payments_window_harness.h"
#include "recording_main_window_services.h"

namespace vyx::gui::main_window
{
namespace
{

using nlohmann::json;

// Stored as the public web secret in SetUp and later compared with the X-Sync-Token header that
// the loopback web received.
constexpr const char* CREDENTIAL = "organiser-desktop-credential";

// The windows that later parts bring, as plain dialogs the test can tell apart.
class PaymentsStandIn final : public QDialog
{
public:
    explicit PaymentsStandIn(QWidget* parent) : QDialog(parent) {}
};
class LedWallStandIn final : public QDialog
{
public:
    explicit LedWallStandIn(QWidget* parent) : QDialog(parent) {}
};
class ProfileStandIn final : public QDialog
{
public:
    explicit ProfileStandIn(QWidget* parent) : QDialog(parent) {}
};

// The returned name is both the key into inspect and the kind kept in a Run, so the strings in the
// tests must match these exactly. A dialog class that is not listed comes back as "QDialog".
std::string kind_of(QDialog& dialog)
{
    if (dynamic_cast<network::NetworkSettingsDialog*>(&dialog))
        return "NetworkSettingsDialog";
    if (dynamic_cast<network::ChampionshipDialog*>(&dialog))
        return "ChampionshipDialog";
    if (dynamic_cast<DisplayChooser*>(&dialog))
        return "DisplayChooser";
    if (dynamic_cast<gui::led::LedSettingsDialog*>(&dialog))
        return "LedSettingsDialog";
    if (dynamic_cast<network::ActivityLogWindow*>(&dialog))
        return "ActivityLogWindow";
    if (dynamic_cast<PaymentsStandIn*>(&dialog) || dynamic_cast<payments_window::PaymentsWindow*>(&dialog))
        return "PaymentsWindow";
    if (dynamic_cast<LedWallStandIn*>(&dialog) || dynamic_cast<gui::led::LedWallDialog*>(&dialog))
        return "LedWallDialog";
    if (dynamic_cast<protocol::ProtocolSetupDialog*>(&dialog))
        return "ProtocolSetupDialog";
    if (dynamic_cast<protocol::CompetitionStartPreviewDialog*>(&dialog))
        return "CompetitionStartPreviewDialog";
    if (dynamic_cast<protocol::ProtocolWidget*>(&dialog))
        return "ProtocolWidget";
    if (dynamic_cast<screens::PhotocellSettingsDialog*>(&dialog))
        return "PhotocellSettingsDialog";
    if (dynamic_cast<ProfileStandIn*>(&dialog))
        return "OperatorProfileDialog";
    return "QDialog";
}

// A class of 200 starts as a big show has them: long names, the first 60 finished (some with faults,
// some eliminated or retired), the next one on course and the rest waiting.
models::RiderList class_of_200()
{
    static const char* const family[] = {"Kovács", "Szabó-Horváth", "Tóth",   "Nagy",
                                         "Szőke",  "Varga",         "Kiss",   "Molnár",
                                         "Németh", "Farkas",        "Balogh", "Papp-Gulyás"};
    static const char* const given[] = {"Ödön",     "Erzsébet", "Zsófia",    "Gergely", "Ágnes", "Levente",
                                        "Dorottya", "Bálint",   "Krisztina", "Ferenc",  "Réka",  "Tamás"};
    static const char* const horses[] = {"Szellő",     "Főnix",      "Csillagfény Dallas", "Villám",
                                         "Ezüstfelhő", "Quintero Z", "Balatoni Álom",      "Tündér"};
    static const char* const clubs[] = {"Kavró Lovassport Egyesület", "Szegedi Lovas Klub",
                                        "Dunakeszi Ugrólovas SE", "Őrségi Lovasudvar"};
    models::RiderList riders;
    for (int order = 1; order <= 200; ++order) {
        // The remainder picks the family name and the quotient the given name: order 13 gives
        // index 1 in both, "Szabó-Horváth Erzsébet". The pairs repeat after 144 starts, so orders
        // 1 and 145 share a name, and only the licence and horse numbers, which grow with the
        // order, tell them apart.
        const std::string name = std::string(family[order % 12]) + " " + given[(order / 12) % 12];
        auto rider = models::make_rider(order, "L-" + std::to_string(1000 + order), name,
                                        "H-" + std::to_string(5000 + order), horses[order % 8],
                                        clubs[order % 4], order % 3 == 0 ? "Ifjúsági" : "Felnőtt");
        if (order <= 60) {
            // Orders 17, 34 and 51 are eliminated, 23 and 46 retired, which leaves 55 of the first
            // 60 finished.
            rider->status = order % 17 == 0 ? "EL" : order % 23 == 0 ? "RET" : "FINISHED";
            if (rider->status == "FINISHED") {
                // Times run from 58.00 to at most 66.99. Order 7, for example, gets 58 + 259 / 100
                // = 60.59, with 2 * 4 = 8 jumping faults and 1 time fault, 9 in total. Eliminated
                // and retired riders get none of these values here.
                rider->time = 58.0 + (order * 37 % 900) / 100.0;
                rider->jumping_faults = (order % 5) * 4.0;
                rider->time_faults = order % 7 == 0 ? 1.0 : 0.0;
                rider->total_faults = rider->jumping_faults + rider->time_faults;
            }
        } else if (order == 61) {
            rider->status = "RUNNING";
        }
        riders.push_back(rider);
    }
    return riders;
}

bool a_chooser_exists()
{
    // allWidgets() also lists hidden widgets, so a chooser counts until it is destroyed. That is
    // stricter than asking whether it has disappeared from the screen.
    for (QWidget* widget : QApplication::allWidgets()) {
        if (dynamic_cast<DisplayChooser*>(widget))
            return true;
    }
    return false;
}

// A scoreboard controller that answers everything and does nothing.
class QuietController final : public vyx::led::HuiduController
{
public:
    // Reporting online lets code that asks first go on to its drawing calls, which then end in the
    // empty methods below.
    bool is_online() override { return true; }
    void test_screen(int) override {}
    void clear_screen() override {}
    void set_brightness(int) override {}
    void install_running_and_final_programs(int, int, const std::string&) override {}
    void install_clock_program(int, int) override {}
    void install_scrolling_text_program(int, int, const std::string&, const std::optional<std::string>&, bool,
                                        std::optional<int>, const std::string&) override
    {}
    void set_digit_value(double, int, int) override {}
    void send_bitmap(const vyx::led::MonoBitmap&, const std::filesystem::path&) override {}
};

// What a person would see wrong in a window: characters no font draws, Qt's own English button
// texts, and label texts cut off by their own width. One line per finding, naming the widget.
class WindowAudit
{
public:
    void check(QWidget& window, const std::string& name)
    {
        // A text that a finished job just set is laid out first, as the next turn of the loop would.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        check_text(window, name, window.windowTitle(), "title");
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            // Asks whether the widget would show if the window did, so the audit does not depend
            // on the window being on screen, and pages or fields hidden inside it are left out.
            if (!widget->isVisibleTo(&window))
                continue;
            const std::string where = name + " / " + describe(*widget);
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                check_text(*label, where, label->text(), "text");
                check_label_fits(*label, where);
            } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                check_text(*button, where, button->text(), "text");
                // Only buttons sitting directly in a button box are compared with Qt's own texts,
                // because that is where Qt supplies standard captions by itself.
                if (qobject_cast<QDialogButtonBox*>(button->parentWidget()))
                    check_translated(button->text(), where);
                // A menu's entries are actions and not child widgets with a text, so the walk over
                // the children would miss them. Both button classes that can carry a menu are
                // asked for it.
                if (auto* push = qobject_cast<QPushButton*>(button); push && push->menu())
                    check_menu(*push->menu(), where);
                if (auto* tool = qobject_cast<QToolButton*>(button); tool && tool->menu())
                    check_menu(*tool->menu(), where);
            } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
                check_text(*group, where, group->title(), "title");
            } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
                check_text(*edit, where, edit->placeholderText(), "placeholder");
                check_line_edit_fits(*edit, where);
            }
        }
    }
    // Looks at one level only: an entry that opens a submenu has its own text checked, but not the
    // entries below it.
    void check_menu(QMenu& menu, const std::string& where)
    {
        for (QAction* action : menu.actions()) {
            if (!action->isSeparator())
                check_text(menu, where + " menu", action->text(), "entry");
        }
    }
    void check_prompt(const look::PromptCall& call, const std::string& where)
    {
        // A recorded prompt is just two strings without a widget to ask for a font, so the check
        // names one itself.
        QFont font(QStringLiteral("Segoe UI"));
        for (const QString& text : {call.title, call.text}) {
            if (const QString missing = look::undrawable_characters(text, font); !missing.isEmpty())
                findings.push_back(where + " prompt: no font draws \"" + missing.toStdString() + "\" in \"" +
                                   text.toStdString() + "\"");
        }
    }

    // Findings are collected instead of failing at the first one, so that a single comparison with
    // an empty list prints them all.
    std::vector<std::string> findings;

private:
    static std::string describe(QWidget& widget)
    {
        const QString name = widget.objectName();
        // Gives for example "QLabel#title" for a label whose object name is title, and plain
        // "QLabel" when it has none.
        return std::string(widget.metaObject()->className()) +
               (name.isEmpty() ? "" : "#" + name.toStdString());
    }
    void check_text(QWidget& widget, const std::string& where, const QString& text, const char* what)
    {
        // Uses the font of the widget that shows the text, as two widgets in one window may draw
        // the same character with different fonts.
        if (const QString missing = look::undrawable_characters(text, widget.font()); !missing.isEmpty())
            findings.push_back(where + " " + what + ": no font draws \"" + missing.toStdString() +
                               "\" in \"" + text.toStdString() + "\"");
    }
    void check_translated(QString text, const std::string& where)
    {
        static const QStringList english = {
            "Cancel", "Yes",      "No",         "Save",      "Close",           "Apply",
            "Open",   "Discard",  "Reset",      "Help",      "Abort",           "Retry",
            "Ignore", "Save All", "Yes to All", "No to All", "Restore Defaults"};
        // Qt marks keyboard shortcuts with an ampersand, so "&Cancel" must lose it before it can
        // match "Cancel". The text is taken by value because it is changed here.
        text.remove(QLatin1Char('&'));
        if (english.contains(text))
            findings.push_back(where + ": Qt's English button text \"" + text.toStdString() + "\"");
    }
    // A field's text, or its placeholder while it is empty, within the room the field gives it (Qt
    // elides a placeholder that does not fit, and scrolls a text).
    void check_line_edit_fits(QLineEdit& edit, const std::string& where)
    {
        const QString text = edit.text().isEmpty() ? edit.placeholderText() : edit.text();
        // In the other echo modes the field draws something other than its text, so the text's
        // width would say nothing. A width of one pixel or less means the field has not been laid
        // out.
        if (text.isEmpty() || edit.echoMode() != QLineEdit::Normal || edit.width() <= 1)
            return;
        // QLineEdit fills such an option for itself in a protected method, so the audit builds an
        // equal one from the field's public properties. The style needs it to tell how much of the
        // field its frame takes.
        QStyleOptionFrame option;
        option.initFrom(&edit);
        option.rect = edit.contentsRect();
        option.lineWidth =
            edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
        option.midLineWidth = 0;
        option.state |= QStyle::State_Sunken;
        option.features = QStyleOptionFrame::None;
        const QMargins margins = edit.textMargins();
        // Qt keeps two pixels free on either side of the text.
        const int available =
            edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit).width() -
            margins.left() - margins.right() - 4;
        const int wide = edit.fontMetrics().horizontalAdvance(text);
        // With a contents rectangle of 120 px and no text margins, 116 px are available: a text of
        // 116 px passes and one of 117 px is reported.
        if (wide > available)
            findings.push_back(where + ": field text " + std::to_string(wide) + " px wide in " +
                               std::to_string(available) + " px: \"" + text.toStdString() + "\"");
    }
    void check_label_fits(QLabel& label, const std::string& where)
    {
        const QString text = label.text();
        // Rich text is skipped because the font metrics would measure the tags as if they were
        // drawn.
        if (text.isEmpty() || label.textFormat() == Qt::RichText || Qt::mightBeRichText(text) ||
            label.width() <= 1)
            return;
        const QRect room = label.contentsRect();
        if (label.wordWrap()) {
            // heightForWidth() speaks of the whole label, so the part outside the contents is
            // taken off before comparing. A label 40 high with 38 inside that needs 44 gives 39 <
            // 42 and is reported. The added pixel forgives rounding.
            if (room.height() + 1 < label.heightForWidth(label.width()) - (label.height() - room.height()))
                findings.push_back(where + ": wrapped text cut at the bottom: \"" + text.toStdString() +
                                   "\"");
            return;
        }
        // Without word wrap only explicit line breaks split the text, so the widest single line
        // decides.
        int widest = 0;
        for (const QString& line : text.split(QLatin1Char('\n')))
            widest = std::max(widest, label.fontMetrics().horizontalAdvance(line));
        // The margin applies on both sides, the indent once. Qt uses a negative indent for "not
        // set", which must not add room, hence the lower bound of zero. With 100 px available, 101
        // still passes and 102 is reported.
        const int available = room.width() - 2 * label.margin() - std::max(0, label.indent());
        if (widest > available + 1)
            findings.push_back(where + ": text " + std::to_string(widest) + " px wide in " +
                               std::to_string(available) + " px: \"" + text.toStdString() + "\"");
    }
};

// Tests change the shared members (runs, inspect, payments_fail, real_windows and the settings)
// and then call build(). The injected functions read the flags and handlers when a window is
// opened, not when the main window is built, so they may still be changed in between.
class WindowLaunchersTest : public test::TempDataDirTest
{
protected:
    // One modal run as the recording runner saw it.
    struct Run
    {
        std::string kind;
        QWidget* parent = nullptr;
        // Taken before the dialog's handler runs, so it tells whether a chooser still existed at
        // the moment this dialog was about to open.
        bool chooser_alive = false;
    };

    void SetUp() override
    {
        // The base comes first because it provides the data directory. The journal's paths are
        // redirected into that directory before any window is built, so the entries stay inside
        // the test.
        TempDataDirTest::SetUp();
        std::filesystem::create_directories(data_dir() / "logs");
        app::set_activity_log_paths(app::ActivityLogPaths{data_dir() / "logs" / "activity-log.jsonl",
                                                          data_dir() / "fallback-activity-log.jsonl"});
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        fake = std::make_shared<test::RecordingMainWindowServices>();
        releases.router().get("/api/updates/latest", [](const http::Request&) {
            return http::json_response(json{{"available", false}, {"latest_version", nullptr}});
        });
        // The release server speaks TLS with a certificate from its own authority, which has to be
        // registered before a client will accept the connection.
        const auto pem = common::read_file(releases.ca_file());
        ASSERT_TRUE(pem && app::add_test_certificate_authority(*pem));
        releases.start();
        // The public web the windows talk to; it notes the credential each call carried.
        for (const char* path :
             {"/api/admin/users", "/api/support/messages", "/api/admin/sync/championships"}) {
            // One handler serves the three paths and returns all three lists empty, so whichever
            // window asks finds the key it needs. The lock is held because a request may be
            // handled on another thread than the one the test reads from.
            web.router().get(path, [this, path](const http::Request& request) {
                const std::lock_guard lock(web_mutex);
                web_tokens[path] = request.headers().value("X-Sync-Token");
                return http::json_response(json{{"accounts", json::array()},
                                                {"messages", json::array()},
                                                {"championships", json::array()}});
            });
        }
        web.start();
        // Read after start(), when the server is listening at the address that is stored here.
        settings->set_value("network/public_web_url", QString::fromStdString(web.url("")));
        // Nothing answers here: the venue server stays unreachable.
        settings->set_value("network/server_url", "http://127.0.0.1:9");
        secrets.write(PUBLIC_WEB_TOKEN_SECRET, CREDENTIAL);
    }
    void TearDown() override
    {
        // The window goes first, while the journal paths and the fixture's settings, secrets and
        // prompter it was given are still in place.
        window.reset();
        app::set_activity_log_paths(std::nullopt);
        TempDataDirTest::TearDown();
    }

    // With false, the payments, LED wall and profile factories stay unset, which is how the window
    // learns that it cannot open them.
    MainWindowDeps deps(bool with_factories = true)
    {
        MainWindowDeps d;
        d.settings = settings.get();
        d.secrets = &secrets;
        d.prompter = &prompter;
        d.screens = &screens;
        d.url_opener = &opener;
        d.gateway_parts.list_ports = [] { return std::vector<hardware::SerialPortInfo>{}; };
        // The federation portal is never reached: the import answers with the event's saved competitions.
        d.event_import = vyx::test::offline_portal_import;
        d.led_controller_factory = [](const std::string&, int) {
            return std::make_unique<QuietController>();
        };
        // The dialog is not executed here, so no test blocks on a modal loop; a handler that needs
        // it on screen has to show it. The run is recorded before its handler is called, so
        // anything opened from inside a handler is listed after it.
        d.dialog_runner = [this](QDialog& dialog) {
            const std::string kind = kind_of(dialog);
            runs.push_back({kind, dialog.parentWidget(), a_chooser_exists()});
            if (const auto found = inspect.find(kind); found != inspect.end())
                return found->second(dialog);
            return int(QDialog::Rejected);
        };
        // The start-up job fails as it would with an unreachable server, so the window comes up
        // with the event it was given and no context from there.
        d.startup_context_job = [](net::client::SyncConfig) -> StartupContext {
            throw UserError("A központi szerver nem érhető el.");
        };
        d.services = test::RecordingMainWindowServices::install(fake);
        d.data_dir = data_dir();
        d.update_service_url = releases.url("");
        if (with_factories) {
            d.payments_window = [this](const PaymentsWindowRequest& request) -> std::unique_ptr<QDialog> {
                // Stored before the possible throw, so a test can examine the request even when
                // the window could not be made.
                payment_requests.push_back(request);
                if (payments_fail)
                    throw UserError("A fizetési ablak nem épült fel.");
                if (real_windows)
                    return real_payments_window(request);
                return std::make_unique<PaymentsStandIn>(request.parent);
            };
            d.led_wall_window = [this](const LedWallWindowRequest& request) -> std::unique_ptr<QDialog> {
                if (real_windows) {
                    gui::led::LedWallDialogDeps wall;
                    wall.config = request.config;
                    wall.settings = settings.get();
                    wall.competitions = request.competitions;
                    wall.prompter = &prompter;
                    wall.url_opener = &opener;
                    wall.screens = &screens;
                    // The real editor gets a runner of its own that refuses every dialog, so
                    // nothing it opens can block the test or appear in runs.
                    wall.dialog_runner = [](QDialog&) { return int(QDialog::Rejected); };
                    return std::make_unique<gui::led::LedWallDialog>(std::move(wall), request.parent);
                }
                return std::make_unique<LedWallStandIn>(request.parent);
            };
            d.operator_profile = [this](app::SettingsStore& store, QWidget* parent,
                                        net::client::KavroSyncClient& client) {
                // The address and URL are noted during the call; the client is only a reference
                // here, so its URL is copied for the later check.
                profile_store = &store;
                profile_server = client.config().server_url;
                return std::make_unique<ProfileStandIn>(parent);
            };
        }
        return d;
    }

    MainWindow& build(bool with_factories = true)
    {
        portal::EventCatalogItem event;
        event.id = "4321";
        event.source = "dijugratas";
        event.name = "Tavaszi díjugrató verseny";
        // The new window is constructed before the assignment destroys an old one. A test that
        // builds several times therefore resets the member first, so that two main windows do not
        // share the settings and the journal.
        window = std::make_unique<MainWindow>(event, deps(with_factories));
        window->session().current_event_id = QStringLiteral("4321");
        // The start-up's own health checks and jobs are done before a launcher runs.
        QCoreApplication::processEvents();
        // With the timer stopped and the recorder emptied, a test counts only the service calls
        // that its own actions caused.
        window->timers.server_health_timer->stop();
        fake->clear();
        return *window;
    }

    // The text must match exactly. An unknown one is reported as a failure with the text itself,
    // and null is returned.
    QAction* menu_entry(const QString& text) const
    {
        for (QAction* action : window->settings_menu->actions()) {
            if (action->text() == text)
                return action;
        }
        ADD_FAILURE() << text.toStdString();
        return nullptr;
    }

    // The real payments window over a charges workbook of the class's riders, as the desktop builds it.
    std::unique_ptr<QDialog> real_payments_window(const PaymentsWindowRequest& request)
    {
        // Takes orders 1 to 40 and stops at 41. Each rider gets two charges, 9000 and 14000, with
        // long class names, so that the table has realistic rows to lay out.
        std::vector<vyx::test::ChargesFixtureRow> rows;
        for (const models::RiderPtr& rider : class_of_200()) {
            if (rider->order > 40)
                break;
            rows.push_back({rider->license_no,
                            rider->rider_name,
                            rider->horse_no,
                            rider->horse_name,
                            12000.0,
                            {{"1.) 100 cm Hiba-idő", 9000.0}, {"2.) 110 cm Nagydíj", 14000.0}}});
        }
        const std::filesystem::path file = data_dir() / "charges.xlsx";
        vyx::test::write_charges_workbook(file, rows);
        // This local hides the fixture's window member until the function ends; the main window is
        // reached through the request's parent instead.
        payments_window::PaymentsWindowDeps window;
        window.settings = settings.get();
        window.secrets = &secrets;
        window.prompter = &prompter;
        window.url_opener = &opener;
        window.screens = &screens;
        window.dialog_runner = [](QDialog&) { return int(QDialog::Rejected); };
        // The workbook is read back from the file just written, so the charges pass through the
        // real reader. The file therefore has to be written before this call.
        return std::make_unique<payments_window::PaymentsWindow>(
            std::move(window), request.owner, request.parent, request.event_id.toStdString(),
            payments_window::PrefetchedCharges{file.string(), excel::read_charges_file(file)},
            request.competitions, request.result_classes, request.startlist_online, false);
    }

    std::vector<std::string> run_kinds() const
    {
        std::vector<std::string> kinds;
        for (const Run& run : runs)
            kinds.push_back(run.kind);
        return kinds;
    }

    std::vector<std::tuple<std::string, std::string, std::string>> journal() const
    {
        std::vector<std::tuple<std::string, std::string, std::string>> entries;
        // The start entry is left out, so a test can compare the journal with exactly what its own
        // launcher wrote, or expect it to be empty.
        for (const auto& entry : app::read_activities()) {
            if (entry.action != "Program elindítva")
                entries.emplace_back(entry.category, entry.action, entry.details);
        }
        return entries;
    }

    json diagnostic(const std::string& section) const
    {
        std::ifstream file(data_dir() / "diagnostics" / "current-context.json");
        // Parsing without exceptions turns a missing or half-written file into a value that is no
        // object, and the caller gets null instead of an exception.
        const json context = json::parse(file, nullptr, false);
        return context.is_object() && context.contains(section) ? context[section]["details"] : json();
    }

    std::string token_seen(const std::string& path)
    {
        // Returns a copy made under the lock, because a request may be changing the map at the
        // same time. An empty string also stands for a path that has not been called yet, which
        // lets a test wait for it.
        const std::lock_guard lock(web_mutex);
        const auto found = web_tokens.find(path);
        return found != web_tokens.end() ? found->second : std::string();
    }

    app::MemorySecretStore secrets;
    look::ScriptedPrompter prompter;
    look::RecordingUrlOpener opener;
    // A single primary screen whose usable height is 1040 of 1080, so window placement does not
    // depend on the machine running the tests.
    look::FixedScreenProvider screens{
        {look::ScreenInfo{"screen-0", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true}}};
    std::unique_ptr<app::SettingsStore> settings;
    std::shared_ptr<test::RecordingMainWindowServices> fake;
    std::unique_ptr<MainWindow> window;
    // Before the servers: a call a window's job still makes while the fixture goes must find them.
    std::mutex web_mutex;
    std::map<std::string, std::string> web_tokens;
    vyx::test::TlsLoopbackServer releases;
    vyx::test::LoopbackServer web;

    // Grows across builds within one test, so loops that build again clear it before they trigger
    // a launcher.
    std::vector<Run> runs;
    // What the runner does with a window of the kind, and what it answers.
    std::map<std::string, std::function<int(QDialog&)>> inspect;
    std::vector<PaymentsWindowRequest> payment_requests;
    bool payments_fail = false;
    bool real_windows = false; // the real payments window and wall editor instead of stand-ins
    app::SettingsStore* profile_store = nullptr;
    std::string profile_server;
};

TEST_F(WindowLaunchersTest, EveryEntryOpensItsWindowOverTheMainWindow)
{
    struct Case
    {
        const char* name;
        std::function<void(MainWindow&)> trigger;
        std::string modal;   // the kind run modally; empty: a window shown beside the main window
        std::string journal; // the entry's action; empty: none
        std::string category;
        std::string details;
    };
    // The action is looked up when the case runs and not when the table is made, since each round
    // has its own main window and menu.
    const auto entry = [this](const char* text) {
        return [this, text](MainWindow&) { menu_entry(QString::fromUtf8(text))->trigger(); };
    };
    const auto row = [](const char* key) {
        return [key](MainWindow& w) { w.system_overview_rows.at(QString::fromLatin1(key)).action->click(); };
    };
    const Case cases[] = {
        {"Bajnokság kezelése", entry("Bajnokság kezelése"), "ChampionshipDialog", "Bajnokságkezelő megnyitva",
         "Bajnokság", "4321"},
        {"Kezelői profil", entry("Kezelői profil"), "OperatorProfileDialog", "", "", ""},
        {"Tevékenységnapló", entry("Tevékenységnapló"), "ActivityLogWindow", "Tevékenységnapló megnyitva",
         "Program", ""},
        {"Többgépes kapcsolat", entry("Többgépes kapcsolat"), "NetworkSettingsDialog", "", "", ""},
        {"Szerver row", row("server"), "NetworkSettingsDialog", "", "", ""},
        {"Kijelzők row", row("displays"), "DisplayChooser", "", "", ""},
        {"Elszámolás", [](MainWindow& w) { w.footer_settlement_button->click(); }, "PaymentsWindow",
         "Fizetési ablak megnyitva", "Fizetés", "4321"},
        {"Felhasználók és üzenetek", entry("Felhasználók és üzenetek"), "",
         "Felhasználók és üzenetek megnyitva", "Program", ""},
        {"Levelezés a fejlesztővel", entry("Levelezés a fejlesztővel"), "", "Fejlesztői levelezés megnyitva",
         "Program", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = build();
        runs.clear();
        c.trigger(w);
        // A window shown beside the main one does not go through the dialog runner, so an empty
        // list is the expected sign of a non-modal opening.
        if (c.modal.empty()) {
            EXPECT_TRUE(runs.empty());
        } else {
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0].kind, c.modal);
            EXPECT_EQ(runs[0].parent, &w);
        }
        using Entry = std::tuple<std::string, std::string, std::string>;
        const auto entries = journal();
        if (c.journal.empty())
            EXPECT_TRUE(entries.empty());
        else
            EXPECT_EQ(entries, std::vector<Entry>({{c.category, c.journal, c.details}}));
        // The window is destroyed before the journal file is removed, so whatever it still writes
        // while closing cannot leak into the next case.
        window.reset();
        std::filesystem::remove(data_dir() / "logs" / "activity-log.jsonl");
    }
}

TEST_F(WindowLaunchersTest, EveryWindowTheLaunchersOpenSpeaksHungarianDrawsEveryCharacterAndCutsNoText)
{
    // The start-up's look: the program's style, fonts and Qt's Hungarian texts.
    look::install_desktop_look(*qApp);
    real_windows = true;
    WindowAudit audit;
    std::set<std::string> seen;
    // Shared by the handlers below. The runner does not execute the dialog, so it has to be shown
    // here and its events processed before any width can be measured.
    const auto look_at = [&](QDialog& dialog) {
        const std::string kind = kind_of(dialog);
        if (!dialog.isVisible())
            dialog.show();
        // The protocol opens maximized: on the walk's screen of 1920 x 1080 that is this size.
        if (kind == "ProtocolWidget") {
            // Leaves the maximized state first, since a maximized window's size belongs to the
            // window system and the fixed geometry might not hold.
            dialog.showNormal();
            dialog.setGeometry(0, 0, 1920, 1040);
        }
        QCoreApplication::processEvents();
        audit.check(dialog, kind);
        look::save_screenshot(dialog, QString::fromStdString("launcher-" + kind));
        seen.insert(kind);
        return int(QDialog::Rejected);
    };
    for (const char* kind : {"ChampionshipDialog", "ActivityLogWindow", "NetworkSettingsDialog",
                             "LedSettingsDialog", "PaymentsWindow", "LedWallDialog",
                             "CompetitionStartPreviewDialog", "ProtocolWidget", "PhotocellSettingsDialog"})
        inspect[kind] = look_at;
    // The setup is accepted, so that the protocol window opens behind it.
    inspect["ProtocolSetupDialog"] = [&](QDialog& dialog) {
        look_at(dialog);
        dialog.hide();
        return int(QDialog::Accepted);
    };
    // The chooser is looked at and then asked for the wall editor.
    inspect["DisplayChooser"] = [&](QDialog& dialog) {
        look_at(dialog);
        // Card 1 is the LED wall. The click sets the chooser's result, and returning that result
        // is what makes the main window go on to open the wall editor.
        dynamic_cast<DisplayChooser&>(dialog).card_buttons().at(1)->click();
        return dialog.result();
    };
    MainWindow& w = build();
    w.session().round().state().imported_file = QString::fromStdString((data_dir() / "loaded.xlsx").string());
    w.session().files().named_result_excel_file = data_dir() / "named_result.xlsx";
    w.session().current_class_name = QStringLiteral("1.) 100 cm Hiba-idő");
    // The order matters: the riders are loaded into the session first, then the start list box is
    // filled from the session's lists, and the results are refreshed last, so the audit sees full
    // tables.
    w.competition.load_startlist(class_of_200());
    w.resize(1440, 900);
    w.startlist_box->load_riders(w.session().lists().main_startlist_riders(),
                                 std::string(w.rule_engine.mode()));
    w.session().lists().refresh_results();
    w.show();
    QTest::qWait(50);
    audit.check(w, "MainWindow");
    // The settings menu hangs on the window as a popup and its entries are actions, so the audit
    // of the window does not cover them.
    audit.check_menu(*w.settings_menu, "MainWindow / Beállítások");
    look::save_screenshot(w, QStringLiteral("launcher-MainWindow"));

    for (const char* text : {"Bajnokság kezelése", "Tevékenységnapló", "Többgépes kapcsolat"})
        menu_entry(QString::fromUtf8(text))->trigger();
    for (const char* row : {"photocells", "displays", "course"})
        w.system_overview_rows.at(QString::fromLatin1(row)).action->click();
    // The chooser's handler picks the wall, so the small board's settings are not reached that way
    // and are opened directly.
    w.open_led_settings();
    w.footer_settlement_button->click();
    w.session().protocol_session().open_protocol();
    w.open_user_management();
    w.open_developer_messages();
    // These three are shown beside the main window and bypass the runner, so they are fetched from
    // the pointers the window keeps and audited separately from look_at.
    const std::pair<const char*, QDialog*> beside[] = {
        {"CourseDataEditor", w.active_course_data_dialog.data()},
        {"UserManagementDialog", w.active_user_management_dialog.data()},
        {"DeveloperMessagesDialog", w.active_developer_messages_dialog.data()},
    };
    for (const auto& [kind, dialog] : beside) {
        ASSERT_NE(dialog, nullptr) << kind;
        QCoreApplication::processEvents();
        audit.check(*dialog, kind);
        look::save_screenshot(*dialog, QStringLiteral("launcher-") + QString::fromLatin1(kind));
    }
    // The prompter recorded the messages instead of showing them; their texts are checked here,
    // after every launcher has run.
    for (const auto& call : prompter.calls())
        audit.check_prompt(call, "MainWindow");
    // Guards against a walk that finds nothing wrong because a window did not open. The start
    // preview has a handler above but is not in this set, so its opening would fail the
    // comparison.
    EXPECT_EQ(seen, (std::set<std::string>{"ActivityLogWindow", "ChampionshipDialog", "DisplayChooser",
                                           "LedSettingsDialog", "LedWallDialog", "NetworkSettingsDialog",
                                           "PaymentsWindow", "PhotocellSettingsDialog", "ProtocolSetupDialog",
                                           "ProtocolWidget"}));
    EXPECT_EQ(audit.findings, std::vector<std::string>());
    w.hide();
}

TEST_F(WindowLaunchersTest, AnEntryWithoutItsWindowIsDisabledAndSaysWhatIsMissing)
{
    QString wall_tooltip;
    bool wall_enabled = true;
    inspect["DisplayChooser"] = [&](QDialog& dialog) {
        // The button's state is copied out while the runner still holds the dialog, because the
        // chooser is gone once open_display_settings() returns.
        const auto& buttons = dynamic_cast<DisplayChooser&>(dialog).card_buttons();
        wall_enabled = buttons.at(1)->isEnabled();
        wall_tooltip = buttons.at(1)->toolTip();
        return int(QDialog::Rejected);
    };
    MainWindow& w = build(false);
    // Has to run before the table is built, as the table copies the two wall values that this call
    // fills in.
    w.open_display_settings();
    const std::tuple<const char*, bool, QString, QString> entries[] = {
        {"Elszámolás", w.footer_settlement_button->isEnabled(), w.footer_settlement_button->toolTip(),
         "Az elszámolási ablak ebben a programváltozatban még nem érhető el."},
        {"Kezelői profil", w.operator_profile_action->isEnabled(), w.operator_profile_action->toolTip(),
         "A kezelői profil ebben a programváltozatban még nem érhető el."},
        {"Nagy LED-fal műsorvezérlése", wall_enabled, wall_tooltip,
         "A nagy LED-fal műsorvezérlője ebben a programváltozatban még nem érhető el."},
    };
    for (const auto& [name, enabled, tooltip, expected] : entries) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(enabled);
        EXPECT_EQ(tooltip, expected);
    }
    // Qt menus do not show the tooltips of their actions unless told to, and without that the
    // explanation on the disabled profile entry would stay unseen.
    EXPECT_TRUE(w.settings_menu->toolTipsVisible());
    // The entries that have their window stay enabled.
    window.reset();
    MainWindow& full = build(true);
    EXPECT_TRUE(full.footer_settlement_button->isEnabled());
    EXPECT_TRUE(full.operator_profile_action->isEnabled());
    EXPECT_TRUE(full.footer_settlement_button->toolTip().isEmpty());
}

TEST_F(WindowLaunchersTest, TheDisplayChooserClosesBeforeTheChosenWindowOpens)
{
    struct Case
    {
        const char* name;
        // An index into card_buttons(); the negative value selects the close button instead, which
        // must open nothing further.
        int card; // -1: "Bezárás"
        std::vector<std::string> kinds;
        std::vector<std::string> journal;
    };
    const Case cases[] = {
        {"small scoreboard", 0, {"DisplayChooser", "LedSettingsDialog"}, {}},
        {"LED wall", 1, {"DisplayChooser", "LedWallDialog"}, {"Vizuális műsorvezérlő megnyitva"}},
        {"closed", -1, {"DisplayChooser"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList texts;
        QSize size;
        QSize minimum;
        inspect["DisplayChooser"] = [&](QDialog& dialog) {
            auto& chooser = dynamic_cast<DisplayChooser&>(dialog);
            size = chooser.size();
            minimum = chooser.minimumSize();
            // Title, labels, card buttons and close button are gathered in a fixed sequence, so
            // the single list compared below checks both the wording and the order of the labels.
            texts = {chooser.windowTitle()};
            for (QLabel* label : chooser.findChildren<QLabel*>())
                texts << label->text();
            for (QPushButton* button : chooser.card_buttons())
                texts << button->text();
            texts << chooser.close_button()->text();
            (c.card < 0 ? chooser.close_button() : chooser.card_buttons().at(c.card))->click();
            return chooser.result();
        };
        MainWindow& w = build();
        runs.clear();
        w.open_display_settings();
        EXPECT_EQ(run_kinds(), c.kinds);
        // The chooser must exist during its own run and be destroyed before the next window's run.
        // One that was merely hidden would still be found and fail the second half.
        for (const Run& run : runs)
            EXPECT_EQ(run.chooser_alive, run.kind == "DisplayChooser") << run.kind;
        std::vector<std::string> actions;
        for (const auto& [category, action, details] : journal())
            actions.push_back(action);
        EXPECT_EQ(actions, c.journal);

        EXPECT_EQ(size, QSize(760, 350));
        EXPECT_EQ(minimum, QSize(640, 320));
        EXPECT_EQ(texts,
                  QStringList({
                      "Kijelzők",
                      "Kijelzők vezérlése",
                      "Válaszd ki, hogy a kis eredményjelzőt vagy a nagy LED-falat szeretnéd beállítani.",
                      "Kis LED-tábla",
                      "A Huidu eredményjelző kapcsolata, mérete, fényereje, frissítése és tesztképe.",
                      "Nagy LED-fal",
                      "Szöveg, kép, videó, visszaszámlálás, eredmények, rétegek és vizuális elrendezés.",
                      "Kis LED-tábla beállításai",
                      "Nagy LED-fal műsorvezérlése",
                      "Bezárás",
                  }));
        window.reset();
        std::filesystem::remove(data_dir() / "logs" / "activity-log.jsonl");
    }
}

TEST_F(WindowLaunchersTest, AcceptedNetworkSettingsRedrawTheRoleAndAskTheServerAgainLater)
{
    for (const bool accepted : {true, false}) {
        SCOPED_TRACE(accepted ? "accepted" : "cancelled");
        QString display_address;
        inspect["NetworkSettingsDialog"] = [&](QDialog& dialog) {
            display_address = dynamic_cast<network::NetworkSettingsDialog&>(dialog).display_field()->text();
            // The handler stores the new role in both rounds. Only the returned result differs, so
            // the cancelled round shows that the window does not act on the settings without an
            // accept.
            settings->set_value("network/role", "server");
            return int(accepted ? QDialog::Accepted : QDialog::Rejected);
        };
        settings->set_value("network/role", "office");
        MainWindow& w = build();
        // Starts from a known good connection, so that the reset after an accept, and its absence
        // after a cancel, can both be seen.
        w.venue_link_state.server_connection_checked = true;
        w.venue_link_state.server_connection_ok = true;
        w.venue_link_state.server_connection_detail = "kliens: http://127.0.0.1:9";

        w.open_network_settings();
        // The dialog is opened for the event on screen.
        EXPECT_TRUE(display_address.contains("event_id=4321")) << display_address.toStdString();
        EXPECT_EQ(w.role_badge->text(), accepted ? "Elsődleges toronyszerver" : "Versenyiroda");
        // The deletion controls follow the accepted role at once.
        EXPECT_EQ(w.header_clear_event_button->isEnabled(), accepted);
        EXPECT_EQ(w.clear_results_action->isEnabled(), accepted);
        // After an accept the old verdict no longer belongs to the server now configured, so it
        // returns to "not checked" until the next poll. A cancel leaves all three values as they
        // were.
        EXPECT_EQ(w.venue_link_state.server_connection_checked, !accepted);
        EXPECT_EQ(w.venue_link_state.server_connection_ok, !accepted);
        EXPECT_EQ(w.venue_link_state.server_connection_detail,
                  accepted ? "ellenőrzés folyamatban" : "kliens: http://127.0.0.1:9");
        EXPECT_EQ(fake->count("update_online_badge"), accepted ? 1 : 0);
        // The new server gets a moment before it is asked.
        EXPECT_EQ(fake->count("poll_server_health"), 0);
        // An accept is followed by exactly one poll, waited for up to 30 seconds. For a cancel the
        // test lets 2300 ms pass and then expects that none came.
        if (accepted)
            EXPECT_TRUE(QTest::qWaitFor([&] { return fake->count("poll_server_health") == 1; }, 30000));
        else
            QTest::qWait(2300);
        EXPECT_EQ(fake->count("poll_server_health"), accepted ? 1 : 0);
        window.reset();
    }
}

TEST_F(WindowLaunchersTest, SavedScoreboardSettingsReplaceTheSenderAndCancelledOnesRedraw)
{
    for (const bool accepted : {true, false}) {
        SCOPED_TRACE(accepted ? "saved" : "cancelled");
        // Written anew in each round, because the handler of the previous one left its own port,
        // panel count and refresh time in the same store.
        settings->set_value("led/enabled", true);
        settings->set_value("led/host", "127.0.0.1");
        settings->set_value("led/port", 6101);
        settings->set_value("led/panels_x", 3);
        settings->set_value("led/refresh_ms", 100);
        inspect["LedSettingsDialog"] = [&](QDialog&) {
            settings->set_value("led/port", 6202);
            settings->set_value("led/panels_x", 4);
            settings->set_value("led/refresh_ms", 60);
            return int(accepted ? QDialog::Accepted : QDialog::Rejected);
        };
        MainWindow& w = build();
        ASSERT_NE(w.displays_state.led_display_sender, nullptr);

        w.open_led_settings();
        QCoreApplication::processEvents();
        // The sender is made for the new refresh rate.
        ASSERT_NE(w.displays_state.led_display_sender, nullptr);
        const auto* huidu =
            dynamic_cast<const vyx::led::HuiduSdkSender*>(w.displays_state.led_display_sender.get());
        ASSERT_NE(huidu, nullptr);
        // The interval is in seconds and the setting in milliseconds, so 60 becomes 0.06. After a
        // cancel it remains 0.1, although the store already holds 60: the window did not reload
        // it.
        EXPECT_DOUBLE_EQ(huidu->min_send_interval(), accepted ? 0.06 : 0.1);
        EXPECT_EQ(w.displays_state.led_settings.port, accepted ? 6202 : 6101);
        EXPECT_EQ(w.timers.led_display_timer->interval(), accepted ? 60 : 100);
        // Expected in both rounds: even a cancelled dialog makes the window forget what was last
        // sent, so that the next refresh draws the board again.
        EXPECT_EQ(fake->count("forget_last_frame"), 1);
        EXPECT_GE(fake->count("refresh_led_display"), 1);
        using Entry = std::tuple<std::string, std::string, std::string>;
        // Only a save is journalled. The line shows the stored values as the window read them
        // back: the new port 6202, and a width of 128 with four panels across.
        if (accepted)
            EXPECT_EQ(journal(),
                      std::vector<Entry>(
                          {{"LED kijelző", "Beállítások mentve: HD-E62, 127.0.0.1:6202, 128x16 pixel", ""}}));
        else
            EXPECT_TRUE(journal().empty());
        window.reset();
        std::filesystem::remove(data_dir() / "logs" / "activity-log.jsonl");
    }
}

TEST_F(WindowLaunchersTest, OnlyTheServerAndTheOfficeOpenTheChampionships)
{
    const std::pair<const char*, bool> roles[] = {
        {"office", true}, {"server", true}, {"tower", false}, {"display", false}};
    for (const auto& [role, allowed] : roles) {
        SCOPED_TRACE(role);
        settings->set_value("network/role", QString::fromLatin1(role));
        QString setup_address;
        bool held_while_open = false;
        inspect["ChampionshipDialog"] = [&](QDialog& dialog) {
            auto& championships = dynamic_cast<network::ChampionshipDialog&>(dialog);
            setup_address = championships.setup_address().toString();
            // Read during the run to show that the window points to the dialog while it is open;
            // after the call the same pointer must be null again.
            held_while_open = window->active_championship_dialog == &championships;
            return int(QDialog::Rejected);
        };
        MainWindow& w = build();
        runs.clear();
        // The prompter lives for the whole test and keeps earlier warnings, including those from
        // building the window. Remembering the count lets the refusal be judged alone.
        const std::size_t warned_before = prompter.calls_of(look::PromptKind::Warning).size();
        w.open_championships();
        auto warnings = prompter.calls_of(look::PromptKind::Warning);
        warnings.erase(warnings.begin(), warnings.begin() + static_cast<std::ptrdiff_t>(warned_before));
        if (allowed) {
            EXPECT_EQ(run_kinds(), std::vector<std::string>{"ChampionshipDialog"});
            EXPECT_TRUE(warnings.empty());
            EXPECT_EQ(setup_address.toStdString(), web.url("/bajnoksag-kezeles-2026?event_id=4321"));
            EXPECT_TRUE(held_while_open);
            EXPECT_EQ(w.active_championship_dialog, nullptr);
        } else {
            // A role that may not open the championships gets one warning, no dialog and no
            // journal entry, so the role is checked before anything else is done.
            EXPECT_TRUE(runs.empty());
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].title, "Bajnokság");
            EXPECT_EQ(warnings[0].text,
                      "A bajnokság beállításait csak a szerver vagy a versenyirodai kezelő módosíthatja.");
            EXPECT_TRUE(journal().empty());
        }
        window.reset();
        std::filesystem::remove(data_dir() / "logs" / "activity-log.jsonl");
    }
}

TEST_F(WindowLaunchersTest, TheWebWindowsOpenOnceBesideTheMainWindowWithTheOrganiserCredential)
{
    MainWindow& w = build();
    w.open_user_management();
    // A QPointer turns null when its object is deleted, which is how the test later sees that the
    // user window is really gone. The second call must reuse this window, so one child is found
    // and not two.
    QPointer<network::UserManagementDialog> users = w.active_user_management_dialog;
    w.open_user_management();
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(w.findChildren<network::UserManagementDialog*>().size(), 1);
    EXPECT_EQ(w.active_user_management_dialog, users);
    EXPECT_TRUE(users->isVisible());
    EXPECT_FALSE(users->isModal());

    w.open_developer_messages();
    QPointer<network::DeveloperMessagesDialog> messages = w.active_developer_messages_dialog;
    ASSERT_NE(messages, nullptr);
    EXPECT_TRUE(messages->isVisible());
    EXPECT_FALSE(messages->isModal());
    EXPECT_TRUE(runs.empty());

    // Both ask the public web with the organiser desktop credential.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The requests are sent in the background, so the test waits until both paths were
            // called before comparing the tokens.
            return !token_seen("/api/admin/users").empty() && !token_seen("/api/support/messages").empty();
        },
        30000));
    EXPECT_EQ(token_seen("/api/admin/users"), CREDENTIAL);
    EXPECT_EQ(token_seen("/api/support/messages"), CREDENTIAL);

    // A finished user window is forgotten and the next call builds a new one; the messages window stays.
    users->reject();
    messages->reject();
    // deleteLater() only posts an event, so the deferred deletions are delivered by hand here.
    // Without this the rejected user window would still exist at the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(users, nullptr);
    w.open_user_management();
    w.open_developer_messages();
    EXPECT_NE(w.active_user_management_dialog, nullptr);
    EXPECT_EQ(w.findChildren<network::UserManagementDialog*>().size(), 1);
    // The messages window is only hidden by reject(), so the next call shows the same object
    // again, while the user window above had to be created anew.
    EXPECT_EQ(w.active_developer_messages_dialog, messages);
    EXPECT_TRUE(messages->isVisible());
    EXPECT_EQ(w.findChildren<network::DeveloperMessagesDialog*>().size(), 1);
}

TEST_F(WindowLaunchersTest, ThePaymentsWindowGetsTheEventAndItsClosingAlwaysRuns)
{
    struct Case
    {
        const char* name;
        bool download_running;
        bool fails;
    };
    const Case cases[] = {
        {"no download", false, false}, {"download running", true, false}, {"constructor fails", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        payment_requests.clear();
        payments_fail = c.fails;
        bool held_while_open = false;
        bool publishing_while_open = false;
        json opening;
        inspect["PaymentsWindow"] = [&](QDialog& dialog) {
            // The diagnostic file holds one state per section and is overwritten with "closed" at
            // the end, so the opening state can only be read while the window is open.
            opening = diagnostic("payments");
            held_while_open = window->active_payments_window == &dialog;
            publishing_while_open = window->timers.live_publish_timer->isActive();
            // Plays the part of the payments window reporting a failed download; the effect on the
            // main window's connection state is checked after it has closed.
            payment_requests.back().online_status_changed(false);
            return int(QDialog::Rejected);
        };
        MainWindow& w = build();
        // Two competitions but results for 501 only: the request must carry both competitions,
        // while its result classes are one flat list with the single entry "A1".
        w.session().online_competitions = json::array({{{"id", "501"}}, {{"id", "502"}}});
        w.session().result_entries_by_competition = {{"501", json{{"class", "A1"}}}};
        w.venue_link_state.online_connection_ok = true;
        w.venue_link_state.prefetched_payment = json{{"charges", json::array()}};
        // The download may still read its flag after this case's turn ends: the flag lives as long.
        const auto release = std::make_shared<std::atomic<bool>>(false);
        if (c.download_running) {
            // Puts a job in the place of a prefetch still under way. It spins until the flag is
            // set, so the download is surely unfinished when the payments window opens.
            w.venue_link_state.payment_prefetch_thread =
                w.background_tasks->submit("payment_prefetch", [release] {
                    while (!*release)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    return 0;
                });
        }
        // Stopped on purpose, so that finding the timer active later proves that opening or
        // closing the payments window started it.
        w.timers.live_publish_timer->stop();

        if (c.fails)
            EXPECT_THROW(w.open_payments(), UserError);
        else
            w.open_payments();
        *release = true;

        ASSERT_EQ(payment_requests.size(), 1u);
        const PaymentsWindowRequest& request = payment_requests[0];
        EXPECT_EQ(request.parent, &w);
        EXPECT_EQ(request.event_id, "4321");
        EXPECT_EQ(request.prefetched, json({{"charges", json::array()}}));
        EXPECT_EQ(request.competitions.size(), 2u);
        EXPECT_EQ(request.result_classes, json::array({{{"class", "A1"}}}));
        EXPECT_TRUE(request.startlist_online);
        // While a download is already running the window must not start another one, so the
        // initial refresh is asked for only when none is.
        EXPECT_EQ(request.initial_refresh, !c.download_running);
        // The prefetched charges are handed over once; leaving them behind would give old data to
        // the next opening.
        EXPECT_FALSE(w.venue_link_state.prefetched_payment.has_value());
        // The window reads the event context through the owner, which keeps the display between openings.
        ASSERT_NE(request.owner, nullptr);
        EXPECT_EQ(request.owner, w.payments_owner());
        EXPECT_EQ(request.owner->current_event_name(), w.session().current_event_name.toStdString());
        EXPECT_EQ(request.owner->current_event_source(), w.session().current_event_source.toStdString());
        EXPECT_EQ(request.owner->payment_customer_display(), nullptr);
        // When the factory throws there is no dialog to run, so the handler's values keep their
        // defaults and are not looked at.
        if (!c.fails) {
            EXPECT_EQ(opening, json({{"state", "opening"}, {"event_id", "4321"}, {"competition_count", 2}}));
            EXPECT_TRUE(held_while_open);
            EXPECT_TRUE(publishing_while_open);
            EXPECT_FALSE(w.venue_link_state.payments_connection_ok);
            EXPECT_EQ(w.venue_link_state.payments_connection_detail, "letöltési hiba");
            EXPECT_EQ(fake->count("update_online_badge"), 1);
        }
        // From here on the checks hold for all three cases: even after the exception the pointer
        // is null, publishing runs, the diagnostic says "closed" and the opening was journalled
        // once.
        EXPECT_EQ(w.active_payments_window, nullptr);
        EXPECT_TRUE(w.timers.live_publish_timer->isActive());
        EXPECT_EQ(diagnostic("payments"), json({{"state", "closed"}, {"event_id", "4321"}}));
        using Entry = std::tuple<std::string, std::string, std::string>;
        EXPECT_EQ(journal(), std::vector<Entry>({{"Fizetés", "Fizetési ablak megnyitva", "4321"}}));
        window.reset();
        std::filesystem::remove(data_dir() / "logs" / "activity-log.jsonl");
    }
}

TEST_F(WindowLaunchersTest, TheOperatorProfileGetsTheSettingsAndAVenueServerClient)
{
    MainWindow& w = build();
    menu_entry("Kezelői profil")->trigger();
    EXPECT_EQ(run_kinds(), std::vector<std::string>{"OperatorProfileDialog"});
    // Compares addresses, so a separate store holding equal values would not pass.
    EXPECT_EQ(profile_store, &w.event_settings);
    // The client is configured with the venue server's address from SetUp, not with the public
    // web's.
    EXPECT_EQ(profile_server, "http://127.0.0.1:9");
}

} // namespace
} // namespace vyx::gui::main_window
