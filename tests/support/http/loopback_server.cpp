/*
 * Runs an HTTP or HTTPS server inside a test and makes the throwaway certificates that the TLS
 * variant needs. The server object is built in start() from the router and the options as they
 * stand then, so routes and option changes belong before that call. port() and url() give a usable
 * address only between start() and stop(). The TLS variant writes its certificate files and points
 * the options at them in its constructor, then deletes them in its destructor. The certificate
 * helpers use OpenSSL and report failure by throwing, so a broken setup ends the test early.
 */
#include "loopback_server.h"

#include <cstdio>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "common/crypto.h"

namespace vyx::test
{

LoopbackServer::LoopbackServer(http::ServerOptions options) : m_options(std::move(options))
{
    // Host and port are overwritten whatever the caller passed: port 0 makes the system pick a
    // free port, so tests running side by side don't collide.
    m_options.host = "127.0.0.1";
    m_options.port = 0;
}

LoopbackServer::~LoopbackServer()
{
    stop();
}

void LoopbackServer::start()
{
    m_server = std::make_unique<http::Server>(m_router, m_options);
    m_server->start();
}

void LoopbackServer::stop()
{
    // A null m_server means "not running", which makes a repeated stop() harmless; the destructors
    // rely on this.
    if (m_server) {
        m_server->stop();
        m_server.reset();
    }
}

std::uint16_t LoopbackServer::port() const
{
    // The port comes from the running server because m_options.port stays 0; 0 is also the answer
    // while nothing runs.
    return m_server ? m_server->port() : 0;
}

std::string LoopbackServer::url(std::string_view path) const
{
    return scheme() + "://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

namespace
{

struct KeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree
{
    void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyPtr make_key()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value)
{
    // The context tells OpenSSL which certificates to read key identifiers from: "hash" uses the
    // subject's public key, "keyid" the issuer's subject key identifier.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(extension != nullptr, "extension");
    // The certificate takes its own copy, so the extension is still ours to free; -1 appends it
    // after those already there.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// With a null issuer the certificate is self-signed: its own name becomes the issuer name and its
// own key signs it. Otherwise issuer and issuer_key must belong together, or clients can't verify
// the chain.
CertPtr make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                         bool ca)
{
    CertPtr cert(X509_new());
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    const auto serial = common::random_bytes(8);
    BIGNUM* number = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    // Validity starts an hour in the past, so a slightly slow clock doesn't reject the new
    // certificate, and ends 30 days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 30);
    // The key must be set before the extensions, since the subject key identifier is computed from
    // it.
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert.get();
    if (ca) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers every field set above; X509_sign returns the
    // signature's length, hence the test for more than 0.
    check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
    return cert;
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    check(file != nullptr, "open key file");
    // No cipher and no passphrase are given, so the key is written unencrypted and the server can
    // load it without a prompt.
    const bool ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // Closed before the check, which may throw.
    std::fclose(file);
    check(ok, "write key");
}

void write_certificate(const std::filesystem::path& path, X509* cert)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    check(file != nullptr, "open certificate file");
    const bool ok = PEM_write_X509(file, cert) == 1;
    std::fclose(file);
    check(ok, "write certificate");
}

} // namespace

TestCertificates make_test_certificates(const std::filesystem::path& folder, const std::string& ca_name)
{
    std::filesystem::create_directories(folder);
    auto ca_key = make_key();
    auto ca_cert = make_certificate(ca_key.get(), ca_name, nullptr, nullptr, true);
    auto server_key = make_key();
    auto server_cert = make_certificate(server_key.get(), "127.0.0.1", ca_cert.get(), ca_key.get(), false);
    TestCertificates files{folder / "ca.pem", folder / "ca-key.pem", folder / "server.pem",
                           folder / "server-key.pem"};
    write_certificate(files.ca_certificate, ca_cert.get());
    write_key(files.ca_key, ca_key.get());
    write_certificate(files.server_certificate, server_cert.get());
    write_key(files.server_key, server_key.get());
    return files;
}

TlsLoopbackServer::TlsLoopbackServer(http::ServerOptions options) : LoopbackServer(std::move(options))
{
    m_folder = std::filesystem::temp_directory_path() / ("vyx-test-tls-" + common::random_hex(8));
    m_certificates = make_test_certificates(m_folder);
    // Setting this after the base constructor works because the options are only read in start().
    m_options.tls = http::TlsOptions{m_certificates.server_certificate, m_certificates.server_key};
}

TlsLoopbackServer::~TlsLoopbackServer()
{
    // The server stops before its certificate files go. The base destructor calls stop() again and
    // finds nothing to do.
    stop();
    // The error code overload keeps a failed clean-up from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

} // namespace vyx::test
