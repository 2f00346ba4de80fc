#pragma once

#include <optional>

#include "hardware/lora_protocol.h"

namespace vyx::hardware
{

// Radio running time from a start to a finish beam, in seconds: the gate's own clock when both come
// from one gate and boot, else the receiver's synchronised clock when both events carry it; plus the
// time the start carried over from a pause. Nothing outside (0, 3,600) s or without a common clock.
std::optional<double> hardware_event_elapsed(const GateEvent& start_event, const GateEvent& finish_event);

// Seconds between the beam break and the packet's arrival at the receiver, for a synchronised event:
// at most 2.0 s, or 3,600 s for a replayed event. Nothing when it cannot be told or is out of range.
std::optional<double> event_transport_delay(const GateEvent& event);

} // namespace vyx::hardware
