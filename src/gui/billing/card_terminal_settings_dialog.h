#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QDialog>
#include <QString>
#include "gui/billing/desktop_billing_settings.h"

class QComboBox;
class QFormLayout;
class QLineEdit;
class QSpinBox;

namespace vyx::app
{
class SettingsStore;
}
namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::billing
{

// Mode value -> label, in the order of the choice.
extern const std::vector<std::pair<std::string, std::string>> MODES;
extern const std::vector<std::string> PROVIDERS;
inline constexpr const char* NO_PROVIDER = "Nincs kiválasztva";

// How the office desk's card terminal is reached (per machine). It only checks and stores the settings:
// no mode opens a connection or charges a card, and no secret is kept here.
class CardTerminalSettingsDialog : public QDialog
{
public:
    CardTerminalSettingsDialog(app::SettingsStore& settings, look::Prompter& prompter,
                               QWidget* parent = nullptr);

    // Shows and enables the rows of the selected mode, and sets the height that mode needs.
    void update_fields();
    // Empty when the form is complete for its mode, else the first missing item's message.
    QString configuration_error() const;
    bool check_configuration();
    bool save();

    std::string mode() const;
    QComboBox* mode_choice() const { return m_mode; }
    QComboBox* provider() const { return m_provider; }
    QLineEdit* model() const { return m_model; }
    QLineEdit* merchant_id() const { return m_merchant; }
    QLineEdit* terminal_id() const { return m_terminal; }
    QLineEdit* host() const { return m_host; }
    QSpinBox* port() const { return m_port; }
    QLineEdit* serial_port() const { return m_serial; }
    QLineEdit* api_url() const { return m_api_url; }
    QLineEdit* credential_name() const { return m_credential; }
    QSpinBox* timeout() const { return m_timeout; }
    // Whether the form row holding the field is shown.
    bool row_visible(QWidget* field) const;

private:
    app::SettingsStore& m_settings;
    look::Prompter& m_prompter;
    QFormLayout* m_form = nullptr;
    QComboBox* m_mode = nullptr;
    QComboBox* m_provider = nullptr;
    QLineEdit* m_model = nullptr;
    QLineEdit* m_merchant = nullptr;
    QLineEdit* m_terminal = nullptr;
    QWidget* m_address_row = nullptr;
    QLineEdit* m_host = nullptr;
    QSpinBox* m_port = nullptr;
    QLineEdit* m_serial = nullptr;
    QLineEdit* m_api_url = nullptr;
    QLineEdit* m_credential = nullptr;
    QSpinBox* m_timeout = nullptr;
};

} // namespace vyx::gui::billing
