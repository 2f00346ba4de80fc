/*
 * Follows an extra item through its records: additions are reduced to one audit record per row and
 * label, those records are matched with the extras the rows hold to list other operators' costs,
 * and each change is turned into an operation document and an activity log entry. The audit key,
 * built from the row key and the label, is what ties these steps together. The last tests write to
 * a real journal through a fixture that redirects the log paths, and compare its text with the
 * entry built for the same change.
 */
#include "payments/extra_items.h"

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "app/activity_log.h"
#include "common/files.h"
#include "payments/checkout_settlements.h"
#include "payments/payment_book.h"
#include "payment_test_rows.h"

namespace vyx::payments
{
namespace
{

using test::charge;

// Builds a row with the given extras already on it. The row key follows from the licence and horse
// number, for example 101|H1, and the audit records in these tests have to use the same text to
// match.
PaymentRow horse_row(const std::string& licence, const std::string& rider, const std::string& horse_no,
                     const std::string& horse, std::vector<std::pair<std::string, double>> extras = {})
{
    PaymentRow row(charge(licence, rider, horse_no, horse));
    for (auto& [label, amount] : extras)
        row.extras.set(label, amount);
    return row;
}

TEST(ExtraAuditIndex, KeepsTheLatestAdditionPerRowAndLabel)
{
    struct Case
    {
        const char* name;
        const char* entries;
        std::map<std::string, std::string> expected; // key -> "operator|delta|quantity|external"
    };
    // Built with the production function, so the expectations do not depend on how the key is
    // spelled inside.
    const std::string anna_hay = extra_audit_key("101|H1", "Kis széna");
    // The removal at 11:00 is later than the addition at 10:00 and still does not displace it.
    // Venue entries use other field names and keep label, delta and quantity in a nested payload.
    // A missing delta means 1, but an empty one or a boolean makes the entry unusable, as does a
    // missing timestamp or an empty row key. When nothing usable is left the index is empty.
    const Case cases[] = {
        {"a removal is not an addition",
         R"([{"row_key": "101|H1", "label": "Kis széna", "delta": -1500, "timestamp": "2026-05-01T11:00:00"},
             {"row_key": "101|H1", "label": "Kis széna", "delta": 1500, "timestamp": "2026-05-01T10:00:00",
              "operator": "Anna"}])",
         {{anna_hay, "Anna|1500|1|false"}}},
        {"venue entries name the writer and carry an operation id",
         R"([{"item_key": "101|H1", "changed_at": "2026-05-01T10:00:00Z", "changed_by": "Béla",
              "payload": {"label": " KIS SZÉNA ", "delta": 3000, "quantity": 2, "operation_id": "ab"}}])",
         {{anna_hay, "Béla|3000|2|true"}}},
        {"a missing delta counts as one, a missing operator as unknown, quantity at least one",
         R"([{"row_key": "101|H1", "label": "Kis széna", "timestamp": "t1", "quantity": 0}])",
         {{anna_hay, "Ismeretlen kezelő|1|1|false"}}},
        {"empty or unreadable deltas and incomplete entries are passed over",
         R"([{"row_key": "101|H1", "label": "Kis széna", "timestamp": "t1", "delta": ""},
             {"row_key": "101|H1", "label": "Kis széna", "timestamp": "t1", "delta": true},
             {"row_key": "101|H1", "label": "Kis széna", "delta": 5},
             {"row_key": "", "label": "Kis széna", "delta": 5, "timestamp": "t1"},
             "not an entry"])",
         {}},
        {"on equal times the first stays",
         R"([{"row_key": "101|H1", "label": "Kis széna", "delta": 100, "timestamp": "t1", "operator": "A"},
             {"row_key": "101|H1", "label": "kis széna", "delta": 200, "timestamp": "t1", "operator": "B"}])",
         {{anna_hay, "A|100|1|false"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto index = extra_audit_index(StateJson::parse(c.entries));
        std::map<std::string, std::string> got;
        // Each record is flattened to one text, such as "Anna|1500|1|false", so that a single map
        // comparison covers keys and values and a failure prints them readably.
        for (const auto& [key, record] : index)
            got[key] = record["operator"].get<std::string>() + "|" +
                       std::to_string(std::lround(record["delta"].get<double>())) + "|" +
                       std::to_string(record["quantity"].get<long long>()) + "|" +
                       (record["external"].get<bool>() ? "true" : "false");
        EXPECT_EQ(got, c.expected);
    }
}

