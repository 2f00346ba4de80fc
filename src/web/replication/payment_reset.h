#pragma once

namespace vyx::web
{
class App;
}

namespace vyx::web::replication
{

// POST /api/admin/events/{event_id}/factory-reset-payments: the event's payment and result state is
// cleared, its finance history kept, and the reset moment becomes the cut-off of the replica.
void register_payment_reset_routes(App& app);

} // namespace vyx::web::replication
