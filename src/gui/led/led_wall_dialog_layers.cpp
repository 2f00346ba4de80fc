// The wall editor's layers: the scene, the selection and its property form, order, copies, the canvas
// size, media and colours.
#include <algorithm>
#include <numeric>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSpinBox>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "app/background_task_dispatcher.h"
#include "common/clock.h"
#include "common/rounding.h"
#include "gui/led/led_wall_dialog.h"
#include "gui/led/wall_graphics_view.h"
#include "gui/led/wall_layer_fields.h"
#include "gui/look/prompter.h"
#include "led/wall_editor.h"

namespace vyx::gui::led
{

using nlohmann::json;
namespace wall = vyx::led;

namespace
{

// Rounds a tie to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The result itself may be
// odd: 2.6 gives 3.
int even(double value)
{
    return static_cast<int>(common::round_half_even(value));
}

// An empty label marks a type the editor does not know; such a layer gets a generic word, so
// neither the form nor the list shows a blank.
QString label_or_layer(const QString& kind)
{
    const QString label = wall::layer_label(kind.toStdString());
    return label.isEmpty() ? QStringLiteral("Réteg") : label;
}

// These types have a target time; the others keep the target field and the next-start box
// disabled.
bool timed_type(const QString& kind)
{
    return kind == QLatin1String("countdown") || kind == QLatin1String("start_time") ||
           kind == QLatin1String("start_countdown");
}

// Selects by the stored item data, not by the shown text. Data that is not in the box selects the
// fallback index, and a fallback of -1 leaves the box with no selection.
void select_data(QComboBox* box, const QString& data, int fallback)
{
    const int index = box->findData(data);
    box->setCurrentIndex(index >= 0 ? index : fallback);
}

} // namespace

// Builds the canvas items and the list rows anew from the layer records, which remain the only
// source of truth. The first row ends up selected, so a caller that wants another layer current
// must call select_layer afterwards.
void LedWallDialog::rebuild_scene()
{
    // While this is set, layer_selection_changed and property_changed return at once, so clearing
    // and refilling the list cannot push half-built state into the form or the records.
    loading = true;
    // The scene deletes its items here, so the pointers kept in the id map are dropped straight
    // after and must not be used in between.
    scene->clear();
    items.clear();
    layer_list->clear();
    refresh_scene_background();
    for (std::size_t i = 0; i < layers.size(); ++i) {
        json& layer = *layers[i];
        QString kind = field_text(layer, "type");
        if (kind.isEmpty())
            kind = QStringLiteral("text");
        // A type this editor does not know keeps its own keys over the defaults of a text layer.
        if (wall::layer_label(kind.toStdString()).isEmpty())
            kind = QStringLiteral("text");
        // The defaults form the base and the stored keys are laid over them, so a record that
        // lacks newer or optional keys becomes complete while its own values win. For example, a
        // stored x of 5 replaces the default x, and a missing opacity takes the default.
        json merged = wall::default_layer(kind.toStdString(), static_cast<int>(i), canvas_width,
                                          canvas_height, clock());
        if (layer.is_object()) {
            for (const auto& [key, value] : layer.items())
                merged[key] = value;
        }
        // Assigns into the existing record instead of replacing the pointer, so everyone who
        // shares this layer sees the completed values.
        layer = std::move(merged);
        auto* item = new LayerGraphicsItem(*this, layers[i]);
        scene->addItem(item);
        const QString id = field_text(layer, "id");
        items[id] = item;
        auto* row = new QListWidgetItem(layer_list_text(layer));
        row->setData(Qt::UserRole, id);
        layer_list->addItem(row);
    }
    // Must be cleared before the row is set, or layer_selection_changed would turn the new
    // selection away and leave the form unfilled.
    loading = false;
    if (layer_list->count() > 0)
        layer_list->setCurrentRow(0);
    else
        set_properties_enabled(false);
}

// A filled dot marks a visible layer and a hollow one a hidden layer; a record without the flag
// counts as visible. An empty name falls back to the label of the type.
QString LedWallDialog::layer_list_text(const json& layer) const
{
    QString name = field_text(layer, "name");
    if (name.isEmpty())
        name = label_or_layer(field_text(layer, "type"));
    return (field_bool(layer, "visible", true) ? QStringLiteral("●") : QStringLiteral("○")) +
           QStringLiteral("  ") + name;
}

void LedWallDialog::add_layer(const QString& kind)
{
    json layer = wall::default_layer(kind.toStdString(), static_cast<int>(layers.size()), canvas_width,
                                     canvas_height, clock());
    // The id is read before the record is moved into the list, because select_layer needs it after
    // the rebuild has put the selection on the first row.
    const QString id = field_text(layer, "id");
    layers.push_back(std::make_shared<json>(std::move(layer)));
    rebuild_scene();
    select_layer(id);
}

// Finds the record through the id stored on the current row, not through the row number. Ids
// therefore have to be unique, as the first match wins. Returns null when no row is current or no
// record carries the id.
std::shared_ptr<json> LedWallDialog::selected_layer() const
{
    const QListWidgetItem* row = layer_list->currentItem();
    if (!row)
        return nullptr;
    const QString id = row->data(Qt::UserRole).toString();
    for (const auto& layer : layers) {
        if (field_text(*layer, "id") == id)
            return layer;
    }
    return nullptr;
}

void LedWallDialog::select_layer(const QString& layer_id)
{
    select_layer_by_id(layer_id);
}

// Brings the list and the canvas to the same layer. Each side is touched only when it differs,
// which keeps the two from answering each other's selection changes without end. An id found in
// neither leaves both selections as they were.
void LedWallDialog::select_layer_by_id(const QString& layer_id)
{
    for (int row = 0; row < layer_list->count(); ++row) {
        if (layer_list->item(row)->data(Qt::UserRole).toString() == layer_id) {
            if (layer_list->currentRow() != row)
                layer_list->setCurrentRow(row);
            break;
        }
    }
    const auto found = items.find(layer_id);
    if (found != items.end() && !found->second->isSelected()) {
        scene->clearSelection();
        found->second->setSelected(true);
    }
}

// Copies the selected record into the form, with a fallback for each missing key, and then selects
// the matching canvas item. It is the counterpart of property_changed, so a key added to one
// usually has to be added to the other.
void LedWallDialog::layer_selection_changed()
{
    if (loading || !layer_list->currentItem())
        return;
    const std::shared_ptr<json> selected = selected_layer();
    if (!selected)
        return;
    const json& layer = *selected;
    const QString kind = field_text(layer, "type");
    // Setting the controls below must not count as an edit: property_changed would write the whole
    // form back while part of it still shows the previous layer.
    loading = true;
    // The ranges come before the values, because a spin box clamps what it is given. An image at x
    // = -20 would show 0 if the range of a text layer were still in force.
    update_position_spin_ranges(layer);
    kind_label->setText(label_or_layer(kind));
    name_edit->setText(field_text(layer, "name"));
    visible_check->setChecked(field_bool(layer, "visible", true));
    x_spin->setValue(field_int(layer, "x", 0));
    y_spin->setValue(field_int(layer, "y", 0));
    width_spin->setValue(field_int(layer, "width", 100));
    height_spin->setValue(field_int(layer, "height", 50));
    z_spin->setValue(field_int(layer, "z", 1));
    opacity_spin->setValue(field_int(layer, "opacity", 100));
    text_edit->setPlainText(field_text(layer, "text"));
    font_size_spin->setValue(field_int(layer, "font_size", 24));
    auto_font_check->setChecked(field_bool(layer, "auto_font_size", false));
    font_combo->setCurrentText(field_text(layer, "font_family", QStringLiteral("Arial")));
    outline_width_spin->setValue(field_int(layer, "outline_width", 0));
    color_edit->setText(field_text(layer, "color", QStringLiteral("#ffffff")));
    outline_color_edit->setText(field_text(layer, "outline_color", QStringLiteral("#000000")));
    layer_background_edit->setText(field_text(layer, "background", QStringLiteral("#00000000")));
    select_data(align_combo, field_text(layer, "align", QStringLiteral("center")), 1);
    select_data(scroll_combo, field_text(layer, "scroll_direction", QStringLiteral("left")), 0);
    speed_spin->setValue(field_int(layer, "scroll_speed", 45));
    category_duration_spin->setValue(field_int(layer, "category_duration_seconds", 6));
    // Zero stands for no target yet, and the form then shows the current time instead of 1970.
    const double target = field_number(layer, "target_epoch_ms", 0);
    target_edit->setDateTime(
        QDateTime::fromMSecsSinceEpoch(target != 0 ? static_cast<qint64>(target) : now_ms()));
    next_start_check->setChecked(field_bool(layer, "use_next_competition_start", false));
    source_edit->setText(field_text(layer, "source"));
    loop_check->setChecked(field_bool(layer, "loop", true));
    muted_check->setChecked(field_bool(layer, "muted", true));
    // A championship missing from the box is added under its bare id. Otherwise the fallback entry
    // would be selected, and the next edit of an unrelated field would store that entry's id over
    // the layer's own.
    const QString championship = field_text(layer, "championship_id");
    if (!championship.isEmpty() && championship_combo->findData(championship) < 0)
        championship_combo->addItem(championship, championship);
    select_data(championship_combo, championship, championship_combo->count() > 0 ? 0 : -1);
    loading = false;
    // Enables all the controls first; the type rules then disable the ones that do not apply. In
    // the reverse order those would be switched on again.
    set_properties_enabled(true);
    apply_type_rules(kind);

    const auto item = items.find(field_text(layer, "id"));
    if (item != items.end() && !item->second->isSelected()) {
        scene->clearSelection();
        item->second->setSelected(true);
    }
}

// An image may hang over the edges as long as a minimum part stays on the canvas; other layers
// start at 0 or beyond. If that minimum were 16, an image 100 wide on a canvas 320 wide could have
// x from -84 to 304. Changing a range can change the value too, so callers set the loading flag
// first.
void LedWallDialog::update_position_spin_ranges(const json& layer)
{
    if (field_text(layer, "type") == QLatin1String("image")) {
        const int visible = wall::MIN_VISIBLE_IMAGE_SIZE;
        // The outer min and max keep 0 inside the range even when the image or the canvas is
        // smaller than the minimum part.
        x_spin->setRange(std::min(0, visible - field_int(layer, "width", 100)),
                         std::max(0, canvas_width - visible));
        y_spin->setRange(std::min(0, visible - field_int(layer, "height", 50)),
                         std::max(0, canvas_height - visible));
    } else {
        x_spin->setRange(0, canvas_width);
        y_spin->setRange(0, canvas_height);
    }
}

void LedWallDialog::set_properties_enabled(bool enabled)
{
    for (QWidget* control : property_controls())
        control->setEnabled(enabled);
    // Only the disabled case writes the label; when enabling, layer_selection_changed has already
    // put the type there.
    if (!enabled)
        kind_label->setText(QStringLiteral("Nincs kijelölt réteg"));
}

void LedWallDialog::apply_type_rules(const QString& kind)
{
    category_duration_spin->setEnabled(kind == QLatin1String("championship"));
    next_start_check->setEnabled(timed_type(kind));
    update_target_enabled();
}

// The target time can be edited only for a timed layer that does not follow the next competition
// start. It depends on the checkbox as well as the type, so property_changed calls it after every
// edit.
void LedWallDialog::update_target_enabled()
{
    const std::shared_ptr<json> layer = selected_layer();
    const QString kind = layer ? field_text(*layer, "type") : QString();
    target_edit->setEnabled(layer && timed_type(kind) && !next_start_check->isChecked());
}

void LedWallDialog::refresh_current_row_text()
{
    const std::shared_ptr<json> layer = selected_layer();
    if (QListWidgetItem* row = layer_list->currentItem(); row && layer)
        row->setText(layer_list_text(*layer));
}

// Writes the whole form into the selected record, whichever control changed, so the form must
// already hold that layer's values. The canvas item, the position ranges and the list row are then
// brought up to date from the record.
void LedWallDialog::property_changed()
{
    if (loading)
        return;
    const std::shared_ptr<json> selected = selected_layer();
    if (!selected)
        return;
    json& layer = *selected;
    const QString kind = field_text(layer, "type");
    QString name = name_edit->text().trimmed();
    // A name of blanks only is replaced in the record by the type label; the edit field itself is
    // left alone, so the user can go on typing.
    if (name.isEmpty())
        name = label_or_layer(kind);
    layer["name"] = name.toStdString();
    layer["visible"] = visible_check->isChecked();
    layer["x"] = x_spin->value();
    layer["y"] = y_spin->value();
    layer["width"] = width_spin->value();
    layer["height"] = height_spin->value();
    layer["z"] = z_spin->value();
    layer["opacity"] = opacity_spin->value();
    layer["text"] = text_edit->toPlainText().toStdString();
    layer["font_size"] = font_size_spin->value();
    layer["auto_font_size"] = auto_font_check->isChecked();
    const QString family = font_combo->currentText().trimmed();
    layer["font_family"] = family.isEmpty() ? std::string("Arial") : family.toStdString();
    layer["color"] = color_edit->text().trimmed().toStdString();
    layer["outline_width"] = outline_width_spin->value();
    const QString outline = outline_color_edit->text().trimmed();
    layer["outline_color"] = outline.isEmpty() ? std::string("#000000") : outline.toStdString();
    layer["background"] = layer_background_edit->text().trimmed().toStdString();
    layer["align"] = align_combo->currentData().toString().toStdString();
    layer["scroll_direction"] = scroll_combo->currentData().toString().toStdString();
    layer["scroll_speed"] = speed_spin->value();
    layer["category_duration_seconds"] = category_duration_spin->value();
    layer["target_epoch_ms"] = static_cast<long long>(target_edit->dateTime().toMSecsSinceEpoch());
    layer["use_next_competition_start"] = next_start_check->isChecked();
    layer["source"] = source_edit->text().trimmed().toStdString();
    layer["loop"] = loop_check->isChecked();
    layer["muted"] = muted_check->isChecked();
    layer["championship_id"] = championship_combo->currentData().toString().toStdString();

    const auto item = items.find(field_text(layer, "id"));
    if (item != items.end())
        item->second->refresh();
    // The position limits of an image depend on the size just stored, so they are set again here.
    // The position is then shown from the record, under the flag, so that these changes do not
    // start another pass through this method.
    loading = true;
    update_position_spin_ranges(layer);
    x_spin->setValue(field_int(layer, "x", 0));
    y_spin->setValue(field_int(layer, "y", 0));
    loading = false;
    update_target_enabled();
    refresh_current_row_text();
}

// Carries a move on the canvas back into the form. The comparison is by address of the record, so
// moving a layer other than the selected one leaves the form alone.
void LedWallDialog::graphics_position_changed(LayerGraphicsItem& item)
{
    const std::shared_ptr<json> selected = selected_layer();
    if (!selected || selected.get() != &item.layer())
        return;
    // The earlier value is restored instead of plain false, so a call that arrives during a load
    // does not end that load's protection.
    const bool was_loading = loading;
    loading = true;
    x_spin->setValue(field_int(*selected, "x", 0));
    y_spin->setValue(field_int(*selected, "y", 0));
    loading = was_loading;
}

void LedWallDialog::graphics_geometry_changed(LayerGraphicsItem& item)
{
    const std::shared_ptr<json> selected = selected_layer();
    if (!selected || selected.get() != &item.layer())
        return;
    const bool was_loading = loading;
    loading = true;
    // For an image the new size shifts the allowed positions, so the ranges are renewed before x
    // and y are shown; otherwise a valid negative position could be clamped by the old range.
    update_position_spin_ranges(*selected);
    x_spin->setValue(field_int(*selected, "x", 0));
    y_spin->setValue(field_int(*selected, "y", 0));
    width_spin->setValue(field_int(*selected, "width", 100));
    height_spin->setValue(field_int(*selected, "height", 50));
    loading = was_loading;
}

// Moves the selected layer by the given number of places in stacking order and renumbers all
// layers from 1 without gaps. The order of the records and of the list rows stays the same; only z
// changes.
void LedWallDialog::move_selected_layer(int direction)
{
    const std::shared_ptr<json> selected = selected_layer();
    if (!selected || layers.size() < 2)
        return;
    std::vector<std::size_t> order(layers.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Layers with equal z keep their record order, which makes the result predictable. With z
    // values 1, 1, 5, moving the second layer up by one gives the order first, third, second, and
    // so z values 1, 3, 2.
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        return field_number(*layers[a], "z", 1) < field_number(*layers[b], "z", 1);
    });
    const auto at = std::find_if(order.begin(), order.end(),
                                 [&](std::size_t index) { return layers[index] == selected; });
    const auto from = static_cast<long>(at - order.begin());
    // A step past either end stops at the end. A layer already there returns below, before
    // anything is renumbered.
    const long to = std::clamp(from + direction, 0L, static_cast<long>(order.size()) - 1);
    if (to == from)
        return;
    const std::size_t moved = order[static_cast<std::size_t>(from)];
    // The target index still fits after the removal, since it is at most the old size minus one,
    // which then means insertion at the end.
    order.erase(order.begin() + from);
    order.insert(order.begin() + to, moved);
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
        json& layer = *layers[order[rank]];
        layer["z"] = static_cast<int>(rank) + 1;
        const auto item = items.find(field_text(layer, "id"));
        if (item != items.end())
            item->second->refresh();
    }
    // The selected layer's z was changed in the record, so the form has to follow, or the next
    // edit would write the old number back.
    loading = true;
    z_spin->setValue(field_int(*selected, "z", 1));
    loading = false;
}

