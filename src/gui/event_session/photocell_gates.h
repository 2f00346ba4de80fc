#pragma once

#include <map>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include <QObject>
#include <QString>
#include <QStringList>

#include "hardware/lora_protocol.h"
#include "models/rider.h"

namespace vyx::app
{
class SettingsStore;
}

namespace vyx::hardware
{
class LoRaGateway;
}

namespace vyx::gui::event_session
{

class JudgeRound;

// What the gates ask of the photocell panel and show on the window. Every member has a silent default,
// so beams are turned into rounds in a test without a panel: no gate is armed and every crossing only
// monitors.
class GatesView
{
public:
    virtual ~GatesView() = default;

    // Whether the operator (or the automatic mode) armed the gate.
    virtual bool gate_armed(int gate) const
    {
        (void)gate;
        return false;
    }
    // What a crossing of the gate means now, given the roles the round passed and whether its clock runs.
    virtual QString next_role(int gate, const QStringList& passed_roles, bool timer_running) const
    {
        (void)gate;
        (void)passed_roles;
        (void)timer_running;
        return QStringLiteral("monitor");
    }
    virtual bool automatic_mode() const { return false; }
    // The gate's roles as stored ("start+finish") and its first role; nothing without a panel.
    virtual std::optional<std::pair<QString, QString>> gate_roles(int gate) const
    {
        (void)gate;
        return std::nullopt;
    }
    // Disarms the gate; automatic: the operator's stored choice stays.
    virtual void disarm_gate(int gate, bool automatic)
    {
        (void)gate;
        (void)automatic;
    }
    virtual void disarm_all() {}
    virtual void show_gate_status(int gate, const nlohmann::json& status)
    {
        (void)gate;
        (void)status;
    }
    virtual void show_monitoring(bool active) { (void)active; }
    // The split time (or the split without one) where the panel shows its countdown.
    virtual void show_split(const QString& text) { (void)text; }
    // The panel places its split and finish gates by the protocol's obstacle labels of the scope.
    virtual void apply_protocol_layout(const QString& mode, const QStringList& base_labels,
                                       const QStringList& secondary_labels, const QString& scope)
    {
        (void)mode;
        (void)base_labels;
        (void)secondary_labels;
        (void)scope;
    }

    // The status line and the dashboard's system overview.
    virtual void show_status(const QString& text) { (void)text; }
    virtual void refresh_overview() {}
    // The class id that the raw-event journal names.
    virtual QString protocol_competition_id() const { return {}; }
};

// The photocell gates of the judge's round: the receiver's connection and gate states, the operator's
// arming and roles, the monitoring modes, the raw-event journal, and each beam turned into a start,
// split or finish of the round's clock (or handed to the open protocol's stand-by clock).
class PhotocellGates : public QObject
{
public:
    // The gate shows armed again this long after its beam.
    static constexpr int REARM_DELAY_MS = 800;

    PhotocellGates(JudgeRound& round, app::SettingsStore& settings, QObject* parent = nullptr);
    ~PhotocellGates() override;

    // The view; null gives the silent one.
    void set_view(GatesView* view);
    // The receiver whose connection, gate states and beams come here, and whose monitoring follows the
    // modes.
    void attach_receiver(hardware::LoRaGateway& receiver);

    // The panel's choices: arming (stored as the operator's), roles, and the switch to automatic mode,
    // which disarms every gate.
    void set_gate_enabled(int gate, bool enabled);
    void set_gate_role(int gate);
    void automation_changed();
    // Beams are watched while either mode is on: the competition's, or the operator's gate test.
    void set_test_monitoring(bool active);
    void set_competition_monitoring(bool active);
    bool competition_monitoring() const { return m_competition_monitoring; }
    bool test_monitoring() const { return m_test_monitoring; }

    void connection_changed(bool connected, const QString& detail);
    void gate_updated(int gate, const hardware::GateStatus& status);
    void gate_event(const hardware::GateEvent& event);
    // The gate shows armed again after its beam, when it is online.
    void mark_gate_rearmed(int gate);
    // Hands the protocol's obstacle labels to the panel; an empty setup or rider list stands for the
    // loaded competition's, a setup without a mode for the rule's.
    void sync_protocol_layout(const nlohmann::json& setup = nlohmann::json::object(),
                              const models::RiderList& riders = {},
                              const QString& scope = QStringLiteral("base"));

    // The receiver's last status of each gate.
    std::map<int, nlohmann::json> gate_states = {
        {1, nlohmann::json::object()}, {2, nlohmann::json::object()}, {3, nlohmann::json::object()}};
    bool lora_connected = false;

private:
    GatesView& view() { return m_view ? *m_view : m_silent; }
    const GatesView& view() const { return m_view ? *m_view : m_silent; }
    void refresh_monitoring();
    void update_gate_status(int gate);
    void disarm_after_beam(int gate);

    JudgeRound& m_round;
    app::SettingsStore& m_settings;
    hardware::LoRaGateway* m_receiver = nullptr;
    GatesView m_silent;
    GatesView* m_view = nullptr;
    bool m_competition_monitoring = false;
    bool m_test_monitoring = false;
};

} // namespace vyx::gui::event_session
