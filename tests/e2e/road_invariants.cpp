/*
 * Compares what the venue server and the web hold about an event and words each contradiction as
 * one sentence in a returned list. Two readers turn database rows into plain operation values,
 * which the receipt check matches against each other by operation id, entity and version. The
 * other two checks work on values the caller already collected: the versions of received messages,
 * and two live JSON states reduced to rows keyed by start order. No state outlives a call, and a
 * check goes on after a fault, so one run can report several.
 */
#include "road_invariants.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "net/venue/sqlite_connection.h"
#include "web/platform/database.h"
#include "web/platform/record_store.h"

namespace vyx::test::e2e
{
namespace
{

using nlohmann::json;

std::string lower(std::string text)
{
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // of UTF-8 text can be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The joined text serves both as the wording in faults and as the key of `newest` in
// receipt_faults, so changing its form changes how operations are grouped.
std::string entity_of(const ReplicatedOperation& operation)
{
    return operation.entity_type + " " + operation.entity_key;
}

std::string named(const ReplicatedOperation& operation)
{
    return operation.operation_id + " (" + entity_of(operation) + " v" +
           std::to_string(operation.entity_version) + ")";
}

// A figure as both ends write it: a number, or null when there is none.
bool same_figure(const json& a, const json& b)
{
    // The tolerance absorbs rounding below half a thousandth: 62.41 equals 62.4104, but not
    // 62.411.
    if (a.is_number() && b.is_number())
        return std::fabs(a.get<double>() - b.get<double>()) < 0.0005;
    // Null and "" both count as no figure and match each other. Zero is a figure, so 0 faults
    // against null is a difference, and so is the number 4 against the text "4".
    return (a.is_null() || a == "") == (b.is_null() || b == "") && (a.is_null() || a == "" || a == b);
}

const json& field(const json& row, const char* name)
{
    // Static, because the function returns a reference: a missing name must yield a null that
    // outlives the call. Callers therefore can't tell a missing field from an explicit null.
    // Otherwise the reference points into `row`, which has to stay alive.
    static const json none;
    const auto at = row.find(name);
    return at == row.end() ? none : *at;
}

// The result rows of a live answer or envelope by start order; a row without one is named by position.
std::map<std::string, json> result_rows(const json& live, const char* side, std::vector<std::string>& faults)
{
    std::map<std::string, json> rows;
    // Takes an object with "payload" holding "results", but also a bare array at either level.
    // Anything else ends as a non-array and is reported below.
    const json& payload = live.is_object() ? field(live, "payload") : live;
    const json& results = payload.is_object() ? field(payload, "results") : payload;
    if (!results.is_array()) {
        faults.push_back(std::string(side) + " has no result list");
        return rows;
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        const json& order = field(results[i], "start_order");
        // dump() keeps the JSON type in the key: the number 7 gives 7, the string gives "7" with
        // its quotes, and the two don't pair up. The third row without an order becomes #3.
        const std::string key = order.is_null() ? "#" + std::to_string(i + 1) : order.dump();
        // emplace leaves the first row in place, so a duplicate is reported but not compared.
        if (!rows.emplace(key, results[i]).second)
            faults.push_back(std::string(side) + " lists start " + key + " twice");
    }
    return rows;
}

} // namespace

// Frames must come in the order they arrived, since each is compared only with the one before it
// on the same connection and competition.
std::vector<std::string> live_version_faults(const std::vector<FrameVersion>& frames)
{
    std::vector<std::string> faults;
    std::map<std::pair<int, std::int64_t>, std::int64_t> last;
    for (const auto& frame : frames) {
        const auto key = std::make_pair(frame.connection, frame.competition_id);
        const auto seen = last.find(key);
        // The first frame of a pair is accepted at whatever version it has, so a reconnect may
        // start anywhere. Versions 4, 5, 7 give "version 7 after 5 (messages lost)".
        if (seen != last.end() && frame.version != seen->second + 1) {
            faults.push_back("connection " + std::to_string(frame.connection) + ", competition " +
                             std::to_string(frame.competition_id) + ": version " +
                             std::to_string(frame.version) + " after " + std::to_string(seen->second) +
                             (frame.version <= seen->second ? " (back or repeated)" : " (messages lost)"));
        }
        // Moves on even after a fault, so one gap is reported once: with 4, 5, 7, 8 the 8 is
        // compared with 7 and passes.
        last[key] = frame.version;
    }
    return faults;
}

std::vector<std::string> receipt_faults(const std::vector<ReplicatedOperation>& receipts,
                                        const std::vector<ReplicatedOperation>& outbox)
{
    std::vector<std::string> faults;
    // Holds pointers into `receipts`, which stays unchanged throughout the call.
    std::map<std::string, const ReplicatedOperation*> received;
    std::map<std::tuple<std::string, std::string, std::int64_t>, std::string> received_versions;
    for (const auto& receipt : receipts) {
        if (!received.emplace(receipt.operation_id, &receipt).second)
            faults.push_back("the web received " + named(receipt) + " twice");
        const auto version = std::make_tuple(receipt.entity_type, receipt.entity_key, receipt.entity_version);
        const auto [at, fresh] = received_versions.emplace(version, receipt.operation_id);
        // The same id arriving again was reported just above; only a different id for the same
        // entity version is a new fault.
        if (!fresh && at->second != receipt.operation_id)
            faults.push_back("the web received " + entity_of(receipt) + " v" +
                             std::to_string(receipt.entity_version) + " twice: " + at->second + " and " +
                             receipt.operation_id);
    }
    std::set<std::string> queued;
    std::map<std::string, std::int64_t> newest;
    for (const auto& operation : outbox) {
        if (!queued.insert(operation.operation_id).second)
            faults.push_back("the outbox holds " + named(operation) + " twice");
        // Takes the maximum, so the result doesn't depend on the order of the outbox rows.
        auto& version = newest[entity_of(operation)];
        version = std::max(version, operation.entity_version);
        const auto receipt = received.find(operation.operation_id);
        if (receipt == received.end() && operation.status == "unchanged") {
            // A state equal to one the web took stands aside for a while: that earlier one must be there.
            const bool earlier = std::any_of(receipts.begin(), receipts.end(), [&](const auto& taken) {
                // An unchanged v5 passes if v4 was accepted, but not if v4 was refused or only v5
                // itself came under another id.
                return entity_of(taken) == entity_of(operation) && taken.status == "accepted" &&
                       taken.entity_version < operation.entity_version;
            });
            if (!earlier)
                faults.push_back("the web has no receipt of " + named(operation) +
                                 " nor of an earlier state of it, unchanged in the outbox");
        } else if (receipt == received.end())
            faults.push_back("the web has no receipt of " + named(operation) + ", " + operation.status +
                             " in the outbox");
        else if (receipt->second->status != "accepted")
            faults.push_back("the web refused " + named(operation) + ": " + receipt->second->status);
    }
    // Has to follow the outbox loop, because it needs `queued` and `newest` complete.
    for (const auto& receipt : receipts) {
        // A twin of another receipt is reported as that already.
        const auto version = std::make_tuple(receipt.entity_type, receipt.entity_key, receipt.entity_version);
        // The first loop entered every receipt's version, so the lookup always finds the id that
        // came first; later twins are skipped.
        if (queued.count(receipt.operation_id) || received_versions[version] != receipt.operation_id)
            continue;
        // The outbox version must be strictly higher: a leftover v3 is explained by a queued v5, a
        // leftover v5 is not.
        const auto superseded = newest.find(entity_of(receipt));
        if (superseded == newest.end() || superseded->second <= receipt.entity_version)
            faults.push_back("the web received " + named(receipt) +
                             ", which the venue server's outbox neither holds nor supersedes");
    }
    return faults;
}

std::vector<ReplicatedOperation> web_receipts(const std::string& database_url, const std::string& event_id)
{
    auto database = web::Database::open(database_url);
    auto session = database->session();
    std::vector<ReplicatedOperation> receipts;
    for (const auto& row :
         web::select(session, "local_first_operations", {{"event_id", web::Value{event_id}}})) {
        // Filled by position, so the columns must follow the field order of ReplicatedOperation;
        // swapping two of the texts would still compile.
        receipts.push_back({row.text("operation_id"), row.text("entity_type"), row.text("entity_key"),
                            row.integer("entity_version"), row.text("status")});
    }
    return receipts;
}

std::vector<ReplicatedOperation> venue_outbox(const std::filesystem::path& venue_database,
                                              const std::string& event_id)
{
    net::venue::SqliteConnection connection(venue_database);
    // The venue server writes on beside this reader.
    connection.exec("PRAGMA busy_timeout = 10000");
    auto statement = connection.prepare("SELECT operation_id, entity_type, entity_key, entity_version, state "
                                        "FROM cloud_outbox WHERE event_id = ? ORDER BY created_at");
    statement.bind(1, event_id);
    std::vector<ReplicatedOperation> outbox;
    while (statement.step()) {
        // The outbox's `state` goes into `status`, where receipt_faults looks for "unchanged".
        outbox.push_back({statement.text("operation_id"), statement.text("entity_type"),
                          statement.text("entity_key"), statement.integer("entity_version"),
                          statement.text("state")});
    }
    return outbox;
}

std::vector<std::string> live_result_faults(const json& web_live, const json& venue_live)
{
    std::vector<std::string> faults;
    // Both calls add to the same list. If one side has no result list, its map is empty and each
    // row of the other side is reported as well.
    const auto web_rows = result_rows(web_live, "the web's answer", faults);
    const auto venue_rows = result_rows(venue_live, "the venue server's state", faults);
    for (const auto& [order, venue_row] : venue_rows) {
        const auto web_row = web_rows.find(order);
        if (web_row == web_rows.end()) {
            faults.push_back("start " + order + " is missing on the web");
            continue;
        }
        // Names are compared exactly: null equals a missing field, but unlike with the figures
        // below, "" differs from null.
        for (const char* name : {"rider", "horse"}) {
            if (field(web_row->second, name) != field(venue_row, name))
                faults.push_back("start " + order + ": " + name + " " + field(web_row->second, name).dump() +
                                 " on the web, " + field(venue_row, name).dump() + " at the venue");
        }
        for (const char* name : {"rank", "faults", "time"}) {
            if (!same_figure(field(web_row->second, name), field(venue_row, name)))
                faults.push_back("start " + order + ": " + name + " " + field(web_row->second, name).dump() +
                                 " on the web, " + field(venue_row, name).dump() + " at the venue");
        }
        // The web keeps statuses in lower case.
        const auto& web_status = field(web_row->second, "status");
        const auto& venue_status = field(venue_row, "status");
        // A status that isn't a string is compared by its JSON text, so two missing ones agree as
        // "null".
        if (lower(web_status.is_string() ? web_status.get<std::string>() : web_status.dump()) !=
            lower(venue_status.is_string() ? venue_status.get<std::string>() : venue_status.dump()))
            faults.push_back("start " + order + ": status " + web_status.dump() + " on the web, " +
                             venue_status.dump() + " at the venue");
    }
    // The loop above visits only the venue's starts, so rows found on the web alone need this
    // second pass.
    for (const auto& [order, row] : web_rows) {
        if (!venue_rows.count(order))
            faults.push_back("start " + order + " is on the web only");
    }
    return faults;
}

} // namespace vyx::test::e2e
