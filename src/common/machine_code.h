#pragma once

#include <string>

namespace vyx::common
{

// This computer's host name, empty when the system gives none.
std::string machine_host_name();

// The machine's stable identifier (trimmed, upper case), else the host name. The venue server derives its
// replication source id from it, and every request to the public web names the machine with it.
std::string machine_code();

} // namespace vyx::common