TEST(ExtraAuditIndex, TheStateFileMergeFollowsTheSameRule)
{
    std::map<std::string, StateJson> audit;
    // The later record comes first in the list, so the result depends on the timestamps and not on
    // the last entry winning. It has no delta, and must neither be dropped for that nor take the
    // 700 of the older one.
    merge_extra_item_audit(audit, StateJson::parse(R"([
        {"row_key": "101|H1", "label": "Áram", "timestamp": "2026-05-01T10:00:00", "operator": "A"},
        {"row_key": "101|H1", "label": "Áram", "delta": 700, "timestamp": "2026-05-01T09:00:00"}])"));
    ASSERT_EQ(audit.size(), 1u);
    const StateJson& record = audit.begin()->second;
    EXPECT_EQ(record["delta"], 1.0) << "a record without a delta is an addition of one";
    EXPECT_EQ(record["operator"], "A");
    EXPECT_FALSE(record["external"].get<bool>());
}

TEST(ExternalStaffCosts, ListsOtherOperatorsItemsTheRowsStillHold)
{
    std::vector<PaymentRow> rows = {
        horse_row("101", "Kovács Anna", "H1", "Villám", {{"Kis széna", 3000}, {"Áram", 2000}}),
        horse_row("102", "Szabó Péter", "H2", "Szellő", {{"Kis széna", 1600}, {"Nagy széna", 0}}),
        horse_row("103", "Nagy Éva", "H3", "Csillag", {{"Kis szalma", 900}}),
    };
    // The first record covers a quantity of 2, so its 3000 is listed as a unit price of 1500; the
    // record without a quantity keeps its full 1600.
    const StateJson records = StateJson::parse(R"([
        {"row_key": "101|H1", "label": "Kis széna", "delta": 3000, "quantity": 2, "operator": "Béla",
         "timestamp": "2026-05-01T10:00:00", "note": "reggel"},
        {"row_key": "102|H2", "label": "Kis széna", "delta": 1600, "operator": "Béla", "timestamp": "2026-05-01T11:00:00"},
        {"row_key": "101|H1", "label": "Áram", "delta": 2000, "operator": "KATA", "timestamp": "2026-05-01T12:00:00"},
        {"row_key": "102|H2", "label": "Nagy széna", "delta": 800, "operator": "Béla", "timestamp": "2026-05-01T12:00:00"},
        {"row_key": "103|H3", "label": "Kis szalma", "delta": 900, "operator": "Béla", "timestamp": "2026-05-01T09:00:00"}])");
    const auto audit = extra_audit_index(records);
    // The last argument is the operator whose own entries are left out. It is compared without
    // regard to case: "kata" also hides the record written by "KATA".
    const auto costs = external_staff_costs(rows, {}, audit, "kata");
    const std::vector<ExternalStaffCost> expected = {
        {"Kis szalma", 900, "Béla", "2026-05-01T09:00:00", ""},
        {"Kis széna", 1500, "Béla", "2026-05-01T10:00:00", "reggel"},
        {"Kis széna", 1600, "Béla", "2026-05-01T11:00:00", ""},
    };
    // Kata's own power and the hay of 0 that no row holds any more are left out; one label at two unit
    // prices is listed twice.
    EXPECT_EQ(costs, expected);
}

