#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "loopback_server.h"

namespace vyx::test
{

// NAV Online Számla's invoice service on 127.0.0.1 (POST <base>/queryInvoiceDigest and
// <base>/queryInvoiceData). It checks every request's passwordHash and requestSignature against its
// own technical user, pages the scripted digests with availablePage, answers invoice data in Base64
// (gzip-compressed when the invoice says so) and can answer funcCode ERROR, an HTTP error or hold
// its answer until released. Every request is recorded.
class FakeNav
{
public:
    struct User
    {
        std::string login = "vyxtech01";
        std::string password = "Titkos-Jelszo-1";
        std::string signing_key = "ab-cd-ef-signing-key-0001";
        std::string tax_number = "12345678";
    };

    struct Invoice
    {
        std::string invoice_number;
        std::string supplier_tax_number;
        std::string supplier_name;
        std::string operation = "CREATE";
        std::string issue_date = "2026-04-20";
        std::optional<long long> batch_index;
        std::string transaction_id;
        std::string data; // the invoice data document
        bool compressed = false;
    };

    enum class Mode
    {
        answer,
        func_error, // funcCode ERROR with errorCode and message
        http_error, // HTTP 500 with a text body
        held,       // waits until release(), then answers
    };

    struct Seen
    {
        std::string operation; // queryInvoiceDigest or queryInvoiceData
        std::string body;
        int page = 0;
        std::string date_from;
        std::string date_to;
        std::string invoice_number;
        std::optional<std::string> batch_index;
        std::string supplier_tax_number;
        bool authenticated = false;
    };

    FakeNav();
    ~FakeNav();

    void start();
    void stop();
    // "http://127.0.0.1:<port>/invoiceService/v3".
    std::string base_url() const;

    User& user() { return m_user; }
    // Digest pages in order; availablePage is their number.
    void set_pages(std::vector<std::vector<Invoice>> pages);
    // The page that answers without invoiceDigestResult (0: none).
    void set_page_without_result(int page);
    void set_mode(Mode mode);
    void release();

    std::vector<Seen> requests() const;
    int count(const std::string& operation) const;

private:
    http::Response answer(const std::string& operation, const http::Request& request);

    LoopbackServer m_server;
    User m_user;
    mutable std::mutex m_mutex;
    std::condition_variable m_released_cv;
    bool m_released = true;
    Mode m_mode = Mode::answer;
    std::vector<std::vector<Invoice>> m_pages;
    int m_page_without_result = 0;
    std::vector<Seen> m_seen;
};

// gzip of the bytes (for invoice data sent compressed).
std::string gzip_bytes(const std::string& data);

} // namespace vyx::test
