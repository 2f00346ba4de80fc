/*
 * Registers the portal endpoints that search riders and that create or delete an account's rider
 * links. The creating handlers recompute the account's suggestions under the write lock and accept
 * only rider keys found among them, so a search hit alone cannot be claimed. Each new link is
 * stored as pending, and any profile claim filed with it is collected in a list. The office is
 * notified from that list only after the commit. An error thrown earlier leaves the handler before
 * it commits.
 */
#include "web/portal/rider_link_routes.h"

#include <set>

#include "common/text.h"
#include "web/accounts/user_accounts.h"
#include "web/portal/change_requests.h"
#include "web/portal/portal_http.h"
#include "web/portal/portal_models.h"
#include "web/portal/rider_candidates.h"
#include "web/portal/web_push.h"
#include "web/platform/record_store.h"
#include "web/platform/web_app.h"

namespace vyx::web::portal
{

namespace http = vyx::http;

namespace
{

// Holds what the office notification needs, gathered while the transaction is open and used after
// it is committed.
struct FiledClaim
{
    std::int64_t id;
    std::string rider_name;
    std::string license_no;
};

// A link from a name suggestion waits for the office: it is stored pending (it counts nowhere) and a
// pending profile claim puts it in the office queue; approving the claim activates it.
Record add_pending_link(Session& session, const Record& account, const RiderCandidate& candidate,
                        const char* source, std::vector<FiledClaim>& filed)
{
    Record link("account_rider_links");
    link.set("account_id", account.integer("id"))
        .set("rider_key", candidate.rider_key)
        .set("license_no", candidate.license_no)
        .set("rider_name", candidate.rider_name)
        .set("normalized_name", portal_name_key(candidate.rider_name))
        .set("status", "pending")
        .set("source", source);
    // The stored record is kept because link_payload needs the id of the new row.
    auto stored = insert(session, std::move(link));
    // A pending claim for the same account and rider may already exist. Then only the link is
    // added, and filed stays as it is, so the office does not hear of the same claim twice.
    const bool claim_waiting = count(session, "rider_profile_claims",
                                     {{"account_id", Value{account.integer("id")}},
                                      {"rider_key", Value{candidate.rider_key}},
                                      {"status", Value{std::string("pending")}}}) > 0;
    if (!claim_waiting) {
        const auto claim =
            file_profile_claim(session, account, candidate.rider_key, account.text("display_name"),
                               candidate.rider_name, candidate.license_no, candidate.club);
        filed.push_back({claim.integer("id"), candidate.rider_name, candidate.license_no});
    }
    return stored;
}

// Call this after the commit: if the transaction failed, a notification sent earlier would name a
// claim that does not exist.
void notify_filed(App& app, const Record& account, const std::vector<FiledClaim>& filed)
{
    for (const auto& claim : filed)
        notify_office_profile_claim(app, claim.id, account.text("display_name"), claim.rider_name,
                                    claim.license_no);
}

} // namespace

// The handlers capture app by reference and run on later requests, so app must outlive the routes
// registered here.
void register_rider_link_routes(App& app)
{
    app.add(RouteGroup::portal, "GET", "/api/app/rider-search",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                // The account is not used further: signing in is required, but the search covers
                // the riders of all entries and invoices.
                require_account(request, session);
                const auto query = common::trim(request.query_param("q").value_or(""));
                // Counts characters and not bytes, so a single accented letter, two bytes long in
                // UTF-8, is still refused.
                if (utf8_length(query) < 2)
                    throw HttpError(400, "A kereséshez legalább 2 karaktert írj be.");
                auto results = OJson::array();
                for (const auto& candidate : rider_search(session, query))
                    results.push_back(candidate_payload(candidate, true));
                return json_answer(OJson{{"query", query}, {"results", std::move(results)}});
            })
        .summary("Rider Search");

