/*
 * Tests the company settings tab against a local fake of the agent service: lookups by tax number
 * or reference invoice, the guards before a query, validation and the values handed over for
 * saving. The fixture starts the fake and points the endpoints at it before a test opens the
 * dialog. A lookup test queues the answer, fills the fields, emits editingFinished and waits for
 * the task of that role before it reads the results. What the fake received shows which key was
 * used and how many queries went out.
 */
#include "gui/billing/company_settings_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "billing_dialog_fixture.h"
#include "common/errors.h"
#include "fake_szamlazz_agent.h"

namespace vyx::gui::billing
{
namespace
{

using common::Json;
using Agent = vyx::test::SzamlazzAgentFake;

// The literals hold UTF-8 text with Hungarian letters, so they are decoded explicitly.
QString q(const char* text)
{
    return QString::fromUtf8(text);
}

// A valid taxpayer reply. The tax number comes in three elements, 12345678, 2 and 41, which the
// tab has to join as 12345678-2-41, and the address also comes in pieces.
Agent::Answer taxpayer_answer()
{
    Agent::Answer answer;
    answer.body =
        "<?xml version=\"1.0\"?><QueryTaxpayerResponse xmlns=\"http://schemas.nav.gov.hu/OSA/3.0/api\" "
        "xmlns:ns2=\"http://schemas.nav.gov.hu/OSA/3.0/data\"><header/><result><funcCode>OK</funcCode>"
        "</result><taxpayerValidity>true</taxpayerValidity><taxpayerData><taxpayerName>Lovas Klub Kft."
        "</taxpayerName><taxNumberDetail><ns2:taxpayerId>12345678</ns2:taxpayerId><ns2:vatCode>2</"
        "ns2:vatCode>"
        "<ns2:countyCode>41</ns2:countyCode></taxNumberDetail><taxpayerAddressList><taxpayerAddressItem>"
        "<taxpayerAddressType>HQ</taxpayerAddressType><taxpayerAddress><ns2:postalCode>1051</ns2:postalCode>"
        "<ns2:city>Budapest</ns2:city><ns2:streetName>Fő</ns2:streetName><ns2:publicPlaceCategory>utca"
        "</ns2:publicPlaceCategory><ns2:number>1.</ns2:number></taxpayerAddress></taxpayerAddressItem>"
        "</taxpayerAddressList></taxpayerData></QueryTaxpayerResponse>";
    return answer;
}

// An invoice with both parties filled in. The issuer is in szallito and the buyer in vevo, each
// with its own name, address and tax number, so reading the wrong block would show up in the test.
Agent::Answer invoice_answer()
{
    Agent::Answer answer;
    answer.body =
        "<?xml version=\"1.0\"?><szamla xmlns=\"http://www.szamlazz.hu/szamla\"><szallito><nev>Szervező "
        "Kft.</nev>"
        "<adoszam>11111111-2-42</adoszam><cim><orszag>HU</orszag><irsz>1111</irsz><telepules>Budapest</"
        "telepules>"
        "<cim>Kő u. 2.</cim></cim><bank><nev>Minta "
        "Bank</nev><bankszamla>11111111-22222222</bankszamla></bank>"
        "</szallito><alap><szamlaszam>KVR-2026-9</szamlaszam><kelt>2026-03-30</kelt><fizmod>Átutalás</fizmod>"
        "<devizanem>huf</devizanem></alap><vevo><nev>Vevő</nev><cim><irsz></irsz><telepules>Szeged</"
        "telepules>"
        "<cim>Fő tér 1.</cim></cim><adoszam>12345678-1-06</adoszam></vevo><tetelek/><totalossz><netto>100"
        "</netto><afa>27</afa><brutto>127</brutto></totalossz></szamla>";
    return answer;
}

class CompanySettings : public testing::Test, public test::BillingDialogFixture
{
protected:
    CompanySettings()
    {
        // The address and the certificate file are read once the fake is running, and both are set
        // before open() builds the dialog that uses them.
        agent.start();
        endpoints.api_url = agent.url();
        endpoints.ca_file = agent.ca_file();
    }

