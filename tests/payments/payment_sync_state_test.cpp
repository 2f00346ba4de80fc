/*
 * Checks how payment rows are exchanged with the venue server. A row is turned into a payload,
 * compared with the last payload known from the server, and sent as a change with the version it
 * is based on. In the other direction an answer is laid over the rows, and rows known to the
 * server alone are restored if they hold local data. The shared state carries versions, payloads
 * and two flags: no change is offered before it is initialized, and a restore leaves a
 * reconciliation pending.
 */
#include "payments/payment_sync_state.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "payment_test_rows.h"

namespace vyx::payments
{
namespace
{

using Json = common::Json;

// A paid row whose stored key equals the one computed from its licence and horse number, so it can
// be addressed as "L1|7" in the tests below.
PaymentRow paid_row()
{
    PaymentRow row(test::charge("L1", "Kovács Anna", "7", "Villám", 10000));
    row.payment_key = "L1|7";
    row.paid = true;
    row.payment_method = "Készpénz";
    row.payment_note = "Elszámolás: pult";
    row.paid_at = "2026-05-01 10:00";
    return row;
}

TEST(PaymentSyncState, APaidRowKeepsItsPaymentButTakesTheOtherFields)
{
    PaymentRow row = paid_row();
    // Starting from the row's own payload keeps the remaining members equal, so the outcome
    // depends on the members overwritten here.
    Json payload = Json(payment_payload(row));
    payload["paid"] = false;
    payload["payment_method"] = "";
    payload["payment_note"] = "";
    payload["paid_at"] = "";
    payload["payer"] = "Kovács Kft.";
    payload["extras"] = Json{{"Széna", 2000}};
    // Arrives as a number and is kept by the row as the text "3".
    payload["facility_days_override"] = 3;
    apply_network_payload(row, payload);
    EXPECT_TRUE(row.paid);
    EXPECT_EQ(row.payment_method, "Készpénz");
    EXPECT_EQ(row.payment_note, "Elszámolás: pult");
    EXPECT_EQ(row.paid_at, "2026-05-01 10:00");
    EXPECT_EQ(row.payer, "Kovács Kft.");
    EXPECT_EQ(*row.extras.find("Széna"), 2000);
    EXPECT_EQ(row.facility_days_override.value_or(""), "3");
    EXPECT_TRUE(row.payment_modified);

    // An unpaid row takes a payment.
    PaymentRow open(test::charge("L2", "Szabó Péter", "9", "Csillag"));
    apply_network_payload(open, Json{{"paid", true}, {"payment_method", "Átutalás"}});
    EXPECT_TRUE(open.paid);
    EXPECT_EQ(open.payment_method, "Átutalás");
}

TEST(PaymentSyncState, SourceFieldsTravelOnlyForVanishedRowsAndLandOnlyOnLocalOnes)
{
    PaymentRow row = paid_row();
    // A row still in the source sends 19 members. Once marked as deleted there it sends 26, the
    // seven additional ones describing what the workbook can no longer supply.
    EXPECT_EQ(payment_payload(row).size(), 19u);
    row.source_deleted = true;
    row.starts.set("1.) 100 cm", 3000);
    const Json payload = Json(payment_payload(row));
    EXPECT_EQ(payload.size(), 26u);

    // This row comes from the current workbook, so the fees and the deletion mark from the other
    // machine must not replace its own.
    PaymentRow current(test::charge("L1", "Kovács Anna", "7", "Villám"));
    apply_network_payload(current, payload);
    EXPECT_FALSE(current.source_deleted);
    EXPECT_TRUE(current.starts.empty());
    PaymentRow local(test::charge("L1", "Kovács Anna", "7", "Villám"));
    local.local_only = true;
    apply_network_payload(local, payload);
    EXPECT_TRUE(local.source_deleted);
    EXPECT_EQ(*local.starts.find("1.) 100 cm"), 3000);
}

TEST(PaymentSyncState, ChangesWaitForTheFirstAnswerAndForQueuedExtras)
{
    std::vector<PaymentRow> rows{paid_row(), PaymentRow(test::charge("L2", "Szabó Péter", "9", "Csillag"))};
    rows[1].payment_key = "L2|9";
    PaymentNetworkState state;
    // Before the first answer the server's versions are unknown, so nothing is offered even though
    // the first row is paid.
    EXPECT_TRUE(payment_row_changes(rows, state).empty());

    state.initialized = true;
    // The first row has a version but no known payload and counts as changed. The second row's
    // known payload equals its present one, so one change remains, based on version 4.
    state.versions["L1|7"] = 4;
    state.payloads["L2|9"] = Json(payment_payload(rows[1]));
    const Json changes = payment_row_changes(rows, state);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]["row_key"], "L1|7");
    EXPECT_EQ(changes[0]["base_version"], 4);
    // The keys passed here have extras still waiting to be sent; their rows are held back until
    // that is done.
    EXPECT_TRUE(payment_row_changes(rows, state, {"L1|7"}).empty());
}

