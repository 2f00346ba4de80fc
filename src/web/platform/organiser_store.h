#pragma once

#include <optional>
#include <string>
#include <vector>

#include "web/platform/record.h"
#include "web/platform/request_model.h"
#include "web/platform/session.h"

namespace vyx::web
{

// Organiser administrator accounts (organiser_accounts) and the desktop credentials issued to them
// (organiser_desktop_credentials). A credential is 32 random bytes in unpadded base64url, shown once
// and kept only as its SHA-256 hex; the first desktop that uses it binds it to its machine code.
// Nothing here commits.

struct IssuedCredential
{
    Record record;
    std::string token; // the only time the raw credential exists on the server
};

std::optional<Record> find_organiser(Session& session, const std::string& license_id);
// E-mail compared trimmed and without regard to case.
std::optional<Record> find_organiser_by_email(Session& session, const std::string& email);

IssuedCredential issue_desktop_credential(Session& session, const std::string& license_id,
                                          const std::string& label);
// Sets revoked_at on the organiser's credential; false when it is not the organiser's.
bool revoke_desktop_credential(Session& session, const std::string& license_id, std::int64_t credential_id);
std::vector<Record> desktop_credentials(Session& session, const std::string& license_id);

// The answer forms; never the hash.
Json organiser_json(const Record& organiser);
Json credential_json(const Record& credential);

// The machine code as desktops are compared: trimmed, upper case.
std::string normalise_machine_code(const std::string& machine_code);

// Bodies of the organiser administration routes.
struct OrganiserAccountIn : RequestModel
{
    std::string license_id;
    std::string email;
    std::string name;
    std::string password;
    bool enabled = true;
    static const Model<OrganiserAccountIn>& model();
};

struct OrganiserAccountUpdate : RequestModel
{
    std::optional<std::string> email;
    std::optional<std::string> name;
    std::optional<std::string> password;
    std::optional<bool> enabled;
    static const Model<OrganiserAccountUpdate>& model();
};

struct DesktopCredentialIn : RequestModel
{
    std::string label;
    static const Model<DesktopCredentialIn>& model();
};

} // namespace vyx::web
