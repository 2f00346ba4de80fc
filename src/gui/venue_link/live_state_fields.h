#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include <QString>

namespace vyx::gui::venue_link
{

// Readers of the venue server's live-state envelopes and their stored documents, which come from other
// machines and older programs: a missing or mistyped key reads as empty, never as an error.

// A key's text: a string as it is, a number as its JSON text, anything else empty.
std::string live_text(const nlohmann::json& object, const char* key);
// A key's whole number; 0 when missing or not a number.
long long live_integer(const nlohmann::json& object, const char* key);
// The envelope's stored document; an empty object when it has none.
const nlohmann::json& live_payload_of(const nlohmann::json& envelope);
// Whether a stored document is of the open class: its class id is the window's, or its class name
// (trimmed, not empty) is the open class's name.
bool live_state_of_class(const nlohmann::json& payload, const QString& competition_id,
                         const QString& class_name);
// A document's list of deleted official rows, when it has one, replaces the setup's: trimmed, non-empty,
// each once, sorted.
void adopt_deleted_roster_keys(const nlohmann::json& payload, nlohmann::json& setup);

} // namespace vyx::gui::venue_link
