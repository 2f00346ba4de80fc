/*
 * Exercises the store's payment rows through two write paths. Whole-document changes go through
 * sync_payments and are checked against a base version, while signed amounts go through
 * apply_extra_operations and are recognised by operation id. Both paths raise the version of the
 * same row and leave audit entries and outbox items, so the tests read those back along with the
 * returned records. The fixture supplies the database, the clock and the outbox reader. Later
 * tests cover clearing an event, audit limits, settlements and two threads writing to one row.
 */
#include <thread>

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace vyx::net::venue::test
{
namespace
{

using namespace std::chrono_literals;

// The base version is the one the writer last saw. 0 claims that the row does not exist yet, and a
// higher number must match the stored version unless the document is already identical.
Json change(const std::string& row_key, Json payload, long long base_version)
{
    return Json{{"row_key", row_key}, {"payload", std::move(payload)}, {"base_version", base_version}};
}

// Builds a complete operation; tests then erase or overwrite single keys to reach an edge case.
// Delta is Json rather than a number so that text and null can be sent too.
Json extra(const std::string& id, const std::string& row_key, const std::string& label, Json delta,
           Json base_payload = nullptr)
{
    Json operation = {{"operation_id", id},        {"row_key", row_key},     {"label", label},
                      {"delta", std::move(delta)}, {"operator", "Kiss Éva"}, {"rider_name", "Kovács Anna"},
                      {"target_type", "horse"},    {"quantity", 1}};
    // The key is left out altogether when no base is given, so the default operation differs from
    // one that carries an explicit null.
    if (!base_payload.is_null())
        operation["base_payload"] = std::move(base_payload);
    return operation;
}

class PaymentRowsTest : public StoreTest
{
protected:
    // Wraps the change in an array because the store takes batches. The client name ends up as
    // updated_by of the record and as changed_by in the audit.
    PaymentSyncResult sync(const Json& one_change, const std::string& client = "office-1")
    {
        return db->sync_payments("812", Json::array({one_change}), client);
    }

    ExtraOperationsResult apply(const Json& operations, const std::string& client = "office-1")
    {
        return db->apply_extra_operations("812", operations, client);
    }

    // An empty area counts entries of every area, which lets a test show that nothing at all was
    // logged.
    long long audits(const std::string& area)
    {
        return static_cast<long long>(db->audit_entries("812", area).size());
    }
};

TEST_F(PaymentRowsTest, ANewRowStartsAtVersionOneWithAuditAndOutbox)
{
    const Json document = {{"rider", "Kovács Anna"}, {"paid", false}, {"fee", 12000}};
    // The key is sent with blanks around it and comes back as r1 in the result and in the audit,
    // so rows are stored under the trimmed key.
    auto result = sync(change("  r1 ", document, 0));
    // Has to stop the test on failure: the [] lookups below would otherwise insert an empty record
    // and compare against that.
    ASSERT_EQ(result.accepted.count("r1"), 1u);
    EXPECT_EQ(result.accepted["r1"].version, 1);
    EXPECT_EQ(result.accepted["r1"].updated_by, "office-1");
    EXPECT_EQ(result.rows.at("r1").payload, document);
    EXPECT_TRUE(result.conflicts.empty());

    auto audit = db->audit_entries("812", "payments");
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].item_key, "r1");
    EXPECT_EQ(audit[0].payload, document);
    EXPECT_EQ(audit[0].changed_by, "office-1");
    auto queued = outbox();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0]["entity_type"], "payment_row");
    EXPECT_EQ(queued[0]["entity_version"], 1);
    // The outbox item nests the document under its own payload key, beside the time and the
    // writer. The time is the fixture clock's start value.
    EXPECT_EQ(queued[0]["payload"], (Json{{"payload", document},
                                          {"updated_at", "2026-05-01T10:00:00.000+00:00"},
                                          {"updated_by", "office-1"}}));
}

