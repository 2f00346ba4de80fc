#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/platform/session.h"
#include "web/platform/settings.h"

namespace vyx::web::payments
{

// The online payment configuration as the runtime settings hold it. The secret key is kept only in
// encrypted form; `secret` carries the clear text only when the reader was asked for it.
struct PaymentConfiguration
{
    bool enabled = false;                // online_payments_enabled
    std::string provider = "disabled";   // trimmed, lower case
    std::string merchant_id;             // trimmed
    std::string environment = "sandbox"; // "live" or "sandbox"
    bool secret_configured = false;      // a stored secret that decrypts to a non-empty text
    bool adapter_ready = false;          // provider is "simplepay"
    bool legal_complete = false;         // every required legal text is non-blank
    std::string configuration_error;     // the secret store's text when the secret does not decrypt
    bool available = false;              // all of the above in order, no error
    std::string secret;                  // only with include_secret

    // The configuration map; the secret only with include_secret.
    nlohmann::ordered_json to_json(bool include_secret = false) const;
};

// The legal texts that must all be non-blank before online payment opens.
const std::vector<std::string>& legal_required_keys();

// Reads the configuration; never throws for a secret that does not decrypt (see configuration_error).
PaymentConfiguration read_payment_configuration(const Settings& settings, Session& session,
                                                bool include_secret = false);

// payment_compensation_web_enabled: absent means on; "0", "no", "off", "false" (trimmed, any case) off.
bool web_compensation_enabled(Session& session);

} // namespace vyx::web::payments
