// The NAV connection tests of the invoicing settings against the real public web, whose NAV client is
// pointed at a loopback fake of NAV Online Számla.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "billing_dialog_fixture.h"
#include "fake_nav.h"
#include "../../support/web/real_public_web.h"

namespace vyx::gui::billing
{
namespace
{

using look::PromptKind;

// The same sentence is expected in two places: as the information prompt of the single-company
// test and in the status label of a company panel. It is held as UTF-8 bytes, so it has to pass
// through QString::fromUtf8 before comparing.
constexpr const char* TEST_OK =
    "A NAV Online Számla kapcsolat és a technikai felhasználó hitelesítése rendben van.";

class NavConnection : public testing::Test, public test::BillingDialogFixture
{
protected:
    NavConnection()
    {
        // The fake starts first because its base_url() goes into the environment that the web is
        // started with.
        nav.start();
        // Both NAV addresses lead to the same fake, but the test one has an extra path. A client
        // that picked the test environment would therefore send to a different address than the
        // one the checks rely on.
        web = std::make_unique<vyx::test::RealPublicWeb>(
            dir.path() / "web", "sqlite",
            vyx::test::EnvChanges{{"VYX_SECRET_ENCRYPTION_KEY", "nav-dialog-secret-key"},
                                  {"VYX_NAV_PRODUCTION_URL", nav.base_url()},
                                  {"VYX_NAV_TEST_URL", nav.base_url() + "/not-this-one"},
                                  {"VYX_KAVRO_DISCOVERY_BIND", "127.0.0.1:0"}});
        network.public_url = web->url();
        network.public_admin_token = web->credential();
    }

    // The password is a parameter so that a test can spoil it alone while the other three values
    // stay those of the fake's user.
    void fill_single(const std::string& password)
    {
        const auto& user = nav.user();
        dialog->nav_login()->setText(QString::fromStdString(user.login));
        dialog->nav_password()->setText(QString::fromStdString(password));
        dialog->nav_signing_key()->setText(QString::fromStdString(user.signing_key));
        // The fake's user holds the number without its ending: a value of 12345678 would be typed
        // in as 12345678-2-41.
        dialog->nav_tax_number()->setText(QString::fromStdString(user.tax_number + "-2-41"));
    }

    // Runs one test from start to end. The busy state of the button is checked before wait_for,
    // because the finished job restores the button and its caption. The same cycle holds for
    // success, a wrong password and a refused address.
    void run_single()
    {
        dialog->test_nav_connection();
        EXPECT_FALSE(dialog->nav_test_button()->isEnabled());
        EXPECT_EQ(dialog->nav_test_button()->text(), QStringLiteral("Tesztelés…"));
        dialog->dialog_jobs()->wait_for("nav-test", 90);
        EXPECT_TRUE(dialog->nav_test_button()->isEnabled());
        EXPECT_EQ(dialog->nav_test_button()->text(), QStringLiteral("Kapcsolat tesztelése"));
    }

