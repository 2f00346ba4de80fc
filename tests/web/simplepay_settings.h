#pragma once

#include <string>

#include "web/payments/payment_configuration.h"
#include "web/platform/record_store.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"

namespace vyx::web::test
{

// Card payments at SimplePay switched on for the merchant, its secret stored encrypted with the web's key,
// and every legal text a payment needs filled in; the caller commits.
inline void open_simplepay_payments(Session& session, const Settings& settings, const std::string& merchant,
                                    const std::string& secret)
{
    set_setting_text(session, "online_payments_enabled", "true");
    set_setting_text(session, "payment_provider", "simplepay");
    set_setting_text(session, "payment_merchant_id", merchant);
    set_setting_text(session, "payment_api_secret_encrypted", encrypt_secret(settings, secret));
    for (const auto& key : payments::legal_required_keys())
        set_setting_text(session, key, "kitöltve");
}

} // namespace vyx::web::test
