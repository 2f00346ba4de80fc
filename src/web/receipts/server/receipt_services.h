#pragma once

#include "web/payments/receipt_scheduler.h"
#include "web/receipts/receipt_issuing.h"
#include "web/platform/web_app.h"

namespace vyx::web::receipts
{

// Receipt issuing bound to the running web: its settings and database, its mail, and an after-answer
// queue of its own (an Agent call may block for half a minute).
ReceiptServices receipt_services(App& app);

// The payment routes' scheduler that queues documents through the Számlázz.hu Agent.
class AgentReceiptScheduler final : public payments::ReceiptScheduler
{
public:
    explicit AgentReceiptScheduler(ReceiptServices services) : m_services(std::move(services)) {}
    bool schedule_receipt_issue(Session& session, Record& transaction) override;

private:
    ReceiptServices m_services;
};

// Makes the application's payment routes issue documents through the Agent.
void install_receipt_scheduler(App& app);

} // namespace vyx::web::receipts