    app.add(RouteGroup::portal, "POST", "/api/app/rider-links",
            [&app](const http::Request& request) {
                const auto body = parse_body<RiderLinkIn>(request.body_text());
                auto session = app.database().request_session();
                const auto account = require_account(request, session);
                // The lock is taken before the suggestions are read. Otherwise two requests for
                // the same rider could both see it as unlinked and both insert a link; this way
                // the later one no longer finds the rider suggested and gets the 400.
                session.take_sqlite_write_lock();
                const auto suggestions = rider_suggestions(session, account);
                // Points into suggestions, which must stay alive and unchanged until the link has
                // been stored.
                const RiderCandidate* chosen = nullptr;
                for (const auto& candidate : suggestions) {
                    if (candidate.rider_key == body.rider_key)
                        chosen = &candidate;
                }
                if (!chosen)
                    throw HttpError(400, "Ez a lovas nem szerepel a profilodhoz tartozó javaslatok között.");
                std::vector<FiledClaim> filed;
                const auto link = add_pending_link(session, account, *chosen, "name_suggestion", filed);
                session.commit();
                notify_filed(app, account, filed);
                return json_answer(link_payload(link), 201);
            })
        .summary("Claim Rider")
        .body(RiderLinkIn::model());

    app.add(RouteGroup::portal, "POST", "/api/app/rider-links/group",
            [&app](const http::Request& request) {
                const auto body = parse_body<RiderLinkGroupIn>(request.body_text());
                auto session = app.database().request_session();
                const auto account = require_account(request, session);
                session.take_sqlite_write_lock();
                const auto suggestions = rider_suggestions(session, account);
                // Drops repeated keys but keeps the order of the request: a, b, a becomes a, b. A
                // repeated key would otherwise insert the same link twice.
                std::vector<std::string> keys;
                std::set<std::string> seen;
                for (const auto& key : body.rider_keys) {
                    if (seen.insert(key).second)
                        keys.push_back(key);
                }
                std::vector<const RiderCandidate*> chosen;
                for (const auto& key : keys) {
                    const RiderCandidate* found = nullptr;
                    for (const auto& candidate : suggestions) {
                        if (candidate.rider_key == key)
                            found = &candidate;
                    }
                    // One key that is no longer suggested refuses the whole group. Nothing has
                    // been inserted at this point, so no part of the group is linked.
                    if (!found)
                        throw HttpError(400, "Az egyik igazolási szám már nem választható.");
                    chosen.push_back(found);
                }
                // Names count as the same when their keys are equal, so case and punctuation may
                // differ but word order may not: "Kovacs Anna" and "Anna Kovacs" are refused
                // together.
                std::set<std::string> name_keys;
                for (const auto* candidate : chosen)
                    name_keys.insert(portal_name_key(candidate->rider_name));
                if (name_keys.size() > 1)
                    throw HttpError(400,
                                    "Csak teljesen azonos nevű lovasok igazolási számai kapcsolhatók össze.");
                // All links and claims of the group share one transaction and the single commit
                // below, so they are stored together or not at all.
                std::vector<FiledClaim> filed;
                auto links = OJson::array();
                for (const auto* candidate : chosen)
                    links.push_back(link_payload(
                        add_pending_link(session, account, *candidate, "grouped_name_suggestion", filed)));
                session.commit();
                notify_filed(app, account, filed);
                return json_answer(OJson{{"links", std::move(links)}}, 201);
            })
        .summary("Claim Rider Group")
        .body(RiderLinkGroupIn::model());

    app.add(RouteGroup::portal, "DELETE", "/api/app/rider-links/{link_id}",
            [&app](const http::Request& request) {
                const auto id = path_id(request, "link_id");
                auto session = app.database().request_session();
                const auto account = require_account(request, session);
                session.take_sqlite_write_lock();
                // A link of another account gets the same 404 as an unknown id, so the answer does
                // not reveal that the id exists.
                const auto link = find(session, "account_rider_links", Value{id});
                if (!link || link->integer("account_id") != account.integer("id"))
                    throw HttpError(404, "A kapcsolt lovas nem található.");
                // Works for a link of any status. The handler deletes the link row and does not
                // itself touch a profile claim filed for it.
                remove(session, "account_rider_links", Value{id});
                session.commit();
                return json_answer(OJson{{"deleted", true}});
            })
        .summary("Unlink Rider");
}

} // namespace vyx::web::portal
