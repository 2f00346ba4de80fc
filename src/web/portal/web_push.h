#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "web/portal/push_crypto.h"
#include "web/platform/session.h"
#include "web/platform/settings.h"

namespace vyx::web
{
class App;
}

namespace vyx::web::portal
{

inline constexpr const char* VAPID_PUBLIC_KEY_SETTING = "webpush_vapid_public_key";
inline constexpr const char* VAPID_PRIVATE_KEY_SETTING = "webpush_vapid_private_key_encrypted";
inline constexpr int PUSH_TTL_SECONDS = 3600;

// The stored pair, or a new one written (private key encrypted) and committed. Throws the secret
// store's error when the private key cannot be encrypted or decrypted.
VapidKeyPair ensure_vapid_keys(const Settings& settings, Session& session);

// Sends {title, body, url, tag} to every subscription of the accounts; 404 and 410 delete the
// subscription, every other failure only skips it. Never throws.
void notify_accounts(App& app, Session& session, const std::vector<std::int64_t>& account_ids,
                     const std::string& title, const std::string& body, const std::string& url,
                     const std::string& tag);

// Active accounts with role operator or admin.
std::vector<std::int64_t> office_account_ids(Session& session);

// Each queues its notification after the answer, on a session of its own.
void notify_office_change_request(App& app, std::int64_t request_id, const std::string& event_name,
                                  const std::string& requester_name);
void notify_office_profile_claim(App& app, std::int64_t claim_id, const std::string& account_name,
                                 const std::string& rider_name, const std::string& license_no);
void notify_profile_claim_decision(App& app, std::int64_t account_id, std::int64_t claim_id,
                                   const std::string& rider_name, const std::string& status);

// GET /api/app/push/public-key, POST and DELETE /api/app/push/subscribe.
void register_push_routes(App& app);

} // namespace vyx::web::portal
