/*
 * Runs payment synchronisation between two office desks over HTTP against a local venue server,
 * then the download of accounting documents from a stubbed public web. A desk compares its rows
 * with the state it remembers, sends the differences and applies the answer to both rows and
 * state. Because a desk learns of the other's edits only in its own next synchronisation, the
 * order of the sync() calls decides who writes first and who sees what.
 */
#include "gui/payments_window/payment_sync_peers.h"

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "../../support/venue_server.h"
#include "app/paths.h"
#include "http/response.h"
#include "loopback_server.h"
#include "payments/payment_sync.h"
#include "payments/payment_sync_state.h"

namespace vyx::gui::payments_window
{
namespace
{
using Json = nlohmann::json;
using payments::PaymentRow;

constexpr const char* EVENT = "19824";

PaymentRow row(const std::string& licence, const std::string& rider, const std::string& horse_no)
{
    PaymentRow entry;
    entry.license_no = licence;
    entry.rider_name = rider;
    entry.horse_no = horse_no;
    entry.horse_name = "Ló " + horse_no;
    entry.stable_fee = 10000;
    // Has the form "L1|7", the key under which the tests look rows up.
    entry.payment_key = licence + "|" + horse_no;
    return entry;
}

// One office desk: its rows, what it remembers of the venue server, and its full synchronisation.
struct Desk
{
    net::client::SyncConfig config;
    std::vector<PaymentRow> rows{row("L1", "Kovács Anna", "7"), row("L2", "Szabó Péter", "9")};
    payments::PaymentNetworkState state;
    Json last_changes;

    // The changes are worked out before the exchange, and applying the result alters rows and
    // state together, so the next call sends only what was edited since. A venue server error
    // fails the test here, though the sync still goes on.
    payments::AppliedPaymentSync sync()
    {
        ClientPaymentSyncPeers peers(config);
        payments::PaymentSyncInputs inputs;
        inputs.client_id = config.client_id;
        inputs.event_id = EVENT;
        inputs.changes = payments::payment_row_changes(rows, state);
        // Kept so that a test can tell what was sent, which the rows alone do not show.
        last_changes = inputs.changes;
        const Json result = payments::perform_payment_state_sync(peers, inputs);
        EXPECT_FALSE(result.contains("lan_error")) << result.dump();
        return payments::apply_payment_sync_result(rows, state, result);
    }
    PaymentRow& at(const std::string& key)
    {
        for (auto& entry : rows)
            if (payments::row_key(entry) == key)
                return entry;
        // A wrong key ends the test with an exception instead of editing nothing. The tests look a
        // row up anew after each sync() rather than keep the reference.
        throw std::out_of_range(key);
    }
};

class TwoDeskPeers : public test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        server = std::make_unique<vyx::test::VenueServer>(root().path() / "venue");
        for (auto* desk : {&a, &b}) {
            desk->config.server_url = server->url();
            desk->config.role = "office";
            desk->config.venue_key = vyx::test::VENUE_KEY;
            desk->config.public_url = "http://127.0.0.1:1"; // no public web here
        }
        a.config.client_id = "A";
        b.config.client_id = "B";
        // Both start from the same rows on the venue server.
        a.sync();
        // Twice on purpose: a desk's first synchronisation sends nothing, so it takes the second
        // one to upload A's rows. After that B's single call is enough to learn their versions.
        a.sync();
        b.sync();
        ASSERT_TRUE(b.state.versions.contains("L1|7"));
    }

    std::unique_ptr<vyx::test::VenueServer> server;
    Desk a;
    Desk b;
};

TEST_F(TwoDeskPeers, RowsEditedApartBothStay)
{
    a.at("L1|7").extras.set("Széna", 2000);
    b.at("L2|9").payer = "Szabó Kft.";
    a.sync();
    b.sync();
    // A synchronised before B had sent the payer, so it needs this second call to receive it.
    a.sync();
    for (auto* desk : {&a, &b}) {
        EXPECT_EQ(*desk->at("L1|7").extras.find("Széna"), 2000);
        EXPECT_EQ(desk->at("L2|9").payer, "Szabó Kft.");
    }
}

