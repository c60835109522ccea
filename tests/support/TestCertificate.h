// A self-signed certificate made in memory for loopback TLS tests: an EC P-256 key and an
// X.509 certificate for "localhost" and 127.0.0.1, valid from a minute ago for one day.
#pragma once

#include <string>

namespace qz::test {

struct TTestCertificate {
    std::string certificatePem;
    std::string privateKeyPem;
};

// Generates a fresh key and certificate; raises std::runtime_error naming the failing step.
TTestCertificate MakeSelfSignedCertificate();

}  // namespace qz::test