    // Lookup tasks carry the role in their name, so the two companies can be waited for
    // separately.
    void wait(const std::string& role) { dialog->company_tasks()->wait_for("company-lookup-" + role, 60); }

    std::string status(const std::string& role) { return company(role).status->text().toStdString(); }

    Agent agent;
};

TEST_F(CompanySettings, ATaxNumberFillsNameAddressAndTheFullNumber)
{
    open();
    settle();
    // Only the shared key is set and the company's own key stays empty; the recorded request shows
    // that the lookup falls back to the shared one.
    dialog->agent_key()->setText(q("single-key"));
    agent.push_answer(Agent::TAXPAYER, taxpayer_answer());
    auto& exempt = company("exempt");
    exempt.tax_number->setText(q("12345678"));
    // Qt does not emit editingFinished on setText, so the test emits it to act as a user leaving
    // the field.
    Q_EMIT exempt.tax_number->editingFinished();
    // The progress text has to be there as soon as the signal returns, before the answer is waited
    // for.
    EXPECT_EQ(status("exempt"), "Cégadatok lekérése…");
    wait("exempt");
    EXPECT_EQ(exempt.name->text(), q("Lovas Klub Kft."));
    // rfind from position 0 is a prefix test: postal code and city are fixed, while the layout of
    // the street part is left open.
    EXPECT_EQ(exempt.address->text().toStdString().rfind("1051 Budapest", 0), 0u)
        << exempt.address->text().toStdString();
    // The eight digits that were typed are replaced by the full number from the reply.
    EXPECT_EQ(exempt.tax_number->text(), q("12345678-2-41"));
    EXPECT_EQ(status("exempt"),
              "Cégnév és cím betöltve adószám alapján. A kulcshoz tartozó kibocsátót kimenő "
              "számlaszámmal lehet ellenőrizni.");
    const auto sent = agent.requests(Agent::TAXPAYER);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].agent_key, "single-key");
    // The other company's column is untouched.
    EXPECT_TRUE(company("taxable").name->text().isEmpty());
}

TEST_F(CompanySettings, AReferenceInvoiceReadsTheIssuerWithTheOwnKey)
{
    open();
    settle();
    agent.push_answer(Agent::INVOICE_QUERY, invoice_answer());
    auto& taxable = company("taxable");
    // The invoice number goes in before the key, because leaving the key field starts the lookup
    // here and both values must be present by then.
    taxable.reference_invoice->setText(q("KVR-2026-9"));
    taxable.agent_key->setText(q("taxable-key"));
    Q_EMIT taxable.agent_key->editingFinished();
    wait("taxable");
    // These are the issuer's values; the buyer in the same reply has another name and tax number.
    EXPECT_EQ(taxable.name->text(), q("Szervező Kft."));
    EXPECT_EQ(taxable.tax_number->text(), q("11111111-2-42"));
    EXPECT_EQ(taxable.bank_1_name->text(), q("Minta Bank"));
    EXPECT_EQ(taxable.bank_1_account->text(), q("11111111-22222222"));
    EXPECT_EQ(status("taxable"),
              "A kibocsátó adatai betöltve a saját kimenő számlából; az API-kapcsolat rendben.");
    ASSERT_EQ(agent.requests(Agent::INVOICE_QUERY).size(), 1u);
    EXPECT_EQ(agent.requests(Agent::INVOICE_QUERY)[0].agent_key, "taxable-key");
}