TEST(ExternalStaffCosts, OneLabelAndPriceOnSeveralRowsIsListedOnceWithTheLatestRecord)
{
    // The labels differ only in case and the price is 500 on both rows, so they merge into one
    // line.
    std::vector<PaymentRow> rows = {horse_row("101", "A", "H1", "X", {{"Áram", 500}}),
                                    horse_row("102", "B", "H2", "Y", {{"áram", 500}})};
    // Both times are t2. These records belong to different rows and so have separate audit keys,
    // and here the later one wins; two records under the same key with equal times keep the first
    // instead.
    const auto audit = extra_audit_index(StateJson::parse(R"([
        {"row_key": "101|H1", "label": "Áram", "delta": 500, "operator": "Béla", "timestamp": "t2"},
        {"row_key": "102|H2", "label": "áram", "delta": 500, "operator": "Dóra", "timestamp": "t2"}])"));
    const auto costs = external_staff_costs(rows, {}, audit, "");
    ASSERT_EQ(costs.size(), 1u);
    EXPECT_EQ(costs[0].operator_name, "Dóra") << "a later record wins a tie";
}

TEST(ExtraUsageCounts, CountsRowsPerFoldedLabel)
{
    // The negative amount counts as use, while 0.001 is too small to count, so hay does not appear
    // at all. Áram and ÁRAM share the folded key and give 2.
    std::vector<PaymentRow> rows = {horse_row("101", "A", "H1", "X", {{"Áram", 500}, {"Kis széna", 0.001}}),
                                    horse_row("102", "B", "H2", "Y", {{"ÁRAM", -500}}),
                                    horse_row("103", "C", "H3", "Z")};
    const std::map<std::string, int> expected = {{"áram", 2}};
    EXPECT_EQ(extra_usage_counts(rows), expected);
}

