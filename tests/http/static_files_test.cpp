/*
 * Checks static file serving at three levels: the parser for byte ranges, the conversion of HTTP
 * dates in both directions, and whole responses read from a loopback server. The first two are
 * tables of input and expected result that need no server. For the third, a fixture builds a small
 * directory tree, mounts it on two routes, one of which holds small files in memory, and starts
 * the server before each test. Tests then send raw requests through one helper and compare status,
 * headers and body. The last test sends the same requests to both routes and expects equal
 * answers.
 */
#include "http/static_files.h"

#include <fstream>

#include <gtest/gtest.h>

#include "loopback_server.h"
#include "raw_client.h"
#include "../../support/temp_dir.h"

namespace vyx::http
{
namespace
{

using test::RawConnection;

struct RangeCase
{
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // characters GoogleTest accepts there.
    std::string name;
    std::string header;
    std::uint64_t size;
    ByteRange::Kind kind;
    std::uint64_t start;
    // Inclusive: "bytes=0-9" ends at 9 and covers ten bytes.
    std::uint64_t end;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter, so a
// failure reads like "bytes=5-2 of 1000".
void PrintTo(const RangeCase& c, std::ostream* os)
{
    *os << c.header << " of " << c.size;
}

class ByteRanges : public testing::TestWithParam<RangeCase>
{};

TEST_P(ByteRanges, ParseAsTheStandardSays)
{
    const auto& c = GetParam();
    const auto range = parse_byte_range(c.header, c.size);
    EXPECT_EQ(range.kind, c.kind);
    // The positions count only for a satisfiable range; the zeros in the other rows are fillers
    // and are not compared.
    if (c.kind == ByteRange::Kind::satisfiable) {
        EXPECT_EQ(range.start, c.start);
        EXPECT_EQ(range.end, c.end);
    }
}

using K = ByteRange::Kind;
// With 1000 bytes the last valid position is 999, so "bytes=-500" starts at 1000 - 500 = 500,
// while "bytes=1000-" already starts past the end. Well-formed ranges that select no byte are
// unsatisfiable; backwards, multiple, foreign or malformed ones give none.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteRanges,
    testing::Values(RangeCase{"OpenEnd", "bytes=100-", 1000, K::satisfiable, 100, 999},
                    RangeCase{"Closed", "bytes=0-9", 1000, K::satisfiable, 0, 9},
                    RangeCase{"EndClampedToSize", "bytes=990-5000", 1000, K::satisfiable, 990, 999},
                    RangeCase{"Suffix", "bytes=-500", 1000, K::satisfiable, 500, 999},
                    RangeCase{"SuffixLongerThanFile", "bytes=-5000", 1000, K::satisfiable, 0, 999},
                    RangeCase{"BlanksAround", "  bytes=5-6 ", 1000, K::satisfiable, 5, 6},
                    RangeCase{"StartPastEnd", "bytes=5000-", 1000, K::unsatisfiable, 0, 0},
                    RangeCase{"StartAtSize", "bytes=1000-", 1000, K::unsatisfiable, 0, 0},
                    RangeCase{"ZeroSuffix", "bytes=-0", 1000, K::unsatisfiable, 0, 0},
                    RangeCase{"BackwardsIgnored", "bytes=5-2", 1000, K::none, 0, 0},
                    RangeCase{"SeveralRangesIgnored", "bytes=0-1,5-6", 1000, K::none, 0, 0},
                    RangeCase{"OtherUnitIgnored", "items=0-1", 1000, K::none, 0, 0},
                    RangeCase{"GarbageIgnored", "bytes=a-b", 1000, K::none, 0, 0}),
    [](const testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

TEST(HttpDate, IsTheImfFixdateOfTheSecondAndReadsBack)
{
    // Day and year ends, leap days (2000 is one, 1900 is not), before 1970, and years past four digits.
    const std::vector<std::pair<std::time_t, std::string>> cases = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {-2203891200, "Thu, 01 Mar 1900 00:00:00 GMT"},
        {1798761599, "Thu, 31 Dec 2026 23:59:59 GMT"},
        {1777629645, "Fri, 01 May 2026 10:00:45 GMT"},
        {-62135596800, "Mon, 01 Jan 0001 00:00:00 GMT"},
        {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
    };
    for (const auto& [time, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(http_date(time), text);
        EXPECT_EQ(parse_http_date(text), time);
    }
    // Past 9999 the year has five digits, as the C library writes it.
    std::tm parts{};
    // The first second of the year 10000 plus 86399, which is 23:59:59 on the same day, 1 January.
    // This date is only formatted, not parsed back.
    const std::time_t later = 253402300800 + 86399;
    gmtime_r(&later, &parts);
    char text[64];
    EXPECT_EQ(http_date(later),
              std::string(text, std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts)));
}

class StaticFilesServer : public testing::Test
{
protected:
    void SetUp() override
    {
        // The root is a subdirectory of the temporary directory, so that secret.txt can lie beside
        // it, exactly one ".." away.
        m_root = m_temp.path() / "root";
        std::filesystem::create_directories(m_root / "sub");
        m_content.resize(1000);
        // The letters repeat every 26 bytes, so a slice that starts a few bytes off has a
        // different body: offset 100 holds 'w' (100 % 26 = 22).
        for (std::size_t i = 0; i < m_content.size(); ++i)
            m_content[i] = static_cast<char>('a' + i % 26);
        test::write_text_file(m_root / "video.mp4", m_content);
        test::write_text_file(m_root / "sub" / "page.html", "<p>hi</p>");
        test::write_text_file(m_root / "empty.bin", "");
        test::write_text_file(m_temp.path() / "secret.txt", "secret");
        std::filesystem::create_symlink(m_temp.path() / "secret.txt", m_root / "link-out.txt");
        std::filesystem::create_symlink(m_root / "sub" / "page.html", m_root / "link-in.html");

        m_files = std::make_unique<StaticFiles>(m_root, StaticFileOptions{{{}, "no-cache", true}, {}});
        m_server.router().get("/static/{path...}", m_files->handler());
        StaticFileOptions held_options{{{}, "no-cache", true}, {}};
        held_options.hold_in_memory = true;
        // The limit splits the tree: the 9 bytes of page.html fit under it and the 1000 of
        // video.mp4 do not, so requests to /held exercise both ways of answering.
        held_options.max_held_file_bytes = 500; // video.mp4 stays on the disk
        m_held = std::make_unique<StaticFiles>(m_root, held_options);
        RouteOptions in_memory;
        in_memory.blocking = false;
        m_server.router().get("/held/{path...}", m_held->handler(), in_memory);
        m_server.start();
    }

    // Sends the target exactly as written, so dots and percent escapes reach the server untouched.
    // Each header line in extra must carry its own CRLF, because the blank line ending the request
    // follows directly. If no response arrives, the test is marked failed and a default response
    // is returned, so the caller can go on.
    test::RawResponse fetch(const std::string& target, const std::string& extra = {})
    {
        RawConnection connection(m_server.port());
        connection.send("GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n");
        auto response = connection.read_response();
        EXPECT_TRUE(response);
        return response.value_or(test::RawResponse{});
    }

    // Members are destroyed in reverse order: the server goes first, then the file handlers its
    // routes use, and the directory last.
    test::TempDir m_temp;
    std::filesystem::path m_root;
    std::string m_content;
    std::unique_ptr<StaticFiles> m_files;
    std::unique_ptr<StaticFiles> m_held;
    test::LoopbackServer m_server;
};

TEST_F(StaticFilesServer, ServesWholeFilesWithTypeAndValidators)
{
    auto response = fetch("/static/video.mp4");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, m_content);
    EXPECT_EQ(response.headers.value("Content-Type"), "video/mp4");
    EXPECT_EQ(response.headers.value("Accept-Ranges"), "bytes");
    EXPECT_EQ(response.headers.value("Cache-Control"), "no-cache");
    const auto etag = response.headers.value("ETag");
    // An assertion that stops the test, since the conditional request below needs a real tag to
    // send back.
    ASSERT_FALSE(etag.empty());
    EXPECT_FALSE(response.headers.value("Last-Modified").empty());

    EXPECT_EQ(fetch("/static/sub/page.html").headers.value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(fetch("/static/video.mp4", "If-None-Match: " + etag + "\r\n").status, 304);
    const auto modified = response.headers.value("Last-Modified");
    EXPECT_EQ(fetch("/static/video.mp4", "If-Modified-Since: " + modified + "\r\n").status, 304);
}

TEST_F(StaticFilesServer, ByteRangesAnswer206And416)
{
    auto response = fetch("/static/video.mp4", "Range: bytes=100-\r\n");
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.headers.value("Content-Range"), "bytes 100-999/1000");
    EXPECT_EQ(response.body, m_content.substr(100));

    response = fetch("/static/video.mp4", "Range: bytes=-10\r\n");
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.headers.value("Content-Range"), "bytes 990-999/1000");
    EXPECT_EQ(response.body, m_content.substr(990));

