#pragma once

namespace vyx::app
{

// The application name given to the toolkit.
inline constexpr const char* APP_NAME = "VYX Kavro Manager";

// The version text: toolkit, settings value startup/version, update checks, crash reports, rendezvous.
inline constexpr const char* APP_VERSION = "Lumeryx 1.1.50";

// The main window's title: the name, an en dash between single blanks, the version (UTF-8).
inline constexpr const char* APP_TITLE = "VYX Kavro Manager \u2013 Lumeryx 1.1.50";

} // namespace vyx::app