TEST(ExtraItemOperation, CarriesTheRowAndItsAmountBeforeTheChange)
{
    struct Case
    {
        const char* name;
        PaymentRow row;
        double before;
        // Empty means that the label must be absent from the base payload, not present with a
        // zero.
        std::optional<double> base_amount;
        const char* target_type;
        const char* target_name;
    };
    PaymentRow rider_only;
    rider_only.license_no = "101";
    rider_only.rider_name = " Kovács Anna ";
    rider_only.payment_key = "101|";
    // The row passed in has already been changed: it holds 6000 after 3000 was added, so the
    // earlier amount of 3000 cannot be read from it and has to be given separately. In the second
    // case 0.004 is treated as nothing held.
    const Case cases[] = {
        {"a horse row that held 3000", horse_row("101", "Kovács Anna", "H1", "Villám", {{"Kis széna", 6000}}),
         3000, 3000, "horse", "Villám"},
        {"a rider-only row that held nothing", rider_only, 0.004, std::nullopt, "rider", "Kovács Anna"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExtraItemOperation operation =
            extra_item_operation(c.row, "Kis széna", 3000, c.before, "Kata", 2, "reggel");
        // The id is 32 lower-case hexadecimal digits, the text form of 16 bytes.
        EXPECT_EQ(operation.operation_id.size(), 32u);
        EXPECT_EQ(operation.operation_id.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(operation.row_key, row_key(c.row));
        EXPECT_EQ(operation.target_type, c.target_type);
        EXPECT_EQ(operation.target_name, c.target_name);
        const StateJson json = operation.to_json();
        EXPECT_EQ(json["delta"], 3000.0);
        EXPECT_EQ(json["quantity"], 2);
        EXPECT_EQ(json["operator"], "Kata");
        // Refers into json, which must stay alive while the extras are checked.
        const StateJson& extras = json["base_payload"]["extras"];
        if (c.base_amount)
            EXPECT_EQ(extras.value("Kis széna", 0.0), *c.base_amount);
        else
            EXPECT_FALSE(extras.contains("Kis széna"));
    }
    const auto removal = extra_item_operation(cases[0].row, "Kis széna", -6000, 6000, "Kata");
    // A quantity that was not given is written as an explicit null, so the key is still there for
    // readers of the document.
    EXPECT_TRUE(removal.to_json()["quantity"].is_null());
    // The same change made twice gets two different ids, so the operations stay distinguishable
    // even when all their contents agree.
    EXPECT_NE(removal.operation_id,
              extra_item_operation(cases[0].row, "Kis széna", -6000, 6000, "Kata").operation_id);
}

TEST(ExtraChangeEntry, NamesTheTargetAmountAndOptionalParts)
{
    // Has neither a name nor a horse, which brings out both placeholders: "Ismeretlen címzett" for
    // the target and a dash for the rider.
    PaymentRow rider_only;
    rider_only.license_no = "101";
    struct Case
    {
        const char* name;
        PaymentRow row;
        double amount;
        std::optional<int> quantity;
        const char* note;
        const char* details;
    };
    const Case cases[] = {
        {"horse with quantity and note", horse_row("101", "Kovács Anna", "H1", "Villám"), 3000, 2, "reggel",
         "Ló: Villám | lovas: Kovács Anna | tétel: Kis széna | összeg: 3 000 Ft | mennyiség: 2 | "
         "megjegyzés: reggel"},
        {"removal from a nameless rider row", rider_only, -1500, std::nullopt, "",
         "Lovas: Ismeretlen címzett | lovas: — | tétel: Kis széna | összeg: 1 500 Ft"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entry = extra_change_entry("Extra tétel hozzáadva", c.row, "555", "Kis széna", c.amount,
                                              c.quantity, c.note);
        EXPECT_EQ(entry.details, c.details);
        // The details show the amount without its sign, 1 500 Ft for the removal, so the metadata
        // is where -1500 can still be told from an addition.
        EXPECT_EQ(entry.metadata["amount"], c.amount);
        EXPECT_EQ(entry.metadata["event_id"], "555");
        EXPECT_EQ(entry.metadata["quantity"].is_null(), !c.quantity.has_value());
    }
}

// Points the activity log at files below the temporary data folder, so each test starts with its
// own journal and can count the entries it wrote.
class ExtraChangeLog : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because the log paths are built from data_dir().
        TempDataDirTest::SetUp();
        app::set_activity_log_paths(app::ActivityLogPaths{data_dir() / "logs/activity-log.jsonl",
                                                          data_dir() / "fallback/activity-log.jsonl"});
    }
    void TearDown() override
    {
        // The paths are set through a free function and outlive the fixture object; without this
        // reset later tests would keep logging to the folder of a finished one.
        app::set_activity_log_paths(std::nullopt);
        TempDataDirTest::TearDown();
    }
};

TEST_F(ExtraChangeLog, OnlyAdditionsReachTheAudit)
{
    const PaymentRow row = horse_row("101", "Kovács Anna", "H1", "Villám");
    std::map<std::string, StateJson> audit;
    // The amount is positive here, yet nothing reaches the audit, so the action text takes part in
    // the decision and not just the sign.
    EXPECT_FALSE(
        log_extra_change(audit, "Extra tétel eltávolítva", row, "101|H1", "555", "Áram", 700, "Kata"));
    EXPECT_FALSE(log_extra_change(audit, "Törlés mindenkinél", row, "101|H1", "555", "Áram", -700, "Kata"));
    EXPECT_TRUE(audit.empty());
    // The action is recognised in capitals too, and the quantity of 0 is stored as 1.
    EXPECT_TRUE(
        log_extra_change(audit, "Extra tétel HOZZÁADVA", row, "101|H1", "555", "Áram", 700, "Kata", 0));
    ASSERT_EQ(audit.size(), 1u);
    const StateJson& record = audit.at(extra_audit_key("101|H1", "áram"));
    EXPECT_EQ(record["operator"], "Kata");
    EXPECT_EQ(record["quantity"], 1);
    EXPECT_EQ(record["external"], false);
    // A time such as 2026-05-01T10:05:00 has 19 characters and an offset such as +02:00 adds 6,
    // which makes 25.
    EXPECT_EQ(record["timestamp"].get<std::string>().size(), 25u) << "seconds and the UTC offset";

    // All three calls are logged, including the two that returned false: the return value speaks
    // of the audit, not of the journal.
    const auto entries = app::read_activities();
    ASSERT_EQ(entries.size(), 3u);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.category, "Extra tételek");
        EXPECT_EQ(entry.operator_name, "Kata");
        EXPECT_EQ(entry.metadata["label"], "Áram");
    }
    EXPECT_EQ(entries[1].metadata["amount"], -700.0);
}

