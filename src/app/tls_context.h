#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <openssl/ssl.h>

namespace vyx::app
{

struct SslContextDeleter
{
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using SslContextPtr = std::unique_ptr<SSL_CTX, SslContextDeleter>;

// A client context that verifies the server's certificate and name.
struct PublicSslContext
{
    SslContextPtr context;
    // The root bundle that was loaded; empty when the system's trusted roots are used instead.
    std::filesystem::path bundle;
};

// The public Mozilla root list delivered with the program: certs/ca-bundle.crt under the resource root
// when the package ships one, else the system's copy of that list (Debian's ca-certificates).
std::filesystem::path shipped_ca_bundle_path();

// Builds a context trusting the bundle; a missing, unreadable or invalid bundle silently gives the
// platform's default client context with the system roots. Verification is on in both cases.
PublicSslContext make_public_ssl_context(const std::filesystem::path& bundle);

// The one client context of the process, made on first use and shared by every thread afterwards.
SSL_CTX* public_ssl_context();

// The bundle behind public_ssl_context() (for clients that take a CA file), empty on the fallback.
std::filesystem::path public_ca_bundle_path();

// Turns on SNI and host-name (or IP address) verification for one connection made from the context.
// Returns false when OpenSSL refuses the name.
bool prepare_public_tls_connection(SSL* connection, const std::string& host);

// Makes a context built by another TLS stack (libcurl's) trust exactly what public_ssl_context() trusts,
// without parsing the root bundle again. Returns false when context is null.
bool add_public_trust(SSL_CTX* context);

// Tests only: trust one more certificate authority (PEM text) in the shared context, now and when it
// is made later. Returns false when the text holds no certificate.
bool add_test_certificate_authority(const std::string& pem);

} // namespace vyx::app
