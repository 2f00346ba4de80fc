/*
 * Tests how payment items are assigned to one of two issuing companies, taxable or exempt, and
 * what a saved settlement keeps when the settings change later. The fixture fills an in-memory
 * settings map with both company profiles, and tests edit that map between calls. Selections go
 * through issuer_for_selection, whose result is then used to look up provider values or is stored
 * as JSON and passed back as an earlier settlement. Items have snapshots of their own, which keep
 * their VAT rate.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "billing/billing_companies.h"
#include "map_settings.h"

namespace vyx::billing
{
namespace
{

PaymentItem item(std::string id, std::string kind, std::string label, double amount)
{
    PaymentItem out;
    out.id = std::move(id);
    out.kind = std::move(kind);
    out.label = std::move(label);
    out.amount = amount;
    return out;
}

class Routing : public testing::Test
{
protected:
    // Replaces the whole map, so calling it again inside a test undoes every edit made there. The
    // exempt profile deliberately has an empty name and a seven-digit tax number.
    void SetUp() override
    {
        settings.values = {
            {std::string(ENABLED_KEY), "true"},
            {std::string(PROFILES_KEY),
             R"({"taxable": {"name": "Áfás Kft.", "tax_number": "12345678-2-42", "agent_key": "KEY-T",
                             "invoice_prefix": "TX"},
                 "exempt": {"name": "", "tax_number": "1234-567", "agent_key": "KEY-E"}})"},
        };
    }
    // Returns the refusal text, or an empty string when the selection is accepted.
    std::string message_of(const std::vector<PaymentItem>& items, const common::Json& previous = {})
    {
        try {
            issuer_for_selection(settings, items, previous);
        } catch (const std::invalid_argument& error) {
            return error.what();
        }
        return {};
    }
    test::MapSettings settings;
    PaymentItem start = item("r|start|1.) A", "start", "1.) A", -3000);
    PaymentItem box = item("r|box|box", "box", "Boxdíj", -12700);
};

TEST_F(Routing, RolesFollowVatCodes)
{
    // An entry fee counts as exempt and a box fee as taxable, so together they need two issuers
    // and are refused. Alone, each gets its own company.
    EXPECT_EQ(message_of({start, box}),
              "A kijelölés két cég tételeit tartalmazza. A cégenkénti bontásnál válaszd ki az egyik "
              "céget, majd a másikat külön rendezd.");
    EXPECT_EQ(issuer_for_selection(settings, {start})->role, "exempt");
    const auto taxable = issuer_for_selection(settings, {box});
    EXPECT_EQ(taxable->role, "taxable");
    EXPECT_EQ(taxable->id, "12345678");
    EXPECT_TRUE(taxable->company_configured);

    const auto prize = item("r|prize|p", "prize", "díj", 5000);
    // The prize stays exempt despite its rate of 27 here, because its role comes from a setting of
    // its own. For the extras the code decides: "0" is still a taxable rate, while "tam" means
    // exempt even in lower case.
    settings.values["szamlazz_hu/vat_defaults"] =
        R"({"prize|*": "27", "extra|Áram": "0", "extra|Víz": "tam"})";
    EXPECT_EQ(item_role(settings, prize), "exempt");
    settings.values[std::string(PRIZE_KEY)] = "taxable";
    EXPECT_EQ(item_role(settings, prize), "taxable");
    EXPECT_EQ(item_role(settings, item("x", "extra", "Áram", -1)), "taxable");
    EXPECT_EQ(item_role(settings, item("y", "extra", "Víz", -1)), "exempt");

    settings.values[std::string(ENABLED_KEY)] = "false";
    // With the feature switched off there is no issuer, and the mixed pair that was refused above
    // passes.
    EXPECT_FALSE(issuer_for_selection(settings, {start, box}));
}

TEST_F(Routing, SnapshotsAndTaxIdentities)
{
    // Separators are dropped and at most eight digits kept: "12345678-1-42" gives "12345678",
    // while "1234-567" gives all seven.
    EXPECT_EQ(tax_identity("12345678-1-42"), "12345678");
    EXPECT_EQ(tax_identity("1234-567"), "1234567");
    const auto exempt = snapshot(settings, "exempt");
    // The empty profile name is replaced by a general label for the role.
    EXPECT_EQ(exempt.name, "Áfamentes tételek cége");
    EXPECT_EQ(exempt.id, "1234567");
    EXPECT_FALSE(exempt.company_configured);
    // The agent key must stay out of the JSON, which is what gets saved with a settlement.
    EXPECT_FALSE(to_json(exempt).contains("agent_key"));

    // Unreadable profile text must not throw; the snapshot falls back to an id made from the role,
    // a general name and no agent key.
    settings.values[std::string(PROFILES_KEY)] = "{ nem json";
    EXPECT_EQ(snapshot(settings, "taxable").id, "role-taxable");
    EXPECT_EQ(snapshot(settings, "taxable").name, "Áfás tételek cége");
    EXPECT_EQ(provider_value(settings, snapshot(settings, "taxable"), "szamlazz_hu/agent_key"), "");
}

TEST_F(Routing, FrozenIssuerWins)
{
    // Taken before the edits below, this is the state a saved settlement would hold.
    const auto frozen = issuer_for_selection(settings, {box});
    common::Json previous = {{"issuer_company", to_json(*frozen)},
                             {"item_ids", common::Json::array({box.id})}};
    // Name, tax number and prefix all change, and the feature is then switched off, yet the saved
    // issuer must come back unchanged for the same items.
    settings.values[std::string(PROFILES_KEY)] =
        R"({"taxable": {"name": "Új név Kft.", "tax_number": "87654321", "invoice_prefix": "NEW"}})";
    settings.values[std::string(ENABLED_KEY)] = "false";
    EXPECT_EQ(issuer_for_selection(settings, {box}, previous), frozen);
    // Adding an item to a saved settlement is refused, even though routing is off at this point.
    EXPECT_EQ(message_of({box, start}, previous),
              "A mentett céges elszámolás tételei nem cserélhetők. Hozz létre új elszámolást.");

    // Prefixes stay frozen; the agent key follows the tax identity, gone once it changed.
    EXPECT_EQ(provider_value(settings, frozen, "szamlazz_hu/invoice_prefix"), "TX");
    EXPECT_EQ(provider_value(settings, frozen, "szamlazz_hu/agent_key"), "");
    // The currency is not company data, so it is read from the live settings even for a frozen
    // issuer.
    settings.values["szamlazz_hu/currency"] = "HUF";
    EXPECT_EQ(provider_value(settings, frozen, "szamlazz_hu/currency"), "HUF");
    // Restores the first profile: its tax number matches the frozen id 12345678 again, and the
    // agent key is available once more.
    SetUp();
    EXPECT_EQ(provider_value(settings, frozen, "szamlazz_hu/agent_key"), "KEY-T");

    // A settlement saved without issuer stays without one.
    EXPECT_FALSE(issuer_for_selection(settings, {box}, common::Json{{"item_ids", {box.id}}}));
    EXPECT_EQ(issuer_label(previous), "Áfás Kft.");
    EXPECT_EQ(issuer_label(common::Json::object()), "Korábbi / cég nélkül rögzített");
}

TEST_F(Routing, ItemSnapshotsFreezeTheRate)
{
    auto snapshots = item_snapshots(settings, {start, box});
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0]["issuer_vat_rate"], "TAM");
    EXPECT_EQ(snapshots[1]["issuer_vat_rate"], "27");
    EXPECT_EQ(snapshots[1]["quantity"], "");
    // The snapshot carries the rate 27 with it. After the default for box fees becomes TAM, the
    // item read from the snapshot stays taxable, while the live item without a stored rate turns
    // exempt.
    auto frozen = payment_item_from_json(snapshots[1]);
    settings.values["szamlazz_hu/vat_defaults"] = R"({"box|*": "TAM"})";
    EXPECT_EQ(item_role(settings, frozen), "taxable");
    EXPECT_EQ(item_role(settings, box), "exempt");
}

} // namespace
} // namespace vyx::billing
