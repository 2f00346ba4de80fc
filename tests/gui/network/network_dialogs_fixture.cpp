/*
 * Helpers for the dialog tests: an event-loop wait without a time limit, a listener that leaves
 * its callers hanging, and a screenshot shortcut.
 */
#include "network_dialogs_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>

#include "gui/look/screenshot.h"

namespace vyx::gui::network::test
{

void pump_until(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

SilentListener::SilentListener()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the kernel pick a free one, read back below. No accept() is needed: the
    // kernel completes connections from the listen queue.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_fd, 64);
    socklen_t size = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener()
{
    ::close(m_fd);
}

void shoot(QWidget& widget, const char* name)
{
    look::save_screenshot(widget, QString::fromUtf8(name));
}

} // namespace vyx::gui::network::test
