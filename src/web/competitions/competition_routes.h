#pragma once

#include "web/web_app.h"

namespace vyx::web
{

// An event's programme, a competition's start list and current start, and the two older
// administrative routes that add a competition and replace a start list wholesale.
void register_competition_routes(App& app);

} // namespace vyx::web
