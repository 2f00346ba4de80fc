/*
 * Runs the charges workbook download against a FakePortal and checks what lands on disk, what
 * headers go out and what the user is told on failure. The fixture starts the portal, points the
 * process-wide endpoints at it, and then builds the payment URL from those endpoints, so that
 * order matters. Tests change the portal's mode between calls and compare the saved file or the
 * UserError text. The last test needs no portal and checks how a file name is taken from a URL.
 */
#include "portal/charges_download.h"

#include <gtest/gtest.h>

#include "common/errors.h"
#include "common/files.h"
#include "fake_portal.h"
#include "../support/temp_dir.h"

namespace vyx::portal
{
namespace
{

using test::FakePortal;

// The same key goes into the URL and into set_charges, so the portal can match the request to its
// workbook.
const std::string KEY = "0123456789ABCDEF0123456789ABCDEF";

class ChargesDownload : public testing::Test
{
protected:
    void SetUp() override
    {
        portal.start();
        configure_portal_endpoints({portal.base_url(), "https://ifi.portal.test/", portal.origin()});
        transport.ca_file = portal.ca_file();
        // Built after configure_portal_endpoints because, with no source given, the URL takes its
        // host from the configured charges origin.
        url = payment_url_for_event("555", std::nullopt, KEY);
    }
    void TearDown() override { configure_portal_endpoints({}); }

    // Returns the UserError text, or "(no error)" when the download succeeds, so an unexpected
    // success shows up as a plain string mismatch.
    std::string error_of(const ChargesFallback& fallback = download_with_windows_curl)
    {
        try {
            download_charges_file(url, dir / "payments_cache", transport, fallback);
        } catch (const UserError& error) {
            return error.what();
        }
        return "(no error)";
    }

    FakePortal portal;
    test::TempDir dir;
    PortalTransport transport;
    std::string url;
};

TEST_F(ChargesDownload, SavesTheWorkbookWithBothHeaders)
{
    // The length 10 covers the whole literal: P, K, bytes 3 and 4, a space, e, l, s, and the two
    // UTF-8 bytes of ő.
    portal.set_charges(KEY, std::string("PK\x03\x04 első", 10));
    const std::string saved = download_charges_file(url, dir / "payments_cache", transport);
    EXPECT_EQ(saved, (dir / "payments_cache" / "charges.xlsx").string());
    EXPECT_EQ(common::read_file(saved), std::string("PK\x03\x04 első", 10));
    EXPECT_EQ(portal.last_header("event/EventChargesXls", "User-Agent"), "Mozilla/5.0 VYX-Kavro-Manager/1.0");
    EXPECT_EQ(portal.last_header("event/EventChargesXls", "Referer"), portal.origin() + "/");
    // Nothing but the workbook is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "payments_cache"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(ChargesDownload, AnHtmlAnswerKeepsTheOlderWorkbook)
{
    portal.set_charges(KEY, "PK\x03\x04 régi");
    const std::string saved = download_charges_file(url, dir / "payments_cache", transport);
    // The first download has already saved a good workbook, so this second answer must be rejected
    // before the file is replaced.
    portal.set_mode("event/EventChargesXls", FakePortal::Mode::html_instead);
    EXPECT_EQ(error_of(), "A megadott link nem Excel-fájlt adott vissza (tartalomtípus: text/html; "
                          "charset=utf-8). Ellenőrizd, hogy a link még érvényes-e.");
    EXPECT_EQ(common::read_file(saved), std::string("PK\x03\x04 régi"));
}

TEST_F(ChargesDownload, AFailedRequestNamesBothErrorsWithoutTheKey)
{
    portal.set_charges(KEY, "PK\x03\x04");
    portal.set_mode("event/EventChargesXls", FakePortal::Mode::error_empty);
    const std::string message = error_of();
    // rfind with position 0 can match only at the start, so this is a "starts with" check.
    EXPECT_EQ(message.rfind("A fizetési Excel letöltése sikertelen. ", 0), 0u) << message;
    EXPECT_NE(message.find("500"), std::string::npos) << message;
    // This wording is what the default fallback reports on a host that is not Windows; the message
    // must carry it next to the portal's 500.
    EXPECT_NE(message.find("Windows curl.exe: a curl.exe tartalék csak Windows alatt érhető el"),
              std::string::npos)
        << message;

    // The fallback's bytes are checked like the built-in answer's, with its own content type.
    std::string fallback_url;
    const auto fallback = [&](const std::string& asked, const std::filesystem::path&,
                              const std::string& referer) {
        fallback_url = asked;
        EXPECT_EQ(referer, portal.origin() + "/");
        return std::string("<html></html>");
    };
    EXPECT_EQ(error_of(fallback), "A megadott link nem Excel-fájlt adott vissza (tartalomtípus: curl.exe "
                                  "letöltés). Ellenőrizd, hogy a link még érvényes-e.");
    EXPECT_EQ(fallback_url, url);

    portal.set_mode("event/EventChargesXls", FakePortal::Mode::normal);
    portal.set_charges("FFFF", "");
    const std::string refused = error_of();
    EXPECT_EQ(refused.find(KEY), std::string::npos) << refused;
}

TEST(ChargesFileName, TheLastPathElementWhenItIsASafeWorkbookName)
{
    // The last path element is percent-decoded before it is judged: %C3%A9 becomes é, while %2F,
    // %5C and %2E%2E turn into separators or dots and lead to the default name. The extension
    // matches in any case and keeps its spelling, but .xls and a bare .xlsx without a stem are
    // refused.
    const struct
    {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://portal.test/event/EventChargesXls?progkey=A&eventId=5", "charges.xlsx"},
        {"https://portal.test/files/Fizet%C3%A9s%202026.XLSX", "Fizetés 2026.XLSX"},
        {"https://portal.test/files/..%2F..%2Fevil.xlsx", "charges.xlsx"},
        {"https://portal.test/files/a%5Cb.xlsx", "charges.xlsx"},
        {"https://portal.test/files/%2E%2E", "charges.xlsx"},
        {"https://portal.test/files/.xlsx", "charges.xlsx"},
        {"https://portal.test/files/lista.xls", "charges.xlsx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(charges_file_name(c.url), c.name);
    }
}

} // namespace
} // namespace vyx::portal
