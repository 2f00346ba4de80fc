/*
 * Tests which billing document addresses the payments window hands to the browser, and the notice
 * listing the payment rules. Each test builds a window whose opener only records addresses, calls
 * the method directly and then looks at the opener and at the prompter. The public web's address
 * comes from the settings, so it is stored before the window is opened.
 */
#include "gui/payments_window/billing_document.h"

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "gui/look/url_opener.h"
#include "net/client/sync_config.h"
#include "payments_window_harness.h"

namespace vyx::gui::payments_window
{
namespace
{

using look::PromptKind;

// Keeps only the harness; the windows are locals of the tests and are therefore gone before
// TearDown() releases what they were given.
class BillingDocumentTest : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        harness = std::make_unique<vyx::test::PaymentsWindowHarness>(root().path());
    }
    void TearDown() override
    {
        harness.reset();
        TempDataDirTest::TearDown();
    }

    // Builds the window directly, so that the test's own opener can take the place of the
    // harness's. The window keeps using that opener, so it must outlive the window: tests declare
    // the opener first.
    std::unique_ptr<PaymentsWindow> open(look::UrlOpener& opener)
    {
        PaymentsWindowDeps deps = harness->deps();
        deps.url_opener = &opener;
        return std::make_unique<PaymentsWindow>(deps, &harness->owner, nullptr, std::string("555"),
                                                std::nullopt, nlohmann::json::array(),
                                                nlohmann::json::array(), false, false);
    }

    std::unique_ptr<vyx::test::PaymentsWindowHarness> harness;
};

// Only an http(s) address on the configured public web's origin reaches the browser.
TEST_F(BillingDocumentTest, OnlyAddressesOnThePublicWebAreOpened)
{
    struct Case
    {
        const char* setting;
        const char* address;
        QString opened; // empty: refused with the warning
    };
    const QString builtin =
        QString::fromUtf8(net::client::DEFAULT_PUBLIC_WEB_URL) + QStringLiteral("/bizonylat/3.png");
    const Case cases[] = {
        {"kavro.example.hu/", "/api/billing/documents/12.pdf",
         QStringLiteral("https://kavro.example.hu/api/billing/documents/12.pdf")},
        {"kavro.example.hu//", " /szamla/7?nyomtat=1 ",
         QStringLiteral("https://kavro.example.hu/szamla/7?nyomtat=1")},
        {"kavro.example.hu/", "  https://kavro.example.hu/szamla/8  ",
         QStringLiteral("https://kavro.example.hu/szamla/8")},
        {"http://127.0.0.1:8090", "http://127.0.0.1:8090/doc/1",
         QStringLiteral("http://127.0.0.1:8090/doc/1")},
        {"", "/bizonylat/3.png", builtin},
        {"kavro.example.hu/", "file:///etc/passwd", {}},
        {"kavro.example.hu/", "javascript:alert(1)", {}},
        {"kavro.example.hu/", "https://masik.example.com/szamla/8", {}},
        {"kavro.example.hu/", "https://kavro.example.hu@masik.example.com/szamla/8", {}},
        {"kavro.example.hu/", "https://kavro.example.hu.masik.example.com/szamla/8", {}},
        {"kavro.example.hu/", "http://kavro.example.hu/szamla/8", {}},
        {"kavro.example.hu/", "https://kavro.example.hu:8443/szamla/8", {}},
        {"kavro.example.hu/", "szamla/8", {}},
        {"kavro.example.hu/", "", {}},
        {"kavro.example.hu/", "   ", {}},
    };
    for (const Case& check : cases) {
        look::RecordingUrlOpener opener;
        harness->settings.set_value(QStringLiteral("network/public_web_url"),
                                    QString::fromUtf8(check.setting));
        auto window = open(opener);
        // The harness and its prompter serve all cases, so warnings pile up from one to the next
        // and only the difference counts.
        const std::size_t warnings_before = harness->prompter.calls_of(PromptKind::Warning).size();
        window->open_web_billing_document(QString::fromUtf8(check.address));
        const auto warnings = harness->prompter.calls_of(PromptKind::Warning);
        if (!check.opened.isEmpty()) {
            // ASSERT and not EXPECT, because front() on an empty list is not allowed.
            ASSERT_EQ(opener.opened().size(), 1) << check.address;
            EXPECT_EQ(opener.opened().front().toString(), check.opened) << check.address;
            EXPECT_EQ(warnings.size(), warnings_before) << check.address;
        } else {
            EXPECT_TRUE(opener.opened().isEmpty()) << check.address;
            ASSERT_EQ(warnings.size(), warnings_before + 1) << check.address;
            EXPECT_EQ(warnings.back().title, QStringLiteral("Bizonylat"));
            EXPECT_EQ(warnings.back().text, QStringLiteral("A bizonylatkép nem nyitható meg."));
        }
    }
}

TEST_F(BillingDocumentTest, AnAddressTheDesktopRefusesShowsTheWarning)
{
    // Records the address like the other opener but reports that it could not be opened. One
    // recorded address together with one warning shows that the address passed the check and the
    // failure came afterwards.
    look::RecordingUrlOpener refusing(false);
    harness->settings.set_value(QStringLiteral("network/public_web_url"), QStringLiteral("kavro.example.hu"));
    auto window = open(refusing);
    window->open_web_billing_document(QStringLiteral("/szamla/1"));
    ASSERT_EQ(refusing.opened().size(), 1);
    const auto warnings = harness->prompter.calls_of(PromptKind::Warning);
    // A plain count is enough here: SetUp() makes a new harness for each test and only one address
    // is tried.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.front().text, QStringLiteral("A bizonylatkép nem nyitható meg."));
}

TEST_F(BillingDocumentTest, ThePaymentRulesNoticeListsFiveRules)
{
    look::RecordingUrlOpener opener;
    auto window = open(opener);
    window->show_payment_rules();
    const auto notices = harness->prompter.calls_of(PromptKind::Information);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices.front().title, QStringLiteral("Fizetési adatok kezelési szabályai"));
    const QStringList lines = notices.front().text.split(QLatin1Char('\n'));
    // Must hold before the lines are indexed below, where lines[4] is the fifth and last rule.
    ASSERT_EQ(lines.size(), 5);
    for (const QString& line : lines)
        EXPECT_TRUE(line.startsWith(QStringLiteral("• "))) << line.toStdString();
    EXPECT_EQ(lines[2],
              QStringLiteral("• Az internetes frissítés mindig lecseréli a nevezési és startdíjakat az "
                             "aktuális online adatokra."));
    EXPECT_EQ(lines[4],
              QStringLiteral("• Ha egy teljes sor eltűnik az internetes listából, a program a helyi "
                             "adatokat külön sorban megtartja, de az online nevezési és startdíjakat "
                             "eltávolítja."));
}

} // namespace
} // namespace vyx::gui::payments_window
