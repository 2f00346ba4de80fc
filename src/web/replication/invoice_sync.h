#pragma once

namespace vyx::web
{
class App;
}

namespace vyx::web::replication
{

// PUT /api/admin/events/{event_id}/invoices: the office desktop publishes its payment rows, start
// lists and extra catalogue and hears back the web's payment states and pending extras.
void register_invoice_sync_routes(App& app);

} // namespace vyx::web::replication
