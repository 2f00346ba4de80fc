#pragma once

#include <string>
#include <vector>

#include <QDialog>
#include <QString>

#include <nlohmann/json.hpp>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace vyx::gui::led
{

// The wall page address for a venue server address and a client name: the normalised address,
// "/ledwall?client=" and the percent-encoded name ("LEDFAL" when blank); empty for no address.
QString led_wall_page_address(const QString& server_text, const QString& client_name);

// The wall editor's settings: the address the wall computer reaches, the wall page address and the
// connection state; the canvas size, the background fit and the final-results view.
class LedWallSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // addresses: the offered venue server addresses, preselected the chosen one.
    LedWallSettingsDialog(const std::vector<std::string>& addresses, const std::string& chosen,
                          QWidget* parent = nullptr);

    // The rows of a state, with a message for the result line (none: from the state).
    void show_state(const nlohmann::json& state, const QString& message = {});
    void update_page_address();

    QComboBox* server_combo = nullptr;
    QLineEdit* client_edit = nullptr;
    QLineEdit* page_address_edit = nullptr;
    std::vector<QLabel*> state_values;
    QLabel* result_label = nullptr;
    QPushButton* test_button = nullptr;
    QPushButton* copy_button = nullptr;
    QPushButton* open_button = nullptr;
    QSpinBox* width_spin = nullptr;
    QSpinBox* height_spin = nullptr;
    QCheckBox* rescale_check = nullptr;
    QPushButton* base_size_button = nullptr;
    QComboBox* fit_combo = nullptr;
    QSpinBox* duration_spin = nullptr;
    QCheckBox* podium_check = nullptr;
};

} // namespace vyx::gui::led
