/*
 * Tests certificate checking on outgoing TLS connections with real handshakes over loopback.
 * Certificates are made in memory by make_identity, served by LoopbackTlsServer on its own thread,
 * and tried by connect_to, which reports whether the handshake passed and how verification ended.
 * The suite keeps two authorities: one is added to the shared context, while the other stays
 * unknown to it and is trusted only by contexts a test builds itself. The remaining tests cover
 * the choice of CA bundle and the fallback to system roots.
 */
#include "app/tls_context.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "../support/temp_dir.h"

namespace vyx::app
{
namespace
{

// Lets unique_ptr release OpenSSL keys through their own free function, as delete would be wrong
// for them.
struct KeyDeleter
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter
{
    void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

// Adds one X.509v3 extension from its text form. The issuer and subject go into the context
// because some values are worked out from the certificates themselves, as "hash" is.
void add_extension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    // A fatal assertion leaves this function but not its caller, so make_identity would carry on
    // with the extension missing and the test marked as failed.
    ASSERT_NE(extension, nullptr);
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate made at test time: a CA when issuer is null, else a server certificate for `san`.
struct Identity
{
    KeyPtr key;
    CertPtr cert;
};

Identity make_identity(const std::string& common_name, const Identity* issuer, const std::string& san = {})
{
    Identity made;
    made.key.reset(EVP_EC_gen("P-256"));
    made.cert.reset(X509_new());
    X509* cert = made.cert.get();
    // The field counts from zero, so 2 means version 3, the version that allows extensions.
    X509_set_version(cert, 2);
    // Shared by all calls in the process, so no two certificates carry the same serial; the first
    // gets 1001.
    static long serial = 1000;
    ASN1_INTEGER_set(X509_get_serialNumber(cert), ++serial);
    // Valid from an hour ago until a day ahead, so small clock differences do not matter.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    // The key has to be in place before the extensions, because the subject key identifier is a
    // hash of it.
    X509_set_pubkey(cert, made.key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
    // A root acts as its own signer, which gives it equal issuer and subject names.
    X509* signer = issuer ? issuer->cert.get() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    if (!issuer) {
        add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert, cert, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert, signer, NID_subject_alt_name, san.c_str());
    }
    // Signing comes last: the signature covers the names, dates, key and extensions, and any later
    // change would invalidate it.
    X509_sign(cert, issuer ? issuer->key.get() : made.key.get(), EVP_sha256());
    return made;
}

// The data pointer refers to memory owned by the BIO, so the text is copied into the string before
// out is released.
std::string pem_of(X509* cert)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(out.get(), cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// A TLS server on 127.0.0.1 that answers "hello" to every client that completes the handshake.
class LoopbackTlsServer
{
public:
    // The listener is bound and listening before the constructor returns, so a client can connect
    // even if the thread has not reached accept yet. The identity's certificate and key are handed
    // to the context, which keeps its own references to them.
    explicit LoopbackTlsServer(const Identity& identity)
    {
        m_context.reset(SSL_CTX_new(TLS_server_method()));
        SSL_CTX_use_certificate(m_context.get(), identity.cert.get());
        SSL_CTX_use_PrivateKey(m_context.get(), identity.key.get());
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 asks the system for a free port; getsockname then tells which one was chosen.
        // This keeps servers running side by side from clashing.
        address.sin_port = 0;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 8);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    // The order matters. The flag is set first, then shutdown wakes a thread blocked in accept,
    // and join waits for it to leave. The descriptor is closed last, so the thread cannot call
    // accept on a number that was already reused.
    ~LoopbackTlsServer()
    {
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }

    int port() const { return m_port; }

private:
    // Handles one client at a time. A failed handshake, expected in the refusal tests, just ends
    // that connection and the loop goes on to the next client.
    void serve()
    {
        while (!m_stopping) {
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0)
                return;
            SSL* ssl = SSL_new(m_context.get());
            SSL_set_fd(ssl, client);
            if (SSL_accept(ssl) == 1) {
                SSL_write(ssl, "hello", 5);
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ::close(client);
            // OpenSSL queues errors per thread; those of a refused handshake would otherwise
            // linger and be mistaken for the next client's.
            ERR_clear_error();
        }
    }

    SslContextPtr m_context;
    int m_listener = -1;
    int m_port = 0;
    // Written by the destroying thread and read by the serving one, hence atomic.
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// If the TCP connection itself fails, verify_result keeps its initial X509_V_OK, so it means
// something only after a handshake was tried.
struct Outcome
{
    bool connected = false;
    long verify_result = X509_V_OK;
    std::string received;
};

Outcome connect_to(SSL_CTX* context, int port, const std::string& host)
{
    Outcome outcome;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return outcome;
    }
    SSL* ssl = SSL_new(context);
    // The expected host has to be set before SSL_connect, since the certificate is verified during
    // the handshake.
    EXPECT_TRUE(prepare_public_tls_connection(ssl, host));
    SSL_set_fd(ssl, fd);
    outcome.connected = SSL_connect(ssl) == 1;
    // Read after failures too, because it holds the reason for the refusal.
    outcome.verify_result = SSL_get_verify_result(ssl);
    if (outcome.connected) {
        char buffer[16] = {};
        const int count = SSL_read(ssl, buffer, sizeof buffer);
        if (count > 0)
            outcome.received.assign(buffer, static_cast<std::size_t>(count));
    }
    SSL_free(ssl);
    ::close(fd);
    ERR_clear_error();
    return outcome;
}

class TlsContext : public testing::Test
{
protected:
    // One CA is handed to the shared context; the other is never trusted.
    static void SetUpTestSuite()
    {
        // Names unique per run: the shared context keeps the authorities of earlier runs.
        static int run = 0;
        ++run;
        // The suite shares these two roots between its tests and frees them in TearDownTestSuite.
        // Only the trusted one is passed to the hook below.
        s_trusted = new Identity(make_identity("VYX Test Root " + std::to_string(run), nullptr));
        s_unknown = new Identity(make_identity("Unknown Root " + std::to_string(run), nullptr));
        ASSERT_TRUE(add_test_certificate_authority(pem_of(s_trusted->cert.get())));
    }
    static void TearDownTestSuite()
    {
        delete s_trusted;
        delete s_unknown;
    }

    static Identity* s_trusted;
    static Identity* s_unknown;
};

Identity* TlsContext::s_trusted = nullptr;
Identity* TlsContext::s_unknown = nullptr;

TEST_F(TlsContext, RefusesAServerSignedByAnUnknownAuthority)
{
    const Identity server = make_identity("127.0.0.1", s_unknown, "IP:127.0.0.1");
    LoopbackTlsServer loopback(server);
    const Outcome outcome = connect_to(public_ssl_context(), loopback.port(), "127.0.0.1");
    EXPECT_FALSE(outcome.connected);
    // The root is missing from the trust store, so the chain stops at the server certificate with
    // this error. Checking the code shows the refusal came from trust, not from the host name.
    EXPECT_EQ(outcome.verify_result, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

TEST_F(TlsContext, AcceptsAServerSignedByTheInjectedTestAuthority)
{
    const Identity by_address = make_identity("127.0.0.1", s_trusted, "IP:127.0.0.1");
    LoopbackTlsServer address_server(by_address);
    Outcome outcome = connect_to(public_ssl_context(), address_server.port(), "127.0.0.1");
    EXPECT_TRUE(outcome.connected);
    EXPECT_EQ(outcome.received, "hello");

    // The second half repeats the check with a DNS entry, as names and addresses are matched by
    // different rules.
    const Identity by_name = make_identity("localhost", s_trusted, "DNS:localhost");
    LoopbackTlsServer name_server(by_name);
    outcome = connect_to(public_ssl_context(), name_server.port(), "localhost");
    EXPECT_TRUE(outcome.connected);
    EXPECT_EQ(outcome.received, "hello");
}

TEST_F(TlsContext, RefusesATrustedCertificateForAnotherHost)
{
    const Identity server = make_identity("other.example", s_trusted, "DNS:other.example,IP:10.0.0.9");
    LoopbackTlsServer loopback(server);
    const std::pair<std::string, long> cases[] = {{"localhost", X509_V_ERR_HOSTNAME_MISMATCH},
                                                  {"127.0.0.1", X509_V_ERR_IP_ADDRESS_MISMATCH}};
    for (const auto& [host, error] : cases) {
        const Outcome outcome = connect_to(public_ssl_context(), loopback.port(), host);
        EXPECT_FALSE(outcome.connected) << host;
        EXPECT_EQ(outcome.verify_result, error) << host;
    }
}

TEST_F(TlsContext, SharedContextUsesTheShippedBundle)
{
    EXPECT_EQ(shipped_ca_bundle_path(), std::filesystem::path("/etc/ssl/certs/ca-certificates.crt"));
    EXPECT_EQ(public_ca_bundle_path(), shipped_ca_bundle_path());
    // Two calls must return the same pointer, which shows that the context is shared and not
    // rebuilt.
    EXPECT_EQ(public_ssl_context(), public_ssl_context());
    // The mode is a set of flags, so the peer bit is masked out before comparing.
    EXPECT_EQ(SSL_CTX_get_verify_mode(public_ssl_context()) & SSL_VERIFY_PEER, SSL_VERIFY_PEER);
}

TEST_F(TlsContext, ABundleOnlyHoldingTheTestAuthorityIsTrusted)
{
    vyx::test::TempDir folder;
    // The authority the shared context does not know becomes the sole content of this bundle, so a
    // successful connection must owe its trust to the file.
    vyx::test::write_text_file(folder / "bundle.pem", pem_of(s_unknown->cert.get()));
    const PublicSslContext made = make_public_ssl_context(folder / "bundle.pem");
    EXPECT_EQ(made.bundle, folder / "bundle.pem");
    const Identity server = make_identity("127.0.0.1", s_unknown, "IP:127.0.0.1");
    LoopbackTlsServer loopback(server);
    EXPECT_TRUE(connect_to(made.context.get(), loopback.port(), "127.0.0.1").connected);
}

TEST_F(TlsContext, MissingOrBrokenBundleFallsBackToSystemRootsWithVerification)
{
    vyx::test::TempDir folder;
    vyx::test::write_text_file(folder / "broken.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n");
    // Stands in for the machine's own trust store, which OpenSSL reads from SSL_CERT_FILE when set.
    vyx::test::write_text_file(folder / "system.pem", pem_of(s_unknown->cert.get()));
    const Identity server = make_identity("127.0.0.1", s_unknown, "IP:127.0.0.1");
    LoopbackTlsServer loopback(server);
    // Four unusable bundles: a missing file, broken PEM text, a folder in place of a file, and an
    // empty path.
    for (const std::filesystem::path& bundle :
         {folder / "missing.pem", folder / "broken.pem", folder.path(), std::filesystem::path()}) {
        const PublicSslContext plain = make_public_ssl_context(bundle);
        ASSERT_NE(plain.context, nullptr) << bundle;
        // An empty bundle path reports that the fallback was taken; verification must stay on
        // regardless.
        EXPECT_TRUE(plain.bundle.empty()) << bundle;
        EXPECT_EQ(SSL_CTX_get_verify_mode(plain.context.get()) & SSL_VERIFY_PEER, SSL_VERIFY_PEER);
        const Outcome refused = connect_to(plain.context.get(), loopback.port(), "127.0.0.1");
        EXPECT_FALSE(refused.connected) << bundle;
        EXPECT_EQ(refused.verify_result, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY) << bundle;

        // Set after the plain context was tried and held until the end of the loop body. The
        // context below must be built while it is in force, and the next bundle's plain context
        // without it, or the refusal above would turn into a success.
        vyx::test::ScopedEnv system_roots("SSL_CERT_FILE", (folder / "system.pem").string());
        const PublicSslContext with_system = make_public_ssl_context(bundle);
        EXPECT_TRUE(connect_to(with_system.context.get(), loopback.port(), "127.0.0.1").connected) << bundle;
    }
}

TEST_F(TlsContext, TestAuthorityHookRefusesTextWithoutCertificate)
{
    EXPECT_FALSE(add_test_certificate_authority("no certificate here"));
}

} // namespace
} // namespace vyx::app
