/*
 * Keeps a local queue of finance changes for one event, exchanges it with the web and merges
 * records from the web into the local payment files. enqueue_snapshot compares the current data
 * with what the web last reported and with what is already queued, and adds an operation for each
 * difference. sync_snapshot sends the queue in batches and applies the answers to the state file,
 * while merge_cloud_records writes settlements and cash entries. The state file is guarded by
 * finance_queue_lock, and content is compared through canonical_hash throughout.
 */
#include "billing/finance_cloud_sync.h"

#include "billing/settlement_items.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "common/crypto.h"
#include "common/ids.h"
#include "common/text.h"

namespace vyx::billing
{

using common::Json;

namespace
{

// known maps "collection/id" to the hash, revision, paid and deleted marks the web last reported;
// pending holds operations not yet accepted, oldest first.
Json empty_state()
{
    return Json{{"version", 1}, {"cursor", 0}, {"known", Json::object()}, {"pending", Json::array()}};
}

Json empty_settlements()
{
    return Json{{"version", 1},
                {"settlements", Json::array()},
                {"item_transfers", Json::object()},
                {"item_notes", Json::object()}};
}

Json empty_ledger()
{
    return Json{{"version", 1}, {"entries", Json::array()}};
}

// Whole floating values as integers, recursively, so one number has one text.
Json normalized_numbers(const Json& value)
{
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The bound stays just under the int64 limit, so the cast is always defined. 5000.0
        // becomes 5000, while 12.5 stays as it is.
        if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.2e18)
            return static_cast<std::int64_t>(number);
        return value;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = normalized_numbers(it.value());
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value)
            out.push_back(normalized_numbers(item));
        return out;
    }
    return value;
}

// An integer id becomes its digits, so 12 and "12" name the same record. Anything else gives an
// empty text, which callers treat as no id.
std::string id_text(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return value.dump();
    return {};
}

// Only a real boolean true counts; 1, "true" and an absent member are all false.
bool truthy(const Json& map, const char* key)
{
    if (!map.is_object())
        return false;
    const auto found = map.find(key);
    return found != map.end() && found->is_boolean() && found->get<bool>();
}

// Fractions are cut off, and a text or any other type counts as 0, so a damaged cursor or revision
// starts again from 0.
long long whole_number(const Json& value)
{
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float() && std::isfinite(value.get<double>()))
        return static_cast<long long>(value.get<double>());
    return 0;
}

Json object_or_empty(const Json& map, const char* key)
{
    if (!map.is_object())
        return Json::object();
    const auto found = map.find(key);
    return found != map.end() && found->is_object() ? *found : Json::object();
}

Json array_or_empty(const Json& map, const char* key)
{
    if (!map.is_object())
        return Json::array();
    const auto found = map.find(key);
    return found != map.end() && found->is_array() ? *found : Json::array();
}

std::string record_key(const std::string& collection, const std::string& record_id)
{
    return collection + "/" + record_id;
}

// Writes text to temporary beside target, flushed to disk, and moves it over target, so a crash leaves
// either the old or the new file.
void write_through(const std::filesystem::path& target, const std::filesystem::path& temporary,
                   const std::string& text)
{
    std::filesystem::create_directories(target.parent_path());
    const auto fail = [&](const char* what) {
        // errno is saved before unlink can overwrite it, so the exception names the original
        // failure.
        const std::error_code error(errno, std::generic_category());
        ::unlink(temporary.c_str());
        throw std::filesystem::filesystem_error(what, temporary, error);
    };
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw std::filesystem::filesystem_error("cannot create", temporary,
                                                std::error_code(errno, std::generic_category()));
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        // A signal may interrupt the write before any byte is taken; the same part is then written
        // again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            ::close(fd);
            fail("cannot write");
        }
        // write may take only part of the data, so the loop goes on from where it stopped.
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // The data must reach the disk before the rename. Otherwise a crash could leave the new name
    // pointing at incomplete content.
    if (::fsync(fd) != 0) {
        ::close(fd);
        fail("cannot sync");
    }
    if (::close(fd) != 0)
        fail("cannot close");
    std::filesystem::rename(temporary, target);
}

std::string pretty(const Json& value)
{
    return common::dumps(value, {.spaced = true, .sort_keys = false, .ensure_ascii = false, .indent = 2}) +
           "\n";
}

