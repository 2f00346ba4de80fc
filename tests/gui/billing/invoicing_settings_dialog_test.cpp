/*
 * Tests the invoicing settings dialog from loading stored values through the checks on save to
 * what is written. The fixture supplies an ini-backed store, an in-memory secret store, a scripted
 * prompter and fakes for the bank and the screen. A test puts in stored values first, then calls
 * open() and settle(), edits widgets, saves, and calls sync() before it reads the store. Refused
 * or failed saves are judged by the single warning shown and by the store being left as it was.
 */
#include "gui/billing/invoicing_settings_dialog.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include "billing_dialog_fixture.h"
#include "common/errors.h"
#include "common/json.h"
#include "gui/look/screenshot.h"

namespace vyx::gui::billing
{
namespace
{

using common::Json;
using look::PromptKind;

QString q(const char* text)
{
    return QString::fromUtf8(text);
}

// BillingDialogFixture brings the dialog together with the stores and fakes it works on; this
// class adds only what the save tests share.
class InvoicingSettings : public testing::Test, public test::BillingDialogFixture
{
protected:
    // A form that saves: an agent key with distinct prefixes.
    void valid_single_company()
    {
        dialog->agent_key()->setText(QStringLiteral("agent-key-1"));
        dialog->invoice_prefix()->setText(QStringLiteral("VYX"));
        dialog->receipt_prefix()->setText(QStringLiteral("NYGTA"));
    }

