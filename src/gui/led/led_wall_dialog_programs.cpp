// The wall editor's program library: new, load, save after uploading local media, delete, and the
// guarded write that stores the library beside what other writers keep in the document.
#include <algorithm>
#include <string>
#include <vector>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "app/background_task_dispatcher.h"
#include "gui/led/led_wall_dialog.h"
#include "gui/led/led_wall_schedule_dialog.h"
#include "gui/led/wall_layer_fields.h"
#include "gui/look/prompter.h"
#include "led/led_wall_update.h"
#include "led/wall_editor.h"

namespace vyx::gui::led
{

using nlohmann::json;
namespace wall = vyx::led;

// Reads the editor without changing it. Layers are copied by value, so later edits on the canvas
// don't reach the record. An empty program_id means a new program, whose id is made from the
// clock, for example "program-1700000000000"; a given id is kept, so a save replaces the same
// program.
json LedWallDialog::current_program_snapshot(const QString& name, const QString& program_id) const
{
    json copies = json::array();
    for (const auto& layer : layers)
        copies.push_back(*layer);
    QString background = background_edit->text().trimmed();
    if (background.isEmpty())
        background = QStringLiteral("#000000");
    // Blank input never reaches the record: a name of only spaces becomes "Program", as an empty
    // background became black above. "builtin" is false whatever the source was, so a copy of a
    // factory program can be overwritten and deleted.
    const QString trimmed = name.trimmed();
    return json{
        {"id", program_id.isEmpty() ? "program-" + std::to_string(now_ms()) : program_id.toStdString()},
        {"name", trimmed.isEmpty() ? std::string("Program") : trimmed.toStdString()},
        {"layout",
         {{"width", canvas_width},
          {"height", canvas_height},
          {"background", background.toStdString()},
          {"background_image", background_image.toStdString()},
          {"background_fit", background_fit.toStdString()},
          {"layers", std::move(copies)}}},
        {"start_at_epoch_ms", nullptr},
        {"return_at_epoch_ms", nullptr},
        {"builtin", false}};
}

void LedWallDialog::new_program()
{
    // With no editor id, finish_program_save finds no current program and appends a new one
    // instead of overwriting the last one loaded.
    editor_program_id.clear();
    layers.clear();
    background_image.clear();
    background_local_path.clear();
    background_edit->setText(QStringLiteral("#000000"));
    background_fit = QStringLiteral("cover");
    // The earlier value is put back rather than false, so a call made inside an outer load doesn't
    // end that load's flag too soon.
    const bool was_loading = loading;
    loading = true;
    program_combo->setCurrentIndex(-1);
    loading = was_loading;
    rebuild_scene();
    status->setText(QStringLiteral("Új, még nem mentett LED-program."));
}

// Looks the program up by the id kept in the combo's item data, not by its row. With no row
// selected, as after new_program(), the id is empty and nothing happens.
void LedWallDialog::load_selected_program()
{
    const QString id = program_combo->currentData().toString();
    if (id.isEmpty())
        return;
    for (const json& program : programs) {
        if (!program.is_object() || field_text(program, "id") != id)
            continue;
        load_program_into_editor(program);
        const QString name = field_text(program, "name");
        status->setText(
            QStringLiteral("Betöltve: %1").arg(name.isEmpty() ? QStringLiteral("Névtelen program") : name));
        return;
    }
}

// Replaces the editor's layers, background and canvas size with those of the program. Missing or
// wrongly typed parts fall back to defaults, so a damaged record still loads. The library itself
// isn't touched.
void LedWallDialog::load_program_into_editor(const json& program)
{
    editor_program_id = field_text(program, "id");
    // The value() calls below throw on JSON that is not an object, so any other layout is swapped
    // for an empty object first.
    const json layout = program.is_object() && program.contains("layout") && program["layout"].is_object()
                            ? program["layout"]
                            : json::object();
    layers.clear();
    const json stored = layout.value("layers", json::array());
    for (const json& layer : stored.is_array() ? stored : json::array()) {
        // Each layer gets its own copy; edits stay in the editor and reach the library only when
        // the program is saved.
        if (layer.is_object())
            layers.push_back(std::make_shared<json>(layer));
    }
    const QString background = field_text(layout, "background");
    background_edit->setText(background.isEmpty() ? QStringLiteral("#000000") : background);
    background_image = field_text(layout, "background_image");
    const QString fit = field_text(layout, "background_fit");
    background_fit = fit.isEmpty() ? QStringLiteral("cover") : fit;
    // A local background picked for the previous layout must not survive the load: the next save
    // would upload it and put it in place of the loaded image.
    background_local_path.clear();
    // Zero stands for both a missing and a stored zero size, and either side falls back by itself:
    // width 1000 with no height gives 1000 by WALL_HEIGHT.
    const int width = field_int(layout, "width", 0);
    const int height = field_int(layout, "height", 0);
    set_canvas_size(width ? width : wall::WALL_WIDTH, height ? height : wall::WALL_HEIGHT, false);
    rebuild_scene();
}

// Runs in two stages: a job uploads the media and renders the animations, then
// finish_program_save() asks for the name and writes the library. A failure in the first stage
// leaves the library and the layers' local paths as they were, so the save can be tried again.
void LedWallDialog::save_program()
{
    // A failed media check ends the save here, before the window is set busy and before a job
    // starts.
    std::vector<PendingUpload> uploads;
    try {
        uploads = pending_uploads();
    } catch (const std::exception& error) {
        prompter().warning(this, QStringLiteral("Program mentése"), QString::fromUtf8(error.what()));
        return;
    }
    // The championship animations are made as for a publish, so a standings failure stops the save too;
    // the saved program keeps its championship layers as they are.
    json championships = json::array();
    // The layers are shared pointers, so their values are copied here; the job then shares no JSON
    // object with the window.
    for (const auto& layer : layers)
        championships.push_back(*layer);
    const common::Clock* clock_used = &clock();
    const int width = canvas_width;
    const int height = canvas_height;
    set_busy(true);
    // The pointer turns null when the dialog is destroyed, and each callback checks it before
    // using the dialog. The job body works from captured copies and the clock pointer, so that
    // clock must outlive the job.
    QPointer<LedWallDialog> self(this);
    const auto handle = jobs().submit(
        job_key("save-program"),
        [config = config, uploads, edited = std::move(championships), clock_used, width, height] {
            net::client::KavroSyncClient uploader(config, 30.0);
            upload_pending(uploader, uploads);
            // The rendered layers live only in this local copy and are dropped when the job ends;
            // just the success or failure of rendering counts for the save.
            json prepared = edited;
            prepare_championship_layers(prepared, config, uploader, width, height, *clock_used);
        },
        true, std::function<void()>([self, uploads] {
            if (!self)
                return;
            self->set_busy(false);
            self->finish_program_save(uploads);
        }),
        [self](const std::string& message) {
            if (!self)
                return;
            self->set_busy(false);
            self->prompter().warning(self, QStringLiteral("Program mentése"),
                                     QString::fromStdString(message));
        },
        {}, false);
    // The two callbacks above clear the busy state. When submit gives no handle, it has to be
    // cleared here or the window would stay busy.
    if (!handle)
        set_busy(false);
}

// Overwrites the loaded program or appends a new one, selects it in the combo and then stores the
// whole library.
void LedWallDialog::finish_program_save(const std::vector<PendingUpload>& uploads)
{
    // The uploads stay on the server even when no name is given: the layers carry their addresses.
    apply_uploads(uploads);
    json* current = nullptr;
    // An empty editor id matches nothing, even a stored program without an id, so an unsaved
    // layout is added as new.
    for (json& program : programs) {
        if (program.is_object() && !editor_program_id.isEmpty() &&
            field_text(program, "id") == editor_program_id)
            current = &program;
    }
    const QString suggested = current ? field_text(*current, "name") : QStringLiteral("Új LED-program");
    const std::optional<QString> name = prompter().text_input(this, QStringLiteral("Program mentése"),
                                                              QStringLiteral("Program neve:"), suggested);
    // Cancelling or giving a blank name leaves the library as it was, while the layers already
    // point to the uploaded files.
    if (!name || name->trimmed().isEmpty())
        return;
    const bool builtin = current && current->value("builtin", false) == true;
    // Replacing in place keeps the program's id and position, so rules and settings that name the
    // id still find it.
    if (current && !builtin) {
        *current = current_program_snapshot(*name, editor_program_id);
    } else {
        // A factory program is never overwritten: saving it makes a copy.
        programs.push_back(current_program_snapshot(*name, QString()));
        // push_back may move the elements, so a pointer taken before it can't be used any more; it
        // is taken again from the end of the list.
        current = &programs.back();
    }
    // The editor now follows the stored record. After a factory program was saved as a copy, the
    // next save overwrites that copy and adds no second one.
    editor_program_id = field_text(*current, "id");
    populate_programs();
    const int index = program_combo->findData(editor_program_id);
    if (index >= 0)
        program_combo->setCurrentIndex(index);
    persist_library_state(QStringLiteral("A program elmentve."));
}

// Removes the program together with each reference to its id, then stores the library. Factory
// programs are refused before the question is asked.
void LedWallDialog::delete_program()
{
    const QString id = program_combo->currentData().toString();
    if (id.isEmpty())
        return;
    auto found = programs.end();
    for (auto it = programs.begin(); it != programs.end(); ++it) {
        if (it->is_object() && field_text(*it, "id") == id)
            found = it;
    }
    if (found == programs.end())
        return;
    if (found->value("builtin", false) == true) {
        prompter().information(this, QStringLiteral("Program"),
                               QStringLiteral("A gyári program nem törölhető, de saját néven elmenthető."));
        return;
    }
    const QString name = field_text(*found, "name");
    if (!prompter().question(this, QStringLiteral("Program törlése"),
                             QStringLiteral("Törlöd ezt a programot: %1?").arg(name)))
        return;
    programs.erase(found);
    // Rules that start the deleted program go with it, since their id would no longer lead
    // anywhere. Entries that are not objects are kept as they are.
    json kept = json::array();
    for (const json& rule : automation_rules) {
        if (!(rule.is_object() && field_text(rule, "program_id") == id))
            kept.push_back(rule);
    }
    automation_rules = std::move(kept);
    // The same id may sit in several of these settings, so all four are checked. If the deleted
    // program was open in the editor, its layers stay on the canvas and the next save adds them as
    // a new program.
    for (QString* pointer :
         {&protocol_start_program_id, &after_protocol_program_id, &active_program_id, &editor_program_id}) {
        if (*pointer == id)
            pointer->clear();
    }
    populate_programs();
    if (program_combo->count() > 0)
        program_combo->setCurrentIndex(0);
    persist_library_state(QStringLiteral("A program törölve."));
}

// Loads the program, marks it active and publishes it. No separate library write is needed,
// because the published document also carries the programs and the active id.
void LedWallDialog::activate_selected_program()
{
    const QString id = program_combo->currentData().toString();
    if (id.isEmpty())
        return;
    for (const json& program : programs) {
        if (!program.is_object() || field_text(program, "id") != id)
            continue;
        const json chosen = program;
        load_program_into_editor(chosen);
        // Must be set before publish_mode(), which builds the document from this field at once.
        active_program_id = id;
        populate_programs();
        // findData() gives -1 for an id that isn't listed; max() turns that into the first row.
        program_combo->setCurrentIndex(std::max(0, program_combo->findData(id)));
        publish_mode(QStringLiteral("custom"));
        return;
    }
}

// The order is a contract: apply_template() chooses by position in this list. A new name belongs
// at the end, or the case numbers there must move with it.
const QStringList& LedWallDialog::template_names()
{
    static const QStringList names{QStringLiteral("Üres vászon"),
                                   QStringLiteral("Kezdési idő + logó"),
                                   QStringLiteral("Következő versenyszám kezdése + logó"),
                                   QStringLiteral("Visszaszámlálás a következő versenyszámig + logó"),
                                   QStringLiteral("Pontos idő + görgetett sáv"),
                                   QStringLiteral("Teljes képernyős kép vagy videó"),
                                   QStringLiteral("Bajnoksági eredmények")};
    return names;
}

// Replaces the layers with a ready set and asks first only when there are layers to lose. The
// background and the canvas size stay.
void LedWallDialog::apply_template()
{
    if (!layers.empty() &&
        !prompter().question(
            this, QStringLiteral("Elrendezés"),
            QStringLiteral("A gyors elrendezés lecseréli a jelenlegi rétegeket. Folytatod?")))
        return;
    static const char* const LOGO = "/static/led-assets/vyx-startup-transparent-logo.png";
    // Text that is not in the list gives -1 and falls to the default case, which like position 0
    // leaves an empty canvas.
    const int chosen = template_names().indexOf(template_combo->currentText());
    std::vector<const char*> kinds;
    switch (chosen) {
    case 1:
        kinds = {"image", "countdown", "ticker"};
        break;
    case 2:
        kinds = {"image", "start_time"};
        break;
    case 3:
        kinds = {"image", "countdown"};
        break;
    case 4:
        kinds = {"clock", "ticker"};
        break;
    case 5:
        kinds = {"image"};
        break;
    case 6:
        kinds = {"championship", "ticker"};
        break;
    default:
        break;
    }
    layers.clear();
    for (std::size_t index = 0; index < kinds.size(); ++index) {
        json layer =
            wall::default_layer(kinds[index], static_cast<int>(index), canvas_width, canvas_height, clock());
        // In templates 1 to 3 the first layer is the image that shows the logo. The image of
        // template 5 gets no source here.
        if (chosen >= 1 && chosen <= 3 && index == 0)
            layer["source"] = LOGO;
        // The second layer, a start time in template 2 and a countdown in template 3, is tied to
        // the next competition. The countdown of template 1 doesn't get this flag.
        if ((chosen == 2 || chosen == 3) && index == 1)
            layer["use_next_competition_start"] = true;
        if (chosen == 5) {
            layer["x"] = 0;
            layer["y"] = 0;
            layer["width"] = canvas_width;
            layer["height"] = canvas_height;
        }
        layers.push_back(std::make_shared<json>(std::move(layer)));
    }
    rebuild_scene();
}

// The dialog's rules are taken over only when it is accepted; closing it otherwise leaves the
// rules, the older settings and the stored library alone.
void LedWallDialog::open_schedule_editor()
{
    LedWallScheduleDialog schedule(programs, automation_rules, competitions, prompter(), clock(), this);
    if (look::run_dialog(m_deps.dialog_runner, schedule) != QDialog::Accepted)
        return;
    automation_rules = schedule.rules();
    // The rules replace the older single-program settings.
    protocol_start_program_id.clear();
    after_protocol_program_id.clear();
    populate_programs();
    persist_library_state(QStringLiteral("Az automatikus LED-műsorrend elmentve."));
}

// Sends the library as it is at the moment of the call. Later edits in the window don't change a
// write under way.
void LedWallDialog::persist_library_state(const QString& success_text)
{
    // Only the library is the editor's: the stored mode, layout and everything other writers keep stay,
    // and a rule the automation marked fired meanwhile keeps its mark.
    const json library{{"programs", programs},
                       {"protocol_start_program_id", protocol_start_program_id.toStdString()},
                       {"after_protocol_program_id", after_protocol_program_id.toStdString()},
                       {"automation_rules", automation_rules},
                       {"active_program_id", active_program_id.toStdString()}};
    QPointer<LedWallDialog> self(this);
    const auto handle = jobs().submit(
        job_key("library"),
        [config = config, library] {
            net::client::KavroSyncClient writer(config, 30.0);
            return wall::update_led_wall_state(writer, [&library](json& payload, const json&) {
                // The stored rules are read before the loop, which overwrites the same key; read
                // afterwards they would be the editor's own rules and the fired marks would be
                // lost.
                const json stored_rules = payload.value("automation_rules", json::array());
                for (const auto& [key, value] : library.items())
                    payload[key] = value;
                payload["automation_rules"] =
                    wall::keep_fired_marks(library.at("automation_rules"), stored_rules);
            });
        },
        true, std::function<void(json)>([self, success_text](json) {
            if (self)
                self->status->setText(success_text);
        }),
        [self](const std::string& message) {
            if (self)
                self->prompter().warning(self, QStringLiteral("LED-programok"),
                                         QString::fromStdString(message));
        },
        {}, false);
    // The change itself is not undone: it stays in the window's lists, and the next library write
    // or publish sends them whole.
    if (!handle)
        prompter().warning(this, QStringLiteral("LED-programok"),
                           QStringLiteral("A programtár mentése már folyamatban van."));
}

} // namespace vyx::gui::led
