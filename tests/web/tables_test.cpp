/*
 * Checks the table definitions against real databases: defaults, unique keys, what a delete takes
 * along or only clears, value round trips, length limits and schema upgrades. Most tests write
 * through Record and insert, commit, and read back with find, select or count, so they cover the
 * definitions and the record store together. Parent rows must go in before the rows that refer to
 * them. The upgrade tests first take a database back to an older form, then run create_schema and
 * look at the result. Parameterised tests run on each backend, and two plain tests at the end run
 * once.
 */
#include "web/platform/tables.h"

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "web/platform/record_store.h"
#include "web_database_fixture.h"

namespace vyx::web
{
namespace
{

using namespace std::chrono_literals;

// The helpers give only the columns a row cannot do without, so whatever else a test reads back
// comes from the table's defaults. They take the caller's session and do not commit; that is up to
// the test.
class WebTables : public test::WebDatabaseTest
{
protected:
    Record event(const std::string& id)
    {
        // Only builds the record. The caller inserts it, and may change it first, as the length
        // test does with the name.
        Record row(tables::EVENTS);
        row.set("id", id).set("name", "Event " + id);
        return row;
    }
    std::int64_t add_competition(Session& s, const std::string& event_id, const std::string& external_id)
    {
        Record row(tables::COMPETITIONS);
        row.set("event_id", event_id).set("external_id", external_id).set("name", "Class " + external_id);
        // The key is assigned on insert and read from the returned record. The event must already
        // be in the database or in this session, because the competition refers to it.
        return insert(s, row).integer("id");
    }
    std::int64_t add_entry(Session& s, std::int64_t competition_id, int start_order)
    {
        Record row(tables::ENTRIES);
        // start_order is unique within a competition, so a second entry with the same number is
        // refused. A test that adds several entries to one competition must number them
        // differently.
        row.set("competition_id", competition_id)
            .set("start_order", start_order)
            .set("rider_name", "Rider")
            .set("horse_name", "Horse");
        return insert(s, row).integer("id");
    }
    std::int64_t add_account(Session& s, const std::string& email)
    {
        Record row(tables::USER_ACCOUNTS);
        // The address is the part that has to differ between accounts, without regard to case; the
        // other columns may repeat.
        row.set("email", email).set("display_name", "Kovács Anna").set("password_hash", "scrypt$1$8$1$s$k");
        return insert(s, row).integer("id");
    }
    // Runs a write that must be refused by a constraint, in a session of its own.
    void expect_refused(const std::function<void(Session&)>& write, const std::string& what)
    {
        // The session is not committed, so a refused write leaves nothing behind for the next
        // check, and the constraint has to strike during the write itself. Another kind of
        // exception is not caught here and fails the test.
        Session s = db->session();
        try {
            write(s);
            ADD_FAILURE() << what << " was accepted";
        } catch (const DatabaseError& error) {
            // This tells a constraint from other database errors but not which constraint it was;
            // what only names it in the message. A write passed in must therefore break just the
            // one rule under test, with its parent rows already in place.
            EXPECT_TRUE(error.constraint_violation()) << what << ": " << error.what();
        }
    }
    void expect_accepted(const std::function<void(Session&)>& write)
    {
        // An exception from the write reaches the test and fails it. The commit makes the rows
        // visible to the separate sessions that later checks open.
        Session s = db->session();
        write(s);
        s.commit();
    }
};

TEST_P(WebTables, EventWithOnlyIdAndNameTakesItsDefaults)
{
    Session s = db->session();
    insert(s, event("e1"));
    s.commit();
    // Reads the row back from the database instead of using the record insert returned, so the
    // stored defaults are what is compared. value() throws if no row was found.
    const Record row = find(s, tables::EVENTS, std::string("e1")).value();
    EXPECT_EQ(row.text("venue"), "");
    EXPECT_EQ(row.text("logo_filename"), "");
    EXPECT_EQ(row.text("information"), "");
    EXPECT_TRUE(row.boolean("is_public"));
    EXPECT_FALSE(row.boolean("live_enabled"));
    EXPECT_EQ(row.text("live_source"), "desktop");
    EXPECT_EQ(row.text("event_source"), "dijugratas");
    EXPECT_TRUE(row.boolean("online_payments_enabled"));
    EXPECT_FALSE(row.boolean("championship_final"));
    // These columns have no default and must come back as null, which the optional getters tell
    // apart from an empty text such as the venue above.
    EXPECT_FALSE(row.optional_text("owner_license_id").has_value());
    EXPECT_FALSE(row.optional_text("server_id").has_value());
    EXPECT_FALSE(row.optional_time("starts_at").has_value());
    // The test clock stands still unless it is moved, so the creation time can be compared for
    // equality.
    EXPECT_EQ(row.time("created_at"), clock.now_utc());
}

TEST_P(WebTables, JsonAndNumberDefaultsOfOtherTables)
{
    Session s = db->session();
    insert(s, event("e1"));
    const std::int64_t competition = add_competition(s, "e1", "c1");
    // A live state has no id of its own: competition_id is its primary key, which is why the row
    // is found by the competition's id further down.
    Record live(tables::LIVE_STATES);
    live.set("competition_id", competition);
    insert(s, live);
    Record invoice(tables::RIDER_INVOICES);
    invoice.set("event_id", "e1").set("row_key", "r").set("license_no", "L").set("rider_name", "R");
    const std::int64_t invoice_id = insert(s, invoice).integer("id");
    s.commit();

    const Record state = find(s, tables::LIVE_STATES, competition).value();
    // Columns with JSON text start as a valid empty value, "{}" for an object and "[]" for a list,
    // so a reader can parse them from the first row on.
    EXPECT_EQ(state.text("payload_json"), "{}");
    EXPECT_EQ(state.integer("version"), 1);
    EXPECT_EQ(state.real("elapsed_seconds"), 0.0);
    EXPECT_FALSE(state.boolean("timer_running"));
    const Record competition_row = find(s, tables::COMPETITIONS, competition).value();
    EXPECT_EQ(competition_row.text("status"), "scheduled");
    EXPECT_EQ(competition_row.text("result_mode"), "faults_time");
    const Record invoice_row = find(s, tables::RIDER_INVOICES, invoice_id).value();
    EXPECT_EQ(invoice_row.text("items_json"), "[]");
    EXPECT_EQ(invoice_row.real("total_huf"), 0.0);
    EXPECT_FALSE(invoice_row.boolean("paid"));
}

TEST_P(WebTables, UniqueConstraintsRefuseDuplicatesAndAcceptNearMisses)
{
    // Lays down one row for each of the first rules. Each later step then repeats a key to be
    // refused or changes one part of it to be accepted, which shows how far the key reaches.
    expect_accepted([&](Session& s) {
        insert(s, event("e1"));
        insert(s, event("e2"));
        add_entry(s, add_competition(s, "e1", "c1"), 1);
        add_account(s, "anna@example.hu");
        Record release(tables::APP_RELEASES);
        release.set("platform", "windows").set("channel", "stable").set("version", "2.9.0");
        release.set("download_url", "https://x/y.exe").set("sha256", std::string(64, 'a'));
        insert(s, release);
    });
    // The same external id in another event is another competition.
    expect_accepted([&](Session& s) { add_competition(s, "e2", "c1"); });
    // Compared with the accepted call above, only the event differs: the pair of event and
    // external id is the key, not the external id alone.
    expect_refused([&](Session& s) { add_competition(s, "e1", "c1"); }, "uq_competition_external");
    expect_refused(
        [&](Session& s) {
            // The id was not kept when the competition was added, so it is looked up again. Event
            // "e1" has only one competition, which makes at(0) the one whose start order 1 is
            // taken.
            const auto id =
                select(s, tables::COMPETITIONS, {{"event_id", std::string("e1")}}).at(0).integer("id");
            add_entry(s, id, 1);
        },
        "uq_entry_order");
    expect_refused(
        [&](Session& s) {
            // The address and the hash differ from the stored release, so only the triple of
            // platform, channel and version can clash.
            Record release(tables::APP_RELEASES);
            release.set("platform", "windows").set("channel", "stable").set("version", "2.9.0");
            release.set("download_url", "https://x/z.exe").set("sha256", std::string(64, 'b'));
            insert(s, release);
        },
        "uq_app_release_version");
    // The same version goes in for another channel, with the address and hash that were just
    // refused. That shows the refusal came from the triple.
    expect_accepted([&](Session& s) {
        Record release(tables::APP_RELEASES);
        release.set("platform", "windows").set("channel", "beta").set("version", "2.9.0");
        release.set("download_url", "https://x/z.exe").set("sha256", std::string(64, 'b'));
        insert(s, release);
    });

    // The subject stays the same and only the provider varies. A subject is unique within its
    // provider, so the account may hold "1234567890" at both, but not twice at one.
    auto identity = [&](Session& s, const std::string& provider) {
        Record row(tables::OAUTH_IDENTITIES);
        const auto account = select(s, tables::USER_ACCOUNTS).at(0).integer("id");
        row.set("account_id", account).set("provider", provider).set("subject", "1234567890");
        insert(s, row);
    };
    expect_accepted([&](Session& s) { identity(s, "google"); });
    expect_accepted([&](Session& s) { identity(s, "facebook"); });
    expect_refused([&](Session& s) { identity(s, "google"); }, "uq_oauth_provider_subject");

    // Called twice with the same number and supplier. The first call is committed, so the second
    // meets a stored row.
    auto prize_invoice = [&](Session& s) {
        Record row(tables::PRIZE_INVOICES);
        row.set("invoice_number", "SZ-2026-1").set("supplier_tax_number", "12345678-1-42");
        insert(s, row);
    };
    expect_accepted(prize_invoice);
    expect_refused(prize_invoice, "uq_prize_invoice_supplier_number");

    // Source, event and type are fixed and only the entity key changes: "a.xlsx" and "b.xlsx" live
    // side by side, and a second "a.xlsx" is refused.
    auto replica = [&](Session& s, const std::string& key) {
        Record row(tables::LOCAL_FIRST_REPLICAS);
        row.set("source_id", "srv").set("event_id", "e1").set("entity_type", "file").set("entity_key", key);
        insert(s, row);
    };
    expect_accepted([&](Session& s) { replica(s, "a.xlsx"); });
    expect_accepted([&](Session& s) { replica(s, "b.xlsx"); });
    expect_refused([&](Session& s) { replica(s, "a.xlsx"); }, "uq_local_first_replica_entity");

    // The lambda adds only the tie-break. The accepted call inserts its championship first in the
    // same session; by the refused call that championship is committed, so a foreign key cannot be
    // the cause of the refusal.
    auto tie_break = [&](Session& s) {
        Record row(tables::CHAMPIONSHIP_TIE_BREAKS);
        row.set("championship_id", "ch").set("category", "Junior");
        insert(s, row);
    };
    expect_accepted([&](Session& s) {
        Record championship(tables::CHAMPIONSHIPS);
        championship.set("id", "ch").set("name", "Bajnokság");
        insert(s, championship);
        tie_break(s);
    });
    expect_refused(tie_break, "uq_championship_tie_break_category");
}

TEST_P(WebTables, EmailsAreStoredInLowerCaseAndUniqueWithoutRegardToCase)
{
    // The address goes in with mixed case and is read back in lower case, so the change happens on
    // the way into the table, not in the callers.
    expect_accepted([&](Session& s) { add_account(s, "Anna.Kovacs@Example.HU"); });
    Session s = db->session();
    const auto accounts = select(s, tables::USER_ACCOUNTS);
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0].text("email"), "anna.kovacs@example.hu");
    EXPECT_EQ(accounts[0].text("role"), "guest");
    EXPECT_EQ(accounts[0].text("status"), "pending");
    // The filter value is in another mix of cases and still finds the row, so a caller does not
    // have to lower the address before a search.
    EXPECT_EQ(select(s, tables::USER_ACCOUNTS, {{"email", std::string("ANNA.KOVACS@example.hu")}}).size(),
              1u);
    // Both spellings become the same stored text, so the second is refused although it differs
    // from the stored address in every letter.
    expect_refused([&](Session& other) { add_account(other, "anna.kovacs@example.hu"); }, "same address");
    expect_refused([&](Session& other) { add_account(other, "ANNA.KOVACS@EXAMPLE.HU"); },
                   "mixed-case address");
}

