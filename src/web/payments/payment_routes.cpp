#include "web/payments/payment_routes.h"

#include "web/web_app.h"

namespace vyx::web::payments
{

namespace
{

struct SchedulerSlot
{
    std::mutex mutex;
    std::shared_ptr<ReceiptScheduler> scheduler = std::make_shared<NoReceiptScheduler>();
};

SchedulerSlot& scheduler_slot(App& app)
{
    auto service = app.shared_service("payments_receipt_scheduler", [] {
        return std::static_pointer_cast<void>(std::make_shared<SchedulerSlot>());
    });
    return *static_cast<SchedulerSlot*>(service.get());
}

} // namespace

std::shared_ptr<ReceiptScheduler> receipt_scheduler(App& app)
{
    auto& slot = scheduler_slot(app);
    std::lock_guard lock(slot.mutex);
    return slot.scheduler;
}

void set_receipt_scheduler(App& app, std::shared_ptr<ReceiptScheduler> scheduler)
{
    auto& slot = scheduler_slot(app);
    std::lock_guard lock(slot.mutex);
    slot.scheduler = scheduler ? std::move(scheduler) : std::make_shared<NoReceiptScheduler>();
}

void register_payment_routes(App&) {}

} // namespace vyx::web::payments
