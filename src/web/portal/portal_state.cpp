/*
 * Answers the time, event and licence questions that portal handlers ask, from the session's clock
 * and database or from records the caller already holds. Event closure first finds an end instant
 * and then compares its date with the Budapest day. Licence comparisons go through one normalised
 * key, and an empty key matches nothing. No state is kept between calls.
 */
#include "web/portal/portal_state.h"

#include <algorithm>

#include "common/text.h"
#include "web/platform/record_store.h"

namespace vyx::web::portal
{

common::UtcTime portal_now(Session& session)
{
    return session.clock().now_utc();
}

std::string portal_today(Session& session)
{
    return common::budapest_date(portal_now(session));
}

std::optional<std::string> current_event_id(Session& session)
{
    // The inner joins drop a live state whose competition or event row is gone. Equal updated_at
    // values are settled by the higher competition id, so the answer does not flip between calls.
    const auto rows =
        session.query("SELECT c.event_id FROM live_states l JOIN competitions c ON c.id = l.competition_id "
                      "JOIN events e ON e.id = c.event_id WHERE e.is_public = :p0 AND e.live_enabled = :p1 "
                      "ORDER BY l.updated_at DESC, c.id DESC LIMIT 1",
                      {Value{true}, Value{true}}, {ColumnKind::text});
    if (rows.empty() || is_null(rows.front().front()))
        return std::nullopt;
    return std::get<std::string>(rows.front().front());
}

std::optional<common::UtcTime> event_end_at(Session& session, const Record& event)
{
    const auto rows = session.query("SELECT MAX(scheduled_at) FROM competitions WHERE event_id = :p0",
                                    {Value{event.text("id")}}, {ColumnKind::timestamp});
    // MAX over no rows still returns one row, holding NULL, so the value's type is tested and not
    // just the row's presence. An event with no scheduled competition falls through to its own
    // dates.
    if (!rows.empty() && std::holds_alternative<common::UtcTime>(rows.front().front()))
        return std::get<common::UtcTime>(rows.front().front());
    if (auto until = event.optional_time("online_until"))
        return until;
    return event.optional_time("starts_at");
}

bool event_is_closed(Session& session, const Record& event)
{
    // Dates in year-month-day form sort as text. An end on 2024-05-10 is still open while today is
    // 2024-05-10 and closed from 2024-05-11 on.
    const auto end = event_end_at(session, event);
    if (!end)
        return false;
    // The stored instant's own calendar date: times are kept in UTC.
    return common::utc_iso(*end).substr(0, 10) < portal_today(session);
}

std::string license_key(std::string_view license_no)
{
    // Licence numbers are nearly always ASCII; those need no Unicode tables.
    if (std::all_of(license_no.begin(), license_no.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out;
        out.reserve(license_no.size());
        for (char c : license_no) {
            // Besides the blank, this drops tab to carriage return and the separators 0x1c to
            // 0x1f, so " ab 12" becomes "AB12".
            if (c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f))
                continue;
            out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        }
        return out;
    }
    // collapse_spaces turns every Unicode white-space run into one blank; those go as well.
    auto compact = common::to_upper(common::collapse_spaces(license_no));
    compact.erase(std::remove(compact.begin(), compact.end(), ' '), compact.end());
    return compact;
}

bool licenses_match(std::string_view left, std::string_view right)
{
    // Testing one side for emptiness is enough, because a non-empty key cannot equal an empty one.
    const auto a = license_key(left);
    return !a.empty() && a == license_key(right);
}

bool entry_matches_link(const Record& entry, const Record& link)
{
    return licenses_match(entry.text("license_no"), link.text("license_no"));
}

bool invoice_matches_links(const Record& invoice, const std::vector<Record>& links)
{
    const auto key = license_key(invoice.text("license_no"));
    if (key.empty())
        return false;
    return std::any_of(links.begin(), links.end(),
                       [&](const Record& link) { return license_key(link.text("license_no")) == key; });
}

std::vector<Record> dashboard_links(Session& session, std::int64_t account_id)
{
    std::vector<Record> out;
    // The status filter keeps pending links out, so a claimed rider appears here only once the
    // link is active.
    for (auto& link : select(session, "account_rider_links",
                             {{"account_id", Value{account_id}}, {"status", Value{std::string("active")}}},
                             {{"rider_name"}, {"id"}})) {
        if (!common::trim(link.text("license_no")).empty())
            out.push_back(std::move(link));
    }
    return out;
}

bool is_office(const Record& account)
{
    const auto role = account.text("role");
    return role == "admin" || role == "operator";
}

} // namespace vyx::web::portal
