// Item reservations, settlement commits and cloud commands of KavroDatabase.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

#include "common/crypto.h"
#include "common/errors.h"
#include "common/json.h"
#include "common/text.h"
#include "net/venue/json_values.h"
#include "net/venue/kavro_database.h"

namespace vyx::net::venue
{
namespace
{

using namespace std::chrono_literals;

// Decides which reservation or settlement holds a payable item, and runs commands from the cloud
// through the same methods that local callers use. Claims in payment_item_claims are the shared
// state: reserve_payment_items takes them for a limited time, and commit_accounting_settlement
// turns them into committed ones or releases them on reversal. Both check and write within one
// WriteTransaction, so no other writer gets in between. apply_cloud_command wraps
// apply_command_kind, which picks the method by kind, and records each outcome under the command
// id, so a repeated command gets its earlier answer.
constexpr const char* RESERVATION_IDS_MISSING = "A tételfoglalás azonosítója vagy tétellistája hiányzik.";
constexpr const char* SETTLEMENT_IDS_MISSING = "Az elszámolás azonosítója vagy tétellistája hiányzik.";
constexpr const char* REVERSED_FOR_GOOD =
    "A visszavont elszámolás nem aktiválható újra. Új elszámolás szükséges.";
constexpr const char* FINAL_ITEMS_LOCKED = "A lezárt elszámolás tételei csak sztornózással módosíthatók.";
constexpr const char* COMMAND_ID_MISSING = "A felhőparancs azonosítója hiányzik.";
constexpr const char* REMOTE_FILE_REFUSED =
    "Távolról csak irodai eseményfájl írható; időmérés és fizetési gyorsítótár nem.";
constexpr const char* REMOTE_KIND_REFUSED = "A távoli iroda nem módosíthat időmérést vagy jegyzőkönyvet.";
constexpr const char* REMOTE_CONTENT_UNREADABLE = "A távoli fájl tartalma nem olvasható (Base64).";
// Compared with a path that has gone through fold_text, so this text must itself stay in folded
// form.
constexpr const char* CHARGES_CACHE_PATH = "payments/charges.xlsx.json";
// Applies when the caller gives no expiry that can be parsed.
constexpr auto RESERVATION_LIFETIME = 20min;

// Trims before cutting, so leading blanks do not use up the limit.
std::string normalized_id(const Json& value, std::size_t limit)
{
    return utf8_prefix(common::trim(json_text(value)), limit);
}

// Item ids without blanks around them, at most 500 characters, empty ones dropped and repeats removed.
std::vector<std::string> normalized_item_ids(const Json& value)
{
    std::vector<std::string> items;
    // Anything but an array gives an empty list, which both callers refuse as missing items.
    if (!value.is_array())
        return items;
    for (const Json& item : value) {
        std::string id = normalized_id(item, 500);
        // Keeps the order of first appearance: " A1 ", "", "A1", "B2" becomes A1, B2. Without
        // repeats, an item cannot be listed twice among the conflicts.
        if (!id.empty() && std::find(items.begin(), items.end(), id) == items.end())
            items.push_back(std::move(id));
    }
    return items;
}

bool has_text(const Json& document, const std::string& key)
{
    return !common::trim(json_text(member_or_null(document, key))).empty();
}

bool flag(const Json& document, const std::string& key)
{
    return truthy(member_or_null(document, key));
}

// An invoice or receipt number makes a settlement a documented one, which
// commit_accounting_settlement locks even when it is not marked paid.
bool has_document(const Json& settlement)
{
    return has_text(settlement, "invoice_number") || has_text(settlement, "receipt_number");
}

// The offset of an ISO 8601 date-time in minutes: "Z" and a missing offset read as UTC.
int offset_minutes(const std::string& text)
{
    // The search for a sign starts at the time part, because the hyphens of the date would
    // otherwise pass for a negative offset.
    const std::size_t time_start = text.find_first_of("Tt ");
    if (time_start == std::string::npos)
        return 0;
    const std::size_t sign = text.find_first_of("+-", time_start);
    if (sign == std::string::npos)
        return 0;
    std::string digits;
    // Collecting just the digits lets "+02:00", "+0200" and "+02" all give 120 minutes; "-05:30"
    // gives -330.
    for (char c : text.substr(sign + 1)) {
        if (c >= '0' && c <= '9')
            digits.push_back(c);
    }
    if (digits.size() < 2)
        return 0;
    const int hours = std::stoi(digits.substr(0, 2));
    const int minutes = digits.size() >= 4 ? std::stoi(digits.substr(2, 2)) : 0;
    const int total = hours * 60 + minutes;
    return text[sign] == '-' ? -total : total;
}

// ISO 8601 to the second in the given offset: "2026-05-01T12:20:00+02:00".
std::string iso_seconds(common::UtcTime time, int offset)
{
    // The offset is added to the time first, and gmtime_r then splits it without regard to the
    // machine's own time zone. 10:20 UTC with an offset of 120 prints as 12:20:00+02:00.
    const auto local = std::chrono::floor<std::chrono::seconds>(time) + std::chrono::minutes(offset);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(local);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &parts);
    // Division and remainder of a negative offset would both carry a minus sign. With the
    // magnitude, -330 prints as -05:30.
    const int magnitude = std::abs(offset);
    char zone[24];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return std::string(stamp) + zone;
}

// Returns the claim whether or not it has expired; callers must ask claim_active before they treat
// it as an obstacle.
std::optional<PaymentItemClaim> read_claim(SqliteConnection& connection, const std::string& event_id,
                                           const std::string& item_id)
{
    auto statement =
        connection.prepare("SELECT * FROM payment_item_claims WHERE event_id = ? AND item_id = ?");
    statement.bind_all(event_id, item_id);
    if (!statement.step())
        return std::nullopt;
    return PaymentItemClaim{statement.text("event_id"), statement.text("item_id"),
                            statement.text("claim_id"), statement.text("claim_kind"),
                            statement.text("status"),   statement.text("expires_at"),
                            statement.text("payload"),  statement.text("updated_at")};
}

// Replaces an existing claim without looking at its holder, so the check for conflicts has to come
// first, in the same transaction.
void write_claim(SqliteConnection& connection, const PaymentItemClaim& claim)
{
    connection.prepare("INSERT OR REPLACE INTO payment_item_claims VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .bind_all(claim.event_id, claim.item_id, claim.claim_id, claim.claim_kind, claim.status,
                  claim.expires_at, claim.payload, claim.updated_at)
        .run();
}

Json item_conflict(const std::string& item_id, const PaymentItemClaim& claim)
{
    return Json{{"item_id", item_id}, {"claim_id", claim.claim_id}, {"status", claim.status}};
}

// Refuses the settlement as a whole. The entry has settlement_id and reason in place of the
// item_id, claim_id and status that a claimed item produces.
SettlementCommitResult settlement_refused(const std::string& settlement_id, const char* reason)
{
    SettlementCommitResult result;
    result.conflicts = Json::array({Json{{"settlement_id", settlement_id}, {"reason", reason}}});
    return result;
}

// As a set, the items compare equal in any order. The texts are taken as they stand, which works
// because a commit normalizes item_ids before storing or comparing them.
std::set<std::string> item_set(const Json& document)
{
    std::set<std::string> items;
    const Json list = member_or_null(document, "item_ids");
    if (list.is_array()) {
        for (const Json& item : list)
            items.insert(json_text(item));
    }
    return items;
}

// Absent, null or empty text: an online commit fills these in.
bool lacks(const Json& document, const std::string& key)
{
    // Here false, 0 and text made of blanks count as present, so an explicit "paid": false in an
    // online commit is not replaced by true.
    const Json value = member_or_null(document, key);
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

} // namespace

// The members depend on the outcome: a refused reservation carries its conflicts but no id, items
// or expiry.
void to_json(Json& json, const PaymentItemReservation& reservation)
{
    if (reservation.reserved)
        json = Json{{"reserved", true},
                    {"reservation_id", reservation.reservation_id},
                    {"item_ids", reservation.item_ids},
                    {"expires_at", reservation.expires_at}};
    else
        json = Json{{"reserved", false}, {"conflicts", reservation.conflicts}};
}

void to_json(Json& json, const SettlementCommitResult& result)
{
    if (!result.committed) {
        json = Json{{"committed", false}, {"conflicts", result.conflicts}};
        return;
    }
    json = Json{{"committed", true}, {"settlement", result.settlement}, {"version", result.version}};
    // A repeated commit is marked idempotent in place of the conflicts member that a fresh commit
    // carries.
    if (result.idempotent)
        json["idempotent"] = true;
    else
        json["conflicts"] = result.conflicts;
}

void to_json(Json& json, const CloudCommandOutcome& outcome)
{
    json = Json{{"status", outcome.status}, {"result", outcome.result}};
}

// Takes all the items or none: the first loop looks for foreign active claims, and the second
// writes once there are none. A claim under the same reservation id is no conflict, so calling
// again with that id renews the expiry.
PaymentItemReservation KavroDatabase::reserve_payment_items(const std::string& event_id,
                                                            const Json& reservation_id, const Json& item_ids,
                                                            const std::string& client_id,
                                                            const Json& expires_at, const Json& metadata)
{
    const std::string event = common::trim(event_id);
    const std::string reservation = normalized_id(reservation_id, 100);
    const std::vector<std::string> items = normalized_item_ids(item_ids);
    if (event.empty() || reservation.empty() || items.empty())
        throw UserError(RESERVATION_IDS_MISSING);

    const std::string expiry_text = common::trim(json_text(expires_at));
    // A given expiry keeps the offset in which it was written. Otherwise the lifetime counts from
    // now in UTC: a call at 12:00:00 UTC yields 12:20:00+00:00.
    std::string expiry;
    if (auto parsed = common::parse_iso(expiry_text); parsed && !expiry_text.empty())
        expiry = iso_seconds(*parsed, offset_minutes(expiry_text));
    else
        expiry = iso_seconds(m_clock.now_utc() + RESERVATION_LIFETIME, 0);
    const std::string metadata_json = common::dumps(metadata.is_null() ? Json::object() : metadata);

    auto connection = thread_connection();
    WriteTransaction transaction(*connection);
    // Read once the transaction is open, so time spent waiting for the write lock counts when
    // claims are tested for expiry. One value serves all the items.
    const common::UtcTime started = m_clock.now_utc();
    PaymentItemReservation answer;
    for (const std::string& item : items) {
        const auto claim = read_claim(*connection, event, item);
        if (claim && claim_active(&*claim, started) && claim->claim_id != reservation)
            answer.conflicts.push_back(item_conflict(item, *claim));
    }
    // The conflicts of all items are gathered before giving up, so the caller learns about each of
    // them in one answer.
    if (!answer.conflicts.empty()) {
        transaction.rollback();
        return answer;
    }
    const std::string now = utc_now();
    for (const std::string& item : items)
        write_claim(*connection,
                    {event, item, reservation, "reservation", "reserved", expiry, metadata_json, now});
    // Queued in the same transaction as the claims. The metadata is not sent along; it stays in
    // the payload of the claims.
    enqueue_cloud(*connection, event, entity::PAYMENT_RESERVATION, reservation, 1,
                  Json{{"reservation_id", reservation},
                       {"item_ids", items},
                       {"status", "reserved"},
                       {"expires_at", expiry},
                       {"updated_at", now},
                       {"updated_by", client_id}});
    transaction.commit();
    answer.reserved = true;
    answer.reservation_id = reservation;
    answer.item_ids = items;
    answer.expires_at = expiry;
    return answer;
}

// Checks run in a fixed order: claims of other holders, a reversal that is final, the lock on
// finished settlements, then equality with the stored document. Only after these is anything
// written. Refusals come back as conflicts, while missing ids throw.
SettlementCommitResult KavroDatabase::commit_accounting_settlement(const std::string& event_id,
                                                                   const Json& settlement,
                                                                   const std::string& client_id,
                                                                   const Json& reservation_id)
{
    Json document = settlement.is_object() ? settlement : Json::object();
    const std::string event = common::trim(event_id);
    const std::string settlement_id = normalized_id(member_or_null(document, "id"), 100);
    const std::vector<std::string> items = normalized_item_ids(member_or_null(document, "item_ids"));
    if (settlement_id.empty() || items.empty())
        throw UserError(SETTLEMENT_IDS_MISSING);
    // The normalized values go back into the document before it is compared and stored. Otherwise
    // a resent settlement that differs just in blanks around an id would count as a change.
    document["id"] = settlement_id;
    document["item_ids"] = items;
    const std::string reservation = normalized_id(reservation_id, 100);

    const bool reversed = flag(document, "payment_reversed");
    // A paid settlement is final, and so is one with an invoice or receipt number unless it is
    // reversed. An unpaid one with a number and payment_reversed set is therefore not final and
    // takes no claims.
    const bool final_document = flag(document, "paid") || (has_document(document) && !reversed);

    auto connection = thread_connection();
    WriteTransaction transaction(*connection);
    const common::UtcTime started = m_clock.now_utc();
    SettlementCommitResult result;
    // A settlement that is not final skips this check, so a draft may list items that someone else
    // currently holds.
    if (final_document) {
        for (const std::string& item : items) {
            const auto claim = read_claim(*connection, event, item);
            // Expired claims, claims of this settlement and those of the given reservation do not
            // stand in the way. The test for an empty reservation keeps a call without one from
            // matching a claim by an empty id.
            const bool free = !claim || !claim_active(&*claim, started) || claim->claim_id == settlement_id ||
                              (!reservation.empty() && claim->claim_id == reservation);
            if (!free)
                result.conflicts.push_back(item_conflict(item, *claim));
        }
        if (!result.conflicts.empty()) {
            transaction.rollback();
            return result;
        }
    }

    long long stored_version = 0;
    std::optional<Json> stored;
    {
        auto statement = connection->prepare(
            "SELECT payload, version FROM accounting_settlements WHERE event_id = ? AND settlement_id = ?");
        statement.bind_all(event, settlement_id);
        if (statement.step()) {
            stored_version = statement.integer("version");
            auto parsed = common::parse_json(statement.text("payload"));
            stored = parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
        }
    }

    // Once a stored settlement is both released and reversed, its items may belong to another one,
    // so a document that drops the release is refused.
    if (stored && flag(*stored, "assignment_released") && flag(*stored, "payment_reversed") &&
        !flag(document, "assignment_released")) {
        transaction.rollback();
        return settlement_refused(settlement_id, REVERSED_FOR_GOOD);
    }
    // The stored side ignores payment_reversed: a settlement with an invoice number stays locked
    // after its reversal too.
    const bool stored_final = stored && (flag(*stored, "paid") || has_document(*stored));
    const std::string stored_kind =
        stored ? common::trim(json_text(member_or_null(*stored, "document_kind"))) : "";
    // A reversal needs a storno number. The exception is a stored settlement without invoice or
    // receipt number whose kind is empty or "none": there a written reason is enough, as there is
    // no document to cancel.
    const bool authorised_reversal =
        stored_final && reversed &&
        (has_text(document, "storno_invoice_number") || has_text(document, "storno_receipt_number") ||
         (!has_document(*stored) && (stored_kind.empty() || stored_kind == "none") &&
          has_text(document, "payment_reversal_reason")));
    // A finished settlement may become another final state or an authorised reversal, and in both
    // cases its items must stay the same. With A1 and B2 stored, B2 and A1 pass, while A1 alone is
    // refused.
    if (stored_final &&
        (!(final_document || authorised_reversal) || item_set(*stored) != item_set(document))) {
        transaction.rollback();
        return settlement_refused(settlement_id, FINAL_ITEMS_LOCKED);
    }
    // An identical document succeeds without a new version or another cloud entry, so a client can
    // repeat a commit whose answer it missed.
    if (stored && *stored == document) {
        transaction.commit();
        result.committed = true;
        result.settlement = document;
        result.version = stored_version;
        result.idempotent = true;
        return result;
    }

    const long long version = stored_version + 1;
    const std::string now = utc_now();
    const std::string text = common::dumps(document);
    connection->prepare("INSERT OR REPLACE INTO accounting_settlements VALUES (?, ?, ?, ?, ?, ?)")
        .bind_all(event, settlement_id, text, version, now, client_id)
        .run();
    // Overwrites the reservation's claims with those of the settlement. The empty expires_at goes
    // with the status "committed", since these claims have no end time.
    if (final_document) {
        for (const std::string& item : items)
            write_claim(*connection, {event, item, settlement_id, "settlement", "committed", "", text, now});
    } else if (authorised_reversal) {
        // Claims of a settlement carry its id as claim_id, so this frees its items for a new
        // settlement.
        connection->prepare("DELETE FROM payment_item_claims WHERE event_id = ? AND claim_id = ?")
            .bind_all(event, settlement_id)
            .run();
    }
    enqueue_cloud(*connection, event, entity::ACCOUNTING_SETTLEMENT, settlement_id, version,
                  Json{{"settlement", document}, {"updated_at", now}, {"updated_by", client_id}});
    transaction.commit();
    result.committed = true;
    result.settlement = std::move(document);
    result.version = version;
    return result;
}

// Rejections and conflicts are recorded like successes. A command that was refused once gets the
// same answer under the same id, and trying again takes a new id.
CloudCommandOutcome KavroDatabase::apply_cloud_command(const Json& command)
{
    std::string command_id = common::trim(json_text(member_or_null(command, "command_id")));
    if (command_id.empty())
        command_id = common::trim(json_text(member_or_null(command, "id")));
    // Returned without a record, because the id is the key under which the outcome would be
    // stored.
    if (command_id.empty())
        return CloudCommandOutcome{"rejected", Json{{"error", COMMAND_ID_MISSING}}};

    auto connection = thread_connection();
    // The effect and the record of the outcome commit together: a command is never applied twice, even
    // when the process ends between the two. The write lock is held from the lookup on.
    WriteTransaction transaction(*connection);
    {
        auto statement =
            connection->prepare("SELECT status, result FROM applied_cloud_commands WHERE command_id = ?");
        statement.bind_all(command_id);
        if (statement.step()) {
            CloudCommandOutcome recorded{statement.text("status"), Json::object()};
            auto parsed = common::parse_json(statement.text("result"));
            if (parsed)
                recorded.result = std::move(*parsed);
            // Nothing was changed by the lookup, so the rollback just ends the transaction before
            // the recorded answer goes out.
            transaction.rollback();
            return recorded;
        }
    }

    CloudCommandOutcome outcome;
    {
        // The inner transaction lets a failed command lose its partial effects while the outer one
        // lives on to record the rejection. The methods called below open a further
        // WriteTransaction on this thread's connection, so this code depends on nesting.
        WriteTransaction step(*connection);
        try {
            outcome = apply_command_kind(command_id, command);
            step.commit();
        } catch (const SqliteError& error) {
            // SQLite may have ended the whole transaction itself; then nothing may be recorded, and the
            // worker meets the command again in a later pass.
            if (!connection->in_transaction())
                throw;
            step.rollback();
            outcome = CloudCommandOutcome{"rejected", Json{{"error", error.what()}}};
        } catch (const std::exception& error) {
            // Covers the UserError refusals of apply_command_kind as well; the message becomes the
            // recorded error text.
            step.rollback();
            outcome = CloudCommandOutcome{"rejected", Json{{"error", error.what()}}};
        }
    }
    connection->prepare("INSERT INTO applied_cloud_commands VALUES (?, ?, ?, ?)")
        .bind_all(command_id, outcome.status, common::dumps(outcome.result), utc_now())
        .run();
    transaction.commit();
    return outcome;
}

// Handles just the kinds named here and throws for the rest. A normal return means "applied" or
// "conflict"; the caller turns an exception into "rejected". It has to run inside the caller's
// transaction, or its effect and the recorded outcome could part.
CloudCommandOutcome KavroDatabase::apply_command_kind(const std::string& command_id, const Json& command)
{
    const std::string event_id = common::trim(json_text(member_or_null(command, "event_id")));
    const std::string kind = common::trim(json_text(member_or_null(command, "kind")));
    const Json given = member_or_null(command, "payload");
    const Json payload = given.is_object() ? given : Json::object();
    const std::string writer = CLOUD_OFFICE_CLIENT;

    if (kind == "payments.sync") {
        const Json changes = member_or_null(payload, "changes");
        PaymentSyncResult answer =
            sync_payments(event_id, changes.is_null() ? Json::array() : changes, writer);
        // One conflicting row gives the whole command this status, although the accepted rows have
        // been written. The sender must read both lists instead of repeating everything.
        const bool conflict = !answer.conflicts.empty();
        return {conflict ? "conflict" : "applied",
                Json{{"accepted", answer.accepted}, {"conflicts", answer.conflicts}}};
    }
    if (kind == "payments.extras") {
        ExtraOperationsResult answer =
            apply_extra_operations(event_id, member_or_null(payload, "operations"), writer);
        return {"applied", Json{{"rows", answer.rows}}};
    }
    if (kind == "payments.items.reserve") {
        Json reservation = member_or_null(payload, "reservation_id");
        // The command id stands in for a missing reservation id, so the claims still have a holder
        // that can be named in a later commit.
        if (lacks(payload, "reservation_id"))
            reservation = command_id;
        PaymentItemReservation answer =
            reserve_payment_items(event_id, reservation, member_or_null(payload, "item_ids"), writer,
                                  member_or_null(payload, "expires_at"), member_or_null(payload, "metadata"));
        return {answer.reserved ? "applied" : "conflict", Json(answer)};
    }
    if (kind == "payments.settlement.commit" || kind == "payments.online.commit") {
        const Json given_settlement = member_or_null(payload, "settlement");
        Json settlement = given_settlement.is_object() ? given_settlement : Json::object();
        if (kind == "payments.online.commit") {
            const std::string reference = common::trim(json_text(member_or_null(payload, "reference")));
            const std::string paid_at = json_text(member_or_null(payload, "paid_at"));
            // Fills in missing members and leaves those that the settlement brings along, so
            // explicit values win over the defaults below.
            auto fill = [&](const char* key, Json value) {
                if (lacks(settlement, key))
                    settlement[key] = std::move(value);
            };
            // Without a reference the command id becomes the settlement id: command "c-17" creates
            // settlement "c-17".
            fill("id", reference.empty() ? command_id : reference);
            fill("item_ids", member_or_null(payload, "item_ids"));
            // Marking it paid makes the settlement final, so an online payment goes through the
            // claim check and takes its items.
            fill("paid", true);
            fill("payment_method", "SimplePay online");
            fill("card_transaction_id", json_text(member_or_null(payload, "transaction_id")));
            fill("card_payment_status", "successful");
            fill("card_payment_amount", whole_member(payload, "amount_huf", 0));
            fill("saved_at", paid_at.empty() ? utc_now() : paid_at);
        }
        SettlementCommitResult answer = commit_accounting_settlement(
            event_id, settlement, writer, json_text(member_or_null(payload, "reservation_id")));
        return {answer.committed ? "applied" : "conflict", Json(answer)};
    }
    if (kind == "event-file.put") {
        const std::string area = json_text(member_or_null(payload, "area"));
        std::string path = json_text(member_or_null(payload, "path"));
        // Done before the path is checked and compared, so "payments\charges.xlsx.json" is
        // recognised as the cache path as well.
        std::replace(path.begin(), path.end(), '\\', '/');
        const std::optional<std::string> relative = valid_relative_path(path);
        // Just the event-data area can be written from here, and the charges cache is excluded
        // within it. The comparison uses the folded path, while the write below uses the result of
        // valid_relative_path.
        if (area != "event-data" || !relative || common::fold_text(path) == CHARGES_CACHE_PATH ||
            !valid_event_id(event_id))
            throw UserError(REMOTE_FILE_REFUSED);
        Blob content;
        // A decoding failure becomes a UserError with a readable message, which then ends up in
        // the recorded outcome.
        try {
            common::Bytes bytes = common::base64_decode(json_text(member_or_null(payload, "content_base64")));
            content.assign(bytes.begin(), bytes.end());
        } catch (const std::invalid_argument&) {
            throw UserError(REMOTE_CONTENT_UNREADABLE);
        }
        // base_version defaults to 0 when the command has none, and a version conflict is reported
        // as a status, not as an exception.
        FileWriteResult answer =
            put_file(event_id, area, *relative, content, whole_member(payload, "base_version", 0), writer);
        return {answer.conflict ? "conflict" : "applied", Json(answer)};
    }
    if (kind == "settings.billing") {
        const Json settings = member_or_null(payload, "settings");
        BillingSettingsWriteResult answer = put_billing_settings(
            settings.is_null() ? Json::object() : settings, whole_member(payload, "base_version", 0), writer);
        return {answer.conflict ? "conflict" : "applied", Json(answer)};
    }
    // Kinds without a branch above end here, so a new kind of command stays refused until it gets
    // its own branch.
    throw UserError(REMOTE_KIND_REFUSED);
}

} // namespace vyx::net::venue
