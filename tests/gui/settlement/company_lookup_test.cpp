/*
 * Drives the settlement desk's company lookup through its form widgets and reads back the filled
 * fields, the status line, the scripted prompts and the taxpayer queries that reached the Agent
 * fake. The fixture owns the agent, settings, billing values, prompter and host, and the desk gets
 * pointers to them, so a test prepares these first, then calls open(), then starts a lookup by
 * leaving the tax field or pressing the button. Both helpers wait for the "company_lookup"
 * background task, which is why expectations can follow them directly. Partners are kept in the
 * settings store, not in the desk, so they outlast a reopened desk.
 */
#include <memory>
#include <string>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "../../billing/map_settings.h"
#include "../../support/gui/recording_settlement_host.h"
#include "../../support/temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "fake_szamlazz_agent.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/settlement/settlement_manager_dialog.h"

namespace vyx::gui::settlement
{
namespace
{

using Agent = vyx::test::SzamlazzAgentFake;

look::ScreenInfo screen()
{
    const QRect area(0, 0, 1600, 1000);
    return look::ScreenInfo{QStringLiteral("main"), area, area, 1.0, true};
}

payments::PaymentRow rider_row()
{
    payments::PaymentRow row;
    row.license_no = "1001";
    row.rider_name = "Kiss Anna";
    row.horse_no = "10010";
    row.horse_name = "Csillag";
    row.stable_fee = 10000.0;
    return row;
}

// The desk with an agent key, on the Agent fake that counts its taxpayer queries.
class CompanyLookup : public vyx::test::TempDataDirTest
{
protected:
    // The base class runs first because settings.ini is placed under data_dir(). The agent is
    // started before any open() reads its address and CA file.
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        agent.start();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        billing.values["szamlazz_hu/agent_key"] = "kulcs-1";
    }
    void TearDown() override
    {
        // The desk goes first: it holds raw pointers into the fixture and may still be talking to
        // the agent.
        desk.reset();
        agent.stop();
        TempDataDirTest::TearDown();
    }

    // Calling it again replaces the desk, so references returned earlier dangle. Change billing
    // values before the call, as the desk is built from them here.
    SettlementManagerDialog& open(bool embedded = false)
    {
        SettlementManagerDeps deps;
        deps.settings = settings.get();
        deps.billing = &billing;
        deps.prompter = &prompter;
        deps.screens = &screens;
        deps.host = &host;
        deps.endpoints.api_url = agent.url();
        deps.endpoints.ca_file = agent.ca_file();
        SettlementManagerArgs args;
        args.charges = {rider_row()};
        args.state_file = data_dir() / "555/payments/settlements.json";
        args.embedded = embedded;
        desk = std::make_unique<SettlementManagerDialog>(std::move(deps), std::move(args));
        return *desk;
    }

    // setText() does not emit editingFinished, which Qt sends on Enter or loss of focus, so the
    // signal is emitted by hand. The wait is also made for input that sends no query, so it has to
    // succeed there too. A failed ASSERT leaves this helper, not the calling test.
    void leave_tax_field(const QString& text)
    {
        desk->tax_number->setText(text);
        emit desk->tax_number->editingFinished();
        ASSERT_TRUE(desk->background_tasks->wait_for("company_lookup", 60));
    }

    void press_button()
    {
        desk->company_lookup_button->click();
        ASSERT_TRUE(desk->background_tasks->wait_for("company_lookup", 60));
    }

    // Counts since the agent started, across every desk a test opens.
    std::size_t queries() const { return agent.requests(Agent::TAXPAYER).size(); }
    QString status() const { return desk->company_lookup_status->text(); }

