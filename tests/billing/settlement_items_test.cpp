#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../support/temp_dir.h"
#include "billing/billing_settings.h"
#include "map_settings.h"
#include "billing/settlement_items.h"

namespace vyx::billing
{
namespace
{

std::string key_of(const ChargeRow& row)
{
    return row.license_no + "|" + row.horse_no;
}

ChargeRow rider_row(std::string licence, std::string rider, std::string horse_no)
{
    ChargeRow row;
    row.license_no = std::move(licence);
    row.rider_name = std::move(rider);
    row.horse_no = std::move(horse_no);
    row.horse_name = "Csillag";
    return row;
}

TEST(SettlementItems, OrderAndIdsWithinOneRow)
{
    std::vector<ChargeRow> rows = {rider_row("L1", "Rider A", "H1")};
    rows[0].starts.set("2.) 110 cm", 4000);
    rows[0].starts.set("1.) 100 cm", 3000);
    rows[0].start_dates.set("2.) 110 cm", "2025.06.14");
    rows[0].start_dates.set("1.) 100 cm", "2025.06.14");
    rows[0].prizes.set("1.) 100 cm díj", 8000);
    rows[0].entry_fees.set("Nevezés 2025.06.14", 5000);
    rows[0].extras.set("Áram", 0);

    const auto items = build_settlement_items(rows, key_of);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].id, "L1|H1|entry|Nevezés 2025.06.14");
    EXPECT_EQ(items[1].id, "L1|H1|start|1.) 100 cm");
    EXPECT_EQ(items[1].label, "1.) 100 cm (2025.06.14)");
    EXPECT_EQ(items[1].amount, -3000);
    EXPECT_EQ(items[2].id, "L1|H1|start|2.) 110 cm");
    EXPECT_EQ(items[3].id, "L1|H1|prize|1.) 100 cm díj");
    EXPECT_EQ(items[3].amount, 8000);
}

TEST(SettlementItems, BoxOptionToleranceAndFacilityLabel)
{
    for (const auto& [fee, label] : std::vector<std::pair<double, std::string>>{
             {10000.004, "Box (sátor)"}, {9999.996, "Box (sátor)"}, {10000.01, "Boxdíj"}}) {
        std::vector<ChargeRow> rows = {rider_row("L1", "A", "H1")};
        rows[0].stable_fee = fee;
        SettlementItemOptions options;
        options.box_fee_options = {{"Box (sátor)", 10000, 12700}};
        const auto items = build_settlement_items(rows, key_of, options);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].label, label) << fee;
    }

    std::vector<ChargeRow> rows = {rider_row("L1", "A", "H1"), rider_row("L2", "B", "H1")};
    rows[0].entry_fees.set("Nev 2025.06.14", 1000);
    rows[1].entry_fees.set("Nev 2025.06.14", 1000);
    SettlementItemOptions options;
    options.facility = FacilityPolicy{[](const ChargeRow&) { return 2000.0; }, &rows, true};
    const auto items = build_settlement_items(rows, key_of, options);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].label, "Létesítményhasználati díj (1 nap)");
    EXPECT_EQ(items[2].label, "Létesítményhasználati díj"); // the day was charged on L1
}

TEST(SettlementItems, TransfersInAndOutOfRange)
{
    std::vector<ChargeRow> rows = {rider_row("L1", "A", "H1"), rider_row("L2", "B", "H2")};
    rows[0].extras.set("Áram", 1500);
    rows[0].extras.set("Víz", 500);
    rows[1].stable_fee = 10000;
    SettlementItemOptions options;
    options.item_transfers = {{"L1|H1|extra|Áram", "L2|H2"}, {"L1|H1|extra|Víz", "nincs|ilyen"}};
    const auto items = build_settlement_items(rows, key_of, options);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, "L1|H1|extra|Víz");
    EXPECT_FALSE(items[0].transferred);
    EXPECT_EQ(items[0].source_key, "L1|H1");
    EXPECT_EQ(items[1].kind, "box");
    EXPECT_EQ(items[2].id, "L1|H1|extra|Áram");
    EXPECT_TRUE(items[2].transferred);
    EXPECT_EQ(items[2].source_key, "L2|H2");
    EXPECT_EQ(items[2].rider, "B");
    EXPECT_EQ(items[2].original_source_key, "L1|H1");
}

PaymentItem cost(std::string kind, std::string label, double amount, std::string rider = "Rider A",
                 std::string horse = "Csillag")
{
    PaymentItem item;
    item.kind = std::move(kind);
    item.label = std::move(label);
    item.amount = amount;
    item.rider = std::move(rider);
    item.horse = std::move(horse);
    return item;
}

TEST(InvoiceLines, GroupsByNameUnitAndCode)
{
    const VatDefaults none;
    auto lines = group_invoice_items(
        {cost("start", "1.) A", -3000), cost("start", "2.) B", -3000, "Rider B"), cost("prize", "díj", 9000)},
        none);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].name, "Startdíj");
    EXPECT_EQ(lines[0].quantity, 2);
    EXPECT_EQ(lines[0].gross, 6000);
    EXPECT_EQ(lines[0].net, 6000);
    EXPECT_EQ(lines[0].vat_rate, "TAM");
    EXPECT_EQ(lines[0].note, "Rider A / Csillag, Rider B / Csillag");

    lines = group_invoice_items({cost("start", "1.) A", -3000), cost("start", "2.) B", -3500)}, none, "27",
                                false, true);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].note, "Csillag");

    EXPECT_TRUE(group_invoice_items({cost("prize", "díj", 9000)}, none).empty());
}

