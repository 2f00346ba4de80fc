/*
 * Exchanges one event's payment data with the venue server, the public web and the central finance
 * store, with the remote calls going through PaymentSyncPeers. perform_payment_state_sync runs the
 * stages in a fixed order, venue first, then web, finance and event files, because each builds on
 * the result and on the flags the earlier ones leave behind. Most failures become an error text in
 * that result, so one unreachable peer does not stop the others. Without the venue server, the
 * finance stage switches to a replica and a command queue whose ids are derived from content. The
 * lighter refresh and its signature let a poll tell whether anything changed.
 */
#include "payments/payment_sync.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "app/paths.h"
#include "billing/finance_cloud_sync.h"
#include "billing/settlement_items.h"
#include "common/crypto.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/ids.h"
#include "common/text.h"
#include "payments/payment_state.h"

namespace vyx::payments
{
namespace
{
using Json = common::Json;

// A missing key and a value that is no object both give the same shared null, so lookups can be
// nested without checks. The reference points into value and must not outlive it.
const Json& member(const Json& value, const char* key)
{
    static const Json NONE;
    if (!value.is_object())
        return NONE;
    const auto found = value.find(key);
    return found == value.end() ? NONE : *found;
}

// Returns a copy, so callers may change it without touching the source; a missing member or one of
// another type becomes an empty object.
Json object_member(const Json& value, const char* key)
{
    const Json& found = member(value, key);
    return found.is_object() ? found : Json::object();
}

Json array_member(const Json& value, const char* key)
{
    const Json& found = member(value, key);
    return found.is_array() ? found : Json::array();
}

// Integers become text, so an id sent as 42 matches one sent as "42". Fractions, booleans, null
// and containers give an empty text, which callers treat as missing.
std::string text_of(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    return {};
}

// Used for versions and revisions: 2.9 is cut to 2, while a text such as "3" or a missing value
// counts as 0.
long long whole(const Json& value)
{
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number())
        return static_cast<long long>(value.get<double>());
    return 0;
}

// Text is judged by length alone, so "0" and "false" count as true. Null, zero, empty text and
// empty containers count as false.
bool truthy(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    if (value.is_string())
        return !value.get<std::string>().empty();
    return !value.is_null() && !value.empty();
}

// An exception without a message still has to leave a visible text, because these results report
// failures through their error entries.
std::string error_text(const std::exception& error)
{
    const std::string text = error.what();
    return text.empty() ? std::string("ismeretlen hiba") : text;
}

// A version 5 UUID depends on nothing but its namespace and name, so the same name gives the same
// id on every run and machine. Dropping the dashes leaves 32 hex digits.
std::string hex_id(const std::string& name)
{
    std::string id = common::uuid5(common::UUID_NAMESPACE_URL, name);
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    return id;
}

// Keeps one entry per operation in the original order, with an empty text where an operation has
// no id.
std::vector<std::string> operation_ids(const Json& operations)
{
    std::vector<std::string> ids;
    for (const auto& operation : operations)
        ids.push_back(text_of(member(operation, "operation_id")));
    return ids;
}

// Unlike operation_ids, this leaves out operations without an id, since an acknowledgement has to
// name what it confirms.
std::vector<std::string> acknowledgeable_ids(const Json& operations)
{
    std::vector<std::string> ids;
    for (const auto& operation : operations) {
        const std::string id = text_of(member(operation, "operation_id"));
        if (!id.empty())
            ids.push_back(id);
    }
    return ids;
}

// Web operations that are objects, and label -> VAT code of those that have both (later wins).
Json object_entries(const Json& list)
{
    Json result = Json::array();
    if (!list.is_array())
        return result;
    for (const auto& entry : list) {
        if (entry.is_object())
            result.push_back(entry);
    }
    return result;
}

// Adds to the given rates instead of starting over, so codes from an earlier batch stay until the
// same label comes again. An operation lacking either text is skipped.
void note_vat_rates(const Json& operations, Json& rates)
{
    for (const auto& operation : operations) {
        const std::string label = text_of(member(operation, "label"));
        const std::string code = text_of(member(operation, "vat_rate"));
        if (!label.empty() && !code.empty())
            rates[label] = code;
    }
}

// A fresh venue answer replaces the result: the earlier conflicts merged under the new ones, the
// extra-operation keys carried over.
Json replaced_result(const Json& previous, Json answer)
{
    if (!answer.is_object())
        answer = Json::object();
    Json conflicts = object_member(previous, "conflicts");
    const Json fresh = object_member(answer, "conflicts");
    // A row in conflict on both sides takes the newer detail: earlier conflicts for A and B with
    // fresh ones for B and C leave the old A and the new B and C.
    for (const auto& [key, value] : fresh.items())
        conflicts[key] = value;
    answer["conflicts"] = std::move(conflicts);
    if (!answer.contains("rows"))
        answer["rows"] = Json::object();
    // These keys describe extras handled earlier in the same run, so the previous values win over
    // any the fresh answer has.
    for (const char* key : {"extra_operations", "extra_operation_ids", "web_extra_vat_rates"}) {
        if (previous.contains(key))
            answer[key] = previous[key];
    }
    return answer;
}

std::string file_bytes(const std::filesystem::path& path)
{
    // Binary mode keeps the bytes unchanged, which the hash and the upload depend on. A file that
    // cannot be opened reads as empty text.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool stored_document(const std::filesystem::path& path)
{
    std::error_code error;
    // A file of four bytes or fewer counts as not stored and is fetched again. When file_size
    // fails it returns its largest value, which would pass the size test, so the error check has
    // to follow it.
    return std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) > 4 &&
           !error;
}

void write_bytes_atomic(const std::filesystem::path& target, const std::string& bytes)
{
    // The bytes go to a sibling file, such as "x.pdf.tmp", that is then renamed over the target,
    // so a reader does not meet a half-written document. The inner block closes the stream before
    // the rename, as some platforms refuse to rename an open file.
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("write failed");
    }
    std::filesystem::rename(temporary, target);
}

