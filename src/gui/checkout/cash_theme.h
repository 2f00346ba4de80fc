#pragma once

#include <QString>

namespace vyx::gui::checkout
{

// The house cash window's and its entry form's own dark blue look.
extern const QString CASH_WINDOW_STYLESHEET;
extern const QString CASH_ENTRY_STYLESHEET;

} // namespace vyx::gui::checkout
