// Publishing the wall document: the local media are stored on the venue server, the championship layers
// are rendered from the standings of the moment, the document is written guarded by its version and the
// wall page's report is awaited, all in one job, so the window stays live.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "app/background_task_dispatcher.h"
#include "common/clock.h"
#include "common/errors.h"
#include "gui/led/led_wall_dialog.h"
#include "gui/led/wall_layer_fields.h"
#include "gui/look/prompter.h"
#include "led/championship_scroll.h"
#include "led/led_wall_update.h"
#include "led/wall_editor.h"
#include "net/client/public_web_client.h"
#include "net/client/sleeper.h"

namespace vyx::gui::led
{

using nlohmann::json;
namespace wall = vyx::led;

namespace
{

// What the publish job answers.
struct PublishOutcome
{
    // The document as update_led_wall_state() returned it; its version is what the job then waits
    // to see on the wall page.
    json state;
    // Empty when no wall page confirmed the version, which publish_finished() tells as a warning
    // and not as a failed publish.
    std::optional<json> viewer;
};

// The layer's own number, else the fallback.
json number_or(const json& record, const char* key, int fallback)
{
    // Only a real JSON number counts: a missing key, null or the text "12" gives the fallback. The
    // number is passed on as stored, so a fraction isn't cut off.
    const auto found = record.find(key);
    return found != record.end() && found->is_number() ? *found : json(fallback);
}

// The editor's reads of the public web wait at most this long.
constexpr double PUBLIC_WEB_TIMEOUT_SECONDS = 20.0;

// Makes a fresh client from the given settings, so a job can use it without reaching into the
// dialog.
std::unique_ptr<net::client::PublicWebClient> public_web(const net::client::SyncConfig& config)
{
    return std::make_unique<net::client::PublicWebClient>(
        config.normalized_public_url(), config.public_admin_token, PUBLIC_WEB_TIMEOUT_SECONDS);
}

} // namespace

// Lists the files that still exist only on this computer: image and video layers with a local
// path, then the background. The editor isn't changed. A failed media check leaves as an
// exception, which save_program() and publish_mode() catch before they start a job.
std::vector<LedWallDialog::PendingUpload> LedWallDialog::pending_uploads() const
{
    std::vector<PendingUpload> uploads;
    const long long now = now_ms();
    for (const auto& layer : layers) {
        const QString kind = field_text(*layer, "type");
        const QString local = field_text(*layer, "local_path");
        if (local.isEmpty() || (kind != QLatin1String("image") && kind != QLatin1String("video")))
            continue;
        wall::check_local_media(local, QStringLiteral("A médiafájl nem található: "));
        // The stored name is fixed here once. The upload, build_payload() and apply_uploads() all
        // use this same name, so the address in the document matches the file on the server.
        uploads.push_back({field_text(*layer, "id").toStdString(), local.toStdString(),
                           wall::safe_media_name(local, now).toStdString(), "A médiafájl nem található: ",
                           "A médiafájl neve ütközik egy korábbi feltöltéssel."});
    }
    if (!background_local_path.isEmpty()) {
        wall::check_local_media(background_local_path, QStringLiteral("A háttérkép nem található: "));
        // The empty layer id marks the background; apply_uploads() and build_payload() tell it
        // from a layer by that alone.
        uploads.push_back(
            {"", background_local_path.toStdString(),
             wall::safe_media_name(background_local_path, now).toStdString(),
             "A háttérkép nem található: ", "A háttérkép neve ütközik egy korábbi feltöltéssel."});
    }
    return uploads;
}

// Sends the files one after another and stops with an exception at the first missing file or name
// conflict. Files sent before that are not removed here.
void LedWallDialog::upload_pending(net::client::KavroSyncClient& uploader,
                                   const std::vector<PendingUpload>& uploads)
{
    for (const PendingUpload& upload : uploads) {
        // A file removed since the check is told as missing, not as a transfer failure.
        std::error_code error;
        // With the error code given, a path that can't be examined returns false instead of
        // throwing, so it too ends in the missing file message.
        if (!std::filesystem::is_regular_file(upload.path, error))
            throw UserError(upload.missing_text + upload.path);
        const json answer = uploader.upload_led_wall_media_file(upload.stored_name, upload.path);
        if (answer.is_object() && answer.value("conflict", false))
            throw UserError(upload.conflict_text);
    }
}

// Changes the given array in place: each championship layer with a chosen championship becomes an
// image layer that shows a freshly rendered animation. It uses only its arguments, so it can run
// inside a job; any failure leaves as an exception and ends that job.
void LedWallDialog::prepare_championship_layers(json& layers, const net::client::SyncConfig& config,
                                                net::client::KavroSyncClient& uploader, int width, int height,
                                                const common::Clock& clock)
{
    if (!layers.is_array())
        return;
    // Made on the first championship layer and reused for the rest, so a layout without one
    // creates no public web client.
    std::unique_ptr<net::client::PublicWebClient> web;
    for (json& layer : layers) {
        const QString championship_id = field_text(layer, "championship_id");
        if (field_text(layer, "type") != QLatin1String("championship") || championship_id.isEmpty())
            continue;
        if (!web)
            web = public_web(config);
        // The standings must be in the layer before it is rendered, since the renderer receives
        // nothing but the layer and the canvas size.
        layer["championship_data"] = web->championship(championship_id.toStdString());
        const QByteArray animation = wall::championship_scroll_webp(layer, width, height);
        const long long now =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.now_utc().time_since_epoch()).count();
        // The time in milliseconds leads the name, as in 1700000000000-championship-scroll.webp.
        // If the server still reports a conflict, the job fails and the layer is not pointed at
        // the file.
        const std::string name = std::to_string(now) + "-championship-scroll.webp";
        const json answer = uploader.upload_led_wall_media(name, animation.toStdString());
        if (answer.is_object() && answer.value("conflict", false))
            throw UserError("A bajnoksági animáció neve ütközik egy korábbi feltöltéssel.");
        // Wall pages draw the animation; the editor turns it back into a championship layer on loading.
        layer["editor_type"] = "championship";
        layer["type"] = "image";
        layer["source"] = wall::led_media_source(QString::fromStdString(name)).toStdString();
        layer["fit"] = "cover";
    }
}