// The fields that apply_public_payment_updates may copy from a web update onto a venue row; it
// ignores everything else in the update. The finance paths below copy every field but the row key
// instead.
constexpr const char* PAYMENT_FIELDS_BACK[] = {"paid",
                                               "payment_method",
                                               "payment_note",
                                               "paid_at",
                                               "billing_document_type",
                                               "billing_document_number",
                                               "billing_document_url",
                                               "billing_document_issued_at"};

// Once a local settlement has one of these, merge_online_settlements keeps the local value, so
// importing the same online payment again does not undo a reversal made here.
constexpr const char* KEPT_REVERSAL_FIELDS[] = {
    "storno_invoice_number", "stornoed_at",   "storno_invoice_pdf", "payment_reversed",
    "payment_reversed_at",   "payment_cycle", "invoice_history"};

// An absent or empty file gives a complete but empty state, so the finance exchange gets the same
// shape either way. The caller checks separately for an unreadable file before it uses this
// snapshot.
Json settlement_state_snapshot(const std::string& event_id)
{
    Json state = billing::read_json_file(settlements_file_path(event_id), Json::object());
    if (!state.is_object() || state.empty())
        state = Json{{"version", 1},
                     {"settlements", Json::array()},
                     {"item_transfers", Json::object()},
                     {"item_notes", Json::object()}};
    return state;
}

// Follows the same rule as the settlement snapshot, for the cash ledger: no usable content becomes
// a version 1 state without entries.
Json cash_state_snapshot(const std::string& event_id)
{
    Json state = billing::read_json_file(payments_base_dir(event_id) / "payments" / "cash_drawer.json",
                                         Json::object());
    if (!state.is_object() || state.empty())
        state = Json{{"version", 1}, {"entries", Json::array()}};
    return state;
}

// Whether the venue server holds a row under a key the window does not know whose payload carries
// data that only a desk has: the window restores such rows.
bool holds_unknown_local_rows(const Json& rows, const std::set<std::string>& known)
{
    if (!rows.is_object())
        return false;
    for (const auto& [key, stored] : rows.items()) {
        if (known.contains(key) || !stored.is_object())
            continue;
        const auto payload = stored.find("payload");
        // The payload is converted because holds_local_data takes the state file's ordered JSON
        // type. One such row decides the answer, so the search stops there.
        if (payload != stored.end() && payload->is_object() && holds_local_data(StateJson(*payload)))
            return true;
    }
    return false;
}

