// Shared billing settings, operator profiles and the event wipe of KavroDatabase.
#include "common/errors.h"
#include "common/json.h"
#include "common/text.h"
#include "net/venue/billing_settings_package.h"
#include "net/venue/json_values.h"
#include "net/venue/kavro_database.h"

namespace vyx::net::venue
{
namespace
{

// Key of the single row in shared_settings that holds these settings. The same text serves as the
// entity id when a write is queued for the cloud, so both sides name the record alike.
constexpr const char* BILLING_NAME = "billing";
constexpr const char* OPERATOR_NAME_MISSING = "A kezelo neve hianyzik.";
constexpr const char* INVALID_EVENT_ID = "Ervenytelen versenyazonosito.";
constexpr const char* NO_VENUE_KEY =
    "A kozponti szerveren nincs helyszinkulcs, a szamlazasi titkok nem tarolhatok.";
// Each table named here needs an event_id column, because the reset counts and deletes by it. The
// counts are gathered in this order. The audit log is not listed, so the record of a reset
// outlives the rows it describes.
constexpr std::array<const char*, 6> WIPED_TABLES = {
    "payment_rows", "applied_extra_operations", "accounting_settlements", "payment_item_claims", "live_state",
    "event_files"};

Json text_or_null(const std::optional<std::string>& text)
{
    return text ? Json(*text) : Json(nullptr);
}

// Saving and deleting both pass the name through here, so they arrive at the same key: a name
// typed with doubled spaces deletes the profile that was saved with single ones. Spaces are
// collapsed before the cut to 120, so surplus blanks do not use up the length.
std::string operator_name(const std::string& name)
{
    return utf8_prefix(common::collapse_spaces(name), 120);
}

// Turns the table and count pairs into one object, built once for the answer and once for the
// audit row and the cloud entry. The ordered type keeps the tables in the order they were wiped.
nlohmann::ordered_json cleared_object(const FactoryResetResult& result)
{
    nlohmann::ordered_json cleared = nlohmann::ordered_json::object();
    for (const auto& [table, count] : result.cleared)
        cleared[table] = count;
    return cleared;
}

} // namespace

void to_json(Json& json, const SharedBillingSettings& settings)
{
    json = Json{{"configured", settings.configured},
                {"settings", Json(settings.settings)},
                {"version", settings.version},
                {"updated_at", text_or_null(settings.updated_at)},
                {"updated_by", text_or_null(settings.updated_by)}};
}

void to_json(Json& json, const BillingSettingsWriteResult& result)
{
    // The state must be written first: it assigns the whole document, so a conflict member set
    // earlier would be lost.
    to_json(json, result.state);
    json["conflict"] = result.conflict;
}

void to_json(Json& json, const OperatorProfile& profile)
{
    json = Json{{"name", profile.name},
                {"created_at", profile.created_at},
                {"updated_at", profile.updated_at},
                {"updated_by", profile.updated_by}};
}

void to_json(Json& json, const FactoryResetResult& result)
{
    json = Json{{"event_id", result.event_id},
                {"cleared", Json(cleared_object(result))},
                {"file_storage_removed", result.file_storage_removed},
                {"file_storage_error", result.file_storage_error}};
}

// Takes the connection from its caller so that put_billing_settings can read inside its own write
// transaction. Without a row the default object comes back, with configured not set here.
SharedBillingSettings KavroDatabase::read_billing_settings(SqliteConnection& connection)
{
    SharedBillingSettings settings;
    auto statement = connection.prepare(
        "SELECT payload, version, updated_at, updated_by FROM shared_settings WHERE name = ?");
    statement.bind_all(BILLING_NAME);
    if (!statement.step())
        return settings;
    settings.configured = true;
    // Parsing runs with exceptions off, so an unreadable payload gives a discarded value instead
    // of a throw. The settings then keep their default while configured, version and times still
    // come from the row, and the next write goes on counting from the stored version.
    auto parsed = nlohmann::ordered_json::parse(statement.text("payload"), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object())
        settings.settings = std::move(parsed);
    settings.version = statement.integer("version");
    settings.updated_at = statement.text("updated_at");
    settings.updated_by = statement.text("updated_by");
    return settings;
}

SharedBillingSettings KavroDatabase::billing_settings()
{
    auto connection = thread_connection();
    return read_billing_settings(*connection);
}

// Normalizes and seals the settings, then writes them under the next version if the caller's base
// still fits. With version 7 stored, a base of 7 writes version 8, while a base of 5 writes
// nothing and returns the stored state with conflict set.
BillingSettingsWriteResult KavroDatabase::put_billing_settings(const Json& settings, const Json& base_version,
                                                               const std::string& client_id)
{
    const BillingSettingsPackage clean = normalized_billing_settings(settings);
    // Secrets rest sealed; a seal of another venue key is refused before anything is written.
    BillingSettingsPackage stored = clean;
    // Without a sealer, settings that carry a secret, clear or already sealed, are refused as a
    // whole. Settings without secrets are still stored.
    if (m_sealer)
        stored = seal_billing_secrets(clean, *m_sealer);
    else if (has_clear_billing_secrets(clean) || has_sealed_billing_secrets(clean))
        throw UserError(NO_VENUE_KEY);

    auto connection = thread_connection();
    // The version is read and replaced within one transaction, so the version compared below is
    // the one that gets overwritten.
    WriteTransaction transaction(*connection);
    SharedBillingSettings current = read_billing_settings(*connection);
    const long long base = whole_number(base_version, 0);
    // Base 0, which also stands for a missing or unreadable number, skips the comparison and
    // overwrites whatever is stored.
    if (base != 0 && base != current.version) {
        transaction.rollback();
        return BillingSettingsWriteResult{std::move(current), true};
    }
    SharedBillingSettings written;
    written.configured = true;
    written.settings = stored;
    written.version = current.version + 1;
    written.updated_at = utc_now();
    written.updated_by = client_id;
    // The values are bound by position: name, payload, version, time, client. A change to the
    // table's column order has to be followed here.
    connection->prepare("INSERT OR REPLACE INTO shared_settings VALUES (?, ?, ?, ?, ?)")
        .bind_all(BILLING_NAME, common::dumps(stored), written.version, *written.updated_at, client_id)
        .run();
    // Queued in the write's own transaction, so a crash cannot keep the settings from the public web.
    enqueue_cloud(*connection, entity::SETTINGS_EVENT, entity::BILLING_SETTINGS, BILLING_NAME,
                  written.version, Json{{"settings", Json(stored)}});
    transaction.commit();
    return BillingSettingsWriteResult{std::move(written), false};
}

std::vector<OperatorProfile> KavroDatabase::operator_profiles()
{
    auto connection = thread_connection();
    // NOCASE folds ASCII letters only, so names that begin with an accented letter are listed
    // after those that begin with z.
    auto statement = connection->prepare("SELECT * FROM operator_profiles ORDER BY name COLLATE NOCASE");
    std::vector<OperatorProfile> profiles;
    while (statement.step())
        profiles.push_back(OperatorProfile{statement.text("name"), statement.text("created_at"),
                                           statement.text("updated_at"), statement.text("updated_by")});
    return profiles;
}

// Adds the profile or refreshes an existing one, then reads the whole list again for the answer. A
// name that is empty after cleaning is refused before the database is touched.
std::vector<OperatorProfile> KavroDatabase::save_operator_profile(const std::string& name,
                                                                  const std::string& client_id)
{
    const std::string clean = operator_name(name);
    if (clean.empty())
        throw UserError(OPERATOR_NAME_MISSING);
    const std::string now = utc_now();
    auto connection = thread_connection();
    // A new profile gets the same time twice. For a known name created_at is left out of the
    // update, so it keeps the time of the first save.
    connection
        ->prepare("INSERT INTO operator_profiles VALUES (?, ?, ?, ?) ON CONFLICT(name) DO UPDATE SET "
                  "updated_at = excluded.updated_at, updated_by = excluded.updated_by")
        .bind_all(clean, now, now, client_id)
        .run();
    return operator_profiles();
}

// An unknown or empty name matches no row and is no error; the caller simply gets the current
// list.
std::vector<OperatorProfile> KavroDatabase::delete_operator_profile(const std::string& name)
{
    const std::string clean = operator_name(name);
    auto connection = thread_connection();
    connection->prepare("DELETE FROM operator_profiles WHERE name = ?").bind_all(clean).run();
    return operator_profiles();
}

// Works in two stages: the rows go in one transaction, and the event's folder is removed after the
// commit. If the database part throws, the files are untouched. If the removal fails, the rows are
// already gone, so the failure is reported in the result instead of being thrown.
FactoryResetResult KavroDatabase::factory_reset_event(const std::string& event_id,
                                                      const std::string& client_id)
{
    // The id is trimmed and checked before any use, as it later becomes a folder name below the
    // files root.
    const std::string event = common::trim(event_id);
    if (!valid_event_id(event))
        throw UserError(INVALID_EVENT_ID);
    FactoryResetResult result;
    result.event_id = event;

    auto connection = thread_connection();
    {
        // Declared before the transaction and therefore destroyed after it, so the mark covers the
        // commit or rollback too. The inner block ends both before the files are removed.
        const LiveWriteMark mark(*this);
        WriteTransaction transaction(*connection);
        for (const char* table : WIPED_TABLES) {
            // Table names are fixed texts of this file, never input.
            auto count = connection->prepare(std::string("SELECT COUNT(*) AS n FROM ") + table +
                                             " WHERE event_id = ?");
            // Counted before the delete, in the same transaction, so the number is that of the
            // rows about to go.
            count.bind_all(event);
            result.cleared.emplace_back(table, count.step() ? count.integer("n") : 0);
            connection->prepare(std::string("DELETE FROM ") + table + " WHERE event_id = ?")
                .bind_all(event)
                .run();
        }
        // Part of the live state, counted with it.
        connection->prepare("DELETE FROM live_state_protocol WHERE event_id = ?").bind_all(event).run();
        const std::string now = utc_now();
        const nlohmann::ordered_json cleared = cleared_object(result);
        // Audit row and cloud entry are written after the loop, when the counts are complete, and
        // commit together with the deletes: there is no wipe without its record and no record of a
        // wipe that was rolled back.
        connection->prepare("INSERT INTO audit_log VALUES (NULL, ?, ?, ?, ?, ?, ?, ?)")
            .bind_all(event, "system", "__factory_reset__", 0, common::dumps(cleared), now, client_id)
            .run();
        enqueue_cloud(*connection, event, entity::EVENT_RESET, "all", 0,
                      Json{{"scope", "all"}, {"cleared", Json(cleared)}, {"updated_by", client_id}});
        transaction.commit();
    }

    // Only a failure to look or to remove is reported: an event that never had files has nothing to
    // remove, and the look reports that absence as an error of its own.
    namespace fs = std::filesystem;
    const fs::path folder = m_files_root / event;
    std::error_code probe;
    // The look does not follow links. If the folder is a symbolic link, it does not count as a
    // directory below, so the link itself is removed and its target stays.
    const fs::file_status status = fs::symlink_status(folder, probe);
    std::error_code failure;
    if (status.type() != fs::file_type::not_found) {
        if (probe)
            failure = probe;
        else if (fs::is_directory(status))
            fs::remove_all(folder, failure);
        else
            fs::remove(folder, failure);
    }
    if (failure)
        result.file_storage_error = failure.message();
    std::error_code after;
    // Judged by a fresh look and not by the removal's outcome, so an event that never had a folder
    // also reports true.
    result.file_storage_removed = fs::symlink_status(folder, after).type() == fs::file_type::not_found;
    return result;
}

} // namespace vyx::net::venue