TEST_F(TwoDeskPeers, ARowEditedOnBothKeepsTheFirstWriteAndNamesIt)
{
    a.at("L1|7").payer = "Anna apja";
    b.at("L1|7").payer = "Anna anyja";
    // A writes first and meets no conflict. B's edit is then based on a version the server no
    // longer holds, so it is refused and the text names A as the writer of the row that stays.
    EXPECT_FALSE(a.sync().conflict_text.has_value());
    const auto applied = b.sync();
    EXPECT_EQ(applied.conflict_text.value_or(""),
              "Szinkronütközés 1 sorban; a szerver változata maradt meg (A).");
    EXPECT_EQ(b.at("L1|7").payer, "Anna apja");
    // B took over the server's row along with its version, so comparing rows with state finds no
    // difference.
    b.sync();
    EXPECT_TRUE(b.last_changes.empty()); // nothing of B's edit is sent again
    a.sync();
    EXPECT_EQ(a.at("L1|7").payer, "Anna apja");
}

TEST_F(TwoDeskPeers, AFirstSynchronisationSendsNothing)
{
    a.at("L1|7").payer = "Anna apja";
    a.sync();
    Desk late;
    late.config = b.config;
    // Copies B's connection settings but needs an identity of its own; rows and state are those of
    // a desk that has not synchronised before.
    late.config.client_id = "C";
    late.at("L1|7").payer = "Helyi szerkesztés";
    late.sync();
    // With no remembered state the local edit is not reported as a change, and the server's row
    // then replaces it. Otherwise a desk coming late would overwrite newer data with its old rows.
    EXPECT_TRUE(late.last_changes.empty());
    EXPECT_EQ(late.at("L1|7").payer, "Anna apja");
    // B reads the row afterwards to show that the server still has A's version.
    b.sync();
    EXPECT_EQ(b.at("L1|7").payer, "Anna apja");
}

TEST_F(TwoDeskPeers, APollWithNothingNewIsDropped)
{
    ClientPaymentSyncPeers peers(a.config, 10.0);
    const Json first = payments::perform_payment_lan_refresh(peers, EVENT);
    // The synchronisations in SetUp may have left a signature that matches this answer. Forgetting
    // it makes the first result count as new, so the second, with the same content, is the one
    // dropped.
    a.state.last_signature.reset();
    EXPECT_FALSE(payments::apply_payment_sync_result(a.rows, a.state, first).dropped);
    EXPECT_TRUE(payments::apply_payment_sync_result(a.rows, a.state,
                                                    payments::perform_payment_lan_refresh(peers, EVENT))
                    .dropped);
}

} // namespace
} // namespace vyx::gui::payments_window

namespace vyx::gui::payments_window
{
namespace
{

// The public web's documents as a stub answers them: one PDF, one page that is not a PDF.
class AccountingDocuments : public test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        // Any name other than sz-17 gets an HTML page, an answer that arrives but is not the
        // document.
        web.router().get("/documents/{name}", [](const http::Request& request) {
            if (request.param("name") == "sz-17")
                return http::text_response("%PDF-1.4 kimenő számla", 200, "application/pdf");
            return http::html_response("<html>nincs</html>");
        });
        web.start();
        config.server_url = "http://127.0.0.1:1";
        config.public_url = web.url("");
        config.public_admin_token = "szervezo-token";
    }

    test::LoopbackServer web;
    net::client::SyncConfig config;
};

TEST_F(AccountingDocuments, OnlyAPdfIsStoredAndAPageIsTriedAgainLater)
{
    ClientPaymentSyncPeers peers(config);
    // The download addresses are relative and belong to the public web, whose base address is in
    // the configuration. The venue address there points to a port where this test starts nothing.
    Json documents{
        {"outgoing", Json::array({Json{{"number", "SZ 2025/0017"}, {"download_url", "/documents/sz-17"}},
                                  Json{{"number", "SZ 2025/0018"}, {"download_url", "/documents/sz-18"}}})}};
    const auto stored = payments::save_accounting_documents(peers, EVENT, documents);
    const auto folder = app::accounting_dir(EVENT) / "kimeno";
    // Spaces and slashes of the invoice number become hyphens, so "SZ 2025/0017" is stored as
    // SZ-2025-0017.pdf and not in a subfolder. The result lists just the file that was written.
    EXPECT_EQ(stored, std::vector<std::string>{(folder / "SZ-2025-0017.pdf").string()});
    EXPECT_TRUE(std::filesystem::exists(folder / "SZ-2025-0017.pdf"));
    // Nothing is left under the name of the refused document, so it does not look already stored.
    EXPECT_FALSE(std::filesystem::exists(folder / "SZ-2025-0018.pdf"));
}

} // namespace
} // namespace vyx::gui::payments_window