// Algorithm of the public-web path: the finance exchange through the web's replica and command queue.
Json finance_through_public_web(PaymentSyncPeers& peers, const PaymentSyncInputs& inputs,
                                const Json& web_answer, const Json& web_operations,
                                const Json& settlement_state, Json& result)
{
    // Everything queued below is addressed by this server name, so an unavailable or unnamed
    // source is refused before any command is made. The comparison needs a real boolean true; the
    // text "true" does not pass.
    const Json registry = peers.server_rendezvous();
    const std::string source_id = common::trim(text_of(member(registry, "server_name")));
    if (member(registry, "available") != Json(true) || source_id.empty())
        throw UserError(CLOUD_SOURCE_UNKNOWN);
    const std::string& event_id = inputs.event_id;

    const Json replica = peers.local_first_replica(source_id, event_id, true);
    const Json records = billing::replica_finance_records(replica);
    // Indexes the replica's payment rows by row key, so that each web update below can find the
    // payload and revision it builds on.
    std::map<std::string, Json> replica_rows;
    for (const auto& record : records) {
        if (text_of(member(record, "collection")) == "payment_rows")
            replica_rows[text_of(member(record, "record_id"))] = record;
    }

    Json changes = Json::array();
    // Remembers which rows already have a change in this batch. The window's own changes go in
    // first and therefore take precedence over web updates for the same rows.
    std::set<std::string> changed_keys;
    for (const auto& change : inputs.changes) {
        if (!change.is_object())
            continue;
        changes.push_back(change);
        changed_keys.insert(text_of(member(change, "row_key")));
    }
    for (const auto& update : array_member(web_answer, "payment_updates")) {
        if (!update.is_object())
            continue;
        const std::string key = text_of(member(update, "row_key"));
        const auto found = replica_rows.find(key);
        // A row missing from the replica has no revision to build on, and a row already in the
        // batch must not get a second change, so both are passed over.
        if (key.empty() || found == replica_rows.end() || changed_keys.contains(key))
            continue;
        // The web's fields are laid over the replica's full payload, so fields the web did not
        // send survive. The replica's revision becomes the base version: a row at revision 7 is
        // sent with base_version 7.
        Json payload = object_member(found->second, "payload");
        for (const auto& [field, value] : update.items()) {
            if (field != "row_key")
                payload[field] = value;
        }
        changes.push_back(Json{{"row_key", key},
                               {"base_version", whole(member(found->second, "revision"))},
                               {"payload", std::move(payload)}});
        changed_keys.insert(key);
    }

    Json answers = Json::array();
    Json conflicts = Json::array();
    int pending = 0;
    bool sync_pending = false;
    // Every command goes through here, so the pending count and the list of answers stay complete.
    // An answer that is no object becomes an empty one, whose status matches none of the cases
    // tested below.
    const auto queue = [&](const std::string& kind, const Json& payload, const std::string& request_id) {
        Json answer = peers.queue_local_first_command(source_id, event_id, kind, payload, request_id);
        if (!answer.is_object())
            answer = Json::object();
        if (text_of(member(answer, "status")) == "pending")
            ++pending;
        answers.push_back(answer);
        return answer;
    };

    if (!changes.empty()) {
        const Json payload{{"changes", changes}};
        const Json answer =
            queue("payments.sync", payload, remote_command_id(source_id, event_id, "payments.sync", payload));
        const std::string status = text_of(member(answer, "status"));
        // Kept for the end of the function, where it decides whether the changed rows are reported
        // as still waiting.
        sync_pending = status == "pending";
        if (status == "conflict") {
            // Refusals come as an object keyed by row. They are turned into list entries that
            // carry the collection and record id, the form rows_from_finance_records reads back.
            const Json refused = object_member(member(answer, "result"), "conflicts");
            for (const auto& [key, detail] : refused.items()) {
                Json entry = detail.is_object() ? detail : Json::object();
                entry["collection"] = "payment_rows";
                entry["record_id"] = key;
                conflicts.push_back(std::move(entry));
            }
        }
    }

    // The window's extras come before the web's in one command. The web's were already reduced to
    // objects by the caller, so only the window's are checked here.
    Json extras = Json::array();
    for (const auto& operation : inputs.extra_operations) {
        if (operation.is_object())
            extras.push_back(operation);
    }
    for (const auto& operation : web_operations)
        extras.push_back(operation);
    if (!extras.empty()) {
        const Json payload{{"operations", extras}};
        const Json answer = queue("payments.extras", payload,
                                  remote_command_id(source_id, event_id, "payments.extras", payload));
        if (text_of(member(answer, "status")) == "applied") {
            // Applied on the venue server: the window's queue may let these go.
            result["extra_operation_ids"] = operation_ids(extras);
            // The web is told to drop its operations only after the venue server has applied them.
            // With any other status they stay unacknowledged there.
            if (!web_operations.empty()) {
                const auto ids = acknowledgeable_ids(web_operations);
                if (!ids.empty())
                    peers.acknowledge_extra_operations(event_id, ids);
            }
        }
    }

    // Settlements with items travel as separate commands. A single one without items cannot go
    // that way, so it makes the whole settlements file a candidate for upload further down.
    bool settlement_without_items = false;
    for (const auto& settlement : array_member(settlement_state, "settlements")) {
        if (!settlement.is_object())
            continue;
        const std::string id = text_of(member(settlement, "id"));
        if (id.empty())
            continue;
        const Json& items = member(settlement, "item_ids");
        if (!items.is_array() || items.empty()) {
            settlement_without_items = true;
            continue;
        }
        const Json payload{{"settlement", settlement}};
        queue("payments.settlement.commit", payload,
              remote_command_id(source_id, event_id, "payments.settlement.commit", payload));
    }

    std::map<std::string, Json> replica_files;
    for (const auto& entity : array_member(replica, "replica")) {
        if (!entity.is_object() || text_of(member(entity, "entity_type")) != "event_file")
            continue;
        std::string key = text_of(member(entity, "entity_key"));
        // Keys in the replica may use backslashes, while the lookup below uses forward slashes.
        // Without this, "event-data\payments\cash_drawer.json" would not match and the file would
        // look new.
        std::replace(key.begin(), key.end(), '\\', '/');
        replica_files[key] = entity;
    }
    std::vector<std::string> candidates{"payments/cash_drawer.json"};
    if (settlement_without_items)
        candidates.emplace_back("payments/settlements.json");
    for (const auto& path : candidates) {
        const std::filesystem::path local = payments_base_dir(event_id) / path;
        std::error_code error;
        // A missing file has nothing to send, and an unreadable one must not replace the venue
        // server's copy.
        if (!std::filesystem::is_regular_file(local, error) || billing::state_file_unreadable(local))
            continue;
        // Read once, so that the hash compared, the command id and the uploaded content all
        // describe the same bytes.
        const std::string content = file_bytes(local);
        const std::string sha = common::sha256_hex(content);
        const std::string entity_key = "event-data/" + path;
        const auto found = replica_files.find(entity_key);
        // An equal hash means the replica already has this content, so no command is queued.
        if (found != replica_files.end() && text_of(member(found->second, "content_sha256")) == sha)
            continue;
        // The version this upload builds on; 0 stands for a file the replica does not list.
        const long long base =
            found == replica_files.end() ? 0 : whole(member(found->second, "entity_version"));
        queue("event-file.put",
              Json{{"area", "event-data"},
                   {"path", path},
                   {"base_version", base},
                   {"content_base64", common::base64_encode(content)}},
              file_command_id(source_id, event_id, entity_key, sha));
    }

    Json pending_keys = Json::array();
    // Only a pending row command leaves rows waiting. The keys then cover both the window's
    // changes and the web updates added to the batch.
    if (sync_pending) {
        for (const auto& key : changed_keys)
            pending_keys.push_back(key);
    }
    return Json{{"records", records},         {"conflicts", conflicts},
                {"pending_count", pending},   {"remote_commands", answers},
                {"authority", "tower-local"}, {"pending_row_keys", pending_keys}};
}

