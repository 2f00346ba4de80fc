/*
 * Declares a dialog that holds a scoreboard's settings in widgets and can reach the display's
 * controller while it is open. The settings store and the prompter come in by reference, the
 * controller factory and the discovery function as callables, so a caller can supply its own
 * hardware and network access. The dialog owns one controller at most and keeps an optional host
 * and port pair next to it. The state of a running search and of a hardware test on show can be
 * read through small accessors.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <QDialog>
#include <QPointer>

#include "gui/led/led_discovery_thread.h"
#include "led/huidu_sdk.h"
#include "led/led_frame.h"
#include "led/led_settings.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTemporaryDir;

namespace vyx::app
{
class SettingsStore;
}

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::led
{

class LedPreview;

// The address typed in the dialog is not usable.
class LedTargetError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// The operator's window for the small scoreboard: every setting on six tabs, a preview of rendered frames and
// direct hardware tests through the controller binding.
class LedSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // The dialog keeps references to store and prompter, so both must outlive it. Leaving out
    // discover selects the default discovery function.
    LedSettingsDialog(app::SettingsStore& store, look::Prompter& prompter,
                      vyx::led::HuiduControllerFactory factory,
                      LedDiscoveryFunction discover = default_led_discovery(), QWidget* parent = nullptr);
    // Has to be defined where QTemporaryDir is a complete type: it is only forward declared here,
    // and the unique_ptr member needs the full type to delete it.
    ~LedSettingsDialog() override;

    vyx::led::LedSettings current_settings() const;
    void refresh_dimensions();
    void update_preview(const vyx::led::LedFrame& frame);
    void show_time_preview();
    void show_faults_preview();
    void show_order_preview();
    // Trimmed host and port; throws LedTargetError with the operator's message.
    std::pair<std::string, int> validate_target() const;
    vyx::led::HuiduController& sdk();
    // The action returns nothing, so it can signal a failure only by throwing or through something
    // it captured.
    bool run_sdk_action(const QString& description,
                        const std::function<void(vyx::led::HuiduController&)>& action);
    void test_connection();
    void search_display();
    void send_preview();
    void send_hardware_test(int style);
    void stop_and_clear();
    void send_brightness();
    void save();
    // QDialog sends accept() and reject() through done(), so this one override sees the dialog end
    // by either route.
    void done(int result) override;

    QTabWidget* tabs() const { return m_tabs; }
    LedPreview* preview() const { return m_preview; }
    // Derived from the pointer instead of a separate flag, so the answer cannot disagree with
    // m_discovery.
    bool search_running() const { return m_discovery != nullptr; }
    bool hardware_test_showing() const { return m_test_showing; }

private:
    void on_found(const QString& address);
    void on_not_found();
    void on_search_finished();
    void set_connection_status(const QString& text, const char* style);
    QWidget* build_connection_tab();
    QWidget* build_panels_tab();
    QWidget* build_display_tab();
    QWidget* build_idle_tab();
    QWidget* build_protocol_tab();
    QWidget* build_test_tab();

    app::SettingsStore& m_store;
    look::Prompter& m_prompter;
    vyx::led::HuiduControllerFactory m_factory;
    LedDiscoveryFunction m_discover;
    vyx::led::LedSettings m_loaded;
    // Stays null until a controller is stored; the dialog is its sole owner.
    std::unique_ptr<vyx::led::HuiduController> m_sdk;
    // An empty optional means that no target is recorded, which differs from a pair with an empty
    // host or port 0.
    std::optional<std::pair<std::string, int>> m_sdk_target;
    bool m_test_showing = false;
    // A QPointer turns null by itself when the thread object is deleted, so search_running() then
    // reports false without any further step.
    QPointer<LedDiscoveryThread> m_discovery;
    vyx::led::LedFrame m_preview_frame;
    // By default QTemporaryDir deletes its folder when destroyed, so files placed there last no
    // longer than this member.
    std::unique_ptr<QTemporaryDir> m_preview_folder;

    // The widget pointers from here on are plain and start as null; Qt's parent and child tree
    // deletes the widgets once they are placed in the dialog.
    QTabWidget* m_tabs = nullptr;
    LedPreview* m_preview = nullptr;
    // Kapcsolat
    QCheckBox* m_enabled = nullptr;
    QComboBox* m_controller = nullptr;
    QLineEdit* m_host = nullptr;
    QSpinBox* m_port = nullptr;
    QLabel* m_connection_status = nullptr;
    QPushButton* m_search_button = nullptr;
    // Panelek
    QComboBox* m_panel_type = nullptr;
    QSpinBox* m_panels_x = nullptr;
    QSpinBox* m_panels_y = nullptr;
    QLabel* m_dimensions = nullptr;
    // Megjelenítés
    QSpinBox* m_refresh_ms = nullptr;
    QDoubleSpinBox* m_switch_seconds = nullptr;
    QDoubleSpinBox* m_result_window_seconds = nullptr;
    QSlider* m_brightness = nullptr;
    // Üresjárat
    QCheckBox* m_idle_show_title = nullptr;
    QCheckBox* m_idle_show_next_start = nullptr;
    QCheckBox* m_idle_show_next_countdown = nullptr;
    QCheckBox* m_idle_show_clock = nullptr;
    QCheckBox* m_idle_cycle_enabled = nullptr;
    QDoubleSpinBox* m_idle_switch_seconds = nullptr;
    QCheckBox* m_custom_text_enabled = nullptr;
    QLineEdit* m_custom_text = nullptr;
    QCheckBox* m_custom_text_scroll = nullptr;
    // Jegyzőkönyv
    QCheckBox* m_show_rider_name = nullptr;
    QCheckBox* m_show_start_order = nullptr;
    QCheckBox* m_show_countdown = nullptr;
    QCheckBox* m_show_running_time = nullptr;
    QCheckBox* m_show_progressive_score = nullptr;
    QDoubleSpinBox* m_progressive_overlay_seconds = nullptr;
    QCheckBox* m_show_result_time = nullptr;
    QCheckBox* m_show_faults = nullptr;
    QCheckBox* m_show_place = nullptr;
    QCheckBox* m_show_ideal_delta = nullptr;
    QCheckBox* m_show_style_score = nullptr;
    QCheckBox* m_show_table_c_penalty = nullptr;
    QCheckBox* m_blink_first_place = nullptr;
    QDoubleSpinBox* m_initial_result_seconds = nullptr;
    QCheckBox* m_final_showcase_enabled = nullptr;
    QCheckBox* m_show_jump_off_course = nullptr;
    QCheckBox* m_show_jump_off_riders = nullptr;
    QDoubleSpinBox* m_final_showcase_delay_seconds = nullptr;
    QDoubleSpinBox* m_final_showcase_blank_seconds = nullptr;
    QSpinBox* m_top_six_count = nullptr;
    // Teszt
    QDoubleSpinBox* m_test_time = nullptr;
    QDoubleSpinBox* m_test_faults = nullptr;
    QSpinBox* m_test_order = nullptr;
    QLabel* m_test_status = nullptr;
};

} // namespace vyx::gui::led
