/*
 * Declares the account administration window and the function that turns a message list into HTML.
 * The working methods are public and act on the account selected in the list, so current_id
 * decides where an edit goes. The accessors hand out child widgets that the dialog keeps owning.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTabWidget;
class QTextBrowser;
class QTimer;

namespace vyx::app
{
class BackgroundTaskDispatcher;
}

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::net::client
{
class PublicWebClient;
}

namespace vyx::gui::network
{

// The conversation view's HTML: office messages right as "Kezelő", the holder's left under their name.
QString user_conversation_html(const nlohmann::json& messages, const QString& holder_name);

// The office's administration of the public web's accounts: role and status, rider links, claims, messages.
class UserManagementDialog : public QDialog
{
    Q_OBJECT

public:
    // Ten seconds between timer ticks; a tick does nothing while the previous poll is still
    // running.
    static constexpr int POLL_INTERVAL_MS = 10000;
    // One key serves all accounts, so a poll for the previously selected account also holds back
    // the next one.
    static constexpr const char* POLL_TASK_KEY = "user_management_poll";

    // dispatcher: runs the workspace poll, so that a web that is down never stalls the window.
    UserManagementDialog(const std::string& base_url, const std::string& admin_token,
                         look::Prompter& prompter, app::BackgroundTaskDispatcher* dispatcher = nullptr,
                         QWidget* parent = nullptr);
    ~UserManagementDialog() override;

    // Runs one web operation on the GUI thread and shows the connection state; nothing on failure.
    std::optional<nlohmann::json>
    call(const std::function<nlohmann::json(net::client::PublicWebClient&)>& operation);
    // Empty when no row is selected; otherwise the id stored with the selected row, which is 0 if
    // the web sent no integer id.
    std::optional<long long> current_id() const;
    void refresh();
    void refresh_current();
    void poll_current();
    void save_permissions();
    void add_link();
    void delete_link(long long link_id);
    void decide_claim(long long claim_id, const std::string& status);
    void send_message();

    QLabel* status_label() const { return m_status; }
    QListWidget* account_list() const { return m_accounts; }
    QLabel* heading() const { return m_heading; }
    QComboBox* role_box() const { return m_role; }
    // This is the box with the account's status; status_label is the connection line at the top.
    QComboBox* status_box() const { return m_state; }
    QTabWidget* tabs() const { return m_tabs; }
    QTableWidget* links_table() const { return m_links; }
    QTableWidget* claims_table() const { return m_claims; }
    QLineEdit* link_name() const { return m_link_name; }
    QLineEdit* link_license() const { return m_link_license; }
    QTextBrowser* conversation() const { return m_conversation; }
    QPlainTextEdit* message_editor() const { return m_editor; }
    QTimer* poll_timer() const { return m_timer; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Overwrites the role and status boxes, both tables and the conversation with the given
    // answer.
    void show_workspace(const nlohmann::json& workspace);
    void set_status(const QString& text, const char* colour);

    // Shared, because a running poll keeps its own reference and may outlast the dialog.
    std::shared_ptr<net::client::PublicWebClient> m_client;
    // Neither the prompter nor the dispatcher is owned here, so both must stay alive while the
    // dialog uses them.
    look::Prompter& m_prompter;
    app::BackgroundTaskDispatcher* m_dispatcher;
    nlohmann::json m_accounts_list = nlohmann::json::array();
    nlohmann::json m_workspace;
    // The widgets are created in the constructor and belong to the Qt parent tree, so nothing here
    // deletes them.
    QLabel* m_status = nullptr;
    QListWidget* m_accounts = nullptr;
    QLabel* m_heading = nullptr;
    QComboBox* m_role = nullptr;
    QComboBox* m_state = nullptr;
    QTabWidget* m_tabs = nullptr;
    QTableWidget* m_links = nullptr;
    QTableWidget* m_claims = nullptr;
    QLineEdit* m_link_name = nullptr;
    QLineEdit* m_link_license = nullptr;
    QTextBrowser* m_conversation = nullptr;
    QPlainTextEdit* m_editor = nullptr;
    QTimer* m_timer = nullptr;
};

} // namespace vyx::gui::network
