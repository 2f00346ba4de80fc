/*
 * Checks the table of event sources and the functions that read ids from links or build links from
 * ids. They depend on the process-wide endpoints, so the fixture sets test hosts before each test
 * and resets them afterwards. Most results are plain strings, where an empty one stands for input
 * that could not be used.
 */
#include "portal/event_sources.h"

#include <gtest/gtest.h>

namespace vyx::portal
{
namespace
{

class EventSources : public testing::Test
{
protected:
    void SetUp() override
    {
        // Each endpoint has its own host, so the host in a result tells which source or origin was
        // chosen.
        configure_portal_endpoints(
            {"https://dijugratas.portal.test/", "https://ifi.portal.test/", "https://charges.portal.test"});
    }
    void TearDown() override { configure_portal_endpoints({}); }
};

TEST_F(EventSources, TableKeepsTheFetchingOrderAndItsLabels)
{
    // The positions are part of the contract: callers see dijugratas first and utanpotlas second,
    // and other tests here index the table that way.
    const auto sources = event_sources();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].key, "dijugratas");
    EXPECT_EQ(sources[0].label, "Díjugratás");
    EXPECT_EQ(sources[0].short_label, "DÍJUGRATÁS");
    EXPECT_EQ(sources[0].discipline_mask, 1);
    EXPECT_EQ(sources[1].key, "utanpotlas");
    EXPECT_EQ(sources[1].short_label, "UTÁNPÓTLÁS");
    EXPECT_EQ(sources[1].discipline_mask, 2048);
    EXPECT_EQ(sources[1].disciplines, std::vector<std::string>{"Szlv"});
}

TEST_F(EventSources, BaseUrlsGetTheirClosingSlash)
{
    // Replaces the fixture's hosts. Base URLs gain a closing slash, the charges origin loses one,
    // and an empty entry falls back to its default.
    configure_portal_endpoints({"https://a.test", "", "https://charges.test/"});
    EXPECT_EQ(event_sources()[0].base_url, "https://a.test/");
    EXPECT_EQ(event_sources()[1].base_url, default_portal_endpoints().utanpotlas_base_url);
    EXPECT_EQ(portal_endpoints().charges_export_origin, "https://charges.test");
}

TEST_F(EventSources, SourceOfKeysAndUrls)
{
    const struct
    {
        const char* source;
        const char* key;
    } cases[] = {
        {"utanpotlas", "utanpotlas"},
        {"  utanpotlas ", "utanpotlas"},
        {"https://ifi.portal.test/#/Event/Info?eventId=5", "utanpotlas"},
        {"https://IFI.Portal.Test/x", "utanpotlas"},
        {"https://www.ifi.portal.test/", "utanpotlas"},
        {"dijugratas", "dijugratas"},
        {"12345", "dijugratas"},
        {"", "dijugratas"},
        {"valami", "dijugratas"},
        {"https://dijugratas.portal.test/#/Event/Info?eventId=5", "dijugratas"},
        {"https://example.org/", "dijugratas"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(event_source(c.source).key, c.key);
    }
}

TEST_F(EventSources, EventIdsFromUrlsAndFileNames)
{
    // The id may stand in a query, in the query part of a fragment, in a charges file name, or
    // after an EVENTID label in any case. "12a" gives no id at all; it is not cut down to 12.
    const struct
    {
        const char* text;
        std::optional<std::string> id;
    } cases[] = {
        {"https://dijugratas.portal.test/#/Event/Info?eventId=12345", "12345"},
        {"https://charges.portal.test/event/EventChargesXls?progkey=ABC&eventId=19824", "19824"},
        {"charges-19824.xlsx", "19824"},
        {"charges_19824.xlsx", "19824"},
        {"https://x.test/page?a=1&eventId=123", "123"},
        {"https://x.test/page?eventId=12a", std::nullopt},
        {"  https://x.test/#/Event/Info?eventId=77  ", "77"},
        {"EVENTID: 45678", "45678"},
        {"nothing here", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(event_id_from_url(c.text), c.id);
    }
}

TEST_F(EventSources, EventPageUrls)
{
    // The id is trimmed before it is appended.
    EXPECT_EQ(event_url_for_source("utanpotlas", " 42 "), "https://ifi.portal.test/#/Event/Info?eventId=42");
    // An empty source means dijugratas, and an empty id leaves the parameter without a value
    // instead of failing.
    EXPECT_EQ(event_url_for_source("", ""), "https://dijugratas.portal.test/#/Event/Info?eventId=");
}

TEST_F(EventSources, SettingTheEventIdOfAUrl)
{
    // An existing eventId is replaced where it stands, otherwise it is added at the end, before
    // any fragment. The query is rebuilt on the way: a blank becomes +, an empty b= is kept, and
    // of b=1 and b=3 the last value wins in the first position. An empty URL or an id with a
    // letter gives an empty string.
    const struct
    {
        const char* url;
        const char* id;
        const char* expected;
    } cases[] = {
        {"https://x.test/a?eventId=1&b=2", "99", "https://x.test/a?eventId=99&b=2"},
        {"https://x.test/a?b=&c=x y", "5", "https://x.test/a?b=&c=x+y&eventId=5"},
        {"https://x.test/a?b=1&c=2&b=3#frag", "5", "https://x.test/a?b=3&c=2&eventId=5#frag"},
        {"https://x.test/a", "7", "https://x.test/a?eventId=7"},
        {"", "7", ""},
        {"https://x.test/a", "7b", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(url_with_event_id(c.url, c.id), c.expected);
    }
}

TEST_F(EventSources, ChargesExportUrls)
{
    const std::string key = "0123456789ABCDEF0123456789ABCDEF";
    // Without a source the link uses the charges origin; naming utanpotlas moves it to that
    // source's own host with the same path and parameters.
    EXPECT_EQ(payment_url_for_event("19824", std::nullopt, key),
              "https://charges.portal.test/event/EventChargesXls?progkey=" + key + "&eventId=19824");
    EXPECT_EQ(payment_url_for_event("19824", std::string_view("utanpotlas"), key),
              "https://ifi.portal.test/event/EventChargesXls?progkey=" + key + "&eventId=19824");
    // A non-digit id gives an empty string with or without a source, so no half-built link comes
    // back.
    EXPECT_EQ(payment_url_for_event("19a24", std::nullopt, key), "");
    EXPECT_EQ(payment_url_for_event("19a24", std::string_view("utanpotlas"), key), "");
}

} // namespace
} // namespace vyx::portal