// Reads the list in a job and hands it to show_championships(). A failure only warns and leaves
// the combo and its rows as they were.
void LedWallDialog::refresh_championships()
{
    // The button stays enabled (it works with no layer selected); a click while the list is read is dropped.
    QPointer<LedWallDialog> self(this);
    jobs().submit(
        job_key("championships"), [config = config] { return public_web(config)->championships(); }, true,
        std::function<void(json)>([self](json answer) {
            if (self)
                self->show_championships(answer);
        }),
        [self](const std::string& message) {
            if (self)
                self->prompter().warning(self, QStringLiteral("Bajnokság"), QString::fromStdString(message));
        },
        {}, false);
}

// Accepts either a bare array or an object that holds it under "championships"; anything else
// counts as an empty list. The chosen championship stays chosen if it is still listed.
void LedWallDialog::show_championships(const json& answer)
{
    const json& list =
        answer.is_object() && answer.contains("championships") ? answer["championships"] : answer;
    championship_rows = list.is_array() ? list : json::array();
    // The flag covers the refill, during which the combo's index changes several times. It gets
    // its former value back before property_changed() is called once for the final selection.
    const bool was_loading = loading;
    loading = true;
    // Has to be read before clear(), which drops the selection.
    const QString selected = championship_combo->currentData().toString();
    championship_combo->clear();
    championship_combo->addItem(QStringLiteral("Válassz bajnokságot…"), QString());
    for (const json& row : championship_rows) {
        const QString id = field_text(row, "id");
        const QString name = field_text(row, "name");
        championship_combo->addItem(name.isEmpty() ? id : name, id);
    }
    // A championship that is gone from the new list gives -1 and falls back to row 0, the prompt
    // with an empty id.
    const int index = selected.isEmpty() ? -1 : championship_combo->findData(selected);
    championship_combo->setCurrentIndex(index >= 0 ? index : 0);
    loading = was_loading;
    property_changed();
}