// Rows from the central finance records, only on the public-web path: its replica carries the venue
// server's own versions, so the next write's base versions stay right.
void rows_from_finance_records(const Json& finance, Json& result)
{
    std::set<std::string> pending;
    // For these rows the records still hold the state from before the queued change. Showing them
    // would make the operator's edit appear to be undone, so they are left out below.
    for (const auto& key : array_member(finance, "pending_row_keys"))
        pending.insert(text_of(key));
    Json rows = Json::object();
    for (const auto& record : array_member(finance, "records")) {
        if (!record.is_object() || text_of(member(record, "collection")) != "payment_rows" ||
            truthy(member(record, "deleted")))
            continue;
        const std::string key = text_of(member(record, "record_id"));
        if (key.empty() || pending.contains(key))
            continue;
        const std::string by = text_of(member(record, "updated_by"));
        // The store's revision takes the place of the row version, which a later change sends back
        // as its base_version. A record without an author is shown as coming from the cloud.
        rows[key] = Json{{"version", whole(member(record, "revision"))},
                         {"payload", object_member(record, "payload")},
                         {"updated_by", by.empty() ? std::string("felhő") : by}};
    }
    // With nothing usable in the records, both the rows and the conflicts already in the result
    // stay as they are.
    if (rows.empty())
        return;
    result["rows"] = std::move(rows);
    Json conflicts = Json::object();
    // Turns the list back into an object keyed by row, the form the venue server's own conflicts
    // have. Conflicts of other collections are left to the finance result.
    for (const auto& conflict : array_member(finance, "conflicts")) {
        if (conflict.is_object() && text_of(member(conflict, "collection")) == "payment_rows")
            conflicts[text_of(member(conflict, "record_id"))] = conflict;
    }
    result["conflicts"] = std::move(conflicts);
}

} // namespace

bool payment_rows_role(const std::string& role)
{
    // An exact, case-sensitive match, so any other spelling or an empty role is refused.
    return role == "office" || role == "server";
}

std::string remote_command_id(const std::string& source_id, const std::string& event_id,
                              const std::string& kind, const Json& payload)
{
    // The canonical text of source, event, kind and payload is the name, so repeating an identical
    // command gives the same id, while a changed payload, including a changed base version, gives
    // another.
    return hex_id(common::canonical_dumps(Json::array({source_id, event_id, kind, payload})));
}

std::string file_command_id(const std::string& source_id, const std::string& event_id,
                            const std::string& entity_key, const std::string& content_sha256)
{
    // The content's hash stands in for the content itself, so unchanged bytes for the same file
    // lead to the same id without the whole file going into the name.
    return hex_id(source_id + "|" + event_id + "|" + entity_key + "|" + content_sha256);
}

// Turns a document number into a single file name: each run of other characters becomes one dash,
// then dashes and dots are cut from both ends. "INV//12 (a)." first becomes "INV-12-a-." and ends
// as "INV-12-a".
std::string safe_document_name(const std::string& number)
{
    std::string safe;
    bool in_run = false;
    for (const char c : number) {
        // The test works on bytes and ASCII ranges. An accented letter in UTF-8 is several bytes
        // outside them, and the run flag turns these into one dash.
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '_' || c == '.' || c == '-';
        if (kept) {
            safe.push_back(c);
            in_run = false;
        } else if (!in_run) {
            safe.push_back('-');
            in_run = true;
        }
    }
    const auto edge = [](char c) { return c == '-' || c == '.'; };
    // Cutting leading dots keeps names such as ".." from acting as a path part. When nothing is
    // left, the fixed name at the end is used, so the result is never empty.
    while (!safe.empty() && edge(safe.front()))
        safe.erase(safe.begin());
    while (!safe.empty() && edge(safe.back()))
        safe.pop_back();
    return safe.empty() ? std::string("bizonylat") : safe;
}

