/*
 * Tests the fake invoicing agent on its own, before other tests rely on it. Requests go over HTTP
 * as a multipart upload, and the checks look at both the answer and what the fake recorded. A
 * single instance serves three posts in turn: one accepted, one refused, and one given a prepared
 * answer.
 */
#include <gtest/gtest.h>

#include "fake_szamlazz_agent.h"
#include "http/client.h"

namespace vyx::test
{
namespace
{

namespace http = vyx::http;

const char* RECEIPT_XML = R"(<?xml version="1.0" encoding="UTF-8"?>
<xmlnyugtacreate xmlns="http://www.szamlazz.hu/xmlnyugtacreate"><beallitasok><szamlaagentkulcs>k1</szamlaagentkulcs></beallitasok>
<fejlec><elotag>VNYUG</elotag></fejlec><tetelek><tetel><brutto>1000</brutto></tetel><tetel><brutto>501</brutto></tetel></tetelek></xmlnyugtacreate>)";

// Builds the multipart body by hand so a test can choose the field name and the file name
// separately.
http::ClientResponse post(const SzamlazzAgentFake& agent, const std::string& field,
                          const std::string& filename, const std::string& xml)
{
    http::ClientOptions options;
    options.ca_file = agent.ca_file();
    http::HttpClient client(options);
    const std::string boundary = "----Test0123";
    http::ClientRequest request;
    request.method = "POST";
    request.url = agent.url();
    request.headers.set("Content-Type", "multipart/form-data; boundary=" + boundary);
    request.body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field +
                   "\"; filename=\"" + filename + "\"\r\nContent-Type: application/xml\r\n\r\n" + xml +
                   "\r\n--" + boundary + "--\r\n";
    // Error statuses must come back as ordinary responses, because the tests examine the 400 and
    // 500 answers and their headers.
    request.throw_on_error_status = false;
    return client.send(request);
}

TEST(SzamlazzAgentFake, AnswersAReceiptOverTheRequestedLinesAndRefusesAWrongFileName)
{
    SzamlazzAgentFake agent;
    agent.start();
    auto answer = post(agent, SzamlazzAgentFake::RECEIPT, "receipt.xml", RECEIPT_XML);
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("<nyugtaszam>VNYUG-2026-1</nyugtaszam>"), std::string::npos) << answer.body;
    // The fake adds up the items it was sent: 1000 + 501 = 1501.00.
    EXPECT_NE(answer.body.find("<brutto>1501.00</brutto>"), std::string::npos) << answer.body;
    ASSERT_EQ(agent.requests().size(), 1U);
    EXPECT_EQ(agent.requests()[0].root_namespace, "http://www.szamlazz.hu/xmlnyugtacreate");
    EXPECT_EQ(agent.requests()[0].agent_key, "k1");
    EXPECT_TRUE(agent.refusals().empty());

    answer = post(agent, SzamlazzAgentFake::RECEIPT, "invoice.xml", RECEIPT_XML);
    EXPECT_EQ(answer.status, 400);
    EXPECT_TRUE(answer.headers.contains("szlahu_error"));
    ASSERT_EQ(agent.refusals().size(), 1U);

    // A pushed answer replaces the normal one for the next request, even though this request is
    // valid.
    agent.push_answer(SzamlazzAgentFake::RECEIPT, SzamlazzAgentFake::agent_error(500, "57", "hiba"));
    answer = post(agent, SzamlazzAgentFake::RECEIPT, "receipt.xml", RECEIPT_XML);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.headers.value("szlahu_error"), "hiba");
}

} // namespace
} // namespace vyx::test