TEST_F(PaymentRowsTest, AStaleBaseIsAcceptedOnlyWhenTheDocumentIsUnchanged)
{
    const Json document = {{"paid", false}, {"fee", 12000}};
    sync(change("r1", document, 0));
    // Moves the clock so that the second write gets its own timestamp. The comparison below can
    // then tell version 2 from a record rewritten by the repeat.
    clock.advance(1s);
    sync(change("r1", {{"paid", false}, {"fee", 15000}}, 1), "office-2");
    const auto before_audit = audits("payments");
    const auto before_outbox = outbox();

    // Base 1 is behind stored version 2, but the document equals the stored one, so the change
    // counts as accepted without a write. The record still names office-2 and its time although
    // office-1 sent this change, and neither audit nor outbox grows.
    auto same = sync(change("r1", {{"paid", false}, {"fee", 15000}}, 1));
    EXPECT_EQ(Json(same.accepted.at("r1")), (Json{{"payload", {{"paid", false}, {"fee", 15000}}},
                                                  {"version", 2},
                                                  {"updated_at", "2026-05-01T10:00:01.000+00:00"},
                                                  {"updated_by", "office-2"}}));
    EXPECT_EQ(audits("payments"), before_audit);
    EXPECT_EQ(outbox(), before_outbox);

    // Same stale base, but paid now differs, so the change is refused. The conflict carries the
    // server's record at version 2, which gives the client what it needs to merge and try again.
    auto refused = sync(change("r1", {{"paid", true}, {"fee", 15000}}, 1));
    EXPECT_TRUE(refused.accepted.empty());
    EXPECT_EQ(refused.conflicts.at("r1").version, 2);
    EXPECT_EQ(refused.conflicts.at("r1").payload, (Json{{"paid", false}, {"fee", 15000}}));
    EXPECT_EQ(refused.rows.at("r1").version, 2);
}

TEST_F(PaymentRowsTest, ABaseVersionForARowTheServerLacksIsAConflict)
{
    // Base 3 claims knowledge of a row that is not stored. The conflict then holds a placeholder
    // with version 0 and nulls, and no row is created, so the same key sent with base 0 afterwards
    // is accepted as version 1.
    auto refused = sync(change("r9", {{"paid", false}}, 3));
    EXPECT_EQ(Json(refused.conflicts.at("r9")),
              (Json{{"payload", nullptr}, {"version", 0}, {"updated_at", nullptr}, {"updated_by", nullptr}}));
    EXPECT_TRUE(refused.rows.empty());
    EXPECT_EQ(sync(change("r9", {{"paid", false}}, 0)).accepted.at("r9").version, 1);
}

TEST_F(PaymentRowsTest, MalformedChangesAreSkippedWithoutATrace)
{
    // Of the six entries only the last is usable. The others are a bare number, a missing key, a
    // null key, a blank key and a payload that is not an object; each is passed over without
    // failing the batch.
    auto result = db->sync_payments("812",
                                    Json::array({42,
                                                 {{"payload", {{"a", 1}}}},
                                                 {{"row_key", nullptr}, {"payload", {{"a", 1}}}},
                                                 {{"row_key", "   "}, {"payload", {{"a", 1}}}},
                                                 {{"row_key", "r1"}, {"payload", "text"}},
                                                 {{"row_key", "r2"}, {"payload", {{"a", 1}}}}}),
                                    "office-1");
    EXPECT_EQ(result.accepted.size(), 1u);
    EXPECT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.accepted.at("r2").version, 1);
    EXPECT_EQ(audits(""), 1);

    // An empty batch still returns the event's current rows, so it works as a plain read.
    auto nothing = db->sync_payments("812", Json::array(), "office-1");
    EXPECT_TRUE(nothing.accepted.empty());
    EXPECT_EQ(nothing.rows.size(), 1u);
}