TEST(Vat, ResolutionOrderAndNet)
{
    auto item = cost("box", "Boxdíj", -12700);
    EXPECT_EQ(resolve_item_vat_rate(item, {}, "18"), "18");
    EXPECT_EQ(resolve_item_vat_rate(cost("extra", "Áram", -1), {}), "TAM");
    const VatDefaults defaults = {{"box|*", "TAM"}, {"extra|Áram", "27"}, {"extra|*", "5"}};
    EXPECT_EQ(resolve_item_vat_rate(item, defaults), "TAM");
    EXPECT_EQ(resolve_item_vat_rate(cost("extra", "Áram", -1), defaults), "27");
    EXPECT_EQ(resolve_item_vat_rate(cost("extra", "Víz", -1), defaults), "5");
    item.issuer_vat_rate = "27";
    EXPECT_EQ(resolve_item_vat_rate(item, defaults), "27");

    EXPECT_DOUBLE_EQ(net_from_gross(12700, "27"), 10000);
    EXPECT_DOUBLE_EQ(net_from_gross(12700, "5,5"), 12700 / 1.055);
    EXPECT_DOUBLE_EQ(net_from_gross(12700, "TAM"), 12700);
    EXPECT_DOUBLE_EQ(net_from_gross(12700, "-5"), 12700);
    EXPECT_EQ(vat_option_label("5.5"), "5.5 %");
    EXPECT_EQ(vat_option_label("TAM"), "TAM");
    EXPECT_EQ(VAT_OPTIONS.size(), 52u);
}

TEST(Breakdown, ClaimsSetoffAndRecordedSetoff)
{
    const std::vector<PaymentItem> items = {cost("start", "a", -30000), cost("prize", "p", 45000)};
    const auto split = settlement_breakdown(items);
    EXPECT_EQ(split.organizer_claim, 30000);
    EXPECT_EQ(split.competitor_claim, 45000);
    EXPECT_EQ(split.setoff, 30000);
    EXPECT_EQ(split.competitor_pays, 0);
    EXPECT_EQ(split.organizer_pays, 15000);
    EXPECT_TRUE(settlement_uses_compensation(items));
    EXPECT_FALSE(settlement_uses_compensation({items[1]}));
    EXPECT_EQ(settlement_breakdown({items[1]}).organizer_pays, 45000);

    EXPECT_EQ(recorded_setoff_amount(common::Json{{"setoff_amount", "abc"}}, items), 0);
    EXPECT_EQ(recorded_setoff_amount(common::Json{{"setoff_amount", -5}}, items), 0);
    EXPECT_EQ(recorded_setoff_amount(common::Json{{"setoff_amount", "1200"}}, items), 1200);
    EXPECT_EQ(recorded_setoff_amount(common::Json::object(), items), 30000);
}

TEST(SettlementTexts, SearchTextMessagesAndRules)
{
    EXPECT_EQ(normalized_search_text("Fehér-Ló Ügető_2"), "feher lo ugeto 2");
    EXPECT_EQ(normalized_search_text("  Őz  "), "oz");
    EXPECT_EQ(payment_recorded_message(" Készpénz "),
              "A fizetés rendben.\nAz összeg bekerült a házipénztárba.");
    EXPECT_EQ(payment_recorded_message("Csekk"),
              "A fizetés rendben.\nA fizetés bekerült a fizetési nyilvántartásba.");

    const auto rules = payment_rules(common::Json::parse(R"({"Átutalás": {"due_days": 15}, "Egyéb": 3})"));
    EXPECT_EQ(rules[0].second.api_name, "Átutalás");
    EXPECT_EQ(rules[0].second.due_days, 15);
    EXPECT_EQ(rules[3].second.api_name, "Készpénz");
    EXPECT_EQ(rules[5].second.api_name, "Egyéb");
}

TEST(SettingsJson, TypeMustMatchTheDefault)
{
    test::MapSettings settings;
    settings.values = {{"a", R"({"x": 1})"}, {"b", "[1,2]"}, {"c", "{nem json"}};
    const auto fallback = common::Json::object();
    EXPECT_EQ(settings_json(settings, "a", fallback)["x"], 1);
    EXPECT_EQ(settings_json(settings, "b", fallback), fallback);
    EXPECT_EQ(settings_json(settings, "c", fallback), fallback);
    EXPECT_EQ(settings_json(settings, "missing", common::Json::array()), common::Json::array());
}

TEST(SettlementStateLock, ReentrantAndExclusive)
{
    vyx::test::TempDir dir;
    const auto file = dir.path() / "payments" / "settlements.json";
    const auto lock_file = dir.path() / "payments" / "settlements.json.lock";
    auto other_process_could_lock = [&] {
        // flock conflicts between open file descriptions, as between two processes.
        const int fd = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
        const bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0)
            ::close(fd);
        return taken;
    };
    std::optional<SettlementStateLock> outer(std::in_place, file);
    std::optional<SettlementStateLock> inner(std::in_place, file); // the holder takes it again
    std::atomic<bool> done = false;
    std::thread other([&] {
        SettlementStateLock lock(file);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done);
    EXPECT_FALSE(other_process_could_lock());
    inner.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done); // still held by the outer hold
    EXPECT_FALSE(other_process_could_lock());
    outer.reset();
    other.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(other_process_could_lock());
}

} // namespace
} // namespace vyx::billing
