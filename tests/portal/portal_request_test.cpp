/*
 * Sends the portal requests to a fake portal server started by the fixture and checks the answers,
 * the files on disk and the error texts. SetUp points the portal endpoints at that server and
 * TearDown resets them, so the setting must not leak between tests. Most tests open a session
 * first, because the request builders take it as an argument, then change the fake's content or
 * mode and call run_curl or download_event_file. Expected failures pass through error_of, which
 * turns the thrown UserError into a string that can be compared.
 */
#include "portal/portal_request.h"

#include <fstream>

#include <gtest/gtest.h>

#include "common/errors.h"
#include "common/files.h"
#include "fake_portal.h"
#include "../support/temp_dir.h"
#include "tiny_pdf.h"

namespace vyx::portal
{
namespace
{

using test::FakePortal;

// Catches only UserError; an exception of another type leaves the function and fails the test. An
// action that succeeds yields "(no error)", so a missing failure shows up as a readable mismatch.
std::string error_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const UserError& error) {
        return error.what();
    }
    return "(no error)";
}

class PortalRequests : public testing::Test
{
protected:
    void SetUp() override
    {
        portal.start();
        configure_portal_endpoints({portal.base_url(), "https://ifi.portal.test/", portal.origin()});
        transport.ca_file = portal.ca_file();
        source = event_sources()[0];
    }
    // The endpoints are set outside the fixture object and outlive it. Without this reset a later
    // test in the same process would still be sent to a server that is gone.
    void TearDown() override { configure_portal_endpoints({}); }

    // Opens a new session on each call, with its cookie file in the temporary folder. It throws
    // UserError when the start page is unreachable or has no key, which is why some tests wrap it
    // in error_of.
    PortalSession session() { return open_portal_session(source, dir.path(), transport); }

    FakePortal portal;
    test::TempDir dir;
    PortalTransport transport;
    EventSource source;
};

TEST_F(PortalRequests, ListsWithoutAUrlOrWithAnOptionCutShortFail)
{
    for (const char* option : {"--header", "--cookie", "--output", "--data-urlencode", "--referer"}) {
        SCOPED_TRACE(option);
        RequestList list = base_request_list();
        // With the address present, the option left without a value at the end of the list is the
        // only defect.
        list.push_back(portal.base_url());
        list.push_back(option);
        EXPECT_EQ(error_of([&] { run_curl(list, true, transport); }),
                  std::string("Hiányos belső HTTPS-opció: ") + option);
    }
    EXPECT_EQ(error_of([&] { run_curl(base_request_list(), true, transport); }),
              "A belső HTTPS-kérés címe hiányzik.");
}