// One stored payment and one later write to it. The paid values are Json because the rule looks at
// truthiness, not just at booleans.
struct SettlementCase
{
    std::string name;
    Json stored_paid;
    std::string stored_note;
    Json incoming_paid;
    // True when the stored payment fields must win over the incoming ones.
    bool kept;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const SettlementCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettlementProtectionTest : public PaymentRowsTest, public testing::WithParamInterface<SettlementCase>
{};

// Protection covers paid, payment_method, payment_note and paid_at only. Fee and comment come from
// the incoming document in every case, so a protected row still accepts the rest of the write.
TEST_P(SettlementProtectionTest, OnlyASettlementPaymentSurvivesAnUnpaidWrite)
{
    const auto& c = GetParam();
    sync(change("r1",
                {{"paid", c.stored_paid},
                 {"payment_method", "Kártya"},
                 {"payment_note", c.stored_note},
                 {"paid_at", "2026-05-01T09:00:00"},
                 {"fee", 12000}},
                0));
    // Leaves out payment_method and paid_at on purpose: if they appear in the result, they can
    // only have come from the stored row.
    Json incoming = {{"paid", c.incoming_paid}, {"payment_note", ""}, {"fee", 13000}, {"comment", "új"}};
    auto result = sync(change("r1", incoming, 1), "office-2");
    const Json& stored = result.accepted.at("r1").payload;
    EXPECT_EQ(stored["fee"], 13000);
    EXPECT_EQ(stored["comment"], "új");
    if (c.kept) {
        // The stored value is kept as it was, so the text "igen" stays text and is not turned into
        // true.
        EXPECT_EQ(stored["paid"], c.stored_paid);
        EXPECT_EQ(stored["payment_method"], "Kártya");
        EXPECT_EQ(stored["payment_note"], c.stored_note);
        EXPECT_EQ(stored["paid_at"], "2026-05-01T09:00:00");
    } else {
        EXPECT_EQ(stored["paid"], c.incoming_paid);
        EXPECT_EQ(stored["payment_note"], "");
        // Without protection the write replaces the whole document, and a key it does not mention
        // disappears.
        EXPECT_FALSE(stored.contains("payment_method"));
    }
}

// The marker must be the very start of the note: a single leading blank is enough to lose
// protection, since the note is not trimmed. The stored row must also count as paid. GoogleTest
// needs the generated names to be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    PaymentRows, SettlementProtectionTest,
    testing::Values(SettlementCase{"SettlementNoteKeepsThePayment", true, "Elszámolás: 2026/00042", false,
                                   true},
                    SettlementCase{"AnyTrueValueCountsAsPaid", "igen", "Elszámolás:", nullptr, true},
                    SettlementCase{"OtherNoteIsNotProtected", true, "Készpénz", false, false},
                    SettlementCase{"NoteMustBeginWithTheMarker", true, " Elszámolás: 1", false, false},
                    SettlementCase{"UnpaidStoredRowIsNotProtected", false, "Elszámolás: 1", false, false}),
    [](const testing::TestParamInfo<SettlementCase>& info) { return info.param.name; });

TEST_F(PaymentRowsTest, AProtectedKeyTheStoredRowLacksBecomesNull)
{
    sync(change("r1", {{"paid", true}, {"payment_note", "Elszámolás: 7"}}, 0));
    // The protected keys are restored as a group. The incoming payment_method is overwritten with
    // null because the stored row had none, and paid_at appears as null although neither side sent
    // it. This prevents a mix of old and new payment details.
    auto result = sync(change("r1", {{"paid", false}, {"payment_method", "Átutalás"}}, 1));
    EXPECT_EQ(result.accepted.at("r1").payload, (Json{{"paid", true},
                                                      {"payment_note", "Elszámolás: 7"},
                                                      {"payment_method", nullptr},
                                                      {"paid_at", nullptr}}));
}

TEST_F(PaymentRowsTest, AmountsOfExtraOperationsSurviveARowWrite)
{
    sync(change("r1", {{"extras", {{"Box", 3000}, {"Áram", 1500}}}}, 0));
    // Each applied operation raises the version by one, from 1 to 4, which is the base used
    // further down. Box becomes 3000 + 2000 = 5000, while Széna goes to 800 and back to 0 and so
    // drops out of the extras.
    apply(Json::array({extra("op-1", "r1", "Box", 2000), extra("op-2", "r1", "Széna", 800),
                       extra("op-3", "r1", "Széna", -800)}));
    EXPECT_EQ(db->payment_rows("812").at("r1").payload["extras"], (Json{{"Box", 5000.0}, {"Áram", 1500}}));

    // A machine that missed the operations sends its older amounts.
    auto result = sync(change("r1", {{"extras", {{"Box", 3000}, {"Széna", 800}, {"Áram", 1200}}}}, 4));
    EXPECT_EQ(result.accepted.at("r1").version, 5);
    // Labels touched by operations follow the server: Box stays 5000 instead of 3000, and Széna is
    // removed although it was sent as 800. Áram was never touched by an operation, so the incoming
    // 1200 replaces 1500.
    EXPECT_EQ(result.accepted.at("r1").payload["extras"], (Json{{"Box", 5000.0}, {"Áram", 1200}}));

    // With no extras in the document, Box is put back from the server while Áram vanishes, because
    // only amounts changed by operations are protected.
    auto without_extras = sync(change("r1", {{"note", "x"}}, 5));
    EXPECT_EQ(without_extras.accepted.at("r1").payload, (Json{{"note", "x"}, {"extras", {{"Box", 5000.0}}}}));
}