TEST_P(WebTables, DeletingAnEventRemovesItsDependentsButNotItsMoneyOnEveryDatabase)
{
    std::int64_t competition = 0;
    std::int64_t prize_invoice = 0;
    // Gives "gone" one row of each dependent kind and "kept" a competition with the same external
    // id and one entry. The second event shows that a delete reaches no further than its own
    // event.
    expect_accepted([&](Session& s) {
        insert(s, event("gone"));
        insert(s, event("kept"));
        competition = add_competition(s, "gone", "c1");
        const std::int64_t entry = add_entry(s, competition, 1);
        add_entry(s, competition, 2);
        add_entry(s, add_competition(s, "kept", "c1"), 1);
        Record live(tables::LIVE_STATES);
        // The live state points to both the competition and one of its entries. Both go in the
        // same delete, and this reference must not block it.
        live.set("competition_id", competition).set("current_entry_id", entry);
        insert(s, live);
        Record change(tables::ENTRY_CHANGE_REQUESTS);
        change.set("event_id", "gone").set("entry_id", entry).set("requester_name", "N");
        change.set("requester_email", "n@example.hu").set("request_type", "change").set("details", "d");
        insert(s, change);
        Record invoice(tables::RIDER_INVOICES);
        invoice.set("event_id", "gone").set("row_key", "r1").set("license_no", "L").set("rider_name", "R");
        insert(s, invoice);
        Record payment(tables::SIMPLEPAY_TRANSACTIONS);
        payment.set("reference", "VYX-1").set("provider_transaction_id", "1").set("event_id", "gone");
        payment.set("amount_huf", 1000);
        insert(s, payment);
        Record extra(tables::OPERATOR_EXTRA_OPERATIONS);
        extra.set("operation_id", "op1").set("event_id", "gone").set("row_key", "r1").set("label", "Box");
        extra.set("delta_huf", 5000.0).set("operator_name", "Iroda");
        insert(s, extra);
        Record record(tables::FINANCE_RECORDS);
        record.set("event_id", "gone").set("collection", "payment_rows").set("record_id", "r1");
        insert(s, record);
        Record operation(tables::FINANCE_OPERATIONS);
        operation.set("operation_id", "f1").set("event_id", "gone").set("collection", "payment_rows");
        operation.set("record_id", "r1");
        insert(s, operation);
        Record prize(tables::PRIZE_INVOICES);
        prize.set("event_id", "gone").set("invoice_number", "1").set("supplier_tax_number", "t");
        prize_invoice = insert(s, prize).integer("id");
    });

    Session s = db->session();
    // The result is the number of events removed; the rows that go along with the event are not
    // counted in it.
    EXPECT_EQ(remove(s, tables::EVENTS, std::string("gone")), 1);
    s.commit();
    for (const auto table : {tables::COMPETITIONS, tables::ENTRY_CHANGE_REQUESTS, tables::RIDER_INVOICES}) {
        EXPECT_EQ(count(s, table, {{"event_id", std::string("gone")}}), 0) << table;
    }
    // The money stays and keeps naming the event.
    for (const auto table : {tables::SIMPLEPAY_TRANSACTIONS, tables::OPERATOR_EXTRA_OPERATIONS,
                             tables::FINANCE_RECORDS, tables::FINANCE_OPERATIONS, tables::PRIZE_INVOICES}) {
        EXPECT_EQ(count(s, table, {{"event_id", std::string("gone")}}), 1) << table;
    }
    // Entries carry no event id, so they are counted by competition. They sit two steps below the
    // event, which shows that the delete passes through the competition.
    EXPECT_EQ(count(s, tables::ENTRIES, {{"competition_id", competition}}), 0);
    // Counted without a filter: the only live state belonged to the deleted event.
    EXPECT_EQ(count(s, tables::LIVE_STATES), 0);
    // The other event is untouched.
    EXPECT_EQ(count(s, tables::ENTRIES), 1);
    EXPECT_EQ(event_competitions(s, "kept").size(), 1u);
    // The event no longer exists, yet its id is still readable in the prize invoice. The column is
    // therefore plain text without a foreign key, and code that follows it must expect to find no
    // event.
    EXPECT_EQ(find(s, tables::PRIZE_INVOICES, prize_invoice)->optional_text("event_id"), "gone");
}