void LedWallDialog::duplicate_selected()
{
    const std::shared_ptr<json> selected = selected_layer();
    if (!selected)
        return;
    json copy = *selected;
    // The time in milliseconds together with the layer count sets the copy's id apart from the
    // original's, which the lookups by id depend on.
    const QString id = QString::fromStdString(fmt::format("layer-{}-{}", now_ms(), layers.size()));
    QString name = field_text(copy, "name");
    copy["id"] = id.toStdString();
    copy["name"] =
        ((name.isEmpty() ? QStringLiteral("Réteg") : name) + QStringLiteral(" másolat")).toStdString();
    const int width = field_int(copy, "width", 100);
    const int height = field_int(copy, "height", 50);
    // The copy is shifted by 10 so that it does not hide the original, but kept on the canvas:
    // with a canvas 320 wide, a width of 100 and x = 215, it lands at 220, not 225. The outer max
    // gives 0 when the layer is wider than the canvas.
    copy["x"] = std::max(0, std::min(canvas_width - width, field_int(copy, "x", 0) + 10));
    copy["y"] = std::max(0, std::min(canvas_height - height, field_int(copy, "y", 0) + 10));
    // The copy goes on top of all others. The search starts at 0, so the new z is at least 1.
    int top = 0;
    for (const auto& layer : layers)
        top = std::max(top, field_int(*layer, "z", 0));
    copy["z"] = top + 1;
    layers.push_back(std::make_shared<json>(std::move(copy)));
    rebuild_scene();
    select_layer(id);
}

