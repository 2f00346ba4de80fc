#pragma once

#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include <QDialog>

#include "net/client/sync_config.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace vyx::app
{
class BackgroundTaskDispatcher;
class SettingsStore;
} // namespace vyx::app

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::checkout
{

// Picks, adds and removes the machine's operator profiles and activates one. With a venue server the
// shared list is read when the dialog opens and the names are sent when it saves, both as keyed jobs
// on the dispatcher (the dialog's own one when none is given), so the window never waits on the network.
class OperatorProfileDialog : public QDialog
{
public:
    static constexpr const char* LOAD_JOB = "operator-profiles-load";
    static constexpr const char* SAVE_JOB = "operator-profiles-save";

    OperatorProfileDialog(app::SettingsStore& settings, look::Prompter& prompter,
                          app::BackgroundTaskDispatcher* dispatcher,
                          std::optional<net::client::SyncConfig> sync, QWidget* parent = nullptr,
                          double timeout = 4.0);

    QComboBox* choice() const { return m_choice; }
    QLineEdit* name_field() const { return m_name_field; }
    QPushButton* add_button() const { return m_add_button; }
    QPushButton* remove_button() const { return m_remove_button; }
    QPushButton* save_button() const { return m_save_button; }
    app::BackgroundTaskDispatcher& dispatcher() const { return *m_dispatcher; }

private:
    void start_loading();
    void shared_list_loaded(const nlohmann::json& answer);
    void add_profile();
    void remove_profile();
    void activate_and_save();
    QStringList listed_names() const;
    bool listed(const QString& name) const;

    app::SettingsStore& m_settings;
    look::Prompter& m_prompter;
    app::BackgroundTaskDispatcher* m_dispatcher = nullptr;
    std::optional<net::client::SyncConfig> m_sync;
    double m_timeout;
    // The shared names as read at opening, for the deletions at saving.
    QStringList m_shared_names;
    QComboBox* m_choice = nullptr;
    QLineEdit* m_name_field = nullptr;
    QPushButton* m_add_button = nullptr;
    QPushButton* m_remove_button = nullptr;
    QPushButton* m_save_button = nullptr;
    QPushButton* m_cancel_button = nullptr;
};

} // namespace vyx::gui::checkout
