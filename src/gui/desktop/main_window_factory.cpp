#include "gui/desktop/least_main_window.h"
#include "gui/desktop/startup_context.h"

namespace vyx::gui::desktop
{

DesktopWindow make_main_window(const StartupContext& context)
{
    auto window = std::make_unique<LeastMainWindow>(context);
    auto* raw = window.get();
    return {std::move(window), [raw] { return raw->shutdown_led_display(); }};
}

} // namespace vyx::gui::desktop
