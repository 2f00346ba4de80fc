#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "http/router.h"
#include "http/server.h"

namespace vyx::test
{

// A kit server on 127.0.0.1 and a free port, for one test: add routes to router(), then start().
// Peers' fakes are built on it. Stopped by stop() or when the object goes.
class LoopbackServer
{
public:
    explicit LoopbackServer(http::ServerOptions options = {});
    virtual ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    http::Router& router() { return m_router; }
    http::ServerOptions& options() { return m_options; }
    void start();
    void stop();
    bool running() const { return m_server != nullptr; }

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" + path ("https://" for the TLS variant).
    std::string url(std::string_view path = "/") const;
    http::Server& server() { return *m_server; }

protected:
    virtual std::string scheme() const { return "http"; }

    http::Router m_router;
    http::ServerOptions m_options;
    std::unique_ptr<http::Server> m_server;
};

// A certificate authority made at test time with OpenSSL, and a server certificate it signed for
// 127.0.0.1 and localhost. All files are PEM in folder.
struct TestCertificates
{
    std::filesystem::path ca_certificate;
    std::filesystem::path ca_key;
    std::filesystem::path server_certificate;
    std::filesystem::path server_key;
};
TestCertificates make_test_certificates(const std::filesystem::path& folder,
                                        const std::string& ca_name = "VYX Test CA");

// The same server over TLS with a fresh test CA; clients trust ca_file().
class TlsLoopbackServer : public LoopbackServer
{
public:
    explicit TlsLoopbackServer(http::ServerOptions options = {});
    ~TlsLoopbackServer() override;

    const std::filesystem::path& ca_file() const { return m_certificates.ca_certificate; }
    const std::filesystem::path& folder() const { return m_folder; }

protected:
    std::string scheme() const override { return "https"; }

private:
    std::filesystem::path m_folder;
    TestCertificates m_certificates;
};

} // namespace vyx::test
