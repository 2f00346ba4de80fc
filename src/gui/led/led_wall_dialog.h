#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QColor>
#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "gui/led/layer_graphics_item.h"
#include "gui/look/dialog_runner.h"
#include "net/client/kavro_sync_client.h"
#include "net/client/sync_config.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QGraphicsScene;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QWidget;

namespace vyx::app
{
class BackgroundTaskDispatcher;
class SettingsStore;
} // namespace vyx::app
namespace vyx::common
{
class Clock;
}
namespace vyx::net::client
{
class Sleeper;
}
namespace vyx::gui::look
{
class Prompter;
class ScreenProvider;
class UrlOpener;
} // namespace vyx::gui::look

namespace vyx::gui::led
{

class LedWallSettingsDialog;
class WallGraphicsView;

// Asks for a colour starting from initial; an invalid colour when cancelled.
using ColorChooser =
    std::function<QColor(QWidget* parent, const QColor& initial, const QString& title, bool alpha)>;

// What the wall editor is built from; null members take the real dialogs, screens and clock.
struct LedWallDialogDeps
{
    net::client::SyncConfig config;
    app::SettingsStore* settings = nullptr;
    // The event's competitions, for the schedule and the next start times.
    nlohmann::json competitions = nlohmann::json::array();
    look::Prompter* prompter = nullptr;
    look::UrlOpener* url_opener = nullptr;
    const look::ScreenProvider* screens = nullptr;
    const common::Clock* clock = nullptr;
    // Runs the venue server's calls as keyed jobs; null: one of the editor's own.
    app::BackgroundTaskDispatcher* dispatcher = nullptr;
    // The pauses while a publish waits for the wall page; null: real ones.
    net::client::Sleeper* sleeper = nullptr;
    look::DialogRunner dialog_runner; // the editor's own dialogs (media library); null: QDialog::exec
    ColorChooser color_chooser;       // null: QColorDialog
};

// The visual editor of the large LED wall: the layer list, the scaled canvas and the property form over
// the wall document that the venue server keeps.
class LedWallDialog : public QDialog, public WallCanvasOwner
{
    Q_OBJECT

public:
    explicit LedWallDialog(LedWallDialogDeps deps, QWidget* parent = nullptr);
    ~LedWallDialog() override;

    // Reads the stored document in a job; the editor shows its busy state until the answer is in.
    void load_server_state();
    void apply_server_state(const nlohmann::json& state);
    void server_state_failed(const QString& message);
    // True while the stored document is being read.
    bool busy() const { return m_busy; }
    void rebuild_scene();
    QString layer_list_text(const nlohmann::json& layer) const;
    void add_layer(const QString& kind);
    // The layer of the current list row, null when none.
    std::shared_ptr<nlohmann::json> selected_layer() const;
    void layer_selection_changed();
    void update_position_spin_ranges(const nlohmann::json& layer);
    void set_properties_enabled(bool enabled);
    void property_changed();
    void move_selected_layer(int direction);
    void duplicate_selected();
    void set_canvas_size(int width, int height, bool rescale_layers);
    void choose_media();
    void choose_media_from_library();
    // Lists the venue server's wall media in a job, then asks; chosen gets a copy of the picked medium,
    // and is not called when the list is cancelled or unreadable.
    void select_library_asset(bool images_only, std::function<void(const nlohmann::json&)> chosen);
    void choose_background();
    void choose_canvas_color();
    void choose_layer_color(QLineEdit* edit, bool alpha);
    void refresh_scene_background();
    void fit_to_available_screen();
    void open_online_preview();
    // Fills the program list from programs, keeping the current choice where it still exists.
    void populate_programs();

