/*
 * Runs a controller search on a worker thread: the creator passes in the search function, and
 * run() calls it and reports the outcome through one of two signals.
 */
#include "gui/led/led_discovery_thread.h"

#include "led/huidu_discovery.h"

namespace vyx::gui::led
{

LedDiscoveryFunction default_led_discovery()
{
    return [](int port, const std::string& preferred, const std::function<bool()>& cancelled) {
        vyx::led::DiscoveryOptions options;
        options.cancelled = cancelled;
        return vyx::led::discover_huidu_controller(port, preferred, options);
    };
}

LedDiscoveryThread::LedDiscoveryThread(QString preferred_host, int port, LedDiscoveryFunction discover,
                                       QObject* parent)
    : QThread(parent), m_preferred_host(std::move(preferred_host)), m_port(port),
      m_discover(std::move(discover))
{}

void LedDiscoveryThread::run()
{
    std::optional<std::string> address;
    try {
        address =
            m_discover(m_port, m_preferred_host.toStdString(), [this] { return isInterruptionRequested(); });
    } catch (const std::exception&) {
        address.reset();
    }
    // Tested after the search, so a cancelled one stays silent even if it returned an address; a
    // search that threw leaves the address empty and counts as not found.
    if (isInterruptionRequested())
        return;
    if (address)
        emit found(QString::fromStdString(*address));
    else
        emit not_found();
}

} // namespace vyx::gui::led
