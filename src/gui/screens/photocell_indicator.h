#pragma once

#include <QIcon>
#include <QString>

namespace vyx::gui::screens
{

// Lamp states of a gate.
inline constexpr const char* INDICATOR_GREEN = "green";
inline constexpr const char* INDICATOR_RED = "red";
inline constexpr const char* INDICATOR_NEUTRAL = "neutral";

// The colour of a lamp state; the neutral colour for an unknown state.
QString indicator_color(const QString& state);

// Neutral while monitoring is off; otherwise green for an online gate with a clear beam, else red.
QString photocell_indicator_state(bool monitoring, bool online, bool sensor_open);

// A round lamp of max(10, size) px in the state's colour, shared from a cache of the 12 most recently
// used (state, size) pairs: the panel asks for one on every gate packet.
QIcon photocell_indicator_icon(const QString& state, int size = 14);

} // namespace vyx::gui::screens