TEST_F(CompanySettings, AnEditWhileQueryingDropsTheResult)
{
    open();
    settle();
    dialog->agent_key()->setText(q("single-key"));
    auto answer = taxpayer_answer();
    // The delay keeps the query running while the number is changed below.
    answer.delay = std::chrono::milliseconds(300);
    agent.push_answer(Agent::TAXPAYER, answer);
    auto& exempt = company("exempt");
    exempt.tax_number->setText(q("12345678"));
    Q_EMIT exempt.tax_number->editingFinished();
    // No editingFinished follows this edit, so the only query is still the one for 12345678. Its
    // answer no longer fits the field and has to be dropped.
    exempt.tax_number->setText(q("12345679"));
    wait("exempt");
    EXPECT_EQ(status("exempt"), "Az adatok közben megváltoztak; indíts új lekérdezést.");
    EXPECT_TRUE(exempt.name->text().isEmpty());
    // The newer number stays as typed and is not overwritten with the full number from the late
    // answer.
    EXPECT_EQ(exempt.tax_number->text(), q("12345679"));
}

TEST_F(CompanySettings, TwoQuickExitsSendOneQuery)
{
    open();
    settle();
    dialog->agent_key()->setText(q("single-key"));
    auto answer = taxpayer_answer();
    // The slow answer makes sure that the first query is still running when the second signal
    // arrives.
    answer.delay = std::chrono::milliseconds(200);
    agent.push_answer(Agent::TAXPAYER, answer);
    auto& exempt = company("exempt");
    exempt.tax_number->setText(q("12345678"));
    Q_EMIT exempt.tax_number->editingFinished();
    Q_EMIT exempt.tax_number->editingFinished();
    wait("exempt");
    // The second exit finds a lookup under way for the same role and must not send another.
    EXPECT_EQ(agent.requests(Agent::TAXPAYER).size(), 1u);
    EXPECT_EQ(exempt.name->text(), q("Lovas Klub Kft."));
}

TEST_F(CompanySettings, GuardsSendNothing)
{
    // The nav flag picks the button to press: the NAV test when true, the company lookup when
    // false.
    struct Case
    {
        const char* name;
        std::function<void(CompanySettingsTab::Company&)> edit;
        bool nav;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"reference invoice without the own key", [](auto& c) { c.reference_invoice->setText(q("KVR-1")); },
         false, "Kimenő számla lekéréséhez add meg ennek a cégnek a saját Számla Agent-kulcsát."},
        {"short tax number", [](auto& c) { c.tax_number->setText(q("1234567")); }, false,
         "Adj meg egy 8 vagy 11 számjegyű magyar adószámot; a cégnév és a székhely automatikusan "
         "betöltődik."},
        {"no key anywhere", [](auto& c) { c.tax_number->setText(q("12345678")); }, false,
         "Az adószámos cégadat-lekéréshez állíts be legalább egy Számla Agent-kulcsot a két cég egyikénél "
         "vagy a "
         "közös beállításokban."},
        {"NAV test without credentials",
         [](auto& c) {
             // The tax number is valid and the login is given, so what stops this case is the
             // missing password and signing key.
             c.tax_number->setText(q("12345678"));
             c.nav_login->setText(q("tech"));
         },
         true, "A NAV-teszthez add meg a cég adószámát és a három NAV-belépési adatot."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        // The company boxes are disabled in single mode, and click() does nothing on a disabled
        // button, so the guards would never be reached.
        dialog->two_companies()->setChecked(true);
        auto& exempt = company("exempt");
        c.edit(exempt);
        if (c.nav)
            exempt.nav_button->click();
        else
            exempt.lookup_button->click();
        EXPECT_EQ(status("exempt"), c.status);
        // A guard has to stop before any task is submitted, so nothing may be running right after
        // the click.
        EXPECT_EQ(dialog->company_tasks()->active_count(), 0);
    }
    // Checked once after all cases: the fake has seen no request of any kind.
    EXPECT_TRUE(agent.requests().empty());
}

