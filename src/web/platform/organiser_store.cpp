/*
 * Looks up organiser accounts, issues, revokes and lists their desktop credentials, and describes
 * the JSON that goes out and the request bodies that come in. The store functions work through the
 * caller's Session, so reads and changes belong to that caller's unit of work. Issuing puts the
 * token's hash in the row and hands the raw token back beside it; revoking marks the row and keeps
 * it listed. The JSON functions name each field they copy, so a new column stays out of the
 * answers until it is added there.
 */
#include "web/platform/organiser_store.h"

#include "common/crypto.h"
#include "common/text.h"
#include "web/platform/record_store.h"
#include "web/platform/tables.h"
#include "web/platform/value.h"

namespace vyx::web
{

std::optional<Record> find_organiser(Session& session, const std::string& license_id)
{
    return find(session, tables::ORGANISER_ACCOUNTS, Value{license_id});
}

std::optional<Record> find_organiser_by_email(Session& session, const std::string& email)
{
    const auto rows = select(session, tables::ORGANISER_ACCOUNTS,
                             {{"email", Value{common::to_lower(common::trim(email))}}}, {}, 1);
    if (rows.empty())
        return std::nullopt;
    return rows.front();
}

IssuedCredential issue_desktop_credential(Session& session, const std::string& license_id,
                                          const std::string& label)
{
    // The record here is an empty placeholder until insert() returns the stored row; the token is
    // made first because the row needs its hash.
    IssuedCredential out{Record(tables::ORGANISER_DESKTOP_CREDENTIALS), common::random_token(32)};
    Record record(tables::ORGANISER_DESKTOP_CREDENTIALS);
    // The hash covers the token's text, not the bytes it encodes, so a check must hash the
    // received string as it stands. The empty machine_code means that no desktop is bound yet.
    record.set("license_id", license_id)
        .set("token_hash", common::sha256_hex(out.token))
        .set("machine_code", "")
        .set("label", common::trim(label));
    out.record = insert(session, std::move(record));
    return out;
}

bool revoke_desktop_credential(Session& session, const std::string& license_id, std::int64_t credential_id)
{
    auto row = find(session, tables::ORGANISER_DESKTOP_CREDENTIALS, Value{credential_id});
    // A missing credential and one of another organiser give the same false, so the caller can't
    // tell which ids exist.
    if (!row || row->text("license_id") != license_id)
        return false;
    // Revoking twice returns true both times but keeps the first time.
    if (!row->optional_time("revoked_at")) {
        row->set("revoked_at", session.clock().now_utc());
        update(session, *row);
    }
    return true;
}

// The filter is the licence alone, so revoked credentials are listed too.
std::vector<Record> desktop_credentials(Session& session, const std::string& license_id)
{
    return select(session, tables::ORGANISER_DESKTOP_CREDENTIALS, {{"license_id", Value{license_id}}},
                  {{"id", false}});
}

namespace
{
// A missing time becomes JSON null, so the key stays in the answer.
Json optional_time_json(const std::optional<common::UtcTime>& time)
{
    return time ? Json(common::utc_iso(*time)) : Json(nullptr);
}
} // namespace

Json organiser_json(const Record& organiser)
{
    return {{"license_id", organiser.text("license_id")},
            {"email", organiser.text("email")},
            {"name", organiser.text("name")},
            {"enabled", organiser.boolean("enabled")},
            {"password_configured", !organiser.text("password_hash").empty()},
            {"last_login_at", optional_time_json(organiser.optional_time("last_login_at"))},
            {"created_at", optional_time_json(organiser.optional_time("created_at"))}};
}

// Both revoked and revoked_at come from the one column, so they can't disagree.
Json credential_json(const Record& credential)
{
    return {{"id", credential.integer("id")},
            {"license_id", credential.text("license_id")},
            {"label", credential.text("label")},
            {"machine_code", credential.text("machine_code")},
            {"created_at", optional_time_json(credential.optional_time("created_at"))},
            {"last_used_at", optional_time_json(credential.optional_time("last_used_at"))},
            {"revoked", credential.optional_time("revoked_at").has_value()},
            {"revoked_at", optional_time_json(credential.optional_time("revoked_at"))}};
}

std::string normalise_machine_code(const std::string& machine_code)
{
    return common::to_upper(common::trim(machine_code));
}

// The model is a local static: built on the first call, once even under concurrent calls, then
// shared. Each rule in the chain follows the field it belongs to, so a new field must not be put
// between a field and its rules.
const Model<OrganiserAccountIn>& OrganiserAccountIn::model()
{
    using M = OrganiserAccountIn;
    static const Model<M> model = std::move(Model<M>("OrganiserAccountIn")
                                                .text("license_id", &M::license_id)
                                                .length(1, 64)
                                                .pattern("[A-Za-z0-9_.-]+")
                                                .email("email", &M::email)
                                                .text("name", &M::name)
                                                .def("")
                                                .at_most(240)
                                                .text("password", &M::password)
                                                .length(10, 200)
                                                .secret()
                                                .boolean("enabled", &M::enabled)
                                                .def(true));
    return model;
}

// The members are optional and have no defaults here, so a field left out can be told from one
// sent as empty or false.
const Model<OrganiserAccountUpdate>& OrganiserAccountUpdate::model()
{
    using M = OrganiserAccountUpdate;
    static const Model<M> model = std::move(Model<M>("OrganiserAccountUpdate")
                                                .text("email", &M::email)
                                                .at_most(320)
                                                .text("name", &M::name)
                                                .at_most(240)
                                                .text("password", &M::password)
                                                .length(10, 200)
                                                .secret()
                                                .boolean("enabled", &M::enabled));
    return model;
}

const Model<DesktopCredentialIn>& DesktopCredentialIn::model()
{
    using M = DesktopCredentialIn;
    static const Model<M> model =
        std::move(Model<M>("DesktopCredentialIn").text("label", &M::label).def("").at_most(120));
    return model;
}

} // namespace vyx::web
