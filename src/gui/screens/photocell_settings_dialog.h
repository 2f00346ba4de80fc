#pragma once

#include <QDialog>
#include <QMap>
#include <QRect>
#include <QSize>
#include <QString>

#include <nlohmann/json.hpp>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace vyx::gui::screens
{

class CompactComboBox;
class PhotocellPanel;

// "Köztes: a 10. ugrás beírásakor lesz éles", or "<name>: kikapcsolva" for position 0.
QString arming_hint(const QString& name, int position, int lead);

// One gate's line of the test group and its style.
struct GateTestLine
{
    bool in_order = false;
    QString text;
    QString style;
};
GateTestLine gate_test_line(int gate, const nlohmann::json& status, const QString& role_label,
                            double battery_voltage_factor);

// Where the dialog goes in a screen's available area so that its buttons stay above the taskbar.
struct DialogPlacement
{
    QRect geometry;
    QSize minimum;
};
DialogPlacement fit_dialog_to_area(const QRect& available);

// Where the operator chooses the photocell mode, the gates' roles and the automatic arming positions,
// and tests the gates. It edits a copy of the panel's state and writes it back only when saved.
class PhotocellSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PhotocellSettingsDialog(PhotocellPanel& panel, QWidget* parent = nullptr);

    // Rewrites the three test lines from the panel's last gate statuses.
    void refresh_test_status();
    void accept() override;
    void apply_to_panel();
    // Sizes and centres the dialog in its screen's available area.
    void fit_to_available_screen();

    CompactComboBox* mode_combo() const { return m_mode_combo; }
    const QMap<int, QComboBox*>& role_combos() const { return m_role_combos; }
    const QMap<int, QLabel*>& role_descriptions() const { return m_role_descriptions; }
    const QMap<int, QLabel*>& test_labels() const { return m_test_labels; }
    QGroupBox* automation_group() const { return m_automation_group; }
    QCheckBox* start_on_bell() const { return m_start_on_bell; }
    QSpinBox* split_jump() const { return m_split_jump; }
    QSpinBox* split_arm_before() const { return m_split_arm_before; }
    QSpinBox* finish_jump() const { return m_finish_jump; }
    QSpinBox* finish_arm_before() const { return m_finish_arm_before; }
    QLabel* split_hint() const { return m_split_hint; }
    QLabel* finish_hint() const { return m_finish_hint; }
    QLabel* layout_note() const { return m_layout_note; }
    QPushButton* save_button() const { return m_save_button; }
    QPushButton* cancel_button() const { return m_cancel_button; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh_descriptions();
    void refresh_hints();
    void refresh_automation_enabled();

    PhotocellPanel& m_panel;
    CompactComboBox* m_mode_combo = nullptr;
    QMap<int, QComboBox*> m_role_combos;
    QMap<int, QLabel*> m_role_descriptions;
    QMap<int, QLabel*> m_test_labels;
    QGroupBox* m_automation_group = nullptr;
    QCheckBox* m_start_on_bell = nullptr;
    QSpinBox* m_split_jump = nullptr;
    QSpinBox* m_split_arm_before = nullptr;
    QSpinBox* m_finish_jump = nullptr;
    QSpinBox* m_finish_arm_before = nullptr;
    QLabel* m_split_hint = nullptr;
    QLabel* m_finish_hint = nullptr;
    QLabel* m_layout_note = nullptr;
    QPushButton* m_save_button = nullptr;
    QPushButton* m_cancel_button = nullptr;
};

} // namespace vyx::gui::screens