// Returns the paths of the documents that are on disk and also writes each path into its document
// as local_path, which merge_online_settlements reads afterwards. Documents that could not be
// stored keep no new path.
std::vector<std::string> save_accounting_documents(PaymentSyncPeers& peers, const std::string& event_id,
                                                   Json& documents)
{
    std::vector<std::string> stored;
    if (!documents.is_object())
        return stored;
    const std::filesystem::path root = app::accounting_dir(event_id);
    // The earlier folder is only a source to copy from; its files are left in place.
    const std::filesystem::path former = payments_base_dir(event_id) / "konyveles";
    for (const auto& [direction, folder] :
         {std::pair{"incoming", "bejovo"}, std::pair{"outgoing", "kimeno"}}) {
        auto found = documents.find(direction);
        if (found == documents.end() || !found->is_array())
            continue;
        const std::filesystem::path target_dir = root / folder;
        for (auto& document : *found) {
            if (!document.is_object())
                continue;
            std::string number;
            // The first non-empty of these fields names the file. A document with no number but
            // reference "R-5" is stored as "R-5.pdf".
            for (const char* field : {"number", "reference", "id"}) {
                number = text_of(member(document, field));
                if (!number.empty())
                    break;
            }
            if (number.empty())
                number = "bizonylat";
            const std::string name = safe_document_name(number) + ".pdf";
            const std::filesystem::path target = target_dir / name;
            // The try block covers one document, so a failed download or write skips that one and
            // the loop goes on with the next.
            try {
                std::filesystem::create_directories(target_dir);
                // The cheapest source comes first: a file already in place, then a copy in the
                // earlier folder, and the network only when neither exists. Later runs therefore
                // do not download stored documents again.
                if (!stored_document(target)) {
                    const std::filesystem::path old = former / folder / name;
                    if (stored_document(old)) {
                        write_bytes_atomic(target, file_bytes(old));
                    } else {
                        const std::string url = text_of(member(document, "download_url"));
                        if (url.empty())
                            continue;
                        write_bytes_atomic(target, peers.download_document(url));
                    }
                }
            } catch (const std::exception&) {
                // Tried again at the next synchronisation.
                continue;
            }
            // Reached only when the file is in place, because a missing address and every failure
            // leave the loop body earlier.
            document["local_path"] = target.string();
            stored.push_back(target.string());
        }
    }
    return stored;
}

// Returns how many settlements were added or changed; 0 means the file was not written. Entries
// are matched by their online payment reference, so importing the same list twice changes nothing
// the second time.
int merge_online_settlements(const std::string& event_id, const Json& settlements, const Json& documents)
{
    std::vector<Json> entries;
    if (settlements.is_array()) {
        for (const auto& entry : settlements) {
            if (entry.is_object() && !text_of(member(entry, "reference")).empty())
                entries.push_back(entry);
        }
    }
    // Checked before the lock is taken and the file read, so an event without online payments does
    // not touch the settlements at all.
    if (entries.empty())
        return 0;
    // Outgoing documents saved earlier in the run, by reference, so each settlement below can be
    // linked to its local PDF.
    std::map<std::string, std::string> paths;
    for (const auto& document : array_member(documents, "outgoing")) {
        const std::string reference = text_of(member(document, "reference"));
        const std::string path = text_of(member(document, "local_path"));
        if (!reference.empty() && !path.empty())
            paths[reference] = path;
    }

    const std::filesystem::path file = settlements_file_path(event_id);
    // Held from the read through the write, so another holder of the same lock cannot change the
    // file in between and have its change overwritten.
    billing::SettlementStateLock lock(file);
    // An existing file that cannot be read would otherwise be replaced by the online settlements alone.
    Json state = billing::read_json_file_for_change(file, Json::object(), billing::SETTLEMENTS_UNREADABLE);
    Json list = array_member(state, "settlements");
    // Maps each reference to its position in the list. Positions stay valid while the list grows
    // at its end, which pointers to the elements would not.
    std::map<std::string, std::size_t> by_reference;
    for (std::size_t index = 0; index < list.size(); ++index) {
        const std::string reference = text_of(member(list[index], "online_payment_reference"));
        if (!reference.empty())
            by_reference[reference] = index;
    }
    int count = 0;
    // Works on a copy, because the entry is rewritten to the local form: a reference of 42 moves
    // to online_payment_reference as "42" and the id becomes "online-42".
    for (Json entry : entries) {
        const std::string reference = text_of(entry["reference"]);
        entry.erase("reference");
        entry["online_payment_reference"] = reference;
        entry["id"] = "online-" + reference;
        // The document kind picks the field: "receipt" fills receipt_pdf and anything else,
        // including a missing kind, fills invoice_pdf.
        if (const auto path = paths.find(reference); path != paths.end())
            entry[text_of(member(entry, "document_kind")) == "receipt" ? "receipt_pdf" : "invoice_pdf"] =
                path->second;
        const auto existing = by_reference.find(reference);
        if (existing == by_reference.end()) {
            // Recorded before the entry is added, while the list's size is still its future
            // position. A second entry with the same reference in this answer then merges into it
            // instead of being added again.
            by_reference[reference] = list.size();
            list.push_back(std::move(entry));
            ++count;
            continue;
        }
        const Json& before = list[existing->second];
        // Starts from the local entry, so fields that exist only here survive; the online values
        // replace the rest, apart from the protected reversal fields.
        Json merged = before.is_object() ? before : Json::object();
        for (const auto& [key, value] : entry.items()) {
            const bool kept = std::find_if(std::begin(KEPT_REVERSAL_FIELDS), std::end(KEPT_REVERSAL_FIELDS),
                                           [&](const char* field) { return key == field; }) !=
                              std::end(KEPT_REVERSAL_FIELDS);
            if (kept && merged.contains(key))
                continue;
            merged[key] = value;
        }
        // The web may still report the payment as paid. A settlement reversed here has to stay
        // unpaid, so this runs after the online fields are laid over it.
        if (truthy(member(merged, "payment_reversed")))
            merged["paid"] = false;
        // Only a real difference counts, so a repeated import leaves the count at 0 and the file
        // unwritten.
        if (merged != before) {
            list[existing->second] = std::move(merged);
            ++count;
        }
    }
    if (count == 0)
        return 0;
    state["version"] = 1;
    state["settlements"] = std::move(list);
    if (!state.contains("item_transfers"))
        state["item_transfers"] = Json::object();
    std::filesystem::create_directories(file.parent_path());
    common::write_json_atomic(file, state, {.spaced = true, .indent = 2});
    return count;
}

