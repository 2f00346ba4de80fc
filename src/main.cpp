// Picks the process mode; each mode lives in its own library.
#include <cstdio>
#include <string>
#include <vector>

#include "app/desktop_supervisor.h"
#include "app/process_modes.h"
#include "gui/desktop/desktop_startup.h"
#include "gui/startup/qt_smoke.h"
#include "pdf/pdf_text_child.h"
#if HAVE_VYX_VENUE_SERVER
#include "net/venue/venue_server_main.h"
#endif
#if HAVE_VYX_WEB_SERVER
#include "web/platform/public_web_mode.h"
#endif
#if HAVE_VYX_LOCAL_WEB
#include "local_web/local_desktop_event_bridge.h"
#endif

namespace
{

// Called only where a server is left out of the build; with both built in nothing calls it, hence
// maybe_unused.
[[maybe_unused]] int mode_not_available(vyx::app::ProcessMode mode)
{
    std::fprintf(stderr, "vyx-kavro-manager: the %s mode is not part of this build.\n",
                 vyx::app::process_mode_name(mode));
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the mode choice: when the supervisor returns a value, that is the exit code
    // and nothing else runs here.
    if (auto supervised = vyx::app::run_desktop_supervisor_if_needed(argc, argv))
        return *supervised;

    // Skips the program name. With argc 0 the offset is 0, which gives an empty range instead of
    // one that starts past its end.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto mode = vyx::app::choose_process_mode(arguments);
    switch (mode) {
    case vyx::app::ProcessMode::VenueServer:
#if HAVE_VYX_VENUE_SERVER
        return vyx::net::venue::server_main(vyx::app::without_argument(arguments, "--kavro-server"));
#else
        return mode_not_available(mode);
#endif
    case vyx::app::ProcessMode::PublicWeb:
#if HAVE_VYX_WEB_SERVER
#if HAVE_VYX_LOCAL_WEB
        return vyx::web::run_public_web_mode(vyx::local_web::public_web_extensions());
#else
        return vyx::web::run_public_web_mode();
#endif
#else
        return mode_not_available(mode);
#endif
    case vyx::app::ProcessMode::QtSmoke:
        return vyx::gui::startup::run_qt_smoke(argc, argv);
    case vyx::app::ProcessMode::PdfText:
        return vyx::pdf::run_pdf_text_mode(arguments);
    case vyx::app::ProcessMode::Desktop:
        return vyx::gui::desktop::run_desktop(argc, argv);
    }
    // Reached only by a value without a case above; a new mode needs its own case or the process
    // exits with 1.
    return 1;
}
