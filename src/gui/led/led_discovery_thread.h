#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QThread>

namespace vyx::gui::led
{

// Searches for the controller: (port, preferred host, cancelled) -> the address found, or none.
using LedDiscoveryFunction =
    std::function<std::optional<std::string>(int, const std::string&, const std::function<bool()>&)>;
// discover_huidu_controller over the machine's active networks.
LedDiscoveryFunction default_led_discovery();

// One controller search off the GUI thread; an interrupted search reports nothing.
class LedDiscoveryThread : public QThread
{
    Q_OBJECT

public:
    LedDiscoveryThread(QString preferred_host, int port, LedDiscoveryFunction discover,
                       QObject* parent = nullptr);

signals:
    void found(const QString& address);
    void not_found();

protected:
    void run() override;

private:
    QString m_preferred_host;
    int m_port;
    LedDiscoveryFunction m_discover;
};

} // namespace vyx::gui::led