void LedWallDialog::remove_selected()
{
    const std::shared_ptr<json> selected = selected_layer();
    if (!selected)
        return;
    // Removes the record by pointer, not by id. The rebuild then selects the first remaining
    // layer, or disables the form when none is left.
    layers.erase(std::remove(layers.begin(), layers.end(), selected), layers.end());
    rebuild_scene();
}

// Clamps both sides to 64 to 2048 and does nothing when the size stays the same. With rescaling,
// the layers keep their relative place and size. The rebuild at the end moves the selection to the
// first layer.
void LedWallDialog::set_canvas_size(int width, int height, bool rescale_layers)
{
    width = std::clamp(width, 64, 2048);
    height = std::clamp(height, 64, 2048);
    if (width == canvas_width && height == canvas_height)
        return;
    // The factors need the old size, so this runs before the members are overwritten. Going from
    // 320 × 160 to 640 × 160 gives factors 2 and 1: x = 10 becomes 20 and y stays.
    if (rescale_layers && canvas_width > 0 && canvas_height > 0) {
        const double sx = width / static_cast<double>(canvas_width);
        const double sy = height / static_cast<double>(canvas_height);
        for (const auto& pointer : layers) {
            json& layer = *pointer;
            layer["x"] = even(field_number(layer, "x", 0) * sx);
            layer["y"] = even(field_number(layer, "y", 0) * sy);
            // A strong reduction could round a side to 0, so at least one pixel is kept.
            layer["width"] = std::max(1, even(field_number(layer, "width", 100) * sx));
            layer["height"] = std::max(1, even(field_number(layer, "height", 50) * sy));
            // Text uses the smaller factor, so it does not outgrow the side that was stretched
            // less; in the example above a size of 24 stays 24. It never drops below 7.
            layer["font_size"] = std::max(7, even(field_number(layer, "font_size", 24) * std::min(sx, sy)));
        }
    }
    canvas_width = width;
    canvas_height = height;
    scene->setSceneRect(0, 0, width, height);
    canvas_label->setText(QStringLiteral("Vizuális vászon – %1 × %2 pixel").arg(width).arg(height));
    const bool was_loading = loading;
    // Narrowing a range can change the value of a spin box, which must not be stored as an edit of
    // the selected layer.
    loading = true;
    x_spin->setRange(0, width);
    y_spin->setRange(0, height);
    width_spin->setRange(1, width);
    height_spin->setRange(1, height);
    loading = was_loading;
    // The rebuild reads the canvas size for the layer defaults, so it has to follow the assignment
    // of the new size.
    rebuild_scene();
    view->fit_canvas();
}