    // A missing or unreadable value gives a null Json, so callers check the type before they use
    // it.
    Json stored_json(const char* key) const
    {
        return common::parse_json(store->text(QString::fromLatin1(key)).toStdString()).value_or(Json());
    }
};

TEST_F(InvoicingSettings, OlderBankKeysFillTheFirstAccountAndSaveUnderTheNewOnes)
{
    set(QStringLiteral("szamlazz_hu/bank_name"), QStringLiteral("Régi Bank"));
    set(QStringLiteral("szamlazz_hu/bank_account"), QStringLiteral("11111111-22222222"));
    // The old keys are stored before the dialog opens, because the fields are filled while it
    // loads.
    open();
    settle();
    EXPECT_EQ(dialog->bank_name(0)->text(), QStringLiteral("Régi Bank"));
    EXPECT_EQ(dialog->bank_account(0)->text(), QStringLiteral("11111111-22222222"));
    valid_single_company();
    // On failure the message gives the number of prompts, which tells a refused save from a silent
    // one.
    ASSERT_TRUE(dialog->save()) << prompter.calls().size();
    store->sync();
    EXPECT_EQ(store->text(QStringLiteral("szamlazz_hu/bank_1_name")), QStringLiteral("Régi Bank"));
    EXPECT_EQ(store->text(QStringLiteral("szamlazz_hu/bank_1_account")), QStringLiteral("11111111-22222222"));
    // Saving writes the new keys and leaves the old one in place.
    EXPECT_EQ(store->text(QStringLiteral("szamlazz_hu/bank_name")), QStringLiteral("Régi Bank"));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(InvoicingSettings, VatRowsFollowTheItemsAndTheStoredCodes)
{
    set(QStringLiteral("szamlazz_hu/vat_defaults"),
        QString::fromUtf8(R"({"extra|Zab": "5", "extra|Széna": "18", "box|*": "AAM"})"));
    set(QStringLiteral("szamlazz_hu/vat_rate"), QStringLiteral("18"));
    // Zab occurs twice but gets one row, and the extras keep the order in which they first appear.
    open({test::extra_item("Zab"), test::extra_item("Állás"), test::extra_item("Zab")});
    settle();
    // Four fixed rows come first, then one for each extra label. Box and Zab take their codes from
    // the stored map. Only the facility fee takes the stored general rate of 18; the entry fee,
    // the start fee and the unknown label get TAM.
    const std::vector<std::pair<std::string, std::string>> expected = {{"Nevezési díj", "TAM"},
                                                                       {"Startdíj", "TAM"},
                                                                       {"Boxdíj", "AAM"},
                                                                       {"Létesítményhasználati díj", "18"},
                                                                       {"Zab", "5"},
                                                                       {"Állás", "TAM"}};
    EXPECT_EQ(vat_rows(), expected);
    // Row 4 is Zab and column 2 holds the rate. The box shows the label with a percent sign while
    // the stored code is a bare 5.
    auto* zab = qobject_cast<QComboBox*>(dialog->vat_table()->cellWidget(4, 2));
    EXPECT_EQ(zab->currentText(), QStringLiteral("5 %"));

    valid_single_company();
    ASSERT_TRUE(dialog->save());
    store->sync();
    // The label that no item carries is dropped from both maps.
    EXPECT_EQ(
        store->text(QStringLiteral("szamlazz_hu/vat_defaults")).toStdString(),
        R"({"entry|*":"TAM","start|*":"TAM","box|*":"AAM","facility|*":"18","extra|Zab":"5","extra|Állás":"TAM"})");
    // The extras are saved a second time under their bare labels, without the extra| prefix.
    EXPECT_EQ(store->text(QStringLiteral("szamlazz_hu/extra_vat_rates")).toStdString(),
              R"({"Zab":"5","Állás":"TAM"})");
    // Nothing was stored for foreign buyers, so the defaults are written out.
    EXPECT_EQ(store->text(QStringLiteral("szamlazz_hu/foreign_eu_vat_rate")), QStringLiteral("EUT"));
    EXPECT_EQ(store->text(QStringLiteral("szamlazz_hu/foreign_non_eu_vat_rate")), QStringLiteral("EUKT"));
}

TEST_F(InvoicingSettings, PaymentRulesOverlayTheDefaultsAndSaveInFull)
{
    set(QStringLiteral("szamlazz_hu/payment_rules"),
        QString::fromUtf8(
            R"({"Átutalás": {"due_days": 15}, "Bankkártya": {"api_name": "Kártya", "completion_days": 400,
                                "due_days": "x"}, "Készpénz": "broken", "Nyugta": {"due_days": 2.5},
                                "Csekk": {"api_name": "Csekk"}})"));
    open();
    settle();
    auto* table = dialog->payment_table();
    // Six known methods give six rows; the stored Csekk is not one of them and gets none.
    ASSERT_EQ(table->rowCount(), 6);
    // The day columns hold spin boxes as cell widgets, so their values are not found in the table
    // items.
    auto days = [&](int row, int column) {
        return qobject_cast<QSpinBox*>(table->cellWidget(row, column))->value();
    };
    struct Row
    {
        std::string method;
        std::string api_name;
        int completion;
        int due;
    };
    // Usable parts of a stored rule win and the rest falls back. A completion of 400 days is cut
    // to 365, the text x and the fraction 2.5 both become 0, and a rule that is not an object
    // leaves its row at the defaults.
    const std::vector<Row> expected = {{"Átutalás", "Átutalás", 0, 15}, {"Bankkártya", "Kártya", 365, 0},
                                       {"Készpénz", "Készpénz", 0, 0},  {"Pénztárgép", "Készpénz", 0, 0},
                                       {"Nyugta", "Készpénz", 0, 0},    {"Egyéb", "Egyéb", 0, 0}};
    for (int row = 0; row < 6; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(table->item(row, 0)->text().toStdString(), expected[row].method);
        EXPECT_EQ(table->item(row, 1)->text().toStdString(), expected[row].api_name);
        EXPECT_EQ(days(row, 2), expected[row].completion);
        EXPECT_EQ(days(row, 3), expected[row].due);
    }
    // Negative values are allowed, so a due date can lie before the day it is counted from.
    EXPECT_EQ(qobject_cast<QSpinBox*>(table->cellWidget(0, 3))->minimum(), -365);
    valid_single_company();
    ASSERT_TRUE(dialog->save());
    store->sync();
    // Compared as text so that the order of the methods counts too. All six rules are written in
    // full, the untouched ones included, and Csekk is gone.
    EXPECT_EQ(store->text(QStringLiteral("szamlazz_hu/payment_rules")).toStdString(),
              R"({"Átutalás":{"api_name":"Átutalás","completion_days":0,"due_days":15},)"
              R"("Bankkártya":{"api_name":"Kártya","completion_days":365,"due_days":0},)"
              R"("Készpénz":{"api_name":"Készpénz","completion_days":0,"due_days":0},)"
              R"("Pénztárgép":{"api_name":"Készpénz","completion_days":0,"due_days":0},)"
              R"("Nyugta":{"api_name":"Készpénz","completion_days":0,"due_days":0},)"
              R"("Egyéb":{"api_name":"Egyéb","completion_days":0,"due_days":0}})");
}

TEST_F(InvoicingSettings, SaveChecksRefuseInOrderAndWriteNothing)
{
    // An empty title means that the save must succeed; otherwise title and text describe the one
    // warning expected.
    struct Case
    {
        const char* name;
        std::function<void(InvoicingSettingsDialog&)> edit;
        std::string title; // empty: saves
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no agent key, no export", [](auto&) {}, "Hiányzó API-kulcs", "Add meg a Számla Agent API-kulcsot."},
        {"no agent key but the export is on",
         [](auto& d) { d.naturasoft_enabled()->setChecked(true); },
         {},
         {}},
        {"lower-case receipt prefix",
         [](auto& d) {
             d.agent_key()->setText(q("k"));
             d.receipt_prefix()->setText(q("nygta"));
         },
         "Hibás nyugtaelőtag", "A nyugtaelőtag kötelező, és csak nagybetűt vagy számot tartalmazhat."},
        {"empty receipt prefix",
         [](auto& d) {
             d.agent_key()->setText(q("k"));
             // A single space is trimmed away, so it counts as no prefix.
             d.receipt_prefix()->setText(q(" "));
         },
         "Hibás nyugtaelőtag", "A nyugtaelőtag kötelező, és csak nagybetűt vagy számot tartalmazhat."},
        {"same prefixes",
         [](auto& d) {
             d.agent_key()->setText(q("k"));
             d.invoice_prefix()->setText(q("NY1"));
             // The trailing space is trimmed before the comparison, so this equals the invoice
             // prefix NY1.
             d.receipt_prefix()->setText(q("NY1 "));
         },
         "Az előtag már használatban van", "A nyugtákhoz a számlákétól eltérő előtagot adj meg."},
        {"two-company mode skips the single prefixes",
         [](auto& d) {
             // In this mode each company has its own prefixes, so a bad single receipt prefix must
             // not block the save.
             d.two_companies()->setChecked(true);
             d.agent_key()->setText(q("k"));
             d.receipt_prefix()->setText(q("nygta"));
         },
         {},
         {}},
        {"NAV switched on without access",
         [](auto& d) {
             d.naturasoft_enabled()->setChecked(true);
             d.nav_enabled()->setChecked(true);
             d.nav_login()->setText(q("tech"));
             // Seven digits are not a tax number, so the field is listed as missing although it is
             // filled. The login is present and is not listed.
             d.nav_tax_number()->setText(q("1234567"));
         },
         "Hiányos NAV-beállítás", "A bekapcsoláshoz hiányzik: technikai jelszó, aláírókulcs, adószám."},
        {"payment name emptied",
         [](auto& d) {
             d.naturasoft_enabled()->setChecked(true);
             // Row 2 is Készpénz and column 1 its API name. The export is switched on first so
             // that the missing agent key does not stop the save earlier.
             d.payment_table()->item(2, 1)->setText(q("  "));
         },
         "Hiányzó fizetési mód", "Nincs API-megnevezés megadva: Készpénz"},
        {"invalid company in two-company mode comes first",
         [](auto& d) {
             // No agent key is set either, so getting the company warning shows that this check
             // runs before the one for the key.
             d.two_companies()->setChecked(true);
             d.company_tab()->company("exempt").name->setText(q("Egyesület"));
             d.company_tab()->company("exempt").tax_number->setText(q("1234567"));
         },
         "Cégbeállítások", "Hibás adószám: Egyesület."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The dialog works on the store by reference, so it goes first. Removing the file then
        // gives each case empty settings, which the check for no keys at all relies on.
        dialog.reset();
        store.reset();
        std::filesystem::remove(ini);
        store = std::make_unique<app::SettingsStore>(ini);
        // Old warnings would break the count of exactly one, so the prompter starts afresh as
        // well.
        prompter = look::ScriptedPrompter();
        open();
        settle();
        c.edit(*dialog);
        const bool saved = dialog->save();
        store->sync();
        const auto warnings = prompter.calls_of(PromptKind::Warning);
        if (c.title.empty()) {
            EXPECT_TRUE(saved);
            EXPECT_TRUE(warnings.empty()) << (warnings.empty() ? "" : warnings[0].text.toStdString());
            // A successful save marks the settings as waiting to be synchronised.
            EXPECT_TRUE(store->flag(QStringLiteral("billing_settings/pending_sync")));
            continue;
        }
        EXPECT_FALSE(saved);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].title.toStdString(), c.title);
        EXPECT_EQ(warnings[0].text.toStdString(), c.text);
        // The store was empty at the start, so any key found here was written by a refused save.
        EXPECT_TRUE(store->keys().isEmpty()) << store->keys().join(q(", ")).toStdString();
        EXPECT_NE(dialog->result(), QDialog::Accepted);
    }
}

TEST_F(InvoicingSettings, ARunningCompanyQueryBlocksSaving)
{
    open();
    settle();
    valid_single_company();
    // Keeps the task below running until the test lets it end, so the first save surely meets a
    // query in progress.
    std::atomic<bool> go{false};
    // The task takes the name of a real company lookup but sends nothing.
    dialog->company_tasks()->submit(
        "company-lookup-exempt",
        [&go] {
            while (!go)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        true);
    EXPECT_FALSE(dialog->save());
    go = true;
    // The task holds a reference to the local flag, so it has to end before the test does. Waiting
    // also clears the way for the second save.
    dialog->company_tasks()->wait_for_all(60);
    const auto warnings = prompter.calls_of(PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, QStringLiteral("Cégbeállítások"));
    EXPECT_EQ(warnings[0].text,
              QStringLiteral("Várd meg a folyamatban lévő cégadat- vagy NAV-lekérdezés befejezését."));
    // The form has not changed, so the running query was the only thing in the way.
    EXPECT_TRUE(dialog->save());
}

TEST_F(InvoicingSettings, SecretsStayOutOfTheIniAndComeBackOnReopening)
{
    open();
    settle();
    valid_single_company();
    // The spaces around the key are trimmed on saving, as the read from the secret store shows.
    dialog->agent_key()->setText(QStringLiteral("  AGENT-SECRET-1 "));
    dialog->nav_enabled()->setChecked(true);
    dialog->nav_login()->setText(QStringLiteral("tech"));
    dialog->nav_password()->setText(QStringLiteral("NAV-PASS-1"));
    dialog->nav_signing_key()->setText(QStringLiteral("SIGN-KEY-1"));
    dialog->nav_tax_number()->setText(QStringLiteral("12345678-1-12"));
    // Two-company mode stays off, yet the secrets typed for the exempt company must be kept and
    // protected just the same.
    dialog->two_companies()->setChecked(false);
    auto& exempt = company("exempt");
    exempt.agent_key->setText(QStringLiteral("AGENT-SECRET-2"));
    exempt.nav_password->setText(QStringLiteral("NAV-PASS-2"));
    exempt.nav_signing_key->setText(QStringLiteral("SIGN-KEY-2"));
    ASSERT_TRUE(dialog->save());
    store->sync();
    const std::string written = test::file_text(ini);
    // The shared beginnings cover the single settings and the company profile in one search.
    for (const char* secret : {"AGENT-SECRET", "NAV-PASS", "SIGN-KEY"})
        EXPECT_EQ(written.find(secret), std::string::npos) << secret << "\n" << written;
    EXPECT_NE(written.find("tech"), std::string::npos);
    EXPECT_EQ(secrets.read("szamlazz_hu/agent_key"), "AGENT-SECRET-1");

    // With the old dialog gone, the values checked below can only come from the stores.
    dialog.reset();
    open();
    settle();
    EXPECT_EQ(dialog->agent_key()->text(), QStringLiteral("AGENT-SECRET-1"));
    // The key is loaded back into the field but shown masked.
    EXPECT_EQ(dialog->agent_key()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog->nav_password()->text(), QStringLiteral("NAV-PASS-1"));
    EXPECT_EQ(company("exempt").agent_key->text(), QStringLiteral("AGENT-SECRET-2"));
    EXPECT_EQ(company("exempt").nav_signing_key->text(), QStringLiteral("SIGN-KEY-2"));
}

// The protected store of a machine whose keychain refuses one key.
class RefusingSecrets final : public app::SecretStore
{
public:
    // The inner store is only referenced, not owned, so it has to outlive this object.
    RefusingSecrets(app::SecretStore& inner, std::string refused)
        : m_inner(inner), m_refused(std::move(refused))
    {}
    bool available() override { return true; }
    std::optional<std::string> read(const std::string& key) override { return m_inner.read(key); }
    void write(const std::string& key, const std::string& value) override
    {
        // Only the write of this one key fails; reads, removals and other writes go through. An
        // empty name matches none of the keys used here, so nothing is refused.
        if (key == m_refused)
            throw UserError("A kulcstartó nem fogadta el a titkot.");
        m_inner.write(key, value);
    }
    void remove(const std::string& key) override { m_inner.remove(key); }

private:
    app::SecretStore& m_inner;
    std::string m_refused;
};

// Two ways for a save to fail halfway: the file or the keychain. After either one, both stores
// must hold the old values, with no trace of the new ones.
TEST_F(InvoicingSettings, AFailedWriteLeavesTheStoredSettingsAsTheyWereAndTheDialogOpen)
{
    struct Case
    {
        const char* name;
        const char* refused_secret; // null: the settings file cannot be written
        const char* reason;
    };
    const Case cases[] = {
        {"the settings file cannot be written", nullptr, "A beállítások fájlja nem írható: "},
        {"the keychain refuses the signing key", "nav_online/signing_key",
         "A kulcstartó nem fogadta el a titkot."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialog.reset();
        prompter = look::ScriptedPrompter();
        // remove_all takes away a file or a folder, as one case puts a folder at this path.
        std::filesystem::remove_all(ini);
        store = std::make_unique<app::SettingsStore>(ini);
        // The secret store is shared by the cases, so a password from an earlier one must not be
        // taken for a leftover of this one.
        secrets.remove("nav_online/technical_password");
        set(QStringLiteral("szamlazz_hu/invoice_prefix"), QStringLiteral("RÉGI"));
        // This key and the invoice prefix are the old values that have to survive the failed save.
        secrets.write("szamlazz_hu/agent_key", "regi-kulcs");
        // Brings the old settings to disk before anything is made to fail.
        ASSERT_TRUE(store->sync());
        RefusingSecrets refusing(secrets, c.refused_secret ? c.refused_secret : "");
        // Built by hand instead of with open(), so that the refusing store can be passed in.
        dialog = std::make_unique<InvoicingSettingsDialog>(
            InvoicingSettingsDeps{*store, refusing, prompter, screens, endpoints, network, &executor},
            std::vector<vyx::billing::PaymentItem>{});
        settle();
        valid_single_company();
        dialog->nav_login()->setText(QStringLiteral("tech"));
        dialog->nav_password()->setText(QStringLiteral("NAV-PASS-1"));
        dialog->nav_signing_key()->setText(QStringLiteral("SIGN-KEY-1"));
        dialog->nav_tax_number()->setText(QStringLiteral("12345678-1-12"));
        if (!c.refused_secret) {
            // A folder where the file was: nothing can be written there.
            std::filesystem::remove(ini);
            // Done after the dialog has loaded, so that loading works and only the save fails.
            std::filesystem::create_directory(ini);
        }

        EXPECT_FALSE(dialog->save());
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        const auto warnings = prompter.calls_of(PromptKind::Warning);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].title, QStringLiteral("Számlázási beállítások"));
        EXPECT_TRUE(warnings[0].text.startsWith(
            QStringLiteral("A beállítások mentése nem sikerült, a korábbi beállítások maradtak érvényben.")))
            << warnings[0].text.toStdString();
        EXPECT_TRUE(warnings[0].text.contains(QString::fromUtf8(c.reason))) << warnings[0].text.toStdString();
        // The store in memory has to be back at the old value too, not just the file.
        EXPECT_EQ(store->text(QStringLiteral("szamlazz_hu/invoice_prefix")), QStringLiteral("RÉGI"));
        // These keys did not exist before the save, so restoring means that they are absent again,
        // not empty.
        EXPECT_FALSE(store->contains(QStringLiteral("szamlazz_hu/receipt_prefix")));
        EXPECT_FALSE(store->contains(QStringLiteral("billing_settings/pending_sync")));
        // The form held a different agent key. Whether or not it had been written when the save
        // failed, the old one must be there afterwards.
        EXPECT_EQ(secrets.read("szamlazz_hu/agent_key"), "regi-kulcs");
        EXPECT_EQ(secrets.read("nav_online/technical_password"), std::nullopt);
        // The dialog is a fixture member but refers to the refusing store of this loop pass, so it
        // is destroyed before that store goes out of scope.
        dialog.reset();
        std::filesystem::remove_all(ini);
    }
}

TEST_F(InvoicingSettings, EveryPlainKeyIsWritten)
{
    open();
    settle();
    valid_single_company();
    // Index 1 of the currency list is EUR.
    dialog->currency()->setCurrentIndex(1);
    dialog->exchange_rate()->setValue(401.25);
    // The chosen folder comes with spaces around it and is expected to be stored trimmed.
    prompter.answer_directory(q(" /tmp/export "));
    dialog->choose_naturasoft_directory();
    EXPECT_EQ(prompter.calls_of(PromptKind::Directory).at(0).title, q("NATURASOFT XML-export mappája"));
    ASSERT_TRUE(dialog->save());
    store->sync();
    // A key may be in the settings file or in the secret store; the check accepts either, so
    // secrets can stay in this list.
    for (const char* key : {"szamlazz_hu/agent_key",
                            "szamlazz_hu/invoice_prefix",
                            "szamlazz_hu/receipt_prefix",
                            "szamlazz_hu/default_note",
                            "szamlazz_hu/e_invoice",
                            "szamlazz_hu/currency",
                            "szamlazz_hu/exchange_rate",
                            "szamlazz_hu/huf_bank_index",
                            "szamlazz_hu/eur_bank_index",
                            "szamlazz_hu/include_rider",
                            "szamlazz_hu/include_horse",
                            "szamlazz_hu/desktop_compensation_enabled",
                            "szamlazz_hu/web_compensation_enabled",
                            "szamlazz_hu/bank_2_account",
                            "naturasoft/enabled",
                            "naturasoft/export_directory",
                            "naturasoft/open_folder_after_export",
                            "szamlazz_hu/two_companies_enabled",
                            "szamlazz_hu/company_profiles",
                            "szamlazz_hu/prize_company",
                            "nav_online/enabled",
                            "nav_online/environment",
                            "nav_online/technical_login",
                            "nav_online/tax_number",
                            "nav_online/pending_sync"})
        EXPECT_TRUE(store->contains(QString::fromLatin1(key)) || secrets.read(key)) << key;
    // The old bank key is read when present but never created by a save.
    EXPECT_FALSE(store->contains(QStringLiteral("szamlazz_hu/bank_name")));
    EXPECT_EQ(store->text(QStringLiteral("szamlazz_hu/currency")), QStringLiteral("EUR"));
    EXPECT_DOUBLE_EQ(store->number(QStringLiteral("szamlazz_hu/exchange_rate")), 401.25);
    // The EUR account index is 1 without having been touched.
    EXPECT_EQ(store->integer(QStringLiteral("szamlazz_hu/eur_bank_index")), 1);
    EXPECT_EQ(store->text(QStringLiteral("naturasoft/export_directory")), QStringLiteral("/tmp/export"));
    EXPECT_TRUE(store->flag(QStringLiteral("nav_online/pending_sync")));
    EXPECT_EQ(store->text(QStringLiteral("szamlazz_hu/prize_company")), QStringLiteral("exempt"));
    const Json profiles = stored_json("szamlazz_hu/company_profiles");
    ASSERT_TRUE(profiles.is_object());
    // The first key of the saved profiles is the exempt company.
    EXPECT_EQ(profiles.begin().key(), "exempt");
}

TEST_F(InvoicingSettings, TwoCompanyModeHidesTheSingleIssuerFields)
{
    open();
    settle();
    EXPECT_EQ(dialog->tabs()->count(), 5);
    EXPECT_EQ(dialog->tabs()->tabText(0), QStringLiteral("Kapcsolat"));
    EXPECT_EQ(dialog->tabs()->tabText(4), QStringLiteral("Két cég"));
    auto* form = dialog->connection_form();
    dialog->two_companies()->setChecked(true);
    EXPECT_EQ(dialog->tabs()->tabText(0), QStringLiteral("Közös beállítások"));
    // Rows 0 to 2 belong to the single issuer and are hidden while each company has its own
    // values.
    for (int row = 0; row < 3; ++row)
        EXPECT_FALSE(form->isRowVisible(row)) << row;
    EXPECT_TRUE(form->isRowVisible(3)); // currency and rate are shared
    // isHidden() tells whether the widget itself was hidden, so it also works for a tab that is
    // not in front, where isVisible() would be false anyway.
    EXPECT_TRUE(dialog->bank_card()->isHidden());
    EXPECT_TRUE(dialog->nav_group()->isHidden());
    EXPECT_FALSE(dialog->single_issuer_hint()->isHidden());
    EXPECT_TRUE(company("exempt").box->isEnabled());
    dialog->two_companies()->setChecked(false);
    EXPECT_EQ(dialog->tabs()->tabText(0), QStringLiteral("Kapcsolat"));
    EXPECT_TRUE(form->isRowVisible(0));
    EXPECT_FALSE(dialog->bank_card()->isHidden());
    // Switching back must restore everything, including the locked company columns.
    EXPECT_FALSE(company("exempt").box->isEnabled());
}

TEST_F(InvoicingSettings, WindowSizeFollowsTheScreen)
{
    struct Case
    {
        QSize available;
        QSize expected;
    };
    // The size is 88 percent of the screen, at least 720 by 480 and at most 1120 by 760. For 1000
    // by 700 that gives 880 by 616; for 800 by 500 it would be 704 by 440, so the lower limits
    // apply.
    for (const auto& c : std::vector<Case>{
             {{1920, 1040}, {1120, 760}}, {{800, 500}, {720, 480}}, {{1000, 700}, {880, 616}}}) {
        SCOPED_TRACE(c.available.width());
        EXPECT_EQ(InvoicingSettingsDialog::initial_size_for_available(c.available), c.expected);
    }
    open();
    EXPECT_EQ(dialog->size(), QSize(1120, 760));
    // Without a screen there is nothing to measure, and a fixed 960 by 640 is used.
    screens.set_screens({});
    dialog->fit_to_available_screen();
    EXPECT_EQ(dialog->size(), QSize(960, 640));
}

TEST_F(InvoicingSettings, EurRateFromTheBank)
{
    set(QStringLiteral("szamlazz_hu/exchange_rate"), 390.5);
    // Unreachable: the stored rate stays and the button says why.
    open();
    // Opening the dialog asks the bank by itself; settle() lets that query fail before the result
    // is checked.
    settle();
    EXPECT_DOUBLE_EQ(dialog->exchange_rate()->value(), 390.5);
    EXPECT_TRUE(
        dialog->rate_button()->toolTip().startsWith(QStringLiteral("Az MNB EUR árfolyam nem tölthető le: ")))
        << dialog->rate_button()->toolTip().toStdString();
    // The button must be usable again after a failure, or the user could not retry.
    EXPECT_TRUE(dialog->rate_button()->isEnabled());
    EXPECT_EQ(dialog->rate_button()->text(), QStringLiteral("MNB aktuális EUR árfolyam"));

    // An answer fills the field.
    mnb.set_rates("<Rate unit=\"1\" curr=\"EUR\">395,12</Rate>");
    dialog->refresh_eur_rate();
    // The button is locked and relabelled at once, before any answer, so a second query cannot be
    // started from it.
    EXPECT_FALSE(dialog->rate_button()->isEnabled());
    EXPECT_EQ(dialog->rate_button()->text(), QStringLiteral("Árfolyam lekérése…"));
    settle();
    // The bank writes a decimal comma, so 395,12 has to be read as 395.12.
    EXPECT_DOUBLE_EQ(dialog->exchange_rate()->value(), 395.12);
    EXPECT_TRUE(dialog->rate_button()->isEnabled());

    // A value typed while the bank is asked stays.
    mnb.set_rates("<Rate unit=\"1\" curr=\"EUR\">399,99</Rate>");
    // Holds the answer back so that the field can be changed in the middle of the query.
    mnb.hold();
    dialog->refresh_eur_rate();
    // Makes sure the request has reached the fake, so that the edit below really falls between
    // question and answer.
    mnb.wait_until_held();
    dialog->exchange_rate()->setValue(401);
    mnb.release();
    settle();
    // The bank's 399.99 arrives after the edit and is discarded in favour of the typed 401.
    EXPECT_DOUBLE_EQ(dialog->exchange_rate()->value(), 401);
    EXPECT_TRUE(dialog->rate_button()->isEnabled());
}

TEST_F(InvoicingSettings, NavTestListsWhatIsMissingAndSendsNothing)
{
    open();
    settle();
    dialog->nav_login()->setText(QStringLiteral("tech"));
    dialog->nav_password()->setText(QStringLiteral("jelszo"));
    // One digit short, so the tax number is reported as missing together with the empty signing
    // key.
    dialog->nav_tax_number()->setText(QStringLiteral("1234567"));
    dialog->test_nav_connection();
    const auto warnings = prompter.calls_of(PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, QStringLiteral("Hiányos NAV-beállítás"));
    EXPECT_EQ(warnings[0].text, QStringLiteral("A teszthez hiányzik: aláírókulcs, adószám."));
    // The test stops before the job is started, so the button was never left disabled.
    EXPECT_FALSE(dialog->dialog_jobs()->is_running("nav-test"));
    EXPECT_TRUE(dialog->nav_test_button()->isEnabled());
}

TEST_F(InvoicingSettings, Screenshots)
{
    set(QStringLiteral("szamlazz_hu/bank_1_name"), QStringLiteral("OTP Bank"));
    set(QStringLiteral("szamlazz_hu/bank_1_account"), QStringLiteral("11773016-01234567"));
    set(QStringLiteral("szamlazz_hu/invoice_prefix"), QStringLiteral("VYX"));
    open({test::extra_item("Alom"), test::extra_item("Zab")});
    settle();
    // A fixed size keeps the pictures independent of the screen the test runs on.
    dialog->resize(1120, 760);
    const std::vector<QString> names = {QStringLiteral("connection"), QStringLiteral("naturasoft"),
                                        QStringLiteral("vat"), QStringLiteral("payment"),
                                        QStringLiteral("companies")};
    for (int index = 0; index < dialog->tabs()->count(); ++index) {
        // The company columns are shown as in two-company operation.
        if (names[index] == QStringLiteral("companies")) {
            // The company columns are enabled only in this mode. It is switched on at the last
            // tab, so the pictures before it show single-company operation.
            dialog->two_companies()->setChecked(true);
            company("exempt").name->setText(q("Lovas Egyesület"));
            company("exempt").tax_number->setText(q("18123456-1-13"));
            company("taxable").name->setText(q("Pálya Kft."));
        }
        dialog->tabs()->setCurrentIndex(index);
        look::save_screenshot(*dialog, QStringLiteral("billing-settings-") + names[index]);
    }
    EXPECT_EQ(dialog->tabs()->count(), static_cast<int>(names.size()));
}

} // namespace
} // namespace vyx::gui::billing