// The temporary name is fixed, so two savers at once would write into the same file. Callers hold
// finance_queue_lock.
void save_state(const std::filesystem::path& event_dir, const Json& state)
{
    const auto path = finance_state_path(event_dir);
    write_through(path, path.parent_path() / ".finance-cloud-sync.tmp", pretty(state));
}

// Rebuilds the state from whatever was read, so that callers can rely on all of its members and
// their types. Queued operations without an operation id, collection or record id are dropped, and
// a negative cursor becomes 0.
Json state_from(Json read)
{
    Json state = empty_state();
    if (!read.is_object())
        return state;
    state["cursor"] = std::max<long long>(0, whole_number(read.value("cursor", Json(0))));
    if (auto known = read.find("known"); known != read.end() && known->is_object())
        state["known"] = std::move(*known);
    Json& pending = state["pending"];
    if (auto list = read.find("pending"); list != read.end() && list->is_array())
        for (auto& op : *list)
            if (op.is_object() && op.contains("operation_id") && op.contains("collection") &&
                op.contains("record_id"))
                pending.push_back(std::move(op));
    return state;
}

Json wire_operation(const Json& op)
{
    Json out = op;
    // The hash only serves the comparison in enqueue_snapshot and is not part of the request.
    out.erase("hash");
    return out;
}

// Applies one answer to the state: accepted operations leave the queue, known records and the cursor
// follow the web.
void apply_answer(Json& state, const Json& answer)
{
    std::set<std::string> accepted;
    for (const auto& id : array_or_empty(answer, "accepted_operation_ids"))
        if (id.is_string())
            accepted.insert(id.get<std::string>());
    Json kept = Json::array();
    // Matching by operation id keeps whatever was queued while the request was under way, even for
    // the same record.
    for (const auto& op : state["pending"])
        if (!accepted.contains(id_text(op.value("operation_id", Json()))))
            kept.push_back(op);
    state["pending"] = std::move(kept);
    for (const auto& record : array_or_empty(answer, "records")) {
        if (!record.is_object())
            continue;
        const std::string collection = id_text(record.value("collection", Json()));
        const std::string record_id = id_text(record.value("record_id", Json()));
        if (collection.empty() || record_id.empty())
            continue;
        const Json payload = object_or_empty(record, "payload");
        // The hash is taken from the web's payload, not the local one. If the two differ, the next
        // enqueue_snapshot sees a difference from the web's version and builds on this revision.
        state["known"][record_key(collection, record_id)] =
            Json{{"hash", canonical_hash(payload)},
                 {"revision", whole_number(record.value("revision", Json(0)))},
                 {"paid", truthy(payload, "paid")},
                 {"deleted", truthy(record, "deleted")}};
    }
    // The cursor only moves forward, so an answer with an older or absent cursor does not cause
    // records to be fetched again.
    state["cursor"] = std::max(whole_number(state["cursor"]), whole_number(answer.value("cursor", Json(0))));
}

} // namespace

// Recursive because sync_snapshot holds it while calling enqueue_snapshot, which takes it again.
// It orders threads of this process only.
std::recursive_mutex& finance_queue_lock()
{
    static std::recursive_mutex lock;
    return lock;
}

std::filesystem::path finance_state_path(const std::filesystem::path& event_dir)
{
    return event_dir / "payments" / ".finance-cloud-sync.json";
}

namespace
{

// Whether normalized_numbers would change anything.
bool has_whole_float(const Json& value)
{
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // This condition has to stay the same as the one in normalized_numbers. If they drifted
        // apart, canonical_hash would skip a conversion and equal payloads would hash differently.
        return std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.2e18;
    }
    if (value.is_structured())
        for (const auto& item : value)
            if (has_whole_float(item))
                return true;
    return false;
}

} // namespace

// Sorted keys and whole numbers as integers give equal content one text: {"b":1.0,"a":2} and
// {"a":2,"b":1} hash alike. A change to the dump options would make every stored hash differ and
// queue all records again.
std::string canonical_hash(const Json& payload)
{
    if (payload.is_null())
        return canonical_hash(Json::object());
    // Without whole floats the payload is dumped as it stands, which saves a recursive copy and
    // gives the same hash, since both paths use the same options.
    if (!has_whole_float(payload))
        return common::sha256_hex(
            common::dumps(payload, {.spaced = false, .sort_keys = true, .ensure_ascii = false, .indent = 0}));
    const Json value = normalized_numbers(payload);
    return common::sha256_hex(
        common::dumps(value, {.spaced = false, .sort_keys = true, .ensure_ascii = false, .indent = 0}));
}

