/*
 * Builds an EC key and a self-signed X.509 certificate with OpenSSL, wholly in memory, and returns
 * both as PEM text. The key, certificate, extension and memory buffers sit in smart pointers that
 * call OpenSSL's own free functions, so a step that throws releases those made before it. The
 * order is binding: names, dates, public key and extension must be in place before signing,
 * because the signature covers them.
 */
#include "tests/support/TestCertificate.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace qz::test {
namespace {

// The free function is a template argument, so the deleter carries no state and needs no pointer
// at construction.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

void Check(bool ok, const char* step) {
    // On failure the oldest queued OpenSSL error gives the detail, and the rest of the queue is
    // dropped so that a later failure does not report a stale one.
    if (ok) return;
    char detail[256] = "no detail";
    if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, detail, sizeof detail);
    ERR_clear_error();
    throw std::runtime_error(std::string("test certificate: ") + step + " failed: " + detail);
}

// The data pointer leads into the buffer of the BIO and has no terminating zero, so the text is
// copied by length while the BIO still lives.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(len));
}

}  // namespace

TTestCertificate MakeSelfSignedCertificate() {
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Check(key != nullptr, "key generation");

    X509Ptr cert(X509_new());
    Check(cert != nullptr, "X509_new");
    Check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "version");
    unsigned char serial[8];
    Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // BN_bin2bn reads big-endian, so this is the top byte: 0xC5 becomes 0x45, and the number stays
    // below 2^63.
    serial[0] &= 0x7F;  // positive
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    Check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr,
          "serial number");
    BN_free(bn);
    Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60) != nullptr, "notBefore");
    Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 60 * 60) != nullptr, "notAfter");
    Check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");

    // This pointer belongs to the certificate: the entry added through it changes the subject in
    // place, and it must not be freed here.
    X509_NAME* name = X509_get_subject_name(cert.get());
    Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                                     0) == 1,
          "subject");
    // The issuer is copied from the subject as it stands now, so the CN has to be added first.
    Check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    ExtPtr san(
        X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"));
    // X509_add_ext stores a duplicate, so san still owns and frees its own extension.
    Check(san != nullptr && X509_add_ext(cert.get(), san.get(), -1) == 1, "subjectAltName");

    // X509_sign returns the signature's length, not 1, on success.
    Check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");

    BioPtr certBio(BIO_new(BIO_s_mem()));
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    Check(certBio && PEM_write_bio_X509(certBio.get(), cert.get()) == 1, "certificate PEM");
    Check(keyBio && PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                             nullptr) == 1,
          "key PEM");
    return {BioText(certBio.get()), BioText(keyBio.get())};
}

}  // namespace qz::test
