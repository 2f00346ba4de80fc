#pragma once

#include <string>
#include <vector>

namespace vyx::app
{

enum class ProcessMode
{
    VenueServer,
    PublicWeb,
    QtSmoke,
    PdfText,
    Desktop,
};

// The order decides: --kavro-server wins over --public-web, which wins over --qt-smoke, which wins
// over --pdf-text (the public web's child that reads an untrusted PDF).
ProcessMode choose_process_mode(const std::vector<std::string>& arguments);

// The venue server gets the arguments with every --kavro-server removed.
std::vector<std::string> without_argument(const std::vector<std::string>& arguments,
                                          const std::string& argument);

const char* process_mode_name(ProcessMode mode);

} // namespace vyx::app