namespace
{

// Each snapshot record in table order, its payload by reference where the caller's data holds it.
template <typename Visit>
void visit_snapshot_records(const Json& payment_rows, const Json& settlement_state, const Json& cash_state,
                            Visit&& visit)
{
    static const Json no_object = Json::object();
    if (payment_rows.is_array())
        for (const auto& row : payment_rows) {
            if (!row.is_object())
                continue;
            const std::string key = common::trim(id_text(row.value("row_key", Json())));
            if (key.empty())
                continue;
            const auto payload = row.find("payload");
            // A row without an object payload is still visited, with an empty object, so it counts
            // as present.
            visit("payment_rows", key, payload != row.end() && payload->is_object() ? *payload : no_object);
        }
    // Returns a reference into the document or to a static empty list, so the lists are walked
    // without being copied.
    const auto list = [](const Json& document, const char* key) -> const Json& {
        static const Json no_list = Json::array();
        if (!document.is_object())
            return no_list;
        const auto found = document.find(key);
        return found != document.end() && found->is_array() ? *found : no_list;
    };
    for (const auto& settlement : list(settlement_state, "settlements")) {
        if (!settlement.is_object())
            continue;
        const std::string id = id_text(settlement.value("id", Json()));
        // A settlement without an id is passed over, since no record key could be formed for it.
        if (!id.empty())
            visit("settlements", id, settlement);
    }
    // This payload is a temporary that lives only for the call, so a visitor that needs it later
    // must copy it.
    visit("settlement_meta", "state",
          Json{{"item_transfers", object_or_empty(settlement_state, "item_transfers")},
               {"item_notes", object_or_empty(settlement_state, "item_notes")}});
    for (const auto& entry : list(cash_state, "entries")) {
        if (!entry.is_object())
            continue;
        const std::string id = id_text(entry.value("id", Json()));
        if (!id.empty())
            visit("cash_entries", id, entry);
    }
}

} // namespace

// The records hold copies of the payloads and no longer depend on the arguments; enqueue_snapshot
// uses the visitor directly to avoid those copies.
std::vector<SnapshotRecord> snapshot_records(const Json& payment_rows, const Json& settlement_state,
                                             const Json& cash_state)
{
    std::vector<SnapshotRecord> records;
    visit_snapshot_records(payment_rows, settlement_state, cash_state,
                           [&](const char* collection, const std::string& id, const Json& payload) {
                               records.push_back({collection, id, payload});
                           });
    return records;
}

// An absent file, one that cannot be opened, invalid JSON and a document that is not an object all
// give the fallback. A caller that will write the file back uses read_json_file_for_change, which
// tells these cases apart.
Json read_json_file(const std::filesystem::path& path, const Json& fallback)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fallback;
    std::ostringstream text;
    text << in.rdbuf();
    auto parsed = common::parse_json(text.str());
    if (!parsed || !parsed->is_object())
        return fallback;
    return std::move(*parsed);
}

bool state_file_unreadable(const std::filesystem::path& path)
{
    std::error_code error;
    // An absent file is not unreadable: it is the normal start, and the fallback document applies.
    if (!std::filesystem::exists(path, error))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return true;
    std::ostringstream text;
    text << in.rdbuf();
    const auto parsed = common::parse_json(text.str());
    return !parsed || !parsed->is_object();
}

Json read_json_file_for_change(const std::filesystem::path& path, const Json& fallback, const char* refusal)
{
    // Refusing here keeps a damaged file on disk. With the fallback, the next save would replace
    // it by a nearly empty document.
    if (state_file_unreadable(path))
        throw UnreadableStateFile(refusal);
    return read_json_file(path, fallback);
}

Json read_finance_state(const std::filesystem::path& event_dir)
{
    return state_from(read_json_file(finance_state_path(event_dir), empty_state()));
}

