#include "web/events_admin/finance_access.h"

#include "web/platform/web_app.h"

namespace vyx::web
{

namespace
{

constexpr const char* OTHER_ORGANISER = "Ez a verseny egy másik szervezőhöz tartozik.";

bool admin_type(const SyncIdentity& identity)
{
    return identity.source == "admin" || identity.source == "sync_token" ||
           identity.source == "developer_session";
}

} // namespace

void require_finance_event_access(const std::optional<Record>& event, const SyncIdentity& identity)
{
    if (!event)
        throw HttpError(404, "A verseny nem található");
    if (admin_type(identity))
        return;
    const auto owner = event->optional_text("owner_license_id").value_or("");
    if (owner.empty() || owner != identity.license_id)
        throw HttpError(403, OTHER_ORGANISER);
}

void require_event_owner_if_present(const std::optional<Record>& event, const SyncIdentity& identity)
{
    if (!event || admin_type(identity))
        return;
    // An event nobody owns is the administrator's: were it open to every organiser, each could rewrite
    // what the others wrote.
    const auto owner = event->optional_text("owner_license_id").value_or("");
    if (owner.empty() || owner != identity.license_id)
        throw HttpError(403, OTHER_ORGANISER);
}

} // namespace vyx::web
