#pragma once

// The shop the rider road and the rider page tests run: the real public web beside the SimplePay, Agent
// and NAV fakes, with online payments and receipts switched on, and the office's invoice rows.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "../support/child_process.h"
#include "fake_simplepay.h"
#include "fake_szamlazz_agent.h"
#include "nav/nav_fixture.h"
#include "simplepay_settings.h"
#include "web/platform/database.h"
#include "web/payments/payment_configuration.h"
#include "web/receipts/receipt_configuration.h"
#include "web/platform/record_store.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"

namespace vyx::web::test
{

struct RiderShopKeys
{
    const char* admin_token;
    const char* encryption_key;
    const char* merchant;
    const char* secret;
    const char* agent_key;
};

// The settings of the public web child that point it at the fakes; the real public web fixture adds
// the loopback address, the port, the database and the folders.
inline vyx::test::EnvChanges rider_shop_env(const RiderShopKeys& keys, const std::filesystem::path& folder,
                                            const vyx::test::FakeSimplePay& simplepay,
                                            const vyx::test::SzamlazzAgentFake& agent,
                                            const vyx::test::FakeNav& nav)
{
    return {{"VYX_ADMIN_TOKEN", keys.admin_token},
            {"VYX_SECRET_ENCRYPTION_KEY", keys.encryption_key},
            {"VYX_SIMPLEPAY_SANDBOX_API", simplepay.api_url()},
            {"VYX_SIMPLEPAY_LIVE_API", simplepay.api_url()},
            {"VYX_SZAMLAZZ_AGENT_URL", agent.url()},
            {"VYX_TLS_CA_FILE", agent.ca_file().string()},
            {"VYX_NAV_PRODUCTION_URL", nav.base_url()},
            {"VYX_NAV_TEST_URL", nav.base_url() + "/not-this-one"},
            {"VYX_PRIZE_INVOICES_DIR", (folder / "invoices").string()}};
}

// SimplePay payments, live receipts through the Agent and the organiser's NAV user (asked only by the
// routes: the background loop stays off).
inline void open_rider_shop(Session& session, const Settings& settings, const RiderShopKeys& keys,
                            vyx::test::FakeNav& nav, const std::string& organiser_tax_number)
{
    open_simplepay_payments(session, settings, keys.merchant, keys.secret);
    set_setting_text(session, receipts::PAYMENT_ENVIRONMENT_SETTING, "live");
    set_setting_text(session, receipts::RECEIPTS_ENABLED_SETTING, "true");
    set_setting_text(session, receipts::AGENT_KEY_SETTING, encrypt_secret(settings, keys.agent_key));
    // The organiser, to whom prize invoices are made out.
    set_setting_text(session, "legal_tax_number", organiser_tax_number);
    store_nav_user(settings, session, nav.user(), false);
}

// One row of the office's rider invoices, committed.
inline void insert_rider_invoice(Database& db, const std::string& event_id, const std::string& key,
                                 const std::string& rider, const std::string& horse,
                                 std::optional<std::int64_t> birth_year, double total,
                                 const std::string& items, const std::string& payer = "",
                                 const std::string& note = "", const std::string& licence = "")
{
    auto session = db.session();
    Record row("rider_invoices");
    row.set("event_id", event_id)
        .set("row_key", key)
        .set("license_no", licence)
        .set("rider_name", rider)
        .set("horse_name", horse)
        .set("payer", payer)
        .set("payment_note", note)
        .set("total_huf", Value{total})
        .set("items_json", items);
    if (birth_year)
        row.set("birth_year", *birth_year);
    insert(session, row);
    session.commit();
}

} // namespace vyx::web::test