// Turns the selected layer, whatever its type was, into an image or video layer showing a local
// file. Cancelling the file dialog or picking an unsupported type leaves the record untouched.
void LedWallDialog::choose_media()
{
    const std::shared_ptr<json> selected = selected_layer();
    if (!selected)
        return;
    const QString file = prompter().open_file_name(
        this, QStringLiteral("Logó, kép vagy videó kiválasztása"), {},
        QStringLiteral("Logók és képek (*.png *.jpg *.jpeg *.gif *.webp);;Videók (*.mp4 *.webm *.mov);;"
                       "Minden támogatott média (*.png *.jpg *.jpeg *.gif *.webp *.mp4 *.webm *.mov)"));
    if (file.isEmpty())
        return;
    if (!wall::is_media_file(file)) {
        prompter().warning(this, QStringLiteral("Média"), QStringLiteral("Ez a fájltípus nem támogatott."));
        return;
    }
    json& layer = *selected;
    layer["local_path"] = file.toStdString();
    // A layer has one origin for its media: choosing a local file clears the library source, and
    // the library path below does the opposite.
    layer["source"] = "";
    layer["type"] = wall::is_video_file(file) ? "video" : "image";
    layer["name"] = QFileInfo(file).completeBaseName().toStdString();
    // The id is kept because the rebuild, needed for the changed type, selects the first row.
    const QString id = field_text(layer, "id");
    rebuild_scene();
    select_layer(id);
}

