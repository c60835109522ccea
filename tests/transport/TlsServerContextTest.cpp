/*
 * Builds TLS server contexts from PEM texts and checks that a matching certificate and key are
 * accepted, while unreadable, empty or mismatched ones raise ESocketFailed with a message that
 * points at the part at fault.
 */
#include <gtest/gtest.h>

#include "Communication/SocketError.h"
#include "Communication/TlsServerContext.h"
#include "tests/support/TestCertificate.h"

namespace qz {
namespace {

TEST(TlsServerContext, RefusesUnreadableOrMismatchedCredentials) {
    // Two separate pairs: the key of b is readable in itself, so the last case fails on the
    // mismatch with the certificate of a.
    const auto a = test::MakeSelfSignedCertificate();
    const auto b = test::MakeSelfSignedCertificate();
    EXPECT_NE(TTlsServerContext::FromPem(a.certificatePem, a.privateKeyPem), nullptr);
    struct Case {
        const char* name;
        std::string cert, key, expect;
    } cases[] = {
        {"garbage certificate", "not a certificate", a.privateKeyPem, "certificate"},
        {"garbage key", a.certificatePem, "not a key", "private key"},
        {"empty", "", "", "certificate"},
        {"key of another certificate", a.certificatePem, b.privateKeyPem, "does not belong"},
    };
    for (const auto& c : cases) {
        try {
            TTlsServerContext::FromPem(c.cert, c.key);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const ESocketFailed& e) {
            EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace qz
