#pragma once

#include <QPixmap>

namespace vyx::gui::protocol
{

// The LED wall buttons' icons: a screen on a stand, and a screen with a letter B for the championship.
// Square, transparent, at least 18 px on a side.
QPixmap led_wall_screen_icon(double size = 24);
QPixmap championship_led_wall_icon(double size = 24);

} // namespace vyx::gui::protocol