// The journal lines of a batch of changes carry the metadata text the entry's document gives.
TEST_F(ExtraChangeLog, EachChangesLineHoldsTheTextOfItsEntrysMetadata)
{
    struct Case
    {
        const char* name;
        PaymentRow row;
        double amount;
        std::optional<int> quantity;
        std::string note;
    };
    PaymentRow nameless;
    nameless.license_no = "102";
    // The values are picked for places where two ways of writing JSON could differ: 0.1 + 0.2
    // needs all its digits to read back exactly, 1e-7 and 1e20 may be written with an exponent,
    // and quotes, tabs, backslashes and the control character \x01 need escaping. A quantity of 0
    // must also stay apart from none.
    const Case cases[] = {
        {"horse, quantity and note", horse_row("101", "Kovács Anna", "H1", "Villám"), 3000, 2, "reggel"},
        {"nameless rider, a removal", nameless, -1500, std::nullopt, ""},
        {"texts to escape", horse_row("103", "Kiss \"Öcsi\"\tÉva", "H3", "Ló\n\\"), 0.1 + 0.2, 0, "\x01"},
        {"amounts the writers part on", horse_row("104", "Nagy Béla", "H4", "Bogár"), 1e-7, std::nullopt, ""},
        {"a large amount", horse_row("105", "Tóth Cili", "H5", "Szél"), 1e20, 12, "ő"},
    };
    std::map<std::string, StateJson> audit;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The journal grows from case to case, so each one checks that exactly one entry was
        // added.
        const std::size_t before = app::read_activities().size();
        // The change holds a pointer to the row, not a copy, so the row has to outlive the call.
        log_extra_changes(audit, "Extra tétel eltávolítva",
                          {ExtraChangeRow{&c.row, row_key(c.row), c.amount}}, "555", "Kis széna", "Kata",
                          c.quantity, c.note);
        const std::string journal = *common::read_file(data_dir() / "logs/activity-log.jsonl");
        // Takes the last line. The search starts at size - 2 to step over the newline that ends
        // the journal. For the very first line rfind finds nothing, and npos + 1 wraps round to 0,
        // the start of the text.
        const std::string line = journal.substr(journal.rfind('\n', journal.size() - 2) + 1);
        const ExtraChangeEntry expected = extra_change_entry("Extra tétel eltávolítva", c.row, "555",
                                                             "Kis széna", c.amount, c.quantity, c.note);
        const std::size_t at = line.find(R"("metadata":)");
        ASSERT_NE(at, std::string::npos);
        // Skips the 11 characters of the "metadata": key and drops the closing brace and the
        // newline at the end, so metadata has to remain the last key of the line. Comparing the
        // text instead of parsed values is what reveals differences in number format, escaping or
        // key order.
        EXPECT_EQ(line.substr(at + 11, line.size() - at - 11 - 2), expected.metadata.dump());
        const auto entries = app::read_activities();
        ASSERT_EQ(entries.size(), before + 1);
        EXPECT_EQ(entries.back().details, expected.details);
        EXPECT_EQ(entries.back().action, "Extra tétel eltávolítva");
    }
}

} // namespace
} // namespace vyx::payments