// Queues one operation for each record that differs from both the web's last known version and its
// own last queued version. Example: a settlement known with hash A and now hashing to B is queued
// once; a second call with the same data adds nothing.
Json enqueue_snapshot(const std::filesystem::path& event_dir, const Json& payment_rows,
                      const Json& settlement_state, const Json& cash_state)
{
    std::lock_guard lock(finance_queue_lock());
    Json state = read_finance_state(event_dir);
    // state_from always sets both members, so these lookups insert nothing and the references stay
    // valid while operations are added.
    Json& pending = state["pending"];
    const Json& known = state["known"];
    std::map<std::string, std::size_t> last_queued;
    // Later entries overwrite earlier ones, leaving the index of the newest queued operation of
    // each record.
    for (std::size_t i = 0; i < pending.size(); ++i)
        last_queued[record_key(id_text(pending[i]["collection"]), id_text(pending[i]["record_id"]))] = i;

    const auto known_of = [&](const std::string& key) -> const Json* {
        const auto found = known.find(key);
        return found != known.end() && found->is_object() ? &*found : nullptr;
    };

    std::set<std::string> present;
    visit_snapshot_records(
        payment_rows, settlement_state, cash_state,
        [&](const char* collection, const std::string& record_id, const Json& payload) {
            const std::string key = record_key(collection, record_id);
            // Noted before the early returns below, because an unchanged record is present too and
            // must not be taken for a deleted one.
            present.insert(key);
            const std::string hash = canonical_hash(payload);
            const Json* entry = known_of(key);
            if (entry && entry->value("hash", std::string()) == hash)
                return;
            const auto queued = last_queued.find(key);
            // The same content is already waiting, so a repeated call before the next successful
            // sync does not queue it twice.
            if (queued != last_queued.end() && pending[queued->second].value("hash", std::string()) == hash)
                return;
            pending.push_back(
                Json{{"operation_id", common::random_hex(16)},
                     {"collection", collection},
                     {"record_id", record_id},
                     {"payload", payload},
                     {"base_revision", entry ? whole_number(entry->value("revision", Json(0))) : 0},
                     {"deleted", false},
                     {"hash", hash}});
            last_queued[key] = pending.size() - 1;
        });

    // Only settlements are deleted by being absent from the snapshot. An absent payment row or
    // cash entry queues nothing.
    static const std::string prefix = "settlements/";
    for (auto it = known.begin(); it != known.end(); ++it) {
        const std::string& key = it.key();
        if (key.compare(0, prefix.size(), prefix) != 0 || present.contains(key) || !it->is_object())
            continue;
        // A settlement the web knows as paid is not deleted because it is absent here, and one
        // already deleted there needs no further operation.
        if (truthy(*it, "paid") || truthy(*it, "deleted"))
            continue;
        const auto queued = last_queued.find(key);
        // A deletion that is already the newest queued operation is not repeated, while one queued
        // before a later change is.
        if (queued != last_queued.end() && truthy(pending[queued->second], "deleted"))
            continue;
        pending.push_back(Json{{"operation_id", common::random_hex(16)},
                               {"collection", "settlements"},
                               {"record_id", key.substr(prefix.size())},
                               {"payload", Json::object()},
                               {"base_revision", whole_number(it->value("revision", Json(0)))},
                               {"deleted", true},
                               {"hash", canonical_hash(Json::object())}});
        last_queued[key] = pending.size() - 1;
    }
    save_state(event_dir, state);
    return state;
}