void LedWallDialog::choose_media_from_library()
{
    const std::shared_ptr<json> selected = selected_layer();
    if (!selected)
        return;
    // The layer is held by the shared record: a removal meanwhile leaves nothing to change.
    const std::weak_ptr<json> target = selected;
    select_library_asset(false, [this, target](const json& asset) {
        const std::shared_ptr<json> still = target.lock();
        // The pointer alone does not settle it: a removed record may still be held elsewhere for a
        // while, so it must also be found among the current layers.
        if (!still || std::find(layers.begin(), layers.end(), still) == layers.end())
            return;
        const QString name = field_text(asset, "name");
        json& layer = *still;
        // The type follows the asset's name, as the source need not end in a file extension.
        layer["type"] = wall::is_video_file(name) ? "video" : "image";
        layer["source"] = field_text(asset, "source").toStdString();
        layer["local_path"] = "";
        const QString base = QFileInfo(name).completeBaseName();
        layer["name"] = base.isEmpty() ? std::string("Média") : base.toStdString();
        const QString id = field_text(layer, "id");
        rebuild_scene();
        select_layer(id);
    });
}

// Fetches the asset list in a background job and opens the picker when the answer arrives, so this
// returns before anything is chosen. Work that depends on the choice belongs in the callback,
// which is not called on failure or cancel.
void LedWallDialog::select_library_asset(bool images_only, std::function<void(const json&)> chosen)
{
    // Becomes null when the dialog is destroyed, so a late answer or error finds nothing to act
    // on. This is also why callbacks that capture the dialog itself run only while it exists.
    QPointer<LedWallDialog> self(this);
    jobs().submit(
        job_key("assets"),
        [config = config] {
            net::client::KavroSyncClient reader(config, 30.0);
            return reader.led_wall_assets();
        },
        true, std::function<void(json)>([self, images_only, chosen](json answer) {
            if (self)
                self->show_library(answer, images_only, chosen);
        }),
        [self](const std::string& message) {
            if (self)
                self->prompter().warning(self, QStringLiteral("Központi médiatár"),
                                         QString::fromStdString(message));
        },
        {}, false);
}