TEST_F(CompanySettings, ValidationOfTheTwoCompanies)
{
    // An empty error means that the values must be returned without an exception. The edit runs
    // after the mode is set, on a newly opened dialog.
    struct Case
    {
        const char* name;
        bool two = true;
        std::function<void(CompanySettingsTab&)> edit;
        std::string error; // empty: valid
    };
    // Name and tax number are the pair that most rules ask for first, so the later cases fill them
    // to get as far as the rule they test.
    auto fill = [](CompanySettingsTab::Company& c, const char* name, const char* tax) {
        c.name->setText(q(name));
        c.tax_number->setText(q(tax));
    };
    const std::vector<Case> cases = {
        {"single mode takes anything", false,
         [](auto& t) { t.company("exempt").tax_number->setText(q("12")); }, ""},
        {"both empty", true, [](auto&) {}, ""},
        {"seven digits", true, [&](auto& t) { fill(t.company("exempt"), "Egyesület", "1234567"); },
         "Hibás adószám: Egyesület."},
        {"seven digits without a name names the role", true,
         [&](auto& t) { fill(t.company("taxable"), "", "1234567-1-11"); },
         "Hibás adószám: Áfás tételek cége."},
        {"hyphen forms", true,
         [&](auto& t) {
             // The number is accepted with hyphens, as 12345678-1-12, and as eleven plain digits,
             // as 87654321112.
             fill(t.company("exempt"), "A", "12345678-1-12");
             fill(t.company("taxable"), "B", "87654321112");
         },
         ""},
        {"key needs name and tax number", true,
         [&](auto& t) { t.company("exempt").agent_key->setText(q("k1")); },
         "API- vagy NAV-kapcsolathoz add meg a cég nevét és adószámát: Áfamentes tételek cége."},
        {"lower-case receipt prefix with a key", true,
         [&](auto& t) {
             // A valid name and number together with a key bring the prefix rule into force; the
             // next case shows that without a key the same prefix passes.
             fill(t.company("exempt"), "A", "12345678");
             t.company("exempt").agent_key->setText(q("k1"));
             t.company("exempt").receipt_prefix->setText(q("nygta"));
         },
         "A nyugtaelőtag csak nagybetűt és számot tartalmazhat: A."},
        {"lower-case receipt prefix without a key", true,
         [&](auto& t) { t.company("exempt").receipt_prefix->setText(q("nygta")); }, ""},
        {"same prefixes", true,
         [&](auto& t) {
             // The receipt prefix is left alone and starts as NYGTA, so an invoice prefix of NYGTA
             // collides with it.
             fill(t.company("exempt"), "A", "12345678");
             t.company("exempt").agent_key->setText(q("k1"));
             t.company("exempt").invoice_prefix->setText(q("NYGTA"));
         },
         "A számla- és nyugtaelőtag legyen eltérő: A."},
        {"same tax identity", true,
         [&](auto& t) {
             // The first eight digits identify the taxpayer. Both numbers begin with 12345678, so
             // they count as one company although the endings differ.
             fill(t.company("exempt"), "A", "12345678-1-11");
             fill(t.company("taxable"), "B", "12345678-2-42");
         },
         "Kétcéges működéshez két különböző adószám szükséges."},
        {"same agent key", true,
         [&](auto& t) {
             fill(t.company("exempt"), "A", "12345678");
             fill(t.company("taxable"), "B", "87654321");
             t.company("exempt").agent_key->setText(q("shared"));
             t.company("taxable").agent_key->setText(q("shared"));
             t.company("taxable").invoice_prefix->setText(q("B"));
         },
         "A két céghez két külön Számla Agent kulcsot adj meg."},
        {"NAV without its secrets", true,
         [&](auto& t) {
             // The switch and the login are set but the password and the signing key are not,
             // which makes the NAV access incomplete.
             fill(t.company("taxable"), "B", "87654321");
             t.company("taxable").nav_enabled->setChecked(true);
             t.company("taxable").nav_login->setText(q("tech"));
         },
         "Hiányos NAV-beállítás: B."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        dialog->two_companies()->setChecked(c.two);
        c.edit(tab());
        std::string error;
        try {
            // A broken rule is reported by a UserError whose text names the company, or its role
            // when the name is empty. Reaching the next line leaves error empty.
            tab().company_settings_values();
        } catch (const UserError& failure) {
            error = failure.what();
        }
        EXPECT_EQ(error, c.error);
    }
}

// The stored profiles list taxable first and have no NAV part. The test checks that the order is
// put right and that only the exempt company takes over the single NAV login.
TEST_F(CompanySettings, ValuesKeepProfilesInRoleOrderAndFallBackToTheSingleNav)
{
    set(QStringLiteral("nav_online/tax_number"), QStringLiteral("11111111-1-11"));
    set(QStringLiteral("nav_online/technical_login"), QStringLiteral("single-login"));
    set(QStringLiteral("szamlazz_hu/company_profiles"),
        q(R"({"taxable": {"name": "Kft.", "tax_number": "22222222"},
              "exempt": {"name": "Egyesület", "tax_number": "11111111", "receipt_prefix": "EGY"}})"));
    set(QStringLiteral("szamlazz_hu/prize_company"), QStringLiteral("taxable"));
    open();
    EXPECT_EQ(company("exempt").nav_login->text(), q("single-login"));
    EXPECT_TRUE(company("taxable").nav_login->text().isEmpty());
    EXPECT_EQ(company("exempt").receipt_prefix->text(), q("EGY"));
    // A profile without a receipt prefix shows the default one.
    EXPECT_EQ(company("taxable").receipt_prefix->text(), q("NYGTA"));
    EXPECT_EQ(tab().prize_company()->currentData().toString(), q("taxable"));
    const auto values = tab().company_settings_values();
    // Three pairs in a fixed order: the mode flag, the profiles as JSON text and the prize
    // company.
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], (std::pair<std::string, std::string>{"szamlazz_hu/two_companies_enabled", "false"}));
    const Json profiles = Json::parse(values[1].second);
    std::vector<std::string> roles;
    for (const auto& [role, profile] : profiles.items())
        roles.push_back(role);
    // Position 1 is just behind the opening brace, so exempt is the first key in the text itself,
    // whatever order a parser would give.
    EXPECT_EQ(values[1].second.find("\"exempt\""), 1u);
    // Eight digits as in the profile, not the hyphenated number of the single NAV setting.
    EXPECT_EQ(profiles["exempt"]["nav"]["tax_number"], "11111111");
    EXPECT_EQ(values[2], (std::pair<std::string, std::string>{"szamlazz_hu/prize_company", "taxable"}));
}