TEST_P(WebTables, RemovingACompetitionRemovesItsEntriesAndAnEntryLeavesTheLiveStateWithoutCurrentStart)
{
    std::int64_t first = 0;
    std::int64_t second = 0;
    std::int64_t current = 0;
    // Two separate competitions keep the effects apart: the first is removed whole, the second
    // loses only its current entry.
    expect_accepted([&](Session& s) {
        insert(s, event("e"));
        first = add_competition(s, "e", "c1");
        second = add_competition(s, "e", "c2");
        add_entry(s, first, 1);
        current = add_entry(s, second, 1);
        Record live(tables::LIVE_STATES);
        live.set("competition_id", second).set("current_entry_id", current);
        insert(s, live);
    });
    Session s = db->session();
    remove(s, tables::COMPETITIONS, first);
    // A live state belongs to its competition, not to the entry it shows. The row must outlive
    // this entry and merely forget it.
    remove(s, tables::ENTRIES, current);
    s.commit();
    EXPECT_EQ(event_competitions(s, "e").size(), 1u);
    EXPECT_TRUE(competition_entries(s, first).empty());
    const Record state = find(s, tables::LIVE_STATES, second).value();
    // The state is found by the second competition's id, so it is still there, and only its
    // current entry has become null.
    EXPECT_FALSE(state.optional_integer("current_entry_id").has_value());
}