// Points the editor at the uploaded files and clears the local paths, so pending_uploads() doesn't
// list them again. It may run only after the upload has succeeded. A layer deleted in the meantime
// matches no id and its upload is passed over.
void LedWallDialog::apply_uploads(const std::vector<PendingUpload>& uploads)
{
    for (const PendingUpload& upload : uploads) {
        const std::string source =
            wall::led_media_source(QString::fromStdString(upload.stored_name)).toStdString();
        if (upload.layer_id.empty()) {
            background_image = QString::fromStdString(source);
            background_local_path.clear();
            continue;
        }
        for (const auto& layer : layers) {
            if (field_text(*layer, "id").toStdString() == upload.layer_id) {
                (*layer)["source"] = source;
                (*layer)["local_path"] = "";
            }
        }
    }
}

// Builds the complete wall document from copies and leaves the editor as it is. The addresses of
// the pending uploads are written in ahead of time, so the document must not be stored before
// those files are on the server.
json LedWallDialog::build_payload(const QString& mode, const std::vector<PendingUpload>& uploads,
                                  bool prepare_media) const
{
    json out = json::array();
    QString background_address = background_image;
    for (const PendingUpload& upload : uploads) {
        if (upload.layer_id.empty())
            background_address = wall::led_media_source(QString::fromStdString(upload.stored_name));
    }
    std::vector<json> legacy;
    for (const auto& layer : layers) {
        json copy = *layer;
        // A stored background layer is left out, because one is made afresh below from the current
        // address. Kept, it would stand in the list twice, or remain after the background was
        // removed.
        if (field_text(copy, "id") == QLatin1String(wall::BACKGROUND_LAYER_ID))
            continue;
        for (const PendingUpload& upload : uploads) {
            if (!upload.layer_id.empty() && field_text(copy, "id").toStdString() == upload.layer_id)
                copy["source"] =
                    wall::led_media_source(QString::fromStdString(upload.stored_name)).toStdString();
        }
        // The path means something only on this computer, so it doesn't go out with the layer.
        copy.erase("local_path");
        // A prepared layer with a championship goes out as its rendered animation, which needs no copy.
        const bool rendered = prepare_media && !field_text(copy, "championship_id").isEmpty();
        // A text copy is made only where standings are already in the layer. In a custom publish a
        // layer with a championship id gets none; in live or black mode the same layer does.
        if (field_text(copy, "type") == QLatin1String("championship") && copy.contains("championship_data") &&
            !rendered) {
            const QString id = field_text(copy, "id");
            // A size of 30 becomes 18, 8 becomes 11, and a layer without a size gets 15.
            const int font = std::clamp(field_int(copy, "font_size", 15), 11, 18);
            // The copy takes the layer's place and size but a z above 10000: z 3 gives 10003, a
            // missing z gives 10001. The scroll speed is twenty times the layer's own with a floor
            // of 700, so 18 gives 360 and is raised to 700, while 40 gives 800.
            legacy.push_back(json{{"id", std::string(wall::LEGACY_CHAMPIONSHIP_PREFIX) +
                                             (id.isEmpty() ? std::string("standings") : id.toStdString())},
                                  {"type", "ticker"},
                                  {"name", "Bajnoksági lista (régi kijelzőhöz)"},
                                  {"legacy_only", true},
                                  {"visible", true},
                                  {"x", number_or(copy, "x", 0)},
                                  {"y", number_or(copy, "y", 0)},
                                  {"width", number_or(copy, "width", canvas_width)},
                                  {"height", number_or(copy, "height", canvas_height)},
                                  {"z", 10000 + field_int(copy, "z", 1)},
                                  {"opacity", 100},
                                  {"text", wall::championship_legacy_text(copy)},
                                  {"font_size", font},
                                  {"color", "#ffffff"},
                                  {"background", "#061522"},
                                  {"align", "left"},
                                  {"scroll_direction", "up"},
                                  {"scroll_speed", std::max(700, 20 * field_int(copy, "scroll_speed", 18))}});
        }
        out.push_back(std::move(copy));
    }
    if (!background_address.isEmpty()) {
        // The background image goes out as an ordinary image layer over the whole canvas, first in
        // the list and with z 0. Its address is also written into the layout's own
        // background_image field below.
        out.insert(out.begin(), json{{"id", wall::BACKGROUND_LAYER_ID},
                                     {"type", "image"},
                                     {"name", "Háttérkép"},
                                     {"visible", true},
                                     {"x", 0},
                                     {"y", 0},
                                     {"width", canvas_width},
                                     {"height", canvas_height},
                                     {"z", 0},
                                     {"opacity", 100},
                                     {"source", background_address.toStdString()},
                                     {"fit", background_fit.toStdString()},
                                     {"background", "#00000000"}});
    }
    // Kept apart until now so that the text copies follow all the normal layers.
    for (json& layer : legacy)
        out.push_back(std::move(layer));
    QString background = background_edit->text().trimmed();
    if (background.isEmpty())
        background = QStringLiteral("#000000");
    // The document is complete, with programs and rules as the window holds them. The stored fired
    // marks are not known here; publish_mode() adds them when it writes.
    return json{{"mode", mode.toStdString()},
                {"show_live_podium", show_live_podium},
                {"result_category_duration_seconds", result_category_duration_seconds},
                {"layout",
                 {{"width", canvas_width},
                  {"height", canvas_height},
                  {"background", background.toStdString()},
                  {"background_image", background_address.toStdString()},
                  {"background_fit", background_fit.toStdString()},
                  {"layers", std::move(out)}}},
                {"start_at_epoch_ms", nullptr},
                {"return_at_epoch_ms", nullptr},
                {"programs", programs},
                {"protocol_start_program_id", protocol_start_program_id.toStdString()},
                {"after_protocol_program_id", after_protocol_program_id.toStdString()},
                {"automation_rules", automation_rules},
                {"active_program_id", active_program_id.toStdString()}};
}