// Three steps: queue the differences under the lock, send without it, then apply the answers under
// it again. A sender's exception reaches the caller only after the answers received before it are
// saved.
Json sync_snapshot(const FinanceSyncSender& sender, const std::filesystem::path& event_dir,
                   const std::string& event_id, const std::string& client_id, const Json& payment_rows,
                   const Json& settlement_state, const Json& cash_state, const FinanceJournal& journal)
{
    Json queued;
    {
        std::lock_guard lock(finance_queue_lock());
        // The returned copy is what gets sent. The file on disk may change as soon as the lock is
        // released.
        queued = enqueue_snapshot(event_dir, payment_rows, settlement_state, cash_state);
    }

    // What the web would refuse for the whole request stays queued and unsent, so the rest goes on.
    std::vector<Json> batches;
    Json batch = Json::array();
    Json unsent = Json::array();
    for (const auto& op : queued["pending"]) {
        // Only the payload is measured, not the operation around it. An oversized record is
        // reported on every sync for as long as its operation stays in the queue.
        const std::size_t size = common::dumps(op.value("payload", Json::object())).size();
        if (size > FINANCE_MAX_PAYLOAD_BYTES) {
            unsent.push_back(op["operation_id"]);
            if (journal)
                journal("A(z) " + id_text(op["collection"]) + "/" + id_text(op["record_id"]) +
                        " pénzügyi rekord nagyobb 512 kB-nál, ezért nem küldhető el; a sorban marad (" +
                        std::to_string(size) + " bájt).");
            continue;
        }
        batch.push_back(wire_operation(op));
        if (batch.size() == FINANCE_MAX_OPERATIONS_PER_REQUEST) {
            batches.push_back(std::move(batch));
            // The batch was moved from, so it is set to an empty array before it is filled again.
            batch = Json::array();
        }
    }
    // With nothing to send, one empty batch still goes out, so the web is asked for its news on
    // every sync.
    if (!batch.empty() || batches.empty())
        batches.push_back(std::move(batch));

    // The queue lock is not held across the requests: a merge or an enqueue meanwhile does not wait
    // on the network, and its operations stay queued when the answers are applied below.
    std::vector<Json> answers;
    std::exception_ptr failure;
    // Every batch carries the cursor from before the first request; the answers move it only when
    // they are applied at the end.
    const Json cursor = queued["cursor"];
    for (const auto& operations : batches) {
        try {
            answers.push_back(sender(event_id, client_id, cursor, operations));
        } catch (...) {
            // The first failure stops the sending. The batches after it stay queued and go out
            // with the next sync.
            failure = std::current_exception();
            break;
        }
    }

    std::lock_guard lock(finance_queue_lock());
    // The state is read again because others may have changed the file while the requests ran.
    // Saving the earlier copy would lose their operations.
    Json state = read_finance_state(event_dir);
    for (const auto& answer : answers)
        apply_answer(state, answer);
    // Saved before the rethrow below; otherwise operations the web has already accepted would be
    // sent again.
    if (!answers.empty())
        save_state(event_dir, state);
    if (failure)
        std::rethrow_exception(failure);
    // The result starts as the last answer. With several batches, accepted ids and conflicts are
    // gathered from all answers, while the other members remain those of the last one.
    Json result = answers.empty() || !answers.back().is_object() ? Json::object() : answers.back();
    if (answers.size() > 1) {
        Json accepted = Json::array();
        Json conflicts = Json::array();
        for (const auto& answer : answers) {
            for (const auto& id : array_or_empty(answer, "accepted_operation_ids"))
                accepted.push_back(id);
            for (const auto& conflict : array_or_empty(answer, "conflicts"))
                conflicts.push_back(conflict);
        }
        result["accepted_operation_ids"] = std::move(accepted);
        result["conflicts"] = std::move(conflicts);
    }
    // Counts what is still queued after the answers, including the oversized operations listed as
    // unsent.
    result["pending_count"] = state["pending"].size();
    result["unsent_operation_ids"] = std::move(unsent);
    return result;
}