Json perform_payment_lan_refresh(PaymentSyncPeers& peers, const std::string& event_id,
                                 bool include_mobile_extras)
{
    // Sending no changes makes this a plain read. It stands outside the try block, so a venue
    // failure reaches the caller, whereas a failure with the mobile extras is only noted in the
    // result.
    Json result = peers.sync_payment_rows(event_id, Json::array());
    if (!include_mobile_extras)
        return result;
    try {
        const Json answer = peers.pending_extra_operations(event_id);
        // The answer may be an object holding the operations or the bare list; both end up as an
        // array of objects.
        const Json operations = object_entries(answer.is_object() ? member(answer, "operations") : answer);
        if (operations.empty())
            return result;
        Json rates = Json::object();
        note_vat_rates(operations, rates);
        peers.apply_extra_operations(event_id, operations);
        // The rows are read again because the first answer was made before the extras were
        // applied.
        result = peers.sync_payment_rows(event_id, Json::array());
        if (!result.is_object())
            result = Json::object();
        result["web_extra_vat_rates"] = rates;
        // Acknowledged last, after the extras are applied and the rows read back. If an earlier
        // step fails, the operations are not confirmed to the web.
        const auto ids = acknowledgeable_ids(operations);
        if (!ids.empty())
            peers.acknowledge_extra_operations(event_id, ids);
        result["mobile_extra_operation_ids"] = ids;
    } catch (const std::exception& error) {
        // The first answer may itself be no object, and the error text needs one to be stored in.
        if (!result.is_object())
            result = Json::object();
        result["public_web_error"] = error_text(error);
    }
    return result;
}

// Builds a text that is equal for two polls with the same content. No signature means the result
// carries an error or something to act on and must not be taken for an unchanged poll.
std::optional<std::string> payment_lan_snapshot_signature(const Json& result)
{
    if (!result.is_object() || result.contains("lan_error"))
        return std::nullopt;
    const auto filled = [&](const char* key) {
        const Json& value = member(result, key);
        return value.is_object() && !value.empty();
    };
    if (filled("conflicts") || filled("accepted"))
        return std::nullopt;
    // The mere presence of these keys is enough, even with an empty value: they show that the
    // result came from more than a plain read of the rows.
    for (const char* key : {"public_web", "cloud_finance", "extra_audit", "web_extra_vat_rates",
                            "mobile_extra_operation_ids"}) {
        if (result.contains(key))
            return std::nullopt;
    }
    // Rows come sorted by key; a plain text keeps an unchanged poll cheap.
    std::string signature;
    const Json& stored = member(result, "rows");
    if (stored.is_object()) {
        // The payload is left out; version and update time stand for it. Control characters
        // separate the parts, so key "r1" with version 2 cannot read the same as key "r" with
        // version 12.
        for (const auto& [key, row] : stored.items()) {
            signature += key;
            signature += '\x1f';
            signature += std::to_string(whole(member(row, "version")));
            signature += '\x1f';
            signature += text_of(member(row, "updated_at"));
            signature += '\x1e';
        }
    }
    std::vector<std::pair<std::string, std::string>> settlements;
    const Json& listed = member(result, "settlements");
    if (listed.is_array()) {
        for (const auto& settlement : listed) {
            if (settlement.is_object())
                settlements.emplace_back(text_of(member(settlement, "id")),
                                         common::canonical_dumps(settlement));
        }
    }
    // Sorting by id makes the order of the list irrelevant. Settlements go in with their full
    // canonical text, so any changed field shows.
    std::sort(settlements.begin(), settlements.end());
    signature += '\x1d';
    for (const auto& [id, text] : settlements) {
        signature += id;
        signature += '\x1f';
        signature += text;
        signature += '\x1e';
    }
    return signature;
}

