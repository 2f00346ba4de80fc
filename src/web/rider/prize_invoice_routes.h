#pragma once

#include <functional>

#include "http/request.h"

namespace vyx::web
{
class App;
}

namespace vyx::web::rider
{

// The Számlázz.hu incoming-invoice webhook, the public prize-invoice check and the portal's prize
// invoice routes (upload, bank account reading, download, closing a fully compensated invoice).
// count_public_check refuses (HttpError 429) a client address that sent too many public checks.
void register_prize_invoice_routes(App& app, std::function<void(const http::Request&)> count_public_check);

} // namespace vyx::web::rider