TEST_P(WebTables, DeletingAnAccountRemovesItsOwnRowsAndClearsReferencesElsewhere)
{
    std::int64_t account = 0;
    std::int64_t other = 0;
    // Fills each table that refers to an account, in one of two roles. Some rows belong to the
    // account and must go with it; others only mention it and must stay with that column cleared.
    expect_accepted([&](Session& s) {
        insert(s, event("e"));
        account = add_account(s, "gone@example.hu");
        other = add_account(s, "stays@example.hu");
        Record message(tables::USER_MESSAGES);
        message.set("account_id", account).set("sender", "user").set("message", "Szia");
        insert(s, message);
        Record profile(tables::BILLING_PROFILES);
        profile.set("account_id", account).set("label", "Otthon").set("billing_name", "K A");
        profile.set("postal_code", "1011").set("city", "Budapest").set("address_line", "Fő utca 1.");
        // The profile is itself deleted with the account, and the payment below refers to it. The
        // payment thus loses two references in one delete, one directly and one through the
        // profile.
        const std::int64_t profile_id = insert(s, profile).integer("id");
        Record session_row(tables::USER_SESSIONS);
        session_row.set("account_id", account).set("token_hash", std::string(64, 'c'));
        session_row.set("expires_at", clock.now_utc() + 24h);
        insert(s, session_row);
        Record link(tables::ACCOUNT_RIDER_LINKS);
        link.set("account_id", account).set("rider_key", "license:123").set("rider_name", "K A");
        link.set("normalized_name", "k a");
        // The same holds for the rider link: it goes with the account, and the change request that
        // names it must be left with a null link.
        const std::int64_t link_id = insert(s, link).integer("id");
        Record claim(tables::RIDER_PROFILE_CLAIMS);
        // This claim belongs to the other account, and the one to be deleted merely decided it. It
        // has to stay, while own_claim further down, in the same table, has to go.
        claim.set("account_id", other).set("rider_key", "license:9").set("requested_name", "X");
        claim.set("rider_name", "X").set("license_no", "9").set("decided_by_account_id", account);
        insert(s, claim);
        Record token(tables::ACCOUNT_TOKENS);
        token.set("account_id", account)
            .set("purpose", "email_verify")
            .set("token_hash", std::string(64, 'd'));
        token.set("expires_at", clock.now_utc() + 1h);
        insert(s, token);
        Record change(tables::ENTRY_CHANGE_REQUESTS);
        change.set("event_id", "e").set("requester_name", "N").set("requester_email", "n@example.hu");
        change.set("request_type", "other").set("details", "d").set("account_id", account);
        change.set("rider_link_id", link_id);
        insert(s, change);
        Record payment(tables::SIMPLEPAY_TRANSACTIONS);
        payment.set("reference", "VYX-2").set("provider_transaction_id", "2").set("event_id", "e");
        payment.set("amount_huf", 1).set("account_id", account).set("billing_profile_id", profile_id);
        insert(s, payment);
        Record prize(tables::PRIZE_INVOICES);
        // One row refers to the same account in two columns, as owner and as approver, and both
        // have to be cleared.
        prize.set("invoice_number", "1").set("supplier_tax_number", "t").set("account_id", account);
        prize.set("approved_by_account_id", account);
        insert(s, prize);
        Record identity(tables::OAUTH_IDENTITIES);
        identity.set("account_id", account).set("provider", "google").set("subject", "s");
        insert(s, identity);
        Record push(tables::WEB_PUSH_SUBSCRIPTIONS);
        push.set("account_id", account).set("endpoint", "https://push.example/1").set("p256dh", "k");
        push.set("auth", "a");
        insert(s, push);
        Record own_claim(tables::RIDER_PROFILE_CLAIMS);
        own_claim.set("account_id", account).set("rider_key", "license:1").set("requested_name", "K");
        own_claim.set("rider_name", "K").set("license_no", "1");
        insert(s, own_claim);
        Record batch(tables::PRIZE_PAYOUT_BATCHES);
        batch.set("reference", "VYX-20260501-ABCDEF")
            .set("debtor_name", "Szervező")
            .set("debtor_account", "1");
        batch.set("total_huf", 0)
            .set("xml_sha256", std::string(64, 'e'))
            .set("created_by_account_id", account);
        insert(s, batch);
        Record extra(tables::OPERATOR_EXTRA_OPERATIONS);
        extra.set("operation_id", "op").set("event_id", "e").set("row_key", "r").set("label", "Box");
        extra.set("delta_huf", 1.0).set("operator_name", "Iroda").set("operator_account_id", account);
        insert(s, extra);
    });
    Session s = db->session();
    remove(s, tables::USER_ACCOUNTS, account);
    s.commit();
    // These seven tables hold the account's own rows, so nothing may be left in them for its id.
    for (const auto table :
         {tables::USER_MESSAGES, tables::BILLING_PROFILES, tables::USER_SESSIONS, tables::ACCOUNT_RIDER_LINKS,
          tables::ACCOUNT_TOKENS, tables::OAUTH_IDENTITIES, tables::WEB_PUSH_SUBSCRIPTIONS}) {
        EXPECT_EQ(count(s, table, {{"account_id", account}}), 0) << table;
    }
    EXPECT_EQ(count(s, tables::USER_ACCOUNTS), 1);
    // A payout batch and an extra operation record money, so they outlive the account that created
    // them and lose only the reference to it.
    EXPECT_FALSE(select(s, tables::PRIZE_PAYOUT_BATCHES).at(0).optional_integer("created_by_account_id"));
    EXPECT_FALSE(select(s, tables::OPERATOR_EXTRA_OPERATIONS).at(0).optional_integer("operator_account_id"));
    // Two claims went in and one is left. The check of account_id that follows shows it is the
    // other account's, and its deciding account is now null.
    ASSERT_EQ(count(s, tables::RIDER_PROFILE_CLAIMS), 1);
    const Record claim = select(s, tables::RIDER_PROFILE_CLAIMS).at(0);
    EXPECT_EQ(claim.integer("account_id"), other);
    EXPECT_FALSE(claim.optional_integer("decided_by_account_id").has_value());
    // The request was made for event "e", which still exists, so the row stays and only its links
    // to the account and to the rider are cleared.
    const Record change = select(s, tables::ENTRY_CHANGE_REQUESTS).at(0);
    EXPECT_FALSE(change.optional_integer("account_id").has_value());
    EXPECT_FALSE(change.optional_integer("rider_link_id").has_value());
    const Record payment = select(s, tables::SIMPLEPAY_TRANSACTIONS).at(0);
    EXPECT_FALSE(payment.optional_integer("account_id").has_value());
    EXPECT_FALSE(payment.optional_integer("billing_profile_id").has_value());
    const Record prize = select(s, tables::PRIZE_INVOICES).at(0);
    EXPECT_FALSE(prize.optional_integer("account_id").has_value());
    EXPECT_FALSE(prize.optional_integer("approved_by_account_id").has_value());
}

