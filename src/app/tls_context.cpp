/*
 * Builds the process's one verifying TLS client context and lends its trust to connections and to
 * contexts made elsewhere. Functions that need the shared context lock its mutex and call
 * build_shared(), which does the work on first use only. Test authorities are kept as text, so a
 * context built later trusts them too.
 */
#include "app/tls_context.h"

#include <mutex>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "app/paths.h"

#ifndef VYX_SYSTEM_CA_BUNDLE
#define VYX_SYSTEM_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt"
#endif

namespace vyx::app
{
namespace
{

// The mutex guards all the other fields. The context is null until first use, and an empty bundle
// beside a built context means the system's roots are in use.
struct SharedContext
{
    std::mutex mutex;
    SSL_CTX* context = nullptr;
    std::filesystem::path bundle;
    std::vector<std::string> test_authorities;
};

SharedContext& shared()
{
    // Never destroyed: worker threads may still hold connections at process exit.
    static SharedContext* instance = new SharedContext;
    return *instance;
}

SslContextPtr new_verifying_context()
{
    SslContextPtr context(SSL_CTX_new(TLS_client_method()));
    if (!context)
        return context;
    // Refuses anything older than TLS 1.2.
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // With SSL_VERIFY_PEER a client handshake fails on an untrusted chain; the null callback
    // leaves OpenSSL's verdict as it is.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM_set_hostflags(SSL_CTX_get0_param(context.get()), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return context;
}

// Adds every certificate of the PEM text to the context's trust store; the number added.
int add_authorities(SSL_CTX* context, const std::string& pem)
{
    // The BIO reads the caller's text in place, so pem must outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                    &BIO_free);
    if (!input)
        return 0;
    int added = 0;
    while (X509* certificate = PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(SSL_CTX_get_cert_store(context), certificate) == 1)
            ++added;
        // The store holds its own reference, so ours is released whether or not the certificate
        // was added.
        X509_free(certificate);
    }
    // The loop always ends on a failed read, even at the normal end of the text; a leftover error
    // could be mistaken for one of a later TLS call on this thread.
    ERR_clear_error();
    return added;
}

// Call with the state's mutex held.
void build_shared(SharedContext& state)
{
    if (state.context)
        return;
    PublicSslContext made = make_public_ssl_context(shipped_ca_bundle_path());
    for (const auto& pem : state.test_authorities)
        add_authorities(made.context.get(), pem);
    // Ownership passes to the shared state, which keeps the context until the process ends.
    state.context = made.context.release();
    state.bundle = made.bundle;
}

} // namespace

std::filesystem::path shipped_ca_bundle_path()
{
    std::error_code error;
    const auto packaged = resource_root() / "certs" / "ca-bundle.crt";
    if (std::filesystem::is_regular_file(packaged, error))
        return packaged;
    return std::filesystem::path(VYX_SYSTEM_CA_BUNDLE);
}

PublicSslContext make_public_ssl_context(const std::filesystem::path& bundle)
{
    PublicSslContext result;
    if (!bundle.empty()) {
        std::error_code error;
        if (std::filesystem::is_regular_file(bundle, error)) {
            result.context = new_verifying_context();
            if (result.context &&
                SSL_CTX_load_verify_locations(result.context.get(), bundle.c_str(), nullptr) == 1) {
                // Recorded only after a successful load, so a path here proves that the bundle is
                // in use.
                result.bundle = bundle;
                return result;
            }
        }
    }
    ERR_clear_error();
    // A fresh context, so nothing half-loaded from a broken bundle stays trusted.
    result.context = new_verifying_context();
    if (result.context)
        SSL_CTX_set_default_verify_paths(result.context.get());
    ERR_clear_error();
    return result;
}

// The pointer is borrowed: callers must not free it.
SSL_CTX* public_ssl_context()
{
    SharedContext& state = shared();
    std::lock_guard lock(state.mutex);
    build_shared(state);
    return state.context;
}

std::filesystem::path public_ca_bundle_path()
{
    SharedContext& state = shared();
    std::lock_guard lock(state.mutex);
    build_shared(state);
    return state.bundle;
}

bool prepare_public_tls_connection(SSL* connection, const std::string& host)
{
    if (!connection || host.empty())
        return false;
    // Setting the address works only for an IP literal, so a failure here means that host is a
    // name, and its error is cleared.
    X509_VERIFY_PARAM* param = SSL_get0_param(connection);
    // An address literal is checked against the certificate's IP entries and gets no SNI.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1)
        return true;
    ERR_clear_error();
    // SNI only tells the server which certificate to send; the call after it makes OpenSSL check
    // the name, which a valid chain alone doesn't prove.
    if (SSL_set_tlsext_host_name(connection, host.c_str()) != 1)
        return false;
    return SSL_set1_host(connection, host.c_str()) == 1;
}

bool add_public_trust(SSL_CTX* context)
{
    if (!context)
        return false;
    SharedContext& state = shared();
    std::lock_guard lock(state.mutex);
    build_shared(state);
    // The roots are parsed once, in the shared context; a connection only takes references to them.
    X509_STORE* target = SSL_CTX_get_cert_store(context);
    // The list still belongs to the shared store and must not be freed; the lock is held while it
    // is walked.
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(state.context));
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        // A store can also hold revocation lists, for which this gives null. Adding takes a new
        // reference, so nothing is released here.
        if (X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)))
            X509_STORE_add_cert(target, certificate);
    }
    // Without a bundle the shared context looks roots up in the system's folder, which is not listed.
    if (state.bundle.empty())
        SSL_CTX_set_default_verify_paths(context);
    ERR_clear_error();
    return true;
}

bool add_test_certificate_authority(const std::string& pem)
{
    SharedContext& state = shared();
    std::lock_guard lock(state.mutex);
    if (state.context) {
        if (add_authorities(state.context, pem) == 0)
            return false;
    } else {
        // No shared context yet: a throwaway one tests that the text holds a certificate, without
        // building the real context early.
        SslContextPtr probe(SSL_CTX_new(TLS_client_method()));
        if (!probe || add_authorities(probe.get(), pem) == 0)
            return false;
    }
    // Reached only after a certificate was accepted, so build_shared() never gets a text without
    // one.
    state.test_authorities.push_back(pem);
    return true;
}

} // namespace vyx::app
