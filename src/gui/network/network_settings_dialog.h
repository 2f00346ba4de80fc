#pragma once

#include <functional>
#include <map>
#include <string>

#include <QDialog>
#include <QString>

#include "gui/network/network_addresses.h"
#include "net/client/server_discovery.h"
#include "net/client/sync_config.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimer;

namespace vyx::app
{
class BackgroundTaskDispatcher;
class SecretStore;
class SettingsStore;
} // namespace vyx::app

namespace vyx::gui::look
{
class Prompter;
class UrlOpener;
} // namespace vyx::gui::look

namespace vyx::gui::startup
{
class ServerAddressComboBox;
}

namespace vyx::gui::network
{

// The server desktop's local services as the dialog drives them; the desktop binds them to its
// LocalServiceManager and protected store. Start operations throw with the operator's text.
struct LocalServiceControls
{
    std::function<void(int kavro_port)> ensure;
    std::function<bool(int kavro_port)> stop;
    std::function<ServicesState(int kavro_port)> state;
    std::function<bool()> web_running;
    std::function<void()> start_web;
    std::function<bool()> stop_web;
};

struct NetworkSettingsDeps
{
    app::SettingsStore* settings = nullptr;
    app::SecretStore* secrets = nullptr;
    look::Prompter* prompter = nullptr;
    look::UrlOpener* opener = nullptr;
    // Runs the periodic state probe, so that a venue server that is down never stalls the window.
    app::BackgroundTaskDispatcher* dispatcher = nullptr;
    LocalServiceControls services;
    // The network the search and the "is this machine" test look at.
    net::client::DiscoveryNetwork network = net::client::DiscoveryNetwork::system();
    // Where the search reads the venue's rendezvous record; empty: no rendezvous.
    std::string rendezvous_url = net::client::PUBLIC_RENDEZVOUS_URL;
    // This machine's LAN address; null: local_ipv4_address().
    std::function<std::string()> local_ip;
};

// The machine's part in the multi-machine setup: addresses, credential, role, local services, search.
class NetworkSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int STATE_INTERVAL_MS = 2000;
    static constexpr const char* STATE_TASK_KEY = "network_settings_state";

    NetworkSettingsDialog(NetworkSettingsDeps deps, const QString& event_id = {}, QWidget* parent = nullptr);

    net::client::SyncConfig config() const;
    void mark_server_url_manual();
    void mark_display_url_manual();
    void mark_access_url_manual(const QString& label, const QString& text);
    void set_manual_server_url_from_access_field(const QString& text);
    void refresh_access_urls();
    void open_user_address(const QString& address, const QString& title);
    void open_public_url();
    void open_access_url(const QString& label);
    void open_display();
    void start_local_server();
    void local_server_started(int attempt = 0);
    int local_server_port() const;
    void start_local_web();
    void local_web_started();
    void stop_local_web();
    void refresh_local_server_state();
    void stop_local_server();
    void test_connection();
    void find_central_server();
    void save();

    QString role() const;
    bool manual_server_url() const { return m_manual_server_url; }
    bool manual_display_url() const { return m_manual_display_url; }
    // How many state refreshes ran and how many probe answers arrived.
    int state_refreshes() const { return m_state_refreshes; }
    int state_answers() const { return m_state_answers; }

    QTabWidget* tabs() const { return m_tabs; }
    startup::ServerAddressComboBox* server_address() const { return m_server_address; }
    QLineEdit* public_url_field() const { return m_public_url; }
    QLineEdit* token_field() const { return m_token; }
    QLineEdit* venue_key_field() const { return m_venue_key; }
    QPushButton* copy_key_button() const { return m_copy_key; }
    QLineEdit* client_id_field() const { return m_client_id; }
    QComboBox* role_list() const { return m_role_list; }
    QLabel* hint_label() const { return m_hint; }
    QLineEdit* display_field() const { return m_display; }
    QLabel* state_label() const { return m_state; }
    QPushButton* start_server_button() const { return m_start_server; }
    QPushButton* stop_server_button() const { return m_stop_server; }
    QPushButton* start_web_button() const { return m_start_web; }
    QPushButton* stop_web_button() const { return m_stop_web; }
    QPushButton* display_button() const { return m_open_display; }
    QPushButton* find_button() const { return m_find; }
    QPushButton* test_button() const { return m_test; }
    QLineEdit* access_field(const QString& label) const;
    QTimer* state_timer() const { return m_state_timer; }

private:
    QWidget* build_connection_tab();
    QWidget* build_help_tab();
    void apply_state(const QString& role, const ServicesState& state);
    void inform(const QString& title, const QString& text);
    void warn(const QString& title, const QString& text);
    std::string lan_address();
    bool is_server() const { return role() == QStringLiteral("server"); }

    NetworkSettingsDeps m_deps;
    QString m_event_id;
    bool m_manual_server_url = false;
    bool m_manual_display_url = false;
    std::map<QString, QString> m_access_overrides;
    std::optional<std::string> m_local_ip;
    // The venue key kept in the protected store when the dialog opened.
    std::string m_own_venue_key;
    bool m_showing_own_key = false;
    int m_state_refreshes = 0;
    int m_state_answers = 0;

    QTabWidget* m_tabs = nullptr;
    startup::ServerAddressComboBox* m_server_address = nullptr;
    QLineEdit* m_public_url = nullptr;
    QLineEdit* m_token = nullptr;
    QLineEdit* m_venue_key = nullptr;
    QPushButton* m_copy_key = nullptr;
    QLineEdit* m_client_id = nullptr;
    QComboBox* m_role_list = nullptr;
    QLabel* m_hint = nullptr;
    QLineEdit* m_display = nullptr;
    QLabel* m_state = nullptr;
    QWidget* m_service_rows = nullptr;
    QPushButton* m_start_server = nullptr;
    QPushButton* m_stop_server = nullptr;
    QPushButton* m_start_web = nullptr;
    QPushButton* m_stop_web = nullptr;
    QPushButton* m_open_display = nullptr;
    QPushButton* m_find = nullptr;
    QPushButton* m_test = nullptr;
    std::map<QString, QLineEdit*> m_access_fields;
    QTimer* m_state_timer = nullptr;
};

} // namespace vyx::gui::network