TEST_P(WebTables, TieBreakEntriesComeBackInStartOrder)
{
    Session s = db->session();
    Record championship(tables::CHAMPIONSHIPS);
    championship.set("id", "ch").set("name", "Bajnokság");
    insert(s, championship);
    Record session_row(tables::CHAMPIONSHIP_TIE_BREAKS);
    session_row.set("championship_id", "ch").set("category", "Junior");
    // The tie-break's own id is needed for its entries, so it is read from the returned record
    // before the loop.
    const std::int64_t id = insert(s, session_row).integer("id");
    EXPECT_EQ(find(s, tables::CHAMPIONSHIP_TIE_BREAKS, id)->integer("version"), 1);
    // Inserted as 3, 1, 2, so neither the order of insertion nor its reverse gives 1, 2, 3. The
    // result can be right only if the entries are sorted by start_order.
    for (int order : {3, 1, 2}) {
        Record entry(tables::CHAMPIONSHIP_TIE_BREAK_ENTRIES);
        entry.set("session_id", id).set("entrant_key", "k" + std::to_string(order)).set("start_order", order);
        entry.set("rider_name", "R").set("horse_name", "H");
        insert(s, entry);
    }
    s.commit();
    std::vector<std::int64_t> orders;
    for (const Record& entry : tie_break_entries(s, id)) {
        orders.push_back(entry.integer("start_order"));
        // The entries were stored without a protocol or status, so these values are the defaults
        // of the table.
        EXPECT_EQ(entry.text("protocol_json"), "{}");
        EXPECT_EQ(entry.text("status"), "not_started");
    }
    EXPECT_EQ(orders, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_P(WebTables, AnUpdateMovesUpdatedAtAndKeepsCreatedAt)
{
    Session s = db->session();
    Record profile(tables::CHAMPIONSHIPS);
    profile.set("id", "ch").set("name", "Régi");
    insert(s, profile);
    s.commit();
    // Taken after the insert but before the clock moves, so it equals the time the row was stored
    // with.
    const common::UtcTime created = clock.now_utc();

    // Without this step both times would be equal, and the test could not tell an update that
    // moves updated_at from one that does not.
    clock.advance(90s);
    Record row = find(s, tables::CHAMPIONSHIPS, std::string("ch")).value();
    row.set("name", "Új");
    // The row was read in full and still holds its old updated_at. The update must replace that
    // with the current time and leave created_at alone, and it reports one changed row.
    EXPECT_EQ(update(s, row), 1);
    s.commit();
    const Record stored = find(s, tables::CHAMPIONSHIPS, std::string("ch")).value();
    EXPECT_EQ(stored.text("name"), "Új");
    EXPECT_EQ(stored.time("created_at"), created);
    EXPECT_EQ(stored.time("updated_at"), created + 90s);
}

// Updates of one table with different sets of columns, a value after NULL and NULL after a value:
// each writes its own columns with its own values and leaves the others as they are.
TEST_P(WebTables, UpdatesOfOneTableWriteEachTheirOwnColumns)
{
    Session s = db->session();
    Record event(tables::EVENTS);
    event.set("id", "e1").set("name", "Kupa");
    insert(s, event);
    Record competition(tables::COMPETITIONS);
    competition.set("event_id", "e1").set("external_id", "c1").set("name", "1.) 100 cm");
    const auto competition_id = insert(s, competition).integer("id");
    // Keeps the ids in start order, so index 0 is "Lovas 1". The steps below name their row by
    // this index.
    std::vector<std::int64_t> ids;
    for (int order = 1; order <= 3; ++order) {
        Record entry(tables::ENTRIES);
        entry.set("competition_id", competition_id).set("start_order", order);
        entry.set("rider_name", "Lovas " + std::to_string(order)).set("horse_name", "Ló");
        ids.push_back(insert(s, entry).integer("id"));
    }
    s.commit();

    // Neighbouring steps differ in their columns, their row or in null against a value. Anything
    // carried over from the update before, such as a statement built for other columns or a value
    // bound earlier, would show up in the comparison.
    const struct
    {
        const char* what;
        std::size_t row;
        std::vector<std::pair<const char*, Value>> columns;
    } steps[] = {
        {"time and rank", 0, {{"time_seconds", Value{61.5}}, {"rank", Value{std::int64_t{1}}}}},
        {"no time, a club", 1, {{"time_seconds", Value{}}, {"club", Value{std::string("Klub")}}}},
        {"the time taken back", 0, {{"time_seconds", Value{}}}},
        {"a time after none", 1, {{"time_seconds", Value{70.25}}, {"club", Value{std::string()}}}},
        {"as many other columns",
         2,
         {{"rank", Value{std::int64_t{3}}}, {"status", Value{std::string("el")}}}},
        {"every kind at once",
         2,
         {{"time_seconds", Value{59.0}}, {"rank", Value{}}, {"club", Value{std::string("Ló SE")}}}},
    };
    // One map for each of the three rows, holding the last value given to each column. It grows
    // with the steps and is what the database must match.
    std::vector<std::map<std::string, Value>> expected(3);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // The record holds only the id and the columns of this step, and update must write no
        // others. After the first and third steps, row 0 has a null time but still rank 1.
        Record row(tables::ENTRIES);
        row.set("id", ids[step.row]);
        for (const auto& [column, value] : step.columns) {
            row.set(column, value);
            expected[step.row][column] = value;
        }
        EXPECT_EQ(update(s, row), 1);
        s.commit();
        // All three rows are checked after every step, so a write that lands on the wrong row is
        // caught at the step that made it.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const Record stored = find(s, tables::ENTRIES, Value{ids[i]}).value();
            EXPECT_EQ(stored.text("rider_name"), "Lovas " + std::to_string(i + 1));
            for (const char* column : {"time_seconds", "rank", "club", "status"}) {
                const auto found = expected[i].find(column);
                // Columns that no step has set yet are not compared. A null that was set on
                // purpose is in the map and must be stored as null.
                if (found != expected[i].end()) {
                    EXPECT_EQ(stored.value(column), found->second) << "row " << i << " " << column;
                }
            }
        }
    }
}