TEST_F(PaymentRowsTest, ARepeatedOperationChangesTheAmountOnce)
{
    const Json operation = extra("op-1", "r1", "Box", 2500, {{"rider", "Kovács Anna"}});
    auto first = apply(Json::array({operation}));
    auto second = apply(Json::array({operation}));
    // The id is also checked within one batch, so the pair adds nothing. A repeated operation
    // still returns its current row, which lets a client that lost the first answer catch up.
    auto both = apply(Json::array({operation, operation}));
    EXPECT_EQ(first.rows.at("r1").version, 1);
    EXPECT_EQ(Json(second.rows.at("r1")), Json(first.rows.at("r1")));
    EXPECT_EQ(both.rows.at("r1").payload["extras"]["Box"], 2500.0);
    EXPECT_EQ(audits("extra_items"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM applied_extra_operations"), 1);
}

struct DeltaCase
{
    std::string name;
    Json start; // amount of the label before the operation, null when absent
    Json delta;
    bool applied;
    // Expected "after" value in the audit entry; it has meaning only when applied is true.
    double after;
    bool label_present;
};

void PrintTo(const DeltaCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExtraDeltaTest : public PaymentRowsTest, public testing::WithParamInterface<DeltaCase>
{};

TEST_P(ExtraDeltaTest, SmallDeltasAndAmountsFollowTheirThresholds)
{
    const auto& c = GetParam();
    Json base = {{"rider", "Kovács Anna"}};
    if (!c.start.is_null())
        base["extras"] = {{"Box", c.start}};
    // Creates the row first, so an applied operation gives version 2 and a skipped one leaves
    // version 1.
    sync(change("r1", base, 0));
    auto result = apply(Json::array({extra("op-1", "r1", "Box", c.delta)}));
    auto audit = db->audit_entries("812", "extra_items");
    // A skipped operation returns no row at all, unlike a repeated one, and leaves no audit entry.
    if (!c.applied) {
        EXPECT_TRUE(result.rows.empty());
        EXPECT_TRUE(audit.empty());
        EXPECT_EQ(db->payment_rows("812").at("r1").version, 1);
        return;
    }
    ASSERT_EQ(audit.size(), 1u);
    // When the label is removed, the audit records the amount as 0 and not the tiny remainder: 1.0
    // - 0.991 leaves about 0.009, logged as 0.0.
    EXPECT_DOUBLE_EQ(audit[0].payload["after"].get<double>(), c.after);
    const Json& extras = result.rows.at("r1").payload["extras"];
    EXPECT_EQ(extras.contains("Box"), c.label_present);
    if (c.label_present) {
        EXPECT_DOUBLE_EQ(extras["Box"].get<double>(), c.after);
    }
    EXPECT_EQ(result.rows.at("r1").version, 2);
}

// Two separate limits are probed. A delta of 0.004 in either direction is ignored, while 0.009 is
// applied; an amount of 0.009 is then dropped, while 0.01 stays. Numeric text with blanks around
// it is read as a number, so 10 and " 2.5 " give 12.5.
INSTANTIATE_TEST_SUITE_P(
    PaymentRows, ExtraDeltaTest,
    testing::Values(DeltaCase{"DeltaOf0004IsIgnored", nullptr, 0.004, false, 0, false},
                    DeltaCase{"NegativeDeltaOf0004IsIgnored", 100, -0.004, false, 0, false},
                    DeltaCase{"DeltaOf0009IsAppliedButTheAmountIsRemoved", nullptr, 0.009, true, 0.0, false},
                    DeltaCase{"AmountFallingTo0009IsRemoved", 1.0, -0.991, true, 0.0, false},
                    DeltaCase{"AmountOf001Stays", nullptr, 0.01, true, 0.01, true},
                    DeltaCase{"DeltaAsNumberText", 10, " 2.5 ", true, 12.5, true},
                    DeltaCase{"UnreadableDeltaIsSkipped", 10, "sok", false, 0, false},
                    DeltaCase{"MissingDeltaIsSkipped", 10, nullptr, false, 0, false}),
    [](const testing::TestParamInfo<DeltaCase>& info) { return info.param.name; });

TEST_F(PaymentRowsTest, AnOperationOnAMissingRowStartsFromItsBasePayload)
{
    // Row key and label are both untidy here. Outer blanks go and inner runs shrink to one, so the
    // label meets the base's existing entry: 1000 + 4000 = 5000 rather than a second label.
    Json operation = extra("op-1", " r7 ", "  Box   bérlés ", 4000,
                           {{"rider", "Kovács Anna"}, {"extras", {{"Box bérlés", 1000}}}});
    auto result = apply(Json::array({operation}), "office-3");
    const auto& record = result.rows.at("r7");
    // Base payload and delta are stored in one step, so the new row starts at 1, not 2.
    EXPECT_EQ(record.version, 1);
    EXPECT_EQ(record.payload, (Json{{"rider", "Kovács Anna"}, {"extras", {{"Box bérlés", 5000.0}}}}));
    EXPECT_EQ(result.server_time, "2026-05-01T10:00:00.000+00:00");

    auto audit = db->audit_entries("812", "extra_items");
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].item_key, "r7");
    EXPECT_EQ(audit[0].version, 1);
    EXPECT_EQ(audit[0].changed_by, "Kiss Éva");
    // The audit keeps the operation as sent, with the blanks in its row key and label; only
    // item_key is tidied. The base payload is left out, and before, after and the numeric delta
    // are set.
    Json expected = operation;
    expected.erase("base_payload");
    expected["before"] = 1000.0;
    expected["after"] = 5000.0;
    expected["delta"] = 4000.0;
    EXPECT_EQ(audit[0].payload, expected);

    auto queued = outbox();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0]["entity_key"], "r7");
    // The row's writer is the client, while the audit above names the operator.
    EXPECT_EQ(queued[0]["payload"]["updated_by"], "office-3");
}

