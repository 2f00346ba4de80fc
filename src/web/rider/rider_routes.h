#pragma once

namespace vyx::web
{
class App;
}

namespace vyx::web::rider
{

// The rider's public routes: the lookup, the payment intents and the prize-invoice routes.
void register_rider_routes(App& app);

} // namespace vyx::web::rider