TEST_P(WebTables, FinanceRevisionsAscendAcrossEventsAndNeverRepeat)
{
    Session s = db->session();
    insert(s, event("a"));
    insert(s, event("b"));
    // Returns the revision the database gave the new row. It is the table's primary key and the
    // callers do not choose it.
    auto operation = [&](const std::string& id, const std::string& event_id) {
        Record row(tables::FINANCE_OPERATIONS);
        row.set("operation_id", id).set("event_id", event_id).set("collection", "settlements");
        row.set("record_id", "s1");
        return insert(s, row).integer("revision");
    };
    // The events alternate so that r2 belongs to "b" and lies between two revisions of "a". The
    // sequence is shared by all events, and one event's revisions therefore have gaps.
    const std::int64_t r1 = operation("o1", "a");
    const std::int64_t r2 = operation("o2", "b");
    const std::int64_t r3 = operation("o3", "a");
    EXPECT_LT(r1, r2);
    EXPECT_LT(r2, r3);
    s.commit();
    // The cursor of an event is the highest revision among its own operations.
    const auto by_a =
        select(s, tables::FINANCE_OPERATIONS, {{"event_id", std::string("a")}}, {{"revision", true}}, 1);
    EXPECT_EQ(by_a.at(0).integer("revision"), r3);
    // Even after the highest row goes, its revision is not handed out again.
    remove(s, tables::FINANCE_OPERATIONS, r3);
    s.commit();
    // A reader that has seen everything up to r3 asks for what is higher. If the freed number were
    // given out again, the new operation would sit at its cursor and be passed over.
    const std::int64_t r4 = operation("o4", "b");
    EXPECT_GT(r4, r3);
    s.commit();
}

TEST_P(WebTables, ValuesOfEveryKindRoundTrip)
{
    Session s = db->session();
    insert(s, event("e"));
    // Counted in microseconds and ending in 123456, so a column that kept only seconds or
    // milliseconds would return another time.
    const common::UtcTime stamp = common::UtcTime{std::chrono::microseconds(1777629600123456LL)};
    Record payment(tables::SIMPLEPAY_TRANSACTIONS);
    // Contains a zero byte and the bytes 0xff and 0x80, which are not valid UTF-8 here. Treating
    // the column as text would cut or refuse the value.
    const common::Bytes pdf = {'%', 'P', 0, 0xff, 0x80, '\n'};
    payment.set("reference", "VYX-3").set("provider_transaction_id", "3").set("event_id", "e");
    // This is 2^53 + 1, the first whole number a double cannot hold. If the amount passed through
    // a double anywhere, it would come back as 9007199254740992.
    payment.set("amount_huf", 9007199254740993LL).set("billing_document_pdf", pdf);
    payment.set("paid_at", stamp).set("customer_email", "é@ü.hu").set("receipt_requested", true);
    const std::int64_t id = insert(s, payment).integer("id");
    Record entry(tables::ENTRIES);
    const std::int64_t competition = add_competition(s, "e", "c");
    entry.set("competition_id", competition)
        .set("start_order", 1)
        .set("rider_name", "Ő")
        .set("horse_name", "H");
    // The sum 0.1 + 0.2 is not the same double as 0.3, so the exact comparison below fails if
    // digits are lost on the way. The faults are given as a whole number and read back as a real
    // one.
    entry.set("time_seconds", 0.1 + 0.2).set("faults", 4).set("rank", -1);
    const std::int64_t entry_id = insert(s, entry).integer("id");
    Record account(tables::USER_ACCOUNTS);
    account.set("email", "a@b.hu").set("display_name", "D").set("password_hash", "h");
    account.set("birth_date", Date{std::chrono::year(2010), std::chrono::month(2), std::chrono::day(28)});
    const std::int64_t account_id = insert(s, account).integer("id");
    s.commit();

    const Record p = find(s, tables::SIMPLEPAY_TRANSACTIONS, id).value();
    EXPECT_EQ(p.integer("amount_huf"), 9007199254740993LL);
    EXPECT_EQ(p.bytes("billing_document_pdf"), pdf);
    // No receipt was given, so the column must read as null and not as an empty series of bytes.
    EXPECT_FALSE(p.optional_bytes("receipt_pdf").has_value());
    EXPECT_EQ(p.time("paid_at"), stamp);
    EXPECT_EQ(p.text("customer_email"), "é@ü.hu");
    EXPECT_TRUE(p.boolean("receipt_requested"));
    const Record e = find(s, tables::ENTRIES, entry_id).value();
    EXPECT_EQ(e.real("time_seconds"), 0.1 + 0.2);
    EXPECT_EQ(e.real("faults"), 4.0);
    EXPECT_EQ(e.integer("rank"), -1);
    EXPECT_FALSE(e.optional_real("jump_off_time").has_value());
    // A date is stored without a time of day, so it must come back as the same day with no shift
    // by a time zone.
    EXPECT_EQ(find(s, tables::USER_ACCOUNTS, account_id)->date("birth_date"),
              (Date{std::chrono::year(2010), std::chrono::month(2), std::chrono::day(28)}));
}

TEST_P(WebTables, TextLongerThanItsColumnIsRefusedAlikeOnEveryDatabase)
{
    // The limit comes from the table definition. A text column without a limit and a column that
    // is not text both have none, so a caller has to handle the empty result.
    EXPECT_EQ(tables::max_length(tables::EVENTS, "name"), 240u);
    EXPECT_EQ(tables::max_length(tables::ADMIN_AUDIT_LOG, "entity_id"), 160u);
    EXPECT_FALSE(tables::max_length(tables::EVENTS, "information").has_value());
    EXPECT_FALSE(tables::max_length(tables::ENTRIES, "start_order").has_value());
    // Characters, not bytes, count.
    EXPECT_FALSE(tables::exceeds_max_length(tables::BILLING_PROFILES, "country_code", "ÉÜ"));
    // The code column takes two characters. "ÉÜ" is four bytes in UTF-8 but two characters and
    // fits; "HUN" has three and does not.
    EXPECT_TRUE(tables::exceeds_max_length(tables::BILLING_PROFILES, "country_code", "HUN"));

    Session s = db->session();
    Record row = event("e");
    // SQLite does not enforce the length in a VARCHAR declaration, while PostgreSQL does. The
    // length is tried at 241 and 240, right on both sides of the limit, so the same answer is
    // required from each.
    row.set("name", std::string(241, 'x'));
    try {
        insert(s, row);
        FAIL() << "a name of 241 characters was stored";
    } catch (const ColumnTooLong& error) {
        // The error names the column and its limit, which lets a caller say which field was too
        // long.
        EXPECT_EQ(error.column(), "name");
        EXPECT_EQ(error.limit(), 240u);
    }
    row.set("name", std::string(240, 'x'));
    // The same session must still be usable after the refusal, and a name of exactly 240
    // characters is allowed.
    EXPECT_NO_THROW(insert(s, row));
}

