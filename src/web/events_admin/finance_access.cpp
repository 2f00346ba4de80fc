/*
 * Decides whether a caller may act on an event, by comparing its license with the event's owner.
 * must_claim holds the rule, and the public functions differ in how they treat missing and unowned
 * events. Only require_event_owner can write, giving an unowned event to the calling organiser.
 */
#include "web/events_admin/finance_access.h"

#include "common/text.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

namespace
{

constexpr const char* OTHER_ORGANISER = "Ez a verseny egy másik szervezőhöz tartozik.";
constexpr const char* NO_OWNER_YET =
    "Ennek a versenynek még nincs szervezője: az iroda első fizetési vagy pénzügyi szinkronizálása "
    "rendeli a szervezőhöz.";

// These sources are bound to no organiser and pass the ownership rule for any event.
bool admin_type(const SyncIdentity& identity)
{
    return identity.source == "admin" || identity.source == "sync_token" ||
           identity.source == "developer_session";
}

std::string owner_of(const Record& event)
{
    return common::trim(event.optional_text("owner_license_id").value_or(""));
}

// The rule without its claim: whether the caller goes on to claim the event.
bool must_claim(const Record& event, const SyncIdentity& identity, UnownedEvent unowned)
{
    // Returning false means that access is granted and nothing is to be written; refusal is always
    // an exception.
    if (admin_type(identity))
        return false;
    const auto owner = owner_of(event);
    if (!owner.empty()) {
        if (owner != identity.license_id)
            throw HttpError(403, OTHER_ORGANISER);
        return false;
    }
    if (unowned == UnownedEvent::pass)
        return false;
    // A caller without a license cannot claim, since the event would stay unowned.
    if (unowned == UnownedEvent::refuse || identity.license_id.empty())
        throw HttpError(403, NO_OWNER_YET);
    return true;
}

} // namespace

// The claim is not committed here: it takes effect with the caller's own commit.
void require_event_owner(Session& session, Record& event, const SyncIdentity& identity, UnownedEvent unowned)
{
    if (!must_claim(event, identity, unowned))
        return;
    // Only one organiser can claim: a claim that another one committed first leaves no row to change,
    // and the owner read back then refuses this caller.
    const auto event_id = event.text("id");
    const auto claimed = session.execute("UPDATE events SET owner_license_id = :p0 WHERE id = :p1 AND "
                                         "(owner_license_id IS NULL OR owner_license_id = '')",
                                         {Value{identity.license_id}, Value{event_id}});
    // No changed row can also mean that the same organiser claimed first, which is accepted. A
    // deleted event reads back as no owner and is refused.
    if (claimed == 0) {
        const auto rows = session.query("SELECT owner_license_id FROM events WHERE id = :p0",
                                        {Value{event_id}}, {ColumnKind::text});
        const auto now_owner = rows.empty() || is_null(rows.front()[0])
                                   ? std::string()
                                   : common::trim(std::get<std::string>(rows.front()[0]));
        if (now_owner != identity.license_id)
            throw HttpError(403, OTHER_ORGANISER);
    }
    // Keeps the caller's record in step with the row, so a later update from it carries the new
    // owner.
    event.set("owner_license_id", identity.license_id);
}

void require_event_owner(Session& session, std::optional<Record>& event, const SyncIdentity& identity,
                         UnownedEvent unowned)
{
    if (event)
        require_event_owner(session, *event, identity, unowned);
}

void require_event_owner_if_present(const std::optional<Record>& event, const SyncIdentity& identity)
{
    // The result can be dropped: with refuse, must_claim either throws or returns false.
    if (event)
        must_claim(*event, identity, UnownedEvent::refuse);
}

void require_finance_event_access(const std::optional<Record>& event, const SyncIdentity& identity)
{
    if (!event)
        throw HttpError(404, "A verseny nem található");
    must_claim(*event, identity, UnownedEvent::refuse);
}

} // namespace vyx::web