TEST_F(PaymentRowsTest, TheWriterOfAnExtraIsTheOperatorElseTheClientCutTo120)
{
    Json unnamed = extra("op-1", "r1", "Box", 1);
    unnamed.erase("operator");
    Json long_name = extra("op-2", "r1", "Box", 1);
    long_name["operator"] = std::string(130, 'a');
    apply(Json::array({unnamed, long_name}), "office-9");
    auto audit = db->audit_entries("812", "extra_items");
    ASSERT_EQ(audit.size(), 2u);
    // Entries come newest first, so index 0 is the second operation, with its 130 letters cut to
    // 120, and index 1 is the one without an operator.
    EXPECT_EQ(audit[0].changed_by, std::string(120, 'a'));
    EXPECT_EQ(audit[1].changed_by, "office-9");
}

TEST_F(PaymentRowsTest, OperationIdsAreTrimmedAndCutTo100Characters)
{
    const std::string long_id(100, 'f');
    // Both ids shrink to the same 100 letters, so the second counts as a repeat and Box ends at 1,
    // not 2. Blanks must go before the cut; otherwise the first id would keep just 99 letters.
    apply(Json::array({extra(" " + long_id + "1", "r1", "Box", 1), extra(long_id + "2", "r1", "Box", 1)}));
    EXPECT_EQ(db->payment_rows("812").at("r1").payload["extras"]["Box"], 1.0);
    EXPECT_EQ(column("SELECT operation_id AS value FROM applied_extra_operations"),
              std::vector<std::string>{long_id});
}

TEST_F(PaymentRowsTest, AMalformedValueRollsTheWholeBatchBack)
{
    // The stored amount itself is unreadable here. That makes an operation throw, whereas an
    // unreadable delta is merely skipped.
    sync(change("r2", {{"extras", {{"Box", "sok"}}}}, 0));
    const auto outbox_before = outbox();
    const auto audits_before = audits("");
    // The valid operation comes first so that there is work to undo when the second one fails.
    EXPECT_ANY_THROW(apply(Json::array({extra("op-1", "r1", "Box", 100), extra("op-2", "r2", "Box", 100)})));
    EXPECT_ANY_THROW(apply(Json::array({extra("op-3", "r3", "Box", 100, "not an object")})));
    EXPECT_EQ(db->payment_rows("812").count("r1"), 0u);
    // The ids must be rolled back with the amounts. If op-1 stayed recorded, sending it again
    // would be taken for a repeat and its amount would be lost.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM applied_extra_operations"), 0);
    EXPECT_EQ(audits(""), audits_before);
    EXPECT_EQ(outbox(), outbox_before);

    // The connection is usable again after the rollback.
    EXPECT_EQ(apply(Json::array({extra("op-1", "r1", "Box", 100)})).rows.at("r1").version, 1);
}