    Agent agent;
    std::unique_ptr<app::SettingsStore> settings;
    vyx::billing::test::MapSettings billing;
    look::ScriptedPrompter prompter;
    look::FixedScreenProvider screens{{screen()}};
    vyx::test::RecordingSettlementHost host;
    // Declared last, so it is also destroyed before the members it points to.
    std::unique_ptr<SettlementManagerDialog> desk;
};

// Four lookups cost one query: the full number is sent, the same digits without hyphens find the
// saved partner, and the bare core 12345678 is answered from the cache, first on leaving the field
// and then by the button.
TEST_F(CompanyLookup, OneQueryFillsTheFormAndLaterLookupsUseTheSavedPartnerOrTheCache)
{
    SettlementManagerDialog& dialog = open();
    leave_tax_field(QStringLiteral("12345678-2-41"));
    ASSERT_EQ(queries(), 1u);
    // The searched text includes the "<" of the closing tag, so a document carrying 12345678-2-41
    // would not match.
    EXPECT_NE(agent.requests(Agent::TAXPAYER)[0].document.find("torzsszam>12345678<"), std::string::npos)
        << "only the 8-digit core is sent";
    EXPECT_EQ(dialog.billing_name->text(), QStringLiteral("Lovas Klub Kft."));
    EXPECT_EQ(dialog.billing_address->text(), QStringLiteral("1051 Budapest, Fő utca 1."));
    EXPECT_EQ(dialog.tax_number->text(), QStringLiteral("12345678-2-41"));
    EXPECT_TRUE(dialog.company_lookup_button->isEnabled());
    // Read from the settings store rather than the desk, so this proves the partner was written
    // there.
    ASSERT_EQ(read_partner_directory(*settings).size(), 1u) << "the result becomes a saved partner";

    leave_tax_field(QStringLiteral("12345678241"));
    EXPECT_EQ(status(), QStringLiteral("Mentett cégadatok használatban."));

    // Emptied so that the name found below can only have come from this lookup.
    dialog.billing_name->clear();
    leave_tax_field(QStringLiteral("12345678"));
    EXPECT_EQ(dialog.billing_name->text(), QStringLiteral("Lovas Klub Kft.")) << "answered from the cache";
    press_button();
    EXPECT_EQ(queries(), 1u);
    EXPECT_TRUE(prompter.calls().empty());
}

// The digits are counted, not the characters: DE12345678 has eight and is queried, DE123456789 has
// nine and 12345678-90 has ten, so neither is.
TEST_F(CompanyLookup, OnlyEightOrElevenDigitsAreQueried)
{
    const struct
    {
        const char* tax;
        bool queried;
    } cases[] = {{"123456789", false},
                 {"12345678-90", false},
                 {"DE123456789", false},
                 {"DE12345678", true},
                 {"", false}};
    for (const auto& sample : cases) {
        SCOPED_TRACE(sample.tax);
        open();
        // The agent and the prompter live through all samples, so both counts are compared with
        // their values at this point.
        const std::size_t before = queries();
        const std::size_t asked = prompter.calls().size();
        leave_tax_field(QString::fromUtf8(sample.tax));
        EXPECT_EQ(queries() - before, sample.queried ? 1u : 0u);
        EXPECT_EQ(prompter.calls().size(), asked) << "leaving the field never asks";
        if (sample.queried)
            continue;
        // The same rejected input, now through the button, sends no query either but does explain
        // itself in a box.
        press_button();
        EXPECT_EQ(queries() - before, 0u);
        ASSERT_EQ(prompter.calls().size(), asked + 1);
        const look::PromptCall& box = prompter.calls().back();
        EXPECT_EQ(box.kind, look::PromptKind::Information);
        EXPECT_EQ(box.title, QStringLiteral("Cégkereső"));
        EXPECT_EQ(box.text,
                  QStringLiteral("Adj meg egy 8 vagy 11 számjegyű magyar adószámot, vagy írd be egy "
                                 "korábban mentett cég nevét a Név mezőbe."));
    }
}

TEST_F(CompanyLookup, ASilentFailureShowsOnlyTheStatusAndTheButtonsFailureWarns)
{
    agent.set_answer(Agent::TAXPAYER,
                     Agent::agent_error(500, "57", "Az adószám nem érvényes, vagy nem található."));
    SettlementManagerDialog& dialog = open();
    // A name already typed in, so that a failed lookup overwriting the form would show.
    dialog.billing_name->setText(QStringLiteral("Saját név"));
    leave_tax_field(QStringLiteral("87654321"));
    EXPECT_TRUE(status().startsWith(QStringLiteral("A cégkeresés nem sikerült: "))) << status().toStdString();
    EXPECT_TRUE(prompter.calls().empty());
    EXPECT_EQ(dialog.billing_name->text(), QStringLiteral("Saját név"));
    EXPECT_TRUE(dialog._company_lookup_cache.empty());

    // Leaving the field made the first query and the button makes the second; a cached failure
    // would leave the count at 1.
    press_button();
    EXPECT_EQ(queries(), 2u) << "a failure is not cached";
    const auto warnings = prompter.calls_of(look::PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, status());
}

TEST_F(CompanyLookup, WithoutASingleIssuerThereIsNoKeySoTheButtonOpensTheInvoicingPage)
{
    billing.values["szamlazz_hu/two_companies_enabled"] = "true";
    SettlementManagerDialog& dialog = open(true);
    // The key from SetUp is still in the billing values, yet the desk returns the fallback while
    // two companies are enabled.
    EXPECT_EQ(dialog.billing_value("szamlazz_hu/agent_key", "nincs"), "nincs");
    leave_tax_field(QStringLiteral("12345678"));
    EXPECT_TRUE(host.calls.empty());
    press_button();
    EXPECT_EQ(queries(), 0u);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"show_settings invoicing"}));
}

TEST_F(CompanyLookup, ANameFragmentPicksAmongSavedPartners)
{
    // Both names contain "lovas" when case is ignored, so the desk has to ask which one is meant.
    write_partner_directory(*settings,
                            {InvoicePartner{"p1", "Lovas Klub Kft.", "1051 Budapest", "", "", "", ""},
                             InvoicePartner{"p2", "Lovas Bt.", "2000 Szentendre", "", "", "", ""}});
    SettlementManagerDialog& dialog = open();
    dialog.billing_name->setText(QStringLiteral("lovas"));
    // Queued before the click, since the prompt comes up during the lookup. Choosing the second
    // partner shows that the answer decides, not the order in the directory.
    prompter.answer_item(QStringLiteral("Lovas Bt."));
    press_button();
    EXPECT_EQ(dialog.billing_address->text(), QStringLiteral("2000 Szentendre"));
    EXPECT_EQ(status(), QStringLiteral("Mentett cégadatok betöltve."));
    ASSERT_EQ(prompter.calls().size(), 1u);
    EXPECT_EQ(prompter.calls()[0].title, QStringLiteral("Mentett cég kiválasztása"));

    // Without a match there is nothing to pick from: the status says so and one information box
    // appears.
    dialog.billing_name->setText(QStringLiteral("Nincs Ilyen"));
    press_button();
    EXPECT_EQ(status(), QStringLiteral("Nincs ilyen mentett cég."));
    EXPECT_EQ(prompter.calls_of(look::PromptKind::Information).size(), 1u);
    EXPECT_EQ(queries(), 0u);
}

} // namespace
} // namespace vyx::gui::settlement