    response = fetch("/static/video.mp4", "Range: bytes=5000-\r\n");
    EXPECT_EQ(response.status, 416);
    EXPECT_EQ(response.headers.value("Content-Range"), "bytes */1000");

    // An empty file has no byte 0 to start from, yet the expected answer is a plain 200 with an
    // empty body, not 416.
    response = fetch("/static/empty.bin", "Range: bytes=0-\r\n");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
}

// Adds the parameter to the existing fixture, so every path runs against its own fresh tree and
// server.
class PathEscapes : public StaticFilesServer, public testing::WithParamInterface<std::string>
{};

TEST_P(PathEscapes, AreRefused)
{
    const auto response = fetch(GetParam());
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body.find("secret"), std::string::npos);
}

// The first six aim at secret.txt through plain dots, encoded dots, encoded slashes, a backslash
// and a symlink. The others are a directory, a missing name, and an encoded NUL after the name of
// an existing file, which would give 200 if the path were cut there.
INSTANTIATE_TEST_SUITE_P(Cases, PathEscapes,
                         testing::Values("/static/../secret.txt", "/static/sub/../../secret.txt",
                                         "/static/%2e%2e/secret.txt", "/static/sub%2F..%2F..%2Fsecret.txt",
                                         "/static/..%5Csecret.txt", "/static/link-out.txt", "/static/sub",
                                         "/static/nothing.txt", "/static/sub/page.html%00.txt"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             // Numbered by position, because slashes, dots and percent signs are
                             // not allowed in test names.
                             return "Case" + std::to_string(info.index);
                         });

// Together with the refused link-out.txt this shows that the link's destination decides, not the
// fact that it is a link.
TEST_F(StaticFilesServer, ASymlinkInsideTheRootIsServed)
{
    EXPECT_EQ(fetch("/static/link-in.html").body, "<p>hi</p>");
}

// Files held in memory answer exactly as the same files read from the disk, refusals included.
TEST_F(StaticFilesServer, HeldFilesAnswerAsTheDiskDoes)
{
    // Both validators come from the disk route and are sent to both routes, so the held copy must
    // recognise the same tag and date.
    const auto page = fetch("/static/sub/page.html");
    const std::string etag = "If-None-Match: " + page.headers.value("ETag") + "\r\n";
    const std::string since = "If-Modified-Since: " + page.headers.value("Last-Modified") + "\r\n";
    // On the 9 bytes of page.html, "bytes=1-3" selects "p>h" and "bytes=99-" lies past the end.
    const std::pair<std::string, std::string> cases[] = {
        {"sub/page.html", ""},
        {"sub/page.html", "Range: bytes=1-3\r\n"},
        {"sub/page.html", etag},
        {"sub/page.html", since},
        {"sub/page.html", "Range: bytes=99-\r\n"},
        {"empty.bin", "Range: bytes=0-\r\n"},
        {"link-in.html", ""},
        {"video.mp4", "Range: bytes=-10\r\n"},
        {"sub%2Fpage.html", ""},
        {"link-out.txt", ""},
        {"sub/../../secret.txt", ""},
        {"nothing.txt", ""},
    };
    for (const auto& [path, extra] : cases) {
        SCOPED_TRACE(path + " " + extra);
        const auto disk = fetch("/static/" + path, extra);
        const auto held = fetch("/held/" + path, extra);
        EXPECT_EQ(held.status, disk.status);
        EXPECT_EQ(held.body, disk.body);
        for (const char* header : {"Content-Type", "ETag", "Last-Modified", "Content-Range", "Cache-Control"})
            EXPECT_EQ(held.headers.value(header), disk.headers.value(header)) << header;
    }

    // A file added after the start comes from the disk.
    test::write_text_file(m_root / "later.txt", "later");
    // The handler for /held was built in SetUp, before this file existed.
    EXPECT_EQ(fetch("/held/later.txt").body, "later");
}

} // namespace
} // namespace vyx::http
