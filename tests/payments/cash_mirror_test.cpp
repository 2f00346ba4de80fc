/*
 * Drives cash settlements through sync_cash_settlements_batch into a ledger file in a temporary
 * folder and reads the booked entries back from disk. The fixture opens a new CashLedger for each
 * pass and each read, so the JSON file is all that carries over from one pass to the next. Tests
 * send the same settlements again to show that a booking or a reversal happens once, and change a
 * settlement between passes to show when its entry is undone.
 */
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "billing/cash_ledger.h"
#include "payments/cash_mirror.h"

namespace vyx::payments
{
namespace
{

namespace fs = std::filesystem;
using Json = common::Json;

// The larger of the two amounts decides what a test expects: 6000 against 0 gives income, 0
// against 2000 an expense, and 0 against 0 no entry. The booking test expects the spaces around
// the billing name to be gone from the description.
Json cash(std::string id, double competitor_pays, double organizer_pays = 0)
{
    return {{"id", id},
            {"paid", true},
            {"payment_method", "Készpénz"},
            {"billing_name", " Kovács Anna "},
            {"competitor_pays", competitor_pays},
            {"organizer_pays", organizer_pays},
            {"saved_at", "2026-05-01T14:32"},
            {"operator", "Anna"},
            {"machine", "IRODA-1"}};
}

std::string text_of(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    // For an empty file this insertion sets failbit on the stream, which does not throw here, and
    // the result is an empty string.
    text << in.rdbuf();
    return text.str();
}

class CashMirror : public vyx::test::TempDataDirTest
{
protected:
    fs::path file() const { return root().path() / "payments" / "cash_drawer.json"; }
    std::vector<CashMirrorFailure> walk(const std::vector<Json>& settlements)
    {
        fs::create_directories(file().parent_path());
        billing::CashLedger ledger(file());
        // These operator and machine names differ from the ones inside cash(), so a test can tell
        // whether an entry took its values from the settlement or from the caller.
        return sync_cash_settlements_batch(ledger, settlements, "Pénztáros", "PULT-2");
    }
    std::vector<billing::CashEntry> entries() const { return billing::CashLedger(file()).load().entries; }
};

TEST_F(CashMirror, APaidCashSettlementIsBookedOnce)
{
    ASSERT_TRUE(walk({cash("s1", 6000)}).empty());
    auto booked = entries();
    ASSERT_EQ(booked.size(), 1u);
    EXPECT_EQ(booked[0]["type"], "income");
    EXPECT_EQ(billing::entry_amount(booked[0]), 6000);
    EXPECT_EQ(booked[0]["category"], "Versenyzői befizetés");
    EXPECT_EQ(booked[0]["description"], "Kovács Anna");
    EXPECT_EQ(booked[0]["source"], "settlement");
    EXPECT_EQ(booked[0]["source_id"], "s1:income");
    EXPECT_EQ(booked[0]["created_at"], "2026-05-01T14:32");
    EXPECT_EQ(booked[0]["operator"], "Anna");
    EXPECT_EQ(booked[0]["machine"], "IRODA-1");

    const std::string before = text_of(file());
    ASSERT_TRUE(walk({cash("s1", 6000)}).empty());
    // The comparison is on the whole text, so a replay that only changed a time stamp or the
    // layout would fail too.
    EXPECT_EQ(text_of(file()), before) << "a replay leaves the ledger alone";
}

TEST_F(CashMirror, EntriesFollowTheFlowsAndTheCycle)
{
    Json second_cycle = cash("s4", 3000);
    second_cycle["payment_cycle"] = 2;
    Json company = cash("s5", 1000);
    company["billing_name"] = "";
    company["issuer_company"] = {{"name", "Lovas Egyesület"}};
    const struct
    {
        const char* name;
        Json settlement;
        std::vector<std::string> source_ids;
    } cases[] = {
        {"prizes above costs", cash("s2", 0, 2000), {"s2:expense"}},
        {"balanced", cash("s3", 0, 0), {}},
        {"second payment cycle", second_cycle, {"s4:2:income"}},
        {"unpaid draft", Json{{"id", "s6"}, {"payment_method", "Készpénz"}, {"competitor_pays", 500}}, {}},
        {"no id", Json{{"paid", true}, {"payment_method", "Készpénz"}, {"competitor_pays", 500}}, {}},
        {"company", company, {"s5:income"}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Each case needs an empty ledger, or ids booked by earlier cases would show up in its
        // list. Removing a file that is not there yet, as in the first case, is no error.
        fs::remove(file());
        ASSERT_TRUE(walk({entry.settlement}).empty());
        std::vector<std::string> ids;
        for (const auto& booked : entries())
            ids.push_back(billing::entry_text(booked, "source_id"));
        EXPECT_EQ(ids, entry.source_ids);
    }
    // Reads what the last case left behind, so "company" has to stay last in the table. With an
    // empty billing name the description names the issuer company instead.
    EXPECT_EQ(entries()[0]["description"], "Helyszíni készpénzes elszámolás · Rendező: Lovas Egyesület");
}

TEST_F(CashMirror, LeavingCashOrReversingThePaymentReversesOnce)
{
    ASSERT_TRUE(walk({cash("s1", 6000), cash("s2", 4000)}).empty());
    Json transfer = cash("s1", 6000);
    transfer["payment_method"] = "Átutalás";
    Json reversed = cash("s2", 4000);
    reversed["payment_reversed"] = true;
    ASSERT_TRUE(walk({transfer, reversed}).empty());
    // The repeated pass must add nothing: two bookings and two reversals make four entries, where
    // a second round of reversals would make six.
    ASSERT_TRUE(walk({transfer, reversed}).empty());

    const auto booked = entries();
    ASSERT_EQ(booked.size(), 4u) << "two entries, one reversal each";
    // Entries are expected in the order they were booked, so 0 and 1 are the payments of s1 and
    // s2, and 2 and 3 their reversals in the same order.
    EXPECT_EQ(booked[2]["reversal_of"], booked[0]["id"]);
    EXPECT_EQ(booked[2]["description"], "Fizetési mód módosítása: Készpénz → Átutalás; a bevétel kikerült a "
                                        "házipénztárból.");
    // The changed settlement still carries its own operator, but a change of method is booked
    // under the operator handed to the batch call.
    EXPECT_EQ(booked[2]["operator"], "Pénztáros");
    EXPECT_EQ(booked[3]["reversal_of"], booked[1]["id"]);
    EXPECT_EQ(booked[3]["operator"], "Anna") << "a reversed payment is undone under its own operator";
}

TEST_F(CashMirror, ALedgerThatCannotBeWrittenIsReported)
{
    // A file where the ledger's folder should be: no write can succeed, whoever runs the test.
    std::ofstream(root().path() / "blocked") << "";
    billing::CashLedger ledger(root().path() / "blocked" / "cash_drawer.json");
    const auto failures = sync_cash_settlements_batch(ledger, {cash("s1", 6000)}, "Pénztáros", "PULT-2");
    ASSERT_FALSE(failures.empty());
    EXPECT_FALSE(failures.front().details.empty());
    // The file standing in the way must also survive the failed write, neither replaced nor
    // filled.
    EXPECT_EQ(text_of(root().path() / "blocked"), "");
}

} // namespace
} // namespace vyx::payments
