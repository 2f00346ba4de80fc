#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "../../support/temp_dir.h"
#include "../../support/venue_server.h"
#include "../../support/web/real_public_web.h"

class QWidget;

namespace vyx::gui::network::test
{

// Runs the event loop until the condition holds; timers and dispatcher deliveries keep it waking.
void pump_until(const std::function<bool()>& done);

// A loopback port that accepts connections and never answers: a venue server that hangs.
class SilentListener
{
public:
    SilentListener();
    ~SilentListener();
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// Writes the screenshot when VYX_SCREENSHOT_DIR is set.
void shoot(QWidget& widget, const char* name);

} // namespace vyx::gui::network::test
