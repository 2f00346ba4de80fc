/*
 * Tests how reservations and paid settlements compete for payment items: an item has one holder at
 * a time, either a reservation that lapses or a final settlement that does not. The fixture's
 * helpers drive the store, and the tests then check the returned result, the rows of
 * payment_item_claims and the queued outbox entries. Time moves only when a test advances the
 * fixture's clock, which stands at 10:00 UTC when a test begins. The last test lets three threads
 * compete for the same items.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "common/errors.h"
#include "store_fixture.h"

namespace vyx::net::venue::test
{
namespace
{

using namespace std::chrono_literals;

// Reason returned when a final settlement is changed without a valid reversal. The tests compare
// the whole text, so a rewording in the store has to be repeated here.
constexpr const char* FINAL_ITEMS_LOCKED = "A lezárt elszámolás tételei csak sztornózással módosíthatók.";
constexpr const char* REVERSED_FOR_GOOD =
    "A visszavont elszámolás nem aktiválható újra. Új elszámolás szükséges.";

class ClaimsTest : public StoreTest
{
protected:
    // Fixes the event and the user so that a test varies only the reservation, its items and the
    // expiry. Leaving out the expiry passes a JSON null, which selects the default of twenty
    // minutes.
    PaymentItemReservation reserve(const std::string& reservation, const Json& items,
                                   const Json& expires = {})
    {
        return db->reserve_payment_items("812", reservation, items, "web", expires);
    }

    SettlementCommitResult commit(const Json& settlement, const std::string& reservation = {})
    {
        return db->commit_accounting_settlement("812", settlement, "office-1", reservation);
    }

    // item id -> "claim_id/kind/status"
    std::map<std::string, std::string> claims()
    {
        // Reads the table without filtering on expiry, so a lapsed reservation still shows up here
        // for as long as its row exists.
        auto statement = db->connection().prepare(
            "SELECT item_id, claim_id, claim_kind, status FROM payment_item_claims ORDER BY item_id");
        std::map<std::string, std::string> result;
        while (statement.step())
            result[statement.text("item_id")] = statement.text("claim_id") + "/" +
                                                statement.text("claim_kind") + "/" + statement.text("status");
        return result;
    }

    static Json paid(const std::string& id, const Json& items)
    {
        return Json{{"id", id}, {"item_ids", items}, {"paid", true}, {"invoice_number", "E-2026-1"}};
    }
};

TEST_F(ClaimsTest, AReservationEndsTwentyMinutesAfterTheCallAndKeepsAGivenOffset)
{
    // Ids are trimmed, blanks dropped and repeats merged: the four entries come down to a and b,
    // and " r1 " is stored as r1.
    auto plain = reserve(" r1 ", Json::array({" a ", "b", "a", ""}));
    ASSERT_TRUE(plain.reserved);
    EXPECT_EQ(plain.reservation_id, "r1");
    EXPECT_EQ(plain.item_ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(plain.expires_at, "2026-05-01T10:20:00+00:00");

    // A given expiry loses its fraction of a second but is not converted to UTC. One without an
    // offset counts as UTC, and text that is no date falls back to the default instead of failing
    // the call.
    EXPECT_EQ(reserve("r2", Json::array({"c"}), "2026-05-01T12:30:00.750+02:00").expires_at,
              "2026-05-01T12:30:00+02:00");
    EXPECT_EQ(reserve("r3", Json::array({"d"}), "2026-05-01T11:00:00").expires_at,
              "2026-05-01T11:00:00+00:00");
    EXPECT_EQ(reserve("r4", Json::array({"e"}), "nem datum").expires_at, "2026-05-01T10:20:00+00:00");

    auto rows = outbox();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]["entity_type"], "payment_reservation");
    EXPECT_EQ(rows[0]["entity_key"], "r1");
    EXPECT_EQ(rows[0]["entity_version"], 1);
    EXPECT_EQ(rows[0]["payload"], (Json{{"reservation_id", "r1"},
                                        {"item_ids", {"a", "b"}},
                                        {"status", "reserved"},
                                        {"expires_at", "2026-05-01T10:20:00+00:00"},
                                        {"updated_at", "2026-05-01T10:00:00.000+00:00"},
                                        {"updated_by", "web"}}));
}

TEST_F(ClaimsTest, AnotherReservationConflictsUntilTheFirstHasExpired)
{
    ASSERT_TRUE(reserve("r1", Json::array({"a", "b"})).reserved);
    clock.advance(5min);
    // Renewing with a shorter list does not free the items left out: a moves to 10:25, while b
    // stays with r1 until its old end at 10:20. That is why the refusal below still names both.
    auto renewed = reserve("r1", Json::array({"a"}));
    ASSERT_TRUE(renewed.reserved);
    EXPECT_EQ(renewed.expires_at, "2026-05-01T10:25:00+00:00");

    auto refused = reserve("r2", Json::array({"a", "b", "c"}));
    EXPECT_FALSE(refused.reserved);
    EXPECT_EQ(Json(refused)["conflicts"],
              (Json::array({{{"item_id", "a"}, {"claim_id", "r1"}, {"status", "reserved"}},
                            {{"item_id", "b"}, {"claim_id", "r1"}, {"status", "reserved"}}})));
    EXPECT_EQ(claims().count("c"), 0u) << "a refusal claims nothing";

    clock.advance(20min); // b lapsed at 10:20, a at 10:25
    // The clock now reads exactly 10:25, so a claim is already free at the very second it expires.
    EXPECT_TRUE(reserve("r2", Json::array({"a", "b"})).reserved);
    EXPECT_EQ(claims()["a"], "r2/reservation/reserved");
}

TEST_F(ClaimsTest, MissingIdsAreRefused)
{
    struct Case
    {
        std::string event;
        Json reservation;
        Json items;
    };
    for (const Case& c : {Case{" ", "r1", Json::array({"a"})}, Case{"812", "  ", Json::array({"a"})},
                          Case{"812", nullptr, Json::array({"a"})}, Case{"812", "r1", Json::array({" ", ""})},
                          Case{"812", "r1", nullptr}}) {
        try {
            // Called directly because the helper fixes the event and takes the reservation as a
            // string, which could not carry the null case.
            db->reserve_payment_items(c.event, c.reservation, c.items, "web");
            ADD_FAILURE() << c.reservation << c.items;
        } catch (const UserError& error) {
            EXPECT_STREQ(error.what(), "A tételfoglalás azonosítója vagy tétellistája hiányzik.");
        }
    }
    // The ids and the item list are checked even for a document that is not marked paid.
    EXPECT_THROW(commit(Json{{"id", "s1"}, {"item_ids", Json::array()}}), UserError);
    try {
        commit(Json{{"item_ids", {"a"}}});
        ADD_FAILURE();
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "Az elszámolás azonosítója vagy tétellistája hiányzik.");
    }
}

TEST_F(ClaimsTest, APaidSettlementTakesOverItsReservationAndBlocksOthers)
{
    ASSERT_TRUE(reserve("r1", Json::array({"a", "b"})).reserved);
    // Naming r1 lets the settlement take items that r1 holds; each row then changes its owner,
    // kind and status.
    auto committed = commit(paid("s1", {"a", "b"}), "r1");
    ASSERT_TRUE(committed.committed);
    EXPECT_EQ(committed.version, 1);
    EXPECT_EQ(Json(committed)["conflicts"], Json::array());
    EXPECT_EQ(claims(), (std::map<std::string, std::string>{{"a", "s1/settlement/committed"},
                                                            {"b", "s1/settlement/committed"}}));

    clock.advance(1h); // committed claims never lapse
    // One taken item is enough to refuse the whole settlement, but the conflicts list only a and
    // b, as c is free.
    auto refused = commit(paid("s2", {"a", "b", "c"}));
    EXPECT_FALSE(refused.committed);
    EXPECT_EQ(refused.conflicts.size(), 2u);
    EXPECT_EQ(refused.conflicts[0], (Json{{"item_id", "a"}, {"claim_id", "s1"}, {"status", "committed"}}));

    // Not final: claims are ignored, and none are taken.
    auto draft = commit(Json{{"id", "s3"}, {"item_ids", {"a", "d"}}, {"paid", false}});
    EXPECT_TRUE(draft.committed);
    EXPECT_EQ(claims().count("d"), 0u);

    auto settlements = outbox();
    ASSERT_GE(settlements.size(), 2u);
    // Entry 0 belongs to the reservation r1, so the settlement s1 comes second.
    EXPECT_EQ(settlements[1]["entity_type"], "accounting_settlement");
    EXPECT_EQ(settlements[1]["entity_key"], "s1");
    EXPECT_EQ(settlements[1]["payload"]["settlement"]["item_ids"], (Json{"a", "b"}));
}

TEST_F(ClaimsTest, TheSameDocumentTwiceIsIdempotent)
{
    ASSERT_EQ(commit(paid("s1", {"a"})).version, 1);
    // An unchanged document is reported as committed but gets no new version and no second outbox
    // entry.
    auto again = commit(paid("s1", {"a"}));
    EXPECT_TRUE(again.committed);
    EXPECT_TRUE(again.idempotent);
    EXPECT_EQ(again.version, 1);
    EXPECT_FALSE(Json(again).contains("conflicts"));
    EXPECT_EQ(outbox().size(), 1u);
}

TEST_F(ClaimsTest, AFinalSettlementChangesOnlyThroughAReversal)
{
    ASSERT_TRUE(commit(paid("s1", {"a", "b"})).committed);

    auto extra = commit(paid("s1", {"a", "b", "c"}));
    EXPECT_FALSE(extra.committed);
    // This conflict names the settlement and a reason, unlike a claim conflict, which names the
    // item and its holder.
    EXPECT_EQ(Json(extra)["conflicts"],
              (Json::array({{{"settlement_id", "s1"}, {"reason", FINAL_ITEMS_LOCKED}}})));
    EXPECT_FALSE(commit(Json{{"id", "s1"}, {"item_ids", {"a", "b"}}, {"paid", false}}).committed)
        << "unpaid without storno document";

    // The items are listed in reverse on purpose: their order does not count as a change.
    Json reversal = paid("s1", {"b", "a"});
    reversal["paid"] = false;
    reversal["payment_reversed"] = true;
    reversal["storno_invoice_number"] = "E-2026-2";
    auto reversed = commit(reversal);
    ASSERT_TRUE(reversed.committed);
    // The two refused attempts used up no version number, so the reversal is number 2.
    EXPECT_EQ(reversed.version, 2);
    EXPECT_TRUE(claims().empty());
    EXPECT_TRUE(commit(paid("s9", {"a"})).committed) << "the freed item settles again";
}

TEST_F(ClaimsTest, ASettlementWithoutDocumentIsReversedByAStatedReason)
{
    // With no invoice there is no storno number to give, so a reason that is not blank takes its
    // place.
    const Json cash = {{"id", "s1"}, {"item_ids", {"a"}}, {"paid", true}, {"document_kind", "none"}};
    ASSERT_TRUE(commit(cash).committed);
    Json reversal = cash;
    reversal["paid"] = false;
    reversal["payment_reversed"] = true;
    reversal["payment_reversal_reason"] = "   ";
    EXPECT_EQ(Json(commit(reversal))["conflicts"][0]["reason"], FINAL_ITEMS_LOCKED);
    reversal["payment_reversal_reason"] = "Téves rögzítés";
    EXPECT_TRUE(commit(reversal).committed);
    EXPECT_TRUE(claims().empty());
}

TEST_F(ClaimsTest, AReleasedReversalCannotComeBack)
{
    Json released = {{"id", "s1"},
                     {"item_ids", {"a"}},
                     {"paid", false},
                     {"invoice_number", "E-1"},
                     {"payment_reversed", true},
                     {"assignment_released", true},
                     {"storno_invoice_number", "E-2"}};
    // A settlement may arrive already reversed and released; no earlier paid version is needed.
    ASSERT_TRUE(commit(released).committed);
    Json again = released;
    again.erase("assignment_released");
    again["paid"] = true;
    auto refused = commit(again);
    EXPECT_FALSE(refused.committed);
    EXPECT_EQ(Json(refused)["conflicts"],
              (Json::array({{{"settlement_id", "s1"}, {"reason", REVERSED_FOR_GOOD}}})));
}

TEST_F(ClaimsTest, TwoMachinesNeverSettleTheSameItem)
{
    // Each round two threads race paid settlements and a reservation over one item.
    constexpr int ROUNDS = 25;
    std::atomic<int> wins{0};
    // The offices pass their own name as the reservation id. It never equals "res-" plus the item,
    // so neither can take over what the web thread reserved.
    auto racer = [&](const std::string& name) {
        for (int round = 0; round < ROUNDS; ++round) {
            const std::string item = "item-" + std::to_string(round);
            if (name == "web") {
                if (db->reserve_payment_items("812", "res-" + item, Json::array({item}), "web").reserved)
                    ++wins;
            } else if (db->commit_accounting_settlement("812", paid(name + item, {item}), name).committed) {
                ++wins;
            }
        }
        db->close_thread_connection();
    };
    std::thread first(racer, "office-1");
    std::thread second(racer, "office-2");
    std::thread third(racer, "web");
    // The threads use this function's locals by reference, so all must end before the totals are
    // read.
    first.join();
    second.join();
    third.join();
    // Of 75 attempts exactly 25 may win. More would mean an item was given out twice, fewer that
    // everyone was refused one. The clock stands still, so no reservation lapses and frees its
    // item for a second winner.
    EXPECT_EQ(wins.load(), ROUNDS);
    EXPECT_EQ(claims().size(), static_cast<std::size_t>(ROUNDS));
}

} // namespace
} // namespace vyx::net::venue::test
