#pragma once

#include <map>
#include <optional>

#include <QFrame>
#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "gui/look/dialog_runner.h"
#include "hardware/lora_protocol.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace vyx::app
{
class SettingsStore;
}
namespace vyx::gui::look
{
class ScreenProvider;
}

namespace vyx::gui::screens
{

class CompactComboBox;
class PhotocellSettingsDialog;

inline constexpr int PHOTOCELL_GATE_COUNT = 3;
inline constexpr const char* PHOTOCELL_MANUAL = "manual";
inline constexpr const char* PHOTOCELL_AUTOMATIC = "automatic";
// The battery pack's empty and full voltages, and the default factor from reported to pack millivolts.
inline constexpr double PHOTOCELL_EMPTY_VOLTAGE = 16.0;
inline constexpr double PHOTOCELL_FULL_VOLTAGE = 20.0;
inline constexpr double DEFAULT_BATTERY_VOLTAGE_FACTOR = 3.03;

// The photocell configuration of this machine: which gate is armed, each gate's roles, manual or
// automatic switching with its positions, and each gate's live status. It times nothing: it emits
// requests, keeps its settings in the store and answers questions about gates and roles.
class PhotocellPanel : public QFrame
{
    Q_OBJECT

public:
    explicit PhotocellPanel(app::SettingsStore& settings, QWidget* parent = nullptr,
                            const look::ScreenProvider* screens = nullptr);
    ~PhotocellPanel() override;

    bool automatic_mode() const;
    QString mode_value() const;
    // Selects the other mode (with a mode change's effects) and returns the now current value.
    QString toggle_mode();

    QString role_value_for_gate(int gate) const;
    QStringList roles_for_gate(int gate) const;
    QString role_for_gate(int gate) const;
    QString role_label_for_gate(int gate) const;
    // What a crossing of the gate means now: its first role not yet passed, start skipped while the
    // clock runs; "monitor" when none is left.
    QString next_role_for_gate(int gate, const QStringList& passed_roles = {},
                               bool timer_running = false) const;
    std::optional<int> gate_for_role(const QString& role) const;
    QList<int> gates_for_role(const QString& role) const;

    bool is_gate_active(int gate) const;
    // Automatic changes never emit activation_changed, so the stored choice stays the operator's.
    void set_gate_active(int gate, bool active, bool automatic = false);
    void activate_only_role(const QString& role);
    void deactivate_all();
    void set_monitoring_active(bool active);
    bool monitoring_active() const { return m_monitoring_active; }

    // A gate status as the LoRa gateway reports it (an empty map shows the gate offline).
    void update_gate_status(int gate, const nlohmann::json& status);
    void update_gate_status(int gate, const hardware::GateStatus& status);
    // "KÉSZ" for an empty text; yellow while active.
    void set_countdown(const QString& text, bool active = false);
    // Takes the split and finish positions from the protocol's obstacle labels.
    void apply_protocol_layout(const QString& mode, const QStringList& base_labels,
                               const QStringList& secondary_labels = {},
                               const QString& scope = QStringLiteral("base"));
    void open_settings(QWidget* parent = nullptr);
    void set_dialog_runner(look::DialogRunner runner) { m_dialog_runner = std::move(runner); }

    const std::map<int, nlohmann::json>& gate_states() const { return m_gate_states; }
    nlohmann::json gate_state(int gate) const;
    const QMap<int, QCheckBox*>& gate_enabled() const { return m_gate_enabled; }
    const QMap<int, QComboBox*>& gate_roles() const { return m_gate_roles; }
    const QMap<int, QLabel*>& gate_status_labels() const { return m_gate_status_labels; }
    const QMap<int, QToolButton*>& gate_summary_labels() const { return m_gate_summary_labels; }
    CompactComboBox* mode_combo() const { return m_mode_combo; }
    QCheckBox* start_on_bell() const { return m_start_on_bell; }
    QSpinBox* split_jump() const { return m_split_jump; }
    QSpinBox* split_arm_before() const { return m_split_arm_before; }
    QSpinBox* finish_jump() const { return m_finish_jump; }
    QSpinBox* finish_arm_before() const { return m_finish_arm_before; }
    QLabel* countdown_label() const { return m_countdown; }
    QPushButton* bell_button() const { return m_bell; }
    QPushButton* start_button() const { return m_start; }
    QPushButton* pause_button() const { return m_pause; }
    QPushButton* stop_button() const { return m_stop; }
    QPushButton* reset_button() const { return m_reset; }
    QPushButton* settings_button() const { return m_settings_button; }
    QWidget* details_area() const { return m_details; }
    QString protocol_layout_text() const { return m_protocol_layout_text; }
    double battery_voltage_factor() const { return m_battery_voltage_factor; }
    PhotocellSettingsDialog* open_dialog() const { return m_open_dialog; }
    const look::ScreenProvider* screen_provider() const { return m_screens; }

signals:
    void bell_requested();
    void start_requested();
    void pause_requested();
    void stop_requested();
    void reset_requested();
    void activation_changed(int gate, bool armed);
    void role_changed(int gate);
    void automation_changed();
    void test_monitoring_changed(bool active);

private:
    void build_row();
    void build_details();
    void load_settings();
    void connect_controls();
    void apply_style();
    void apply_mode();
    void refresh_gate(int gate);
    void gate_toggled(int gate, bool checked);
    void role_selected(int gate);
    void mode_selected();
    void automation_edited();

    app::SettingsStore& m_settings;
    const look::ScreenProvider* m_screens = nullptr;
    look::DialogRunner m_dialog_runner;
    double m_battery_voltage_factor = DEFAULT_BATTERY_VOLTAGE_FACTOR;
    bool m_monitoring_active = false;
    bool m_automatic_change = false;
    QString m_protocol_layout_text;
    std::map<int, nlohmann::json> m_gate_states;
    QMap<int, QCheckBox*> m_gate_enabled;
    QMap<int, QComboBox*> m_gate_roles;
    QMap<int, QLabel*> m_gate_status_labels;
    QMap<int, QToolButton*> m_gate_summary_labels;
    QPushButton* m_bell = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_reset = nullptr;
    QPushButton* m_settings_button = nullptr;
    CompactComboBox* m_mode_combo = nullptr;
    QLabel* m_countdown = nullptr;
    QWidget* m_details = nullptr;
    QCheckBox* m_start_on_bell = nullptr;
    QSpinBox* m_split_jump = nullptr;
    QSpinBox* m_split_arm_before = nullptr;
    QSpinBox* m_finish_jump = nullptr;
    QSpinBox* m_finish_arm_before = nullptr;
    PhotocellSettingsDialog* m_open_dialog = nullptr;
};

// The figures of one gate status the panel and the settings dialog show.
struct GateReading
{
    bool online = false;
    bool sensor_open = false;
    bool armed = false;
    bool time_synced = false;
    bool battery_direct_mv = false;
    std::optional<int> battery_percent;
    std::optional<double> rssi;
    std::optional<double> snr;
};
GateReading read_gate_status(const nlohmann::json& status, double battery_voltage_factor);

} // namespace vyx::gui::screens