TEST_F(PaymentRowsTest, TwoThreadsAddingExtrasToOneRowBothLand)
{
    sync(change("r1", {{"rider", "Kovács Anna"}}, 0));
    constexpr int PER_THREAD = 40;
    // The machine name is part of each id; with bare counters the two threads would send equal ids
    // and half of the operations would be ignored as repeats.
    auto worker = [&](const std::string& machine) {
        for (int i = 0; i < PER_THREAD; ++i)
            db->apply_extra_operations(
                "812", Json::array({extra(machine + "-" + std::to_string(i), "r1", "Box", 1)}), machine);
        // Runs on the worker itself, as its last step, because it concerns the calling thread's
        // connection.
        db->close_thread_connection();
    };
    std::thread a(worker, "office-1");
    std::thread b(worker, "office-2");
    a.join();
    b.join();
    const auto row = db->payment_rows("812").at("r1");
    EXPECT_EQ(row.payload["extras"]["Box"], 2.0 * PER_THREAD);
    // One version for the first write plus one for each operation gives 1 + 80 = 81. A lost update
    // would show up here or in the amount.
    EXPECT_EQ(row.version, 1 + 2 * PER_THREAD);
    EXPECT_EQ(audits("extra_items"), 2 * PER_THREAD);
}

TEST_F(PaymentRowsTest, TwoPlainWritesOnOneVersionGiveOneAcceptanceAndOneConflict)
{
    sync(change("r1", {{"fee", 1}}, 0));
    // Each thread fills its own result, and the main thread reads them only after both joins, so
    // no lock is needed.
    PaymentSyncResult first;
    PaymentSyncResult second;
    std::thread a([&] {
        first = sync(change("r1", {{"fee", 2}}, 1), "office-1");
        db->close_thread_connection();
    });
    std::thread b([&] {
        second = sync(change("r1", {{"fee", 3}}, 1), "office-2");
        db->close_thread_connection();
    });
    a.join();
    b.join();
    // Either thread may win, so only the sums are fixed. The loser finds version 2 against its
    // base 1, and the fees must differ, since an identical document would be accepted despite the
    // stale base.
    EXPECT_EQ(first.accepted.size() + second.accepted.size(), 1u);
    EXPECT_EQ(first.conflicts.size() + second.conflicts.size(), 1u);
    EXPECT_EQ(db->payment_rows("812").at("r1").version, 2);
}

TEST_F(PaymentRowsTest, ClearingDeletesRowsButKeepsAppliedOperations)
{
    apply(Json::array({extra("op-1", "r1", "Box", 5000)}));
    sync(change("r2", {{"fee", 1}}, 0));
    // Counts both rows, the one created by an operation and the one created by a plain write.
    Json cleared = db->clear_payments("812", "office-1");
    EXPECT_EQ(cleared, (Json{{"cleared", 2}, {"rows", Json::object()}}));
    EXPECT_TRUE(db->payment_rows("812").empty());

    // The old operation stays applied, and its amount does not come back into rows written afresh.
    EXPECT_TRUE(apply(Json::array({extra("op-1", "r1", "Box", 5000)})).rows.empty());
    // Base 0 works again because the row is gone. The incoming 3000 stands, so an operation
    // applied before the clearing no longer protects its label.
    auto fresh = sync(change("r1", {{"extras", {{"Box", 3000}}}}, 0));
    EXPECT_EQ(fresh.accepted.at("r1").payload["extras"]["Box"], 3000);

    // In the payments area the newest entry is the fresh r1 write, so the marker of the clearing
    // sits at index 1, ahead of the older r2 write.
    auto marker = db->audit_entries("812", "payments")[1];
    EXPECT_EQ(marker.item_key, "__factory_reset__");
    EXPECT_EQ(marker.version, 0);
    EXPECT_EQ(marker.payload, Json::object());
}