TEST_F(CompanySettings, ModeHintNamesKeysAndThePrizeCompany)
{
    open();
    const std::string hint = tab().mode_hint()->text().toStdString();
    EXPECT_NE(hint.find("API-s számlázás nincs beállítva"), std::string::npos);
    EXPECT_NE(hint.find("Bejövő nyereményszámlák NAV-ellenőrzése: Áfamentes tételek cége."),
              std::string::npos);
    // A key on one company is enough to turn the hint around, and it must follow the edit at once,
    // without saving.
    company("taxable").agent_key->setText(q("k"));
    company("exempt").name->setText(q("Lovas Egyesület"));
    const std::string changed = tab().mode_hint()->text().toStdString();
    EXPECT_NE(changed.find("API-s számlázás és nyugtázás bekapcsolva: Áfás tételek cége."),
              std::string::npos);
    EXPECT_NE(changed.find("NAV-ellenőrzése: Lovas Egyesület."), std::string::npos);
    // Index 1 is the taxable company. It has no name yet, so the hint names it by its role.
    tab().prize_company()->setCurrentIndex(1);
    EXPECT_NE(tab().mode_hint()->text().toStdString().find("NAV-ellenőrzése: Áfás tételek cége."),
              std::string::npos);
}

} // namespace
} // namespace vyx::gui::billing