TEST(PaymentSyncState, RowsOnlyTheVenueServerHoldsComeBackAsTheOtherDeskWroteThem)
{
    std::vector<PaymentRow> rows{paid_row()};
    PaymentRow vanished(test::charge("L3", "Tóth Gergely", "11", "Csillag", 8000));
    vanished.source_deleted = true;
    vanished.paid = true;
    vanished.starts.set("1.) 100 cm", 3000);
    // Without a horse the key ends in the separator, "L1|". Its extras make it worth restoring,
    // although it was never marked as deleted in the source.
    PaymentRow rider_only(test::charge("L1", "Kovács Anna", "", ""));
    rider_only.extras.set("Széna", 1500);
    // Of the four rows, the first is already present, the second and third carry local data, and
    // the last has just a name and a fee. That makes two restored rows and three in total.
    const Json answer = Json{
        {"rows",
         {{"L1|7", {{"payload", Json(payment_payload(rows[0]))}, {"version", 3}}},
          {"L1|", {{"payload", Json(payment_payload(rider_only))}, {"version", 2}}},
          {"L3|11", {{"payload", Json(payment_payload(vanished))}, {"version", 5}}},
          {"L4|12", {{"payload", {{"rider_name", "Csak szerver"}, {"stable_fee", 9000}}}, {"version", 1}}}}},
        {"conflicts", Json::object()}};

    PaymentNetworkState state;
    const AppliedPaymentSync applied = apply_payment_sync_result(rows, state, answer);
    EXPECT_EQ(applied.rows_restored, 2u);
    EXPECT_TRUE(state.reconcile_pending) << "the restored rows still have to reach the public web";
    ASSERT_EQ(rows.size(), 3u) << "a row without local data stays out";
    struct Expected
    {
        std::string key;
        std::string licence;
        bool source_deleted;
    };
    for (const Expected& e : {Expected{"L1|", "L1", false}, Expected{"L3|11", "L3", true}}) {
        SCOPED_TRACE(e.key);
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const PaymentRow& candidate) {
            return row_key(candidate) == e.key;
        });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ(row->license_no, e.licence);
        EXPECT_TRUE(row->local_only);
        EXPECT_EQ(row->source_deleted, e.source_deleted);
        // Restoring has to reproduce the payload exactly; one differing member would look like a
        // local edit and be sent back.
        EXPECT_EQ(payment_payload_value(*row), answer["rows"][e.key]["payload"])
            << "nothing differs that the next synchronisation would write back";
    }
    EXPECT_TRUE(payment_row_changes(rows, state).empty());

    // The next answer finds them and restores nothing again.
    state.reconcile_pending = false;
    EXPECT_EQ(apply_payment_sync_result(rows, state, answer).rows_restored, 0u);
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_FALSE(state.reconcile_pending);
}

TEST(PaymentSyncState, ConflictTextsNameTheWriters)
{
    // Writers are listed once each and in sorted order: B, A, A becomes "A, B". A conflict that
    // names no writer falls back to the general wording.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json{{"a", Json{{"updated_by", "B"}}},
              {"b", Json{{"updated_by", "A"}}},
              {"c", Json{{"updated_by", "A"}}}},
         "Szinkronütközés 3 sorban; a szerver változata maradt meg (A, B)."},
        {Json{{"a", Json::object()}},
         "Szinkronütközés 1 sorban; a szerver változata maradt meg (másik gép)."},
    };
    for (const auto& [conflicts, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(sync_conflict_text(conflicts), expected);
    }
}

} // namespace
} // namespace vyx::payments