    // One local file a save or publish stores on the venue server first.
    struct PendingUpload
    {
        std::string layer_id; // empty: the background
        std::string path;
        std::string stored_name;
        std::string missing_text;
        std::string conflict_text;
    };
    // The editor's local media and background, checked by their size (vyx::UserError for a refused one).
    std::vector<PendingUpload> pending_uploads() const;
    static void upload_pending(net::client::KavroSyncClient& uploader,
                               const std::vector<PendingUpload>& uploads);
    // The editor's layers and background take the addresses of their stored files.
    void apply_uploads(const std::vector<PendingUpload>& uploads);
    // In a job: every championship layer with a championship gets the public web's standings of the moment,
    // its animation of width x height is stored on the venue server and the layer becomes that image.
    static void prepare_championship_layers(nlohmann::json& layers, const net::client::SyncConfig& config,
                                            net::client::KavroSyncClient& uploader, int width, int height,
                                            const common::Clock& clock);
    // The wall document of the editor in a mode, with the addresses the uploads will have; prepare_media:
    // the championship layers with a championship will be rendered, so they get no copy for older walls.
    nlohmann::json build_payload(const QString& mode, const std::vector<PendingUpload>& uploads = {},
                                 bool prepare_media = false) const;
    // Lists the public web's championships in a job and offers them in the championship box.
    void refresh_championships();
    void show_championships(const nlohmann::json& answer);
    // Stores the document (custom: after its media) and waits for the wall page, in one job.
    void publish_mode(const QString& mode);

    // The program library.
    nlohmann::json current_program_snapshot(const QString& name, const QString& program_id) const;
    void new_program();
    void load_selected_program();
    void load_program_into_editor(const nlohmann::json& program);
    // Uploads the local media in a job, then asks for the name and stores the library.
    void save_program();
    void delete_program();
    // Loads the chosen program, marks it active and publishes it.
    void activate_selected_program();
    // The quick layouts of template_combo, in its order.
    static const QStringList& template_names();
    void apply_template();
    // Runs the schedule dialog on the editor's library and rules and stores what it accepts.
    void open_schedule_editor();
    // Runs the settings dialog; a save stores the wall address, the editor's settings and the document.
    void open_settings();
    // Writes the editor's document in the wall's current mode and reloads every wall page, in a job.
    void persist_editor_settings();
    // Stores the editor's library in the stored document in a job; the status shows success_text.
    void persist_library_state(const QString& success_text);

    // The canvas's side.
    bool canvas_loading() const override { return loading; }
    void set_canvas_loading(bool value) override { loading = value; }
    int wall_width() const override { return canvas_width; }
    int wall_height() const override { return canvas_height; }
    void graphics_position_changed(LayerGraphicsItem& item) override;
    void graphics_geometry_changed(LayerGraphicsItem& item) override;
    void select_layer_by_id(const QString& layer_id) override;
    void remove_selected() override;
    QPixmap asset_pixmap(const QString& source) override;
    QString layer_time_text(const nlohmann::json& layer) const override;
    QString canvas_color_text() const override;
    QPixmap background_preview_pixmap() override;
    QString canvas_background_fit() const override { return background_fit; }

    // Editor state.
    net::client::SyncConfig config;
    std::unique_ptr<net::client::KavroSyncClient> client;
    std::vector<std::shared_ptr<nlohmann::json>> layers;
    std::map<QString, LayerGraphicsItem*> items;
    int canvas_width = 512;
    int canvas_height = 256;
    QString background_image;
    QString background_local_path;
    QString background_fit = QStringLiteral("cover");
    nlohmann::json programs = nlohmann::json::array();
    QString protocol_start_program_id;
    QString after_protocol_program_id;
    nlohmann::json automation_rules = nlohmann::json::array();
    QString active_program_id;
    QString editor_program_id;
    int result_category_duration_seconds = 6;
    bool show_live_podium = true;
    nlohmann::json last_state = nlohmann::json::object();
    std::map<QString, QPixmap> remote_pixmaps;
    bool loading = false;
    nlohmann::json championship_rows = nlohmann::json::array();
    nlohmann::json competitions = nlohmann::json::array();

