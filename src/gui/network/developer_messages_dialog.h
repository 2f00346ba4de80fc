/*
 * Declares a window that keeps a conversation as JSON, polls it from the web and sends new text,
 * with its work split between GUI-side state and jobs on a dispatcher. The two free functions
 * build the shown text from plain values, so they can be used without a window.
 */
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;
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

// Counted in code points after trimming, and inclusive.
inline constexpr int DEVELOPER_MESSAGE_LIMIT = 5000;

// "2026.03.14. 09:05" in the machine's local time; a value that is no ISO time is shown as it is.
QString developer_message_time(const QString& created_at);

// The history view's HTML for the web's message list; every text is escaped.
QString developer_messages_html(const nlohmann::json& messages);

// The organiser's conversation with the developer; every web call runs on the dispatcher.
class DeveloperMessagesDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int POLL_INTERVAL_MS = 3000;
    // Loads and sends go under separate keys, so the dispatcher can tell the two tasks apart.
    static constexpr const char* LOAD_KEY = "developer_messages_load";
    static constexpr const char* SEND_KEY = "developer_messages_send";

    // The dispatcher and the prompter are kept as references and have to outlive the dialog.
    DeveloperMessagesDialog(const std::string& base_url, const std::string& admin_token,
                            app::BackgroundTaskDispatcher& dispatcher, look::Prompter& prompter,
                            QWidget* parent = nullptr);
    ~DeveloperMessagesDialog() override;

    void refresh();
    void send();

    bool loading() const { return m_loading; }
    bool sending() const { return m_sending; }
    // Counts the loads that got past the m_loading check, including one the dispatcher then
    // refused.
    int loads_started() const { return m_loads_started; }
    const nlohmann::json& messages() const { return m_messages; }
    QTextBrowser* history() const { return m_history; }
    QPlainTextEdit* editor() const { return m_editor; }
    QLabel* status_label() const { return m_status; }
    QPushButton* refresh_button() const { return m_refresh; }
    QPushButton* send_button() const { return m_send; }
    QTimer* poll_timer() const { return m_timer; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render();
    void set_status(const QString& text, const char* colour);

    // Shared with the running jobs, which may finish after the dialog is destroyed.
    std::shared_ptr<net::client::PublicWebClient> m_client;
    app::BackgroundTaskDispatcher& m_dispatcher;
    look::Prompter& m_prompter;
    bool m_loading = false;
    bool m_sending = false;
    int m_loads_started = 0;
    // Starts as an empty array, so render() has a valid list before the first answer.
    nlohmann::json m_messages = nlohmann::json::array();
    // The widgets and the timer are children of the dialog, and Qt deletes them with it.
    QTextBrowser* m_history = nullptr;
    QPlainTextEdit* m_editor = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_send = nullptr;
    QTimer* m_timer = nullptr;
};

} // namespace vyx::gui::network