void LedWallDialog::show_library(const json& answer, bool images_only,
                                 const std::function<void(const json&)>& chosen)
{
    // Accepts either an object with an assets list or the bare list. An answer of another shape
    // yields an empty picker, not an error.
    const json listed = answer.is_object() ? answer.value("assets", json::array()) : answer;
    // The filtered assets are kept in the same order as the rows below, which lets the chosen row
    // serve directly as the index. Sorting or filtering only one of the two would return the wrong
    // asset.
    std::vector<json> assets;
    for (const json& asset : listed.is_array() ? listed : json::array()) {
        if (!asset.is_object())
            continue;
        const QString name = field_text(asset, "name");
        if (images_only && !wall::is_image_file(name))
            continue;
        assets.push_back(asset);
    }

    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Céges logók és központi médiatár"));
    dialog.resize(560, 440);
    auto* layout = new QVBoxLayout(&dialog);
    auto* note = new QLabel(QStringLiteral(
        "A fájlok a központi gépen vannak, ezért ezen a számítógépen nem kell külön lementeni őket."));
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* list = new QListWidget;
    for (const json& asset : assets) {
        // Whole kilobytes, rounded down: 2047 bytes show as 1 KB, and anything under 1024 as 0 KB.
        const auto kilobytes = static_cast<long long>(field_number(asset, "size", 0)) / 1024;
        list->addItem(field_text(asset, "name") + QStringLiteral("  •  ") + QString::number(kilobytes) +
                      QStringLiteral(" KB"));
    }
    if (list->count() > 0)
        list->setCurrentRow(0);
    layout->addWidget(list, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    const int result = look::run_dialog(m_deps.dialog_runner, dialog);
    const int row = list->currentRow();
    // An empty list has row -1, so accepting it also ends here without calling the callback.
    if (result != QDialog::Accepted || row < 0 || row >= static_cast<int>(assets.size()))
        return;
    chosen(assets[static_cast<std::size_t>(row)]);
}

void LedWallDialog::choose_background()
{
    const std::optional<int> choice = prompter().choice(
        this, QStringLiteral("Háttérkép"), QStringLiteral("Honnan szeretnél háttérképet választani?"),
        {QStringLiteral("Céges képek / médiatár"), QStringLiteral("Saját fájl…"),
         QStringLiteral("Háttérkép törlése"), QStringLiteral("Mégse")},
        3);
    // The last entry, index 3, is the cancel choice; like no answer at all, it leaves the
    // background unchanged.
    if (!choice || *choice < 0 || *choice > 2)
        return;
    if (*choice == 0) {
        // The answer comes later, so this branch refreshes inside its callback and returns early.
        // The image and the local path exclude each other: setting one clears the other.
        select_library_asset(true, [this](const json& asset) {
            background_image = field_text(asset, "source");
            background_local_path.clear();
            refresh_scene_background();
        });
        return;
    } else if (*choice == 1) {
        const QString file = prompter().open_file_name(
            this, QStringLiteral("Háttérkép"), {}, QStringLiteral("Képek (*.png *.jpg *.jpeg *.gif *.webp)"));
        // Cancelling the file dialog keeps the present background.
        if (!file.isEmpty()) {
            background_local_path = file;
            background_image.clear();
        }
    } else {
        background_image.clear();
        background_local_path.clear();
    }
    refresh_scene_background();
}

namespace
{

// Uses the supplied chooser when there is one and Qt's own dialog otherwise. An invalid colour
// means the user cancelled, which callers must check before using the result.
QColor choose_color(const ColorChooser& chooser, QWidget* parent, const QColor& initial, const QString& title,
                    bool alpha)
{
    if (chooser)
        return chooser(parent, initial, title, alpha);
    return QColorDialog::getColor(
        initial, parent, title, alpha ? QColorDialog::ShowAlphaChannel : QColorDialog::ColorDialogOptions());
}

} // namespace

void LedWallDialog::choose_canvas_color()
{
    const QColor chosen =
        choose_color(m_deps.color_chooser, this, wall::wall_color(background_edit->text()), QString(), false);
    if (!chosen.isValid())
        return;
    // The canvas colour is stored without alpha, as #rrggbb. It belongs to the wall and not to a
    // layer, so the scene background is refreshed instead of calling property_changed.
    background_edit->setText(chosen.name(QColor::HexRgb).toLower());
    refresh_scene_background();
}

void LedWallDialog::choose_layer_color(QLineEdit* edit, bool alpha)
{
    const QColor chosen = choose_color(m_deps.color_chooser, this, wall::wall_color(edit->text()),
                                       QStringLiteral("Szín"), alpha);
    if (!chosen.isValid())
        return;
    QString text = chosen.name(QColor::HexRgb).toLower();
    // Alpha goes last, as two padded hex digits: red with alpha 128 becomes #ff000080, and alpha 5
    // ends in 05. Qt's own HexArgb format puts alpha first, so it cannot be used here.
    if (alpha)
        text += QStringLiteral("%1").arg(chosen.alpha(), 2, 16, QLatin1Char('0'));
    edit->setText(text);
    // Stores the new text in the selected record and redraws its item.
    property_changed();
}

// The scene itself keeps no brush. Dropping the view's cached content matters, because a cached
// background would otherwise be painted again with the old colour or image.
void LedWallDialog::refresh_scene_background()
{
    scene->setBackgroundBrush(Qt::NoBrush);
    view->resetCachedContent();
    view->viewport()->update();
}

} // namespace vyx::gui::led