Json apply_public_payment_updates(PaymentSyncPeers& peers, const std::string& event_id, const Json& result,
                                  const Json& web_answer)
{
    const Json rows = object_member(result, "rows");
    Json changes = Json::array();
    for (const auto& update : array_member(web_answer, "payment_updates")) {
        if (!update.is_object())
            continue;
        const std::string key = text_of(member(update, "row_key"));
        // Only rows present in the venue's answer can be updated, because the change needs their
        // stored payload and version as its base.
        const auto found = rows.find(key);
        if (key.empty() || found == rows.end() || !found->is_object())
            continue;
        const Json stored = object_member(*found, "payload");
        Json payload = stored;
        for (const char* field : PAYMENT_FIELDS_BACK) {
            if (update.contains(field))
                payload[field] = update[field];
        }
        // A paid venue row keeps its payment; unpaying goes through the settlements.
        if (truthy(member(stored, "paid")) && !truthy(member(payload, "paid"))) {
            // Example: a row stored as paid in cash gets an update with paid false. All four
            // payment fields return to their stored values, and one the row never had is removed,
            // while billing document fields from the same update still go through.
            for (const char* field : {"paid", "payment_method", "payment_note", "paid_at"}) {
                if (stored.contains(field))
                    payload[field] = stored[field];
                else
                    payload.erase(field);
            }
        }
        // An update that leaves the payload equal is dropped, so repeating the same web answer
        // does not write the rows again.
        if (payload != stored)
            changes.push_back(Json{
                {"row_key", key}, {"base_version", whole(member(*found, "version"))}, {"payload", payload}});
    }
    // Returned without web_payment_updates; the caller uses that key to tell whether a new venue
    // answer has to be merged.
    if (changes.empty())
        return result;
    Json answer = peers.sync_payment_rows(event_id, changes);
    if (!answer.is_object())
        answer = Json::object();
    answer["web_payment_updates"] = static_cast<long long>(changes.size());
    return answer;
}

