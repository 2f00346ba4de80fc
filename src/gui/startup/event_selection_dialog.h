#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include <QDialog>
#include <QString>

#include "gui/startup/startup_events.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vyx::app
{
class SecretStore;
class SettingsStore;
} // namespace vyx::app

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::startup
{

class ServerAddressComboBox;

// The roles in the order of the role list, with their entries.
struct NetworkRoleEntry
{
    const char* key;
    const char* label;
};
inline constexpr NetworkRoleEntry NETWORK_ROLES[] = {
    {"server", "Szerver \u2013 ez a g\u00e9p a k\u00f6zponti szerver"},
    {"tower", "Kliens \u2013 b\u00edr\u00f3i torony / id\u0151m\u00e9r\u00e9s"},
    {"office", "Kliens \u2013 versenyiroda / fizet\u00e9sek (helyi h\u00e1l\u00f3zat vagy internet)"},
    {"display", "Kliens \u2013 kijelz\u0151 / csak megjelen\u00edt\u00e9s"},
};
bool is_client_role(const std::string& role);

// What the dialog needs besides the catalogue; tests give a scripted prompter and a memory store.
struct EventSelectionDeps
{
    app::SettingsStore* settings = nullptr;
    look::Prompter* prompter = nullptr;
    // Where a client machine keeps the venue key; null: no key field.
    app::SecretStore* secrets = nullptr;
};

// Chooses the event (from the catalogue or by its id) and the machine's role and venue server.
class EventSelectionDialog : public QDialog
{
    Q_OBJECT

public:
    EventSelectionDialog(EventList events, QString previous_id, QString error, QWidget* parent,
                         EventSelectionDeps deps, bool catalog_loading = false);

    void update_catalog(const EventList& events, const QString& error = {}, bool loading = false);
    void set_manual_mode(bool enabled);
    QString selected_event_id() const;
    // The chosen catalogue event, or {id, source, event_url} of a manual entry; {} when nothing is chosen.
    nlohmann::json selected_event() const;
    void refresh_selection_summary();
    QString selected_network_mode() const;
    // The address in its normal form; empty when it is no address.
    QString selected_server_url() const;
    void refresh_network_mode();
    void find_servers();
    void accept() override;

    QComboBox* event_list() const { return m_event_list; }
    QLabel* summary_label() const { return m_summary; }
    QLabel* notice_label() const { return m_notice; }
    QPushButton* manual_toggle() const { return m_manual_toggle; }
    QWidget* manual_panel() const { return m_manual_panel; }
    QComboBox* manual_source() const { return m_manual_source; }
    QLineEdit* manual_id() const { return m_manual_id; }
    QComboBox* role_list() const { return m_role_list; }
    QWidget* server_row() const { return m_server_row; }
    ServerAddressComboBox* server_address() const { return m_server_address; }
    QWidget* venue_key_row() const { return m_venue_key_row; }
    QLineEdit* venue_key_field() const { return m_venue_key; }
    const EventList& shown_events() const { return m_events; }

private:
    void rebuild_event_list(const QString& preferred_id);
    const EventCatalogItem* chosen_event() const;
    bool manual_mode() const;
    void refresh_toggle_text();

    EventList m_events;
    QString m_previous_id;
    EventSelectionDeps m_deps;
    bool m_key_stored = false;
    QComboBox* m_event_list = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_notice = nullptr;
    QPushButton* m_manual_toggle = nullptr;
    QWidget* m_manual_panel = nullptr;
    QComboBox* m_manual_source = nullptr;
    QLineEdit* m_manual_id = nullptr;
    QComboBox* m_role_list = nullptr;
    QWidget* m_server_row = nullptr;
    ServerAddressComboBox* m_server_address = nullptr;
    QWidget* m_venue_key_row = nullptr;
    QLineEdit* m_venue_key = nullptr;
};

// Stores the role and the venue server address (and the last client role); returns (role, address).
// A client role whose address is no address throws vyx::UserError "A kliens központi szervercíme hibás.".
std::pair<std::string, std::string> save_event_network_selection(app::SettingsStore& settings,
                                                                 const std::string& mode,
                                                                 const std::string& server_url = {});

} // namespace vyx::gui::startup