TEST_P(WebTables, NotNullColumnsWithoutDefaultMustBeGiven)
{
    Session s = db->session();
    Record row(tables::EVENTS);
    row.set("id", "e");
    // The name has no default, and the refusal is an exception type of its own instead of the
    // general database error the constraint tests look for.
    EXPECT_THROW(insert(s, row), MissingColumnValue);
}

TEST_P(WebTables, CreatingTheSchemaAgainChangesNothing)
{
    {
        Session s = db->session();
        insert(s, event("e"));
        s.commit();
    }
    // The schema is already in place and holds a row. A second run must keep that row and must not
    // add another version.
    db->create_schema();
    Session s = db->session();
    EXPECT_EQ(count(s, tables::EVENTS), 1);
    const auto versions = s.query("SELECT \"version\" FROM vyx_schema_version", {}, {ColumnKind::integer});
    // A database created at the current version has a single version row, unlike an upgraded one,
    // which keeps a row for each step.
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(std::get<std::int64_t>(versions[0][0]), SCHEMA_VERSION);
}

TEST_P(WebTables, AVersionOneDatabaseGainsTheOrganiserTables)
{
    {
        Session s = db->session();
        // Takes the current schema back to version 1 by dropping the organiser tables and leaving
        // 1 as the only recorded version. create_schema has to read that number to know which
        // steps to run.
        s.execute("DROP TABLE organiser_desktop_credentials");
        s.execute("DROP TABLE organiser_accounts");
        s.execute("DELETE FROM vyx_schema_version");
        s.execute("INSERT INTO vyx_schema_version (\"version\", \"applied_at\") VALUES (1, :p0)",
                  {clock.now_utc()});
        s.commit();
    }
    db->create_schema();
    Session s = db->session();
    Record organiser(tables::ORGANISER_ACCOUNTS);
    organiser.set("license_id", "org-1").set("email", "Iroda@Klub.hu");
    insert(s, organiser);
    EXPECT_EQ(count(s, tables::ORGANISER_ACCOUNTS, {{"email", Value{"iroda@klub.hu"}}}), 1);
    const auto versions =
        s.query("SELECT \"version\" FROM vyx_schema_version ORDER BY \"version\"", {}, {ColumnKind::integer});
    // Row 1 was written by hand above, and the upgrade added 2, 3 and 4. Each step leaves its own
    // row, so a new step in the schema changes the expected number here.
    ASSERT_EQ(versions.size(), 4u);
    EXPECT_EQ(std::get<std::int64_t>(versions[1][0]), 2);
    EXPECT_EQ(std::get<std::int64_t>(versions[2][0]), 3);
    EXPECT_EQ(std::get<std::int64_t>(versions[3][0]), 4);
}

TEST_P(WebTables, AVersionTwoDatabaseGainsTheOrganiserSessionEpoch)
{
    {
        Session s = db->session();
        // The organiser goes in before the column is dropped, because the upgrade has to cope with
        // a table that already holds rows.
        Record organiser(tables::ORGANISER_ACCOUNTS);
        organiser.set("license_id", "org-1").set("email", "iroda@klub.hu");
        insert(s, organiser);
        s.execute("ALTER TABLE organiser_accounts DROP COLUMN session_epoch");
        s.execute("DELETE FROM vyx_schema_version");
        s.execute("INSERT INTO vyx_schema_version (\"version\", \"applied_at\") VALUES (2, :p0)",
                  {clock.now_utc()});
        s.commit();
    }
    db->create_schema();
    Session s = db->session();
    const auto epochs = s.query("SELECT session_epoch FROM organiser_accounts", {}, {ColumnKind::integer});
    // The existing organiser is kept and gets epoch 0, so the added column needs a default that
    // also fills old rows.
    ASSERT_EQ(epochs.size(), 1u);
    EXPECT_EQ(std::get<std::int64_t>(epochs[0][0]), 0);
}

TEST_P(WebTables, AVersionThreeDatabaseKeepsTheMoneyOfADeletedEvent)
{
    // The same five tables are given their old foreign key, filled with one row each, and checked
    // after the upgrade. A table added here also needs an insert below, or the check for one row
    // fails.
    const std::string_view money[] = {tables::SIMPLEPAY_TRANSACTIONS, tables::OPERATOR_EXTRA_OPERATIONS,
                                      tables::PRIZE_INVOICES, tables::FINANCE_RECORDS,
                                      tables::FINANCE_OPERATIONS};
    {
        // The form before: each money table's event id was a foreign key that went with the event.
        Session s = db->session();
        for (const auto name : money) {
            const std::string table(name);
            // The old delete rules were not alike: an invoice for a prize stayed but lost its
            // event id, while rows of the other four tables were deleted with the event.
            const auto action = name == tables::PRIZE_INVOICES ? OnDelete::set_null : OnDelete::cascade;
            if (s.dialect() == Dialect::postgresql) {
                // PostgreSQL can add a foreign key to an existing table. The name follows the
                // pattern PostgreSQL itself gives to the foreign key of a single column,
                // table_column_fkey.
                s.execute("ALTER TABLE " + table + " ADD CONSTRAINT " + table +
                          "_event_id_fkey FOREIGN KEY " + "(event_id) REFERENCES events (id) ON DELETE " +
                          (action == OnDelete::cascade ? "CASCADE" : "SET NULL"));
                continue;
            }
            // SQLite cannot add a foreign key to an existing table, so the table is dropped and
            // made anew from a changed copy of its definition. It is still empty at this point, so
            // no rows are lost; the inserts have to come after this loop.
            TableDef old = tables::get(name);
            for (auto& column : old.columns)
                if (column.name == "event_id")
                    column.fk("events", action);
            s.execute("DROP TABLE " + table);
            s.execute(create_table_sql(old, Dialect::sqlite));
        }
        insert(s, event("e"));
        Record payment(tables::SIMPLEPAY_TRANSACTIONS);
        payment.set("reference", "ref-1").set("provider_transaction_id", "sp-1").set("event_id", "e");
        // The bytes are there to show that a binary column survives the upgrade too; they are
        // compared at the end of the test.
        payment.set("amount_huf", 12000).set("receipt_pdf", Value{common::Bytes{'%', 'P', 'D', 'F'}});
        insert(s, payment);
        Record extra(tables::OPERATOR_EXTRA_OPERATIONS);
        extra.set("operation_id", "x-1").set("event_id", "e").set("row_key", "r-1").set("label", "Boksz");
        extra.set("delta_huf", 5000.0).set("operator_name", "Pénztár");
        insert(s, extra);
        Record prize(tables::PRIZE_INVOICES);
        prize.set("event_id", "e").set("invoice_number", "D-1").set("supplier_tax_number", "1234");
        insert(s, prize);
        Record record(tables::FINANCE_RECORDS);
        record.set("event_id", "e").set("collection", "settlements").set("record_id", "s-1");
        insert(s, record);
        Record operation(tables::FINANCE_OPERATIONS);
        operation.set("operation_id", "f-1").set("event_id", "e").set("collection", "settlements");
        operation.set("record_id", "s-1");
        insert(s, operation);
        // Leaves 3 as the only recorded version, so that the next create_schema runs the step that
        // releases the money tables from their event.
        s.execute("DELETE FROM vyx_schema_version");
        s.execute("INSERT INTO vyx_schema_version (\"version\", \"applied_at\") VALUES (3, :p0)",
                  {clock.now_utc()});
        s.commit();
    }
    // Runs with a row in each money table, so the upgrade has to keep the data while it removes
    // the foreign key.
    db->create_schema();
    {
        // Deleted by the database itself, so a foreign key left behind would take the rows along.
        Session s = db->session();
        s.execute("DELETE FROM events WHERE id = 'e'");
        s.commit();
    }
    Session s = db->session();
    for (const auto name : money) {
        SCOPED_TRACE(std::string(name));
        const auto rows = select(s, name);
        // One row in each table means the delete took nothing along. The event id is compared as
        // well, since the old rule for prize invoices would have kept the row but cleared the id.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.front().optional_text("event_id"), "e");
        if (s.dialect() == Dialect::sqlite) {
            // SQLite keeps the text of each CREATE TABLE in sqlite_master. Finding no reference to
            // events there shows that the constraint is gone from the definition itself, not just
            // without effect in this session.
            const auto definition = s.query("SELECT sql FROM sqlite_master WHERE name = :p0",
                                            {Value{std::string(name)}}, {ColumnKind::text});
            ASSERT_EQ(definition.size(), 1u);
            EXPECT_EQ(std::get<std::string>(definition.front()[0]).find("REFERENCES \"events\""),
                      std::string::npos);
        }
    }
    EXPECT_EQ(select(s, tables::SIMPLEPAY_TRANSACTIONS).front().value("receipt_pdf"),
              (Value{common::Bytes{'%', 'P', 'D', 'F'}}));
}

