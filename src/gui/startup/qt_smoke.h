#pragma once

namespace vyx::gui::startup
{

inline constexpr int QT_SMOKE_LOAD_FAILED = 71;
inline constexpr int QT_SMOKE_RESULT_NOT_WRITABLE = 72;

// Loads the widget stack off-screen and reports "OK\n" or the failure's trace
// to VYX_QT_SMOKE_RESULT; returns the process exit code.
int run_qt_smoke(int argc, char** argv);

} // namespace vyx::gui::startup
