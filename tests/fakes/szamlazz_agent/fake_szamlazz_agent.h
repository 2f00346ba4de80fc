#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loopback_server.h"

namespace vyx::test
{

// The Számlázz.hu Agent on 127.0.0.1 over TLS (a test CA), at "/szamla/". Every request must be a
// multipart/form-data body of exactly one part whose form field names the action and whose file name
// is the one that action travels under, with an XML document of the action's root element and an agent
// key. A request that breaks any of this is answered 400 with an szlahu_error header and noted in
// refusals(). Otherwise the next queued answer of the action is given, else the action's set answer,
// else the built-in one: a receipt creation succeeds with a numbered receipt over the request's lines,
// an invoice comes back as a PDF with szlahu_* headers (or as XML, see set_invoice_as_xml).
class SzamlazzAgentFake
{
public:
    static constexpr const char* RECEIPT = "action-szamla_agent_nyugta_create";
    static constexpr const char* RECEIPT_REVERSAL = "action-szamla_agent_nyugta_storno";
    static constexpr const char* INVOICE = "action-xmlagentxmlfile";
    static constexpr const char* INVOICE_REVERSAL = "action-szamla_agent_st";
    static constexpr const char* TAXPAYER = "action-szamla_agent_taxpayer";
    static constexpr const char* INVOICE_QUERY = "action-szamla_agent_xml";

    // One canned answer.
    struct Answer
    {
        int status = 200;
        std::string body;
        std::string content_type = "application/xml; charset=utf-8";
        std::vector<std::pair<std::string, std::string>> headers;
        // Waited before answering (the "slow Agent").
        std::chrono::milliseconds delay{};
        // Closes the connection without any answer.
        bool drop = false;
    };

    // What the fake saw of one accepted request.
    struct Received
    {
        std::string action;   // the part's form field name
        std::string filename; // the part's file name
        std::string part_content_type;
        std::string content_type; // the request's Content-Type header
        std::string user_agent;
        std::string document;       // the XML bytes as sent
        std::string root_name;      // local name of the document's root
        std::string root_namespace; // its namespace URI ("" when none)
        std::string agent_key;      // the first szamlaagentkulcs
    };

    SzamlazzAgentFake();
    ~SzamlazzAgentFake();
    SzamlazzAgentFake(const SzamlazzAgentFake&) = delete;
    SzamlazzAgentFake& operator=(const SzamlazzAgentFake&) = delete;

    void start();
    void stop();
    // "https://127.0.0.1:<port>/szamla/".
    std::string url() const;
    const std::filesystem::path& ca_file() const { return m_server.ca_file(); }

    // The file name and root element an action must carry (the six known actions are preset).
    void expect_action(const std::string& action, std::string filename, std::string root_name);
    // Only these agent keys are accepted (empty: any non-empty key); another key is answered 401 with
    // the Agent's error headers (code 3).
    void set_accepted_keys(std::vector<std::string> keys);
    // The answer for every later request of the action (until replaced or cleared).
    void set_answer(const std::string& action, Answer answer);
    void clear_answer(const std::string& action);
    // Answers given once each, in order, before the set or built-in answer.
    void push_answer(const std::string& action, Answer answer);
    // Built-in invoice answers come as XML (valaszVerzio 2 style) instead of a PDF.
    void set_invoice_as_xml(bool value);
    // Built-in answers report this gross total instead of the request's own sum.
    void set_reported_gross(std::optional<std::string> gross);
    // Waits this long before every answer.
    void set_delay(std::chrono::milliseconds delay);

    std::vector<Received> requests() const;
    std::vector<Received> requests(const std::string& action) const;
    std::vector<std::string> refusals() const;
    // Documents issued by the built-in answers, by number.
    std::vector<std::string> issued_numbers() const;

    // Canned answers of the real service's kinds.
    // A receipt creation answer (xmlnyugtavalasz); pdf empty leaves nyugtaPdf out.
    static Answer receipt_answer(const std::string& number, const std::string& gross, const std::string& pdf);
    // A failed receipt answer: sikeres false with the code and message.
    static Answer receipt_failure(const std::string& code, const std::string& message);
    // An invoice as a PDF with the szlahu_* headers; an empty number leaves szlahu_szamlaszam out.
    static Answer invoice_pdf_answer(const std::string& number, const std::string& gross,
                                     const std::string& pdf);
    // An invoice answer as XML (xmlszamlavalasz) with the PDF in Base64 (pdf empty: left out).
    static Answer invoice_xml_answer(const std::string& number, const std::string& gross,
                                     const std::string& pdf);
    // The Agent's refusal: the status with szlahu_error and szlahu_error_code headers.
    static Answer agent_error(int status, const std::string& code, const std::string& message);
    // A bare HTTP status without the Agent's headers.
    static Answer http_status(int status, std::string body = {});
    // A taxpayer query answer of one company seated at "1051 Budapest, Fő utca 1."; empty vat and county
    // codes are left out. Unasked, a query is answered with "Lovas Klub Kft." under the asked core, VAT
    // code 2 and county 41.
    static Answer taxpayer_answer(const std::string& name, const std::string& taxpayer_id,
                                  const std::string& vat_code, const std::string& county_code);
    // A small valid PDF whose text carries the line.
    static std::string make_pdf(const std::string& line);

private:
    struct Expectation
    {
        std::string filename;
        std::string root_name;
    };

    http::Response handle(const http::Request& request);
    http::Response refuse(const std::string& reason);
    Answer built_in(const Received& received);

    TlsLoopbackServer m_server;
    mutable std::mutex m_mutex;
    std::map<std::string, Expectation> m_expectations;
    std::vector<std::string> m_accepted_keys;
    std::map<std::string, Answer> m_answers;
    std::map<std::string, std::deque<Answer>> m_queued;
    bool m_invoice_as_xml = false;
    std::optional<std::string> m_reported_gross;
    std::chrono::milliseconds m_delay{};
    std::vector<Received> m_requests;
    std::vector<std::string> m_refusals;
    std::vector<std::string> m_issued;
    int m_next_number = 1;
};

} // namespace vyx::test
