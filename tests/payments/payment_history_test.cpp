/*
 * Checks the HTML that download_history_html builds from saved payment downloads, and the short
 * value texts inside it. Rows are turned into snapshots, wrapped with a time and passed as a list;
 * the result is compared whole, so wording, order and escaping are all fixed by these tests.
 */
#include "payments/payment_history.h"

#include <gtest/gtest.h>

#include "payment_test_rows.h"

namespace vyx::payments
{
namespace
{

using common::Json;
using test::charge;

Json entry(const std::string& at, const std::vector<excel::ChargeRow>& rows)
{
    Json snapshot = Json::object();
    for (const auto& [key, values] : snapshot_json(payment_snapshot(rows)))
        snapshot[key] = values;
    return Json{{"at", at}, {"snapshot", snapshot}};
}

TEST(PaymentHistory, TheViewerListsNewDeletedAndChangedRowsEscaped)
{
    auto anna = charge("1", "Kiss <Anna>", "H1", "Szellő & Társa", 12000.0, {{"2025.05.02", 5000.0}});
    auto bela = charge("2", "Nagy Béla", "H2", "Bogár");
    // With neither rider nor horse there is nothing to name this row by, so the viewer shows its
    // key, "3|".
    auto cili = charge("3", "", "", "");
    const Json first = entry("2026-05-02T10:00:00.250000", {anna, bela});

    auto anna_changed = anna;
    anna_changed.payer = "Új fizető";
    anna_changed.stable_fee = 15000.0;
    auto bela_changed = bela;
    bela_changed.age = "Ifjúsági"; // not one of the named fields
    const Json second = entry("2026-05-02T10:02:00", {anna_changed, bela_changed, cili});
    const Json third = entry("2026-05-02T10:04:00", {anna_changed, cili});
    // An unreadable time becomes 0001-01-01, so this entry sorts first and is the starting state.
    // The entry named first has the same snapshot, so it adds no section.
    const Json unreadable = {{"at", "tegnap"}, {"snapshot", first["snapshot"]}};

    // Out of order on purpose: entries are shown by their time, an unreadable time first.
    const auto html = download_history_html({third, first, second, unreadable});
    ASSERT_TRUE(html);
    const std::string expected =
        "<h3>0001-01-01 00:00:00</h3><p><b>Kezdő állapot:</b> 2 letöltött sor.</p>"
        "<h3>2026-05-02 10:02:00</h3><ul>"
        "<li><b>Kiss &lt;Anna&gt; – Szellő &amp; Társa:</b> Fizető: üres → Új fizető; Boxdíj: 12000.0 → "
        "15000.0</li>"
        "<li><b>Nagy Béla – Bogár:</b> </li>"
        "<li><b>Új sor:</b> 3|</li></ul>"
        "<h3>2026-05-02 10:04:00</h3><ul><li><b>Törölt sor:</b> Nagy Béla – Bogár</li></ul>";
    EXPECT_EQ(*html, expected);

    // No entries give no page at all, while a single entry gives a page saying nothing has
    // changed.
    EXPECT_EQ(download_history_html({}), std::nullopt);
    EXPECT_EQ(*download_history_html({first}),
              "<h3>2026-05-02 10:00:00</h3><p><b>Kezdő állapot:</b> 2 letöltött sor.</p>"
              "<p>Az első mentett letöltés óta nem történt változás.</p>");
}

TEST(PaymentHistory, ValueTexts)
{
    // Number kinds survive into the text: 5000.0 keeps its decimal and 1 stays "1". Two-element
    // lists read as "name: value", plain lists are joined by commas.
    struct Case
    {
        Json value;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {Json(), "üres"},
        {"", "üres"},
        {Json::array(), "üres"},
        {Json::object(), "üres"},
        {12000.0, "12000.0"},
        {"Győri LK", "Győri LK"},
        {Json::parse(R"([["2025.05.02", 5000.0], ["b", 1]])"), "2025.05.02: 5000.0, b: 1"},
        {Json::parse(R"(["x", 2])"), "x, 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(history_value_text(c.value), c.expected);
    }
}

} // namespace
} // namespace vyx::payments