// Checks the media and builds the document in the window, then leaves the upload, rendering, write
// and wait to one job. Each way out goes through the failed handler or publish_finished(), which
// set the two buttons again.
void LedWallDialog::publish_mode(const QString& mode)
{
    // The window stays live while the job runs; only a second publish or a save would race it.
    status->setText(QStringLiteral("Küldés folyamatban…"));
    publish_button->setEnabled(false);
    save_program_button->setEnabled(false);
    // Captures the dialog itself, so the job's error callback may call it only after checking the
    // guarded pointer. The buttons follow m_busy instead of being simply enabled, so a publish
    // that ends during other busy work doesn't release them.
    const auto failed = [this](const QString& message) {
        status->setText(QStringLiteral("A küldés sikertelen"));
        prompter().warning(this, QStringLiteral("Nagy LED-fal"), message);
        publish_button->setEnabled(!m_busy);
        save_program_button->setEnabled(!m_busy);
    };
    std::vector<PendingUpload> uploads;
    json document;
    // Only a custom layout carries media; live and black store the editor's document as it is.
    const bool prepare = mode == QLatin1String("custom");
    // Both the media check and the building may throw. Caught here, the error is shown before
    // anything is sent to the server.
    try {
        if (prepare)
            uploads = pending_uploads();
        document = build_payload(mode, uploads, prepare);
    } catch (const std::exception& error) {
        failed(QString::fromUtf8(error.what()));
        return;
    }
    const common::Clock* clock_used = &clock();
    // A sleeper given to the dialog takes the place of the system one. The job holds both the
    // clock and the sleeper as plain pointers, so they must live until it ends.
    net::client::Sleeper* sleeper_used =
        m_deps.sleeper ? m_deps.sleeper : &net::client::SystemSleeper::instance();
    // The size is taken now, with the document, so rendering and the wait for the wall page use
    // the published size even if the canvas is changed while the job runs.
    const int width = canvas_width;
    const int height = canvas_height;
    QPointer<LedWallDialog> self(this);
    const auto handle = jobs().submit(
        job_key("publish"),
        [config = config, uploads, built = document, prepare, clock_used, sleeper_used, width, height] {
            net::client::KavroSyncClient writer(config, 30.0);
            // Must come before the document is written: the wall page could otherwise read
            // addresses whose files are not there yet.
            upload_pending(writer, uploads);
            // The captured document is constant inside the job, so the championship layers are
            // changed in a local copy.
            json document = built;
            if (prepare)
                prepare_championship_layers(document["layout"]["layers"], config, writer, width, height,
                                            *clock_used);
            PublishOutcome outcome;
            // Unlike persist_library_state(), this replaces the whole stored document. Only the
            // fired marks carry over, so the stored rules are read before the payload is
            // overwritten.
            outcome.state = wall::update_led_wall_state(writer, [&document](json& payload, const json&) {
                const json stored_rules = payload.value("automation_rules", json::array());
                payload = document;
                payload["automation_rules"] =
                    wall::keep_fired_marks(document.at("automation_rules"), stored_rules);
            });
            // An answer without a version gives 0, so the wait below still gets a number.
            const json version = outcome.state.is_object() && outcome.state.contains("version")
                                     ? outcome.state["version"]
                                     : json(0);
            outcome.viewer =
                wall::wait_for_viewer(writer, version, width, height, *clock_used, *sleeper_used);
            return outcome;
        },
        true, std::function<void(PublishOutcome)>([self, mode, uploads](PublishOutcome outcome) {
            if (!self)
                return;
            // Done only on success. After a failed publish the layers keep their local paths, so
            // the next attempt uploads the files again.
            self->apply_uploads(uploads);
            self->publish_finished(mode, outcome.state, outcome.viewer);
        }),
        [self, failed](const std::string& message) {
            if (self)
                failed(QString::fromStdString(message));
        },
        {}, false);
    if (!handle)
        failed(QStringLiteral("A küldés már folyamatban van."));
}

