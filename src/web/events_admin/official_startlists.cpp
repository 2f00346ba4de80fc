#include "web/events_admin/official_startlists.h"

#include <stdexcept>

namespace vyx::web
{

// The web's own portal reader of official start lists is not part of this build yet; until it is,
// the import goes on to its next source with this text.
nlohmann::json fetch_official_startlists(const Settings&, const std::string&, bool)
{
    throw std::runtime_error("A webes hivatalos startlista-letöltés ebben a változatban még nem érhető el.");
}

} // namespace vyx::web
