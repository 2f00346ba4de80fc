/*
 * Links the photocell gates with the main window in both directions. The gates ask and instruct
 * the panel through an adapter that forwards each call, and the panel's signals are connected back
 * to the gates. The adapter copes with a window that has no panel: queries then give neutral
 * answers and commands do nothing.
 */
#include "gui/main_window/photocell_gates_view.h"

#include "gui/main_window/main_window.h"
#include "gui/screens/photocell_panel.h"

namespace vyx::gui::main_window
{

namespace
{

class MainWindowGatesView final : public event_session::GatesView
{
public:
    explicit MainWindowGatesView(MainWindow& window) : w(window) {}

    bool gate_armed(int gate) const override { return panel() && panel()->is_gate_active(gate); }
    // Without a panel each gate only monitors, so a passage is given no timing role.
    QString next_role(int gate, const QStringList& passed_roles, bool timer_running) const override
    {
        return panel() ? panel()->next_role_for_gate(gate, passed_roles, timer_running)
                       : QStringLiteral("monitor");
    }
    bool automatic_mode() const override { return panel() && panel()->automatic_mode(); }
    // The pair holds the panel's role value first and its role second; nothing at all tells the
    // gates that there is no panel to ask.
    std::optional<std::pair<QString, QString>> gate_roles(int gate) const override
    {
        if (!panel())
            return std::nullopt;
        return std::pair{panel()->role_value_for_gate(gate), panel()->role_for_gate(gate)};
    }
    void disarm_gate(int gate, bool automatic) override
    {
        if (panel())
            panel()->set_gate_active(gate, false, automatic);
    }
    void disarm_all() override
    {
        if (panel())
            panel()->deactivate_all();
    }
    void show_gate_status(int gate, const nlohmann::json& status) override
    {
        if (panel())
            panel()->update_gate_status(gate, status);
    }
    void show_monitoring(bool active) override
    {
        if (panel())
            panel()->set_monitoring_active(active);
    }
    void show_split(const QString& text) override
    {
        if (panel())
            panel()->set_countdown(text);
    }
    void apply_protocol_layout(const QString& mode, const QStringList& base_labels,
                               const QStringList& secondary_labels, const QString& scope) override
    {
        if (panel())
            panel()->apply_protocol_layout(mode, base_labels, secondary_labels, scope);
    }

    void show_status(const QString& text) override { w.set_status(text); }
    void refresh_overview() override { w.update_system_overview(); }
    QString protocol_competition_id() const override { return w.session().current_protocol_competition_id(); }

private:
    // Fetched from the window on each call instead of being stored, so the adapter follows the
    // window's current pointer, null included.
    screens::PhotocellPanel* panel() const { return w.photocell_panel; }

    MainWindow& w;
};

} // namespace

// The adapter keeps a reference to the window and must not outlive it.
std::unique_ptr<event_session::GatesView> make_gates_view(MainWindow& window)
{
    return std::make_unique<MainWindowGatesView>(window);
}

// Needs the panel to exist already; without one nothing is connected. Calling it twice would
// connect each signal twice, and every choice would then reach the gates twice.
void connect_photocell_panel(MainWindow& window)
{
    screens::PhotocellPanel* panel = window.photocell_panel;
    if (!panel)
        return;
    event_session::PhotocellGates* gates = &window.session().gates();
    // The gates are the context object, so Qt drops the connection when either the panel or the
    // gates are destroyed, and the captured pointer is not used afterwards.
    QObject::connect(panel, &screens::PhotocellPanel::activation_changed, gates,
                     [gates](int gate, bool armed) { gates->set_gate_enabled(gate, armed); });
    QObject::connect(panel, &screens::PhotocellPanel::role_changed, gates,
                     [gates](int gate) { gates->set_gate_role(gate); });
    QObject::connect(panel, &screens::PhotocellPanel::automation_changed, gates,
                     [gates] { gates->automation_changed(); });
    QObject::connect(panel, &screens::PhotocellPanel::test_monitoring_changed, gates,
                     [gates](bool active) { gates->set_test_monitoring(active); });
}

} // namespace vyx::gui::main_window