// Brings records in the web's form into the settlements and cash files and returns both lists,
// changed or not. Payment row records have no branch here and are passed over, so a caller has to
// handle them itself.
Json merge_cloud_records(const std::filesystem::path& event_dir, const Json& records)
{
    const auto settlements_path = event_dir / "payments" / "settlements.json";
    // The settlements file is rewritten from what is read here: a desk or another process saving a
    // settlement meanwhile would be lost. The settlement lock comes before the queue's.
    SettlementStateLock settlements_lock(settlements_path);
    std::lock_guard lock(finance_queue_lock());
    const auto cash_path = event_dir / "payments" / "cash_drawer.json";
    // Both files are read before anything is written, so an unreadable one stops the merge with
    // neither file touched.
    Json settlements_doc =
        read_json_file_for_change(settlements_path, empty_settlements(), SETTLEMENTS_UNREADABLE);
    Json cash_doc = read_json_file_for_change(cash_path, empty_ledger(), CASH_LEDGER_UNREADABLE);

    // Records in their order; those without an id keep their place too.
    std::vector<Json> settlements;
    std::vector<Json> entries;
    for (const auto& item : array_or_empty(settlements_doc, "settlements"))
        settlements.push_back(item);
    for (const auto& item : array_or_empty(cash_doc, "entries"))
        entries.push_back(item);
    // Returns a pointer into the list, valid only until the list grows; each record looks its
    // entry up anew.
    const auto find = [](std::vector<Json>& list, const std::string& id) -> Json* {
        if (id.empty())
            return nullptr;
        for (auto& item : list)
            if (item.is_object() && id_text(item.value("id", Json())) == id)
                return &item;
        return nullptr;
    };

    bool changed = false;
    for (const auto& record : records.is_array() ? records : Json::array()) {
        if (!record.is_object())
            continue;
        const std::string collection = id_text(record.value("collection", Json()));
        const std::string record_id = id_text(record.value("record_id", Json()));
        const Json payload = object_or_empty(record, "payload");
        if (truthy(record, "deleted")) {
            if (collection != "settlements" || record_id.empty())
                continue;
            for (auto it = settlements.begin(); it != settlements.end(); ++it)
                if (it->is_object() && id_text(it->value("id", Json())) == record_id) {
                    // A settlement paid locally survives a deletion from the web.
                    if (!truthy(*it, "paid")) {
                        settlements.erase(it);
                        changed = true;
                    }
                    // Erasing invalidates the iterator, so the loop has to end here.
                    break;
                }
            continue;
        }
        if (collection == "settlements") {
            // The payload's own id wins over the record id, which only steps in when the payload
            // has none.
            const std::string id = id_text(payload.value("id", Json())).empty()
                                       ? record_id
                                       : id_text(payload.value("id", Json()));
            if (id.empty())
                continue;
            Json incoming = payload;
            if (!incoming.contains("id"))
                incoming["id"] = id;
            Json* local = find(settlements, id);
            if (local) {
                // Locally the payment was reversed and the assignment released. An incoming
                // version without the release would bind it again, so it is skipped whatever its
                // version number.
                if (truthy(*local, "payment_reversed") && truthy(*local, "assignment_released") &&
                    !truthy(incoming, "assignment_released"))
                    continue;
                // An answer fetched before the venue server confirmed a newer version of the record,
                // or while the desk's change (an issued document's number) waits for its confirmation,
                // would take that change back.
                const Json& held = local->value("tower_version", Json());
                // With 7 held, an offered 6 is skipped, and an offered 7 is skipped only while the
                // local status is "pending". If either side has no numeric version, the incoming
                // record replaces the local one.
                const Json& offered = incoming.value("tower_version", Json());
                if (held.is_number() && offered.is_number() &&
                    (offered.get<double>() < held.get<double>() ||
                     (offered.get<double>() == held.get<double>() &&
                      local->value("tower_status", Json()) == Json("pending"))))
                    continue;
                // Identical records leave changed false, so a merge that brings nothing new does
                // not rewrite the files.
                if (*local != incoming) {
                    *local = incoming;
                    changed = true;
                }
            } else {
                settlements.push_back(incoming);
                changed = true;
            }
        } else if (collection == "cash_entries") {
            const std::string id = id_text(payload.value("id", Json())).empty()
                                       ? record_id
                                       : id_text(payload.value("id", Json()));
            if (id.empty())
                continue;
            Json incoming = payload;
            if (!incoming.contains("id"))
                incoming["id"] = id;
            // Cash entries carry no version check: an incoming entry that differs replaces the
            // local one as a whole.
            Json* local = find(entries, id);
            if (local) {
                if (*local != incoming) {
                    *local = incoming;
                    changed = true;
                }
            } else {
                entries.push_back(incoming);
                changed = true;
            }
        } else if (collection == "settlement_meta" && record_id == "state") {
            // The maps are joined key by key, the web's value winning. Local {a:1, b:2} and
            // central {b:3, c:4} give {a:1, b:3, c:4}; a key absent from the web is kept.
            for (const char* map : {"item_transfers", "item_notes"}) {
                const Json local = object_or_empty(settlements_doc, map);
                const Json central = object_or_empty(payload, map);
                Json merged = local;
                for (auto it = central.begin(); it != central.end(); ++it)
                    merged[it.key()] = it.value();
                if (merged != local) {
                    settlements_doc[map] = std::move(merged);
                    changed = true;
                }
            }
        }
    }

    Json settlement_list = Json::array();
    for (auto& item : settlements)
        settlement_list.push_back(item);
    Json entry_list = Json::array();
    for (auto& item : entries)
        entry_list.push_back(item);
    // One flag covers both files, so a change in either rewrites both. Their other members are
    // written back as they were read.
    if (changed) {
        settlements_doc["version"] = 1;
        settlements_doc["settlements"] = settlement_list;
        cash_doc["version"] = 1;
        cash_doc["entries"] = entry_list;
        const auto settlements_temporary = settlements_path.parent_path() / "settlements.json.cloud-download";
        write_through(settlements_path, settlements_temporary, pretty(settlements_doc));
        write_through(cash_path, cash_path.parent_path() / "cash_drawer.json.cloud-download",
                      pretty(cash_doc));
    }
    return Json{{"changed", changed}, {"settlements", settlement_list}, {"cash_entries", entry_list}};
}

