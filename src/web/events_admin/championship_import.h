#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "web/accounts/admin_access.h"
#include "web/platform/session.h"

namespace vyx::web
{

struct Settings;
class DesktopEventBridge;

inline constexpr const char* SOURCE_DESKTOP_IMPORT = "federation-portal";
inline constexpr const char* SOURCE_WEB_IMPORT = "federation-portal webes import";
inline constexpr const char* SOURCE_CACHED = "helyi programadatok";

// Loads a whole federation event with all its start lists (planning lists for competitions without
// entries) into the event's competitions, from the desktop importer when there is one, else the web's
// own portal read, else the desktop's cached event data; commits; then, inside the desktop, pushes the
// event to the public web. Answers ChampionshipImportResult. Refusals are HttpError. An organiser
// caller imports only an event of its own, an event without owner (which it claims) or a new event
// (which it creates as its own); the administrator's and the developer's imports are not bound.
nlohmann::ordered_json import_championship_event(Session& session, const Settings& settings,
                                                 DesktopEventBridge* desktop, const std::string& raw_event_id,
                                                 const SyncIdentity& caller);

} // namespace vyx::web