    // Widgets other parts of the editor use by name.
    QLabel* status = nullptr;
    QListWidget* layer_list = nullptr;
    QComboBox* program_combo = nullptr;
    QComboBox* template_combo = nullptr;
    QLabel* canvas_label = nullptr;
    QLineEdit* background_edit = nullptr;
    QGraphicsScene* scene = nullptr;
    WallGraphicsView* view = nullptr;
    QLabel* kind_label = nullptr;
    QPushButton* publish_button = nullptr;
    QPushButton* settings_button = nullptr;
    QPushButton* schedule_button = nullptr;
    QPushButton* preview_button = nullptr;
    QPushButton* live_button = nullptr;
    QPushButton* black_button = nullptr;
    QPushButton* close_button = nullptr;
    QPushButton* duplicate_button = nullptr;
    QPushButton* remove_button = nullptr;
    QPushButton* back_button = nullptr;
    QPushButton* forward_button = nullptr;
    QPushButton* media_button = nullptr;
    QPushButton* library_button = nullptr;
    QPushButton* refresh_championships_button = nullptr;
    QPushButton* new_program_button = nullptr;
    QPushButton* load_program_button = nullptr;
    QPushButton* activate_program_button = nullptr;
    QPushButton* save_program_button = nullptr;
    QPushButton* delete_program_button = nullptr;
    QPushButton* load_template_button = nullptr;

    // The property form.
    QLineEdit* name_edit = nullptr;
    QCheckBox* visible_check = nullptr;
    QSpinBox* x_spin = nullptr;
    QSpinBox* y_spin = nullptr;
    QSpinBox* width_spin = nullptr;
    QSpinBox* height_spin = nullptr;
    QSpinBox* z_spin = nullptr;
    QSpinBox* opacity_spin = nullptr;
    QPlainTextEdit* text_edit = nullptr;
    QSpinBox* font_size_spin = nullptr;
    QCheckBox* auto_font_check = nullptr;
    QComboBox* font_combo = nullptr;
    QSpinBox* outline_width_spin = nullptr;
    QLineEdit* color_edit = nullptr;
    QLineEdit* outline_color_edit = nullptr;
    QLineEdit* layer_background_edit = nullptr;
    QComboBox* align_combo = nullptr;
    QComboBox* scroll_combo = nullptr;
    QSpinBox* speed_spin = nullptr;
    QSpinBox* category_duration_spin = nullptr;
    QDateTimeEdit* target_edit = nullptr;
    QCheckBox* next_start_check = nullptr;
    QLineEdit* source_edit = nullptr;
    QCheckBox* loop_check = nullptr;
    QCheckBox* muted_check = nullptr;
    QComboBox* championship_combo = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* build_layer_panel();
    QWidget* build_canvas_panel();
    QWidget* build_property_panel();
    void connect_property_signals();
    // The controls with a layer key, which follow the selection.
    QList<QWidget*> property_controls() const;
    void apply_type_rules(const QString& kind);
    void update_target_enabled();
    void refresh_current_row_text();
    // Selects the layer's row and its scene item.
    void select_layer(const QString& layer_id);
    long long now_ms() const;
    void set_busy(bool value);
    void test_wall_connection(QPointer<LedWallSettingsDialog> dialog);
    void finish_program_save(const std::vector<PendingUpload>& uploads);
    void publish_finished(const QString& mode, const nlohmann::json& state,
                          const std::optional<nlohmann::json>& viewer);
    void show_library(const nlohmann::json& answer, bool images_only,
                      const std::function<void(const nlohmann::json&)>& chosen);
    std::string job_key(const std::string& name) const;
    void asset_fetched(const QString& source, const std::string& bytes);

    look::Prompter& prompter() const;
    look::UrlOpener& url_opener() const;
    const look::ScreenProvider& screens() const;
    const common::Clock& clock() const;
    app::BackgroundTaskDispatcher& jobs() const;

    LedWallDialogDeps m_deps;
    mutable std::unique_ptr<app::BackgroundTaskDispatcher> m_own_jobs;
    std::string m_job_prefix;
    bool m_busy = false;
    std::set<QString> m_fetching;
    mutable std::unique_ptr<look::Prompter> m_own_prompter;
    mutable std::unique_ptr<look::UrlOpener> m_own_url_opener;
    mutable std::unique_ptr<look::ScreenProvider> m_own_screens;
    // The decoded local background file, read again only when the path changes.
    QString m_background_local_path;
    QPixmap m_background_local_pixmap;
    bool m_fitted = false;
};

} // namespace vyx::gui::led
