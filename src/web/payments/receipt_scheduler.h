#pragma once

#include <memory>

#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web
{
class App;
}

namespace vyx::web::payments
{

// Queues the receipt or invoice of a finished online payment. The payment routes call it on every
// status poll and notification, and the command acknowledgement calls it once the venue server has
// recorded the payment. The default issues nothing.
class ReceiptScheduler
{
public:
    virtual ~ReceiptScheduler() = default;

    // Runs inside the request on its session; commits what it changes on the transaction (a
    // simplepay_transactions row, updated in place) and hands the issuing itself to work that runs
    // after the answer. True when it queued an issue.
    virtual bool schedule_receipt_issue(Session& session, Record& transaction) = 0;
};

class NoReceiptScheduler final : public ReceiptScheduler
{
public:
    bool schedule_receipt_issue(Session&, Record&) override { return false; }
};

// The application's scheduler (a NoReceiptScheduler until one is set). Setting replaces it for the
// calls that follow.
std::shared_ptr<ReceiptScheduler> receipt_scheduler(App& app);
void set_receipt_scheduler(App& app, std::shared_ptr<ReceiptScheduler> scheduler);

} // namespace vyx::web::payments