// Turns the entities of a venue server replica into records of the form merge_cloud_records takes.
// The same settlement may come out twice, once from its own entity and once from the event file;
// the records keep the replica's order and are not reduced to one.
Json replica_finance_records(const Json& replica)
{
    Json records = Json::array();
    const auto record = [](const char* collection, const std::string& id, Json payload, long long revision,
                           const std::string& updated_by) {
        return Json{{"collection", collection}, {"record_id", id},  {"payload", std::move(payload)},
                    {"revision", revision},     {"deleted", false}, {"updated_by", updated_by}};
    };
    for (const auto& entity : array_or_empty(replica, "replica")) {
        if (!entity.is_object())
            continue;
        const std::string type = id_text(entity.value("entity_type", Json()));
        std::string key = id_text(entity.value("entity_key", Json()));
        const long long version = whole_number(entity.value("entity_version", Json(0)));
        const Json payload = object_or_empty(entity, "payload");
        if (type == "payment_row") {
            if (key.empty())
                continue;
            // The row's data sits one level deeper, in the payload's own "payload", while the name
            // of who changed it stays on the outer level.
            const std::string by = id_text(payload.value("updated_by", Json()));
            records.push_back(record("payment_rows", key, object_or_empty(payload, "payload"), version,
                                     by.empty() ? "torony" : by));
        } else if (type == "accounting_settlement") {
            Json settlement = object_or_empty(payload, "settlement");
            // An entity without settlement data is passed over; the stamps below would otherwise
            // make an empty settlement look like a real one.
            if (settlement.empty())
                continue;
            settlement["tower_status"] = "committed";
            // This is the version merge_cloud_records compares, so a replica older than the local
            // settlement cannot replace it.
            settlement["tower_version"] = version;
            const std::string id = id_text(settlement.value("id", Json()));
            // The entity's key stands in when the settlement has no id, and merge_cloud_records
            // then writes it into the record.
            const std::string record_id = id.empty() ? key : id;
            if (record_id.empty())
                continue;
            records.push_back(record("settlements", record_id, std::move(settlement), version, "torony"));
        } else if (type == "event_file") {
            // Keys may carry Windows separators, so both spellings are brought to one before the
            // comparison.
            for (char& c : key)
                if (c == '\\')
                    c = '/';
            const bool settlements_file = key == "event-data/payments/settlements.json";
            const bool cash_file = key == "event-data/payments/cash_drawer.json";
            if (!settlements_file && !cash_file)
                continue;
            const std::string encoded = id_text(entity.value("content_base64", Json()));
            std::optional<Json> document;
            try {
                // Content that cannot be decoded or parsed drops only this file; the replica's
                // other entities are still read.
                const auto bytes = common::base64_decode(encoded);
                document = common::parse_json(std::string(bytes.begin(), bytes.end()));
            } catch (const std::exception&) {
                continue;
            }
            if (!document || !document->is_object())
                continue;
            if (settlements_file) {
                for (const auto& settlement : array_or_empty(*document, "settlements")) {
                    if (!settlement.is_object())
                        continue;
                    const std::string id = id_text(settlement.value("id", Json()));
                    // Settlements from the file go out as they stand there, without the status and
                    // version stamps given to settlement entities above. The entity's version
                    // becomes only the record's revision.
                    if (!id.empty())
                        records.push_back(record("settlements", id, settlement, version, "torony"));
                }
                // Sent even when both maps are empty, which is harmless to the merge because it
                // only adds or replaces keys.
                records.push_back(
                    record("settlement_meta", "state",
                           Json{{"item_transfers", object_or_empty(*document, "item_transfers")},
                                {"item_notes", object_or_empty(*document, "item_notes")}},
                           version, "torony"));
            } else {
                for (const auto& entry : array_or_empty(*document, "entries")) {
                    if (!entry.is_object())
                        continue;
                    const std::string id = id_text(entry.value("id", Json()));
                    if (!id.empty())
                        records.push_back(record("cash_entries", id, entry, version, "torony"));
                }
            }
        }
    }
    return records;
}

} // namespace vyx::billing