Json perform_payment_state_sync(PaymentSyncPeers& peers, const PaymentSyncInputs& inputs)
{
    const std::string& event_id = inputs.event_id;
    Json result{{"rows", Json::object()}, {"conflicts", Json::object()}};
    bool venue_available = false;

    // Venue server.
    Json extras_answer;
    bool extras_applied = false;
    try {
        // Extras go in before the rows are exchanged, so the rows that come back are read after
        // them.
        if (!inputs.extra_operations.empty()) {
            extras_answer = peers.apply_extra_operations(event_id, inputs.extra_operations);
            extras_applied = true;
        }
        Json answer = peers.sync_payment_rows(event_id, inputs.changes);
        result = answer.is_object() ? std::move(answer) : Json::object();
        if (!result.contains("rows"))
            result["rows"] = Json::object();
        if (!result.contains("conflicts"))
            result["conflicts"] = Json::object();
        // Set as soon as the rows are exchanged. A failing audit query afterwards is noted as an
        // error, but the later stages still work with the venue server.
        venue_available = true;
        if (inputs.include_extra_audit) {
            const Json audit = peers.audit_entries(event_id, "extra_items", 2000);
            result["extra_audit"] = audit.is_object() ? array_member(audit, "entries") : audit;
        }
    } catch (const std::exception& error) {
        result["lan_error"] = error_text(error);
    }
    // Stands outside the try block so that extras already applied are reported even when the row
    // exchange after them failed.
    if (extras_applied) {
        result["extra_operations"] = extras_answer;
        result["extra_operation_ids"] = operation_ids(inputs.extra_operations);
    }

    // Public web.
    Json web_answer;
    bool web_answered = false;
    Json web_operations = Json::array();
    // The invoices in the inputs were prepared without rows the window does not know yet. When
    // such a row holds desk data, publishing waits for a later run. Without a set of known keys
    // there is no such check.
    const bool deferred = venue_available && inputs.known_row_keys &&
                          holds_unknown_local_rows(member(result, "rows"), *inputs.known_row_keys);
    if (deferred)
        result["public_web_deferred"] = true;
    if (!deferred) {
        try {
            std::string server_id;
            if (venue_available) {
                // The server id is optional for publishing, so a failed health query leaves it
                // empty instead of stopping the publication.
                try {
                    server_id = text_of(member(peers.venue_health(), "server_id"));
                } catch (const std::exception&) {
                    server_id.clear();
                }
            }
            web_answer = peers.publish_invoices(event_id, inputs.invoices, inputs.startlists,
                                                inputs.extra_catalog, inputs.web_compensation_enabled,
                                                inputs.operator_extras_enabled, server_id);
            if (!web_answer.is_object())
                web_answer = Json::object();
            // A separate copy that can be changed: saving adds the local paths, and the settlement
            // merge after it needs them, so this order matters.
            Json documents = object_member(web_answer, "billing_documents");
            web_answer["saved_billing_documents"] = save_accounting_documents(peers, event_id, documents);
            web_answer["billing_documents"] = documents;
            try {
                web_answer["imported_online_settlements"] =
                    merge_online_settlements(event_id, member(web_answer, "online_settlements"), documents);
            } catch (const billing::UnreadableStateFile& error) {
                // The file stays as it is; the online settlements come again with the next publication.
                web_answer["imported_online_settlements"] = 0;
                result["settlements_error"] = error_text(error);
            }
            // From here on the web's answer is usable. A later failure in this stage still leaves
            // it in the result, and the finance stage takes its payment updates from it.
            web_answered = true;

            web_operations = object_entries(member(web_answer, "pending_extra_operations"));
            if (!web_operations.empty()) {
                Json rates =
                    result.contains("web_extra_vat_rates") ? result["web_extra_vat_rates"] : Json::object();
                note_vat_rates(web_operations, rates);
                result["web_extra_vat_rates"] = rates;
                // Applied, read back and only then acknowledged. Without the venue server the
                // operations stay unacknowledged here and are passed to
                // finance_through_public_web.
                if (venue_available) {
                    peers.apply_extra_operations(event_id, web_operations);
                    result = replaced_result(result, peers.sync_payment_rows(event_id, Json::array()));
                    const auto ids = acknowledgeable_ids(web_operations);
                    if (!ids.empty())
                        peers.acknowledge_extra_operations(event_id, ids);
                    web_answer["desktop_applied"] = static_cast<long long>(ids.size());
                }
            }
            if (venue_available) {
                Json answer = apply_public_payment_updates(peers, event_id, result, web_answer);
                // The key exists only when updates were sent to the venue server; otherwise the
                // answer is the unchanged result and there is nothing to merge.
                if (answer.contains("web_payment_updates")) {
                    const Json count = answer["web_payment_updates"];
                    result = replaced_result(result, std::move(answer));
                    result["web_payment_updates"] = count;
                }
            }
            result["public_web"] = web_answer;
        } catch (const std::exception& error) {
            result["public_web_error"] = error_text(error);
            if (web_answered)
                result["public_web"] = web_answer;
        }
    }

    // Central finance store.
    Json cloud_rows = Json::array();
    // The web's payment updates by row key, so they can be laid over the window's rows, which were
    // collected before the web answered.
    std::map<std::string, Json> updates;
    if (web_answered) {
        for (const auto& update : array_member(web_answer, "payment_updates")) {
            if (update.is_object())
                updates[text_of(member(update, "row_key"))] = update;
        }
    }
    for (const auto& row : inputs.payment_rows) {
        const std::string key = text_of(member(row, "row_key"));
        if (key.empty())
            continue;
        Json payload = object_member(row, "payload");
        if (const auto found = updates.find(key); found != updates.end()) {
            for (const auto& [field, value] : found->second.items()) {
                if (field != "row_key")
                    payload[field] = value;
            }
        }
        cloud_rows.push_back(Json{{"row_key", key}, {"payload", std::move(payload)}});
    }
    // Taken after the public web stage, so online settlements imported in this run are already
    // included.
    const Json settlement_state = settlement_state_snapshot(event_id);
    const Json cash_state = cash_state_snapshot(event_id);
    // Read as empty, an unreadable file would send the central store the deletion of every unpaid
    // settlement it holds; the exchange waits until the file can be read again.
    const char* unreadable = nullptr;
    if (billing::state_file_unreadable(settlements_file_path(event_id)))
        unreadable = billing::SETTLEMENTS_UNREADABLE;
    else if (billing::state_file_unreadable(payments_base_dir(event_id) / "payments" / "cash_drawer.json"))
        unreadable = billing::CASH_LEDGER_UNREADABLE;
    // The same holds without the venue server: the public web's path would queue the unreadable ledger.
    if (unreadable) {
        result["cloud_finance_error"] = unreadable;
        result["settlements_error"] = unreadable;
    } else {
        try {
            Json finance;
            if (venue_available) {
                // Adapts the peer call to the callback sync_snapshot expects. It holds peers by
                // reference and is used only within this block.
                const billing::FinanceSyncSender sender = [&](const std::string& event,
                                                              const std::string& client, const Json& cursor,
                                                              const Json& operations) {
                    return peers.sync_finance(event, client, cursor, operations);
                };
                finance = billing::sync_snapshot(sender, payments_base_dir(event_id), event_id,
                                                 inputs.client_id, cloud_rows, settlement_state, cash_state);
            } else {
                // Queues the window's changes and the web's operations. If the web did not answer,
                // web_answer carries no updates and the operations are empty, so only local data
                // is sent.
                finance = finance_through_public_web(peers, inputs, web_answer, web_operations,
                                                     settlement_state, result);
                rows_from_finance_records(finance, result);
            }
            result["cloud_finance"] = std::move(finance);
        } catch (const std::exception& error) {
            // With the venue server reached, the rows are already exchanged and the error is only
            // reported. Without it, this path was the remaining way to pass the changes on, so the
            // caller gets the exception instead of a result.
            result["cloud_finance_error"] = error_text(error);
            if (!venue_available)
                throw;
        }
    }

    // Event files.
    if (!inputs.changes.empty()) {
        // Runs last and only when the window sent row changes. A failure is noted, and the result
        // built so far is still returned.
        try {
            result["central_files"] = peers.sync_event_files(event_id);
        } catch (const std::exception& error) {
            result["central_files_error"] = error_text(error);
        }
    }
    return result;
}

} // namespace vyx::payments
