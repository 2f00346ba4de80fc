/*
 * Fills the test database with the rows that prize invoice tests start from. The add_ helpers and
 * cookie_for each open a session on db, insert and commit before they return, so a session opened
 * later sees their rows, and the ids they return tie later rows to earlier ones. invoice_record
 * differs: it only fills a Record in memory, and nothing is stored until the test inserts or
 * verifies it. The legal tax number written during set-up is the one that invoice_record names as
 * buyer.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../access_fixture.h"
#include "common/crypto.h"
#include "web/platform/record_store.h"
#include "web/platform/settings_store.h"

namespace vyx::web::test
{

// Accounts with rider links and billing profiles, events with prizes and rider invoices, and prize
// invoices, on the backend under test.
class PrizeTest : public AccessTest
{
protected:
    // The base set-up can mark the test as skipped, but that leaves only the base function. The
    // flag is therefore checked again before db is used.
    void SetUp() override
    {
        AccessTest::SetUp();
        if (IsSkipped())
            return;
        // Documents go into a subfolder of the test's own directory, so nothing is written outside
        // it.
        settings.prize_invoices_dir = (dir.path() / "prize-invoices").string();
        auto session = db->session();
        set_setting_text(session, "legal_tax_number", std::string("99887766-2-41"));
        session.commit();
    }

    // Returns the new account's id. The rider link is written even for an empty licence, which
    // gives tests an account that has a link but no licence to match on.
    std::int64_t add_account(const std::string& email, const std::string& licence,
                             const std::string& tax_number, const std::string& role = "guest")
    {
        auto session = db->session();
        Record account("user_accounts");
        account.set("email", email).set("display_name", email).set("role", role).set("status", "active");
        account.set("password_hash", "scrypt$unused");
        const auto id = insert(session, account).integer("id");
        {
            Record link("account_rider_links");
            // The email is part of the key, so two accounts with the same licence still get
            // different rider keys.
            link.set("account_id", id)
                .set("rider_key", "license:" + licence + email)
                .set("license_no", licence)
                .set("rider_name", "Lovas " + email)
                .set("normalized_name", "lovas " + email);
            insert(session, link);
        }
        // An empty tax number means no billing profile at all, not a profile with an empty number.
        if (!tax_number.empty()) {
            Record profile("billing_profiles");
            profile.set("account_id", id)
                .set("label", "Cég")
                .set("billing_name", "Lovas Kft.")
                .set("postal_code", "1111")
                .set("city", "Budapest")
                .set("address_line", "Fő utca 1.")
                .set("tax_number", tax_number);
            insert(session, profile);
        }
        session.commit();
        return id;
    }

    // An event with one competition whose entry of the licence won the prize.
    void add_event(const std::string& id, const std::vector<std::pair<std::string, std::int64_t>>& prizes)
    {
        auto session = db->session();
        Record event("events");
        event.set("id", id).set("name", "Verseny " + id).set("information", "");
        insert(session, event);
        Record competition("competitions");
        competition.set("event_id", id).set("external_id", id + "-1").set("name", "Nagydíj");
        const auto competition_id = insert(session, competition).integer("id");
        // Entries are numbered from 1 in the order of the list.
        int order = 1;
        for (const auto& [licence, prize] : prizes) {
            Record entry("entries");
            entry.set("competition_id", competition_id)
                .set("start_order", order++)
                .set("rider_name", "Lovas")
                .set("horse_name", "Ló")
                .set("license_no", licence)
                .set("prize_huf", prize);
            insert(session, entry);
        }
        session.commit();
    }

    // The total may be 0 when the costs are to come from the items, which are passed as JSON text.
    std::int64_t add_rider_invoice(const std::string& event_id, const std::string& licence, double total,
                                   const std::string& items = "[]")
    {
        auto session = db->session();
        Record row("rider_invoices");
        // The key joins licence, total and items, for example "row-OTHER-7000.000000[]". Two
        // invoices equal in all three share a key even when their events differ.
        row.set("event_id", event_id)
            .set("row_key", "row-" + licence + "-" + std::to_string(total) + items)
            .set("license_no", licence)
            .set("rider_name", "Lovas")
            .set("total_huf", Value{total})
            .set("items_json", items);
        const auto id = insert(session, row).integer("id");
        session.commit();
        return id;
    }

    // A prize invoice as official data leaves it; the caller adjusts before verifying.
    Record invoice_record(const std::string& number, std::int64_t gross, std::optional<std::int64_t> account,
                          const std::string& event_id)
    {
        Record invoice("prize_invoices");
        invoice.set("invoice_number", number)
            .set("supplier_tax_number", "11223344213")
            .set("supplier_name", "Lovas Kft.")
            .set("buyer_tax_number", "99887766241")
            .set("bank_account", "11773016-11111018")
            .set("gross_huf", gross)
            .set("external_id", "NAV:" + number)
            .set("source", "nav")
            .set("source_xml", "<InvoiceData/>");
        // Without an account or event the field stays unset, which is how a test gets an unlinked
        // invoice.
        if (account)
            invoice.set("account_id", *account);
        if (!event_id.empty())
            invoice.set("event_id", event_id);
        return invoice;
    }

    // A signed-in portal session's cookie header.
    std::pair<std::string, std::string> cookie_for(std::int64_t account_id)
    {
        auto session = db->session();
        // The counter keeps two sessions of one account apart: "token-5-1", then "token-5-2". The
        // row holds only the hash, while the cookie carries the token itself.
        const auto token = "token-" + std::to_string(account_id) + "-" + std::to_string(++m_sessions);
        Record row("user_sessions");
        // The expiry is counted from the test clock, so it does not depend on the real date.
        row.set("account_id", account_id)
            .set("token_hash", common::sha256_hex(token))
            .set("expires_at", Value{clock.now_utc() + std::chrono::hours(24)});
        insert(session, row);
        session.commit();
        return {"Cookie", "vyx_user_session=" + token};
    }

private:
    int m_sessions = 0;
};

} // namespace vyx::web::test
