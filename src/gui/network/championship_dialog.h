#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <QDialog>
#include <QRect>
#include <QString>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;

namespace vyx::gui::look
{
class Prompter;
class ScreenProvider;
class UrlOpener;
} // namespace vyx::gui::look

namespace vyx::net::client
{
class PublicWebClient;
}

namespace vyx::gui::network
{

// The shown text of a championship status ("–" when empty, the status itself when unknown).
QString championship_status_label(const std::string& status);

// The championship the event's dialog shows: of those with a round naming the event, the first public
// one, else the first one; the list is the web's (most recently updated first).
std::optional<nlohmann::json> championship_for_event(const nlohmann::json& championships,
                                                     const std::string& event_id);

// The dialog's size and place on a screen's available area.
QRect fitted_championship_geometry(const QRect& available);

struct ChampionshipDeps
{
    look::Prompter* prompter = nullptr;
    look::UrlOpener* opener = nullptr;
    const look::ScreenProvider* screens = nullptr;
};

// Shows the current event's championship as the web keeps it and switches its public appearance.
class ChampionshipDialog : public QDialog
{
    Q_OBJECT

public:
    ChampionshipDialog(net::client::PublicWebClient& client, const QString& public_url, ChampionshipDeps deps,
                       QWidget* parent = nullptr, const QString& setup_url = {},
                       const QString& event_id = {});

    void reload();
    void render();
    void activation_changed(bool checked);
    void open_setup();
    void fit_to_screen();
    QUrl setup_address() const;

    const std::optional<nlohmann::json>& current() const { return m_current; }
    QLabel* name_label() const { return m_name; }
    QLabel* status_value() const { return m_status; }
    QLabel* rounds_value() const { return m_rounds; }
    QLabel* categories_value() const { return m_categories; }
    QCheckBox* activation_box() const { return m_active; }
    QFrame* summary_card() const { return m_card; }
    QLabel* empty_note() const { return m_empty; }
    QLabel* sync_label() const { return m_sync; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    net::client::PublicWebClient& m_client;
    ChampionshipDeps m_deps;
    QString m_public_url;
    QString m_setup_url;
    QString m_event_id;
    std::optional<nlohmann::json> m_current;
    QLabel* m_name = nullptr;
    QLabel* m_subtitle = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_rounds = nullptr;
    QLabel* m_categories = nullptr;
    QCheckBox* m_active = nullptr;
    QFrame* m_card = nullptr;
    QLabel* m_empty = nullptr;
    QLabel* m_sync = nullptr;
};

} // namespace vyx::gui::network
