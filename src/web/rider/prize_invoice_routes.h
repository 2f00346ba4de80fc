#pragma once

namespace vyx::web
{
class App;
}

namespace vyx::web::rider
{

// The Számlázz.hu incoming-invoice webhook, the public prize-invoice check and the portal's prize
// invoice routes (upload, bank account reading, download, closing a fully compensated invoice).
void register_prize_invoice_routes(App& app);

} // namespace vyx::web::rider
