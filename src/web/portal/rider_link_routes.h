#pragma once

namespace vyx::web
{
class App;
}

namespace vyx::web::portal
{

// GET /api/app/rider-search, POST /api/app/rider-links and .../group, DELETE /api/app/rider-links/{id}.
void register_rider_link_routes(App& app);

} // namespace vyx::web::portal