TEST_F(PortalRequests, SessionKeyComesFromTheStartPage)
{
    // The key must follow the exact call text: a lower-case key, an empty one or spaces after the
    // commas give no key. If the page has two calls, the first wins, so "A1" is found and "B2"
    // ignored.
    const struct
    {
        const char* html;
        std::optional<std::string> key;
    } cases[] = {
        {R"(x topsoft.initialize("/","/","AB12CD"); y)", "AB12CD"},
        {R"(topsoft.initialize("/","/","ab12cd");)", std::nullopt},
        {R"(topsoft.initialize("/","/","");)", std::nullopt},
        {R"(topsoft.initialize("/", "/", "AB12");)", std::nullopt},
        {R"(topsoft.initialize("/","/","A1"); topsoft.initialize("/","/","B2");)", "A1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(find_session_key(c.html), c.key);
    }
}

TEST_F(PortalRequests, ASessionCarriesCookiesHeadersAndKeyToEveryRequest)
{
    const auto opened = session();
    EXPECT_EQ(opened.key, portal.session_key());
    EXPECT_TRUE(std::filesystem::exists(dir / "cookies.txt"));
    portal.set_competition_tree(R"([{"data": "5120 cm", "metadata": {"competitionId": 7}}])");
    portal.set_event_info("<div>Helyszín: Kaposvár, Lovaspálya ő ű</div>");
    // The answers are compared byte for byte, so the accented letters must arrive unchanged.
    EXPECT_EQ(run_curl(requests::competition_tree(opened, "555"), true, transport),
              R"([{"data": "5120 cm", "metadata": {"competitionId": 7}}])");
    EXPECT_EQ(run_curl(requests::event_info(opened, "555"), true, transport),
              "<div>Helyszín: Kaposvár, Lovaspálya ő ű</div>");
    EXPECT_EQ(portal.last_header("Event/CompetitionTree", "Content-Type"),
              "application/x-www-form-urlencoded");
    // The streamed part runs only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(portal.refusals().empty()) << portal.refusals().front();

    // Without the cookie file the portal refuses, and its answer becomes the message.
    std::filesystem::remove(opened.cookie_file);
    EXPECT_EQ(error_of([&] { run_curl(requests::event_info(opened, "555"), true, transport); }),
              "refused: session cookie");
}

TEST_F(PortalRequests, RedirectsAreFollowed)
{
    const auto opened = session();
    portal.set_mode("Event/EventInfo", FakePortal::Mode::moved);
    EXPECT_NE(run_curl(requests::event_info(opened, "1"), true, transport).find(portal.session_key()),
              std::string::npos);
    // One hit comes from opening the session, the other from the redirect, which ends on the start
    // page; that is also why the answer contains the session key.
    EXPECT_EQ(portal.hits(""), 2);
}

TEST(PortalText, UndecodableBytesAreReplaced)
{
    // Each byte that cannot be decoded becomes its own U+FFFD (EF BF BD): the encoded surrogate ED
    // A0 80 gives three, a lone lead byte C5 at the end gives one. The literals are split after
    // \xFF because a following "b" would be read as another hex digit.
    const struct
    {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"Győr ű", "Győr ű"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC5", "\xEF\xBF\xBD"},
        {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
        {"\xF0\x9F\x90\xB4", "\xF0\x9F\x90\xB4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_utf8_replacing(c.bytes), c.text);
}

TEST_F(PortalRequests, CookieFilesLoadExpiredCookiesAndSaveSessionOnes)
{
    const auto opened = session();
    // The line appended below has the tab-separated fields domain, subdomain flag, path, secure
    // flag, expiry, name and value. Expiry 1000 is in Unix seconds, under 17 minutes into 1970, so
    // the cookie is long expired.
    auto text = common::read_file(opened.cookie_file).value();
    EXPECT_NE(text.find("ASP.NET_SessionId"), std::string::npos);
    // An expired persistent cookie in the file still travels.
    std::ofstream(opened.cookie_file, std::ios::app) << "127.0.0.1\tFALSE\t/\tFALSE\t1000\tregi\tmaradt\n";
    portal.set_event_info("ok");
    run_curl(requests::event_info(opened, "1"), true, transport);
    EXPECT_NE(portal.last_header("Event/EventInfo", "Cookie").find("regi=maradt"), std::string::npos);
    // Read again after the request, to check that the expired entry also survives in the file.
    EXPECT_NE(common::read_file(opened.cookie_file).value().find("regi"), std::string::npos);
}

TEST_F(PortalRequests, ErrorAnswersAndUnreachablePortals)
{
    const auto opened = session();
    // A non-empty error body becomes the message as it stands; with an empty body the status line
    // takes its place.
    portal.set_mode("Event/EventInfo", FakePortal::Mode::error_html);
    EXPECT_EQ(error_of([&] { run_curl(requests::event_info(opened, "1"), true, transport); }),
              "<html><body><h1>Szerverhiba</h1></body></html>");
    portal.set_mode("Event/EventInfo", FakePortal::Mode::error_empty);
    EXPECT_EQ(error_of([&] { run_curl(requests::event_info(opened, "1"), true, transport); }),
              "HTTP 500: Internal Server Error");

    // A copy, so that the short limit stays out of the other requests. The 300 ms run out well
    // before the fake's delay of 1500 ms.
    PortalTransport quick = transport;
    quick.timeout = std::chrono::milliseconds(300);
    portal.set_mode("Event/EventInfo", FakePortal::Mode::slow, std::chrono::milliseconds(1500));
    EXPECT_EQ(error_of([&] {
                  run_curl(requests::event_info(opened, "1"), true, quick);
              }).rfind("A hivatalos versenyforrás nem érhető el: ", 0),
              0u);

    // A server the program does not trust is as unreachable as one that is down.
    PortalTransport untrusted;
    // Without the fixture's ca_file the fake portal's certificate is not accepted. Finding the
    // prefix with rfind at position 0 means "starts with"; the detail after it is not compared.
    EXPECT_EQ(error_of([&] {
                  open_portal_session(source, dir.path(), untrusted);
              }).rfind("A hivatalos versenyforrás nem érhető el: ", 0),
              0u);
    portal.stop();
    EXPECT_EQ(error_of([&] { session(); }).rfind("A hivatalos versenyforrás nem érhető el: ", 0), 0u);
}

TEST_F(PortalRequests, AStartPageWithoutAKeyNamesTheSource)
{
    // The page itself loads, so the failure comes from the key search and not from the transport.
    portal.set_start_page("<html>Karbantartás</html>");
    EXPECT_EQ(error_of([&] { session(); }), "A Díjugratás munkamenetkulcsa nem található.");
}

TEST_F(PortalRequests, CheckedDownloadsReplaceTheTargetOnlyWithTheRightKindOfFile)
{
    const auto opened = session();
    const auto folder = dir / "startlists";
    std::filesystem::create_directories(folder);
    const auto target = folder / "competition-7.prizes.pdf";
    const std::string referer = source.base_url + "#/Event/Info?eventId=555";
    portal.set_required_referer("ResultpPdf", referer);
    const std::string first = test::tiny_pdf({{"Pénzdíjlista ő ű"}});
    portal.set_file("ResultpPdf", first);
    download_event_file(requests::prize_pdf(opened, "555", "7", referer), target, "%PDF", transport);
    EXPECT_EQ(common::read_file(target), first);

    // Both failures run after a good download, so the target already holds content that must
    // survive them.
    const struct
    {
        const char* name;
        FakePortal::Mode mode;
        std::string message;
    } failures[] = {
        {"HTML instead of the file", FakePortal::Mode::html_instead,
         "A szerver hibás fájlt adott vissza: competition-7.prizes.pdf"},
        {"error page", FakePortal::Mode::error_html, "<html><body><h1>Szerverhiba</h1></body></html>"},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        // Modes are set by the full route, while files and the required Referer are set by its
        // last part.
        portal.set_mode("Event/ResultpPdf", failure.mode);
        EXPECT_EQ(error_of([&] {
                      download_event_file(requests::prize_pdf(opened, "555", "7", referer), target, "%PDF",
                                          transport);
                  }),
                  failure.message);
        EXPECT_EQ(common::read_file(target), first);
        // The partial file beside the target must be gone after a failure too.
        EXPECT_FALSE(std::filesystem::exists(folder / "competition-7.prizes.pdf.download"));
    }

    // A wrong Referer is refused by the portal.
    portal.set_mode("Event/ResultpPdf", FakePortal::Mode::normal);
    // The mode was set back to normal, so the Referer is the only thing left to refuse.
    EXPECT_EQ(error_of([&] {
                  download_event_file(requests::prize_pdf(opened, "555", "7", "https://other.test/"), target,
                                      "%PDF", transport);
              }),
              "refused: Referer");
}

TEST_F(PortalRequests, TheChargesKeyNeverShowsInAMessage)
{
    const std::string key = "0123456789ABCDEF0123456789ABCDEF";
    portal.set_charges(key, "PK\x03\x04 charges");
    // Nothing in this test creates payments_cache, so the download has to create the folder
    // itself.
    const auto target = dir / "payments_cache" / "charges-555.xlsx";
    RequestList list = base_request_list();
    list.push_back(payment_url_for_event("555", std::nullopt, key));
    download_event_file(list, target, "PK", transport);
    EXPECT_EQ(common::read_file(target), std::string("PK\x03\x04 charges"));

    // The answer repeats the key and does not start with "PK"; the message may name the target
    // file but quote nothing from the body.
    portal.set_charges(key, "<html>progkey=" + key + " ismeretlen</html>");
    portal.set_mode("event/EventChargesXls", FakePortal::Mode::normal);
    RequestList wrong = base_request_list();
    wrong.push_back(payment_url_for_event("555", std::nullopt, key));
    const std::string message = error_of([&] { download_event_file(wrong, target, "PK", transport); });
    EXPECT_EQ(message, "A szerver hibás fájlt adott vissza: charges-555.xlsx");
    // The portal now expects another key. Its refusal becomes the message, with the key masked as
    // ***.
    portal.set_charges("FFFF", "");
    const std::string refused = error_of([&] { run_curl(wrong, true, transport); });
    EXPECT_EQ(refused, "refused: program key ***");
    portal.stop();
    const std::string down = error_of([&] { run_curl(wrong, true, transport); });
    // The text of a connection failure is checked only for the absence of the key, because the
    // request address contains it.
    EXPECT_EQ(down.find(key), std::string::npos) << down;
}

} // namespace
} // namespace vyx::portal