TEST_F(PaymentRowsTest, ClearingAnEventWithoutRowsStillLeavesItsMarks)
{
    // Clearing is recorded even when there is nothing to delete: the audit marker and the outbox
    // reset are both still written.
    Json cleared = db->clear_payments("813", "office-1");
    EXPECT_EQ(cleared["cleared"], 0);
    auto audit = db->audit_entries("813");
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].area, "payments");
    EXPECT_EQ(audit[0].item_key, "__factory_reset__");
    auto queued = outbox();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0]["entity_type"], "event_reset");
    EXPECT_EQ(queued[0]["entity_key"], "payments");
    EXPECT_EQ(queued[0]["entity_version"], 0);
    EXPECT_EQ(queued[0]["payload"], (Json{{"scope", "payments"}, {"updated_by", "office-1"}}));
}

TEST_F(PaymentRowsTest, AuditLimitIsHeldBetweenOneAndTenThousand)
{
    {
        // One transaction holds all the inserts and is committed before the reads below. 10050
        // rows are just enough to exceed the upper limit of 10000.
        WriteTransaction transaction(db->connection());
        auto insert = db->connection().prepare("INSERT INTO audit_log VALUES (NULL, '812', ?, 'r1', 1, ?, "
                                               "'2026-05-01T10:00:00.000+00:00', 'x')");
        // Rows alternate between the areas, 5025 each, so a result of 10000 is possible only when
        // an empty area means no filter. The last row is odd and lands in payments with the only
        // readable payload.
        for (int i = 0; i < 10050; ++i) {
            insert.reset();
            insert.bind_all(i % 2 ? "payments" : "extra_items", i == 10049 ? "{\"last\":true}" : "nem json")
                .run();
        }
        transaction.commit();
    }
    // Zero behaves like a missing limit and gives 2000, while a negative one is raised to 1.
    const std::vector<std::pair<std::optional<long long>, std::size_t>> cases = {
        {std::nullopt, 2000}, {0, 2000}, {50000, 10000}, {-5, 1}, {1, 1}, {7, 7}, {10000, 10000}};
    for (const auto& [limit, expected] : cases)
        EXPECT_EQ(db->audit_entries("812", "", limit).size(), expected) << limit.value_or(-1);

    auto newest = db->audit_entries("812", "", 2);
    EXPECT_EQ(newest[0].payload, (Json{{"last", true}}));
    // A stored payload that is not valid JSON is returned as a plain string instead of failing the
    // whole read.
    EXPECT_EQ(newest[1].payload, "nem json");
    EXPECT_GT(newest[0].id, newest[1].id);
    for (const auto& entry : db->audit_entries("812", "payments", 10))
        EXPECT_EQ(entry.area, "payments");
}

TEST_F(PaymentRowsTest, SettlementsComeInCommitOrderWithTheirTowerStatus)
{
    auto& connection = db->connection();
    auto insert =
        connection.prepare("INSERT INTO accounting_settlements VALUES ('812', ?, ?, ?, ?, 'office')");
    // Goes in first but carries the later time, so the expected order shows that sorting follows
    // the time, not the insertion.
    insert.bind_all("s-b", R"({"paid":true})", 2, "2026-05-01T10:00:02.000+00:00").run();
    insert.reset();
    insert.bind_all("s-a", R"({"id":"kept","paid":false})", 1, "2026-05-01T10:00:01.000+00:00").run();
    insert.reset();
    // An array and a broken text, both with the earliest time. Neither is an object, so both are
    // left out of the result without an error.
    insert.bind_all("s-c", R"([1,2])", 1, "2026-05-01T10:00:00.000+00:00").run();
    insert.reset();
    insert.bind_all("s-d", "{hibas", 1, "2026-05-01T10:00:00.000+00:00").run();

    // Settlements accompany the answer to a payment sync, even though this change concerns an
    // unrelated row.
    auto result = sync(change("r1", {{"fee", 1}}, 0));
    EXPECT_EQ(
        result.settlements,
        Json::array({{{"id", "kept"}, {"paid", false}, {"tower_status", "committed"}, {"tower_version", 1}},
                     {{"id", "s-b"}, {"paid", true}, {"tower_status", "committed"}, {"tower_version", 2}}}));
}

} // namespace
} // namespace vyx::net::venue::test