INSTANTIATE_TEST_SUITE_P(Backends, WebTables, testing::ValuesIn(test::backends()), test::backend_name);

TEST(WebTables, EveryTableOfBothGroupsIsDefinedWithItsKey)
{
    // The count is fixed on purpose: adding or removing a table has to be followed here.
    EXPECT_EQ(tables::all().size(), 37u);
    for (const TableDef& table : tables::all()) {
        // primary_key() throws for a table that defines no key, so calling it is the whole check.
        // The loop needs no database, since it reads only the definitions and the index statements
        // made from them.
        EXPECT_NO_THROW(table.primary_key()) << table.name;
        for (const std::string& statement : create_index_sql(table)) {
            EXPECT_LE(statement.size(), 400u);
        }
    }
    // Two tables whose key is not called id: a lookup by key in them takes the revision or the
    // competition's id.
    EXPECT_EQ(tables::get(tables::FINANCE_OPERATIONS).primary_key().name, "revision");
    EXPECT_EQ(tables::get(tables::LIVE_STATES).primary_key().name, "competition_id");
}

TEST(WebTables, OlderSqliteFileGetsTheMissingColumnsOnce)
{
    vyx::test::TempDir dir;
    const std::string url = "sqlite:///" + (dir / "old.db").string();
    {
        auto db = Database::open(url);
        Session s = db->session();
        // An old file made by hand, with a few columns in three tables and no table of versions.
        // The first Database is closed at the end of the block, so the next one starts from the
        // file alone.
        s.execute("CREATE TABLE events (id VARCHAR(64) NOT NULL PRIMARY KEY, name VARCHAR(240) NOT NULL)");
        s.execute("CREATE TABLE entries (id INTEGER PRIMARY KEY, competition_id INTEGER NOT NULL, "
                  "start_order INTEGER NOT NULL, rider_name VARCHAR(180) NOT NULL)");
        s.execute("CREATE TABLE operator_extra_operations (operation_id VARCHAR(64) NOT NULL PRIMARY KEY, "
                  "event_id VARCHAR(64) NOT NULL)");
        // Each table has a row before the upgrade. A column added as NOT NULL therefore needs a
        // default, or SQLite refuses to add it.
        s.execute("INSERT INTO events (id, name) VALUES ('old', 'Régi')");
        s.execute("INSERT INTO entries (id, competition_id, start_order, rider_name) VALUES (1, 1, 1, 'R')");
        s.execute("INSERT INTO operator_extra_operations (operation_id, event_id) VALUES ('op', 'old')");
        s.commit();
    }
    auto db = Database::open(url);
    // Run twice on purpose: SQLite reports an error when a column is added that already exists, so
    // the second run passes only if it looks at the present columns first.
    db->create_schema();
    db->create_schema();
    Session s = db->session();
    // Naming the new columns in plain SQL fails if one was not added. The old row must hold the
    // same defaults that a new event gets.
    const auto event = s.query("SELECT live_source, event_source, championship_final FROM events", {},
                               {ColumnKind::text, ColumnKind::text, ColumnKind::boolean});
    ASSERT_EQ(event.size(), 1u);
    EXPECT_EQ(std::get<std::string>(event[0][0]), "desktop");
    EXPECT_EQ(std::get<std::string>(event[0][1]), "dijugratas");
    EXPECT_EQ(std::get<bool>(event[0][2]), false);
    const auto entry =
        s.query("SELECT result_source, prize_huf FROM entries", {}, {ColumnKind::text, ColumnKind::integer});
    EXPECT_EQ(std::get<std::string>(entry[0][0]), "");
    EXPECT_EQ(std::get<std::int64_t>(entry[0][1]), 0);
    const auto extra = s.query("SELECT vat_rate FROM operator_extra_operations", {}, {ColumnKind::text});
    EXPECT_EQ(std::get<std::string>(extra[0][0]), "");
    // The tables that did not exist are created in full.
    EXPECT_EQ(count(s, tables::USER_ACCOUNTS), 0);
}

} // namespace
} // namespace vyx::web