    // Declared before web, so it is destroyed after it and the web never outlives the NAV it is
    // pointed at.
    vyx::test::FakeNav nav;
    std::unique_ptr<vyx::test::RealPublicWeb> web;
};

TEST_F(NavConnection, TheAnswerIsShownAndNothingIsStored)
{
    open();
    settle();
    fill_single(nav.user().password);
    run_single();
    const auto info = prompter.calls_of(PromptKind::Information);
    // When the expected prompt is absent, the text of the last prompt of any kind is printed,
    // which usually names the real error. The empty check is needed because back() on an empty
    // list is undefined.
    ASSERT_EQ(info.size(), 1u) << (prompter.calls().empty() ? ""
                                                            : prompter.calls().back().text.toStdString());
    EXPECT_EQ(info[0].title, QStringLiteral("NAV-kapcsolat rendben"));
    EXPECT_EQ(info[0].text, QString::fromUtf8(TEST_OK));
    // This has to be an ASSERT: with no request recorded, back() on the next line would have
    // nothing to return.
    ASSERT_GE(nav.count("queryInvoiceDigest"), 1);
    EXPECT_TRUE(nav.requests().back().authenticated);
    // The values typed into the fields were enough for the test, and running it must not write
    // them to the nav_online section of the store.
    EXPECT_TRUE(store->keys(QStringLiteral("nav_online")).isEmpty());
}

TEST_F(NavConnection, AWrongPasswordIsAConnectionError)
{
    open();
    settle();
    fill_single("Rossz-Jelszo");
    run_single();
    const auto critical = prompter.calls_of(PromptKind::Critical);
    ASSERT_EQ(critical.size(), 1u);
    EXPECT_EQ(critical[0].title, QStringLiteral("NAV-kapcsolati hiba"));
    EXPECT_TRUE(critical[0].text.startsWith(
        QStringLiteral("A NAV-kapcsolat vagy a megadott hitelesítési adat hibás:\n\n")))
        << critical[0].text.toStdString();
    // The fixed opening is 58 characters long with its two line breaks, so more than 60 means that
    // some detail of the error follows it.
    EXPECT_GT(critical[0].text.size(), 60);
    EXPECT_TRUE(prompter.calls_of(PromptKind::Information).empty());
}

TEST_F(NavConnection, MissingItemsSendNothing)
{
    open();
    settle();
    fill_single(nav.user().password);
    dialog->nav_signing_key()->clear();
    dialog->test_nav_connection();
    // at(0) throws when there was no warning, so the test fails there instead of reading past the
    // end. The message lists one item because one field was cleared.
    EXPECT_EQ(prompter.calls_of(PromptKind::Warning).at(0).text,
              QStringLiteral("A teszthez hiányzik: aláírókulcs."));
    // In the two-company mode a panel reports missing items in its own status label instead of a
    // prompt. The exempt panel was left unfilled here.
    dialog->two_companies()->setChecked(true);
    company("exempt").nav_button->click();
    EXPECT_EQ(company("exempt").status->text(),
              QStringLiteral("A NAV-teszthez add meg a cég adószámát és a három NAV-belépési adatot."));
    // A request still on its way would be missed by the check below, so the dialog's jobs are
    // waited for first.
    dialog->dialog_jobs()->wait_for_all(30);
    EXPECT_TRUE(nav.requests().empty());
}

TEST_F(NavConnection, APlainAddressOnTheInternetIsRefusedBeforeSending)
{
    // A documentation address that nothing answers; the client refuses before it connects.
    network.public_url = "http://192.0.2.10:8000";
    open();
    settle();
    fill_single(nav.user().password);
    // The refusal also arrives as the result of the job, so the button goes through its usual busy
    // cycle.
    run_single();
    const auto critical = prompter.calls_of(PromptKind::Critical);
    ASSERT_EQ(critical.size(), 1u);
    // A timeout would leave the fake's list empty as well. This text, with the address in it, is
    // what identifies the refusal.
    EXPECT_TRUE(critical[0].text.contains(QStringLiteral(
        "A hitelesítő adatok csak titkosított (https) vagy helyi hálózati kapcsolaton küldhetők: "
        "http://192.0.2.10:8000")))
        << critical[0].text.toStdString();
    EXPECT_TRUE(nav.requests().empty());
}

TEST_F(NavConnection, OneCompanyTestShowsTheAnswerUnderItsButtons)
{
    open();
    settle();
    dialog->two_companies()->setChecked(true);
    auto& taxable = company("taxable");
    const auto& user = nav.user();
    taxable.tax_number->setText(QString::fromStdString(user.tax_number));
    taxable.nav_login->setText(QString::fromStdString(user.login));
    taxable.nav_password->setText(QString::fromStdString(user.password));
    taxable.nav_signing_key->setText(QString::fromStdString(user.signing_key));
    taxable.nav_button->click();
    // The label changes during the click itself, before the task is waited for.
    EXPECT_EQ(taxable.status->text(), QStringLiteral("Ennek a cégnek a NAV-kapcsolatát ellenőrzöm…"));
    // Saving waits for the company's test.
    EXPECT_FALSE(dialog->save());
    // Company tests run in company_tasks() under a name ending in the company's key, apart from
    // the dialog_jobs() that the single test uses.
    dialog->company_tasks()->wait_for("company-nav-taxable", 90);
    EXPECT_EQ(taxable.status->text(), QString::fromUtf8(TEST_OK));
    // The answer belongs to the taxable panel alone, so the label of the other company must still
    // show its earlier text.
    EXPECT_EQ(company("exempt").status->text().startsWith(QStringLiteral("Kulcs + meglévő")), true);
    ASSERT_GE(nav.count("queryInvoiceDigest"), 1);
}

} // namespace
} // namespace vyx::gui::billing
