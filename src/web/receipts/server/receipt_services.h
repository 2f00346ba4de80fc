#pragma once

#include "web/receipts/receipt_issuing.h"
#include "web/web_app.h"

namespace vyx::web::receipts
{

// Receipt issuing bound to the running web: its settings and database, its mail, and an after-answer
// queue of its own (an Agent call may block for half a minute).
ReceiptServices receipt_services(App& app);

} // namespace vyx::web::receipts
