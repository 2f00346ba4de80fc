/*
 * Checks how the command line picks the process mode and how a switch is removed from the
 * arguments passed on.
 */
#include "app/process_modes.h"

#include <gtest/gtest.h>

namespace vyx::app
{
namespace
{

TEST(ProcessModes, ModeSwitchesAreTakenInTheirOrder)
{
    struct Case
    {
        std::vector<std::string> arguments;
        ProcessMode expected;
    };
    // The pairs rank the switches: venue server over public web over smoke test over PDF text. In
    // each pair the winner also stands last; the program test that starts the server with both
    // switches reversed shows that rank decides, not position.
    const Case cases[] = {
        {{}, ProcessMode::Desktop},
        {{"--desktop-ui"}, ProcessMode::Desktop},
        {{"--qt-smoke"}, ProcessMode::QtSmoke},
        {{"--public-web"}, ProcessMode::PublicWeb},
        {{"--qt-smoke", "--public-web"}, ProcessMode::PublicWeb},
        {{"--public-web", "--kavro-server"}, ProcessMode::VenueServer},
        {{"--port", "8765", "--kavro-server"}, ProcessMode::VenueServer},
        {{"--pdf-text", "--max-pages", "20"}, ProcessMode::PdfText},
        {{"--pdf-text", "--qt-smoke"}, ProcessMode::QtSmoke},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_process_mode(c.arguments), c.expected) << testing::PrintToString(c.arguments);
}

TEST(ProcessModes, VenueServerArgumentsLoseEveryKavroServerSwitch)
{
    const std::vector<std::string> arguments{"--kavro-server", "--host", "127.0.0.1", "--kavro-server"};
    const std::vector<std::string> expected{"--host", "127.0.0.1"};
    EXPECT_EQ(without_argument(arguments, "--kavro-server"), expected);
}

} // namespace
} // namespace vyx::app
