#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include "common/json.h"
#include "gui/look/dialog_runner.h"
#include "gui/look/screen_provider.h"

class QFrame;
class QGraphicsProxyWidget;
class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace vyx::app
{
class SettingsStore;
}

namespace vyx::gui::checkout
{

inline constexpr const char* CUSTOMER_DISPLAY_SETTINGS_PREFIX = "payment_customer_display";

// The display's settings as every render reads them, defaults, legacy keys and clamps applied.
struct CustomerDisplaySettings
{
    bool enabled = false;
    QString screen_name;
    bool portrait = true;
    int rotation_offset = 0;
    bool fullscreen = true;
    bool auto_show = true;
    bool keep_on_top = true;
    bool show_rider = true;
    bool show_horse = true;
    bool show_billing = true;
    bool show_tax = true;
    bool mask_tax = false;
    bool show_contact = true;
    bool show_method = true;
    bool show_items = true;
    bool show_breakdown = true;
    bool show_logo = true;
    bool compact_items = false;
    QString theme = QStringLiteral("blue"); // one of the three known palettes
    int font_scale = 100;                   // clamped to 80..150
    int display_scale = 100;                // clamped to 60..140
    int max_items = 50;                     // at least 3
};

// Stored booleans as they are; any other value is true only for "1", "on", "yes", "true".
bool customer_display_flag(const app::SettingsStore& settings, const QString& key, bool fallback);
// Orientation and rotation with their legacy keys (portrait_hint, rotation_direction).
bool customer_display_portrait(const app::SettingsStore& settings);
int customer_display_rotation(const app::SettingsStore& settings);
CustomerDisplaySettings read_customer_display_settings(const app::SettingsStore& settings);

// The standby picture: background image, veil and logo, turned with the display.
class PassiveCustomerDisplay : public QWidget
{
public:
    explicit PassiveCustomerDisplay(QWidget* parent = nullptr);
    // Any whole number, reduced modulo 360; repaints only on a change.
    void set_rotation(int degrees);
    int rotation() const { return m_rotation; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_background;
    QPixmap m_logo;
    int m_rotation = 0;
};

// The frameless window on the customer's monitor: renders the snapshot its owner pushes, on a fixed
// canvas that the view rotates and zooms as a whole.
class PaymentCustomerDisplay : public QDialog
{
    Q_OBJECT

public:
    PaymentCustomerDisplay(app::SettingsStore& settings, const look::ScreenProvider& screens,
                           QWidget* parent = nullptr);

    void update_snapshot(const common::Json& snapshot);
    const common::Json& snapshot() const { return m_snapshot; }
    // The day label of one item: a dated label as "YYYY.MM.DD.", else its day text or
    // "Verseny egészére".
    static QString item_day(const common::Json& item);
    // The items in display order (horse, direct before dated, day, kind, label), stable.
    static std::vector<common::Json> ordered_items(const common::Json& items);

    bool is_enabled() const { return m_enabled; }
    void set_enabled(bool enabled, QWidget* owner = nullptr, bool force = false);
    void set_passive(bool passive = true);
    bool is_passive() const { return m_passive; }
    void apply_settings();
    void open_settings(QWidget* owner = nullptr);
    void auto_show_if_configured(QWidget* owner = nullptr);
    std::optional<look::ScreenInfo> selected_screen(QWidget* owner = nullptr) const;
    void show_on_customer_screen(QWidget* owner = nullptr);
    void shutdown();
    void update_content_transform();

    // Automatic scrolling of the item list: restarted after every render, one step per tick.
    void start_auto_scroll();
    void scroll_tick();

    // Tests run the settings dialog through this instead of a nested event loop.
    void set_dialog_runner(look::DialogRunner runner) { m_dialog_runner = std::move(runner); }

    // Parts the tests look at.
    QWidget* item_list() const { return m_item_list; }
    QScrollArea* item_scroll_area() const { return m_scroll; }
    QTimer* scroll_timer() const { return m_scroll_timer; }
    int scroll_direction() const { return m_scroll_direction; }
    int scroll_pause_ticks() const { return m_scroll_pause; }
    PassiveCustomerDisplay* passive_layer() const { return m_passive_layer; }
    QGraphicsView* view() const { return m_view; }
    QWidget* canvas() const { return m_canvas; }
    double content_rotation() const;

signals:
    void visibility_changed(bool enabled);
    void settings_changed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void reject() override;

private:
    void build();
    void apply_style(const CustomerDisplaySettings& settings);
    void render(const CustomerDisplaySettings& settings);
    void clear_items();
    void build_items(const CustomerDisplaySettings& settings);
    void apply_window_flags(const CustomerDisplaySettings& settings);

    app::SettingsStore& m_settings;
    const look::ScreenProvider& m_screens;
    look::DialogRunner m_dialog_runner;
    common::Json m_snapshot = common::Json::object();
    bool m_enabled = false;
    bool m_passive = false;
    int m_scroll_direction = 1;
    int m_scroll_pause = 0;

    QGraphicsView* m_view = nullptr;
    QGraphicsScene* m_scene = nullptr;
    QGraphicsProxyWidget* m_proxy = nullptr;
    QWidget* m_canvas = nullptr;
    QLabel* m_logo = nullptr;
    QLabel* m_stage = nullptr;
    QLabel* m_customer = nullptr;
    QLabel* m_horse = nullptr;
    QFrame* m_billing_card = nullptr;
    QLabel* m_billing_caption = nullptr;
    QLabel* m_billing_summary = nullptr;
    QLabel* m_items_caption = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_item_list = nullptr;
    QVBoxLayout* m_item_layout = nullptr;
    QFrame* m_breakdown_card = nullptr;
    QLabel* m_breakdown_captions[3] = {};
    QLabel* m_breakdown_values[3] = {};
    QFrame* m_total_card = nullptr;
    QLabel* m_total_caption = nullptr;
    QLabel* m_total_value = nullptr;
    QTimer* m_scroll_timer = nullptr;
    PassiveCustomerDisplay* m_passive_layer = nullptr;
};

} // namespace vyx::gui::checkout
