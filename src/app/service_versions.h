#pragma once

namespace vyx::app
{

// The version the venue server of this build reports in its health reply; the desktop accepts a local
// venue server as current only when it reports exactly this.
inline constexpr const char* KAVRO_SERVICE_VERSION = "2.9";

// The version the public web of this build reports (health reply, API description); the desktop accepts
// a local public web as current only when it reports exactly this.
inline constexpr const char* WEB_SERVICE_VERSION = "0.24.93";

} // namespace vyx::app