// Reached only after the server has stored the document, so both outcomes release the buttons and
// keep the new state. What differs is whether a wall page confirmed it.
void LedWallDialog::publish_finished(const QString& mode, const json& state,
                                     const std::optional<json>& viewer)
{
    publish_button->setEnabled(!m_busy);
    save_program_button->setEnabled(!m_busy);
    // Kept even without a confirmation, because the server already holds this document.
    last_state = state;
    const QString version = field_text(state, "version", QStringLiteral("0"));
    if (!viewer) {
        status->setText(
            QStringLiteral("A szerver átvette, a LEDFAL gép nem igazolta vissza • %1. verzió").arg(version));
        prompter().warning(
            this, QStringLiteral("Nagy LED-fal – nincs kijelző-visszaigazolás"),
            QStringLiteral("A központi szerver átvette a tartalmat, de a LEDFAL gépen futó kijelzőoldal nem "
                           "igazolta vissza.\n\nEllenőrizd, hogy a LEDFAL kijelzőgép és a helyi hálózat "
                           "elérhető-e. A kliens újraindítás után automatikusan csatlakozik."));
        return;
    }
    const int width = field_int(*viewer, "canvas_width", 0);
    const int height = field_int(*viewer, "canvas_height", 0);
    // The size appears only when the page reported both sides, for example " • 1920×1080 px"; if
    // either is missing or zero it is left out of the status.
    const QString size = width && height ? QStringLiteral(" • %1×%2 px").arg(width).arg(height) : QString();
    status->setText(QStringLiteral("Megjelent a LED-falon%1 • állapotverzió: %2").arg(size, version));
    // The custom layout's text is the default, and the two other modes replace it below.
    QString text = QStringLiteral("Az egyedi elrendezés megjelent a nagy LED-falon.");
    if (mode == QLatin1String("live"))
        text = QStringLiteral("Az élő versenykijelzés megjelent.");
    else if (mode == QLatin1String("black"))
        text = QStringLiteral("A nagy LED-fal elsötétült.");
    prompter().information(this, QStringLiteral("Nagy LED-fal"), text);
}

} // namespace vyx::gui::led
