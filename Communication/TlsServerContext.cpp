/*
 * Turns a PEM certificate and private key into the OpenSSL context from which
 * TSocketStream::Accept creates a TLS session for a connection. FromPem parses both, checks that
 * they match and installs them, leaving through Fail at the first step that does not succeed; the
 * owning pointers then release whatever was already built.
 */
#include "Communication/TlsServerContext.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "Common/Foundation/Core/Format.h"
#include "Communication/SocketError.h"
#include "Communication/SocketInternals.h"

namespace qz {

using namespace socket_detail;

namespace {

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// Must run before other OpenSSL calls disturb the error queue, from which it takes the detail.
[[noreturn]] void Fail(const char* what) {
    throw ESocketFailed(Format("Cannot set up the TLS server: %s (%s)",
                               {Utf8ToString(what), Utf8ToString(TakeSslErrors("no detail"))}));
}

// The BIO reads the caller's memory without copying it, so the text must outlive it. Passing the
// length means no terminating zero is needed.
std::unique_ptr<BIO, BioDeleter> MemoryBio(std::string_view text) {
    return std::unique_ptr<BIO, BioDeleter>(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

}  // namespace

std::unique_ptr<TTlsServerContext> TTlsServerContext::FromPem(std::string_view certificatePem,
                                                              std::string_view privateKeyPem) {
    // Errors left on this thread by earlier calls would otherwise show up in Fail's message.
    ERR_clear_error();
    auto impl = std::make_unique<Impl>();
    impl->ctx = NewTls13Context(/*server=*/true);
    if (!impl->ctx) Fail("no TLS context");

    auto certBio = MemoryBio(certificatePem);
    std::unique_ptr<X509, X509Deleter> cert(
        certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert) Fail("the certificate is not readable PEM");

    auto keyBio = MemoryBio(privateKeyPem);
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
        keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) Fail("the private key is not readable PEM");

    // Checked before installing, so a mismatch gets its own message.
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        Fail("the private key does not belong to the certificate");
    }
    // The context takes its own references to certificate and key, so the local pointers can
    // release theirs on return.
    if (SSL_CTX_use_certificate(impl->ctx.get(), cert.get()) != 1) Fail("certificate refused");
    if (SSL_CTX_use_PrivateKey(impl->ctx.get(), key.get()) != 1) Fail("private key refused");
    return Make<TTlsServerContext>(std::move(impl));
}

TTlsServerContext::TTlsServerContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TTlsServerContext::~TTlsServerContext() = default;

}  // namespace qz
