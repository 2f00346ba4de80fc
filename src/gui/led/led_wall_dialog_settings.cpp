// The wall editor's settings: the address the wall computer reaches, a connection test off the GUI
// thread, and the save that rewrites the document in its current mode and reloads every wall page.
#include <algorithm>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>

#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "gui/led/led_wall_dialog.h"
#include "gui/led/led_wall_settings_dialog.h"
#include "gui/led/wall_layer_fields.h"
#include "gui/look/prompter.h"
#include "gui/look/url_opener.h"
#include "led/led_wall_update.h"
#include "led/wall_editor.h"
#include "net/client/server_discovery.h"

namespace vyx::gui::led
{

using nlohmann::json;
namespace wall = vyx::led;

namespace
{

constexpr const char* DISPLAY_SERVER_SETTING = "led_wall/display_server_url";

// What a settings save answers: the stored document, and the reload's answer or its failure.
struct SettingsWrite
{
    // Kept as the editor's last_state when the reload fails, because it is then the newest state
    // known to be on the server.
    json stored;
    json reloaded;
    // Empty means the reload went through; the completion handler picks its branch by this text
    // alone.
    std::string reload_error;
};

} // namespace

void LedWallDialog::open_settings()
{
    std::vector<std::string> addresses;
    // The configured server goes first and the local addresses follow, and the check below keeps
    // that order in the list offered to the user.
    std::vector<std::string> candidates{config.server_url};
    for (const std::string& local : net::client::local_server_urls())
        candidates.push_back(local);
    for (const std::string& candidate : candidates) {
        const std::string normal = net::client::normalize_server_url(candidate);
        // Comparing normalised forms makes two spellings of one address a single entry. A
        // candidate that cannot be normalised comes back empty and is left out.
        if (!normal.empty() && std::find(addresses.begin(), addresses.end(), normal) == addresses.end())
            addresses.push_back(normal);
    }
    const std::string saved =
        m_deps.settings
            ? m_deps.settings->value(QString::fromLatin1(DISPLAY_SERVER_SETTING)).toString().toStdString()
            : std::string();
    const std::string chosen = wall::preferred_led_wall_server_url(config.server_url, addresses, saved);

    LedWallSettingsDialog dialog(addresses, chosen, this);
    dialog.width_spin->setValue(canvas_width);
    dialog.height_spin->setValue(canvas_height);
    dialog.fit_combo->setCurrentIndex(std::max(0, dialog.fit_combo->findData(background_fit)));
    dialog.duration_spin->setValue(result_category_duration_seconds);
    dialog.podium_check->setChecked(show_live_podium);
    dialog.show_state(last_state);
    // The dialog lives on this stack frame, while a connection test can answer after it has
    // closed. The QPointer turns null at that moment, so a late answer finds no dialog instead of
    // a dangling one.
    QPointer<LedWallSettingsDialog> shown(&dialog);
    connect(dialog.test_button, &QPushButton::clicked, &dialog,
            [this, shown] { test_wall_connection(shown); });
    connect(dialog.copy_button, &QPushButton::clicked, &dialog, [shown] {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(shown->page_address_edit->text());
    });
    connect(dialog.open_button, &QPushButton::clicked, &dialog, [this, shown] {
        const QString address = shown->page_address_edit->text();
        if (address.isEmpty() || !url_opener().open(QUrl(address)))
            prompter().warning(shown, QStringLiteral("Aktuális kijelző"),
                               QStringLiteral("A böngésző nem nyitható meg."));
    });
    // Cancelling leaves the editor's fields and the stored address as they were. A connection test
    // run in the meantime has still updated last_state.
    if (look::run_dialog(m_deps.dialog_runner, dialog) != QDialog::Accepted)
        return;

    // The address is stored in normalised form, the same form the list is built from, so the next
    // opening can compare it with the entries directly.
    if (m_deps.settings)
        m_deps.settings->set_value(QString::fromLatin1(DISPLAY_SERVER_SETTING),
                                   QString::fromStdString(net::client::normalize_server_url(
                                       dialog.server_combo->currentText().trimmed().toStdString())));
    const QString fit = dialog.fit_combo->currentData().toString();
    background_fit = fit.isEmpty() ? QStringLiteral("cover") : fit;
    result_category_duration_seconds = dialog.duration_spin->value();
    show_live_podium = dialog.podium_check->isChecked();
    // The canvas size and the fields above have to be set before persist_editor_settings, which
    // builds the document at once from the editor as it stands.
    set_canvas_size(dialog.width_spin->value(), dialog.height_spin->value(),
                    dialog.rescale_check->isChecked());
    persist_editor_settings();
}

// Reads the wall state from the address typed in the dialog, without saving that address. The
// request runs as a background job, and its answer or error comes back through the two callbacks.
void LedWallDialog::test_wall_connection(QPointer<LedWallSettingsDialog> dialog)
{
    const std::string address =
        net::client::normalize_server_url(dialog->server_combo->currentText().trimmed().toStdString());
    if (address.empty()) {
        dialog->show_state(json::object(), QStringLiteral("Adj meg érvényes Kavro szervercímet."));
        return;
    }
    // Only the address is swapped, and only in a copy: the editor's own config keeps its server,
    // and the job owns everything it reads.
    net::client::SyncConfig tested = config;
    tested.server_url = address;
    QPointer<LedWallDialog> self(this);
    jobs().submit(
        job_key("settings-test"),
        [tested] {
            net::client::KavroSyncClient reader(tested, 4.0);
            return reader.led_wall_state();
        },
        true, std::function<void(json)>([self, dialog](json state) {
            // The editor and the settings dialog are checked separately because either may be gone
            // by now. With the dialog closed but the editor still open, the state is kept for the
            // next save.
            if (self)
                self->last_state = state;
            if (dialog)
                dialog->show_state(state);
        }),
        [dialog](const std::string& message) {
            if (dialog)
                dialog->show_state(json::object(), QStringLiteral("A kapcsolat sikertelen: ") +
                                                       QString::fromStdString(message));
        },
        {}, false);
}

// Builds the document here and hands the job finished copies, so the worker never touches a
// widget. The job does two steps in order, the save and then the reload request, and their
// outcomes are reported separately.
void LedWallDialog::persist_editor_settings()
{
    // Calling value() on JSON that is not an object throws, so a state that was never loaded
    // counts as an empty payload. The mode then comes out empty and falls back to "live".
    const json stored_payload =
        last_state.is_object() ? last_state.value("payload", json::object()) : json::object();
    QString mode = field_text(stored_payload, "mode");
    if (mode.isEmpty())
        mode = QStringLiteral("live");
    // Nothing is uploaded here: layers known only by a local file go out without an address.
    const json document = build_payload(mode);
    QPointer<LedWallDialog> self(this);
    jobs().submit(
        job_key("settings-save"),
        [config = config, document] {
            net::client::KavroSyncClient writer(config, 30.0);
            SettingsWrite outcome;
            outcome.stored = wall::update_led_wall_state(writer, [&document](json& payload, const json&) {
                // The server's rules must be read before the next line overwrites the payload. The
                // editor's document replaces everything else, but a rule that fired since the
                // editor loaded has its mark only in this stored copy.
                const json stored_rules = payload.value("automation_rules", json::array());
                payload = document;
                payload["automation_rules"] =
                    wall::keep_fired_marks(document.at("automation_rules"), stored_rules);
            });
            // By now the document is saved, so a failed reload is caught here and carried as text.
            // An exception from the update above is not caught, and no reload is requested after
            // it.
            try {
                outcome.reloaded = writer.request_led_wall_reload();
            } catch (const std::exception& error) {
                outcome.reload_error = error.what();
            }
            return outcome;
        },
        true, std::function<void(SettingsWrite)>([self](SettingsWrite outcome) {
            if (!self)
                return;
            if (!outcome.reload_error.empty()) {
                self->last_state = outcome.stored;
                self->status->setText(QStringLiteral("A LED-fal beállításai elmentve."));
                self->prompter().warning(
                    self, QStringLiteral("LED-fal frissítése"),
                    QStringLiteral("A beállítás elmentve, de a kijelző automatikus frissítése "
                                   "nem sikerült:\n") +
                        QString::fromStdString(outcome.reload_error));
                return;
            }
            // The reload was requested after the save, so its answer is the newer of the two
            // states.
            self->last_state = outcome.reloaded;
            self->status->setText(
                QStringLiteral("A LED-fal beállításai elmentve, a kijelző frissítése elindult."));
        }),
        [self](const std::string& message) {
            if (self)
                self->prompter().warning(self, QStringLiteral("LED-fal beállítások"),
                                         QString::fromStdString(message));
        },
        {}, false);
}

} // namespace vyx::gui::led
