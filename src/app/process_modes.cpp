/*
 * Picks the process mode from the command-line switches, with helpers to strip a switch and to
 * name a mode for display.
 */
#include "app/process_modes.h"

#include <algorithm>

namespace vyx::app
{
namespace
{

bool has(const std::vector<std::string>& arguments, const char* switch_name)
{
    return std::find(arguments.begin(), arguments.end(), switch_name) != arguments.end();
}

} // namespace

// The order of the checks decides, not the order of the arguments: "--pdf-text --kavro-server"
// gives VenueServer. Arguments must match in full, so "--public-web=1" is not recognised and falls
// through to Desktop.
ProcessMode choose_process_mode(const std::vector<std::string>& arguments)
{
    if (has(arguments, "--kavro-server"))
        return ProcessMode::VenueServer;
    if (has(arguments, "--public-web"))
        return ProcessMode::PublicWeb;
    if (has(arguments, "--qt-smoke"))
        return ProcessMode::QtSmoke;
    if (has(arguments, "--pdf-text"))
        return ProcessMode::PdfText;
    return ProcessMode::Desktop;
}

// Drops every occurrence, keeps the order of the rest and leaves the caller's list unchanged.
std::vector<std::string> without_argument(const std::vector<std::string>& arguments,
                                          const std::string& argument)
{
    std::vector<std::string> result;
    std::copy_if(arguments.begin(), arguments.end(), std::back_inserter(result),
                 [&](const std::string& value) { return value != argument; });
    return result;
}

const char* process_mode_name(ProcessMode mode)
{
    switch (mode) {
    case ProcessMode::VenueServer:
        return "venue server (--kavro-server)";
    case ProcessMode::PublicWeb:
        return "public web (--public-web)";
    case ProcessMode::QtSmoke:
        return "Qt smoke test (--qt-smoke)";
    case ProcessMode::PdfText:
        return "PDF text (--pdf-text)";
    case ProcessMode::Desktop:
        return "desktop";
    }
    // Reached only by a value outside the enum; the switch covers each named mode.
    return "unknown";
}

} // namespace vyx::app
